// The font engine's CPU side: faces, the glyph cache, the atlas layout, the
// glyph effects, the named fonts and the UTF-8 walkers, checked against
// FreeType's own metrics for the bundle's real fonts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/GUI/gui_fonts.h"
#include "core/OGL/OGL_font.h"
#include "core/OGL/OGL_text.h"
#include "core/ui/hl_init.h"
#include "core/utils/registry.h"
#include "font_support.h"
#include "shader_fixture.h"

namespace {

const char* const kSans = "RESOURCE:DejaVuSans.ttf";
const char* const kFallback = "RESOURCE:TT_NewRodin-B.TTF";
// A range that pre-renders nothing, so a test sees its own glyphs first.
const auto kNoRange = static_cast<OGL_font::char_range_t>(3);

class FontTest : public ::testing::Test {
 protected:
  void SetUp() override {
    install_test_fonts();
    gui_fonts_install_text_fonts();  // as start-up does
    saved_language = mnw.language;
    mnw.language = 0;
  }
  void TearDown() override {
    mnw.language = saved_language;
    gui_fonts_reset_for_test();
  }
  int saved_language = 0;
};

// The bytes of a cell, bottom-up, channel `ch`.
std::vector<unsigned char> cell_bytes(const OGL_font& f, const OGL_char_info& g, int ch = 0) {
  const int tb = f.effect.two_channel ? 2 : 1;
  std::vector<unsigned char> out;
  for (int y = g.y0; y < g.y1; ++y)
    for (int x = g.x0; x < g.x1; ++x) out.push_back(f.atlas[(y * f.atlas_width + x) * tb + ch]);
  return out;
}

TEST(FontGamma, CoverageCurve) {
  // trunc(pow(i/255, 0.8) * 255)
  EXPECT_EQ(s_font_gamma[0], 0);
  EXPECT_EQ(s_font_gamma[1], 3);
  EXPECT_EQ(s_font_gamma[128], 146);
  EXPECT_EQ(s_font_gamma[255], 255);
  for (int i = 1; i < 256; ++i) EXPECT_GE(s_font_gamma[i], s_font_gamma[i - 1]) << i;
}

TEST_F(FontTest, AtlasWidthFollowsSizeAndRange) {
  struct row {
    OGL_font::char_range_t range;
    float size;
    int width;
  } rows[] = {
      {OGL_font::range_digits_punct, 13, 256},        // 130 -> 256
      {OGL_font::range_printable_wide, 10.5f, 1024},  // 2100 -> clamped
      {OGL_font::range_printable, 9, 1024},           // 576 -> 1024
      {OGL_font::range_digits_punct, 5, 64},          // 50 -> 64
      {OGL_font::range_printable, 8, 512},            // 512
  };
  for (const row& r : rows) {
    OGL_font f(r.range);
    f.clear(kSans, font_fx_solid, 0, 0, r.size, 1);
    EXPECT_EQ(f.atlas_width, r.width) << r.size << " range " << r.range;
    // The pre-rendered set: digits and punctuation only for range 0.
    EXPECT_EQ(f.glyphs.count('A'), r.range == OGL_font::range_digits_punct ? 0u : 1u);
    EXPECT_EQ(f.glyphs.count('7'), 1u);
    EXPECT_EQ(f.glyphs.count(' '), r.range == OGL_font::range_digits_punct ? 0u : 1u);
  }
}

TEST_F(FontTest, ShelfPackingAgainstFreeTypeBitmaps) {
  const float before = *g_font_tex_mem.fptr;
  OGL_font f(kNoRange);
  f.clear(kSans, font_fx_solid, 0, 0, 24, 1);
  ASSERT_EQ(f.atlas_height, 0);
  ft_reference ref(system_font_path("DejaVuSans.ttf"), 24);

  // The first glyph: column 1, row 1, atlas 1 + h rows.
  const ref_glyph a = ref.glyph('A');
  ASSERT_TRUE(a.found);
  EXPECT_FLOAT_EQ(f.require_char('A'), a.advance);
  const OGL_char_info& ga = f.glyphs.at('A');
  EXPECT_EQ(ga.x0, 1);
  EXPECT_EQ(ga.y0, 1);
  EXPECT_EQ(ga.x1 - ga.x0, a.width);
  EXPECT_EQ(ga.y1 - ga.y0, a.rows);
  EXPECT_FLOAT_EQ(ga.left, (float)a.box[0]);
  EXPECT_FLOAT_EQ(ga.bottom, (float)a.box[1]);
  EXPECT_EQ(f.atlas_height, 1 + a.rows);
  EXPECT_FLOAT_EQ(*g_font_tex_mem.fptr - before, (float)f.atlas_height);
  EXPECT_EQ(f.dirty, 1);

  // The cell holds FreeType's coverage turned bottom-up through the curve.
  std::vector<unsigned char> want;
  for (int y = a.rows - 1; y >= 0; --y)
    for (int x = 0; x < a.width; ++x) want.push_back(s_font_gamma[a.top_down[y * a.width + x]]);
  EXPECT_EQ(cell_bytes(f, ga), want);
  // Column 0 and row 0 stay empty.
  for (int x = 0; x < f.atlas_width; ++x) EXPECT_EQ(f.atlas[x], 0);
  for (int y = 0; y < f.atlas_height; ++y) EXPECT_EQ(f.atlas[y * f.atlas_width], 0);

  // The next glyph w + 1 to the right.
  f.require_char('B');
  EXPECT_EQ(f.glyphs.at('B').x0, ga.x1 + 1);
  EXPECT_EQ(f.glyphs.at('B').y0, 1);

  // Fill the shelf until a glyph starts a new one.
  int tallest = std::max(a.rows, ref.glyph('B').rows);
  unsigned int code = 'C';
  for (; code < 0x250; ++code) {
    if (!ref.has(code)) continue;
    const ref_glyph r = ref.glyph(code);
    const int pen = f.pen_x;
    f.require_char(code);
    const OGL_char_info& g = f.glyphs.at(code);
    if (pen + r.width > f.atlas_width) {
      EXPECT_EQ(g.x0, 1);
      EXPECT_EQ(g.y0, 1 + tallest + 1);
      EXPECT_EQ(f.atlas_height, g.y0 + r.rows);
      break;
    }
    EXPECT_EQ(g.x0, pen);
    EXPECT_EQ(g.y0, 1);
    tallest = std::max(tallest, r.rows);
  }
  EXPECT_LT(code, 0x250u) << "no second shelf was started";
}

TEST_F(FontTest, TabAndMissingCharacters) {
  OGL_font f(OGL_font::range_printable);
  f.clear(kSans, font_fx_solid, 0, 0, 10.5f, 1);
  EXPECT_EQ(f.require_char('\t'), 0.0f);
  EXPECT_EQ(f.glyphs.count('\t'), 0u);

  // A code point no face has: cached as missing and looked up once.
  const unsigned int nowhere = 0x10FFFD;
  const int lookups = f.face_lookups;
  EXPECT_EQ(f.require_char(nowhere), 0.0f);
  EXPECT_EQ(f.face_lookups, lookups + 1);
  ASSERT_EQ(f.glyphs.count(nowhere), 1u);
  EXPECT_NE(f.glyphs.at(nowhere).missing, 0);
  EXPECT_EQ(f.glyphs.at(nowhere).advance, 0.0f);
  EXPECT_EQ(f.require_char(nowhere), 0.0f);
  EXPECT_EQ(f.face_lookups, lookups + 1);
  const unsigned char text[] = {0xF4, 0x8F, 0xBF, 0xBD};  // U+10FFFD
  EXPECT_EQ(f.measure_range(text, text + 4), 0.0f);
}

TEST_F(FontTest, FallbackFaceOrder) {
  OGL_font f(OGL_font::range_printable);
  f.clear(kSans, font_fx_solid, 0, 0, 10.5f, 1);
  ft_reference sans(system_font_path("DejaVuSans.ttf"), 10.5f);
  ft_reference cjk(system_font_path("TT_NewRodin-B.TTF"), 10.5f);
  ASSERT_FALSE(sans.has(0x3042));
  ASSERT_TRUE(cjk.has(0x3042));
  ASSERT_TRUE(cjk.has('A'));

  // Asked for before the fallback exists: cached missing, and it stays so.
  EXPECT_EQ(f.require_char(0x3042), 0.0f);
  f.add_face(kFallback, 10.5f);
  ASSERT_EQ(f.faces.size(), 2u);
  EXPECT_EQ(f.require_char(0x3042), 0.0f);

  // Asked for later: drawn from the fallback, with its metrics.
  EXPECT_FLOAT_EQ(f.require_char(0x3044), cjk.glyph(0x3044).advance);
  EXPECT_EQ(f.glyphs.at(0x3044).face, f.faces[1]->face);
  EXPECT_EQ(f.glyphs.at(0x3044).glyph_index, (int)FT_Get_Char_Index(cjk.face, 0x3044));
  // Both faces have 'A' and 'Ж': the first wins.
  EXPECT_EQ(f.glyphs.at('A').face, f.faces[0]->face);
  EXPECT_FLOAT_EQ(f.require_char(0x416), sans.glyph(0x416).advance);
  EXPECT_EQ(f.glyphs.at(0x416).face, f.faces[0]->face);
  EXPECT_FLOAT_EQ(f.faces[0]->line_height, sans.line_height());
  EXPECT_FLOAT_EQ(f.line_height(), sans.line_height());
}

TEST_F(FontTest, FaceTransformSlantAndRussianWidth) {
  ft_reference upright(system_font_path("DejaVuSans.ttf"), 10.5f);
  ft_reference narrow(system_font_path("DejaVuSans.ttf"), 10.5f, 0, true);
  ft_reference slanted(system_font_path("DejaVuSans.ttf"), 10.5f, 0.05f);

  mnw.language = 3;
  OGL_font ru(kNoRange);
  ru.clear(kSans, font_fx_solid, 0, 0, 10.5f, 1);
  mnw.language = 0;
  OGL_font en(kNoRange);
  en.clear(kSans, font_fx_solid, 0, 0, 10.5f, 1);
  const float wide = en.require_char(0x416), thin = ru.require_char(0x416);
  EXPECT_FLOAT_EQ(wide, upright.glyph(0x416).advance);
  EXPECT_FLOAT_EQ(thin, narrow.glyph(0x416).advance);
  EXPECT_NEAR(thin / wide, 0.9f, 0.02f);
  // The face keeps its transform when the language changes later.
  EXPECT_FLOAT_EQ(ru.require_char('W'), narrow.glyph('W').advance);

  OGL_font sl(kNoRange);
  sl.clear(kSans, font_fx_solid, 0, 0.05f, 10.5f, 1);
  sl.require_char('l');
  const ref_glyph r = slanted.glyph('l');
  const OGL_char_info& g = sl.glyphs.at('l');
  EXPECT_EQ(g.x1 - g.x0, r.width);
  EXPECT_FLOAT_EQ(g.left, (float)r.box[0]);
  EXPECT_GT(r.width, upright.glyph('l').width);  // the shear widens the stem's box
}

TEST_F(FontTest, GlyphTooWideForTheAtlasIsMissing) {
  // Size 5 with range 0 gives a 64-pixel atlas. A full block sheared 40:1
  // is far wider than 63 pixels: it is refused and stored as missing.
  OGL_font h(OGL_font::range_digits_punct);
  h.clear(kSans, font_fx_solid, 0, 40.0f, 5, 1);
  ASSERT_EQ(h.atlas_width, 64);
  const int before = h.atlas_height;
  const int pen = h.pen_x;
  EXPECT_EQ(h.require_char(0x2588), 0.0f);
  EXPECT_NE(h.glyphs.at(0x2588).missing, 0);
  EXPECT_EQ(h.atlas_height, before);
  EXPECT_EQ(h.pen_x, pen);
  // An ordinary glyph of an upright font of that atlas still fits.
  OGL_font g(OGL_font::range_digits_punct);
  g.clear(kSans, font_fx_solid, 0, 0, 5, 1);
  EXPECT_GT(g.require_char('W'), 0.0f);
  EXPECT_EQ(g.glyphs.at('W').missing, 0);
}

TEST_F(FontTest, AtlasGrowthIsBounded) {
  // Huge glyphs fill the row limit; later glyphs are refused, not stored.
  OGL_font f(kNoRange);
  f.clear(kSans, font_fx_solid, 0, 0, 600, 1);
  ASSERT_EQ(f.atlas_width, 1024);
  int refused = 0;
  for (unsigned int c = 'A'; c <= 'Z'; ++c)
    if (f.require_char(c) == 0.0f) ++refused;
  EXPECT_GT(refused, 0);
  EXPECT_LE(f.atlas_height, OGL_font::k_atlas_max_rows);
  for (const auto& [code, g] : f.glyphs) {
    if (g.missing) continue;
    EXPECT_LE(g.y1, f.atlas_height) << code;
    EXPECT_LE(g.x1, f.atlas_width) << code;
  }
}

// ---- effects ----

TEST(FontEffects, BlurKernels) {
  struct row {
    int p;
    std::vector<unsigned int> want;
  } rows[] = {
      {8, {5, 58, 127, 58, 5}},
      {10, {13, 62, 103, 62, 13}},
      {12, {3, 21, 60, 85, 60, 21, 3}},
  };
  for (const row& r : rows) {
    OGL_font_fx fx = g_font_fx[font_fx_blur];
    fx.configure_for_ratio(&fx, 0.1f, r.p);
    EXPECT_EQ(OGL_font_blur_kernel(fx.param), r.want) << r.p;
    EXPECT_EQ(fx.pad_x, (int)std::ceil(2.0f * fx.param));
  }
}

TEST(FontEffects, BlurOfFullCoverage) {
  OGL_font_fx fx = g_font_fx[font_fx_blur];
  fx.configure_for_ratio(&fx, 0.1f, 12);
  std::vector<unsigned char> glyph(15 * 15, 255);
  OGL_font_bitmap b{15, 15, glyph.data()};
  int gbox[4] = {0, 0, 15, 15}, sbox[4] = {0, 0, 0, 0}, cell[4];
  fx.compute_bounds(&fx, gbox, sbox, cell);
  EXPECT_EQ(cell[0], -3);
  EXPECT_EQ(cell[3], 18);
  const int cw = cell[2] - cell[0], ch = cell[3] - cell[1];
  std::vector<unsigned char> dst((size_t)cw * ch, 0);
  fx.composite_bitmap(&fx, b, 3, 3, nullptr, 0, 0, dst.data(), 1, cw, cw, ch);
  EXPECT_EQ(dst[(ch / 2) * cw + cw / 2], 249);
  EXPECT_EQ(dst[0], 0);                                       // the corner stays dark
  EXPECT_GT(dst[(ch / 2) * cw + 1], 0);                       // spread into the pad
  EXPECT_LT(dst[(ch / 2) * cw + 1], dst[(ch / 2) * cw + 4]);  // and fading
}

TEST(FontEffects, OutlineAndShinyChannels) {
  // Outline: the fill is kept where the stroke does not cover it.
  OGL_font_fx out = g_font_fx[font_fx_outline];
  out.configure_for_ratio(&out, 0.01f, 13);
  EXPECT_EQ(out.two_channel, 1);
  EXPECT_FLOAT_EQ(out.stroke, 0.01f);
  EXPECT_EQ(out.pad_x, 1);
  const unsigned char fill[3] = {200, 200, 200}, stroke[3] = {255, 128, 0};
  OGL_font_bitmap fb{3, 1, fill}, sb{3, 1, stroke};
  unsigned char dst[6] = {};
  out.composite_bitmap(&out, fb, 0, 0, &sb, 0, 0, dst, 2, 6, 3, 1);
  EXPECT_EQ(dst[0], 0);  // fully stroked
  EXPECT_EQ(dst[1], 255);
  EXPECT_EQ(dst[2], 127 * 200 / 255);
  EXPECT_EQ(dst[3], 128);
  EXPECT_EQ(dst[4], 200);
  EXPECT_EQ(dst[5], 0);

  // Shiny: cell height 9 at p = 10, r = 0.1 (step 5.1).
  OGL_font_fx sh = g_font_fx[font_fx_shiny];
  sh.configure_for_ratio(&sh, 0.1f, 10);
  std::vector<unsigned char> g(2 * 9, 100);
  OGL_font_bitmap gb{2, 9, g.data()};
  std::vector<unsigned char> cell(2 * 9 * 2, 0);
  sh.composite_bitmap(&sh, gb, 0, 0, nullptr, 0, 0, cell.data(), 2, 4, 2, 9);
  auto c0 = [&](int row) { return cell[row * 4]; };
  auto c1 = [&](int row) { return cell[row * 4 + 1]; };
  EXPECT_EQ(c0(4), 100);
  EXPECT_EQ(c1(4), 0);
  EXPECT_EQ(c0(0), 80);
  EXPECT_EQ(c1(0), 20);
  EXPECT_EQ(c0(8), 80);
  EXPECT_EQ(c1(8), 20);
  EXPECT_EQ(c0(3), 95);
}

TEST_F(FontTest, EffectCellsAgainstFreeTypeBoxes) {
  ft_reference ref(system_font_path("DejaVuSans.ttf"), 40);
  const ref_glyph plain = ref.glyph('O');
  const ref_glyph stroked = ref.glyph('O', 40 * 0.05f);
  ASSERT_TRUE(plain.found && stroked.found);

  OGL_font outline(kNoRange);
  outline.clear(kSans, font_fx_outline, 0.05f, 0, 40, 1);
  outline.require_char('O');
  const OGL_char_info& go = outline.glyphs.at('O');
  EXPECT_EQ(go.x1 - go.x0,
            std::max(plain.box[2], stroked.box[2]) - std::min(plain.box[0], stroked.box[0]));
  EXPECT_EQ(go.y1 - go.y0,
            std::max(plain.box[3], stroked.box[3]) - std::min(plain.box[1], stroked.box[1]));
  EXPECT_FLOAT_EQ(go.left, (float)std::min(plain.box[0], stroked.box[0]));
  // The stroke is in channel 1 somewhere; the fill's middle is hollow in O.
  const std::vector<unsigned char> ch1 = cell_bytes(outline, go, 1);
  EXPECT_EQ(*std::max_element(ch1.begin(), ch1.end()), 255);

  OGL_font blur(kNoRange);
  blur.clear(kSans, font_fx_blur, 0.1f, 0, 40, 1);
  blur.require_char('O');
  const OGL_char_info& gb = blur.glyphs.at('O');
  const int k = (int)std::ceil(2.0f * 4.0f);
  EXPECT_EQ(gb.x1 - gb.x0, plain.width + 2 * k);
  EXPECT_EQ(gb.y1 - gb.y0, plain.rows + 2 * k);
  EXPECT_FLOAT_EQ(gb.bottom, (float)(plain.box[1] - k));

  OGL_font solid(kNoRange);
  solid.clear(kSans, font_fx_solid, 0, 0, 40, 1);
  solid.require_char('O');
  EXPECT_EQ(solid.glyphs.at('O').x1 - solid.glyphs.at('O').x0, plain.width);
}

// ---- UTF-8 ----

// Exactly-sized heap copies, so that a read past either end is caught by
// the address sanitizer.
struct exact_bytes {
  explicit exact_bytes(const std::vector<unsigned char>& v)
      : p(static_cast<unsigned char*>(std::malloc(v.empty() ? 1 : v.size()))), n(v.size()) {
    if (!v.empty()) std::memcpy(p, v.data(), v.size());
  }
  ~exact_bytes() { std::free(p); }
  unsigned char* p;
  size_t n;
  const unsigned char* begin() const { return p; }
  const unsigned char* end() const { return p + n; }
};

TEST(FontUtf8, WalkersStayInsideTheText) {
  struct row {
    const char* name;
    std::vector<unsigned char> bytes;
    std::vector<unsigned int> codes;  // decoded at each step
  } rows[] = {
      {"ascii", {'A', 'b'}, {'A', 'b'}},
      {"two bytes", {0xD0, 0x96, 'x'}, {0x416, 'x'}},
      {"three bytes", {0xE3, 0x81, 0x82}, {0x3042}},
      {"four bytes", {0xF0, 0x9F, 0x98, 0x80}, {0x1F600}},
      {"cut-off two", {'a', 0xD0}, {'a', 0xFFFD}},
      {"cut-off three", {0xE3, 0x81}, {0xFFFD}},
      {"cut-off four", {'z', 0xF0, 0x9F, 0x98}, {'z', 0xFFFD}},
      {"stray continuation", {0x96, 'A'}, {0, 'A'}},
      {"11111xxx", {0xF8, 'A'}, {0, 'A'}},
      {"lead then ascii", {0xE3, 'A', 'B', 'C'}, {(0x3u << 12) | (1u << 6) | 2u, 'A', 'B', 'C'}},
  };
  for (const row& r : rows) {
    exact_bytes t(r.bytes);
    std::vector<unsigned int> got;
    for (const unsigned char* p = t.begin(); p < t.end(); p = OGL_utf8_next(p, t.begin(), t.end()))
      got.push_back(OGL_utf8_decode(p, t.end()));
    EXPECT_EQ(got, r.codes) << r.name;
    // Backwards from the end reaches the start in as many steps.
    size_t steps = 0;
    for (const unsigned char* p = t.end(); p > t.begin(); p = OGL_utf8_prev(p, t.begin())) ++steps;
    EXPECT_EQ(steps, r.codes.size()) << r.name;
  }
}

TEST_F(FontTest, MeasureAndFit) {
  OGL_font f(OGL_font::range_printable_wide);
  f.clear(kSans, font_fx_solid, 0, 0, 10.5f, 1);
  auto adv = [&](const char* s) {
    float w = 0;
    for (const char* p = s; *p; ++p) w += f.require_char((unsigned char)*p);
    return w;
  };
  auto range = [](const std::string& s) {
    return std::make_pair(reinterpret_cast<const unsigned char*>(s.data()),
                          reinterpret_cast<const unsigned char*>(s.data()) + s.size());
  };
  EXPECT_EQ(f.measure_string(""), 0.0f);
  EXPECT_FLOAT_EQ(f.measure_string("Hello"), std::trunc(adv("Hello")));
  EXPECT_FLOAT_EQ(f.measure_string("ab\nabc"), std::trunc(adv("abc")));
  EXPECT_FLOAT_EQ(f.measure_string("abcd\nab"), std::trunc(adv("abcd")));
  EXPECT_EQ(f.glyphs.count('\n'), 1u);  // a line feed is asked for too
  EXPECT_FLOAT_EQ(f.measure_string("a\tb"), std::trunc(adv("ab")));

  const std::string text = "one two three";
  auto [b, e] = range(text);
  const float w_one_two = adv("one two");
  EXPECT_EQ(f.fit_forward(b, e, 1000, false), e);
  EXPECT_EQ(f.fit_forward(b, b, 10, false), b);
  EXPECT_EQ(f.fit_forward(e, b, 10, false), e);  // begin past end returns begin
  // Just wide enough for "one two": stops at the following space.
  EXPECT_EQ(f.fit_forward(b, e, w_one_two, false), b + 7);
  // One unit less: stops at the 'o' of "two", or after the space with word break.
  EXPECT_EQ(f.fit_forward(b, e, w_one_two - 1, false), b + 6);
  EXPECT_EQ(f.fit_forward(b, e, w_one_two - 1, true), b + 4);
  EXPECT_EQ(f.fit_forward(b, e, 0, false), b);

  const float w_three = adv("three");
  EXPECT_EQ(f.fit_reverse(b, e, 1000), b);
  EXPECT_EQ(f.fit_reverse(b, e, w_three), e - 5);
  EXPECT_EQ(f.fit_reverse(b, e, w_three - 1), e - 4);
  EXPECT_EQ(f.fit_reverse(b, e, 0), e);
  EXPECT_EQ(f.fit_reverse(e, e, 10), e);

  // Multi-byte characters are fitted whole.
  const std::string ru = "\xD0\x96\xD0\x96\xD0\x96";
  auto [rb, re] = range(ru);
  const float zh = f.require_char(0x416);
  EXPECT_EQ(f.fit_forward(rb, re, zh * 2, false), rb + 4);
  EXPECT_EQ(f.fit_reverse(rb, re, zh * 2), re - 4);
}

// ---- named fonts and entry points ----

TEST_F(FontTest, NamedFontsBuiltOnFirstRequest) {
  EXPECT_EQ(font_from_enum(static_cast<gui_font_type>(-1)), nullptr);
  EXPECT_EQ(font_from_enum(gui_font_count), nullptr);
  OGL_font* std_font = font_from_enum(gui_font_std);
  ASSERT_NE(std_font, nullptr);
  EXPECT_EQ(font_from_enum(gui_font_std), std_font);
  ASSERT_EQ(std_font->faces.size(), 2u);  // opened once, fallback behind it
  EXPECT_EQ(std_font->atlas_width, 1024);
  EXPECT_FLOAT_EQ(std_font->size, 10.5f);
  EXPECT_EQ(std_font->effect.two_channel, 0);

  OGL_font* bold = font_from_enum(gui_font_bold);
  ASSERT_NE(bold, nullptr);
  EXPECT_NE(bold, std_font);
  ft_reference bold_ref(system_font_path("DejaVuSansBold.ttf"), 10.5f);
  EXPECT_FLOAT_EQ(bold->require_char('W'), bold_ref.glyph('W').advance);
  ft_reference cjk(system_font_path("TT_NewRodin-B.TTF"), 10.5f);
  EXPECT_FLOAT_EQ(std_font->require_char(0x65E5), cjk.glyph(0x65E5).advance);

  // The table itself for the rows never built here.
  EXPECT_STREQ(font_face_path(gui_font_std), "RESOURCE:DejaVuSans.ttf");
  EXPECT_STREQ(font_face_path(gui_font_bold), "RESOURCE:DejaVuSansBold.ttf");
  EXPECT_STREQ(font_face_path(gui_font_failure_btn), "Resources/fonts/SM.ttf");
  EXPECT_EQ(font_face_path(gui_font_count), nullptr);
}

TEST_F(FontTest, EntryPointsMeasureWithTheStandardFont) {
  OGL_font* std_font = font_from_enum(gui_font_std);
  const std::string s = "Install \xD0\x96 here";
  EXPECT_FLOAT_EQ(OGL_measure_string(s), std_font->measure_string(s));
  const auto* b = reinterpret_cast<const unsigned char*>(s.data());
  EXPECT_FLOAT_EQ(OGL_measure_range(b, b + s.size()), std_font->measure_string(s));
  EXPECT_EQ(OGL_fit_forward(b, b + s.size(), 30),
            std_font->fit_forward(b, b + s.size(), 30, false));
  EXPECT_EQ(OGL_fit_reverse(b, b + s.size(), 30), std_font->fit_reverse(b, b + s.size(), 30));
  EXPECT_EQ(OGL_measure_string(""), 0.0f);
}

TEST_F(FontTest, UnusableFaceFilesRaiseTheErrorAlert) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // A named font whose face file is not shipped: it cannot be read.
  EXPECT_EXIT(font_from_enum(gui_font_HUD), ::testing::ExitedWithCode(1),
              "Resources/fonts/tahomabd.ttf");
  EXPECT_EXIT(font_from_enum(gui_font_HUD), ::testing::ExitedWithCode(1),
              "We could not open the file and read its contents");
  // A bundle file that is not a font.
  temp_resource junk("junk.ttf", "this is not a font file");
  EXPECT_EXIT(
      {
        OGL_font f(OGL_font::range_printable);
        f.clear("RESOURCE:" + junk.name, font_fx_solid, 0, 0, 10, 1);
      },
      ::testing::ExitedWithCode(1), "Free-type could not process the .ttf file");
}

