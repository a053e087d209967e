// The colour table: construction values, gamma tables, and the resolution
// of an index through tint and colour filters. No GL needed.
#include "core/OGL/colr.h"
#include "core/ui/xtim.h"

#include <gtest/gtest.h>

namespace {

// Lets each resolved colour be compared channel by channel.
struct rgba {
  float r, g, b, a;
};

// resolve writes four floats into an array; this returns them as one value.
rgba resolve(const colr_class& t, int index, float alpha = 1.0f) {
  float c[4];
  t.resolve(index, alpha, c);
  return {c[0], c[1], c[2], c[3]};
}

void expect_rgba(const rgba& got, float r, float g, float b, float a) {
  EXPECT_NEAR(got.r, r, 1e-5f);
  EXPECT_NEAR(got.g, g, 1e-5f);
  EXPECT_NEAR(got.b, b, 1e-5f);
  EXPECT_NEAR(got.a, a, 1e-5f);
}

TEST(ColourTable, FreshTableHoldsConstructionValues) {
  colr_class t;
  EXPECT_FLOAT_EQ(t.gamma, 2.2f);
  EXPECT_FLOAT_EQ(t.colors[66][0], 1.0f);
  EXPECT_FLOAT_EQ(t.colors[66][1], 0.5f);
  EXPECT_FLOAT_EQ(t.colors[66][2], 0.0f);
  EXPECT_FLOAT_EQ(t.colors[23][0], 0.84f);
  EXPECT_FLOAT_EQ(t.colors[111][2], 0.9f);
  // Unlisted entries are black, 112 included until the driver sets it.
  for (int i : {11, 12, 14, 43, 56, 85, 92, 112, 113}) {
    EXPECT_EQ(t.colors[i][0] + t.colors[i][1] + t.colors[i][2], 0.0f) << i;
  }
  // Tint starts at 1 in every slot and both filters and the pulse at 0, so a fresh table resolves
  // colours unchanged.
  for (float v : t.tint) EXPECT_EQ(v, 1.0f);
  EXPECT_EQ(t.green_filter, 0);
  EXPECT_EQ(t.red_filter, 0.0f);
  EXPECT_EQ(t.pulse, 0.0f);
}

TEST(ColourTable, GammaTables) {
  colr_class t;
  const struct {
    int in, out;
  } k18[] = {{0, 0}, {1, 3}, {64, 82}, {128, 145}, {200, 209}, {255, 255}};
  for (auto c : k18) EXPECT_EQ(t.gamma_18[c.in], c.out) << c.in;
  // gamma_22 is the identity map; gamma_18 lifts mid values, 128 to 145, while keeping 0 and 255.
  for (int i = 0; i < 256; ++i) ASSERT_EQ(t.gamma_22[i], i) << i;
  // The table is monotone from 0 to 255.
  for (int i = 1; i < 256; ++i) ASSERT_GE(t.gamma_18[i], t.gamma_18[i - 1]);
}

TEST(ColourTable, TintAppliesUpToIndex42Only) {
  colr_class t;
  t.tint[0] = 0.5f;                          // red
  t.tint[2] = 0.25f;                         // green
  t.tint[4] = 0.0f;                          // blue
  t.tint[1] = t.tint[3] = t.tint[5] = 0.0f;  // never read
  t.col_assign(43, 1, 1, 1);
  // Indices 0..42 are scaled by tint[0], tint[2] and tint[4]; index 43, set to white, is
  // unchanged.
  expect_rgba(resolve(t, 42), 0.5f, 0.25f, 0.0f, 1);
  expect_rgba(resolve(t, 0), 0.5f, 0.25f, 0.0f, 1);
  expect_rgba(resolve(t, 43), 1, 1, 1, 1);
}

TEST(ColourTable, FiltersAndAlpha) {
  const struct {
    const char* what;
    float red_filter;
    int green_filter;
    float in[3];
    float alpha;
    rgba want;
  } cases[] = {
      {"plain", 0, 0, {0.2f, 0.4f, 0.6f}, 0.5f, {0.2f, 0.4f, 0.6f, 0.5f}},
      {"alpha above 0.99 is 1", 0, 0, {0.2f, 0.4f, 0.6f}, 0.995f, {0.2f, 0.4f, 0.6f, 1}},
      {"alpha 0.99 stays", 0, 0, {0, 0, 0}, 0.99f, {0, 0, 0, 0.99f}},
      {"red 0.25 on green", 0.25f, 0, {0, 1, 0}, 1, {0.5f, 0.5f, 0, 1}},
      {"red 0.5 on green", 0.5f, 0, {0, 1, 0}, 1, {1, 0, 0, 1}},
      {"red 0.7 saturates", 0.7f, 0, {0.1f, 0.1f, 0.1f}, 1, {0.3f, 0, 0, 1}},
      {"red on black", 0.25f, 0, {0, 0, 0}, 1, {0.005f, 0, 0, 1}},
      {"red never passes luminance", 0.25f, 0, {1, 1, 1}, 1, {1, 0.5f, 0.5f, 1}},
      {"red wins over green", 0.5f, 1, {0, 1, 0}, 1, {1, 0, 0, 1}},
      {"green grey", 0, 1, {0.2f, 0.2f, 0.2f}, 1, {0, 0.6f, 0, 1}},
      {"green black", 0, 1, {0, 0, 0}, 1, {0, 0.01f, 0, 1}},
      {"green bright clamps", 0, 1, {1, 1, 1}, 1, {0, 1, 0, 1}},
  };
  // Each case uses a fresh table so one case's filter cannot carry into the next; alpha above 0.99
  // becomes 1, and red_filter wins over green_filter when both are set.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    colr_class t;
    t.red_filter = c.red_filter;
    t.green_filter = c.green_filter;
    t.col_assign(70, c.in[0], c.in[1], c.in[2]);
    expect_rgba(resolve(t, 70, c.alpha), c.want.r, c.want.g, c.want.b, c.want.a);
  }
}

