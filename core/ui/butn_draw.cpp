// The drawing and clicking widgets of the immediate-mode kit (the label
// parser lives in butn.cpp, which the runtime uses without GL).
#include <GL/gl.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "core/GUI/wins.h"
#include "core/OGL/OGL_context.h"
#include "core/OGL/OGL_draw2d.h"
#include "core/OGL/OGL_immediate.h"
#include "core/OGL/OGL_linebreak.h"
#include "core/OGL/OGL_text.h"
#include "core/OGL/colr.h"
#include "core/TEX/tman.h"
#include "core/ui/alert.h"
#include "core/ui/butn.h"
#include "core/ui/hl_init.h"
#include "core/ui/window_ids.h"
#include "core/utils/runtime_records.h"

int btn_being_clicked = 0;
float btn_x_center = -1.0f;
float btn_y_center = -1.0f;
btn_hooks_t btn_hooks;

namespace {

constexpr int kColourSkin = 61;
constexpr int kColourLabel = 52;
constexpr int kColourLabelLit = 94;
constexpr int kColourNote = 54;
constexpr int kColourTitle = 49;
constexpr int kColourStartupTitle = 56;

bool menu_open() {
  return btn_hooks.menu_open != nullptr && btn_hooks.menu_open();
}

void set_tip(const std::string& tip) {
  if (btn_hooks.set_tip != nullptr) btn_hooks.set_tip(tip);
}

void report_box(btn_box_kind_t kind, float x0, float y0, float x1, float y1) {
  if (btn_hooks.box != nullptr) btn_hooks.box(kind, x0, y0, x1, y1);
}

// Texel size of a sheet: the interface sheet is addressed in 512ths both
// ways, the elements sheet in 1024ths (s) and 128ths (t).
struct sheet_scale {
  float s, t;
};
sheet_scale scale_of(int sheet) {
  return sheet == manual_ref_elements ? sheet_scale{1024.0f, 128.0f} : sheet_scale{512.0f, 512.0f};
}

// Skin drawing state: textured, blended, no depth; the sheet on unit 0; the
// tint as the current colour.
void begin_skin(int sheet, int colour, float alpha) {
  OGL_setstate_SKYRENDBAD(1, 1, 1, 1, 1, 1);
  tman.bind_ref(sheet, 0, 0);
  OGL_derive_color(colour, alpha);
}

// One quad of a batch opened with OGL_glBegin(GL_QUADS): view position
// [x0, x1) x [y0, y1), texels [s0, s1) x [t0, t1) of a sheet of scale k.
void skin_quad(float x0, float y0, float x1, float y1, float s0, float t0, float s1, float t1,
               sheet_scale k) {
  OGL_context* ctx = OGL_current_ctx();
  const float v[4][4] = {{x0, y0, s0, t0}, {x0, y1, s0, t1}, {x1, y1, s1, t1}, {x1, y0, s1, t0}};
  for (const auto& p : v) {
    ctx->cur_texcoord[0] = p[2] / k.s;
    ctx->cur_texcoord[1] = p[3] / k.t;
    OGL_Vertex2f(p[0], p[1]);
  }
}

struct bar_style {
  int sheet;
  float s0, t0, cap, tile, h, extra;
  bool lowered;  // drawn 3 units below y
  float body;    // height of the visible body, centred in h
  int kind;      // what the box hook reports it as (btn_box_kind_t); -1: part of another
                 // control (overlays, fills) or window furniture
};

const bar_style kBars[13] = {
    {manual_ref_interface, 1, 487, 10, 80, 26, 0, true, 22, -1},    // 1 menu bar
    {manual_ref_interface, 102, 487, 20, 60, 26, 0, true, 20, -1},  // 2 window header bar
    {manual_ref_interface, 304, 486, 10, 32, 26, 0, false, 20, btn_box_button},  // 3 push button
    {manual_ref_interface, 304, 459, 10, 32, 26, 0, false, 20, -1},  // 4 its pressed overlay
    {manual_ref_interface, 112, 161, 10, 8, 16, 0, false, 12, btn_box_track},   // 5 progress track
    {manual_ref_interface, 83, 161, 10, 8, 16, 0, false, 12, -1},               // 6 progress fill
    {manual_ref_interface, 240, 242, 10, 45, 24, 0, false, 18, -1},             // 7
    {manual_ref_interface, 289, 219, 7, 2, 16, 0, false, 12, -1},               // 8
    {manual_ref_interface, 262, 133, 10, 31, 26, 4, false, 18, btn_box_field},  // 9 text field
    {manual_ref_interface, 357, 488, 26, 16, 24, 4, false, 20, btn_box_list},   // 10 pop-up box
    {manual_ref_elements, 926, 96, 16, 16, 31, 0, false, 27, btn_box_picture},  // 11 picture button
    {manual_ref_elements, 975, 96, 16, 16, 31, 0, false, 27, btn_box_picture},  // 12 pressed
    {manual_ref_elements, 877, 96, 16, 16, 31, 0, false, 27, btn_box_picture},  // 13 disabled
};

struct panel_type {
  int sheet;
  float s0, t0, cell, corner_w, corner_bottom, corner_top, u, v, w;
};

const panel_type kPanels[10] = {
    {manual_ref_interface, 1, 358, 100, 35, 30, 30, 9, 14, 4},              // 14 titled window
    {manual_ref_interface, 102, 358, 100, 35, 30, 30, 9, 14, 4},            // 15 untitled window
    {manual_ref_interface, 203, 358, 100, 35, 30, 30, 9, 14, 4},            // 16 sub-panel
    {manual_ref_interface, 304, 358, 100, 35, 30, 30, 9, 14, 4},            // 17 hover tip
    {manual_ref_interface, 405, 358, 100, 35, 30, 30, 9, 14, 4},            // 18 start-up
    {manual_ref_interface, 1, 289, 68, 23.8f, 20.4f, 20.4f, 2, 2, 2},       // 19
    {manual_ref_interface, 70, 315, 42, 20, 26, 14, 8, 13, 15},             // 20 lists, menus
    {manual_ref_interface, 113, 315, 42, 14.7f, 12.6f, 12.6f, 15, 15, 15},  // 21
    {manual_ref_interface, 440, 12, 44, 15.4f, 13.2f, 13.2f, 6, 9, 4},      // 22
    {manual_ref_elements, 982, 2, 41, 14.35f, 12.3f, 12.3f, 1, 1, 1},       // 23 wizard panels
};

// Splits `n` units into a near cap, middle tiles and a far cap and calls
// out(offset, length, texel offset) for each piece: tiles k = 0 .. trunc((n -
// both caps) / tile) (truncated toward zero), the last one cut where the far
// cap starts, pieces of no length skipped. With at_least_one (panel rows) the
// count never drops below one tile.
template <typename F>
void panel_slices(float n, float cap_lo, float cap_hi, float tile, bool at_least_one, F out) {
  out(0.0f, cap_lo, 0.0f);
  const float end = n - cap_hi;
  int last = static_cast<int>((n - cap_lo - cap_hi) / tile);
  if (at_least_one && last < 0) last = 0;
  for (int k = 0; k <= last; ++k) {
    const float a = cap_lo + static_cast<float>(k) * tile;
    const float b = std::fmin(a + tile, end);
    if (b > a) out(a, b - a, cap_lo);
  }
  out(end, cap_hi, cap_lo + tile);
}

// Code-point starts of a UTF-8 text (a byte that cannot start a character
// counts as one).
std::vector<size_t> char_starts(const std::string& s) {
  std::vector<size_t> starts;
  for (size_t i = 0; i < s.size(); ++i)
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) starts.push_back(i);
  return starts;
}

