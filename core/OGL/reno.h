// The rendering options record `reno`: vertical sync and anti-aliasing
// requests, the texture resolution level, the anisotropy level, compressed
// textures, and the scene options of the framework's 3-D renderer, which
// this program only carries as statistics.
//
// Main thread. Built before main with its statistics registered; reno_init
// gives the defaults once the driver has been probed.
#pragma once

#include <list>

class reno_class {
 public:
  reno_class();
  // Defaults from the anisotropy level on; reads glExt, so runs after the
  // probe. Does not touch vsync, the alias request or the texture level.
  void reno_init();

  int vsync;
  int alias_req;
  int tex_level;  // 0..4: 1/32 .. 1/2 of full size; other values full size
  int aniso_filter;
  int diff_FOV;
  int default_view;
  int view_control;
  int reserved_after_view_control;
  int draw_for;
  float LOD_bias_rat;
  int draw_objs;
  int draw_vecs;
  int draw_detail_apt;
  int draw_cars;
  int draw_planet;
  int draw_view_ind;
  int draw_gload;
  int comp_texes;  // read by texture loading
  int sloped_runways;
  int draw_reflect_water;
  int draw_volume_fog;
  int draw_per_pix_liting;
  int draw_HDR;
  int draw_scattering;
  int use_bump_maps;
  int use_detail_textures;

  // The rest of the record: set before main, not read in this program.
  int tail_flag = 1;
  int tail_tens[2] = {10, 10};
  std::list<int> tail_lists[2];
  float tail_levels[2][4] = {{1.0f, 0.65f, 0.33f, 0}, {1.0f, 0.65f, 0.33f, 0}};
  int tail_last = 1;
};

extern reno_class reno;
