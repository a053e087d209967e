// Child processes for the whole-program tests of this folder: waiting for a
// child with a time limit, and an X server of the test's own on a free
// display. Header-only.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace skr_test {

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

// An X server of our own on a free display (Xvfb -displayfd); `display` is
// empty when it could not be started. Stopped when the object goes away.
struct xvfb {
  pid_t pid = -1;
  std::string display;
  xvfb() {
    int fds[2];
    if (pipe(fds) != 0) return;
    const std::string fd = std::to_string(fds[1]);
    std::vector<std::string> args = {"Xvfb",         "-displayfd", fd,    "-screen", "0",
                                     "1280x1024x24", "-nolisten",  "tcp", "-noreset"};
    std::vector<char*> av;
    for (auto& a : args) av.push_back(a.data());
    av.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclose(&fa, fds[0]);
    if (posix_spawnp(&pid, "Xvfb", &fa, nullptr, av.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&fa);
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

}  // namespace skr_test
