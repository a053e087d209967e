// The frame clock: the application clock (seconds since the first frame), the
// smoothed frame times, the mouse-button timing flags of `mnw`, the once-per-
// interval flags, the simulated time of day, and a microsecond clock.
//
// `xtim` is advanced once per frame on the main thread by xtim_update (the
// shell's post-event hook, or whatever loop drives the program headless).
// Other threads read only `elapsed`, which is atomic for that reason.
#pragma once

#include <atomic>

// What xtim_update keeps from one update to the next (xtim.cpp).
struct xtim_update_state;

class xtim_class {
 public:
  int fresh = 1;             // cleared after each run of the installer's driver; read by nothing
  int frame_count = 0;       // number of updates
  int year = 0;              // local year minus 2000
  int month = 0;             // local month 1..12
  int day = 0;               // local day of the month
  float unused_one = 1.0f;   // read by nothing
  float time_rate = 1.0f;    // smoothed frame time -> simulation step; 0 stops simulated time
  float frame_dt = 0.02f;    // s, smoothed frame time
  float gl_frame_dt = 0.0f;  // s, moving average of the time between updates
  float sim_dt = 0.02f;      // s, simulation step of this frame
  float swap_time = 0.0f;    // s spent in buffer swaps since the last once-a-second point
  float work_dt = 0.0f;      // s, once a second: (1 - swap_time) * gl_frame_dt
  // s since the first update; written by the main thread once per frame, read
  // by any thread (log time stamps, transfer rates).
  std::atomic<float> elapsed{0.0f};
  float sim_time = 0.0f;        // s, sum of the simulation steps
  float sim_time_total = 0.0f;  // s, a second such sum
  float zulu_time = 82800.0f;   // s, simulated UTC time of day
  float hour_time = 0.0f;       // s within the hour; advanced only with hour_clock
  float local_time = 57600.0f;  // s, simulated local time of day
  int sync_to_clock = 0;        // simulated time follows the computer's clock
  float day_of_year = 90.0f;    // simulated day of the year
  int hour_clock = 0;           // enables hour_time
  int sim_ot_flags[9] = {};     // once-per-interval flags on sim_time (10 s .. 0.025 s)
  int act_ot_flags[9] = {};     // the same on elapsed

  // Once per frame, main thread.
  void xtim_update();

  // Splits t seconds into hours, minutes and seconds (with fraction):
  // 3725.5 gives 1, 2 and 5.5. Any thread.
  static void xtim_hrs_min_sec(float t, float* h, float* m, float* s);

  // Microseconds since the first call of this function (of the injected
  // clock's value when hooks.clock_us is set), any thread.
  static double microsecs();

  // What the clock needs from the window layer, supplied by it once it
  // exists. Until then the program counts as showing the start-up view
  // (window -1) on one console, with a 0.5 s double-click interval and no
  // keyboard focus or pulsing colours to update.
  struct hooks_t {
    int (*current_window)() = nullptr;       // wins.wind_now
    int (*console_count)() = nullptr;        // consoles open, 1 or 2
    float (*double_click_time)() = nullptr;  // s, the system's double-click interval
    void (*unfocus_any)() = nullptr;         // drops the immediate-mode keyboard focus
    void (*update_pulse)(float elapsed_s) =
        nullptr;  // colours 92..97 and the pulse level from the clock
    // Replaces the system's microsecond counter under microsecs() (tests run
    // the clock by hand). Returns microseconds from any fixed origin.
    double (*clock_us)() = nullptr;
  };
  static hooks_t hooks;

  // Test support: sets the frame clock back to its load-time state
  // (including the statics of xtim_update). Main thread only.
  void reset_for_tests();

 private:
  // The four steps of xtim_update, in its order (xtim.cpp).
  void advance_frame_times(xtim_update_state& st, float now);
  void update_mouse_timing(xtim_update_state& st, float now);
  void advance_simulated_time();
  void follow_wall_clock(xtim_update_state& st);
};

extern xtim_class xtim;
