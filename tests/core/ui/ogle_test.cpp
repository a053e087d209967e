// The text-editing engine over a recording host: the text is a std::string,
// every character is 10 units wide, lines are 10 high, and every callback
// that draws, scrolls or replaces is recorded.
#include "core/ui/ogle.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

// The state behind every callback below; the callbacks ignore their OGLE_Rec* and reach the host
// through g_host.
struct host_t {
  std::string text;
  float left = 0, bottom = 0, width = 100, height = 30;  // visible rectangle
  float scroll[2] = {0, 0};
  float logical_width = 100;
  float logical_height = 0;
  // Entries read "scroll x,y", "replace s,e 'text'", "text 'line' x,y", "sel x0,y0,x1,y1" or
  // "caret x0,y0,x1,y1", so a test can compare the whole call sequence.
  std::vector<std::string> log;  // scrolls, replacements, draws
};

// Must point at a live host before OGLE_Create or any engine call, because every callback reads
// it; tests reset it to null once their record is deleted.
host_t* g_host = nullptr;

// A UTF-8 continuation byte has the form 10xxxxxx; chars_in counts only the other bytes, so the
// two-byte "\xC3\xBC" counts once and measure gives it 10 units.
bool is_cont(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

int chars_in(const char* b, const char* e) {
  int n = 0;
  for (; b < e; ++b) n += !is_cont(*b);
  return n;
}

// The rectangle is given as left, bottom, right, top; the defaults 0,0,100,30 show three lines of
// 10.
void vis(OGLE_Rec*, float b[4]) {
  b[0] = g_host->left;
  b[1] = g_host->bottom;
  b[2] = g_host->left + g_host->width;
  b[3] = g_host->bottom + g_host->height;
}
// The logical area is the visible one moved back by the scroll offset, as
// wide as logical_width.
void logical(OGLE_Rec*, float b[4]) {
  // Worked case: left 0, scroll {50,0} and logical_width 1000 give a logical x range of -50..950,
  // which is how a scroll shifts where text is laid out.
  b[0] = g_host->left - g_host->scroll[0];
  b[1] = g_host->bottom - g_host->scroll[1];
  b[2] = b[0] + g_host->logical_width;
  b[3] = g_host->bottom + g_host->height - g_host->scroll[1];
}
// The engine reports the total text height here; BreakTable expects 10 per line.
void set_height(OGLE_Rec*, float h) {
  g_host->logical_height = h;
}
// Offsets are logged truncated to whole numbers, which is how the tests match them.
void scroll_to(OGLE_Rec*, float o[2]) {
  g_host->scroll[0] = o[0];
  g_host->scroll[1] = o[1];
  g_host->log.push_back("scroll " + std::to_string(static_cast<int>(o[0])) + "," +
                        std::to_string(static_cast<int>(o[1])));
}
// The pointers are into the host's string, so they stay valid only until the next replace changes
// it.
void get_text(OGLE_Rec*, char** b, char** e) {
  *b = g_host->text.data();
  *e = g_host->text.data() + g_host->text.size();
}
// A null new-text pointer means a pure deletion; the call is logged before the byte range s..e of
// the string is replaced.
void replace(OGLE_Rec*, int s, int e, const char* nb, const char* ne) {
  std::string ins = nb ? std::string(nb, ne) : std::string();
  g_host->log.push_back("replace " + std::to_string(s) + "," + std::to_string(e) + " '" + ins +
                        "'");
  g_host->text.replace(s, e - s, ins);
}
float line_h(OGLE_Rec*) {
  return 10.0f;
}
float measure(OGLE_Rec*, const char* b, const char* e) {
  return 10.0f * chars_in(b, e);
}
// Counts the bytes of whole characters that fit in w at 10 units each, stopping before a CR or LF;
// for "\xC3\xBC\xC3\xBC" and w 15 the first character uses 10, the second would reach 20 > 15, so
// 2 is returned.
int fit_fwd(OGLE_Rec*, const char* b, const char* e, float w) {
  const char* p = b;
  float used = 0;
  while (p < e && *p != '\n' && *p != '\r') {  // a line break has no width to fit
    const char* q = p + 1;
    while (q < e && is_cont(*q)) ++q;
    if (used + 10.0f > w) break;
    used += 10.0f;
    p = q;
  }
  return static_cast<int>(p - b);
}
// Any call fails the running test, so the tests also prove the engine never fits text backwards.
int fit_rev(OGLE_Rec*, const char*, const char*, float) {
  ADD_FAILURE() << "the engine never fits backwards";
  return 0;
}
void draw_string(OGLE_Rec*, const char* b, const char* e, float x, float y) {
  g_host->log.push_back("text '" + std::string(b, e) + "' " + std::to_string(static_cast<int>(x)) +
                        "," + std::to_string(static_cast<int>(y)));
}
// A rectangle of zero width is logged as a caret, anything wider as a selection.
void draw_sel(OGLE_Rec*, float r[4]) {
  g_host->log.push_back(
      std::string(r[0] == r[2] ? "caret " : "sel ") + std::to_string(static_cast<int>(r[0])) + "," +
      std::to_string(static_cast<int>(r[1])) + "," + std::to_string(static_cast<int>(r[2])) + "," +
      std::to_string(static_cast<int>(r[3])));
}
bool sp(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}
// Skips leading white space and then one word, returning the end of that word, or e if the text
// runs out.
const char* word_break(OGLE_Rec*, const char* b, const char* e) {
  while (b < e && sp(*b)) ++b;
  while (b < e && !sp(*b)) ++b;
  return b;
}
// Advances past one lead byte and any continuation bytes after it.
const char* next(OGLE_Rec*, const char* p) {
  ++p;
  while (is_cont(*p)) ++p;
  return p;
}
// At or past the text's end this answers p + 1, and prev_pos answers -1 at 0, so moving off either
// end is out of range for the engine to catch.
int next_pos(OGLE_Rec*, int p) {
  const std::string& t = g_host->text;
  if (p >= static_cast<int>(t.size())) return p + 1;
  ++p;
  while (p < static_cast<int>(t.size()) && is_cont(t[p])) ++p;
  return p;
}
int prev_pos(OGLE_Rec*, int p) {
  if (p <= 0) return -1;
  --p;
  while (p > 0 && is_cont(g_host->text[p])) --p;
  return p;
}

// The initializer is positional, so the order must match the fields of OGLE_Callbacks.
const OGLE_Callbacks k_cbs = {vis,        logical, set_height, scroll_to, get_text,    replace,
                              line_h,     measure, fit_fwd,    fit_rev,   draw_string, draw_sel,
                              word_break, next,    next_pos,   prev_pos};

// Each test gets its own host and record; give sets the text and calls OGLE_Repaginate so
// line_starts match it before any edit or draw.
class Engine : public ::testing::Test {
 protected:
  void SetUp() override {
    g_host = &host;
    rec = OGLE_Create(&k_cbs, 0);
  }
  void TearDown() override {
    delete rec;
    g_host = nullptr;
  }
  void give(const std::string& t) {
    host.text = t;
    OGLE_Repaginate(rec);
  }
  // Sends each byte as a key with the extend flag off.
  void type(const char* s) {
    for (; *s; ++s) OGLE_Key(rec, *s, 0);
  }
  std::pair<int, int> sel() const { return {rec->sel_start, rec->sel_end}; }

  host_t host;
  OGLE_Rec* rec = nullptr;
};

// A new record has an empty selection at 0 with the end active, no remembered column (-1), and no
// lines until it is repaginated, so CharPosToLine answers -1.
TEST_F(Engine, CreateStartsEmpty) {
  EXPECT_EQ(rec->sel_start, 0);
  EXPECT_EQ(rec->sel_end, 0);
  EXPECT_EQ(rec->active_end, 1);
  EXPECT_EQ(rec->desired_x, -1.0f);
  EXPECT_TRUE(rec->line_starts.empty());
  EXPECT_EQ(OGLE_CharPosToLine(rec, 0), -1);
}

// Line breaking: one table over the rule's quirks, at a logical width of 100
// (ten characters).
TEST(EngineLines, BreakTable) {
  struct {
    const char* text;
    float width;
    std::vector<int> starts;
  } cases[] = {
      {"", 100, {0}},
      {"abc", 100, {0}},
      {"abc\n", 100, {0}},               // no empty line after a final LF
      {"ab\ncd", 100, {0, 3}},           // the LF stays on the first line
      {"ab\r\ncd", 100, {0, 3, 4}},      // CR and LF each end a line
      {"ab \ncd", 100, {0}},             // LF after a space inside a segment is white space
      {"ab\n  cd", 100, {0, 3}},         // white space after LF at a segment start
      {"aaaa bbbb cccc", 100, {0, 10}},  // the space before the word stays on line 0
      {"aaaaaaaaaaaaaaa", 100, {0, 1, 2, 3, 4, 5}},  // cut a byte a line until the rest fits
      {"\xC3\xBC\xC3\xBC\xC3\xBC", 15, {0, 2, 4}},   // a cut never splits a character
      {"a  ", 100, {0}},
      {"aaaaaaaaa bb", 100, {0, 10}},
  };
  // Each row builds its own host and record and repoints g_host, so widths and texts never leak
  // between rows.
  for (const auto& c : cases) {
    host_t h;
    h.text = c.text;
    h.logical_width = c.width;
    g_host = &h;
    OGLE_Rec* r = OGLE_Create(&k_cbs, 0);
    OGLE_Repaginate(r);
    EXPECT_EQ(r->line_starts, c.starts) << '"' << c.text << '"';
    EXPECT_EQ(h.logical_height, 10.0f * c.starts.size()) << '"' << c.text << '"';
    delete r;
  }
  g_host = nullptr;
}

// Edge cases of editing, one row each: start text, steps, resulting text,
// selection, active end and line starts.
TEST(EngineEdits, Table) {
  using step_t = std::function<void(OGLE_Rec*)>;
  // Key codes used by the rows: 1 home, 4 end, 8 backspace, 28 left, 29 right, 127 forward delete;
  // ext 1 is shift, which moves only the active end.
  auto key = [](char k, int ext = 0) { return step_t([=](OGLE_Rec* r) { OGLE_Key(r, k, ext); }); };
  auto set = [](int s, int e) { return step_t([=](OGLE_Rec* r) { OGLE_SetSelection(r, s, e); }); };
  auto click = [](float x, float y, int ext = 0) {
    return step_t([=](OGLE_Rec* r) { OGLE_Click(r, x, y, ext); });
  };
  // Passes the byte count and the bytes of one multi-byte character as a single key.
  auto mbcs = [](const char* b) {
    return step_t([=](OGLE_Rec* r) { OGLE_Key_MBCS(r, static_cast<int>(strlen(b)), b, 0); });
  };
  // A host-side edit, used to check how the engine shifts or collapses the selection around
  // replaced bytes.
  auto replace = [](int s, int e, const char* t) {
    return step_t([=](OGLE_Rec* r) { OGLE_ReplaceText(r, s, e, t, t + strlen(t)); });
  };
  struct {
    const char* name;
    const char* text;
    std::vector<step_t> steps;
    const char* result;
    int start, end, active;
    std::vector<int> lines;
  } cases[] = {
      {"home then shift-end selects all", "hello", {key(1), key(4, 1)}, "hello", 0, 5, 1, {0}},
      {"shift-left shrinks it", "hello", {key(1), key(4, 1), key(28, 1)}, "hello", 0, 4, 1, {0}},
      {"shift-end with the start moving",
       "hello",
       {set(2, 4), key(28, 1), key(28, 1), key(28, 1)},
       "hello",
       1,
       2,
       0,
       {0}},
      {"...then shift-end takes old end to the end",
       "hello",
       {set(2, 4), key(28, 1), key(28, 1), key(28, 1), key(4, 1)},
       "hello",
       2,
       5,
       1,
       {0}},
      {"shift-home moves the moving end", "hello", {set(3, 3), key(1, 1)}, "hello", 0, 3, 0, {0}},
      {"left collapses a selection to its start",
       "hello",
       {set(1, 4), key(28)},
       "hello",
       1,
       1,
       1,
       {0}},
      {"right collapses a selection to its end",
       "hello",
       {set(1, 4), key(29)},
       "hello",
       4,
       4,
       1,
       {0}},
      {"left at 0 stays", "ab", {set(0, 0), key(28)}, "ab", 0, 0, 1, {0}},
      {"right at the end stays", "ab", {set(2, 2), key(29)}, "ab", 2, 2, 1, {0}},
      {"right steps over a two-byte character",
       "\xC3\xBCx",
       {set(0, 0), key(29)},
       "\xC3\xBCx",
       2,
       2,
       1,
       {0}},
      {"backspace after a two-byte character", "a\xC3\xBC", {set(3, 3), key(8)}, "a", 1, 1, 1, {0}},
      {"backspace at 0 only sets the active end", "ab", {set(0, 0), key(8)}, "ab", 0, 0, 1, {0}},
      {"backspace deletes a selection", "hello", {set(1, 3), key(8)}, "hlo", 1, 1, 1, {0}},
      {"forward delete before a two-byte character",
       "\xC3\xBCz",
       {set(0, 0), key(127)},
       "z",
       0,
       0,
       1,
       {0}},
      {"forward delete at the end", "ab", {set(2, 2), key(127)}, "ab", 2, 2, 1, {0}},
      {"typing replaces the selection", "hello", {set(1, 4), key('X')}, "hXo", 2, 2, 1, {0}},
      {"typing at the caret", "ab", {set(1, 1), key('-')}, "a-b", 2, 2, 1, {0}},
      {"a multi-byte character",
       "ab",
       {set(1, 1), mbcs("\xC3\xBC")},
       "a\xC3\xBC"
       "b",
       3,
       3,
       1,
       {0}},
      {"a click below the last line", "ab\ncd", {click(5, -50)}, "ab\ncd", 5, 5, 1, {0, 3}},
      {"a click left of the text", "ab\ncd", {click(-40, 15)}, "ab\ncd", 0, 0, 1, {0, 3}},
      {"a click in line 1", "ab\ncd", {click(12, 5)}, "ab\ncd", 4, 4, 1, {0, 3}},
      {"a click above the first line",
       "ab\ncd",
       {set(4, 4), click(12, 45)},
       "ab\ncd",
       0,
       0,
       1,
       {0, 3}},
      {"shift-click before the start",
       "hello",
       {set(3, 4), click(12, 15, 1)},
       "hello",
       1,
       4,
       0,
       {0}},
      {"shift-click after the start",
       "hello",
       {set(1, 2), click(42, 15, 1)},
       "hello",
       1,
       4,
       1,
       {0}},
      {"deleting after a line feed", "ab\ncd", {set(3, 5), key(8)}, "ab\n", 3, 3, 1, {0}},
      {"deleting the line feed joins lines", "ab\ncd", {set(3, 3), key(8)}, "abcd", 2, 2, 1, {0}},
      {"a selection beyond the text is clamped", "ab", {set(7, 9)}, "ab", 2, 2, 1, {0}},
      {"a reversed selection flips the active end", "abcd", {set(3, 1)}, "abcd", 1, 3, 0, {0}},
      {"host edit before the selection moves it",
       "hello",
       {set(3, 4), replace(0, 1, "xyz")},
       "xyzello",
       5,
       6,
       1,
       {0}},
      {"host edit over the selection start",
       "hello",
       {set(2, 4), replace(1, 3, "")},
       "hlo",
       2,
       2,
       1,
       {0}},
      {"host edit over the whole selection",
       "hello",
       {set(2, 3), replace(1, 4, "")},
       "ho",
       1,
       1,
       1,
       {0}},
      {"host edit after the selection",
       "hello",
       {set(1, 2), replace(3, 5, "")},
       "hel",
       1,
       2,
       1,
       {0}},
      {"host edit over the whole text",
       "hello",
       {set(4, 5), replace(0, 5, "a")},
       "a",
       0,
       0,
       1,
       {0}},
      {"host edit lengthening before a selection at the end",
       "ab",
       {set(2, 2), replace(0, 0, "xy")},
       "xyab",
       4,
       4,
       1,
       {0}},
  };
  for (const auto& c : cases) {
    host_t h;
    h.text = c.text;
    h.height = 20;
    g_host = &h;
    OGLE_Rec* r = OGLE_Create(&k_cbs, 0);
    OGLE_Repaginate(r);
    for (const auto& s : c.steps) s(r);
    EXPECT_EQ(h.text, c.result) << c.name;
    EXPECT_EQ(r->sel_start, c.start) << c.name;
    EXPECT_EQ(r->sel_end, c.end) << c.name;
    EXPECT_EQ(r->active_end, c.active) << c.name;
    EXPECT_EQ(r->line_starts, c.lines) << c.name;
    delete r;
  }
  g_host = nullptr;
}

TEST_F(Engine, UpAndDownKeepTheColumnAcrossAShorterLine) {
  host.height = 40;
  give("abcdef\nab\nabcdef");
  OGLE_SetSelection(rec, 5, 5);  // column 5 of line 0
  OGLE_Key(rec, 31, 0);          // down: line 1 has only "ab\n"
  EXPECT_EQ(sel(), std::make_pair(9, 9));
  EXPECT_EQ(rec->desired_x, 50.0f);
  OGLE_Key(rec, 31, 0);  // down again: the column comes back
  EXPECT_EQ(sel(), std::make_pair(15, 15));
  OGLE_Key(rec, 30, 0);
  OGLE_Key(rec, 30, 0);
  EXPECT_EQ(sel(), std::make_pair(5, 5));
  OGLE_Key(rec, 28, 0);  // any other key forgets the column
  EXPECT_EQ(rec->desired_x, -1.0f);
  OGLE_Key(rec, 30, 0);  // up from line 0 goes to 0
  EXPECT_EQ(sel(), std::make_pair(0, 0));
  OGLE_SetSelection(rec, 12, 12);
  OGLE_Key(rec, 31, 0);  // down from the last line goes to the end
  EXPECT_EQ(sel(), std::make_pair(16, 16));
  OGLE_SetSelection(rec, 1, 1);
  OGLE_Key(rec, 31, 1);  // shift-down moves only the moving end; SetSelection
                         // kept the column (40) of the last vertical move
  EXPECT_EQ(sel(), std::make_pair(1, 9));
  // Right clears the remembered column, so the next shift-down uses x 10 from byte 1 and ends at 7
  // + 1 = 8.
  OGLE_Key(rec, 29, 0);
  OGLE_SetSelection(rec, 1, 1);
  OGLE_Key(rec, 31, 1);
  EXPECT_EQ(sel(), std::make_pair(1, 8));
}

// The one empty line is drawn at the top of the 30-high view, at y 20, and the caret spans that
// line, 20..30.
TEST_F(Engine, DrawsAnEmptyTextAsOneLineWithTheCaretAtLeft) {
  give("");
  ASSERT_EQ(rec->line_starts, std::vector<int>{0});
  host.log.clear();
  OGLE_Draw(rec, 1);
  EXPECT_EQ(host.log, (std::vector<std::string>{"text '' 0,20", "caret 0,20,0,30"}));
}

// Selection rectangles are drawn before the text, the first line's selection running to the right
// edge; the third line lies below the view and is not drawn.
TEST_F(Engine, DrawsSelectionTextAndCaretOfVisibleLines) {
  host.height = 20;  // two lines visible
  give("ab\ncd\nef");
  OGLE_SetSelection(rec, 1, 4);
  host.log.clear();
  OGLE_Draw(rec, 1);
  EXPECT_EQ(host.log, (std::vector<std::string>{
                          "sel 10,10,100,20",  // from 'b' to the right edge
                          "sel 0,0,10,10",     // line 1 up to 'd'
                          "text 'ab\n' 0,10",
                          "text 'cd\n' 0,0",
                      }));
  OGLE_SetSelection(rec, 8, 8);  // caret at the end of the (invisible) last line
  host.log.clear();
  OGLE_Draw(rec, 1);
  EXPECT_EQ(host.log, (std::vector<std::string>{"text 'ab\n' 0,10", "text 'cd\n' 0,0"}));
  OGLE_SetSelection(rec, 3, 3);  // caret at the start of line 1, not the end of line 0
  host.log.clear();
  OGLE_Draw(rec, 1);
  EXPECT_EQ(host.log.back(), "caret 0,0,0,10");
  host.log.clear();
  // With 0 as the second argument only the two visible text lines are drawn, with no selection or
  // caret.
  OGLE_Draw(rec, 0);
  EXPECT_EQ(host.log.size(), 2u);
}

// The view is 50 wide over a logical width of 1000; moving right to x 10 stays in view and logs
// nothing, while end puts the caret at x 100, so the engine scrolls 50 to bring it to the right
// edge.
TEST_F(Engine, RevealScrollsOnlyWhenTheMovingEndLeavesTheView) {
  host.width = 50;
  host.height = 10;
  host.logical_width = 1000;
  give("0123456789");
  host.log.clear();
  OGLE_Key(rec, 29, 0);
  EXPECT_TRUE(host.log.empty()) << host.log.front();
  OGLE_Key(rec, 4, 0);  // end: x 100 > right 50
  ASSERT_EQ(host.log, std::vector<std::string>{"scroll 50,0"});
  host.log.clear();
  OGLE_Key(rec, 1, 0);  // home: x back at the left of the logical area
  EXPECT_EQ(host.log, std::vector<std::string>{"scroll 0,0"});
  host.log.clear();
  OGLE_SetSelection(rec, 9, 9);  // neither SetSelection nor ReplaceText reveals
  const char z = 'z';
  OGLE_ReplaceText(rec, 0, 0, &z, &z + 1);
  EXPECT_TRUE(host.log.size() == 1 && host.log[0].rfind("replace", 0) == 0);
}

// WordBreak and MBCS_Next that never advance; the test only requires OGLE_Repaginate to return and
// the first line to start at 0.
TEST_F(Engine, AFaultyHostCannotHangLineBreaking) {
  OGLE_Callbacks cbs = k_cbs;
  cbs.WordBreak = [](OGLE_Rec*, const char* b, const char*) { return b; };
  cbs.MBCS_Next = [](OGLE_Rec*, const char* p) { return p; };
  OGLE_Rec* r = OGLE_Create(&cbs, 0);
  host.text = "ab  cd";
  OGLE_Repaginate(r);
  EXPECT_EQ(r->line_starts.front(), 0);
  delete r;
}

}  // namespace
