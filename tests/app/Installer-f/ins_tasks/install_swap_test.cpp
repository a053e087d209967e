// An update whose destination is renamed and replaced by a link to another
// folder at a fixed point of the install, and the installation folder's
// descriptor when an install is killed: every file operation of the install
// (folders, the sweep of leftovers, the frameworks' moves, deletions, spools
// and writes) goes through the folder opened before the first folder was
// made, nothing through the link or the destination's path, and the folder
// is let go when the install is killed. And an update raced by another
// process that keeps exchanging a folder of the installation with a link out
// of it, with both resolutions of paths: nothing outside is touched.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/Installer-f/ins_tasks/ins_hd_writer.h"
#include "app/Installer-f/utils/ins_beneath.h"
#include "app/Installer-f/utils/ins_spool.h"
#include "app/Installer-f/utils/ins_state.h"
#include "core/files/paths.h"
#include "install_fixture.h"
#include "install_harness.h"
#include "install_releases.h"
#include "support/entry_swapper.h"
#include "support/scratch_dir.h"

namespace {

using namespace ins_test;

constexpr const char* k_one_mirror = R"([{"name":"m1","path":"/"}])";

std::string release(const std::vector<std::string>& files) {
  std::string joined;
  for (const std::string& f : files) joined += (joined.empty() ? "" : ",") + f;
  return std::string("{\"release_folder\":\"rel\",\"servers\":") + k_one_mirror + ",\"files\":[" +
         joined + "]}";
}

// Release 1 and its update, release 2: a file changed, one added, two files
// and a link removed (one of them the only file of its folder), and two
// files large enough to travel in spools.
struct update_pair {
  std::string r1, r2;
  std::vector<expect_t> e2;  // the installation after the update
};

update_pair make_update() {
  update_pair u;
  const std::string big1 = pattern(20000, 1), big2 = pattern(20000, 2);
  const std::string packed1 = pattern(30000, 3), packed2 = pattern(30000, 4);
  const std::string tool1 = "#!/bin/sh\necho one\n", tool2 = "#!/bin/sh\necho two\n";
  const std::string mode755 = ",\"mode\":\"755\"";
  auto was = [](const std::string& bytes) {
    return ",\"history\":[{\"content_b64\":\"" + b64(bytes) + "\"}]";
  };
  u.r1 = release({
      file_json("Resources/keep.txt", "kept\n", "zip"),
      file_json("Resources/gone.txt", "gone\n", "zip"),
      file_json("Resources/fz/three.txt", "three\n", "zip"),
      R"({"path":"Resources/old_link","link":"keep.txt","packing":"zip"})",
      file_json("bin/tool", tool1, "zip", mode755),
      file_json("data/big.bin", big1, "raw"),
      file_json("data/packed.bin", packed1, "zip"),
  });
  u.r2 = release({
      file_json("Resources/keep.txt", "kept\n", "zip"),
      R"({"path":"Resources/gone.txt","packing":"zip","gone":true,"history":[{"content":"gone\n"}]})",
      R"({"path":"Resources/fz/three.txt","packing":"zip","gone":true,)"
      R"("history":[{"content":"three\n"}]})",
      R"({"path":"Resources/old_link","packing":"zip","gone":true,"history":[{"link":"keep.txt"}]})",
      file_json("Resources/new.txt", "new\n", "zip"),
      file_json("bin/tool", tool2, "zip", mode755 + was(tool1)),
      file_json("data/big.bin", big2, "raw", was(big1)),
      file_json("data/packed.bin", packed2, "zip", was(packed1)),
  });
  u.e2 = {{"Resources/keep.txt", "kept\n"},
          {"Resources/new.txt", "new\n"},
          {"bin/tool", tool2, false, 0755},
          {"data/big.bin", big2},
          {"data/packed.bin", packed2}};
  return u;
}

// What a folder holds: every entry beneath it by its relative path, with
// its kind, permission bits and bytes (their MD5) or link text.
std::map<std::string, std::string> snapshot(const std::string& root) {
  std::vector<std::string> paths;
  list_tree(root, "", paths);
  std::map<std::string, std::string> out;
  for (const std::string& p : paths) {
    const std::string full = root + "/" + p;
    struct stat st;
    if (lstat(full.c_str(), &st) != 0) {
      out[p] = "unreadable";
      continue;
    }
    char mode[16];
    std::snprintf(mode, sizeof mode, "%04o ", static_cast<unsigned>(st.st_mode & 07777));
    std::string what = mode;
    if (S_ISDIR(st.st_mode)) {
      what += "folder";
    } else if (S_ISLNK(st.st_mode)) {
      char text[512];
      const ssize_t n = readlink(full.c_str(), text, sizeof text);
      what += "link " + std::string(text, n > 0 ? static_cast<size_t>(n) : 0);
    } else if (S_ISREG(st.st_mode)) {
      what += "file " + md5_hex(read_file(full));
    } else {
      what += "other";
    }
    out[p] = what;
  }
  return out;
}

std::set<std::string> names_beside(const std::string& folder) {
  const std::vector<std::string> names = skr_test::names_in(folder);
  return {names.begin(), names.end()};
}

// What an interrupted install and a user's plug-in leave in an installation:
// the writer's temporary files at the top and in a folder the update writes
// into, and a framework whose "Current" is a real folder instead of a link.
void plant(const std::string& root) {
  ASSERT_TRUE(skr_test::write_file(root + "/.skr-sim.bin-a1b2c3", "left over"));
  ASSERT_TRUE(skr_test::write_file(root + "/Resources/.skr-new.txt-d4e5f6", "left over"));
  const std::string current = root + "/Resources/plugins/ZUNO.framework/Versions/Current";
  ASSERT_EQ(system(("mkdir -p '" + current + "'").c_str()), 0);
  ASSERT_TRUE(skr_test::write_file(current + "/x.txt", "x\n"));
  ASSERT_EQ(chmod((current + "/x.txt").c_str(), 0644), 0);
}

// The swap: the destination renamed to s_moved and a link to s_other put in
// its place, once, at the s_swap_at-th call.
std::string s_dest, s_moved, s_other;
int s_calls = 0, s_swap_at = 0;
bool s_swapped = false;
void swap_destination() {
  if (++s_calls != s_swap_at) return;
  EXPECT_EQ(rename(s_dest.c_str(), s_moved.c_str()), 0);
  EXPECT_EQ(symlink(s_other.c_str(), s_dest.c_str()), 0);
  s_swapped = true;
}

// Descriptors of this process open on something inside the other folder
// (a spool there shows as "<folder>/#<inode> (deleted)"), counted before
// every file the writer writes.
std::atomic<int> s_open_in_other{0};
void count_open_in_other() {
  DIR* d = opendir("/proc/self/fd");
  if (d == nullptr) return;
  while (const dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    char text[4096];
    const ssize_t n =
        readlink(("/proc/self/fd/" + std::string(e->d_name)).c_str(), text, sizeof text);
    if (n <= 0) continue;
    const std::string target(text, static_cast<size_t>(n));
    if (target == s_other || target.compare(0, s_other.size() + 1, s_other + "/") == 0)
      s_open_in_other.fetch_add(1);
  }
  closedir(d);
}

// Descriptors of this process open on the folder `folder` itself.
int descriptors_on(const std::string& folder) {
  int count = 0;
  DIR* d = opendir("/proc/self/fd");
  if (d == nullptr) return -1;
  while (const dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    char text[4096];
    const ssize_t n =
        readlink(("/proc/self/fd/" + std::string(e->d_name)).c_str(), text, sizeof text);
    if (n > 0 && std::string(text, static_cast<size_t>(n)) == folder) ++count;
  }
  closedir(d);
  return count;
}

class install_swap : public install_mirror_fixture {
 protected:
  install_swap() : install_mirror_fixture(1) {}
  void TearDown() override {
    make_dirs_set_after_folder_hook_for_tests(nullptr);
    ins_hd_writer::set_before_file_hook_for_tests(nullptr);
    install_mirror_fixture::TearDown();
  }
};

TEST_F(install_swap, an_update_never_follows_the_destination_swapped_for_a_link) {
  ins_spool_set_threshold_for_tests(4096);
  const update_pair u = make_update();
  const std::string dest = dest_.substr(0, dest_.size() - 1);
  const std::string base = dir_ / "base";
  s_dest = dest;
  s_moved = dir_ / "moved";
  s_other = dir_ / "other";

  // Release 1 installed once; every row updates a copy of it.
  serve(u.r1);
  scripted_answers none;
  ASSERT_EQ(run_whole_install(none), 1);
  install_files_kill();
  ASSERT_EQ(system(("cp -a '" + dest + "' '" + base + "'").c_str()), 0);
  serve(u.r2);

  std::vector<expect_t> expect = u.e2;
  expect.push_back({"Resources/plugins/ZUNO.framework/Versions/_Current/x.txt", "x\n"});

  enum when { k_after_first_folder, k_before_deletions, k_before_spools };
  const struct {
    const char* name;
    when at;
    bool closing_slash;  // the destination as given ends in "/"
  } rows[] = {
      {"after make_dirs' first folder (before the sweep and the moves)", k_after_first_folder,
       true},
      {"after make_dirs, before the deletions", k_before_deletions, true},
      {"after the deletions, before the spools and the writes", k_before_spools, true},
      {"no closing '/': after make_dirs' first folder", k_after_first_folder, false},
      {"no closing '/': before the deletions", k_before_deletions, false},
      {"no closing '/': before the spools and the writes", k_before_spools, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_EQ(system(("rm -rf '" + dest + "' '" + s_moved + "' '" + s_other + "' && cp -a '" +
                      base + "' '" + dest + "' && cp -a '" + base + "' '" + s_other + "'")
                         .c_str()),
              0);
    plant(dest);
    plant(s_other);
    const std::map<std::string, std::string> other_before = snapshot(s_other);
    std::set<std::string> beside = names_beside(dir_.path());
    beside.insert("moved");

    dest_dir_path = row.closing_slash ? dest_ : dest;
    s_calls = 0;
    s_swap_at = 1;
    s_swapped = false;
    s_open_in_other = 0;
    if (row.at == k_after_first_folder)
      make_dirs_set_after_folder_hook_for_tests(&swap_destination);
    ins_hd_writer::set_before_file_hook_for_tests(&count_open_in_other);
    ASSERT_EQ(run_checksum_pass(60), 0);
    ASSERT_EQ(choose_files(1), 1);
    const err_code_t made = make_dirs();
    make_dirs_set_after_folder_hook_for_tests(nullptr);
    if (row.at == k_before_deletions) swap_destination();
    delete_files();
    if (row.at == k_before_spools) swap_destination();
    const int result = made == 0 ? run_install_frames(60) : -2;
    ins_hd_writer::set_before_file_hook_for_tests(nullptr);
    std::string why;
    EXPECT_EQ(made, 0u);
    EXPECT_EQ(result, 1) << install_files_get_error(why, true) << " " << why;
    ASSERT_TRUE(s_swapped);

    // The other folder is as it was: nothing deleted, swept, moved, made or
    // written there, and nothing of the install was ever open in it.
    EXPECT_EQ(snapshot(s_other), other_before);
    EXPECT_EQ(s_open_in_other.load(), 0);
    // The folder that was held holds release 2: the removed files, link and
    // folder gone, the leftovers swept, the framework's folder moved aside.
    check_tree(s_moved + "/", expect);
    // Nothing was made beside the installation.
    EXPECT_EQ(names_beside(dir_.path()), beside);

    install_files_kill();
    dest_dir_path = dest_;
  }
}

// The installation's folder Deep/a/b as one release and its update have it:
// files the update changes, files and a folder's only file it removes, files
// and a link it adds, and a file large enough to travel in a spool. `out`
// holds, outside the installation, an entry of every name the two releases
// give beneath Deep/a/b/.
struct deep_update {
  std::string r1, r2;
  std::vector<std::string> changed, gone, added;  // names beneath Deep/a/b/
  std::map<std::string, std::string> after;       // name -> the update's bytes
};

deep_update make_deep_update() {
  deep_update u;
  std::vector<std::string> f1, f2;
  auto was = [](const std::string& bytes) {
    return ",\"history\":[{\"content_b64\":\"" + b64(bytes) + "\"}]";
  };
  const std::string kept = file_json("Top/keep.txt", "kept\n", "zip");
  f1.push_back(kept);
  f2.push_back(kept);
  for (int i = 0; i < 6; ++i) {
    const std::string name = "w" + std::to_string(i) + ".txt";
    const std::string one = "one " + std::to_string(i) + "\n", two = "two " + std::to_string(i);
    f1.push_back(file_json("Deep/a/b/" + name, one, "zip"));
    f2.push_back(file_json("Deep/a/b/" + name, two, "zip", was(one)));
    u.changed.push_back(name);
    u.after[name] = two;
  }
  const std::string big1 = pattern(20000, 11), big2 = pattern(20000, 12);
  f1.push_back(file_json("Deep/a/b/big.bin", big1, "raw"));
  f2.push_back(file_json("Deep/a/b/big.bin", big2, "raw", was(big1)));
  u.changed.push_back("big.bin");
  u.after["big.bin"] = big2;
  std::vector<std::string> gone;
  for (int i = 0; i < 6; ++i) gone.push_back("g" + std::to_string(i) + ".txt");
  gone.push_back("c/only.txt");
  for (const std::string& name : gone) {
    f1.push_back(file_json("Deep/a/b/" + name, "gone " + name, "zip"));
    f2.push_back(R"({"path":")" + std::string("Deep/a/b/") + name +
                 R"(","packing":"zip","gone":true)" + was("gone " + name) + "}");
    u.gone.push_back(name);
  }
  for (int i = 0; i < 3; ++i) {
    const std::string name = "n" + std::to_string(i) + ".txt";
    f2.push_back(file_json("Deep/a/b/" + name, "new " + name, "zip"));
    u.added.push_back(name);
    u.after[name] = "new " + name;
  }
  f2.push_back(R"({"path":"Deep/a/b/l","link":"w0.txt","packing":"zip"})");
  u.added.push_back("l");
  u.r1 = release(f1);
  u.r2 = release(f2);
  return u;
}

