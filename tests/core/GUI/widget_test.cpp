/*
 * Checks the widget layer: the controller stack and click translation through a transition,
 * owning-controller lookup, side-based packing, the repack bits that bounds changes set, cached
 * minimum sizes, the debug dump format, popup focus hand-off, gesture recognizer states with their
 * reset sweep, and the interface-bitmap resource cache on a real GL context. Most cases build
 * small trees of box widgets whose minimum sizes are fixed, so layout results follow from the rule
 * under test alone. Static state (controller stack, current transition, active gesture set,
 * resource cache, working directory) is put back at the end of each case so later cases start from
 * the same place.
 */
#include "core/GUI/GUI_widget.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <vector>

#include "core/GUI/wins.h"
#include "core/TEX/TEX_image.h"
#include "core/TEX/TEX_obj.h"
#include "core/ui/xtim.h"
#include "gl_fixture.h"
#include "support/scratch_dir.h"

namespace {

// A widget with fixed minimum sizes that records the handlers called.
class box : public gui_widget {
 public:
  // Minimum sizes are fixed at construction, so placement depends only on the parent's rules.
  box(int w, int h) : w_(w), h_(h) {}
  // Counts calls so the caching case can tell a recomputation from a cached answer.
  void calc_minimum_width(int& out) override {
    ++width_calls;
    out = w_;
  }
  void calc_minimum_height(int, int& out) override { out = h_; }
  std::string get_descriptor() override { return "box"; }
  int width_calls = 0;

