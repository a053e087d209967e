// Child processes of tests: programs a test starts (the installer, an X
// server, the test mirror, helper programs) end with the test, and nothing the
// test set in its own environment reaches them. Header-only, POSIX.
//
// - A child gets the environment this test program was started with, taken
//   when the program loads, plus the entries its test names; a variable a
//   test set or removed since then (SDL_VIDEODRIVER, HOME ...) does not leak,
//   nor does the test wrapper's premature-exit marker (run_test.sh).
// - A child is killed when the thread that started it ends (a parent-death
//   signal), so a test program that crashes or is killed leaves nothing
//   running. Start children from the test's own thread (gtest runs tests on
//   the main thread).
// - `child` owns a started process: however the test leaves its scope (an
//   ASSERT, an exception, the normal end), a child still running is killed
//   and reaped.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "support/scratch_dir.h"

extern char** environ;

namespace skr_test {

// The environment the test program was started with (see above). The
// scratch root's variable is part of it, so that a test program started as a
// child makes its folders inside its parent's.
inline const std::vector<std::string>& environment_at_load() {
  static const std::vector<std::string> env = [] {
    (void)scratch_root_path();
    std::vector<std::string> v;
    // The wrapper's marker belongs to this program alone
    // (support/every_program/premature_exit_file.cpp).
    for (char** e = environ; *e; ++e)
      if (std::string(*e).rfind("TEST_PREMATURE_EXIT_FILE=", 0) != 0) v.push_back(*e);
    return v;
  }();
  return env;
}

// Taken when the program loads, before any test runs.
inline const std::vector<std::string>& g_environment_at_load = environment_at_load();

// The full path of `program` in a folder of PATH, or empty when there is none.
// A name with a "/" is taken as it is.
inline std::string find_program(const std::string& program) {
  if (program.find('/') != std::string::npos) return program;
  const char* path = getenv("PATH");
  const std::string p = path ? path : "/usr/bin:/bin";
  size_t at = 0;
  while (at <= p.size()) {
    size_t colon = p.find(':', at);
    if (colon == std::string::npos) colon = p.size();
    const std::string candidate = p.substr(at, colon - at) + "/" + program;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    at = colon + 1;
  }
  return {};
}

// Whether `program` is an executable file in a folder of PATH.
inline bool on_path(const std::string& program) {
  return program.find('/') == std::string::npos && !find_program(program).empty();
}

// Starts a program (found on PATH when its name has no "/") with the
// environment of the program's start plus `env` ("<unset>" removes an entry),
// standard input from /dev/null, standard output and error into `out` (or
// /dev/null); the descriptors in `close_in_child` are closed in the child.
// Its pid, or -1.
inline pid_t spawn(const std::vector<std::string>& args,
                   const std::map<std::string, std::string>& env, const std::string& out,
                   const std::vector<int>& close_in_child = {}) {
  if (args.empty()) return -1;
  const std::string program = find_program(args[0]);
  if (program.empty()) return -1;
  std::vector<std::string> envs;
  for (const std::string& kv : environment_at_load())
    if (!env.count(kv.substr(0, kv.find('=')))) envs.push_back(kv);
  for (const auto& [k, v] : env)
    if (v != "<unset>") envs.push_back(k + "=" + v);
  std::vector<char*> av, ev;
  for (const auto& a : args) av.push_back(const_cast<char*>(a.c_str()));
  av.push_back(nullptr);
  for (const auto& e : envs) ev.push_back(const_cast<char*>(e.c_str()));
  ev.push_back(nullptr);
  const std::string out_path = out.empty() ? "/dev/null" : out;
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid != 0) return pid > 0 ? pid : -1;
  // The child: only calls that are safe after fork in a threaded process.
  // The signal is set before the parent's check, so a parent gone in between
  // is seen.
  if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) _exit(127);
  for (const int fd : close_in_child) close(fd);
  const int in = open("/dev/null", O_RDONLY);
  const int o = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (in < 0 || o < 0 || dup2(in, 0) < 0 || dup2(o, 1) < 0 || dup2(o, 2) < 0) _exit(127);
  if (in > 2) close(in);
  if (o > 2) close(o);
  execve(program.c_str(), av.data(), ev.data());
  _exit(127);
}

// Waits up to `seconds` for the child; its exit status, or -1 after killing
// it when it did not end in time (or 128 + signal when a signal ended it).
inline int wait_exit(pid_t pid, int seconds) {
  for (int i = 0; i < seconds * 50; ++i) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid)
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return -1;
}

// A started child that ends with its owner. It reads as its pid (-1: none);
// assigning another pid (or -1) first ends the one held. Ending one that was
// reaped already (by wait_exit) does nothing.
class child {
 public:
  child() = default;
  child(pid_t pid) : pid_(pid) {}  // NOLINT: reads and is assigned as a pid
  ~child() { end(); }
  child(const child&) = delete;
  child& operator=(const child&) = delete;
  child& operator=(pid_t pid) {
    end();
    pid_ = pid;
    return *this;
  }
  operator pid_t() const { return pid_; }

  // Kills the child (SIGKILL) when it is still running and reaps it.
  void end() {
    int status = 0;
    if (pid_ > 0 && waitpid(pid_, &status, WNOHANG) == 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
    }
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

// Runs the test `name` ("Suite.Name", usually a DISABLED_ one) of this test
// program again inside a private user and mount namespace (unshare -rm),
// where it may mount file systems without touching the host. Its exit
// status (-1 when it did not end within `seconds`), its output in *output;
// -2 when this kernel gives an unprivileged user no such namespace.
inline int run_self_in_mount_namespace(const std::string& name, std::string* output,
                                       int seconds = 120) {
  const scratch_dir dir;
  const std::string out = dir / "out.txt";
  {
    const child probe = spawn({"unshare", "-rm", "true"}, {}, "");
    if (probe <= 0 || wait_exit(probe, 30) != 0) return -2;
  }
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return -1;
  self[n] = 0;
  const child run =
      spawn({"unshare", "-rm", self, "--gtest_also_run_disabled_tests", "--gtest_filter=" + name},
            {}, out);
  const int status = run > 0 ? wait_exit(run, seconds) : -1;
  if (output) *output = read_file(out);
  return status;
}

}  // namespace skr_test
