// The private copy of a folder in the temporary folder (the install disc's
// bundle before it is started from there): a new 0700 folder each time, the
// tree copied whole with its links as links, nothing reached through a link
// that stood in the temporary folder before, and nothing left behind when
// the copy fails.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "core/files/err_code.h"
#include "core/files/file_ops.h"
#include "files_fixture.h"

namespace {

namespace fs = std::filesystem;

class PrivateCopy : public files_test {
 protected:
  void SetUp() override {
    files_test::SetUp();
    bundle = dir + "disc/Skyrend Installer";
    temp = dir + "temp/";
    write(bundle + "/installer", "#!/bin/sh\nexit 0\n");
    chmod((bundle + "/installer").c_str(), 0755);
    write(bundle + "/Resources/interface.png", "png bytes");
    symlink("libz.so.1", (bundle + "/libz.so").c_str());
    symlink("/etc/hostname", (bundle + "/Resources/outside").c_str());
    mkdirs(temp);
  }

  std::vector<std::string> in_temp() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(temp))
      names.push_back(e.path().filename().string());
    return names;
  }

  std::string bundle, temp;
};

std::string link_text(const std::string& path) {
  std::error_code ec;
  return fs::read_symlink(path, ec).string();
}

TEST_F(PrivateCopy, EachCopyIsANewPrivateFolderHoldingTheWholeTree) {
  std::string first, second;
  ASSERT_EQ(copy_folder_to_private_temp(bundle, temp, "Skyrend Installer", first), 0u);
  ASSERT_EQ(copy_folder_to_private_temp(bundle + "/", temp, "Skyrend Installer", second), 0u);
  EXPECT_NE(first, second);
  EXPECT_EQ(in_temp().size(), 2u);
  for (const std::string& made : {first, second}) {
    SCOPED_TRACE(made);
    ASSERT_EQ(made.rfind(temp + "skyrend_copy_", 0), 0u);
    ASSERT_EQ(made.back(), '/');
    struct stat st;
    ASSERT_EQ(lstat(made.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    const std::string copy = made + "Skyrend Installer";
    ASSERT_EQ(lstat((copy + "/Resources").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(read(copy + "/installer"), "#!/bin/sh\nexit 0\n");
    EXPECT_EQ(access((copy + "/installer").c_str(), X_OK), 0);
    EXPECT_EQ(read(copy + "/Resources/interface.png"), "png bytes");
    EXPECT_EQ(link_text(copy + "/libz.so"), "libz.so.1");
    EXPECT_EQ(link_text(copy + "/Resources/outside"), "/etc/hostname");
  }
}

// What another local user may have put in a shared temporary folder under
// the bundle's name, a folder whose "installer" links to one of our files,
// is neither written through nor used.
TEST_F(PrivateCopy, WhatStoodInTheTemporaryFolderIsNotWrittenThrough) {
  write(dir + "home/.profile", "the user's profile\n");
  mkdirs(temp + "Skyrend Installer");
  symlink((dir + "home/.profile").c_str(), (temp + "Skyrend Installer/installer").c_str());
  std::string made;
  ASSERT_EQ(copy_folder_to_private_temp(bundle, temp, "Skyrend Installer", made), 0u);
  EXPECT_EQ(read(dir + "home/.profile"), "the user's profile\n");
  struct stat st;
  ASSERT_EQ(stat((dir + "home/.profile").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0111, 0u);
  EXPECT_EQ(read(made + "Skyrend Installer/installer"), "#!/bin/sh\nexit 0\n");
}

TEST_F(PrivateCopy, AFailedCopyLeavesNothing) {
  struct failing {
    const char* what;
    std::string src;
    std::string name;
    err_code_t code;
  };
  ASSERT_EQ(mkfifo((dir + "disc/Skyrend Installer/Resources/pipe").c_str(), 0644), 0);
  const failing cases[] = {
      {"a kind of file that is not copied", bundle, "Skyrend Installer", err_from_errno(EINVAL)},
      {"no such folder", dir + "disc/none", "none", err_from_errno(ENOENT)},
      {"a file, not a folder", bundle + "/installer", "installer", err_from_errno(ENOTDIR)},
      {"a name with a folder in it", dir + "disc", "a/b", err_from_errno(EINVAL)},
      {"a name that is no name", dir + "disc", "..", err_from_errno(EINVAL)},
  };
  for (const failing& c : cases) {
    SCOPED_TRACE(c.what);
    std::string made = "stale";
    EXPECT_EQ(copy_folder_to_private_temp(c.src, temp, c.name, made), c.code);
    EXPECT_EQ(made, "");
    EXPECT_TRUE(in_temp().empty());
  }
  std::string made;
  EXPECT_EQ(copy_folder_to_private_temp(bundle, dir + "no temp", "x", made),
            err_from_errno(ENOENT));
}

// The copy, started from its private folder, knows that folder as its own
// (to remove it as it ends), and nothing else passes for one: a folder of
// another name or mode, a link to a private folder, or one outside the
// temporary folder.
TEST_F(PrivateCopy, OnlyACopysOwnPrivateFolderIsRecognised) {
  std::string made, elsewhere;
  ASSERT_EQ(copy_folder_to_private_temp(bundle, temp, "Skyrend Installer", made), 0u);
  mkdirs(dir + "other/");
  ASSERT_EQ(copy_folder_to_private_temp(bundle, dir + "other", "Skyrend Installer", elsewhere), 0u);
  const std::string copy = made + "Skyrend Installer";
  // Look-alikes inside the temporary folder, each holding a copy of its own.
  mkdirs(temp + "skyrend_copy_opened/Skyrend Installer/");
  chmod((temp + "skyrend_copy_opened").c_str(), 0755);
  mkdirs(temp + "skyrend_copy_short/Skyrend Installer/");
  mkdirs(temp + "skyrend_copy_long/Skyrend Installer/");
  ASSERT_EQ(rename((temp + "skyrend_copy_short").c_str(), (temp + "skyrend_copy_ab").c_str()), 0);
  ASSERT_EQ(rename((temp + "skyrend_copy_long").c_str(), (temp + "skyrend_copy_abcdefg").c_str()),
            0);
  chmod((temp + "skyrend_copy_ab").c_str(), 0700);
  chmod((temp + "skyrend_copy_abcdefg").c_str(), 0700);
  ASSERT_EQ(symlink(made.c_str(), (temp + "skyrend_copy_linked").c_str()), 0);
  ASSERT_EQ(symlink(temp.c_str(), (dir + "temp_link").c_str()), 0);
  struct recognise_case {
    const char* what;
    std::string copied, temp_folder, want;
  } cases[] = {
      {"the copy", copy, temp, made},
      {"the copy, with a trailing slash", copy + "/", temp, made},
      {"the temporary folder without its slash", copy, dir + "temp", made},
      {"the temporary folder through a link", copy, dir + "temp_link/", made},
      {"the private folder itself", made, temp, ""},
      {"a folder inside the copy", copy + "/Resources", temp, ""},
      {"a copy made in another folder", elsewhere + "Skyrend Installer", temp, ""},
      {"a folder others may read", temp + "skyrend_copy_opened/Skyrend Installer", temp, ""},
      {"a name too short", temp + "skyrend_copy_ab/Skyrend Installer", temp, ""},
      {"a name too long", temp + "skyrend_copy_abcdefg/Skyrend Installer", temp, ""},
      {"a link to a private folder", temp + "skyrend_copy_linked/Skyrend Installer", temp, ""},
      {"the original on the disc", bundle, temp, ""},
      {"no path", "", temp, ""},
      {"the root", "/", temp, ""},
  };
  for (const recognise_case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(private_temp_copy_holding(c.copied, c.temp_folder), c.want);
  }
}

}  // namespace
