// The install page's wait for the next install disc, driven frame by frame
// with the window layer's real mount watch: the engine installs what the
// first disc holds and asks for the second; the page shows its request; a
// volume that is not the wanted disc leaves it waiting; the wanted disc,
// once mounted, lets the install finish from it. Only the volume-mounted
// handler that start-up installs (APL_AppEvents) tells the page that a
// volume came. The same walk logs each change of the page's state once. The
// tests run themselves again inside a private user and mount namespace
// (unshare), so they mount file systems without touching the host.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/Installer-f/ins_common/ins_globals.h"
#include "app/Installer-f/ins_common/ins_run.h"
#include "app/Installer-f/ins_common/ins_wizard.h"
#include "app/Installer-f/utils/ins_install.h"
#include "app/Installer-f/utils/ins_state.h"
#include "core/files/file_ops.h"
#include "core/files/paths.h"
#include "core/installer/ins_catalog.h"
#include "core/ui/hl_init.h"
#include "core/utils/log.h"
#include "core/utils/runtime_records.h"
#include "platform/sdl/WIN_app.h"
#include "support/mirror_server.h"
#include "support/scratch_dir.h"

namespace {

using skr_test::read_file;
using skr_test::scratch_dir;
using skr_test::write_file;

const char* const kRelease = R"({
  "release_folder": "rel",
  "servers": [{"name": "m1", "path": "/", "label": "Mirror one"}],
  "files": [
    {"path": "Airfoils/a.afl", "content": "airfoil from the first disc\n"},
    {"path": "Instructions/manual.txt", "content": "manual from the second disc\n"}
  ]
})";

const char* const kWanted =
    "Please insert DVD number 2, then wait a few moments for the DVD to be recognized by your "
    "computer.";

// Install discs: tmpfs volumes named like the install disc
// ("<parent>/SKYREND10"), unmounted when the object goes away. A disc
// mounted from a "/dev/" source is one the eject reaches (through udisksctl);
// one from "none" is left alone by it.
struct discs {
  std::vector<std::string> points;
  ~discs() {
    for (const std::string& p : points) umount2(p.c_str(), MNT_DETACH);
  }
  // A disc holding dvd_version.txt and the release folder's archives of the
  // given manifest entries, mounted from `source`; its root, ending in "/",
  // or "" on failure. The folder may be there already (a disc mounted where
  // an ejected one was).
  std::string insert(const scratch_dir& parent, const std::string& tree,
                     const std::vector<int>& entries, const char* source = "none") {
    const std::string point = parent / "SKYREND10";
    if (mkdir(point.c_str(), 0755) != 0 && errno != EEXIST) return "";
    if (mount(source, point.c_str(), "tmpfs", 0, nullptr) != 0) return "";
    points.push_back(point);
    if (mkdir((point + "/rel").c_str(), 0755) != 0) return "";
    if (!write_file(point + "/dvd_version.txt", "10\n")) return "";
    for (int e : entries) {
      const std::string archive =
          suffix_for_file(sim_info.files[static_cast<size_t>(e)].versions.back().path, e);
      std::error_code ec;
      std::filesystem::create_directories(FILE_get_dir_part(point + "/rel/" + archive), ec);
      if (copy_file(tree + "/rel/" + archive, point + "/rel/" + archive) != 0) return "";
    }
    return point + "/";
  }
};

int entry_of(const std::string& path) {
  for (size_t i = 0; i < sim_info.files.size(); ++i)
    if (sim_info.files[i].versions.back().path == path) return static_cast<int>(i);
  return -1;
}

