// PNG decoding straight from a mapped file, and PNG writing (see TEX_image.h).
//
// libpng reports errors by longjmp. Nothing in the functions that set the
// return point has a destructor, and everything the error path frees lives
// in a png_job record reached through a pointer, so the values it sees are
// the ones last stored.
#include <png.h>
#include <zlib.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/OGL/colr.h"
#include "core/TEX/TEX_image.h"
#include "core/TEX/TEX_private.h"
#include "core/files/paths.h"
#include "core/files/xmap.h"
#include "core/memory/memory.h"
#include "core/ui/alert.h"

namespace {

// Source name and constants passed with each alert, so its report tells where in the PNG code it
// was raised.
const char* const k_src_png = "core/TEX/TEX_png";
constexpr int k_line_png_error = 19;
constexpr int k_line_no_png_ptr = 59;
constexpr int k_line_no_info_ptr = 64;
constexpr int k_line_bad_sig = 78;
constexpr int k_line_setjmp = 86;
constexpr int k_line_bad_bpp = 172;
constexpr int k_line_bad_write_format = 239;

// Everything a decode or an encode shares with libpng's callbacks and with
// its own error path.
struct png_job {
  // Used only in messages; it points at the caller's path string, which outlives the job.
  const std::string* path;
  // The reader's window over the mapped file. my_readbuf advances cursor and never passes end, and
  // my_malloc takes the remaining span as its size cap. end stays null in a writer, which turns
  // that cap off.
  const unsigned char* cursor;  // reader: next byte to hand to libpng
  const unsigned char* end;
  png_structp png;
  png_infop info;
  // release_read frees this table and nulls it, so a second release frees nothing.
  png_bytep* volatile rows;            // freed on every way out
  // Nulled once the buffer is handed to the caller, so a failure path never frees a buffer the
  // caller supplied or now owns.
  unsigned char* volatile own_pixels;  // buffer this call allocated; freed on failure
  FILE* volatile file;                 // writer
};

// A reader's allocations are bounded by its file: libpng allocates a chunk's
// declared length before it finds the file too short for it (its own chunk
// limit only warns when reading). Nothing it keeps for a real file is larger
// than the file or than its 8 MB limit for inflated text. A refused
// allocation is libpng's out-of-memory case: a skipped text chunk or an error.
png_voidp my_malloc(png_structp png, png_alloc_size_t size) {
  const auto* job = static_cast<const png_job*>(png_get_mem_ptr(png));
  // Example: with 100 KB left after the cursor the cap is 8,000,000 bytes; with 20 MB left it is
  // those 20 MB.
  if (job != nullptr && job->end != nullptr &&
      size > std::max<png_alloc_size_t>(8000000,
                                        static_cast<png_alloc_size_t>(job->end - job->cursor)))
    return nullptr;
  return malloc_can_fail(static_cast<unsigned long>(size));
}
void my_free(png_structp, png_voidp p) {
  free(p);
}

// libpng's read callback copies the next length bytes from the mapped window. A request beyond end
// goes to png_error, which longjmps to decode's error branch instead of reading outside the map.
void my_readbuf(png_structp png, png_bytep out, png_size_t length) {
  auto* job = static_cast<png_job*>(png_get_io_ptr(png));
  if (length > static_cast<size_t>(job->end - job->cursor)) {
    png_error(png, "PNG Read Error, overran end of buffer!");
    // Not reached, because png_error does not return.
    return;
  }
  memcpy(out, job->cursor, length);
  job->cursor += length;
}

// Warnings only go to the log, with the file path, and decoding goes on.
void my_warning(png_structp png, png_const_charp message) {
  auto* job = static_cast<png_job*>(png_get_error_ptr(png));
  tex_log_plain(std::string("PNG warning! ") + message + ", " + *job->path + "\n");
}

// Raises a warning alert naming the path, then longjmps to the setjmp in decode or encode; it must
// not return into libpng.
void my_error(png_structp png, png_const_charp message) {
  auto* job = static_cast<png_job*>(png_get_error_ptr(png));
  __MACIBM_alert(0, "PNG error!", message, *job->path, "", alert_warning, k_src_png,
                 k_line_png_error);
  png_longjmp(png, 1);
}

// A short fwrite becomes a libpng error, so encode unwinds and returns false.
void my_write(png_structp png, png_bytep data, png_size_t length) {
  auto* job = static_cast<png_job*>(png_get_io_ptr(png));
  if (fwrite(data, 1, length, job->file) != length)
    png_error(png, "PNG Write Error, the disk refused the data!");
}

void my_flush(png_structp png) {
  auto* job = static_cast<png_job*>(png_get_io_ptr(png));
  fflush(job->file);
}

// Destroys the read structs (info only if it was made) and the row table; png_destroy_read_struct
// nulls job->png, so a repeated call is harmless.
void release_read(png_job* job) {
  png_destroy_read_struct(&job->png, job->info ? &job->info : nullptr, nullptr);
  free(job->rows);
  job->rows = nullptr;
}

// Decodes after the structures exist. Returns 1, 0 (refused, out zeroed), or
// ends the program through the fatal alert on a libpng error.
int decode(png_job* job, unsigned char** pixels, size_t buffer_bytes, int requested_format,
           int row_width, int pow2, png_alpha_mode alpha_mode, int gamma, TEX_image_desc* out,
           OGL_normal_mode* normal_mode) {
  png_structp png = job->png;
  png_infop info = job->info;
  // Error branch, entered through my_error's longjmp: it frees what decode allocated, then raises
  // the fatal alert.
  if (setjmp(png_jmpbuf(png))) {
    unsigned char* own = job->own_pixels;
    release_read(job);
    if (own) {
      free(own);
      *pixels = nullptr;
    }
    __MACIBM_alert(0, "PING-FILE ERROR!", "setjmp(png_ptr->jmpbuf", *job->path, "", alert_fatal,
                   k_src_png, k_line_setjmp);
    return 0;
  }
  png_set_read_fn(png, job, my_readbuf);
  // TEX_load_png has already checked the 8-byte signature at this cursor, so it is skipped and
  // libpng is told so.
  job->cursor += 8;
  png_set_sig_bytes(png, 8);
  png_read_info(png, info);

  png_uint_32 width = 0, height = 0;
  int bit_depth = 0, colour_type = 0, interlace = 0;
  png_get_IHDR(png, info, &width, &height, &bit_depth, &colour_type, &interlace, nullptr, nullptr);
  // Makes png_read_image de-interlace Adam7 files into whole rows.
  png_set_interlace_handling(png);
  int format = requested_format;

  // Each side is capped at kTexMaxImageDim before any buffer size is computed from it.
  if (width < 1 || height < 1 || width > static_cast<png_uint_32>(kTexMaxImageDim) ||
      height > static_cast<png_uint_32>(kTexMaxImageDim)) {
    tex_log_damaged(*job->path, "the PNG size is out of range");
    return 0;
  }
  const int w = static_cast<int>(width), h = static_cast<int>(height);

  const bool has_trns = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
  // Brings every input to 8-bit samples: palettes and grey below 8 bits expand, a tRNS chunk
  // becomes a real alpha channel, 16-bit samples are cut to 8, and packed pixels are unpacked.
  if (colour_type == PNG_COLOR_TYPE_PALETTE && bit_depth <= 8) png_set_expand(png);
  if (colour_type == PNG_COLOR_TYPE_GRAY && bit_depth < 8) png_set_expand(png);
  if (has_trns) png_set_expand(png);
  png_set_strip_16(png);
  png_set_packing(png);

  // tRNS counts as alpha, because png_set_expand has turned it into an alpha channel.
  const bool has_alpha = (colour_type & PNG_COLOR_MASK_ALPHA) != 0 || has_trns;
  const bool grey = (colour_type & PNG_COLOR_MASK_COLOR) == 0;
  // png_alpha_switch keeps the caller's choice between RGB and RGBA but follows the file's alpha.
  // png_alpha_auto chooses from the file alone: alpha gives RGBA, grey without alpha gives
  // one-byte ALPHA, anything else gives RGB. Other modes keep requested_format.
  if (alpha_mode == png_alpha_switch) {
    if (format == GL_RGB && has_alpha)
      format = GL_RGBA;
    else if (format == GL_RGBA && !has_alpha)
      format = GL_RGB;
  } else if (alpha_mode == png_alpha_auto) {
    format = has_alpha ? GL_RGBA : grey ? GL_ALPHA : GL_RGB;
  }

  // Fits the channels to the chosen format by adding opaque 255 alpha, dropping alpha, widening
  // grey to RGB or reducing colour to one grey byte. For example, a grey+alpha file read as GL_RGB
  // loses its alpha and has its grey copied into three bytes.
  if (!has_alpha && format == GL_RGBA) png_set_filler(png, 255, PNG_FILLER_AFTER);
  if (has_alpha && format != GL_RGBA) png_set_strip_alpha(png);
  if (grey && format != GL_ALPHA) png_set_gray_to_rgb(png);
  if (!grey && format == GL_ALPHA) png_set_rgb_to_gray(png, PNG_ERROR_ACTION_NONE, -1.0, -1.0);

  // Colour images are corrected from the file's gAMA, or from 1/1.8 when it has none, to
  // colr.gamma. One-byte ALPHA images stay linear.
  if (gamma && format != GL_ALPHA) {
    double file_gamma = 0.0;
    if (!png_get_gAMA(png, info, &file_gamma)) file_gamma = 1.0 / 1.8;
    png_set_gamma(png, colr.gamma, file_gamma);
  }

  // The mode comes from the first non-empty text chunk keyed "comment", in any case; later
  // comments are not examined. An ALPHA image overrides it with alpha-only.
  if (normal_mode) {
    *normal_mode = normal_mode_default;
    png_textp text = nullptr;
    int count = 0;
    png_get_text(png, info, &text, &count);
    for (int i = 0; i < count; ++i) {
      if (strcasecmp(text[i].key, "comment") != 0 || text[i].text == nullptr ||
          text[i].text[0] == 0)
        continue;
      if (strstr(text[i].text, "NORMAL_SEPARATE_ALPHA"))
        *normal_mode = normal_mode_separate_alpha;
      else if (strstr(text[i].text, "NORMAL_HIGH_PRECISION"))
        *normal_mode = normal_mode_high_precision;
      break;
    }
    if (format == GL_ALPHA) *normal_mode = normal_mode_alpha_only;
  }

  // Bytes per pixel of the chosen format. GL_RG is decoded as three bytes and packed to two
  // afterwards.
  int b = 3;
  if (format == GL_ALPHA)
    b = 1;
  else if (format == GL_RGBA)
    b = 4;
  else if (format == GL_RGB || format == GL_RG)
    b = 3;
  else
    __MACIBM_alert(0, "Illegal bits per pixel", "", "", "", alert_fatal, k_src_png, k_line_bad_bpp);

  // Padding pixels per row. row_width asks for rows wider than the image; pow2 pads to the next
  // power of two and takes precedence. For example, w = 300 with pow2 gives 512 - 300 = 212
  // pixels, or 636 extra bytes for RGB.
  int extra_px = row_width > 0 ? row_width - w : 0;
  if (pow2) extra_px = TEX_next_pow2(w) - w;
  if (extra_px < 0 || row_width > kTexMaxImageDim) {
    tex_log_damaged(*job->path, "the PNG is wider than its rows");
    return 0;
  }
  // With pow2, whole empty rows are also added up to the next power of two of h.
  const int row_count = pow2 ? TEX_next_pow2(h) : h;
  const size_t extra = static_cast<size_t>(b) * static_cast<size_t>(extra_px);
  const size_t stride = static_cast<size_t>(b) * static_cast<size_t>(w) + extra;
  const size_t total = stride * static_cast<size_t>(row_count);

  png_read_update_info(png, info);
  // The transforms above must yield exactly b bytes per pixel; anything
  // else would write past the rows.
  if (png_get_rowbytes(png, info) != static_cast<size_t>(b) * static_cast<size_t>(w)) {
    tex_log_damaged(*job->path, "the PNG does not convert to the requested format");
    return 0;
  }
  // buffer_bytes is checked only when the caller supplies a buffer, which must then hold the whole
  // padded image.
  if (*pixels != nullptr && total > buffer_bytes) {
    tex_log_damaged(*job->path, "the PNG does not fit in its buffer");
    return 0;
  }
  job->rows = static_cast<png_bytep*>(malloc_can_fail(sizeof(png_bytep) * static_cast<size_t>(h)));
  if (job->rows == nullptr) return 0;
  // With no buffer given, one is allocated and recorded in own_pixels, so every failure path frees
  // it.
  if (*pixels == nullptr) {
    job->own_pixels = static_cast<unsigned char*>(malloc_can_fail(total));
    if (job->own_pixels == nullptr) return 0;
    *pixels = job->own_pixels;
  }
  unsigned char* buf = *pixels;
  // Only pow2 padding is zeroed. The extra bytes asked for by row_width keep whatever the buffer
  // held.
  if (pow2 && (extra > 0 || row_count > h)) memset(buf, 0, total);
  // The row pointers run bottom-up: the file's first (top) row lands at the buffer's row h-1. pow2
  // padding rows follow from row h on.
  for (int i = 0; i < h; ++i) job->rows[i] = buf + static_cast<size_t>(h - 1 - i) * stride;
  png_read_image(png, job->rows);

  if (format == GL_RG) {
    // Packed in place from 3 to 2 bytes per pixel over width x height
    // pixels (the rows then follow each other without gaps).
    const size_t n = static_cast<size_t>(w) * static_cast<size_t>(h);
    for (size_t i = 0; i < n; ++i) {
      buf[2 * i] = buf[3 * i];
      buf[2 * i + 1] = buf[3 * i + 1];
    }
  }
  // On success the image is described; extra_row_bytes gives the padding at the end of each row.
  out->format = format;
  out->width = w;
  out->height = h;
  out->extra_row_bytes = static_cast<int32_t>(extra);
  out->mipmaps = 0;
  out->layers = 1;
  job->own_pixels = nullptr;  // handed to the caller
  return 1;
}

}  // namespace

