/*
 * Tests gui_hierarchy_contents and its controller against a small tree of nodes that the hierarchy
 * reaches only through a record of callbacks registered under one type key. The fixture builds
 * root with children a (holding a1), b and c. Rows are rebuilt from the expanded marks into a flat
 * list, stored bottom-up with a depth each. Selection changes are broadcast as message 77 with the
 * selected pair, and edits are bracketed by messages 10 and 11. The tests check row order, parent
 * lookup, moves stopping at the ends, delete, add and duplicate selecting the new item, and
 * clearing a selection that vanishes.
 */
#include "core/GUI/GUI_hierarchy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace {

// Children are owned through unique_ptr, so erasing one in remove frees its whole subtree.
struct node {
  std::string name;
  std::vector<std::unique_ptr<node>> kids;
};

// Only its address is used, as the key in h.types and as the type given to every child.
typeinfo_t g_node_type{};

node* add(node* parent, const std::string& name) {
  parent->kids.push_back(std::make_unique<node>());
  parent->kids.back()->name = name;
  return parent->kids.back().get();
}

// Each callback casts the opaque container back to node; the trailing pointer argument is ignored.
hierarchy_type_t node_record() {
  hierarchy_type_t r;
  r.count = [](void* c, void*) { return static_cast<int32_t>(static_cast<node*>(c)->kids.size()); };
  r.name = [](void* c, int i, void*) {
    return static_cast<node*>(c)->kids[static_cast<size_t>(i)]->name;
  };
  // Returns null for an index outside the children, unlike name, which does not check.
  r.child = [](void* c, int i, void*) -> void* {
    auto& k = static_cast<node*>(c)->kids;
    return i >= 0 && i < static_cast<int>(k.size()) ? k[static_cast<size_t>(i)].get() : nullptr;
  };
  r.child_type = [](void*, int, void*) -> const typeinfo_t* { return &g_node_type; };
  // A query only answers 1, meaning the duplicate is allowed. Otherwise it appends a copy named
  // after child i plus " copy", or "new" when i is not a valid child, which is how add makes its
  // item; the new child is always last.
  r.duplicate = [](void* c, int i, int32_t* query, void*) -> void* {
    auto& k = static_cast<node*>(c)->kids;
    if (query) {
      *query = 1;
      return nullptr;
    }
    auto made = std::make_unique<node>();
    made->name = i < static_cast<int>(k.size()) ? k[static_cast<size_t>(i)]->name + " copy" : "new";
    node* p = made.get();
    k.push_back(std::move(made));
    return p;
  };
  // A query answers 1; otherwise erases child i.
  r.remove = [](void* c, int i, int32_t* query, void*) {
    if (query) {
      *query = 1;
      return;
    }
    auto& k = static_cast<node*>(c)->kids;
    k.erase(k.begin() + i);
  };
  r.swap = [](void* c, int a, int b, void*) {
    auto& k = static_cast<node*>(c)->kids;
    std::swap(k[static_cast<size_t>(a)], k[static_cast<size_t>(b)]);
  };
  return r;
}

// Counts what the hierarchy announces.
struct ear : UTL_listener {
  // Copies the pair for message 77, whose param carries a pointer to the selection pair.
  void ListenToMessage(long msg, long param) override {
    heard.push_back(msg);
    if (msg == 77) last_pair = *reinterpret_cast<hierarchy_selection_t*>(param);
  }
  std::vector<long> heard;
  hierarchy_selection_t last_pair{nullptr, nullptr};
};

class Hierarchy : public ::testing::Test {
 protected:
  // 77 is the selection message, and 10 and 11 are what the edit listeners hear before and after
  // each edit.
  Hierarchy()
      : h(&root, &g_node_type, 77, UTL_postcard(10, 0), UTL_postcard(11, 0), UTL_postcard(12, 0)) {}
  void SetUp() override {
    a = add(&root, "a");
    add(a, "a1");
    b = add(&root, "b");
    c = add(&root, "c");
    // Registers the record under the node type so rebuild_cache can walk the tree.
    h.types[&g_node_type] = node_record();
    h.broadcaster.AddListener(&listener);
    h.before_edit.AddListener(&edits);
    h.after_edit.AddListener(&edits);
  }
  // Each row as name@depth, in stored order.
  std::vector<std::string> names() {
    std::vector<std::string> out;
    for (const auto& r : h.rows) out.push_back(r.name + "@" + std::to_string(r.depth));
    return out;
  }
  node root;
  node *a = nullptr, *b = nullptr, *c = nullptr;
  gui_hierarchy_contents h;
  ear listener, edits;
};

