// Text fields, the pop-up list and hover help, driven frame by frame through
// the shared input record on a real GL context with the bundle's fonts: each
// frame runs the frame clock (on an injected clock), the press handling of
// the menu bar, the focus ring, the widgets, the open menus and the help
// step, in the order of the per-frame hooks. Key events arrive between
// frames through the key handler.
#include <GL/gl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/GUI/wins.h"
#include "core/OGL/OGL_text.h"
#include "core/GUI/gui_fonts.h"
#include "core/OGL/OGL_font.h"
#include "core/OGL/colr.h"
#include "core/TEX/TEX_obj.h"
#include "core/TEX/tman.h"
#include "core/ui/butn_text.h"
#include "core/ui/focus.h"
#include "core/ui/help.h"
#include "core/ui/hl_init.h"
#include "core/ui/hl_delegate.h"
#include "core/ui/hl_frame.h"
#include "core/ui/keys.h"
#include "core/ui/mbar.h"
#include "core/ui/xtim.h"
#include "widget_fixture.h"

namespace {

double s_clock_us = 0;
std::string s_clipboard;
bool s_clipboard_has_text = false;
int s_shift = 0;

constexpr int k_down = 8, k_up = 16, k_shift = 1, k_cmd = 4;
// Frame times are multiples of 1/128 s, exact in float and double, so the
// one-second rule is tested at its edge without rounding.
constexpr double k_dt = 1.0 / 32;

class Frames : public WidgetGLTest {
 protected:
  void SetUp() override {
    WidgetGLTest::SetUp();
    if (HasFatalFailure()) return;
    colr.col_assign(56, 1, 1, 1);  // tip text
    saved_language = mnw.language;
    mnw.language = 0;
    ogl_view.x_pix = 800;
    ogl_view.y_pix = 600;
    wins.wind_now = wins.wind_id = 0;
    ogl_view.x_off = ogl_view.y_off = 0;
    wins.wind_dx = 800;
    wins.wind_dy = 600;
    mbar.mbar_nuke_menus(1);
    mbar.open_menu = -1;
    mbar.popup_owner = mbar.popup_result_owner = 0;
    focus_id = 0;
    BTN_begin_focus_ring();
    BTN_text_reset_for_tests();
    keys.keys_io(0);
    help.tip_now.clear();
    help.tip_shown.clear();
    help_class::reset_cursor_state_for_tests();
    help_class::hooks = {nullptr, nullptr, nullptr, nullptr, nullptr};  // no system cursor here
    s_clock_us = 0;
    xtim.reset_for_tests();
    xtim_class::hooks.clock_us = [] { return s_clock_us; };
    s_clipboard.clear();
    s_clipboard_has_text = false;
    s_shift = 0;
    btn_text_platform.clipboard_get = [](void (*fn)(const char*, void*), void* refcon) {
      if (s_clipboard_has_text) fn(s_clipboard.c_str(), refcon);
    };
    btn_text_platform.clipboard_put = [](const char* s) {
      s_clipboard = s;
      s_clipboard_has_text = true;
    };
    btn_text_platform.has_shiftkey = [] { return s_shift; };
    mnw = mnw_struct{};
    mnw.language = 0;
    mnw.mouse_x = mnw.mouse_y = 999;  // where the frame clock starts
  }
  void TearDown() override {
    xtim_class::hooks.clock_us = nullptr;
    help_class::hooks = help_class::k_default_hooks;
    btn_text_platform = saved_platform;
    focus_id = 0;
    BTN_begin_focus_ring();
    BTN_text_reset_for_tests();
    mbar.open_menu = -1;
    mbar.popup_owner = mbar.popup_result_owner = 0;
    mnw.language = saved_language;
    WidgetGLTest::TearDown();
  }

  // One frame at time t seconds. A press or release of the left button at
  // the mouse position is this frame's event.
  void frame(double t, const std::function<void()>& draw, bool press = false,
             bool release = false) {
    mnw.return_hit = mnw.escape_hit = mnw.delete_hit = 0;
    mnw.went_down[0] = press ? 1 : 0;
    mnw.went_up[0] = release ? 1 : 0;
    s_clock_us = t * 1e6;
    xtim.xtim_update();
    if (press) {
      mbar.mbar_select_an_item_click();
      mbar.popup_owner = 0;
    }
    BTN_begin_focus_ring();
    draw();
    mbar.mbar_draw_menus();
    help.mouse_help_per_wind(wins.wind_now);
  }
  void move(float x, float y) {
    mnw.mouse_x = x;
    mnw.mouse_y = y;
  }
  void type(const std::string& s) {
    for (char c : s) {
      keys.handle_key(static_cast<unsigned char>(c), std::toupper(static_cast<unsigned char>(c)),
                      k_down);
      keys.handle_key(static_cast<unsigned char>(c), std::toupper(static_cast<unsigned char>(c)),
                      k_up);
    }
  }
  void key(int ch, int code, int flags = 0) { keys.handle_key(ch, code, k_down | flags); }
  std::pair<int, int> sel() {
    int s = -1, e = -1;
    OGLE_GetSelection(BTN_text_engine(), &s, &e);
    return {s, e};
  }

