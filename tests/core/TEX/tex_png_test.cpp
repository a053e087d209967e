/*
 * Tests the texture module's PNG reader and writer against files that each test writes on the fly
 * with the fixtures' write_png. decode() makes one TEX_load_png call on a fresh xmap_class of the
 * file and copies the whole returned buffer into a vector, so tests compare every byte, padding
 * included. The copy length comes from buffer_size, which redoes the layout the reader must
 * produce: rows counted to a power of two when asked, each row being width times bytes per pixel
 * plus the extra row bytes. Each TexPng test owns a scratch folder, and put() writes a spec there
 * and returns its path. Writer tests parse the written file chunk by chunk and then read it back
 * through decode.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>

#include "core/TEX/TEX_image.h"
#include "core/files/xmap.h"
#include "tex_fixtures.h"

using tex_test::png_spec;
using tex_test::write_png;

namespace {

constexpr double kLinearGamma = 1.0 / 2.2;  // gAMA 45455: no correction to a 2.2 display

// ok mirrors the reader's return value; desc and bytes are meaningful only when ok is 1.
struct decoded {
  int ok = 0;
  TEX_image_desc desc{};
  OGL_normal_mode normal = normal_mode_none;
  std::vector<uint8_t> bytes;  // the whole buffer the reader allocated
};

// Example from grey_3x5 as RGBA with pow2: rows = TEX_next_pow2(5) = 8, and each row is 3 * 4 + 4
// extra = 16 bytes, so 128 bytes.
size_t buffer_size(const TEX_image_desc& d, int bpp, bool pow2) {
  const int rows = pow2 ? TEX_next_pow2(d.height) : d.height;
  return static_cast<size_t>(rows) * (static_cast<size_t>(d.width) * bpp + d.extra_row_bytes);
}

// Any format not listed counts as 3 bytes per pixel, which covers the RGB results the tests ask
// for.
int bpp_of(int format) {
  return format == GL_RGBA ? 4 : format == GL_ALPHA ? 1 : format == GL_RG ? 2 : 3;
}

// Every call maps the file anew; the tests never reuse one xmap_class across two loads.
decoded decode(const std::string& path, int format, int pow2, png_alpha_mode mode, int gamma) {
  decoded r;
  xmap_class src(path);
  unsigned char* px = nullptr;
  r.ok = TEX_load_png(path, src, &px, 0, format, 0, pow2, mode, gamma, &r.desc, &r.normal);
  if (r.ok) {
    // The length is taken from the returned desc rather than the file, so a reader that laid rows
    // out differently would fail the byte comparisons.
    r.bytes.assign(px, px + buffer_size(r.desc, bpp_of(r.desc.format), pow2));
    free(px);
  } else {
    // On failure the reader must leave the caller's pointer null, with nothing for the test to
    // free.
    EXPECT_EQ(px, nullptr);
  }
  return r;
}

// Pixel (x, y) holds 10*y + x + 1, so file row 4 reads 41, 42, 43. The values differ everywhere,
// which shows whether rows were reversed or columns shuffled.
png_spec grey_3x5() {
  png_spec s;
  s.width = 3;
  s.height = 5;
  s.colour_type = PNG_COLOR_TYPE_GRAY;
  s.gamma = kLinearGamma;
  for (int y = 0; y < 5; ++y)
    s.rows.push_back({uint8_t(10 * y + 1), uint8_t(10 * y + 2), uint8_t(10 * y + 3)});
  return s;
}

class TexPng : public ::testing::Test {
 protected:
  skr_test::scratch_dir dir;
  std::string put(const std::string& name, const png_spec& s) {
    std::string p = dir / name;
    EXPECT_TRUE(write_png(p, s));
    return p;
  }
};

// Rows 5 to 7 of the 8-row buffer and the 4 padding bytes after each row must stay zero, since
// want starts all zero.
TEST_F(TexPng, GreyAsRgbaIsPaddedToPowersOfTwoBottomUp) {
  decoded d = decode(put("g.png", grey_3x5()), GL_RGBA, 1, png_alpha_keep, 1);
  ASSERT_EQ(d.ok, 1);
  EXPECT_EQ(d.desc.format, GL_RGBA);
  EXPECT_EQ(d.desc.width, 3);
  EXPECT_EQ(d.desc.height, 5);
  // 3 pixels widen to the next power of two, 4, so each row gets one more RGBA pixel: 4 bytes.
  EXPECT_EQ(d.desc.extra_row_bytes, 4);
  EXPECT_EQ(d.desc.mipmaps, 0);
  ASSERT_EQ(d.bytes.size(), 8u * 16u);
  std::vector<uint8_t> want(8 * 16, 0);
  for (int row = 0; row < 5; ++row) {
    const int file_row = 4 - row;  // bottom-up
    for (int x = 0; x < 3; ++x) {
      const uint8_t v = uint8_t(10 * file_row + x + 1);
      uint8_t* p = &want[row * 16 + x * 4];
      p[0] = p[1] = p[2] = v;
      p[3] = 255;
    }
  }
  EXPECT_EQ(d.bytes, want);
}

TEST_F(TexPng, RowWidthWidensRowsWithoutPowerOfTwo) {
  std::string p = put("g.png", grey_3x5());
  xmap_class src(p);
  unsigned char* px = nullptr;
  TEX_image_desc desc{};
  // A row width of 6 pixels in RGB gives 18-byte rows, 9 bytes past the image's 3 * 3, so the
  // second row starts at offset 18.
  ASSERT_EQ(TEX_load_png(p, src, &px, 0, GL_RGB, 6, 0, png_alpha_keep, 0, &desc, nullptr), 1);
  EXPECT_EQ(desc.extra_row_bytes, 9);
  // Second row of the buffer is file row 3: 31, 32, 33.
  EXPECT_EQ(px[18 + 0], 31);
  EXPECT_EQ(px[18 + 3], 32);
  EXPECT_EQ(px[18 + 6], 33);
  free(px);
  // A row narrower than the image is refused.
  xmap_class again(p);
  px = nullptr;
  // A row width of 2, narrower than the 3-pixel image, is refused and px stays null.
  EXPECT_EQ(TEX_load_png(p, again, &px, 0, GL_RGB, 2, 0, png_alpha_keep, 0, &desc, nullptr), 0);
  EXPECT_EQ(px, nullptr);
}

TEST_F(TexPng, AlphaModesFollowTheFile) {
  png_spec pal;
  pal.width = 2;
  pal.height = 1;
  pal.colour_type = PNG_COLOR_TYPE_PALETTE;
  pal.gamma = kLinearGamma;
  pal.palette = {{200, 100, 50}, {1, 2, 3}};
  pal.trns = {128};
  pal.rows = {{0, 1}};
  png_spec rgb;
  rgb.width = 1;
  rgb.colour_type = PNG_COLOR_TYPE_RGB;
  rgb.gamma = kLinearGamma;
  rgb.rows = {{9, 8, 7}};
  png_spec grey = grey_3x5();
  png_spec grey_alpha;
  grey_alpha.width = 1;
  grey_alpha.colour_type = PNG_COLOR_TYPE_GRAY_ALPHA;
  grey_alpha.gamma = kLinearGamma;
  grey_alpha.rows = {{77, 66}};

  struct row {
    const char* name;
    png_spec spec;
    int requested;
    png_alpha_mode mode;
    int want_format;
    std::vector<uint8_t> want_first_bytes;
  } cases[] = {
      {"pal_rgb_switch", pal, GL_RGB, png_alpha_switch, GL_RGBA, {200, 100, 50, 128, 1, 2, 3, 255}},
      {"pal_rgb_keep", pal, GL_RGB, png_alpha_keep, GL_RGB, {200, 100, 50, 1, 2, 3}},
      {"rgb_rgba_switch", rgb, GL_RGBA, png_alpha_switch, GL_RGB, {9, 8, 7}},
      {"rgb_rgba_keep", rgb, GL_RGBA, png_alpha_keep, GL_RGBA, {9, 8, 7, 255}},
      {"grey_auto", grey, GL_RGB, png_alpha_auto, GL_ALPHA, {41, 42, 43}},
      {"rgb_auto", rgb, GL_ALPHA, png_alpha_auto, GL_RGB, {9, 8, 7}},
      {"grey_alpha_auto", grey_alpha, GL_RGB, png_alpha_auto, GL_RGBA, {77, 77, 77, 66}},
      {"grey_alpha_as_alpha", grey_alpha, GL_ALPHA, png_alpha_keep, GL_ALPHA, {77}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    decoded d = decode(put(std::string(c.name) + ".png", c.spec), c.requested, 0, c.mode, 1);
    ASSERT_EQ(d.ok, 1);
    EXPECT_EQ(d.desc.format, c.want_format);
    // Only a prefix is compared because pow2 is 0 and the rest of each buffer varies by case.
    ASSERT_GE(d.bytes.size(), c.want_first_bytes.size());
    EXPECT_EQ(std::vector<uint8_t>(d.bytes.begin(), d.bytes.begin() + c.want_first_bytes.size()),
              c.want_first_bytes);
  }
}

// With no gAMA chunk and gamma 1, colour channels are corrected and alpha is not. Gamma 0 returns
// the stored bytes. A gAMA of 1/2.2 also passes them through unchanged.
TEST_F(TexPng, GammaIsTakenFromGamaOrAssumedOneOverOnePointEight) {
  png_spec s;
  s.width = 4;
  s.colour_type = PNG_COLOR_TYPE_RGBA;
  s.rows = {{1, 64, 128, 7, 200, 0, 255, 100, 64, 64, 64, 0, 128, 128, 128, 255}};
  const std::string no_gama = put("no_gama.png", s);
  s.gamma = kLinearGamma;
  const std::string linear = put("linear.png", s);

  decoded corrected = decode(no_gama, GL_RGBA, 0, png_alpha_keep, 1);
  ASSERT_EQ(corrected.ok, 1);
  // Colour channels through the 1.8 -> 2.2 curve, alpha untouched.
  EXPECT_EQ(corrected.bytes, (std::vector<uint8_t>{3, 82, 145, 7, 209, 0, 255, 100, 82, 82, 82, 0,
                                                   145, 145, 145, 255}));
  decoded raw = decode(no_gama, GL_RGBA, 0, png_alpha_keep, 0);
  EXPECT_EQ(raw.bytes, s.rows[0]);
  decoded exact = decode(linear, GL_RGBA, 0, png_alpha_keep, 1);
  EXPECT_EQ(exact.bytes, s.rows[0]);
}

TEST_F(TexPng, NormalModeComesFromTheFirstNonEmptyComment) {
  // The cases show that keys Comment, COMMENT and comment all match and Title does not. An empty
  // comment is skipped; the first non-empty one alone decides, so "plain" before a keyword gives
  // the default. GL_ALPHA gives alpha_only even when a keyword is present.
  struct row {
    std::vector<std::pair<std::string, std::string>> texts;
    int format;
    OGL_normal_mode want;
  } cases[] = {
      {{}, GL_RGB, normal_mode_default},
      {{{"Comment", ""}, {"COMMENT", "made by hand NORMAL_HIGH_PRECISION"}},
       GL_RGB,
       normal_mode_high_precision},
      {{{"comment", "NORMAL_SEPARATE_ALPHA"}}, GL_RGB, normal_mode_separate_alpha},
      {{{"Title", "NORMAL_SEPARATE_ALPHA"}}, GL_RGB, normal_mode_default},
      {{{"Comment", "plain"}, {"Comment", "NORMAL_HIGH_PRECISION"}}, GL_RGB, normal_mode_default},
      {{{"Comment", "NORMAL_HIGH_PRECISION"}}, GL_ALPHA, normal_mode_alpha_only},
  };
  int n = 0;
  for (auto& c : cases) {
    // Traced before n is incremented, so the trace is the case index, which also names the file.
    SCOPED_TRACE(n);
    png_spec s = grey_3x5();
    s.texts = c.texts;
    decoded d = decode(put("n" + std::to_string(n++) + ".png", s), c.format, 0, png_alpha_keep, 1);
    ASSERT_EQ(d.ok, 1);
    EXPECT_EQ(d.normal, c.want);
  }
}

TEST_F(TexPng, InterlacedSubByteAndSixteenBitFilesDecodeLikePlainOnes) {
  // A 7x6 picture in three encodings: 8-bit, Adam7, 16-bit; and a 2-bit grey.
  png_spec plain;
  plain.width = 7;
  plain.height = 6;
  plain.colour_type = PNG_COLOR_TYPE_RGB;
  plain.gamma = kLinearGamma;
  png_spec wide = plain;
  wide.bit_depth = 16;
  // Each 16-bit sample has v as its high byte and 0x55 as its low byte, so reducing to 8 bits by
  // the high byte gives the plain file's bytes.
  for (int y = 0; y < 6; ++y) {
    std::vector<uint8_t> r, r16;
    for (int x = 0; x < 21; ++x) {
      uint8_t v = uint8_t((x * 37 + y * 11) & 0xFF);
      r.push_back(v);
      r16.push_back(v);
      r16.push_back(uint8_t(0x55));
    }
    plain.rows.push_back(r);
    wide.rows.push_back(r16);
  }
  png_spec adam7 = plain;
  adam7.interlace = true;
  // All three use pow2 1, so a 7x6 picture pads to 8x8 and padding is compared too.
  decoded a = decode(put("plain.png", plain), GL_RGB, 1, png_alpha_keep, 1);
  decoded b = decode(put("adam7.png", adam7), GL_RGB, 1, png_alpha_keep, 1);
  decoded c = decode(put("wide.png", wide), GL_RGB, 1, png_alpha_keep, 1);
  ASSERT_EQ(a.ok, 1);
  EXPECT_EQ(a.bytes, b.bytes);
  EXPECT_EQ(a.bytes, c.bytes);

  png_spec two_bit;
  two_bit.width = 4;
  two_bit.colour_type = PNG_COLOR_TYPE_GRAY;
  two_bit.bit_depth = 2;
  two_bit.gamma = kLinearGamma;
  // Two-bit samples packed high bits first; scaling 0..3 by 85 gives 0, 85, 170, 255.
  two_bit.rows = {{0x1B}};  // 0, 1, 2, 3
  decoded g = decode(put("two.png", two_bit), GL_ALPHA, 0, png_alpha_keep, 1);
  ASSERT_EQ(g.ok, 1);
  EXPECT_EQ(g.bytes, (std::vector<uint8_t>{0, 85, 170, 255}));
}

TEST_F(TexPng, RedGreenIsPackedToTwoBytes) {
  png_spec s;
  s.width = 2;
  s.height = 2;
  s.colour_type = PNG_COLOR_TYPE_RGB;
  s.gamma = kLinearGamma;
  s.rows = {{1, 2, 3, 4, 5, 6}, {7, 8, 9, 10, 11, 12}};
  // RG keeps red and green and drops blue: pixel (1, 2, 3) becomes 1, 2.
  decoded d = decode(put("rg.png", s), GL_RG, 0, png_alpha_keep, 1);
  ASSERT_EQ(d.ok, 1);
  EXPECT_EQ(d.desc.format, GL_RG);
  // Bottom-up: file row 1 first.
  EXPECT_EQ(std::vector<uint8_t>(d.bytes.begin(), d.bytes.begin() + 8),
            (std::vector<uint8_t>{7, 8, 10, 11, 1, 2, 4, 5}));
}

// 4 * 8 * 4 = 128 bytes: the 3x5 grey image as RGBA, padded to 4 pixels wide and 8 rows.
TEST_F(TexPng, GivenBufferMustHoldTheImage) {
  const std::string p = put("g.png", grey_3x5());
  std::vector<unsigned char> buf(4 * 8 * 4, 0xEE);
  TEX_image_desc desc{};
  {
    xmap_class src(p);
    unsigned char* px = buf.data();
    // One byte short of the 4x8 RGBA padded image: refused, nothing written.
    EXPECT_EQ(TEX_load_png(p, src, &px, 0, GL_RGBA, 0, 1, png_alpha_keep, 0, &desc, nullptr), 0);
    xmap_class src2(p);
    EXPECT_EQ(TEX_load_png(p, src2, &px, buf.size() - 1, GL_RGBA, 0, 1, png_alpha_keep, 0, &desc,
                           nullptr),
              0);
    // On refusal the caller's pointer is left as given and every byte keeps its 0xEE fill.
    EXPECT_EQ(px, buf.data());
    for (unsigned char c : buf) ASSERT_EQ(c, 0xEE);
  }
  xmap_class src(p);
  unsigned char* px = buf.data();
  EXPECT_EQ(TEX_load_png(p, src, &px, buf.size(), GL_RGBA, 0, 1, png_alpha_keep, 0, &desc, nullptr),
            1);
  // Byte 0 is the first pixel of file row 4 (41), and byte 3 is its added alpha.
  EXPECT_EQ(buf[0], 41);
  EXPECT_EQ(buf[3], 255);
}

TEST_F(TexPng, HugeAndTinySourcesAreRefused) {
  png_spec huge;
  huge.width = 20000;
  huge.height = 1;
  huge.colour_type = PNG_COLOR_TYPE_GRAY;
  huge.rows = {std::vector<uint8_t>(20000, 0)};
  // A single row 20000 pixels wide is refused without a fatal exit.
  decoded d = decode(put("huge.png", huge), GL_RGBA, 1, png_alpha_keep, 1);
  EXPECT_EQ(d.ok, 0);

  const std::string tiny = dir / "tiny.png";
  // Seven bytes, shorter than the 8-byte PNG signature.
  ASSERT_TRUE(skr_test::write_file(tiny, std::string("\x89PNG\r\n\x1a", 7)));
  decoded t = decode(tiny, GL_RGBA, 1, png_alpha_keep, 1);
  EXPECT_EQ(t.ok, 0);
}

TEST_F(TexPng, BrokenFilesEndTheProgramThroughTheAlertNotACrash) {
  tex_test::threadsafe_deaths();
  png_spec s = grey_3x5();
  s.width = 64;
  s.height = 64;
  s.rows.assign(64, std::vector<uint8_t>(64));
  // rand is unseeded, so the data is the same every run; random bytes compress poorly, so IDAT
  // runs well past the 40 bytes kept.
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) s.rows[y][x] = uint8_t(rand());
  const std::string good = put("good.png", s);
  std::string bytes = skr_test::read_file(good);
  const size_t idat = bytes.find("IDAT");
  ASSERT_NE(idat, std::string::npos);

  const std::string cut = dir / "cut.png";
  // idat points at the chunk type; the cut keeps the type and 36 data bytes, so decompression runs
  // off the end.
  ASSERT_TRUE(skr_test::write_file(cut, bytes.substr(0, idat + 40)));
  EXPECT_EXIT(decode(cut, GL_RGBA, 1, png_alpha_keep, 1), ::testing::ExitedWithCode(1),
              "PNG Read Error, overran end of buffer!(.|\n)*PING-FILE ERROR!");

  std::string garbled = bytes;
  // The bytes from the fifth byte of IDAT data onward are changed while the stored CRC is not, so
  // the chunk fails its CRC check.
  for (size_t i = idat + 8; i < idat + 40; ++i) garbled[i] = static_cast<char>(garbled[i] ^ 0x5A);
  const std::string bad_crc = dir / "crc.png";
  ASSERT_TRUE(skr_test::write_file(bad_crc, garbled));
  EXPECT_EXIT(decode(bad_crc, GL_RGBA, 1, png_alpha_keep, 1), ::testing::ExitedWithCode(1),
              "PING-FILE ERROR!");

  const std::string not_png = dir / "not.png";
  ASSERT_TRUE(skr_test::write_file(not_png, "GIF89a and more bytes"));
  // The message echoes the signature condition that failed.
  EXPECT_EXIT(decode(not_png, GL_RGBA, 1, png_alpha_keep, 1), ::testing::ExitedWithCode(1),
              "is_png=!png_sig_cmp");
}

// Reads the chunks of a PNG file: (type, data) in order.
std::vector<std::pair<std::string, std::string>> chunks(const std::string& file) {
  std::vector<std::pair<std::string, std::string>> out;
  // Skips the 8-byte signature. Each chunk is a 4-byte big-endian length, 4-byte type, data and
  // 4-byte CRC, hence 12 + len. Loops while a whole chunk header and CRC fit; CRCs are not
  // checked.
  size_t at = 8;
  while (at + 12 <= file.size()) {
    const uint32_t len = (uint8_t(file[at]) << 24) | (uint8_t(file[at + 1]) << 16) |
                         (uint8_t(file[at + 2]) << 8) | uint8_t(file[at + 3]);
    out.emplace_back(file.substr(at + 4, 4), file.substr(at + 8, len));
    at += 12 + len;
  }
  return out;
}

TEST_F(TexPng, WriterStoresBottomUpBuffersTopDownUnfiltered) {
  // 2x2 RGBA, bottom row first in memory.
  const std::vector<uint8_t> px = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  const std::string p = dir / "shot.png";
  ASSERT_TRUE(write_png_to_disk(p, 2, 2, 4, px.data()));
  const std::string file = skr_test::read_file(p);
  ASSERT_EQ(file.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  auto cs = chunks(file);
  ASSERT_GE(cs.size(), 3u);
  EXPECT_EQ(cs[0].first, "IHDR");
  // IHDR data: byte 8 is bit depth, 9 colour type, 12 interlace method.
  EXPECT_EQ(uint8_t(cs[0].second[8]), 8);   // bit depth
  EXPECT_EQ(uint8_t(cs[0].second[9]), 6);   // RGBA
  EXPECT_EQ(uint8_t(cs[0].second[12]), 0);  // not interlaced
  std::string idat;
  bool saw_gama = false;
  for (auto& c : cs) {
    if (c.first == "gAMA") {
      saw_gama = true;
      EXPECT_EQ(c.second, std::string("\x00\x00\xB1\x8F", 4));  // 45455
    }
    if (c.first == "IDAT") idat += c.second;
  }
  EXPECT_TRUE(saw_gama);
  std::vector<uint8_t> raw(64);
  uLongf raw_len = raw.size();
  ASSERT_EQ(
      uncompress(raw.data(), &raw_len, reinterpret_cast<const Bytef*>(idat.data()), idat.size()),
      Z_OK);
  raw.resize(raw_len);
  // Each row is prefixed with filter byte 0 (none), and the top row (9..16) is stored first: 2 *
  // (1 + 8) = 18 bytes.
  EXPECT_EQ(raw,
            (std::vector<uint8_t>{0, 9, 10, 11, 12, 13, 14, 15, 16, 0, 1, 2, 3, 4, 5, 6, 7, 8}));

  // Round trip through the reader.
  decoded back = decode(p, GL_RGBA, 0, png_alpha_keep, 1);
  ASSERT_EQ(back.ok, 1);
  EXPECT_EQ(back.bytes, px);

  // RGB with extra row bytes, and grey.
  TEX_image_desc rgb{GL_RGB, 1, 2, 1, 0, 1};
  const std::vector<uint8_t> rgb_px = {1, 2, 3, 99, 4, 5, 6, 99};
  ASSERT_TRUE(TEX_save_png(dir / "rgb.png", rgb, rgb_px.data()));
  decoded rgb_back = decode(dir / "rgb.png", GL_RGB, 0, png_alpha_keep, 1);
  EXPECT_EQ(rgb_back.bytes, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6}));
  TEX_image_desc grey{GL_ALPHA, 3, 1, 0, 0, 1};
  const std::vector<uint8_t> grey_px = {0, 128, 255};
  ASSERT_TRUE(TEX_save_png(dir / "grey.png", grey, grey_px.data()));
  // Colour type 0 in IHDR: a GL_ALPHA image is written as greyscale.
  EXPECT_EQ(uint8_t(chunks(skr_test::read_file(dir / "grey.png"))[0].second[9]), 0);
  decoded grey_back = decode(dir / "grey.png", GL_ALPHA, 0, png_alpha_keep, 1);
  EXPECT_EQ(grey_back.bytes, grey_px);

  // An unwritable place reports failure and leaves nothing.
  EXPECT_FALSE(write_png_to_disk(dir / "no/such/folder/x.png", 2, 2, 4, px.data()));
}

}  // namespace
