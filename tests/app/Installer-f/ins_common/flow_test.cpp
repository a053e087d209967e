// The demo install through the driver, frame by frame, against the test
// mirror: presses on the bottom bar, the agreement box, the pages moving on
// by themselves, and the installed tree, registry line and analytics file at
// the end; then a cancel on the install page, an install killed or gone on
// past an error and finished on the next run, and an archive that stays
// corrupt; an update gone on past an error finished on the next run with the
// release it was of.
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <thread>

#include "app/Installer-f/ins_common/ins_demo.h"
#include "app/Installer-f/ins_common/ins_driver.h"
#include "app/Installer-f/ins_common/ins_globals.h"
#include "app/Installer-f/ins_common/ins_pick.h"
#include "app/Installer-f/ins_common/ins_run.h"
#include "app/Installer-f/ins_common/ins_server.h"
#include "app/Installer-f/ins_common/ins_update.h"
#include "app/Installer-f/ins_tasks/ins_hd_writer.h"
#include "app/Installer-f/utils/ins_install.h"
#include "app/Installer-f/utils/ins_questions.h"
#include "app/Installer-f/utils/ins_state.h"
#include "core/files/err_code.h"
#include "core/files/file_ops.h"
#include "core/installer/ins_registry.h"
#include "core/sockets/http.h"
#include "core/ui/alert.h"
#include "core/ui/hl_init.h"
#include "core/ui/xtim.h"
#include "core/utils/log.h"
#include "core/utils/prefs.h"
#include "core/utils/runtime_records.h"
#include "fake_ui.h"
#include "locked_folder.h"
#include "screen_named.h"
#include "support/mirror_server.h"
#include "support/scratch_dir.h"

namespace {

using skr_test::screen_named;

// Whether this process holds a descriptor of the folder `folder` (its full
// path, with or without the closing "/"), there or removed.
bool holds_descriptor_of(std::string folder) {
  if (!folder.empty() && folder.back() == '/') folder.pop_back();
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    std::string target = std::filesystem::read_symlink(e.path(), ec).string();
    const std::string removed = " (deleted)";
    if (target.size() > removed.size() &&
        target.compare(target.size() - removed.size(), removed.size(), removed) == 0)
      target.resize(target.size() - removed.size());
    if (!ec && target == folder) return true;
  }
  return false;
}

const char* const kRelease = R"({
  "release_folder": "skyrend_10_demo",
  "final_folder": "skyrend_10",
  "servers": [{"name": "m1", "path": "/", "label": "Mirror one"},
              {"name": "m2", "path": "/two/", "label": "Mirror two"}],
  "files": [
    {"path": "Skyrend.app", "content": "#!/bin/sh\nexit 0\n", "mode": "755"},
    {"path": "README.txt", "content": "read me\n", "packing": "raw"},
    {"path": "Airfoils/a.afl", "content": "airfoil\n"},
    {"path": "Instructions/manual.txt", "content": "manual\n"},
    {"path": "Resources/data/one.dat", "size": 50000, "packing": "folder"},
    {"path": "Resources/data/two.dat", "size": 70000, "packing": "folder"},
    {"path": "Resources/plugins/engine.so", "size": 30000, "mode": "755", "os": 3},
    {"path": "Resources/plugins/engine.dll", "size": 30000, "os": 2},
    {"path": "Global Scenery/Earth nav data/+40-080/+47-123.dsf", "size": 3000, "packing": "raw",
     "scenery": true, "kind": 48, "block": [5, 13, 5, 13]},
    {"path": "Output/preferences/notes.txt", "content": "notes\n"}
  ]
})";

class DemoFlow : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_dir = new skr_test::scratch_dir;
    s_mirror = new skr_test::test_mirror;
    std::string err;
    ASSERT_TRUE(skr_test::start_mirror_suite(*s_dir / "tree", kRelease, s_mirror, &err)) << err;
  }
  static void TearDownTestSuite() {
    delete s_mirror;
    delete s_dir;
  }
  void SetUp() override {
    ASSERT_TRUE(s_mirror->clear_rules());
    ASSERT_TRUE(s_mirror->clear_log());
    home = *s_dir / ("home" + std::to_string(++s_count));
    mkdir(home.c_str(), 0700);
    mkdir((home + "/Desktop").c_str(), 0700);
    mkdir((home + "/config").c_str(), 0700);
    mkdir((home + "/tmp").c_str(), 0700);
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
    unsetenv("XDG_DESKTOP_DIR");
    temp_path = home + "/tmp/";
    UTL_set_lookup_host(s_mirror->base_url());
    UTL_set_proxy_host("");
    stg = stg_struct();
    stg.os = 3;
    all_velsors.clear();
    unfinished_velsors.clear();
    dest_dir_path.clear();
    std::memset(&mnw, 0, sizeof mnw);
    xtim.gl_frame_dt = 0.05f;
    provider_.abort = [](void* ctx, const std::string& message, const std::string&,
                         const std::string&, const std::string&, const std::string&) {
      auto* self = static_cast<DemoFlow*>(ctx);
      self->questions.push_back(message);
      return self->abort_answer;
    };
    provider_.choice = [](void* ctx, const std::string& message, const std::string& label1,
                          const std::string&, const std::string& label2, const std::string&,
                          const std::string& label3, const std::string&) {
      auto* self = static_cast<DemoFlow*>(ctx);
      self->questions.push_back(message);
      self->choice_labels = {label1, label2, label3};
      return self->abort_answer;
    };
    provider_.ctx = this;
    ins_set_question_provider(&provider_);
    wizard = new demo_install_wizard(k_wizard_none);
    g_wizard = wizard_open_chain(screen_named(*wizard, "Welcome"));
  }
  void TearDown() override {
    if (install_pipeline_exists()) install_files_kill();
    install_set_connections_per_mirror(0);
    g_wizard = k_wizard_none;
    delete wizard;
    ins_set_question_provider(nullptr);
    UTL_set_lookup_host("");
  }

  void frame(float x = -1, float y = -1) {
    mnw.mouse_x = x;
    mnw.mouse_y = y;
    mnw.went_down[0] = x >= 0 ? 1 : 0;
    mnw.held[0] = mnw.went_down[0];
    ui.new_frame();
    APP_update();
    mnw.went_down[0] = 0;
    mnw.held[0] = 0;
  }
  void press_next() { frame(720, 20); }
  void press_back(float next_width) { frame(760 - next_width - 40, 20); }

  // Frames until the current page is `page` (true) or time runs out.
  bool frames_until(wizard_func* page, double seconds = 90) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (g_wizard != page && std::chrono::steady_clock::now() < end) {
      frame();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return g_wizard == page;
  }

  // Frames until `done` holds (true) or time runs out.
  bool frames_until(const std::function<bool()>& done, double seconds = 90) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done() && std::chrono::steady_clock::now() < end) {
      frame();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return done();
  }

  // Welcome, licence, servers, destination: ends on the install page. The
  // usage box of the licence page is left ticked, or unticked by a click.
  // The demo wizard's page by its step name: a page inserted in the wizard
  // moves no page these tests walk to.
  wizard_func* page(const std::string& name) const { return screen_named(*wizard, name); }

  void walk_to_install(bool send_usage = true) {
    frame();
    press_next();
    ASSERT_EQ(g_wizard, page("License"));
    ui.click("|-I agree");
    if (!send_usage) ui.click("|Send diagnostic");
    frame();
    press_next();
    ASSERT_EQ(g_wizard, page("Check Servers"));
    ASSERT_TRUE(frames_until(page("Pick Destination")));
    frame();
    ASSERT_EQ(dest_dir_path, home + "/Desktop/Skyrend 10 Demo/");
    press_next();
    ASSERT_EQ(g_wizard, page("Install"));
  }

  // The program ends and starts again on the same home: a new wizard on its
  // welcome page, the settings of a new run.
  void next_run() {
    delete wizard;
    stg = stg_struct();
    stg.os = 3;
    dest_dir_path.clear();
    all_velsors.clear();
    wizard = new demo_install_wizard(k_wizard_none);
    g_wizard = wizard_open_chain(screen_named(*wizard, "Welcome"));
  }

  // Back from a finish page (whose Next is the quit button).
  void press_back_from_finish() {
    int w = 0;
    interface_rect(770, 12, irect_quit, -1, &w, 0, icol_disabled);
    press_back(static_cast<float>(w));
  }

  // From the welcome page of a run that finds `dest` unfinished: the page
  // neither calls it installed nor offers to run it, and the finishing
  // pages are walked through to their finish page.
  void walk_to_finished(const std::string& dest);
  // The same up to the disk space page, shown, its Next not yet pressed.
  void walk_to_disk_space(const std::string& dest);
  // The next run finishes `dest`, to the whole tree; the analytics file then
  // says `send_analytics` ("1": do not send).
  void finish_on_the_next_run(const std::string& dest, const char* send_analytics = "1");
  // The next run updates the installed copy `dest` through the welcome
  // page, with the data folder's archive damaged past the retries, and the
  // error answered "Continue": the update ends on its finish page telling of
  // the problem, and the copy is unfinished from before the update went on.
  void update_past_an_error(const std::string& dest);

  static skr_test::scratch_dir* s_dir;
  static skr_test::test_mirror* s_mirror;
  static int s_count;
  std::string home;
  skr_test::fake_ui ui;
  demo_install_wizard* wizard = nullptr;
  ins_question_provider provider_;
  std::vector<std::string> questions;
  std::vector<std::string> choice_labels;  // the buttons of the last choice asked
  int abort_answer = 1;
};

