#include "platform/sdl/WIN_display.h"

#include <gtest/gtest.h>

namespace {

const char* const k32 = "--------RRRRRRRRGGGGGGGGBBBBBBBB";
const char* const k16 = "-RRRRRGGGGGBBBBB";

TEST(DisplayModes, DepthFromTheEncoding) {
  const struct {
    const char* encoding;
    int depth;
  } rows[] = {
      {"-16R16G16B16", 64},
      {"--RRRRRRRRRRGGGGGGGGGGBBBBBBBBBB", 30},
      {k32, 32},
      {"--------rrrrrrrrggggggggbbbbbbbb", 32},  // case does not matter
      {k16, 16},
      {"PPPPPPPP", 8},
      {"-16FR16FG16FB16", 48},
      {"-32FR32FG32FB32", 96},
      {"", 0},
      {"RRRRRRRRGGGGGGGGBBBBBBBB", 0},
  };
  for (const auto& r : rows) EXPECT_EQ(MyDisplayModeGetDepth(r.encoding), r.depth) << r.encoding;
}

TEST(DisplayModes, MatcherTakesTheLastMatchAndRoundsTheRate) {
  const std::vector<WIN_display_mode_t> modes = {
      {1024, 768, k32, 60},      // 0
      {1024, 768, k32, 75},      // 1
      {1024, 768, k32, 60},      // 2: the later 60 Hz mode wins
      {1024, 768, k16, 60},      // 3: other depth
      {1280, 1024, k32, 59.94},  // 4: rounds to 60
      {1280, 1024, k32, 59.4},   // 5: rounds to 59
      {1440, 900, k32, 0},       // 6: an LCD that gives no rate
      {800, 600, k32, 59.5},     // 7: halves round away from zero
  };
  const struct {
    int w, h, depth, hz, want;
  } rows[] = {
      {1024, 768, 32, 60, 2},  {1024, 768, 32, 75, 1},  {1024, 768, 16, 60, 3},
      {1280, 1024, 32, 60, 4}, {1280, 1024, 32, 59, 5}, {1440, 900, 32, 0, 6},
      {1440, 900, 32, 60, -1}, {800, 600, 32, 60, 7},   {640, 480, 32, 60, -1},
  };
  for (const auto& r : rows)
    EXPECT_EQ(WIN_match_display_mode(modes, r.w, r.h, r.depth, r.hz), r.want)
        << r.w << "x" << r.h << "x" << r.depth << "@" << r.hz;
  EXPECT_EQ(WIN_match_display_mode({}, 1024, 768, 32, 60), -1);
}

TEST(DisplayModes, QueriesWithoutVideoAnswerEmpty) {
  // Before the window layer starts SDL's video, there is only the main
  // display and it reports nothing; nothing may crash.
  EXPECT_EQ(get_nth_display(0), 0);
  EXPECT_EQ(get_nth_display(5), 0);
  int w = -1, h = -1, depth = -1, hz = -1;
  UTL_get_monitor_res(0, nullptr, nullptr, &w, &h, &depth, &hz);
  EXPECT_EQ(w, 0);
  EXPECT_EQ(depth, 0);
  EXPECT_EQ(UTL_set_monitor_res(0, 1024, 768, 32, 60), 0);
  UTL_restore_monitor_res(0);
}

}  // namespace

#include <SDL.h>

namespace {

TEST(DisplayModes, TheOffscreenDisplayIsQueriedAndMatched) {
  SDL_SetHint(SDL_HINT_VIDEODRIVER, "offscreen");
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) GTEST_SKIP() << "no SDL video: " << SDL_GetError();
  int w = 0, h = 0, depth = -1, hz = -1;
  UTL_get_monitor_res(0, nullptr, nullptr, &w, &h, &depth, &hz);
  EXPECT_GT(w, 0);
  EXPECT_GT(h, 0);
  const std::vector<WIN_display_mode_t> modes = WIN_list_display_modes(0);
  ASSERT_FALSE(modes.empty());
  // The display's own mode matches itself, whatever it reports.
  EXPECT_EQ(UTL_set_monitor_res(0, w, h, depth, hz), 1);
  EXPECT_EQ(UTL_set_monitor_res(0, w + 1, h, depth, hz), 0);
  UTL_restore_monitor_res(0);
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

}  // namespace
