/*
 * Checks window set-up: the centring rule along one axis, dialog ids and table entries, and what
 * start_win does to size, placement, projection, title, hook order and mouse state. The
 * WindowSetUp fixture saves the global wins and ogl_view, starts each case from
 * default-constructed ones, and installs hooks that append to s_calls, so both the order of set-up
 * steps and the state each step sees can be checked. TearDown restores the hooks, wins and
 * ogl_view.
 */
#include "core/GUI/wins.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/OGL/OGL_transform.h"
#include "core/ui/hl_init.h"
#include "core/utils/runtime_records.h"
#include "gl_fixture.h"

namespace {

// Filled by the fixture's hooks in the order start_win calls them.
std::vector<std::string> s_calls;

class WindowSetUp : public GLTest {
 protected:
  wins_class saved;
  OGL_view_struct saved_view;
  void SetUp() override {
    GLTest::SetUp();
    // wins and ogl_view are globals; they are saved here and replaced with defaults so each case
    // starts from the same state.
    saved = wins;
    saved_view = ogl_view;
    wins = wins_class();
    ogl_view = OGL_view_struct();
    s_calls.clear();
    wins_class::hooks.begin_focus_ring = [] { s_calls.push_back("ring"); };
    wins_class::hooks.set_plot_init_lights = [] { s_calls.push_back("lights"); };
    wins_class::hooks.mouse_help_per_wind = [](int id) {
      // Hover help still sees the old window's offsets.
      s_calls.push_back("help " + std::to_string(id) + " at " +
                        std::to_string((int)ogl_view.x_off));
    };
    wins_class::hooks.unfocus_any = [] { s_calls.push_back("unfocus"); };
    wins_class::hooks.close_menus = [] {
      s_calls.push_back("menus " + std::to_string(wins.wind_now));
    };
    wins_class::hooks.init_popup = [] {
      // The last step: the window is already centred.
      s_calls.push_back("popup at " + std::to_string((int)ogl_view.x_off));
    };
  }
  void TearDown() override {
    // Clearing the hooks keeps later tests from pushing into s_calls.
    wins_class::hooks = wins_class::hooks_t();
    wins = saved;
    ogl_view = saved_view;
    GLTest::TearDown();
  }
  // Sets the view's pixel size and runs OGL_pix_specs on it before start_win reads the view.
  static void view(int w, int h) {
    ogl_view.x_pix = w;
    ogl_view.y_pix = h;
    OGL_pix_specs(0);
  }
};

TEST(WindowTable, CentringRuleAlongOneAxis) {
  const struct {
    float extent, size, s, want;
  } cases[] = {
      {800, 700, 1, 50},   {600, 380, 1, 110}, {1025, 700, 1, 163},  // 162.5 rounds up
      {768, 146, 1, 311},  {600, 700, 1, 0},   {800, 800, 1, 0},
      {1600, 700, 2, 50},  {1601, 700, 2, 50},  // (1601 - 1400) / 2 = 100.5 -> 101 -> 50.5 -> 50
      {1000, 333, 1, 334},                      // 333.5 rounds up
  };
  // A window at least as large as the extent gets offset 0, as with 700 in 600 and 800 in 800.
  for (const auto& c : cases)
    EXPECT_EQ(WIN_centre_offset(c.extent, c.size, c.s), c.want)
        << c.extent << " " << c.size << " " << c.s;
}

TEST(WindowTable, DialogIdsByNumber) {
  // The checked dialog ids lie between 991 and 1006; 990 and 1007 fall outside.
  for (int id : {991, 994, 998, 1004, 1006}) EXPECT_TRUE(WIN_is_dialog_window(id)) << id;
  for (int id : {-1, 0, 5, 990, 1007}) EXPECT_FALSE(WIN_is_dialog_window(id)) << id;
  float dx, dy;
  const char* title;
  // 1004 is a dialog but has no table entry, so the lookup fails.
  EXPECT_FALSE(WIN_window_table_entry(1004, &dx, &dy, &title));
  ASSERT_TRUE(WIN_window_table_entry(1003, &dx, &dy, &title));
  EXPECT_EQ(dx, 500);
  EXPECT_EQ(dy, 150);
  EXPECT_STREQ(title, "Joystick Quick-Config");
}

TEST_F(WindowSetUp, SizesAndPlacesByViewSize) {
  const struct {
    int w, h, id;
    float x_off, y_off, dx, dy;
  } cases[] = {
      {800, 600, 998, 50, 110, 700, 380},   {800, 600, 994, 190, 170, 420, 260},
      {800, 600, 0, 0, 0, 800, 600},        {1700, 800, 994, 215, 270, 420, 260},
      {1025, 768, 997, 163, 281, 700, 206}, {1024, 768, 996, 137, 311, 750, 146},
      {600, 400, 997, 0, 97, 700, 206},     {800, 600, 5, 0, 0, 800, 600},
      {800, 600, -1, 0, 0, 1024, 768},      {1280, 1024, 993, 340, 312, 600, 400},
      {1800, 600, 1000, 735, 63, 330, 474},  // 3 heights wide: the whole width
      {1201, 600, 1000, 135, 63, 330, 474},  // just over 2 heights: the left half
  };
  // Worked: on 800 × 600 the 700 × 380 window 998 sits at (800 − 700)/2 = 50 and (600 − 380)/2 =
  // 110; ids 0 and 5 fill the view at 0,0; −1 takes 1024 × 768 with no centring; on a 1201-wide
  // view 1000 gets (600.5 − 330)/2 = 135.25, kept as 135.
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " window " << c.id);
    view(c.w, c.h);
    wins.start_win(c.id);
    EXPECT_EQ(wins.wind_now, c.id);
    EXPECT_EQ(wins.wind_id, c.id);
    EXPECT_EQ(ogl_view.x_off, c.x_off);
    EXPECT_EQ(ogl_view.y_off, c.y_off);
    EXPECT_EQ(wins.wind_dx, c.dx);
    EXPECT_EQ(wins.wind_dy, c.dy);
    // The full-view projection over the whole view.
    EXPECT_EQ(ctx->viewport_cache[0], 0);
    EXPECT_EQ(ctx->viewport_cache[2], c.w);
    EXPECT_EQ(ctx->viewport_cache[3], c.h);
    float want[16];
    buildOrthoMatrixf(want, 0, (float)c.w, 0, (float)c.h, -1, 1);
    for (int i = 0; i < 16; ++i) EXPECT_FLOAT_EQ(ctx->projection[i], want[i]);
  }
}

