/*
 * Emulates GL immediate mode on the shared g_vbo buffers: OGL_glBegin reserves a chunk of vertices
 * and indices, each OGL_Vertex2f writes one 12-float vertex taking normal, colour and texture
 * coordinate from the current context, and OGL_glEnd turns the primitive into line or triangle
 * indices, gives back the unused room and flushes. A chunk that fills mid-primitive is drawn and a
 * fresh one begun, carrying the vertices a strip or fan needs. OGL_set_legacy_shader binds a
 * legacy shader variant chosen from fog, texture, lighting, alpha and gamma flags, and legacy_sync
 * uploads its matrices. OGL_quad_stream streams quads into an orphaned, mapped vertex buffer drawn
 * through a fixed index buffer, with calls in the order begin, flush as needed, then end.
 */
#include "core/OGL/OGL_immediate.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "core/OGL/OGL_context.h"
#include "core/OGL/OGL_shader.h"
#include "core/OGL/OGL_transform.h"
#include "core/OGL/OGL_vbo.h"
#include "core/OGL/colr.h"

// OGL_set_legacy_shader reads both: nonzero legacy_srgb_enabled, like mTypeNow 1, selects the
// gamma variant, and nonzero legacy_tone_mapping selects tone mapping.
int legacy_srgb_enabled = 0;
int legacy_tone_mapping = 0;
int OGL_framebuffer::mTypeNow = 0;

namespace {

// ---- emulation state (main thread) ----

// No primitive open.
constexpr unsigned int k_no_mode = 1282;
// Floats per emulated vertex: position 3, normal 3, colour 4, texture 2.
constexpr int k_vertex_floats = 12;

unsigned int cur_mode = k_no_mode;
int num_verts = 0;    // vertices written into the current chunk
int reset_count = 0;  // vertices the current chunk holds
int idx_base = -1;    // g_vbo index of the chunk's first vertex; -1 for points
int idx_max = 0;      // indices reserved with the chunk
float* v_write = nullptr;
unsigned int* i_write = nullptr;
// handle_vert fills v_cur and then swaps, so between calls v_prev holds the last vertex written;
// on the full-chunk path the swap is skipped, which leaves v_prev and v_cur as the last two
// vertices in order.
float v_one[k_vertex_floats], v_two[k_vertex_floats], v_first[k_vertex_floats];
float* v_cur = v_two;
float* v_prev = v_one;

// Uniform locations of the bound legacy variant.
int u_mvp = -1;
// -1 means the bound variant lacks that uniform, and legacy_sync then skips its upload.
int u_mv = -1;
uint64_t s_legacy_id = 0;

// There is no bounds check, so callers must stay within the count the chunk reserved.
void emit(const float* v) {
  std::memcpy(v_write, v, sizeof(float) * k_vertex_floats);
  v_write += k_vertex_floats;
}

void handle_vert(float x, float y) {
  const OGL_context* c = OGL_current_ctx();
  float* v = v_cur;
  v[0] = x;
  v[1] = y;
  v[2] = 0;
  std::memcpy(v + 3, c->cur_normal, 3 * sizeof(float));
  std::memcpy(v + 6, c->cur_color, 4 * sizeof(float));
  std::memcpy(v + 10, c->cur_texcoord, 2 * sizeof(float));
  emit(v);
  // Only the primitive's very first vertex sets v_first, because after a restart num_verts is
  // already 1 or 2; a fan therefore keeps its original centre.
  if (num_verts == 0) std::memcpy(v_first, v, sizeof(v_first));
  ++num_verts;
  if (num_verts < reset_count) {
    std::swap(v_cur, v_prev);
    return;
  }
  // The chunk is full: draw it and go on in a fresh one, carrying what
  // the primitive needs to continue without a gap. Chunk sizes are even
  // for strips, so a restarted triangle strip keeps its winding.
  const unsigned int mode = cur_mode;
  // OGL_glEnd draws the full chunk and OGL_glBegin reserves a new one with num_verts 0, so the
  // carried vertices below are counted by setting num_verts directly.
  OGL_glEnd();
  OGL_glBegin(mode);
  switch (mode) {
    case GL_LINE_STRIP:
      emit(v_cur);
      num_verts = 1;
      break;
    case GL_TRIANGLE_STRIP:
    case GL_QUAD_STRIP:
      emit(v_prev);
      emit(v_cur);
      num_verts = 2;
      break;
    case GL_TRIANGLE_FAN:
      emit(v_first);
      emit(v_cur);
      num_verts = 2;
      break;
    default:
      break;
  }
}

}  // namespace

