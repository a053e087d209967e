// A test that hits an error alert by mistake (a shader that no longer
// compiles, a refused driver) ends the process in the middle of the test: it
// must not pass unseen. The alert's own status is not 0, and the test binary
// also guards against any early end with 0; this checks that such a test
// fails.
#include <string>

#include "core/ui/alert.h"
#include "gl_fixture.h"

TEST(EarlyExitChild, ErrorAlertInsideATest) {
  if (!in_child_test()) GTEST_SKIP() << "runs in a child process";
  child_setup();
  __MACIBM_alert(0, "An error alert in the middle of a test.", "", "", "", alert_error, __FILE__,
                 __LINE__);
  ADD_FAILURE() << "the error alert returned";
}

TEST(EarlyExitGuard, AnErrorAlertInsideATestFailsIt) {
  std::string out;
  const int status = run_child_test("EarlyExitChild.ErrorAlertInsideATest",
                                    {{"SKR_GL_GUARD_EARLY_EXIT", "1"}}, {}, &out);
  EXPECT_TRUE(out.find("An error alert in the middle of a test.") != std::string::npos) << out;
  EXPECT_TRUE(out.find("the error alert returned") == std::string::npos) << out;
  EXPECT_NE(status, 0) << "an early end inside a test must not read as success: " << out;
}

TEST(EarlyExitChild, DeathTestsInside) {
  if (!in_child_test()) GTEST_SKIP() << "runs in a child process";
  // A fresh process with no driver threads, so the fork of the fast style
  // is safe.
  for (const char* style : {"fast", "threadsafe"}) {
    SCOPED_TRACE(style);
    GTEST_FLAG_SET(death_test_style, style);
    EXPECT_EXIT(
        __MACIBM_alert(0, "An expected error alert.", "", "", "", alert_error, __FILE__, __LINE__),
        ::testing::ExitedWithCode(1), "An expected error alert.");
  }
}

TEST(EarlyExitGuard, DeathTestsKeepTheAlertsOwnStatus) {
  // With the guard on, a death test that expects the error alert's status
  // 0 still sees it, in either death-test style.
  std::string out;
  const int status = run_child_test("EarlyExitChild.DeathTestsInside",
                                    {{"SKR_GL_GUARD_EARLY_EXIT", "1"}}, {}, &out);
  EXPECT_EQ(status, 0) << out;
  EXPECT_TRUE(out.find("[  PASSED  ] 1 test.") != std::string::npos) << out;
}
