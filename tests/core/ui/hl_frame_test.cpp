// The per-frame hooks: a pass of the event loop is one frame with exactly one
// buffer swap, the one-frame flags are cleared before the event, and dialog
// windows keep the installer's driver from running.
#include "core/ui/hl_frame.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/GUI/wins.h"
#include "core/OGL/OGL_extensions.h"
#include "core/ui/hl_init.h"
#include "core/ui/qtim.h"
#include "core/ui/xtim.h"
#include "gl_fixture.h"

namespace {

int s_swaps = 0;
int s_passes = 0;
int s_app_updates = 0;
int s_help = 0, s_menu_bar = 0, s_menus = 0, s_hit_clears = 0, s_menu_clicks = 0;
std::vector<std::string> s_sheets;
void (*s_event)() = nullptr;  // what the next pass's event does

// A stand-in for the platform's pass: pre, the event (if any), post.
void fake_pass(int (*pre)(), void (*post)()) {
  ++s_passes;
  pre();
  if (s_event) {
    void (*e)() = s_event;
    s_event = nullptr;
    e();
  }
  post();
}

class FrameHooks : public GLTest {
 protected:
  wins_class saved_wins;
  OGL_view_struct saved_wins_view;
  void SetUp() override {
    GLTest::SetUp();
    if (HasFatalFailure()) return;
    saved_wins = wins;
    saved_wins_view = ogl_view;
    std::memset(&mnw, 0, sizeof mnw);
    s_swaps = s_passes = s_app_updates = s_help = s_menu_bar = s_menus = s_hit_clears = 0;
    s_menu_clicks = 0;
    s_sheets.clear();
    g_ogl_window_hooks.swap_current_window = [] { ++s_swaps; };
    g_frame_hooks = MACIBM_frame_hooks_t();
    g_frame_hooks.event_loop_once = fake_pass;
    g_frame_hooks.app_update = [] { ++s_app_updates; };
    g_frame_hooks.mouse_help_per_wind = [](int) { ++s_help; };
    g_frame_hooks.draw_menu_bar = [] { ++s_menu_bar; };
    g_frame_hooks.draw_menus = [] { ++s_menus; };
    g_frame_hooks.clear_hit_flags = [] { ++s_hit_clears; };
    g_frame_hooks.select_an_item_click = [] { ++s_menu_clicks; };
    g_frame_hooks.load_elements_sheet = [](const char* p) { s_sheets.push_back(p); };
    ogl_view.x_pix = gl->width;
    ogl_view.y_pix = gl->height;
    wins.wind_now = -1;
    MACIBM_frame_reset_for_tests();
  }
  void TearDown() override {
    g_ogl_window_hooks.swap_current_window = nullptr;
    g_frame_hooks = MACIBM_frame_hooks_t();
    wins = saved_wins;
    ogl_view = saved_wins_view;
    GLTest::TearDown();
  }
};

TEST_F(FrameHooks, OneSwapPerPassInTheMainWindowAndInDialogs) {
  // The first pass turns the start-up view into the main window.
  MACIBM_event_proc_once();
  EXPECT_EQ(wins.wind_now, 0);
  EXPECT_EQ(wins.wind_dx, 800);
  for (int i = 0; i < 9; ++i) MACIBM_event_proc_once();
  EXPECT_EQ(s_passes, 10);
  EXPECT_EQ(s_swaps, s_passes);
  EXPECT_EQ(s_app_updates, 10);
  EXPECT_EQ(s_help, 10);
  EXPECT_EQ(s_menu_bar, 10);
  EXPECT_EQ(s_hit_clears, 10);
  EXPECT_EQ(xtim.fresh, 0);

  // A modal dialog's loop: the same swaps, no driver, hover help or menu bar;
  // open menus are still drawn.
  wins.start_win(994);
  for (int i = 0; i < 5; ++i) MACIBM_event_proc_once();
  EXPECT_EQ(s_swaps, s_passes);
  EXPECT_EQ(s_app_updates, 10);
  EXPECT_EQ(s_help, 10);
  EXPECT_EQ(s_menu_bar, 10);
  EXPECT_EQ(s_menus, 15);
}

// A pass the driver takes as a step of its page: nothing is drawn or
// swapped, and the last frame's focus ring stays.
TEST_F(FrameHooks, AStepOfTheDriverIsAPassWithoutAFrame) {
  static int steps, step_answer, focus_rings, menu_open;
  steps = focus_rings = menu_open = 0;
  step_answer = 1;
  g_frame_hooks.app_step = [] {
    ++steps;
    return step_answer;
  };
  g_frame_hooks.begin_focus_ring = [] { ++focus_rings; };
  g_frame_hooks.in_any_menu = [] { return menu_open; };
  MACIBM_event_proc_once();  // window set-up; the driver steps at once
  for (int i = 0; i < 3; ++i) MACIBM_event_proc_once();
  EXPECT_EQ(steps, 4);
  EXPECT_EQ(s_swaps, 0);
  EXPECT_EQ(s_app_updates, 0);
  EXPECT_EQ(s_help + s_menu_bar + s_menus + focus_rings, 0);

  // The driver wants a frame: a whole one.
  step_answer = 0;
  MACIBM_event_proc_once();
  EXPECT_EQ(steps, 5);
  EXPECT_EQ(s_swaps, 1);
  EXPECT_EQ(s_app_updates, 1);
  EXPECT_EQ(focus_rings, 1);
  EXPECT_EQ(s_help, 1);

  // Not asked while a menu is open or a dialog window is current.
  step_answer = 1;
  menu_open = 1;
  MACIBM_event_proc_once();
  menu_open = 0;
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
    wins.start_win(998);
  };
  MACIBM_event_proc_once();
  EXPECT_EQ(s_app_updates, 2);
  EXPECT_EQ(s_help, 1);
  EXPECT_EQ(s_menu_bar, 1);
}

TEST_F(FrameHooks, OneFrameFlagsLastFromTheEventToTheNextPass) {
  MACIBM_event_proc_once();
  s_event = [] {
    mnw.went_down[0] = 1;
    mnw.went_up[1] = 1;
    mnw.key_went_down = 1;
  };
  MACIBM_event_proc_once();
  EXPECT_EQ(mnw.held[0], 1) << "the clock saw the press after the event";
  EXPECT_EQ(mnw.went_down[0], 1);
  MACIBM_event_proc_once();
  EXPECT_EQ(mnw.went_down[0], 0);
  EXPECT_EQ(mnw.went_up[1], 0);
  EXPECT_EQ(mnw.key_went_down, 0);
  EXPECT_EQ(mnw.held[0], 1);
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
    const int swaps = s_swaps, clicks = s_menu_clicks;
    mnw.mouse_x = 10;
    mnw.mouse_y = wins.wind_dy - 5;
    MACIBM_handle_click(0);
    EXPECT_EQ(s_menu_clicks, clicks + 1) << "offered to the menus first";
    const bool closes = id == 998 || id == 1006;
    EXPECT_EQ(wins.wind_now, closes ? 0 : id) << id;
    EXPECT_EQ(s_swaps, swaps + (closes ? 1 : 0)) << id;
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
