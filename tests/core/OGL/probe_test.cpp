// The capability probe on the real driver, and its branches driven through
// Mesa's override variables in child processes (Mesa reads them when a
// context is created).
#include <dirent.h>

#include <cstdio>
#include <cstring>
#include <regex>
#include <sstream>
#include <string>

#include "core/OGL/OGL_extensions.h"
#include "gl_fixture.h"

namespace {

// A null answer becomes an empty string so the expected-text concatenations below never build from
// a null pointer.
std::string gl_string(GLenum what) {
  const GLubyte* s = glGetString(what);
  return s ? reinterpret_cast<const char*>(s) : "";
}

// Starts at 0, so a query that writes nothing reads as 0.
int gl_int(GLenum what) {
  GLint v = 0;
  glGetIntegerv(what, &v);
  return v;
}

// Looks the name up without suffix stripping and returns 1 or 0 for the %d in the FLAGS line.
int dlsym_nonnull(const char* name) {
  return glGetProcAddress(name, false) != nullptr;
}

bool has(const std::string& text, const std::string& what) {
  return text.find(what) != std::string::npos;
}

// In a child: make a context, probe, print the report and a line of flags.
void probe_and_print() {
  gl_test_context gl;
  ASSERT_TRUE(gl.ok());
  glExt.init_extensions();
  std::printf("%s", glExt.report_text().c_str());
  std::printf(
      "FLAGS V=%d ubo=%d fbo_blit=%d gpu4=%d inst=%d class=%d first_gen=%d glsl=%d ubo_proc=%d "
      "vao=%d\n",
      glExt.gl_version_number, glExt.ubo_avail, glExt.frameblit_avail, glExt.gpu_shad4_avail,
      glExt.instance_avail, glExt.card_class, glExt.first_gen_shaders, glExt.glsl_version,
      dlsym_nonnull("glGetUniformBlockIndex"), glExt.glGenVertexArrays != nullptr);
  std::fflush(stdout);
}

}  // namespace

