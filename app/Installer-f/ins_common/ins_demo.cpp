// The demo-install wizard and its own two pages.
#include "app/Installer-f/ins_common/ins_demo.h"

#include "app/Installer-f/ins_common/ins_eula.h"
#include "app/Installer-f/ins_common/ins_globals.h"
#include "app/Installer-f/ins_common/ins_pick.h"
#include "app/Installer-f/ins_common/ins_run.h"
#include "app/Installer-f/ins_common/ins_runsim.h"
#include "app/Installer-f/ins_common/ins_server.h"
#include "app/Installer-f/ins_common/ins_ui.h"
#include "app/Installer-f/ins_common/ins_update.h"
#include "app/Installer-f/utils/ins_state.h"
#include "core/installer/ins_registry.h"
#include "core/sockets/http.h"
#include "core/utils/prefs.h"
#include "core/utils/translate.h"

std::string ins_lookup_host_name() {
  std::string host = UTL_get_lookup_host();
  const size_t scheme = host.find("://");
  if (scheme != std::string::npos) host.erase(0, scheme + 3);
  const size_t slash = host.find('/');
  if (slash != std::string::npos) host.erase(slash);
  // The translated fallback is used when no host is set, and also when nothing is left after
  // cutting, such as for an address that begins with "/".
  return host.empty() ? UTL_translate_string("the lookup server") : host;
}

namespace {

// The demo's default install name: a name, never translated.
const char* const k_demo_install_name = "Skyrend 10 Demo";

}  // namespace

// The screens' texts are kept in English; each screen translates them where
// it shows them.
demo_install_wizard::demo_install_wizard(wizard_func* parent_in) : wizard_collection(parent_in) {
  // The texts are kept in English here, and each screen translates them where it shows them. The
  // %1:...% markers are where a screen puts in its values, in the way UTL_string_sub does in
  // demo_done.
  any_get_install_info_net_msgs server;
  server.title = "Check Servers";
  server.contacting = "I am contacting %1:host% to find a demo server.";
  server.downloading = "I am downloading demo info from %1:server name%.";
  server.progress =
      "I am checking the net for the latest version of Skyrend 10 right now, and I am "
      "%1:progress%% done checking.";

  any_pick_install_msgs pick;
  // The untranslated install name is the default name the location screen offers.
  pick.default_name = k_demo_install_name;
  pick.name_prompt = "Please pick a name for your Skyrend 10 Demo installation...";
  pick.chooser = "Pick a folder to install the Skyrend 10 Demo into.";
  pick.enough = "You have enough free disk space to install the Skyrend 10 demo at this location.";
  pick.not_enough =
      "You do not have enough free disk space to install the Skyrend 10 demo at this location. "
      "You can change the install location to a drive with more free disk space.";

  any_run_install_msgs run;
  run.leave_question =
      "Are you sure you want to cancel the installation? This will delete the partially "
      "installed copy of the Skyrend 10 demo.";
  run.leave_button = "Cancel";
  run.leave_note = "the demo installation and delete partial installation.";
  run.stay_button = "Continue";
  run.stay_note = "the demo installation process.";
  run.title = "Installing Skyrend 10 Demo";
  run.error_general = "An error occurred during installation:";
  run.error_options =
      "You can continue with the installation and attempt to repair the damaged files later, or "
      "you can cancel the installation.";
  run.give_up_button = "Cancel";
  run.give_up_note = "the install.";
  run.carry_on_button = "Continue";
  run.carry_on_note = "the install.";

  // The sidebar lists the steps in this push order, and marks the current screen among them.
  screens.push_back(new demo_start(this));
  // The beta box is hidden and the usage-data box is shown.
  screens.push_back(new see_eula(this, 0, 1));
  screens.push_back(new any_get_install_info_net(this, true, false, server));
  screens.push_back(new any_pick_install(this, 1, 1, pick));
  screens.push_back(new any_run_install(this, 1, run));
  screens.push_back(new demo_done(this));

  // Offered by the welcome page when copies are installed; Back from their
  // first page returns to it.
  updater = new net_update_wizard(std::string(), screens.front(), 1);
  run_sim = new run_sim_wizard(screens.front(), 1);
  // Built like updater except for its extra last argument. demo_start offers it only for copies
  // whose install did not finish.
  finisher = new net_update_wizard(std::string(), screens.front(), 1, 1);
}

// Deletes only the three sub-wizards built in the constructor. The pages pushed into screens are
// not deleted here.
demo_install_wizard::~demo_install_wizard() {
  delete updater;
  delete run_sim;
  delete finisher;
}

demo_start::demo_start(demo_install_wizard* wizard_in)
    : wizard_func(wizard_in, "Welcome"), wizard(wizard_in) {}

// Refills the lists of installed and unfinished copies each time the welcome page opens, so go()
// also sees copies added or finished since the last visit.
wizard_func* demo_start::open() {
  UTL_locate_all_skyrends(all_velsors, &unfinished_velsors);
  return this;
}

