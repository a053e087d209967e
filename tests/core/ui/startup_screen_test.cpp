#include <gtest/gtest.h>

#include "core/ui/hl_startup.h"
#include "widget_fixture.h"

namespace {

// The start-up screen drawn on the coordinate sheets: every pixel of the bar
// says which skin cell it came from. In the 800 x 600 view the bar runs
// from x 8 to 792 at y 15 and the 560 x 200 panel stands in the middle;
// the empty track is bar style 5 (texels 112..139 of the interface sheet),
// the filled part style 6 (texels 83..110).
class StartupScreen : public WidgetGLTest {
 protected:
  void TearDown() override {
    plot_init_lights = 0;
    WidgetGLTest::TearDown();
  }
  // The skin cell under a pixel of the bar's middle row.
  int bar_style_at(int x) {
    const texel t = texel_at(x, 15);
    if (t.sheet != 989) return 0;
    if (t.s >= 83 && t.s < 111) return 6;
    if (t.s >= 112 && t.s < 140) return 5;
    return -1;
  }
  // The last pixel of the fill along the bar's middle row, or 0 when none.
  int fill_end() {
    int end = 0;
    for (int x = 8; x < 792; ++x)
      if (bar_style_at(x) == 6) end = x;
    return end;
  }
  void show(float p) {
    clear(0, 0, 0);
    MACIBM_show_init("Loading bitmap test.", &p);
  }
};

TEST_F(StartupScreen, DrawsNothingBeforeAWindowIsSetUp) {
  plot_init_lights = 0;
  show(0.5f);
  EXPECT_TRUE(lit_box(0, 0, 800, 600).empty());
}

TEST_F(StartupScreen, TheBarFillsWithTheProgress) {
  plot_init_lights = 1;
  wins.wind_now = -1;  // the start-up view
  ASSERT_EQ(ogl_view.x_pix, 800);
  // 0.5: filled from 8 to 8 + 392 = 400.
  show(0.5f);
  EXPECT_EQ(bar_style_at(100), 6);
  EXPECT_EQ(bar_style_at(390), 6);
  EXPECT_EQ(bar_style_at(420), 5);
  EXPECT_EQ(bar_style_at(780), 5);
  // The bar ends inside the view, not beyond its right edge.
  EXPECT_EQ(bar_style_at(796), 0);
  // Clamped to 2 %: filled only up to 8 + 16 (TheFillHasAFloorOfTwoPercent).
  show(-1.0f);
  EXPECT_EQ(bar_style_at(100), 5);
  // Above 1 the whole bar is filled.
  show(1.5f);
  EXPECT_EQ(bar_style_at(780), 6);
  // The panel stands in the middle of the view, clear of the bar.
  const box panel = lit_box(0, 30, 800, 600);
  ASSERT_FALSE(panel.empty());
  EXPECT_NEAR((panel.x0 + panel.x1) / 2.0, 400, 12);
  EXPECT_NEAR((panel.y0 + panel.y1) / 2.0, 300, 12);
}

// The fill never falls below 2 % of the bar, so that the start is seen: from
// x 8 over 784 pixels, 2 % ends at 23.7; 5 % at 47.2, the floor's neighbour.
TEST_F(StartupScreen, TheFillHasAFloorOfTwoPercent) {
  plot_init_lights = 1;
  wins.wind_now = -1;
  ASSERT_EQ(ogl_view.x_pix, 800);
  const struct {
    float progress;
    int end;  // the fill's last pixel
  } rows[] = {{-1.0f, 23}, {0.0f, 23}, {0.01f, 23}, {0.02f, 23}, {0.05f, 47}};
  for (const auto& r : rows) {
    show(r.progress);
    EXPECT_NEAR(fill_end(), r.end, 1) << "progress " << r.progress;
    EXPECT_EQ(bar_style_at(r.end + 3), 5) << "the track goes on after the fill";
  }
}

}  // namespace
