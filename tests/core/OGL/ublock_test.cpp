// Uniform-block layouts and uploads on the real driver (with and without
// uniform buffers), and the display-list builder's index and vertex
// streams.
#include <algorithm>
#include <cstring>
#include <vector>

#include "core/OGL/OGL_shader.h"
#include "core/OGL/OGL_transform.h"
#include "core/OGL/OGL_ublock.h"
#include "core/OGL/OGL_immediate.h"
#include "shader_fixture.h"

namespace {

// ---- layout ----

TEST(UniformBlockLayout, SizesFollowTheAlignmentRule) {
  // Each case lists members as (type, name) and the total the layout should reach. For example,
  // float, matrix, vec3 packs as 0..4, then 64..128 (the matrix aligns to 64), then 128..140,
  // giving 140. The end is not rounded up: "float then vec3" places the vec3 at 16 and stops at
  // 28, not 32.
  struct layout_case {
    const char* label;
    std::vector<uni_desc_entry_t> desc;
    int size;
  };
  const layout_case cases[] = {
      {"float, matrix, vec3", {{1, "a"}, {6, "m"}, {3, "v"}}, 140},
      {"float then vec2", {{1, "a"}, {2, "b"}}, 16},
      {"vec3 then float", {{3, "v"}, {1, "f"}}, 16},
      {"float then vec3", {{1, "f"}, {3, "v"}}, 28},
      {"int, vec4, unknown", {{5, "i"}, {4, "c"}, {99, "x"}}, 32},
      {"unknown aligns to 16", {{1, "f"}, {99, "x"}}, 16},
      {"empty", {}, 0},
  };
  for (const layout_case& c : cases) {
    std::vector<uni_desc_entry_t> d = c.desc;
    // The cases leave out the terminating {0, nullptr} entry so they can be written plainly; it is
    // appended here because the sizer reads the list up to that entry.
    d.push_back({0, nullptr});
    EXPECT_EQ(OGL_size_for_desc(d.data()), c.size) << c.label;
  }
  // A null description sizes as an empty block.
  EXPECT_EQ(OGL_size_for_desc(nullptr), 0);
}

// Each row gives a type code with its byte size and alignment. Codes 0, 7 and -1 all fall into the
// unknown case: size 0, alignment 16.
TEST(UniformBlockLayout, MemberTypeSizesAndAlignments) {
  const struct {
    int type, size, align;
  } kTypes[] = {{1, 4, 4},   {2, 8, 8},  {3, 12, 16}, {4, 16, 16}, {5, 4, 4},
                {6, 64, 64}, {0, 0, 16}, {7, 0, 16},  {-1, 0, 16}};
  for (const auto& t : kTypes) {
    SCOPED_TRACE(t.type);
    EXPECT_EQ(OGL_size_of_type(t.type), t.size);
    EXPECT_EQ(OGL_align_of_type(t.type), t.align);
    // Alone after a float, a member starts at its alignment.
    const uni_desc_entry_t d[] = {{1, "f"}, {t.type, "m"}, {0, nullptr}};
    // The float takes bytes 0..4, so the member starts at max(4, align). A matrix gives 64 + 64 =
    // 128, a vec2 gives 8 + 8 = 16, and type 0 with a name still takes a 16-aligned slot, giving
    // 16 + 0.
    EXPECT_EQ(OGL_size_for_desc(d), std::max(4, t.align) + t.size);
  }
}

// ---- plain uniforms and uniform buffers ----

// The table below also names `blk.ghost`, which the program lacks (as a
// member a driver dropped would be).
const char* kBlockShader =
    "#if VSHADER\n"
    "attribute vec4 a_vertex;\n"
    "uniform mat4 u_mvp_matrix;\n"
    "void main() { gl_Position = u_mvp_matrix * a_vertex; }\n"
    "#endif\n"
    "#if FSHADER\n"
    "struct blk_t { float a; mat4 m; vec3 v; vec2 w; int i; };\n"
    "uniform blk_t blk;\n"
    "void main() {\n"
    "  gl_FragColor = vec4(blk.a, blk.m[1][1], blk.v.z + blk.w.y, float(blk.i));\n"
    "}\n"
    "#endif\n";

// The ghost float still takes bytes 140..144 in the layout, so w lands at 144 and i at 152, even
// though the program has no such member.
const uni_desc_entry_t kBlockDesc[] = {{1, "a"}, {6, "m"}, {3, "v"},    {1, "ghost"},
                                       {2, "w"}, {5, "i"}, {0, nullptr}};

class UniformBlockTest : public LegacyGLTest {};

TEST_F(UniformBlockTest, DescriptionsSkipMissingMembersAndKeepOffsets) {
  temp_resource src("block.glsl", kBlockShader);
  OGL_shader s(src.name, "", src.name, nullptr, {"u_mvp_matrix"}, {}, {"a_vertex"});
  ASSERT_EQ(s.linked, 1);
  // The returned description is a single heap block, later released with std::free, that holds
  // only the members the program actually has.
  uni_desc_for_shader_t* d = OGL_apply_desc_to_shader(s.program, "blk", kBlockDesc);
  // Six members are described but only five exist in the program; the ghost is dropped.
  ASSERT_EQ(d->count, 5);
  EXPECT_EQ(d->program, s.program);
  struct want_t {
    int type, offset;
    const char* name;
  };
  // The expected offsets come from the full layout, ghost included, so dropping a member does not
  // shift the members after it.
  const want_t want[] = {
      {1, 0, "blk.a"}, {6, 64, "blk.m"}, {3, 128, "blk.v"}, {2, 144, "blk.w"}, {5, 152, "blk.i"}};
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(want[i].name);
    EXPECT_EQ(d->entries[i].type, want[i].type);
    EXPECT_EQ(d->entries[i].offset, want[i].offset);
    // Each location is looked up as "<block>.<member>", the same name the driver reports.
    EXPECT_EQ(d->entries[i].location, glExt.glGetUniformLocation(s.program, want[i].name));
    EXPECT_NE(d->entries[i].location, -1);
  }
  // The size still counts the ghost's slot: 152 + 4 = 156.
  EXPECT_EQ(OGL_size_for_desc(kBlockDesc), 156);
  std::free(d);