// One halt of an install: its code and the text the page shows.
struct halt_t {
  err_code_t code;
  std::string message;
};

// install_files once per frame until it stops, each halt read, cleared and
// kept in `halts`, and answered as the run page's error dialog would be:
// carried on past, or given up (the install killed). Returns the last
// result, or -1 when the install did not end in time.
int run_install_answering(bool carry_on, std::vector<halt_t>& halts, double timeout_s) {
  int next = 0, furthest = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_s);
  while (std::chrono::steady_clock::now() < end) {
    const int r = install_files(next, -1, furthest);
    if (r == k_install_halted) {
      std::string why;
      const err_code_t code = install_files_get_error(why, true);
      halts.push_back({code, why});
      if (carry_on) continue;
      install_files_kill();
      return r;
    }
    if (r != k_install_busy) return r;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));  // one frame
  }
  return -1;
}

// What the halted install's question is answered with on the run page when
// the user carries on. Returns the install's last result (1 done) or -1 when
// it did not end in time; `halts` counts the questions.
int run_install_carrying_on(int& halts, double timeout_s) {
  std::vector<halt_t> asked;
  const int r = run_install_answering(true, asked, timeout_s);
  halts += static_cast<int>(asked.size());
  return r;
}

class install_swap_race : public install_swap, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    install_swap::SetUp();
    ins_install_root::force_walk_for_tests(GetParam());
  }
  void TearDown() override {
    ins_install_root::force_walk_for_tests(false);
    install_swap::TearDown();
  }
};

