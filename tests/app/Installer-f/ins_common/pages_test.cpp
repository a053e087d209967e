// The demo wizard's own pages, the agreement page, the install location
// page, the install page's texts and the installed-copy picker, driven
// through the recording toolkit.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>

#include "app/Installer-f/ins_common/ins_demo.h"
#include "app/Installer-f/ins_common/ins_driver.h"
#include "app/Installer-f/ins_common/ins_eula.h"
#include "app/Installer-f/ins_common/ins_globals.h"
#include "app/Installer-f/ins_common/ins_pick.h"
#include "app/Installer-f/ins_common/ins_picker.h"
#include "app/Installer-f/ins_common/ins_run.h"
#include "app/Installer-f/ins_common/ins_server.h"
#include "app/Installer-f/ins_common/ins_update.h"
#include "app/Installer-f/utils/ins_beneath.h"
#include "app/Installer-f/utils/ins_state.h"
#include "core/files/file_ops.h"
#include "core/ui/alert.h"
#include "core/installer/ins_registry.h"
#include "core/utils/prefs.h"
#include "core/ui/xtim.h"
#include "core/utils/runtime_records.h"
#include "core/utils/translate.h"
#include "fake_ui.h"
#include "platform/sdl/WIN_services.h"
#include "locked_folder.h"
#include "sandbox.h"
#include "screen_named.h"
#include "support/child_process.h"
#include "support/scratch_dir.h"

