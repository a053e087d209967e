/*
 * Implements the widget tree behind the framework: default handlers that decline every event,
 * hit-test collection, and cached minimum sizes kept fresh through lazy repack bits that climb the
 * parent chain. Bounds changes either shift a whole subtree or mark it for a later layout.
 * gui_packer turns the children's minimum sizes into rectangles by carving strips from its
 * remaining area in order. The controller statics decide, through translate_click, whether a click
 * reaches the top tree, and find_owning_controller maps a widget back to a controller. Gesture
 * recognizers share one active set, the pop-up focus is a single file-level pointer, and interface
 * bitmaps go into a name-keyed cache on their first successful load.
 */
#include "core/GUI/GUI_widget.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <unordered_set>

#include "core/GUI/wins.h"
#include "core/TEX/TEX_obj.h"
#include "core/TEX/tman.h"
#include "core/files/file_ops.h"
#include "core/ui/alert.h"
#include "core/ui/xtim.h"
#include "core/utils/log.h"

// Every default handler below returns gui_pass_it_up, so a plain gui_widget declines each event
// and leaves it to the next candidate.
const gui_event_result gui_pass_it_up = {0, 0};
const gui_event_result gui_ate_it = {1, 1};

// ---------------------------------------------------------------------------
// Widgets

gui_event_result gui_widget::mouse_down(float, float, int, int) {
  return gui_pass_it_up;
}
gui_event_result gui_widget::mouse_drag(float, float, int) {
  return gui_pass_it_up;
}
gui_event_result gui_widget::mouse_up(float, float, int) {
  return gui_pass_it_up;
}
void gui_widget::mouse_cancel(int) {}
void gui_widget::mouse_hover(float, float) {}
gui_event_result gui_widget::mouse_wheel(float, float, int) {
  return gui_pass_it_up;
}
gui_event_result gui_widget::help_tip(float, float, std::string*) {
  return gui_pass_it_up;
}
int gui_widget::drag_enter(float, float, gui_drag_data*) {
  return 0;
}
int gui_widget::drag_over(float, float, gui_drag_data*) {
  return 0;
}
void gui_widget::drag_leave(gui_drag_data*) {}
int gui_widget::drop(float, float, gui_drag_data*) {
  return 0;
}
void gui_widget::popup_focus_lost() {}
int gui_widget::cursor_adjust(float, float, int*) {
  return 0;
}
void gui_widget::calc_minimum_width(int& out) {
  out = 0;
}
void gui_widget::calc_minimum_height(int, int& out) {
  out = 0;
}

// Bounds are half-open: a point on the left or bottom edge hits, and a point on the right or top
// edge misses. A visibility of 0 or less hides the whole subtree. Recursing before push_back lists
// each child's entries ahead of its parent, so for a button inside a panel the list reads button,
// then panel.
void gui_widget::collect_click_eligible(float x, float y, int button, int clicks,
                                        std::vector<gui_widget*>& out) {
  if (visibility <= 0.0f) return;
  if (!(left <= x && x < right && bottom <= y && y < top)) return;
  for (gui_widget* c : children) c->collect_click_eligible(x, y, button, clicks, out);
  out.push_back(this);
}

void gui_widget::get_bounds(int out[4]) const {
  out[0] = left;
  out[1] = bottom;
  out[2] = right;
  out[3] = top;
}

// calc_minimum_width runs only while the stale bit is set. Otherwise the cached value is returned,
// so an override's answer is reused until inval_repack or add_child sets gui_repack_min_width
// again.
void gui_widget::get_minimum_width(int& out) {
  if (repack_bits & gui_repack_min_width) {
    repack_bits &= ~gui_repack_min_width;
    int w = 0;
    calc_minimum_width(w);
    min_width = w;
  }
  out = min_width;
}

// The width argument matters only when recomputing. A call with another width still returns the
// cached height unless the stale bit is set, which set_bounds arranges when a width change leaves
// min_height_width outdated.
void gui_widget::get_minimum_height(int width, int& out) {
  if (repack_bits & gui_repack_min_height) {
    repack_bits &= ~gui_repack_min_height;
    int h = 0;
    calc_minimum_height(width, h);
    min_height = h;
    min_height_width = width;
  }
  out = min_height;
}

bool gui_widget::is_in_tree(const gui_widget* ancestor) const {
  for (const gui_widget* w = this; w; w = w->parent)
    if (w == ancestor) return true;
  return false;
}

