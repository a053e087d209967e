// The scripted user of whole-program tests, over the driver and the
// recording toolkit: page waits, clicks by label, bottom-bar presses, the
// screenshot hand-shake and the trace.
#include "app/Installer-f/ins_common/ins_script.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "app/Installer-f/ins_common/ins_driver.h"
#include "app/Installer-f/ins_common/ins_wizard.h"
#include "app/Installer-f/utils/ins_questions.h"
#include "core/GUI/wins.h"
#include "core/ui/hl_init.h"
#include "core/ui/xtim.h"
#include "fake_ui.h"
#include "support/scratch_dir.h"

namespace {

class clicked_page : public wizard_func {
 public:
  clicked_page(wizard_collection* owner, const char* title) : wizard_func(owner, title) {}
  wizard_func* go(wizard_screen& page) override {
    page.title = name;
    page.next = owner->next_for_step(this);
    page.back = owner->prev_for_step(this);
    if (ui_button(500, 300, 100, 0, 1, "Press me", "-")) ++presses;
    ui_check_box(250, 325, &ticked, "|-Tick", 0);
    return this;
  }
  int presses = 0;
  int ticked = 0;
};

TEST(ScriptedUser, PlaysPagesClicksAndScreenshots) {
  skr_test::fake_ui ui;
  skr_test::scratch_dir d;
  std::memset(&mnw, 0, sizeof mnw);
  xtim.gl_frame_dt = 0.05f;
  wizard_collection c(k_wizard_none);
  auto* one = new clicked_page(&c, "Page one");
  auto* two = new clicked_page(&c, "Page two");
  c.screens = {one, two};
  g_wizard = one;
  std::ofstream(d / "script") << "# a comment\npage Page one\nclick Press\nclick |-Tick\nnext\n"
                                 "page Page two\nshot two\nback\npage Page one\nend\n";
  ASSERT_TRUE(ins_script_start(*ins_ui_get_hooks(), d / "script", d / "trace", d.path()));

  // Each frame: the shell's pre-event step clears the one-frame flags.
  bool shot_made = false;
  for (int i = 0; i < 200; ++i) {
    mnw.went_down[0] = 0;
    mnw.went_up[0] = 0;
    ui.new_frame();
    APP_update();
    const std::string trace = skr_test::read_file(d / "trace");
    if (!shot_made && trace.find("SHOT two") != std::string::npos) {
      EXPECT_EQ(g_wizard, two);
      std::ofstream(d / "two.png") << "png";
      shot_made = true;
    }
    if (trace.find("DONE") != std::string::npos) break;
  }
  const std::string trace = skr_test::read_file(d / "trace");
  EXPECT_NE(trace.find("DONE"), std::string::npos) << trace;
  EXPECT_EQ(trace.find("FAIL"), std::string::npos) << trace;
  EXPECT_NE(trace.find("PAGE Page one\t\nPAGE Page two\t\nSHOT two\nPAGE Page one\t\nDONE"),
            std::string::npos)
      << trace;
  EXPECT_EQ(one->ticked, 1);
  EXPECT_EQ(one->presses, 1);
  EXPECT_EQ(g_wizard, one);
  ins_ui_set_hooks(nullptr);
  g_wizard = k_wizard_none;
  std::memset(&mnw, 0, sizeof mnw);
}

}  // namespace