  int saved_language = 0;
  btn_text_platform_t saved_platform = btn_text_platform;
  double t = 1.0;
};

// ---------------------------------------------------------------------------
// Text fields

class Fields : public Frames {
 protected:
  std::string name = "Skyrend 12";
  std::string proxy = "proxy.example";
  int name_edit = 0, proxy_edit = 0;
  void draw_both() {
    name_edit = BTN_enterstring(100, 200, &name, 256, "Name|{Where it goes", 300, 0);
    proxy_edit = BTN_enterstring(100, 100, &proxy, 255, "Proxy", 300, 0);
  }
  void step() {
    frame(t += k_dt, [this] { draw_both(); });
  }
};

TEST_F(Fields, TabSelectsAllAndTypingReplacesIt) {
  step();
  key(9, 9);  // Tab: the first field drawn
  step();
  EXPECT_EQ(focus_id, focus_id_t{100} * 8192 + 200);
  EXPECT_EQ(sel(), std::make_pair(0, 10));
  type("Mine");
  step();
  EXPECT_EQ(name, "Mine");
  EXPECT_EQ(name_edit, 1);
  EXPECT_EQ(proxy, "proxy.example");
  step();
  EXPECT_EQ(name_edit, 0);  // only the frame of the change reports it

  key(9, 9);  // on to the proxy field, whole text selected
  step();
  EXPECT_EQ(sel(), std::make_pair(0, 13));
  key(9, 9, k_shift);  // back: the engine is rebound, again all selected
  step();
  EXPECT_EQ(sel(), std::make_pair(0, 4));
}

TEST_F(Fields, AClickPlacesTheCaretWithoutSelecting) {
  step();
  move(101, 203);  // left end of the name field
  frame(
      t += k_dt, [this] { draw_both(); }, true);
  EXPECT_EQ(focus_id, focus_id_t{100} * 8192 + 200);
  EXPECT_EQ(sel(), std::make_pair(0, 0));
  frame(
      t += k_dt, [this] { draw_both(); }, false, true);
  type("A");
  key(29, 39);   // right arrow (character 29)
  key(0xFC, 0);  // 'ü'
  step();
  EXPECT_EQ(name, "AS\xC3\xBCkyrend 12");
  move(390, 203);  // a click past the end of the text
  frame(
      t += k_dt, [this] { draw_both(); }, true);
  EXPECT_EQ(sel(), std::make_pair(static_cast<int>(name.size()), static_cast<int>(name.size())));
  key(8, 8);  // backspace
  step();
  EXPECT_EQ(name, "AS\xC3\xBCkyrend 1");
}

TEST_F(Fields, ClipboardKeysAndWhatAOneLineFieldRefuses) {
  step();
  key(9, 9);
  step();
  key(3, 67, k_cmd);  // copy the whole text
  step();
  EXPECT_EQ(s_clipboard, "Skyrend 12");
  key(1, 36);          // Home
  key(0, 35, 0);       // a navigation key without a character inserts nothing
  key(11, 33);         // Page Up's character inserts nothing
  key(24, 88, k_cmd);  // cut with an empty selection: nothing to cut, nothing inserted
  step();
  EXPECT_EQ(name, "Skyrend 12");
  EXPECT_EQ(sel(), std::make_pair(0, 0));

  s_clipboard = "One\r\nTwo\tThree\x7f";
  s_clipboard_has_text = true;
  key(22, 86, k_cmd);  // paste
  step();
  EXPECT_EQ(name, "OneTwoThreeSkyrend 12");
  EXPECT_EQ(name_edit, 1);

  key(4, 35);  // End
  key(28, 37, k_shift);
  key(28, 37, k_shift);
  key(24, 88, k_cmd);  // cut "12"
  step();
  EXPECT_EQ(s_clipboard, "12");
  EXPECT_EQ(name, "OneTwoThreeSkyrend ");

  s_clipboard.clear();  // an empty clipboard pastes nothing
  key(22, 86, k_cmd);
  keys.handle_key('z', 90, k_up);  // a key-up queued for the field changes nothing
  step();
  EXPECT_EQ(name, "OneTwoThreeSkyrend ");
  EXPECT_EQ(name_edit, 0);
}

TEST_F(Fields, KeysArrivingOneAFrameAreAllTyped) {
  // Fast typing into the page's only field: every key-down and key-up is
  // the event of its own frame. The queue shared by the fields must not fill
  // up with keys long taken.
  auto one_field = [this] {
    frame(t += k_dt, [this] { BTN_enterstring(100, 200, &name, 256, "Name", 300, 0); });
  };
  one_field();
  key(9, 9);
  one_field();
  key(4, 35);  // End
  one_field();
  std::string typed;
  for (int i = 0; i < 200; ++i) {
    const char c = "abcdefghijklmnopqrstuvwxyz0123456789"[i % 36];
    typed += c;
    key(c, std::toupper(static_cast<unsigned char>(c)));
    one_field();
    keys.handle_key(c, std::toupper(static_cast<unsigned char>(c)), k_up);
    one_field();
  }
  EXPECT_EQ(name, "Skyrend 12" + typed);
}

TEST_F(Fields, KeysWithControlHeldTypeNoText) {
  step();
  key(9, 9);
  step();
  key(4, 35);           // End
  key('a', 65, k_cmd);  // Control-A: the layout's "a"
  key(1, 65, k_cmd);
  key('/', 184, k_cmd);
  key('9', 57, k_cmd | k_shift);
  step();
  EXPECT_EQ(name, "Skyrend 12");
  EXPECT_EQ(name_edit, 0);
  key(8, 8, k_cmd);  // an editing key still acts
  step();
  EXPECT_EQ(name, "Skyrend 1");
}

TEST_F(Fields, ShiftedCharactersAreTyped) {
  step();
  key(9, 9);
  step();
  key(4, 35);
  key('Z', 90, k_shift);
  keys.handle_key('Z', 90, k_up | k_shift);
  key('!', 49, k_shift);
  step();
  EXPECT_EQ(name, "Skyrend 12Z!");
}

TEST_F(Fields, ReturnPassesThroughToTheKeyHandler) {
  step();
  key(9, 9);
  step();
  key(13, 13);
  EXPECT_EQ(mnw.return_hit, 1);
  EXPECT_EQ(name, "Skyrend 12");
}

TEST_F(Fields, TheLengthLimitCutsOnACharacterBoundary) {
  std::string s(254, 'a');
  int edit = 0;
  auto draw = [&] { edit = BTN_enterstring(50, 50, &s, 255, "", 200, 1); };
  frame(t += k_dt, draw);  // take_focus: selects all
  key(4, 35);              // End
  key(0xFC, 0);            // 'ü' would make 256 bytes: cut back to 254, not into the character
  frame(t += k_dt, draw);
  EXPECT_EQ(edit, 1);
  EXPECT_EQ(s, std::string(254, 'a'));
  key('b', 66);  // 255 bytes fit
  key('c', 67);  // the 256th goes
  frame(t += k_dt, draw);
  EXPECT_EQ(s, std::string(254, 'a') + "b");
  EXPECT_LE(sel().second, 255);
}

TEST_F(Fields, AFieldThatIsNotDrawnLosesTheFocusAndItsStringIsNotTouched) {
  step();
  key(9, 9);
  step();
  {
    // The caller's string for the name field goes away; only proxy is drawn.
    frame(t += k_dt, [this] { proxy_edit = BTN_enterstring(100, 100, &proxy, 255, "", 300, 0); });
  }
  type("x");  // the focused field is not in the ring: the key is the handler's
  EXPECT_EQ(focus_id, 0);
  step();
  EXPECT_EQ(name, "Skyrend 12");
  EXPECT_EQ(proxy, "proxy.example");
}

TEST_F(Fields, CharacterCells) {
  char buf[5] = {'A', 'B', '0', ' ', 0};
  int changed = 0;
  auto draw = [&] { changed = BTN_chars(200, 300, buf, 4, "Code{Four cells"); };
  move(215, 303);  // cell 1
  frame(t += k_dt, draw, true);
  key('x', 88);
  key('-', 189);
  key(28, 37);  // left: back onto cell 2
  key(31, 40);  // down: '-' steps on and wraps to blank
  frame(t += k_dt, draw);
  EXPECT_EQ(std::string(buf, 4), "AX  ");
  EXPECT_EQ(changed, 1);
  key(29, 39);
  key(29, 39);
  key(29, 39);  // right from cell 2 three times wraps to cell 1
  key(30, 38);  // up: 'X' steps back to 'W'
  frame(t += k_dt, draw);
  EXPECT_EQ(std::string(buf, 4), "AW  ");
  key('9', 57);  // typed into the same cell; the cursor moves on
  key('z', 90);
  frame(t += k_dt, draw);
  EXPECT_EQ(std::string(buf, 4), "A9Z ");
  move(205, 320);  // above cell 0: 'A' steps back to '9'
  frame(t += k_dt, draw, true);
  EXPECT_EQ(buf[0], '9');
  EXPECT_EQ(mnw.cursor_request, 20);
  move(205, 290);  // below: on again
  frame(t += k_dt, draw, true);
  EXPECT_EQ(buf[0], 'A');
  EXPECT_EQ(mnw.cursor_request, 21);
}

// ---------------------------------------------------------------------------
// The pop-up list

class Popup : public Frames {
 protected:
  int index = 1;
  int result = 0;
  int later_press = 0;
  std::string items = "One-Two-Three-Four-Five";
  void draw() {
    result = BTN_textlist(400, 300, &index, items, "Kind|{Pick one", '-');
    later_press = mnw.went_down[0];  // what a widget drawn after it sees
  }
  void step(bool press = false, bool release = false) {
    frame(
        t += k_dt, [this] { draw(); }, press, release);
  }
  int id() const { return static_cast<int>(300 * 1024.0f + 400); }
};

TEST_F(Popup, OpensOnAPressChoosesOnTheNextAndDeliversOnce) {
  index = 2;
  move(400, 303);
  step(true);  // the press opens the list and is consumed
  EXPECT_EQ(mbar.popup_owner, id());
  EXPECT_EQ(mbar.open_menu, mbar_class::k_popup_slot);
  EXPECT_EQ(later_press, 0);
  EXPECT_EQ(mnw.menu_click_x, 400);
  const auto& e = mbar.menus[mbar_class::k_popup_slot].items;
  ASSERT_EQ(e.size(), 5u);
  const int want[5][2] = {{321, 333}, {309, 321}, {297, 309}, {285, 297}, {273, 285}};
  for (int k = 0; k < 5; ++k) {
    EXPECT_EQ(e[k].b, want[k][0]) << k;
    EXPECT_EQ(e[k].t, want[k][1]) << k;
  }
  step(false, true);  // a still release keeps it open
  EXPECT_EQ(mbar.open_menu, mbar_class::k_popup_slot);

  move(400, 290);  // "Four"
  step(true);
  EXPECT_EQ(mbar.open_menu, -1);
  EXPECT_EQ(mbar.popup_result_owner, 0);  // delivered within the same frame's call
  EXPECT_EQ(result, 1);
  EXPECT_EQ(index, 3);
  EXPECT_EQ(later_press, 0);  // the choosing press is nobody else's
  step();
  EXPECT_EQ(result, 0);  // exactly once
  EXPECT_EQ(index, 3);
}

TEST_F(Popup, APressOutsideClosesTheListAndIsAnOrdinaryClick) {
  move(400, 303);
  step(true);
  ASSERT_EQ(mbar.popup_owner, id());
  move(100, 100);
  step(true);
  EXPECT_EQ(mbar.open_menu, -1);
  EXPECT_EQ(mbar.popup_owner, 0);
  EXPECT_EQ(later_press, 1);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(index, 1);
}

TEST_F(Popup, APressOnTheBoxOfAnOpenListReopensIt) {
  move(400, 303);
  step(true);
  step();
  // The box reaches further right than the entries laid over it.
  float w = 20;
  for (const char* it : {"One", "Two", "Three", "Four", "Five"})
    w = std::max(w, std::trunc(OGL_measure_string(it)));
  move(400 + 10 + w / 2 + 14, 303);
  step(true);
  EXPECT_EQ(mbar.popup_owner, id());
  EXPECT_EQ(mbar.open_menu, mbar_class::k_popup_slot);
}

TEST_F(Popup, ItemsAndIndexClamp) {
  struct {
    const char* items;
    int index_in, index_out, count;
  } cases[] = {
      {"A-B-C", 7, 2, 3}, {"A-B-C", -1, 0, 3}, {"A--B", 1, 1, 3}, {"", 5, 0, 1}, {"A-", 1, 1, 2},
  };
  for (const auto& c : cases) {
    items = c.items;
    index = c.index_in;
    move(400, 303);
    step(true);  // open it to see the items
    EXPECT_EQ(index, c.index_out) << c.items;
    EXPECT_EQ(mbar.menus[mbar_class::k_popup_slot].items.size(), static_cast<size_t>(c.count))
        << c.items;
    move(10, 10);
    step(true);  // close
  }
}

TEST_F(Popup, ScrollCreepsUntilTheListFits) {
  items = "a-b-c-d-e-f-g-h";
  index = 0;
  move(400, 43);
  frame(
      t += k_dt, [this] { BTN_textlist(400, 40, &index, items, "", '-'); }, true);
  const auto& e = mbar.menus[mbar_class::k_popup_slot].items;
  int lowest = e.back().b;
  EXPECT_LT(lowest, 0);
  for (int i = 0; i < 20 && lowest < 0; ++i) {
    frame(t += k_dt, [this] { BTN_textlist(400, 40, &index, items, "", '-'); });
    EXPECT_GE(e.back().b, lowest);
    lowest = e.back().b;
  }
  EXPECT_GE(lowest, 0);
}

TEST_F(Popup, BoxWidthFollowsTheLanguage) {
  float w = 20;
  for (const char* it : {"One", "Two", "Three", "Four", "Five"})
    w = std::max(w, std::trunc(OGL_measure_string(it)));
  ASSERT_GT(w, 20);
  move(400 + 10 + w / 2 + 15, 303);  // the hit box's right edge uses w in every language
  for (int lang : {0, 2}) {
    mnw.language = lang;
    step(true);
    EXPECT_EQ(mbar.popup_owner, id()) << lang;
    mbar.open_menu = -1;
    mbar.popup_owner = 0;
  }
}

TEST_F(Popup, TheDrawnBoxIsScaledByTheLanguage) {
  // The box drawn from the interface sheet follows the widest item scaled
  // for the language: French, Italian and Spanish 0.95, German and Russian
  // 0.9, the others 1 (English's box is the yardstick). Items wide enough
  // that a scale moves the box's edges by several pixels.
  items = "A much longer entry of this list-Short";
  const struct {
    int lang;
    float scale;
  } cases[] = {{0, 1.0f},  {1, 0.95f}, {2, 0.9f}, {3, 0.9f},
               {4, 0.95f}, {5, 0.95f}, {6, 1.0f}, {7, 1.0f}};
  int english_width = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE("language " + std::to_string(c.lang));
    mnw.language = c.lang;
    const float w = std::max(std::trunc(OGL_measure_string("A much longer entry of this list")),
                             std::trunc(OGL_measure_string("Short")));
    ASSERT_GT(w, 150);
    clear(0, 0, 0);
    move(10, 10);
    frame(t += k_dt, [this] { BTN_textlist(400, 300, &index, items, "", '-'); });
    // The box's extent on its middle row (y + 5).
    int left = -1, right = -1;
    for (int x = 0; x < 800; ++x) {
      if (texel_at(x, 305).sheet != 989) continue;
      if (left < 0) left = x;
      right = x;
    }
    ASSERT_GE(left, 0) << "no box drawn";
    const int width = right + 1 - left;
    if (c.lang == 0) english_width = width;
    EXPECT_NEAR(width - english_width, w * (c.scale - 1.0f), 1.5) << "w " << w;
    EXPECT_NEAR((left + right + 1) / 2.0f, 410, 1.5);  // centred 10 units right of x
  }
}

