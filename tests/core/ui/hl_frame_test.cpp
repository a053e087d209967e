// The per-frame hooks: a pass of the event loop is one frame with exactly one
// buffer swap, the one-frame flags are cleared before the event, each step
// of the toolkit runs where the frame says, and dialog windows keep the
// installer's driver, hover help and the menu bar from running.
#include "core/ui/hl_frame.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/GUI/wins.h"
#include "core/OGL/OGL_extensions.h"
#include "core/OGL/OGL_text.h"
#include "core/OGL/OGL_transform.h"
#include "core/ui/focus.h"
#include "core/ui/help.h"
#include "core/ui/hl_init.h"
#include "core/ui/keys.h"
#include "core/ui/mbar.h"
#include "core/ui/qtim.h"
#include "core/ui/xtim.h"
#include "widget_fixture.h"

namespace {

int s_swaps = 0;
int s_passes = 0;
int s_app_updates = 0;
// Passes whose pre-event step cleared the three hit flags; whose post-event
// step ran hover help (it empties the widgets' tip), drew the menu bar's
// title, drew the open menu's entry, began the focus ring.
int s_hit_clears = 0, s_help = 0, s_menu_bar = 0, s_menus = 0, s_focus_rings = 0;
std::vector<std::string> s_texts;  // the texts drawn during the pass
std::vector<std::string> s_sheets;
void (*s_event)() = nullptr;  // what the next pass's event does

int count_text(const char* text) {
  int n = 0;
  for (const std::string& t : s_texts) n += t == text ? 1 : 0;
  return n;
}

// A stand-in for the platform's pass: pre, the event (if any), post; it
// notes what the frame's steps did to the toolkit's state.
void fake_pass(int (*pre)(), void (*post)()) {
  ++s_passes;
  mnw.return_hit = mnw.escape_hit = mnw.delete_hit = 1;
  pre();
  if (mnw.return_hit + mnw.escape_hit + mnw.delete_hit == 0) ++s_hit_clears;
  if (s_event) {
    void (*e)() = s_event;
    s_event = nullptr;
    e();
  }
  help.tip_now = "a widget's tip";
  focus_ring.push_back(focus_info_t{});
  s_texts.clear();
  post();
  if (help.tip_now.empty()) ++s_help;
  if (focus_ring.empty()) ++s_focus_rings;
  focus_ring.clear();
  if (count_text("Bar") > 0) ++s_menu_bar;
  if (count_text("Entry") > 0) ++s_menus;
}

class FrameHooks : public WidgetGLTest {
 public:
  // The pixels lit in the area where open_bar_menu's menu hangs, below the
  // menu bar (which reaches down to y 575).
  box menu_area() { return lit_box(40, 500, 300, 575); }

