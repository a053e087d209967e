// Drives an install or update the way the installer's screens do: a plain
// loop of per-frame steps (checksum pass, choice of files, folders,
// deletions, then install_files until it stops), against releases written by
// the project's release generator and served by the test mirror.
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "app/Installer-f/utils/ins_checksum.h"
#include "app/Installer-f/utils/ins_install.h"
#include "app/Installer-f/utils/ins_questions.h"
#include "app/Installer-f/utils/ins_state.h"
#include "core/installer/ins_catalog.h"
#include "core/installer/server_list.h"
#include "core/utils/md5.h"
#include "core/utils/runtime_records.h"

namespace ins_test {

inline std::string md5_hex(const std::string& bytes) {
  return MD5_hex(bytes.data(), bytes.size());
}

// Scripted answers to the modified-file question, in order; the paths asked
// about are recorded. An exhausted script answers cancel.
struct scripted_answers {
  std::vector<int> answers;
  std::vector<std::string> asked;
  std::vector<int> asked_delete;

  static int select(void* ctx, const std::string& path, int is_delete) {
    auto* self = static_cast<scripted_answers*>(ctx);
    self->asked.push_back(path);
    self->asked_delete.push_back(is_delete);
    const size_t i = self->asked.size() - 1;
    return i < self->answers.size() ? self->answers[i] : k_select_cancel;
  }
};

// Installs the scripted answers as the question provider for its lifetime.
class answer_scope {
 public:
  explicit answer_scope(scripted_answers& a) {
    provider_.select = &scripted_answers::select;
    provider_.ctx = &a;
    ins_set_question_provider(&provider_);
  }
  ~answer_scope() { ins_set_question_provider(nullptr); }

 private:
  ins_question_provider provider_;
};

// Reads the generated tree's manifest into sim_info and points server_list
// at the mirrors' base addresses (in order). False when the manifest was
// refused.
inline bool load_release(const std::string& tree, const std::vector<std::string>& base_urls) {
  sim_info = sim_info_struct();
  if (UTL_read_directory(tree + "/rel/directory.txt", sim_info, ins_src_mirrors) != k_dir_ok)
    return false;
  sim_info.release_folder = "rel";
  server_list = UTL_server_info_list();
  for (const std::string& u : base_urls) {
    UTL_server_info info = UTL_server_from_address(u + "/");
    info.label = u;
    server_list.servers.push_back(info);
  }
  return true;
}

// The checksum pass, one step per frame, failed checks passed over. Returns
// the number of failed checks, or -1 when it did not end in time.
inline int run_checksum_pass(double timeout_s = 120) {
  int next = 0;
  float progress = 0;
  int failures = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_s);
  while (std::chrono::steady_clock::now() < end) {
    const int r = checksum_directory(next, 0, progress);
    if (r == 1) return failures;
    if (r == 2) ++failures;
    if (r == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));  // one frame
  }
  checksum_directory_kill();
  return -1;
}

// install_files once per frame until it stops; `each_frame` runs after every
// step (it may kill the install and return false to stop the loop). Returns
// the last result, or -1 when the install did not end in time.
inline int run_install_frames(double timeout_s = 120,
                              const std::function<bool(int)>& each_frame = nullptr) {
  int next = 0, furthest = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_s);
  while (std::chrono::steady_clock::now() < end) {
    const int r = install_files(next, -1, furthest);
    if (each_frame && !each_frame(r)) return r;
    if (r != 0) return r;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));  // one frame
  }
  return -1;
}

// The whole install or update as the run-install screen makes it: checksum,
// choice (asking `answers`), folders, deletions, install. Returns the
// install's result (1 done), or 10 + failure stage for an earlier stop:
// 10 checksum timed out, 11 cancelled by the user, 12 make_dirs failed.
inline int run_whole_install(scripted_answers& answers, double timeout_s = 120,
                             const std::function<bool(int)>& each_frame = nullptr) {
  if (run_checksum_pass(timeout_s) < 0) return 10;
  answer_scope scope(answers);
  recalc_disk_sizes();
  if (choose_files(1) == 0) return 11;
  if (make_dirs() != 0) return 12;
  delete_files();
  return run_install_frames(timeout_s, each_frame);
}

// Every file, link and folder below root (relative paths, folders with a
// trailing "/"), for comparing trees.
inline void list_tree(const std::string& root, const std::string& rel,
                      std::vector<std::string>& out) {
  std::vector<std::string> names;
  if (DIR* d = opendir((root + "/" + rel).c_str())) {
    while (dirent* e = readdir(d)) {
      const std::string n = e->d_name;
      if (n != "." && n != "..") names.push_back(n);
    }
    closedir(d);
  }
  for (const std::string& n : names) {
    const std::string p = rel.empty() ? n : rel + "/" + n;
    struct stat st;
    if (lstat((root + "/" + p).c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      out.push_back(p + "/");
      list_tree(root, p, out);
    } else {
      out.push_back(p);
    }
  }
}

}  // namespace ins_test
