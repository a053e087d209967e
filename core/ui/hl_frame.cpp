#include "core/ui/hl_frame.h"

#include "core/GUI/wins.h"
#include "core/OGL/OGL_transform.h"
#include "core/TEX/TEX_obj.h"
#include "core/TEX/tman.h"
#include "core/ui/hl_init.h"
#include "core/ui/qtim.h"
#include "core/ui/window_ids.h"
#include "core/ui/xtim.h"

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
  if (g_frame_hooks.clear_hit_flags) g_frame_hooks.clear_hit_flags();
  for (int b = 0; b < 2; ++b) {
    mnw.went_down[b] = 0;
    mnw.went_up[b] = 0;
  }
  mnw.key_went_down = 0;
  if (wins.wind_now == k_win_startup)
    wins.wind_now = k_win_main;  // the start-up view becomes the main window
  if (!s_win_started) {
    s_win_started = 1;
    wins.start_win(wins.wind_now);
  }
  if (g_frame_hooks.recorder_per_frame) g_frame_hooks.recorder_per_frame();
  return 1;
}

void MACIBM_post_event_proc() {
  mnw.cursor_request = 0;
  xtim.xtim_update();
  if (g_frame_hooks.show_worker_alerts) g_frame_hooks.show_worker_alerts();
  if (g_frame_hooks.run_repeat_keys) g_frame_hooks.run_repeat_keys();
  if (g_frame_hooks.refresh_commands) g_frame_hooks.refresh_commands();
  const bool menu_open = g_frame_hooks.in_any_menu && g_frame_hooks.in_any_menu();
  if (menu_open) MACIBM_handle_click(0);
  // A pass the driver takes as a step of its page alone draws nothing: the
  // last frame stays on the screen and keeps its widgets and focus ring.
  if (!menu_open && !WIN_is_dialog_window(wins.wind_now) && g_frame_hooks.app_step &&
      g_frame_hooks.app_step())
    return;
  if (g_frame_hooks.begin_focus_ring) g_frame_hooks.begin_focus_ring();

  // A dialog draws itself in its own loop before it pumps this pass: the
  // wizard, hover help and the menu bar must not be drawn over it.
  if (!WIN_is_dialog_window(wins.wind_now)) {
    if (g_frame_hooks.app_update) g_frame_hooks.app_update();
    xtim.fresh = 0;
    if (!WIN_is_dialog_window(wins.wind_now)) {  // the driver may have opened one
      if (g_frame_hooks.mouse_help_per_wind) g_frame_hooks.mouse_help_per_wind(wins.wind_now);
      if (g_frame_hooks.draw_menu_bar) g_frame_hooks.draw_menu_bar();
    }
  }
  if (g_frame_hooks.draw_menus) g_frame_hooks.draw_menus();

  qtim.mov_per_frame();  // the frame's one buffer swap
  TEX_obj::delete_some_texes();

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
  if (g_frame_hooks.select_an_item_click) g_frame_hooks.select_an_item_click();
  if (g_frame_hooks.clear_popup_owner) g_frame_hooks.clear_popup_owner();
  if (MACIBM_window_keeps_close_box_clicks(wins.wind_now)) return;
  if (MACIBM_in_close_box(mnw.mouse_x, mnw.mouse_y, wins.wind_dx, wins.wind_dy)) MACIBM_close_win();
}

void MACIBM_close_win() {
  if (g_frame_hooks.zap_boxes) g_frame_hooks.zap_boxes(1);
  OGL_sbuff();
  if (g_frame_hooks.clear_return_escape) g_frame_hooks.clear_return_escape();
  wins.start_win(k_win_main);
}
