/*
 * Connects the platform window's and application's callbacks to the program's input state. Each
 * window callback gets its delegate back through refcon, records the interaction while a recording
 * runs, converts pixels to interface units in mnw, and offers the event to the retained-widget
 * dispatcher before it updates the mnw flags, the key handler or the menu bar. Playback feeds a
 * recorded list back through the same handlers. The application delegate raises mnw flags and
 * sends formatted log text to the log. g_delegate_hooks supplies the console count, the shift key,
 * resizing and window lookup, and every empty entry has a default.
 */
#include "core/ui/hl_delegate.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "core/GUI/GUI_dispatch.h"
#include "core/GUI/wins.h"
#include "core/ui/hl_display.h"
#include "core/ui/hl_frame.h"
#include "core/ui/hl_init.h"
#include "core/ui/keys.h"
#include "core/ui/mbar.h"
#include "core/ui/xtim.h"
#include "core/utils/log.h"

// constinit zero-fills every entry before any static constructor runs, so each null entry takes
// its default: one console, no shift, and the display layer's resize.
constinit MACIBM_delegate_hooks_t g_delegate_hooks;

namespace {

// Interaction types of the window source.
enum {
  // These values are stored as the interaction type and decoded by the switch in
  // playback_per_frame, so the two must agree.
  k_rec_down = 0,
  k_rec_up = 1,
  k_rec_move = 2,
  k_rec_wheel = 3,
  k_rec_key_down = 4,
  k_rec_key_up = 5
};

bool recording() {
  return interaction_recorder::instance().recording_in_progress();
}

// Without the hook there is one console, so place_mouse never takes the side-by-side case.
int console_count() {
  return g_delegate_hooks.console_count ? g_delegate_hooks.console_count() : 1;
}

// refcon is the `this` the constructor stored in the callback table.
skyrend_window_delegate* self(void* refcon) {
  return static_cast<skyrend_window_delegate*>(refcon);
}

// The view took a new size: the hook when one is installed (tests watch
// resizes through it), else the display layer's live resize.
void live_resize(int w, int h) {
  if (g_delegate_hooks.live_resize)
    g_delegate_hooks.live_resize(w, h);
  else
    MACIBM_live_resize(w, h);
}

}  // namespace

skyrend_window_delegate::skyrend_window_delegate(WIN_ogl_window* w, int c)
    : interaction_recording_source(k_recording_source_window), window(w), console(c) {
  // The callbacks are static functions; refcon is how each one reaches its delegate.
  callbacks.refcon = this;
  callbacks.mouse_down = &skyrend_window_delegate::mouse_down;
  callbacks.mouse_up = &skyrend_window_delegate::mouse_up;
  callbacks.mouse_move = &skyrend_window_delegate::mouse_move;
  callbacks.mouse_wheel = &skyrend_window_delegate::mouse_wheel;
  callbacks.repaint = &skyrend_window_delegate::repaint;
  callbacks.resized = &skyrend_window_delegate::resized;
  callbacks.key_press_down = &skyrend_window_delegate::key_press_down;
  callbacks.key_press_up = &skyrend_window_delegate::key_press_up;
}

// Window pixels with y measured from the top become interface units with y from the bottom. With
// ui_scale 2 and y_pix 800, the pixel (100, 700) gives (50, 50) before the window offsets. Console
// 1 of two is shifted right by console 0's width, takes no offsets and sets wind_clicked to 0.
void skyrend_window_delegate::place_mouse(int x, int y) const {
  const float s = ogl_view.ui_scale;
  mnw.mouse_x = static_cast<float>(x) / s;
  mnw.mouse_y = static_cast<float>(ogl_view.y_pix - y) / s;
  if (console_count() == 2 && console == 1) {
    // Console 1 stands to the right of console 0.
    wins.wind_clicked = 0;
    mnw.mouse_x += static_cast<float>(ogl_view.x_pix) / s;
  } else {
    wins.wind_clicked = wins.wind_id;
    mnw.mouse_x -= ogl_view.x_off;
    mnw.mouse_y -= ogl_view.y_off;
  }
}

// Unlike mnw, the record keeps raw pixels (only y is flipped), and count is always 1.
click_event_info_t skyrend_window_delegate::click_record(int x, int y, int button) {
  click_event_info_t e;
  e.x = static_cast<float>(x);
  e.y = static_cast<float>(ogl_view.y_pix - y);
  e.button = button;
  e.count = 1;
  e.time = xtim.elapsed.load();
  return e;
}