skr_test::scratch_dir* DemoFlow::s_dir = nullptr;
skr_test::test_mirror* DemoFlow::s_mirror = nullptr;
int DemoFlow::s_count = 0;

TEST_F(DemoFlow, InstallsTheDemoEndToEnd) {
  // Mirror one holds each archive for a while on two connections, so that
  // however the workers are scheduled, mirror two has archives to serve.
  install_set_connections_per_mirror(2);
  ASSERT_TRUE(s_mirror->set_rules(
      R"([{"server": "m1", "path": "*.zip", "action": "stall", "seconds": 1.5}])"));
  walk_to_install();
  ASSERT_TRUE(frames_until(page("Finish")));
  EXPECT_EQ(wizard->last_error, 0u) << wizard->error_text.shown();
  frame();
  const std::string dest = home + "/Desktop/Skyrend 10 Demo/";
  ASSERT_NE(ui.find("text", "I have finished installing"), nullptr);
  EXPECT_NE(ui.find("text", dest), nullptr);
  ASSERT_NE(ui.find("button", "Fly Skyrend 10 Now"), nullptr);

  EXPECT_EQ(skr_test::read_file(dest + "README.txt"), "read me\n");
  EXPECT_EQ(skr_test::read_file(dest + "Instructions/manual.txt"), "manual\n");
  EXPECT_TRUE(file_exists(dest + "Resources/data/two.dat"));
  EXPECT_TRUE(file_exists(dest + "Resources/plugins/engine.so"));
  EXPECT_FALSE(file_exists(dest + "Resources/plugins/engine.dll"));  // another system's
  EXPECT_FALSE(dir_exists(dest + "Global Scenery"));                 // the demo has no scenery
  EXPECT_EQ(skr_test::read_file(dest + "Output/preferences/Skyrend Analytics.prf"),
            "I\n10 version\n_send_analytics 2\n");
  EXPECT_EQ(skr_test::read_file(home + "/config/skyrend_install_10.txt"), dest + "\n");
  // Both mirrors served archives; nothing is left in the temporary folder.
  EXPECT_GT(s_mirror->count_requests("/two/"), 0);
  std::vector<std::string> names;
  std::vector<file_type_t> kinds;
  EXPECT_EQ(opensave_getitems(temp_path, file_filter_all, names, kinds), 0);

  // The finish button ends the program and clears the page's error.
  frame(720, 20);
  EXPECT_EQ(g_wizard, k_wizard_quit);
  EXPECT_GE(ui.quit_requests, 1);
}

TEST_F(DemoFlow, AnUntickedUsageBoxReachesTheAnalyticsFileThroughTheInstallPage) {
  // The licence page's usage box, ticked by default (written as 2 above), is
  // unticked by the user: the file the install page writes says 1.
  walk_to_install(false);
  ASSERT_TRUE(frames_until(screen_named(*wizard, "Finish")));
  EXPECT_EQ(wizard->last_error, 0u) << wizard->error_text.shown();
  EXPECT_EQ(stg.send_analytics, 0);
  EXPECT_EQ(skr_test::read_file(home + "/Desktop/Skyrend 10 Demo/Output/preferences/"
                                       "Skyrend Analytics.prf"),
            "I\n10 version\n_send_analytics 1\n");
}

TEST_F(DemoFlow, CancelDeletesOnlyTheFolderThisInstallMade) {
  ASSERT_TRUE(s_mirror->set_rules(R"([{"path": "*data.zip", "action": "stall"}])"));
  // Something of the user's beside the install must survive the cancel.
  std::ofstream(home + "/Desktop/keep.txt") << "mine";
  walk_to_install();
  for (int i = 0; i < 20; ++i) frame();
  const std::string dest = home + "/Desktop/Skyrend 10 Demo/";
  ASSERT_TRUE(dir_exists(dest));

  // Back asks; "Continue" keeps installing.
  abort_answer = 0;
  int w = 0;
  interface_rect(770, 12, irect_next, -1, &w, 0, icol_disabled);
  press_back(static_cast<float>(w));
  EXPECT_EQ(g_wizard, page("Install"));
  EXPECT_EQ(questions.size(), 1u);
  // "Cancel": the install stops, its folder goes, Back lands on the location page.
  abort_answer = 1;
  press_back(static_cast<float>(w));
  EXPECT_EQ(g_wizard, page("Pick Destination"));
  EXPECT_FALSE(dir_exists(dest));
  EXPECT_FALSE(install_pipeline_exists());
  EXPECT_FALSE(holds_descriptor_of(dest));
  EXPECT_EQ(skr_test::read_file(home + "/Desktop/keep.txt"), "mine");
}

void DemoFlow::walk_to_finished(const std::string& dest) {
  walk_to_disk_space(dest);
  if (HasFatalFailure()) return;
  press_next();
  ASSERT_TRUE(frames_until(wizard->finisher->screens.back(), 120));
  frame();
}

void DemoFlow::walk_to_disk_space(const std::string& dest) {
  frame();
  EXPECT_EQ(ui.find("text", "already have"), nullptr);
  EXPECT_EQ(ui.find("button", "Run the Skyrend Demo Now"), nullptr);
  EXPECT_NE(ui.find("text", "did not finish"), nullptr);
  ui.click("Finish Installing the Skyrend Demo");
  frame();
  const auto& f = wizard->finisher->screens;
  ASSERT_EQ(g_wizard, f[0]);
  frame();
  EXPECT_EQ(dest_dir_path, dest);
  press_next();
  ASSERT_EQ(g_wizard, f[1]);
  auto* disk = f[3];
  ASSERT_NE(dynamic_cast<net_check_disk*>(disk), nullptr);
  ASSERT_TRUE(frames_until(disk));
  EXPECT_EQ(wizard->finisher->last_error, 0u) << wizard->finisher->error_text.shown();
  EXPECT_TRUE(UTL_is_unfinished(dest));
  frame();
}

void DemoFlow::update_past_an_error(const std::string& dest) {
  ASSERT_TRUE(s_mirror->set_rules(
      R"([{"path": "*data.zip", "action": "rezip", "drop": ["one.dat"], "add": {"one.dat": "evil"}}])"));
  next_run();
  frame();
  ASSERT_NE(ui.find("text", "already have"), nullptr);
  ui.click("Update the Skyrend Demo");
  frame();
  const wizard_collection& u = *wizard->updater;
  ASSERT_EQ(g_wizard, screen_named(u, "Pick Destination"));
  frame();
  EXPECT_EQ(dest_dir_path, dest);
  press_next();
  ASSERT_TRUE(frames_until(screen_named(u, "Check Disk Space")));
  EXPECT_EQ(u.last_error, 0u) << u.error_text.shown();
  frame();
  press_next();
  ASSERT_EQ(g_wizard, screen_named(u, "Install"));
  abort_answer = 0;  // the error dialog: Continue the update
  ASSERT_TRUE(frames_until([&] { return !questions.empty(); }, 120));
  EXPECT_TRUE(UTL_is_unfinished(dest));
  ASSERT_TRUE(frames_until(screen_named(u, "Finish"), 120));
  ASSERT_EQ(questions.size(), 1u);
  EXPECT_NE(questions.back().find("An error occurred during update:"), std::string::npos);
  EXPECT_NE(questions.back().find("attempt to repair the damaged files later"), std::string::npos);
  EXPECT_NE(u.last_error, 0u);
  frame();
  EXPECT_NE(ui.find("text", "There was a problem updating Skyrend."), nullptr);
  EXPECT_EQ(ui.find("button", "Fly Skyrend Now"), nullptr);
  EXPECT_TRUE(UTL_is_unfinished(dest));
}

// The next run of a copy whose install did not finish (it holds the mark):
// the welcome page does not call it installed nor offers to run it, and
// finishes it through the update pages, fetching what is missing from the
// demo release, to the tree a whole install makes.
void DemoFlow::finish_on_the_next_run(const std::string& dest, const char* send_analytics) {
  ASSERT_TRUE(s_mirror->clear_rules());
  ASSERT_TRUE(UTL_is_unfinished(dest));
  ASSERT_FALSE(file_exists(dest + "Resources/data/one.dat"));
  next_run();
  walk_to_finished(dest);
  EXPECT_EQ(wizard->finisher->last_error, 0u) << wizard->finisher->error_text.shown();
  EXPECT_NE(ui.find("text", "I have finished updating"), nullptr);

  EXPECT_FALSE(UTL_is_unfinished(dest));
  EXPECT_EQ(skr_test::read_file(dest + "README.txt"), "read me\n");
  EXPECT_EQ(skr_test::read_file(dest + "Instructions/manual.txt"), "manual\n");
  EXPECT_EQ(skr_test::read_file(dest + "Resources/data/one.dat").size(), 50000u);
  EXPECT_EQ(skr_test::read_file(dest + "Resources/data/two.dat").size(), 70000u);
  EXPECT_TRUE(file_exists(dest + "Resources/plugins/engine.so"));
  EXPECT_FALSE(file_exists(dest + "Resources/plugins/engine.dll"));
  EXPECT_FALSE(dir_exists(dest + "Global Scenery"));
  // A copy that has no analytics file yet gets one that sends nothing (the
  // usage answer of its first run is not known here); one written before,
  // with the answer the user gave, is kept.
  EXPECT_EQ(skr_test::read_file(dest + "Output/preferences/Skyrend Analytics.prf"),
            std::string("I\n10 version\n_send_analytics ") + send_analytics + "\n");
  EXPECT_EQ(skr_test::read_file(home + "/config/skyrend_install_10.txt"), dest + "\n");
  UTL_locate_all_skyrends(all_velsors, &unfinished_velsors);
  EXPECT_EQ(all_velsors, std::vector<std::string>{dest});
  EXPECT_TRUE(unfinished_velsors.empty());
  // Nothing of the full release was asked for.
  EXPECT_EQ(s_mirror->count_requests("skyrend_10/"), 0);
}

