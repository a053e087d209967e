// The monotonic clock of the whole program, for time-outs, stall rules,
// rates and pacing: never steps with the wall clock. Header-only; any thread.
#pragma once

#include <time.h>

#include <cstdint>

inline int64_t UTL_monotonic_ns() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}
inline int64_t UTL_monotonic_us() {
  return UTL_monotonic_ns() / 1000;
}
inline int64_t UTL_monotonic_ms() {
  return UTL_monotonic_ns() / 1000000;
}
