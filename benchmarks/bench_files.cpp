// File-layer throughput: the whole-file write and read pair, copy_file, and
// the mapped reader's scanners, each beside the plain tool doing the same job.
//
//   bench_files [MiB] [lines]
//
// Durability policy: files are not flushed one by one (the installer flushes
// the installation's file system once before it reports completion), so no
// figure here includes an fsync; the plain tools do not sync either.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "core/files/file_ops.h"
#include "core/files/xmap.h"
#include "bench_load.h"

namespace {

// Runs the job three times and keeps the shortest wall time in seconds, so each job must redo the
// same work on every call, such as overwriting the same output file.
double best_seconds(const std::function<void()>& job) {
  double best = 1e30;
  for (int run = 0; run < 3; ++run) {
    const auto t0 = std::chrono::steady_clock::now();
    job();
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (s < best) best = s;
  }
  return best;
}

// A tool that exits with a nonzero status ends the whole benchmark with status 1, so no figure is
// ever printed for a failed command.
void run_tool(const std::string& cmd) {
  if (std::system(cmd.c_str()) != 0) {
    std::fprintf(stderr, "command failed: %s\n", cmd.c_str());
    std::exit(1);
  }
}

// Any nonzero err_code_t counts as failure; it is printed as eight hex digits before the process
// exits with 1.
void must(err_code_t e, const char* what) {
  if (e != 0) {
    std::fprintf(stderr, "%s failed: 0x%08X\n", what, e);
    std::exit(1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 256;
  const size_t lines = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 200000;
  const char* t = std::getenv("TMPDIR");
  // TMPDIR is used only when it is an absolute path; otherwise the folder goes under /tmp.
  std::string dir =
      std::string(t != nullptr && t[0] == '/' ? t : "/tmp") + "/skr_bench_files_XXXXXX";
  // mkdtemp rewrites the XXXXXX inside dir's own buffer, so dir names the created folder
  // afterwards; the slash added next lets later paths be plain concatenations.
  if (mkdtemp(dir.data()) == nullptr) return 1;
  dir += "/";

  // For example, the default 256 gives 256 << 20 = 268435456 bytes, filled from a fixed seed so
  // every run writes the same contents.
  std::vector<char> data(mib << 20);
  uint32_t x = 12345;
  for (char& c : data) {
    x = x * 1664525u + 1013904223u;
    c = static_cast<char>(x >> 24);
  }
  const double size_mib = static_cast<double>(mib);

  std::printf("whole files of %zu MiB, best of 3 (MiB/s)\n", mib);
  const double w =
      best_seconds([&] { must(FILE_buffer_to_disk_uncached(dir + "a", data), "write"); });
  const double w_tool = best_seconds([&] {
    // The tool side copies the same byte count from file a, which the previous step wrote, into a
    // separate file w.
    run_tool("head -c " + std::to_string(mib << 20) + " '" + dir + "a' > '" + dir + "w'");
  });
  std::printf("  write  FILE_buffer_to_disk_uncached %8.0f   head -c > file %8.0f  load %s\n",
              size_mib / w, size_mib / w_tool, bench::load_average().c_str());

  std::vector<char> back;
  const double r =
      best_seconds([&] { must(FILE_disk_to_buffer_uncached(dir + "a", back), "read"); });
  const double r_tool = best_seconds([&] { run_tool("cat '" + dir + "a' > /dev/null"); });
  std::printf("  read   FILE_disk_to_buffer_uncached %8.0f   cat > /dev/null %7.0f  load %s\n",
              size_mib / r, size_mib / r_tool, bench::load_average().c_str());
  std::printf(
      "         (the uncached pair drops the file's pages after use, so each of its runs reads "
      "from\n"
      "          the disk while cat reads the page cache: the price of leaving the user's cache "
      "alone)\n");
  // The check runs after timing, so a wrong read fails the run with status 1 rather than skewing a
  // figure.
  if (back != data) {
    std::fprintf(stderr, "read back differs\n");
    return 1;
  }

  const double c = best_seconds([&] { must(copy_file(dir + "a", dir + "b"), "copy"); });
  const double c_tool = best_seconds([&] { run_tool("cp '" + dir + "a' '" + dir + "c'"); });
  std::printf("  copy   copy_file                    %8.0f   cp %19.0f  load %s\n", size_mib / c,
              size_mib / c_tool, bench::load_average().c_str());

  // A manifest-shaped text file read through the mapped reader's scanners.
  {
    // The header lines carry the version and tag that the check_file call below accepts; for i =
    // 9001, a FILE line holds 1.5, then 2001.25, then a path with spaces in it.
    std::ofstream m(dir + "manifest.txt");
    m << "I\n1004 version\nINSTALLER\n";
    for (size_t i = 0; i < lines; ++i)
      m << "FILE 11 0 -180 -90 179 89 " << (i % 9000) << ".5 " << (i % 7000)
        << ".25 0123456789abcdef0123456789abcdef "
        << "Custom Scenery/area " << (i % 50) << "/file_" << i << ".dsf\n";
  }
  const int versions[] = {1000, 1004, 0};
  double total = 0;
  const double s = best_seconds([&] {
    xmap_class f(dir + "manifest.txt");
    if (f.check_file(xmap_type_text, versions, "INSTALLER", nullptr) == 0) std::exit(1);
    std::string sig, path;
    // Reset inside the job, so the printed sum comes from a single pass rather than three.
    total = 0;
    while (!f.at_end()) {
      if (f.TXT_str_scan_match("FILE", 0, 0)) {
        for (int k = 0; k < 7; ++k) (void)f.TXT_int_scan();
        total += f.TXT_flt_scan();
        (void)f.TXT_flt_scan();
        f.TXT_str_scan_word(sig);
        // The path holds spaces, so it is read to the end of the line rather than as one word.
        f.TXT_str_scan_eoln(&path);
      } else {
        f.TXT_str_scan_eoln(nullptr);
      }
    }
  });
  const double s_tool =
      best_seconds([&] { run_tool("awk '$1==\"FILE\"{s+=$8} END{}' '" + dir + "manifest.txt'"); });
  struct stat st;
  stat((dir + "manifest.txt").c_str(), &st);
  const double text_mib = static_cast<double>(st.st_size) / (1 << 20);
  std::printf("manifest text of %zu lines (%.1f MiB), best of 3 (lines/s)\n", lines, text_mib);
  std::printf("  xmap_class scanners %12.0f   awk %12.0f   (sizes sum %.0f)  load %s\n",
              static_cast<double>(lines) / s, static_cast<double>(lines) / s_tool, total,
              bench::load_average().c_str());

  std::error_code ec;
  // The error_code overload reports a failed removal without throwing, and the exit status stays
  // 0.
  std::filesystem::remove_all(dir, ec);
  return 0;
}
