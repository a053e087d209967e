// The install disc checks.
#include "app/Installer-f/ins_common/ins_disc.h"

#include "app/Installer-f/ins_common/ins_globals.h"
#include "app/Installer-f/utils/ins_install.h"
#include "core/files/file_ops.h"
#include "core/files/xmap.h"
#include "core/installer/ins_catalog.h"
#include "core/installer/ins_registry.h"

// UTL_locate_dvd is handed only a function, so the file to look for reaches dvd_has_file through
// this global.
std::string key_file;

int dvd_has_file(const std::string& volume_root) {
  xmap_class map(volume_root + key_file);
  // An empty file is opened but maps no bytes.
  const int found = map.is_open() || map.fd >= 0 ? 1 : 0;
  map.close();
  return found;
}

std::string UTIL_locate_dvd_by_root_file(const std::string& name) {
  // The global must be set before the search, because every candidate volume is tested against it.
  key_file = name;
  return UTL_locate_dvd(&dvd_has_file);
}

int UTIL_verify_disk() {
  // A negative index or an index past the end of the catalogue is refused before any lookup.
  if (want_file_disk < 0 || static_cast<size_t>(want_file_disk) >= sim_info.files.size()) return 0;
  const file_history_struct& entry = sim_info.files[static_cast<size_t>(want_file_disk)];
  if (entry.versions.empty()) return 0;
  // Only the newest version (the last one) decides which disc is wanted.
  const file_version_struct& v = entry.versions.back();
  if (v.disc == -1) {
    current_disk = -1;
    return 1;
  }
  const std::string archive = suffix_for_file(v.path, want_file_disk);
  key_file = sim_info.release_folder + "/" + archive;
  const std::string disc = UTL_locate_dvd(&dvd_has_file);
  // After the search, the archive's full path on the found disc is checked again before the disc
  // is accepted.
  if (disc.empty() || !file_exists(disc + sim_info.release_folder + "/" + archive)) return 0;
  current_disk = v.disc;
  sim_info.disc_root = disc;
  return 1;
}
