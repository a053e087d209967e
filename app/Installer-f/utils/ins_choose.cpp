// Choosing what to install and delete, the disk totals, and the scenery
// block grid.
#include <cstdio>
#include <string>
#include <vector>

#include "app/Installer-f/utils/ins_install.h"
#include "app/Installer-f/utils/ins_questions.h"
#include "app/Installer-f/utils/ins_state.h"
#include "core/files/file_ops.h"
#include "core/installer/ins_catalog.h"
#include "core/utils/log.h"
#include "core/utils/runtime_records.h"

namespace {

constexpr int k_lon_blocks = 36;
constexpr int k_lat_blocks = 18;

bool list_has(const std::vector<std::string>& list, const std::string& folder) {
  for (const std::string& f : list)
    if (f == folder) return true;
  return false;
}

// Whether the scenery entry's block range meets a chosen block. An empty
// range (last before first) meets nothing; bounds are clamped to the grid.
bool in_chosen_area(const file_version_struct& v) {
  for (int i = v.lon0 < 0 ? 0 : v.lon0; i <= v.lon1 && i < k_lon_blocks; ++i)
    for (int j = v.lat0 < 0 ? 0 : v.lat0; j <= v.lat1 && j < k_lat_blocks; ++j)
      if (stg.scenery_wanted[i][j] != 0) return true;
  return false;
}

}  // namespace

int choose_files(int for_real) {
  std::vector<std::string> change_all;  // folders whose modified files are all changed
  std::vector<std::string> keep_all;    // folders whose modified files are all kept

  for (file_history_struct& h : sim_info.files) {
    if (h.versions.empty()) continue;
    file_version_struct& cur = h.versions.back();
    cur.to_install = 0;
    cur.to_delete = 0;
    cur.to_halt = 0;
    if (!ins_is_wanted(h)) continue;

    const std::string full = dest_dir_path + cur.path;
    const std::string& want = cur.signature;
    const std::string& have = cur.ondisk_signature;
    bool gone = want == "GONE";

    if (cur.check_err != 0) {
      // What is there is not known: never present, never current. One the
      // release wants here is not written either (what stopped the read, a
      // link out of the installation say, stands in the writer's way): the
      // install halts on it with its path and reason. One the release
      // removes is left alone.
      const bool removed = gone || (cur.is_scenery && !in_chosen_area(cur));
      cur.to_halt = removed ? 0 : 1;
      continue;
    }
    const bool present = have != "NONE";
    bool current = present && want == have;
    int decision = 0;

    if (cur.is_scenery && !in_chosen_area(cur)) {
      gone = true;
      current = false;
      decision = present ? 1 : 0;
    } else if (present) {
      decision = current ? 0 : 1;
    } else {
      decision = gone ? 0 : 1;
    }

    if (present && !current) {
      bool release_copy = false;
      for (const file_version_struct& v : h.versions)
        if (v.signature == have) {
          release_copy = true;
          break;
        }
      if (!release_copy && for_real) {
        std::string folder;
        get_path_with_path(folder, full);
        if (list_has(change_all, folder)) {
          decision = 1;
        } else if (list_has(keep_all, folder)) {
          decision = 0;
        } else {
          skyrend_log_write_plain("File: " + skyrend_log_escape(full) + "  sig_want=" + want +
                                  "  sig_have=" + have + "\n");
          switch (select_alert(full, gone ? 1 : 0)) {
            case k_select_change:
              decision = 1;
              break;
            case k_select_keep:
              decision = 0;
              break;
            case k_select_change_all:
              change_all.push_back(folder);
              decision = 1;
              break;
            case k_select_keep_all:
              keep_all.push_back(folder);
              decision = 0;
              break;
            default:  // cancel
              return 0;
          }
        }
      }
    }

    cur.to_install = (decision && !gone) ? 1 : 0;
    cur.to_delete = (decision && gone) ? 1 : 0;
  }

  double total = 0.0;
  for (const file_history_struct& h : sim_info.files)
    if (!h.versions.empty() && h.versions.back().to_install)
      total += h.versions.back().install_size;
  double running = 0.0;
  for (file_history_struct& h : sim_info.files) {
    if (h.versions.empty()) continue;
    file_version_struct& cur = h.versions.back();
    cur.progress_start = total > 0.0 ? static_cast<float>(running / total) : 0.5f;
    if (cur.to_install) running += cur.install_size;
  }
  return 1;
}

