// Texture objects: one GL texture with everything needed to (re)build it.
//
// A TEX_obj is made from a file (PNG, DDS or BMP, found by probing and told
// apart by its first bytes) or from a pixel buffer, uploads itself with
// load(), binds through a per-unit binding cache, and is reference-counted.
// Objects are normally made, found and destroyed through the texture manager
// `tman` (tman.h).
//
// GL names are deleted only on the main thread (or before the thread layer
// is up): an object released or reloaded on another thread puts its old
// name on a kill queue, which the shell's per-event hook drains with
// TEX_obj::delete_some_texes.
//
// Threads: load() runs on any thread with a current GL context; the binding
// cache (bind, TEX_bind_ref, TEX_reset_bind) is the main thread's. The
// reference count and the loaded/loading flags are atomic; the GL name is
// replaced by compare-and-swap so a texture drawn on the main thread keeps
// a valid name while another thread uploads its replacement.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "core/TEX/TEX_image.h"
#include "core/thread/THREAD.h"

// What a texture does when its file is missing, unreadable or too large, or
// when memory is short.
enum tex_fail_mode {
  tex_fail_silent = 0,     // nothing further
  tex_fail_scenery = 1,    // sets tman's scenery failure flag and logs
  tex_fail_aircraft = 2,   // sets the aircraft failure flag and logs
  tex_fail_installer = 3,  // sets the installer failure flag and logs
  tex_fail_alert = 4,      // error alert (ends the program); also loads while memory is short
};

// Flag-word bits (the low four bits are the colour enum, 1..15).
enum {
  tex_flag_color_mask = 0x0F,
  tex_flag_3d = 0x10,
  tex_flag_cube = 0x20,
  tex_flag_array = 0x30,  // both target bits
  tex_flag_mipmaps = 0x40,
  tex_flag_nearest = 0x80,
  tex_flag_png_first = 0x400,
  tex_flag_clamp = 0x800,
  tex_flag_clamp_s = 0x1000,
  tex_flag_float = 0x2000,
  tex_flag_integer = 0x4000,
  tex_flag_srgb = 0x8000,
  tex_flag_sized8 = 0x10000,
  tex_flag_npot_ok = 0x20000,
  tex_flag_npot_ok2 = 0x40000,
  tex_flag_res_double = 0x80000,
  tex_flag_res_half = 0x100000,
  tex_flag_res_full = 0x200000,
  tex_flag_raw = 0x400000,
  tex_flag_normal_map = 0x800000,
};

// Optional hook that may rewrite a file texture's path and requested scale
// before probing. Nothing in this program attaches one.
class TEX_path_rewriter {
 public:
  virtual ~TEX_path_rewriter() = default;
  virtual void rewrite(std::string& path, float& requested_scale) = 0;
};

class TEX_obj : public UTL_pool_task {
 public:
  // Memory texture: takes over `pixels` (malloc'd, or scratch_array which
  // stays the shell's) at its next load. A size that is not a power of two
  // with a zero flag word raises the error alert.
  TEX_obj(int id, unsigned int gl_name, int flags, unsigned char* pixels, int width, int height,
          int layers, const std::string& name);
  // File texture.
  TEX_obj(int id, unsigned int gl_name, const std::string& path, int layers, int flags,
          tex_fail_mode fail_mode);
  ~TEX_obj() override;
  TEX_obj(const TEX_obj&) = delete;
  TEX_obj& operator=(const TEX_obj&) = delete;

  // Thread-pool entry: load(), clear the loading flag, drop one reference
  // without deleting; the pool keeps nothing (returns false).
  bool do_it(int thread_index) override;
  const char* get_debug_name() override { return name.c_str(); }

  // (Re)builds the GL texture. Returns 1 when a usable texture was
  // uploaded; 0 when the object became the 2x2 placeholder that binds as
  // blank grey. Any thread with a current GL context.
  int load();

  // Resolution factor for a file image of w x h at `requested` scale;
  // stores the resulting width and height in the object.
  float get_scale(float requested, int w, int h);

  void retain();
  // Drops one reference; the last one unregisters the object from tman and
  // deletes it (under tman's lock, so a path look-up cannot revive it).
  void release_kill();

  // Binds on texture unit `unit` through the binding cache (main thread).
  void bind(int unit, int unused);

  void change_path(const std::string& path, tex_fail_mode fail_mode);
  void change_mem(unsigned char* pixels, int width, int height, int layers,
                  const std::string& name);
  void nuke_all_refs() {}

  // Creates the GL-name kill queue (it also exists from first use).
  static void init_texes();
  // Main thread, once per event turn: deletes every queued GL name without
  // waiting. Returns how many were deleted.
  static int delete_some_texes();

  // Fields, in the record's order.
  std::string name;       // file path, or a descriptive name; key of tman's path map
  int from_file;          // 1 file texture, 0 memory texture
  unsigned char* pixels;  // memory texture only: the caller's buffer until load takes it
  int id;                 // tman slot
  std::atomic<unsigned int> gl_name;    // 0 until the first upload
  int width, height;                    // memory: buffer size; file: the size chosen by get_scale
  int uploaded_width, uploaded_height;  // level 0 as last uploaded
  int layers;                           // depth of 3-D and array textures
  int byte_size;                        // GL memory as last uploaded; 0: nothing usable
  int image_format;                     // GL pixel format of the last upload
  int flags;
  tex_fail_mode fail_mode;
  int target;  // GL_TEXTURE_2D / _3D / _CUBE_MAP / _2D_ARRAY
  OGL_normal_mode normal_mode;
  std::atomic<int> loaded;                      // 1 once a load attempt has finished
  std::atomic<int> loading;                     // 1 while a pool load is pending
  std::atomic<int> ref_count;                   // starts at 1
  std::unique_ptr<TEX_path_rewriter> rewriter;  // never attached in this program

 private:
  // Makes the object the 2x2 placeholder and reports the missing file as
  // its fail mode asks. Returns 0.
  int fail_load();
};

// The binding cache: binds `name` on `unit` for `target` unless the cache
// says it is bound already. Main thread.
void TEX_bind_ref(unsigned int name, int unit, int unused, unsigned int target);
// Forgets every recorded binding (after deleting textures, after binding
// directly, and when a GL context is made).
void TEX_reset_bind();
// The recorded binding of a unit (-1: unknown). For tests and diagnostics.
int TEX_bound_name(unsigned int target, int unit);
// GL names waiting on the kill queue.
int TEX_kill_queue_length();

// GL name of the blank-grey placeholder (texture id 3), 0 before it loads.
extern unsigned int g_blank_gray;
