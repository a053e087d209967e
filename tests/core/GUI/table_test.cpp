/*
 * Exercises pnl_table against grid, a map-backed pnl_table_content that logs each set, select,
 * toggle and drag call, so a case can check both the table's own state and which content callbacks
 * fired. The Table fixture gives the table a 150-by-100 box, 20-unit rows, column edges at 100 and
 * 150 and a measure of ten units per byte, so every press point and popup edge below can be worked
 * by hand. In the five-row grid the cases press row r at y = 20r + 10. Popup focus and dispatcher
 * state are global, so TearDown releases them after each case.
 */
#include "core/GUI/GUI_table.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/GUI/GUI_dispatch.h"
#include "core/GUI/wins.h"

// Cells are written with designated initializers naming only the fields a case
// sets; the others keep their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

// A grid of cells kept in a map, recording the content calls.
class grid : public pnl_table_content {
 public:
  grid(int c, int r) : cols(c), rows(r) {}
  int32_t get_col_count() override { return cols; }
  int32_t get_row_count() override { return rows; }
  // Reading through operator[] inserts a default cell for any unset position, so unseeded cells
  // read as default content.
  void get_cell(int c, int r, pnl_cell_content& out) override { out = cells[{c, r}]; }
  // Only callbacks that change or act on cells append to log; get_cell does not, so an empty log
  // means nothing was written, selected, toggled or dragged.
  void set_cell(int c, int r, const pnl_cell_content& in) override {
    cells[{c, r}] = in;
    log.push_back("set " + std::to_string(c) + "," + std::to_string(r));
  }
  void select_cell(int c, int r) override {
    log.push_back("select " + std::to_string(c) + "," + std::to_string(r));
  }
  void toggle_cell_disclosure(int c, int r) override {
    log.push_back("toggle " + std::to_string(c) + "," + std::to_string(r));
  }
  // Returns 0 whatever the press; the drag case checks the log and the dispatcher, not this value.
  int32_t start_cell_drag(int c, int r, float, float, const float*, int32_t) override {
    log.push_back("drag " + std::to_string(c) + "," + std::to_string(r));
    return 0;
  }
  // Mutable access, used both to seed cells before a press and to read back what set_cell stored.
  pnl_cell_content& at(int c, int r) { return cells[{c, r}]; }
  int cols, rows;
  std::map<std::pair<int, int>, pnl_cell_content> cells;
  std::vector<std::string> log;
};

// Ten units per byte, so widths are easy to reason about.
float measure_bytes(const std::string& s) {
  return 10.0f * static_cast<float>(s.size());
}
// Handed to the table as its disclosure width; the disclosure case places its press from this 20.
int disclose_20() {
  return 20;
}

class Table : public ::testing::Test {
 protected:
  void SetUp() override {
    ogl_view.x_pix = 800;
    ogl_view.y_pix = 600;
    t.measure = measure_bytes;
    t.disclose_width = disclose_20;
    t.row_height = 20;
    // Column 0 ends at 100 and column 1 at 150; further columns repeat the last width of 50.
    t.col_rights = {100, 150};
    const int b[4] = {0, 0, 150, 100};  // 5 rows of 20 fill it
    t.set_bounds(b);
    t.content = &g;
  }
  // The choice and suggestion popups take the global popup focus and a drag registers with the
  // dispatcher; both would outlive the fixture unless released here.
  void TearDown() override {
    if (gui_get_popup_focus()) gui_lose_popup_focus(nullptr);
    gui_event_dispatcher::reset();
  }
  // Two columns of 100 and 50 and five rows of 20 fill the table's box exactly.
  grid g{2, 5};
  pnl_table t;
};

TEST_F(Table, ColumnEdgesRepeatTheLastWidth) {
  grid wide(6, 1);
  t.content = &wide;
  EXPECT_EQ(t.get_column_right(0), 100);
  EXPECT_EQ(t.get_column_right(1), 150);
  // 150 plus two repeats of the last width 50 gives 250.
  EXPECT_EQ(t.get_column_right(3), 250);
  const struct {
    float x;
    int col;
  } rows[] = {{0, 0}, {99.5f, 0}, {100, 1}, {149, 1}, {150, 2}, {260, 4}, {10000, 6}, {-5, 0}};
  // A point exactly on an edge belongs to the column on its right (100 gives 1, 150 gives 2); 260
  // lies between 250 and 300, so column 4; a point past every edge gives the column count, 6, and
  // a negative one gives 0.
  for (const auto& r : rows) EXPECT_EQ(t.find_column(r.x), r.col) << r.x;
  pnl_table bare;
  EXPECT_EQ(bare.get_column_right(3), 30);
  // A single stored edge of 40 repeats as the width: column 2 ends at 3 × 40 = 120.
  bare.col_rights = {40};
  EXPECT_EQ(bare.get_column_right(2), 120);
}

