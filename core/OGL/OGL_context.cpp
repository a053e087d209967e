/*
 * Keeps each thread's OGL_context under a thread-local key made once per process, and sends the
 * framework's GL state changes through that record, so a call reaches the driver only when the
 * asked-for value differs from the recorded one. Each draw first runs the bound shader's sync
 * callback when any dirty bit is set. Vertex layouts go out through __OGL_set_pointers_uncached,
 * which callers skip while they are still pointer_owner; OGL_setclientstate_BAD clears that owner.
 * OGL_set_initial_state leaves GL in the state the constructor's defaults record (culling on;
 * blending, depth test, depth writes and scissor off), so the caches hold only while the two
 * agree.
 */
#include "core/OGL/OGL_context.h"

#include <algorithm>
#include <cstring>
#include <pthread.h>

#include "core/OGL/OGL_services.h"

OGL_context __g_gl;

namespace {

pthread_key_t g_cur_gl_ctx;
pthread_once_t s_key_once = PTHREAD_ONCE_INIT;
// Result of the one key creation, read by every lookup; nonzero means no thread can have a record.
int s_key_result = 0;

// The key is made once for the process; a second creation would leak the
// first key and lose the records stored under it.
void make_key() {
  s_key_result = pthread_key_create(&g_cur_gl_ctx, nullptr);
}

void set_identity(float* m) {
  // Indices 0, 5, 10 and 15 are the diagonal of a 4 x 4 matrix, so this yields the identity in
  // either storage order.
  for (int i = 0; i < 16; ++i) m[i] = (i % 5 == 0) ? 1.0f : 0.0f;
}

// Attribute locations of the standard vertex attributes.
enum { attr_vertex = 0, attr_normal = 1, attr_color = 2, attr_tex0 = 8 };

void enable_attr(GLuint i) {
  glExt.glEnableVertexAttribArray(i);
}
void disable_attr(GLuint i) {
  glExt.glDisableVertexAttribArray(i);
}

}  // namespace

OGL_context::OGL_context() {
  std::memset(static_cast<void*>(this), 0, sizeof(*this));
  // The record starts dirty, so the first draw on it runs whatever sync callback has been set by
  // then.
  dirty = ogl_dirty_sync_cb;
  set_identity(modelview);
  set_identity(projection);
  cull_disabled = 0;
  depth_write_on = 0;
  // The model-view matrix and its 40-deep stack are selected at start; cur_stack_size has to match
  // the stack in use.
  cur_matrix = modelview;
  cur_stack = modelview_stack;
  cur_depth = &modelview_depth;
  cur_stack_size = 40;
  // The recorded box becomes (0, 0, -1, -1), so a first box of (0, 0, 0, 0) still differs and
  // reaches glScissor.
  scissor_rect[2] = -1;
  scissor_rect[3] = -1;
}

OGL_context* OGL_current_ctx() {
  pthread_once(&s_key_once, make_key);
  // Null both when key creation failed and when this thread has installed nothing.
  if (s_key_result != 0) return nullptr;
  return static_cast<OGL_context*>(pthread_getspecific(g_cur_gl_ctx));
}

OGL_context* OGL_setup_ctx_for_thread(OGL_context* ctx) {
  if (ctx) {
    ctx->owned = 0;
  } else {
    ctx = new OGL_context;
    ctx->owned = 1;
  }
  pthread_once(&s_key_once, make_key);
  // Key creation failed: the alert reports it before the record is installed.
  if (s_key_result != 0)
    ogl_svc::alert(
        "rel_assert Error! Possibly an out of range vector! Attach the debugger and see who called "
        "this!",
        "ret == 0", "OGL_setup_ctx_for_thread", "Please report this to Tessory.", 3,
        "core/OGL/OGL_context", 64);
  pthread_setspecific(g_cur_gl_ctx, ctx);
  return ctx;
}