namespace {

using skr_test::fake_ui;
using skr_test::make_sim;
using skr_test::sandbox;
using skr_test::scratch_dir;
using skr_test::screen_named;

TEST(AgreementPage, NextOnlyAfterTheBoxIsTickedOneFrameLater) {
  fake_ui ui;
  demo_install_wizard w(k_wizard_none);
  auto* eula = screen_named(w, "License");
  stg.send_analytics = 0;
  see_eula fresh(&w, 0, 1);
  EXPECT_EQ(stg.send_analytics, 1);  // building the page ticks the usage box

  wizard_screen page;
  EXPECT_EQ(eula->go(page), eula);
  EXPECT_EQ(page.next, k_wizard_none);
  EXPECT_EQ(page.back, screen_named(w, "Welcome"));
  EXPECT_EQ(page.title, "End User License Agreement");
  const auto* agree = ui.find("check", "I agree");
  ASSERT_NE(agree, nullptr);
  EXPECT_EQ(agree->x, 250);
  EXPECT_EQ(agree->y, 325);
  ASSERT_NE(ui.find("check", "Send diagnostic"), nullptr);
  EXPECT_EQ(ui.find("check", "Send diagnostic")->value, 1);
  EXPECT_EQ(ui.find("check", "Get the new beta"), nullptr);  // the demo hides it

  // The click ticks the box, but Next was decided before it was drawn.
  ui.new_frame();
  ui.click("|-I agree");
  wizard_screen page2;
  eula->go(page2);
  EXPECT_EQ(page2.next, k_wizard_none);
  wizard_screen page3;
  eula->go(page3);
  EXPECT_EQ(page3.next, screen_named(w, "Check Servers"));
}

TEST(AgreementPage, LearnMoreOpensThePageOfTheLookupHost) {
  fake_ui ui;
  sandbox box;
  demo_install_wizard w(k_wizard_none);
  UTL_set_lookup_host("http://127.0.0.1:9/");
  ui.click("Learn More");
  wizard_screen page;
  screen_named(w, "License")->go(page);
  ASSERT_EQ(ui.urls.size(), 1u);
  EXPECT_EQ(ui.urls[0], "http://127.0.0.1:9/_lookup_10_/installer_about_analytics.html");
  // With no lookup host nothing is opened.
  UTL_set_lookup_host("");
  ui.click("Learn More");
  screen_named(w, "License")->go(page);
  EXPECT_EQ(ui.urls.size(), 1u);
}

TEST(DemoWizard, PagesInOrderWithTheirStepNames) {
  demo_install_wizard w(k_wizard_none);
  ASSERT_EQ(w.screens.size(), 6u);
  const char* names[] = {"Welcome",          "License", "Check Servers",
                         "Pick Destination", "Install", "Finish"};
  for (size_t i = 0; i < 6; ++i) EXPECT_EQ(w.screens[i]->name, names[i]);
  EXPECT_NE(dynamic_cast<any_get_install_info_net*>(screen_named(w, "Check Servers")), nullptr);
  EXPECT_TRUE(dynamic_cast<any_get_install_info_net*>(screen_named(w, "Check Servers"))->demo);
  EXPECT_FALSE(
      dynamic_cast<any_get_install_info_net*>(screen_named(w, "Check Servers"))->beta_option);
  // Back from the location page passes over the server page.
  EXPECT_EQ(w.prev_for_step(screen_named(w, "Pick Destination")), screen_named(w, "License"));
}

TEST(DemoWizard, WelcomeWithoutAndWithInstalledCopies) {
  fake_ui ui;
  sandbox box;
  demo_install_wizard w(k_wizard_none);
  wizard_func* welcome = screen_named(w, "Welcome");
  EXPECT_EQ(welcome->open(), welcome);
  wizard_screen page;
  welcome->go(page);
  EXPECT_EQ(page.title, "Welcome");
  EXPECT_EQ(page.next, screen_named(w, "License"));
  EXPECT_EQ(page.back, k_wizard_none);
  EXPECT_EQ(page.settings_button, 1);
  EXPECT_TRUE(page.choice_labels.empty());

  // A registered copy that exists: open() rereads the registry.
  make_sim(box.dir / "copy");
  UTL_register_skyrend(box.dir / "copy/");
  welcome->open();
  ASSERT_EQ(all_velsors.size(), 1u);
  wizard_screen page2;
  welcome->go(page2);
  EXPECT_TRUE(page2.title.empty());
  EXPECT_EQ(page2.next, k_wizard_none);
  ASSERT_FALSE(page2.choice_labels.empty());
  EXPECT_EQ(page2.choice_labels.back(), "Install A Second Copy of the Skyrend Demo");
  EXPECT_EQ(page2.choice_targets.back(), screen_named(w, "License"));
  EXPECT_EQ(page2.body,
            "You already have the Skyrend 10 demo installed on this computer.  What would you "
            "like to do?");
}

// A registered copy whose install did not finish is not installed:
// the welcome page offers to finish it or to install a new copy, never to
// run it; beside an installed copy it is offered to be finished too.
TEST(DemoWizard, AnUnfinishedCopyIsOfferedToBeFinishedNeverRun) {
  fake_ui ui;
  sandbox box;
  demo_install_wizard w(k_wizard_none);
  ASSERT_NE(w.finisher, nullptr);
  wizard_func* welcome = screen_named(w, "Welcome");
  const std::string part = box.dir / "part/";
  make_sim(part);
  UTL_register_skyrend(part);
  ASSERT_EQ(UTL_mark_unfinished(part, ins_release_t::demo), 0u);
  welcome->open();
  EXPECT_TRUE(all_velsors.empty());
  EXPECT_EQ(unfinished_velsors, std::vector<std::string>{part});
  wizard_screen page;
  welcome->go(page);
  EXPECT_EQ(page.body,
            "An install of the Skyrend 10 demo on this computer did not finish.  What would you "
            "like to do?");
  EXPECT_EQ(page.next, k_wizard_none);
  EXPECT_EQ(page.choice_labels,
            (std::vector<std::string>{"Finish Installing the Skyrend Demo",
                                      "Install A Second Copy of the Skyrend Demo"}));
  EXPECT_EQ(page.choice_targets,
            (std::vector<wizard_func*>{screen_named(*w.finisher, "Pick Destination"),
                                       screen_named(w, "License")}));

  // The finishing wizard picks among the unfinished copies and fetches the
  // demo release, without the beta box.
  auto* pick = dynamic_cast<net_pick_dest*>(screen_named(*w.finisher, "Pick Destination"));
  ASSERT_NE(pick, nullptr);
  wizard_screen pick_page;
  pick->go(pick_page);
  EXPECT_EQ(dest_dir_path, part);
  EXPECT_EQ(pick_page.next, screen_named(*w.finisher, "Check Servers"));
  EXPECT_NE(ui.find("check", "|-" + part), nullptr);
  EXPECT_EQ(ui.find("check", "|Check for new betas"), nullptr);
  auto* server =
      dynamic_cast<any_get_install_info_net*>(screen_named(*w.finisher, "Check Servers"));
  ASSERT_NE(server, nullptr);
  EXPECT_TRUE(server->demo);
  EXPECT_FALSE(server->beta_option);
  dest_dir_path.clear();

  // Beside an installed copy: run (that copy only), update, finish, second copy.
  const std::string full = box.dir / "full/";
  make_sim(full);
  UTL_register_skyrend(full);
  welcome->open();
  EXPECT_EQ(all_velsors, std::vector<std::string>{full});
  wizard_screen page2;
  welcome->go(page2);
  EXPECT_EQ(page2.choice_labels,
            (std::vector<std::string>{"Run the Skyrend Demo Now", "Update the Skyrend Demo",
                                      "Finish Installing the Skyrend Demo",
                                      "Install A Second Copy of the Skyrend Demo"}));
  EXPECT_EQ(page2.choice_targets[2], w.finisher->screens.front());
  wizard_screen run_page;
  EXPECT_EQ(w.run_sim->screens.front()->go(run_page), k_wizard_launch_sim);
  EXPECT_EQ(dest_dir_path, full);

  // Once finished it is an installed copy like the other.
  ASSERT_EQ(UTL_clear_unfinished(part), 0u);
  welcome->open();
  EXPECT_EQ(all_velsors, (std::vector<std::string>{part, full}));
  EXPECT_TRUE(unfinished_velsors.empty());
  unfinished_velsors.clear();
}

TEST(DemoWizard, FinishPageErrorAndSuccessForms) {
  fake_ui ui;
  sandbox box;
  UTL_set_lookup_host("https://lookup.example");
  demo_install_wizard w(k_wizard_none);
  wizard_func* done = screen_named(w, "Finish");

  struct row {
    err_code_t code;
    const char* start;
  } rows[] = {
      {0x10000007, "There was a problem installing the Skyrend 10 Demo.  Please check your"},
      {0x20000194, "There was a problem installing the Skyrend 10 Demo.  Please try the demo"},
  };
  for (const row& r : rows) {
    w.set_error(r.code, "the text");
    ui.new_frame();
    ui.click("Contact Support");
    wizard_screen page;
    EXPECT_EQ(done->go(page), done);
    EXPECT_EQ(page.next, k_wizard_quit);
    EXPECT_EQ(page.back, k_wizard_none);
    EXPECT_EQ(page.title, "Finished Web Demo Install");
    EXPECT_EQ(page.body.rfind(r.start, 0), 0u) << page.body;
    EXPECT_NE(page.body.find("\n\n(The technical problem was: the text.)"), std::string::npos);
    EXPECT_TRUE(page.choice_labels.empty());
  }
  ASSERT_EQ(ui.urls.size(), 2u);
  EXPECT_EQ(ui.urls[0], "https://lookup.example/_lookup_10_/installer_support_330.html");

  done->close();
  EXPECT_EQ(w.last_error, 0u);
  dest_dir_path = "/opt/demo/";
  wizard_screen page;
  done->go(page);
  EXPECT_EQ(page.body, "I have finished installing the Skyrend 10 web demo at: /opt/demo/.");
  ASSERT_EQ(page.choice_targets.size(), 1u);
  EXPECT_EQ(page.choice_targets[0], k_wizard_launch_sim);
  EXPECT_EQ(page.choice_labels[0], "Fly Skyrend 10 Now");
}

// The technical text under a finish page's error follows a change of
// language like the rest of the page: a sentence of the installer, a code's
// own sentence, a template with a path and a code, and a text shown as it
// is. The server page with no lookup host raises the first for real.
TEST(DemoWizard, FinishPageErrorTextFollowsTheLanguage) {
  fake_ui ui;
  sandbox box;
  UTL_set_lookup_host("");
  const std::string resources = SKR_SOURCE_DIR "/Resources/";
  const err_code_t enoent = err_make(ERR_FAMILY_ERRNO, ENOENT);
  const std::string no_host =
      "No lookup host is configured, so I cannot find a download server. Set the installer "
      "preference _lookup_host, for example with --pref:_lookup_host=https://host";
  const std::string folder = "I could not make a download folder in %1:folder%: %2:problem%";
  const std::string as_is = "/copy/Resources/a file.txt";

  // What each text must read in a language (loaded when the row is judged).
  struct row {
    const char* name;
    std::function<void(demo_install_wizard&)> raise;
    std::function<std::string()> expected;
    bool translated = true;
  } rows[] = {
      {"server page without a lookup host",
       [&](demo_install_wizard& w) {
         wizard_func* server = screen_named(w, "Check Servers");
         ASSERT_EQ(server->open(), server);
         wizard_func* next = server;
         for (int i = 0; i < 10 && next == server; ++i) {
           wizard_screen page;
           next = server->go(page);
         }
         ASSERT_EQ(next, screen_named(w, "Finish"));
         server->close();
       },
       [&] { return UTL_translate_string(no_host); }},
      {"a code's own sentence",
       [&](demo_install_wizard& w) { w.set_error(enoent, wizard_text_of_code(enoent)); },
       [&] { return error_str(enoent); }},
      {"a template with a folder and a code",
       [&](demo_install_wizard& w) {
         w.set_error(k_ins_err_temp_folder,
                     wizard_text_tr(folder, {{"/tmp/x/"}, {std::string(), enoent}}));
       },
       [&] { return UTL_string_sub(UTL_translate_string(folder), "/tmp/x/", error_str(enoent)); }},
      {"a text shown as it is", [&](demo_install_wizard& w) { w.set_error(enoent, as_is); },
       [&] { return as_is; }, false},
  };
  const struct {
    int from, to;
    const char* from_file;
    const char* to_file;
  } changes[] = {{1, 2, "French.txt", "German.txt"},
                 {0, 7, nullptr, "Japanese.txt"},
                 {3, 0, "Russian.txt", nullptr}};
  const auto use = [&](int lang, const char* file) {
    mnw.language = lang;
    if (file == nullptr)
      UTL_translate_clear();
    else
      UTL_translate_load_from(lang, resources + file);
  };
  for (const auto& c : changes) {
    for (const row& r : rows) {
      SCOPED_TRACE(testing::Message() << r.name << ", language " << c.from << " to " << c.to);
      use(c.from, c.from_file);
      demo_install_wizard w(k_wizard_none);
      r.raise(w);
      const std::string before = r.expected();
      wizard_screen first;
      screen_named(w, "Finish")->go(first);
      EXPECT_NE(first.body.find(before), std::string::npos) << first.body;

      use(c.to, c.to_file);  // as the preferences window does
      const std::string after = r.expected();
      wizard_screen second;
      screen_named(w, "Finish")->go(second);
      EXPECT_NE(second.body.find(after), std::string::npos) << second.body;
      if (r.translated) {
        EXPECT_NE(before, after);
        EXPECT_EQ(second.body.find(before), std::string::npos) << second.body;
      }
    }
  }
  UTL_translate_clear();
  mnw.language = 0;
}

TEST(InstallLocation, VerdictsByNameAndPlace) {
  scratch_dir d;
  const std::string parent = d.path() + "/";
  mkdir((parent + "taken").c_str(), 0755);
  struct row {
    const char* name;
    int verdict;
  } rows[] = {{"a/b", k_loc_bad_name},  {"a\\b", k_loc_bad_name}, {"a:b", k_loc_bad_name},
              {"a\nb", k_loc_bad_name}, {"..", k_loc_bad_name},   {".", k_loc_bad_name},
              {"taken", k_loc_exists},  {"fresh", k_loc_ok},      {"missing/x", k_loc_bad_name}};
  for (const row& r : rows) {
    EXPECT_EQ(any_pick_install::analyze_install_location(r.name, parent + r.name + "/"), r.verdict)
        << r.name;
  }
  // The probe leaves nothing behind.
  EXPECT_FALSE(dir_exists(parent + "fresh"));
  // A parent that does not exist cannot hold the folder.
  EXPECT_EQ(any_pick_install::analyze_install_location("x", parent + "no/such/x/"), k_loc_cannot);
  if (geteuid() != 0) {
    mkdir((parent + "locked").c_str(), 0555);
    EXPECT_EQ(any_pick_install::analyze_install_location("x", parent + "locked/x/"),
              k_loc_no_access);
  }
}

TEST(InstallLocation, PageJudgesOnceAndShowsTheDiskPanel) {
  fake_ui ui;
  sandbox box;
  demo_install_wizard w(k_wizard_none);
  auto* pick = dynamic_cast<any_pick_install*>(screen_named(w, "Pick Destination"));
  ASSERT_NE(pick, nullptr);
  sim_info.files.clear();
  sim_info.release_folder = "skyrend_10_demo";
  EXPECT_EQ(pick->parent_folder, box.dir / "Desktop/");
  EXPECT_EQ(pick->install_name, "Skyrend 10 Demo");

  EXPECT_EQ(pick->open(), pick);
  wizard_screen page;
  EXPECT_EQ(pick->go(page), pick);
  EXPECT_EQ(page.title, "Pick Install Destination for skyrend_10_demo.");
  EXPECT_EQ(dest_dir_path, box.dir / "Desktop/Skyrend 10 Demo/");
  EXPECT_EQ(pick->verdict, k_loc_ok);
  EXPECT_EQ(page.next, screen_named(w, "Install"));
  EXPECT_NE(page.body.find("will appear on your desktop"), std::string::npos);
  const auto* panel = ui.find("text", "Disk size: ");
  ASSERT_NE(panel, nullptr);
  EXPECT_EQ(panel->x, 220);
  EXPECT_EQ(panel->y, 130);
  EXPECT_NE(panel->label.find("You have enough free disk space"), std::string::npos);

  // The folder appears behind the page's back: the verdict is kept until a
  // change asks for a new judgement.
  mkdir(dest_dir_path.c_str(), 0755);
  wizard_screen page2;
  pick->go(page2);
  EXPECT_EQ(pick->verdict, k_loc_ok);
  ui.type_text = "Skyrend 10 Demo";  // typing re-judges
  wizard_screen page3;
  pick->go(page3);
  EXPECT_EQ(pick->verdict, k_loc_exists);
  EXPECT_EQ(page3.next, k_wizard_none);

  // An empty name: no Next, the prompt, dest is the parent.
  pick->install_name.clear();
  wizard_screen page4;
  pick->go(page4);
  EXPECT_EQ(page4.next, k_wizard_none);
  EXPECT_EQ(page4.body, "Please pick a name for your Skyrend 10 Demo installation...");
  EXPECT_EQ(dest_dir_path, box.dir / "Desktop/");

  // The chooser: "/" gets no second slash; another folder gets one.
  const std::string root = "/";
  ui.pick_answer = &root;
  ui.click("Change Destination");
  wizard_screen page5;
  pick->go(page5);
  EXPECT_EQ(pick->parent_folder, "/");
  const std::string other = box.dir.path();
  ui.pick_answer = &other;
  ui.click("Change Destination");
  pick->go(page5);
  EXPECT_EQ(pick->parent_folder, box.dir.path() + "/");
}

// A chooser that cannot be opened, or that fails (not a Cancel), gets a
// warning alert naming the failure; the page stays as it was and usable: a
// later choice is taken. A Cancel, or a start refused because a chooser is
// open already (no fault), tells nothing.
TEST(InstallLocation, AFailedChooserIsToldAndThePageGoesOn) {
  fake_ui ui;
  sandbox box;
  std::vector<std::string> alerts;
  static std::vector<std::string>* s_alerts;
  s_alerts = &alerts;
  MACIBM_alert_set_native_hook([](const std::string& text, MACIBM_alert_mode_t mode) {
    s_alerts->push_back(std::to_string(mode) + ":" + text);
    return true;
  });
  demo_install_wizard w(k_wizard_none);
  auto* pick = dynamic_cast<any_pick_install*>(screen_named(w, "Pick Destination"));
  ASSERT_NE(pick, nullptr);
  sim_info.files.clear();
  sim_info.release_folder = "skyrend_10_demo";
  pick->open();
  const struct {
    bool start_fails;
    int poll;
    const char* fault;
    bool told;
  } rows[] = {
      {true, 1, "zenity, kdialog could not be started: No such file or directory.", true},
      {false, -2, "zenity ended with the error status 255.", true},
      {false, -2, "zenity was ended by signal 9.", true},
      {false, -1, "", false},
      {true, 1, "", false},
  };
  const std::string heading = "The folder chooser failed, so the folder was not changed.";
  const std::string chosen = box.dir.path();
  for (const auto& r : rows) {
    SCOPED_TRACE(r.fault);
    alerts.clear();
    ui.pick_start_fails = r.start_fails;
    ui.pick_poll = r.poll;
    ui.pick_fault = r.fault;
    ui.pick_answer = nullptr;
    ui.click("Change Destination");
    wizard_screen page;
    EXPECT_EQ(pick->go(page), pick);
    if (r.told) {
      ASSERT_EQ(alerts.size(), 1u);
      EXPECT_EQ(alerts[0].rfind("1:" + heading + "\n" + r.fault, 0), 0u) << alerts[0];
    } else {
      EXPECT_TRUE(alerts.empty()) << alerts[0];
    }
    EXPECT_FALSE(pick->folder_choice.is_open);
    EXPECT_EQ(pick->parent_folder, box.dir / "Desktop/");
    EXPECT_EQ(page.next, screen_named(w, "Install"));
    // The page is still usable: the next chooser opens and its folder is taken.
    ui.pick_start_fails = false;
    ui.pick_poll = 1;
    ui.pick_answer = &chosen;
    ui.click("Change Destination");
    wizard_screen again;
    pick->go(again);
    EXPECT_EQ(pick->parent_folder, chosen + "/");
    EXPECT_EQ(alerts.size(), r.told ? 1u : 0u);
    pick->parent_folder = box.dir / "Desktop/";
    pick->open();
  }
  MACIBM_alert_set_native_hook(nullptr);
}

// The program's own table says how the system's chooser failed, in the
// user's language (English here): a status, a signal, a chooser that could
// not be reaped (children reaped by the system), none to be started. A
// Cancel is no fault.
TEST(FolderChooser, TheToolkitSaysHowTheChooserFailed) {
  scratch_dir dir;
  ASSERT_TRUE(dir.ok());
  const std::string zenity = dir / "zenity";
  WIN_set_pick_folder_programs(zenity, dir / "no-kdialog");
  ins_ui_install_toolkit();
  const struct {
    const char* body;
    bool reaped_by_system;
    const char* fault;
  } rows[] = {
      {"exit 255\n", false, "zenity ended with the error status 255."},
      {"kill -KILL $$\n", false, "zenity was ended by signal 9."},
      {"exit 3\n", true, "zenity failed: No child processes."},
      {"exit 1\n", false, ""},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.body);
    {
      std::ofstream f(zenity);
      f << "#!/bin/sh\n" << r.body;
    }
    chmod(zenity.c_str(), 0755);
    struct sigaction ignore = {}, before = {};
    ignore.sa_handler = SIG_IGN;
    if (r.reaped_by_system) sigaction(SIGCHLD, &ignore, &before);
    ASSERT_TRUE(ui_start_pick_folder("t", "m", "b", ""));
    std::string out;
    int got = 0;
    for (int i = 0; i < 3000 && (got = ui_poll_pick_folder(&out)) == 0; ++i) usleep(10000);
    if (r.reaped_by_system) sigaction(SIGCHLD, &before, nullptr);
    EXPECT_EQ(got, *r.fault != 0 ? -2 : -1);
    EXPECT_EQ(ui_pick_folder_fault(), r.fault);
  }
  WIN_set_pick_folder_programs(dir / "no-zenity", dir / "no-kdialog");
  EXPECT_FALSE(ui_start_pick_folder("t", "m", "b", ""));
  EXPECT_EQ(ui_pick_folder_fault(),
            "no-zenity, no-kdialog could not be started: No such file or directory.");
  ins_ui_set_hooks(nullptr);
  WIN_set_pick_folder_programs("zenity", "kdialog");
}

