// Where wrapped lines end: the Unicode line-breaking rules in every
// language. Every text of the translation files is laid out at several
// widths by the text layer on a real GL context, and its lines are read
// back as drawn: Japanese lines never start with a character that must not
// start one nor end after an opening bracket, and are filled; the spaced
// languages' lines are those of a break at the last space that fits.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "core/GUI/gui_fonts.h"
#include "core/GUI/wins.h"
#include "core/OGL/OGL_font.h"
#include "core/OGL/OGL_linebreak.h"
#include "core/OGL/OGL_text.h"
#include "core/OGL/OGL_view.h"
#include "core/ui/hl_init.h"
#include "core/utils/str_format.h"
#include "font_support.h"
#include "shader_fixture.h"

namespace {

constexpr int kWhite = 100;

// The texts of one translation file ("English": the texts it translates) (placeholders left as they
// are: the layout sees them as text).
std::vector<std::string> translated_texts(const std::string& language) {
  std::ifstream in(std::string(SKR_SOURCE_DIR) + "/Resources/" + language + ".txt");
  std::vector<std::string> out;
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("STRING ", 0) != 0) continue;
    const size_t sep = line.find("====");
    if (sep == std::string::npos) continue;
    std::string text = language == "English" ? line.substr(7, sep - 7) : line.substr(sep + 4);
    str_unescape(text);  // as the translation loader reads it
    out.push_back(text);
  }
  return out;
}

// The code points of a UTF-8 text.
std::vector<unsigned int> code_points(const std::string& s) {
  std::vector<unsigned int> out;
  const auto* b = reinterpret_cast<const unsigned char*>(s.data());
  const auto* e = b + s.size();
  for (const unsigned char* p = b; p < e; p = OGL_utf8_next(p, b, e))
    out.push_back(OGL_utf8_decode(p, e));
  return out;
}

// Characters a Japanese line never starts with: closing punctuation,
// small kana and the prolonged sound mark.
[[maybe_unused]] bool never_starts_a_line(unsigned int c) {
  static const std::u32string k =
      U"！？。、，．：；・）」』】〕〉》｝］)]}!?.,:;"
      U"ぁぃぅぇぉっゃゅょゎゕゖァィゥェォッャュョヮヵヶㇰㇱㇲㇳㇴㇵㇶㇷㇸㇹㇺㇻㇼㇽㇾㇿーｰ々〻ゝゞ"
      U"ヽヾ｡､｣ｧｨｩｪｫｬｭｮｯﾞﾟ";
  return k.find(static_cast<char32_t>(c)) != std::u32string::npos;
}

// Characters a Japanese line never ends with: opening brackets.
[[maybe_unused]] bool never_ends_a_line(unsigned int c) {
  static const std::u32string k = U"（「『【〔〈《｛［([{｢";
  return k.find(static_cast<char32_t>(c)) != std::u32string::npos;
}

struct drawn_line {
  std::string text;
  size_t begin, end;  // byte offsets in the text drawn
  float width;        // as drawn, units
};

