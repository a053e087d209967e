// Linked into every test executable (and the wrapper's probe program).
//
// tests/support/run_test.sh names a marker file in TEST_PREMATURE_EXIT_FILE;
// GoogleTest writes it when the run starts and removes it at the run's end,
// so a marker left behind shows a program that ended in the middle. Test
// programs this program starts (itself again in a namespace or a child of
// its own, the installer, servers) must not share the marker: a GoogleTest
// child would remove it at its own end and hide an early end of this one.
// GoogleTest reads the variable before the global environments are set up,
// so removing it there keeps it from every program started afterwards.
// (Children started with the environment taken at load drop it in
// support/child_process.h.)
#include <gtest/gtest.h>

#include <cstdlib>

namespace {

class premature_exit_file_kept_here : public ::testing::Environment {
 public:
  void SetUp() override { unsetenv("TEST_PREMATURE_EXIT_FILE"); }
};

[[maybe_unused]] ::testing::Environment* const s_registered =
    ::testing::AddGlobalTestEnvironment(new premature_exit_file_kept_here);

}  // namespace
