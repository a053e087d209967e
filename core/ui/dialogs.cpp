// The modal windows of the widget kit: the alert window and the install
// engine's two question windows.
#include "core/ui/dialogs.h"

#include <GL/gl.h>
#include <GL/glext.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/installer/ins_question_provider.h"
#include "core/GUI/wins.h"
#include "core/OGL/OGL_context.h"
#include "core/OGL/OGL_draw2d.h"
#include "core/OGL/OGL_text.h"
#include "core/ui/butn.h"
#include "core/ui/hl_frame.h"
#include "core/ui/hl_init.h"
#include "core/ui/keys.h"
#include "core/ui/window_ids.h"
#include "core/utils/runtime_records.h"
#include "core/utils/translate.h"
#include "platform/sdl/WIN_app.h"
#include "platform/sdl/WIN_services.h"

namespace {

constexpr int kColourText = 52;

std::string tr(const char* english) {
  return UTL_translate_string(english, 0);
}

bool starts_with(const std::string& s, const char* prefix) {
  return s.rfind(prefix, 0) == 0;
}

// Whatever the interrupted code left, the toolkit's drawing state: pending
// errors dropped, normal colours and blending, the window's framebuffer, no
// scissor box, filled polygons.
void reset_gl_for_alert() {
  for (int i = 0; i < 30; ++i) (void)glGetError();
  OGL_nrml_colors();
  OGL_context* ctx = OGL_current_ctx();
  if (ctx->bound_framebuffer != 0) {
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    ctx->bound_framebuffer = 0;
  }
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  glDisable(GL_SCISSOR_TEST);
  ctx->scissor_on = 0;
  glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
}

// The modal loops can run: the event loop is installed and no quit was
// asked for (a quit ends the pass loop, so nothing would dismiss the window).
bool can_pump() {
  return g_frame_hooks.event_loop_once != nullptr && !WIN_is_app_done();
}

// One push button of the dialogs: not lit, mode 1, no note.
int dialog_button(float x, float y, float width, const std::string& label) {
  return BTN_action(x, y, width, 0, 1, label, "-");
}

int select_window(void*, const std::string& path, int is_delete) {
  return BTN_select_alert_window(path, is_delete);
}

int abort_window(void*, const std::string& message, const std::string& label1,
                 const std::string& note1, const std::string& label2, const std::string& note2) {
  return BTN_abort_alert_window(message, label1, note1, label2, note2);
}

int choice_window(void*, const std::string& message, const std::string& label1,
                  const std::string& note1, const std::string& label2, const std::string& note2,
                  const std::string& label3, const std::string& note3) {
  return BTN_choice_alert_window(message, label1, note1, label2, note2, label3, note3);
}

void open_url_and_quit(void*, const std::string& url) {
  if (!url.empty()) WIN_open_url(url.c_str());
  WIN_quit_app();
}

// ---- the alert's layout ----
//
// The alert window shows up to five texts, top to bottom: lines 1 to 4 and,
// in mode 3, the location. Where they fit they stand where they always stood:
// first baselines 45 units below the window's top and 40 apart (215, 175,
// 135, 95 and 55 in the 420 x 260 window of the window table). A text that
// wraps into the next one's place pushes that one down, so that each text
// starts below the end of the one before; the window then grows upwards by
// what the lowest line needs, up to the view's height. Texts still too tall
// for that lose lines from the middle, the text with the most lines first:
// a cut text keeps as many characters of its beginning as of its end (one
// more of the beginning when they are odd), whatever they are, so a path
// keeps its root and its last characters, and a file name longer than its
// share of the room loses its middle too (BTN_shorten_middle_to_lines).

constexpr int kAlertTexts = 5;
constexpr float kAlertTopToFirst = 45;  // units from the window's top to the first baseline
constexpr float kAlertSlot = 40;        // units between the texts' places
// A pushed text's first baseline lies this far below the baseline under the
// last line of the text above it.
constexpr float kAlertGap = 10;
// No baseline lies lower than this, in units above the window's bottom (the
// location's place): below are the panel's edge and the button row.
constexpr float kAlertLowestBaseline = 55;

struct alert_layout {
  std::string texts[kAlertTexts];  // as drawn; empty: not drawn
  float y[kAlertTexts] = {};       // first baselines, units above the window's bottom
  int lines[kAlertTexts] = {};     // how many lines each text wraps to
  float height = 0;                // the window's, units
};

// Places the texts in a window `height` units high and returns the lowest
// baseline of any line (the first place when nothing is drawn).
float place_alert_texts(alert_layout& l, float height, float wrap) {
  const float line_height = OGL_text_line_height();
  float lowest = height - kAlertTopToFirst;
  bool above = false;  // a text was drawn above this one
  float end = 0;       // the baseline under the last line drawn so far
  for (int i = 0; i < kAlertTexts; ++i) {
    float y = height - kAlertTopToFirst - kAlertSlot * static_cast<float>(i);
    if (above) y = std::min(y, std::floor(end - kAlertGap));
    l.y[i] = y;
    const float after = OGL_string_end(y, l.texts[i], wrap, charset_std, &l.lines[i]);
    if (l.lines[i] == 0) continue;
    above = true;
    end = after;
    lowest = std::min(lowest, after + line_height);
  }
  return lowest;
}

// The layout of the alert's texts for a window `width` units wide that may
// grow from `least_height` up to `most_height` units.
alert_layout lay_out_alert(const std::string (&texts)[kAlertTexts], float width, float least_height,
                           float most_height) {
  alert_layout l;
  for (int i = 0; i < kAlertTexts; ++i) l.texts[i] = texts[i];
  const float wrap = width * 0.9f;
  const float line_height = OGL_text_line_height();
  // Positions are whole units, so a taller window moves every line by
  // exactly what it adds.
  const auto height_for = [&] {
    const float lowest = place_alert_texts(l, least_height, wrap);
    return least_height + std::max(0.0f, std::ceil(kAlertLowestBaseline - lowest));
  };
  l.height = height_for();
  // Lines to give up are taken from the texts with the most lines: each
  // round cuts all of them to `cap` lines, fewer than the most before (the
  // excess is at least one line).
  const auto most_lines = [&] { return *std::max_element(l.lines, l.lines + kAlertTexts); };
  const auto lines_over = [&](int cap) {
    int n = 0;
    for (int lines : l.lines) n += std::max(0, lines - cap);
    return n;
  };
  while (l.height > most_height && most_lines() > 1) {
    const int excess = static_cast<int>(std::ceil((l.height - most_height) / line_height));
    int cap = most_lines();
    while (cap > 1 && lines_over(cap) < excess) --cap;
    for (int i = 0; i < kAlertTexts; ++i)
      if (l.lines[i] > cap) l.texts[i] = BTN_shorten_middle_to_lines(l.texts[i], cap, wrap);
    l.height = height_for();
  }
  // The window that holds the texts as placed last.
  (void)place_alert_texts(l, l.height, wrap);
  return l;
}

const ins_question_provider kQuestionWindows = [] {
  ins_question_provider p;
  p.select = &select_window;
  p.abort = &abort_window;
  p.choice = &choice_window;
  p.open_url_and_quit = &open_url_and_quit;
  return p;
}();

}  // namespace

