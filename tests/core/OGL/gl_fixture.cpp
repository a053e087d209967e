/*
 * Provides the real GL context that the tests draw into, plus tools around it. gl_test_context
 * opens a Mesa surfaceless EGL display, makes a compatibility-profile context current on a
 * pbuffer, and pins the driver modules. GLTest builds the program's start state on that context
 * and gives each test a fresh OGL_context, then restores the previous one in TearDown.
 * gl_call_counter swaps entries of ogl_gl and glExt for wrappers that count by name and forward to
 * saved copies. run_child_test re-runs this executable filtered to one test, passing settings
 * through SKR_GL_CHILD and SKR_GL_CHILD_ARGS, which in_child_test, child_args and child_setup read
 * back. A replacement _exit turns status 0 into 2 while a test body runs in the parent process.
 */
#include "gl_fixture.h"

#include <EGL/eglext.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "core/GUI/gui_fonts.h"
#include "core/OGL/OGL_extensions.h"
#include "core/OGL/OGL_gl.h"
#include "core/TEX/TEX_obj.h"
#include "core/TEX/tman.h"
#include "core/utils/cmdline.h"
#include "core/utils/log.h"

// The process environment, which run_child_test copies into each child's environment.
extern char** environ;

// ---- early-exit guard ----
//
// The program's error and fatal alerts leave with _exit, and an error alert
// leaves with status 0. Inside a test that would read as success to the test
// runner although the test never finished (a shader that no longer compiles
// under one of the stage headers, a driver the probe refuses). While a test
// body runs in the test process itself, a status of 0 becomes 2 with a line
// saying why. Death-test children always keep their status; children
// started by run_child_test (which expect the alert) keep it unless
// SKR_GL_GUARD_EARLY_EXIT is set.

namespace {

// True only between OnTestStart and OnTestEnd; it is atomic because _exit can be reached on any
// thread.
std::atomic<bool> s_test_running{false};

// Returns false outside a test body and in a gtest death-test child. In a run_child_test child it
// returns true only when SKR_GL_GUARD_EARLY_EXIT is set, with any value including an empty one.
// Otherwise it returns true.
bool early_exit_guarded() {
  if (!s_test_running.load() || ::testing::internal::InDeathTestChild()) return false;
  if (getenv("SKR_GL_GUARD_EARLY_EXIT")) return true;
  return !in_child_test();
}

class early_exit_listener : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo&) override { s_test_running.store(true); }
  void OnTestEnd(const ::testing::TestInfo&) override { s_test_running.store(false); }
};

// Runs during static initialisation, before main, so the listener is in place before any test
// starts; gtest owns the listener once it is appended.
const bool s_listener_installed = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new early_exit_listener);
  return true;
}();

}  // namespace

extern "C" void _exit(int status) {
  if (status == 0 && early_exit_guarded()) {
    static const char msg[] =
        "\nAn alert or _exit ended the process before the test finished (exit status 0); "
        "reported as status 2.\n";
    // Written straight to descriptor 2 because _exit flushes no stdio buffers.
    if (write(2, msg, sizeof(msg) - 1) < 0) {
    }
    status = 2;
  }
  // The next definition: the sanitizer runtime's when there is one (it
  // runs its exit checks), else the C library's.
  using exit_fn = void (*)(int);
  // Resolved once, on the first call; RTLD_NEXT skips this definition, so the call does not come
  // back here.
  static exit_fn next = reinterpret_cast<exit_fn>(dlsym(RTLD_NEXT, "_exit"));
  if (next) next(status);
  // Reached only when no next _exit was found; exit_group ends every thread of the process.
  syscall(SYS_exit_group, status);
  __builtin_unreachable();
}

