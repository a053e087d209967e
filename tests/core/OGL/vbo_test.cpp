// Vertex streaming on the real driver: mapping and orphaning, merged draw
// calls, restarts when a range runs full, and geometry read back where it
// should be under the program's start state (clockwise front faces, back
// faces culled).
#include <cstring>

#include "core/GUI/wins.h"
#include "core/OGL/OGL_transform.h"
#include "core/OGL/OGL_vbo.h"
#include "gl_fixture.h"

namespace {

class StreamTest : public GLTest {
 protected:
  void SetUp() override {
    GLTest::SetUp();
    if (HasFatalFailure()) return;
    program = use_test_shader();
    wins.wind_now = 0;
    ogl_view.x_pix = gl->width;
    ogl_view.y_pix = gl->height;
    OGL_pix_specs(0);  // pixel units, origin bottom left
    vbo.init(0x20000, 0x8000);
    vbo.set_format(2, 0, 4, 0, 0);
  }
  void TearDown() override {
    if (ctx) {
      vbo.release();
      delete_test_shader(program);
    }
    GLTest::TearDown();
  }

  // Writes a vertex (x, y) with colour c into *p and advances it.
  static void put(float*& p, float x, float y, const float c[4]) {
    *p++ = x;
    *p++ = y;
    for (int i = 0; i < 4; ++i) *p++ = c[i];
  }

  // A rectangle as two clockwise triangles (y up), non-indexed.
  void rect(float x0, float y0, float x1, float y1, const float c[4]) {
    float* p = nullptr;
    vbo.get_chunk(GL_TRIANGLES, 6, &p);
    put(p, x0, y0, c);
    put(p, x0, y1, c);
    put(p, x1, y1, c);
    put(p, x0, y0, c);
    put(p, x1, y1, c);
    put(p, x1, y0, c);
  }

  // The same rectangle indexed: four vertices, six indices.
  void rect_indexed(float x0, float y0, float x1, float y1, const float c[4]) {
    float* p = nullptr;
    unsigned int* ix = nullptr;
    const int base = vbo.get_chunk_indexed(GL_TRIANGLES, 4, 6, &p, &ix);
    put(p, x0, y0, c);
    put(p, x0, y1, c);
    put(p, x1, y1, c);
    put(p, x1, y0, c);
    const unsigned int order[6] = {0, 1, 2, 0, 2, 3};
    for (unsigned int k : order) *ix++ = base + k;
  }

  unsigned int program = 0;
  OGL_sub_vbo vbo;
};

const float kRed[4] = {1, 0, 0, 1};
const float kGreen[4] = {0, 1, 0, 1};
const float kBlue[4] = {0, 0, 1, 1};

}  // namespace

TEST_F(StreamTest, RectanglesLandOnTheirPixels) {
  clear(0, 0, 0);
  rect(100, 100, 300, 150, kRed);
  rect_indexed(400, 200, 450, 260, kGreen);
  vbo.flush();
  EXPECT_EQ(count_pixels(100, 100, 300, 150, {255, 0, 0, 255}), 200 * 50);
  EXPECT_EQ(count_pixels(400, 200, 450, 260, {0, 255, 0, 255}), 50 * 60);
  // Nothing outside: the whole frame holds exactly those pixels.
  EXPECT_EQ(count_pixels(0, 0, 800, 600, {0, 0, 0, 255}), 800 * 600 - 200 * 50 - 50 * 60);
  EXPECT_EQ(pixel(99, 120).r, 0);
  EXPECT_EQ(pixel(100, 149).r, 255);
  EXPECT_EQ(pixel(100, 150).r, 0);
}

