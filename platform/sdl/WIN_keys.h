// The key events the event loop hands to the keyboard translation, in a form
// free of SDL types. The loop merges a key-down with the text SDL queued
// right after it, so one call carries the key and the character it typed.
//
// process_key_for_delegate (keyboard translation, WIN_keys.cpp) turns one
// such event into the delegate's key_press_down / key_press_up call with the
// character, virtual key code and flags. Main thread, inside a pass.
#pragma once

#include "platform/sdl/WIN_window.h"

struct WIN_key_event_t {
  int is_down = 0;     // 1 key-down, 0 key-up
  int is_repeat = 0;   // an auto-repeat of a held key
  int scancode = 0;    // the key's position (USB HID usage, as SDL numbers it)
  int keycode = 0;     // the layout's symbol for the key (SDL key code; a
                       // dead key's spacing character, which SDL lacks)
  int mods = 0;        // modifier bits as SDL reports them (KMOD_*)
  char text[32] = {};  // UTF-8 typed with this key-down; empty when none
  int shifted = 0;     // the ASCII character the key types with Shift on the
                       // layout (down and up alike); 0 when not known
};

void process_key_for_delegate(const WIN_key_event_t& ev, WIN_ogl_window_delegate* d);

// The system's double-click interval in seconds (SDL's double-click hint when
// set, else 0.5). Read by the frame clock and the retained-widget dispatcher.
float WIN_get_double_click_time();
