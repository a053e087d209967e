// The scripted user of whole-program tests.
#include "app/Installer-f/ins_common/ins_script.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "app/Installer-f/ins_common/ins_driver.h"
#include "app/Installer-f/utils/ins_questions.h"
#include "core/GUI/wins.h"
#include "core/ui/alert.h"
#include "core/ui/dialogs.h"
#include "core/ui/hl_init.h"
#include "core/ui/window_ids.h"

namespace {

using clock_type = std::chrono::steady_clock;

struct seen_widget {
  int kind;  // 0 check box, 1 push button, 2 text field, 3 pop-up list
  float x, y;
  std::string label;
};

struct script_state {
  ins_ui_hooks base;
  ins_ui_hooks table;
  std::vector<std::string> lines;
  size_t pc = 0;
  FILE* trace = nullptr;
  std::string shots;
  std::vector<seen_widget> last, current;
  std::string title, body, logged_title, logged_body;
  float progress = -1;  // the last frame's bar and label
  std::string progress_label;
  std::string last_watch;  // the last WATCH line written
  int release_pending = 0;
  float press_x = 0, press_y = 0;
  clock_type::time_point step_start = clock_type::now();
  int step_frames = 0;
  int page_frames = 0;  // frames since the page last changed
  bool shot_written = false;
  bool finished = false;
  // Real clicks asked for so far ("XCLICK" lines), and whether this step
  // asked for one and waits for the test to have sent it.
  int x_clicks = 0;
  bool x_click_asked = false;
  // A pop-up choice or field text to apply when that widget is next drawn.
  std::string pending_label;
  int pending_index = -1;
  std::string pending_text;
  bool pending_is_text = false;
  // The text of each field as last drawn, by label.
  std::vector<std::pair<std::string, std::string>> fields;
  // The answer to the next modified-file question (0: none), given at the
  // seam, or by a real click in the question window.
  int select_answer = 0;
  int window_answer = 0;
  // The button (1 or 2) to click in the next two-button question, 0: none.
  int confirm_button = 0;
  const ins_question_provider* base_questions = nullptr;
  ins_question_provider questions;
};

script_state* s_script = nullptr;  // main thread; lives to the end of the run

void trace_line(const std::string& text) {
  std::fputs(text.c_str(), s_script->trace);
  std::fputc('\n', s_script->trace);
  std::fflush(s_script->trace);
}

std::string escaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n')
      out += "\\n";
    else if (c == '\t')
      out += ' ';
    else
      out += c;
  }
  return out;
}

void next_step() {
  s_script->pc++;
  s_script->step_start = clock_type::now();
  s_script->step_frames = 0;
  s_script->shot_written = false;
  s_script->x_click_asked = false;
}

void fail(const std::string& why) {
  trace_line("FAIL " + why);
  s_script->finished = true;
  if (s_script->base.quit_app) s_script->base.quit_app();
}

bool timed_out(double seconds) {
  return clock_type::now() - s_script->step_start > std::chrono::duration<double>(seconds);
}

void press_at(float x, float y) {
  mnw.mouse_x = x;
  mnw.mouse_y = y;
  mnw.went_down[0] = 1;
  mnw.held[0] = 1;
  s_script->press_x = x;
  s_script->press_y = y;
  s_script->release_pending = 1;
}

// Asks the test to click at the window pixel of interface point (x, y) with a
// real X event (the window's pixels count from its top-left corner).
void x_click_at(float x, float y) {
  float w, h, ox, oy;
  ui_view_size(&w, &h);
  ui_window_offset(&ox, &oy);
  trace_line("XCLICK " + std::to_string(static_cast<int>(x + ox)) + " " +
             std::to_string(static_cast<int>(h - (y + oy))));
  ++s_script->x_clicks;
  s_script->x_click_asked = true;
}

void run_step();

// One script line being played: its command word, what follows it, and the
// whole line for failure messages. Commands that share a handler tell
// themselves apart by `cmd`.
struct step_line {
  const std::string& cmd;
  const std::string& arg;
  const std::string& line;
};

// After a step asked for a real click: true while it waits for the test to
// have sent it, which the test says by writing the count of clicks it has
// sent to DIR/xclicks.sent. The next line then never runs before the click
// is in the window's queue, however slowly the test gets to it. Without DIR
// nothing answers, and the step ends on the next frame.
bool waiting_for_x_click(const step_line& l) {
  script_state& s = *s_script;
  if (!s.x_click_asked) return false;
  int sent = 0;
  if (!s.shots.empty()) {
    if (FILE* f = std::fopen((s.shots + "/xclicks.sent").c_str(), "r")) {
      if (std::fscanf(f, "%d", &sent) != 1) sent = 0;
      std::fclose(f);
    }
  }
  if (s.shots.empty() || sent >= s.x_clicks)
    next_step();
  else if (timed_out(30))
    fail(l.line + " (the test sent no click)");
  return true;
}

