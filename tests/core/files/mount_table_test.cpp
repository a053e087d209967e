#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

#include "core/files/mount_table.h"

TEST(MountTable, UnescapesOctalAsTheKernelWrites) {
  struct {
    const char* in;
    std::string out;
  } cases[] = {
      {"/media/u/My\\040Disc", "/media/u/My Disc"},
      {"a\\011b\\012c", "a\tb\nc"},
      {"back\\134slash", "back\\slash"},
      {"\\040\\040", "  "},
      {"short\\04", "short\\04"},  // fewer than three digits: kept
      {"not\\08x", "not\\08x"},    // 8 is no octal digit
      {"big\\777", "big\\777"},    // beyond one byte: kept
      {"end\\", "end\\"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(FILE_unescape_mount_field(c.in), c.out) << c.in;
}

TEST(MountTable, ParsesLinesWithAndWithoutOptionalFields) {
  FILE_mount_t m;
  ASSERT_TRUE(FILE_parse_mount_line(
      "36 35 98:0 /mnt1 /mnt/My\\040Disc rw,noatime master:1 shared:7 - iso9660 /dev/sr0 ro", m));
  EXPECT_EQ(m.dev_major, 98u);
  EXPECT_EQ(m.dev_minor, 0u);
  EXPECT_EQ(m.root, "/mnt1");
  EXPECT_EQ(m.mount_point, "/mnt/My Disc");
  EXPECT_EQ(m.fs_type, "iso9660");
  EXPECT_EQ(m.source, "/dev/sr0");
  EXPECT_EQ(FILE_mount_name(m), "My Disc");

  ASSERT_TRUE(FILE_parse_mount_line("22 1 0:21 / /proc rw,nosuid - proc proc rw", m));
  EXPECT_EQ(m.mount_point, "/proc");
  EXPECT_EQ(m.source, "proc");

  ASSERT_TRUE(FILE_parse_mount_line("1 0 8:1 / / rw - ext4 /dev/sda1 rw", m));
  EXPECT_EQ(FILE_mount_name(m), "");

  const char* bad[] = {
      "",
      "36 35 98:0 /mnt1 /mnt",                          // too few fields
      "36 35 98:0 /mnt1 /mnt rw master:1",              // no separator
      "36 35 98:0 /mnt1 /mnt rw - iso9660",             // no source
      "36 35 980 /mnt1 /mnt rw - iso9660 /dev/sr0 ro",  // no major:minor
      "36 35 x:0 /mnt1 /mnt rw - iso9660 /dev/sr0 ro",
      "36 35 98:0 /mnt1 relative rw - iso9660 /dev/sr0 ro",
  };
  for (const char* b : bad) EXPECT_FALSE(FILE_parse_mount_line(b, m)) << b;
}

TEST(MountTable, ReadsATableInOrderSkippingBadLines) {
  char dir[] = "/tmp/mnt_test_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string table = std::string(dir) + "/mountinfo";
  {
    std::ofstream f(table);
    f << "1 0 8:1 / / rw - ext4 /dev/sda1 rw\n"
      << "garbage line\n"
      << "40 1 11:0 / /media/u/SKYREND10 ro - iso9660 /dev/sr0 ro\n"
      << "41 1 11:1 / /media/u/Second\\040Disc ro - udf /dev/sr1 ro";  // no final line feed
  }
  std::vector<FILE_mount_t> mounts;
  ASSERT_TRUE(FILE_read_mount_table(table, mounts));
  ASSERT_EQ(mounts.size(), 3u);
  EXPECT_EQ(mounts[0].mount_point, "/");
  EXPECT_EQ(FILE_mount_name(mounts[1]), "SKYREND10");
  EXPECT_EQ(mounts[2].mount_point, "/media/u/Second Disc");
  EXPECT_EQ(mounts[2].dev_minor, 1u);

  EXPECT_FALSE(FILE_read_mount_table(std::string(dir) + "/missing", mounts));
  EXPECT_TRUE(mounts.empty());

  // The kernel's own table, whatever it holds (a chroot may have no "/" in
  // it, or no /proc at all): read exactly as its lines parse one by one.
  std::ifstream kernel(k_mount_table_path);
  if (!kernel) {
    EXPECT_FALSE(FILE_read_mount_table(k_mount_table_path, mounts));
    EXPECT_TRUE(mounts.empty());
  } else {
    std::vector<FILE_mount_t> by_line;
    std::string line;
    FILE_mount_t m;
    while (std::getline(kernel, line))
      if (FILE_parse_mount_line(line, m)) by_line.push_back(m);
    ASSERT_TRUE(FILE_read_mount_table(k_mount_table_path, mounts));
    // The table can change between the two reads (a mount elsewhere), so
    // compare only while nothing was added or removed.
    if (mounts.size() == by_line.size()) {
      for (size_t i = 0; i < mounts.size(); ++i) {
        EXPECT_EQ(mounts[i].mount_point, by_line[i].mount_point) << i;
        EXPECT_EQ(mounts[i].source, by_line[i].source) << i;
        EXPECT_EQ(mounts[i].fs_type, by_line[i].fs_type) << i;
      }
    }
    for (const FILE_mount_t& k : mounts) EXPECT_EQ(k.mount_point.front(), '/');
  }

  std::remove(table.c_str());
  rmdir(dir);
}