TEST_F(StreamTest, CounterClockwiseTrianglesAreCulled) {
  clear(0, 0, 0);
  float* p = nullptr;
  vbo.get_chunk(GL_TRIANGLES, 3, &p);
  put(p, 10, 10, kBlue);  // counter-clockwise in y-up units
  put(p, 110, 10, kBlue);
  put(p, 10, 110, kBlue);
  vbo.get_chunk(GL_TRIANGLES, 3, &p);
  put(p, 210, 10, kRed);  // clockwise
  put(p, 210, 110, kRed);
  put(p, 310, 10, kRed);
  vbo.flush();
  EXPECT_EQ(count_pixels(0, 0, 200, 200, {0, 0, 255, 255}), 0);
  EXPECT_GT(count_pixels(200, 0, 400, 200, {255, 0, 0, 255}), 4000);
}

TEST_F(StreamTest, MergingRules) {
  gl_call_counter calls;
  float* p = nullptr;
  unsigned int* ix = nullptr;

  // Two adjacent non-indexed triangle chunks: one call.
  vbo.get_chunk(GL_TRIANGLES, 3, &p);
  vbo.get_chunk(GL_TRIANGLES, 6, &p);
  ASSERT_EQ(vbo.calls.size(), 1u);
  EXPECT_EQ(vbo.calls[0].vcount, 9);
  // A strip never merges, not even with a strip.
  vbo.get_chunk(GL_TRIANGLE_STRIP, 4, &p);
  vbo.get_chunk(GL_TRIANGLE_STRIP, 4, &p);
  EXPECT_EQ(vbo.calls.size(), 3u);
  // Indexed after non-indexed of the same mode: separate; two indexed
  // triangle chunks: merged, indices and vertices both grow.
  vbo.get_chunk(GL_LINES, 2, &p);
  vbo.get_chunk_indexed(GL_LINES, 2, 2, &p, &ix);
  EXPECT_EQ(vbo.calls.size(), 5u);
  vbo.get_chunk_indexed(GL_TRIANGLES, 4, 6, &p, &ix);
  vbo.get_chunk_indexed(GL_TRIANGLES, 4, 6, &p, &ix);
  ASSERT_EQ(vbo.calls.size(), 6u);
  EXPECT_EQ(vbo.calls.back().icount, 12);
  EXPECT_EQ(vbo.calls.back().vcount, 8);
  // A non-indexed chunk after an indexed one of the same mode: separate.
  vbo.get_chunk(GL_TRIANGLES, 3, &p);
  EXPECT_EQ(vbo.calls.size(), 7u);

  // Setting the same format again does not flush.
  calls.reset();
  vbo.set_format(2, 0, 4, 0, 0);
  EXPECT_EQ(vbo.calls.size(), 7u);
  EXPECT_EQ(calls.total(), 0);

  // Giving back every vertex of the last non-indexed chunk removes it.
  vbo.put_back_chunk(3);
  EXPECT_EQ(vbo.calls.size(), 6u);
  // Giving back part of the indexed call keeps it, smaller.
  vbo.put_back_chunk_indexed(4, 6);
  ASSERT_EQ(vbo.calls.size(), 6u);
  EXPECT_EQ(vbo.calls.back().icount, 6);

  calls.reset();
  vbo.flush();
  EXPECT_EQ(calls.count("glDrawArrays"), 4);
  EXPECT_EQ(calls.count("glDrawElements"), 2);
  EXPECT_TRUE(vbo.calls.empty());
}

