// The run-the-simulator wizard.
#include "app/Installer-f/ins_common/ins_runsim.h"

#include "app/Installer-f/ins_common/ins_globals.h"
#include "app/Installer-f/ins_common/ins_picker.h"
#include "app/Installer-f/utils/ins_state.h"
#include "core/utils/translate.h"

// The collection has a single screen, the run picker, so its Back and Next are whatever the owner
// gives for that one step.
run_sim_wizard::run_sim_wizard(wizard_func* parent_in, int demo) : wizard_collection(parent_in) {
  screens.push_back(new pick_run_sim(this, demo));
}

pick_run_sim::pick_run_sim(wizard_collection* owner_in, int demo_in)
    : wizard_func(owner_in, "Run Skyrend"), demo(demo_in) {}

wizard_func* pick_run_sim::go(wizard_screen& page) {
  page.title = UTL_translate_string("Run Skyrend");
  page.back = owner->prev_for_step(this);
  page.next = owner->next_for_step(this);
  // With exactly one known copy it becomes dest_dir_path and the page returns the launch at once,
  // so the title and body set above are never shown.
  if (all_velsors.size() == 1) {
    dest_dir_path = all_velsors.front();
    return k_wizard_launch_sim;
  }
  UTIL_pick_install();
  // Next leads nowhere (k_wizard_none) while no copy has been picked and dest_dir_path is empty.
  page.next = dest_dir_path.empty() ? k_wizard_none : k_wizard_launch_sim;
  if (demo)
    page.body = UTL_translate_string(
                    "You have more than one copy of the Skyrend 10 demo installed on this "
                    "computer.  ") +
                UTL_translate_string(
                    "Please pick which copy of the Skyrend 10 demo you would like to run.");
  else
    page.body = UTL_translate_string(
                    "You have more than one copy of Skyrend 10 installed on this computer.  ") +
                UTL_translate_string("Please pick which copy of Skyrend 10 you would like to run.");
  // Returning itself keeps the page up, redrawn each frame, until the user picks a copy and takes
  // Next.
  return this;
}
