// The window delegate: view points into interface units of the current
// window for several view sizes and scales, the dispatcher's click record,
// the one-frame flags each event sets, the menus' sticky release, resizes
// and the application delegate.
#include "core/ui/hl_delegate.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/GUI/wins.h"
#include "core/ui/hl_frame.h"
#include "core/ui/hl_init.h"
#include "core/ui/mbar.h"
#include "core/ui/xtim.h"

namespace {

// Record what the fake delegate hooks were called with, so tests can see which hook fired and its
// arguments.
int s_resizes = 0, s_other_sized = 0;
int s_last_w = 0, s_last_h = 0;
// Number of consoles the console_count hook reports: 1 unless a test sets 2.
int s_consoles = 1;

class WindowDelegate : public ::testing::Test {
 protected:
  wins_class saved;
  OGL_view_struct saved_view;
  skyrend_window_delegate* d = nullptr;
  // Saves wins and ogl_view for TearDown, zeroes mnw, resets both hook tables, and refills the
  // menu slots with mbar_nuke_menus(1) so menus[] can be indexed; then installs the fake hooks.
  void SetUp() override {
    saved = wins;
    saved_view = ogl_view;
    std::memset(&mnw, 0, sizeof mnw);
    s_resizes = s_other_sized = 0;
    s_consoles = 1;
    g_frame_hooks = MACIBM_frame_hooks_t();
    g_delegate_hooks = MACIBM_delegate_hooks_t();
    mbar.mbar_nuke_menus(1);
    mbar.open_menu = -1;
    mbar.popup_owner = mbar.popup_result_owner = 0;
    g_delegate_hooks.live_resize = [](int w, int h) {
      ++s_resizes;
      s_last_w = w;
      s_last_h = h;
    };
    g_delegate_hooks.console_count = [] { return s_consoles; };
    // Returns a fake pointer holding 100 plus the console index; it is only cast back to an int by
    // set_window_size below, so 101 means console 1's window.
    g_delegate_hooks.console_window = [](int c) {
      return reinterpret_cast<WIN_ogl_window*>(static_cast<intptr_t>(100 + c));
    };
    g_delegate_hooks.set_window_size = [](WIN_ogl_window* w, int, int) {
      s_other_sized = static_cast<int>(reinterpret_cast<intptr_t>(w));
    };
    d = new skyrend_window_delegate(nullptr, 0);
    // Default view: 800 x 600 pixels at scale 1 with the main window current and no offset.
    view(800, 600, 1.0f, 0, 0, 0);
  }
  void TearDown() override {
    delete d;
    mbar.open_menu = -1;
    mbar.popup_owner = mbar.popup_result_owner = 0;
    g_frame_hooks = MACIBM_frame_hooks_t();
    g_delegate_hooks = MACIBM_delegate_hooks_t();
    wins = saved;
    ogl_view = saved_view;
  }
  // A view of w x h pixels at scale s with window `id` at (x_off, y_off).
  static void view(int w, int h, float s, int id, float x_off, float y_off) {
    ogl_view.x_pix = w;
    ogl_view.y_pix = h;
    ogl_view.ui_scale = s;
    wins.wind_now = wins.wind_id = id;
    ogl_view.x_off = x_off;
    ogl_view.y_off = y_off;
    wins.wind_dx = 100;
    wins.wind_dy = 100;
  }
  void press(int x, int y, int button = 0) { d->callbacks.mouse_down(d, x, y, button); }
  // Opens a menu slot that holds nothing: a press offered to the menus
  // closes it.
  static void open_empty_menu() { mbar.open_menu = 5; }
  // Opens the pop-up list of widget 7 with one entry at x 90..110, y 90..110.
  static void open_popup() {
    mbar_class::item_struct it;
    it.text = "Entry";
    it.l = 90;
    it.r = 110;
    it.b = 90;
    it.t = 110;
    // The entry's box is in interface units, x 90..110 and y 90..110, so a release at x 101 and
    // 100 units up lies inside it.
    mbar.menus[mbar_class::k_popup_slot].items = {it};
    mbar.open_menu = mbar_class::k_popup_slot;
    mbar.popup_owner = 7;
    mbar.popup_result_owner = 0;
  }
};

// The expected unit is ((h - py) / s - y_off, px / s - x_off) for y and x. For example, 1600 x
// 1200 at scale 2, window 998 at (50, 110), pixel (400, 600) gives x 400 / 2 - 50 = 150 and y
// (1200 - 600) / 2 - 110 = 190.
TEST_F(WindowDelegate, MousePositionInInterfaceUnitsOfTheCurrentWindow) {
  const struct {
    int w, h;
    float s;
    int id;
    float x_off, y_off;
    int px, py;
    float mx, my;
  } cases[] = {
      {800, 600, 1, 0, 0, 0, 10, 590, 10, 10},          // the main window
      {800, 600, 1, 998, 50, 110, 60, 480, 10, 10},     // the preferences window
      {1700, 800, 1, 994, 215, 270, 300, 500, 85, 30},  // a dialog in the left half
      {1600, 1200, 2, 0, 0, 0, 100, 1100, 50, 50},      // two pixels per unit
      {1600, 1200, 2, 998, 50, 110, 400, 600, 150, 190},
      {1024, 768, 1, -1, 0, 0, 0, 0, 0, 768},  // the view's top-left corner
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " s " << c.s << " window " << c.id);
    view(c.w, c.h, c.s, c.id, c.x_off, c.y_off);
    d->callbacks.mouse_move(d, c.px, c.py);
    EXPECT_FLOAT_EQ(mnw.mouse_x, c.mx);
    EXPECT_FLOAT_EQ(mnw.mouse_y, c.my);
    press(c.px, c.py);
    EXPECT_EQ(wins.wind_clicked, c.id);
    EXPECT_FLOAT_EQ(mnw.mouse_x, c.mx);
    EXPECT_FLOAT_EQ(mnw.mouse_y, c.my);
  }
}