  // A block the program does not have: an empty description.
  uni_desc_for_shader_t* none = OGL_apply_desc_to_shader(s.program, "nothing", kBlockDesc);
  EXPECT_EQ(none->count, 0);
  std::free(none);
}

TEST_F(UniformBlockTest, LegacyApplyUploadsOnlyWhenTheStampMoves) {
  temp_resource src("block.glsl", kBlockShader);
  OGL_shader s(src.name, "", src.name, nullptr, {"u_mvp_matrix"}, {}, {"a_vertex"});
  glExt.glUseProgram(s.program);
  uni_desc_for_shader_t* d = OGL_apply_desc_to_shader(s.program, "blk", kBlockDesc);
  // The value takes its size from the description (156 bytes) and starts at stamp 0.
  OGL_ubo* u = OGL_ubo_create(kBlockDesc);
  ASSERT_EQ(u->size, 156);
  EXPECT_EQ(u->stamp, 0u);
  // The buffer is zeroed so that every byte the test does not set has a known value.
  std::memset(u->data, 0, (size_t)u->size);
  const float a = 0.25f, m11 = 0.75f, v[3] = {1, 2, 0.5f}, w[2] = {3, 0.125f};
  const int i = 1;
  std::memcpy(u->data + 0, &a, 4);
  // The matrix starts at 64. Element [1][1] is column 1, row 1, which is float index 5 in
  // column-major order, at byte 64 + 20.
  std::memcpy(u->data + 64 + 5 * 4, &m11, 4);
  std::memcpy(u->data + 128, v, 12);
  std::memcpy(u->data + 144, w, 8);
  std::memcpy(u->data + 152, &i, 4);

  auto read_a = [&] {
    float f = -1;
    glExt.glGetUniformfv(s.program, glExt.glGetUniformLocation(s.program, "blk.a"), &f);
    return f;
  };
  uint64_t record = 0;
  // The record and the stamp are both 0, so nothing is uploaded, and the uniform keeps the 0 that
  // GL gives it at link.
  OGL_legacy_apply(d, u, &record);  // fresh value, fresh record: nothing sent
  EXPECT_EQ(read_a(), 0.0f);

  // The stamp now differs from the record, so every member is uploaded and the record takes the
  // new stamp.
  u->stamp = 1;
  OGL_legacy_apply(d, u, &record);
  EXPECT_EQ(record, 1u);
  EXPECT_EQ(read_a(), 0.25f);
  float got[16];
  glExt.glGetUniformfv(s.program, glExt.glGetUniformLocation(s.program, "blk.m"), got);
  EXPECT_EQ(got[5], 0.75f);
  glExt.glGetUniformfv(s.program, glExt.glGetUniformLocation(s.program, "blk.v"), got);
  EXPECT_EQ(got[2], 0.5f);
  glExt.glGetUniformfv(s.program, glExt.glGetUniformLocation(s.program, "blk.w"), got);
  EXPECT_EQ(got[1], 0.125f);
  GLint gi = 0;
  glExt.glGetUniformiv(s.program, glExt.glGetUniformLocation(s.program, "blk.i"), &gi);
  EXPECT_EQ(gi, 1);

  // Changed data under the same stamp is not sent.
  const float a2 = 0.5f;
  // The bytes change but the stamp does not, so the next apply sends nothing and the old 0.25
  // stays.
  std::memcpy(u->data, &a2, 4);
  OGL_legacy_apply(d, u, &record);
  EXPECT_EQ(read_a(), 0.25f);
  u->stamp = 2;
  OGL_legacy_apply(d, u, &record);
  EXPECT_EQ(read_a(), 0.5f);

  // And the values really reach the drawing.
  clear(0, 0, 0);
  OGL_set_transform_uniforms(&s, glExt.glGetUniformLocation(s.program, "u_mvp_matrix"), -1, -1, -1);
  set_color(1, 1, 1);
  OGL_glBegin(GL_QUADS);
  OGL_Vertex2f(10, 10);
  OGL_Vertex2f(10, 20);
  OGL_Vertex2f(20, 20);
  OGL_Vertex2f(20, 10);
  OGL_glEnd();
  const rgba8 p = pixel(15, 15);
  // The fragment colour is (a, m[1][1], v.z + w.y). Here a is 0.5, and 0.5 × 255 = 127.5, which
  // rounds to 128.
  EXPECT_NEAR(p.r, 128, 1);  // a
  // 0.75 × 255 = 191.25, which gives 191.
  EXPECT_NEAR(p.g, 191, 1);  // m[1][1]
  // 0.5 + 0.125 = 0.625, and 0.625 × 255 = 159.4, which gives 159.
  EXPECT_NEAR(p.b, 159, 1);  // v.z + w.y
  glExt.glUseProgram(0);
  // A GL buffer exists only when uniform buffers were available when the value was created.
  if (u->buffer) glExt.glDeleteBuffers(1, &u->buffer);
  std::free(u);
  std::free(d);
}

