// The driver capability probe. See OGL_extensions.h for the contract.
#include "core/OGL/OGL_extensions.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <sstream>

#include "core/OGL/OGL_services.h"

#include "core/thread/UTL_threads.h"

// The one capability record. Until init_extensions runs it holds the constructor's state: every
// entry-point slot null, every flag 0 except threaded_avail, idx_in_vram and subtex_avail.
OGL_extensions glExt;
// Zero until name_lock_create runs in step 9 of the probe, so MY_glGenBuffers and
// MY_glDeleteBuffers rely on the probe having run first.
int OGL_extensions::lock = 0;
// Set by resolve_entry_points to the driver's glMapBuffer slot before that slot is replaced by
// MY_glMapBuffer; null before the probe.
PFNGLMAPBUFFERPROC real_glMapBuffer = nullptr;
// All three hooks start null; match_antialiasing tests each one before calling it.
OGL_window_hooks g_ogl_window_hooks = {nullptr, nullptr, nullptr};

// The last report; main thread only.
static std::string s_report;

// The text write_report stored in step 19; empty until a probe has reached that step.
const std::string& OGL_extensions::report_text() const {
  return s_report;
}

// Indexed by card_class, which step 18 of init_extensions sets to 0..3.
const char* const bucket_names[4] = {
    "First-generation DX9",
    "Later-generation DX9",
    "DX10 - No instancing",
    "DX10 or 11 - With instancing",
};

namespace {

// These three share the one static OGL_extensions::lock, so the probe's create call and the
// wrappers' lock calls act on the same critical section.
void name_lock() {
  UTL_critical_section_lock(&OGL_extensions::lock);
}
void name_unlock() {
  UTL_critical_section_unlock(&OGL_extensions::lock);
}
void name_lock_create() {
  UTL_critical_section_create(&OGL_extensions::lock);
}

// Appended after the proc name in each warning line that resolve adds to the log.
const char* kMissingProcTail = ".  This is a problem with your video driver.\n";

// A substring search: a name also matches inside a longer one, so "ARB_debug_output" finds
// "GL_ARB_debug_output". A null extension string counts as absent.
bool has_ext(const char* exts, const char* name) {
  return exts && std::strstr(exts, name) != nullptr;
}

bool contains(const char* s, const char* what) {
  return s && std::strstr(s, what) != nullptr;
}

// An exact match, so "Generic" does not match a renderer name that only contains it.
bool equals(const char* s, const char* what) {
  return s && std::strcmp(s, what) == 0;
}

// V = major*100 + minor*10 from "%d.%d.%d"; fewer than two numbers fall back
// to a comparison of the first three characters with the old versions.
void scan_version(const char* s, int* v, int* release) {
  int major = 0, minor = 0, rel = 0;
  // A null string counts as zero numbers scanned, which leads to the fallback and V = 100.
  const int n = s ? std::sscanf(s, "%d.%d.%d", &major, &minor, &rel) : 0;
  *release = (n >= 3) ? rel : 0;
  // Example: "2.1.2" scans three numbers, giving V = 2*100 + 1*10 = 210 and release 2; "1.5" scans
  // two, giving 150 and release 0.
  if (n >= 2) {
    *v = major * 100 + minor * 10;
    return;
  }
  // Reached only when fewer than two numbers scan, such as "1" alone; a string whose first three
  // characters match no entry keeps 100.
  static const struct {
    const char* prefix;
    int value;
  } kOld[] = {{"1.1", 110}, {"1.2", 120}, {"1.3", 130}, {"1.4", 140},
              {"1.5", 150}, {"2.0", 200}, {"2.1", 210}};
  *v = 100;
  if (!s) return;
  for (const auto& o : kOld)
    if (std::strncmp(s, o.prefix, 3) == 0) *v = o.value;
}

// "1.20" -> 120, "1.5" -> 150, "4.10" -> 410; 100 when it does not scan.
int scan_glsl(const char* s) {
  int major = 0, minor = 0;
  if (!s || std::sscanf(s, "%d.%d", &major, &minor) != 2) return 100;
  // A two-digit minor is taken as it stands and a one-digit minor is scaled by ten, so "4.60" and
  // "4.6" both give 460.
  return major * 100 + (minor > 9 ? minor : minor * 10);
}

// Looks one entry point up; a family's suffixed name is first tried without
// its suffix once the family is core at version V.
template <typename T>
bool resolve(T& slot, const char* name, bool strip, std::string& log) {
  // The strip flag is passed straight to glGetProcAddress; the result is cast to the slot's own
  // function-pointer type.
  slot = reinterpret_cast<T>(glGetProcAddress(name, strip));
  if (slot) return true;
  // A missing entry point only adds a warning line; each caller decides whether that clears a
  // family flag or the required result.
  log += std::string("WARNING: extension missing proc ") + name + kMissingProcTail;
  return false;
}

int get_int(GLenum what) {
  GLint v = 0;
  // v starts at 0, so a query the driver rejects without writing yields 0.
  ogl_gl.glGetIntegerv(what, &v);
  return v;
}

}  // namespace

