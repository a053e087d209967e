#include "core/ui/help.h"

#include <algorithm>
#include <cmath>

#include "core/GUI/GUI_dispatch.h"
#include "core/GUI/wins.h"
#include "core/OGL/OGL_draw2d.h"
#include "core/OGL/OGL_text.h"
#include "core/TEX/tman.h"
#include "core/ui/butn.h"
#include "core/ui/hl_init.h"
#include "core/ui/mbar.h"
#include "core/ui/window_ids.h"
#include "core/ui/xtim.h"
#include "platform/sdl/WIN_app.h"
#include "platform/sdl/WIN_window.h"

const std::string k_undef_msg(9, '\n');
help_class help;
namespace {
void dispatcher_tip(float x, float y, std::string* tip) {
  gui_event_dispatcher::event_help_tip(x, y, tip);
}
void dispatcher_cursor(float x, float y, int* cursor) {
  gui_event_dispatcher::event_cursor_adjust(x, y, cursor);
}
constexpr help_class::hooks_t default_hooks() {
  return {dispatcher_tip,  dispatcher_cursor,       WIN_show_cursor,
          WIN_hide_cursor, WIN_set_cursor_to_arrow, WIN_want_next_pass_ms};
}
}  // namespace
const help_class::hooks_t help_class::k_default_hooks = default_hooks();
constinit help_class::hooks_t help_class::hooks = default_hooks();

namespace {

// The system cursor's state as this step last left it.
int s_os_mouse_showing = 1;
int s_mouse_was_plugin = 0;

constexpr float k_still_s = 1.0f;

struct cursor_pic_t {
  int s0, s1, t0, t1;  // texel rectangle
  int hot_x, hot_y;    // from the bottom-left
};

// Cursor pictures for ids 3..25 (25 stands for every id above).
constexpr cursor_pic_t k_cursors[] = {
    {199, 261, 328, 357, 31, 14}, {199, 230, 328, 357, 21, 15}, {230, 261, 328, 357, 11, 15},
    {199, 261, 291, 327, 31, 18}, {199, 230, 291, 327, 16, 19}, {230, 261, 291, 327, 15, 19},
    {262, 326, 310, 357, 32, 23}, {262, 294, 310, 357, 13, 24}, {294, 326, 310, 357, 21, 24},
    {487, 506, 309, 357, 9, 24},  {487, 506, 309, 333, 10, 7},  {487, 506, 333, 357, 10, 17},
    {262, 326, 291, 309, 32, 9},  {262, 294, 291, 309, 16, 9},  {294, 326, 291, 309, 16, 9},
    {328, 358, 325, 355, 15, 15}, {328, 358, 293, 323, 15, 15}, {168, 198, 325, 355, 15, 15},
    {168, 198, 293, 323, 15, 15}, {199, 239, 250, 290, 20, 20}, {456, 486, 325, 355, 15, 15},
    {424, 454, 325, 355, 15, 15}, {200, 230, 293, 323, 15, 15},
};

void draw_cursor(int id) {
  cursor_pic_t c = k_cursors[std::min(id, 25) - 3];
  if ((id == 18 || id == 19) && mnw.held[0]) {  // the pressed look
    c.s0 += 32;
    c.s1 += 32;
  }
  const float w = static_cast<float>(c.s1 - c.s0), h = static_cast<float>(c.t1 - c.t0);
  const float x = mnw.mouse_x - static_cast<float>(c.hot_x);
  const float y = mnw.mouse_y - static_cast<float>(c.hot_y);
  const float k = 1.0f / 512.0f;
  const float s0 = c.s0 * k, s1 = c.s1 * k, t0 = c.t0 * k, t1 = c.t1 * k;
  // Clockwise from the bottom-left, as every interface quad (back faces are
  // culled), and blended, so the picture's soft edges lie over the page.
  OGL_2dquad(manual_ref_interface, 61, 1.0f, x, y, s0, t0, x, y + h, s0, t1, x + w, y + h, s1, t1,
             x + w, y, s1, t0, 1, 1);
}

void draw_tip(const std::string& tip) {
  // The panel fits the text as it wraps: laid out once unseen (alpha 0) to
  // learn its lines, then drawn over the panel.
  constexpr float k_wrap = 394;
  const float line = -OGL_string(56, 0, 0, "X", k_wrap, charset_std, just_left, 0.0f);
  const float all = -OGL_string(56, 0, 0, tip, k_wrap, charset_std, just_left, 0.0f);
  const int lines = line > 0 ? std::max(1, static_cast<int>(std::lround(all / line))) : 1;
  const int h = help_class::tip_height(lines, line > 0 ? line : 12);
  const float panel_w = std::min(k_wrap, OGL_measure_string(tip)) + 26.0f;
  float left, y;
  help_class::tip_origin(mnw.mouse_x, mnw.mouse_y, panel_w, h, &left, &y);
  BTN_frame2(17, left, y - 10.0f, panel_w, static_cast<float>(h + 20), "", 1.0f);
  // First baseline a little under the area's top (the font's ascent).
  OGL_string(56, left + 13.0f, y + static_cast<float>(h) - 0.8f * (line > 0 ? line : 12), tip,
             k_wrap, charset_std, just_left, 1.0f);
}

// Widgets reach `help` through their hook table; window set-up runs one
// help step for the window it opens. The hook tables are constant-
// initialised, so setting them from a static object is independent of link
// order.
struct help_hooks_installer {
  help_hooks_installer() {
    btn_hooks.set_tip = [](const std::string& tip) { help.tip_now = tip; };
    wins_class::hooks.mouse_help_per_wind = [](int id) { help.mouse_help_per_wind(id); };
  }
} s_help_hooks_installer;

}  // namespace

