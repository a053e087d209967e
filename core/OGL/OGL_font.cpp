// Font faces, the glyph cache and the atlas: opening faces through FreeType,
// rasterising a character the first time it is asked for, shelf-packing its
// cell into the atlas and uploading the atlas when it changed.
#include "core/OGL/OGL_font.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_GLYPH_H
#include FT_STROKER_H
#include FT_BITMAP_H

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <set>

#include "core/OGL/OGL_services.h"
#include "core/TEX/TEX_obj.h"
#include "core/TEX/tman.h"
#include "core/files/xmap.h"
#include "core/memory/memory.h"
#include "core/ui/hl_init.h"
#include "core/utils/registry.h"

namespace {

// The one FreeType library, made by the first font set-up; lives for the
// whole run. Main thread only.
FT_Library sLibrary = nullptr;

unsigned char s_gamma_table[256];

bool fill_gamma() {
  for (int i = 0; i < 256; ++i) {
    const float x = (float)i / 255.0f;
    const float e = 0.8f;
    s_gamma_table[i] = (unsigned char)(std::pow((double)x, (double)e) * 255.0);
  }
  return true;
}
// Filled during this file's static initialisation, so the table is ready before any glyph is
// rendered; the constructor names the flag so it counts as used.
const bool s_gamma_filled = fill_gamma();

const char* const k_src = "OGL_font.cpp";

// Makes the library lazily, on first need. On failure sLibrary stays null, the alert is raised,
// and the next call tries again.
void ensure_library() {
  if (sLibrary) return;
  if (FT_Init_FreeType(&sLibrary) != 0) {
    sLibrary = nullptr;
    ogl_svc::alert("Unable to initialize freetype.", "", "", "", 2, k_src, __LINE__);
  }
}

// Every live font, so that a lost GL context can be forgotten by all.
std::set<OGL_font*>& live_fonts() {
  // A function-local static, so the set exists whenever it is first asked for, even from a font
  // built during static initialisation.
  static std::set<OGL_font*> fonts;
  return fonts;
}

// A glyph image owned for the length of one rasterisation.
struct glyph_holder {
  FT_Glyph glyph = nullptr;
  // FT_Glyph_To_Bitmap and FT_Glyph_Stroke replace the held glyph in place, so the holder frees
  // whichever image it holds when the scope ends.
  ~glyph_holder() {
    if (glyph) FT_Done_Glyph(glyph);
  }
};

// A rasterised glyph turned bottom-up and mapped through the gamma curve.
struct grey_bitmap {
  int left = 0, top = 0;
  std::vector<unsigned char> pixels;
  // The view points into `pixels`, so it is valid only while this object lives and its pixels are
  // unchanged.
  OGL_font_bitmap view() const {
    OGL_font_bitmap b;
    b.width = width;
    b.rows = rows;
    b.pixels = pixels.empty() ? nullptr : pixels.data();
    return b;
  }
  // Boxes are left, bottom, right and top relative to the pen, with y up. For example, left 1, top
  // 10, width 8 and rows 12 give {1, -2, 9, 10}.
  void box(int out[4]) const {
    out[0] = left;
    out[1] = top - rows;
    out[2] = left + width;
    out[3] = top;
  }
  int width = 0, rows = 0;
};

// Renders `*glyph` (replacing it) and copies its bitmap bottom-up through
// the gamma curve, each byte mapped once. False when FreeType fails.
bool render_glyph(FT_Glyph* glyph, grey_bitmap* out) {
  // Destroy is 1, so the outline image is freed and replaced by the bitmap image. On failure `out`
  // is left untouched.
  if (FT_Glyph_To_Bitmap(glyph, FT_RENDER_MODE_NORMAL, nullptr, 1) != 0) return false;
  const FT_BitmapGlyph bg = reinterpret_cast<FT_BitmapGlyph>(*glyph);
  FT_Bitmap converted;
  FT_Bitmap_Init(&converted);
  const FT_Bitmap* src = &bg->bitmap;
  int levels = 256;
  if (src->pixel_mode != FT_PIXEL_MODE_GRAY) {
    // Embedded or monochrome images: one byte per pixel first.
    if (FT_Bitmap_Convert(sLibrary, src, &converted, 1) != 0) return false;
    // Monochrome images convert to values 0..1, so 2 levels are assumed when FreeType reports
    // none.
    levels = converted.num_grays > 0 ? converted.num_grays : 2;
    src = &converted;
  }
  out->left = bg->left;
  out->top = bg->top;
  out->width = (int)src->width;
  out->rows = (int)src->rows;
  // Zero-filled first, so a glyph with no buffer (a space) stays blank and the row loop below
  // never runs.
  out->pixels.assign((size_t)out->width * (size_t)out->rows, 0);
  const int pitch = src->pitch;
  for (int r = 0; r < out->rows && src->buffer; ++r) {
    // Row r from the top; a negative pitch stores rows bottom-up.
    const unsigned char* row =
        src->buffer +
        (pitch >= 0 ? (std::ptrdiff_t)r * pitch : (std::ptrdiff_t)(out->rows - 1 - r) * -pitch);
    // The source's top row goes to the last destination row, which makes row 0 the bottom row, as
    // the atlas stores it.
    unsigned char* dst = out->pixels.data() + (size_t)(out->rows - 1 - r) * (size_t)out->width;
    for (int i = 0; i < out->width; ++i) {
      int v = row[i];
      // Spreads fewer grey levels over 0..255. With 2 levels, 1 becomes 255; with 4 levels, 2
      // becomes 170.
      if (levels != 256) v = std::min(255, v * 255 / std::max(1, levels - 1));
      dst[i] = s_gamma_table[v];
    }
  }
  // Releases the converted copy. On the grey path it was only initialised, so there is nothing to
  // free.
  FT_Bitmap_Done(sLibrary, &converted);
  return true;
}

}  // namespace

