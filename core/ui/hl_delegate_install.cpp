// Kept apart from the delegates themselves: the console layer it hooks into
// reaches the platform's windows, which the delegates' tests do not link.
#include "core/ui/cons.h"
#include "core/ui/hl_delegate.h"

namespace {

WIN_ogl_window_delegate* make_delegate(WIN_ogl_window* window, int console) {
  return &(new skyrend_window_delegate(window, console))->callbacks;
}

void destroy_delegate(WIN_ogl_window_delegate* d) {
  if (d) delete static_cast<skyrend_window_delegate*>(d->refcon);
}

}  // namespace

void MACIBM_install_delegates() {
  g_cons_delegate_hooks.make = &make_delegate;
  g_cons_delegate_hooks.destroy = &destroy_delegate;
}
