// Keyboard translation: one key event of the loop into the delegate's key
// call. This first form gives the virtual key codes of the keys the
// interface acts on (letters, digits, Return, Tab, Space, Backspace, Escape,
// Delete, the arrows and the keypad's Enter), the character typed, and the
// flags (1 Shift, 2 Option, 4 Control or Super, 8 key down, 16 key up; a
// repeat carries neither 8 nor 16). Modifier keys alone are not reported.
#include <SDL.h>

#include "platform/sdl/WIN_app.h"
#include "platform/sdl/WIN_keys.h"

namespace {

struct key_code {
  int vkey;
  int ch;
};

key_code translate(const WIN_key_event_t& ev) {
  const int sc = ev.scancode;
  if (sc >= SDL_SCANCODE_A && sc <= SDL_SCANCODE_Z) return {'A' + (sc - SDL_SCANCODE_A), 0};
  if (sc >= SDL_SCANCODE_1 && sc <= SDL_SCANCODE_9) return {'1' + (sc - SDL_SCANCODE_1), 0};
  switch (sc) {
    case SDL_SCANCODE_0:
      return {'0', 0};
    case SDL_SCANCODE_RETURN:
    case SDL_SCANCODE_KP_ENTER:
      return {13, 13};
    case SDL_SCANCODE_TAB:
      return {9, 9};
    case SDL_SCANCODE_SPACE:
      return {32, 0};
    case SDL_SCANCODE_BACKSPACE:
      return {8, 8};
    case SDL_SCANCODE_ESCAPE:
      return {27, 27};
    case SDL_SCANCODE_DELETE:
      return {46, 127};
    case SDL_SCANCODE_LEFT:
      return {37, 28};
    case SDL_SCANCODE_UP:
      return {38, 30};
    case SDL_SCANCODE_RIGHT:
      return {39, 29};
    case SDL_SCANCODE_DOWN:
      return {40, 31};
    default:
      return {0, 0};
  }
}

bool is_modifier(int sc) {
  return (sc >= SDL_SCANCODE_LCTRL && sc <= SDL_SCANCODE_RGUI) || sc == SDL_SCANCODE_CAPSLOCK ||
         sc == SDL_SCANCODE_MODE;
}

// The first code point of UTF-8 text; 0 when empty or not well formed.
int first_code_point(const char* s) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(s);
  if (p[0] < 0x80) return p[0];
  int n = p[0] >= 0xF0 ? 3 : p[0] >= 0xE0 ? 2 : p[0] >= 0xC0 ? 1 : -1;
  if (n < 0) return 0;
  int cp = p[0] & (0x3F >> n);
  for (int i = 1; i <= n; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (p[i] & 0x3F);
  }
  return cp;
}

// Key-down characters, recalled by the key-up of the same key.
int s_down_char[SDL_NUM_SCANCODES];

}  // namespace

void process_key_for_delegate(const WIN_key_event_t& ev, WIN_ogl_window_delegate* d) {
  if (!d || is_modifier(ev.scancode)) return;
  const key_code k = translate(ev);
  int ch = ev.text[0] ? first_code_point(ev.text) : k.ch;
  if (!ch && (ev.mods & (KMOD_CTRL | KMOD_GUI)) && k.vkey >= 'A' && k.vkey <= 'Z')
    ch = (ev.mods & KMOD_SHIFT) ? k.vkey : k.vkey + 32;  // the character for Command-A
  int flags = 0;
  if (ev.mods & KMOD_SHIFT) flags |= 1;
  if (ev.mods & KMOD_ALT) flags |= 2;
  if (ev.mods & (KMOD_CTRL | KMOD_GUI)) flags |= 4;
  const bool known = ev.scancode > 0 && ev.scancode < SDL_NUM_SCANCODES;
  if (ev.is_down) {
    if (!ev.is_repeat) flags |= 8;
    if (known) s_down_char[ev.scancode] = ch;
    if (d->key_press_down) d->key_press_down(d->refcon, ch, k.vkey, flags);
  } else {
    flags |= 16;
    if (known) ch = s_down_char[ev.scancode];
    if (d->key_press_up) d->key_press_up(d->refcon, ch, k.vkey, flags);
  }
}
