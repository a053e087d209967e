// A full install of a large generated release from three mirrors on
// 127.0.0.1 served by nginx, driven one step per frame as the installer's
// run-install screen drives it, beside the plain way: curl fetching each
// archive one at a time, unzip, md5sum.
//
//   bench_install [TOTAL_MB [FILES [FRAME_MS]]] [--rtt MS]   defaults 1024 3000 16
//
// With --rtt, each mirror is reached through a delaying relay of our own
// (benchmarks/delay_relay.h) that answers one round trip of MS milliseconds
// late; the same release is installed once on loopback and once through the
// relays, beside aria2c -j24 downloading every archive through the same
// relays (its download step alone, nothing unpacked or checked).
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
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/Installer-f/ins_tasks/ins_url_reader.h"
#include "app/Installer-f/utils/ins_checksum.h"
#include "app/Installer-f/utils/ins_install.h"
#include "app/Installer-f/utils/ins_state.h"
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

// The latency run: the release on loopback, then through relays of the given
// round-trip time, then aria2c -j24's download step through the same relays.
int latency_run(const std::string& tree, const std::string& run, const nginx_mirrors& nginx,
                int rtt_ms, int frame_ms) {
  double prep_s = 0;
  const double loop_s = install_once(tree, nginx.ports(), run + "/inst/", frame_ms, &prep_s);
  if (loop_s < 0) return 1;
  sh("rm -rf '" + run + "/inst'");
  std::vector<std::unique_ptr<bench::delay_relay>> relays;
  std::vector<int> relay_ports;
  for (int p : nginx.ports()) {
    relays.push_back(std::make_unique<bench::delay_relay>());
    if (!relays.back()->start(p, rtt_ms)) {
      std::fprintf(stderr, "relay did not start\n");
      return 1;
    }
    relay_ports.push_back(relays.back()->port());
  }
  sh("sync -f '" + run + "'");
  const double rtt_s = install_once(tree, relay_ports, run + "/inst/", frame_ms, nullptr);
  if (rtt_s < 0) return 1;
  int unchanged = 0;
  for (const file_history_struct& h : sim_info.files) unchanged += h.versions.back().unchanged;
  const std::vector<std::string> names = archive_names();
  sh("rm -rf '" + run + "/inst'");

  // aria2c: every archive from one of the mirrors in turn, 24 at a time.
  const std::string dl = run + "/aria2";
  sh("mkdir -p '" + dl + "'");
  {
    std::ofstream list(dl + "/list.txt");
    for (size_t i = 0; i < names.size(); ++i)
      list << "http://127.0.0.1:" << relay_ports[i % relay_ports.size()] << "/rel/" << names[i]
           << "\n  out=" << names[i] << "\n";
  }
  const auto a0 = clock_type::now();
  const int aria_rc = sh("aria2c -q -j24 --dir='" + dl + "/files' -i '" + dl +
                         "/list.txt' --allow-overwrite=true --auto-file-renaming=false "
                         "--file-allocation=none --console-log-level=error");
  const double aria_s = since(a0);
  sh("rm -rf '" + dl + "'");
  if (aria_rc != 0)
    std::fprintf(stderr, "aria2c failed (is it installed? tools/setup.sh --bench)\n");

  std::printf(
      "\nRelease: %zu files, %zu archives; 3 mirrors (nginx on 127.0.0.1); frame %d ms; "
      "%d connections per mirror\n",
      sim_info.files.size(), names.size(), frame_ms, ins_url_reader::k_connections);
  std::printf("install_files on loopback:        %7.2f s\n", loop_s);
  std::printf("install_files at RTT %3d ms:      %7.2f s  (%.2fx loopback)\n", rtt_ms, rtt_s,
              rtt_s / loop_s);
  std::printf("aria2c -j24 download alone, RTT:  %7.2f s  (install %.2fx aria2c's time)\n", aria_s,
              rtt_s / aria_s);
  return unchanged == static_cast<int>(sim_info.files.size()) && aria_rc == 0 ? 0 : 1;
}

