// Shell-wide state and the pieces of start-up and shut-down that exist so far.
//
// `mnw` is the shared input record: the window delegate writes the mouse and
// key fields, the frame clock the timing flags, start-up the system facts and
// the language. Main thread only, except the system facts, which are written
// once at start-up before any worker exists and are read-only afterwards.
#pragma once

struct mnw_struct {
  float mouse_x;       // interface units from the current window's left edge
  float mouse_y;       // interface units upwards from the window's bottom edge
  float menu_click_x;  // where the press that opened a menu or pop-up happened
  float menu_click_y;
  int went_down[2];       // button 0 (left) / 1 (right) went down this frame
  int quick_click[2];     // released within 0.25 s of its press
  int double_click[2];    // went down within the double-click interval of the previous press
  int went_up[2];         // released this frame
  int held[2];            // the button is down
  int held_quarter[2];    // down for more than 0.25 s
  int held_second[2];     // down for more than 1 s
  float press_time[2];    // application-clock time of the last press, s
  float last_activity;    // application-clock time of the last press or move, s
  int wheel_sum;          // wheel steps the dispatcher let through
  int key_went_down;      // a key went down this frame
  int typed_char;         // last typed character below 128
  int key_held;           // a key is down
  int language;           // interface language index, 0 English .. 7; -1 none yet
  int cursor_request;     // cursor wanted for this frame
  int new_disk;           // a volume was mounted
  int new_joystick;       // an input device came or went
  char os_id[256];        // platform tag, e.g. "LIN6.1.0-13-amd64_64bit" (HTTP user agent)
  char cpu_text[256];     // CPU description
  int ram_class;          // installed memory class in GB
  int runs_64bit;         // 1
  int page_size;          // memory page size, bytes
  int keylist_up;         // preference "_keylist_up"
  int dump_untranslated;  // preference "_dump_untran_strings": log texts without translation
  int keys_locked;        // non-zero: only Return reaches the key bindings (0 in this program)
  int prefs_found;        // preference "_prefs_found"
};

extern mnw_struct mnw;  // zero at load, except keylist_up 1 and language -1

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
