/*
 * Turns key events into interface state: each key goes to the focus ring first, then a key-down
 * raises the shared record's hit flags, closes or stops in sub-windows and stores the typed
 * character, and finally the key presses or releases matching bindings. keys_io(0) rebuilds the
 * bindings from the default command table, and run_repeat_keys presses every held binding again
 * once per frame.
 */
#include "core/ui/keys.h"

#include <vector>

#include "core/GUI/wins.h"
#include "core/ui/cmnd.h"
#include "core/ui/focus.h"
#include "core/ui/help.h"
#include "core/ui/hl_delegate.h"
#include "core/ui/hl_frame.h"
#include "core/ui/hl_init.h"
#include "core/ui/window_ids.h"

keys_class keys;
constinit keys_class::hooks_t keys_class::hooks = {MACIBM_close_win};

namespace {

constexpr int k_flag_mods = 7;
constexpr int k_flag_fresh_down = 8;
constexpr int k_flag_up = 16;

bool is_return(int key_code) {
  return key_code == 13 || key_code == 187;
}

}  // namespace

void keys_class::keys_io(int io) {
  if (io != 0) return;
  // Rebuilt from scratch on each call, so a second call does not duplicate bindings.
  m_bindings.assign(k_command_count, key_binding{0, 0, 0, 0});
  for (int i = 0; i < k_command_count; ++i) {
    m_bindings[i].key_code = default_commands[i].key;
    m_bindings[i].modifiers = default_commands[i].modifiers;
    m_bindings[i].cmnd_id = cmnd.get_cmnd_by_name(default_commands[i].path);
  }
  // Commands without a default key leave a zero key code and are dropped here.
  std::erase_if(m_bindings, [](const key_binding& b) { return b.key_code == 0; });
}

void keys_class::handle_key(int character, int key_code, int flags) {
  if (BTN_dispatch_to_focus(character, key_code, flags)) return;

  const int window = wins.wind_now;
  if (!(flags & k_flag_up)) {
    for (const mnw_key_hit& k : k_mnw_key_hits)
      if (k.key_code == key_code) mnw.*k.flag = 1;
    if (window != k_win_main) {
      const bool hit = mnw.return_hit || mnw.escape_hit;
      if (WIN_dialog_reads_hit_flags(window)) {
        if (hit) return;
      } else if (hit) {
        if (hooks.close_win) hooks.close_win();
        return;
      }
    }
    if (character > 0 && character < 128) mnw.typed_char = character;
  }

  if (window == k_win_save) return;
  // While keys are locked, only the two return codes reach the bindings.
  if (mnw.keys_locked && !is_return(key_code)) return;
  for (key_binding& b : m_bindings) {
    if (b.key_code != key_code) continue;
    // Modifiers must match exactly: a binding with modifiers 1 fires for flags 9 (Shift, fresh
    // down) but not for 13, nor for a repeat that lacks flag 8.
    if (b.modifiers == (flags & k_flag_mods) && (flags & k_flag_fresh_down)) {
      cmnd.press_one(b.cmnd_id);
      b.held = 1;
    }
    if (b.held && (flags & k_flag_up)) {
      cmnd.release_one(b.cmnd_id);
      b.held = 0;
    }
  }
}

void keys_class::run_repeat_keys() {
  for (const key_binding& b : m_bindings)
    if (b.held) cmnd.press_always(b.cmnd_id);
}