const unsigned char* const s_font_gamma = s_gamma_table;
// Counted in atlas rows. grow_atlas adds the rows it allocates and free_all subtracts them.
UTL_stat g_font_tex_mem("font/tex_mem", 0, 0.0f);

// ---- faces ----

OGL_face_info::~OGL_face_info() {
  clear();
}

void OGL_face_info::clear() {
  // The face is closed before its image, because a face opened from memory reads the mapped bytes
  // for as long as it lives.
  if (face) FT_Done_Face(face);
  face = nullptr;
  if (image) image->close();
  delete image;
  image = nullptr;
}

void OGL_face_info::load(const std::string& path, float pixel_size, float slant) {
  ensure_library();
  if (face) FT_Done_Face(face);
  face = nullptr;
  std::string name = path;
  FT_Error err = 0;
  if (UTL_path_is_resource(name)) {
    const std::string full = UTL_resource_get_file(name);
    err =
        full.empty() ? FT_Err_Cannot_Open_Resource : FT_New_Face(sLibrary, full.c_str(), 0, &face);
  } else {
    if (image) image->close();
    delete image;
    // FreeType reads a memory face from this mapping without copying it, so `image` must stay open
    // until clear() closes the face.
    image = new xmap_class(path, 0, 0);
    if (!image->begin || image->end <= image->begin) {
      ogl_svc::alert("Error: unable to make font from file", path,
                     "(We could not open the file and read its contents.)", "", 2, k_src, __LINE__);
      return;
    }
    err =
        FT_New_Memory_Face(sLibrary, image->begin, (FT_Long)(image->end - image->begin), 0, &face);
  }
  // The face is nulled so that add_face can tell the load failed.
  if (err != 0 || !face) {
    face = nullptr;
    ogl_svc::alert("Error: unable to make font from file", path,
                   "(Free-type could not process the .ttf file.)", "", 2, k_src, __LINE__);
    return;
  }
  // The size is in 26.6 fixed point at 72 dpi, so points equal pixels. For example, 12 pixels
  // gives 768.
  if (FT_Set_Char_Size(face, 0, (FT_F26Dot6)(pixel_size * 64.0f), 72, 72) != 0) {
    ogl_svc::alert("Error: unable to set char size for font", path, "", "", 2, k_src, __LINE__);
    return;
  }
  // The Russian interface draws 90 % wide; a face keeps the transform it
  // was opened with.
  FT_Matrix m;
  // 16.16 fixed point: 65536 is 1.0 and 58982/65536 is about 0.9. A slant of 0.2 becomes a shear
  // of 13107.
  m.xx = (mnw.language == 3) ? 58982 : 65536;
  m.xy = (FT_Fixed)(slant * 65536.0f);
  m.yx = 0;
  m.yy = 65536;
  FT_Set_Transform(face, &m, nullptr);
  // The size metrics are 26.6 values and are divided by 64 to get pixels. The descender is
  // negative, so it is negated to store a positive descent.
  line_height = (float)face->size->metrics.height / 64.0f;
  descent = (float)-face->size->metrics.descender / 64.0f;
  ascent = (float)face->size->metrics.ascender / 64.0f;
}