INSTANTIATE_TEST_SUITE_P(Resolution, install_swap_race, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "walk" : "openat2"; });

// Another process exchanges the folder Deep/a with a link to a folder outside
// the installation, as fast as it can, while an update deletes and writes in
// Deep/a/b/: whatever each lookup meets, the outside folder (which holds an
// entry of every name the update touches) keeps every name, kind, mode and
// byte, and what the update does lands in the installation.
TEST_P(install_swap_race, an_update_racing_a_folder_exchanged_with_a_link_stays_inside) {
  ins_spool_set_threshold_for_tests(4096);
  const deep_update u = make_deep_update();
  const std::string dest = dest_.substr(0, dest_.size() - 1);
  const std::string base = dir_ / "base", out = dir_ / "out";

  serve(u.r1);
  scripted_answers none;
  ASSERT_EQ(run_whole_install(none), 1);
  install_files_kill();
  ASSERT_EQ(system(("cp -a '" + dest + "' '" + base + "'").c_str()), 0);
  // The link the exchanges put in Deep/a's place: Deep/a/b then names out/b.
  ASSERT_EQ(symlink("../../out", (base + "/Deep/out").c_str()), 0);
  ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
  ASSERT_EQ(mkdir((out + "/b").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((out + "/b/c").c_str(), 0700), 0);
  for (const auto* names : {&u.changed, &u.gone, &u.added})
    for (const std::string& name : *names) {
      const std::string path = out + "/b/" + name;
      ASSERT_TRUE(skr_test::write_file(path, "outside " + name));
      ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    }
  const std::map<std::string, std::string> out_before = snapshot(out);
  serve(u.r2);

  // Bounded by a count; each round races a whole update, from its
  // deletions to its end.
  constexpr int k_rounds = 8;
  // What the rounds did in the installation, and what the race held up:
  // the questions of writes that failed and the deletions and writes that
  // never happened.
  int deleted = 0, written = 0, held_up = 0;
  for (int round = 0; round < k_rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ASSERT_EQ(system(("rm -rf '" + dest + "' && cp -a '" + base + "' '" + dest + "'").c_str()), 0);
    ASSERT_EQ(run_checksum_pass(60), 0);
    {
      answer_scope scope(none);
      ASSERT_EQ(choose_files(1), 1);
    }
    ASSERT_EQ(make_dirs(), 0u);
    int result = 0;
    long swaps = 0;
    {
      skr_test::entry_swapper swap(dest + "/Deep/a", dest + "/Deep/out");
      ASSERT_TRUE(swap.started()) << "renameat2: " << swap.error();
      delete_files();
      result = run_install_carrying_on(held_up, 60);
      swap.stop();
      ASSERT_EQ(swap.error(), 0);
      swaps = swap.swaps();
    }
    install_files_kill();
    EXPECT_EQ(result, k_install_done);
    EXPECT_GT(swaps, 1);

    // Nothing outside was written, made, removed or changed.
    ASSERT_EQ(snapshot(out), out_before);

    // Whichever name the folder ended under, what the update did is in it.
    struct stat st;
    ASSERT_EQ(lstat((dest + "/Deep/a").c_str(), &st), 0);
    const std::string b = dest + (S_ISDIR(st.st_mode) ? "/Deep/a/b/" : "/Deep/out/b/");
    for (const std::string& name : u.gone) {
      const bool gone = lstat((b + name).c_str(), &st) != 0;
      ++(gone ? deleted : held_up);
    }
    for (const auto& [name, bytes] : u.after) {
      const bool now = lstat((b + name).c_str(), &st) == 0 && read_file(b + name) == bytes;
      ++(now ? written : held_up);
    }
  }
  EXPECT_TRUE(none.asked.empty());
  // The race let part of the updates through and held up some of them: the
  // exchanges struck while the updates worked.
  EXPECT_GT(deleted, 0);
  EXPECT_GT(written, 0);
  EXPECT_GT(held_up, 0);
}

TEST_F(install_swap, install_files_kill_lets_go_of_the_installation_folder) {
  ins_spool_set_threshold_for_tests(4096);
  const update_pair u = make_update();
  const std::string dest = dest_.substr(0, dest_.size() - 1);
  serve(u.r1);
  const struct {
    const char* name;
    bool pipeline_built;
  } rows[] = {{"killed after make_dirs", false}, {"killed in the middle of the install", true}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_EQ(system(("rm -rf '" + dest + "'").c_str()), 0);
    ASSERT_EQ(run_checksum_pass(60), 0);
    ASSERT_EQ(choose_files(1), 1);
    const int before = descriptors_on(dest);
    ASSERT_EQ(make_dirs(), 0u);
    // make_dirs holds the folder for the install.
    EXPECT_EQ(descriptors_on(dest), before + 1);
    if (row.pipeline_built) {
      int next = 0, furthest = 0;
      EXPECT_EQ(install_files(next, -1, furthest), 0);
      EXPECT_TRUE(install_pipeline_exists());
    }
    EXPECT_EQ(install_files_kill(), 1);
    EXPECT_FALSE(install_pipeline_exists());
    EXPECT_EQ(descriptors_on(dest), before);
  }
}

// The same fixture, for installs over folders moved out behind links.
class install_link_out : public install_swap_race {};

INSTANTIATE_TEST_SUITE_P(Resolution, install_link_out, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "walk" : "openat2"; });

