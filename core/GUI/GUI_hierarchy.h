// Hierarchy list contents: an object tree presented as the rows of a table.
// The tree is walked through a table of per-type callbacks; the expanded part
// of it is listed as rows with a depth each; one item is selected; and the
// editing commands add, duplicate, delete, move up and move down are
// announced through two postcards (before and after every edit) and every
// change of selection through a broadcaster.
//
// Nothing in this program makes one. Main thread only.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/GUI/GUI_table.h"
#include "core/utils/registry.h"

// One visible row.
struct hierarchy_item_t {
  std::string name;
  void* item = nullptr;
  const typeinfo_t* type = nullptr;
  int32_t depth = 0;  // 0 for the root's children
};

// How to walk, edit and name the children of items of one type. Every
// callback gets `ref` as its last argument; any may be null.
struct hierarchy_type_t {
  int32_t (*count)(void* container, void* ref) = nullptr;
  std::string (*name)(void* container, int index, void* ref) = nullptr;
  void* (*child)(void* container, int index, void* ref) = nullptr;
  const typeinfo_t* (*child_type)(void* container, int index, void* ref) = nullptr;
  // With a non-null query only answers (non-zero: allowed); otherwise
  // duplicates child `index`, or adds a new child when index is the count.
  void* (*duplicate)(void* container, int index, int32_t* query, void* ref) = nullptr;
  // With a non-null query only answers; otherwise deletes child `index`.
  void (*remove)(void* container, int index, int32_t* query, void* ref) = nullptr;
  // Exchanges two neighbouring children.
  void (*swap)(void* container, int a, int b, void* ref) = nullptr;
  void* ref = nullptr;
};

// The pair a selection message points at.
struct hierarchy_selection_t {
  void* item;
  const typeinfo_t* type;
};

class gui_hierarchy_contents : public pnl_table_content {
 public:
  gui_hierarchy_contents(void* root_item, const typeinfo_t* root_type, long selection_msg,
                         const UTL_postcard& before_edit, const UTL_postcard& after_edit,
                         const UTL_postcard& third);

  void rebuild_cache();
  void rebuild_cache_recursive(const std::string& name, void* item, const typeinfo_t* type,
                               int depth);
  // The row of the item's parent (in the stored, reversed order); null for
  // a top-level item or an item not listed.
  const hierarchy_item_t* get_parent_for_item(void* item) const;
  bool can_dupe_now();
  bool can_delete_now();
  void do_add_now();
  void do_dupe_now();
  void do_delete_now();
  void do_up_now();
  void do_down_now();

  // The table data source: one column of names, indented by depth.
  int32_t get_col_count() override { return 1; }
  int32_t get_row_count() override { return static_cast<int32_t>(rows.size()); }
  void get_cell(int col, int row, pnl_cell_content& out) override;
  void set_cell(int, int, const pnl_cell_content&) override {}
  void select_cell(int col, int row) override;
  void toggle_cell_disclosure(int col, int row) override;
  int32_t start_cell_drag(int, int, float, float, const float*, int32_t) override { return 1; }

  // The container and index of the selection; false when there is no
  // selection or it is not found among its container's children.
  bool selection_place(void*& container, const typeinfo_t*& type, int& index);
  // The container of add: the selection, else the root.
  void add_container(void*& container, const typeinfo_t*& type) const;
  const hierarchy_type_t* type_record(const typeinfo_t* t) const;

  UTL_broadcaster broadcaster;
  std::map<const typeinfo_t*, hierarchy_type_t> types;
  void* root_item;
  const typeinfo_t* root_type;
  std::vector<hierarchy_item_t> rows;
  std::map<void*, int32_t> expanded;
  void* selected_item = nullptr;
  const typeinfo_t* selected_type = nullptr;
  long selection_msg;
  UTL_postcard before_edit;
  UTL_postcard after_edit;
  UTL_postcard third_postcard;  // kept; nothing sends it

 private:
  // Makes (item, type) the selection, broadcasting when it changed.
  void select(void* item, const typeinfo_t* type);
};

// Five command buttons over one hierarchy.
class gui_hierarchy_controller {
 public:
  enum { cmd_delete = 1, cmd_add = 2, cmd_dupe = 3, cmd_up = 4, cmd_down = 5 };
  explicit gui_hierarchy_controller(gui_hierarchy_contents* c) : contents(c) {}
  bool is_button_enabled(int id);
  void btn_command_received(int id);
  gui_hierarchy_contents* contents;
};