// Rebuilding with the root unmarked yields no rows but adds a mark entry for it. Once expanded,
// the children appear in reverse, so c comes first, and a1 at depth 1 comes just before a. A
// top-level item has no parent row. With the type record removed, nothing is listed at all.
TEST_F(Hierarchy, RowsFollowTheExpandedMarks) {
  h.rebuild_cache();
  EXPECT_TRUE(h.rows.empty());  // the root is not expanded yet
  EXPECT_EQ(h.expanded.count(&root), 1u);
  h.expanded[&root] = 1;
  h.rebuild_cache();
  EXPECT_EQ(names(), (std::vector<std::string>{"c@0", "b@0", "a@0"}));  // stored bottom-up
  h.expanded[a] = 1;
  h.rebuild_cache();
  EXPECT_EQ(names(), (std::vector<std::string>{"c@0", "b@0", "a1@1", "a@0"}));
  ASSERT_NE(h.get_parent_for_item(a->kids[0].get()), nullptr);
  EXPECT_EQ(h.get_parent_for_item(a->kids[0].get())->item, a);
  EXPECT_EQ(h.get_parent_for_item(b), nullptr);
  // A type with no record lists nothing.
  h.types.clear();
  h.rebuild_cache();
  EXPECT_TRUE(h.rows.empty());
}

// Row 2 is a, child index 0, so up is disabled and sends nothing. Down swaps a with b inside edits
// 10 and 11 and keeps a selected. Of the next two downs only the first moves, to index 2, leaving
// four messages.
TEST_F(Hierarchy, MovesStopAtTheEnds) {
  h.expanded[&root] = 1;
  h.rebuild_cache();
  gui_hierarchy_controller ctl(&h);
  h.select_cell(0, 2);  // row 2 is "a", the first child
  ASSERT_EQ(h.selected_item, a);
  EXPECT_FALSE(ctl.is_button_enabled(gui_hierarchy_controller::cmd_up));
  EXPECT_TRUE(ctl.is_button_enabled(gui_hierarchy_controller::cmd_down));
  ctl.btn_command_received(gui_hierarchy_controller::cmd_up);
  EXPECT_TRUE(edits.heard.empty());
  ctl.btn_command_received(gui_hierarchy_controller::cmd_down);
  EXPECT_EQ(edits.heard, (std::vector<long>{10, 11}));
  EXPECT_EQ(root.kids[1].get(), a);
  EXPECT_EQ(h.selected_item, a);  // still a, now at index 1
  ctl.btn_command_received(gui_hierarchy_controller::cmd_down);
  ctl.btn_command_received(gui_hierarchy_controller::cmd_down);  // last: nothing
  EXPECT_EQ(edits.heard.size(), 4u);
  EXPECT_EQ(root.kids[2].get(), a);
  EXPECT_FALSE(ctl.is_button_enabled(gui_hierarchy_controller::cmd_down));
}

// Delete sends exactly one 77 with an empty pair and drops b from the rows.
TEST_F(Hierarchy, DeleteClearsTheSelectionOnce) {
  h.expanded[&root] = 1;
  h.rebuild_cache();
  h.select_cell(0, 1);  // "b"
  ASSERT_EQ(h.selected_item, b);
  listener.heard.clear();
  gui_hierarchy_controller ctl(&h);
  ASSERT_TRUE(ctl.is_button_enabled(gui_hierarchy_controller::cmd_delete));
  ctl.btn_command_received(gui_hierarchy_controller::cmd_delete);
  EXPECT_EQ(listener.heard, (std::vector<long>{77}));
  EXPECT_EQ(listener.last_pair.item, nullptr);
  EXPECT_EQ(h.selected_item, nullptr);
  EXPECT_EQ(names(), (std::vector<std::string>{"c@0", "a@0"}));
}

// With nothing selected, add appends "new" to the root and selects it; being last, it is the first
// row. Duplicating a appends "a copy" and broadcasts it as the selection.
TEST_F(Hierarchy, AddAndDuplicateSelectTheNewItem) {
  h.expanded[&root] = 1;
  h.rebuild_cache();
  gui_hierarchy_controller ctl(&h);
  ASSERT_TRUE(ctl.is_button_enabled(gui_hierarchy_controller::cmd_add));
  ctl.btn_command_received(gui_hierarchy_controller::cmd_add);  // no selection: the root's
  ASSERT_EQ(root.kids.size(), 4u);
  EXPECT_EQ(h.selected_item, root.kids[3].get());
  EXPECT_EQ(h.rows.front().name, "new");
  h.select_cell(0, static_cast<int>(h.rows.size()) - 1);  // "a"
  ctl.btn_command_received(gui_hierarchy_controller::cmd_dupe);
  EXPECT_EQ(root.kids.back()->name, "a copy");
  EXPECT_EQ(h.selected_item, root.kids.back().get());
  EXPECT_EQ(listener.last_pair.item, root.kids.back().get());
}

// Collapsing a hides a1, so the rebuild clears the selection with one 77. A second rebuild finds
// nothing to clear and sends nothing.
TEST_F(Hierarchy, ASelectionThatDisappearsIsClearedWithOneBroadcast) {
  h.expanded[&root] = 1;
  h.expanded[a] = 1;
  h.rebuild_cache();
  h.select_cell(0, 2);  // "a1"
  ASSERT_EQ(h.selected_item, a->kids[0].get());
  listener.heard.clear();
  h.expanded[a] = 0;  // collapse its parent
  h.rebuild_cache();
  EXPECT_EQ(listener.heard, (std::vector<long>{77}));
  EXPECT_EQ(h.selected_item, nullptr);
  h.rebuild_cache();
  EXPECT_EQ(listener.heard.size(), 1u);
}

}  // namespace
