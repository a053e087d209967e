// The per-frame hooks' neighbours in the toolkit. Kept apart from the hooks
// themselves so that their tests can run them against stand-ins.
#include "core/ui/butn.h"
#include "core/ui/cmnd.h"
#include "core/ui/focus.h"
#include "core/ui/help.h"
#include "core/ui/hl_delegate.h"
#include "core/ui/hl_frame.h"
#include "core/ui/keys.h"
#include "core/ui/mbar.h"
#include "core/ui/recorder.h"

// Fills g_frame_hooks with small forwarders to the toolkit's shell pieces: hit-flag clearing, the
// recorder's frame, key repeat, command refresh, menu state and drawing, hover help, the focus
// ring and the widget hit boxes. It also points the key handling's close_win at MACIBM_close_win
// and the delegate hooks' select_an_item_release at the menu bar. It is meant to run once at
// start-up.
void MACIBM_install_frame_hooks() {
  MACIBM_frame_hooks_t& h = g_frame_hooks;
  h.clear_hit_flags = [] { return_hit = escape_hit = delete_hit = 0; };
  h.clear_return_escape = [] { return_hit = escape_hit = 0; };
  h.recorder_per_frame = [] { interaction_recorder::instance().per_frame(); };
  h.run_repeat_keys = [] { keys.run_repeat_keys(); };
  h.refresh_commands = [] { cmnd.refresh_all_HACK(); };
  h.in_any_menu = [] { return mbar.mbar_in_any_menu() ? 1 : 0; };
  h.begin_focus_ring = BTN_begin_focus_ring;
  h.mouse_help_per_wind = [](int id) { help.mouse_help_per_wind(id); };
  h.draw_menu_bar = [] { mbar.mbar_draw_menu_bar(); };
  h.draw_menus = [] { mbar.mbar_draw_menus(); };
  h.select_an_item_click = [] { mbar.mbar_select_an_item_click(); };
  h.clear_popup_owner = [] { mbar.popup_owner = 0; };
  h.zap_boxes = [](int pressed) { (void)BTN_zap_boxes(pressed); };
  keys_class::hooks.close_win = MACIBM_close_win;
  g_delegate_hooks.select_an_item_release = [] { return mbar.mbar_select_an_item_release(); };
}
