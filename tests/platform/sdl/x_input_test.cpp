// Real X input through the event loop: the X server's events (xdotool's,
// through the XTEST extension) as SDL's X11 driver reads them, on an Xvfb of
// the test's own, in a child process whose window system starts there.
//
// - Clicks: thousands of random sequences of pointer motions (in and out of
//   the window), focus changes, presses and releases, each ending with a
//   click at a place the pointer reaches only with its last motion. Every
//   press and release reaches the window's delegate, in order, at its own
//   position. The child reads nothing while xdotool sends a batch, so a focus
//   change and the press behind it are read together, as on a loaded machine.
// - Keys on the French layout: the key at the US "." position types ":"
//   and has the virtual key of "/" (its shifted character), on its key-up
//   too; a punctuation key's virtual key comes from its unshifted character
//   first, then its shifted one, then a spare code.
// - Dead keys on the German layout: a dead key goes by its spacing
//   character (the key right of "\u00df" by "`", its shifted character, as
//   "`" does on the US layout) and types nothing itself; the next letter
//   types the accented letter. On the US international layout the dead
//   grave accent, unshifted, has the virtual key of "`". With Control held
//   a dead key types its spacing character ("^" for the circumflex, the
//   French one found by its key's position name), and its accent still
//   waits for the next letter.
#include <SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "platform/sdl/WIN_app.h"
#include "platform/sdl/WIN_window.h"
#include "support/scratch_dir.h"
#include "xvfb_server.h"

// Last: Xlib's macros (None, Bool ...) are names in the headers above.
#include <SDL_syswm.h>

namespace {

constexpr const char kChildVariable[] = "SKR_X_INPUT_CHILD";

std::vector<std::string>* g_calls = nullptr;

void rec_down(void*, int x, int y, int b) {
  g_calls->push_back("down " + std::to_string(x) + "," + std::to_string(y) + " b" +
                     std::to_string(b));
}
void rec_up(void*, int x, int y, int b) {
  g_calls->push_back("up " + std::to_string(x) + "," + std::to_string(y) + " b" +
                     std::to_string(b));
}
int rec_key_down(void*, int ch, int vkey, int flags) {
  g_calls->push_back("key down ch" + std::to_string(ch) + " v" + std::to_string(vkey) + " f" +
                     std::to_string(flags));
  return 0;
}
int rec_key_up(void*, int ch, int vkey, int flags) {
  g_calls->push_back("key up ch" + std::to_string(ch) + " v" + std::to_string(vkey) + " f" +
                     std::to_string(flags));
  return 0;
}

// The X window id of an SDL window, as xdotool takes it.
std::string x_window_of(SDL_Window* w) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!w || !SDL_GetWindowWMInfo(w, &info) || info.subsystem != SDL_SYSWM_X11) return {};
  return std::to_string(static_cast<unsigned long>(info.info.x11.window));
}

// The child's window (800 x 600 at (100, 100) on the screen) with a delegate
// that records its mouse and key calls, and a second window beside it that
// has no delegate, to take the keyboard focus away.
struct child_windows {
  WIN_ogl_window* win = nullptr;
  SDL_Window* sdl_win = nullptr;
  SDL_Window* elsewhere = nullptr;
  WIN_ogl_window_delegate d;
  std::vector<std::string> calls;
  std::string out;  // where xdotool's output goes

  bool start() {
    const char* dir = std::getenv(kChildVariable);
    out = std::string(dir ? dir : "/tmp") + "/xdotool.txt";
    if (WIN_initialize(0) != 1) return false;
    WIN_set_min_pass_ms(0);
    win = WIN_ogl_window_create(100, 100, 800, 600, 800, 600, WIN_style_titled, nullptr);
    if (!win) return false;
    sdl_win = SDL_GL_GetCurrentWindow();
    elsewhere = SDL_CreateWindow("elsewhere", 950, 100, 200, 200, SDL_WINDOW_SHOWN);
    if (!elsewhere) return false;
    g_calls = &calls;
    d.mouse_down = &rec_down;
    d.mouse_up = &rec_up;
    d.key_press_down = &rec_key_down;
    d.key_press_up = &rec_key_up;
    WIN_ogl_window_set_delegate(win, &d);
    SDL_SetWindowInputFocus(sdl_win);
    // The windows' own start-up events (shown, exposed, focus) pass first.
    for (int i = 0; i < 50; ++i) WIN_event_loop_once(nullptr, nullptr);
    calls.clear();
    return true;
  }

