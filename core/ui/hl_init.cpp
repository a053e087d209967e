#include "core/ui/hl_init.h"

#include <cstdio>
#include <string>

#include "core/sockets/http.h"
#include "core/thread/UTL_threads.h"
#include "core/utils/cmdline.h"
#include "core/utils/log.h"
#include "core/utils/prefs.h"
#include "core/utils/str_format.h"
#include "core/utils/translate.h"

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
void (*g_finishup_program)() = nullptr;

void MACIBM_finishup(int full) {
  // Lines logged so far go out before the plain closing lines.
  skyrend_log_flush();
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
  if (g_finishup_program) g_finishup_program();
  skyrend_dump_log_to_disk();
  skyrend_log_close_stream();
}

namespace {

void erase_all(std::string& s, const std::string& what) {
  for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at))
    s.erase(at, what.size());
}

}  // namespace

void set_mnw_cpu(std::string brand, int mhz) {
  const size_t at = brand.find('@');
  // The character before "@" (normally a blank) goes with it.
  if (at != std::string::npos) brand.resize(at == 0 ? 0 : at - 1);
  erase_all(brand, "(R)");
  erase_all(brand, "(TM)");
  const int q = mhz / 400;
  const std::string speed =
      stl_printf("%0.1f-%0.1f", (double)(q * 400) / 1000.0, (double)(q * 400 + 400) / 1000.0);
  const std::string text = stl_printf("%s - Speed: %s GHz - Cores: %d", brand.c_str(),
                                      speed.c_str(), UTL_count_processors());
  std::snprintf(mnw.cpu_text, sizeof mnw.cpu_text, "%s", text.c_str());
}

std::string MACIBM_make_os_id(const std::string& release) {
  std::string r = release;
  erase_all(r, " ");
  return "LIN" + r + "_64bit";
}

int MACIBM_ram_class(long long ram_mb, int keep) {
  static const long long kBounds[][2] = {{1024, 1},   {2048, 2},    {3072, 3},   {4096, 4},
                                         {6144, 6},   {8192, 8},    {16384, 16}, {32768, 32},
                                         {65536, 64}, {131072, 128}};
  for (const auto& b : kBounds)
    if (ram_mb <= b[0]) return (int)b[1];
  return keep;
}

void MACIBM_setupforlang() {
  // English is the program's own text: no translation table.
  if (mnw.language <= 0)
    UTL_translate_clear();
  else
    UTL_translate_load(mnw.language);
}

void APL_AppEvents() {
  mnw.new_disk = 1;
}
