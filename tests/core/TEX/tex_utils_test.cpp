#include <gtest/gtest.h>
#include <squish.h>

#include <array>
#include <cstring>
#include <random>

#include "core/OGL/colr.h"
#include "core/TEX/TEX_image.h"
#include "tex_fixtures.h"

namespace {

TEX_image_desc desc(int format, int w, int h, int mipmaps = 0, int extra = 0) {
  return TEX_image_desc{format, w, h, extra, mipmaps, 1};
}

TEST(TexUtils, ByteSizes) {
  struct row {
    TEX_image_desc d;
    int want;
  } cases[] = {
      {desc(GL_RGBA, 8, 2, 1), 64 + 16 + 8 + 4},
      {desc(GL_COMPRESSED_RGB_S3TC_DXT1_EXT, 4, 4, 1), 24},
      {desc(GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, 8, 8, 1), 112},
      {desc(GL_COMPRESSED_RGBA_S3TC_DXT3_EXT, 16, 8, 0), 128},
      {desc(GL_COMPRESSED_RGBA_S3TC_DXT1_EXT, 2, 2, 0), 8},
      {desc(GL_RGB, 3, 5, 0, 4), 5 * (9 + 4)},
      {desc(GL_BGR, 4, 4, 1, 0), 48 + 12 + 3},
      {desc(GL_ALPHA, 256, 128, 1),
       256 * 128 + 128 * 64 + 64 * 32 + 32 * 16 + 16 * 8 + 8 * 4 + 4 * 2 + 2 + 1},
      {desc(GL_DEPTH_COMPONENT24, 4, 4, 0, 7), 48},  // depth rows carry no extra bytes
      {desc(GL_RGBA16F, 2, 2), 32},
      {desc(GL_RGBA_INTEGER, 1, 1), 16},
      {desc(GL_LUMINANCE_ALPHA, 4, 4), 0},  // not a format of this system
      {desc(GL_RGBA, 0, 4), 0},
      {desc(GL_RGBA, 4, -1), 0},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(TEX_bytes_needed_for_image(c.d), c.want);
  }
  // Large images stay exact in 64 bits and never wrap in 32.
  EXPECT_EQ(TEX_bytes_needed_for_image64(desc(GL_RGBA16F, 16384, 16384)),
            int64_t(16384) * 16384 * 8);
  EXPECT_EQ(TEX_bytes_needed_for_image(desc(GL_RGBA16F, 16384, 16384)), 0);
  EXPECT_EQ(TEX_bytes_needed_for_image64(desc(GL_RGBA, 1 << 20, 1 << 20)), 0);
}

TEST(TexUtils, DownscaleTakesTruncatedBlockMeans) {
  // 4x2 RGB: two 2x2 blocks.
  std::vector<uint8_t> px = {0, 1, 2, 10, 11, 12, 100, 0, 0,   101, 0, 0,
                             3, 4, 5, 13, 14, 15, 102, 0, 255, 103, 0, 255};
  TEX_image_desc d = desc(GL_RGB, 4, 2);
  TEX_downscale(&d, px.data(), 2, 2);
  EXPECT_EQ(d.width, 2);
  EXPECT_EQ(d.height, 1);
  EXPECT_EQ(
      std::vector<uint8_t>(px.begin(), px.begin() + 6),
      (std::vector<uint8_t>{(0 + 10 + 3 + 13) / 4, (1 + 11 + 4 + 14) / 4, (2 + 12 + 5 + 15) / 4,
                            (100 + 101 + 102 + 103) / 4, 0, (255 + 255) / 4}));

  // Extra row bytes are kept after each output row; factors 4x1 on RGBA.
  std::vector<uint8_t> rgba(2 * (4 * 4 + 2), 0);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x)
      for (int c = 0; c < 4; ++c) rgba[y * 18 + x * 4 + c] = uint8_t(y * 100 + x * 10 + c);
  TEX_image_desc r = desc(GL_RGBA, 4, 2, 0, 2);
  TEX_downscale(&r, rgba.data(), 4, 1);
  EXPECT_EQ(r.width, 1);
  EXPECT_EQ(r.height, 2);
  EXPECT_EQ(rgba[0], (0 + 10 + 20 + 30) / 4);
  EXPECT_EQ(rgba[3], (3 + 13 + 23 + 33) / 4);
  EXPECT_EQ(rgba[6], (100 + 110 + 120 + 130) / 4);  // second row starts after 4 + 2 bytes
}

// Decodes an S3TC image (rows bottom-up as stored) with libsquish.
std::vector<uint8_t> decode(const uint8_t* blocks, int w, int h, int flag) {
  std::vector<uint8_t> rgba(static_cast<size_t>(w) * h * 4);
  squish::DecompressImage(rgba.data(), w, h, blocks, flag);
  return rgba;
}

