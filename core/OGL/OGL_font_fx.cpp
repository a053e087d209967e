// The glyph effects: how a rasterised glyph (and, for the outline, its
// stroked copy) becomes an atlas cell. Solid copies the coverage; outline
// keeps the stroke in a second channel and the fill where the stroke does not
// cover it; blur spreads the coverage with a separable Gaussian; shiny moves
// coverage into the second channel with the distance from the cell's middle
// row.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <vector>

#include "core/OGL/OGL_font.h"

namespace {

// Texel (x, y) channel `ch` of a cell.
inline unsigned char& texel(unsigned char* dst, int step, int stride, int x, int y, int ch) {
  // The offset is widened to ptrdiff_t before multiplying, so a large cell cannot overflow int;
  // step is the byte distance between texels of a row and stride the distance between rows.
  return dst[(std::ptrdiff_t)y * stride + (std::ptrdiff_t)x * step + ch];
}

// Copies a bottom-up bitmap with its corner at (x, y) into channel `ch`;
// texels outside the cell are skipped.
void copy_into(const OGL_font_bitmap& b, int x, int y, unsigned char* dst, int step, int stride,
               int cw, int ch_rows, int ch) {
  // A bitmap without pixels writes nothing and leaves the cell as it was.
  if (!b.pixels) return;
  // Source row j lands on cell row y + j, and clipping is per texel, so a bitmap partly outside
  // the cell still copies its inside part.
  for (int j = 0; j < b.rows; ++j) {
    const int ty = y + j;
    if (ty < 0 || ty >= ch_rows) continue;
    for (int i = 0; i < b.width; ++i) {
      const int tx = x + i;
      if (tx < 0 || tx >= cw) continue;
      texel(dst, step, stride, tx, ty, ch) = b.pixels[(size_t)j * (size_t)b.width + (size_t)i];
    }
  }
}

// ---- solid ----

void fx_solid_configure_for_ratio(OGL_font_fx*, float, int) {}

void fx_solid_compute_bounds(const OGL_font_fx*, const int glyph[4], const int[4], int out[4]) {
  for (int i = 0; i < 4; ++i) out[i] = glyph[i];
}

void fx_solid_composite_bitmap(const OGL_font_fx*, const OGL_font_bitmap& glyph, int gx, int gy,
                               const OGL_font_bitmap*, int, int, unsigned char* dst, int step,
                               int stride, int cw, int ch) {
  copy_into(glyph, gx, gy, dst, step, stride, cw, ch, 0);
}

// ---- outline ----

void fx_outline_configure_for_ratio(OGL_font_fx* fx, float ratio, int pixel_size) {
  // param and stroke both keep the raw ratio, and the pad is the stroke width in pixels rounded
  // up; e.g. pixel_size 32 and ratio 0.05 give 1.6, so 2 texels each side.
  fx->param = ratio;
  fx->stroke = ratio;
  fx->pad_x = fx->pad_y = (int)std::ceil((float)pixel_size * ratio);
}

void fx_outline_compute_bounds(const OGL_font_fx*, const int glyph[4], const int stroke[4],
                               int out[4]) {
  // The cell box is the union of the glyph and stroke boxes: entries 0 and 1 take the smaller
  // value, entries 2 and 3 the larger.
  out[0] = std::min(glyph[0], stroke[0]);
  out[1] = std::min(glyph[1], stroke[1]);
  out[2] = std::max(glyph[2], stroke[2]);
  out[3] = std::max(glyph[3], stroke[3]);
}

void fx_outline_composite_bitmap(const OGL_font_fx*, const OGL_font_bitmap& glyph, int gx, int gy,
                                 const OGL_font_bitmap* stroke, int sx, int sy, unsigned char* dst,
                                 int step, int stride, int cw, int ch) {
  copy_into(glyph, gx, gy, dst, step, stride, cw, ch, 0);
  if (stroke) copy_into(*stroke, sx, sy, dst, step, stride, cw, ch, 1);
  if (step < 2) return;
  // Wherever the stroke has coverage, the fill is scaled by what the stroke leaves uncovered: s
  // 255 clears it, and s 128 turns a fill of 200 into 127 * 200 / 255 = 99.
  for (int y = 0; y < ch; ++y) {
    for (int x = 0; x < cw; ++x) {
      const int s = texel(dst, step, stride, x, y, 1);
      if (s == 0) continue;
      unsigned char& fill = texel(dst, step, stride, x, y, 0);
      fill = (unsigned char)((255 - s) * fill / 255);
    }
  }
}

// ---- blur ----

void fx_blur_configure_for_ratio(OGL_font_fx* fx, float ratio, int pixel_size) {
  // param is the Gaussian sigma in pixels, and the pad equals the kernel half-width ceil(2 *
  // sigma), so the spread stays inside the cell.
  fx->param = (float)pixel_size * ratio;
  fx->pad_x = fx->pad_y = (int)std::ceil(2.0f * fx->param);
}

// Half-width of the blur kernel before trimming, or 0 when there is no spread; compute_bounds
// grows the box by it on every side.
int blur_reach(const OGL_font_fx* fx) {
  return fx->param > 0.0f ? (int)std::ceil(2.0f * fx->param) : 0;
}

void fx_blur_compute_bounds(const OGL_font_fx* fx, const int glyph[4], const int[4], int out[4]) {
  const int k = blur_reach(fx);
  out[0] = glyph[0] - k;
  out[1] = glyph[1] - k;
  out[2] = glyph[2] + k;
  out[3] = glyph[3] + k;
}

void fx_blur_composite_bitmap(const OGL_font_fx* fx, const OGL_font_bitmap& glyph, int gx, int gy,
                              const OGL_font_bitmap*, int, int, unsigned char* dst, int step,
                              int stride, int cw, int ch) {
  copy_into(glyph, gx, gy, dst, step, stride, cw, ch, 0);
  if (fx->param <= 0.0f || cw <= 0 || ch <= 0) return;  // no spread: a plain copy
  // The taps sum to at most 256, so each weighted sum shifted right by 8 stays within 0 to 255;
  // e.g. sigma 1 gives 13, 62, 103, 62, 13 (sum 253), and a full row of 255 blurs to 255 * 253 >>
  // 8 = 252.
  const std::vector<unsigned int> weights = OGL_font_blur_kernel(fx->param);
  const int n = (int)weights.size();
  const int h = n / 2;
  // Column by column: scratch[x * ch + y].
  std::vector<unsigned char> scratch((size_t)cw * (size_t)ch, 0);
  // The horizontal pass stores its result transposed, so the vertical pass reads each column
  // contiguously.
  for (int y = 0; y < ch; ++y) {
    for (int x = 0; x < cw; ++x) {
      unsigned int sum = 0;
      for (int k = 0; k < n; ++k) {
        const int xx = x - h + k;
        // Taps that fall outside the cell are skipped, not clamped, so texels near the border lose
        // that weight.
        if (xx < 0 || xx >= cw) continue;
        sum += texel(dst, step, stride, xx, y, 0) * weights[(size_t)k];
      }
      scratch[(size_t)x * (size_t)ch + (size_t)y] = (unsigned char)(sum >> 8);
    }
  }
  for (int x = 0; x < cw; ++x) {
    for (int y = 0; y < ch; ++y) {
      unsigned int sum = 0;
      for (int k = 0; k < n; ++k) {
        const int yy = y - h + k;
        if (yy < 0 || yy >= ch) continue;
        sum += scratch[(size_t)x * (size_t)ch + (size_t)yy] * weights[(size_t)k];
      }
      texel(dst, step, stride, x, y, 0) = (unsigned char)(sum >> 8);
    }
  }
}

// ---- shiny ----

void fx_shiny_configure_for_ratio(OGL_font_fx* fx, float ratio, int pixel_size) {
  // param is the coverage removed per row of distance from the middle: 255 * 2 * ratio spread over
  // pixel_size rows, e.g. about 7.97 for ratio 0.5 and size 32; a zero size gives 0, so nothing
  // moves.
  fx->param = pixel_size > 0 ? 255.0f * ratio * 2.0f / (float)pixel_size : 0.0f;
  fx->pad_x = fx->pad_y = 0;
}

void fx_shiny_compute_bounds(const OGL_font_fx*, const int glyph[4], const int[4], int out[4]) {
  for (int i = 0; i < 4; ++i) out[i] = glyph[i];
}

void fx_shiny_composite_bitmap(const OGL_font_fx* fx, const OGL_font_bitmap& glyph, int gx, int gy,
                               const OGL_font_bitmap*, int, int, unsigned char* dst, int step,
                               int stride, int cw, int ch) {
  copy_into(glyph, gx, gy, dst, step, stride, cw, ch, 0);
  // A single-channel cell has nowhere to put the moved coverage, so shiny then acts like solid.
  if (step < 2) return;
  const int m = ch / 2;
  for (int i = 0; i < ch; ++i) {
    // t grows with the distance from row m = ch / 2; e.g. param 7.97 at distance 8 gives t 63, so
    // a coverage of 200 keeps 137 in channel 0 and moves 63 to channel 1, while a coverage of 40
    // moves entirely.
    const int t = (int)((float)std::abs(i - m) * fx->param);
    for (int x = 0; x < cw; ++x) {
      unsigned char& c0 = texel(dst, step, stride, x, i, 0);
      const int c = c0;
      const int n = std::clamp(c - t, 0, 255);
      c0 = (unsigned char)n;
      texel(dst, step, stride, x, i, 1) = (unsigned char)std::max(0, c - n);
    }
  }
}

}  // namespace

