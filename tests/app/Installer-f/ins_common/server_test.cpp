// The server and manifest screen against the test mirror on 127.0.0.1:
// progress and hand-over on success, and each failure's page.
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "app/Installer-f/ins_common/ins_demo.h"
#include "app/Installer-f/ins_common/ins_globals.h"
#include "app/Installer-f/ins_common/ins_scan.h"
#include "app/Installer-f/ins_common/ins_server.h"
#include "app/Installer-f/utils/ins_checksum.h"
#include "app/Installer-f/utils/ins_questions.h"
#include "app/Installer-f/utils/ins_state.h"
#include "core/files/file_ops.h"
#include "core/installer/ins_catalog.h"
#include "core/installer/ins_registry.h"
#include "core/installer/server_list.h"
#include "core/sockets/http.h"
#include "core/ui/hl_init.h"
#include "core/utils/log.h"
#include "core/utils/prefs.h"
#include "core/utils/runtime_records.h"
#include "fake_ui.h"
#include "screen_named.h"
#include "support/child_process.h"
#include "support/mirror_server.h"
#include "support/scratch_dir.h"

namespace {

using skr_test::screen_named;

const char* const kRelease = R"({
  "release_folder": "skyrend_10_demo",
  "final_folder": "skyrend_10_final",
  "beta_folder": "skyrend_10_beta",
  "servers": [{"name": "m1", "path": "/", "label": "Mirror one"}],
  "files": [
    {"path": "Resources/hello.txt", "content": "hello\n"},
    {"path": "README.txt", "content": "read me\n", "packing": "raw"}
  ]
})";

class ServerPage : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_dir = new skr_test::scratch_dir;
    s_mirror = new skr_test::test_mirror;
    std::string err;
    ASSERT_TRUE(skr_test::start_mirror_suite(*s_dir / "tree", kRelease, s_mirror, &err)) << err;
  }
  static void TearDownTestSuite() {
    delete s_mirror;
    s_mirror = nullptr;
    delete s_dir;
    s_dir = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(s_mirror->clear_rules());
    ASSERT_TRUE(s_mirror->clear_log());
    UTL_set_proxy_host("");
    UTL_set_lookup_host(s_mirror->base_url());
    stg.get_beta = 0;
    stg.server_index = 0;
    temp_path = *s_dir / ("tmp" + std::to_string(++s_count) + "/");
    mkdir(temp_path.c_str(), 0700);
    sim_info.files.clear();
    sim_info.release_folder.clear();
    provider_.open_url_and_quit = [](void* ctx, const std::string& url) {
      static_cast<ServerPage*>(ctx)->new_format_urls.push_back(url);
    };
    provider_.ctx = this;
    ins_set_question_provider(&provider_);
  }
  void TearDown() override {
    ins_set_question_provider(nullptr);
    UTL_set_lookup_host("");
  }

  // Runs the page once per frame until it leaves (or a minute passes);
  // returns where it went.
  wizard_func* run(any_get_install_info_net* page_screen, std::vector<wizard_screen>* pages,
                   int max_frames = 100000) {
    for (int i = 0; i < max_frames; ++i) {
      wizard_screen page;
      wizard_func* r = page_screen->go(page);
      if (pages) pages->push_back(page);
      if (r != page_screen) return r;
      if (!new_format_urls.empty()) return r;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      if (i * 2 > 60000) break;
    }
    return nullptr;
  }

  // Leaves nothing in the temporary folder: the private download folder is
  // removed with the loader.
  bool temp_is_empty() {
    std::vector<std::string> names;
    std::vector<file_type_t> kinds;
    return opensave_getitems(temp_path, file_filter_all, names, kinds) == 0;
  }

  static skr_test::scratch_dir* s_dir;
  static skr_test::test_mirror* s_mirror;
  static int s_count;
  ins_question_provider provider_;
  std::vector<std::string> new_format_urls;
  skr_test::fake_ui ui;
};

skr_test::scratch_dir* ServerPage::s_dir = nullptr;
skr_test::test_mirror* ServerPage::s_mirror = nullptr;
int ServerPage::s_count = 0;

