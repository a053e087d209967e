/*
 * Routes mouse input from the window layer into the top controller's widget tree, keeping every
 * piece of press state per button (0 and 1) in class-wide arrays. Tree walks narrow a clip
 * rectangle at each level, so a widget only sees points inside its own rectangle and every
 * ancestor's. A press collects the eligible widgets and their gesture recognizers. Recognizers get
 * the first chance at it, then the widgets in collected order, and the widget that takes it
 * becomes the mouse focus. Drags feed the drop target, the recognizers and then the focus widget,
 * which may hand the press to an ancestor; a release finishes the drop, tells the focus widget and
 * clears the press lists.
 */
#include "core/GUI/GUI_dispatch.h"

#include <algorithm>
#include <cmath>

#include "core/GUI/GUI_widget.h"
#include "core/GUI/wins.h"
#include "core/ui/xtim.h"

// Every array is indexed by button, and each entry point that indexes one first declines buttons
// outside 0..1.
gui_widget* gui_event_dispatcher::mouse_focus[2] = {nullptr, nullptr};
float gui_event_dispatcher::recent_x[2] = {0, 0};
float gui_event_dispatcher::recent_y[2] = {0, 0};
float gui_event_dispatcher::orig_x[2] = {0, 0};
float gui_event_dispatcher::orig_y[2] = {0, 0};
float gui_event_dispatcher::down_time[2] = {0, 0};
gui_drag_data* gui_event_dispatcher::drag_focus[2] = {nullptr, nullptr};
gui_widget* gui_event_dispatcher::drop_focus[2] = {nullptr, nullptr};
int gui_event_dispatcher::drop_accept[2] = {0, 0};
std::vector<gui_widget*> gui_event_dispatcher::click_eligible_widgets[2];
std::vector<gui_gesture_recognizer*> gui_event_dispatcher::click_eligible_gestures[2];
gui_event_dispatcher::hooks_t gui_event_dispatcher::hooks;

