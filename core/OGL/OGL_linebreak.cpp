// The line break places of a UTF-8 text, from ICU's line break iterator run
// over the bytes themselves (a UTF-8 UText: its indexes are byte offsets).
#include "core/OGL/OGL_linebreak.h"

#include <unicode/ubrk.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>

#include <atomic>
#include <climits>
#include <string>

#include "core/OGL/OGL_font.h"  // the UTF-8 walkers
#include "core/OGL/OGL_services.h"

bool g_ogl_line_breaks_fail_for_test = false;

namespace {

bool is_continuation(unsigned char b) {
  return b >= 0x80 && b <= 0xBF;
}

// One iterator of each kind per thread kept for the next text (opening one
// parses ICU's rules); a walk that starts while another holds it opens its
// own.
struct spare_iterator {
  UBreakIterator* it = nullptr;
  ~spare_iterator() {
    if (it != nullptr) ubrk_close(it);
  }
};
thread_local spare_iterator t_spare_line;
thread_local spare_iterator t_spare_word;

std::atomic<bool> s_line_failure_logged{false};
std::atomic<bool> s_word_failure_logged{false};

// Characters of the scripts written without spaces between words, and
// their punctuation: the wide and fullwidth characters (ideographs, kana,
// Hangul, "。", "、", "！", "（") and the halfwidth kana.
bool breaks_between_characters(unsigned int c) {
  switch (u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_EAST_ASIAN_WIDTH)) {
    case U_EA_WIDE:
    case U_EA_FULLWIDTH:
    case U_EA_HALFWIDTH:
      return true;
    default:
      return false;
  }
}

spare_iterator& spare(UBreakIteratorType kind) {
  return kind == UBRK_WORD ? t_spare_word : t_spare_line;
}

UBreakIterator* take_iterator(UBreakIteratorType kind) {
  if (g_ogl_line_breaks_fail_for_test) return nullptr;
  UBreakIterator* it = spare(kind).it;
  spare(kind).it = nullptr;
  if (it != nullptr) return it;
  UErrorCode status = U_ZERO_ERROR;
  // The root locale: ICU's default rules, strict for Japanese; its word
  // rules segment Japanese and Chinese with its dictionary in any locale.
  it = ubrk_open(kind, "", nullptr, 0, &status);
  if (U_FAILURE(status)) {
    if (it != nullptr) ubrk_close(it);
    if (kind == UBRK_WORD) {
      if (!s_word_failure_logged.exchange(true))
        ogl_svc::log_raw(std::string("The word break rules could not be opened (") +
                         u_errorName(status) + "): labels split at any line break place.\n");
    } else if (!s_line_failure_logged.exchange(true)) {
      ogl_svc::log_raw(std::string("The line break rules could not be opened (") +
                       u_errorName(status) + "): lines wrap where they overflow.\n");
    }
    return nullptr;
  }
  return it;
}

void give_back(UBreakIteratorType kind, UBreakIterator* it) {
  if (it == nullptr) return;
  // The iterator keeps no pointer into the text once it is given another.
  UErrorCode status = U_ZERO_ERROR;
  ubrk_setText(it, nullptr, 0, &status);
  if (spare(kind).it == nullptr)
    spare(kind).it = it;
  else
    ubrk_close(it);
}

}  // namespace

struct OGL_line_breaks::state {
  const unsigned char* begin;
  const unsigned char* end;
  int32_t length;  // bytes ICU sees
  UText text = UTEXT_INITIALIZER;
  bool text_open = false;
  UBreakIterator* it = nullptr;
  UBreakIterator* words = nullptr;  // opened on the first word_boundary
  bool words_tried = false;

  // Whether ICU's break place at offset b (0 < b, before the text's end)
  // is taken: it starts a character as the walkers see one, and it follows
  // a space (U+0020) or has a wide, fullwidth or halfwidth character on
  // either side. Every other place the rules find (after a hyphen, a slash,
  // a tab or a zero-width space, around a dash, inside Thai) is passed
  // over: such text breaks at its spaces alone.
  bool taken(int32_t b) const {
    const unsigned char* p = begin + b;
    if (is_continuation(*p)) return false;
    const unsigned char* before = OGL_utf8_prev(p, begin);
    const unsigned int c = OGL_utf8_decode(before, end);
    if (c == ' ') return true;
    return breaks_between_characters(c) || breaks_between_characters(OGL_utf8_decode(p, end));
  }
};

OGL_line_breaks::OGL_line_breaks(const unsigned char* begin, const unsigned char* end)
    : s_(new state) {
  s_->begin = begin;
  s_->end = end > begin ? end : begin;
  const auto bytes = end > begin ? end - begin : 0;
  s_->length = bytes > INT32_MAX ? INT32_MAX : static_cast<int32_t>(bytes);
  UErrorCode status = U_ZERO_ERROR;
  utext_openUTF8(&s_->text, reinterpret_cast<const char*>(begin), s_->length, &status);
  s_->text_open = U_SUCCESS(status);
  if (!s_->text_open) return;
  s_->it = take_iterator(UBRK_LINE);
  if (s_->it == nullptr) return;
  ubrk_setUText(s_->it, &s_->text, &status);
  if (U_FAILURE(status)) {
    give_back(UBRK_LINE, s_->it);
    s_->it = nullptr;
  }
}

OGL_line_breaks::~OGL_line_breaks() {
  give_back(UBRK_LINE, s_->it);
  give_back(UBRK_WORD, s_->words);
  utext_close(&s_->text);
}

bool OGL_line_breaks::word_boundary(const unsigned char* p) {
  if (!s_->words_tried) {
    s_->words_tried = true;
    if (s_->text_open) s_->words = take_iterator(UBRK_WORD);
    if (s_->words != nullptr) {
      UErrorCode status = U_ZERO_ERROR;
      ubrk_setUText(s_->words, &s_->text, &status);
      if (U_FAILURE(status)) {
        give_back(UBRK_WORD, s_->words);
        s_->words = nullptr;
      }
    }
  }
  if (s_->words == nullptr) return true;
  const auto off = p - s_->begin;
  if (off < 0 || off > s_->length) return true;  // outside what ICU sees
  return ubrk_isBoundary(s_->words, static_cast<int32_t>(off)) != 0;
}

const unsigned char* OGL_line_breaks::last_break(const unsigned char* from,
                                                 const unsigned char* at) {
  if (s_->it == nullptr) return nullptr;
  const auto from_off = from - s_->begin;
  const auto at_off = at - s_->begin;
  if (at_off > s_->length) return nullptr;
  const auto off = static_cast<int32_t>(at_off);
  int32_t b = ubrk_isBoundary(s_->it, off) ? off : ubrk_preceding(s_->it, off);
  while (b != UBRK_DONE && b > from_off && !s_->taken(b)) b = ubrk_preceding(s_->it, b);
  if (b == UBRK_DONE || b <= from_off) b = 0;
  // A slash after a space starts a path: the rules keep it with what stands
  // before it even across spaces, which would carry "Location:" down onto
  // the line of a path too long for any line. Spaced text breaks there, as
  // at its other spaces.
  for (int32_t p = off < s_->length ? off : s_->length - 1; p > b && p > from_off; --p)
    if (s_->begin[p] == '/' && s_->begin[p - 1] == ' ') {
      b = p;
      break;
    }
  if (b <= from_off) return nullptr;
  return s_->begin + b;
}