// The install page of a two-disc release on a private mount table, driven
// frame by frame as the program runs it. The catalogue, the folders and the
// first disc are ready; the page is not opened yet. Its log goes to a file
// of the test's own. Runs inside the namespace (started by the tests below).
class DiscWalk : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string err;
    ASSERT_TRUE(skr_test::make_release(tree, kRelease, nullptr, &err)) << err;
    ASSERT_EQ(mkdir(dest.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((dir / "config").c_str(), 0700), 0);
    setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    xer.open(log_path, std::ios::out | std::ios::trunc | std::ios::binary);
    skyrend_log_start();

    // The catalogue of a two-disc release: the manual is on the second disc.
    // The folder was checksummed empty.
    sim_info = sim_info_struct();
    ASSERT_EQ(UTL_read_directory(tree + "/rel/directory.txt", sim_info, ins_src_disc), k_dir_ok);
    sim_info.release_folder = "rel";
    airfoil = entry_of("Airfoils/a.afl");
    manual = entry_of("Instructions/manual.txt");
    ASSERT_GE(airfoil, 0);
    ASSERT_GE(manual, 0);
    for (file_history_struct& h : sim_info.files) h.versions.back().ondisk_signature = "NONE";
    sim_info.files[static_cast<size_t>(manual)].versions.back().disc = 1;
    stg = stg_struct();
    stg.os = 3;
    dest_dir_path = dest;

    // The first disc is in; the engine reads it from the disc root.
    sim_info.disc_root = mounted.insert(first, tree, {airfoil}, first_source);
    ASSERT_FALSE(sim_info.disc_root.empty());
    current_disk = 0;

    ASSERT_EQ(WIN_initialize(0), 1);
    WIN_install_volume_handler(&APL_AppEvents);  // as start-up does; no application delegate
    WIN_set_min_pass_ms(0);
    mnw.new_disk = 0;

    any_run_install_msgs msgs;
    msgs.title = "Installing";
    msgs.disc_title = "Waiting for a disc";
    page = new any_run_install(&wizard, 0, msgs);
    wizard.screens.push_back(page);
  }
  void TearDown() override {
    if (install_pipeline_exists()) install_files_kill();
    WIN_install_volume_handler(nullptr);
    skyrend_log_close_stream();
  }

  // One frame as the program runs it: a pass of the event loop (where the
  // mount watch looks), then the page. `announced` is set when a volume
  // reached the new-disk flag during the pass.
  void frame() {
    WIN_event_loop_once(nullptr, nullptr);
    announced = announced || mnw.new_disk != 0;
    shown = wizard_screen();
    went = page->go(shown);
  }
  // Frames until `done` holds (true) or a minute has passed (false).
  bool frames_until(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done() && std::chrono::steady_clock::now() < end) {
      frame();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return done();
  }
  // The page's state lines logged since the last call, from "run page: " on.
  std::vector<std::string> state_lines() {
    skyrend_log_flush();
    const std::string all = read_file(log_path);
    const std::string fresh = all.substr(std::min(log_seen, all.size()));
    log_seen = all.size();
    std::vector<std::string> lines;
    const std::string mark = " I/INS: run page: ";
    for (size_t at = 0; at < fresh.size();) {
      size_t eol = fresh.find('\n', at);
      if (eol == std::string::npos) eol = fresh.size();
      const std::string line = fresh.substr(at, eol - at);
      if (const size_t m = line.find(mark); m != std::string::npos)
        lines.push_back(line.substr(m + mark.size()));
      at = eol + 1;
    }
    return lines;
  }

  scratch_dir dir, first, wrong, right;
  const char* first_source = "none";  // set before SetUp by a fixture that ejects
  discs mounted;
  const std::string tree = dir / "tree", dest = dir / "dest/", log_path = dir / "log.txt";
  size_t log_seen = 0;
  int airfoil = -1, manual = -1;
  wizard_collection wizard{k_wizard_none};
  any_run_install* page = nullptr;  // owned by `wizard`
  wizard_screen shown;
  wizard_func* went = nullptr;
  bool announced = false;
};

TEST_F(DiscWalk, DISABLED_WaitInsideANamespace) {
  ASSERT_EQ(page->open(), page);
  went = page;
  ASSERT_TRUE(frames_until([&] { return page->state() == run_state_t::awaiting_disc; }));
  frame();
  EXPECT_EQ(shown.title, "Waiting for a disc");
  EXPECT_EQ(shown.body, kWanted);
  EXPECT_EQ(went, page);
  EXPECT_EQ(read_file(dest + "Airfoils/a.afl"), "airfoil from the first disc\n");
  EXPECT_FALSE(file_exists(dest + "Instructions/manual.txt"));
  EXPECT_FALSE(announced);

  // The first disc again, at another place: a volume came, but not the
  // wanted one. The page took the notice and goes on waiting: not a single
  // frame, the one that read the notice included, ends the wait, steps the
  // engine or shows anything but the request.
  ASSERT_FALSE(mounted.insert(wrong, tree, {airfoil}).empty());
  int frames_not_waiting = 0;
  auto still_waiting = [&] {
    if (page->state() != run_state_t::awaiting_disc || shown.title != "Waiting for a disc" ||
        shown.body != kWanted || went != page)
      ++frames_not_waiting;
  };
  ASSERT_TRUE(frames_until([&] {
    still_waiting();
    return announced;
  })) << "the mount watch said nothing";
  for (int i = 0; i < 10; ++i) {
    frame();
    still_waiting();
  }
  EXPECT_EQ(frames_not_waiting, 0);
  EXPECT_EQ(mnw.new_disk, 0) << "the page clears the flag it read";
  EXPECT_EQ(page->state(), run_state_t::awaiting_disc);
  EXPECT_EQ(shown.title, "Waiting for a disc");
  EXPECT_EQ(shown.body, kWanted);
  EXPECT_EQ(current_disk, 0);

  // The second disc: the install finishes from it.
  announced = false;
  const std::string second = mounted.insert(right, tree, {manual});
  ASSERT_FALSE(second.empty());
  ASSERT_TRUE(frames_until([&] { return page->state() != run_state_t::awaiting_disc; }));
  EXPECT_TRUE(announced);
  EXPECT_EQ(current_disk, 1);
  EXPECT_EQ(sim_info.disc_root, second);
  ASSERT_TRUE(frames_until([&] { return went != page; }));
  EXPECT_EQ(went, k_wizard_quit) << "the last page of its collection moves on";
  EXPECT_EQ(read_file(dest + "Instructions/manual.txt"), "manual from the second disc\n");
  EXPECT_EQ(read_file(dest + "Airfoils/a.afl"), "airfoil from the first disc\n");

  if (!HasFailure()) std::printf("DISC-WAIT-OK\n");
}

