// Texture objects: probing, decoding, shaping, uploading, binding cache and
// the deferred deletion of GL names (see TEX_obj.h).
//
// Sections: kill queue and binding cache; construction and reference
// counting; scale; load (choose file, decode, shape, upload, failure).
#include "core/TEX/TEX_obj.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/OGL/OGL_extensions.h"
#include "core/OGL/colr.h"
#include "core/OGL/reno.h"
#include "core/TEX/TEX_private.h"
#include "core/TEX/tman.h"
#include "core/files/file_ops.h"
#include "core/files/paths.h"
#include "core/files/xmap.h"
#include "core/memory/memory.h"
#include "core/thread/UTL_threads.h"
#include "core/ui/alert.h"
#include "core/utils/registry.h"

unsigned int g_blank_gray = 0;

namespace {

const char* const k_src_obj = "core/TEX/TEX_obj";
constexpr int k_line_bad_flags = 49;
constexpr int k_line_bad_scale = 51;
constexpr int k_line_bad_hw_size = 52;
constexpr int k_line_npot_mem = 165;
constexpr int k_line_ref_count = 284;
constexpr int k_line_bad_color = 372;
constexpr int k_line_too_wide = 462;
constexpr int k_line_too_tall = 463;
constexpr int k_line_dds_npot = 471;
constexpr int k_line_missing = 542;
constexpr int k_line_npot_change = 1107;

constexpr int kMaxLoadDim = 4096;

// "perf/kill_tex": while non-zero every bind but the interface sheet's binds
// the blank grey instead (a diagnostic; nothing sets it in this program).
UTL_stat gKillTex("perf/kill_tex", 5, 0.0f);

// GL names waiting for the main thread. Built on first use, so a texture
// destroyed on a worker before TEX_init still has somewhere to put its name.
UTL_message_queue<unsigned int>* kill_queue() {
  static UTL_message_queue<unsigned int>* q = UTL_message_queue_make<unsigned int>();
  return q;
}

// The binding cache, one entry per texture unit and target; -1 unknown.
// Main thread only.
int o_tex_2d[16], o_tex_3d[16], o_tex_cu[16], o_tex_2a[16];
struct bind_cache_init {
  bind_cache_init() { TEX_reset_bind(); }
} s_bind_cache_init;

int* cache_for(unsigned int target) {
  switch (target) {
    case GL_TEXTURE_3D:
      return o_tex_3d;
    case GL_TEXTURE_CUBE_MAP:
      return o_tex_cu;
    case GL_TEXTURE_2D_ARRAY:
      return o_tex_2a;
    default:
      return o_tex_2d;
  }
}

bool on_main_thread() {
  return !THREAD_is_inited() || THREAD_is_main_thread();
}

std::string value_text(double v) {
  char buf[64];
  snprintf(buf, sizeof buf, "%1.0f", v);
  return buf;
}

int target_from_flags(int flags) {
  switch (flags & tex_flag_array) {
    case tex_flag_3d:
      return GL_TEXTURE_3D;
    case tex_flag_cube:
      return GL_TEXTURE_CUBE_MAP;
    case tex_flag_array:
      return GL_TEXTURE_2D_ARRAY;
    default:
      return GL_TEXTURE_2D;
  }
}

struct colour_choice {
  int format;
  png_alpha_mode alpha_mode;
};

colour_choice colour_from_enum(int e) {
  switch (e) {
    case 1:
      return {GL_RGB, png_alpha_keep};
    case 2:
      return {GL_RGBA, png_alpha_keep};
    case 3:
      return {GL_ALPHA, png_alpha_keep};
    case 4:
      return {GL_RGB, png_alpha_auto};
    case 5:
      return {GL_RGB, png_alpha_switch};
    case 6:
      return {GL_RGBA, png_alpha_switch};
    case 7:
      return {GL_DEPTH_COMPONENT, png_alpha_keep};
    case 8:
      return {GL_BGRA, png_alpha_keep};
    case 9:
      return {GL_RED, png_alpha_keep};
    case 10:
      return {GL_RG, png_alpha_keep};
    default:
      return {GL_RGB, png_alpha_keep};
  }
}

bool is_s3tc(int f) {
  return f == GL_COMPRESSED_RGB_S3TC_DXT1_EXT || f == GL_COMPRESSED_RGBA_S3TC_DXT1_EXT ||
         f == GL_COMPRESSED_RGBA_S3TC_DXT3_EXT || f == GL_COMPRESSED_RGBA_S3TC_DXT5_EXT;
}

// Replaces a four-character extension ("x.png") or appends one.
std::string with_extension(const std::string& name, const char* ext) {
  if (name.size() > 4 && name[name.size() - 4] == '.') return name.substr(0, name.size() - 4) + ext;
  return name + ext;
}

bool exists(const std::string& path) {
  std::string full = path;
  set_path_to_full(full);
  return file_exists(full);
}

// Texture swizzles: core in GL 3.3, else by extension.
bool swizzle_available() {
  const char* e = glExt.extensions;
  return glExt.gl_version_number >= 330 ||
         (e && (strstr(e, "GL_ARB_texture_swizzle") || strstr(e, "GL_EXT_texture_swizzle")));
}

void delete_name_now(unsigned int name) {
  glDeleteTextures(1, &name);
  TEX_reset_bind();
}

// Gets rid of a GL name the way the calling thread may.
void dispose_name(unsigned int name) {
  if (name == 0 || name == g_blank_gray) return;
  if (on_main_thread())
    delete_name_now(name);
  else
    UTL_message_queue_write(kill_queue(), name);
}

}  // namespace