// The expected version number is major*100 + minor*10, so "4.5" gives 450, with release 0. Every
// other number is re-queried from the driver and compared with the report.
TEST(Probe, ReportShowsTheRealDriver) {
  gl_test_context gl;
  ASSERT_TRUE(gl.ok());
  glExt.init_extensions();
  const std::string r = glExt.report_text();
  const std::string version = gl_string(GL_VERSION);

  EXPECT_TRUE(has(r, "\nOpenGL Vendor    : " + gl_string(GL_VENDOR) + "\n")) << r;
  EXPECT_TRUE(has(r, "\nOpenGL Render    : " + gl_string(GL_RENDERER) + "\n"));
  int major = 0, minor = 0;
  ASSERT_EQ(std::sscanf(version.c_str(), "%d.%d", &major, &minor), 2);
  const int V = major * 100 + minor * 10;
  EXPECT_EQ(glExt.gl_version_number, V);
  EXPECT_TRUE(has(r, "OpenGL Version   : " + version + " (" + std::to_string(V) + "/0)\n")) << r;
  EXPECT_TRUE(has(r, "OpenGL Extensions: " + gl_string(GL_EXTENSIONS) + "\n"));
  EXPECT_GE(V, 300) << "llvmpipe offers a modern compatibility context";

  // Every number of the report comes from the driver.
  const int units = gl_int(GL_MAX_TEXTURE_UNITS), image_units = gl_int(GL_MAX_TEXTURE_IMAGE_UNITS);
  EXPECT_TRUE(has(r, "max tex units    : " + std::to_string(units) + " (" +
                         std::to_string(image_units) + "/" +
                         std::to_string(gl_int(GL_MAX_TEXTURE_COORDS)) + ")\n"))
      << r;
  // The probe keeps the larger of the fixed-function unit count and the image-unit count.
  EXPECT_EQ(glExt.max_tex_units, std::max(units, image_units));
  EXPECT_TRUE(has(r, "max texture size : " + std::to_string(gl_int(GL_MAX_TEXTURE_SIZE)) +
                         " (hardware limit)\n"));
  const std::string glsl = gl_string(GL_SHADING_LANGUAGE_VERSION);
  int gmaj = 0, gmin = 0;
  std::sscanf(glsl.c_str(), "%d.%d", &gmaj, &gmin);
  // Same scaling as the probe: a minor above 9 is added as is and otherwise times ten. For
  // example, "4.50" gives 450 and "1.2" gives 120.
  EXPECT_EQ(glExt.glsl_version, gmaj * 100 + (gmin > 9 ? gmin : gmin * 10));
  EXPECT_TRUE(has(r, "GLSL Version     :" + glsl + "/" + std::to_string(glExt.glsl_version) + "\n"))
      << r;
  EXPECT_TRUE(has(r, "(" + std::to_string(gl_int(GL_MAX_VERTEX_ATTRIBS)) + "/" +
                         std::to_string(gl_int(GL_MAX_VERTEX_UNIFORM_COMPONENTS)) + "/"));

  // The exact first flag line this driver produces: no threading, with anisotropy, timers and
  // fences present.
  EXPECT_TRUE(has(
      r,
      "threaded_avail   : 0\taniso_avail      : 1\ttimer_avail      : 1\tsync/fence       : 1\n"))
      << r;
  EXPECT_TRUE(has(r, "idx in vram      : 1\n"));
  EXPECT_TRUE(has(r, "first-gen shaders: 0\n"));
  EXPECT_TRUE(has(r, "This video card is: DX10 or 11 - With instancing (found glMapBufferRange)\n"))
      << r;
  EXPECT_EQ(glExt.threaded_avail, 0);
  EXPECT_EQ(glExt.card_class, 3);

  // The maximum anisotropy is read and printed in the stream's default form.
  GLfloat aniso = 0;
  glGetFloatv(GL_MAX_TEXTURE_MAX_ANISOTROPY_EXT, &aniso);
  EXPECT_FLOAT_EQ(glExt.max_aniso, aniso);
  char buf[64];
  // %g matches the default ostream formatting the report uses for floats.
  std::snprintf(buf, sizeof(buf), "max iso filtering: %g\n", aniso);
  EXPECT_TRUE(has(r, buf)) << r;

  // Core streaming slots are set, the APPLE ones are not; the buffer
  // wrappers are installed.
  EXPECT_NE(glExt.map_buffer_range_proc, nullptr);
  EXPECT_EQ(glExt.buffer_parameteri_apple_proc, nullptr);
  EXPECT_EQ(glExt.glGenBuffers, &MY_glGenBuffers);
  EXPECT_EQ(glExt.glMapBuffer, &MY_glMapBuffer);
}

