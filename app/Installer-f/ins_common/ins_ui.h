// The installer pages' view of the interface toolkit and the system.
//
// The pages and the per-frame driver draw and hit-test through these calls.
// Each forwards to a table of functions that the application installs at
// start-up (ins_ui_install_toolkit: the widget kit, text drawing, the folder
// chooser, web pages and the quit request of the shell). With no table, or a
// null entry, a call draws nothing and reports no user action, so the page
// logic runs and is tested without a window; tests install tables of their
// own that record what was drawn and answer with clicks.
//
// What the user did this frame (the mouse, the keys a page reacts to:
// return_hit, escape_hit; whether the pass took an event) is not in this
// table: the pages read it from the shared input record `mnw` (hl_init.h),
// and the scripted user and the tests write it there.
//
// Coordinates are interface units of the current window, origin at the
// bottom-left, y upwards. Labels follow the widget kit's LEFT|RIGHT{TIP form.
// Threads: main thread only. A table must stay valid while installed.
#pragma once

#include <string>

struct ins_ui_hooks {
  // Check box bound to *value (toggled on the press); returns 1 in the frame
  // it was toggled. radio_look non-zero draws it as a radio button.
  int (*check_box)(float x, float y, int* value, const std::string& label,
                   int radio_look) = nullptr;
  // Push button centred at x; returns 1 in the frame a click completes.
  int (*button)(float x, float y, float width, int lit, int mode, const std::string& label,
                const std::string& note) = nullptr;
  // Text with its first line at (x, y); returns the y below the last line.
  float (*text)(int colour, float x, float y, const std::string& text, float wrap_width,
                int charset, int just, float alpha) = nullptr;
  // Width of the widest line in the standard font.
  float (*measure)(const std::string& text) = nullptr;
  // One-line text field editing *text; returns 1 in a frame the text changed.
  int (*text_field)(float x, float y, std::string* text, int max_len, const std::string& label,
                    float width, int take_focus) = nullptr;
  // Pop-up list showing item *index of `items` split at `separator`; *index
  // is clamped into the list; returns 1 in the frame a choice is stored.
  int (*text_list)(float x, float y, int* index, const std::string& items, const std::string& label,
                   char separator) = nullptr;
  // Radio button showing *value == n; a press sets *value to n and returns 1.
  int (*radio_int)(float x, float y, int* value, int n, const std::string& label) = nullptr;
  // Loads the translations of the interface language now chosen.
  void (*set_language)() = nullptr;
  // Bar of a style, centred at (x, y) (window offset already taken off).
  void (*bar)(int style, float x, float y, float width, int colour, float alpha) = nullptr;
  // Panel with its title.
  void (*panel)(int type, float left, float bottom, float width, float height,
                const std::string& title, float alpha) = nullptr;
  // One textured quadrilateral: corners (x, y, s, t) in drawing order.
  void (*quad)(int texture, int colour, float alpha, const float corners[16], int blend) = nullptr;
  // Sets an entry of the colour table.
  void (*set_colour)(int index, float r, float g, float b) = nullptr;
  // The folder chooser, opened without waiting: frames go on while it is
  // open, with the page inert (its input dropped). start is false when no
  // chooser could be opened; poll gives 0 while it is open, 1 with the
  // chosen folder in *out, -1 for no choice (Cancel), -2 when the chooser
  // failed; cancel closes it. fault: after a start that was false or a poll
  // that gave -2, what went wrong, in the user's language ("" when nothing
  // did: a chooser was open already).
  bool (*start_pick_folder)(const std::string& title, const std::string& message,
                            const std::string& button, const std::string& start) = nullptr;
  int (*poll_pick_folder)(std::string* out) = nullptr;
  void (*cancel_pick_folder)() = nullptr;
  std::string (*pick_folder_fault)() = nullptr;
  // Opens a web page in the user's browser.
  void (*open_url)(const std::string& url) = nullptr;
  // Asks the event loop to end after this frame.
  void (*quit_app)() = nullptr;
  // Runs the preferences window until it is closed.
  void (*run_prefs)() = nullptr;
  // Asks for the next frame within `ms` milliseconds of this one's start;
  // without a request the event loop rests until input arrives.
  void (*want_frame_ms)(int ms) = nullptr;
  // The view's size in pixels and the current window's offset in it.
  void (*view_size)(float* width, float* height) = nullptr;
  void (*window_offset)(float* x, float* y) = nullptr;
  // Runs once per frame at the start of the driver's frame, before any
  // widget is drawn, and after the page's text is drawn, with its record.
  void (*before_frame)() = nullptr;
  void (*page_shown)(const std::string& title, const std::string& body) = nullptr;
  // After the page's progress bar (progress below 0: none) and its label.
  void (*progress_shown)(float progress, const std::string& label) = nullptr;
  // Runs once per frame at the end of the driver's frame.
  void (*after_frame)() = nullptr;
};

