// Throughput of MD5UpdateWide beside the system's md5sum on the same bytes.
//
//   bench_md5 [MiB]     (default 512)
//
// The data is pseudo-random, written once to a temporary file; md5sum reads
// that file from the page cache, our digest reads the same bytes from memory,
// as the install engine does. Each side runs three times and the best is kept.
#include "core/utils/md5.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>
#include "bench_load.h"

namespace {

double now_s() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::string hex(const unsigned char d[16]) {
  char out[33];
  for (int k = 0; k < 16; ++k) std::snprintf(out + 2 * k, 3, "%02x", d[k]);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 512;
  const size_t n = mib << 20;
  std::vector<unsigned char> data(n);
  std::mt19937_64 rng(1);
  for (size_t k = 0; k + 8 <= n; k += 8) {
    const uint64_t v = rng();
    for (int b = 0; b < 8; ++b) data[k + b] = static_cast<unsigned char>(v >> (8 * b));
  }

  char path[] = "/tmp/skr_bench_md5_XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) {
    std::perror("mkstemp");
    return 1;
  }
  for (size_t done = 0; done < n;) {
    const ssize_t w = write(fd, data.data() + done, n - done);
    if (w <= 0) {
      std::perror("write");
      unlink(path);
      return 1;
    }
    done += static_cast<size_t>(w);
  }
  close(fd);

  double best_ours = 1e9;
  std::string ours;
  for (int run = 0; run < 3; ++run) {
    const double t0 = now_s();
    MD5_CTX ctx;
    MD5Init(&ctx);
    MD5UpdateWide(&ctx, data.data(), n);
    MD5Final(&ctx);
    best_ours = std::min(best_ours, now_s() - t0);
    ours = hex(ctx.digest);
  }

  double best_tool = 1e9;
  std::string tool;
  const std::string cmd = std::string("md5sum ") + path;
  for (int run = 0; run < 3; ++run) {
    const double t0 = now_s();
    FILE* f = popen(cmd.c_str(), "r");
    char line[256] = {};
    if (!f || !std::fgets(line, sizeof line, f)) {
      std::fprintf(stderr, "md5sum failed\n");
      unlink(path);
      return 1;
    }
    pclose(f);
    best_tool = std::min(best_tool, now_s() - t0);
    tool.assign(line, 32);
  }
  unlink(path);

  const std::string load = bench::load_average();
  std::printf("data           : %zu MiB\n", mib);
  std::printf("MD5UpdateWide  : %8.1f MiB/s  (%.3f s)  %s  load %s\n", mib / best_ours, best_ours,
              ours.c_str(), load.c_str());
  std::printf("md5sum         : %8.1f MiB/s  (%.3f s)  %s  load %s\n", mib / best_tool, best_tool,
              tool.c_str(), load.c_str());
  std::printf("ratio          : %.2f x md5sum  load %s\n", best_tool / best_ours, load.c_str());
  if (ours != tool) {
    std::printf("DIGESTS DIFFER\n");
    return 1;
  }
  return 0;
}
