// Shell-wide state and the pieces of start-up and shut-down that exist so far.
//
// `mnw`, the shared input record, is described field by field below.
#pragma once

#include <string>

// `mnw`, the shared input record: what the user did this frame, and the
// shell-wide facts start-up leaves. The widgets, hover help, the menus, the
// frame clock and the installer's pages read it. Main thread only, except
// the system facts, which are written once at start-up before any worker
// exists and are read-only afterwards.
//
// Each field below says who fills it, when it goes back, its unit and its
// default (its value at load). "One frame" means: valid from the event that
// sets it until the next pre-event step (MACIBM_pre_event_proc, hl_frame.h)
// clears it. Buttons are indexed 0 (left) and 1 (right); times are seconds
// of the application clock (xtim.elapsed); positions are interface units of
// the current window, from its bottom-left corner, y upwards.
//
// The installer's pages read the keys they react to here (return_hit,
// escape_hit), and the scripted user and the tests press them by writing
// here, as the key handler does. A new key a page reacts to is a field of
// this record and a row of k_mnw_key_hits below: the key handler raises it,
// the pre-event step clears it.
//
// What else lasts from one frame to the next stays with its owner: the keys
// queued for the focused widget (focus.h), the pop-up list's choice
// (mbar.h), the frame clock's click timing (xtim.h), the text being edited
// (butn_text.h).
struct mnw_struct {
  // Mouse position. The window delegate, at every mouse event (the alert
  // puts it back when it closes). Kept until the next. Units. 0, 0.
  float mouse_x;
  float mouse_y;
  // Where the press that opened a menu or the pop-up list happened. The
  // menus and the pop-up list, at that press. Kept. Units. 0, 0.
  float menu_click_x;
  float menu_click_y;
  // The button went down this frame. The window delegate, at a press the
  // retained widgets let through; the menus and the pop-up list take it
  // back when they consume the press. One frame; window set-up clears it
  // too. 0/1. 0.
  int went_down[2];
  // Released within 0.25 s of its press. The frame clock, every frame. 0/1. 0.
  int quick_click[2];
  // Went down within the system's double-click interval of the previous
  // press. The frame clock, every frame. 0/1. 0.
  int double_click[2];
  // The button was released this frame. The window delegate. One frame.
  // 0/1. 0.
  int went_up[2];
  // The button is down. The frame clock, every frame; window set-up clears
  // it. 0/1. 0.
  int held[2];
  // Down for more than 0.25 s / 1 s. The frame clock, every frame. 0/1. 0.
  int held_quarter[2];
  int held_second[2];
  // Time of the button's last press. The frame clock; the menus and the
  // pop-up list for button 0. Kept. Seconds. 0.
  float press_time[2];
  // Time of the last press or move of more than half a unit. The frame
  // clock. Kept. Seconds. 0.
  float last_activity;
  // Wheel steps the retained widgets let through. The window delegate adds;
  // window set-up clears. Steps. 0.
  int wheel_sum;
  // A key went down this frame. The window delegate. One frame. 0/1. 0.
  int key_went_down;
  // The last typed character below 128 the key handler kept. Kept. A
  // character code. 0.
  int typed_char;
  // A key is down. The window delegate, at key-down and key-up. 0/1. 0.
  int key_held;
  // Interface language index, 0 English .. 7. Start-up, the language
  // chooser, the preferences window. Kept. -1 (none yet).
  int language;
  // Cursor wanted for this frame. The text widgets and hover help; the
  // post-event step clears it first. A cursor shape. 0.
  int cursor_request;
  // A volume was mounted. The volume-mounted handler; the install disc
  // check clears it when it reads it. 0/1. 0.
  int new_disk;
  // An input device came or went. The application delegate. Never cleared.
  // 0/1. 0.
  int new_joystick;
  // System facts, start-up, before any worker; read-only afterwards.
  char os_id[256];     // platform tag, e.g. "LIN6.1.0-13-amd64_64bit" (HTTP user agent); ""
  char cpu_text[256];  // CPU description; ""
  int ram_class;       // installed memory class, GB; 0
  int runs_64bit;      // 1 once start-up ran; 0
  int page_size;       // memory page size, bytes; 0
  // Preferences, read and written with the preferences file.
  int keylist_up;         // "_keylist_up"; 1
  int dump_untranslated;  // "_dump_untran_strings": log texts without translation; 0
  int keys_locked;        // non-zero: only Return reaches the key bindings; never set, 0
  int prefs_found;        // "_prefs_found": a preferences file was read; 0
  // This frame's key hits: Return (13, 187), Escape (27), Backspace or
  // forward Delete (8, 46) went down and the focused widget did not take
  // it. The key handler (keys.h), through k_mnw_key_hits; the scripted user
  // and tests as a press. One frame; closing a window also clears Return and
  // Escape, and whoever acts on one may clear it so it acts once. 0/1. 0.
  int return_hit;
  int escape_hit;
  int delete_hit;
  // The event loop's pass running now took an event (input, or a window or
  // system event). The post-event step, first thing, from the window layer.
  // Until the next pass's. 0/1. 0.
  int took_event;
};