// Installs the program's own table (the interface toolkit, the graphics
// layer and the platform's services), and the scripted user when the command
// line asks for one. The driver's first frame calls it when no table is
// installed.
void ins_ui_install_toolkit();

// Installs (or, with null, removes) the table.
void ins_ui_set_hooks(const ins_ui_hooks* hooks);
const ins_ui_hooks* ins_ui_get_hooks();

// Forwarders: each calls the installed entry or gives the stated default.
int ui_check_box(float x, float y, int* value, const std::string& label, int radio_look);  // 0
int ui_button(float x, float y, float width, int lit, int mode, const std::string& label,
              const std::string& note);  // 0
float ui_text(int colour, float x, float y, const std::string& text, float wrap_width, int charset,
              int just, float alpha);       // y
float ui_measure(const std::string& text);  // 0
int ui_text_field(float x, float y, std::string* text, int max_len, const std::string& label,
                  float width, int take_focus);  // 0
int ui_text_list(float x, float y, int* index, const std::string& items, const std::string& label,
                 char separator);                                                 // 0
int ui_radio_int(float x, float y, int* value, int n, const std::string& label);  // 0
void ui_set_language();
void ui_bar(int style, float x, float y, float width, int colour, float alpha);
void ui_panel(int type, float left, float bottom, float width, float height,
              const std::string& title, float alpha);
void ui_quad(int texture, int colour, float alpha, const float corners[16], int blend);
void ui_set_colour(int index, float r, float g, float b);
bool ui_start_pick_folder(const std::string& title, const std::string& message,
                          const std::string& button, const std::string& start);  // false
int ui_poll_pick_folder(std::string* out);                                       // -1
void ui_cancel_pick_folder();
std::string ui_pick_folder_fault();  // ""
void ui_open_url(const std::string& url);
void ui_quit_app();
void ui_run_prefs();
void ui_want_frame_ms(int ms);
void ui_before_frame();
void ui_page_shown(const std::string& title, const std::string& body);
void ui_progress_shown(float progress, const std::string& label);
void ui_after_frame();
void ui_view_size(float* width, float* height);  // 800 x 600 without a table
void ui_window_offset(float* x, float* y);       // 0, 0 without a table

// A page's folder chooser: start() from its button, then chosen() every
// frame until it answers. A chooser that cannot be opened, or that fails
// (not a Cancel), gets a warning alert that names the failure; the page
// goes on as after a Cancel.
struct ins_folder_choice {
  bool is_open = false;
  void start(const std::string& title, const std::string& message, const std::string& button,
             const std::string& folder);
  // True in the frame the user chose a folder (in *out).
  bool chosen(std::string* out);
  // The page is left while the chooser is open.
  void cancel() {
    if (is_open) ui_cancel_pick_folder();
    is_open = false;
  }
};

// The address of a page on the lookup web host (the `_lookup_host`
// preference, a base with its scheme) for `path` ("/_lookup_10_/..."), or ""
// when no lookup host is set.
std::string ins_lookup_url(const std::string& path);
// Opens the page `path` of the lookup web host; nothing when none is set.
void ins_open_lookup_page(const std::string& path);
