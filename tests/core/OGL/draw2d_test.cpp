// 2-D primitives, scissors, the standard state and the deferred draw
// context, drawn on Mesa and read back.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "core/GUI/wins.h"
#include "core/OGL/OGL_draw2d.h"
#include "core/OGL/OGL_immediate.h"
#include "core/OGL/OGL_shader.h"
#include "core/OGL/colr.h"
#include "core/TEX/TEX_obj.h"
#include "core/TEX/tman.h"
#include "shader_fixture.h"

namespace {

constexpr int kTestColour = 100;   // an index above 42: never tinted
constexpr int kTintedColour = 42;  // the last tinted index

// Fixture for the 2-D drawing tests; it saves the global colour table, window state and view so
// each test can change them freely, and puts them back afterwards.
class Draw2D : public LegacyGLTest {
 protected:
  colr_class saved_colr;
  wins_class saved_wins;
  OGL_view_struct saved_wins_view;
  void SetUp() override {
    LegacyGLTest::SetUp();
    // Copy the globals before any test changes them; TearDown restores these exact copies.
    saved_colr = colr;
    saved_wins = wins;
    saved_wins_view = ogl_view;
    // A zero offset, scale 1 and a view the size of the framebuffer make window coordinates equal
    // framebuffer pixels, so expected counts can be given in pixels.
    ogl_view.x_off = ogl_view.y_off = 0;
    ogl_view.ui_scale = 1;
    ogl_view.x_pix = gl->width;
    ogl_view.y_pix = gl->height;
    // Clears the cached texture binding so every test starts with nothing bound.
    TEX_reset_bind();
  }
  void TearDown() override {
    // Textures are deleted before the globals are restored, so nothing loaded by a test outlives
    // it.
    delete_all_textures();
    colr = saved_colr;
    wins = saved_wins;
    ogl_view = saved_wins_view;
    LegacyGLTest::TearDown();
  }
  // Counts opaque pixels of the given colour, within tol, in the box from (x0, y0) up to but not
  // including (x1, y1); for example (100, 100, 300, 150) spans 200 by 50 pixels.
  int count_rgb(int x0, int y0, int x1, int y1, int r, int g, int b, int tol = 1) {
    return count_pixels(x0, y0, x1, y1, {r, g, b, 255}, tol);
  }
};

TEST_F(Draw2D, FillrectCoversExactlyItsPixels) {
  clear(0, 0, 1);
  colr.col_assign(kTestColour, 1, 0, 0);
  OGL_fillrect(kTestColour, 1.0f, 100, 100, 200, 50);
  // The first count checks the box itself; the second, over the whole frame, proves nothing
  // spilled outside it.
  EXPECT_EQ(count_rgb(100, 100, 300, 150, 255, 0, 0), 200 * 50);
  EXPECT_EQ(count_rgb(0, 0, gl->width, gl->height, 255, 0, 0), 200 * 50);

  // The window offset moves everything.
  clear(0, 0, 1);
  ogl_view.x_off = 10;
  ogl_view.y_off = 20;
  OGL_fillrect(kTestColour, 1.0f, 0, 0, 5, 5);
  // A 5 by 5 rectangle at the origin lands at [10, 15) by [20, 25), which is 25 pixels.
  EXPECT_EQ(count_rgb(10, 20, 15, 25, 255, 0, 0), 25);
  // The background covers the whole view whatever the offset.
  colr.col_assign(43, 0, 1, 0);
  // Index 43 was just set to green, and every pixel of the frame must turn green even though the
  // offset is still (10, 20).
  OGL_plot_back_col();
  EXPECT_EQ(count_rgb(0, 0, gl->width, gl->height, 0, 255, 0), gl->width * gl->height);
}

TEST_F(Draw2D, ColourDerivationTintFiltersAndAlpha) {
  struct row {
    const char* name;
    int index;
    float rgb[3], tint, red_filter;
    int green_filter;
    float alpha;
    int want[3];
  } cases[] = {
      {"tinted", kTintedColour, {1, 1, 1}, 0.5f, 0, 0, 1, {128, 128, 128}},
      {"background_never_tinted", 43, {1, 1, 1}, 0.5f, 0, 0, 1, {255, 255, 255}},
      {"red_filter_half", kTestColour, {0, 1, 0}, 1, 0.5f, 0, 1, {255, 0, 0}},
      {"red_filter_quarter", kTestColour, {0, 1, 0}, 1, 0.25f, 0, 1, {128, 128, 0}},
      {"green_filter", kTestColour, {0.2f, 0.2f, 0.2f}, 1, 0, 1, 1, {0, 153, 0}},
      // Alpha above 0.99 is opaque; 0.99 itself blends over blue.
      {"alpha_0995", kTestColour, {1, 0, 0}, 1, 0, 0, 0.995f, {255, 0, 0}},
      {"alpha_099", kTestColour, {1, 0, 0}, 1, 0, 0, 0.99f, {252, 0, 3}},
  };
  // Each case clears to blue and draws a 4 by 4 rectangle, then samples a pixel inside it; for
  // example white at index 42 with tint 0.5 reads 128, while red at alpha 0.99 over blue reads 252
  // red and 3 blue.
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    clear(0, 0, 1);
    colr.col_assign(c.index, c.rgb[0], c.rgb[1], c.rgb[2]);
    colr.tint[0] = colr.tint[2] = colr.tint[4] = c.tint;
    colr.red_filter = c.red_filter;
    colr.green_filter = c.green_filter;
    OGL_fillrect(c.index, c.alpha, 10, 10, 4, 4);
    const auto p = pixel(11, 11);
    EXPECT_NEAR(p.r, c.want[0], 1);
    EXPECT_NEAR(p.g, c.want[1], 1);
    EXPECT_NEAR(p.b, c.want[2], 1);
    // The current colour keeps the requested alpha, except that alpha above 0.99 is stored as
    // exactly 1.
    EXPECT_EQ(ctx->cur_color[3], c.alpha > 0.99f ? 1.0f : c.alpha);
  }
}

