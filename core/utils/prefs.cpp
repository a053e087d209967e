#include "core/utils/prefs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "core/files/paths.h"
#include "core/files/xmap.h"
#include "core/ui/hl_init.h"
#include "core/utils/credentials.h"
#include "core/utils/cmdline.h"
#include "core/utils/log.h"
#include "core/utils/runtime_records.h"

pref_class pref;

namespace {

constexpr int k_pref_version = 10;

// The framework's own preferences folder, relative to the application's
// folder. Only the dormant sets live there.
const char* const k_prefs_folder = "Output/preferences/";

std::mutex s_lookup_host_lock;  // guards s_lookup_host
std::string s_lookup_host;      // empty at load
std::mutex s_proxy_host_lock;   // guards s_proxy_host
std::string s_proxy_host;       // empty at load

bool is_blank(unsigned char c) {
  return c == ' ' || c == '\t';
}
bool ends_line(unsigned char c) {
  return c == '\r' || c == '\n' || c == 0;
}

// The path ouf_open will write: made full, with its last three characters in
// lower case.
std::string written_path(const std::string& path) {
  std::string p = path;
  set_path_to_full(p);
  if (p.size() > 3)
    for (size_t i = p.size() - 3; i < p.size(); ++i) p[i] = char(std::tolower((unsigned char)p[i]));
  return p;
}

// Leading decimal value of a text, as atoi reads it, clamped to int.
int leading_int(const std::string& s) {
  long v = std::strtol(s.c_str(), nullptr, 10);
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return int(v);
}

}  // namespace

std::string UTL_get_lookup_host() {
  std::lock_guard<std::mutex> g(s_lookup_host_lock);
  return s_lookup_host;
}

void UTL_set_proxy_host(const std::string& host) {
  std::string copy = host;  // allocate outside the lock
  std::lock_guard<std::mutex> hold(s_proxy_host_lock);
  s_proxy_host.swap(copy);
}

void UTL_get_proxy_host(std::string& out) {
  std::lock_guard<std::mutex> hold(s_proxy_host_lock);
  out = s_proxy_host;
}

void UTL_set_lookup_host(const std::string& host) {
  std::lock_guard<std::mutex> g(s_lookup_host_lock);
  s_lookup_host = host;
}

scan_class::scan_class(const std::string& path, int io, int unsafe) : io_mode(io) {
  if (io_mode == 1) {
    // The temporary file is private (0600) from its creation, before anything
    // secret is in it; ouf_open writes the header into it.
    whole = std::make_unique<FILE_whole_file>(written_path(path));
    if (whole->error() || !ouf_open(&out, whole->temp_path(), xmap_type_text, k_pref_version,
                                    "no-copyright-string")) {
      skyrend_log_write_plain("WARNING: could not write the preferences file " + whole->path() +
                              "; the previous one is kept.\n");
      whole.reset();
      return;
    }
    if (unsafe) out << "UNSAFE\n";
    return;
  }
  map.clear();
  if (io_mode != 0) return;
  xmap_class file(path, 0, 0);
  if (!file.begin) return;
  int versions[] = {k_pref_version, 0};
  if (file.check_file(xmap_type_text, versions, nullptr, nullptr) != k_pref_version) return;

  // One entry per line: the key runs to the next blank or line end; the
  // value is the rest of the line after the blanks that follow the key,
  // blanks at its end included. A later line with the same key wins.
  const unsigned char* c = file.cursor;
  const unsigned char* e = file.end;
  while (c < e) {
    while (c < e && is_blank(*c)) ++c;
    const unsigned char* k = c;
    while (c < e && !is_blank(*c) && !ends_line(*c)) ++c;
    std::string key(reinterpret_cast<const char*>(k), size_t(c - k));
    bool skip = key == "UNSAFE" || key == "AUTO_UPDATE";
    while (c < e && is_blank(*c)) ++c;
    const unsigned char* v = c;
    while (c < e && !ends_line(*c)) ++c;
    if (!skip) map[key] = std::string(reinterpret_cast<const char*>(v), size_t(c - v));
    while (c < e && (is_blank(*c) || ends_line(*c))) ++c;
  }
}

scan_class::~scan_class() {
  if (io_mode == 1 && whole && out.is_open()) {
    out.flush();
    out.close();
    if (out.fail() || whole->commit(0600) != 0)
      skyrend_log_write_plain("WARNING: could not write the preferences file " + whole->path() +
                              "; the previous one is kept.\n");
  }
  map.clear();
}

