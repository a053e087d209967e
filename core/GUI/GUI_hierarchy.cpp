/*
 * Keeps a flat, bottom-up list of the expanded part of an object tree and turns table presses and
 * command buttons into edits of that tree. rebuild_cache walks the tree from the root through the
 * per-type callback records in types, following only the children of items marked in expanded,
 * then clears a selection that is no longer listed. get_cell, select_cell and
 * toggle_cell_disclosure serve the table from that list. Each edit finds the selection's container
 * and index through selection_place, sends the before postcard, calls the callback, sends the
 * after postcard, then sets the selection and rebuilds. The controller asks the same callbacks in
 * their query form whether each button is enabled.
 */
#include "core/GUI/GUI_hierarchy.h"

#include <algorithm>

gui_hierarchy_contents::gui_hierarchy_contents(void* root, const typeinfo_t* rtype, long msg,
                                               const UTL_postcard& before,
                                               const UTL_postcard& after, const UTL_postcard& third)
    : root_item(root),
      root_type(rtype),
      selection_msg(msg),
      before_edit(before),
      after_edit(after),
      third_postcard(third) {}

// Returns null when no record is registered for t; the walk and the edit commands stop at such an
// item.
const hierarchy_type_t* gui_hierarchy_contents::type_record(const typeinfo_t* t) const {
  auto it = types.find(t);
  return it == types.end() ? nullptr : &it->second;
}

void gui_hierarchy_contents::select(void* item, const typeinfo_t* type) {
  const bool changed = item != selected_item || type != selected_type;
  selected_item = item;
  selected_type = type;
  // The pair is compared before it is stored, so selecting the current pair again sends nothing.
  // The message argument is the address of a local pair, which lives only until select returns.
  if (changed) {
    hierarchy_selection_t pair{item, type};
    broadcaster.BroadcastMessage(selection_msg, reinterpret_cast<long>(&pair));
  }
}

void gui_hierarchy_contents::rebuild_cache() {
  rows.clear();
  // The root is walked at depth -1, so it is not listed itself and its children get depth 0.
  rebuild_cache_recursive(std::string(), root_item, root_type, -1);
  // Table row 0 is the lowest, so the rows are stored from the tree's last
  // row to its first and the tree reads from the top.
  std::reverse(rows.begin(), rows.end());
  // A selected item that is no longer listed, because it was collapsed away or removed, is
  // cleared, and the empty pair is broadcast.
  if (selected_item) {
    const bool listed = std::any_of(rows.begin(), rows.end(), [&](const hierarchy_item_t& r) {
      return r.item == selected_item;
    });
    if (!listed) {
      selected_item = nullptr;
      selected_type = nullptr;
      hierarchy_selection_t none{nullptr, nullptr};
      broadcaster.BroadcastMessage(selection_msg, reinterpret_cast<long>(&none));
    }
  }
  // The row count may have changed, so every showing table is marked to re-measure.
  notify_row_col_count_changed();
}

void gui_hierarchy_contents::rebuild_cache_recursive(const std::string& name, void* item,
                                                     const typeinfo_t* type, int depth) {
  // An item whose type has no record is neither listed nor walked, and a type without count is a
  // leaf.
  const hierarchy_type_t* rec = type_record(type);
  if (!rec) return;
  if (depth >= 0) rows.push_back(hierarchy_item_t{name, item, type, depth});
  if (!rec->count) return;
  // An item seen for the first time is entered as collapsed (0), so a fresh tree shows only the
  // root's children.
  auto found = expanded.find(item);
  if (found == expanded.end()) found = expanded.emplace(item, 0).first;
  if (!found->second) return;
  const int n = rec->count(item, rec->ref);
  for (int i = 0; i < n; ++i) {
    // A missing name, child or child_type callback yields an empty name or a null pointer, and a
    // null child type is then looked up like any other.
    const std::string child_name = rec->name ? rec->name(item, i, rec->ref) : std::string();
    void* child = rec->child ? rec->child(item, i, rec->ref) : nullptr;
    const typeinfo_t* ct = rec->child_type ? rec->child_type(item, i, rec->ref) : nullptr;
    rebuild_cache_recursive(child_name, child, ct, depth + 1);
  }
}