// Console 1's delegate adds the view width, so pixel x 10 becomes 810 and y is 600 - 590 = 10.
// Window 998's offset is ignored, and the click is recorded for window 0.
TEST_F(WindowDelegate, SecondConsoleStandsToTheRight) {
  s_consoles = 2;
  skyrend_window_delegate right(nullptr, 1);
  view(800, 600, 1, 998, 50, 110);
  right.callbacks.mouse_move(&right, 10, 590);
  EXPECT_FLOAT_EQ(mnw.mouse_x, 810);
  EXPECT_FLOAT_EQ(mnw.mouse_y, 10) << "no window offset on the second display";
  right.callbacks.mouse_down(&right, 10, 590, 0);
  EXPECT_EQ(wins.wind_clicked, 0);
}

// y is 800 - 790 = 10 pixels from the bottom, and the time is read from xtim.elapsed.
TEST_F(WindowDelegate, ClickRecordIsInViewPixelsFromTheBottom) {
  view(800, 800, 1, 0, 0, 0);
  xtim.elapsed.store(12.5f);
  click_event_info_t e = skyrend_window_delegate::click_record(10, 790, 1);
  EXPECT_EQ(e.x, 10.0f);
  EXPECT_EQ(e.y, 10.0f);
  EXPECT_EQ(e.button, 1);
  EXPECT_EQ(e.count, 1);
  EXPECT_EQ(e.time, 12.5);
  xtim.elapsed.store(0.0f);
}

TEST_F(WindowDelegate, ButtonsSetTheirFlagsAndOfferTheClick) {
  open_empty_menu();
  press(100, 300, 0);
  EXPECT_EQ(mnw.went_down[0], 1);
  EXPECT_EQ(mbar.open_menu, -1) << "offered to the menus";
  open_empty_menu();
  press(100, 300, 1);
  EXPECT_EQ(mnw.went_down[1], 1);
  EXPECT_EQ(mbar.open_menu, -1);
  std::memset(mnw.went_down, 0, sizeof mnw.went_down);
  open_empty_menu();
  press(100, 300, 2);
  EXPECT_EQ(mnw.went_down[0] + mnw.went_down[1], 0) << "a third button sets no flag";
  EXPECT_EQ(mbar.open_menu, -1) << "but its click is still offered";
}