void step_page(const step_line& l) {
  script_state& s = *s_script;
  if (s.title.find(l.arg) != std::string::npos || s.body.find(l.arg) != std::string::npos) {
    next_step();
    // A freeze right after the wait catches a page that may pass at once:
    // the frame on the screen is the one that showed it.
    if (s.pc < s.lines.size() && s.lines[s.pc].rfind("freeze ", 0) == 0) run_step();
  } else if (timed_out(60)) {
    fail(l.line + " (title: " + s.title + ")");
  }
}

// click / xclick
void step_click(const step_line& l) {
  if (waiting_for_x_click(l)) return;
  for (const seen_widget& w : s_script->last) {
    if (w.label.rfind(l.arg, 0) != 0) continue;
    // Check boxes are hit around (x, y + 4); push buttons around their centre.
    const float y = w.kind == 0 ? w.y + 4 : w.y;
    if (l.cmd == "click") {
      press_at(w.x, y);
      next_step();
    } else {
      x_click_at(w.x, y);
    }
    return;
  }
  if (timed_out(30)) fail(l.line + " (no such widget)");
}

void step_xsweep(const step_line& l) {
  float x0, y0, x1, y1;
  if (ins_bar_box(irect_next, &x0, &y0, &x1, &y1)) {
    float w, h, ox, oy;
    ui_view_size(&w, &h);
    ui_window_offset(&ox, &oy);
    trace_line("XSWEEP " + std::to_string(std::atoi(l.arg.c_str())) + " " +
               std::to_string(static_cast<int>((x0 + x1) / 2 + ox)) + " " +
               std::to_string(static_cast<int>(h - ((y0 + y1) / 2 + oy))));
    next_step();
  } else if (timed_out(30)) {
    fail(l.line + " (not drawn)");
  }
}

void step_xtype(const step_line& l) {
  trace_line("XTYPE " + l.arg);
  next_step();
}

void step_field(const step_line& l) {
  const size_t sep = l.arg.find(" := ");
  const std::string label = l.arg.substr(0, sep);
  const std::string want = sep == std::string::npos ? "" : l.arg.substr(sep + 4);
  std::string holds;
  for (const auto& f : s_script->fields) {
    if (f.first.rfind(label, 0) != 0) continue;
    if (f.second == want) {
      next_step();
      return;
    }
    holds = f.second;
  }
  if (timed_out(60)) fail(l.line + " (holds: " + holds + ")");
}

// next / back / quit / prefs, and xnext: the bottom bar's pictures.
void step_bar_picture(const step_line& l) {
  const interface_rect_t kind = l.cmd == "next" || l.cmd == "xnext" ? irect_next
                                : l.cmd == "back"                   ? irect_back
                                : l.cmd == "quit"                   ? irect_quit
                                                                    : irect_prefs;
  if (waiting_for_x_click(l)) return;
  float x0, y0, x1, y1;
  if (ins_bar_box(kind, &x0, &y0, &x1, &y1)) {
    if (l.cmd == "xnext") {
      x_click_at((x0 + x1) / 2, (y0 + y1) / 2);
    } else {
      press_at((x0 + x1) / 2, (y0 + y1) / 2);
      next_step();
    }
  } else if (timed_out(30)) {
    fail(l.line + " (not drawn)");
  }
}

void step_shot(const step_line& l) {
  script_state& s = *s_script;
  if (!s.shot_written) {
    // A few frames, so the page is on the screen after its buffer swap.
    if (s.page_frames < 4 || s.step_frames < 4) return;
    trace_line("SHOT " + l.arg);
    s.shot_written = true;
    s.step_start = clock_type::now();
    return;
  }
  struct stat st;
  if (s.shots.empty() || stat((s.shots + "/" + l.arg + ".png").c_str(), &st) == 0)
    next_step();
  else if (timed_out(30))
    fail(l.line + " (no screenshot came)");
}

void step_return(const step_line&) {
  mnw.return_hit = 1;  // as the key handler does for the key
  next_step();
}

