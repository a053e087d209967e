// The per-frame wizard driver and the bottom bar.
#include "app/Installer-f/ins_common/ins_driver.h"

#include <string>

#include "app/Installer-f/ins_common/ins_globals.h"
#include "app/Installer-f/ins_common/ins_ui.h"
#include "app/Installer-f/ins_common/ins_wizard.h"
#include "app/Installer-f/utils/ins_state.h"
#include "core/TEX/tman.h"
#include "core/files/launch.h"
#include "core/installer/ins_registry.h"
#include "core/ui/alert.h"
#include "core/ui/hl_init.h"
#include "core/ui/xtim.h"
#include "core/utils/clock.h"
#include "core/utils/log.h"
#include "core/utils/translate.h"

const float btn_cuts[8][6] = {
    {0, 0, 0, 0, 0, 0},
    {56, 91, 96, 75, 54, 60},
    {145, 172, 181, 144, 212, 156},
    {246, 284, 256, 211, 312, 269},
    {357, 477, 422, 346, 480, 421},
    {489, 695, 611, 422, 673, 606},
    {605, 874, 762, 501, 840, 789},
    {691, 958, 859, 616, 921, 892},
};

namespace {

// Texture rows (in 128ths of the sheet's height) of the three strips.
constexpr float k_strip_hover[2] = {0.0f / 128, 22.0f / 128};
constexpr float k_strip_pressed[2] = {23.0f / 128, 45.0f / 128};
constexpr float k_strip_normal[2] = {46.0f / 128, 68.0f / 128};

// What the last frame's page showed, to tell a page that changes from one
// that sits still.
std::string s_last_page_text;

// The last drawn frame: the screen it began with, whether its page showed
// progress, and when it began (the driver's clock, microseconds).
struct drawn_frame {
  wizard_func* screen = nullptr;
  bool progress = false;
  int64_t start_us = 0;
};
drawn_frame s_drawn;
int64_t (*s_clock_us)() = &UTL_monotonic_us;

// A page a step filled that must be seen at once: the frame of the same
// pass draws it instead of calling go() again. Screen null: none.
struct stepped_page {
  wizard_func* screen = nullptr;
  wizard_screen page;
};
stepped_page s_stepped;

// Asks for the frame after this one as the page needs it (ins_next_frame_ms).
void want_next_frame(bool screen_changed, const wizard_screen& page) {
  std::string text = page.title;
  for (const std::string* part : {&page.body, &page.progress_label}) {
    text += '\x1f';
    text += *part;
  }
  const bool text_changed = text != s_last_page_text;
  s_last_page_text.swap(text);
  ui_want_frame_ms(ins_next_frame_ms(screen_changed, page.progress >= 0, text_changed));
}

void draw_layout() {
  ui_set_colour(112, 1, 1, 1);
  float w = 800;
  float h = 600;
  ui_view_size(&w, &h);
  const float bg[16] = {0, 0, 0, 0, 0, h, 0, h / 1024, w, h, w / 1024, h / 1024, w, 0, w / 1024, 0};
  ui_quad(manual_ref_background, 112, 1.0f, bg, 0);
  ui_panel(23, 10, 50, 190, 453, "", 1.0f);
  ui_panel(23, 210, 50, 580, 453, "", 1.0f);
}

void draw_sidebar(wizard_func* cur) {
  if (cur->owner == nullptr || cur->owner->screens.empty()) return;
  float y = 480;
  for (wizard_func* s : cur->owner->screens) {
    const std::string name = UTL_translate_string(s->name);
    if (s == cur)
      ui_text(77, 30, y, name, 170, 1, 0, 1.0f);
    else
      ui_text(54, 30, y, name, 170, 0, 0, 1.0f);
    y -= 20;
  }
}

void draw_page(const wizard_screen& page) {
  ui_text(52, 500, 480, page.title, 540, 1, 1, 1.0f);
  ui_text(52, 230, 440, page.body, 540, 0, 0, 1.0f);
  ui_page_shown(page.title, page.body);
}

// The boxes of the bottom-bar pictures drawn in the last frame, by kind
// (x0, y0, x1, y1); x1 < x0 for a kind not drawn.
float s_bar_boxes[8][4];

void run_choices(const wizard_screen& page) {
  for (size_t i = 0; i < page.choice_labels.size() && i < page.choice_targets.size(); ++i) {
    if (ui_button(500, 350.0f - 25.0f * static_cast<float>(i), 250, 0, 1, page.choice_labels[i],
                  "-"))
      g_wizard = page.choice_targets[i];
  }
}

void draw_progress(const wizard_screen& page) {
  ui_progress_shown(page.progress, page.progress_label);
  if (page.progress < 0) return;
  float ox = 0;
  float oy = 0;
  ui_window_offset(&ox, &oy);
  const float r = ins_progress_right(page.progress);
  ui_bar(5, 500 - ox, 155 - oy, 520, 0, 1.0f);
  ui_bar(6, (240 + r) / 2 - ox, 155 - oy, r - 240, 0, 1.0f);
  ui_text(52, 242, 120, page.progress_label, 520, 0, 0, 1.0f);
}

// The width of a bottom-bar picture in the current language's sheet.
float picture_width(interface_rect_t kind) {
  const int c = mnw.language >= 0 && mnw.language <= 5 ? mnw.language : 0;
  return btn_cuts[kind + 1][c] - btn_cuts[kind][c];
}

// Each picture's bar reaches 10 units beyond it on both sides; neighbouring
// bars keep this much room between them.
constexpr float k_bar_margin = 10;
constexpr float k_bar_gap = 6;

// The centre of the buy-now picture: the middle of the bar, unless its bar
// would come closer to its neighbours than the gap (a long word in some
// languages); then the middle of the room between them.
float buy_now_centre(const wizard_screen& page) {
  float left_end = 0;  // right end of the left group's last bar
  if (page.next != k_wizard_quit)
    left_end = picture_width(irect_quit) + 60 + picture_width(irect_prefs) + k_bar_margin;
  const float next_w = picture_width(page.next == k_wizard_quit ? irect_quit : irect_next);
  const float back_start = 760 - (next_w + 20) - picture_width(irect_back) - k_bar_margin;
  const float half = picture_width(irect_buy_now) / 2 + k_bar_margin;
  if (400 - half >= left_end + k_bar_gap && 400 + half <= back_start - k_bar_gap) return 400;
  return (left_end + back_start) / 2;
}

// Returns true when Quit was pressed and allowed (cur is closed then).
bool run_bottom_bar(wizard_func* cur, const wizard_screen& page) {
  int w = 0;
  bool quitting = false;
  if (page.next != k_wizard_quit) {
    if (interface_rect(30, 12, irect_quit, 1, &w, 1, icol_normal) && cur->check_can_close()) {
      cur->close();
      ui_quit_app();
      quitting = true;
    }
    const int prefs_on = page.settings_button != 0;
    if (interface_rect(static_cast<float>(w + 40), 12, irect_prefs, 1, &w, prefs_on,
                       prefs_on ? icol_normal : icol_disabled) &&
        prefs_on)
      ui_run_prefs();
  }
  if (interface_rect(buy_now_centre(page), 12, irect_buy_now, 0, nullptr, 1, icol_normal))
    ins_open_lookup_page("/_lookup_10_/buy_now_330.html");

  int clicked = 0;
  if (page.next == k_wizard_none) {
    clicked = interface_rect(770, 12, irect_next, -1, &w, 0, icol_disabled);
  } else if (page.next == k_wizard_quit) {
    clicked = interface_rect(770, 12, irect_quit, -1, &w, 1, icol_normal);
  } else if (mnw.return_hit) {
    mnw.return_hit = 0;
    g_wizard = page.next;
  } else {
    clicked = interface_rect(770, 12, irect_next, -1, &w, 1, icol_normal);
  }
  if (clicked && page.next != k_wizard_none) {
    mnw.return_hit = 0;
    g_wizard = page.next;
  }
  const int back_on = page.back != k_wizard_none;
  if (interface_rect(static_cast<float>(760 - w), 12, irect_back, -1, nullptr, back_on,
                     back_on ? icol_normal : icol_disabled) &&
      back_on)
    g_wizard = page.back;
  return quitting;
}

// Starts the simulator when the change of screen asked for it; when that
// fails, or the copy's install has not finished, the warning shows and
// the screen that asked stays.
void launch_if_asked(wizard_func* cur) {
  if (g_wizard == k_wizard_launch_sim) {
    const std::string app = dest_dir_path + launch_app_name;
    if (UTL_is_unfinished(dest_dir_path) || launch_app(app, "", 1) == -1) {
      ins_launch_failed(app.c_str());
      g_wizard = wizard_open_chain(cur);
    }
  }
}

}  // namespace

