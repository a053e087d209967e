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

// What the hooks call in their neighbours. Each slot is filled once, by its
// owner, at start-up; a null slot is skipped, and tests set their own.
// Main thread.
//
//   slot                  filled by                        runs
//   event_loop_once       start-up (WIN_event_loop_once)   MACIBM_event_proc_once: every
//                                                          pass of a modal loop
//   show_worker_alerts    start-up (thread layer)          post-event, after the clock
//   app_step              main (APP_step)                  post-event, before the focus
//                                                          ring, while no dialog window
//                                                          is current and no menu open;
//                                                          1: the pass ends there
//   app_update            main (APP_update)                post-event, while no dialog
//                                                          window is current
//   clear_hit_flags       MACIBM_install_frame_hooks       pre-event, first
//   recorder_per_frame      "                              pre-event, last
//   run_repeat_keys         "                              post-event
//   refresh_commands        "                              post-event
//   in_any_menu             "                              post-event: an open menu takes
//                                                          the click (MACIBM_handle_click)
//   begin_focus_ring        "                              post-event, before the driver
//   mouse_help_per_wind     "                              post-event, after the driver
//   draw_menu_bar           "                              post-event, after the driver
//   draw_menus              "                              post-event, before the swap
//   select_an_item_click    "                              MACIBM_handle_click
//   clear_popup_owner       "                              MACIBM_handle_click
//   zap_boxes               "                              MACIBM_close_win
//   clear_return_escape     "                              MACIBM_close_win
//   load_elements_sheet   tests only (null: the texture    post-event, when the language
//                         manager loads the sheet)         changed
//
// Start-up calls MACIBM_install_frame_hooks when it sets up the window's
// hooks, before the first dialog (the language chooser) can run.
struct MACIBM_frame_hooks_t {
  // One pass of the event loop: pre, at most one event, post.
  void (*event_loop_once)(int (*pre)(), void (*post)()) = nullptr;
  void (*clear_hit_flags)() = nullptr;            // return_hit = escape_hit = delete_hit = 0
  void (*clear_return_escape)() = nullptr;        // return_hit = escape_hit = 0
  void (*recorder_per_frame)() = nullptr;         // the interaction recorder's frame
  void (*show_worker_alerts)() = nullptr;         // alerts raised on worker threads
  void (*run_repeat_keys)() = nullptr;            // key repeat of the key bindings
  void (*refresh_commands)() = nullptr;           // the command table's refresh (empty)
  int (*in_any_menu)() = nullptr;                 // a menu or pop-up list is open
  void (*begin_focus_ring)() = nullptr;           // forget the focusable widgets
  int (*app_step)() = nullptr;                    // 1: the driver stepped its page, no frame
  void (*app_update)() = nullptr;                 // the installer's per-frame driver
  void (*mouse_help_per_wind)(int id) = nullptr;  // hover help for the current window
  void (*draw_menu_bar)() = nullptr;              // the menu bar
  void (*draw_menus)() = nullptr;                 // open menus and pop-up lists
  void (*select_an_item_click)() = nullptr;       // a click offered to the menus
  void (*clear_popup_owner)() = nullptr;          // mbar.popup_owner = 0
  void (*zap_boxes)(int) = nullptr;               // BTN_zap_boxes: forget the hit boxes
  // Loads the language's button sheet into texture 990; the default (null)
  // loads it through the texture manager.
  void (*load_elements_sheet)(const char* path) = nullptr;
};
extern MACIBM_frame_hooks_t g_frame_hooks;

// Fills the toolkit's slots of g_frame_hooks (the table above), the key
// handler's window closing and the menus' release pick of the window
// delegate. Main thread, start-up (MACIBM_init calls it).
void MACIBM_install_frame_hooks();
