// The immediate-mode widgets drawn on Mesa and read back: every skin cell
// lands where its texel rectangle says (coordinate sheets), and the click
// rules hold at the edges of each widget.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>

#include "core/OGL/OGL_linebreak.h"
#include "core/OGL/OGL_text.h"
#include "core/ui/butn.h"
#include "core/ui/butn_label.h"
#include "core/utils/runtime_records.h"
#include "widget_fixture.h"

namespace {

class Widgets : public WidgetGLTest {};

using T = WidgetGLTest::texel;

std::string g_tip;
bool g_menu = false;

void install_recording_hooks() {
  g_tip = "<none>";
  g_menu = false;
  btn_hooks.menu_open = [] { return g_menu; };
  btn_hooks.set_tip = [](const std::string& tip) { g_tip = tip; };
}

// Expected texel of a nine-part axis: near cap `lo`, tile `tile`, far cap
// `hi`, drawn `n` units long; i the unit index from the near edge.
int axis_texel(int i, int n, int lo, int hi, int tile) {
  if (i < lo) return i;
  if (i >= n - hi) return lo + tile + (i - (n - hi));
  return lo + (i - lo) % tile;
}

}  // namespace

TEST_F(Widgets, PushButtonBarHasCapsTilesAndACutTile) {
  // Style 3, width 100, centred at (200, 100): left cap over 0..10, tiles
  // of 32 over 10..90 (the third cut to 16), right cap over 90..100.
  BTN_frame1(3, 200, 100, 100, 61, 1);
  for (int i = 0; i < 100; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(texel_at(150 + i, 100), (T{989, 304 + axis_texel(i, 100, 10, 10, 32), 499}));
  }
  EXPECT_EQ(texel_at(155, 100).s, 309);
  EXPECT_EQ(texel_at(200, 100).s, 322);
  EXPECT_EQ(texel_at(239, 100).s, 329);  // last texel of the cut tile
  EXPECT_EQ(texel_at(240, 100).s, 346);  // right cap
  // Full height: 26 rows centred on y, t 486 at the bottom.
  EXPECT_EQ(texel_at(200, 87).t, 486);
  EXPECT_EQ(texel_at(200, 112).t, 511);
  EXPECT_EQ(texel_at(200, 86).sheet, 0);
  EXPECT_EQ(texel_at(200, 113).sheet, 0);
  EXPECT_EQ(texel_at(149, 100).sheet, 0);
  EXPECT_EQ(texel_at(250, 100).sheet, 0);
}

TEST_F(Widgets, BarsRoundTheirCentreAndWidthAndFollowTheWindow) {
  struct row {
    int style;
    float x, y, width;
    float x_off, y_off;
    int left, right;  // first and last lit column
    int row_y;        // a row inside the bar
    T first;          // texel of the first column at row_y
  };
  const row rows[] = {
      // x 200.5 rounds to 201; width 101 gives half 50.5 -> 51, drawn 102.
      {3, 200.5f, 100, 101, 0, 0, 150, 251, 100, {989, 304, 499}},
      // Styles 1 and 2 sit 3 units lower: centre 97, rows 84..109.
      {1, 200, 100, 100, 0, 0, 150, 249, 84, {989, 1, 487}},
      {2, 200, 100, 100, 0, 0, 150, 249, 84, {989, 102, 487}},
      // Style 9 is 4 units wider than asked.
      {9, 200, 100, 100, 0, 0, 148, 251, 100, {989, 262, 146}},
      // The window offset moves the bar.
      {3, 200, 100, 100, 30, 40, 180, 279, 140, {989, 304, 499}},
      // Elements sheet (s in 1024ths, t in 128ths): picture-button frame.
      {11, 300, 50, 60, 0, 0, 270, 329, 50, {990, 926, 112}},
      {12, 300, 50, 60, 0, 0, 270, 329, 50, {990, 975, 112}},
      {13, 300, 50, 60, 0, 0, 270, 329, 50, {990, 877, 112}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.style);
    clear(0, 0, 0);
    ogl_view.x_off = r.x_off;
    ogl_view.y_off = r.y_off;
    BTN_frame1(r.style, r.x, r.y, r.width, 61, 1);
    EXPECT_EQ(texel_at(r.left, r.row_y), r.first);
    EXPECT_EQ(texel_at(r.left - 1, r.row_y).sheet, 0);
    EXPECT_NE(texel_at(r.right, r.row_y).sheet, 0);
    EXPECT_EQ(texel_at(r.right + 1, r.row_y).sheet, 0);
  }
  // The tint is the colour asked for: colour 0 set to pure red keeps only
  // the red byte of the texel.
  clear(0, 0, 0);
  ogl_view.x_off = ogl_view.y_off = 0;
  colr.col_assign(100, 1, 0, 0);
  BTN_frame1(3, 200, 100, 100, 100, 1);
  const rgba8 p = pixel(155, 100);
  EXPECT_EQ(p.r, 309 & 255);
  EXPECT_EQ(p.g, 0);
  EXPECT_EQ(p.b, 0);
}

