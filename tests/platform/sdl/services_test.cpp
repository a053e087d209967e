// System services: the URL opener takes web addresses only and passes them
// as one argument; the folder chooser runs the desktop's helper (stand-ins
// here) and reads its answer; the clipboard round-trips; folders and the
// version text come from the system.
#include <SDL.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "platform/sdl/WIN_app.h"
#include "platform/sdl/WIN_services.h"
#include "support/scratch_dir.h"

namespace {

using skr_test::read_file;
using skr_test::scratch_dir;

std::string write_script(const scratch_dir& dir, const std::string& name, const std::string& body) {
  const std::string path = dir / name;
  FILE* f = std::fopen(path.c_str(), "w");
  std::fputs(("#!/bin/sh\n" + body).c_str(), f);
  std::fclose(f);
  chmod(path.c_str(), 0755);
  return path;
}

// Waits (bounded) for a file written by a helper that runs on its own.
std::string wait_for_file(const std::string& path) {
  for (int i = 0; i < 500; ++i) {
    std::string s = read_file(path);
    if (!s.empty() && s.back() == '\n') return s;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return read_file(path);
}

TEST(OpenUrl, OnlyWebAddressesReachTheOpenerAsOneArgument) {
  scratch_dir dir;
  ASSERT_TRUE(dir.ok());
  const std::string log = dir / "opened.txt";
  WIN_set_url_opener(
      write_script(dir, "opener", "printf '%s|%s\\n' \"$#\" \"$1\" >> '" + log + "'\n"));

  EXPECT_TRUE(WIN_open_url("https://example.test/a?b=1&c=$(id)"));
  EXPECT_EQ(wait_for_file(log), "1|https://example.test/a?b=1&c=$(id)\n");

  const struct {
    const char* url;
  } refused[] = {{"file:///etc/passwd"},
                 {"javascript:alert(1)"},
                 {"--help"},
                 {"http://with space/"},
                 {""},
                 {"ftp://x/"}};
  for (const auto& r : refused) {
    testing::internal::CaptureStdout();
    EXPECT_FALSE(WIN_open_url(r.url)) << r.url;
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              std::string("URL-Open '") + r.url + "' failed.\n");
  }
  EXPECT_EQ(read_file(log), "1|https://example.test/a?b=1&c=$(id)\n");

  // An opener that cannot be started is the same failure line.
  WIN_set_url_opener(dir / "missing-opener");
  testing::internal::CaptureStdout();
  EXPECT_FALSE(WIN_open_url("http://127.0.0.1/x"));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "URL-Open 'http://127.0.0.1/x' failed.\n");
}

TEST(PickFolder, TheChoosersAnswerCancelAndAbsence) {
  scratch_dir dir;
  ASSERT_TRUE(dir.ok());
  const std::string args = dir / "args.txt";
  const std::string chosen = dir / "chosen folder";
  const std::string zenity =
      write_script(dir, "zenity",
                   "for a in \"$@\"; do printf '[%s]' \"$a\" >> '" + args + "'; done\n" +
                       "echo >> '" + args + "'\nprintf '%s\\n' '" + chosen + "'\n");
  const std::string cancel = write_script(dir, "cancel", "exit 1\n");
  const std::string kdialog = write_script(dir, "kdialog", "printf '/from/kdialog\\n'\n");

  WIN_set_pick_folder_programs(zenity, kdialog);
  char* got = WIN_pick_folder("Select Destination", "Pick a folder", "Select", "/tmp");
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(std::string(got), chosen);
  free(got);
  EXPECT_EQ(read_file(args),
            "[--file-selection][--directory][--title=Select Destination - Pick a "
            "folder][--filename=/tmp/]\n");

  // Cancel in the first chooser is the answer; the second is not asked.
  WIN_set_pick_folder_programs(cancel, kdialog);
  EXPECT_EQ(WIN_pick_folder("t", "m", "p", nullptr), nullptr);

  // No first chooser installed: the second answers.
  WIN_set_pick_folder_programs(dir / "no-zenity", kdialog);
  got = WIN_pick_folder("t", "m", "p", "relative/start");
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(std::string(got), "/from/kdialog");
  free(got);

  // Neither installed: cancelled.
  WIN_set_pick_folder_programs(dir / "no-zenity", dir / "no-kdialog");
  EXPECT_EQ(WIN_pick_folder("t", "m", "p", nullptr), nullptr);

  // An answer that is not an absolute folder is no choice.
  WIN_set_pick_folder_programs(write_script(dir, "odd", "echo not/absolute\n"), kdialog);
  EXPECT_EQ(WIN_pick_folder("t", "m", "p", nullptr), nullptr);
}

char* seam_answer(const char* title, const char*, const char*, const char* start) {
  return strdup((std::string(title) + "@" + start).c_str());
}

TEST(PickFolder, TheSeamAnswersWithoutAChooser) {
  WIN_set_pick_folder_programs("/nonexistent/zenity", "/nonexistent/kdialog");
  WIN_set_pick_folder_seam(&seam_answer);
  char* got = WIN_pick_folder("T", "m", "p", "/s");
  ASSERT_NE(got, nullptr);
  EXPECT_STREQ(got, "T@/s");
  free(got);
  WIN_set_pick_folder_seam(nullptr);
  EXPECT_EQ(WIN_pick_folder("T", "m", "p", "/s"), nullptr);
}

void collect(const char* text, void* out) {
  *static_cast<std::string*>(out) += std::string("<") + text + ">";
}

TEST(Clipboard, PutThenGetGivesTheTextOnce) {
  setenv("SDL_VIDEODRIVER", "offscreen", 1);
  ASSERT_EQ(WIN_initialize(0), 1);
  WIN_clipboard_put_text("h\xC3\xA9llo");
  std::string got;
  WIN_clipboard_get_text(&collect, &got);
  EXPECT_EQ(got, "<h\xC3\xA9llo>");
  // Empty: the callback is not called.
  WIN_clipboard_put_text("");
  got.clear();
  WIN_clipboard_get_text(&collect, &got);
  EXPECT_EQ(got, "");
}

TEST(Folders, FollowTheEnvironmentWithoutATrailingSlash) {
  scratch_dir dir;
  ASSERT_TRUE(dir.ok());
  setenv("HOME", dir.path().c_str(), 1);
  setenv("XDG_CONFIG_HOME", (dir / "cfg/deeper").c_str(), 1);
  setenv("TMPDIR", (dir / "tmp").c_str(), 1);
  EXPECT_EQ(UTL_cocoa_copy_prefs_path(), dir / "cfg/deeper");
  struct stat st;
  EXPECT_EQ(stat((dir / "cfg/deeper").c_str(), &st), 0) << "the preferences folder is made";
  EXPECT_EQ(UTL_cocoa_copy_temp_path(), dir / "tmp");
  EXPECT_EQ(UTL_cocoa_copy_default_apps_path(), UTL_cocoa_copy_desktop_path());
  EXPECT_EQ(UTL_cocoa_copy_desktop_path().back() == '/', false);
}

TEST(Version, NamesTheKernelRelease) {
  const std::string release = UTL_cocoa_copy_os_release();
  ASSERT_FALSE(release.empty());
  EXPECT_NE(UTL_cocoa_copy_os_version_string_human_readable().find(release), std::string::npos);
  EXPECT_GT(UTL_cocoa_get_appkit_version(), 1187.0);
}

TEST(NativeAlert, WithoutADisplayTheTextGoesToStandardError) {
  setenv("SDL_VIDEODRIVER", "offscreen", 1);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(WIN_standard_alert("Something went wrong."));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Something went wrong.\n");
}

}  // namespace
