// A test program that ends the way SKR_PROBE_END tells it, for the tests of
// the test wrapper (support/run_test/run_test_test.cpp): built only for them,
// never a test itself.
//
//   pass               its one test passes
//   fail               its one test fails
//   exit               std::exit(0) in the middle of the test
//   _exit              _exit(0) in the middle of the test
//   main_thread_exit   the main thread ends (pthread_exit) in the middle of
//                      the test while another thread runs on: GoogleTest
//                      catches the unwind and aborts
//   exec               the process replaced by a program that ends with 0
//   killed             killed by SIGKILL in the middle of the test
//   exit_before_run    std::exit(0) before the run starts
//   child_then_exit    runs this program again (mode pass) as the tests start
//                      their children (support/child_process.h), then _exit(0)
//   environ_child_then_exit
//                      the same with the environment as it is now (system()),
//                      as programs started by other means get it
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "support/child_process.h"

namespace {

std::string mode() {
  const char* m = std::getenv("SKR_PROBE_END");
  return m ? m : "";
}

TEST(Probe, EndsAsTold) {
  const std::string how = mode();
  if (how == "fail") ADD_FAILURE() << "failed as told";
  if (how == "exit") std::exit(0);
  if (how == "_exit") _exit(0);
  if (how == "main_thread_exit") {
    std::thread([] { std::this_thread::sleep_for(std::chrono::milliseconds(200)); }).detach();
    pthread_exit(nullptr);
  }
  if (how == "exec") execl("/bin/true", "true", static_cast<char*>(nullptr));
  if (how == "killed") raise(SIGKILL);
  if (how == "child_then_exit") {
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    self[n] = 0;
    const skr_test::child c = skr_test::spawn({self}, {{"SKR_PROBE_END", "pass"}}, "");
    ASSERT_GT(c, 0);
    ASSERT_EQ(skr_test::wait_exit(c, 60), 0);
    _exit(0);
  }
  if (how == "environ_child_then_exit") {
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    self[n] = 0;
    ASSERT_EQ(setenv("SKR_PROBE_END", "pass", 1), 0);
    ASSERT_EQ(std::system(("'" + std::string(self) + "' >/dev/null 2>&1").c_str()), 0);
    _exit(0);
  }
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (mode() == "exit_before_run") std::exit(0);
  return RUN_ALL_TESTS();
}