  // Runs xdotool with `args` to its end (no pass reads X meanwhile), then
  // passes until `want` calls are recorded in all, or until no call came for
  // five seconds.
  bool play(const std::vector<std::string>& args, size_t want) {
    std::vector<std::string> argv{"xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    const skr_test::child pid = skr_test::spawn(argv, {}, out);
    if (pid <= 0 || skr_test::wait_exit(pid, 120) != 0) return false;
    using clock = std::chrono::steady_clock;
    size_t seen = calls.size();
    auto last = clock::now();
    while (calls.size() < want && clock::now() - last < std::chrono::seconds(5)) {
      WIN_event_loop_once(nullptr, nullptr);
      if (calls.size() != seen) {
        seen = calls.size();
        last = clock::now();
      }
    }
    return true;
  }

  ~child_windows() {
    g_calls = nullptr;
    if (elsewhere) SDL_DestroyWindow(elsewhere);
    WIN_ogl_window_destroy(win);
  }
};

// Runs the child test `name` on an X server of its own (set up first by
// `prepare`, given the display), with `env` added to its environment, and
// expects it to pass.
void run_child(const std::string& name,
               const std::function<bool(const std::string& display)>& prepare,
               std::map<std::string, std::string> env = {}) {
  skr_test::xvfb x;
  ASSERT_FALSE(x.display.empty()) << "Xvfb did not start";
  if (prepare) {
    ASSERT_TRUE(prepare(x.display));
  }
  skr_test::scratch_dir dir;
  ASSERT_TRUE(dir.ok());
  const std::string out = dir / "out.txt";
  env.insert(
      {{"DISPLAY", x.display}, {"LIBGL_ALWAYS_SOFTWARE", "1"}, {kChildVariable, dir.path()}});
  const skr_test::child pid = skr_test::spawn_self("XInputChild." + name, env, out);
  ASSERT_GT(pid, 0);
  const int status = skr_test::wait_exit(pid, 600);
  const std::string text = skr_test::read_file(out);
  EXPECT_EQ(status, 0) << text;
  EXPECT_NE(text.find("[  PASSED  ] 1 test"), std::string::npos) << text;
}

// One random sequence: xdotool's commands and the delegate calls they must
// give. Positions are in the window's points.
struct sequence_builder {
  std::mt19937 rng;
  std::string win, elsewhere;
  std::vector<std::string> args;
  std::vector<std::string> want;

  int pick(int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); }

  void move_inside(int x, int y) {
    args.insert(args.end(), {"mousemove", "--window", win, std::to_string(x), std::to_string(y)});
  }
  // Anywhere on the screen: over the window, the other window or neither.
  void move_anywhere() {
    args.insert(args.end(), {"mousemove", std::to_string(pick(1280)), std::to_string(pick(1024))});
  }
  void focus_away_and_back() {
    args.insert(args.end(), {"windowfocus", elsewhere, "windowfocus", win});
  }
  // A press at (x, y) (the pointer is there), a few motions inside the
  // window with the button held, and the release where they end.
  void click_at(int x, int y) {
    const bool right = pick(5) == 0;
    const std::string xb = right ? "3" : "1";
    const std::string b = right ? " b1" : " b0";
    args.insert(args.end(), {"mousedown", xb});
    want.push_back("down " + std::to_string(x) + "," + std::to_string(y) + b);
    for (int n = pick(3); n > 0; --n) {
      x = pick(800);
      y = pick(600);
      move_inside(x, y);
    }
    args.insert(args.end(), {"mouseup", xb});
    want.push_back("up " + std::to_string(x) + "," + std::to_string(y) + b);
  }

  void add_sequence() {
    // Motions, with a click elsewhere now and then, and a focus change.
    const int motions = 1 + pick(8);
    const int focus_at = pick(3) == 0 ? pick(motions + 1) : -1;
    for (int i = 0; i <= motions; ++i) {
      if (i == focus_at) focus_away_and_back();
      if (i == motions) break;
      if (pick(4) == 0) {
        move_anywhere();
      } else {
        const int x = pick(800), y = pick(600);
        move_inside(x, y);
        if (pick(6) == 0) click_at(x, y);
      }
    }
    // The click the sequence is for: where only its last motion went.
    const int x = pick(800), y = pick(600);
    move_inside(x, y);
    click_at(x, y);
  }
};

