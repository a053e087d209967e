// System services: the URL opener takes web addresses only and passes them
// as one argument; the folder chooser runs the desktop's helper (stand-ins
// here) and reads its answer; the clipboard round-trips; folders and the
// version text come from the system.
#include <SDL.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <clocale>
#include <csignal>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/sdl/WIN_app.h"
#include "platform/sdl/WIN_services.h"
#include "support/offscreen_video.h"
#include "support/scoped_env.h"
#include "support/scratch_dir.h"
#include "xvfb_server.h"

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

// The chooser's answer as the page sees it: polled until it comes (an
// absolute folder, "<none>" for no choice, "<failed>" for a chooser that
// failed).
std::string pick(const char* title, const char* message, const char* start) {
  if (!WIN_pick_folder_start(title, message, "p", start)) return "<not opened>";
  EXPECT_TRUE(WIN_pick_folder_is_open());
  std::string out;
  int r;
  while ((r = WIN_pick_folder_poll(&out)) == 0) usleep(10000);
  EXPECT_FALSE(WIN_pick_folder_is_open());
  return r == 1 ? out : r == -2 ? "<failed>" : "<none>";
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
  EXPECT_EQ(pick("Select Destination", "Pick a folder", "/tmp"), chosen);
  // (A size follows when a display is known; see TheChooserFitsTheScreen.)
  const std::string expected =
      "[--file-selection][--directory][--title=Select Destination - Pick a "
      "folder][--filename=/tmp/]";
  EXPECT_EQ(read_file(args).substr(0, expected.size()), expected);

  // Cancel in the first chooser is the answer; the second is not asked.
  WIN_set_pick_folder_programs(cancel, kdialog);
  EXPECT_EQ(pick("t", "m", nullptr), "<none>");

  // No first chooser installed: the second answers.
  WIN_set_pick_folder_programs(dir / "no-zenity", kdialog);
  EXPECT_EQ(pick("t", "m", "relative/start"), "/from/kdialog");

  // Neither installed: nothing opens.
  WIN_set_pick_folder_programs(dir / "no-zenity", dir / "no-kdialog");
  EXPECT_EQ(pick("t", "m", nullptr), "<not opened>");
  EXPECT_FALSE(WIN_pick_folder_is_open());

  // An answer that is not an absolute folder is no choice.
  WIN_set_pick_folder_programs(write_script(dir, "odd", "echo not/absolute\n"), kdialog);
  EXPECT_EQ(pick("t", "m", nullptr), "<none>");
}

// Only a chooser that ends well gives a folder: one that prints a folder and
// then cancels is no choice; one that fails or is killed is a failure.
TEST(PickFolder, AFolderCountsOnlyWhenTheChooserSucceeds) {
  scratch_dir dir;
  ASSERT_TRUE(dir.ok());
  const struct {
    const char* body;
    const char* answer;
  } rows[] = {
      {"printf '/picked\\n'\n", "/picked"},
      {"printf '/picked\\n'\nexit 1\n", "<none>"},
      {"printf '/picked\\n'\nexit 255\n", "<failed>"},
      {"printf '/picked'\nexit 5\n", "<failed>"},
      {"printf '/picked\\n'\nkill -9 $$\n", "<failed>"},
  };
  int n = 0;
  for (const auto& r : rows) {
    WIN_set_pick_folder_programs(write_script(dir, "chooser" + std::to_string(n++), r.body),
                                 dir / "no-kdialog");
    EXPECT_EQ(pick("t", "m", nullptr), r.answer) << r.body;
  }
}