TEST_F(ServerPage, LoadsTheManifestWithRisingProgressAndMovesOn) {
  demo_install_wizard w(k_wizard_none);
  auto* screen = dynamic_cast<any_get_install_info_net*>(screen_named(w, "Check Servers"));
  ASSERT_EQ(screen->open(), screen);
  std::vector<wizard_screen> pages;
  EXPECT_EQ(run(screen, &pages), screen_named(w, "Pick Destination"));
  EXPECT_EQ(screen->loader, nullptr);
  EXPECT_EQ(w.last_error, 0u);
  EXPECT_EQ(sim_info.release_folder, "skyrend_10_demo");  // the demo folder
  EXPECT_EQ(sim_info.files.size(), 2u);
  EXPECT_EQ(current_disk, -1);
  ASSERT_GE(pages.size(), 3u);
  EXPECT_EQ(pages[0].progress, 0.0f);
  EXPECT_EQ(pages[0].next, k_wizard_none);
  EXPECT_EQ(pages[0].back, screen_named(w, "License"));
  EXPECT_EQ(pages[0].title, "Check Servers");
  EXPECT_NE(pages[0].body.find("127.0.0.1"), std::string::npos);
  float last = 0;
  bool saw_manifest = false;
  pages.pop_back();  // the frame that leaves fills no progress
  for (const auto& p : pages) {
    EXPECT_GE(p.progress, last);
    last = p.progress;
    if (p.body == "I am downloading demo info from Mirror one.") {
      saw_manifest = true;
      EXPECT_GE(p.progress, 0.25f);
      EXPECT_NE(p.progress_label.find("% done checking."), std::string::npos);
    }
  }
  EXPECT_TRUE(saw_manifest);
  EXPECT_EQ(s_mirror->count_requests("/_lookup_10_/server_list_10.txt"), 1);
  EXPECT_EQ(s_mirror->count_requests("/skyrend_10_demo/directory.txt.zip"), 1);
  EXPECT_TRUE(temp_is_empty());
}

// A run killed while its page had its download folder open (a shell that
// makes one as the page names them, with the manifest in it, and is killed)
// leaves the folder behind: the next visit of the page removes it, and its
// own, and leaves the folder of a run still going.
TEST_F(ServerPage, AVisitRemovesTheDownloadFoldersOfRunsKilledBeforeTheirEnd) {
  const std::string killed_run =
      "d=\"$0skr_info_$$_aB3xY9\" && mkdir -m 700 \"$d\" && echo manifest > \"$d/directory.txt\" "
      "&& echo list > \"$d/server_list_10.txt\" && kill -9 $$";
  const pid_t pid = skr_test::spawn({"sh", "-c", killed_run, temp_path}, {}, "");
  ASSERT_GT(pid, 0);
  ASSERT_EQ(skr_test::wait_exit(pid, 30), 128 + SIGKILL);
  const std::string left = temp_path + "skr_info_" + std::to_string(pid) + "_aB3xY9/";
  ASSERT_EQ(skr_test::read_file(left + "directory.txt"), "manifest\n");
  const std::string running = temp_path + "skr_info_" + std::to_string(getpid()) + "_aB3xY8/";
  ASSERT_EQ(mkdir(running.c_str(), 0700), 0);

  demo_install_wizard w(k_wizard_none);
  auto* screen = dynamic_cast<any_get_install_info_net*>(screen_named(w, "Check Servers"));
  ASSERT_EQ(screen->open(), screen);
  EXPECT_EQ(run(screen, nullptr), screen_named(w, "Pick Destination"));
  EXPECT_EQ(w.last_error, 0u);
  EXPECT_FALSE(std::filesystem::exists(left));
  ASSERT_EQ(rmdir(running.c_str()), 0);
  EXPECT_TRUE(temp_is_empty());
}

TEST_F(ServerPage, FailuresGoToTheErrorPageWithTheirText) {
  struct row {
    const char* name;
    const char* rules;
    err_code_t code;
    const char* text_part;
  } rows[] = {
      {"list 404", R"([{"path": "*server_list_10.txt", "action": "status", "code": 404}])",
       0x20000194, "404"},
      {"web page", R"([{"path": "*server_list_10.txt", "action": "replace",
        "content": "<html><body>Sign in to the network</body></html>"}])",
       k_ins_err_not_a_list, "did not send a server list"},
      {"no mirror", R"([{"path": "*server_list_10.txt", "action": "replace",
        "content": "I\n1000 version\nSERVERS\nDEMO skyrend_10_demo\nENDOFLIST\n"}])",
       k_ins_err_no_mirror, "names no download server"},
      {"manifest 503", R"([{"path": "*directory.txt.zip", "action": "status", "code": 503}])",
       0x200001F7, "503"},
      {"manifest 404", R"([{"path": "*directory.txt.zip", "action": "status", "code": 404}])",
       0x20000194, "404"},
      {"no manifest entry", R"([{"path": "*directory.txt.zip", "action": "rezip",
        "drop": ["directory.txt"], "add": {"../directory.txt": "I\n1004 version\n"}}])",
       k_ins_err_bad_manifest, "no entry \"directory.txt\""},
      {"connection reset", R"([{"path": "*server_list_10.txt", "action": "reset"}])", 0, ""},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    ASSERT_TRUE(s_mirror->set_rules(r.rules));
    demo_install_wizard w(k_wizard_none);
    auto* screen = dynamic_cast<any_get_install_info_net*>(screen_named(w, "Check Servers"));
    EXPECT_EQ(run(screen, nullptr), screen_named(w, "Finish"));
    EXPECT_TRUE(new_format_urls.empty());
    EXPECT_NE(w.last_error, 0u);
    if (r.code != 0) {
      EXPECT_EQ(w.last_error, r.code) << std::hex << w.last_error;
    }
    EXPECT_NE(w.error_text.shown().find(r.text_part), std::string::npos) << w.error_text.shown();
    EXPECT_TRUE(temp_is_empty());
    // Nothing was unpacked beside the private folder.
    EXPECT_FALSE(file_exists(temp_path + "directory.txt"));
  }
}