void OGL_glBegin(unsigned int mode) {
  // Primitives do not nest: a begin while one is open ends that one first,
  // so its reserved but unwritten indices are given back, never drawn.
  if (cur_mode != k_no_mode) OGL_glEnd();
  cur_mode = mode;
  num_verts = 0;
  g_vbo.set_format(3, 3, 4, 2, 0);
  // A vertex can need up to three indices (a strip or fan of n vertices takes 3n - 6, a loop 2n),
  // so the count is capped at a third of the free indices; e.g. 1000 free vertices and 900 free
  // indices allow 300.
  int count = std::min(g_vbo.avail_vertices(), g_vbo.avail_indices() / 3);
  // Too little room left: the chunk starts fresh buffers.
  if (count <= 15) count = std::min(g_vbo.max_vertices(), g_vbo.max_indices() / 3);
  // Rounding keeps whole primitives in a chunk; e.g. 301 becomes 300 for both quads and triangles.
  switch (mode) {
    case GL_LINES:
    case GL_TRIANGLE_STRIP:
    case GL_QUAD_STRIP:
      count &= ~1;
      break;
    case GL_TRIANGLES:
      count -= count % 3;
      break;
    case GL_QUADS:
      count -= count % 4;
      break;
    default:
      break;
  }
  reset_count = count;
  // The reservation is three indices per vertex, and OGL_glEnd gives back whatever it does not
  // write.
  idx_max = 3 * count;
  if (mode == GL_POINTS) {
    g_vbo.get_chunk(GL_POINTS, count, &v_write);
    idx_base = -1;
    i_write = nullptr;
  } else {
    // GL_LINES, GL_LINE_LOOP and GL_LINE_STRIP have enum values up to GL_LINE_STRIP and become
    // indexed lines; the other modes become indexed triangles.
    const unsigned int prim = mode <= GL_LINE_STRIP ? GL_LINES : GL_TRIANGLES;
    idx_base = g_vbo.get_chunk_indexed(prim, count, idx_max, &v_write, &i_write);
  }
}

void OGL_Vertex2f(float x, float y) {
  // Outside a primitive there is no chunk to write into: the vertex is
  // dropped rather than written through a stale pointer.
  if (cur_mode == k_no_mode) return;
  handle_vert(x, y);
}

