// Image fixtures made by the tests themselves: PNGs written with libpng
// (palette, tRNS, 16-bit, sub-byte grey, Adam7, text chunks before IDAT),
// DDS headers with hand-made blocks, 24-bit BMPs, and a capture of the log
// stream. Nothing here is read from outside the test's own folder.
#pragma once

#include <gtest/gtest.h>
#include <png.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/utils/log.h"
#include "core/utils/log_internal.h"
#include "support/scratch_dir.h"

namespace tex_test {

// libsquish and Mesa start threads of their own, so death tests re-run the
// test binary instead of forking a copy of a threaded process. Call at the
// start of a test that uses EXPECT_EXIT.
inline void threadsafe_deaths() {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
}

struct png_spec {
  int width = 1, height = 1;
  int colour_type = PNG_COLOR_TYPE_RGB;
  int bit_depth = 8;
  // Rows top-down as the file stores them, packed to the bit depth.
  std::vector<std::vector<uint8_t>> rows;
  double gamma = 0.0;  // 0: no gAMA chunk
  std::vector<png_color> palette;
  std::vector<uint8_t> trns;  // palette alphas
  bool trns_grey = false;     // a tRNS chunk keying grey value trns_grey_value
  int trns_grey_value = 0;
  std::vector<std::pair<std::string, std::string>> texts;  // before IDAT
  bool interlace = false;
};

inline bool write_png(const std::string& path, const png_spec& s) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    fclose(f);
    return false;
  }
  png_init_io(png, f);
  png_set_IHDR(png, info, s.width, s.height, s.bit_depth, s.colour_type,
               s.interlace ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  if (s.gamma > 0) png_set_gAMA(png, info, s.gamma);
  if (!s.palette.empty())
    png_set_PLTE(png, info, s.palette.data(), static_cast<int>(s.palette.size()));
  if (!s.trns.empty())
    png_set_tRNS(png, info, s.trns.data(), static_cast<int>(s.trns.size()), nullptr);
  if (s.trns_grey) {
    png_color_16 key{};
    key.gray = static_cast<png_uint_16>(s.trns_grey_value);
    png_set_tRNS(png, info, nullptr, 0, &key);
  }
  std::vector<png_text> texts(s.texts.size());
  for (size_t i = 0; i < s.texts.size(); ++i) {
    texts[i].compression = PNG_TEXT_COMPRESSION_NONE;
    texts[i].key = const_cast<char*>(s.texts[i].first.c_str());
    texts[i].text = const_cast<char*>(s.texts[i].second.c_str());
  }
  if (!texts.empty()) png_set_text(png, info, texts.data(), static_cast<int>(texts.size()));
  png_write_info(png, info);
  std::vector<png_bytep> rows;
  for (auto& r : s.rows) rows.push_back(const_cast<png_bytep>(r.data()));
  png_write_image(png, rows.data());
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return fclose(f) == 0;
}

// A 128-byte DDS header followed by `data`.
inline std::string dds_file(uint32_t header_flags, int width, int height, uint32_t pf_flags,
                            const char* fourcc, uint32_t caps, const std::string& data) {
  std::string h(128, '\0');
  auto put = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) h[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  memcpy(h.data(), "DDS ", 4);
  put(4, 124);
  put(8, header_flags);
  put(12, static_cast<uint32_t>(height));
  put(16, static_cast<uint32_t>(width));
  put(76, 32);
  put(80, pf_flags);
  if (fourcc) memcpy(h.data() + 84, fourcc, 4);
  put(108, caps);
  return h + data;
}

// A 24-bit BMP: pixels are B, G, R triples, rows bottom-up, each row padded
// to 4 bytes. `height` is written as given (negative: top-down).
inline std::string bmp_file(int width, int height, const std::vector<uint8_t>& bgr_rows_bottom_up,
                            int bits = 24, uint32_t compression = 0, uint32_t data_offset = 54) {
  std::string h(54, '\0');
  auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) h[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  auto put16 = [&](size_t at, uint16_t v) {
    h[at] = static_cast<char>(v & 0xFF);
    h[at + 1] = static_cast<char>(v >> 8);
  };
  h[0] = 'B';
  h[1] = 'M';
  put32(2, static_cast<uint32_t>(54 + bgr_rows_bottom_up.size()));
  put32(10, data_offset);
  put32(14, 40);
  put32(18, static_cast<uint32_t>(width));
  put32(22, static_cast<uint32_t>(height));
  put16(26, 1);
  put16(28, static_cast<uint16_t>(bits));
  put32(30, compression);
  return h + std::string(bgr_rows_bottom_up.begin(), bgr_rows_bottom_up.end());
}

// Sends the log stream to a file of the test's own folder for its lifetime.
class log_capture {
 public:
  log_capture() {
    static bool started = false;
    if (!started) skyrend_log_start();
    started = true;
    skyrend_log_reset_for_tests();
    xer.clear();
    xer.open(dir_ / "log.txt", std::ios::out | std::ios::trunc | std::ios::binary);
  }
  ~log_capture() { skyrend_log_close_stream(); }
  std::string text() {
    skyrend_log_flush();
    return skr_test::read_file(dir_ / "log.txt");
  }

 private:
  skr_test::scratch_dir dir_;
};

}  // namespace tex_test
