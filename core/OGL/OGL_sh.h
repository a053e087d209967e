// Spherical-harmonics projection: a function on the sphere of directions
// projected onto the 16 real spherical harmonics of bands 0 to 3 by Monte
// Carlo integration over a fixed, evenly spread set of directions (a golden-
// angle spiral). The colour form projects three functions at once and can
// render a debug picture comparing each function with its reconstruction.
//
// Tunables: "sh/sample_count" (directions to generate, 100),
// "sh/kill_below_horizon" (non-zero: drop directions with z < 0),
// "sh/debug" (non-zero: the colour form renders its debug picture).
//
// Threads: not thread-safe (the sample set is shared, unlocked); the debug
// picture's upload needs the main thread's GL context.
#pragma once

#include <vector>

// A unit direction and the 16 basis values there (76 bytes).
struct SH_sample {
  float x, y, z;
  float basis[16];
};
static_assert(sizeof(SH_sample) == 76);

// A function on the sphere: the direction (x, y, z) and the caller's pointer.
typedef float (*SH_func_t)(const float* dir, void* user);

bool is_sample_south(const SH_sample& s);
// Sets the direction of every sample (basis values untouched).
void SH_generate_random(std::vector<SH_sample>& samples);
// Sets the 16 basis values of every sample from its direction.
void SH_set_weights(std::vector<SH_sample>& samples);
// Rebuilds `samples` as `count` directions with their basis values (only
// those with z >= 0 when "sh/kill_below_horizon" is set).
void SH_make_monte_carlo_samples(std::vector<SH_sample>& samples, int count);
// The 16 basis values at a direction.
void SH_eval_basis(float x, float y, float z, float out[16]);

// Projects f onto the basis: 16 coefficients into `out`. With no samples
// (a count of 0, or every direction below the horizon) the coefficients
// are 0.
void SH_make_basis(SH_func_t f, float* out, void* user);
// With "sh/debug" set, also renders the debug picture into the texture
// manager's scratch buffer and loads it as the fixed texture
// "debug_spectrum" (main thread, GL context current).
void SH_make_basis_rgb(SH_func_t r, SH_func_t g, SH_func_t b, void* ur, void* ug, void* ub,
                       float* out_r, float* out_g, float* out_b);

// The debug picture: 1,024 x 256 RGB bytes, rows of 3,072 bytes. Columns
// 0..511 hold the three functions, 512..1023 the reconstructions from the
// coefficients, over longitude -180..180 and latitude -90..90 degrees.
enum { SH_debug_width = 1024, SH_debug_height = 256 };
void SH_render_debug_picture(unsigned char* rgb, SH_func_t r, SH_func_t g, SH_func_t b, void* ur,
                             void* ug, void* ub, const float* cr, const float* cg, const float* cb);

// The current sample set (for inspection).
const std::vector<SH_sample>& SH_current_samples();