TEST(PopupDeathTest, ABarInTheItemsIsFatal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        int i = 0;
        BTN_textlist(10, 10, &i, "Mac|Win", "", '-');
      },
      ::testing::ExitedWithCode(1), "");
}

TEST_F(Popup, MenuBarTitlesSeparatorsAndWindowChanges) {
  // Every reset slot hangs from the bar with an empty box at (0, 0): a press
  // exactly there opens slot 0 and the strip is drawn; the next press closes it.
  move(0, 0);
  step(true);
  EXPECT_EQ(mbar.open_menu, 0);
  EXPECT_TRUE(mbar.showing_any_menus());
  clear(0, 0, 0);
  mbar.mbar_draw_menu_bar();
  EXPECT_FALSE(lit_box(0, 585, 800, 600).empty());
  move(300, 300);
  step(true);
  EXPECT_EQ(mbar.open_menu, -1);
  clear(0, 0, 0);
  mbar.mbar_draw_menu_bar();
  EXPECT_TRUE(lit_box(0, 585, 800, 600).empty());

  // A separator is two units high and cannot be chosen; a press on it closes.
  int selected = 0, scroll = 0;
  mbar.popup_owner = 5;
  mbar.mbar_fill_popup(400, 300, 60, {"A", "-", "=inert", "B"}, &selected, &scroll);
  const auto& e = mbar.menus[mbar_class::k_popup_slot].items;
  EXPECT_EQ(e[1].t - e[1].b, 2);
  EXPECT_TRUE(mbar.mbar_check_point(400, e[3].b));
  EXPECT_FALSE(mbar.mbar_check_point(400, e[3].b - 1));
  move(400, e[2].b + 5.0f);  // the inert entry
  EXPECT_FALSE(mbar.mbar_select_an_item());
  move(400, e[1].b + 1.0f);
  mnw.went_down[0] = 1;
  mbar.mbar_select_an_item_click();
  EXPECT_EQ(mbar.open_menu, -1);
  EXPECT_EQ(mnw.went_down[0], 1);  // not consumed: an ordinary click
  EXPECT_EQ(mbar.popup_result_owner, 0);

  // Window set-up closes an open list and resets the pop-up slot's box.
  mbar.mbar_fill_popup(400, 300, 60, {"A", "B"}, &selected, &scroll);
  ASSERT_NE(wins_class::hooks.close_menus, nullptr);
  ASSERT_NE(wins_class::hooks.init_popup, nullptr);
  wins_class::hooks.close_menus();
  wins_class::hooks.init_popup();
  EXPECT_EQ(mbar.open_menu, -1);
  EXPECT_EQ(mbar.menus[mbar_class::k_popup_slot].l, -1);
  EXPECT_EQ(mbar.menus[mbar_class::k_popup_slot].t, -1);
}