TEST_F(UniformBlockTest, BlockValueHasAGLBufferWhenTheDriverHasThem) {
  ASSERT_EQ(glExt.ubo_avail, 1);
  OGL_ubo* u = OGL_ubo_create(kBlockDesc);
  ASSERT_NE(u->buffer, 0u);
  glExt.glBindBuffer(GL_UNIFORM_BUFFER, u->buffer);
  GLint size = 0;
  glExt.glGetBufferParameteriv(GL_UNIFORM_BUFFER, GL_BUFFER_SIZE, &size);
  // The GL buffer is sized to the whole description, 156 bytes.
  EXPECT_EQ(size, 156);
  GLint bound = -1;
  glGetIntegerv(GL_UNIFORM_BUFFER_BINDING, &bound);
  EXPECT_EQ(bound, (GLint)u->buffer);
  glExt.glBindBuffer(GL_UNIFORM_BUFFER, 0);
  glExt.glDeleteBuffers(1, &u->buffer);
  std::free(u);

  // With the flag cleared, creation skips the GL buffer but still allocates the 156-byte CPU copy.
  // The flag is restored at once so the other tests see the driver's real value.
  glExt.ubo_avail = 0;
  OGL_ubo* plain = OGL_ubo_create(kBlockDesc);
  glExt.ubo_avail = 1;
  EXPECT_EQ(plain->buffer, 0u);
  EXPECT_EQ(plain->size, 156);
  std::free(plain);
}

