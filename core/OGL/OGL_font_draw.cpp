// Laying out, drawing, measuring and fitting UTF-8 text with a font: the
// walkers, the glyph shader set-up, batches, and the line rules of
// draw_range (breaks at CR and LF, wrapping at the last place the Unicode
// line-breaking rules allow, pixel snapping of each line's start).
#include <cmath>
#include <cstring>
#include <optional>

#include "core/OGL/OGL_view.h"
#include "core/OGL/OGL_context.h"
#include "core/OGL/OGL_font.h"
#include "core/OGL/OGL_gl.h"
#include "core/OGL/OGL_immediate.h"
#include "core/OGL/OGL_linebreak.h"
#include "core/OGL/OGL_shader.h"
#include "core/OGL/OGL_text.h"
#include "core/OGL/colr.h"
#include "core/TEX/TEX_obj.h"

namespace {

// Shared by all fonts; made by the first setup_ogl, dropped by
// OGL_font::release_gl. Main thread only.
OGL_quad_stream* s_data = nullptr;
OGL_shader_conditional* font_shader = nullptr;

const char* const k_font_uniforms[] = {"u_mvp_matrix", "u_tex", nullptr};
const OGL_conditional_t k_font_conditions[] = {{"BORDER", 2}, {nullptr, 0}};
enum { u_idx_mvp = 0, u_idx_tex = 1 };
enum { attr_second_color = 9 };

inline bool is_continuation(unsigned char b) {
  return b >= 0x80 && b <= 0xBF;
}

inline bool is_line_break(unsigned int c) {
  return c == 10 || c == 13;
}

void restore_normal_blend() {
  ogl_gl.glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
}

}  // namespace

// ---- UTF-8 ----

unsigned int OGL_utf8_decode(const unsigned char* p, const unsigned char* end) {
  const unsigned char b = *p;
  if (b < 0x80) return b;
  int more;
  unsigned int c;
  if ((b & 0xE0) == 0xC0) {
    more = 1;
    c = b & 0x1F;
  } else if ((b & 0xF0) == 0xE0) {
    more = 2;
    c = b & 0x0F;
  } else if ((b & 0xF8) == 0xF0) {
    more = 3;
    c = b & 0x07;
  } else {
    return 0;  // a continuation byte or 11111xxx cannot start a character
  }
  if (end - p <= more) return 0xFFFD;  // cut off by the end of the text
  for (int i = 1; i <= more; ++i) c = (c << 6) | (p[i] & 0x3Fu);
  return c;
}

const unsigned char* OGL_utf8_next(const unsigned char* p, const unsigned char* begin,
                                   const unsigned char* end) {
  while (p > begin && is_continuation(*p)) --p;
  ++p;
  while (p < end && is_continuation(*p)) ++p;
  return p;
}

const unsigned char* OGL_utf8_prev(const unsigned char* p, const unsigned char* begin) {
  --p;
  while (p > begin && is_continuation(*p)) --p;
  return p;
}

// ---- GL set-up and batches ----

void OGL_font::setup_ogl(int main_color, int second_color, float alpha) {
  if (!font_shader)
    font_shader = new OGL_shader_conditional("font.glsl", nullptr, "font.glsl", k_font_uniforms,
                                             nullptr, k_std_attr_names, k_font_conditions, nullptr);
  const int flags[1] = {effect.two_channel ? 1 : 0};
  const uint64_t id = font_shader->id_from_flags(flags);
  font_shader->bind(id);
  OGL_shader* variant = font_shader->cache_from_id(id);
  if (variant && variant->uniform_locations[u_idx_tex] != -1) variant->set_uniform_1i(u_idx_tex, 0);
  OGL_set_shader_transforms(font_shader, id, u_idx_mvp, -1, -1, -1);

  OGL_set_blend(true);
  OGL_set_depth_test(false);
  OGL_set_depth_write(false);

  float rgba[4];
  colr.resolve(main_color, alpha > 0.99f ? 1.0f : alpha, rgba);
  OGL_set_current_color(rgba);

  float second[4] = {0, 0, 0, 0};
  if (effect.two_channel && second_color != main_color) {
    colr.resolve(second_color, alpha, second);
    second[3] = alpha;
  }
  glExt.glVertexAttrib4fv(attr_second_color, second);

  if (!s_data) s_data = new OGL_quad_stream();
  s_data->begin();

  if (effect.two_channel) ogl_gl.glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
}