TEST_F(Widgets, SubPanelCutsItsNinePartsFromTheCell) {
  // Type 16 at (100, 100), 200 x 150: margins 9 left and right, 14 below,
  // 4 above, so the panel covers x 91..309, y 86..254; corners 35 x 30 of
  // the 100-texel cell at (203, 358), tiles 30 x 40.
  BTN_frame2(16, 100, 100, 200, 150, "", 1);
  for (int i : {0, 1, 34, 35, 64, 65, 150, 182, 183, 217}) {
    for (int j : {0, 29, 30, 69, 70, 109, 110, 137, 138, 167}) {
      SCOPED_TRACE(testing::Message() << i << "," << j);
      EXPECT_EQ(texel_at(91 + i, 86 + j), (T{989, 203 + axis_texel(i, 218, 35, 35, 30),
                                             358 + axis_texel(j, 168, 30, 30, 40)}));
    }
  }
  EXPECT_EQ(texel_at(90, 150).sheet, 0);
  EXPECT_EQ(texel_at(309, 150).sheet, 0);
  EXPECT_EQ(texel_at(200, 85).sheet, 0);
  EXPECT_EQ(texel_at(200, 254).sheet, 0);
}

TEST_F(Widgets, PopupPanelHasTallerBottomCorners) {
  // Type 20: corners 20 wide, 26 high below and 14 above, tiles 2 x 2;
  // margins 8, 13 below, 15 above.
  BTN_frame2(20, 100, 100, 100, 60, "", 1);
  const int x0 = 92, y0 = 87, wt = 116, ht = 88;
  for (int i : {0, 19, 20, 21, 57, 95, 96, 115}) {
    for (int j : {0, 25, 26, 27, 50, 73, 74, 87}) {
      SCOPED_TRACE(testing::Message() << i << "," << j);
      EXPECT_EQ(texel_at(x0 + i, y0 + j),
                (T{989, 70 + axis_texel(i, wt, 20, 20, 2), 315 + axis_texel(j, ht, 26, 14, 2)}));
    }
  }
}

TEST_F(Widgets, WizardPanelComesFromTheElementsSheet) {
  BTN_frame2(23, 210, 50, 580, 453, "", 1);
  // Margins of 1: x 209..791, y 49..504.
  const T corner = texel_at(209, 49);
  EXPECT_EQ(corner, (T{990, 982, 2}));
  const T centre = texel_at(500, 300);
  EXPECT_EQ(centre.sheet, 990);
  EXPECT_GE(centre.s, 996);
  EXPECT_LE(centre.s, 1008);
  EXPECT_GE(centre.t, 14);
  EXPECT_LE(centre.t, 30);
  EXPECT_EQ(texel_at(791, 300).sheet, 0);
  EXPECT_EQ(texel_at(790, 300).sheet, 990);
}

TEST_F(Widgets, PanelTitlesStandWhereTheirTypeSays) {
  // The title is drawn over the panel: compare with the untitled panel.
  auto title_box = [&](int type, const std::string& title) {
    clear(0, 0, 0);
    BTN_frame2(type, 100, 100, 300, 200, "", 1);
    std::vector<rgba8> before;
    for (int y = 260; y < 300; ++y)
      for (int x = 100; x < 400; ++x) before.push_back(pixel(x, y));
    clear(0, 0, 0);
    BTN_frame2(type, 100, 100, 300, 200, title, 1);
    box b;
    b.x0 = 400;
    b.y0 = 300;
    size_t k = 0;
    for (int y = 260; y < 300; ++y) {
      for (int x = 100; x < 400; ++x, ++k) {
        const rgba8 p = pixel(x, y);
        const rgba8 q = before[k];
        if (p.r == q.r && p.g == q.g && p.b == q.b) continue;
        b.x0 = std::min(b.x0, x);
        b.x1 = std::max(b.x1, x + 1);
        b.y0 = std::min(b.y0, y);
        b.y1 = std::max(b.y1, y + 1);
      }
    }
    return b;
  };
  // Centred for type 16; baseline at bottom + height - 16 = 284.
  const box centred = title_box(16, "Title");
  ASSERT_FALSE(centred.empty());
  const float w = OGL_measure_string("Title");
  EXPECT_NEAR((centred.x0 + centred.x1) / 2.0, 250.0, 2.0);
  EXPECT_NEAR(centred.x1 - centred.x0, w, 2.0);
  EXPECT_GE(centred.y0, 282);  // a baseline at 284 (no descenders)
  EXPECT_LE(centred.y0, 285);
  // Type 23 starts at left + 10; type 14 stands 3 units higher.
  const box left = title_box(23, "Title");
  ASSERT_FALSE(left.empty());
  EXPECT_NEAR(left.x0, 110, 1.5);
  const box high = title_box(14, "Title");
  ASSERT_FALSE(high.empty());
  EXPECT_EQ(high.y0, centred.y0 + 3);
}