 protected:
  void SetUp() override {
    WidgetGLTest::SetUp();
    if (HasFatalFailure()) return;
    std::memset(&mnw, 0, sizeof mnw);
    s_swaps = s_passes = s_app_updates = 0;
    s_hit_clears = s_help = s_menu_bar = s_menus = s_focus_rings = 0;
    s_sheets.clear();
    g_ogl_window_hooks.swap_current_window = [] { ++s_swaps; };
    g_ogl_text_hooks.line_drawn = [](float, float, float, float, const unsigned char* b,
                                     const unsigned char* e) { s_texts.emplace_back(b, e); };
    g_frame_hooks = MACIBM_frame_hooks_t();
    g_frame_hooks.event_loop_once = fake_pass;
    g_frame_hooks.app_update = [] { ++s_app_updates; };
    g_frame_hooks.load_elements_sheet = [](const char* p) { s_sheets.push_back(p); };
    help_class::hooks = {nullptr, nullptr, nullptr, nullptr, nullptr};  // no system cursor here
    help.tip_shown = k_undef_msg;
    mbar.mbar_nuke_menus(1);
    mbar.open_menu = -1;
    mbar.popup_owner = mbar.popup_result_owner = 0;
    mnw.mouse_x = 400;  // away from every menu title
    mnw.mouse_y = 300;
    wins.wind_now = -1;
    MACIBM_frame_reset_for_tests();
  }
  void TearDown() override {
    g_ogl_window_hooks.swap_current_window = nullptr;
    g_ogl_text_hooks.line_drawn = nullptr;
    g_frame_hooks = MACIBM_frame_hooks_t();
    help_class::hooks = help_class::k_default_hooks;
    help.tip_now.clear();
    help.tip_shown = k_undef_msg;
    mbar.open_menu = -1;
    mbar.popup_owner = mbar.popup_result_owner = 0;
    focus_ring.clear();
    mnw.return_hit = mnw.escape_hit = mnw.delete_hit = 0;
    WidgetGLTest::TearDown();
  }
  // Menu 1 hangs from the bar with the title "Bar" at the view's top and one
  // entry "Entry", and is open; menu 2's title "Other" stands beside it.
  // Window set-up closes every menu, so tests open it after a set-up.
  static void open_bar_menu() {
    mbar_class::menu_struct& m = mbar.menus[1];
    m.title = "Bar";
    m.l = 100;
    m.r = 140;
    m.b = 582;
    m.t = 600;
    mbar_class::item_struct it;
    it.text = "Entry";
    it.l = 100;
    it.r = 200;
    it.b = 560;
    it.t = 572;
    m.items = {it};
    mbar_class::menu_struct& other = mbar.menus[2];
    other.title = "Other";
    other.l = 150;
    other.r = 190;
    other.b = 582;
    other.t = 600;
    mbar.open_menu = 1;
  }
};

TEST_F(FrameHooks, OneSwapPerPassInTheMainWindowAndInDialogs) {
  // The first pass turns the start-up view into the main window.
  MACIBM_event_proc_once();
  EXPECT_EQ(wins.wind_now, 0);
  EXPECT_EQ(wins.wind_dx, 800);
  open_bar_menu();
  for (int i = 0; i < 9; ++i) MACIBM_event_proc_once();
  EXPECT_EQ(s_passes, 10);
  EXPECT_EQ(s_swaps, s_passes);
  EXPECT_EQ(s_app_updates, 10);
  EXPECT_EQ(s_help, 10);
  EXPECT_EQ(s_hit_clears, 10);
  EXPECT_EQ(s_focus_rings, 10);
  EXPECT_EQ(s_menu_bar, 9);
  EXPECT_EQ(s_menus, 9);
  EXPECT_EQ(xtim.fresh, 0);

  // A modal dialog's loop: the same swaps, no driver, hover help or menu bar;
  // open menus are still drawn.
  wins.start_win(994);
  open_bar_menu();
  for (int i = 0; i < 5; ++i) MACIBM_event_proc_once();
  EXPECT_EQ(s_swaps, s_passes);
  EXPECT_EQ(s_app_updates, 10);
  EXPECT_EQ(s_help, 10);
  EXPECT_EQ(s_menu_bar, 9);
  EXPECT_EQ(s_menus, 14);
  EXPECT_EQ(s_hit_clears, 15);
}

// The open menus belong to the frame that the swap shows: at the swap the
// buffer already holds the open menu's frame (items 100..200 x 560..572 and
// their border), where the view was cleared to black before the pass, and
// nothing is drawn there after it. The region lies below the menu bar.
TEST_F(FrameHooks, OpenMenusAreInTheFrameTheSwapShows) {
  OGL_pix_specs(0);          // the view's projection, as start-up sets it
  MACIBM_event_proc_once();  // window set-up, which closes the menus
  open_bar_menu();
  clear(0, 0, 0);
  static FrameHooks* s_test;
  static box s_at_swap;
  s_test = this;
  s_at_swap = box{};
  g_ogl_window_hooks.swap_current_window = [] {
    ++s_swaps;
    s_at_swap = s_test->menu_area();
  };
  MACIBM_event_proc_once();
  EXPECT_EQ(s_swaps, 2);
  ASSERT_EQ(s_menus, 1) << "the open menu was drawn in the pass";
  const box at_swap = s_at_swap;
  const box after = menu_area();
  ASSERT_FALSE(at_swap.empty()) << "the swap found no menu in the buffer";
  EXPECT_LE(at_swap.x0, 100);
  EXPECT_GE(at_swap.x1, 200);
  EXPECT_LE(at_swap.y0, 560);
  EXPECT_GE(at_swap.y1, 572);
  EXPECT_TRUE(at_swap.x0 == after.x0 && at_swap.x1 == after.x1 && at_swap.y0 == after.y0 &&
              at_swap.y1 == after.y1)
      << "drawn after the swap: " << after.x0 << ".." << after.x1 << " x " << after.y0 << ".."
      << after.y1;
}

// A pass the driver takes as a step of its page: nothing is drawn or
// swapped, and the last frame's focus ring stays.
TEST_F(FrameHooks, AStepOfTheDriverIsAPassWithoutAFrame) {
  static int steps, step_answer;
  steps = 0;
  step_answer = 1;
  g_frame_hooks.app_step = [] {
    ++steps;
    return step_answer;
  };
  MACIBM_event_proc_once();  // window set-up; the driver steps at once
  for (int i = 0; i < 3; ++i) MACIBM_event_proc_once();
  EXPECT_EQ(steps, 4);
  EXPECT_EQ(s_swaps, 0);
  EXPECT_EQ(s_app_updates, 0);
  EXPECT_EQ(s_help + s_focus_rings, 0);

  // The driver wants a frame: a whole one.
  step_answer = 0;
  MACIBM_event_proc_once();
  EXPECT_EQ(steps, 5);
  EXPECT_EQ(s_swaps, 1);
  EXPECT_EQ(s_app_updates, 1);
  EXPECT_EQ(s_focus_rings, 1);
  EXPECT_EQ(s_help, 1);

  // Not asked while a menu is open with the mouse on another title (the
  // pass offers that as a click: the other menu opens), or while a dialog
  // window is current.
  step_answer = 1;
  open_bar_menu();
  mnw.mouse_x = 170;
  mnw.mouse_y = 590;
  MACIBM_event_proc_once();
  EXPECT_EQ(mbar.open_menu, 2);
  mnw.mouse_x = 400;
  mnw.mouse_y = 300;
  wins.start_win(994);
  MACIBM_event_proc_once();
  EXPECT_EQ(steps, 5);
  EXPECT_EQ(s_swaps, 3);
  EXPECT_EQ(s_app_updates, 2);
}

TEST_F(FrameHooks, TheDriverOpeningADialogStopsHelpAndMenuBarThatFrame) {
  MACIBM_event_proc_once();
  g_frame_hooks.app_update = [] {
    ++s_app_updates;
    wins.start_win(998);  // sets the window up with its help step
    help.tip_now = "a widget's tip";
  };
  MACIBM_event_proc_once();
  EXPECT_EQ(s_app_updates, 2);
  EXPECT_EQ(s_help, 1);
  EXPECT_EQ(s_focus_rings, 2);
}

TEST_F(FrameHooks, OneFrameFlagsLastFromTheEventToTheNextPass) {
  MACIBM_event_proc_once();
  s_event = [] {
    mnw.went_down[0] = 1;
    mnw.went_up[1] = 1;
    mnw.key_went_down = 1;
    mnw.return_hit = 1;
  };
  MACIBM_event_proc_once();
  EXPECT_EQ(mnw.held[0], 1) << "the clock saw the press after the event";
  EXPECT_EQ(mnw.went_down[0], 1);
  EXPECT_EQ(mnw.return_hit, 1);
  MACIBM_event_proc_once();
  EXPECT_EQ(mnw.went_down[0], 0);
  EXPECT_EQ(mnw.went_up[1], 0);
  EXPECT_EQ(mnw.key_went_down, 0);
  EXPECT_EQ(mnw.held[0], 1);
  EXPECT_EQ(s_hit_clears, 3);
}

TEST_F(FrameHooks, CloseBoxesAtTheTopCorners) {
  const struct {
    float x, y;
    bool in;
  } cases[] = {
      {10, 375, true},  {25, 360, true},      {25.5f, 370, false}, {0, 380, true},
      {10, 359, false}, {690, 370, true},     {675, 380, true},    {674.5f, 370, false},
      {700, 360, true}, {700.5f, 370, false}, {350, 379, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(MACIBM_in_close_box(c.x, c.y, 700, 380), c.in) << c.x << "," << c.y;
  for (int id : {0, 994, 995, 996, 997, 999, 1003, 1005})
    EXPECT_TRUE(MACIBM_window_keeps_close_box_clicks(id)) << id;
  for (int id : {-1, 5, 993, 998, 1006})
    EXPECT_FALSE(MACIBM_window_keeps_close_box_clicks(id)) << id;
}

TEST_F(FrameHooks, ACornerClickClosesTheWindowWithOneExtraSwap) {
  MACIBM_event_proc_once();
  for (int id : {998, 1006, 994, 1003}) {
    wins.start_win(id);
    open_bar_menu();
    mbar.popup_owner = 9;
    mnw.return_hit = mnw.escape_hit = mnw.delete_hit = 1;
    const int swaps = s_swaps;
    mnw.mouse_x = 10;
    mnw.mouse_y = wins.wind_dy - 5;
    MACIBM_handle_click(0);
    EXPECT_EQ(mbar.open_menu, -1) << "offered to the menus first: a miss closes the menu";
    EXPECT_EQ(mbar.popup_owner, 0) << id;
    const bool closes = id == 998 || id == 1006;
    EXPECT_EQ(wins.wind_now, closes ? 0 : id) << id;
    EXPECT_EQ(s_swaps, swaps + (closes ? 1 : 0)) << id;
    // Closing forgets Return and Escape, not Delete.
    EXPECT_EQ(mnw.return_hit + mnw.escape_hit, closes ? 0 : 2) << id;
    EXPECT_EQ(mnw.delete_hit, 1) << id;
  }
}

TEST_F(FrameHooks, LanguageSheetLoadedAtTheEndOfTheFrameThatChangedIt) {
  MACIBM_event_proc_once();
  ASSERT_EQ(s_sheets.size(), 1u) << "the first frame always loads a sheet";
  EXPECT_EQ(s_sheets[0], "RESOURCE:elements_English.png");
  MACIBM_event_proc_once();
  EXPECT_EQ(s_sheets.size(), 1u);
  s_event = [] { mnw.language = 3; };
  MACIBM_event_proc_once();
  ASSERT_EQ(s_sheets.size(), 2u);
  EXPECT_EQ(s_sheets[1], "RESOURCE:elements_Russian.png");
  mnw.language = 6;
  MACIBM_event_proc_once();
  EXPECT_EQ(s_sheets.back(), "RESOURCE:elements_English.png");
  for (int lang : {1, 2, 4, 5})
    EXPECT_NE(std::string(MACIBM_elements_sheet_path(lang)), "RESOURCE:elements_English.png");
}

}  // namespace