void OGL_font::begin_multi_draw_range(int main_color, int second_color, float alpha) {
  if (multi_draw_depth++ == 0) setup_ogl(main_color, second_color, alpha);
}

void OGL_font::end_multi_draw_range() {
  if (multi_draw_depth <= 0) return;
  if (--multi_draw_depth == 0) {
    if (s_data) s_data->end();
    if (effect.two_channel) restore_normal_blend();
  }
}

void OGL_font::release_gl() {
  delete s_data;
  s_data = nullptr;
  if (font_shader) {
    OGL_shader::unbind_shaders();
    font_shader->clear_variants();
    delete font_shader;
    font_shader = nullptr;
  }
  forget_texture_for_all();
}

// ---- glyphs ----

float OGL_font::draw_char(unsigned int code, float x, float y, OGL_quad_stream* stream) {
  if (code == 9) return 0.0f;
  const auto found = glyphs.find(code);
  if (found == glyphs.end() || found->second.missing) return 0.0f;
  const OGL_char_info& g = found->second;
  const float s = scale;
  const float X0 = x + g.left / s, Y0 = y + g.bottom / s;
  const float X1 = X0 + (float)(g.x1 - g.x0) / s, Y1 = Y0 + (float)(g.y1 - g.y0) / s;
  const float W = (float)atlas_width, H = (float)atlas_height;
  const float u0 = (float)g.x0 / W, u1 = (float)g.x1 / W;
  const float v0 = (float)g.y0 / H, v1 = (float)g.y1 / H;
  float* q = stream->write_ptr;
  if (q) {
    const float quad[16] = {X0, Y0, u0, v0, X0, Y1, u0, v1, X1, Y1, u1, v1, X1, Y0, u1, v0};
    std::memcpy(q, quad, sizeof quad);
    stream->write_ptr = q + 16;
    if (++stream->quad_count >= OGL_quad_stream::max_quads) stream->flush();
  }
  return g.advance;
}

// ---- measuring and fitting ----

float OGL_font::measure_range(const unsigned char* begin, const unsigned char* end) {
  if (!begin || !end || begin >= end) return 0.0f;
  float best = 0.0f, current = 0.0f;
  for (const unsigned char* p = begin; p < end; p = OGL_utf8_next(p, begin, end)) {
    const unsigned int c = OGL_utf8_decode(p, end);
    const float a = require_char(c);
    if (c == 10) {
      best = std::max(std::trunc(best), std::trunc(current));
      current = 0.0f;
    } else {
      current += a;
    }
  }
  return std::max(std::trunc(best), std::trunc(current)) / scale;
}

float OGL_font::measure_string(const std::string& text) {
  const auto* b = reinterpret_cast<const unsigned char*>(text.data());
  return measure_range(b, b + text.size());
}

const unsigned char* OGL_font::fit_forward(const unsigned char* begin, const unsigned char* end,
                                           float width, bool word_break) {
  if (begin == end) return end;
  if (begin > end) return begin;
  const float limit = width * scale;
  float sum = 0.0f;
  const unsigned char* last_space = nullptr;
  for (const unsigned char* p = begin; p < end; p = OGL_utf8_next(p, begin, end)) {
    const unsigned int c = OGL_utf8_decode(p, end);
    if (c == 32) last_space = p;
    const float a = require_char(c);
    if (sum + a > limit) return (word_break && last_space) ? last_space + 1 : p;
    sum += a;
  }
  return end;
}

