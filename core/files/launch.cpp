// Launching uses posix_spawn: glibc reports a failed exec back to the caller,
// so "started" means the new program image is running. Every descriptor above
// standard error is closed in the child, the child's signal mask is emptied
// and every signal handler is reset to its default, so nothing of this
// process's state (sockets, log file, ignored SIGPIPE) leaks into it.
//
// Ejecting goes through udisks (the "udisksctl" tool), which is what a
// desktop user may use to unmount and power off removable media without
// privileges. Its runs are bounded by the caller's time budget; a run still
// going at the end of the budget is killed.
#include "core/files/launch.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/files/mount_table.h"
#include "core/files/paths.h"
#include "core/ui/hl_init.h"
#include "core/utils/log.h"
#include "core/utils/clock.h"

extern char** environ;

FILE_spawn_setup::FILE_spawn_setup(bool stdin_from_null, int stdout_fd) {
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_init(&actions);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  sigdelset(&all, SIGKILL);
  sigdelset(&all, SIGSTOP);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr,
                           POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);
  if (stdin_from_null) posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (stdout_fd >= 0) posix_spawn_file_actions_adddup2(&actions, stdout_fd, 1);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
}

FILE_spawn_setup::~FILE_spawn_setup() {
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
}

namespace {

int64_t now_ms() {
  return UTL_monotonic_ms();
}

enum { k_tool_not_started = -1, k_tool_timed_out = -2 };

// Runs `argv` (found on PATH) and waits for it until `deadline_ms` on the
// monotonic clock. Returns its exit status (128 + signal when a signal ended
// it), k_tool_not_started when it could not be started (reason on standard
// error), or k_tool_timed_out after killing and reaping a run that outlasted
// the deadline.
int run_tool(const std::vector<std::string>& args, int64_t deadline_ms) {
  std::vector<char*> av;
  for (const std::string& a : args) av.push_back(const_cast<char*>(a.c_str()));
  av.push_back(nullptr);
  FILE_spawn_setup setup(true, -1);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, av[0], &setup.actions, &setup.attr, av.data(), environ);
  if (rc != 0) {
    std::fprintf(stderr, "%s: %s\n", av[0], std::strerror(rc));
    return k_tool_not_started;
  }
  // A pidfd lets us wait with a time-out without polling; where the kernel
  // has none, poll the child's state every 20 ms.
  int pfd = int(syscall(SYS_pidfd_open, pid, 0));
  int status = 0;
  for (;;) {
    pid_t w = waitpid(pid, &status, WNOHANG);
    if (w == pid) break;
    if (w < 0 && errno != EINTR) {
      status = 0;
      break;
    }
    int64_t left = deadline_ms - now_ms();
    if (left <= 0) {
      kill(pid, SIGKILL);
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      if (pfd >= 0) close(pfd);
      return k_tool_timed_out;
    }
    if (pfd >= 0) {
      pollfd p{pfd, POLLIN, 0};
      poll(&p, 1, int(left > 1000 ? 1000 : left));
    } else {
      timespec ts{0, 20 * 1000 * 1000};
      nanosleep(&ts, nullptr);
    }
  }
  if (pfd >= 0) close(pfd);
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 1;
}

void sleep_until(int64_t deadline_ms) {
  for (int64_t left = deadline_ms - now_ms(); left > 0; left = deadline_ms - now_ms()) {
    timespec ts{time_t(left / 1000), long(left % 1000) * 1000000L};
    nanosleep(&ts, nullptr);
  }
}

}  // namespace

bool WIN_launch_app(const char* path, const char** argv) {
  std::vector<char*> av;
  av.push_back(const_cast<char*>(path));
  if (argv)
    for (const char** a = argv; *a; ++a) av.push_back(const_cast<char*>(*a));
  av.push_back(nullptr);
  FILE_spawn_setup setup(false, -1);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, path, &setup.actions, &setup.attr, av.data(), environ);
  if (rc != 0) {
    std::fprintf(stderr, "Could not launch %s: %s\n", path, std::strerror(rc));
    errno = rc;
    return false;
  }
  return true;
}

int launch_app(const std::string& path, const std::string& arg, int finish, int /*unused*/) {
  std::string p = path;
  if (!p.empty() && p.back() == '/') p.pop_back();
  set_path_to_full(p);

  skyrend_log_write_plain("Launching: " + p + " with " + arg + "\n");

  const char* args[] = {"-path", arg.c_str(), nullptr};
  if (!WIN_launch_app(p.c_str(), arg.empty() ? nullptr : args)) return -1;

  if (finish) {
    MACIBM_finishup(1);
    std::exit(0);
  }
  _exit(1);
}

err_code_t eject_dvd_using(const std::string& path, const std::string& mount_table, int budget_ms) {
  struct statfs vfs;
  if (statfs(path.c_str(), &vfs) != 0) return err_from_errno();
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return err_from_errno();
  int64_t deadline = now_ms() + budget_ms;

  // The device that backs the volume: the table's entry for the path's
  // device number. Virtual and network file systems have no /dev source.
  std::vector<FILE_mount_t> mounts;
  FILE_read_mount_table(mount_table, mounts);
  std::string device;
  for (const FILE_mount_t& m : mounts)
    if (makedev(m.dev_major, m.dev_minor) == st.st_dev && m.source.compare(0, 5, "/dev/") == 0) {
      device = m.source;
      break;
    }
  if (device.empty()) return 0;

  int rc = run_tool({"udisksctl", "unmount", "--no-user-interaction", "-b", device}, deadline);
  if (rc == k_tool_not_started || rc == k_tool_timed_out) return 0;
  if (rc != 0) {
    // Someone holds the volume: nothing more will happen, so the wait
    // runs to the end of its budget, as for a refused unmount.
    std::printf("Unmount failed.\n");
    std::fflush(stdout);
    sleep_until(deadline);
    return 0;
  }
  rc = run_tool({"udisksctl", "power-off", "--no-user-interaction", "-b", device}, deadline);
  if (rc != 0 && rc != k_tool_timed_out) {
    std::printf("Eject failed.\n");
    std::fflush(stdout);
  }
  return 0;
}

err_code_t eject_dvd(const std::string& path) {
  return eject_dvd_using(path, k_mount_table_path, 10000);
}
