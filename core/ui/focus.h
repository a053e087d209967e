// The keyboard focus ring of the immediate-mode widgets.
//
// While a frame is drawn, every widget that can take the keyboard registers
// itself with an id and a set of queues; the widget whose id equals
// `focus_id` owns the keyboard. Key events arrive between frames: the key
// handler (keys.h) offers each to BTN_dispatch_to_focus first, which moves
// the focus on Tab and appends every other accepted event to the focused
// widget's queues, to be consumed the next time that widget is drawn. The
// ring is rebuilt every frame, so it lists the focusable widgets of the last
// frame drawn, in drawing order.
//
// Ids are 64-bit everywhere (ring entries, queued focus ids, the fields'
// remembered id) and never 0, which means "no focus".
//
// Threads: main thread only.
#pragma once

#include <cstdint>
#include <vector>

typedef int64_t focus_id_t;

// Accept-mask bits. An event's class is the first matching row, in this
// order: Tab; Backspace/Delete; Return; Escape; navigation keys; '+'/'-';
// digits; letters; other printable characters; Control/Command-C, -V, -X
// with a non-printable character; other non-printable characters.
enum : int {
  k_focus_tab = 0x1,        // key code 9
  k_focus_return = 0x2,     // key codes 13, 187, 188
  k_focus_delete = 0x4,     // key codes 8, 46
  k_focus_escape = 0x8,     // key code 27
  k_focus_nav = 0x10,       // key codes 33..40
  k_focus_letters = 0x20,   // 'A'..'Z', 'a'..'z'
  k_focus_digits = 0x40,    // '0'..'9'
  k_focus_sign = 0x80,      // '+', '-'
  k_focus_print = 0x100,    // any other character above 127 or printable ASCII
  k_focus_clip = 0x200,     // non-printable (<= 127) with key code 'C', 'V', 'X' and flag 4
  k_focus_control = 0x400,  // any other non-printable character (<= 127)
};

// One ring entry. The queues and the count belong to the widget (statics of
// the widget function); the ring only points to them.
struct focus_info_t {
  focus_id_t id;
  int* chars;             // typed characters (Unicode code points)
  int* key_codes;         // virtual key codes
  int* flags;             // key flags: 1 Shift, 2 Option, 4 Control/Command, 8 down, 16 up
  focus_id_t* focus_ids;  // the focus id current when each event was queued
  int* count;             // queued events; the next goes to index *count
  int capacity;           // length of each queue
  int accept_mask;
};

// The widgets registered since the ring was last begun, in order.
extern std::vector<focus_info_t> focus_ring;
// The widget that has the keyboard focus; 0 none. Survives frames.
extern focus_id_t focus_id;

// The class bit of one key event (one of the k_focus_* values).
int BTN_focus_class(int character, int key_code, int flags);

// Empties the ring. Called once per frame before the application draws, and
// by window set-up.
void BTN_begin_focus_ring();

// Appends an entry; with take_focus non-zero sets focus_id to id. Returns 1
// when focus_id equals id afterwards, else 0. An id of 0 (which means no
// focus) never takes or has the focus. Widgets call it once per frame
// while drawing.
int BTN_register_focus(focus_id_t id, int* chars, int* key_codes, int* flags, focus_id_t* focus_ids,
                       int* count, int capacity, int accept_mask, int take_focus);

// Sets focus_id to 0 (mouse presses, window changes).
void BTN_unfocus_any();

// Offers one key event. Returns 1 when it was consumed: the focus moved
// (Tab, Shift-Tab backwards, wrapping), or the event was queued for the
// focused widget (or dropped because its queue is full); 0 when the event
// is the key handler's: in the alert window (994), with no focus (except a
// Tab press, which focuses the first entry), or when the focused widget's
// mask refuses the event's class. A focus id that is not in the ring is
// cleared first and treated as none.
int BTN_dispatch_to_focus(int character, int key_code, int flags);