bool in_box(float mx, float my, float x0, float y0, float x1, float y1) {
  return x0 <= mx && mx <= x1 && y0 <= my && my <= y1;
}

// The close boxes are left out in the main window, the alert, the engine's
// questions and the dialogs 999 to 1005.
bool window_has_close_boxes(int id) {
  return !(id == k_win_main || WIN_dialog_reads_hit_flags(id));
}

}  // namespace

void BTN_label_lines(const std::string& text, int align, std::string* first, std::string* second) {
  *first = text;
  second->clear();
  if (text.empty()) return;
  if (text[0] == '-') {
    *first = text.substr(1);
    return;
  }
  if (align != 0 && align != 2) return;
  // Lengths and indices count characters, not bytes, so a Cyrillic label
  // splits where a Latin one of the same length would.
  const std::vector<size_t> starts = char_starts(text);
  const int len = static_cast<int>(starts.size());
  if (len <= 12) return;
  // Where a line may end: before character k (0 < k < len) when the text
  // layer says so, or after a '-' or '/' (which its rules pass over inside
  // a word of spaced text).
  std::vector<bool> ends_before(static_cast<size_t>(len), false);
  const auto* begin = reinterpret_cast<const unsigned char*>(text.data());
  OGL_line_breaks breaks(begin, begin + text.size());
  for (int k = len - 1; k > 0;) {
    const unsigned char* p = breaks.last_break(begin, begin + starts[static_cast<size_t>(k)]);
    if (p == nullptr) break;
    k = static_cast<int>(
        std::lower_bound(starts.begin(), starts.end(), static_cast<size_t>(p - begin)) -
        starts.begin());
    ends_before[static_cast<size_t>(k)] = true;
    --k;
  }
  // The place after character i nearest the middle; the first line drops
  // the blanks it ends with.
  const int half = len / 2;
  const auto is_place = [&](int i) {
    const char c = text[starts[static_cast<size_t>(i)]];
    return ends_before[static_cast<size_t>(i) + 1] || c == '-' || c == '/';
  };
  int end1 = 0, start2 = 0;
  for (int i = 0; i + 1 < len; ++i) {
    if (!is_place(i)) continue;
    if (std::abs(i - half) < std::abs(start2 - half)) {
      end1 = i + 1;
      while (end1 > 0 && text[starts[static_cast<size_t>(end1) - 1]] == ' ') --end1;
      start2 = i + 1;
    }
  }
  const auto usable = [&](int e1, int s2) {
    return e1 > 0 && e1 < len - 1 && s2 > 0 && s2 < len - 1;
  };
  if (!usable(end1, start2)) return;
  // Japanese and Chinese may break inside a word ("ダウン|ロード"), which
  // reads badly: such a place gives way to the place nearest the middle
  // between two words, when one is usable. (Spaced text has a word
  // boundary at each of its places.)
  const auto at = [&](int k) { return begin + starts[static_cast<size_t>(k)]; };
  if (!breaks.word_boundary(at(start2))) {
    int best = -1;
    for (int i = 0; i + 1 < len; ++i) {
      if (!is_place(i) || !breaks.word_boundary(at(i + 1))) continue;
      int e1 = i + 1;
      while (e1 > 0 && text[starts[static_cast<size_t>(e1) - 1]] == ' ') --e1;
      if (!usable(e1, i + 1)) continue;
      if (best < 0 || std::abs(i - half) < std::abs(best - half)) {
        best = i;
        end1 = e1;
        start2 = i + 1;
      }
    }
  }
  *first = text.substr(0, starts[static_cast<size_t>(end1)]);
  *second = text.substr(starts[static_cast<size_t>(start2)]);
}

