// Display modes of the main display: which displays exist, what mode a
// display is in, switching to a mode (size, colour depth, refresh rate) and
// restoring the mode the display had before the program changed it.
//
// Over SDL2: a mode only takes effect for a full-screen window, so switching
// is best effort (a virtual display such as Xvfb has one mode and cannot
// switch); the queries and the matcher work everywhere.
//
// Threads: main thread. Must not: expose SDL types.
#pragma once

#include <string>
#include <vector>

// One display mode, free of SDL types.
struct WIN_display_mode_t {
  int w = 0, h = 0;      // pixels
  std::string encoding;  // pixel encoding, e.g. "--------RRRRRRRRGGGGGGGGBBBBBBBB"
  double hz = 0;         // refresh rate; 0 when the display does not say
};

// Bits per pixel of a pixel encoding (compared without regard to case); 0
// for an encoding not in the table.
int MyDisplayModeGetDepth(const std::string& encoding);

// The index of the mode that matches w, h, depth and the refresh rate
// rounded to the nearest integer (halves away from zero); the last match in
// the list wins. -1 when none matches.
int WIN_match_display_mode(const std::vector<WIN_display_mode_t>& modes, int w, int h, int depth,
                           int hz);

// The display id of active display n (0 is the main display).
int get_nth_display(int n);
// The modes a display offers, in the system's order.
std::vector<WIN_display_mode_t> WIN_list_display_modes(int display);

// 1 when the display is now in a mode matching w x h, depth and hz; else 0.
// The display's mode before the first change is remembered for restoring.
int UTL_set_monitor_res(int display, int w, int h, int depth, int hz);
// The display's bounds and current mode; any pointer may be null.
void UTL_get_monitor_res(int display, int* x, int* y, int* w, int* h, int* depth, int* hz);
// Puts the display back into the mode it had before the program changed it;
// nothing when it never changed.
void UTL_restore_monitor_res(int display);
