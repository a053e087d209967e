/*
 * Implements the table widget: column geometry, the text shown for each cell kind, in-place
 * editing and the press handler. The text-editing engine is driven through a callback table whose
 * functions find their table from the engine record. The rows fill the table from its top down,
 * with row 0 lowest. A press goes first to a showing pop-up list, then to the cell under it: the
 * disclosure triangle, then selection, then a drag start, then an action by kind, such as starting
 * an edit or opening a choice list. Edits are written back through the content's set_cell in
 * commit_changes, which also closes any suggestion list.
 */
#include "core/GUI/GUI_table.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <unordered_map>

#include "core/GUI/GUI_dispatch.h"
#include "core/GUI/wins.h"
#include "core/OGL/OGL_text.h"

// ---------------------------------------------------------------------------
// The content

void pnl_table_content::notify_row_col_count_changed() {
  // Each widget in both lists is marked so that its minimum width and minimum height are repacked.
  for (gui_widget* w : widgets) w->inval_repack(gui_repack_min_width | gui_repack_min_height);
  for (gui_widget* w : other_widgets) w->inval_repack(gui_repack_min_width | gui_repack_min_height);
}

// ---------------------------------------------------------------------------
// The editor's host: the table's edit text, one line of row height.

namespace {

// Maps each engine record to the table that owns it. The constructor fills it, the destructor
// empties it, and the map lives for the whole program.
std::unordered_map<OGLE_Rec*, pnl_table*>& editor_hosts() {
  static std::unordered_map<OGLE_Rec*, pnl_table*> hosts;
  return hosts;
}

// at() throws std::out_of_range for a record that no table registered.
pnl_table* host_of(OGLE_Rec* r) {
  return editor_hosts().at(r);
}

// The edit box is one row tall at the table's bottom. It runs from the table's left plus the
// indent offset to the table's right edge.
void edit_bounds(OGLE_Rec* r, float b[4]) {
  pnl_table* t = host_of(r);
  b[0] = static_cast<float>(t->left) + t->edit_x_offset;
  b[1] = static_cast<float>(t->bottom);
  b[2] = static_cast<float>(t->right);
  b[3] = static_cast<float>(t->bottom) + t->row_height;
}
void set_logical_height(OGLE_Rec*, float) {}
void scroll_to(OGLE_Rec* r, float offset[2]) {
  host_of(r)->edit_scroll = offset[0];
}
void get_text(OGLE_Rec* r, char** begin, char** end) {
  std::string& s = host_of(r)->edit_text;
  *begin = s.data();
  *end = s.data() + s.size();
}
// Positions are clamped into the text and end is kept at or after start, so an out-of-range
// request edits the nearest valid span. A null new text deletes the span.
void replace_text(OGLE_Rec* r, int start, int end, const char* nb, const char* ne) {
  std::string& s = host_of(r)->edit_text;
  const int len = static_cast<int>(s.size());
  start = std::clamp(start, 0, len);
  end = std::clamp(end, start, len);
  s.replace(static_cast<size_t>(start), static_cast<size_t>(end - start),
            nb ? std::string(nb, ne) : std::string());
}
float line_height(OGLE_Rec* r) {
  return host_of(r)->row_height;
}
float measure(OGLE_Rec* r, const char* b, const char* e) {
  pnl_table* t = host_of(r);
  return t->measure ? t->measure(std::string(b, e)) : OGL_measure_string(std::string(b, e));
}
// Counts how many leading bytes fit in width by measuring ever longer prefixes, stopping at the
// first that does not fit; fit_rev does the same from the end.
int fit_fwd(OGLE_Rec* r, const char* b, const char* e, float width) {
  int n = 0;
  while (b + n < e && measure(r, b, b + n + 1) <= width) ++n;
  return n;
}
int fit_rev(OGLE_Rec* r, const char* b, const char* e, float width) {
  int n = 0;
  while (e - n > b && measure(r, e - n - 1, e) <= width) ++n;
  return n;
}
void draw_string(OGLE_Rec*, const char*, const char*, float, float) {}
void draw_selection(OGLE_Rec*, float[4]) {}
// UTF-8 continuation bytes have the bit pattern 10xxxxxx.
bool is_continuation(unsigned char c) {
  return (c & 0xC0) == 0x80;
}
// The break falls after a word and the spaces that follow it; in "ab  cd" it lands on c.
const char* word_break(OGLE_Rec*, const char* b, const char* e) {
  const char* p = b;
  while (p < e && *p != ' ') ++p;
  while (p < e && *p == ' ') ++p;
  return p > b ? p : (b < e ? b + 1 : b);
}
// Steps over one byte and then its continuation bytes. The scan needs a following byte that is not
// a continuation, such as the string's terminating null.
const char* mbcs_next(OGLE_Rec*, const char* p) {
  ++p;
  while (is_continuation(static_cast<unsigned char>(*p))) ++p;
  return p;
}
int mbcs_next_pos(OGLE_Rec* r, int pos) {
  const std::string& s = host_of(r)->edit_text;
  const int len = static_cast<int>(s.size());
  if (pos >= len) return len;
  ++pos;
  while (pos < len && is_continuation(static_cast<unsigned char>(s[static_cast<size_t>(pos)])))
    ++pos;
  return pos;
}
// Returns -1 at the start of the text; otherwise returns the first byte of the previous character.
int mbcs_prev_pos(OGLE_Rec* r, int pos) {
  const std::string& s = host_of(r)->edit_text;
  if (pos <= 0) return -1;
  --pos;
  while (pos > 0 && is_continuation(static_cast<unsigned char>(s[static_cast<size_t>(pos)]))) --pos;
  return pos;
}

// The initializers are positional, so they must stay in the field order of OGLE_Callbacks;
// edit_bounds fills the first two entries.
const OGLE_Callbacks k_editor_host = {
    edit_bounds, edit_bounds,  set_logical_height, scroll_to,
    get_text,    replace_text, line_height,        measure,
    fit_fwd,     fit_rev,      draw_string,        draw_selection,
    word_break,  mbcs_next,    mbcs_next_pos,      mbcs_prev_pos,
};

// The "-"-separated parts of a choice cell's text, the last one included.
std::vector<std::string> split_choices(const std::string& text) {
  // Example: "a-b-c" gives a, b and c; "a-" gives a and an empty last part; an empty text gives
  // one empty part.
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    const size_t dash = text.find('-', start);
    if (dash == std::string::npos) {
      out.push_back(text.substr(start));
      return out;
    }
    out.push_back(text.substr(start, dash - start));
    start = dash + 1;
  }
}

}  // namespace