void BTN_util_draw_label(float x, float y, int align, const std::string& text, int highlight,
                         float alpha) {
  if (text.empty()) return;
  std::string first, second;
  BTN_label_lines(text, align, &first, &second);
  if (!second.empty()) y += 5.0f;
  const int colour = highlight ? kColourLabelLit : kColourLabel;
  const just_t just = align == 0 ? just_right : align == 2 ? just_left : just_center;
  OGL_string(colour, x, y - 1.0f, first, 9999.0f, charset_std, just, alpha);
  if (!second.empty()) OGL_string(colour, x, y - 11.0f, second, 9999.0f, charset_std, just, alpha);
}

void BTN_util_element(float x, float y, float s_center, float t_center, float half_w, float half_h,
                      int colour) {
  const float k = 512.0f;
  OGL_2dquad(manual_ref_interface, colour, 1.0f, x - half_w, y - half_h, (s_center - half_w) / k,
             (t_center - half_h) / k, x - half_w, y + half_h, (s_center - half_w) / k,
             (t_center + half_h) / k, x + half_w, y + half_h, (s_center + half_w) / k,
             (t_center + half_h) / k, x + half_w, y - half_h, (s_center + half_w) / k,
             (t_center - half_h) / k, 1, 1);
}

void BTN_frame1(int style, float x, float y, float width, int colour, float alpha) {
  if (style < 1 || style > 13) {
    __MACIBM_alert(0, "Bad BTN_frame1 call!", "", "", "", alert_fatal, "core/ui/butn", 584);
    return;
  }
  const bar_style& b = kBars[style - 1];
  const float half = std::round(width / 2.0f);  // halves away from zero
  const float e = 2.0f * half + b.extra;
  const float left = std::round(x) + ogl_view.x_off - e / 2.0f;
  const float yc = y + ogl_view.y_off - (b.lowered ? 3.0f : 0.0f);
  const float y0 = yc - b.h / 2.0f, y1 = yc + b.h / 2.0f;
  const sheet_scale k = scale_of(b.sheet);

  if (b.kind >= 0) {
    const float xw = left - ogl_view.x_off;
    float body_bottom = 0, body_top = 0;
    BTN_frame1_body(style, y, &body_bottom, &body_top);
    report_box(static_cast<btn_box_kind_t>(b.kind), xw, body_bottom, xw + e, body_top);
  }
  begin_skin(b.sheet, colour, alpha);
  OGL_glBegin(GL_QUADS);
  panel_slices(e, b.cap, b.cap, b.tile, false, [&](float at, float len, float texel) {
    skin_quad(left + at, y0, left + at + len, y1, b.s0 + texel, b.t0, b.s0 + texel + len,
              b.t0 + b.h, k);
  });
  OGL_glEnd();
}