TEST_F(Fields, WithAMenuOpenAPressDoesNotFocusButTheTipIsSet) {
  // A menu opened earlier in this frame (the press itself closes a menu
  // that was open before it, in the click handling before the widgets).
  step();
  move(150, 203);
  mnw.went_down[0] = 1;
  mbar.open_menu = 3;
  BTN_begin_focus_ring();
  draw_both();
  EXPECT_EQ(focus_id, 0);
  EXPECT_EQ(help.tip_now, "Where it goes");
  mbar.open_menu = -1;
}

TEST_F(Fields, CopyingAnEmptySelectionEmptiesTheClipboard) {
  s_clipboard = "old";
  s_clipboard_has_text = true;
  move(101, 203);
  frame(
      t += k_dt, [this] { draw_both(); }, true);  // caret at 0, nothing selected
  key(3, 67, k_cmd);
  step();
  EXPECT_EQ(s_clipboard, "");
  EXPECT_EQ(name, "Skyrend 12");
}

TEST_F(Fields, TextIsClippedToTheFieldsBox) {
  colr.col_assign(61, 0, 0, 0);  // the bar draws black: only text and selection show
  colr.col_assign(66, 1, 0, 0);  // selection red
  std::string s(60, 'W');
  auto draw = [&] { BTN_enterstring(300, 300, &s, 255, "", 100, 0); };
  clear(0, 0, 0);
  frame(t += k_dt, draw);
  WidgetGLTest::box b = lit_box(200, 250, 700, 350);
  ASSERT_FALSE(b.empty());
  EXPECT_GE(b.x0, 299);
  EXPECT_LE(b.x1, 401);
  EXPECT_GE(b.x1, 395);  // the text reaches the clip edge
  EXPECT_GE(b.y0, 297);
  EXPECT_LE(b.y1, 308);

  key(9, 9);  // focused: the engine draws, the whole text selected
  clear(0, 0, 0);
  frame(t += k_dt, draw);
  b = lit_box(200, 250, 700, 350);
  EXPECT_GE(b.x0, 299);
  EXPECT_LE(b.x1, 401);
  EXPECT_EQ(pixel(305, 298).r, 255);  // the selection fill
  EXPECT_EQ(pixel(305, 298).g, pixel(305, 298).b);
}

