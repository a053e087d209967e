// The wizard framework: step navigation and the driver's screen-change rule.
#include "app/Installer-f/ins_common/ins_wizard.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A screen that records its calls and answers as told.
class fake_screen : public wizard_func {
 public:
  // The tag is copied into the base before being moved into tag_, which works because the base is
  // built first; log is shared by every screen of a fixture, so it records the order of calls
  // across screens.
  fake_screen(wizard_collection* owner, std::vector<std::string>* log, std::string tag)
      : wizard_func(owner, tag), log_(log), tag_(std::move(tag)) {}
  wizard_func* go(wizard_screen&) override { return go_result ? go_result : this; }
  // Each open is logged, and the screen returns open_result when set, otherwise itself; a non-null
  // open_result is how a test makes a screen redirect on opening.
  wizard_func* open() override {
    log_->push_back("open " + tag_);
    return open_result ? open_result : this;
  }
  void close() override { log_->push_back("close " + tag_); }
  // Each question is logged and answered with can_close: in the tests below, 1 lets the page go
  // and 0 refuses.
  int check_can_close() override {
    log_->push_back("ask " + tag_);
    return can_close;
  }
  // When skips is nonzero, prev_for_step passes over this screen going Back.
  int skip_back() override { return skips; }

  wizard_func* go_result = nullptr;
  wizard_func* open_result = nullptr;
  int can_close = 1;
  int skips = 0;

 private:
  std::vector<std::string>* log_;
  std::string tag_;
};

struct collection_fixture {
  // The constructor builds n screens tagged s0, s1 and so on into one collection; parent is what
  // Back from the first screen gives, and k_wizard_none marks a top collection.
  explicit collection_fixture(int n, wizard_func* parent = k_wizard_none) : c(parent) {
    for (int i = 0; i < n; ++i) {
      auto* s = new fake_screen(&c, &log, "s" + std::to_string(i));
      c.screens.push_back(s);
      s_.push_back(s);
    }
  }
  // s(i) indexes s_ without a bounds check, so i must be below n.
  fake_screen* s(int i) { return s_[static_cast<size_t>(i)]; }
  std::vector<std::string> log;
  wizard_collection c;
  std::vector<fake_screen*> s_;
};

// wizard_is_special holds for quit but not for the value 2, so not every small value counts; a
// fresh wizard_screen has progress -1 and neither Back nor Next.
TEST(WizardNavigation, SpecialValuesAreDistinctAndNeverScreens) {
  EXPECT_EQ(k_wizard_none, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(k_wizard_quit), 1u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(k_wizard_launch_sim), 3u);
  EXPECT_TRUE(wizard_is_special(k_wizard_quit));
  EXPECT_FALSE(wizard_is_special(reinterpret_cast<wizard_func*>(uintptr_t{2})));
  wizard_screen page;
  EXPECT_EQ(page.progress, -1.0f);
  EXPECT_EQ(page.back, k_wizard_none);
  EXPECT_EQ(page.next, k_wizard_none);
  EXPECT_EQ(page.settings_button, 0);
}

// parent sits alone in a top collection, so its own Back is k_wizard_none, while the first screen
// of f goes Back to it.
TEST(WizardNavigation, NextAndPrevFollowTheStepOrder) {
  std::vector<std::string> parent_log;
  wizard_collection top(k_wizard_none);
  auto* parent = new fake_screen(&top, &parent_log, "parent");
  top.screens.push_back(parent);
  collection_fixture f(4, parent);

  EXPECT_EQ(f.c.prev_for_step(f.s(0)), parent);  // first screen -> parent
  EXPECT_EQ(f.c.prev_for_step(f.s(2)), f.s(1));
  EXPECT_EQ(f.c.next_for_step(f.s(0)), f.s(1));
  EXPECT_EQ(f.c.next_for_step(f.s(3)), k_wizard_quit);  // last -> quit
  EXPECT_EQ(f.c.last_screen(), f.s(3));

  // Back passes over screens that skip back; when all earlier ones do, the
  // parent.
  f.s(1)->skips = 1;
  // With s1 skipping, Back from s2 lands on s0; once s0 also skips, no earlier screen remains and
  // Back gives the parent.
  EXPECT_EQ(f.c.prev_for_step(f.s(2)), f.s(0));
  f.s(0)->skips = 1;
  EXPECT_EQ(f.c.prev_for_step(f.s(2)), parent);
  // The first screen's own skip does not matter for itself.
  EXPECT_EQ(f.c.prev_for_step(f.s(0)), parent);

  // Top collection: Back from the first screen is disabled.
  EXPECT_EQ(top.prev_for_step(parent), k_wizard_none);
}

