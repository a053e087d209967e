/*
 * Builds and serves the global colour table that 2-D drawing reads. Static initialisation zeroes
 * the record, sets every tint multiplier to 1, writes the listed starting colours and builds both
 * gamma tables for a display gamma of 2.2. A second static object then points the frame clock's
 * pulse hook at update_pulse, so each frame rewrites colours 92..97 through set_pulse. resolve and
 * frame_default only read the table and the filter fields to produce final RGBA values.
 */
#include "core/OGL/colr.h"

#include "core/ui/xtim.h"

#include <algorithm>
#include <cmath>
#include <cstring>

colr_class colr;

namespace {

// The frame clock drives the pulsing colours. Its hook table is constant-
// initialised, so setting the pointer here does not depend on link order.
struct colr_pulse_hook {
  // colr is defined earlier in this file, so within this translation unit it is constructed before
  // this object installs the hook.
  colr_pulse_hook() {
    // The lambda captures nothing and reaches the table through the global colr.
    xtim_class::hooks.update_pulse = [](float t) { colr.update_pulse(t); };
  }
} s_colr_pulse_hook;

}  // namespace

namespace {

// One starting colour: the index it fills and its red, green and blue.
struct colr_init_entry {
  int index;
  float r, g, b;
};

// The colours the table starts with; every index not listed is black.
constexpr colr_init_entry kColrInitial[] = {
    {0, 1, 1, 1},
    {1, 1, 0.2f, 0.2f},
    {2, 1, 1, 0.2f},
    {3, 0.7f, 0.7f, 0.7f},
    {4, 0.8f, 0, 0},
    {5, 1, 1, 0},
    {6, 0.3f, 0.3f, 0.3f},
    {7, 0.2f, 0, 0},
    {8, 1, 0.8f, 0.2f},
    {9, 0.1f, 0.1f, 0.1f},
    {10, 0, 0.8f, 0},
    {13, 0, 0.4f, 0},
    {15, 0.4f, 0.4f, 1},
    {17, 0, 0, 0.6f},
    {18, 0.5f, 0.55f, 0.6f},
    {19, 0.2f, 0.2f, 0.25f},
    {20, 0.9f, 0.9f, 0.9f},
    {21, 0.8f, 0.1f, 0.1f},
    {22, 0.88f, 0.88f, 1},
    {23, 0.84f, 0.75f, 0.63f},
    {24, 0.9f, 0.9f, 0.9f},
    {25, 0.1f, 0.1f, 0.1f},
    {27, 0.9f, 0.9f, 0.9f},
    {29, 1, 1, 1},
    {30, 1, 1, 1},
    {31, 0.9f, 0.9f, 1},
    {32, 0.9f, 0.9f, 1},
    {33, 0.84f, 0.75f, 0.63f},
    {34, 0.84f, 0.75f, 0.63f},
    {36, 1, 1, 1},
    {37, 1, 1, 1},
    {38, 1, 1, 1},
    {39, 1, 1, 1},
    {40, 0.84f, 0.75f, 0.63f},
    {41, 0.84f, 0.75f, 0.63f},
    {42, 1, 1, 1},
    {61, 1, 1, 1},
    {62, 0.4f, 1, 0.4f},
    {63, 1, 0.4f, 0.4f},
    {64, 1, 1, 0.6f},
    {65, 0.7f, 0.7f, 1},
    {66, 1, 0.5f, 0},
    {67, 0.8f, 0.8f, 0.8f},
    {68, 0, 1, 0},
    {69, 1, 0.2f, 0.2f},
    {70, 1, 1, 0.2f},
    {71, 0.4f, 0.4f, 1},
    {72, 0.5f, 0.3f, 0},
    {73, 0.5f, 0.5f, 0.5f},
    {74, 0, 0.6f, 0},
    {75, 0.6f, 0.2f, 0},
    {76, 1, 1, 0},
    {77, 0.2f, 0.2f, 0.8f},
    {78, 1, 0.4f, 0},
    {79, 0.2f, 0.2f, 0.2f},
    {80, 0, 0.2f, 0},
    {81, 1, 0, 0},
    {82, 0.6f, 0.6f, 0},
    {83, 0.15f, 0.15f, 0.6f},
    {84, 1, 0.9f, 0.4f},
    {86, 0, 0.1f, 0},
    {87, 1, 0.2f, 1},
    {88, 0.5f, 0, 0.5f},
    {89, 1, 0, 1},
    {90, 0, 1, 1},
    {91, 1, 1, 0},
    {106, 0.5f, 0.5f, 0.4f},
    {107, 1, 0.3f, 0},
    {108, 0.5f, 0.5f, 0.4f},
    {109, 0.8f, 0.8f, 0.7f},
    {110, 0, 0.6f, 0.2f},
    {111, 1, 1, 0.9f},
};

// Limits v to 0..1; frame_default uses it so that 1-2m never goes negative under a strong red
// filter.
float clamp01(float v) {
  return std::min(1.0f, std::max(0.0f, v));
}

}  // namespace