TEST_F(StreamTest, MappingOrphansAtTheFrontAndAppendsUnsynchronised) {
  gl_call_counter calls;
  float* p = nullptr;
  // The first piece re-specifies the buffer and maps it whole.
  vbo.get_chunk(GL_TRIANGLES, 6, &p);
  EXPECT_EQ(calls.count("glBufferData"), 1);
  EXPECT_EQ(calls.count("glMapBuffer"), 1);
  EXPECT_EQ(calls.count("glMapBufferRange"), 0);
  vbo.flush();
  EXPECT_EQ(calls.count("glUnmapBuffer"), 1);             // the index range was never mapped
  EXPECT_EQ(calls.count("glFlushMappedBufferRange"), 0);  // a whole mapping flushes on unmap

  // After a flush the next piece is appended behind the drawn data with an
  // unsynchronised range mapping and flushed explicitly.
  calls.reset();
  vbo.get_chunk(GL_TRIANGLES, 6, &p);
  EXPECT_EQ(calls.count("glBufferData"), 0);
  EXPECT_EQ(calls.count("glMapBufferRange"), 1);
  EXPECT_EQ(vbo.vertices->map_offset, 6 * 6 * 4);
  EXPECT_EQ(vbo.calls.back().first, 6);
  // The driver holds exactly the rest of the buffer, mapped for writing
  // without synchronisation, with an explicit flush.
  GLint access = 0, map_offset = -1, map_length = -1;
  OGL_bind_vbo(vbo.vertices->name);
  glExt.glGetBufferParameteriv(GL_ARRAY_BUFFER, GL_BUFFER_ACCESS_FLAGS, &access);
  glGetBufferParameteriv(GL_ARRAY_BUFFER, GL_BUFFER_MAP_OFFSET, &map_offset);
  glGetBufferParameteriv(GL_ARRAY_BUFFER, GL_BUFFER_MAP_LENGTH, &map_length);
  EXPECT_EQ(access, GL_MAP_WRITE_BIT | GL_MAP_INVALIDATE_RANGE_BIT | GL_MAP_FLUSH_EXPLICIT_BIT |
                        GL_MAP_UNSYNCHRONIZED_BIT);
  EXPECT_EQ(map_offset, 6 * 6 * 4);
  EXPECT_EQ(map_length, 0x20000 - 6 * 6 * 4);
  vbo.flush();
  EXPECT_EQ(calls.count("glFlushMappedBufferRange"), 1);
  EXPECT_EQ(vbo.vertices->used, 12 * 6);  // flush keeps the running count

  // The layout is sent once for this owner, not per flush.
  calls.reset();
  vbo.get_chunk(GL_TRIANGLES, 3, &p);
  vbo.flush();
  EXPECT_EQ(calls.count("glVertexAttribPointer"), 0);
  ctx->pointer_owner = nullptr;  // someone else sent a layout
  vbo.get_chunk(GL_TRIANGLES, 3, &p);
  vbo.flush();
  EXPECT_GT(calls.count("glVertexAttribPointer"), 0);
}

TEST_F(StreamTest, AChunkThatDoesNotFitRestartsAtTheFront) {
  OGL_sub_vbo small;
  small.init(6 * 4 * 10, 4 * 12);  // ten vertices of six floats, twelve indices
  small.set_format(2, 0, 4, 0, 0);
  ASSERT_EQ(small.max_vertices(), 10);
  clear(0, 0, 0);
  float* p = nullptr;
  small.get_chunk(GL_TRIANGLES, 6, &p);
  put(p, 10, 10, kRed);
  put(p, 10, 60, kRed);
  put(p, 60, 60, kRed);
  put(p, 10, 10, kRed);
  put(p, 60, 60, kRed);
  put(p, 60, 10, kRed);
  EXPECT_EQ(small.avail_vertices(), 4);

  gl_call_counter calls;
  // Six more do not fit: the pending rectangle is drawn, the buffer is
  // re-specified and the chunk starts at vertex 0.
  small.get_chunk(GL_TRIANGLES, 6, &p);
  EXPECT_EQ(calls.count("glDrawArrays"), 1);
  EXPECT_EQ(calls.count("glBufferData"), 1);
  ASSERT_EQ(small.calls.size(), 1u);
  EXPECT_EQ(small.calls[0].first, 0);
  put(p, 100, 10, kGreen);
  put(p, 100, 60, kGreen);
  put(p, 150, 60, kGreen);
  put(p, 100, 10, kGreen);
  put(p, 150, 60, kGreen);
  put(p, 150, 10, kGreen);
  small.flush();
  EXPECT_EQ(count_pixels(10, 10, 60, 60, {255, 0, 0, 255}), 50 * 50);
  EXPECT_EQ(count_pixels(100, 10, 150, 60, {0, 255, 0, 255}), 50 * 50);

  // An indexed chunk whose indices do not fit gives its vertices back
  // and restarts both ranges.
  unsigned int* ix = nullptr;
  small.get_chunk_indexed(GL_TRIANGLES, 4, 6, &p, &ix);
  EXPECT_EQ(small.vertices->used, 6 * 6 + 4 * 6);
  small.put_back_chunk_indexed(4, 6);
  small.indices->used = 10;  // leave two indices
  small.get_chunk_indexed(GL_TRIANGLES, 4, 6, &p, &ix);
  EXPECT_EQ(small.vertices->used, 4 * 6);
  EXPECT_EQ(small.indices->used, 6);
  small.put_back_chunk_indexed(4, 6);
  EXPECT_TRUE(small.calls.empty());
  small.release();
}

