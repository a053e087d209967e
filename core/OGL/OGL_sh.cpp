/*
 * Projects functions on the sphere onto 16 spherical-harmonic coefficients by averaging each
 * function times the basis over one shared set of directions. SH_make_basis rebuilds that set when
 * the sample-count tunable changes: SH_generate_random spreads the directions on a spiral, the
 * horizon tunable may drop those with z < 0, and SH_set_weights stores each direction's basis
 * values so a projection only calls the function and accumulates. The colour form runs three
 * projections and, with the debug tunable set, draws each function beside its reconstruction.
 */
#include "core/OGL/OGL_sh.h"

#include <algorithm>
#include <cmath>

#include "core/TEX/tman.h"
#include "core/utils/registry.h"

namespace {

// The one sample set every projection reuses; SH_make_basis rebuilds it and SH_current_samples
// exposes it.
std::vector<SH_sample> samples;  // main thread

// A tunable can hold any float: keep the sample count a sane integer.
constexpr int k_max_samples = 1 << 20;

// Truncates toward zero and clamps: 100.7 gives 100, -3 or NaN gives 0, and 2e6 gives
// k_max_samples (1,048,576).
int wanted_sample_count() {
  const float v = *g_sh_sample_count.fptr;
  if (!(v > 0.0f)) return 0;  // also NaN
  if (v >= (float)k_max_samples) return k_max_samples;
  return (int)v;
}

// Maps 0..1 to a byte by truncation: 0.5 gives 127; negatives and NaN give 0, and 1 or more gives
// 255.
unsigned char to_byte(float v) {
  const float s = v * 255.0f;
  if (!(s > 0.0f)) return 0;
  if (s >= 255.0f) return 255;
  return (unsigned char)s;
}

}  // namespace

const std::vector<SH_sample>& SH_current_samples() {
  return samples;
}

bool is_sample_south(const SH_sample& s) {
  return s.z < 0.0f;
}

void SH_generate_random(std::vector<SH_sample>& set) {
  const size_t n = set.size();
  for (size_t i = 0; i < n; ++i) {
    // Each step turns by the golden angle while y climbs in equal steps from -1+1/n to 1-1/n (n =
    // 4 gives -0.75, -0.25, 0.25, 0.75); r is the ring radius at that height, clamped so rounding
    // cannot take a negative square root.
    const double angle = 2.3999634 * (double)i;
    const double y = (2.0 * (double)i + 1.0) / (double)n - 1.0;
    const double r = std::sqrt(std::max(0.0, 1.0 - y * y));
    set[i].x = (float)(r * std::cos(angle));
    set[i].y = (float)y;
    set[i].z = (float)(r * std::sin(angle));
  }
}

void SH_eval_basis(float x, float y, float z, float b[16]) {
  const float x2 = x * x, y2 = y * y, z2 = z * z;
  // Band 0 is constant, band 1 linear, and bands 2 and 3 quadratic and cubic in the components;
  // the direction is taken to be of unit length.
  b[0] = 0.282094f;
  b[1] = 0.488602f * x;
  b[2] = 0.488602f * y;
  b[3] = 0.488602f * z;
  b[4] = 0.315391f * (2 * z2 - x2 - y2);
  b[5] = 1.092548f * y * z;
  b[6] = 1.092548f * z * x;
  b[7] = 1.092548f * x * y;
  b[8] = 0.546274f * (x2 - y2);
  b[9] = 0.373176f * z * (2 * z2 - 3 * x2 - 3 * y2);
  b[10] = 0.590043f * y * (3 * x2 - y2);
  b[11] = 0.590043f * x * (x2 - 3 * y2);
  b[12] = 1.445305f * z * (x2 - y2);
  b[13] = 2.890611f * x * y * z;
  b[14] = 0.457045f * y * (4 * z2 - x2 - y2);
  b[15] = 0.457045f * x * (4 * z2 - x2 - y2);
}

void SH_set_weights(std::vector<SH_sample>& set) {
  for (SH_sample& s : set) SH_eval_basis(s.x, s.y, s.z, s.basis);
}

