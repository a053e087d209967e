// In-place image operations on bottom-up pixel buffers (see TEX_image.h).
#include "core/TEX/TEX_image.h"

#include <squish.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <vector>

#include "core/ui/alert.h"

namespace {

// Source name and constant passed with the illegal-format alert.
const char* const k_src_utils = "core/TEX/TEX_utils";
constexpr int k_line_illegal_format = 547;

// Bytes per pixel of an uncompressed format; *no_extra is set for the depth
// formats, whose rows never carry extra bytes. 0 for formats not listed.
int bytes_per_pixel(int format, bool* no_extra) {
  *no_extra = false;
  switch (format) {
    case GL_RED:
    case GL_ALPHA:
    case GL_LUMINANCE:
    case GL_COMPRESSED_ALPHA_ARB:
      return 1;
    case GL_ALPHA16:
    case GL_RG:
    case GL_R16:
    case GL_R16F:
    case GL_ALPHA16F_ARB:
    case GL_ALPHA16I_EXT:
    case GL_R16I:
      return 2;
    case GL_DEPTH_COMPONENT16:
      *no_extra = true;
      return 2;
    case GL_RGB:
    case GL_RGB8:
    case GL_BGR:
    case GL_SRGB:
    case GL_SRGB8:
      return 3;
    case GL_DEPTH_COMPONENT24:
      *no_extra = true;
      return 3;
    case GL_RGBA:
    case GL_RGBA8:
    case GL_BGRA:
    case GL_RG16:
    case GL_R32F:
    case GL_RG16F:
    case GL_RG16I:
    case GL_ALPHA32F_ARB:
    case GL_SRGB_ALPHA:
    case GL_SRGB8_ALPHA8:
    case GL_RED_INTEGER:
    case GL_ALPHA_INTEGER:
      return 4;
    case GL_DEPTH_COMPONENT:
    case GL_DEPTH_COMPONENT32:
      *no_extra = true;
      return 4;
    case GL_RGB16:
    case GL_RGB16F:
    case GL_RGB16I:
      return 6;
    case GL_RGBA16:
    case GL_RG_INTEGER:
    case GL_RG32F:
    case GL_RGBA16F:
    case GL_RGBA16I:
      return 8;
    case GL_RGB32F:
    case GL_RGB_INTEGER:
      return 12;
    case GL_RGBA32F:
    case GL_RGBA_INTEGER:
      return 16;
    default:
      return 0;
  }
}

// libsquish flag of a block-compressed format, 0 for others.
int squish_flag(int format) {
  switch (format) {
    case GL_COMPRESSED_RGB_S3TC_DXT1_EXT:
    case GL_COMPRESSED_RGBA_S3TC_DXT1_EXT:
    // The generic compressed formats are sized and flagged as DXT1.
    case GL_COMPRESSED_RGB_ARB:
    case GL_COMPRESSED_RGBA_ARB:
      return squish::kDxt1;
    case GL_COMPRESSED_RGBA_S3TC_DXT3_EXT:
      return squish::kDxt3;
    case GL_COMPRESSED_RGBA_S3TC_DXT5_EXT:
      return squish::kDxt5;
    default:
      return 0;
  }
}

bool is_s3tc(int format) {
  return format == GL_COMPRESSED_RGB_S3TC_DXT1_EXT || format == GL_COMPRESSED_RGBA_S3TC_DXT1_EXT ||
         format == GL_COMPRESSED_RGBA_S3TC_DXT3_EXT || format == GL_COMPRESSED_RGBA_S3TC_DXT5_EXT;
}

// Little-endian 16-bit read and write, the byte order of S3TC endpoint colours.
uint16_t rd16(const unsigned char* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
void wr16(unsigned char* p, uint16_t v) {
  p[0] = static_cast<unsigned char>(v & 0xFF);
  p[1] = static_cast<unsigned char>(v >> 8);
}

// Swaps the endpoint roles in the four index bytes of a colour block: 0<->1
// always, 2<->3 only in a four-colour block.
void remap_indices(unsigned char* idx, bool three_colour) {
  // Each of the four bytes holds one texel row of four 2-bit indices. For example, 0b11100100
  // (indices 0,1,2,3) becomes 0b11100001 in a three-colour block and 0b10110001 in a four-colour
  // block.
  for (int i = 0; i < 4; ++i) {
    unsigned v = idx[i], out = 0;
    for (int k = 0; k < 4; ++k) {
      unsigned c = (v >> (2 * k)) & 3u;
      if (three_colour) {
        if (c < 2) c ^= 1u;
      } else {
        c ^= 1u;
      }
      out |= c << (2 * k);
    }
    idx[i] = static_cast<unsigned char>(out);
  }
}

// Widens each 5- or 6-bit channel to 8 bits by repeating its top bits, looks it up in table, and
// truncates it back. For example, red 16 becomes (16<<3)|(16>>2) = 132 before the lookup.
uint16_t gamma_565(uint16_t c, const uint8_t* table) {
  unsigned r = (c >> 11) & 31u, g = (c >> 5) & 63u, b = c & 31u;
  unsigned R = table[(r << 3) | (r >> 2)], G = table[(g << 2) | (g >> 4)],
           B = table[(b << 3) | (b >> 2)];
  return static_cast<uint16_t>(((R >> 3) << 11) | ((G >> 2) << 5) | (B >> 3));
}

// Endpoint gamma of one colour block, keeping what the block decodes to
// (three- or four-colour) by exchanging endpoints and remapping indices when
// the corrected endpoints would change the block's type.
void gamma_colour_block(unsigned char* blk, const uint8_t* table) {
  const uint16_t c0 = rd16(blk), c1 = rd16(blk + 2);
  // In DXT1, c0 <= c1 selects the three-colour mode, which has a transparent index, and c0 > c1
  // the four-colour mode.
  const bool three = c0 <= c1;
  uint16_t n0 = gamma_565(c0, table), n1 = gamma_565(c1, table);
  const bool new_three = n0 <= n1;
  if (new_three == three) {
    wr16(blk, n0);
    wr16(blk + 2, n1);
    return;
  }
  // The corrected endpoints differ, so exchanging them restores the old ordering, and the indices
  // are remapped so each texel keeps its colour.
  if (n0 != n1) {
    wr16(blk, n1);
    wr16(blk + 2, n0);
    remap_indices(blk + 4, three);
    return;
  }
  // A four-colour block whose endpoints became equal: make colour 0 one
  // step larger so the block stays four-colour.
  uint16_t common = n0;
  unsigned r = (common >> 11) & 31u, g = (common >> 5) & 63u, b = common & 31u;
  uint16_t out0, out1 = common;
  // Green is raised first because it has the finest step, then blue, then red. All-white falls
  // back to 0xFFFF over white with green lowered by one.
  if (g < 63) {
    out0 = static_cast<uint16_t>((r << 11) | ((g + 1) << 5) | b);
  } else if (b < 31) {
    out0 = static_cast<uint16_t>((r << 11) | (g << 5) | (b + 1));
  } else if (r < 31) {
    out0 = static_cast<uint16_t>(((r + 1) << 11) | (g << 5) | b);
  } else {
    out0 = 0xFFFF;
    out1 = static_cast<uint16_t>(0xFFFF - (1u << 5));
  }
  wr16(blk, out0);
  wr16(blk + 2, out1);
  remap_indices(blk + 4, false);
}

// Reverses the texel rows of one S3TC block (and corrects its endpoints);
// returns true when a DXT1 block holds a transparent texel.
bool flip_block(unsigned char* blk, int format, const uint8_t* table) {
  unsigned char* colour = blk;
  // DXT3: eight bytes of 4-bit alpha, two bytes per texel row; the row pairs are reversed.
  if (format == GL_COMPRESSED_RGBA_S3TC_DXT3_EXT) {
    unsigned char a[8];
    memcpy(a, blk, 8);
    for (int row = 0; row < 4; ++row) {
      blk[2 * row] = a[2 * (3 - row)];
      blk[2 * row + 1] = a[2 * (3 - row) + 1];
    }
    colour = blk + 8;
  } else if (format == GL_COMPRESSED_RGBA_S3TC_DXT5_EXT) {
    // DXT5: after the two alpha endpoints come 48 bits of 3-bit indices, 12 bits per row. The
    // 24-bit halves hold rows 0-1 and 2-3 and are rebuilt in reverse row order.
    const uint32_t lo = blk[2] | (blk[3] << 8) | (blk[4] << 16);
    const uint32_t hi = blk[5] | (blk[6] << 8) | (blk[7] << 16);
    const uint32_t r0 = lo & 0xFFF, r1 = lo >> 12, r2 = hi & 0xFFF, r3 = hi >> 12;
    const uint32_t nlo = r3 | (r2 << 12), nhi = r1 | (r0 << 12);
    blk[2] = nlo & 0xFF;
    blk[3] = (nlo >> 8) & 0xFF;
    blk[4] = (nlo >> 16) & 0xFF;
    blk[5] = nhi & 0xFF;
    blk[6] = (nhi >> 8) & 0xFF;
    blk[7] = (nhi >> 16) & 0xFF;
    colour = blk + 8;
  }
  bool transparent = false;
  // Transparency is read from the original endpoints and indices, before gamma can reorder them.
  const bool dxt1 =
      format == GL_COMPRESSED_RGB_S3TC_DXT1_EXT || format == GL_COMPRESSED_RGBA_S3TC_DXT1_EXT;
  if (dxt1 && rd16(colour) <= rd16(colour + 2)) {
    for (int i = 4; i < 8; ++i)
      for (int k = 0; k < 4; ++k)
        if (((colour[i] >> (2 * k)) & 3u) == 3u) transparent = true;
  }
  // The index bytes are one per texel row, so swapping 4 with 7 and 5 with 6 reverses the rows.
  std::swap(colour[4], colour[7]);
  std::swap(colour[5], colour[6]);
  if (table) gamma_colour_block(colour, table);
  return transparent;
}

// True when a DXT1 block that is not flipped still holds a transparent texel.
bool dxt1_block_transparent(const unsigned char* blk) {
  if (rd16(blk) > rd16(blk + 2)) return false;
  for (int i = 4; i < 8; ++i)
    for (int k = 0; k < 4; ++k)
      if (((blk[i] >> (2 * k)) & 3u) == 3u) return true;
  return false;
}

}  // namespace

// Smallest power of two at least v, capped at 2^30; values of 1 or less give 1. For example, 300
// gives 512 and 512 stays 512.
int TEX_next_pow2(int v) {
  int p = 1;
  while (p < v && p < (1 << 30)) p <<= 1;
  return p;
}

bool TEX_is_pow2(int v) {
  return v > 0 && (v & (v - 1)) == 0;
}

// Bytes for the base level plus, when mipmaps is set, each level down to 1x1, halving each side
// but not below 1. Returns 0 for an out-of-range size or an unknown format. For example, a 4x2 RGB
// image with mipmaps needs 24 + 6 + 3 = 33 bytes.
int64_t TEX_bytes_needed_for_image64(const TEX_image_desc& d) {
  if (d.width < 1 || d.height < 1 || d.width > kTexMaxImageDim || d.height > kTexMaxImageDim)
    return 0;
  const int flag = squish_flag(d.format);
  bool no_extra = false;
  const int bpp = flag ? 0 : bytes_per_pixel(d.format, &no_extra);
  if (!flag && bpp == 0) return 0;
  // Depth formats never carry row padding, and a negative extra counts as 0.
  const int64_t extra = (no_extra || d.extra_row_bytes < 0) ? 0 : d.extra_row_bytes;
  int64_t total = 0;
  int w = d.width, h = d.height;
  for (;;) {
    if (flag)
      total += squish::GetStorageRequirements(w, h, flag);
    else
      total += static_cast<int64_t>(h) * (static_cast<int64_t>(w) * bpp + extra);
    if ((w == 1 && h == 1) || !d.mipmaps) break;
    w = std::max(1, w / 2);
    h = std::max(1, h / 2);
  }
  return total;
}

int TEX_bytes_needed_for_image(const TEX_image_desc& desc) {
  const int64_t n = TEX_bytes_needed_for_image64(desc);
  // Sizes beyond INT_MAX report 0, the same as an invalid image.
  return n > INT_MAX ? 0 : static_cast<int>(n);
}

// Box-filters an image in place by fx by fy, keeping extra_row_bytes on each output row. Formats
// other than RGBA and RGB are treated as one byte per pixel.
void TEX_downscale(TEX_image_desc* desc, unsigned char* pixels, int fx, int fy) {
  const int bpp = desc->format == GL_RGBA ? 4 : desc->format == GL_RGB ? 3 : 1;
  fx = std::clamp(fx, 1, std::max(1, desc->width));
  fy = std::clamp(fy, 1, std::max(1, desc->height));
  // sx and sy are log2 of the factors rounded up, and the sum is shifted by their total. For fx =
  // fy = 2, four bytes summing 400 give 100; for fx = 3 the shift is 2.
  int sx = 0, sy = 0;
  while ((1 << sx) < fx) ++sx;
  while ((1 << sy) < fy) ++sy;
  // The output size rounds down, so leftover columns and rows are dropped; for example, width 5 by
  // 2 gives 2.
  const int ow = desc->width / fx, oh = desc->height / fy;
  const size_t extra = desc->extra_row_bytes > 0 ? static_cast<size_t>(desc->extra_row_bytes) : 0;
  const size_t in_stride = static_cast<size_t>(desc->width) * bpp + extra;
  const size_t out_stride = static_cast<size_t>(ow) * bpp + extra;
  // Each output byte lands at or before the first input byte it is computed from.
  for (int j = 0; j < oh; ++j) {
    for (int i = 0; i < ow; ++i) {
      for (int c = 0; c < bpp; ++c) {
        unsigned sum = 0;
        for (int y = 0; y < fy; ++y) {
          const unsigned char* row = pixels + static_cast<size_t>(j * fy + y) * in_stride;
          for (int x = 0; x < fx; ++x) sum += row[static_cast<size_t>(i * fx + x) * bpp + c];
        }
        pixels[static_cast<size_t>(j) * out_stride + static_cast<size_t>(i) * bpp + c] =
            static_cast<unsigned char>(sum >> (sx + sy));
      }
    }
  }
  desc->width = ow;
  desc->height = oh;
}

// Reverses the row order of the level, and of every mip level when desc.mipmaps is set, first
// passing colour bytes through table when one is given. Uncompressed images flip by rows; S3TC
// images flip by block rows, with each block's texel rows reversed. Returns 1 when a DXT1 image
// holds a transparent texel, else 0.
int TEX_flip_y(const TEX_image_desc& desc, unsigned char* pixels, const uint8_t* table) {
  const int f = desc.format;
  int bpp = 0;
  if (f == GL_ALPHA)
    bpp = 1;
  else if (f == GL_RGB || f == GL_BGR)
    bpp = 3;
  else if (f == GL_RGBA || f == GL_BGRA)
    bpp = 4;
  else if (!is_s3tc(f)) {
    __MACIBM_alert(0, "Illegal format!", "", "", "", alert_fatal, k_src_utils,
                   k_line_illegal_format);
    return 0;
  }
  const bool dxt1 = f == GL_COMPRESSED_RGB_S3TC_DXT1_EXT || f == GL_COMPRESSED_RGBA_S3TC_DXT1_EXT;
  const size_t block_bytes = dxt1 ? 8 : 16;
  int transparent = 0;
  TEX_image_desc level = desc;
  level.mipmaps = 0;
  unsigned char* p = pixels;
  std::vector<unsigned char> tmp;
  for (;;) {
    const size_t bytes = static_cast<size_t>(TEX_bytes_needed_for_image64(level));
    if (bpp) {
      const size_t row = bytes / static_cast<size_t>(level.height);
      // Gamma applies to the first three bytes of each 3- or 4-byte pixel. One-byte ALPHA and the
      // alpha byte are left as they are.
      if (table && bpp >= 3) {
        for (int y = 0; y < level.height; ++y) {
          unsigned char* r = p + y * row;
          for (int x = 0; x < level.width; ++x)
            for (int c = 0; c < 3; ++c) r[x * bpp + c] = table[r[x * bpp + c]];
        }
      }
      tmp.resize(row);
      // height/2 swaps, so the middle row of an odd height stays where it is.
      for (int y = 0; y < level.height / 2; ++y) {
        unsigned char* a = p + y * row;
        unsigned char* b = p + (level.height - 1 - y) * row;
        memcpy(tmp.data(), a, row);
        memcpy(a, b, row);
        memcpy(b, tmp.data(), row);
      }
    } else {
      // For example, a 16x8 DXT5 level has 4 blocks per row and 2 block rows of 64 bytes each.
      const int per_row = level.width / 4, block_rows = level.height / 4;
      const size_t row = static_cast<size_t>(per_row) * block_bytes;
      tmp.resize(row);
      // A level narrower than a block has no whole block per row.
      for (int r = 0; row > 0 && r < block_rows / 2; ++r) {
        unsigned char* a = p + r * row;
        unsigned char* b = p + (block_rows - 1 - r) * row;
        for (int i = 0; i < per_row; ++i) {
          if (flip_block(a + i * block_bytes, f, table)) transparent = 1;
          if (flip_block(b + i * block_bytes, f, table)) transparent = 1;
        }
        memcpy(tmp.data(), a, row);
        memcpy(a, b, row);
        memcpy(b, tmp.data(), row);
      }
      // Blocks that are not flipped (a level one block row high, the
      // middle row of an odd count) still decide whether a DXT1 image
      // needs its alpha: an opaque upload would lose cut-outs.
      if (dxt1 && !transparent) {
        const int first = block_rows / 2, last = block_rows - block_rows / 2;
        for (int r = first; r < last; ++r)
          for (int i = 0; i < per_row; ++i)
            if (dxt1_block_transparent(p + r * row + i * block_bytes)) transparent = 1;
      }
    }
    // The next level starts right after this one, walking the same halving sequence as
    // TEX_bytes_needed_for_image64.
    if (!desc.mipmaps || (level.width == 1 && level.height == 1)) break;
    p += bytes;
    level.width = std::max(1, level.width / 2);
    level.height = std::max(1, level.height / 2);
  }
  return transparent;
}

// Gives each fully transparent pixel of a tightly packed RGBA image the mean colour of the pixels
// with nonzero alpha in the 5x5 window around it, keeping its alpha at 0. Recoloured pixels stay
// transparent, so they never feed their neighbours. Other formats are left untouched.
void TEX_clean_edge(const TEX_image_desc& desc, unsigned char* pixels) {
  if (desc.format != GL_RGBA) return;
  const int w = desc.width, h = desc.height;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      unsigned char* px = pixels + (static_cast<size_t>(y) * w + x) * 4;
      if (px[3] != 0) continue;
      unsigned sum[3] = {0, 0, 0}, n = 0;
      for (int yy = std::max(0, y - 2); yy <= std::min(h - 1, y + 2); ++yy) {
        for (int xx = std::max(0, x - 2); xx <= std::min(w - 1, x + 2); ++xx) {
          const unsigned char* q = pixels + (static_cast<size_t>(yy) * w + xx) * 4;
          if (q[3] == 0) continue;
          sum[0] += q[0];
          sum[1] += q[1];
          sum[2] += q[2];
          ++n;
        }
      }
      if (n == 0) continue;
      for (int c = 0; c < 3; ++c) px[c] = static_cast<unsigned char>(sum[c] / n);
    }
  }
}

