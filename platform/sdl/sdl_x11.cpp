// The end of the X connection. When the X server goes away, Xlib ends the
// process (exit status 1) from inside whichever call finds it gone, usually
// in the middle of a frame; the lines still waiting in the log's ring would
// be lost with it. The handler installed here says so in the log and writes
// the whole ring to the file first, then lets Xlib report and exit as before.
#include "core/utils/log.h"
#include "platform/sdl/sdl_private.h"

// Last: Xlib defines macros (None, Bool, Status ...) that other headers use
// as names.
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