// An install that ends without a word (the process killed) leaves a copy
// marked unfinished from before its first file; the next run finishes it.
TEST_F(DemoFlow, AnInstallCutShortIsFinishedOnTheNextRun) {
  // The archive of the data folder is held back until the client leaves.
  ASSERT_TRUE(s_mirror->set_rules(R"([{"path": "*data.zip", "action": "stall"}])"));
  walk_to_install();
  const std::string dest = home + "/Desktop/Skyrend 10 Demo/";
  ASSERT_TRUE(dir_exists(dest));
  EXPECT_TRUE(UTL_is_unfinished(dest));
  // Cut short with some files written and the data not: once the small
  // files are on disk, however long that takes.
  ASSERT_TRUE(frames_until([&] {
    return file_exists(dest + "README.txt") && file_exists(dest + "Instructions/manual.txt");
  }));
  EXPECT_TRUE(UTL_is_unfinished(dest));
  EXPECT_EQ(g_wizard, page("Install"));
  // The process ends here: the pipeline stops, no page is closed.
  install_files_kill();
  finish_on_the_next_run(dest);
}

// An install in which a file could not be written, and the user answered
// the error with "Continue", is not installed when it ends: the finish page
// tells of the problem, the copy keeps its mark, and the next run finishes
// it, never runs it.
TEST_F(DemoFlow, AnInstallThatWentOnPastAnErrorIsFinishedOnTheNextRun) {
  // The data folder's archive stays damaged past the retries: its files
  // are never written.
  ASSERT_TRUE(s_mirror->set_rules(
      R"([{"path": "*data.zip", "action": "rezip", "drop": ["one.dat"], "add": {"one.dat": "evil"}}])"));
  walk_to_install();
  const std::string dest = home + "/Desktop/Skyrend 10 Demo/";
  abort_answer = 0;  // the error dialog: Continue the install
  ASSERT_TRUE(frames_until(page("Finish"), 120));
  ASSERT_EQ(questions.size(), 1u);
  EXPECT_NE(questions.back().find("An error occurred during installation:"), std::string::npos);
  EXPECT_NE(questions.back().find("attempt to repair the damaged files later"), std::string::npos);
  EXPECT_NE(wizard->last_error, 0u);
  frame();
  EXPECT_NE(ui.find("text", "There was a problem installing"), nullptr);
  EXPECT_EQ(ui.find("button", "Fly Skyrend 10 Now"), nullptr);
  // Everything else was installed, and the copy stays unfinished.
  EXPECT_EQ(skr_test::read_file(dest + "README.txt"), "read me\n");
  EXPECT_TRUE(file_exists(dest + "Resources/plugins/engine.so"));
  EXPECT_TRUE(UTL_is_unfinished(dest));
  // The analytics file holds the answer of this run's agreement page: kept
  // when the copy is finished.
  finish_on_the_next_run(dest, "2");
}

// The finishing pages opened again in the same run: a finish that went on
// past an error leaves the copy unfinished, and the next finish, with
// nothing in the way, makes it an installed one.
TEST_F(DemoFlow, AFinishThatWentOnPastAnErrorIsFinishedAgainInTheSameRun) {
  const char* const damaged =
      R"([{"path": "*data.zip", "action": "rezip", "drop": ["one.dat"], "add": {"one.dat": "evil"}}])";
  ASSERT_TRUE(s_mirror->set_rules(damaged));
  walk_to_install();
  const std::string dest = home + "/Desktop/Skyrend 10 Demo/";
  abort_answer = 0;  // every error dialog: Continue
  ASSERT_TRUE(frames_until(page("Finish"), 120));
  ASSERT_TRUE(UTL_is_unfinished(dest));

  next_run();
  walk_to_finished(dest);
  ASSERT_EQ(g_wizard, wizard->finisher->screens.back());
  EXPECT_EQ(questions.size(), 2u);
  EXPECT_NE(ui.find("text", "There was a problem updating Skyrend."), nullptr);
  EXPECT_EQ(ui.find("button", "Fly Skyrend Now"), nullptr);
  EXPECT_TRUE(UTL_is_unfinished(dest));
  EXPECT_FALSE(file_exists(dest + "Resources/data/one.dat"));

  // Back on the welcome page of the same run, and finished again.
  press_back_from_finish();
  ASSERT_EQ(g_wizard, page("Welcome"));
  ASSERT_TRUE(s_mirror->clear_rules());
  walk_to_finished(dest);
  EXPECT_EQ(wizard->finisher->last_error, 0u) << wizard->finisher->error_text.shown();
  EXPECT_EQ(questions.size(), 2u);
  EXPECT_NE(ui.find("text", "I have finished updating"), nullptr);
  EXPECT_FALSE(UTL_is_unfinished(dest));
  EXPECT_EQ(skr_test::read_file(dest + "Resources/data/one.dat").size(), 50000u);
  UTL_locate_all_skyrends(all_velsors, &unfinished_velsors);
  EXPECT_EQ(all_velsors, std::vector<std::string>{dest});
}

// Records the alerts raised instead of showing them, while it lives.
std::vector<std::string> g_alerts;
struct alert_recorder {
  alert_recorder() {
    g_alerts.clear();
    MACIBM_alert_set_native_hook([](const std::string& text, MACIBM_alert_mode_t) {
      g_alerts.push_back(text);
      return true;
    });
  }
  ~alert_recorder() { MACIBM_alert_set_native_hook(nullptr); }
  alert_recorder(const alert_recorder&) = delete;
  alert_recorder& operator=(const alert_recorder&) = delete;
};

// Finishing a copy whose mark cannot be written as a plain file of its own (a
// FIFO, a folder, a link to a device or to a file that is not the
// installer's, a second name of a file outside the copy): the Next of the
// disk space page returns at once with an alert that names the copy, the
// mark and the reason, and gives no advice that does not fit every reason
// (a second name is a plain file: it is told as what it is); the install
// does not start, nothing is written into the copy nor through the link,
// and the user can go back.
TEST_F(DemoFlow, AMarkThatCannotBeWrittenIsToldAndNothingIsInstalled) {
  const std::string dest = home + "/Desktop/Skyrend 10 Demo/";
  const std::string mark = dest + k_unfinished_mark_name;
  const std::string outside = home + "/theirs.txt";
  ASSERT_EQ(mkdir(dest.c_str(), 0755), 0);
  std::ofstream(dest + "mine.txt") << "left over";
  std::ofstream(outside) << "theirs";
  UTL_register_skyrend(dest);
  enum kind_t { k_fifo, k_folder, k_link_device, k_link_file, k_hard_link };
  const struct row {
    const char* name;
    kind_t kind;
    err_code_t reason;
  } rows[] = {
      {"fifo", k_fifo, ERR_OWN_NOT_PLAIN_FILE},
      {"folder", k_folder, err_from_errno(EISDIR)},
      {"link to a device", k_link_device, ERR_OWN_NOT_PLAIN_FILE},
      {"link to a file", k_link_file, ERR_OWN_NOT_PLAIN_FILE},
      {"hard link to a file", k_hard_link, ERR_OWN_OTHER_NAMES},
  };
  const alert_recorder recorder;
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    switch (r.kind) {
      case k_fifo:
        ASSERT_EQ(mkfifo(mark.c_str(), 0644), 0);
        break;
      case k_folder:
        ASSERT_EQ(mkdir(mark.c_str(), 0755), 0);
        break;
      case k_link_device:
        ASSERT_EQ(symlink("/dev/zero", mark.c_str()), 0);
        break;
      case k_link_file:
        ASSERT_EQ(symlink(outside.c_str(), mark.c_str()), 0);
        break;
      case k_hard_link:
        ASSERT_EQ(link(outside.c_str(), mark.c_str()), 0);
        break;
    }
    ASSERT_TRUE(s_mirror->clear_log());
    next_run();
    walk_to_disk_space(dest);
    if (HasFatalFailure()) break;
    // The mark cannot say its release: the one release the list names (in
    // one folder) is fetched once, and nothing is asked.
    EXPECT_EQ(s_mirror->count_requests("/skyrend_10_demo/directory.txt.zip"), 1);
    EXPECT_TRUE(questions.empty());
    wizard_func* const disk = g_wizard;
    g_alerts.clear();
    // Next on a page that waited on the mark would never return: a watch
    // opens the FIFO for reading after a while to let it go.
    std::promise<void> pressed;
    std::future<bool> watch = std::async(std::launch::async, [&] {
      if (pressed.get_future().wait_for(std::chrono::seconds(20)) == std::future_status::ready)
        return true;
      const int fd = open(mark.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) close(fd);
      return false;
    });
    press_next();
    pressed.set_value();
    EXPECT_TRUE(watch.get()) << "the Next of the disk space page waited on the mark";
    EXPECT_EQ(g_wizard, disk);
    EXPECT_FALSE(install_pipeline_exists());
    EXPECT_FALSE(holds_descriptor_of(dest));  // the folder held to mark it is let go
    ASSERT_EQ(g_alerts.size(), 1u);
    const std::string& alert = g_alerts[0];
    EXPECT_EQ(alert.find("I am unable to install or update Skyrend. An error occurred while "
                         "writing the file that marks the install as unfinished, so nothing was "
                         "installed.\n"),
              0u)
        << alert;
    EXPECT_NE(alert.find("\nError: " + error_str(r.reason) + "\n"), std::string::npos) << alert;
    EXPECT_NE(alert.find("Install Location: " + dest), std::string::npos) << alert;
    EXPECT_NE(alert.find("Mark File: " + mark), std::string::npos) << alert;
    // Nothing was made or written in the copy nor through the link.
    EXPECT_EQ(skr_test::names_in(dest),
              (std::vector<std::string>{k_unfinished_mark_name, "mine.txt"}));
    EXPECT_EQ(skr_test::read_file(dest + "mine.txt"), "left over");
    EXPECT_EQ(skr_test::read_file(outside), "theirs");
    EXPECT_TRUE(UTL_is_unfinished(dest));
    // The user can go back (and on to quit or another choice).
    frame();
    int w = 0;
    interface_rect(770, 12, irect_next, -1, &w, 0, icol_disabled);
    press_back(static_cast<float>(w));
    EXPECT_NE(g_wizard, disk);
    EXPECT_NE(g_wizard, k_wizard_none);
    EXPECT_EQ(g_alerts.size(), 1u);
    ASSERT_EQ(r.kind == k_folder ? rmdir(mark.c_str()) : unlink(mark.c_str()), 0);
  }
}

