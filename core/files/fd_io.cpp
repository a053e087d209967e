#include "core/files/fd_io.h"

#include <unistd.h>

#include <cerrno>

namespace {

// Moves all `n` bytes with `step(p, n, done)` (one write or pwrite). 0 or
// the family-4 code; a step that moves nothing is EIO.
template <typename Step>
err_code_t put_all(const void* data, size_t n, Step step) {
  const char* p = static_cast<const char*>(data);
  size_t done = 0;
  while (done < n) {
    const ssize_t w = step(p + done, n - done, done);
    if (w < 0) {
      if (errno == EINTR) continue;
      return err_from_errno(errno != 0 ? errno : EIO);
    }
    if (w == 0) return err_from_errno(EIO);
    done += static_cast<size_t>(w);
  }
  return 0;
}

// Reads up to `n` bytes with `step(p, n, done)` (one read or pread) until
// `n` or the end of the file. The count, or -1 with errno set.
template <typename Step>
ssize_t get_full(void* data, size_t n, Step step) {
  char* p = static_cast<char*>(data);
  size_t got = 0;
  while (got < n) {
    const ssize_t r = step(p + got, n - got, got);
    if (r < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (r == 0) break;
    got += static_cast<size_t>(r);
  }
  return static_cast<ssize_t>(got);
}

}  // namespace

err_code_t FILE_write_all(int fd, const void* data, size_t n) {
  return put_all(data, n, [fd](const char* p, size_t k, size_t) { return ::write(fd, p, k); });
}

err_code_t FILE_pwrite_all(int fd, const void* data, size_t n, int64_t offset) {
  return put_all(data, n, [fd, offset](const char* p, size_t k, size_t done) {
    return ::pwrite(fd, p, k, static_cast<off_t>(offset + static_cast<int64_t>(done)));
  });
}

ssize_t FILE_read_full(int fd, void* data, size_t n) {
  return get_full(data, n, [fd](char* p, size_t k, size_t) { return ::read(fd, p, k); });
}

ssize_t FILE_pread_full(int fd, void* data, size_t n, int64_t offset) {
  return get_full(data, n, [fd, offset](char* p, size_t k, size_t got) {
    return ::pread(fd, p, k, static_cast<off_t>(offset + static_cast<int64_t>(got)));
  });
}
