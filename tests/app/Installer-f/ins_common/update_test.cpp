// The update wizard's pages, the checksum page, the run-the-simulator page,
// the install disc checks and the preferences window's contents, driven
// through the recording toolkit.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <utility>

#include "app/Installer-f/ins_common/ins_demo.h"
#include "app/Installer-f/ins_common/ins_disc.h"
#include "app/Installer-f/ins_common/ins_globals.h"
#include "app/Installer-f/ins_common/ins_prefs.h"
#include "app/Installer-f/ins_common/ins_runsim.h"
#include "app/Installer-f/ins_common/ins_scan.h"
#include "app/Installer-f/ins_common/ins_update.h"
#include "app/Installer-f/utils/ins_checksum.h"
#include "app/Installer-f/utils/ins_state.h"
#include "core/installer/ins_catalog.h"
#include "core/utils/prefs.h"
#include "core/utils/runtime_records.h"
#include "core/utils/translate.h"
#include "fake_ui.h"
#include "screen_named.h"
#include "support/scratch_dir.h"

namespace {

using skr_test::fake_ui;
using skr_test::scratch_dir;
using skr_test::screen_named;

struct state_guard {
  state_guard() { reset(); }
  ~state_guard() { reset(); }
  static void reset() {
    all_velsors.clear();
    dest_dir_path.clear();
    sim_info.files.clear();
    sim_info.release_folder.clear();
    stg = stg_struct();
    stg.os = 3;
    g_want_sim = 1;
    g_want_scenery = 1;
  }
};

file_history_struct entry(const std::string& path, const std::string& signature) {
  file_history_struct h;
  file_version_struct v;
  v.path = path;
  v.signature = signature;
  v.dl_size = 10;
  v.install_size = 10;
  h.versions.push_back(v);
  return h;
}

void write_file(const std::string& path, const std::string& text) {
  std::ofstream(path) << text;
}

TEST(UpdateWizard, PagesInOrderAndBackPassesOverTheWorkPages) {
  state_guard g;
  demo_install_wizard demo(k_wizard_none);
  auto* u = static_cast<net_update_wizard*>(demo.updater);
  ASSERT_NE(u, nullptr);
  std::vector<std::string> names;
  for (wizard_func* s : u->screens) names.push_back(s->name);
  EXPECT_EQ(names,
            (std::vector<std::string>{"Pick Destination", "Check Servers", "Scan Existing Files",
                                      "Check Disk Space", "Install", "Finish"}));
  EXPECT_EQ(u->parent, screen_named(demo, "Welcome"));
  auto* scan = static_cast<any_checksum*>(screen_named(*u, "Scan Existing Files"));
  EXPECT_EQ(scan->config.want_sim, 1);
  EXPECT_EQ(scan->config.want_scenery, 0);
  EXPECT_EQ(scan->config.existence_only, 0);
  // Back from the disk page and from the destination page.
  EXPECT_EQ(u->prev_for_step(screen_named(*u, "Check Disk Space")),
            screen_named(*u, "Pick Destination"));
  EXPECT_EQ(u->prev_for_step(screen_named(*u, "Pick Destination")), screen_named(demo, "Welcome"));
  // The welcome page offers both sub-wizards once a copy is known.
  all_velsors = {"/somewhere/"};
  wizard_screen page;
  screen_named(demo, "Welcome")->go(page);
  ASSERT_EQ(page.choice_labels.size(), 3u);
  EXPECT_EQ(page.choice_targets[0], screen_named(*demo.run_sim, "Run Skyrend"));
  EXPECT_EQ(page.choice_targets[1], screen_named(*u, "Pick Destination"));
}

TEST(UpdateWizard, WithoutParentAWelcomePageWithAKnownCopyChosenOnce) {
  state_guard g;
  fake_ui ui;
  net_update_wizard u("/given/copy/", k_wizard_none, 0);
  // Welcome, then no destination page (the copy is known).
  ASSERT_EQ(u.screens.size(), 6u);
  EXPECT_EQ(u.screens[0]->name, "Welcome");
  EXPECT_EQ(u.screens[1]->name, "Check Servers");
  EXPECT_EQ(static_cast<any_checksum*>(screen_named(u, "Scan Existing Files"))->config.want_scenery,
            1);
  dest_dir_path = "/elsewhere/";
  EXPECT_EQ(screen_named(u, "Welcome")->open(), screen_named(u, "Welcome"));
  EXPECT_EQ(dest_dir_path, "/given/copy/");
  wizard_screen page;
  EXPECT_EQ(screen_named(u, "Welcome")->go(page), screen_named(u, "Welcome"));
  EXPECT_EQ(page.title, "Skyrend 10 Web Updater");
  EXPECT_EQ(page.back, k_wizard_none);
  EXPECT_EQ(page.next, screen_named(u, "Check Servers"));
  ASSERT_NE(ui.find("check", "Check for new betas"), nullptr);
  EXPECT_EQ(ui.find("check", "Check for new betas")->y, 400);
  // The choice is made when the page is entered, not every frame.
  dest_dir_path = "/changed/";
  wizard_screen page2;
  screen_named(u, "Welcome")->go(page2);
  EXPECT_EQ(dest_dir_path, "/changed/");
}

TEST(UpdateWizard, WithoutAGivenCopyTheWelcomePageChoosesTheOnlyRegisteredCopy) {
  // No copy given: the welcome page takes the one registered copy; with none
  // or two registered nothing is chosen and the destination page asks.
  state_guard g;
  scratch_dir dir;
  // The copies registry of this test, in a preferences folder of its own.
  struct config_guard {
    const char* old = getenv("XDG_CONFIG_HOME");
    const std::string saved = old ? old : "";
    explicit config_guard(const std::string& folder) {
      setenv("XDG_CONFIG_HOME", folder.c_str(), 1);
    }
    ~config_guard() {
      if (old)
        setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
      else
        unsetenv("XDG_CONFIG_HOME");
    }
  };
  ASSERT_EQ(mkdir((dir / "config").c_str(), 0700), 0);
  const config_guard config(dir / "config");
  const std::string a = dir / "a/", b = dir / "b/";
  ASSERT_EQ(mkdir(a.c_str(), 0755), 0);
  ASSERT_EQ(mkdir(b.c_str(), 0755), 0);
  const struct {
    const char* name;
    std::vector<std::string> registered;
    std::string chosen;
    const char* body;
  } cases[] = {
      {"none", {}, "", "I found the following copy of Skyrend 10 to update."},
      {"one", {a}, a, "I found the following copy of Skyrend 10 to update."},
      {"two",
       {a, b},
       "",
       "You have more than one copy of Skyrend 10 installed on this computer.  Please select "
       "which copy of Skyrend 10 you would like to update."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake_ui ui;
    std::string lines;
    for (const std::string& r : c.registered) lines += r + "\n";
    write_file(dir / "config/skyrend_install_10.txt", lines);
    net_update_wizard u("", k_wizard_none, 0);
    ASSERT_EQ(u.screens[0]->name, "Welcome");
    ASSERT_EQ(u.screens[1]->name, "Pick Destination");
    dest_dir_path.clear();
    EXPECT_EQ(screen_named(u, "Welcome")->open(), screen_named(u, "Welcome"));
    EXPECT_EQ(all_velsors, c.registered);
    EXPECT_EQ(dest_dir_path, c.chosen);
    wizard_screen welcome;
    screen_named(u, "Welcome")->go(welcome);
    EXPECT_EQ(welcome.next, screen_named(u, "Pick Destination"));
    EXPECT_EQ(ui.find("check", "Check for new betas"), nullptr);  // only with a given copy
    wizard_screen pick;
    screen_named(u, "Pick Destination")->go(pick);
    EXPECT_EQ(pick.body, c.body);
    EXPECT_EQ(pick.next, c.chosen.empty() ? k_wizard_none : screen_named(u, "Check Servers"));
  }
}

TEST(UpdateWizard, DestinationPageNeedsACopyAndOffersTheBetaBox) {
  state_guard g;
  fake_ui ui;
  demo_install_wizard demo(k_wizard_none);
  net_update_wizard& u = *static_cast<net_update_wizard*>(demo.updater);
  wizard_func* pick = screen_named(u, "Pick Destination");
  wizard_screen page;
  pick->go(page);
  EXPECT_EQ(page.next, k_wizard_none);
  EXPECT_EQ(page.settings_button, 1);
  EXPECT_EQ(page.body, "I found the following copy of Skyrend 10 to update.");
  ASSERT_NE(ui.find("check", "Check for new betas"), nullptr);
  EXPECT_EQ(ui.find("check", "Check for new betas")->y, 100);

  all_velsors = {"/a/", "/b/"};
  ui.new_frame();
  ui.click("|-/b/");
  wizard_screen page2;
  pick->go(page2);
  EXPECT_EQ(dest_dir_path, "/b/");
  EXPECT_NE(page2.body.find("more than one copy"), std::string::npos);
  wizard_screen page3;
  pick->go(page3);
  EXPECT_EQ(page3.next, screen_named(u, "Check Servers"));
}

TEST(UpdateWizard, DiskPageSizesAndNothingToDoGoesToTheFinish) {
  state_guard g;
  fake_ui ui;

  demo_install_wizard demo(k_wizard_none);
  net_update_wizard& u = *static_cast<net_update_wizard*>(demo.updater);
  wizard_func* disk = screen_named(u, "Check Disk Space");
  wizard_screen page;
  EXPECT_EQ(disk->go(page), u.last_screen());

  scratch_dir dir;
  dest_dir_path = dir.path() + "/";
  sim_info.release_folder = "skyrend_10";
  stg.files_to_install = 2;
  // A small update: its size shows, not "0 MB". A million kilobytes are
  // still megabytes; only more is shown in gigabytes.
  stg.install_size = 1;
  const struct {
    float download_kb;
    const char* size;
  } rows[] = {{300, "300 KB"}, {1000000, "1000 MB"}, {2500000, "2.5 GB"}};
  for (const auto& r : rows) {
    stg.download_size = r.download_kb;
    wizard_screen page2;
    EXPECT_EQ(disk->go(page2), disk);
    EXPECT_EQ(page2.body, std::string("You are about to download ") + r.size +
                              " of compressed data to update to skyrend_10.");
    EXPECT_EQ(page2.next, screen_named(u, "Install"));
    EXPECT_EQ(page2.back, screen_named(u, "Pick Destination"));
  }
}

TEST(UpdateWizard, FinishPageForms) {
  state_guard g;
  fake_ui ui;
  demo_install_wizard demo(k_wizard_none);
  net_update_wizard& u = *static_cast<net_update_wizard*>(demo.updater);
  wizard_func* done = u.last_screen();
  dest_dir_path = "/copy/";
  wizard_screen up_to_date;
  done->go(up_to_date);
  EXPECT_EQ(up_to_date.title, "Finished Web Update");
  EXPECT_EQ(up_to_date.body, "This copy of Skyrend (/copy/) is already up to date.");
  EXPECT_EQ(up_to_date.next, k_wizard_quit);
  ASSERT_EQ(up_to_date.choice_targets.size(), 1u);
  EXPECT_EQ(up_to_date.choice_targets[0], k_wizard_launch_sim);

  stg.files_to_delete = 1;
  wizard_screen updated;
  done->go(updated);
  EXPECT_EQ(updated.body, "I have finished updating /copy/.");

  u.set_error(0x40000002, "a file vanished");
  ui.click("Contact Support");
  wizard_screen failed;
  done->go(failed);
  EXPECT_TRUE(failed.choice_labels.empty());
  EXPECT_NE(failed.body.find("(The technical problem was: a file vanished.)"), std::string::npos);
  done->close();
  EXPECT_EQ(u.last_error, 0u);
  EXPECT_TRUE(u.error_text.empty());
}

TEST(ChecksumPage, ScansTheCopyAndMovesOnWhenComplete) {
  state_guard g;
  fake_ui ui;
  scratch_dir dir;
  dest_dir_path = dir.path() + "/";
  write_file(dir / "same.txt", "same\n");
  write_file(dir / "changed.txt", "user text\n");
  sim_info.files.push_back(entry("same.txt", "00000000000000000000000000000000"));
  sim_info.files.push_back(entry("changed.txt", "11111111111111111111111111111111"));
  sim_info.files.push_back(entry("missing.txt", "22222222222222222222222222222222"));
  demo_install_wizard demo(k_wizard_none);
  net_update_wizard& u = *static_cast<net_update_wizard*>(demo.updater);
  auto* scan = static_cast<any_checksum*>(screen_named(u, "Scan Existing Files"));
  g_want_scenery = 1;
  ASSERT_EQ(scan->open(), scan);
  EXPECT_EQ(g_want_sim, 1);
  EXPECT_EQ(g_want_scenery, 0);
  wizard_func* r = scan;
  wizard_screen page;
  // One step per frame; the reading goes on between frames (up to 20 s).
  for (int i = 0; i < 20000 && r == scan; ++i) {
    if (i > 0) usleep(1000);
    page = wizard_screen();
    r = scan->go(page);
    if (r == scan) {
      EXPECT_EQ(page.next, k_wizard_none);
      EXPECT_GE(page.progress, 0.0f);
      EXPECT_NE(page.progress_label.find("of 3 files."), std::string::npos);
    }
  }
  EXPECT_EQ(r, screen_named(u, "Check Disk Space")) << u.error_text.shown() << " " << u.last_error;
  EXPECT_EQ(page.title, "Checking Installed Files");
  EXPECT_EQ(page.body, "I am scanning " + dest_dir_path + " to see what files need updating.");
  EXPECT_EQ(scan->running, 0);
  EXPECT_FALSE(checksum_pipeline_exists());
  EXPECT_EQ(sim_info.files[2].versions[0].ondisk_signature, "NONE");
  EXPECT_EQ(sim_info.files[0].versions[0].ondisk_signature.size(), 32u);
  EXPECT_NE(sim_info.files[0].versions[0].ondisk_signature,
            sim_info.files[1].versions[0].ondisk_signature);
}

TEST(ChecksumPage, LeavingMidPassStopsItAndAMissingCopyPassesAtOnce) {
  state_guard g;
  fake_ui ui;
  scratch_dir dir;
  dest_dir_path = dir.path() + "/";
  // More files than one step of the pass can take in (its queues and the
  // reader's window hold a few hundred entries), so the first step leaves
  // the pass running on any machine.
  for (int i = 0; i < 2000; ++i) {
    const std::string name = "f" + std::to_string(i) + ".dat";
    write_file(dir / name, std::string(1000, static_cast<char>('a' + i % 26)));
    sim_info.files.push_back(entry(name, "00000000000000000000000000000000"));
  }
  demo_install_wizard demo(k_wizard_none);
  net_update_wizard& u = *static_cast<net_update_wizard*>(demo.updater);
  auto* scan = static_cast<any_checksum*>(screen_named(u, "Scan Existing Files"));
  scan->open();
  wizard_screen page;
  ASSERT_EQ(scan->go(page), scan);
  EXPECT_EQ(scan->running, 1);
  EXPECT_TRUE(checksum_pipeline_exists());
  scan->close();
  EXPECT_EQ(scan->running, 0);
  EXPECT_FALSE(checksum_pipeline_exists());
  // Coming back starts from the first entry.
  scan->open();
  EXPECT_EQ(scan->next_entry, 0);

  dest_dir_path = dir / "not_there/";
  wizard_screen page2;
  EXPECT_EQ(scan->go(page2), screen_named(u, "Check Disk Space"));
}

// A file beneath a link out of the copy stops the scan: the update ends on
// its finish page, whose technical problem is the file's full path and the
// reason, both as the page is drawn, and the reason in the language of the
// moment (the preferences window may change it while the page is shown).
TEST(ChecksumPage, AFileBeneathALinkOutEndsOnTheFinishPageWithItsPathAndReason) {
  state_guard g;
  fake_ui ui;
  scratch_dir dir;
  ASSERT_EQ(mkdir((dir / "copy").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((dir / "out").c_str(), 0755), 0);
  write_file(dir / "out/f.txt", "outside\n");
  ASSERT_EQ(symlink("../out", (dir / "copy/Data").c_str()), 0);
  dest_dir_path = dir / "copy/";
  sim_info.files.push_back(entry("Data/f.txt", "00000000000000000000000000000000"));
  demo_install_wizard demo(k_wizard_none);
  net_update_wizard& u = *static_cast<net_update_wizard*>(demo.updater);
  auto* scan = static_cast<any_checksum*>(screen_named(u, "Scan Existing Files"));
  ASSERT_EQ(scan->open(), scan);
  wizard_func* r = scan;
  for (int i = 0; i < 20000 && r == scan; ++i) {
    if (i > 0) usleep(1000);
    wizard_screen page;
    r = scan->go(page);
  }
  ASSERT_EQ(r, u.last_screen());
  EXPECT_FALSE(checksum_pipeline_exists());
  EXPECT_EQ(u.last_error, ERR_OWN_LEADS_OUT);
  const std::string path = dest_dir_path + "Data/f.txt";
  EXPECT_EQ(u.error_text.shown(), path + ": " + error_str(ERR_OWN_LEADS_OUT));

  const std::string resources = SKR_SOURCE_DIR "/Resources/";
  for (const auto& [lang, file] : {std::pair<int, const char*>{0, nullptr}, {1, "French.txt"}}) {
    SCOPED_TRACE(lang);
    mnw.language = lang;
    if (file == nullptr)
      UTL_translate_clear();
    else
      UTL_translate_load_from(lang, resources + file);
    wizard_screen finish;
    u.last_screen()->go(finish);
    const std::string technical = UTL_string_sub(
        UTL_translate_string("(The technical problem was: %1:cryptic error message%.)"),
        path + ": " + error_str(ERR_OWN_LEADS_OUT));
    EXPECT_NE(finish.body.find("\n\n" + technical), std::string::npos) << finish.body;
    if (file != nullptr) {
      EXPECT_NE(error_str(ERR_OWN_LEADS_OUT),
                "The path lies beneath a link that leads out of the installation folder, and such "
                "a link is never followed. Move what the link leads to back into the installation "
                "folder and try again");
    }
  }
  UTL_translate_clear();
  mnw.language = 0;
}

TEST(RunSimPage, OneCopyLaunchesAtOnceOtherwiseThePicker) {
  state_guard g;
  fake_ui ui;
  run_sim_wizard w(k_wizard_none, 1);
  wizard_func* pick = screen_named(w, "Run Skyrend");
  EXPECT_EQ(pick->name, "Run Skyrend");

  wizard_screen none;
  EXPECT_EQ(pick->go(none), pick);
  EXPECT_EQ(none.next, k_wizard_none);
  EXPECT_EQ(none.body,
            "You have more than one copy of the Skyrend 10 demo installed on this computer.  "
            "Please pick which copy of the Skyrend 10 demo you would like to run.");
  EXPECT_NE(ui.find("button", "Find It"), nullptr);

  dest_dir_path = "/left/over/";
  wizard_screen left_over;
  pick->go(left_over);
  EXPECT_EQ(left_over.next, k_wizard_launch_sim);

  all_velsors = {"/only/"};
  dest_dir_path.clear();
  wizard_screen one;
  ui.new_frame();
  EXPECT_EQ(pick->go(one), k_wizard_launch_sim);
  EXPECT_EQ(dest_dir_path, "/only/");
}

TEST(InstallDisc, MarkerFileAndDiscFreeEntries) {
  state_guard g;
  scratch_dir dir;
  key_file = "dvd_version.txt";
  EXPECT_EQ(dvd_has_file(dir.path() + "/"), 0);
  write_file(dir / "dvd_version.txt", "10\n");
  EXPECT_EQ(dvd_has_file(dir.path() + "/"), 1);
  write_file(dir / "dvd_version.txt", "");
  EXPECT_EQ(dvd_has_file(dir.path() + "/"), 1);

  sim_info.files.push_back(entry("a.txt", "00000000000000000000000000000000"));
  want_file_disk = 0;
  current_disk = 4;
  EXPECT_EQ(UTIL_verify_disk(), 1);
  EXPECT_EQ(current_disk, -1);
  want_file_disk = 7;
  EXPECT_EQ(UTIL_verify_disk(), 0);
  want_file_disk = 0;
}

TEST(PreferencesWindow, LanguagesOperatingSystemAndProxy) {
  state_guard g;
  fake_ui ui;
  EXPECT_EQ(prefs_languages({0, 1, 2, 3, 4, 5, 6, 7}), (std::vector<int>{0, 1, 2, 3, 5}));
  EXPECT_EQ(ins_proxy_without_userinfo("http://user:pw@proxy.example:3128/"),
            "http://proxy.example:3128/");
  EXPECT_EQ(ins_proxy_without_userinfo("me@proxy:8080"), "proxy:8080");
  EXPECT_EQ(ins_proxy_without_userinfo("proxy\r\n:80"), "proxy:80");
  EXPECT_EQ(ins_proxy_without_userinfo(std::string(300, 'p')).size(), 255u);
  // A password holding "/" or "@" goes whole.
  EXPECT_EQ(ins_proxy_without_userinfo("http://bob:PX/SECRET@proxy:3128"), "http://proxy:3128");
  EXPECT_EQ(ins_proxy_without_userinfo("bob:pw/SECRET@proxy:3128"), "proxy:3128");
  EXPECT_EQ(ins_proxy_without_userinfo("bob:p@w/SECRET@proxy:3128"), "proxy:3128");

  ins_ui_hooks hooks = *ins_ui_get_hooks();
  static int list_index_seen;
  static int radio_count;
  static std::string list_items;
  static int list_choice;  // the entry the user picks this frame; -1 none
  hooks.text_list = [](float, float, int* index, const std::string& items, const std::string&,
                       char sep) {
    EXPECT_EQ(sep, '-');
    list_items = items;
    // The list clamps into range, as the toolkit's does.
    const int count = static_cast<int>(std::count(items.begin(), items.end(), '-')) + 1;
    if (*index < 0) *index = 0;
    if (*index >= count) *index = count - 1;
    list_index_seen = *index;
    if (list_choice < 0) return 0;
    *index = list_choice;
    return 1;
  };
  hooks.radio_int = [](float, float, int*, int, const std::string&) {
    ++radio_count;
    return 0;
  };
  ins_ui_set_hooks(&hooks);
  // Every system ("--os=ALL"): shown as such, and kept while the window
  // is open and nothing is chosen.
  stg.os = 0;
  radio_count = 0;
  list_choice = -1;
  UTL_set_proxy_host("");
  ui.type_text = "http://alice:secret@127.0.0.1:9";
  prefs_contents();
  EXPECT_EQ(stg.os, 0);
  EXPECT_EQ(list_items, "Macintosh-Windows-Linux-Every system");
  EXPECT_EQ(list_index_seen, 3);
  EXPECT_EQ(radio_count, 5);
  prefs_contents();
  EXPECT_EQ(stg.os, 0);
  std::string proxy;
  UTL_get_proxy_host(proxy);
  EXPECT_EQ(proxy, "http://127.0.0.1:9");
  // Choosing Windows sets it; the entry for every system then goes.
  list_choice = 1;
  prefs_contents();
  EXPECT_EQ(stg.os, 2);
  list_choice = -1;
  prefs_contents();
  EXPECT_EQ(list_items, "Macintosh-Windows-Linux");
  EXPECT_EQ(list_index_seen, 1);
  stg.os = 3;
  prefs_contents();
  EXPECT_EQ(list_index_seen, 2);
  EXPECT_EQ(stg.os, 3);
  UTL_set_proxy_host("");
}

// A proxy given with a password ("--pref:_proxy_host") is shown without it,
// and stays in use until the field is edited.
TEST(PreferencesWindow, ProxyFieldNeverShowsThePassword) {
  state_guard g;
  fake_ui ui;
  ins_ui_hooks hooks = *ins_ui_get_hooks();
  static std::vector<std::string> shown;
  shown.clear();
  hooks.text_field = [](float, float, std::string* text, int, const std::string&, float, int) {
    shown.push_back(*text);
    return 0;
  };
  ins_ui_set_hooks(&hooks);
  for (const char* given : {"http://bob:PX/SECRET@proxy:3128", "bob:pw/SECRET@proxy:3128"}) {
    SCOPED_TRACE(given);
    shown.clear();
    UTL_set_proxy_host(given);
    prefs_contents();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].find("SECRET"), std::string::npos) << shown[0];
    EXPECT_NE(shown[0].find("proxy:3128"), std::string::npos) << shown[0];
    std::string proxy;
    UTL_get_proxy_host(proxy);
    EXPECT_EQ(proxy, given);
  }
  UTL_set_proxy_host("");
}

}  // namespace
