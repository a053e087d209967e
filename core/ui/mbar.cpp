/*
 * Runs the in-view menu system over one vector of slots: mouse handlers open a bar title or choose
 * the entry under the mouse, the pop-up list widget lays its entries into the reserved slot
 * through mbar_fill_popup, and the draw methods paint the bar strip and the open menu. open_menu
 * is the state that ties these together. Choosing an entry closes it and clears the press flags,
 * so no other widget sees the same click. A static installer wires window set-up, widget and
 * dispatcher hooks to this object before main runs.
 */
#include "core/ui/mbar.h"

#include <algorithm>
#include <cmath>

#include "core/GUI/GUI_dispatch.h"
#include "core/GUI/wins.h"
#include "core/OGL/OGL_draw2d.h"
#include "core/OGL/OGL_text.h"
#include "core/ui/butn.h"
#include "core/ui/hl_init.h"
#include "core/ui/window_ids.h"
#include "core/ui/xtim.h"

mbar_class mbar;
void (*mbar_class::app_handlemenu)(int item_id) = nullptr;

namespace {

constexpr int k_row = 12;       // height of an entry, units
constexpr int k_separator = 2;  // height of a "-" entry
constexpr int k_strip = 18;     // height of the menu-bar strip at the top of the view

// Coordinates stored in a 16-bit box: truncated toward zero, held to the
// type's range (NaN as 0), so no conversion is undefined.
int16_t to_i16(double v) {
  // NaN would make the cast undefined, so it maps to 0; any other value is cut toward zero and
  // clamped, e.g. 40000.7 becomes 32767.
  if (std::isnan(v)) return 0;
  return static_cast<int16_t>(std::clamp(std::trunc(v), -32768.0, 32767.0));
}

bool choosable(const mbar_class::item_struct& it) {
  // Separators, inert '=' entries and empty entries are never chosen or highlighted.
  return !it.text.empty() && it.text[0] != '-' && it.text[0] != '=';
}

template <class box_t>
bool holds(const box_t& box, float x, float y) {
  return box.l <= x && x <= box.r && box.b <= y && y <= box.t;
}

// The first title (slots below the pop-up's) under the mouse whose menu hangs
// from the bar or from the open menu; -1 none.
int title_under_mouse(const mbar_class& m) {
  // Stops below the pop-up slot, so the pop-up's box is never taken for a title.
  const int n = std::min<int>(static_cast<int>(m.menus.size()), mbar_class::k_popup_slot);
  for (int i = 0; i < n; ++i) {
    const mbar_class::menu_struct& s = m.menus[i];
    if ((s.parent == -1 || s.parent == m.open_menu) && holds(s, mnw.mouse_x, mnw.mouse_y)) return i;
  }
  return -1;
}

void consume_press() {
  // Clearing went_down for both buttons stops later widgets in the same frame from acting on this
  // press.
  mnw.went_down[0] = 0;
  mnw.went_down[1] = 0;
}

// Window set-up closes every menu and resets the pop-up slot; widgets ask
// whether a menu is open; the retained-widget dispatcher whether a press
// falls into an open menu. The hook tables are constant-initialised, so
// setting them from a static object is independent of link order.
struct mbar_hooks_installer {
  mbar_hooks_installer() {
    wins_class::hooks.close_menus = [] { mbar.open_menu = -1; };
    wins_class::hooks.init_popup = [] { mbar.mbar_init_popup(); };
    btn_hooks.menu_open = [] { return mbar.open_menu != -1; };
    gui_event_dispatcher::hooks.menu_check_point = [](int x, int y) {
      return mbar.mbar_check_point(x, y) ? 1 : 0;
    };
  }
} s_mbar_hooks_installer;

}  // namespace

void mbar_class::mbar_nuke_menus(int how) {
  if (how != 1) return;
  // Clearing first and then resizing gives every slot default values, not only the slots added
  // beyond the old size.
  menus.clear();
  menus.resize(k_slots);
}

void mbar_class::mbar_init_popup() {
  if (static_cast<int>(menus.size()) < k_slots) return;
  menu_struct& p = menus[k_popup_slot];
  p.l = p.b = p.r = p.t = -1;
}

bool mbar_class::showing_any_menus() const {
  // The mouse is in window units and the strip in view pixels; in the main
  // window at scale 1 they agree.
  return open_menu >= 0 || mnw.mouse_y > static_cast<float>(ogl_view.y_pix - k_strip);
}

bool mbar_class::mbar_check_point(int x, int y) const {
  // -1 and any slot beyond the vector give false rather than an out-of-range index.
  if (open_menu < 0 || open_menu >= static_cast<int>(menus.size())) return false;
  bool any = false;
  int l = 0, b = 0, r = 0, t = 0;
  for (const item_struct& it : menus[open_menu].items) {
    // Empty entries do not widen the box; a menu with only empty entries contains no point.
    if (it.text.empty()) continue;
    if (!any) {
      l = it.l, b = it.b, r = it.r, t = it.t;
      any = true;
    }
    l = std::min<int>(l, it.l), b = std::min<int>(b, it.b);
    r = std::max<int>(r, it.r), t = std::max<int>(t, it.t);
  }
  return any && l <= x && x <= r && b <= y && y <= t;
}