// What the writer's hook swaps before the first file it writes: the folder
// (no closing "/") that becomes a link to `s_swap_to`, once.
std::string s_swap_folder, s_swap_to;
std::atomic<bool> s_swapped{false};
void swap_folder_for_a_link_out() {
  if (s_swapped.exchange(true)) return;
  std::filesystem::remove_all(s_swap_folder);
  if (symlink(s_swap_to.c_str(), s_swap_folder.c_str()) != 0) std::abort();
}

// A halt of the install itself, however it comes: the question and the
// finish page both name what it concerns, the file by its full path, beside
// the reason. A folder of the new copy swapped for a link out after the
// page opened (the writer refuses the file beneath it) and a file whose
// archive stays damaged past the retries; the halt given up each time.
TEST_F(DemoFlow, AHaltOfTheInstallNamesItsFileOnTheQuestionAndTheFinishPage) {
  const std::string dest = home + "/Desktop/Skyrend 10 Demo/";
  const struct row {
    const char* name;
    const char* rules;  // the mirror's
    bool swap;          // Output/preferences swapped for a link out
    const char* file;   // the file the halt concerns, in the copy
    err_code_t code;
  } rows[] = {
      {"a folder swapped for a link out", "[]", true, "Output/preferences/notes.txt",
       ERR_OWN_LEADS_OUT},
      {"a damaged archive",
       R"([{"path": "*data.zip", "action": "rezip", "drop": ["one.dat"],)"
       R"( "add": {"one.dat": "evil"}}])",
       false, "Resources/data/one.dat", ERR_OWN_CORRUPT_CONTENTS},
  };
  int n = 0;
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    if (n++ > 0) next_run();
    ASSERT_TRUE(s_mirror->set_rules(r.rules));
    const std::string out = home + "/elsewhere" + std::to_string(n);
    ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
    s_swap_folder = dest + "Output/preferences";
    s_swap_to = out;
    s_swapped = false;
    if (r.swap) ins_hd_writer::set_before_file_hook_for_tests(&swap_folder_for_a_link_out);
    questions.clear();
    walk_to_install();
    if (HasFatalFailure()) return;
    abort_answer = 1;  // the error dialog: Cancel the install
    const bool finished = frames_until(page("Finish"), 120);
    ins_hd_writer::set_before_file_hook_for_tests(nullptr);
    ASSERT_TRUE(finished);
    EXPECT_EQ(r.swap, s_swapped.load());
    const std::string named = dest + r.file + ": " + error_str(r.code);
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_NE(questions[0].find("An error occurred during installation:"), std::string::npos);
    EXPECT_NE(questions[0].find("\n\n" + named + ".\n\n"), std::string::npos) << questions[0];
    EXPECT_EQ(wizard->last_error, r.code);
    EXPECT_EQ(wizard->error_text.shown(), named);
    frame();
    EXPECT_NE(ui.find("text", "There was a problem installing"), nullptr);
    EXPECT_NE(ui.find("text", "(The technical problem was: " + named + ".)"), nullptr);
    EXPECT_TRUE(skr_test::entries_below(out).empty());
  }
}

TEST_F(DemoFlow, AFolderThatAppearedIsNotTakenOver) {
  frame();
  press_next();
  ui.click("|-I agree");
  frame();
  press_next();
  ASSERT_TRUE(frames_until(page("Pick Destination")));
  frame();
  const std::string dest = home + "/Desktop/Skyrend 10 Demo/";
  // Made by someone else after the location was judged.
  mkdir(dest.c_str(), 0755);
  std::ofstream(dest + "theirs.txt") << "theirs";
  press_next();
  EXPECT_EQ(g_wizard, page("Pick Destination"));  // the install page sent the wizard back
  frame();
  EXPECT_EQ(dynamic_cast<any_pick_install*>(page("Pick Destination"))->verdict, k_loc_exists);
  EXPECT_EQ(skr_test::read_file(dest + "theirs.txt"), "theirs");
}

TEST_F(DemoFlow, AnArchiveThatStaysCorruptEndsOnTheErrorPage) {
  ASSERT_TRUE(s_mirror->set_rules(
      R"([{"path": "*data.zip", "action": "rezip", "drop": ["one.dat"], "add": {"one.dat": "evil"}}])"));
  walk_to_install();
  abort_answer = 1;  // the error dialog: Cancel the install
  ASSERT_TRUE(frames_until(page("Finish"), 120));
  ASSERT_FALSE(questions.empty());
  EXPECT_NE(questions.back().find("An error occurred during installation:"), std::string::npos);
  EXPECT_NE(wizard->last_error, 0u);
  EXPECT_FALSE(dir_exists(home + "/Desktop/Skyrend 10 Demo/"));
  frame();
  EXPECT_NE(ui.find("text", "There was a problem installing"), nullptr);
  EXPECT_NE(ui.find("button", "Contact Support"), nullptr);
}

// The demo release is the full release too, so that an update of a demo copy
// fetches from it.
class UpdateFlow : public DemoFlow {
 protected:
  static void SetUpTestSuite() {
    s_dir = new skr_test::scratch_dir;
    s_mirror = new skr_test::test_mirror;
    std::string desc = kRelease;
    const std::string full = R"("final_folder": "skyrend_10",)";
    desc.erase(desc.find(full), full.size());
    std::string err;
    ASSERT_TRUE(skr_test::start_mirror_suite(*s_dir / "tree", desc, s_mirror, &err)) << err;
  }
};

// The destination's folder and the folder its link is put in place with,
// for swap_held_destination.
std::string g_swap_dest, g_swap_moved, g_swap_link_to;

// Renames the destination and puts a link to another folder in its place.
void swap_held_destination() {
  if (rename(g_swap_dest.c_str(), g_swap_moved.c_str()) != 0 ||
      symlink(g_swap_link_to.c_str(), g_swap_dest.c_str()) != 0)
    ADD_FAILURE() << "the destination could not be swapped";
}

// The copy's folder renamed as soon as the install page holds it, before
// the copy is marked, and a link put in its place to a folder that holds
// another copy, marked unfinished by an install of the final release: an
// update of the installed copy looks for a mark, makes and removes it in
// the folder it holds. The other copy's mark is left as it was, the updated
// copy ends unmarked, and, its folder having held no mark, the update
// writes it no analytics file (a finishing would).
TEST_F(UpdateFlow, AnUpdateMarksTheFolderItHoldsNotWhatItsPathNamesLater) {
  walk_to_install();
  ASSERT_TRUE(frames_until(page("Finish")));
  const std::string dest = home + "/Desktop/Skyrend 10 Demo/";
  const std::string moved = home + "/Desktop/moved/";
  const std::string other = home + "/other/";
  const std::string prf = "Output/preferences/Skyrend Analytics.prf";
  ASSERT_EQ(unlink((dest + prf).c_str()), 0);
  ASSERT_EQ(unlink((dest + "Resources/data/one.dat").c_str()), 0);
  ASSERT_EQ(mkdir(other.c_str(), 0755), 0);
  ASSERT_EQ(UTL_mark_unfinished(other, ins_release_t::final), 0u);
  const std::string other_mark = skr_test::read_file(other + k_unfinished_mark_name);
  next_run();
  frame();
  ASSERT_NE(ui.find("text", "already have"), nullptr);
  ui.click("Update the Skyrend Demo");
  frame();
  const wizard_collection& u = *wizard->updater;
  ASSERT_EQ(g_wizard, screen_named(u, "Pick Destination"));
  frame();
  ASSERT_EQ(dest_dir_path, dest);
  press_next();
  ASSERT_TRUE(frames_until(screen_named(u, "Check Disk Space")));
  frame();
  g_swap_dest = dest.substr(0, dest.size() - 1);
  g_swap_moved = moved;
  g_swap_link_to = other;
  make_dirs_set_after_hold_hook_for_tests(&swap_held_destination);
  press_next();
  make_dirs_set_after_hold_hook_for_tests(nullptr);
  ASSERT_EQ(g_wizard, screen_named(u, "Install"));
  ASSERT_TRUE(file_exists(moved + k_unfinished_mark_name));
  ASSERT_TRUE(frames_until(screen_named(u, "Finish")));
  frame();
  EXPECT_EQ(u.last_error, 0u) << u.error_text.shown();
  EXPECT_NE(ui.find("text", "I have finished updating"), nullptr);
  EXPECT_FALSE(UTL_is_unfinished(moved));
  EXPECT_EQ(skr_test::read_file(moved + "Resources/data/one.dat").size(), 50000u);
  EXPECT_FALSE(file_exists(moved + prf));
  EXPECT_EQ(skr_test::read_file(other + k_unfinished_mark_name), other_mark);
  EXPECT_EQ(skr_test::names_in(other), std::vector<std::string>{k_unfinished_mark_name});
}

