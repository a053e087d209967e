// The probe's command-line switches and its vendor rules, on the real
// driver. The vendor rules need driver names that Mesa never reports, so
// those tests rename the driver through the GL call table (the strings only;
// everything else is the real driver).
#include <cstring>
#include <string>
#include <vector>

#include "core/OGL/OGL_extensions.h"
#include "core/OGL/reno.h"
#include "gl_fixture.h"

namespace {

// Plain substring test; an empty `what` is always found, since std::string::find returns 0 for an
// empty needle.
bool has(const std::string& text, const std::string& what) {
  return text.find(what) != std::string::npos;
}

// Renames the driver: GL_VENDOR / GL_RENDERER (and, when given, the version
// strings) answer these strings; null keeps the driver's own.
struct renamed_driver {
  // The answers live in statics because the replacement has to be a captureless lambda to convert
  // to the plain function pointer stored in ogl_gl.glGetString. As a result, only the most
  // recently built instance's strings are answered. Each destructor restores the pointer it saved,
  // so nested instances must end in reverse order of construction.
  renamed_driver(const char* vendor, const char* renderer, const char* version = nullptr,
                 const char* glsl = nullptr, bool null_glsl = false) {
    s_vendor = vendor;
    s_renderer = renderer;
    s_version = version;
    s_glsl = glsl;
    s_null_glsl = null_glsl;
    // Whatever is installed now may itself be a replacement. The renamer chains onto it and puts
    // it back on destruction.
    saved = ogl_gl.glGetString;
    s_real = saved;
    // A null string for a query falls through to the saved function, so a partial rename keeps the
    // driver's other answers. With null_glsl set, the shading-language query answers null
    // outright, which is how a driver without a GLSL string is imitated.
    ogl_gl.glGetString = [](GLenum what) -> const GLubyte* {
      const char* s = nullptr;
      if (what == GL_VENDOR) s = s_vendor;
      if (what == GL_RENDERER) s = s_renderer;
      if (what == GL_VERSION) s = s_version;
      if (what == GL_SHADING_LANGUAGE_VERSION) {
        if (s_null_glsl) return nullptr;
        s = s_glsl;
      }
      return s ? reinterpret_cast<const GLubyte*>(s) : s_real(what);
    };
  }
  ~renamed_driver() { ogl_gl.glGetString = saved; }
  decltype(ogl_gl.glGetString) saved;
  static inline const char* s_vendor = nullptr;
  static inline const char* s_renderer = nullptr;
  static inline const char* s_version = nullptr;
  static inline const char* s_glsl = nullptr;
  static inline bool s_null_glsl = false;
  static inline decltype(ogl_gl.glGetString) s_real = nullptr;
};

// What one probe run produced: the report text and everything logged while it ran.
struct probe_run {
  std::string report;
  std::string log;
};

// The log capture is given the switches and lives across init_extensions, so the log covers the
// whole probe. The report is read afterwards from the shared glExt. Each call re-probes, so flags
// read after a call describe that run only.
probe_run probe(const std::vector<std::string>& args) {
  log_capture log(args);
  glExt.init_extensions();
  return {glExt.report_text(), log.text()};
}

}  // namespace

