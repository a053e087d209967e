// Text drawn on Mesa and read back: glyphs land exactly in their boxes with
// the atlas's coverage, lines wrap one line height lower, fractional
// positions snap to whole pixels, the atlas texture equals the CPU atlas, and
// the entry points and the deferred draw context draw through the fonts.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/GUI/gui_fonts.h"
#include "core/GUI/wins.h"
#include "core/OGL/OGL_draw2d.h"
#include "core/OGL/OGL_font.h"
#include "core/OGL/OGL_text.h"
#include "core/OGL/colr.h"
#include "core/TEX/TEX_obj.h"
#include "core/TEX/tman.h"
#include "core/ui/hl_init.h"
#include "font_support.h"
#include "shader_fixture.h"

namespace {

constexpr int kWhite = 100;  // above 42: never tinted
constexpr int kRed = 101;
const char* const kBlock = "\xE2\x96\x88";  // U+2588 FULL BLOCK

class TextDraw : public LegacyGLTest {
 protected:
  colr_class saved_colr;
  wins_class saved_wins;
  OGL_view_struct saved_wins_view;
  int saved_language = 0;
  void SetUp() override {
    LegacyGLTest::SetUp();
    if (HasFatalFailure()) return;
    install_test_fonts();
    saved_colr = colr;
    saved_wins = wins;
    saved_wins_view = ogl_view;
    saved_language = mnw.language;
    mnw.language = 0;
    ogl_view.x_off = ogl_view.y_off = 0;
    ogl_view.x_pix = gl->width;
    ogl_view.y_pix = gl->height;
    colr.col_assign(kWhite, 1, 1, 1);
    colr.col_assign(kRed, 1, 0, 0);
    TEX_reset_bind();
    clear(0, 0, 0);
  }
  void TearDown() override {
    OGL_font::release_gl();
    gui_fonts_reset_for_test();
    delete_all_textures();
    colr = saved_colr;
    wins = saved_wins;
    ogl_view = saved_wins_view;
    mnw.language = saved_language;
    LegacyGLTest::TearDown();
  }
  // The red channel of the whole frame, bottom row first.
  std::vector<unsigned char> frame_red() {
    std::vector<unsigned char> rgba((size_t)gl->width * gl->height * 4);
    glReadPixels(0, 0, gl->width, gl->height, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    std::vector<unsigned char> red((size_t)gl->width * gl->height);
    for (size_t i = 0; i < red.size(); ++i) red[i] = rgba[i * 4];
    return red;
  }
  // The box of lit pixels (x0, y0, x1, y1, exclusive); all -1 when none.
  static void lit_box(const std::vector<unsigned char>& red, int w, int h, int box[4]) {
    box[0] = box[1] = 1 << 30;
    box[2] = box[3] = -1;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        if (red[(size_t)y * w + x]) {
          box[0] = std::min(box[0], x);
          box[1] = std::min(box[1], y);
          box[2] = std::max(box[2], x + 1);
          box[3] = std::max(box[3], y + 1);
        }
    if (box[2] < 0) box[0] = box[1] = -1;
  }
  static const unsigned char* u(const std::string& s) {
    return reinterpret_cast<const unsigned char*>(s.data());
  }
  float draw(OGL_font* f, const std::string& s, float x, float y, float wrap = 0,
             just_t just = just_left, float fixed = 0) {
    return f->draw_range(kWhite, x, y, u(s), u(s) + s.size(), fixed, wrap, just, 1.0f);
  }
};

TEST_F(TextDraw, GlyphDrawnExactlyInItsBoxWithTheAtlasCoverage) {
  OGL_font* f = font_from_enum(gui_font_std);
  ASSERT_NE(f, nullptr);
  for (const std::string& s : {std::string(kBlock), std::string("A"), std::string("g")}) {
    clear(0, 0, 0);
    EXPECT_FLOAT_EQ(draw(f, s, 100, 200), 200.0f);
    const unsigned int code = OGL_utf8_decode(u(s), u(s) + s.size());
    const OGL_char_info& g = f->glyphs.at(code);
    ASSERT_EQ(g.missing, 0);
    const int x0 = 100 + (int)g.left, y0 = 200 + (int)g.bottom;
    const int w = g.x1 - g.x0, h = g.y1 - g.y0;
    const std::vector<unsigned char> red = frame_red();
    int box[4];
    lit_box(red, gl->width, gl->height, box);
    // Every lit pixel is inside the glyph's box, and each equals the cell's
    // coverage (white over black).
    EXPECT_GE(box[0], x0) << s;
    EXPECT_GE(box[1], y0) << s;
    EXPECT_LE(box[2], x0 + w) << s;
    EXPECT_LE(box[3], y0 + h) << s;
    int mismatches = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const int want = f->atlas[(g.y0 + y) * f->atlas_width + g.x0 + x];
        const int got = red[(size_t)(y0 + y) * gl->width + x0 + x];
        if (std::abs(want - got) > 1) ++mismatches;
      }
    EXPECT_EQ(mismatches, 0) << s;
  }
  // The full block covers its whole box with full coverage away from its
  // edge rows and columns (which the outline may cover only in part).
  clear(0, 0, 0);
  draw(f, kBlock, 100, 200);
  const OGL_char_info& b = f->glyphs.at(0x2588);
  const int x0 = 100 + (int)b.left, y0 = 200 + (int)b.bottom;
  const int w = b.x1 - b.x0, h = b.y1 - b.y0;
  ASSERT_GT(w, 2);
  ASSERT_GT(h, 2);
  EXPECT_EQ(count_pixels(x0 + 1, y0 + 1, x0 + w - 1, y0 + h - 1, {255, 255, 255, 255}),
            (w - 2) * (h - 2));
}

TEST_F(TextDraw, AtlasTextureEqualsTheCpuAtlas) {
  OGL_font* f = font_from_enum(gui_font_std);
  draw(f, "Atlas \xD0\x96 \xE6\x97\xA5", 50, 50);
  ASSERT_NE(f->texture, nullptr);
  EXPECT_EQ(f->dirty, 0);
  std::vector<unsigned char> tex((size_t)f->atlas_width * f->atlas_height);
  glBindTexture(GL_TEXTURE_2D, f->texture->gl_name.load());
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glGetTexImage(GL_TEXTURE_2D, 0, GL_ALPHA, GL_UNSIGNED_BYTE, tex.data());
  TEX_reset_bind();
  EXPECT_TRUE(std::equal(tex.begin(), tex.end(), f->atlas));

  // Drawing known glyphs uploads nothing; a new glyph uploads the atlas.
  // A mark in the never-used texel (0, 0) of the CPU atlas shows which.
  auto texel0 = [&] {
    std::vector<unsigned char> t((size_t)f->atlas_width * f->atlas_height);
    glBindTexture(GL_TEXTURE_2D, f->texture->gl_name.load());
    glGetTexImage(GL_TEXTURE_2D, 0, GL_ALPHA, GL_UNSIGNED_BYTE, t.data());
    TEX_reset_bind();
    return (int)t[0];
  };
  f->atlas[0] = 77;
  draw(f, "Atlas", 50, 50);
  EXPECT_EQ(texel0(), 0);
  draw(f, "\xE3\x81\x82", 50, 50);
  EXPECT_EQ(texel0(), 77);
  f->atlas[0] = 0;
}

TEST_F(TextDraw, WrappedLineIsOneLineHeightLower) {
  OGL_font* f = font_from_enum(gui_font_std);
  const float adv = f->require_char(0x2588);
  const float lh = f->line_height();
  ft_reference ref(system_font_path("DejaVuSans.ttf"), 10.5f);
  ASSERT_FLOAT_EQ(lh, ref.line_height());
  const std::string two = std::string(kBlock) + " " + kBlock;

  // Unwrapped: one line, both blocks side by side.
  clear(0, 0, 0);
  EXPECT_FLOAT_EQ(draw(f, two, 100, 300), 300.0f);
  int one_line[4];
  lit_box(frame_red(), gl->width, gl->height, one_line);

  // Room for one block only: the second goes one line height lower, at x.
  clear(0, 0, 0);
  EXPECT_FLOAT_EQ(draw(f, two, 100, 300, adv * 1.5f), 300.0f - 2 * lh);
  int wrapped[4];
  lit_box(frame_red(), gl->width, gl->height, wrapped);
  const OGL_char_info& g = f->glyphs.at(0x2588);
  const int h = g.y1 - g.y0;
  EXPECT_EQ(wrapped[1], 300 + (int)g.bottom - (int)lh);
  EXPECT_EQ(wrapped[3], 300 + (int)g.bottom + h);
  EXPECT_EQ(wrapped[0], one_line[0]);
  EXPECT_LT(wrapped[2], one_line[2]);

  // CR LF makes an empty line between; without wrapping LF overdraws.
  clear(0, 0, 0);
  EXPECT_FLOAT_EQ(draw(f, std::string(kBlock) + "\r\n" + kBlock, 100, 300, 500), 300.0f - 3 * lh);
  int crlf[4];
  lit_box(frame_red(), gl->width, gl->height, crlf);
  EXPECT_EQ(crlf[1], 300 + (int)g.bottom - 2 * (int)lh);
  clear(0, 0, 0);
  EXPECT_FLOAT_EQ(draw(f, std::string(kBlock) + "\n" + kBlock, 100, 300), 300.0f);
  int over[4];
  lit_box(frame_red(), gl->width, gl->height, over);
  EXPECT_EQ(over[3] - over[1], h);
  EXPECT_EQ(over[2] - over[0], g.x1 - g.x0);
}

TEST_F(TextDraw, EarlierLinesKeepTheirGlyphsWhenALaterLineGrowsTheAtlas) {
  OGL_font* f = font_from_enum(gui_font_std);
  const float lh = f->line_height();
  // The first line alone, drawn where it will stand in the two-line text.
  draw(f, "Ag", 100, 300);
  const std::vector<unsigned char> first_line = frame_red();

  // The second line brings glyphs the atlas does not hold yet, so the atlas
  // grows (and is uploaded again) after the first line was queued.
  const int height_before = f->atlas_height;
  clear(0, 0, 0);
  draw(f, "Ag\n\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E", 100, 300, 500);
  ASSERT_GT(f->atlas_height, height_before);
  std::vector<unsigned char> both = frame_red();
  // Only the rows of the first line: everything above the second line's top.
  const int split = 300 - (int)lh + (int)f->faces[0]->ascent + 2;
  for (int y = split; y < gl->height; ++y)
    for (int x = 0; x < gl->width; ++x)
      ASSERT_EQ(both[(size_t)y * gl->width + x], first_line[(size_t)y * gl->width + x])
          << x << "," << y;
}

TEST_F(TextDraw, FractionalPositionDrawsAsItsFloor) {
  OGL_font* f = font_from_enum(gui_font_std);
  const std::string s = "Agj \xD0\x96 fractional";
  draw(f, s, 100, 200);
  const std::vector<unsigned char> at_floor = frame_red();
  for (float dx : {0.25f, 0.5f, 0.99f}) {
    clear(0, 0, 0);
    draw(f, s, 100 + dx, 200 + dx);
    EXPECT_TRUE(frame_red() == at_floor) << dx;
  }
  // The window offset is added before snapping.
  clear(0, 0, 0);
  ogl_view.x_off = 0.5f;
  ogl_view.y_off = 0.5f;
  EXPECT_FLOAT_EQ(draw(f, s, 99.5f, 199.5f), 199.5f);
  EXPECT_TRUE(frame_red() == at_floor);
}

TEST_F(TextDraw, AlignmentAndFixedAdvance) {
  OGL_font* f = font_from_enum(gui_font_std);
  const float adv = f->require_char(0x2588);
  const OGL_char_info& b = f->glyphs.at(0x2588);
  struct row {
    just_t just;
    float start;
  } rows[] = {{just_left, 200}, {just_center, std::floor(200 - adv / 2)}, {just_right, 200 - adv}};
  for (const row& r : rows) {
    clear(0, 0, 0);
    draw(f, kBlock, 200, 100, 0, r.just);
    int box[4];
    lit_box(frame_red(), gl->width, gl->height, box);
    EXPECT_EQ(box[0], (int)std::floor(r.start) + (int)b.left) << r.just;
  }

  // Bold font at a fixed pitch of 8 through the entry point.
  OGL_font* bold = font_from_enum(gui_font_bold);
  clear(0, 0, 0);
  EXPECT_FLOAT_EQ(OGL_string(kWhite, 100, 100, std::string(kBlock) + kBlock, 0, charset_bold_8,
                             just_left, 1.0f),
                  100.0f);
  const OGL_char_info& bb = bold->glyphs.at(0x2588);
  int box[4];
  lit_box(frame_red(), gl->width, gl->height, box);
  EXPECT_EQ(box[0], 100 + (int)bb.left);
  EXPECT_EQ(box[2], 100 + 8 + (int)bb.left + (bb.x1 - bb.x0));

  // Other charsets draw proportionally in the standard font.
  for (int cs : {0, 5, -1}) {
    clear(0, 0, 0);
    OGL_string(kWhite, 100, 100, std::string(kBlock) + kBlock, 0, static_cast<charset_t>(cs),
               just_left, 1.0f);
    lit_box(frame_red(), gl->width, gl->height, box);
    EXPECT_EQ(box[2], 100 + (int)adv + (int)b.left + (b.x1 - b.x0)) << cs;
  }

  // An empty text draws nothing and returns y.
  clear(0, 0, 0);
  for (int cs = 0; cs <= 4; ++cs)
    for (just_t j : {just_left, just_center, just_right})
      EXPECT_FLOAT_EQ(OGL_string(kWhite, 10, 77, "", 0, static_cast<charset_t>(cs), j, 1), 77.0f);
  // Tabs, code point 0 and characters no face has draw nothing either.
  EXPECT_FLOAT_EQ(
      OGL_string(kWhite, 10, 77, "\t\x96\xF4\x8F\xBF\xBD", 0, charset_std, just_left, 1), 77.0f);
  lit_box(frame_red(), gl->width, gl->height, box);
  EXPECT_EQ(box[2], -1);
}

TEST_F(TextDraw, WrapRulesWithAFixedPitch) {
  OGL_font* f = font_from_enum(gui_font_std);
  f->require_char(0x2588);
  const OGL_char_info& b = f->glyphs.at(0x2588);
  const int bw = b.x1 - b.x0, bh = b.y1 - b.y0;
  const int lh = (int)f->line_height();
  const std::string B = kBlock;
  struct row {
    const char* name;
    std::string text;
    float wrap;
    just_t just;
    int lines;  // lines drawn
    int width;  // lit width
    int left;   // lit left edge relative to x + the glyph's left
  } rows[] = {
      // Two words of 20 and a space of 10 with wrap 35: a word per line.
      {"two words", B + B + " " + B + B, 35, just_left, 2, 10 + bw, 0},
      {"no wrap", B + B + " " + B + B, 0, just_left, 1, 40 + bw, 0},
      {"wide enough", B + B + " " + B + B, 50, just_left, 1, 40 + bw, 0},
      // A word wider than the wrap width is cut where it overflows.
      {"cut word", B + B + B + B, 25, just_left, 2, 10 + bw, 0},
      // A first character wider than the wrap width: a line of its own,
      // placed as if 0 wide.
      {"wide first", B, 5, just_center, 1, bw, 0},
      {"wide first unwrapped", B, 0, just_center, 1, bw, -5},
      // Centred width 41 at x: starts at x - 20.5, drawn from x - 21.
      {"odd width", B, 0, just_center, 1, bw, -21},
  };
  for (const row& r : rows) {
    clear(0, 0, 0);
    const float fixed = std::string(r.name) == "odd width" ? 41.0f : 10.0f;
    const float y = draw(f, r.text, 200, 300, r.wrap, r.just, fixed);
    int box[4];
    lit_box(frame_red(), gl->width, gl->height, box);
    EXPECT_EQ(box[3] - box[1], bh + (r.lines - 1) * lh) << r.name;
    EXPECT_EQ(box[2] - box[0], r.width) << r.name;
    EXPECT_EQ(box[0], 200 + (int)b.left + r.left) << r.name;
    const bool wrapping = r.wrap > 0;
    EXPECT_FLOAT_EQ(y, wrapping ? 300.0f - (float)(r.lines * lh) : 300.0f) << r.name;
  }
}

// The measure of a text without drawing it agrees with drawing it: the same
// y below the last line and as many lines as the text layer draws, for every
// line rule (wrapping at spaces, a word cut where it overflows, CR and LF, a
// character wider than the wrap width, no wrapping, fixed advances), at a
// fractional y in a window that is not at the view's corner. Measuring
// draws nothing.
TEST_F(TextDraw, MeasuredEndAndLinesAreWhatDrawingGives) {
  static int s_drawn = 0;
  g_ogl_text_hooks.line_drawn = [](float, float, float, float, const unsigned char*,
                                   const unsigned char*) { ++s_drawn; };
  ogl_view.x_off = 13;
  ogl_view.y_off = 7;
  const std::string B = kBlock;
  const std::string sentence =
      "Ich kann Skyrend weder installieren noch aktualisieren. Beim Schreiben der Datei, die "
      "die Installation als unvollst\xC3\xA4ndig kennzeichnet, ist ein Fehler aufgetreten.";
  struct row {
    const char* name;
    std::string text;
    float wrap;
    charset_t charset;
  } rows[] = {
      {"empty", "", 100, charset_std},
      {"one line", "Fehler: ", 378, charset_std},
      {"words wrapped", sentence, 120, charset_std},
      {"spaces at a break", "word      word      word", 40, charset_std},
      {"a word cut", std::string(60, 'W'), 100, charset_std},
      {"CR LF and LF", "a\r\n\nb\nc", 300, charset_std},
      {"leading LF", "\nlead", 300, charset_std},
      {"wider than the wrap", B + B, 3, charset_std},
      {"unwrapped", sentence, 0, charset_std},
      {"unwrapped with LF", "a\nb", 9999, charset_std},
      {"fixed pitch", std::string(40, 'x') + " " + std::string(7, 'y'), 90, charset_bold_8},
      {"bold", sentence, 150, charset_bold},
      {"CJK", "\xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88 /home/\xE3\x83\x95\xE3\x82\xA1", 30,
       charset_std},
  };
  for (const row& r : rows) {
    for (float y : {300.0f, 300.5f}) {
      SCOPED_TRACE(testing::Message() << r.name << " at " << y);
      clear(0, 0, 0);
      s_drawn = 0;
      int lines = -1;
      const float measured = OGL_string_end(y, r.text, r.wrap, r.charset, &lines);
      EXPECT_EQ(s_drawn, 0);
      int box[4];
      lit_box(frame_red(), gl->width, gl->height, box);
      EXPECT_EQ(box[2], -1) << "measuring drew something";
      const float drawn = OGL_string(kWhite, 200, y, r.text, r.wrap, r.charset, just_center, 1);
      EXPECT_FLOAT_EQ(measured, drawn);
      EXPECT_EQ(lines, s_drawn);
      EXPECT_FLOAT_EQ(OGL_string_end(y, r.text, r.wrap, r.charset), drawn);  // lines optional
    }
  }
  g_ogl_text_hooks.line_drawn = nullptr;
  EXPECT_FLOAT_EQ(OGL_text_line_height(), font_from_enum(gui_font_std)->line_height());
  EXPECT_GT(OGL_text_line_height(), 0);
}

TEST_F(TextDraw, BatchesSetUpOnceAndKeepTheirColours) {
  OGL_font* f = font_from_enum(gui_font_std);
  const std::string s = kBlock;
  f->require_char(0x2588);
  const OGL_char_info& g = f->glyphs.at(0x2588);
  const int cx = 100 + (int)g.left + (g.x1 - g.x0) / 2,
            cy = 100 + (int)g.bottom + (g.y1 - g.y0) / 2;

  // Nested batches: the outer batch's colour holds; the texts' own colour
  // and alpha are ignored; nothing is drawn until the outer batch closes.
  f->begin_multi_draw_range(kRed, kRed, 1.0f);
  f->begin_multi_draw_range(kWhite, kWhite, 0.5f);
  f->draw_range(kWhite, 100, 100, u(s), u(s) + s.size(), 0, 0, just_left, 0.25f);
  f->end_multi_draw_range();
  EXPECT_EQ(f->multi_draw_depth, 1);
  f->draw_range(kWhite, 130, 100, u(s), u(s) + s.size(), 0, 0, just_left, 0.25f);
  f->end_multi_draw_range();
  EXPECT_EQ(f->multi_draw_depth, 0);
  const rgba8 p1 = pixel(cx, cy), p2 = pixel(cx + 30, cy);
  EXPECT_EQ(p1.r, 255);
  EXPECT_EQ(p1.g, 0);
  EXPECT_EQ(p2.r, 255);
  EXPECT_EQ(p2.g, 0);
  f->end_multi_draw_range();  // an extra close is harmless
  EXPECT_EQ(f->multi_draw_depth, 0);

  // Outside a batch the text's colour and alpha apply (display colour of
  // the index: tinted below 43).
  clear(0, 0, 0);
  f->draw_range(kWhite, 100, 100, u(s), u(s) + s.size(), 0, 0, just_left, 0.5f);
  EXPECT_NEAR(pixel(cx, cy).r, 128, 2);
  clear(0, 0, 0);
  colr.col_assign(5, 1, 1, 1);
  colr.tint[0] = 0.5f;
  colr.tint[2] = 1.0f;
  colr.tint[4] = 1.0f;
  f->draw_range(5, 100, 100, u(s), u(s) + s.size(), 0, 0, just_left, 1.0f);
  const rgba8 tinted = pixel(cx, cy);
  EXPECT_NEAR(tinted.r, 128, 2);
  EXPECT_EQ(tinted.g, 255);
}

TEST_F(TextDraw, DeferredContextReplaysQueuedText) {
  OGL_font* f = font_from_enum(gui_font_std);
  const std::string s = "Queued \xE2\x96\x88";
  draw(f, s, 120, 220);
  const std::vector<unsigned char> direct = frame_red();

  clear(0, 0, 0);
  g_draw_context.layers.resize(1);
  g_draw_context.layers[0][{f, kWhite, 1.0f, kWhite}].push_back({120, 220, 0, 0, just_left, s});
  g_draw_context.flush_internal(true, false);
  EXPECT_TRUE(g_draw_context.layers.empty());
  EXPECT_EQ(f->multi_draw_depth, 0);
  EXPECT_TRUE(frame_red() == direct);
}

TEST_F(TextDraw, TwoChannelFontDrawsFillAndOutline) {
  OGL_font f(static_cast<OGL_font::char_range_t>(3));
  f.clear("RESOURCE:DejaVuSans.ttf", font_fx_outline, 0.08f, 0, 40, 1);
  const std::string s = kBlock;
  f.draw_range(kWhite, kRed, 100, 100, u(s), u(s) + s.size(), 0, 0, just_left, 1.0f);
  std::vector<unsigned char> tex((size_t)f.atlas_width * f.atlas_height * 2);
  glBindTexture(GL_TEXTURE_2D, f.texture->gl_name.load());
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glGetTexImage(GL_TEXTURE_2D, 0, GL_RG, GL_UNSIGNED_BYTE, tex.data());
  TEX_reset_bind();
  EXPECT_TRUE(std::equal(tex.begin(), tex.end(), f.atlas));

  // The block's middle is fill (white); just outside the fill's box is
  // stroke only (red).
  const OGL_char_info& g = f.glyphs.at(0x2588);
  const int x0 = 100 + (int)g.left, y0 = 100 + (int)g.bottom;
  const int w = g.x1 - g.x0, h = g.y1 - g.y0;
  const rgba8 mid = pixel(x0 + w / 2, y0 + h / 2);
  EXPECT_EQ(mid.r, 255);
  EXPECT_EQ(mid.g, 255);
  const rgba8 edge = pixel(x0 + 1, y0 + h / 2);
  EXPECT_GT(edge.r, 200);
  EXPECT_LT(edge.g, 60);
  // The blend function is back to normal afterwards.
  GLint src = 0;
  glGetIntegerv(GL_BLEND_SRC_ALPHA, &src);
  EXPECT_EQ(src, GL_SRC_ALPHA);
}

}  // namespace
