// The named application fonts: every font the program draws with is one of
// 28 rows, each an OGL_font with a primary face, a glyph effect and a size,
// and the fallback face "RESOURCE:TT_NewRodin-B.TTF" behind it for the
// characters the primary face lacks. A row's font is built on its first
// request and lives for the whole run. This program requests only rows 0
// (standard text) and 1 (bold text); the other rows' face files are never
// opened and are not shipped.
//
// The fallback face is added after the row's character range was
// pre-rendered, so a printable ASCII character the primary face lacks stays
// missing; characters requested later find the fallback face.
//
// Threads: main thread only. Ready once the bundle's Resources/ can be read.
#pragma once

class OGL_font;

enum gui_font_type {
  gui_font_std = 0,
  gui_font_bold = 1,
  gui_font_HUD = 2,
  gui_font_HUD_sm = 3,
  gui_font_Banner = 4,
  gui_font_Oswald42 = 5,
  gui_font_Oswald36 = 6,
  gui_font_Oswald24 = 7,
  gui_font_Oswald20 = 8,
  gui_font_Oswald18 = 9,
  gui_font_Oswald16 = 10,
  gui_font_Oswald14 = 11,
  gui_font_Oswald12 = 12,
  gui_font_OswaldLite12 = 13,
  gui_font_OswaldLite14 = 14,
  gui_font_OswaldBold24 = 15,
  gui_font_name = 16,
  gui_font_name_sha = 17,
  gui_font_buy_btn = 18,
  gui_font_desc = 19,
  gui_font_adv_wxr = 20,
  gui_font_adv_wxr_sha = 21,
  gui_font_failure = 22,
  gui_font_failure_sha = 23,
  gui_font_failure_btn = 24,
  gui_font_failure_btn_sha = 25,
  gui_font_multiplayer = 26,
  gui_font_multiplayer_sha = 27,
  gui_font_count = 28
};

// The row's font, built on its first request; null for a value outside
// 0..27. A face file that cannot be used raises the error alert.
OGL_font* font_from_enum(gui_font_type which);

// Hands the standard and bold rows to the text calls (g_ogl_text_fonts,
// core/OGL/OGL_text.h). Start-up calls it before the first text is measured.
void gui_fonts_install_text_fonts();

// Adds the fallback face at `size` to `font`.
void post_process(OGL_font* font, float size);

// The text styles of the dormant style table (nothing in this program asks
// for one).
enum gui_font_style {
  gui_style_0 = 0,
  gui_style_1,
  gui_style_2,
  gui_style_3,
  gui_style_4,
  gui_style_5
};

// Twelve words: word 1 a font row (or -1), words 2, 3, 6, 7 ints, word 4 a
// float, word 5 -1, words 8..12 zero.
struct gui_font_style_info {
  int font_row;
  int w2;
  int w3;
  float w4;
  int w5;
  int w6;
  int w7;
  int rest[5];
};

void font_style_from_enum(gui_font_style style, gui_font_style_info* info);

// The face path of row `which` (for tests and diagnostics); null outside
// 0..27.
const char* font_face_path(gui_font_type which);
// For tests: forgets every built font (deleting them) so the next request
// builds afresh.
void gui_fonts_reset_for_test();
