// A checksum pass over an installation beside md5sum over the same files.
//
//   bench_checksum [files] [KiB per file]     (default 4000 files of 256 KiB)
//   bench_checksum 30 34952                   (a large release: 1 GiB in 30 files)
//
// Builds a temporary installation, then checks it with checksum_directory
// driven from a plain loop (the reader stage plus one digest worker per
// processor, 1..8) and with `find -type f -print0 | xargs -0 -P<workers>
// md5sum` using as many processes (each given few enough files that all of
// them have work). Before every run of either side the benchmark drops the
// files' pages (after a sync): both read from the device. The two take
// turns, three rounds; each round's figures and the best of three of each,
// in MiB/s and files/s, and the peak resident set of this process during
// the pass; the pass's results are checked against the data.
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/Installer-f/ins_tasks/ins_checksum_stages.h"
#include "app/Installer-f/utils/ins_checksum.h"
#include "app/Installer-f/utils/ins_state.h"
#include "core/installer/ins_catalog.h"
#include "core/utils/md5.h"
#include "bench_load.h"

namespace {

double now_s() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void drop_pages(const std::vector<std::string>& paths) {
  sync();
  for (const std::string& p : paths) {
    const int fd = open(p.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    close(fd);
  }
}

// A figure of /proc/self/status in kB ("VmHWM:" the peak resident set,
// "VmRSS:" the current one), in MiB.
double status_mib(const char* key) {
  std::ifstream f("/proc/self/status");
  std::string line;
  const size_t n = std::char_traits<char>::length(key);
  while (std::getline(f, line))
    if (line.rfind(key, 0) == 0) return std::strtod(line.c_str() + n, nullptr) / 1024.0;
  return 0;
}

// Starts the peak resident set again from the current one.
void reset_peak_rss() {
  std::ofstream f("/proc/self/clear_refs");
  f << "5\n";
}

}  // namespace

int main(int argc, char** argv) {
  const int files = argc > 1 ? std::atoi(argv[1]) : 4000;
  const size_t kib = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 256;
  const size_t size = kib << 10;

  char tmpl[] = "/tmp/skr_bench_checksum_XXXXXX";
  if (!mkdtemp(tmpl)) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::string inst = std::string(tmpl) + "/";
  std::vector<std::string> paths;
  std::vector<char> body(size);
  uint64_t x = 88172645463325252ull;
  for (int i = 0; i < files; ++i) {
    for (size_t k = 0; k < size; ++k) {
      x ^= x << 13, x ^= x >> 7, x ^= x << 17;
      body[k] = static_cast<char>(x);
    }
    const std::string rel = "d" + std::to_string(i % 64) + "/f" + std::to_string(i) + ".bin";
    std::filesystem::create_directories(inst + "d" + std::to_string(i % 64));
    FILE* f = std::fopen((inst + rel).c_str(), "wb");
    if (!f || std::fwrite(body.data(), 1, size, f) != size) {
      std::perror("write");
      return 1;
    }
    std::fclose(f);
    paths.push_back(inst + rel);
    file_version_struct v;
    v.path = rel;
    v.signature = MD5_hex(body.data(), body.size());
    file_history_struct h;
    h.versions.push_back(v);
    sim_info.files.push_back(h);
  }
  dest_dir_path = inst;
  std::vector<char>().swap(body);  // not part of what the pass holds

  const double mib = static_cast<double>(files) * static_cast<double>(size) / (1 << 20);
  const int workers = ins_checksum_calc::worker_count();

  // The two sides take turns, so a change in the machine's load between
  // rounds touches both alike.
  double best_ours = 1e9, best_tool = 1e9, rss_ours = 0, rss_left = 0;
  const double rss_start = status_mib("VmRSS:");
  bool all_unchanged = true;
  // At most 64 files per md5sum, and few enough that every process has some.
  const int per_process = std::clamp(files / (4 * workers), 1, 64);
  const std::string cmd = "find " + inst + " -type f -print0 | xargs -0 -P" +
                          std::to_string(workers) + " -n " + std::to_string(per_process) +
                          " md5sum > /dev/null";
  for (int run = 0; run < 3; ++run) {
    const std::string load = bench::load_average();
    for (file_history_struct& h : sim_info.files) h.versions.back().unchanged = 0;
    drop_pages(paths);
    reset_peak_rss();
    double t0 = now_s();
    int next = 0;
    float progress = 0;
    while (checksum_directory(next, 0, progress) != 1) sched_yield();
    const double ours = now_s() - t0;
    rss_ours = std::max(rss_ours, status_mib("VmHWM:"));
    rss_left = std::max(rss_left, status_mib("VmRSS:"));
    for (const file_history_struct& h : sim_info.files)
      all_unchanged &= h.versions.back().unchanged == 1;

    drop_pages(paths);
    t0 = now_s();
    if (std::system(cmd.c_str()) != 0) {
      std::fprintf(stderr, "md5sum failed\n");
      return 1;
    }
    const double tool = now_s() - t0;
    std::printf(
        "round %d: checksum_directory %7.1f MiB/s, xargs md5sum %7.1f MiB/s  load %s at its "
        "start, %s at its end\n",
        run + 1, mib / ours, mib / tool, load.c_str(), bench::load_average().c_str());
    best_ours = std::min(best_ours, ours);
    best_tool = std::min(best_tool, tool);
  }
  std::filesystem::remove_all(tmpl);

  const std::string load = bench::load_average();
  std::printf("%d files of %zu KiB (%.0f MiB), %d digest workers\n", files, kib, mib, workers);
  std::printf("checksum_directory: %8.1f MiB/s %9.0f files/s%s  load %s\n", mib / best_ours,
              files / best_ours, all_unchanged ? "" : "  (WRONG RESULTS)", load.c_str());
  std::printf("xargs md5sum:       %8.1f MiB/s %9.0f files/s  load %s\n", mib / best_tool,
              files / best_tool, load.c_str());
  std::printf(
      "peak RSS of the pass: %.1f MiB (this whole process); resident after it %.1f MiB, before "
      "the first %.1f MiB  load %s\n",
      rss_ours, rss_left, rss_start, load.c_str());
  return all_unchanged ? 0 : 1;
}