TEST_F(Table, FormatsEachKind) {
  const struct {
    pnl_cell_content c;
    const char* want;
  } rows[] = {
      {{.kind = pnl_cell_text, .text = "abc"}, "abc"},
      {{.kind = pnl_cell_integer, .integer = -42}, "-42"},
      {{.kind = pnl_cell_decimal, .decimal = 1.5f, .decimals = 2}, "1.50"},
      {{.kind = pnl_cell_choice, .text = "Off-Low-High", .integer = 1}, "Low"},
      {{.kind = pnl_cell_choice, .text = "Off-Low-High", .integer = 2}, "High"},
      {{.kind = pnl_cell_choice, .text = "Off-Low-High", .integer = 7}, "High"},
      {{.kind = pnl_cell_suggest, .text = "sug"}, "sug"},
      {{.kind = pnl_cell_action, .text = "act"}, ""},
      {{.kind = 9, .text = "t"}, ""},
  };
  // A choice splits its text on '-' and shows the item at integer, and an index past the end (7)
  // shows the last item; decimals sets the digits after the point; action cells and the unknown
  // kind 9 show nothing.
  for (const auto& r : rows) EXPECT_EQ(pnl_table::format_content(r.c), r.want) << r.c.kind;
}

TEST_F(Table, PressesOutsideTheCellsPassUp) {
  grid empty(0, 3);
  t.content = &empty;
  // With no columns every press passes up.
  EXPECT_EQ(t.click_down(10, 10, 0, 1), gui_pass_it_up);
  grid few(2, 2);  // 40 units of rows, 60 free below
  t.content = &few;
  few.at(0, 0) = {.kind = pnl_cell_text, .editable = 1};
  EXPECT_EQ(t.click_down(10, 30, 0, 1), gui_pass_it_up);  // free space below row 0
  EXPECT_EQ(t.click_down(10, 70, 0, 1), gui_ate_it);      // row 0 starts at 60
  // find_column gives 2 for x = 151, equal to the column count, so the press passes up even within
  // the rows' height.
  EXPECT_EQ(t.click_down(151, 70, 0, 1), gui_pass_it_up);
}

TEST_F(Table, EditingAndCommitting) {
  g.at(0, 4) = {.kind = pnl_cell_integer, .integer = 12, .editable = 1};
  // A press in an editable cell starts editing with the cell's formatted text and asks for
  // keyboard focus; nothing reaches set_cell yet.
  EXPECT_EQ(t.click_down(10, 90, 0, 1), gui_ate_it);
  EXPECT_TRUE(t.editing);
  EXPECT_EQ(t.edit_text, "12");
  EXPECT_EQ(t.edit_col, 0);
  EXPECT_EQ(t.edit_row, 4);
  EXPECT_EQ(t.keyboard.wants_focus, 1);
  // A second press in the edited cell moves the caret, commits nothing.
  EXPECT_EQ(t.click_down(12, 90, 0, 1), gui_ate_it);
  EXPECT_TRUE(t.press_in_edit);
  EXPECT_TRUE(g.log.empty());
  t.edit_text = "77";
  // Commit parses edit_text back into the cell's kind, writes it through set_cell once and ends
  // editing.
  t.commit_changes(1);
  EXPECT_FALSE(t.editing);
  EXPECT_EQ(g.at(0, 4).integer, 77);
  EXPECT_EQ(g.log, (std::vector<std::string>{"set 0,4"}));
}

