#include "core/files/fd_io.h"

#include <unistd.h>

#include <cerrno>

err_code_t FILE_write_all(int fd, const void* data, size_t n) {
  const char* p = static_cast<const char*>(data);
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return err_from_errno(errno != 0 ? errno : EIO);
    }
    if (w == 0) return err_from_errno(EIO);
    p += w;
    n -= static_cast<size_t>(w);
  }
  return 0;
}

err_code_t FILE_pwrite_all(int fd, const void* data, size_t n, int64_t offset) {
  const char* p = static_cast<const char*>(data);
  while (n > 0) {
    const ssize_t w = ::pwrite(fd, p, n, static_cast<off_t>(offset));
    if (w < 0) {
      if (errno == EINTR) continue;
      return err_from_errno(errno != 0 ? errno : EIO);
    }
    if (w == 0) return err_from_errno(EIO);
    p += w;
    n -= static_cast<size_t>(w);
    offset += w;
  }
  return 0;
}

ssize_t FILE_read_full(int fd, void* data, size_t n) {
  char* p = static_cast<char*>(data);
  size_t got = 0;
  while (got < n) {
    const ssize_t r = ::read(fd, p + got, n - got);
    if (r < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (r == 0) break;
    got += static_cast<size_t>(r);
  }
  return static_cast<ssize_t>(got);
}

ssize_t FILE_pread_full(int fd, void* data, size_t n, int64_t offset) {
  char* p = static_cast<char*>(data);
  size_t got = 0;
  while (got < n) {
    const ssize_t r = ::pread(fd, p + got, n - got, static_cast<off_t>(offset) + got);
    if (r < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (r == 0) break;
    got += static_cast<size_t>(r);
  }
  return static_cast<ssize_t>(got);
}
