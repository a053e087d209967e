/*
 * Advances the global frame clock `xtim` once per frame. xtim_update reads microsecs() and turns
 * it into seconds since the first update. It then runs four steps in a fixed order on the shared
 * statics in s_upd: frame times and interval flags, mouse timing, simulated clocks, and finally
 * the wall-clock date with optional sync. The window layer reaches the clock only through the
 * function pointers in `hooks`, each checked for null, so the clock also runs headless with its
 * defaults. reset_for_tests restores the members and s_upd, but leaves `hooks` and the microsecs
 * origin as they are.
 */
#include "core/ui/xtim.h"

#include "core/ui/hl_init.h"
#include "core/ui/window_ids.h"
#include "core/utils/clock.h"

#include <time.h>

#include <cmath>

xtim_class xtim;
// Constant-initialized, so every hook is null before any dynamic initializer runs, and an early
// update gets the defaults.
constinit xtim_class::hooks_t xtim_class::hooks;

// Statics of xtim_update, grouped so that tests can set them back.
struct xtim_update_state {
  bool first = true;
  float start_time = 0.0f;
  float last_time_FM = 0.0f;
  float last_time_UI = 0.0f;
  float last_time_GL = 0.0f;
  float dclick_time = 0.5f;
  float prev_locl_time = 0.0f;
  float mx = 999.0f;
  float my = 999.0f;
  float sim_ot[9] = {};
  float act_ot[9] = {};
};

namespace {

// The single state behind every update; reset_for_tests replaces it with a fresh value, which
// re-arms the first-update path.
xtim_update_state s_upd;

constexpr float kIntervals[9] = {10.0f, 5.0f, 2.0f, 1.0f, 0.5f, 0.2f, 0.1f, 0.05f, 0.025f};
constexpr float kMinStep = 0.0010001f;
constexpr float kMaxStep = 0.050251257f;

float clampf(float v, float lo, float hi) {
  return v < lo ? lo : (v > hi ? hi : v);
}

}  // namespace

void xtim_class::xtim_hrs_min_sec(float t, float* h, float* m, float* s) {
  *h = std::trunc(t / 3600.0f);
  *m = std::trunc(t / 60.0f) - std::trunc(*h * 60.0f);
  *s = t - 3600.0f * *h - 60.0f * *m;
}

double xtim_class::microsecs() {
  // The hook replaces the system counter entirely, origin included.
  if (hooks.clock_us) return hooks.clock_us();
  auto now_us = [] { return static_cast<double>(UTL_monotonic_ns()) / 1e3; };
  // A function-local static, so the origin is taken once even if threads race to the first call.
  static const double origin = now_us();  // fixed by the first caller
  return now_us() - origin;
}

// One update, in four steps:
//   1. the frame times: the smoothed step, the simulation step, the moving
//      average between updates and the once-per-interval flags;
//   2. the mouse buttons' timing flags and the time of the last activity;
//   3. the colour pulse and the simulated clocks advanced by the step;
//   4. the date and, when asked, the simulated time following the wall
//      clock, with the day of the year turning at midnight.
void xtim_class::xtim_update() {
  xtim_update_state& st = s_upd;
  ++frame_count;
  // Only the first update sets the origin, so elapsed starts near 0 rather than at the raw
  // microsecs value.
  if (st.first) st.start_time = static_cast<float>(microsecs() / 1000000.0);
  const float now = static_cast<float>(microsecs() / 1000000.0) - st.start_time;
  elapsed = now;

  advance_frame_times(st, now);
  update_mouse_timing(st, now);
  if (hooks.update_pulse) hooks.update_pulse(now);  // p = 0.8 + 0.2 sin(15 t)
  advance_simulated_time();
  follow_wall_clock(st);
  st.first = false;
}

void xtim_class::advance_frame_times(xtim_update_state& st, float now) {
  const int window = hooks.current_window ? hooks.current_window() : -1;
  const int consoles = hooks.console_count ? hooks.console_count() : 1;
  if (window == k_win_main || consoles == 2) {
    float d = now - st.last_time_FM;
    // q is a quarter of d, with d first held to the step range, so frame_dt weights the newest
    // frame by 1/4. At a steady 0.02 s it stays 0.02, and one 0.04 s frame from there gives 0.015
    // + 0.01 = 0.025.
    float q = d < kMinStep ? 0.00025002498f : (d > kMaxStep ? 0.012562814f : d * 0.25f);
    frame_dt = 0.75f * frame_dt + q;
    st.last_time_FM = now;
    sim_dt = frame_dt * time_rate;
    // With time_rate 0 the clamp is skipped, so the step stays exactly 0 and simulated time stops.
    if (time_rate != 0.0f) sim_dt = clampf(sim_dt, kMinStep, kMaxStep);
    st.last_time_UI = now;
  } else if (WIN_is_dialog_window(window)) {
    // A dialog leaves frame_dt and sim_dt as they were, so simulated time keeps advancing by the
    // last step while only the reference times move.
    st.last_time_FM = st.last_time_UI = now;
  } else {
    st.last_time_FM = now;
    // Any other window, the start-up layout included, uses the raw step since the last update,
    // clamped, with no smoothing and no time_rate.
    frame_dt = sim_dt = clampf(now - st.last_time_UI, kMinStep, kMaxStep);
    st.last_time_UI = now;
  }

  // Weights the newest interval by 1/8 with no clamp, so a long stall shows in full.
  gl_frame_dt = 0.875f * gl_frame_dt + 0.125f * (now - st.last_time_GL);
  st.last_time_GL = now;

  for (int i = 0; i < 9; ++i) {
    // A flag fires when the value has moved more than its interval since the last firing, and fabs
    // makes a backward jump fire it too. For example, act_ot_flags[3] fires on the first update
    // more than 1 s after its previous firing, then rearms from that time.
    sim_ot_flags[i] = std::fabs(sim_time - st.sim_ot[i]) > kIntervals[i];
    if (sim_ot_flags[i]) st.sim_ot[i] = sim_time;
  }
  for (int i = 0; i < 9; ++i) {
    act_ot_flags[i] = std::fabs(now - st.act_ot[i]) > kIntervals[i];
    if (act_ot_flags[i]) st.act_ot[i] = now;
  }
  if (act_ot_flags[3]) {  // the 1-second flag
    // swap_time starts again from 0 so it gathers the next second's swaps.
    work_dt = (1.0f - swap_time) * gl_frame_dt;
    swap_time = 0.0f;
  }
}

