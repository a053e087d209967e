// 2-D drawing support and the deferred draw context (see OGL_draw2d.h).
#include "core/OGL/OGL_draw2d.h"

#include <algorithm>
#include <cmath>

#include "core/OGL/OGL_view.h"
#include "core/OGL/OGL_font.h"
#include "core/OGL/OGL_immediate.h"
#include "core/OGL/OGL_shader.h"
#include "core/OGL/OGL_transform.h"
#include "core/OGL/colr.h"
#include "core/TEX/TEX_image.h"
#include "core/TEX/TEX_obj.h"
#include "core/TEX/tman.h"

int g_ogl_glow_on = 0;
// Points at the normal colour mode from the start; OGL_nrml_colors_normal also clears
// g_ogl_glow_on.
void (*OGL_nrml_colors)() = OGL_nrml_colors_normal;
OGL_draw_context g_draw_context;

// colr resolves colour index `c` with `alpha` to RGBA, which then becomes the current colour,
// vertex attribute 2.
void OGL_derive_color(int c, float alpha) {
  float rgba[4];
  colr.resolve(c, alpha, rgba);
  OGL_set_current_color(rgba);
}

void OGL_line(int c, float alpha, float x1, float y1, float x2, float y2) {
  OGL_setstate_SKYRENDBAD(1, 0, 1, 1, 1, 1);
  OGL_derive_color(c, alpha);
  // Adds half a unit on top of the window offset, which OGL_fillrect does not; at ui_scale 1 the
  // ends fall on pixel centres.
  const float ox = ogl_view.x_off + 0.5f, oy = ogl_view.y_off + 0.5f;
  OGL_glBegin(GL_LINES);
  OGL_Vertex2f(x1 + ox, y1 + oy);
  OGL_Vertex2f(x2 + ox, y2 + oy);
  OGL_glEnd();
}

void OGL_fillrect(int c, float alpha, float x, float y, float w, float h) {
  OGL_setstate_SKYRENDBAD(1, 0, 1, 1, 1, 1);
  OGL_derive_color(c, alpha);
  // x and y are window-relative; the corners go bottom-left, top-left, top-right, bottom-right.
  x += ogl_view.x_off;
  y += ogl_view.y_off;
  OGL_glBegin(GL_QUADS);
  OGL_Vertex2f(x, y);
  OGL_Vertex2f(x, y + h);
  OGL_Vertex2f(x + w, y + h);
  OGL_Vertex2f(x + w, y);
  OGL_glEnd();
}

void OGL_plot_back_col() {
  // Negating the offsets cancels the ones OGL_fillrect adds, so the rectangle starts at the view's
  // origin and not the window's.
  OGL_fillrect(43, 1.0f, -ogl_view.x_off, -ogl_view.y_off, static_cast<float>(ogl_view.x_pix),
               static_cast<float>(ogl_view.y_pix));
}

void OGL_2dquad(int tex_id, int c, float alpha, float x0, float y0, float s0, float t0, float x1,
                float y1, float s1, float t1, float x2, float y2, float s2, float t2, float x3,
                float y3, float s3, float t3, int tex_units, int al) {
  OGL_setstate_SKYRENDBAD(1, tex_units, 1, al, 1, 1);
  // An id of 0 or below leaves the current texture binding as it is.
  if (tex_id > 0) tman.bind_ref(tex_id, 0, 0);
  OGL_derive_color(c, alpha);
  OGL_context* ctx = OGL_current_ctx();
  const float ox = ogl_view.x_off, oy = ogl_view.y_off;
  const float corners[4][4] = {
      {x0, y0, s0, t0}, {x1, y1, s1, t1}, {x2, y2, s2, t2}, {x3, y3, s3, t3}};
  OGL_glBegin(GL_QUADS);
  for (const auto& v : corners) {
    // The immediate-mode emulation takes the texture coordinate from the record, so it is written
    // before each vertex.
    ctx->cur_texcoord[0] = v[2];
    ctx->cur_texcoord[1] = v[3];
    OGL_Vertex2f(v[0] + ox, v[1] + oy);
  }
  OGL_glEnd();
}

void standard_ogl_state() {
  OGL_setstate_SKYRENDBAD(1, 0, 1, 0, 1, 1);
  OGL_context* ctx = OGL_current_ctx();
  // Buffers are unbound only when bound; clearing the client state also clears pointer_owner, so
  // the next layout is sent again.
  if (ctx->bound_array_buffer) OGL_bind_vbo(0);
  if (ctx->bound_element_buffer) OGL_bind_vbo_ind(0);
  OGL_setclientstate_BAD(0, 0, 0);
  OGL_shader::unbind_shaders();
  if (ctx->poly_offset_on) OGL_set_poly_offset(false);
  // Puts culling back on when someone turned it off.
  if (ctx->cull_disabled) OGL_set_cull(true);
  TEX_reset_bind();
}

