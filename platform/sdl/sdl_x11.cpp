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
//
// What each key types on the X layout, unshifted and with Shift, for the
// keyboard translation. SDL names a dead key by no character; the layout is
// read here without dead-key processing, so a dead key stands for its
// spacing character (the German key right of "ß": the acute accent, and "`"
// with Shift), as the translation's key tables need.
#include <SDL_syswm.h>

#include <cstring>
#include <vector>

#include "core/utils/log.h"
#include "platform/sdl/sdl_private.h"

// Last: Xlib defines macros (None, Bool, Status ...) that other headers use
// as names.
#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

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

// What the layout's keys type, by SDL scancode, built from the X layout on
// first use: the unshifted and the shifted character, each as the layout
// gives it without dead-key processing (a dead key stands for its spacing
// character), ASCII only (0: none). s_layout_built is false until then and
// after a layout change.
int s_unshifted[SDL_NUM_SCANCODES];
int s_shifted[SDL_NUM_SCANCODES];
bool s_layout_built = false;

// The spacing character of a dead keysym (dead_grave "`", dead_acute the
// acute accent ...); 0 for any other keysym.
int dead_key_char(KeySym k) {
  switch (k) {
    case XK_dead_grave:
      return 0x60;
    case XK_dead_acute:
      return 0xB4;
    case XK_dead_circumflex:
      return 0x5E;
    case XK_dead_tilde:
      return 0x7E;
    case XK_dead_macron:
      return 0xAF;
    case XK_dead_breve:
      return 0x2D8;
    case XK_dead_abovedot:
      return 0x2D9;
    case XK_dead_diaeresis:
      return 0xA8;
    case XK_dead_abovering:
      return 0x2DA;
    case XK_dead_doubleacute:
      return 0x2DD;
    case XK_dead_caron:
      return 0x2C7;
    case XK_dead_cedilla:
      return 0xB8;
    case XK_dead_ogonek:
      return 0x2DB;
    default:
      return 0;
  }
}

// The character a keysym stands for without dead-key processing: a Latin-1
// keysym is its character, a dead key its spacing character; 0 otherwise.
int layout_char(KeySym k) {
  if (k >= 0x20 && k <= 0xFF) return static_cast<int>(k);
  return dead_key_char(k);
}

// The keys of the main block by their XKB names, which name positions
// whatever key codes the X server uses.
struct named_key {
  char name[XkbKeyNameLength + 1];
  SDL_Scancode scancode;
};
constexpr named_key kMainBlock[] = {{"TLDE", SDL_SCANCODE_GRAVE},
                                    {"AE01", SDL_SCANCODE_1},
                                    {"AE02", SDL_SCANCODE_2},
                                    {"AE03", SDL_SCANCODE_3},
                                    {"AE04", SDL_SCANCODE_4},
                                    {"AE05", SDL_SCANCODE_5},
                                    {"AE06", SDL_SCANCODE_6},
                                    {"AE07", SDL_SCANCODE_7},
                                    {"AE08", SDL_SCANCODE_8},
                                    {"AE09", SDL_SCANCODE_9},
                                    {"AE10", SDL_SCANCODE_0},
                                    {"AE11", SDL_SCANCODE_MINUS},
                                    {"AE12", SDL_SCANCODE_EQUALS},
                                    {"AD01", SDL_SCANCODE_Q},
                                    {"AD02", SDL_SCANCODE_W},
                                    {"AD03", SDL_SCANCODE_E},
                                    {"AD04", SDL_SCANCODE_R},
                                    {"AD05", SDL_SCANCODE_T},
                                    {"AD06", SDL_SCANCODE_Y},
                                    {"AD07", SDL_SCANCODE_U},
                                    {"AD08", SDL_SCANCODE_I},
                                    {"AD09", SDL_SCANCODE_O},
                                    {"AD10", SDL_SCANCODE_P},
                                    {"AD11", SDL_SCANCODE_LEFTBRACKET},
                                    {"AD12", SDL_SCANCODE_RIGHTBRACKET},
                                    {"AC01", SDL_SCANCODE_A},
                                    {"AC02", SDL_SCANCODE_S},
                                    {"AC03", SDL_SCANCODE_D},
                                    {"AC04", SDL_SCANCODE_F},
                                    {"AC05", SDL_SCANCODE_G},
                                    {"AC06", SDL_SCANCODE_H},
                                    {"AC07", SDL_SCANCODE_J},
                                    {"AC08", SDL_SCANCODE_K},
                                    {"AC09", SDL_SCANCODE_L},
                                    {"AC10", SDL_SCANCODE_SEMICOLON},
                                    {"AC11", SDL_SCANCODE_APOSTROPHE},
                                    {"BKSL", SDL_SCANCODE_BACKSLASH},
                                    {"AB01", SDL_SCANCODE_Z},
                                    {"AB02", SDL_SCANCODE_X},
                                    {"AB03", SDL_SCANCODE_C},
                                    {"AB04", SDL_SCANCODE_V},
                                    {"AB05", SDL_SCANCODE_B},
                                    {"AB06", SDL_SCANCODE_N},
                                    {"AB07", SDL_SCANCODE_M},
                                    {"AB08", SDL_SCANCODE_COMMA},
                                    {"AB09", SDL_SCANCODE_PERIOD},
                                    {"AB10", SDL_SCANCODE_SLASH},
                                    {"LSGT", SDL_SCANCODE_NONUSBACKSLASH}};