namespace {

using D = gui_event_dispatcher;

// Left and bottom are inclusive and right and top exclusive, as inside() tests them.
struct clip_t {
  int l, b, r, t;
};

// Maps the platform bounds in the order left, bottom, right, top.
clip_t root_clip() {
  int b[4];
  platform_get_window_boundes(b);
  return clip_t{b[0], b[1], b[2], b[3]};
}

// The widget's rectangle within the clip it inherited.
clip_t clipped(const gui_widget* w, const clip_t& c) {
  // For example, a widget spanning 10..100 inside a clip of 0..50 yields 10..50; an empty result
  // (l >= r) makes inside() false, so the whole subtree is skipped.
  return clip_t{std::max(w->left, c.l), std::max(w->bottom, c.b), std::min(w->right, c.r),
                std::min(w->top, c.t)};
}

// Half-open: with r = 50, x = 50 is outside.
bool inside(const clip_t& c, float x, float y) {
  return c.l <= x && x < c.r && c.b <= y && y < c.t;
}

// Every child containing the point is hovered, not just the first, and children go before their
// parent. The pop-up holder is skipped because event_mouse_move already hovered it.
void try_hover_recursive(gui_widget* w, const clip_t& clip, float x, float y) {
  if (w->visibility <= 0) return;
  const clip_t c = clipped(w, clip);
  if (!inside(c, x, y)) return;
  for (gui_widget* child : w->children) try_hover_recursive(child, c, x, y);
  if (w != gui_get_popup_focus()) w->mouse_hover(x, y);
}

// Depth-first in children order; the first widget that eats the wheel ends the search, and a
// parent is only asked when no descendant took it.
gui_widget* try_scroll_recursive(gui_widget* w, float x, float y, int delta, const clip_t& clip) {
  if (w->visibility <= 0) return nullptr;
  const clip_t c = clipped(w, clip);
  if (!inside(c, x, y)) return nullptr;
  for (gui_widget* child : w->children)
    if (gui_widget* got = try_scroll_recursive(child, x, y, delta, c)) return got;
  return w->mouse_wheel(x, y, delta) == gui_ate_it ? w : nullptr;
}

// Same search as the wheel, for the widget that writes the tip.
gui_widget* try_help_tip(gui_widget* w, float x, float y, std::string* tip, const clip_t& clip) {
  if (w->visibility <= 0) return nullptr;
  const clip_t c = clipped(w, clip);
  if (!inside(c, x, y)) return nullptr;
  for (gui_widget* child : w->children)
    if (gui_widget* got = try_help_tip(child, x, y, tip, c)) return got;
  return w->help_tip(x, y, tip) == gui_ate_it ? w : nullptr;
}

// Asks no handler: any visible widget holding the point counts.
gui_widget* get_drop_recursive(gui_widget* w, float x, float y, const clip_t& clip) {
  if (w->visibility <= 0) return nullptr;
  const clip_t c = clipped(w, clip);
  if (!inside(c, x, y)) return nullptr;
  for (gui_widget* child : w->children)
    if (gui_widget* got = get_drop_recursive(child, x, y, c)) return got;
  return w;
}

// The deepest visible widget under the point, searched from the top
// widget's children, else the top widget itself when it holds the point.
gui_widget* drop_target(float x, float y) {
  // Only the top widget gets the window bounds as its clip.
  gui_widget* top = gui_widget_controller::get_top_widget();
  if (!top || top->visibility <= 0) return nullptr;
  const clip_t c = clipped(top, root_clip());
  if (!inside(c, x, y)) return nullptr;
  for (gui_widget* child : top->children)
    if (gui_widget* got = get_drop_recursive(child, x, y, c)) return got;
  return top;
}

// False for a null widget, no top widget, or a widget removed from the tree since the press.
bool still_in_tree(const gui_widget* w) {
  gui_widget* top = gui_widget_controller::get_top_widget();
  return w && top && w->is_in_tree(top);
}

bool contains(const std::vector<gui_gesture_recognizer*>& v, const gui_gesture_recognizer* r) {
  return std::find(v.begin(), v.end(), r) != v.end();
}

// Visits the eligible recognizers of `button` on a copy of the list: the
// first entry is always visited, then each next entry of the copy that is
// still in the live list (handlers may remove entries, later ones too).
template <typename F>
void walk_gestures(int button, F visit) {
  const std::vector<gui_gesture_recognizer*> copy = D::click_eligible_gestures[button];
  for (size_t i = 0; i < copy.size(); ++i) {
    if (i > 0 && !contains(D::click_eligible_gestures[button], copy[i])) continue;
    visit(copy[i]);
  }
}

// Offers a drag or release to the eligible recognizers.
void gestures_follow(const click_event_info_t& info, float x, float y, bool is_up) {
  const int button = info.button;
  walk_gestures(button, [&](gui_gesture_recognizer* r) {
    // A recognizer that refuses is dropped from the live list, so later drags and the release skip
    // it.
    if (!r->wants_finger_event(false, info)) {
      D::gesture_doesnt_want_click(r, info);
      return;
    }
    click_event_info_t e = info;
    e.x = x;
    e.y = y;
    const bool was_active = r->is_active();
    if (is_up)
      r->finger_up(e);
    else
      r->finger_drag(e);
    // A recognizer that turns active during this event takes the press away from the focus widget.
    if (!was_active && r->is_active()) D::cancel_mouse_events_by_gesture(r);
  });
}

// Relaxed load: only the clock value is read, with no ordering against other data.
float now() {
  return xtim.elapsed.load(std::memory_order_relaxed);
}

}  // namespace

// Clears the arrays directly, so no widget gets mouse_cancel, no controller hears of lost focus,
// and a running drag payload gets none of its end calls.
void gui_event_dispatcher::reset() {
  for (int b = 0; b < 2; ++b) {
    mouse_focus[b] = nullptr;
    recent_x[b] = recent_y[b] = orig_x[b] = orig_y[b] = down_time[b] = 0;
    drag_focus[b] = nullptr;
    drop_focus[b] = nullptr;
    drop_accept[b] = 0;
    click_eligible_widgets[b].clear();
    click_eligible_gestures[b].clear();
  }
}

