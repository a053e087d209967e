// The modal windows driven by a scripted event pump: each pass of the loop
// applies the next scripted input to the shared input record (as the window
// delegate would for one event), so clicks, Return and Escape reach the
// dialogs' widgets exactly as they do in the program.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "app/Installer-f/utils/ins_questions.h"
#include "core/OGL/OGL_text.h"
#include "core/OGL/OGL_transform.h"
#include "core/ui/alert.h"
#include "core/ui/butn.h"
#include "core/ui/dialogs.h"
#include "core/ui/hl_frame.h"
#include "core/ui/keys.h"
#include "core/utils/prefs.h"
#include "core/utils/runtime_records.h"
#include "core/utils/translate.h"
#include "platform/sdl/WIN_app.h"
#include "platform/sdl/WIN_services.h"
#include "support/scratch_dir.h"
#include "widget_fixture.h"

namespace {

// One scripted pass: what happens in it (mouse at x, y in the dialog's units,
// a press or a release, a key), or any action.
struct step {
  float x = -1, y = -1;
  bool down = false, up = false;
  bool ret = false, esc = false;
  int key = 0;  // a real key-down (13 Return, 27 Escape) through the key handler
  std::function<void()> action;
};

std::vector<step> g_script;
size_t g_next = 0;
int g_passes = 0;
WidgetGLTest* g_test = nullptr;

void scripted_pass(int (*)(), void (*)()) {
  ++g_passes;
  // The pre-event hook's part: one-frame flags cleared.
  mnw.went_down[0] = mnw.went_up[0] = 0;
  mnw.return_hit = mnw.escape_hit = 0;
  if (g_next >= g_script.size()) {
    // Out of script: the window goes away, so a broken dialog cannot hang.
    wins.start_win(0);
    return;
  }
  const step& s = g_script[g_next++];
  if (s.x >= 0) {
    mnw.mouse_x = s.x;
    mnw.mouse_y = s.y;
  }
  if (s.down) {
    mnw.went_down[0] = 1;
    mnw.held[0] = 1;
  }
  if (s.up) {
    mnw.went_up[0] = 1;
    mnw.held[0] = 0;
  }
  if (s.ret) mnw.return_hit = 1;
  if (s.esc) mnw.escape_hit = 1;
  if (s.key) keys.handle_key(s.key, s.key, 8);
  if (s.action) s.action();
}

// A click: move and press in one pass, release in the next.
std::vector<step> click(float x, float y) {
  step press;
  press.x = x;
  press.y = y;
  press.down = true;
  step release;
  release.x = x;
  release.y = y;
  release.up = true;
  return {press, release};
}

std::vector<step> operator+(std::vector<step> a, const std::vector<step>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

step idle() {
  return step{};
}

step press_at(float x, float y) {
  step s;
  s.x = x;
  s.y = y;
  s.down = true;
  return s;
}

step release_at(float x, float y) {
  step s;
  s.x = x;
  s.y = y;
  s.up = true;
  return s;
}

step return_key() {
  step s;
  s.ret = true;
  return s;
}

class Dialogs : public WidgetGLTest {
 protected:
  void SetUp() override {
    WidgetGLTest::SetUp();
    if (HasFatalFailure()) return;
    g_test = this;
    g_script.clear();
    g_next = 0;
    g_passes = 0;
    saved_hooks = g_frame_hooks;
    g_frame_hooks = MACIBM_frame_hooks_t{};
    g_frame_hooks.event_loop_once = &scripted_pass;
    BTN_install_dialogs();
    OGL_pix_specs(0);  // the view's projection, as start-up sets it
    wins.start_win(0);
  }
  void TearDown() override {
    ins_set_question_provider(nullptr);
    MACIBM_alert_set_window(nullptr);
    g_frame_hooks = saved_hooks;
    g_test = nullptr;
    ogl_inited = 0;
    mnw.return_hit = mnw.escape_hit = 0;
    WidgetGLTest::TearDown();
  }
  void script(std::vector<step> s) {
    g_script = std::move(s);
    g_next = 0;
    g_passes = 0;
  }
  MACIBM_frame_hooks_t saved_hooks;
};

TEST_F(Dialogs, SelectAlertAnswersWithTheClickedButton) {
  const int results[5] = {1, 2, 4, 5, 3};
  for (int is_delete : {0, 1}) {
    wins.start_win(996);
    btn_place_t places[5];
    BTN_select_alert_layout(is_delete, places);
    wins.start_win(0);
    for (int i = 0; i < 5; ++i) {
      const btn_place_t& b = places[i];
      // Each button at its centre and at two corners of its box.
      const float points[3][2] = {{b.x, b.y},
                                  {b.x - b.width / 2 + 0.5f, b.y - 9.5f},
                                  {b.x + b.width / 2 - 0.5f, b.y + 9.5f}};
      for (const auto& p : points) {
        SCOPED_TRACE(testing::Message() << p[0] << "," << p[1] << " delete " << is_delete);
        script(click(p[0], p[1]));
        EXPECT_EQ(select_alert("/home/u/Skyrend/Resources/x.txt", is_delete), results[i]);
        EXPECT_EQ(wins.wind_now, 0);  // back to the main window
        EXPECT_EQ(g_passes, 2);       // answered in the frame after the release
      }
    }
  }
}

TEST_F(Dialogs, SelectAlertButtonsNeverTouchInAnyLanguage) {
  const std::string resources = SKR_SOURCE_DIR "/Resources/";
  const char* files[8] = {nullptr,       "French.txt",  "German.txt",     "Russian.txt",
                          "Italian.txt", "Spanish.txt", "Portuguese.txt", "Japanese.txt"};
  wins.start_win(996);
  for (int lang = 0; lang < 8; ++lang) {
    if (files[lang] == nullptr)
      UTL_translate_clear();
    else
      UTL_translate_load_from(lang, resources + files[lang]);
    for (int is_delete : {0, 1}) {
      SCOPED_TRACE(testing::Message() << "language " << lang << " delete " << is_delete);
      const ins_select_texts t = select_alert_texts(is_delete);
      const std::string* labels[5] = {&t.change, &t.keep, &t.change_all, &t.keep_all, &t.cancel};
      btn_place_t b[5];
      BTN_select_alert_layout(is_delete, b);
      for (int i = 0; i < 5; ++i) {
        EXPECT_GE(b[i].width, OGL_measure_string(*labels[i]) + 21) << *labels[i];
        EXPECT_GE(b[i].x - b[i].width / 2, 5.0f) << i;
        EXPECT_LE(b[i].x + b[i].width / 2, wins.wind_dx - 5.0f) << i;
        for (int j = 0; j < i; ++j) {
          const bool apart_x = b[i].x - b[i].width / 2 >= b[j].x + b[j].width / 2 + 2 ||
                               b[j].x - b[j].width / 2 >= b[i].x + b[i].width / 2 + 2;
          const bool apart_y = std::fabs(b[i].y - b[j].y) >= 22;
          EXPECT_TRUE(apart_x || apart_y) << "buttons " << j << " and " << i << " touch";
        }
      }
    }
  }
  UTL_translate_clear();
  wins.start_win(0);
}

TEST_F(Dialogs, ALongPathIsShortenedInTheMiddle) {
  const std::string path =
      "/home/someone/Desktop/Skyrend 10/Custom Scenery/A very long folder name/and another "
      "one/Earth nav data/+50+010/+52+013.dsf";
  EXPECT_EQ(BTN_shorten_middle("/a/b.txt", 400), "/a/b.txt");
  for (float width : {120.0f, 300.0f, 500.0f}) {
    const std::string s = BTN_shorten_middle(path, width);
    EXPECT_LE(OGL_measure_string(s), width) << s;
    EXPECT_GT(OGL_measure_string(s), width - 30) << s;  // no room wasted
    const size_t dots = s.find("...");
    ASSERT_NE(dots, std::string::npos) << s;
    EXPECT_EQ(path.compare(0, dots, s, 0, dots), 0) << s;  // the root stays
    const std::string tail = s.substr(dots + 3);
    EXPECT_EQ(path.compare(path.size() - tail.size(), tail.size(), tail), 0) << s;
    EXPECT_GE(tail.size(), 4u) << s;  // and the file name's end
  }
  // A cut never splits a character.
  const std::string wide = "/\xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88/" + std::string(40, 'x') +
                           "/\xE3\x83\x95\xE3\x82\xA1\xE3\x82\xA4\xE3\x83\xAB";
  const std::string cut = BTN_shorten_middle(wide, 90);
  const size_t dots = cut.find("...");
  ASSERT_NE(dots, std::string::npos);
  EXPECT_NE(static_cast<unsigned char>(cut[dots + 3]) & 0xC0, 0x80u) << cut;
  if (dots > 0) {
    EXPECT_TRUE((static_cast<unsigned char>(cut[dots - 1]) & 0x80) == 0 ||
                (static_cast<unsigned char>(cut[dots - 1]) & 0xC0) == 0x80)
        << cut;
  }
}

TEST_F(Dialogs, SelectAlertIgnoresClicksBesideItsButtons) {
  // A click between the two rows of buttons, a press on one released on
  // another, then a real click on "keep".
  wins.start_win(996);
  btn_place_t b[5];
  BTN_select_alert_layout(0, b);
  wins.start_win(0);
  script(click(b[0].x, 32) +
         std::vector<step>{press_at(b[0].x, b[0].y), release_at(b[3].x, b[3].y)} +
         click(b[1].x, b[1].y));
  EXPECT_EQ(select_alert("/a/b", 0), 2);
  EXPECT_EQ(g_passes, 6);
}

TEST_F(Dialogs, SelectAlertDrawsItsWindowCentred) {
  // 750 x 146 centred in the 800 x 600 view: offset (25, 227). While it is
  // shown, the cancel button's left cap sits at the window's (480, 20).
  step look;
  look.action = [] {
    EXPECT_EQ(wins.wind_now, 996);
    EXPECT_EQ(ogl_view.x_off, 25);
    EXPECT_EQ(ogl_view.y_off, 227);
    const WidgetGLTest::texel cap = {989, 304, 499};
    EXPECT_TRUE(g_test->texel_at(25 + 480, 227 + 20) == cap);
    // The window frame (panel 14) surrounds it.
    EXPECT_EQ(g_test->texel_at(25 + 740, 227 + 100).sheet, 989);
  };
  script(std::vector<step>{look} + click(590, 20));
  EXPECT_EQ(select_alert("/a/b", 1), 3);
}

TEST_F(Dialogs, SelectAlertGivesCancelWhenTheWindowGoesAway) {
  step other;
  other.action = [] { wins.start_win(998); };
  script({idle(), other});
  EXPECT_EQ(select_alert("/a/b", 0), 3);
  EXPECT_EQ(wins.wind_now, 998);  // left as it is
  // With no event loop installed nothing can be shown: cancel at once.
  wins.start_win(0);
  g_frame_hooks.event_loop_once = nullptr;
  EXPECT_EQ(select_alert("/a/b", 0), 3);
  EXPECT_EQ(wins.wind_now, 0);
}

TEST_F(Dialogs, AbortAlertAnswersOneZeroOrGone) {
  script(click(96, 56));
  EXPECT_EQ(abort_alert("Stop the install?", "Stop", "Removes the copy", "Go on", "Keeps going"),
            1);
  EXPECT_EQ(wins.wind_now, 0);
  script(click(96, 31));
  EXPECT_EQ(abort_alert("Stop the install?", "Stop", "n1", "Go on", "n2"), 0);
  EXPECT_EQ(wins.wind_now, 0);
  // Edges of the 100 x 20 boxes; between the two buttons nothing.
  script(click(146, 66));
  EXPECT_EQ(abort_alert("m", "a", "", "b", ""), 1);
  script(click(96, 43.5f) + click(46, 21));
  EXPECT_EQ(abort_alert("m", "a", "", "b", ""), 0);
  EXPECT_EQ(g_passes, 4);
  // The window goes away: 3.
  step other;
  other.action = [] { wins.start_win(0); };
  script({idle(), other});
  EXPECT_EQ(abort_alert("m", "a", "", "b", ""), 3);
  // Window 997 is 700 x 206, centred.
  step look;
  look.action = [] {
    EXPECT_EQ(wins.wind_now, 997);
    EXPECT_EQ(wins.wind_dx, 700);
    EXPECT_EQ(wins.wind_dy, 206);
    EXPECT_EQ(ogl_view.x_off, 50);
    EXPECT_EQ(ogl_view.y_off, 197);
  };
  script(std::vector<step>{look} + click(96, 56));
  EXPECT_EQ(abort_alert("m", "a", "", "b", ""), 1);
}

// The choice with a way out: each of its three buttons, top to bottom, and
// the ways it ends unanswered, all of which take the way out.
TEST_F(Dialogs, ChoiceAlertAnswersOneZeroOrTheWayOut) {
  const auto ask = [] {
    return choice_alert("Which release?", "Demo", "n1", "Full", "n2", "Not Now", "n3");
  };
  script(click(96, 81));
  EXPECT_EQ(ask(), 1);
  EXPECT_EQ(wins.wind_now, 0);
  script(click(96, 56));
  EXPECT_EQ(ask(), 0);
  script(click(96, 31));
  EXPECT_EQ(ask(), 2);
  // Edges of the boxes; between the buttons nothing.
  script(click(146, 91));
  EXPECT_EQ(ask(), 1);
  script(click(96, 68.5f) + click(46, 21));
  EXPECT_EQ(ask(), 2);
  EXPECT_EQ(g_passes, 4);
  // The window's close request takes the way out once the event is handled;
  // the question does not end in the pass that asked.
  step close;
  bool taken = false;
  close.action = [&taken] { taken = BTN_question_close_request(); };
  script({idle(), close, idle(), idle()});
  EXPECT_EQ(ask(), 2);
  EXPECT_TRUE(taken);
  EXPECT_EQ(g_passes, 2);
  EXPECT_EQ(wins.wind_now, 0);
  // Answered: a close request is no question's now, and the next choice
  // starts with none.
  EXPECT_FALSE(BTN_question_close_request());
  script(click(96, 56));
  EXPECT_EQ(ask(), 0);
  // The window goes away: the way out.
  step other;
  other.action = [] { wins.start_win(0); };
  script({idle(), other});
  EXPECT_EQ(ask(), 2);
  // No event loop, or no provider: the way out at once.
  g_frame_hooks.event_loop_once = nullptr;
  EXPECT_EQ(ask(), 2);
  g_frame_hooks.event_loop_once = &scripted_pass;
  ins_set_question_provider(nullptr);
  EXPECT_EQ(ask(), 2);
}

// The two-button question has no way out: the close request leaves it
// waiting for its answer, also after a choice with a way out was answered.
TEST_F(Dialogs, ACloseRequestLeavesATwoButtonQuestionWaiting) {
  script(click(96, 81));
  EXPECT_EQ(choice_alert("Which?", "Demo", "", "Full", "", "Not Now", ""), 1);
  step close;
  bool taken = true;
  close.action = [&taken] { taken = BTN_question_close_request(); };
  script(std::vector<step>{close, idle()} + click(96, 56));
  EXPECT_EQ(abort_alert("Stop?", "Stop", "", "Continue", ""), 1);
  EXPECT_FALSE(taken);
  EXPECT_EQ(g_passes, 4);
}

step key_down(int code) {
  step s;
  s.key = code;
  return s;
}

// Return and Escape typed on the keyboard answer each question window; the
// key's flags are spent by the window, so the page below never sees them.
TEST_F(Dialogs, TheQuestionWindowsAnswerReturnAndEscape) {
  ogl_inited = 1;
  struct row {
    const char* name;
    int key;
    std::function<int()> ask;
    int answer;
  };
  const auto alert = [] {
    MACIBM_alert("a", "", "", "", alert_warning);
    return wins.wind_now;  // back in the main window once dismissed
  };
  const auto select = [] { return select_alert("/a/b", 0); };
  const auto leave = [] { return abort_alert("Stop?", "Stop", "", "Continue", ""); };
  // Escape cancels: in the choice of a release it takes the way out, never
  // a release.
  const auto choose = [] { return choice_alert("Which?", "Demo", "", "Full", "", "Not Now", ""); };
  const row rows[] = {{"alert, Return", 13, alert, 0},   {"alert, Escape", 27, alert, 0},
                      {"select, Escape", 27, select, 3}, {"leave, Return", 13, leave, 1},
                      {"leave, Escape", 27, leave, 0},   {"choice, Return", 13, choose, 1},
                      {"choice, Escape", 27, choose, 2}};
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    // The script's end would make the window go away (3 for the questions):
    // an unanswered key runs into the click beside every button instead.
    script(std::vector<step>{idle(), key_down(r.key)} + click(5, 5));
    EXPECT_EQ(r.ask(), r.answer);
    EXPECT_EQ(g_passes, 2);
    EXPECT_EQ(wins.wind_now, 0);
    EXPECT_EQ(mnw.return_hit, 0);
    EXPECT_EQ(mnw.escape_hit, 0);
  }
  // Return is no answer to the modified-file question: only the click on
  // "KEEP THE OLD FILE" after it answers.
  script(std::vector<step>{key_down(13)} + click(90, 20));
  EXPECT_EQ(select_alert("/a/b", 0), 2);
  EXPECT_EQ(g_passes, 3);
}

TEST_F(Dialogs, AQuestionIsUpExactlyWhileADialogWaitsForItsAnswer) {
  // Each loop, as it waits: the alert, the modified-file question, the
  // two-button question.
  ogl_inited = 1;
  int up = 0;
  step look;
  look.action = [&up] { up += BTN_modal_question_is_up() ? 1 : 0; };
  script({look, return_key()});
  MACIBM_alert("a", "", "", "", alert_warning);
  script(std::vector<step>{look} + click(90, 40));
  EXPECT_EQ(select_alert("/a/b", 0), 1);
  script(std::vector<step>{look} + click(96, 31));
  EXPECT_EQ(abort_alert("m", "a", "", "b", ""), 0);
  EXPECT_EQ(up, 3);
  // Answered, in the main window and in the preferences window: none.
  EXPECT_FALSE(BTN_modal_question_is_up());
  wins.start_win(998);
  EXPECT_FALSE(BTN_modal_question_is_up());
  wins.start_win(0);
}

TEST_F(Dialogs, WarningAlertReturnsToItsWindowOnUnderstood) {
  ogl_inited = 1;
  wins.start_win(998);
  mnw.mouse_x = 123;
  mnw.mouse_y = 45;
  float w = 0;
  step look;
  look.action = [&w] {
    EXPECT_EQ(wins.wind_now, 994);
    w = wins.wind_dx;
  };
  // Window 994 is 420 wide: "Understood" centred at (210, 18).
  script(std::vector<step>{look} + click(100, 100) + click(210, 18));
  log_capture log;
  MACIBM_alert("Line one", "Line two", "", "", alert_warning);
  EXPECT_EQ(w, 420);
  EXPECT_EQ(g_passes, 5);
  EXPECT_EQ(wins.wind_now, 998);
  EXPECT_EQ(mnw.mouse_x, 123);
  EXPECT_EQ(mnw.mouse_y, 45);
  EXPECT_NE(log.text().find("| Line one"), std::string::npos);
}

TEST_F(Dialogs, BracketedFourthLineBecomesTheButtonLabel) {
  ogl_inited = 1;
  // The main button is as wide as its label + 21, centred at (210, 18) of
  // window 994 (offset (190, 170) in the 800 x 600 view): its left cap
  // shows where it starts.
  struct row {
    std::string line4, label;
  };
  for (const row& r :
       {row{"[ Retry ]", "Retry"}, row{"[ ]", "Understood"}, row{"plain", "Understood"}}) {
    SCOPED_TRACE(r.line4);
    const float half = std::round((OGL_measure_string(r.label) + 21.0f) / 2.0f);
    const int left = 190 + 210 - static_cast<int>(half);
    bool seen = false;
    step look;
    look.action = [&] {
      seen = true;
      EXPECT_EQ(g_test->texel_at(left, 170 + 18).s, 304);
      EXPECT_NE(g_test->texel_at(left - 1, 170 + 18).s, 304);
    };
    script({look, return_key()});
    MACIBM_alert("a", "", "", r.line4, alert_warning);
    EXPECT_TRUE(seen);
  }
}

TEST_F(Dialogs, ReturnOrEscapeDismissAWarning) {
  ogl_inited = 1;
  for (bool ret : {true, false}) {
    step key;
    key.ret = ret;
    key.esc = !ret;
    script({idle(), key});
    MACIBM_alert("a", "", "", "", alert_warning);
    EXPECT_EQ(g_passes, 2);
    EXPECT_EQ(wins.wind_now, 0);
    EXPECT_EQ(mnw.return_hit, 0);  // cleared on dismissal
    EXPECT_EQ(mnw.escape_hit, 0);
  }
  // Four empty lines show nothing.
  script({});
  MACIBM_alert("", "", "", "", alert_warning);
  EXPECT_EQ(g_passes, 0);
}

TEST_F(Dialogs, LanguageChooserTakesARadioAndIgnoresEscape) {
  ogl_inited = 1;
  wins.start_win(0);
  mnw.language = 0;
  std::vector<int> langs;
  UTL_lang_get_languages(langs);
  ASSERT_GE(langs.size(), 3u);
  // Radio i at (210 - 25, 200 - 20 i); Escape does nothing; Return accepts.
  step esc;
  esc.esc = true;
  step check;
  check.action = [] {
    EXPECT_EQ(wins.wind_now, 994);
    EXPECT_EQ(stls[k_stls_window_title], "Language/");
  };
  script({esc, check, press_at(185, 160), idle(), return_key()});
  MACIBM_alert("-", "-", "-", "-", alert_choose_language);
  EXPECT_EQ(g_passes, 5);
  EXPECT_EQ(mnw.language, langs[2]);
  EXPECT_EQ(wins.wind_now, 0);
  // "Accept" with the mouse.
  script(click(185, 180 + 3) + click(210, 18));
  MACIBM_alert("-", "-", "-", "-", alert_choose_language);
  EXPECT_EQ(mnw.language, langs[1]);
}

TEST_F(Dialogs, LinkLineAddsLearnMoreThatOpensThePage) {
  ogl_inited = 1;
  skr_test::scratch_dir dir;
  ASSERT_TRUE(dir.ok());
  const std::string opener = dir / "opener.sh";
  const std::string out = dir / "opened.txt";
  ASSERT_TRUE(skr_test::write_file(opener, "#!/bin/sh\necho \"$1\" > '" + out + "'\n"));
  ASSERT_EQ(chmod(opener.c_str(), 0755), 0);
  WIN_set_url_opener(opener);
  // Learn More at a third of 420 (140); the main button at two thirds (280).
  script(click(140, 18) + std::vector<step>{idle(), idle(), idle()});
  MACIBM_alert("Too old", "", "", "http://example.test/new", alert_warning);
  EXPECT_EQ(g_passes, 2);  // Return set by Learn More closes it in that pass
  EXPECT_EQ(wins.wind_now, 0);
  for (int i = 0; i < 100 && skr_test::read_file(out).empty(); ++i) usleep(20000);
  EXPECT_EQ(skr_test::read_file(out), "http://example.test/new\n");
  // The main button moved to two thirds; the centre does nothing.
  script(click(210, 18) + click(280, 18));
  MACIBM_alert("Too old", "", "", "http://example.test/new", alert_warning);
  EXPECT_EQ(g_passes, 4);
  WIN_set_url_opener("xdg-open");
}

TEST_F(Dialogs, WithoutAnEventLoopTheAlertFallsBackToItsNativeForm) {
  ogl_inited = 1;
  g_frame_hooks.event_loop_once = nullptr;
  testing::internal::CaptureStderr();
  MACIBM_alert("Shown natively", "", "", "", alert_warning);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Shown natively"), std::string::npos);
  EXPECT_EQ(wins.wind_now, 0);
}

TEST_F(Dialogs, NewFormatShowsItsAlertThenOpensTheNewInstallersPageAndQuits) {
  // In a child process: asking the application to quit is for good.
  testing::FLAGS_gtest_death_test_style = "threadsafe";
  skr_test::scratch_dir dir;
  ASSERT_TRUE(dir.ok());
  const std::string opener = dir / "opener.sh";
  const std::string out = dir / "opened.txt";
  ASSERT_TRUE(skr_test::write_file(opener, "#!/bin/sh\necho \"$1\" > '" + out + "'\n"));
  ASSERT_EQ(chmod(opener.c_str(), 0755), 0);
  auto run = [&] {
    ogl_inited = 1;
    UTL_set_lookup_host("http://127.0.0.1:9");
    WIN_set_url_opener(opener);
    bool shown = false;
    step look;
    look.action = [&shown] { shown = wins.wind_now == 994; };
    // The alert's only button, "Download Now", at (210, 18).
    script(std::vector<step>{look} + click(210, 18));
    new_format(1);
    for (int i = 0; i < 100 && skr_test::read_file(out).empty(); ++i) usleep(20000);
    const bool opened =
        skr_test::read_file(out) == "http://127.0.0.1:9/_lookup_10_/new_demo_installer_330.html\n";
    // _exit: the child leaves without the checks and destructors of a normal
    // end (the GL test state is not torn down here).
    _exit(shown && opened && WIN_is_app_done() && g_passes == 3 ? 7 : 1);
  };
  EXPECT_EXIT(run(), testing::ExitedWithCode(7), "");
}

TEST_F(Dialogs, ErrorAndFatalAlertsEndTheProcessAfterDismissal) {
  testing::FLAGS_gtest_death_test_style = "threadsafe";
  auto run = [this](MACIBM_alert_mode_t mode) {
    ogl_inited = 1;
    script({idle(), return_key()});
    MACIBM_alert("The end", "", "", "", mode);
    std::fprintf(stderr, "returned\n");
  };
  // Non-zero, with the text on standard error although the window showed it.
  EXPECT_EXIT(run(alert_error), testing::ExitedWithCode(1), "\\| The end\n");
  EXPECT_EXIT(run(alert_fatal), testing::ExitedWithCode(1), "\\| The end\n");
}

}  // namespace