// choose N LABEL / set LABEL := TEXT: the change waits for the widget's next
// drawing (text_list / text_field below).
void step_choose_or_set(const step_line& l) {
  script_state& s = *s_script;
  std::string label = l.arg;
  if (l.cmd == "choose") {
    const size_t sp = l.arg.find(' ');
    s.pending_index = std::atoi(l.arg.substr(0, sp).c_str());
    label = sp == std::string::npos ? "" : l.arg.substr(sp + 1);
    s.pending_is_text = false;
  } else {
    const size_t sep = l.arg.find(" := ");
    label = l.arg.substr(0, sep);
    s.pending_text = sep == std::string::npos ? "" : l.arg.substr(sep + 4);
    s.pending_is_text = true;
  }
  for (const seen_widget& w : s.last) {
    if (w.kind != (s.pending_is_text ? 2 : 3) || w.label.rfind(label, 0) != 0) continue;
    s.pending_label = w.label;
    next_step();
    return;
  }
  if (timed_out(30)) fail(l.line + " (no such widget)");
}

// answer / xanswer
void step_answer(const step_line& l) {
  static const struct {
    const char* word;
    int answer;
  } k_answers[] = {{"change", k_select_change},
                   {"keep", k_select_keep},
                   {"cancel", k_select_cancel},
                   {"change_all", k_select_change_all},
                   {"keep_all", k_select_keep_all}};
  int answer = 0;
  for (const auto& a : k_answers)
    if (l.arg == a.word) answer = a.answer;
  (l.cmd == "answer" ? s_script->select_answer : s_script->window_answer) = answer;
  if (answer == 0)
    fail("unknown answer: " + l.line);
  else
    next_step();
}

void step_xbutton(const step_line& l) {
  const int button = std::atoi(l.arg.c_str());
  if (button < 1 || button > 3) {
    fail("unknown button: " + l.line);
    return;
  }
  s_script->confirm_button = button;
  next_step();
}

void step_freeze(const step_line& l) {
  const script_state& s = *s_script;
  // The main thread waits here, so the screen keeps the last frame while
  // the test takes it.
  trace_line("SHOT " + l.arg);
  struct stat st;
  while (!s.shots.empty() && stat((s.shots + "/" + l.arg + ".png").c_str(), &st) != 0) {
    if (timed_out(30)) {
      fail(l.line + " (no screenshot came)");
      return;
    }
    usleep(20000);
  }
  next_step();
}

void step_watch(const step_line& l) {
  script_state& s = *s_script;
  if (s.title.find(l.arg) == std::string::npos && s.body.find(l.arg) == std::string::npos) {
    next_step();
    return;
  }
  char figure[32];
  std::snprintf(figure, sizeof figure, "%.4f", s.progress < 0 ? -1.0 : s.progress);
  const std::string watched =
      "WATCH " + std::string(figure) + "\t" + escaped(s.progress_label) + "\t" + escaped(s.body);
  if (watched != s.last_watch) {
    trace_line(watched);
    s.last_watch = watched;
  }
}

void step_frames(const step_line& l) {
  if (s_script->step_frames >= std::atoi(l.arg.c_str())) next_step();
}

void step_end(const step_line&) {
  trace_line("DONE");
  next_step();
}

// The script's commands (ins_script.h lists what each does).
const struct {
  const char* name;
  void (*run)(const step_line&);
} k_commands[] = {
    {"page", &step_page},         {"click", &step_click},          {"xclick", &step_click},
    {"xsweep", &step_xsweep},     {"xtype", &step_xtype},          {"field", &step_field},
    {"next", &step_bar_picture},  {"back", &step_bar_picture},     {"quit", &step_bar_picture},
    {"xnext", &step_bar_picture}, {"prefs", &step_bar_picture},    {"shot", &step_shot},
    {"return", &step_return},     {"choose", &step_choose_or_set}, {"set", &step_choose_or_set},
    {"answer", &step_answer},     {"xanswer", &step_answer},       {"xbutton", &step_xbutton},
    {"freeze", &step_freeze},     {"watch", &step_watch},          {"frames", &step_frames},
    {"end", &step_end},
};

// Plays the current line for one frame: a wait looks again each frame, an
// action acts once and goes on to the next line.
void run_step() {
  script_state& s = *s_script;
  if (s.finished) return;
  while (s.pc < s.lines.size() && (s.lines[s.pc].empty() || s.lines[s.pc][0] == '#')) next_step();
  if (s.pc >= s.lines.size()) return;
  const std::string& line = s.lines[s.pc];
  const size_t blank = line.find(' ');
  const std::string cmd = line.substr(0, blank);
  const std::string arg = blank == std::string::npos ? "" : line.substr(blank + 1);
  ++s.step_frames;
  for (const auto& c : k_commands) {
    if (cmd != c.name) continue;
    c.run(step_line{cmd, arg, line});
    return;
  }
  fail("unknown command: " + line);
}