// Rebuilds the whole report from driver queries and probe fields and compares it byte for byte.
// Any change in field order, spacing, tabs or a label breaks this test.
TEST(Probe, ReportLayoutIsExactToTheByte) {
  gl_test_context gl;
  ASSERT_TRUE(gl.ok());
  glExt.init_extensions();
  const OGL_extensions& e = glExt;
  auto n = [](int v) { return std::to_string(v); };
  // Default ostream formatting, the same form the report uses for the anisotropy and point size.
  auto f = [](float v) {
    std::ostringstream o;
    o << v;
    return o.str();
  };
  GLfloat points[2] = {0, 0};
  glGetFloatv(GL_POINT_SIZE_RANGE, points);
  const std::string version = gl_string(GL_VERSION);
  int major = 0, minor = 0;
  ASSERT_EQ(std::sscanf(version.c_str(), "%d.%d", &major, &minor), 2);
  // The header block starts and ends with an empty line, and the extension string appears
  // verbatim.
  std::string expected =
      "\n"
      "OpenGL Vendor    : " +
      gl_string(GL_VENDOR) +
      "\n"
      "OpenGL Render    : " +
      gl_string(GL_RENDERER) +
      "\n"
      "OpenGL Version   : " +
      version + " (" + n(major * 100 + minor * 10) +
      "/0)\n"
      "OpenGL Extensions: " +
      gl_string(GL_EXTENSIONS) +
      "\n"
      "\n";
  expected += "threaded_avail   : 0\taniso_avail      : " + n(e.aniso_avail) +
              "\ttimer_avail      : " + n(e.timer_avail) + "\tsync/fence       : 1\n";
  expected += "pbo_avail        : " + n(e.pbo_avail) +
              "\tframeblit_avail  : " + n(e.frameblit_avail) + "\n";
  expected += "gpu_shad4_avail  : " + n(e.gpu_shad4_avail) +
              "\tshad_lod_avail   : " + n(e.shad_lod_avail) +
              "\tarray_tex_avail  : " + n(e.array_tex_avail) +
              "\ttexture_rg       : " + n(e.texture_rg) + "\n";
  expected += "tex_float_avail  : " + n(e.tex_float_avail) +
              "\tseamless_avail   : " + n(e.seamless_avail) +
              "\tdrawbuf2_avail   : " + n(e.drawbuf2_avail) +
              "\tpacked_stencil   : " + n(e.packed_stencil) + "\n";
  expected += "framebuffer_srgb : " + n(e.framebuffer_srgb) +
              "\tcopy_buf_avail   : " + n(e.copy_buf_avail) +
              "\tubo_avail        : " + n(e.ubo_avail) +
              "\tgshader_avail    : " + n(e.gshader_avail) + "\n";
  expected += "instance_avail   : " + n(e.instance_avail) +
              "\tdis_fog_avail    : " + n(e.dis_fog_avail) +
              "\tpinned_avail     : " + n(e.pinned_avail) +
              "\tdebug_avail      : " + n(e.debug_avail) + "\n";
  // Written before the unit count takes the larger of units and image
  // units, so the first number is the driver's fixed-function count.
  expected += "max tex units    : " + n(gl_int(GL_MAX_TEXTURE_UNITS)) + " (" +
              n(gl_int(GL_MAX_TEXTURE_IMAGE_UNITS)) + "/" + n(gl_int(GL_MAX_TEXTURE_COORDS)) +
              ")\n";
  expected += "max iso filtering: " + f(e.max_aniso) + "\n";
  expected += "max texture size : " + n(gl_int(GL_MAX_TEXTURE_SIZE)) + " (hardware limit)\n";
  // The upper end of the point size range is the one reported.
  expected += "max point size   : " + f(points[1]) + "\n";
  expected += "idx in vram      : 1\n";
  expected += "GLSL Version     :" + gl_string(GL_SHADING_LANGUAGE_VERSION) + "/" +
              n(e.glsl_version) + "\n";
  expected += "first-gen shaders: 0\n";
  // Shader limits in fixed order: attributes, vertex uniforms, varyings, combined units, vertex
  // units, fragment uniforms.
  expected += "(" + n(gl_int(GL_MAX_VERTEX_ATTRIBS)) + "/" +
              n(gl_int(GL_MAX_VERTEX_UNIFORM_COMPONENTS)) + "/" + n(gl_int(GL_MAX_VARYING_FLOATS)) +
              "/" + n(gl_int(GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS)) + "/" +
              n(gl_int(GL_MAX_VERTEX_TEXTURE_IMAGE_UNITS)) + "/" +
              n(gl_int(GL_MAX_FRAGMENT_UNIFORM_COMPONENTS)) + ")\n";
  expected += "This video card is: DX10 or 11 - With instancing (found glMapBufferRange)\n";
  EXPECT_EQ(e.report_text(), expected);
}