// Ownership is not changed: a swapped-in record keeps its `owned` flag, and the caller stays
// responsible for the one returned.
OGL_context* OGL_swap_ctx_for_thread(OGL_context* ctx) {
  OGL_context* old = OGL_current_ctx();
  pthread_setspecific(g_cur_gl_ctx, ctx);
  return old;
}

void OGL_cleanup_ctx_for_thread() {
  OGL_context* c = OGL_current_ctx();
  // A record installed from outside, such as __g_gl, has owned 0 and is neither freed nor cleared.
  if (c && c->owned) {
    delete c;
    // The thread must not find the freed record through the key.
    pthread_setspecific(g_cur_gl_ctx, nullptr);
  }
}

void OGL_set_shader_sync_cb(OGL_sync_cb_t cb, void* arg) {
  OGL_context* c = OGL_current_ctx();
  // Setting the same callback and argument again leaves `dirty` alone, so repeated binds of one
  // shader add no sync.
  if (c->sync_cb == cb && c->sync_arg == arg) return;
  c->dirty |= ogl_dirty_sync_cb;
  c->sync_cb = cb;
  c->sync_arg = arg;
}

static void run_sync(OGL_context* c, unsigned int mode) {
  if (!c->dirty) return;
  // A draw before any shader installed a callback has nothing to sync.
  if (c->sync_cb) c->sync_cb(mode, c->sync_arg);
  // All dirty bits are cleared together, shader and matrix bits included, after one callback run.
  c->dirty = 0;
}

void OGL_DrawArrays(unsigned int mode, int first, int count) {
  run_sync(OGL_current_ctx(), mode);
  ogl_gl.glDrawArrays(mode, first, count);
}

void OGL_DrawElements(unsigned int mode, int count, unsigned int type, const void* indices) {
  run_sync(OGL_current_ctx(), mode);
  ogl_gl.glDrawElements(mode, count, type, indices);
}

void __OGL_set_pointers_uncached(unsigned int /*vbo*/, unsigned int /*ibo*/, const void* base,
                                 int n_pos, int n_normal, int n_color, int n_tex0, int n_tex1,
                                 int unit0, int unit1) {
  // With both texture sets present and both aimed at unit 0, the second is moved to unit 1 so it
  // does not replace the first at attribute 8.
  if (unit0 == 0 && unit1 == 0 && n_tex0 > 0 && n_tex1 > 0) unit1 = 1;
  // With only the first set present, unit1 copies unit0 so the enable pass below sees one unit.
  if (n_tex1 == 0 && n_tex0 != 0) unit1 = unit0;

  // Counts are floats, four bytes each: 2 position and 2 texture floats give a 16-byte stride with
  // the texture coordinates at byte 8.
  const GLsizei stride = (n_pos + n_normal + n_color + n_tex0 + n_tex1) * 4;
  const char* p = static_cast<const char*>(base);

  glExt.glVertexAttribPointer(attr_vertex, n_pos, GL_FLOAT, GL_FALSE, stride, p);
  p += n_pos * 4;

  if (n_normal) {
    glExt.glVertexAttribPointer(attr_normal, 3, GL_FLOAT, GL_TRUE, stride, p);
    enable_attr(attr_normal);
    p += n_normal * 4;
  } else {
    disable_attr(attr_normal);
  }

  if (n_color == 1) {
    // Four bytes packed in one float slot, read as 0..1 like a float
    // colour would be.
    glExt.glVertexAttribPointer(attr_color, 4, GL_UNSIGNED_BYTE, GL_TRUE, stride, p);
    enable_attr(attr_color);
    p += 4;
  } else if (n_color > 1) {
    glExt.glVertexAttribPointer(attr_color, n_color, GL_FLOAT, GL_FALSE, stride, p);
    enable_attr(attr_color);
    p += n_color * 4;
  } else {
    disable_attr(attr_color);
  }

  // A unit outside 0..3 gets no pointer, but the offset still moves past its floats so later
  // fields stay aligned.
  if (n_tex0) {
    if (unit0 >= 0 && unit0 <= 3)
      glExt.glVertexAttribPointer(attr_tex0 + unit0, n_tex0, GL_FLOAT, GL_FALSE, stride, p);
    p += n_tex0 * 4;
  }
  if (n_tex1) {
    if (unit1 >= 0 && unit1 <= 3)
      glExt.glVertexAttribPointer(attr_tex0 + unit1, n_tex1, GL_FLOAT, GL_FALSE, stride, p);
    p += n_tex1 * 4;
  }

  // Attribute 0 is not enabled here; OGL_init_context_objects enables it once per record.
  if (n_tex0 == 0 && n_tex1 == 0) {
    for (int i = 0; i < 4; ++i) disable_attr(attr_tex0 + i);
  } else {
    // Attribute 8 stays on when either unit is 0. Example: unit0 0, unit1 2 enables attributes 8
    // and 10 and disables 9 and 11.
    const bool both_nonzero = unit0 != 0 && unit1 != 0;
    if (both_nonzero)
      disable_attr(attr_tex0);
    else
      enable_attr(attr_tex0);
    for (int u = 1; u <= 3; ++u) {
      if (unit0 == u || unit1 == u)
        enable_attr(attr_tex0 + u);
      else
        disable_attr(attr_tex0 + u);
    }
  }
}