void BTN_install_dialogs() {
  MACIBM_alert_set_window(&MACIBM_alert_window);
  ins_set_question_provider(&kQuestionWindows);
}

bool MACIBM_alert_window(const std::string& line1, const std::string& line2,
                         const std::string& line3, const std::string& line4,
                         MACIBM_alert_mode_t mode, const std::string& location) {
  if (!can_pump()) return false;
  const int back_to = wins.wind_now;
  reset_gl_for_alert();
  const float saved_x = mnw.mouse_x, saved_y = mnw.mouse_y;
  wins.start_win(k_win_alert);

  const bool chooser = mode == alert_choose_language;
  const bool link = line4.size() > 7 && starts_with(line4, "http://");
  const bool label_line =
      line4.size() > 5 && starts_with(line4, "[ ") && line4.compare(line4.size() - 2, 2, " ]") == 0;
  std::vector<int> languages;
  if (chooser) {
    UTL_lang_get_languages(languages);
    // Before the first frame, whose background draws the title.
    stls[k_stls_window_title] = "Language/";
  }
  // The texts the window shows (none in the language chooser).
  std::string texts[kAlertTexts];
  if (!chooser) {
    texts[0] = line1;
    texts[1] = line2;
    texts[2] = line3;
    if (!link && !label_line) texts[3] = line4;
    if (mode == alert_fatal) texts[4] = location;
  }
  float table_w = 420, table_h = 260;
  const char* title = nullptr;
  (void)WIN_window_table_entry(k_win_alert, &table_w, &table_h, &title);

  alert_layout layout;
  float laid_out_for = -1;  // the view height `layout` was made for
  while (wins.wind_now == k_win_alert && can_pump()) {
    // Laid out again when the view's height changes, and sized again every
    // frame: every start_win (a live resize runs one) puts back the window
    // table's size.
    const float view_h = std::floor(static_cast<float>(ogl_view.y_pix) / ogl_view.ui_scale);
    if (view_h != laid_out_for) {
      layout = lay_out_alert(texts, table_w, table_h, std::max(table_h, view_h));
      laid_out_for = view_h;
    }
    wins.set_size(table_w, layout.height);
    const float w = wins.wind_dx;
    OGL_plot_back_col();
    BTN_fillwin(1, 24);
    // The panel (drawn larger by its margins) stops above the button row, so
    // the button at y 18 stands clear of its edge.
    BTN_subwin(0, 16, -1, 45, -1, -1, "", nullptr, nullptr);

    std::string label;
    float button_x = static_cast<float>(static_cast<int>(w * 0.5f));
    if (!chooser) {
      const float cx = w * 0.5f, wrap = w * 0.9f;
      for (int i = 0; i < kAlertTexts; ++i)
        OGL_string(kColourText, cx, layout.y[i], layout.texts[i], wrap, charset_std, just_center,
                   1);
      label = tr("Understood");
      if (label_line) label = line4.substr(2, line4.size() - 4);
      if (link) {
        button_x = static_cast<float>(static_cast<int>(2.0f * w / 3.0f));
        const float more_x = static_cast<float>(static_cast<int>(w / 3.0f));
        if (dialog_button(more_x, 18, 0, tr("Learn More"))) {
          mnw.return_hit = 1;
          WIN_open_url(line4.c_str());
        }
      }
    } else {
      for (size_t i = 0; i < languages.size(); ++i)
        BTN_is_int(w * 0.5f - 25.0f, 200.0f - 20.0f * static_cast<float>(i), &mnw.language,
                   languages[i], UTL_lang_get_button(languages[i]));
      label = "Accept";
    }

    const int pressed = dialog_button(button_x, 18, 0, label);
    if (pressed || mnw.return_hit || (!chooser && mnw.escape_hit)) {
      mnw.escape_hit = mnw.return_hit = 0;
      if (mode == alert_error || mode == alert_fatal) return true;  // the caller ends the program
      wins.start_win(back_to);
      mnw.mouse_x = saved_x;
      mnw.mouse_y = saved_y;
    }
    if (wins.wind_now == k_win_alert) MACIBM_event_proc_once();
  }
  return true;
}