void SH_make_monte_carlo_samples(std::vector<SH_sample>& set, int count) {
  set.clear();
  // A negative count yields an empty set; the full spiral is generated first and then filtered, so
  // kept directions keep their spiral positions.
  std::vector<SH_sample> all((size_t)std::max(0, count), SH_sample{});
  SH_generate_random(all);
  if (*g_sh_kill_below.fptr == 0.0f) {
    set = all;
  } else {
    for (const SH_sample& s : all)
      if (!is_sample_south(s)) set.push_back(s);
  }
  SH_set_weights(set);
}

void SH_make_basis(SH_func_t f, float* out, void* user) {
  const int wanted = wanted_sample_count();
  if ((size_t)wanted != samples.size()) SH_make_monte_carlo_samples(samples, wanted);
  double sum[16] = {};
  for (const SH_sample& s : samples) {
    const float dir[3] = {s.x, s.y, s.z};
    const double v = f(dir, user);
    for (int k = 0; k < 16; ++k) sum[k] += v * s.basis[k];
  }
  // No directions: nothing to integrate over; every coefficient is 0.
  const double scale = samples.empty() ? 0.0 : 4.0 * M_PI / (double)samples.size();
  // Each sample stands for the sphere's area over the sample count: with 100 samples, 4π/100 ≈
  // 0.126 steradians.
  for (int k = 0; k < 16; ++k) out[k] = (float)(sum[k] * scale);
}

void SH_render_debug_picture(unsigned char* rgb, SH_func_t r, SH_func_t g, SH_func_t b, void* ur,
                             void* ug, void* ub, const float* cr, const float* cg,
                             const float* cb) {
  const double deg = M_PI / 180.0;
  for (int row = 0; row < SH_debug_height; ++row) {
    // 0.703125 degrees is 180 / 256, so the 256 rows span latitude -90 to 89.3 and the 512 columns
    // of each half span longitude -180 to 179.3.
    const double lat = (0.703125 * row - 90.0) * deg;
    unsigned char* line = rgb + (size_t)row * SH_debug_width * 3;
    for (int col = 0; col < SH_debug_width / 2; ++col) {
      const double lon = (0.703125 * col - 180.0) * deg;
      const float dir[3] = {(float)(std::cos(lon) * std::cos(lat)),
                            (float)(std::sin(lon) * std::cos(lat)), (float)std::sin(lat)};
      float basis[16];
      SH_eval_basis(dir[0], dir[1], dir[2], basis);
      float rec[3] = {0, 0, 0};
      for (int k = 0; k < 16; ++k) {
        rec[0] += cr[k] * basis[k];
        rec[1] += cg[k] * basis[k];
        rec[2] += cb[k] * basis[k];
      }
      unsigned char* p = line + (size_t)col * 3;
      p[0] = to_byte(r(dir, ur));
      p[1] = to_byte(g(dir, ug));
      p[2] = to_byte(b(dir, ub));
      // The reconstruction at the same direction goes 512 columns to the right, into the second
      // half of the row.
      unsigned char* q = line + (size_t)(col + SH_debug_width / 2) * 3;
      q[0] = to_byte(rec[0]);
      q[1] = to_byte(rec[1]);
      q[2] = to_byte(rec[2]);
    }
  }
}

void SH_make_basis_rgb(SH_func_t r, SH_func_t g, SH_func_t b, void* ur, void* ug, void* ub,
                       float* out_r, float* out_g, float* out_b) {
  SH_make_basis(r, out_r, ur);
  SH_make_basis(g, out_g, ug);
  SH_make_basis(b, out_b, ub);
  if (*g_sh_debug.fptr == 0.0f) return;
  // The picture goes through the texture manager's shared scratch buffer,
  // which start-up allocates; without one there is nowhere to draw it.
  const size_t bytes = (size_t)SH_debug_width * SH_debug_height * 3;
  if (!scratch_array || scratch_bytes < bytes) return;
  SH_render_debug_picture(scratch_array, r, g, b, ur, ug, ub, out_r, out_g, out_b);
  tman.load_texture_mem_idx(manual_ref_debug_spectrum, 0x600C01, scratch_array, SH_debug_width,
                            SH_debug_height, 1, "debug_spectrum");
}
