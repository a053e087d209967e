// For the whole-program tests of this folder (which start their children
// with support/child_process.h): waiting for a text in a file a child writes,
// an X server of the test's own on a free display, and a display that no
// server answers. Header-only.
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <map>
#include <string>

#include "support/child_process.h"
#include "support/scratch_dir.h"

namespace skr_test {

// A display name (":900" or above) that no X server answers: nothing
// listens on its socket, in /tmp/.X11-unix or in the abstract namespace.
// Empty when none is free.
inline std::string unanswered_display() {
  for (int n = 900; n < 1000; ++n) {
    const std::string path = "/tmp/.X11-unix/X" + std::to_string(n);
    bool answers = false;
    for (const bool abstract : {false, true}) {
      sockaddr_un a{};
      a.sun_family = AF_UNIX;
      std::memcpy(a.sun_path + (abstract ? 1 : 0), path.data(), path.size());
      const socklen_t len =
          static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
      const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (fd >= 0 && connect(fd, reinterpret_cast<const sockaddr*>(&a), len) == 0) answers = true;
      if (fd >= 0) close(fd);
    }
    if (!answers) return ":" + std::to_string(n);
  }
  return {};
}

// Waits up to `seconds` until the file holds `text` (a log or a trace the
// program writes); false when it did not appear in time.
inline bool wait_for_text(const std::string& file, const std::string& text, int seconds) {
  for (int i = 0; i < seconds * 20; ++i) {
    if (read_file(file).find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// An X server of our own on a free display (Xvfb -displayfd); `display` is
// empty when it could not be started. Stopped when the object goes away.
struct xvfb {
  pid_t pid = -1;
  std::string display;
  xvfb() {
    int fds[2];
    if (pipe(fds) != 0) return;
    const std::string fd = std::to_string(fds[1]);
    pid = spawn(
        {"Xvfb", "-displayfd", fd, "-screen", "0", "1280x1024x24", "-nolisten", "tcp", "-noreset"},
        {}, "", {fds[0]});
    close(fds[1]);
    std::string num;
    char c;
    pollfd p{fds[0], POLLIN, 0};
    while (pid > 0 && poll(&p, 1, 30000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n') num += c;
    close(fds[0]);
    if (!num.empty()) display = ":" + num;
  }
  ~xvfb() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      if (wait_exit(pid, 10) < 0) kill(pid, SIGKILL);
    }
  }
  xvfb(const xvfb&) = delete;
  xvfb& operator=(const xvfb&) = delete;
};

// This test program again, running only the tests that match `filter`, with
// no video driver or Wayland display of an earlier test: for tests whose
// window system must start fresh in a process of its own (on their X server).
inline pid_t spawn_self(const std::string& filter, std::map<std::string, std::string> env,
                        const std::string& out) {
  char exe[4096];
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return -1;
  exe[n] = 0;
  env.emplace("SDL_VIDEODRIVER", "<unset>");
  env.emplace("WAYLAND_DISPLAY", "<unset>");
  return spawn({exe, "--gtest_filter=" + filter}, env, out);
}

}  // namespace skr_test