int (*pnl_table::has_shiftkey)() = nullptr;

// Registers this table as the host of its engine record so that the callbacks can find it.
pnl_table::pnl_table() : editor(OGLE_Create(&k_editor_host, 0)) {
  editor_hosts()[editor.rec()] = this;
}

// Gives up popup focus if this table holds it, and unregisters before freeing the record so that
// no lookup finds a destroyed table.
pnl_table::~pnl_table() {
  if (gui_get_popup_focus() == this) gui_lose_popup_focus(this);
  editor_hosts().erase(editor.rec());
  delete editor.rec();
}

float pnl_table::measure_text(const std::string& s) const {
  return measure ? measure(s) : OGL_measure_string(s);
}

int pnl_table::disclosure_width() const {
  return disclose_width ? disclose_width() : gui_resource_x("disclose.png");
}

// The indent is 10 units per level, plus half the triangle's width; the division is on integers,
// so a width of 15 adds 7.
float pnl_table::text_left_of(const pnl_cell_content& c, float cell_left) const {
  float x = cell_left + static_cast<float>(c.indent) * 10.0f;
  if (c.disclosure) x += static_cast<float>(disclosure_width() / 2);
  return x;
}

// ---------------------------------------------------------------------------
// Columns and formatting

float pnl_table::get_column_right(int i) const {
  // With no edges set, columns are 10 units wide. Past the last edge, the last column's width
  // repeats: edges 50 and 80 give 140 for i = 3.
  const int n = static_cast<int>(col_rights.size());
  if (n == 0) return static_cast<float>(i) * 10.0f;
  if (i < n) return col_rights[static_cast<size_t>(std::max(i, 0))];
  const float last = col_rights[static_cast<size_t>(n - 1)];
  const float before = n >= 2 ? col_rights[static_cast<size_t>(n - 2)] : 0.0f;
  return last + static_cast<float>(i - (n - 1)) * (last - before);
}

