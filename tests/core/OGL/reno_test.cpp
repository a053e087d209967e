// The rendering options: defaults after the probe and their statistics.
#include <cstring>
#include <set>
#include <string>

#include "core/OGL/OGL_extensions.h"
#include "core/OGL/reno.h"
#include "core/utils/registry.h"
#include "gtest/gtest.h"

namespace {

// Snapshot of the two glExt fields these tests overwrite. The default member initializers copy
// them when `keep` is built, and the destructor writes them back. Later tests therefore see the
// probed driver values even if an EXPECT fails partway through a loop.
struct saved_ext {
  float aniso = glExt.max_aniso;
  int first_gen = glExt.first_gen_shaders;
  ~saved_ext() {
    glExt.max_aniso = aniso;
    glExt.first_gen_shaders = first_gen;
  }
};

}  // namespace

// Each case sets the driver limit and reruns reno_init. The expected value is the limit truncated
// to an int and capped at 4: 1.0 gives 1, 2.5 gives 2, 4.0 gives 4, and 16.0 gives 4.
TEST(RenderingOptions, AnisotropyDefaultIsTheDriverLimitUpToFour) {
  saved_ext keep;
  const struct {
    float max_aniso;
    int want;
  } cases[] = {{1.0f, 1}, {2.5f, 2}, {4.0f, 4}, {16.0f, 4}};
  for (const auto& c : cases) {
    glExt.max_aniso = c.max_aniso;
    // reno_init runs once per case on the same global record, so the test also relies on it being
    // callable repeatedly.
    reno.reno_init();
    EXPECT_EQ(reno.aniso_filter, c.want) << c.max_aniso;
  }
}

TEST(RenderingOptions, FirstGenerationDriversLoseThreeSceneOptions) {
  saved_ext keep;
  // These fields get nonzero values before reno_init, so the checks after the loop can tell
  // whether reno_init overwrote them.
  reno.vsync = 1;
  reno.alias_req = 2;
  reno.tex_level = 5;
  for (int first_gen : {0, 1}) {
    glExt.first_gen_shaders = first_gen;
    reno.reno_init();
    // The three shader-dependent options are 1 on a full-shader driver (first_gen 0) and 0 on a
    // first-generation one. The other fields checked in the loop must come out the same either
    // way.
    EXPECT_EQ(reno.draw_detail_apt, !first_gen);
    EXPECT_EQ(reno.draw_volume_fog, !first_gen);
    EXPECT_EQ(reno.draw_per_pix_liting, !first_gen);
    EXPECT_EQ(reno.comp_texes, 1);
    EXPECT_EQ(reno.draw_for, 1);
    EXPECT_EQ(reno.draw_cars, 0);
    EXPECT_EQ(reno.draw_HDR, 0);
    EXPECT_FLOAT_EQ(reno.LOD_bias_rat, 1.0f);
  }
  // Not touched by reno_init.
  EXPECT_EQ(reno.vsync, 1);
  EXPECT_EQ(reno.alias_req, 2);
  EXPECT_EQ(reno.tex_level, 5);
  // reno is one process-wide record that the other tests here also read, so the three fields are
  // put back to zero.
  reno.vsync = reno.alias_req = reno.tex_level = 0;
}

// Gathers every stat whose name starts with "reno/" and checks that each has kind 5 and points at
// the right kind of field. It expects 22 distinct names: the 21 int options plus the float
// LOD_bias_rat.
TEST(RenderingOptions, TwentyTwoStatisticsBoundToTheRecord) {
  std::set<std::string> names;
  auto visit = [&](UTL_stat* s) {
    // Comparing only 5 characters tests for the "reno/" prefix.
    if (std::strncmp(s->name, "reno/", 5) != 0) return;
    names.insert(s->name);
    EXPECT_EQ(s->kind, 5) << s->name;
    if (std::strcmp(s->name, "reno/LOD_bias_rat") == 0) {
      EXPECT_EQ(s->fptr, &reno.LOD_bias_rat);
      EXPECT_EQ(s->iptr, nullptr);
    } else {
      EXPECT_NE(s->iptr, nullptr) << s->name;
    }
    if (std::strcmp(s->name, "reno/comp_texes") == 0) {
      EXPECT_EQ(s->iptr, &reno.comp_texes);
    }
    if (std::strcmp(s->name, "reno/aniso_filter") == 0) {
      EXPECT_EQ(s->iptr, &reno.aniso_filter);
    }
  };
  // A stat can be on the waiting list or already filed in the registry by kind, so both are
  // walked. The std::set counts a name seen in both places once.
  for (UTL_stat* s = UTL_stat::waiting_head(); s; s = s->next) visit(s);
  for (const auto& kind : UTL_stat::registry())
    for (UTL_stat* s : kind.second) visit(s);
  EXPECT_EQ(names.size(), 22u);
  EXPECT_TRUE(names.count("reno/draw_reflect_water05"));
  EXPECT_TRUE(names.count("reno/use_detail_textures"));
}

