#include "core/ui/butn_text.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/GUI/wins.h"
#include "core/OGL/OGL_draw2d.h"
#include "core/OGL/OGL_text.h"
#include "core/ui/alert.h"
#include "core/ui/butn.h"
#include "core/ui/focus.h"
#include "core/ui/help.h"
#include "core/ui/hl_init.h"
#include "core/ui/mbar.h"
#include "core/ui/xtim.h"
#include "platform/sdl/WIN_app.h"
#include "platform/sdl/WIN_services.h"

constinit btn_text_platform_t btn_text_platform = {WIN_clipboard_get_text, WIN_clipboard_put_text,
                                                   WIN_has_shiftkey};

namespace {

// ---------------------------------------------------------------------------
// The engine's host: the focused field's string and geometry.

std::string* OGLE_input = nullptr;  // the bound field's string (the caller's object)
int OGLE_x = 0, OGLE_y = 0;         // bound field's left edge and baseline - 1
int OGLE_entry_dx = 0;              // bound field's visible width
float OGLE_dx = 0, OGLE_dy = 0;     // scroll offset, set by the engine
int OGLE_edit = 0;                  // the engine replaced text in this call
focus_id_t focused_field_id = 0;    // field that owned the focus in the last call that had it
OGLE_Rec* s_ogle = nullptr;

// Key queues shared by every text field, registered with the focus ring.
constexpr int k_queue = 64;
int char_slot[k_queue], vkey_slot[k_queue], flag_slot[k_queue];
focus_id_t id_slot[k_queue];
int ctr_slot = 0;

constexpr int k_field_mask =
    0x3F4;  // delete, nav, letters, digits, signs, printable, clipboard keys
constexpr float k_line_h = 11.0f;
constexpr int k_field_bar = 9;  // the bar style of a field's frame
constexpr float k_logical_extra = 1024.0f;

bool is_cont(unsigned char c) {
  return (c & 0xC0) == 0x80;
}
bool is_space(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

char s_empty_text[1] = {0};

char* text_begin() {
  return OGLE_input ? OGLE_input->data() : s_empty_text;
}
char* text_end() {
  return OGLE_input ? OGLE_input->data() + OGLE_input->size() : s_empty_text;
}
const unsigned char* u(const char* p) {
  return reinterpret_cast<const unsigned char*>(p);
}

void cb_visible(OGLE_Rec*, float b[4]) {
  b[0] = static_cast<float>(OGLE_x);
  b[1] = static_cast<float>(OGLE_y - 2);
  b[2] = static_cast<float>(OGLE_x + OGLE_entry_dx);
  b[3] = static_cast<float>(OGLE_y - 2) + k_line_h;
}
// The visible rectangle moved by the scroll, reaching at least 1024 units
// further right, and as far as the whole text: a one-line field's text then
// never wraps, however long it grows.
void cb_logical(OGLE_Rec* r, float b[4]) {
  cb_visible(r, b);
  const float text_w = OGL_measure_range(u(text_begin()), u(text_end()));
  const float right = std::max(b[2] + k_logical_extra, b[0] + text_w + 1.0f);
  b[0] -= OGLE_dx;
  b[1] -= OGLE_dy;
  b[2] = right - OGLE_dx;
  b[3] -= OGLE_dy;
}
void cb_set_height(OGLE_Rec*, float) {}
void cb_scroll_to(OGLE_Rec*, float o[2]) {
  OGLE_dx = o[0];
  OGLE_dy = o[1];
}
void cb_get_text(OGLE_Rec*, char** b, char** e) {
  *b = text_begin();
  *e = text_end();
}
void cb_replace(OGLE_Rec*, int start, int end, const char* nb, const char* ne) {
  OGLE_edit = 1;
  if (!OGLE_input) return;
  const int len = static_cast<int>(OGLE_input->size());
  start = std::clamp(start, 0, len);
  end = std::clamp(end, start, len);
  OGLE_input->replace(start, end - start, nb && ne > nb ? std::string(nb, ne) : std::string());
}
float cb_line_h(OGLE_Rec*) {
  return k_line_h;
}
float cb_measure(OGLE_Rec*, const char* b, const char* e) {
  return OGL_measure_range(u(b), u(e));
}
int cb_fit_fwd(OGLE_Rec*, const char* b, const char* e, float w) {
  return static_cast<int>(OGL_fit_forward(u(b), u(e), w) - u(b));
}
int cb_fit_rev(OGLE_Rec*, const char* b, const char* e, float w) {
  return static_cast<int>(u(e) - OGL_fit_reverse(u(b), u(e), w));
}
void cb_draw_string(OGLE_Rec*, const char* b, const char* e, float, float) {
  OGL_string(54, static_cast<float>(OGLE_x) - OGLE_dx, static_cast<float>(OGLE_y) - OGLE_dy,
             std::string(b, e), 9999.0f, charset_std, just_left, 1.0f);
}
void cb_draw_sel(OGLE_Rec*, float r[4]) {
  if (r[0] != r[2]) {
    OGL_fillrect(66, 1.0f, r[0], r[1], r[2] - r[0], r[3] - r[1]);
  } else {
    const float t = xtim.elapsed.load(std::memory_order_relaxed);
    OGL_line(54, 0.8f + 0.2f * std::sin(15.0f * t), r[0], r[1], r[2], r[3]);
    // The caret pulses (a period of 0.42 s): frames keep coming while it shows.
    WIN_want_next_pass_ms(50);
  }
}
// The end of the word at b: white space skipped, then the word (bytes of
// multi-byte characters are never white space).
const char* cb_word_break(OGLE_Rec*, const char* b, const char* e) {
  while (b < e && is_space(*b)) ++b;
  while (b < e && !is_space(*b)) ++b;
  return b;
}
// The start of the character after the one holding p, never outside the text.
const char* cb_next(OGLE_Rec*, const char* p) {
  const char* B = text_begin();
  const char* E = text_end();
  if (p < B) return B;
  if (p >= E) return p + 1;
  while (p > B && is_cont(static_cast<unsigned char>(*p))) --p;
  ++p;
  while (p < E && is_cont(static_cast<unsigned char>(*p))) ++p;
  return p;
}
int cb_next_pos(OGLE_Rec* r, int pos) {
  const int len = static_cast<int>(text_end() - text_begin());
  if (pos >= len) return pos + 1;
  return static_cast<int>(cb_next(r, text_begin() + std::max(pos, 0)) - text_begin());
}
int cb_prev_pos(OGLE_Rec*, int pos) {
  if (pos <= 0) return -1;
  const char* B = text_begin();
  const int len = static_cast<int>(text_end() - B);
  int p = std::min(pos, len);
  while (p > 0 && p < len && is_cont(static_cast<unsigned char>(B[p]))) --p;  // its start
  if (p == 0) return 0;
  --p;
  while (p > 0 && is_cont(static_cast<unsigned char>(B[p]))) --p;
  return p;
}

const OGLE_Callbacks OGLE_cbs = {cb_visible,    cb_logical, cb_set_height,  cb_scroll_to,
                                 cb_get_text,   cb_replace, cb_line_h,      cb_measure,
                                 cb_fit_fwd,    cb_fit_rev, cb_draw_string, cb_draw_sel,
                                 cb_word_break, cb_next,    cb_next_pos,    cb_prev_pos};

void bind_field(float x, float y, std::string* text, float width) {
  OGLE_x = static_cast<int>(x);
  OGLE_y = static_cast<int>(y - 1.0f);
  OGLE_input = text;
  OGLE_entry_dx = static_cast<int>(width);
}

void clamp_selection() {
  int s, e;
  OGLE_GetSelection(s_ogle, &s, &e);
  const int len = static_cast<int>(OGLE_input ? OGLE_input->size() : 0);
  e = e < 0 ? 0 : std::min(e, len);
  s = s < 0 ? 0 : std::min(s, e);
  OGLE_SetSelection(s_ogle, s, e);
}

// UTF-8 of one code point; 0 bytes for surrogates and values past U+10FFFF.
int encode_utf8(int cp, char out[4]) {
  if (cp < 0) return 0;
  if (cp < 0x80) {
    out[0] = static_cast<char>(cp);
    return 1;
  }
  if (cp < 0x800) {
    out[0] = static_cast<char>(0xC0 | (cp >> 6));
    out[1] = static_cast<char>(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp >= 0xD800 && cp <= 0xDFFF) return 0;
  if (cp < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (cp >> 12));
    out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (cp & 0x3F));
    return 3;
  }
  if (cp <= 0x10FFFF) {
    out[0] = static_cast<char>(0xF0 | (cp >> 18));
    out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (cp & 0x3F));
    return 4;
  }
  return 0;
}

