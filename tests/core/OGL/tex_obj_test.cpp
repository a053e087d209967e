// Texture objects and the texture manager on a real Mesa context: files are
// written by the test, loaded through tman, and read back from GL.
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <gtest/gtest.h>
#include <squish.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

#include "core/OGL/OGL_extensions.h"
#include "core/OGL/colr.h"
#include "core/OGL/reno.h"
#include "core/TEX/TEX_obj.h"
#include "core/TEX/tex_fixtures.h"
#include "core/TEX/tman.h"
#include "core/memory/memory.h"
#include "core/thread/THREAD.h"
#include "core/ui/xtim.h"
#include "gl_fixture.h"

namespace {

// Gamma written into every PNG the tests make. The tests treat a gAMA of 1/2.2 as needing no
// correction, so uploaded texels can be compared byte for byte with what was written.
constexpr double kLinearGamma = 1.0 / 2.2;

// Each test gets a scratch directory and a current GL context, with the texture options the loader
// reads set to known values and the binding cache cleared.
class TexGL : public GLTest {
 protected:
  skr_test::scratch_dir dir;
  void SetUp() override {
    GLTest::SetUp();
    // Pins the reno options the loader reads, so results do not depend on what an earlier test
    // left. TextureLevelScalesFileImages lowers tex_level itself to get scaling.
    reno.tex_level = 5;
    reno.comp_texes = 1;
    // Clears the binding cache so none of its entries still refer to names from an earlier test.
    TEX_reset_bind();
    // Forgets any blank grey name from an earlier test. Tests that need it call TEX_init, which
    // must make a fresh one.
    g_blank_gray = 0;
  }
  void TearDown() override {
    // Every object made by the test goes while its context is current.
    delete_all_textures();
    TEX_obj::delete_some_texes();
    g_blank_gray = 0;
    GLTest::TearDown();
  }

  // A PNG of w x h RGBA pixels given top-down (file order), gAMA 1/2.2.
  std::string rgba_png(const std::string& name, int w, int h,
                       const std::vector<uint8_t>& top_down) {
    // Rows are cut from the flat top-down vector w*4 bytes at a time, so top_down must hold at
    // least w*h*4 bytes.
    tex_test::png_spec s;
    s.width = w;
    s.height = h;
    s.colour_type = PNG_COLOR_TYPE_RGBA;
    s.gamma = kLinearGamma;
    for (int y = 0; y < h; ++y)
      s.rows.emplace_back(top_down.begin() + y * w * 4, top_down.begin() + (y + 1) * w * 4);
    const std::string p = dir / name;
    EXPECT_TRUE(tex_test::write_png(p, s));
    return p;
  }
  // Single-channel PNG of one uniform value. It is used where only the size or presence of a
  // texture matters, or where that one value is read back after upload.
  std::string grey_png(const std::string& name, int w, int h, uint8_t value = 100) {
    tex_test::png_spec s;
    s.width = w;
    s.height = h;
    s.colour_type = PNG_COLOR_TYPE_GRAY;
    s.gamma = kLinearGamma;
    s.rows.assign(h, std::vector<uint8_t>(w, value));
    const std::string p = dir / name;
    EXPECT_TRUE(tex_test::write_png(p, s));
    return p;
  }

  // Binds directly with glBindTexture, which goes around the binding cache. The cache is therefore
  // reset afterwards, so its entry for unit 0 is not left wrong.
  static int level_param(unsigned name, int level, GLenum pname) {
    GLint v = 0;
    glBindTexture(GL_TEXTURE_2D, name);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, level, pname, &v);
    TEX_reset_bind();
    return v;
  }
  // glGetTexImage writes the whole level with no bound. bytes must be at least the level's size in
  // the given format, or the write runs past the vector.
  static std::vector<uint8_t> read_back(unsigned name, int level, GLenum format, int bytes) {
    std::vector<uint8_t> out(bytes);
    glBindTexture(GL_TEXTURE_2D, name);
    glGetTexImage(GL_TEXTURE_2D, level, format, GL_UNSIGNED_BYTE, out.data());
    TEX_reset_bind();
    return out;
  }
};

