// The release manifest reader and the scenery-block helpers.
#include "core/installer/ins_catalog.h"

#include <algorithm>

#include "core/files/paths.h"
#include "core/files/xmap.h"
#include "core/ui/alert.h"
#include "core/utils/log.h"

// The one catalogue the header declares. It starts empty with version 0 until UTL_read_directory
// fills it.
sim_info_struct sim_info;

namespace {

// Paths of a version-1000 manifest that mark a scenery file.
const char* const k_scenery_marks[] = {
    "Global Scenery/",
    "/-global overlays-/",
    "/-global terrain-/",
    "/default scenery/DSF 820",
};

// A case-sensitive substring test anywhere in the full path, so a mark inside a deeper folder
// still counts.
bool is_scenery_path(const std::string& path) {
  for (const char* mark : k_scenery_marks)
    if (path.find(mark) != std::string::npos) return true;
  return false;
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}
bool is_sign(char c) {
  return c == '+' || c == '-';
}

// Version-1000 lines carry no flag byte and no block bounds, so the first integer is read and
// dropped. The os is forced into 0..3, and every file is taken as zipped alone. Scenery is found
// from the path instead: such a file gets kind bits 0x30 and raw packing. When its name parses as
// a block, it also gets a range of one block. A scenery path whose name does not parse keeps
// is_scenery 0 and zero bounds.
void read_record_1000(xmap_class& xm, const std::string& prefix, file_version_struct& r) {
  (void)xm.TXT_int_scan();
  r.os = std::clamp(xm.TXT_int_scan(), 0, 3);
  r.kind_bits = 0;
  r.packing = 0x40;
  r.spare = xm.TXT_int_scan();
  r.dl_size = xm.TXT_flt_scan();
  r.install_size = xm.TXT_flt_scan();
  xm.TXT_str_scan_word(&r.signature);
  std::string rest;
  xm.TXT_str_scan_eoln(&rest);
  r.path = prefix + rest;
  if (is_scenery_path(r.path)) {
    r.kind_bits = 0x30;
    r.packing = 0;
    int lon = 0, lat = 0;
    if (find_sector(&lon, &lat, r.path)) {
      r.is_scenery = 1;
      r.lon0 = r.lon1 = lon;
      r.lat0 = r.lat1 = lat;
    }
  }
}

// One flag byte holds everything. Bits 0-1 are the os, bit 3 is is_scenery, bits 4-5 are the kind
// and bits 6-7 are the packing; bit 2 is ignored. For example, 0x49 gives os 1, is_scenery 1, kind
// 0 and packing 0x40. The fields after the byte are read in line order, so their order here must
// match the manifest.
void read_record_1004(xmap_class& xm, const std::string& prefix, file_version_struct& r) {
  const int flags = xm.TXT_int_scan() & 0xFF;
  r.os = flags & 3;
  r.is_scenery = (flags >> 3) & 1;
  r.kind_bits = flags & 0x30;
  r.packing = flags & 0xC0;
  r.spare = xm.TXT_int_scan();
  r.lon0 = xm.TXT_int_scan();
  r.lat0 = xm.TXT_int_scan();
  r.lon1 = xm.TXT_int_scan();
  r.lat1 = xm.TXT_int_scan();
  r.dl_size = xm.TXT_flt_scan();
  r.install_size = xm.TXT_flt_scan();
  xm.TXT_str_scan_word(&r.signature);
  std::string rest;
  xm.TXT_str_scan_eoln(&rest);
  r.path = prefix + rest;
}

// Empties the catalogue first, so a refused manifest never leaves a partial file list behind. The
// whole sentence is escaped once more for the log line.
int refuse(const std::string& file, const std::string& path, const std::string& reason,
           sim_info_struct& info, std::string* why) {
  info.version = 0;
  info.files.clear();
  const std::string text = "The release manifest " + file + " was refused: its file path '" +
                           skyrend_log_escape(path) + "' " + reason + ".";
  // The path is shown escaped in `why` too: it reaches the screens and the
  // installer's own log lines.
  skyrend_log_write(skyrend_log_error, "INS", "%s", skyrend_log_escape(text).c_str());
  if (why) *why = text;
  return k_dir_unsafe_path;
}

}  // namespace

