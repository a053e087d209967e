// Immediate-mode emulation on the real driver: every primitive mode read
// back under the program's start state (clockwise front faces, back faces
// culled), the index tables, chunk restarts that must leave no gap, the
// legacy shader's variants and state cache, and the quad stream.
#include <array>
#include <cmath>
#include <tuple>
#include <vector>

#include "core/OGL/OGL_immediate.h"
#include "core/OGL/OGL_shader.h"
#include "core/OGL/OGL_transform.h"
#include "core/OGL/OGL_vbo.h"
#include "core/OGL/colr.h"
#include "shader_fixture.h"

namespace {

struct pt {
  float x, y;
};

void draw(unsigned int mode, const std::vector<pt>& verts) {
  OGL_glBegin(mode);
  for (const pt& p : verts) OGL_Vertex2f(p.x, p.y);
  OGL_glEnd();
}

// Opaque, untextured, no depth: the plain interface state.
void plain_state() {
  OGL_set_legacy_shader(1, 0, 1, 0, 1, 1);
}

// A clockwise (y up) quad's corners: bottom-left, top-left, top-right,
// bottom-right.
std::vector<pt> quad(float x0, float y0, float x1, float y1) {
  return {{x0, y0}, {x0, y1}, {x1, y1}, {x1, y0}};
}

class ImmediateTest : public LegacyGLTest {
 protected:
  static constexpr GLTest::rgba8 kRed{255, 0, 0, 255};

  int red_in(int x0, int y0, int x1, int y1) { return count_pixels(x0, y0, x1, y1, kRed); }
  int red_total() { return red_in(0, 0, gl->width, gl->height); }

