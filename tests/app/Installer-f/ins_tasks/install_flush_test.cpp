// The final flush of an install: an install is complete only once its file
// system has flushed it to the disk. A flush that the file system fails (an
// ext4 volume shut down, as after a disk failure: syncfs answers EIO) halts
// the install with the flush's code and never reports it complete.
#include <gtest/gtest.h>
#include <linux/types.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <iterator>
#include <string>
#include <thread>

#include "app/Installer-f/utils/ins_install.h"
#include "app/Installer-f/utils/ins_state.h"
#include "core/files/err_code.h"
#include "install_fixture.h"
#include "install_harness.h"
#include "install_releases.h"
#include "support/child_process.h"
#include "support/scratch_dir.h"

namespace {

using namespace ins_test;

// The shut-down request of ext4 (its "going down" control), and its mode
// that drops what the journal holds instead of writing it: the volume stops
// as if its disk had failed.
constexpr unsigned long k_ext4_shutdown = _IOR('X', 125, __u32);
constexpr __u32 k_ext4_shutdown_no_log_flush = 2;

class install_flush : public install_mirror_fixture {
 protected:
  install_flush() : install_mirror_fixture(2) {}

  // Serves a release of a few files and installs it up to its final flush:
  // every request has come back installed, so the next step of
  // install_files is the one that tears the pipeline down and flushes.
  void install_up_to_the_flush() {
    std::string files;
    for (int i = 0; i < 6; ++i)
      files += (i ? "," : "") + file_json("data/f" + std::to_string(i) + ".dat",
                                          pattern(20000 + 1000 * i, i), i % 2 ? "zip" : "raw");
    serve(std::string("{\"release_folder\":\"rel\",\"servers\":") + k_servers3 + ",\"files\":[" +
          files + "]}");
    ASSERT_GE(run_checksum_pass(60), 0);
    ASSERT_EQ(choose_files(1), 1);
    ASSERT_EQ(make_dirs(), 0u);
    delete_files();
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (true) {
      ASSERT_LT(std::chrono::steady_clock::now(), end) << "the install did not come back";
      ASSERT_EQ(install_files(next_, -1, furthest_), k_install_busy);
      if (install_current_entry(next_) < 0) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));  // one frame
    }
    ASSERT_TRUE(install_pipeline_exists());
    for (int i = 0; i < 6; ++i)
      ASSERT_EQ(read_file(dest_ + "data/f" + std::to_string(i) + ".dat"),
                pattern(20000 + 1000 * i, i));
  }

  // The step that flushes, with the flush failing on `code`: the install
  // halts with that code and its sentence, naming the installation folder,
  // and its pipeline is gone.
  void expect_the_flush_halts(int result, err_code_t code) {
    EXPECT_EQ(result, k_install_halted) << "a failed flush was reported as a complete install";
    EXPECT_FALSE(install_pipeline_exists());
    std::string text, subject;
    EXPECT_EQ(install_files_get_error(text, true, &subject), code);
    EXPECT_EQ(subject, dest_);
    EXPECT_EQ(text, dest_ + ": " + error_str(code));
  }

  int next_ = 0, furthest_ = 0;
};

// Run by the test below as root, inside a private mount namespace, so the
// volumes it mounts are seen by nothing else and go with the process. For
// each row, makes a small ext4 volume in a file, mounts it (a loop device)
// where the installation's folder goes, installs into it and shuts the
// volume down just before the flush. The halt names the installation folder
// by its full path, also where the destination is given relative to the
// application's folder (as a copy's registry line may give it): the working
// folder is not the application's, so the relative path would name another
// place. Prints "NO-VOLUME" when no such volume can be made here.
TEST_F(install_flush, DISABLED_OnAVolumeShutDownBeforeTheFlush) {
  const struct {
    const char* name;
    bool relative;
  } rows[] = {{"absolute", false}, {"relative", true}};
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(rows[i].name);
    const std::string image = dir_ / ("volume" + std::to_string(i) + ".img"),
                      mount_point = dir_ / ("volume" + std::to_string(i));
    ASSERT_NE(std::string(cwd) + "/", mount_point + "/");
    ASSERT_EQ(mkdir(mount_point.c_str(), 0755), 0);
    {
      const skr_test::child mkfs =
          skr_test::spawn({"mkfs.ext4", "-q", "-F", image, "16M"}, {}, dir_ / "mkfs.out");
      if (mkfs <= 0 || skr_test::wait_exit(mkfs, 60) != 0) {
        std::printf("NO-VOLUME: %s\n", read_file(dir_ / "mkfs.out").c_str());
        return;
      }
      const skr_test::child mount =
          skr_test::spawn({"mount", "-o", "loop", image, mount_point}, {}, dir_ / "mount.out");
      if (mount <= 0 || skr_test::wait_exit(mount, 60) != 0) {
        std::printf("NO-VOLUME: %s\n", read_file(dir_ / "mount.out").c_str());
        return;
      }
    }
    // Unmounted however the test ends, before its folder is removed.
    struct unmount_at_end {
      std::string path;
      ~unmount_at_end() { umount2(path.c_str(), MNT_DETACH); }
    } unmount{mount_point};
    const path_globals_scope app_folder(mount_point + "/", 0);
    dest_ = mount_point + "/inst/";
    dest_dir_path = rows[i].relative ? std::string("inst") : dest_;
    next_ = 0;
    furthest_ = 0;

    install_up_to_the_flush();
    if (HasFatalFailure()) return;
    const int fd = open(mount_point.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    __u32 how = k_ext4_shutdown_no_log_flush;
    const int shut = ioctl(fd, k_ext4_shutdown, &how);
    close(fd);
    ASSERT_EQ(shut, 0) << "the volume could not be shut down: " << errno;
    expect_the_flush_halts(install_files(next_, -1, furthest_), err_from_errno(EIO));
  }
  if (!HasFailure()) std::printf("FLUSH-HALTED-ON-EIO\n");
}

TEST_F(install_flush, a_flush_the_file_system_fails_halts_with_its_code) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a volume of its own needs root";
  {
    // A chroot, or a container without the right, gives no private mount
    // namespace (unshare cannot make the root's mounts private there).
    const skr_test::child probe =
        skr_test::spawn({"unshare", "-m", "true"}, {}, dir_ / "probe.out");
    ASSERT_GT(probe, 0);
    if (skr_test::wait_exit(probe, 30) != 0)
      GTEST_SKIP() << "no private mount namespace here: " << read_file(dir_ / "probe.out");
  }
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  self[n] = 0;
  const std::string out = dir_ / "inside.out";
  const skr_test::child run =
      skr_test::spawn({"unshare", "-m", self, "--gtest_also_run_disabled_tests",
                       "--gtest_filter=install_flush.DISABLED_OnAVolumeShutDownBeforeTheFlush"},
                      {}, out);
  ASSERT_GT(run, 0);
  const int status = skr_test::wait_exit(run, 240);
  const std::string output = read_file(out);
  if (output.find("NO-VOLUME") != std::string::npos)
    GTEST_SKIP() << "no volume of its own can be mounted here:\n" << output;
  EXPECT_EQ(status, 0) << output;
  EXPECT_NE(output.find("FLUSH-HALTED-ON-EIO"), std::string::npos) << output;
}

}  // namespace