// The pixels of [x0, x0 + w) x [y0, y0 + h), row by row from the bottom.
std::vector<unsigned char> read_rgba(int x0, int y0, int w, int h) {
  std::vector<unsigned char> buf(size_t(w) * h * 4);
  glReadPixels(x0, y0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, buf.data());
  return buf;
}

// Rows of an RGBA buffer `w` wide, from `r0` up to (not including) `r1`,
// that hold a lit pixel.
int lit_rows(const std::vector<unsigned char>& px, int w, int r0, int r1) {
  int n = 0;
  for (int r = r0; r < r1; ++r) {
    bool lit = false;
    for (int i = 0; i < w && !lit; ++i) {
      const unsigned char* p = &px[(size_t(r) * w + i) * 4];
      lit = p[0] + p[1] + p[2] != 0;
    }
    n += lit ? 1 : 0;
  }
  return n;
}

// A field shows its text exactly as the same text drawn at the same place
// without a clip: the marks above capitals (which reach higher than any
// unaccented letter) and the descenders keep every pixel.
TEST_F(Fields, AccentedCapitalsAndDescendersAreDrawnWhole) {
  colr.col_assign(61, 0, 0, 0);  // the bar draws black: only the text shows
  constexpr int x0 = 280, y0 = 280, w = 160, h = 50;
  std::string s;
  auto in_field = [&] {
    clear(0, 0, 0);
    frame(t += k_dt, [&] { BTN_enterstring(300, 300, &s, 255, "", 100, 0); });
    return read_rgba(x0, y0, w, h);
  };
  auto unclipped = [&] {
    clear(0, 0, 0);
    OGL_string(54, 300, 299, s, 9999.0f, charset_std, just_left, 1.0f);
    return read_rgba(x0, y0, w, h);
  };

  s = "A";
  const WidgetGLTest::box capital = [&] {
    in_field();
    return lit_box(x0, y0, x0 + w, y0 + h);
  }();
  ASSERT_FALSE(capital.empty());
  s = "\u00c4";  // A with diaeresis
  const std::vector<unsigned char> umlaut = in_field();
  const std::vector<unsigned char> umlaut_whole = unclipped();
  const WidgetGLTest::box whole = lit_box(x0, y0, x0 + w, y0 + h);
  ASSERT_GT(whole.y1, capital.y1) << "the diaeresis rises above the capital";
  // Where only the diaeresis is, the field shows it.
  EXPECT_EQ(lit_rows(umlaut, w, capital.y1 - y0, whole.y1 - y0), whole.y1 - capital.y1);
  EXPECT_TRUE(umlaut == umlaut_whole);

  for (const char* text :
       {"\u00c4\u00d6\u00dc\u00c9 \u00e4\u00f6\u00fc\u00e9", "\u0419\u0401", "\u00c5gjpqy"}) {
    SCOPED_TRACE(text);
    s = text;
    const std::vector<unsigned char> shown = in_field();
    EXPECT_TRUE(shown == unclipped());
  }
}