TEST_F(TexGL, PngReadsBackPaddedBottomUpWithOneWarning) {
  // 5x3 RGBA, every pixel distinct and opaque.
  std::vector<uint8_t> px;
  // Red x*40 and green y*80 make every pixel differ, so a flip or a one-texel shift in the
  // read-back shows as a mismatch.
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x)
      px.insert(px.end(), {uint8_t(x * 40), uint8_t(y * 80), uint8_t(7), uint8_t(255)});
  const std::string p = rgba_png("pic.png", 5, 3, px);
  log_capture log;
  // Raw (0x400000): the padding stays exactly zero.
  TEX_obj* t = tman.load_texture_obj(tex_fail_alert, 0x400002, 2, p, 1);
  ASSERT_NE(t, nullptr);
  // The first texture loaded through load_texture_obj in a fresh fixture takes the first dynamic
  // id.
  EXPECT_EQ(t->id, manual_ref_first_dynamic);
  // 5x3 is padded to 8x4, the next powers of two, and tex_dx_tot/tex_dy_tot report the padded
  // size.
  EXPECT_EQ(tman.tex_dx_tot(t->id), 8.0f);
  EXPECT_EQ(tman.tex_dy_tot(t->id), 4.0f);
  EXPECT_GT(t->byte_size, 0);
  EXPECT_EQ(level_param(t->gl_name, 0, GL_TEXTURE_WIDTH), 8);
  // Level 0 is 8*4 texels at 4 bytes each, 128 bytes.
  const auto got = read_back(t->gl_name, 0, GL_RGBA, 8 * 4 * 4);
  std::vector<uint8_t> want(8 * 4 * 4, 0);
  // Builds the expected bottom-up image. File row 0 (the top) lands in GL row 2, so GL row 0 takes
  // file row 2. Columns 5..7 and row 3 stay zero.
  for (int row = 0; row < 3; ++row)
    for (int x = 0; x < 5; ++x)
      for (int c = 0; c < 4; ++c) want[(row * 8 + x) * 4 + c] = px[((2 - row) * 5 + x) * 4 + c];
  EXPECT_EQ(got, want);
  // Not raw: transparent padding next to the picture takes the mean colour
  // of its opaque neighbours (so filtering does not bleed black); alpha stays 0.
  const std::string p2 = rgba_png("pic2.png", 5, 3, px);
  // Loading p again through load_texture_obj would return the object already made from that path
  // (see PathMapSharesFoldedPathsAndSlotsAreReused), so the non-raw load uses a second file.
  TEX_obj* cleaned = tman.load_texture_obj(tex_fail_alert, 0x2, 2, p2, 1);
  const auto edge = read_back(cleaned->gl_name, 0, GL_RGBA, 8 * 4 * 4);
  // Only the padding is checked here, and only its alpha: column 5 and beyond, plus the whole top
  // row 3.
  for (int row = 0; row < 4; ++row)
    for (int x = 0; x < 8; ++x) {
      if (row == 3 || x >= 5) {
        EXPECT_EQ(edge[(row * 8 + x) * 4 + 3], 0) << x << "," << row;
      }
    }
  // Pixel (5, 0): opaque neighbours are columns 3 and 4 of rows 0..2.
  int sum = 0;
  // Worked value: red is x*40, so columns 3 and 4 give 120 and 160 in each of rows 0..2. The sum
  // is 3*(120+160) = 840, and 840/6 = 140.
  for (int row = 0; row < 3; ++row)
    for (int x = 3; x < 5; ++x) sum += want[(row * 8 + x) * 4 + 0];
  EXPECT_EQ(edge[5 * 4 + 0], sum / 6);
  // Column 7 is three columns past the last opaque column 4, outside the two-pixel reach.
  EXPECT_EQ(edge[7 * 4 + 0], 0);  // beyond two pixels: untouched
  const std::string text = log.text();
  // Only p's own warning text is looked for. pic2 has another path, so its warning does not match
  // this string.
  const std::string warning = "WARNING: texture " + p + " has a size that is not a power of 2";
  EXPECT_NE(text.find(warning), std::string::npos) << text;
  // find and rfind agree only when the text occurs exactly once, so p's warning was logged one
  // time.
  EXPECT_EQ(text.find(warning), text.rfind(warning));

  // With 0x20000 or 0x40000 the same picture loads without the warning.
  const std::string q = rgba_png("quiet.png", 5, 3, px);
  // A fresh capture, so only the two loads below are looked at.
  log_capture quiet;
  tman.load_texture_obj(tex_fail_alert, 0x20002, 2, q, 1);
  const std::string r = rgba_png("quiet2.png", 5, 3, px);
  tman.load_texture_obj(tex_fail_alert, 0x40002, 2, r, 1);
  EXPECT_EQ(quiet.text().find("WARNING: texture"), std::string::npos);
}

// A DDS header with a DXT1 chain for a size x size picture, whose level 0
// has one transparent texel when `cut_out` is set.
std::string dxt1_dds(int size, bool cut_out, std::vector<uint8_t>* level0) {
  std::string data;
  // Halves s from size down to 1 and appends each level's DXT1 blocks in order, level 0 first. For
  // size 8 that is levels 8, 4, 2 and 1.
  for (int s = size;; s /= 2) {
    std::vector<uint8_t> rgba(s * s * 4);
    for (int i = 0; i < s * s; ++i) {
      rgba[i * 4 + 0] = uint8_t(i * 13);
      rgba[i * 4 + 1] = uint8_t(255 - i * 7);
      rgba[i * 4 + 2] = uint8_t(i * 3);
      rgba[i * 4 + 3] = 255;
    }
    // Only level 0's first texel, the file's top-left, becomes transparent.
    if (cut_out && s == size) rgba[3] = 0;
    // squish sizes the buffer in whole 4x4 blocks, so the 2x2 and 1x1 levels still take one 8-byte
    // DXT1 block each.
    std::vector<uint8_t> blocks(squish::GetStorageRequirements(s, s, squish::kDxt1));
    squish::CompressImage(rgba.data(), s, s, blocks.data(), squish::kDxt1);
    // Hands back level 0's blocks unflipped, so tests can build the expected upload from them.
    if (s == size && level0) *level0 = blocks;
    data.append(blocks.begin(), blocks.end());
    if (s == 1) break;
  }
  return tex_test::dds_file(0x20000, size, size, 0x4, "DXT1", 0x400000, data);
}

TEST_F(TexGL, ProbingOrderAndDdsUpload) {
  std::vector<uint8_t> level0;
  // brick.dds, brick.png and brick.bmp are 8, 16 and 32 wide. The width tex_dx_tot reports
  // therefore tells which file a load picked.
  ASSERT_TRUE(skr_test::write_file(dir / "brick.dds", dxt1_dds(8, true, &level0)));
  grey_png("brick.png", 16, 16);
  std::string bmp_rows(32 * 3 * 32, '\x40');
  ASSERT_TRUE(skr_test::write_file(dir / "brick.bmp",
                                   tex_test::bmp_file(32, 32, {bmp_rows.begin(), bmp_rows.end()})));

  // Given the base name with no extension, this load picks the DDS, shown by the width 8.
  const int dds = tman.load_texture(tex_fail_alert, 20, 0x41, 2, dir / "brick");
  ASSERT_EQ(dds, 20);
  EXPECT_EQ(tman.tex_dx_tot(20), 8.0f);
  TEX_obj* t = tman.get(20);
  // The transparent texel turned the upload into RGBA DXT1; level 0 is
  // the file's blocks flipped (gamma 2.2 file on a 2.2 display: no correction).
  EXPECT_EQ(level_param(t->gl_name, 0, GL_TEXTURE_INTERNAL_FORMAT),
            GL_COMPRESSED_RGBA_S3TC_DXT1_EXT);
  // The expected level 0 is the file's blocks flipped with no gamma table (nullptr).
  std::vector<uint8_t> flipped = level0;
  TEX_image_desc d{GL_COMPRESSED_RGB_S3TC_DXT1_EXT, 8, 8, 0, 0, 1};
  TEX_flip_y(d, flipped.data(), nullptr);
  std::vector<uint8_t> got(flipped.size());
  glBindTexture(GL_TEXTURE_2D, t->gl_name);
  glGetCompressedTexImage(GL_TEXTURE_2D, 0, got.data());
  TEX_reset_bind();
  EXPECT_EQ(got, flipped);
  // An 8x8 chain has levels 8, 4, 2 and 1, so level 3 is 1 wide.
  EXPECT_EQ(level_param(t->gl_name, 3, GL_TEXTURE_WIDTH), 1);
  // The transparent texel is the file's top-left pixel: GL's top row.
  const auto rgba = read_back(t->gl_name, 0, GL_RGBA, 8 * 8 * 4);
  // After the flip, GL row 7 is the file's top row, so its first texel is the transparent one,
  // while GL row 0 stays opaque.
  EXPECT_EQ(rgba[(7 * 8 + 0) * 4 + 3], 0);
  EXPECT_EQ(rgba[(0 * 8 + 0) * 4 + 3], 255);

  // PNG first with 0x400, or with compressed textures off.
  EXPECT_EQ(tman.load_texture(tex_fail_alert, 21, 0x401, 2, dir / "brick.dds"), 21);
  EXPECT_EQ(tman.tex_dx_tot(21), 16.0f);
  reno.comp_texes = 0;
  EXPECT_EQ(tman.load_texture(tex_fail_alert, 22, 0x1, 2, dir / "brick"), 22);
  EXPECT_EQ(tman.tex_dx_tot(22), 16.0f);
  reno.comp_texes = 1;
  // Only the bitmap left.
  unlink((dir / "brick.dds").c_str());
  unlink((dir / "brick.png").c_str());
  EXPECT_EQ(tman.load_texture(tex_fail_alert, 23, 0x1, 2, dir / "brick.png"), 23);
  EXPECT_EQ(tman.tex_dx_tot(23), 32.0f);
  const auto bmp = read_back(tman.get(23)->gl_name, 0, GL_RGB, 32 * 32 * 3);
  // The file's byte 0x40 comes back as the entry for 0x40 in colr.gamma_18, so this bitmap passes
  // through that table on upload.
  EXPECT_EQ(bmp[0], colr.gamma_18[0x40]);
}

