// The descriptors this process holds, for tests that show an operation
// leaves none open behind it. Header-only, Linux (/proc).
#pragma once

#include <dirent.h>

namespace skr_test {

// How many descriptors the process holds now (the listing's own not
// counted), or -1 when /proc/self/fd cannot be read. Counts every thread's:
// call it while no other thread of the test opens or closes any.
inline int open_descriptor_count() {
  DIR* d = opendir("/proc/self/fd");
  if (d == nullptr) return -1;
  int n = 0;
  while (const dirent* e = readdir(d))
    if (e->d_name[0] != '.') ++n;
  closedir(d);
  return n - 1;
}

}  // namespace skr_test
