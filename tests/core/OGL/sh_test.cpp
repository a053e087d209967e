// Spherical-harmonics projection: the sample set, projections of functions
// whose coefficients are known, the horizon filter, degenerate sample
// counts, and the debug picture.
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "core/OGL/OGL_sh.h"
#include "core/utils/registry.h"

namespace {

UTL_stat* find_stat(const char* name) {
  for (const auto& kind : UTL_stat::registry())
    for (UTL_stat* s : kind.second)
      if (std::strcmp(s->name, name) == 0) return s;
  for (UTL_stat* s = UTL_stat::waiting_head(); s; s = s->next)
    if (std::strcmp(s->name, name) == 0) return s;
  return nullptr;
}

float one(const float*, void*) {
  return 1.0f;
}
float half(const float*, void*) {
  return 0.5f;
}
float zero(const float*, void*) {
  return 0.0f;
}
float dir_z(const float* d, void*) {
  return d[2];
}
float dir_x(const float* d, void*) {
  return d[0];
}
float scaled(const float*, void* user) {
  return *static_cast<float*>(user);
}

class SHTest : public ::testing::Test {
 protected:
  void SetUp() override {
    count = find_stat("sh/sample_count");
    kill = find_stat("sh/kill_below_horizon");
    debug = find_stat("sh/debug");
    ASSERT_NE(count, nullptr);
    ASSERT_NE(kill, nullptr);
    ASSERT_NE(debug, nullptr);
    EXPECT_EQ(count->kind, 5);
    *count->fptr = 100;
    *kill->fptr = 0;
    *debug->fptr = 0;
  }
  void TearDown() override {
    if (count) *count->fptr = 100;
    if (kill) *kill->fptr = 0;
    if (debug) *debug->fptr = 0;
  }
  UTL_stat* count = nullptr;
  UTL_stat* kill = nullptr;
  UTL_stat* debug = nullptr;
};

TEST_F(SHTest, SampleSetIsAnEvenSpiralOfUnitDirections) {
  float c[16];
  SH_make_basis(&one, c, nullptr);
  const std::vector<SH_sample>& s = SH_current_samples();
  ASSERT_EQ(s.size(), 100u);
  for (size_t i = 0; i < s.size(); ++i) {
    EXPECT_NEAR(s[i].x * s[i].x + s[i].y * s[i].y + s[i].z * s[i].z, 1.0f, 1e-5f) << i;
    EXPECT_NEAR(s[i].y, (2.0f * (float)i + 1.0f) / 100.0f - 1.0f, 1e-6f);
    EXPECT_EQ(s[i].basis[0], 0.282094f);
    EXPECT_NEAR(s[i].basis[7], 1.092548f * s[i].x * s[i].y, 1e-6f);
  }
  EXPECT_NEAR(s[0].y, -0.99f, 1e-6f);
  EXPECT_NEAR(s[99].y, 0.99f, 1e-6f);
}

TEST_F(SHTest, ProjectionsOfKnownFunctions) {
  float c[16];
  SH_make_basis(&one, c, nullptr);
  // 4 pi x 0.282094.
  EXPECT_NEAR(c[0], 3.5449f, 1e-3f);
  for (int k = 1; k < 16; ++k) EXPECT_NEAR(c[k], 0.0f, 0.05f) << k;

  // f = z: only the z band-1 coefficient, 4 pi / 3 x 0.488602.
  SH_make_basis(&dir_z, c, nullptr);
  EXPECT_NEAR(c[3], 2.0466f, 0.03f);
  for (int k = 0; k < 16; ++k)
    if (k != 3) {
      EXPECT_NEAR(c[k], 0.0f, 0.05f) << k;
    }

  // The user pointer reaches the function.
  float value = 2.0f;
  SH_make_basis(&scaled, c, &value);
  EXPECT_NEAR(c[0], 2 * 3.5449f, 2e-3f);

  // The colour form is three projections.
  float r[16], g[16], b[16];
  SH_make_basis_rgb(&one, &half, &dir_z, nullptr, nullptr, nullptr, r, g, b);
  EXPECT_NEAR(r[0], 3.5449f, 1e-3f);
  EXPECT_NEAR(g[0], 3.5449f / 2, 1e-3f);
  EXPECT_NEAR(b[3], 2.0466f, 0.03f);
}

TEST_F(SHTest, HorizonFilterKeepsTheUpperHalfAndRebuildsEachTime) {
  float c[16];
  SH_make_basis(&one, c, nullptr);
  ASSERT_EQ(SH_current_samples().size(), 100u);
  // The filter alone does not rebuild a set of the right size; a new count
  // does.
  *kill->fptr = 1;
  SH_make_basis(&one, c, nullptr);
  EXPECT_EQ(SH_current_samples().size(), 100u);
  *count->fptr = 99;
  SH_make_basis(&one, c, nullptr);
  const size_t kept = SH_current_samples().size();
  EXPECT_GT(kept, 30u);
  EXPECT_LT(kept, 70u);
  for (const SH_sample& s : SH_current_samples()) EXPECT_GE(s.z, 0.0f);
  // Still 4 pi / N times the sum over the kept directions.
  EXPECT_NEAR(c[0], 3.5449f, 1e-3f);
  // f = z over the upper half only: positive mean.
  SH_make_basis(&dir_z, c, nullptr);
  EXPECT_GT(c[0], 1.0f);
  EXPECT_EQ(SH_current_samples().size(), kept);
  *kill->fptr = 0;
  *count->fptr = 100;
  SH_make_basis(&one, c, nullptr);
  EXPECT_EQ(SH_current_samples().size(), 100u);
}

TEST_F(SHTest, DegenerateSampleCountsGiveZeroCoefficients) {
  const float counts[] = {0.0f, -5.0f, std::numeric_limits<float>::quiet_NaN()};
  for (float n : counts) {
    SCOPED_TRACE(n);
    *count->fptr = n;
    float c[16];
    for (float& v : c) v = 99;
    SH_make_basis(&one, c, nullptr);
    EXPECT_TRUE(SH_current_samples().empty());
    for (float v : c) EXPECT_EQ(v, 0.0f);
  }
  // Every direction filtered away.
  *count->fptr = 1;  // the single direction (y = 0) has z = 0: kept
  *kill->fptr = 1;
  float c[16];
  SH_make_basis(&one, c, nullptr);
  EXPECT_EQ(SH_current_samples().size(), 1u);
  EXPECT_TRUE(std::isfinite(c[0]));

  // A fractional count is taken as its whole part.
  *kill->fptr = 0;
  *count->fptr = 7.9f;
  SH_make_basis(&one, c, nullptr);
  EXPECT_EQ(SH_current_samples().size(), 7u);
}

TEST_F(SHTest, DebugPictureComparesFunctionsWithReconstructions) {
  float r[16], g[16], b[16];
  SH_make_basis_rgb(&dir_x, &half, &zero, nullptr, nullptr, nullptr, r, g, b);
  std::vector<unsigned char> pic((size_t)SH_debug_width * SH_debug_height * 3, 7);
  SH_render_debug_picture(pic.data(), &dir_x, &half, &zero, nullptr, nullptr, nullptr, r, g, b);
  auto at = [&](int col, int row) {
    return &pic[((size_t)row * SH_debug_width + (size_t)col) * 3];
  };
  // Row 128 is the equator, column 256 longitude 0: direction (1, 0, 0).
  EXPECT_EQ(at(256, 128)[0], 255);
  // Longitude -180: x = -1, clamped to 0.
  EXPECT_EQ(at(0, 128)[0], 0);
  // Longitude 90: x = 0.
  EXPECT_LE(at(384, 128)[0], 1);
  for (int row = 0; row < SH_debug_height; row += 17)
    for (int col = 0; col < SH_debug_width / 2; col += 13) {
      EXPECT_EQ(at(col, row)[1], 127);
      EXPECT_EQ(at(col, row)[2], 0);
      // The reconstruction of a constant and of x is close.
      EXPECT_NEAR(at(col + 512, row)[1], 127, 3);
      EXPECT_NEAR(at(col + 512, row)[0], at(col, row)[0], 8) << col << "," << row;
    }
  // The debug switch draws the picture as part of the colour projection.
  *debug->fptr = 1;
  SH_make_basis_rgb(&dir_x, &half, &zero, nullptr, nullptr, nullptr, r, g, b);
  EXPECT_NEAR(g[0], 3.5449f / 2, 1e-3f);
}

}  // namespace