TEST_F(StreamTest, ManyChunksAcrossRestartsAllReachTheScreen) {
  // 40 x 30 cells of 20 x 20 pixels, each its own chunk: the 128 KiB
  // vertex range (5461 vertices of six floats) runs full several times.
  clear(0, 0, 0);
  for (int round = 0; round < 4; ++round)
    for (int y = 0; y < 30; ++y)
      for (int x = 0; x < 40; ++x)
        rect((float)x * 20, (float)y * 20, (float)x * 20 + 20, (float)y * 20 + 20,
             ((x + y + round) % 2) ? kRed : kGreen);
  vbo.flush();
  // The last round wins everywhere: (x + y + 3) odd is red.
  EXPECT_EQ(count_pixels(0, 0, 20, 20, {255, 0, 0, 255}), 400);
  EXPECT_EQ(count_pixels(20, 0, 40, 20, {0, 255, 0, 255}), 400);
  EXPECT_EQ(count_pixels(0, 0, 800, 600, {0, 0, 0, 255}), 0);
}

TEST(StreamChild, FailedMapNeverWritesThroughNull) {
  if (!in_child_test()) GTEST_SKIP() << "runs in a child process";
  child_setup();
  gl_test_context gl(64, 64);
  ASSERT_TRUE(gl.ok());
  glExt.init_extensions();
  OGL_context* c = OGL_setup_ctx_for_thread(nullptr);
  OGL_init_context_objects(c);
  OGL_sub_vbo v;
  v.init(4096, 1024);
  v.set_format(2, 0, 0, 0, 0);
  float* p = nullptr;
  v.get_chunk(GL_TRIANGLES, 3, &p);
  v.flush();
  // The driver refuses the next mapping.
  glExt.map_buffer_range_proc = [](GLenum, GLintptr, GLsizeiptr, GLbitfield) -> void* {
    return nullptr;
  };
  std::printf("BEFORE\n");
  std::fflush(stdout);
  v.get_chunk(GL_TRIANGLES, 3, &p);
  std::memset(p, 0, 3 * 2 * sizeof(float));
  std::printf("AFTER\n");
}

TEST(StreamChild, FailedWholeMapNeverWritesThroughNull) {
  if (!in_child_test()) GTEST_SKIP() << "runs in a child process";
  child_setup();
  gl_test_context gl(64, 64);
  ASSERT_TRUE(gl.ok());
  glExt.init_extensions();
  OGL_context* c = OGL_setup_ctx_for_thread(nullptr);
  OGL_init_context_objects(c);
  OGL_sub_vbo v;
  v.init(4096, 1024);
  v.set_format(2, 0, 0, 0, 0);
  // The driver refuses the whole-buffer mapping that follows the orphaning
  // (the glMapBuffer wrapper's path).
  real_glMapBuffer = [](GLenum, GLenum) -> void* { return nullptr; };
  std::printf("BEFORE\n");
  std::fflush(stdout);
  float* p = nullptr;
  v.get_chunk(GL_TRIANGLES, 3, &p);
  std::memset(p, 0, 3 * 2 * sizeof(float));
  std::printf("AFTER\n");
}