// ---- the font ----

OGL_font::OGL_font(char_range_t in_range)
    : texture(nullptr),
      multi_draw_depth(0),
      atlas_width(1024),
      atlas_height(0),
      dirty(0),
      pen_x(1),
      pen_y(1),
      row_height(0),
      atlas(nullptr),
      scale(1.0f),
      size(0.0f),
      effect(g_font_fx[font_fx_solid]),
      slant(0.0f),
      range(in_range),
      face_lookups(0),
      full_logged(0) {
  (void)s_gamma_filled;
  // Registered so that forget_texture_for_all reaches this font.
  live_fonts().insert(this);
}

OGL_font::~OGL_font() {
  // Removed before anything is freed, so forget_texture_for_all never visits a font being
  // destroyed.
  live_fonts().erase(this);
  free_all();
  if (texture) texture->release_kill();
  texture = nullptr;
}

void OGL_font::free_all() {
  *g_font_tex_mem.fptr -= (float)atlas_height;
  atlas_height = 0;
  dirty = 0;
  glyphs.clear();
  std::free(atlas);
  atlas = nullptr;
  for (OGL_face_info* f : faces) delete f;
  faces.clear();
  // The pen restarts one pixel in from the corner. This margin matches the one-pixel gaps left
  // between cells and between shelves.
  pen_x = 1;
  pen_y = 1;
  row_height = 0;
}

void OGL_font::clear(const std::string& face_path, font_fx_type fx, float ratio, float in_slant,
                     float in_size, float in_scale) {
  size = in_size;
  scale = in_scale;
  // An effect outside 0..3 falls back to solid. The effect is then configured with
  // trunc(size*scale).
  effect = g_font_fx[(fx >= 0 && fx <= 3) ? fx : font_fx_solid];
  effect.configure_for_ratio(&effect, ratio, (int)(size * scale));
  slant = in_slant;
  ensure_library();

  // The width is the smallest power of two at or above size*scale*factor, clamped to 64..1024. At
  // size 14 and scale 1: printable gives 896, so 1024; digits give 140, so 256; an n of 1 or less
  // gives 64.
  const float factor = range == range_digits_punct ? 10.0f
                       : range == range_printable  ? 64.0f
                                                   : 200.0f;
  const int n = (int)(size * scale * factor);
  int width = 64;
  if (n > 1) {
    int p = 2;
    while (p < n && p < (1 << 20)) p *= 2;
    width = std::clamp(p, 64, 1024);
  }
  // Frees the old faces and cells first, so the new primary face becomes faces[0], the face
  // line_height, ascent and descent read.
  free_all();
  atlas_width = width;
  full_logged = 0;

  add_face(face_path, size);

  // Caches the range before the first draw. draw_char never rasterises, and the range already
  // holds most characters text uses.
  for (unsigned int c = 1; c <= 126; ++c) {
    const bool want = range == range_digits_punct ? (std::isdigit((int)c) || std::ispunct((int)c))
                      : (range == range_printable || range == range_printable_wide)
                          ? std::isprint((int)c) != 0
                          : false;
    if (want) require_char(c);
  }
}

void OGL_font::add_face(const std::string& path, float in_size) {
  OGL_face_info* f = new OGL_face_info;
  f->load(path, in_size * scale, slant);
  // A null face means load failed and alerted.
  if (!f->face) {
    delete f;  // reached only when the alert returns (it does not in the program)
    return;
  }
  faces.push_back(f);
}

bool OGL_font::grow_atlas(int rows) {
  // The atlas never shrinks; a request at or below the current height does nothing.
  if (rows <= atlas_height) return true;
  const size_t row_bytes = (size_t)atlas_width * (size_t)texel_bytes();
  // Old rows are copied and new rows zeroed. Cells already placed keep their coordinates, and
  // composite_bitmap expects an empty cell.
  auto* fresh = static_cast<unsigned char*>(malloc_retry(row_bytes * (size_t)rows));
  if (atlas) std::memcpy(fresh, atlas, row_bytes * (size_t)atlas_height);
  std::memset(fresh + row_bytes * (size_t)atlas_height, 0,
              row_bytes * (size_t)(rows - atlas_height));
  std::free(atlas);
  atlas = fresh;
  *g_font_tex_mem.fptr += (float)(rows - atlas_height);
  atlas_height = rows;
  return true;
}