std::vector<uint8_t> flip_rows(const std::vector<uint8_t>& rgba, int w, int h) {
  std::vector<uint8_t> out(rgba.size());
  for (int y = 0; y < h; ++y) memcpy(&out[y * w * 4], &rgba[(h - 1 - y) * w * 4], w * 4);
  return out;
}

struct s3tc_kind {
  int format, flag;
};
const s3tc_kind kKinds[] = {{GL_COMPRESSED_RGBA_S3TC_DXT1_EXT, squish::kDxt1},
                            {GL_COMPRESSED_RGBA_S3TC_DXT3_EXT, squish::kDxt3},
                            {GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, squish::kDxt5}};

TEST(TexUtils, S3tcFlipMatchesTheDecoderOnRandomChains) {
  std::mt19937 rng(1234);
  for (const auto& k : kKinds) {
    for (int size : {8, 16, 32}) {
      SCOPED_TRACE(testing::Message() << k.format << " " << size);
      // A chain with random levels; level sizes from libsquish.
      TEX_image_desc d = desc(k.format, size, size, 1);
      std::vector<uint8_t> chain(TEX_bytes_needed_for_image(d));
      size_t at = 0;
      std::vector<std::pair<int, size_t>> levels;
      for (int s = size;; s /= 2) {
        std::vector<uint8_t> rgba(s * s * 4);
        for (auto& b : rgba) b = uint8_t(rng());
        for (size_t i = 3; i < rgba.size(); i += 4)
          if (k.flag == squish::kDxt1) rgba[i] = (rng() % 4 == 0) ? 0 : 255;
        squish::CompressImage(rgba.data(), s, s, &chain[at], k.flag);
        levels.emplace_back(s, at);
        at += squish::GetStorageRequirements(s, s, k.flag);
        if (s == 1) break;
      }
      ASSERT_EQ(at, chain.size());
      std::vector<uint8_t> flipped = chain;
      TEX_flip_y(d, flipped.data(), nullptr);
      for (auto [s, off] : levels) {
        SCOPED_TRACE(s);
        const auto before = decode(&chain[off], s, s, k.flag);
        const auto after = decode(&flipped[off], s, s, k.flag);
        if (s >= 8)
          EXPECT_EQ(after, flip_rows(before, s, s));
        else  // levels of one block row are left as they are
          EXPECT_EQ(after, before);
      }
    }
  }
}

// One DXT1 block: endpoints, then four index rows (top row first).
std::vector<uint8_t> dxt1_block(uint16_t c0, uint16_t c1, std::array<uint8_t, 4> rows) {
  return {uint8_t(c0 & 0xFF),
          uint8_t(c0 >> 8),
          uint8_t(c1 & 0xFF),
          uint8_t(c1 >> 8),
          rows[0],
          rows[1],
          rows[2],
          rows[3]};
}

uint16_t rgb565(int r, int g, int b) {
  return uint16_t((r << 11) | (g << 5) | b);
}

// The colour an endpoint should decode to after gamma: expand, table,
// reduce, expand again.
std::array<int, 3> corrected(uint16_t c) {
  const uint8_t* t = colr.gamma_18;
  int r = (c >> 11) & 31, g = (c >> 5) & 63, b = c & 31;
  int R = t[(r << 3) | (r >> 2)] >> 3, G = t[(g << 2) | (g >> 4)] >> 2,
      B = t[(b << 3) | (b >> 2)] >> 3;
  return {(R << 3) | (R >> 2), (G << 2) | (G >> 4), (B << 3) | (B >> 2)};
}

