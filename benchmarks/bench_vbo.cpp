// Streaming throughput on Mesa's llvmpipe: small quads written through the
// mapped, orphaned and merged vertex stream (OGL_sub_vbo) against the plain
// way of uploading each quad with glBufferData and drawing it on its own.
//
// Usage: bench_vbo [quads per frame] [frames]
#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "core/OGL/OGL_context.h"
#include "core/OGL/OGL_extensions.h"
#include "core/OGL/OGL_vbo.h"
#include "bench_load.h"

namespace {

bool make_context() {
  setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0);
  auto get_display = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(
      eglGetProcAddress("eglGetPlatformDisplayEXT"));
  if (!get_display) return false;
  EGLDisplay d = get_display(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
  if (!eglInitialize(d, nullptr, nullptr)) return false;
  eglBindAPI(EGL_OPENGL_API);
  const EGLint ca[] = {EGL_SURFACE_TYPE,
                       EGL_PBUFFER_BIT,
                       EGL_RENDERABLE_TYPE,
                       EGL_OPENGL_BIT,
                       EGL_RED_SIZE,
                       8,
                       EGL_GREEN_SIZE,
                       8,
                       EGL_BLUE_SIZE,
                       8,
                       EGL_NONE};
  EGLConfig c;
  EGLint n = 0;
  if (!eglChooseConfig(d, ca, &c, 1, &n) || n < 1) return false;
  const EGLint pa[] = {EGL_WIDTH, 256, EGL_HEIGHT, 256, EGL_NONE};
  EGLSurface s = eglCreatePbufferSurface(d, c, pa);
  const EGLint xa[] = {EGL_CONTEXT_OPENGL_PROFILE_MASK,
                       EGL_CONTEXT_OPENGL_COMPATIBILITY_PROFILE_BIT, EGL_NONE};
  EGLContext x = eglCreateContext(d, c, EGL_NO_CONTEXT, xa);
  return x != EGL_NO_CONTEXT && eglMakeCurrent(d, s, s, x);
}

// A quad of about one pixel at cell (x, y) of a 200-wide grid, in clip
// coordinates (no projection is set).
void quad(float* p, float cx, float cy) {
  const float x = -1.0f + cx * 0.01f, y = -1.0f + cy * 0.01f, e = 0.008f;
  const float v[6][2] = {{x, y}, {x, y + e}, {x + e, y + e}, {x, y}, {x + e, y + e}, {x + e, y}};
  for (const auto& xy : v) {
    *p++ = xy[0];
    *p++ = xy[1];
    *p++ = 1;
    *p++ = 1;
    *p++ = 1;
    *p++ = 1;
  }
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
  const int per_frame = argc > 1 ? std::atoi(argv[1]) : 2000;
  const int frames = argc > 2 ? std::atoi(argv[2]) : 200;
  if (!make_context()) {
    std::fprintf(stderr, "no EGL surfaceless context\n");
    return 1;
  }
  glExt.init_extensions();
  OGL_set_initial_state(false);
  OGL_context* ctx = OGL_setup_ctx_for_thread(nullptr);
  OGL_init_context_objects(ctx);

  // The stream: one chunk per quad, one flush per frame.
  OGL_sub_vbo vbo;
  vbo.init(0x20000, 0x8000);
  vbo.set_format(2, 0, 4, 0, 0);
  auto t0 = std::chrono::steady_clock::now();
  for (int f = 0; f < frames; ++f) {
    for (int i = 0; i < per_frame; ++i) {
      float* p = nullptr;
      vbo.get_chunk(GL_TRIANGLES, 6, &p);
      quad(p, (float)(i % 200), (float)(i / 200));
    }
    vbo.flush();
  }
  glFinish();
  const double stream_s = seconds_since(t0);

  // The plain way: upload each quad into one buffer and draw it.
  GLuint name = 0;
  glGenBuffers(1, &name);
  glBindBuffer(GL_ARRAY_BUFFER, name);
  glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 24, nullptr);
  glVertexAttribPointer(2, 4, GL_FLOAT, GL_FALSE, 24, reinterpret_cast<const void*>(8));
  glEnableVertexAttribArray(2);
  float buf[36];
  t0 = std::chrono::steady_clock::now();
  for (int f = 0; f < frames; ++f)
    for (int i = 0; i < per_frame; ++i) {
      quad(buf, (float)(i % 200), (float)(i / 200));
      glBufferData(GL_ARRAY_BUFFER, sizeof(buf), buf, GL_STREAM_DRAW);
      glDrawArrays(GL_TRIANGLES, 0, 6);
    }
  glFinish();
  const double plain_s = seconds_since(t0);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  glDeleteBuffers(1, &name);
  ctx->bound_array_buffer = 0;

  const double quads = (double)per_frame * frames;
  const std::string load = bench::load_average();
  std::printf("%d quads per frame, %d frames (llvmpipe)\n", per_frame, frames);
  std::printf("streamed, merged (OGL_sub_vbo):      %10.0f quads/s  load %s\n", quads / stream_s,
              load.c_str());
  std::printf("glBufferData + draw per quad (plain): %10.0f quads/s  load %s\n", quads / plain_s,
              load.c_str());
  vbo.release();
  return 0;
}