 private:
  int w_, h_;
};

// set_bounds takes left, bottom, right, top in that order.
void bounds(gui_widget& w, int l, int b, int r, int t) {
  const int nb[4] = {l, b, r, t};
  w.set_bounds(nb);
}

std::vector<int> bounds_of(const gui_widget& w) {
  return {w.left, w.bottom, w.right, w.top};
}

TEST(WidgetControllers, EmptyStackDeclinesWithoutTouchingThePoint) {
  // The controller stack is static and shared by all tests, so each case that pushes onto it
  // clears it before returning.
  ASSERT_TRUE(gui_widget_controller::controller_stack.empty());
  EXPECT_EQ(gui_widget_controller::get_top(), nullptr);
  EXPECT_EQ(gui_widget_controller::get_top_widget(), nullptr);
  float x = 12.5f, y = -3.25f;
  // With no controller the call returns false and leaves both coordinates as they were.
  EXPECT_FALSE(gui_widget_controller::translate_click(&x, &y));
  EXPECT_EQ(x, 12.5f);
  EXPECT_EQ(y, -3.25f);
  // A null entry on top counts as none.
  gui_widget_controller::controller_stack.push_back(nullptr);
  EXPECT_FALSE(gui_widget_controller::translate_click(&x, &y));
  EXPECT_EQ(gui_widget_controller::get_top_widget(), nullptr);
  gui_widget_controller::controller_stack.clear();
}

TEST(WidgetControllers, TransitionMapsTheClick) {
  struct shift : gui_widget_controller_transition {
    // Records what translate_click passes in and shifts the point; its return value becomes
    // translate_click's result.
    bool map_click(float elapsed, const int b[4], float* x, float* y) override {
      seen_elapsed = elapsed;
      seen_w = b[2];
      *x += 100;
      *y += 1;
      return *x < 150;
    }
    float seen_elapsed = -1;
    int seen_w = -1;
  } t;
  gui_widget_controller c;
  gui_widget_controller::controller_stack.push_back(&c);
  float x = 10, y = 20;
  EXPECT_TRUE(gui_widget_controller::translate_click(&x, &y));  // no transition: unchanged
  EXPECT_EQ(x, 10);
  xtim.elapsed.store(7.0f);
  gui_widget_controller::current_transition = &t;
  gui_widget_controller::current_transition_start_time = 5.0f;
  wins.wind_dx = 640.7f;
  // The transition sees elapsed 7 − 5 = 2 and the window width 640.7 truncated to 640; the point
  // moves to 110, below 150, so true.
  EXPECT_TRUE(gui_widget_controller::translate_click(&x, &y));
  EXPECT_EQ(x, 110);
  EXPECT_FLOAT_EQ(t.seen_elapsed, 2.0f);
  EXPECT_EQ(t.seen_w, 640);
  // This pass moves x from 110 to 210, not below 150, so the transition and translate_click report
  // false.
  EXPECT_FALSE(gui_widget_controller::translate_click(&x, &y));
  // current_transition is static as well, so it is reset along with the stack.
  gui_widget_controller::current_transition = nullptr;
  gui_widget_controller::controller_stack.clear();
}

TEST(WidgetControllers, OwningControllerIsFoundChildrenFirst) {
  box root(0, 0), panel(0, 0), leaf(0, 0), other(0, 0);
  root.add_child(&panel);
  panel.add_child(&leaf);
  gui_widget_controller top, child, grandchild;
  top.root = &root;
  child.root = &panel;
  grandchild.root = &other;
  top.child_controllers.push_back(&child);
  child.child_controllers.push_back(&grandchild);
  // leaf lies under panel, the root of child, which is found before top's own root is accepted, so
  // the deepest matching controller wins.
  EXPECT_EQ(top.find_owning_controller(&leaf), &child);
  EXPECT_EQ(top.find_owning_controller(&root), &top);
  // grandchild is reached through two levels of child_controllers, although other is not under
  // top's root.
  EXPECT_EQ(top.find_owning_controller(&other), &grandchild);
  box stray(0, 0);
  // A widget under no controller's root gives null.
  EXPECT_EQ(top.find_owning_controller(&stray), nullptr);
  EXPECT_TRUE(leaf.is_in_tree(&root));
  EXPECT_FALSE(root.is_in_tree(&leaf));
}

TEST(WidgetLayout, PackerPlacesChildrenBySide) {
  struct row {
    std::vector<std::pair<int, int>> sizes;  // minimum width, height
    std::vector<int> sides;
    std::vector<std::vector<int>> want;
  };
  // The packer spans (0,0)-(200,100) with gaps 4 and 2: the free rectangle
  // starts as (4,2)-(196,98).
  const row rows[] = {
      {{{10, 10}}, {gui_pack_fill}, {{4, 2, 196, 98}}},
      {{{30, 5}, {20, 5}}, {gui_pack_left, gui_pack_left}, {{4, 2, 34, 98}, {38, 2, 58, 98}}},
      {{{30, 5}, {20, 5}}, {gui_pack_right, gui_pack_left}, {{166, 2, 196, 98}, {4, 2, 24, 98}}},
      {{{1, 10}, {1, 20}}, {gui_pack_bottom, gui_pack_top}, {{4, 2, 196, 12}, {4, 78, 196, 98}}},
      {{{41, 21}}, {gui_pack_center}, {{79, 39, 120, 60}}},
  };
  // Each row builds a fresh 200-by-100 packer with the same gaps, packs boxes in order and checks
  // their bounds after repack.
  for (const row& r : rows) {
    gui_packer p;
    p.h_gap = 4;
    p.v_gap = 2;
    bounds(p, 0, 0, 200, 100);
    std::vector<std::unique_ptr<box>> kids;
    for (size_t i = 0; i < r.sizes.size(); ++i) {
      kids.push_back(std::make_unique<box>(r.sizes[i].first, r.sizes[i].second));
      ASSERT_TRUE(p.pack(kids.back().get(), r.sides[i]));
    }
    p.repack();
    // Worked: two left children take 4..34, then 34 + gap 4 = 38..58; a right child takes 196 − 30
    // = 166..196; a centred 41 × 21 box around (100, 50) starts at 79.5 and 39.5, kept as 79 and
    // 39, and ends at 120 and 60.
    for (size_t i = 0; i < kids.size(); ++i) EXPECT_EQ(bounds_of(*kids[i]), r.want[i]) << i;
  }
  gui_packer p;
  box b(1, 1);
  // Side 6 is not a packing side: pack returns false and adds nothing.
  EXPECT_FALSE(p.pack(&b, 6));
  EXPECT_TRUE(p.children.empty());
}

TEST(WidgetLayout, MovesKeepBitsAndResizesAskForALayout) {
  box root(0, 0), mid(0, 0), leaf(0, 0);
  root.add_child(&mid);
  mid.add_child(&leaf);
  bounds(root, 0, 0, 100, 100);
  bounds(mid, 10, 10, 50, 50);
  bounds(leaf, 20, 20, 30, 30);
  root.repack_bits = mid.repack_bits = leaf.repack_bits = 0;

  // A pure move carries the subtree and changes no bits.
  bounds(mid, 15, 5, 55, 45);
  // Moving mid by (+5, −5) shifts leaf by the same amount.
  EXPECT_EQ(bounds_of(leaf), (std::vector<int>{25, 15, 35, 25}));
  EXPECT_EQ(root.repack_bits | mid.repack_bits | leaf.repack_bits, 0);

  // A height change: the widget must lay out again; its parent learns a
  // descendant needs it.
  bounds(mid, 15, 5, 55, 60);
  EXPECT_EQ(mid.repack_bits, gui_repack_children);
  EXPECT_EQ(root.repack_bits, gui_repack_descendant);
  EXPECT_EQ(bounds_of(leaf), (std::vector<int>{25, 15, 35, 25}));  // children wait for it

  // A width change also makes the minimum height stale, up the chain.
  root.repack_bits = mid.repack_bits = 0;
  // The width goes from 40 to 55; the parent now gets its own children bit as well as descendant
  // and min height.
  bounds(mid, 15, 5, 70, 60);
  EXPECT_TRUE(mid.repack_bits & gui_repack_min_height);
  EXPECT_EQ(root.repack_bits, gui_repack_children | gui_repack_descendant | gui_repack_min_height);
}

TEST(WidgetLayout, MinimumSizesAreCachedUntilStale) {
  box b(33, 7);
  b.repack_bits = gui_repack_min_width;
  int w = 0;
  // The stale bit makes the first call run calc_minimum_width and clear the bit; the second
  // returns the cached 33.
  b.get_minimum_width(w);
  b.get_minimum_width(w);
  EXPECT_EQ(w, 33);
  EXPECT_EQ(b.width_calls, 1);
  EXPECT_EQ(b.repack_bits & gui_repack_min_width, 0);
  // inval_repack sets the bit again, forcing one more calculation.
  b.inval_repack(gui_repack_min_width);
  b.get_minimum_width(w);
  EXPECT_EQ(b.width_calls, 2);
}

TEST(WidgetDebug, DumpPrintsTheTree) {
  box root(0, 0), kid(0, 0);
  root.add_child(&kid);
  bounds(root, 0, 0, 10, 20);
  testing::internal::CaptureStdout();
  // The argument is the indent in spaces; the child header adds two more and the child's widget
  // line two beyond that.
  root.debug_dump(2);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out,
            "  Widget box (0,0 to 10,20) vis=1.0, 1 children.\n"
            "    child 0:\n"
            "      Widget box (0,0 to 0,0) vis=1.0, 0 children.\n");
}