// The characters a one-line field takes from a key: printable ones and the
// engine's editing keys. Page Up/Down (11, 12), NUL and other control
// characters insert nothing.
bool field_takes_char(int cp) {
  if (cp >= 32) return true;  // 127 is the engine's forward delete
  return cp == 1 || cp == 4 || cp == 8 || (cp >= 28 && cp <= 31);
}

// Pasted text without control characters (CR, LF, TAB, DEL and the rest of C0).
std::string one_line(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    const unsigned char b = static_cast<unsigned char>(c);
    if (b >= 32 && b != 127) out.push_back(c);
  }
  return out;
}

void clipboard_put(const std::string& s) {
  if (btn_text_platform.clipboard_put) btn_text_platform.clipboard_put(s.c_str());
}

// One queued key event for the bound field.
void apply_event(int ch, int key_code, int flags) {
  if (flags & 16) return;  // key-ups are dropped
  int s, e;
  OGLE_GetSelection(s_ogle, &s, &e);
  if (flags & 4) {
    if (key_code == 88 && s != e) {
      clipboard_put(OGLE_input->substr(s, e - s));
      OGLE_Key(s_ogle, 8, 0);
      return;
    }
    if (key_code == 67) {
      clipboard_put(OGLE_input->substr(s, e - s));
      return;
    }
    if (key_code == 86) {
      std::string clip;
      if (BTN_text_from_clipboard(clip)) {
        clip = one_line(clip);
        if (!clip.empty()) OGLE_ReplaceText(s_ogle, s, e, clip.data(), clip.data() + clip.size());
      }
      return;
    }
    // Other keys with Control (or Command) held are no text: Control-A
    // types no "a". Editing and navigation keys (characters below 32)
    // still act.
    if (ch >= 32) return;
  }
  if (!field_takes_char(ch)) return;
  char bytes[4];
  const int n = encode_utf8(ch, bytes);
  if (n > 0) OGLE_Key_MBCS(s_ogle, n, bytes, flags & 1);
}

