// The modal windows drawn with the widget kit: the alert window (994, with
// the language chooser), and the install engine's questions: what to do with
// a file the user modified (996) and the confirmation with two buttons or
// two answers and a way out (997).
//
// Each makes its window current (wins_class::start_win), draws it, and pumps
// the event loop (MACIBM_event_proc_once, which presents the frame and takes
// one event) until a button is clicked, Return or Escape dismisses it, or
// something else makes another window current.
//
// Ready: once the GL window, the sheets and the fonts exist and the event
// pump is installed. Threads: main thread only.
#pragma once

#include <string>

#include "core/ui/alert.h"

// Installs the drawn alert window into the alert service and the question
// windows as the install engine's question provider; start-up calls it once
// the GL window exists (before `ogl_inited` is set). Until it is called
// alerts take their native form and the engine's questions answer "cancel".
void BTN_install_dialogs();

// The alert window loop: lines 1-3 (and 4, unless it is a web link
// "http://..." or a button label "[ ... ]"), the location under them in mode
// 3, and the button ("Understood", or the label); mode 0 is the language
// chooser (a radio button per language, "Accept"; Escape does nothing).
// Each text starts below the end of the one before, at its usual place when
// there is room; the window (420 x 260 in the window table) grows upwards to
// hold them, up to the view's height, and texts too tall even for that lose
// lines from their middle ("..."), the longest first.
// Modes 0 and 1 return with the window that was current before and the
// mouse position put back; modes 2 and 3 return with the alert window still
// current (the caller then ends the program). The loop also ends when the
// application was asked to quit (a window close or a termination signal).
// Returns false, showing nothing, when no event loop is installed to run it.
bool MACIBM_alert_window(const std::string& line1, const std::string& line2,
                         const std::string& line3, const std::string& line4,
                         MACIBM_alert_mode_t mode, const std::string& location);

// The modified-file question in window 996. Returns 1 change this file, 2
// keep it, 4 change every modified file in its folder, 5 keep them all, 3
// cancel the installation (also when the window goes away).
int BTN_select_alert_window(const std::string& path, int is_delete);

// Where the modified-file question puts its five buttons (change, keep,
// change all, keep all, cancel) for their labels in the current language:
// centres and widths in the window's units, 20 units high. Each button is
// at least as wide as its label needs; no two buttons touch, and every
// button lies inside the window (750 units wide) as long as the labels fit
// in it at all. Any window may be current.
struct btn_place_t {
  float x, y, width;
};
void BTN_select_alert_layout(int is_delete, btn_place_t out[5]);

// `text` as it fits on one line `width` units wide in the standard font:
// unchanged when it fits, else its beginning and its end with "..." between
// them (cut on character boundaries). A path keeps its root and its file
// name that way.
std::string BTN_shorten_middle(const std::string& text, float width);

// `text` as it fits in at most `max_lines` lines when wrapped at `wrap`
// units in the standard font (as OGL_string wraps it): unchanged when it
// fits, else the longest form that keeps its beginning and its end with
// "..." between them (cut on character boundaries).
std::string BTN_shorten_middle_to_lines(const std::string& text, int max_lines, float wrap);

// The confirmation in window 997: `message` and two buttons with notes.
// Returns 1 for the first button, 0 for the second, 3 when the window goes
// away.
//
// Both question windows give 3 at once when no event loop is installed, and
// when the application is asked to quit while they are shown, so nothing is
// overwritten or deleted that the user did not choose.
int BTN_abort_alert_window(const std::string& message, const std::string& label1,
                           const std::string& note1, const std::string& label2,
                           const std::string& note2);

// The question in window 997 with two answers and a way out, each a button
// with its note, top to bottom. Returns 1 for the first button, 0 for the
// second, 2 for the way out. Return takes the first button; Escape and the
// window's close request (BTN_question_close_request) take the way out, as
// does the window going away, so no key or close picks an answer.
int BTN_choice_alert_window(const std::string& message, const std::string& label1,
                            const std::string& note1, const std::string& label2,
                            const std::string& note2, const std::string& label3,
                            const std::string& note3);

// The window's close request, while a question window waits: when the
// question has a way out (BTN_choice_alert_window), the question ends by it
// once the event in hand is handled, and this returns true; otherwise it
// returns false and nothing changes (the user answers the question).
bool BTN_question_close_request();

// True while the alert window (994) or a question window (996, 997) is the
// current window, that is while one of the loops above waits for the user.
// The preferences window (998) is not one of them.
bool BTN_modal_question_is_up();