bool scan_class::fetch_or_get(const std::string& value, std::string& var, const std::string& key) {
  if (io_mode == 1) {
    // A value never spills onto a line of its own: the reader would take
    // what follows a line break as another key.
    size_t cut = value.find_first_of(std::string("\r\n\0", 3));
    if (cut != std::string::npos)
      skyrend_log_write_plain("WARNING: the preference " + key +
                              " holds a line break; only its first line is kept.\n");
    out << key << ' ' << value.substr(0, cut) << '\n';
    return false;
  }
  if (io_mode != 0) return true;
  std::string option = "--pref:" + key;
  if (cmdline.has_option(option.c_str())) {
    var = cmdline.get_option(option.c_str());
    return true;
  }
  auto it = map.find(key);
  if (it == map.end()) return false;
  var = it->second;
  return true;
}

bool scan_class::int_io(int* v, const std::string& key) {
  std::string text = std::to_string(*v);
  bool found = fetch_or_get(text, text, key);
  if (io_mode == 0 && found) *v = leading_int(text);
  return found;
}

std::string pref_class::path_for_set(pref_type_t set) {
  switch (set) {
    case pref_installer: {
      std::string folder;
      get_OS_abs_path(os_dir_prefs, folder);
      return folder + "Skyrend Installer.prf";
    }
    case pref_general:
      return k_prefs_folder;
    case pref_screen_res:
      return std::string(k_prefs_folder) + "Skyrend Screen Res.prf";
    case pref_calibration:
      return std::string(k_prefs_folder) + "Skyrend Calibration.prf";
  }
  return "";
}

void pref_class::IO_set(pref_type_t set, int io, bool unsafe, bool /*unused*/) {
  bool scripted = cmdline.no_alerts();
  if (set == pref_installer && io == 1 && scripted) return;
  std::string path = path_for_set(set);
  if (path.empty()) return;
  scan_class scan(path, io, (unsafe && io == 1 && !scripted) ? 1 : 0);

  switch (set) {
    case pref_installer: {
      static const char* const k_message_keys[4] = {"_message_1", "_message_2", "_message_3",
                                                    "_message_4"};
      for (int i = 0; i < 4; ++i) {
        std::string& s = stls[k_stls_message_1 + i];
        if (io == 1 && s.empty()) continue;
        scan.fetch_or_get(s, s, k_message_keys[i]);
      }
      scan.int_io(&stg.get_beta, "_get_beta");

      std::string proxy;
      UTL_get_proxy_host(proxy);
      if (io == 1) {
        // The file keeps the proxy's host, never a user name or password.
        std::string kept = UTL_strip_credentials(proxy);
        if (!kept.empty()) scan.fetch_or_get(kept, kept, "_proxy_host");
      } else {
        scan.fetch_or_get(proxy, proxy, "_proxy_host");
        UTL_set_proxy_host(proxy);
      }

      std::string lookup = UTL_get_lookup_host();
      if (io == 1) {
        // Nor does it keep the lookup host's (one given with
        // "--pref:_lookup_host" serves this run only).
        std::string kept = UTL_strip_credentials(lookup);
        if (!kept.empty()) scan.fetch_or_get(kept, kept, "_lookup_host");
      } else {
        scan.fetch_or_get(lookup, lookup, "_lookup_host");
        UTL_set_lookup_host(lookup);
      }
      break;
    }
    case pref_screen_res: {
      // The window sizes and modes per view kind. The window, rendering-option
      // and second-console records belong to the platform and graphics
      // layers, which this library does not reach; their values are kept
      // here for the duration of the call.
      static const char* const k_res_keys[18] = {
          "_x_res_wind_PLN", "_y_res_wind_PLN", "_x_res_full_PLN", "_y_res_full_PLN",
          "_x_res_wind_WRL", "_y_res_wind_WRL", "_x_res_full_WRL", "_y_res_full_WRL",
          "_x_res_wind_ALL", "_y_res_wind_ALL", "_x_res_full_ALL", "_y_res_full_ALL",
          "_is_full_PLN",    "_hz_full_PLN",    "_is_full_WRL",    "_hz_full_WRL",
          "_is_full_ALL",    "_hz_full_ALL"};
      int res[18] = {};
      int use_vsync1 = 0, alias_req = 0, sec_mon_inuse = 0;
      if (io == 1) mnw.prefs_found = 1;
      for (int i = 0; i < 18; ++i) scan.int_io(&res[i], k_res_keys[i]);
      scan.int_io(&use_vsync1, "_use_vsync1");
      scan.int_io(&alias_req, "_alias_req");
      scan.int_io(&mnw.language, "_lang");
      scan.int_io(&mnw.keylist_up, "_keylist_up");
      scan.int_io(&mnw.prefs_found, "_prefs_found");
      scan.int_io(&mnw.dump_untranslated, "_dump_untran_strings");
      scan.int_io(&sec_mon_inuse, "_sec_mon_inuse");
      break;
    }
    case pref_general:
    case pref_calibration:
      break;
  }
}