int help_class::tip_height(int lines, float line_height) {
  const float h = static_cast<float>(std::max(lines, 1)) * line_height + 4.0f;
  return static_cast<int>(std::min(std::ceil(h), 300.0f));
}

void help_class::tip_origin(float mx, float my, float w, int h, float* x, float* y) {
  const float low_x = -ogl_view.x_off;
  *x = mx - w - 5.0f < low_x
           ? low_x
           : std::min(mx - w - 5.0f, static_cast<float>(ogl_view.x_pix) - w - ogl_view.x_off);
  const float low_y = 10.0f - ogl_view.y_off;
  *y = my + 15.0f < low_y ? low_y
                          : std::min(my + 15.0f, static_cast<float>(ogl_view.y_pix) - 20.0f -
                                                     ogl_view.y_off - static_cast<float>(h));
}

void help_class::mouse_help_per_wind(int window_id) {
  const float now = xtim.elapsed.load(std::memory_order_relaxed);
  if (now - mnw.last_activity > k_still_s) {
    if (tip_shown == k_undef_msg && hooks.event_help_tip)
      hooks.event_help_tip(mnw.mouse_x, mnw.mouse_y, &tip_shown);
    if (tip_shown == k_undef_msg) tip_shown = tip_now;
    if (!tip_shown.empty()) draw_tip(tip_shown);
  } else {
    tip_shown = k_undef_msg;
    // A still mouse shows its tip without waiting for more input.
    if (hooks.want_pass_ms)
      hooks.want_pass_ms(static_cast<int>((k_still_s - (now - mnw.last_activity)) * 1000.0f) + 20);
  }
  tip_now.clear();

  int& cursor = mnw.cursor_request;
  if (WIN_is_dialog_window(window_id)) cursor = 0;
  if (mbar.showing_any_menus())
    cursor = 0;
  else if (hooks.event_cursor_adjust)
    hooks.event_cursor_adjust(mnw.mouse_x, mnw.mouse_y, &cursor);

  const bool in_corner = mnw.mouse_x >= wins.wind_dx - 15.0f && mnw.mouse_x <= wins.wind_dx &&
                         mnw.mouse_y >= 0.0f && mnw.mouse_y <= 15.0f;
  if (in_corner) {
    cursor = 0;
    if (!s_os_mouse_showing) {
      if (hooks.show_cursor) hooks.show_cursor();
      s_os_mouse_showing = 1;
    }
  } else if (cursor >= 2 && s_os_mouse_showing) {
    if (hooks.hide_cursor) hooks.hide_cursor();
    s_os_mouse_showing = 0;
  } else if (cursor <= 1 && !s_os_mouse_showing) {
    if (hooks.show_cursor) hooks.show_cursor();
    s_os_mouse_showing = 1;
  }

  if (cursor == 1) {
    s_mouse_was_plugin = 1;
    return;
  }
  if (s_mouse_was_plugin) {
    s_mouse_was_plugin = 0;
    if (hooks.set_cursor_to_arrow) hooks.set_cursor_to_arrow();
  }
  if (cursor >= 3) draw_cursor(cursor);
}

void help_class::reset_cursor_state_for_tests() {
  s_os_mouse_showing = 1;
  s_mouse_was_plugin = 0;
}
