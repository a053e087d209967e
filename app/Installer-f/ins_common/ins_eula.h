// The agreement screen: the end-user agreement, which must be ticked before
// Next is allowed, and optionally the beta and usage-data choices (stored in
// `stg`).
// Threads: main thread only.
#pragma once

#include "app/Installer-f/ins_common/ins_wizard.h"

class see_eula : public wizard_func {
 public:
  // Sets stg.send_analytics to 1, so the usage-data box starts ticked.
  see_eula(wizard_collection* owner, int show_beta_box, int show_usage_box);

  // Every frame; always returns itself. Next is decided before the box is
  // drawn, so a tick enables Next from the following frame.
  wizard_func* go(wizard_screen& page) override;

  int agreed = 0;  // the agreement box; 0 for a new screen
  int show_beta_box;
  int show_usage_box;
};
