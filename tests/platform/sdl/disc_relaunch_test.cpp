// The installer started from its install disc, under Xvfb: a folder stands
// in for the disc (its root file dvd_version.txt and the installer's bundle)
// and becomes a volume named like the disc inside a private user and mount
// namespace (unshare), where the disc's installer is started. Another volume
// of the same name, holding the same root file, is mounted there before it:
// the disc is the one the installer runs from, whatever else of that name
// the machine has mounted. The first
// process copies its bundle into a new private folder of the temporary
// folder, starts the copy and ends with status 1; the copy runs the whole
// start-up from there and removes that folder as it ends, whether in order
// (a termination signal) or because its X server went away. Where the
// temporary folder runs no programs (a noexec mount), the copy cannot start:
// it is removed again, the log says why, and the installer runs on from the
// disc.
#include <gtest/gtest.h>
#include <dirent.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "support/scratch_dir.h"
#include "xvfb_server.h"

namespace {

namespace fs = std::filesystem;
using skr_test::read_file;
using skr_test::scratch_dir;
using skr_test::wait_for_text;

const std::string kInstaller = std::string(SKR_BINARY_DIR) + "/bundle/installer";

// Runs inside the namespace (started by the tests below): makes the folders
// SKR_OTHER_DISC_ROOT and then SKR_DISC_ROOT volumes of their own (each bound
// onto itself), so that the other one comes first in the mount table, gives
// SKR_NOEXEC_TMP, when set, a file system that runs no programs, and becomes
// the disc's installer, with none of these variables.
TEST(DiscRelaunchInside, DISABLED_StartTheInstallerFromTheDisc) {
  const char* other = getenv("SKR_OTHER_DISC_ROOT");
  const char* root = getenv("SKR_DISC_ROOT");
  const char* exe = getenv("SKR_DISC_EXE");
  ASSERT_TRUE(other != nullptr && root != nullptr && exe != nullptr);
  ASSERT_EQ(mount(other, other, nullptr, MS_BIND, nullptr), 0) << std::strerror(errno);
  ASSERT_EQ(mount(root, root, nullptr, MS_BIND, nullptr), 0) << std::strerror(errno);
  const std::string table = read_file("/proc/self/mountinfo");
  const size_t other_at = table.find(" " + std::string(other) + " ");
  ASSERT_NE(other_at, std::string::npos) << table;
  ASSERT_LT(other_at, table.find(" " + std::string(root) + " ")) << table;
  if (const char* noexec = getenv("SKR_NOEXEC_TMP")) {
    ASSERT_EQ(mount("none", noexec, "tmpfs", MS_NOEXEC, "mode=0700"), 0) << std::strerror(errno);
  }
  std::string program = exe;
  for (const char* v : {"SKR_OTHER_DISC_ROOT", "SKR_DISC_ROOT", "SKR_DISC_EXE", "SKR_NOEXEC_TMP",
                        "SKR_TEST_SCRATCH_ROOT"})
    unsetenv(v);
  char* argv[] = {program.data(), nullptr};
  execv(program.c_str(), argv);
  FAIL() << "could not start " << program << ": " << std::strerror(errno);
}

// The programs running from inside `folder` (by their executable's path).
std::vector<pid_t> programs_below(const std::string& folder) {
  std::vector<pid_t> found;
  DIR* d = opendir("/proc");
  if (!d) return found;
  while (dirent* e = readdir(d)) {
    char* end = nullptr;
    const long pid = std::strtol(e->d_name, &end, 10);
    if (pid <= 0 || *end != '\0') continue;
    char exe[4096];
    const ssize_t n =
        readlink(("/proc/" + std::string(e->d_name) + "/exe").c_str(), exe, sizeof exe - 1);
    if (n <= 0) continue;
    exe[n] = '\0';
    if (std::string(exe).rfind(folder + "/", 0) == 0) found.push_back(static_cast<pid_t>(pid));
  }
  closedir(d);
  return found;
}

// The parent of a process; -1 when it is gone.
pid_t parent_of(pid_t pid) {
  const std::string status = read_file("/proc/" + std::to_string(pid) + "/status");
  const size_t at = status.find("\nPPid:");
  return at == std::string::npos ? -1 : static_cast<pid_t>(std::atol(status.c_str() + at + 6));
}

// The programs running from inside `folder` that no other of them started:
// a program's own short-lived children (the toolkit forks one to look for a
// session bus) run its executable too until they start another.
std::vector<pid_t> top_programs_below(const std::string& folder) {
  const std::vector<pid_t> all = programs_below(folder);
  std::vector<pid_t> top;
  for (pid_t p : all)
    if (std::find(all.begin(), all.end(), parent_of(p)) == all.end()) top.push_back(p);
  return top;
}

std::string exe_of(pid_t pid) {
  char exe[4096];
  const ssize_t n =
      readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), exe, sizeof exe - 1);
  return n > 0 ? std::string(exe, static_cast<size_t>(n)) : std::string();
}