extern mnw_struct mnw;  // zero at load, except keylist_up 1 and language -1

// The keys whose press this frame the record notes, and where: a key-down
// of key_code (a virtual key code) that the focused widget does not take
// sets mnw.*flag to 1 (keys_class::handle_key); the pre-event step clears
// every flag of the table.
struct mnw_key_hit {
  int key_code;
  int mnw_struct::*flag;
};
inline constexpr mnw_key_hit k_mnw_key_hits[] = {
    {13, &mnw_struct::return_hit}, {187, &mnw_struct::return_hit}, {27, &mnw_struct::escape_hit},
    {8, &mnw_struct::delete_hit},  {46, &mnw_struct::delete_hit},
};

// 1 once the GL window, the interface textures and the start-up window exist;
// until then alerts use the native (pre-window) form. Main thread only.
extern int ogl_inited;

// Shut-down. full != 0 is the orderly end of the program: it also stops the
// worker threads (and, once they exist, writes the installer preferences and
// key bindings unless the run is scripted). full == 0 is the short form the
// alert uses before it ends the process. In both forms the log ring is written
// out and `xer` is closed. Returns to the caller, which then ends the process.
// Main thread only.
void MACIBM_finishup(int full);

// Hook for the thread layer: THREAD_init installs the function that stops the
// worker pool and discards the alert queues; MACIBM_finishup(full != 0) calls
// it. Null until then.
extern void (*g_finishup_thread_shutdown)();

// The pieces of start-up that need no window; the start-up itself, which
// makes the window, is core/ui/hl_startup.h.

// Writes mnw.cpu_text from the processor's brand text and its speed in MHz:
// "<brand> - Speed: <lo>-<hi> GHz - Cores: <n>", the brand cut before " @"
// and without "(R)" and "(TM)", the speed as a 0.4 GHz band.
void set_mnw_cpu(std::string brand, int mhz);
// The platform tag of the HTTP user agent from a kernel release:
// "LIN" + release without blanks + "_64bit".
std::string MACIBM_make_os_id(const std::string& release);
// The memory class of mnw.ram_class for an amount of memory in MB; `keep`
// is returned above 128 GB.
int MACIBM_ram_class(long long ram_mb, int keep);

// Loads the translation of mnw.language (English drops every translation).
void MACIBM_setupforlang();
// The volume-mounted handler that start-up installs on the window layer's
// mount watch: sets mnw.new_disk, which the install page's disc wait reads
// and clears. Main thread.
void APL_AppEvents();

// What shut-down needs of the window layer, installed by start-up once the
// window exists: back to the windowed display mode and close the consoles
// (1 before 0). Null before that. Main thread.
extern void (*g_finishup_windows)();
// The program's own last clean-up, run by both forms of shut-down after the
// windows and the network are closed and before the log is written out (so
// that it can still log), and by the window layer when the display is lost,
// before Xlib ends the process (the windows are then gone with the X
// server). Null: nothing to do. Main thread.
extern void (*g_finishup_program)();
// The key bindings written at an orderly, unscripted shut-down; installed by
// the key-binding layer. Null: nothing to write.
extern void (*g_finishup_write_keys)();
