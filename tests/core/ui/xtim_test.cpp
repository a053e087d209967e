#include "core/ui/hl_init.h"
#include "core/ui/xtim.h"
#include "core/thread/UTL_threads.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ctime>

namespace {

int s_window = -1;
double s_now_us = 0.0;  // the injected clock

class FrameClock : public ::testing::Test {
 protected:
  void SetUp() override {
    s_window = -1;
    s_now_us = 1000000.0;
    xtim_class::hooks = xtim_class::hooks_t();
    xtim_class::hooks.current_window = [] { return s_window; };
    xtim_class::hooks.clock_us = [] { return s_now_us; };
    xtim.reset_for_tests();
    std::memset(&mnw, 0, sizeof mnw);
    xtim.xtim_update();  // the first frame fixes the origin
  }
  void TearDown() override { xtim_class::hooks = xtim_class::hooks_t(); }
  // One frame that took `s` seconds.
  static void frame(double s) {
    s_now_us += s * 1e6;
    xtim.xtim_update();
  }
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
  EXPECT_EQ(xtim.elapsed.load(), 0.0f);
  frame(0.06);
  EXPECT_EQ(xtim.frame_count, 2);
  EXPECT_NEAR(xtim.elapsed.load(), 0.06f, 1e-6f);
  EXPECT_EQ(xtim.act_ot_flags[8], 1);  // 40 Hz
  EXPECT_EQ(xtim.act_ot_flags[7], 1);  // 20 Hz
  EXPECT_EQ(xtim.act_ot_flags[6], 0);  // 10 Hz: 0.06 is not above 0.1
  EXPECT_EQ(xtim.act_ot_flags[0], 0);  // 0.1 Hz
  frame(0.02);                         // 0.02 since the 40 Hz flag last fired
  EXPECT_EQ(xtim.act_ot_flags[8], 0);
  time_t now = time(nullptr);
  tm local{};
  localtime_r(&now, &local);
  EXPECT_EQ(xtim.year, local.tm_year + 1900 - 2000);
  EXPECT_EQ(xtim.month, local.tm_mon + 1);
}

TEST_F(FrameClock, SimulatedIntervalFlagsUseTheTimeBeforeThisFramesStep) {
  s_window = 5;  // raw frame time: the capped 0.0503 s per long frame
  frame(0.2);    // tested on 0.001: nothing has fired
  for (int i = 0; i < 9; ++i) EXPECT_EQ(xtim.sim_ot_flags[i], 0) << i;
  frame(0.2);                          // tested on 0.051 (the first step was 0.001)
  EXPECT_EQ(xtim.sim_ot_flags[8], 1);  // 0.025 s
  EXPECT_EQ(xtim.sim_ot_flags[6], 0);  // 0.1 s
  frame(0.2);                          // tested on 0.101
  EXPECT_EQ(xtim.sim_ot_flags[8], 1);
  EXPECT_EQ(xtim.sim_ot_flags[6], 1);
  EXPECT_EQ(xtim.sim_ot_flags[5], 0);                                // 0.2 s
  EXPECT_NEAR(xtim.sim_time, 0.0010001f + 3 * 0.050251257f, 1e-5f);  // capped steps
  EXPECT_NEAR(xtim.sim_time_total, xtim.sim_time, 1e-6f);
}

TEST_F(FrameClock, WorkTimeOnceASecond) {
  xtim.swap_time = 0.25f;
  frame(0.5);
  EXPECT_EQ(xtim.swap_time, 0.25f) << "the 1-second flag has not fired";
  frame(0.6);
  EXPECT_EQ(xtim.act_ot_flags[3], 1);
  EXPECT_NEAR(xtim.work_dt, 0.75f * xtim.gl_frame_dt, 1e-6f);
  EXPECT_EQ(xtim.swap_time, 0.0f);
}

TEST_F(FrameClock, GlFrameTimeIsAnEighthMovingAverage) {
  float g = xtim.gl_frame_dt;
  frame(0.04);
  EXPECT_NEAR(xtim.gl_frame_dt, 0.875f * g + 0.125f * 0.04f, 1e-6f);
  g = xtim.gl_frame_dt;
  frame(0.1);
  EXPECT_NEAR(xtim.gl_frame_dt, 0.875f * g + 0.125f * 0.1f, 1e-6f);
}

TEST_F(FrameClock, MainWindowSmoothsTheFrameTime) {
  s_window = 0;
  const struct {
    double dt;
    float q;
  } cases[] = {
      {1.0, 0.012562814f},         // capped
      {0.0002, 0.00025002498f},    // floored
      {0.02, 0.005f},              // a quarter of the frame
      {0.0010001, 0.00025002498f}  // the floor's edge is not below itself
  };
  for (const auto& c : cases) {
    float old = xtim.frame_dt;
    frame(c.dt);
    EXPECT_NEAR(xtim.frame_dt, 0.75f * old + c.q, 2e-6f) << c.dt;
    EXPECT_NEAR(xtim.sim_dt, std::min(std::max(xtim.frame_dt, 0.0010001f), 0.050251257f), 1e-7f);
  }
}

TEST_F(FrameClock, TimeRateScalesAndClampsTheStep) {
  s_window = 0;
  xtim.time_rate = 100.0f;
  frame(0.02);
  EXPECT_EQ(xtim.sim_dt, 0.050251257f);
  xtim.time_rate = 0.0f;
  float sim_time = xtim.sim_time, zulu = xtim.zulu_time;
  frame(0.02);
  EXPECT_EQ(xtim.sim_dt, 0.0f);
  EXPECT_EQ(xtim.sim_time, sim_time);
  EXPECT_EQ(xtim.zulu_time, zulu);
}

TEST_F(FrameClock, StepRulesByWindow) {
  // The start-up layout and other non-dialog windows take the raw frame
  // time, clamped.
  const struct {
    double dt;
    float want;
  } raw[] = {{0.02, 0.02f}, {0.3, 0.050251257f}, {0.0001, 0.0010001f}};
  for (const auto& c : raw) {
    frame(c.dt);
    EXPECT_NEAR(xtim.frame_dt, c.want, 1e-6f) << c.dt;
    EXPECT_EQ(xtim.sim_dt, xtim.frame_dt);
  }
  // Dialog windows keep the steps as they were.
  for (int id : {994, 998, 991, 1006}) {
    s_window = id;
    float f = xtim.frame_dt, sd = xtim.sim_dt;
    frame(0.2);
    EXPECT_EQ(xtim.frame_dt, f) << id;
    EXPECT_EQ(xtim.sim_dt, sd) << id;
  }
  // Leaving a dialog measures from the last dialog frame, not from before it.
  s_window = 5;
  frame(0.01);
  EXPECT_NEAR(xtim.frame_dt, 0.01f, 1e-6f);
}

TEST_F(FrameClock, MouseTimingFlags) {
  mnw.went_down[0] = 1;
  frame(0.02);
  EXPECT_EQ(mnw.held[0], 1);
  EXPECT_EQ(mnw.press_time[0], xtim.elapsed.load());
  mnw.went_down[0] = 0;
  frame(0.18);
  EXPECT_EQ(mnw.held_quarter[0], 0);
  mnw.went_up[0] = 1;  // 0.2 s after the press
  frame(0.0);
  EXPECT_EQ(mnw.quick_click[0], 1);
  EXPECT_EQ(mnw.held[0], 0);
  mnw.went_up[0] = 0;

  mnw.went_down[1] = 1;
  frame(0.02);
  mnw.went_down[1] = 0;
  frame(0.3);
  EXPECT_EQ(mnw.held_quarter[1], 1);
  EXPECT_EQ(mnw.held_second[1], 0);
  frame(0.75);
  EXPECT_EQ(mnw.held_second[1], 1);
  mnw.went_up[1] = 1;
  frame(0.0);
  EXPECT_EQ(mnw.quick_click[1], 0) << "released over 0.25 s after the press";
  EXPECT_EQ(mnw.held_quarter[1], 0);
  EXPECT_EQ(mnw.held[1], 0);
}

TEST_F(FrameClock, DoubleClickWithinTheSystemInterval) {
  xtim_class::hooks.double_click_time = [] { return 0.4f; };
  xtim.reset_for_tests();
  xtim.xtim_update();  // first update reads the interval
  frame(1.0);
  mnw.went_down[0] = 1;
  frame(0.02);
  EXPECT_EQ(mnw.double_click[0], 0) << "no earlier press";
  mnw.went_down[0] = 0;
  frame(0.3);
  mnw.went_down[0] = 1;  // 0.3 s later
  frame(0.0);
  EXPECT_EQ(mnw.double_click[0], 1);
  mnw.went_down[0] = 0;
  frame(0.5);
  mnw.went_down[0] = 1;  // 0.5 s later
  frame(0.0);
  EXPECT_EQ(mnw.double_click[0], 0);
}

TEST_F(FrameClock, MouseActivityNeedsMoreThanHalfAUnit) {
  mnw.mouse_x = 100.0f;
  frame(0.02);
  float t0 = mnw.last_activity;
  for (int i = 1; i <= 5; ++i) {
    mnw.mouse_x = 100.0f + 0.4f * i;  // 0.4 per frame
    frame(0.02);
  }
  EXPECT_EQ(mnw.last_activity, t0);
  mnw.mouse_y += 0.6f;
  frame(0.02);
  EXPECT_EQ(mnw.last_activity, xtim.elapsed.load());
}

TEST_F(FrameClock, DayChangesPastMidnight) {
  s_window = 5;  // steps of the raw frame time: 0.05 s per long frame
  xtim.zulu_time = 86300.0f;
  frame(0.02);
  xtim.zulu_time = 86399.99f;
  frame(0.2);  // a step of 0.05 s crosses midnight
  EXPECT_LT(xtim.local_time, 240.0f);
  EXPECT_EQ(xtim.day_of_year, 91.0f);

  xtim.zulu_time = 86300.0f;
  frame(0.02);
  xtim.day_of_year = 359.0f;
  xtim.zulu_time = 86399.99f;
  frame(0.2);
  EXPECT_EQ(xtim.day_of_year, 0.0f);
  // And back across midnight: the day goes down again.
  xtim.zulu_time = 10.0f;
  frame(0.2);
  xtim.zulu_time = -0.5f;  // brought to 86399.55 by the step
  frame(0.2);
  EXPECT_EQ(xtim.day_of_year, 359.0f);
}

TEST_F(FrameClock, PulseHookGetsTheClock) {
  static float seen = -1.0f;
  xtim_class::hooks.update_pulse = [](float t) { seen = t; };
  frame(0.25);
  EXPECT_EQ(seen, 0.25f);
}

}  // namespace