TEST(FontStyles, StyleTable) {
  struct row {
    int style;
    int w[3];
    int w6, w7;
  } rows[] = {{0, {11, 0, 12}, 0, 0}, {1, {9, 0, 12}, 0, 0},  {5, {9, 0, 12}, 0, 0},
              {2, {14, 0, 12}, 0, 0}, {4, {14, 0, 12}, 0, 0}, {3, {14, 12, 0}, 12, 12},
              {9, {-1, 0, 0}, 0, 0}};
  for (const row& r : rows) {
    gui_font_style_info info;
    std::memset(&info, 0x5A, sizeof info);
    font_style_from_enum(static_cast<gui_font_style>(r.style), &info);
    EXPECT_EQ(info.font_row, r.w[0]) << r.style;
    EXPECT_EQ(info.w2, r.w[1]) << r.style;
    EXPECT_EQ(info.w3, r.w[2]) << r.style;
    EXPECT_EQ(info.w4, 1.0f);
    EXPECT_EQ(info.w5, -1);
    EXPECT_EQ(info.w6, r.w6);
    EXPECT_EQ(info.w7, r.w7);
    for (int v : info.rest) EXPECT_EQ(v, 0);
  }
}

// Without a font nothing is measured: OGL_string_end gives y back and no
// lines, and there is no line height; with fonts the line height is the
// standard font's. A font without a face lays its lines out with no height
// between them.
TEST_F(FontTest, LayoutWithoutAFontOrAFace) {
  const std::string text = "two\nlines";
  const OGL_text_fonts_t saved = g_ogl_text_fonts;
  g_ogl_text_fonts.font = nullptr;
  int lines = -1;
  EXPECT_FLOAT_EQ(OGL_string_end(42.5f, text, 100, charset_std, &lines), 42.5f);
  EXPECT_EQ(lines, 0);
  EXPECT_FLOAT_EQ(OGL_text_line_height(), 0.0f);
  g_ogl_text_fonts = saved;

  // The standard font's line height, whatever the bold font's.
  static OGL_font* s_large = nullptr;
  OGL_font large(kNoRange);
  large.clear(kSans, font_fx_solid, 0, 0, 30, 1);
  s_large = &large;
  const float standard = OGL_text_line_height();
  g_ogl_text_fonts.font = [](int bold) { return bold ? s_large : font_from_enum(gui_font_std); };
  EXPECT_FLOAT_EQ(OGL_text_line_height(), standard);
  EXPECT_GT(large.line_height(), standard);
  g_ogl_text_fonts = saved;

  OGL_font bare(kNoRange);
  const auto* b = reinterpret_cast<const unsigned char*>(text.data());
  lines = -1;
  EXPECT_FLOAT_EQ(bare.layout_range(42, b, b + text.size(), 0, 100, &lines), 42.0f);
  EXPECT_EQ(lines, 2);
}

}  // namespace