void OGL_scissors_pix(float x, float y, float w, float h) {
  // Rounding outward covers every partly touched pixel: x 10.3 with w 5.4 gives left 10 and right
  // ceil(15.7) = 16, width 6.
  const int left = static_cast<int>(std::floor(x)), right = static_cast<int>(std::ceil(x + w));
  const int bottom = static_cast<int>(std::floor(y)), top = static_cast<int>(std::ceil(y + h));
  OGL_context* c = OGL_current_ctx();
  int* r = c->scissor_rect;
  // The same compare-and-record rule as OGL_set_scissor_box, applied to the rounded box.
  if (r[0] != left || r[1] != bottom || r[2] != right || r[3] != top) {
    r[0] = left;
    r[1] = bottom;
    r[2] = right;
    r[3] = top;
    ogl_gl.glScissor(left, bottom, std::max(0, right - left), std::max(0, top - bottom));
  }
  if (!c->scissor_on) OGL_set_scissor_test(true);
}

void OGL_scissors_win(float x, float y, float w, float h) {
  const float ox = ogl_view.x_off, oy = ogl_view.y_off, k = ogl_view.ui_scale;
  const float left = (x + ox) * k, bottom = (y + oy) * k;
  // The width is taken as far edge minus near edge: x 5, x_off 100, w 20, scale 2 give left 210
  // and width 250 - 210 = 40.
  OGL_scissors_pix(left, bottom, (x + ox + w) * k - left, (y + oy + h) * k - bottom);
}

OGL_nest_scissors::OGL_nest_scissors() {
  OGL_context* c = OGL_current_ctx();
  // Saves the on flag and the box, for the destructor to put back when the scope ends.
  was_on_ = c->scissor_on;
  for (int i = 0; i < 4; ++i) rect_[i] = c->scissor_rect[i];
}

OGL_nest_scissors::~OGL_nest_scissors() {
  OGL_context* c = OGL_current_ctx();
  // A box that was on is restored and switched on again; one that was off is only switched off,
  // and its box stays as the scope left it.
  if (was_on_) {
    OGL_scissors_pix(static_cast<float>(rect_[0]), static_cast<float>(rect_[1]),
                     static_cast<float>(rect_[2] - rect_[0]),
                     static_cast<float>(rect_[3] - rect_[1]));
  } else if (c->scissor_on) {
    OGL_set_scissor_test(false);
  }
}

void OGL_nrml_colors_normal() {
  ogl_gl.glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  g_ogl_glow_on = 0;
}

void OGL_lines_setup_texture(int id) {
  // The 256 x 128 texture is bound before the levels are written, since glTexSubImage2D writes to
  // the bound texture.
  tman.load_texture_mem_idx(id, 0x200443, nullptr, 256, 128, 1, "aa-lines");
  tman.bind_ref(id, 0, 0);
  std::vector<unsigned char> texels(256 * 128);
  for (int i = 0; i <= 8; ++i) {
    // Level 8 - i has width 2^i and height max(w/2, 1): level 0 is 256 x 128 and level 8 is 1 x 1.
    const int w = 1 << i, h = std::max(w / 2, 1);
    if (i < 2) {
      // The two smallest levels (1 x 1 and 2 x 1) are filled with the single value 128.
      std::fill(texels.begin(), texels.begin() + w * h, static_cast<unsigned char>(128));
    } else {
      const float p = 1.0f / static_cast<float>(h);
      for (int j = 0; j < h; ++j) {
        // Samples run from 0.25 + 0.5/h to 1.25 - 0.5/h with p = 1/h; for h 2 that gives 0.75 and
        // 1.25, p 0.5.
        const float y = 0.25f + (static_cast<float>(j) + 0.5f) / static_cast<float>(h);
        for (int k = 0; k < h; ++k) {
          const float x = 0.25f + (static_cast<float>(k) + 0.5f) / static_cast<float>(h);
          texels[j * w + k] = TEX_circle_coverage(x, y, p);
          // Rows are w = 2h texels wide: the left h columns hold circle coverage and the right h
          // hold square coverage.
          texels[j * w + h + k] = TEX_square_coverage(x, y, p);
        }
      }
    }
    glTexSubImage2D(GL_TEXTURE_2D, 8 - i, 0, 0, w, h, GL_ALPHA, GL_UNSIGNED_BYTE, texels.data());
  }
}

// ---------------------------------------------------------------------------
// The deferred draw context

OGL_draw_context::OGL_draw_context()
    : layers(2),
      ctx(nullptr),
      last_tex(nullptr),
      last_color{-1, -1, -1, -1},
      last_flag(0),
      last_id(-1),
      text_depth_test(0),
      vertices(nullptr),
      indices(nullptr) {}

