// A private preferences folder, home and desktop for one test of the
// installer's pages, and a folder that counts as an installed copy.
// Header-only.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>

#include <string>
#include <utility>
#include <vector>

#include "app/Installer-f/ins_common/ins_globals.h"
#include "app/Installer-f/utils/ins_state.h"
#include "core/utils/prefs.h"
#include "support/scratch_dir.h"

namespace skr_test {

// Points the preferences folder (and so the copies registry) and the
// desktop at a private folder for one test.
class sandbox {
 public:
  sandbox() {
    save("XDG_CONFIG_HOME");
    save("HOME");
    save("XDG_DESKTOP_DIR");
    mkdir((dir / "config").c_str(), 0700);
    mkdir((dir / "Desktop").c_str(), 0700);
    setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    setenv("HOME", dir.path().c_str(), 1);
    unsetenv("XDG_DESKTOP_DIR");
    all_velsors.clear();
    unfinished_velsors.clear();
    dest_dir_path.clear();
  }
  ~sandbox() {
    for (auto& [name, value] : saved_) {
      if (value.first)
        setenv(name.c_str(), value.second.c_str(), 1);
      else
        unsetenv(name.c_str());
    }
    all_velsors.clear();
    unfinished_velsors.clear();
    dest_dir_path.clear();
    UTL_set_lookup_host("");
  }
  std::string config() const { return dir / "config/"; }
  scratch_dir dir;

 private:
  void save(const char* name) {
    const char* v = getenv(name);
    saved_.push_back({name, {v != nullptr, v ? v : ""}});
  }
  std::vector<std::pair<std::string, std::pair<bool, std::string>>> saved_;
};

// A folder that path_is_to_a_sim accepts.
inline void make_sim(const std::string& folder) {
  mkdir(folder.c_str(), 0755);
  for (const char* sub : {"Airfoils", "Instructions", "Output", "Resources"})
    mkdir((folder + "/" + sub).c_str(), 0755);
}

}  // namespace skr_test
