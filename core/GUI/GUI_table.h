// The table widget of the retained toolkit and its data source: a grid of
// cells of varying column width and one row height (row 0 is the lowest),
// whose cells are text, numbers, choices from a pop-up list, text with a
// suggestion list, actions and toggles, with indentation and disclosure
// triangles for tree-shaped content, in-place editing through the
// text-editing engine, and drag starts.
//
// No table is made in this program; the widget stands ready for a tree that
// a caller builds. Main thread only.
#pragma once

#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include "core/GUI/GUI_events.h"
#include "core/GUI/GUI_widget.h"
#include "core/ui/ogle.h"

// Cell kinds.
enum pnl_cell_kind : int32_t {
  pnl_cell_empty = 0,
  pnl_cell_text = 1,
  pnl_cell_integer = 2,
  pnl_cell_decimal = 3,
  pnl_cell_choice = 4,   // text holds the choices separated by "-"
  pnl_cell_suggest = 5,  // text with a suggestion list
  pnl_cell_action = 6,
  pnl_cell_toggle_first = 7,  // 7 to 10: toggles
  pnl_cell_toggle_last = 10,
};

typedef void (*pnl_suggest_func)(const std::string& text, std::vector<std::string>& out, void* ref);
typedef int32_t (*pnl_pick_func)(std::string& text, void* ref);

// One cell, filled by the content's get_cell.
struct pnl_cell_content {
  int32_t kind = pnl_cell_empty;
  int32_t selected = 0;
  int32_t disclosure = 0;              // a disclosure triangle is drawn before the text
  int32_t indent = 0;                  // levels of 10 units
  std::string text;                    // kinds 1 and 5; kind 4: the choices
  int32_t integer = 0;                 // kind 2 value; kind 4 current choice; toggles on/off
  float decimal = 0;                   // kind 3 value
  pnl_suggest_func suggest = nullptr;  // kind 5
  pnl_pick_func pick = nullptr;        // kind 5; stored, not called here
  void* reference = nullptr;           // kind 5, passed to both functions
  int32_t decimals = 0;                // kind 3 digits after the point
  int32_t editable = 0;
  int32_t selectable = 0;
  int32_t disclosure_enabled = 0;
  int32_t draggable = 0;
};

// The data source of one or more tables.
class pnl_table_content {
 public:
  virtual ~pnl_table_content() = default;
  virtual int32_t get_col_count() = 0;
  virtual int32_t get_row_count() = 0;
  virtual void get_cell(int col, int row, pnl_cell_content& out) = 0;
  virtual void set_cell(int col, int row, const pnl_cell_content& in) = 0;
  virtual void select_cell(int col, int row) = 0;
  virtual void toggle_cell_disclosure(int col, int row) = 0;
  // 0: the table starts the drag of itself.
  virtual int32_t start_cell_drag(int col, int row, float x, float y, const float* cell_rect,
                                  int32_t button) = 0;

  // Marks both minimum sizes of every showing widget stale.
  void notify_row_col_count_changed();

  std::list<gui_widget*> widgets;        // widgets that show this content
  std::list<gui_widget*> other_widgets;  // a second list of them
};

class pnl_table : public gui_widget, public gui_drag_data {
 public:
  pnl_table();
  ~pnl_table() override;

  std::string get_descriptor() override { return "pnl_table"; }
  gui_event_result mouse_down(float x, float y, int button, int clicks) override {
    return click_down(x, y, button, clicks);
  }

  // Right edge of column i, relative to the table's left.
  float get_column_right(int i) const;
  // The column under x (relative to the table's left), 0 .. column count.
  int32_t find_column(float x) const;
  // The text shown for a cell.
  static std::string format_content(const pnl_cell_content& c);
  void start_edit(int col, int row, const pnl_cell_content& c, float x, float y);
  void commit_changes(int apply);
  void change_filter_to(pnl_suggest_func f, pnl_pick_func pick, void* ref, float x, float y);
  gui_event_result click_down(float x, float y, int button, int clicks);

  std::vector<float> col_rights;  // column right edges, relative to the table's left
  int32_t pressed_mark = 0;
  float row_height = 16.0f;
  pnl_table_content* content = nullptr;

  // The drag start.
  int32_t drag_col = 0, drag_row = 0;
  float drag_x = 0, drag_y = 0;
  float drag_rect[4] = {0, 0, 0, 0};  // cell edges minus the press point

  // The pop-up list (choices or suggestions).
  struct popup_t {
    int32_t showing = 0;
    float left = 0, bottom = 0, right = 0, top = 0;
    std::vector<std::string> items;
    int32_t first_visible = 0;
    int32_t col = 0, row = 0;
  } popup;

  // In-place editing.
  std::string edit_text;
  int32_t edit_col = 0, edit_row = 0;
  float edit_scroll = 0;    // reset to 0 at each edit start
  float edit_x_offset = 0;  // the edit text's x offset in the cell
  int32_t editing = 0;
  int32_t press_in_edit = 0;
  pnl_suggest_func edit_suggest = nullptr;
  pnl_pick_func edit_pick = nullptr;
  void* edit_ref = nullptr;

  OGLE editor;
  gui_keyboard keyboard;

  // How wide a string is drawn (the standard font by default); tests may set
  // their own. Pixels.
  float (*measure)(const std::string& s) = nullptr;
  // The width of interface bitmap "disclose.png" (gui_resource_x by
  // default); tests may set their own.
  int (*disclose_width)() = nullptr;
  // Whether Shift is held (a click then extends the edit selection); the
  // window layer installs it. Null: never held.
  static int (*has_shiftkey)();

 private:
  float measure_text(const std::string& s) const;
  int disclosure_width() const;
  void keep_popup_in_view();
  float text_left_of(const pnl_cell_content& c, float cell_left) const;
};
