// The per-thread state shadow: the record, the thread key, the sync
// callback, the caches (counted through the GL call table) and the vertex
// layout sent to a real context.
#include <cstring>
#include <thread>

#include "core/OGL/OGL_context.h"
#include "gl_fixture.h"

namespace {

// Queries the driver, not the record; starts at −1 so a query that writes nothing shows.
int attr_enabled(int index) {
  GLint v = -1;
  glExt.glGetVertexAttribiv(index, GL_VERTEX_ATTRIB_ARRAY_ENABLED, &v);
  return v;
}

// i % 5 == 0 picks indices 0, 5, 10 and 15, the diagonal of a 4 × 4 matrix.
bool is_identity(const float* m) {
  for (int i = 0; i < 16; ++i)
    if (m[i] != ((i % 5 == 0) ? 1.0f : 0.0f)) return false;
  return true;
}

}  // namespace

TEST(StateShadow, FreshRecord) {
  OGL_context c;
  // dirty starts at 1, so the first draw runs the sync callback.
  EXPECT_EQ(c.dirty, 1);
  EXPECT_TRUE(is_identity(c.modelview));
  EXPECT_TRUE(is_identity(c.projection));
  EXPECT_EQ(c.cur_matrix, c.modelview);
  EXPECT_EQ(c.cur_stack, c.modelview_stack);
  EXPECT_EQ(c.cur_depth, &c.modelview_depth);
  // The current matrix, stack and depth all point at the modelview set, whose stack holds 40.
  EXPECT_EQ(c.cur_stack_size, 40);
  EXPECT_EQ(c.scissor_rect[0], 0);
  // Width and height −1 match no real box, so the first scissor call reaches GL even for 0,0,0,0.
  EXPECT_EQ(c.scissor_rect[2], -1);
  EXPECT_EQ(c.scissor_rect[3], -1);
  EXPECT_EQ(c.cull_disabled, 0);
  EXPECT_EQ(c.depth_write_on, 0);
  EXPECT_EQ(c.blend_on, 0);
  EXPECT_EQ(c.pointer_owner, nullptr);
  EXPECT_EQ(c.sync_cb, nullptr);
  EXPECT_EQ(c.owned, 0);
}

TEST(StateShadow, ThreadRecordsAndOwnership) {
  // Swapping in null clears this thread's record and returns the old one, which is put back at the
  // end.
  OGL_context* before = OGL_swap_ctx_for_thread(nullptr);
  OGL_context mine;
  mine.owned = 7;
  // Setting up with a given record adopts it and clears owned, so cleanup leaves it alive and in
  // place.
  EXPECT_EQ(OGL_setup_ctx_for_thread(&mine), &mine);
  EXPECT_EQ(mine.owned, 0);
  EXPECT_EQ(OGL_current_ctx(), &mine);
  OGL_cleanup_ctx_for_thread();  // not owned: must not be freed (ASan would see it)
  EXPECT_EQ(OGL_current_ctx(), &mine);

  // Each thread has its own value of the key.
  OGL_context* seen_in_thread = &mine;
  std::thread t([&] {
    seen_in_thread = OGL_current_ctx();
    // With null, a record is allocated and marked owned; cleanup frees it and clears the thread's
    // key.
    OGL_context* owned = OGL_setup_ctx_for_thread(nullptr);
    EXPECT_EQ(owned->owned, 1);
    EXPECT_EQ(OGL_current_ctx(), owned);
    OGL_cleanup_ctx_for_thread();  // owned: freed (LeakSanitizer checks)
    EXPECT_EQ(OGL_current_ctx(), nullptr) << "the freed record is no longer the thread's";
  });
  t.join();
  // The key's value is per thread: a new thread starts with none.
  EXPECT_EQ(seen_in_thread, nullptr);
  EXPECT_EQ(OGL_current_ctx(), &mine);

  OGL_context other;
  // Each swap returns the previous record, so the second swap reinstates the one saved at the
  // start.
  EXPECT_EQ(OGL_swap_ctx_for_thread(&other), &mine);
  EXPECT_EQ(OGL_swap_ctx_for_thread(before), &other);
}