TEST(ColourTable, FrameDefaultFollowsFilters) {
  colr_class t;
  float c[4];
  // With no filter the frame colour is opaque white; red_filter 0.25 pulls green and blue to 0.5,
  // 0.75 removes them, and green_filter leaves pure green.
  t.frame_default(c);
  expect_rgba({c[0], c[1], c[2], c[3]}, 1, 1, 1, 1);
  t.red_filter = 0.25f;
  t.frame_default(c);
  expect_rgba({c[0], c[1], c[2], c[3]}, 1, 0.5f, 0.5f, 1);
  t.red_filter = 0.75f;
  t.frame_default(c);
  expect_rgba({c[0], c[1], c[2], c[3]}, 1, 0, 0, 1);
  t.red_filter = 0;
  t.green_filter = 1;
  t.frame_default(c);
  expect_rgba({c[0], c[1], c[2], c[3]}, 0, 1, 0, 1);
}

TEST(ColourTable, PulseDrivesColours92To97) {
  colr_class t;
  t.update_pulse(0.0f);
  // At t = 0 the pulse is 0.8 and entry 93 is the pulse times (1, 0.5, 0).
  EXPECT_FLOAT_EQ(t.pulse, 0.8f);
  EXPECT_FLOAT_EQ(t.colors[93][0], 0.8f);
  EXPECT_FLOAT_EQ(t.colors[93][1], 0.4f);
  EXPECT_FLOAT_EQ(t.colors[93][2], 0.0f);
  // sin(15 t) = 1 at t = pi/30: p = 1.
  t.update_pulse(3.14159265f / 30.0f);
  // The three pulse cases in this file fit pulse = 0.8 + 0.2 sin(15 t).
  EXPECT_NEAR(t.pulse, 1.0f, 1e-5f);
  const float want[6][3] = {{1, 1, 1},       {1, 0.5f, 0},       {1, 0.3f, 0.3f},
                            {0.3f, 0.3f, 1}, {0.2f, 0.8f, 0.2f}, {0.7f, 0.7f, 0.2f}};
  for (int i = 0; i < 6; ++i)
    for (int ch = 0; ch < 3; ++ch) EXPECT_NEAR(t.colors[92 + i][ch], want[i][ch], 1e-5f);
  // Entries outside 92..97 are not touched.
  EXPECT_EQ(t.colors[98][0], 0.0f);
  EXPECT_FLOAT_EQ(t.colors[91][0], 1.0f);
}

TEST(ColourTable, GlobalIsBuiltBeforeMain) {
  // colr is a namespace-scope global built during static initialisation, so its values exist
  // before any test runs.
  EXPECT_FLOAT_EQ(colr.gamma, 2.2f);
  EXPECT_FLOAT_EQ(colr.colors[0][0], 1.0f);
}

}  // namespace

TEST(ColourTable, FrameClockDrivesThePulse) {
  // The frame clock reaches the global table through its hook.
  ASSERT_NE(xtim_class::hooks.update_pulse, nullptr);
  // colr is shared by the whole program, so it is copied here and restored after the call changes
  // it.
  const colr_class saved = colr;
  // sin(15 t) = -1 at t = pi/10: p = 0.6.
  xtim_class::hooks.update_pulse(3.14159265f / 10.0f);
  EXPECT_NEAR(colr.pulse, 0.6f, 1e-5f);
  EXPECT_NEAR(colr.colors[95][2], 0.6f, 1e-5f);
  // Entry 95 scales with the pulse: 0.6 × 0.3 = 0.18 red and 0.6 × 1 = 0.6 blue.
  EXPECT_NEAR(colr.colors[95][0], 0.18f, 1e-5f);
  colr = saved;
}
