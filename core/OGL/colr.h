// The colour table: every 2-D primitive of the interface names its colour by
// a small index into `colr` instead of passing RGB values. The table also
// holds the display gamma with its two gamma-conversion tables (used by the
// image readers), the tint multipliers of the first 43 colours, the red and
// green colour filters, and the pulse brightness of the frame animation.
//
// Pure data and arithmetic: no GL here, so resolution is testable on its
// own. Main thread only; nothing is locked.
// Ready: constructed before main; entries 43..56 are written by start-up
// from the interface sheet, 92..97 and the pulse every frame.
#pragma once

#include <cstdint>

inline constexpr int kColrCount = 114;      // colour indices 0..113
inline constexpr int kColrLastTinted = 42;  // indices 0..42 take the tint

class colr_class {
 public:
  colr_class();

  // Stores entry `index`. No range check: callers use 0..113.
  void col_assign(int index, float red, float green, float blue);

  // The per-frame pulse: p = 0.8 + 0.2 sin(15 t), t the application clock
  // in seconds; sets colours 92..97 from p and the pulse field to p
  // (set_pulse). The frame clock calls update_pulse through its hook once
  // per frame; the hook is installed when the global table is built.
  void update_pulse(float t_seconds);
  void set_pulse(float p);

  // Resolves colour `index` with `alpha` into out_rgba: tint (indices
  // <= 42 only), then the red filter or else the green filter, and an
  // alpha above 0.99 taken as 1. Pure: reads the table, changes nothing.
  void resolve(int index, float alpha, float out_rgba[4]) const;

  // The default colour of a new frame under the current filters: white,
  // (1, 1-2m, 1-2m) clamped under a red filter of strength m > 0,
  // (0, 1, 0) under the green filter. Alpha 1.
  void frame_default(float out_rgba[4]) const;

  // Fields, in the record's order; readers take them directly.
  float gamma;                  // display gamma, 2.2
  uint8_t gamma_18[256];        // 8-bit value encoded for gamma 1.8 -> display gamma
  uint8_t gamma_22[256];        // 8-bit value encoded for gamma 2.2 -> display gamma
  float colors[kColrCount][3];  // red, green, blue of each index
  float tint[6];                // [0], [2], [4]: red, green, blue multipliers of 0..42
  int unused_after_tint;
  int green_filter;  // non-zero: 2-D drawing in shades of green
  int unused_after_green[2];
  float pulse;       // current pulse brightness, written every frame
  float red_filter;  // red filter strength, 0 = off
  int unused_after_red[2];
};

// Builds one gamma-conversion table from source gamma `from_gamma` to
// display gamma `display_gamma`: entry i = (int)(255 (i/255)^(from/display)
// + 0.5), base and exponent in single precision, the power in double.
void colr_build_gamma_table(uint8_t table[256], float from_gamma, float display_gamma);

extern colr_class colr;