// The buffer calls go through glExt's pointers. A 64-byte buffer is mapped and filled with 7, and
// the last 4 bytes are read back from offset 60. back[3] is therefore byte 63.
TEST(Probe, WrappersReachTheDriver) {
  gl_test_context gl;
  ASSERT_TRUE(gl.ok());
  glExt.init_extensions();
  GLuint names[2] = {0, 0};
  glExt.glGenBuffers(2, names);
  EXPECT_NE(names[0], 0u);
  EXPECT_NE(names[0], names[1]);
  glExt.glBindBuffer(GL_ARRAY_BUFFER, names[0]);
  glExt.glBufferData(GL_ARRAY_BUFFER, 64, nullptr, GL_STREAM_DRAW);
  void* p = glExt.glMapBuffer(GL_ARRAY_BUFFER, GL_WRITE_ONLY);
  ASSERT_NE(p, nullptr);
  std::memset(p, 7, 64);
  EXPECT_EQ(glExt.glUnmapBuffer(GL_ARRAY_BUFFER), GL_TRUE);
  unsigned char back[4] = {0, 0, 0, 0};
  glExt.glGetBufferSubData(GL_ARRAY_BUFFER, 60, 4, back);
  EXPECT_EQ(back[3], 7);
  glExt.glBindBuffer(GL_ARRAY_BUFFER, 0);
  glExt.glDeleteBuffers(2, names);
  // After deletion the name is no longer a buffer.
  EXPECT_EQ(glExt.glIsBuffer(names[0]), GL_FALSE);
}

// With stripping on, an ARB name resolves to the same function as the core name. The unstripped
// ARB name also resolves. A bogus name stays null, and a null name returns null rather than
// failing.
TEST(Probe, ProcLookupStripsOnlyKnownSuffixes) {
  gl_test_context gl;
  ASSERT_TRUE(gl.ok());
  // Stripped and unstripped names reach the same core function.
  EXPECT_EQ(glGetProcAddress("glVertexAttribDivisorARB", true),
            glGetProcAddress("glVertexAttribDivisor", false));
  EXPECT_NE(glGetProcAddress("glVertexAttribDivisorARB", false), nullptr);
  EXPECT_EQ(glGetProcAddress("glTotallyBogusNameEXT", true), nullptr);
  EXPECT_EQ(glGetProcAddress(nullptr, true), nullptr);
}

TEST(Probe, AntiAliasingFollowsTheDriverSamples) {
  // A 4-sample surface with the setting at 0 moves the level to 2 and logs the "enabled by the
  // driver" note.
  gl_test_context gl(64, 64, 4);
  ASSERT_TRUE(gl.ok());
  ASSERT_EQ(gl_int(GL_SAMPLES), 4);
  static int level;
  level = 0;
  g_ogl_window_hooks.get_actual_fsaa = [] { return level; };
  g_ogl_window_hooks.set_actual_fsaa = [](int l) { level = l; };
  log_capture log;
  glExt.init_extensions();
  std::string err = log.text();
  EXPECT_EQ(level, 2);  // 4 samples with anti-aliasing off in the settings
  EXPECT_TRUE(has(err,
                  "Note: Skyrend preferences are set to disable FSAA, but it is enabled by the "
                  "driver control panel.\n"));

  // A setting above 0 with a single-sampled surface is turned off.
  gl_test_context single(64, 64, 0);
  ASSERT_TRUE(single.ok());
  level = 3;
  log_capture log2;
  glExt.init_extensions();
  err = log2.text();
  EXPECT_EQ(level, 0);
  EXPECT_TRUE(has(err,
                  "Note: Skyrend preferences are set to enable FSAA, but it is disabled by the "
                  "driver control panel.\n"));
  g_ogl_window_hooks.get_actual_fsaa = nullptr;
  g_ogl_window_hooks.set_actual_fsaa = nullptr;
}

// ---- branches through the driver's override variables ----

TEST(ProbeChild, Run) {
  // Skipped in the parent; the branch tests start it with Mesa override variables in the child's
  // environment.
  if (!in_child_test()) GTEST_SKIP() << "runs in a child process";
  child_setup();
  probe_and_print();
}

namespace {

struct probe_child_result {
  int status;
  std::string out;
};

// Runs ProbeChild.Run with the given environment and no arguments, keeping the exit status and all
// output.
probe_child_result probe_in_child(const std::map<std::string, std::string>& env) {
  probe_child_result r;
  r.status = run_child_test("ProbeChild.Run", env, {}, &r.out);
  return r;
}

// Returns the number after " name=" in the FLAGS line, or -999 when the flag is absent, so an
// expected real value fails instead of matching. The leading space keeps the name anchored at a
// field start.
int flag(const std::string& out, const std::string& name) {
  std::smatch m;
  const std::regex re(" " + name + "=(-?[0-9]+)");
  if (!std::regex_search(out, m, re)) return -999;
  return std::stoi(m[1]);
}

}  // namespace

