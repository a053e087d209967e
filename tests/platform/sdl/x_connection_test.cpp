// The X server going away: Xlib ends the process with status 1 from inside
// the call that finds it gone, and what the process had logged until then
// (still in the log's ring, not yet written) reaches the log file, followed
// by a line that says why the process ended. Run in a child process of its
// own on an Xvfb started here.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "core/utils/log.h"
#include "platform/sdl/WIN_app.h"
#include "support/scratch_dir.h"
#include "xvfb_server.h"

extern char** environ;

namespace {

constexpr const char kLogVariable[] = "SKR_X_CHILD_LOG";
constexpr const char kServerVariable[] = "SKR_X_CHILD_SERVER";
constexpr const char kMarker[] = "written before the server went away";

// Exit statuses of the child other than Xlib's 1.
enum { kChildNoLog = 2, kChildNoWindowSystem = 3, kChildNoKill = 4, kChildNotEnded = 5 };

// Run by the test below as a program of its own: starts the log and the
// window system, logs a line (it stays in the ring), stops the X server and
// runs passes of the event loop until Xlib ends the process.
TEST(XConnectionChild, LogsThenLosesTheServer) {
  const char* log = std::getenv(kLogVariable);
  const char* server = std::getenv(kServerVariable);
  if (!log || !server) GTEST_SKIP() << "runs in a child process";
  signal(SIGPIPE, SIG_IGN);  // as in the program (its network layer ignores it)
  skyrend_log_start();
  xer.open(log, std::ios::out | std::ios::trunc);
  if (!xer.is_open()) _exit(kChildNoLog);
  if (WIN_initialize(0) != 1) _exit(kChildNoWindowSystem);
  skyrend_log_write(skyrend_log_info, "TST", "%s", kMarker);
  if (kill(static_cast<pid_t>(std::atoi(server)), SIGTERM) != 0) _exit(kChildNoKill);
  // A pass paces itself to about 16 ms: about a minute.
  for (int i = 0; i < 4000; ++i) WIN_event_loop_once(nullptr, nullptr);
  _exit(kChildNotEnded);
}

pid_t spawn_self(const std::string& filter, const std::map<std::string, std::string>& env,
                 const std::string& out) {
  char exe[4096];
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return -1;
  exe[n] = 0;
  std::vector<std::string> envs;
  for (char** e = environ; *e; ++e) {
    const std::string kv = *e;
    const std::string key = kv.substr(0, kv.find('='));
    if (!env.count(key) && key != "SDL_VIDEODRIVER" && key != "WAYLAND_DISPLAY") envs.push_back(kv);
  }
  for (const auto& [k, v] : env) envs.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& e : envs) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string arg = "--gtest_filter=" + filter;
  std::vector<char*> argv = {exe, arg.data(), nullptr};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  pid_t pid = -1;
  if (posix_spawn(&pid, exe, &fa, nullptr, argv.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

TEST(XConnection, WhatWasLoggedReachesTheLogWhenTheServerGoesAway) {
  skr_test::xvfb x;
  ASSERT_FALSE(x.display.empty()) << "Xvfb did not start";
  skr_test::scratch_dir dir;
  ASSERT_TRUE(dir.ok());
  const std::string log = dir / "log.txt";
  const std::string out = dir / "out.txt";
  // The child's leak check at Xlib's exit would change its status.
  const char* asan = std::getenv("ASAN_OPTIONS");
  const std::string asan_options =
      std::string(asan && *asan ? asan : "") + (asan && *asan ? ":" : "") + "detect_leaks=0";
  const pid_t pid = spawn_self("XConnectionChild.*",
                               {{"DISPLAY", x.display},
                                {kLogVariable, log},
                                {kServerVariable, std::to_string(x.pid)},
                                {"ASAN_OPTIONS", asan_options}},
                               out);
  ASSERT_GT(pid, 0);
  const int status = skr_test::wait_exit(pid, 120);
  // The child stopped the X server; it is ours to reap.
  EXPECT_GE(skr_test::wait_exit(x.pid, 30), 0);
  x.pid = -1;

  const std::string text = skr_test::read_file(log);
  EXPECT_EQ(status, 1) << skr_test::read_file(out) << text;
  const size_t marker = text.find(std::string("I/TST: ") + kMarker + "\n");
  const size_t lost = text.find("E/SYS: The connection to the X server " + x.display +
                                " was lost: the program ends.\n");
  ASSERT_NE(marker, std::string::npos) << text;
  ASSERT_NE(lost, std::string::npos) << text;
  EXPECT_LT(marker, lost);
}

}  // namespace
