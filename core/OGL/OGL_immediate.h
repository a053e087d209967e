// Immediate-mode emulation, the legacy shader and the quad stream.
//
// The interface draws in the old immediate style: begin a primitive, give
// vertices one at a time with the current normal, colour and texture
// coordinate, end it. GL's own glBegin/glEnd are never called: vertices go
// straight into a chunk of the streaming buffer `g_vbo`, are turned into
// indexed lines or triangles when the primitive ends, and are drawn at once.
// A primitive longer than a chunk is ended and restarted transparently,
// carrying the vertices that strips and fans need across the restart.
// Fixed-function fog, lighting, texturing and alpha test become variants of
// the legacy shader "legacy.glsl", chosen by OGL_set_legacy_shader.
//
// OGL_quad_stream batches textured quads (x, y, s, t per vertex) for the
// text renderer: up to 1,024 quads per draw from an orphaned buffer and one
// static index buffer.
//
// Threads: main thread only; the emulation's state is file-level and
// unlocked. Ready once `g_vbo` is initialised and the window context current.
// Between OGL_glBegin and OGL_glEnd only OGL_Vertex2f may be called, and no
// other user of `g_vbo` may reserve memory.
#pragma once

#include <cstdint>

class OGL_shader_conditional;

typedef int ogl_fog_mode;  // 0 fogged, 1 no fog
typedef int ogl_lit_mode;  // 0 lit, 1 unlit
typedef int ogl_al_mode;   // 0 opaque, 1 blended, 2 alpha-tested, 3 blended and alpha-tested, 4
                           // alpha-tested (cut at one half)
typedef int ogl_deR_mode;  // 0 depth test on, else off
typedef int ogl_deW_mode;  // 0 depth writes on, else off

// Opens a primitive of GL mode 0..8; any higher mode (GL_POLYGON) draws
// nothing at OGL_glEnd. Primitives do not nest: a begin while one is open
// ends the open one first.
void OGL_glBegin(unsigned int mode);
// Adds the vertex (x, y, 0) with the thread's current normal, colour and
// texture coordinate. Ignored when no primitive is open.
void OGL_Vertex2f(float x, float y);
// Converts and draws the open primitive; does nothing when none is open.
// A GL_LINE_LOOP longer than one chunk is drawn as one closed loop per
// chunk (nothing is carried across the restart); no loop the interface
// draws comes near a chunk's size.
void OGL_glEnd();

// Sets blending and depth state through the state cache and binds the
// matching legacy variant; `tex_count` is the number of textures sampled
// (0, 1 or 2). Repeating a call with the same arguments makes no GL call.
void OGL_set_legacy_shader(ogl_fog_mode fog, int tex_count, ogl_lit_mode lit, ogl_al_mode al,
                           ogl_deR_mode deR, ogl_deW_mode deW);
inline void OGL_setstate_SKYRENDBAD(ogl_fog_mode fog, int tex_count, ogl_lit_mode lit,
                                    ogl_al_mode al, ogl_deR_mode deR, ogl_deW_mode deW) {
  OGL_set_legacy_shader(fog, tex_count, lit, al, deR, deW);
}
// The legacy shader's sync callback: uploads the model-view-projection and
// model-view matrices when the callback, the shader or a matrix changed.
void legacy_sync(unsigned int mode, void* arg);

// The legacy family (built on first use) and the id of the variant that the
// last OGL_set_legacy_shader bound.
OGL_shader_conditional& OGL_legacy_family();
uint64_t OGL_legacy_current_id();
// Drops the legacy variants and forgets the bound shader; for when the GL
// context that owns them goes away (tests make one context per test).
void OGL_legacy_release();

// Inputs of the legacy selection that nothing in this program changes.
extern int legacy_srgb_enabled;  // 1: drawing into an sRGB target
extern int legacy_tone_mapping;  // 1: tone-map the legacy drawing
struct OGL_framebuffer {
  static int mTypeNow;  // type of the framebuffer drawn into; 1: linear colour
};

class OGL_quad_stream {
 public:
  enum { max_quads = 1024, quad_bytes = 64, buffer_bytes = max_quads * quad_bytes };

  // Needs a current GL context.
  OGL_quad_stream();
  ~OGL_quad_stream();
  OGL_quad_stream(const OGL_quad_stream&) = delete;
  OGL_quad_stream& operator=(const OGL_quad_stream&) = delete;

  // Maps a fresh store; writers then fill quads through `write_ptr` (16
  // floats each: x, y, s, t per corner, corners in drawing order), add 1
  // to `quad_count` per quad and call flush() when it reaches max_quads.
  void begin();
  // Draws what is pending and maps a fresh store.
  void flush();
  // Draws what is pending and unmaps.
  void end();

  unsigned int vertex_buffer;
  unsigned int index_buffer;
  float* write_ptr;  // null while not mapped
  int quad_count;

 private:
  void map_fresh();
  void draw_pending();
};