void* glGetProcAddress(const char* name, bool strip) {
  // A null name returns null without any lookup.
  if (!name) return nullptr;
  const size_t len = std::strlen(name);
  // The length test keeps a name that is only "EXT" or "ARB" from being stripped to nothing.
  // Example: "glFooEXT" with strip tries "glFoo" first, then "glFooEXT".
  if (strip && len > 3 &&
      (std::strcmp(name + len - 3, "EXT") == 0 || std::strcmp(name + len - 3, "ARB") == 0)) {
    const std::string base(name, len - 3);
    if (void* p = dlsym(RTLD_DEFAULT, base.c_str())) return p;
  }
  // RTLD_DEFAULT searches the process's global symbol scope; this lookup serves when strip is
  // false, no suffix matches, or the bare name is not found.
  return dlsym(RTLD_DEFAULT, name);
}

void GLAPIENTRY MY_glGenBuffers(GLsizei n, GLuint* names) {
  // Holding the lock across the call serialises buffer-name creation between the main thread and
  // loader threads that call through this wrapper.
  name_lock();
  glGenBuffers(n, names);
  name_unlock();
}

void GLAPIENTRY MY_glDeleteBuffers(GLsizei n, const GLuint* names) {
  // Uses the same lock as MY_glGenBuffers, so a deletion through this wrapper cannot interleave
  // with a creation through that one.
  name_lock();
  glDeleteBuffers(n, names);
  name_unlock();
}

void* GLAPIENTRY MY_glMapBuffer(GLenum target, GLenum access) {
  // Calls the driver's entry point kept in real_glMapBuffer; after the probe, the
  // glExt.glMapBuffer slot points here instead.
  void* p = real_glMapBuffer(target, access);
  // A null mapping goes to the out-of-memory path, which the header states does not return.
  if (!p) ogl_svc::out_of_memory();
  return p;
}

void OGL_request_threaded_engine() {
  // Mesa reads this when it creates a context; an existing context keeps
  // its engine. A value the user set in the environment is left alone.
  setenv("mesa_glthread", "true", 0);
  ogl_svc::log_raw("Requested the threaded GL engine (mesa_glthread).\n");
}

OGL_extensions::OGL_extensions() {
  // Zeroing the whole object clears every macro-declared slot, pointer, limit and flag at once.
  std::memset(static_cast<void*>(this), 0, sizeof(*this));
  // threaded_avail must be 1 for threaded_ogl_failed to warn; step 17 of the probe later sets it
  // to 0.
  threaded_avail = 1;
  idx_in_vram = 1;
  subtex_avail = 1;
}

void OGL_extensions::threaded_ogl_failed() {
  // Only the first call made while the flag is 1 warns; later calls, and any call after the probe,
  // return at once.
  if (threaded_avail != 1) return;
  threaded_avail = 0;
  ogl_svc::alert(
      ogl_svc::tr("There was a problem setting up OpenGL."),
      ogl_svc::tr(
          "You can still fly, but you may experience pauses during flight while scenery loads."),
      "", ogl_svc::tr("(Please send your log.txt file to Tessory for debugging purposes.)"), 1,
      "core/OGL/OGL_extensions", 1060);
}

void OGL_extensions::finish_loading_objects() {
  // Completion is promised, so a plain flush is not enough: wait on a
  // fence where sync objects exist, else finish.
  if (sync_avail && glFenceSync && glClientWaitSync && glDeleteSync) {
    GLsync s = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    if (s) {
      // Waits in one-second slices (1e9 ns) until the fence signals; the flush bit makes sure the
      // fence itself reaches the GPU. Any result other than a timeout, whether signalled or
      // failed, ends the loop.
      while (glClientWaitSync(s, GL_SYNC_FLUSH_COMMANDS_BIT, 1000000000ull) == GL_TIMEOUT_EXPIRED) {
      }
      glDeleteSync(s);
      return;
    }
  }
  // Used when sync objects are absent or no fence could be created.
  ogl_gl.glFinish();
}

