// The table of named application fonts and their first-request set-up.
#include "core/GUI/gui_fonts.h"

#include "core/OGL/OGL_text.h"

#include "core/OGL/OGL_font.h"

namespace {

// The fallback face behind every named font. The file of that name in the
// bundle is a free Japanese bold face copied at build time (see
// Resources/FONTS.txt in the bundle).
const char* const k_fallback_face = "RESOURCE:TT_NewRodin-B.TTF";

// One row of k_font_rows: the character range to render up front, the primary face path, the glyph
// effect with its ratio and slant, and the size passed to OGL_font::clear.
struct font_row_t {
  OGL_font::char_range_t range;
  const char* face;
  font_fx_type fx;
  float ratio;
  float slant;
  float size;
  int via_post_process;  // 1: the fallback is added through post_process (same effect)
};

constexpr OGL_font::char_range_t R0 = OGL_font::range_digits_punct;
constexpr OGL_font::char_range_t R1 = OGL_font::range_printable;
constexpr OGL_font::char_range_t R2 = OGL_font::range_printable_wide;

const char* const k_tahoma = "Resources/fonts/tahomabd.ttf";
const char* const k_oswald = "Resources/fonts/Oswald-Regular.otf";
const char* const k_oswald_lite = "Resources/fonts/Oswald-Light.otf";
const char* const k_oswald_bold = "Resources/fonts/Oswald-Bold.otf";
const char* const k_candal = "Resources/fonts/Candal.ttf";
const char* const k_sm = "Resources/fonts/SM.ttf";

// Indexed by gui_font_type, so the row order must match the enum. Fixing the size at
// gui_font_count zero-fills a missing row, while an extra row fails to compile.
const font_row_t k_font_rows[gui_font_count] = {
    {R2, "RESOURCE:DejaVuSans.ttf", font_fx_solid, 0, 0, 10.5f, 0},
    {R2, "RESOURCE:DejaVuSansBold.ttf", font_fx_solid, 0, 0, 10.5f, 0},
    {R0, k_tahoma, font_fx_outline, 0.01f, 0, 13, 0},
    {R1, k_tahoma, font_fx_outline, 0.01f, 0, 9, 0},
    {R1, k_oswald, font_fx_outline, 0.01f, 0, 42, 0},
    {R1, k_oswald, font_fx_solid, 0, 0, 42, 0},
    {R1, k_oswald, font_fx_solid, 0, 0, 36, 0},
    {R1, k_oswald, font_fx_solid, 0, 0, 24, 0},
    {R1, k_oswald, font_fx_solid, 0, 0, 20, 0},
    {R1, k_oswald, font_fx_solid, 0, 0, 18, 0},
    {R1, k_oswald, font_fx_solid, 0, 0, 16, 0},
    {R1, k_oswald, font_fx_solid, 0, 0, 14, 0},
    {R1, k_oswald, font_fx_solid, 0, 0, 12, 0},
    {R2, k_oswald_lite, font_fx_solid, 0, 0, 12, 0},
    {R2, k_oswald_lite, font_fx_solid, 0, 0, 14, 0},
    {R2, k_oswald_bold, font_fx_solid, 0, 0, 24, 0},
    {R2, k_candal, font_fx_solid, 0, 0, 12, 0},
    {R2, k_candal, font_fx_blur, 0.1f, 0.05f, 12, 1},
    {R2, k_oswald, font_fx_solid, 0, 0, 16, 1},
    {R2, k_oswald_lite, font_fx_solid, 0, 0, 12, 1},
    {R2, k_candal, font_fx_solid, 0, 0, 8, 1},
    {R2, k_candal, font_fx_blur, 0.1f, 0.05f, 8, 1},
    {R1, k_candal, font_fx_solid, 0, 0, 12, 1},
    {R1, k_candal, font_fx_blur, 0.1f, 0.05f, 12, 1},
    {R1, k_sm, font_fx_solid, 0, 0.05f, 10, 1},
    {R1, k_sm, font_fx_blur, 0.1f, 0.05f, 10, 1},
    {R2, k_candal, font_fx_solid, 0, 0, 8, 0},
    {R2, k_candal, font_fx_blur, 0.1f, 0.05f, 8, 0},
};

// The built fonts, null until first requested; never destroyed in the
// program. Main thread only.
OGL_font* s_fonts[gui_font_count] = {};

}  // namespace

void post_process(OGL_font* font, float size) {
  if (font) font->add_face(k_fallback_face, size);
}

// An out-of-range value returns null before s_fonts is touched.
OGL_font* font_from_enum(gui_font_type which) {
  const int i = static_cast<int>(which);
  if (i < 0 || i >= gui_font_count) return nullptr;
  if (!s_fonts[i]) {
    const font_row_t& row = k_font_rows[i];
    OGL_font* font = new OGL_font(row.range);
    // The pointer is stored before clear runs, so every later request reuses this same object
    // whatever clear did.
    s_fonts[i] = font;
    font->clear(row.face, row.fx, row.ratio, row.slant, row.size, 1.0f);
    // After the range was rendered: characters of the range that the
    // primary face lacks stay missing.
    if (row.via_post_process)
      post_process(font, row.size);
    else
      font->add_face(k_fallback_face, row.size);
  }
  return s_fonts[i];
}

// A non-zero bold flag selects row 1 and zero selects row 0. The fonts themselves are built on the
// first text request, not here.
void gui_fonts_install_text_fonts() {
  g_ogl_text_fonts.font = [](int bold) {
    return font_from_enum(bold ? gui_font_bold : gui_font_std);
  };
}

// Returns the table's face path without building the font.
const char* font_face_path(gui_font_type which) {
  const int i = static_cast<int>(which);
  if (i < 0 || i >= gui_font_count) return nullptr;
  return k_font_rows[i].face;
}

// A null info is ignored. Every field is first reset, so an unknown style returns font_row -1, w4
// 1.0, w5 -1 and zeros elsewhere.
void font_style_from_enum(gui_font_style style, gui_font_style_info* info) {
  if (!info) return;
  *info = gui_font_style_info{-1, 0, 0, 1.0f, -1, 0, 0, {0, 0, 0, 0, 0}};
  switch (static_cast<int>(style)) {
    // Styles that share a case get identical words: 1 and 5 use row 9, and 2 and 4 use row 14.
    // Style 3 also uses row 14 but sets w2, w6 and w7 instead of w3.
    case 0:
      info->font_row = 11;
      info->w3 = 12;
      break;
    case 1:
    case 5:
      info->font_row = 9;
      info->w3 = 12;
      break;
    case 2:
    case 4:
      info->font_row = 14;
      info->w3 = 12;
      break;
    case 3:
      info->font_row = 14;
      info->w2 = 12;
      info->w6 = 12;
      info->w7 = 12;
      break;
    default:
      break;
  }
}

// Deleting an empty slot does nothing, so rows never requested are simply passed over. Any pointer
// that font_from_enum returned earlier dangles afterward.
void gui_fonts_reset_for_test() {
  for (OGL_font*& f : s_fonts) {
    delete f;
    f = nullptr;
  }
}
