// A full install of a large generated release from three mirrors on
// 127.0.0.1 served by nginx, driven one step per frame as the installer's
// run-install screen drives it, beside the plain way: curl fetching each
// archive one at a time, unzip, md5sum.
//
//   bench_install [TOTAL_MB [FILES [FRAME_MS]]] [--connections N]   defaults 1024 3000 16
//   bench_install [TOTAL_MB [FILES [FRAME_MS]]] --rtt MS[,MS...]
//       [--connections N[,N...]] [--aria2 J[,J...]] [--rounds R]
//   bench_install [TOTAL_MB [FILES [FRAME_MS]]] --rounds R
//   bench_install [TOTAL_MB [FILES [FRAME_MS]]] --install-only [--mirrors PORT,PORT,PORT]
//
// With --rounds and no --rtt, the install and the disk copy of the tree it
// installed take turns R times in one run, and the medians are compared (no
// re-check, no plain way).
//
// With --rtt, the latency run: for each round-trip time (0: straight to
// nginx), each mirror is reached through a delaying relay of our own
// (benchmarks/delay_relay.h) that answers one round trip of MS milliseconds
// late, and the release is installed with each count of connections per
// mirror (default: the reader's own) beside aria2c downloading every archive
// through the same relays with each count of parallel downloads (default
// 24; its download step alone, nothing unpacked or checked), R rounds in
// turns within one run. Without --rtt, the install runs with the first
// count of connections per mirror given.
//
// With --install-only, only the install is measured (no re-check, no plain
// way), and its time printed as "install_files: S s"; with --mirrors, the
// release is fetched from mirrors already serving it on those ports of
// 127.0.0.1 (benchmarks/bench_window.py --install runs it so, beside the
// installer's window, against its own nginx).
//
// The release is generated once into $TMPDIR/skr_bench_install_<MB>_<FILES>
// and reused by later runs. Figures: installed MiB/s of the whole install
// (choice, folders, download, unpack, verify, write, the final flush), the
// stages' time shares as the stages print them at teardown, and the plain
// way's time per step and in total, the peak resident set of the install, and
// a plain copy of the installed tree as the disk's own pace. Durability: neither way flushes files
// one by one; both flush the file system once at the end (syncfs / sync -f).
#include <dirent.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <linux/magic.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/Installer-f/ins_tasks/ins_url_reader.h"
#include "app/Installer-f/utils/ins_buffers.h"
#include "app/Installer-f/utils/ins_checksum.h"
#include "app/Installer-f/utils/ins_install.h"
#include "app/Installer-f/utils/ins_state.h"
#include "core/files/paths.h"
#include "core/installer/ins_catalog.h"
#include "core/installer/server_list.h"
#include "core/sockets/http.h"
#include "core/utils/log.h"
#include "core/utils/runtime_records.h"
#include "delay_relay.h"

extern char** environ;

namespace {

using clock_type = std::chrono::steady_clock;

double since(clock_type::time_point t0) {
  return std::chrono::duration<double>(clock_type::now() - t0).count();
}

int sh(const std::string& cmd) {
  return std::system(cmd.c_str());
}

// A port the kernel picks for 127.0.0.1, released again for nginx to take.
int free_port() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(a);
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    if (fd >= 0) close(fd);
    return -1;
  }
  close(fd);
  return ntohs(a.sin_port);
}

// The process's peak resident set (VmHWM of /proc/self/status), in MiB.
double peak_rss_mib() {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
  return 0;
}

// Starts the peak resident set again from the current one.
void reset_peak_rss() {
  std::ofstream f("/proc/self/clear_refs");
  f << "5\n";
}

// Processor time of the whole process so far (every thread), in seconds.
double cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The regular files beneath a folder.
size_t count_files(const std::string& dir) {
  size_t n = 0;
  std::error_code ec;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir, ec))
    if (e.is_regular_file()) ++n;
  return n;
}

bool port_answers(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  const bool ok = fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
  if (fd >= 0) close(fd);
  return ok;
}

