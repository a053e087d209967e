// Vertex buffer streaming.
//
// Vertices and indices are not kept in long-lived buffers: each frame's
// drawing writes them straight into GL buffer memory mapped for writing and
// draws from there.
//   OGL_buffer_range  a fixed-capacity buffer of 32-bit elements that hands
//                     out consecutive pieces of mapped memory and, when it
//                     runs full, is re-specified (orphaned) so that writing
//                     starts again at the front without waiting for the GPU.
//   OGL_sub_vbo       a vertex range and an index range with a current
//                     interleaved vertex format and a list of pending draw
//                     calls; adjacent point, line and triangle chunks merge
//                     into one call. `g_vbo` carries the immediate-mode
//                     emulation's primitives.
//
// Threads: used only by the thread whose GL context owns the buffers (the
// main thread). No allocation per draw.
#pragma once

#include <vector>

#include "core/OGL/OGL_context.h"
#include "core/OGL/OGL_extensions.h"

// Raised when one chunk is larger than a whole range: callers keep chunks
// within max_vertices() / max_indices(), so this is a broken invariant.
[[noreturn]] void OGL_chunk_too_large(const char* file, int line);
// Raised when a chunk is asked for before init() and set_format(): there is
// no buffer or no vertex size to place it by (a broken invariant).
[[noreturn]] void OGL_chunk_without_format(const char* file, int line);

template <typename T, void (*bind)(unsigned int)>
class OGL_buffer_range {
 public:
  // bytes: capacity in bytes (rounded down to whole elements).
  OGL_buffer_range(unsigned int in_target, int bytes);
  ~OGL_buffer_range();
  OGL_buffer_range(const OGL_buffer_range&) = delete;
  OGL_buffer_range& operator=(const OGL_buffer_range&) = delete;

  // Hands out n elements of writable memory in *out; returns the element
  // offset of the piece within the buffer, or -1 (out untouched) when
  // fewer than n elements are left.
  int get_memory(int n, T** out);
  // Makes what was written visible to GL and unmaps.
  void flush();

  unsigned int target;
  unsigned int name;  // 0 when the range lives in client memory
  T* client_mem;      // client memory, else null
  int capacity;       // elements
  int used;      // elements handed out since the buffer was last orphaned (given fresh storage)
  T* write_ptr;  // next element while mapped; null when not mapped
  T* end_ptr;
  int map_offset;  // bytes
  int map_length;  // bytes
};

void OGL_bind_vbo(unsigned int name);
void OGL_bind_vbo_ind(unsigned int name);

typedef OGL_buffer_range<float, OGL_bind_vbo> OGL_vertex_range;
typedef OGL_buffer_range<unsigned int, OGL_bind_vbo_ind> OGL_index_range;

class OGL_sub_vbo {
 public:
  struct draw_call_t {
    unsigned int mode;
    int vcount;
    int icount;  // 0 for a non-indexed call
    int first;   // first vertex (non-indexed) or first index (indexed)
  };

  OGL_sub_vbo();
  ~OGL_sub_vbo();
  OGL_sub_vbo(const OGL_sub_vbo&) = delete;
  OGL_sub_vbo& operator=(const OGL_sub_vbo&) = delete;

  // Creates the two ranges; needs the probe and a current context.
  void init(int vertex_bytes, int index_bytes);
  // Destroys the ranges (context still current). Also done by the
  // destructor.
  void release();

  // May be called before init(): the format is kept for the ranges to come.
  void set_format(int n_pos, int n_normal, int n_color, int n_tex0, int n_tex1);
  // Reserves nverts vertices for a non-indexed draw.
  void get_chunk(unsigned int mode, int nverts, float** out);
  // Reserves vertices and indices for an indexed draw; returns the chunk's
  // first vertex within the buffer, which the caller adds to its indices.
  int get_chunk_indexed(unsigned int mode, int nverts, int nidx, float** out_v,
                        unsigned int** out_i);
  void put_back_chunk(int n);
  void put_back_chunk_indexed(int nv, int ni);

  // Room in whole vertices and indices. Before init() there are no ranges
  // and before set_format() no vertex size, so no vertex fits: 0.
  int avail_vertices() const {
    return (vertices && stride > 0) ? (vertices->capacity - vertices->used) / stride : 0;
  }
  int avail_indices() const { return indices ? indices->capacity - indices->used : 0; }
  int max_vertices() const { return (vertices && stride > 0) ? vertices->capacity / stride : 0; }
  int max_indices() const { return indices ? indices->capacity : 0; }

  // Issues the pending calls.
  void flush();

  std::vector<draw_call_t> calls;
  OGL_vertex_range* vertices;
  OGL_index_range* indices;
  int stride;  // floats per vertex
  int n_pos, n_normal, n_color, n_tex0, n_tex1;
  void* format_key;  // this object while the layout sent to GL is valid

 private:
  int take_vertices(int nverts, float** out);
};

extern OGL_sub_vbo g_vbo;
