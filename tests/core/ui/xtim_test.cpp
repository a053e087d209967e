#include "core/ui/hl_init.h"
#include "core/ui/xtim.h"
#include "core/thread/UTL_threads.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ctime>

namespace {

int s_window = -1;

class FrameClock : public ::testing::Test {
 protected:
  void SetUp() override {
    s_window = -1;
    xtim_class::hooks = xtim_class::hooks_t();
    xtim_class::hooks.current_window = [] { return s_window; };
    xtim.reset_for_tests();
    std::memset(&mnw, 0, sizeof mnw);
    xtim.xtim_update();  // the first frame fixes the origin
  }
  void TearDown() override { xtim_class::hooks = xtim_class::hooks_t(); }
};

TEST(HrsMinSec, Table) {
  struct {
    float t, h, m, s;
  } cases[] = {
      {3725.5f, 1, 2, 5.5f}, {0.0f, 0, 0, 0},      {59.25f, 0, 0, 59.25f},
      {3600.0f, 1, 0, 0},    {7199.0f, 1, 59, 59}, {90061.0f, 25, 1, 1},
  };
  for (const auto& c : cases) {
    float h, m, s;
    xtim_class::xtim_hrs_min_sec(c.t, &h, &m, &s);
    EXPECT_EQ(h, c.h) << c.t;
    EXPECT_EQ(m, c.m) << c.t;
    EXPECT_FLOAT_EQ(s, c.s) << c.t;
  }
}

TEST(Microsecs, MonotonicFromTheFirstCall) {
  double a = xtim_class::microsecs();
  UTL_sleep(20);
  double b = xtim_class::microsecs();
  EXPECT_GE(a, 0.0);
  EXPECT_GE(b - a, 19000.0);
}

TEST_F(FrameClock, ElapsedAdvancesAndFlagsFire) {
  EXPECT_EQ(xtim.frame_count, 1);
  UTL_sleep(60);
  xtim.xtim_update();
  EXPECT_EQ(xtim.frame_count, 2);
  EXPECT_GE(xtim.elapsed.load(), 0.059f);
  EXPECT_EQ(xtim.act_ot_flags[8], 1);  // 40 Hz
  EXPECT_EQ(xtim.act_ot_flags[0], 0);  // 0.1 Hz
  time_t now = time(nullptr);
  tm local{};
  localtime_r(&now, &local);
  EXPECT_EQ(xtim.year, local.tm_year + 1900 - 2000);
  EXPECT_EQ(xtim.month, local.tm_mon + 1);
}

TEST_F(FrameClock, StepRulesByWindow) {
  // Main window: a long frame adds the capped quarter step to 3/4 of the old value.
  s_window = 0;
  float old = xtim.frame_dt;
  UTL_sleep(60);
  xtim.xtim_update();
  EXPECT_FLOAT_EQ(xtim.frame_dt, 0.75f * old + 0.012562814f);
  EXPECT_FLOAT_EQ(xtim.sim_dt, std::min(std::max(xtim.frame_dt, 0.0010001f), 0.050251257f));

  // Dialog windows keep the steps as they were.
  s_window = 994;
  float frame = xtim.frame_dt, sim = xtim.sim_dt;
  UTL_sleep(60);
  xtim.xtim_update();
  EXPECT_EQ(xtim.frame_dt, frame);
  EXPECT_EQ(xtim.sim_dt, sim);

  // Other windows take the raw frame time, clamped.
  s_window = -1;
  UTL_sleep(60);
  xtim.xtim_update();
  EXPECT_FLOAT_EQ(xtim.frame_dt, 0.050251257f);
  EXPECT_FLOAT_EQ(xtim.sim_dt, 0.050251257f);

  // Time rate 0 stops simulated time in the main window.
  s_window = 0;
  xtim.time_rate = 0.0f;
  float sim_time = xtim.sim_time;
  UTL_sleep(5);
  xtim.xtim_update();
  EXPECT_EQ(xtim.sim_dt, 0.0f);
  EXPECT_EQ(xtim.sim_time, sim_time);
}

TEST_F(FrameClock, MouseTimingFlags) {
  mnw.went_down[0] = 1;
  xtim.xtim_update();
  EXPECT_EQ(mnw.held[0], 1);
  EXPECT_EQ(mnw.press_time[0], xtim.elapsed.load());
  mnw.went_down[0] = 0;

  mnw.went_up[0] = 1;
  xtim.xtim_update();
  EXPECT_EQ(mnw.quick_click[0], 1);
  EXPECT_EQ(mnw.held[0], 0);
  mnw.went_up[0] = 0;

  mnw.went_down[1] = 1;
  xtim.xtim_update();
  mnw.went_down[1] = 0;
  UTL_sleep(300);
  xtim.xtim_update();
  EXPECT_EQ(mnw.held_quarter[1], 1);
  mnw.went_up[1] = 1;
  xtim.xtim_update();
  EXPECT_EQ(mnw.quick_click[1], 0) << "released 0.3 s after the press";
  EXPECT_EQ(mnw.held_quarter[1], 0);
}

TEST_F(FrameClock, MouseActivityNeedsMoreThanHalfAUnit) {
  mnw.mouse_x = 100.0f;
  xtim.xtim_update();
  float t0 = mnw.last_activity;
  UTL_sleep(5);
  mnw.mouse_x = 100.4f;
  xtim.xtim_update();
  EXPECT_EQ(mnw.last_activity, t0);
  UTL_sleep(5);
  mnw.mouse_x = 101.0f;
  xtim.xtim_update();
  EXPECT_GT(mnw.last_activity, t0);
}

TEST_F(FrameClock, DayChangesPastMidnight) {
  xtim.zulu_time = 86300.0f;
  xtim.xtim_update();
  xtim.zulu_time = 86399.99f;
  UTL_sleep(60);  // a step of 0.05 s crosses midnight
  xtim.xtim_update();
  EXPECT_LT(xtim.local_time, 240.0f);
  EXPECT_EQ(xtim.day_of_year, 91.0f);

  xtim.zulu_time = 86300.0f;
  xtim.xtim_update();
  xtim.zulu_time = 86399.99f;
  xtim.day_of_year = 359.0f;
  UTL_sleep(60);  // a step of 0.05 s crosses midnight
  xtim.xtim_update();
  EXPECT_EQ(xtim.day_of_year, 0.0f);
}

TEST_F(FrameClock, PulseHookGetsTheClock) {
  static float seen = -1.0f;
  xtim_class::hooks.update_pulse = [](float t) { seen = t; };
  UTL_sleep(5);
  xtim.xtim_update();
  EXPECT_EQ(seen, xtim.elapsed.load());
}

}  // namespace