TEST_F(Widgets, WindowFrameAndSubPanelDefaults) {
  wins.wind_dx = 700;
  wins.wind_dy = 380;
  float right = 0, top = 0;
  BTN_subwin(0, 16, -1, -1, -1, -1, "", &right, &top);
  EXPECT_EQ(right, 700);
  EXPECT_EQ(top, 362);
  // Panel at (10, 10), 680 x 342: drawn from x 1 to 699, y -4 to 356.
  EXPECT_EQ(texel_at(1, 200).s, 203);
  EXPECT_EQ(texel_at(0, 200).sheet, 0);
  EXPECT_EQ(texel_at(698, 200).s, 302);
  EXPECT_EQ(texel_at(699, 200).sheet, 0);
  EXPECT_EQ(texel_at(300, 355).t, 457);
  EXPECT_EQ(texel_at(300, 356).sheet, 0);
  // Null outputs are skipped; a given size stays.
  clear(0, 0, 0);
  BTN_subwin(20, 16, 50, 60, 100, -1, "", nullptr, &top);
  EXPECT_EQ(top, 60 + (380 - 28 - 60 - 20) + 10);

  // The titled window frame covers the window with the close boxes (here a
  // window that has them), then nothing more for inner 24.
  clear(0, 0, 0);
  stls[k_stls_window_title] = "";
  wins.wind_now = 998;
  BTN_fillwin(1, 24);
  EXPECT_EQ(texel_at(-9 + 9, 200).s, 1 + 9);  // panel 14: x from -9
  EXPECT_EQ(texel_at(16, 370), (T{989, 129, 187}));
  EXPECT_EQ(texel_at(684, 370), (T{989, 129, 187}));
  // The alert's window (994) has none.
  clear(0, 0, 0);
  wins.wind_now = 994;
  BTN_fillwin(1, 24);
  EXPECT_NE(texel_at(16, 370).s, 129);
  // inner 2 adds the header bar; another inner adds an inset panel.
  clear(0, 0, 0);
  BTN_fillwin(0, 2);
  EXPECT_EQ(texel_at(350, 380 - 50 - 3).s, 102 + 20 + (350 - 20) % 60);
  clear(0, 0, 0);
  BTN_fillwin(0, 16);
  EXPECT_EQ(texel_at(1, 200).s, 203);
}

TEST_F(Widgets, CloseBoxesHitTestWithInclusiveEdges) {
  wins.wind_dx = 700;
  wins.wind_dy = 380;
  struct row {
    float x, y;
    int hit;
  };
  const row rows[] = {{7, 370, 1},   {6, 370, 0},      {25, 370, 1},  {25.01f, 370, 0},
                      {16, 361, 1},  {16, 360.9f, 0},  {16, 379, 1},  {16, 379.1f, 0},
                      {675, 370, 1}, {674.9f, 370, 0}, {693, 370, 1}, {694, 370, 0}};
  for (const row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.x << "," << r.y);
    mouse(r.x, r.y, true);
    EXPECT_EQ(BTN_zap_boxes(0), r.hit);
    mouse(r.x, r.y);
    EXPECT_EQ(BTN_zap_boxes(0), 0);  // no press, no hit
  }
  // Pressed look; a press in the left box leaves the right box undrawn.
  clear(0, 0, 0);
  mouse(16, 370);
  BTN_zap_boxes(1);
  EXPECT_EQ(texel_at(16, 370), (T{989, 129, 206}));
  EXPECT_EQ(texel_at(684, 370), (T{989, 129, 206}));
  clear(0, 0, 0);
  mouse(16, 370, true);
  EXPECT_EQ(BTN_zap_boxes(0), 1);
  EXPECT_EQ(texel_at(16, 370), (T{989, 129, 187}));
  EXPECT_EQ(texel_at(684, 370).sheet, 0);
}

TEST_F(Widgets, CheckBoxAndRadioShowTheirCells) {
  struct row {
    int radio, value;
    T centre;
  };
  for (const row& r : {row{0, 0, {989, 148, 184}},
                       {0, 1, {989, 148, 203}},
                       {1, 0, {989, 92, 129}},
                       {1, 1, {989, 92, 148}}}) {
    SCOPED_TRACE(testing::Message() << r.radio << r.value);
    clear(0, 0, 0);
    int v = r.value;
    EXPECT_EQ(BTN_bool(400, 300, &v, "", r.radio), 0);
    EXPECT_EQ(v, r.value);
    // An 18 x 18 cell centred at (x, y + 3).
    EXPECT_EQ(texel_at(400, 300), r.centre);
    EXPECT_EQ(texel_at(391, 294).s, r.centre.s - 9);
    EXPECT_EQ(texel_at(391, 294).t, r.centre.t - 6);
    EXPECT_EQ(texel_at(390, 300).sheet, 0);
    EXPECT_EQ(texel_at(409, 300).sheet, 0);
    EXPECT_EQ(texel_at(400, 293).sheet, 0);
    EXPECT_EQ(texel_at(400, 312).sheet, 0);
  }
}

