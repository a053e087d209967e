// How much of a file the system's cache holds: for tests of code that reads
// files without leaving them cached. Core-only (POSIX), header-only.
#pragma once

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace skr_test {

// Pages of the file at `path` in the system's cache now (mapping the file
// faults nothing in), or -1 when it cannot be told.
inline long cached_pages(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  const off_t size = lseek(fd, 0, SEEK_END);
  long count = size == 0 ? 0 : -1;
  if (size > 0) {
    void* map = mmap(nullptr, static_cast<size_t>(size), PROT_READ, MAP_SHARED, fd, 0);
    if (map != MAP_FAILED) {
      const long page = sysconf(_SC_PAGESIZE);
      std::vector<unsigned char> resident(static_cast<size_t>((size + page - 1) / page));
      if (mincore(map, static_cast<size_t>(size), resident.data()) == 0) {
        count = 0;
        for (unsigned char r : resident) count += r & 1;
      }
      munmap(map, static_cast<size_t>(size));
    }
  }
  ::close(fd);
  return count;
}

// Puts the file at `path` on the disk and asks for its pages to be dropped
// from the cache (a file system may keep them anyway: check cached_pages).
// Returns whether the file could be flushed.
inline bool drop_cached_pages(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = fsync(fd) == 0;
  posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  ::close(fd);
  return ok;
}

}  // namespace skr_test
