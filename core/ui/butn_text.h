// The text widgets of the immediate-mode family: the one-line text field
// (BTN_enterstring) and the pop-up choice list (BTN_textlist). Like the
// other widgets they are plain calls that draw and hit-test every frame and
// return what the user did; labels use the LEFT|RIGHT{TIP form (butn.h).
//
// Text fields share one text-editing engine record (ogle.h), bound to the
// field that has the keyboard focus, and one set of key queues registered
// with the focus ring (focus.h); queued keys are applied the next time the
// field is drawn. Identity is positional: a field's id is
// (int)x * 8192 + (int)y, a list's (int)(y * 1024 + x).
//
// Threads: main thread only.
#pragma once

#include <string>

#include "core/ui/ogle.h"

// One text field editing *text in place: text area from x, baseline y,
// `width` wide. take_focus non-zero takes the keyboard focus while no widget
// has it. Returns 1 in a frame in which the text was changed by typing,
// deleting, cutting or pasting. Text beyond max_len bytes is cut back (on a
// character boundary) at the end of that frame. A one-line field never
// receives a control character: pasted CR, LF, TAB, DEL and other control
// characters are dropped, and keys whose character is a control character
// other than the editing keys (Home 1, End 4, Backspace 8, arrows 28..31,
// Delete 127) insert nothing.
int BTN_enterstring(float x, float y, std::string* text, int max_len, std::string label,
                    float width, int take_focus);

// The clipboard's text: when it is not empty, out becomes it and the result
// is 1; otherwise out is unchanged and the result 0.
int BTN_text_from_clipboard(std::string& out);

// The reader handed to the clipboard: assigns s to the std::string at str.
void c_str_into_str(const char* s, void* str);

// A pop-up list at (x, y) showing item *index of `items` (split at
// `separator`; a '|' in items is a programming error and ends the program
// with the fatal alert). *index is clamped into the list and stored back. A
// press on the box opens the list through the menu bar's pop-up slot (the
// press is consumed); returns 1 in the frame in which a choice from it is
// stored into *index.
int BTN_textlist(float x, float y, int* index, std::string items, std::string label,
                 char separator);

// A field of `len` cells of 10 units over buf (nothing in this program
// calls it): a press on a cell takes the focus and puts the cursor there;
// Left and Right move it (wrapping), Down and Up step the cell's character
// on or back through blank, '0'..'9', 'A'..'Z', '-'; a typed blank, '-',
// digit or letter is stored upper-cased and the cursor moves on. A press
// just above or below a cell steps it back or on. Returns 1 when a cell
// changed.
int BTN_chars(float x, float y, char* buf, int len, std::string label);

// What the text widgets use of the platform layer: the system clipboard and
// the Shift state of the last event (WIN_clipboard_get_text,
// WIN_clipboard_put_text, WIN_has_shiftkey by default; tests put their own
// in). Null: no clipboard, no Shift.
struct btn_text_platform_t {
  void (*clipboard_get)(void (*fn)(const char* utf8, void* refcon), void* refcon) = nullptr;
  void (*clipboard_put)(const char* utf8) = nullptr;
  int (*has_shiftkey)() = nullptr;
};
extern btn_text_platform_t btn_text_platform;

// Test support: the shared engine record of the text fields (null before the
// first field is drawn), and a reset of the fields' shared state (no field
// bound or remembered, queues empty).
OGLE_Rec* BTN_text_engine();
void BTN_text_reset_for_tests();
