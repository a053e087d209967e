// The event loop on SDL's offscreen driver: one event per pass, motions
// folded into the latest, resting between passes, a key-down merged with its
// text, the modifier state, mouse and wheel routing, the
// resize guard, and the quit paths (window close, SIGTERM, the default).
#include <GL/gl.h>
#include <SDL.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/sdl/WIN_app.h"
#include "platform/sdl/WIN_window.h"
#include "support/offscreen_video.h"

namespace {

struct recorded {
  std::vector<std::string> calls;
};

recorded* g_rec = nullptr;

void rec_down(void*, int x, int y, int b) {
  g_rec->calls.push_back("down " + std::to_string(x) + "," + std::to_string(y) + " b" +
                         std::to_string(b));
}
void rec_up(void*, int x, int y, int b) {
  g_rec->calls.push_back("up " + std::to_string(x) + "," + std::to_string(y) + " b" +
                         std::to_string(b));
}
void rec_move(void*, int x, int y) {
  g_rec->calls.push_back("move " + std::to_string(x) + "," + std::to_string(y));
}
void rec_wheel(void*, int x, int y, int axis, int delta) {
  g_rec->calls.push_back("wheel " + std::to_string(x) + "," + std::to_string(y) + " a" +
                         std::to_string(axis) + " d" + std::to_string(delta));
}
WIN_ogl_window* g_win = nullptr;
void rec_resized(void*, int w, int h) {
  g_rec->calls.push_back("resized " + std::to_string(w) + "x" + std::to_string(h));
  // Resizing from inside the callback must not re-enter it.
  WIN_ogl_window_set_size(g_win, w + 10, h + 10);
}
int rec_key_down(void*, int ch, int vkey, int flags) {
  g_rec->calls.push_back("key down ch" + std::to_string(ch) + " v" + std::to_string(vkey) + " f" +
                         std::to_string(flags));
  return 1;
}
int rec_key_up(void*, int ch, int vkey, int flags) {
  g_rec->calls.push_back("key up ch" + std::to_string(ch) + " v" + std::to_string(vkey) + " f" +
                         std::to_string(flags));
  return 1;
}

int g_pre = 0, g_post = 0;
std::vector<int> g_took_event;  // WIN_pass_took_event as each post hook saw it
int count_pre() {
  ++g_pre;
  return 1;
}
void count_post() {
  ++g_post;
  g_took_event.push_back(WIN_pass_took_event());
}

std::vector<int> g_quit_requests;
void record_quit(int forced) {
  g_quit_requests.push_back(forced);
}

class Loop : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(skr_test::start_offscreen_video()) << SDL_GetError();
    WIN_reset_quit_for_tests();
    WIN_set_min_pass_ms(0);
    win = WIN_ogl_window_create(0, 0, 320, 240, 320, 240, WIN_style_titled, nullptr);
    ASSERT_NE(win, nullptr);
    g_win = win;
    d.refcon = this;
    d.mouse_down = &rec_down;
    d.mouse_up = &rec_up;
    d.mouse_move = &rec_move;
    d.mouse_wheel = &rec_wheel;
    d.resized = &rec_resized;
    d.key_press_down = &rec_key_down;
    d.key_press_up = &rec_key_up;
    WIN_ogl_window_set_delegate(win, &d);
    g_rec = &rec;
    g_pre = g_post = 0;
    g_took_event.clear();
    g_quit_requests.clear();
    // Drop what the window's creation queued (shown, exposed, focus ...).
    SDL_PumpEvents();
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
  }
  void TearDown() override {
    WIN_set_rest_ms(-1);
    WIN_set_quit_request_handler(nullptr);
    WIN_ogl_window_destroy(win);
    g_rec = nullptr;
  }

  Uint32 id() const { return SDL_GetWindowID(SDL_GL_GetCurrentWindow()); }

  void push_button(Uint32 type, Uint8 button, int x, int y) {
    SDL_Event e{};
    e.type = type;
    e.button.windowID = id();
    e.button.button = button;
    e.button.x = x;
    e.button.y = y;
    ASSERT_EQ(SDL_PushEvent(&e), 1);
  }
  void push_motion(int x, int y, Uint32 window = 0) {
    SDL_Event e{};
    e.type = SDL_MOUSEMOTION;
    e.motion.windowID = window ? window : id();
    e.motion.x = x;
    e.motion.y = y;
    ASSERT_EQ(SDL_PushEvent(&e), 1);
  }
  void push_key(Uint32 type, SDL_Scancode sc, Uint16 mods, const char* text) {
    SDL_Event e{};
    e.type = type;
    e.key.windowID = id();
    e.key.keysym.scancode = sc;
    e.key.keysym.sym = SDL_GetKeyFromScancode(sc);
    e.key.keysym.mod = mods;
    ASSERT_EQ(SDL_PushEvent(&e), 1);
    if (text) {
      SDL_Event t{};
      t.type = SDL_TEXTINPUT;
      t.text.windowID = id();
      snprintf(t.text.text, sizeof t.text.text, "%s", text);
      ASSERT_EQ(SDL_PushEvent(&t), 1);
    }
  }

  WIN_ogl_window* win = nullptr;
  WIN_ogl_window_delegate d;
  recorded rec;
};

