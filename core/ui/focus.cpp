#include "core/ui/focus.h"

#include <cstddef>

#include "core/GUI/GUI_dispatch.h"
#include "core/GUI/wins.h"
#include "core/ui/window_ids.h"
#include "core/ui/xtim.h"

std::vector<focus_info_t> focus_ring;
focus_id_t focus_id = 0;

namespace {

bool is_tab_press(int key_code, int flags) {
  return key_code == 9 && !(flags & 16);
}

// Printable by the "C" locale's classes, for values 0..127 only.
bool is_print_ascii(int c) {
  return c >= 32 && c <= 126;
}

// Window set-up begins the ring and drops the focus of the window it leaves;
// the frame clock and the retained-widget dispatcher drop it on a press.
// The hook table is constant-initialised, so setting it from a static object
// is independent of link order.
struct focus_window_hooks {
  focus_window_hooks() {
    wins_class::hooks.begin_focus_ring = BTN_begin_focus_ring;
    wins_class::hooks.unfocus_any = BTN_unfocus_any;
    xtim_class::hooks.unfocus_any = BTN_unfocus_any;  // every mouse press
    gui_event_dispatcher::hooks.unfocus_any = BTN_unfocus_any;
  }
} s_focus_window_hooks;

}  // namespace

int BTN_focus_class(int c, int key_code, int flags) {
  if (key_code == 9) return k_focus_tab;
  if (key_code == 8 || key_code == 46) return k_focus_delete;
  if (key_code == 13 || key_code == 187 || key_code == 188) return k_focus_return;
  if (key_code == 27) return k_focus_escape;
  if (key_code >= 33 && key_code <= 40) return k_focus_nav;
  if (c == '+' || c == '-') return k_focus_sign;
  if (c >= '0' && c <= '9') return k_focus_digits;
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) return k_focus_letters;
  if (c > 127 || is_print_ascii(c)) return k_focus_print;
  if ((flags & 4) && (key_code == 67 || key_code == 86 || key_code == 88)) return k_focus_clip;
  return k_focus_control;
}

void BTN_begin_focus_ring() {
  focus_ring.clear();
}

int BTN_register_focus(focus_id_t id, int* chars, int* key_codes, int* flags, focus_id_t* focus_ids,
                       int* count, int capacity, int accept_mask, int take_focus) {
  focus_ring.push_back({id, chars, key_codes, flags, focus_ids, count, capacity, accept_mask});
  if (take_focus && id != 0) focus_id = id;
  // 0 means "no focus": a widget whose id is 0 never owns the keyboard.
  return id != 0 && focus_id == id ? 1 : 0;
}

void BTN_unfocus_any() {
  focus_id = 0;
}

int BTN_dispatch_to_focus(int character, int key_code, int flags) {
  if (wins.wind_now == k_win_alert) return 0;

  std::size_t at = focus_ring.size();
  if (focus_id != 0) {
    for (std::size_t i = 0; i < focus_ring.size(); ++i)
      if (focus_ring[i].id == focus_id) {
        at = i;
        break;
      }
    if (at == focus_ring.size()) focus_id = 0;  // not drawn in the last frame
  }
  if (focus_id == 0) {
    if (!is_tab_press(key_code, flags) || focus_ring.empty()) return 0;
    focus_id = focus_ring.front().id;
    return 1;
  }

  const focus_info_t& e = focus_ring[at];
  if (is_tab_press(key_code, flags) && !(e.accept_mask & k_focus_tab)) {
    const std::size_t n = focus_ring.size();
    const std::size_t next = (flags & 1) ? (at + n - 1) % n : (at + 1) % n;
    focus_id = focus_ring[next].id;
    return 1;
  }

  if (!(e.accept_mask & BTN_focus_class(character, key_code, flags))) return 0;
  const int i = *e.count;
  // A full queue drops the event; it still counts as the widget's.
  if (i < 0 || i >= e.capacity) return 1;
  e.chars[i] = character;
  e.key_codes[i] = key_code;
  e.flags[i] = flags;
  e.focus_ids[i] = focus_id;
  *e.count = i + 1;
  return 1;
}
