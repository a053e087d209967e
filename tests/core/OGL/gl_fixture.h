// A real GL context for tests: Mesa's llvmpipe through EGL's surfaceless
// platform, desktop GL in the compatibility profile, drawing into an
// 800 x 600 pbuffer that tests read back with glReadPixels (rows bottom-up,
// like interface y). Nothing stands in for the driver.
//
// Also: a counting layer over the graphics layer's GL call tables, and a
// way to run one test in a child process with its own environment (for the
// driver override variables, which Mesa reads when a context is created).
#pragma once

#include <EGL/egl.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "core/OGL/OGL_context.h"

struct gl_test_context {
  // samples 0: no multisampling. version 0: the driver's default (the
  // highest compatibility version).
  explicit gl_test_context(int width = 800, int height = 600, int samples = 0);
  ~gl_test_context();
  bool ok() const { return context != EGL_NO_CONTEXT; }
  void swap() { eglSwapBuffers(display, surface); }

  EGLDisplay display = EGL_NO_DISPLAY;
  EGLSurface surface = EGL_NO_SURFACE;
  EGLContext context = EGL_NO_CONTEXT;
  int width, height;
};

// A context with the program's start state: probe run, the record installed,
// the window-layer start state and objects made. Each test gets a fresh
// record so no cache carries over.
class GLTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  struct rgba8 {
    int r, g, b, a;
  };
  rgba8 pixel(int x, int y);
  // Counts pixels in [x0,x1) x [y0,y1) equal to the colour (within tol).
  int count_pixels(int x0, int y0, int x1, int y1, rgba8 want, int tol = 1);
  void clear(float r, float g, float b);

  gl_test_context* gl = nullptr;
  OGL_context* ctx = nullptr;
  OGL_context* prev_ctx = nullptr;
};

// Deletes every texture object in the texture table (while the context that
// made them is current) and empties the table, its path map and the cached
// blank textures, so the next test starts with no textures.
void delete_all_textures();

// Counts GL calls made through ogl_gl and glExt while it lives; the calls
// still reach the driver.
struct gl_call_counter {
  gl_call_counter();
  ~gl_call_counter();
  int count(const std::string& name) const;
  int total() const;
  void reset();
};

// Runs the test `test_name` (suite.name) of this executable in a child
// process with extra environment variables and extra arguments after the
// gtest ones; returns the exit status and fills `output` with stdout+stderr.
// In the child, getenv("SKR_GL_CHILD") is "1".
int run_child_test(const std::string& test_name, const std::map<std::string, std::string>& env,
                   const std::vector<std::string>& args, std::string* output);

// True inside a child started by run_child_test.
bool in_child_test();
// The arguments given to run_child_test, in the child.
std::vector<std::string> child_args();
// In a child: the log stream goes to the child's output and the command
// line holds the child's arguments.
void child_setup();

// While it lives, the log stream `xer` writes to a temporary file (and the
// command line is empty or holds `args`); text() reads what was written.
struct log_capture {
  explicit log_capture(const std::vector<std::string>& args = {});
  ~log_capture();
  std::string text();
  std::string path;
};

// A small test shader (position at attribute 0, colour at attribute 2,
// `u_mvp`) bound with the standard transform callback, so draws go through
// the same sync path as the program's shaders. Returns the program name.
unsigned int use_test_shader();
void delete_test_shader(unsigned int program);
