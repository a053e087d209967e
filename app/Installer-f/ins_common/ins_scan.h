// The checksum screen: before an update it runs the install engine's
// checksum pass over the manifest against what `dest_dir_path` holds, one
// non-blocking step per frame, shows how many files have been scanned, and
// moves on by itself when the pass is complete. The pass leaves in every
// manifest entry the signature found on disk. A failed file check sends the
// collection to its last screen with the error.
// Threads: main thread only; the pass's stages run their own threads.
#pragma once

#include <string>

#include "app/Installer-f/ins_common/ins_wizard.h"

// What the pass looks at.
struct any_checksum_config {
  int want_sim;        // non-scenery entries take part
  int want_scenery;    // scenery entries take part
  int third_flag;      // passed on to set_install_filter; no further effect
  int existence_only;  // non-zero: a present file counts whatever its content
};

// The screen's texts, in English; translated where shown.
struct any_checksum_msgs {
  std::string title;
  std::string body;  // %1 = the folder being scanned
};

// Sets the filter flags of the install logic from the first two arguments;
// the third is accepted and has no effect.
void set_install_filter(int want_sim, int want_scenery, int third_flag);

class any_checksum : public wizard_func {
 public:
  any_checksum(wizard_collection* owner, const any_checksum_config& config,
               const any_checksum_msgs& messages);

  wizard_func* go(wizard_screen& page) override;
  // Starts a new pass from the first entry and sets the filter.
  wizard_func* open() override;
  // Stops a pass in progress (waits for the files being read).
  void close() override;
  int skip_back() override { return 1; }

  int next_entry = 0;
  int running = 0;
  any_checksum_config config;
  any_checksum_msgs messages;
};
