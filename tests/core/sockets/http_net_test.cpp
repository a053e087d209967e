// Process-wide pieces of the socket layer: network-failure test, networking
// start-up.
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/sockets/http.h"

namespace {

// Each row pairs a code with whether UTL_http_is_error_bad_net must accept it; the same number in
// the HTTP, errno or zip family, and code 0, must not count, so the family is part of the check.
TEST(HttpNet, BadNetIsExactlyTheUnreachableAndBrokenOffResults) {
  struct row {
    err_code_t code;
    bool bad_net;
  };
  const row rows[] = {
      {err_make(ERR_FAMILY_CURL, 5), true},   {err_make(ERR_FAMILY_CURL, 6), true},
      {err_make(ERR_FAMILY_CURL, 7), true},   {err_make(ERR_FAMILY_CURL, 18), true},
      {err_make(ERR_FAMILY_CURL, 28), true},  {err_make(ERR_FAMILY_CURL, 52), true},
      {err_make(ERR_FAMILY_CURL, 55), true},  {err_make(ERR_FAMILY_CURL, 56), true},
      {err_make(ERR_FAMILY_CURL, 35), false}, {err_make(ERR_FAMILY_CURL, 63), false},
      {err_make(ERR_FAMILY_CURL, 23), false}, {err_make(ERR_FAMILY_HTTP, 503), false},
      {err_make(ERR_FAMILY_HTTP, 7), false},  {err_make(ERR_FAMILY_ERRNO, 28), false},
      {err_make(ERR_FAMILY_ZIP, 7), false},   {0, false},
  };
  // Printing the code in hex on failure shows its family and number together.
  for (const auto& r : rows)
    EXPECT_EQ(UTL_http_is_error_bad_net(r.code), r.bad_net) << std::hex << r.code;
}

TEST(HttpNet, StartupNetworkingIgnoresBrokenPipes) {
  struct sigaction old {};
  ASSERT_EQ(sigaction(SIGPIPE, nullptr, &old), 0);
  // With the default set first, a SIG_IGN seen afterwards can only have come from
  // StartupNetworking.
  signal(SIGPIPE, SIG_DFL);
  EXPECT_TRUE(PCSBSocket::StartupNetworking());
  struct sigaction now {};
  ASSERT_EQ(sigaction(SIGPIPE, nullptr, &now), 0);
  EXPECT_EQ(now.sa_handler, SIG_IGN);
  // A write to a pipe whose reader is gone fails instead of ending the process.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  close(fds[0]);
  EXPECT_EQ(write(fds[1], "x", 1), -1);
  EXPECT_EQ(errno, EPIPE);
  close(fds[1]);
  PCSBSocket::ShutdownNetworking();
  // Put back the disposition saved at the start so later tests in this process see it unchanged.
  sigaction(SIGPIPE, &old, nullptr);
}

}  // namespace
