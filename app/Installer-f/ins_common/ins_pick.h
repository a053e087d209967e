// The install location screen: the user picks a parent folder and the name
// of the folder to create in it. Each change is judged by creating the
// folder and removing it again; a usable place gets the disk totals of the
// install and the disk-space panel. `dest_dir_path` always holds the folder
// the install would go to.
// Threads: main thread only.
#pragma once

#include <string>

#include "app/Installer-f/ins_common/ins_ui.h"
#include "app/Installer-f/ins_common/ins_wizard.h"

// The five texts of the screen, in English; translated where shown.
struct any_pick_install_msgs {
  std::string default_name;  // default install name (never translated)
  std::string name_prompt;   // body while the name is empty
  std::string chooser;       // message of the folder chooser
  std::string enough;        // disk-space status: enough
  std::string not_enough;    // disk-space status: not enough
};

// Verdicts of analyze_install_location.
enum {
  k_loc_ok = 0,         // the folder can be made here
  k_loc_bad_name = 1,   // the name holds "/", "\", ":", a control character, or is "." or ".."
  k_loc_no_access = 2,  // permission denied
  k_loc_read_only = 3,  // read-only file system
  k_loc_exists = 4,     // the folder exists already
  k_loc_cannot = 5      // any other failure (logged)
};

class any_pick_install : public wizard_func {
 public:
  any_pick_install(wizard_collection* owner, int demo, int no_scenery,
                   const any_pick_install_msgs& messages);

  wizard_func* go(wizard_screen& page) override;
  // Asks for the place to be judged again.
  wizard_func* open() override;
  // Closes the folder chooser if it is open.
  void close() override;

  // Judges `path` (ending in "/") as a new folder named `name`; creates and
  // removes the folder to find out. See the k_loc_ verdicts.
  static int analyze_install_location(const std::string& name, const std::string& path);

  std::string desktop_folder;  // ends in "/"
  std::string parent_folder;   // ends in "/"; starts as the desktop folder
  std::string install_name;
  int re_check = 1;
  int no_scenery;
  any_pick_install_msgs messages;
  int demo;
  int verdict = k_loc_cannot;
  ins_folder_choice folder_choice;  // "Change Destination"

 private:
  void compute_totals();
};

// Draws the disk-space panel for `dest_dir_path` with the install total of
// `stg` and returns whether it fits (free space at least what is needed). A
// volume whose size cannot be read counts as enough and draws nothing.
bool UTIL_disk_space(const std::string& enough, const std::string& not_enough);

// The panel's text for sizes in kilobytes (1000 bytes), and the fit rule
// (equal is enough).
std::string ins_disk_space_text(double total_kb, double free_kb, double needed_kb,
                                const std::string& enough, const std::string& not_enough);

// The one way a size is shown, for `kb` kilobytes of 1000 bytes:
//   below 1,000           "%.0f KB"
//   below 10,000          "%.1f MB"
//   up to 1,000,000       "%.0f MB"
//   above 1,000,000       "%.1f GB"
// A size that is not 0 never reads as 0: decimals are added until a digit
// shows. When `other_kb` (0 or more) is given and differs from `kb`,
// decimals are added until the two texts differ as well, so two figures
// shown side by side (free space and space needed) never read alike.
std::string ins_size_text(double kb, double other_kb = -1);