// Chooses one of three layouts on each call. If there are only unfinished copies and the finisher
// is usable, the page offers finish or a second copy. If there are no copies, the page is a plain
// welcome with Next. If some copy is installed, the page shows a list of choices. run_choices
// stacks the choice buttons 25 units apart, in push order.
wizard_func* demo_start::go(wizard_screen& page) {
  // A nonzero value enables the Preferences button in the bottom bar.
  page.settings_button = 1;
  // A copy whose install did not finish is not installed: it is
  // offered to be finished, or a new copy installed beside it.
  const bool can_finish = !unfinished_velsors.empty() && wizard->finisher != nullptr &&
                          !wizard->finisher->screens.empty();
  if (all_velsors.empty() && can_finish) {
    page.body = UTL_translate_string(
        "An install of the Skyrend 10 demo on this computer did not finish.  What would you like "
        "to do?");
    page.choice_labels.push_back(UTL_translate_string("Finish Installing the Skyrend Demo"));
    page.choice_targets.push_back(wizard->finisher->screens.front());
    page.choice_labels.push_back(UTL_translate_string("Install A Second Copy of the Skyrend Demo"));
    // Installing a second copy simply continues to the step after the welcome page.
    page.choice_targets.push_back(owner->next_for_step(this));
    return this;
  }
  // This case is also reached when unfinished copies exist but the finisher has no screens.
  if (all_velsors.empty()) {
    page.title = UTL_translate_string("Welcome");
    page.body = UTL_translate_string(
        "I will guide you through the process of installing the web demo of Skyrend 10.");
    page.next = owner->next_for_step(this);
    return this;
  }
  page.body = UTL_translate_string(
      "You already have the Skyrend 10 demo installed on this computer.  What would you like to "
      "do?");
  // Each sub-wizard is offered only if it was built and has a first screen to jump to.
  if (wizard->run_sim != nullptr && !wizard->run_sim->screens.empty()) {
    page.choice_labels.push_back(UTL_translate_string("Run the Skyrend Demo Now"));
    page.choice_targets.push_back(wizard->run_sim->screens.front());
  }
  if (wizard->updater != nullptr && !wizard->updater->screens.empty()) {
    page.choice_labels.push_back(UTL_translate_string("Update the Skyrend Demo"));
    page.choice_targets.push_back(wizard->updater->screens.front());
  }
  if (can_finish) {
    page.choice_labels.push_back(UTL_translate_string("Finish Installing the Skyrend Demo"));
    page.choice_targets.push_back(wizard->finisher->screens.front());
  }
  // The "second copy" choice is always the last button.
  page.choice_labels.push_back(UTL_translate_string("Install A Second Copy of the Skyrend Demo"));
  page.choice_targets.push_back(owner->next_for_step(this));
  return this;
}

demo_done::demo_done(wizard_collection* owner_in) : wizard_func(owner_in, "Finish") {}

void demo_done::close() {
  owner->clear_error();
}

// Back is disabled, and the right-hand button becomes Quit. A failed install shows advice and the
// error text instead of the install path.
wizard_func* demo_done::go(wizard_screen& page) {
  page.back = k_wizard_none;
  page.next = k_wizard_quit;
  page.title = UTL_translate_string("Finished Web Demo Install");
  // A nonzero last_error means the install failed. Network-type errors get the advice to check the
  // connection.
  if (owner->last_error != 0) {
    page.body =
        UTL_http_is_error_bad_net(owner->last_error)
            ? UTL_translate_string(
                  "There was a problem installing the Skyrend 10 Demo.  Please check your "
                  "internet connection and try again, or contact Tessory tech support for help.")
            : UTL_translate_string(
                  "There was a problem installing the Skyrend 10 Demo.  Please try the demo "
                  "installer again later or contact Tessory tech support for help.");
    // The button is drawn as part of go(), so it shows and reacts on every frame of this page.
    if (ui_button(500, 300, 150, 0, 1,
                  UTL_translate_string("Contact Support { Click here to go to a web page with "
                                       "contact information for Customer Support."),
                  ""))
      ins_open_lookup_page("/_lookup_10_/installer_support_330.html");
    // The raw error text follows the advice, after a blank line.
    page.body += "\n\n";
    page.body += UTL_string_sub(
        UTL_translate_string("(The technical problem was: %1:cryptic error message%.)"),
        owner->error_text.shown());
    return this;
  }
  // On success the page names the destination folder. The launch choice is carried out by the
  // driver, which starts dest_dir_path + launch_app_name and stays on this page if that fails.
  page.body = UTL_string_sub(
      UTL_translate_string("I have finished installing the Skyrend 10 web demo at: %1:file path%."),
      dest_dir_path);
  page.choice_labels.push_back(UTL_translate_string("Fly Skyrend 10 Now"));
  page.choice_targets.push_back(k_wizard_launch_sim);
  return this;
}