TEST_F(ServerPage, NoLookupHostUsesNoNetwork) {
  UTL_set_lookup_host("");
  demo_install_wizard w(k_wizard_none);
  auto* screen = dynamic_cast<any_get_install_info_net*>(screen_named(w, "Check Servers"));
  EXPECT_EQ(run(screen, nullptr, 10), screen_named(w, "Finish"));
  EXPECT_EQ(w.last_error, k_ins_err_no_lookup_host);
  EXPECT_NE(w.error_text.shown().find("No lookup host is configured"), std::string::npos);
  EXPECT_EQ(s_mirror->request_log().size(), 0u);
}

TEST_F(ServerPage, ANewerListFormatHandsOverToTheNewInstallerPage) {
  ASSERT_TRUE(s_mirror->set_rules(R"([{"path": "*server_list_10.txt", "action": "replace",
      "content": "I\n1100 version\nSERVERS\nDEMO x\nENDOFLIST\n"}])"));
  demo_install_wizard w(k_wizard_none);
  auto* screen = dynamic_cast<any_get_install_info_net*>(screen_named(w, "Check Servers"));
  run(screen, nullptr);
  ASSERT_EQ(new_format_urls.size(), 1u);
  EXPECT_NE(new_format_urls[0].find("new_demo_installer"), std::string::npos);
  EXPECT_EQ(s_mirror->count_requests("directory.txt.zip"), 0);
  // The page stays; new_format is not asked again on later frames.
  wizard_screen page;
  EXPECT_EQ(screen->go(page), screen);
  EXPECT_EQ(new_format_urls.size(), 1u);
}

TEST_F(ServerPage, BackCancelsAndAReturnStartsAgain) {
  ASSERT_TRUE(s_mirror->set_rules(R"([{"path": "*server_list_10.txt", "action": "stall"}])"));
  demo_install_wizard w(k_wizard_none);
  auto* screen = dynamic_cast<any_get_install_info_net*>(screen_named(w, "Check Servers"));
  wizard_screen page;
  for (int i = 0; i < 50; ++i) {  // let the request reach the stalling mirror
    screen->go(page);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_NE(screen->loader, nullptr);
  EXPECT_EQ(screen->loader->state, loader_state_t::server_list);
  // Back: deleting the loader cancels and joins the transfer, which would
  // otherwise wait for its 30-second stall rule.
  const auto t0 = std::chrono::steady_clock::now();
  screen->close();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(20));
  EXPECT_EQ(screen->loader, nullptr);
  EXPECT_TRUE(temp_is_empty());
  ASSERT_TRUE(s_mirror->clear_rules());
  EXPECT_EQ(run(screen, nullptr), screen_named(w, "Pick Destination"));
  EXPECT_GE(s_mirror->count_requests("server_list_10.txt"), 1);
  EXPECT_EQ(s_mirror->count_requests("directory.txt.zip"), 1);
}

TEST_F(ServerPage, BetaFolderOnlyWithTheOptionAndTheSetting) {
  // The update wizard's form: no demo, beta option on.
  demo_install_wizard w(k_wizard_none);
  any_get_install_info_net_msgs msgs;
  any_get_install_info_net update(&w, false, true, msgs);
  stg.get_beta = 0;
  run(&update, nullptr);
  EXPECT_EQ(sim_info.release_folder, "skyrend_10_final");
  stg.get_beta = 1;
  any_get_install_info_net demo(&w, true, false, msgs);
  run(&demo, nullptr);
  EXPECT_EQ(sim_info.release_folder, "skyrend_10_demo");  // the demo never asks for betas
  stg.get_beta = 0;
}

