// The alert window's layout, drawn on a real GL context and measured: the
// text layer reports the box of every line it draws (from the baseline less
// the font's descent to the baseline plus its ascent), the toolkit the box of
// every panel and button, and the frame is read back.
//
// Every alert the program raises (as tools/list_ui_texts.py --alerts lists
// them, with every choice of text a line has) is drawn in every language,
// its run-time values (paths, reasons, hosts) replaced by a long path: the
// longest the install destination page makes (a 256-byte folder name in the
// desktop folder), and one as long as Linux allows (4095 bytes). Each line
// must start below the end of the one before, inside the window and above
// its button row, the window must fit the view, and the ink read back must
// agree: nothing outside the window, nothing outside the lines' boxes, and a
// band of empty rows between one text and the next.
#include <GL/gl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "core/OGL/OGL_text.h"
#include "core/OGL/OGL_transform.h"
#include "core/files/err_code.h"
#include "core/installer/ins_question_provider.h"
#include "core/installer/ins_registry.h"
#include "core/ui/alert.h"
#include "core/ui/butn.h"
#include "core/ui/dialogs.h"
#include "core/ui/hl_display.h"
#include "core/ui/hl_frame.h"
#include "core/utils/runtime_records.h"
#include "core/utils/translate.h"
#include "support/scratch_dir.h"
#include "widget_fixture.h"

namespace {

constexpr int k_languages = 8;
const char* const k_language_names[k_languages] = {"English", "French",  "German",     "Russian",
                                                   "Italian", "Spanish", "Portuguese", "Japanese"};

// The alert window of the window table, and the panel's bottom edge: the
// button row lies below it.
constexpr float k_table_w = 420, k_table_h = 260;
constexpr float k_panel_bottom = 45;

// ---- the alerts of the program, from the list tool ----

// One piece of a line: 'T' an English text shown translated, 'S' a text
// shown as it is, 'V' a value known when the program runs.
struct piece {
  char kind;
  std::string text;
};
using alert_line = std::vector<piece>;

struct listed_alert {
  int mode = 1;
  std::string where;                   // source file:line of the call
  std::vector<alert_line> choices[4];  // each line's texts, one per choice
};

std::string unescape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 1 < s.size() && (s[i + 1] == 'n' || s[i + 1] == 'r')) {
      out += s[i + 1] == 'n' ? '\n' : '\r';
      ++i;
    } else {
      out += s[i];
    }
  }
  return out;
}

struct alert_list {
  std::vector<listed_alert> alerts;
  std::string failure;  // empty when the tool ran and its output was read
};

// The alerts the list tool finds in the source tree at `root`; its output
// as it came through `output` when not null.
alert_list list_alerts(const std::string& root, std::string* output = nullptr) {
  alert_list l;
  const std::string cmd =
      "python3 '" SKR_SOURCE_DIR "/tools/list_ui_texts.py' --root '" + root + "' --alerts 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) {
    l.failure = "cannot start " + cmd;
    return l;
  }
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  if (output != nullptr) *output = out;
  if (const int status = pclose(p); status != 0) {
    l.failure = "the list tool failed (" + std::to_string(status) + "): " + out;
    return l;
  }
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind("ALERT ", 0) == 0) {
      listed_alert a;
      std::istringstream fields(line.substr(6));
      fields >> a.mode >> a.where;
      l.alerts.push_back(a);
      continue;
    }
    const int n_line = line.size() >= 5 && line.rfind("LINE", 0) == 0 ? line[4] - '0' : 0;
    if (n_line < 1 || n_line > 4 || l.alerts.empty()) {
      l.failure += "unexpected line from the list tool: " + line + "\n";
      continue;
    }
    alert_line pieces;
    size_t at = 5;
    while (at < line.size()) {
      if (line[at] != '\t' || at + 3 > line.size() || line[at + 2] != ':') {
        l.failure += "bad piece in: " + line + "\n";
        break;
      }
      const size_t next = std::min(line.find('\t', at + 1), line.size());
      pieces.push_back({line[at + 1], unescape(line.substr(at + 3, next - at - 3))});
      at = next;
    }
    l.alerts.back().choices[n_line - 1].push_back(pieces);
  }
  return l;
}

const alert_list& program_alerts() {
  static const alert_list s_list = list_alerts(SKR_SOURCE_DIR);
  return s_list;
}

// Line n of choice `choice` (the choices of a line taken in turn), with its
// values replaced by `value`.
std::string line_text(const listed_alert& a, int n, size_t choice, const std::string& value) {
  const std::vector<alert_line>& choices = a.choices[n];
  if (choices.empty()) return std::string();
  std::string s;
  for (const piece& p : choices[choice % choices.size()])
    s += p.kind == 'T' ? UTL_translate_string(p.text) : p.kind == 'S' ? p.text : value;
  return s;
}

// The longest path the install destination page makes: its install name
// field takes 256 bytes, in the desktop folder, with the copy's mark inside.
std::string page_path() {
  return "/home/someone/Desktop/" + std::string(256, 'W') + "/.skyrend_install\\unfinished";
}

