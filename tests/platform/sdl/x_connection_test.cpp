// The X server going away: Xlib ends the process with status 1 from inside
// the call that finds it gone, and what the process had logged until then
// (still in the log's ring, not yet written) reaches the log file, followed
// by a line that says why the process ended. Before the process ends the quit
// path runs as for a termination signal, so a page at work (an install) is
// closed as a confirmed cancel would close it. Run in a child process of its
// own on an Xvfb started here.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "core/utils/log.h"
#include "platform/sdl/WIN_app.h"
#include "support/scratch_dir.h"
#include "xvfb_server.h"

namespace {

constexpr const char kLogVariable[] = "SKR_X_CHILD_LOG";
constexpr const char kServerVariable[] = "SKR_X_CHILD_SERVER";
constexpr const char kMarker[] = "written before the server went away";

// Exit statuses of the child other than Xlib's 1.
enum { kChildNoLog = 2, kChildNoWindowSystem = 3, kChildNoKill = 4, kChildNotEnded = 5 };

// The child's quit request handler: logs how it was asked.
void log_quit_request(int forced) {
  skyrend_log_write(skyrend_log_info, "TST", "quit request, forced %d", forced);
}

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
  WIN_set_quit_request_handler(&log_quit_request);
  skyrend_log_write(skyrend_log_info, "TST", "%s", kMarker);
  if (kill(static_cast<pid_t>(std::atoi(server)), SIGTERM) != 0) _exit(kChildNoKill);
  // Passes until Xlib ends the process, for at most a minute of the clock:
  // a pass that finds nothing to wait for returns at once, and the X server
  // may take a while to go on a loaded machine, so no count of passes
  // stands for a time.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (std::chrono::steady_clock::now() < deadline) WIN_event_loop_once(nullptr, nullptr);
  _exit(kChildNotEnded);
}

TEST(XConnection, WhatWasLoggedReachesTheLogAndTheQuitPathRunsWhenTheServerGoesAway) {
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
  const skr_test::child pid = skr_test::spawn_self("XConnectionChild.*",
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
  const size_t quit = text.find("I/TST: quit request, forced 1\n");
  ASSERT_NE(marker, std::string::npos) << text;
  ASSERT_NE(lost, std::string::npos) << text;
  EXPECT_LT(marker, lost);
  // The quit path ran once, as for a termination signal, before the end.
  ASSERT_NE(quit, std::string::npos) << text;
  EXPECT_LT(lost, quit);
  EXPECT_EQ(text.find("quit request", quit + std::strlen("I/TST: quit request")), std::string::npos)
      << text;
}

}  // namespace
