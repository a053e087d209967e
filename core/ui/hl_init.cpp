#include "core/ui/hl_init.h"

#include "core/sockets/http.h"
#include "core/utils/cmdline.h"
#include "core/utils/log.h"
#include "core/utils/prefs.h"

namespace {

// Zero but for two fields: the key list starts shown, and no interface
// language has been chosen yet (start-up then asks the system for one).
constexpr mnw_struct initial_mnw() {
  mnw_struct m{};
  m.keylist_up = 1;
  m.language = -1;
  return m;
}

}  // namespace

constinit mnw_struct mnw = initial_mnw();
int ogl_inited = 0;
void (*g_finishup_thread_shutdown)() = nullptr;
void (*g_finishup_windows)() = nullptr;
void (*g_finishup_write_keys)() = nullptr;

void MACIBM_finishup(int full) {
  if (full) {
    // Scripted and test runs never write the user's preferences back.
    if (!cmdline.no_alerts()) {
      pref.IO_set(pref_installer, 1, false, false);
      if (g_finishup_write_keys) g_finishup_write_keys();
    }
    if (g_finishup_thread_shutdown) g_finishup_thread_shutdown();
  }
  // Windowed display mode, then the consoles; absent before the window exists.
  if (g_finishup_windows) g_finishup_windows();
  PCSBSocket::ShutdownNetworking();
  skyrend_dump_log_to_disk();
  skyrend_log_close_stream();
}
