// The focus ring and the key handler, frame by frame: each frame begins the
// ring and registers the focusable widgets as the drawing would, key events
// arrive between frames.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/GUI/wins.h"
#include "core/ui/cmnd.h"
#include "core/ui/focus.h"
#include "core/ui/hl_init.h"
#include "core/ui/hl_delegate.h"
#include "core/ui/hl_frame.h"
#include "core/ui/keys.h"
#include "core/ui/mbar.h"

namespace {

// One focusable widget with its own queues, as a widget function's statics.
struct field_t {
  focus_id_t id;
  int mask;
  int chars[4] = {}, codes[4] = {}, flags[4] = {};
  focus_id_t ids[4] = {};
  int count = 0;
  int registered_focus = 0;
  void draw(int take = 0) {
    registered_focus = BTN_register_focus(id, chars, codes, flags, ids, &count, 4, mask, take);
  }
};

constexpr int k_field_mask = 1012;
constexpr int k_down = 8, k_up = 16, k_shift = 1, k_cmd = 4;

class Focus : public ::testing::Test {
 protected:
  void SetUp() override {
    wins.wind_now = 0;
    focus_id = 0;
    BTN_begin_focus_ring();
  }
  void TearDown() override {
    focus_id = 0;
    BTN_begin_focus_ring();
    wins.wind_now = 0;
  }
  // One frame: the ring is begun, then the given fields are drawn in order.
  void frame(std::vector<field_t*> fields) {
    BTN_begin_focus_ring();
    for (field_t* f : fields) f->draw();
  }
  int tab(int flags = k_down) { return BTN_dispatch_to_focus(9, 9, flags); }