void OGL_setclientstate_BAD(ogl_nrm_mode nrm, ogl_col_mode col, unsigned char tex_mask) {
  // The attribute set changes behind the last layout's owner, so that owner must send its layout
  // again.
  OGL_current_ctx()->pointer_owner = nullptr;
  if (nrm == 1) enable_attr(attr_normal);
  if (col == 1) enable_attr(attr_color);
  if (nrm == 0) disable_attr(attr_normal);
  if (col == 0) disable_attr(attr_color);
  // Bit i of tex_mask switches attribute 8 + i; all four are set each call.
  for (int i = 0; i < 4; ++i) {
    if (tex_mask & (1 << i))
      enable_attr(attr_tex0 + i);
    else
      disable_attr(attr_tex0 + i);
  }
}

void OGL_bind_vbo(unsigned int name) {
  OGL_context* c = OGL_current_ctx();
  if (c->bound_array_buffer == name) return;
  glExt.glBindBuffer(GL_ARRAY_BUFFER, name);
  c->bound_array_buffer = name;
}

void OGL_bind_vbo_ind(unsigned int name) {
  OGL_context* c = OGL_current_ctx();
  if (c->bound_element_buffer == name) return;
  glExt.glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, name);
  c->bound_element_buffer = name;
}

static void set_cap(unsigned char& field, bool on, GLenum cap) {
  // Fields are compared as truth values, so any nonzero stored value counts as on.
  if ((field != 0) == on) return;
  if (on)
    ogl_gl.glEnable(cap);
  else
    ogl_gl.glDisable(cap);
  field = on ? 1 : 0;
}

void OGL_set_blend(bool on) {
  set_cap(OGL_current_ctx()->blend_on, on, GL_BLEND);
}
void OGL_set_depth_test(bool on) {
  set_cap(OGL_current_ctx()->depth_test_on, on, GL_DEPTH_TEST);
}
void OGL_set_scissor_test(bool on) {
  set_cap(OGL_current_ctx()->scissor_on, on, GL_SCISSOR_TEST);
}

void OGL_set_depth_write(bool on) {
  OGL_context* c = OGL_current_ctx();
  if ((c->depth_write_on != 0) == on) return;
  ogl_gl.glDepthMask(on ? GL_TRUE : GL_FALSE);
  c->depth_write_on = on ? 1 : 0;
}

void OGL_set_cull(bool on) {
  OGL_context* c = OGL_current_ctx();
  // Stored inverted: cull_disabled 0 means culling is on, matching the constructor and
  // OGL_set_initial_state.
  if ((c->cull_disabled == 0) == on) return;
  if (on)
    ogl_gl.glEnable(GL_CULL_FACE);
  else
    ogl_gl.glDisable(GL_CULL_FACE);
  c->cull_disabled = on ? 0 : 1;
}