// The page's states through a whole two-disc install, then a cancel from
// each busy state: after each step the state, and exactly the log lines of
// the changes it made, one per change with both states and the reason; a
// step that leaves the state as it was logs nothing.
TEST_F(DiscWalk, DISABLED_StatesInsideANamespace) {
  using rs = run_state_t;
  struct step {
    const char* what;
    std::function<bool()> act;  // false: the step could not be carried out
    run_state_t want;
    std::vector<std::string> lines;
  };
  const step steps[] = {
      {"the page opens", [&] { return page->open() == page; }, rs::idle, {}},
      // The first frame starts the install; the engine may finish the first
      // disc in the frames that follow or, under load, in that same frame.
      {"frames until the engine asks for the second disc",
       [&] { return frames_until([&] { return page->state() == rs::awaiting_disc; }); },
       rs::awaiting_disc,
       {"idle -> installing (the install starts)",
        "installing -> awaiting_disc (the engine asked for disc 2)"}},
      {"another volume is mounted",
       [&] {
         if (mounted.insert(wrong, tree, {airfoil}).empty()) return false;
         if (!frames_until([&] { return announced; })) return false;
         for (int i = 0; i < 10; ++i) frame();
         return true;
       },
       rs::awaiting_disc,
       {}},
      {"the second disc is mounted",
       [&] {
         announced = false;
         if (mounted.insert(right, tree, {manual}).empty()) return false;
         return frames_until([&] { return page->state() != rs::awaiting_disc; });
       },
       rs::installing,
       {"awaiting_disc -> installing (disc 2 is mounted)"}},
      {"frames until the install is complete",
       [&] { return frames_until([&] { return went != page; }) && went == k_wizard_quit; },
       rs::idle,
       {"installing -> idle (the install is complete)"}},
      {"idle again", [&] { return page->set_state(rs::idle, "again"), true; }, rs::idle, {}},
      {"put to installing",
       [&] { return page->set_state(rs::installing, "a test"), true; },
       rs::installing,
       {"idle -> installing (a test)"}},
      {"installing again",
       [&] { return page->set_state(rs::installing, "again"), true; },
       rs::installing,
       {}},
      {"the page closes while installing",
       [&] { return page->close(), true; },
       rs::idle,
       {"installing -> idle (the page closes)"}},
      {"the page closes while idle", [&] { return page->close(), true; }, rs::idle, {}},
      {"put to awaiting a disc",
       [&] { return page->set_state(rs::awaiting_disc, "a test"), true; },
       rs::awaiting_disc,
       {"idle -> awaiting_disc (a test)"}},
      {"the page closes while a disc is awaited",
       [&] { return page->close(), true; },
       rs::idle,
       {"awaiting_disc -> idle (the page closes)"}},
  };
  went = page;
  state_lines();
  for (const step& s : steps) {
    SCOPED_TRACE(s.what);
    ASSERT_TRUE(s.act());
    EXPECT_EQ(page->state(), s.want) << run_state_name(page->state());
    EXPECT_EQ(state_lines(), s.lines);
  }
  EXPECT_EQ(read_file(dest + "Instructions/manual.txt"), "manual from the second disc\n");

  if (!HasFailure()) std::printf("RUN-STATES-OK\n");
}

// A stand-in for udisksctl, first on PATH: it records its calls and
// succeeds. The test takes the disc out itself, as the real tool would.
const char* const k_fake_udisksctl = "#!/bin/sh\necho \"$*\" >> \"$EJECT_CALLS\"\n";