TEST_F(Widgets, CheckBoxTogglesOnThePressInsideItsBox) {
  install_recording_hooks();
  struct row {
    float dx, dy;
    int hit;
  };
  for (const row& r : {row{-8, -4, 1},
                       {8, 12, 1},
                       {0, 0, 1},
                       {-8.01f, 0, 0},
                       {8.01f, 0, 0},
                       {0, -4.01f, 0},
                       {0, 12.01f, 0}}) {
    SCOPED_TRACE(testing::Message() << r.dx << "," << r.dy);
    int v = 0;
    g_tip = "<none>";
    mouse(400 + r.dx, 300 + r.dy, true);
    EXPECT_EQ(BTN_bool(400, 300, &v, "Left|Right{the tip", 0), r.hit);
    EXPECT_EQ(v, r.hit);
    EXPECT_EQ(g_tip, r.hit ? "the tip" : "<none>");
  }
  // Hovering sets the tip without toggling; a second press toggles back.
  int v = 1;
  mouse(400, 300);
  EXPECT_EQ(BTN_bool(400, 300, &v, "{hover", 0), 0);
  EXPECT_EQ(g_tip, "hover");
  EXPECT_EQ(v, 1);
  mouse(400, 300, true);
  EXPECT_EQ(BTN_bool(400, 300, &v, "", 0), 1);
  EXPECT_EQ(v, 0);
  mouse(400, 300, false, true);  // the release does nothing
  EXPECT_EQ(BTN_bool(400, 300, &v, "", 0), 0);
  EXPECT_EQ(v, 0);
  // A value other than 0 or 1 counts as set and is cleared.
  v = 7;
  mouse(400, 300, true);
  EXPECT_EQ(BTN_bool(400, 300, &v, "", 0), 1);
  EXPECT_EQ(v, 0);
  // With a menu open the widget ignores the press and sets no tip.
  g_menu = true;
  g_tip = "<none>";
  EXPECT_EQ(BTN_bool(400, 300, &v, "{x", 0), 0);
  EXPECT_EQ(v, 0);
  EXPECT_EQ(g_tip, "<none>");
}

TEST_F(Widgets, RadioButtonSetsItsNumber) {
  int v = 1;
  mouse(400, 300, true);
  EXPECT_EQ(BTN_is_int(400, 300, &v, 2, ""), 1);
  EXPECT_EQ(v, 2);
  // Pressing the lit radio reports the press and keeps the value.
  EXPECT_EQ(BTN_is_int(400, 300, &v, 2, ""), 1);
  EXPECT_EQ(v, 2);
  // Drawn lit (the chosen cell) when the value matches.
  clear(0, 0, 0);
  mouse(0, 0);
  EXPECT_EQ(BTN_is_int(400, 300, &v, 2, ""), 0);
  EXPECT_EQ(texel_at(400, 300).t, 148);
  EXPECT_EQ(BTN_is_int(400, 200, &v, 3, ""), 0);
  EXPECT_EQ(texel_at(400, 200).t, 129);
  EXPECT_EQ(v, 2);
}

TEST_F(Widgets, PushButtonCountsAPressAndReleaseOverIt) {
  install_recording_hooks();
  auto button = [&] { return BTN_action(400, 300, 100, 0, 1, "OK{press it", "-"); };
  // Press, then release over it: one click, in the release frame.
  mouse(400, 300, true);
  EXPECT_EQ(button(), 0);
  EXPECT_EQ(btn_being_clicked, 1);
  EXPECT_EQ(btn_x_center, 400);
  EXPECT_EQ(btn_y_center, 300);
  EXPECT_EQ(g_tip, "press it");
  mouse(410, 305);
  EXPECT_EQ(button(), 0);
  mouse(410, 305, false, true);
  EXPECT_EQ(button(), 1);
  EXPECT_EQ(btn_being_clicked, 0);
  EXPECT_EQ(btn_x_center, -1);
  mouse(410, 305);
  EXPECT_EQ(button(), 0);

  // Press, move off, release: nothing, and the press is forgotten.
  mouse(400, 300, true);
  button();
  mouse(600, 300, false, true);
  EXPECT_EQ(button(), 0);
  EXPECT_EQ(btn_being_clicked, 0);
  EXPECT_EQ(btn_x_center, -1);
  // ... so pressing again and releasing over it counts normally.
  mouse(400, 300, true);
  button();
  mouse(400, 300, false, true);
  EXPECT_EQ(button(), 1);

  // A release with no press over this button is nothing.
  mouse(400, 300, false, true);
  EXPECT_EQ(button(), 0);

  // A release over the button while a menu is open cancels the press.
  mouse(400, 300, true);
  button();
  g_menu = true;
  mouse(400, 300, false, true);
  EXPECT_EQ(button(), 0);
  EXPECT_EQ(btn_being_clicked, 0);
  g_menu = false;
  // With a menu open a press records nothing.
  g_menu = true;
  mouse(400, 300, true);
  button();
  EXPECT_EQ(btn_being_clicked, 0);
  g_menu = false;
}