// Walks upward and stops at the first widget that already had every bit it is given, so a repeated
// invalidation costs one step. Example: a leaf gets 4 (minimum width). Its parent gets 4|1 = 5,
// the grandparent gets 4|2|1 = 7, and each higher ancestor gets 7 until one already holds all
// three.
void gui_widget::inval_repack(int32_t bits) {
  gui_widget* w = this;
  for (;;) {
    const int32_t newly = bits & ~w->repack_bits;
    w->repack_bits |= bits;
    if (newly == 0 || !w->parent) return;
    // What the parent learns: a child needing a repack means a descendant
    // does; a child whose minimum size changed means the parent must lay out
    // again.
    int32_t up = newly & ~gui_repack_children;
    if (newly & gui_repack_children) up |= gui_repack_descendant;
    if (newly & (gui_repack_min_width | gui_repack_min_height)) up |= gui_repack_children;
    bits = up;
    w = w->parent;
  }
}

// Identical bounds return at once and set no bits.
void gui_widget::set_bounds(const int b[4]) {
  if (b[0] == left && b[1] == bottom && b[2] == right && b[3] == top) return;
  const int old_w = right - left, old_h = top - bottom;
  const int new_w = b[2] - b[0], new_h = b[3] - b[1];
  if (new_w == old_w && new_h == old_h) {
    // A pure move: the subtree moves with it and nothing needs a layout.
    const int dx = b[0] - left, dy = b[1] - bottom;
    left = b[0];
    bottom = b[1];
    right = b[2];
    top = b[3];
    // Children move by the same delta through set_bounds, so grandchildren follow recursively.
    // Moving (0,0,100,50) to (10,20,110,70) shifts every child by dx 10 and dy 20.
    for (gui_widget* c : children) {
      const int cb[4] = {c->left + dx, c->bottom + dy, c->right + dx, c->top + dy};
      c->set_bounds(cb);
    }
    return;
  }
  // A resize marks this widget for layout. The parent is told that a descendant needs one only the
  // first time, since inval_repack would stop there anyway.
  const bool had = (repack_bits & gui_repack_children) != 0;
  repack_bits |= gui_repack_children;
  if (!had && parent) parent->inval_repack(gui_repack_descendant);
  // A width change makes the cached height stale, unless it already was or was computed for
  // exactly the new width. The parent must then lay out again, because this child's minimum height
  // may differ.
  if (new_w != old_w && !(repack_bits & gui_repack_min_height) && new_w != min_height_width) {
    repack_bits |= gui_repack_min_height;
    if (parent) parent->inval_repack(gui_repack_children | gui_repack_min_height);
  }
  // On a resize the children are not moved here; the gui_repack_children bit set above leaves them
  // for a later layout.
  left = b[0];
  bottom = b[1];
  right = b[2];
  top = b[3];
}

void gui_widget::debug_dump(int indent) {
  // A negative indent is clamped to zero.
  const std::string pad(static_cast<size_t>(std::max(0, indent)), ' ');
  std::printf("%sWidget %s (%d,%d to %d,%d) vis=%.1f, %zd children.\n", pad.c_str(),
              get_descriptor().c_str(), left, bottom, right, top, static_cast<double>(visibility),
              static_cast<ssize_t>(children.size()));
  for (size_t i = 0; i < children.size(); ++i) {
    std::printf("%s  child %d:\n", pad.c_str(), static_cast<int>(i));
    children[i]->debug_dump(indent + 4);
  }
}

// Marks this widget's layout and both of its cached minimum sizes stale, and inval_repack carries
// that up to every ancestor still lacking the bits.
void gui_widget::add_child(gui_widget* child) {
  child->parent = this;
  children.push_back(child);
  inval_repack(gui_repack_children | gui_repack_min_width | gui_repack_min_height);
}

// The clip always starts at the origin and spans the logical window size held in wins.
void platform_get_window_boundes(int out[4]) {
  out[0] = 0;
  out[1] = 0;
  out[2] = static_cast<int>(wins.wind_dx);
  out[3] = static_cast<int>(wins.wind_dy);
}

// ---------------------------------------------------------------------------
// Controllers

std::list<gui_widget_controller*> gui_widget_controller::controller_stack;
std::list<gui_widget_controller*> gui_widget_controller::return_stack;
std::list<gui_widget_controller*> gui_widget_controller::delete_worklist;
// While this is null, translate_click passes every click through unchanged.
gui_widget_controller_transition* gui_widget_controller::current_transition = nullptr;
float gui_widget_controller::current_transition_start_time = 0.0f;

gui_widget_controller* gui_widget_controller::get_top() {
  return controller_stack.empty() ? nullptr : controller_stack.back();
}

gui_widget* gui_widget_controller::get_top_widget() {
  gui_widget_controller* top = get_top();
  return top ? top->root : nullptr;
}

