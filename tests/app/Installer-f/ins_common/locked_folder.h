// A folder of a test made so that no name in it can be added or removed, for
// tests of what the installer does when a folder refuses a change. Header-only.
#pragma once

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "core/files/err_code.h"

namespace skr_test {

// The folder `folder` locked while this lives (or until unlock()): for a
// user, by taking away its write permission; for the superuser, whom
// permissions do not stop, by the file system's immutable attribute.
// `reason` is what adding or removing a name then fails with: EACCES, or
// EPERM; 0 when neither can be set here (a file system without the
// attribute), and after unlock().
struct locked_folder {
  explicit locked_folder(const std::string& folder) : path(folder) {
    if (geteuid() != 0) {
      if (chmod(path.c_str(), 0555) == 0) reason = err_from_errno(EACCES);
      return;
    }
    if (set_immutable(true)) reason = err_from_errno(EPERM);
  }
  ~locked_folder() { unlock(); }
  locked_folder(const locked_folder&) = delete;
  locked_folder& operator=(const locked_folder&) = delete;

  void unlock() {
    if (reason == 0) return;
    reason = 0;
    if (geteuid() != 0)
      chmod(path.c_str(), 0755);
    else
      set_immutable(false);
  }

  std::string path;
  err_code_t reason = 0;

 private:
  bool set_immutable(bool on) const {
    const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    bool done = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
      flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
      done = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    close(fd);
    return done;
  }
};

}  // namespace skr_test