TEST_F(Draw2D, LineLightsOneRowThroughPixelCentres) {
  clear(0, 0, 0);
  colr.col_assign(kTestColour, 1, 1, 0);
  OGL_line(kTestColour, 1.0f, 10, 20, 110, 20);
  // A line from x 10 to x 110 on row 20 lights pixels 10 to 109 of that row, 100 in all, and
  // nothing else in the frame.
  EXPECT_EQ(count_rgb(10, 20, 110, 21, 255, 255, 0), 100);
  EXPECT_EQ(count_rgb(0, 0, gl->width, gl->height, 255, 255, 0), 100);
}

TEST_F(Draw2D, ScissorBoxesAreRoundedOutwardsAndCached) {
  clear(0, 0, 0);
  gl_call_counter calls;
  // The box is rounded outwards: 10.2 and 20.7 floor to 10 and 20, and the far edges 15.7 and 25.7
  // ceil to 16 and 26, giving a 6 by 6 GL box; scissor_rect keeps left, bottom, right, top.
  OGL_scissors_pix(10.2f, 20.7f, 5.5f, 5.0f);
  EXPECT_EQ(calls.count("glScissor"), 1);
  GLint box[4];
  glGetIntegerv(GL_SCISSOR_BOX, box);
  EXPECT_EQ(std::vector<int>(box, box + 4), (std::vector<int>{10, 20, 6, 6}));
  EXPECT_EQ(std::vector<int>(ctx->scissor_rect, ctx->scissor_rect + 4),
            (std::vector<int>{10, 20, 16, 26}));
  EXPECT_TRUE(glIsEnabled(GL_SCISSOR_TEST));
  calls.reset();
  // The same box a second time must issue no GL calls at all, because it matches the cached
  // rectangle.
  OGL_scissors_pix(10.2f, 20.7f, 5.5f, 5.0f);
  EXPECT_EQ(calls.total(), 0);
  colr.col_assign(kTestColour, 1, 1, 1);
  OGL_fillrect(kTestColour, 1.0f, 0, 0, static_cast<float>(gl->width),
               static_cast<float>(gl->height));
  // A fill over the whole frame reaches only the 6 by 6 box, 36 pixels, all of them inside it.
  EXPECT_EQ(count_rgb(0, 0, gl->width, gl->height, 255, 255, 255), 36);
  EXPECT_EQ(count_rgb(10, 20, 16, 26, 255, 255, 255), 36);
  // A box with negative size scissors everything away.
  OGL_scissors_pix(50, 50, -10, -10);
  glGetIntegerv(GL_SCISSOR_BOX, box);
  EXPECT_EQ(box[2], 0);
  EXPECT_EQ(box[3], 0);
}