void OGL_glEnd() {
  if (cur_mode == k_no_mode) return;  // nothing open: nothing to end
  const unsigned int b = (unsigned int)idx_base;
  int n = num_verts;
  int c = 0;
  unsigned int* ix = i_write;
  auto put = [&](unsigned int i) { *ix++ = b + i; };
  // A primitive with fewer than the minimum vertices is emptied, so its whole reservation is given
  // back.
  auto too_few = [&](int minimum) {
    if (n >= minimum) return false;
    n = 0;
    return true;
  };

  switch (cur_mode) {
    case GL_POINTS:
      break;
    case GL_LINES:
    case GL_TRIANGLES:
      if (too_few(1)) break;
      for (int i = 0; i < n; ++i) put((unsigned)i);
      c = n;
      break;
    // e.g. n 4 gives the pairs 0-1, 1-2 and 2-3 plus the closing pair 3-0, which is 8 indices.
    case GL_LINE_LOOP:
      if (too_few(1)) break;
      for (int i = 0; i + 1 < n; ++i) {
        put((unsigned)i);
        put((unsigned)i + 1);
      }
      put((unsigned)n - 1);
      put(0);
      c = 2 * n;
      break;
    case GL_LINE_STRIP:
      if (too_few(2)) break;
      for (int i = 0; i + 1 < n; ++i) {
        put((unsigned)i);
        put((unsigned)i + 1);
      }
      c = 2 * n - 2;
      break;
    case GL_TRIANGLE_STRIP:
      if (too_few(3)) break;
      // e.g. n 5 gives 0 1 2, 2 1 3 and 2 3 4: odd triangles swap their first two indices so all
      // keep one winding, giving 9 = 3 * 5 - 6 indices.
      for (int k = 0; k + 2 < n; ++k) {
        if (k % 2 == 0) {
          put((unsigned)k);
          put((unsigned)k + 1);
        } else {
          put((unsigned)k + 1);
          put((unsigned)k);
        }
        put((unsigned)k + 2);
      }
      c = 3 * n - 6;
      break;
    case GL_TRIANGLE_FAN:
      if (too_few(3)) break;
      for (int k = 0; k + 2 < n; ++k) {
        put(0);
        put((unsigned)k + 1);
        put((unsigned)k + 2);
      }
      c = 3 * n - 6;
      break;
    case GL_QUADS:
      if (too_few(4)) break;
      for (int q = 0; q < n / 4; ++q) {
        const unsigned int v = 4u * (unsigned)q;
        put(v);
        put(v + 1);
        put(v + 2);
        put(v);
        put(v + 2);
        put(v + 3);
      }
      c = 6 * (n / 4);
      break;
    case GL_QUAD_STRIP:
      if (too_few(4)) break;
      // Pairs of vertices form the quads, taken in the strip order v, v+1, v+3, v+2; e.g. n 6 runs
      // k 0 and 1, two quads of 6 indices each, for 12 = 6 * 3 - 6.
      for (int k = 0; k + 2 <= n / 2; ++k) {
        const unsigned int v = 2u * (unsigned)k;
        put(v);
        put(v + 1);
        put(v + 3);
        put(v);
        put(v + 3);
        put(v + 2);
      }
      c = 6 * (n / 2) - 6;
      break;
    default:
      // Modes GL does not draw as lines or triangles (GL_POLYGON): give the
      // whole chunk back.
      n = 0;
      break;
  }
  num_verts = n;

  // Reserved but unused room is returned before the flush so it is not drawn; points have no
  // indices to return.
  if (cur_mode == GL_POINTS)
    g_vbo.put_back_chunk(reset_count - num_verts);
  else
    g_vbo.put_back_chunk_indexed(reset_count - num_verts, idx_max - c);
  g_vbo.flush();
  cur_mode = k_no_mode;
  reset_count = 0;
}

// ---- the legacy shader ----

namespace {

// The names are in the order of the u_idx_ values, which index them, and the null entry ends the
// list.
const char* const k_legacy_uniforms[] = {
    "u_tex0", "u_tex1", "u_gamma", "u_mvp_matrix", "u_modelview_matrix", nullptr};
// The flags array in OGL_set_legacy_shader lists its values in this order, and the counts of 2 or
// 3 match the ranges those values take.
const OGL_conditional_t k_legacy_conditions[] = {
    {"FOG", 2},          {"NUM_TU", 3},     {"GAMMA", 2}, {"LIT", 2},
    {"TONE_MAPPING", 2}, {"ALPHA_TEST", 3}, {nullptr, 0}};

enum { u_idx_tex0 = 0, u_idx_tex1 = 1, u_idx_gamma = 2, u_idx_mvp = 3, u_idx_mv = 4 };

}  // namespace