// Draws every text with DejaVu Sans at `size` while it lives; the
// application's fonts come back however the test ends.
class sized_text_font {
 public:
  explicit sized_text_font(float size) : font_(OGL_font::range_printable_wide) {
    font_.clear("RESOURCE:DejaVuSans.ttf", font_fx_solid, 0, 0, size, 1);
    s_font = &font_;
    g_ogl_text_fonts.font = [](int) { return s_font; };
    BTN_text_reset_for_tests();
  }
  ~sized_text_font() {
    gui_fonts_install_text_fonts();
    BTN_text_reset_for_tests();
    s_font = nullptr;
  }
  sized_text_font(const sized_text_font&) = delete;
  sized_text_font& operator=(const sized_text_font&) = delete;

 private:
  static inline OGL_font* s_font = nullptr;
  OGL_font font_;
};

// Faces whose descenders reach below the field's line (3 units under its
// y): the clip's bottom is the font's own descent under the baseline, so the
// descenders show whole, to their last row. At 12 units the descent is
// exactly as deep as the descenders' last row, so a clip placed even one
// unit too high cuts that row.
TEST_F(Fields, DescendersOfATallerFaceAreDrawnWhole) {
  colr.col_assign(61, 0, 0, 0);  // the bar draws black: only the text shows
  constexpr int x0 = 280, y0 = 280, w = 160, h = 50;
  for (float size : {12.0f, 13.0f, 14.0f, 15.0f, 16.0f}) {
    SCOPED_TRACE(size);
    const sized_text_font font(size);
    focus_id = 0;
    std::string s = "gjpqy";
    clear(0, 0, 0);
    frame(t += k_dt, [&] { BTN_enterstring(300, 300, &s, 255, "", 100, 0); });
    const std::vector<unsigned char> shown = read_rgba(x0, y0, w, h);
    clear(0, 0, 0);
    OGL_string(54, 300, 299, s, 9999.0f, charset_std, just_left, 1.0f);
    const std::vector<unsigned char> whole = read_rgba(x0, y0, w, h);
    const WidgetGLTest::box b = lit_box(x0, y0, x0 + w, y0 + h);
    ASSERT_FALSE(b.empty());
    ASSERT_LT(b.y0, 297) << "the descenders reach below the field's line";
    EXPECT_TRUE(shown == whole);
  }
}