std::string BTN_shorten_middle(const std::string& text, float width) {
  // A measure rounds its text down to a whole pixel, while the text layer
  // breaks lines on the unrounded width: a unit of room per piece measured
  // keeps the line from wrapping after all.
  constexpr float kSlack = 1;
  if (OGL_measure_string(text) + kSlack <= width) return text;
  static const char kEllipsis[] = "...";
  const float room = std::max(0.0f, width - 3 * kSlack - OGL_measure_string(kEllipsis));
  const auto* begin = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = begin + text.size();
  const unsigned char* head_end = OGL_fit_forward(begin, end, room / 2);
  const unsigned char* tail_start =
      OGL_fit_reverse(head_end, end, room - OGL_measure_range(begin, head_end));
  return std::string(begin, head_end) + kEllipsis + std::string(tail_start, end);
}

std::string BTN_shorten_middle_to_lines(const std::string& text, int max_lines, float wrap) {
  int lines = 0;
  (void)OGL_string_end(0, text, wrap, charset_std, &lines);
  if (lines <= max_lines) return text;
  std::vector<size_t> starts;  // byte offset of each character
  for (size_t i = 0; i < text.size(); ++i)
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) starts.push_back(i);
  const auto kept = [&](size_t k) {  // the first and the last of k characters kept
    const size_t head = (k + 1) / 2, tail = k / 2;
    const size_t tail_start = tail > 0 ? starts[starts.size() - tail] : text.size();
    return text.substr(0, starts[head]) + "..." + text.substr(tail_start);
  };
  // The most characters kept that still fit (fewer than all of them: the
  // whole text does not).
  size_t lo = 0, hi = starts.size() - 1;
  while (lo < hi) {
    const size_t mid = lo + (hi - lo + 1) / 2;
    (void)OGL_string_end(0, kept(mid), wrap, charset_std, &lines);
    if (lines <= max_lines)
      lo = mid;
    else
      hi = mid - 1;
  }
  return kept(lo);
}

