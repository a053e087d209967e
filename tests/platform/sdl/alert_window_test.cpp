// The whole installer under an Xvfb of its own, with no supported language
// in its environment: start-up shows the drawn language chooser (the alert
// window in mode 0), real X clicks pick a radio button and press "Accept",
// and the program goes on in the chosen language; a termination signal then
// ends it cleanly.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "support/scratch_dir.h"
#include "xvfb_server.h"

namespace {

using skr_test::on_path;
using skr_test::read_file;
using skr_test::spawn;
namespace fs = std::filesystem;
using skr_test::wait_exit;
using skr_test::xvfb;

const std::string kInstaller = std::string(SKR_BINARY_DIR) + "/bundle/installer";

// Runs a short helper program to its end; its exit status.
int run(const std::vector<std::string>& args, const std::map<std::string, std::string>& env) {
  const pid_t pid = spawn(args, env, "");
  return pid > 0 ? wait_exit(pid, 30) : -1;
}

}  // namespace

TEST(AlertWindow, LanguageChooserTakesRealClicksInTheWholeProgram) {
  ASSERT_EQ(access(kInstaller.c_str(), X_OK), 0) << kInstaller;
  if (!on_path("Xvfb") || !on_path("xdotool"))
    GTEST_SKIP() << "Xvfb and xdotool come with tools/setup.sh";
  xvfb x;
  ASSERT_FALSE(x.display.empty()) << "Xvfb did not start";
  skr_test::scratch_dir dir;
  ASSERT_TRUE(dir.ok());
  fs::create_directories(dir / "home/.config");
  fs::create_directories(dir / "tmp");
  const std::string log = dir / "log.txt", out = dir / "out.txt";
  const std::map<std::string, std::string> env = {
      {"HOME", dir / "home"},  {"XDG_CONFIG_HOME", dir / "home/.config"},
      {"TMPDIR", dir / "tmp"}, {"LIBGL_ALWAYS_SOFTWARE", "1"},
      {"DISPLAY", x.display},  {"WAYLAND_DISPLAY", "<unset>"},
      {"LANG", "nl_NL.UTF-8"}, {"LANGUAGE", "<unset>"},
      {"LC_ALL", "<unset>"},   {"LC_MESSAGES", "<unset>"}};
  const skr_test::child pid = spawn({kInstaller, "--log_path=" + log}, env, out);
  ASSERT_GT(pid, 0);

  // The chooser (window 994, 420 x 260, centred in the 800 x 600 view at
  // (190, 170)) holds start-up until it is answered. The third radio button
  // (German) sits at (185, 160) of it, the button "Accept" at (210, 18):
  // from the view's top-left corner (375, 600 - 170 - 163) and
  // (400, 600 - 170 - 18). Clicks wait until the window is mapped, the
  // language is clicked twice so that one press lost while the window comes
  // up cannot leave the default behind an accepted dialog, and the whole is
  // repeated until start-up goes on.
  const std::map<std::string, std::string> xenv = {{"DISPLAY", x.display}};
  bool done = false;
  for (int i = 0; i < 120 && !done; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    done = read_file(log).find("Start-up complete") != std::string::npos;
    if (done) break;
    const int found =
        run({"xdotool", "search", "--onlyvisible", "--name", "Skyrend Installer"}, xenv);
    if (found != 0) continue;
    run({"sh", "-c",
         "w=$(xdotool search --onlyvisible --name 'Skyrend Installer' | head -n 1) && "
         "xdotool mousemove --window \"$w\" 375 267 click 1 sleep 0.4 click 1 sleep 0.4 "
         "mousemove --window \"$w\" 400 412 click 1"},
        xenv);
  }
  const std::string text = read_file(log);
  ASSERT_TRUE(done) << text << read_file(out);
  // Nothing was chosen before the chooser: the language came from the click.
  EXPECT_NE(text.find("language 2."), std::string::npos) << text;

  kill(pid, SIGTERM);
  EXPECT_EQ(wait_exit(pid, 60), 0) << read_file(out);
}