// However tall or short the font, the text stays inside the field's frame,
// and the selection keeps the field's whole line.
TEST_F(Fields, TheClipLiesInsideTheFrameAndHoldsTheLine) {
  colr.col_assign(61, 0, 0, 0);  // the bar draws black: only text and selection show
  colr.col_assign(66, 1, 0, 0);  // selection red
  colr.col_assign(54, 0, 0, 1);  // text blue
  static WidgetGLTest::box s_frame;
  btn_hooks.box = [](btn_box_kind_t kind, float bx0, float by0, float bx1, float by1) {
    if (kind == btn_box_field)
      s_frame = {static_cast<int>(bx0), static_cast<int>(by0), static_cast<int>(bx1),
                 static_cast<int>(by1)};
  };
  for (float size : {4.0f, 40.0f}) {
    SCOPED_TRACE(size);
    const sized_text_font font(size);
    focus_id = 0;
    std::string s = "    \u00c4g";  // the selection shows alone over the spaces
    auto draw = [&] { BTN_enterstring(300, 300, &s, 255, "", 100, 0); };
    s_frame = {};
    frame(t += k_dt, draw);
    ASSERT_FALSE(s_frame.empty());
    ASSERT_EQ(s_frame.y0, 294);  // the frame's body: 6 units below the baseline to 12 above
    ASSERT_EQ(s_frame.y1, 312);

    key(9, 9);  // focused, the whole text selected
    clear(0, 0, 0);
    frame(t += k_dt, draw);
    const WidgetGLTest::box b = lit_box(200, 250, 700, 350);
    ASSERT_FALSE(b.empty());
    EXPECT_GE(b.y0, s_frame.y0);
    EXPECT_LE(b.y1, s_frame.y1);
    EXPECT_GE(b.x0, 299);
    EXPECT_LE(b.x1, 401);
    // The selection fills the line from 3 units below the field's y to 8
    // above it.
    for (int row = 297; row < 308; ++row) EXPECT_EQ(pixel(301, row).r, 255) << row;
    if (size > 20) {
      // A glyph taller than the frame is cut at the frame's edges.
      EXPECT_EQ(b.y0, s_frame.y0);
      EXPECT_EQ(b.y1, s_frame.y1);
    }
  }
}

// ---------------------------------------------------------------------------
// Hover help

TEST(HelpGeometry, HeightsAndPlace) {
  // The text's lines and room for the last line's descenders, no more.
  EXPECT_EQ(help_class::tip_height(1, 14), 18);
  EXPECT_EQ(help_class::tip_height(3, 14), 46);
  EXPECT_EQ(help_class::tip_height(0, 14), 18);
  EXPECT_EQ(help_class::tip_height(100, 14), 300);
  ogl_view.x_pix = 800;
  ogl_view.y_pix = 600;
  ogl_view.x_off = ogl_view.y_off = 0;
  float x, y;
  help_class::tip_origin(700, 300, 420, 60, &x, &y);
  EXPECT_EQ(x, 275);
  EXPECT_EQ(y, 315);
  help_class::tip_origin(100, 590, 420, 60, &x, &y);
  EXPECT_EQ(x, 0);
  EXPECT_EQ(y, 520);
  help_class::tip_origin(100, 300, 80, 18, &x, &y);  // a short tip ends beside the mouse
  EXPECT_EQ(x, 15);
  help_class::tip_origin(790, 300, 80, 18, &x, &y);
  EXPECT_EQ(x, 705);
}

class Help : public Frames {
 protected:
  std::string field = "text";
  void draw() { BTN_enterstring(100, 200, &field, 255, "Name|{Where the copy goes", 300, 0); }
  void step(double dt) {
    frame(t += dt, [this] { draw(); });
  }
};

