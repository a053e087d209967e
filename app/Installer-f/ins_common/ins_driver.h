// The per-frame wizard driver and its bottom bar.
//
// APP_update is the installer's frame: the shell's post-event hook calls it
// once per pass of the event loop while no dialog window is current. It
// paces the frame rate, draws the fixed layout (background, two panels, the
// step sidebar), runs the current screen's go(), draws the page it filled,
// runs the bottom bar (Quit, Preferences, buy-now link, Next, Back) and
// carries out any change of screen, including quitting and starting the
// simulator.
// Threads: main thread only.
#pragma once

#include <cstdint>

// Picture kinds of the bottom bar: rows of btn_cuts.
enum interface_rect_t : int {
  irect_quit = 0,
  irect_back = 1,
  irect_next = 2,
  irect_buy_now = 5,
  irect_prefs = 6
};

// Looks of a bottom-bar picture button.
enum interface_col_t : int { icol_normal = 0, icol_disabled = 2 };

// Left edges, in pixels of the language's elements sheet (1024 wide), of
// each picture kind (rows) per interface language (columns: English,
// French, German, Russian, Italian, Spanish); row k + 1 is the right edge.
extern const float btn_cuts[8][6];

// One frame of the installer.
void APP_update();

// A pass of the event loop taken as a step of the current page alone, with
// no frame: while a page shows progress its work advances every pass, but
// the page is drawn only every k_progress_frame_ms (and at once on any
// event), so drawing takes no more time from the install than it needs.
// Calls the page's go() and carries out a change of screen it asks for
// (the next page then drawn at once); returns 1 when it took the pass, 0
// when the pass must be a frame (APP_update). A page whose bar is full (the
// install finishing) is drawn in this pass's frame, as go() filled it, so
// it shows while the work's last step holds the thread. The shell's
// post-event hook calls it before the frame.
int APP_step();

// Draws one bottom-bar picture button and returns 1 in the frame the left
// button goes down inside it (callers check `enabled` themselves). align 0
// centres it on x, 1 puts its left edge at x, -1 its right edge. *width_out,
// when given, receives the button's full width.
int interface_rect(float x, float y, interface_rect_t kind, int align, int* width_out, int enabled,
                   interface_col_t look);

// The application's menu hook; the installer has no menu entries.
void APP_handlemenu(int item_id);

// The box of a bottom-bar picture as drawn in the current (or, before the
// driver's frame starts, the last) frame; false when it was not drawn.
bool ins_bar_box(interface_rect_t kind, float* x0, float* y0, float* x1, float* y1);

// A page that shows progress advances its work every k_progress_step_ms
// (one pass of the event loop) and is drawn every k_progress_frame_ms.
constexpr int k_progress_step_ms = 16;
constexpr int k_progress_frame_ms = 100;

// How soon the driver wants its next pass, in ms after this one's start, or
// -1 when the page may rest until input: at once after a change of screen,
// every k_progress_step_ms while the page shows progress, at 30 frames a
// second while its text changes.
int ins_next_frame_ms(bool screen_changed, bool shows_progress, bool text_changed);

// Whether a pass is a step of the page alone (APP_step): the screen is the
// one the last drawn frame showed, that page showed progress, the pass took
// no input (an event or the Return key), and the last frame began less than
// k_progress_frame_ms ago.
bool ins_pass_is_step(bool same_screen, bool showed_progress, bool input, int64_t since_drawn_us);

// Test support: the driver's clock (microseconds; null restores the
// monotonic clock); forgets the last drawn frame.
void ins_driver_set_clock_for_tests(int64_t (*now_us)());

// The progress bar's right end for a progress value (track 240..760).
float ins_progress_right(float progress);

// Called when starting the simulator failed: the warning is shown and the
// page that asked stays current.
void ins_launch_failed(const char* path);
