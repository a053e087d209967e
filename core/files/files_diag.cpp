#include "core/files/files_diag.h"

#include <cstdio>
#include <cstdlib>

void files_alert(int mode, const std::string& l1, const std::string& l2, const std::string& l3,
                 const std::string& l4, const char* file, int line) {
  // INTEGRATION POINT: the shell's alert box takes over here once it is built
  // in; until then the lines go to standard error with the same outcome.
  std::fprintf(stderr, "%s\n%s\n%s\n%s\n", l1.c_str(), l2.c_str(), l3.c_str(), l4.c_str());
  if (mode >= 3) std::fprintf(stderr, "(%s:%d)\n", file, line);
  std::fflush(stderr);
  if (mode == 2) std::exit(0);
  if (mode >= 3) std::exit(1);
}

void files_log_plain(const std::string& text) {
  // INTEGRATION POINT: the log file's stream.
  std::fputs(text.c_str(), stderr);
}

void files_log_warning_sys(const std::string& text) {
  // INTEGRATION POINT: the log's ring.
  std::fprintf(stderr, "W/SYS: %s\n", text.c_str());
}

void files_total_mem_fail() {
  // INTEGRATION POINT: the memory report.
}

std::string files_translate(const char* english) {
  // INTEGRATION POINT: translation.
  return std::string(english);
}