// Because rows is stored bottom-up, a parent sits at a higher index than its children, and the
// first later row one level shallower is the parent. Example: tree A(0), B(1), C(1) is stored as
// C, B, A; for C at index 0 the scan skips B (depth 1) and returns A.
const hierarchy_item_t* gui_hierarchy_contents::get_parent_for_item(void* item) const {
  for (size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].item != item) continue;
    if (rows[i].depth == 0) return nullptr;
    for (size_t j = i + 1; j < rows.size(); ++j)
      if (rows[j].depth == rows[i].depth - 1) return &rows[j];
    return nullptr;
  }
  return nullptr;
}

bool gui_hierarchy_contents::selection_place(void*& container, const typeinfo_t*& type,
                                             int& index) {
  // The container is the parent row's item, or the root for a top-level item. The index is found
  // by asking child at each position, so it reflects the tree now, not the cached rows.
  if (!selected_item) return false;
  const hierarchy_item_t* parent = get_parent_for_item(selected_item);
  container = parent ? parent->item : root_item;
  type = parent ? parent->type : root_type;
  const hierarchy_type_t* rec = type_record(type);
  if (!rec || !rec->count || !rec->child) return false;
  const int n = rec->count(container, rec->ref);
  for (int i = 0; i < n; ++i)
    if (rec->child(container, i, rec->ref) == selected_item) {
      index = i;
      return true;
    }
  return false;
}

void gui_hierarchy_contents::add_container(void*& container, const typeinfo_t*& type) const {
  container = selected_item ? selected_item : root_item;
  type = selected_item ? selected_type : root_type;
}

// The button is enabled only when the duplicate callback, asked in query form at the selection's
// index, sets the flag to non-zero.
bool gui_hierarchy_contents::can_dupe_now() {
  void* c;
  const typeinfo_t* t;
  int i;
  if (!selection_place(c, t, i)) return false;
  const hierarchy_type_t* rec = type_record(t);
  if (!rec->duplicate || rec->count(c, rec->ref) <= 0) return false;
  int32_t ok = 0;
  rec->duplicate(c, i, &ok, rec->ref);
  return ok != 0;
}

bool gui_hierarchy_contents::can_delete_now() {
  void* c;
  const typeinfo_t* t;
  int i;
  if (!selection_place(c, t, i)) return false;
  const hierarchy_type_t* rec = type_record(t);
  if (!rec->remove || rec->count(c, rec->ref) <= 0) return false;
  int32_t ok = 0;
  rec->remove(c, i, &ok, rec->ref);
  return ok != 0;
}

void gui_hierarchy_contents::do_dupe_now() {
  void* c;
  const typeinfo_t* t;
  int i;
  if (!selection_place(c, t, i)) return;
  const hierarchy_type_t* rec = type_record(t);
  if (!rec->duplicate) return;
  const int n = rec->count(c, rec->ref);
  if (n <= 0) return;
  // The postcards bracket the edit, so listeners hear from it both before and after the tree
  // changes.
  before_edit.send();
  void* made = rec->duplicate(c, i, nullptr, rec->ref);
  after_edit.send();
  // n is the child count taken before duplicating, so child_type is asked at index n.
  select(made, rec->child_type ? rec->child_type(c, n, rec->ref) : nullptr);
  rebuild_cache();
}

void gui_hierarchy_contents::do_add_now() {
  void* c;
  const typeinfo_t* t;
  add_container(c, t);
  const hierarchy_type_t* rec = type_record(t);
  if (!rec || !rec->count || !rec->duplicate) return;
  const int n = rec->count(c, rec->ref);
  before_edit.send();
  // An index equal to the count asks duplicate to add a new child rather than copy one. n was read
  // before the add, so the new child's type is asked at n.
  void* made = rec->duplicate(c, rec->count(c, rec->ref), nullptr, rec->ref);
  after_edit.send();
  select(made, rec->child_type ? rec->child_type(c, n, rec->ref) : nullptr);
  rebuild_cache();
}

void gui_hierarchy_contents::do_delete_now() {
  void* c;
  const typeinfo_t* t;
  int i;
  if (!selection_place(c, t, i)) return;
  const hierarchy_type_t* rec = type_record(t);
  if (!rec->remove) return;
  before_edit.send();
  rec->remove(c, i, nullptr, rec->ref);
  after_edit.send();
  // The deleted item is gone: announce the empty selection once, here,
  // rather than again from the rebuild.
  select(nullptr, nullptr);
  rebuild_cache();
}

