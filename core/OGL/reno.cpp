/*
 * Defines the global rendering-options record and lists 22 of its fields as statistics. Each
 * statistic is bound to its field by address and name. vsync, the alias request, the texture level
 * and the reserved field are not among them. The constructor sets every option to zero. reno_init
 * later replaces the zeros with defaults, some of which depend on what the driver probe found.
 */
#include "core/OGL/reno.h"

#include <algorithm>

#include "core/OGL/OGL_extensions.h"
#include "core/utils/registry.h"

reno_class reno;

namespace {

// Every entry of the statistics table uses this same kind.
constexpr int kStatKind = 5;

// The options exposed as statistics, bound to the fields of `reno`.
UTL_stat s_stats[] = {
    {&reno.aniso_filter, "reno/aniso_filter", kStatKind},
    {&reno.diff_FOV, "reno/diff_FOV", kStatKind},
    {&reno.default_view, "reno/default_view", kStatKind},
    {&reno.view_control, "reno/view_control", kStatKind},
    {&reno.draw_for, "reno/draw_for_05", kStatKind},
    {&reno.LOD_bias_rat, "reno/LOD_bias_rat", kStatKind},
    {&reno.draw_objs, "reno/draw_objs_06", kStatKind},
    {&reno.draw_vecs, "reno/draw_vecs_03", kStatKind},
    {&reno.draw_detail_apt, "reno/draw_detail_apt_03", kStatKind},
    {&reno.draw_cars, "reno/draw_cars_05", kStatKind},
    {&reno.draw_planet, "reno/draw_planet", kStatKind},
    {&reno.draw_view_ind, "reno/draw_view_ind", kStatKind},
    {&reno.draw_gload, "reno/draw_gload", kStatKind},
    {&reno.comp_texes, "reno/comp_texes", kStatKind},
    {&reno.sloped_runways, "reno/sloped_runways", kStatKind},
    {&reno.draw_reflect_water, "reno/draw_reflect_water05", kStatKind},
    {&reno.draw_volume_fog, "reno/draw_volume_fog01", kStatKind},
    {&reno.draw_per_pix_liting, "reno/draw_per_pix_liting", kStatKind},
    {&reno.draw_HDR, "reno/draw_HDR", kStatKind},
    {&reno.draw_scattering, "reno/draw_scattering", kStatKind},
    {&reno.use_bump_maps, "reno/use_bump_maps", kStatKind},
    {&reno.use_detail_textures, "reno/use_detail_textures", kStatKind},
};

}  // namespace

// The tail fields take their values from the default initialisers in the header, not from this
// list.
reno_class::reno_class()
    : vsync(0),
      alias_req(0),
      tex_level(0),
      aniso_filter(0),
      diff_FOV(0),
      default_view(0),
      view_control(0),
      reserved_after_view_control(0),
      draw_for(0),
      LOD_bias_rat(0),
      draw_objs(0),
      draw_vecs(0),
      draw_detail_apt(0),
      draw_cars(0),
      draw_planet(0),
      draw_view_ind(0),
      draw_gload(0),
      comp_texes(0),
      sloped_runways(0),
      draw_reflect_water(0),
      draw_volume_fog(0),
      draw_per_pix_liting(0),
      draw_HDR(0),
      draw_scattering(0),
      use_bump_maps(0),
      use_detail_textures(0) {}

void reno_class::reno_init() {
  // The anisotropy is capped at 4: a driver maximum of 16 gives 4, and a maximum of 2 gives 2.
  // Casting to int drops any fraction.
  aniso_filter = std::min((int)glExt.max_aniso, 4);
  diff_FOV = 0;
  default_view = 0;
  view_control = 0;
  reserved_after_view_control = 0;
  draw_for = 1;
  LOD_bias_rat = 1.0f;
  draw_objs = 1;
  draw_vecs = 1;
  // These options default to on, except when the probe reports first_gen_shaders.
  draw_detail_apt = glExt.first_gen_shaders ? 0 : 1;
  draw_cars = 0;
  draw_planet = 1;
  draw_view_ind = 1;
  draw_gload = 1;
  comp_texes = 1;
  sloped_runways = 1;
  draw_reflect_water = 0;
  draw_volume_fog = glExt.first_gen_shaders ? 0 : 1;
  draw_per_pix_liting = glExt.first_gen_shaders ? 0 : 1;
  draw_HDR = 0;
  draw_scattering = 0;
  use_bump_maps = 1;
  use_detail_textures = 1;
}
