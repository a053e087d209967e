// The update wizard and its own pages.
#include "app/Installer-f/ins_common/ins_update.h"

#include "app/Installer-f/ins_common/ins_demo.h"
#include "app/Installer-f/ins_common/ins_globals.h"
#include "app/Installer-f/ins_common/ins_pick.h"
#include "app/Installer-f/ins_common/ins_picker.h"
#include "app/Installer-f/ins_common/ins_run.h"
#include "app/Installer-f/ins_common/ins_scan.h"
#include "app/Installer-f/ins_common/ins_server.h"
#include "app/Installer-f/ins_common/ins_ui.h"
#include "app/Installer-f/utils/ins_install.h"
#include "app/Installer-f/utils/ins_state.h"
#include "core/installer/ins_catalog.h"
#include "core/installer/ins_registry.h"
#include "core/sockets/http.h"
#include "core/utils/runtime_records.h"
#include "core/utils/translate.h"

namespace {

// Shown by the welcome page only when the caller already gave a path, and otherwise by the pick
// page, so each wizard offers it on exactly one page.
const char* const k_beta_label =
    "|Check for new betas as well as updates. Leave this off unless you want to participate in "
    "the Skyrend beta program!";

}  // namespace

// The screens' texts are kept in English; each screen translates them where
// it shows them.
net_update_wizard::net_update_wizard(const std::string& install_path_in, wizard_func* parent_in,
                                     int demo, int finish_in)
    : wizard_collection(parent_in), install_path(install_path_in), finish(finish_in) {
  // The welcome page exists only at the top level; nested under another wizard the first screen is
  // the pick page or the server page, and its Back target becomes that parent.
  if (parent_in == nullptr) screens.push_back(new net_start(this));
  // The pick page is added only when the caller gave no copy; `finish` is passed as its
  // `unfinished` flag, so the finishing wizard lists only copies with the unfinished mark.
  if (install_path.empty()) screens.push_back(new net_pick_dest(this, finish));

  // The `%1:...%` placeholders in these English texts are filled and translated by the server page
  // when it shows them.
  any_get_install_info_net_msgs server;
  server.title = "Search for Updates";
  server.contacting = "I am contacting %1:host% to find an update server.";
  server.downloading = "I am downloading patch info from %1:server name%.";
  server.progress =
      "I am checking the net for the latest version of Skyrend 10 right now, and I am "
      "%1:progress%% done checking.";
  // A copy being finished gets the release of the install that left it
  // unfinished, as its mark names it, or as its files say when the mark
  // cannot.
  screens.push_back(
      new any_get_install_info_net(this, finish != 0, finish == 0, server, finish != 0));

  // Example: for a full copy (demo 0) the scan config is {1, 1, 1, 0}; for a demo it is {1, 0, 0,
  // 0}, so only the middle two fields follow `demo`.
  const any_checksum_config config = {1, demo == 0 ? 1 : 0, demo == 0 ? 1 : 0, 0};
  any_checksum_msgs scan;
  scan.title = "Checking Installed Files";
  scan.body = "I am scanning %1:folder path% to see what files need updating.";
  screens.push_back(new any_checksum(this, config, scan));

  // Placed after the scan so its open() recomputes the totals from what the scan found, and before
  // the install page, which must not start when the download does not fit.
  screens.push_back(new net_check_disk(this));

  any_run_install_msgs run;
  run.leave_question =
      "Are you sure you want to stop the update? Skyrend 10 will not be usable until the update "
      "is finished.  You can resume the update later.";
  run.leave_button = "Stop";
  run.leave_note = "the update.";
  run.stay_button = "Continue";
  run.stay_note = "the update process.";
  run.title = "Updating";
  run.error_general = "An error occurred during update:";
  run.error_options =
      "You can continue with the update and attempt to repair the damaged files later, or you "
      "can stop the update and try again later.";
  run.give_up_button = "Cancel";
  run.give_up_note = "the update.";
  run.carry_on_button = "Continue";
  run.carry_on_note = "the update.";
  screens.push_back(new any_run_install(this, 0, run));

  // Added last so last_screen() returns it; any screen that stores a failure with set_error() and
  // redirects there has it reported on this page.
  screens.push_back(new net_done(this));
}