// Each case runs the probe with its switches, checks the listed report substrings, and checks one
// OGL_extensions member. The member is reached through a pointer to member. Each case also checks
// that the full report was logged.
TEST(ProbeSwitches, SwitchesShapeTheRecordAndTheReport) {
  gl_test_context gl(64, 64);
  ASSERT_TRUE(gl.ok());
  // The driver's own counts feed the --num_units case. The report shows 3 followed by these
  // counts, while max_tex_units keeps the image-unit count.
  GLint image_units = 0, coords = 0;
  glGetIntegerv(GL_MAX_TEXTURE_IMAGE_UNITS, &image_units);
  glGetIntegerv(GL_MAX_TEXTURE_COORDS, &coords);

  // Paired switches show that the later one wins. "--limited_glsl --unlimited_glsl" gives
  // first_gen_shaders 0, "--use_array_tex --no_array_tex" gives 0, and "--no_shader_lod
  // --use_shader_lod" gives 1. With no switch at all, threaded_avail is still 0.
  const struct {
    std::vector<std::string> args;
    std::vector<std::string> in_report;
    // Pointer to an int member, read back as glExt.*flag after the probe.
    int OGL_extensions::*flag;
    int want;
  } cases[] = {
      {{"--no_gpu_shader4"},
       {"This video card is: Later-generation DX9 (found glMapBufferRange)\n",
        "gpu_shad4_avail  : 0\t"},
       &OGL_extensions::instance_avail,
       1},
      {{"--no_gpu_shader4", "--limited_glsl"},
       {"This video card is: First-generation DX9", "first-gen shaders: 1\n"},
       &OGL_extensions::first_gen_shaders,
       1},
      {{"--limited_glsl", "--unlimited_glsl"},
       {"first-gen shaders: 0\n"},
       &OGL_extensions::first_gen_shaders,
       0},
      {{"--no_instancing"},
       {"This video card is: DX10 - No instancing", "instance_avail   : 0\t"},
       &OGL_extensions::card_class,
       2},
      {{"--no_tex_rg"},
       {"texture_rg       : 0\n", "This video card is: Later-generation DX9"},
       &OGL_extensions::texture_rg,
       0},
      {{"--use_array_tex", "--no_array_tex"},
       {"array_tex_avail  : 0\t"},
       &OGL_extensions::array_tex_avail,
       0},
      {{"--no_shader_lod", "--use_shader_lod"},
       {"shad_lod_avail   : 1\t"},
       &OGL_extensions::shad_lod_avail,
       1},
      {{"--no_fence"}, {"sync/fence       : 0\n"}, &OGL_extensions::sync_avail, 0},
      {{"--no_pbos", "--no_fbo_blit"},
       {"pbo_avail        : 0\tframeblit_avail  : 0\n"},
       &OGL_extensions::pbo_avail,
       0},
      {{"--no_idx_vram"}, {"idx in vram      : 0\n"}, &OGL_extensions::idx_in_vram, 0},
      {{"--no_subtex"}, {}, &OGL_extensions::subtex_avail, 0},
      {{"--no_srgb", "--no_ubos", "--no_timer", "--no_pinned"},
       {"framebuffer_srgb : 0\t", "ubo_avail        : 0\t", "timer_avail      : 0\t"},
       &OGL_extensions::ubo_avail,
       0},
      {{"--no_aniso_filtering"},
       {"aniso_avail      : 0\t", "max iso filtering: 1\n"},
       &OGL_extensions::aniso_avail,
       0},
      {{"--num_units=3"},
       {"max tex units    : 3 (" + std::to_string(image_units) + "/" + std::to_string(coords) +
        ")\n"},
       &OGL_extensions::max_tex_units,
       image_units},
      {{"--no_threaded_ogl"}, {"threaded_avail   : 0\t"}, &OGL_extensions::threaded_avail, 0},
      {{}, {"threaded_avail   : 0\t"}, &OGL_extensions::threaded_avail, 0},
  };
  for (const auto& c : cases) {
    std::string label;
    // The trace label joins the switches with trailing spaces, so a failing case shows its command
    // line.
    for (const auto& a : c.args) label += a + " ";
    SCOPED_TRACE(label);
    const probe_run r = probe(c.args);
    for (const auto& want : c.in_report)
      EXPECT_TRUE(has(r.report, want)) << want << "\n" << r.report;
    EXPECT_EQ(glExt.*c.flag, c.want);
    // The report must appear verbatim inside the log, not just its pieces.
    EXPECT_TRUE(has(r.log, r.report)) << "the report goes to the log";
  }
  // Anisotropy off reaches the rendering options.
  probe({"--no_aniso_filtering"});
  EXPECT_EQ(glExt.max_aniso, 1.0f);
  // reno_init reads the probe's results, so it has to run after each probe. With anisotropy off it
  // gives aniso_filter 1; after a default probe on this driver it gives 4.
  reno.reno_init();
  EXPECT_EQ(reno.aniso_filter, 1);
  probe({});
  reno.reno_init();
  EXPECT_EQ(reno.aniso_filter, 4);
}