TEST(WidgetPopupFocus, HolderIsToldWhenItLosesIt) {
  struct holder : box {
    holder() : box(0, 0) {}
    void popup_focus_lost() override { ++lost; }
    int lost = 0;
  } a, b;
  // Taking popup focus while another widget holds it calls popup_focus_lost on the old holder.
  gui_take_popup_focus(&a);
  EXPECT_EQ(gui_get_popup_focus(), &a);
  gui_take_popup_focus(&b);
  EXPECT_EQ(a.lost, 1);
  gui_lose_popup_focus(&a);  // the argument is not consulted
  EXPECT_EQ(b.lost, 1);
  EXPECT_EQ(gui_get_popup_focus(), nullptr);
  gui_lose_popup_focus(nullptr);
  // With no holder, losing focus calls nothing.
  EXPECT_EQ(b.lost, 1);
}

TEST(WidgetGestures, StatesAndResets) {
  struct rec : gui_gesture_recognizer {
    void finger_down(const click_event_info_t&) override {}
    void finger_drag(const click_event_info_t&) override {}
    void finger_up(const click_event_info_t&) override {}
    bool accepts_finger(bool, const click_event_info_t&) override { return accept; }
    void on_reset() override { ++resets; }
    bool accept = true;
    int resets = 0;
  } a, b;
  click_event_info_t e;
  // Over states 0..6: is_active holds for 2 to 4; a new finger (true) is wanted in states up to 3,
  // any other finger only in 1 to 3.
  for (int s = 0; s <= 6; ++s) {
    a.state = s;
    EXPECT_EQ(a.is_active(), s >= 2 && s <= 4) << s;
    EXPECT_EQ(a.wants_finger_event(true, e), s <= 3) << s;
    EXPECT_EQ(a.wants_finger_event(false, e), s >= 1 && s <= 3) << s;
  }
  a.accept = false;
  a.state = 1;
  // accepts_finger returning false vetoes a new finger even in a state that would take one.
  EXPECT_FALSE(a.wants_finger_event(true, e));

  a.state = 5;
  b.state = 4;
  b.touches.push_back(1);  // still tracking a touch: not resettable
  gui_gesture_recognizer::s_active_gestures = {&a, &b};
  // The sweep resets a (state 5, no touches) to 0, calls on_reset once and drops it from
  // s_active_gestures; b keeps its place because it still tracks a touch.
  gui_gesture_utils::reset_resettable_gestures();
  EXPECT_EQ(a.state, 0);
  EXPECT_EQ(a.resets, 1);
  EXPECT_EQ(b.resets, 0);
  EXPECT_EQ(gui_gesture_recognizer::s_active_gestures.count(&a), 0u);
  EXPECT_EQ(gui_gesture_recognizer::s_active_gestures.count(&b), 1u);
  // s_active_gestures is static, so it is emptied for later tests.
  gui_gesture_recognizer::s_active_gestures.clear();
}