TEST(StreamBranches, FailedWholeMapRaisesTheOutOfMemoryAlert) {
  std::string out;
  const int status =
      run_child_test("StreamChild.FailedWholeMapNeverWritesThroughNull", {}, {}, &out);
  EXPECT_TRUE(out.find("BEFORE") != std::string::npos) << out;
  EXPECT_TRUE(out.find("AFTER") == std::string::npos) << out;
  EXPECT_LT(status, 128) << "ended by a signal: " << out;
  EXPECT_TRUE(out.find("memory") != std::string::npos || out.find("Memory") != std::string::npos)
      << out;
}

TEST(StreamBranches, FailedMapRaisesTheOutOfMemoryAlert) {
  std::string out;
  const int status = run_child_test("StreamChild.FailedMapNeverWritesThroughNull", {}, {}, &out);
  EXPECT_TRUE(out.find("BEFORE") != std::string::npos) << out;
  EXPECT_TRUE(out.find("AFTER") == std::string::npos) << out;
  EXPECT_LT(status, 128) << "ended by a signal: " << out;  // an orderly end, not a crash
  EXPECT_TRUE(out.find("memory") != std::string::npos || out.find("Memory") != std::string::npos)
      << out;
}

TEST(StreamRoom, NoRoomBeforeBuffersAndFormat) {
  // Before init() and set_format() the stream has no vertex size: the room
  // queries report 0 instead of dividing by it, and setting a format first
  // is kept for the buffers to come.
  OGL_sub_vbo v;
  EXPECT_EQ(v.avail_vertices(), 0);
  EXPECT_EQ(v.max_vertices(), 0);
  EXPECT_EQ(v.avail_indices(), 0);
  EXPECT_EQ(v.max_indices(), 0);
  v.set_format(2, 0, 4, 0, 0);
  EXPECT_EQ(v.stride, 6);
  EXPECT_EQ(v.avail_vertices(), 0);
  EXPECT_EQ(v.max_vertices(), 0);
  v.flush();  // nothing pending, no buffers: nothing to do
  EXPECT_TRUE(v.calls.empty());
}

TEST_F(GLTest, StreamRoomFollowsTheFormat) {
  OGL_sub_vbo v;
  v.init(0x20000, 0x8000);
  // Buffers but no format yet: no whole vertex fits.
  EXPECT_EQ(v.avail_vertices(), 0);
  EXPECT_EQ(v.max_vertices(), 0);
  EXPECT_EQ(v.avail_indices(), 0x8000 / 4);
  EXPECT_EQ(v.max_indices(), 0x8000 / 4);
  // The emulated vertex: 12 floats, 48 bytes.
  v.set_format(3, 3, 4, 2, 0);
  EXPECT_EQ(v.max_vertices(), 0x20000 / 48);
  EXPECT_EQ(v.avail_vertices(), 0x20000 / 48);
  float* p = nullptr;
  unsigned int* ix = nullptr;
  v.get_chunk_indexed(GL_TRIANGLES, 10, 30, &p, &ix);
  EXPECT_EQ(v.avail_vertices(), 0x20000 / 48 - 10);
  EXPECT_EQ(v.avail_indices(), 0x8000 / 4 - 30);
  v.put_back_chunk_indexed(10, 30);
  v.release();
}

TEST(StreamRoomDeath, ChunkBeforeFormatIsABrokenInvariant) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  float* p = nullptr;
  unsigned int* ix = nullptr;
  EXPECT_EXIT(
      {
        OGL_sub_vbo v;
        v.get_chunk(GL_TRIANGLES, 3, &p);
      },
      ::testing::ExitedWithCode(1), "before the stream had buffers and a vertex format");
  EXPECT_EXIT(
      {
        OGL_sub_vbo v;
        v.set_format(2, 0, 0, 0, 0);
        v.get_chunk_indexed(GL_TRIANGLES, 3, 3, &p, &ix);
      },
      ::testing::ExitedWithCode(1), "before the stream had buffers and a vertex format");
}