// A shader with a block: a real uniform block bound to its binding point
// with uniform buffers, plain "lights.colour" uniforms without.
const char* kLightsShader =
    "#if VSHADER\n"
    "attribute vec4 a_vertex;\n"
    "uniform mat4 u_mvp_matrix;\n"
    "void main() { gl_Position = u_mvp_matrix * a_vertex; }\n"
    "#endif\n"
    "#if FSHADER\n"
    "#if HAS_UBO\n"
    "layout(std140) uniform ubo_lights { vec4 colour; } lights;\n"
    "#else\n"
    "struct lights_t { vec4 colour; };\n"
    "uniform lights_t lights;\n"
    "#endif\n"
    "void main() { gl_FragColor = lights.colour; }\n"
    "#endif\n";

const uni_desc_entry_t kLightsDesc[] = {{4, "colour"}, {0, nullptr}};

TEST_F(UniformBlockTest, ShaderBindsItsBlocksEitherWay) {
  temp_resource src("lights.glsl", kLightsShader);
  // The block named "lights" is bound to binding point 3 and laid out by kLightsDesc. The table
  // ends with a null entry.
  const OGL_buniform_t blocks[] = {{"lights", 3, kLightsDesc}, {nullptr, 0, nullptr}};
  const char* const uniforms[] = {"u_mvp_matrix", nullptr};
  const float colour[4] = {0.0f, 1.0f, 0.5f, 1.0f};

  for (int with_ubo : {1, 0}) {
    SCOPED_TRACE(with_ubo);
    // The flag is set before the family is built. With it on, the test expects a real block at
    // binding 3 and no legacy description; with it off, it expects a description plus a stamp
    // record per block.
    glExt.ubo_avail = with_ubo;
    OGL_shader_conditional family(src.name.c_str(), nullptr, src.name.c_str(), uniforms, blocks,
                                  k_std_attr_names, nullptr, nullptr);
    family.bind(0);
    OGL_shader* s = family.cache_from_id(0);
    ASSERT_EQ(s->linked, 1);
    OGL_ubo* u = OGL_ubo_create(kLightsDesc);
    std::memcpy(u->data, colour, 16);
    u->stamp = 1;
    if (with_ubo) {
      const GLuint index = glExt.glGetUniformBlockIndex(s->program, "ubo_lights");
      ASSERT_NE(index, GL_INVALID_INDEX);
      GLint binding = -1;
      glExt.glGetActiveUniformBlockiv(s->program, index, GL_UNIFORM_BLOCK_BINDING, &binding);
      EXPECT_EQ(binding, 3);
      // When uniform buffers are in use, no per-member description is kept for the block.
      EXPECT_EQ(s->block_descs[0], nullptr);
      glExt.glBindBuffer(GL_UNIFORM_BUFFER, u->buffer);
      // The test uploads the data and binds the buffer to point 3 itself; the shader only fixed
      // the binding number.
      glExt.glBufferSubData(GL_UNIFORM_BUFFER, 0, 16, u->data);
      glExt.glBindBufferBase(GL_UNIFORM_BUFFER, 3, u->buffer);
    } else {
      ASSERT_NE(s->block_descs[0], nullptr);
      EXPECT_EQ(s->block_descs[0]->count, 1);
      // The legacy path records its stamp in the shader's own slot for the block, so later applies
      // of the same value are skipped.
      OGL_legacy_apply(s->block_descs[0], u, &s->block_stamps[0]);
      EXPECT_EQ(s->block_stamps[0], 1u);
    }
    clear(0, 0, 0);
    OGL_set_shader_transforms(&family, 0, 0, -1, -1, -1);
    OGL_glBegin(GL_QUADS);
    OGL_Vertex2f(10, 10);
    OGL_Vertex2f(10, 20);
    OGL_Vertex2f(20, 20);
    OGL_Vertex2f(20, 10);
    OGL_glEnd();
    // The colour (0, 1, 0.5, 1) becomes (0, 255, 128, 255), since 127.5 rounds up. The quad covers
    // 10 × 10 = 100 pixels.
    EXPECT_EQ(count_pixels(10, 10, 20, 20, {0, 255, 128, 255}), 100);
    OGL_shader::unbind_shaders();
    if (u->buffer) glExt.glDeleteBuffers(1, &u->buffer);
    std::free(u);
  }
  // The flag is left at 1, so tests after this loop run with uniform buffers available.
  glExt.ubo_avail = 1;
}

