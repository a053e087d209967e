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
#include <string>
#include <thread>
#include <vector>

#include "app/Installer-f/ins_tasks/ins_url_reader.h"
#include "core/files/err_code.h"
#include "install_harness.h"
#include "support/mirror_server.h"
#include "support/scratch_dir.h"
#include "test_log.h"

namespace {

using ins_test::log_file;
using skr_test::read_file;

constexpr const char* k_servers3 =
    R"([{"name":"m1","path":"/"},{"name":"m2","path":"/"},{"name":"m3","path":"/","refuse":true}])";

// What a file of a release must end up as.
struct expect_t {
  std::string path;
  std::string content;  // bytes, or the link's target
  bool link = false;
  int mode = 0644;
  long long mtime = 0;  // 0: not checked (raw files get the time of writing)
};

// Deterministic bytes standing in for binary data.
std::string pattern(size_t n, int seed) {
  std::string s(n, '\0');
  uint32_t x = 2463534242u + static_cast<uint32_t>(seed) * 7919u;
  for (size_t i = 0; i < n; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    s[i] = static_cast<char>(x & 0xFF);
  }
  return s;
}

std::string b64(const std::string& in) {
  static const char* k = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    const uint32_t v = (uint8_t(in[i]) << 16) | (uint8_t(in[i + 1]) << 8) | uint8_t(in[i + 2]);
    out += k[v >> 18];
    out += k[(v >> 12) & 63];
    out += k[(v >> 6) & 63];
    out += k[v & 63];
  }
  if (i + 1 == in.size()) {
    const uint32_t v = uint8_t(in[i]) << 16;
    out += k[v >> 18];
    out += k[(v >> 12) & 63];
    out += "==";
  } else if (i + 2 == in.size()) {
    const uint32_t v = (uint8_t(in[i]) << 16) | (uint8_t(in[i + 1]) << 8);
    out += k[v >> 18];
    out += k[(v >> 12) & 63];
    out += k[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

// JSON text of a string value (the generator reads JSON).
std::string js(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string file_json(const std::string& path, const std::string& bytes, const std::string& packing,
                      const std::string& extra = "") {
  return "{\"path\":" + js(path) + ",\"content_b64\":\"" + b64(bytes) + "\",\"packing\":\"" + packing + "\"" +
         extra + "}";
}

// 2014-03-03 10:20:30 UTC and 2015-05-05 05:05:06 UTC (even seconds: zip
// stores times to two seconds).
constexpr long long k_t1 = 1393842030;
constexpr long long k_t2 = 1430802306;

// The two releases of the update test. R1: raw files (one empty), a zipped
// executable with a link beside it, a per-folder archive, a name with a
// blank, a file for another system, a file the user will edit, a link that
// becomes a file, a file whose folder goes away, and a batch of small files.
// R2 changes, adds and removes some of them.
struct releases {
  std::string r1, r2;
  std::vector<expect_t> e1, e2;
};

releases make_releases() {
  releases r;
  std::vector<std::string> f1, f2;
  auto both = [&](const std::string& json, const expect_t& e) {
    f1.push_back(json);
    f2.push_back(json);
    r.e1.push_back(e);
    r.e2.push_back(e);
  };
  const std::string sim = pattern(300000, 1);
  both(file_json("sim.bin", sim, "raw"), {"sim.bin", sim});
  both(file_json("empty.txt", "", "raw"), {"empty.txt", ""});
  const std::string tool = "#!/bin/sh\necho tool\n";
  both(file_json("bin/tool", tool, "zip", ",\"mode\":\"755\",\"mtime\":" + std::to_string(k_t1)),
       {"bin/tool", tool, false, 0755, k_t1});
  both("{\"path\":\"bin/Current\",\"link\":\"tool\",\"packing\":\"zip\"}", {"bin/Current", "tool", true, 0777});
  const std::string fa = pattern(5000, 2), fb = pattern(5000, 3), fc = pattern(5000, 4);
  const std::string fb2 = pattern(6000, 33), fd = pattern(4000, 5);
  const std::string tstamp = ",\"mtime\":" + std::to_string(k_t2);
  both(file_json("fonts/a.ttf", fa, "folder", tstamp), {"fonts/a.ttf", fa, false, 0644, k_t2});
  f1.push_back(file_json("fonts/b.ttf", fb, "folder", tstamp));
  r.e1.push_back({"fonts/b.ttf", fb, false, 0644, k_t2});
  f2.push_back(file_json("fonts/b.ttf", fb2, "folder",
                         tstamp + ",\"history\":[{\"content_b64\":\"" + b64(fb) + "\"}]"));
  r.e2.push_back({"fonts/b.ttf", fb2, false, 0644, k_t2});
  f1.push_back(file_json("fonts/c.ttf", fc, "folder", tstamp));
  r.e1.push_back({"fonts/c.ttf", fc, false, 0644, k_t2});
  f2.push_back("{\"path\":\"fonts/c.ttf\",\"packing\":\"folder\",\"gone\":true,\"history\":[{\"content_b64\":\"" +
               b64(fc) + "\"}]}");
  f2.push_back(file_json("fonts/d.ttf", fd, "folder", tstamp));
  r.e2.push_back({"fonts/d.ttf", fd, false, 0644, k_t2});
  both(file_json("docs/with space.txt", "spaced\n", "zip", ",\"mode\":\"600\""),
       {"docs/with space.txt", "spaced\n", false, 0600});
  // Another system's file: never fetched, never written.
  both(file_json("win/only.exe", "MZ", "zip", ",\"os\":2"), {"", ""});
  f1.push_back(file_json("notes/user.txt", "release one\n", "zip"));
  r.e1.push_back({"notes/user.txt", "release one\n"});
  f2.push_back(file_json("notes/user.txt", "release two\n", "zip",
                         ",\"history\":[{\"content_b64\":\"" + b64("release one\n") + "\"}]"));
  r.e2.push_back({"notes/user.txt", "my own edit\n"});  // the user keeps the edit
  f1.push_back("{\"path\":\"lnk/turns_file\",\"link\":\"../sim.bin\",\"packing\":\"zip\"}");
  r.e1.push_back({"lnk/turns_file", "../sim.bin", true, 0777});
  f2.push_back(file_json("lnk/turns_file", "now a file\n", "zip", ",\"history\":[{\"link\":\"../sim.bin\"}]"));
  r.e2.push_back({"lnk/turns_file", "now a file\n"});
  f1.push_back(file_json("old/only.txt", "old\n", "zip"));
  r.e1.push_back({"old/only.txt", "old\n"});
  f2.push_back("{\"path\":\"old/only.txt\",\"packing\":\"zip\",\"gone\":true,\"history\":[{\"content\":\"old\\n\"}]}");
  for (int i = 0; i < 40; ++i) {
    char name[32];
    std::snprintf(name, sizeof(name), "data/f%03d.bin", i);
    const std::string bytes = pattern(1000 + 37 * static_cast<size_t>(i), 100 + i);
    both(file_json(name, bytes, "zip"), {name, bytes});
  }
  f2.push_back(file_json("new/dir/new.txt", "new\n", "zip"));
  r.e2.push_back({"new/dir/new.txt", "new\n"});

  auto join = [](const std::vector<std::string>& v) {
    std::string s;
    for (const std::string& x : v) s += (s.empty() ? "" : ",") + x;
    return s;
  };
  r.r1 = std::string("{\"release_folder\":\"rel\",\"servers\":") + k_servers3 + ",\"files\":[" + join(f1) + "]}";
  r.r2 = std::string("{\"release_folder\":\"rel\",\"servers\":") + k_servers3 + ",\"files\":[" + join(f2) + "]}";
  return r;
}

// Checks every expected file of the installation: bytes (and so MD5),
// link target, mode and modification time; and that nothing else is there
// besides the working folders.
void check_tree(const std::string& dest, const std::vector<expect_t>& expect) {
  std::map<std::string, bool> expected_paths;
  for (const expect_t& e : expect) {
    if (e.path.empty()) continue;
    SCOPED_TRACE(e.path);
    const std::string full = dest + e.path;
    struct stat st;
    ASSERT_EQ(lstat(full.c_str(), &st), 0);
    if (e.link) {
      ASSERT_TRUE(S_ISLNK(st.st_mode));
      char buf[512];
      const ssize_t n = readlink(full.c_str(), buf, sizeof(buf));
      ASSERT_GT(n, 0);
      EXPECT_EQ(std::string(buf, static_cast<size_t>(n)), e.content);
    } else {
      ASSERT_TRUE(S_ISREG(st.st_mode));
      EXPECT_EQ(ins_test::md5_hex(read_file(full)), ins_test::md5_hex(e.content));
      EXPECT_EQ(static_cast<int>(st.st_mode & 07777), e.mode);
      if (e.mtime != 0) {
        EXPECT_EQ(static_cast<long long>(st.st_mtime), e.mtime);
      }
    }
    expected_paths[e.path] = true;
    for (size_t s = e.path.find('/'); s != std::string::npos; s = e.path.find('/', s + 1))
      expected_paths[e.path.substr(0, s + 1)] = true;
  }
  for (const char* w : {"Output/", "Output/FMS plans/", "Output/logbooks/", "Output/replays/", "Output/situations/",
                        "Resources/", "Output/preferences/"})
    expected_paths[w] = true;
  std::vector<std::string> found;
  ins_test::list_tree(dest.substr(0, dest.size() - 1), "", found);
  for (const std::string& f : found) EXPECT_TRUE(expected_paths.count(f)) << "unexpected " << f;
}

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

int thread_count() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') ++n;
    closedir(d);
  }
  return n;
}

class install_e2e : public ::testing::Test {
 protected:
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
    // A file beside the installation that nothing may touch.
    ASSERT_EQ(system(("mkdir -p '" + (dir_ / "outside") + "' && echo keep > '" + (dir_ / "outside/keep.txt") + "'")
                         .c_str()),
              0);
  }
  void TearDown() override {
    install_files_kill();
    checksum_directory_kill();
    ins_set_question_provider(nullptr);
    sim_info = sim_info_struct();
    server_list = UTL_server_info_list();
    dest_dir_path.clear();
    // Nothing was written beside the installation.
    std::vector<std::string> outside;
    ins_test::list_tree(dir_.path(), "outside", outside);
    EXPECT_EQ(outside, std::vector<std::string>{"outside/keep.txt"});
    EXPECT_EQ(read_file(dir_ / "outside/keep.txt"), "keep\n");
  }

  // Writes a release and serves it; rules as given.
  void serve(const std::string& desc, const std::string& rules = "") {
    mirror_.stop();
    std::string err;
    const std::string tree = dir_ / ("tree" + std::to_string(++trees_));
    ASSERT_TRUE(skr_test::make_release(tree, desc, nullptr, &err)) << err;
    skr_test::test_mirror::options o;
    o.root = tree;
    o.rules_json = rules;
    ASSERT_TRUE(mirror_.start(o, &err)) << err;
    ASSERT_TRUE(ins_test::load_release(tree, mirror_, {"m1", "m2", "m3"}));
  }

  // GET requests that reached a mirror.
  std::vector<std::string> gets() {
    std::vector<std::string> out;
    for (const auto& r : mirror_.request_log())
      if (r.method == "GET") out.push_back(r.path);
    return out;
  }

  skr_test::scratch_dir dir_;
  std::string dest_;
  skr_test::test_mirror mirror_;
  int trees_ = 0;
};

TEST_F(install_e2e, install_fresh_then_update_fetches_only_changes_and_keeps_user_edit) {
  const releases r = make_releases();

  // Fresh install of R1 from two working mirrors and one that refuses.
  serve(r.r1);
  ins_test::scripted_answers none;
  std::string why;
  ASSERT_EQ(ins_test::run_whole_install(none), 1) << install_files_get_error(why, false) << " " << why;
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
  EXPECT_EQ(g2, (std::vector<std::string>{"/rel/fonts.zip", "/rel/lnk/turns_file.zip", "/rel/new/dir/new.txt.zip"}));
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

// A small release for the fault tests: one folder archive and two files.
std::string small_release() {
  return std::string("{\"release_folder\":\"rel\",\"servers\":") + k_servers3 + ",\"files\":[" +
         file_json("fonts/a.ttf", pattern(3000, 7), "folder") + "," +
         file_json("fonts/b.ttf", pattern(3000, 8), "folder") + "]}";
}

TEST_F(install_e2e, install_corrupt_archive_is_retried_then_heals) {
  serve(small_release(), R"([{"path":"*fonts.zip","action":"corrupt","offset":200,"count":2}])");
  ins_test::scripted_answers none;
  ASSERT_EQ(ins_test::run_whole_install(none), 1);
  EXPECT_EQ(mirror_.count_requests("fonts.zip"), 3);
  EXPECT_EQ(read_file(dest_ + "fonts/b.ttf"), pattern(3000, 8));
  const std::string log = log_file::get().take();
  size_t retries = 0;
  for (size_t p = log.find("We will retry the file"); p != std::string::npos; p = log.find("We will retry the file", p + 1))
    ++retries;
  EXPECT_EQ(retries, 2u) << log;
}

TEST_F(install_e2e, install_always_corrupt_archive_halts_after_the_budget) {
  // A valid archive with the wrong bytes for b: every download fails its digest.
  serve(small_release(), R"([{"path":"*fonts.zip","action":"rezip","drop":["b.ttf"],"add":{"b.ttf":"evil"}}])");
  server_list.servers.pop_back();  // no refused mirror: every ticket is a download
  ins_test::scripted_answers none;
  ASSERT_EQ(ins_test::run_whole_install(none), 3);
  std::string msg;
  EXPECT_EQ(install_files_get_error(msg, false), ERR_OWN_CORRUPT_CONTENTS);
  EXPECT_EQ(msg, error_str(ERR_OWN_CORRUPT_CONTENTS));
  EXPECT_TRUE(install_pipeline_exists());
  EXPECT_EQ(install_files_kill(), 1);
  EXPECT_FALSE(install_pipeline_exists());
  EXPECT_EQ(mirror_.count_requests("fonts.zip"), 6);  // the first try and five retries
  const std::string log = log_file::get().take();
  EXPECT_NE(log.find("Halting on our 5 bad DL of 6 tickets."), std::string::npos) << log;
  // The error survives the teardown until it is cleared.
  EXPECT_EQ(install_files_get_error(msg, true), ERR_OWN_CORRUPT_CONTENTS);
  EXPECT_EQ(install_files_get_error(msg, false), 0u);
  EXPECT_EQ(msg, "");
}

TEST_F(install_e2e, install_404_halts_with_its_code) {
  serve(small_release(), R"([{"path":"*fonts.zip","action":"status","code":404}])");
  ins_test::scripted_answers none;
  ASSERT_EQ(ins_test::run_whole_install(none), 3);
  std::string msg;
  EXPECT_EQ(install_files_get_error(msg, false), err_make(ERR_FAMILY_HTTP, 404));
  EXPECT_EQ(msg, error_str(err_make(ERR_FAMILY_HTTP, 404)));
  EXPECT_EQ(mirror_.count_requests("fonts.zip"), 1);
  EXPECT_EQ(install_files_kill(), 1);
}

TEST_F(install_e2e, install_kill_mid_transfer_returns_promptly_and_leaves_no_thread) {
  const int baseline = thread_count();
  serve(small_release(), R"([{"path":"*fonts.zip","action":"stall","seconds":60}])");
  ins_test::scripted_answers none;
  auto kill_at = std::chrono::steady_clock::now();
  double kill_seconds = -1;
  const int r = ins_test::run_whole_install(none, 60, [&](int) {
    if (mirror_.count_requests("fonts.zip") == 0) return true;  // not yet in flight
    kill_at = std::chrono::steady_clock::now();
    EXPECT_EQ(install_files_kill(), 1);
    kill_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - kill_at).count();
    return false;
  });
  EXPECT_EQ(r, 0);
  ASSERT_GE(kill_seconds, 0.0);
  EXPECT_LT(kill_seconds, 10.0);  // the stall is 60 s; the cancel ends it within about a second
  EXPECT_FALSE(install_pipeline_exists());
  EXPECT_EQ(ins_url_reader::readers_alive(), 0);
  EXPECT_EQ(thread_count(), baseline);
  struct stat st;
  EXPECT_NE(lstat((dest_ + "fonts/b.ttf").c_str(), &st), 0);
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