  // Reads `count` indices of g_vbo's index buffer from element `first`.
  std::vector<unsigned int> read_indices(int first, int count) {
    std::vector<unsigned int> out((size_t)count);
    if (count == 0) return out;
    OGL_bind_vbo_ind(g_vbo.indices->name);
    glExt.glGetBufferSubData(GL_ELEMENT_ARRAY_BUFFER, (GLintptr)first * 4, (GLsizeiptr)count * 4,
                             out.data());
    return out;
  }
};

// ---- every mode, read back ----

struct mode_case {
  const char* label;
  unsigned int mode;
  std::vector<pt> verts;
  // Boxes that must be fully red, and the exact number of red pixels in
  // the frame (-1: only the boxes are checked, plus `max_red`).
  std::vector<std::array<int, 4>> full;
  int exact_red;
  int max_red;
};

std::vector<mode_case> mode_cases() {
  std::vector<mode_case> cases;
  cases.push_back({"points",
                   GL_POINTS,
                   {{10.5f, 10.5f}, {20.5f, 10.5f}, {30.5f, 12.5f}},
                   {{10, 10, 11, 11}, {20, 10, 21, 11}, {30, 12, 31, 13}},
                   3,
                   3});
  cases.push_back({"lines",
                   GL_LINES,
                   {{10, 50.5f}, {110, 50.5f}, {10, 60.5f}, {110, 60.5f}},
                   {{11, 50, 109, 51}, {11, 60, 109, 61}},
                   -1,
                   202});
  cases.push_back({"line strip",
                   GL_LINE_STRIP,
                   {{10.5f, 100.5f}, {100.5f, 100.5f}, {100.5f, 150.5f}},
                   {{11, 100, 100, 101}, {100, 101, 101, 149}},
                   -1,
                   142});
  cases.push_back(
      {"line loop",
       GL_LINE_LOOP,
       {{200.5f, 100.5f}, {300.5f, 100.5f}, {300.5f, 200.5f}, {200.5f, 200.5f}},
       {{201, 100, 300, 101}, {300, 101, 301, 200}, {201, 200, 300, 201}, {200, 101, 201, 200}},
       -1,
       404});
  {
    std::vector<pt> v = {{400, 100}, {400, 150}, {500, 150}, {400, 100}, {500, 150}, {500, 100}};
    cases.push_back({"triangles", GL_TRIANGLES, v, {{400, 100, 500, 150}}, 100 * 50, 0});
  }
  {
    std::vector<pt> v;
    for (int x = 10; x <= 210; x += 50) {
      v.push_back({(float)x, 200});
      v.push_back({(float)x, 250});
    }
    cases.push_back({"triangle strip", GL_TRIANGLE_STRIP, v, {{10, 200, 210, 250}}, 200 * 50, 0});
  }
  cases.push_back({"triangle fan",
                   GL_TRIANGLE_FAN,
                   {{350, 250}, {300, 200}, {300, 300}, {400, 300}, {400, 200}, {300, 200}},
                   {{300, 200, 400, 300}},
                   100 * 100,
                   0});
  {
    std::vector<pt> v = quad(500, 200, 550, 250);
    const std::vector<pt> w = quad(600, 200, 650, 250);
    v.insert(v.end(), w.begin(), w.end());
    cases.push_back(
        {"quads", GL_QUADS, v, {{500, 200, 550, 250}, {600, 200, 650, 250}}, 2 * 50 * 50, 0});
  }
  {
    std::vector<pt> v;
    for (int x = 10; x <= 210; x += 40) {
      v.push_back({(float)x, 300});
      v.push_back({(float)x, 350});
    }
    cases.push_back({"quad strip", GL_QUAD_STRIP, v, {{10, 300, 210, 350}}, 200 * 50, 0});
  }
  cases.push_back({"polygon draws nothing", GL_POLYGON, quad(500, 400, 600, 500), {}, 0, 0});
  return cases;
}

TEST_F(ImmediateTest, EveryModeDrawsWhereItShould) {
  plain_state();
  for (const mode_case& c : mode_cases()) {
    SCOPED_TRACE(c.label);
    clear(0, 0, 0);
    set_color(1, 0, 0);
    draw(c.mode, c.verts);
    for (const auto& b : c.full)
      EXPECT_EQ(red_in(b[0], b[1], b[2], b[3]), (b[2] - b[0]) * (b[3] - b[1]))
          << "box " << b[0] << "," << b[1] << " - " << b[2] << "," << b[3];
    if (c.exact_red >= 0)
      EXPECT_EQ(red_total(), c.exact_red);
    else
      EXPECT_LE(red_total(), c.max_red);
  }
  EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
}

TEST_F(ImmediateTest, VertexCarriesCurrentColourNormalAndTexcoord) {
  plain_state();
  clear(0, 0, 0);
  // Per-vertex colours: the left edge red, the right edge blue.
  OGL_glBegin(GL_QUADS);
  set_color(1, 0, 0);
  OGL_Vertex2f(100, 100);
  OGL_Vertex2f(100, 200);
  set_color(0, 0, 1);
  OGL_Vertex2f(300, 200);
  OGL_Vertex2f(300, 100);
  OGL_glEnd();
  const rgba8 left = pixel(101, 150), right = pixel(298, 150), mid = pixel(200, 150);
  EXPECT_GT(left.r, 240);
  EXPECT_LT(left.b, 15);
  EXPECT_GT(right.b, 240);
  EXPECT_LT(right.r, 15);
  EXPECT_NEAR(mid.r, 128, 4);
  EXPECT_NEAR(mid.b, 128, 4);
}

// ---- index tables ----

struct index_case {
  const char* label;
  unsigned int mode;
  int n;
  std::vector<unsigned int> want;  // relative to the chunk's first vertex
  int kept_vertices;               // vertices left in the buffer after the end
};

TEST_F(ImmediateTest, IndexTablesOfEveryMode) {
  const std::vector<index_case> cases = {
      {"lines", GL_LINES, 4, {0, 1, 2, 3}, 4},
      {"line loop of one", GL_LINE_LOOP, 1, {0, 0}, 1},
      {"line loop", GL_LINE_LOOP, 3, {0, 1, 1, 2, 2, 0}, 3},
      {"line strip", GL_LINE_STRIP, 3, {0, 1, 1, 2}, 3},
      {"line strip of one", GL_LINE_STRIP, 1, {}, 0},
      {"triangles", GL_TRIANGLES, 3, {0, 1, 2}, 3},
      {"triangle strip", GL_TRIANGLE_STRIP, 5, {0, 1, 2, 2, 1, 3, 2, 3, 4}, 5},
      {"triangle strip of two", GL_TRIANGLE_STRIP, 2, {}, 0},
      {"triangle fan", GL_TRIANGLE_FAN, 4, {0, 1, 2, 0, 2, 3}, 4},
      {"triangle fan of two", GL_TRIANGLE_FAN, 2, {}, 0},
      {"quads of seven", GL_QUADS, 7, {0, 1, 2, 0, 2, 3}, 7},
      {"quads of three", GL_QUADS, 3, {}, 0},
      {"quad strip of five", GL_QUAD_STRIP, 5, {0, 1, 3, 0, 3, 2}, 5},
      {"quad strip of six", GL_QUAD_STRIP, 6, {0, 1, 3, 0, 3, 2, 2, 3, 5, 2, 5, 4}, 6},
      {"quad strip of three", GL_QUAD_STRIP, 3, {}, 0},
      {"polygon", GL_POLYGON, 4, {}, 0},
  };
  plain_state();
  // A first primitive, so the tested one does not start at vertex 0.
  draw(GL_TRIANGLES, {{-10, -10}, {-10, -5}, {-5, -5}});
  for (const index_case& c : cases) {
    SCOPED_TRACE(c.label);
    const int v_before = g_vbo.vertices->used, i_before = g_vbo.indices->used;
    ASSERT_GT(v_before, 0);
    std::vector<pt> verts;
    for (int i = 0; i < c.n; ++i) verts.push_back({-20.0f - (float)i, -20.0f});
    draw(c.mode, verts);
    EXPECT_EQ(g_vbo.vertices->used - v_before, c.kept_vertices * g_vbo.stride);
    const int written = g_vbo.indices->used - i_before;
    ASSERT_EQ(written, (int)c.want.size());
    const unsigned int b = (unsigned int)(v_before / g_vbo.stride);
    std::vector<unsigned int> want;
    for (unsigned int w : c.want) want.push_back(b + w);
    EXPECT_EQ(read_indices(i_before, written), want);
  }
  // Points are not indexed; the unused part of the chunk is given back.
  const int v_before = g_vbo.vertices->used, i_before = g_vbo.indices->used;
  draw(GL_POINTS, {{-1, -1}, {-2, -2}, {-3, -3}});
  EXPECT_EQ(g_vbo.vertices->used - v_before, 3 * g_vbo.stride);
  EXPECT_EQ(g_vbo.indices->used, i_before);
}

TEST_F(ImmediateTest, VerticesAndEndsOutsideAPrimitiveAreIgnored) {
  plain_state();
  clear(0, 0, 0);
  set_color(1, 0, 0);
  draw(GL_TRIANGLES, {{10, 10}, {10, 20}, {20, 20}});
  const int used = g_vbo.vertices->used;
  gl_call_counter calls;
  OGL_Vertex2f(50, 50);
  OGL_glEnd();
  OGL_glEnd();
  EXPECT_EQ(g_vbo.vertices->used, used);
  EXPECT_EQ(calls.total(), 0);
  // The next primitive is whole.
  draw(GL_QUADS, quad(100, 100, 110, 110));
  EXPECT_EQ(red_in(100, 100, 110, 110), 100);
}

TEST_F(ImmediateTest, ABeginInsideAPrimitiveEndsTheOpenOneFirst) {
  plain_state();
  clear(0, 0, 0);
  set_color(1, 0, 0);
  g_vbo.flush();
  const int v_before = g_vbo.vertices->used, i_before = g_vbo.indices->used;
  OGL_glBegin(GL_QUADS);
  for (const pt& p : quad(100, 100, 110, 110)) OGL_Vertex2f(p.x, p.y);
  // No OGL_glEnd: the next begin closes this quad, so no reserved but
  // unwritten indices are left to be drawn.
  OGL_glBegin(GL_QUADS);
  for (const pt& p : quad(200, 200, 220, 220)) OGL_Vertex2f(p.x, p.y);
  OGL_glEnd();
  EXPECT_EQ(g_vbo.vertices->used - v_before, 8 * g_vbo.stride);
  EXPECT_EQ(g_vbo.indices->used - i_before, 12);
  EXPECT_TRUE(g_vbo.calls.empty());
  EXPECT_EQ(red_in(100, 100, 110, 110), 100);
  EXPECT_EQ(red_in(200, 200, 220, 220), 400);
  EXPECT_EQ(red_total(), 500);
}

TEST_F(ImmediateTest, NearlyFullBuffersStartFresh) {
  plain_state();
  // Fill the vertex range until 15 or fewer vertices fit.
  const int room = g_vbo.max_vertices();
  std::vector<pt> many((size_t)(room - 12), pt{-5, -5});
  draw(GL_POINTS, many);
  ASSERT_LE(g_vbo.avail_vertices(), 15);
  draw(GL_TRIANGLES, {{-10, -10}, {-10, -5}, {-5, -5}});
  // The triangle went to the front of fresh buffers.
  EXPECT_EQ(g_vbo.vertices->used, 3 * g_vbo.stride);
  EXPECT_EQ(g_vbo.indices->used, 3);
}

// ---- chunk restarts ----

class ImmediateRestartTest : public ImmediateTest {
 protected:
  // Small buffers: a chunk holds 256 vertices, so long primitives restart
  // many times.
  void use_small_buffers() { g_vbo.init(48 * 256, 4 * 3 * 256); }
};

TEST_F(ImmediateRestartTest, LineStripOfTenThousandVerticesHasNoGap) {
  plain_state();
  clear(0, 0, 0);
  set_color(1, 0, 0);
  // A serpentine of one-pixel segments over 13 rows: every pixel along a
  // row is lit by exactly one segment, so a lost segment at a restart
  // leaves a dark pixel.
  const int per_row = 760;
  std::vector<pt> v;
  for (int i = 0; i < 10000; ++i) {
    const int row = i / per_row, k = i % per_row;
    const float x = 20.5f + (float)(row % 2 == 0 ? k : per_row - 1 - k);
    v.push_back({x, 100.5f + 4.0f * (float)row});
  }
  ASSERT_GT((int)v.size(), 3 * g_vbo.max_vertices());
  draw(GL_LINE_STRIP, v);
  for (int row = 0; row < 13; ++row) {
    SCOPED_TRACE(row);
    EXPECT_EQ(red_in(22, 100 + 4 * row, 778, 101 + 4 * row), 756);
  }
}

TEST_F(ImmediateRestartTest, StripsAndFansContinueAcrossRestarts) {
  use_small_buffers();
  plain_state();
  set_color(1, 0, 0);
  struct strip_case {
    const char* label;
    unsigned int mode;
  };
  for (strip_case c :
       {strip_case{"triangle strip", GL_TRIANGLE_STRIP}, strip_case{"quad strip", GL_QUAD_STRIP}}) {
    SCOPED_TRACE(c.label);
    clear(0, 0, 0);
    // 780 vertices in columns 2 px apart: three restarts.
    std::vector<pt> v;
    for (int col = 0; col < 390; ++col) {
      v.push_back({10.0f + 2.0f * (float)col, 100});
      v.push_back({10.0f + 2.0f * (float)col, 140});
    }
    draw(c.mode, v);
    EXPECT_EQ(red_in(10, 100, 788, 140), 778 * 40);
    EXPECT_EQ(red_total(), 778 * 40);
  }
  {
    SCOPED_TRACE("triangle fan");
    clear(0, 0, 0);
    // 600 rim points, clockwise: two restarts; a lost triangle would cut
    // a 1.6-pixel notch at the rim.
    const float cx = 400, cy = 300, r = 150;
    std::vector<pt> v = {{cx, cy}};
    for (int i = 0; i <= 600; ++i) {
      const double a = -2.0 * M_PI * i / 600.0;
      v.push_back({cx + r * (float)std::cos(a), cy + r * (float)std::sin(a)});
    }
    draw(GL_TRIANGLE_FAN, v);
    int inside = 0, lit = 0;
    for (int y = 150; y < 450; ++y)
      for (int x = 250; x < 550; ++x) {
        const float dx = (float)x + 0.5f - cx, dy = (float)y + 0.5f - cy;
        if (dx * dx + dy * dy < 147.0f * 147.0f) ++inside;
      }
    std::vector<unsigned char> buf(300 * 300 * 4);
    glReadPixels(250, 150, 300, 300, GL_RGBA, GL_UNSIGNED_BYTE, buf.data());
    for (int y = 0; y < 300; ++y)
      for (int x = 0; x < 300; ++x) {
        const float dx = (float)(x + 250) + 0.5f - cx, dy = (float)(y + 150) + 0.5f - cy;
        if (dx * dx + dy * dy < 147.0f * 147.0f && buf[(size_t)(y * 300 + x) * 4] == 255) ++lit;
      }
    EXPECT_EQ(lit, inside);
  }
  {
    SCOPED_TRACE("line strip");
    clear(0, 0, 0);
    std::vector<pt> v;
    for (int i = 0; i < 700; ++i) v.push_back({50.5f + (float)i, 20.5f});
    draw(GL_LINE_STRIP, v);
    EXPECT_EQ(red_in(51, 20, 749, 21), 698);
  }
}

TEST_F(ImmediateRestartTest, ListsAreNeverCutApart) {
  use_small_buffers();
  plain_state();
  set_color(1, 0, 0);
  {
    SCOPED_TRACE("quads");
    clear(0, 0, 0);
    std::vector<pt> v;
    for (int q = 0; q < 300; ++q) {
      const std::vector<pt> c = quad(10.0f + 2.0f * (float)q, 100, 12.0f + 2.0f * (float)q, 120);
      v.insert(v.end(), c.begin(), c.end());
    }
    draw(GL_QUADS, v);
    EXPECT_EQ(red_total(), 600 * 20);
  }
  {
    SCOPED_TRACE("triangles");
    clear(0, 0, 0);
    std::vector<pt> v;
    for (int q = 0; q < 300; ++q) {
      const float x0 = 10.0f + 2.0f * (float)q, x1 = x0 + 2.0f;
      for (pt p : {pt{x0, 200}, pt{x0, 220}, pt{x1, 220}, pt{x0, 200}, pt{x1, 220}, pt{x1, 200}})
        v.push_back(p);
    }
    draw(GL_TRIANGLES, v);
    EXPECT_EQ(red_total(), 600 * 20);
  }
  {
    SCOPED_TRACE("lines");
    clear(0, 0, 0);
    std::vector<pt> v;
    for (int i = 0; i < 300; ++i) {
      v.push_back({10.5f, 10.5f + (float)i});
      v.push_back({20.5f, 10.5f + (float)i});
    }
    draw(GL_LINES, v);
    EXPECT_EQ(red_in(10, 10, 20, 310), 10 * 300);
    EXPECT_EQ(red_total(), 10 * 300);
  }
}

// ---- the legacy shader ----

struct texture_holder {
  GLuint name = 0;
  // A 2 x 2 NEAREST texture, rows bottom-up.
  texture_holder(int unit, const unsigned char rgba[16]) {
    glActiveTexture(GL_TEXTURE0 + unit);
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_2D, name);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 2, 2, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    glActiveTexture(GL_TEXTURE0);
  }
  ~texture_holder() { glDeleteTextures(1, &name); }
};

