#include "widget_fixture.h"

#include <GL/gl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "core/GUI/gui_fonts.h"
#include "core/OGL/OGL_font.h"
#include "core/TEX/TEX_obj.h"
#include "core/TEX/tman.h"
#include "core/ui/butn.h"

namespace {

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Through a private temporary and a rename: tests run in parallel processes.
void put_resource(const std::string& name, const std::string& content) {
  for (int attempt = 0; attempt < 20; ++attempt) {
    const std::string path = test_resource_dir() + name;
    const std::string tmp = path + ".tmp" + std::to_string(getpid());
    {
      std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
      if (!out) continue;
      out << content;
      if (!out) continue;
    }
    if (std::rename(tmp.c_str(), path.c_str()) == 0) return;
  }
  ADD_FAILURE() << "cannot write resource " << name;
}

// Interface sheet: R = s low byte, G = t low byte, B = 0x40 | s bit 8 << 4 |
// t bit 8. Elements sheet: R = s low byte, G = t, B = 0x80 | s >> 8.
unsigned char* coordinate_sheet(int w, int h, bool elements) {
  auto* px = static_cast<unsigned char*>(malloc(size_t(w) * h * 4));
  for (int t = 0; t < h; ++t) {
    for (int s = 0; s < w; ++s) {
      unsigned char* p = px + (size_t(t) * w + s) * 4;
      p[0] = static_cast<unsigned char>(s & 255);
      p[1] = static_cast<unsigned char>(t & 255);
      p[2] = elements ? static_cast<unsigned char>(0x80 | (s >> 8))
                      : static_cast<unsigned char>(0x40 | ((s >> 8) << 4) | (t >> 8));
      p[3] = 255;
    }
  }
  return px;
}

}  // namespace

void install_test_fonts() {
  const struct {
    const char* from;
    const char* to;
  } fonts[] = {{"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", "DejaVuSans.ttf"},
               {"/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf", "DejaVuSansBold.ttf"},
               {"/usr/share/fonts/opentype/noto/NotoSansCJK-Bold.ttc", "TT_NewRodin-B.TTF"}};
  for (const auto& f : fonts) {
    if (access((test_resource_dir() + f.to).c_str(), R_OK) == 0) continue;
    const std::string data = slurp(f.from);
    ASSERT_FALSE(data.empty()) << f.from;
    put_resource(f.to, data);
  }
}

void install_project_resource(const std::string& name) {
  if (access((test_resource_dir() + name).c_str(), R_OK) == 0) return;
  const std::string data = slurp(SKR_SOURCE_DIR "/Resources/" + name);
  ASSERT_FALSE(data.empty()) << name;
  put_resource(name, data);
}

void WidgetGLTest::SetUp() {
  LegacyGLTest::SetUp();
  if (HasFatalFailure()) return;
  install_test_fonts();
  saved_colr = colr;
  saved_wins = wins;
  saved_wins_view = ogl_view;
  saved_mnw = mnw;
  saved_btn_hooks = btn_hooks;
  btn_hooks = btn_hooks_t{};  // no menu open, tips nowhere, unless a test says so
  ogl_view.x_off = ogl_view.y_off = 0;
  wins.wind_dx = 800;
  wins.wind_dy = 600;
  wins.wind_now = wins.wind_id = 0;
  ogl_view.x_pix = gl->width;
  ogl_view.y_pix = gl->height;
  ogl_view.ui_scale = 1;
  colr.col_assign(61, 1, 1, 1);
  colr.col_assign(52, 1, 1, 1);
  colr.col_assign(94, 1, 1, 0);
  colr.col_assign(54, 1, 1, 1);
  TEX_reset_bind();
  ASSERT_EQ(tman.load_texture_mem_idx(989, 0x482, coordinate_sheet(512, 512, false), 512, 512, 1,
                                      "interface"),
            989);
  ASSERT_EQ(tman.load_texture_mem_idx(990, 0x482, coordinate_sheet(1024, 128, true), 1024, 128, 1,
                                      "elements"),
            990);
  btn_being_clicked = 0;
  btn_x_center = btn_y_center = -1.0f;
  mouse(-100, -100);
  clear(0, 0, 0);
}

void WidgetGLTest::TearDown() {
  if (ctx) {
    OGL_font::release_gl();
    gui_fonts_reset_for_test();
    delete_all_textures();
  }
  colr = saved_colr;
  wins = saved_wins;
  ogl_view = saved_wins_view;
  mnw = saved_mnw;
  btn_hooks = saved_btn_hooks;
  btn_being_clicked = 0;
  btn_x_center = btn_y_center = -1.0f;
  LegacyGLTest::TearDown();
}

WidgetGLTest::texel WidgetGLTest::texel_at(int x, int y) {
  const rgba8 p = pixel(x, y);
  if (p.b & 0x80) return {990, p.r | ((p.b & 3) << 8), p.g};
  if ((p.b & 0xC0) == 0x40) return {989, p.r | (((p.b >> 4) & 1) << 8), p.g | ((p.b & 1) << 8)};
  return {0, 0, 0};
}

void WidgetGLTest::mouse(float x, float y, bool down, bool up) {
  mnw.mouse_x = x;
  mnw.mouse_y = y;
  mnw.went_down[0] = down ? 1 : 0;
  mnw.went_up[0] = up ? 1 : 0;
  if (down) mnw.held[0] = 1;
  if (up) mnw.held[0] = 0;
}

WidgetGLTest::box WidgetGLTest::lit_box(int x0, int y0, int x1, int y1) {
  const int w = x1 - x0, h = y1 - y0;
  std::vector<unsigned char> buf(size_t(w) * h * 4);
  glReadPixels(x0, y0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, buf.data());
  box b;
  b.x0 = x1;
  b.y0 = y1;
  b.x1 = x0;
  b.y1 = y0;
  for (int j = 0; j < h; ++j) {
    for (int i = 0; i < w; ++i) {
      const unsigned char* p = &buf[(size_t(j) * w + i) * 4];
      if (p[0] + p[1] + p[2] == 0) continue;
      b.x0 = std::min(b.x0, x0 + i);
      b.x1 = std::max(b.x1, x0 + i + 1);
      b.y0 = std::min(b.y0, y0 + j);
      b.y1 = std::max(b.y1, y0 + j + 1);
    }
  }
  if (b.x1 <= b.x0) return box{};
  return b;
}