// ---------------------------------------------------------------------------
// Kill queue and binding cache

void TEX_obj::init_texes() {
  (void)kill_queue();
}

int TEX_obj::delete_some_texes() {
  int n = 0;
  for (;;) {
    const unsigned int name = UTL_message_queue_read(kill_queue(), 0);
    if (name == 0) break;
    glDeleteTextures(1, &name);
    ++n;
  }
  if (n) TEX_reset_bind();
  return n;
}

int TEX_kill_queue_length() {
  auto* q = kill_queue();
  UTL_critical_section_holder hold(&q->lock);
  return static_cast<int>(q->items.size());
}

void TEX_bind_ref(unsigned int name, int unit, int, unsigned int target) {
  if (unit < 0 || unit >= 16) return;
  int* cache = cache_for(target);
  if (*gKillTex.fptr != 0.0f && name != manual_ref_interface) name = g_blank_gray;
  if (cache[unit] == static_cast<int>(name)) return;
  if (unit == 0) {
    glBindTexture(target, name);
  } else {
    glActiveTexture(GL_TEXTURE0 + unit);
    glBindTexture(target, name);
    glActiveTexture(GL_TEXTURE0);
  }
  cache[unit] = static_cast<int>(name);
}

void TEX_reset_bind() {
  for (int i = 0; i < 16; ++i) o_tex_2d[i] = o_tex_3d[i] = o_tex_cu[i] = o_tex_2a[i] = -1;
}

int TEX_bound_name(unsigned int target, int unit) {
  return (unit >= 0 && unit < 16) ? cache_for(target)[unit] : -1;
}

// ---------------------------------------------------------------------------
// Construction, reference counting

TEX_obj::TEX_obj(int in_id, unsigned int in_gl_name, int in_flags, unsigned char* in_pixels,
                 int in_width, int in_height, int in_layers, const std::string& in_name)
    : name(in_name),
      from_file(0),
      pixels(in_pixels),
      id(in_id),
      gl_name(in_gl_name),
      width(in_width),
      height(in_height),
      uploaded_width(0),
      uploaded_height(0),
      layers(in_layers),
      byte_size(0),
      image_format(GL_RGBA),
      flags(in_flags),
      fail_mode(tex_fail_alert),
      target(target_from_flags(in_flags)),
      normal_mode(normal_mode_none),
      loaded(0),
      loading(0),
      ref_count(1) {
  if ((!TEX_is_pow2(width) || !TEX_is_pow2(height)) && flags == 0)
    __MACIBM_alert(0, "Error: texture buffer has non-power-of-2 dims", name, "", "", alert_error,
                   k_src_obj, k_line_npot_mem);
}

