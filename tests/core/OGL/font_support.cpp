/*
 * Maps bundle font names to system font files, links those files into the test resource folder,
 * and wraps a FreeType library and face that render reference glyphs. The constructor opens face 0
 * and sets the size and transform. glyph() loads a glyph with light hinting, optionally strokes
 * it, renders it to an 8-bit bitmap and copies the coverage out. If the open fails, face stays
 * null, and has(), line_height() and glyph() then return empty results.
 */
#include "font_support.h"

#include FT_GLYPH_H
#include FT_STROKER_H

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>

#include "shader_fixture.h"

std::string system_font_path(const std::string& bundle_name) {
  if (bundle_name == "DejaVuSans.ttf") return "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
  if (bundle_name == "DejaVuSansBold.ttf")
    return "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";
  if (bundle_name == "TT_NewRodin-B.TTF")
    return "/usr/share/fonts/opentype/noto/NotoSansCJK-Bold.ttc";
  // An unknown name yields an empty path, which the access check in install_test_fonts then fails.
  return "";
}

void install_test_fonts() {
  for (const char* name : {"DejaVuSans.ttf", "DejaVuSansBold.ttf", "TT_NewRodin-B.TTF"}) {
    const std::string from = system_font_path(name);
    ASSERT_EQ(access(from.c_str(), R_OK), 0) << from << " (tools/setup.sh installs it)";
    // A private link renamed into place: tests run in parallel processes.
    for (int attempt = 0; attempt < 20; ++attempt) {
      const std::string dir = test_resource_dir();
      const std::string tmp = dir + name + ".lnk" + std::to_string(getpid());
      // Clears a link left by an earlier attempt of this process, so symlink does not fail on a
      // taken name.
      std::remove(tmp.c_str());
      // rename replaces whatever link another process put at the final name; after 20 failed tries
      // the loop just ends.
      if (symlink(from.c_str(), tmp.c_str()) == 0 &&
          std::rename(tmp.c_str(), (dir + name).c_str()) == 0)
        break;
    }
  }
}

ft_reference::ft_reference(const std::string& path, float pixel_size, float slant, bool narrow) {
  FT_Init_FreeType(&lib);
  if (FT_New_Face(lib, path.c_str(), 0, &face) != 0) {
    face = nullptr;
    ADD_FAILURE() << "cannot open " << path;
    return;
  }
  // The size is in 26.6 fixed point at 72 dpi, so points equal pixels: 10.5 gives 672.
  FT_Set_Char_Size(face, 0, (FT_F26Dot6)(pixel_size * 64.0f), 72, 72);
  // 16.16 fixed point: 58982/65536 is about 0.9 horizontal scale, and slant 0.05 gives a 3276
  // shear.
  FT_Matrix m{narrow ? 58982 : 65536, (FT_Fixed)(slant * 65536.0f), 0, 65536};
  FT_Set_Transform(face, &m, nullptr);
}

ft_reference::~ft_reference() {
  if (face) FT_Done_Face(face);
  FT_Done_FreeType(lib);
}

bool ft_reference::has(unsigned int code) const {
  return face && FT_Get_Char_Index(face, code) != 0;
}

float ft_reference::line_height() const {
  return face ? (float)face->size->metrics.height / 64.0f : 0.0f;
}

ref_glyph ft_reference::glyph(unsigned int code, float stroke_radius_px) const {
  ref_glyph r;
  if (!has(code) || FT_Load_Char(face, code, FT_LOAD_TARGET_LIGHT) != 0) return r;
  FT_Glyph g = nullptr;
  if (FT_Get_Glyph(face->glyph, &g) != 0) return r;
  // An FT_Glyph advance is in 16.16 units, unlike the 26.6 of the slot.
  r.advance = (float)g->advance.x / 65536.0f;
  if (stroke_radius_px > 0) {
    FT_Stroker st;
    FT_Stroker_New(lib, &st);
    FT_Stroker_Set(st, (FT_Fixed)(stroke_radius_px * 64.0f), FT_STROKER_LINECAP_ROUND,
                   FT_STROKER_LINEJOIN_ROUND, 0);
    // With destroy set, g is replaced by the stroked copy and the old image is freed;
    // FT_Glyph_To_Bitmap below does the same.
    FT_Glyph_Stroke(&g, st, 1);
    FT_Stroker_Done(st);
  }
  FT_Glyph_To_Bitmap(&g, FT_RENDER_MODE_NORMAL, nullptr, 1);
  const FT_BitmapGlyph bg = reinterpret_cast<FT_BitmapGlyph>(g);
  r.width = (int)bg->bitmap.width;
  r.rows = (int)bg->bitmap.rows;
  r.box[0] = bg->left;
  // y0 = top - rows makes the box y-up from the baseline, matching the engine's bottom.
  r.box[1] = bg->top - r.rows;
  r.box[2] = bg->left + r.width;
  r.box[3] = bg->top;
  for (int y = 0; y < r.rows; ++y)
    for (int x = 0; x < r.width; ++x)
      r.top_down.push_back(bg->bitmap.buffer[y * bg->bitmap.pitch + x]);
  r.found = true;
  FT_Done_Glyph(g);
  return r;
}