int ins_next_frame_ms(bool screen_changed, bool shows_progress, bool text_changed) {
  if (screen_changed) return 0;
  if (shows_progress) return k_progress_step_ms;
  if (text_changed) return 33;
  return -1;
}

bool ins_pass_is_step(bool same_screen, bool showed_progress, bool input, int64_t since_drawn_us) {
  return same_screen && showed_progress && !input && since_drawn_us >= 0 &&
         since_drawn_us < static_cast<int64_t>(k_progress_frame_ms) * 1000;
}

void ins_driver_set_clock_for_tests(int64_t (*now_us)()) {
  s_clock_us = now_us ? now_us : &UTL_monotonic_us;
  s_drawn = drawn_frame();
  s_stepped = stepped_page();
}

float ins_progress_right(float progress) {
  const float v = progress * 0.96f + 0.04f;
  if (v < 0.04f) return 260.8f;
  if (v > 1.0f) return 760.0f;
  return 240.0f + 520.0f * v;
}

int interface_rect(float x, float y, interface_rect_t kind, int align, int* width_out, int enabled,
                   interface_col_t look) {
  const int c = mnw.language >= 0 && mnw.language <= 5 ? mnw.language : 0;
  const float left = btn_cuts[kind][c];
  const float right = btn_cuts[kind + 1][c];
  const float w = right - left;
  if (width_out != nullptr) *width_out = static_cast<int>(w + 20);
  const float x0 = align == 0 ? x - w / 2 : align == 1 ? x : x - w;
  const float x1 = x0 + w;
  const float y1 = y + 22;
  ui_set_colour(112, 1, 1, 1);
  s_bar_boxes[kind][0] = x0;
  s_bar_boxes[kind][1] = y;
  s_bar_boxes[kind][2] = x1;
  s_bar_boxes[kind][3] = y1;

  const bool inside =
      mnw.mouse_x >= x0 && mnw.mouse_x <= x1 && mnw.mouse_y >= y && mnw.mouse_y <= y1;
  int style = 11;
  const float* strip = k_strip_normal;
  if (enabled && inside) {
    if (mnw.held[0]) {
      style = 12;
      strip = k_strip_pressed;
    } else {
      strip = k_strip_hover;
    }
  } else if (look == icol_disabled) {
    style = 13;
  }
  ui_bar(style, (x0 + x1) / 2, (y + y1) / 2 - 0.5f, w + 20, 0, 1.0f);
  const float s0 = left / 1024;
  const float s1 = right / 1024;
  const float corners[16] = {x0, y,  s0, strip[0], x0, y1, s0, strip[1],
                             x1, y1, s1, strip[1], x1, y,  s1, strip[0]};
  ui_quad(manual_ref_elements, 112, look == icol_disabled ? 0.5f : 1.0f, corners, 1);
  return mnw.went_down[0] && inside ? 1 : 0;
}