namespace {

int s_sync_calls = 0;
unsigned int s_sync_mode = 0;
void* s_sync_arg = nullptr;
// Keeps the latest call's mode and argument and a running count for the checks.
void counting_sync(unsigned int mode, void* arg) {
  ++s_sync_calls;
  s_sync_mode = mode;
  s_sync_arg = arg;
}

}  // namespace

TEST_F(GLTest, SyncCallbackRunsOncePerChange) {
  int a = 0, b = 0;
  s_sync_calls = 0;
  // Installing a callback sets dirty bit 1.
  OGL_set_shader_sync_cb(counting_sync, &a);
  EXPECT_EQ(ctx->dirty & 1, 1);
  OGL_DrawArrays(GL_TRIANGLES, 0, 0);
  OGL_DrawArrays(GL_LINES, 0, 0);
  // Only the first draw runs the callback, with that draw's mode, and then clears dirty, so the
  // second draw skips it.
  EXPECT_EQ(s_sync_calls, 1);
  EXPECT_EQ(s_sync_mode, (unsigned)GL_TRIANGLES);
  EXPECT_EQ(s_sync_arg, &a);
  EXPECT_EQ(ctx->dirty, 0);

  // The same pair again does not dirty the record.
  OGL_set_shader_sync_cb(counting_sync, &a);
  EXPECT_EQ(ctx->dirty, 0);
  OGL_DrawElements(GL_TRIANGLES, 0, GL_UNSIGNED_INT, nullptr);
  EXPECT_EQ(s_sync_calls, 1);

  // A new argument, or any other dirty bit, runs it once more.
  OGL_set_shader_sync_cb(counting_sync, &b);
  OGL_DrawElements(GL_POINTS, 0, GL_UNSIGNED_INT, nullptr);
  OGL_DrawElements(GL_POINTS, 0, GL_UNSIGNED_INT, nullptr);
  // The new argument dirties the record once; the second draw is clean again.
  EXPECT_EQ(s_sync_calls, 2);
  EXPECT_EQ(s_sync_arg, &b);
  // Any dirty bit, here 8, also runs the callback at the next draw.
  ctx->dirty |= 8;
  OGL_DrawArrays(GL_POINTS, 0, 0);
  EXPECT_EQ(s_sync_calls, 3);
  EXPECT_EQ(s_sync_mode, (unsigned)GL_POINTS);
}

TEST_F(GLTest, DrawWithoutAnyCallbackIsSafe) {
  ASSERT_EQ(ctx->sync_cb, nullptr);
  ASSERT_NE(ctx->dirty, 0);
  OGL_DrawArrays(GL_TRIANGLES, 0, 0);
  // Without a callback a draw still clears dirty.
  EXPECT_EQ(ctx->dirty, 0);
}