// The finishing wizard's page fetches the release the copy's mark names,
// whatever the beta setting; a mark from before marks named one is the
// demo's.
TEST_F(ServerPage, FinishingFetchesTheReleaseTheMarkNames) {
  demo_install_wizard w(k_wizard_none);
  any_get_install_info_net_msgs msgs;
  any_get_install_info_net finish(&w, true, false, msgs, true);
  const std::string copy = *s_dir / "copy/";
  mkdir(copy.c_str(), 0755);
  dest_dir_path = copy;
  stg.get_beta = 1;
  struct row {
    ins_release_t marked;
    const char* old_text;  // written over the mark when given
    const char* folder;
  } rows[] = {{ins_release_t::final, nullptr, "skyrend_10_final"},
              {ins_release_t::beta, nullptr, "skyrend_10_beta"},
              {ins_release_t::demo, nullptr, "skyrend_10_demo"},
              {ins_release_t::final, "The first install of this copy has not finished.\n",
               "skyrend_10_demo"}};
  for (const row& r : rows) {
    SCOPED_TRACE(r.folder);
    ASSERT_EQ(UTL_mark_unfinished(copy, r.marked), 0u);
    if (r.old_text) {
      ASSERT_TRUE(skr_test::write_file(copy + k_unfinished_mark_name, r.old_text));
    }
    ASSERT_TRUE(s_mirror->clear_log());
    run(&finish, nullptr);
    EXPECT_EQ(sim_info.release_folder, r.folder);
    EXPECT_EQ(sim_info.release, r.old_text ? ins_release_t::demo : r.marked);
    EXPECT_EQ(s_mirror->count_requests(std::string("/") + r.folder + "/directory.txt.zip"), 1);
  }
  stg.get_beta = 0;
  dest_dir_path.clear();
}

// Two releases for settling a copy's release, as the server list names them
// (the beta's folder is not on the mirror): the demo and the full release,
// each in a folder of its own. The full release holds far more files than
// one step of the checksum pass can take in (its three queues and its
// reader's window hold a few hundred entries), so a settle is still running
// after its first step, whatever the machine's speed.
constexpr size_t kManyFiles = 2000;

std::string settle_release(bool full) {
  std::string d = R"({
  "demo_folder": "skyrend_10_demo", "final_folder": "skyrend_10", "beta_folder": "skyrend_10_beta",
  "servers": [{"name": "m1", "path": "/", "label": "Mirror one"}],)";
  if (!full)
    return d + R"(
  "release_folder": "skyrend_10_demo",
  "files": [
    {"path": "Skyrend.app", "content": "#!/bin/sh\nexit 0\n", "mode": "755"},
    {"path": "README.txt", "content": "demo read me\n", "packing": "raw"}
  ]})";
  d += R"(
  "release_folder": "skyrend_10",
  "files": [
    {"path": "Skyrend.app", "content": "#!/bin/sh\nexit 0\n", "mode": "755"},
    {"path": "README.txt", "content": "full read me\n", "packing": "raw",
     "history": [{"content": "demo read me\n"}]})";
  for (size_t i = 0; i < kManyFiles; ++i)
    d += ",\n    {\"path\": \"Resources/many/f" + std::to_string(i) +
         ".txt\", \"content\": \"x\", \"packing\": \"folder\"}";
  return d + "]}";
}

class SettlePage : public ServerPage {
 protected:
  static void SetUpTestSuite() {
    s_dir = new skr_test::scratch_dir;
    s_mirror = new skr_test::test_mirror;
    const std::string tree = *s_dir / "tree";
    std::string err;
    ASSERT_TRUE(skr_test::make_release(tree, settle_release(true), nullptr, &err)) << err;
    ASSERT_TRUE(skr_test::start_mirror_suite(tree, settle_release(false), s_mirror, &err)) << err;
  }
  void TearDown() override {
    // A pass left running reads the catalogue: stopped before it is cleared,
    // and before the next test starts one of its own.
    if (checksum_pipeline_exists()) checksum_directory_kill();
    sim_info.files.clear();
    dest_dir_path.clear();
    ServerPage::TearDown();
  }
};

