// What the platform layer does with X itself.
//
// The end of the X connection. When the X server goes away, Xlib ends the
// process (exit status 1) from inside whichever call finds it gone, usually
// in the middle of a frame; the lines still waiting in the log's ring would
// be lost with it, and an install under way would leave a partial copy. The
// handler installed here ends the program's work as a termination signal
// would (the current page closed: a running install stopped and its new
// folder removed), runs the program's last clean-up (a copy relaunched from
// the disc removes its private folder), says so in the log and writes the
// whole ring to the file, then lets Xlib report and exit as before.
//
// A helper program's window (the folder chooser) that is larger than the
// screen: without a window manager nothing else brings it back on screen.
#include <SDL_syswm.h>

#include "core/utils/log.h"
#include "platform/sdl/sdl_private.h"

// Last: Xlib defines macros (None, Bool, Status ...) that other headers use
// as names.
#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {

// Xlib's handler before ours (its default reports the error on standard
// error and exits); set once by sdl_watch_x_connection on the main thread.
XIOErrorHandler s_previous = nullptr;

int on_x_connection_lost(Display* dpy) {
  // No X calls here: the connection is gone, and Xlib may hold its lock.
  skyrend_log_write(skyrend_log_error, "SYS",
                    "The connection to the X server %s was lost: the program ends.",
                    dpy && DisplayString(dpy) ? DisplayString(dpy) : "");
  sdl_quit_for_lost_display();
  skyrend_log_flush();
  if (s_previous) return s_previous(dpy);
  return 0;  // Xlib exits when the handler returns
}

}  // namespace

void sdl_watch_x_connection() {
  static bool s_installed = false;
  if (s_installed) return;
  s_installed = true;
  s_previous = XSetIOErrorHandler(&on_x_connection_lost);
}

bool sdl_x_display_answers() {
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) return false;
  XCloseDisplay(dpy);
  return true;
}

namespace {

int ignore_x_error(Display*, XErrorEvent*) {
  return 0;
}

// The top-level window that process `pid` made (by its _NET_WM_PID), mapped
// and larger than 1 x 1; 0 when there is none yet.
Window top_level_of(Display* dpy, unsigned long pid) {
  const Atom pid_atom = XInternAtom(dpy, "_NET_WM_PID", True);
  if (pid_atom == 0) return 0;
  Window root = DefaultRootWindow(dpy), parent = 0, *kids = nullptr;
  unsigned n = 0;
  if (!XQueryTree(dpy, root, &root, &parent, &kids, &n)) return 0;
  Window found = 0;
  for (unsigned i = n; i-- > 0 && !found;) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(dpy, kids[i], pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &count,
                           &after, &data) == Success &&
        data && format == 32 && count == 1 && *reinterpret_cast<unsigned long*>(data) == pid) {
      XWindowAttributes a;
      if (XGetWindowAttributes(dpy, kids[i], &a) && a.map_state == IsViewable && a.width > 1 &&
          a.height > 1)
        found = kids[i];
    }
    if (data) XFree(data);
  }
  if (kids) XFree(kids);
  return found;
}

}  // namespace

int sdl_fit_helper_window(unsigned long pid, int max_w, int max_h) {
  SDL_Window* w = sdl_any_window();
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!w || !SDL_GetWindowWMInfo(w, &info) || info.subsystem != SDL_SYSWM_X11) return -1;
  Display* dpy = info.info.x11.display;
  // The helper's windows may go away at any moment: an error about one is
  // expected and must not reach Xlib's default handler, which ends the
  // process.
  XSync(dpy, False);
  XErrorHandler before = XSetErrorHandler(&ignore_x_error);
  int done = 0;
  if (const Window helper = top_level_of(dpy, pid)) {
    done = 1;
    XWindowAttributes a;
    if (XGetWindowAttributes(dpy, helper, &a) && (a.width > max_w || a.height > max_h)) {
      const Screen* s = DefaultScreenOfDisplay(dpy);
      const int width = a.width > max_w ? max_w : a.width;
      const int height = a.height > max_h ? max_h : a.height;
      XMoveResizeWindow(dpy, helper, (WidthOfScreen(s) - width) / 2,
                        (HeightOfScreen(s) - height) / 2, (unsigned)width, (unsigned)height);
    }
  }
  XSync(dpy, False);
  XSetErrorHandler(before);
  return done;
}

namespace {

// Shifted ASCII character by SDL scancode, built from the X layout on first
// use; s_shift_built is false until then and after a layout change.
int s_shifted[SDL_NUM_SCANCODES];
bool s_shift_built = false;

void build_shift_table() {
  s_shift_built = true;
  for (int& c : s_shifted) c = 0;
  SDL_Window* w = sdl_any_window();
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!w || !SDL_GetWindowWMInfo(w, &info) || info.subsystem != SDL_SYSWM_X11) return;
  Display* dpy = info.info.x11.display;
  int min_code = 0, max_code = 0;
  XDisplayKeycodes(dpy, &min_code, &max_code);
  for (int code = min_code; code <= max_code; ++code) {
    const KeySym plain = XkbKeycodeToKeysym(dpy, static_cast<KeyCode>(code), 0, 0);
    const KeySym shifted = XkbKeycodeToKeysym(dpy, static_cast<KeyCode>(code), 0, 1);
    // Latin-1 keysyms are their characters; SDL names such keys by them.
    if (plain < 0x20 || plain > 0xFF || shifted < 0x21 || shifted > 0x7E) continue;
    const SDL_Scancode sc = SDL_GetScancodeFromKey(static_cast<SDL_Keycode>(plain));
    if (sc > SDL_SCANCODE_UNKNOWN && sc < SDL_NUM_SCANCODES && !s_shifted[sc])
      s_shifted[sc] = static_cast<int>(shifted);
  }
}

}  // namespace

int sdl_shifted_char(int scancode) {
  if (scancode <= 0 || scancode >= SDL_NUM_SCANCODES) return 0;
  if (!s_shift_built) build_shift_table();
  return s_shifted[scancode];
}

void sdl_keymap_changed() {
  s_shift_built = false;
}