bool mbar_class::mbar_in_any_menu() const {
  if (open_menu < 0 || menus.empty()) return false;
  // Only titles on the bar count, and the open menu's own title is excluded.
  for (int i = 0; i < static_cast<int>(menus.size()); ++i)
    if (menus[i].parent == -1 && i != open_menu && holds(menus[i], mnw.mouse_x, mnw.mouse_y))
      return true;
  return false;
}

void mbar_class::mbar_shift_menu_bar(float dy) {
  for (menu_struct& s : menus) {
    // Only the vertical edges move; left and right stay as they are.
    s.b = to_i16(s.b + dy);
    s.t = to_i16(s.t + dy);
    for (item_struct& it : s.items) {
      it.b = to_i16(it.b + dy);
      it.t = to_i16(it.t + dy);
    }
  }
}

bool mbar_class::mbar_select_an_item() {
  if (open_menu < 0 || open_menu >= static_cast<int>(menus.size())) return false;
  std::vector<item_struct>& items = menus[open_menu].items;
  for (size_t k = 0; k < items.size(); ++k) {
    if (!choosable(items[k]) || !holds(items[k], mnw.mouse_x, mnw.mouse_y)) continue;
    // The pop-up reports the entry's index, not its item_id, and passes ownership of the result
    // from popup_owner to popup_result_owner.
    if (open_menu == k_popup_slot) {
      popup_choice = static_cast<int>(k);
      popup_result_owner = popup_owner;
      popup_owner = 0;
    } else if (app_handlemenu) {
      app_handlemenu(items[k].item_id);
    }
    // Choosing closes the menu and consumes the press whether or not a hook ran.
    open_menu = -1;
    consume_press();
    return true;
  }
  return false;
}

void mbar_class::mbar_select_an_item_click() {
  if (wins.wind_now == k_win_main) {
    const int hit = title_under_mouse(*this);
    if (hit >= 0) {
      // Clicking the open menu's title closes it; clicking another title switches to it.
      open_menu = hit == open_menu ? -1 : hit;
      mnw.press_time[0] = xtim.elapsed.load(std::memory_order_relaxed);
      mnw.menu_click_x = mnw.mouse_x;
      mnw.menu_click_y = mnw.mouse_y;
      consume_press();
      return;
    }
  }
  // A click that misses every entry closes whatever was open.
  if (!mbar_select_an_item()) open_menu = -1;
}

bool mbar_class::mbar_select_an_item_release() {
  if (wins.wind_now == k_win_main) {
    const int hit = title_under_mouse(*this);
    if (hit >= 0) {
      // Releasing on the open title closes it and chooses nothing; releasing on any other title
      // leaves the state unchanged.
      if (hit == open_menu) open_menu = -1;
      return false;
    }
  }
  return mbar_select_an_item();
}

void mbar_class::mbar_fill_popup(float x, float y, float width,
                                 const std::vector<std::string>& texts, int* selected,
                                 int* scroll) {
  // Creates the slots if they do not exist yet, so the pop-up slot can be indexed.
  if (static_cast<int>(menus.size()) < k_slots) menus.resize(k_slots);
  open_menu = k_popup_slot;
  menu_struct& slot = menus[k_popup_slot];
  slot.parent = -1;

  const long long n = static_cast<long long>(texts.size());
  // The anchor is the entry that should line up with the widget: the selected index shifted by the
  // scroll offset.
  const long long anchor = static_cast<long long>(*selected) + *scroll;
  // Example: x 100 and width 80 give l 58 and r 144, a margin of 2 on the left and 4 on the right.
  slot.l = to_i16(std::trunc(x - width / 2.0f) - 2.0);
  slot.r = to_i16(std::trunc(x + width / 2.0f) + 4.0);
  // Rows below the anchor, counted signed: an anchor at or past the end
  // leaves the box's bottom at 0.
  const long long below = n - anchor;
  // With y 200, five entries and anchor 2, below is 3 and b is 200 - 24 = 176; t is then 176 + 60
  // = 236.
  slot.b = below > 0 ? to_i16(y - static_cast<double>(k_row * below - k_row)) : 0;
  slot.t = to_i16(static_cast<double>(slot.b) + static_cast<double>(k_row * n));

  slot.items.resize(texts.size());
  // Entries are first stacked downward from y - 3, separators taking 2 units and other entries 12.
  int c = static_cast<int>(to_i16(y - 3.0f));
  int anchor_b = 0;
  for (long long k = 0; k < n; ++k) {
    item_struct& it = slot.items[k];
    it.text = texts[k];
    const int h = !it.text.empty() && it.text[0] == '-' ? k_separator : k_row;
    it.l = slot.l;
    it.r = slot.r;
    it.t = to_i16(c);
    it.b = to_i16(c - h);
    c -= h;
    // In the example the anchor entry is the third, spanning 161..173, so anchor_b is 161.
    if (k == anchor) anchor_b = it.b;
  }
  // d is 161 - 200 + 3 = -36, so every entry moves up 36 and the anchor entry spans 197..209,
  // straddling the widget's y of 200.
  const double d = static_cast<double>(anchor_b) - y + 3.0;
  int lowest = 0, highest = 384;
  for (long long k = 0; k < n; ++k) {
    item_struct& it = slot.items[k];
    it.b = to_i16(it.b - d);
    it.t = to_i16(it.t - d);
    lowest = k == 0 ? it.b : std::min<int>(lowest, it.b);
    highest = k == 0 ? it.t : std::max<int>(highest, it.t);
  }
  // At most one row of correction per call: too low adds one to *scroll and too high above the
  // strip subtracts one, so the list creeps into place over successive frames.
  if (lowest < 0) *scroll += 1;
  if (static_cast<float>(highest) > wins.wind_dy - k_strip) *scroll -= 1;
}