class LineBreaks : public LegacyGLTest {
 protected:
  OGL_view_struct saved_view;
  int saved_language = 0;
  void SetUp() override {
    LegacyGLTest::SetUp();
    if (HasFatalFailure()) return;
    install_test_fonts();
    gui_fonts_install_text_fonts();
    saved_view = ogl_view;
    saved_language = mnw.language;
    mnw.language = 0;
    ogl_view.x_off = ogl_view.y_off = 0;
    ogl_view.x_pix = gl->width;
    ogl_view.y_pix = gl->height;
    g_ogl_text_hooks.line_drawn = &on_line;
  }
  void TearDown() override {
    g_ogl_text_hooks.line_drawn = nullptr;
    g_ogl_line_breaks_fail_for_test = false;
    OGL_font::release_gl();
    gui_fonts_reset_for_test();
    ogl_view = saved_view;
    mnw.language = saved_language;
    LegacyGLTest::TearDown();
  }
  static std::vector<drawn_line>* s_lines;
  static const unsigned char* s_text;
  static void on_line(float x0, float, float x1, float, const unsigned char* b,
                      const unsigned char* e) {
    if (s_lines)
      s_lines->push_back({std::string(b, e), static_cast<size_t>(b - s_text),
                          static_cast<size_t>(e - s_text), x1 - x0});
  }
  // The lines the text layer draws for `text` wrapped at `wrap`; its measure
  // without drawing agrees on their number, and each line is as wide as its
  // characters (what centring and right alignment place it by).
  // `fixed`: the charset's fixed advance (charset_bold_8: 8 units).
  std::vector<drawn_line> lines_of(const std::string& text, float wrap,
                                   charset_t charset = charset_std, float fixed = 0) {
    std::vector<drawn_line> out;
    s_lines = &out;
    s_text = reinterpret_cast<const unsigned char*>(text.data());
    OGL_string(kWhite, 10, 300, text, wrap, charset, just_left, 1);
    s_lines = nullptr;
    int measured = -1;
    (void)OGL_string_end(300, text, wrap, charset, &measured);
    EXPECT_EQ(measured, static_cast<int>(out.size())) << text;
    for (const drawn_line& l : out) {
      float w = 0;
      for (unsigned int c : code_points(l.text)) w += fixed != 0 ? fixed : advance(c);
      // A lone character wider than the line, or a CR or LF alone, is
      // drawn as a line of no width.
      const std::vector<unsigned int> c = code_points(l.text);
      if (c.size() == 1 && (w > wrap || c[0] == '\r' || c[0] == '\n')) w = 0;
      EXPECT_NEAR(l.width, w, 0.01f) << "[" << l.text << "] of " << text;
    }
    return out;
  }
  // The standard font's advance of a character, units.
  static float advance(unsigned int c) {
    OGL_font* f = font_from_enum(gui_font_std);
    return f->require_char(c) / f->scale;
  }
};
std::vector<drawn_line>* LineBreaks::s_lines = nullptr;
const unsigned char* LineBreaks::s_text = nullptr;

// The lines of a break at the last space that fits, a word wider than the
// line cut where it overflows (what the spaced languages' texts must keep).
std::vector<std::string> lines_at_spaces(const std::string& text, float wrap) {
  const std::vector<unsigned int> cps = code_points(text);
  std::vector<std::string> out;
  size_t i = 0;
  const auto utf8 = [&](size_t from, size_t to) {
    std::string s;
    for (size_t k = from; k < to; ++k) {
      const unsigned int c = cps[k];
      if (c < 0x80) {
        s += static_cast<char>(c);
      } else if (c < 0x800) {
        s += static_cast<char>(0xC0 | (c >> 6));
        s += static_cast<char>(0x80 | (c & 0x3F));
      } else if (c < 0x10000) {
        s += static_cast<char>(0xE0 | (c >> 12));
        s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (c & 0x3F));
      } else {
        s += static_cast<char>(0xF0 | (c >> 18));
        s += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (c & 0x3F));
      }
    }
    return s;
  };
  OGL_font* f = font_from_enum(gui_font_std);
  while (i < cps.size()) {
    float w = 0;
    size_t q = i, last_space = SIZE_MAX;
    for (; q < cps.size(); ++q) {
      if (cps[q] == ' ') last_space = q;
      const float a = f->require_char(cps[q]) / f->scale;
      if (w + a > wrap) break;
      w += a;
    }
    size_t e = q, next = q;
    if (q == i) {
      e = next = i + 1;
    } else if (q < cps.size() && last_space != SIZE_MAX && last_space > i) {
      e = last_space;
      while (e > i && cps[e - 1] == ' ') --e;
      next = last_space;
    }
    out.push_back(utf8(i, e));
    while (next < cps.size() && cps[next] == ' ') ++next;
    i = next;
  }
  return out;
}

constexpr float kWidths[] = {60, 100, 150, 250, 378};  // 378: the alert's

[[maybe_unused]] bool is_kana_or_ideograph(unsigned int c) {
  return (c >= 0x3040 && c <= 0x30FF) || (c >= 0x4E00 && c <= 0x9FFF) ||
         (c >= 0xFF66 && c <= 0xFF9D);  // halfwidth kana
}

