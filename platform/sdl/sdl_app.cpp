// The application and its event loop over SDL2: one event per pass (pointer
// motions that follow one another folded into the latest), resting between
// passes while nothing is due, the modifier state of the last event taken,
// quit requests from the window manager and from termination signals, the
// mount-table watch and input devices coming and going.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "core/files/mount_table.h"
#include "core/ui/hl_init.h"
#include "core/utils/log.h"
#include "platform/sdl/WIN_app.h"
#include "platform/sdl/WIN_keys.h"
#include "platform/sdl/sdl_private.h"
#include "core/utils/clock.h"

namespace {

std::atomic<int> s_sim_is_done{0};
WIN_app_delegate* s_delegate = nullptr;  // main thread
bool s_delegate_set_once = false;
int s_fsaa_req = 0;
bool s_sdl_up = false;
bool s_initialized = false;

// Modifier state of the last event taken; main thread.
int s_option_key = 0, s_shift_key = 0, s_control_key = 0, s_capslock_key = 0;

void (*s_quit_handler)(int forced) = nullptr;

// Set by the signal handler, taken by the next pass.
volatile sig_atomic_t s_term_signal = 0;

int s_min_pass_ms = 16;
long long s_last_pass_start_ns = 0;

// Resting: the longest wait for input between two passes (ms; -1: passes do
// not wait), and the start time by which the pass after this one is wanted
// (ns; 0 while nothing asked). Main thread.
int s_rest_ms = -1;
long long s_next_due_ns = 0;

// Whether the pass running now took an event. Main thread.
bool s_pass_took_event = false;

// The mount table: the kernel marks the open file with POLLPRI when a mount
// or unmount happens; the set of mount points tells a mount from an unmount.
int s_mount_fd = -1;
std::set<std::string> s_mount_points;
void (*s_volume_handler)() = nullptr;  // main thread

void on_term_signal(int) {
  s_term_signal = 1;
}

void install_signal_handlers() {
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = &on_term_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
}

std::set<std::string> read_mount_points() {
  std::set<std::string> out;
  std::vector<FILE_mount_t> mounts;
  if (FILE_read_mount_table(k_mount_table_path, mounts))
    for (const FILE_mount_t& m : mounts) out.insert(m.mount_point);
  return out;
}

void open_mount_watch() {
  s_mount_fd = open(k_mount_table_path, O_RDONLY | O_CLOEXEC);
  s_mount_points = read_mount_points();
}

// A volume appeared since the last look: one call of the volume handler and
// one got_new_dvd per change of the table that added a mount point.
void poll_mounts() {
  if (s_mount_fd < 0) return;
  pollfd p{s_mount_fd, POLLPRI, 0};
  if (poll(&p, 1, 0) <= 0 || !(p.revents & (POLLPRI | POLLERR))) return;
  // Reading the file to its end re-arms the notice.
  char buf[4096];
  lseek(s_mount_fd, 0, SEEK_SET);
  while (read(s_mount_fd, buf, sizeof buf) > 0) {
  }
  std::set<std::string> now = read_mount_points();
  bool appeared = false;
  for (const std::string& m : now)
    if (!s_mount_points.count(m)) appeared = true;
  s_mount_points.swap(now);
  if (!appeared) return;
  if (s_volume_handler) s_volume_handler();
  if (s_delegate && s_delegate->got_new_dvd) s_delegate->got_new_dvd(s_delegate->refcon);
}

void request_quit(int forced) {
  if (s_quit_handler)
    s_quit_handler(forced);
  else
    WIN_quit_app();
}

// The thread that started the window system: the only one that may run the
// quit path.
pthread_t s_main_thread;
std::atomic<bool> s_main_thread_known{false};

long long now_ns() {
  return UTL_monotonic_ns();
}

// Without vertical sync nothing paces the loop: keep passes at least
// s_min_pass_ms apart so idle and modal loops do not spin a core.
void pace_pass() {
  const long long start = now_ns();
  if (s_min_pass_ms > 0 && s_last_pass_start_ns && sdl_swaps_unpaced()) {
    const long long wait = s_last_pass_start_ns + (long long)s_min_pass_ms * 1000000LL - start;
    if (wait > 0) {
      timespec ts{time_t(wait / 1000000000LL), long(wait % 1000000000LL)};
      while (nanosleep(&ts, &ts) != 0 && errno == EINTR && !s_term_signal) {
      }
    }
  }
  s_last_pass_start_ns = now_ns();
}

// Waits before a pass until input arrives or the next pass is due: when
// something asked for one (WIN_want_next_pass_ms), else after s_rest_ms.
// Input already queued starts the pass at once.
void rest_until_due() {
  const long long start = now_ns();
  long long due = s_last_pass_start_ns + (long long)s_rest_ms * 1000000LL;
  if (s_next_due_ns && s_next_due_ns < due) due = s_next_due_ns;
  s_next_due_ns = 0;
  if (s_sdl_up && due > start && !s_term_signal) {
    const long long wait_ms = (due - start + 999999) / 1000000;
    SDL_WaitEventTimeout(nullptr, (int)(wait_ms > 0x7fffffff ? 0x7fffffff : wait_ms));
  }
  s_last_pass_start_ns = now_ns();
}

// Pointer motions do not queue up behind one another: the motions that
// directly follow `ev` in the queue, in the same window, fold into it (the
// latest position and buttons, the summed relative motion).
void fold_motions(SDL_Event& ev) {
  SDL_Event next;
  while (SDL_PeepEvents(&next, 1, SDL_PEEKEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) == 1 &&
         next.type == SDL_MOUSEMOTION && next.motion.windowID == ev.motion.windowID &&
         SDL_PeepEvents(&next, 1, SDL_GETEVENT, SDL_MOUSEMOTION, SDL_MOUSEMOTION) == 1) {
    next.motion.xrel += ev.motion.xrel;
    next.motion.yrel += ev.motion.yrel;
    ev = next;
  }
}

void set_modifiers(Uint16 mods) {
  s_option_key = (mods & KMOD_ALT) ? 1 : 0;
  s_shift_key = (mods & KMOD_SHIFT) ? 1 : 0;
  s_control_key = (mods & (KMOD_CTRL | KMOD_GUI)) ? 1 : 0;
  s_capslock_key = (mods & KMOD_CAPS) ? 1 : 0;
}

WIN_ogl_window_delegate* delegate_of(Uint32 window_id) {
  WIN_ogl_window* w = sdl_window_from_id(window_id);
  return w ? w->delegate : nullptr;
}

void dispatch_key(const SDL_Event& ev) {
  WIN_key_event_t k;
  k.is_down = ev.type == SDL_KEYDOWN;
  k.is_repeat = ev.key.repeat ? 1 : 0;
  k.scancode = ev.key.keysym.scancode;
  k.keycode = ev.key.keysym.sym;
  // SDL names a dead key by no character; the layout's own stands for it.
  if (k.keycode & SDLK_SCANCODE_MASK)
    if (const int c = sdl_unshifted_char(k.scancode)) k.keycode = c;
  k.mods = ev.key.keysym.mod;
  k.shifted = sdl_shifted_char(k.scancode);
  const bool modifier =
      ev.key.keysym.scancode >= SDL_SCANCODE_LCTRL && ev.key.keysym.scancode <= SDL_SCANCODE_RGUI;
  if (k.is_down && !modifier) {
    // SDL queues the text a key typed right behind its key-down: take it
    // with the key, so this pass delivers one key call with its character.
    // Only the event at the head of the queue can be this key's text; one
    // further back belongs to a later key (fast typing queues several), and
    // a modifier key types nothing.
    SDL_Event text;
    SDL_PumpEvents();
    if (SDL_PeepEvents(&text, 1, SDL_PEEKEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) == 1 &&
        text.type == SDL_TEXTINPUT &&
        SDL_PeepEvents(&text, 1, SDL_GETEVENT, SDL_TEXTINPUT, SDL_TEXTINPUT) == 1) {
      static_assert(sizeof(k.text) >= sizeof(text.text.text));
      std::memcpy(k.text, text.text.text, sizeof(text.text.text));
      k.text[sizeof(k.text) - 1] = 0;
    }
  }
  WIN_ogl_window_delegate* d = delegate_of(ev.key.windowID);
  if (d) process_key_for_delegate(k, d);
}

void dispatch_window_event(const SDL_WindowEvent& we) {
  switch (we.event) {
    case SDL_WINDOWEVENT_CLOSE:
      request_quit(0);
      break;
    case SDL_WINDOWEVENT_SIZE_CHANGED: {
      WIN_ogl_window_delegate* d = delegate_of(we.windowID);
      // A resize made by the callback itself arrives while it runs; it is
      // dropped, the callback already knows the size it asked for.
      if (d && d->resized && sdl_resize_enter()) {
        d->resized(d->refcon, we.data1, we.data2);
        sdl_resize_leave();
      }
      break;
    }
    default:
      break;
  }
}

int map_button(Uint8 b) {
  if (b == SDL_BUTTON_LEFT) return 0;
  if (b == SDL_BUTTON_RIGHT) return 1;
  return 2;
}

// Input that starts something: presses, typing, motion and the wheel.
// Releases still pass, so a key or button held when the chooser opened is
// not left held.
bool starts_input(Uint32 type) {
  switch (type) {
    case SDL_KEYDOWN:
    case SDL_TEXTEDITING:
    case SDL_TEXTINPUT:
    case SDL_MOUSEMOTION:
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEWHEEL:
      return true;
    default:
      return false;
  }
}

void dispatch(const SDL_Event& ev) {
  // While the folder chooser is open the page behind it is inert.
  if (starts_input(ev.type) && sdl_pick_folder_is_open()) return;
  switch (ev.type) {
    case SDL_QUIT:
      request_quit(0);
      break;
    case SDL_WINDOWEVENT:
      dispatch_window_event(ev.window);
      break;
    case SDL_KEYDOWN:
    case SDL_KEYUP:
      dispatch_key(ev);
      break;
    case SDL_TEXTINPUT: {
      // Text without a key-down of its own (an input method's composition).
      WIN_ogl_window_delegate* d = delegate_of(ev.text.windowID);
      if (!d) break;
      WIN_key_event_t k;
      k.is_down = 1;
      k.mods = SDL_GetModState();
      std::memcpy(k.text, ev.text.text, sizeof(ev.text.text));
      k.text[sizeof(k.text) - 1] = 0;
      process_key_for_delegate(k, d);
      break;
    }
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
      WIN_ogl_window_delegate* d = delegate_of(ev.button.windowID);
      if (!d) break;
      const int b = map_button(ev.button.button);
      if (ev.type == SDL_MOUSEBUTTONDOWN) {
        if (d->mouse_down) d->mouse_down(d->refcon, ev.button.x, ev.button.y, b);
      } else if (d->mouse_up) {
        d->mouse_up(d->refcon, ev.button.x, ev.button.y, b);
      }
      break;
    }
    case SDL_MOUSEMOTION: {
      WIN_ogl_window_delegate* d = delegate_of(ev.motion.windowID);
      if (d && d->mouse_move) d->mouse_move(d->refcon, ev.motion.x, ev.motion.y);
      break;
    }
    case SDL_MOUSEWHEEL: {
      WIN_ogl_window_delegate* d = delegate_of(ev.wheel.windowID);
      if (!d || !d->mouse_wheel) break;
      int delta = (int)lroundf(ev.wheel.preciseY);
      if (ev.wheel.direction == SDL_MOUSEWHEEL_FLIPPED) delta = -delta;
      d->mouse_wheel(d->refcon, ev.wheel.mouseX, ev.wheel.mouseY, 0, delta);
      break;
    }
    case SDL_KEYMAPCHANGED:
      sdl_keymap_changed();
      break;
    case SDL_JOYDEVICEADDED:
    case SDL_JOYDEVICEREMOVED:
      if (s_delegate && s_delegate->got_new_joy) s_delegate->got_new_joy(s_delegate->refcon);
      break;
    default:
      break;
  }
}

