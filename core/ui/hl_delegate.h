// The window and application delegates: what the GL window's events do.
//
// The window delegate turns view coordinates (points from the view's
// top-left corner, y down) into interface units of the current window (from
// its bottom-left corner, y up) in `mnw`, offers every mouse event to the
// retained-widget dispatcher first, passes clicks on to the menus and the
// close boxes (MACIBM_handle_click), keys to the key handling, and a resize
// to the live-resize step. The application delegate notes mounted volumes and
// input devices in `mnw`.
//
// Ready: a window delegate is made for each console by cons_make (through
// g_cons_delegate_hooks, installed by MACIBM_install_delegates before the
// first console); the application delegate once at start-up. Main thread
// only: every callback runs inside an event pass.
#pragma once

#include <list>
#include <vector>

#include "core/GUI/GUI_events.h"
#include "core/ui/recorder.h"
#include "platform/sdl/WIN_app.h"
#include "platform/sdl/WIN_window.h"

class skyrend_window_delegate : public interaction_recording_source {
 public:
  // Registers as recording source 3, fills the callback table (refcon = this).
  skyrend_window_delegate(WIN_ogl_window* window, int console);

  void start_playback(std::list<interaction> interactions) override;
  void stop_playback() override;
  void playback_per_frame() override;

  WIN_ogl_window_delegate callbacks;
  WIN_ogl_window* window;
  int console;  // 0 or 1
  std::list<interaction> playback;
  float delta_sum = 0;  // sum of (interaction time - clock) over the replayed interactions
  int played = 0;

  // The callbacks (refcon first, view points).
  static void mouse_down(void* refcon, int x, int y, int button);
  static void mouse_up(void* refcon, int x, int y, int button);
  static void mouse_move(void* refcon, int x, int y);
  static void mouse_wheel(void* refcon, int x, int y, int axis, int delta);
  static void repaint(void* refcon);
  static void resized(void* refcon, int w, int h);
  static int key_press_down(void* refcon, int ch, int vkey, int flags);
  static int key_press_up(void* refcon, int ch, int vkey, int flags);

  // The move without recording; moves from playback pass while one runs.
  void internal_move(int x, int y, bool from_playback);
  // Writes the mouse position of view point (x, y) into mnw (and
  // wins.wind_clicked).
  void place_mouse(int x, int y) const;
  // The dispatcher's record of a click at view point (x, y).
  static click_event_info_t click_record(int x, int y, int button);
};

// The application delegate record handed to the platform layer: a mounted
// volume sets mnw.new_disk, an input device coming or going
// mnw.new_joystick; log_func writes printf-style text to the log stream.
struct skyrend_app_delegate : WIN_app_delegate {
  skyrend_app_delegate();
};

// 1 while Shift is down, from the modifier state of the last event.
int has_shiftkey();

// What the delegates need from neighbours that live above the toolkit or are
// not always linked (consoles, live resize, the platform's Shift
// state), set at start-up by MACIBM_install_delegates or by tests. Null
// entries: one console, nothing to do, Shift up.
struct MACIBM_delegate_hooks_t {
  int (*console_count)() = nullptr;
  WIN_ogl_window* (*console_window)(int console) = nullptr;
  void (*set_window_size)(WIN_ogl_window* w, int width, int height) = nullptr;
  void (*live_resize)(int w,
                      int h) = nullptr;  // the view took a new size; null: MACIBM_live_resize
  int (*shift_key)() = nullptr;
};
extern MACIBM_delegate_hooks_t g_delegate_hooks;

// Installs the console delegate hooks (g_cons_delegate_hooks) so that every
// console's window gets a skyrend_window_delegate. Main thread, at start-up.
void MACIBM_install_delegates();