// Run by the test below inside a private user and mount namespace, where the
// desktop is a tmpfs of 500 KiB (125 pages: 512000 bytes, all free), so the
// free space is known to the byte; prints its verdict.
TEST(InstallLocation, DISABLED_EqualFreeSpaceInsideANamespace) {
  fake_ui ui;
  sandbox box;
  const std::string desktop = box.dir / "Desktop";
  ASSERT_EQ(mount("none", desktop.c_str(), "tmpfs", 0, "size=500k,mode=0700"), 0);
  uint64_t total = 0, free = 0;
  ASSERT_EQ(get_free_space(desktop + "/Skyrend 10 Demo/", &total, &free), 0);
  ASSERT_EQ(free, 512000u);
  demo_install_wizard w(k_wizard_none);
  auto* pick = dynamic_cast<any_pick_install*>(screen_named(w, "Pick Destination"));
  ASSERT_NE(pick, nullptr);
  sim_info.files.clear();
  sim_info.release_folder = "skyrend_10_demo";
  pick->open();
  wizard_screen first;
  pick->go(first);  // judges the place once
  ASSERT_EQ(pick->verdict, k_loc_ok);
  ASSERT_EQ(dest_dir_path, desktop + "/Skyrend 10 Demo/");
  const struct {
    float needed_kb;
    bool enough;
  } cases[] = {{512.0f, true}, {513.0f, false}, {511.0f, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.needed_kb) + " kB needed, 512 kB free");
    stg.install_size = c.needed_kb;
    ui.new_frame();
    wizard_screen page;
    pick->go(page);
    EXPECT_EQ(page.next, c.enough ? screen_named(w, "Install") : k_wizard_none);
    const auto* panel = ui.find("text", "Disk size: ");
    ASSERT_NE(panel, nullptr);
    EXPECT_NE(panel->label.find(c.enough ? "You have enough free disk space"
                                         : "You do not have enough free disk space"),
              std::string::npos)
        << panel->label;
  }
  umount(desktop.c_str());
  if (!HasFailure()) std::printf("EQUAL-SPACE-OK\n");
}