  // Two fields with 64-bit ids that differ only above bit 31.
  field_t a{(int64_t{1} << 33) + 7, k_field_mask};
  field_t b{(int64_t{2} << 33) + 7, k_field_mask};
};

TEST_F(Focus, TabWalksTheRingInDrawingOrderAndWraps) {
  frame({&a, &b});
  EXPECT_EQ(tab(), 1);
  EXPECT_EQ(focus_id, a.id);
  frame({&a, &b});
  EXPECT_EQ(a.registered_focus, 1);
  EXPECT_EQ(b.registered_focus, 0);
  EXPECT_EQ(tab(), 1);
  EXPECT_EQ(focus_id, b.id);
  EXPECT_EQ(tab(), 1);
  EXPECT_EQ(focus_id, a.id);
  EXPECT_EQ(tab(k_down | k_shift), 1);  // Shift-Tab from the first wraps to the last
  EXPECT_EQ(focus_id, b.id);
  EXPECT_EQ(tab(k_up), 0);  // a key-up of Tab never navigates
  EXPECT_EQ(focus_id, b.id);
  EXPECT_EQ(b.count, 0);
}

TEST_F(Focus, ShiftTabWalksTheRingBackwardsAndTabForwardsInARingOfThree) {
  // Three fields, so that a step back and a step forward land on different
  // fields: each step's field after the key, from no focus.
  field_t c{(int64_t{3} << 33) + 7, k_field_mask};
  const struct {
    int flags;
    const field_t* then;
  } steps[] = {
      {k_down, &a},            // Tab without a focus takes the first field
      {k_down, &b},            //
      {k_down | k_shift, &a},  // back one
      {k_down | k_shift, &c},  // back from the first wraps to the last
      {k_down | k_shift, &b},  //
      {k_down, &c},            //
      {k_down, &a},            // on from the last wraps to the first
  };
  int n = 0;
  for (const auto& step : steps) {
    SCOPED_TRACE("step " + std::to_string(n++));
    frame({&a, &b, &c});
    EXPECT_EQ(tab(step.flags), 1);
    EXPECT_EQ(focus_id, step.then->id);
  }
}

TEST_F(Focus, NoFocusAndEmptyRingDeclineEverything) {
  EXPECT_EQ(tab(), 0);
  frame({&a});
  EXPECT_EQ(BTN_dispatch_to_focus('x', 88, k_down), 0);
  EXPECT_EQ(a.count, 0);
}

TEST_F(Focus, AWidgetNotDrawnLosesTheFocusAtTheNextKey) {
  frame({&a, &b});
  a.draw(1);  // take_focus
  ASSERT_EQ(focus_id, a.id);
  frame({&b});  // a is gone
  EXPECT_EQ(BTN_dispatch_to_focus('x', 88, k_down), 0);
  EXPECT_EQ(focus_id, 0);
  EXPECT_EQ(a.count, 0);
  frame({&b});
  a.draw(1);
  frame({&b});
  EXPECT_EQ(tab(), 1);  // a stale focus then counts as none: Tab takes the first entry
  EXPECT_EQ(focus_id, b.id);
}

TEST_F(Focus, AWidgetWithIdZeroNeverHasTheFocus) {
  field_t z{0, k_field_mask};
  frame({&z});
  EXPECT_EQ(z.registered_focus, 0);  // no focus set: still not this widget's
  z.draw(1);
  EXPECT_EQ(z.registered_focus, 0);
  EXPECT_EQ(focus_id, 0);
}

TEST_F(Focus, TheAlertWindowRefusesKeys) {
  frame({&a});
  a.draw(1);
  wins.wind_now = 994;
  EXPECT_EQ(BTN_dispatch_to_focus('x', 88, k_down), 0);
  EXPECT_EQ(tab(), 0);
  EXPECT_EQ(a.count, 0);
}

TEST_F(Focus, ClassificationTable) {
  struct {
    int ch, code, flags, cls;
  } cases[] = {
      {9, 9, 0, k_focus_tab},          {8, 8, 0, k_focus_delete},
      {127, 46, 0, k_focus_delete},    {13, 13, 0, k_focus_return},
      {13, 187, 0, k_focus_return},    {0, 188, 0, k_focus_return},
      {27, 27, 0, k_focus_escape},     {11, 33, 0, k_focus_nav},
      {28, 37, 0, k_focus_nav},        {0, 40, 0, k_focus_nav},
      {'+', 176, 0, k_focus_sign},     {'-', 177, 0, k_focus_sign},
      {'7', 55, 0, k_focus_digits},    {'q', 81, 0, k_focus_letters},
      {'Z', 90, 0, k_focus_letters},   {0xE9, 0, 0, k_focus_print},  // 'é' is above 127
      {' ', 32, 0, k_focus_print},     {'~', 0, 0, k_focus_print},
      {22, 86, k_cmd, k_focus_clip},  // Control-V
      {0, 67, k_cmd, k_focus_clip},    {24, 88, k_cmd | k_shift, k_focus_clip},
      {22, 86, 0, k_focus_control},  // without the modifier
      {1, 65, k_cmd, k_focus_control}, {0, 0, 0, k_focus_control},
  };
  for (const auto& c : cases)
    EXPECT_EQ(BTN_focus_class(c.ch, c.code, c.flags), c.cls)
        << c.ch << " " << c.code << " " << c.flags;
}

TEST_F(Focus, AcceptedEventsQueueWithTheFocusIdRefusedOnesPassOn) {
  frame({&a});
  a.draw(1);
  EXPECT_EQ(BTN_dispatch_to_focus('q', 81, k_down), 1);
  EXPECT_EQ(BTN_dispatch_to_focus('q', 81, k_up), 1);   // key-ups are queued alike
  EXPECT_EQ(BTN_dispatch_to_focus(13, 13, k_down), 0);  // Return is outside the mask
  EXPECT_EQ(BTN_dispatch_to_focus(0xFC, 0, k_down), 1);
  ASSERT_EQ(a.count, 3);
  EXPECT_EQ(a.chars[0], 'q');
  EXPECT_EQ(a.flags[1], k_up);
  EXPECT_EQ(a.chars[2], 0xFC);
  EXPECT_EQ(a.ids[2], a.id);
  // A full queue drops the event without writing past it.
  EXPECT_EQ(BTN_dispatch_to_focus('r', 82, k_down), 1);
  EXPECT_EQ(BTN_dispatch_to_focus('s', 83, k_down), 1);
  EXPECT_EQ(a.count, 4);
  EXPECT_EQ(a.chars[3], 'r');
}

TEST_F(Focus, AWidgetThatTakesTabKeepsIt) {
  field_t t{5, k_field_mask | k_focus_tab};
  frame({&t, &a});
  t.draw(1);
  EXPECT_EQ(tab(), 1);
  EXPECT_EQ(focus_id, t.id);
  EXPECT_EQ(t.count, 1);
}

TEST_F(Focus, WindowSetUpBeginsTheRingAndDropsTheFocus) {
  ASSERT_NE(wins_class::hooks.begin_focus_ring, nullptr);
  ASSERT_NE(wins_class::hooks.unfocus_any, nullptr);
  frame({&a});
  a.draw(1);
  wins_class::hooks.begin_focus_ring();
  wins_class::hooks.unfocus_any();
  EXPECT_TRUE(focus_ring.empty());
  EXPECT_EQ(focus_id, 0);
}

// The key handler.
int s_closed = 0;

class Keys : public Focus {
 protected:
  void SetUp() override {
    Focus::SetUp();
    keys.keys_io(0);
    mnw.return_hit = mnw.escape_hit = mnw.delete_hit = 0;
    mnw.typed_char = 0;
    s_closed = 0;
    keys_class::hooks.close_win = [] {
      ++s_closed;
      mnw.return_hit = mnw.escape_hit = 0;
      wins.wind_now = 0;
    };
  }
  void TearDown() override {
    keys_class::hooks.close_win = saved_close;
    mnw.typed_char = 0;
    Focus::TearDown();
  }
  void (*saved_close)() = keys_class::hooks.close_win;
  int held(int cmnd_id) const {
    for (const key_binding& b : keys.bindings())
      if (b.cmnd_id == cmnd_id) return b.held;
    return -1;
  }
};

TEST_F(Keys, WindowsCloseThroughTheShell) {
  EXPECT_EQ(saved_close, &MACIBM_close_win);
}

TEST_F(Keys, BindingsComeFromTheCommandTable) {
  ASSERT_EQ(keys.bindings().size(), 38u);
  bool shift_space = false, cmd_space = false;
  for (const key_binding& b : keys.bindings()) {
    EXPECT_NE(b.key_code, 0);
    EXPECT_NE(b.cmnd_id, 0);
    EXPECT_NE(b.cmnd_id, 3);
    EXPECT_NE(b.cmnd_id, 4);
    shift_space |= b.key_code == 32 && b.modifiers == 1 && b.cmnd_id == 1;
    cmd_space |= b.key_code == 32 && b.modifiers == 4 && b.cmnd_id == 2;
  }
  EXPECT_TRUE(shift_space);
  EXPECT_TRUE(cmd_space);
  keys.keys_io(1);  // writing does nothing
  EXPECT_EQ(keys.bindings().size(), 38u);
}

TEST_F(Keys, ReturnByWindow) {
  wins.wind_now = 998;  // the preferences window closes
  keys.handle_key(13, 13, k_down);
  EXPECT_EQ(s_closed, 1);
  EXPECT_EQ(wins.wind_now, 0);
  EXPECT_EQ(mnw.typed_char, 0);

  wins.wind_now = 994;  // the alert reads the flag
  keys.handle_key(13, 13, k_down);
  EXPECT_EQ(s_closed, 1);
  EXPECT_EQ(mnw.return_hit, 1);
  EXPECT_EQ(mnw.typed_char, 0);

  mnw.return_hit = 0;
  wins.wind_now = 0;  // the main window: flag, typed character, bindings
  keys.handle_key(13, 187, k_down);
  EXPECT_EQ(mnw.return_hit, 1);
  EXPECT_EQ(mnw.typed_char, 13);
  EXPECT_EQ(s_closed, 1);
}

TEST_F(Keys, EscapeThenALetterInTheEngineAlert) {
  wins.wind_now = 997;
  keys.handle_key(27, 27, k_down);
  EXPECT_EQ(mnw.escape_hit, 1);
  keys.handle_key('r', 82, k_down);  // same frame: neither stored nor bound
  EXPECT_EQ(mnw.typed_char, 0);
  EXPECT_EQ(held(29), 0);
}

TEST_F(Keys, KeyUpsSetNoFlagAndStoreNothing) {
  keys.handle_key(13, 13, k_up);
  keys.handle_key(8, 8, k_up);
  keys.handle_key(27, 27, k_up);
  EXPECT_EQ(mnw.return_hit + mnw.delete_hit + mnw.escape_hit, 0);
  EXPECT_EQ(mnw.typed_char, 0);
  keys.handle_key(127, 46, k_down);
  EXPECT_EQ(mnw.delete_hit, 1);
}

TEST_F(Keys, ShiftLeftHoldsTheFastBindingUntilTheKeyUp) {
  keys.handle_key(28, 37, k_down | k_shift);
  EXPECT_EQ(held(13), 1);
  EXPECT_EQ(held(5), 0);
  keys.handle_key(28, 37, k_down | k_shift);  // nothing else changes on a second press
  keys.run_repeat_keys();
  keys.handle_key(28, 37, k_up);  // released whatever modifiers are down now
  EXPECT_EQ(held(13), 0);
  keys.handle_key(28, 37, k_shift);  // a repeat (no flag 8) presses nothing
  EXPECT_EQ(held(13), 0);
}

TEST_F(Keys, NoBindingInTheSaveWindow) {
  wins.wind_now = 1000;
  keys.handle_key('r', 82, k_down);
  EXPECT_EQ(held(29), 0);
  EXPECT_EQ(mnw.typed_char, 'r');
  wins.wind_now = 0;
  keys.handle_key('r', 82, k_down);
  EXPECT_EQ(held(29), 1);
  wins.wind_now = 1000;
  keys.handle_key('r', 82, k_up);
  EXPECT_EQ(held(29), 1);  // nor released there
  wins.wind_now = 0;
  keys.handle_key('r', 82, k_up);
}

TEST_F(Keys, AFocusedFieldTakesItsKeysBeforeTheBindings) {
  frame({&a});
  a.draw(1);
  keys.handle_key('r', 82, k_down);
  EXPECT_EQ(held(29), 0);
  EXPECT_EQ(mnw.typed_char, 0);
  EXPECT_EQ(a.count, 1);
  keys.handle_key(13, 13, k_down);  // Return passes the field
  EXPECT_EQ(mnw.return_hit, 1);
}

// The menu bar's queries, without drawing.
TEST(MenuBar, TitleQueriesAndTheLiveResizeShift) {
  mbar_class m;
  EXPECT_FALSE(m.mbar_in_any_menu());  // no slots
  m.mbar_nuke_menus(2);                // only 1 resets
  EXPECT_TRUE(m.menus.empty());
  m.mbar_nuke_menus(1);
  ASSERT_EQ(static_cast<int>(m.menus.size()), mbar_class::k_slots);
  m.menus[4].l = 10, m.menus[4].b = 580, m.menus[4].r = 60, m.menus[4].t = 598;
  m.menus[4].items.push_back({"Open", 7, 10, 560, 80, 572});
  const mnw_struct saved = mnw;
  mnw.mouse_x = 30;
  mnw.mouse_y = 590;
  EXPECT_FALSE(m.mbar_in_any_menu());  // nothing open
  m.open_menu = 0;
  EXPECT_TRUE(m.mbar_in_any_menu());  // on the title of another bar menu
  m.open_menu = 4;
  EXPECT_FALSE(m.mbar_in_any_menu());  // the open menu's own title
  EXPECT_TRUE(m.mbar_check_point(80, 572));
  EXPECT_FALSE(m.mbar_check_point(81, 572));
  m.mbar_shift_menu_bar(-100.7f);
  EXPECT_EQ(m.menus[4].b, 479);
  EXPECT_EQ(m.menus[4].t, 497);
  EXPECT_EQ(m.menus[4].items[0].b, 459);
  EXPECT_EQ(m.menus[4].l, 10);
  m.mbar_shift_menu_bar(1e9f);  // held to the box's range
  EXPECT_EQ(m.menus[4].t, 32767);
  mnw = saved;
}

}  // namespace