void OGL_extensions::init_extensions() {
  // Every probe starts from the record's construction state.
  *this = OGL_extensions();
  std::string log;  // lines written to the log during resolution

  // 1-2. Identification and version.
  vendor = reinterpret_cast<const char*>(ogl_gl.glGetString(GL_VENDOR));
  renderer = reinterpret_cast<const char*>(ogl_gl.glGetString(GL_RENDERER));
  version = reinterpret_cast<const char*>(ogl_gl.glGetString(GL_VERSION));
  int V = 100;
  scan_version(version, &V, &gl_release);
  gl_version_number = V;

  // 3. Extensions.
  extensions = reinterpret_cast<const char*>(ogl_gl.glGetString(GL_EXTENSIONS));
  // E may be null; has_ext then reports every extension as absent.
  const char* E = extensions;
  aniso_avail = has_ext(E, "GL_EXT_texture_filter_anisotropic");
  dis_fog_avail = has_ext(E, "GL_NV_fog_distance");

  // A local, not a member: step 4 sets it, step 10 clears it when FBO entry points are missing,
  // and step 21 reads it.
  int fbo_avail = 0;
  read_capabilities(V, E, fbo_avail);                                // 4
  // Must follow step 4 because one rule tests instance_avail == 1, and must precede steps 8-11 so
  // that clearing instance_avail skips resolving that family.
  apply_workarounds(E, log);                                         // 5-6
  resolve_streaming_slots(V, E);                                     // 7
  const bool required = resolve_entry_points(V, E, fbo_avail, log);  // 8-11
  // The resolution warnings reach the log before the required check, so an alert about missing
  // entry points comes after the lines that name them.
  ogl_svc::log_raw(log);
  log.clear();

  // 12. Without the core entry points nothing can be drawn.
  if (!required)
    ogl_svc::alert("Skyrend requires at least an OpenGL 2.0 driver to run.", "", "", "", 3,
                   "core/OGL/OGL_extensions", 710);

  // 13. Limits, only logged.
  int limits[6];
  const GLenum kLimits[6] = {GL_MAX_VERTEX_ATTRIBS,
                             GL_MAX_VERTEX_UNIFORM_COMPONENTS,
                             GL_MAX_VARYING_FLOATS,
                             GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS,
                             GL_MAX_VERTEX_TEXTURE_IMAGE_UNITS,
                             GL_MAX_FRAGMENT_UNIFORM_COMPONENTS};
  // The six values are only printed, as the bracketed line of six numbers in the report.
  for (int i = 0; i < 6; ++i) limits[i] = get_int(kLimits[i]);

  // 14. GLSL version.
  glsl_version = 100;
  const char* glsl_str =
      reinterpret_cast<const char*>(ogl_gl.glGetString(GL_SHADING_LANGUAGE_VERSION));
  // A null string is shown as text in the report and scans to 100.
  if (!glsl_str) glsl_str = "<null string>";
  glsl_version = scan_glsl(glsl_str);

  float point_range[2] = {0, 0};
  // Only point_range[1] is used, in the report's max point size line.
  read_texture_limits(point_range);  // 15
  // Switches run after resolution: a switch can clear a flag whose entry points were resolved, or
  // set one (--use_shader_lod, --use_array_tex) that the driver strings did not.
  apply_switches();                  // 16
  // 17. GL work on worker threads is never offered.
  threaded_avail = 0;

  // 18. Card class.
  if (gpu_shad4_avail && texture_rg)
    card_class = instance_avail ? 3 : 2;
  else
    card_class = first_gen_shaders ? 0 : 1;

  // 19. The report.
  write_report(V, glsl_str, limits, point_range);

  // 20.
  if (max_image_units > max_tex_units) max_tex_units = max_image_units;

  // Reads fbo_avail after any clearing in step 10, and may end the program through the alert.
  check_requirements(V, fbo_avail);  // 21-22
  // Runs last; it reads GL_SAMPLES from the context that is current during the probe.
  match_antialiasing();              // 23
}

