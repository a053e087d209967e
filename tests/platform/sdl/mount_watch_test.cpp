// The mount-table watch: a volume mounted while the program runs reaches the
// application delegate once, inside a pass; an unmount does not, also not
// while another volume stays mounted. The test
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
#include "support/child_process.h"
#include "support/offscreen_video.h"
#include "support/scratch_dir.h"

namespace {

int g_new_dvd = 0;
void count_new_dvd(void*) {
  ++g_new_dvd;
}

// Passes of the event loop, about 5 ms apart: `count` of them, or fewer
// once the notices reach `until`.
void passes(int count, int until = -1) {
  for (int i = 0; i < count && g_new_dvd != until; ++i) {
    WIN_event_loop_once(nullptr, nullptr);
    usleep(5000);
  }
}

// Runs inside the namespace (started by the test below); prints its verdict.
TEST(MountWatch, DISABLED_InsideANamespace) {
  ASSERT_TRUE(skr_test::start_offscreen_video());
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
  passes(200, 1);
  EXPECT_EQ(g_new_dvd, 1);

  // A second volume comes while the first stays: one notice for it; when
  // it goes again, none (the first is still there, nothing new).
  const std::string second = dir / "OTHER";
  ASSERT_EQ(mkdir(second.c_str(), 0755), 0);
  ASSERT_EQ(mount("none", second.c_str(), "tmpfs", 0, nullptr), 0);
  passes(200, 2);
  EXPECT_EQ(g_new_dvd, 2);
  ASSERT_EQ(umount(second.c_str()), 0);
  passes(20);
  EXPECT_EQ(g_new_dvd, 2) << "the second volume went: no notice for the first";

  ASSERT_EQ(umount(point.c_str()), 0);
  passes(20);
  EXPECT_EQ(g_new_dvd, 2) << "an unmount is no new volume";
  if (!HasFailure()) std::printf("MOUNT-WATCH-OK\n");
}

TEST(MountWatch, AMountedVolumeIsAnnouncedOnce) {
  std::string out;
  const int status =
      skr_test::run_self_in_mount_namespace("MountWatch.DISABLED_InsideANamespace", &out);
  if (status == -2)
    GTEST_SKIP() << "this kernel gives no private mount namespace to an unprivileged user";
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("MOUNT-WATCH-OK"), std::string::npos) << out;
}

}  // namespace