TEST_F(Widgets, PushButtonBoxEdgesAndAutomaticWidth) {
  struct row {
    float x, y;
    int hit;
  };
  for (const row& r : {row{350, 300, 1},
                       {450, 300, 1},
                       {400, 290, 1},
                       {400, 310, 1},
                       {349.99f, 300, 0},
                       {450.01f, 300, 0},
                       {400, 289.99f, 0},
                       {400, 310.01f, 0}}) {
    SCOPED_TRACE(testing::Message() << r.x << "," << r.y);
    mouse(r.x, r.y, true);
    BTN_action(400, 300, 100, 0, 1, "OK", "-");
    mouse(r.x, r.y, false, true);
    EXPECT_EQ(BTN_action(400, 300, 100, 0, 1, "OK", "-"), r.hit);
  }
  // Width 0: the left text's width plus 21.
  const float half = (OGL_measure_string("OK") + 21.0f) / 2.0f;
  ASSERT_GT(half, 10.5f);
  for (auto [dx, hit] : {std::pair{half, 1}, {half + 0.05f, 0}}) {
    mouse(400 + dx, 300, true);
    BTN_action(400, 300, 0, 0, 1, "OK", "-");
    mouse(400 + dx, 300, false, true);
    EXPECT_EQ(BTN_action(400, 300, 0, 0, 1, "OK", "-"), hit) << dx;
  }
}

TEST_F(Widgets, ButtonsAtOneCentreAreOneButton) {
  // Both drawn every frame at the same centre: the press marks the centre,
  // the first one drawn in the release frame takes the click and clears it.
  mouse(400, 300, true);
  BTN_action(400, 300, 100, 0, 1, "A", "-");
  BTN_action(400, 300, 60, 0, 1, "B", "-");
  mouse(400, 300, false, true);
  EXPECT_EQ(BTN_action(400, 300, 100, 0, 1, "A", "-"), 1);
  EXPECT_EQ(BTN_action(400, 300, 60, 0, 1, "B", "-"), 0);
  // A press on B (A not under the mouse) still completes on A's release.
  mouse(425, 300, true);
  BTN_action(400, 300, 60, 0, 1, "B", "-");
  mouse(400, 300, false, true);
  EXPECT_EQ(BTN_action(400, 300, 100, 0, 1, "A", "-"), 1);
  // A button at another centre is not pressed by it.
  mouse(400, 300, true);
  BTN_action(400, 300, 100, 0, 1, "A", "-");
  mouse(400, 300, false, true);
  EXPECT_EQ(BTN_action(400.5f, 300, 100, 0, 1, "C", "-"), 0);
  EXPECT_EQ(btn_being_clicked, 1);  // kept until A is drawn in a release frame
  EXPECT_EQ(BTN_action(400, 300, 100, 0, 1, "A", "-"), 1);
}

TEST_F(Widgets, PushButtonShowsItsPressedLookWhileHeldOver) {
  // Idle: the button strip (t 499 at the centre row); held over: the
  // pressed overlay (t 472); held but moved off: idle again.
  BTN_action(400, 300, 100, 0, 1, "", "-");
  EXPECT_EQ(texel_at(360, 300), (T{989, 314, 499}));
  mouse(400, 300, true);
  BTN_action(400, 300, 100, 0, 1, "", "-");  // the press is recorded after drawing
  clear(0, 0, 0);
  mouse(400, 300);
  BTN_action(400, 300, 100, 0, 1, "", "-");
  EXPECT_EQ(texel_at(360, 300), (T{989, 314, 472}));
  clear(0, 0, 0);
  mouse(500, 300);
  BTN_action(400, 300, 100, 0, 1, "", "-");
  EXPECT_EQ(texel_at(360, 300).t, 499);
  // Mode 0 with lit: lit while idle.
  clear(0, 0, 0);
  btn_being_clicked = 0;
  btn_x_center = btn_y_center = -1;
  BTN_action(400, 200, 100, 1, 0, "", "-");
  EXPECT_EQ(texel_at(360, 200).t, 472);
  // Mode 1 ignores lit.
  clear(0, 0, 0);
  BTN_action(400, 200, 100, 1, 1, "", "-");
  EXPECT_EQ(texel_at(360, 200).t, 499);
}

