// Adapters from the graphics layer to the runtime's services: the graphics
// code names what it needs in one place (OGL_services.h).
#include "core/OGL/OGL_services.h"

#include <cstdlib>

#include "core/memory/memory.h"
#include "core/ui/alert.h"
#include "core/ui/xtim.h"
#include "core/utils/cmdline.h"
#include "core/utils/log.h"
#include "core/utils/translate.h"

namespace ogl_svc {

bool has_option(const char* key) {
  return cmdline.has_option(key);
}

std::string get_option(const char* key) {
  return cmdline.get_option(key);
}

void log_raw(const std::string& text) {
  if (!text.empty()) skyrend_log_write_plain(text);
}

void alert(const std::string& l1, const std::string& l2, const std::string& l3,
           const std::string& l4, int mode, const char* file, int line) {
  __MACIBM_alert(0, l1, l2, l3, l4, (MACIBM_alert_mode_t)mode, file, line);
}

std::string tr(const char* english) {
  return UTL_translate_string(english, 0);
}

void out_of_memory() {
  UTL_total_mem_fail_msg();
}

void* alloc_retry(unsigned long bytes) {
  return malloc_retry(bytes);
}

void add_swap_time(float seconds) {
  xtim.swap_time += seconds;
}

}  // namespace ogl_svc