TEST_F(TexGL, FailModesLeaveABlankGreyPlaceholder) {
  // Makes the blank grey placeholder, since SetUp zeroed g_blank_gray.
  tman.TEX_init();
  ASSERT_NE(g_blank_gray, 0u);
  // The blank grey itself: 2x2 RGB of 0x82.
  EXPECT_EQ(read_back(g_blank_gray, 0, GL_RGB, 12), std::vector<uint8_t>(12, 0x82));

  log_capture log;
  // A silent failure returns 0 but still leaves an object in slot 30. It is marked loaded, holds
  // no bytes, reports a 2x2 size and has no GL name.
  EXPECT_EQ(tman.load_texture(tex_fail_silent, 30, 0x2, 2, dir / "none.png"), 0);
  TEX_obj* t = tman.get(30);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->loaded.load(), 1);
  EXPECT_EQ(t->byte_size, 0);
  EXPECT_EQ(tman.tex_dx_tot(30), 2.0f);
  EXPECT_EQ(t->gl_name.load(), 0u);
  // Binding a slot whose object has no GL name binds the blank grey instead, both in the cache and
  // in GL.
  tman.bind_ref(30, 0, 0);
  EXPECT_EQ(TEX_bound_name(GL_TEXTURE_2D, 0), static_cast<int>(g_blank_gray));
  GLint bound = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
  EXPECT_EQ(bound, static_cast<GLint>(g_blank_gray));
  EXPECT_EQ(log.text().find("missing"), std::string::npos);

  // Zeroed first so each counter reflects only the two loads below. Each mode bumps its own
  // counter, and plane_load_fail stays 0.
  tman.scene_load_fail = 0;
  tman.instl_load_fail = 0;
  EXPECT_EQ(tman.load_texture(tex_fail_scenery, 31, 0x2, 2, dir / "gone.png"), 0);
  EXPECT_EQ(tman.load_texture(tex_fail_installer, 32, 0x2, 2, dir / "lost.png"), 0);
  EXPECT_EQ(tman.scene_load_fail.load(), 1);
  EXPECT_EQ(tman.plane_load_fail.load(), 0);
  EXPECT_EQ(tman.instl_load_fail.load(), 1);
  const std::string text = log.text();
  EXPECT_NE(text.find("WARNING: we are missing the texture: " + dir / "gone.png" + ".\n"),
            std::string::npos);
  EXPECT_NE(text.find("WARNING: we are missing the texture: " + dir / "lost.png" + ".\n"),
            std::string::npos);

  // A DDS without its chain fails like a missing file.
  ASSERT_TRUE(skr_test::write_file(
      dir / "flat.dds", tex_test::dds_file(0, 4, 4, 0x4, "DXT1", 0x400000, std::string(8, '\0'))));
  // A 4x4 file carrying one 8-byte block fails silently and returns 0.
  EXPECT_EQ(tman.load_texture(tex_fail_silent, 33, 0x1, 2, dir / "flat.dds"), 0);
}

TEST_F(TexGL, FrameworkBitmapsLoadAsBlackAndWhite) {
  // The committed bitmaps are exactly what the project's generator writes.
  const std::string res = std::string(SKR_SOURCE_DIR) + "/Resources/bitmaps/";
  const std::string gen = dir / "gen";
  // Runs the generator into the scratch directory through the shell, and needs it to exit with 0.
  const std::string cmd =
      "python3 " + std::string(SKR_SOURCE_DIR) + "/tools/make_bitmaps.py " + gen;
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  for (const char* n : {"black.png", "white.png"}) {
    SCOPED_TRACE(n);
    const std::string committed = skr_test::read_file(res + n);
    EXPECT_FALSE(committed.empty());
    EXPECT_EQ(skr_test::read_file(gen + "/" + n), committed);
  }

  // bmp_path points at the committed bitmaps only for TEX_init, and is restored straight
  // afterwards so later code sees the old path.
  const std::string saved = bmp_path;
  bmp_path = res;
  log_capture log;
  tman.TEX_init();
  bmp_path = saved;
  // Black is expected as 0 and white as 255, each an 8x8 opaque RGBA image.
  for (auto [id, v] : {std::pair{manual_ref_black, 0}, {manual_ref_white, 255}}) {
    SCOPED_TRACE(id);
    TEX_obj* t = tman.get(id);
    ASSERT_NE(t, nullptr);
    EXPECT_GT(t->byte_size, 0);  // a real upload, not the placeholder
    EXPECT_EQ(tman.tex_dx_tot(id), 8.0f);
    std::vector<uint8_t> want;
    for (int i = 0; i < 64; ++i) want.insert(want.end(), {uint8_t(v), uint8_t(v), uint8_t(v), 255});
    EXPECT_EQ(read_back(t->gl_name, 0, GL_RGBA, 8 * 8 * 4), want);
  }
  // TEX_init's cached_black and cached_white must be the same objects the table holds for those
  // slots.
  EXPECT_EQ(tman.cached_black, tman.get(manual_ref_black));
  EXPECT_EQ(tman.cached_white, tman.get(manual_ref_white));
  EXPECT_EQ(log.text().find("WARNING"), std::string::npos) << log.text();
}