std::vector<unsigned int> OGL_font_blur_kernel(float sigma) {
  // This also catches NaN, since NaN > 0 is false; the single tap of 256 makes the blur's >> 8 a
  // plain copy.
  if (!(sigma > 0.0f)) return {256};
  const int k = (int)std::ceil(2.0f * sigma);
  std::vector<float> w;
  float sum = 0.0f;
  const float norm = std::sqrt(2.0f * 3.14159265358979f * sigma * sigma);
  for (int i = -k; i <= k; ++i) {
    const float v = std::exp((float)(i * i) / (-2.0f * sigma * sigma)) / norm;
    w.push_back(v);
    sum += v;
  }
  std::vector<unsigned int> out;
  for (float v : w) {
    // Each tap is scaled so the taps sum to 256 and then truncated, so the integer sum can fall
    // short of 256 but never exceed it.
    const float s = v / sum * 256.0f;
    out.push_back(s > 0.0f ? (unsigned int)s : 0u);
  }
  // Zero taps are dropped in pairs from both ends, which keeps the length odd and the centre at
  // size / 2; e.g. sigma 0.2 gives 0, 255, 0, which trims to the single tap 255.
  while (out.size() > 1 && out.back() == 0) {
    out.erase(out.begin());
    out.pop_back();
  }
  return out;
}

// The entries are solid, outline, blur and shiny; the first field is 1 only for outline and shiny,
// the two effects that write channel 1, and param, stroke and the pads start at zero until a
// configure function sets them.
const OGL_font_fx g_font_fx[4] = {
    {0, 0.0f, 0.0f, 0, 0, fx_solid_configure_for_ratio, fx_solid_compute_bounds,
     fx_solid_composite_bitmap},
    {1, 0.0f, 0.0f, 0, 0, fx_outline_configure_for_ratio, fx_outline_compute_bounds,
     fx_outline_composite_bitmap},
    {0, 0.0f, 0.0f, 0, 0, fx_blur_configure_for_ratio, fx_blur_compute_bounds,
     fx_blur_composite_bitmap},
    {1, 0.0f, 0.0f, 0, 0, fx_shiny_configure_for_ratio, fx_shiny_compute_bounds,
     fx_shiny_composite_bitmap},
};
