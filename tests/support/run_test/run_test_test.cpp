// The test wrapper, support/run_test.sh, which ctest runs every test through:
// a test program that ends before the end of its run is a failure whatever
// its exit status, one that reaches its end keeps its own status, and the
// wrapper leaves no marker behind. Driven with a probe program that ends as
// it is told (support/probe/early_exit_probe.cpp).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <map>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/scratch_dir.h"

namespace {

const std::string k_wrapper = std::string(SKR_SOURCE_DIR) + "/tests/support/run_test.sh";
const std::string k_probe = std::string(SKR_BINARY_DIR) + "/tests/early_exit_probe";
constexpr const char* k_said = "ended before the end of its run";

struct wrapped_run {
  int status;
  std::string output;
  std::vector<std::string> left;  // what the run left in its TMPDIR
};

wrapped_run run_wrapped(const std::vector<std::string>& command,
                        const std::map<std::string, std::string>& env) {
  const skr_test::scratch_dir dir;
  const std::string tmp = dir / "tmp";
  EXPECT_EQ(mkdir(tmp.c_str(), 0700), 0);
  std::vector<std::string> args = {"/bin/sh", k_wrapper};
  args.insert(args.end(), command.begin(), command.end());
  std::map<std::string, std::string> e = env;
  e["TMPDIR"] = tmp;
  const skr_test::child c = skr_test::spawn(args, e, dir / "out.txt");
  EXPECT_GT(c, 0);
  wrapped_run r;
  r.status = c > 0 ? skr_test::wait_exit(c, 120) : -1;
  r.output = skr_test::read_file(dir / "out.txt");
  r.left = skr_test::names_in(tmp);
  return r;
}

TEST(RunTest, AProgramThatEndsBeforeTheEndOfItsRunFails) {
  const struct {
    const char* mode;
    int status;  // the wrapper's
  } rows[] = {
      {"exit", 1},
      {"_exit", 1},
      {"main_thread_exit", 128 + SIGABRT},
      {"exec", 1},
      {"exit_before_run", 1},
      {"killed", 128 + SIGKILL},  // the program's own failure is kept
      {"child_then_exit", 1},
      {"environ_child_then_exit", 1},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.mode);
    const wrapped_run r = run_wrapped({k_probe}, {{"SKR_PROBE_END", row.mode}});
    EXPECT_EQ(r.status, row.status) << r.output;
    EXPECT_NE(r.output.find(k_probe + " " + k_said), std::string::npos) << r.output;
    EXPECT_EQ(r.left, std::vector<std::string>{});
  }
}

TEST(RunTest, AProgramThatReachesItsEndKeepsItsStatus) {
  const struct {
    const char* mode;
    int status;
  } rows[] = {{"pass", 0}, {"fail", 1}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.mode);
    const wrapped_run r = run_wrapped({k_probe}, {{"SKR_PROBE_END", row.mode}});
    EXPECT_EQ(r.status, row.status) << r.output;
    EXPECT_NE(r.output.find("[==========] 1 test from 1 test suite ran."), std::string::npos)
        << r.output;
    EXPECT_EQ(r.output.find(k_said), std::string::npos) << r.output;
    EXPECT_EQ(r.left, std::vector<std::string>{});
  }
}

// A program that never takes part (a script that stops before its end, or
// one that does not know the marker) ends before the end of its run as far
// as the wrapper can tell: the whole-program scripts remove the marker at
// their end themselves.
TEST(RunTest, AProgramThatNeverRemovesTheMarkerFails) {
  const wrapped_run quiet = run_wrapped({"/bin/true"}, {});
  EXPECT_EQ(quiet.status, 1) << quiet.output;
  EXPECT_NE(quiet.output.find(k_said), std::string::npos) << quiet.output;
  EXPECT_EQ(quiet.left, std::vector<std::string>{});

  const wrapped_run done =
      run_wrapped({"/bin/sh", "-c", "rm \"$TEST_PREMATURE_EXIT_FILE\" && exit 3"}, {});
  EXPECT_EQ(done.status, 3) << done.output;
  EXPECT_EQ(done.output.find(k_said), std::string::npos) << done.output;
  EXPECT_EQ(done.left, std::vector<std::string>{});
}

}  // namespace