// Cuts *text to at most max_len bytes on a character boundary.
void cut_to(std::string* text, int max_len) {
  if (max_len < 0) max_len = 0;
  if (text->size() <= static_cast<size_t>(max_len)) return;
  size_t cut = static_cast<size_t>(max_len);
  while (cut > 0 && is_cont(static_cast<unsigned char>((*text)[cut]))) --cut;
  text->resize(cut);
}

bool menu_open() {
  return mbar.open_menu != -1;
}

}  // namespace

OGLE_Rec* BTN_text_engine() {
  return s_ogle;
}

void BTN_text_reset_for_tests() {
  OGLE_input = nullptr;
  OGLE_dx = OGLE_dy = 0;
  focused_field_id = 0;
  ctr_slot = 0;
  for (int i = 0; i < k_queue; ++i) id_slot[i] = char_slot[i] = vkey_slot[i] = flag_slot[i] = 0;
  if (s_ogle) OGLE_SetSelection(s_ogle, 0, 0);
}

void c_str_into_str(const char* s, void* str) {
  *static_cast<std::string*>(str) = s ? s : "";
}

int BTN_text_from_clipboard(std::string& out) {
  std::string got;
  if (btn_text_platform.clipboard_get) btn_text_platform.clipboard_get(c_str_into_str, &got);
  if (got.empty()) return 0;
  out = got;
  return 1;
}

