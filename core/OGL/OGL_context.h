// The per-thread GL state shadow.
//
// Every thread that draws keeps an OGL_context: a plain record that mirrors
// the GL state the framework changes most often, so that a state change, a
// buffer binding or a vertex layout reaches the driver only when it differs
// from what the driver already has. It also carries the emulated model-view
// and projection matrices, the current colour, texture coordinate and normal
// of the immediate-mode emulation, and the shader-sync callback that brings
// the bound shader's uniforms up to date just before each draw.
//
// Threads: each thread touches only its own record, reached through the
// thread-local key; nothing is locked. The caches are right only while all
// changes of the cached state go through this record; code that changes such
// state directly must update the record too (or clear `pointer_owner`).
// Ready: once the window layer has installed the main window's record
// (OGL_setup_ctx_for_thread(&__g_gl) after the probe).
#pragma once

#include "core/OGL/OGL_extensions.h"
#include "core/OGL/OGL_gl.h"

typedef void (*OGL_sync_cb_t)(unsigned int mode, void* arg);

// `dirty` bits.
enum {
  ogl_dirty_sync_cb = 1,  // the sync callback or its argument changed
  ogl_dirty_shader = 2,   // a shader variant was bound
  ogl_dirty_matrix = 8,   // the selected matrix changed
};

struct OGL_context {
  OGL_context();

  int dirty;
  float modelview[16];  // column-major
  float projection[16];
  float* cur_matrix;              // the matrix that matrix operations change
  float modelview_stack[40][16];  // storage only: nothing pushes or pops
  float projection_stack[10][16];
  int modelview_depth;
  int projection_depth;
  float (*cur_stack)[16];
  int* cur_depth;
  int cur_stack_size;     // 40 or 10
  int viewport_cache[4];  // x, y, width, height last sent to glViewport
  int poly_offset_on;
  unsigned char cull_disabled;  // 0: culling on (the window layer's start state)
  unsigned char blend_on;
  unsigned char depth_test_on;
  unsigned char depth_write_on;
  int bound_framebuffer;  // 0: the window
  int scissor_rect[4];    // left, bottom, right, top in whole pixels
  unsigned char scissor_on;
  const void* pointer_owner;  // owner of the last vertex layout sent; null: unknown
  unsigned int bound_array_buffer;
  unsigned int bound_element_buffer;
  unsigned int vertex_array;
  OGL_sync_cb_t sync_cb;
  void* sync_arg;
  float cur_color[4];
  float cur_texcoord[2];
  float cur_normal[3];
  unsigned int gpu_queries[12];
  int owned;  // 1: allocated by OGL_setup_ctx_for_thread
};

// The main window's record; lives for the whole process.
extern OGL_context __g_gl;

// The calling thread's record (null before one is installed).
OGL_context* OGL_current_ctx();

// With null: allocates and constructs a record, owned = 1. With a record:
// owned = 0. Installs it as the calling thread's record and returns it.
OGL_context* OGL_setup_ctx_for_thread(OGL_context* ctx);
// Installs `ctx` (null allowed); returns the record it replaced.
OGL_context* OGL_swap_ctx_for_thread(OGL_context* ctx);
// Deletes the thread's record when it is owned and then clears the thread's
// value (no dangling record); a record it does not own stays installed.
void OGL_cleanup_ctx_for_thread();

void OGL_set_shader_sync_cb(OGL_sync_cb_t cb, void* arg);

// Run the sync callback when anything is dirty, then draw.
void OGL_DrawArrays(unsigned int mode, int first, int count);
void OGL_DrawElements(unsigned int mode, int count, unsigned int type, const void* indices);

// Sends an interleaved float vertex layout (counts in floats per vertex).
// The caller binds the buffers first and records itself as pointer_owner.
void __OGL_set_pointers_uncached(unsigned int vbo, unsigned int ibo, const void* base, int n_pos,
                                 int n_normal, int n_color, int n_tex0, int n_tex1, int unit0,
                                 int unit1);

typedef int ogl_nrm_mode;  // 1 enable, 0 disable, other: leave
typedef int ogl_col_mode;  // 1 enable, 0 disable, other: leave
void OGL_setclientstate_BAD(ogl_nrm_mode nrm, ogl_col_mode col, unsigned char tex_mask);

// Cached state: each compares with the record, calls GL only on a change,
// then records the new value.
void OGL_bind_vbo(unsigned int name);
void OGL_bind_vbo_ind(unsigned int name);
void OGL_set_blend(bool on);
void OGL_set_depth_test(bool on);
void OGL_set_depth_write(bool on);
void OGL_set_cull(bool on);
void OGL_set_poly_offset(bool on);
void OGL_set_scissor_test(bool on);
// Box in whole pixels: left, bottom, right, top.
void OGL_set_scissor_box(int left, int bottom, int right, int top);
void OGL_bind_framebuffer(int name);

// Sets the current colour and sends it as vertex attribute 2.
void OGL_set_current_color(const float rgba[4]);

// The GL start state of a new window context (also used by loader and test
// contexts): pack and unpack alignment 1, blending source-alpha /
// one-minus-source-alpha, depth function less-or-equal, clockwise front
// faces with back faces culled, stencil, 2-D texturing, fog and scissor off,
// multisampling as asked, depth writes off, seamless cube maps when
// available. Needs the probe to have run.
void OGL_set_initial_state(bool multisample);

// After the record is installed: enables the client vertex array, makes and
// binds the record's vertex array object when the driver has them, enables
// attribute 0 and generates the record's 12 GPU queries.
void OGL_init_context_objects(OGL_context* ctx);
// Deletes what OGL_init_context_objects made (context still current).
void OGL_release_context_objects(OGL_context* ctx);