void BTN_frame1_body(int style, float y, float* bottom, float* top) {
  const bar_style& b = kBars[style - 1];
  const float yc = y - (b.lowered ? 3.0f : 0.0f);
  *bottom = yc - b.body / 2.0f;
  *top = yc + b.body / 2.0f;
}

void BTN_frame2(int type, float left, float bottom, float width, float height,
                const std::string& title, float alpha) {
  if (type < 14 || type > 23) {
    __MACIBM_alert(0, "Bad BTN_frame2 call!", "", "", title, alert_fatal, "core/ui/butn", 651);
    return;
  }
  const panel_type& p = kPanels[type - 14];
  const float x0 = ogl_view.x_off - p.u + left;
  const float y0 = ogl_view.y_off - p.v + bottom;
  const float wt = width + 2.0f * p.u;
  const float ht = height + p.v + p.w;
  const float tile_w = p.cell - 2.0f * p.corner_w;
  const float tile_h = p.cell - p.corner_bottom - p.corner_top;
  const sheet_scale k = scale_of(p.sheet);

  report_box(btn_box_panel, left - p.u, bottom - p.v, left - p.u + wt, bottom - p.v + ht);
  begin_skin(p.sheet, kColourSkin, alpha);
  panel_slices(ht, p.corner_bottom, p.corner_top, tile_h, true, [&](float ry, float rh, float rt) {
    OGL_glBegin(GL_QUADS);  // one batch per row
    panel_slices(wt, p.corner_w, p.corner_w, tile_w, false, [&](float cx, float cw, float cs) {
      skin_quad(x0 + cx, y0 + ry, x0 + cx + cw, y0 + ry + rh, p.s0 + cs, p.t0 + rt, p.s0 + cs + cw,
                p.t0 + rt + rh, k);
    });
    OGL_glEnd();
  });

  if (!title.empty()) {
    const float tx =
        type == 23 ? left + 10.0f : left + width / 2.0f - OGL_measure_string(title) / 2.0f;
    const float ty = bottom + height - (type == 14 ? 13.0f : 16.0f);
    const int colour = type == 14 ? kColourTitle : type == 18 ? kColourStartupTitle : kColourLabel;
    OGL_string(colour, tx, ty, title, 9999.0f, charset_std, just_left, 1.0f);
  }
  if (type == 14 && window_has_close_boxes(wins.wind_now)) BTN_zap_boxes(0);
}

void BTN_fillwin(int titled, int inner) {
  BTN_frame2(titled ? 14 : 15, 0, 0, wins.wind_dx, wins.wind_dy, stls[k_stls_window_title], 1.0f);
  if (inner == 2)
    BTN_frame1(2, wins.wind_dx / 2.0f, wins.wind_dy - 50.0f, wins.wind_dx, kColourSkin, 1.0f);
  else if (inner != 24)
    BTN_frame2(inner, 10, 10, wins.wind_dx - 20.0f, wins.wind_dy - 40.0f, "", 1.0f);
}

void BTN_subwin(float top_reserve, int type, float left, float bottom, float width, float height,
                const std::string& title, float* right_out, float* top_out) {
  if (left < 0) left = 10;
  if (bottom < 0) bottom = 10;
  if (width < 0) width = wins.wind_dx - 10.0f - left;
  if (height < 0) height = wins.wind_dy - 28.0f - bottom - top_reserve;
  BTN_frame2(type, left, bottom, width, height, title, 1.0f);
  if (right_out != nullptr) *right_out = left + width + 10.0f;
  if (top_out != nullptr) *top_out = bottom + height + 10.0f;
}