TEX_obj::TEX_obj(int in_id, unsigned int in_gl_name, const std::string& path, int in_layers,
                 int in_flags, tex_fail_mode in_fail_mode)
    : name(path),
      from_file(1),
      pixels(nullptr),
      id(in_id),
      gl_name(in_gl_name),
      width(0),
      height(0),
      uploaded_width(0),
      uploaded_height(0),
      layers(in_layers),
      byte_size(0),
      image_format(GL_RGBA),
      flags(in_flags),
      fail_mode(in_fail_mode),
      target(target_from_flags(in_flags)),
      normal_mode(normal_mode_none),
      loaded(0),
      loading(0),
      ref_count(1) {}

TEX_obj::~TEX_obj() {
  rewriter.reset();
  dispose_name(gl_name.load());
  if (pixels && pixels != scratch_array) free(pixels);
}

bool TEX_obj::do_it(int) {
  load();
  loading.store(0);
  ref_count.fetch_sub(1);
  return false;
}

void TEX_obj::retain() {
  if (ref_count.fetch_add(1) + 1 <= 0)
    __MACIBM_alert(0, "Ref count never went positive", "", name, "", alert_fatal, k_src_obj,
                   k_line_ref_count);
}

void TEX_obj::release_kill() {
  if (tman.release_under_lock(this)) delete this;
}

void TEX_obj::bind(int unit, int value) {
  const unsigned int n = (loaded.load() == 1 && byte_size > 0) ? gl_name.load() : g_blank_gray;
  TEX_bind_ref(n, unit, value, static_cast<unsigned int>(target));
}

void TEX_obj::change_path(const std::string& path, tex_fail_mode in_fail_mode) {
  name = path;
  fail_mode = in_fail_mode;
}

void TEX_obj::change_mem(unsigned char* in_pixels, int in_width, int in_height, int in_layers,
                         const std::string&) {
  if (pixels && pixels != scratch_array && pixels != in_pixels) free(pixels);
  pixels = in_pixels;
  width = in_width;
  height = in_height;
  layers = in_layers;
  fail_mode = tex_fail_alert;
  if ((!TEX_is_pow2(width) || !TEX_is_pow2(height)) && flags == 0)
    __MACIBM_alert(0, "Error: texture buffer has non-power-of-2 dims", name, "", "", alert_error,
                   k_src_obj, k_line_npot_change);
}

// ---------------------------------------------------------------------------
// Scale

float TEX_obj::get_scale(float requested, int w, int h) {
  auto bad = [&](double v) {
    __MACIBM_alert(0, "Trying to create a texture either less than 1 or greater than 2048!", name,
                   "value:", value_text(v), alert_fatal, k_src_obj, k_line_bad_scale);
  };
  // Checked before 1/w is taken, so no size reaches the arithmetic below
  // as zero or negative.
  if (w < 1 || w > kMaxLoadDim) bad(w);
  if (h < 1 || h > kMaxLoadDim) bad(h);
  double s = tman_class::scale_rat();
  if (flags & tex_flag_res_double) s = std::clamp(2.0 * s, 0.0, 1.0);
  if (flags & tex_flag_res_half) s = std::clamp(s / 2.0, 0.0, 1.0);
  if (flags & tex_flag_res_full) s = 1.0;
  s = std::min(s, static_cast<double>(requested));
  s = std::max(s, 1.0 / w);
  s = std::max(s, 1.0 / h);
  float sf = static_cast<float>(s);
  const int max_size = glExt.max_tex_size > 0 ? glExt.max_tex_size : kMaxLoadDim;
  while (sf * w > max_size || sf * h > max_size) sf /= 2.0f;
  width = static_cast<int>(sf * w);
  height = static_cast<int>(sf * h);
  if (width < 1 || width > kMaxLoadDim) bad(width);
  if (height < 1 || height > kMaxLoadDim) bad(height);
  return sf;
}

// ---------------------------------------------------------------------------
// Load
//
// A load runs in named steps: check the request, take the memory image or
// choose, decode and shape the file, pick the GL formats, upload every
// level, set the sampling parameters, and publish the name. The decoded
// buffer is owned by an `image_buffer` for the whole load, so every early
// return frees it.

namespace {

// Owns a malloc'd image buffer; the shell's scratch array is never freed.
class image_buffer {
 public:
  image_buffer() = default;
  ~image_buffer() { reset(nullptr); }
  image_buffer(const image_buffer&) = delete;
  image_buffer& operator=(const image_buffer&) = delete;