// The walk with a first disc that the eject reaches, and udisksctl's
// stand-in on PATH for this process only.
class DiscEject : public DiscWalk {
 protected:
  void SetUp() override {
    const std::string bin = dir / "bin";
    ASSERT_EQ(mkdir(bin.c_str(), 0755), 0);
    ASSERT_TRUE(write_file(bin + "/udisksctl", k_fake_udisksctl));
    ASSERT_EQ(chmod((bin + "/udisksctl").c_str(), 0755), 0);
    const char* path = getenv("PATH");
    old_path = path != nullptr ? path : "/usr/bin:/bin";
    setenv("PATH", (bin + ":" + old_path).c_str(), 1);
    setenv("EJECT_CALLS", calls.c_str(), 1);
    first_source = "/dev/skrdisc1";
    DiscWalk::SetUp();
  }
  void TearDown() override {
    DiscWalk::TearDown();
    setenv("PATH", old_path.c_str(), 1);
    unsetenv("EJECT_CALLS");
  }
  std::string old_path;
  const std::string calls = dir / "udisksctl calls";
};

// The disc ejected to make room for the next one is forgotten with the
// eject: a disc the user mounts at the same place afterwards is not ejected
// in its stead when the install asks for a disc again (here, after the user
// left the page and came back while the second disc was awaited); the page
// only asks again.
TEST_F(DiscEject, DISABLED_TheEjectedDiscIsForgottenInsideANamespace) {
  const std::string place = sim_info.disc_root;
  ASSERT_EQ(page->open(), page);
  went = page;
  ASSERT_TRUE(frames_until([&] { return page->state() == run_state_t::awaiting_disc; }));
  const std::string first_ejected =
      "unmount --no-user-interaction -b /dev/skrdisc1\n"
      "power-off --no-user-interaction -b /dev/skrdisc1\n";
  EXPECT_EQ(read_file(calls), first_ejected);
  EXPECT_EQ(sim_info.disc_root, "");

  // The first disc goes out; the user mounts another one, not the wanted
  // disc, at the same place. The page looks at it and goes on waiting.
  ASSERT_EQ(umount2(place.c_str(), MNT_DETACH), 0);
  frame();  // the mount watch sees the place empty
  ASSERT_EQ(mounted.insert(first, tree, {airfoil}, "/dev/skrdisc2"), place);
  ASSERT_TRUE(frames_until([&] { return announced; })) << "the mount watch said nothing";
  frame();
  EXPECT_EQ(page->state(), run_state_t::awaiting_disc);

  // The user leaves the page and comes back. The airfoil is in place now,
  // so the install asks for the second disc at once.
  page->close();
  file_version_struct& installed = sim_info.files[static_cast<size_t>(airfoil)].versions.back();
  installed.ondisk_signature = installed.signature;
  ASSERT_EQ(page->open(), page);
  ASSERT_TRUE(frames_until([&] { return page->state() == run_state_t::awaiting_disc; }));
  frame();
  EXPECT_EQ(shown.title, "Waiting for a disc");
  EXPECT_EQ(shown.body, kWanted);
  EXPECT_EQ(read_file(calls), first_ejected) << "the disc now at " << place << " was ejected";

  if (!HasFailure()) std::printf("DISC-EJECT-OK\n");
}

// Runs the test `name` of this program again inside a private user and mount
// namespace; true when it printed `verdict`. `out` gets what it printed.
bool run_inside_namespace(const std::string& name, const std::string& verdict, std::string& out) {
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return false;
  self[n] = 0;
  const std::string cmd = std::string("unshare -rm '") + self +
                          "' --gtest_also_run_disabled_tests --gtest_filter=" + name + " 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return false;
  char buf[4096];
  while (size_t got = fread(buf, 1, sizeof buf, p)) out.append(buf, got);
  const int status = pclose(p);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 && out.find(verdict) != std::string::npos;
}

bool has_private_mounts() {
  return system("unshare -rm true >/dev/null 2>&1") == 0;
}

TEST(DiscWait, TheWantedDiscEndsTheWaitAndAnotherVolumeDoesNot) {
  if (!has_private_mounts())
    GTEST_SKIP() << "this kernel gives no private mount namespace to an unprivileged user";
  std::string out;
  EXPECT_TRUE(run_inside_namespace("DiscWalk.DISABLED_WaitInsideANamespace", "DISC-WAIT-OK", out))
      << out;
}

TEST(DiscWait, AnEjectedDiscIsForgottenSoTheOneMountedInItsPlaceIsNotEjected) {
  if (!has_private_mounts())
    GTEST_SKIP() << "this kernel gives no private mount namespace to an unprivileged user";
  std::string out;
  EXPECT_TRUE(run_inside_namespace("DiscEject.DISABLED_TheEjectedDiscIsForgottenInsideANamespace",
                                   "DISC-EJECT-OK", out))
      << out;
}

TEST(RunPageStates, EachChangeIsLoggedOnceWithBothStatesAndNoChangeIsNot) {
  if (!has_private_mounts())
    GTEST_SKIP() << "this kernel gives no private mount namespace to an unprivileged user";
  std::string out;
  EXPECT_TRUE(
      run_inside_namespace("DiscWalk.DISABLED_StatesInsideANamespace", "RUN-STATES-OK", out))
      << out;
}

}  // namespace
