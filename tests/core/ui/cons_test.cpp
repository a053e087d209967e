// The GL consoles on SDL's offscreen driver (a 1024 x 768 display): the main
// window is centred and sized from the view record, its context gets the
// framework's start state, a window too large for the display falls back
// with its log line, and the second console is made and closed once, leaving
// the first console's context in the blended 2-D state.
#include <GL/gl.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "core/GUI/wins.h"
#include "core/OGL/OGL_context.h"
#include "core/OGL/OGL_draw2d.h"
#include "core/OGL/OGL_immediate.h"
#include "core/OGL/gl_fixture.h"
#include "core/OGL/shader_fixture.h"
#include "core/ui/cons.h"
#include "platform/sdl/WIN_app.h"
#include "platform/sdl/WIN_window.h"
#include "support/offscreen_video.h"

namespace {

class Consoles : public ::testing::Test {
 protected:
  void SetUp() override {
    install_project_shaders();  // the second console's state step binds a shader
    ASSERT_TRUE(skr_test::start_offscreen_video());
    WIN_get_display_size(&dw, &dh);
    ASSERT_GT(dw, 0);
    ASSERT_GT(dh, 0);
  }
  void TearDown() override {
    if (cons.win[0]) {
      // Shader variants built here belong to this test's contexts.
      WIN_ogl_window_set_current(cons.win[0]);
      OGL_legacy_release();
    }
    if (cons.win[1]) cons.cons_nuke(1);
    if (cons.win[0]) cons.cons_nuke(0);
  }
  int dw = 0, dh = 0;
};

TEST_F(Consoles, TheMainWindowIsCentredWithTheFrameworksStartState) {
  wins.x_res_wind = 320;
  wins.y_res_wind = 200;
  ASSERT_EQ(cons.cons_make(0), 1);
  EXPECT_EQ(cons.get_num_cons(), 1);
  EXPECT_EQ(cons.cur, 0);
  EXPECT_EQ(cons.ctx[0], &__g_gl);
  EXPECT_EQ(OGL_current_ctx(), &__g_gl);
  EXPECT_EQ(ogl_view.x_pix, 320);
  EXPECT_EQ(ogl_view.y_pix, 200);
  int x = -1, y = -1;
  WIN_ogl_window_get_position(cons.win[0], &x, &y);
  EXPECT_EQ(x, (dw - 320) / 2);
  EXPECT_EQ(y, (dh - 200) / 2);

  GLint v = 0;
  glGetIntegerv(GL_SHADE_MODEL, &v);
  EXPECT_EQ(v, GL_SMOOTH);
  glGetIntegerv(GL_ALPHA_TEST_FUNC, &v);
  EXPECT_EQ(v, GL_GREATER);
  glGetIntegerv(GL_FRONT_FACE, &v);
  EXPECT_EQ(v, GL_CW);
  glGetIntegerv(GL_FOG_MODE, &v);
  EXPECT_EQ(v, GL_LINEAR);
  glGetIntegerv(GL_LIGHT_MODEL_COLOR_CONTROL, &v);
  EXPECT_EQ(v, GL_SEPARATE_SPECULAR_COLOR);
  GLboolean mask = GL_TRUE;
  glGetBooleanv(GL_DEPTH_WRITEMASK, &mask);
  EXPECT_EQ(mask, GL_FALSE);
  EXPECT_TRUE(glIsEnabled(GL_COLOR_MATERIAL));
  EXPECT_TRUE(glIsEnabled(GL_CULL_FACE));
  EXPECT_TRUE(glIsEnabled(GL_DITHER));
  EXPECT_FALSE(glIsEnabled(GL_NORMALIZE));
  EXPECT_FALSE(glIsEnabled(GL_SCISSOR_TEST));
  EXPECT_NE(__g_gl.vertex_array, 0u);
  EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
}

TEST_F(Consoles, AWindowLargerThanTheDisplayFallsBackAndSaysSo) {
  log_capture log;
  wins.x_res_wind = dw + 100;
  wins.y_res_wind = dh + 100;
  ASSERT_EQ(cons.cons_make(0), 1);
  const std::string want = "The window was last: " + std::to_string(dw + 100) + "," +
                           std::to_string(dh + 100) + " and my monitor is " + std::to_string(dw) +
                           "," + std::to_string(dh) +
                           ".  Setting window to 1024x768 it fits on screen.\n";
  EXPECT_NE(log.text().find(want), std::string::npos) << log.text();
  // 1024 x 768 where that fits, else the display's own size.
  EXPECT_EQ(wins.x_res_wind, dw >= 1024 ? 1024 : dw);
  EXPECT_EQ(wins.y_res_wind, dh >= 768 ? 768 : dh);
  EXPECT_EQ(ogl_view.x_pix, wins.x_res_wind);
  EXPECT_EQ(ogl_view.y_pix, wins.y_res_wind);
}

TEST_F(Consoles, TheSecondConsoleIsMadeOnceAndTheFirstStaysCurrent) {
  wins.x_res_wind = 200;
  wins.y_res_wind = 100;
  ASSERT_EQ(cons.cons_make(0), 1);
  cons.set_num_cons(1);  // one console already: nothing
  EXPECT_EQ(cons.get_num_cons(), 1);
  cons.set_num_cons(2);
  ASSERT_EQ(cons.get_num_cons(), 2);
  WIN_ogl_window* second = cons.win[1];
  cons.set_num_cons(2);
  EXPECT_EQ(cons.win[1], second);
  EXPECT_EQ(cons.cur, 0);
  EXPECT_EQ(OGL_current_ctx(), &__g_gl);
  ASSERT_NE(cons.ctx[1], nullptr);
  EXPECT_NE(cons.ctx[1], &__g_gl);
  cons.switch_to(1);
  EXPECT_EQ(OGL_current_ctx(), cons.ctx[1]);
  cons.switch_to(0);
  cons.set_num_cons(1);
  EXPECT_EQ(cons.get_num_cons(), 1);
  EXPECT_EQ(cons.ctx[1], nullptr);
  EXPECT_EQ(OGL_current_ctx(), &__g_gl);
}

// Making the second console leaves the first one's context in the blended,
// untextured 2-D state (blending on, no depth test or writes), whatever
// state it was in before.
TEST_F(Consoles, MakingTheSecondConsoleLeavesTheFirstInTheBlendedState) {
  wins.x_res_wind = 200;
  wins.y_res_wind = 100;
  ASSERT_EQ(cons.cons_make(0), 1);
  standard_ogl_state();  // blending off
  ASSERT_FALSE(glIsEnabled(GL_BLEND));
  ASSERT_EQ(cons.cons_make(1), 1);
  EXPECT_EQ(cons.cur, 1);
  EXPECT_EQ(__g_gl.blend_on, 1);
  EXPECT_EQ(__g_gl.depth_test_on, 0);
  EXPECT_EQ(__g_gl.depth_write_on, 0);

  // What console 0's GL context itself holds.
  WIN_ogl_window_set_current(cons.win[0]);
  OGL_context* second = OGL_swap_ctx_for_thread(&__g_gl);
  EXPECT_TRUE(glIsEnabled(GL_BLEND));
  EXPECT_FALSE(glIsEnabled(GL_DEPTH_TEST));
  GLint program = 0;
  glGetIntegerv(GL_CURRENT_PROGRAM, &program);
  EXPECT_NE(program, 0) << "the legacy variant is bound";
  EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
  OGL_swap_ctx_for_thread(second);
}

TEST_F(Consoles, ALoaderContextSharesTheMainWindowsObjects) {
  wins.x_res_wind = 64;
  wins.y_res_wind = 64;
  EXPECT_EQ(cons.cons_make_loader(), nullptr);  // no main window yet
  ASSERT_EQ(cons.cons_make(0), 1);
  WIN_ogl_context* loader = cons.cons_make_loader();
  ASSERT_NE(loader, nullptr);
  EXPECT_EQ(OGL_current_ctx(), &__g_gl);
  WIN_ogl_context_destroy(loader);
}

}  // namespace
