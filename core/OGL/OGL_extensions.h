// The driver capability probe and the capability record `glExt`.
//
// Once, right after the main window's GL context is made current, the probe
// asks the driver what it is and what it can do: the GL entry points the
// framework calls through this record, a flag per optional feature, the
// limits and the driver's identification strings. Support is decided from
// the version and extension strings only; a found entry point never proves
// support (a driver may export functions it does not implement).
//
// Threads: init_extensions runs on the main thread before any other GL code;
// afterwards the record is read-only except `threaded_avail`.
// MY_glGenBuffers / MY_glDeleteBuffers may be called from loader threads;
// `lock` serialises them.
#pragma once

#include <string>

#include "core/OGL/OGL_gl.h"
#include "core/OGL/OGL_procs.h"

class OGL_extensions {
 public:
  OGL_extensions();

  // The probe. Needs a current GL context on the calling thread. May end
  // the program through the alert (a driver below the requirements).
  void init_extensions();

  // Loader-context set-up failed: turns threaded GL off and warns once.
  void threaded_ogl_failed();
  void kill_threaded_avail_for_tavo() { threaded_avail = 0; }

  // Blocks until the GL commands issued so far on this thread's context
  // have completed (a fence when sync objects exist, else glFinish).
  void finish_loading_objects();

  // The capability report the probe wrote to the log (empty before).
  const std::string& report_text() const;

  // 1. Entry-point slots.
#define OGL_DECLARE_SLOT(type, name) type name;
  OGL_PROCS_CORE(OGL_DECLARE_SLOT)
  OGL_PROCS_VAO(OGL_DECLARE_SLOT)
  OGL_PROCS_GSHADER(OGL_DECLARE_SLOT)
  OGL_PROCS_UBO(OGL_DECLARE_SLOT)
  OGL_PROCS_FBO(OGL_DECLARE_SLOT)
  OGL_PROCS_BLIT(OGL_DECLARE_SLOT)
  OGL_PROCS_DRAWBUF2(OGL_DECLARE_SLOT)
  OGL_PROCS_INSTANCE(OGL_DECLARE_SLOT)
  OGL_PROCS_GPUSHADER4(OGL_DECLARE_SLOT)
  OGL_PROCS_SYNC(OGL_DECLARE_SLOT)
  OGL_PROCS_COPYBUF(OGL_DECLARE_SLOT)
  OGL_PROCS_DEBUG(OGL_DECLARE_SLOT)
  OGL_PROCS_ARRAYLAYER(OGL_DECLARE_SLOT)
#undef OGL_DECLARE_SLOT
  // Buffer-range streaming. The core pair is filled from
  // glMapBufferRange / glFlushMappedBufferRange when the driver has them;
  // the APPLE pair only when the extension string lists
  // GL_APPLE_flush_buffer_range.
  PFNGLMAPBUFFERRANGEPROC map_buffer_range_proc;
  PFNGLFLUSHMAPPEDBUFFERRANGEPROC flush_mapped_range_proc;
  PFNGLBUFFERPARAMETERIAPPLEPROC buffer_parameteri_apple_proc;
  PFNGLFLUSHMAPPEDBUFFERRANGEAPPLEPROC flush_mapped_range_apple_proc;

  // 2. Limits.
  float max_aniso;  // largest anisotropy, 1.0 without the extension
  int max_tex_units;
  int max_image_units;
  int max_tex_coords;

  // 3. Driver strings (owned by the driver, not copied).
  const char* vendor;
  const char* renderer;
  const char* version;
  const char* extensions;

  // 4. Flags (0 or 1) and values.
  int dis_fog_avail;
  int instance_avail;
  int debug_avail;
  int pbo_avail;
  int aniso_avail;
  int gshader_avail;
  int ubo_avail;
  int first_gen_shaders;
  int glsl_version;  // 120 for "1.20", 450 for "4.50"
  int shad_lod_avail;
  int gpu_shad4_avail;
  int frameblit_avail;
  int drawbuf2_avail;
  int packed_stencil;
  int texture_rg;
  int framebuffer_srgb;
  int tex_float_avail;
  int threaded_avail;
  int sync_avail;
  int seamless_avail;
  int timer_avail;
  int apple_fence_avail;
  int copy_buf_avail;
  int array_tex_avail;
  int pinned_avail;
  int core_profile;
  int idx_in_vram;
  int subtex_avail;
  int max_tex_size;
  int card_class;  // 0..3, index into bucket_names

  // Probe results that only the report and tests read.
  int gl_version_number;  // V: major*100 + minor*10
  int gl_release;         // third number of the version string, 0 if none

  // The critical section of the buffer-name wrappers (created by the
  // probe, never destroyed).
  static int lock;

 private:
  // The probe's steps, in the order init_extensions runs them.
  void read_capabilities(int V, const char* E, int& fbo_avail);
  void apply_workarounds(const char* E, std::string& log);
  void resolve_streaming_slots(int V, const char* E);
  bool resolve_entry_points(int V, const char* E, int& fbo_avail, std::string& log);
  void read_texture_limits(float point_range[2]);
  void apply_switches();
  void write_report(int V, const char* glsl_str, const int limits[6], const float point_range[2]);
  void check_requirements(int V, int fbo_avail);
  void match_antialiasing();
};

extern OGL_extensions glExt;

// The four card-class names of the report.
extern const char* const bucket_names[4];

// The driver's own glMapBuffer, called by MY_glMapBuffer.
extern PFNGLMAPBUFFERPROC real_glMapBuffer;

// Looks `name` up among all loaded images. With `strip` and a name ending in
// "EXT" or "ARB", the name without the suffix is tried first. Null when not
// found. Never proof of support: flags come from the strings.
void* glGetProcAddress(const char* name, bool strip);

// Buffer-name and map wrappers installed over the glExt slots by the probe.
void GLAPIENTRY MY_glGenBuffers(GLsizei n, GLuint* names);
void GLAPIENTRY MY_glDeleteBuffers(GLsizei n, const GLuint* names);
// A null mapping ends the program through the out-of-memory alert; never
// returns null.
void* GLAPIENTRY MY_glMapBuffer(GLenum target, GLenum access);

// The multithreaded GL engine: on Mesa this is glthread, which can only be
// chosen before a context is created. The window layer calls this before it
// makes its context when "--use_threaded_ogl" is given.
void OGL_request_threaded_engine();

// Hooks into the window layer, which lives above the graphics layer: the
// actual anti-aliasing level (0 none, 1..4 increasing sample counts) and the
// buffer swap of the current window. Unset hooks read as level 0 and do
// nothing. Set by the window layer at start-up (main thread).
struct OGL_window_hooks {
  int (*get_actual_fsaa)();
  void (*set_actual_fsaa)(int level);
  void (*swap_current_window)();
};
extern OGL_window_hooks g_ogl_window_hooks;
