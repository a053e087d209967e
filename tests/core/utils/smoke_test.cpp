/*
 * Runs the built installer with --version and expects exit status 0.
 */
#include <gtest/gtest.h>
#include <cstdlib>
#include <string>

TEST(Build, InstallerAnswersVersion) {
  std::string cmd = std::string(SKR_BINARY_DIR) + "/bundle/installer --version > /dev/null";
  EXPECT_EQ(std::system(cmd.c_str()), 0);
}
