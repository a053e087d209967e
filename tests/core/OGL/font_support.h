// Shared pieces of the font tests: the bundle's fonts put in the test
// folder's Resources/ under the names the program asks for, and an
// independent FreeType reference that loads a glyph the way the engine is
// meant to (light hinting, glyph image rendered to an 8-bit bitmap), so
// that expectations come from FreeType's own metrics.
#pragma once

#include <ft2build.h>
#include FT_FREETYPE_H

#include <string>
#include <vector>

// Links DejaVuSans.ttf, DejaVuSansBold.ttf and TT_NewRodin-B.TTF into
// <test folder>/Resources/ from the Debian font packages.
void install_test_fonts();

// The Debian file behind a bundle font name.
std::string system_font_path(const std::string& bundle_name);

struct ref_glyph {
  bool found = false;
  int box[4] = {0, 0, 0, 0};  // x0, y0, x1, y1 relative to the pen, y up
  float advance = 0;          // pixels
  int width = 0, rows = 0;
  std::vector<unsigned char> top_down;  // raw coverage, top row first
};

class ft_reference {
 public:
  // Face 0 of `path` at `pixel_size` with the 2x2 transform (xx, slant).
  ft_reference(const std::string& path, float pixel_size, float slant = 0, bool narrow = false);
  ~ft_reference();
  ref_glyph glyph(unsigned int code, float stroke_radius_px = 0) const;
  bool has(unsigned int code) const;
  float line_height() const;

  FT_Library lib = nullptr;
  FT_Face face = nullptr;
};