int32_t pnl_table::find_column(float x) const {
  const int n = static_cast<int>(col_rights.size());
  const int cols = content ? static_cast<int>(content->get_col_count()) : n;
  if (n == 0) return 0;
  // The first edge not below x; a point exactly on an edge belongs to the
  // next column.
  int col = static_cast<int>(std::upper_bound(col_rights.begin(), col_rights.end(), x) -
                             col_rights.begin());
  // Past the last edge, the repeated width picks the column: edges 50 and 80 with x = 100 give 2 +
  // 20/30, truncated to 2.
  if (col >= n) {
    const float last = col_rights[static_cast<size_t>(n - 1)];
    const float before = n >= 2 ? col_rights[static_cast<size_t>(n - 2)] : 0.0f;
    const int width = static_cast<int>(last - before);
    // A zero-width last column cannot repeat: everything beyond is past the
    // last column.
    col = width > 0
              ? static_cast<int>(static_cast<float>(n) + (x - last) / static_cast<float>(width))
              : cols;
  }
  // The result is held within 0 and the content's column count, or the edge count when there is no
  // content.
  return std::clamp(col, 0, std::max(cols, 0));
}

std::string pnl_table::format_content(const pnl_cell_content& c) {
  char buf[64];
  switch (c.kind) {
    case pnl_cell_text:
    case pnl_cell_suggest:
      return c.text;
    case pnl_cell_integer:
      std::snprintf(buf, sizeof buf, "%d", c.integer);
      return buf;
    case pnl_cell_decimal: {
      char pattern[16];
      // Builds a printf pattern such as %.2f from decimals, held to 0 through 20 digits.
      std::snprintf(pattern, sizeof pattern, "%%.%df", std::clamp(c.decimals, 0, 20));
      std::snprintf(buf, sizeof buf, pattern, static_cast<double>(c.decimal));
      return buf;
    }
    case pnl_cell_choice: {
      // Each step drops one part, up to the choice index, and an index beyond the parts stops at
      // the last part. Example: "red-green-blue" gives green for 1 and blue for 5.
      std::string rest = c.text;
      for (int i = 0; i < c.integer; ++i) {
        const size_t dash = rest.find('-');
        if (dash == std::string::npos) break;
        rest.erase(0, dash + 1);
      }
      const size_t dash = rest.find('-');
      return dash == std::string::npos ? rest : rest.substr(0, dash);
    }
    default:
      return std::string();
  }
}

// ---------------------------------------------------------------------------
// Editing

void pnl_table::start_edit(int col, int row, const pnl_cell_content& c, float x, float y) {
  // The whole formatted text is selected so that typing replaces it. The x offset matches
  // text_left_of, so the edit text lines up with the cell's text.
  edit_text = format_content(c);
  editor.Repaginate();
  editor.SetSelection(0, static_cast<int>(edit_text.size()));
  edit_scroll = 0;
  edit_x_offset = static_cast<float>(c.indent) * 10.0f;
  if (c.disclosure) edit_x_offset += static_cast<float>(disclosure_width() / 2);
  edit_col = col;
  edit_row = row;
  keyboard.take_focus();
  editing = 1;
  editor.RevealSelection();
  // Only suggest cells open a suggestion list; any other cell closes a list left from a previous
  // edit.
  if (c.kind == pnl_cell_suggest)
    change_filter_to(c.suggest, c.pick, c.reference, x, y);
  else
    change_filter_to(nullptr, nullptr, nullptr, x, y);
}

// Re-reads the cell so that only its value field changes; text that does not parse becomes 0
// through atoi and atof. When applying, set_cell is called even for a cell that is not editable,
// with its content unchanged.
void pnl_table::commit_changes(int apply) {
  if (!editing) return;
  if (apply && content) {
    pnl_cell_content c;
    content->get_cell(edit_col, edit_row, c);
    if (c.editable) {
      switch (c.kind) {
        case pnl_cell_text:
        case pnl_cell_suggest:
          c.text = edit_text;
          break;
        case pnl_cell_integer:
          c.integer = std::atoi(edit_text.c_str());
          break;
        case pnl_cell_decimal:
          c.decimal = static_cast<float>(std::atof(edit_text.c_str()));
          break;
        default:
          break;
      }
    }
    content->set_cell(edit_col, edit_row, c);
  }
  // Editing ends even when nothing is applied, and any suggestion list closes.
  editing = 0;
  change_filter_to(nullptr, nullptr, nullptr, 0, 0);
}

// Moves the popup without resizing it so that it lies within the view's pixels. When the popup is
// wider than the view, its left edge is placed at the view's left. Example: in a view 800 wide,
// 750..850 becomes 700..800.
void pnl_table::keep_popup_in_view() {
  const float vw = static_cast<float>(ogl_view.x_pix), vh = static_cast<float>(ogl_view.y_pix);
  if (popup.right > vw) {
    popup.left -= popup.right - vw;
    popup.right = vw;
  }
  if (popup.left < 0) {
    popup.right -= popup.left;
    popup.left = 0;
  }
  if (popup.top > vh) {
    popup.bottom -= popup.top - vh;
    popup.top = vh;
  }
  if (popup.bottom < 0) {
    popup.top -= popup.bottom;
    popup.bottom = 0;
  }
}

