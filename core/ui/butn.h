// Immediate-mode widgets: every screen is drawn anew each frame by plain
// calls, each of which draws its widget at once and, in the same call, looks
// at this frame's mouse state (`mnw`) and returns what the user did with it.
// No widget object outlives its call; a push button is known from frame to
// frame only by its centre.
//
// Units: interface units of the current window (origin at its bottom-left
// corner, y up); the window's offset in the view (`ogl_view.x_off`, `y_off`) is
// added when drawing. Mouse positions in `mnw` are in the same units.
//
// Labels have the form LEFT|RIGHT{TIP: the text before the last '|' stands on
// the widget's left (or on it, for push buttons), the text between that '|'
// and the last '{' on its right, the rest is the hover tip (BTN_expand_label,
// core/ui/butn_label.h).
//
// Skins: the interface sheet (texture 989, texel = 1/512 in s and t) and the
// current language's elements sheet (texture 990, s in 1/1024, t in 1/128),
// tinted with colour 61 unless a caller passes another colour.
//
// Threads: main thread only, inside a frame's drawing (or a modal loop that
// draws a window). Ready: once the GL window, the sheets and the fonts exist.
#pragma once

#include <string>

#include "core/ui/butn_label.h"

// The push-button press state, program-wide: set by a press over a button,
// cleared by a release that the button with the same centre handles. Never
// reset by window changes.
extern int btn_being_clicked;  // 1 while a button has been pressed and not yet released
extern float btn_x_center;     // centre of the pressed button; -1 when none
extern float btn_y_center;

// Draws one label part in colour 52 (94 when highlight is non-zero): align 0
// right-aligned ending at x, 1 centred on x, 2 left-aligned from x, in the
// lines BTN_label_lines gives (two lines are raised by 5 units). An empty
// text draws nothing.
void BTN_util_draw_label(float x, float y, int align, const std::string& text, int highlight,
                         float alpha);

// The lines of a label part: align 0 and 2 split a text longer than 12
// characters into two lines at the place nearest its middle (counted in
// characters) where the text layer's line breaking lets a line end
// (OGL_line_breaks: after a blank, the blanks left off both lines, and in
// Japanese or Chinese between most characters, never before closing
// punctuation or a small kana), or after a '-' or '/'; a place that leaves
// only one character on either line is not used. When that place lies
// inside a word (OGL_line_breaks::word_boundary: ICU's dictionary finds
// the words of Japanese text), the place nearest the middle between two
// words is taken instead, when one is usable: "Skyrend をダウンロードする
// OS：" splits after "を", not inside "ダウンロード"; with none, the place
// inside the word stays. Spaced text has a word boundary at each of its
// places, so it splits as without them. A leading '-' is dropped and forbids
// the split. *second is empty for one line.
void BTN_label_lines(const std::string& text, int align, std::string* first, std::string* second);

// One element of the interface sheet: the quad centred at (x, y) with half
// sizes (half_w, half_h), from the sheet rectangle of the same size centred
// at texel (s_center, t_center), tinted with `colour` at alpha 1.
void BTN_util_element(float x, float y, float s_center, float t_center, float half_w, float half_h,
                      int colour);

// A horizontal bar of style 1..13 (its strip of the sheets: left cap, tiled
// middle, right cap) centred at (x, y), `width` wide, tinted with colour
// `colour` at `alpha`. Styles 1 and 2 sit 3 units lower. Any other style
// raises the fatal alert.
void BTN_frame1(int style, float x, float y, float width, int colour, float alpha);
// The bottom and top of the visible body of a bar of style 1..13 (no other)
// drawn centred at height y: what the box hook reports for it.
void BTN_frame1_body(int style, float y, float* bottom, float* top);

// A panel of type 14..23 (a nine-part cell of the sheets) over the rectangle
// from (left, bottom), `width` x `height`, drawn larger by the type's margins,
// then its title. Type 14 also draws the close boxes, except in the main
// window and the dialogs that have none. Any other type raises the fatal
// alert.
void BTN_frame2(int type, float left, float bottom, float width, float height,
                const std::string& title, float alpha);