void skyrend_window_delegate::mouse_down(void* refcon, int x, int y, int button) {
  skyrend_window_delegate* d = self(refcon);
  if (recording()) d->record_interaction(k_rec_down, {(float)x, (float)y, (float)button});
  d->place_mouse(x, y);
  // The press reaches mnw and the click handler only when the dispatcher returns non-zero.
  if (gui_event_dispatcher::event_mouse_down(click_record(x, y, button), 1) != 0) {
    if (button == 0 || button == 1) mnw.went_down[button] = 1;
    MACIBM_handle_click(button);
  }
}

void skyrend_window_delegate::mouse_up(void* refcon, int x, int y, int button) {
  skyrend_window_delegate* d = self(refcon);
  if (recording()) d->record_interaction(k_rec_up, {(float)x, (float)y, (float)button});
  d->place_mouse(x, y);
  if (gui_event_dispatcher::event_mouse_up(click_record(x, y, button)) == 0) return;
  // Only buttons 0 and 1 set the edge flags; any other button goes straight to the menu release.
  if (button == 0 || button == 1) {
    mnw.went_up[button] = 1;
    // A still click that has just opened a menu or the pop-up list leaves
    // it open.
    if (xtim.elapsed.load() < mnw.press_time[button] + 1.0f &&
        std::fabs(mnw.mouse_x - mnw.menu_click_x) < 3 &&
        std::fabs(mnw.mouse_y - mnw.menu_click_y) < 3)
      return;
  }
  mbar.mbar_select_an_item_release();
}

void skyrend_window_delegate::mouse_move(void* refcon, int x, int y) {
  skyrend_window_delegate* d = self(refcon);
  if (recording()) d->record_interaction(k_rec_move, {(float)x, (float)y});
  d->internal_move(x, y, false);
}

void skyrend_window_delegate::internal_move(int x, int y, bool from_playback) {
  // During playback, live moves are dropped so that only recorded moves place the mouse. Drag
  // events go out for both buttons, and the mouse is placed after them.
  if (interaction_recorder::instance().playback_in_progress() && !from_playback) return;
  const float view_y = static_cast<float>(ogl_view.y_pix - y);
  gui_event_dispatcher::event_mouse_move(static_cast<float>(x), view_y);
  gui_event_dispatcher::event_mouse_drag(click_record(x, y, 0));
  gui_event_dispatcher::event_mouse_drag(click_record(x, y, 1));
  place_mouse(x, y);
}

void skyrend_window_delegate::mouse_wheel(void* refcon, int x, int y, int axis, int delta) {
  skyrend_window_delegate* d = self(refcon);
  if (recording())
    d->record_interaction(k_rec_wheel, {(float)x, (float)y, (float)axis, (float)delta});
  d->place_mouse(x, y);
  // The wheel total grows only when the dispatcher returns non-zero.
  if (gui_event_dispatcher::event_mouse_wheel(static_cast<float>(x),
                                              static_cast<float>(ogl_view.y_pix - y), delta) != 0)
    mnw.wheel_sum += delta;
}

int skyrend_window_delegate::key_press_down(void* refcon, int ch, int vkey, int flags) {
  skyrend_window_delegate* d = self(refcon);
  if (recording()) d->record_interaction(k_rec_key_down, {(float)ch, (float)vkey, (float)flags});
  // Presses and releases reach keys.handle_key with the same arguments; the flags tell them apart.
  keys.handle_key(ch, vkey, flags);
  mnw.key_went_down = 1;
  mnw.key_held = 1;
  return 0;
}

int skyrend_window_delegate::key_press_up(void* refcon, int ch, int vkey, int flags) {
  skyrend_window_delegate* d = self(refcon);
  if (recording()) d->record_interaction(k_rec_key_up, {(float)ch, (float)vkey, (float)flags});
  keys.handle_key(ch, vkey, flags);
  mnw.key_held = 0;
  return 0;
}

