/*
 * Tests switching between windowed and full screen. First, a pure check of the centred windowed
 * rectangle. Then, on the offscreen driver, it moves the console's first window to full-screen
 * size and back through MACIBM_setres, and checks that a zero-size live resize leaves the stored
 * windowed size alone.
 */
#include "core/ui/hl_display.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "core/GUI/wins.h"
#include "core/ui/cons.h"
#include "platform/sdl/WIN_app.h"
#include "platform/sdl/WIN_window.h"
#include "support/offscreen_video.h"

namespace {

TEST(FullScreen, WindowedRectangleIsCentred) {
  int r[4];
  // Centring an 800x600 window on 1440x900: left is (1440-800)/2 = 320 and top is (900-600)/2 =
  // 150. The far corners add the size, giving 1120 and 750.
  MACIBM_windowed_rect(1440, 900, 800, 600, r);
  EXPECT_EQ(r[0], 320);
  EXPECT_EQ(r[1], 150);
  EXPECT_EQ(r[2], 1120);
  EXPECT_EQ(r[3], 750);
  // (1025-800)/2 = 112.5 truncates to 112, and (769-600)/2 = 84.5 truncates to 84.
  MACIBM_windowed_rect(1025, 769, 800, 600, r);  // integer halves
  EXPECT_EQ(r[0], 112);
  EXPECT_EQ(r[1], 84);
}

TEST(FullScreen, SwitchesTheConsoleAndBack) {
  if (!skr_test::start_offscreen_video()) GTEST_SKIP() << "no SDL video";
  WIN_ogl_window* win =
      WIN_ogl_window_create(10, 10, 800, 600, 800, 600, WIN_style_titled, nullptr);
  if (!win) GTEST_SKIP() << "no GL window on this driver";
  int W = 0, H = 0;
  WIN_get_display_size(&W, &H);
  ASSERT_GT(W, 0);
  cons.win[0] = win;
  wins.is_full = 0;
  wins.x_res_wind = 800;
  wins.y_res_wind = 600;

  MACIBM_go_full_screen(0);  // already windowed: nothing moves
  int x = 0, y = 0, w = 0, h = 0;
  WIN_ogl_window_get_position(win, &x, &y);
  EXPECT_EQ(x, 10);

  MACIBM_go_full_screen(1);
  EXPECT_EQ(wins.is_full, 1);
  WIN_ogl_window_get_position(win, &x, &y);
  WIN_ogl_window_get_size(win, &w, &h);
  EXPECT_EQ(x, 0);
  EXPECT_EQ(y, 0);
  EXPECT_EQ(w, W);
  EXPECT_EQ(h, H);

  MACIBM_setres(0);  // shut-down's way back
  EXPECT_EQ(wins.is_full, 0);
  WIN_ogl_window_get_position(win, &x, &y);
  WIN_ogl_window_get_size(win, &w, &h);
  // Coming back from full screen, the window is centred the same way on the reported display size.
  EXPECT_EQ(x, (W - 800) / 2);
  EXPECT_EQ(y, (H - 600) / 2);
  EXPECT_EQ(w, 800);
  EXPECT_EQ(h, 600);

  MACIBM_live_resize(0, 500);  // a zero size changes nothing
  EXPECT_EQ(wins.x_res_wind, 800);

  cons.win[0] = nullptr;
  WIN_ogl_window_destroy(win);
}

}  // namespace
