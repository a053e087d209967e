/*
 * Defines the install logic's shared globals and the helpers over them: the folder-path form, the
 * filter built from the two flags and stg.os, error logging, byte bounds from manifest sizes, the
 * folder part of a path, and the lookup of the installation folder.
 */
#include "app/Installer-f/utils/ins_state.h"

#include <cerrno>
#include <ostream>
#include <utility>

#include "app/Installer-f/utils/ins_beneath.h"
#include "core/utils/log.h"
#include "core/utils/runtime_records.h"

ins_folder_path& ins_folder_path::operator=(std::string path) {
  // Adds the closing '/': "/a/b" becomes "/a/b/", while an empty path stays empty.
  if (!path.empty() && path.back() != '/') path += '/';
  path_ = std::move(path);
  return *this;
}

std::ostream& operator<<(std::ostream& out, const ins_folder_path& folder) {
  return out << folder.path_;
}

// Main thread; read by the pipeline's stages while a pipeline runs.
ins_folder_path dest_dir_path;
int g_want_sim = 1;
int g_want_scenery = 1;
ins_install_state g_install_state;

ins_filter_t ins_install_filter() {
  ins_filter_t filter;
  filter.sim = g_want_sim != 0;
  filter.scenery = g_want_scenery != 0;
  filter.os = stg.os;
  return filter;
}

bool ins_is_wanted(const file_history_struct& entry) {
  return ins_filter_admits(ins_install_filter(), entry);
}

void log_err(const ins_err& err) {
  // Code 0 and the cancellation code write nothing.
  if (err.code == 0 || err.code == err_from_errno(ECANCELED)) return;
  const std::string text = error_str(err.code);
  // A log note follows the path after a '-', e.g. "p-TOO-LARGE".
  const std::string where = err.log_note.empty() ? err.path : err.path + "-" + err.log_note;
  skyrend_log_write(skyrend_log_error, "INS", "Error processing %s: %s (%s:%d)",
                    skyrend_log_url(where).c_str(), text.c_str(),
                    err.file != nullptr ? err.file : "", static_cast<int>(err.line));
  skyrend_log_flush();
}

int64_t ins_bytes_bound(double kilobytes) {
  constexpr double k_max_figure_bytes = 1e15;  // far beyond any file; keeps the sum finite
  double bytes = kilobytes * 1000.0;
  // Any comparison with NaN is false, so NaN falls to 0 here as well as negatives.
  if (!(bytes > 0.0)) bytes = 0.0;  // also NaN
  if (bytes > k_max_figure_bytes) bytes = k_max_figure_bytes;
  const int64_t b = static_cast<int64_t>(bytes);
  // For 100 kilobytes: 100000 + 6250 + 65536 = 171786 bytes.
  return b + b / 16 + 64 * 1024;
}

void get_path_with_path(std::string& out, const std::string& path) {
  const size_t n = path.size();
  out.clear();
  if (n == 0) return;
  size_t start = n - 1;
  // The search starts one character earlier to pass over a closing '/': for "A/B/", rfind starts
  // at index 2 and finds the '/' at 1.
  if (n >= 3 && path[n - 1] == '/') start = n - 2;
  const size_t p = path.rfind('/', start);
  if (p != std::string::npos) out = path.substr(0, p + 1);
}

std::shared_ptr<const ins_install_root> ins_install_folder() {
  // The held root is passed along with dest_dir_path; ins_root_for chooses between it and a fresh
  // open.
  return ins_root_for(g_install_state.s_root, dest_dir_path);
}