// Decodes the PNG at the map's cursor (or its start) into *pixels. That is the caller's buffer of
// buffer_bytes or, when *pixels is null, a new buffer the caller then owns. Returns 1 with *out
// filled; otherwise 0 with *out zeroed and any buffer allocated here freed and *pixels nulled.
int TEX_load_png(const std::string& path, xmap_class& src, unsigned char** pixels,
                 size_t buffer_bytes, int format, int row_width, int pow2,
                 png_alpha_mode alpha_mode, int gamma, TEX_image_desc* out,
                 OGL_normal_mode* normal_mode) {
  *out = TEX_image_desc{};
  png_job job{};
  job.path = &path;
  // The job serves as both the error pointer and the memory pointer, so every callback can reach
  // the path and the read window.
  job.png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, &job, my_error, my_warning, &job,
                                     my_malloc, my_free);
  if (!job.png) {
    __MACIBM_alert(0, "PING-FILE ERROR!", "!png_ptr", path, "", alert_fatal, k_src_png,
                   k_line_no_png_ptr);
    return 0;
  }
  job.info = png_create_info_struct(job.png);
  if (!job.info) {
    png_destroy_read_struct(&job.png, nullptr, nullptr);
    __MACIBM_alert(0, "PING-FILE ERROR!", "!info_ptr", path, "", alert_fatal, k_src_png,
                   k_line_no_info_ptr);
    return 0;
  }
  // Decoding starts at the map's cursor when it has one, so it can begin partway into the map.
  job.cursor = src.cursor ? src.cursor : src.begin;
  job.end = src.end;
  // Seven bytes or fewer cannot hold the signature; this returns 0 without an alert.
  if (!src.is_open() || job.end - job.cursor <= 7) {
    release_read(&job);
    return 0;
  }
  if (png_sig_cmp(job.cursor, 0, 8) != 0) {
    release_read(&job);
    __MACIBM_alert(0, "PING-FILE ERROR!", "is_png=!png_sig_cmp(png_io_buf,0,8)", path, "",
                   alert_fatal, k_src_png, k_line_bad_sig);
    return 0;
  }
  const int ok = decode(&job, pixels, buffer_bytes, format, row_width, pow2, alpha_mode, gamma, out,
                        normal_mode);
  // After a refusal (a range, format or buffer check, or a failed allocation), frees a buffer
  // decode allocated but never handed over.
  if (!ok) {
    *out = TEX_image_desc{};
    if (job.own_pixels) {
      free(job.own_pixels);
      *pixels = nullptr;
    }
  }
  release_read(&job);
  return ok;
}

