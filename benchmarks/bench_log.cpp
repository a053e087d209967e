// Log line throughput: skyrend_log_write into the ring (written to a file in
// 16 KB blocks) against fprintf of the same lines to a buffered FILE.
// Usage: bench_log [lines]   (default 2000000)
#include "core/ui/xtim.h"
#include "core/utils/log.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include "bench_load.h"

namespace {

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
  // Lines to write on each side; the default is 2,000,000, and the same count feeds both loops so
  // the two rates compare.
  long lines = argc > 1 ? std::atol(argv[1]) : 2000000;
  // mkdtemp replaces the six X characters in place, so dir_tmpl afterwards holds the created
  // directory's name.
  char dir_tmpl[] = "/tmp/bench_log_XXXXXX";
  if (!mkdtemp(dir_tmpl)) return 1;
  std::string dir = dir_tmpl;

  skyrend_log_start();
  xer.open(dir + "/ring.txt", std::ios::out | std::ios::trunc);
  // 3725.5 s is 1 h 2 min 5.5 s, the 1:02:05.500 stamp that the fprintf loop writes by hand.
  xtim.elapsed = 3725.5f;
  auto t0 = std::chrono::steady_clock::now();
  for (long i = 0; i < lines; ++i)
    skyrend_log_write(1, "NET", "fetched file %ld of %ld from mirror %d", i, lines, 3);
  // Dumping before the clock is read puts the disk write inside the measured time, as fclose does
  // for the FILE side.
  skyrend_dump_log_to_disk();
  double ring = seconds_since(t0);
  skyrend_log_close_stream();

  FILE* f = std::fopen((dir + "/fprintf.txt").c_str(), "w");
  if (!f) return 1;
  t0 = std::chrono::steady_clock::now();
  for (long i = 0; i < lines; ++i)
    std::fprintf(f, "%d:%02d:%06.3f %s%s: fetched file %ld of %ld from mirror %d\n", 1, 2, 5.5,
                 "I/", "NET", i, lines, 3);
  std::fclose(f);
  double plain = seconds_since(t0);

  const std::string load = bench::load_average();
  std::printf("lines: %ld\n", lines);
  std::printf("skyrend_log_write (ring, 16 KB blocks): %8.0f lines/s  load %s\n", lines / ring,
              load.c_str());
  std::printf("fprintf to a buffered FILE:             %8.0f lines/s  load %s\n", lines / plain,
              load.c_str());
  // The directory is removed last because rmdir only removes an empty directory.
  std::remove((dir + "/ring.txt").c_str());
  std::remove((dir + "/fprintf.txt").c_str());
  rmdir(dir.c_str());
  return 0;
}
