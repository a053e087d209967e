/*
 * Hands the file code's alerts, log lines, out-of-memory report and translations to the program's
 * shared services; each call only forwards, keeping no state.
 */
#include "core/files/files_diag.h"

#include "core/memory/memory.h"
#include "core/ui/alert.h"
#include "core/utils/log.h"
#include "core/utils/translate.h"

void files_alert(int mode, const std::string& l1, const std::string& l2, const std::string& l3,
                 const std::string& l4, const char* file, int line) {
  // The mode is cast unchanged, so callers' 1, 2 and 3 must be valid alert modes.
  __MACIBM_alert(0, l1, l2, l3, l4, static_cast<MACIBM_alert_mode_t>(mode), file, line);
}

void files_log_plain(const std::string& text) {
  skyrend_log_write_plain(text);
  skyrend_log_flush();  // the stream is flushed so the line survives a crash that follows
}

void files_log_warning_sys(const std::string& text) {
  // Passing the text through "%s" keeps any "%" in it from being read as a format conversion.
  skyrend_log_write(skyrend_log_warn, "SYS", "%s", text.c_str());
}

void files_total_mem_fail() {
  UTL_total_mem_fail_msg();
}

std::string files_translate(const char* english) {
  return UTL_translate_string(english, 0);
}
