// The test programs' scratch folders (support/scratch_dir.h): a death-test
// child started afresh makes its folders inside its parent's scratch root,
// and a test program that ran such a child leaves nothing in the temporary
// folder when it ends; a body run under a file size limit ends its child
// whatever it does.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/scratch_dir.h"

extern char** environ;

namespace {

constexpr const char kChildVariable[] = "SKR_SCRATCH_DIR_CHILD";

bool starts_with(const std::string& s, const std::string& prefix) {
  return s.compare(0, prefix.size(), prefix) == 0;
}

// Run by the test below as a program of its own, with a TMPDIR of its own.
TEST(ScratchDirChild, AFolderOfADeathTestChildLiesInsideTheParentsRoot) {
  if (!std::getenv(kChildVariable)) GTEST_SKIP() << "runs in a child process";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string root = skr_test::scratch_root_path();
  ASSERT_FALSE(root.empty());
  const char* tmp = std::getenv("TMPDIR");
  ASSERT_NE(tmp, nullptr);
  EXPECT_TRUE(starts_with(root, std::string(tmp) + "/skr_test_")) << root;
  skr_test::scratch_dir parents;
  ASSERT_TRUE(parents.ok());
  EXPECT_TRUE(starts_with(parents.path(), root + "/")) << parents.path();
  // The child ends without destructors, as a death test's child does.
  EXPECT_EXIT(
      {
        skr_test::scratch_dir childs;
        const bool inside = childs.ok() && skr_test::scratch_root_path() == root &&
                            starts_with(childs.path(), root + "/") &&
                            skr_test::write_file(childs / "left.txt", "x");
        _exit(inside ? 3 : 4);
      },
      testing::ExitedWithCode(3), "");
}

TEST(ScratchDir, ATestProgramLeavesNothingInTheTemporaryFolder) {
  skr_test::scratch_dir dir;
  ASSERT_TRUE(dir.ok());
  const std::string tmp = dir / "tmp";
  ASSERT_TRUE(std::filesystem::create_directory(tmp));
  const std::string out = dir / "out.txt";

  std::vector<std::string> envs;
  for (char** e = environ; *e; ++e) {
    const std::string kv = *e;
    const std::string key = kv.substr(0, kv.find('='));
    if (key != "TMPDIR" && key != skr_test::detail::kScratchRootVariable && key != kChildVariable)
      envs.push_back(kv);
  }
  envs.push_back("TMPDIR=" + tmp);
  envs.push_back(std::string(kChildVariable) + "=1");
  std::vector<char*> envp;
  for (auto& e : envs) envp.push_back(e.data());
  envp.push_back(nullptr);

  char exe[4096];
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  ASSERT_GT(n, 0);
  exe[n] = 0;
  std::string filter = "--gtest_filter=ScratchDirChild.*";
  std::vector<char*> argv = {exe, filter.data(), nullptr};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, exe, &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  ASSERT_EQ(rc, 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);

  const std::string text = skr_test::read_file(out);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << text;
  EXPECT_NE(text.find("[  PASSED  ] 1 test"), std::string::npos) << text;
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(tmp))
    left.push_back(entry.path().filename().string());
  EXPECT_TRUE(left.empty()) << "left behind: " << testing::PrintToString(left) << "\n" << text;
}

// A body that throws in the child of run_with_file_size_limit ends the child
// with its own status; it never goes on to run the rest of the test program
// there (which would end with the program's own status, 0 when the rest
// passes, while the parent waits).
TEST(FileSizeLimit, ABodyThatThrowsEndsTheChildAtOnce) {
  EXPECT_EQ(skr_test::run_with_file_size_limit(1 << 20, [] { throw std::runtime_error("x"); }),
            101);
  EXPECT_EQ(skr_test::run_with_file_size_limit(1 << 20, [] {}), 0);
  EXPECT_EQ(skr_test::run_with_file_size_limit(1 << 20, [] { _exit(7); }), 7);
}

}  // namespace