TEST_F(Widgets, PushButtonLabelAndNote) {
  // The label centred on the button, the note 10 units right of it.
  BTN_action(400, 300, 100, 0, 1, "", "-");
  std::vector<T> bare;
  for (int x = 350; x < 450; ++x) bare.push_back(texel_at(x, 297));
  clear(0, 0, 0);
  BTN_action(400, 300, 100, 0, 1, "OK", "A note");
  int changed = 0, lo = 1000, hi = 0;
  for (int x = 350; x < 450; ++x) {
    if (texel_at(x, 297) == bare[x - 350]) continue;
    ++changed;
    lo = std::min(lo, x);
    hi = std::max(hi, x);
  }
  EXPECT_GT(changed, 3);
  EXPECT_NEAR((lo + hi + 1) / 2.0, 400, 2.0);
  EXPECT_FALSE(lit_box(460, 295, 560, 320).empty());
  clear(0, 0, 0);
  BTN_action(400, 300, 100, 0, 1, "OK", "-");
  EXPECT_TRUE(lit_box(452, 280, 600, 320).empty());
}

TEST_F(Widgets, LongLabelsSplitInTwoLinesExceptCentredOrDashed) {
  auto draw = [&](const std::string& text, int align) {
    clear(0, 0, 0);
    BTN_util_draw_label(400, 300, align, text, 0, 1);
    return lit_box(0, 200, 800, 400);
  };
  const box one = draw("Download", 0);
  ASSERT_FALSE(one.empty());
  const box split = draw("Download folder", 0);
  ASSERT_FALSE(split.empty());
  // First line 5 units higher than a one-line label, second 10 below it.
  EXPECT_EQ(split.y1, one.y1 + 5);
  EXPECT_GT(split.y1 - split.y0, 14);
  EXPECT_LE(split.x1, 401);  // right-aligned at x
  // "Download" is the longer line: about as wide as alone.
  EXPECT_NEAR(split.x1 - split.x0, one.x1 - one.x0, 2);

  const box centred = draw("Download folder", 1);
  EXPECT_LT(centred.y1 - centred.y0, 14);
  EXPECT_NEAR((centred.x0 + centred.x1) / 2.0, 400, 2.0);
  const box dashed = draw("-Download folder", 0);
  EXPECT_LT(dashed.y1 - dashed.y0, 14);
  EXPECT_EQ(dashed.x1 - dashed.x0, centred.x1 - centred.x0);
  const box left = draw("Download folder", 2);
  EXPECT_GE(left.x0, 399);
  EXPECT_GT(left.y1 - left.y0, 14);
  // Twelve characters stay on one line; a split point at either end is
  // not used.
  EXPECT_LT(draw("Download fol", 0).y1 - draw("Download fol", 0).y0, 14);
  EXPECT_LT(draw("Downloadfolde/", 0).y1 - draw("Downloadfolde/", 0).y0, 14);
  // Lengths count characters: eight Cyrillic letters (16 bytes) stay whole,
  // fourteen split at the blank.
  EXPECT_LT(draw("Папка да", 0).y1 - draw("Папка да", 0).y0, 14);
  EXPECT_GT(draw("Папка загрузки", 0).y1 - draw("Папка загрузки", 0).y0, 14);
  // Highlight draws in colour 94 (yellow here), else 52 (white).
  clear(0, 0, 0);
  BTN_util_draw_label(400, 300, 1, "Hi", 1, 1);
  EXPECT_GT(count_pixels(380, 290, 420, 310, {255, 255, 0, 255}, 60), 0);
  EXPECT_EQ(count_pixels(380, 290, 420, 310, {255, 255, 255, 255}, 60), 0);
  clear(0, 0, 0);
  BTN_util_draw_label(400, 300, 1, "Hi", 0, 1);
  EXPECT_EQ(count_pixels(380, 290, 420, 310, {255, 255, 0, 255}, 60), 0);
  EXPECT_GT(count_pixels(380, 290, 420, 310, {255, 255, 255, 255}, 60), 0);
  // Nothing for an empty text.
  EXPECT_TRUE(draw("", 0).empty());
}

