// 2-D drawing support: the interface's colour derivation, scissor boxes in
// view pixels and window units, the colour-mode reset used by the alert, the
// anti-aliased line texture, and OGL_draw_context, a deferred command list
// with its own vertex and index ranges and per-font text queues, replayed in
// one pass.
//
// Threads: main thread only; everything acts on the calling thread's
// OGL_context. Ready: once the main window's record is installed (and, for
// the draw context, after init).
#pragma once

#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "core/OGL/OGL_context.h"
#include "core/OGL/OGL_vbo.h"

class TEX_obj;
class OGL_font;

// The primitives, in window units (the current window's origin in the
// view is added to every coordinate). Each sets the legacy drawing state,
// derives its colour and sends one emulated primitive.
// A one-pixel line between the pixel centres of (x1, y1) and (x2, y2).
void OGL_line(int c, float alpha, float x1, float y1, float x2, float y2);
// A filled rectangle from (x, y), w wide and h high.
void OGL_fillrect(int c, float alpha, float x, float y, float w, float h);
// The whole view in colour 43 (the window background).
void OGL_plot_back_col();
// A textured quad: texture id `tex_id` (when above 0) on unit 0, four
// corners in drawing order with their texture coordinates.
void OGL_2dquad(int tex_id, int c, float alpha, float x0, float y0, float s0, float t0, float x1,
                float y1, float s1, float t1, float x2, float y2, float s2, float t2, float x3,
                float y3, float s3, float t3, int tex_units, int al);
// The framework's standard GL state: legacy opaque untextured drawing, no
// buffers, layout or shader bound, no polygon offset, culling on, binding
// cache forgotten. The window layer calls it around window switches.
void standard_ogl_state();

// The colour of colour index `c` (0..113) with `alpha` as the primitives
// draw it: tint for indices up to 42, the red or green filter, an alpha
// above 0.99 taken as 1. Stored as the context's current colour and sent as
// vertex attribute 2.
void OGL_derive_color(int c, float alpha);

// Scissor box in view pixels: left/bottom rounded down, right/top up; GL is
// told only when the box or the enable state changes.
void OGL_scissors_pix(float x, float y, float w, float h);
// The same box in window units (window offset and pixel scale of `wins`).
void OGL_scissors_win(float x, float y, float w, float h);

// Restores the scissor state it found when it goes out of scope.
class OGL_nest_scissors {
 public:
  OGL_nest_scissors();
  ~OGL_nest_scissors();
  OGL_nest_scissors(const OGL_nest_scissors&) = delete;
  OGL_nest_scissors& operator=(const OGL_nest_scissors&) = delete;

 private:
  unsigned char was_on_;
  int rect_[4];  // left, bottom, right, top
};

// Normal alpha blending; clears the glow flag. Reached through
// OGL_nrml_colors, which the alert calls before it draws.
void OGL_nrml_colors_normal();
extern void (*OGL_nrml_colors)();
// Set by glowing drawing modes; cleared by OGL_nrml_colors_normal.
extern int g_ogl_glow_on;

// Builds the 256 x 128 alpha texture of anti-aliased lines (nine levels:
// round profile on the left half, square on the right) in texture slot `id`.
void OGL_lines_setup_texture(int id);

enum just_t { just_left = 0, just_center = 1, just_right = 2 };

class OGL_draw_context {
 public:
  struct font_choice_t {
    OGL_font* font;
    int main_color;
    float alpha;
    int second_color;
    bool operator<(const font_choice_t& o) const {
      return std::tie(font, main_color, alpha, second_color) <
             std::tie(o.font, o.main_color, o.alpha, o.second_color);
    }
  };
  struct font_call_t {
    float x, y;
    float fixed_advance;
    float wrap_width;
    just_t just;
    std::string text;
  };
  struct draw_cmd_t {
    int kind;  // 0 bind texture, 1 colour, 2 load matrix, 3 draw arrays, 4 draw elements
    TEX_obj* tex;
    float data[16];  // colour (4) or matrix (16)
    unsigned int mode;
    int count;
    int first;
  };

  OGL_draw_context();
  ~OGL_draw_context();
  OGL_draw_context(const OGL_draw_context&) = delete;
  OGL_draw_context& operator=(const OGL_draw_context&) = delete;

  // Makes the vertex range (GL_ARRAY_BUFFER) and the index range
  // (GL_ELEMENT_ARRAY_BUFFER) and takes the calling thread's context.
  void init(int vertex_bytes, int index_bytes);
  // Replays the queued commands, then (with draw_text) the queued text, one
  // font batch per font, colours and alpha (OGL_font::begin_multi_draw_range);
  // with reset, forgets the caches.
  void flush_internal(bool draw_text, bool reset);
  // Flushes everything and frees the ranges.
  void kill();

  std::vector<std::map<font_choice_t, std::vector<font_call_t>>> layers;
  OGL_context* ctx;
  TEX_obj* last_tex;
  float last_color[4];
  unsigned char last_flag;
  std::vector<draw_cmd_t> commands;
  int last_id;
  int text_depth_test;
  OGL_vertex_range* vertices;  // 2 position floats, 2 texture floats per vertex
  OGL_index_range* indices;

 private:
  void reset_caches();
};

extern OGL_draw_context g_draw_context;
