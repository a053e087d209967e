// The wizard framework: the installer's pages (screens), the ordered
// collections that own them, the page record a screen fills once per frame,
// the special target values, and the screen-change rule of the per-frame
// driver.
//
// Exactly one screen is current (`g_wizard`). Every frame the driver hands it
// a fresh `wizard_screen`; the screen's go() fills it and returns the screen
// to be current after this frame. Leaving a screen runs its close(), entering
// one its open(), which may redirect. A user action that leaves a screen is
// first allowed by check_can_close().
//
// A screen whose work fails stores the code and a text in its collection
// (`last_error`, `error_text`) and returns the collection's last screen, which
// shows them and clears them when it is left.
//
// Must not: dereference a special target value (they are compared as plain
// pointer values only).
// Threads: main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/files/err_code.h"

class wizard_collection;
class wizard_func;

// Special targets, valid in every slot that holds a screen (back, next,
// choice targets, the results of go() and open(), g_wizard).
//   k_wizard_none        as a button target: disabled; as the current screen:
//                        the installer ends
//   k_wizard_quit        the Next button shows the Quit picture and ends the
//                        installer; as the current screen: the installer ends
//   k_wizard_launch_sim  starts the simulator of dest_dir_path and ends
inline wizard_func* const k_wizard_none = nullptr;
inline wizard_func* const k_wizard_quit = reinterpret_cast<wizard_func*>(uintptr_t{1});
inline wizard_func* const k_wizard_launch_sim = reinterpret_cast<wizard_func*>(uintptr_t{3});

// True for the values above (null, 1, 3): never a screen to call.
inline bool wizard_is_special(const wizard_func* f) {
  return f == k_wizard_none || f == k_wizard_quit || f == k_wizard_launch_sim;
}

// The page record of one frame, built afresh by the driver with these
// initial values, filled by go(), drawn, then discarded.
struct wizard_screen {
  std::string title;
  std::string body;                          // may hold "\n" line breaks
  wizard_func* back = k_wizard_none;         // Back button target
  wizard_func* next = k_wizard_none;         // Next button and Return key target
  float progress = -1.0f;                    // 0..1 draws a bar; below 0 none
  std::string progress_label;                // text under the bar
  int settings_button = 0;                   // non-zero enables Preferences
  std::vector<std::string> choice_labels;    // top to bottom
  std::vector<wizard_func*> choice_targets;  // aligned with choice_labels
};

// A screen. Its name (shown in the step sidebar) is kept in English and
// translated where it is drawn, so a change of language shows at once.
class wizard_func {
 public:
  // `name` is the English step name.
  wizard_func(wizard_collection* owner, const std::string& name);
  virtual ~wizard_func();
  wizard_func(const wizard_func&) = delete;
  wizard_func& operator=(const wizard_func&) = delete;

  // One frame: fills `page` (it may also draw and act on widgets of its own,
  // drawn before the page's title and text) and returns the screen to be
  // current after this frame: itself to stay, anything else to move on at
  // once (a redirect, which does not ask check_can_close()).
  virtual wizard_func* go(wizard_screen& page) = 0;
  // The screen becomes current (after the previous screen's close()).
  // Returns the screen to be current instead; itself accepts.
  virtual wizard_func* open();
  // The screen is left (also by Quit before the program ends).
  virtual void close();
  // Asked before a user action leaves the screen; 0 keeps it. A screen may
  // ask the user inside this call.
  virtual int check_can_close();
  // Non-zero: Back passes over this screen.
  virtual int skip_back();

  wizard_collection* owner;  // not owned
  std::string name;          // English step name
};

// A technical text kept in English until it is shown, so that it follows a
// change of language like every other text of the page. `english` is a
// template, translated where the text is shown, whose placeholders %1:...%,
// %2:...% are filled from `parts` in order (at most four). A part with a code shows as
// error_str(code) in the language of that moment; any other part (a path, a
// server's answer) as it is. With no template the text is its parts side by
// side.
struct wizard_text_part {
  std::string text;
  err_code_t code = 0;
};
struct wizard_text {
  std::string english;
  std::vector<wizard_text_part> parts;

  std::string shown() const;
  bool empty() const { return english.empty() && parts.empty(); }
};
// The three kinds: a sentence to translate where it is shown (with its
// parts), a text shown as it is, and a code's own sentence.
wizard_text wizard_text_tr(const std::string& english, std::vector<wizard_text_part> parts = {});
wizard_text wizard_text_as_is(const std::string& text);
wizard_text wizard_text_of_code(err_code_t code);

// An ordered collection of screens; owns them.
class wizard_collection {
 public:
  explicit wizard_collection(wizard_func* parent);
  virtual ~wizard_collection();
  wizard_collection(const wizard_collection&) = delete;
  wizard_collection& operator=(const wizard_collection&) = delete;

  // The Back target of `f`: k_wizard_none for an empty collection or a
  // screen not in it; `parent` for the first screen or when every earlier
  // screen skips back; else the nearest earlier screen that does not.
  wizard_func* prev_for_step(wizard_func* f) const;
  // The Next target of `f`: k_wizard_none for an empty collection or a
  // screen not in it; k_wizard_quit for the last screen; else the next one.
  wizard_func* next_for_step(wizard_func* f) const;
  // The last screen (the one that reports errors); k_wizard_none when empty.
  wizard_func* last_screen() const;
  // Stores a failure for the last screen to show: a text to translate when
  // shown, or one shown as it is (a path, a text that is no sentence).
  void set_error(err_code_t code, const wizard_text& text);
  void set_error(err_code_t code, const std::string& as_is);
  void clear_error();

  wizard_func* parent;                // Back from the first screen; null at the top
  std::vector<wizard_func*> screens;  // step order; owned
  err_code_t last_error = 0;          // 0 = none
  wizard_text error_text;             // technical text shown by the last screen
};

// The current screen or a special value. main sets the first screen; the
// driver writes it afterwards.
extern wizard_func* g_wizard;

// Opens `f` and every screen it redirects to until one accepts (returns
// itself); special values are returned as they are, never opened. A chain
// longer than the number of screens that can exist is cut (a redirect loop
// would otherwise hang the program): the last screen reached is returned.
wizard_func* wizard_open_chain(wizard_func* f);

// The driver's screen change at the end of a frame. `cur` is the screen that
// was current when the frame began, `go_result` what its go() returned and
// `wanted` the value g_wizard holds after the page's buttons ran. Returns
// the new current screen:
//   - wanted == cur: cur (nothing to do);
//   - the change is allowed when go() redirected (go_result != cur) or
//     cur->check_can_close() is non-zero: cur->close(), then, unless wanted
//     is k_wizard_quit or k_wizard_launch_sim, the open() chain of wanted
//     (k_wizard_none is returned as it is and ends the program);
//   - refused: cur.
wizard_func* wizard_change_screen(wizard_func* cur, wizard_func* go_result, wizard_func* wanted);