TEST(ProbeBranches, OldVersionWithoutFramebufferObjectsIsRefusedAsDX9Class) {
  // Version 2.1 without either framebuffer-object extension is refused as below DX9 class. The
  // error ends the child with status 1 before any flags are printed.
  auto r = probe_in_child(
      {{"MESA_GL_VERSION_OVERRIDE", "2.1"},
       {"MESA_EXTENSION_OVERRIDE", "-GL_EXT_framebuffer_object -GL_ARB_framebuffer_object"}});
  EXPECT_TRUE(has(r.out, "(210/0)")) << r.out;
  EXPECT_TRUE(has(r.out, "Skyrend requires a DX9-class graphics card or newer.")) << r.out;
  EXPECT_TRUE(has(r.out, "First, try updating or re-installing your graphics drivers.")) << r.out;
  // The error alert ends the program before the child prints its flags.
  EXPECT_FALSE(has(r.out, "FLAGS")) << r.out;
  EXPECT_EQ(r.status, 1);
}

TEST(ProbeBranches, VeryOldVersionAsksFor128MB) {
  // At 1.5 the probe asks for 128 MB and pixel shaders and stops before the flags.
  auto r = probe_in_child({{"MESA_GL_VERSION_OVERRIDE", "1.5"}});
  EXPECT_TRUE(has(r.out, "(150/0)")) << r.out;
  EXPECT_TRUE(has(r.out, "Skyrend requires a graphics card with 128 MB of VRAM and pixel shaders."))
      << r.out;
  EXPECT_FALSE(has(r.out, "FLAGS"));
}

TEST(ProbeBranches, Version21WithExtensionsRunsOnExtensionStrings) {
  // Version 2.1 with GLSL 1.20 still runs. Below 3.0 the features come from the extension string,
  // which lists enough here for class 3 with instancing.
  auto r =
      probe_in_child({{"MESA_GL_VERSION_OVERRIDE", "2.1"}, {"MESA_GLSL_VERSION_OVERRIDE", "120"}});
  ASSERT_TRUE(has(r.out, "FLAGS")) << r.out;
  EXPECT_TRUE(has(r.out, "OpenGL Version   : 2.1 ")) << r.out;
  EXPECT_TRUE(has(r.out, "(210/0)"));
  EXPECT_TRUE(has(r.out, "GLSL Version     :1.20/120\n")) << r.out;
  EXPECT_EQ(flag(r.out, "V"), 210);
  EXPECT_EQ(flag(r.out, "glsl"), 120);
  // Below 3.0 everything comes from the extension string: llvmpipe lists
  // framebuffer objects, RG textures, GPU shader 4 and instanced arrays.
  EXPECT_EQ(flag(r.out, "fbo_blit"), 1);
  EXPECT_EQ(flag(r.out, "class"), 3);
  EXPECT_TRUE(
      has(r.out, "This video card is: DX10 or 11 - With instancing (found glMapBufferRange)"));
  EXPECT_EQ(r.status, 0);
}

TEST(ProbeBranches, RemovedExtensionsTurnFeaturesOffEvenWhenEntryPointsExist) {
  // The override removes extensions from the string, but the driver still exports their functions.
  // The features follow the string, and losing GPU shader 4 also drops instancing and lowers the
  // class to 1.
  auto r = probe_in_child({{"MESA_GL_VERSION_OVERRIDE", "2.1"},
                           {"MESA_EXTENSION_OVERRIDE",
                            "-GL_EXT_gpu_shader4 -GL_ARB_uniform_buffer_object "
                            "-GL_ARB_vertex_array_object -GL_ARB_map_buffer_range"}});
  ASSERT_TRUE(has(r.out, "FLAGS")) << r.out;
  // The driver still exports the functions, but the strings decide.
  EXPECT_EQ(flag(r.out, "ubo_proc"), 1);
  EXPECT_EQ(flag(r.out, "ubo"), 0);
  EXPECT_EQ(flag(r.out, "vao"), 0);
  EXPECT_EQ(flag(r.out, "gpu4"), 0);
  EXPECT_EQ(flag(r.out, "inst"), 0);  // no instancing without GPU shader 4
  EXPECT_EQ(flag(r.out, "class"), 1);
  EXPECT_TRUE(has(r.out, "This video card is: Later-generation DX9\n")) << r.out;
}