TEST_F(Loop, EachPassTakesAtMostOneEventAndAlwaysRunsBothHooks) {
  push_button(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT, 10, 20);
  push_button(SDL_MOUSEBUTTONUP, SDL_BUTTON_LEFT, 11, 21);
  push_button(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_MIDDLE, 12, 22);

  WIN_event_loop_once(&count_pre, &count_post);
  ASSERT_EQ(rec.calls, std::vector<std::string>({"down 10,20 b0"}));
  WIN_event_loop_once(&count_pre, &count_post);
  WIN_event_loop_once(&count_pre, &count_post);
  EXPECT_EQ(rec.calls, std::vector<std::string>({"down 10,20 b0", "up 11,21 b0", "down 12,22 b2"}));
  // Passes without an event still run both hooks and deliver nothing, and
  // say so to the hooks.
  for (int i = 0; i < 3; ++i) WIN_event_loop_once(&count_pre, &count_post);
  EXPECT_EQ(rec.calls.size(), 3u);
  EXPECT_EQ(g_pre, 6);
  EXPECT_EQ(g_post, 6);
  EXPECT_EQ(g_took_event, std::vector<int>({1, 1, 1, 0, 0, 0}));
}

TEST_F(Loop, MotionsThatFollowOneAnotherAreOneEventAtTheLatestPosition) {
  // A quick sweep queues hundreds of motions; the click behind them is the
  // next pass's event, and the pass before it sees where the pointer is now.
  for (int i = 0; i < 300; ++i) push_motion(i, 2 * i);
  push_button(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT, 299, 598);
  push_motion(5, 6);
  push_motion(7, 8);
  push_button(SDL_MOUSEBUTTONUP, SDL_BUTTON_LEFT, 7, 8);
  for (int i = 0; i < 4; ++i) WIN_event_loop_once(&count_pre, &count_post);
  EXPECT_EQ(rec.calls,
            std::vector<std::string>({"move 299,598", "down 299,598 b0", "move 7,8", "up 7,8 b0"}));
  EXPECT_EQ(g_post, 4);
}

TEST_F(Loop, MotionsAreNotFoldedAcrossWindowsOrOtherEvents) {
  push_motion(1, 1);
  push_motion(2, 2, id() + 1000);  // a window without a delegate
  push_motion(3, 3);
  push_key(SDL_KEYDOWN, SDL_SCANCODE_A, KMOD_NONE, "a");
  push_motion(4, 4);
  for (int i = 0; i < 5; ++i) WIN_event_loop_once(nullptr, nullptr);
  EXPECT_EQ(rec.calls,
            std::vector<std::string>({"move 1,1", "move 3,3", "key down ch97 v65 f8", "move 4,4"}));
}

