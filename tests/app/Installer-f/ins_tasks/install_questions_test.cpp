// The modal questions through their answer provider: answers passed on,
// anything else taken as "the dialog went away", and the notice that the
// installer is too old.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/Installer-f/utils/ins_questions.h"
#include "core/ui/alert.h"
#include "core/utils/prefs.h"

namespace {

// Each provider callback below returns the answer set here and appends one string to calls, so a
// test scripts the reply and then checks exactly what was asked.
struct recorder {
  int select_answer = 0;
  int abort_answer = 0;
  std::vector<std::string> calls;
  std::vector<std::string> urls;
};

// Records the path plus " delete" or " install" (any nonzero is_delete counts as delete) and
// returns select_answer untouched, so any mapping of odd answers seen by the tests comes from
// select_alert.
int on_select(void* ctx, const std::string& path, int is_delete) {
  auto* r = static_cast<recorder*>(ctx);
  r->calls.push_back(path + (is_delete ? " delete" : " install"));
  return r->select_answer;
}
// Joins the message and both label/name pairs with "|" so a single string comparison checks the
// whole call.
int on_abort(void* ctx, const std::string& message, const std::string& l1, const std::string& n1,
             const std::string& l2, const std::string& n2) {
  auto* r = static_cast<recorder*>(ctx);
  r->calls.push_back(message + "|" + l1 + "|" + n1 + "|" + l2 + "|" + n2);
  return r->abort_answer;
}
// Shares abort_answer with on_abort, so one field scripts both kinds of question.
int on_choice(void* ctx, const std::string& message, const std::string& l1, const std::string& n1,
              const std::string& l2, const std::string& n2, const std::string& l3,
              const std::string& n3) {
  auto* r = static_cast<recorder*>(ctx);
  r->calls.push_back(message + "|" + l1 + "|" + n1 + "|" + l2 + "|" + n2 + "|" + l3 + "|" + n3);
  return r->abort_answer;
}
// Records the address instead of opening anything or quitting.
void on_url(void* ctx, const std::string& url) {
  static_cast<recorder*>(ctx)->urls.push_back(url);
}

// A global because the native alert hook takes no context pointer; each entry is the mode number,
// a colon, then the text.
std::vector<std::string> g_alerts;
bool record_alert(const std::string& text, MACIBM_alert_mode_t mode) {
  g_alerts.push_back(std::to_string(static_cast<int>(mode)) + ":" + text);
  return true;
}

class install_questions : public ::testing::Test {
 protected:
  // No choice callback is set here; the choice test checks the case without one before adding its
  // own.
  void SetUp() override {
    p_.select = &on_select;
    p_.abort = &on_abort;
    p_.open_url_and_quit = &on_url;
    p_.ctx = &rec_;
    ins_set_question_provider(&p_);
  }
  // Puts back the provider, lookup host and alert hook so no later test inherits them.
  void TearDown() override {
    ins_set_question_provider(nullptr);
    UTL_set_lookup_host("");
    MACIBM_alert_set_native_hook(nullptr);
  }
  recorder rec_;
  ins_question_provider p_;
};

// Answers 1, 2, 3, 4 and 5 pass through; 0, 7 and -1 all come back as 3, the cancel answer.
TEST_F(install_questions, answers_pass_through_and_anything_else_is_cancel) {
  struct row {
    int given, select_result;
  } rows[] = {{1, 1}, {2, 2}, {4, 4}, {5, 5}, {3, 3}, {0, 3}, {7, 3}, {-1, 3}};
  for (const row& r : rows) {
    rec_.select_answer = r.given;
    EXPECT_EQ(select_alert("/x/y.txt", 1), r.select_result) << r.given;
  }
  // The first call asked with is_delete 1, so it was recorded as a deletion.
  EXPECT_EQ(rec_.calls[0], "/x/y.txt delete");
  // For abort_alert, 0, 1 and 3 pass through, while 2 becomes 3.
  struct arow {
    int given, result;
  } arows[] = {{1, 1}, {0, 0}, {3, 3}, {2, 3}};
  for (const arow& r : arows) {
    rec_.abort_answer = r.given;
    EXPECT_EQ(abort_alert("m", "a", "na", "b", "nb"), r.result) << r.given;
  }
  EXPECT_EQ(rec_.calls.back(), "m|a|na|b|nb");

  // With no provider at all, both questions answer 3.
  ins_set_question_provider(nullptr);
  EXPECT_EQ(select_alert("/x", 0), 3);
  EXPECT_EQ(abort_alert("m", "a", "na", "b", "nb"), 3);
}

// The choice with a way out: its two answers pass through; anything else,
// and no provider or none for it, is the way out.
TEST_F(install_questions, a_choice_passes_its_answers_and_anything_else_is_the_way_out) {
  // p_ has no choice callback yet: the result is 2 and the recorder sees no call.
  EXPECT_EQ(choice_alert("m", "a", "na", "b", "nb", "c", "nc"), 2);  // no choice provided
  EXPECT_TRUE(rec_.calls.empty());
  // Set after p_ was registered; the rows below still expect it to be called.
  p_.choice = &on_choice;
  struct row {
    int given, result;
  } rows[] = {{1, 1}, {0, 0}, {2, 2}, {3, 2}, {7, 2}, {-1, 2}};
  for (const row& r : rows) {
    rec_.abort_answer = r.given;
    EXPECT_EQ(choice_alert("m", "a", "na", "b", "nb", "c", "nc"), r.result) << r.given;
  }
  EXPECT_EQ(rec_.calls.back(), "m|a|na|b|nb|c|nc");
  ins_set_question_provider(nullptr);
  EXPECT_EQ(choice_alert("m", "a", "na", "b", "nb", "c", "nc"), 2);
}

TEST_F(install_questions, wording_depends_on_deleting_or_overwriting) {
  // Only the wording changes with is_delete; the keep answer reads the same in both.
  const ins_select_texts del = select_alert_texts(1), inst = select_alert_texts(0);
  EXPECT_EQ(del.title, "I am about to DELETE:");
  EXPECT_EQ(inst.title, "I am about to install:");
  EXPECT_EQ(del.change, "DELETE THE OLD FILE");
  EXPECT_EQ(inst.change_all, "OVERWRITE EVERY OLD FILE IN THIS DIRECTORY");
  EXPECT_EQ(del.keep, inst.keep);
  EXPECT_EQ(del.cancel, "CANCEL THE WHOLE INSTALLATION!");
}

TEST_F(install_questions, new_format_warns_then_opens_the_newer_installers_page) {
  // The hook captures the alerts instead of showing them.
  MACIBM_alert_set_native_hook(&record_alert);
  g_alerts.clear();
  UTL_set_lookup_host("https://lookup.example.org/");
  // Each call should give one alert and open one page, in call order: the demo one first, then the
  // full one.
  new_format(1);
  new_format(0);
  ASSERT_EQ(g_alerts.size(), 2u);
  // Checks the prefix only: the first alert was shown in mode 1.
  EXPECT_EQ(g_alerts[0].rfind("1:", 0), 0u) << g_alerts[0];
  // The text names the host without its scheme or trailing slash.
  EXPECT_NE(
      g_alerts[0].find("This demo installer is too old; a newer one is available for download from "
                       "lookup.example.org."),
      std::string::npos)
      << g_alerts[0];
  EXPECT_NE(g_alerts[1].find("This installer is too old"), std::string::npos);
  EXPECT_NE(g_alerts[1].find("Click the button below to get the newest installer."),
            std::string::npos);
  EXPECT_EQ(rec_.urls, (std::vector<std::string>{
                           "https://lookup.example.org/_lookup_10_/new_demo_installer_330.html",
                           "https://lookup.example.org/_lookup_10_/new_full_installer_330.html"}));
}

}  // namespace