void pnl_table::change_filter_to(pnl_suggest_func f, pnl_pick_func pick, void* ref, float x,
                                 float y) {
  // Focus and visibility change only when the table goes from having no suggestion function to
  // having one, or back.
  if (!edit_suggest && f) {
    gui_take_popup_focus(this);
    popup.showing = 1;
    popup.first_visible = 0;
  } else if (edit_suggest && !f) {
    gui_lose_popup_focus(this);
    popup.showing = 0;
    popup.items.clear();
  }
  edit_suggest = f;
  edit_pick = pick;
  edit_ref = ref;
  if (!f) return;

  // The function appends to the items, and first_visible advances by the number of items added.
  const int before = static_cast<int>(popup.items.size());
  f(edit_text, popup.items, ref);
  const int count = static_cast<int>(popup.items.size());
  popup.first_visible += count - before;

  // The width is the widest item, at least 10, plus 24 of margins.
  float widest = 10.0f;
  for (const std::string& item : popup.items) widest = std::max(widest, measure_text(item));
  popup.left = x;
  popup.top = y;
  popup.right = x + 24.0f + widest;
  // The list hangs down from y, and fit counts the rows that fit above the view's bottom after a
  // 24-unit margin. Example: y = 200 with row height 16 fits 11 rows; with 20 items the bottom
  // lands at 0 and first_visible is held to 0..9.
  const int fit = row_height > 0 ? static_cast<int>((y - 24.0f) / row_height) : 0;
  if (count > fit) {
    popup.bottom = y - static_cast<float>(fit) * row_height - 24.0f;
    popup.first_visible = std::clamp(popup.first_visible, 0, std::max(0, count - fit));
  } else {
    popup.bottom = y - static_cast<float>(count) * row_height - 24.0f;
    popup.first_visible = 0;
  }
  keep_popup_in_view();
}

// ---------------------------------------------------------------------------
// Presses