TEST_F(TexGL, MissingTextureInModeFourIsTheErrorAlert) {
  tex_test::threadsafe_deaths();
  // With tex_fail_alert, a missing file ends the process with code 1 and this message, where the
  // other modes leave a placeholder.
  EXPECT_EXIT(tman.load_texture(tex_fail_alert, 34, 0x2, 2, dir / "needed.png"),
              ::testing::ExitedWithCode(1), "Trying to load a texture that you do not have!");
}

TEST_F(TexGL, MalformedFilesBecomePlaceholdersWithoutACrash) {
  tman.TEX_init();
  // Truncated DDS chain, top-down BMP, BMP pixel offset past the end,
  // oversized PNG (warning alert, not fatal), a file of no known type.
  ASSERT_TRUE(skr_test::write_file(dir / "cut.dds", dxt1_dds(16, false, nullptr).substr(0, 200)));
  const std::string row(4 * 3, 'x');
  ASSERT_TRUE(skr_test::write_file(dir / "down.bmp",
                                   tex_test::bmp_file(4, -4, std::vector<uint8_t>(48, 9))));
  ASSERT_TRUE(skr_test::write_file(
      dir / "far.bmp", tex_test::bmp_file(4, 4, std::vector<uint8_t>(48, 9), 24, 0, 1u << 31)));
  grey_png("wide.png", 5000, 2);
  ASSERT_TRUE(skr_test::write_file(dir / "junk.png", "this is not an image at all"));
  int id = 40;
  // Ids 40..44 in file order. Each file must leave a 2x2 placeholder with no bytes, and none may
  // end the process.
  for (const char* name : {"cut.dds", "down.bmp", "far.bmp", "wide.png", "junk.png"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(tman.load_texture(tex_fail_silent, id, 0x401, 2, dir / name), 0);
    EXPECT_EQ(tman.get(id)->byte_size, 0);
    EXPECT_EQ(tman.tex_dx_tot(id), 2.0f);
    ++id;
  }
}

TEST_F(TexGL, CubeMapFileOfOneLayerIsRefusedNotReadPastItsEnd) {
  // An 8x8 picture as a cube map of one layer: its six square faces would
  // be read from a buffer that holds one.
  const std::string p = rgba_png("cube.png", 8, 8, std::vector<uint8_t>(8 * 8 * 4, 90));
  log_capture log;
  // Fails silently and returns 0 with a placeholder, yet a damage warning naming the file is still
  // logged.
  EXPECT_EQ(tman.load_texture_idx(tex_fail_silent, 100, 0x400022, 2, p, 1), 0);
  EXPECT_EQ(tman.get(100)->byte_size, 0);
  EXPECT_EQ(tman.tex_dx_tot(100), 2.0f);
  EXPECT_NE(log.text().find("WARNING: the image file " + p + " is damaged: a cube map needs"),
            std::string::npos)
      << log.text();
}

TEST_F(TexGL, TextureLevelScalesFileImages) {
  // 16x16 RGB, left half 0, right half 200 (gAMA 1/2.2: no correction).
  std::vector<uint8_t> px;
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) px.insert(px.end(), {uint8_t(x < 8 ? 0 : 200), 10, 20, 255});
  const std::string p = rgba_png("big.png", 16, 16, px);
  // 16/8 = 2, so the texture is 2x2, and each texel covers an 8x8 block lying wholly in one half.
  reno.tex_level = 2;  // 1/8
  ASSERT_EQ(tman.load_texture(tex_fail_alert, 50, 0x402, 2, p), 50);
  EXPECT_EQ(tman.tex_dx_tot(50), 2.0f);
  // 2x2 RGBA is 16 bytes, and each row reads left 0, right 200.
  EXPECT_EQ(
      read_back(tman.get(50)->gl_name, 0, GL_RGBA, 16),
      (std::vector<uint8_t>{0, 10, 20, 255, 200, 10, 20, 255, 0, 10, 20, 255, 200, 10, 20, 255}));
  // Extra flag bits change the scaling: 0x80000 gives width 4, 0x100000 gives 1, and 0x200000
  // keeps the full 16.
  ASSERT_EQ(tman.load_texture(tex_fail_alert, 51, 0x80402, 2, p), 51);
  EXPECT_EQ(tman.tex_dx_tot(51), 4.0f);
  ASSERT_EQ(tman.load_texture(tex_fail_alert, 52, 0x100402, 2, p), 52);
  EXPECT_EQ(tman.tex_dx_tot(52), 1.0f);
  ASSERT_EQ(tman.load_texture(tex_fail_alert, 53, 0x200402, 2, p), 53);
  EXPECT_EQ(tman.tex_dx_tot(53), 16.0f);
}