// nginx with a private configuration: three listeners on 127.0.0.1 serving
// the release tree, no access log.
class nginx_mirrors {
 public:
  bool start(const std::string& dir, const std::string& root, int count) {
    for (int i = 0; i < count; ++i) ports_.push_back(free_port());
    std::ofstream conf(dir + "/nginx.conf");
    if (geteuid() == 0) conf << "user root;\n";
    conf << "worker_processes 4;\ndaemon off;\nmaster_process on;\npid " << dir
         << "/nginx.pid;\nerror_log " << dir
         << "/error.log;\nevents { worker_connections 512; }\nhttp {\n  access_log off;\n  "
            "sendfile on;\n"
         << "  keepalive_requests 1000000;\n  client_body_temp_path " << dir
         << "/tmp;\n  proxy_temp_path " << dir << "/tmp;\n  fastcgi_temp_path " << dir
         << "/tmp;\n  uwsgi_temp_path " << dir << "/tmp;\n  scgi_temp_path " << dir << "/tmp;\n";
    for (int p : ports_)
      conf << "  server { listen 127.0.0.1:" << p << "; root " << root << "; }\n";
    conf << "}\n";
    conf.close();
    mkdir((dir + "/tmp").c_str(), 0700);
    const std::string conf_path = dir + "/nginx.conf";
    std::vector<std::string> args = {"/usr/sbin/nginx", "-p", dir, "-c", conf_path};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
    for (int i = 0; i < 500; ++i) {
      bool all = true;
      for (int p : ports_) all = all && port_answers(p);
      if (all) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  ~nginx_mirrors() {
    if (pid_ > 0) {
      kill(pid_, SIGQUIT);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
  }
  const std::vector<int>& ports() const { return ports_; }

 private:
  pid_t pid_ = -1;
  std::vector<int> ports_;
};

}  // namespace

// The install as the screens run it, into dest_dir_path: checksum pass (no
// installation yet), choice, folders, then one install_files step per frame.
// Returns the install's seconds (the checksum pass and the rest before it in
// *prep_s), or -1 when it stopped, with its error printed.
double run_install_steps(int frame_ms, double* prep_s) {
  const auto t0 = clock_type::now();
  int next = 0;
  float progress = 0;
  while (checksum_directory(next, 0, progress) == 0) {
  }
  choose_files(1);
  if (make_dirs() != 0) return -1;
  delete_files();
  if (prep_s) *prep_s = since(t0);
  int furthest = 0, result = 0;
  next = 0;
  const auto t1 = clock_type::now();
  for (;;) {
    result = install_files(next, -1, furthest);
    if (result != 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(frame_ms));
  }
  const double install_s = since(t1);
  if (result != 1) {
    std::string why;
    std::fprintf(stderr, "install stopped with %d: %s\n", result,
                 (install_files_get_error(why, false), why.c_str()));
    install_files_kill();
    return -1;
  }
  return install_s;
}

// The install as the screens run it from the given mirrors into dest:
// checksum pass, choice, folders, then one install_files step per frame.
// Returns the seconds of install_files, or -1 when it stopped early.
double install_once(const std::string& tree, const std::vector<int>& ports, const std::string& dest,
                    int frame_ms, double* prep_s) {
  sim_info = sim_info_struct();
  if (UTL_read_directory(tree + "/rel/directory.txt", sim_info, ins_src_mirrors) != k_dir_ok) {
    std::fprintf(stderr, "manifest refused\n");
    return -1;
  }
  sim_info.release_folder = "rel";
  server_list = UTL_server_info_list();
  for (int p : ports)
    server_list.servers.push_back(
        UTL_server_from_address("http://127.0.0.1:" + std::to_string(p) + "/"));
  dest_dir_path = dest;
  return run_install_steps(frame_ms, prep_s);
}

// The archive names of the release, each once, in manifest order.
std::vector<std::string> archive_names() {
  std::vector<std::string> seen;
  for (size_t i = 0; i < sim_info.files.size(); ++i) {
    const std::string name =
        suffix_for_file(sim_info.files[i].versions.back().path, static_cast<int>(i));
    if (seen.empty() || seen.back() != name) seen.push_back(name);
  }
  return seen;
}

// A comma-separated list of numbers ("20,60"); empty when any is not a number
// of at least `least`.
std::vector<int> number_list(const std::string& text, int least) {
  std::vector<int> out;
  size_t at = 0;
  while (at <= text.size()) {
    const size_t comma = std::min(text.find(',', at), text.size());
    const std::string item = text.substr(at, comma - at);
    char* end = nullptr;
    const long v = std::strtol(item.c_str(), &end, 10);
    if (item.empty() || *end != '\0' || v < least || v > 100000) return {};
    out.push_back(static_cast<int>(v));
    at = comma + 1;
  }
  return out;
}

// Where aria2c puts its files: a memory file system when there is one, so
// its figure is the network's and its own event loop's, not the disk's
// (aria2c flushes each file to the disk as it completes it, in the same
// thread that drives every transfer; the install flushes once at the end).
std::string aria2_folder(const std::string& run) {
  struct statfs fs {};
  if (statfs("/dev/shm", &fs) == 0 && fs.f_type == TMPFS_MAGIC && access("/dev/shm", W_OK) == 0)
    return "/dev/shm/skr_bench_aria2_" + std::to_string(getpid());
  return run + "/aria2";
}

// One aria2c run fetching every archive once, from the mirrors behind `ports`
// in turn, `parallel` downloads at once. Its download step alone: nothing is
// unpacked, checked or written into place. Returns the seconds, or -1.
//
// The invocation: one process reading the whole list (-i), so connections
// are kept alive and reused across downloads; no control file (with its
// default auto-save every download writes and flushes a .aria2 file beside
// its output, about ten times its network time here); no pre-allocation,
// no renaming, no console output.
double aria2_once(const std::string& folder, const std::vector<int>& ports,
                  const std::vector<std::string>& names, int parallel) {
  sh("rm -rf '" + folder + "' && mkdir -p '" + folder + "'");
  {
    std::ofstream list(folder + "/list.txt");
    for (size_t i = 0; i < names.size(); ++i)
      list << "http://127.0.0.1:" << ports[i % ports.size()] << "/rel/" << names[i]
           << "\n  out=" << names[i] << "\n";
  }
  const auto a0 = clock_type::now();
  const int rc =
      sh("aria2c -q -j" + std::to_string(parallel) + " --dir='" + folder + "/files' -i '" + folder +
         "/list.txt' --auto-save-interval=0 --file-allocation=none "
         "--allow-overwrite=true --auto-file-renaming=false "
         "--summary-interval=0 --console-log-level=warn");
  const double s = since(a0);
  sh("rm -rf '" + folder + "'");
  if (rc != 0) {
    std::fprintf(stderr, "aria2c failed (is it installed? tools/setup.sh --bench)\n");
    return -1;
  }
  return s;
}

std::string load_average() {
  std::ifstream f("/proc/loadavg");
  std::string one, five, fifteen;
  f >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

// Seconds of each round for one cell of the latency table.
struct cell {
  std::vector<double> rounds;
  double median() const {
    std::vector<double> v = rounds;
    std::sort(v.begin(), v.end());
    return v.empty()      ? 0
           : v.size() % 2 ? v[v.size() / 2]
                          : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
  }
};

std::string rounds_text(const cell& c) {
  std::string out;
  char buf[32];
  for (double s : c.rounds) {
    std::snprintf(buf, sizeof(buf), "%s%.2f", out.empty() ? "" : " ", s);
    out += buf;
  }
  return out;
}

int usage() {
  std::fprintf(stderr,
               "usage: bench_install [TOTAL_MB [FILES [FRAME_MS]]] [--rtt MS[,MS...]] "
               "[--connections N[,N...]] [--aria2 J[,J...]] [--rounds R]\n"
               "       bench_install [TOTAL_MB [FILES [FRAME_MS]]] --rounds R\n"
               "       bench_install [TOTAL_MB [FILES [FRAME_MS]]] --install-only "
               "[--mirrors PORT,PORT,PORT] [--connections N]\n"
               "  connections per mirror 1 to %d; --mirrors not with --rtt\n",
               ins_url_reader::k_max_connections);
  return 2;
}

// The latency run: in each round, for each round-trip time (0: straight to
// nginx, otherwise through delaying relays), the install with each count of
// connections per mirror and aria2c with each count of parallel downloads,
// in turns; the order of the times and of the counts is reversed every
// other round, so a machine that grows busier or quieter favours no side.
int latency_run(const std::string& tree, const std::string& run, const nginx_mirrors& nginx,
                const std::vector<int>& rtts, const std::vector<int>& connections,
                const std::vector<int>& aria2_parallel, int rounds, int frame_ms) {
  std::vector<std::vector<std::unique_ptr<bench::delay_relay>>> relays(rtts.size());
  std::vector<std::vector<int>> ports(rtts.size());
  for (size_t r = 0; r < rtts.size(); ++r) {
    if (rtts[r] == 0) {
      ports[r] = nginx.ports();
      continue;
    }
    for (int p : nginx.ports()) {
      relays[r].push_back(std::make_unique<bench::delay_relay>());
      if (!relays[r].back()->start(p, rtts[r])) {
        std::fprintf(stderr, "relay did not start\n");
        return 1;
      }
      ports[r].push_back(relays[r].back()->port());
    }
  }
  const std::string aria2_dir = aria2_folder(run);
  // install[r][c], aria2[r][j]; loads[round].
  std::vector<std::vector<cell>> install(rtts.size(), std::vector<cell>(connections.size()));
  std::vector<std::vector<cell>> aria2(rtts.size(), std::vector<cell>(aria2_parallel.size()));
  std::vector<std::string> loads;
  std::vector<std::string> names;
  bool all_installed = true;
  for (int round = 0; round < rounds; ++round) {
    loads.push_back(load_average());
    std::printf("Round %d of %d, load average %s\n", round + 1, rounds, loads.back().c_str());
    std::fflush(stdout);
    const bool reverse = round % 2 == 1;
    for (size_t ri = 0; ri < rtts.size(); ++ri) {
      const size_t r = reverse ? rtts.size() - 1 - ri : ri;
      const size_t turns = std::max(connections.size(), aria2_parallel.size());
      for (size_t ti = 0; ti < turns; ++ti) {
        const size_t t = reverse ? turns - 1 - ti : ti;
        if (t < connections.size()) {
          install_set_connections_per_mirror(connections[t]);
          sh("rm -rf '" + run + "/inst' && sync -f '" + run + "'");
          const double s = install_once(tree, ports[r], run + "/inst/", frame_ms, nullptr);
          if (s < 0) return 1;
          for (const file_history_struct& h : sim_info.files)
            all_installed = all_installed && h.versions.back().unchanged;
          if (names.empty()) names = archive_names();
          install[r][t].rounds.push_back(s);
          std::printf("  RTT %3d ms, install, %d connections per mirror: %7.2f s  load %s\n",
                      rtts[r], connections[t], s, load_average().c_str());
          std::fflush(stdout);
        }
        if (t < aria2_parallel.size() && !names.empty()) {
          const double s = aria2_once(aria2_dir, ports[r], names, aria2_parallel[t]);
          if (s < 0) return 1;
          aria2[r][t].rounds.push_back(s);
          std::printf("  RTT %3d ms, aria2c -j%d:                     %7.2f s  load %s\n", rtts[r],
                      aria2_parallel[t], s, load_average().c_str());
          std::fflush(stdout);
        }
      }
    }
  }
  install_set_connections_per_mirror(0);
  sh("rm -rf '" + run + "/inst'");

  std::printf(
      "\nRelease: %zu files, %zu archives; 3 mirrors (nginx on 127.0.0.1, relays of the given "
      "round trip in front); frame %d ms; %d rounds, load average at their starts:",
      sim_info.files.size(), names.size(), frame_ms, rounds);
  for (const std::string& l : loads) std::printf(" [%s]", l.c_str());
  std::printf("\naria2c's files go to %s\n", aria2_dir.c_str());
  std::printf("\nSeconds, each round's figure then the median:\n");
  std::printf("%-30s", "");
  for (int rtt : rtts) std::printf(" | RTT %3d ms%-24s", rtt, "");
  std::printf("\n");
  auto row = [&](const std::string& what, const std::vector<const cell*>& cells) {
    std::printf("%-30s", what.c_str());
    for (const cell* c : cells) std::printf(" | %-26s %6.2f", rounds_text(*c).c_str(), c->median());
    std::printf("\n");
  };
  for (size_t t = 0; t < connections.size(); ++t) {
    std::vector<const cell*> cells;
    for (size_t r = 0; r < rtts.size(); ++r) cells.push_back(&install[r][t]);
    row("install, " + std::to_string(connections[t]) + " conn. per mirror", cells);
  }
  for (size_t j = 0; j < aria2_parallel.size(); ++j) {
    std::vector<const cell*> cells;
    for (size_t r = 0; r < rtts.size(); ++r) cells.push_back(&aria2[r][j]);
    row("aria2c -j" + std::to_string(aria2_parallel[j]) + " download alone", cells);
  }
  // Ratios of the medians: to the same count's loopback time, and to each
  // aria2c.
  const auto zero = std::find(rtts.begin(), rtts.end(), 0);
  std::printf("\nRatios of the medians (install / the other):\n");
  for (size_t t = 0; t < connections.size(); ++t) {
    for (size_t r = 0; r < rtts.size(); ++r) {
      if (rtts[r] == 0) continue;
      std::printf("  %d conn., RTT %3d ms:", connections[t], rtts[r]);
      const double m = install[r][t].median();
      if (zero != rtts.end())
        std::printf("  %.2fx its loopback time",
                    m / install[static_cast<size_t>(zero - rtts.begin())][t].median());
      for (size_t j = 0; j < aria2_parallel.size(); ++j)
        std::printf("  %.2fx aria2c -j%d", m / aria2[r][j].median(), aria2_parallel[j]);
      std::printf("\n");
    }
  }
  return all_installed ? 0 : 1;
}

// The install beside the disk's own pace, R rounds in one run: in each round
// the install (archives in the cache, file system flushed first), then a
// copy of the tree it installed (`cp -r`, read from the cache, and one
// `sync -f`, the file system flushed first). Each round's pair with the load
// average at its start, then the medians and their ratio.
int copy_rounds_run(const std::string& tree, const std::string& run, const std::vector<int>& ports,
                    int rounds, int frame_ms) {
  cell install, copy;
  std::vector<std::string> loads;
  bool all_installed = true;
  for (int round = 0; round < rounds; ++round) {
    loads.push_back(load_average());
    sh("rm -rf '" + run + "/inst' '" + run + "/copy'");
    sh("find '" + tree + "/rel' -type f -exec cat {} + > /dev/null");
    sh("sync -f '" + run + "'");
    const double s = install_once(tree, ports, run + "/inst/", frame_ms, nullptr);
    if (s < 0) return 1;
    for (const file_history_struct& h : sim_info.files)
      all_installed = all_installed && h.versions.back().unchanged;
    sh("sync -f '" + run + "'");
    const auto c0 = clock_type::now();
    sh("cp -r '" + run + "/inst' '" + run + "/copy' && sync -f '" + run + "/copy'");
    const double c = since(c0);
    install.rounds.push_back(s);
    copy.rounds.push_back(c);
    std::printf("Round %d of %d (load average %s): install %.2f s, disk copy %.2f s: %.2fx\n",
                round + 1, rounds, loads.back().c_str(), s, c, s / c);
    std::fflush(stdout);
  }
  sh("rm -rf '" + run + "/inst' '" + run + "/copy'");
  std::printf("\nRelease: %zu files; 3 mirrors (nginx on 127.0.0.1); frame %d ms; %d rounds\n",
              sim_info.files.size(), frame_ms, rounds);
  std::printf("install_files:   %s: median %.2f s (the final syncfs included)\n",
              rounds_text(install).c_str(), install.median());
  std::printf("disk copy:       %s: median %.2f s (cp -r of the installed tree, sync -f)\n",
              rounds_text(copy).c_str(), copy.median());
  std::printf("install / disk copy, medians: %.2fx; load average at the rounds' starts:",
              install.median() / copy.median());
  for (const std::string& l : loads) std::printf(" [%s]", l.c_str());
  std::printf("\n");
  return all_installed ? 0 : 1;
}

// The pipeline's buffers during the install: the most in use at once and
// the most mapped (in use and kept idle), beside the byte budget, and how
// many mappings were made.
void print_buffer_figures() {
  const ins_buffers_stats_t b = ins_buffers_stats();
  std::printf(
      "buffers:         %7.1f MiB  in use at most (%.1f MiB mapped at most; byte budget %.0f MiB; "
      "%lld mappings)\n",
      static_cast<double>(b.in_use_peak) / 1048576.0,
      static_cast<double>(b.mapped_peak) / 1048576.0,
      static_cast<double>(install_byte_budget()) / 1048576.0, static_cast<long long>(b.maps));
}

// The install alone, as the window runs it, with the archives in the cache
// and the file system flushed first; the installed files are counted, then
// removed.
int install_only_run(const std::string& tree, const std::string& run, const std::vector<int>& ports,
                     int frame_ms) {
  sh("find '" + tree + "/rel' -type f -exec cat {} + > /dev/null");
  sh("sync -f '" + run + "'");
  const double rss_setup = peak_rss_mib();
  reset_peak_rss();
  ins_buffers_reset_peaks();
  const double cpu0 = cpu_seconds();
  double prep_s = 0;
  const double install_s = install_once(tree, ports, run + "/inst/", frame_ms, &prep_s);
  const double cpu_s = cpu_seconds() - cpu0;
  const double rss_peak = peak_rss_mib();
  if (install_s < 0) return 1;
  size_t wanted = 0;
  for (const file_history_struct& h : sim_info.files)
    if (!h.versions.empty() && h.versions.back().to_install) ++wanted;
  const size_t installed = count_files(run + "/inst");
  sh("rm -rf '" + run + "/inst'");
  std::printf(
      "install_files:   %7.2f s  (checksum+choice+folders %.2f s before it; the final syncfs "
      "included; processor time %.2f s; %zu of %zu files installed)  load %s\n",
      install_s, prep_s, cpu_s, installed, wanted, load_average().c_str());
  std::printf("peak RSS:        %7.1f MiB  (whole process %.1f MiB)  load %s\n", rss_peak,
              std::max(rss_setup, rss_peak), load_average().c_str());
  print_buffer_figures();
  return installed == wanted ? 0 : 1;
}

int main(int argc, char** argv) {
  std::vector<int> rtts, connections = {ins_url_reader::k_connections}, aria2_parallel = {24};
  int rounds = 1;
  bool rounds_given = false;
  bool install_only = false;
  std::vector<int> given_ports;  // mirrors already serving the release
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    const std::string a = argv[i];
    const bool has_value = i + 1 < argc;
    if (a == "--rtt" && has_value) {
      rtts = number_list(argv[++i], 0);
      if (rtts.empty()) return usage();
    } else if (a == "--connections" && has_value) {
      connections = number_list(argv[++i], 1);
      for (int c : connections)
        if (c > ins_url_reader::k_max_connections) connections.clear();
      if (connections.empty()) return usage();
    } else if (a == "--aria2" && has_value) {
      aria2_parallel = number_list(argv[++i], 1);
      if (aria2_parallel.empty()) return usage();
    } else if (a == "--rounds" && has_value) {
      rounds = std::atoi(argv[++i]);
      rounds_given = true;
      if (rounds < 1) return usage();
    } else if (a == "--install-only") {
      install_only = true;
    } else if (a == "--mirrors" && has_value) {
      given_ports = number_list(argv[++i], 1);
      for (int p : given_ports)
        if (p > 65535) given_ports.clear();
      if (given_ports.empty()) return usage();
    } else {
      args.push_back(argv[i]);
    }
  }
  if (!given_ports.empty() && !rtts.empty()) return usage();  // the relays need nginx's ports
  argc = static_cast<int>(args.size());
  argv = args.data();
  const int total_mb = argc > 1 ? std::atoi(argv[1]) : 1024;
  const int files = argc > 2 ? std::atoi(argv[2]) : 3000;
  const int frame_ms = argc > 3 ? std::atoi(argv[3]) : 16;
  const char* tmp = std::getenv("TMPDIR");
  const std::string work = std::string(tmp && *tmp ? tmp : "/tmp") + "/skr_bench_install_" +
                           std::to_string(total_mb) + "_" + std::to_string(files);
  const std::string tree = work + "/tree";
  const std::string source_dir = SKR_SOURCE_DIR;

  if (access((tree + "/rel/directory.txt").c_str(), R_OK) != 0) {
    std::printf("Generating a release of %d MiB in %d files into %s ...\n", total_mb, files,
                tree.c_str());
    std::fflush(stdout);
    sh("mkdir -p '" + work + "' && chmod 755 '" + work + "'");
    if (sh("python3 '" + source_dir + "/benchmarks/make_big_release.py' '" + tree + "' " +
           std::to_string(total_mb) + " " + std::to_string(files)) != 0) {
      std::fprintf(stderr, "release generation failed\n");
      return 1;
    }
  }
  const std::string run = work + "/run";
  sh("rm -rf '" + run + "' && mkdir -p '" + run + "'");

  nginx_mirrors nginx;
  if (given_ports.empty() && !nginx.start(run, tree, 3)) {
    std::fprintf(stderr, "nginx did not start (see %s/error.log)\n", run.c_str());
    return 1;
  }
  const std::vector<int> ports = given_ports.empty() ? nginx.ports() : given_ports;

  xer.open(run + "/log.txt");
  skyrend_log_start();
  // Catalogue paths are matched against the disk ignoring case where the
  // program's volume is case-sensitive, as the program does.
  {
    std::string exe;
    MACIBM_set_app_path(&exe, app_path_executable);
  }
  UTL_http_init();
  stg.os = 3;
  if (!rtts.empty()) {
    sh("find '" + tree + "/rel' -type f -exec cat {} + > /dev/null");
    return latency_run(tree, run, nginx, rtts, connections, aria2_parallel, rounds, frame_ms);
  }
  if (UTL_read_directory(tree + "/rel/directory.txt", sim_info, ins_src_mirrors) != k_dir_ok) {
    std::fprintf(stderr, "manifest refused\n");
    return 1;
  }
  sim_info.release_folder = "rel";
  for (int p : ports)
    server_list.servers.push_back(
        UTL_server_from_address("http://127.0.0.1:" + std::to_string(p) + "/"));
  dest_dir_path = run + "/inst/";

  // Bytes the release installs.
  double install_bytes = 0;
  for (const file_history_struct& h : sim_info.files)
    install_bytes += static_cast<double>(h.versions.back().install_size) * 1000.0;

  // The install as the screens run it: checksum pass (no installation yet),
  // choice, folders, then one install_files step per frame; with the first
  // count of connections per mirror given.
  install_set_connections_per_mirror(connections.front());
  if (install_only) return install_only_run(tree, run, ports, frame_ms);
  if (rounds_given) return copy_rounds_run(tree, run, ports, rounds, frame_ms);
  const double rss_setup = peak_rss_mib();  // reading the manifest and the rest before it
  reset_peak_rss();
  const double rss_before = peak_rss_mib();
  ins_buffers_reset_peaks();
  // Each side starts on a clean file system: writes made before it (the
  // release's generation, an earlier run's removal) are flushed first, so
  // neither side's final flush pays for them. The mirrors' archives are read
  // once beforehand, so both sides are served them from the cache (the plain
  // way, run second, would otherwise find them there after the first).
  sh("find '" + tree + "/rel' -type f -exec cat {} + > /dev/null");
  sh("sync -f '" + run + "'");
  double prep_s = 0;
  const double install_s = run_install_steps(frame_ms, &prep_s);
  const double rss_peak = peak_rss_mib();
  const std::string load_install = load_average();
  if (install_s < 0) return 1;

  // A second pass confirms every file.
  const auto t2 = clock_type::now();
  int next = 0;
  float progress = 0;
  int failed = 0;
  for (;;) {
    const int r = checksum_directory(next, 0, progress);
    if (r == 1) break;
    if (r == 2) ++failed;
  }
  const double check_s = since(t2);
  const std::string load_check = load_average();
  // Nothing after this point runs in this process but the plain way's
  // commands: this is the whole process's peak.
  const double rss_whole = std::max(rss_setup, peak_rss_mib());
  int unchanged = 0;
  for (const file_history_struct& h : sim_info.files) unchanged += h.versions.back().unchanged;

  // The plain way: one curl fetching every archive in turn over one
  // connection, unzip per archive, md5sum of every file, one flush.
  const std::string plain = run + "/plain";
  sh("mkdir -p '" + plain + "/dl' '" + plain + "/inst'");
  std::ofstream curl_cfg(plain + "/curl.cfg"), unpack(plain + "/unpack.sh");
  std::vector<std::string> seen, dirs;
  const std::string base = "http://127.0.0.1:" + std::to_string(ports[0]) + "/rel/";
  for (size_t i = 0; i < sim_info.files.size(); ++i) {
    const std::string name =
        suffix_for_file(sim_info.files[i].versions.back().path, static_cast<int>(i));
    if (!seen.empty() && seen.back() == name) continue;
    seen.push_back(name);
    curl_cfg << "url = \"" << base << name << "\"\noutput = \"" << plain << "/dl/" << name
             << "\"\n";
    const std::string folder = name.substr(0, name.rfind('/') + 1);
    const bool zipped = name.size() > 4 && name.compare(name.size() - 4, 4, ".zip") == 0;
    const bool folder_zip = zipped && sim_info.files[i].versions.back().packing == 0xC0;
    const std::string out =
        plain + "/inst/" + (folder_zip ? name.substr(0, name.size() - 4) + "/" : folder);
    if (dirs.empty() || dirs.back() != out) dirs.push_back(out);
    if (zipped) {
      unpack << "unzip -o -q '" << plain << "/dl/" << name << "' -d '" << out << "'\n";
    } else {
      unpack << "mv '" << plain << "/dl/" << name << "' '" << out << "'\n";
    }
  }
  curl_cfg.close();
  unpack.close();
  {
    // Every folder in one command, so the unpacking step times unzip and mv.
    std::ofstream mk(plain + "/mkdirs.sh");
    mk << "mkdir -p";
    for (const std::string& d : dirs) mk << " '" << d << "'";
    mk << "\n";
  }
  sh("sync -f '" + run + "'");
  auto p0 = clock_type::now();
  if (sh("curl -s --fail --create-dirs -K '" + plain + "/curl.cfg'") != 0)
    std::fprintf(stderr, "curl failed\n");
  const double curl_s = since(p0);
  p0 = clock_type::now();
  if (sh("bash '" + plain + "/mkdirs.sh' && bash '" + plain + "/unpack.sh'") != 0)
    std::fprintf(stderr, "unzip failed\n");
  const double unzip_s = since(p0);
  p0 = clock_type::now();
  sh("find '" + plain + "/inst' -type f -print0 | xargs -0 md5sum > '" + plain + "/sums.txt'");
  const double md5_s = since(p0);
  p0 = clock_type::now();
  sh("sync -f '" + plain + "/inst'");
  const double sync_s = since(p0);
  const double plain_s = curl_s + unzip_s + md5_s + sync_s;
  const std::string load_plain = load_average();
  // The disk's own pace for the same files: a copy of the installed tree
  // (read from the cache) and one flush.
  p0 = clock_type::now();
  sh("cp -r '" + plain + "/inst' '" + plain + "/copy' && sync -f '" + plain + "/copy'");
  const double copy_s = since(p0);
  const std::string load_copy = load_average();

  const double mib = install_bytes / (1024.0 * 1024.0);
  std::printf(
      "\nRelease: %zu files, %zu archives, %.1f MiB installed; 3 mirrors (nginx on 127.0.0.1); "
      "frame %d ms\n",
      sim_info.files.size(), seen.size(), mib, frame_ms);
  std::printf(
      "install_files:   %7.2f s  %7.1f MiB/s  (checksum+choice+folders %.2f s before it; "
      "the final syncfs included)  load %s\n",
      install_s, mib / install_s, prep_s, load_install.c_str());
  std::printf(
      "peak RSS:        %7.1f MiB  (%.1f MiB before the install; byte budget %.0f MiB, "
      "at most %.1f MiB in flight)  load %s\n",
      rss_peak, rss_before, static_cast<double>(install_byte_budget()) / 1048576.0,
      static_cast<double>(install_bytes_in_flight_peak()) / 1048576.0, load_install.c_str());
  print_buffer_figures();
  std::printf("re-check:        %7.2f s  %7.1f MiB/s  (%d of %zu unchanged, %d failed)  load %s\n",
              check_s, mib / check_s, unchanged, sim_info.files.size(), failed, load_check.c_str());
  std::printf(
      "whole process:   %7.1f MiB  peak RSS from start to the end of the re-check  load %s\n",
      rss_whole, load_check.c_str());
  std::printf(
      "plain way:       %7.2f s  %7.1f MiB/s  (curl one at a time %.2f s, unzip %.2f s, md5sum "
      "%.2f s, "
      "sync -f %.2f s)  load %s\n",
      plain_s, mib / plain_s, curl_s, unzip_s, md5_s, sync_s, load_plain.c_str());
  std::printf(
      "disk copy:       %7.2f s  %7.1f MiB/s  (cp -r of the installed tree, sync -f)  load %s\n",
      copy_s, mib / copy_s, load_copy.c_str());
  std::printf("install vs plain way: %.2fx faster\n", plain_s / install_s);
  std::printf(
      "Stage time shares: the \"Net Read\", \"Decompress\" and \"HDD Writer\" lines printed above "
      "at "
      "teardown.\n");
  sh("rm -rf '" + run + "/inst' '" + plain + "'");
  return unchanged == static_cast<int>(sim_info.files.size()) ? 0 : 1;
}