TEST(InstallLocation, FreeSpaceEqualToTheNeedAllowsNextAndOneKilobyteLessDoesNot) {
  std::string out;
  const int status = skr_test::run_self_in_mount_namespace(
      "InstallLocation.DISABLED_EqualFreeSpaceInsideANamespace", &out);
  if (status == -2)
    GTEST_SKIP() << "this kernel gives no private mount namespace to an unprivileged user";
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("EQUAL-SPACE-OK"), std::string::npos) << out;
}

TEST(InstallLocation, SizeTextsReadRight) {
  // One size: its unit and least precision, and nothing that is not 0 reads 0.
  const struct {
    double kb;
    const char* text;
  } one[] = {
      {0, "0 KB"},           {0.3, "0.3 KB"},         {0.001, "0.001 KB"},
      {1, "1 KB"},           {999, "999 KB"},         {1000, "1.0 MB"},
      {1500, "1.5 MB"},      {9940, "9.9 MB"},        {10000, "10 MB"},
      {245400, "245 MB"},    {999000, "999 MB"},      {1000000, "1000 MB"},
      {1000001, "1.0 GB"},   {1060000, "1.1 GB"},     {2500000, "2.5 GB"},
      {72040000, "72.0 GB"}, {245500000, "245.5 GB"},
  };
  for (const auto& c : one) EXPECT_EQ(ins_size_text(c.kb), c.text) << c.kb;

  // Two sizes shown side by side: different figures never read alike, equal
  // ones keep the plain form.
  const struct {
    double kb, other;
    const char* text;
    const char* other_text;
  } two[] = {
      {1000, 1040, "1.00 MB", "1.04 MB"},
      {1040, 1049, "1.04 MB", "1.05 MB"},
      {1000000, 1000001, "1000 MB", "1.0 GB"},
      {1000001, 1000002, "1.000001 GB", "1.000002 GB"},
      {72010000, 72040000, "72.01 GB", "72.04 GB"},
      {245400, 245300, "245.4 MB", "245.3 MB"},
      {3000, 3000, "3.0 MB", "3.0 MB"},
      {999, 1000, "999 KB", "1.0 MB"},
  };
  for (const auto& c : two) {
    EXPECT_EQ(ins_size_text(c.kb, c.other), c.text) << c.kb << " beside " << c.other;
    EXPECT_EQ(ins_size_text(c.other, c.kb), c.other_text) << c.other << " beside " << c.kb;
  }
}

