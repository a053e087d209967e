// Matrices, the cached viewport, the interface pixel space, the camera and
// the frame swap. Projection matrices are checked against the driver's own
// fixed-function glOrtho / glFrustum.
#include <cmath>
#include <cstring>

#include "core/GUI/wins.h"
#include "core/OGL/OGL_transform.h"
#include "core/OGL/colr.h"
#include "core/utils/registry.h"
#include "gl_fixture.h"

namespace {

// Resets the fixed-function projection to identity, applies glOrtho or glFrustum, and reads the
// result back in OpenGL's column-major order. It then loads identity again so this driver state
// does not carry into later tests.
void driver_matrix(bool ortho, float l, float r, float b, float t, float n, float f,
                   float out[16]) {
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  if (ortho)
    glOrtho(l, r, b, t, n, f);
  else
    glFrustum(l, r, b, t, n, f);
  glGetFloatv(GL_PROJECTION_MATRIX, out);
  glLoadIdentity();
}

// Searches the stats still waiting to register first, then every registered kind. It returns the
// first exact name match, or nullptr when none matches.
UTL_stat* find_stat(const char* name) {
  for (UTL_stat* s = UTL_stat::waiting_head(); s; s = s->next)
    if (std::strcmp(s->name, name) == 0) return s;
  for (const auto& kind : UTL_stat::registry())
    for (UTL_stat* s : kind.second)
      if (std::strcmp(s->name, name) == 0) return s;
  return nullptr;
}

// Checks only the first three components, each to within 1e-5, so a plane's distance term is never
// compared.
void expect_vec(const float* v, float x, float y, float z) {
  EXPECT_NEAR(v[0], x, 1e-5f);
  EXPECT_NEAR(v[1], y, 1e-5f);
  EXPECT_NEAR(v[2], z, 1e-5f);
}

// The tests write the global wins and ogl_view, install a swap hook and set the colour filters.
// TearDown restores or clears all of these so each test starts from the same globals.
class TransformTest : public GLTest {
 protected:
  void SetUp() override {
    GLTest::SetUp();
    saved_wins = wins;
    saved_wins_view = ogl_view;
  }
  void TearDown() override {
    wins = saved_wins;
    ogl_view = saved_wins_view;
    g_ogl_window_hooks.swap_current_window = nullptr;
    colr.red_filter = 0;
    colr.green_filter = 0;
    GLTest::TearDown();
  }
  wins_class saved_wins;
  OGL_view_struct saved_wins_view;
};

}  // namespace

TEST_F(TransformTest, ProjectionMatricesMatchTheDriver) {
  // The third case has left above right and bottom above top, which checks that a mirrored volume
  // still matches the driver.
  const float cases[][6] = {
      {0, 800, 0, 600, -1, 1}, {-3, 5, -2, 7, 0.5f, 100}, {10, -10, 4, -4, 1, 3}};
  for (const auto& c : cases) {
    float ours[16], theirs[16];
    buildOrthoMatrixf(ours, c[0], c[1], c[2], c[3], c[4], c[5]);
    driver_matrix(true, c[0], c[1], c[2], c[3], c[4], c[5], theirs);
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(ours[i], theirs[i], 1e-5f) << "ortho " << i;
    // A frustum needs a positive near distance, so the first case, with near -1, is checked as
    // ortho only.
    if (c[4] <= 0) continue;
    buildFrustumMatrixf(ours, c[0], c[1], c[2], c[3], c[4], c[5]);
    driver_matrix(false, c[0], c[1], c[2], c[3], c[4], c[5], theirs);
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(ours[i], theirs[i], 1e-4f) << "frustum " << i;
  }
}