// ---- display lists ----

struct xdl_holder {
  xdl_stream vs, is;
  // The list writes vertex words into vs and index words into is, and starts with both counters at
  // 0.
  xdl list{&vs, &is, 0, 0};
  // The whole index stream is copied word by word, in the order it was written.
  std::vector<uint32_t> indices() const {
    std::vector<uint32_t> out;
    for (int i = 0; i < is.word_count(); ++i) out.push_back(is.word_at(i));
    return out;
  }
};

TEST(DisplayList, IndexOrderOfEveryMode) {
  struct xdl_case {
    const char* label;
    int mode, n;
    unsigned char flags;
    // Strips and fans are split into separate primitives: a line strip becomes pairs, and a
    // triangle strip swaps its odd triangles to keep the winding. A quad strip of five keeps one
    // quad and advances only 4, so the unpaired vertex is stored but never counted. A line strip
    // of zero or one vertex still advances 1.
    std::vector<uint32_t> want;  // relative to the list's next vertex (5)
    int advance;
  };
  const std::vector<xdl_case> cases = {
      {"points", GL_POINTS, 3, 0, {0, 1, 2}, 3},
      {"lines", GL_LINES, 4, 0, {0, 1, 2, 3}, 4},
      {"triangles", GL_TRIANGLES, 3, 0, {0, 1, 2}, 3},
      {"quads", GL_QUADS, 4, 0, {0, 1, 2, 3}, 4},
      {"unindexed triangles", GL_TRIANGLES, 3, xdl_unindexed, {}, 0},
      {"line strip", GL_LINE_STRIP, 4, 0, {0, 1, 1, 2, 2, 3}, 4},
      {"line strip of one", GL_LINE_STRIP, 1, 0, {}, 1},
      {"line strip of none", GL_LINE_STRIP, 0, 0, {}, 1},
      {"triangle strip", GL_TRIANGLE_STRIP, 5, 0, {0, 1, 2, 1, 3, 2, 2, 3, 4}, 5},
      {"triangle strip of two", GL_TRIANGLE_STRIP, 2, 0, {}, 2},
      {"triangle fan", GL_TRIANGLE_FAN, 5, 0, {0, 1, 2, 0, 2, 3, 0, 3, 4}, 5},
      {"quad strip of six", GL_QUAD_STRIP, 6, 0, {0, 1, 3, 2, 2, 3, 5, 4}, 6},
      {"quad strip of five", GL_QUAD_STRIP, 5, 0, {0, 1, 3, 2}, 4},
  };
  for (const xdl_case& c : cases) {
    SCOPED_TRACE(c.label);
    xdl_holder h;
    // Starting at 5 shows that indices are offset by the list's running vertex count.
    h.list.next_vertex = 5;
    h.list.flags = c.flags;
    std::vector<float> pos((size_t)c.n * 3);
    // Each coordinate equals its own index, so the stream can be checked word by word.
    for (size_t k = 0; k < pos.size(); ++k) pos[k] = (float)k;
    xdl_add_command(&h.list, c.mode, c.n, pos.data(), nullptr, nullptr, nullptr, nullptr);
    std::vector<uint32_t> want;
    for (uint32_t w : c.want) want.push_back(5 + w);
    EXPECT_EQ(h.indices(), want);
    EXPECT_EQ(h.list.next_vertex, 5 + c.advance);
    // Every vertex is appended, whatever was indexed.
    ASSERT_EQ(h.vs.word_count(), c.n * 3);
    for (int k = 0; k < c.n * 3; ++k) {
      float f;
      const uint32_t w = h.vs.word_at(k);
      std::memcpy(&f, &w, 4);
      EXPECT_EQ(f, (float)k);
    }
  }
}