void skyrend_window_delegate::resized(void* refcon, int w, int h) {
  skyrend_window_delegate* d = self(refcon);
  // A report of the size ogl_view already has does nothing. With two consoles, the other window is
  // given the same size.
  if (w == ogl_view.x_pix && h == ogl_view.y_pix) return;
  if (console_count() == 2 && g_delegate_hooks.console_window && g_delegate_hooks.set_window_size) {
    WIN_ogl_window* other = g_delegate_hooks.console_window(d->console == 0 ? 1 : 0);
    if (other) g_delegate_hooks.set_window_size(other, w, h);
  }
  live_resize(w, h);
}

void skyrend_window_delegate::repaint(void*) {
  // A repaint redraws by starting the current window again.
  wins.start_win(wins.wind_now);
}

// ---------------------------------------------------------------------------
// Playback (nothing in the installer starts one)

void skyrend_window_delegate::start_playback(std::list<interaction> interactions) {
  // Resets the lateness statistics that stop_playback reports.
  playback = std::move(interactions);
  delta_sum = 0;
  played = 0;
}

void skyrend_window_delegate::stop_playback() {
  playback.clear();
  printf("\n");
  // The mean of (recorded time - clock) over the interactions played; with none played it prints
  // 0.
  printf("Avg. delta t: %f\n", played ? delta_sum / static_cast<float>(played) : 0.0f);
}

void skyrend_window_delegate::playback_per_frame() {
  const float now = xtim.elapsed.load();
  int n = 0;
  // Interactions due up to 10 ms ahead are played now. An interaction at 2.005 with the clock at
  // 2.0 plays and adds +0.005 to delta_sum; late ones add negative values.
  while (!playback.empty() && playback.front().time <= now + 0.01f) {
    interaction it = playback.front();
    playback.pop_front();
    ++played;
    ++n;
    delta_sum += it.time - now;
    // Arguments missing from a record read as 0.
    auto arg = [&it](size_t i) { return i < it.args.size() ? static_cast<int>(it.args[i]) : 0; };
    bool stop = false;
    switch (it.type) {
      case k_rec_down:
        mouse_down(this, arg(0), arg(1), arg(2));
        stop = true;  // one press per frame, so its frame sees it
        break;
      case k_rec_up:
        mouse_up(this, arg(0), arg(1), arg(2));
        break;
      case k_rec_move:
        internal_move(arg(0), arg(1), true);
        break;
      case k_rec_wheel:
        mouse_wheel(this, arg(0), arg(1), arg(2), arg(3));
        break;
      case k_rec_key_down:
        key_press_down(this, arg(0), arg(1), arg(2));
        break;
      case k_rec_key_up:
        key_press_up(this, arg(0), arg(1), arg(2));
        break;
      default:
        printf("Unknown interaction type: %d", it.type);
        break;
    }
    if (stop) break;
  }
  if (n >= 3) printf("Played %d interactions this frame.\n", n);
}

// ---------------------------------------------------------------------------
// Application delegate

namespace {

void app_got_new_dvd(void*) {
  mnw.new_disk = 1;
}
void app_got_new_joy(void*) {
  mnw.new_joystick = 1;
}

// Formats into a 10-byte buffer first. Longer text is formatted again at its exact size: for 25
// characters, n is 25, the string grows to 26 for the terminator and is then cut back to 25. A
// formatting error logs nothing and returns 0.
int app_log_func(void*, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  std::string text;
  char small[10];
  va_list copy;
  // The first vsnprintf uses up a va_list, so it gets a copy and `ap` stays fresh for the second
  // pass.
  va_copy(copy, ap);
  const int n = vsnprintf(small, sizeof small, format, copy);
  va_end(copy);
  if (n < 0) {
    va_end(ap);
    return 0;
  }
  if (static_cast<size_t>(n) < sizeof small) {
    text.assign(small, static_cast<size_t>(n));
  } else {
    text.resize(static_cast<size_t>(n) + 1);
    vsnprintf(text.data(), text.size(), format, ap);
    text.resize(static_cast<size_t>(n));
  }
  va_end(ap);
  skyrend_log_write_plain(text);
  skyrend_log_flush();
  return n;
}

}  // namespace

// The platform calls these with refcon; the handlers only set mnw flags or write the log.
skyrend_app_delegate::skyrend_app_delegate() {
  refcon = this;
  got_new_dvd = &app_got_new_dvd;
  got_new_joy = &app_got_new_joy;
  log_func = &app_log_func;
}

// Without the hook, shift is reported as up.
int has_shiftkey() {
  return g_delegate_hooks.shift_key ? g_delegate_hooks.shift_key() : 0;
}