class LegacyShaderTest : public ImmediateTest {
 protected:
  // A textured square [100,200) x [100,200), texture coordinates 0..1.
  void textured_square() {
    const float st[4][2] = {{0, 0}, {0, 1}, {1, 1}, {1, 0}};
    const std::vector<pt> c = quad(100, 100, 200, 200);
    OGL_glBegin(GL_QUADS);
    for (int i = 0; i < 4; ++i) {
      ctx->cur_texcoord[0] = st[i][0];
      ctx->cur_texcoord[1] = st[i][1];
      OGL_Vertex2f(c[(size_t)i].x, c[(size_t)i].y);
    }
    OGL_glEnd();
  }
  rgba8 square_colour() { return pixel(150, 150); }
};

const unsigned char kQuadrants[16] = {
    255, 0, 0,   255, 0,   255, 0,   255,  // bottom row: red, green
    0,   0, 255, 255, 255, 255, 255, 255,  // top row: blue, white
};
const unsigned char kHalfGrey[16] = {128, 128, 128, 255, 128, 128, 128, 255,
                                     128, 128, 128, 255, 128, 128, 128, 255};

TEST_F(LegacyShaderTest, TextureUnits) {
  texture_holder t0(0, kQuadrants), t1(1, kHalfGrey);
  struct tu_case {
    int units;
    rgba8 bottom_left, bottom_right, top_left, top_right;
  };
  const tu_case cases[] = {
      {0, {255, 255, 255, 255}, {255, 255, 255, 255}, {255, 255, 255, 255}, {255, 255, 255, 255}},
      {1, {255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {255, 255, 255, 255}},
      {2, {128, 0, 0, 255}, {0, 128, 0, 255}, {0, 0, 128, 255}, {128, 128, 128, 255}},
  };
  for (const tu_case& c : cases) {
    SCOPED_TRACE(c.units);
    clear(0, 0, 0);
    OGL_set_legacy_shader(1, c.units, 1, 0, 1, 1);
    set_color(1, 1, 1);
    textured_square();
    for (auto [x, y, want] :
         {std::tuple{125, 125, c.bottom_left}, std::tuple{175, 125, c.bottom_right},
          std::tuple{125, 175, c.top_left}, std::tuple{175, 175, c.top_right}}) {
      const rgba8 p = pixel(x, y);
      EXPECT_NEAR(p.r, want.r, 2) << x << "," << y;
      EXPECT_NEAR(p.g, want.g, 2) << x << "," << y;
      EXPECT_NEAR(p.b, want.b, 2) << x << "," << y;
    }
  }
}

TEST_F(LegacyShaderTest, EachConditionChangesWhatIsDrawn) {
  struct cond_case {
    const char* label;
    int fog, lit, al;
    float alpha;
    float normal_z;
    int srgb, tone, fb_type;
    float grey;
    int want;  // expected grey level
    int tol;
  };
  // Plain: grey 0.5 on black.
  const cond_case cases[] = {
      {"plain", 1, 1, 0, 1, 0, 0, 0, 0, 0.5f, 128, 1},
      // Lit, facing the light source half-way: 0.5 (0.3 + 0.7 n.l).
      {"lit facing", 1, 0, 0, 1, 1, 0, 0, 0, 0.5f, 111, 2},
      {"lit away", 1, 0, 0, 1, -1, 0, 0, 0, 0.5f, 38, 2},
      // Gamma-encoded 0.5 decoded with the display gamma 2.2.
      {"gamma from sRGB target", 1, 1, 0, 1, 0, 1, 0, 0, 0.5f, 55, 2},
      {"gamma from framebuffer type", 1, 1, 0, 1, 0, 0, 0, 1, 0.5f, 55, 2},
      // x / (1 + x).
      {"tone mapping", 1, 1, 0, 1, 0, 0, 1, 0, 1.0f, 128, 1},
      // Alpha tests: opaque drawing writes the colour whatever its alpha.
      {"alpha 0, no test", 1, 1, 0, 0, 0, 0, 0, 0, 0.5f, 128, 1},
      {"alpha 0, test 1", 1, 1, 2, 0, 0, 0, 0, 0, 0.5f, 0, 0},
      {"alpha 0.02, test 1", 1, 1, 2, 0.02f, 0, 0, 0, 0, 0.5f, 128, 1},
      {"alpha 0.3, test 2", 1, 1, 4, 0.3f, 0, 0, 0, 0, 0.5f, 0, 0},
      {"alpha 0.6, test 2", 1, 1, 4, 0.6f, 0, 0, 0, 0, 0.5f, 128, 1},
      // Blended and tested: drawn at half strength.
      {"alpha 0.5 blended, test 1", 1, 1, 3, 0.5f, 0, 0, 0, 0, 1.0f, 128, 2},
      {"alpha 0 blended, test 1", 1, 1, 3, 0.0f, 0, 0, 0, 0, 1.0f, 0, 0},
  };
  ASSERT_NEAR(colr.gamma, 2.2f, 1e-6);
  for (const cond_case& c : cases) {
    SCOPED_TRACE(c.label);
    legacy_srgb_enabled = c.srgb;
    legacy_tone_mapping = c.tone;
    OGL_framebuffer::mTypeNow = c.fb_type;
    clear(0, 0, 0);
    OGL_set_legacy_shader(c.fog, 0, c.lit, c.al, 1, 1);
    ctx->cur_normal[0] = 0;
    ctx->cur_normal[1] = 0;
    ctx->cur_normal[2] = c.normal_z;
    set_color(c.grey, c.grey, c.grey, c.alpha);
    draw(GL_QUADS, quad(100, 100, 200, 200));
    const rgba8 p = square_colour();
    EXPECT_NEAR(p.r, c.want, c.tol);
    EXPECT_NEAR(p.g, c.want, c.tol);
    EXPECT_NEAR(p.b, c.want, c.tol);
  }

  // Fog: grey pulled toward the bluish fog colour, more with distance.
  legacy_srgb_enabled = legacy_tone_mapping = OGL_framebuffer::mTypeNow = 0;
  clear(0, 0, 0);
  OGL_set_legacy_shader(0, 0, 1, 0, 1, 1);
  set_color(0.5f, 0.5f, 0.5f);
  draw(GL_QUADS, quad(0, 0, 800, 600));
  const rgba8 near = pixel(10, 10), far = pixel(780, 580);
  EXPECT_NEAR(near.r, 128, 3);
  EXPECT_GT(far.b, near.b + 40);
  EXPECT_GT(far.b, far.r + 30);
}

TEST_F(LegacyShaderTest, VariantsCompileWithEveryStageHeader) {
  // Every legacy variant and both glyph variants, under each header the
  // probe can choose on a compatibility context.
  const int saved = glExt.glsl_version;
  const OGL_conditional_t font_conditions[] = {{"BORDER", 2}, {nullptr, 0}};
  const char* const font_uniforms[] = {"u_mvp_matrix", "u_tex", nullptr};
  // 150 with the core flag: the core header (accepted by a compatibility
  // context too).
  for (int version : {110, 120, 450, -150}) {
    SCOPED_TRACE(version);
    glExt.glsl_version = version < 0 ? -version : version;
    glExt.core_profile = version < 0 ? 1 : 0;
    OGL_legacy_release();
    OGL_shader_conditional& legacy = OGL_legacy_family();
    for (uint64_t id = 0; id < 2 * 3 * 2 * 2 * 2 * 3; ++id) {
      legacy.bind(id);
      OGL_shader* s = legacy.cache_from_id(id);
      ASSERT_NE(s, nullptr);
      ASSERT_EQ(s->linked, 1) << "variant " << id;
      EXPECT_GE(s->uniform_locations[3], 0) << "u_mvp_matrix, variant " << id;
    }
    OGL_shader_conditional font("font.glsl", nullptr, "font.glsl", font_uniforms, nullptr,
                                k_std_attr_names, font_conditions, nullptr);
    for (uint64_t id = 0; id < 2; ++id) {
      font.bind(id);
      EXPECT_EQ(font.cache_from_id(id)->linked, 1);
      EXPECT_GE(font.get_uniform_loc(id, 0), 0);
      EXPECT_GE(font.get_uniform_loc(id, 1), 0);
    }
    OGL_shader::unbind_shaders();
  }
  glExt.glsl_version = saved;
  glExt.core_profile = 0;
}

TEST_F(LegacyShaderTest, RepeatedStateMakesNoGLCall) {
  legacy_srgb_enabled = 1;
  gl_call_counter calls;
  shader_call_counter shader_calls;
  OGL_set_legacy_shader(1, 2, 1, 3, 0, 0);
  EXPECT_EQ(calls.count("glEnable"), 2);  // blending, depth test
  EXPECT_EQ(calls.count("glDepthMask"), 1);
  EXPECT_EQ(shader_calls.count("glUseProgram"), 1);
  EXPECT_EQ(shader_calls.count("glUniform1i"), 2);  // u_tex0, u_tex1
  EXPECT_EQ(shader_calls.count("glUniform2f"), 1);  // u_gamma

  calls.reset();
  shader_calls.reset();
  OGL_set_legacy_shader(1, 2, 1, 3, 0, 0);
  EXPECT_EQ(calls.total(), 0);
  EXPECT_EQ(shader_calls.count("glUseProgram") + shader_calls.count("glUniform1i") +
                shader_calls.count("glUniform2f"),
            0);

  // Back and forth between two variants: the program changes, the
  // uniforms of each variant stay cached.
  OGL_set_legacy_shader(1, 2, 1, 1, 1, 1);
  OGL_set_legacy_shader(1, 2, 1, 3, 0, 0);
  EXPECT_EQ(shader_calls.count("glUseProgram"), 2);
  EXPECT_EQ(shader_calls.count("glUniform1i"), 2);  // the second variant's, once

  // The plain state is variant 0 and sets no texture or gamma uniform.
  legacy_srgb_enabled = 0;
  shader_calls.reset();
  OGL_set_legacy_shader(1, 0, 1, 0, 1, 1);
  EXPECT_EQ(OGL_legacy_current_id(), 0u);
  EXPECT_EQ(shader_calls.count("glUniform1i") + shader_calls.count("glUniform2f"), 0);
}

TEST_F(LegacyShaderTest, SyncUploadsMatricesOncePerChange) {
  gl_call_counter calls;
  OGL_set_legacy_shader(1, 0, 1, 0, 1, 1);
  set_color(1, 0, 0);
  draw(GL_TRIANGLES, {{10, 10}, {10, 20}, {20, 20}});
  // Variant 0 uses the model-view-projection matrix only.
  EXPECT_EQ(calls.count("glUniformMatrix4fv"), 1);
  draw(GL_TRIANGLES, {{30, 10}, {30, 20}, {40, 20}});
  EXPECT_EQ(calls.count("glUniformMatrix4fv"), 1);
  OGL_LoadIdentity();
  draw(GL_TRIANGLES, {{50, 10}, {50, 20}, {60, 20}});
  EXPECT_EQ(calls.count("glUniformMatrix4fv"), 2);
  // The lit variant also reads the model-view matrix.
  OGL_set_legacy_shader(1, 0, 0, 0, 1, 1);
  draw(GL_TRIANGLES, {{70, 10}, {70, 20}, {80, 20}});
  EXPECT_EQ(calls.count("glUniformMatrix4fv"), 4);

  // The uploaded matrix really is projection x model-view: move the
  // drawing with the model-view matrix.
  clear(0, 0, 0);
  OGL_set_legacy_shader(1, 0, 1, 0, 1, 1);
  float m[16];
  setIdentityMatrixf(m);
  m[12] = 300;
  m[13] = 200;
  OGL_LoadMatrixf(m);
  draw(GL_QUADS, quad(0, 0, 10, 10));
  EXPECT_EQ(red_in(300, 200, 310, 210), 100);
  EXPECT_EQ(red_total(), 100);
}

// ---- the quad stream ----

TEST_F(LegacyShaderTest, QuadStreamDrawsEveryQuadAcrossFlushes) {
  const unsigned char white[16] = {255, 255, 255, 255, 255, 255, 255, 255,
                                   255, 255, 255, 255, 255, 255, 255, 255};
  texture_holder tex(0, white);
  clear(0, 0, 0);
  OGL_set_legacy_shader(1, 1, 1, 0, 1, 1);
  set_color(0, 1, 0);
  OGL_quad_stream stream;
  gl_call_counter calls;
  stream.begin();
  // 1,025 cells of 4 x 4 pixels; the writer flushes when 1,024 are pending.
  const int cols = 41, rows = 25;
  for (int q = 0; q < cols * rows; ++q) {
    if (stream.quad_count == OGL_quad_stream::max_quads) stream.flush();
    const float x0 = 100.0f + 4.0f * (float)(q % cols), y0 = 100.0f + 4.0f * (float)(q / cols);
    const float corners[16] = {x0,     y0,     0, 0, x0,     y0 + 4, 0, 1,
                               x0 + 4, y0 + 4, 1, 1, x0 + 4, y0,     1, 0};
    for (float f : corners) *stream.write_ptr++ = f;
    ++stream.quad_count;
    if (q == 500) {
      // Another user binds its own array buffer in between.
      set_color(0, 1, 0);
      draw(GL_TRIANGLES, {{-10, -10}, {-10, -5}, {-5, -5}});
    }
  }
  stream.end();
  EXPECT_EQ(stream.write_ptr, nullptr);
  EXPECT_EQ(calls.count("glDrawElements"), 3);  // the stray triangle, 1,024 quads, 1 quad
  EXPECT_EQ(count_pixels(100, 100, 100 + 4 * cols, 100 + 4 * rows, {0, 255, 0, 255}),
            16 * cols * rows);
  EXPECT_EQ(count_pixels(0, 0, gl->width, gl->height, {0, 255, 0, 255}), 16 * cols * rows);
  EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);

  // Ending with nothing written only unmaps.
  calls.reset();
  stream.begin();
  stream.end();
  EXPECT_EQ(calls.count("glDrawElements"), 0);
  EXPECT_EQ(calls.count("glUnmapBuffer"), 1);
  EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
}

}  // namespace