TEST_F(TexGL, FlagsSetWrapFilterAndLevels) {
  // Each row pairs a flag value with the wrap and filter parameters the upload must leave on the
  // texture.
  struct row {
    int flags;
    GLint wrap_s, wrap_t, min, mag;
  } cases[] = {
      {0x2, GL_REPEAT, GL_REPEAT, GL_LINEAR, GL_LINEAR},
      {0x802, GL_CLAMP_TO_EDGE, GL_CLAMP_TO_EDGE, GL_LINEAR, GL_LINEAR},
      {0x1002, GL_CLAMP_TO_EDGE, GL_REPEAT, GL_LINEAR, GL_LINEAR},
      {0x82, GL_REPEAT, GL_REPEAT, GL_NEAREST, GL_NEAREST},
      {0x42, GL_REPEAT, GL_REPEAT, GL_LINEAR_MIPMAP_LINEAR, GL_LINEAR},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.flags);
    // malloc, because the loader takes the buffer over and frees it (pixels is null afterwards). A
    // stack or new[] buffer would not suit.
    auto* px = static_cast<unsigned char*>(malloc(4 * 4 * 4));
    // Byte i holds i*4, so the red bytes of texels 0, 1, 4 and 5 are 0, 16, 64 and 80.
    for (int i = 0; i < 64; ++i) px[i] = uint8_t(i * 4);
    TEX_obj* t = tman.load_texture_mem_obj(c.flags, px, 4, 4, 1, "mem");
    ASSERT_GT(t->byte_size, 0);
    EXPECT_EQ(t->pixels, nullptr);  // taken over and freed
    glBindTexture(GL_TEXTURE_2D, t->gl_name);
    GLint v[4];
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, &v[0]);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, &v[1]);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &v[2]);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, &v[3]);
    TEX_reset_bind();
    EXPECT_EQ(v[0], c.wrap_s);
    EXPECT_EQ(v[1], c.wrap_t);
    EXPECT_EQ(v[2], c.min);
    EXPECT_EQ(v[3], c.mag);
    if (c.flags & 0x40) {
      // Levels are box-filtered from level 0, down to 1x1.
      const auto l1 = read_back(t->gl_name, 1, GL_RGBA, 16);
      // Level 1's first texel averages that 2x2 block: (0+16+64+80)/4 = 40.
      EXPECT_EQ(l1[0], (0 + 16 + 64 + 80) / 4);
      EXPECT_EQ(level_param(t->gl_name, 2, GL_TEXTURE_WIDTH), 1);
    }
    // Drops the only reference, so each row's texture is gone before the next row loads.
    t->release_kill();
  }
}

TEST_F(TexGL, AntiAliasedLineTextureHasNineProfiledLevels) {
  tman.TEX_init();
  TEX_obj* t = tman.get(manual_ref_aa_lines);
  ASSERT_NE(t, nullptr);
  // The anti-aliased line texture is 256x128 with a single alpha channel.
  EXPECT_EQ(tman.tex_dx_tot(5), 256.0f);
  EXPECT_EQ(tman.tex_dy_tot(5), 128.0f);
  EXPECT_EQ(level_param(t->gl_name, 0, GL_TEXTURE_INTERNAL_FORMAT), GL_ALPHA);
  const auto l0 = read_back(t->gl_name, 0, GL_ALPHA, 256 * 128);
  // Row 64 (y = 0.25 + 64.5/128 = 0.754): the square profile is off,
  // the round one follows the circle coverage at its column.
  for (int k : {0, 30, 64, 100, 127}) {
    const float x = 0.25f + (k + 0.5f) / 128.0f, y = 0.25f + (10 + 0.5f) / 128.0f;
    EXPECT_EQ(l0[10 * 256 + k], TEX_circle_coverage(x, y, 1.0f / 128.0f)) << k;
    EXPECT_EQ(l0[10 * 256 + 128 + k], TEX_square_coverage(x, y, 0)) << k;
  }
  EXPECT_EQ(l0[10 * 256 + 128 + 10], 255);  // x = 0.33, y = 0.33: inside the square
  // Level 8 is the last: 256 halves to 1 and 128 stays at 1. Levels 7 and 8 hold only 128.
  EXPECT_EQ(read_back(t->gl_name, 8, GL_ALPHA, 1)[0], 128);
  EXPECT_EQ(read_back(t->gl_name, 7, GL_ALPHA, 2), (std::vector<uint8_t>{128, 128}));
  EXPECT_EQ(level_param(t->gl_name, 8, GL_TEXTURE_WIDTH), 1);

  // Unloading the slot and binding it again is the fatal alert.
  tman.unload_texture(manual_ref_aa_lines);
  EXPECT_EQ(tman.get(manual_ref_aa_lines), nullptr);
  tex_test::threadsafe_deaths();
  EXPECT_EXIT(tman.bind_ref(manual_ref_aa_lines, 0, 0), ::testing::ExitedWithCode(1),
              "Null texture - how\\?");
}

TEST_F(TexGL, FixedIdRangeAndSameShapeReloadKeepsTheName) {
  // malloc, because the loader takes the buffer over.
  auto* a = static_cast<unsigned char*>(malloc(2 * 2 * 3));
  memset(a, 10, 12);
  EXPECT_EQ(tman.load_texture_mem_idx(manual_ref_last_fixed, 0x401, a, 2, 2, 1, "a"),
            manual_ref_last_fixed);
  TEX_obj* t = tman.get(manual_ref_last_fixed);
  const unsigned name = t->gl_name;
  auto* b = static_cast<unsigned char*>(malloc(2 * 2 * 3));
  memset(b, 99, 12);
  // Reloading the same 2x2 shape into the slot keeps its GL name but replaces the texels. The
  // object keeps the name "a".
  EXPECT_EQ(tman.load_texture_mem_idx(manual_ref_last_fixed, 0x401, b, 2, 2, 1, "b"),
            manual_ref_last_fixed);
  EXPECT_EQ(t->gl_name.load(), name);
  EXPECT_EQ(read_back(name, 0, GL_RGB, 12), std::vector<uint8_t>(12, 99));
  EXPECT_EQ(t->name, "a");  // a memory slot keeps its name

  tex_test::threadsafe_deaths();
  // manual_ref_first_dynamic is outside the range load_texture accepts. The load_time 3 and a 3x4
  // buffer are also fatal, each with its own message.
  EXPECT_EXIT(tman.load_texture(tex_fail_silent, manual_ref_first_dynamic, 0x401, 2, "x.png"),
              ::testing::ExitedWithCode(1), "Trying to bind too low or high a manual_ref!");
  EXPECT_EXIT(tman.load_texture(tex_fail_silent, 7, 0x401, 3, "x.png"),
              ::testing::ExitedWithCode(1), "Trying to create an invalid texture load_time!");
  EXPECT_EXIT(new TEX_obj(8, 0, 0, nullptr, 3, 4, 1, "odd"), ::testing::ExitedWithCode(1),
              "Error: texture buffer has non-power-of-2 dims");
}

