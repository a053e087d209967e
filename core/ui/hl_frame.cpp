#include "core/ui/hl_frame.h"

#include "core/GUI/wins.h"
#include "core/OGL/OGL_transform.h"
#include "core/TEX/TEX_obj.h"
#include "core/TEX/tman.h"
#include "core/ui/butn.h"
#include "core/ui/cmnd.h"
#include "core/ui/focus.h"
#include "core/ui/help.h"
#include "core/ui/hl_init.h"
#include "core/ui/keys.h"
#include "core/ui/mbar.h"
#include "core/ui/qtim.h"
#include "core/ui/recorder.h"
#include "core/ui/window_ids.h"
#include "core/ui/xtim.h"
#include "platform/sdl/WIN_app.h"

constinit MACIBM_frame_hooks_t g_frame_hooks;

namespace {

constexpr int k_elements_flags = 0x240482;
constexpr int k_load_at_startup = 2;

int s_win_started = 0;  // the first pre-event hook has set the window up
int s_last_lang = 8;    // language of the sheet loaded last; 8 matches none

}  // namespace

void MACIBM_frame_reset_for_tests() {
  s_win_started = 0;
  s_last_lang = 8;
}

const char* MACIBM_elements_sheet_path(int language) {
  switch (language) {
    case 1:
      return "RESOURCE:elements_French.png";
    case 2:
      return "RESOURCE:elements_German.png";
    case 3:
      return "RESOURCE:elements_Russian.png";
    case 4:
      return "RESOURCE:elements_Italian.png";
    case 5:
      return "RESOURCE:elements_Spanish.png";
    default:
      return "RESOURCE:elements_English.png";
  }
}

bool MACIBM_in_close_box(float x, float y, float w, float h) {
  if (y < h - 20 || y > h) return false;
  return (x >= 0 && x <= 25) || (x >= w - 25 && x <= w);
}

bool MACIBM_window_keeps_close_box_clicks(int id) {
  return id == k_win_main || WIN_dialog_reads_hit_flags(id);
}

int MACIBM_pre_event_proc() {
  // This frame's key hits start cleared.
  for (const mnw_key_hit& k : k_mnw_key_hits) mnw.*k.flag = 0;
  // So do the one-frame mouse and key flags.
  for (int b = 0; b < 2; ++b) {
    mnw.went_down[b] = 0;
    mnw.went_up[b] = 0;
  }
  mnw.key_went_down = 0;
  // The start-up view becomes the main window.
  if (wins.wind_now == k_win_startup) wins.wind_now = k_win_main;
  // The current window is set up once, by the first frame.
  if (!s_win_started) {
    s_win_started = 1;
    wins.start_win(wins.wind_now);
  }
  // The interaction recorder's frame (idle: nothing records or plays back).
  interaction_recorder::instance().per_frame();
  return 1;
}

void MACIBM_post_event_proc() {
  // Whether this pass took an event, for the installer's pages.
  mnw.took_event = WIN_pass_took_event();
  // No cursor asked for yet this frame.
  mnw.cursor_request = 0;
  // The frame clock: frame times, click timing, once-per-interval flags.
  xtim.xtim_update();
  // Alerts raised on worker threads show now, over whatever is current.
  if (g_frame_hooks.show_worker_alerts) g_frame_hooks.show_worker_alerts();
  // Held key bindings are pressed again.
  keys.run_repeat_keys();
  // The command table's per-frame refresh.
  cmnd.refresh_all_HACK();
  // The mouse over another menu's title while a menu is open: it is a click.
  const bool menu_open = mbar.mbar_in_any_menu();
  if (menu_open) MACIBM_handle_click(0);
  // A pass the driver takes as a step of its page alone draws nothing: the
  // last frame stays on the screen and keeps its widgets and focus ring.
  if (!menu_open && !WIN_is_dialog_window(wins.wind_now) && g_frame_hooks.app_step &&
      g_frame_hooks.app_step())
    return;
  // The focus ring is rebuilt by the widgets drawn from here on.
  BTN_begin_focus_ring();
  // A dialog draws itself in its own loop before it pumps this pass: the
  // wizard, hover help and the menu bar must not be drawn over it.
  if (!WIN_is_dialog_window(wins.wind_now)) {
    // The installer's frame.
    if (g_frame_hooks.app_update) g_frame_hooks.app_update();
    xtim.fresh = 0;
    // Help and the menu bar, unless the driver opened a dialog.
    if (!WIN_is_dialog_window(wins.wind_now)) {
      help.mouse_help_per_wind(wins.wind_now);
      mbar.mbar_draw_menu_bar();
    }
  }
  // Open menus and pop-up lists, over dialogs too.
  mbar.mbar_draw_menus();
  // The frame's one buffer swap.
  qtim.mov_per_frame();
  // Texture names that other threads released.
  TEX_obj::delete_some_texes();
  // The language's button sheet, when the language changed.
  if (mnw.language != s_last_lang) {
    const char* path = MACIBM_elements_sheet_path(mnw.language);
    if (g_frame_hooks.load_elements_sheet)
      g_frame_hooks.load_elements_sheet(path);
    else
      tman.load_texture(tex_fail_alert, manual_ref_elements, k_elements_flags, k_load_at_startup,
                        path);
    s_last_lang = mnw.language;
  }
}

void MACIBM_event_proc_once() {
  if (g_frame_hooks.event_loop_once)
    g_frame_hooks.event_loop_once(MACIBM_pre_event_proc, MACIBM_post_event_proc);
}

void MACIBM_handle_click(int) {
  mbar.mbar_select_an_item_click();
  mbar.popup_owner = 0;
  if (MACIBM_window_keeps_close_box_clicks(wins.wind_now)) return;
  if (MACIBM_in_close_box(mnw.mouse_x, mnw.mouse_y, wins.wind_dx, wins.wind_dy)) MACIBM_close_win();
}

void MACIBM_close_win() {
  (void)BTN_zap_boxes(1);
  OGL_sbuff();
  mnw.return_hit = mnw.escape_hit = 0;
  wins.start_win(k_win_main);
}