void before_frame() {
  script_state& s = *s_script;
  s.last.swap(s.current);
  s.current.clear();
  if (s.base.before_frame) s.base.before_frame();
  // The scripted user acts between frames: keep them coming at 30 a second.
  if (!s.finished && s.base.want_frame_ms) s.base.want_frame_ms(33);
  if (s.release_pending) {
    // The release that completes a push button's click, over the same place.
    mnw.mouse_x = s.press_x;
    mnw.mouse_y = s.press_y;
    mnw.went_up[0] = 1;
    mnw.held[0] = 0;
    s.release_pending = 0;
    return;
  }
  run_step();
}

void page_shown(const std::string& title, const std::string& body) {
  script_state& s = *s_script;
  if (s.base.page_shown) s.base.page_shown(title, body);
  s.title = title;
  s.body = body;
  ++s.page_frames;
  if (title != s.logged_title || body.substr(0, 40) != s.logged_body.substr(0, 40)) {
    s.logged_title = title;
    s.logged_body = body;
    s.page_frames = 0;
    trace_line("PAGE " + title + "\t" + escaped(body));
  }
}

void progress_shown(float progress, const std::string& label) {
  script_state& s = *s_script;
  if (s.base.progress_shown) s.base.progress_shown(progress, label);
  s.progress = progress;
  s.progress_label = label;
}

int check_box(float x, float y, int* value, const std::string& label, int radio) {
  s_script->current.push_back({0, x, y, label});
  return s_script->base.check_box ? s_script->base.check_box(x, y, value, label, radio) : 0;
}

int button(float x, float y, float width, int lit, int mode, const std::string& label,
           const std::string& note) {
  s_script->current.push_back({1, x, y, label});
  return s_script->base.button ? s_script->base.button(x, y, width, lit, mode, label, note) : 0;
}

int text_field(float x, float y, std::string* text, int max_len, const std::string& label,
               float width, int take_focus) {
  script_state& s = *s_script;
  s.current.push_back({2, x, y, label});
  int changed =
      s.base.text_field ? s.base.text_field(x, y, text, max_len, label, width, take_focus) : 0;
  if (s.pending_is_text && !s.pending_label.empty() && label == s.pending_label) {
    *text = s.pending_text;
    if (max_len >= 0 && text->size() > static_cast<size_t>(max_len)) text->resize(max_len);
    s.pending_label.clear();
    changed = 1;
  }
  bool known = false;
  for (auto& f : s.fields)
    if (f.first == label) {
      f.second = *text;
      known = true;
    }
  if (!known) s.fields.emplace_back(label, *text);
  return changed;
}

int text_list(float x, float y, int* index, const std::string& items, const std::string& label,
              char separator) {
  script_state& s = *s_script;
  s.current.push_back({3, x, y, label});
  int chosen = s.base.text_list ? s.base.text_list(x, y, index, items, label, separator) : 0;
  if (!s.pending_is_text && !s.pending_label.empty() && label == s.pending_label) {
    *index = s.pending_index;
    s.pending_label.clear();
    chosen = 1;
  }
  return chosen;
}

int radio_int(float x, float y, int* value, int n, const std::string& label) {
  s_script->current.push_back({0, x, y, label});
  return s_script->base.radio_int ? s_script->base.radio_int(x, y, value, n, label) : 0;
}

// Asks the test for a real click at point (x, y) of window `window` (its
// layout, in its interface units), placed as the window set-up centres that
// window in the view.
void click_in_window(int window, float x, float y) {
  float dx = 0, dy = 0;
  const char* title = nullptr;
  if (!WIN_window_table_entry(window, &dx, &dy, &title)) return;
  const float scale = ogl_view.ui_scale > 0 ? ogl_view.ui_scale : 1.0f;
  const float w = static_cast<float>(ogl_view.x_pix), h = static_cast<float>(ogl_view.y_pix);
  const float w_centre = (2.0f * h < w && w < 3.0f * h) ? w / 2.0f : w;
  const float ox = WIN_centre_offset(w_centre, dx, scale);
  const float oy = WIN_centre_offset(h, dy, scale);
  trace_line("XCLICK " + std::to_string(static_cast<int>((x + ox) * scale)) + " " +
             std::to_string(static_cast<int>(h - (y + oy) * scale)));
  ++s_script->x_clicks;
}

