// DDS header reading and 24-bit BMP decoding (see TEX_image.h).
#include <cstring>

#include "core/OGL/colr.h"
#include "core/TEX/TEX_image.h"
#include "core/TEX/TEX_private.h"
#include "core/files/xmap.h"
#include "core/memory/memory.h"
#include "core/ui/alert.h"

namespace {

// These are passed to the bitmap alerts below as their source name and line numbers.
const char* const k_src_bmp = "core/TEX/TEX_bmp";
constexpr int k_line_bmp_format = 30;
constexpr int k_line_bmp_depth = 51;
constexpr int k_line_bmp_compressed = 52;

// DDS: a 4-byte magic plus a 124-byte header. BMP: a 14-byte file header plus a 40-byte info
// header.
constexpr size_t k_dds_header_bytes = 128;
constexpr size_t k_bmp_header_bytes = 54;

// The value is built from single bytes, so the result does not depend on host byte order or
// alignment; bytes 01 02 03 04 give 0x04030201.
uint32_t le32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
uint16_t le16(const unsigned char* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

}  // namespace

// On a 0 return, data is null, out is empty and gamma is 2.2. A file without the magic, or with a
// pixel format it cannot map, returns 0 without logging.
int TEX_load_dds(const std::string& path, xmap_class& src, const unsigned char** data,
                 TEX_image_desc* out, float* gamma) {
  *data = nullptr;
  *out = TEX_image_desc{};
  *gamma = 2.2f;
  if (!src.is_open() || src.size() < 4 || memcmp(src.begin, "DDS ", 4) != 0) return 0;
  if (src.size() < k_dds_header_bytes) {
    tex_log_damaged(path, "the DDS header is cut short");
    return 0;
  }
  const unsigned char* h = src.begin;
  // These are DDS header offsets: flags at 8, height at 12, width at 16, pixel-format flags at 80,
  // the four-character code at 84 and caps at 108.
  const uint32_t header_flags = le32(h + 8);
  const int32_t height = static_cast<int32_t>(le32(h + 12));
  const int32_t width = static_cast<int32_t>(le32(h + 16));
  const uint32_t pf_flags = le32(h + 80);
  const uint32_t caps = le32(h + 108);

  int format = 0;
  // 0x40 marks uncompressed RGB data, with 0x1 adding alpha; 0x4 marks a four-character code, of
  // which only the three DXT forms are taken.
  if (pf_flags & 0x40u) {
    format = (pf_flags & 0x1u) ? GL_BGRA : GL_BGR;
  } else if (pf_flags & 0x4u) {
    if (memcmp(h + 84, "DXT1", 4) == 0)
      format = GL_COMPRESSED_RGB_S3TC_DXT1_EXT;
    else if (memcmp(h + 84, "DXT3", 4) == 0)
      format = GL_COMPRESSED_RGBA_S3TC_DXT3_EXT;
    else if (memcmp(h + 84, "DXT5", 4) == 0)
      format = GL_COMPRESSED_RGBA_S3TC_DXT5_EXT;
  }
  if (format == 0) return 0;

  TEX_image_desc d{};
  d.format = format;
  d.width = width;
  d.height = height;
  d.extra_row_bytes = 0;
  // A mip chain is taken only when the header flag and the caps bit are both set.
  d.mipmaps = ((header_flags & 0x20000u) && (caps & 0x400000u)) ? 1 : 0;
  d.layers = 1;
  // The size is checked before the byte count is computed from it, which keeps that computation
  // bounded.
  if (width < 1 || height < 1 || width > kTexMaxImageDim || height > kTexMaxImageDim) {
    tex_log_damaged(path, "the DDS size is out of range");
    return 0;
  }
  // The level chain must lie inside the file: the texture object copies it
  // straight from the mapping.
  const int64_t need = TEX_bytes_needed_for_image64(d);
  // The earlier size check guarantees at least 128 bytes, so subtracting the header size cannot
  // wrap around.
  if (need <= 0 || static_cast<uint64_t>(need) > src.size() - k_dds_header_bytes) {
    tex_log_damaged(path, "the DDS data are cut short");
    return 0;
  }
  *gamma = (caps & 0x8u) ? 1.8f : 2.2f;
  *out = d;
  *data = src.begin + k_dds_header_bytes;
  return 1;
}

// pixels is either a caller buffer of buffer_bytes or null, in which case a buffer of the needed
// size is allocated. Row padding comes from row_width, or from pow2, which overrides it.
int TEX_load_bmp(const std::string& path, xmap_class& src, unsigned char** pixels,
                 size_t buffer_bytes, int format, int row_width, int pow2, TEX_image_desc* out) {
  *out = TEX_image_desc{};
  // b is the number of bytes per output pixel. An unknown format raises an alert but decoding
  // continues at 1 byte per pixel.
  int b = 1;
  if (format == GL_RGB) {
    b = 3;
  } else if (format == GL_RGBA) {
    b = 4;
  } else if (format != GL_ALPHA) {
    __MACIBM_alert(0, "Illegal desired format for bmp.", path, "", "", alert_error, k_src_bmp,
                   k_line_bmp_format);
    b = 1;
  }
  if (!src.is_open() || src.size() == 0) return 0;
  if (src.size() < k_bmp_header_bytes) {
    tex_log_damaged(path, "the BMP header is cut short");
    return 0;
  }
  const unsigned char* h = src.begin;
  // These are BMP offsets: pixel-data offset at 10, width at 18, height at 22, bit depth at 28 and
  // compression at 30.
  const uint32_t data_offset = le32(h + 10);
  const int32_t width = static_cast<int32_t>(le32(h + 18));
  const int32_t height = static_cast<int32_t>(le32(h + 22));
  const uint16_t bits = le16(h + 28);
  const uint32_t compression = le32(h + 30);
  if (bits != 24) {
    __MACIBM_alert(0, "Wrong bitmap color depth for texture!", "We need 24-bit color.", "", path,
                   alert_error, k_src_bmp, k_line_bmp_depth);
    return 0;
  }
  if (compression != 0) {
    __MACIBM_alert(0, "Bitmap is compressed!", "", "", path, alert_error, k_src_bmp,
                   k_line_bmp_compressed);
    return 0;
  }
  // A top-down (negative-height) or empty bitmap, or one larger than any
  // texture, is refused before anything is sized from it.
  if (width < 1 || height < 1 || width > kTexMaxImageDim || height > kTexMaxImageDim) {
    tex_log_damaged(path, "the BMP size is out of range");
    return 0;
  }
  if (data_offset > src.size()) {
    tex_log_damaged(path, "the BMP pixel offset lies beyond the end of the file");
    return 0;
  }
  int extra_px = 0;
  if (row_width > 0) extra_px = row_width - width;
  // Example: a width of 100 with pow2 set pads each row by 28 pixels, up to 128.
  if (pow2) extra_px = TEX_next_pow2(width) - width;
  if (extra_px < 0 || (row_width > kTexMaxImageDim)) {
    tex_log_damaged(path, "the BMP is wider than its rows");
    return 0;
  }
  const int rows = pow2 ? TEX_next_pow2(height) : height;
  const size_t extra = static_cast<size_t>(b) * static_cast<size_t>(extra_px);
  const size_t stride = static_cast<size_t>(b) * static_cast<size_t>(width) + extra;
  // Example: RGBA, 100 x 60, pow2 set: extra is 112 bytes, stride 512 bytes, 64 rows, so total is
  // 32768 bytes.
  const size_t total = stride * static_cast<size_t>(rows);

  TEX_image_desc d{};
  d.format = format;
  d.width = width;
  d.height = height;
  d.extra_row_bytes = static_cast<int32_t>(extra);
  d.mipmaps = 0;
  d.layers = 1;

  // A caller buffer that is too small is refused before any byte is written.
  if (*pixels != nullptr && total > buffer_bytes) {
    tex_log_damaged(path, "the BMP does not fit in its buffer");
    return 0;
  }
  if (*pixels == nullptr) *pixels = static_cast<unsigned char*>(malloc_retry(total));
  unsigned char* buf = *pixels;
  // Source values go through the 1.8-to-display table unless the display gamma is already 1.8.
  const uint8_t* gamma = colr.gamma == 1.8f ? nullptr : colr.gamma_18;
  // BMP rows are padded to 4 bytes; for example, a width of 5 gives 15 bytes, read as 16.
  const size_t src_stride = (static_cast<size_t>(width) * 3 + 3) & ~static_cast<size_t>(3);
  const size_t size = src.size();
  // Pixels past the end of a short file are skipped; they read as zero
  // rather than as whatever the buffer held.
  const bool short_file = static_cast<size_t>(data_offset) +
                              static_cast<size_t>(height - 1) * src_stride +
                              3 * static_cast<size_t>(width) >
                          size;
  // Without pow2 padding or a short file, the loop writes every pixel byte, so zeroing is skipped.
  if ((pow2 && (extra > 0 || rows > height)) || short_file) memset(buf, 0, total);
  for (int i = 0; i < height; ++i) {
    unsigned char* o = buf + static_cast<size_t>(i) * stride;
    // Output row i is file row i, so the bitmap's bottom-up row order is kept.
    const size_t row_start = static_cast<size_t>(data_offset) + static_cast<size_t>(i) * src_stride;
    // Rows and pixels from the end of the file on were zeroed above; a
    // file far shorter than its header says is not walked pixel by pixel.
    if (row_start >= size) break;
    for (int j = 0; j < width; ++j, o += b) {
      const size_t at = row_start + static_cast<size_t>(j) * 3;
      if (at + 3 > size) break;  // past the end of the file: left as it is
      // BMP stores each pixel as blue, green, red.
      const unsigned char B = h[at], G = h[at + 1], R = h[at + 2];
      if (b == 1) {
        // Alpha output is the plain channel average; for example, (30, 60, 90) gives 60.
        o[0] = static_cast<unsigned char>((B + G + R) / 3);
        continue;
      }
      // In RGBA output, pure magenta becomes fully transparent black.
      if (b == 4 && B == 255 && G == 0 && R == 255) {
        o[0] = o[1] = o[2] = o[3] = 0;
        continue;
      }
      o[0] = gamma ? gamma[R] : R;
      o[1] = gamma ? gamma[G] : G;
      o[2] = gamma ? gamma[B] : B;
      if (b == 4) o[3] = 255;
    }
  }
  *out = d;
  return 1;
}