namespace {

// Returns EGL_NO_DISPLAY when the EXT entry point is missing. setenv with overwrite 0 keeps any
// value already in the environment, so a child given its own GALLIUM_DRIVER keeps it.
EGLDisplay surfaceless_display() {
  // llvmpipe, no X server.
  setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0);
  setenv("GALLIUM_DRIVER", "llvmpipe", 0);
  auto get_platform_display = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(
      eglGetProcAddress("eglGetPlatformDisplayEXT"));
  if (!get_platform_display) return EGL_NO_DISPLAY;
  return get_platform_display(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
}

// The driver modules that EGL loads are unloaded again at eglTerminate; pin
// them so that the leak checker can still name the driver's own allocations
// at exit (they are suppressed by module name).
void pin_driver_modules() {
  // RTLD_NODELETE lasts for the life of the process, so one pass is enough.
  static bool pinned = false;
  if (pinned) return;
  pinned = true;
  FILE* maps = std::fopen("/proc/self/maps", "r");
  if (!maps) return;
  char line[4096];
  while (std::fgets(line, sizeof(line), maps)) {
    // A mapped file's path starts at the first '/' on its maps line; anonymous mappings have none
    // and are skipped.
    const char* path = std::strchr(line, '/');
    if (!path) continue;
    std::string p(path);
    while (!p.empty() && (p.back() == '\n' || p.back() == ' ')) p.pop_back();
    if (p.find("/dri/") == std::string::npos && p.find("libEGL_mesa") == std::string::npos &&
        p.find("libglapi") == std::string::npos && p.find("libgallium") == std::string::npos &&
        p.find("libLLVM") == std::string::npos)
      continue;
    // RTLD_NOLOAD only takes a reference to a module already mapped and loads nothing.
    // RTLD_NODELETE keeps that module mapped after the driver's own unload.
    dlopen(p.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
  }
  std::fclose(maps);
}

}  // namespace

// Any failure returns early and leaves context as EGL_NO_CONTEXT, so ok() is false. The destructor
// still terminates the display if one was obtained.
gl_test_context::gl_test_context(int w, int h, int samples) : width(w), height(h) {
  display = surfaceless_display();
  if (display == EGL_NO_DISPLAY) return;
  EGLint major = 0, minor = 0;
  if (!eglInitialize(display, &major, &minor)) return;
  eglBindAPI(EGL_OPENGL_API);
  // With samples 4, EGL_SAMPLE_BUFFERS is 1 and EGL_SAMPLES is 4; with samples 0 both are 0.
  const EGLint config_attrs[] = {EGL_SURFACE_TYPE,
                                 EGL_PBUFFER_BIT,
                                 EGL_RENDERABLE_TYPE,
                                 EGL_OPENGL_BIT,
                                 EGL_RED_SIZE,
                                 8,
                                 EGL_GREEN_SIZE,
                                 8,
                                 EGL_BLUE_SIZE,
                                 8,
                                 EGL_ALPHA_SIZE,
                                 8,
                                 EGL_DEPTH_SIZE,
                                 24,
                                 EGL_SAMPLE_BUFFERS,
                                 samples ? 1 : 0,
                                 EGL_SAMPLES,
                                 samples,
                                 EGL_NONE};
  EGLConfig config;
  EGLint n = 0;
  // Only the first matching config is taken; n < 1 means no config matched.
  if (!eglChooseConfig(display, config_attrs, &config, 1, &n) || n < 1) return;
  const EGLint surface_attrs[] = {EGL_WIDTH, w, EGL_HEIGHT, h, EGL_NONE};
  surface = eglCreatePbufferSurface(display, config, surface_attrs);
  if (surface == EGL_NO_SURFACE) return;
  // The compatibility profile: the fixed start state and the extension
  // string need it.
  const EGLint context_attrs[] = {EGL_CONTEXT_OPENGL_PROFILE_MASK,
                                  EGL_CONTEXT_OPENGL_COMPATIBILITY_PROFILE_BIT, EGL_NONE};
  EGLContext c = eglCreateContext(display, config, EGL_NO_CONTEXT, context_attrs);
  if (c == EGL_NO_CONTEXT) return;
  if (!eglMakeCurrent(display, surface, surface, c)) {
    eglDestroyContext(display, c);
    return;
  }
  context = c;
  // Done only once a context is current, when the driver modules are mapped.
  pin_driver_modules();
}

// Unbinds the context first so that it and the surface can be destroyed, then releases the display
// and this thread's EGL state.
gl_test_context::~gl_test_context() {
  if (display == EGL_NO_DISPLAY) return;
  eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  if (context != EGL_NO_CONTEXT) eglDestroyContext(display, context);
  if (surface != EGL_NO_SURFACE) eglDestroySurface(display, surface);
  eglTerminate(display);
  eglReleaseThread();
}

// The extension probe and start state need the EGL context to be current. The thread's previous
// context is saved before the fresh one is made, so TearDown can restore it. If the assertion
// fails, SetUp returns with ctx still null and TearDown only deletes gl.
void GLTest::SetUp() {
  gui_fonts_install_text_fonts();  // as start-up does
  gl = new gl_test_context();
  ASSERT_TRUE(gl->ok()) << "no EGL surfaceless context on llvmpipe";
  glExt.init_extensions();
  OGL_set_initial_state(false);
  prev_ctx = OGL_swap_ctx_for_thread(nullptr);
  ctx = OGL_setup_ctx_for_thread(nullptr);
  OGL_init_context_objects(ctx);
  ogl_gl.glViewport(0, 0, gl->width, gl->height);
}

// Releases in reverse order of SetUp: the context objects go first, while the EGL context is still
// current.
void GLTest::TearDown() {
  if (ctx) {
    OGL_release_context_objects(ctx);
    OGL_cleanup_ctx_for_thread();
    OGL_swap_ctx_for_thread(prev_ctx);
    ctx = nullptr;
  }
  delete gl;
  gl = nullptr;
}

// Reads from the current read buffer; y counts up from the bottom row.
GLTest::rgba8 GLTest::pixel(int x, int y) {
  unsigned char p[4] = {0, 0, 0, 0};
  glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, p);
  return {p[0], p[1], p[2], p[3]};
}

