// Forwarders from the pages to the installed toolkit table.
#include "app/Installer-f/ins_common/ins_ui.h"

#include "core/ui/alert.h"
#include "core/utils/log.h"
#include "core/utils/prefs.h"
#include "core/utils/translate.h"

namespace {
// Null until a table is installed. Each forwarder checks both the table and its own entry, so a
// missing table or a null entry gives that call's default.
const ins_ui_hooks* s_hooks = nullptr;  // main thread
}

void ins_ui_set_hooks(const ins_ui_hooks* hooks) {
  s_hooks = hooks;
}
const ins_ui_hooks* ins_ui_get_hooks() {
  return s_hooks;
}

int ui_check_box(float x, float y, int* value, const std::string& label, int radio_look) {
  return s_hooks && s_hooks->check_box ? s_hooks->check_box(x, y, value, label, radio_look) : 0;
}

int ui_button(float x, float y, float width, int lit, int mode, const std::string& label,
              const std::string& note) {
  return s_hooks && s_hooks->button ? s_hooks->button(x, y, width, lit, mode, label, note) : 0;
}

float ui_text(int colour, float x, float y, const std::string& text, float wrap_width, int charset,
              int just, float alpha) {
  // Without a table this returns y unchanged, so layout that stacks text downwards keeps its place
  // when nothing is drawn.
  return s_hooks && s_hooks->text
             ? s_hooks->text(colour, x, y, text, wrap_width, charset, just, alpha)
             : y;
}

float ui_measure(const std::string& text) {
  return s_hooks && s_hooks->measure ? s_hooks->measure(text) : 0.0f;
}

int ui_text_field(float x, float y, std::string* text, int max_len, const std::string& label,
                  float width, int take_focus) {
  return s_hooks && s_hooks->text_field
             ? s_hooks->text_field(x, y, text, max_len, label, width, take_focus)
             : 0;
}

int ui_text_list(float x, float y, int* index, const std::string& items, const std::string& label,
                 char separator) {
  return s_hooks && s_hooks->text_list ? s_hooks->text_list(x, y, index, items, label, separator)
                                       : 0;
}

int ui_radio_int(float x, float y, int* value, int n, const std::string& label) {
  return s_hooks && s_hooks->radio_int ? s_hooks->radio_int(x, y, value, n, label) : 0;
}

void ui_set_language() {
  if (s_hooks && s_hooks->set_language) s_hooks->set_language();
}

void ui_bar(int style, float x, float y, float width, int colour, float alpha) {
  if (s_hooks && s_hooks->bar) s_hooks->bar(style, x, y, width, colour, alpha);
}

void ui_panel(int type, float left, float bottom, float width, float height,
              const std::string& title, float alpha) {
  if (s_hooks && s_hooks->panel) s_hooks->panel(type, left, bottom, width, height, title, alpha);
}

void ui_quad(int texture, int colour, float alpha, const float corners[16], int blend) {
  if (s_hooks && s_hooks->quad) s_hooks->quad(texture, colour, alpha, corners, blend);
}

void ui_set_colour(int index, float r, float g, float b) {
  if (s_hooks && s_hooks->set_colour) s_hooks->set_colour(index, r, g, b);
}

bool ui_start_pick_folder(const std::string& title, const std::string& message,
                          const std::string& button, const std::string& start) {
  return s_hooks && s_hooks->start_pick_folder
             ? s_hooks->start_pick_folder(title, message, button, start)
             : false;
}

int ui_poll_pick_folder(std::string* out) {
  // The default -1 means "no choice", so with no table a chooser behaves as if the user pressed
  // Cancel.
  return s_hooks && s_hooks->poll_pick_folder ? s_hooks->poll_pick_folder(out) : -1;
}

void ui_cancel_pick_folder() {
  if (s_hooks && s_hooks->cancel_pick_folder) s_hooks->cancel_pick_folder();
}

