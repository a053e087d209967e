/*
 * Provides the resource files and the GL fixture that the shader tests share. Files go into
 * <bundle>/Resources/ through a temporary named by process id followed by a rename, and the write
 * is retried because another process can remove the folder. temp_resource names each file by
 * process id, a process-wide counter and a tag, and unlinks it on destruction. shader_call_counter
 * swaps three glExt entry points for wrappers that tally calls in a file-level map and then
 * forward to the saved pointers; its destructor restores those pointers. LegacyGLTest adds the
 * project shaders, the streaming buffer and a pixel projection to GLTest, and zeroes the legacy
 * state flags at both ends.
 */
#include "shader_fixture.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "core/OGL/OGL_immediate.h"
#include "core/OGL/OGL_transform.h"
#include "core/OGL/OGL_vbo.h"
#include "core/files/paths.h"

namespace {

// Reads the whole file as bytes. A file that cannot be opened gives an empty string, which
// install_project_shaders treats as missing.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Writes through a private temporary and a rename, so a reader in another
// process never sees half a file.
bool write_atomic(const std::string& path, const std::string& content) {
  // Putting the pid in the temporary's name stops parallel test processes from writing the same
  // temporary.
  const std::string tmp = path + ".tmp" + std::to_string(getpid());
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out << content;
    if (!out) return false;
  }
  // POSIX rename swaps the finished file into place in one step, replacing any copy already there.
  return std::rename(tmp.c_str(), path.c_str()) == 0;
}

// Another test may remove an empty Resources/ between our mkdir and our
// write; try again a few times.
void write_resource(const std::string& name, const std::string& content) {
  // Each attempt calls test_resource_dir again, which re-creates the folder with mkdir if it has
  // disappeared.
  for (int attempt = 0; attempt < 20; ++attempt) {
    const std::string dir = test_resource_dir();
    if (write_atomic(dir + name, content)) return;
  }
  ADD_FAILURE() << "cannot write resource " << name;
}

}  // namespace

// The result of mkdir is ignored, so a folder that already exists is accepted.
std::string test_resource_dir() {
  std::string bundle;
  MACIBM_set_app_path(&bundle, app_path_bundle);
  const std::string dir = bundle + "/Resources/";
  mkdir(dir.c_str(), 0755);
  return dir;
}

void install_project_shaders() {
  for (const char* name : {"legacy.glsl", "font.glsl"}) {
    const std::string src = read_file(std::string(SKR_SOURCE_DIR) + "/Resources/" + name);
    // An empty read means the source tree's copy is missing. The ASSERT returns from this
    // function, so any later names are not copied.
    ASSERT_FALSE(src.empty()) << name;
    write_resource(name, src);
  }
}

temp_resource::temp_resource(const std::string& tag, const std::string& content) {
  // The counter is shared by every temp_resource in the process. Together with the pid, it keeps
  // names distinct across parallel processes and within one.
  static std::atomic<int> counter{0};
  name =
      "skr_shader_test_" + std::to_string(getpid()) + "_" + std::to_string(counter++) + "_" + tag;
  write(content);
}

void temp_resource::write(const std::string& content) {
  write_resource(name, content);
  // `path` is set after the write, from the directory as it stands then. The destructor unlinks
  // that path.
  path = test_resource_dir() + name;
}

temp_resource::~temp_resource() {
  unlink(path.c_str());
}

// ---- counting ----

namespace {

// Null while no counter exists. The wrappers dereference it, so they may only be installed while a
// shader_call_counter lives.
std::map<std::string, int>* s_counts = nullptr;
PFNGLUSEPROGRAMPROC s_use_program = nullptr;
PFNGLUNIFORM1IPROC s_uniform1i = nullptr;
PFNGLUNIFORM2FPROC s_uniform2f = nullptr;

// Each wrapper bumps the count under its GL name, then calls the pointer saved when the counter
// was built.
void GLAPIENTRY counted_use_program(GLuint p) {
  ++(*s_counts)["glUseProgram"];
  s_use_program(p);
}
void GLAPIENTRY counted_uniform1i(GLint l, GLint v) {
  ++(*s_counts)["glUniform1i"];
  s_uniform1i(l, v);
}
void GLAPIENTRY counted_uniform2f(GLint l, GLfloat a, GLfloat b) {
  ++(*s_counts)["glUniform2f"];
  s_uniform2f(l, a, b);
}

}  // namespace

// Saves the current glExt pointers before replacing them. If a gl_call_counter is already
// installed, those saved pointers are its wrappers, so calls go through both counters.
shader_call_counter::shader_call_counter() {
  s_counts = new std::map<std::string, int>;
  s_use_program = glExt.glUseProgram;
  s_uniform1i = glExt.glUniform1i;
  s_uniform2f = glExt.glUniform2f;
  glExt.glUseProgram = counted_use_program;
  glExt.glUniform1i = counted_uniform1i;
  glExt.glUniform2f = counted_uniform2f;
}

// Puts back exactly the pointers saved at construction and frees the map.
shader_call_counter::~shader_call_counter() {
  glExt.glUseProgram = s_use_program;
  glExt.glUniform1i = s_uniform1i;
  glExt.glUniform2f = s_uniform2f;
  delete s_counts;
  s_counts = nullptr;
}

// A name never called gives 0 and is not added to the map.
int shader_call_counter::count(const std::string& name) const {
  auto it = s_counts->find(name);
  return it == s_counts->end() ? 0 : it->second;
}

void shader_call_counter::reset() {
  s_counts->clear();
}

// ---- fixture ----

void LegacyGLTest::SetUp() {
  GLTest::SetUp();
  if (HasFatalFailure()) return;
  install_project_shaders();
  g_vbo.init(0x20000, 0x8000);
  // The emulation's layout, so that room can be asked for before the
  // first primitive.
  g_vbo.set_format(3, 3, 4, 2, 0);
  float m[16];
  // The orthographic matrix maps x 0..width and y 0..height onto the viewport, so tests give
  // vertex positions in pixels.
  buildOrthoMatrixf(m, 0, (float)gl->width, 0, (float)gl->height, -1, 1);
  OGL_MatrixMode(GL_PROJECTION);
  OGL_LoadMatrixf(m);
  OGL_MatrixMode(GL_MODELVIEW);
  OGL_LoadIdentity();
  // Zeroed here and in TearDown so that each test starts with these states off, whatever an
  // earlier test left.
  legacy_srgb_enabled = 0;
  legacy_tone_mapping = 0;
  OGL_framebuffer::mTypeNow = 0;
}

void LegacyGLTest::TearDown() {
  // GL objects are released only while a context exists; ctx stays null when GLTest's setup
  // failed.
  if (ctx) {
    OGL_legacy_release();
    OGL_shader::unbind_shaders();
    OGL_shader::current_shader = nullptr;
    g_vbo.release();
  }
  legacy_srgb_enabled = 0;
  legacy_tone_mapping = 0;
  OGL_framebuffer::mTypeNow = 0;
  GLTest::TearDown();
}

void LegacyGLTest::set_color(float r, float g, float b, float a) {
  const float c[4] = {r, g, b, a};
  OGL_set_current_color(c);
}