void gui_event_dispatcher::event_mouse_move(float x, float y) {
  // translate_click may rewrite x and y; false declines the event.
  if (!gui_widget_controller::translate_click(&x, &y)) return;
  if (gui_widget* p = gui_get_popup_focus()) p->mouse_hover(x, y);
  if (gui_widget* top = gui_widget_controller::get_top_widget())
    try_hover_recursive(top, root_clip(), x, y);
}

int gui_event_dispatcher::event_mouse_wheel(float x, float y, int delta) {
  if (!gui_widget_controller::translate_click(&x, &y)) return 1;
  gui_widget* top = gui_widget_controller::get_top_widget();
  if (!top) return 1;
  return try_scroll_recursive(top, x, y, delta, root_clip()) ? 0 : 1;
}

int gui_event_dispatcher::event_cursor_adjust(float x, float y, int* cursor) {
  if (!gui_widget_controller::translate_click(&x, &y)) return 1;
  // Restored below, so a handler that wrote the cursor but returned false leaves no trace.
  const int was = *cursor;
  // Only the pop-up holder and the top widget are asked; the top widget answers for its children.
  if (gui_widget* p = gui_get_popup_focus())
    if (p->cursor_adjust(x, y, cursor)) return 0;
  if (gui_widget* top = gui_widget_controller::get_top_widget())
    if (top->cursor_adjust(x, y, cursor)) return 0;
  *cursor = was;
  return 1;
}

int gui_event_dispatcher::event_help_tip(float x, float y, std::string* tip) {
  if (!gui_widget_controller::translate_click(&x, &y)) return 1;
  const std::string was = *tip;
  gui_widget* top = gui_widget_controller::get_top_widget();
  if (!top || !try_help_tip(top, x, y, tip, root_clip())) {
    *tip = was;
    return 1;
  }
  return 0;
}

int gui_event_dispatcher::event_mouse_down(const click_event_info_t& info, int clicks) {
  float x = info.x, y = info.y;
  const int button = info.button;
  // 1. Presses that belong to the menus, or to no handled button.
  if (hooks.menu_check_point && hooks.menu_check_point(static_cast<int>(x), static_cast<int>(y)))
    return 1;
  // Declines presses in the top 18 pixels of the main window: y counts up from the bottom, so with
  // y_pix = 600 a press at y = 583 is declined.
  if (wins.wind_now == k_win_main && y > static_cast<float>(ogl_view.y_pix) - 18.0f) return 1;
  // Checked before any array is indexed.
  if (button > 1 || button < 0) return 1;
  if (!gui_widget_controller::translate_click(&x, &y)) return 1;

  // 2.
  if (hooks.unfocus_any) hooks.unfocus_any();
  // The previous holder's controller is told it lost focus before the new press is routed.
  set_mouse_focus(button, nullptr);
  click_eligible_widgets[button].clear();

  bool gesture_took = false;
  gui_widget* top = gui_widget_controller::get_top_widget();
  if (top) {
    // 3. Double click.
    const float t = now();
    const float interval = hooks.double_click_time ? hooks.double_click_time() : 0.5f;
    // trunc makes differences under 3 units count as the same spot: 2.9 truncates to 2 and passes,
    // 3.0 fails. The caller's count rises by one at most.
    if (std::fabs(std::trunc(x - orig_x[button])) <= 2 &&
        std::fabs(std::trunc(y - orig_y[button])) <= 2 && t - down_time[button] < interval)
      ++clicks;

    gui_widget* popup = gui_get_popup_focus();
    if (popup && popup->mouse_down(x, y, button, clicks) == gui_ate_it) {
      // 4. The pop-up holder takes it.
      set_mouse_focus(button, popup);
    } else {
      // 5. Who may take the press.
      top->collect_click_eligible(x, y, button, clicks, click_eligible_widgets[button]);
      // Each widget's recognizers are taken last-added first; a delegate may veto one.
      for (gui_widget* w : click_eligible_widgets[button])
        for (auto it = w->gestures.rbegin(); it != w->gestures.rend(); ++it) {
          gui_gesture_recognizer* r = *it;
          if (!r->delegate || r->delegate->should_begin(r, info))
            click_eligible_gestures[button].push_back(r);
        }
      // 6. Gestures first.
      walk_gestures(button, [&](gui_gesture_recognizer* r) {
        if (!r->wants_finger_event(true, info)) {
          gesture_doesnt_want_click(r, info);
          return;
        }
        click_event_info_t e = info;
        e.x = x;
        e.y = y;
        const bool was_active = r->is_active();
        r->finger_down(e);
        if (r->is_active()) {
          gesture_took = true;
          if (!was_active) cancel_mouse_events_by_gesture(r);
        }
      });
      // 7. Then the widgets, in order.
      if (!gesture_took) {
        // Copied so that mouse_down handlers may change the live list.
        const std::vector<gui_widget*> eligible = click_eligible_widgets[button];
        for (gui_widget* w : eligible)
          if (w->mouse_down(x, y, button, clicks) == gui_ate_it) {
            set_mouse_focus(button, w);
            break;
          }
      }
    }
    // 8.
    orig_x[button] = recent_x[button] = x;
    orig_y[button] = recent_y[button] = y;
    down_time[button] = t;
  }
  // 9. A drag of this button still running.
  if (drag_focus[button]) {
    gui_gesture_utils::reset_resettable_gestures();
    click_eligible_gestures[button].clear();
    set_mouse_focus(button, nullptr);
    click_eligible_widgets[button].clear();
    if (drag_focus[button]) return 0;
  }
  // 10.
  if (mouse_focus[button]) return 0;
  return gesture_took ? 0 : 1;
}

