// Keyboard translation as a pure function: one key event of the window layer
// (SDL's scancode, key code, modifier bits and typed text, passed as plain
// values) becomes the character, virtual key and flags of the delegate's key
// call. No SDL types cross this header; the SDL side is WIN_keys.cpp.
//
// Virtual keys follow the Windows virtual-key numbering where both know the
// key: letters 65-90, digits 48-57, 8 backspace, 9 tab, 12 clear, 13 return
// (keypad Enter too), 27 escape, 32 space, 33/34 page up/down, 35 end,
// 36 home, 37-40 left/up/right/down, 46 forward delete, 47 help, 96-105
// keypad digits, 106/107/109/110/111 keypad * + - . /, 112-131 F1-F20,
// 176-186 punctuation, 189 keypad =. Keys no table lists get a spare code of
// their own for the rest of the run (1, 2, ...; 79 at most), then 0.
//
// Flags: 1 Shift, 2 Option (Alt), 4 Control or Command (Super), 8 a fresh
// key-down (not a repeat), 16 a key-up.
//
// Main thread only (the state below is the run's).
#pragma once

#include <map>

// The modifier bits of WIN_key_event_t::mods (SDL's KMOD values; the SDL
// side checks that they agree).
enum : int {
  WIN_mod_lshift = 0x0001,
  WIN_mod_rshift = 0x0002,
  WIN_mod_lctrl = 0x0040,
  WIN_mod_rctrl = 0x0080,
  WIN_mod_lalt = 0x0100,
  WIN_mod_ralt = 0x0200,
  WIN_mod_lgui = 0x0400,
  WIN_mod_rgui = 0x0800,
};

// One pair of the key-position table: a scancode (the key's position, USB
// usage numbering) and its virtual key. A table ends at the pair whose
// virtual key is 0.
struct WIN_key_pair {
  int key_code;
  int vkey;
};
extern const WIN_key_pair kKeyTranslations[];

// What translation remembers across events: the spare codes handed out and
// the last fresh key-down (so that its key-up reports the same character).
struct WIN_key_state {
  std::map<int, int> raw_to_anon_vkey;  // key code -> spare virtual key
  int highest_known_vkey = 0;           // index of the next spare code
  int last_vkey = 0;
  int last_uni_code = 0;
};

// The translation step: vkey from the position table, else from the first
// byte of `lookup` (may be null) found in the ASCII table, else a spare code;
// the character overrides of editing, arrow and keypad keys; with `remember`
// the pair is kept, with `recall` (and the same vkey) the kept character is
// reported. `table` is kKeyTranslations.
void WIN_translate_keys(WIN_key_state& st, int key_code, int typed_char, const char* lookup,
                        int remember, int recall, const WIN_key_pair* table, int* vkey, int* ch);

// A whole key event. `deliver` is false when nothing is to be reported (a
// modifier key alone, or character, virtual key and flags all 0). `down` says
// which call: key_press_down (key-downs, repeats included) or key_press_up.
struct WIN_key_call {
  bool deliver = false;
  bool down = false;
  int ch = 0;
  int vkey = 0;
  int flags = 0;
};
// `shifted` is the ASCII character the key types with Shift on the layout
// (0 when not known: then what the key-down typed stands for it), so that a
// key's down and up find the same virtual key.
WIN_key_call WIN_translate_key_event(WIN_key_state& st, int is_down, int is_repeat, int scancode,
                                     int keycode, int mods, const char* text, int shifted = 0);

// The run's translation state, used by the event loop's key path.
extern WIN_key_state g_key_state;