void xtim_class::update_mouse_timing(xtim_update_state& st, float now) {
  if (st.first && hooks.double_click_time) st.dclick_time = hooks.double_click_time();

  for (int b = 0; b < 2; ++b) {
    // These flags are worked out before this frame's press is stored, so double_click compares a
    // new press with the previous press time.
    mnw.held_quarter[b] = mnw.held[b] && now > mnw.press_time[b] + 0.25f;
    mnw.held_second[b] = mnw.held[b] && now > mnw.press_time[b] + 1.0f;
    mnw.double_click[b] = mnw.went_down[b] && mnw.press_time[b] + st.dclick_time > now;
    mnw.quick_click[b] = mnw.went_up[b] && mnw.press_time[b] + 0.25f > now;
    if (mnw.went_down[b]) {
      mnw.held[b] = 1;
      mnw.last_activity = now;
      mnw.press_time[b] = now;
      if (hooks.unfocus_any) hooks.unfocus_any();
    }
    if (mnw.went_up[b]) {
      mnw.held[b] = 0;
      mnw.held_quarter[b] = 0;
    }
  }

  // st.mx starts at 999, so the first update counts as activity unless the pointer sits at (999,
  // 999).
  if (std::fabs(st.mx - mnw.mouse_x) > 0.5f || std::fabs(st.my - mnw.mouse_y) > 0.5f)
    mnw.last_activity = now;
  st.mx = mnw.mouse_x;
  st.my = mnw.mouse_y;
}

void xtim_class::advance_simulated_time() {
  sim_time_total += sim_dt;
  sim_time += sim_dt;
  zulu_time += sim_dt;
  while (zulu_time < 0.0f) zulu_time += 86400.0f;
  while (zulu_time > 86400.0f) zulu_time -= 86400.0f;
  // No zone offset is applied: local time here equals the simulated UTC time.
  local_time = zulu_time;
  if (hour_clock) {
    hour_time += sim_dt;
    while (hour_time < 0.0f) hour_time += 3600.0f;
    while (hour_time > 3600.0f) hour_time -= 3600.0f;
  }
}

void xtim_class::follow_wall_clock(xtim_update_state& st) {
  time_t wall = time(nullptr);
  tm local{};
  if (localtime_r(&wall, &local)) {
    year = local.tm_year + 1900 - 2000;
    month = local.tm_mon + 1;
    day = local.tm_mday;
  }

  if (time_rate != 0.0f && sync_to_clock) {
    tm utc{};
    gmtime_r(&wall, &utc);
    float r = static_cast<float>(utc.tm_hour * 3600 + utc.tm_min * 60 + utc.tm_sec);
    // More than 2 s off jumps straight to the wall clock; closer than that, it moves a fraction
    // sim_dt of the gap per frame, e.g. 2% at a 0.02 s step.
    if (std::fabs(r - zulu_time) > 2.0f)
      zulu_time = r;
    else
      zulu_time = zulu_time * (1.0f - sim_dt) + r * sim_dt;
    local_time = zulu_time;
    // Month starts of a non-leap year, so day_of_year counts from 0 on 1 January.
    static const int kDaysBefore[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
    day_of_year = static_cast<float>(kDaysBefore[utc.tm_mon] + utc.tm_mday - 1);
    if (local_time > 86400.0f) {
      local_time -= 86400.0f;
      day_of_year += 1.0f;
    }
    if (local_time < 0.0f) {
      local_time += 86400.0f;
      day_of_year -= 1.0f;
    }
  }

  // The first update has no previous local time to compare with.
  if (!st.first) {
    bool changed = false;
    // A drop from the last 4 minutes of the day into the first 4 minutes counts as passing
    // midnight forwards; the reverse counts as passing it backwards.
    if (st.prev_locl_time > 86160.0f && local_time < 240.0f) {
      day_of_year += 1.0f;
      changed = true;
    } else if (st.prev_locl_time < 240.0f && local_time > 86160.0f) {
      day_of_year -= 1.0f;
      changed = true;
    }
    // day_of_year is truncated and wrapped into 0..359 only when a turn happened.
    if (changed) {
      day_of_year = std::trunc(day_of_year);
      while (day_of_year > 359.0f) day_of_year -= 360.0f;
      while (day_of_year < 0.0f) day_of_year += 360.0f;
    }
  }
  st.prev_locl_time = local_time;
}

void xtim_class::reset_for_tests() {
  // These values match the member initializers in xtim.h.
  fresh = 1;
  frame_count = year = month = day = 0;
  unused_one = time_rate = 1.0f;
  frame_dt = sim_dt = 0.02f;
  gl_frame_dt = swap_time = work_dt = 0.0f;
  elapsed = 0.0f;
  sim_time = sim_time_total = hour_time = 0.0f;
  zulu_time = 82800.0f;
  local_time = 57600.0f;
  sync_to_clock = hour_clock = 0;
  day_of_year = 90.0f;
  for (int i = 0; i < 9; ++i) sim_ot_flags[i] = act_ot_flags[i] = 0;
  s_upd = xtim_update_state();
}
