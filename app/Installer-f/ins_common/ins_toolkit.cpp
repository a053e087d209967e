// The installer's toolkit table: the pages' calls bound to the interface
// toolkit, the text drawing, the textures and colours of the graphics layer,
// and the platform's services. Installed by the driver's first frame unless a
// table is installed already (tests install their own).
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/Installer-f/ins_common/ins_prefs.h"
#include "app/Installer-f/ins_common/ins_script.h"
#include "app/Installer-f/ins_common/ins_ui.h"
#include "core/GUI/wins.h"
#include "core/OGL/OGL_draw2d.h"
#include "core/OGL/OGL_text.h"
#include "core/OGL/colr.h"
#include "core/thread/UTL_threads.h"
#include "core/ui/butn.h"
#include "core/ui/butn_text.h"
#include "core/ui/hl_init.h"
#include "core/utils/cmdline.h"
#include "core/utils/log.h"
#include "core/utils/translate.h"
#include "platform/sdl/WIN_app.h"
#include "platform/sdl/WIN_services.h"

namespace {

// Casts the integer charset and justification to the graphics layer's enum types and returns what
// OGL_string returns, which the pages use as the y below the last line drawn.
float text(int colour, float x, float y, const std::string& s, float wrap, int charset, int just,
           float alpha) {
  return OGL_string(colour, x, y, s, wrap, static_cast<charset_t>(charset),
                    static_cast<just_t>(just), alpha);
}

// Unpacks the sixteen corner values in their stored order (x, y, s, t for each of the four
// corners) into OGL_2dquad's separate arguments.
void quad(int texture, int colour, float alpha, const float c[16], int blend) {
  OGL_2dquad(texture, colour, alpha, c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7], c[8], c[9],
             c[10], c[11], c[12], c[13], c[14], c[15], 1, blend);
}

// Writes the entry straight into the shared colour table `colr`, so the change holds for every
// later draw that uses that index.
void set_colour(int index, float r, float g, float b) {
  colr.col_assign(index, r, g, b);
}

// Passes the strings on as C strings; the chooser opens without waiting, and its answer comes
// later through WIN_pick_folder_poll.
bool start_pick_folder(const std::string& title, const std::string& message,
                       const std::string& button, const std::string& start) {
  return WIN_pick_folder_start(title.c_str(), message.c_str(), button.c_str(), start.c_str());
}

// How the chooser failed, in the user's language; the system's reason for
// a program that could not be started or reaped stays as the system gives it.
std::string pick_folder_fault() {
  // The checks run in a fixed order. A program that never started with an error is reported first,
  // then a non-zero exit status, then a signal, then any error left over. When all of these are
  // zero (for example, started true with status, signal and error 0), the result is "", which the
  // pages read as no failure to report.
  const WIN_pick_folder_fault_t f = WIN_pick_folder_fault();
  if (!f.started && f.error != 0)
    return UTL_string_sub(UTL_translate_string("%1:program% could not be started: %2:reason%."),
                          f.program, std::strerror(f.error));
  if (f.status != 0)
    return UTL_string_sub(
        UTL_translate_string("%1:program% ended with the error status %2:status%."), f.program,
        std::to_string(f.status));
  if (f.signal != 0)
    return UTL_string_sub(UTL_translate_string("%1:program% was ended by signal %2:signal%."),
                          f.program, std::to_string(f.signal));
  if (f.error != 0)
    return UTL_string_sub(UTL_translate_string("%1:program% failed: %2:reason%."), f.program,
                          std::strerror(f.error));
  return "";
}

void open_url(const std::string& url) {
  WIN_open_url(url.c_str());
}

// Reads the view's pixel size from `ogl_view` and converts it to float for the pages.
void view_size(float* w, float* h) {
  *w = static_cast<float>(ogl_view.x_pix);
  *h = static_cast<float>(ogl_view.y_pix);
}

void window_offset(float* x, float* y) {
  *x = ogl_view.x_off;
  *y = ogl_view.y_off;
}

int check_box(float x, float y, int* value, const std::string& label, int radio_look) {
  return BTN_bool(x, y, value, label, radio_look);
}

int button(float x, float y, float width, int lit, int mode, const std::string& label,
           const std::string& note) {
  return BTN_action(x, y, width, lit, mode, label, note);
}

int text_field(float x, float y, std::string* value, int max_len, const std::string& label,
               float width, int take_focus) {
  return BTN_enterstring(x, y, value, max_len, label, width, take_focus);
}

int text_list(float x, float y, int* index, const std::string& items, const std::string& label,
              char separator) {
  return BTN_textlist(x, y, index, items, label, separator);
}

int radio_int(float x, float y, int* value, int n, const std::string& label) {
  return BTN_is_int(x, y, value, n, label);
}

void bar(int style, float x, float y, float width, int colour, float alpha) {
  BTN_frame1(style, x, y, width, colour, alpha);
}

void panel(int type, float left, float bottom, float width, float height, const std::string& title,
           float alpha) {
  BTN_frame2(type, left, bottom, width, height, title, alpha);
}

// Fills every entry the pages use to draw and act. before_frame, page_shown, progress_shown and
// after_frame stay null in this table.
ins_ui_hooks make_table() {
  ins_ui_hooks t;
  t.check_box = &check_box;
  t.button = &button;
  t.text_field = &text_field;
  t.text_list = &text_list;
  t.radio_int = &radio_int;
  t.set_language = &MACIBM_setupforlang;
  t.run_prefs = &handle_prefs;
  t.bar = &bar;
  t.panel = &panel;
  t.text = &text;
  t.measure = &OGL_measure_string;
  t.quad = &quad;
  t.set_colour = &set_colour;
  t.start_pick_folder = &start_pick_folder;
  t.poll_pick_folder = &WIN_pick_folder_poll;
  t.cancel_pick_folder = &WIN_pick_folder_cancel;
  t.pick_folder_fault = &pick_folder_fault;
  t.open_url = &open_url;
  t.quit_app = &WIN_quit_app;
  t.want_frame_ms = &WIN_want_next_pass_ms;
  t.view_size = &view_size;
  t.window_offset = &window_offset;
  return t;
}

// Built once at static initialisation and kept for the whole run, so the address stored by
// ins_ui_set_hooks stays valid for as long as it is installed.
const ins_ui_hooks s_table = make_table();

}  // namespace

// Installs the table before a script is started, so the scripted user starts with this table
// already installed. Without `--ui_script` nothing more happens.
void ins_ui_install_toolkit() {
  ins_ui_set_hooks(&s_table);
  const std::string script = cmdline.get_option("--ui_script");
  if (script.empty()) return;
  // The trace and screenshot options are passed as given and may be empty. If the script cannot
  // start, that is logged, and the toolkit table stays installed for the normal interactive run.
  if (!ins_script_start(s_table, script, cmdline.get_option("--ui_trace"),
                        cmdline.get_option("--ui_shots")))
    skyrend_log_write(3, "INS", "The user script %s cannot be run.\n", script.c_str());
}
