/*
 * Tests for starting an outside program and ejecting a disc, using shell scripts in place of the
 * real programs. The Launch fixture writes a script that reports its arguments into the file named
 * by LAUNCH_OUT and leaves descriptor 57 open on /dev/null, so the report also shows whether that
 * descriptor reached the child. A successful launch_app ends the calling process, so those calls
 * run under EXPECT_EXIT and the parent reads the report afterwards. The Eject fixture puts a fake
 * udisksctl first on PATH and writes a mount table whose line carries the scratch folder's own
 * device numbers, so eject_dvd_using resolves that folder to a chosen source.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "core/files/launch.h"
#include "core/files/paths.h"
#include "core/utils/log.h"
#include "support/scratch_dir.h"

using skr_test::read_file;
using skr_test::write_file;

namespace {

// Waits (generously) for a file that another process writes and renames into
// place; "" when it never comes.
std::string wait_for_file(const std::string& path) {
  // 3000 tries of 10 ms give roughly 30 seconds; the script writes to a ".tmp" file and renames
  // it, so once the name exists the report is whole.
  for (int i = 0; i < 3000; ++i) {
    if (access(path.c_str(), F_OK) == 0) return read_file(path);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // A real report is never empty, since it always holds at least the count line.
  return "";
}

bool make_script(const std::string& path, const std::string& body) {
  if (!write_file(path, "#!/bin/sh\n" + body)) return false;
  // The "#!/bin/sh" line and the 0755 mode are both needed for exec to run the script.
  return chmod(path.c_str(), 0755) == 0;
}

// The launched program reports how many arguments it got, each on its own
// line, and whether descriptor 57 (left open, without close-on-exec, by the
// test) reached it.
const char* const k_report_args =
    "out=\"$LAUNCH_OUT\"\n"
    "{ echo \"$#\"; for a in \"$@\"; do printf '%s\\n' \"$a\"; done;\n"
    "  if [ -e /proc/self/fd/57 ]; then echo leaked; fi; } > \"$out.tmp\"\n"
    "mv \"$out.tmp\" \"$out\"\n";

class Launch : public ::testing::Test {
 protected:
  skr_test::scratch_dir dir;
  std::string script, out;

  void SetUp() override {
    ASSERT_TRUE(dir.ok());
    // The blank in the name checks that the program path is passed as one piece.
    script = dir / "fake sim";
    out = dir / "report";
    ASSERT_TRUE(make_script(script, k_report_args));
    setenv("LAUNCH_OUT", out.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    int fd = open("/dev/null", O_RDONLY);
    ASSERT_GE(fd, 0);
    // The expected reports never contain "leaked", so each launch must keep this descriptor from
    // the child.
    ASSERT_EQ(dup2(fd, 57), 57);
    close(fd);
  }
  void TearDown() override {
    close(57);
    unsetenv("LAUNCH_OUT");
    unsetenv("XDG_CONFIG_HOME");
  }
};

TEST_F(Launch, PassesPathArgumentsAndEndsAtOnceWithStatusOne) {
  // The child gets "-path" and then the argument as one argument, blanks included, which makes the
  // count 2.
  EXPECT_EXIT(launch_app(script, "/some folder/with blanks/", 0), ::testing::ExitedWithCode(1), "");
  EXPECT_EQ(wait_for_file(out), "2\n-path\n/some folder/with blanks/\n");
}

TEST_F(Launch, EmptyArgumentPassesNoArgumentsAndTrailingSlashIsDropped) {
  // An empty argument passes no arguments at all, so the count is 0.
  EXPECT_EXIT(launch_app(script + "/", "", 0), ::testing::ExitedWithCode(1), "");
  EXPECT_EQ(wait_for_file(out), "0\n");
}

TEST_F(Launch, RelativePathIsTakenFromTheApplicationFolder) {
  std::string saved = app_path;
  // The relative name is appended to app_path, so it must end in "/".
  app_path = dir.path() + "/";
  EXPECT_EXIT(launch_app("fake sim", "x", 0), ::testing::ExitedWithCode(1), "");
  // Restored in the parent, since the death-test child exits inside launch_app.
  app_path = saved;
  EXPECT_EQ(wait_for_file(out), "2\n-path\nx\n");
}

TEST_F(Launch, FinishingShutsDownInOrderAndExitsWithZero) {
  EXPECT_EXIT(launch_app(script, "/dest/", 1), ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(wait_for_file(out), "2\n-path\n/dest/\n");
}

TEST_F(Launch, MissingProgramReturnsFailureAndTheProcessGoesOn) {
  std::string log = dir / "log.txt";
  xer.open(log);
  std::string missing = dir / "no such program";
  // A failed start returns -1 instead of exiting, yet each attempt still writes its "Launching:"
  // line first.
  EXPECT_EQ(launch_app(missing, "arg", 1), -1);
  EXPECT_EQ(launch_app(dir.path(), "", 0), -1);  // a folder cannot be started
  xer.close();
  EXPECT_EQ(read_file(log),
            "Launching: " + missing + " with arg\nLaunching: " + dir.path() + " with \n");
  // No report file shows that nothing was started.
  EXPECT_NE(access(out.c_str(), F_OK), 0);
}

TEST_F(Launch, PlatformLaunchReportsSuccessAndFailure) {
  const char* args[] = {"a b", "c", nullptr};
  // The platform call passes the NULL-terminated arguments as they are, without the "-path"
  // prefix.
  EXPECT_TRUE(WIN_launch_app(script.c_str(), args));
  EXPECT_EQ(wait_for_file(out), "2\na b\nc\n");
  EXPECT_FALSE(WIN_launch_app((dir / "nothing").c_str(), nullptr));
  std::string not_exec = dir / "plain.txt";
  ASSERT_TRUE(write_file(not_exec, "text"));
  EXPECT_FALSE(WIN_launch_app(not_exec.c_str(), nullptr));
}

// --- Ejecting

int64_t now_ms() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // The monotonic clock is used so the timing checks do not move with the wall clock.
  return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// A stand-in for udisksctl on PATH that records its calls and fails or hangs
// when told to through the environment.
const char* const k_fake_udisksctl =
    "echo \"$$\" > \"$EJECT_DIR/pid\"\n"
    "echo \"$*\" >> \"$EJECT_DIR/calls\"\n"
    "case \"$1\" in\n"
    "  unmount) if [ -n \"$FAIL_UNMOUNT\" ]; then echo 'target is busy' >&2; exit 1; fi ;;\n"
    "  power-off) if [ -n \"$FAIL_POWEROFF\" ]; then exit 2; fi ;;\n"
    "esac\n"
    "if [ -n \"$HANG\" ]; then exec sleep 60; fi\n"
    "exit 0\n";

class Eject : public ::testing::Test {
 protected:
  skr_test::scratch_dir dir;
  std::string volume, table, calls, old_path;

  void SetUp() override {
    ASSERT_TRUE(dir.ok());
    std::string bin = dir / "bin";
    ASSERT_EQ(mkdir(bin.c_str(), 0755), 0);
    ASSERT_TRUE(make_script(bin + "/udisksctl", k_fake_udisksctl));
    old_path = getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin";
    // Putting the fake tool's folder first makes every udisksctl lookup find it.
    setenv("PATH", (bin + ":" + old_path).c_str(), 1);
    setenv("EJECT_DIR", dir.path().c_str(), 1);
    volume = dir / "SKYREND10";
    ASSERT_EQ(mkdir(volume.c_str(), 0755), 0);
    table = dir / "mountinfo";
    calls = dir / "calls";
    write_table("/dev/fakesr0");
  }
  void TearDown() override {
    setenv("PATH", old_path.c_str(), 1);
    for (const char* v : {"EJECT_DIR", "FAIL_UNMOUNT", "FAIL_POWEROFF", "HANG"}) unsetenv(v);
  }
  // A table in which the scratch folder's device is mounted from `source`.
  void write_table(const std::string& source) {
    struct stat st;
    ASSERT_EQ(stat(volume.c_str(), &st), 0);
    // The first line uses 250:250 as another device; only the second matches the volume's
    // major:minor, with mountinfo's layout of id, parent, device, root, mount point, options, "-",
    // type, source, options.
    std::string t = "1 0 250:250 / / rw - ext4 /dev/other rw\n60 1 " +
                    std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev)) +
                    " / /media/u/SKYREND10 ro - iso9660 " + source + " ro\n";
    ASSERT_TRUE(write_file(table, t));
  }
};

TEST_F(Eject, MissingPathGivesTheErrnoCode) {
  EXPECT_EQ(eject_dvd("/nonexistent/skyrend/disc"), 0x40000002u);
  EXPECT_EQ(eject_dvd_using(dir / "nothing", table, 1000), 0x40000002u);
  // No calls file means the fake tool was never run.
  EXPECT_NE(access(calls.c_str(), F_OK), 0);
}

TEST_F(Eject, UnmountsThenPowersOffTheBackingDevice) {
  testing::internal::CaptureStdout();
  // A trailing slash on the volume path is accepted, and success prints nothing.
  EXPECT_EQ(eject_dvd_using(volume + "/", table, 20000), 0u);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(read_file(calls),
            "unmount --no-user-interaction -b /dev/fakesr0\n"
            "power-off --no-user-interaction -b /dev/fakesr0\n");
}

TEST_F(Eject, RefusedUnmountIsReportedAndWaitsOutTheBudget) {
  setenv("FAIL_UNMOUNT", "1", 1);
  testing::internal::CaptureStdout();
  int64_t t0 = now_ms();
  // The result stays 0 after a refused unmount, the whole 1500 ms budget is waited out, and
  // power-off is skipped.
  EXPECT_EQ(eject_dvd_using(volume, table, 1500), 0u);
  int64_t waited = now_ms() - t0;
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Unmount failed.\n");
  EXPECT_GE(waited, 1500);
  EXPECT_EQ(read_file(calls),
            "unmount --no-user-interaction -b /dev/fakesr0\n");  // no eject after it
}

TEST_F(Eject, FailedEjectIsReported) {
  setenv("FAIL_POWEROFF", "1", 1);
  testing::internal::CaptureStdout();
  EXPECT_EQ(eject_dvd_using(volume, table, 20000), 0u);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Eject failed.\n");
}

TEST_F(Eject, AToolThatHangsIsKilledAtTheEndOfTheBudget) {
  setenv("HANG", "1", 1);
  int64_t t0 = now_ms();
  EXPECT_EQ(eject_dvd_using(volume, table, 1000), 0u);
  // Far below the 60-second sleep, so the hanging tool was stopped near the budget.
  EXPECT_LT(now_ms() - t0, 30000);
  pid_t pid = pid_t(std::atoi(read_file(dir / "pid").c_str()));
  ASSERT_GT(pid, 0);
  // Signal 0 fails with ESRCH only once the process is gone and reaped; an unreaped child would
  // still answer.
  EXPECT_EQ(kill(pid, 0), -1);  // gone and reaped
  EXPECT_EQ(errno, ESRCH);
}

TEST_F(Eject, VolumesWithoutADeviceAreLeftAlone) {
  // Sources that are no device path are skipped without calling the tool.
  for (const char* source : {"tmpfs", "server:/export", "none"}) {
    write_table(source);
    EXPECT_EQ(eject_dvd_using(volume, table, 1000), 0u) << source;
  }
  // A table that cannot be read also gives 0 and no calls.
  EXPECT_EQ(eject_dvd_using(volume, dir / "no table", 1000), 0u);
  EXPECT_NE(access(calls.c_str(), F_OK), 0);
}

}  // namespace
