// The run-the-simulator wizard: one page that starts an installed copy.
// With exactly one copy known it chooses it and starts it at once (the page
// is never drawn); otherwise the user picks a copy with the installed-copy
// picker and Next starts it. The driver does the starting when the page
// returns (or Next leads to) k_wizard_launch_sim.
// Threads: main thread only.
#pragma once

#include "app/Installer-f/ins_common/ins_wizard.h"

class run_sim_wizard : public wizard_collection {
 public:
  // Back from the page returns to `parent`; `demo` only changes the wording.
  run_sim_wizard(wizard_func* parent, int demo);
};

class pick_run_sim : public wizard_func {
 public:
  pick_run_sim(wizard_collection* owner, int demo);
  wizard_func* go(wizard_screen& page) override;

  int demo;
};