TEST_F(Draw2D, WindowScissorsAndNestedScopes) {
  ogl_view.x_off = 100;
  ogl_view.y_off = 50;
  ogl_view.ui_scale = 2;
  OGL_scissors_win(10, 5, 20, 10);
  // left (10+100)*2, bottom (5+50)*2, right (130)*2, top (65)*2.
  EXPECT_EQ(std::vector<int>(ctx->scissor_rect, ctx->scissor_rect + 4),
            (std::vector<int>{220, 110, 260, 130}));
  {
    // OGL_nest_scissors restores the enclosing rectangle and enable state when its scope ends.
    OGL_nest_scissors keep;
    OGL_scissors_pix(0, 0, 5, 5);
    EXPECT_EQ(ctx->scissor_rect[2], 5);
  }
  EXPECT_EQ(std::vector<int>(ctx->scissor_rect, ctx->scissor_rect + 4),
            (std::vector<int>{220, 110, 260, 130}));
  GLint box[4];
  glGetIntegerv(GL_SCISSOR_BOX, box);
  // The restored GL box is the window rectangle as origin plus size: 260 - 220 = 40 wide and 130 -
  // 110 = 20 high.
  EXPECT_EQ(std::vector<int>(box, box + 4), (std::vector<int>{220, 110, 40, 20}));

  // Opened while scissoring was off: off again when it closes.
  OGL_set_scissor_test(false);
  {
    OGL_nest_scissors keep;
    OGL_scissors_pix(1, 1, 2, 2);
    EXPECT_TRUE(glIsEnabled(GL_SCISSOR_TEST));
  }
  // Scissoring was off when the scope opened, so it is off again even though the inner call turned
  // it on.
  EXPECT_FALSE(glIsEnabled(GL_SCISSOR_TEST));
  EXPECT_EQ(ctx->scissor_on, 0);
}

TEST_F(Draw2D, TexturedQuadShowsItsTexture) {
  // 2x2 RGBA, nearest filtering: red, green (bottom row), blue, white (top).
  auto* px = static_cast<unsigned char*>(malloc(16));
  const unsigned char texels[16] = {255, 0, 0,   255, 0,   255, 0,   255,
                                    0,   0, 255, 255, 255, 255, 255, 255};
  memcpy(px, texels, 16);
  // The first 8 bytes form the bottom row (red, green) and the last 8 the top row (blue, white).
  ASSERT_EQ(tman.load_texture_mem_idx(60, 0x482, px, 2, 2, 1, "quadrants"), 60);
  clear(0, 0, 0);
  colr.col_assign(kTestColour, 1, 1, 1);
  // The quad spans (100, 100) to (200, 200) with texture coordinates 0 to 1, so each texel fills a
  // 50 by 50 block of 2500 pixels.
  OGL_2dquad(60, kTestColour, 1.0f, 100, 100, 0, 0, 100, 200, 0, 1, 200, 200, 1, 1, 200, 100, 1, 0,
             1, 0);
  EXPECT_EQ(count_rgb(100, 100, 150, 150, 255, 0, 0), 2500);
  EXPECT_EQ(count_rgb(150, 100, 200, 150, 0, 255, 0), 2500);
  EXPECT_EQ(count_rgb(100, 150, 150, 200, 0, 0, 255), 2500);
  EXPECT_EQ(count_rgb(150, 150, 200, 200, 255, 255, 255), 2500);
  // The quad leaves its texture bound on unit 0.
  EXPECT_EQ(TEX_bound_name(GL_TEXTURE_2D, 0), static_cast<int>(tman.get(60)->gl_name));
}