namespace {

TEST(ScriptedUser, RealClicksAreAskedForInWindowPixels) {
  skr_test::fake_ui ui;
  skr_test::scratch_dir d;
  std::memset(&mnw, 0, sizeof mnw);
  wizard_collection c(k_wizard_none);
  auto* one = new clicked_page(&c, "Page one");
  auto* two = new clicked_page(&c, "Page two");
  c.screens = {one, two};
  g_wizard = one;
  std::ofstream(d / "script") << "page Page one\nxclick |-Tick\nxnext\nend\n";
  ASSERT_TRUE(ins_script_start(*ins_ui_get_hooks(), d / "script", d / "trace", ""));
  for (int i = 0; i < 20; ++i) {
    ui.new_frame();
    APP_update();
  }
  // The test's own clicks would arrive as X events: the script only asks.
  const std::string trace = skr_test::read_file(d / "trace");
  EXPECT_NE(trace.find("XCLICK 250 271\n"), std::string::npos) << trace;  // 600 - (325 + 4)
  EXPECT_NE(trace.find("XCLICK 719 577\n"), std::string::npos) << trace;  // Next's centre
  EXPECT_NE(trace.find("DONE"), std::string::npos) << trace;
  EXPECT_EQ(g_wizard, one);
  EXPECT_EQ(one->ticked, 0);
  ins_ui_set_hooks(nullptr);
  g_wizard = k_wizard_none;
}

// A real click comes from the test, which may be slow to send it: the line
// after it must wait until the test says the click is sent, or it could act
// before the click (a Next pressed before the box it needs is ticked).
TEST(ScriptedUser, TheLineAfterARealClickWaitsUntilTheTestHasSentIt) {
  skr_test::fake_ui ui;
  skr_test::scratch_dir d;
  std::memset(&mnw, 0, sizeof mnw);
  wizard_collection c(k_wizard_none);
  auto* one = new clicked_page(&c, "Page one");
  auto* two = new clicked_page(&c, "Page two");
  c.screens = {one, two};
  g_wizard = one;
  std::ofstream(d / "script") << "page Page one\nxclick |-Tick\nxnext\nend\n";
  ASSERT_TRUE(ins_script_start(*ins_ui_get_hooks(), d / "script", d / "trace", d.path()));
  const auto frames = [&](int n) {
    for (int i = 0; i < n; ++i) {
      ui.new_frame();
      APP_update();
    }
    return skr_test::read_file(d / "trace");
  };
  const auto count = [](const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  };
  std::string trace = frames(10);
  EXPECT_EQ(count(trace, "XCLICK "), 1u) << trace;
  // A count below this click's does not end the wait.
  std::ofstream(d / "xclicks.sent") << "0\n";
  trace = frames(10);
  EXPECT_EQ(count(trace, "XCLICK "), 1u) << trace;
  std::ofstream(d / "xclicks.sent") << "1\n";
  trace = frames(10);
  EXPECT_EQ(count(trace, "XCLICK "), 2u) << trace;
  EXPECT_EQ(trace.find("DONE"), std::string::npos) << trace;
  std::ofstream(d / "xclicks.sent") << "2\n";
  trace = frames(10);
  EXPECT_NE(trace.find("DONE"), std::string::npos) << trace;
  EXPECT_EQ(trace.find("FAIL"), std::string::npos) << trace;
  ins_ui_set_hooks(nullptr);
  g_wizard = k_wizard_none;
}

// What the provider under the script was asked, and its answer.
std::string s_base_asked;
int base_abort(void*, const std::string& message, const std::string&, const std::string&,
               const std::string&, const std::string&) {
  s_base_asked = message;
  return 0;
}

TEST(ScriptedUser, TwoButtonQuestionsAreTracedAndAClickOnTheChosenButtonIsAskedFor) {
  skr_test::fake_ui ui;
  skr_test::scratch_dir d;
  std::memset(&mnw, 0, sizeof mnw);
  wizard_collection c(k_wizard_none);
  auto* one = new clicked_page(&c, "Page one");
  c.screens = {one};
  g_wizard = one;
  ins_question_provider base;
  base.abort = &base_abort;
  ins_set_question_provider(&base);
  // An 800 x 600 view at scale 1: window 997 (700 x 206) sits at (50, 197).
  const int saved_x = ogl_view.x_pix, saved_y = ogl_view.y_pix;
  const float saved_scale = ogl_view.ui_scale;
  ogl_view.x_pix = 800;
  ogl_view.y_pix = 600;
  ogl_view.ui_scale = 1.0f;
  std::ofstream(d / "script") << "page Page one\nxbutton 2\nend\n";
  ASSERT_TRUE(ins_script_start(*ins_ui_get_hooks(), d / "script", d / "trace", ""));
  for (int i = 0; i < 10; ++i) {
    ui.new_frame();
    APP_update();
  }
  // The first question gets the click on its lower button's centre (96, 31);
  // the second only its trace line. Both are shown by the provider below.
  EXPECT_EQ(abort_alert("Stop?\nReally", "Stop", "", "Go on", ""), 0);
  EXPECT_EQ(s_base_asked, "Stop?\nReally");
  EXPECT_EQ(abort_alert("Again?", "Stop", "", "Go on", ""), 0);
  EXPECT_EQ(skr_test::read_file(d / "trace"),
            "PAGE Page one\t\nDONE\nASK Stop?\\nReally\nXCLICK 146 372\nASK Again?\n");
  ogl_view.x_pix = saved_x;
  ogl_view.y_pix = saved_y;
  ogl_view.ui_scale = saved_scale;
  ins_set_question_provider(nullptr);
  ins_ui_set_hooks(nullptr);
  g_wizard = k_wizard_none;
}

}  // namespace