// Every Japanese text at every width, and a sentence in halfwidth kana at
// every width from 20 to 300 units: no line starts with closing
// punctuation, a small kana or the prolonged sound mark, none ends with an
// opening bracket, and a line that the next line's first kana or ideograph
// (with what may not start a line after it) would still fit is never ended
// early, at a space or anywhere.
TEST_F(LineBreaks, JapaneseTextBreaksWhereJapaneseBreaks) {
  mnw.language = 7;
  std::vector<std::pair<std::string, std::vector<float>>> runs;
  for (const std::string& text : translated_texts("Japanese"))
    runs.push_back({text, std::vector<float>(std::begin(kWidths), std::end(kWidths))});
  ASSERT_GT(runs.size(), 250u);
  std::vector<float> every_width;
  for (float w = 20; w <= 300; ++w) every_width.push_back(w);
  runs.push_back(
      {"ｽｶｲﾚﾝﾄﾞﾉｲﾝｽﾄｰﾙﾁｭｳﾆｴﾗｰｶﾞﾊｯｾｲｼﾏｼﾀ｡ﾓｳｲﾁﾄﾞｵﾀﾒｼｸﾀﾞｻｲ､"
       "｢ｷｬﾝｾﾙ｣ｦｵｼﾃｸﾀﾞｻｲ｡",
       every_width});
  int wrapped = 0;
  for (const auto& [text, widths] : runs) {
    for (float wrap : widths) {
      SCOPED_TRACE(testing::Message() << "at " << wrap << ": " << text);
      const std::vector<drawn_line> lines = lines_of(text, wrap);
      if (lines.size() > 1) ++wrapped;
      for (size_t i = 0; i + 1 < lines.size(); ++i) {
        const std::vector<unsigned int> here = code_points(lines[i].text);
        const std::vector<unsigned int> next = code_points(lines[i + 1].text);
        // Lines that a CR or LF ends are not wrapped.
        const size_t after = lines[i].end;
        if (here.empty() || next.empty() || here.back() == '\n' || text[after] == '\n' ||
            text[after] == '\r' || text[lines[i + 1].begin] == '\n')
          continue;
        // A word too wide for the line (no space, no kana or ideograph) is
        // cut where it overflows, whatever follows.
        const bool one_word = std::none_of(here.begin(), here.end(), [](unsigned int c) {
          return c == ' ' || is_kana_or_ideograph(c) || c >= 0xFF00;
        });
        if (!one_word) {
          EXPECT_FALSE(never_starts_a_line(next.front()))
              << "line " << i + 2 << ": " << lines[i + 1].text;
        }
        EXPECT_FALSE(never_ends_a_line(here.back())) << "line " << i + 1 << ": " << lines[i].text;
        if (!is_kana_or_ideograph(next.front())) continue;
        // The unit: the first character and what may not start a line after
        // it, spaces before such a mark included.
        size_t unit = 1;
        for (size_t k = 1; k < next.size(); ++k) {
          if (never_starts_a_line(next[k])) unit = k + 1;
          if (next[k] != ' ' && !never_starts_a_line(next[k])) break;
        }
        // The line, the spaces that ended it, and the unit.
        float fill = 0;
        for (unsigned int c : here) fill += advance(c);
        for (size_t k = after; k < lines[i + 1].begin; ++k)
          fill += advance(static_cast<unsigned char>(text[k]));
        for (size_t k = 0; k < unit; ++k) fill += advance(next[k]);
        EXPECT_GT(fill, wrap) << "line " << i + 1 << " ends early: " << lines[i].text;
      }
    }
  }
  EXPECT_GT(wrapped, 500);  // the widths make most texts wrap
}