// Worked example from 1.8 to 2.2: the exponent is about 0.818, so entry 128 is 255 * 0.502^0.818 ≈
// 145.1, stored as 145. From 2.2 to 2.2 the exponent is 1, so each entry maps to itself.
void colr_build_gamma_table(uint8_t table[256], float from_gamma, float display_gamma) {
  const float exponent = from_gamma / display_gamma;
  for (int i = 0; i < 256; ++i) {
    const float base = (float)i / 255.0f;
    const double v = 255.0 * std::pow((double)base, (double)exponent);
    // v is never negative, so adding 0.5 before truncating rounds to the nearest value.
    table[i] = (uint8_t)(int)(v + 0.5);
  }
}

colr_class::colr_class() {
  // Zero the whole record first (plain data), then fill what starts set.
  std::memset(static_cast<void*>(this), 0, sizeof(*this));
  for (float& t : tint) t = 1.0f;
  // The starting entries are written only after the memset, so indices missing from the list stay
  // black.
  for (const colr_init_entry& e : kColrInitial) col_assign(e.index, e.r, e.g, e.b);
  gamma = 2.2f;
  colr_build_gamma_table(gamma_18, 1.8f, gamma);
  colr_build_gamma_table(gamma_22, 2.2f, gamma);
}

void colr_class::col_assign(int index, float red, float green, float blue) {
  colors[index][0] = red;
  colors[index][1] = green;
  colors[index][2] = blue;
}

void colr_class::update_pulse(float t_seconds) {
  // p swings between 0.6 and 1.0 with a period of about 0.42 s; at t = 0 it is 0.8.
  set_pulse(0.8f + 0.2f * std::sin(15.0f * t_seconds));
}

void colr_class::set_pulse(float p) {
  // Each pulsing colour is a fixed base colour scaled by p; for example, at p = 1 index 93 is (1,
  // 0.5, 0).
  col_assign(92, p, p, p);
  col_assign(93, p, 0.5f * p, 0);
  col_assign(94, p, 0.3f * p, 0.3f * p);
  col_assign(95, 0.3f * p, 0.3f * p, p);
  col_assign(96, 0.2f * p, 0.8f * p, 0.2f * p);
  col_assign(97, 0.7f * p, 0.7f * p, 0.2f * p);
  pulse = p;
}

void colr_class::resolve(int index, float alpha, float out_rgba[4]) const {
  float r = colors[index][0], g = colors[index][1], b = colors[index][2];
  // The red, green and blue multipliers sit at tint[0], tint[2] and tint[4].
  if (index <= kColrLastTinted) {
    r *= tint[0];
    g *= tint[2];
    b *= tint[4];
  }
  const float s = r + g + b;
  // lum is the channel sum capped at 1, so it works as a brightness that never exceeds full.
  float lum = std::min(1.0f, s);
  const float m = red_filter;
  if (m > 0.0f) {
    // A near-black colour is lifted to a luminance of 0.01, so under a filter it shows as a faint
    // red or green rather than pure black.
    if (s < 0.01f) lum = 0.01f;
    // From m = 0.5 on, the filter is complete: only the luminance is kept, and it goes into red.
    if (m >= 0.5f) {
      r = lum;
      g = 0;
      b = 0;
    } else {
      // Red moves toward the luminance by 2m of the distance and
      // never past it; green and blue fade by 2m, never below 0.
      const float moved = r + 2.0f * m * (lum - r);
      // Worked example: m = 0.25 and colour (0.2, 0.6, 0.4) give lum 1; red moves to 0.2 + 0.5 *
      // 0.8 = 0.6, green to 0.3 and blue to 0.2.
      r = std::min(std::max(moved, std::min(r, lum)), std::max(r, lum));
      g = std::max(0.0f, g - 2.0f * m * g);
      b = std::max(0.0f, b - 2.0f * m * b);
    }
  } else if (green_filter) {
    r = 0;
    g = (s < 0.01f) ? 0.01f : lum;
    b = 0;
  }
  out_rgba[0] = r;
  out_rgba[1] = g;
  out_rgba[2] = b;
  // Any alpha above 0.99 is snapped to exactly 1.
  out_rgba[3] = (alpha > 0.99f) ? 1.0f : alpha;
}

void colr_class::frame_default(float out_rgba[4]) const {
  out_rgba[0] = out_rgba[1] = out_rgba[2] = 1.0f;
  if (red_filter > 0.0f) {
    // For example, m = 0.25 gives (1, 0.5, 0.5), and any m of 0.5 or more gives pure red.
    out_rgba[1] = out_rgba[2] = clamp01(1.0f - 2.0f * red_filter);
  } else if (green_filter) {
    out_rgba[0] = 0;
    out_rgba[2] = 0;
  }
  out_rgba[3] = 1.0f;
}
