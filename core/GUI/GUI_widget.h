// The retained widget framework: the widget tree node with its bounds,
// visibility, cached minimum sizes and lazy re-layout bits; the stack of
// widget controllers that decides which tree receives input; a side-packing
// layout container; gesture recognizers; the single pop-up focus; the
// keyboard-focus request; and the cache of interface bitmaps.
//
// In this program the controller stack stays empty, so the event dispatcher's
// controller test (translate_click) declines every event and no widget is
// ever made; the rest stands ready for a tree that a caller builds and pushes.
//
// Ownership: whoever builds a tree owns its widgets, controllers and
// recognizers; the framework keeps only non-owning pointers. A widget must be
// removed from every list here (pop-up focus, the dispatcher's state) before
// it is destroyed. Main thread only.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/GUI/GUI_events.h"

class TEX_obj;
class gui_gesture_recognizer;

// Lazy re-layout bits of a widget.
enum gui_repack_bits : int32_t {
  gui_repack_children = 1,    // this widget's children must be laid out again
  gui_repack_descendant = 2,  // some descendant needs a repack
  gui_repack_min_width = 4,   // cached minimum width stale
  gui_repack_min_height = 8,  // cached minimum height stale
};

// Drag-transfer flags of a widget (see the dispatcher's drag rule).
enum : int32_t {
  gui_drag_gives_up_x = 1,  // give up the press when dragged more than 5 units horizontally
  gui_drag_gives_up_y = 2,  // the same vertically
  gui_drag_takes_over = 4,  // may take over a press that a descendant gave up
};

class gui_widget {
 public:
  gui_widget() = default;
  virtual ~gui_widget() = default;
  gui_widget(const gui_widget&) = delete;
  gui_widget& operator=(const gui_widget&) = delete;

  // Handlers, in this order; the defaults decline everything.
  virtual std::string get_descriptor() { return "gui_widget"; }
  virtual gui_event_result mouse_down(float x, float y, int button, int clicks);
  virtual gui_event_result mouse_drag(float x, float y, int button);
  virtual gui_event_result mouse_up(float x, float y, int button);
  virtual void mouse_cancel(int button);
  virtual void mouse_hover(float x, float y);
  virtual gui_event_result mouse_wheel(float x, float y, int delta);
  virtual gui_event_result help_tip(float x, float y, std::string* tip);
  virtual int drag_enter(float x, float y, gui_drag_data* data);
  virtual int drag_over(float x, float y, gui_drag_data* data);
  virtual void drag_leave(gui_drag_data* data);
  virtual int drop(float x, float y, gui_drag_data* data);
  virtual void popup_focus_lost();
  // Lists, in order, the widgets that may take a press at (x, y); the
  // default lists this widget's visible descendants under the point,
  // deepest first, then itself.
  virtual void collect_click_eligible(float x, float y, int button, int clicks,
                                      std::vector<gui_widget*>& out);
  // Non-zero when the widget set *cursor.
  virtual int cursor_adjust(float x, float y, int* cursor);
  virtual void calc_minimum_width(int& out);
  virtual void calc_minimum_height(int width, int& out);

  void get_bounds(int out[4]) const;
  // The cached minimum sizes, recomputed when their stale bit is set.
  void get_minimum_width(int& out);
  void get_minimum_height(int width, int& out);
  // True when `ancestor` is this widget or on its parent chain.
  bool is_in_tree(const gui_widget* ancestor) const;
  void inval_repack(int32_t bits);
  void set_bounds(const int new_bounds[4]);
  // Prints the subtree to standard output.
  void debug_dump(int indent);

  // Appends a child (the tree does not own it).
  void add_child(gui_widget* child);

  int32_t left = 0, bottom = 0, right = 0, top = 0;  // interface units, y upward
  float visibility = 1.0f;                           // takes part in hit tests only when > 0
  // gui_repack_bits; a new widget has not computed its minimum sizes yet.
  int32_t repack_bits = gui_repack_min_width | gui_repack_min_height;
  int32_t min_width = 0;                          // cached calc_minimum_width
  int32_t min_height_width = 0;                   // the width min_height was computed for
  int32_t min_height = 0;                         // cached calc_minimum_height
  std::vector<gui_gesture_recognizer*> gestures;  // offered at each press, last to first
  int32_t drag_transfer = 0;                      // gui_drag_gives_up_x | _y | gui_drag_takes_over
  gui_widget* parent = nullptr;
  std::vector<gui_widget*> children;  // drawing and hit-test order
  int32_t id = 0;                     // passed to the owning controller's focus notices
};

// The root clip of hit tests: (0, 0, current window's logical width, height).
void platform_get_window_boundes(int out[4]);