// A screen from another collection is not found, so both directions give k_wizard_none rather than
// a neighbour.
TEST(WizardNavigation, UnknownScreenOrEmptyCollectionGivesNone) {
  collection_fixture f(2);
  collection_fixture other(1);
  wizard_collection empty(k_wizard_none);
  EXPECT_EQ(f.c.prev_for_step(other.s(0)), k_wizard_none);
  EXPECT_EQ(f.c.next_for_step(other.s(0)), k_wizard_none);
  EXPECT_EQ(empty.prev_for_step(f.s(0)), k_wizard_none);
  EXPECT_EQ(empty.next_for_step(f.s(0)), k_wizard_none);
  EXPECT_EQ(empty.last_screen(), k_wizard_none);
}

TEST(WizardNavigation, ErrorsAreStoredAndCleared) {
  collection_fixture f(1);
  f.c.set_error(0x20000194, "Error 2:404");
  EXPECT_EQ(f.c.last_error, 0x20000194u);
  EXPECT_EQ(f.c.error_text.shown(), "Error 2:404");
  f.c.clear_error();
  EXPECT_EQ(f.c.last_error, 0u);
  EXPECT_TRUE(f.c.error_text.empty());
}

TEST(WizardScreenChange, UserActionAsksAndRefusalKeepsThePage) {
  collection_fixture f(3);
  // Allowed: ask, close, open the target.
  EXPECT_EQ(wizard_change_screen(f.s(0), f.s(0), f.s(1)), f.s(1));
  // The expected order is: the current screen asked, then closed, then the target opened.
  EXPECT_EQ(f.log, (std::vector<std::string>{"ask s0", "close s0", "open s1"}));
  // Refused: nothing closed or opened.
  f.log.clear();
  f.s(1)->can_close = 0;
  // With can_close at 0, the change returns the current screen s1 and calls nothing after the
  // question.
  EXPECT_EQ(wizard_change_screen(f.s(1), f.s(1), f.s(2)), f.s(1));
  EXPECT_EQ(f.log, (std::vector<std::string>{"ask s1"}));
  // No change at all: nothing called.
  f.log.clear();
  EXPECT_EQ(wizard_change_screen(f.s(1), f.s(1), f.s(1)), f.s(1));
  EXPECT_TRUE(f.log.empty());
}

TEST(WizardScreenChange, RedirectSkipsTheQuestionButStillCloses) {
  collection_fixture f(3);
  f.s(0)->can_close = 0;
  // Because the second argument already names the target rather than the current screen, no
  // question is asked even though can_close is 0, yet s0 is still closed.
  EXPECT_EQ(wizard_change_screen(f.s(0), f.s(2), f.s(2)), f.s(2));
  EXPECT_EQ(f.log, (std::vector<std::string>{"close s0", "open s2"}));
}

TEST(WizardScreenChange, OpenChainFollowsRedirectsUntilAccepted) {
  collection_fixture f(3);
  // s1 redirects on open to s2, so the change ends on s2 and both opens appear in the log.
  f.s(1)->open_result = f.s(2);
  EXPECT_EQ(wizard_change_screen(f.s(0), f.s(0), f.s(1)), f.s(2));
  EXPECT_EQ(f.log, (std::vector<std::string>{"ask s0", "close s0", "open s1", "open s2"}));
  // A redirect loop is cut instead of hanging.
  f.s(2)->open_result = f.s(1);
  // s1 and s2 now redirect to each other, so the chain must stop at one of them instead of
  // looping; either end is accepted.
  wizard_func* end = wizard_open_chain(f.s(1));
  EXPECT_TRUE(end == f.s(1) || end == f.s(2));
}

TEST(WizardScreenChange, EndingsAreNeverOpened) {
  collection_fixture f(2);
  // Each ending is returned as given; the old screen is still asked and closed, but nothing is
  // opened.
  for (wizard_func* ending : {k_wizard_quit, k_wizard_launch_sim, k_wizard_none}) {
    f.log.clear();
    EXPECT_EQ(wizard_change_screen(f.s(0), f.s(0), ending), ending);
    EXPECT_EQ(f.log, (std::vector<std::string>{"ask s0", "close s0"}));
  }
  // A screen whose open() redirects to an ending stops the chain there.
  f.log.clear();
  // The chain stops at launch_sim without trying to open it.
  f.s(1)->open_result = k_wizard_launch_sim;
  EXPECT_EQ(wizard_open_chain(f.s(1)), k_wizard_launch_sim);
}

}  // namespace