TEST(ProbeSwitches, NvidiaRules) {
  gl_test_context gl(64, 64);
  ASSERT_TRUE(gl.ok());
  {
    // A vendor without NV_fragment_program2 is first-generation even with
    // --no_workaround; --unlimited_glsl clears it again.
    renamed_driver nv("NVIDIA Corporation", nullptr);
    // Only the vendor is renamed; the renderer and extensions stay the driver's own.
    probe({"--no_workaround"});
    EXPECT_EQ(glExt.first_gen_shaders, 1);
    probe({"--no_workaround", "--unlimited_glsl"});
    EXPECT_EQ(glExt.first_gen_shaders, 0);
  }
  {
    // The renderer rule keys on ARB_seamless_cube_map, which llvmpipe
    // lists: instancing stays.
    renamed_driver nv(nullptr, "NVIDIA GeForce 8800");
    // The renderer is renamed to an NVIDIA name while the extension string is untouched, so the
    // instancing rule does not fire.
    const probe_run r = probe({});
    EXPECT_EQ(glExt.instance_avail, 1);
    EXPECT_FALSE(has(r.log, "Disabling instancing"));
  }
  {
    // This renderer name turns on first-generation shaders by default, while card_class stays 3.
    // Either --use_glsl or --no_workaround clears the flag.
    renamed_driver gma(nullptr, "Intel GMA 950 OpenGL Engine");
    probe({});
    EXPECT_EQ(glExt.first_gen_shaders, 1);
    EXPECT_EQ(glExt.card_class, 3);  // GPU shader 4 and RG textures still decide the class
    probe({"--use_glsl"});
    EXPECT_EQ(glExt.first_gen_shaders, 0);
    probe({"--no_workaround"});
    EXPECT_EQ(glExt.first_gen_shaders, 0);
  }
}

// The extension string is edited so the NVIDIA renderer rule sees no seamless cube maps.
// Instancing then goes unless a switch keeps it.
TEST(ProbeSwitches, NvidiaRendererWithoutSeamlessCubeMapsLosesInstancing) {
  gl_test_context gl(64, 64);
  ASSERT_TRUE(gl.ok());
  // The driver's own extension string with ARB_seamless_cube_map renamed
  // away (same length, so nothing else moves).
  static std::string exts;
  exts = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
  const std::string gone = "ARB_seamless_cube_map";
  ASSERT_NE(exts.find(gone), std::string::npos);
  // Every occurrence is replaced, not just the first.
  for (size_t p; (p = exts.find(gone)) != std::string::npos;)
    exts.replace(p, gone.size(), "ARB_seamless_cube_xxx");

  // The renamer is installed first, so it saves the real driver. s_named then takes the renamer's
  // function, and the extension override sits on top of it. Restoring s_named before the renamer's
  // destructor undoes the layers in reverse order.
  renamed_driver nv(nullptr, "NVIDIA GeForce 8800");
  static decltype(ogl_gl.glGetString) s_named;
  s_named = ogl_gl.glGetString;
  ogl_gl.glGetString = [](GLenum what) -> const GLubyte* {
    if (what == GL_EXTENSIONS) return reinterpret_cast<const GLubyte*>(exts.c_str());
    return s_named(what);
  };
  const char* kLine = "Disabling instancing for DX10 NV hw - it is software emulated.\n";
  const struct {
    std::vector<std::string> args;
    int instancing;
  } cases[] = {{{}, 0}, {{"--use_hw_instancing"}, 1}, {{"--no_workaround"}, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "no switch" : c.args[0]);
    const probe_run r = probe(c.args);
    EXPECT_EQ(glExt.instance_avail, c.instancing);
    // The explanation line is logged exactly when instancing ends up off.
    EXPECT_EQ(has(r.log, kLine), c.instancing == 0) << r.log;
    EXPECT_TRUE(has(r.report, c.instancing ? "This video card is: DX10 or 11 - With instancing"
                                           : "This video card is: DX10 - No instancing"))
        << r.report;
  }
  ogl_gl.glGetString = s_named;
}