// 4. Capabilities: core from a version or present as an extension.
void OGL_extensions::read_capabilities(int V, const char* E, int& fbo_avail) {
  // Each flag is 1 when the version V makes the feature core or the extension string lists it.
  // Example: at V = 300 gpu_shad4_avail is set without reading E; at V = 210 it needs
  // GL_EXT_gpu_shader4.
  pbo_avail = V >= 210 || has_ext(E, "GL_ARB_pixel_buffer_object");
  shad_lod_avail = has_ext(E, "GL_ARB_shader_texture_lod");
  gpu_shad4_avail = V >= 300 || has_ext(E, "GL_EXT_gpu_shader4");
  sync_avail = V >= 320 || has_ext(E, "GL_ARB_sync");
  seamless_avail = V >= 320 || has_ext(E, "GL_ARB_seamless_cube_map");
  timer_avail = V >= 330 || has_ext(E, "GL_EXT_timer_query") || has_ext(E, "GL_ARB_timer_query");
  copy_buf_avail = V >= 310 || has_ext(E, "GL_ARB_copy_buffer");
  array_tex_avail = V >= 310 || has_ext(E, "GL_EXT_texture_array");
  apple_fence_avail = has_ext(E, "GL_APPLE_fence");
  pinned_avail = has_ext(E, "GL_AMD_pinned_memory");
  // Written to the caller's local, not to a member.
  fbo_avail = V >= 300 || has_ext(E, "GL_EXT_framebuffer_object") ||
              has_ext(E, "GL_ARB_framebuffer_object");
  frameblit_avail =
      V >= 300 || has_ext(E, "GL_EXT_framebuffer_blit") || has_ext(E, "GL_ARB_framebuffer_object");
  drawbuf2_avail = V >= 300 || has_ext(E, "GL_EXT_draw_buffers2");
  packed_stencil = V >= 300 || has_ext(E, "GL_EXT_packed_depth_stencil");
  tex_float_avail = V >= 300 || has_ext(E, "GL_ARB_texture_float");
  texture_rg = V >= 300 || has_ext(E, "GL_ARB_texture_rg");
  framebuffer_srgb =
      V >= 300 || has_ext(E, "GL_ARB_framebuffer_sRGB") || has_ext(E, "GL_EXT_framebuffer_sRGB");
  ubo_avail = V >= 310 || has_ext(E, "GL_ARB_uniform_buffer_object");
  gshader_avail =
      V >= 320 || has_ext(E, "GL_ARB_geometry_shader4") || has_ext(E, "GL_EXT_geometry_shader4");
  // Core only from V = 400; step 16 also clears it when gpu_shad4_avail is 0.
  instance_avail = V >= 400 || has_ext(E, "GL_ARB_instanced_arrays");
  debug_avail = V >= 430 || has_ext(E, "ARB_debug_output");
}

// 5-6. Workarounds. The two rules keyed on the Mac system version do not
// apply on this platform and are left out.
void OGL_extensions::apply_workarounds(const char* E, std::string& log) {
  // --no_workaround skips only the two renderer rules; the vendor rule below applies either way.
  const bool no_workaround = ogl_svc::has_option("--no_workaround");
  if (!no_workaround) {
    // All four conditions must hold: the renderer name contains the vendor string, there is no
    // seamless cube map extension, there is no override switch, and instancing is on.
    if (contains(renderer, "NVIDIA") && !has_ext(E, "ARB_seamless_cube_map") &&
        !ogl_svc::has_option("--use_hw_instancing") && instance_avail == 1) {
      log += "Disabling instancing for DX10 NV hw - it is software emulated.\n";
      instance_avail = 0;
    }
    if (contains(renderer, "Intel GMA 950 OpenGL Engine") && !ogl_svc::has_option("--use_glsl"))
      first_gen_shaders = 1;
  }
  // Only ever sets first_gen_shaders to 1; --unlimited_glsl in step 16 can still set it back to 0.
  if (contains(vendor, "NVIDIA") && !has_ext(E, "GL_NV_fragment_program2")) first_gen_shaders = 1;
}

