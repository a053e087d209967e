// The current-window record `wins` and window set-up.
//
// The whole interface is drawn into one GL view. Exactly one logical window is
// current at a time: the main window (id 0), the start-up layout (-1) or one
// of the dialog windows (991..1006), each of a fixed logical size and centred
// in the view. Widgets, text and the 2-D drawing calls place everything
// relative to the current window's offset in the view (ogl_view.x_off, y_off;
// core/OGL/OGL_view.h, with the view's size and the interface units).
//
// Interface units: a point (x, y) of the current window has its origin at the
// window's bottom-left corner; the view pixel that shows it is
// ((x + x_off) * ui_scale, (y + y_off) * ui_scale) from the view's
// bottom-left. The mouse position in `mnw` uses the same units.
//
// Ready: the record is valid (window 0, view 0 x 0) from load; the pixel-spec
// step (OGL_pix_specs) fills the projection bounds and ui_scale before the
// first start_win. Main thread only.
#pragma once

#include "core/OGL/OGL_view.h"
#include "core/ui/window_ids.h"

class wins_class {
 public:
  int wind_id = 0;       // current window id (first copy); written by start_win only
  int wind_now = 0;      // current window id (second copy), the one readers test; start_win only
  int wind_clicked = 0;  // window id at the last mouse down, up or wheel event; 0 from the
                         // second display; written by the window delegate
  float wind_dx = 0, wind_dy = 0;  // logical size of the current window, units
  // Its offset in the view and the view's size: ogl_view (core/OGL/OGL_view.h).

  // The display settings (the dormant screen-resolution preference set).
  int is_full = 0;                     // full-screen flag
  int x_res_wind = 0, y_res_wind = 0;  // view size in pixels when windowed
  int x_res_full = 0, y_res_full = 0;  // full-screen size, pixels (stays 0 here)
  int hz_full = 0;                     // full-screen refresh rate (stays 0 here)

  // Makes window `id` current and resets what must not leak from one window
  // into the next: the focus ring and keyboard focus, open menus and the
  // pop-up slot, the mouse buttons' went-down and held flags, the wheel sum
  // and this frame's hover tip. Sets the full-view projection, the logical
  // size and title of `id` (from the window table; an unknown id keeps the
  // view's size and the old title) and centres the window in the view.
  // Calling it with the current id re-centres after a resize. Needs a current
  // GL context (it sets the projection). Main thread only.
  void start_win(int id);

  // Gives the current window another logical size, for a window that sizes
  // itself to what it shows, and centres it again as start_win does; nothing
  // else changes. start_win (also the one a live resize runs) puts back the
  // size of the window table, so such a window sets its size on every pass.
  // Main thread only.
  void set_size(float dx, float dy);

  // What window set-up needs from its neighbours, set by them at start-up.
  // Each may be null (then that step does nothing); tests set their own.
  struct hooks_t {
    void (*begin_focus_ring)() = nullptr;        // forget the focusable widgets registered so far
    void (*set_plot_init_lights)() = nullptr;    // start-up screen: some window has been set up
    void (*mouse_help_per_wind)(int) = nullptr;  // one step of hover help for the new id
    void (*unfocus_any)() = nullptr;             // drop the immediate-mode keyboard focus
    void (*close_menus)() = nullptr;             // menu bar: open-menu index becomes -1
    void (*init_popup)() = nullptr;              // menu bar: reset the pop-up slot
  };
  static hooks_t hooks;

 private:
  // Centres the current window in the view (start_win's step 9).
  void centre();
};

extern wins_class wins;

// Logical size and untranslated title of window `id`, from the window table.
// Returns false for an id that is not in the table (the caller then keeps the
// view's size and the old title). Any thread.
bool WIN_window_table_entry(int id, float* dx, float* dy, const char** title);

// Centring offset along one axis, in interface units: the value
// (extent_px - s * size) / 2 rounded half away from zero, divided by s,
// truncated toward zero and raised to 0 when negative. Any thread.
float WIN_centre_offset(float extent_px, float size_units, float s);
