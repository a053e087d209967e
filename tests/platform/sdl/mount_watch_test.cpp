// The mount-table watch: a volume mounted while the program runs reaches the
// application delegate once, inside a pass; an unmount does not. The test
// runs itself again inside a private user and mount namespace (unshare), so
// it mounts a tmpfs without touching the host.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/sdl/WIN_app.h"
#include "support/scratch_dir.h"

namespace {

int g_new_dvd = 0;
void count_new_dvd(void*) {
  ++g_new_dvd;
}

// Runs inside the namespace (started by the test below); prints its verdict.
TEST(MountWatch, DISABLED_InsideANamespace) {
  setenv("SDL_VIDEODRIVER", "offscreen", 1);
  ASSERT_EQ(WIN_initialize(0), 1);
  WIN_app_delegate d;
  d.got_new_dvd = &count_new_dvd;
  WIN_set_app_deleate(&d);
  WIN_set_min_pass_ms(0);
  for (int i = 0; i < 5; ++i) WIN_event_loop_once(nullptr, nullptr);
  ASSERT_EQ(g_new_dvd, 0);

  skr_test::scratch_dir dir;
  const std::string point = dir / "SKYREND10";
  ASSERT_EQ(mkdir(point.c_str(), 0755), 0);
  ASSERT_EQ(mount("none", point.c_str(), "tmpfs", 0, nullptr), 0);
  for (int i = 0; i < 200 && g_new_dvd == 0; ++i) {
    WIN_event_loop_once(nullptr, nullptr);
    usleep(5000);
  }
  EXPECT_EQ(g_new_dvd, 1);
  ASSERT_EQ(umount(point.c_str()), 0);
  for (int i = 0; i < 20; ++i) WIN_event_loop_once(nullptr, nullptr);
  EXPECT_EQ(g_new_dvd, 1) << "an unmount is no new volume";
  if (!HasFailure()) std::printf("MOUNT-WATCH-OK\n");
}

TEST(MountWatch, AMountedVolumeIsAnnouncedOnce) {
  if (system("unshare -rm true >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "this kernel gives no private mount namespace to an unprivileged user";
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  self[n] = 0;
  const std::string cmd = std::string("unshare -rm '") + self +
                          "' --gtest_also_run_disabled_tests "
                          "--gtest_filter=MountWatch.DISABLED_InsideANamespace 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[4096];
  while (size_t got = fread(buf, 1, sizeof buf, p)) out.append(buf, got);
  const int status = pclose(p);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
  EXPECT_NE(out.find("MOUNT-WATCH-OK"), std::string::npos) << out;
}

}  // namespace
