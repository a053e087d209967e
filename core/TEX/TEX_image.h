// Pixel buffers and the readers that fill them.
//
// Every image the texture code handles is a buffer described by a
// TEX_image_desc: rows bottom-up (the first row in memory is the picture's
// bottom row), each row width x bytes-per-pixel bytes followed by
// `extra_row_bytes` unused bytes; with `mipmaps` set every smaller level down
// to 1x1 follows level 0 in the same buffer.
//
// The readers decode PNG, DDS and BMP files already mapped by xmap_class into
// such buffers, flipping file rows as they go; the utilities work in place on
// the result (byte sizes, box downscale, vertical flip with S3TC blocks and
// gamma, edge cleaning, normal maps).
//
// Readers check every size and offset against the mapped file before they
// allocate or copy, and refuse images wider or taller than
// kTexMaxImageDim so that no size computation can overflow.
//
// Threads: no state is kept; any thread may call. Alerts and log lines go
// through the shared services, which lock for themselves.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include <GL/gl.h>
#include <GL/glext.h>

class xmap_class;

struct TEX_image_desc {
  int32_t format;           // GL pixel format (GL_RGBA, GL_BGR, GL_COMPRESSED_..._S3TC_..., ...)
  int32_t width;            // pixels
  int32_t height;           // pixels (rows)
  int32_t extra_row_bytes;  // unused bytes at the end of each row
  int32_t mipmaps;          // 1: every level down to 1x1 follows level 0
  int32_t layers;           // layer count (depth) of 3-D and array images
};

// How the PNG reader may change the requested format by the file's alpha.
enum png_alpha_mode {
  png_alpha_keep = 0,    // the requested format as it is
  png_alpha_switch = 1,  // GL_RGB <-> GL_RGBA by whether the file has alpha
  png_alpha_auto = 2,    // GL_RGBA with alpha, else GL_RGB (colour) or GL_ALPHA (grey)
};

// What a decoded image is for; taken from the PNG comment text.
enum OGL_normal_mode {
  normal_mode_none = 0,        // not decoded yet
  normal_mode_alpha_only = 1,  // the image is alpha only
  normal_mode_default = 2,
  normal_mode_separate_alpha = 3,  // comment holds "NORMAL_SEPARATE_ALPHA"
  normal_mode_high_precision = 4,  // comment holds "NORMAL_HIGH_PRECISION"
};

// Largest width or height any reader accepts. The texture object refuses
// anything above 4096 afterwards; this bound only keeps the readers'
// arithmetic and allocations finite (16384^2 x 4 bytes = 1 GiB < 2^31).
inline constexpr int kTexMaxImageDim = 16384;

// The next power of two at or above v (v in 1..2^30); 1 for v <= 1.
int TEX_next_pow2(int v);
bool TEX_is_pow2(int v);

// ---------------------------------------------------------------------------
// PNG (libpng)

// Decodes the PNG at src.cursor into *pixels.
//   format       GL_RGB, GL_RGBA, GL_ALPHA or GL_RG (packed to 2 bytes)
//   row_width    > 0: every row is that many pixels wide (>= the image width)
//   pow2         rows and row count extended to powers of two, padding zeroed
//   gamma        correct to the display gamma (never for GL_ALPHA)
//   normal_mode  null, or receives the mode from the comment text
// With *pixels null a buffer is allocated (malloc_can_fail) and handed back;
// the caller frees it. With *pixels set, the image must fit in
// `buffer_bytes` bytes, else nothing is written and 0 is returned.
// Returns 1 on success; 0 for a source of 7 bytes or fewer, an image outside
// 1..kTexMaxImageDim, one that does not fit, or a failed allocation (out is
// then zeroed). A wrong signature or a libpng error raises the fatal alert.
int TEX_load_png(const std::string& path, xmap_class& src, unsigned char** pixels,
                 size_t buffer_bytes, int format, int row_width, int pow2,
                 png_alpha_mode alpha_mode, int gamma, TEX_image_desc* out,
                 OGL_normal_mode* normal_mode);

// Writes a bottom-up GL_RGB, GL_RGBA or GL_ALPHA buffer as an 8-bit PNG (file
// rows top-down, no filtering, deflate level 9, gAMA 1/display gamma).
// Returns false when the file cannot be written.
bool TEX_save_png(const std::string& path, const TEX_image_desc& desc, const unsigned char* pixels);

// A packed image of `channels` bytes per pixel: 4 as RGBA, anything else RGB.
bool write_png_to_disk(const std::string& path, int width, int height, int channels,
                       const unsigned char* pixels);
// The same into a stream the caller opened (and closes); `name` only labels
// libpng's messages. Returns false when nothing or not all could be written.
bool write_png_to_stream(FILE* f, const std::string& name, int width, int height, int channels,
                         const unsigned char* pixels);

// ---------------------------------------------------------------------------
// DDS and BMP

// Reads the DDS header. Returns 1 when the file is a DXT1/3/5 or BGR(A) DDS
// whose whole level chain lies inside the mapping; *data then points at the
// mapped level 0 (nothing is copied) and *gamma is 1.8 or 2.2. Otherwise 0.
int TEX_load_dds(const std::string& path, xmap_class& src, const unsigned char** data,
                 TEX_image_desc* out, float* gamma);

// Decodes a 24-bit uncompressed BMP into *pixels as GL_RGB, GL_RGBA (magenta
// keyed to transparent black) or GL_ALPHA (grey). row_width and pow2 as for
// PNG. With *pixels null a buffer is allocated (malloc_retry); with *pixels
// set the image must fit in `buffer_bytes`. Returns 1, or 0 when the file
// has no data, its header or pixel offset lies outside the file, or its size
// is outside 1..kTexMaxImageDim or does not fit. Another depth or a
// compressed file raises the error alert.
int TEX_load_bmp(const std::string& path, xmap_class& src, unsigned char** pixels,
                 size_t buffer_bytes, int format, int row_width, int pow2, TEX_image_desc* out);

// ---------------------------------------------------------------------------
// Utilities

// Bytes of level 0, or of every level down to 1x1 when desc.mipmaps is set;
// 0 for a format without a known size.
int TEX_bytes_needed_for_image(const TEX_image_desc& desc);
// The same in 64 bits, for checks against file sizes before anything is read.
int64_t TEX_bytes_needed_for_image64(const TEX_image_desc& desc);

// Box-filters the image in place by power-of-two factors fx, fy; the
// descriptor gets the new size.
void TEX_downscale(TEX_image_desc* desc, unsigned char* pixels, int fx, int fy);

// Flips every level upside down in place; with a 256-entry gamma table the
// colour channels (and S3TC endpoints) are corrected too. Returns 1 when a
// DXT1 image holds a transparent texel.
int TEX_flip_y(const TEX_image_desc& desc, unsigned char* pixels, const uint8_t* gamma_table);

// Gives every fully transparent pixel of an RGBA image the mean colour of
// its non-transparent neighbours in the 5x5 box around it.
void TEX_clean_edge(const TEX_image_desc& desc, unsigned char* pixels);

// Replaces red and green (and, for RGBA, alpha) by a normal map derived from
// the blue channel taken as height, scaled by `strength`.
void TEX_make_gradient(unsigned char* pixels, const TEX_image_desc& desc, float strength);

// Coverage of the anti-aliased line texture's two profiles at texture
// coordinates (x, y) for a line `width` (in texture units).
unsigned char TEX_square_coverage(float x, float y, float width);
unsigned char TEX_circle_coverage(float x, float y, float width);
