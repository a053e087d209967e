// The per-frame hooks: what turns one pass of the event loop into a frame.
//
// A frame is: MACIBM_pre_event_proc, at most one event (dispatched by the
// window layer to the window delegate), MACIBM_post_event_proc. The pre-event
// hook clears the one-frame input flags and sets the current window up once;
// the post-event hook advances the frame clock, runs the toolkit's per-frame
// work and the installer's driver (not while a dialog window is current) and
// ends the frame with exactly one buffer swap (qtim_class::mov_per_frame).
// A pass that the driver takes as a step of its page alone (app_step: a
// page whose work advances faster than it needs drawing) is no frame: after
// the clock and the toolkit's input work it draws and swaps nothing.
// Every modal loop pumps MACIBM_event_proc_once, so its frames look the same.
//
// Ready: after MACIBM_init (the GL window exists). Main thread only.
// Must not: swap buffers anywhere but the frame end and MACIBM_close_win.
#pragma once

// Always returns 1; the event loop ignores the result.
int MACIBM_pre_event_proc();
void MACIBM_post_event_proc();

// One pass of the event loop with the two hooks above. Every modal loop
// calls it until its dialog is dismissed.
void MACIBM_event_proc_once();

// A mouse button went down and no retained widget took it (and, once per
// frame, a menu is open with the mouse over another title). Offers the click
// to the menus, then closes a sub-window whose close box was hit. The button
// number is not used.
void MACIBM_handle_click(int button);

// Closes the current sub-window and returns to the main window (0): clears
// the widget hit boxes, swaps once, clears the Return and Escape hit flags
// and sets window 0 up.
void MACIBM_close_win();

// True when (x, y), interface units of the current window of logical size
// w x h, lies in one of the two close boxes at its top corners (bounds
// inclusive). Any thread.
bool MACIBM_in_close_box(float x, float y, float w, float h);

// True for the windows that a close-box click does not close: 0, 994..997
// and 999..1005.
bool MACIBM_window_keeps_close_box_clicks(int id);

// The language's button sheet path: "RESOURCE:elements_<Language>.png".
const char* MACIBM_elements_sheet_path(int language);

// Test support: back to the load-time state (window not yet set up, no
// button sheet loaded).
void MACIBM_frame_reset_for_tests();

// The frame's edges: what the hooks call in the layers around the shell.
// Everything of the shell's own layer (the key hits of mnw, key repeat,
// menus, focus ring, hover help, the recorder) is called directly. Each slot
// is filled once, by start-up or main; a null slot is skipped, and tests set
// their own. Main thread.
//
//   slot                 filled by                         runs
//   event_loop_once      start-up (WIN_event_loop_once)    MACIBM_event_proc_once: every
//                                                          pass of a modal loop
//   show_worker_alerts   start-up (thread layer)           post-event, after the clock
//   app_step             main (APP_step)                   post-event, before the focus
//                                                          ring, while no dialog window
//                                                          is current and no menu open;
//                                                          1: the pass ends there
//   app_update           main (APP_update)                 post-event, while no dialog
//                                                          window is current
//   load_elements_sheet  tests only (null: the texture     post-event, when the language
//                        manager loads the sheet)          changed
struct MACIBM_frame_hooks_t {
  // One pass of the event loop: pre, at most one event, post.
  void (*event_loop_once)(int (*pre)(), void (*post)()) = nullptr;
  void (*show_worker_alerts)() = nullptr;  // alerts raised on worker threads
  int (*app_step)() = nullptr;             // 1: the driver stepped its page, no frame
  void (*app_update)() = nullptr;          // the installer's per-frame driver
  // Loads the language's button sheet into texture 990; the default (null)
  // loads it through the texture manager.
  void (*load_elements_sheet)(const char* path) = nullptr;
};
extern MACIBM_frame_hooks_t g_frame_hooks;