// The SDL scancode of each X key code of the main block, by the key's XKB
// name; SDL_SCANCODE_UNKNOWN for the others and when the names cannot be
// read. Index: key code - min_code.
std::vector<SDL_Scancode> main_block_by_key_code(Display* dpy, int min_code, int max_code) {
  std::vector<SDL_Scancode> out(static_cast<size_t>(max_code - min_code + 1), SDL_SCANCODE_UNKNOWN);
  XkbDescPtr xkb = XkbGetMap(dpy, 0, XkbUseCoreKbd);
  if (!xkb) return out;
  if (XkbGetNames(dpy, XkbKeyNamesMask, xkb) == Success && xkb->names && xkb->names->keys) {
    const int lo = xkb->min_key_code > min_code ? xkb->min_key_code : min_code;
    const int hi = xkb->max_key_code < max_code ? xkb->max_key_code : max_code;
    for (int code = lo; code <= hi; ++code)
      for (const named_key& k : kMainBlock)
        if (std::strncmp(xkb->names->keys[code].name, k.name, XkbKeyNameLength) == 0)
          out[static_cast<size_t>(code - min_code)] = k.scancode;
  }
  XkbFreeKeyboard(xkb, 0, True);
  return out;
}

void build_layout_tables() {
  s_layout_built = true;
  for (int& c : s_unshifted) c = 0;
  for (int& c : s_shifted) c = 0;
  SDL_Window* w = sdl_any_window();
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!w || !SDL_GetWindowWMInfo(w, &info) || info.subsystem != SDL_SYSWM_X11) return;
  Display* dpy = info.info.x11.display;
  int min_code = 0, max_code = 0;
  XDisplayKeycodes(dpy, &min_code, &max_code);
  if (min_code < 0 || max_code < min_code) return;
  const std::vector<SDL_Scancode> by_position = main_block_by_key_code(dpy, min_code, max_code);
  for (int code = min_code; code <= max_code; ++code) {
    const KeySym plain = XkbKeycodeToKeysym(dpy, static_cast<KeyCode>(code), 0, 0);
    const KeySym shifted = XkbKeycodeToKeysym(dpy, static_cast<KeyCode>(code), 0, 1);
    const int lower = layout_char(plain), upper = layout_char(shifted);
    if (lower == 0) continue;
    // SDL names a key by its Latin-1 character; a dead key it names by
    // none, so that key is found by its position.
    const SDL_Scancode sc = plain <= 0xFF ? SDL_GetScancodeFromKey(static_cast<SDL_Keycode>(plain))
                                          : by_position[static_cast<size_t>(code - min_code)];
    if (sc <= SDL_SCANCODE_UNKNOWN || sc >= SDL_NUM_SCANCODES) continue;
    if (lower <= 0x7E && !s_unshifted[sc]) s_unshifted[sc] = lower;
    if (upper >= 0x21 && upper <= 0x7E && !s_shifted[sc]) s_shifted[sc] = upper;
  }
}

}  // namespace

int sdl_unshifted_char(int scancode) {
  if (scancode <= 0 || scancode >= SDL_NUM_SCANCODES) return 0;
  if (!s_layout_built) build_layout_tables();
  return s_unshifted[scancode];
}

int sdl_shifted_char(int scancode) {
  if (scancode <= 0 || scancode >= SDL_NUM_SCANCODES) return 0;
  if (!s_layout_built) build_layout_tables();
  return s_shifted[scancode];
}

void sdl_keymap_changed() {
  s_layout_built = false;
}
