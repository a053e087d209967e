// Crash consistency: a driving program installs (and then updates) a release
// from the test mirror and is killed with SIGKILL at many moments spread over
// its run; after each kill no file of the installation holds anything but a
// complete version of itself, and after running the program again the
// installation is exactly the release's tree, with no temporary file left.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "install_harness.h"
#include "install_releases.h"
#include "support/child_process.h"
#include "support/mirror_server.h"
#include "support/scratch_dir.h"

namespace {

using namespace ins_test;
using clock_type = std::chrono::steady_clock;

const std::string k_driver = std::string(SKR_BINARY_DIR) + "/tests/install_driver";

// Slows every transfer so that a run spends most of its time downloading,
// unpacking and writing, not starting up.
const char* k_drip = R"([{"path":"/rel/*","action":"drip","chunk":131072,"interval":0.01}])";

class driver_run {
 public:
  driver_run(const std::string& tree, const std::string& dest, const std::string& work,
             const std::vector<std::string>& urls)
      : out_(work + "/driver.out") {
    std::vector<std::string> args = {k_driver, tree, dest, work + "/driver.log"};
    args.insert(args.end(), urls.begin(), urls.end());
    // Times in the manifest are read as UTC in the driver as in this test.
    pid_ = skr_test::spawn(args, {{"TZ", "UTC"}}, out_);
  }
  ~driver_run() {
    if (pid_ > 0) kill_now();
  }
  bool started() const { return pid_ > 0; }
  // Waits for the end; the exit status, or -1 when killed or not started.
  int wait() {
    if (pid_ <= 0) return -1;
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // SIGKILL; true when the program was still running.
  bool kill_now() {
    if (pid_ <= 0) return false;
    int status = 0;
    const bool running = waitpid(pid_, &status, WNOHANG) == 0;
    if (running) {
      ::kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
    }
    pid_ = -1;
    return running;
  }
  // The last phase line the program printed.
  std::string last_phase() const {
    const std::string text = read_file(out_);
    const size_t p = text.rfind("phase ");
    return p == std::string::npos ? std::string("start")
                                  : text.substr(p + 6, text.find('\n', p) - p - 6);
  }

 private:
  pid_t pid_ = -1;
  std::string out_;
};

// After a kill: every file of the installation is a complete version of
// itself (any version either release ever had, or the user's edit), or a
// writer's temporary file. Returns the number of temporary files found.
int check_only_whole_files(const std::string& dest,
                           const std::map<std::string, std::set<std::string>>& good) {
  std::vector<std::string> found;
  list_tree(dest.substr(0, dest.size() - 1), "", found);
  int temps = 0;
  for (const std::string& f : found) {
    if (f.back() == '/') continue;
    const std::string name = f.substr(f.rfind('/') + 1);
    if (name.compare(0, 5, ".skr-") == 0) {
      ++temps;
      continue;
    }
    const auto it = good.find(f);
    if (it == good.end()) {
      ADD_FAILURE() << "unexpected file " << f;
      continue;
    }
    struct stat st;
    std::string bytes;
    if (lstat((dest + f).c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
      char buf[512];
      const ssize_t n = readlink((dest + f).c_str(), buf, sizeof(buf));
      bytes.assign(buf, n > 0 ? static_cast<size_t>(n) : 0);
    } else {
      bytes = read_file(dest + f);
    }
    EXPECT_TRUE(it->second.count(md5_hex(bytes))) << f << " holds a partial or foreign version";
  }
  return temps;
}

struct figures {
  int kills = 0;
  int finished_before_kill = 0;
  int temps_after_kill = 0;
  std::map<std::string, int> by_phase;
  double run_seconds = 0;
};

// A case: the kind of run killed, and which of its kill points. The points
// of one kind are shared out between cases run side by side, each of which
// times its own full runs.
struct crash_case {
  bool update;
  int first_point;  // of k_points, every k_shards-th from here
};
void PrintTo(const crash_case& c, std::ostream* os) {
  *os << (c.update ? "update" : "install") << ", points from " << c.first_point;
}
constexpr int k_points = 12;  // per kind: 24 kills in all
constexpr int k_shards = 2;

class install_crash : public testing::TestWithParam<crash_case> {};

TEST_P(install_crash, killed_at_many_points_rerun_to_the_exact_tree) {
  const bool update = GetParam().update;
  setenv("TZ", "UTC", 1);
  tzset();
  skr_test::scratch_dir dir;
  const releases r = make_releases(6);
  std::string err;
  skr_test::test_mirror m1, m2;
  ASSERT_TRUE(
      skr_test::serve_release(r.r1, {.root = dir / "tree1", .rules_json = k_drip}, &m1, &err))
      << err;
  ASSERT_TRUE(
      skr_test::serve_release(r.r2, {.root = dir / "tree2", .rules_json = k_drip}, &m2, &err))
      << err;
  const std::vector<std::string> urls1 = {m1.base_url("m1"), m1.base_url("m2")};
  const std::vector<std::string> urls2 = {m2.base_url("m1"), m2.base_url("m2")};

  std::map<std::string, std::set<std::string>> good;
  for (const expect_t& e : r.e1)
    if (!e.path.empty()) good[e.path].insert(md5_hex(e.content));
  for (const expect_t& e : r.e2)
    if (!e.path.empty()) good[e.path].insert(md5_hex(e.content));

  const std::string dest = dir / "inst/";
  const std::string base = dir / "base/";
  const std::string work = dir.path();
  auto sh = [](const std::string& cmd) { return system(cmd.c_str()); };
  auto user_edit = [&] {
    FILE* f = std::fopen((dest + "notes/user.txt").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("my own edit\n", f);
    std::fclose(f);
  };

  // One full run of the kind times the kill points; an update starts from a
  // fresh install with the user's edit.
  auto t0 = clock_type::now();
  {
    driver_run d(dir / "tree1", dest, work, urls1);
    ASSERT_TRUE(d.started());
    ASSERT_EQ(d.wait(), 0) << read_file(work + "/driver.log");
  }
  double run_s = std::chrono::duration<double>(clock_type::now() - t0).count();
  check_tree(dest, r.e1);
  if (update) {
    ASSERT_EQ(sh("cp -a '" + dest + "' '" + base + "'"), 0);
    user_edit();
    t0 = clock_type::now();
    {
      driver_run d(dir / "tree2", dest, work, urls2);
      ASSERT_EQ(d.wait(), 0) << read_file(work + "/driver.log");
    }
    run_s = std::chrono::duration<double>(clock_type::now() - t0).count();
    check_tree(dest, r.e2);
  }

  figures fig;
  fig.run_seconds = run_s;
  int points = 0;
  for (int i = GetParam().first_point; i < k_points; i += k_shards) {
    ++points;
    SCOPED_TRACE((update ? "update kill " : "install kill ") + std::to_string(i));
    ASSERT_EQ(sh("rm -rf '" + dest + "'"), 0);
    if (update) {
      ASSERT_EQ(sh("cp -a '" + base + "' '" + dest + "'"), 0);
      user_edit();
    }
    // Kill points spread evenly over a run's length. A run that was
    // quicker than the timing run (a busy machine is not steady) may end
    // before its point: then the installation is put back and the point
    // is tried again earlier.
    double delay_s = run_s * (i + 0.5) / k_points;
    bool killed = false;
    for (int attempt = 0; attempt < 6 && !killed; ++attempt, delay_s *= 0.5) {
      if (attempt > 0) {
        fig.finished_before_kill += 1;
        ASSERT_EQ(sh("rm -rf '" + dest + "'"), 0);
        if (update) {
          ASSERT_EQ(sh("cp -a '" + base + "' '" + dest + "'"), 0);
          user_edit();
        }
      }
      driver_run d(dir / (update ? "tree2" : "tree1"), dest, work, update ? urls2 : urls1);
      ASSERT_TRUE(d.started());
      std::this_thread::sleep_for(std::chrono::duration<double>(delay_s));
      const std::string phase = d.last_phase();
      killed = d.kill_now();
      if (killed) {
        fig.kills += 1;
        fig.by_phase[phase] += 1;
      }
    }
    EXPECT_TRUE(killed) << "every attempt finished before its kill";
    fig.temps_after_kill += check_only_whole_files(dest, good);
    {
      driver_run again(dir / (update ? "tree2" : "tree1"), dest, work, update ? urls2 : urls1);
      ASSERT_EQ(again.wait(), 0) << read_file(work + "/driver.log");
    }
    check_tree(dest, update ? r.e2 : r.e1);
    if (update) {
      EXPECT_EQ(read_file(dest + "notes/user.txt"), "my own edit\n");
    }
  }
  std::string phases;
  for (const auto& [name, n] : fig.by_phase) phases += " " + name + "=" + std::to_string(n);
  std::printf(
      "%s: full run %.2f s; %d kills mid-run (%d more tries ended before their kill), phases at "
      "kill:%s; temporary files found after kills: %d, after reruns: 0\n",
      update ? "update" : "install", fig.run_seconds, fig.kills, fig.finished_before_kill,
      phases.c_str(), fig.temps_after_kill);
  EXPECT_EQ(points, k_points / k_shards);
  EXPECT_EQ(fig.kills, points);
}

std::string case_name(const testing::TestParamInfo<crash_case>& info) {
  return std::string(info.param.update ? "update" : "install") + "_points_from_" +
         std::to_string(info.param.first_point);
}

INSTANTIATE_TEST_SUITE_P(Kinds, install_crash,
                         testing::Values(crash_case{false, 0}, crash_case{false, 1},
                                         crash_case{true, 0}, crash_case{true, 1}),
                         case_name);

}  // namespace