  unsigned char* get() const { return p_; }
  // For readers that allocate the buffer themselves (and may leave a
  // partial one behind when they fail).
  unsigned char** slot() { return &p_; }
  void reset(unsigned char* p) {
    if (p_ && p_ != scratch_array) free(p_);
    p_ = p;
  }

 private:
  unsigned char* p_ = nullptr;
};

// Flags and colour enumeration are checked before anything is read; a bad
// value is a programming error and ends the program.
colour_choice checked_colour(const TEX_obj& t) {
  if (t.flags < 0 || t.flags > 0xFFFFFF)
    __MACIBM_alert(0, "Trying to bind an invalid filter type!", t.name,
                   "value:", value_text(t.flags), alert_fatal, k_src_obj, k_line_bad_flags);
  if ((t.flags & tex_flag_color_mask) == 0)
    __MACIBM_alert(0, "BAD color enum for tman - see tman.h for valid colors!  We cannot pass 0.",
                   "", "", "", alert_fatal, k_src_obj, k_line_bad_color);
  return colour_from_enum(t.flags & tex_flag_color_mask);
}

int max_texture_size() {
  return glExt.max_tex_size > 0 ? glExt.max_tex_size : kMaxLoadDim;
}

// The file to read: the rewriter's choice, then for a plain path the first
// of .dds/.png/.bmp that exists (DDS first when compressed textures are on
// and the flags do not ask for PNG first).
std::string choose_file(const TEX_obj& t, float& requested) {
  std::string path = t.name;
  if (t.rewriter) t.rewriter->rewrite(path, requested);
  std::string resource = path;
  if (UTL_path_is_resource(resource)) return path;
  const std::string dds = with_extension(path, ".dds"), png = with_extension(path, ".png"),
                    bmp = with_extension(path, ".bmp");
  const bool dds_first = reno.comp_texes && !(t.flags & tex_flag_png_first);
  const std::string order[3] = {dds_first ? dds : png, dds_first ? png : dds, bmp};
  for (const auto& candidate : order)
    if (exists(candidate)) return candidate;
  return path;
}

// The DDS level chain at the chosen scale, copied out of the mapped file,
// flipped to GL's row order and gamma-corrected. False: no memory.
bool shape_dds(const TEX_obj& t, float r, const unsigned char* dds_data, float dds_gamma,
               TEX_image_desc& image, image_buffer& buf) {
  if (!TEX_is_pow2(image.width) || !TEX_is_pow2(image.height))
    __MACIBM_alert(0, "Error: the texture", t.name, "is DDS but its size is not power of 2.", "",
                   alert_error, k_src_obj, k_line_dds_npot);
  TEX_image_desc level = image;
  level.mipmaps = 0;
  while (r > 1.0f) {
    dds_data += TEX_bytes_needed_for_image(level);
    level.width = std::max(1, level.width / 2);
    level.height = std::max(1, level.height / 2);
    r /= 2.0f;
  }
  image.width = level.width;
  image.height = level.height;
  const int chain = TEX_bytes_needed_for_image(image);
  buf.reset(static_cast<unsigned char*>(malloc_can_fail(static_cast<unsigned long>(chain))));
  if (!buf.get()) return false;
  memcpy(buf.get(), dds_data, static_cast<size_t>(chain));
  const uint8_t* table = nullptr;
  if (!(t.flags & tex_flag_raw) && colr.gamma != dds_gamma)
    table = dds_gamma == 1.8f ? colr.gamma_18 : colr.gamma_22;
  if (TEX_flip_y(image, buf.get(), table) && image.format == GL_COMPRESSED_RGB_S3TC_DXT1_EXT)
    image.format = GL_COMPRESSED_RGBA_S3TC_DXT1_EXT;
  return true;
}

// A decoded PNG or BMP: padded to powers of two and scaled down by `r`.
void shape_plain(const TEX_obj& t, float r, TEX_image_desc& image, image_buffer& buf) {
  if ((!TEX_is_pow2(image.width) || !TEX_is_pow2(image.height)) &&
      !(t.flags & (tex_flag_npot_ok | tex_flag_npot_ok2)))
    tex_log_plain("WARNING: texture " + t.name +
                  " has a size that is not a power of 2; it may not render correctly.\n");
  image.width = TEX_next_pow2(image.width);
  image.height = TEX_next_pow2(image.height);
  image.extra_row_bytes = 0;
  if (r != 1.0f) {
    const int ri = static_cast<int>(r);
    TEX_downscale(&image, buf.get(), std::min(ri, image.width), std::min(ri, image.height));
  }
}

// GL's pixel format, internal format and pixel type for an image.
struct gl_formats {
  int format;
  int internal;
  GLenum type;
};

int float_internal(int format, int internal) {
  switch (format) {
    case GL_RED:
      return GL_R16F;
    case GL_ALPHA:
      return GL_ALPHA16F_ARB;
    case GL_RGB:
      return GL_RGB16F;
    case GL_RGBA:
      return GL_RGBA16F;
    case GL_RG:
      return GL_RG16F;
    default:
      return internal;
  }
}

// Integer textures change both the pixel format and the internal format.
void integer_formats(int& format, int& internal) {
  switch (format) {
    case GL_RED:
      format = GL_RED_INTEGER;
      internal = GL_R16I;
      break;
    case GL_ALPHA:
      format = GL_ALPHA_INTEGER;
      internal = GL_ALPHA16I_EXT;
      break;
    case GL_RGB:
      format = GL_RGB_INTEGER;
      internal = GL_RGB16I;
      break;
    case GL_RGBA:
      format = GL_RGBA_INTEGER;
      internal = GL_RGBA16I;
      break;
    case GL_RG:
      format = GL_RG_INTEGER;
      internal = GL_RG16I;
      break;
    default:
      break;
  }
}

// Formats from the image and the flags; an integer texture also rewrites
// the image's own format.
gl_formats choose_formats(int flags, bool file_image, TEX_image_desc& image) {
  int format = image.format;
  int internal = format;
  if (format == GL_BGRA)
    internal = GL_RGBA;
  else if (format == GL_BGR)
    internal = GL_RGB;
  else if (format == GL_DEPTH_COMPONENT)
    internal = GL_DEPTH_COMPONENT24;
  if (flags & tex_flag_float) internal = float_internal(format, internal);
  if ((flags & tex_flag_srgb) && glExt.framebuffer_srgb) {
    if (internal == GL_RGB)
      internal = GL_SRGB;
    else if (internal == GL_RGBA)
      internal = GL_SRGB_ALPHA;
  }
  if (flags & tex_flag_integer) {
    integer_formats(format, internal);
    image.format = format;
  }
  if (flags & tex_flag_sized8) {
    if (internal == GL_RGB)
      internal = GL_RGB8;
    else if (internal == GL_RGBA)
      internal = GL_RGBA8;
  }
  // Decoded files always hold bytes: GL is told so even for a float
  // texture, or it would read four times the buffer.
  const GLenum type = ((flags & tex_flag_float) && !file_image) ? GL_FLOAT : GL_UNSIGNED_BYTE;
  return gl_formats{format, internal, type};
}

// How the levels of one upload are made.
struct upload_plan {
  bool compressed;    // S3TC: uploaded as compressed blocks
  bool mip_wanted;    // the flags ask for mipmaps
  bool build_levels;  // mipmaps wanted but the image holds only level 0
  bool use_sub;       // update the existing texture in place
};

void upload_levels(GLenum tgt, int target, const TEX_image_desc& image, const gl_formats& f,
                   const upload_plan& plan, unsigned char* p) {
  TEX_image_desc level = image;
  level.mipmaps = 0;
  if (target == GL_TEXTURE_2D_ARRAY) {
    for (int lv = 0;; ++lv) {
      glTexImage3D(tgt, lv, f.internal, level.width, level.height, image.layers, 0, f.format,
                   f.type, p);
      if (!plan.mip_wanted || (level.width == 1 && level.height == 1)) break;
      level.width = std::max(1, level.width / 2);
      level.height = std::max(1, level.height / 2);
    }
  } else if (target == GL_TEXTURE_CUBE_MAP) {
    // Level 0 takes the six faces from the buffer; smaller levels come
    // from the buffer only when it holds a chain, else GL allocates them.
    for (int lv = 0;; ++lv) {
      const size_t face = static_cast<size_t>(TEX_bytes_needed_for_image(level));
      for (int side = 0; side < 6; ++side) {
        glTexImage2D(GL_TEXTURE_CUBE_MAP_POSITIVE_X + side, lv, f.internal, level.width,
                     level.height, 0, f.format, f.type, p);
        if (p) p += face;
      }
      if (!plan.mip_wanted || level.width == 1) break;
      if (!image.mipmaps) p = nullptr;
      level.width = std::max(1, level.width / 2);
      level.height = std::max(1, level.height / 2);
    }
  } else if (target == GL_TEXTURE_3D) {
    glTexImage3D(tgt, 0, f.internal, level.width, level.height, image.layers, 0, f.format, f.type,
                 p);
  } else {
    for (int lv = 0;; ++lv) {
      if (plan.compressed)
        glCompressedTexImage2D(tgt, lv, f.internal, level.width, level.height, 0,
                               TEX_bytes_needed_for_image(level), p);
      else if (plan.use_sub) {
        if (p) glTexSubImage2D(tgt, lv, 0, 0, level.width, level.height, f.format, f.type, p);
      } else
        glTexImage2D(tgt, lv, f.internal, level.width, level.height, 0, f.format, f.type, p);
      if (level.width == 1 && level.height == 1) break;
      if (image.mipmaps && plan.mip_wanted) {
        p += TEX_bytes_needed_for_image(level);
        level.width = std::max(1, level.width / 2);
        level.height = std::max(1, level.height / 2);
      } else if (plan.build_levels) {
        if (p) {
          TEX_downscale(&level, p, level.width >= 2 ? 2 : 1, level.height >= 2 ? 2 : 1);
        } else {
          level.width = std::max(1, level.width / 2);
          level.height = std::max(1, level.height / 2);
        }
      } else {
        break;
      }
    }
  }
}

void set_sampling(GLenum tgt, int target, int flags, bool mip_wanted, int image_format) {
  const GLint wrap_s = (flags & (tex_flag_clamp | tex_flag_clamp_s)) ? GL_CLAMP_TO_EDGE : GL_REPEAT;
  const GLint wrap_t = (flags & tex_flag_clamp) ? GL_CLAMP_TO_EDGE : GL_REPEAT;
  glTexParameteri(tgt, GL_TEXTURE_WRAP_S, wrap_s);
  glTexParameteri(tgt, GL_TEXTURE_WRAP_T, wrap_t);
  if (target == GL_TEXTURE_3D) glTexParameteri(tgt, GL_TEXTURE_WRAP_R, wrap_t);
  if (glExt.aniso_avail) glTexParameterf(tgt, GL_TEXTURE_MAX_ANISOTROPY_EXT, 1.0f);
  if (flags & tex_flag_nearest) {
    glTexParameteri(tgt, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(tgt, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  } else if (mip_wanted) {
    glTexParameteri(tgt, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
    glTexParameteri(tgt, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  } else {
    glTexParameteri(tgt, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(tgt, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  }
  if (swizzle_available()) {
    // Sampled in a shader, an alpha-only texture reads (0, 0, 0, a),
    // while the fixed-function modulate that the legacy shader stands in
    // for keeps the drawing colour and multiplies only its alpha. Reading
    // the colour channels as one gives that result, so line profiles and
    // alpha masks are not drawn black. Set on every upload: a reload of
    // the same GL name may change the image format.
    static const GLint alpha_only[4] = {GL_ONE, GL_ONE, GL_ONE, GL_ALPHA};
    static const GLint identity[4] = {GL_RED, GL_GREEN, GL_BLUE, GL_ALPHA};
    glTexParameteriv(tgt, GL_TEXTURE_SWIZZLE_RGBA,
                     image_format == GL_ALPHA ? alpha_only : identity);
  }
  if (image_format == GL_DEPTH_COMPONENT) {
    glTexParameteri(tgt, GL_TEXTURE_COMPARE_MODE, GL_COMPARE_R_TO_TEXTURE);
    glTexParameteri(tgt, GL_TEXTURE_COMPARE_FUNC, GL_LEQUAL);
  }
}

// A memory texture: the caller's buffer, taken over unless it is the
// scratch array. Returns what is uploaded.
unsigned char* take_memory_image(TEX_obj& t, int format, TEX_image_desc& image, image_buffer& buf) {
  const int max_size = max_texture_size();
  if (t.width < 1 || t.width > max_size || t.height < 1 || t.height > max_size)
    __MACIBM_alert(0, "Trying to create a texture either less than 1 or greater than the hw size!",
                   t.name,
                   "value:", value_text((t.width < 1 || t.width > max_size) ? t.width : t.height),
                   alert_fatal, k_src_obj, k_line_bad_hw_size);
  unsigned char* data = t.pixels;
  if (t.pixels != scratch_array) {
    buf.reset(t.pixels);
    t.pixels = nullptr;
  }
  image = TEX_image_desc{format, t.width, t.height, 0, 0, t.layers};
  return data;
}

// A file texture: choose the file, decode it, and shape it (scale, pad,
// layers) into `buf`. False: the texture is missing or damaged (the caller
// makes the placeholder).
bool load_file_image(TEX_obj& t, const colour_choice& colour, TEX_image_desc& image,
                     image_buffer& buf) {
  float requested = 1.0f;
  const std::string path = choose_file(t, requested);

  // Decode.
  xmap_class src(path);
  if (!src.is_open() || src.size() <= 7) return false;
  t.normal_mode = normal_mode_default;
  const unsigned char* dds_data = nullptr;
  float dds_gamma = 2.2f;
  bool is_dds = false;
  if (memcmp(src.begin, "DDS ", 4) == 0) {
    if (!TEX_load_dds(path, src, &dds_data, &image, &dds_gamma) || !image.mipmaps) return false;
    is_dds = true;
    image.layers = 1;
  } else if (src.begin[0] == 'B' && src.begin[1] == 'M') {
    if (!TEX_load_bmp(path, src, buf.slot(), 0, colour.format, 0, 1, &image)) return false;
  } else if (memcmp(src.begin, "\x89PNG\r\n\x1a\n", 8) == 0) {
    if (!TEX_load_png(path, src, buf.slot(), 0, colour.format, 0, 1, colour.alpha_mode,
                      !(t.flags & tex_flag_raw), &image, &t.normal_mode))
      return false;
  } else {
    return false;
  }
  image.layers = 1;

  // Shape. Anything wider or taller than 4096 is refused here, before the
  // scale (whose own check would end the program).
  if (image.width > kMaxLoadDim || image.height > kMaxLoadDim) {
    if (image.width > kMaxLoadDim)
      __MACIBM_alert(0, "Too large a texture!", "I can't load this!", "", path, alert_warning,
                     k_src_obj, k_line_too_wide);
    if (image.height > kMaxLoadDim)
      __MACIBM_alert(0, "Too large a texture!", "I can't load this!", "", path, alert_warning,
                     k_src_obj, k_line_too_tall);
    return false;
  }
  const float r = 1.0f / t.get_scale(requested, image.width, image.height);
  if (is_dds) {
    if (!shape_dds(t, r, dds_data, dds_gamma, image, buf)) return false;
  } else {
    shape_plain(t, r, image, buf);
  }
  const int lay = std::max(1, t.layers);
  // A cube map's upload takes six faces from the buffer, each one layer
  // high: an image split into fewer layers would be read past its end.
  if (t.target == GL_TEXTURE_CUBE_MAP && lay < 6) {
    tex_log_damaged(path, "a cube map needs its six faces stacked as layers");
    return false;
  }
  image.height /= lay;
  image.layers = lay;
  t.from_file = 1;
  return true;
}

// Uploads `data` (level 0 or a whole chain) into the object's GL name, or,
// off the main thread over an existing texture, into a fresh name that
// replaces the old one once it is complete.
void upload_image(TEX_obj& t, TEX_image_desc& image, unsigned char* data) {
  const bool file_image = t.from_file != 0;
  if (file_image && image.format == GL_RGBA && !image.mipmaps && data && !(t.flags & tex_flag_raw))
    TEX_clean_edge(image, data);
  if ((t.flags & tex_flag_normal_map) && data) TEX_make_gradient(data, image, 1.0f);

  const gl_formats f = choose_formats(t.flags, file_image, image);
  const bool main_thread = on_main_thread();
  upload_plan plan{};
  plan.compressed = is_s3tc(f.format);
  plan.mip_wanted = (t.flags & tex_flag_mipmaps) != 0;
  // Only a texture that really holds an upload of this shape is updated in
  // place (a failed load records a 2x2 shape that GL never saw).
  const bool respecify = t.loaded.load() == 1 && main_thread && t.byte_size > 0 &&
                         t.gl_name.load() != 0 && t.image_format == image.format &&
                         t.uploaded_width == image.width && t.uploaded_height == image.height;
  plan.build_levels = plan.mip_wanted && !image.mipmaps;
  plan.use_sub = respecify && !plan.mip_wanted && glExt.subtex_avail;

  t.uploaded_width = image.width;
  t.uploaded_height = image.height;
  t.image_format = image.format;
  {
    TEX_image_desc sized = image;
    sized.format = f.internal;
    t.byte_size = TEX_bytes_needed_for_image(sized);
  }

  const GLenum tgt = static_cast<GLenum>(t.target);
  unsigned int name_now = t.gl_name.load();
  unsigned int fresh = 0;
  if (name_now == 0) {
    glGenTextures(1, &name_now);
    t.gl_name.store(name_now);
    if (main_thread)
      TEX_bind_ref(name_now, 0, 0, tgt);
    else
      glBindTexture(tgt, name_now);
  } else if (main_thread) {
    TEX_bind_ref(name_now, 0, 0, tgt);
  } else {
    glGenTextures(1, &fresh);
    glBindTexture(tgt, fresh);
  }

  upload_levels(tgt, t.target, image, f, plan, data);

  if (plan.compressed) {
    GLint is_compressed = 0;
    glGetTexLevelParameteriv(tgt, 0, GL_TEXTURE_COMPRESSED, &is_compressed);
    if (is_compressed) {
      GLint size = 0;
      glGetTexLevelParameteriv(tgt, 0, GL_TEXTURE_COMPRESSED_IMAGE_SIZE, &size);
      t.byte_size = plan.mip_wanted ? static_cast<int>(size * 1.33) : size;
    }
  }
  set_sampling(tgt, t.target, t.flags, plan.mip_wanted, image.format);

  if (!main_thread) {
    glBindTexture(tgt, 0);
    glExt.finish_loading_objects();
  } else if (!glExt.texture_rg) {
    glFlush();
  }
  if (fresh) {
    unsigned int old = t.gl_name.load();
    while (!t.gl_name.compare_exchange_weak(old, fresh)) {
    }
    dispose_name(old);
  }
}

}  // namespace

int TEX_obj::fail_load() {
  width = height = uploaded_width = uploaded_height = 2;
  byte_size = 0;
  image_format = GL_RGB;
  loaded.store(1);
  if (fail_mode == tex_fail_silent) return 0;
  const std::string line = "WARNING: we are missing the texture: " + name + ".\n";
  switch (fail_mode) {
    case tex_fail_scenery:
      tman.got_scene_load_fail();
      break;
    case tex_fail_aircraft:
      tman.got_plane_load_fail();
      break;
    case tex_fail_installer:
      tman.got_instl_load_fail();
      break;
    default:
      // The alert ends the program, so the log line goes first.
      tex_log_plain(line);
      __MACIBM_alert(0, "Trying to load a texture that you do not have!",
                     "This smacks of a mis-installed copy of Skyrend!",
                     "Get a new download from the Skyrend web site. The missing file is:", name,
                     alert_error, k_src_obj, k_line_missing);
      return 0;
  }
  tex_log_plain(line);
  return 0;
}

int TEX_obj::load() {
  const colour_choice colour = checked_colour(*this);
  if (UTL_are_we_mem_panicked() && fail_mode != tex_fail_alert) return fail_load();

  TEX_image_desc image{};
  image_buffer buf;  // the decoded or taken-over image, freed on every return
  unsigned char* data = nullptr;
  if (!from_file) {
    data = take_memory_image(*this, colour.format, image, buf);
  } else {
    if (!load_file_image(*this, colour, image, buf)) return fail_load();
    data = buf.get();
  }
  upload_image(*this, image, data);
  loaded.store(1);
  return 1;
}