// The first place where the calls differ from those wanted, with some
// context, for the failure message.
std::string first_difference(const std::vector<std::string>& want,
                             const std::vector<std::string>& got) {
  size_t i = 0;
  while (i < want.size() && i < got.size() && want[i] == got[i]) ++i;
  std::string text = "wanted " + std::to_string(want.size()) + " calls, got " +
                     std::to_string(got.size()) + "; first difference at " + std::to_string(i) +
                     ":\n";
  for (size_t k = i >= 3 ? i - 3 : 0; k < i + 4 && k < std::max(want.size(), got.size()); ++k)
    text += "  " + std::to_string(k) + ": wanted '" + (k < want.size() ? want[k] : "") +
            "', got '" + (k < got.size() ? got[k] : "") + "'\n";
  return text;
}

TEST(XInputChild, Clicks) {
  if (!std::getenv(kChildVariable)) GTEST_SKIP() << "runs in a child process";
  child_windows c;
  ASSERT_TRUE(c.start()) << SDL_GetError();
  sequence_builder s;
  s.rng.seed(20261213u);
  s.win = x_window_of(c.sdl_win);
  s.elsewhere = x_window_of(c.elsewhere);
  ASSERT_FALSE(s.win.empty());
  ASSERT_FALSE(s.elsewhere.empty());
  constexpr int kSequences = 2000, kPerBatch = 100;
  for (int batch = 0; batch < kSequences / kPerBatch; ++batch) {
    s.args.clear();
    for (int i = 0; i < kPerBatch; ++i) s.add_sequence();
    ASSERT_TRUE(c.play(s.args, s.want.size())) << "xdotool failed: " << skr_test::read_file(c.out);
    ASSERT_EQ(c.calls, s.want) << "batch " << batch << ": " << first_difference(s.want, c.calls);
  }
}

// A layout's keys by X key code, pressed in this order (a fresh process: the
// spare codes are handed out from the first), and the key-down each gives:
// its character, virtual key and flags. Each key-up gives the same character
// and virtual key with flags 16 (xdotool lets Shift go before the key).
struct key_case {
  const char* keys;  // xdotool's key argument
  int ch, vkey, flags;
};
constexpr key_case kFrenchKeys[] = {
    {"60", ':', 184, 8},        // US ".": ":" not in the table, its shifted "/" is
    {"59", ';', 181, 8},        // US ",": ";" before its shifted "." (185)
    {"58", ',', 183, 8},        // US "m": "," before its shifted "?"
    {"21", '=', 176, 8},        // "=" before "+"
    {"47", 'm', 77, 8},         // US ";": the letter m
    {"61", '!', 1, 8},          // "!" and "\u00a7": neither listed, the first spare code
    {"35", '$', 2, 8},          // "$" and "\u00a3"
    {"51", '*', 3, 8},          // "*" and "\u00b5"
    {"48", 0xF9, 4, 8},         // "\u00f9" and "%"
    {"20", ')', 5, 8},          // ")" and "\u00b0"
    {"49", 0xB2, 6, 8},         // "\u00b2" and "~"
    {"61", '!', 1, 8},          // again: the code it got before
    {"shift+60", '/', 184, 9},  // Shift: the same virtual key
    {"shift+59", '.', 181, 9},  // the unshifted character still decides
    {"shift+47", 'M', 77, 9},
    // The key right of "p" types the circumflex and the diaeresis, both dead
    // and found by their key's position: with Control held it types its
    // spacing character "^" (not listed: a spare code), and the accent still
    // waits for the next letter.
    {"ctrl+34", '^', 7, 12},
    {"26", 0xEA, 69, 8},  // e after the circumflex
};
// The German layout's dead keys: the key right of "\u00df" (the US "="
// position) types the acute accent, and the grave accent with Shift, both
// dead; the key left of "1" the circumflex (dead) and, with Shift, "\u00b0".
// A dead key types nothing itself; the letter after it types the accented
// letter.
constexpr key_case kGermanKeys[] = {
    {"21", 0, 186, 8},        // acute and "`": "`" is listed
    {"26", 0xE9, 69, 8},      // e after the acute accent
    {"shift+21", 0, 186, 9},  // grave accent, the same virtual key
    {"26", 0xE8, 69, 8},      // e after the grave accent
    {"49", 0, 1, 8},          // "^" and "\u00b0": neither listed, the first spare code
    {"26", 0xEA, 69, 8},      // e after the circumflex
    {"20", 0xDF, 2, 8},       // "\u00df" and "?": neither listed
    {"ctrl+49", '^', 1, 12},  // with Control: its spacing character, still dead
    {"26", 0xEA, 69, 8},      // e after the circumflex
    {"21", 0, 186, 8},        // again
};