int main(int argc, char** argv) {
  int rtt_ms = 0;
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    if (std::string(argv[i]) == "--rtt" && i + 1 < argc)
      rtt_ms = std::atoi(argv[++i]);
    else
      args.push_back(argv[i]);
  }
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
  if (!nginx.start(run, tree, 3)) {
    std::fprintf(stderr, "nginx did not start (see %s/error.log)\n", run.c_str());
    return 1;
  }

  xer.open(run + "/log.txt");
  skyrend_log_start();
  UTL_http_init();
  stg.os = 3;
  if (rtt_ms > 0) {
    sh("find '" + tree + "/rel' -type f -exec cat {} + > /dev/null");
    return latency_run(tree, run, nginx, rtt_ms, frame_ms);
  }
  if (UTL_read_directory(tree + "/rel/directory.txt", sim_info, ins_src_mirrors) != k_dir_ok) {
    std::fprintf(stderr, "manifest refused\n");
    return 1;
  }
  sim_info.release_folder = "rel";
  for (int p : nginx.ports())
    server_list.servers.push_back(
        UTL_server_from_address("http://127.0.0.1:" + std::to_string(p) + "/"));
  dest_dir_path = run + "/inst/";

  // Bytes the release installs.
  double install_bytes = 0;
  for (const file_history_struct& h : sim_info.files)
    install_bytes += static_cast<double>(h.versions.back().install_size) * 1000.0;

  // The install as the screens run it: checksum pass (no installation yet),
  // choice, folders, then one install_files step per frame.
  const double rss_setup = peak_rss_mib();  // reading the manifest and the rest before it
  reset_peak_rss();
  const double rss_before = peak_rss_mib();
  // Each side starts on a clean file system: writes made before it (the
  // release's generation, an earlier run's removal) are flushed first, so
  // neither side's final flush pays for them. The mirrors' archives are read
  // once beforehand, so both sides are served them from the cache (the plain
  // way, run second, would otherwise find them there after the first).
  sh("find '" + tree + "/rel' -type f -exec cat {} + > /dev/null");
  sh("sync -f '" + run + "'");
  const auto t0 = clock_type::now();
  int next = 0;
  float progress = 0;
  while (checksum_directory(next, 0, progress) == 0) {
  }
  choose_files(1);
  if (make_dirs() != 0) return 1;
  delete_files();
  const double prep_s = since(t0);
  int furthest = 0, result = 0;
  next = 0;
  const auto t1 = clock_type::now();
  for (;;) {
    result = install_files(next, -1, furthest);
    if (result != 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(frame_ms));
  }
  const double install_s = since(t1);
  const double rss_peak = peak_rss_mib();
  if (result != 1) {
    std::string why;
    std::fprintf(stderr, "install stopped with %d: %s\n", result,
                 (install_files_get_error(why, false), why.c_str()));
    install_files_kill();
    return 1;
  }

  // A second pass confirms every file.
  const auto t2 = clock_type::now();
  next = 0;
  int failed = 0;
  for (;;) {
    const int r = checksum_directory(next, 0, progress);
    if (r == 1) break;
    if (r == 2) ++failed;
  }
  const double check_s = since(t2);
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
  const std::string base = "http://127.0.0.1:" + std::to_string(nginx.ports()[0]) + "/rel/";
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
  // The disk's own pace for the same files: a copy of the installed tree
  // (read from the cache) and one flush.
  p0 = clock_type::now();
  sh("cp -r '" + plain + "/inst' '" + plain + "/copy' && sync -f '" + plain + "/copy'");
  const double copy_s = since(p0);

  const double mib = install_bytes / (1024.0 * 1024.0);
  std::printf(
      "\nRelease: %zu files, %zu archives, %.1f MiB installed; 3 mirrors (nginx on 127.0.0.1); "
      "frame %d ms\n",
      sim_info.files.size(), seen.size(), mib, frame_ms);
  std::printf(
      "install_files:   %7.2f s  %7.1f MiB/s  (checksum+choice+folders %.2f s before it; "
      "the final syncfs included)\n",
      install_s, mib / install_s, prep_s);
  std::printf(
      "peak RSS:        %7.1f MiB  (%.1f MiB before the install; byte budget %.0f MiB, "
      "at most %.1f MiB in flight)\n",
      rss_peak, rss_before, static_cast<double>(install_byte_budget()) / 1048576.0,
      static_cast<double>(install_bytes_in_flight_peak()) / 1048576.0);
  std::printf("re-check:        %7.2f s  %7.1f MiB/s  (%d of %zu unchanged, %d failed)\n", check_s,
              mib / check_s, unchanged, sim_info.files.size(), failed);
  std::printf("whole process:   %7.1f MiB  peak RSS from start to the end of the re-check\n",
              rss_whole);
  std::printf(
      "plain way:       %7.2f s  %7.1f MiB/s  (curl one at a time %.2f s, unzip %.2f s, md5sum "
      "%.2f s, "
      "sync -f %.2f s)\n",
      plain_s, mib / plain_s, curl_s, unzip_s, md5_s, sync_s);
  std::printf("disk copy:       %7.2f s  %7.1f MiB/s  (cp -r of the installed tree, sync -f)\n",
              copy_s, mib / copy_s);
  std::printf("install vs plain way: %.2fx faster\n", plain_s / install_s);
  std::printf(
      "Stage time shares: the \"Net Read\", \"Decompress\" and \"HDD Writer\" lines printed above "
      "at "
      "teardown.\n");
  sh("rm -rf '" + run + "/inst' '" + plain + "'");
  return unchanged == static_cast<int>(sim_info.files.size()) ? 0 : 1;
}