TEST_F(TransformTest, MatrixModeAndLoads) {
  // Clearing dirty first lets the later checks prove that selecting a mode sets no bit and that
  // only the load sets bit 8.
  ctx->dirty = 0;
  OGL_MatrixMode(GL_PROJECTION);
  EXPECT_EQ(ctx->cur_matrix, ctx->projection);
  EXPECT_EQ(ctx->cur_stack_size, 10);
  EXPECT_EQ(ctx->cur_depth, &ctx->projection_depth);
  EXPECT_EQ(ctx->dirty, 0);    // selecting is not a change
  OGL_MatrixMode(GL_TEXTURE);  // not ours: nothing changes
  EXPECT_EQ(ctx->cur_matrix, ctx->projection);
  float m[16];
  // Each element holds its own index, so projection[7] == 7 shows the load copied the elements in
  // order.
  for (int i = 0; i < 16; ++i) m[i] = (float)i;
  OGL_LoadMatrixf(m);
  EXPECT_EQ(ctx->dirty, 8);
  EXPECT_EQ(ctx->projection[7], 7.0f);
  EXPECT_EQ(ctx->modelview[7], 0.0f);
  OGL_MatrixMode(GL_MODELVIEW);
  EXPECT_EQ(ctx->cur_stack, ctx->modelview_stack);
  EXPECT_EQ(ctx->cur_stack_size, 40);
  ctx->dirty = 0;
  OGL_LoadIdentity();
  EXPECT_EQ(ctx->dirty, 8);
  EXPECT_EQ(ctx->modelview[0], 1.0f);
}

TEST_F(TransformTest, PixSpecsAndTheWindowViewport) {
  const struct {
    int w, h, id;
    int viewports;
  } cases[] = {
      {1280, 900, 0, 1},
      {800, 600, 998, 1},
      {1280, 900, -1, 0},  // the start-up layout: no viewport yet
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " id " << c.id);
    ogl_view.x_pix = c.w;
    ogl_view.y_pix = c.h;
    // Zeroing the cached width means the cache cannot match the new size, so any glViewport the
    // call needs is actually issued and counted.
    ctx->viewport_cache[2] = 0;
    // Counts GL calls from construction, or from the last reset().
    gl_call_counter calls;
    OGL_pix_specs(c.id);
    EXPECT_EQ(ogl_view.ortho_l, 0.0f);
    EXPECT_EQ(ogl_view.ortho_b, 0.0f);
    EXPECT_EQ(ogl_view.ortho_r, (float)c.w);
    EXPECT_EQ(ogl_view.ortho_t, (float)c.h);
    EXPECT_EQ(ogl_view.ui_scale, 1.0f);
    EXPECT_EQ(calls.count("glViewport"), c.viewports);
    if (c.viewports) {
      EXPECT_EQ(ctx->viewport_cache[2], c.w);
      EXPECT_EQ(ctx->viewport_cache[3], c.h);
      EXPECT_EQ(xcam.ortho, 1);
      EXPECT_EQ(xcam.changed, 0);
      EXPECT_EQ(xcam.clip_near, 1.0f);
      // Ortho near and far of -1 and 1 are stored negated as clip_near 1 and clip_far -1. The
      // frustum test below shows the same sign flip with near 1 giving -1.
      EXPECT_EQ(xcam.clip_far, -1.0f);
      EXPECT_EQ(ctx->cur_matrix, ctx->modelview);
      float want[16];
      buildOrthoMatrixf(want, 0, (float)c.w, 0, (float)c.h, -1, 1);
      for (int i = 0; i < 16; ++i) EXPECT_FLOAT_EQ(ctx->projection[i], want[i]);
      // The same window again: no glViewport.
      calls.reset();
      OGL_viewport(2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1);
      EXPECT_EQ(calls.count("glViewport"), 0);
    }
  }
  // The last glViewport came from the 800x600 case, because the start-up case issues none.
  GLint vp[4];
  glGetIntegerv(GL_VIEWPORT, vp);
  EXPECT_EQ(vp[2], 800);
}

