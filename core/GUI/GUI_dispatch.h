// The retained-widget event dispatcher: routes mouse input to the widget tree
// of the top widget controller, keeping per mouse button (0 and 1) which
// widget holds the mouse, which widgets and gesture recognizers may take the
// current press, the drag-and-drop state and the press position and time
// (double clicks, drag thresholds). It also answers hover, wheel, cursor and
// help-tip queries.
//
// Every entry point first asks the controller stack (translate_click); with
// no controller pushed, which is always the case in this program, it declines
// at once (1: not handled) and changes nothing, and the caller goes on with
// its own immediate-mode handling.
//
// State is class-wide: one dispatcher for the program. Main thread only.
#pragma once

#include <string>
#include <vector>

#include "core/GUI/GUI_events.h"

class gui_widget;
class gui_gesture_recognizer;

class gui_event_dispatcher {
 public:
  // Results: 1 not handled (the caller handles it), 0 handled.
  static void event_mouse_move(float x, float y);
  static int event_mouse_wheel(float x, float y, int delta);
  // 0 when a widget set *cursor; else 1 and *cursor as it was.
  static int event_cursor_adjust(float x, float y, int* cursor);
  // 0 when a widget wrote *tip; else 1 and *tip as it was.
  static int event_help_tip(float x, float y, std::string* tip);
  static int event_mouse_down(const click_event_info_t& info, int clicks);
  static int event_mouse_drag(const click_event_info_t& info);
  static int event_mouse_up(const click_event_info_t& info);

  static void set_mouse_focus(int button, gui_widget* w);
  static void cancel_mouse_events_by_gesture(gui_gesture_recognizer* r);
  static void gesture_doesnt_want_click(gui_gesture_recognizer* r, const click_event_info_t& e);

  // Forgets everything (tests; a widget tree being torn down).
  static void reset();

  // Per button 0 and 1.
  static gui_widget* mouse_focus[2];
  static float recent_x[2], recent_y[2];
  static float orig_x[2], orig_y[2];
  static float down_time[2];  // s of the application clock
  static gui_drag_data* drag_focus[2];
  static gui_widget* drop_focus[2];
  static int drop_accept[2];
  static std::vector<gui_widget*> click_eligible_widgets[2];
  static std::vector<gui_gesture_recognizer*> click_eligible_gestures[2];

  // What the dispatcher needs from the menu bar, the focus ring and the
  // system, set by them at start-up. A null hook counts as "no menu open",
  // "nothing to unfocus" and a 0.5 s double-click interval.
  struct hooks_t {
    int (*menu_check_point)(int x, int y) = nullptr;  // non-zero: inside an open menu's items
    void (*unfocus_any)() = nullptr;                  // drop the keyboard focus
    float (*double_click_time)() = nullptr;           // s
  };
  static hooks_t hooks;
};

// Starts dragging `data` with `button` until its next release.
void gui_do_drag(gui_drag_data* data, int button);