TEST_F(TexGL, PathMapSharesFoldedPathsAndSlotsAreReused) {
  ASSERT_EQ(mkdir((dir / "bitmaps").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((dir / "x").c_str(), 0755), 0);
  grey_png("bitmaps/a.png", 4, 4);
  // x/../bitmaps/a.png folds to bitmaps/a.png. Both loads therefore return one object, with
  // ref_count 2, whose name is the folded path.
  TEX_obj* first = tman.load_texture_obj(tex_fail_alert, 0x401, 2, dir / "x/../bitmaps/a.png", 1);
  TEX_obj* second = tman.load_texture_obj(tex_fail_alert, 0x401, 2, dir / "bitmaps/a.png", 1);
  ASSERT_EQ(first, second);
  EXPECT_EQ(first->ref_count.load(), 2);
  EXPECT_EQ(first->name, dir / "bitmaps/a.png");
  const unsigned name = first->gl_name;
  const int id = first->id;
  // The first release leaves the GL texture alive. The second deletes it, empties the slot and
  // removes the path map entry.
  first->release_kill();
  EXPECT_TRUE(glIsTexture(name));
  second->release_kill();
  EXPECT_EQ(tman.get(id), nullptr);
  EXPECT_FALSE(glIsTexture(name));
  EXPECT_TRUE(tman.path_map.empty());

  // Slots: 1044 and 1045 taken, 1046 free -> 1046; all taken -> the end.
  auto mem = [] {
    auto* p = static_cast<unsigned char*>(malloc(4));
    memset(p, 0, 4);
    return tman.load_texture_mem_obj(0x2, p, 1, 1, 1, "m");
  };
  // Each memory texture takes the lowest free id in this state: 1044, 1045 and 1046. Once 1046 is
  // released, the next load reuses it before moving on to 1047.
  TEX_obj* m0 = mem();
  TEX_obj* m1 = mem();
  TEX_obj* m2 = mem();
  EXPECT_EQ(m0->id, 1044);
  EXPECT_EQ(m1->id, 1045);
  EXPECT_EQ(m2->id, 1046);
  m2->release_kill();
  TEX_obj* m3 = mem();
  EXPECT_EQ(m3->id, 1046);
  TEX_obj* m4 = mem();
  EXPECT_EQ(m4->id, 1047);
  // An id outside the table (5000 or -1), or a slot already released, reports width 0 rather than
  // failing.
  EXPECT_EQ(tman.tex_dx_tot(5000), 0.0f);
  EXPECT_EQ(tman.tex_dx_tot(-1), 0.0f);
  for (TEX_obj* m : {m0, m1, m3, m4}) m->release_kill();
  EXPECT_EQ(tman.tex_dx_tot(1044), 0.0f);
}

TEST_F(TexGL, ReleasingAnObjectLeavesAnotherObjectsPathEntry) {
  // A fixed slot and a dynamic texture loaded from the same file are two
  // objects; only the dynamic one is in the path map.
  const std::string p = grey_png("same.png", 4, 4);
  // A fixed slot loaded from a path and a dynamic load of that path are two objects. Only the
  // dynamic one enters path_map.
  ASSERT_EQ(tman.load_texture(tex_fail_alert, 25, 0x401, 2, p), 25);
  TEX_obj* fixed = tman.get(25);
  TEX_obj* shared = tman.load_texture_obj(tex_fail_alert, 0x401, 2, p, 1);
  ASSERT_NE(fixed, shared);
  ASSERT_EQ(tman.path_map.count(p), 1u);
  // The fixed object's last release empties its own slot only.
  fixed->release_kill();
  EXPECT_EQ(tman.get(25), nullptr);
  ASSERT_EQ(tman.path_map.count(p), 1u);
  EXPECT_EQ(tman.path_map[p], shared->id);
  // The path still finds the shared object.
  EXPECT_EQ(tman.load_texture_obj(tex_fail_alert, 0x401, 2, p, 1), shared);
  EXPECT_EQ(shared->ref_count.load(), 2);
  shared->release_kill();
  shared->release_kill();
  EXPECT_TRUE(tman.path_map.empty());
}

TEST_F(TexGL, ReleaseOnAWorkerQueuesTheNameForTheMainThread) {
  THREAD_init();
  grey_png("w.png", 4, 4);
  TEX_obj* t = tman.load_texture_obj(tex_fail_alert, 0x401, 2, dir / "w.png", 1);
  const unsigned name = t->gl_name;
  const int id = t->id;
  ASSERT_NE(name, 0u);
  // Binds first so the cache holds the name, letting the test check that the cache drops it once
  // the name is deleted.
  tman.bind_ref(id, 0, 0);
  EXPECT_EQ(TEX_bound_name(GL_TEXTURE_2D, 0), static_cast<int>(name));
  // A release on another thread empties the slot but only queues the GL name. delete_some_texes on
  // the main thread deletes it and returns 1, and a second call returns 0 because the queue is
  // empty.
  std::thread worker([t] { t->release_kill(); });
  worker.join();
  EXPECT_EQ(tman.get(id), nullptr);
  EXPECT_EQ(TEX_kill_queue_length(), 1);
  EXPECT_TRUE(glIsTexture(name));  // still alive: only the main thread deletes
  EXPECT_EQ(TEX_obj::delete_some_texes(), 1);
  EXPECT_FALSE(glIsTexture(name));
  EXPECT_EQ(TEX_bound_name(GL_TEXTURE_2D, 0), -1);  // the cache forgot the deleted name
  EXPECT_EQ(TEX_obj::delete_some_texes(), 0);
  THREAD_shutdown();
}

TEST_F(TexGL, LookupsRacingTheLastReleaseNeverReviveAFreedObject) {
  // Missing files: the objects never touch GL, so workers may make them.
  const std::string path = dir / "racy.png";
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    // Four threads each run up to 3000 load/release pairs on one path. Every object returned must
    // still hold a reference and the path, never one freed by another thread's last release.
    threads.emplace_back([&] {
      for (int n = 0; n < 3000 && !stop; ++n) {
        TEX_obj* t = tman.load_texture_obj(tex_fail_silent, 0x401, 2, path, 1);
        ASSERT_NE(t, nullptr);
        EXPECT_GE(t->ref_count.load(), 1);
        EXPECT_EQ(t->name, path);
        t->release_kill();
      }
    });
  }
  for (auto& th : threads) th.join();
  // Afterwards the path map and every dynamic slot must be empty, so no object outlived its last
  // release.
  EXPECT_TRUE(tman.path_map.empty());
  for (size_t i = manual_ref_first_dynamic; i < tman.table.size(); ++i)
    EXPECT_EQ(tman.table[i], nullptr);
}