TEST_F(GLTest, RepeatingASettingCostsNoGLCall) {
  // Counts calls made through the GL call table; each step resets it and expects exactly its named
  // call and no other.
  gl_call_counter calls;
  struct step {
    const char* what;
    void (*set)();
    const char* gl_call;
    int expected_calls;
  };
  const step steps[] = {
      {"blend on", [] { OGL_set_blend(true); }, "glEnable", 1},
      {"blend on again", [] { OGL_set_blend(true); }, "glEnable", 0},
      {"blend off", [] { OGL_set_blend(false); }, "glDisable", 1},
      {"blend off again", [] { OGL_set_blend(false); }, "glDisable", 0},
      {"depth test on", [] { OGL_set_depth_test(true); }, "glEnable", 1},
      {"depth test on again", [] { OGL_set_depth_test(true); }, "glEnable", 0},
      {"depth write off (start state)", [] { OGL_set_depth_write(false); }, "glDepthMask", 0},
      {"depth write on", [] { OGL_set_depth_write(true); }, "glDepthMask", 1},
      {"depth write on again", [] { OGL_set_depth_write(true); }, "glDepthMask", 0},
      {"culling on (start state)", [] { OGL_set_cull(true); }, "glEnable", 0},
      {"culling off", [] { OGL_set_cull(false); }, "glDisable", 1},
      {"culling off again", [] { OGL_set_cull(false); }, "glDisable", 0},
      {"polygon offset on", [] { OGL_set_poly_offset(true); }, "glEnable", 1},
      {"polygon offset on again", [] { OGL_set_poly_offset(true); }, "glEnable", 0},
      {"scissor test on", [] { OGL_set_scissor_test(true); }, "glEnable", 1},
      {"scissor test on again", [] { OGL_set_scissor_test(true); }, "glEnable", 0},
      {"first scissor box (even at 0,0,0,0)", [] { OGL_set_scissor_box(0, 0, 0, 0); }, "glScissor",
       1},
      {"scissor box", [] { OGL_set_scissor_box(10, 20, 30, 40); }, "glScissor", 1},
      {"scissor box again", [] { OGL_set_scissor_box(10, 20, 30, 40); }, "glScissor", 0},
      {"array buffer 0 (start)", [] { OGL_bind_vbo(0); }, "glBindBuffer", 0},
      {"framebuffer 0 (start)", [] { OGL_bind_framebuffer(0); }, "glBindFramebufferEXT", 0},
  };
  // The steps share state and run in order, so each "again" step relies on the one before it.
  for (const step& s : steps) {
    SCOPED_TRACE(s.what);
    calls.reset();
    s.set();
    EXPECT_EQ(calls.count(s.gl_call), s.expected_calls);
    EXPECT_EQ(calls.total(), s.expected_calls);
  }
  // The driver's state agrees with the record.
  EXPECT_EQ(glIsEnabled(GL_BLEND), GL_FALSE);
  EXPECT_EQ(glIsEnabled(GL_DEPTH_TEST), GL_TRUE);
  EXPECT_EQ(glIsEnabled(GL_CULL_FACE), GL_FALSE);
  EXPECT_EQ(glIsEnabled(GL_POLYGON_OFFSET_FILL), GL_TRUE);
  EXPECT_EQ(glIsEnabled(GL_SCISSOR_TEST), GL_TRUE);
  GLint box[4];
  glGetIntegerv(GL_SCISSOR_BOX, box);
  EXPECT_EQ(box[0], 10);
  EXPECT_EQ(box[1], 20);
  // The record takes corners: 10,20 to 30,40 reaches GL as width 30 − 10 = 20 and height 40 − 20 =
  // 20.
  EXPECT_EQ(box[2], 20);
  EXPECT_EQ(box[3], 20);
  // An inverted box reaches GL as an empty one, not as an error that
  // would leave the old box in place.
  for (int i = 0; i < 16 && glGetError() != GL_NO_ERROR; ++i) {
  }
  // Earlier errors are drained first so the check after this call sees only its own; the negative
  // sizes 25 − 30 and 35 − 40 reach GL as 0.
  OGL_set_scissor_box(30, 40, 25, 35);
  EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
  glGetIntegerv(GL_SCISSOR_BOX, box);
  EXPECT_EQ(box[0], 30);
  EXPECT_EQ(box[1], 40);
  EXPECT_EQ(box[2], 0);
  EXPECT_EQ(box[3], 0);
  // Puts back the box set by the steps.
  OGL_set_scissor_box(10, 20, 30, 40);
  GLboolean mask = GL_FALSE;
  glGetBooleanv(GL_DEPTH_WRITEMASK, &mask);
  // Confirms that depth write on, set by the steps, reached the driver.
  EXPECT_EQ(mask, GL_TRUE);

  // Buffers bind once per change, and the record follows.
  GLuint names[2];
  glExt.glGenBuffers(2, names);
  calls.reset();
  OGL_bind_vbo(names[0]);
  OGL_bind_vbo(names[0]);
  OGL_bind_vbo_ind(names[1]);
  OGL_bind_vbo_ind(names[1]);
  // Repeated binds cost nothing, so two distinct binds make two calls.
  EXPECT_EQ(calls.count("glBindBuffer"), 2);
  EXPECT_EQ(ctx->bound_array_buffer, names[0]);
  GLint bound = 0;
  glGetIntegerv(GL_ELEMENT_ARRAY_BUFFER_BINDING, &bound);
  EXPECT_EQ((GLuint)bound, names[1]);
  // Binding 0 returns record and driver to the start state before the names are deleted.
  OGL_bind_vbo(0);
  OGL_bind_vbo_ind(0);
  glExt.glDeleteBuffers(2, names);
}

