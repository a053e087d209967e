// Installing and updating end to end against the test mirror with several
// mirrors, driven frame by frame as the installer's screens drive it: a fresh
// install, an update, and the faults of the network and the archives.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/Installer-f/ins_tasks/ins_decompressor.h"
#include "app/Installer-f/ins_tasks/ins_hd_writer.h"
#include "app/Installer-f/ins_tasks/ins_url_reader.h"
#include "app/Installer-f/utils/ins_progress.h"
#include "app/Installer-f/utils/ins_state.h"
#include "core/thread/UTL_threads.h"
#include "core/utils/clock.h"
#include "core/files/err_code.h"
#include "engine_fixture.h"
#include "install_fixture.h"
#include "install_harness.h"
#include "install_releases.h"
#include "support/mirror_server.h"
#include "support/scratch_dir.h"
#include "test_log.h"

namespace {

using namespace ins_test;
using ins_test::log_file;
using skr_test::read_file;

// Every catalogue entry that takes part and is not "GONE" reads unchanged,
// except those named.
void expect_all_unchanged_except(const std::vector<std::string>& except) {
  for (const file_history_struct& h : sim_info.files) {
    const file_version_struct& v = h.versions.back();
    if (!ins_is_wanted(h) || v.signature == "GONE") continue;
    bool excepted = false;
    for (const std::string& x : except) excepted |= x == v.path;
    EXPECT_EQ(v.unchanged, excepted ? 0 : 1) << v.path << " on disk " << v.ondisk_signature;
  }
}

class install_e2e : public install_mirror_fixture {
 protected:
  install_e2e() : install_mirror_fixture(3) {}

  void SetUp() override {
    install_mirror_fixture::SetUp();
    // A file beside the installation that nothing may touch.
    ASSERT_EQ(system(("mkdir -p '" + (dir_ / "outside") + "' && echo keep > '" +
                      (dir_ / "outside/keep.txt") + "'")
                         .c_str()),
              0);
  }
  void TearDown() override {
    install_mirror_fixture::TearDown();
    // Nothing was written beside the installation.
    std::vector<std::string> outside;
    ins_test::list_tree(dir_.path(), "outside", outside);
    EXPECT_EQ(outside, std::vector<std::string>{"outside/keep.txt"});
    EXPECT_EQ(read_file(dir_ / "outside/keep.txt"), "keep\n");
  }