// --- net_start -------------------------------------------------------------

net_start::net_start(net_update_wizard* wizard_in)
    : wizard_func(wizard_in, "Welcome"), wizard(wizard_in) {}

wizard_func* net_start::open() {
  // Reread each time the page is entered, refilling both lists that the pick page chooses from.
  UTL_locate_all_skyrends(all_velsors, &unfinished_velsors);
  // The destination is chosen once, when the page is entered.
  if (!wizard->install_path.empty())
    dest_dir_path = wizard->install_path;
  else if (dest_dir_path.empty() && all_velsors.size() == 1)
    dest_dir_path = all_velsors.front();
  else
    dest_dir_path.clear();
  // Example: no path from the caller, nothing chosen yet and exactly one copy found gives that
  // copy as the destination; every other case with no caller path leaves it empty for the pick
  // page.
  return this;
}

wizard_func* net_start::go(wizard_screen& page) {
  page.title = UTL_translate_string("Skyrend 10 Web Updater");
  page.settings_button = 1;
  page.body = UTL_translate_string(
      "I will guide you through the process of updating your copy of Skyrend 10 to the latest "
      "version.");
  // As screens[0] of a top-level wizard this returns the null parent, which disables Back.
  page.back = owner->prev_for_step(this);
  page.next = owner->next_for_step(this);
  // With a known path no pick page follows, so the beta box is offered here instead.
  if (!wizard->install_path.empty())
    ui_check_box(250, 400, &stg.get_beta, UTL_translate_string(k_beta_label), 0);
  return this;
}

// --- net_pick_dest ---------------------------------------------------------

net_pick_dest::net_pick_dest(wizard_collection* owner_in, int unfinished_in)
    : wizard_func(owner_in, "Pick Destination"), unfinished(unfinished_in) {}

wizard_func* net_pick_dest::go(wizard_screen& page) {
  page.title = UTL_translate_string("Pick Destination");
  page.settings_button = 1;
  // The finishing wizard picks only among copies whose install did not finish; the update wizard
  // picks among all of them.
  const std::vector<std::string>& copies = unfinished ? unfinished_velsors : all_velsors;
  // A choice left by the other wizard's picker (through the welcome page)
  // is kept only when it is of this page's kind: an update never takes a
  // copy whose install did not finish, and finishing takes no other.
  if (!dest_dir_path.empty() && UTL_is_unfinished(dest_dir_path) != (unfinished != 0))
    dest_dir_path.clear();
  // Zero or one copy uses the singular sentence; two or more ask the user to choose.
  if (copies.size() <= 1)
    page.body = UTL_translate_string("I found the following copy of Skyrend 10 to update.");
  else
    page.body =
        UTL_translate_string(
            "You have more than one copy of Skyrend 10 installed on this computer.  ") +
        UTL_translate_string("Please select which copy of Skyrend 10 you would like to update.");
  UTIL_pick_install(copies);
  // The release of an unfinished copy is the one it was installed from.
  if (!unfinished) ui_check_box(250, 100, &stg.get_beta, UTL_translate_string(k_beta_label), 0);
  page.back = owner->prev_for_step(this);
  // Next stays disabled until a destination exists, so the server page never runs without one.
  page.next = dest_dir_path.empty() ? k_wizard_none : owner->next_for_step(this);
  return this;
}

// --- net_check_disk --------------------------------------------------------

net_check_disk::net_check_disk(wizard_collection* owner_in)
    : wizard_func(owner_in, "Check Disk Space") {}

