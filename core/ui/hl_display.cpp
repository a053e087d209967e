/*
 * Switches the console windows between a centred windowed placement and full-screen placement, and
 * keeps the view record in step with live resizes. MACIBM_go_full_screen records the mode in
 * wins.is_full, then go_windowed restores the display mode and centres console 0 with console 1
 * beside it, or go_full sets the chosen display mode and lays the consoles side by side from the
 * display's left edge.
 */
#include "core/ui/hl_display.h"

#include "core/OGL/OGL_gl.h"

#include "core/GUI/wins.h"
#include "core/OGL/OGL_transform.h"
#include "core/ui/cons.h"
#include "core/ui/mbar.h"
#include "platform/sdl/WIN_app.h"
#include "platform/sdl/WIN_display.h"
#include "platform/sdl/WIN_window.h"

// For example, a 1920 x 1080 display and a 1024 x 768 window give {448, 156, 1472, 924}.
void MACIBM_windowed_rect(int disp_w, int disp_h, int wind_w, int wind_h, int rect[4]) {
  rect[0] = (disp_w - wind_w) / 2;
  rect[1] = (disp_h - wind_h) / 2;
  rect[2] = rect[0] + wind_w;
  rect[3] = rect[1] + wind_h;
}

namespace {

// Flushes console n's drawing and gives its window `style`.
void restyle(int n, int style) {
  if (!cons.win[n]) return;
  glFlush();
  WIN_ogl_window_set_style(cons.win[n], style);
}

void go_windowed() {
  if (wins.x_res_full || wins.y_res_full) UTL_restore_monitor_res(0);
  int W = 0, H = 0;
  UTL_get_monitor_res(0, nullptr, nullptr, &W, &H, nullptr, nullptr);
  int rect[4];
  MACIBM_windowed_rect(W, H, wins.x_res_wind, wins.y_res_wind, rect);
  // A window at least as tall as the display gets no title bar.
  const int style = wins.y_res_wind < H ? WIN_style_titled : WIN_style_borderless;
  restyle(0, style);
  restyle(1, style);
  if (!WIN_is_app_done() && cons.win[0]) WIN_ogl_window_set_position(cons.win[0], rect);
  if (!WIN_is_app_done() && cons.win[1]) {
    // Console 1 sits just right of console 0 with the same top and bottom: {1472, 156, 2496, 924}
    // in the example above.
    const int second[4] = {rect[2], rect[1], rect[2] + wins.x_res_wind, rect[3]};
    WIN_ogl_window_set_position(cons.win[1], second);
  }
}

void go_full() {
  restyle(0, WIN_style_borderless);
  restyle(1, WIN_style_borderless);
  int W = 0, H = 0, hz = 0;
  UTL_get_monitor_res(0, nullptr, nullptr, &W, &H, nullptr, &hz);
  if (wins.x_res_full || wins.y_res_full) {
    UTL_set_monitor_res(0, wins.x_res_full, wins.y_res_full, 32, wins.hz_full);
  } else {
    UTL_restore_monitor_res(0);
    // The size is read again because restoring the display mode can change it.
    UTL_get_monitor_res(0, nullptr, nullptr, &W, &H, nullptr, nullptr);
  }
  const int w = wins.x_res_full ? wins.x_res_full : W;
  const int h = wins.y_res_full ? wins.y_res_full : H;
  const int rect[4] = {0, 0, w, h};
  if (cons.win[0]) WIN_ogl_window_set_position(cons.win[0], rect);
  if (cons.win[1]) {
    const int second[4] = {w, 0, 2 * w, h};
    WIN_ogl_window_set_position(cons.win[1], second);
  }
}

}  // namespace

void MACIBM_go_full_screen(int mode) {
  if (mode == wins.is_full) return;
  // Mode 2 is stored as 1, so a later 2 still differs from the setting and applies the mode and
  // placement again.
  wins.is_full = mode == 2 ? 1 : mode;
  if (mode == 0)
    go_windowed();
  else
    go_full();
}

void MACIBM_setres(int on) {
  if (!on)
    MACIBM_go_full_screen(0);
  else if (wins.is_full)
    MACIBM_go_full_screen(2);
}

void MACIBM_get_res_now(int& w, int& h, int& depth, int& hz) {
  UTL_get_monitor_res(0, nullptr, nullptr, &w, &h, &depth, &hz);
}

void MACIBM_live_resize(int w, int h) {
  if (w == 0 || h == 0) return;
  // Moves the menu bar by the change in height so it stays at the top of a y-up view.
  mbar.mbar_shift_menu_bar(static_cast<float>(h - ogl_view.y_pix));
  ogl_view.x_pix = w;
  ogl_view.y_pix = h;
  if (!wins.is_full) {
    wins.x_res_wind = w;
    wins.y_res_wind = h;
  }
  OGL_pix_specs(wins.wind_now);
  wins.start_win(wins.wind_now);
}