TEST_F(TexGL, BindingCacheSkipsRepeatsAndRestoresUnitZero) {
  GLuint names[2];
  glGenTextures(2, names);
  // Binding on unit 3 leaves GL_TEXTURE0 active afterwards, while unit 3 holds names[0].
  TEX_bind_ref(names[0], 3, 0, GL_TEXTURE_2D);
  GLint active = 0, bound = 0;
  glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
  EXPECT_EQ(active, GL_TEXTURE0);
  glActiveTexture(GL_TEXTURE3);
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
  glActiveTexture(GL_TEXTURE0);
  EXPECT_EQ(bound, static_cast<GLint>(names[0]));
  // A direct bind behind the cache's back shows that a repeat calls nothing.
  TEX_bind_ref(names[0], 0, 0, GL_TEXTURE_2D);
  glBindTexture(GL_TEXTURE_2D, names[1]);
  TEX_bind_ref(names[0], 0, 0, GL_TEXTURE_2D);
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
  EXPECT_EQ(bound, static_cast<GLint>(names[1]));
  TEX_reset_bind();
  TEX_bind_ref(names[0], 0, 0, GL_TEXTURE_2D);
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
  EXPECT_EQ(bound, static_cast<GLint>(names[0]));
  // A target never bound through the cache reports -1.
  EXPECT_EQ(TEX_bound_name(GL_TEXTURE_3D, 0), -1);
  glDeleteTextures(2, names);
  // Reset again so the cache does not keep the names just deleted.
  TEX_reset_bind();
}

TEST_F(TexGL, ReloadOnALoaderThreadSwapsInAFreshNameAndQueuesTheOld) {
  THREAD_init();
  const std::string p = grey_png("r.png", 4, 4, 10);
  ASSERT_EQ(tman.load_texture(tex_fail_alert, 70, 0x401, 2, p), 70);
  TEX_obj* t = tman.get(70);
  const unsigned old_name = t->gl_name;
  // Overwrites the same path with an 8x8 file of value 200. The reload must pick up the new size
  // and texels.
  grey_png("r.png", 8, 8, 200);  // the file changes; a loader thread reloads it

  // A loader context sharing the test context's objects.
  const EGLint attrs[] = {EGL_CONTEXT_OPENGL_PROFILE_MASK,
                          EGL_CONTEXT_OPENGL_COMPATIBILITY_PROFILE_BIT, EGL_NONE};
  // A surfaceless compatibility-profile context that shares objects with the test context, so
  // names it creates are usable from the main thread.
  EGLContext loader = eglCreateContext(gl->display, EGL_NO_CONFIG_KHR, gl->context, attrs);
  ASSERT_NE(loader, EGL_NO_CONTEXT);
  int ok = -1;
  std::thread worker([&] {
    // GL calls need a current context on this thread. If making it current fails, ok stays -1 and
    // the ASSERT below reports it.
    if (!eglMakeCurrent(gl->display, EGL_NO_SURFACE, EGL_NO_SURFACE, loader)) return;
    // Pixel store state belongs to each context, so the loader context does not get the test
    // context's unpack alignment.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    ok = t->load();
    // Unbinds the context before the thread ends, so it can be destroyed from the main thread.
    eglMakeCurrent(gl->display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  });
  worker.join();
  eglDestroyContext(gl->display, loader);
  ASSERT_EQ(ok, 1);
  const unsigned new_name = t->gl_name;
  // The reload gives the object a new name instead of re-specifying the old one, and it queues the
  // old name for deletion.
  EXPECT_NE(new_name, old_name);
  EXPECT_EQ(tman.tex_dx_tot(70), 8.0f);
  EXPECT_EQ(read_back(new_name, 0, GL_RGB, 8 * 8 * 3), std::vector<uint8_t>(8 * 8 * 3, 200));
  // The old name is still a texture until the main thread drains the queue.
  EXPECT_TRUE(glIsTexture(old_name));
  EXPECT_EQ(TEX_kill_queue_length(), 1);
  EXPECT_EQ(TEX_obj::delete_some_texes(), 1);
  EXPECT_FALSE(glIsTexture(old_name));
  EXPECT_TRUE(glIsTexture(new_name));
  THREAD_shutdown();
}

TEST_F(TexGL, StartUpProgressTextAtMostOncePerSecond) {
  tman.TEX_init();  // the scratch buffer holds the 2x2 blank grey
  // static so the callback, a lambda with no captures, can reach the vector.
  static std::vector<std::string> shown;
  shown.clear();
  g_tex_show_init = [](const std::string& text, float*) { shown.push_back(text); };
  // Waits a little over a second (1.05e6 µs) in 20 ms sleeps, so the once-per-second limit has
  // passed before the next call.
  auto wait_a_second = [] {
    const double start = xtim_class::microsecs();
    while (xtim_class::microsecs() - start < 1.05e6)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
  };
  const std::string p = dir / "missing.png";
  wait_a_second();
  tman.load_texture(tex_fail_silent, 61, 0x401, 2, p);
  tman.load_texture(tex_fail_silent, 62, 0x401, 2, p);  // too soon after the previous call
  wait_a_second();
  tman.load_texture(tex_fail_silent, 63, 0x401, 1, p);  // not start-up
  wait_a_second();
  tman.load_texture(tex_fail_silent, 989, 0x401, 2, p);  // an id that never shows progress
  wait_a_second();
  tman.load_texture(tex_fail_silent, 3, 0x401, 2, "scratch_array-x");
  g_tex_show_init = nullptr;
  // Only the load into 61 shows text. 62 comes too soon, 63 is not start-up, and neither id 989
  // nor the scratch name shows any.
  EXPECT_EQ(shown, std::vector<std::string>{"Loading bitmap " + p + "."});
}

TEST_F(TexGL, DdsEndpointGammaFollowsTheFileGammaUnlessRaw) {
  std::vector<uint8_t> level0;
  std::string file = dxt1_dds(8, false, &level0);
  // Sets bit 0x8 in the header byte the test marks as caps, flagging the file as gamma 1.8.
  file[108] = static_cast<char>(file[108] | 0x8);  // caps: gamma 1.8
  ASSERT_TRUE(skr_test::write_file(dir / "g18.dds", file));
  TEX_image_desc d{GL_COMPRESSED_RGB_S3TC_DXT1_EXT, 8, 8, 0, 0, 1};
  // Non-raw (0x41) expects the blocks flipped with colr.gamma_18 applied. Raw (0x400041) expects a
  // plain flip.
  for (int raw : {0, 1}) {
    SCOPED_TRACE(raw);
    const int id = 80 + raw;
    ASSERT_EQ(tman.load_texture(tex_fail_alert, id, raw ? 0x400041 : 0x41, 2, dir / "g18.dds"), id);
    std::vector<uint8_t> want = level0;
    TEX_flip_y(d, want.data(), raw ? nullptr : colr.gamma_18);
    std::vector<uint8_t> got(want.size());
    glBindTexture(GL_TEXTURE_2D, tman.get(id)->gl_name);
    glGetCompressedTexImage(GL_TEXTURE_2D, 0, got.data());
    TEX_reset_bind();
    EXPECT_EQ(got, want);
    // Also requires the gamma to change the blocks when not raw, and to leave them as a plain flip
    // when raw.
    EXPECT_EQ(
        raw == 0, got != [&] {
          std::vector<uint8_t> plain = level0;
          TEX_flip_y(d, plain.data(), nullptr);
          return plain;
        }());
  }
}

TEST_F(TexGL, AlphaOnlyImagesSampleTheirColourAsOne) {
  // Texture swizzle is core from GL 3.3, hence the version floor.
  ASSERT_GE(glExt.gl_version_number, 330);
  auto swizzle = [](unsigned name) {
    GLint v[4] = {0, 0, 0, 0};
    glBindTexture(GL_TEXTURE_2D, name);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_RGBA, v);
    TEX_reset_bind();
    return std::vector<GLint>(v, v + 4);
  };
  const std::vector<GLint> as_one = {GL_ONE, GL_ONE, GL_ONE, GL_ALPHA};
  const std::vector<GLint> as_stored = {GL_RED, GL_GREEN, GL_BLUE, GL_ALPHA};
  // Colour enum 4: a grey file becomes an alpha-only image.
  ASSERT_EQ(tman.load_texture(tex_fail_alert, 95, 0x404, 2, grey_png("mask.png", 4, 4, 77)), 95);
  TEX_obj* t = tman.get(95);
  const unsigned name = t->gl_name;
  EXPECT_EQ(t->image_format, GL_ALPHA);
  EXPECT_EQ(swizzle(name), as_one);
  // The stored texels stay 77 even though colour samples as one through the swizzle.
  EXPECT_EQ(read_back(name, 0, GL_ALPHA, 16),
            std::vector<uint8_t>(16, 77));  // the texels themselves are kept
  // The slot reloaded from a colour file keeps its GL name; its colour
  // channels read as stored again.
  ASSERT_EQ(tman.load_texture(tex_fail_alert, 95, 0x404, 2,
                              rgba_png("colour.png", 4, 4, std::vector<uint8_t>(64, 200))),
            95);
  // Reloading the slot from a colour file keeps its GL name, switches the format to RGBA and
  // resets the swizzle to identity.
  EXPECT_EQ(t->gl_name.load(), name);
  EXPECT_EQ(t->image_format, GL_RGBA);
  EXPECT_EQ(swizzle(name), as_stored);
}