std::string ui_pick_folder_fault() {
  return s_hooks && s_hooks->pick_folder_fault ? s_hooks->pick_folder_fault() : std::string();
}

namespace {

// Tells the user that the folder chooser failed, and how (when known).
void chooser_failed() {
  const std::string fault = ui_pick_folder_fault();
  // An empty fault means nothing failed (for example, a chooser was already open), so no alert is
  // shown.
  if (fault.empty()) return;
  MACIBM_alert(UTL_translate_string("The folder chooser failed, so the folder was not changed."),
               fault, "", "", alert_warning);
}

}  // namespace

void ins_folder_choice::start(const std::string& title, const std::string& message,
                              const std::string& button, const std::string& folder) {
  // A second start while a chooser is open is ignored. Otherwise `is_open` takes the result of the
  // start, and a failed start warns the user.
  if (is_open) return;
  is_open = ui_start_pick_folder(title, message, button, folder);
  if (!is_open) chooser_failed();
}

bool ins_folder_choice::chosen(std::string* out) {
  if (!is_open) return false;
  // 0 means the chooser is still open, so nothing changes. Any other answer closes it: 1 gives the
  // folder in *out, -1 is a Cancel and -2 a failure that also warns. Only 1 returns true.
  const int r = ui_poll_pick_folder(out);
  if (r == 0) return false;
  is_open = false;
  if (r == -2) chooser_failed();
  return r == 1;
}

void ui_open_url(const std::string& url) {
  if (s_hooks && s_hooks->open_url) s_hooks->open_url(url);
}

void ui_quit_app() {
  if (s_hooks && s_hooks->quit_app) s_hooks->quit_app();
}

void ui_run_prefs() {
  if (s_hooks && s_hooks->run_prefs) s_hooks->run_prefs();
}

void ui_want_frame_ms(int ms) {
  // A negative delay is dropped, so no next frame is requested and the loop waits for input.
  if (ms >= 0 && s_hooks && s_hooks->want_frame_ms) s_hooks->want_frame_ms(ms);
}

void ui_before_frame() {
  if (s_hooks && s_hooks->before_frame) s_hooks->before_frame();
}

void ui_page_shown(const std::string& title, const std::string& body) {
  if (s_hooks && s_hooks->page_shown) s_hooks->page_shown(title, body);
}

void ui_progress_shown(float progress, const std::string& label) {
  if (s_hooks && s_hooks->progress_shown) s_hooks->progress_shown(progress, label);
}

void ui_after_frame() {
  if (s_hooks && s_hooks->after_frame) s_hooks->after_frame();
}

// The 800 x 600 defaults are written first, so the caller gets them when there is no table or no
// entry.
void ui_view_size(float* width, float* height) {
  *width = 800;
  *height = 600;
  if (s_hooks && s_hooks->view_size) s_hooks->view_size(width, height);
}

void ui_window_offset(float* x, float* y) {
  *x = 0;
  *y = 0;
  if (s_hooks && s_hooks->window_offset) s_hooks->window_offset(x, y);
}

std::string ins_lookup_url(const std::string& path) {
  std::string base = UTL_get_lookup_host();
  if (base.empty()) return "";
  // The setting is a base address with its scheme; a bare host name is
  // reached over HTTPS, and nothing but http and https is used.
  const size_t scheme_end = base.find("://");
  if (scheme_end == std::string::npos)
    base = "https://" + base;
  else if (base.compare(0, scheme_end, "http") != 0 && base.compare(0, scheme_end, "https") != 0)
    return "";
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base + path;
}

void ins_open_lookup_page(const std::string& path) {
  const std::string url = ins_lookup_url(path);
  // An empty address can come from an unset host or from a scheme that is refused; in both cases
  // nothing is opened and only a log line is written.
  if (url.empty()) {
    skyrend_log_write(2, "INS", "No lookup host is set; cannot open %s.\n", path.c_str());
    return;
  }
  ui_open_url(url);
}