// Every place the line breaking takes in a text, as byte offsets.
std::vector<size_t> places_of(const std::string& text) {
  const auto* b = reinterpret_cast<const unsigned char*>(text.data());
  OGL_line_breaks breaks(b, b + text.size());
  std::vector<size_t> out;
  // Asked at the start of the text's last character, then of the character
  // before each place found.
  const auto char_start = [&](const unsigned char* at) {
    while (at > b && (*at & 0xC0) == 0x80) --at;
    return at;
  };
  for (const unsigned char* at = char_start(b + text.size() - 1); at > b;) {
    const unsigned char* p = breaks.last_break(b, at);
    if (p == nullptr) break;
    out.insert(out.begin(), static_cast<size_t>(p - b));
    at = char_start(p - 1);
  }
  return out;
}

// Of the places the rules find, only those after a space or beside a wide
// character are taken: not after a tab or a zero-width space, not around a
// dash, not between Thai words, not after a hyphen or slash in a word.
TEST(LineBreakPlaces, OnlyAfterASpaceOrBesideAWideCharacter) {
  const struct {
    const char* text;
    std::vector<size_t> places;
  } rows[] = {
      {"alpha\tbeta gamma", {11}},
      {"alpha\xE2\x80\x8B"
       "beta gamma",
       {13}},  // U+200B
      {"alpha\xE2\x80\x94"
       "beta gamma",
       {13}},                                // U+2014 em dash
      {"alpha \xE2\x80\x94 beta", {6, 10}},  // spaced dash
      {"self-made and/or x", {10, 17}},
      {"\xE0\xB8\xAA\xE0\xB8\xA7\xE0\xB8\xB1\xE0\xB8\xAA\xE0\xB8\x94\xE0\xB8\xB5"
       "\xE0\xB8\x84\xE0\xB8\xA3\xE0\xB8\xB1\xE0\xB8\x9A ok",
       {31}},  // two Thai words, a space, "ok"
      {"\xE6\x97\xA5\xE6\x9C\xAC\xE3\x80\x82\xE8\xAA\x9E", {3, 9}},  // 日本。語
  };
  for (const auto& r : rows) EXPECT_EQ(places_of(r.text), r.places) << r.text;
}

// Word boundaries come from ICU's word rules, whose dictionary finds the
// words of Japanese text ("ダウンロード" one word after "を"); spaced text
// has them at its spaces. Without ICU's rules every place is one. Line and
// word iterators kept for reuse are never taken one for the other.
TEST(LineBreakPlaces, WordBoundariesFollowTheWordsOfTheText) {
  // Skyrend をダウンロードする OS：
  const std::string japanese =
      "Skyrend \xE3\x82\x92\xE3\x83\x80\xE3\x82\xA6\xE3\x83\xB3\xE3\x83\xAD\xE3\x83\xBC"
      "\xE3\x83\x89\xE3\x81\x99\xE3\x82\x8B OS\xEF\xBC\x9A";
  const struct {
    std::string text;
    std::vector<size_t> between, inside;  // byte offsets
  } rows[] = {
      // Before and after を, after ド; inside ダウンロード, inside "Skyrend".
      {japanese, {7, 8, 11, 29, 35, 36}, {3, 14, 17, 20, 23, 26}},
      {"Operating System", {9, 10}, {4, 12}},
      {"self-made", {4, 5}, {2, 7}},
  };
  for (bool without_rules : {false, true}) {
    g_ogl_line_breaks_fail_for_test = without_rules;
    for (const auto& r : rows) {
      SCOPED_TRACE(testing::Message() << (without_rules ? "without rules: " : "") << r.text);
      const auto* begin = reinterpret_cast<const unsigned char*>(r.text.data());
      OGL_line_breaks breaks(begin, begin + r.text.size());
      // Another text's line places, asked meanwhile on this thread, are the
      // line rules' (日本。語), and its iterator, left for reuse, does not
      // answer for this text's words.
      if (!without_rules) {
        EXPECT_EQ(places_of("\xE6\x97\xA5\xE6\x9C\xAC\xE3\x80\x82\xE8\xAA\x9E"),
                  (std::vector<size_t>{3, 9}));
      }
      for (size_t at : r.between) EXPECT_TRUE(breaks.word_boundary(begin + at)) << at;
      for (size_t at : r.inside) EXPECT_EQ(breaks.word_boundary(begin + at), without_rules) << at;
      EXPECT_TRUE(breaks.word_boundary(begin));
      EXPECT_TRUE(breaks.word_boundary(begin + r.text.size()));
    }
    // The line places of the next text on this thread are still the line
    // rules' (日本。語), not the words'.
  }
  g_ogl_line_breaks_fail_for_test = false;
}