TEST_F(TransformTest, FrustumPlanesAndTheKillStatistics) {
  // A window of [-1, 1] at near distance 1 opens 45 degrees to each side. Each side plane's normal
  // therefore has two components of magnitude sqrt(0.5).
  xcam.SetupFrustum(-1, 1, -1, 1, 1, 100);
  EXPECT_EQ(xcam.ortho, 0);
  EXPECT_EQ(xcam.clip_near, -1.0f);
  EXPECT_EQ(xcam.cull_far, -100.0f);
  const float h = std::sqrt(0.5f);
  // Inward normals of a 90-degree frustum.
  expect_vec(xcam.plane_top, 0, -h, -h);
  expect_vec(xcam.plane_bottom, 0, h, -h);
  expect_vec(xcam.plane_left, h, 0, -h);
  expect_vec(xcam.plane_right, -h, 0, -h);
  float full[16];
  // Kept so the narrowed-culling run can be compared against the unchanged projection.
  std::memcpy(full, xcam.proj_matrix, sizeof(full));

  UTL_stat* kill_cull = find_stat("perf/kill_cull");
  UTL_stat* kill_clip = find_stat("perf/kill_clip");
  ASSERT_NE(kill_cull, nullptr);
  ASSERT_NE(kill_clip, nullptr);
  ASSERT_NE(find_stat("shadow/csm/pad_near_const"), nullptr);
  EXPECT_EQ(*find_stat("shadow/csm/pad_near_const")->fptr, 5.0f);

  // Narrowed culling planes, same projection.
  *kill_cull->fptr = 1;
  xcam.SetupFrustum(-1, 1, -1, 1, 1, 100);
  *kill_cull->fptr = 0;
  for (int i = 0; i < 16; ++i) EXPECT_EQ(xcam.proj_matrix[i], full[i]);
  // Window [-0.1, 0.1] at distance 1: the top plane's normal is
  // normalize(0, -1, -0.1).
  const float k = 1.0f / std::sqrt(1.01f);
  expect_vec(xcam.plane_top, 0, -k, -0.1f * k);
  expect_vec(xcam.plane_right, -k, 0, -0.1f * k);

  // Narrowed projection: the middle tenth fills the view.
  *kill_clip->fptr = 1;
  xcam.SetupFrustum(-1, 1, -1, 1, 1, 100);
  *kill_clip->fptr = 0;
  float narrow[16];
  buildFrustumMatrixf(narrow, -0.1f, 0.1f, -0.1f, 0.1f, 1, 100);
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(xcam.proj_matrix[i], narrow[i], 1e-4f);
  // With kill_clip, only the projection narrows; the culling planes stay at the full 45 degrees.
  expect_vec(xcam.plane_top, 0, -h, -h);
}

namespace {

// A linked program plus the locations of its four matrix uniforms.
struct uniform_program {
  GLuint program;
  GLint mvp, mv, proj, mv_inv;
};

uniform_program make_uniform_program() {
  // gl_Position uses every matrix, so the linker keeps all four uniforms active. An unused uniform
  // would report location -1.
  const char* vs =
      "#version 120\n"
      "attribute vec4 a_vertex;\n"
      "uniform mat4 u_mvp; uniform mat4 u_mv; uniform mat4 u_proj; uniform mat4 u_mv_inv;\n"
      "void main() { gl_Position = u_mvp * u_mv * u_proj * u_mv_inv * a_vertex; }\n";
  const char* fs = "#version 120\nvoid main() { gl_FragColor = vec4(1.0); }\n";
  GLuint p = glExt.glCreateProgram();
  for (auto [type, src] :
       {std::pair<GLenum, const char*>{GL_VERTEX_SHADER, vs}, {GL_FRAGMENT_SHADER, fs}}) {
    GLuint s = glExt.glCreateShader(type);
    glExt.glShaderSource(s, 1, &src, nullptr);
    glExt.glCompileShader(s);
    glExt.glAttachShader(p, s);
    // Deleting a shader after attaching only marks it; it is freed when the program is deleted.
    glExt.glDeleteShader(s);
  }
  // The attribute binding takes effect only if it comes before the link.
  glExt.glBindAttribLocation(p, 0, "a_vertex");
  glExt.glLinkProgram(p);
  // The program is left current for the draw calls that follow.
  glExt.glUseProgram(p);
  return {p, glExt.glGetUniformLocation(p, "u_mvp"), glExt.glGetUniformLocation(p, "u_mv"),
          glExt.glGetUniformLocation(p, "u_proj"), glExt.glGetUniformLocation(p, "u_mv_inv")};
}

}  // namespace