TEST(ProbeSwitches, DriverSampleCountsMapToAntiAliasingLevels) {
  gl_test_context gl(64, 64);
  ASSERT_TRUE(gl.ok());
  // The sample count the driver reports for the window, as a driver
  // control panel could force it.
  static int s_samples;
  // Static so the captureless replacement can forward every query except GL_SAMPLES to the real
  // function.
  static decltype(ogl_gl.glGetIntegerv) s_real;
  s_real = ogl_gl.glGetIntegerv;
  ogl_gl.glGetIntegerv = [](GLenum what, GLint* out) {
    if (what == GL_SAMPLES)
      *out = s_samples;
    else
      s_real(what, out);
  };
  static int s_level;
  // The probe reads the window's anti-aliasing level through the getter and writes any correction
  // through the setter; both act on s_level.
  g_ogl_window_hooks.get_actual_fsaa = [] { return s_level; };
  g_ogl_window_hooks.set_actual_fsaa = [](int l) { s_level = l; };
  const char* kOn =
      "Note: Skyrend preferences are set to disable FSAA, but it is enabled by the driver control "
      "panel.\n";
  const char* kOff =
      "Note: Skyrend preferences are set to enable FSAA, but it is disabled by the driver control "
      "panel.\n";
  // The table maps driver samples to levels when the setting is 0: 2 gives 1, 4 gives 2, 8 gives
  // 3, 16 gives 4, and 6 gives 1, each with the "enabled by the driver" note. With 0 or 1 sample
  // and a setting above 0, the level becomes 0 with the "disabled" note. With 8 samples and
  // setting 2, the level stays 2 and nothing is logged.
  const struct {
    int samples, setting, want;
    const char* note;
  } cases[] = {
      {8, 0, 3, kOn},     {16, 0, 4, kOn}, {4, 0, 2, kOn},     {2, 0, 1, kOn}, {6, 0, 1, kOn},
      {0, 2, 0, kOff},    {1, 3, 0, kOff}, {8, 2, 2, nullptr},  // both on: the setting stays
      {0, 0, 0, nullptr},                                       // both off
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.samples) + " samples, setting " + std::to_string(c.setting));
    s_samples = c.samples;
    s_level = c.setting;
    const probe_run r = probe({});
    EXPECT_EQ(s_level, c.want);
    // The note pointers are compared by identity, which works because each case holds kOn, kOff or
    // null.
    EXPECT_EQ(has(r.log, kOn), c.note == kOn);
    EXPECT_EQ(has(r.log, kOff), c.note == kOff);
  }
  // Hooks and the query pointer are reset so later tests see the real driver and no window.
  g_ogl_window_hooks.get_actual_fsaa = nullptr;
  g_ogl_window_hooks.set_actual_fsaa = nullptr;
  ogl_gl.glGetIntegerv = s_real;
}

TEST(ProbeSwitches, SoftwareRendererWarningOnlyForExactNames) {
  gl_test_context gl(64, 64);
  ASSERT_TRUE(gl.ok());
  const char* kWarning = "I can not find a 3-D accelerator card";
  // "Generic" in all three casings tried, and "Mesa GLX Indirect", must warn. The two names below
  // show a longer name or another renderer does not, so the match is on the whole name.
  for (const char* name : {"Generic", "GENERIC", "generic", "Mesa GLX Indirect"}) {
    renamed_driver sw(nullptr, name);
    const probe_run r = probe({});
    EXPECT_TRUE(has(r.log, kWarning)) << name;
    // The warning must also carry this location tag in the log.
    EXPECT_TRUE(has(r.log, "OGL_extensions:990")) << name;
  }
  for (const char* name : {"Generic Foo", "llvmpipe"}) {
    renamed_driver sw(nullptr, name);
    EXPECT_FALSE(has(probe({}).log, kWarning)) << name;
  }
}