// The transition sees the application clock minus current_transition_start_time: started at 3.0 s
// and queried at 3.25 s, it gets 0.25 s.
bool gui_widget_controller::translate_click(float* x, float* y) {
  if (!get_top()) return false;
  if (!current_transition) return true;
  int bounds[4];
  platform_get_window_boundes(bounds);
  const float elapsed =
      xtim.elapsed.load(std::memory_order_relaxed) - current_transition_start_time;
  return current_transition->map_click(elapsed, bounds, x, y);
}

namespace {

// Children are searched before their parent, so a match inside an earlier child subtree wins over
// later siblings and over the parent itself.
gui_widget_controller* find_in(gui_widget_controller* c,
                               const std::unordered_set<const gui_widget*>& chain) {
  for (gui_widget_controller* child : c->child_controllers)
    if (gui_widget_controller* found = find_in(child, chain)) return found;
  return chain.count(c->root) ? c : nullptr;
}

}  // namespace

// The chain holds w and each of its ancestors, so a controller matches when its root is w or
// encloses it. A null w leaves the chain empty and gives null.
gui_widget_controller* gui_widget_controller::find_owning_controller(gui_widget* w) {
  std::unordered_set<const gui_widget*> chain;
  for (const gui_widget* p = w; p; p = p->parent) chain.insert(p);
  return find_in(this, chain);
}

void gui_widget_controller::debug_dump() {
  if (root) root->debug_dump(0);
}

// ---------------------------------------------------------------------------
// Packer

bool gui_packer::pack(gui_widget* child, int32_t side) {
  // Only side codes 0..5 are accepted. sides grows in step with children so that index i of both
  // lists describes the same child, and repack stops at the shorter of the two.
  if (side < gui_pack_left || side > gui_pack_fill) return false;
  add_child(child);
  sides.push_back(side);
  return true;
}

void gui_packer::repack() {
  // Layout starts from the inner rectangle left after one gap on each side. Each left, right,
  // bottom or top child takes a strip of its minimum size, and that strip plus one gap is cut from
  // the cavity for the children after it.
  int L = left + h_gap, B = bottom + v_gap, R = right - h_gap, T = top - v_gap;
  for (size_t i = 0; i < children.size() && i < sides.size(); ++i) {
    gui_widget* c = children[i];
    int w = 0, h = 0;
    int r[4] = {L, B, R, T};
    // Example with gaps of 2 in a packer spanning 0..100: L starts at 2, a left child of minimum
    // width 30 gets x 2..32, and L becomes 34.
    switch (sides[i]) {
      case gui_pack_left:
        c->get_minimum_width(w);
        r[2] = L + w;
        L += w + h_gap;
        break;
      case gui_pack_right:
        c->get_minimum_width(w);
        r[0] = R - w;
        R -= w + h_gap;
        break;
      case gui_pack_bottom:
        // Bottom and top strips ask for the height at the cavity's current width, so strips packed
        // after left or right ones are measured at the narrower width.
        c->get_minimum_height(R - L, h);
        r[3] = B + h;
        B += h + v_gap;
        break;
      case gui_pack_top:
        c->get_minimum_height(R - L, h);
        r[1] = T - h;
        T -= h + v_gap;
        break;
      // A centred child keeps its minimum size and is placed in the middle of the current cavity,
      // rounding down. A cavity of 2..98 and a width of 31 give x = floor(69 / 2) = 34. The cavity
      // is not reduced.
      case gui_pack_center: {
        c->get_minimum_width(w);
        c->get_minimum_height(w, h);
        const int x = static_cast<int>(std::floor((R + L - w) * 0.5));
        const int y = static_cast<int>(std::floor((T + B - h) * 0.5));
        r[0] = x;
        r[1] = y;
        r[2] = x + w;
        r[3] = y + h;
        break;
      }
      // A fill child, like any other code, takes the whole remaining cavity and leaves it
      // unchanged for later children.
      default:  // fill
        break;
    }
    c->set_bounds(r);
  }
}

// ---------------------------------------------------------------------------
// Gestures

std::set<gui_gesture_recognizer*> gui_gesture_recognizer::s_active_gestures;

// A down event is allowed in states 0 to 3, while drags and ups are allowed only in states 1 to 3.
// accepts_finger is asked only after the state test passes.
bool gui_gesture_recognizer::wants_finger_event(bool is_down, const click_event_info_t& e) {
  const bool state_ok = is_down ? state <= 3 : (state >= 1 && state <= 3);
  return state_ok && accepts_finger(is_down, e);
}

// The recognizer leaves s_active_gestures before on_reset runs, so the callback already sees it
// inactive and in state 0.
void gui_gesture_recognizer::reset_internal() {
  state = 0;
  touches.clear();
  s_active_gestures.erase(this);
  on_reset();
}

