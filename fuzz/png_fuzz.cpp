// The PNG reader (TEX_load_png) over a mapped file, with the request (format,
// row width, powers of two, alpha mode, gamma, normal mode, own or given
// buffer) picked from the bytes' sum so the file itself stays intact. A
// decoded image must have a size in range and fill exactly the buffer it
// claims; a refused one hands back no buffer. A libpng error ends the program
// through the fatal alert by design, which unwinds here.
#include <GL/gl.h>

#include <cstdlib>
#include <string>

#include "core/TEX/TEX_image.h"
#include "fuzz/fuzz_support.h"

namespace {
std::string s_path;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  s_path = fuzz_setup() + "image.png";
  g_fuzz_fatal_alert_ends = true;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_write_file(s_path, data, size);
  unsigned sum = 0;
  for (size_t i = 0; i < size; ++i) sum = sum * 31u + data[i];
  static const int k_formats[] = {GL_RGB, GL_RGBA, GL_ALPHA, GL_RG};
  const int format = k_formats[sum & 3];
  const int pow2 = (sum >> 2) & 1;
  const png_alpha_mode alpha = static_cast<png_alpha_mode>(((sum >> 3) & 3) % 3);
  const int gamma = (sum >> 5) & 1;
  const int row_width = ((sum >> 6) & 3) == 0 ? static_cast<int>((sum >> 8) & 0x3F) : 0;
  const bool given = ((sum >> 14) & 3) == 0;
  const size_t given_bytes = 1024;

  xmap_class src(s_path, 0, 0);
  FUZZ_CHECK(src.is_open());
  unsigned char* given_buf =
      given ? static_cast<unsigned char*>(std::malloc(given_bytes)) : nullptr;
  unsigned char* pixels = given_buf;
  TEX_image_desc desc{};
  OGL_normal_mode normal = normal_mode_none;
  int ok = 0;
  try {
    ok = TEX_load_png(s_path, src, &pixels, given ? given_bytes : 0, format, row_width, pow2, alpha,
                      gamma, &desc, (sum & 0x10000) ? &normal : nullptr);
  } catch (const fuzz_alert_end&) {
    ok = -1;
  }
  if (ok == 1) {
    FUZZ_CHECK(pixels != nullptr);
    FUZZ_CHECK(desc.width >= 1 && desc.width <= kTexMaxImageDim && desc.height >= 1 &&
               desc.height <= kTexMaxImageDim);
    const int rows = pow2 ? TEX_next_pow2(desc.height) : desc.height;
    const int bpp = desc.format == GL_RGBA ? 4 : desc.format == GL_ALPHA ? 1 : 3;
    const size_t total = (static_cast<size_t>(bpp) * desc.width + desc.extra_row_bytes) * rows;
    if (given) FUZZ_CHECK(total <= given_bytes && pixels == given_buf);
    // Every byte of the claimed image must be inside the buffer.
    volatile unsigned char touch = pixels[0] ^ pixels[total - 1];
    (void)touch;
    if (desc.format != GL_RG && desc.extra_row_bytes == 0 && !pow2) {
      TEX_image_desc d = desc;
      d.mipmaps = 0;
      (void)TEX_flip_y(d, pixels, nullptr);
    }
  } else {
    if (given)
      FUZZ_CHECK(pixels == given_buf);
    else
      FUZZ_CHECK(pixels == nullptr);
  }
  if (pixels != given_buf) std::free(pixels);
  std::free(given_buf);
  return 0;
}