OGL_shader_conditional& OGL_legacy_family() {
  // As a function-local static, the family is built on first use and shared afterwards.
  static OGL_shader_conditional family("legacy.glsl", nullptr, "legacy.glsl", k_legacy_uniforms,
                                       nullptr, k_std_attr_names, k_legacy_conditions, nullptr);
  return family;
}

uint64_t OGL_legacy_current_id() {
  return s_legacy_id;
}

void OGL_legacy_release() {
  // The current shader pointer is cleared before the variants are freed, and the reset locations
  // make legacy_sync upload nothing until a variant is bound again.
  OGL_shader::current_shader = nullptr;
  OGL_legacy_family().clear_variants();
  u_mvp = u_mv = -1;
}

void OGL_set_legacy_shader(ogl_fog_mode fog, int tex_count, ogl_lit_mode lit, ogl_al_mode al,
                           ogl_deR_mode deR, ogl_deW_mode deW) {
  // Blending is on for alpha modes 1 and 3, and depth test and depth write are each on when their
  // mode is 0.
  OGL_set_blend(al == 1 || al == 3);
  OGL_set_depth_test(deR == 0);
  OGL_set_depth_write(deW == 0);

  OGL_shader_conditional& family = OGL_legacy_family();
  const int gamma = (legacy_srgb_enabled != 0 || OGL_framebuffer::mTypeNow == 1) ? 1 : 0;
  // Alpha mode 4 maps to flag 2, modes 2 and 3 map to 1, and the rest map to 0; e.g. al 3 turns
  // blending on and selects flag 1.
  const int flags[6] = {
      fog == 0 ? 1 : 0,
      tex_count,
      gamma,
      lit == 0 ? 1 : 0,
      legacy_tone_mapping != 0 ? 1 : 0,
      al == 4                ? 2
      : (al == 2 || al == 3) ? 1
                             : 0,
  };
  const uint64_t id = family.id_from_flags(flags);
  family.bind(id);
  s_legacy_id = id;

  OGL_shader* s = family.cache_from_id(id);
  // Sampler 0 reads texture unit 0 and sampler 1 reads unit 1; the gamma uniform gets gamma and
  // its reciprocal.
  if (tex_count > 0) s->set_uniform_1i(u_idx_tex0, 0);
  if (tex_count > 1) s->set_uniform_1i(u_idx_tex1, 1);
  if (gamma) s->set_uniform_2f(u_idx_gamma, colr.gamma, 1.0f / colr.gamma);

  // Locations are looked up per variant, because a variant may place a matrix uniform elsewhere or
  // lack it.
  u_mvp = family.get_uniform_loc(id, u_idx_mvp);
  u_mv = family.get_uniform_loc(id, u_idx_mv);
  OGL_set_shader_sync_cb(&legacy_sync, nullptr);
}

void legacy_sync(unsigned int, void*) {
  OGL_context* c = OGL_current_ctx();
  // The matrices are uploaded only when the callback, the shader or a matrix changed.
  if (!(c->dirty & (ogl_dirty_sync_cb | ogl_dirty_shader | ogl_dirty_matrix))) return;
  float mvp[16];
  multMatrixf(mvp, c->projection, c->modelview);
  if (u_mvp >= 0) glExt.glUniformMatrix4fv(u_mvp, 1, GL_FALSE, mvp);
  if (u_mv >= 0) glExt.glUniformMatrix4fv(u_mv, 1, GL_FALSE, c->modelview);
}

// ---- the quad stream ----