// An update in which a file could not be written, and the user answered the
// error with "Continue": the copy holds files of two releases. The finish
// page tells of the problem, the copy is unfinished from before the update
// carried on (a kill from then on leaves it so), and the next run finishes
// it, never runs it; the analytics answer of its install is kept.
TEST_F(UpdateFlow, AnUpdateThatWentOnPastAnErrorIsFinishedOnTheNextRun) {
  walk_to_install();
  ASSERT_TRUE(frames_until(page("Finish")));
  ASSERT_EQ(wizard->last_error, 0u) << wizard->error_text.shown();
  const std::string dest = home + "/Desktop/Skyrend 10 Demo/";
  ASSERT_FALSE(UTL_is_unfinished(dest));
  // A data file lost since: the update fetches it again, from an archive
  // that stays damaged.
  ASSERT_EQ(unlink((dest + "Resources/data/one.dat").c_str()), 0);
  update_past_an_error(dest);
  if (HasFatalFailure()) return;
  finish_on_the_next_run(dest, "2");
}

// An update of a copy whose folders the user moved out of it and left as
// links (one relative, one absolute): the files beneath them cannot be
// checked without reading outside the copy. The update's scan stops on the
// first of them and its finish page tells of the problem with the file's
// path and the reason in its own words (a link out of the installation
// folder, never "Cross-device link": both folders are on one disk), offers
// no flight and does not call the copy updated; nothing is installed and
// nothing outside the copy is written.
TEST_F(UpdateFlow, AnUpdateOfFilesBeneathLinksOutOfTheCopyStopsAtTheScanAndIsNotCalledFinished) {
  walk_to_install();
  ASSERT_TRUE(frames_until(page("Finish")));
  ASSERT_EQ(wizard->last_error, 0u) << wizard->error_text.shown();
  const std::string dest = home + "/Desktop/Skyrend 10 Demo/";
  const std::string out = home + "/elsewhere";
  ASSERT_FALSE(UTL_is_unfinished(dest));
  ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
  ASSERT_EQ(rename((dest + "Resources/data").c_str(), (out + "/data").c_str()), 0);
  ASSERT_EQ(symlink("../../../elsewhere/data", (dest + "Resources/data").c_str()), 0);
  ASSERT_EQ(rename((dest + "Airfoils").c_str(), (out + "/Airfoils").c_str()), 0);
  ASSERT_EQ(symlink((out + "/Airfoils").c_str(), (dest + "Airfoils").c_str()), 0);
  const std::map<std::string, std::string> out_before = skr_test::entries_below(out);

  next_run();
  frame();
  ui.click("Update the Skyrend Demo");
  frame();
  const wizard_collection& u = *wizard->updater;
  ASSERT_EQ(g_wizard, screen_named(u, "Pick Destination"));
  frame();
  EXPECT_EQ(dest_dir_path, dest);
  press_next();
  // The scan stops at the first file it cannot check and the wizard ends on
  // its finish page with that file's path and reason: nothing is installed,
  // nothing asked, and the copy is left as it was.
  ASSERT_TRUE(frames_until(screen_named(u, "Finish"), 120));
  EXPECT_TRUE(questions.empty());
  EXPECT_EQ(u.last_error, ERR_OWN_LEADS_OUT) << u.error_text.shown();
  // "<the file's full path>: <the reason>", the file one of those beneath
  // the two links.
  const std::string shown = u.error_text.shown();
  const std::string reason = ": " + error_str(ERR_OWN_LEADS_OUT);
  ASSERT_GT(shown.size(), reason.size()) << shown;
  EXPECT_EQ(shown.substr(shown.size() - reason.size()), reason) << shown;
  const std::string path = shown.substr(0, shown.size() - reason.size());
  EXPECT_TRUE(path.rfind(dest + "Airfoils/", 0) == 0 ||
              path.rfind(dest + "Resources/data/", 0) == 0)
      << shown;
  EXPECT_TRUE(std::filesystem::exists(path)) << path;  // a file there, through the link
  EXPECT_EQ(shown.find("Cross-device"), std::string::npos) << shown;
  frame();
  EXPECT_NE(ui.find("text", "There was a problem updating Skyrend."), nullptr);
  // The page's own sentence, then the technical problem: path and reason.
  EXPECT_NE(ui.find("text", "(The technical problem was: " + shown + ".)"), nullptr);
  EXPECT_EQ(ui.find("text", "I have finished updating"), nullptr);
  EXPECT_EQ(ui.find("text", "already up to date"), nullptr);
  EXPECT_EQ(ui.find("button", "Fly Skyrend Now"), nullptr);
  EXPECT_FALSE(UTL_is_unfinished(dest));
  EXPECT_EQ(skr_test::entries_below(out), out_before);
}

// Two releases on the mirrors, as the server list names them: the demo
// release and the full one, each in a folder of its own, with files of
// their own. The full release knows the demo's versions of the files it
// changed, and removes the one it no longer has.
const char* const kTwoReleasesList = R"(
  "demo_folder": "skyrend_10_demo", "final_folder": "skyrend_10", "beta_folder": "skyrend_10_beta",
  "servers": [{"name": "m1", "path": "/", "label": "Mirror one"},
              {"name": "m2", "path": "/two/", "label": "Mirror two"}],)";

const char* const kDemoOfTwo = R"(
  "release_folder": "skyrend_10_demo",
  "files": [
    {"path": "Skyrend.app", "content": "#!/bin/sh\nexit 0\n", "mode": "755"},
    {"path": "README.txt", "content": "demo read me\n", "packing": "raw"},
    {"path": "Instructions/manual.txt", "content": "demo manual\n"},
    {"path": "Resources/data/one.dat", "content": "demo one\n", "packing": "folder"},
    {"path": "Resources/data/two.dat", "content": "two\n", "packing": "folder"},
    {"path": "Resources/plugins/engine.so", "content": "engine 1\n", "mode": "755", "os": 3},
    {"path": "Output/preferences/notes.txt", "content": "notes\n"}
  ]
})";

const char* const kFinalOfTwo = R"(
  "release_folder": "skyrend_10",
  "files": [
    {"path": "Skyrend.app", "content": "#!/bin/sh\nexit 0\n", "mode": "755"},
    {"path": "README.txt", "content": "full read me\n", "packing": "raw",
     "history": [{"content": "demo read me\n"}]},
    {"path": "Instructions/manual.txt", "gone": true, "history": [{"content": "demo manual\n"}]},
    {"path": "Resources/data/one.dat", "content": "full one\n", "packing": "folder",
     "history": [{"content": "demo one\n"}]},
    {"path": "Resources/data/two.dat", "content": "two\n", "packing": "folder"},
    {"path": "Resources/data/three.dat", "content": "three\n", "packing": "folder"},
    {"path": "Resources/plugins/engine.so", "content": "engine 2\n", "mode": "755", "os": 3,
     "history": [{"content": "engine 1\n"}]},
    {"path": "Output/preferences/notes.txt", "content": "notes\n"}
  ]
})";

class TwoReleaseFlow : public DemoFlow {
 protected:
  static void SetUpTestSuite() {
    s_dir = new skr_test::scratch_dir;
    s_mirror = new skr_test::test_mirror;
    const std::string tree = *s_dir / "tree";
    std::string err;
    ASSERT_TRUE(skr_test::make_release(tree, std::string("{") + kTwoReleasesList + kFinalOfTwo,
                                       nullptr, &err))
        << err;
    ASSERT_TRUE(skr_test::start_mirror_suite(tree, std::string("{") + kTwoReleasesList + kDemoOfTwo,
                                             s_mirror, &err))
        << err;
  }
};