TEST_F(Draw2D, AlphaTextureKeepsTheDrawingColour) {
  // 2x1 alpha mask, nearest filtering: the left texel opaque, the right
  // one clear. Drawn blended in yellow over blue, the mask must only cut
  // the colour out, never darken it.
  auto* px = static_cast<unsigned char*>(malloc(2));
  px[0] = 255;
  px[1] = 0;
  // The 2 by 1 mask is stretched over the 100 by 100 quad, so each half is 50 by 100, which is
  // 5000 pixels.
  ASSERT_EQ(tman.load_texture_mem_idx(61, 0x83, px, 2, 1, 1, "mask"), 61);
  clear(0, 0, 1);
  colr.col_assign(kTestColour, 1, 1, 0);
  OGL_2dquad(61, kTestColour, 1.0f, 100, 100, 0, 0, 100, 200, 0, 1, 200, 200, 1, 1, 200, 100, 1, 0,
             1, 1);
  EXPECT_EQ(count_rgb(100, 100, 150, 200, 255, 255, 0), 5000);
  EXPECT_EQ(count_rgb(150, 100, 200, 200, 0, 0, 255), 5000);
}

// Each call below leaves some state changed (blending from alpha 0.5, a bound buffer, polygon
// offset, no culling, a bound texture) so that standard_ogl_state can be shown to undo all of it.
TEST_F(Draw2D, StandardStateUndoesWhatDrawingLeft) {
  colr.col_assign(kTestColour, 1, 1, 1);
  OGL_fillrect(kTestColour, 0.5f, 0, 0, 4, 4);
  GLuint buf = 0;
  glExt.glGenBuffers(1, &buf);
  OGL_bind_vbo(buf);
  OGL_set_poly_offset(true);
  OGL_set_cull(false);
  TEX_bind_ref(7, 0, 0, GL_TEXTURE_2D);
  standard_ogl_state();
  GLint v = -1;
  glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &v);
  EXPECT_EQ(v, 0);
  glGetIntegerv(GL_CURRENT_PROGRAM, &v);
  EXPECT_EQ(v, 0);
  EXPECT_EQ(OGL_shader::current_shader, nullptr);
  EXPECT_TRUE(glIsEnabled(GL_CULL_FACE));
  EXPECT_FALSE(glIsEnabled(GL_POLYGON_OFFSET_FILL));
  EXPECT_FALSE(glIsEnabled(GL_BLEND));
  EXPECT_FALSE(glIsEnabled(GL_DEPTH_TEST));
  EXPECT_EQ(TEX_bound_name(GL_TEXTURE_2D, 0), -1);
  glExt.glDeleteBuffers(1, &buf);
}