// The press was at (100, 100) at time 10. A release less than a second later and under 3 units
// away keeps the pop-up open. Otherwise the entry is picked: popup_result_owner takes the owner 7
// and the menu closes.
TEST_F(WindowDelegate, ReleaseNearTheMenuPressKeepsItOpen) {
  const struct {
    float now;
    int x;
    bool picks;
  } cases[] = {
      {10.5f, 101, false},  // within a second, under 3 units
      {10.5f, 104, true},   // 3 units or more away
      {11.2f, 101, true},   // after a second
  };
  for (const auto& c : cases) {
    open_popup();
    mnw.press_time[0] = 10.0f;
    mnw.menu_click_x = 100;
    mnw.menu_click_y = 100;
    xtim.elapsed.store(c.now);
    d->callbacks.mouse_up(d, c.x, 500, 0);  // y 500 of 600: 100 units up
    EXPECT_EQ(mnw.went_up[0], 1);
    EXPECT_EQ(mbar.popup_result_owner, c.picks ? 7 : 0) << c.now << " " << c.x;
    EXPECT_EQ(mbar.open_menu, c.picks ? -1 : mbar_class::k_popup_slot) << c.now << " " << c.x;
  }
  xtim.elapsed.store(0.0f);
}

// Wheel deltas add up: 3 + -1 = 2. Flag 8 marks a key-down and 16 a key-up.
TEST_F(WindowDelegate, WheelAndKeys) {
  d->callbacks.mouse_wheel(d, 10, 10, 0, 3);
  d->callbacks.mouse_wheel(d, 10, 10, 0, -1);
  EXPECT_EQ(mnw.wheel_sum, 2);
  d->callbacks.key_press_down(d, 'a', 65, 8);
  EXPECT_EQ(mnw.key_went_down, 1);
  EXPECT_EQ(mnw.key_held, 1);
  d->callbacks.key_press_up(d, 'a', 65, 16);
  EXPECT_EQ(mnw.key_held, 0);
}

// 800 x 600 equals the current view, so no live_resize follows.
TEST_F(WindowDelegate, ResizeToTheSameSizeDoesNothing) {
  d->callbacks.resized(d, 800, 600);
  EXPECT_EQ(s_resizes, 0);
  d->callbacks.resized(d, 1024, 700);
  EXPECT_EQ(s_resizes, 1);
  EXPECT_EQ(s_last_w, 1024);
  EXPECT_EQ(s_last_h, 700);
  EXPECT_EQ(s_other_sized, 0) << "one console: no other window";
  s_consoles = 2;
  d->callbacks.resized(d, 1000, 700);
  EXPECT_EQ(s_other_sized, 101) << "console 0's delegate sizes console 1's window";
}

// log_func returns the length of the formatted text: "a longer text than ten" (22) plus " and "
// (5) plus "42" (2) gives 29.
TEST(AppDelegate, NotesVolumesAndDevicesAndLogs) {
  std::memset(&mnw, 0, sizeof mnw);
  skyrend_app_delegate a;
  // The delegate's refcon points to the delegate itself, and the callbacks are handed that value.
  EXPECT_EQ(a.refcon, &a);
  a.got_new_dvd(a.refcon);
  EXPECT_EQ(mnw.new_disk, 1);
  a.got_new_joy(a.refcon);
  EXPECT_EQ(mnw.new_joystick, 1);
  EXPECT_EQ(a.log_func(a.refcon, "%s", "short"), 5);
  EXPECT_EQ(a.log_func(a.refcon, "%s and %d", "a longer text than ten", 42), 29);
}

}  // namespace