// 7. Buffer-range streaming slots.
void OGL_extensions::resolve_streaming_slots(int V, const char* E) {
  // All four slots are cleared first, so each pair ends up either fully set or fully null.
  map_buffer_range_proc = nullptr;
  flush_mapped_range_proc = nullptr;
  buffer_parameteri_apple_proc = nullptr;
  flush_mapped_range_apple_proc = nullptr;
  // The core path wins; when it applies, the APPLE pair is not looked up, even if the core lookup
  // fails.
  if (V >= 300 || has_ext(E, "GL_ARB_map_buffer_range")) {
    map_buffer_range_proc =
        reinterpret_cast<PFNGLMAPBUFFERRANGEPROC>(glGetProcAddress("glMapBufferRange", false));
    flush_mapped_range_proc = reinterpret_cast<PFNGLFLUSHMAPPEDBUFFERRANGEPROC>(
        glGetProcAddress("glFlushMappedBufferRange", false));
    // If one of the pair is found without the other, both are dropped.
    if (!map_buffer_range_proc || !flush_mapped_range_proc)
      map_buffer_range_proc = nullptr, flush_mapped_range_proc = nullptr;
  } else if (has_ext(E, "GL_APPLE_flush_buffer_range")) {
    buffer_parameteri_apple_proc = reinterpret_cast<PFNGLBUFFERPARAMETERIAPPLEPROC>(
        glGetProcAddress("glBufferParameteriAPPLE", false));
    flush_mapped_range_apple_proc = reinterpret_cast<PFNGLFLUSHMAPPEDBUFFERRANGEAPPLEPROC>(
        glGetProcAddress("glFlushMappedBufferRangeAPPLE", false));
    if (!buffer_parameteri_apple_proc || !flush_mapped_range_apple_proc)
      buffer_parameteri_apple_proc = nullptr, flush_mapped_range_apple_proc = nullptr;
  }
}