#include "core/TEX/tman.h"
#include "gl_fixture.h"

namespace {

class SHTextureTest : public GLTest {
 protected:
  void SetUp() override {
    GLTest::SetUp();
    if (HasFatalFailure()) return;
    debug = find_stat("sh/debug");
    ASSERT_NE(debug, nullptr);
    tman.TEX_init();  // allocates the scratch buffer, as start-up does
  }
  void TearDown() override {
    if (debug) *debug->fptr = 0;
    if (ctx) {
      tman.unload_texture(manual_ref_debug_spectrum);
      tman.unload_texture(manual_ref_aa_lines);  // made by TEX_init
    }
    GLTest::TearDown();
  }
  UTL_stat* debug = nullptr;
};

TEST_F(SHTextureTest, DebugPictureBecomesTheDebugSpectrumTexture) {
  float r[16], g[16], b[16];
  *debug->fptr = 0;
  SH_make_basis_rgb(&dir_x, &half, &zero, nullptr, nullptr, nullptr, r, g, b);
  EXPECT_EQ(tman.get(manual_ref_debug_spectrum), nullptr);

  *debug->fptr = 1;
  SH_make_basis_rgb(&dir_x, &half, &zero, nullptr, nullptr, nullptr, r, g, b);
  TEX_obj* t = tman.get(manual_ref_debug_spectrum);
  ASSERT_NE(t, nullptr);
  ASSERT_NE(t->gl_name.load(), 0u);
  EXPECT_EQ(t->uploaded_width, SH_debug_width);
  EXPECT_EQ(t->uploaded_height, SH_debug_height);
  EXPECT_EQ(t->name, "debug_spectrum");

  std::vector<unsigned char> want((size_t)SH_debug_width * SH_debug_height * 3);
  SH_render_debug_picture(want.data(), &dir_x, &half, &zero, nullptr, nullptr, nullptr, r, g, b);
  std::vector<unsigned char> got(want.size());
  glBindTexture(GL_TEXTURE_2D, t->gl_name.load());
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glGetTexImage(GL_TEXTURE_2D, 0, GL_RGB, GL_UNSIGNED_BYTE, got.data());
  glBindTexture(GL_TEXTURE_2D, 0);
  TEX_reset_bind();
  EXPECT_TRUE(got == want);
  EXPECT_EQ(got[(128 * SH_debug_width + 256) * 3], 255);  // x = 1 at longitude 0 on the equator
}

}  // namespace
