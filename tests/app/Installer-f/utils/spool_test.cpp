// Spools in a real installation folder: appends at the end whatever their
// sizes, reads that stop at the bytes appended, copies that read the same
// file, a full disk that fails the append with the system's code, and on a
// file system without unnamed files a private name that lasts as long as the
// spool.
#include "app/Installer-f/utils/ins_spool.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/Installer-f/utils/ins_beneath.h"
#include "app/Installer-f/utils/ins_state.h"
#include "core/files/fd_holder.h"
#include "support/child_process.h"
#include "support/open_descriptors.h"
#include "support/scratch_dir.h"

namespace {

std::string pattern(size_t n, unsigned seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 37 + seed + i / 251) & 0xFF);
  return s;
}

class Spool : public ::testing::Test {
 protected:
  void SetUp() override { dest_dir_path = dir_.path() + "/"; }
  void TearDown() override {
    ins_install_root::force_no_unnamed_files_for_tests(false);
    dest_dir_path.clear();
  }

  // Everything read back from `offset` in pieces of `piece` bytes.
  static std::string read_back(const ins_spool& s, int64_t offset, size_t piece) {
    std::string out, buf(piece, '\0');
    for (;;) {
      const ssize_t n = s.read_at(buf.data(), buf.size(), offset);
      EXPECT_GE(n, 0);
      if (n <= 0) return out;
      out.append(buf.data(), static_cast<size_t>(n));
      offset += n;
    }
  }

  skr_test::scratch_dir dir_;
};

TEST_F(Spool, ReadsStopAtTheBytesAppended) {
  ins_spool s;
  ASSERT_EQ(s.create(), 0u);
  EXPECT_TRUE(skr_test::names_in(dir_.path()).empty());  // the spool has no name
  const std::string a = pattern(70000, 1), b = pattern(3, 2), c = pattern(1 << 20, 3);
  ASSERT_EQ(s.append(a.data(), a.size()), 0u);
  ASSERT_EQ(s.append(b.data(), 0), 0u);
  ASSERT_EQ(s.append(b.data(), b.size()), 0u);
  ASSERT_EQ(s.append(c.data(), c.size()), 0u);
  const std::string all = a + b + c;
  ASSERT_EQ(s.size(), static_cast<int64_t>(all.size()));

  EXPECT_TRUE(read_back(s, 0, 4096) == all);
  EXPECT_TRUE(read_back(s, 69999, 3 << 20) == all.substr(69999));  // one read, cut at the end
  std::string buf(10, 'x');
  EXPECT_EQ(s.read_at(buf.data(), 10, s.size()), 0);
  EXPECT_EQ(s.read_at(buf.data(), 10, s.size() + 5), 0);
  EXPECT_EQ(buf, std::string(10, 'x'));

  const ins_spool copy(s);  // its own descriptor on the same file
  EXPECT_EQ(copy.size(), s.size());
  EXPECT_TRUE(read_back(copy, 1, 65536) == all.substr(1));

  s.reset();
  errno = 0;
  EXPECT_EQ(s.read_at(buf.data(), 10, 0), -1);
  EXPECT_EQ(errno, EBADF);
  EXPECT_EQ(s.append(buf.data(), 10), err_from_errno(EBADF));
}

// A full disk (the file-size limit standing in for one) fails the append
// that reaches it with the system's code; the spool keeps what was appended
// before, whole.
TEST_F(Spool, AFullDiskFailsTheAppendWithTheSystemsCode) {
  ins_spool s;
  ASSERT_EQ(s.create(), 0u);
  const std::string a = pattern(100000, 4), b = pattern(100000, 5);
  {
    const skr_test::file_size_limit limit(150000);
    ASSERT_TRUE(limit.ok());
    ASSERT_EQ(s.append(a.data(), a.size()), 0u);
    EXPECT_EQ(s.append(b.data(), b.size()), err_from_errno(EFBIG));
  }
  EXPECT_EQ(s.size(), static_cast<int64_t>(a.size()));
  std::string got(a.size(), '\0');
  EXPECT_EQ(s.read_at(got.data(), got.size(), 0), static_cast<ssize_t>(a.size()));
  EXPECT_TRUE(got == a);
}

// A program the installer starts never holds a spool (it would keep the
// spool's disk space for as long as it runs): a child started while a spool
// and a copy of it are open lists neither, only a descriptor opened without
// close-on-exec beside them, which shows the child would list one. For an
// unnamed spool and one with a private name.
TEST_F(Spool, AStartedProgramHoldsNoSpool) {
  skr_test::scratch_dir out_dir;
  ASSERT_TRUE(out_dir.ok());
  ASSERT_TRUE(skr_test::write_file(dir_.path() + "/control", "c"));
  for (const bool named : {false, true}) {
    SCOPED_TRACE(named ? "private name" : "unnamed");
    ins_install_root::force_no_unnamed_files_for_tests(named);
    ins_spool s;
    ASSERT_EQ(s.create(), 0u);
    ASSERT_EQ(s.append("held", 4), 0u);
    const ins_spool copy(s);
    ASSERT_TRUE(copy.active());
    fd_holder control(open((dir_.path() + "/control").c_str(), O_RDONLY));
    ASSERT_GE(control.fd, 0);
    const std::string out = out_dir / "fds.txt";
    // (The descriptor the shell lists the folder with is gone by the time
    // readlink looks, which it reports.)
    skr_test::child c = skr_test::spawn({"sh", "-c", "readlink /proc/$$/fd/*; exit 0"}, {}, out);
    ASSERT_GT(c, 0);
    ASSERT_EQ(skr_test::wait_exit(c, 60), 0) << skr_test::read_file(out);
    // What the child holds inside the installation folder.
    std::vector<std::string> inside;
    std::istringstream lines(skr_test::read_file(out));
    for (std::string line; std::getline(lines, line);)
      if (line.compare(0, dir_.path().size() + 1, dir_.path() + "/") == 0)
        inside.push_back(line.substr(dir_.path().size() + 1));
    EXPECT_EQ(inside, std::vector<std::string>{"control"});
  }
}