void TEX_make_gradient(unsigned char* pixels, const TEX_image_desc& desc, float k) {
  const int bpp = desc.format == GL_RGBA ? 4 : 3;
  const int w = desc.width, h = desc.height;
  auto blue = [&](int x, int y) {
    return static_cast<float>(pixels[(static_cast<size_t>(y) * w + x) * bpp + 2]) / 255.0f;
  };
  auto to_byte = [](float v) { return static_cast<unsigned char>(std::clamp(v, 0.0f, 255.0f)); };
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const float here = blue(x, y);
      const float dx = (blue((x + 1) % w, y) - here) * k;
      const float dy = (blue(x, (y + 1) % h) - here) * k;
      unsigned char* px = pixels + (static_cast<size_t>(y) * w + x) * bpp;
      px[0] = to_byte((dx + 1.0f) * 127.5f);
      px[1] = to_byte((dy + 1.0f) * 127.5f);
      if (bpp == 4) px[3] = to_byte((dx * dx + dy * dy) * 127.5f);
    }
  }
}

// Coverage callbacks for a position in 0..1. The square covers the middle half on both axes and
// ignores the third argument.
unsigned char TEX_square_coverage(float x, float y, float) {
  return (x >= 0.25f && x <= 0.75f && y >= 0.25f && y <= 0.75f) ? 255 : 0;
}

// Coverage is full inside radius 0.25 - width/2, zero beyond 0.25 + width/2, and linear between.
// For example, width 0.1 at distance 0.25 gives 127; width 0 makes the radii equal and returns
// 127.
unsigned char TEX_circle_coverage(float x, float y, float width) {
  const float d = std::sqrt((x - 0.5f) * (x - 0.5f) + (y - 0.5f) * (y - 0.5f));
  const float outer = 0.5f * width + 0.25f, inner = 0.25f - 0.5f * width;
  if (outer == inner) return 127;
  const float v = 255.0f - 255.0f * (d - inner) / (outer - inner);
  return static_cast<unsigned char>(std::clamp(v, 0.0f, 255.0f));
}