// The chooser is found in PATH, as the desktop's is (the stand-ins use only
// the shell's own commands). A Cancel (status 1)
// is no choice and no fault; any other status, or a signal, is a failure
// with its program and how it ended; none to be started is a failure with
// the programs tried and the system's reason.
TEST(PickFolder, AChooserThatFailsIsToldApartFromACancel) {
  scratch_dir dir;
  ASSERT_TRUE(dir.ok());
  // The stand-ins' folder alone: the system's own chooser is not found.
  skr_test::scoped_env in_path("PATH", dir.path().c_str());
  WIN_set_pick_folder_programs("zenity", "kdialog");
  const struct {
    const char* body;
    const char* answer;
    int status, signal;
  } rows[] = {
      {"exit 1\n", "<none>", 0, 0},
      {"exit 255\n", "<failed>", 255, 0},
      {"exit 2\n", "<failed>", 2, 0},
      {"kill -TERM $$\n", "<failed>", 0, SIGTERM},
      {"printf '/picked\\n'\n", "/picked", 0, 0},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.body);
    write_script(dir, "zenity", r.body);
    EXPECT_EQ(pick("Ziel ausw\xC3\xA4hlen", "m", nullptr), r.answer);
    const WIN_pick_folder_fault_t f = WIN_pick_folder_fault();
    const bool failed = std::string(r.answer) == "<failed>";
    EXPECT_EQ(f.program, failed ? "zenity" : "");
    EXPECT_EQ(f.started, failed);
    EXPECT_EQ(f.status, r.status);
    EXPECT_EQ(f.signal, r.signal);
    EXPECT_EQ(f.error, 0);
  }

  // Neither chooser to be found.
  unlink((dir / "zenity").c_str());
  EXPECT_EQ(pick("t", "m", nullptr), "<not opened>");
  WIN_pick_folder_fault_t f = WIN_pick_folder_fault();
  EXPECT_EQ(f.program, "zenity, kdialog");
  EXPECT_FALSE(f.started);
  EXPECT_EQ(f.error, ENOENT);
  EXPECT_EQ(f.status, 0);

  // A start refused because a chooser is open is no fault.
  write_script(dir, "zenity", "exec sleep 30\n");
  ASSERT_TRUE(WIN_pick_folder_start("t", "m", "p", nullptr));
  EXPECT_FALSE(WIN_pick_folder_start("t", "m", "p", nullptr));
  f = WIN_pick_folder_fault();
  EXPECT_EQ(f.program, "");
  EXPECT_EQ(f.error, 0);
  WIN_pick_folder_cancel();
  WIN_set_pick_folder_programs("zenity", "kdialog");
}

// The chooser runs in the program's environment, except that a locale the
// environment names and the system lacks is replaced by LC_ALL=C.UTF-8 (in
// which a chooser can read a title that is not ASCII). The test sets every
// locale variable itself, so none of its own environment's reaches the child.
TEST(PickFolder, TheChooserGetsALocaleItCanUse) {
  scratch_dir dir;
  ASSERT_TRUE(dir.ok());
  const std::string seen = dir / "seen.txt";
  WIN_set_pick_folder_programs(
      write_script(dir, "zenity",
                   "printf '%s|%s|%s|%s\\n' \"${LC_ALL-unset}\" \"${LANG-unset}\" "
                   "\"${LC_MESSAGES-unset}\" \"${SKR_KEPT-unset}\" > '" +
                       seen + "'\n/bin/grep -zc '^LC_ALL=' /proc/$$/environ >> '" + seen +
                       "'\nexit 1\n"),
      dir / "no-kdialog");
  static const char* const k_locale_vars[] = {
      "LC_ALL",       "LC_CTYPE",       "LC_NUMERIC",        "LC_TIME",  "LC_COLLATE",
      "LC_MONETARY",  "LC_MESSAGES",    "LC_PAPER",          "LC_NAME",  "LC_ADDRESS",
      "LC_TELEPHONE", "LC_MEASUREMENT", "LC_IDENTIFICATION", "LANGUAGE", "LOCPATH"};
  std::vector<std::unique_ptr<skr_test::scoped_env>> cleared;
  for (const char* v : k_locale_vars)
    cleared.push_back(std::make_unique<skr_test::scoped_env>(v, nullptr));
  skr_test::scoped_env kept("SKR_KEPT", "kept");
  const std::string own_locale = setlocale(LC_ALL, nullptr);
  const struct {
    const char* lc_all;
    const char* lang;
    const char* lc_messages;
    const char* child;  // LC_ALL|LANG|LC_MESSAGES|SKR_KEPT as the child saw them
  } rows[] = {
      {nullptr, "xx_YY.UTF-8", nullptr, "C.UTF-8|xx_YY.UTF-8|unset|kept"},
      {nullptr, "C.utf8", nullptr, "unset|C.utf8|unset|kept"},
      {nullptr, "POSIX", nullptr, "unset|POSIX|unset|kept"},
      {nullptr, nullptr, nullptr, "unset|unset|unset|kept"},
      {"xx_YY.UTF-8", "POSIX", nullptr, "C.UTF-8|POSIX|unset|kept"},
      {"POSIX", "xx_YY.UTF-8", nullptr, "POSIX|xx_YY.UTF-8|unset|kept"},
      {nullptr, "C.UTF-8", "xx_YY.UTF-8", "C.UTF-8|C.UTF-8|xx_YY.UTF-8|kept"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.child));
    skr_test::scoped_env lc_all("LC_ALL", r.lc_all);
    skr_test::scoped_env lang("LANG", r.lang);
    skr_test::scoped_env lc_messages("LC_MESSAGES", r.lc_messages);
    unlink(seen.c_str());
    EXPECT_EQ(pick("Ziel ausw\xC3\xA4hlen", "m", nullptr), "<none>");
    // One LC_ALL at most in what the child was given (a second one could be
    // the one a program reads).
    const bool has_lc_all = std::string(r.child).rfind("unset|", 0) != 0;
    EXPECT_EQ(read_file(seen), std::string(r.child) + "\n" + (has_lc_all ? "1" : "0") + "\n");
    // The program's own locale is not changed.
    EXPECT_EQ(setlocale(LC_ALL, nullptr), own_locale);
  }
}