TEST(InstallLocation, DiskPanelShowsFreeAndNeededApartAndEqualIsEnough) {
  EXPECT_EQ(ins_disk_space_text(5000, 3000, 3000, "ENOUGH", "SHORT"),
            "Disk size: 5.0 MB\nFree disk space: 3.0 MB\nDisk space needed to install: "
            "3.0 MB\n\nENOUGH");
  // A kilobyte short: the figures say so beside the verdict.
  EXPECT_EQ(ins_disk_space_text(5000, 1040, 1041, "ENOUGH", "SHORT"),
            "Disk size: 5.0 MB\nFree disk space: 1.040 MB\nDisk space needed to install: "
            "1.041 MB\n\nSHORT");
}

TEST(InstallTexts, TimeSpansInOneUnit) {
  struct row {
    float s;
    const char* text;
  } rows[] = {{0, "0 seconds"},      {1, "1 second"},   {119, "119 seconds"},   {120, "2 minutes"},
              {7199, "119 minutes"}, {7200, "2 hours"}, {3600 * 30, "30 hours"}};
  for (const row& r : rows) EXPECT_EQ(get_time_str_one_unit(r.s), r.text) << r.s;
}

TEST(InstallTexts, BodyWithRatesAndGivenUpServers) {
  using rates = std::vector<std::pair<std::string, float>>;
  EXPECT_EQ(ins_install_body({{"One", 1.5f}}, 0, 100),
            "About 66 seconds left in the install, downloading at 1 kilobyte/second from 1 "
            "download server.\n\nDownloading at 1 kilobyte/second from One.");
  EXPECT_EQ(ins_install_body(rates{{"A", 100}, {"B", -1}, {"C", 0}}, 49.99f, 50),
            "About 1 second left in the install, downloading at 100 kilobytes/second from 3 "
            "download servers.\n\nDownloading at 100 kilobytes/second from A.\n\nUnable to "
            "download from server B.\n\nContacting C.");
  // No figure for the time left while bytes remain and no rate is known.
  EXPECT_EQ(ins_install_body(rates{{"A", 0}, {"B", 0}}, 0, 1500),
            "Estimating the time left in the install, with 2 download servers.\n\nContacting "
            "A.\n\nContacting B.");
  // Once every byte has arrived (the archives are still being unpacked and
  // written) nothing is left to download: 0 seconds, at the rates shown.
  const struct {
    rates servers;
    float done, total;
    const char* body;
  } arrived[] = {
      {{{"A", 300}},
       50,
       50,
       "About 0 seconds left in the install, downloading at 300 kilobytes/second from 1 download "
       "server.\n\nDownloading at 300 kilobytes/second from A."},
      {{{"A", 20}, {"B", 1.5f}},
       60,
       50,
       "About 0 seconds left in the install, downloading at 21 kilobytes/second from 2 download "
       "servers.\n\nDownloading at 20 kilobytes/second from A.\n\nDownloading at 1 "
       "kilobyte/second from B."},
      {{{"A", 0}},
       50,
       50,
       "About 0 seconds left in the install, downloading at 0 kilobytes/second from 1 download "
       "server.\n\nContacting A."},
  };
  for (const auto& a : arrived)
    EXPECT_EQ(ins_install_body(a.servers, a.done, a.total), a.body) << a.done << " of " << a.total;
  // While bytes remain the figure is never 0.
  EXPECT_EQ(ins_install_body(rates{{"A", 300}}, 49.9f, 50).rfind("About 1 second left", 0), 0u);
  const std::string all_down = ins_install_body(rates{{"A", -1}, {"B", -1}}, 0, 10);
  EXPECT_EQ(all_down.rfind("Unable to download. Please check your internet connection.", 0), 0u);
  EXPECT_NE(all_down.find("Unable to download from server B."), std::string::npos);
  EXPECT_EQ(ins_install_body(rates{}, 0, 10), "Installing files from DVD.");
}