TEST_F(TexGL, ShortMemoryStopsOptionalLoadsOnly) {
  grey_png("opt.png", 4, 4);
  // With are_we_panicked set, the silent load is refused (returns 0, no bytes) while the alert
  // load still completes at width 4. It is cleared right after the two loads.
  are_we_panicked.store(1);
  const int optional = tman.load_texture(tex_fail_silent, 90, 0x401, 2, dir / "opt.png");
  const int needed = tman.load_texture(tex_fail_alert, 91, 0x401, 2, dir / "opt.png");
  are_we_panicked.store(0);
  EXPECT_EQ(optional, 0);
  EXPECT_EQ(tman.get(90)->byte_size, 0);
  EXPECT_EQ(needed, 91);
  EXPECT_EQ(tman.tex_dx_tot(91), 4.0f);
}

TEST_F(TexGL, InternalFormatsFollowTheFlags) {
  // Each row pairs a flag value with the internal format GL must report after upload.
  struct row {
    int flags;
    GLint want;
  } cases[] = {
      {0x2, GL_RGBA},      {0x10002, GL_RGBA8}, {0x10001, GL_RGB8},          {0x2002, GL_RGBA16F},
      {0x2001, GL_RGB16F}, {0x2009, GL_R16F},   {0x4002, GL_RGBA16I},        {0x4009, GL_R16I},
      {0x400A, GL_RG16I},  {0x8, GL_RGBA},      {0x7, GL_DEPTH_COMPONENT24},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.flags);
    // 4x4 texels at up to 16 bytes each is 256 zeroed bytes, enough for the widest format in the
    // table. The loader takes the buffer over.
    auto* px = static_cast<unsigned char*>(calloc(1, 4 * 4 * 16));
    TEX_obj* t = tman.load_texture_mem_obj(c.flags, px, 4, 4, 1, "fmt");
    EXPECT_EQ(level_param(t->gl_name, 0, GL_TEXTURE_INTERNAL_FORMAT), c.want);
    // Every format must also upload without leaving a GL error.
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    t->release_kill();
  }
  // The sRGB case runs only when the framebuffer_srgb extension is present.
  if (glExt.framebuffer_srgb) {
    auto* px = static_cast<unsigned char*>(calloc(1, 64));
    TEX_obj* t = tman.load_texture_mem_obj(0x8002, px, 4, 4, 1, "srgb");
    EXPECT_EQ(level_param(t->gl_name, 0, GL_TEXTURE_INTERNAL_FORMAT), GL_SRGB_ALPHA);
    t->release_kill();
  }
}

}  // namespace