int BTN_enterstring(float x, float y, std::string* text, int max_len, std::string label,
                    float width, int take_focus) {
  // 1. Identity and the shared engine.
  const focus_id_t id = static_cast<focus_id_t>(static_cast<int>(x)) * 8192 + static_cast<int>(y);
  if (!s_ogle) s_ogle = OGLE_Create(&OGLE_cbs, 0);

  // 2-3. Focus.
  const float mx = mnw.mouse_x, my = mnw.mouse_y;
  const bool clicked =
      !menu_open() && mnw.went_down[0] && x <= mx && mx <= x + width && y <= my && my <= y + 8.0f;
  const int take = clicked || (take_focus && focus_id == 0);
  const int has_focus = BTN_register_focus(id, char_slot, vkey_slot, flag_slot, id_slot, &ctr_slot,
                                           k_queue, k_field_mask, take);

  // 4-5. Bind the engine to this field and feed it the mouse.
  OGLE_edit = 0;
  if (has_focus) {
    bind_field(x, y, text, width);
    if (id != focused_field_id) {
      OGLE_dx = OGLE_dy = 0;
      if (!clicked) OGLE_SetSelection(s_ogle, 0, static_cast<int>(text->size()));
      OGLE_Repaginate(s_ogle);
    }
    focused_field_id = id;
    clamp_selection();
    const int shift = btn_text_platform.has_shiftkey ? btn_text_platform.has_shiftkey() : 0;
    if (mnw.went_down[0])
      OGLE_Click(s_ogle, mx, my, shift);
    else if (mnw.held[0])
      OGLE_Drag(s_ogle, mx, my);
  }

  // 6. The queued keys for this field (whether or not it has the focus).
  if (ctr_slot <= 0) {
    ctr_slot = 0;
  } else {
    // The count falls back to 0 as soon as no entry is left waiting (those
    // of other fields stay until their field is drawn). Counting the entries
    // consumed here too would keep it growing while keys arrive one a frame,
    // until the full queue dropped one key in every 65.
    int waiting = 0;
    const int n = std::min(ctr_slot, k_queue);
    for (int i = 0; i < n; ++i) {
      if (id_slot[i] != id) {
        if (id_slot[i] != 0) ++waiting;
        continue;
      }
      if (char_slot[i] != 0 || vkey_slot[i] != 0) {
        // The engine edits the string of the field whose events these are.
        if (OGLE_input != text) {
          bind_field(x, y, text, width);
          OGLE_Repaginate(s_ogle);
        }
        clamp_selection();
        apply_event(char_slot[i], vkey_slot[i], flag_slot[i]);
      }
      id_slot[i] = 0;
      char_slot[i] = vkey_slot[i] = flag_slot[i] = 0;
    }
    if (!waiting) ctr_slot = 0;
  }

  // 7. Frame and label.
  std::string left, right, tip;
  BTN_expand_label(label, &left, &right, &tip);
  BTN_frame1(k_field_bar, x + width / 2.0f - 2.0f, y + 3.0f, width + 10.0f, 61, 1.0f);
  BTN_util_draw_label(x - 12.0f, y, 0, left, 0, 1.0f);
  BTN_util_draw_label(x + width + 6.0f, y, 2, right, 0, 1.0f);

  // 8. The text, clipped to the field's own box: its line (where the
  // selection and the caret go) grown to the whole height of the font's
  // glyphs about the baseline, so that the marks above capitals and the
  // descenders show whole, and held inside the frame.
  {
    OGL_nest_scissors keep;
    const float baseline = y - 1.0f;
    float frame_bottom = 0, frame_top = 0;
    BTN_frame1_body(k_field_bar, y + 3.0f, &frame_bottom, &frame_top);
    const float bottom = std::max(frame_bottom, std::min(y - 3.0f, baseline - OGL_text_descent()));
    const float top = std::min(frame_top, std::max(y + 8.0f, baseline + OGL_text_ascent()));
    OGL_scissors_win(x - 1.0f, bottom, width + 2.0f, top - bottom);
    if (has_focus && OGLE_input == text)
      OGLE_Draw(s_ogle, 1);
    else
      OGL_string(54, x, y - 1.0f, *text, 9999.0f, charset_std, just_left, 1.0f);
  }

  // 9. Hover tip.
  if (x <= mx && mx <= x + width && y - 5.0f <= my && my <= y + 15.0f) help.tip_now = tip;

  // 10. Length limit.
  if (OGLE_edit && text->size() > static_cast<size_t>(std::max(max_len, 0))) {
    cut_to(text, max_len);
    if (OGLE_input == text) {
      OGLE_Repaginate(s_ogle);
      clamp_selection();
    }
  }
  return OGLE_edit;
}