TEST_F(WindowSetUp, TitlesFromTheTableAndKeptOtherwise) {
  view(800, 600);
  stls[k_stls_window_title] = "before";
  wins.start_win(0);
  // Ids with no table entry leave the previous title in place.
  EXPECT_EQ(stls[k_stls_window_title], "before");
  wins.start_win(998);
  EXPECT_EQ(stls[k_stls_window_title], "Prefs");
  wins.start_win(5);
  EXPECT_EQ(stls[k_stls_window_title], "Prefs");
  wins.start_win(-1);
  EXPECT_EQ(stls[k_stls_window_title], "Prefs");
  wins.start_win(994);
  EXPECT_EQ(stls[k_stls_window_title], "BE ADVISED");
}

TEST_F(WindowSetUp, StepsRunInOrderAndClearTheMouse) {
  view(800, 600);
  wins.start_win(0);
  s_calls.clear();
  mnw.went_down[0] = mnw.went_down[1] = 1;
  mnw.held[0] = mnw.held[1] = 1;
  mnw.wheel_sum = 7;
  mnw.went_up[0] = 1;  // not a set-up matter
  wins.start_win(994);
  // Hover help still sees the old x_off 0 and close_menus the old wind_now 0, while init_popup
  // runs after centring at (800 − 420)/2 = 190.
  const std::vector<std::string> want = {"ring",    "lights",  "help 994 at 0",
                                         "unfocus", "menus 0", "popup at 190"};
  EXPECT_EQ(s_calls, want);
  // start_win clears presses, held buttons and the wheel sum, but leaves went_up.
  EXPECT_EQ(mnw.went_down[0] + mnw.went_down[1] + mnw.held[0] + mnw.held[1], 0);
  EXPECT_EQ(mnw.wheel_sum, 0);
  EXPECT_EQ(mnw.went_up[0], 1);
  // mnw is global and the fixture does not restore it, so the case clears what it set.
  mnw.went_up[0] = 0;
}

TEST_F(WindowSetUp, SameIdAgainRecentresAfterAResize) {
  view(800, 600);
  wins.start_win(998);
  EXPECT_EQ(ogl_view.x_off, 50);
  view(1000, 700);
  // Calling start_win with the current id recomputes placement for the new view: (1000 − 700)/2 =
  // 150 and (700 − 380)/2 = 160.
  wins.start_win(wins.wind_now);
  EXPECT_EQ(ogl_view.x_off, 150);
  EXPECT_EQ(ogl_view.y_off, 160);
  EXPECT_EQ(ctx->viewport_cache[2], 1000);
}

}  // namespace