// English labels split at the blank, '-' or '/' nearest their middle.
TEST(LabelLines, SpacedLabelsSplitAtTheBlankHyphenOrSlashNearestTheMiddle) {
  const struct {
    const char* text;
    int align;
    const char* first;
    const char* second;
  } rows[] = {
      {"Operating System to download Skyrend for:", 0, "Operating System to",
       "download Skyrend for:"},
      {"(Install and copy the entire Skyrend folder to another computer if you like)", 2,
       "(Install and copy the entire Skyrend", "folder to another computer if you like)"},
      {"Get the new beta as a demo if available. Leave this off unless you want to participate "
       "in the Skyrend beta program!",
       2, "Get the new beta as a demo if available. Leave this off",
       "unless you want to participate in the Skyrend beta program!"},
      {"Send diagnostic and usage data to Tessory.", 2, "Send diagnostic and",
       "usage data to Tessory."},
      {"Update the Skyrend Demo", 0, "Update the", "Skyrend Demo"},
      {"Beta-versions-only here", 0, "Beta-versions-", "only here"},
      {"Path/to/the/folder/here", 2, "Path/to/the/", "folder/here"},
      {"Location: /home/user/x", 0, "Location:", "/home/user/x"},
      {"Downloadfolde/", 0, "Downloadfolde/", ""},    // a place at the very end is not used
      {"Downloadfold/x", 0, "Downloadfold/x", ""},    // nor one that leaves one character
      {"Download fol", 0, "Download fol", ""},        // twelve characters stay whole
      {"Download folder", 1, "Download folder", ""},  // centred: one line
      {"-Download folder", 0, "Download folder", ""},
      {"\xD0\x9F\xD0\xB0\xD0\xBF\xD0\xBA\xD0\xB0 \xD0\xB7\xD0\xB0\xD0\xB3\xD1\x80\xD1\x83"
       "\xD0\xB7\xD0\xBA\xD0\xB8",
       0, "\xD0\x9F\xD0\xB0\xD0\xBF\xD0\xBA\xD0\xB0",
       "\xD0\xB7\xD0\xB0\xD0\xB3\xD1\x80\xD1\x83\xD0\xB7\xD0\xBA\xD0\xB8"},
      {"", 0, "", ""},
  };
  for (const auto& r : rows) {
    std::string first = "x", second = "x";
    BTN_label_lines(r.text, r.align, &first, &second);
    EXPECT_EQ(first, r.first) << r.text;
    EXPECT_EQ(second, r.second) << r.text;
  }
}