// A path as long as Linux allows (PATH_MAX less its terminating zero).
std::string longest_path() {
  std::string p;
  while (p.size() < 4095) p += "/A folder with a rather long name";
  return p.substr(0, 4095);
}

std::string without_spaces(const std::string& s) {
  std::string out;
  for (char c : s)
    if (c != ' ' && c != '\n' && c != '\r') out += c;
  return out;
}

// ---- one drawn frame ----

struct drawn {
  int kind;  // btn_box_kind_t, or k_text
  float x0, y0, x1, y1;
  std::string text;
};
constexpr int k_text = -1;

struct frame {
  std::vector<drawn> items;
  float w = 0, h = 0;          // the window, units
  float x_off = 0, y_off = 0;  // its place in the view
  int view_w = 0, view_h = 0;
  int window = 0;
  int read_w = 0, read_h = 0;       // the pixels read back: the GL viewport
  std::vector<unsigned char> rgba;  // read_w x read_h, bottom row first
};

std::vector<drawn> g_items;
std::vector<frame> g_frames;
std::function<void()> g_after_frame;  // what the user does after each frame

void on_box(btn_box_kind_t kind, float x0, float y0, float x1, float y1) {
  g_items.push_back({kind, x0, y0, x1, y1, ""});
}

void on_line(float x0, float y0, float x1, float y1, const unsigned char* b,
             const unsigned char* e) {
  g_items.push_back({k_text, x0, y0, x1, y1, std::string(b, e)});
}

// The event pump of the alert's loop: keeps the frame just drawn, then acts
// as the user (by default the window goes away, as if answered).
void capture_pass(int (*)(), void (*)()) {
  frame f;
  f.items.swap(g_items);
  f.w = wins.wind_dx;
  f.h = wins.wind_dy;
  f.x_off = ogl_view.x_off;
  f.y_off = ogl_view.y_off;
  f.view_w = ogl_view.x_pix;
  f.view_h = ogl_view.y_pix;
  f.window = wins.wind_now;
  GLint viewport[4];
  glGetIntegerv(GL_VIEWPORT, viewport);
  f.read_w = viewport[2];
  f.read_h = viewport[3];
  f.rgba.resize(static_cast<size_t>(f.read_w) * f.read_h * 4);
  glReadPixels(0, 0, f.read_w, f.read_h, GL_RGBA, GL_UNSIGNED_BYTE, f.rgba.data());
  g_frames.push_back(std::move(f));
  if (g_after_frame)
    g_after_frame();
  else
    wins.start_win(0);
}

// The alert's own lines: the texts drawn after the window's background and
// its panel, before the first button.
std::vector<drawn> alert_lines(const frame& f) {
  std::vector<drawn> out;
  int panels = 0;
  for (const drawn& d : f.items) {
    if (d.kind == btn_box_panel) ++panels;
    if (d.kind == btn_box_button) break;
    if (d.kind == k_text && panels >= 2) out.push_back(d);
  }
  return out;
}

std::string describe(const drawn& d) {
  std::ostringstream o;
  o << "\"" << d.text << "\" [" << d.x0 << "," << d.y0 << " - " << d.x1 << "," << d.y1 << "]";
  return o.str();
}