TEST(DisplayList, VertexStreamCarriesWhatTheFlagsAsk) {
  xdl_holder h;
  // With all four flags set, each vertex is interleaved as position 3, normal 3, colour 4, tex0 2
  // and tex1 2, which is 14 words; two vertices make 28.
  h.list.flags = xdl_has_normal | xdl_has_color | xdl_has_tex0 | xdl_has_tex1;
  const float pos[6] = {1, 2, 3, 4, 5, 6}, nrm[6] = {10, 11, 12, 13, 14, 15},
              col[8] = {20, 21, 22, 23, 24, 25, 26, 27}, t0[4] = {30, 31, 32, 33},
              t1[4] = {40, 41, 42, 43};
  xdl_add_command(&h.list, GL_LINES, 2, pos, nrm, col, t0, t1);
  const float want[] = {1, 2, 3, 10, 11, 12, 20, 21, 22, 23, 30, 31, 40, 41,
                        4, 5, 6, 13, 14, 15, 24, 25, 26, 27, 32, 33, 42, 43};
  ASSERT_EQ(h.vs.word_count(), 28);
  for (int k = 0; k < 28; ++k) {
    float f;
    const uint32_t w = h.vs.word_at(k);
    std::memcpy(&f, &w, 4);
    EXPECT_EQ(f, want[k]) << k;
  }

  xdl_holder only_colour;
  only_colour.list.flags = xdl_has_color;
  xdl_add_command(&only_colour.list, GL_POINTS, 1, pos, nullptr, col, nullptr, nullptr);
  // Colour alone gives 3 + 4 = 7 words per vertex.
  EXPECT_EQ(only_colour.vs.word_count(), 7);
}

TEST(DisplayList, StreamsGrowInLinkedBlocks) {
  xdl_stream s;
  for (uint32_t i = 0; i < 1000; ++i) s.put_word(i * 7);
  EXPECT_EQ(s.word_count(), 1000);
  int blocks = 0;
  for (const xdl_stream::block_t* b = s.first; b; b = b->next) {
    ++blocks;
    // Capacity is in bytes: 1024 bytes holds 256 words.
    EXPECT_EQ(b->capacity, 1024);
  }
  EXPECT_EQ(blocks, 4);  // 256 words a block
  // Three full blocks hold 768 words, so the fourth holds 232 words, which is 928 bytes, leaving
  // 96.
  EXPECT_EQ(s.current->left, 1024 - (1000 - 3 * 256) * 4);
  for (int i : {0, 255, 256, 511, 512, 999}) EXPECT_EQ(s.word_at(i), (uint32_t)i * 7);
}

TEST(DisplayListDeath, LineLoopAndUnknownModesAreFatal) {
  // A threadsafe death test re-runs the binary for each child, so a GL context is never shared
  // across a fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const float pos[9] = {};
  // GL_LINE_LOOP, GL_POLYGON and any unknown mode all end the process with exit code 1 and the
  // same message.
  for (int mode : {(int)GL_LINE_LOOP, (int)GL_POLYGON, 42}) {
    SCOPED_TRACE(mode);
    EXPECT_EXIT(
        {
          xdl_holder h;
          xdl_add_command(&h.list, mode, 3, pos, nullptr, nullptr, nullptr, nullptr);
        },
        ::testing::ExitedWithCode(1), "Polygon or unknown command in XDL.");
  }
}

}  // namespace