TEST(TexUtils, EndpointGammaKeepsWhatEachTexelSelects) {
  // Texel (x, y) of block row r uses index i; check the decoded texel
  // against the corrected endpoint it selected, whatever the block's
  // endpoints were exchanged into.
  struct row {
    const char* name;
    uint16_t c0, c1;
    bool expect_transparent_texels;
  } cases[] = {
      {"four_colour", rgb565(20, 10, 5), rgb565(3, 40, 30), false},
      {"three_colour", rgb565(2, 5, 9), rgb565(25, 50, 20), true},
      // Bright endpoints that the table makes equal: colour 0 is bumped.
      {"four_colour_collapses", rgb565(31, 40, 10), rgb565(30, 40, 10), false},
      {"four_colour_white", rgb565(31, 63, 31), rgb565(31, 62, 31), false},
      // Red becomes equal, so green decides and the order turns round.
      {"three_colour_reorders", rgb565(30, 63, 0), rgb565(31, 0, 0), true},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // An 8x8 image: 2x2 blocks, all the same, indices 0,1,2,3 along each row.
    std::vector<uint8_t> img;
    for (int i = 0; i < 4; ++i) {
      auto b = dxt1_block(c.c0, c.c1, {0xE4, 0xE4, 0x1B, 0x1B});
      img.insert(img.end(), b.begin(), b.end());
    }
    const auto before = decode(img.data(), 8, 8, squish::kDxt1);
    TEX_image_desc d = desc(GL_COMPRESSED_RGB_S3TC_DXT1_EXT, 8, 8);
    const int transparent = TEX_flip_y(d, img.data(), colr.gamma_18);
    EXPECT_EQ(transparent, c.expect_transparent_texels ? 1 : 0);
    const auto after = flip_rows(decode(img.data(), 8, 8, squish::kDxt1), 8, 8);
    for (int y = 0; y < 8; ++y) {
      for (int x = 0; x < 8; ++x) {
        const uint8_t* was = &before[(y * 8 + x) * 4];
        const uint8_t* now = &after[(y * 8 + x) * 4];
        EXPECT_EQ(now[3], was[3]) << x << "," << y;  // transparent texels stay transparent
        // Texels that selected an endpoint (index 0 or 1) show that endpoint corrected.
        const int row_in_block = y % 4;
        const uint8_t idx_byte = row_in_block < 2 ? 0xE4 : 0x1B;
        const int idx = (idx_byte >> (2 * (x % 4))) & 3;
        if (idx > 1) continue;
        const auto want = corrected(idx == 0 ? c.c0 : c.c1);
        for (int ch = 0; ch < 3; ++ch)
          EXPECT_NEAR(now[ch], want[ch], 4) << x << "," << y << " ch " << ch;
      }
    }
  }
}

TEST(TexUtils, TransparentDxt1TexelsAreReportedAtEverySize) {
  auto opaque = dxt1_block(rgb565(31, 0, 0), rgb565(0, 0, 31), {0xFF, 0xFF, 0xFF, 0xFF});
  auto cut_out = dxt1_block(rgb565(0, 0, 31), rgb565(31, 0, 0), {0x00, 0xC0, 0x00, 0x00});
  // 4x4 with a transparent texel: one block row, contents unchanged, still reported.
  std::vector<uint8_t> small = cut_out;
  EXPECT_EQ(TEX_flip_y(desc(GL_COMPRESSED_RGB_S3TC_DXT1_EXT, 4, 4), small.data(), nullptr), 1);
  EXPECT_EQ(small, cut_out);
  std::vector<uint8_t> small_opaque = opaque;
  EXPECT_EQ(TEX_flip_y(desc(GL_COMPRESSED_RGB_S3TC_DXT1_EXT, 4, 4), small_opaque.data(), nullptr),
            0);
  // 8x8: two block rows exchanged, rows inside each block reversed.
  std::vector<uint8_t> big;
  for (auto* b : {&opaque, &opaque, &cut_out, &opaque}) big.insert(big.end(), b->begin(), b->end());
  EXPECT_EQ(TEX_flip_y(desc(GL_COMPRESSED_RGB_S3TC_DXT1_EXT, 8, 8), big.data(), nullptr), 1);
  EXPECT_EQ(std::vector<uint8_t>(big.begin(), big.begin() + 8),
            dxt1_block(rgb565(0, 0, 31), rgb565(31, 0, 0), {0x00, 0x00, 0xC0, 0x00}));
}

TEST(TexUtils, UncompressedFlipSwapsRowsAndCorrectsColourOnly) {
  // 2x3 RGBA with 2 extra bytes per row.
  std::vector<uint8_t> px = {64, 1,  2,  3,  4,  5,  6,  7,  90, 91,  // row 0
                             10, 11, 12, 13, 14, 15, 16, 17, 92, 93,  // row 1
                             20, 21, 22, 23, 24, 25, 26, 27, 94, 95};
  TEX_image_desc d = desc(GL_RGBA, 2, 3, 0, 2);
  EXPECT_EQ(TEX_flip_y(d, px.data(), colr.gamma_18), 0);
  const uint8_t* g = colr.gamma_18;
  const std::vector<uint8_t> want = {g[20], g[21], g[22], 23, g[24], g[25], g[26], 27, 94, 95,
                                     g[10], g[11], g[12], 13, g[14], g[15], g[16], 17, 92, 93,
                                     82,    g[1],  g[2],  3,  g[4],  g[5],  g[6],  7,  90, 91};
  EXPECT_EQ(px, want);

  std::vector<uint8_t> alpha = {1, 2, 3, 4};
  EXPECT_EQ(TEX_flip_y(desc(GL_ALPHA, 2, 2), alpha.data(), colr.gamma_18), 0);
  EXPECT_EQ(alpha, (std::vector<uint8_t>{3, 4, 1, 2}));  // one-byte formats are not corrected

  // A BGR chain: every level flipped.
  TEX_image_desc chain = desc(GL_BGR, 2, 2, 1);
  std::vector<uint8_t> c = {1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4, 9, 9, 9};
  TEX_flip_y(chain, c.data(), nullptr);
  EXPECT_EQ(c, (std::vector<uint8_t>{3, 3, 3, 4, 4, 4, 1, 1, 1, 2, 2, 2, 9, 9, 9}));
}