void APP_handlemenu(int) {}

bool ins_bar_box(interface_rect_t kind, float* x0, float* y0, float* x1, float* y1) {
  const float* b = s_bar_boxes[kind];
  if (b[2] < b[0]) return false;
  *x0 = b[0];
  *y0 = b[1];
  *x1 = b[2];
  *y1 = b[3];
  return true;
}

void ins_launch_failed(const char* path) {
  skyrend_log_write(3, "INS", "Could not start %s\n", path);
  MACIBM_alert(UTL_translate_string("I could not start Skyrend:"), path,
               UTL_translate_string("Please check that the installation is complete."), "",
               alert_warning);
}

int APP_step() {
  if (ins_ui_get_hooks() == nullptr) return 0;
  wizard_func* cur = g_wizard;
  if (wizard_is_special(cur) || !ins_pass_is_step(cur == s_drawn.screen, s_drawn.progress,
                                                  mnw.took_event != 0 || mnw.return_hit != 0,
                                                  s_clock_us() - s_drawn.start_us))
    return 0;
  wizard_screen page;
  wizard_func* go_result = cur->go(page);
  if (go_result == cur && page.progress >= 1.0f) {
    // The work reached its end (the install finishing): its last step may
    // hold this thread a while, so this look is drawn now.
    s_stepped = {cur, std::move(page)};
    return 0;
  }
  g_wizard = wizard_change_screen(cur, go_result, go_result);
  if (g_wizard == cur) {
    ui_want_frame_ms(k_progress_step_ms);
    return 1;
  }
  // The page moved on by itself: the next page is drawn at once.
  if (g_wizard == k_wizard_none || g_wizard == k_wizard_quit) ui_quit_app();
  launch_if_asked(cur);
  ui_want_frame_ms(0);
  return 1;
}

void APP_update() {
  if (ins_ui_get_hooks() == nullptr) ins_ui_install_toolkit();
  const int64_t start_us = s_clock_us();
  ui_before_frame();  // may read the last frame's boxes
  for (auto& b : s_bar_boxes) b[0] = 1, b[2] = 0;
  draw_layout();
  if (g_wizard == k_wizard_none || g_wizard == k_wizard_quit || g_wizard == k_wizard_launch_sim) {
    // Only a frame after the program was told to end gets here.
    ui_quit_app();
    ui_after_frame();
    s_drawn = drawn_frame();
    s_stepped = stepped_page();
    return;
  }
  wizard_func* cur = g_wizard;
  draw_sidebar(cur);
  wizard_screen page;
  wizard_func* go_result = cur;
  if (s_stepped.screen == cur)
    page = std::move(s_stepped.page);  // filled by this pass's step
  else
    go_result = cur->go(page);
  s_stepped = stepped_page();
  g_wizard = go_result;
  draw_page(page);
  run_choices(page);
  draw_progress(page);
  if (run_bottom_bar(cur, page)) {
    // Quit was allowed, cur is closed and the quit requested: the program
    // ends after this frame, and no other screen may be opened.
    g_wizard = k_wizard_quit;
  } else {
    g_wizard = wizard_change_screen(cur, go_result, g_wizard);
    if (g_wizard == k_wizard_none || g_wizard == k_wizard_quit) ui_quit_app();
  }
  launch_if_asked(cur);
  want_next_frame(g_wizard != cur, page);
  s_drawn = {cur, page.progress >= 0, start_us};
  ui_after_frame();
  xtim.fresh = 0;
}