// Asks the test for a real click on the question window's button for
// `answer`: its centre in window 996, where the window lays it out.
void click_question_button(int answer, int is_delete) {
  static const int k_answers[5] = {k_select_change, k_select_keep, k_select_change_all,
                                   k_select_keep_all, k_select_cancel};
  btn_place_t places[5];
  BTN_select_alert_layout(is_delete, places);
  for (int i = 0; i < 5; ++i)
    if (k_answers[i] == answer) click_in_window(k_win_select, places[i].x, places[i].y);
}

int select_question(void*, const std::string& path, int is_delete) {
  script_state& s = *s_script;
  trace_line("QUESTION " + path);
  if (s.select_answer != 0) {
    const int answer = s.select_answer;
    s.select_answer = 0;
    return answer;
  }
  if (s.window_answer != 0) {
    click_question_button(s.window_answer, is_delete);
    s.window_answer = 0;
  }
  const ins_question_provider* b = s.base_questions;
  return b != nullptr && b->select != nullptr ? b->select(b->ctx, path, is_delete)
                                              : k_select_cancel;
}

int abort_question(void*, const std::string& message, const std::string& label1,
                   const std::string& note1, const std::string& label2, const std::string& note2) {
  script_state& s = *s_script;
  trace_line("ASK " + escaped(message));
  if (s.confirm_button != 0) {
    // The centres of the window's two buttons (core/ui/dialogs.cpp): 1 the
    // upper, any other the lower.
    click_in_window(k_win_abort, 96, s.confirm_button == 1 ? 56 : 31);
    s.confirm_button = 0;
  }
  const ins_question_provider* b = s.base_questions;
  return b != nullptr && b->abort != nullptr
             ? b->abort(b->ctx, message, label1, note1, label2, note2)
             : 3;
}

int choice_question(void*, const std::string& message, const std::string& label1,
                    const std::string& note1, const std::string& label2, const std::string& note2,
                    const std::string& label3, const std::string& note3) {
  script_state& s = *s_script;
  trace_line("ASK " + escaped(message));
  if (s.confirm_button != 0) {
    // The centres of the window's three buttons, top to bottom
    // (core/ui/dialogs.cpp).
    click_in_window(k_win_abort, 96, 81.0f - 25.0f * static_cast<float>(s.confirm_button - 1));
    s.confirm_button = 0;
  }
  const ins_question_provider* b = s.base_questions;
  return b != nullptr && b->choice != nullptr
             ? b->choice(b->ctx, message, label1, note1, label2, note2, label3, note3)
             : 2;
}

// Each alert window is written to the trace as it opens, before its first
// frame; the window itself is the shell's.
bool alert_window(const std::string& line1, const std::string& line2, const std::string& line3,
                  const std::string& line4, MACIBM_alert_mode_t mode, const std::string& location) {
  trace_line("ALERT " + escaped(line1) + "\t" + escaped(line2));
  return MACIBM_alert_window(line1, line2, line3, line4, mode, location);
}

void open_url_and_quit(void*, const std::string& url) {
  const ins_question_provider* b = s_script->base_questions;
  if (b != nullptr && b->open_url_and_quit != nullptr) b->open_url_and_quit(b->ctx, url);
}

}  // namespace

bool ins_script_start(const ins_ui_hooks& base, const std::string& script_path,
                      const std::string& trace_path, const std::string& shots_dir) {
  std::ifstream in(script_path);
  if (!in) return false;
  FILE* trace = std::fopen(trace_path.c_str(), "w");
  if (trace == nullptr) return false;
  auto* s = new script_state;
  s->base = base;
  s->trace = trace;
  s->shots = shots_dir;
  for (std::string line; std::getline(in, line);) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    s->lines.push_back(line);
  }
  s->table = base;
  s->table.before_frame = &before_frame;
  s->table.page_shown = &page_shown;
  s->table.progress_shown = &progress_shown;
  s->table.check_box = &check_box;
  s->table.button = &button;
  s->table.text_field = &text_field;
  s->table.text_list = &text_list;
  s->table.radio_int = &radio_int;
  // Modified-file questions pass through the script (which may answer them)
  // to the provider installed before it (not to a replaced script's).
  const ins_question_provider* before = ins_get_question_provider();
  if (s_script != nullptr) {  // a second script replaces the first
    if (before == &s_script->questions) before = s_script->base_questions;
    std::fclose(s_script->trace);
    delete s_script;
  }
  s_script = s;
  ins_ui_set_hooks(&s->table);
  s->base_questions = before;
  s->questions.select = &select_question;
  s->questions.abort = &abort_question;
  s->questions.choice = &choice_question;
  s->questions.open_url_and_quit = &open_url_and_quit;
  ins_set_question_provider(&s->questions);
  MACIBM_alert_set_window(&alert_window);
  return true;
}