TEST_F(Table, ChoiceListOpensAndPicks) {
  g.at(1, 2) = {.kind = pnl_cell_choice, .text = "Off-Low-High", .integer = 1, .editable = 1};
  // Column 1 spans x 100..150 and row 2 covers y 40..60.
  EXPECT_EQ(t.click_down(120, 50, 0, 1), gui_ate_it);
  ASSERT_TRUE(t.popup.showing);
  EXPECT_EQ(t.popup.items, (std::vector<std::string>{"Off", "Low", "High"}));
  EXPECT_EQ(gui_get_popup_focus(), &t);
  // The list: left = 100 - 12 + 3, bottom = 40 - 20 - 12 + 4; each item a
  // row of 20 from bottom + 12.
  EXPECT_FLOAT_EQ(t.popup.left, 91);
  EXPECT_FLOAT_EQ(t.popup.bottom, 12);
  // Width is 24 of padding plus 40, the measured width of the widest item "High" (4 bytes × 10).
  EXPECT_FLOAT_EQ(t.popup.right, 91 + 24 + 40);
  // Height is 24 of padding plus three items of 20.
  EXPECT_FLOAT_EQ(t.popup.top, 12 + 24 + 60);
  // (69 − 24) / 20 = 2.25, so the press falls in item 2; picking writes that index, closes the
  // list and gives up popup focus.
  EXPECT_EQ(t.click_down(100, 12 + 12 + 45, 0, 1), gui_ate_it);  // third item
  EXPECT_FALSE(t.popup.showing);
  EXPECT_EQ(g.at(1, 2).integer, 2);
  EXPECT_EQ(gui_get_popup_focus(), nullptr);
}

TEST_F(Table, SelectionDisclosureTogglesAndDrags) {
  g.at(0, 0) = {.kind = pnl_cell_text, .selectable = 1};
  EXPECT_EQ(t.click_down(10, 10, 0, 1), gui_ate_it);
  EXPECT_EQ(g.log.back(), "select 0,0");

  g.at(0, 1) = {.kind = pnl_cell_text, .disclosure = 1, .indent = 2, .disclosure_enabled = 1};
  EXPECT_EQ(t.click_down(25, 30, 0, 1), gui_ate_it);  // left of 0 + 20 + 10
  EXPECT_EQ(g.log.back(), "toggle 0,1");

  g.at(0, 2) = {.kind = 8, .integer = 0, .editable = 1};
  EXPECT_EQ(t.click_down(30, 50, 0, 1), gui_ate_it);  // beyond the box: flips, not written
  EXPECT_EQ(g.at(0, 2).integer, 0);
  // x = 5 is inside the box, so the integer flips from 0 to 1 and is written.
  EXPECT_EQ(t.click_down(5, 50, 0, 1), gui_ate_it);
  EXPECT_EQ(g.at(0, 2).integer, 1);

  g.at(0, 3) = {.kind = pnl_cell_text, .selected = 1, .selectable = 1, .draggable = 1};
  // A press on a selected, draggable cell hands off to start_cell_drag, makes the table the
  // dispatcher's first drag focus and passes the press up.
  EXPECT_EQ(t.click_down(10, 70, 0, 1), gui_pass_it_up);
  EXPECT_EQ(g.log.back(), "drag 0,3");
  EXPECT_EQ(gui_event_dispatcher::drag_focus[0], static_cast<gui_drag_data*>(&t));
  EXPECT_FLOAT_EQ(t.drag_rect[0], -10);
  EXPECT_FLOAT_EQ(t.drag_rect[3], 10);
}

TEST_F(Table, SuggestionListFollowsTheEditText) {
  auto suggest = [](const std::string& text, std::vector<std::string>& out, void*) {
    out = {text + "1", text + "2"};
  };
  g.at(0, 4) = {.kind = pnl_cell_suggest, .text = "ab", .suggest = suggest, .editable = 1};
  // Starting an edit on a suggest cell calls its suggest function with the edit text and lists
  // what it returns.
  EXPECT_EQ(t.click_down(10, 90, 0, 1), gui_ate_it);
  ASSERT_TRUE(t.popup.showing);
  EXPECT_EQ(t.popup.items, (std::vector<std::string>{"ab1", "ab2"}));
  // A press elsewhere in the table keeps a suggestion list open...
  g.at(1, 0) = {.kind = pnl_cell_text};
  t.click_down(120, 10, 0, 1);
  EXPECT_TRUE(t.popup.showing);
  // ...and picking an item commits it.
  const float y = t.popup.bottom + 12 + 25;
  EXPECT_EQ(t.click_down(t.popup.left + 5, y, 0, 1), gui_ate_it);
  EXPECT_EQ(g.at(0, 4).text, "ab2");
  // Picking a suggestion writes it, ends editing and closes the list.
  EXPECT_FALSE(t.editing);
  EXPECT_FALSE(t.popup.showing);
}

TEST_F(Table, CountChangesMarkShowingWidgetsStale) {
  g.widgets.push_back(&t);
  t.repack_bits = 0;
  // notify_row_col_count_changed marks each widget in the content's widgets list stale for both
  // minimum width and minimum height.
  g.notify_row_col_count_changed();
  EXPECT_EQ(t.repack_bits, gui_repack_min_width | gui_repack_min_height);
}

}  // namespace