// The checks run in order and the first failure gives the reason. The byte test uses unsigned
// char, so UTF-8 bytes of 0x80 and above pass. For example, "a//b" gives "has an empty component"
// and "a/../b" gives "has a '..' component".
std::string UTL_unsafe_install_path(const std::string& path) {
  if (path.empty()) return "is empty";
  if (path[0] == '/') return "is absolute";
  for (unsigned char c : path) {
    if (c == '\\') return "holds a backslash";
    if (c < 0x20 || c == 0x7F) return "holds a control character";
  }
  for (const std::string& comp : FILE_split_path(path)) {
    if (comp.empty()) return "has an empty component";
    if (comp == "." || comp == "..") return "has a '" + comp + "' component";
  }
  return std::string();
}

// Each line starts with a keyword. DIR sets the prefix for the FILE lines after it, DISK sets the
// disc number (only when reading for the disc), and any other line is skipped. A history collects
// consecutive FILE lines with the same full path; a path that comes back after a different one
// opens a new entry.
int UTL_read_directory(const std::string& path, sim_info_struct& info, ins_data_src source,
                       std::string* why) {
  info.version = 0;
  info.files.clear();
  info.source = source;
  if (why) why->clear();
  std::string prefix;
  std::string prev_path;
  bool have_prev = false;
  // Mirrors always report -1. For the disc, files before the first DISK line count as disc 0.
  int disc = (source == ins_src_disc) ? 0 : -1;

  xmap_class xm(path, 0, 0);
  if (!xm.begin) {
    if (why) *why = "The release manifest " + path + " could not be opened.";
    return k_dir_cannot_open;
  }
  static const int k_versions[] = {1000, 1004, 0};
  info.version = xm.check_file(10001, k_versions, "INSTALLER", nullptr);
  if (info.version == 0) {
    if (why) *why = "The release manifest " + path + " is not a manifest of a known version.";
    return k_dir_bad_header;
  }

  while (xm.cursor < xm.end) {
    if (xm.TXT_str_scan_match("DIR", 0, 0)) {
      xm.TXT_str_scan_eoln(&prefix);
    } else if (xm.TXT_str_scan_match("DISK", 0, 0)) {
      if (source == ins_src_disc) disc = xm.TXT_int_scan();
      xm.TXT_str_scan_eoln(nullptr);
    } else if (xm.TXT_str_scan_match("FILE", 0, 0)) {
      file_version_struct r;
      if (info.version == 1000)
        read_record_1000(xm, prefix, r);
      else
        read_record_1004(xm, prefix, r);
      r.disc = disc;

      // The history entry is opened before the checks below. This does no harm, because refuse
      // empties the list.
      if (!have_prev || r.path != prev_path) info.files.emplace_back();
      have_prev = true;
      prev_path = r.path;

      // A line that ends before its signature was cut short: the file
      // is truncated or damaged, and its path is not the file's.
      if (r.signature.empty())
        return refuse(path, r.path, "is on a line that ends early", info, why);
      // A path ending in "/" only raises an alert here. It is then judged by the unsafe-path check
      // like any other path.
      if (!r.path.empty() && r.path.back() == '/') {
        __MACIBM_alert(0, "I am reading the directory text file and found a path that has no file!",
                       "This is impossible to download or delete!", "It is:", r.path, alert_error,
                       "core/installer/UTL_installer", 348);
      }
      const std::string bad = UTL_unsafe_install_path(r.path);
      if (!bad.empty()) return refuse(path, r.path, bad, info, why);

      // The record joins its history only after every check has passed.
      info.files.back().versions.push_back(std::move(r));
    } else {
      xm.TXT_str_scan_eoln(nullptr);
    }
  }
  return k_dir_ok;
}

