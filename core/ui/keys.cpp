#include "core/ui/keys.h"

#include <vector>

#include "core/GUI/wins.h"
#include "core/ui/cmnd.h"
#include "core/ui/focus.h"
#include "core/ui/help.h"
#include "core/ui/hl_delegate.h"
#include "core/ui/hl_frame.h"
#include "core/ui/hl_init.h"
#include "core/ui/mbar.h"

int return_hit = 0;
int escape_hit = 0;
int delete_hit = 0;

keys_class keys;
constinit keys_class::hooks_t keys_class::hooks = {MACIBM_close_win};

namespace {

constexpr int k_flag_mods = 7;
constexpr int k_flag_fresh_down = 8;
constexpr int k_flag_up = 16;

bool is_return(int key_code) {
  return key_code == 13 || key_code == 187;
}

// Dialogs that read the hit flags themselves rather than being closed.
bool reads_hit_flags(int window) {
  return (window >= 994 && window <= 997) || (window >= 999 && window <= 1005);
}

void clear_hit_flags() {
  return_hit = escape_hit = delete_hit = 0;
}
void clear_return_escape() {
  return_hit = escape_hit = 0;
}

}  // namespace

void BTN_install_toolkit_hooks() {
  g_frame_hooks.clear_hit_flags = clear_hit_flags;
  g_frame_hooks.clear_return_escape = clear_return_escape;
  g_frame_hooks.run_repeat_keys = [] { keys.run_repeat_keys(); };
  g_frame_hooks.refresh_commands = [] { cmnd.refresh_all_HACK(); };
  g_frame_hooks.in_any_menu = [] { return mbar.mbar_in_any_menu() ? 1 : 0; };
  g_frame_hooks.begin_focus_ring = BTN_begin_focus_ring;
  g_frame_hooks.mouse_help_per_wind = [](int id) { help.mouse_help_per_wind(id); };
  g_frame_hooks.draw_menu_bar = [] { mbar.mbar_draw_menu_bar(); };
  g_frame_hooks.draw_menus = [] { mbar.mbar_draw_menus(); };
  g_frame_hooks.select_an_item_click = [] { mbar.mbar_select_an_item_click(); };
  g_frame_hooks.clear_popup_owner = [] { mbar.popup_owner = 0; };
  g_delegate_hooks.select_an_item_release = [] { return mbar.mbar_select_an_item_release(); };
  if (static_cast<int>(mbar.menus.size()) < mbar_class::k_slots) mbar.mbar_nuke_menus(1);
}

void keys_class::keys_io(int io) {
  if (io != 0) return;
  BTN_install_toolkit_hooks();
  m_bindings.assign(41, key_binding{0, 0, 0, 0});
  for (int i = 0; i < 41; ++i) {
    m_bindings[i].key_code = default_commands[i].key;
    m_bindings[i].modifiers = default_commands[i].modifiers;
    m_bindings[i].cmnd_id = cmnd.get_cmnd_by_name(default_commands[i].path);
  }
  std::erase_if(m_bindings, [](const key_binding& b) { return b.key_code == 0; });
}

void keys_class::handle_key(int character, int key_code, int flags) {
  if (BTN_dispatch_to_focus(character, key_code, flags)) return;

  const int window = wins.wind_now;
  if (!(flags & k_flag_up)) {
    if (is_return(key_code)) return_hit = 1;
    if (key_code == 27) escape_hit = 1;
    if (key_code == 8 || key_code == 46) delete_hit = 1;
    if (window != 0) {
      const bool hit = return_hit || escape_hit;
      if (reads_hit_flags(window)) {
        if (hit) return;
      } else if (hit) {
        if (hooks.close_win) hooks.close_win();
        return;
      }
    }
    if (character > 0 && character < 128) mnw.typed_char = character;
  }

  if (window == 1000) return;
  if (mnw.keys_locked && !is_return(key_code)) return;
  for (key_binding& b : m_bindings) {
    if (b.key_code != key_code) continue;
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