void gui_hierarchy_contents::do_up_now() {
  void* c;
  const typeinfo_t* t;
  int i;
  if (!selection_place(c, t, i)) return;
  const hierarchy_type_t* rec = type_record(t);
  if (!rec->swap || i <= 0) return;
  before_edit.send();
  rec->swap(c, i - 1, i, rec->ref);
  after_edit.send();
  // The cache is rebuilt before selecting, so the swapped order is listed. After the swap,
  // position i - 1 holds the item that was at i.
  rebuild_cache();
  select(rec->child(c, i - 1, rec->ref),
         rec->child_type ? rec->child_type(c, i - 1, rec->ref) : nullptr);
}

void gui_hierarchy_contents::do_down_now() {
  void* c;
  const typeinfo_t* t;
  int i;
  if (!selection_place(c, t, i)) return;
  const hierarchy_type_t* rec = type_record(t);
  // The last child, at index count - 1, cannot move down.
  if (!rec->swap || i >= rec->count(c, rec->ref) - 1) return;
  before_edit.send();
  rec->swap(c, i, i + 1, rec->ref);
  after_edit.send();
  rebuild_cache();
  select(rec->child(c, i + 1, rec->ref),
         rec->child_type ? rec->child_type(c, i + 1, rec->ref) : nullptr);
}

void gui_hierarchy_contents::get_cell(int, int row, pnl_cell_content& out) {
  out = pnl_cell_content();
  // A row outside the list gives an empty cell.
  if (row < 0 || row >= static_cast<int>(rows.size())) return;
  const hierarchy_item_t& r = rows[static_cast<size_t>(row)];
  const hierarchy_type_t* rec = type_record(r.type);
  out.kind = pnl_cell_text;
  out.text = r.name;
  out.indent = r.depth;
  out.selectable = 1;
  // Rows are matched by item only, so an object reached twice in the tree shows as selected in
  // each of its rows.
  out.selected = r.item == selected_item;
  // The triangle shows only for items that have children now, and it is then always enabled.
  const bool has_children = rec && rec->count && rec->count(r.item, rec->ref) > 0;
  out.disclosure = has_children;
  out.disclosure_enabled = has_children;
}

void gui_hierarchy_contents::select_cell(int, int row) {
  if (row < 0 || row >= static_cast<int>(rows.size())) return;
  select(rows[static_cast<size_t>(row)].item, rows[static_cast<size_t>(row)].type);
}

void gui_hierarchy_contents::toggle_cell_disclosure(int, int row) {
  if (row < 0 || row >= static_cast<int>(rows.size())) return;
  // operator[] enters an unseen item as collapsed, so the flip expands it.
  int32_t& e = expanded[rows[static_cast<size_t>(row)].item];
  e = e ? 0 : 1;
  rebuild_cache();
}

// Unknown ids are enabled.
bool gui_hierarchy_controller::is_button_enabled(int id) {
  gui_hierarchy_contents& h = *contents;
  void* c;
  const typeinfo_t* t;
  int i = 0;
  switch (id) {
    case cmd_delete:
      return h.can_delete_now();
    // Add queries duplicate at index count, the add position, on the selected item, or on the root
    // when nothing is selected.
    case cmd_add: {
      h.add_container(c, t);
      const hierarchy_type_t* rec = h.type_record(t);
      if (!rec || !rec->duplicate || !rec->count) return false;
      int32_t ok = 0;
      rec->duplicate(c, rec->count(c, rec->ref), &ok, rec->ref);
      return ok != 0;
    }
    case cmd_dupe:
      return h.can_dupe_now();
    case cmd_up:
    case cmd_down: {
      if (!h.selection_place(c, t, i)) return false;
      const hierarchy_type_t* rec = h.type_record(t);
      if (!rec->swap) return false;
      // Up needs a previous sibling and down needs a next one.
      return id == cmd_up ? i > 0 : i < rec->count(c, rec->ref) - 1;
    }
    default:
      return true;
  }
}

// Each button runs one do_*_now, which checks its own conditions again; unknown ids do nothing.
void gui_hierarchy_controller::btn_command_received(int id) {
  switch (id) {
    case cmd_delete:
      contents->do_delete_now();
      break;
    case cmd_add:
      contents->do_add_now();
      break;
    case cmd_dupe:
      contents->do_dupe_now();
      break;
    case cmd_up:
      contents->do_up_now();
      break;
    case cmd_down:
      contents->do_down_now();
      break;
    default:
      break;
  }
}