// Every text of the spaced languages (English, the Latin ones and Russian)
// at every width: its lines are those of a break at the last space that
// fits, a word wider than the line cut where it overflows, but where that
// break would start a line with a mark that never starts one or end a line
// after an opening mark. Breaks inside words (after a hyphen or a slash)
// are never taken.
TEST_F(LineBreaks, SpacedTextBreaksAtItsSpaces) {
  const auto starts_badly = [](const std::string& line) {
    const std::vector<unsigned int> c = code_points(line);
    return !c.empty() && std::u32string(U"!?:;»)]}").find(static_cast<char32_t>(c.front())) !=
                             std::u32string::npos;
  };
  const auto ends_badly = [](const std::string& line) {
    const std::vector<unsigned int> c = code_points(line);
    return !c.empty() &&
           std::u32string(U"«([{„").find(static_cast<char32_t>(c.back())) != std::u32string::npos;
  };
  int same = 0, mended = 0;
  for (const char* language :
       {"English", "French", "German", "Russian", "Italian", "Spanish", "Portuguese"}) {
    for (const std::string& text : translated_texts(language)) {
      if (text.find_first_of("\r\n") != std::string::npos) continue;
      for (float wrap : kWidths) {
        std::vector<std::string> got;
        for (const drawn_line& l : lines_of(text, wrap)) got.push_back(l.text);
        const std::vector<std::string> at_spaces = lines_at_spaces(text, wrap);
        if (got == at_spaces) {
          ++same;
          continue;
        }
        const bool faulty = std::any_of(at_spaces.begin() + 1, at_spaces.end(), starts_badly) ||
                            std::any_of(at_spaces.begin(), at_spaces.end() - 1, ends_badly);
        EXPECT_TRUE(faulty) << language << " at " << wrap << ": " << text;
        if (faulty) ++mended;
        // Unless the line is one word too wide to keep its mark.
        for (size_t i = 0; i + 1 < got.size(); ++i) {
          if (got[i].find(' ') == std::string::npos) continue;
          EXPECT_FALSE(starts_badly(got[i + 1]))
              << wrap << ": [" << got[i] << "][" << got[i + 1] << "]";
          EXPECT_FALSE(ends_badly(got[i])) << text;
        }
      }
    }
  }
  EXPECT_GT(same, 5000);
  EXPECT_GT(mended, 0);  // the French " !" and " ?" among them
}

// A word too wide for its line is cut on a character boundary with at least
// one whole character on each line, also in ill-formed UTF-8 (a lone
// continuation byte never starts a line, nothing is read past the text),
// and where ICU's rules cannot be had, every line is cut where it
// overflows (a space ending it left off), Japanese or not.
TEST_F(LineBreaks, CutsFallOnCharacterBoundaries) {
  // 日本, 3 lone bytes, "、" (no line starts with it: the break places
  // before it, ICU's among the lone bytes, are passed over), 語.
  const std::string japanese = "\xE6\x97\xA5\xE6\x9C\xAC\x80\x80\x80\xE3\x80\x81\xE8\xAA\x9E";
  const std::string long_word = std::string(40, 'W');
  for (bool without_rules : {false, true}) {
    SCOPED_TRACE(without_rules ? "without ICU's rules" : "with ICU's rules");
    g_ogl_line_breaks_fail_for_test = without_rules;
    for (const std::string& text : {japanese + japanese + japanese, long_word}) {
      for (float wrap = 1; wrap <= 60; ++wrap) {
        const std::vector<drawn_line> lines = lines_of(text, wrap);
        ASSERT_FALSE(lines.empty());
        size_t at = 0;
        for (const drawn_line& l : lines) {
          EXPECT_EQ(l.begin, at) << wrap;
          EXPECT_GT(l.end, l.begin) << wrap;
          EXPECT_NE(static_cast<unsigned char>(text[l.begin]) & 0xC0, 0x80) << wrap;
          at = l.end;
        }
        EXPECT_EQ(at, text.size());
      }
    }
    // A spaced sentence breaks at its spaces with the rules, and where it
    // overflows without them.
    const std::string word = "Installation";
    const float wrap = OGL_measure_string("Skyrend " + word + " In") + 1;
    const std::vector<drawn_line> lines = lines_of("Skyrend " + word + " " + word, wrap);
    ASSERT_EQ(lines.size(), 2u);
    if (without_rules) {
      EXPECT_EQ(lines[0].text.substr(0, 22), "Skyrend " + word + " I");
    } else {
      EXPECT_EQ(lines[0].text, "Skyrend " + word);
      EXPECT_EQ(lines[1].text, word);
    }
  }
}