TEST(TexUtils, FlipOfAnUnknownFormatIsFatal) {
  tex_test::threadsafe_deaths();
  uint8_t px[8] = {};
  EXPECT_EXIT(TEX_flip_y(desc(GL_RG, 2, 2), px, nullptr), ::testing::ExitedWithCode(1),
              "Illegal format!");
}

TEST(TexUtils, EdgeCleaningFillsOnlyTransparentPixelsFromOpaqueNeighbours) {
  // 6x1: [opaque red][transparent][transparent][transparent][transparent][opaque blue]
  std::vector<uint8_t> px = {255, 0, 0, 255, 9, 9, 9, 0, 9, 9, 9,   0,
                             9,   9, 9, 0,   9, 9, 9, 0, 0, 0, 200, 255};
  TEX_clean_edge(desc(GL_RGBA, 6, 1), px.data());
  const std::vector<uint8_t> want = {255, 0, 0,   255, 255, 0, 0,   0, 255, 0, 0,   0,
                                     0,   0, 200, 0,   0,   0, 200, 0, 0,   0, 200, 255};
  EXPECT_EQ(px, want);
  // Both neighbours in reach: the mean, truncated.
  std::vector<uint8_t> mid = {255, 0, 0, 255, 9, 9, 9, 0, 0, 1, 200, 255};
  TEX_clean_edge(desc(GL_RGBA, 3, 1), mid.data());
  EXPECT_EQ(std::vector<uint8_t>(mid.begin() + 4, mid.begin() + 8),
            (std::vector<uint8_t>{127, 0, 100, 0}));
  // Nothing opaque within two pixels: unchanged.
  std::vector<uint8_t> lonely(7 * 7 * 4, 0);
  for (size_t i = 0; i < lonely.size(); i += 4) lonely[i] = 33;
  auto copy = lonely;
  TEX_clean_edge(desc(GL_RGBA, 7, 7), lonely.data());
  EXPECT_EQ(lonely, copy);
}

TEST(TexUtils, NormalMapFromBlueHeights) {
  std::vector<uint8_t> flat(4 * 4 * 4, 0);
  for (size_t i = 0; i < flat.size(); i += 4) flat[i + 2] = 90;
  TEX_make_gradient(flat.data(), desc(GL_RGBA, 4, 4), 1.0f);
  for (size_t i = 0; i < flat.size(); i += 4) {
    EXPECT_EQ(flat[i], 127);
    EXPECT_EQ(flat[i + 1], 127);
    EXPECT_EQ(flat[i + 2], 90);
    EXPECT_EQ(flat[i + 3], 0);
  }
  // 2x2 RGB, heights (0 255 / 0 0): differences to the right and upwards, wrapping.
  std::vector<uint8_t> ramp = {0, 0, 0, 0, 0, 255, 0, 0, 0, 0, 0, 0};
  TEX_make_gradient(ramp.data(), desc(GL_RGB, 2, 2), 1.0f);
  EXPECT_EQ(ramp[0], 255);  // dx = +1
  EXPECT_EQ(ramp[1], 127);  // dy = 0
  EXPECT_EQ(ramp[3], 0);    // dx = -1 (wraps to the first column)
  EXPECT_EQ(ramp[4], 0);    // dy = -1 (wraps to the first row)
  EXPECT_EQ(ramp[5], 255);  // blue kept
}

TEST(TexUtils, CoverageProfiles) {
  EXPECT_EQ(TEX_square_coverage(0.25f, 0.75f, 0.1f), 255);
  EXPECT_EQ(TEX_square_coverage(0.2f, 0.5f, 0.1f), 0);
  EXPECT_EQ(TEX_circle_coverage(0.5f, 0.5f, 0.5f), 255);  // inside the inner radius
  EXPECT_EQ(TEX_circle_coverage(0.5f, 1.0f, 0.5f), 0);    // beyond the outer radius
  EXPECT_EQ(TEX_circle_coverage(0.5f, 0.75f, 0.5f),
            127);                                         // halfway: 255 - 255 * 0.25 / 0.5 = 127.5
  EXPECT_EQ(TEX_circle_coverage(0.9f, 0.9f, 0.0f), 127);  // no width: inner equals outer
}

}  // namespace