// Folders of an installed copy moved out of it and left as links, as a user
// who moved a large folder to another disk has them: a relative link, an
// absolute one, a chain of two links and a link through "..". The checksum
// pass cannot check the five files beneath them (it never reads outside);
// the install neither takes them as present nor writes through the links:
// it halts on each with its full path and reason, updates the rest when
// carried on, stops when given up, and writes nothing outside. The same
// whether the catalogue is a new release's or the one the install left,
// which holds the files as present and unchanged.
TEST_P(install_link_out, files_beneath_links_out_halt_the_install_and_nothing_outside_is_written) {
  const std::string dest = dest_.substr(0, dest_.size() - 1);
  const std::string base = dir_ / "base", out = dir_ / "out";
  auto was = [](const std::string& bytes) {
    return ",\"history\":[{\"content_b64\":\"" + b64(bytes) + "\"}]";
  };
  // The files beneath the folders that are moved out.
  const std::vector<std::string> beneath = {"Rel/a.txt", "Rel/sub/b.txt", "Abs/c.txt",
                                            "Chain/d.txt", "Dots/e.txt"};
  std::vector<std::string> f1 = {file_json("Top/keep.txt", "kept\n", "zip")};
  std::vector<std::string> f2 = {file_json("Top/keep.txt", "kept 2\n", "zip", was("kept\n")),
                                 file_json("New/f.txt", "new\n", "zip")};
  for (const std::string& p : beneath) {
    f1.push_back(file_json(p, "one " + p, "zip"));
    f2.push_back(file_json(p, "two " + p, "zip", was("one " + p)));
  }
  const std::string r1 = release(f1), r2 = release(f2);

  serve(r1);
  scripted_answers none;
  ASSERT_EQ(run_whole_install(none), 1);
  install_files_kill();
  ASSERT_EQ(system(("cp -a '" + dest + "' '" + base + "'").c_str()), 0);

  const struct {
    const char* name;
    bool new_release;  // r2 read afresh; else r1 as its install left the catalogue
    bool carry_on;     // the halts' answer
  } rows[] = {
      {"an update, carried on past every halt", true, true},
      {"the same release checked again, carried on", false, true},
      {"an update given up at its first halt", true, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_EQ(system(("rm -rf '" + dest + "' '" + out + "' && cp -a '" + base + "' '" + dest +
                      "' && mkdir '" + out + "'")
                         .c_str()),
              0);
    // Moved out: Rel relative, Abs absolute, Chain through a second link,
    // Dots through "..".
    for (const char* f : {"Rel", "Abs", "Chain", "Dots"}) {
      std::string lower = f;
      lower[0] = static_cast<char>(lower[0] - 'A' + 'a');
      ASSERT_EQ(rename((dest + "/" + f).c_str(), (out + "/" + lower).c_str()), 0);
    }
    ASSERT_EQ(symlink("../out/rel", (dest + "/Rel").c_str()), 0);
    ASSERT_EQ(symlink((out + "/abs").c_str(), (dest + "/Abs").c_str()), 0);
    ASSERT_EQ(symlink("Hop", (dest + "/Chain").c_str()), 0);
    ASSERT_EQ(symlink("../out/chain", (dest + "/Hop").c_str()), 0);
    ASSERT_EQ(symlink("Top/../../out/dots", (dest + "/Dots").c_str()), 0);
    const std::map<std::string, std::string> out_before = snapshot(out);

    if (row.new_release) {
      serve(r2);
    } else {
      serve(r1);
      for (file_history_struct& h : sim_info.files) {
        h.versions.back().ondisk_signature = h.versions.back().signature;
        h.versions.back().unchanged = 1;
      }
    }
    EXPECT_EQ(run_checksum_pass(60), static_cast<int>(beneath.size()));
    {
      answer_scope scope(none);
      ASSERT_EQ(choose_files(1), 1);
    }
    EXPECT_TRUE(none.asked.empty());
    ASSERT_EQ(make_dirs(), 0u);
    delete_files();
    std::vector<halt_t> halts;
    const int result = run_install_answering(row.carry_on, halts, 60);
    install_files_kill();

    // A halt for each file beneath a link out, in order, with its path and
    // the reason in its own words; the install completes only when carried
    // on past them all.
    const size_t want_halts = row.carry_on ? beneath.size() : 1;
    ASSERT_EQ(halts.size(), want_halts);
    for (size_t i = 0; i < want_halts; ++i) {
      EXPECT_EQ(halts[i].code, ERR_OWN_LEADS_OUT);
      EXPECT_EQ(halts[i].message, dest_ + beneath[i] + ": " + error_str(ERR_OWN_LEADS_OUT));
    }
    EXPECT_EQ(result, row.carry_on ? k_install_done : k_install_halted);

    // Nothing outside was written, made, removed or changed.
    EXPECT_EQ(snapshot(out), out_before);
    // The rest of the update is in place when carried on.
    if (row.carry_on && row.new_release) {
      EXPECT_EQ(read_file(dest_ + "Top/keep.txt"), "kept 2\n");
      EXPECT_EQ(read_file(dest_ + "New/f.txt"), "new\n");
    }
  }

  // The folders back in place: a new pass over the same catalogue checks
  // the files, and the install writes them with no halt left from before.
  ASSERT_EQ(system(("rm -rf '" + dest + "' && cp -a '" + base + "' '" + dest + "'").c_str()), 0);
  ASSERT_EQ(run_checksum_pass(60), 0);
  ASSERT_EQ(choose_files(1), 1);
  ASSERT_EQ(make_dirs(), 0u);
  delete_files();
  std::vector<halt_t> halts;
  EXPECT_EQ(run_install_answering(false, halts, 60), k_install_done);
  EXPECT_TRUE(halts.empty());
  for (const std::string& p : beneath) EXPECT_EQ(read_file(dest_ + p), "two " + p);
}

// Scenery beneath a link out of the copy: a file of a block the user still
// chose halts the install with its path and reason; one of a block no
// longer chosen is neither written, deleted nor halted on (the install
// would only have removed it), and nothing outside is touched.
TEST_P(install_link_out, scenery_beneath_a_link_out_halts_only_inside_the_chosen_area) {
  const std::string dest = dest_.substr(0, dest_.size() - 1);
  const std::string out = dir_ / "out";
  const std::string kept = "Global Scenery/Pack/kept.dsf",
                    dropped = "Global Scenery/Pack/dropped.dsf";
  serve(release(
      {file_json("Top/keep.txt", "kept\n", "zip"),
       file_json(kept, "kept block\n", "zip", R"(,"scenery":true,"block":[10,13,10,13])"),
       file_json(dropped, "dropped block\n", "zip", R"(,"scenery":true,"block":[0,0,0,0])")}));
  stg.scenery_wanted[10][13] = 1;
  stg.scenery_wanted[0][0] = 1;
  scripted_answers none;
  ASSERT_EQ(run_whole_install(none), 1);
  install_files_kill();
  ASSERT_EQ(read_file(dest_ + dropped), "dropped block\n");

  // The scenery folder moved to another place and left as a link; the
  // block of `dropped` is no longer chosen.
  ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
  ASSERT_EQ(rename((dest + "/Global Scenery").c_str(), (out + "/scenery").c_str()), 0);
  ASSERT_EQ(symlink("../out/scenery", (dest + "/Global Scenery").c_str()), 0);
  const std::map<std::string, std::string> out_before = snapshot(out);
  stg.scenery_wanted[0][0] = 0;

  EXPECT_EQ(run_checksum_pass(60), 2);
  recalc_disk_sizes();
  EXPECT_EQ(stg.files_to_install, 1);  // the halt on `kept`
  EXPECT_EQ(stg.files_to_delete, 0);
  {
    answer_scope scope(none);
    ASSERT_EQ(choose_files(1), 1);
  }
  EXPECT_TRUE(none.asked.empty());
  ASSERT_EQ(make_dirs(), 0u);
  delete_files();
  std::vector<halt_t> halts;
  EXPECT_EQ(run_install_answering(true, halts, 60), k_install_done);
  ASSERT_EQ(halts.size(), 1u);
  EXPECT_EQ(halts[0].code, ERR_OWN_LEADS_OUT);
  EXPECT_EQ(halts[0].message, dest_ + kept + ": " + error_str(ERR_OWN_LEADS_OUT));
  EXPECT_EQ(snapshot(out), out_before);
}

// A pass over a destination that does not exist (a new copy) clears what an
// earlier pass over another copy found it could not check: installing the
// same catalogue into the new folder writes every file and halts on none.
TEST_P(install_link_out, a_new_copy_never_halts_on_what_a_pass_over_another_copy_could_not_check) {
  const std::string dest = dest_.substr(0, dest_.size() - 1);
  const std::string out = dir_ / "out";
  const std::vector<std::string> files = {"Top/keep.txt", "Rel/a.txt", "Rel/sub/b.txt"};
  std::vector<std::string> f;
  for (const std::string& p : files) f.push_back(file_json(p, "one " + p, "zip"));
  serve(release(f));
  scripted_answers none;
  ASSERT_EQ(run_whole_install(none), 1);
  install_files_kill();
  ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
  ASSERT_EQ(rename((dest + "/Rel").c_str(), (out + "/rel").c_str()), 0);
  ASSERT_EQ(symlink("../out/rel", (dest + "/Rel").c_str()), 0);
  ASSERT_EQ(run_checksum_pass(60), 2);  // the two files beneath Rel

  dest_dir_path = dir_ / "second/";
  ASSERT_EQ(run_checksum_pass(60), 0);
  ASSERT_EQ(choose_files(1), 1);
  ASSERT_EQ(make_dirs(), 0u);
  delete_files();
  std::vector<halt_t> halts;
  EXPECT_EQ(run_install_answering(false, halts, 60), k_install_done);
  EXPECT_TRUE(halts.empty()) << halts.front().message;
  for (const std::string& p : files) EXPECT_EQ(read_file(dir_ / ("second/" + p)), "one " + p);
}

// A folder swapped for a link out of the copy after the check and before
// the writer reaches it: the writer refuses the file with the reason the
// check gives for the same case, and the install halts on it at once, in
// the same words (the file's full path and the reason), its archive fetched
// once (a new download cannot change where it would go).
TEST_P(install_link_out,
       a_file_whose_folder_leads_out_when_written_halts_at_once_in_the_same_words) {
  const std::string dest = dest_.substr(0, dest_.size() - 1);
  const std::string out = dir_ / "out";
  auto was = [](const std::string& bytes) {
    return ",\"history\":[{\"content_b64\":\"" + b64(bytes) + "\"}]";
  };
  serve(release(
      {file_json("Top/keep.txt", "kept\n", "zip"), file_json("Rel/a.txt", "one\n", "zip")}));
  scripted_answers none;
  ASSERT_EQ(run_whole_install(none), 1);
  install_files_kill();
  serve(release({file_json("Top/keep.txt", "kept\n", "zip"),
                 file_json("Rel/a.txt", "two\n", "zip", was("one\n"))}));
  ASSERT_EQ(run_checksum_pass(60), 0);
  {
    answer_scope scope(none);
    ASSERT_EQ(choose_files(1), 1);
  }
  ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
  ASSERT_EQ(rename((dest + "/Rel").c_str(), (out + "/rel").c_str()), 0);
  ASSERT_EQ(symlink("../out/rel", (dest + "/Rel").c_str()), 0);
  const std::map<std::string, std::string> out_before = snapshot(out);
  ASSERT_EQ(make_dirs(), 0u);
  delete_files();
  ASSERT_TRUE(mirror_.clear_log());
  std::vector<halt_t> halts;
  EXPECT_EQ(run_install_answering(false, halts, 60), k_install_halted);
  ASSERT_EQ(halts.size(), 1u);
  EXPECT_EQ(halts[0].code, ERR_OWN_LEADS_OUT);
  EXPECT_EQ(halts[0].message, dest_ + "Rel/a.txt: " + error_str(ERR_OWN_LEADS_OUT));
  EXPECT_EQ(mirror_.count_requests("Rel/a.txt"), 1);
  EXPECT_EQ(snapshot(out), out_before);
}

// How many times `part` occurs in `text`.
int count_of(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Link entries of a release judged as the file system would follow them,
// through a link already in the copy (`data/up` leading to the copy's top,
// put there by the user or by the same release just before): one that
// leads out of the copy so, to a file or a folder, or by its letters alone,
// halts the install at once with its full path and the reason in its own
// words, its archive fetched once (a new download cannot change it), and is
// never made; nothing outside is touched. One that stays inside through the
// inner link is installed.
TEST_P(install_link_out, a_link_entry_leading_out_through_an_inner_link_halts_at_once_naming_it) {
  const std::string dest = dest_.substr(0, dest_.size() - 1);
  const std::string out = dir_ / "OUT";
  ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
  ASSERT_EQ(mkdir((out + "/d").c_str(), 0755), 0);
  ASSERT_TRUE(skr_test::write_file(out + "/t.txt", "outside\n"));
  const std::map<std::string, std::string> out_before = snapshot(out);
  auto link = [](const std::string& path, const std::string& target, const char* packing) {
    return "{\"path\":" + js(path) + ",\"link\":" + js(target) + ",\"packing\":\"" + packing +
           "\"}";
  };
  const std::string keep = file_json("Top/keep.txt", "kept\n", "zip");
  const struct {
    const char* name;
    bool up_in_copy;  // data/up -> ".." is in the copy before the install
    std::vector<std::string> files;
    const char* archive;  // what the mirror serves the refused link in
    bool halts;
  } rows[] = {
      {"to a file through a link in the copy",
       true,
       {keep, link("data/esc", "up/../OUT/t.txt", "zip")},
       "data/esc.zip",
       true},
      {"to a folder through a link in the copy",
       true,
       {keep, link("data/esc", "up/../OUT/d", "zip")},
       "data/esc.zip",
       true},
      {"through a link the release made just before",
       false,
       {keep, link("data/up", "..", "folder"), link("data/esc", "up/../OUT/t.txt", "folder")},
       "data.zip",
       true},
      {"by its letters: up and out",
       false,
       {keep, link("data/esc", "../../OUT/t.txt", "zip")},
       "data/esc.zip",
       true},
      {"by its letters: absolute",
       false,
       {keep, link("data/esc", out + "/t.txt", "zip")},
       "data/esc.zip",
       true},
      {"by its letters: down, then further up",
       false,
       {keep, link("data/esc", "a/b/../../../../OUT", "zip")},
       "data/esc.zip",
       true},
      {"inside through a link in the copy",
       true,
       {keep, link("data/esc", "up/Top/keep.txt", "zip")},
       "data/esc.zip",
       false},
      {"inside through a link the release made just before",
       false,
       {keep, link("data/up", "..", "folder"), link("data/esc", "up/Top", "folder")},
       "data.zip",
       false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_EQ(system(("rm -rf '" + dest + "'").c_str()), 0);
    if (row.up_in_copy) {
      ASSERT_EQ(system(("mkdir -p '" + dest + "/data'").c_str()), 0);
      ASSERT_EQ(symlink("..", (dest + "/data/up").c_str()), 0);
    }
    serve(release(row.files));
    ASSERT_EQ(run_checksum_pass(60), 0);
    scripted_answers none;
    {
      answer_scope scope(none);
      ASSERT_EQ(choose_files(1), 1);
    }
    EXPECT_TRUE(none.asked.empty());
    ASSERT_EQ(make_dirs(), 0u);
    delete_files();
    ASSERT_TRUE(mirror_.clear_log());
    log_file::get().take();
    std::vector<halt_t> halts;
    const int result = run_install_answering(false, halts, 60);
    install_files_kill();
    const std::string log = log_file::get().take();
    EXPECT_EQ(mirror_.count_requests(row.archive), 1);
    EXPECT_EQ(snapshot(out), out_before);
    struct stat st;
    if (row.halts) {
      EXPECT_EQ(result, k_install_halted);
      EXPECT_EQ(halts.size(), 1u);
      if (halts.empty()) continue;
      EXPECT_EQ(halts[0].code, ERR_OWN_LINK_LEADS_OUT) << error_str(halts[0].code);
      // The refusal names the link by its full path, with the reason, once.
      const std::string reason = error_str(ERR_OWN_LINK_LEADS_OUT);
      const std::string named = dest_ + "data/esc: " + reason;
      EXPECT_EQ(count_of(log, "Error processing " + named), 1) << log;
      // The page's text names the link too: its full path, then the reason.
      EXPECT_EQ(halts[0].message, named);
      EXPECT_NE(lstat((dest_ + "data/esc").c_str(), &st), 0);
    } else {
      EXPECT_EQ(result, k_install_done);
      EXPECT_TRUE(halts.empty()) << halts.front().message;
      EXPECT_EQ(read_file(dest_ + "Top/keep.txt"), "kept\n");
      ASSERT_EQ(lstat((dest_ + "data/esc").c_str(), &st), 0);
      EXPECT_TRUE(S_ISLNK(st.st_mode));
      EXPECT_EQ(read_file(dest_ + "data/esc" + (row.up_in_copy ? "" : "/keep.txt")), "kept\n");
    }
    // The release's own inner link is in place, as the link after it was
    // judged through it.
    if (!row.up_in_copy && row.files.size() == 3) {
      char text[8] = {};
      EXPECT_EQ(readlink((dest_ + "data/up").c_str(), text, sizeof text - 1), 2);
      EXPECT_STREQ(text, "..");
    }
  }
}

// A link entry judged inside through an inner link of the copy that a later
// entry re-aims: the copy holds data/up -> sub, so the release's data/esc
// (up/../OUT/t.txt) and data/esc2 (up/../OUT/d) stay inside when made, until
// data/up is made "..". Whatever the order the archives are written in (one
// at a time in the release's order, or side by side) and whether data/up is
// re-aimed by the same install or by the next update, the install ends with
// no link of the release leading out: it halts with the first such link's
// full path and the reason in its own words, and neither link is left in
// place (carried on, it completes without them). A link that stays inside
// through the re-aimed one (data/fine) is kept, and so is a link of the
// user's own at a link entry's path, which the installer did not make, and a
// release's link that the user's own link on its way turned into a loop (it
// leads nowhere). Nothing outside is touched.
TEST_P(install_link_out, a_link_re_aimed_out_by_a_later_entry_is_judged_again_and_never_left) {
  const std::string dest = dest_.substr(0, dest_.size() - 1);
  const std::string out = dir_ / "OUT";
  ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
  ASSERT_EQ(mkdir((out + "/d").c_str(), 0755), 0);
  ASSERT_TRUE(skr_test::write_file(out + "/t.txt", "outside\n"));
  const std::map<std::string, std::string> out_before = snapshot(out);
  auto link = [](const std::string& path, const std::string& target, const std::string& extra) {
    return "{\"path\":" + js(path) + ",\"link\":" + js(target) + ",\"packing\":\"zip\"" + extra +
           "}";
  };
  const std::string keep = file_json("Top/keep.txt", "kept\n", "zip"),
                    sub = file_json("data/sub/s.txt", "sub\n", "zip"),
                    up_sub = link("data/up", "sub", ""),
                    up_top = link("data/up", "..", ",\"history\":[{\"link\":\"sub\"}]"),
                    esc = link("data/esc", "up/../OUT/t.txt", ""),
                    esc2 = link("data/esc2", "up/../OUT/d", ""),
                    fine = link("data/fine", "up/Top/keep.txt", ""),
                    mine = link("data/mine", "sub/s.txt", ""),
                    loopy = link("data/loopy", "u/t.txt", "");
  enum user_t { k_none, k_own_link, k_loop };
  const std::string reason = error_str(ERR_OWN_LINK_LEADS_OUT);
  const struct {
    const char* name;
    std::vector<std::string> first;   // the copy's release, installed whole
    std::vector<std::string> second;  // the install under test, in this order
    int64_t budget;                   // 1: one archive at a time, in order
    bool carry_on;
    std::vector<std::string> halted_on;  // empty: either data/esc or data/esc2
    bool fine_kept;
    user_t user;  // k_own_link: data/mine re-aimed by the user, kept through the
                  // update; k_loop: the user's data/u -> u on data/loopy's way
  } rows[] = {
      {"one install, data/up re-aimed after both links",
       {keep, sub, up_sub},
       {keep, sub, esc, esc2, fine, up_top},
       1,
       false,
       {"data/esc"},
       true,
       k_none},
      {"one install, data/up re-aimed after both links, carried on",
       {keep, sub, up_sub},
       {keep, sub, esc, esc2, fine, up_top},
       1,
       true,
       {"data/esc"},
       true,
       k_none},
      {"one install, data/up re-aimed between the links",
       {keep, sub, up_sub},
       {keep, sub, esc, up_top, esc2, fine},
       1,
       false,
       {"data/esc2"},
       false,
       k_none},
      {"one install, the archives side by side",
       {keep, sub, up_sub},
       {keep, sub, esc, esc2, up_top},
       0,
       false,
       {},
       false,
       k_none},
      {"the next update gives data/up a new version",
       {keep, sub, up_sub, esc, esc2, fine},
       {keep, sub, esc, esc2, fine, up_top},
       0,
       false,
       {"data/esc"},
       true,
       k_none},
      {"the next update, carried on",
       {keep, sub, up_sub, esc, esc2, fine},
       {keep, sub, esc, esc2, fine, up_top},
       0,
       true,
       {"data/esc"},
       true,
       k_none},
      {"the user's own link at a link entry's path",
       {keep, sub, up_sub, mine},
       {keep, sub, mine, up_top},
       0,
       false,
       {},
       false,
       k_own_link},
      {"the user's own link on a release link's way made a loop",
       {keep, sub, up_sub, loopy},
       {keep, sub, loopy, up_top},
       0,
       false,
       {},
       false,
       k_loop},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_EQ(system(("rm -rf '" + dest + "'").c_str()), 0);
    // The copy as its release leaves it: data/up made before the links
    // through it are judged (one archive at a time).
    serve(release(row.first));
    scripted_answers none;
    install_set_byte_budget(1);
    ASSERT_EQ(run_whole_install(none), 1);
    install_files_kill();
    scripted_answers answers;
    if (row.user == k_loop) {
      ASSERT_EQ(symlink("u", (dest_ + "data/u").c_str()), 0);
    }
    if (row.user == k_own_link) {
      ASSERT_EQ(unlink((dest_ + "data/mine").c_str()), 0);
      ASSERT_EQ(symlink("up/../OUT/t.txt", (dest_ + "data/mine").c_str()), 0);
      answers.answers = {k_select_keep};
    }
    serve(release(row.second));
    ASSERT_EQ(run_checksum_pass(60), 0);
    {
      answer_scope scope(answers);
      ASSERT_EQ(choose_files(1), 1);
    }
    EXPECT_EQ(answers.asked.size(), row.user == k_own_link ? 1u : 0u);
    ASSERT_EQ(make_dirs(), 0u);
    delete_files();
    install_set_byte_budget(row.budget);
    std::vector<halt_t> halts;
    const int result = run_install_answering(row.carry_on, halts, 60);
    install_files_kill();
    install_set_byte_budget(0);

    EXPECT_EQ(snapshot(out), out_before);
    struct stat st;
    if (row.user != k_none) {
      EXPECT_EQ(result, k_install_done);
      EXPECT_TRUE(halts.empty()) << halts.front().message;
      const std::string kept = row.user == k_loop ? "data/loopy" : "data/mine";
      const std::string text = row.user == k_loop ? "u/t.txt" : "up/../OUT/t.txt";
      char got[32] = {};
      EXPECT_EQ(readlink((dest_ + kept).c_str(), got, sizeof got - 1),
                static_cast<ssize_t>(text.size()));
      EXPECT_EQ(std::string(got), text);
    } else {
      EXPECT_EQ(result, row.carry_on ? k_install_done : k_install_halted);
      EXPECT_EQ(halts.size(), 1u);
      const halt_t halt = halts.empty() ? halt_t{0, ""} : halts[0];
      EXPECT_EQ(halt.code, ERR_OWN_LINK_LEADS_OUT) << error_str(halt.code);
      if (!row.halted_on.empty()) {
        EXPECT_EQ(halt.message, dest_ + row.halted_on[0] + ": " + reason);
      } else {
        EXPECT_TRUE(halt.message == dest_ + "data/esc: " + reason ||
                    halt.message == dest_ + "data/esc2: " + reason)
            << halt.message;
      }
      // Neither link is left leading out.
      EXPECT_NE(lstat((dest_ + "data/esc").c_str(), &st), 0);
      EXPECT_NE(lstat((dest_ + "data/esc2").c_str(), &st), 0);
    }
    char text[8] = {};
    EXPECT_EQ(readlink((dest_ + "data/up").c_str(), text, sizeof text - 1), 2);
    EXPECT_STREQ(text, "..");
    if (row.fine_kept) {
      EXPECT_EQ(read_file(dest_ + "data/fine"), "kept\n");
    }
  }
}

// A destination given relative to the application's folder, as a copy's
// registry line may give it: the halt on a file the checksum pass could not
// check (its folder moved out behind a link) names the file by its absolute
// path beneath the installation, the one the user can find, never by the
// relative one (the working folder is not the application's, so a relative
// path would name another place). On a case-sensitive volume the path is
// spelled as on the disk, as the writer names its failures.
TEST_F(install_swap, a_halt_names_its_file_by_its_full_path_under_a_relative_destination) {
  const struct {
    const char* name;
    int case_sensitive;
    const char* on_disk;  // the folder's name; the release says "Moved"
  } rows[] = {{"as spelled", 0, "Moved"}, {"case repaired", 1, "moved"}};
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_NE(std::string(cwd), dir_.path());
  serve(release(
      {file_json("Top/keep.txt", "kept\n", "zip"), file_json("Moved/a.txt", "a\n", "zip")}));
  const std::string dest = dest_.substr(0, dest_.size() - 1);
  ASSERT_EQ(system(("mkdir -p '" + (dir_ / "out/moved") + "'").c_str()), 0);
  ASSERT_TRUE(skr_test::write_file(dir_ / "out/moved/a.txt", "outside\n"));
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const path_globals_scope in_scratch(dir_.path() + "/", row.case_sensitive);
    dest_dir_path = "inst";
    ASSERT_EQ(dest_dir_path.str(), "inst/");
    ASSERT_EQ(system(("rm -rf '" + dest + "' && mkdir '" + dest + "'").c_str()), 0);
    ASSERT_EQ(symlink("../out/moved", (dest + "/" + row.on_disk).c_str()), 0);

    EXPECT_EQ(run_checksum_pass(60), 1);
    scripted_answers none;
    {
      answer_scope scope(none);
      ASSERT_EQ(choose_files(1), 1);
    }
    ASSERT_EQ(make_dirs(), 0u);
    delete_files();
    std::vector<halt_t> halts;
    EXPECT_EQ(run_install_answering(false, halts, 60), k_install_halted);
    ASSERT_EQ(halts.size(), 1u);
    EXPECT_EQ(halts[0].code, ERR_OWN_LEADS_OUT);
    EXPECT_EQ(halts[0].message, dest_ + row.on_disk + "/a.txt: " + error_str(ERR_OWN_LEADS_OUT));
    EXPECT_EQ(read_file(dir_ / "out/moved/a.txt"), "outside\n");
  }
}

}  // namespace