TEST_F(GLTest, StartStateMatchesTheRecord) {
  // What the window layer establishes is what the zeroed record assumes.
  EXPECT_EQ(glIsEnabled(GL_CULL_FACE), GL_TRUE);
  EXPECT_EQ(glIsEnabled(GL_BLEND), GL_FALSE);
  EXPECT_EQ(glIsEnabled(GL_DEPTH_TEST), GL_FALSE);
  EXPECT_EQ(glIsEnabled(GL_SCISSOR_TEST), GL_FALSE);
  GLint v = 0;
  glGetIntegerv(GL_FRONT_FACE, &v);
  EXPECT_EQ(v, GL_CW);
  glGetIntegerv(GL_CULL_FACE_MODE, &v);
  EXPECT_EQ(v, GL_BACK);
  glGetIntegerv(GL_UNPACK_ALIGNMENT, &v);
  EXPECT_EQ(v, 1);
  glGetIntegerv(GL_PACK_ALIGNMENT, &v);
  EXPECT_EQ(v, 1);
  glGetIntegerv(GL_DEPTH_FUNC, &v);
  EXPECT_EQ(v, GL_LEQUAL);
  glGetIntegerv(GL_BLEND_SRC_ALPHA, &v);
  EXPECT_EQ(v, GL_SRC_ALPHA);
  GLboolean mask = GL_TRUE;
  glGetBooleanv(GL_DEPTH_WRITEMASK, &mask);
  EXPECT_EQ(mask, GL_FALSE);
  EXPECT_EQ(glIsEnabled(GL_TEXTURE_CUBE_MAP_SEAMLESS), GL_TRUE);
  // Attribute 0 is enabled from the start.
  EXPECT_EQ(attr_enabled(0), 1);
  EXPECT_NE(ctx->vertex_array, 0u);
  glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &v);
  EXPECT_EQ((GLuint)v, ctx->vertex_array);
  EXPECT_NE(ctx->gpu_queries[11], 0u);
}

