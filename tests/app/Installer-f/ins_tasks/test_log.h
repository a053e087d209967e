// The log of the stage tests goes to a private file, opened once per test
// process, so tests can read back the lines they caused.
#pragma once

#include <algorithm>
#include <string>

#include "core/utils/log.h"
#include "support/scratch_dir.h"

namespace ins_test {

class log_file {
 public:
  static log_file& get() {
    // The log lives until the process ends (it is never closed); its folder
    // goes at exit, when lines still written reach the open, unlinked file.
    static skr_test::scratch_dir dir;
    static log_file* instance = new log_file(dir);
    return *instance;
  }
  // Everything logged since the last call.
  std::string take() {
    skyrend_log_flush();
    return take_unflushed();
  }
  // The same without flushing first: only what the log has written by itself.
  std::string take_unflushed() {
    std::string all = skr_test::read_file(path_);
    std::string fresh = all.substr(std::min(seen_, all.size()));
    seen_ = all.size();
    return fresh;
  }

 private:
  explicit log_file(const skr_test::scratch_dir& dir) : path_(dir / "log.txt") {
    xer.open(path_, std::ios::trunc);
    skyrend_log_start();
  }
  std::string path_;
  size_t seen_ = 0;
};

}  // namespace ins_test