// Spaces where a line overflows hang past its end, also before a line
// break and at the text's end: the line ends before them, and the next one
// starts after them and after the CR or LF (no empty line between), with
// ICU's rules and without. With a fixed advance, each line is as wide as
// its characters at that advance.
TEST_F(LineBreaks, SpacesAtAnOverflowHang) {
  struct hanging {
    std::string first, rest;  // the first line's text; what follows its spaces
    std::vector<std::string> lines;
  };
  const std::string japanese = "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E";  // 日本語
  const hanging cases[] = {
      {"Skyrend Installation", "\nnext", {"Skyrend Installation", "next"}},
      {"Skyrend Installation", "", {"Skyrend Installation"}},
      {japanese + japanese, "\n" + japanese, {japanese + japanese, japanese}},
  };
  for (bool without_rules : {false, true}) {
    g_ogl_line_breaks_fail_for_test = without_rules;
    for (const hanging& c : cases) {
      // The third of five spaces overflows.
      const float wrap = OGL_measure_string(c.first + "  ") + 1;
      const std::string text = c.first + "     " + c.rest;
      SCOPED_TRACE(testing::Message() << (without_rules ? "without rules: " : "") << text);
      ASSERT_LT(wrap, OGL_measure_string(c.first + "   "));
      std::vector<std::string> got;
      for (const drawn_line& l : lines_of(text, wrap)) got.push_back(l.text);
      EXPECT_EQ(got, c.lines);
    }
  }
  g_ogl_line_breaks_fail_for_test = false;
  std::vector<std::string> got;
  for (const drawn_line& l : lines_of("Skyrend Installation Installation", 100, charset_bold_8, 8))
    got.push_back(l.text);
  EXPECT_EQ(got, (std::vector<std::string>{"Skyrend", "Installation", "Installation"}));
}

}  // namespace

// A path after a label, as every alert shows one: a path too long for any
// line starts on the label's line or the next, never carrying the label's
// last word down with it ("Install" alone above "Location: /home/..."); a
// short one still stays with its label.
TEST_F(LineBreaks, APathAfterALabelBreaksBeforeItsSlash) {
  // A first name too long for any line (a generated temporary folder).
  const std::string path =
      "/home/tester/tmp/skr_e2e_analytics_full_6shfn9v3_and_more_letters/"
      "Skyrend 10 Demo/Output/preferences/Skyrend Analytics.prf";
  const struct {
    std::string label;
    float wrap;
  } rows[] = {
      {"Install Location: ", 378},
      {"Analytics File: ", 378},
      {"Installationsort: ", 250},
      {"インストール先: ", 378},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    const std::vector<drawn_line> lines = lines_of(row.label + path, row.wrap);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0].text.rfind(row.label.substr(0, row.label.size() - 1), 0), 0u)
        << "[" << lines[0].text << "][" << lines[1].text << "]";
    EXPECT_EQ(lines[1].text.rfind("/home/", 0), 0u)
        << "[" << lines[0].text << "][" << lines[1].text << "]";
  }
  const std::vector<drawn_line> short_path = lines_of("Install Location: /tmp/x", 378);
  ASSERT_EQ(short_path.size(), 1u);
  EXPECT_EQ(short_path[0].text, "Install Location: /tmp/x");
}