namespace {

// Counts this process's threads from /proc/self/task, skipping "." and "..". Gives 0 if the
// directory cannot be opened.
int count_threads() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') ++n;
    closedir(d);
  }
  return n;
}

}  // namespace

TEST(ProbeChild, ThreadedEngine) {
  if (!in_child_test()) GTEST_SKIP() << "runs in a child process";
  child_setup();
  const bool threaded = !child_args().empty() && child_args()[0] == "threaded";
  // The request has to come before the context is made, because Mesa reads its settings at context
  // creation.
  if (threaded) OGL_request_threaded_engine();
  gl_test_context gl(64, 64);
  ASSERT_TRUE(gl.ok());
  // Draw something so that every driver thread exists.
  glClear(GL_COLOR_BUFFER_BIT);
  glFinish();
  std::printf("THREADS %d\n", count_threads());
  std::fflush(stdout);
}

TEST(ProbeBranches, ThreadedEngineAddsTheGlThread) {
  std::string plain, threaded;
  // The plain run sets mesa_glthread to false so only the explicit request adds the GL thread.
  ASSERT_EQ(run_child_test("ProbeChild.ThreadedEngine", {{"mesa_glthread", "false"}}, {}, &plain),
            0)
      << plain;
  std::map<std::string, std::string> env;
  ASSERT_EQ(run_child_test("ProbeChild.ThreadedEngine", {}, {"threaded"}, &threaded), 0)
      << threaded;
  std::smatch a, b;
  const std::regex re("THREADS ([0-9]+)");
  ASSERT_TRUE(std::regex_search(plain, a, re)) << plain;
  ASSERT_TRUE(std::regex_search(threaded, b, re)) << threaded;
  // The threaded run has exactly one more thread and logs the request.
  EXPECT_EQ(std::stoi(b[1]), std::stoi(a[1]) + 1);
  EXPECT_TRUE(has(threaded, "Requested the threaded GL engine (mesa_glthread).")) << threaded;
}

TEST(Probe, ThreadedFailureWarnsOnce) {
  log_capture log;
  // The first failure turns threading off and logs the warning; the second call finds it already
  // off and logs nothing.
  glExt.threaded_avail = 1;
  glExt.threaded_ogl_failed();
  EXPECT_EQ(glExt.threaded_avail, 0);
  glExt.threaded_ogl_failed();  // already off: no second warning
  const std::string text = log.text();
  const std::string line = "There was a problem setting up OpenGL.";
  const size_t first = text.find(line);
  ASSERT_NE(first, std::string::npos) << text;
  EXPECT_EQ(text.find(line, first + 1), std::string::npos) << text;
  // The warning carries this location tag in the log.
  EXPECT_TRUE(has(text, "OGL_extensions:1060"));
  // Killing threading when it is already off leaves it at 0.
  glExt.kill_threaded_avail_for_tavo();
  EXPECT_EQ(glExt.threaded_avail, 0);
}

TEST(Probe, FinishLoadingObjectsWaitsForCompletion) {
  gl_test_context gl(256, 256);
  ASSERT_TRUE(gl.ok());
  glExt.init_extensions();
  ASSERT_EQ(glExt.sync_avail, 1);
  // Queued clears give the GPU pending work. The fence made right before the call marks everything
  // issued so far.
  for (int i = 0; i < 50; ++i) glClear(GL_COLOR_BUFFER_BIT);
  GLsync before = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
  glExt.finish_loading_objects();
  // Everything issued before the call has completed.
  EXPECT_EQ(glClientWaitSync(before, 0, 0), (GLenum)GL_ALREADY_SIGNALED);
  glDeleteSync(before);
}
