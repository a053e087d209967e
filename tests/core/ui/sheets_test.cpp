// The interface's pictures: the committed files are the project generator's
// output, they decode through the program's own reader at the sizes the
// widgets address, and the interface palette sits at the byte offsets that
// start-up reads it from.
#include <GL/gl.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "core/TEX/TEX_image.h"
#include "core/files/xmap.h"
#include "support/scratch_dir.h"

namespace {

const std::string kRes = std::string(SKR_SOURCE_DIR) + "/Resources/";
const char* const kSheets[] = {
    "interface.png",        "elements_English.png", "elements_French.png",
    "elements_German.png",  "elements_Russian.png", "elements_Italian.png",
    "elements_Spanish.png", "background.png",       "map.png"};

struct image {
  int ok = 0;
  TEX_image_desc desc{};
  std::vector<unsigned char> px;
};

image decode_rgba(const std::string& path) {
  image r;
  xmap_class src(path);
  unsigned char* px = nullptr;
  r.ok = TEX_load_png(path, src, &px, 0, GL_RGBA, 0, 0, png_alpha_keep, 1, &r.desc, nullptr);
  if (r.ok) {
    r.px.assign(px, px + size_t(r.desc.width) * r.desc.height * 4);
    free(px);
  }
  return r;
}

// Alpha of texel (s, t), t from the bottom.
int alpha_at(const image& im, int s, int t) {
  return im.px[(size_t(t) * im.desc.width + s) * 4 + 3];
}

}  // namespace

TEST(Sheets, CommittedFilesAreTheGeneratorsOutput) {
  skr_test::scratch_dir dir;
  ASSERT_TRUE(dir.ok());
  const std::string cmd =
      "python3 " + std::string(SKR_SOURCE_DIR) + "/tools/make_sheets.py " + dir.path();
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  for (const char* n : kSheets) {
    SCOPED_TRACE(n);
    const std::string committed = skr_test::read_file(kRes + n);
    EXPECT_FALSE(committed.empty());
    EXPECT_EQ(skr_test::read_file(dir / n), committed);
  }
}

TEST(Sheets, SizesAreThoseTheWidgetsAddress) {
  struct want {
    const char* name;
    int w, h;
  };
  for (const want& c : {want{"interface.png", 512, 512},
                        {"elements_English.png", 1024, 128},
                        {"elements_Russian.png", 1024, 128},
                        {"background.png", 1024, 1024},
                        {"map.png", 512, 256}}) {
    SCOPED_TRACE(c.name);
    const image im = decode_rgba(kRes + c.name);
    ASSERT_EQ(im.ok, 1);
    EXPECT_EQ(im.desc.width, c.w);
    EXPECT_EQ(im.desc.height, c.h);
  }
}

TEST(Sheets, PaletteIsReadExactlyFromItsByteOffsets) {
  const image im = decode_rgba(kRes + "interface.png");
  ASSERT_EQ(im.ok, 1);
  // (colour index, byte offset into the bottom-up RGBA buffer, the colour).
  struct entry {
    int index, offset, r, g, b;
  };
  const entry table[] = {
      {43, 318716, 34, 39, 50},    {44, 302332, 70, 80, 100},   {45, 285948, 150, 185, 235},
      {46, 269564, 92, 104, 128},  {47, 253180, 226, 231, 240}, {49, 236796, 242, 244, 250},
      {50, 220412, 160, 172, 194}, {51, 204028, 120, 132, 156}, {52, 187644, 232, 236, 244},
      {54, 171260, 196, 208, 226}, {55, 154876, 140, 196, 255}, {56, 138492, 252, 246, 214},
      {53, 237100, 255, 200, 96}};
  for (const entry& e : table) {
    SCOPED_TRACE(e.index);
    EXPECT_EQ(im.px[e.offset + 0], e.r);
    EXPECT_EQ(im.px[e.offset + 1], e.g);
    EXPECT_EQ(im.px[e.offset + 2], e.b);
  }
  // Text colours stand out from the window background.
  EXPECT_GT(im.px[187644] - im.px[318716], 150);
}

TEST(Sheets, TheEntryUnderTheMouseStandsOutInAPopUpList) {
  // The menus fill the entry under the mouse with colour 45 at alpha 0.25
  // over the pop-up panel: the result must differ visibly from the panel,
  // and the entry's text (colour 47) must still stand out from it.
  const image im = decode_rgba(kRes + "interface.png");
  ASSERT_EQ(im.ok, 1);
  const auto texel = [&](int s, int t, int c) {
    return static_cast<int>(im.px[(size_t(t) * im.desc.width + s) * 4 + c]);
  };
  int change = 0;
  for (int c = 0; c < 3; ++c) {
    const int panel = texel(91, 336, c);  // the pop-up panel's centre
    const int lit = (texel(319, 139, c) + 3 * panel) / 4;
    change += std::abs(lit - panel);
    EXPECT_GT(texel(319, 123, c) - lit, 100) << "channel " << c;
  }
  EXPECT_GE(change, 60);
}