float OGL_font::line_height() const {
  // Face metrics are in pixels; dividing by scale gives interface units.
  return faces.empty() ? 0.0f : faces[0]->line_height / scale;
}

float OGL_font::ascent() const {
  return faces.empty() ? 0.0f : faces[0]->ascent / scale;
}

float OGL_font::descent() const {
  return faces.empty() ? 0.0f : faces[0]->descent / scale;
}

// The glyph images of one character: its coverage and, for an effect that
// strokes, the stroked outline's coverage, with their boxes.
struct OGL_font::glyph_images {
  grey_bitmap fill, stroke;
  int fill_box[4] = {0, 0, 0, 0};
  int stroke_box[4] = {0, 0, 0, 0};  // all zero without a stroke
  bool has_stroke = false;
  float advance = 0;  // pixels, 16.16 from the glyph image (includes the transform)
};

bool OGL_font::find_face(unsigned int code, FT_FaceRec_** face, unsigned int* index) {
  // Counts every lookup that reaches FreeType. require_char calls this only on a cache miss.
  ++face_lookups;
  for (OGL_face_info* f : faces) {
    const FT_UInt i = FT_Get_Char_Index(f->face, code);
    // Faces are tried in order, primary first. Glyph index 0 means the face lacks the character,
    // so that face is skipped, as is one that fails to load it. FT_Load_Char leaves the glyph in
    // the face's slot for make_images.
    if (i != 0 && FT_Load_Char(f->face, code, FT_LOAD_TARGET_LIGHT) == 0) {
      *face = f->face;
      *index = i;
      return true;
    }
  }
  return false;
}

bool OGL_font::make_images(FT_FaceRec_* face, glyph_images* out) {
  glyph_holder fill;
  if (FT_Get_Glyph(face->glyph, &fill.glyph) != 0) return false;
  // Read in 16.16 fixed point, so 655360 is 10 pixels.
  out->advance = (float)fill.glyph->advance.x / 65536.0f;
  if (!render_glyph(&fill.glyph, &out->fill)) return false;
  out->fill.box(out->fill_box);
  // Only outlines can be stroked; a glyph without one gets no stroke.
  if (effect.stroke <= 0.0f || face->glyph->format != FT_GLYPH_FORMAT_OUTLINE) return true;
  glyph_holder stroked;
  FT_Stroker stroker = nullptr;
  // A stroke that cannot be made still returns true. The glyph is cached with its fill only, and
  // has_stroke stays false.
  if (FT_Get_Glyph(face->glyph, &stroked.glyph) != 0 ||
      FT_Stroker_New(face->glyph->library, &stroker) != 0)
    return true;
  // The radius is in 26.6. At size 16, scale 1 and stroke 0.1 it is 102, about 1.6 pixels.
  FT_Stroker_Set(stroker, (FT_Fixed)(size * scale * 64.0f * effect.stroke),
                 FT_STROKER_LINECAP_ROUND, FT_STROKER_LINEJOIN_ROUND, 0);
  const bool ok = FT_Glyph_Stroke(&stroked.glyph, stroker, 1) == 0;
  FT_Stroker_Done(stroker);
  if (ok && render_glyph(&stroked.glyph, &out->stroke)) {
    out->stroke.box(out->stroke_box);
    out->has_stroke = true;
  }
  return true;
}

bool OGL_font::place_cell(int w, int h, unsigned int code) {
  // Decided before anything changes: a cell that cannot fit the atlas's
  // width, or would grow it past its row limit, is refused.
  int px = pen_x, py = pen_y, rh = row_height;
  // A cell too wide for the rest of the shelf starts a new shelf one pixel above the tallest cell.
  // For example, with width 256, pen_x 250 and w 10, 260 exceeds 256, so x goes back to 1.
  if (px + w > atlas_width) {
    py += rh + 1;
    px = 1;
    rh = 0;
  }
  rh = std::max(rh, h);
  // Column 0 is the margin, so a cell at most atlas_width - 1 wide fits at x 1.
  if (w < 0 || h < 0 || w > atlas_width - 1 || py + rh > k_atlas_max_rows) {
    // Logged once per font; clear() resets full_logged.
    if (!full_logged) {
      full_logged = 1;
      ogl_svc::log_raw("Font atlas full or glyph too large: character " + std::to_string(code) +
                       " and later ones of this size are not drawn.\n");
    }
    return false;
  }
  pen_x = px;
  pen_y = py;
  row_height = rh;
  // Grows the atlas to cover the top of the shelf as it now stands.
  if (pen_y + row_height > atlas_height) grow_atlas(pen_y + row_height);
  return true;
}

