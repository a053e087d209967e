/*
 * Streams vertex and index data to GL and batches the draws. Each OGL_buffer_range appends
 * elements to one buffer and maps it once per batch. It uses one of three paths: map-buffer-range,
 * the Apple flush-range extension, or plain client memory. OGL_sub_vbo pairs a vertex range and an
 * index range with a vertex format. Each chunk taken is recorded in `calls`, and consecutive
 * point, line or triangle chunks that follow each other are merged into one call. flush unmaps
 * both ranges, sets the attribute pointers when needed and issues the calls. When either range is
 * full, the pending calls are flushed and both ranges restart at zero, so the next mapping gets
 * fresh storage.
 */
#include "core/OGL/OGL_vbo.h"

#include <cstdint>
#include <cstdlib>

#include "core/OGL/OGL_services.h"

OGL_sub_vbo g_vbo;

// Both alerts are raised at level 3 and then abort, so neither function returns.
void OGL_chunk_too_large(const char* file, int line) {
  ogl_svc::alert("A vertex chunk is larger than its whole streaming buffer.", "", "", "", 3, file,
                 line);
  std::abort();
}

void OGL_chunk_without_format(const char* file, int line) {
  ogl_svc::alert("A vertex chunk was asked for before the stream had buffers and a vertex format.",
                 "", "", "", 3, file, line);
  std::abort();
}

namespace {

// Write, invalidate-range, flush-explicit and unsynchronised.
constexpr GLbitfield kAppendAccess = GL_MAP_WRITE_BIT | GL_MAP_INVALIDATE_RANGE_BIT |
                                     GL_MAP_FLUSH_EXPLICIT_BIT | GL_MAP_UNSYNCHRONIZED_BIT;
// Pins the combined access bits to one value.
static_assert(kAppendAccess == 0x36);

// A failed mapping must never be written through: it ends the program
// through the out-of-memory alert, as the glMapBuffer wrapper does.
void* checked_map(void* p) {
  if (!p) ogl_svc::out_of_memory();
  return p;
}

// Only these separate-primitive modes can be concatenated. Joining strips or fans would connect
// primitives that were meant to be separate.
bool merges(unsigned int mode) {
  return mode == GL_POINTS || mode == GL_LINES || mode == GL_TRIANGLES;
}

}  // namespace

// The capacity counts 4-byte elements, as both instantiations use 4-byte types. Example: 65,536
// bytes gives 16,384 elements. Without either mapping path, client memory is used and `name` stays
// 0.
template <typename T, void (*bind)(unsigned int)>
OGL_buffer_range<T, bind>::OGL_buffer_range(unsigned int in_target, int bytes)
    : target(in_target),
      name(0),
      client_mem(nullptr),
      capacity(bytes / 4),
      used(0),
      write_ptr(nullptr),
      end_ptr(nullptr),
      map_offset(0),
      map_length(0) {
  if (glExt.map_buffer_range_proc || glExt.buffer_parameteri_apple_proc) {
    glExt.glGenBuffers(1, &name);
    bind(name);
    glExt.glBufferData(target, (GLsizeiptr)capacity * 4, nullptr, GL_STREAM_DRAW);
  } else {
    client_mem = static_cast<T*>(ogl_svc::alloc_retry((unsigned long)capacity * 4));
  }
  // On the Apple path, serialised modify and flush-on-unmap are turned off for the buffer bound
  // above. Written ranges must then be flushed explicitly, which flush does.
  if (!glExt.map_buffer_range_proc && glExt.buffer_parameteri_apple_proc) {
    glExt.buffer_parameteri_apple_proc(target, GL_BUFFER_SERIALIZED_MODIFY_APPLE, GL_FALSE);
    glExt.buffer_parameteri_apple_proc(target, GL_BUFFER_FLUSHING_UNMAP_APPLE, GL_FALSE);
  }
}

template <typename T, void (*bind)(unsigned int)>
OGL_buffer_range<T, bind>::~OGL_buffer_range() {
  // A range still mapped is unmapped first. The context's bound-buffer record decides whether to
  // unbind before deleting.
  if (write_ptr && name) {
    bind(name);
    glExt.glUnmapBuffer(target);
  }
  OGL_context* c = OGL_current_ctx();
  if (c) {
    const unsigned int bound =
        (target == GL_ARRAY_BUFFER) ? c->bound_array_buffer : c->bound_element_buffer;
    if (bound != 0) bind(0);
  }
  if (name) glExt.glDeleteBuffers(1, &name);
  std::free(client_mem);
}

