// The per-frame driver: the bottom bar's pictures and hit boxes, pacing, the
// progress bar, and page changes by Next, Return, Back, choices and Quit.
#include "app/Installer-f/ins_common/ins_driver.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "app/Installer-f/ins_common/ins_globals.h"
#include "app/Installer-f/ins_common/ins_wizard.h"
#include "app/Installer-f/utils/ins_state.h"
#include "core/installer/ins_registry.h"
#include "core/ui/hl_init.h"
#include "core/ui/xtim.h"
#include "fake_ui.h"
#include "support/scratch_dir.h"

namespace {

using skr_test::fake_ui;

int64_t s_now_us = 0;  // the driver's clock where a test sets it
int64_t test_clock_us() {
  return s_now_us;
}

class page_screen : public wizard_func {
 public:
  page_screen(wizard_collection* owner, const char* name) : wizard_func(owner, name) {}
  wizard_func* go(wizard_screen& page) override {
    page = fill;
    ++frames;
    return go_result ? go_result : this;
  }
  void close() override { ++closes; }
  int check_can_close() override {
    ++asks;
    return can_close;
  }
  wizard_screen fill;
  wizard_func* go_result = nullptr;
  int can_close = 1;
  int frames = 0, closes = 0, asks = 0;
};

class Driver : public ::testing::Test {
 protected:
  void SetUp() override {
    std::memset(&mnw, 0, sizeof mnw);
    mnw.language = 0;
    xtim.gl_frame_dt = 0.05f;
    for (int i = 0; i < 3; ++i) {
      s[i] = new page_screen(&c, i == 0 ? "One" : i == 1 ? "Two" : "Three");
      c.screens.push_back(s[i]);
    }
    for (int i = 0; i < 3; ++i) {
      s[i]->fill.back = c.prev_for_step(s[i]);
      s[i]->fill.next = c.next_for_step(s[i]);
    }
    g_wizard = s[0];
  }
  void TearDown() override {
    g_wizard = k_wizard_none;
    std::memset(&mnw, 0, sizeof mnw);
    ins_driver_set_clock_for_tests(nullptr);
  }
  // A press at interface point (x, y) in the next frame.
  void press(float x, float y) {
    mnw.mouse_x = x;
    mnw.mouse_y = y;
    mnw.went_down[0] = 1;
    mnw.held[0] = 1;
  }
  void frame() {
    ui.new_frame();
    APP_update();
    mnw.went_down[0] = 0;
    mnw.held[0] = 0;
  }
  fake_ui ui;
  wizard_collection c{k_wizard_none};
  page_screen* s[3];
};

TEST(DriverParts, PacingAndProgressBar) {
  EXPECT_FLOAT_EQ(ins_progress_right(0.0f), 260.8f);
  EXPECT_FLOAT_EQ(ins_progress_right(1.0f), 760.0f);
  EXPECT_FLOAT_EQ(ins_progress_right(2.0f), 760.0f);
  EXPECT_FLOAT_EQ(ins_progress_right(-0.5f), 260.8f);
}

TEST(DriverParts, PictureButtonsSpanTheirCutsPerLanguage) {
  fake_ui ui;
  std::memset(&mnw, 0, sizeof mnw);
  struct row {
    int language;
    float width;  // English column for 6 and 7
  } rows[] = {{0, 89}, {1, 81}, {2, 85}, {5, 96}, {6, 89}, {7, 89}};
  for (const row& r : rows) {
    mnw.language = r.language;
    int w = 0;
    ui.new_frame();
    interface_rect(400, 12, irect_back, 0, &w, 1, icol_normal);
    EXPECT_EQ(w, static_cast<int>(r.width + 20)) << r.language;
    const auto* pic = ui.find("quad", "");
    ASSERT_NE(pic, nullptr);
    EXPECT_FLOAT_EQ(pic->x, 400 - r.width / 2);
    EXPECT_FLOAT_EQ(pic->width, r.width);
    EXPECT_EQ(pic->value, 990);
  }
  // The hit box is inclusive and reacts to the press only.
  mnw.language = 0;
  mnw.mouse_x = 770;
  mnw.mouse_y = 34;
  mnw.went_down[0] = 1;
  EXPECT_EQ(interface_rect(770, 12, irect_next, -1, nullptr, 1, icol_normal), 1);
  mnw.mouse_x = 770.5f;
  EXPECT_EQ(interface_rect(770, 12, irect_next, -1, nullptr, 1, icol_normal), 0);
  mnw.mouse_x = 700;
  mnw.went_down[0] = 0;
  EXPECT_EQ(interface_rect(770, 12, irect_next, -1, nullptr, 1, icol_normal), 0);
  // A disabled picture is drawn at half alpha and still reports the press.
  mnw.went_down[0] = 1;
  ui.new_frame();
  EXPECT_EQ(interface_rect(770, 12, irect_next, -1, nullptr, 0, icol_disabled), 1);
  EXPECT_EQ(ui.find("quad", "")->alpha, 0.5f);
  std::memset(&mnw, 0, sizeof mnw);
}

TEST_F(Driver, BottomBarPicturesNeverOverlapInAnyLanguage) {
  // Every page form: Back and Next, Next alone, and a finish page (Quit in
  // place of Next, no left group).
  s[1]->fill.back = s[0];
  s[2]->fill.next = k_wizard_quit;
  const interface_rect_t kinds[] = {irect_quit, irect_prefs, irect_buy_now, irect_back, irect_next};
  for (int lang = 0; lang < 8; ++lang) {
    for (int page = 0; page < 3; ++page) {
      mnw.language = lang;
      g_wizard = s[page];
      frame();
      // The bars reach 10 units beyond their pictures.
      std::vector<std::pair<float, float>> bars;
      for (interface_rect_t k : kinds) {
        float x0, y0, x1, y1;
        if (ins_bar_box(k, &x0, &y0, &x1, &y1)) bars.push_back({x0 - 10, x1 + 10});
      }
      ASSERT_GE(bars.size(), 3u);
      std::sort(bars.begin(), bars.end());
      for (size_t i = 0; i + 1 < bars.size(); ++i)
        EXPECT_LT(bars[i].second, bars[i + 1].first)
            << "language " << lang << " page " << page << ": bars " << i << " and " << i + 1;
      EXPECT_GE(bars.front().first, 0);
      EXPECT_LE(bars.back().second, 800);
    }
  }
  // English keeps the buy-now picture in the middle of the bar.
  mnw.language = 0;
  g_wizard = s[1];
  frame();
  float x0, y0, x1, y1;
  ASSERT_TRUE(ins_bar_box(irect_buy_now, &x0, &y0, &x1, &y1));
  EXPECT_FLOAT_EQ((x0 + x1) / 2, 400);
}

TEST_F(Driver, LayoutSidebarAndPageText) {
  s[1]->fill.title = "The title";
  s[1]->fill.body = "The body";
  s[1]->fill.progress = 0.5f;
  g_wizard = s[1];
  frame();
  EXPECT_EQ(ui.find("quad", "")->value, 1009);  // background first
  const auto* current = ui.find("text", "Two");
  ASSERT_NE(current, nullptr);
  EXPECT_EQ(current->colour, 77);
  EXPECT_EQ(current->y, 460);
  EXPECT_EQ(ui.find("text", "One")->colour, 54);
  EXPECT_EQ(ui.find("text", "The title")->x, 500);
  EXPECT_EQ(ui.find("text", "The body")->y, 440);
  const auto* fill = ui.find("bar", "6");
  ASSERT_NE(fill, nullptr);
  EXPECT_FLOAT_EQ(fill->width, ins_progress_right(0.5f) - 240);
  EXPECT_EQ(s[1]->frames, 1);
}

TEST_F(Driver, NextClickAndReturnMoveOnBackReturns) {
  press(720, 20);  // Next
  frame();
  EXPECT_EQ(g_wizard, s[1]);
  EXPECT_EQ(s[0]->asks, 1);
  EXPECT_EQ(s[0]->closes, 1);

  // Return moves on in the same frame, and Next is not drawn.
  mnw.return_hit = 1;
  frame();
  EXPECT_EQ(g_wizard, s[2]);
  EXPECT_EQ(mnw.return_hit, 0);
  int next_quads = 0;
  for (const auto& w : ui.drawn)
    if (w.kind == "quad" && w.x >= 669 && w.x < 670) ++next_quads;
  EXPECT_EQ(next_quads, 0);

  // Back: the Next button's width moves the Back picture.
  press(640, 20);
  frame();
  EXPECT_EQ(g_wizard, s[1]);
}

TEST_F(Driver, DisabledButtonsAndRefusalsKeepThePage) {
  s[0]->fill.next = k_wizard_none;
  press(720, 20);
  frame();
  EXPECT_EQ(g_wizard, s[0]);
  mnw.return_hit = 1;
  frame();
  EXPECT_EQ(g_wizard, s[0]);
  // Back is disabled on the first page of the top collection.
  press(640, 20);
  frame();
  EXPECT_EQ(g_wizard, s[0]);
  EXPECT_EQ(s[0]->closes, 0);

  s[0]->fill.next = s[1];
  s[0]->can_close = 0;
  press(720, 20);
  frame();
  EXPECT_EQ(g_wizard, s[0]);
  EXPECT_EQ(s[0]->asks, 1);
  EXPECT_EQ(s[0]->closes, 0);
}

TEST_F(Driver, ChoicesAndRedirects) {
  s[0]->fill.choice_labels = {"Go three"};
  s[0]->fill.choice_targets = {s[2]};
  ui.click("Go three");
  frame();
  EXPECT_EQ(g_wizard, s[2]);
  EXPECT_EQ(ui.find("button", "Go three")->y, 350);

  // A redirect from go() leaves without asking, and still closes.
  s[2]->go_result = s[1];
  s[2]->can_close = 0;
  frame();
  EXPECT_EQ(g_wizard, s[1]);
  EXPECT_EQ(s[2]->asks, 0);
  EXPECT_EQ(s[2]->closes, 1);
}

TEST_F(Driver, QuitAsksTheScreenAndTheFinishButtonEnds) {
  s[0]->can_close = 0;
  press(50, 20);  // Quit
  frame();
  EXPECT_EQ(ui.quit_requests, 0);
  EXPECT_EQ(s[0]->closes, 0);
  s[0]->can_close = 1;
  press(50, 20);
  frame();
  EXPECT_EQ(ui.quit_requests, 1);
  EXPECT_EQ(s[0]->closes, 1);
  EXPECT_EQ(g_wizard, k_wizard_quit);

  // The last page: no Quit or Preferences; Next carries the Quit picture.
  g_wizard = s[2];
  ui.quit_requests = 0;
  press(50, 20);
  frame();
  EXPECT_EQ(ui.quit_requests, 0);
  press(720, 20);
  frame();
  EXPECT_EQ(ui.quit_requests, 1);
  EXPECT_EQ(g_wizard, k_wizard_quit);
}

TEST_F(Driver, AFailedLaunchKeepsThePage) {
  dest_dir_path = "/nonexistent/skr_driver_test/";
  s[2]->fill.choice_labels = {"Fly"};
  s[2]->fill.choice_targets = {k_wizard_launch_sim};
  g_wizard = s[2];
  ui.click("Fly");
  frame();
  EXPECT_EQ(g_wizard, s[2]);
  EXPECT_EQ(ui.quit_requests, 0);
  frame();  // and the next frame runs the page normally
  EXPECT_EQ(s[2]->frames, 2);
  dest_dir_path.clear();
}

// A copy whose install has not finished is never started: the page
// stays as after a failed launch. A launch that works ends the process that
// made it, so the click is made in a child process, which reports the page
// that stayed by its own exit status.
TEST_F(Driver, AnUnfinishedCopyIsNeverStarted) {
  skr_test::scratch_dir dir;
  const std::string copy = dir / "copy/";
  ASSERT_EQ(mkdir(copy.c_str(), 0755), 0);
  const std::string app = copy + launch_app_name;
  ASSERT_TRUE(skr_test::write_file(app, "#!/bin/sh\nexit 0\n"));
  ASSERT_EQ(chmod(app.c_str(), 0755), 0);
  ASSERT_EQ(UTL_mark_unfinished(copy, ins_release_t::demo), 0u);
  dest_dir_path = copy;
  s[2]->fill.choice_labels = {"Fly"};
  s[2]->fill.choice_targets = {k_wizard_launch_sim};
  g_wizard = s[2];
  constexpr int k_page_stayed = 42;
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ui.click("Fly");
    frame();
    _exit(g_wizard == s[2] && ui.quit_requests == 0 ? k_page_stayed : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == k_page_stayed) << status;
  dest_dir_path.clear();
}

// The frame after each frame, as the driver asks the event loop for it (-1:
// no request, the loop rests until input).
TEST_F(Driver, AStillPageRestsAndAChangingOneAsksForItsNextFrame) {
  auto next_request = [&] {
    ui.frame_requests.clear();
    frame();
    return ui.frame_requests.empty() ? -1 : ui.frame_requests.back();
  };
  s[0]->fill.title = "Welcome";
  EXPECT_EQ(next_request(), 33);  // its text is new
  EXPECT_EQ(next_request(), -1);  // nothing changed: rest
  EXPECT_EQ(next_request(), -1);
  s[0]->fill.body = "a figure: 1";
  EXPECT_EQ(next_request(), 33);
  s[0]->fill.progress = 0.5f;
  EXPECT_EQ(next_request(), 16);  // work in progress is stepped every frame
  EXPECT_EQ(next_request(), 16);
  s[0]->fill.progress = -1.0f;
  EXPECT_EQ(next_request(), -1);
  s[0]->go_result = s[1];  // the screen moves on: its first frame at once
  EXPECT_EQ(next_request(), 0);
  EXPECT_EQ(g_wizard, s[1]);
}

// A page that shows progress: its work advances every pass, but it is drawn
// only a tenth of a second after its last frame began, or at once on input.
TEST_F(Driver, AProgressPageIsSteppedEveryPassAndDrawnEveryTenthOfASecond) {
  ins_driver_set_clock_for_tests(&test_clock_us);
  s_now_us = 5000000;
  s[0]->fill.progress = 0.25f;
  EXPECT_EQ(APP_step(), 0) << "nothing drawn yet";
  frame();
  ASSERT_NE(ui.find("text", ""), nullptr);
  const int drawn_goes = s[0]->frames;

  auto step = [&](int64_t at_us) {
    s_now_us = at_us;
    ui.new_frame();
    ui.frame_requests.clear();
    const int r = APP_step();
    EXPECT_TRUE(ui.drawn.empty()) << "a step draws nothing";
    return r;
  };
  EXPECT_EQ(step(5016000), 1);
  EXPECT_EQ(s[0]->frames, drawn_goes + 1) << "the page's work advanced";
  EXPECT_EQ(ui.frame_requests, std::vector<int>({16}));
  EXPECT_EQ(step(5099999), 1);
  EXPECT_EQ(step(5100000), 0) << "a tenth of a second after the last frame began";
  frame();

  // Any event, or the Return key, makes the pass a frame.
  mnw.took_event = 1;
  EXPECT_EQ(step(5116000), 0);
  mnw.took_event = 0;
  mnw.return_hit = 1;
  EXPECT_EQ(step(5116000), 0);
  mnw.return_hit = 0;
  EXPECT_EQ(step(5116000), 1);

  // The work reaches its end in a step (the install finishing, whose last
  // step holds the thread): that look is drawn in the same pass, as the
  // step filled it, without a second go().
  s[0]->fill.progress = 1.0f;
  s[0]->fill.progress_label = "Finishing up...";
  const int goes = s[0]->frames;
  EXPECT_EQ(step(5120000), 0);
  EXPECT_EQ(s[0]->frames, goes + 1);
  s[0]->fill.progress_label = "not filled by the step";
  frame();
  EXPECT_EQ(s[0]->frames, goes + 1);
  EXPECT_NE(ui.find("text", "Finishing up..."), nullptr);
  s[0]->fill.progress = 0.5f;

  // The page moves on by itself in a step: the change is made there, and
  // the next page is drawn at once.
  s[0]->go_result = s[1];
  EXPECT_EQ(step(5132000), 1);
  EXPECT_EQ(g_wizard, s[1]);
  EXPECT_EQ(s[0]->closes, 1);
  EXPECT_EQ(ui.frame_requests, std::vector<int>({0}));
  EXPECT_EQ(step(5133000), 0) << "the new page was never drawn";
  frame();

  // A page without progress is drawn whenever a pass comes.
  EXPECT_EQ(step(5134000), 0);
}

}  // namespace