namespace {

// Writes desc as an 8-bit, non-interlaced PNG of 1, 3 or 4 channels taken from bottom-up rows.
// Returns false when libpng reports an error through my_error's longjmp.
bool encode(png_job* job, const TEX_image_desc& desc, const unsigned char* pixels, int channels) {
  png_structp png = job->png;
  png_infop info = job->info;
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_write_fn(png, job, my_write, my_flush);
  // No row filtering; zlib at level 9 with a 15-bit window and memory level 8.
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
  png_set_compression_level(png, 9);
  png_set_compression_mem_level(png, 8);
  png_set_compression_strategy(png, Z_DEFAULT_STRATEGY);
  png_set_compression_window_bits(png, 15);
  png_set_compression_method(png, 8);
  png_set_compression_buffer_size(png, 8192);
  // gAMA is stored as 1/colr.gamma; for example, a colr.gamma of 2.2 stores about 0.4545.
  png_set_gAMA(png, info, 1.0 / colr.gamma);
  // Any channel count other than 3 or 4 is written as grey.
  const int colour_type = channels == 4   ? PNG_COLOR_TYPE_RGBA
                          : channels == 3 ? PNG_COLOR_TYPE_RGB
                                          : PNG_COLOR_TYPE_GRAY;
  png_set_IHDR(png, info, static_cast<png_uint_32>(desc.width),
               static_cast<png_uint_32>(desc.height), 8, colour_type, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  // The stride includes the row padding, so padded buffers are read correctly.
  const size_t stride = static_cast<size_t>(channels) * static_cast<size_t>(desc.width) +
                        static_cast<size_t>(desc.extra_row_bytes > 0 ? desc.extra_row_bytes : 0);
  // Rows go from the buffer's last row to its first, so a bottom-up buffer comes out top-down in
  // the file.
  for (int i = desc.height - 1; i >= 0; --i)
    png_write_row(png, const_cast<png_bytep>(pixels + static_cast<size_t>(i) * stride));
  png_write_end(png, info);
  return true;
}

}  // namespace

namespace {

// Encodes into an open stream. False on any failure, with the path named in
// libpng's warning alert.
bool save_png_to_stream(FILE* f, const std::string& path, const TEX_image_desc& desc,
                        const unsigned char* pixels, int channels) {
  png_job job{};
  job.path = &path;
  job.file = f;
  job.png = png_create_write_struct_2(PNG_LIBPNG_VER_STRING, &job, my_error, my_warning, nullptr,
                                      my_malloc, my_free);
  // info is created only when png exists; destroy gets whatever was made, and ok stays false if
  // either is missing.
  if (job.png) job.info = png_create_info_struct(job.png);
  bool ok = false;
  if (job.png && job.info) ok = encode(&job, desc, pixels, channels);
  png_destroy_write_struct(&job.png, job.info ? &job.info : nullptr);
  return ok;
}

// ALPHA gives 1 channel. Any format other than RGB, RGBA or ALPHA raises the fatal alert.
int channels_of(const TEX_image_desc& desc, const std::string& path) {
  int channels = 1;
  if (desc.format == GL_RGB)
    channels = 3;
  else if (desc.format == GL_RGBA)
    channels = 4;
  else if (desc.format != GL_ALPHA)
    __MACIBM_alert(0, "Illegal pixel format for png-write.", path, "", "", alert_fatal, k_src_png,
                   k_line_bad_write_format);
  return channels;
}

}  // namespace

bool TEX_save_png(const std::string& path_in, const TEX_image_desc& desc,
                  const unsigned char* pixels) {
  // The format is checked before the size and the pixels, so an illegal format alerts even for an
  // empty image.
  const int channels = channels_of(desc, path_in);
  if (desc.width < 1 || desc.height < 1 || pixels == nullptr) return false;
  std::string path = path_in;
  set_path_to_full(path);
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = save_png_to_stream(f, path, desc, pixels, channels);
  // A failed close counts as a failure, since buffered bytes may never have reached the disk.
  if (fclose(f) != 0) ok = false;
  if (!ok) unlink(path.c_str());  // no half-written picture is left behind
  return ok;
}

// Only channels == 4 selects RGBA; every other count is described as RGB, three bytes per pixel.
bool write_png_to_disk(const std::string& path, int width, int height, int channels,
                       const unsigned char* pixels) {
  TEX_image_desc desc{};
  desc.format = channels == 4 ? GL_RGBA : GL_RGB;
  desc.width = width;
  desc.height = height;
  desc.extra_row_bytes = 0;
  desc.layers = 1;
  return TEX_save_png(path, desc, pixels);
}

// Like write_png_to_disk, but writes into a stream the caller opens and closes. The stream is
// flushed, a failed flush makes the result false, and nothing is removed on failure.
bool write_png_to_stream(FILE* f, const std::string& name, int width, int height, int channels,
                         const unsigned char* pixels) {
  if (f == nullptr || width < 1 || height < 1 || pixels == nullptr) return false;
  TEX_image_desc desc{};
  desc.format = channels == 4 ? GL_RGBA : GL_RGB;
  desc.width = width;
  desc.height = height;
  desc.layers = 1;
  bool ok = save_png_to_stream(f, name, desc, pixels, channels_of(desc, name));
  if (fflush(f) != 0) ok = false;
  return ok;
}