float OGL_font::require_char(unsigned int code) {
  // Tabs are never cached or drawn.
  if (code == 9) return 0.0f;
  const auto found = glyphs.find(code);
  if (found != glyphs.end()) return found->second.missing ? 0.0f : found->second.advance;

  OGL_char_info missing{};
  missing.missing = 1;
  FT_FaceRec_* face = nullptr;
  unsigned int index = 0;
  glyph_images images;
  int cell[4];
  if (!find_face(code, &face, &index) || !make_images(face, &images)) {
    // A failure is cached as missing, so that character never reaches the faces again.
    glyphs.emplace(code, missing);
    return 0.0f;
  }
  effect.compute_bounds(&effect, images.fill_box, images.stroke_box, cell);
  const int w = cell[2] - cell[0], h = cell[3] - cell[1];
  if (!place_cell(w, h, code)) {
    glyphs.emplace(code, missing);
    return 0.0f;
  }

  OGL_char_info info{};
  info.glyph_index = (int)index;
  info.face = face;
  // place_cell has already moved the pen to the cell's bottom-left corner.
  info.x0 = pen_x;
  info.y0 = pen_y;
  info.x1 = pen_x + w;
  info.y1 = pen_y + h;
  info.left = (float)cell[0];
  info.bottom = (float)cell[1];
  info.advance = images.advance;
  info.missing = 0;
  glyphs.emplace(code, info);

  const int tb = texel_bytes();
  const OGL_font_bitmap fill_view = images.fill.view();
  const OGL_font_bitmap stroke_view = images.stroke.view();
  const bool st = images.has_stroke;
  // Each bitmap's place in the cell is its box corner minus the cell's bottom-left corner. `dst`
  // is texel (pen_x, pen_y), tb bytes per texel.
  effect.composite_bitmap(
      &effect, fill_view, images.fill_box[0] - cell[0], images.fill_box[1] - cell[1],
      st ? &stroke_view : nullptr, st ? images.stroke_box[0] - cell[0] : 0,
      st ? images.stroke_box[1] - cell[1] : 0,
      atlas + (size_t)tb * ((size_t)pen_y * (size_t)atlas_width + (size_t)pen_x), tb,
      atlas_width * tb, w, h);
  dirty = 1;
  // Leaves a one-pixel gap before the next cell.
  pen_x += w + 1;
  return images.advance;
}

void OGL_font::sync_tex() {
  if (!dirty) return;
  // Cleared first, so an empty atlas is not tried again until a glyph is added.
  dirty = 0;
  if (atlas_height <= 0 || !atlas) return;
  const size_t bytes = (size_t)atlas_width * (size_t)atlas_height * (size_t)texel_bytes();
  unsigned char* pixels;
  if (scratch_array && scratch_bytes >= bytes) {
    pixels = scratch_array;
  } else {
    // No shared buffer (or too small): the texture takes over a copy.
    pixels = static_cast<unsigned char*>(malloc_retry(bytes));
  }
  // Copied because the atlas keeps growing and changing after the upload.
  std::memcpy(pixels, atlas, bytes);
  if (texture) texture->release_kill();
  // The texture is remade at the atlas's current size. The format code depends on two_channel.
  texture = tman.load_texture_mem_obj(effect.two_channel ? 0x220C0A : 0x220C03, pixels, atlas_width,
                                      atlas_height, 1, "fontmgr");
}

void OGL_font::forget_texture_for_all() {
  for (OGL_font* f : live_fonts()) {
    if (f->texture) f->texture->release_kill();
    f->texture = nullptr;
    // Depth reset so the next draw runs setup_ogl again. Dirty is set so the atlas re-uploads
    // before the next line drawn.
    f->multi_draw_depth = 0;
    if (f->atlas_height > 0) f->dirty = 1;
  }
}
