// The text entry points: the standard or bold application font and a fixed
// advance chosen from the charset, then the font engine.
#include "core/OGL/OGL_text.h"

#include "core/OGL/OGL_font.h"

// Starts with a null font function until the named fonts install one; until then text_font returns
// null for every request.
constinit OGL_text_fonts_t g_ogl_text_fonts;
constinit OGL_text_hooks_t g_ogl_text_hooks;

namespace {

// Any non-zero `bold` is passed through to the installed function unchanged; the result is null
// while no function is installed.
OGL_font* text_font(int bold) {
  return g_ogl_text_fonts.font ? g_ogl_text_fonts.font(bold) : nullptr;
}

OGL_font* standard_font() {
  return text_font(0);
}

// The font `charset` draws with (null when none is installed) and its fixed
// advance (0: proportional).
OGL_font* charset_font(charset_t charset, float* fixed_advance) {
  // Indexed by the charset value, so entries 0 and 1 are 0 and charset_bold stays proportional.
  // Example: charset_bold_8 (3) gives the bold font with an advance of 8.
  static constexpr float k_fixed_advance[5] = {0, 0, 6, 8, 10};
  const int cs = static_cast<int>(charset);
  // This range test also guards the table index: a negative value, or one above 4, selects the
  // standard font with advance 0 and never reads k_fixed_advance.
  const bool bold = cs >= 1 && cs <= 4;
  *fixed_advance = bold ? k_fixed_advance[cs] : 0.0f;
  return text_font(bold ? 1 : 0);
}

}  // namespace

float OGL_string(int color, float x, float y, const std::string& text, float wrap_width,
                 charset_t charset, just_t just, float alpha) {
  // Returns before any font lookup, so an empty text costs nothing even when fonts are installed.
  if (text.empty()) return y;
  float fixed_advance;
  OGL_font* font = charset_font(charset, &fixed_advance);
  if (!font) return y;
  // Passed as unsigned bytes so UTF-8 bytes above 127 reach the font engine as values 128..255,
  // not negative chars.
  const auto* b = reinterpret_cast<const unsigned char*>(text.data());
  return font->draw_range(color, x, y, b, b + text.size(), fixed_advance, wrap_width, just, alpha);
}

float OGL_string_end(float y, const std::string& text, float wrap_width, charset_t charset,
                     int* lines) {
  float fixed_advance;
  OGL_font* font = charset_font(charset, &fixed_advance);
  // Matches what OGL_string does without a font: nothing is drawn, so zero lines and an unchanged
  // y.
  if (!font) {
    if (lines != nullptr) *lines = 0;
    return y;
  }
  const auto* b = reinterpret_cast<const unsigned char*>(text.data());
  return font->layout_range(y, b, b + text.size(), fixed_advance, wrap_width, lines);
}

float OGL_text_ascent() {
  OGL_font* font = standard_font();
  return font ? font->ascent() : 0.0f;
}

float OGL_text_descent() {
  OGL_font* font = standard_font();
  return font ? font->descent() : 0.0f;
}

float OGL_text_line_height() {
  OGL_font* font = standard_font();
  return font ? font->line_height() : 0.0f;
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
  // Without a font every width fits: the forward fit returns `end` (the whole range) and the
  // reverse fit returns `begin`.
  return font ? font->fit_forward(begin, end, width, false) : end;
}

const unsigned char* OGL_fit_reverse(const unsigned char* begin, const unsigned char* end,
                                     float width) {
  OGL_font* font = standard_font();
  return font ? font->fit_reverse(begin, end, width) : begin;
}
