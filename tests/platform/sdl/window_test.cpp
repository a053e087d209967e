// GL windows on SDL's offscreen driver (EGL on Mesa's llvmpipe): the context
// is of the compatibility profile, a frame drawn into it reads back, loader
// contexts share its objects from another thread, and without a window
// system no window is made (null, never a crash).
#include <GL/gl.h>
#include <SDL.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "platform/sdl/WIN_app.h"
#include "platform/sdl/WIN_window.h"
#include "support/offscreen_video.h"

namespace {

class Window : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(skr_test::start_offscreen_video()) << SDL_GetError(); }
};

TEST_F(Window, TheContextIsOfTheCompatibilityProfileAndAFrameReadsBack) {
  WIN_ogl_window* win = WIN_ogl_window_create(0, 0, 800, 600, 800, 600, WIN_style_titled, nullptr);
  ASSERT_NE(win, nullptr);
  const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
  ASSERT_NE(version, nullptr);
  EXPECT_NE(std::strstr(version, "Compatibility"), nullptr) << version;
  int w = 0, h = 0;
  WIN_ogl_window_get_size(win, &w, &h);
  EXPECT_EQ(w, 800);
  EXPECT_EQ(h, 600);

  // The fixed-function pipeline is there: a scissored clear and an
  // immediate-mode quad in the legacy profile.
  glViewport(0, 0, 800, 600);
  glClearColor(0.0f, 0.0f, 1.0f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glOrtho(0, 800, 0, 600, -1, 1);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  glColor3f(1.0f, 0.0f, 0.0f);
  glBegin(GL_QUADS);
  glVertex2f(100, 100);
  glVertex2f(200, 100);
  glVertex2f(200, 200);
  glVertex2f(100, 200);
  glEnd();
  glFinish();
  unsigned char px[4] = {};
  glReadPixels(150, 150, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
  EXPECT_EQ(px[0], 255);
  EXPECT_EQ(px[2], 0);
  glReadPixels(10, 10, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
  EXPECT_EQ(px[0], 0);
  EXPECT_EQ(px[2], 255);
  WIN_ogl_window_swap(win);
  EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
  WIN_ogl_window_destroy(win);
}

TEST_F(Window, ALoaderContextSharesTheWindowsTexturesOnAnotherThread) {
  WIN_ogl_window* win = WIN_ogl_window_create(0, 0, 64, 64, 64, 64, WIN_style_titled, nullptr);
  ASSERT_NE(win, nullptr);
  GLuint tex = 0;
  glGenTextures(1, &tex);
  glBindTexture(GL_TEXTURE_2D, tex);
  const unsigned char texel[4] = {1, 2, 3, 4};
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, texel);
  glFinish();

  SDL_GLContext before = SDL_GL_GetCurrentContext();
  WIN_ogl_context* loader = WIN_ogl_context_create_with_window(win);
  ASSERT_NE(loader, nullptr);
  // Making the loader context left the caller's context current.
  EXPECT_EQ(SDL_GL_GetCurrentContext(), before);

  int attached = -1;
  GLboolean shared = GL_FALSE;
  std::thread t([&] {
    attached = WIN_ogl_context_attach_to_thread(loader);
    if (attached) shared = glIsTexture(tex);
    WIN_ogl_context_detach_from_thread();
  });
  t.join();
  WIN_ogl_context_destroy(loader);
  EXPECT_EQ(attached, 1);
  EXPECT_EQ(shared, GL_TRUE);
  WIN_ogl_window_destroy(win);
}

TEST_F(Window, PlacementFollowsTheRequest) {
  WIN_ogl_window* win =
      WIN_ogl_window_create(30, 40, 200, 100, 200, 100, WIN_style_titled, nullptr);
  ASSERT_NE(win, nullptr);
  int x = 0, y = 0, w = 0, h = 0;
  WIN_ogl_window_get_position(win, &x, &y);
  EXPECT_EQ(x, 30);
  EXPECT_EQ(y, 40);
  const int rect[4] = {10, 20, 310, 220};
  WIN_ogl_window_set_position(win, rect);
  WIN_ogl_window_get_position(win, &x, &y);
  SDL_GetWindowSize(SDL_GL_GetCurrentWindow(), &w, &h);
  EXPECT_EQ(x, 10);
  EXPECT_EQ(y, 20);
  EXPECT_EQ(w, 300);
  EXPECT_EQ(h, 200);
  WIN_ogl_window_destroy(win);
}

TEST_F(Window, CursorHidesAreCounted) {
  WIN_ogl_window* win = WIN_ogl_window_create(0, 0, 64, 64, 64, 64, WIN_style_titled, nullptr);
  ASSERT_NE(win, nullptr);
  WIN_hide_cursor();
  WIN_hide_cursor();
  EXPECT_EQ(SDL_ShowCursor(SDL_QUERY), SDL_DISABLE);
  WIN_show_cursor();
  EXPECT_EQ(SDL_ShowCursor(SDL_QUERY), SDL_DISABLE);
  WIN_show_cursor();
  EXPECT_EQ(SDL_ShowCursor(SDL_QUERY), SDL_ENABLE);
  WIN_show_cursor();  // one show too many changes nothing
  WIN_hide_cursor();
  EXPECT_EQ(SDL_ShowCursor(SDL_QUERY), SDL_DISABLE);
  WIN_show_cursor();
  WIN_ogl_window_destroy(win);
}

TEST(WindowWithoutDisplay, NoWindowSystemGivesNullNotACrash) {
  // A video driver that cannot start: the window layer reports it and the
  // window call returns null. The window layer starts once per process, so
  // this runs in a fresh one (the test program again, with this test only),
  // whatever tests ran before it here.
  testing::FLAGS_gtest_death_test_style = "threadsafe";
  // What went wrong, one bit each: the window system started, a window was
  // made, a display size other than 0 x 0 came back.
  const auto body = [] {
    setenv("SDL_VIDEODRIVER", "no-such-driver", 1);
    int wrong = 0;
    if (WIN_initialize(0) != 0) wrong |= 1;
    if (WIN_ogl_window_create(0, 0, 800, 600, 800, 600, WIN_style_titled, nullptr)) wrong |= 2;
    int w = -1, h = -1;
    WIN_get_display_size(&w, &h);
    if (w != 0 || h != 0) wrong |= 4;
    fprintf(stderr, "wrong=%d\n", wrong);
    _exit(0);
  };
  EXPECT_EXIT(body(), ::testing::ExitedWithCode(0), "wrong=0");
}

}  // namespace
