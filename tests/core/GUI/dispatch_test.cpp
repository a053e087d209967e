/*
 * Tests the mouse event dispatcher by feeding made-up clicks through the static
 * gui_event_dispatcher calls into a tree of probe widgets, set as the root of the one controller
 * pushed on the controller stack. A call returns 0 when some widget took the event and 1 when it
 * was declined. Probes and the drag payload write what reaches them into one shared log, so the
 * tests compare the order of calls across widgets as well as the dispatcher's static focus arrays.
 * SetUp puts the dispatcher, its hooks, the log, an 800 by 600 main window and the clock back to
 * the same starting point before each test.
 */
#include "core/GUI/GUI_dispatch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/GUI/GUI_widget.h"
#include "core/GUI/wins.h"
#include "core/ui/xtim.h"

namespace {

// A widget that records what reaches it and answers as told.
class probe : public gui_widget {
 public:
  // Bounds go left, bottom, right, top, in the order this array hands them to set_bounds.
  probe(int l, int b, int r, int t, const char* n) : name(n) {
    const int nb[4] = {l, b, r, t};
    set_bounds(nb);
  }
  // Keeps the point and the click count so the double-click test can read how many clicks reached
  // root; take_down decides whether the press is eaten or passed to the parent.
  gui_event_result mouse_down(float x, float y, int, int clicks) override {
    log.push_back(name + ":down");
    last_x = x;
    last_y = y;
    last_clicks = clicks;
    return take_down ? gui_ate_it : gui_pass_it_up;
  }
  gui_event_result mouse_drag(float, float, int) override {
    log.push_back(name + ":drag");
    return take_drag ? gui_ate_it : gui_pass_it_up;
  }
  // Release is always eaten, so a release reaches only the widget that holds the press.
  gui_event_result mouse_up(float, float, int) override {
    log.push_back(name + ":up");
    return gui_ate_it;
  }
  // Cancel is logged so the drag test can see the press taken from the row before the list gets
  // it.
  void mouse_cancel(int) override { log.push_back(name + ":cancel"); }
  void mouse_hover(float, float) override { log.push_back(name + ":hover"); }
  gui_event_result mouse_wheel(float, float, int) override {
    return take_wheel ? gui_ate_it : gui_pass_it_up;
  }
  // Writes the tip only when tip_text is set, so a decline leaves the caller's string as it was.
  gui_event_result help_tip(float, float, std::string* tip) override {
    if (!tip_text) return gui_pass_it_up;
    *tip = tip_text;
    return gui_ate_it;
  }
  // The same accept_drop answer is given on enter and on over.
  int drag_enter(float, float, gui_drag_data*) override {
    log.push_back(name + ":enter");
    return accept_drop;
  }
  int drag_over(float, float, gui_drag_data*) override {
    log.push_back(name + ":over");
    return accept_drop;
  }
  void drag_leave(gui_drag_data*) override { log.push_back(name + ":leave"); }
  int drop(float, float, gui_drag_data*) override {
    log.push_back(name + ":drop");
    return 1;
  }