TEST_F(GLTest, VertexLayouts) {
  GLuint vbo = 0;
  glExt.glGenBuffers(1, &vbo);
  OGL_bind_vbo(vbo);
  // Reserves 4096 bytes so the attribute offsets below point inside a real buffer.
  glExt.glBufferData(GL_ARRAY_BUFFER, 4096, nullptr, GL_STREAM_DRAW);

  struct attr {
    int enabled, size, type, stride, normalized;
    uintptr_t offset;
  };
  // Reads each attribute's state back from the driver.
  auto read = [](int i) {
    attr a{};
    GLint v = 0;
    glExt.glGetVertexAttribiv(i, GL_VERTEX_ATTRIB_ARRAY_ENABLED, &v);
    a.enabled = v;
    glExt.glGetVertexAttribiv(i, GL_VERTEX_ATTRIB_ARRAY_SIZE, &v);
    a.size = v;
    glExt.glGetVertexAttribiv(i, GL_VERTEX_ATTRIB_ARRAY_TYPE, &v);
    a.type = v;
    glExt.glGetVertexAttribiv(i, GL_VERTEX_ATTRIB_ARRAY_STRIDE, &v);
    a.stride = v;
    glExt.glGetVertexAttribiv(i, GL_VERTEX_ATTRIB_ARRAY_NORMALIZED, &v);
    a.normalized = v;
    void* p = nullptr;
    glExt.glGetVertexAttribPointerv(i, GL_VERTEX_ATTRIB_ARRAY_POINTER, &p);
    a.offset = reinterpret_cast<uintptr_t>(p);
    return a;
  };

  // Position 3, normal 3, packed colour 1, one texture set on unit 2.
  __OGL_set_pointers_uncached(vbo, 0, nullptr, 3, 3, 1, 2, 0, 2, 0);
  // Attribute 0 is position, 1 normal, 2 colour, and 8 to 11 texture units 0 to 3, so unit 2 is
  // attribute 10.
  attr pos = read(0), nrm = read(1), col = read(2), tex = read(10);
  // Nine floats per vertex: 36 bytes.
  const int stride = (3 + 3 + 1 + 2) * 4;
  EXPECT_EQ(pos.size, 3);
  EXPECT_EQ(pos.stride, stride);
  EXPECT_EQ(pos.offset, 0u);
  EXPECT_EQ(nrm.enabled, 1);
  EXPECT_EQ(nrm.size, 3);
  EXPECT_EQ(nrm.normalized, 1);
  // Normal follows three position floats at 12, colour at 24, and the texture set after the one
  // colour slot at 28.
  EXPECT_EQ(nrm.offset, 12u);
  EXPECT_EQ(col.enabled, 1);
  EXPECT_EQ(col.size, 4);
  EXPECT_EQ(col.type, GL_UNSIGNED_BYTE);
  EXPECT_EQ(col.offset, 24u);  // four bytes in one float slot
  EXPECT_EQ(tex.enabled, 1);
  EXPECT_EQ(tex.size, 2);
  EXPECT_EQ(tex.offset, 28u);
  EXPECT_EQ(attr_enabled(8), 0);
  EXPECT_EQ(attr_enabled(9), 0);
  EXPECT_EQ(attr_enabled(11), 0);

  // Two sets on units 0 and 0: the second goes to unit 1. Float colour.
  __OGL_set_pointers_uncached(vbo, 0, nullptr, 2, 0, 4, 2, 2, 0, 0);
  col = read(2);
  attr t0 = read(8), t1 = read(9);
  EXPECT_EQ(attr_enabled(1), 0);
  EXPECT_EQ(col.type, GL_FLOAT);
  EXPECT_EQ(col.size, 4);
  EXPECT_EQ(col.offset, 8u);
  EXPECT_EQ(t0.enabled, 1);
  EXPECT_EQ(t0.offset, 24u);
  EXPECT_EQ(t1.enabled, 1);
  EXPECT_EQ(t1.offset, 32u);
  EXPECT_EQ(t1.stride, 40);
  EXPECT_EQ(attr_enabled(10), 0);

  // No texture sets: 8 to 11 off; no colour: attribute 2 off.
  __OGL_set_pointers_uncached(vbo, 0, nullptr, 2, 0, 0, 0, 0, 0, 0);
  for (int i : {1, 2, 8, 9, 10, 11}) EXPECT_EQ(attr_enabled(i), 0) << i;
  EXPECT_EQ(attr_enabled(0), 1);  // never touched

  // The client-state switch: enables before disables, mask for 8..11.
  ctx->pointer_owner = &vbo;
  // Normal and colour on; mask 0x5 has bits 0 and 2, enabling attributes 8 and 10 and disabling 9
  // and 11; pointer_owner is cleared.
  OGL_setclientstate_BAD(1, 1, 0x5);
  EXPECT_EQ(ctx->pointer_owner, nullptr);
  EXPECT_EQ(attr_enabled(1), 1);
  EXPECT_EQ(attr_enabled(2), 1);
  EXPECT_EQ(attr_enabled(8), 1);
  EXPECT_EQ(attr_enabled(9), 0);
  EXPECT_EQ(attr_enabled(10), 1);
  EXPECT_EQ(attr_enabled(11), 0);
  OGL_setclientstate_BAD(0, 5, 0);  // 5: colour left as it is
  // Normal 0 turns attribute 1 off and mask 0 turns all of 8..11 off.
  EXPECT_EQ(attr_enabled(1), 0);
  EXPECT_EQ(attr_enabled(2), 1);
  EXPECT_EQ(attr_enabled(8), 0);

  OGL_bind_vbo(0);
  glExt.glDeleteBuffers(1, &vbo);
}