void BTN_select_alert_layout(int is_delete, btn_place_t out[5]) {
  const ins_select_texts t = select_alert_texts(is_delete);
  // A button needs its label's width and 21 units of caps; these are the
  // widths the window was drawn for in English.
  const auto need = [](const std::string& label, float least) {
    return std::max(least, std::ceil(OGL_measure_string(label)) + 21.0f);
  };
  constexpr float kGap = 10;
  constexpr float kUpper = 44, kLower = 20;  // rows 20 high, 4 apart
  const float first = std::max(need(t.change, 150), need(t.keep, 150));
  const float second = std::max(need(t.change_all, 270), need(t.keep_all, 270));
  const float cancel = need(t.cancel, 220);
  const float first_x = 10 + first / 2;
  const float second_x = 10 + first + kGap + second / 2;
  // Cancel stands apart at the right, but never beyond the window's edge.
  float window_w = 750, window_h = 0;
  const char* title = nullptr;
  (void)WIN_window_table_entry(k_win_select, &window_w, &window_h, &title);
  const float right_edge = window_w - 10;
  const float cancel_x = std::max(10 + first + kGap + second + 2 * kGap + cancel / 2,
                                  std::min(590.0f, right_edge - cancel / 2));
  out[0] = {first_x, kUpper, first};
  out[1] = {first_x, kLower, first};
  out[2] = {second_x, kUpper, second};
  out[3] = {second_x, kLower, second};
  out[4] = {cancel_x, kLower, cancel};
}

int BTN_select_alert_window(const std::string& path, int is_delete) {
  if (!can_pump()) return k_select_cancel;
  wins.start_win(k_win_select);
  while (wins.wind_now == k_win_select && can_pump()) {
    const ins_select_texts t = select_alert_texts(is_delete);  // translated every pass
    const float wrap = wins.wind_dx - 40.0f;
    OGL_plot_back_col();
    BTN_fillwin(1, 24);
    float y = OGL_string(kColourText, 20, 110, t.title, wrap, charset_std, just_left, 1);
    // One line, however long the path: the buttons stay clear of it.
    y = OGL_string(kColourText, 20, y - 10.0f, BTN_shorten_middle(path, wrap), wrap, charset_std,
                   just_left, 1);
    OGL_string(kColourText, 20, y - 10.0f, t.reason, wrap, charset_std, just_left, 1);

    btn_place_t places[5];
    BTN_select_alert_layout(is_delete, places);
    const std::string* const labels[] = {&t.change, &t.keep, &t.change_all, &t.keep_all, &t.cancel};
    static constexpr int results[] = {k_select_change, k_select_keep, k_select_change_all,
                                      k_select_keep_all, k_select_cancel};
    for (int i = 0; i < 5; ++i) {
      if (dialog_button(places[i].x, places[i].y, places[i].width, *labels[i])) {
        wins.start_win(k_win_main);
        return results[i];
      }
    }
    // Escape cancels. Return answers nothing: every other answer changes or
    // keeps the user's file, and none of them is the safe default.
    if (mnw.escape_hit) {
      mnw.escape_hit = mnw.return_hit = 0;
      wins.start_win(k_win_main);
      return k_select_cancel;
    }
    MACIBM_event_proc_once();
  }
  return k_select_cancel;
}