int BTN_textlist(float x, float y, int* index, std::string items, std::string label,
                 char separator) {
  static int scroll = 0;  // shared by every list: one pop-up is open at a time

  // 1-3. Label, items, index.
  std::string left, right, tip;
  BTN_expand_label(label, &left, &right, &tip);
  std::vector<std::string> list(1);
  for (char c : items) {
    if (c == '|')
      __MACIBM_alert(0, "Found | char in text string!", items, "", label, alert_fatal,
                     "core/ui/butn", 1301);
    if (c == separator)
      list.emplace_back();
    else
      list.back().push_back(c);
  }
  const int n = static_cast<int>(list.size());
  *index = std::clamp(*index, 0, n - 1);

  // 4-5. Widths: w from the items, the box from w by language.
  float w = 20.0f;
  for (const std::string& it : list) w = std::max(w, std::trunc(OGL_measure_string(it)));
  float s = w;
  const int lang = mnw.language;
  if (lang == 1 || lang == 4 || lang == 5)
    s = w * 0.95f;
  else if (lang == 2 || lang == 3)
    s = w * 0.9f;
  s = std::max(s, 20.0f);

  // 6. Box and label.
  // The box spans x - s/2 - 4 .. x + s/2 + 24; the left label ends 8 units
  // before it, so that no label's last glyph touches the box.
  BTN_frame1(10, x + 10.0f, y + 5.0f, s + 28.0f, 61, 1.0f);
  BTN_util_draw_label(x - s / 2.0f - 12.0f, y, 0, left, 0, 1.0f);
  BTN_util_draw_label(x + s / 2.0f + 30.0f, y, 2, right, 0, 1.0f);

  // 7-8. Opening.
  const int id = static_cast<int>(std::clamp(y * 1024.0f + x, -2147483520.0f, 2147483520.0f));
  const float mx = mnw.mouse_x, my = mnw.mouse_y;
  const bool in_box = x + 10.0f - w / 2.0f - 15.0f <= mx && mx <= x + 10.0f + w / 2.0f + 15.0f &&
                      y + 3.0f - 5.0f <= my && my <= y + 3.0f + 5.0f;
  if (mnw.went_down[0] && mbar.popup_owner != id && in_box) {
    mnw.press_time[0] = xtim.elapsed.load(std::memory_order_relaxed);
    mnw.menu_click_x = mx;
    mnw.menu_click_y = my;
    mnw.went_down[0] = 0;
    mbar.popup_owner = id;
    scroll = 0;
  }

  // 9. A choice made in the pop-up.
  int result = 0;
  if (mbar.popup_result_owner == id) {
    *index = std::clamp(mbar.popup_choice, 0, n - 1);
    mbar.popup_result_owner = 0;
    result = 1;
  }

  // 10-11. Open list or the current item.
  if (mbar.popup_owner == id) {
    mbar.mbar_fill_popup(x, y, w, list, index, &scroll);
  } else {
    OGL_string(47, x, y, list[*index], 9999.0f, charset_std, just_center, 1.0f);
    if (in_box) help.tip_now = tip;
  }
  return result;
}

namespace {

// The cell alphabet of BTN_chars: blank, '0'..'9', 'A'..'Z', '-'.
constexpr char k_alphabet[] = " 0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ-";
constexpr int k_alphabet_n = 38;

int alphabet_index(char c) {
  const char u = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  if (u == ' ') return 0;
  if (u == '-') return 37;
  if (u >= '1' && u <= '9') return u - '1' + 2;
  if (u >= 'A' && u <= 'Z') return u - 'A' + 11;
  return 1;
}

void step_cell(char* cell, int delta) {
  const int i = (alphabet_index(*cell) + delta + k_alphabet_n) % k_alphabet_n;
  *cell = k_alphabet[i];
}

bool cell_char(int ch) {
  return ch == ' ' || ch == '-' || (ch >= '0' && ch <= '9') || (ch >= 'A' && ch <= 'Z') ||
         (ch >= 'a' && ch <= 'z');
}

}  // namespace