gui_event_result pnl_table::click_down(float x, float y, int button, int clicks) {
  // 1. The pop-up list.
  if (popup.showing) {
    // The inner area leaves out a 12-unit border at the top and at the bottom.
    const bool outside =
        x < popup.left || x > popup.right || y < popup.bottom + 12.0f || y > popup.top - 12.0f;
    if (outside) {
      const bool outside_table = x < static_cast<float>(left) || x >= static_cast<float>(right) ||
                                 y < static_cast<float>(bottom) || y >= static_cast<float>(top);
      // A press outside a suggestion list but inside the table keeps the list, so a click in the
      // edited text does not close it.
      if (!edit_suggest || outside_table) {
        popup.showing = 0;
        gui_lose_popup_focus(this);
      }
    } else {
      const int count = static_cast<int>(popup.items.size());
      // Rows are counted up from the list's inner bottom and offset by the first visible item.
      const int pick =
          popup.first_visible +
          (row_height > 0 ? static_cast<int>((y - (popup.bottom + 12.0f)) / row_height) : 0);
      if (edit_suggest) {
        // The picked suggestion replaces the edit text and is committed at once, which also closes
        // the list.
        if (count > 0) edit_text = popup.items[static_cast<size_t>(std::clamp(pick, 0, count - 1))];
        commit_changes(1);
      } else {
        popup.showing = 0;
        gui_lose_popup_focus(this);
        if (content) {
          pnl_cell_content c;
          content->get_cell(popup.col, popup.row, c);
          // For a choice list, the pressed row is written as the cell's new choice index.
          c.integer = pick;
          content->set_cell(popup.col, popup.row, c);
        }
      }
      return gui_ate_it;
    }
  }

  // 2-3. The cell under the press.
  press_in_edit = 0;
  if (!content) return gui_pass_it_up;
  const int cols = content->get_col_count(), rows = content->get_row_count();
  if (cols <= 0 || rows <= 0 || col_rights.empty() || row_height <= 0) return gui_pass_it_up;
  const int col =
      std::clamp(static_cast<int>(find_column(x - static_cast<float>(left))), 0, cols - 1);
  // free_h is the empty band below row 0. Example: a table 100 high with 3 rows of 16 leaves 52,
  // so a press 60 above the bottom falls in row 0.
  const float free_h =
      std::max(0.0f, static_cast<float>(top - bottom) - static_cast<float>(rows) * row_height);
  const int row = std::clamp(
      static_cast<int>((y - static_cast<float>(bottom) - free_h) / row_height), 0, rows - 1);
  const float cell_l = static_cast<float>(left) + (col > 0 ? get_column_right(col - 1) : 0.0f);
  const float cell_r = static_cast<float>(left) + get_column_right(col);
  const float cell_b = static_cast<float>(bottom) + free_h + static_cast<float>(row) * row_height;
  const float cell_t = cell_b + row_height;
  // Clamping moved the press into the nearest cell; a press outside that cell, such as one in the
  // empty band, is passed on.
  if (x < cell_l || x > cell_r || y < cell_b || y > cell_t) return gui_pass_it_up;

  // 4. The disclosure triangle.
  pnl_cell_content c;
  content->get_cell(col, row, c);
  const float text_left = text_left_of(c, cell_l);
  // The triangle area is everything left of the text, and a disabled triangle still takes the
  // press.
  if (c.disclosure && x < text_left) {
    if (c.disclosure_enabled) {
      // Any running edit is committed first, because the rows change under it.
      commit_changes(1);
      change_filter_to(nullptr, nullptr, nullptr, 0, 0);
      content->toggle_cell_disclosure(col, row);
    }
    return gui_ate_it;
  }

  // 5. Selection, drag or edit.
  if (c.selectable && (!c.selected || (!c.editable && !c.draggable))) {
    content->select_cell(col, row);
    pressed_mark = 1;
    return gui_ate_it;
  }
  const bool is_edited = editing && edit_col == col && edit_row == row;
  // A drag starts on a single press of a draggable cell that is not being edited; drag_rect keeps
  // the cell's edges relative to the press point.
  if (c.draggable && clicks <= 1 && !is_edited) {
    // 6. A drag start.
    drag_col = col;
    drag_row = row;
    drag_x = x;
    drag_y = y;
    drag_rect[0] = cell_l - x;
    drag_rect[1] = cell_b - y;
    drag_rect[2] = cell_r - x;
    drag_rect[3] = cell_t - y;
    const float rect[4] = {cell_l, cell_b, cell_r, cell_t};
    if (content->start_cell_drag(col, row, x, y, rect, button) == 0) gui_do_drag(this, button);
    return gui_pass_it_up;
  }
  pressed_mark = 1;
  if (!c.editable) return gui_ate_it;

  // 7. By kind.
  switch (c.kind) {
    case pnl_cell_text:
    case pnl_cell_integer:
    case pnl_cell_decimal:
    case pnl_cell_suggest:
      // A press in the cell being edited moves the caret, or extends the selection when Shift is
      // held; a press in any other cell commits the old edit and opens this one.
      if (is_edited) {
        editor.Click(x, y, has_shiftkey ? has_shiftkey() : 0);
        press_in_edit = 1;
        keyboard.take_focus();
      } else {
        commit_changes(1);
        // The edit's suggestion list is anchored 9 units left of the text and 10 units above the
        // cell's bottom.
        start_edit(col, row, c, text_left - 9.0f, cell_b + 10.0f);
      }
      break;
    case pnl_cell_choice: {
      popup.showing = 1;
      popup.first_visible = 0;
      popup.col = col;
      popup.row = row;
      popup.left = text_left - 12.0f + 3.0f;
      // The list drops integer rows below the cell, so the current choice's row lies over the
      // cell; the 12-unit border is offset by 4.
      popup.bottom = cell_b - static_cast<float>(c.integer) * row_height - 12.0f + 4.0f;
      popup.items = split_choices(c.text);
      float widest = 10.0f;
      for (const std::string& item : popup.items) widest = std::max(widest, measure_text(item));
      popup.right = popup.left + 24.0f + widest;
      popup.top = popup.bottom + 24.0f + static_cast<float>(popup.items.size()) * row_height;
      keep_popup_in_view();
      gui_take_popup_focus(this);
      break;
    }
    case pnl_cell_action:
      // An action fires when the press is on the text, not on the indent.
      if (x >= text_left) content->set_cell(col, row, c);
      break;
    case pnl_cell_empty:
      break;
    default:
      // A toggle flips its value, but applies it only when the press falls in a square one row
      // high that starts at the text.
      if (c.kind >= pnl_cell_toggle_first && c.kind <= pnl_cell_toggle_last) {
        c.integer = c.integer ? 0 : 1;
        if (x >= text_left && x < text_left + row_height) content->set_cell(col, row, c);
      }
      break;
  }
  return gui_ate_it;
}
