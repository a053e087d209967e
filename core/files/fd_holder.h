// A file descriptor owned by one scope: closed when the holder goes away, so
// every early return of a file operation closes what it opened. Header-only;
// any thread.
#pragma once

#include <unistd.h>

#include <cerrno>

struct fd_holder {
  int fd = -1;  // -1: nothing held
  explicit fd_holder(int f) : fd(f) {}
  ~fd_holder() {
    if (fd >= 0) ::close(fd);
  }
  fd_holder(const fd_holder&) = delete;
  fd_holder& operator=(const fd_holder&) = delete;

  // Closes now; 0, or the errno of a failed close (which on some file
  // systems is where a write error shows).
  int close_now() {
    const int f = fd;
    fd = -1;
    if (f < 0) return 0;
    return ::close(f) == 0 ? 0 : errno;
  }
};