// Everything wrong with the alert frame `f`.
std::vector<std::string> alert_faults(const frame& f) {
  const int gl_w = f.read_w, gl_h = f.read_h;
  std::vector<std::string> faults;
  const auto fault = [&](const std::string& s) { faults.push_back(s); };
  if (f.window != 994) fault("window " + std::to_string(f.window) + " was drawn");
  if (f.w != k_table_w) fault("the window is " + std::to_string(f.w) + " wide");
  if (f.h < k_table_h) fault("the window is only " + std::to_string(f.h) + " high");
  if (f.y_off < 0 || f.y_off + f.h > f.view_h || f.x_off < 0 || f.x_off + f.w > f.view_w)
    fault("the window " + std::to_string(f.w) + " x " + std::to_string(f.h) + " at (" +
          std::to_string(f.x_off) + ", " + std::to_string(f.y_off) + ") leaves the view");

  // The lines' boxes: inside the panel, above the button row, each wholly
  // below the one drawn before it. The lines of one wrapped text are a line
  // height apart, which the font's own ascent and descent may overlap.
  const float line_height = OGL_text_line_height();
  const auto same_text = [&](const drawn& above, const drawn& below) {
    return std::fabs(above.y0 - below.y0 - line_height) < 0.001f;
  };
  const std::vector<drawn> lines = alert_lines(f);
  if (lines.empty()) fault("no line was drawn");
  for (size_t i = 0; i < lines.size(); ++i) {
    const drawn& l = lines[i];
    if (l.x0 < 0 || l.x1 > f.w || l.y0 < k_panel_bottom || l.y1 > f.h - 28)
      fault(describe(l) + " is not inside the window above its button row");
    if (i > 0 && !same_text(lines[i - 1], l) && l.y1 > lines[i - 1].y0)
      fault(describe(l) + " overlaps the line above it, " + describe(lines[i - 1]));
  }

  // The ink read back. Panels and buttons are drawn black (the skin tint),
  // text white: every lit pixel lies in the window, in the box of a line
  // (the window's title and the button labels included; a pixel of slack
  // for glyphs that reach past their font's ascent or descent).
  const auto lit = [&](int x, int y) {
    const unsigned char* p = &f.rgba[(static_cast<size_t>(y) * gl_w + x) * 4];
    return p[0] > 0 || p[1] > 0 || p[2] > 0;
  };
  int outside_window = 0, outside_lines = 0;
  for (int y = 0; y < gl_h; ++y) {
    for (int x = 0; x < gl_w; ++x) {
      if (!lit(x, y)) continue;
      const float ux = static_cast<float>(x) - f.x_off, uy = static_cast<float>(y) - f.y_off;
      if (ux < 0 || uy < 0 || ux >= f.w || uy >= f.h) {
        ++outside_window;
        continue;
      }
      bool in_a_line = false;
      for (const drawn& d : f.items)
        in_a_line = in_a_line || (d.kind == k_text && ux >= d.x0 - 2 && ux < d.x1 + 2 &&
                                  uy >= d.y0 - 1 && uy < d.y1 + 1);
      if (!in_a_line) ++outside_lines;
    }
  }
  if (outside_window > 0) fault(std::to_string(outside_window) + " pixels lit outside the window");
  if (outside_lines > 0) fault(std::to_string(outside_lines) + " pixels lit outside every line");

  // Between one text and the next, rows of no ink at all across the window.
  for (size_t i = 1; i < lines.size(); ++i) {
    if (same_text(lines[i - 1], lines[i])) continue;
    const int top = static_cast<int>(std::ceil(lines[i].y1 + f.y_off + 1));
    const int bottom = static_cast<int>(std::floor(lines[i - 1].y0 + f.y_off - 1));
    if (bottom < top) {
      fault("no empty row between " + describe(lines[i - 1]) + " and " + describe(lines[i]));
      continue;
    }
    for (int y = top; y < bottom; ++y)
      for (int x = static_cast<int>(f.x_off); x < static_cast<int>(f.x_off + f.w); ++x)
        if (y >= 0 && y < gl_h && x >= 0 && x < gl_w && lit(x, y)) {
          fault("ink at row " + std::to_string(y) + " between " + describe(lines[i - 1]) + " and " +
                describe(lines[i]));
          y = bottom;
          break;
        }
  }
  return faults;
}

// ---- the fixture ----

class AlertWindow : public WidgetGLTest {
 protected:
  void SetUp() override {
    WidgetGLTest::SetUp();
    if (HasFatalFailure()) return;
    saved_hooks = g_frame_hooks;
    g_frame_hooks = MACIBM_frame_hooks_t{};
    g_frame_hooks.event_loop_once = &capture_pass;
    BTN_install_dialogs();
    btn_hooks.box = &on_box;
    g_ogl_text_hooks.line_drawn = &on_line;
    colr.col_assign(61, 0, 0, 0);  // panels and buttons black: only text lights a pixel
    OGL_pix_specs(0);
    wins.start_win(0);
    g_items.clear();
    g_frames.clear();
    g_after_frame = nullptr;
  }
  void TearDown() override {
    g_ogl_text_hooks.line_drawn = nullptr;
    g_after_frame = nullptr;
    ins_set_question_provider(nullptr);
    MACIBM_alert_set_window(nullptr);
    g_frame_hooks = saved_hooks;
    UTL_translate_clear();
    mnw.return_hit = mnw.escape_hit = 0;
    WidgetGLTest::TearDown();
  }
  void use_language(int language) {
    mnw.language = language;
    if (language == 0)
      UTL_translate_clear();
    else
      UTL_translate_load_from(language, std::string(SKR_SOURCE_DIR "/Resources/") +
                                            k_language_names[language] + ".txt");
  }
  // Draws one alert and returns its first frame.
  frame show(const std::string& l1, const std::string& l2, const std::string& l3,
             const std::string& l4, MACIBM_alert_mode_t mode, const std::string& location) {
    g_frames.clear();
    g_items.clear();
    wins.start_win(0);
    clear(0, 0, 0);
    EXPECT_TRUE(MACIBM_alert_window(l1, l2, l3, l4, mode, location));
    if (g_frames.empty()) return frame{};
    return g_frames.front();
  }
  std::string faults_of(const frame& f) {
    std::string all;
    for (const std::string& s : alert_faults(f)) all += "  " + s + "\n";
    return all;
  }
  MACIBM_frame_hooks_t saved_hooks;
};

