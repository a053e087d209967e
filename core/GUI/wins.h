// The current-window record `wins`: which window is current, where it sits
// in the view, the view's size in pixels and the interface pixel space that
// OGL_pix_specs derives from it. The window switch of the interface toolkit
// writes the window fields; the graphics layer writes the pixel space.
//
// Main thread only.
#pragma once

class wins_class {
 public:
  int cur_win_id = -1;           // -1 no window, 0 the main window, 99x dialogs
  float win_x = 0, win_y = 0;    // origin of the current window in the view (window units)
  float win_dx = 0, win_dy = 0;  // logical size of the current window (interface units)
  int view_dx = 0, view_dy = 0;  // view size in pixels

  // Interface pixel space (written by OGL_pix_specs).
  float ui_center_x = 0, ui_center_y = 0;
  float ui_offset_x = 0, ui_offset_y = 0;
  float ortho_left = 0, ortho_bottom = 0, ortho_right = 0, ortho_top = 0;
  float ui_scale = 1.0f;   // interface scale
  float pix_scale = 1.0f;  // multiplies scissor boxes in window units

  // The dormant screen-resolution preference set.
  int full_screen = 0;
  int windowed_dx = 0, windowed_dy = 0;
  int full_dx = 0, full_dy = 0;
  int refresh_rate = 0;
};

extern wins_class wins;