TEST(PickFolder, OneChooserAtATimeWhichCancelCloses) {
  scratch_dir dir;
  ASSERT_TRUE(dir.ok());
  const std::string ready = dir / "ready", ended = dir / "ended";
  // A chooser that waits for its user, and notes when it is ended.
  const std::string waits =
      write_script(dir, "zenity",
                   "trap 'echo ended > \"" + ended + "\"; exit 1' TERM\n: > \"" + ready +
                       "\"\nwhile :; do sleep 0.05; done\n");
  WIN_set_pick_folder_programs(waits, dir / "no-kdialog");
  ASSERT_TRUE(WIN_pick_folder_start("t", "m", "p", nullptr));
  std::string out = "x";
  EXPECT_EQ(WIN_pick_folder_poll(&out), 0);
  EXPECT_EQ(out, "");
  EXPECT_FALSE(WIN_pick_folder_start("t", "m", "p", nullptr));  // one is open
  struct stat st;
  while (stat(ready.c_str(), &st) != 0) usleep(10000);
  WIN_pick_folder_cancel();
  EXPECT_FALSE(WIN_pick_folder_is_open());
  EXPECT_EQ(WIN_pick_folder_poll(&out), -1);
  EXPECT_EQ(read_file(ended), "ended\n");
}

// With a display the chooser is given a size that fits it.
TEST(PickFolder, TheChooserFitsTheScreen) {
  ASSERT_TRUE(skr_test::start_offscreen_video());
  scratch_dir dir;
  ASSERT_TRUE(dir.ok());
  const std::string args = dir / "args.txt";
  WIN_set_pick_folder_programs(
      write_script(dir, "zenity",
                   "for a in \"$@\"; do printf '[%s]' \"$a\" >> '" + args + "'; done\nexit 1\n"),
      dir / "no-kdialog");
  EXPECT_EQ(pick("t", "", nullptr), "<none>");
  int w = 0, h = 0;
  const std::string given = read_file(args);
  ASSERT_EQ(
      std::sscanf(given.c_str(),
                  "[--file-selection][--directory][--title=t][--width=%d][--height=%d]", &w, &h),
      2)
      << given;
  SDL_Rect screen;
  ASSERT_EQ(SDL_GetDisplayUsableBounds(0, &screen), 0);
  EXPECT_GT(w, 0);
  EXPECT_GT(h, 0);
  EXPECT_LE(w, screen.w - 80) << "room for the window's frame";
  EXPECT_LE(h, screen.h - 120);
  if (screen.w == 1024 && screen.h == 768) {  // the offscreen display
    EXPECT_EQ(w, 720);
    EXPECT_EQ(h, 520);
  }
}