// Iterates over a copy because reset_internal erases from s_active_gestures. The count check skips
// any recognizer that an earlier on_reset already removed.
void gui_gesture_utils::reset_resettable_gestures() {
  const std::vector<gui_gesture_recognizer*> copy(gui_gesture_recognizer::s_active_gestures.begin(),
                                                  gui_gesture_recognizer::s_active_gestures.end());
  for (gui_gesture_recognizer* r : copy) {
    if (!gui_gesture_recognizer::s_active_gestures.count(r)) continue;
    if (r->is_resettable()) r->reset_internal();
  }
}

// ---------------------------------------------------------------------------
// Pop-up focus

namespace {
gui_widget* s_popup_focus = nullptr;
}

// The previous holder is told only when a different widget takes over; taking the focus again with
// the same widget sends no notice.
void gui_take_popup_focus(gui_widget* w) {
  if (s_popup_focus && s_popup_focus != w) s_popup_focus->popup_focus_lost();
  s_popup_focus = w;
}

// The argument is not consulted: whichever widget holds the focus loses it.
void gui_lose_popup_focus(gui_widget*) {
  if (!s_popup_focus) return;
  gui_widget* holder = s_popup_focus;
  // The pointer is cleared before the notice, so gui_get_popup_focus returns null inside
  // popup_focus_lost. A holder that takes the focus again there is not told a second time.
  s_popup_focus = nullptr;
  holder->popup_focus_lost();
}

gui_widget* gui_get_popup_focus() {
  return s_popup_focus;
}

// ---------------------------------------------------------------------------
// Interface bitmaps

namespace {
uint8_t s_frame = 0;  // stamp of cache use; nothing advances it in this program
}

// A function-local static, so the map is built on first use.
std::map<std::string, res_info_t>& gui_resource_cache() {
  static std::map<std::string, res_info_t> s_tex_map;
  return s_tex_map;
}

res_info_t* fetch_resource(const std::string& name, bool report_missing) {
  std::string key = name;
  // A name ending in "pvr" is looked up and loaded as the same name ending in "dds", so "a.pvr"
  // and "a.dds" share one entry.
  if (key.size() >= 3 && key.compare(key.size() - 3, 3, "pvr") == 0)
    key.replace(key.size() - 3, 3, "dds");
  auto& cache = gui_resource_cache();
  auto found = cache.find(key);
  if (found != cache.end()) {
    found->second.frame_stamp = s_frame;
    return &found->second;
  }
  const size_t dot = key.rfind('.');
  std::string base = dot == std::string::npos ? key : key.substr(0, dot);
  const std::string ext = dot == std::string::npos ? std::string() : key.substr(dot + 1);
  float scale = 1.0f;
  // A trailing "2x" on the base name is stripped and sets scale 0.5. For example, "btn2x.png"
  // loads Resources/bitmaps/interface/btn.png but stays cached under "btn2x.png". A base of two
  // characters or fewer is left alone.
  if (base.size() > 2 && base.compare(base.size() - 2, 2, "2x") == 0) {
    base.resize(base.size() - 2);
    scale = 0.5f;
  }
  char path[1024];
  std::snprintf(path, sizeof path, "%s%s%s%s.%s", "Resources/bitmaps/interface/", "", "",
                base.c_str(), ext.c_str());
  if (file_exists(path)) {
    // Only a file that exists gets an entry. A missing file is not cached, so each later request
    // checks for it again. The returned pointer stays valid as the std::map grows.
    res_info_t& e = cache[key];
    e.frame_stamp = s_frame;
    e.tex = tman.load_texture_obj(tex_fail_alert, 0x220802, 2, path, 1);
    e.unused = 0;
    e.scale = scale;
    return &e;
  }
  // A missing file is logged under "GUI" and then raises the fatal alert; without report_missing
  // the caller just receives null.
  if (report_missing) {
    skyrend_log_write(3, "GUI", "Missing resource: %s", key.c_str());
    __MACIBM_alert(0,
                   "rel_assert Error! Possibly an out of range vector! Attach the debugger and see "
                   "who called this!",
                   "!\"We are missing a resource.\"", "fetch_resource",
                   "Please report this to Tessory.", alert_fatal, "core/GUI/GUI_utils", 184);
  }
  return nullptr;
}

// The result is the texture width divided by scale, so a "2x" bitmap 64 wide gives 64 / 0.5 = 128.
// A missing file or a null texture gives 0.
int gui_resource_x(const std::string& name) {
  res_info_t* e = fetch_resource(name, true);
  if (!e || !e->tex) return 0;
  return static_cast<int>(static_cast<float>(e->tex->width) / e->scale);
}
