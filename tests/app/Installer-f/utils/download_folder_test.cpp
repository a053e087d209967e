// The server page's private download folders: the name each is made with,
// and the sweep that removes the ones runs killed before their end left, in
// a real temporary folder: only real folders of that name, of this user,
// whose maker is gone.
#include "app/Installer-f/utils/ins_download_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/scratch_dir.h"

namespace {

// The id of a process that has ended (and been waited for).
long gone_pid() {
  const pid_t pid = skr_test::spawn({"true"}, {}, "");
  EXPECT_GT(pid, 0);
  EXPECT_EQ(skr_test::wait_exit(pid, 30), 0);
  return pid;
}

TEST(DownloadFolder, MadeWithANameThatNamesItsMaker) {
  skr_test::scratch_dir dir;
  const std::string temp = dir.path() + "/";
  std::string path;
  ASSERT_EQ(ins_make_download_folder(temp, path), 0u);
  ASSERT_EQ(path.back(), '/');
  ASSERT_EQ(path.compare(0, temp.size(), temp), 0);
  const std::string name = path.substr(temp.size(), path.size() - temp.size() - 1);
  long pid = 0;
  EXPECT_TRUE(ins_download_folder_name(name, &pid)) << name;
  EXPECT_EQ(pid, static_cast<long>(getpid()));
  struct stat st;
  ASSERT_EQ(lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // Its maker is running: the sweep leaves it.
  EXPECT_EQ(ins_sweep_download_folders(temp), 0);
  EXPECT_TRUE(std::filesystem::is_directory(path));
  // No folder to make it in.
  std::string none;
  EXPECT_NE(ins_make_download_folder(temp + "missing/", none), 0u);
  EXPECT_EQ(none, "");
}

TEST(DownloadFolder, NamesOnlyOfTheFormThisProgramGives) {
  const struct row {
    const char* name;
    bool ours;
    long pid;
  } rows[] = {
      {"skr_info_4242_aB3xY9", true, 4242},
      {"skr_info_1_000000", true, 1},
      {"skr_info_aB3xY9", false, 0},  // no maker named
      {"skr_info__aB3xY9", false, 0},
      {"skr_info_0_aB3xY9", false, 0},
      {"skr_info_4242_aB3xY", false, 0},
      {"skr_info_4242_aB3xY99", false, 0},
      {"skr_info_4242-aB3xY9", false, 0},
      {"skr_info_4242_aB3x.9", false, 0},
      {"skr_info_4242_aB3x/9", false, 0},
      {"skr_info_12345678901_aB3xY9", false, 0},  // more digits than a process id has
      {"skr_infx_4242_aB3xY9", false, 0},
      {"xskr_info_4242_aB3xY9", false, 0},
      {"", false, 0},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    long pid = 0;
    EXPECT_EQ(ins_download_folder_name(r.name, &pid), r.ours);
    EXPECT_EQ(pid, r.pid);
  }
}

// What a run killed before its end left is removed; nothing else is.
TEST(DownloadFolder, TheSweepRemovesOnlyFoldersOfThisUserWhoseMakerIsGone) {
  skr_test::scratch_dir dir;
  const std::string temp = dir.path() + "/";
  const std::string outside = dir.path() + "/outside/";
  std::filesystem::create_directories(outside);
  ASSERT_TRUE(skr_test::write_file(outside + "keep.txt", "keep\n"));
  const std::string dead = std::to_string(gone_pid());
  const std::string alive = std::to_string(getpid());
  const auto folder = [&](const std::string& name) {
    std::filesystem::create_directories(temp + name);
    EXPECT_TRUE(skr_test::write_file(temp + name + "/directory.txt", "manifest\n"));
    EXPECT_TRUE(skr_test::write_file(temp + name + "/server_list_10.txt", "list\n"));
    return temp + name;
  };
  // Removed: a killed run's folder with its files, a writer's temporary
  // file and a link to a file outside (the link goes, never its file).
  const std::string left = folder("skr_info_" + dead + "_aB3xY9");
  ASSERT_TRUE(skr_test::write_file(left + "/.skr-directory.txt-a1b2c3", "part"));
  std::filesystem::create_symlink(outside + "keep.txt", left + "/to_outside");
  // Kept: a running maker's folder, an old name that names no maker, a link
  // of the form to a folder outside, a plain file of the form, another
  // user's folder, a folder holding a folder.
  const std::string running = folder("skr_info_" + alive + "_aB3xY9");
  const std::string unnamed = folder("skr_info_aB3xY9");
  std::filesystem::create_directory_symlink(outside, temp + "skr_info_" + dead + "_link00");
  ASSERT_TRUE(skr_test::write_file(temp + "skr_info_" + dead + "_file00", "file\n"));
  // (Another user's folder can be made only as root.)
  const bool root = geteuid() == 0;
  const std::string others = root ? folder("skr_info_" + dead + "_other0") : std::string();
  if (root) {
    ASSERT_EQ(lchown(others.c_str(), 12345, 12345), 0);
  }
  const std::string nested = folder("skr_info_" + dead + "_nest00");
  std::filesystem::create_directories(nested + "/inner");

  EXPECT_EQ(ins_sweep_download_folders(temp), 1);
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(left)));
  EXPECT_EQ(skr_test::read_file(outside + "keep.txt"), "keep\n");
  EXPECT_TRUE(std::filesystem::exists(running + "/directory.txt"));
  EXPECT_TRUE(std::filesystem::exists(unnamed + "/directory.txt"));
  EXPECT_TRUE(std::filesystem::is_symlink(temp + "skr_info_" + dead + "_link00"));
  EXPECT_EQ(skr_test::read_file(temp + "skr_info_" + dead + "_file00"), "file\n");
  if (root) {
    EXPECT_TRUE(std::filesystem::exists(others + "/directory.txt"));
  }
  EXPECT_TRUE(std::filesystem::is_directory(nested + "/inner"));
  // A second sweep finds nothing more to remove.
  EXPECT_EQ(ins_sweep_download_folders(temp), 0);
  // No temporary folder: nothing to do.
  EXPECT_EQ(ins_sweep_download_folders(temp + "missing/"), 0);
}

}  // namespace
