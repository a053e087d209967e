// Where a wrapped line may end: the Unicode line-breaking rules (UAX #14)
// as ICU's line break iterator applies them, with ICU's default (strict)
// rules for every language. Japanese and Chinese text may break between two
// ideographs or kana, never before closing punctuation ("！", "。", "、"),
// the prolonged sound mark "ー" or a small kana, and never after an opening
// bracket. Spaced text (Latin, Cyrillic) breaks after its spaces, where the
// rules allow it there (never before "!", "?", ":" or a closing bracket or
// guillemet, never after an opening one). One tailoring: of the places the
// rules find, only those are taken that follow a space (U+0020) or have a
// wide or fullwidth character (an ideograph, kana, Hangul, CJK punctuation)
// or a halfwidth kana on either side. Every other place is passed over:
// after a hyphen or a slash inside a word, after a tab or a zero-width
// space, before or after a dash between words, between the words of a
// script written without spaces that is not wide (Thai); such text breaks
// at its spaces alone. And a space before a slash (the start of a path,
// "Location: /home/...") is a place too, which the rules alone would
// refuse.
//
// The font engine's wrapping asks here, so OGL_string draws and
// OGL_string_end measures the same lines (and the alert lays its texts out
// by that measure).
//
// Positions are byte pointers into the UTF-8 text given at construction.
// Nothing is read outside it, and every position returned starts a
// character as the UTF-8 walkers (OGL_font.h) see one (a byte that is not a
// continuation byte): a break ICU finds inside an ill-formed sequence is
// passed over.
//
// When ICU cannot open its line rules (its data missing), no place is
// found: lines then end where the next character would
// overflow them (the font engine's rule for a word too wide for its line);
// the failure is logged once.
//
// Threads: any; each thread keeps one line and one word iterator for reuse.
#pragma once

#include <memory>

struct UBreakIterator;

class OGL_line_breaks {
 public:
  // Over [begin, end) (a text of more than 2^31 - 1 bytes is seen only up
  // to that length: no break is found past it).
  OGL_line_breaks(const unsigned char* begin, const unsigned char* end);
  ~OGL_line_breaks();
  OGL_line_breaks(const OGL_line_breaks&) = delete;
  OGL_line_breaks& operator=(const OGL_line_breaks&) = delete;

  // The last place p with from < p <= at where a line may end (the next
  // line then starts at p; spaces before p stay on the ending line), or
  // null when there is none (or ICU's rules could not be had). `at` lies
  // before the text's end: a line may always end there, which the caller
  // knows without asking.
  const unsigned char* last_break(const unsigned char* from, const unsigned char* at);

  // Whether p lies between two words as ICU's word break iterator finds
  // them (its dictionary segments Japanese and Chinese text, which has no
  // spaces: "ダウンロード" is one word, "を" another). Also true at the
  // text's ends and past the length ICU sees, and everywhere when ICU's
  // word or line rules could not be had (the failure is logged once): a
  // caller that prefers word boundaries then has no preference.
  bool word_boundary(const unsigned char* p);

 private:
  struct state;
  std::unique_ptr<state> s_;
};

// For tests: while set, opening ICU's iterators (line and word) is taken to
// have failed.
extern bool g_ogl_line_breaks_fail_for_test;