class DiscRelaunch : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(access(kInstaller.c_str(), X_OK), 0) << kInstaller;
    if (!skr_test::on_path("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
    if (system("unshare -rm true >/dev/null 2>&1") != 0)
      GTEST_SKIP() << "this kernel gives no private mount namespace to an unprivileged user";
    // The copy outlives the process that starts it: as the nearest ancestor
    // that reaps orphans, this test becomes its parent and can end it.
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    x = std::make_unique<skr_test::xvfb>();
    ASSERT_FALSE(x->display.empty()) << "Xvfb did not start";

    home = box / "home";
    tmp = box / "tmp";
    disc = box / "media/SKYREND10";
    other_disc = box / "media/other/SKYREND10";
    fs::create_directories(home + "/Desktop");
    fs::create_directories(home + "/.config");
    fs::create_directories(tmp);
    fs::create_directories(disc);
    ASSERT_TRUE(skr_test::write_file(disc + "/dvd_version.txt", "10.40\n"));
    fs::create_directories(other_disc);
    ASSERT_TRUE(skr_test::write_file(other_disc + "/dvd_version.txt", "10.40\n"));
    fs::copy(fs::path(kInstaller).parent_path(), disc + "/Skyrend Installer",
             fs::copy_options::recursive);
    log = home + "/Desktop/Skyrend Installer Log.txt";
  }

  // Every program still running from the sandbox (the disc or the
  // temporary folder) ends with the test, whatever failed.
  void TearDown() override {
    if (!box.ok()) return;
    for (int round = 0; round < 50; ++round) {
      const std::vector<pid_t> left = programs_below(box.path());
      if (left.empty()) break;
      for (pid_t p : left) {
        kill(p, SIGKILL);
        waitpid(p, nullptr, 0);  // our child (the first process or an orphaned copy)
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (first > 0) waitpid(first, nullptr, WNOHANG);
    prctl(PR_SET_CHILD_SUBREAPER, 0);
  }

  // Starts the disc's installer inside the namespace; its pid.
  pid_t start(bool noexec_tmp) {
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return -1;
    self[n] = 0;
    std::map<std::string, std::string> env = {
        {"HOME", home},
        {"XDG_CONFIG_HOME", home + "/.config"},
        {"XDG_DESKTOP_DIR", "<unset>"},
        {"TMPDIR", tmp},
        {"LIBGL_ALWAYS_SOFTWARE", "1"},
        {"DISPLAY", x->display},
        {"WAYLAND_DISPLAY", "<unset>"},
        {"SDL_VIDEODRIVER", "<unset>"},
        // The copy is started without arguments (no "--lang"): English from
        // the locale.
        {"LANG", "en_US.UTF-8"},
        {"LANGUAGE", "<unset>"},
        {"LC_ALL", "<unset>"},
        {"LC_MESSAGES", "<unset>"},
        {"SKR_OTHER_DISC_ROOT", other_disc},
        {"SKR_DISC_ROOT", disc},
        {"SKR_DISC_EXE", disc + "/Skyrend Installer/installer"},
        {"SKR_NOEXEC_TMP", noexec_tmp ? tmp : "<unset>"}};
    first =
        skr_test::spawn({"unshare", "-rm", self, "--gtest_also_run_disabled_tests",
                         "--gtest_filter=DiscRelaunchInside.DISABLED_StartTheInstallerFromTheDisc"},
                        env, box / "out.txt");
    return first;
  }

  std::string out() const { return read_file(box / "out.txt"); }

  scratch_dir box;
  std::unique_ptr<skr_test::xvfb> x;
  std::string home, tmp, disc, other_disc, log;
  pid_t first = -1;
};

// How the running copy is made to end: a termination signal (an orderly
// end, status 0), or its X server going away, as at a logout (Xlib ends the
// process with status 1).
enum class copy_end { term_signal, x_server_gone };

const char* name_of(copy_end e) {
  return e == copy_end::term_signal ? "OnATerminationSignal" : "WhenItsXServerGoesAway";
}
void PrintTo(copy_end e, std::ostream* os) {
  *os << name_of(e);
}

class DiscRelaunchCopy : public DiscRelaunch, public ::testing::WithParamInterface<copy_end> {};

TEST_P(DiscRelaunchCopy, RunsFromAPrivateFolderThatGoesWithItWhenItEnds) {
  ASSERT_GT(start(false), 0);
  EXPECT_EQ(skr_test::wait_exit(first, 120), 1) << out();
  first = -1;

  // One new folder in the temporary folder, private, holding the copy.
  std::vector<std::string> made;
  for (const auto& e : fs::directory_iterator(tmp)) made.push_back(e.path().filename().string());
  ASSERT_EQ(made.size(), 1u) << out();
  const std::string copy_folder = tmp + "/" + made[0];
  EXPECT_EQ(made[0].rfind("skyrend_copy_", 0), 0u) << made[0];
  struct stat st;
  ASSERT_EQ(lstat(copy_folder.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(read_file(copy_folder + "/Skyrend Installer/Resources/legacy.glsl"),
            read_file(disc + "/Skyrend Installer/Resources/legacy.glsl"));

  // The copy runs, from there, and gets through the whole start-up.
  std::vector<pid_t> copies;
  for (int i = 0; i < 600 && copies.empty(); ++i) {
    copies = top_programs_below(tmp);
    if (copies.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_EQ(copies.size(), 1u) << out();
  EXPECT_EQ(exe_of(copies[0]), copy_folder + "/Skyrend Installer/installer");
  // The folders it logs once start-up is complete.
  ASSERT_TRUE(wait_for_text(log, "os_dir_this_app\t\t=" + copy_folder + "/\n", 120))
      << read_file(log) << out();
  EXPECT_TRUE(programs_below(disc).empty()) << "nothing runs from the disc any more";

  // The copy ends, and its private folder goes with it: nothing of the
  // relaunch is left in the temporary folder.
  if (GetParam() == copy_end::term_signal) {
    ASSERT_EQ(kill(copies[0], SIGTERM), 0);
    EXPECT_EQ(skr_test::wait_exit(copies[0], 60), 0) << out();
  } else {
    ASSERT_EQ(kill(x->pid, SIGTERM), 0);
    ASSERT_GE(skr_test::wait_exit(x->pid, 30), 0);
    x->pid = -1;
    EXPECT_EQ(skr_test::wait_exit(copies[0], 60), 1) << out();
    EXPECT_NE(read_file(log).find("No display any more: quitting."), std::string::npos)
        << read_file(log);
  }
  EXPECT_FALSE(fs::exists(copy_folder)) << read_file(log);
  EXPECT_TRUE(fs::is_empty(tmp));
}

INSTANTIATE_TEST_SUITE_P(Ends, DiscRelaunchCopy,
                         ::testing::Values(copy_end::term_signal, copy_end::x_server_gone),
                         [](const ::testing::TestParamInfo<copy_end>& p) {
                           return std::string(name_of(p.param));
                         });

TEST_F(DiscRelaunch, ACopyThatCannotStartIsRemovedAndTheInstallerRunsOnFromTheDisc) {
  ASSERT_GT(start(true), 0);
  ASSERT_TRUE(wait_for_text(log, "os_dir_this_app\t\t=" + disc + "/\n", 120))
      << read_file(log) << out();
  ASSERT_TRUE(wait_for_text(log, "W/SYS: Starting " + tmp + "/skyrend_copy_", 10))
      << read_file(log);
  const std::string text = read_file(log);
  const size_t at = text.find("W/SYS: Starting " + tmp + "/skyrend_copy_");
  const std::string line = text.substr(at, text.find('\n', at) - at);
  EXPECT_NE(line.find("/Skyrend Installer/installer failed: "), std::string::npos) << line;
  EXPECT_NE(line.find(". The installer runs from the install disc."), std::string::npos) << line;
  EXPECT_EQ(top_programs_below(disc), std::vector<pid_t>{first});

  // Nothing of the copy is left in the temporary folder, as the installer
  // sees it (its own mount of it).
  int left = 0;
  for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(first) + "/root" + tmp)) {
    (void)e;
    ++left;
  }
  EXPECT_EQ(left, 0);

  ASSERT_EQ(kill(first, SIGTERM), 0);
  EXPECT_EQ(skr_test::wait_exit(first, 60), 0) << out();
  first = -1;
}

}  // namespace