Uint16 modifiers_of(const SDL_Event& ev) {
  if (ev.type == SDL_KEYDOWN || ev.type == SDL_KEYUP) return ev.key.keysym.mod;
  return (Uint16)SDL_GetModState();
}

}  // namespace

int sdl_fsaa_request() {
  return s_fsaa_req;
}

namespace {

// Whether the video driver SDL started puts windows on a display. The
// offscreen and dummy drivers do not; they count only when asked for by name
// (SDL_VIDEODRIVER), as headless tests and tools do.
bool sdl_driver_shows_windows() {
  const char* driver = SDL_GetCurrentVideoDriver();
  if (driver == nullptr) return false;
  if (std::strcmp(driver, "offscreen") != 0 && std::strcmp(driver, "dummy") != 0) return true;
  const char* asked = SDL_GetHint(SDL_HINT_VIDEODRIVER);
  return asked != nullptr && std::strstr(asked, driver) != nullptr;
}

}  // namespace

int WIN_initialize(int fsaa) {
  s_fsaa_req = fsaa;
  if (s_initialized) return s_sdl_up ? 1 : 0;
  s_initialized = true;
  s_main_thread = pthread_self();
  s_main_thread_known.store(true);
  // SDL would turn SIGTERM and SIGINT into a quit event that a busy or
  // stuck page might never act on; the program handles them itself.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  // Closing the window is a request the Quit path decides on, not an end.
  SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
  // Without this SDL ends a poll at a marker it queues after each pump, so
  // a pass could find no event although one is waiting.
  SDL_SetHint(SDL_HINT_POLL_SENTINEL, "0");
  // Without this SDL's X11 driver drops a button press it reads within 10 ms
  // of the window gaining the keyboard focus, and the release after it: a
  // busy pass reads the focus change and a click behind it together, so a
  // click right after a focus change (a window manager's focus following
  // the pointer, a window brought to the front) would do nothing.
  SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
  install_signal_handlers();
  if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
    skyrend_log_write(skyrend_log_error, "SYS", "The window system could not be started: %s",
                      SDL_GetError());
  } else if (!sdl_driver_shows_windows()) {
    // With no display SDL falls back to a driver whose windows nobody can
    // see: the program would wait for ever on a user who cannot reach it.
    skyrend_log_write(skyrend_log_error, "SYS",
                      "No display: the window system driver \"%s\" shows no window.",
                      SDL_GetCurrentVideoDriver());
    SDL_Quit();
  } else {
    s_sdl_up = true;
    sdl_watch_x_connection();
    // SDL unloads the GL library with the last GL window; one reference of
    // our own keeps the driver loaded for the whole run.
    if (SDL_GL_LoadLibrary(nullptr) != 0)
      skyrend_log_write(skyrend_log_warn, "OGL", "The GL library could not be loaded: %s",
                        SDL_GetError());
  }
  open_mount_watch();
  return s_sdl_up ? 1 : 0;
}