template <typename T, void (*bind)(unsigned int)>
int OGL_buffer_range<T, bind>::get_memory(int n, T** out) {
  // Fails with -1 and changes nothing when the remaining room is less than `n`. Offsets and counts
  // are in elements, not bytes.
  if (capacity - used < n) return -1;
  // Mapping happens only on the first request of a batch; later requests just advance write_ptr
  // until flush.
  if (!write_ptr) {
    if (glExt.map_buffer_range_proc) {
      bind(name);
      map_offset = used * 4;
      map_length = (capacity - used) * 4;
      // Only the unused tail is mapped, unsynchronised, so draws already issued from the front of
      // the buffer keep their data.
      if (used > 0) {
        write_ptr = static_cast<T*>(checked_map(
            glExt.map_buffer_range_proc(target, map_offset, map_length, kAppendAccess)));
      } else {
        // Orphan: the driver keeps the old storage for draws in
        // flight and hands out fresh memory.
        glExt.glBufferData(target, (GLsizeiptr)capacity * 4, nullptr, GL_STREAM_DRAW);
        // With used == 0 the whole fresh buffer is mapped, so map_offset and map_length cover all
        // of it.
        write_ptr = static_cast<T*>(checked_map(glExt.glMapBuffer(target, GL_WRITE_ONLY)));
      }
      end_ptr = write_ptr + (capacity - used);
    } else if (glExt.flush_mapped_range_apple_proc) {
      bind(name);
      // The Apple path maps the whole buffer every time and moves the write pointer to element
      // `used`.
      if (used == 0) glExt.glBufferData(target, (GLsizeiptr)capacity * 4, nullptr, GL_STREAM_DRAW);
      map_offset = used * 4;
      map_length = (capacity - used) * 4;
      T* base = static_cast<T*>(checked_map(glExt.glMapBuffer(target, GL_WRITE_ONLY)));
      write_ptr = base + used;
      end_ptr = base + capacity;
    } else {
      // Client memory needs no mapping: write_ptr is just set to element `used`.
      write_ptr = client_mem + used;
      end_ptr = client_mem + capacity;
      map_offset = used * 4;
      map_length = (capacity - used) * 4;
    }
  }
  *out = write_ptr;
  // Returns the offset before advancing. Example: used = 300 and n = 60 return 300 and leave used
  // at 360.
  const int result = used;
  used += n;
  write_ptr += n;
  return result;
}

template <typename T, void (*bind)(unsigned int)>
void OGL_buffer_range<T, bind>::flush() {
  if (!write_ptr) return;
  // map_length / 4 was the room left when mapping, so this is the number of elements written
  // since. Example: capacity 1,000 mapped at used 300 gives 700; at used 480 that is 700 - 520 =
  // 180.
  const int written = map_length / 4 - (capacity - used);
  if (glExt.flush_mapped_range_proc) {
    bind(name);
    // Only a part mapped with the explicit-flush bit needs the flush; a
    // whole mapping is flushed by the unmap.
    if (written > 0 && map_offset > 0)
      glExt.flush_mapped_range_proc(target, 0, (GLsizeiptr)written * 4);
    glExt.glUnmapBuffer(target);
  } else if (glExt.flush_mapped_range_apple_proc) {
    bind(name);
    if (written > 0)
      glExt.flush_mapped_range_apple_proc(target, map_offset, (GLsizeiptr)written * 4);
    glExt.glUnmapBuffer(target);
  }
  // Cleared so the next get_memory maps again.
  write_ptr = nullptr;
  end_ptr = nullptr;
  map_offset = 0;
  map_length = 0;
}

// The member templates are defined only in this file, so these are the two instantiations
// OGL_sub_vbo uses.
template class OGL_buffer_range<float, OGL_bind_vbo>;
template class OGL_buffer_range<unsigned int, OGL_bind_vbo_ind>;

OGL_sub_vbo::OGL_sub_vbo()
    : vertices(nullptr),
      indices(nullptr),
      stride(0),
      n_pos(0),
      n_normal(0),
      n_color(0),
      n_tex0(0),
      n_tex1(0),
      format_key(this) {}

OGL_sub_vbo::~OGL_sub_vbo() {
  release();
}

// Any earlier ranges are released first. Both sizes are in bytes.
void OGL_sub_vbo::init(int vertex_bytes, int index_bytes) {
  release();
  vertices = new OGL_vertex_range(GL_ARRAY_BUFFER, vertex_bytes);
  indices = new OGL_index_range(GL_ELEMENT_ARRAY_BUFFER, index_bytes);
}

// Pending calls are dropped without being drawn.
void OGL_sub_vbo::release() {
  delete vertices;
  delete indices;
  vertices = nullptr;
  indices = nullptr;
  calls.clear();
}

void OGL_sub_vbo::set_format(int p, int nrm, int col, int t0, int t1) {
  // An unchanged format is a no-op. Otherwise pending calls are drawn with the old format, and
  // both ranges rewind so new vertices start at element 0, a multiple of the new stride. A null
  // format_key makes the next flush set the pointers again.
  if (p == n_pos && nrm == n_normal && col == n_color && t0 == n_tex0 && t1 == n_tex1) return;
  flush();
  format_key = nullptr;
  if (vertices) vertices->used = 0;
  if (indices) indices->used = 0;
  stride = p + nrm + col + t0 + t1;
  n_pos = p;
  n_normal = nrm;
  n_color = col;
  n_tex0 = t0;
  n_tex1 = t1;
}

