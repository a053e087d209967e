// The text renderer: TrueType/OpenType faces through FreeType, a cache of
// rasterised glyphs shelf-packed into one atlas in main memory, the GL
// texture made from that atlas, the glyph effects that turn a glyph into an
// atlas cell, and drawing, measuring and fitting of UTF-8 text.
//
// Units: glyph metrics, atlas cells and FreeType sizes are device pixels;
// positions, widths, wrap widths and fixed advances at the interface are
// interface units. A font's `scale` is pixels per interface unit (1 for
// every font of this program). Interface y grows upwards; a text position
// is the left end of its first baseline.
//
// Text is UTF-8 bytes. The walkers (OGL_utf8_*) never read outside the
// range they are given: a sequence cut off by the end of the range decodes
// as one U+FFFD; a byte that cannot start a character (10xxxxxx, 11111xxx)
// decodes as code point 0, which has width 0 and draws nothing.
//
// Call order: construct, clear() (opens the primary face and renders the
// font's character range), add_face() for fallbacks, then measure and draw.
// Glyphs are rasterised the first time they are measured or drawn; the
// atlas is uploaded before a drawn line only when it changed.
//
// Must not: make a texture per string; rasterise a character twice.
// Limits: the atlas is at most 1024 pixels wide and k_atlas_max_rows high;
// a glyph whose cell would not fit (wider than the atlas width - 1, or no
// rows left) is cached as missing, logged once per font.
//
// Threads: main thread only (the GL context). Nothing is locked; the
// FreeType library, the gamma table, the quad stream and the glyph shader
// are shared by all fonts.
// Ready: measuring needs nothing but the font files; drawing needs the GL
// context, the texture manager (TEX_init) and the window record `wins`.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/OGL/OGL_draw2d.h"  // just_t

struct FT_FaceRec_;
class xmap_class;
class TEX_obj;
class OGL_quad_stream;
class OGL_shader_conditional;
class UTL_stat;

// ---- UTF-8 walkers ----

// The code point at p (p < end). ASCII is itself; 110xxxxx, 1110xxxx and
// 11110xxx take 1, 2, 3 following bytes of 6 bits each, taken as they come;
// a sequence that needs bytes at or past `end` is U+FFFD; any other byte
// is 0.
unsigned int OGL_utf8_decode(const unsigned char* p, const unsigned char* end);
// The start of the character after the one at p: back over continuation
// bytes (0x80..0xBF, never before `begin`), then forward one byte and over
// continuation bytes (never past `end`). p < end.
const unsigned char* OGL_utf8_next(const unsigned char* p, const unsigned char* begin,
                                   const unsigned char* end);
// The start of the character before p: one byte back, then back over
// continuation bytes, never before `begin`. p > begin.
const unsigned char* OGL_utf8_prev(const unsigned char* p, const unsigned char* begin);

// ---- glyph effects ----

enum font_fx_type { font_fx_solid = 0, font_fx_outline = 1, font_fx_blur = 2, font_fx_shiny = 3 };

// An 8-bit grey bitmap, one byte per pixel, rows `width` bytes apart; row 0
// is the bottom row once the engine has turned it (as effects receive it).
struct OGL_font_bitmap {
  int width;
  int rows;
  const unsigned char* pixels;  // null when width or rows is 0
};

// How a rasterised glyph becomes an atlas cell. Boxes are x0, y0, x1, y1 in
// pixels relative to the pen on the baseline, y up, x1 and y1 exclusive.
struct OGL_font_fx {
  int two_channel;  // 0: one byte per texel; 1: two (fill, second channel)
  float param;      // per effect: outline ratio, blur sigma (pixels), shiny step
  float stroke;     // > 0: the engine also strokes every glyph, radius size*scale*stroke px
  int pad_x;        // border the effect adds, pixels (informational)
  int pad_y;
  // Sets param, stroke and pads from the font's ratio and trunc(size*scale).
  void (*configure_for_ratio)(OGL_font_fx* fx, float ratio, int pixel_size);
  // The cell box from the glyph box and the stroke box (all zero without a
  // stroke).
  void (*compute_bounds)(const OGL_font_fx* fx, const int glyph_box[4], const int stroke_box[4],
                         int out_box[4]);
  // Writes one cell. (glyph_x, glyph_y) and (stroke_x, stroke_y) are the
  // bitmaps' bottom-left corners inside the cell; `dst` is the cell's
  // bottom-left texel; `step` bytes per texel; `stride` bytes per atlas row.
  // The cell is zero on entry. `stroke` is null without a stroke.
  void (*composite_bitmap)(const OGL_font_fx* fx, const OGL_font_bitmap& glyph, int glyph_x,
                           int glyph_y, const OGL_font_bitmap* stroke, int stroke_x, int stroke_y,
                           unsigned char* dst, int step, int stride, int cell_w, int cell_h);
};

