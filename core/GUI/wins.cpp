#include "core/GUI/wins.h"

#include <cmath>

#include "core/OGL/OGL_transform.h"
#include "core/ui/hl_init.h"
#include "core/ui/xtim.h"
#include "core/utils/runtime_records.h"
#include "core/utils/translate.h"

wins_class wins;
constinit wins_class::hooks_t wins_class::hooks;

namespace {

struct window_entry {
  int id;
  float dx, dy;
  const char* title;
};

// Logical sizes (interface units) and titles of the windows with a fixed
// layout. Window 0 and every id not listed take the view's size and keep the
// title they had; -1 keeps the title too.
constexpr window_entry kWindows[] = {
    {k_win_startup, 1024, 768, nullptr},
    {k_win_version, 600, 400, "Version and Updates"},
    {k_win_alert, 420, 260, "BE ADVISED"},
    {k_win_intentions, 300, 166, "SAY INTENTIONS"},
    {k_win_select, 750, 146, "SAY INTENTIONS"},
    {k_win_abort, 700, 206, "SAY INTENTIONS"},
    {k_win_prefs, 700, 380, "Prefs"},
    {k_win_open, 561, 474, "Open"},
    {k_win_save, 330, 474, "Save"},
    {k_win_crash, 550, 300, "Crash Reporter"},
    {k_win_update, 550, 300, "Update Available"},
    {k_win_joystick, 500, 150, "Joystick Quick-Config"},
    {k_win_feedback, 550, 170, "Send Feedback"},
};

// The frame clock asks which window is current; it lives below the graphics
// layer and cannot read `wins` itself. The hook table is constant-
// initialised, so setting it from a static object is independent of link
// order.
struct wins_clock_hook {
  wins_clock_hook() {
    xtim_class::hooks.current_window = [] { return wins.wind_now; };
  }
} s_wins_clock_hook;

}  // namespace

bool WIN_window_table_entry(int id, float* dx, float* dy, const char** title) {
  for (const window_entry& e : kWindows) {
    if (e.id != id) continue;
    *dx = e.dx;
    *dy = e.dy;
    *title = e.title;
    return true;
  }
  return false;
}

float WIN_centre_offset(float extent_px, float size_units, float s) {
  // std::round rounds halves away from zero.
  float off = std::trunc(std::round((extent_px - s * size_units) / 2.0f) / s);
  return off < 0.0f ? 0.0f : off;
}

void wins_class::start_win(int id) {
  // 1-3: new focus ring, the start-up screen may draw, one step of hover
  // help (it still sees the old window's offsets).
  if (hooks.begin_focus_ring) hooks.begin_focus_ring();
  if (hooks.set_plot_init_lights) hooks.set_plot_init_lights();
  if (hooks.mouse_help_per_wind) hooks.mouse_help_per_wind(id);

  // 4: the full-view 2-D projection, bounds taken from this record.
  OGL_viewport(2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1.0f, 0, 1);

  // 5: logical size and title.
  wind_dx = static_cast<float>(ogl_view.x_pix);
  wind_dy = static_cast<float>(ogl_view.y_pix);
  float dx, dy;
  const char* title;
  if (WIN_window_table_entry(id, &dx, &dy, &title)) {
    wind_dx = dx;
    wind_dy = dy;
    if (title) stls[k_stls_window_title] = UTL_translate_string(title, 0);
  }

  // 6-7: no keyboard focus, no open menu.
  if (hooks.unfocus_any) hooks.unfocus_any();
  if (hooks.close_menus) hooks.close_menus();

  // 8
  wind_now = id;
  wind_id = id;

  // 9
  centre();

  // 10: a click that opened or closed a window is not seen by the new one.
  for (int b = 0; b < 2; ++b) {
    mnw.went_down[b] = 0;
    mnw.held[b] = 0;
  }
  mnw.wheel_sum = 0;

  // 11
  if (hooks.init_popup) hooks.init_popup();
}

void wins_class::set_size(float dx, float dy) {
  wind_dx = dx;
  wind_dy = dy;
  centre();
}

void wins_class::centre() {
  // On a view wider than two of its heights and narrower than three the
  // window is centred in the left half.
  const float s = ogl_view.ui_scale;
  const float w = static_cast<float>(ogl_view.x_pix), h = static_cast<float>(ogl_view.y_pix);
  const float w_centre = (2.0f * h < w && w < 3.0f * h) ? w / 2.0f : w;
  ogl_view.x_off = WIN_centre_offset(w_centre, wind_dx, s);
  ogl_view.y_off = WIN_centre_offset(h, wind_dy, s);
}