// A 16x driver with full shaders gives every field a known default: aniso_filter capped at 4, and
// the three shader-dependent options on. Each named stat must then point at its own field, and
// that field must hold the default.
TEST(RenderingOptions, EachStatisticReachesItsOwnFieldWithItsDefault) {
  saved_ext keep;
  glExt.max_aniso = 16.0f;
  glExt.first_gen_shaders = 0;
  reno.reno_init();
  // name, field, default after reno_init on a driver with 16x anisotropy
  // and full shaders.
  const struct {
    const char* name;
    int* field;
    int value;
  } kInts[] = {
      {"reno/aniso_filter", &reno.aniso_filter, 4},
      {"reno/diff_FOV", &reno.diff_FOV, 0},
      {"reno/default_view", &reno.default_view, 0},
      {"reno/view_control", &reno.view_control, 0},
      {"reno/draw_for_05", &reno.draw_for, 1},
      {"reno/draw_objs_06", &reno.draw_objs, 1},
      {"reno/draw_vecs_03", &reno.draw_vecs, 1},
      {"reno/draw_detail_apt_03", &reno.draw_detail_apt, 1},
      {"reno/draw_cars_05", &reno.draw_cars, 0},
      {"reno/draw_planet", &reno.draw_planet, 1},
      {"reno/draw_view_ind", &reno.draw_view_ind, 1},
      {"reno/draw_gload", &reno.draw_gload, 1},
      {"reno/comp_texes", &reno.comp_texes, 1},
      {"reno/sloped_runways", &reno.sloped_runways, 1},
      {"reno/draw_reflect_water05", &reno.draw_reflect_water, 0},
      {"reno/draw_volume_fog01", &reno.draw_volume_fog, 1},
      {"reno/draw_per_pix_liting", &reno.draw_per_pix_liting, 1},
      {"reno/draw_HDR", &reno.draw_HDR, 0},
      {"reno/draw_scattering", &reno.draw_scattering, 0},
      {"reno/use_bump_maps", &reno.use_bump_maps, 1},
      {"reno/use_detail_textures", &reno.use_detail_textures, 1},
  };
  // Searches the waiting list before the registry and returns the first stat with that exact name,
  // or nullptr.
  auto find = [](const char* name) -> UTL_stat* {
    for (UTL_stat* s = UTL_stat::waiting_head(); s; s = s->next)
      if (std::strcmp(s->name, name) == 0) return s;
    for (const auto& kind : UTL_stat::registry())
      for (UTL_stat* s : kind.second)
        if (std::strcmp(s->name, name) == 0) return s;
    return nullptr;
  };
  for (const auto& c : kInts) {
    SCOPED_TRACE(c.name);
    UTL_stat* s = find(c.name);
    // A missing stat ends the whole test here, so `s` is never dereferenced as null. SCOPED_TRACE
    // reports which name was missing.
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->iptr, c.field);
    EXPECT_EQ(*c.field, c.value);
  }
  UTL_stat* lod = find("reno/LOD_bias_rat");
  ASSERT_NE(lod, nullptr);
  EXPECT_EQ(lod->fptr, &reno.LOD_bias_rat);
  EXPECT_FLOAT_EQ(reno.LOD_bias_rat, 1.0f);
}

// No reno_init call is made here. The test reads the tail fields as the record holds them when the
// test runs.
TEST(RenderingOptions, TailOfTheRecord) {
  EXPECT_EQ(reno.tail_flag, 1);
  EXPECT_EQ(reno.tail_tens[1], 10);
  EXPECT_FLOAT_EQ(reno.tail_levels[0][1], 0.65f);
  EXPECT_EQ(reno.tail_last, 1);
}