  std::string name;
  bool take_down = true, take_drag = true, take_wheel = false;
  int accept_drop = 1;
  const char* tip_text = nullptr;
  float last_x = 0, last_y = 0;
  int last_clicks = 0;
  // Static, so every probe and the payload append to one sequence; SetUp empties it.
  static std::vector<std::string> log;
};
std::vector<std::string> probe::log;

// Logs its end callbacks into the probes' log so their order relative to drop and release can be
// checked.
struct payload : gui_drag_data {
  void drop_done() override { probe::log.push_back("payload:done"); }
  void drop_refused() override { probe::log.push_back("payload:refused"); }
  void drag_ended() override { probe::log.push_back("payload:ended"); }
};

// Button defaults to 0, the button widgets take; 2 is declined in the menu test.
click_event_info_t ev(float x, float y, int button = 0) {
  click_event_info_t e;
  e.x = x;
  e.y = y;
  e.button = button;
  return e;
}

class Dispatcher : public ::testing::Test {
 protected:
  void SetUp() override {
    gui_event_dispatcher::reset();
    gui_event_dispatcher::hooks = {};
    probe::log.clear();
    // Window 0 is the one with the menu strip; the menu test switches to 994 to show the strip
    // belongs to it alone.
    wins.wind_now = 0;
    wins.wind_dx = 800;
    wins.wind_dy = 600;
    ogl_view.x_pix = 800;
    ogl_view.y_pix = 600;
    // Starts the clock at 10 seconds, so the double-click rows can add their interval to a known
    // time.
    xtim.elapsed.store(10.0f);
  }
  // The stack holds a pointer to the fixture's own ctl, which dies with the fixture, so it must be
  // emptied first.
  void TearDown() override {
    gui_widget_controller::controller_stack.clear();
    gui_event_dispatcher::reset();
  }
  void push(gui_widget* root) {
    ctl.root = root;
    gui_widget_controller::controller_stack.push_back(&ctl);
  }
  gui_widget_controller ctl;
};

// With no controller each call returns 1 and leaves tip, cursor, orig_x and down_time as they
// were.
TEST_F(Dispatcher, WithNoControllerEverythingIsDeclinedUntouched) {
  ASSERT_TRUE(gui_widget_controller::controller_stack.empty());
  gui_event_dispatcher::orig_x[0] = 3;
  std::string tip = "keep";
  int cursor = 7;
  gui_event_dispatcher::event_mouse_move(10, 10);
  EXPECT_EQ(gui_event_dispatcher::event_mouse_wheel(10, 10, 1), 1);
  EXPECT_EQ(gui_event_dispatcher::event_cursor_adjust(10, 10, &cursor), 1);
  EXPECT_EQ(gui_event_dispatcher::event_help_tip(10, 10, &tip), 1);
  EXPECT_EQ(gui_event_dispatcher::event_mouse_down(ev(10, 10), 1), 1);
  EXPECT_EQ(gui_event_dispatcher::event_mouse_drag(ev(10, 10)), 1);
  EXPECT_EQ(gui_event_dispatcher::event_mouse_up(ev(10, 10)), 1);
  EXPECT_EQ(tip, "keep");
  EXPECT_EQ(cursor, 7);
  EXPECT_EQ(gui_event_dispatcher::orig_x[0], 3);
  EXPECT_EQ(gui_event_dispatcher::down_time[0], 0);
}

TEST_F(Dispatcher, PressesForTheMenusAndOtherButtonsAreDeclinedFirst) {
  probe root(0, 0, 800, 600, "root");
  push(&root);
  // y 590 lies in the 10-unit strip at the 600 edge of the main window, which is declined for the
  // menu bar before any widget sees it.
  EXPECT_EQ(gui_event_dispatcher::event_mouse_down(ev(10, 590), 1), 1);  // menu bar strip
  EXPECT_EQ(gui_event_dispatcher::event_mouse_down(ev(10, 10, 2), 1), 1);
  EXPECT_EQ(gui_event_dispatcher::event_mouse_drag(ev(10, 10, 2)), 1);
  EXPECT_EQ(gui_event_dispatcher::event_mouse_up(ev(10, 10, 2)), 1);
  // A hook that reports every point as a menu turns away even an ordinary press, and no probe logs
  // anything.
  gui_event_dispatcher::hooks.menu_check_point = [](int, int) { return 1; };
  EXPECT_EQ(gui_event_dispatcher::event_mouse_down(ev(10, 10), 1), 1);
  EXPECT_TRUE(probe::log.empty());
  // The strip is only the main window's.
  gui_event_dispatcher::hooks.menu_check_point = nullptr;
  wins.wind_now = 994;
  // The same point in another window reaches root and is taken.
  EXPECT_EQ(gui_event_dispatcher::event_mouse_down(ev(10, 590), 1), 0);
}

// The press tries the deepest widget under the point first, then each parent until one eats it.
// The release goes to that holder even at a slightly different point, and clears the focus.
TEST_F(Dispatcher, PressGoesToTheDeepestTakerAndItsRelease) {
  probe root(0, 0, 800, 600, "root"), panel(100, 100, 300, 300, "panel"),
      button(110, 110, 150, 150, "button");
  root.add_child(&panel);
  panel.add_child(&button);
  push(&root);
  button.take_down = false;  // declines: its parent gets it
  EXPECT_EQ(gui_event_dispatcher::event_mouse_down(ev(120, 120), 1), 0);
  EXPECT_EQ(gui_event_dispatcher::mouse_focus[0], &panel);
  EXPECT_EQ(probe::log, (std::vector<std::string>{"button:down", "panel:down"}));
  EXPECT_EQ(gui_event_dispatcher::event_mouse_up(ev(121, 121)), 0);
  EXPECT_EQ(probe::log.back(), "panel:up");
  EXPECT_EQ(gui_event_dispatcher::mouse_focus[0], nullptr);
  // Outside the clip of the window: nothing takes it.
  probe::log.clear();
  // x 850 is beyond the 800-wide window, so no widget is asked.
  EXPECT_EQ(gui_event_dispatcher::event_mouse_down(ev(850, 120), 1), 1);
  EXPECT_TRUE(probe::log.empty());
}

// The second press counts as a double click only when it is closer than 3 units and soon enough
// after the first: 2.9 units after 0.1 s gives 2, exactly 3 units gives 1, and 0.6 s gives 1.
TEST_F(Dispatcher, DoubleClickNeedsTwoUnitsAndTheInterval) {
  probe root(0, 0, 800, 600, "root");
  push(&root);
  const struct {
    float x2;
    float dt;
    int want;
  } rows[] = {{102.9f, 0.1f, 2}, {103.0f, 0.1f, 1}, {102.0f, 0.6f, 1}};
  for (const auto& r : rows) {
    // Reset for each row, so a row's clicks never chain onto the row before.
    gui_event_dispatcher::reset();
    xtim.elapsed.store(10.0f);
    gui_event_dispatcher::event_mouse_down(ev(100, 100), 1);
    gui_event_dispatcher::event_mouse_up(ev(100, 100));
    xtim.elapsed.store(10.0f + r.dt);
    gui_event_dispatcher::event_mouse_down(ev(r.x2, 100), 1);
    gui_event_dispatcher::event_mouse_up(ev(r.x2, 100));
    EXPECT_EQ(root.last_clicks, r.want) << r.x2 << " " << r.dt;
  }
}

// The row gives up vertical drags and the list takes them over. A move of exactly 5 units keeps
// the press on the row. At 5.01 the row gets a cancel, the list gets a fresh down, and orig_y
// moves to the new point.
TEST_F(Dispatcher, ADragBeyondFiveUnitsHandsThePressToAnAncestor) {
  probe root(0, 0, 800, 600, "root"), list(0, 0, 400, 400, "list"), row(0, 0, 400, 20, "row");
  root.add_child(&list);
  list.add_child(&row);
  push(&root);
  row.drag_transfer = gui_drag_gives_up_y;
  list.drag_transfer = gui_drag_takes_over;
  ASSERT_EQ(gui_event_dispatcher::event_mouse_down(ev(10, 10), 1), 0);
  ASSERT_EQ(gui_event_dispatcher::mouse_focus[0], &row);
  probe::log.clear();
  EXPECT_EQ(gui_event_dispatcher::event_mouse_drag(ev(10, 15.0f)), 0);  // exactly 5: kept
  EXPECT_EQ(probe::log, (std::vector<std::string>{"row:drag"}));
  EXPECT_EQ(gui_event_dispatcher::mouse_focus[0], &row);
  probe::log.clear();
  EXPECT_EQ(gui_event_dispatcher::event_mouse_drag(ev(10, 15.01f)), 0);
  EXPECT_EQ(probe::log, (std::vector<std::string>{"row:cancel", "list:down"}));
  EXPECT_EQ(gui_event_dispatcher::mouse_focus[0], &list);
  EXPECT_FLOAT_EQ(gui_event_dispatcher::orig_y[0], 15.01f);
  // Horizontal drags are not the row's to give up.
  gui_event_dispatcher::reset();
  gui_event_dispatcher::event_mouse_down(ev(10, 10), 1);
  probe::log.clear();
  gui_event_dispatcher::event_mouse_drag(ev(30, 10));
  EXPECT_EQ(gui_event_dispatcher::mouse_focus[0], &row);
}

// After gui_do_drag, each move reaches a as a drag, while the drop target is tracked apart: enter
// on the first move, over on the next, leave and b's enter on crossing into b. On release b gets
// the drop, the payload hears done and then ended, and only then does a get its up; both drag and
// drop focus end empty.
TEST_F(Dispatcher, DragAndDropVisitsTargetsAndEnds) {
  probe root(0, 0, 800, 600, "root"), a(0, 0, 100, 100, "a"), b(200, 0, 300, 100, "b");
  root.add_child(&a);
  root.add_child(&b);
  push(&root);
  payload p;
  gui_event_dispatcher::event_mouse_down(ev(10, 10), 1);
  gui_do_drag(&p, 0);
  probe::log.clear();
  gui_event_dispatcher::event_mouse_drag(ev(20, 10));
  gui_event_dispatcher::event_mouse_drag(ev(25, 10));
  gui_event_dispatcher::event_mouse_drag(ev(250, 10));
  EXPECT_EQ(gui_event_dispatcher::event_mouse_up(ev(250, 10)), 0);
  // a keeps the mouse while b becomes the drop target.
  EXPECT_EQ(probe::log, (std::vector<std::string>{"a:enter", "a:drag", "a:over", "a:drag",
                                                  "a:leave", "b:enter", "a:drag", "b:drop",
                                                  "payload:done", "payload:ended", "a:up"}));
  EXPECT_EQ(gui_event_dispatcher::drag_focus[0], nullptr);
  EXPECT_EQ(gui_event_dispatcher::drop_focus[0], nullptr);
}

TEST_F(Dispatcher, AnswersWheelTipsAndCursors) {
  probe root(0, 0, 800, 600, "root"), inner(0, 0, 100, 100, "inner");
  root.add_child(&inner);
  push(&root);
  // Wheel is declined while no widget under the point takes it; once root does, inner passes it up
  // and root eats it.
  EXPECT_EQ(gui_event_dispatcher::event_mouse_wheel(10, 10, 1), 1);
  root.take_wheel = true;
  EXPECT_EQ(gui_event_dispatcher::event_mouse_wheel(10, 10, 1), 0);
  std::string tip = "old";
  EXPECT_EQ(gui_event_dispatcher::event_help_tip(10, 10, &tip), 1);
  EXPECT_EQ(tip, "old");
  inner.tip_text = "Inner tip";
  EXPECT_EQ(gui_event_dispatcher::event_help_tip(10, 10, &tip), 0);
  EXPECT_EQ(tip, "Inner tip");
  // Outside inner only root is under the point, and root has no tip, so the call is declined.
  EXPECT_EQ(gui_event_dispatcher::event_help_tip(500, 10, &tip), 1);  // outside inner
  int cursor = 4;
  // Probe does not answer cursor requests, so the cursor stays 4 and the call returns 1.
  EXPECT_EQ(gui_event_dispatcher::event_cursor_adjust(10, 10, &cursor), 1);
  EXPECT_EQ(cursor, 4);
  probe::log.clear();
  gui_event_dispatcher::event_mouse_move(10, 10);
  // Hover is not eaten: it goes to every widget under the point, deepest first.
  EXPECT_EQ(probe::log, (std::vector<std::string>{"inner:hover", "root:hover"}));
}

// A recognizer that accepts the finger takes the press from the widgets: the press is taken, no
// widget logs it, and no widget holds the mouse. Its state goes 2 on down and 5 on up. Reading 0
// after the release shows the dispatcher finished it and reset it, and the eligible list for
// button 0 is then emptied.
TEST_F(Dispatcher, AGestureThatTakesThePressCancelsTheMouse) {
  struct tap : gui_gesture_recognizer {
    void finger_down(const click_event_info_t&) override { state = 2; }
    void finger_drag(const click_event_info_t&) override {}
    void finger_up(const click_event_info_t&) override { state = 5; }
    bool accepts_finger(bool, const click_event_info_t&) override { return true; }
  } g;
  probe root(0, 0, 800, 600, "root");
  root.gestures.push_back(&g);
  push(&root);
  EXPECT_EQ(gui_event_dispatcher::event_mouse_down(ev(10, 10), 1), 0);
  EXPECT_EQ(gui_event_dispatcher::mouse_focus[0], nullptr);  // the gesture took it
  EXPECT_TRUE(probe::log.empty());
  // Marked active here by the test itself, so the release path treats it as a running gesture.
  gui_gesture_recognizer::s_active_gestures.insert(&g);
  EXPECT_EQ(gui_event_dispatcher::event_mouse_up(ev(10, 10)), 1);
  EXPECT_EQ(g.state, 0);  // finished, then reset
  EXPECT_TRUE(gui_event_dispatcher::click_eligible_gestures[0].empty());
  gui_gesture_recognizer::s_active_gestures.clear();
}

}  // namespace