// The interface-bitmap cache loads real textures on the GL context.
class WidgetResources : public GLTest {
 protected:
  // The bitmaps are written under Resources/bitmaps/interface in a scratch directory, and the
  // working directory moves there so fetch_resource finds them by relative path.
  void SetUp() override {
    GLTest::SetUp();
    ASSERT_TRUE(dir.ok());
    old_cwd = std::filesystem::current_path();
    std::filesystem::create_directories(dir.path() + "/Resources/bitmaps/interface");
    std::filesystem::current_path(dir.path());
  }
  void TearDown() override {
    // The program keeps its interface bitmaps for the whole run; a test gives
    // its own back while its context still exists.
    for (auto& [key, entry] : gui_resource_cache())
      if (entry.tex) entry.tex->release_kill();
    gui_resource_cache().clear();
    // The working directory is restored after the textures are released and before GLTest tears
    // down the context.
    std::filesystem::current_path(old_cwd);
    GLTest::TearDown();
  }
  void write_png(const std::string& name, int w, int h) {
    // w × h RGBA pixels, every byte 200.
    std::vector<unsigned char> px(static_cast<size_t>(w * h * 4), 200);
    ASSERT_TRUE(write_png_to_disk("Resources/bitmaps/interface/" + name, w, h, 4, px.data()));
  }
  skr_test::scratch_dir dir;
  std::filesystem::path old_cwd;
};

TEST_F(WidgetResources, NamesScalesAndTheCache) {
  write_png("button.png", 64, 16);
  write_png("2x.png", 8, 8);
  write_png("map.dds", 4, 4);  // only its existence matters for the key rule

  // A "2x" before the extension loads button.png at scale 0.5, so gui_resource_x reports 64 / 0.5
  // = 128.
  res_info_t* e = fetch_resource("button2x.png", true);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->scale, 0.5f);
  ASSERT_NE(e->tex, nullptr);
  EXPECT_EQ(gui_resource_x("button2x.png"), 128);
  // A second fetch returns the cached entry.
  EXPECT_EQ(fetch_resource("button2x.png", true), e);  // same entry, no reload

  // A name that is only "2x.png" is a file of its own, loaded at scale 1 with width 8.
  res_info_t* small = fetch_resource("2x.png", true);
  ASSERT_NE(small, nullptr);
  EXPECT_EQ(small->scale, 1.0f);
  EXPECT_EQ(gui_resource_x("2x.png"), 8);

  // A .pvr request is served by the .dds file of the same stem and cached under the .dds name.
  ASSERT_NE(fetch_resource("map.pvr", false), nullptr);
  EXPECT_EQ(gui_resource_cache().count("map.dds"), 1u);
  EXPECT_EQ(gui_resource_cache().count("map.pvr"), 0u);

  // A missing file returns null and leaves no cache entry.
  EXPECT_EQ(fetch_resource("absent.png", false), nullptr);
  EXPECT_EQ(gui_resource_cache().count("absent.png"), 0u);
}

}  // namespace