const unsigned char* OGL_font::fit_reverse(const unsigned char* begin, const unsigned char* end,
                                           float width) {
  if (begin >= end) return begin;
  const float limit = width * scale;
  float sum = 0.0f;
  const unsigned char* p = end;
  while (p > begin) {
    const unsigned char* q = OGL_utf8_prev(p, begin);
    const float a = require_char(OGL_utf8_decode(q, end));
    if (sum + a > limit) return p;
    sum += a;
    p = q;
  }
  return begin;
}

// ---- drawing ----

float OGL_font::draw_range(int color, float x, float y, const unsigned char* begin,
                           const unsigned char* end, float fixed_advance, float wrap_width,
                           just_t just, float alpha) {
  return draw_range(color, color, x, y, begin, end, fixed_advance, wrap_width, just, alpha);
}

struct OGL_font::line_walk {
  const unsigned char* begin;
  const unsigned char* end;
  std::optional<OGL_line_breaks> breaks;
  OGL_line_breaks& places() {
    if (!breaks) breaks.emplace(begin, end);
    return *breaks;
  }
};

float OGL_font::walk_width(const line_walk& walk, const unsigned char* s, const unsigned char* e,
                           float fixed_advance) {
  float w = 0.0f;
  for (const unsigned char* p = s; p < e; p = OGL_utf8_next(p, walk.begin, walk.end)) {
    const float glyph_advance = require_char(OGL_utf8_decode(p, walk.end));
    w += fixed_advance != 0.0f ? fixed_advance : glyph_advance / scale;
  }
  return w;
}

const unsigned char* OGL_font::next_line(line_walk& walk, const unsigned char* s,
                                         float fixed_advance, float wrap_width,
                                         const unsigned char** line_end, float* line_width) {
  const unsigned char* const begin = walk.begin;
  const unsigned char* const end = walk.end;
  const bool wrapping = wrap_width > 0.0f && wrap_width < 9999.0f;
  // a. Measure the line: stop at a CR or LF, at an overflow, or at the end.
  float w = 0.0f;
  const unsigned char* q = s;
  bool at_line_break = false;
  while (q < end) {
    const unsigned int c = OGL_utf8_decode(q, end);
    if (is_line_break(c)) {
      at_line_break = true;
      break;
    }
    // Rasterised here even with a fixed advance: draw_char never does.
    const float glyph_advance = require_char(c);
    const float a = fixed_advance != 0.0f ? fixed_advance : glyph_advance / scale;
    if (wrapping && w + a > wrap_width) break;
    w += a;
    q = OGL_utf8_next(q, begin, end);
  }
  // b. The line's end and width.
  const unsigned char* e;
  const unsigned char* next = nullptr;  // where the next line starts, when a break place says
  if (at_line_break && q > s) {
    e = q;
    *line_width = w;
  } else if (q == s) {
    // Nothing fitted (or a CR/LF leads): the line holds that one character.
    e = OGL_utf8_next(q, begin, end);
    *line_width = 0.0f;
    require_char(OGL_utf8_decode(q, end));
  } else if (q == end) {
    e = q;
    *line_width = w;
  } else {
    // An overflow: the line ends at the last place the line-breaking rules
    // allow. Spaces at the overflow hang past the line's end, so that place
    // may lie after them; before a CR or LF, or at the text's end, the line
    // ends there in any case.
    const unsigned char* r = q;
    while (r < end && *r == 32) ++r;
    const unsigned char* brk = (r == end || is_line_break(*r)) ? r : walk.places().last_break(s, r);
    // No break place on the line (a word too wide for it, with what may not
    // be parted from it): cut where it overflows, on a character boundary.
    next = brk != nullptr ? brk : q;
    // The spaces before the line's end are not part of the line.
    e = next;
    while (e > s && e[-1] == 32) --e;
    *line_width = e == q ? w : walk_width(walk, s, e, fixed_advance);
  }
  *line_end = e;
  // c. The next line's start: after a CR or LF, or after the spaces that
  // ended this line; `end` when this was the last line.
  if (next != nullptr) e = next;
  if (e < end && (*e == 13 || *e == 10)) return OGL_utf8_next(e, begin, end);
  while (e < end && *e == 32) ++e;
  return e;
}

