/*
 * Checks the DDS and BMP texture loaders on hand-built files. Each fixture writes the bytes to a
 * scratch file, maps it with xmap_class, and calls the loader. For DDS, the loader must pick a
 * format, mipmap chain and gamma from the header, point the data straight into the mapping, and
 * refuse data too short for the chain or sizes that cannot form an image. For BMP, the loader
 * converts bottom-up BGR rows to RGBA, RGB or alpha, with row padding, magenta keying and gamma,
 * and refuses broken headers before allocating.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "core/OGL/colr.h"
#include "core/TEX/TEX_image.h"
#include "core/files/xmap.h"
#include "tex_fixtures.h"

using tex_test::bmp_file;
using tex_test::dds_file;

namespace {

// These are the header flag, pixel-format flag and caps bits that dds_file writes.
constexpr uint32_t kMipCount = 0x20000;
constexpr uint32_t kFourCC = 0x4, kRgb = 0x40, kAlpha = 0x1;
constexpr uint32_t kCapsMip = 0x400000, kCapsGamma18 = 0x8;

class TexDds : public ::testing::Test {
 protected:
  skr_test::scratch_dir dir;
  // On success, the loader's data pointer must sit just past the 128-byte header inside the
  // mapping, aliasing the file bytes rather than a copy; on failure it must be null.
  int read(const std::string& bytes, TEX_image_desc* desc, float* gamma,
           const unsigned char** data = nullptr) {
    const std::string p = dir / "t.dds";
    EXPECT_TRUE(skr_test::write_file(p, bytes));
    xmap_class src(p);
    const unsigned char* d = nullptr;
    int ok = TEX_load_dds(p, src, &d, desc, gamma);
    if (ok) {
      EXPECT_EQ(d, src.begin + 128);
      EXPECT_EQ(memcmp(d, bytes.data() + 128, bytes.size() - 128), 0);
    } else {
      EXPECT_EQ(d, nullptr);
    }
    // The data points into src's mapping, which ends when this function returns, so it must never
    // escape.
    if (data) *data = nullptr;  // the mapping ends with src
    return ok;
  }
};

TEST_F(TexDds, HeaderChoosesFormatGammaAndChain) {
  struct row {
    const char* name;
    uint32_t flags, pf;
    const char* fourcc;
    uint32_t caps;
    int bytes;  // data after the header
    int ok, format, mipmaps;
    float gamma;
  } cases[] = {
      // 8x8 DXT1 chain: 32 + 8 + 8 + 8 bytes.
      {"dxt1_chain_18", kMipCount, kFourCC, "DXT1", kCapsMip | kCapsGamma18, 56, 1,
       GL_COMPRESSED_RGB_S3TC_DXT1_EXT, 1, 1.8f},
      {"dxt1_caps_only", 0, kFourCC, "DXT1", kCapsMip, 32, 1, GL_COMPRESSED_RGB_S3TC_DXT1_EXT, 0,
       2.2f},
      {"dxt3_chain", kMipCount, kFourCC, "DXT3", kCapsMip, 112, 1, GL_COMPRESSED_RGBA_S3TC_DXT3_EXT,
       1, 2.2f},
      {"dxt5_chain", kMipCount, kFourCC, "DXT5", kCapsMip, 112, 1, GL_COMPRESSED_RGBA_S3TC_DXT5_EXT,
       1, 2.2f},
      {"dxt5_with_rgb", kMipCount, kFourCC | kRgb, "DXT5", kCapsMip, 8 * 8 * 3 + 16 * 3 + 4 * 3 + 3,
       1, GL_BGR, 1, 2.2f},
      {"bgra", 0, kRgb | kAlpha, nullptr, 0, 8 * 8 * 4, 1, GL_BGRA, 0, 2.2f},
      {"ati2", kMipCount, kFourCC, "ATI2", kCapsMip, 256, 0, 0, 0, 2.2f},
      {"no_format", kMipCount, 0, "DXT1", kCapsMip, 256, 0, 0, 0, 2.2f},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    TEX_image_desc d{};
    float gamma = 0;
    const int ok = read(
        dds_file(c.flags, 8, 8, c.pf, c.fourcc, c.caps, std::string(c.bytes, '\x11')), &d, &gamma);
    EXPECT_EQ(ok, c.ok);
    if (!ok) continue;
    EXPECT_EQ(d.format, c.format);
    EXPECT_EQ(d.width, 8);
    EXPECT_EQ(d.height, 8);
    EXPECT_EQ(d.extra_row_bytes, 0);
    EXPECT_EQ(d.mipmaps, c.mipmaps);
    EXPECT_FLOAT_EQ(gamma, c.gamma);
  }
}

TEST_F(TexDds, DataMustCoverTheWholeChainAndSizesMustBeSane) {
  TEX_image_desc d{};
  float gamma = 0;
  // 16x8 DXT5 chain: 128 + 32 + 16 + 16 + 16 = 208 bytes.
  EXPECT_EQ(read(dds_file(kMipCount, 16, 8, kFourCC, "DXT5", kCapsMip, std::string(208, 'x')), &d,
                 &gamma),
            1);
  // One byte short of the chain is refused, not loaded partly.
  EXPECT_EQ(read(dds_file(kMipCount, 16, 8, kFourCC, "DXT5", kCapsMip, std::string(207, 'x')), &d,
                 &gamma),
            0);
  EXPECT_EQ(read(dds_file(kMipCount, 16, 8, kFourCC, "DXT5", kCapsMip, ""), &d, &gamma), 0);
  // Without a chain only level 0 must be there.
  EXPECT_EQ(read(dds_file(0, 16, 8, kFourCC, "DXT5", 0, std::string(128, 'x')), &d, &gamma), 1);
  EXPECT_EQ(read(dds_file(0, 16, 8, kFourCC, "DXT5", 0, std::string(127, 'x')), &d, &gamma), 0);
  // Sizes that would overflow or make no image.
  for (auto wh : {std::pair{0, 8}, {8, 0}, {-8, 8}, {8, -4}, {1 << 20, 4}, {4, 0x7FFFFFFF}}) {
    SCOPED_TRACE(wh.first);
    EXPECT_EQ(read(dds_file(kMipCount, wh.first, wh.second, kFourCC, "DXT1", kCapsMip,
                            std::string(4096, 'x')),
                   &d, &gamma),
              0);
  }
  // A header cut short, and a file that is not a DDS at all.
  EXPECT_EQ(read(dds_file(0, 4, 4, kFourCC, "DXT1", 0, "").substr(0, 100), &d, &gamma), 0);
  EXPECT_EQ(read(std::string(300, 'D'), &d, &gamma), 0);
}

class TexBmp : public ::testing::Test {
 protected:
  skr_test::scratch_dir dir;
  struct result {
    int ok = 0;
    TEX_image_desc desc{};
    std::vector<uint8_t> bytes;
  };
  // A buffer size of 0 with a null pointer makes the loader allocate; that buffer is released with
  // free. When pow2 is set, the row count is padded to the next power of two.
  result read(const std::string& file, int format, int pow2, int row_width = 0) {
    result r;
    const std::string p = dir / "t.bmp";
    EXPECT_TRUE(skr_test::write_file(p, file));
    xmap_class src(p);
    unsigned char* px = nullptr;
    r.ok = TEX_load_bmp(p, src, &px, 0, format, row_width, pow2, &r.desc);
    if (r.ok) {
      const int b = format == GL_RGBA ? 4 : format == GL_RGB ? 3 : 1;
      const int rows = pow2 ? TEX_next_pow2(r.desc.height) : r.desc.height;
      r.bytes.assign(px, px + rows * (b * r.desc.width + r.desc.extra_row_bytes));
      free(px);
    } else {
      EXPECT_EQ(px, nullptr);
    }
    return r;
  }
};

// 3x2: bottom row (blue-ish, magenta, grey 64), top row (1, 2, 3 ...).
std::vector<uint8_t> rows_3x2() {
  return {// B G R, 3 pixels, 3 padding bytes
          200, 10, 20, 255, 0, 255, 64, 64, 64, 0xAA, 0xAA, 0xAA,
          1,   2,  3,  4,   5, 6,   7,  8,  9,  0xBB, 0xBB, 0xBB};
}

TEST_F(TexBmp, RgbaPaddedKeyedAndGammaCorrected) {
  result r = read(bmp_file(3, 2, rows_3x2()), GL_RGBA, 1);
  ASSERT_EQ(r.ok, 1);
  EXPECT_EQ(r.desc.width, 3);
  EXPECT_EQ(r.desc.height, 2);
  // Width 3 is padded to 4 pixels: one extra pixel of 4 bytes per row.
  EXPECT_EQ(r.desc.extra_row_bytes, 4);
  const uint8_t* g = colr.gamma_18;
  ASSERT_EQ(g[64], 82);
  const std::vector<uint8_t> want = {
      g[20], g[10], g[200], 255, 0,    0,    0,    0,   82,   82,   82,   255, 0, 0, 0, 0,
      g[3],  g[2],  g[1],   255, g[6], g[5], g[4], 255, g[9], g[8], g[7], 255, 0, 0, 0, 0};
  EXPECT_EQ(r.bytes, want);
}

TEST_F(TexBmp, RgbKeepsMagentaAndAlphaAveragesChannels) {
  result rgb = read(bmp_file(3, 2, rows_3x2()), GL_RGB, 0);
  ASSERT_EQ(rgb.ok, 1);
  EXPECT_EQ(rgb.desc.extra_row_bytes, 0);
  EXPECT_EQ(std::vector<uint8_t>(rgb.bytes.begin() + 3, rgb.bytes.begin() + 6),
            (std::vector<uint8_t>{255, 0, 255}));
  result a = read(bmp_file(3, 2, rows_3x2()), GL_ALPHA, 0, 5);
  ASSERT_EQ(a.ok, 1);
  // A row width of 5 alpha bytes against an image 3 wide leaves 2 extra bytes per row.
  EXPECT_EQ(a.desc.extra_row_bytes, 2);
  // Alpha is the plain average of the raw file bytes, with no gamma.
  EXPECT_EQ(a.bytes[0], (200 + 10 + 20) / 3);
  EXPECT_EQ(a.bytes[1], (255 + 0 + 255) / 3);
  // The second row starts at byte 5 because rows are 5 bytes wide.
  EXPECT_EQ(a.bytes[5], (1 + 2 + 3) / 3);
}

TEST_F(TexBmp, MalformedFilesAreRefusedBeforeAnythingIsSized) {
  const auto px = rows_3x2();
  struct row {
    const char* name;
    std::string file;
  } cases[] = {
      {"negative_height", bmp_file(3, -2, px)},
      {"zero_width", bmp_file(0, 2, px)},
      {"huge", bmp_file(100000, 100000, px)},
      {"offset_past_end", bmp_file(3, 2, px, 24, 0, 0x7FFFFFF0)},
      {"header_cut", bmp_file(3, 2, px).substr(0, 40)},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read(c.file, GL_RGBA, 1).ok, 0);
  }
  // Pixel data cut short: what is missing stays zero, nothing is read past the end.
  result cut = read(bmp_file(3, 2, px).substr(0, 54 + 12 + 4), GL_RGB, 0);
  ASSERT_EQ(cut.ok, 1);
  EXPECT_EQ(cut.bytes[9], colr.gamma_18[3]);  // top row, first pixel: complete
  // Byte 12 is the red of the top row's second pixel; the file stops before it.
  EXPECT_EQ(cut.bytes[12], 0);                // second pixel: cut
  EXPECT_EQ(cut.bytes[17], 0);
}

TEST_F(TexBmp, GivenBufferMustHoldTheImage) {
  const std::string p = dir / "t.bmp";
  ASSERT_TRUE(skr_test::write_file(p, bmp_file(3, 2, rows_3x2())));
  std::vector<unsigned char> buf(32, 0xEE);
  TEX_image_desc d{};
  xmap_class src(p);
  unsigned char* px = buf.data();
  // The RGBA image needs 2 rows × 16 bytes = 32. A 31-byte buffer is refused before any byte is
  // written.
  EXPECT_EQ(TEX_load_bmp(p, src, &px, 31, GL_RGBA, 0, 1, &d), 0);
  for (unsigned char c : buf) ASSERT_EQ(c, 0xEE);
  EXPECT_EQ(TEX_load_bmp(p, src, &px, 32, GL_RGBA, 0, 1, &d), 1);
  // The buffer holds the bottom row's magenta pixel as alpha 0, because it was keyed out.
  EXPECT_EQ(buf[1 * 4 + 3], 0);  // the bottom row's magenta pixel
}

TEST_F(TexBmp, WrongDepthAndCompressionRaiseTheErrorAlert) {
  tex_test::threadsafe_deaths();
  // A depth of 8 and a compression value of 1 both end the process with exit code 1 and the error
  // text.
  EXPECT_EXIT(read(bmp_file(3, 2, rows_3x2(), 8), GL_RGB, 0), ::testing::ExitedWithCode(1),
              "Wrong bitmap color depth for texture!");
  EXPECT_EXIT(read(bmp_file(3, 2, rows_3x2(), 24, 1), GL_RGB, 0), ::testing::ExitedWithCode(1),
              "Bitmap is compressed!");
}

}  // namespace