  // GET requests that reached a mirror.
  std::vector<std::string> gets() {
    std::vector<std::string> out;
    for (const auto& r : mirror_.request_log())
      if (r.method == "GET") out.push_back(r.path);
    return out;
  }
};

TEST_F(install_e2e, install_fresh_then_update_fetches_only_changes_and_keeps_user_edit) {
  const releases r = make_releases();

  // Fresh install of R1 from two working mirrors and one that refuses.
  serve(r.r1);
  ins_test::scripted_answers none;
  std::string why;
  ASSERT_EQ(ins_test::run_whole_install(none), 1)
      << install_files_get_error(why, false) << " " << why;
  EXPECT_TRUE(none.asked.empty());
  EXPECT_FALSE(install_pipeline_exists());
  check_tree(dest_, r.e1);
  const std::vector<std::string> g1 = gets();
  for (const std::string& p : g1) EXPECT_EQ(p.find("win/"), std::string::npos) << p;
  int spaced = 0, fonts = 0;
  for (const std::string& p : g1) {
    spaced += p == "/rel/docs/with%20space.txt.zip";
    fonts += p == "/rel/fonts.zip";
  }
  EXPECT_EQ(spaced, 1);
  EXPECT_EQ(fonts, 1);
  // One archive per request: 2 raw + 2 bin + 1 fonts + docs + notes + lnk + old + 40 data.
  EXPECT_EQ(g1.size(), 49u);
  const std::string log1 = log_file::get().take();

  // A re-check finds the installation as the release wants it.
  ASSERT_EQ(ins_test::run_checksum_pass(), 0);
  expect_all_unchanged_except({});
  recalc_disk_sizes();
  EXPECT_EQ(stg.files_to_install, 0);
  EXPECT_EQ(stg.files_to_delete, 0);

  // The user edits a file, then R2 comes out.
  {
    FILE* f = std::fopen((dest_ + "notes/user.txt").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("my own edit\n", f);
    std::fclose(f);
  }
  serve(r.r2);
  ins_test::scripted_answers keep;
  keep.answers = {k_select_keep};
  ASSERT_EQ(ins_test::run_whole_install(keep), 1);
  ASSERT_EQ(keep.asked.size(), 1u);
  EXPECT_EQ(keep.asked[0], dest_ + "notes/user.txt");
  EXPECT_EQ(keep.asked_delete[0], 0);
  check_tree(dest_, r.e2);
  EXPECT_EQ(read_file(dest_ + "notes/user.txt"), "my own edit\n");
  struct stat st;
  EXPECT_NE(lstat((dest_ + "fonts/c.ttf").c_str(), &st), 0);
  EXPECT_NE(lstat((dest_ + "old").c_str(), &st), 0);

  // Only what changed was fetched: the folder archive once (for b and d),
  // the link turned file, and the new file.
  std::vector<std::string> g2 = gets();
  std::sort(g2.begin(), g2.end());
  EXPECT_EQ(g2, (std::vector<std::string>{"/rel/fonts.zip", "/rel/lnk/turns_file.zip",
                                          "/rel/new/dir/new.txt.zip"}));
  const std::string log2 = log_file::get().take();
  EXPECT_NE(log2.find("Deleting file " + dest_ + "fonts/c.ttf: "), std::string::npos) << log2;
  EXPECT_NE(log2.find("Deleting file " + dest_ + "old/: "), std::string::npos) << log2;

  // A second pass finds everything as wanted except the kept edit.
  ASSERT_EQ(ins_test::run_checksum_pass(), 0);
  expect_all_unchanged_except({"notes/user.txt"});
  recalc_disk_sizes();
  EXPECT_EQ(stg.files_to_install, 1);
  EXPECT_EQ(stg.files_to_delete, 0);
}

// Every file, link and folder of two installations is the same: names,
// kinds, bytes, link targets and permission bits.
void expect_same_tree(const std::string& a, const std::string& b) {
  std::vector<std::string> ta, tb;
  list_tree(a.substr(0, a.size() - 1), "", ta);
  list_tree(b.substr(0, b.size() - 1), "", tb);
  std::sort(ta.begin(), ta.end());
  std::sort(tb.begin(), tb.end());
  ASSERT_EQ(ta, tb);
  for (const std::string& p : ta) {
    SCOPED_TRACE(p);
    struct stat sa, sb;
    ASSERT_EQ(lstat((a + p).c_str(), &sa), 0);
    ASSERT_EQ(lstat((b + p).c_str(), &sb), 0);
    EXPECT_EQ(sa.st_mode & S_IFMT, sb.st_mode & S_IFMT);
    if (S_ISLNK(sa.st_mode)) {
      char la[512], lb[512];
      const ssize_t na = readlink((a + p).c_str(), la, sizeof(la));
      const ssize_t nb = readlink((b + p).c_str(), lb, sizeof(lb));
      ASSERT_GT(na, 0);
      EXPECT_EQ(std::string(la, static_cast<size_t>(na)),
                std::string(lb, nb > 0 ? static_cast<size_t>(nb) : 0));
    } else if (S_ISREG(sa.st_mode)) {
      EXPECT_EQ(sa.st_mode & 07777, sb.st_mode & 07777);
      EXPECT_EQ(read_file(a + p), read_file(b + p));
    }
  }
}

// Three releases of one product whose removed files share folders with
// current ones (also folders made for the release's new files, and working
// folders), and whose removed files fill a folder on their own.
struct three_releases {
  std::string desc[3];
  std::vector<expect_t> expect[3];
};

three_releases make_three_releases() {
  three_releases r;
  std::vector<std::string> f[3];
  // One file through the releases: its content in each ("" for removed).
  auto track = [&](const std::string& path, const std::string& packing,
                   const std::vector<std::string>& content, const std::string& extra = "",
                   int mode = 0644) {
    std::string history;
    for (int k = 0; k < 3; ++k) {
      if (!content[static_cast<size_t>(k)].empty()) {
        f[k].push_back(
            file_json(path, content[static_cast<size_t>(k)], packing,
                      extra + (history.empty() ? "" : ",\"history\":[" + history + "]")));
        r.expect[k].push_back({path, content[static_cast<size_t>(k)], false, mode});
      } else if (!history.empty()) {
        f[k].push_back("{\"path\":" + js(path) + ",\"packing\":\"" + packing +
                       "\",\"gone\":true,\"history\":[" + history + "]}");
      }
      // Adjacent equal versions are one version of the history.
      const bool same =
          k > 0 && content[static_cast<size_t>(k)] == content[static_cast<size_t>(k - 1)];
      if (same) continue;
      if (!history.empty()) history += ",";
      history += content[static_cast<size_t>(k)].empty()
                     ? std::string("\"GONE\"")
                     : "{\"content_b64\":\"" + b64(content[static_cast<size_t>(k)]) + "\"}";
    }
  };
  track("top.txt", "raw", {"one\n", "one\n", "three\n"});
  // A folder whose removed file sits beside a kept one and a new one.
  track("share/keep.txt", "zip", {"keep\n", "keep\n", "keep\n"});
  track("share/gone2.txt", "zip", {"gone in two\n", "", ""});
  track("share/new2.txt", "zip", {"", "new in two\n", "new in two\n"});
  // A folder whose only file is replaced by a new one of another name.
  track("mix/old.txt", "zip", {"mix old\n", "", ""});
  track("mix/new.txt", "zip", {"", "mix new\n", "mix new\n"});
  // A folder inside a working folder that holds only a removed file, then a
  // new file again.
  track("Resources/fz/old.txt", "zip", {"fz old\n", "", ""});
  track("Resources/fz/again.txt", "zip", {"", "", "fz again\n"});
  // A folder archive losing a member and gaining one.
  track("Resources/fonts/a.ttf", "folder", {pattern(3000, 1), pattern(3000, 1), pattern(3000, 1)});
  track("Resources/fonts/b.ttf", "folder", {pattern(3000, 2), "", ""});
  track("Resources/fonts/c.ttf", "folder", {"", pattern(3000, 3), pattern(3100, 3)});
  // Nested folders that end up holding nothing.
  track("deep/x/y/z.txt", "zip", {"deep\n", "deep\n", ""});
  track("bin/tool", "zip",
        {"#!/bin/sh\necho one\n", "#!/bin/sh\necho two\n", "#!/bin/sh\necho two\n"},
        ",\"mode\":\"755\"", 0755);
  for (int k = 0; k < 3; ++k) {
    f[k].push_back("{\"path\":\"bin/Current\",\"link\":\"tool\",\"packing\":\"zip\"}");
    r.expect[k].push_back({"bin/Current", "tool", true, 0777});
    std::string files;
    for (const std::string& x : f[k]) files += (files.empty() ? "" : ",") + x;
    r.desc[k] = std::string("{\"release_folder\":\"rel\",\"servers\":") + k_servers3 +
                ",\"files\":[" + files + "]}";
  }
  return r;
}

// A fresh install of each release, and one installation updated from the
// first to the second to the third, end as the same trees: removing a
// release's dropped files never takes away a folder its other files need.
TEST_F(install_e2e, fresh_installs_and_updates_of_three_releases_give_the_same_trees) {
  const three_releases r = make_three_releases();
  const std::string chain = dir_ / "chain/";
  for (int k = 0; k < 3; ++k) {
    SCOPED_TRACE("release " + std::to_string(k + 1));
    const std::string fresh = dir_ / ("fresh" + std::to_string(k + 1) + "/");
    serve(r.desc[k]);
    ins_test::scripted_answers none;
    std::string why;
    dest_dir_path = fresh;
    EXPECT_EQ(ins_test::run_whole_install(none), 1)
        << install_files_get_error(why, true) << " " << why << "\n"
        << log_file::get().take();
    install_files_kill();
    check_tree(fresh, r.expect[k]);

    ASSERT_TRUE(ins_test::load_release(dir_ / ("tree" + std::to_string(trees_)), mirror_urls()));
    dest_dir_path = chain;
    EXPECT_EQ(ins_test::run_whole_install(none), 1)
        << install_files_get_error(why, true) << " " << why << "\n"
        << log_file::get().take();
    install_files_kill();
    EXPECT_TRUE(none.asked.empty());
    check_tree(chain, r.expect[k]);
    expect_same_tree(fresh, chain);
  }
  const std::string log = log_file::get().take();
  // The update to the third release removed the nested folders.
  EXPECT_NE(log.find("Deleting file " + chain + "deep/x/y/: "), std::string::npos) << log;
  EXPECT_NE(log.find("Deleting file " + chain + "deep/: "), std::string::npos) << log;
  dest_dir_path = dest_;
}

// A small release for the fault tests: one folder archive and two files.
std::string small_release() {
  return std::string("{\"release_folder\":\"rel\",\"servers\":") + k_servers3 + ",\"files\":[" +
         file_json("fonts/a.ttf", pattern(3000, 7), "folder") + "," +
         file_json("fonts/b.ttf", pattern(3000, 8), "folder") + "]}";
}

// A large archive served slowly: while it arrives, the download size done
// grows with its bytes (never past the total, never backwards), its mirror
// shows a rate that matches the throttle, the time left has a figure, and
// the install names the archive's file; once every request is back, one step
// shows the install finishing before the step that completes it.
TEST_F(install_e2e, install_progress_follows_the_bytes_of_a_large_archive) {
  const std::string big = pattern(640000, 21);
  serve(std::string("{\"release_folder\":\"rel\",\"servers\":") + k_servers3 + ",\"files\":[" +
            file_json("small.txt", "small\n", "raw") + "," + file_json("big.bin", big, "raw") +
            "]}",
        // 16,000 bytes every 50 ms: at most 320 kB/s.
        R"([{"path":"*big.bin","action":"drip","chunk":16000,"interval":0.05}])");
  int big_entry = -1;
  for (size_t i = 0; i < sim_info.files.size(); ++i)
    if (sim_info.files[i].versions.back().path == "big.bin") big_entry = static_cast<int>(i);
  ASSERT_GE(big_entry, 0);
  ins_test::scripted_answers none;
  float last_done = 0, total = 0;
  std::vector<float> partial;  // done values while the big archive was in flight
  float best_rate = 0;
  int frames_with_time_left = 0;
  int finishing_steps = 0;
  int last_result = -1;
  const int r = ins_test::run_whole_install(none, 120, [&](int result) {
    if (result == k_install_done) {
      last_result = result;
      return true;
    }
    std::vector<std::pair<std::string, float>> rates;
    float done = -1;
    install_get_download_rates(rates, done, total);
    EXPECT_GE(done, last_done) << "the bar went back";
    EXPECT_LE(done, total);
    last_done = done;
    float sum = 0;
    for (const auto& p : rates) {
      if (p.second < 0) continue;
      EXPECT_LE(p.second, 400.0f) << p.first << ": faster than the mirror sends";
      sum += p.second;
      best_rate = std::max(best_rate, p.second);
    }
    const int current = install_current_entry(100000);
    if (current == big_entry && done > 0 && done < total) {
      if (partial.empty() || partial.back() != done) partial.push_back(done);
      if (sum > 0) {
        const float left = ins_time_left_s(total - done, sum);
        EXPECT_GE(left, 1.0f);
        ++frames_with_time_left;
      }
    }
    if (current < 0) {
      // Every request is back: nothing in flight, all of it done.
      EXPECT_EQ(result, k_install_busy);
      EXPECT_FLOAT_EQ(done, total);
      ++finishing_steps;
    }
    last_result = result;
    return true;
  });
  ASSERT_EQ(r, 1);
  EXPECT_EQ(last_result, 1);
  EXPECT_EQ(read_file(dest_ + "big.bin"), big);
  EXPECT_GE(partial.size(), 5u) << "the bar did not follow the bytes";
  EXPECT_GT(best_rate, 0.0f);
  EXPECT_GT(frames_with_time_left, 0);
  EXPECT_EQ(finishing_steps, 1);
  EXPECT_FALSE(install_pipeline_exists());
}

TEST_F(install_e2e, install_corrupt_archive_is_retried_then_heals) {
  serve(small_release(), R"([{"path":"*fonts.zip","action":"corrupt","offset":200,"count":2}])");
  ins_test::scripted_answers none;
  ASSERT_EQ(ins_test::run_whole_install(none), 1);
  EXPECT_EQ(mirror_.count_requests("fonts.zip"), 3);
  EXPECT_EQ(read_file(dest_ + "fonts/b.ttf"), pattern(3000, 8));
  const std::string log = log_file::get().take();
  size_t retries = 0;
  for (size_t p = log.find("We will retry the file"); p != std::string::npos;
       p = log.find("We will retry the file", p + 1))
    ++retries;
  EXPECT_EQ(retries, 2u) << log;
}

// An entry whose ZIP64 extra field only repeats the sizes and the place its
// central record holds is read like any other: a damaged download of it,
// whose entry does not open, is fetched again, and the good one installs.
TEST_F(install_e2e, install_damaged_archive_whose_zip64_block_repeats_its_fields_heals) {
  const std::string body = pattern(3000, 7);
  serve(std::string("{\"release_folder\":\"rel\",\"servers\":") + k_servers3 + ",\"files\":[" +
            file_json("z/b.bin", body, "zip", ",\"zip64_extra\":\"repeat\"") + "]}",
        R"([{"path":"*b.bin.zip","action":"corrupt","offset":0,"count":1}])");
  ins_test::scripted_answers none;
  std::string why;
  ASSERT_EQ(ins_test::run_whole_install(none), 1)
      << install_files_get_error(why, false) << " " << why << "\n"
      << log_file::get().take();
  EXPECT_EQ(mirror_.count_requests("b.bin.zip"), 2);
  EXPECT_EQ(read_file(dest_ + "z/b.bin"), body);
  const std::string log = log_file::get().take();
  EXPECT_NE(log.find("We will retry the file"), std::string::npos) << log;
}

// An entry whose local header's place the archive gives only in the ZIP64
// extra field cannot be opened with this system's minizip, whatever download
// came next: it is fetched once, and the install halts with that reason,
// leaving no file in its place.
TEST_F(install_e2e, install_entry_placed_only_in_the_zip64_extra_field_halts_after_one_fetch) {
  serve(std::string("{\"release_folder\":\"rel\",\"servers\":") + k_servers3 + ",\"files\":[" +
        file_json("z/b.bin", pattern(3000, 7), "zip", ",\"zip64_extra\":\"place\"") + "]}");
  ins_test::scripted_answers none;
  ASSERT_EQ(ins_test::run_whole_install(none), 3) << log_file::get().take();
  std::string why;
  EXPECT_EQ(install_files_get_error(why, true), ERR_OWN_ZIP64_UNREADABLE);
  EXPECT_EQ(why, dest_ +
                     "z/b.bin: The downloaded zip file gives the sizes or places of its entries "
                     "in a form (ZIP64) that this system's unzip library cannot read.");
  EXPECT_EQ(mirror_.count_requests("b.bin.zip"), 1);
  struct stat st;
  EXPECT_NE(lstat((dest_ + "z/b.bin").c_str(), &st), 0);
}

// A body that never ends, or one announced far beyond the archive's size in
// the manifest, is cut off at once as a damaged download and retried; the
// install then completes from good copies.
TEST_F(install_e2e, install_oversized_bodies_are_damaged_downloads_and_retried) {
  serve(small_release(), R"([{"path":"*fonts.zip","action":"endless","count":1},
                             {"path":"*fonts.zip","action":"huge_length","length":900000000,
                              "count":1}])");
  ins_test::scripted_answers none;
  ASSERT_EQ(ins_test::run_whole_install(none), 1);
  EXPECT_EQ(mirror_.count_requests("fonts.zip"), 3);
  EXPECT_EQ(read_file(dest_ + "fonts/a.ttf"), pattern(3000, 7));
  EXPECT_EQ(read_file(dest_ + "fonts/b.ttf"), pattern(3000, 8));
  const std::string log = log_file::get().take();
  size_t retries = 0;
  for (size_t p = log.find("We will retry the file"); p != std::string::npos;
       p = log.find("We will retry the file", p + 1))
    ++retries;
  EXPECT_EQ(retries, 2u) << log;
  EXPECT_NE(log.find("fonts.zip-TOO-LARGE: " + error_str(ERR_OWN_CORRUPT_CONTENTS)),
            std::string::npos)
      << log;
}

// A body that never ends, every time: past the retry budget the install
// halts naming the archive by its address, without the log's mark of a
// body refused as too large, nor the user name and password the mirror's
// address carries.
TEST_F(install_e2e, install_oversized_body_past_the_budget_halts_naming_its_address) {
  serve(small_release(), R"([{"path":"*fonts.zip","action":"endless"}])");
  server_list.servers.pop_back();  // no refused mirror: every ticket is a download
  for (UTL_server_info& server : server_list.servers) server.host = "bob:secret@" + server.host;
  ins_test::scripted_answers none;
  ASSERT_EQ(ins_test::run_whole_install(none), 3);
  std::string msg;
  EXPECT_EQ(install_files_get_error(msg, false), ERR_OWN_CORRUPT_CONTENTS);
  const std::string reason = "/rel/fonts.zip: " + error_str(ERR_OWN_CORRUPT_CONTENTS);
  ASSERT_GT(msg.size(), reason.size()) << msg;
  EXPECT_EQ(msg.substr(msg.size() - reason.size()), reason) << msg;
  EXPECT_EQ(msg.rfind("http://***@127.0.0.1:", 0), 0u) << msg;
  EXPECT_EQ(msg.find("secret"), std::string::npos) << msg;
  EXPECT_EQ(install_files_kill(), 1);
}

// A download cut short every time (the mirror announces the whole length and
// closes early) is a damaged download, fetched again within the budget; past
// it the install halts naming what it could not have, never nothing: a file
// sent as it is by its path in the installation, an archive by the address it
// came from, without the user name and password the mirror's address carries.
TEST_F(install_e2e, install_download_cut_short_past_the_budget_halts_naming_its_subject) {
  const struct {
    const char* name;
    const char* packing;
    const char* archive;  // as requested, beneath the release folder
    err_code_t code;
  } cases[] = {
      {"zip", "zip", "x/one.bin.zip", ERR_ZIP_CANNOT_OPEN},
      {"folder", "folder", "x.zip", ERR_ZIP_CANNOT_OPEN},
      {"raw", "raw", "x/one.bin", ERR_OWN_CORRUPT_CONTENTS},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const bool by_address = c.code != ERR_OWN_CORRUPT_CONTENTS;
    serve(
        std::string("{\"release_folder\":\"rel\",\"servers\":") + k_servers3 + ",\"files\":[" +
            file_json("x/one.bin", pattern(5000, 3), c.packing) + "]}",
        std::string(R"([{"path":"*/rel/)") + c.archive + R"(","action":"truncate","bytes":100}])");
    server_list.servers.pop_back();  // no refused mirror: every ticket is a download
    for (UTL_server_info& server : server_list.servers) server.host = "bob:secret@" + server.host;
    ins_test::scripted_answers none;
    ASSERT_EQ(ins_test::run_whole_install(none), 3);
    EXPECT_EQ(mirror_.count_requests("/rel/" + std::string(c.archive)), 6);
    std::string msg, subject;
    EXPECT_EQ(install_files_get_error(msg, true, &subject), c.code);
    if (by_address) {
      EXPECT_EQ(subject.rfind("http://***@127.0.0.1:", 0), 0u) << subject;
      const std::string tail = "/rel/" + std::string(c.archive);
      ASSERT_GT(subject.size(), tail.size()) << subject;
      EXPECT_EQ(subject.substr(subject.size() - tail.size()), tail) << subject;
    } else {
      EXPECT_EQ(subject, dest_ + "x/one.bin");
    }
    EXPECT_EQ(msg, subject + ": " + error_str(c.code));
    EXPECT_EQ(msg.find("secret"), std::string::npos) << msg;
    EXPECT_EQ(install_files_kill(), 1);
  }
}

TEST_F(install_e2e, install_always_corrupt_archive_halts_after_the_budget) {
  // A valid archive with the wrong bytes for b: every download fails its digest.
  serve(small_release(),
        R"([{"path":"*fonts.zip","action":"rezip","drop":["b.ttf"],"add":{"b.ttf":"evil"}}])");
  server_list.servers.pop_back();  // no refused mirror: every ticket is a download
  ins_test::scripted_answers none;
  ASSERT_EQ(ins_test::run_whole_install(none), 3);
  std::string msg;
  EXPECT_EQ(install_files_get_error(msg, false), ERR_OWN_CORRUPT_CONTENTS);
  // The file whose bytes were wrong, by its path in the installation.
  EXPECT_EQ(msg, dest_ + "fonts/b.ttf: " + error_str(ERR_OWN_CORRUPT_CONTENTS));
  EXPECT_TRUE(install_pipeline_exists());
  EXPECT_EQ(install_files_kill(), 1);
  EXPECT_FALSE(install_pipeline_exists());
  EXPECT_EQ(mirror_.count_requests("fonts.zip"), 6);  // the first try and five retries
  const std::string log = log_file::get().take();
  EXPECT_NE(log.find("Halting on our 5 bad DL of 6 tickets."), std::string::npos) << log;
  // The error survives the teardown until it is cleared.
  std::string subject;
  EXPECT_EQ(install_files_get_error(msg, true, &subject), ERR_OWN_CORRUPT_CONTENTS);
  EXPECT_EQ(subject, dest_ + "fonts/b.ttf");
  EXPECT_EQ(install_files_get_error(msg, false, &subject), 0u);
  EXPECT_EQ(msg, "");
  EXPECT_EQ(subject, "");
}

TEST_F(install_e2e, install_7z_archive_counts_as_corrupt_and_halts_after_the_budget) {
  // No 7z reader exists: the archive downloads correctly but cannot be
  // opened as a zip, so it is retried as corrupt and then halts.
  serve(std::string("{\"release_folder\":\"rel\",\"servers\":") + k_servers3 + ",\"files\":[" +
        file_json("x/seven.bin", "seven", "7z") + "]}");
  server_list.servers.pop_back();
  ins_test::scripted_answers none;
  ASSERT_EQ(ins_test::run_whole_install(none), 3);
  std::string msg;
  EXPECT_EQ(install_files_get_error(msg, false), err_make(ERR_FAMILY_ZIP, 20001));
  EXPECT_EQ(mirror_.count_requests("x/seven.bin.7z"), 6);
  EXPECT_NE(log_file::get().take().find("Halting on our 5 bad DL of 6 tickets."),
            std::string::npos);
}

TEST_F(install_e2e, install_404_halts_with_its_code) {
  serve(small_release(), R"([{"path":"*fonts.zip","action":"status","code":404}])");
  ins_test::scripted_answers none;
  ASSERT_EQ(ins_test::run_whole_install(none), 3);
  std::string msg;
  EXPECT_EQ(install_files_get_error(msg, false), err_make(ERR_FAMILY_HTTP, 404));
  // The archive that could not be fetched, by its address.
  const std::string reason = "/rel/fonts.zip: " + error_str(err_make(ERR_FAMILY_HTTP, 404));
  ASSERT_GT(msg.size(), reason.size()) << msg;
  EXPECT_EQ(msg.substr(msg.size() - reason.size()), reason) << msg;
  EXPECT_EQ(msg.rfind("http://127.0.0.1:", 0), 0u) << msg;
  EXPECT_EQ(mirror_.count_requests("fonts.zip"), 1);
  EXPECT_EQ(install_files_kill(), 1);
}

// After archives served normally on a mirror's connections, a reply whose
// first header line is folded onto the status line is a failed transfer like
// any other that is not network trouble: the install halts with libcurl's code
// for it, and the program goes on.
TEST_F(install_e2e, install_folded_reply_after_normal_ones_halts_with_its_code) {
  std::string files;
  for (int i = 0; i < 12; ++i)
    files += (i ? "," : "") + file_json("f/" + std::to_string(i) + ".bin", pattern(2000, i), "zip");
  serve(std::string("{\"release_folder\":\"rel\",\"servers\":") + k_servers3 + ",\"files\":[" +
            files + "]}",
        R"([{"path":"*.zip","skip":6,"action":"folded"}])");
  server_list.servers.erase(server_list.servers.begin() + 1, server_list.servers.end());
  ins_test::scripted_answers none;
  ASSERT_EQ(ins_test::run_whole_install(none), 3);
  std::string msg;
  EXPECT_EQ(install_files_get_error(msg, false), err_make(ERR_FAMILY_CURL, 43));
  EXPECT_EQ(install_files_kill(), 1);
  int normal = 0, folded = 0;
  for (const auto& r : mirror_.request_log()) {
    normal += r.action == "ok";
    folded += r.action == "folded";
  }
  EXPECT_GE(normal, 6);
  EXPECT_GE(folded, 1);
}

// A mirror that announces less than it sends, on a connection it keeps open:
// the archive cut at its announced length is a damaged download and retried,
// and the bytes left over on that connection are not read as the reply to the
// next request. The install completes with every file exact.
TEST_F(install_e2e, install_reply_longer_than_announced_is_retried_on_a_new_connection) {
  std::string files;
  std::vector<std::string> contents;
  for (int i = 0; i < 6; ++i) {
    // Each archive larger than libcurl's receive buffer, so that libcurl
    // reads its reply no further than the announced length.
    contents.push_back(pattern(40000, 60 + i));
    files += (i ? "," : "") + file_json("f/" + std::to_string(i) + ".bin", contents.back(), "zip");
  }
  serve(std::string("{\"release_folder\":\"rel\",\"servers\":") + k_servers3 + ",\"files\":[" +
            files + "]}",
        R"([{"path":"*.zip","skip":1,"count":1,"action":"overlong","length":20000,)"
        R"("extra":5000000}])");
  server_list.servers.erase(server_list.servers.begin() + 1, server_list.servers.end());
  install_set_connections_per_mirror(1);
  ins_test::scripted_answers none;
  const int result = ins_test::run_whole_install(none);
  std::string why;
  const err_code_t code = install_files_get_error(why, false);
  ASSERT_EQ(result, 1) << error_str(code) << ": " << why;
  for (int i = 0; i < 6; ++i)
    EXPECT_TRUE(read_file(dest_ + "f/" + std::to_string(i) + ".bin") == contents[i]) << i;
  const std::vector<skr_test::mirror_request> log = mirror_.request_log();
  int spoilt = -1, after = 0;
  for (const auto& r : log) {
    if (r.action == "overlong") {
      spoilt = r.conn;
    } else if (spoilt >= 0 && r.path.find(".zip") != std::string::npos) {
      EXPECT_NE(r.conn, spoilt) << r.path << " went out on the spoilt connection";
      ++after;
    }
  }
  EXPECT_GE(spoilt, 0);
  EXPECT_GE(after, 5) << "the retry and the archives after it";
  EXPECT_NE(log_file::get().take().find("We will retry the file"), std::string::npos);
}

TEST_F(install_e2e, install_kill_mid_transfer_returns_promptly_and_leaves_no_thread) {
  const int baseline = engine_test::thread_count();
  serve(small_release(), R"([{"path":"*fonts.zip","action":"stall","seconds":60}])");
  ins_test::scripted_answers none;
  auto kill_at = std::chrono::steady_clock::now();
  double kill_seconds = -1;
  const int r = ins_test::run_whole_install(none, 60, [&](int) {
    if (mirror_.count_requests("fonts.zip") == 0) return true;  // not yet in flight
    // While it runs: one rate per mirror, labelled, and the totals.
    std::vector<std::pair<std::string, float>> rates;
    float done = -1, total = -1;
    install_get_download_rates(rates, done, total);
    EXPECT_EQ(rates.size(), 3u);
    if (rates.size() == 3) {
      EXPECT_EQ(rates[2].first, mirror_.base_url("m3"));
    }
    EXPECT_FLOAT_EQ(done, 0);
    float want_total = 0;
    for (const file_history_struct& h : sim_info.files) want_total += h.versions.back().dl_size;
    EXPECT_FLOAT_EQ(total, want_total);
    // The pipeline as built: its queues' capacities and its stages' workers.
    const ins_install_state& s = g_install_state;
    EXPECT_EQ(s.s_in_fifo->capacity(), 400);
    EXPECT_EQ(s.s_encode_fifo->capacity(), 400);
    EXPECT_EQ(s.s_decode_fifo->capacity(), 32);
    EXPECT_EQ(s.s_out_fifo->capacity(), 32);
    EXPECT_EQ(s.s_net_readers.size(), 3u);
    for (const ins_url_reader* reader : s.s_net_readers)
      EXPECT_EQ(static_cast<int>(reader->threads.size()), ins_url_reader::k_connections);
    EXPECT_EQ(s.s_dvd_reader, nullptr);
    EXPECT_EQ(static_cast<int>(s.s_decompressor->threads.size()),
              std::clamp(UTL_count_processors(), 1, 8));
    EXPECT_EQ(s.s_hd_writer->threads.size(), 1u);
    kill_at = std::chrono::steady_clock::now();
    EXPECT_EQ(install_files_kill(), 1);
    kill_seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - kill_at).count();
    return false;
  });
  EXPECT_EQ(r, 0);
  ASSERT_GE(kill_seconds, 0.0);
  EXPECT_LT(kill_seconds, 10.0);  // the stall is 60 s; the cancel ends it within about a second
  EXPECT_FALSE(install_pipeline_exists());
  EXPECT_EQ(ins_url_reader::readers_alive(), 0);
  EXPECT_EQ(engine_test::thread_count_settled(baseline), baseline);
  struct stat st;
  EXPECT_NE(lstat((dest_ + "fonts/b.ttf").c_str(), &st), 0);
}

// The readers' stall rule on a clock twenty times real time (a minute of
// silence in 3 s); pauses and the back-off's bookkeeping in real time.
double steady_seconds() {
  return static_cast<double>(UTL_monotonic_us()) / 1e6;
}
int64_t quick_micros() {
  return UTL_monotonic_us() * 20;
}
const ins_reader_clock_t k_quick_stall_clock = {&steady_seconds, &quick_micros, 1.0};

// A fault of one mirror while its connections carry several transfers at
// once, beside a mirror that is down and one that works: the failed
// transfers are fetched again elsewhere and the install completes whole, and
// the mirror pauses once, however many of its transfers failed together.
TEST_F(install_e2e, install_mirror_fault_amid_several_transfers_pauses_once_and_heals) {
  // Thirty archives, so every connection has a request from the start.
  std::string files;
  for (int i = 0; i < 30; ++i)
    files += std::string(i ? "," : "") +
             file_json("d/f" + std::to_string(i) + ".bin", pattern(20000 + 1000 * i, i), "zip");
  const std::string desc = std::string("{\"release_folder\":\"rel\",\"servers\":") + k_servers3 +
                           ",\"files\":[" + files + "]}";
  // The mirror's rules make the fault meet transfers in flight on m1's other
  // connections whatever the machine's load: m2 holds its replies until the
  // fault has struck, so with m3 down the requests wait for m1, whose workers
  // take them; and the fault itself waits until `together` requests of m1
  // are open at once (on as many connections), then strikes. The resets
  // take m1's first three requests together, each on a new connection, so
  // each reaches the install (libcurl sends a request again, unseen, only
  // when a kept-alive connection it reused was reset before any reply). The
  // stall comes after m1's first six requests, in the middle of a body, where
  // nothing can be sent again.
  const std::string hold_m2 = R"({"server":"m2","path":"/rel/*","hold_until":"fault"})";
  const struct {
    const char* name;
    std::string rules;
    int faults;    // requests of m1 the fault strikes
    int together;  // requests of m1 open at once when it strikes
  } cases[] = {
      {"reset",
       R"([{"name":"fault","server":"m1","path":"/rel/*","count":3,"gather":3,"action":"reset"},)" +
           hold_m2 + "]",
       3, 3},
      {"stall",
       R"([{"name":"fault","server":"m1","path":"/rel/*","skip":6,"count":1,"gather":2,)"
       R"("action":"stall_body","after":4,"seconds":300,"then":"close"},)" +
           hold_m2 + "]",
       1, 2},
  };
  serve(desc);
  ins_url_reader::set_clock(&k_quick_stall_clock);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(mirror_.set_rules(c.rules));
    ASSERT_TRUE(mirror_.clear_log());
    dest_ = dir_ / (std::string("inst_") + c.name + "/");
    dest_dir_path = dest_;
    log_file::get().take();
    ins_test::scripted_answers none;
    std::string why;
    ASSERT_EQ(ins_test::run_whole_install(none), 1)
        << install_files_get_error(why, false) << " " << why;
    for (int i = 0; i < 30; ++i)
      EXPECT_EQ(read_file(dest_ + "d/f" + std::to_string(i) + ".bin"), pattern(20000 + 1000 * i, i))
          << i;
    std::set<int> m1_connections;
    int m1_faults = 0;
    for (const auto& r : mirror_.request_log()) {
      if (r.server != "m1") continue;
      m1_connections.insert(r.conn);
      m1_faults += r.action != "ok";
    }
    EXPECT_GE(m1_connections.size(), static_cast<size_t>(c.together));
    EXPECT_EQ(m1_faults, c.faults);
    const std::string log = log_file::get().take();
    const std::string m1_line = "Server " + mirror_.base_url("m1") + "/ hit error ";
    const size_t at = log.find(m1_line);
    ASSERT_NE(at, std::string::npos) << log;
    EXPECT_EQ(log.find(m1_line, at + 1), std::string::npos) << log;
    EXPECT_NE(log.find("Error count is now 1.\n", at), std::string::npos) << log;
  }
  ins_url_reader::set_clock(nullptr);
}

// The count of connections per mirror that the install benchmark sets
// reaches every reader of the next install, held to what a mirror may carry;
// 0 gives the readers' own count back.
TEST_F(install_e2e, install_connections_per_mirror_reach_every_reader) {
  serve(small_release());
  constexpr int k_max = ins_url_reader::k_max_connections;
  const struct {
    int set, want;
  } cases[] = {{2, 2}, {k_max, k_max}, {k_max + 3, k_max}, {0, ins_url_reader::k_connections}};
  for (const auto& c : cases) {
    SCOPED_TRACE("set " + std::to_string(c.set));
    install_set_connections_per_mirror(c.set);
    EXPECT_EQ(install_connections_per_mirror(), c.want);
    int checked = 0;
    ins_test::scripted_answers none;
    ins_test::run_whole_install(none, 60, [&](int) {
      if (!install_pipeline_exists()) return true;
      const ins_install_state& s = g_install_state;
      EXPECT_EQ(s.s_net_readers.size(), 3u);
      for (const ins_url_reader* reader : s.s_net_readers)
        EXPECT_EQ(static_cast<int>(reader->threads.size()), c.want);
      ++checked;
      EXPECT_EQ(install_files_kill(), 1);
      return false;
    });
    EXPECT_EQ(checked, 1);
  }
}

TEST_F(install_e2e, install_with_one_mirror_down_and_nothing_else_answers_no_reader) {
  // Only the refusing mirror: the failure is re-queued, every reader pauses.
  serve(small_release());
  server_list.servers.erase(server_list.servers.begin(), server_list.servers.begin() + 2);
  ins_test::scripted_answers none;
  ASSERT_EQ(ins_test::run_whole_install(none), 4);
  std::string msg;
  EXPECT_EQ(err_family(install_files_get_error(msg, false)), ERR_FAMILY_CURL);
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(install_files_kill(), 1);  // ends the 10-s pause at once
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 8.0);
}

TEST_F(install_e2e, install_never_writes_outside_the_installation) {
  // Two ways out: a release link whose target leaves the installation, and
  // a folder the user replaced with a link to a folder outside it. Either
  // halts the install; the file beside the installation stays untouched
  // (checked after every test).
  struct row {
    const char* name;
    std::string files;
    bool plant_link;
  } rows[] = {
      {"escaping link", R"({"path":"lnk/evil","link":"../../outside/keep.txt","packing":"zip"})",
       false},
      {"linked folder", file_json("docs/keep.txt", "overwritten\n", "zip"), true},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    ASSERT_EQ(system(("rm -rf '" + dest_ + "'").c_str()), 0);
    if (r.plant_link) {
      ASSERT_EQ(system(("mkdir -p '" + dest_ + "'").c_str()), 0);
      ASSERT_EQ(symlink((dir_ / "outside").c_str(), (dest_ + "docs").c_str()), 0);
    }
    serve(std::string("{\"release_folder\":\"rel\",\"servers\":") + k_servers3 + ",\"files\":[" +
          r.files + "]}");
    // The file behind the planted link cannot be checked (it is outside), so
    // the user is asked about it; told to overwrite, the writer still refuses.
    ins_test::scripted_answers overwrite;
    overwrite.answers = {k_select_change};
    const int result = ins_test::run_whole_install(overwrite);
    EXPECT_EQ(result, 3);
    std::string msg;
    EXPECT_NE(install_files_get_error(msg, true), 0u);
    install_files_kill();
    EXPECT_EQ(read_file(dir_ / "outside/keep.txt"), "keep\n");
  }
}

// The destination renamed and replaced by a link to the folder beside it, at
// one fixed point of the install: after the first folder make_dirs makes,
// between make_dirs and the install, or before the 2nd, 4th or 6th file is
// written. The folder opened before the first folder was made keeps
// receiving every folder and file; nothing goes through the link (the
// fixture checks the folder beside the installation after every test).
std::string s_swap_dest, s_swap_moved, s_swap_outside;
int s_swap_calls = 0, s_swap_at = 0;
void swap_destination() {
  if (++s_swap_calls != s_swap_at) return;
  EXPECT_EQ(rename(s_swap_dest.c_str(), s_swap_moved.c_str()), 0);
  EXPECT_EQ(symlink(s_swap_outside.c_str(), s_swap_dest.c_str()), 0);
}

TEST_F(install_e2e, destination_swapped_for_a_link_after_its_first_folder_is_not_followed) {
  const std::vector<std::string> paths = {"a/one.txt", "a/b/two.txt",  "c/three.txt",
                                          "four.txt",  "c/d/five.txt", "e/f/six.txt"};
  std::string files;
  std::vector<expect_t> expect;
  for (size_t i = 0; i < paths.size(); ++i) {
    const std::string bytes = pattern(2000 + i, static_cast<int>(i));
    files += (i ? "," : "") + file_json(paths[i], bytes, "zip");
    expect.push_back({paths[i], bytes});
  }
  const std::string desc = std::string("{\"release_folder\":\"rel\",\"servers\":") + k_servers3 +
                           ",\"files\":[" + files + "]}";
  enum when { k_folders, k_files, k_between };
  const struct {
    const char* name;
    when at;
    int call;
  } rows[] = {{"after the first folder", k_folders, 1},
              {"after the folders", k_between, 0},
              {"after the 1st file", k_files, 2},
              {"after the 3rd file", k_files, 4},
              {"after the 5th file", k_files, 6}};
  s_swap_dest = dest_.substr(0, dest_.size() - 1);
  s_swap_moved = dir_ / "moved";
  s_swap_outside = dir_ / "outside";
  serve(desc);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_EQ(system(("rm -rf '" + dest_ + "' '" + s_swap_moved + "'").c_str()), 0);
    s_swap_calls = 0;
    s_swap_at = row.call;
    if (row.at == k_folders) make_dirs_set_after_folder_hook_for_tests(&swap_destination);
    if (row.at == k_files) ins_hd_writer::set_before_file_hook_for_tests(&swap_destination);
    ASSERT_GE(ins_test::run_checksum_pass(60), 0);
    ASSERT_EQ(choose_files(1), 1);
    const err_code_t made = make_dirs();
    make_dirs_set_after_folder_hook_for_tests(nullptr);
    delete_files();
    if (row.at == k_between) {
      s_swap_at = 1;
      swap_destination();
    }
    const int result = made == 0 ? ins_test::run_install_frames(60) : -2;
    ins_hd_writer::set_before_file_hook_for_tests(nullptr);
    EXPECT_EQ(made, 0u);
    EXPECT_EQ(result, 1);
    ASSERT_GE(s_swap_calls, std::max(row.call, 1));
    // Everything is in the folder that was held.
    struct stat st;
    ASSERT_EQ(lstat(s_swap_dest.c_str(), &st), 0);
    ASSERT_TRUE(S_ISLNK(st.st_mode));
    check_tree(s_swap_moved + "/", expect);
    install_files_kill();
    ASSERT_EQ(unlink(s_swap_dest.c_str()), 0);
    ASSERT_EQ(rename(s_swap_moved.c_str(), s_swap_dest.c_str()), 0);
    std::vector<std::string> outside;
    ins_test::list_tree(dir_.path(), "outside", outside);
    EXPECT_EQ(outside, std::vector<std::string>{"outside/keep.txt"});
  }
}

TEST_F(install_e2e, install_with_nothing_to_install_completes_on_its_first_step) {
  serve(small_release());
  for (file_history_struct& h : sim_info.files) h.versions.back().to_install = 0;
  ASSERT_EQ(make_dirs(), 0u);
  testing::internal::CaptureStdout();
  int next = 0, furthest = 0;
  EXPECT_EQ(install_files(next, -1, furthest), 1);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Start time: "), std::string::npos);
  EXPECT_NE(out.find("end time: "), std::string::npos);
  EXPECT_FALSE(install_pipeline_exists());
  EXPECT_TRUE(gets().empty());
}

}  // namespace
