// Shell-wide state and the pieces of start-up and shut-down that exist so far.
//
// `mnw` is the shared input record: the window delegate writes the mouse and
// key fields, the frame clock the timing flags, start-up the system facts and
// the language. Main thread only, except the system facts, which are written
// once at start-up before any worker exists and are read-only afterwards.
#pragma once

#include <string>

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
// that it can still log). Null: nothing to do. Main thread.
extern void (*g_finishup_program)();
// The key bindings written at an orderly, unscripted shut-down; installed by
// the key-binding layer. Null: nothing to write.
extern void (*g_finishup_write_keys)();