int gui_event_dispatcher::event_mouse_drag(const click_event_info_t& info) {
  const int button = info.button;
  float x = info.x, y = info.y;
  if (button > 1 || button < 0) return 1;
  if (!gui_widget_controller::translate_click(&x, &y)) return 1;
  recent_x[button] = x;
  recent_y[button] = y;
  int result = 1;

  // 1. Drag and drop.
  if (gui_drag_data* payload = drag_focus[button]) {
    // The target is looked up again on every drag.
    gui_widget* target = drop_target(x, y);
    // When the target changes, the old one gets drag_leave before the new one gets drag_enter;
    // drop_accept keeps the latest answer.
    if (target && target == drop_focus[button]) {
      drop_accept[button] = target->drag_over(x, y, payload);
    } else {
      if (drop_focus[button]) drop_focus[button]->drag_leave(payload);
      drop_focus[button] = target;
      drop_accept[button] = target ? target->drag_enter(x, y, payload) : 0;
    }
    result = 0;
  }
  // 2. Gestures.
  gestures_follow(info, x, y, false);
  // 3. The mouse focus.
  gui_widget* focus = mouse_focus[button];
  if (!focus) return result;
  // Measured from the press, or from the last hand-over.
  const float dx = std::fabs(x - orig_x[button]), dy = std::fabs(y - orig_y[button]);
  bool hand_over = false;
  if (!still_in_tree(focus)) {
    focus->mouse_cancel(button);
    hand_over = true;
  } else if ((dx > 5.0f && (focus->drag_transfer & gui_drag_gives_up_x)) ||
             (dy > 5.0f && (focus->drag_transfer & gui_drag_gives_up_y))) {
    focus->mouse_cancel(button);
    hand_over = true;
  } else if (focus->mouse_drag(x, y, button) != gui_pass_it_up) {
    return 0;
  } else {
    hand_over = true;
  }
  // 4. Hand the press over to an ancestor that takes it.
  if (hand_over) {
    // Re-based so the next threshold counts from here.
    orig_x[button] = x;
    orig_y[button] = y;
    gui_widget* taker = nullptr;
    // Ancestors are asked nearest first, with a click count of 1. If none takes the press, the
    // focus becomes null and later drags reach only the drop target and the recognizers.
    for (gui_widget* a = focus->parent; a; a = a->parent)
      if ((a->drag_transfer & gui_drag_takes_over) &&
          a->mouse_down(x, y, button, 1) != gui_pass_it_up) {
        taker = a;
        break;
      }
    set_mouse_focus(button, taker);
  }
  return 0;
}

