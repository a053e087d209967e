// Shared pieces of the fuzz targets: a private scratch folder per process,
// whole-file writes, and the alert route that keeps a reader's alerts inside
// the process.
//
// Alerts: warnings (mode 1) are dropped; an error alert (mode 2) is the
// program's own orderly end with a message, so it unwinds back to the target
// as fuzz_alert_end; a fatal alert (mode 3) marks a broken invariant, which no
// input may reach, so it aborts and the fuzzer reports it with its lines --
// unless the target sets g_fuzz_fatal_alert_ends because its reader ends the
// program that way on a damaged file by design (the PNG reader on a libpng
// error).
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/files/paths.h"
#include "core/files/xmap.h"
#include "core/ui/alert.h"

struct fuzz_alert_end {
  std::string first_line;
};

inline bool g_fuzz_fatal_alert_ends = false;

namespace fuzz_detail {

inline bool alert_off_main() {
  return true;
}

inline void alert_send(const std::string& l1, const std::string& l2, const std::string& l3,
                       const std::string& l4, MACIBM_alert_mode_t mode, const char* file,
                       int line) {
  if (mode == alert_fatal && !g_fuzz_fatal_alert_ends) {
    std::fprintf(stderr, "fatal alert from input at %s:%d:\n  %s\n  %s\n  %s\n  %s\n", file, line,
                 l1.c_str(), l2.c_str(), l3.c_str(), l4.c_str());
    std::abort();
  }
  if (mode == alert_error || mode == alert_fatal) throw fuzz_alert_end{l1};
}

inline const MACIBM_alert_thread_route_t k_route = {&alert_off_main, &alert_send};

inline std::string& scratch_root() {
  static std::string s_root;
  return s_root;
}

inline void remove_scratch() {
  std::error_code ec;
  if (!scratch_root().empty()) std::filesystem::remove_all(scratch_root(), ec);
}

}  // namespace fuzz_detail

// Once per process, from LLVMFuzzerInitialize: makes the scratch folder
// (under $TMPDIR, else /tmp), points app_path and the preferences folder
// ($XDG_CONFIG_HOME) into it, and installs the alert route. Returns the
// scratch folder, ending in "/".
inline const std::string& fuzz_setup() {
  std::string& root = fuzz_detail::scratch_root();
  if (!root.empty()) return root;
  const char* t = std::getenv("TMPDIR");
  std::string tmpl = std::string(t != nullptr && t[0] == '/' ? t : "/tmp") + "/skr_fuzz_XXXXXX";
  if (mkdtemp(tmpl.data()) == nullptr) {
    std::perror("mkdtemp");
    std::abort();
  }
  root = tmpl + "/";
  std::filesystem::create_directories(root + "app");
  std::filesystem::create_directories(root + "config");
  app_path = root + "app/";
  setenv("XDG_CONFIG_HOME", (root + "config").c_str(), 1);
  xmap_class::set_granularity(static_cast<int>(sysconf(_SC_PAGESIZE)));
  MACIBM_alert_set_thread_route(&fuzz_detail::k_route);
  std::atexit(&fuzz_detail::remove_scratch);
  return root;
}

// Replaces the file at `path` with exactly these bytes; aborts when it cannot
// (a harness fault, not a finding of the reader).
inline void fuzz_write_file(const std::string& path, const uint8_t* data, size_t size) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr || (size > 0 && std::fwrite(data, 1, size, f) != size) || std::fclose(f) != 0) {
    std::perror(path.c_str());
    std::abort();
  }
}

// Aborts with a message when a property of the reader's result fails.
#define FUZZ_CHECK(cond)                                                               \
  do {                                                                                 \
    if (!(cond)) {                                                                     \
      std::fprintf(stderr, "%s:%d: property failed: %s\n", __FILE__, __LINE__, #cond); \
      std::abort();                                                                    \
    }                                                                                  \
  } while (0)
