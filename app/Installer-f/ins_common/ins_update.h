// The update wizard: brings an installed copy up to the latest release. The
// user picks the copy, the server page fetches the server list and the
// full (or beta) release's manifest, the checksum page scans the copy, the
// disk page compares the download with the free space (or passes straight to
// the finish page when nothing is to change), the install page fetches what
// changed and deletes what is gone, and the finish page reports the result.
// Built to finish copies whose install (a demo install or an update) did not
// finish, the same pages pick among those copies and fetch the manifest of
// the release the copy's mark names (the demo's for a demo install, the full
// or beta release for an update), or the one its files fit when the mark
// cannot say (ins_server.h): the checksum pass finds what is missing and the
// install fetches it.
// Threads: main thread only.
#pragma once

#include <string>

#include "app/Installer-f/ins_common/ins_wizard.h"

class net_update_wizard : public wizard_collection {
 public:
  // `install_path`: the copy to update when the caller knows it (else "");
  // `demo` non-zero leaves scenery out of the scan and the install; `finish`
  // non-zero makes it the wizard that finishes unfinished copies.
  net_update_wizard(const std::string& install_path, wizard_func* parent, int demo, int finish = 0);

  std::string install_path;
  int finish;
};

// Only built for an update wizard without a parent.
class net_start : public wizard_func {
 public:
  explicit net_start(net_update_wizard* wizard);
  // Rereads the installed copies and chooses the destination once.
  wizard_func* open() override;
  wizard_func* go(wizard_screen& page) override;

  net_update_wizard* wizard;
};

class net_pick_dest : public wizard_func {
 public:
  // Picks among all_velsors, or among unfinished_velsors when `unfinished`.
  // A destination already chosen counts only when it is of that kind: with
  // the unfinished mark for the finishing wizard, without it for updates.
  explicit net_pick_dest(wizard_collection* owner, int unfinished = 0);
  wizard_func* go(wizard_screen& page) override;

  int unfinished;
};

class net_check_disk : public wizard_func {
 public:
  explicit net_check_disk(wizard_collection* owner);
  // Takes the scenery already installed and recomputes the totals. With
  // nothing to fetch or delete the page passes to the finish page, except
  // for an unfinished copy, whose install page still has to finish it.
  wizard_func* open() override;
  wizard_func* go(wizard_screen& page) override;

  int unfinished_copy = 0;
};

class net_done : public wizard_func {
 public:
  explicit net_done(wizard_collection* owner);
  wizard_func* go(wizard_screen& page) override;
  // Clears the collection's error.
  void close() override;
};