int gui_event_dispatcher::event_mouse_up(const click_event_info_t& info) {
  const int button = info.button;
  float x = info.x, y = info.y;
  if (button > 1 || button < 0) return 1;
  if (!gui_widget_controller::translate_click(&x, &y)) return 1;
  int result = 1;

  // 1. Drop.
  if (gui_drag_data* payload = drag_focus[button]) {
    gui_widget* target = drop_focus[button];
    // Drops only when the last enter or over answer accepted and the target is still in the tree;
    // otherwise the drop is refused and the target gets drag_leave.
    if (target && drop_accept[button] && still_in_tree(target)) {
      drop_accept[button] = target->drop(x, y, payload);
      payload->drop_done();
    } else {
      payload->drop_refused();
      if (target) target->drag_leave(payload);
    }
    // Called after both drop_done and drop_refused.
    payload->drag_ended();
    drag_focus[button] = nullptr;
    // The target is not kept past its drag: it may be destroyed before the
    // next one starts.
    drop_focus[button] = nullptr;
    result = 0;
  }
  // 2. Gestures.
  gestures_follow(info, x, y, true);
  // 3. The mouse focus.
  if (gui_widget* focus = mouse_focus[button]) {
    // A widget removed since the press gets mouse_cancel instead of mouse_up.
    if (still_in_tree(focus))
      focus->mouse_up(x, y, button);
    else
      focus->mouse_cancel(button);
    // Cleared directly, so the owning controller gets no widget_lost_mouse_focus here.
    mouse_focus[button] = nullptr;
    click_eligible_widgets[button].clear();
    result = 0;
  }
  // 4.
  gui_gesture_utils::reset_resettable_gestures();
  click_eligible_gestures[button].clear();
  return result;
}

void gui_event_dispatcher::set_mouse_focus(int button, gui_widget* w) {
  // Owners are found through the top controller; without one, nobody is notified, but the focus
  // still changes.
  gui_widget_controller* top = gui_widget_controller::get_top();
  if (gui_widget* old = mouse_focus[button]) {
    if (gui_widget_controller* owner = top ? top->find_owning_controller(old) : nullptr)
      owner->widget_lost_mouse_focus(old->id);
  }
  if (w) {
    if (gui_widget_controller* owner = top ? top->find_owning_controller(w) : nullptr)
      owner->widget_got_mouse_focus(w->id);
  }
  mouse_focus[button] = w;
}

void gui_event_dispatcher::cancel_mouse_events_by_gesture(gui_gesture_recognizer* r) {
  for (int b = 0; b < 2; ++b) {
    // Only buttons whose press this recognizer is eligible for are cancelled, and focus is cleared
    // without notifying the controller.
    if (!contains(click_eligible_gestures[b], r) || !mouse_focus[b]) continue;
    mouse_focus[b]->mouse_cancel(b);
    mouse_focus[b] = nullptr;
  }
}

void gui_event_dispatcher::gesture_doesnt_want_click(gui_gesture_recognizer* r,
                                                     const click_event_info_t& e) {
  // Out-of-range buttons are ignored rather than indexed.
  if (e.button < 0 || e.button > 1) return;
  auto& v = click_eligible_gestures[e.button];
  auto it = std::find(v.begin(), v.end(), r);
  if (it != v.end()) v.erase(it);
}

void gui_do_drag(gui_drag_data* data, int button) {
  // Replaces any earlier payload for this button without calling its end hooks; the payload stays
  // owned by the caller.
  if (button < 0 || button > 1) return;
  gui_event_dispatcher::drag_focus[button] = data;
}