// Renamed into place, a named spool's file is the caller's: the spool is
// empty and holds no descriptor (its going closes nothing of the file's, and
// the process holds no more descriptors than the one handed out), and its
// private name is the file's name now. A rename that fails leaves the spool
// as it was, its name and bytes kept.
TEST_F(Spool, MovedIntoPlaceTheFileIsTheCallersAndTheSpoolIsEmpty) {
  ins_install_root::force_no_unnamed_files_for_tests(true);
  ASSERT_EQ(mkdir((dir_.path() + "/sub").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((dir_.path() + "/sub/folder").c_str(), 0755), 0);
  fd_holder sub(open((dir_.path() + "/sub").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  ASSERT_GE(sub.fd, 0);
  const int descriptors_before = skr_test::open_descriptor_count();
  int fd_out = -1;
  {
    auto s = std::make_unique<ins_spool>();
    ASSERT_EQ(s->create(), 0u);
    ASSERT_EQ(s->append("moved bytes", 11), 0u);
    const std::vector<std::string> names = skr_test::names_in(dir_.path());
    ASSERT_EQ(names.size(), 2u);  // the spool's name and "sub"

    // Onto a folder: refused, the spool unchanged.
    EXPECT_EQ(s->move_to(sub.fd, "folder", fd_out), err_from_errno(EISDIR));
    EXPECT_EQ(fd_out, -1);
    EXPECT_TRUE(s->active());
    EXPECT_TRUE(s->named());
    EXPECT_EQ(s->size(), 11);
    EXPECT_EQ(skr_test::names_in(dir_.path()), names);

    ASSERT_EQ(s->move_to(sub.fd, "placed", fd_out), 0u);
    EXPECT_FALSE(s->active());
    EXPECT_EQ(s->fd(), -1);
    EXPECT_EQ(s->size(), 0);
    EXPECT_FALSE(s->named());
    EXPECT_EQ(skr_test::names_in(dir_.path()), std::vector<std::string>{"sub"});
    EXPECT_EQ(skr_test::open_descriptor_count(), descriptors_before + 1);  // fd_out alone
    s.reset();
  }
  ASSERT_GE(fd_out, 0);
  fd_holder placed(fd_out);
  EXPECT_EQ(skr_test::open_descriptor_count(), descriptors_before + 1);
  struct stat by_fd, by_name;
  ASSERT_EQ(fstat(placed.fd, &by_fd), 0) << std::strerror(errno);
  ASSERT_EQ(stat((dir_.path() + "/sub/placed").c_str(), &by_name), 0);
  EXPECT_EQ(by_fd.st_ino, by_name.st_ino);
  char got[16] = {};
  EXPECT_EQ(pread(placed.fd, got, sizeof got, 0), 11);
  EXPECT_STREQ(got, "moved bytes");
  EXPECT_EQ(skr_test::names_in(dir_.path() + "/sub"),
            (std::vector<std::string>{"folder", "placed"}));
}

// Where the file system has no unnamed files, a spool is a file with a
// private temporary name in the installation folder: the name stays while
// the spool or a copy of it lives (a copy shares the file), and goes with the
// last of them, however it goes.
TEST_F(Spool, WithoutUnnamedFilesASpoolKeepsAPrivateNameUntilTheLastCopyGoes) {
  ins_install_root::force_no_unnamed_files_for_tests(true);
  enum ending { k_reset, k_destroyed, k_moved_over, k_released };
  for (const ending how : {k_reset, k_destroyed, k_moved_over, k_released}) {
    SCOPED_TRACE(how);
    auto s = std::make_unique<ins_spool>();
    ASSERT_EQ(s->create(), 0u);
    ASSERT_EQ(s->append("named bytes", 11), 0u);
    const std::vector<std::string> names = skr_test::names_in(dir_.path());
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(names[0].compare(0, 11, ".skr-spool-"), 0) << names[0];
    EXPECT_EQ(skr_test::read_file(dir_.path() + "/" + names[0]), "named bytes");
    {
      ins_spool copy(*s);
      EXPECT_EQ(copy.size(), 11);
      s.reset();  // the copy still holds it
      EXPECT_EQ(skr_test::names_in(dir_.path()), names);
      int fd = -1;
      switch (how) {
        case k_reset:
          copy.reset();
          break;
        case k_destroyed:
          break;
        case k_moved_over:
          copy = ins_spool();
          break;
        case k_released:
          fd = copy.release();
          EXPECT_GE(fd, 0);
          break;
      }
      if (how != k_destroyed) {
        EXPECT_EQ(skr_test::names_in(dir_.path()), std::vector<std::string>{});
      }
      if (fd >= 0) close(fd);
    }
    EXPECT_EQ(skr_test::names_in(dir_.path()), std::vector<std::string>{});
  }
}

}  // namespace