// The four effects, indexed by font_fx_type; a font copies one row.
extern const OGL_font_fx g_font_fx[4];

// The blur kernel for sigma (pixels): k = ceil(2 sigma) per side, Gaussian
// weights normalised to sum 1, times 256 truncated, zero end pairs trimmed.
std::vector<unsigned int> OGL_font_blur_kernel(float sigma);

// The coverage curve every glyph bitmap is mapped through:
// entry i = trunc(pow(i / 255, 0.8) * 255).
extern const unsigned char* const s_font_gamma;

// Atlas rows allocated by all fonts, as the statistic "font/tex_mem".
extern UTL_stat g_font_tex_mem;

// ---- faces and glyph records ----

// One character of a font. When `missing` is non-zero every other field is 0.
struct OGL_char_info {
  int glyph_index;     // in `face`
  FT_FaceRec_* face;   // the face that rendered it
  int x0, y0, x1, y1;  // the cell in the atlas, pixels, x1 and y1 exclusive
  float left;          // offset of the cell's bottom-left corner from the pen, pixels
  float bottom;
  float advance;  // horizontal advance, pixels (includes the face transform)
  int missing;
};

// One face of a font.
struct OGL_face_info {
  float line_height = 0;  // pixels: size metrics' height / 64
  float descent = 0;      // -descender / 64
  float ascent = 0;       // ascender / 64
  FT_FaceRec_* face = nullptr;
  xmap_class* image = nullptr;  // the file image of a face opened from memory; owned

  OGL_face_info() = default;
  ~OGL_face_info();
  OGL_face_info(const OGL_face_info&) = delete;
  OGL_face_info& operator=(const OGL_face_info&) = delete;

  // Opens face 0 of `path` at `pixel_size` pixels with a horizontal shear of
  // `slant` (and 90 % width while the interface language is 3). "RESOURCE:"
  // names a bundle file that FreeType opens itself; any other path is
  // mapped into memory and kept for the face's life. A file that cannot be
  // read or used raises the error alert (the program ends).
  void load(const std::string& path, float pixel_size, float slant);
  // Closes the face and its file image.
  void clear();
};

// ---- the font ----

class OGL_font {
 public:
  // Characters clear() pre-renders, and the atlas width factor.
  enum char_range_t {
    range_digits_punct = 0,    // digits and punctuation 1..126; factor 10
    range_printable = 1,       // printable 32..126; factor 64
    range_printable_wide = 2,  // printable 32..126; factor 200
  };

  // An empty font: no faces, no glyphs, atlas 1024 wide and 0 high, scale 1.
  explicit OGL_font(char_range_t range);
  // Releases faces, atlas and texture (fonts of the program live for the
  // whole run; tests destroy theirs).
  ~OGL_font();
  OGL_font(const OGL_font&) = delete;
  OGL_font& operator=(const OGL_font&) = delete;

  // (Re)initialises the font: effect `fx` configured for `ratio`, every face
  // at size*scale pixels sheared by `slant`, the glyph cache and atlas
  // emptied, the primary face opened and the range pre-rendered.
  void clear(const std::string& face_path, font_fx_type fx, float ratio, float slant, float size,
             float scale);
  // Appends a fallback face at size*scale pixels with the font's slant.
  void add_face(const std::string& path, float size);
  // The advance of `code` in pixels, rasterising it on first use; 0 for a
  // tab (never cached) and for a character no face has (cached as missing).
  float require_char(unsigned int code);
  // Uploads the atlas when it changed since the last upload.
  void sync_tex();

  // ---- drawing, measuring, fitting (interface units) ----

  // Queues one glyph quad with its pen at (x, y); never rasterises. Returns
  // the advance in pixels; 0 for a tab, an unknown or a missing character.
  float draw_char(unsigned int code, float x, float y, OGL_quad_stream* stream);
  // Width of the widest line of [begin, end) (lines end at LF; each line's
  // pixel width truncated before dividing by the scale).
  float measure_range(const unsigned char* begin, const unsigned char* end);
  float measure_string(const std::string& text);
  // The end of the longest leading part of [begin, end) that fits `width`.
  // With word_break, the byte after the last space when one was seen.
  const unsigned char* fit_forward(const unsigned char* begin, const unsigned char* end,
                                   float width, bool word_break);
  // The start of the longest trailing part of [begin, end) that fits.
  const unsigned char* fit_reverse(const unsigned char* begin, const unsigned char* end,
                                   float width);

