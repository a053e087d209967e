// A GL test for the immediate-mode widgets: the program's streaming buffer
// and pixel projection (LegacyGLTest), an 800 x 600 current window at the
// view's corner, the project's fonts as bundle resources, and coordinate
// sheets in place of the skin sheets: every texel of the test sheets encodes
// its own (s, t), so a pixel read back says exactly which texel was drawn
// there. Colour 61 (the skin tint) is white, so texels arrive unchanged.
#pragma once

#include <string>
#include <vector>

#include "core/GUI/wins.h"
#include "core/OGL/colr.h"
#include "core/ui/butn.h"
#include "core/ui/hl_init.h"
#include "shader_fixture.h"

class WidgetGLTest : public LegacyGLTest {
 public:
  // Texel of a pixel drawn from a test sheet: sheet 989 or 990, or 0 when the
  // pixel holds no sheet texel (background, text).
  struct texel {
    int sheet, s, t;
    bool operator==(const texel& o) const { return sheet == o.sheet && s == o.s && t == o.t; }
  };
  texel texel_at(int x, int y);

 protected:
  void SetUp() override;
  void TearDown() override;

  // One frame's mouse state: position, and whether the left button went down
  // or up this frame (held follows them).
  void mouse(float x, float y, bool down = false, bool up = false);

  // Bounding box of the pixels in [x0,x1) x [y0,y1) that differ from the
  // clear colour (black); empty when none.
  struct box {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // x1, y1 exclusive
    bool empty() const { return x1 <= x0; }
  };
  box lit_box(int x0, int y0, int x1, int y1);

  colr_class saved_colr;
  wins_class saved_wins;
  OGL_view_struct saved_wins_view;
  mnw_struct saved_mnw;
  btn_hooks_t saved_btn_hooks;
};

// The project's fonts, copied from their Debian packages into the test
// bundle's resources under the names the program asks for.
void install_test_fonts();
// A file of the source tree's Resources/ copied into the test bundle's
// resources under its own name (once; tests run in parallel processes).
void install_project_resource(const std::string& name);