// While the chooser is open the event loop rests as on a still page: no
// pass is asked for, and the chooser's end wakes the loop at once. The
// stand-in takes a second and a half to answer; the loop may rest a minute.
TEST(PickFolder, TheLoopRestsWhileTheChooserIsOpenAndWakesAtItsEnd) {
  ASSERT_TRUE(skr_test::start_offscreen_video());
  scratch_dir dir;
  ASSERT_TRUE(dir.ok());
  WIN_set_pick_folder_programs(write_script(dir, "zenity", "sleep 1.5\nprintf '/picked\\n'\n"),
                               dir / "no-kdialog");
  SDL_PumpEvents();
  SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
  WIN_set_rest_ms(60000);
  using clock = std::chrono::steady_clock;
  const auto start = clock::now();
  ASSERT_TRUE(WIN_pick_folder_start("t", "m", "p", nullptr));
  std::string out;
  int r = WIN_pick_folder_poll(&out);
  int passes = 0;
  while (r == 0 && passes < 1000) {
    WIN_event_loop_once(nullptr, nullptr);
    ++passes;
    r = WIN_pick_folder_poll(&out);
  }
  const double seconds = std::chrono::duration<double>(clock::now() - start).count();
  WIN_set_rest_ms(-1);
  EXPECT_EQ(r, 1);
  EXPECT_EQ(out, "/picked");
  EXPECT_LE(passes, 3) << "passes while the chooser was open";
  EXPECT_LT(seconds, 30.0) << "the chooser's end did not wake the loop";
  EXPECT_FALSE(WIN_pick_folder_is_open());
}

char* seam_answer(const char* title, const char*, const char*, const char* start) {
  return strdup((std::string(title) + "@" + start).c_str());
}

TEST(PickFolder, TheSeamAnswersWithoutAChooser) {
  WIN_set_pick_folder_programs("/nonexistent/zenity", "/nonexistent/kdialog");
  WIN_set_pick_folder_seam(&seam_answer);
  EXPECT_EQ(pick("T", "m", "/s"), "T@/s");
  WIN_set_pick_folder_seam(nullptr);
  EXPECT_EQ(pick("T", "m", "/s"), "<not opened>");
}

void collect(const char* text, void* out) {
  *static_cast<std::string*>(out) += std::string("<") + text + ">";
}

TEST(Clipboard, PutThenGetGivesTheTextOnce) {
  ASSERT_TRUE(skr_test::start_offscreen_video());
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
  // No display named, or one named that nothing answers (an X display
  // number nobody listens on, a Wayland socket that is not there): no box
  // can show, and the desktop's dialog tool is not run to find that out.
  const scratch_dir dir;
  const std::string nobody = skr_test::unanswered_display();
  ASSERT_FALSE(nobody.empty());
  const struct {
    const char* what;
    std::optional<std::string> display, wayland;  // none: not set
  } cases[] = {{"none named", std::nullopt, std::nullopt},
               {"X display nothing listens on", nobody, std::nullopt},
               {"Wayland socket not there", std::nullopt, "wayland-skr-none"},
               {"Wayland path not there", std::nullopt, dir / "wayland-0"}};
  for (const auto& c : cases) {
    const skr_test::scoped_env driver("SDL_VIDEODRIVER", "offscreen");
    const skr_test::scoped_env x("DISPLAY", c.display ? c.display->c_str() : nullptr);
    const skr_test::scoped_env wayland("WAYLAND_DISPLAY", c.wayland ? c.wayland->c_str() : nullptr);
    const skr_test::scoped_env runtime("XDG_RUNTIME_DIR", dir.path().c_str());
    testing::internal::CaptureStderr();
    EXPECT_FALSE(WIN_standard_alert("Something went wrong.")) << c.what;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Something went wrong.\n") << c.what;
  }
}

}  // namespace