int BTN_zap_boxes(int pressed) {
  const float t0 = pressed ? 197.0f : 178.0f;
  const float k = 512.0f;
  const float yc = wins.wind_dy - 10.0f;
  const bool press = mnw.went_down[0] != 0;
  auto box = [&](float x0) {
    const float x1 = x0 + 18.0f;
    OGL_2dquad(manual_ref_interface, kColourSkin, 1.0f, x0, yc - 9.0f, 120.0f / k, t0 / k, x0,
               yc + 9.0f, 120.0f / k, (t0 + 18.0f) / k, x1, yc + 9.0f, 138.0f / k, (t0 + 18.0f) / k,
               x1, yc - 9.0f, 138.0f / k, t0 / k, 1, 1);
    return press && in_box(mnw.mouse_x, mnw.mouse_y, x0, yc - 9.0f, x1, yc + 9.0f);
  };
  if (box(7.0f)) return 1;
  return box(wins.wind_dx - 25.0f) ? 1 : 0;
}

int BTN_action(float x, float y, float width, int lit, int mode, const std::string& label,
               const std::string& note) {
  std::string left, right, tip;
  BTN_expand_label(label, &left, &right, &tip);
  if (width <= 0.0f) width = OGL_measure_string(left) + 21.0f;  // NaN stays NaN

  const bool menu = menu_open();
  const bool inside =
      in_box(mnw.mouse_x, mnw.mouse_y, x - width / 2.0f, y - 10.0f, x + width / 2.0f, y + 10.0f);
  const bool same = x == btn_x_center && y == btn_y_center;
  const bool forgiving = mode == 0 || mode == 2;

  int result = 0;
  if (mnw.went_up[0] && same) {
    if (!menu && inside && (forgiving || btn_being_clicked)) result = 1;
    btn_being_clicked = 0;
    btn_x_center = btn_y_center = -1.0f;
  }

  const bool held_over = btn_being_clicked && inside && same;
  int h;
  if (forgiving)
    h = held_over ? 1 : (result ^ (lit != 0 ? 1 : 0));
  else
    h = held_over ? 1 : 0;

  BTN_frame1(3, x, y, width, kColourSkin, 1.0f);
  if (h) BTN_frame1(4, x, y, width, kColourSkin, 1.0f);
  BTN_util_draw_label(x, y - 3.0f, 1, left, mode == 2 && h, 1.0f);
  if (note != "-")
    OGL_string(kColourNote, x + width / 2.0f + 10.0f, y + 7.0f, note, 500.0f, charset_std,
               just_left, 1.0f);

  if (!menu && inside) {
    set_tip(tip);
    if (mnw.went_down[0]) {
      btn_being_clicked = 1;
      btn_x_center = x;
      btn_y_center = y;
    }
  }
  return result;
}

int BTN_bool(float x, float y, int* value, const std::string& label, int radio_look) {
  std::string left, right, tip;
  BTN_expand_label(label, &left, &right, &tip);
  const float k = 512.0f;
  const float s0 = radio_look ? 83.0f : 139.0f;
  const float t_off = radio_look ? 123.0f : 178.0f;
  const float t_on = radio_look ? 142.0f : 197.0f;
  auto cell = [&](float t0) {
    OGL_2dquad(manual_ref_interface, kColourSkin, 1.0f, x - 9.0f, y - 6.0f, s0 / k, t0 / k,
               x - 9.0f, y + 12.0f, s0 / k, (t0 + 18.0f) / k, x + 9.0f, y + 12.0f, (s0 + 18.0f) / k,
               (t0 + 18.0f) / k, x + 9.0f, y - 6.0f, (s0 + 18.0f) / k, t0 / k, 1, 1);
  };
  cell(t_off);
  if (*value) cell(t_on);
  report_box(btn_box_check, x - 7.0f, y - 4.0f, x + 7.0f, y + 10.0f);  // the drawn box or disc
  BTN_util_draw_label(x - 12.0f, y, 0, left, 0, 1.0f);
  BTN_util_draw_label(x + 12.0f, y, 2, right, 0, 1.0f);

  if (!menu_open() && in_box(mnw.mouse_x, mnw.mouse_y, x - 8.0f, y - 4.0f, x + 8.0f, y + 12.0f)) {
    set_tip(tip);
    if (mnw.went_down[0]) {
      *value = *value == 0 ? 1 : 0;
      return 1;
    }
  }
  return 0;
}

int BTN_is_int(float x, float y, int* value, int n, const std::string& label) {
  int chosen = *value == n ? 1 : 0;
  const int r = BTN_bool(x, y, &chosen, label, 1);
  if (chosen) *value = n;
  return r;
}
