// Text drawing entry points: most code that shows text calls these with a
// colour index, a position and UTF-8 text, and never deals with fonts. They
// use the two application fonts of this program (the standard font and the
// bold font, which the named fonts of core/GUI/gui_fonts.h build on first
// request and hand over through g_ogl_text_fonts) and forward to the font
// engine (OGL_font.h).
//
// Units: interface units of the current window, y upwards; a text position
// is the left end of its first baseline. Colours are indices into `colr`.
// Measuring and fitting always use the standard font, whatever charset the
// text is drawn with.
//
// Threads: main thread only. Ready: measuring once the bundle's fonts can be
// read; drawing once the GL window, the texture manager and `wins` stand.
#pragma once

#include <string>

#include "core/OGL/OGL_draw2d.h"  // just_t

class OGL_font;

// Where the text calls find the two application fonts: the named fonts
// install their standard and bold rows here (gui_fonts_install_text_fonts),
// at start-up and in the GL test fixture. Unset, nothing is drawn and every
// measure is 0. Main thread.
struct OGL_text_fonts_t {
  OGL_font* (*font)(int bold) = nullptr;
};
extern OGL_text_fonts_t g_ogl_text_fonts;

// Each line of text as it is drawn (by any call of the font engine): its box
// in units of the current window, from the line's left to its right end and
// from the baseline less the font's descent to the baseline plus its ascent,
// and the line's bytes. Layout tests install it; unset (the program), a line
// costs one test of the pointer. Main thread.
struct OGL_text_hooks_t {
  void (*line_drawn)(float x0, float y0, float x1, float y1, const unsigned char* begin,
                     const unsigned char* end) = nullptr;
};
extern OGL_text_hooks_t g_ogl_text_hooks;

// The font and fixed advance OGL_string draws with. Any value outside 1..4
// (0 in particular) is the standard font, proportional.
enum charset_t {
  charset_std = 0,      // standard font, proportional
  charset_bold = 1,     // bold font, proportional
  charset_bold_6 = 2,   // bold font, every character 6 units after the previous
  charset_bold_8 = 3,   // bold font, 8 units
  charset_bold_10 = 4,  // bold font, 10 units
};

// Draws `text` with its first line at (x, y) and returns the y below the
// last line (y itself without wrapping). An empty text draws nothing and
// returns y. A wrap width of 0 or less, or of 9999 or more, means no
// wrapping; alpha runs from 0 to 1.
float OGL_string(int color, float x, float y, const std::string& text, float wrap_width,
                 charset_t charset, just_t just, float alpha);
// Where OGL_string with the same y, text, wrap width and charset would leave
// off, without drawing anything (measuring needs no GL): the y it would
// return, and through `lines` (when not null) how many lines it would draw.
// The drawn height of a wrapped text is y minus the result.
float OGL_string_end(float y, const std::string& text, float wrap_width, charset_t charset,
                     int* lines = nullptr);
// How far the standard font reaches above and below its baseline, and how far
// apart the baselines of its wrapped lines are (0 when no font is installed).
float OGL_text_ascent();
float OGL_text_descent();
float OGL_text_line_height();
// The width of the widest line of the text in the standard font.
float OGL_measure_string(const std::string& text);
float OGL_measure_range(const unsigned char* begin, const unsigned char* end);
// The end of the longest leading part of [begin, end) that fits `width` in
// the standard font (no word breaking).
const unsigned char* OGL_fit_forward(const unsigned char* begin, const unsigned char* end,
                                     float width);
// The start of the longest trailing part of [begin, end) that fits.
const unsigned char* OGL_fit_reverse(const unsigned char* begin, const unsigned char* end,
                                     float width);