// The current window's background: panel 14 (titled) or 15 over the whole
// window with the window's title; then inner 2: the header bar; inner 24:
// nothing; any other inner: that panel type inset by 10 (30 at the top).
void BTN_fillwin(int titled, int inner);

// A sub-panel of `type`: a negative left or bottom becomes 10, a negative
// width or height reaches to 10 units from the window's right edge or 28
// (+ top_reserve) from its top. Stores left + width + 10 and bottom + height
// + 10 through the non-null outputs.
void BTN_subwin(float top_reserve, int type, float left, float bottom, float width, float height,
                const std::string& title, float* right_out, float* top_out);

// The current window's two close boxes (18 x 18 at its top corners, their
// pressed look when `pressed`). Returns 1 when the left button went down
// inside one of them this frame (edges included); a press in the left box
// returns at once, before the right box is drawn.
int BTN_zap_boxes(int pressed);

// A push button centred at (x, y), `width` wide (0 or less: the left text's
// width + 21) and 20 high. Returns 1 in the frame in which a click on it is
// completed: the press and the release both over the button with this
// centre. Mode 0 and 2 also count a release when the press was not seen;
// `lit` shows modes 0 and 2 lit while idle. `note`, unless "-", is drawn to
// the right of the button.
//
// Frame by frame (no menu open; "over": the mouse inside this button):
//   frame                        press state after it          returns  drawn
//   idle                         unchanged                     0        lit (modes 0, 2) or plain
//   left button goes down, over  being clicked, centre = this  0        plain or lit
//   held, over                   unchanged                     0        pressed
//   held, moved off              unchanged                     0        plain or lit
//   released over, same centre   cleared                       1        modes 0, 2: lit flips
//                                                                       for this frame
//   released off, same centre    cleared                       0        plain or lit
//   released, another centre     unchanged (that button's)     0        plain or lit
// Modes 0 and 2 also return 1 for a release over the button whose press was
// not seen (the press state names this centre but is no longer set). While a
// menu is open nothing is pressed or completed, but a release with this
// centre still clears the press state.
int BTN_action(float x, float y, float width, int lit, int mode, const std::string& label,
               const std::string& note);

// A check box (radio_look: a radio button) at (x, y) bound to *value; a press
// on it toggles *value between 0 and 1 and returns 1 in that frame.
int BTN_bool(float x, float y, int* value, const std::string& label, int radio_look);

// A radio button that shows *value == n and sets *value to n when pressed;
// returns 1 in the frame in which it was pressed (also when already chosen).
int BTN_is_int(float x, float y, int* value, int n, const std::string& label);

// What the widgets need from the menu bar and hover help, installed by them
// when they start (tests install their own). Unset: no menu is ever open and
// tips go nowhere.
//
// `box` reports each control as it is drawn, for layout tests: its visible
// body in the current window's units (x0, y0)-(x1, y1). Controls are the
// bars of push buttons, text fields, pop-up lists, picture buttons and
// progress tracks (BTN_frame1), check boxes and radio buttons; panels
// (BTN_frame2, also under BTN_fillwin and BTN_subwin) report their drawn
// extent. Texts report through the text layer (g_ogl_text_hooks). Unset, a
// control costs one test of the pointer.
enum btn_box_kind_t {
  btn_box_button,   // push button (bar style 3)
  btn_box_field,    // text field (9)
  btn_box_list,     // pop-up list (10)
  btn_box_picture,  // bottom-bar picture button (11 to 13)
  btn_box_track,    // progress track (5)
  btn_box_check,    // check box or radio button
  btn_box_panel,    // panel of any type
};
struct btn_hooks_t {
  bool (*menu_open)() = nullptr;                      // the menu bar's open_menu is not -1
  void (*set_tip)(const std::string& tip) = nullptr;  // copy into help's tip_now
  void (*box)(btn_box_kind_t kind, float x0, float y0, float x1, float y1) = nullptr;
};
extern btn_hooks_t btn_hooks;