  // A batch draws many texts of this font with one state set-up; batches
  // nest, and inside one draw_range ignores its colours and alpha.
  void begin_multi_draw_range(int main_color, int second_color, float alpha);
  void end_multi_draw_range();
  // Draws [begin, end) (end null: up to the first zero byte) with its first
  // baseline at (x, y) in the current window. `fixed_advance` 0 is
  // proportional, else every character's advance; wrapping when
  // 0 < wrap_width < 9999. Returns the baseline below the last line drawn
  // (y itself without wrapping), in window units.
  float draw_range(int main_color, int second_color, float x, float y, const unsigned char* begin,
                   const unsigned char* end, float fixed_advance, float wrap_width, just_t just,
                   float alpha);
  float draw_range(int color, float x, float y, const unsigned char* begin,
                   const unsigned char* end, float fixed_advance, float wrap_width, just_t just,
                   float alpha);
  // What draw_range does with [begin, end) at the same position and
  // wrapping, without drawing (no GL needed): returns the y it would return
  // and sets *lines (when not null) to the number of lines it would draw (0
  // for an empty range).
  float layout_range(float y, const unsigned char* begin, const unsigned char* end,
                     float fixed_advance, float wrap_width, int* lines);
  // Binds the glyph shader, blending and colours, and begins the shared
  // quad stream.
  void setup_ogl(int main_color, int second_color, float alpha);

  // The first face's line height in interface units (0 without a face).
  float line_height() const;
  // How far the first face reaches above and below the baseline, in
  // interface units (0 without a face).
  float ascent() const;
  float descent() const;

  // Drops the quad stream and glyph shader shared by all fonts and forgets
  // every font's texture without touching GL; for when the GL context that
  // owns them goes away (tests make one context per test).
  static void release_gl();

  // ---- the record ----
  TEX_obj* texture;  // the atlas texture; null until the first upload
  int multi_draw_depth;
  int atlas_width;                    // pixels: a power of two 64..1024
  int atlas_height;                   // rows allocated
  int dirty;                          // 1 when the atlas changed since the last upload
  int pen_x;                          // first free column of the current shelf
  int pen_y;                          // bottom row of the current shelf
  int row_height;                     // tallest cell of the current shelf
  std::vector<OGL_face_info*> faces;  // owned; searched in order
  std::unordered_map<unsigned int, OGL_char_info> glyphs;
  unsigned char* atlas;  // atlas_width * atlas_height * texel bytes; row 0 at the bottom
  float scale;
  float size;
  OGL_font_fx effect;
  float slant;
  char_range_t range;

  // Most rows an atlas may grow to (its upload must fit the scratch buffer
  // and any driver's texture size).
  static constexpr int k_atlas_max_rows = 4096;
  // Lookups that reached FreeType (for checks that a character is looked
  // up once).
  int face_lookups;

 private:
  struct glyph_images;
  // The text draw_range or layout_range lays out, and where its lines may
  // end (OGL_linebreak.h), found once a line first overflows.
  struct line_walk;
  // One line of draw_range's layout starting at s (s < the walk's end): sets
  // its end (exclusive) and width in interface units, and returns where the
  // next line starts (the end after the last). Rasterises the characters it
  // measures.
  const unsigned char* next_line(line_walk& walk, const unsigned char* s, float fixed_advance,
                                 float wrap_width, const unsigned char** line_end,
                                 float* line_width);
  // The width of [s, e) of the walk's text as next_line adds it up,
  // interface units.
  float walk_width(const line_walk& walk, const unsigned char* s, const unsigned char* e,
                   float fixed_advance);
  int texel_bytes() const { return effect.two_channel ? 2 : 1; }
  // The first face that has `code`, with the character loaded in its slot.
  bool find_face(unsigned int code, FT_FaceRec_** face, unsigned int* index);
  // The loaded character's glyph image (and stroked image) as bitmaps.
  bool make_images(FT_FaceRec_* face, glyph_images* out);
  // Moves the pen to room for a w x h cell, growing the atlas; false (and
  // nothing changed) when the cell cannot be stored.
  bool place_cell(int w, int h, unsigned int code);
  bool grow_atlas(int rows);
  void free_all();
  // Releases every live font's texture and marks its atlas for upload.
  static void forget_texture_for_all();
  int full_logged;
};