// An update from the full release carried past an error leaves the copy
// unfinished as an install of the full release: finishing it on the next run
// fetches the full release, not the demo the finishing pages are named for,
// and leaves exactly the full release's files.
TEST_F(TwoReleaseFlow, FinishingAnUpdateTakesTheReleaseTheUpdateWasOf) {
  walk_to_install();
  ASSERT_TRUE(frames_until(page("Finish")));
  ASSERT_EQ(wizard->last_error, 0u) << wizard->error_text.shown();
  const std::string dest = home + "/Desktop/Skyrend 10 Demo/";
  EXPECT_EQ(skr_test::read_file(dest + "README.txt"), "demo read me\n");
  EXPECT_GT(s_mirror->count_requests("/skyrend_10_demo/directory.txt.zip"), 0);
  EXPECT_EQ(s_mirror->count_requests("/skyrend_10/"), 0);

  update_past_an_error(dest);
  if (HasFatalFailure()) return;
  EXPECT_EQ(UTL_unfinished_release(dest).release, ins_release_t::final);
  EXPECT_EQ(skr_test::read_file(dest + "README.txt"), "full read me\n");

  ASSERT_TRUE(s_mirror->clear_rules());
  ASSERT_TRUE(s_mirror->clear_log());
  next_run();
  walk_to_finished(dest);
  EXPECT_EQ(wizard->finisher->last_error, 0u) << wizard->finisher->error_text.shown();
  EXPECT_NE(ui.find("text", "I have finished updating"), nullptr);
  EXPECT_EQ(questions.size(), 1u);  // only the update's error
  EXPECT_EQ(s_mirror->count_requests("/skyrend_10/directory.txt.zip"), 1);
  EXPECT_EQ(s_mirror->count_requests("/skyrend_10_demo/"), 0);
  EXPECT_EQ(sim_info.release_folder, "skyrend_10");

  EXPECT_FALSE(UTL_is_unfinished(dest));
  const std::map<std::string, std::string> want = {
      {"Skyrend.app", "#!/bin/sh\nexit 0\n"},
      {"README.txt", "full read me\n"},
      {"Resources/data/one.dat", "full one\n"},
      {"Resources/data/two.dat", "two\n"},
      {"Resources/data/three.dat", "three\n"},
      {"Resources/plugins/engine.so", "engine 2\n"},
      {"Output/preferences/notes.txt", "notes\n"},
      {"Output/preferences/Skyrend Analytics.prf", "I\n10 version\n_send_analytics 2\n"}};
  EXPECT_EQ(skr_test::entries_below(dest), want);
  UTL_locate_all_skyrends(all_velsors, &unfinished_velsors);
  EXPECT_EQ(all_velsors, std::vector<std::string>{dest});
  EXPECT_TRUE(unfinished_velsors.empty());
}

// Each release's whole tree, as finishing a copy without an analytics file
// leaves it (one that sends nothing).
const std::map<std::string, std::string> kDemoTree = {
    {"Skyrend.app", "#!/bin/sh\nexit 0\n"},
    {"README.txt", "demo read me\n"},
    {"Instructions/manual.txt", "demo manual\n"},
    {"Resources/data/one.dat", "demo one\n"},
    {"Resources/data/two.dat", "two\n"},
    {"Resources/plugins/engine.so", "engine 1\n"},
    {"Output/preferences/notes.txt", "notes\n"},
    {"Output/preferences/Skyrend Analytics.prf", "I\n10 version\n_send_analytics 1\n"}};
const std::map<std::string, std::string> kFinalTree = {
    {"Skyrend.app", "#!/bin/sh\nexit 0\n"},
    {"README.txt", "full read me\n"},
    {"Resources/data/one.dat", "full one\n"},
    {"Resources/data/two.dat", "two\n"},
    {"Resources/data/three.dat", "three\n"},
    {"Resources/plugins/engine.so", "engine 2\n"},
    {"Output/preferences/notes.txt", "notes\n"},
    {"Output/preferences/Skyrend Analytics.prf", "I\n10 version\n_send_analytics 1\n"}};

// Puts `bytes` at `path`, making its folders.
void put_file(const std::string& path, const std::string& bytes) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  ASSERT_TRUE(skr_test::write_file(path, bytes)) << path;
}

// An update that completed, but whose mark then could not be read: a
// folder, a FIFO or a text this program never writes stands in its place.
// The copy holds the full release whole. Finishing it fetches the manifest
// of each release and settles the full one from the copy's files: the disk
// space page names it; where the mark cannot be written the install page
// says so and nothing is installed; once the obstacle is gone, the next
// Next finishes the copy at the full release exactly, with no question (no
// file is offered as modified) and nothing of the demo fetched but its
// manifest.
TEST_F(TwoReleaseFlow, FinishingAnUpdateWhoseMarkCannotBeReadKeepsTheReleaseItsFilesAreOf) {
  walk_to_install();
  ASSERT_TRUE(frames_until(page("Finish")));
  ASSERT_EQ(wizard->last_error, 0u) << wizard->error_text.shown();
  const std::string dest = home + "/Desktop/Skyrend 10 Demo/";
  const std::string mark = dest + k_unfinished_mark_name;
  // The update, whole.
  next_run();
  frame();
  ui.click("Update the Skyrend Demo");
  frame();
  const wizard_collection& u = *wizard->updater;
  ASSERT_EQ(g_wizard, screen_named(u, "Pick Destination"));
  frame();
  press_next();
  ASSERT_TRUE(frames_until(screen_named(u, "Check Disk Space")));
  frame();
  press_next();
  ASSERT_TRUE(frames_until(screen_named(u, "Finish"), 120));
  ASSERT_EQ(u.last_error, 0u) << u.error_text.shown();
  std::map<std::string, std::string> updated = kFinalTree;
  updated["Output/preferences/Skyrend Analytics.prf"] = "I\n10 version\n_send_analytics 2\n";
  ASSERT_EQ(skr_test::entries_below(dest), updated);
  ASSERT_TRUE(questions.empty());

  enum kind_t { k_folder, k_fifo, k_text };
  const struct row {
    const char* name;
    kind_t kind;
  } rows[] = {{"a folder", k_folder}, {"a FIFO", k_fifo}, {"an unknown text", k_text}};
  const alert_recorder recorder;
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    switch (r.kind) {
      case k_folder:
        ASSERT_EQ(mkdir(mark.c_str(), 0755), 0);
        break;
      case k_fifo:
        ASSERT_EQ(mkfifo(mark.c_str(), 0644), 0);
        break;
      case k_text:
        put_file(mark, "The install of this copy has not finished: the demo release, maybe.\n");
        break;
    }
    ASSERT_TRUE(s_mirror->clear_log());
    g_alerts.clear();
    next_run();
    walk_to_disk_space(dest);
    if (HasFatalFailure()) return;
    EXPECT_EQ(sim_info.release_folder, "skyrend_10");
    EXPECT_EQ(sim_info.release, ins_release_t::final);
    EXPECT_NE(ui.find("text", "to update to skyrend_10."), nullptr);
    if (r.kind != k_text) {
      wizard_func* const disk = g_wizard;
      press_next();
      ASSERT_EQ(g_wizard, disk);
      ASSERT_EQ(g_alerts.size(), 1u);
      EXPECT_NE(g_alerts[0].find("Mark File: " + mark), std::string::npos) << g_alerts[0];
      ASSERT_EQ(r.kind == k_folder ? rmdir(mark.c_str()) : unlink(mark.c_str()), 0);
      frame();
    }
    press_next();
    ASSERT_TRUE(frames_until(wizard->finisher->screens.back(), 120));
    frame();
    EXPECT_EQ(wizard->finisher->last_error, 0u) << wizard->finisher->error_text.shown();
    EXPECT_TRUE(questions.empty()) << questions.front();
    EXPECT_EQ(g_alerts.size(), r.kind != k_text ? 1u : 0u);
    EXPECT_EQ(ui.find("text", "There was a problem"), nullptr);
    EXPECT_NE(ui.find("button", "Fly Skyrend Now"), nullptr);
    EXPECT_FALSE(UTL_is_unfinished(dest));
    EXPECT_EQ(skr_test::entries_below(dest), updated);
    EXPECT_EQ(s_mirror->count_requests("/skyrend_10_demo/"),
              s_mirror->count_requests("/skyrend_10_demo/directory.txt.zip"));
  }
}