TEST(InstallTexts, AnalyticsFileBytes) {
  scratch_dir d;
  const std::string folder = d.path() + "/";
  mkdir((folder + "Output").c_str(), 0755);
  mkdir((folder + "Output/preferences").c_str(), 0755);
  const std::string path = folder + "Output/preferences/Skyrend Analytics.prf";
  const ins_install_root root(folder);
  EXPECT_EQ(ins_analytics_file_path(root), path);
  ASSERT_EQ(ins_write_analytics_file(root, 1, ""), 0u);
  EXPECT_EQ(skr_test::read_file(path), "I\n10 version\n_send_analytics 2\n");
  for (const char* proxy :
       {"http://user:secret@proxy.lan:3128", "http://bob:PX/secret@proxy.lan:3128",
        "http://u:p@w/secret@proxy.lan:3128"}) {
    SCOPED_TRACE(proxy);
    ASSERT_EQ(ins_write_analytics_file(root, 0, proxy), 0u);
    EXPECT_EQ(skr_test::read_file(path),
              "I\n10 version\n_send_analytics 1\n_proxy_host http://proxy.lan:3128\n");
  }
}

// A write cut short (the file-size limit standing in for a full disk) keeps
// the analytics file as it was and leaves no temporary file beside it.
TEST(InstallTexts, AnalyticsFileIsWrittenWholeOrNotAtAll) {
  scratch_dir d;
  const std::string folder = d.path() + "/";
  mkdir((folder + "Output").c_str(), 0755);
  mkdir((folder + "Output/preferences").c_str(), 0755);
  const std::string path = folder + "Output/preferences/Skyrend Analytics.prf";
  const ins_install_root root(folder);
  ASSERT_EQ(ins_write_analytics_file(root, 1, ""), 0u);
  const std::string before = skr_test::read_file(path);
  EXPECT_EQ(skr_test::run_with_file_size_limit(before.size() + 4,
                                               [&] {
                                                 if (ins_write_analytics_file(
                                                         root, 0, "http://proxy.lan:3128") == 0)
                                                   _exit(1);  // reported as written
                                               }),
            0);
  EXPECT_EQ(skr_test::read_file(path), before);
  EXPECT_EQ(skr_test::names_in(folder + "Output/preferences"),
            std::vector<std::string>{"Skyrend Analytics.prf"});
}

// The analytics file goes beneath the open installation folder, as the
// install's own files do, with both resolutions (the kernel's, and the one
// component at a time of kernels without it): a link on its way out of the
// copy is its failure (ERR_OWN_LEADS_OUT) and nothing outside is written or read; its
// folders are made when they have gone (a folder that cannot be made is the
// failure, with that folder's reason); whatever stands in the file's own
// place is replaced by the new file, never written through, and a folder
// there, which the rename cannot replace, is the failure.
class AnalyticsFile : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { ins_install_root::force_walk_for_tests(GetParam()); }
  void TearDown() override { ins_install_root::force_walk_for_tests(false); }
};