// Resting: a pass waits for input, or for the pass asked for, and no longer.
// The waits allowed are far longer than the checks' bounds, so a pass that
// waited out its limit fails them.
TEST_F(Loop, ARestingPassWaitsForInputOrForThePassAskedFor) {
  // The seconds from the start of the pass before to the end of this one:
  // what a pass's rest is counted from.
  using clock = std::chrono::steady_clock;
  clock::time_point previous_start = clock::now();
  auto pass_seconds = [&] {
    const auto t0 = clock::now();
    WIN_event_loop_once(&count_pre, &count_post);
    const double s = std::chrono::duration<double>(clock::now() - previous_start).count();
    previous_start = t0;
    return s;
  };
  WIN_set_rest_ms(60000);
  WIN_want_next_pass_ms(0);
  EXPECT_LT(pass_seconds(), 10.0);

  // Input that is already queued starts the pass at once.
  push_button(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT, 1, 2);
  EXPECT_LT(pass_seconds(), 10.0);
  EXPECT_EQ(rec.calls, std::vector<std::string>({"down 1,2 b0"}));

  // Input that arrives from another thread while the pass waits ends the wait.
  const Uint32 window = id();  // the current GL window is the main thread's
  std::thread later([window] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    SDL_Event e{};
    e.type = SDL_MOUSEBUTTONUP;
    e.button.windowID = window;
    e.button.button = SDL_BUTTON_LEFT;
    e.button.x = 3;
    e.button.y = 4;
    SDL_PushEvent(&e);
  });
  EXPECT_LT(pass_seconds(), 10.0);
  later.join();
  EXPECT_EQ(rec.calls.back(), "up 3,4 b0");

  // A pass asked for (the earliest request counts) comes without input.
  WIN_want_next_pass_ms(50000);
  WIN_want_next_pass_ms(20);
  WIN_want_next_pass_ms(40000);
  const double asked = pass_seconds();
  EXPECT_GE(asked, 0.020);
  EXPECT_LT(asked, 10.0);

  // Without a request the pass rests until its limit.
  WIN_set_rest_ms(300);
  (void)pass_seconds();
  EXPECT_GE(pass_seconds(), 0.3);
  EXPECT_EQ(rec.calls.size(), 2u);
  WIN_set_rest_ms(-1);
  EXPECT_LT(pass_seconds(), 10.0);  // resting off: no wait
}

TEST_F(Loop, AKeyDownAndItsTextAreOnePassAndTheKeyUpRecallsTheCharacter) {
  push_key(SDL_KEYDOWN, SDL_SCANCODE_A, KMOD_LSHIFT, "A");
  push_key(SDL_KEYUP, SDL_SCANCODE_A, KMOD_NONE, nullptr);
  WIN_event_loop_once(nullptr, nullptr);
  ASSERT_EQ(rec.calls, std::vector<std::string>({"key down ch65 v65 f9"}));
  EXPECT_EQ(WIN_has_shiftkey(), 1);
  WIN_event_loop_once(nullptr, nullptr);
  EXPECT_EQ(rec.calls.back(), "key up ch65 v65 f16");
  EXPECT_EQ(WIN_has_shiftkey(), 0);
  // A pass without an event leaves the modifier state alone.
  push_key(SDL_KEYDOWN, SDL_SCANCODE_B, KMOD_LCTRL, nullptr);
  WIN_event_loop_once(nullptr, nullptr);
  EXPECT_EQ(WIN_has_controlkey(), 1);
  WIN_event_loop_once(nullptr, nullptr);
  EXPECT_EQ(WIN_has_controlkey(), 1);
  // Control-B types no text: the character is the key's own.
  EXPECT_EQ(rec.calls.back(), "key down ch98 v66 f12");
}

TEST_F(Loop, FastTypingKeepsEachCharacterWithItsOwnKey) {
  // Everything typed before the first pass is queued at once, the way SDL
  // queues it: a Shift press (no text), Shift-Z with "Z", then "b".
  push_key(SDL_KEYDOWN, SDL_SCANCODE_A, KMOD_NONE, "a");
  push_key(SDL_KEYDOWN, SDL_SCANCODE_LSHIFT, KMOD_LSHIFT, nullptr);
  push_key(SDL_KEYDOWN, SDL_SCANCODE_Z, KMOD_LSHIFT, "Z");
  push_key(SDL_KEYUP, SDL_SCANCODE_LSHIFT, KMOD_NONE, nullptr);
  push_key(SDL_KEYDOWN, SDL_SCANCODE_B, KMOD_NONE, "b");
  for (int i = 0; i < 8; ++i) WIN_event_loop_once(nullptr, nullptr);
  std::vector<std::string> downs;
  for (const std::string& c : rec.calls)
    if (c.rfind("key down", 0) == 0) downs.push_back(c);
  ASSERT_EQ(downs.size(), 3u);
  EXPECT_EQ(downs[0].substr(0, 14), "key down ch97 ");
  EXPECT_EQ(downs[1].substr(0, 14), "key down ch90 ");
  EXPECT_EQ(downs[2].substr(0, 14), "key down ch98 ");
}