// A copy whose files fit the demo and the full release alike (it holds only
// files both have at the same version) and whose mark does not name its
// release. An older mark (the one sentence older installers wrote) is the
// demo's as it always was; a mark that cannot be read leaves the choice to
// the user, asked once with both releases' folders: the answer is the
// release the copy is finished with, exactly, and the question's way out
// (or the question closed unanswered) ends on the finish page with that
// problem, nothing installed, the copy and its mark as they were.
TEST_F(TwoReleaseFlow, FinishingACopyWhoseFilesFitTwoReleasesKeepsAnOlderMarkOrAsks) {
  const std::string dest = home + "/Desktop/Skyrend 10 Demo/";
  const std::string mark = dest + k_unfinished_mark_name;
  const struct row {
    const char* name;
    std::string mark_text;
    // The question's: 1 the first button (the demo), 0 the second, 2 the way
    // out; 3 the window went away.
    int answer;
    size_t asked;
    const std::map<std::string, std::string>* tree;  // null: nothing installed
  } rows[] = {
      {"an older mark", "The first install of this copy has not finished.\n", 1, 0, &kDemoTree},
      {"an unknown mark, answered Full", "?\n", 0, 1, &kFinalTree},
      {"an unknown mark, answered Demo", "?\n", 1, 1, &kDemoTree},
      {"an unknown mark, left by the way out", "?\n", 2, 1, nullptr},
      {"an unknown mark, the question closed", "?\n", 3, 1, nullptr},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    std::filesystem::remove_all(dest);
    const std::map<std::string, std::string> both = {{"Skyrend.app", "#!/bin/sh\nexit 0\n"},
                                                     {"Resources/data/two.dat", "two\n"},
                                                     {"Output/preferences/notes.txt", "notes\n"}};
    for (const auto& [path, bytes] : both) put_file(dest + path, bytes);
    put_file(mark, r.mark_text);
    UTL_register_skyrend(dest);
    questions.clear();
    abort_answer = r.answer;
    next_run();
    frame();
    ui.click("Finish Installing the Skyrend Demo");
    frame();
    frame();
    ASSERT_EQ(dest_dir_path, dest);
    press_next();
    ASSERT_TRUE(frames_until([&] {
      return g_wizard == screen_named(*wizard->finisher, "Check Disk Space") ||
             g_wizard == wizard->finisher->screens.back();
    }));
    ASSERT_EQ(questions.size(), r.asked);
    if (r.asked != 0) {
      EXPECT_EQ(questions[0],
                "The files of " + dest +
                    " fit the releases skyrend_10_demo and skyrend_10 equally well, so I cannot "
                    "tell which one its unfinished install was of. Which release shall I finish "
                    "it with?");
      EXPECT_EQ(choice_labels, (std::vector<std::string>{"Demo", "Full", "Not Now"}));
    }
    if (r.tree == nullptr) {
      ASSERT_EQ(g_wizard, wizard->finisher->screens.back());
      frame();
      EXPECT_EQ(wizard->finisher->last_error, k_ins_err_no_release);
      EXPECT_NE(ui.find("text", "(The technical problem was: No release was chosen to finish " +
                                    dest + " with.)"),
                nullptr);
      // The copy and its mark as they were.
      std::map<std::string, std::string> left = both;
      left[k_unfinished_mark_name] = r.mark_text;
      EXPECT_EQ(skr_test::entries_below(dest), left);
      EXPECT_TRUE(UTL_is_unfinished(dest));
      continue;
    }
    frame();
    press_next();
    ASSERT_TRUE(frames_until(wizard->finisher->screens.back(), 120));
    frame();
    EXPECT_EQ(wizard->finisher->last_error, 0u) << wizard->finisher->error_text.shown();
    EXPECT_EQ(questions.size(), r.asked);
    EXPECT_EQ(skr_test::entries_below(dest), *r.tree);
    EXPECT_FALSE(UTL_is_unfinished(dest));
  }
}

// Finishing a copy whose mark cannot be removed once every file is in place
// (a folder put in the mark's place, or the copy's folder locked, once the
// install page has marked the copy): the next run would offer the copy for
// finishing again, so the finish page says that, with the mark's path and
// the reason, never that the copy is finished, and offers no flight. The
// copy stays unfinished, and the next run does offer to finish it.
TEST_F(DemoFlow, AMarkThatCannotBeRemovedIsToldOnTheFinishPage) {
  walk_to_install();
  ASSERT_TRUE(frames_until(page("Finish")));
  ASSERT_EQ(wizard->last_error, 0u) << wizard->error_text.shown();
  const std::string dest = home + "/Desktop/Skyrend 10 Demo/";
  const std::string mark = dest + k_unfinished_mark_name;
  enum kind_t { k_folder, k_locked };
  const struct row {
    const char* name;
    kind_t kind;
  } rows[] = {{"a folder in the mark's place", k_folder}, {"the copy's folder locked", k_locked}};
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    ASSERT_EQ(unlink((dest + "Resources/data/one.dat").c_str()), 0);
    ASSERT_EQ(UTL_mark_unfinished(dest, ins_release_t::demo), 0u);
    next_run();
    walk_to_disk_space(dest);
    if (HasFatalFailure()) return;
    press_next();
    // The install page has opened: the copy is marked, nothing installed yet.
    ASSERT_EQ(g_wizard, screen_named(*wizard->finisher, "Install"));
    err_code_t reason = 0;
    std::unique_ptr<skr_test::locked_folder> lock;
    if (r.kind == k_folder) {
      ASSERT_EQ(unlink(mark.c_str()), 0);
      ASSERT_EQ(mkdir(mark.c_str(), 0755), 0);
      reason = err_from_errno(EISDIR);
    } else {
      lock = std::make_unique<skr_test::locked_folder>(dest);
      reason = lock->reason;
      ASSERT_NE(reason, 0u) << "the copy's folder cannot be locked here";
    }
    ASSERT_TRUE(frames_until(wizard->finisher->screens.back(), 120));
    frame();
    EXPECT_EQ(wizard->finisher->last_error, reason) << wizard->finisher->error_text.shown();
    const std::string shown = wizard->finisher->error_text.shown();
    EXPECT_NE(shown.find("The files are all in place, but the file that marks the install as "
                         "unfinished, " +
                         mark + ", could not be removed: " + error_str(reason) +
                         ". Until it can be removed, this copy will be offered for finishing"),
              std::string::npos)
        << shown;
    EXPECT_NE(ui.find("text", "There was a problem updating Skyrend."), nullptr);
    EXPECT_NE(ui.find("text", "(The technical problem was: The files are all in place"), nullptr);
    EXPECT_EQ(ui.find("text", "I have finished updating"), nullptr);
    EXPECT_EQ(ui.find("button", "Fly Skyrend Now"), nullptr);
    // Every file is in place; the mark is what stays.
    EXPECT_EQ(skr_test::read_file(dest + "Resources/data/one.dat").size(), 50000u);
    EXPECT_TRUE(UTL_is_unfinished(dest));
    if (lock) lock->unlock();
    // The next run agrees: the copy is one to finish, not an installed one.
    next_run();
    frame();
    EXPECT_NE(ui.find("text", "did not finish"), nullptr);
    EXPECT_EQ(ui.find("text", "already have"), nullptr);
    EXPECT_EQ(ui.find("button", "Run the Skyrend Demo Now"), nullptr);
    if (r.kind == k_folder) {
      ASSERT_EQ(rmdir(mark.c_str()), 0);
    }
  }
}

// The copy's folder renamed once every file of its install is back, and a
// link put in its place to a folder that holds another copy, itself marked
// unfinished: the install's end removes the mark of the copy it installed,
// in the folder it held, and leaves the other copy's mark as it was; the
// finish page calls the copy finished, which the moved copy is. A demo
// install, then the finishing of that copy (put back and marked again).
TEST_F(DemoFlow, TheMarkIsRemovedFromTheCopyInstalledNotThroughASwappedDestination) {
  const std::string dest = home + "/Desktop/Skyrend 10 Demo/";
  const std::string moved = home + "/Desktop/moved/";
  const std::string other = home + "/other/";
  ASSERT_EQ(mkdir(other.c_str(), 0755), 0);
  ASSERT_EQ(UTL_mark_unfinished(other, ins_release_t::final), 0u);
  const std::string other_mark = skr_test::read_file(other + k_unfinished_mark_name);
  const struct row {
    const char* name;
    bool finish;
    const char* finished;  // what the finish page says
  } rows[] = {{"a demo install", false, "I have finished installing"},
              {"finishing the copy", true, "I have finished updating"}};
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    const wizard_collection* owner = wizard;
    wizard_func* finish_page = page("Finish");
    if (!r.finish) {
      walk_to_install();
      if (HasFatalFailure()) return;
    } else {
      // The copy put back where it was installed, one file gone, marked.
      ASSERT_EQ(unlink(dest.substr(0, dest.size() - 1).c_str()), 0);
      ASSERT_EQ(rename(moved.c_str(), dest.c_str()), 0);
      ASSERT_EQ(unlink((dest + "Resources/data/one.dat").c_str()), 0);
      ASSERT_EQ(UTL_mark_unfinished(dest, ins_release_t::demo), 0u);
      next_run();
      walk_to_disk_space(dest);
      if (HasFatalFailure()) return;
      press_next();
      owner = wizard->finisher;
      finish_page = owner->screens.back();
    }
    wizard_func* const install = screen_named(*owner, "Install");
    ASSERT_EQ(g_wizard, install);
    // Every file back, the install not yet complete.
    ASSERT_TRUE(frames_until(
        [&] { return g_wizard != install || ui.find("text", "Finishing up...") != nullptr; }));
    ASSERT_EQ(g_wizard, install);
    ASSERT_TRUE(UTL_is_unfinished(dest));
    ASSERT_EQ(rename(dest.c_str(), moved.c_str()), 0);
    ASSERT_EQ(symlink(other.c_str(), dest.substr(0, dest.size() - 1).c_str()), 0);
    ASSERT_TRUE(frames_until(finish_page));
    frame();
    EXPECT_EQ(owner->last_error, 0u) << owner->error_text.shown();
    EXPECT_NE(ui.find("text", r.finished), nullptr);
    EXPECT_FALSE(UTL_is_unfinished(moved));
    EXPECT_EQ(skr_test::read_file(moved + "Resources/data/one.dat").size(), 50000u);
    EXPECT_EQ(skr_test::read_file(other + k_unfinished_mark_name), other_mark);
    EXPECT_EQ(skr_test::names_in(other), std::vector<std::string>{k_unfinished_mark_name});
  }
}

// A release with no file in the analytics file's folder, so that a link can
// be put in that folder's place without the install's own files meeting it.
class AnalyticsFlow : public DemoFlow {
 protected:
  static void SetUpTestSuite() {
    s_dir = new skr_test::scratch_dir;
    s_mirror = new skr_test::test_mirror;
    std::string desc = kRelease;
    const size_t notes = desc.find(R"({"path": "Output/preferences/notes.txt")");
    ASSERT_NE(notes, std::string::npos);
    const size_t comma = desc.rfind(',', notes);
    desc.erase(comma, desc.find('}', notes) + 1 - comma);
    std::string err;
    ASSERT_TRUE(skr_test::start_mirror_suite(*s_dir / "tree", desc, s_mirror, &err)) << err;
  }