// Leaving the finishing wizard's server page while it settles a copy's
// release, by Back (or Quit: either closes the page) or by the program's end
// (the page destroyed with its wizard), stops the checksum pass and leaves no
// catalogue holding the releases' files merged, which no later page may take
// for a release's; coming back settles afresh, to the release the copy's
// files are of.
TEST_F(SettlePage, LeavingMidSettleStopsThePassAndAReturnSettlesAfresh) {
  const std::string copy = *s_dir / ("copy" + std::to_string(s_count) + "/");
  ASSERT_EQ(mkdir(copy.c_str(), 0755), 0);
  ASSERT_TRUE(skr_test::write_file(copy + "README.txt", "full read me\n"));
  ASSERT_EQ(UTL_mark_unfinished(copy, ins_release_t::final), 0u);
  // A text this program never writes: the mark cannot say which release.
  ASSERT_TRUE(skr_test::write_file(copy + k_unfinished_mark_name, "?\n"));
  dest_dir_path = copy;
  const size_t merged = kManyFiles + 2;  // each path of both releases once

  enum class leave_t { back, program_end };
  for (leave_t how : {leave_t::back, leave_t::program_end}) {
    SCOPED_TRACE(how == leave_t::back ? "Back" : "the program ends");
    auto w = std::make_unique<demo_install_wizard>(k_wizard_none);
    auto* screen =
        dynamic_cast<any_get_install_info_net*>(screen_named(*w->finisher, "Check Servers"));
    ASSERT_EQ(screen->open(), screen);
    // Frames until the manifests are in and the loader settles.
    wizard_screen page;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while ((screen->loader == nullptr || screen->loader->state != loader_state_t::settling) &&
           std::chrono::steady_clock::now() < end) {
      page = wizard_screen();
      ASSERT_EQ(screen->go(page), screen) << w->finisher->error_text.shown();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_NE(screen->loader, nullptr);
    ASSERT_EQ(screen->loader->state, loader_state_t::settling);
    ASSERT_EQ(sim_info.files.size(), merged);
    // The pass's first step: it cannot have taken in every file yet.
    page = wizard_screen();
    ASSERT_EQ(screen->go(page), screen);
    ASSERT_EQ(screen->loader->state, loader_state_t::settling);
    ASSERT_TRUE(checksum_pipeline_exists());
    EXPECT_LT(static_cast<size_t>(screen->loader->settle->checked()), merged);
    EXPECT_EQ(page.body, "I am scanning " + copy + " to see what files need updating.");

    if (how == leave_t::back) {
      EXPECT_EQ(wizard_change_screen(screen, screen, page.back),
                screen_named(*w->finisher, "Pick Destination"));
      EXPECT_EQ(screen->loader, nullptr);
    } else {
      w.reset();
    }
    ASSERT_FALSE(checksum_pipeline_exists());
    EXPECT_TRUE(sim_info.files.empty()) << sim_info.files.size() << " entries left";
    EXPECT_TRUE(temp_is_empty());

    // Back on the page (a new run's, after the program ended): settled
    // afresh from the copy's files, to the full release and its manifest.
    if (!w) {
      w = std::make_unique<demo_install_wizard>(k_wizard_none);
      screen = dynamic_cast<any_get_install_info_net*>(screen_named(*w->finisher, "Check Servers"));
    }
    ASSERT_TRUE(s_mirror->clear_log());
    ASSERT_EQ(wizard_open_chain(screen), screen);
    EXPECT_EQ(run(screen, nullptr), screen_named(*w->finisher, "Scan Existing Files"))
        << w->finisher->error_text.shown();
    EXPECT_FALSE(checksum_pipeline_exists());
    EXPECT_EQ(sim_info.release, ins_release_t::final);
    EXPECT_EQ(sim_info.release_folder, "skyrend_10");
    EXPECT_EQ(sim_info.files.size(), kManyFiles + 2);
    EXPECT_EQ(s_mirror->count_requests("/skyrend_10/directory.txt.zip"), 1);
    EXPECT_EQ(s_mirror->count_requests("/skyrend_10_demo/directory.txt.zip"), 1);
    EXPECT_TRUE(temp_is_empty());
  }
}

TEST(ServerFormats, NewerFormatIsOnlyAFrameworkFileWithTheTag) {
  skr_test::scratch_dir d;
  struct row {
    const char* text;
    bool newer;
  } rows[] = {
      {"I\n1100 version\nSERVERS\n", true},    {"A\r\n2000 version\r\nSERVERS\r\n", true},
      {"I\n1100 version\nINSTALLER\n", false}, {"<html>I\n1100 version\nSERVERS</html>", false},
      {"I\nversion\nSERVERS\n", false},        {"", false}};
  for (const row& r : rows) {
    std::ofstream(d / "f") << r.text;
    EXPECT_EQ(ins_is_newer_format(d / "f", "SERVERS"), r.newer) << r.text;
  }
}

}  // namespace