int OGL_sub_vbo::take_vertices(int nverts, float** out) {
  // Chunks need init and a format with a non-zero stride first; otherwise the program ends.
  if (!vertices || !indices || stride <= 0) OGL_chunk_without_format("core/OGL/OGL_vbo", __LINE__);
  int offset = vertices->get_memory(nverts * stride, out);
  // When the range is full, the pending calls are drawn and both ranges restart from zero for one
  // more try. Failing again means the chunk is larger than the whole buffer.
  if (offset == -1) {
    flush();
    vertices->used = 0;
    indices->used = 0;
    offset = vertices->get_memory(nverts * stride, out);
    if (offset == -1) OGL_chunk_too_large("core/OGL/OGL_vbo", __LINE__);
  }
  return offset;
}

void OGL_sub_vbo::get_chunk(unsigned int mode, int nverts, float** out) {
  const int offset = take_vertices(nverts, out);
  // Converts the float offset to a vertex number. Example: stride 8 and offset 800 give vertex
  // 100.
  const int first = offset / stride;
  if (!calls.empty()) {
    draw_call_t& last = calls.back();
    // Merges only with a non-indexed call of the same mergeable mode whose vertices end exactly
    // where these begin.
    if (last.mode == mode && last.icount == 0 && merges(mode) &&
        first == last.first + last.vcount) {
      last.vcount += nverts;
      return;
    }
  }
  calls.push_back({mode, nverts, 0, first});
}

int OGL_sub_vbo::get_chunk_indexed(unsigned int mode, int nverts, int nidx, float** out_v,
                                   unsigned int** out_i) {
  int voffset = take_vertices(nverts, out_v);
  int ioffset = indices->get_memory(nidx, out_i);
  if (ioffset == -1) {
    // The vertices just taken are given back so the flush does not draw them. Both chunks are then
    // taken again from zero.
    vertices->write_ptr -= nverts * stride;
    vertices->used -= nverts * stride;
    flush();
    vertices->used = 0;
    indices->used = 0;
    voffset = take_vertices(nverts, out_v);
    ioffset = indices->get_memory(nidx, out_i);
    if (ioffset == -1) OGL_chunk_too_large("core/OGL/OGL_vbo", __LINE__);
  }
  if (!calls.empty()) {
    draw_call_t& last = calls.back();
    // Merges when the new indices directly follow the last call's indices. The caller's indices
    // use absolute vertex numbers, from the returned first vertex, so merged calls need no base
    // vertex.
    if (last.mode == mode && last.icount != 0 && merges(mode) &&
        ioffset == last.first + last.icount) {
      last.icount += nidx;
      last.vcount += nverts;
      return voffset / stride;
    }
  }
  // For an indexed call, `first` is the index offset, not a vertex number.
  calls.push_back({mode, nverts, nidx, ioffset});
  return voffset / stride;
}

// Gives back the last n vertices taken. The last call must hold them, and a call left with no
// vertices is removed.
void OGL_sub_vbo::put_back_chunk(int n) {
  vertices->write_ptr -= n * stride;
  vertices->used -= n * stride;
  draw_call_t& last = calls.back();
  last.vcount -= n;
  if (last.vcount == 0) calls.pop_back();
}

void OGL_sub_vbo::put_back_chunk_indexed(int nv, int ni) {
  vertices->write_ptr -= nv * stride;
  vertices->used -= nv * stride;
  indices->write_ptr -= ni;
  indices->used -= ni;
  draw_call_t& last = calls.back();
  last.vcount -= nv;
  last.icount -= ni;
  // An indexed call is removed when its indices run out.
  if (last.icount == 0) calls.pop_back();
}

void OGL_sub_vbo::flush() {
  if (!vertices) return;
  vertices->flush();
  indices->flush();
  if (calls.empty()) return;
  OGL_context* c = OGL_current_ctx();
  // A format change forces the pointers to be set again, even when this stream set them last.
  if (!format_key) c->pointer_owner = nullptr;
  format_key = this;
  OGL_bind_vbo(vertices->name);
  OGL_bind_vbo_ind(indices->name);
  // The context remembers which stream set the attribute pointers, so they are set only when
  // ownership changes.
  if (c->pointer_owner != this) {
    c->pointer_owner = this;
    __OGL_set_pointers_uncached(vertices->name, indices->name, vertices->client_mem, n_pos,
                                n_normal, n_color, n_tex0, n_tex1, 0, 0);
  }
  // For a GL buffer the index "pointer" is a byte offset into it.
  const uintptr_t index_base = reinterpret_cast<uintptr_t>(indices->client_mem);
  for (const draw_call_t& d : calls) {
    if (d.icount > 0)
      OGL_DrawElements(d.mode, d.icount, GL_UNSIGNED_INT,
                       reinterpret_cast<const void*>(index_base + (uintptr_t)d.first * 4));
    else
      OGL_DrawArrays(d.mode, d.first, d.vcount);
  }
  // Only the call list is cleared; both ranges keep their `used` counts, so later chunks append
  // behind the drawn data.
  calls.clear();
}