TEST_F(Help, ATipAppearsAfterASecondOfStillnessAndGoesOnAMove) {
  move(150, 203);
  step(k_dt);  // the mouse arrived: activity
  const double still_since = t;
  step(0.5);
  EXPECT_EQ(help.tip_shown, k_undef_msg);
  t = still_since + 1.0;
  step(0.0);  // exactly one second: not yet
  EXPECT_EQ(help.tip_shown, k_undef_msg);
  step(1.0 / 128);
  EXPECT_EQ(help.tip_shown, "Where the copy goes");
  EXPECT_TRUE(help.tip_now.empty());

  // The panel is drawn above-left of the mouse, no larger than its one line
  // of text needs.
  clear(0, 0, 0);
  step(k_dt);
  const int dark_with_tip = count_pixels(10, 220, 140, 280, {0, 0, 0, 255}, 4);
  const WidgetGLTest::box tip = lit_box(0, 208, 150, 400);
  ASSERT_FALSE(tip.empty());
  EXPECT_LE(tip.y1 - tip.y0, 50) << "a one-line tip's panel";
  EXPECT_LE(tip.x1 - tip.x0, OGL_measure_string("Where the copy goes") + 40);
  EXPECT_GE(tip.x1 - tip.x0, OGL_measure_string("Where the copy goes") + 10);
  clear(0, 0, 0);
  move(150.4f, 203);  // under half a unit: still counts as still
  step(k_dt);
  EXPECT_EQ(help.tip_shown, "Where the copy goes");
  move(151.0f, 203);  // 0.6 from the last position: hidden at once
  clear(0, 0, 0);
  step(k_dt);
  EXPECT_EQ(help.tip_shown, k_undef_msg);
  const int dark_without = count_pixels(10, 220, 140, 280, {0, 0, 0, 255}, 4);
  EXPECT_LT(dark_with_tip, dark_without);
}

TEST_F(Help, AStillMouseAsksForTheFrameThatShowsItsTip) {
  // The event loop may rest while nothing happens: the frame that shows the
  // tip is asked for, once the mouse stops, for when the second is up.
  static std::vector<int> asked;
  asked.clear();
  help_class::hooks.want_pass_ms = [](int ms) { asked.push_back(ms); };
  move(150, 203);
  step(k_dt);
  step(0.25);
  ASSERT_FALSE(asked.empty());
  EXPECT_NEAR(asked.back(), 750 + 20, 2);  // a little after the second
  asked.clear();
  step(0.8);  // the tip shows: nothing more to wait for
  EXPECT_EQ(help.tip_shown, "Where the copy goes");
  EXPECT_TRUE(asked.empty());
  help_class::hooks.want_pass_ms = nullptr;
}

TEST_F(Help, SmallMovesNeverResetTheTimeAndAnEmptyLatchBlocks) {
  move(600, 500);  // over nothing
  step(k_dt);
  for (int i = 0; i < 60; ++i) {
    move(600 + 0.4f * (i % 2), 500);
    step(k_dt);
  }
  EXPECT_EQ(help.tip_shown, "");  // latched empty after a second
  move(600.4f, 500);              // within half a unit, and then a field appears under it
  frame(t += k_dt, [] {
    std::string s = "x";
    BTN_enterstring(590, 495, &s, 255, "{Late", 100, 0);
  });
  EXPECT_EQ(help.tip_shown, "");
}

TEST_F(Help, CursorIsTheArrowInDialogsMenusAndTheCorner) {
  static int shows = 0, hides = 0;
  shows = hides = 0;
  help_class::hooks.show_cursor = [] { ++shows; };
  help_class::hooks.hide_cursor = [] { ++hides; };
  help_class::hooks.event_cursor_adjust = [](float, float, int* c) { *c = 2; };
  move(300, 300);
  step(k_dt);
  EXPECT_EQ(hides, 1);  // cursor 2 hides the system one
  move(795, 5);         // the resize corner
  step(k_dt);
  EXPECT_EQ(shows, 1);
  EXPECT_EQ(mnw.cursor_request, 0);
  mbar.open_menu = 3;
  move(300, 300);
  step(k_dt);
  EXPECT_EQ(mnw.cursor_request, 0);
  EXPECT_EQ(hides, 1);
  help_class::hooks = help_class::k_default_hooks;
  mbar.open_menu = -1;
}

// A cursor picture is blended over the page: a texel of alpha 96/255 shows
// as that share of its colour over the black page, neither as the full
// colour (drawn opaque) nor as nothing (cut by an alpha test).
TEST_F(Help, CursorPicturesAreBlendedOverThePage) {
  auto* sheet = static_cast<unsigned char*>(calloc(size_t(512) * 512, 4));
  ASSERT_NE(sheet, nullptr);
  for (int t = 328; t < 357; ++t)  // cursor 3's rectangle, texels 199-261 x 328-357
    for (int s = 199; s < 261; ++s) {
      unsigned char* p = sheet + (size_t(t) * 512 + s) * 4;
      p[0] = p[1] = p[2] = 255;
      p[3] = 96;
    }
  ASSERT_EQ(tman.load_texture_mem_idx(989, 0x482, sheet, 512, 512, 1, "interface"), 989);
  help_class::hooks.event_cursor_adjust = [](float, float, int* c) { *c = 3; };
  move(400, 300);
  step(k_dt);
  // The 62 x 29 picture with its hot spot (31, 14) at the mouse.
  const rgba8 inside = pixel(400, 300);
  EXPECT_NEAR(inside.r, 96, 3);
  EXPECT_NEAR(inside.g, 96, 3);
  EXPECT_NEAR(inside.b, 96, 3);
  EXPECT_EQ(count_pixels(369, 286, 431, 315, {96, 96, 96, 0}, 3), 62 * 29);
  EXPECT_EQ(pixel(367, 300).r, 0);
  help_class::hooks = help_class::k_default_hooks;
}

}  // namespace