int BTN_chars(float x, float y, char* buf, int len, std::string label) {
  static int c_chars[k_queue], c_codes[k_queue], c_flags[k_queue];
  static focus_id_t c_ids[k_queue];
  static int c_count = 0;
  static int hot_digit = 0;
  if (!buf || len <= 0) return 0;

  const focus_id_t id = static_cast<focus_id_t>(static_cast<int>(x)) * 8192 + static_cast<int>(y);
  const float mx = mnw.mouse_x, my = mnw.mouse_y;
  const float right = x + 10.0f * static_cast<float>(len);
  const bool in_cells = x <= mx && mx <= right;
  const bool clicked =
      !menu_open() && mnw.went_down[0] && in_cells && y - 2.0f <= my && my <= y + 8.0f;
  if (clicked) hot_digit = static_cast<int>(std::floor((mx - x) / 10.0f));
  const int has_focus =
      BTN_register_focus(id, c_chars, c_codes, c_flags, c_ids, &c_count, k_queue, 0x1F0, clicked);
  if (has_focus) hot_digit = std::clamp(hot_digit, 0, len - 1);

  int changed = 0;
  if (c_count <= 0) {
    c_count = 0;
  } else {
    int counted = 0;
    const int n = std::min(c_count, k_queue);
    for (int i = 0; i < n; ++i) {
      if (c_ids[i] != 0) ++counted;
      if (c_ids[i] != id) continue;
      const int code = c_codes[i], ch = c_chars[i];
      const int cell = std::clamp(hot_digit, 0, len - 1);
      if (!(c_flags[i] & 16)) {
        if (code == 37) {
          hot_digit = (cell + len - 1) % len;
        } else if (code == 39) {
          hot_digit = (cell + 1) % len;
        } else if (code == 40 || code == 38) {
          step_cell(&buf[cell], code == 40 ? 1 : -1);
          changed = 1;
        } else if (cell_char(ch)) {
          buf[cell] = static_cast<char>((ch >= 'a' && ch <= 'z') ? ch - 'a' + 'A' : ch);
          hot_digit = (cell + 1) % len;
          changed = 1;
        }
      }
      c_ids[i] = 0;
      c_chars[i] = c_codes[i] = c_flags[i] = 0;
    }
    if (!counted) c_count = 0;
  }

  // A press above or below a cell's text steps its character back or on.
  if (!menu_open() && mnw.went_down[0] && in_cells && !(y - 2.0f <= my && my <= y + 8.0f) &&
      y - 18.0f <= my && my <= y + 24.0f) {
    const int cell = std::clamp(static_cast<int>(std::floor((mx - x) / 10.0f)), 0, len - 1);
    const bool above = my > y + 3.0f;
    step_cell(&buf[cell], above ? -1 : 1);
    mnw.cursor_request = above ? 20 : 21;
    changed = 1;
  }

  std::string left, rt, tip;
  BTN_expand_label(label, &left, &rt, &tip);
  BTN_frame1(9, x + 5.0f * static_cast<float>(len) + 1.0f, y + 3.0f,
             10.0f * static_cast<float>(len) + 11.0f, 61, 1.0f);
  for (int i = 0; i < len; ++i) {
    const float cx = x + 10.0f * static_cast<float>(i) + 6.0f;
    BTN_util_element(cx, y - 10.0f, 90.0f, 187.0f, 7.0f, 9.0f, 61);
    BTN_util_element(cx, y + 18.0f, 90.0f, 206.0f, 7.0f, 9.0f, 61);
  }
  BTN_util_draw_label(x - 6.0f, y, 0, left, 0, 1.0f);
  if (has_focus)
    OGL_fillrect(66, 1.0f, x + 10.0f * static_cast<float>(hot_digit) + 2.0f, y - 2.0f, 9.0f, 11.0f);
  size_t shown = 0;
  while (shown < static_cast<size_t>(len) && buf[shown]) ++shown;
  OGL_string(54, x + 3.0f, y - 1.0f, std::string(buf, shown), 9999.0f, charset_bold_10, just_left,
             1.0f);
  if (in_cells && y - 2.0f <= my && my <= y + 8.0f) help.tip_now = tip;
  return changed;
}