TEST_F(Loop, ModifierKeysAloneReachNoDelegate) {
  push_key(SDL_KEYDOWN, SDL_SCANCODE_LSHIFT, KMOD_LSHIFT, nullptr);
  push_key(SDL_KEYUP, SDL_SCANCODE_LSHIFT, KMOD_NONE, nullptr);
  WIN_event_loop_once(nullptr, nullptr);
  WIN_event_loop_once(nullptr, nullptr);
  EXPECT_TRUE(rec.calls.empty());
}

TEST_F(Loop, WheelDeltaIsRoundedAndFollowsTheScrollDirection) {
  const struct {
    float precise;
    Uint32 direction;
    const char* want;
  } rows[] = {
      {2.6f, SDL_MOUSEWHEEL_NORMAL, "wheel 5,6 a0 d3"},
      {0.4f, SDL_MOUSEWHEEL_NORMAL, "wheel 5,6 a0 d0"},
      {-1.5f, SDL_MOUSEWHEEL_NORMAL, "wheel 5,6 a0 d-2"},
      {1.0f, SDL_MOUSEWHEEL_FLIPPED, "wheel 5,6 a0 d-1"},
  };
  for (const auto& r : rows) {
    SDL_Event e{};
    e.type = SDL_MOUSEWHEEL;
    e.wheel.windowID = id();
    e.wheel.preciseY = r.precise;
    e.wheel.direction = r.direction;
    e.wheel.mouseX = 5;
    e.wheel.mouseY = 6;
    ASSERT_EQ(SDL_PushEvent(&e), 1);
    WIN_event_loop_once(nullptr, nullptr);
    ASSERT_FALSE(rec.calls.empty());
    EXPECT_EQ(rec.calls.back(), r.want);
  }
}

TEST_F(Loop, EventsOfAWindowWithoutDelegateAreDropped) {
  WIN_ogl_window_set_delegate(win, nullptr);
  push_button(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT, 1, 1);
  WIN_event_loop_once(nullptr, nullptr);
  EXPECT_TRUE(rec.calls.empty());
}

TEST_F(Loop, AResizeMadeByTheResizeCallbackIsNotDeliveredInsideIt) {
  SDL_Event e{};
  e.type = SDL_WINDOWEVENT;
  e.window.windowID = id();
  e.window.event = SDL_WINDOWEVENT_SIZE_CHANGED;
  e.window.data1 = 400;
  e.window.data2 = 300;
  ASSERT_EQ(SDL_PushEvent(&e), 1);
  WIN_event_loop_once(nullptr, nullptr);
  ASSERT_EQ(rec.calls, std::vector<std::string>({"resized 400x300"}));
  int w = 0, h = 0;
  WIN_ogl_window_get_size(win, &w, &h);
  EXPECT_EQ(w, 410);
  EXPECT_EQ(h, 310);
}

TEST_F(Loop, WindowCloseAsksAndSigtermForcesTheQuitPath) {
  WIN_set_quit_request_handler(&record_quit);
  SDL_Event e{};
  e.type = SDL_WINDOWEVENT;
  e.window.windowID = id();
  e.window.event = SDL_WINDOWEVENT_CLOSE;
  ASSERT_EQ(SDL_PushEvent(&e), 1);
  WIN_event_loop_once(nullptr, nullptr);
  EXPECT_EQ(g_quit_requests, std::vector<int>({0}));

  ASSERT_EQ(raise(SIGTERM), 0);  // the process lives on: the loop takes it
  WIN_event_loop_once(nullptr, nullptr);
  EXPECT_EQ(g_quit_requests, std::vector<int>({0, 1}));
  // The handler decides: it did not quit.
  EXPECT_EQ(WIN_is_app_done(), 0);
}

TEST_F(Loop, WithoutAHandlerAQuitRequestEndsTheLoopAfterItsPass) {
  ASSERT_EQ(raise(SIGTERM), 0);
  WIN_run_app(&count_pre, &count_post);
  EXPECT_EQ(WIN_is_app_done(), 1);
  EXPECT_EQ(g_pre, 1);
  EXPECT_EQ(g_post, 1);                  // the pass in which the flag was set completes
  WIN_run_app(&count_pre, &count_post);  // already done: no pass at all
  EXPECT_EQ(g_pre, 1);
}

}  // namespace