// Compares red, green and blue only; the alpha of want is ignored. For a 10 x 5 box, 200 bytes are
// read and the result is at most 50.
int GLTest::count_pixels(int x0, int y0, int x1, int y1, rgba8 want, int tol) {
  const int w = x1 - x0, h = y1 - y0;
  std::vector<unsigned char> buf((size_t)w * h * 4);
  glReadPixels(x0, y0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, buf.data());
  int n = 0;
  for (int i = 0; i < w * h; ++i) {
    const unsigned char* p = &buf[(size_t)i * 4];
    if (std::abs(p[0] - want.r) <= tol && std::abs(p[1] - want.g) <= tol &&
        std::abs(p[2] - want.b) <= tol)
      ++n;
  }
  return n;
}

void GLTest::clear(float r, float g, float b) {
  glClearColor(r, g, b, 1);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

// Empties tman's table, path map and cached pointers before deleting the objects, so no tman entry
// points at an object while deletion runs.
void delete_all_textures() {
  std::vector<TEX_obj*> objs;
  for (TEX_obj*& o : tman.table) {
    if (o) objs.push_back(o);
    o = nullptr;
  }
  tman.table.clear();
  tman.path_map.clear();
  tman.cached_black = tman.cached_white = tman.cached_blank_gray = nullptr;
  for (TEX_obj* o : objs) delete o;
}

// ---- counting layer ----

namespace {

// Null when no gl_call_counter lives; bump then counts nothing.
std::map<std::string, int>* s_counts = nullptr;
OGL_gl_table s_saved_gl;
OGL_extensions* s_saved_ext = nullptr;

void bump(const char* name) {
  if (s_counts) ++(*s_counts)[name];
}

// Each wrapper counts under the bare GL name, so counted_glEnable bumps "glEnable". It then
// forwards to the pointer that was saved before installation.
#define WRAP_GL(ret, name, params, args) \
  ret GLAPIENTRY counted_##name params { \
    bump(#name);                         \
    return s_saved_gl.name args;         \
  }
WRAP_GL(void, glEnable, (GLenum c), (c))
WRAP_GL(void, glDisable, (GLenum c), (c))
WRAP_GL(void, glDepthMask, (GLboolean f), (f))
WRAP_GL(void, glViewport, (GLint x, GLint y, GLsizei w, GLsizei h), (x, y, w, h))
WRAP_GL(void, glScissor, (GLint x, GLint y, GLsizei w, GLsizei h), (x, y, w, h))
WRAP_GL(void, glDrawArrays, (GLenum m, GLint f, GLsizei n), (m, f, n))
WRAP_GL(void, glDrawElements, (GLenum m, GLsizei n, GLenum t, const void* i), (m, n, t, i))

#define WRAP_EXT(ret, name, params, args) \
  ret GLAPIENTRY counted_##name params {  \
    bump(#name);                          \
    return s_saved_ext->name args;        \
  }
WRAP_EXT(void, glBindBuffer, (GLenum t, GLuint b), (t, b))
WRAP_EXT(void, glBufferData, (GLenum t, GLsizeiptr s, const void* d, GLenum u), (t, s, d, u))
WRAP_EXT(void*, glMapBuffer, (GLenum t, GLenum a), (t, a))
WRAP_EXT(GLboolean, glUnmapBuffer, (GLenum t), (t))
WRAP_EXT(void, glVertexAttribPointer,
         (GLuint i, GLint s, GLenum t, GLboolean n, GLsizei st, const void* p), (i, s, t, n, st, p))
WRAP_EXT(void, glEnableVertexAttribArray, (GLuint i), (i))
WRAP_EXT(void, glDisableVertexAttribArray, (GLuint i), (i))
WRAP_EXT(void, glUniformMatrix4fv, (GLint l, GLsizei c, GLboolean t, const GLfloat* v),
         (l, c, t, v))
WRAP_EXT(void, glVertexAttrib4fv, (GLuint i, const GLfloat* v), (i, v))
WRAP_EXT(void, glBindFramebufferEXT, (GLenum t, GLuint f), (t, f))

void* GLAPIENTRY counted_map_buffer_range(GLenum t, GLintptr o, GLsizeiptr l, GLbitfield a) {
  // Counted under the GL function name, not under the field name map_buffer_range_proc.
  bump("glMapBufferRange");
  return s_saved_ext->map_buffer_range_proc(t, o, l, a);
}
void GLAPIENTRY counted_flush_mapped_range(GLenum t, GLintptr o, GLsizeiptr l) {
  bump("glFlushMappedBufferRange");
  s_saved_ext->flush_mapped_range_proc(t, o, l);
}

}  // namespace

// Copies both tables whole before overwriting entries. Optional entries are replaced only when the
// driver provided them, so a null entry stays null and presence checks still hold.
gl_call_counter::gl_call_counter() {
  s_counts = new std::map<std::string, int>;
  s_saved_gl = ogl_gl;
  s_saved_ext = new OGL_extensions(glExt);
  ogl_gl.glEnable = counted_glEnable;
  ogl_gl.glDisable = counted_glDisable;
  ogl_gl.glDepthMask = counted_glDepthMask;
  ogl_gl.glViewport = counted_glViewport;
  ogl_gl.glScissor = counted_glScissor;
  ogl_gl.glDrawArrays = counted_glDrawArrays;
  ogl_gl.glDrawElements = counted_glDrawElements;
  glExt.glBindBuffer = counted_glBindBuffer;
  glExt.glBufferData = counted_glBufferData;
  glExt.glMapBuffer = counted_glMapBuffer;
  glExt.glUnmapBuffer = counted_glUnmapBuffer;
  glExt.glVertexAttribPointer = counted_glVertexAttribPointer;
  glExt.glEnableVertexAttribArray = counted_glEnableVertexAttribArray;
  glExt.glDisableVertexAttribArray = counted_glDisableVertexAttribArray;
  glExt.glUniformMatrix4fv = counted_glUniformMatrix4fv;
  glExt.glVertexAttrib4fv = counted_glVertexAttrib4fv;
  if (glExt.glBindFramebufferEXT) glExt.glBindFramebufferEXT = counted_glBindFramebufferEXT;
  if (glExt.map_buffer_range_proc) glExt.map_buffer_range_proc = counted_map_buffer_range;
  if (glExt.flush_mapped_range_proc) glExt.flush_mapped_range_proc = counted_flush_mapped_range;
}

// Restores both tables whole from the copies, so any entry changed during the counter's life is
// reverted as well.
gl_call_counter::~gl_call_counter() {
  ogl_gl = s_saved_gl;
  glExt = *s_saved_ext;
  delete s_saved_ext;
  s_saved_ext = nullptr;
  delete s_counts;
  s_counts = nullptr;
}

// A name that was never called is absent from the map and reads as 0.
int gl_call_counter::count(const std::string& name) const {
  auto it = s_counts->find(name);
  return it == s_counts->end() ? 0 : it->second;
}

int gl_call_counter::total() const {
  int n = 0;
  for (const auto& kv : *s_counts) n += kv.second;
  return n;
}

// Clears the counts only; the wrappers stay installed.
void gl_call_counter::reset() {
  s_counts->clear();
}

// ---- child processes ----

bool in_child_test() {
  // Only the exact value "1" counts as a child.
  const char* v = getenv("SKR_GL_CHILD");
  return v && std::strcmp(v, "1") == 0;
}

// Splits on the 0x1f separator, so "a\x1fb" gives {"a","b"}. An unset or empty variable gives no
// arguments, so a single empty argument arrives as none.
std::vector<std::string> child_args() {
  std::vector<std::string> out;
  const char* v = getenv("SKR_GL_CHILD_ARGS");
  if (!v || !*v) return out;
  std::string s(v), cur;
  for (char ch : s) {
    if (ch == '\x1f') {
      out.push_back(cur);
      cur.clear();
    } else {
      cur += ch;
    }
  }
  out.push_back(cur);
  return out;
}

int run_child_test(const std::string& test_name, const std::map<std::string, std::string>& env,
                   const std::vector<std::string>& args, std::string* output) {
  // mkstemp fills in the X's in place; out_path then names the file to read back and remove.
  char out_path[] = "/tmp/skr_gl_child_XXXXXX";
  const int fd = mkstemp(out_path);
  if (fd < 0) return -1;
  // Appending, so that the child's log stream and its standard output can
  // share the file.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_APPEND);

  std::vector<std::string> envs;
  // Copies the parent's environment without the keys that env overrides and without both child
  // markers, so each key appears once. A key is the text before the first '='.
  for (char** e = environ; *e; ++e) {
    const std::string kv(*e);
    const std::string key = kv.substr(0, kv.find('='));
    if (env.count(key) || key == "SKR_GL_CHILD" || key == "SKR_GL_CHILD_ARGS") continue;
    envs.push_back(kv);
  }
  for (const auto& kv : env) envs.push_back(kv.first + "=" + kv.second);
  envs.push_back("SKR_GL_CHILD=1");
  std::string joined;
  // Joined with the same separator that child_args splits on.
  for (size_t i = 0; i < args.size(); ++i) joined += (i ? "\x1f" : "") + args[i];
  envs.push_back("SKR_GL_CHILD_ARGS=" + joined);

  const std::string filter = "--gtest_filter=" + test_name;
  std::vector<char*> argv = {const_cast<char*>("/proc/self/exe"), const_cast<char*>(filter.c_str()),
                             nullptr};
  std::vector<char*> envp;
  for (auto& s : envs) envp.push_back(s.data());
  envp.push_back(nullptr);

  // readlink writes no terminating NUL, hence the reserved byte. argv[0] then becomes the resolved
  // path.
  char exe[4096];
  const ssize_t len = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
  if (len <= 0) return -1;
  exe[len] = 0;
  argv[0] = exe;

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // The child's stdout and stderr both go to the one file; the parent closes its own descriptor
  // after spawning.
  posix_spawn_file_actions_adddup2(&fa, fd, 1);
  posix_spawn_file_actions_adddup2(&fa, fd, 2);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, exe, &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  close(fd);
  int status = -1;
  // When posix_spawn fails no child exists; the file is still read and removed, and -1 is
  // returned.
  if (rc == 0) waitpid(pid, &status, 0);

  std::string text;
  if (FILE* f = std::fopen(out_path, "rb")) {
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0) text.append(buf, n);
    std::fclose(f);
  }
  unlink(out_path);
  if (output) *output = text;
  if (rc != 0) return -1;
  // A child killed by a signal reports 128 plus the signal number, for example 134 for SIGABRT
  // (6).
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// ---- test shader ----

#include "core/OGL/OGL_transform.h"

namespace {

const char* kTestVS =
    "#version 120\n"
    "attribute vec4 a_vertex;\n"
    "attribute vec4 a_color;\n"
    "uniform mat4 u_mvp;\n"
    "varying vec4 v_color;\n"
    "void main() { gl_Position = u_mvp * a_vertex; v_color = a_color; }\n";
const char* kTestFS =
    "#version 120\n"
    "varying vec4 v_color;\n"
    "void main() { gl_FragColor = v_color; }\n";

// A failed compile records a test failure but still returns the shader object.
GLuint compile(GLenum type, const char* src) {
  GLuint s = glExt.glCreateShader(type);
  glExt.glShaderSource(s, 1, &src, nullptr);
  glExt.glCompileShader(s);
  GLint ok = 0;
  glExt.glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
  EXPECT_EQ(ok, GL_TRUE);
  return s;
}

}  // namespace

// Attribute locations are bound before linking, because they take effect at link time. The program
// is made current before its u_mvp location is handed to OGL_set_transform_uniforms, with the
// program name passed as a pointer.
unsigned int use_test_shader() {
  GLuint p = glExt.glCreateProgram();
  GLuint vs = compile(GL_VERTEX_SHADER, kTestVS), fs = compile(GL_FRAGMENT_SHADER, kTestFS);
  glExt.glAttachShader(p, vs);
  glExt.glAttachShader(p, fs);
  glExt.glBindAttribLocation(p, 0, "a_vertex");
  glExt.glBindAttribLocation(p, 2, "a_color");
  glExt.glLinkProgram(p);
  GLint ok = 0;
  glExt.glGetProgramiv(p, GL_LINK_STATUS, &ok);
  EXPECT_EQ(ok, GL_TRUE);
  // Attached shaders marked for deletion live on until the program is deleted.
  glExt.glDeleteShader(vs);
  glExt.glDeleteShader(fs);
  glExt.glUseProgram(p);
  OGL_set_transform_uniforms(reinterpret_cast<void*>((uintptr_t)p),
                             glExt.glGetUniformLocation(p, "u_mvp"), -1, -1, -1);
  return p;
}

// Unbinding first lets the program be freed at once, rather than only when it stops being current.
void delete_test_shader(unsigned int program) {
  glExt.glUseProgram(0);
  glExt.glDeleteProgram(program);
}

namespace {

// The log ring, started once per process as the shell does.
void start_log_once() {
  static bool started = false;
  if (started) return;
  started = true;
  skyrend_log_start();
}

// argv[0] is the fixed "test", followed by args; the c_str pointers are valid only while args
// lives.
void set_cmdline(const std::vector<std::string>& args) {
  std::vector<const char*> argv = {"test"};
  for (const auto& a : args) argv.push_back(a.c_str());
  cmdline.clear();
  cmdline.parse_unix((int)argv.size(), argv.data());
}

}  // namespace

// /proc/self/fd/1 reopens the child's stdout, which run_child_test pointed at its output file
// opened for appending, so log lines and printed output share the file.
void child_setup() {
  set_cmdline(child_args());
  start_log_once();
  if (xer.is_open()) xer.close();
  xer.open("/proc/self/fd/1", std::ios::out | std::ios::app);
}

// mkstemp only reserves a unique name; its descriptor is closed, and xer reopens the path with
// truncation.
log_capture::log_capture(const std::vector<std::string>& args) {
  char tmpl[] = "/tmp/skr_gl_log_XXXXXX";
  const int fd = mkstemp(tmpl);
  if (fd >= 0) close(fd);
  path = tmpl;
  start_log_once();
  if (xer.is_open()) xer.close();
  xer.open(path, std::ios::out | std::ios::trunc);
  set_cmdline(args);
}

// The command line is cleared, not restored to what it held before.
log_capture::~log_capture() {
  if (xer.is_open()) xer.close();
  unlink(path.c_str());
  cmdline.clear();
}

// Flushes the log ring first, so lines still buffered reach the file before it is read.
std::string log_capture::text() {
  skyrend_log_flush();
  std::string out;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0) out.append(buf, n);
    std::fclose(f);
  }
  return out;
}
