// A private temporary folder for one test, removed with everything in it when
// the object goes away. Core-only (POSIX), header-only.
//
// Every folder a test process makes lies inside one folder of that process
// (TMPDIR/skr_test_XXXXXX, made when the program loads, removed when the
// process ends normally). The process hands that folder down in its environment, so a
// death-test child, which ends without running destructors, makes its folders
// inside its parent's, and they go when the parent's goes.
#pragma once

#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace skr_test {

namespace detail {

inline constexpr const char kScratchRootVariable[] = "SKR_TEST_SCRATCH_ROOT";

class scratch_root {
 public:
  scratch_root() {
    if (const char* inherited = getenv(kScratchRootVariable); inherited && *inherited) {
      path_ = inherited;
      return;
    }
    const char* tmp = getenv("TMPDIR");
    std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/skr_test_XXXXXX";
    if (!mkdtemp(tmpl.data())) return;
    path_ = tmpl;
    owner_ = getpid();
    setenv(kScratchRootVariable, path_.c_str(), 1);
  }
  ~scratch_root() {
    // Only the process that made it: a child forked by a death test that
    // ends through exit() runs this too, while its parent still works here.
    if (owner_ == 0 || owner_ != getpid()) return;
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  scratch_root(const scratch_root&) = delete;
  scratch_root& operator=(const scratch_root&) = delete;

  // Empty when the folder could not be made.
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  pid_t owner_ = 0;
};

}  // namespace detail

// The process's folder that scratch folders are made in (see above); empty
// when it could not be made.
inline const std::string& scratch_root_path() {
  static const detail::scratch_root root;
  return root.path();
}

// Made when the test program loads, before any thread runs (setenv) and
// before any death-test child is started, so that a folder made only inside a
// child still lies in its parent's.
inline const std::string& g_scratch_root_at_load = scratch_root_path();

// A new empty folder inside the process's scratch root: its path without a
// trailing "/", or empty when it could not be made.
inline std::string make_scratch_folder() {
  const std::string& root = scratch_root_path();
  if (root.empty()) return {};
  std::string tmpl = root + "/skr_test_XXXXXX";
  if (!mkdtemp(tmpl.data())) return {};
  return tmpl;
}

class scratch_dir {
 public:
  scratch_dir() : path_(make_scratch_folder()) {}
  ~scratch_dir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  scratch_dir(const scratch_dir&) = delete;
  scratch_dir& operator=(const scratch_dir&) = delete;

  bool ok() const { return !path_.empty(); }
  // The folder, without a trailing "/".
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

inline bool write_file(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << bytes;
  return bool(f);
}

// The names in a folder, sorted (a written file's temporary neighbours show
// here).
inline std::vector<std::string> names_in(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(folder, ec))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Every file and link below `folder`, by relative path: a file's bytes, "link "
// and a link's text, "fifo" for a FIFO (never opened). Folders are walked,
// not listed.
inline std::map<std::string, std::string> entries_below(const std::string& folder) {
  std::map<std::string, std::string> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(folder)) {
    const std::string rel = std::filesystem::relative(e.path(), folder).string();
    if (e.is_symlink())
      out[rel] = "link " + std::filesystem::read_symlink(e.path()).string();
    else if (e.is_fifo())
      out[rel] = "fifo";
    else if (!e.is_directory())
      out[rel] = read_file(e.path().string());
  }
  return out;
}

// While it lives, no file of this process can grow past `limit_bytes`: a
// full disk's stand-in (a write that reaches the limit moves what fits, the
// next one fails with EFBIG). SIGXFSZ is ignored meanwhile. It holds for
// every thread of the process, so the stages a test runs meet it too, and so
// does any file the test itself writes (its log): keep those below the
// limit. Programs started meanwhile would inherit it: start none.
class file_size_limit {
 public:
  explicit file_size_limit(size_t limit_bytes) {
    old_handler_ = signal(SIGXFSZ, SIG_IGN);
    ok_ = getrlimit(RLIMIT_FSIZE, &old_) == 0;
    struct rlimit lim = old_;
    lim.rlim_cur = static_cast<rlim_t>(limit_bytes);
    ok_ = ok_ && setrlimit(RLIMIT_FSIZE, &lim) == 0;
  }
  ~file_size_limit() {
    setrlimit(RLIMIT_FSIZE, &old_);
    signal(SIGXFSZ, old_handler_);
  }
  file_size_limit(const file_size_limit&) = delete;
  file_size_limit& operator=(const file_size_limit&) = delete;

  // Whether the limit is in force.
  bool ok() const { return ok_; }

 private:
  struct rlimit old_ = {};
  sighandler_t old_handler_ = SIG_DFL;
  bool ok_ = false;
};

// Runs `body` in a child process whose files cannot grow past `limit_bytes`
// (see file_size_limit) and returns the child's exit status (the body's, or
// 0 when it returns, or 101 when it throws). Only the calling thread exists
// in the child. The child never leaves this function: an exception that
// left it would run the rest of the test program in the child while the
// parent waits.
template <typename Fn>
int run_with_file_size_limit(size_t limit_bytes, Fn body) {
  const pid_t pid = fork();
  if (pid == 0) {
    const file_size_limit limit(limit_bytes);
    if (!limit.ok()) _exit(100);
    try {
      body();
    } catch (...) {
      _exit(101);
    }
    _exit(0);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace skr_test
