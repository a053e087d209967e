// Keyboard translation, SDL side: one key event of the loop into the
// delegate's key call, by way of the pure translation of
// WIN_keys_translate.h (which knows nothing of SDL). Also the system's
// double-click interval.
#include <SDL.h>

#include <cstdlib>

#include "platform/sdl/WIN_app.h"
#include "platform/sdl/WIN_keys.h"
#include "platform/sdl/WIN_keys_translate.h"

// The pure side names SDL's modifier bits and scancodes by value.
static_assert(WIN_mod_lshift == int{KMOD_LSHIFT} && WIN_mod_rshift == int{KMOD_RSHIFT});
static_assert(WIN_mod_lctrl == int{KMOD_LCTRL} && WIN_mod_rctrl == int{KMOD_RCTRL});
static_assert(WIN_mod_lalt == int{KMOD_LALT} && WIN_mod_ralt == int{KMOD_RALT});
static_assert(WIN_mod_lgui == int{KMOD_LGUI} && WIN_mod_rgui == int{KMOD_RGUI});
static_assert(SDL_SCANCODE_A == 4 && SDL_SCANCODE_1 == 30 && SDL_SCANCODE_0 == 39);
static_assert(SDL_SCANCODE_RETURN == 40 && SDL_SCANCODE_KP_ENTER == 88);
static_assert(SDL_SCANCODE_HOME == 74 && SDL_SCANCODE_DELETE == 76 && SDL_SCANCODE_UP == 82);
static_assert(SDL_SCANCODE_F1 == 58 && SDL_SCANCODE_F13 == 104 && SDL_SCANCODE_HELP == 117);
static_assert(SDL_SCANCODE_KP_0 == 98 && SDL_SCANCODE_KP_EQUALS == 103);
static_assert(SDL_SCANCODE_NUMLOCKCLEAR == 83 && SDL_SCANCODE_KP_CLEAR == 216);
static_assert(SDL_SCANCODE_LCTRL == 224 && SDL_SCANCODE_RGUI == 231 && SDL_SCANCODE_CAPSLOCK == 57);

void process_key_for_delegate(const WIN_key_event_t& ev, WIN_ogl_window_delegate* d) {
  if (!d) return;
  // The "mode switch" key (AltGr on some layouts) is a modifier too.
  if (ev.scancode == SDL_SCANCODE_MODE) return;
  WIN_key_call k = WIN_translate_key_event(g_key_state, ev.is_down, ev.is_repeat, ev.scancode,
                                           ev.keycode, ev.mods, ev.text, ev.shifted);
  if (!k.deliver) return;
  if (k.down) {
    if (d->key_press_down) d->key_press_down(d->refcon, k.ch, k.vkey, k.flags);
  } else {
    if (d->key_press_up) d->key_press_up(d->refcon, k.ch, k.vkey, k.flags);
  }
}

float WIN_get_double_click_time() {
  // SDL cannot read the desktop's setting; its own hint is the closest
  // source, else the common default of half a second.
  const char* ms = SDL_GetHint(SDL_HINT_MOUSE_DOUBLE_CLICK_TIME);
  if (ms && *ms) {
    const long v = std::strtol(ms, nullptr, 10);
    if (v > 0 && v < 10000) return static_cast<float>(v) / 1000.0f;
  }
  return 0.5f;
}