TEST(Sheets, SkinArtFillsTheCellsTheWidgetsRead) {
  const image in = decode_rgba(kRes + "interface.png");
  ASSERT_EQ(in.ok, 1);
  // A point inside each element is opaque; the palette column's neighbours
  // stay clear.
  struct point {
    const char* what;
    int s, t;
  };
  for (const point& p : {point{"push button body", 330, 499},
                         {"pressed overlay", 330, 472},
                         {"titled panel centre", 51, 400},
                         {"sub-panel centre", 253, 400},
                         {"hover box centre", 354, 400},
                         {"start-up panel", 455, 400},
                         {"pop-up panel", 91, 336},
                         {"progress track", 126, 169},
                         {"progress fill", 97, 169},
                         {"text field", 287, 146},
                         {"check box", 148, 187},
                         {"checked box", 148, 206},
                         {"radio", 92, 132},
                         {"close box", 129, 187}}) {
    SCOPED_TRACE(p.what);
    EXPECT_GT(alpha_at(in, p.s, p.t), 200);
  }
  // The cursor pictures of hover help: something in each rectangle.
  struct rect {
    int s0, t0, s1, t1;
  };
  for (const rect& r : {rect{199, 328, 230, 357},
                        {230, 328, 261, 357},
                        {199, 291, 230, 327},
                        {230, 291, 261, 327},
                        {262, 310, 294, 357},
                        {294, 310, 326, 357},
                        {487, 309, 506, 333},
                        {487, 333, 506, 357},
                        {262, 291, 294, 309},
                        {294, 291, 326, 309},
                        {328, 325, 358, 355},
                        {360, 325, 390, 355},
                        {328, 293, 358, 323},
                        {360, 293, 390, 323},
                        {168, 325, 198, 355},
                        {168, 293, 198, 323}}) {
    int lit = 0;
    for (int t = r.t0; t < r.t1; ++t)
      for (int s = r.s0; s < r.s1; ++s) lit += alpha_at(in, s, t) > 128;
    EXPECT_GT(lit, 20) << r.s0 << "," << r.t0;
  }
  EXPECT_EQ(alpha_at(in, 318, 155), 0);
  EXPECT_EQ(alpha_at(in, 320, 91), 0);
  // Bars 1 and 2 reach one row past the top: the top row and the bottom
  // row under them are empty, so either sampling gives the same picture.
  for (int s = 1; s < 202; ++s) {
    EXPECT_EQ(alpha_at(in, s, 511), 0) << s;
    EXPECT_EQ(alpha_at(in, s, 0), 0) << s;
  }

  // Elements sheets: each button picture has label pixels in each of its
  // three strips, and nothing spills past the last picture's right edge.
  const struct {
    const char* file;
    int cuts[8];
  } langs[] = {{"elements_English.png", {0, 56, 145, 246, 357, 489, 605, 691}},
               {"elements_French.png", {0, 91, 172, 284, 477, 695, 874, 958}},
               {"elements_German.png", {0, 96, 181, 256, 422, 611, 762, 859}},
               {"elements_Russian.png", {0, 75, 144, 211, 346, 422, 501, 616}},
               {"elements_Italian.png", {0, 54, 212, 312, 480, 673, 840, 921}},
               {"elements_Spanish.png", {0, 60, 156, 269, 421, 606, 789, 892}}};
  for (const auto& l : langs) {
    SCOPED_TRACE(l.file);
    const image el = decode_rgba(kRes + l.file);
    ASSERT_EQ(el.ok, 1);
    for (int kind = 0; kind < 7; ++kind) {
      for (int strip : {0, 23, 46}) {
        int lit = 0;
        for (int t = strip; t < strip + 22; ++t)
          for (int s = l.cuts[kind] + 1; s < l.cuts[kind + 1] - 1; ++s)
            lit += alpha_at(el, s, t) > 128;
        EXPECT_GT(lit, 20) << "kind " << kind << " strip " << strip;
      }
    }
    for (int t = 0; t < 69; ++t)
      for (int s = l.cuts[7]; s < 982; ++s) ASSERT_EQ(alpha_at(el, s, t), 0) << s << "," << t;
    // The frames and the wizard panel.
    for (int s : {901, 950, 999}) EXPECT_GT(alpha_at(el, s, 111), 200) << s;
    EXPECT_GT(alpha_at(el, 1002, 22), 150);
  }
}
