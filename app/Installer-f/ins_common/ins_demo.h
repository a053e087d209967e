// The demo-install wizard: the installer's top collection. Its pages, in
// order: welcome, licence agreement, server and manifest, install location,
// install, finish. It also owns the update and run-the-simulator
// sub-wizards that the welcome page offers when copies are already
// installed, and the wizard that finishes a copy whose install did not
// finish; Back from their first page returns to the welcome page.
// Threads: main thread only.
#pragma once

#include "app/Installer-f/ins_common/ins_wizard.h"

class demo_install_wizard : public wizard_collection {
 public:
  // main passes null: the top collection has no parent.
  explicit demo_install_wizard(wizard_func* parent);
  ~demo_install_wizard() override;

  // The sub-wizards, built with the welcome page as parent; owned. A
  // sub-wizard not built (null) is not offered on the welcome page.
  wizard_collection* updater = nullptr;
  wizard_collection* run_sim = nullptr;
  // The update wizard built to finish unfinished copies.
  wizard_collection* finisher = nullptr;
};

class demo_start : public wizard_func {
 public:
  explicit demo_start(demo_install_wizard* wizard);
  // Rereads the installed copies.
  wizard_func* open() override;
  wizard_func* go(wizard_screen& page) override;

  demo_install_wizard* wizard;
};

class demo_done : public wizard_func {
 public:
  explicit demo_done(wizard_collection* owner);
  wizard_func* go(wizard_screen& page) override;
  // Clears the collection's error.
  void close() override;
};

// The lookup web host's name for the pages' texts ("the lookup server" when
// none is set).
std::string ins_lookup_host_name();