// Only the last component is used, with one trailing slash ignored. For "+40-120.dsf", "+40" gives
// row (40+90)/10 = 13 and "-120" gives column (-120+180)/10 = 6.
bool find_sector(int* lon, int* lat, const std::string& path) {
  size_t search_end = path.size();
  if (search_end > 0 && path[search_end - 1] == '/') --search_end;
  size_t slash = std::string::npos;
  if (search_end > 0) slash = path.rfind('/', search_end - 1);
  const std::string comp = (slash == std::string::npos) ? path : path.substr(slash + 1);

  if (comp.size() < 7) return false;
  if (!is_sign(comp[0]) || !is_digit(comp[1]) || !is_digit(comp[2])) return false;
  const int row = (str_to_int(comp.substr(0, 3)) + 90) / 10;
  *lat = row;
  if (!is_sign(comp[3]) || !is_digit(comp[4]) || !is_digit(comp[5]) || !is_digit(comp[6]))
    return false;
  const int col = (str_to_int(comp.substr(3, 4)) + 180) / 10;
  *lon = col;
  return row >= 0 && row <= 17 && col >= 0 && col <= 35;
}

// Signs are allowed through the first loop but are rejected by the second loop anywhere except the
// first character. For example, "+40" gives 40, "+" gives -1 (no digits) and "1-2" gives -1. Nine
// digits at most keep the value within int.
int str_to_int(const std::string& text) {
  if (text.empty()) return -1;
  for (char c : text)
    if (!is_digit(c) && !is_sign(c)) return -1;
  int sign = 1;
  size_t start = 0;
  if (is_sign(text[0])) {
    sign = text[0] == '-' ? -1 : 1;
    start = 1;
  }
  const size_t n = text.size() - start;
  if (n < 1 || n > 9) return -1;
  int value = 0;
  for (size_t i = start; i < text.size(); ++i) {
    if (!is_digit(text[i])) return -1;
    value = value * 10 + (text[i] - '0');
  }
  return value * sign;
}

bool ins_filter_admits(const ins_filter_t& filter, const file_history_struct& entry) {
  if (entry.versions.empty()) return false;
  const file_version_struct& v = entry.versions.back();
  const bool admitted = v.is_scenery ? filter.scenery : filter.sim;
  // A filter with os 0 admits only files for every system. A file with os 0 passes any filter.
  return admitted && (v.os == filter.os || v.os == 0);
}

// A file at an older version the history knows counts as neither current nor foreign. The second
// loop keeps every release tied for the fewest foreign files and the most current ones, in index
// order. For example, fits (2,5), (0,3), (0,7), (0,7) give [2,3].
std::vector<size_t> ins_best_fitting_releases(const std::vector<sim_info_struct>& releases,
                                              const std::map<std::string, std::string>& found,
                                              const ins_filter_t& filter) {
  // Per release: files at a version it does not know, files at its current
  // version.
  std::vector<std::pair<size_t, size_t>> fits;
  for (const sim_info_struct& one : releases) {
    size_t foreign = 0, current = 0;
    for (const file_history_struct& h : one.files) {
      if (!ins_filter_admits(filter, h)) continue;
      const file_version_struct& cur = h.versions.back();
      const auto at = found.find(cur.path);
      if (at == found.end() || at->second == "NONE") continue;
      bool known = false;
      for (const file_version_struct& v : h.versions) known = known || v.signature == at->second;
      if (at->second == cur.signature)
        ++current;
      else if (!known)
        ++foreign;
    }
    fits.emplace_back(foreign, current);
  }
  std::vector<size_t> best;
  for (size_t i = 0; i < fits.size(); ++i) {
    if (!best.empty()) {
      const auto& b = fits[best.front()];
      if (fits[i].first > b.first || (fits[i].first == b.first && fits[i].second < b.second))
        continue;
      if (fits[i] != b) best.clear();
    }
    best.push_back(i);
  }
  return best;
}