void OGL_set_poly_offset(bool on) {
  OGL_context* c = OGL_current_ctx();
  if ((c->poly_offset_on != 0) == on) return;
  if (on)
    ogl_gl.glEnable(GL_POLYGON_OFFSET_FILL);
  else
    ogl_gl.glDisable(GL_POLYGON_OFFSET_FILL);
  c->poly_offset_on = on ? 1 : 0;
}

void OGL_set_scissor_box(int left, int bottom, int right, int top) {
  OGL_context* c = OGL_current_ctx();
  int* r = c->scissor_rect;
  if (r[0] == left && r[1] == bottom && r[2] == right && r[3] == top) return;
  // An inverted box is an empty one: GL refuses negative sizes and would
  // keep the old box while the record holds the new one.
  ogl_gl.glScissor(left, bottom, std::max(0, right - left), std::max(0, top - bottom));
  r[0] = left;
  r[1] = bottom;
  r[2] = right;
  r[3] = top;
}

void OGL_bind_framebuffer(int name) {
  OGL_context* c = OGL_current_ctx();
  if (c->bound_framebuffer == name) return;
  glExt.glBindFramebufferEXT(GL_FRAMEBUFFER, (GLuint)name);
  c->bound_framebuffer = name;
}

void OGL_set_current_color(const float rgba[4]) {
  OGL_context* c = OGL_current_ctx();
  // Not cached: the colour reaches GL on every call, and the record copy lets callers such as the
  // text flush save and restore it.
  for (int i = 0; i < 4; ++i) c->cur_color[i] = rgba[i];
  glExt.glVertexAttrib4fv(attr_color, rgba);
}

void OGL_set_initial_state(bool multisample) {
  ogl_gl.glPixelStorei(GL_PACK_ALIGNMENT, 1);
  ogl_gl.glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  ogl_gl.glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  ogl_gl.glDepthFunc(GL_LEQUAL);
  ogl_gl.glFrontFace(GL_CW);
  ogl_gl.glCullFace(GL_BACK);
  ogl_gl.glEnable(GL_CULL_FACE);
  ogl_gl.glDisable(GL_STENCIL_TEST);
  ogl_gl.glDisable(GL_TEXTURE_2D);
  ogl_gl.glDisable(GL_FOG);
  ogl_gl.glDisable(GL_SCISSOR_TEST);
  ogl_gl.glDisable(GL_BLEND);
  ogl_gl.glDisable(GL_DEPTH_TEST);
  if (multisample)
    ogl_gl.glEnable(GL_MULTISAMPLE);
  else
    ogl_gl.glDisable(GL_MULTISAMPLE);
  ogl_gl.glDepthMask(GL_FALSE);
  // Only when the probe reported seamless cube maps.
  if (glExt.seamless_avail) ogl_gl.glEnable(GL_TEXTURE_CUBE_MAP_SEAMLESS);
}

void OGL_init_context_objects(OGL_context* ctx) {
  // The vertex array object is made only when the driver gives both entry points; otherwise
  // vertex_array stays 0.
  if (glExt.glGenVertexArrays && glExt.glBindVertexArray) {
    ogl_gl.glEnableClientState(GL_VERTEX_ARRAY);
    glExt.glGenVertexArrays(1, &ctx->vertex_array);
    glExt.glBindVertexArray(ctx->vertex_array);
  }
  glExt.glEnableVertexAttribArray(0);
  // The 12 query names live in the record, so each context has its own.
  glExt.glGenQueries(12, ctx->gpu_queries);
}

void OGL_release_context_objects(OGL_context* ctx) {
  glExt.glDeleteQueries(12, ctx->gpu_queries);
  if (ctx->vertex_array && glExt.glDeleteVertexArrays) {
    // Unbound before deletion; vertex_array is zeroed so a second release skips the object.
    glExt.glBindVertexArray(0);
    glExt.glDeleteVertexArrays(1, &ctx->vertex_array);
    ctx->vertex_array = 0;
  }
}