// 8-11. Entry points: vertex array objects, the buffer-name lock, the
// optional families and the GL 1.3 to 2.1 core. False when a required
// entry point is missing.
bool OGL_extensions::resolve_entry_points(int V, const char* E, int& fbo_avail, std::string& log) {
  // 8. Vertex array objects: core from 3.0, else the ARB extension (same
  // names); without either the slots stay null.
  int required = 1;
  // From 3.0 the four entry points are core, so a missing one makes the whole probe fail its
  // required check.
  if (V >= 300) {
#define OGL_RESOLVE_REQ(type, name) \
  if (!resolve(name, #name, false, log)) required = 0;
    OGL_PROCS_VAO(OGL_RESOLVE_REQ)
  } else if (has_ext(E, "GL_ARB_vertex_array_object")) {
    bool ok = true;
#define OGL_RESOLVE_OPT(type, name) \
  if (!resolve(name, #name, false, log)) ok = false;
    OGL_PROCS_VAO(OGL_RESOLVE_OPT)
    if (!ok)
      glBindVertexArray = nullptr, glDeleteVertexArrays = nullptr, glGenVertexArrays = nullptr,
      glIsVertexArray = nullptr;
  }

  // 9. The buffer-name lock.
  name_lock_create();

  // 10. Optional families, each only when its flag is set.
#define OGL_RESOLVE_FAMILY(list, flag, strip)     \
  if (flag) {                                     \
    bool ok_ = true;                              \
    list(OGL_RESOLVE_INTO_OK) if (!ok_) flag = 0; \
  }
// Uses strip_ from the enclosing block and the log parameter; any missing name in the list clears
// that family's flag.
#define OGL_RESOLVE_INTO_OK(type, name) \
  if (!resolve(name, #name, strip_, log)) ok_ = false;
  {
    // Stripping starts at the version where the family became core. At V = 320 a geometry-shader
    // name ending in ARB or EXT is first looked up without the suffix.
    const bool strip_ = V >= 320;
    OGL_RESOLVE_FAMILY(OGL_PROCS_GSHADER, gshader_avail, strip_)
  }
  {
    const bool strip_ = false;
    OGL_RESOLVE_FAMILY(OGL_PROCS_UBO, ubo_avail, strip_)
  }
  {
    const bool strip_ = false;
    // Here fbo_avail is the reference parameter, so clearing it reaches check_requirements.
    OGL_RESOLVE_FAMILY(OGL_PROCS_FBO, fbo_avail, strip_)
  }
  {
    const bool strip_ = false;
    OGL_RESOLVE_FAMILY(OGL_PROCS_BLIT, frameblit_avail, strip_)
  }
  {
    const bool strip_ = V >= 300;
    OGL_RESOLVE_FAMILY(OGL_PROCS_DRAWBUF2, drawbuf2_avail, strip_)
  }
  {
    const bool strip_ = V >= 300;
    OGL_RESOLVE_FAMILY(OGL_PROCS_GPUSHADER4, gpu_shad4_avail, strip_)
  }
  {
    const bool strip_ = false;
    OGL_RESOLVE_FAMILY(OGL_PROCS_SYNC, sync_avail, strip_)
  }
  {
    const bool strip_ = false;
    OGL_RESOLVE_FAMILY(OGL_PROCS_COPYBUF, copy_buf_avail, strip_)
  }
  {
    const bool strip_ = V >= 310;
    OGL_RESOLVE_FAMILY(OGL_PROCS_ARRAYLAYER, array_tex_avail, strip_)
  }
  {
    const bool strip_ = V >= 400;
    // Instancing entry points are stripped only from V = 400, the same version read_capabilities
    // treats as core.
    OGL_RESOLVE_FAMILY(OGL_PROCS_INSTANCE, instance_avail, strip_)
  }
  {
    const bool strip_ = V >= 430;
    OGL_RESOLVE_FAMILY(OGL_PROCS_DEBUG, debug_avail, strip_)
  }

  // 11. The GL 1.3 to 2.1 entry points, then the wrappers.
  OGL_PROCS_CORE(OGL_RESOLVE_REQ)
#undef OGL_RESOLVE_REQ
#undef OGL_RESOLVE_OPT
#undef OGL_RESOLVE_FAMILY
#undef OGL_RESOLVE_INTO_OK
  real_glMapBuffer = glMapBuffer;
  if (glGenBuffers) glGenBuffers = &MY_glGenBuffers;
  if (glDeleteBuffers) glDeleteBuffers = &MY_glDeleteBuffers;
  if (glMapBuffer) glMapBuffer = &MY_glMapBuffer;

  // False when any GL 1.3 to 2.1 entry point was missing, or, at V of 300 or more, any VAO entry
  // point.
  return required != 0;
}

// 15. Texture limits.
void OGL_extensions::read_texture_limits(float point_range[2]) {
  max_tex_units = 0;
  max_aniso = 1.0f;
  max_image_units = get_int(GL_MAX_TEXTURE_IMAGE_UNITS);
  max_tex_units = get_int(GL_MAX_TEXTURE_UNITS);
  max_tex_coords = get_int(GL_MAX_TEXTURE_COORDS);
  // Without the extension max_aniso stays at the 1.0 set above.
  if (aniso_avail) ogl_gl.glGetFloatv(GL_MAX_TEXTURE_MAX_ANISOTROPY_EXT, &max_aniso);
  max_tex_size = get_int(GL_MAX_TEXTURE_SIZE);
  ogl_gl.glGetFloatv(GL_POINT_SIZE_RANGE, point_range);
  // A zero fixed-function unit count becomes 1; step 20 later raises it to max_image_units when
  // that is larger.
  if (max_tex_units == 0) max_tex_units = 1;
}

// 16. Command-line switches, in this order.
void OGL_extensions::apply_switches() {
  // Replaces the queried count through atoi before the table below is applied.
  if (ogl_svc::has_option("--num_units"))
    max_tex_units = std::atoi(ogl_svc::get_option("--num_units").c_str());
  if (!gpu_shad4_avail) instance_avail = 0;
  static const struct {
    const char* key;
    int OGL_extensions::*flag;
    int value;
  } kSwitches[] = {
      {"--limited_glsl", &OGL_extensions::first_gen_shaders, 1},
      {"--unlimited_glsl", &OGL_extensions::first_gen_shaders, 0},
      {"--no_pbos", &OGL_extensions::pbo_avail, 0},
      {"--no_idx_vram", &OGL_extensions::idx_in_vram, 0},
      {"--no_subtex", &OGL_extensions::subtex_avail, 0},
      {"--no_aniso_filtering", &OGL_extensions::aniso_avail, 0},
      {"--no_shader_lod", &OGL_extensions::shad_lod_avail, 0},
      {"--no_gpu_shader4", &OGL_extensions::gpu_shad4_avail, 0},
      {"--use_shader_lod", &OGL_extensions::shad_lod_avail, 1},
      {"--no_fbo_blit", &OGL_extensions::frameblit_avail, 0},
      {"--no_threaded_ogl", &OGL_extensions::threaded_avail, 0},
      {"--no_instancing", &OGL_extensions::instance_avail, 0},
      {"--no_tex_rg", &OGL_extensions::texture_rg, 0},
      {"--no_srgb", &OGL_extensions::framebuffer_srgb, 0},
      {"--no_fence", &OGL_extensions::apple_fence_avail, 0},
      {"--no_fence", &OGL_extensions::sync_avail, 0},
      {"--no_pinned", &OGL_extensions::pinned_avail, 0},
      {"--no_ubos", &OGL_extensions::ubo_avail, 0},
      {"--no_timer", &OGL_extensions::timer_avail, 0},
      {"--use_array_tex", &OGL_extensions::array_tex_avail, 1},
      {"--no_array_tex", &OGL_extensions::array_tex_avail, 0},
  };
  // Table order settles conflicts, since a later row overwrites an earlier one: --use_shader_lod
  // beats --no_shader_lod, --no_array_tex beats --use_array_tex, and --unlimited_glsl beats
  // --limited_glsl. --no_fence has two rows and clears both fence flags.
  for (const auto& s : kSwitches) {
    if (!ogl_svc::has_option(s.key)) continue;
    this->*s.flag = s.value;
    // Turning anisotropy off also resets max_aniso, so the report shows 1.0.
    if (s.flag == &OGL_extensions::aniso_avail) max_aniso = 1.0f;
  }
}

// 19. The report, kept for report_text() and logged.
void OGL_extensions::write_report(int V, const char* glsl_str, const int limits[6],
                                  const float point_range[2]) {
  const char* E = extensions;
  std::ostringstream r;
  r << "\n";
  r << "OpenGL Vendor    : " << (vendor ? vendor : "") << "\n";
  r << "OpenGL Render    : " << (renderer ? renderer : "") << "\n";
  // Example: "2.1.2" prints as "2.1.2 (210/2)".
  r << "OpenGL Version   : " << (version ? version : "") << " (" << V << "/" << gl_release << ")\n";
  r << "OpenGL Extensions: " << (E ? E : "") << "\n";
  r << "\n";
  // The sync column shows "apple" when only the APPLE fence extension is present.
  r << "threaded_avail   : " << threaded_avail << "\taniso_avail      : " << aniso_avail
    << "\ttimer_avail      : " << timer_avail
    << "\tsync/fence       : " << (sync_avail ? "1" : (apple_fence_avail ? "apple" : "0")) << "\n";
  r << "pbo_avail        : " << pbo_avail << "\tframeblit_avail  : " << frameblit_avail << "\n";
  r << "gpu_shad4_avail  : " << gpu_shad4_avail << "\tshad_lod_avail   : " << shad_lod_avail
    << "\tarray_tex_avail  : " << array_tex_avail << "\ttexture_rg       : " << texture_rg << "\n";
  r << "tex_float_avail  : " << tex_float_avail << "\tseamless_avail   : " << seamless_avail
    << "\tdrawbuf2_avail   : " << drawbuf2_avail << "\tpacked_stencil   : " << packed_stencil
    << "\n";
  r << "framebuffer_srgb : " << framebuffer_srgb << "\tcopy_buf_avail   : " << copy_buf_avail
    << "\tubo_avail        : " << ubo_avail << "\tgshader_avail    : " << gshader_avail << "\n";
  r << "instance_avail   : " << instance_avail << "\tdis_fog_avail    : " << dis_fog_avail
    << "\tpinned_avail     : " << pinned_avail << "\tdebug_avail      : " << debug_avail << "\n";
  // Printed before step 20 can raise max_tex_units to max_image_units.
  r << "max tex units    : " << max_tex_units << " (" << max_image_units << "/" << max_tex_coords
    << ")\n";
  r << "max iso filtering: " << max_aniso << "\n";
  r << "max texture size : " << max_tex_size << " (hardware limit)\n";
  r << "max point size   : " << point_range[1] << "\n";
  r << "idx in vram      : " << idx_in_vram << "\n";
  // Both the raw string and the scanned value, for example "1.20/120".
  r << "GLSL Version     :" << glsl_str << "/" << glsl_version << "\n";
  r << "first-gen shaders: " << first_gen_shaders << "\n";
  r << "(" << limits[0] << "/" << limits[1] << "/" << limits[2] << "/" << limits[3] << "/"
    << limits[4] << "/" << limits[5] << ")\n";
  // Example: a card with gpu_shader4 and texture_rg but no instancing gets class 2, "DX10 - No
  // instancing"; without those two, first_gen_shaders 1 gives 0 and 0 gives 1.
  r << "This video card is: " << bucket_names[card_class];
  // Only the core pair is mentioned; the APPLE pair does not appear here.
  if (map_buffer_range_proc && flush_mapped_range_proc) r << " (found glMapBufferRange)";
  r << "\n";
  // Kept for report_text and also written to the log.
  s_report = r.str();
  ogl_svc::log_raw(s_report);
}

// 21. Requirement check; 22. software renderers only warn.
void OGL_extensions::check_requirements(int V, int fbo_avail) {
  std::string msg;
  // V below 200 takes precedence over a missing FBO; a renderer named exactly "GDI Generic" then
  // replaces either message.
  if (V < 200)
    msg = ogl_svc::tr(
        "Your graphics hardware cannot support Skyrend. Skyrend requires a graphics card with 128 "
        "MB of VRAM and pixel shaders.");
  else if (!fbo_avail)
    msg = ogl_svc::tr(
        "Your graphics hardware cannot support Skyrend. Skyrend requires a DX9-class graphics card "
        "or newer.");
  if (equals(renderer, "GDI Generic"))
    msg = ogl_svc::tr("You do not have OpenGL drivers installed!");
  // An empty message means the requirements are met and no alert is shown.
  if (!msg.empty()) {
    // --force_run selects the second alert, whose text tells the user the program runs anyway; the
    // two alerts pass different level arguments (2 and 1).
    if (!ogl_svc::has_option("--force_run"))
      ogl_svc::alert(msg,
                     ogl_svc::tr("First, try updating or re-installing your graphics drivers."),
                     ogl_svc::tr("If this does not help, check your graphics card specifications."),
                     ogl_svc::tr("For help, write to support@skyrend.invalid with your log file."),
                     2, "core/OGL/OGL_extensions", 977);
    else
      ogl_svc::alert(
          msg, ogl_svc::tr("Your system does not meet Skyrend's hardware requirements."),
          ogl_svc::tr("You have used the force-run command inline option to run Skyrend anyway, "
                      "but it may crash."),
          ogl_svc::tr("See the Skyrend web site for system requirements and technical support."), 1,
          "core/OGL/OGL_extensions", 977);
  }

  // 22. Software renderers only warn.
  if (equals(renderer, "GENERIC") || equals(renderer, "Generic") || equals(renderer, "generic") ||
      equals(renderer, "Mesa GLX Indirect"))
    ogl_svc::alert(
        ogl_svc::tr("I can not find a 3-D accelerator card that can handle OpenGL that has "
                    "correctly installed drivers."),
        ogl_svc::tr("I will still let you run the simulator, but the frame rate will NOT allow for "
                    "a good simulation."),
        ogl_svc::tr("To fly realistically, use another edition of Skyrend or get a 3-D accelerator "
                    "card that can handle OpenGL."),
        ogl_svc::tr("See the Skyrend web site for a list of compatible 3-D video cards."), 1,
        "core/OGL/OGL_extensions", 990);
}

// 23. Anti-aliasing: the driver's sample count wins over the setting.
void OGL_extensions::match_antialiasing() {
  // The sample count of the framebuffer of the context that is current during the probe.
  const int samples = get_int(GL_SAMPLES);
  const int actual = g_ogl_window_hooks.get_actual_fsaa ? g_ogl_window_hooks.get_actual_fsaa() : 0;
  // Only a disagreement is changed: if the setting is on but the driver gives fewer than 2
  // samples, the level becomes 0; if the setting is off but the driver multisamples, a level is
  // derived from the sample count.
  if (samples < 2 && actual > 0) {
    if (g_ogl_window_hooks.set_actual_fsaa) g_ogl_window_hooks.set_actual_fsaa(0);
    ogl_svc::log_raw(
        "Note: Skyrend preferences are set to enable FSAA, but it is disabled by the driver "
        "control panel.\n");
  } else if (samples >= 2 && actual == 0) {
    // 8 samples give 3, 16 give 4 and 4 give 2; any other count of 2 or more, such as 2 or 6,
    // gives 1.
    const int level = samples == 8 ? 3 : samples == 16 ? 4 : samples == 4 ? 2 : 1;
    if (g_ogl_window_hooks.set_actual_fsaa) g_ogl_window_hooks.set_actual_fsaa(level);
    ogl_svc::log_raw(
        "Note: Skyrend preferences are set to disable FSAA, but it is enabled by the driver "
        "control panel.\n");
  }
}