TEST_F(TransformTest, StandardTransformUploadsOncePerChange) {
  uniform_program up = make_uniform_program();
  ASSERT_GE(up.mv_inv, 0);

  // A rigid model-view: rotation of 90 degrees about z and a translation.
  const float mv[16] = {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 5, 6, 7, 1};
  OGL_MatrixMode(GL_MODELVIEW);
  OGL_LoadMatrixf(mv);

  gl_call_counter calls;
  OGL_set_transform_uniforms(&up, up.mvp, up.mv, up.proj, up.mv_inv);
  OGL_DrawArrays(GL_POINTS, 0, 0);
  OGL_DrawArrays(GL_POINTS, 0, 0);
  EXPECT_EQ(calls.count("glUniformMatrix4fv"), 4);  // once, for the first draw

  float inv[16];
  glExt.glGetUniformfv(up.program, up.mv_inv, inv);
  float product[16];
  multMatrixf(product, inv, mv);
  // Indices where i % 5 == 0 (0, 5, 10, 15) are the diagonal, so inverse times model-view must be
  // the identity.
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(product[i], (i % 5 == 0) ? 1.0f : 0.0f, 1e-5f) << i;
  float got_mv[16];
  glExt.glGetUniformfv(up.program, up.mv, got_mv);
  // Element 12 is the x translation, so it shows the model-view was uploaded unchanged.
  EXPECT_EQ(got_mv[12], 5.0f);

  // A shader without the inverse: three uploads after a matrix change.
  calls.reset();
  // A location of -1 for the inverse asks for no inverse upload.
  OGL_set_transform_uniforms(&up.mv, up.mvp, up.mv, up.proj, -1);
  OGL_LoadIdentity();
  OGL_DrawArrays(GL_POINTS, 0, 0);
  EXPECT_EQ(calls.count("glUniformMatrix4fv"), 3);
  // Only the shader bit dirty: the callback uploads nothing.
  calls.reset();
  ctx->dirty = 2;
  OGL_DrawArrays(GL_POINTS, 0, 0);
  EXPECT_EQ(calls.count("glUniformMatrix4fv"), 0);
  // Even with no uploads, the draw clears the shader bit.
  EXPECT_EQ(ctx->dirty, 0);

  glExt.glUseProgram(0);
  glExt.glDeleteProgram(up.program);
}

TEST_F(TransformTest, FrameSwapResetsTheColourUnderTheFilters) {
  // A lambda without captures converts to the hook's function pointer, and it can reach only a
  // static counter.
  static int swaps;
  swaps = 0;
  g_ogl_window_hooks.swap_current_window = [] { ++swaps; };
  const struct {
    float red;
    int green;
    float want[4];
  } cases[] = {
      {0, 0, {1, 1, 1, 1}},    {0.25f, 0, {1, 0.5f, 0.5f, 1}}, {0.5f, 0, {1, 0, 0, 1}},
      {0.8f, 1, {1, 0, 0, 1}}, {0, 1, {0, 1, 0, 1}},
  };
  for (const auto& c : cases) {
    colr.red_filter = c.red;
    colr.green_filter = c.green;
    const int before = swaps;
    OGL_sbuff();
    EXPECT_EQ(swaps, before + 1);
    float attr[4];
    // Generic attribute 2 must carry the same colour as ctx->cur_color, so the reset reaches both
    // the cached state and the driver.
    glExt.glGetVertexAttribfv(2, GL_CURRENT_VERTEX_ATTRIB, attr);
    for (int i = 0; i < 4; ++i) {
      EXPECT_FLOAT_EQ(ctx->cur_color[i], c.want[i]) << c.red << " " << i;
      EXPECT_FLOAT_EQ(attr[i], c.want[i]) << c.red << " " << i;
    }
  }
}