  // The alert about the analytics file of `dest`, with the reason a link out
  // of the copy gives.
  static void expect_link_out_alert(const std::string& alert, const std::string& dest) {
    expect_alert(alert, dest, ERR_OWN_LEADS_OUT);
  }
  // The alert about the analytics file of `dest` failing on `code`: the
  // reason's own sentence, and no advice that holds only for another reason
  // (a link out, no access).
  static void expect_alert(const std::string& alert, const std::string& dest, err_code_t code) {
    EXPECT_NE(alert.find("An error occurred while writing the analytics preferences file of "
                         "this copy of Skyrend."),
              std::string::npos)
        << alert;
    EXPECT_EQ(alert.find("Make sure"), std::string::npos) << alert;
    EXPECT_EQ(alert.find("inside the installation"), std::string::npos) << alert;
    EXPECT_NE(alert.find("Error: " + error_str(code)), std::string::npos) << alert;
    EXPECT_NE(alert.find("Install Location: " + dest), std::string::npos) << alert;
    EXPECT_NE(alert.find("Analytics File: " + dest + "Output/preferences/Skyrend Analytics.prf"),
              std::string::npos)
        << alert;
  }
};

// A link out of the copy put in the analytics file's way once the install
// page has opened (its folders made): the analytics file cannot be written,
// which an alert tells with the copy, the file's path and the reason;
// nothing is written outside the copy. The install's own files are all in
// place: the copy is finished.
TEST_F(AnalyticsFlow, ALinkOutInTheAnalyticsFilesWayIsToldAndNothingIsWrittenOutside) {
  const std::string dest = home + "/Desktop/Skyrend 10 Demo/";
  enum kind_t { k_preferences_absolute, k_output_relative };
  const struct row {
    const char* name;
    kind_t kind;
  } rows[] = {{"the preferences folder, an absolute link", k_preferences_absolute},
              {"the Output folder, a relative link", k_output_relative}};
  const alert_recorder recorder;
  int n = 0;
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    const std::string out = home + "/elsewhere" + std::to_string(++n);
    ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
    if (n > 1) {
      std::filesystem::remove_all(dest);  // a link in it is removed, never followed
      next_run();
    }
    walk_to_install();
    if (HasFatalFailure()) return;
    g_alerts.clear();
    if (r.kind == k_preferences_absolute) {
      ASSERT_EQ(rmdir((dest + "Output/preferences").c_str()), 0);
      ASSERT_EQ(symlink(out.c_str(), (dest + "Output/preferences").c_str()), 0);
    } else {
      ASSERT_EQ(rename((dest + "Output").c_str(), (out + "/Output").c_str()), 0);
      ASSERT_EQ(symlink(("../../elsewhere" + std::to_string(n) + "/Output").c_str(),
                        (dest + "Output").c_str()),
                0);
      ASSERT_TRUE(dir_exists(dest + "Output/preferences"));
    }
    const std::map<std::string, std::string> outside = skr_test::entries_below(out);
    ASSERT_TRUE(frames_until(page("Finish")));
    EXPECT_EQ(skr_test::entries_below(out), outside);
    ASSERT_EQ(g_alerts.size(), 1u);
    expect_link_out_alert(g_alerts[0], dest);
    EXPECT_EQ(wizard->last_error, 0u) << wizard->error_text.shown();
    frame();
    EXPECT_NE(ui.find("text", "I have finished installing"), nullptr);
    EXPECT_EQ(skr_test::read_file(dest + "README.txt"), "read me\n");
    EXPECT_FALSE(UTL_is_unfinished(dest));
    // The folder the page kept for the file is let go with the install.
    EXPECT_FALSE(holds_descriptor_of(dest));
  }
}

// Finishing a marked copy that holds no plain analytics file of its own
// writes one beneath the copy. A link out of the copy in its way (the
// preferences folder moved out of it and left as a link) is told in an
// alert, and nothing is written through it; a link (out of the copy, or to
// a plain file inside it) or a FIFO in the file's own place is not kept as
// the copy's file but replaced by one, never written through; a folder in
// its place, which cannot be replaced, is told in an alert with its own
// reason. Each time the copy is finished.
TEST_F(AnalyticsFlow, FinishingACopyWritesItsAnalyticsFileBeneathIt) {
  walk_to_install();
  ASSERT_TRUE(frames_until(page("Finish")));
  ASSERT_EQ(wizard->last_error, 0u) << wizard->error_text.shown();
  const std::string dest = home + "/Desktop/Skyrend 10 Demo/";
  const std::string prf = dest + "Output/preferences/Skyrend Analytics.prf";
  const std::string out = home + "/elsewhere";
  ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
  ASSERT_TRUE(skr_test::write_file(out + "/theirs.prf", "theirs"));
  const std::string inside = dest + "Output/preferences/inside.prf";
  ASSERT_TRUE(skr_test::write_file(inside, "inside"));
  enum kind_t { k_file_link_out, k_file_link_inside, k_fifo, k_folder, k_folder_link_out };
  const struct row {
    const char* name;
    kind_t kind;
  } rows[] = {{"a link out in the file's place", k_file_link_out},
              {"a link to a plain file inside the copy in the file's place", k_file_link_inside},
              {"a FIFO in the file's place", k_fifo},
              {"a folder in the file's place", k_folder},
              {"the preferences folder a link out", k_folder_link_out}};
  const alert_recorder recorder;
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    ASSERT_EQ(unlink(prf.c_str()), 0);
    switch (r.kind) {
      case k_file_link_out:
        ASSERT_EQ(symlink((out + "/theirs.prf").c_str(), prf.c_str()), 0);
        break;
      case k_file_link_inside:
        ASSERT_EQ(symlink("inside.prf", prf.c_str()), 0);
        break;
      case k_fifo:
        ASSERT_EQ(mkfifo(prf.c_str(), 0644), 0);
        break;
      case k_folder:
        ASSERT_EQ(mkdir(prf.c_str(), 0755), 0);
        break;
      case k_folder_link_out:
        ASSERT_EQ(rename((dest + "Output/preferences").c_str(), (out + "/preferences").c_str()), 0);
        ASSERT_EQ(symlink((out + "/preferences").c_str(), (dest + "Output/preferences").c_str()),
                  0);
        break;
    }
    ASSERT_EQ(unlink((dest + "Resources/data/one.dat").c_str()), 0);
    ASSERT_EQ(UTL_mark_unfinished(dest, ins_release_t::demo), 0u);
    const std::map<std::string, std::string> outside = skr_test::entries_below(out);
    g_alerts.clear();
    next_run();
    walk_to_finished(dest);
    if (HasFatalFailure()) return;
    EXPECT_EQ(skr_test::entries_below(out), outside);
    EXPECT_EQ(skr_test::read_file(inside), "inside");
    if (r.kind == k_folder_link_out) {
      ASSERT_EQ(g_alerts.size(), 1u);
      expect_link_out_alert(g_alerts[0], dest);
    } else if (r.kind == k_folder) {
      // Not called written: the alert, and the folder as it was.
      ASSERT_EQ(g_alerts.size(), 1u);
      expect_alert(g_alerts[0], dest, err_from_errno(EISDIR));
      EXPECT_TRUE(skr_test::names_in(prf).empty());
      ASSERT_EQ(rmdir(prf.c_str()), 0);
      ASSERT_TRUE(skr_test::write_file(prf, "a file again"));
    } else {
      EXPECT_TRUE(g_alerts.empty()) << g_alerts[0];
      struct stat st;
      ASSERT_EQ(lstat(prf.c_str(), &st), 0);
      ASSERT_TRUE(S_ISREG(st.st_mode));  // a FIFO kept would hold the read below
      EXPECT_EQ(skr_test::read_file(prf), "I\n10 version\n_send_analytics 1\n");
    }
    EXPECT_EQ(wizard->finisher->last_error, 0u) << wizard->finisher->error_text.shown();
    EXPECT_NE(ui.find("text", "I have finished updating"), nullptr);
    EXPECT_EQ(skr_test::read_file(dest + "Resources/data/one.dat").size(), 50000u);
    EXPECT_FALSE(UTL_is_unfinished(dest));
  }
}

// The copy's folder moved while it installs, and a link to another folder
// put in its place: the install goes on in the folder it opened, and the
// analytics file goes there too, never into the folder the link leads to.
TEST_F(AnalyticsFlow, TheAnalyticsFileGoesIntoTheFolderTheInstallOpened) {
  walk_to_install();
  const std::string dest = home + "/Desktop/Skyrend 10 Demo";
  const std::string moved = home + "/Desktop/moved";
  const std::string out = home + "/elsewhere";
  ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
  ASSERT_EQ(rename(dest.c_str(), moved.c_str()), 0);
  ASSERT_EQ(symlink(out.c_str(), dest.c_str()), 0);
  const alert_recorder recorder;
  ASSERT_TRUE(frames_until(page("Finish")));
  EXPECT_TRUE(g_alerts.empty()) << g_alerts[0];
  EXPECT_EQ(skr_test::read_file(moved + "/README.txt"), "read me\n");
  EXPECT_EQ(skr_test::read_file(moved + "/Output/preferences/Skyrend Analytics.prf"),
            "I\n10 version\n_send_analytics 2\n");
  EXPECT_TRUE(skr_test::entries_below(out).empty());
}

}  // namespace