// A running controller transition may move clicks while it animates.
class gui_widget_controller_transition {
 public:
  virtual ~gui_widget_controller_transition() = default;
  // False: the click is swallowed. May rewrite x and y.
  virtual bool map_click(float elapsed_s, const int bounds[4], float* x, float* y) = 0;
};

// Owns one widget tree (through a non-owning root pointer).
class gui_widget_controller {
 public:
  virtual ~gui_widget_controller() = default;
  virtual void widget_got_mouse_focus(int32_t /*widget_id*/) {}
  virtual void widget_lost_mouse_focus(int32_t /*widget_id*/) {}

  // The last entry of the stack, or null.
  static gui_widget_controller* get_top();
  // The top controller's root widget; null when there is none.
  static gui_widget* get_top_widget();
  // False when no controller is on top; else the running transition's
  // answer (it may move the point), or true.
  static bool translate_click(float* x, float* y);
  // The controller, searched depth first from this one (children before
  // their parent), whose root is `w` or one of its ancestors; null if none.
  gui_widget_controller* find_owning_controller(gui_widget* w);
  void debug_dump();

  gui_widget* root = nullptr;
  std::list<gui_widget_controller*> child_controllers;

  static std::list<gui_widget_controller*> controller_stack;  // last entry is the top
  static std::list<gui_widget_controller*> return_stack;
  static std::list<gui_widget_controller*> delete_worklist;
  static gui_widget_controller_transition* current_transition;
  static float current_transition_start_time;  // s of the application clock
};

// Side codes of gui_packer's children.
enum gui_pack_side : int32_t {
  gui_pack_left = 0,
  gui_pack_bottom = 1,
  gui_pack_right = 2,
  gui_pack_top = 3,
  gui_pack_center = 4,
  gui_pack_fill = 5,
};

// Lays its children out against its sides, in order.
class gui_packer : public gui_widget {
 public:
  std::string get_descriptor() override { return "gui_packer"; }
  // Appends a child packed against `side` (0..5; any other value is refused
  // and the child is not added). Returns whether it was added.
  bool pack(gui_widget* child, int32_t side);
  void repack();

  std::vector<int32_t> sides;  // parallel to children
  int32_t h_gap = 0;
  int32_t v_gap = 0;
};

// Decides whether a recognizer may begin.
class gui_gesture_delegate {
 public:
  virtual ~gui_gesture_delegate() = default;
  virtual bool should_begin(gui_gesture_recognizer* r, const click_event_info_t& e) = 0;
};

class gui_gesture_recognizer {
 public:
  virtual ~gui_gesture_recognizer() = default;
  virtual void finger_down(const click_event_info_t& e) = 0;
  virtual void finger_drag(const click_event_info_t& e) = 0;
  virtual void finger_up(const click_event_info_t& e) = 0;
  virtual bool accepts_finger(bool is_down, const click_event_info_t& e) = 0;
  virtual void on_reset() {}

  // State 2, 3 or 4.
  bool is_active() const { return state >= 2 && state <= 4; }
  // is_down: state at most 3; else state 1 to 3; and accepts_finger agrees.
  bool wants_finger_event(bool is_down, const click_event_info_t& e);
  // No tracked touches and state 4, 5 or 6.
  bool is_resettable() const { return touches.empty() && state >= 4 && state <= 6; }
  // State 0, no touches, out of the active set, then on_reset.
  void reset_internal();

  int32_t state = 0;  // 0..6
  gui_gesture_delegate* delegate = nullptr;
  std::vector<int32_t> touches;  // tracked touches

  static std::set<gui_gesture_recognizer*> s_active_gestures;
};

namespace gui_gesture_utils {
// Resets every recognizer of the active set that is resettable.
void reset_resettable_gestures();
}  // namespace gui_gesture_utils

// The single pop-up focus.
void gui_take_popup_focus(gui_widget* w);
void gui_lose_popup_focus(gui_widget* w);
gui_widget* gui_get_popup_focus();

// A keyboard-input holder; it only records that it wants the focus.
class gui_keyboard {
 public:
  void take_focus() { wants_focus = 1; }
  uint8_t wants_focus = 0;
};

// An entry of the interface-bitmap cache.
struct res_info_t {
  TEX_obj* tex = nullptr;
  int32_t unused = 0;
  float scale = 1.0f;  // 0.5 for a "2x" bitmap
  uint8_t frame_stamp = 0;
};

// The cache entry for interface bitmap `name` (under
// "Resources/bitmaps/interface/"), loading it on first request; null when
// the file is missing (with report_missing: logged, then the fatal alert).
res_info_t* fetch_resource(const std::string& name, bool report_missing);
// The bitmap's width in interface units (always reports a missing file).
int gui_resource_x(const std::string& name);
// The cache, for tests.
std::map<std::string, res_info_t>& gui_resource_cache();