TEST(ProbeChild, Renamed) {
  // Runs only when started by run_child_test, because the probe may end the process.
  if (!in_child_test()) GTEST_SKIP() << "runs in a child process";
  child_setup();
  gl_test_context gl(64, 64);
  ASSERT_TRUE(gl.ok());
  renamed_driver gdi(nullptr, "GDI Generic");
  glExt.init_extensions();
  // Printed only if init_extensions returned, which the parent uses to tell whether the program
  // went on.
  std::printf("CONTINUED\n");
}

TEST(ProbeBranches, GdiGenericIsRefusedEvenOnAModernVersion) {
  std::string out;
  // Without switches the driver is refused: exit status 1 and no CONTINUED line.
  EXPECT_EQ(run_child_test("ProbeChild.Renamed", {}, {}, &out), 1);
  EXPECT_TRUE(has(out, "You do not have OpenGL drivers installed!")) << out;
  EXPECT_FALSE(has(out, "CONTINUED"));
  // With --force_run it is a warning and the program goes on.
  EXPECT_EQ(run_child_test("ProbeChild.Renamed", {}, {"--force_run"}, &out), 0);
  EXPECT_TRUE(has(out, "You do not have OpenGL drivers installed!")) << out;
  EXPECT_TRUE(has(out, "Your system does not meet Skyrend's hardware requirements.")) << out;
  EXPECT_TRUE(has(out, "CONTINUED")) << out;
}

TEST(ProbeBranches, ForceRunGoesOnPastAnOldDriver) {
  std::string out;
  // A 1.5 version with --force_run still prints the VRAM message and the force-run notice. It then
  // goes on to print the FLAGS line with V=150.
  EXPECT_EQ(run_child_test("ProbeChild.Run", {{"MESA_GL_VERSION_OVERRIDE", "1.5"}}, {"--force_run"},
                           &out),
            0);
  EXPECT_TRUE(has(out, "128 MB of VRAM")) << out;
  EXPECT_TRUE(has(out, "You have used the force-run command inline option")) << out;
  EXPECT_TRUE(has(out, "FLAGS V=150")) << out;
}

TEST(ProbeSwitches, VersionAndShadingLanguageNumbers) {
  gl_test_context gl(64, 64);
  ASSERT_TRUE(gl.ok());
  const struct {
    const char* version;
    int V, release;
  } versions[] = {
      {"4.5 (Compatibility Profile) Mesa 22.3.6", 450, 0},
      {"2.1 NVIDIA-8.24.16 310.90.9.05f01", 210, 0},
      {"2.1", 210, 0},
      {"3.3.2 vendor build", 330, 2},
      {"4", 100, 0},  // fewer than two numbers, no known prefix
  };
  for (const auto& v : versions) {
    renamed_driver named(nullptr, nullptr, v.version);
    const probe_run r = probe({"--force_run"});
    EXPECT_EQ(glExt.gl_version_number, v.V) << v.version;
    EXPECT_EQ(glExt.gl_release, v.release) << v.version;
    EXPECT_TRUE(has(r.report, std::string("OpenGL Version   : ") + v.version + " (" +
                                  std::to_string(v.V) + "/" + std::to_string(v.release) + ")\n"))
        << r.report;
  }
  const struct {
    const char* glsl;
    int want;
  } glsl[] = {{"1.20", 120}, {"4.1", 410}, {"1.5", 150}, {"4.10 NVIDIA", 410}, {"garbage", 100}};
  for (const auto& g : glsl) {
    renamed_driver named(nullptr, nullptr, nullptr, g.glsl);
    const probe_run r = probe({});
    EXPECT_EQ(glExt.glsl_version, g.want) << g.glsl;
    // The GLSL line has no space after its colon, unlike the other report lines.
    EXPECT_TRUE(has(r.report, std::string("GLSL Version     :") + g.glsl + "/" +
                                  std::to_string(g.want) + "\n"));
  }
  // A null GLSL string is reported as "<null string>" with version 100.
  renamed_driver none(nullptr, nullptr, nullptr, nullptr, true);
  const probe_run r = probe({});
  EXPECT_EQ(glExt.glsl_version, 100);
  EXPECT_TRUE(has(r.report, "GLSL Version     :<null string>/100\n")) << r.report;
}
