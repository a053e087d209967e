// The text entry points: the standard or bold application font and a fixed
// advance chosen from the charset, then the font engine.
#include "core/OGL/OGL_text.h"

#include "core/OGL/OGL_font.h"

constinit OGL_text_fonts_t g_ogl_text_fonts;
constinit OGL_text_hooks_t g_ogl_text_hooks;

namespace {

OGL_font* text_font(int bold) {
  return g_ogl_text_fonts.font ? g_ogl_text_fonts.font(bold) : nullptr;
}

OGL_font* standard_font() {
  return text_font(0);
}

}  // namespace

float OGL_string(int color, float x, float y, const std::string& text, float wrap_width,
                 charset_t charset, just_t just, float alpha) {
  if (text.empty()) return y;
  const int cs = static_cast<int>(charset);
  const bool bold = cs >= 1 && cs <= 4;
  static const float k_fixed_advance[5] = {0, 0, 6, 8, 10};
  OGL_font* font = text_font(bold ? 1 : 0);
  if (!font) return y;
  const auto* b = reinterpret_cast<const unsigned char*>(text.data());
  return font->draw_range(color, x, y, b, b + text.size(), bold ? k_fixed_advance[cs] : 0.0f,
                          wrap_width, just, alpha);
}

float OGL_text_ascent() {
  OGL_font* font = standard_font();
  return font ? font->ascent() : 0.0f;
}

float OGL_text_descent() {
  OGL_font* font = standard_font();
  return font ? font->descent() : 0.0f;
}

float OGL_measure_string(const std::string& text) {
  OGL_font* font = standard_font();
  return font ? font->measure_string(text) : 0.0f;
}

float OGL_measure_range(const unsigned char* begin, const unsigned char* end) {
  OGL_font* font = standard_font();
  return font ? font->measure_range(begin, end) : 0.0f;
}

const unsigned char* OGL_fit_forward(const unsigned char* begin, const unsigned char* end,
                                     float width) {
  OGL_font* font = standard_font();
  return font ? font->fit_forward(begin, end, width, false) : end;
}

const unsigned char* OGL_fit_reverse(const unsigned char* begin, const unsigned char* end,
                                     float width) {
  OGL_font* font = standard_font();
  return font ? font->fit_reverse(begin, end, width) : begin;
}