void recalc_disk_sizes() {
  choose_files(0);
  stg.download_size = 0.0f;
  stg.install_size = 0.0f;
  stg.files_to_install = 0;
  stg.files_to_delete = 0;
  for (const file_history_struct& h : sim_info.files) {
    if (h.versions.empty()) continue;
    const file_version_struct& cur = h.versions.back();
    if (cur.to_install) {
      stg.download_size += cur.dl_size;
      stg.install_size += cur.install_size;
      stg.files_to_install += 1;
    }
    // A file that could not be checked still makes the install needed (it
    // halts there), though nothing of it is downloaded.
    if (cur.to_halt) stg.files_to_install += 1;
  }
  for (const file_history_struct& h : sim_info.files)
    if (!h.versions.empty() && h.versions.back().to_delete) stg.files_to_delete += 1;
}

void init_directory() {
  stg.download_size = 0.0f;
  stg.install_size = 0.0f;
  stg.files_to_install = 0;
  stg.files_to_delete = 0;
  for (auto& column : stg.scenery_avail)
    for (int& cell : column) cell = 0;
  for (const file_history_struct& h : sim_info.files) {
    if (h.versions.empty()) continue;
    const file_version_struct& cur = h.versions.back();
    if (!cur.is_scenery) continue;
    for (int i = cur.lon0 < 0 ? 0 : cur.lon0; i <= cur.lon1 && i < k_lon_blocks; ++i)
      for (int j = cur.lat0 < 0 ? 0 : cur.lat0; j <= cur.lat1 && j < k_lat_blocks; ++j)
        stg.scenery_avail[i][j] = 1;
  }
}

// ---------------------------------------------------------------------------
// Scenery blocks
// ---------------------------------------------------------------------------

void scenery_take_none() {
  for (auto& column : stg.scenery_wanted)
    for (int& cell : column) cell = 0;
}

std::string scenery_block_folder(int lon, int lat) {
  char name[32];
  std::snprintf(name, sizeof(name), "%+03d%+04d/", lat * 10 - 90, lon * 10 - 180);
  return name;
}

void scenery_from_install(int use_preset) {
  scenery_take_none();
  if (use_preset) {
    struct area {
      int lon0, lon1, lat0, lat1;
    };
    // North America, Europe, Australia and its neighbours.
    static const area k_preset[] = {{5, 12, 12, 16}, {17, 19, 13, 15}, {29, 33, 5, 8}};
    for (const area& a : k_preset)
      for (int i = a.lon0; i <= a.lon1; ++i)
        for (int j = a.lat0; j <= a.lat1; ++j) stg.scenery_wanted[i][j] = 1;
    return;
  }

  const std::string root = dest_dir_path + "Global Scenery/";
  std::vector<std::string> packages;
  std::vector<file_type_t> kinds;
  if (opensave_getitems(root, file_filter_visible, packages, kinds) <= 0) return;
  std::vector<std::string> names;
  std::vector<file_type_t> name_kinds;
  for (size_t p = 0; p < packages.size(); ++p) {
    if (kinds[p] != file_type_folder) continue;
    const std::string nav = root + packages[p] + "/Earth nav data/";
    for (int i = 0; i < k_lon_blocks; ++i)
      for (int j = 0; j < k_lat_blocks; ++j) {
        if (opensave_getitems(nav + scenery_block_folder(i, j), file_filter_visible, names,
                              name_kinds) > 0)
          stg.scenery_wanted[i][j] = 1;
      }
  }
}