void sdl_quit_for_lost_display() {
  static std::atomic<bool> s_done{false};
  if (s_done.exchange(true)) return;
  if (!s_main_thread_known.load() || !pthread_equal(pthread_self(), s_main_thread)) return;
  skyrend_log_write(skyrend_log_info, "SYS", "No display any more: quitting.");
  request_quit(1);
  // Xlib ends the process without the shut-down: its last step, the one
  // that needs no window (a relaunched copy removes its private folder),
  // runs here.
  if (g_finishup_program) g_finishup_program();
}

void WIN_install_volume_handler(void (*handler)()) {
  s_volume_handler = handler;
}

void WIN_set_app_deleate(WIN_app_delegate* d) {
  if (!s_delegate_set_once) {
    s_delegate_set_once = true;
    // Devices present now are announced by SDL at once; only later
    // arrivals and removals count.
    if (s_sdl_up && SDL_InitSubSystem(SDL_INIT_JOYSTICK) == 0) {
      SDL_PumpEvents();
      SDL_FlushEvent(SDL_JOYDEVICEADDED);
    }
  }
  s_delegate = d;
}

void WIN_run_app(int (*pre)(), void (*post)()) {
  while (!s_sim_is_done.load()) WIN_event_loop_once(pre, post);
}

void WIN_event_loop_once(int (*pre)(), void (*post)()) {
  if (s_rest_ms >= 0)
    rest_until_due();
  else
    pace_pass();
  s_pass_took_event = false;
  if (pre) (void)pre();
  if (s_term_signal) {
    s_term_signal = 0;
    skyrend_log_write(skyrend_log_info, "SYS", "Termination signal: quitting.");
    request_quit(1);
  }
  poll_mounts();
  sdl_reap_children();
  if (s_sdl_up) {
    SDL_Event ev;
    if (SDL_PollEvent(&ev)) {
      s_pass_took_event = true;
      if (ev.type == SDL_MOUSEMOTION) fold_motions(ev);
      set_modifiers(modifiers_of(ev));
      dispatch(ev);
    }
  }
  if (post) post();
}

