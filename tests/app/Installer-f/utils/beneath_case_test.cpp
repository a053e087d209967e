// Case repair beneath the installation folder: a catalogue path names an
// entry of another case when one is there (the first the folder lists), a
// new file goes into the folder of another case that is there, a deletion
// removes the entry of another case that is there, and no folder outside
// the installation is ever read to spell a path.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "app/Installer-f/utils/ins_beneath.h"
#include "core/files/err_code.h"
#include "core/files/paths.h"
#include "support/scratch_dir.h"

namespace {

class BeneathCase : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    ins_install_root::force_walk_for_tests(GetParam());
    saved_ = g_case_sensitive;
    g_case_sensitive = 1;
  }
  void TearDown() override {
    g_case_sensitive = saved_;
    ins_install_root::force_walk_for_tests(false);
  }
  int saved_ = 0;
};

INSTANTIATE_TEST_SUITE_P(Resolution, BeneathCase, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "walk" : "openat2"; });

TEST_P(BeneathCase, PathsTakeTheSpellingOnDiskAndNeverReadOutside) {
  skr_test::scratch_dir outside, dir;
  ASSERT_TRUE(outside.ok() && dir.ok());
  ASSERT_TRUE(skr_test::write_file(outside / "Secret.txt", "x"));
  const std::string top = dir / "Inst";
  ASSERT_EQ(mkdir(top.c_str(), 0755), 0);
  ASSERT_EQ(mkdir((top + "/Data").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((top + "/Data/Sub").c_str(), 0755), 0);
  ASSERT_TRUE(skr_test::write_file(top + "/Data/Sub/File.bin", "f"));
  ASSERT_EQ(symlink(outside.path().c_str(), (top + "/out").c_str()), 0);
  ASSERT_EQ(symlink("Data", (top + "/in").c_str()), 0);
  const ins_install_root root(top);
  ASSERT_EQ(root.open_error(), 0u);

  const struct {
    const char* rel;
    const char* on_disk;
  } cases[] = {
      {"Data/Sub/File.bin", "Data/Sub/File.bin"},          // there as spelled
      {"data/sub/file.BIN", "Data/Sub/File.bin"},          // there in another case
      {"DATA/sub/new.txt", "Data/Sub/new.txt"},            // a new file, its folders there
      {"data/missing/File.bin", "Data/missing/File.bin"},  // up to the first miss
      {"in/SUB/file.bin", "in/Sub/File.bin"},              // through a link inside
      {"out/secret.txt", "out/secret.txt"},                // its folder lies outside: not read
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rel);
    EXPECT_EQ(root.on_disk(c.rel), c.on_disk);
  }
  // And the file is found by its catalogue path.
  struct stat st;
  EXPECT_EQ(root.stat_at("DATA/SUB/FILE.BIN", &st), 0u);
  EXPECT_EQ(st.st_size, 1);

  g_case_sensitive = 0;
  EXPECT_EQ(root.on_disk("data/sub/file.BIN"), "data/sub/file.BIN");
}

// Two entries that differ only in case: for a path that is not there as
// spelled, the one the folder lists first is taken, even over the one
// spelled as asked; a path that is there as spelled stays.
TEST_P(BeneathCase, OfTwoCaseTwinsTheFirstListedIsTaken) {
  skr_test::scratch_dir dir;
  ASSERT_TRUE(dir.ok());
  ASSERT_EQ(mkdir((dir / "readme").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((dir / "README").c_str(), 0755), 0);
  std::string first;
  DIR* d = opendir(dir.path().c_str());
  ASSERT_NE(d, nullptr);
  while (dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name == "readme" || name == "README") {
      first = name;
      break;
    }
  }
  closedir(d);
  const ins_install_root root(dir.path());
  ASSERT_FALSE(first.empty());
  for (const char* asked : {"Readme/new.txt", "readme/new.txt", "README/new.txt"})
    EXPECT_EQ(root.on_disk(asked), first + "/new.txt") << asked;
  EXPECT_EQ(root.on_disk("readme"), "readme");
  EXPECT_EQ(root.on_disk("README"), "README");
}

// A release's deletions name files and folders in the catalogue's case: on a
// case-sensitive disk, the entry of another case that is there is the one
// removed, and nothing else.
TEST_P(BeneathCase, RemovalsTakeTheSpellingOnDisk) {
  skr_test::scratch_dir dir;
  ASSERT_TRUE(dir.ok());
  const std::string top = dir / "Inst";
  for (const std::string& f : {top, top + "/Data", top + "/Data/Empty"})
    ASSERT_EQ(mkdir(f.c_str(), 0755), 0) << f;
  ASSERT_TRUE(skr_test::write_file(top + "/Data/Old.dat", "old"));
  ASSERT_TRUE(skr_test::write_file(top + "/Data/Kept.dat", "kept"));
  const ins_install_root root(top);
  ASSERT_EQ(root.open_error(), 0u);

  EXPECT_EQ(root.remove_at("data/old.dat", false), 0u);
  EXPECT_EQ(root.remove_at("DATA/empty", true), 0u);
  EXPECT_EQ(skr_test::names_in(top + "/Data"), std::vector<std::string>{"Kept.dat"});
  // Gone now in every spelling.
  EXPECT_EQ(root.remove_at("data/old.dat", false), err_from_errno(ENOENT));
}

}  // namespace