void mbar_class::mbar_draw_menu_bar() {
  // Nothing is drawn when no menu is open or when only the pop-up list is open.
  if (open_menu == -1 || open_menu == k_popup_slot) return;
  BTN_frame1(1, static_cast<float>(ogl_view.x_pix) / 2.0f,
             static_cast<float>(ogl_view.y_pix) - 9.0f, static_cast<float>(ogl_view.x_pix), 61,
             1.0f);
  for (const menu_struct& s : menus)
    if (!s.title.empty() && s.parent == -1)
      OGL_string(47, s.l + 10.0f, s.b + 5.0f, s.title, 9999.0f, charset_std, just_left, 1.0f);
}

void mbar_class::mbar_draw_menus() {
  if (open_menu < 0 || open_menu >= static_cast<int>(menus.size())) return;
  const menu_struct& m = menus[open_menu];
  const bool popup = open_menu == k_popup_slot;

  // The frame is the entries' bounding box; with no text entries it collapses to zero size.
  int left = 9999, right = 0, bottom = 9999, top = 0;
  bool any = false;
  for (const item_struct& it : m.items) {
    if (it.text.empty()) continue;
    any = true;
    left = std::min<int>(left, it.l);
    right = std::max<int>(right, it.r);
    // Each new lowest bottom and highest top is stored 2 units further out, which gives the frame
    // a margin.
    if (bottom > it.b) bottom = it.b - 2;
    if (top < it.t) top = it.t + 2;
  }
  if (!any) left = right = bottom = top = 0;

  const item_struct* hovered = nullptr;
  // The last choosable entry under the mouse wins; the top edge is excluded, so a point on a
  // shared border belongs to the entry above.
  for (const item_struct& it : m.items)
    if (choosable(it) && it.l <= mnw.mouse_x && mnw.mouse_x <= it.r && it.b <= mnw.mouse_y &&
        mnw.mouse_y <= it.t - 1)
      hovered = &it;

  BTN_frame2(20, static_cast<float>(left), static_cast<float>(bottom),
             static_cast<float>(right - left), static_cast<float>(top - bottom), "", 1.0f);
  // A bar menu also highlights its own title box; sub-menus and the pop-up do not.
  if (m.parent == -1 && !popup)
    OGL_fillrect(45, 0.25f, m.l, m.b, static_cast<float>(m.r - m.l), static_cast<float>(m.t - m.b));
  if (hovered)
    OGL_fillrect(45, 0.25f, hovered->l, hovered->b, static_cast<float>(hovered->r - hovered->l),
                 static_cast<float>(hovered->t - hovered->b));

  // A change of left edge between consecutive entries marks a new column, which gets a two-tone
  // divider.
  for (size_t k = 1; k < m.items.size(); ++k) {
    const item_struct& it = m.items[k];
    if (it.text.empty() || it.l == m.items[k - 1].l) continue;
    OGL_line(44, 1.0f, it.l - 1.0f, bottom - 1.0f, it.l - 1.0f, static_cast<float>(top));
    OGL_line(46, 1.0f, it.l, bottom - 1.0f, it.l, static_cast<float>(top));
  }
  for (const item_struct& it : m.items) {
    if (it.text.empty()) continue;
    if (it.text[0] == '-') {
      OGL_line(44, 1.0f, it.l, it.b + 1.0f, it.r - 1.0f, it.b + 1.0f);
      OGL_line(46, 1.0f, it.l, it.b, it.r - 1.0f, it.b);
    } else {
      // Pop-up text is indented 3 units and menu text 18.
      OGL_string(47, it.l + (popup ? 3.0f : 18.0f), it.b + 2.0f, it.text, 9999.0f, charset_std,
                 just_left, 1.0f);
    }
  }
  // Each sub-menu of the open menu gets a marker at the open menu's right edge, level with the
  // sub-menu's title box.
  for (const menu_struct& s : menus)
    if (s.parent == open_menu && &s != &m)
      BTN_util_element(right - 8.0f, s.b + 6.0f, 167.0f, 187.0f, 4.5f, 4.5f, 61);
}
