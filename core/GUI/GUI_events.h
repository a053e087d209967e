// The records that the retained widget toolkit's input passes around: the
// mouse event of the window layer and the answer of a widget or gesture
// handler. Shared by the event dispatcher, the widget framework and the
// table widget. Main thread only.
#pragma once

#include <cstdint>

// What a widget or gesture handler did with an event. Always compared as a
// pair.
struct gui_event_result {
  int32_t handled;
  int32_t taken;
  bool operator==(const gui_event_result& o) const {
    return handled == o.handled && taken == o.taken;
  }
  bool operator!=(const gui_event_result& o) const { return !(*this == o); }
};

// Not handled: offer it to the next receiver.
extern const gui_event_result gui_pass_it_up;
// Handled.
extern const gui_event_result gui_ate_it;

// A mouse event. The window delegate fills x and y in view pixels from the
// bottom-left corner; hover help passes interface units. The dispatcher
// converts nothing itself.
struct click_event_info_t {
  float x = 0;         // horizontal position
  float y = 0;         // vertical position
  int32_t button = 0;  // 0 and 1 are handled; 2 and more are declined
  int32_t count = 1;   // set to 1 by the window delegate; only passed on to recognizers
  double time = 0;     // s of the application clock when the event was made
};

// A drag-and-drop payload, owned by whoever started the drag (gui_do_drag).
// The dispatcher tells it how the drag ended: drop_done or drop_refused,
// then drag_ended.
struct gui_drag_data {
  virtual ~gui_drag_data() = default;
  virtual void drop_done() {}
  virtual void drop_refused() {}
  virtual void drag_ended() {}
};
