// The statistics the system registers: all 52 names, each once, under its
// kind, keeping its own value (with its starting value) or bound to its field
// of the rendering options.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "core/OGL/reno.h"
#include "core/utils/registry.h"

namespace {

// One expected registration: the statistic's name and kind, plus either the value it starts with
// or the address of the reno field it must point at. bound_is_float picks whether that address is
// compared with fptr or with iptr.
struct stat_case {
  const char* name;
  UTL_stat_type kind;
  float start;        // own value at start-up
  const void* bound;  // the reno field it is bound to, or null for its own value
  bool bound_is_float;
};

TEST(Statistics, EveryStatisticOfTheSystemIsRegisteredOnceUnderItsKind) {
  const stat_case cases[] = {
      {"memory/chunky_buffers", 0, 0, nullptr, false},
      {"font/tex_mem", 0, 0, nullptr, false},
      {"shader/total_shaders", 0, 0, nullptr, false},
      {"xdl/num_xdl", 0, 0, nullptr, false},
      {"xdl/num_xdl_group", 0, 0, nullptr, false},
      {"xdl/num_xdl_group_map", 0, 0, nullptr, false},
      {"fbo/flush_per_frame", 2, 0, nullptr, false},
      {"xdl/num_xdl_draw", 2, 0, nullptr, false},
      {"xdl/num_xdl_vert", 2, 0, nullptr, false},
      {"xdl/num_xdl_inst", 2, 0, nullptr, false},
      {"xdl/geo_bytes_vram", 4, 0, nullptr, false},
      {"xdl/geo_bytes_agp", 4, 0, nullptr, false},
      {"xdl/geo_bytes_sys", 4, 0, nullptr, false},
      {"xdl/idx_bytes_vram", 4, 0, nullptr, false},
      {"xdl/idx_bytes_agp", 4, 0, nullptr, false},
      {"xdl/idx_bytes_sys", 4, 0, nullptr, false},
      {"time/thread_sync_wait", 4, 0, nullptr, false},
      {"perf/kill_cull", 5, 0, nullptr, false},
      {"perf/kill_clip", 5, 0, nullptr, false},
      {"shadow/csm/pad_near_const", 5, 5.0f, nullptr, false},
      {"shadow/csm/pad_near_ratio", 5, 1.0f, nullptr, false},
      {"perf/kill_counters", 5, 0, nullptr, false},
      {"sh/sample_count", 5, 100.0f, nullptr, false},
      {"sh/debug", 5, 0, nullptr, false},
      {"sh/kill_below_horizon", 5, 0, nullptr, false},
      {"vbo_stream/use_mbr", 5, 0, nullptr, false},
      {"xdl/always_use_vram", 5, 0, nullptr, false},
      {"perf/kill_tex", 5, 0, nullptr, false},
      {"time/wait_workers", 5, 0, nullptr, false},
      {"translate/debug_hard_coded_strings", 5, 0, nullptr, false},
      {"reno/draw_for_05", 5, 0, &reno.draw_for, false},
      {"reno/draw_objs_06", 5, 0, &reno.draw_objs, false},
      {"reno/draw_vecs_03", 5, 0, &reno.draw_vecs, false},
      {"reno/draw_detail_apt_03", 5, 0, &reno.draw_detail_apt, false},
      {"reno/draw_cars_05", 5, 0, &reno.draw_cars, false},
      {"reno/draw_planet", 5, 0, &reno.draw_planet, false},
      {"reno/draw_view_ind", 5, 0, &reno.draw_view_ind, false},
      {"reno/draw_gload", 5, 0, &reno.draw_gload, false},
      {"reno/aniso_filter", 5, 0, &reno.aniso_filter, false},
      {"reno/comp_texes", 5, 0, &reno.comp_texes, false},
      {"reno/sloped_runways", 5, 0, &reno.sloped_runways, false},
      {"reno/diff_FOV", 5, 0, &reno.diff_FOV, false},
      {"reno/view_control", 5, 0, &reno.view_control, false},
      {"reno/default_view", 5, 0, &reno.default_view, false},
      {"reno/draw_reflect_water05", 5, 0, &reno.draw_reflect_water, false},
      {"reno/draw_volume_fog01", 5, 0, &reno.draw_volume_fog, false},
      {"reno/draw_per_pix_liting", 5, 0, &reno.draw_per_pix_liting, false},
      {"reno/draw_HDR", 5, 0, &reno.draw_HDR, false},
      {"reno/draw_scattering", 5, 0, &reno.draw_scattering, false},
      {"reno/use_bump_maps", 5, 0, &reno.use_bump_maps, false},
      {"reno/use_detail_textures", 5, 0, &reno.use_detail_textures, false},
      {"reno/LOD_bias_rat", 5, 0, &reno.LOD_bias_rat, true},
  };
  // Pins the table at exactly 52 rows, so adding or dropping a row without changing the count
  // fails at compile time rather than silently shrinking the check.
  static_assert(sizeof(cases) / sizeof(cases[0]) == 52);

  // Initialises the statistics only when nothing has done so yet, so running after another test
  // does not register every name a second time.
  if (!UTL_stat::is_initialized()) UTL_stat::init_stats();
  std::multimap<std::string, const UTL_stat*> by_name;
  // Flattens the registry into one name-indexed multimap. A multimap rather than a map keeps
  // duplicate names visible, so the count check below can catch a name registered twice. Each
  // statistic must also sit under the kind it records.
  for (const auto& [kind, stats] : UTL_stat::registry())
    for (const UTL_stat* s : stats) {
      EXPECT_EQ(s->kind, kind) << s->name;
      by_name.emplace(s->name, s);
    }
  for (const stat_case& c : cases) {
    SCOPED_TRACE(c.name);
    // ASSERT rather than EXPECT: with no match, find below would return end(), and dereferencing
    // it is undefined.
    ASSERT_EQ(by_name.count(c.name), 1u);
    const UTL_stat* s = by_name.find(c.name)->second;
    EXPECT_EQ(s->kind, c.kind);
    // A statistic that keeps its own value points fptr at its own value member and has no int
    // pointer. A starting value of zero is not compared, so only the nonzero starts (5, 1 and 100)
    // are checked.
    if (c.bound == nullptr) {
      EXPECT_EQ(s->fptr, &s->value);
      EXPECT_EQ(s->iptr, nullptr);
      if (c.start != 0.0f) {
        EXPECT_FLOAT_EQ(s->value, c.start);
      }
    } else if (c.bound_is_float) {
      // A bound statistic points at its reno field through exactly one pointer, and the other
      // stays null. LOD_bias_rat is the only row bound through fptr.
      EXPECT_EQ(static_cast<const void*>(s->fptr), c.bound);
      EXPECT_EQ(s->iptr, nullptr);
    } else {
      EXPECT_EQ(static_cast<const void*>(s->iptr), c.bound);
      EXPECT_EQ(s->fptr, nullptr);
    }
  }
}

}  // namespace