OGL_quad_stream::OGL_quad_stream()
    : vertex_buffer(0), index_buffer(0), write_ptr(nullptr), quad_count(0) {
  // The index buffer is filled once: quad q uses vertices 4q to 4q+3 as two triangles, so only
  // vertices are streamed. Indices are 16-bit, so 4 * max_quads must fit in uint16_t.
  glExt.glGenBuffers(1, &vertex_buffer);
  glExt.glGenBuffers(1, &index_buffer);
  OGL_bind_vbo_ind(index_buffer);
  const GLsizeiptr bytes = (GLsizeiptr)max_quads * 6 * sizeof(uint16_t);
  glExt.glBufferData(GL_ELEMENT_ARRAY_BUFFER, bytes, nullptr, GL_STATIC_DRAW);
  auto* ix = static_cast<uint16_t*>(glExt.glMapBuffer(GL_ELEMENT_ARRAY_BUFFER, GL_WRITE_ONLY));
  for (int q = 0; q < max_quads; ++q) {
    const uint16_t v = (uint16_t)(4 * q);
    *ix++ = v;
    *ix++ = (uint16_t)(v + 1);
    *ix++ = (uint16_t)(v + 2);
    *ix++ = v;
    *ix++ = (uint16_t)(v + 2);
    *ix++ = (uint16_t)(v + 3);
  }
  glExt.glUnmapBuffer(GL_ELEMENT_ARRAY_BUFFER);
  OGL_bind_vbo_ind(0);
}

OGL_quad_stream::~OGL_quad_stream() {
  // c may be null when no context is current, and then the buffers are only deleted.
  OGL_context* c = OGL_current_ctx();
  if (write_ptr) {
    OGL_bind_vbo(vertex_buffer);
    glExt.glUnmapBuffer(GL_ARRAY_BUFFER);
  }
  if (c) {
    // Bindings and pointer ownership that name this stream are cleared, so the context never
    // refers to deleted buffers and the next user resets its pointers.
    if (c->bound_array_buffer == vertex_buffer) OGL_bind_vbo(0);
    if (c->bound_element_buffer == index_buffer) OGL_bind_vbo_ind(0);
    if (c->pointer_owner == this) c->pointer_owner = nullptr;
  }
  glExt.glDeleteBuffers(1, &vertex_buffer);
  glExt.glDeleteBuffers(1, &index_buffer);
}

void OGL_quad_stream::map_fresh() {
  OGL_bind_vbo(vertex_buffer);
  // Orphan: draws still reading the old store keep it.
  glExt.glBufferData(GL_ARRAY_BUFFER, buffer_bytes, nullptr, GL_STREAM_DRAW);
  write_ptr = static_cast<float*>(glExt.glMapBuffer(GL_ARRAY_BUFFER, GL_WRITE_ONLY));
}

void OGL_quad_stream::begin() {
  map_fresh();
  quad_count = 0;
}

void OGL_quad_stream::draw_pending() {
  if (quad_count <= 0) return;
  OGL_bind_vbo(vertex_buffer);
  OGL_bind_vbo_ind(index_buffer);
  OGL_context* c = OGL_current_ctx();
  // Vertex pointers are set only when another user set them last, which saves the call on repeated
  // draws.
  if (c->pointer_owner != this) {
    c->pointer_owner = this;
    __OGL_set_pointers_uncached(vertex_buffer, index_buffer, nullptr, 2, 0, 0, 2, 0, 0, 0);
  }
  OGL_DrawElements(GL_TRIANGLES, 6 * quad_count, GL_UNSIGNED_SHORT, nullptr);
  quad_count = 0;
}

void OGL_quad_stream::flush() {
  // Another user may have bound its own array buffer since begin(): unmap
  // this stream's buffer, not whichever is bound.
  OGL_bind_vbo(vertex_buffer);
  // GL cannot draw from a mapped buffer, so the buffer is unmapped first and mapped fresh after
  // the draw.
  glExt.glUnmapBuffer(GL_ARRAY_BUFFER);
  write_ptr = nullptr;
  draw_pending();
  map_fresh();
}

void OGL_quad_stream::end() {
  OGL_bind_vbo(vertex_buffer);
  glExt.glUnmapBuffer(GL_ARRAY_BUFFER);
  draw_pending();
  // end leaves the buffer unmapped with write_ptr null, so the destructor does not unmap it again.
  write_ptr = nullptr;
}