float OGL_font::layout_range(float y, const unsigned char* begin, const unsigned char* end,
                             float fixed_advance, float wrap_width, int* lines) {
  const bool wrapping = wrap_width > 0.0f && wrap_width < 9999.0f;
  const float unit = 1.0f / scale;
  // The baselines of draw_range, snapped where it snaps them: in the view.
  float Y = y + ogl_view.y_off;
  int count = 0;
  line_walk walk{begin, end, {}};
  for (const unsigned char* s = begin; s < end; ++count) {
    const unsigned char* e;
    float line_width;
    s = next_line(walk, s, fixed_advance, wrap_width, &e, &line_width);
    Y = unit * std::floor(Y / unit);
    if (wrapping && !faces.empty()) Y -= faces[0]->line_height / scale;
  }
  if (lines != nullptr) *lines = count;
  return Y - ogl_view.y_off;
}

float OGL_font::draw_range(int main_color, int second_color, float x, float y,
                           const unsigned char* begin, const unsigned char* end,
                           float fixed_advance, float wrap_width, just_t just, float alpha) {
  if (!begin || begin == end) return y;
  if (!end) end = begin + std::strlen(reinterpret_cast<const char*>(begin));
  if (begin >= end) return y;

  const float X = x + ogl_view.x_off;
  float Y = y + ogl_view.y_off;
  if (multi_draw_depth == 0) setup_ogl(main_color, second_color, alpha);
  const bool wrapping = wrap_width > 0.0f && wrap_width < 9999.0f;
  const float unit = 1.0f / scale;

  line_walk walk{begin, end, {}};
  const unsigned char* s = begin;
  while (s < end) {
    // a, b. The line: its end and width.
    const unsigned char* e;
    float line_width;
    const unsigned char* next = next_line(walk, s, fixed_advance, wrap_width, &e, &line_width);

    // c. The atlas as of this line. Quads already queued (earlier lines, or
    // earlier texts of a batch) address the atlas as it was: they are drawn
    // with its texture before a grown atlas replaces it.
    if (dirty && s_data && s_data->write_ptr && s_data->quad_count > 0) s_data->flush();
    sync_tex();
    if (texture) texture->bind(0, 0);

    // d. Start, snapped to whole device pixels.
    float pen = just == just_center  ? X - line_width / 2.0f
                : just == just_right ? X - line_width
                                     : X;
    Y = unit * std::floor(Y / unit);
    pen = unit * std::floor(pen / unit);
    if (g_ogl_text_hooks.line_drawn != nullptr && !faces.empty())
      g_ogl_text_hooks.line_drawn(
          pen - ogl_view.x_off, Y - ogl_view.y_off - faces[0]->descent * unit,
          pen - ogl_view.x_off + line_width, Y - ogl_view.y_off + faces[0]->ascent * unit, s, e);

    // e. The glyphs.
    for (const unsigned char* p = s; p < e; p = OGL_utf8_next(p, begin, end)) {
      const unsigned int c = OGL_utf8_decode(p, end);
      const float adv = draw_char(c, pen, Y, s_data);
      pen += fixed_advance != 0.0f ? fixed_advance : adv / scale;
    }

    // f. The next baseline.
    if (wrapping && !faces.empty()) Y -= faces[0]->line_height / scale;

    // g. The next line's start (`end` after the last line).
    s = next;
  }

  if (multi_draw_depth == 0) {
    if (s_data) s_data->end();
    if (effect.two_channel) restore_normal_blend();
  }
  return Y - ogl_view.y_off;
}