OGL_draw_context::~OGL_draw_context() {
  // Nothing was allocated, or kill() already freed it.
  if (!vertices && !indices) return;
  // Only reached at process exit, which may come from anywhere (Xlib ends
  // the process from inside a swap when the X server goes away): what is
  // still queued is never drawn, since the shaders and fonts it would use
  // may already be destroyed. When the window's GL context is gone the
  // buffers went with it and their holders must not call GL (they are
  // dropped); otherwise they are released.
  commands.clear();
  layers.clear();
  if (!OGL_current_ctx()) return;
  delete vertices;
  delete indices;
  vertices = nullptr;
  indices = nullptr;
}

// The -1 and null values match no real texture, colour or id, so the next request of each is
// treated as a change.
void OGL_draw_context::reset_caches() {
  last_id = -1;
  last_tex = nullptr;
  for (float& c : last_color) c = -1.0f;
  last_flag = 0;
}

// Needs a current thread record; it is kept in `ctx` and used for the colour save around text.
void OGL_draw_context::init(int vertex_bytes, int index_bytes) {
  vertices = new OGL_vertex_range(GL_ARRAY_BUFFER, vertex_bytes);
  indices = new OGL_index_range(GL_ELEMENT_ARRAY_BUFFER, index_bytes);
  ctx = OGL_current_ctx();
  reset_caches();
}

void OGL_draw_context::flush_internal(bool draw_text, bool reset) {
  if (!commands.empty() && vertices && indices) {
    vertices->flush();
    indices->flush();
    OGL_bind_vbo(vertices->name);
    OGL_bind_vbo_ind(indices->name);
    OGL_context* c = OGL_current_ctx();
    // The layout is sent only when another user has replaced it since: 2 position and 2 texture
    // floats on unit 0, 16-byte stride.
    if (c->pointer_owner != this) {
      c->pointer_owner = this;
      __OGL_set_pointers_uncached(vertices->name, indices->name, vertices->client_mem, 2, 0, 0, 2,
                                  0, 0, 0);
    }
    const char* index_base = reinterpret_cast<const char*>(indices->client_mem);
    // Commands replay in queue order, so a texture, colour or matrix command affects only the
    // draws queued after it.
    for (const draw_cmd_t& cmd : commands) {
      switch (cmd.kind) {
        case 0:
          if (cmd.tex) cmd.tex->bind(0, 0);
          break;
        case 1:
          OGL_set_current_color(cmd.data);
          break;
        case 2:
          OGL_LoadMatrixf(cmd.data);
          break;
        case 3:
          OGL_DrawArrays(cmd.mode, cmd.first, cmd.count);
          break;
        case 4:
          // `first` counts indices, so a first of 6 starts 24 bytes into the index range.
          OGL_DrawElements(cmd.mode, cmd.count, GL_UNSIGNED_INT,
                           index_base + static_cast<size_t>(cmd.first) * sizeof(unsigned int));
          break;
        // Unknown kinds are skipped.
        default:
          break;
      }
    }
    commands.clear();
  }
  if (draw_text && !layers.empty()) {
    // The record from init takes precedence over the calling thread's.
    OGL_context* owner = ctx ? ctx : OGL_current_ctx();
    float saved[4];
    for (int i = 0; i < 4; ++i) saved[i] = owner->cur_color[i];
    for (auto& layer : layers) {
      // Each font choice draws as one batch between begin and end; choices with no font are
      // skipped.
      for (auto& [choice, calls] : layer) {
        if (!choice.font) continue;
        choice.font->begin_multi_draw_range(choice.main_color, choice.second_color, choice.alpha);
        for (const font_call_t& call : calls) {
          const auto* text = reinterpret_cast<const unsigned char*>(call.text.data());
          choice.font->draw_range(choice.main_color, choice.second_color, call.x, call.y, text,
                                  text + call.text.size(), call.fixed_advance, call.wrap_width,
                                  call.just, choice.alpha);
        }
        choice.font->end_multi_draw_range();
      }
    }
    layers.clear();
    if (text_depth_test)
      OGL_set_legacy_shader(1, 1, 1, 1, 0, 1);
    else
      OGL_setstate_SKYRENDBAD(1, 1, 1, 1, 1, 1);
    // Restores the colour that was current before the text was drawn, then binds the last texture
    // again.
    OGL_set_current_color(saved);
    if (last_tex) last_tex->bind(0, 0);
  }
  if (reset) reset_caches();
}

void OGL_draw_context::kill() {
  // Queued commands and text are drawn before the ranges are freed; afterwards flushes skip
  // commands, because the ranges are null.
  flush_internal(true, true);
  delete vertices;
  delete indices;
  vertices = nullptr;
  indices = nullptr;
}
