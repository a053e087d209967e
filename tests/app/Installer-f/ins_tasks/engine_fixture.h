// Real temporary installations for the install-engine tests: a scratch folder
// with an installation folder "inst/" and a folder "outside/" beside it, plus
// a catalogue (sim_info) built entry by entry. The catalogue, the destination
// and the filter flags are restored when the fixture ends.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "app/Installer-f/utils/ins_state.h"
#include "core/installer/ins_catalog.h"
#include "core/utils/md5.h"
#include "core/utils/runtime_records.h"
#include "support/scratch_dir.h"

namespace engine_test {

constexpr const char* k_md5_empty = "d41d8cd98f00b204e9800998ecf8427e";
constexpr const char* k_md5_hello = "b1946ac92492d2347c6235b4d2611184";  // "hello\n"

// MD5 of a text, computed with the core digest (tested on its own).
inline std::string md5_of(const std::string& text) {
  return MD5_hex(text.data(), text.size());
}

// Number of threads of this process right now.
inline int thread_count() {
  int n = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/task")) {
    (void)e;
    ++n;
  }
  return n;
}

// The number of threads once it has come down to `want`, or after ten
// seconds if it does not. A thread that a join has just waited for may still
// be listed for a moment: it has run its last code but the kernel has not
// yet reaped it, which under load can take a while.
inline int thread_count_settled(int want) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  int n = thread_count();
  while (n != want && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    n = thread_count();
  }
  return n;
}

class installation {
 public:
  installation() {
    EXPECT_TRUE(dir_.ok());
    inst_ = dir_.path() + "/inst/";
    outside_ = dir_.path() + "/outside/";
    std::filesystem::create_directories(inst_);
    std::filesystem::create_directories(outside_);
    saved_dest_ = dest_dir_path;
    saved_sim_ = g_want_sim;
    saved_scenery_ = g_want_scenery;
    saved_os_ = stg.os;
    sim_info.files.clear();
    dest_dir_path = inst_;
    g_want_sim = 1;
    g_want_scenery = 1;
    stg.os = 3;
  }
  ~installation() {
    sim_info.files.clear();
    dest_dir_path = saved_dest_;
    g_want_sim = saved_sim_;
    g_want_scenery = saved_scenery_;
    stg.os = saved_os_;
  }
  installation(const installation&) = delete;
  installation& operator=(const installation&) = delete;

  const std::string& inst() const { return inst_; }
  const std::string& outside() const { return outside_; }
  std::string root() const { return dir_.path() + "/"; }

  // A file inside the installation (folders made as needed).
  void file(const std::string& rel, const std::string& bytes) const {
    std::filesystem::create_directories(std::filesystem::path(inst_ + rel).parent_path());
    EXPECT_TRUE(skr_test::write_file(inst_ + rel, bytes)) << rel;
  }
  void folder(const std::string& rel) const { std::filesystem::create_directories(inst_ + rel); }
  // A link inside the installation whose text is `target`.
  void link(const std::string& rel, const std::string& target) const {
    std::filesystem::create_directories(std::filesystem::path(inst_ + rel).parent_path());
    EXPECT_EQ(::symlink(target.c_str(), (inst_ + rel).c_str()), 0) << rel;
  }

  // Appends a one-version history; returns its index. The install-state
  // fields start as a marker so a test can tell "left alone" from "written".
  int entry(const std::string& rel, const std::string& signature, int os = 0,
            int scenery = 0) const {
    file_version_struct v;
    v.path = rel;
    v.signature = signature;
    v.os = os;
    v.is_scenery = scenery;
    v.ondisk_signature = "untouched";
    v.unchanged = 7;
    file_history_struct h;
    h.versions.push_back(v);
    sim_info.files.push_back(h);
    return static_cast<int>(sim_info.files.size()) - 1;
  }
  static file_version_struct& at(int index) {
    return sim_info.files[static_cast<size_t>(index)].versions.back();
  }

 private:
  skr_test::scratch_dir dir_;
  std::string inst_, outside_, saved_dest_;
  int saved_sim_ = 1, saved_scenery_ = 1, saved_os_ = 0;
};

}  // namespace engine_test