TEST_F(Draw2D, DrawContextReplaysCommandsAndRestoresTextState) {
  OGL_draw_context dc;
  // init creates two text layers and ties the context to the current ctx.
  dc.init(0x100000, 0x4000);
  EXPECT_EQ(dc.layers.size(), 2u);
  EXPECT_EQ(dc.ctx, ctx);
  clear(0, 0, 0);
  OGL_setstate_SKYRENDBAD(1, 0, 1, 0, 1, 1);
  // Two quads: one by arrays (a fan), one by elements (two triangles).
  float* v = nullptr;
  // The offset is counted in floats, so first / 4 is the index of the first vertex; indices b + 4
  // to b + 7 address the second quad.
  const int first = dc.vertices->get_memory(8 * 4, &v);
  ASSERT_GE(first, 0);
  const float quads[8][4] = {{10, 10, 0, 0}, {10, 30, 0, 0}, {30, 30, 0, 0}, {30, 10, 0, 0},
                             {50, 10, 0, 0}, {50, 30, 0, 0}, {70, 30, 0, 0}, {70, 10, 0, 0}};
  memcpy(v, quads, sizeof quads);
  unsigned int* idx = nullptr;
  const int ifirst = dc.indices->get_memory(6, &idx);
  ASSERT_GE(ifirst, 0);
  const unsigned int b = static_cast<unsigned int>(first / 4);
  const unsigned int tri[6] = {b + 4, b + 5, b + 6, b + 4, b + 6, b + 7};
  memcpy(idx, tri, sizeof tri);
  // Each kind 1 command sets the colour from data as red, green, blue, alpha, and the quad drawn
  // after it takes that colour: red first, then green.
  OGL_draw_context::draw_cmd_t c{};
  c.kind = 1;
  c.data[0] = 1;
  c.data[3] = 1;
  dc.commands.push_back(c);
  c = {};
  c.kind = 3;
  c.mode = GL_TRIANGLE_FAN;
  c.first = first / 4;
  c.count = 4;
  dc.commands.push_back(c);
  c = {};
  c.kind = 1;
  c.data[1] = 1;
  c.data[3] = 1;
  dc.commands.push_back(c);
  c = {};
  c.kind = 4;
  c.mode = GL_TRIANGLES;
  c.first = ifirst;
  c.count = 6;
  dc.commands.push_back(c);
  c = {};
  c.kind = 9;  // unknown kinds are skipped
  dc.commands.push_back(c);
  const float before[4] = {0.25f, 0.5f, 0.75f, 1.0f};
  // Replaying empties the command list and leaves the context as owner of the vertex pointers.
  dc.flush_internal(false, false);
  EXPECT_TRUE(dc.commands.empty());
  EXPECT_EQ(ctx->pointer_owner, &dc);
  // Each quad covers 20 by 20, which is 400 pixels.
  EXPECT_EQ(count_rgb(10, 10, 30, 30, 255, 0, 0), 400);
  EXPECT_EQ(count_rgb(50, 10, 70, 30, 0, 255, 0), 400);

  // Flushing with no commands and text on still restores the legacy state
  // and the colour that was current.
  OGL_set_current_color(before);
  OGL_set_legacy_shader(1, 0, 1, 0, 0, 0);
  EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
  // Flushing with no commands still resets the state: it empties the layers, turns depth testing
  // off and blending on, puts back the saved current colour and resets last_id and last_color to
  // -1.
  dc.flush_internal(true, true);
  EXPECT_TRUE(dc.layers.empty());
  EXPECT_FALSE(glIsEnabled(GL_DEPTH_TEST));
  EXPECT_TRUE(glIsEnabled(GL_BLEND));
  EXPECT_EQ(std::vector<float>(ctx->cur_color, ctx->cur_color + 4),
            std::vector<float>(before, before + 4));
  EXPECT_EQ(dc.last_id, -1);
  EXPECT_EQ(dc.last_color[0], -1.0f);
  // kill releases both buffers and sets the pointers to null.
  dc.kill();
  EXPECT_EQ(dc.vertices, nullptr);
  EXPECT_EQ(dc.indices, nullptr);
}

TEST_F(Draw2D, NormalColoursResetBlendingAndGlow) {
  glBlendFunc(GL_ONE, GL_ONE);
  g_ogl_glow_on = 1;
  // The call must set the blend function back to source alpha over one minus source alpha and
  // clear g_ogl_glow_on.
  OGL_nrml_colors();
  GLint src = 0, dst = 0;
  glGetIntegerv(GL_BLEND_SRC_RGB, &src);
  glGetIntegerv(GL_BLEND_DST_RGB, &dst);
  EXPECT_EQ(src, GL_SRC_ALPHA);
  EXPECT_EQ(dst, GL_ONE_MINUS_SRC_ALPHA);
  EXPECT_EQ(g_ogl_glow_on, 0);
}

}  // namespace