// A short alert looks as it always did: a 420 x 260 window with its texts'
// first baselines at 215, 175, 135 and 95 and the location at 55, whatever
// text is left out, and a text that wraps within its place keeps the next
// text where it was.
TEST_F(AlertWindow, ShortAlertsKeepTheirPlaces) {
  const float descent = OGL_text_descent();
  const std::string two_lines =
      "This sentence is long enough to wrap once in the window of the alert, but not twice.";
  struct row {
    const char* name;
    std::string l1, l2, l3, l4;
    MACIBM_alert_mode_t mode;
    std::vector<float> baselines;  // of every line drawn, top down
  };
  const row rows[] = {
      {"two lines", "Line one", "Line two", "", "", alert_warning, {215, 175}},
      {"four lines", "a", "b", "c", "d", alert_warning, {215, 175, 135, 95}},
      {"fatal", "a", "b", "c", "d", alert_fatal, {215, 175, 135, 95, 55}},
      {"a gap", "a", "", "c", "", alert_error, {215, 135}},
      {"a label", "a", "b", "c", "[ Retry ]", alert_warning, {215, 175, 135}},
      {"a link", "a", "b", "", "http://example.test/", alert_fatal, {215, 175, 55}},
      {"wrapped once",
       two_lines,
       "b",
       "c",
       "d",
       alert_warning,
       {215, 215 - OGL_text_line_height(), 175, 135, 95}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    const frame f = show(r.l1, r.l2, r.l3, r.l4, r.mode, "(dialogs.cpp:1)");
    EXPECT_EQ(f.w, k_table_w);
    EXPECT_EQ(f.h, k_table_h);
    EXPECT_EQ(f.y_off, 170);  // centred in the 600-pixel view, as ever
    const std::vector<drawn> lines = alert_lines(f);
    ASSERT_EQ(lines.size(), r.baselines.size());
    for (size_t i = 0; i < lines.size(); ++i)
      EXPECT_FLOAT_EQ(lines[i].y0 + descent, r.baselines[i]) << lines[i].text;
    EXPECT_EQ(faults_of(f), "");
  }
}

// A view lower than the alert of the window table keeps the alert as it
// always was (260 high, its texts whole), and the language chooser keeps its
// window whatever lines it is given: it shows none of them.
TEST_F(AlertWindow, ASmallViewAndTheChooserKeepTheTableSize) {
  const std::string two_lines =
      "This sentence is long enough to wrap once in the window of the alert, but not twice.";
  MACIBM_live_resize(800, 200);
  frame f = show(two_lines, "b", "c", "d", alert_warning, "");
  MACIBM_live_resize(800, 600);
  EXPECT_EQ(f.h, k_table_h);
  std::string drawn_text;
  for (const drawn& d : alert_lines(f)) drawn_text += d.text + " ";
  EXPECT_EQ(drawn_text, two_lines + " b c d ");

  const std::string long_text(3000, 'W');
  f = show(long_text, long_text, long_text, long_text, alert_choose_language, "");
  EXPECT_EQ(f.h, k_table_h);
  EXPECT_EQ(f.y_off, 170);
}

// A text pushed down by the one above it starts 10 units below the baseline
// under that one's last line, however many empty lines lie between them.
TEST_F(AlertWindow, APushedTextFollowsTheTextAboveByAGap) {
  std::string long_text;
  int n = 0;
  while (n < 8) {
    long_text += "A sentence that takes room. ";
    (void)OGL_string_end(0, long_text, k_table_w * 0.9f, charset_std, &n);
  }
  const float descent = OGL_text_descent(), line_height = OGL_text_line_height();
  struct row {
    const char* name;
    std::string l2, l3;
  };
  for (const row& r : {row{"the next line", "b", ""}, row{"after an empty line", "", "c"}}) {
    SCOPED_TRACE(r.name);
    const frame f = show(long_text, r.l2, r.l3, "", alert_warning, "");
    const std::vector<drawn> lines = alert_lines(f);
    ASSERT_EQ(lines.size(), static_cast<size_t>(n) + 1);
    EXPECT_FLOAT_EQ(lines[0].y0 + descent, f.h - 45);  // the first line at its place
    const float last = lines[static_cast<size_t>(n) - 1].y0 + descent;
    EXPECT_FLOAT_EQ(lines.back().y0 + descent, last - line_height - 10) << lines.back().text;
    EXPECT_EQ(faults_of(f), "");
  }
}

// Cutting a text to a number of lines keeps as much of its beginning and
// its end as fits, on character boundaries; a text that fits stays whole.
TEST_F(AlertWindow, ATextCutToLinesKeepsItsEnds) {
  const float wrap = k_table_w * 0.9f;
  EXPECT_EQ(BTN_shorten_middle_to_lines("short", 1, wrap), "short");
  const auto lines_of = [&](const std::string& s) {
    int lines = 0;
    (void)OGL_string_end(0, s, wrap, charset_std, &lines);
    return lines;
  };
  const std::string path = longest_path();
  std::string japanese;  // every character but the slashes three bytes long
  while (japanese.size() < 1500) japanese += "/\xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88";
  for (const std::string& text : {path, japanese}) {
    for (int max_lines : {1, 2, 7}) {
      SCOPED_TRACE(testing::Message() << (text == path ? "the path" : "the Japanese text") << " in "
                                      << max_lines << " lines");
      const std::string cut = BTN_shorten_middle_to_lines(text, max_lines, wrap);
      EXPECT_LE(lines_of(cut), max_lines);
      const size_t dots = cut.find("...");
      ASSERT_NE(dots, std::string::npos) << cut;
      const std::string head = cut.substr(0, dots), tail = cut.substr(dots + 3);
      EXPECT_EQ(text.compare(0, head.size(), head), 0);
      EXPECT_EQ(text.compare(text.size() - tail.size(), tail.size(), tail), 0);
      EXPECT_NE(static_cast<unsigned char>(tail[0]) & 0xC0, 0x80u) << "a character split";
      EXPECT_NE(static_cast<unsigned char>(text[head.size()]) & 0xC0, 0x80u) << "a character split";
      // The head is as long as the tail or one character longer, and one
      // character more (to the head when they are as long) would not fit.
      const auto characters = [](const std::string& t) {
        return std::count_if(t.begin(), t.end(),
                             [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; });
      };
      const auto head_chars = characters(head), tail_chars = characters(tail);
      EXPECT_TRUE(head_chars == tail_chars || head_chars == tail_chars + 1);
      std::string more;
      if (head_chars == tail_chars) {
        size_t end = head.size() + 1;
        while ((static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
        more = text.substr(0, end) + "..." + tail;
      } else {
        size_t start = text.size() - tail.size() - 1;
        while ((static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
        more = head + "..." + text.substr(start);
      }
      EXPECT_GT(lines_of(more), max_lines);
      EXPECT_GT(head.size(), 0u);
    }
  }
  // So narrow that only one character and the dots fit: no end is kept.
  EXPECT_EQ(BTN_shorten_middle_to_lines("abcdefghij", 1, OGL_measure_string("a...") + 1), "a...");
}

// The German alert about an unfinished mark that has another name, drawn
// as the install page raises it, whose first line wraps to several lines,
// with a copy on the desktop. Each text starts below the end of the one
// before, and the ink says so too.
TEST_F(AlertWindow, TheGermanMarkAlertKeepsItsLinesApart) {
  use_language(2);
  const std::string copy = "/home/tester/Desktop/Skyrend 10 Demo/";
  const frame f = show(
      UTL_translate_string("I am unable to install or update Skyrend. An error occurred while "
                           "writing the file that marks the install as unfinished, so nothing was "
                           "installed."),
      UTL_translate_string("Error: ") + error_str(ERR_OWN_OTHER_NAMES),
      UTL_translate_string("Install Location: ") + copy,
      UTL_translate_string("Mark File: ") + UTL_unfinished_mark_path(copy), alert_warning, "");
  const std::vector<drawn> lines = alert_lines(f);
  ASSERT_GE(lines.size(), 8u);
  EXPECT_EQ(faults_of(f), "");
  // The mark's line as the program words it.
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const drawn& d) {
    return d.text.rfind("Markierungsdatei: /home/tester/Desktop/", 0) == 0;
  }));
  // The first line's wrapped lines are followed by the error.
  const auto error = std::find_if(lines.begin(), lines.end(), [](const drawn& d) {
    return d.text.rfind(UTL_translate_string("Error: "), 0) == 0;
  });
  ASSERT_NE(error, lines.end());
  EXPECT_GE(error - lines.begin(), 3);
}

// On a view little taller than the alert, texts that each wrap to two lines
// and together need more room than the view has are cut to one line each:
// the window fits the view, its top line and its button stay on it.
TEST_F(AlertWindow, TwoLineTextsAreCutOnALowView) {
  const std::string two_lines =
      "This sentence is long enough to wrap once in the window of the alert, but not twice.";
  const frame tall = show(two_lines, two_lines, two_lines, two_lines, alert_fatal, two_lines);
  ASSERT_EQ(alert_lines(tall).size(), 10u);
  const float view = k_table_h + 6;
  ASSERT_GT(tall.h, view) << "the texts must need more than the low view";
  MACIBM_live_resize(800, static_cast<int>(view));
  const frame f = show(two_lines, two_lines, two_lines, two_lines, alert_fatal, two_lines);
  MACIBM_live_resize(800, 600);
  EXPECT_LE(f.h, view);
  EXPECT_EQ(faults_of(f), "");
  const std::vector<drawn> lines = alert_lines(f);
  EXPECT_LT(lines.size(), 10u);
  for (const drawn& d : lines) {
    if (d.text.find("...") == std::string::npos) continue;
    EXPECT_EQ(d.text.rfind("This sentence", 0), 0u) << d.text;
  }
}

// Every alert of the program in one language, with both long paths.
class EveryAlert : public AlertWindow, public testing::WithParamInterface<int> {};

// The alerts a user of the installer may meet, each named by its source
// file and the start of its first line: the list must hold them all (an
// alert the list tool stopped seeing would otherwise drop out unseen).
struct named_alert {
  const char* file;
  const char* first_line;
};
const named_alert k_must_be_listed[] = {
    {"app/Installer-f/ins_common/ins_driver.cpp", "I could not start Skyrend:"},
    {"app/Installer-f/ins_common/ins_picker.cpp", "You selected the folder path:"},
    {"app/Installer-f/ins_common/ins_run.cpp",
     "I am unable to install or update Skyrend. An error occurred while writing the file"},
    {"app/Installer-f/ins_common/ins_run.cpp", "An error occurred while writing the analytics"},
    {"app/Installer-f/utils/ins_folders.cpp",
     "I am unable to install or update Skyrend. An error occurred while creating"},
    {"app/Installer-f/utils/ins_questions.cpp", "This demo installer is too old"},
    {"core/files/xmap.cpp", "I could not save the file!"},
    {"core/memory/memory.cpp", "Skyrend is totally out of memory."},
    {"core/OGL/OGL_extensions.cpp", "There was a problem setting up OpenGL."},
    {"core/OGL/OGL_extensions.cpp", "Your graphics hardware cannot support Skyrend."},
    {"core/OGL/OGL_extensions.cpp", "I can not find a 3-D accelerator card"},
    {"core/OGL/OGL_font.cpp", "Error: unable to make font from file"},
    {"core/OGL/OGL_shader.cpp", "We were unable to load the shader file:"},
    {"core/ui/hl_startup.cpp", "I could not open a display for Skyrend!"},
    {"core/ui/hl_startup.cpp", "I could not initialize network services."},
};

TEST_P(EveryAlert, KeepsItsLinesApartInsideItsWindow) {
  const alert_list& list = program_alerts();
  ASSERT_EQ(list.failure, "");
  for (const named_alert& n : k_must_be_listed) {
    const bool listed =
        std::any_of(list.alerts.begin(), list.alerts.end(), [&](const listed_alert& a) {
          return a.where.rfind(std::string(n.file) + ":", 0) == 0 && !a.choices[0].empty() &&
                 !a.choices[0][0].empty() && a.choices[0][0][0].text.rfind(n.first_line, 0) == 0;
        });
    EXPECT_TRUE(listed) << n.file << ": " << n.first_line;
  }
  // And no fewer than the program raises today (the graphics, texture and
  // file layers' alerts among them).
  EXPECT_GE(list.alerts.size(), 68u);
  use_language(GetParam());
  const std::string paths[2] = {page_path(), longest_path()};
  int shown = 0;
  for (const listed_alert& a : list.alerts) {
    if (a.mode == alert_choose_language) continue;  // the language chooser draws no lines
    size_t choices = 1;
    for (const auto& c : a.choices) choices = std::max(choices, c.size());
    const std::string file = a.where.substr(0, a.where.rfind(':'));
    const int line = std::atoi(a.where.substr(a.where.rfind(':') + 1).c_str());
    const std::string location = MACIBM_alert_location(file.c_str(), line);
    for (size_t choice = 0; choice < choices; ++choice) {
      for (int p = 0; p < 2; ++p) {
        SCOPED_TRACE(testing::Message() << a.where << " choice " << choice << ", "
                                        << (p == 0 ? "the page's longest path" : "4095 bytes"));
        std::string l[4];
        for (int n = 0; n < 4; ++n) l[n] = line_text(a, n, choice, paths[p]);
        const auto mode = static_cast<MACIBM_alert_mode_t>(a.mode);
        const frame f = show(l[0], l[1], l[2], l[3], mode, location);
        ++shown;
        const std::string faults = faults_of(f);
        EXPECT_EQ(faults, "") << l[0] << "\n" << l[1] << "\n" << l[2] << "\n" << l[3];
        if (!faults.empty()) continue;
        // What was drawn is what the alert says: whole with the page's path;
        // with the longest one every text of the program is still whole and
        // only values may lose their middle.
        std::string drawn_text;
        for (const drawn& d : alert_lines(f)) drawn_text += d.text;
        const bool label = l[3].size() > 5 && l[3].rfind("[ ", 0) == 0 &&
                           l[3].compare(l[3].size() - 2, 2, " ]") == 0;
        const bool link = l[3].size() > 7 && l[3].rfind("http://", 0) == 0;
        std::string expected = l[0] + l[1] + l[2] + (label || link ? "" : l[3]);
        if (a.mode == alert_fatal) expected += location;
        if (p == 0) {
          EXPECT_EQ(without_spaces(drawn_text), without_spaces(expected));
        } else {
          const std::string drawn_whole = without_spaces(drawn_text);
          for (int n = 0; n < (label || link ? 3 : 4); ++n) {
            const std::vector<alert_line>& c = a.choices[n];
            if (c.empty()) continue;
            for (const piece& pc : c[choice % c.size()]) {
              if (pc.kind == 'V') continue;
              const std::string text = pc.kind == 'T' ? UTL_translate_string(pc.text) : pc.text;
              EXPECT_NE(drawn_whole.find(without_spaces(text)), std::string::npos) << text;
            }
          }
        }
      }
    }
  }
  EXPECT_GT(shown, 0);
}

INSTANTIATE_TEST_SUITE_P(Languages, EveryAlert, testing::Range(0, k_languages),
                         [](const testing::TestParamInfo<int>& info) {
                           return std::string(k_language_names[info.param]);
                         });

// A window grown to the view's height follows the view: a live resize puts
// back the window table's size, and the next frame is laid out for the new
// view; texts too long for any view lose their middle and still fit.
TEST_F(AlertWindow, AGrownWindowFollowsTheView) {
  const std::string path = longest_path();
  int passes = 0;
  g_after_frame = [&passes] {
    ++passes;
    if (passes == 1) MACIBM_live_resize(800, 500);
    if (passes == 2) MACIBM_live_resize(800, 600);
    if (passes == 3) wins.start_win(0);
  };
  clear(0, 0, 0);
  ASSERT_TRUE(MACIBM_alert_window("The path:", path, "and again:", path, alert_warning, ""));
  ASSERT_EQ(g_frames.size(), 3u);
  const float heights[3] = {600, 500, 600};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const frame& f = g_frames[static_cast<size_t>(i)];
    EXPECT_EQ(f.view_h, static_cast<int>(heights[i]));
    // As tall as the view lets it be: the texts lose no more than the two
    // lines that cutting both paths to one length may cost.
    EXPECT_LE(f.h, heights[i]);
    EXPECT_GT(f.h, heights[i] - 2 * OGL_text_line_height());
    EXPECT_EQ(faults_of(f), "");
    std::string drawn_text;
    for (const drawn& d : alert_lines(f)) drawn_text += d.text;
    drawn_text = without_spaces(drawn_text);
    // Both paths keep their beginning and their end, their middles cut.
    const std::string start = without_spaces(path.substr(0, 20));
    const std::string end = without_spaces(path.substr(path.size() - 20));
    const size_t again = drawn_text.find("andagain:");
    ASSERT_NE(again, std::string::npos);
    EXPECT_EQ(drawn_text.substr(0, 8 + start.size()), "Thepath:" + start);
    EXPECT_EQ(drawn_text.substr(again - end.size(), end.size()), end);
    EXPECT_EQ(drawn_text.substr(again + 9, start.size()), start);
    EXPECT_EQ(drawn_text.substr(drawn_text.size() - end.size()), end);
    EXPECT_NE(drawn_text.find("..."), std::string::npos);
    EXPECT_NE(drawn_text.find("...", again), std::string::npos);
  }
}

// The list tool on a small source tree of its own: every form of line it
// reads, exactly as it lists it. A variable takes each text given to it in
// its function before it is read (a parameter none, whatever another
// function of the file, a member or a comparison does with the same name);
// parentheses and "?:" choices, nested ones too, are looked through; a call
// after "else" is a call; declarations and a wrapper that passes on what it
// was given are no alerts; a mode known only when it runs counts as 1.
TEST(AlertList, ListsEveryFormOfLine) {
  skr_test::scratch_dir root;
  ASSERT_TRUE(root.ok());
  ASSERT_EQ(mkdir((root / "core").c_str(), 0755), 0);
  const std::string source =
      "namespace ogl_svc {\n"
      "void alert(const std::string& l1, const std::string& l2, const std::string& l3,\n"
      "           const std::string& l4, int mode, const char* file, int line);\n"
      "}\n"
      "void forward(const std::string& l1, const std::string& l2) {\n"
      "  __MACIBM_alert(0, l1, l2, \"\", std::string(), alert_error, __FILE__, __LINE__);\n"
      "}\n"
      "void other() {\n"
      "  std::string path = \"not this one\";\n"
      "}\n"
      "void shown(int code, const std::string& path, bool demo) {\n"
      "  std::string m = UTL_translate_string(\"first\"); h.path = \"member\"; if (path == \"/\") "
      "return;\n"
      "  m = m + \" and more\";\n"
      "  if (code)\n"
      "    MACIBM_alert(m, UTL_translate_string(\"Error: \") + error_str(code), (path),\n"
      "                 demo ? code > 1 ? tr(\"Full\") : ogl_svc::tr(\"Demo\") : tr(\"None\"),\n"
      "                 alert_warning);\n"
      "  else\n"
      "    files_alert(3, \"plain\", \"\", path, \"[ Go ]\", __FILE__, __LINE__);\n"
      "  ogl_svc::alert(\"gl\", \"\", \"\", \"\", code ? 1 : 2, __FILE__, __LINE__);\n"
      "  files_alert(static_cast<int>(code + 12), \"given\", \"\", \"\", \"\", __FILE__, 0);\n"
      "}\n";
  ASSERT_TRUE(skr_test::write_file(root / "core/forms.cpp", source));
  std::string output;
  const alert_list list = list_alerts(root.path(), &output);
  ASSERT_EQ(list.failure, "");
  EXPECT_EQ(output,
            "ALERT 1 core/forms.cpp:15\n"
            "LINE1\tT:first\n"
            "LINE1\tT:first\tS: and more\n"
            "LINE2\tT:Error: \tV:error_str ( code )\n"
            "LINE3\tV:path\n"
            "LINE4\tT:Full\n"
            "LINE4\tT:Demo\n"
            "LINE4\tT:None\n"
            "ALERT 3 core/forms.cpp:19\n"
            "LINE1\tS:plain\n"
            "LINE2\n"
            "LINE3\tV:path\n"
            "LINE4\tS:[ Go ]\n"
            "ALERT 2 core/forms.cpp:20\n"
            "LINE1\tS:gl\n"
            "LINE2\n"
            "LINE3\n"
            "LINE4\n"
            "ALERT 1 core/forms.cpp:21\n"  // a mode known only when it runs
            "LINE1\tS:given\n"
            "LINE2\n"
            "LINE3\n"
            "LINE4\n");
}

// The list tool finds the alerts of every layer with their lines: a
// translated text, a value, a choice between texts, a text given to a local
// variable first, and a button label; the wrappers that pass on alerts
// raised elsewhere are not alerts of their own.
TEST(AlertList, FindsEveryKindOfLine) {
  const alert_list& list = program_alerts();
  ASSERT_EQ(list.failure, "");
  const auto find = [&](const std::string& where) -> const listed_alert* {
    for (const listed_alert& a : list.alerts)
      if (a.where.rfind(where, 0) == 0) return &a;
    return nullptr;
  };
  const listed_alert* mark = find("app/Installer-f/ins_common/ins_run.cpp:");
  ASSERT_NE(mark, nullptr);
  EXPECT_EQ(mark->mode, 1);
  ASSERT_EQ(mark->choices[1].size(), 1u);
  ASSERT_EQ(mark->choices[1][0].size(), 2u);
  EXPECT_EQ(mark->choices[1][0][0].kind, 'T');
  EXPECT_EQ(mark->choices[1][0][0].text, "Error: ");
  EXPECT_EQ(mark->choices[1][0][1].kind, 'V');

  const listed_alert* old = find("app/Installer-f/utils/ins_questions.cpp:");
  ASSERT_NE(old, nullptr);
  EXPECT_EQ(old->choices[0].size(), 2u);  // the demo's and the full installer's
  EXPECT_TRUE(old->choices[1].size() == 1 && old->choices[1][0].empty());
  ASSERT_EQ(old->choices[3].size(), 1u);
  EXPECT_EQ(old->choices[3][0][0].text, "[ Download Now ]");

  const listed_alert* memory = find("core/memory/memory.cpp:");
  ASSERT_NE(memory, nullptr);
  EXPECT_EQ(memory->mode, 2);
  ASSERT_EQ(memory->choices[0].size(), 1u);
  EXPECT_EQ(memory->choices[0][0][0].text, "Skyrend is totally out of memory.");

  const listed_alert* file = find("core/files/xmap.cpp:");
  ASSERT_NE(file, nullptr);
  // A value that is a parameter is not taken for a variable of the same
  // name in another function of the file.
  const auto it = std::find_if(list.alerts.begin(), list.alerts.end(), [](const listed_alert& a) {
    return a.where.rfind("core/OGL/OGL_font.cpp:", 0) == 0 && !a.choices[0].empty() &&
           !a.choices[0][0].empty() &&
           a.choices[0][0][0].text == "Error: unable to make font from file";
  });
  ASSERT_NE(it, list.alerts.end());
  const listed_alert* font = &*it;
  ASSERT_EQ(font->choices[1].size(), 1u);
  ASSERT_EQ(font->choices[1][0].size(), 1u);
  EXPECT_EQ(font->choices[1][0][0].kind, 'V');
  EXPECT_EQ(font->choices[1][0][0].text, "path");
  // A call after "else" is a call.
  EXPECT_TRUE(std::any_of(list.alerts.begin(), list.alerts.end(), [](const listed_alert& a) {
    return !a.choices[0].empty() && !a.choices[0][0].empty() &&
           a.choices[0][0][0].text == "Illegal bits per pixel";
  }));
  const listed_alert* gl = find("core/OGL/OGL_extensions.cpp:");
  ASSERT_NE(gl, nullptr);
  const listed_alert* png = find("core/TEX/TEX_png.cpp:");
  ASSERT_NE(png, nullptr);

  for (const listed_alert& a : list.alerts) {
    EXPECT_EQ(a.where.rfind("core/OGL/OGL_services.cpp", 0), std::string::npos);
    EXPECT_EQ(a.where.rfind("core/files/files_diag.cpp", 0), std::string::npos);
    EXPECT_EQ(a.where.rfind("core/ui/hl_thread.cpp", 0), std::string::npos);
    for (const auto& c : a.choices) EXPECT_FALSE(c.empty()) << a.where;
  }
}

}  // namespace