wizard_func* net_check_disk::open() {
  // Recomputed on every entry because Back can reach the pick page and change dest_dir_path.
  unfinished_copy = UTL_is_unfinished(dest_dir_path) ? 1 : 0;
  scenery_from_install(0);
  // Must follow scenery_from_install(), since the totals include the scenery already installed.
  recalc_disk_sizes();
  return this;
}

wizard_func* net_check_disk::go(wizard_screen& page) {
  page.title = UTL_translate_string("Check Disk Space");
  page.back = owner->prev_for_step(this);
  page.next = owner->next_for_step(this);
  // Example: 0 files to install, 0 to delete and a finished copy returns the finish page as a
  // redirect, which skips check_can_close(); that page then reports the copy as already up to
  // date.
  if (stg.files_to_install == 0 && stg.files_to_delete == 0 && !unfinished_copy)
    return owner->last_screen();
  const bool fits = UTIL_disk_space(
      UTL_translate_string("You have enough free disk space to update Skyrend 10"),
      UTL_translate_string("You do not have enough free disk space to update Skyrend 10."));
  if (fits) {
    page.body = UTL_string_sub(
        UTL_translate_string("You are about to download %1:download size% of compressed data to "
                             "update to %2:install name%."),
        ins_size_text(stg.download_size), sim_info.release_folder);
  } else {
    // With too little space Next is disabled and the page stays until the user goes Back or space
    // is freed.
    page.next = k_wizard_none;
    page.body = UTL_translate_string(
        "There is a newer version of Skyrend 10 available, but you do not have enough free disk "
        "space to download and install the update.\n\nPlease free some space on your hard "
        "drive.");
  }
  return this;
}

// --- net_done --------------------------------------------------------------

net_done::net_done(wizard_collection* owner_in) : wizard_func(owner_in, "Finish") {}

// Clearing on leave keeps a stored failure from showing again when the wizard is entered a second
// time.
void net_done::close() {
  owner->clear_error();
}

wizard_func* net_done::go(wizard_screen& page) {
  // Back returns to the wizard that built this one; at the top level the parent is null and Back
  // is disabled.
  page.back = owner->parent;
  page.next = k_wizard_quit;
  page.title = UTL_translate_string("Finished Web Update");
  // The error branch returns early, so a failed update offers no launch choice.
  if (owner->last_error != 0) {
    // The wording depends on whether the code is one that UTL_http_is_error_bad_net() classes as a
    // network failure.
    page.body = UTL_http_is_error_bad_net(owner->last_error)
                    ? UTL_translate_string(
                          "There was a problem updating Skyrend.  Please check your internet "
                          "connection and try again, or contact Tessory tech support for help.")
                    : UTL_translate_string(
                          "There was a problem updating Skyrend.  Please try the updater again "
                          "later or contact Tessory tech support for help.");
    if (ui_button(500, 300, 150, 0, 1,
                  UTL_translate_string("Contact Support { Click here to go to a web page with "
                                       "contact information for Customer Support."),
                  ""))
      ins_open_lookup_page("/_lookup_10_/installer_support_330.html");
    page.body += "\n\n";
    // shown() builds the technical text afresh each frame, so it follows a language change like
    // the rest of the page.
    page.body += UTL_string_sub(
        UTL_translate_string("(The technical problem was: %1:cryptic error message%.)"),
        owner->error_text.shown());
    return this;
  }
  // Either count non-zero means files were changed; both zero means the update found nothing to
  // do.
  if (stg.files_to_install != 0 || stg.files_to_delete != 0)
    page.body = UTL_string_sub(UTL_translate_string("I have finished updating %1:install path%."),
                               dest_dir_path);
  else
    page.body = UTL_string_sub(
        UTL_translate_string("This copy of Skyrend (%1:install path%) is already up to date."),
        dest_dir_path);
  // The launch choice targets the special value that starts the simulator of dest_dir_path.
  page.choice_labels.push_back(UTL_translate_string("Fly Skyrend Now"));
  page.choice_targets.push_back(k_wizard_launch_sim);
  return this;
}
