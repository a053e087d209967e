// Hover help and the mouse cursor. Widgets under the mouse copy their tip
// into help.tip_now while they draw; once per frame the help step shows the
// latched tip as a panel beside the mouse after a second of stillness,
// forgets the widgets' text for the next frame, and settles which cursor is
// shown.
//
// Stillness is measured on the application clock (xtim.elapsed) from
// mnw.last_activity, which the frame clock sets on a press or a move of more
// than half a unit.
//
// Threads: main thread only.
#pragma once

#include <string>

// Nine newlines: nothing latched since the mouse last moved; compared by
// content.
extern const std::string k_undef_msg;

class help_class {
 public:
  std::string tip_now;    // set by a widget under the mouse this frame; emptied by every step
  std::string tip_shown;  // the latched tip; k_undef_msg while none is latched

  // One help step for window `window_id`: the tip (latched at the first
  // frame more than 1 s after the last activity, drawn while not empty,
  // reset on activity), then the cursor (the arrow in dialogs, over menus
  // and in the resize corner; hidden for ids 2 and up; ids 3 and up draw a
  // picture of the interface sheet).
  void mouse_help_per_wind(int window_id);

  // The text area's height for a tip whose wrapped text takes `lines` lines
  // of `line_height` units: the lines and a little room for the last line's
  // descenders, held to 300. The panel adds 10 units around the area.
  static int tip_height(int lines, float line_height);
  // The tip panel's left x (the panel `w` wide ends 5 units left of the
  // mouse, kept inside the view) and the text area's bottom y (h high, above
  // the mouse, kept inside the view) for the mouse at (mx, my), in the
  // current window (its offsets and the view size).
  static void tip_origin(float mx, float my, float w, int h, float* x, float* y);

  // What the step asks of its neighbours: the retained-widget dispatcher's
  // tip and cursor (it declines in this program, changing nothing) and the
  // system cursor (the window layer's WIN_show_cursor, WIN_hide_cursor,
  // WIN_set_cursor_to_arrow), and the event loop's next pass, asked for when
  // a tip is due to show (WIN_want_next_pass_ms). These are the defaults;
  // tests put their own in. A null entry does nothing.
  struct hooks_t {
    void (*event_help_tip)(float x, float y, std::string* tip);
    void (*event_cursor_adjust)(float x, float y, int* cursor);
    void (*show_cursor)();
    void (*hide_cursor)();
    void (*set_cursor_to_arrow)();
    void (*want_pass_ms)(int ms) = nullptr;
  };
  static const hooks_t k_default_hooks;
  static hooks_t hooks;

  // Test support: the cursor state back to its load-time values.
  static void reset_cursor_state_for_tests();
};

extern help_class help;