// The US international layout's dead keys: the key left of "1" types the
// grave accent (dead) unshifted, so it has the virtual key of "`" as on the
// US layout; the apostrophe key types the acute accent and the diaeresis,
// both dead.
constexpr key_case kUsInternationalKeys[] = {
    {"49", 0, 186, 8},        // grave accent and tilde: "`" is listed
    {"26", 0xE8, 69, 8},      // e after the grave accent
    {"shift+49", 0, 186, 9},  // tilde, the same virtual key
    {"57", 0xF1, 78, 8},      // n after the tilde
    {"48", 0, 1, 8},          // acute and diaeresis: neither listed, the first spare code
    {"26", 0xE9, 69, 8},      // e after the acute accent
};

// The layouts the key test runs on: setxkbmap's arguments, a key SDL then
// names differently than on the US layout (the check that the layout is
// loaded) and the keys.
struct layout_case {
  const char* name;
  std::vector<std::string> setxkbmap;
  SDL_Scancode probe;
  SDL_Keycode probe_key;
  const key_case* keys;
  size_t count;
};
const layout_case kLayouts[] = {
    {"French", {"-layout", "fr"}, SDL_SCANCODE_PERIOD, ':', kFrenchKeys, std::size(kFrenchKeys)},
    {"German", {"-layout", "de"}, SDL_SCANCODE_MINUS, 0xDF, kGermanKeys, std::size(kGermanKeys)},
    // SDL names the dead key left of "1" by no character.
    {"US-international",
     {"-layout", "us", "-variant", "intl"},
     SDL_SCANCODE_GRAVE,
     SDL_SCANCODE_TO_KEYCODE(SDL_SCANCODE_UNKNOWN),
     kUsInternationalKeys,
     std::size(kUsInternationalKeys)},
};
constexpr const char kLayoutVariable[] = "SKR_X_INPUT_LAYOUT";

const layout_case* layout_named(const char* name) {
  for (const layout_case& l : kLayouts)
    if (name && std::string(name) == l.name) return &l;
  return nullptr;
}

TEST(XInputChild, LayoutKeys) {
  if (!std::getenv(kChildVariable)) GTEST_SKIP() << "runs in a child process";
  const layout_case* layout = layout_named(std::getenv(kLayoutVariable));
  ASSERT_NE(layout, nullptr);
  child_windows c;
  ASSERT_TRUE(c.start()) << SDL_GetError();
  ASSERT_EQ(SDL_GetKeyFromScancode(layout->probe), layout->probe_key)
      << "the " << layout->name << " layout is not loaded";
  // Without --window xdotool types through the X server's test keyboard, as
  // a real keyboard does, into the window with the focus (with it, it would
  // send made-up events to the window).
  std::vector<std::string> args{"key"};
  std::vector<std::string> want;
  for (size_t i = 0; i < layout->count; ++i) {
    const key_case& k = layout->keys[i];
    args.push_back(k.keys);
    const std::string down = " ch" + std::to_string(k.ch) + " v" + std::to_string(k.vkey);
    want.push_back("key down" + down + " f" + std::to_string(k.flags));
    want.push_back("key up" + down + " f16");
  }
  ASSERT_TRUE(c.play(args, want.size())) << "xdotool failed: " << skr_test::read_file(c.out);
  EXPECT_EQ(c.calls, want) << first_difference(want, c.calls);
}

TEST(XInput, EveryPressAndReleaseReachesTheWindowAtItsOwnPosition) {
  run_child("Clicks", nullptr);
}

TEST(XInput, LayoutKeysGoByUnshiftedThenShiftedCharacterDeadKeysByTheirSpacingCharacter) {
  for (const layout_case& layout : kLayouts) {
    SCOPED_TRACE(layout.name);
    run_child("LayoutKeys",
              [&](const std::string& display) {
                std::vector<std::string> args{"setxkbmap", "-display", display};
                args.insert(args.end(), layout.setxkbmap.begin(), layout.setxkbmap.end());
                const skr_test::child pid = skr_test::spawn(args, {}, "");
                return pid > 0 && skr_test::wait_exit(pid, 60) == 0;
              },
              {{kLayoutVariable, layout.name}});
  }
}

}  // namespace