int WIN_pass_took_event() {
  return s_pass_took_event ? 1 : 0;
}

int WIN_is_app_done() {
  return s_sim_is_done.load();
}

void WIN_quit_app() {
  s_sim_is_done.store(1);
}

void WIN_set_quit_request_handler(void (*handler)(int forced)) {
  s_quit_handler = handler;
}

int WIN_has_shiftkey() {
  return s_shift_key;
}
int WIN_has_optionkey() {
  return s_option_key;
}
int WIN_has_controlkey() {
  return s_control_key;
}
int WIN_has_capslock() {
  return s_capslock_key;
}

void WIN_set_min_pass_ms(int ms) {
  s_min_pass_ms = ms < 0 ? 0 : ms;
}

void WIN_set_rest_ms(int ms) {
  s_rest_ms = ms < 0 ? -1 : ms;
  s_next_due_ns = 0;
}

void WIN_want_next_pass_ms(int ms) {
  if (s_rest_ms < 0) return;
  const long long due = s_last_pass_start_ns + (long long)(ms < 0 ? 0 : ms) * 1000000LL;
  if (!s_next_due_ns || due < s_next_due_ns) s_next_due_ns = due;
}

void WIN_reset_quit_for_tests() {
  s_sim_is_done.store(0);
  s_term_signal = 0;
}