namespace {

// Set while a question with a way out waits for its answer; the close
// request asks for the way out through it.
bool s_way_out_shown = false;
bool s_way_out_asked = false;

// The question window 997: `message`, then `count` (2 or 3) buttons with
// their notes, top to bottom, each giving its entry of `results`. Return
// takes the first button; Escape and, with three buttons, the close request
// take `escape_result`.
int question_window(const std::string& message, const std::string* labels, const std::string* notes,
                    int count, const int* results, int escape_result) {
  if (!can_pump()) return 3;
  wins.start_win(k_win_abort);
  const bool way_out = count == 3;
  s_way_out_shown = way_out;
  s_way_out_asked = false;
  struct shown_t {
    ~shown_t() { s_way_out_shown = s_way_out_asked = false; }
  } shown;
  // Rows 25 units apart, the last at the place of the second of two.
  const float first_y = 31.0f + 25.0f * static_cast<float>(count - 1);
  while (wins.wind_now == k_win_abort && can_pump()) {
    const float w = wins.wind_dx;
    OGL_plot_back_col();
    BTN_fillwin(1, 24);
    OGL_string(kColourText, 20, 160, message, w - 40.0f, charset_std, just_left, 1);
    for (int i = 0; i < count; ++i)
      OGL_string(kColourText, 150, first_y - 25.0f * static_cast<float>(i) - 3.0f, notes[i],
                 w - 210.0f, charset_std, just_left, 1);
    for (int i = 0; i < count; ++i)
      if (dialog_button(96, first_y - 25.0f * static_cast<float>(i), 100, labels[i])) {
        wins.start_win(k_win_main);
        return results[i];
      }
    // The flags are spent here, not passed to the page below.
    if (mnw.return_hit || mnw.escape_hit || s_way_out_asked) {
      const int answer = mnw.return_hit && !s_way_out_asked ? results[0] : escape_result;
      mnw.escape_hit = mnw.return_hit = 0;
      wins.start_win(k_win_main);
      return answer;
    }
    MACIBM_event_proc_once();
  }
  return 3;
}

}  // namespace

int BTN_abort_alert_window(const std::string& message, const std::string& label1,
                           const std::string& note1, const std::string& label2,
                           const std::string& note2) {
  // Return takes the first button, Escape the second (the one that goes on
  // as before).
  const std::string labels[] = {label1, label2};
  const std::string notes[] = {note1, note2};
  static constexpr int results[] = {1, 0};
  return question_window(message, labels, notes, 2, results, 0);
}

int BTN_choice_alert_window(const std::string& message, const std::string& label1,
                            const std::string& note1, const std::string& label2,
                            const std::string& note2, const std::string& label3,
                            const std::string& note3) {
  // Return takes the first button; Escape, as it cancels elsewhere, and the
  // close request take the way out, never an answer.
  const std::string labels[] = {label1, label2, label3};
  const std::string notes[] = {note1, note2, note3};
  static constexpr int results[] = {1, 0, 2};
  const int answer = question_window(message, labels, notes, 3, results, 2);
  return answer == 3 ? 2 : answer;
}

bool BTN_question_close_request() {
  if (!s_way_out_shown || wins.wind_now != k_win_abort) return false;
  s_way_out_asked = true;
  return true;
}

bool BTN_modal_question_is_up() {
  const int w = wins.wind_now;
  return w == k_win_alert || w == k_win_select || w == k_win_abort;
}