TEST_P(AnalyticsFile, IsWrittenBeneathTheCopyOrNotAtAll) {
  const std::string bytes = "I\n10 version\n_send_analytics 2\n";
  const char* const name = "Output/preferences/Skyrend Analytics.prf";
  const struct row {
    const char* name;
    // What stands in the way, made in the copy `c` (ending in "/") with the
    // folder `out` outside it (no closing "/").
    std::function<void(const std::string& c, const std::string& out)> plant;
    err_code_t code;
    // A folder of the copy locked (locked_folder) once planted, when given:
    // the code is then the lock's reason.
    const char* lock = nullptr;
  } rows[] = {
      {"the folders there", [](const std::string&, const std::string&) {}, 0},
      {"no preferences folder",
       [](const std::string& c, const std::string&) {
         ASSERT_EQ(rmdir((c + "Output/preferences").c_str()), 0);
       },
       0},
      {"no Output folder",
       [](const std::string& c, const std::string&) {
         ASSERT_EQ(rmdir((c + "Output/preferences").c_str()), 0);
         ASSERT_EQ(rmdir((c + "Output").c_str()), 0);
       },
       0},
      {"no preferences folder, the Output folder locked",
       [](const std::string& c, const std::string&) {
         ASSERT_EQ(rmdir((c + "Output/preferences").c_str()), 0);
       },
       0, "Output"},
      {"the preferences folder locked", [](const std::string&, const std::string&) {}, 0,
       "Output/preferences"},
      {"the preferences folder a link out",
       [](const std::string& c, const std::string& out) {
         ASSERT_EQ(rmdir((c + "Output/preferences").c_str()), 0);
         ASSERT_EQ(symlink(out.c_str(), (c + "Output/preferences").c_str()), 0);
       },
       ERR_OWN_LEADS_OUT},
      {"the Output folder a relative link out",
       [](const std::string& c, const std::string& out) {
         ASSERT_EQ(rename((c + "Output/preferences").c_str(), (out + "/preferences").c_str()), 0);
         ASSERT_EQ(rmdir((c + "Output").c_str()), 0);
         ASSERT_EQ(symlink("../out", (c + "Output").c_str()), 0);
       },
       ERR_OWN_LEADS_OUT},
      {"the preferences folder a file",
       [](const std::string& c, const std::string&) {
         ASSERT_EQ(rmdir((c + "Output/preferences").c_str()), 0);
         ASSERT_TRUE(skr_test::write_file(c + "Output/preferences", "a file"));
       },
       err_from_errno(ENOTDIR)},
      {"a link out in the file's place",
       [](const std::string& c, const std::string& out) {
         ASSERT_EQ(symlink((out + "/theirs.prf").c_str(),
                           (c + "Output/preferences/Skyrend Analytics.prf").c_str()),
                   0);
       },
       0},
      {"a hard link to a file outside in the file's place",
       [](const std::string& c, const std::string& out) {
         ASSERT_EQ(link((out + "/theirs.prf").c_str(),
                        (c + "Output/preferences/Skyrend Analytics.prf").c_str()),
                   0);
       },
       0},
      {"a FIFO in the file's place",
       [](const std::string& c, const std::string&) {
         ASSERT_EQ(mkfifo((c + "Output/preferences/Skyrend Analytics.prf").c_str(), 0644), 0);
       },
       0},
      {"a folder in the file's place: the rename fails",
       [](const std::string& c, const std::string&) {
         ASSERT_EQ(mkdir((c + "Output/preferences/Skyrend Analytics.prf").c_str(), 0755), 0);
       },
       err_from_errno(EISDIR)},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    scratch_dir d;
    const std::string copy = d / "copy/";
    const std::string out = d / "out";
    ASSERT_EQ(mkdir(copy.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((copy + "Output").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((copy + "Output/preferences").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
    ASSERT_TRUE(skr_test::write_file(out + "/theirs.prf", "theirs"));
    r.plant(copy, out);
    if (HasFatalFailure()) return;
    err_code_t code = r.code;
    std::unique_ptr<skr_test::locked_folder> lock;
    if (r.lock != nullptr) {
      lock = std::make_unique<skr_test::locked_folder>(copy + r.lock);
      code = lock->reason;
      ASSERT_NE(code, 0u) << "the folder cannot be locked here";
    }
    const std::map<std::string, std::string> outside = skr_test::entries_below(out);
    const ins_install_root root(copy);
    EXPECT_EQ(ins_write_analytics_file(root, 1, ""), code) << error_str(code);
    EXPECT_EQ(skr_test::entries_below(out), outside);
    struct stat st;
    if (code == 0) {
      ASSERT_EQ(lstat((copy + name).c_str(), &st), 0);
      ASSERT_TRUE(S_ISREG(st.st_mode));  // a FIFO left would hold the read below
      EXPECT_EQ(st.st_nlink, 1u);
      EXPECT_EQ(skr_test::read_file(copy + name), bytes);
      EXPECT_EQ(skr_test::names_in(copy + "Output/preferences"),
                std::vector<std::string>{"Skyrend Analytics.prf"});
    } else {
      // No file: nothing, or what stood there (a folder) as it was.
      EXPECT_TRUE(lstat((copy + name).c_str(), &st) != 0 || S_ISDIR(st.st_mode));
    }
  }
}

// The file goes into the folder the install holds open, never into what the
// destination's path names now: a copy renamed, with a link to a folder
// elsewhere put in its place, still gets it, and the link's folder does not.
TEST_P(AnalyticsFile, GoesIntoTheHeldFolderWhateverItsPathNamesNow) {
  scratch_dir d;
  const std::string copy = d / "copy/";
  ASSERT_EQ(mkdir(copy.c_str(), 0755), 0);
  ASSERT_EQ(mkdir((d / "elsewhere").c_str(), 0755), 0);
  const ins_install_root root(copy);
  ASSERT_EQ(rename((d / "copy").c_str(), (d / "moved").c_str()), 0);
  ASSERT_EQ(symlink((d / "elsewhere").c_str(), (d / "copy").c_str()), 0);
  ASSERT_EQ(ins_write_analytics_file(root, 0, ""), 0u);
  EXPECT_EQ(skr_test::read_file(d / "moved/Output/preferences/Skyrend Analytics.prf"),
            "I\n10 version\n_send_analytics 1\n");
  EXPECT_TRUE(skr_test::names_in(d / "elsewhere").empty());
}

INSTANTIATE_TEST_SUITE_P(Resolutions, AnalyticsFile, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) {
                           return i.param ? std::string("Walk") : std::string("Openat2");
                         });

TEST(InstalledCopyPicker, RecognisesACopyByItsFolders) {
  scratch_dir d;
  make_sim(d / "sim");
  dest_dir_path = d / "sim/";
  EXPECT_EQ(path_is_to_a_sim(), 1);
  // Containment counts: "My Output Files" stands for Output.
  rmdir((d / "sim/Output").c_str());
  mkdir((d / "sim/My Output Files").c_str(), 0755);
  EXPECT_EQ(path_is_to_a_sim(), 1);
  // Files with the names do not count.
  rmdir((d / "sim/Airfoils").c_str());
  std::ofstream((d / "sim/Airfoils")) << "x";
  EXPECT_EQ(path_is_to_a_sim(), 0);
  dest_dir_path = d / "none/";
  EXPECT_EQ(path_is_to_a_sim(), 0);
  dest_dir_path.clear();
}

TEST(InstalledCopyPicker, OneCopyIsChosenAndFindItWalksUp) {
  fake_ui ui;
  sandbox box;
  ui.char_width = 5;  // the text is narrower than 400 units
  make_sim(box.dir / "one");
  all_velsors = {box.dir / "one/"};
  UTIL_pick_install();
  EXPECT_EQ(dest_dir_path, box.dir / "one/");
  const auto* text = ui.find("text", "Are you looking for a different copy");
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->y, 400 - 25 - 25);
  const auto* find = ui.find("button", "Find It");
  ASSERT_NE(find, nullptr);
  EXPECT_EQ(find->y, 403 - 25 - 25);
  EXPECT_EQ(find->x, text->label.size() * ui.char_width + 285);

  // Find It from inside another copy goes up to the copy and registers it.
  make_sim(box.dir / "two");
  const std::string inside = box.dir / "two/Resources";
  ui.pick_answer = &inside;
  ui.new_frame();
  ui.click("Find It");
  UTIL_pick_install();
  EXPECT_EQ(dest_dir_path, box.dir / "two/");
  EXPECT_EQ(all_velsors, (std::vector<std::string>{box.dir / "two/"}));

  // A folder with no copy above it is refused and the earlier choice stays.
  const std::string nothing = box.dir / "config";
  ui.pick_answer = &nothing;
  ui.click("Find It");
  UTIL_pick_install();
  EXPECT_EQ(dest_dir_path, box.dir / "two/");

  // No known copy: only the text at 400 and the button at 403.
  all_velsors.clear();
  ui.new_frame();
  UTIL_pick_install();
  EXPECT_EQ(ui.find("text", "Is the copy")->y, 400);
  EXPECT_EQ(ui.find("button", "Find It")->y, 403);
  // A text wider than 400 units puts the button at 685.
  ui.char_width = 10;
  ui.new_frame();
  UTIL_pick_install();
  EXPECT_EQ(ui.find("button", "Find It")->x, 685);
}

// A copy whose install did not finish is never what an update works
// on: the update's picker drops it when the finishing wizard's picker chose
// it before (Back to the welcome page between them), and "Find It" inside
// it finds no installed copy. The finishing wizard's picker, the other way
// round, drops an installed copy.
TEST(InstalledCopyPicker, AnUnfinishedCopyIsNeverTheUpdatesChoice) {
  fake_ui ui;
  sandbox box;
  demo_install_wizard w(k_wizard_none);
  const std::string full = box.dir / "full/", part = box.dir / "part/";
  make_sim(full);
  make_sim(part);
  UTL_register_skyrend(full);
  UTL_register_skyrend(part);
  ASSERT_EQ(UTL_mark_unfinished(part, ins_release_t::demo), 0u);
  screen_named(w, "Welcome")->open();
  ASSERT_EQ(all_velsors, std::vector<std::string>{full});
  ASSERT_EQ(unfinished_velsors, std::vector<std::string>{part});
  wizard_func* finish_pick = screen_named(*w.finisher, "Pick Destination");
  wizard_func* update_pick = screen_named(*w.updater, "Pick Destination");

  wizard_screen finishing;
  finish_pick->go(finishing);
  EXPECT_EQ(dest_dir_path, part);
  ui.new_frame();
  wizard_screen updating;
  update_pick->go(updating);
  EXPECT_EQ(dest_dir_path, full);
  EXPECT_EQ(updating.next, screen_named(*w.updater, "Check Servers"));
  ui.new_frame();
  wizard_screen finishing_again;
  finish_pick->go(finishing_again);
  EXPECT_EQ(dest_dir_path, part);

  // "Find It" from inside the unfinished copy: refused, the choice stays.
  ui.new_frame();
  update_pick->go(updating);
  ASSERT_EQ(dest_dir_path, full);
  const std::string inside = part + "Resources";
  ui.pick_answer = &inside;
  ui.click("Find It");
  wizard_screen found;
  update_pick->go(found);
  EXPECT_EQ(dest_dir_path, full);
  EXPECT_EQ(all_velsors, std::vector<std::string>{full});
  EXPECT_EQ(unfinished_velsors, std::vector<std::string>{part});
  dest_dir_path = part;
  EXPECT_EQ(path_is_to_a_sim(), 0);
}

}  // namespace

namespace {

TEST(LookupHost, AddressesFollowTheSchemeRule) {
  struct row {
    const char* setting;
    const char* url;
  } rows[] = {{"", ""},
              {"http://127.0.0.1:8080", "http://127.0.0.1:8080/_lookup_10_/x.html"},
              {"https://lookup.example/", "https://lookup.example/_lookup_10_/x.html"},
              {"lookup.example", "https://lookup.example/_lookup_10_/x.html"},
              {"ftp://lookup.example", ""},
              {"file:///etc", ""}};
  for (const row& r : rows) {
    UTL_set_lookup_host(r.setting);
    EXPECT_EQ(ins_lookup_url("/_lookup_10_/x.html"), r.url) << r.setting;
  }
  UTL_set_lookup_host("http://127.0.0.1:8080");
  EXPECT_EQ(ins_server_list_url(), "http://127.0.0.1:8080/_lookup_10_/server_list_10.txt");
  EXPECT_EQ(ins_lookup_host_name(), "127.0.0.1:8080");
  UTL_set_lookup_host("");
  EXPECT_EQ(ins_server_list_url(), "");
}

// Every text the driver and the pages draw, in drawing order, for `screen`
// drawn as the current page of a whole frame.
std::vector<std::string> drawn_texts(fake_ui& ui, wizard_func* screen) {
  ui.new_frame();
  g_wizard = screen;
  APP_update();
  std::vector<std::string> texts;
  for (const auto& w : ui.drawn)
    if (w.kind == "text" || w.kind == "button" || w.kind == "check" || w.kind == "field")
      texts.push_back(w.kind + ": " + w.label);
  return texts;
}

// The pages of the demo wizard and its updater that draw without a running
// install, each drawn once. The update's disk page is shown for a small
// update (the location page's dry run leaves nothing to install).
std::vector<std::vector<std::string>> draw_pages(fake_ui& ui, demo_install_wizard& w) {
  auto& u = *static_cast<net_update_wizard*>(w.updater);
  std::vector<std::vector<std::string>> pages;
  for (wizard_func* screen :
       {screen_named(w, "Welcome"), screen_named(w, "License"), screen_named(w, "Pick Destination"),
        screen_named(w, "Finish"), screen_named(u, "Pick Destination"),
        screen_named(u, "Check Disk Space"), screen_named(u, "Finish")}) {
    if (screen == screen_named(u, "Check Disk Space")) {
      stg.files_to_install = 1;
      stg.download_size = 300;
      stg.install_size = 1;
    } else {
      screen->open();
    }
    pages.push_back(drawn_texts(ui, screen));
  }
  g_wizard = k_wizard_none;
  return pages;
}

TEST(LanguageChange, EveryTextFollowsTheLanguageInTheNextFrame) {
  fake_ui ui;
  sandbox box;
  std::memset(&mnw, 0, sizeof mnw);
  xtim.gl_frame_dt = 0.05f;
  sim_info.files.clear();
  sim_info.release_folder = "skyrend_10_demo";
  const std::string resources = SKR_SOURCE_DIR "/Resources/";

  // Built in French, as at start-up, then switched to German in the
  // preferences window; the pages drawn next must be exactly those of a
  // program that started in German.
  mnw.language = 1;
  UTL_translate_load_from(1, resources + "French.txt");
  demo_install_wizard built_in_french(k_wizard_none);
  const auto french = draw_pages(ui, built_in_french);
  mnw.language = 2;
  UTL_translate_load_from(2, resources + "German.txt");
  const auto switched = draw_pages(ui, built_in_french);
  demo_install_wizard built_in_german(k_wizard_none);
  const auto german = draw_pages(ui, built_in_german);
  UTL_translate_clear();
  mnw.language = 0;
  stg.files_to_install = 0;
  sim_info.release_folder.clear();

  ASSERT_EQ(switched.size(), german.size());
  for (size_t i = 0; i < german.size(); ++i) {
    EXPECT_EQ(switched[i], german[i]) << "page " << i;
    EXPECT_NE(switched[i], french[i]) << "page " << i << " did not change language";
  }
  // The step names and the disk panel are among what changed.
  const auto has = [](const std::vector<std::string>& page, const std::string& part) {
    for (const auto& t : page)
      if (t.find(part) != std::string::npos) return true;
    return false;
  };
  UTL_translate_load_from(2, resources + "German.txt");
  const std::string step = UTL_translate_string("Pick Destination");
  const std::string disk = UTL_translate_string(
      "You have enough free disk space to install the Skyrend 10 demo at this location.");
  UTL_translate_clear();
  EXPECT_NE(step, "Pick Destination");
  EXPECT_TRUE(has(switched[2], "text: " + step));
  EXPECT_TRUE(has(switched[2], disk));
}

}  // namespace
