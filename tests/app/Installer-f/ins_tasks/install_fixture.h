// The fixture of the whole-install tests against the test mirror: each test
// starts from an empty installation folder "inst/" in its own scratch folder,
// the engine's settings at their defaults and no error left from before, and
// serves the releases it writes with one test mirror. Every setting a test
// may change is put back when it ends, whatever it changed.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "app/Installer-f/ins_tasks/ins_hd_writer.h"
#include "app/Installer-f/ins_tasks/ins_url_reader.h"
#include "app/Installer-f/utils/ins_spool.h"
#include "core/files/paths.h"
#include "install_harness.h"
#include "support/mirror_server.h"
#include "support/scratch_dir.h"
#include "test_log.h"

namespace ins_test {

// Puts app_path and the case rule back however the test ends.
struct path_globals_scope {
  path_globals_scope(const std::string& path, int case_sensitive)
      : saved_path(app_path), saved_case(g_case_sensitive) {
    app_path = path;
    g_case_sensitive = case_sensitive;
  }
  ~path_globals_scope() {
    app_path = saved_path;
    g_case_sensitive = saved_case;
  }
  path_globals_scope(const path_globals_scope&) = delete;
  path_globals_scope& operator=(const path_globals_scope&) = delete;
  const std::string saved_path;
  const int saved_case;
};

class install_mirror_fixture : public ::testing::Test {
 protected:
  // mirrors: how many of the release's servers ("m1", "m2", ...) the server
  // list names, in order.
  explicit install_mirror_fixture(int mirrors) : mirrors_(mirrors) {}

  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
    log_file::get().take();
    dest_ = dir_ / "inst/";
    dest_dir_path = dest_;
    stg = stg_struct();
    stg.os = 3;
    g_want_sim = 1;
    g_want_scenery = 1;
    std::string why;
    install_files_get_error(why, true);
  }
  void TearDown() override {
    install_files_kill();
    checksum_directory_kill();
    install_set_byte_budget(0);
    install_set_connections_per_mirror(0);
    ins_hd_writer::set_delay_for_tests(0);
    ins_spool_set_threshold_for_tests(0);
    ins_url_reader::set_clock(nullptr);
    ins_set_question_provider(nullptr);
    sim_info = sim_info_struct();
    server_list = UTL_server_info_list();
    dest_dir_path.clear();
  }

  // Writes the release `desc` into a new tree (tree1, tree2, ...), serves it
  // instead of the last one with `rules`, and loads its catalogue and server
  // list as the installer would.
  void serve(const std::string& desc, const std::string& rules = "") {
    mirror_.stop();
    std::string err;
    const std::string tree = dir_ / ("tree" + std::to_string(++trees_));
    ASSERT_TRUE(skr_test::serve_release(desc, {.root = tree, .rules_json = rules}, &mirror_, &err))
        << err;
    ASSERT_TRUE(load_release(tree, mirror_urls()));
  }

  // The base addresses of the mirrors the server list names.
  std::vector<std::string> mirror_urls() const {
    std::vector<std::string> urls;
    for (int i = 1; i <= mirrors_; ++i) urls.push_back(mirror_.base_url("m" + std::to_string(i)));
    return urls;
  }

  skr_test::scratch_dir dir_;
  std::string dest_;  // the installation folder, dir_/inst/ unless a test moves it
  skr_test::test_mirror mirror_;
  int trees_ = 0;  // trees written so far; the last is dir_/tree<trees_>

 private:
  int mirrors_;
};

}  // namespace ins_test