// The Japanese labels (every translated label with a "|", the preferences'
// among them) break where Japanese text may and between two words, not
// inside one ("Skyrend をダ" / "ウンロードする OS：" would cut "download"
// in two): no line starts with closing punctuation, a prolonged sound mark
// or a small kana, none ends with an opening bracket, and the two lines are
// about as long.
TEST(LabelLines, JapaneseLabelsBreakAtJapaneseBreakPlacesNearTheMiddle) {
  {
    // Skyrend をダウンロードする OS：
    std::string first, second;
    BTN_label_lines(
        "Skyrend \xE3\x82\x92\xE3\x83\x80\xE3\x82\xA6\xE3\x83\xB3\xE3\x83\xAD"
        "\xE3\x83\xBC\xE3\x83\x89\xE3\x81\x99\xE3\x82\x8B OS\xEF\xBC\x9A",
        0, &first, &second);
    EXPECT_EQ(first, "Skyrend \xE3\x82\x92");  // Skyrend を
    // ダウンロードする OS：
    EXPECT_EQ(second,
              "\xE3\x83\x80\xE3\x82\xA6\xE3\x83\xB3\xE3\x83\xAD\xE3\x83\xBC\xE3\x83\x89"
              "\xE3\x81\x99\xE3\x82\x8B OS\xEF\xBC\x9A");
  }
  std::ifstream in(std::string(SKR_SOURCE_DIR) + "/Resources/Japanese.txt");
  ASSERT_TRUE(in);
  const std::string no_start[] = {"\xEF\xBC\x89", "\xE3\x80\x8D",
                                  "\xE3\x80\x81", "\xE3\x80\x82",
                                  "\xEF\xBC\x81", "\xEF\xBC\x9A",
                                  "\xE3\x83\xBC", "\xE3\x81\x81",
                                  "\xE3\x81\x83", "\xE3\x81\x85",
                                  "\xE3\x81\x87", "\xE3\x81\x89",
                                  "\xE3\x81\xA3", "\xE3\x82\x83",
                                  "\xE3\x82\x85", "\xE3\x82\x87",
                                  "\xE3\x82\xA1", "\xE3\x82\xA3",
                                  "\xE3\x82\xA5", "\xE3\x82\xA7",
                                  "\xE3\x82\xA9", "\xE3\x83\x83",
                                  "\xE3\x83\xA3", "\xE3\x83\xA5",
                                  "\xE3\x83\xA7", " "};
  // （ 「
  const std::string no_end[] = {"\xEF\xBC\x88", "\xE3\x80\x8C"};
  const auto chars = [](const std::string& s) {
    int n = 0;
    for (unsigned char c : s) n += (c & 0xC0) != 0x80;
    return n;
  };
  {
    // ＳｋｙｒｅｎｄＩｎｓｔａｌｌｅｒを: the fullwidth word has no place
    // between words inside it, and the one before "を" leaves one character:
    // the place inside the word nearest the middle stays.
    std::string first, second;
    BTN_label_lines(
        "\xEF\xBC\xB3\xEF\xBD\x8B\xEF\xBD\x99\xEF\xBD\x92\xEF\xBD\x85\xEF\xBD\x8E\xEF\xBD\x84\xEF"
        "\xBC\xA9\xEF\xBD\x8E\xEF\xBD\x93\xEF\xBD\x94\xEF\xBD\x81\xEF\xBD\x8C\xEF\xBD\x8C\xEF\xBD"
        "\x85\xEF\xBD\x92\xE3\x82\x92",
        2, &first, &second);
    EXPECT_EQ(first,
              "\xEF\xBC\xB3\xEF\xBD\x8B\xEF\xBD\x99\xEF\xBD\x92\xEF\xBD\x85\xEF\xBD\x8E\xEF\xBD\x84"
              "\xEF\xBC\xA9");
    EXPECT_EQ(second,
              "\xEF\xBD\x8E\xEF\xBD\x93\xEF\xBD\x94\xEF\xBD\x81\xEF\xBD\x8C\xEF\xBD\x8C\xEF\xBD\x85"
              "\xEF\xBD\x92\xE3\x82\x92");
  }
  {
    // ABCDEFGHIをダウンロードをABCDEFGH: the places between words before and
    // after "ダウンロード" lie as near the middle: the earlier is taken.
    std::string first, second;
    BTN_label_lines(
        "ABCDEFGHI\xE3\x82\x92\xE3\x83\x80\xE3\x82\xA6\xE3\x83\xB3\xE3\x83\xAD\xE3\x83\xBC\xE3\x83"
        "\x89\xE3\x82\x92"
        "ABCDEFGH",
        0, &first, &second);
    EXPECT_EQ(first, "ABCDEFGHI\xE3\x82\x92");
    EXPECT_EQ(second,
              "\xE3\x83\x80\xE3\x82\xA6\xE3\x83\xB3\xE3\x83\xAD\xE3\x83\xBC\xE3\x83\x89\xE3\x82"
              "\x92"
              "ABCDEFGH");
  }
  int labels = 0;
  for (std::string line; std::getline(in, line);) {
    const size_t sep = line.find("====");
    if (line.rfind("STRING ", 0) != 0 || sep == std::string::npos) continue;
    const std::string translated = line.substr(sep + 4);
    if (translated.find('|') == std::string::npos) continue;
    std::string left, right, tip;
    BTN_expand_label(translated, &left, &right, &tip);
    for (const auto& [part, align] : {std::pair{left, 0}, std::pair{right, 2}}) {
      if (chars(part) <= 12 || part[0] == '-') continue;
      ++labels;
      std::string first, second;
      BTN_label_lines(part, align, &first, &second);
      SCOPED_TRACE(part);
      ASSERT_FALSE(second.empty());
      // The lines are the text, with at most the blanks between them left off.
      ASSERT_EQ(part.rfind(first, 0), 0u);
      ASSERT_GE(part.size(), first.size() + second.size());
      EXPECT_EQ(part.substr(part.size() - second.size()), second);
      EXPECT_EQ(part.substr(first.size(), part.size() - first.size() - second.size())
                    .find_first_not_of(' '),
                std::string::npos);
      for (const std::string& c : no_start) EXPECT_NE(second.rfind(c, 0), 0u) << second;
      for (const std::string& c : no_end)
        EXPECT_FALSE(first.size() >= c.size() &&
                     first.compare(first.size() - c.size(), c.size(), c) == 0)
            << first;
      EXPECT_LE(std::abs(chars(first) - chars(second)), 4) << first << " / " << second;
      // Between two words as ICU's dictionary finds them.
      const auto* b = reinterpret_cast<const unsigned char*>(part.data());
      OGL_line_breaks breaks(b, b + part.size());
      EXPECT_TRUE(breaks.word_boundary(b + part.size() - second.size()))
          << first << " / " << second;
    }
  }
  // The preferences' two (the system to download for), the three check
  // boxes' texts.
  EXPECT_GE(labels, 5);
}

TEST_F(Widgets, ElementIsOneTexelPerUnit) {
  BTN_util_element(300, 200, 167, 187, 5, 4, 61);
  EXPECT_EQ(texel_at(295, 196), (T{989, 162, 183}));
  EXPECT_EQ(texel_at(304, 203), (T{989, 171, 190}));
  EXPECT_EQ(texel_at(294, 200).sheet, 0);
  EXPECT_EQ(texel_at(305, 200).sheet, 0);
  EXPECT_EQ(texel_at(300, 195).sheet, 0);
  EXPECT_EQ(texel_at(300, 204).sheet, 0);
}

TEST(WidgetsDeathTest, BadStyleOrTypeIsFatal) {
  testing::FLAGS_gtest_death_test_style = "threadsafe";
  EXPECT_EXIT(BTN_frame1(14, 0, 0, 10, 61, 1), testing::ExitedWithCode(1),
              "Bad BTN_frame1 call!(.|\n)*\\(butn:584\\)");
  EXPECT_EXIT(BTN_frame2(13, 0, 0, 10, 10, "The title", 1), testing::ExitedWithCode(1),
              "Bad BTN_frame2 call!(.|\n)*The title(.|\n)*\\(butn:651\\)");
}
