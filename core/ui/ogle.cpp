/*
 * Implements a text editor whose text, geometry, measuring and drawing belong to the host and are
 * reached through the callbacks copied into each OGLE_Rec. The record keeps only the selection,
 * which end of it moves, the remembered column for vertical moves, and the start offset of every
 * display line. OGLE_Repaginate rebuilds line_starts with the wrapping rule in take_line, and
 * every position lookup, drawing pass and caret move reads that table, so it must be rebuilt after
 * each change to the text or its width. Keys, clicks and drags adjust the selection, then
 * normalise it and scroll it into view; edits go through ReplaceTextFunc, then set the caret,
 * repaginate and reveal, in that order.
 */
#include "core/ui/ogle.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

struct text_t {
  char* begin;
  char* end;
  int len() const { return static_cast<int>(end - begin); }
};

text_t get_text(OGLE_Rec* r) {
  text_t t{nullptr, nullptr};
  r->callbacks.GetText(r, &t.begin, &t.end);
  // A null start or a reversed pair becomes an empty text, so len() is never negative.
  if (!t.begin || t.end < t.begin) t.end = t.begin;
  return t;
}

void get_visible(OGLE_Rec* r, float b[4]) {
  r->callbacks.GetVisibleBounds(r, b);
}
void get_logical(OGLE_Rec* r, float b[4]) {
  r->callbacks.GetLogicalBounds(r, b);
}
float line_height(OGLE_Rec* r) {
  return r->callbacks.GetLineHeight(r);
}

float measure(OGLE_Rec* r, const char* b, const char* e) {
  // Empty or reversed ranges measure 0 without calling the host.
  return e > b ? r->callbacks.MeasureString(r, b, e) : 0.0f;
}

// White space for line breaking: the ASCII white-space class (space, tab,
// LF, VT, FF, CR). Bytes of multi-byte characters are never white space, and
// no C library class is asked about a negative char.
bool is_space(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

// A line index from a coordinate ratio, without undefined conversions for
// huge, infinite or NaN values (a zero line height gives them).
int to_line(double v) {
  if (std::isnan(v)) return 0;
  // Clamped to -1 and 1e9 so the int cast stays defined; callers treat -1 as above the first line.
  if (v < -1.0) return -1;
  if (v > 1e9) return 1000000000;
  return static_cast<int>(v);
}

// The host's next-character step, made to progress and to stay inside [p, end].
const char* next_char(OGLE_Rec* r, const char* p, const char* end) {
  const char* n = r->callbacks.MBCS_Next(r, p);
  // A host step that does not advance would make the wrapping loop spin, so it is forced forward
  // one byte.
  if (n <= p) n = p + 1;
  return std::min(n, end);
}

int line_count(OGLE_Rec* r) {
  return static_cast<int>(r->line_starts.size());
}

int line_start(OGLE_Rec* r, int line) {
  if (line < 0 || line >= line_count(r)) return 0;
  return r->line_starts[line];
}

// Where line i ends: the next line's start, or the text length for the last.
int line_end(OGLE_Rec* r, int line, int len) {
  return line + 1 < line_count(r) ? r->line_starts[line + 1] : len;
}

int& moving_end(OGLE_Rec* r) {
  // The active end is the one that caret moves and drags change: sel_end when active_end is 1,
  // sel_start otherwise.
  return r->active_end ? r->sel_end : r->sel_start;
}

// Exchanges the ends (flipping the active end) when the end lies before the
// start, then clamps the end and then the start to 0 .. text length.
void normalise_and_clamp(OGLE_Rec* r) {
  if (r->sel_end < r->sel_start) {
    std::swap(r->sel_start, r->sel_end);
    // Swapping also flips active_end, so the same position stays the moving one; clamping both
    // into one range afterwards keeps start <= end.
    r->active_end = 1 - r->active_end;
  }
  const int len = get_text(r).len();
  r->sel_end = std::clamp(r->sel_end, 0, len);
  r->sel_start = std::clamp(r->sel_start, 0, len);
}

void set_caret(OGLE_Rec* r, int p) {
  r->sel_start = r->sel_end = p;
  normalise_and_clamp(r);
}

void after_move(OGLE_Rec* r) {
  normalise_and_clamp(r);
  OGLE_RevealSelection(r);
}

// The byte count of one line starting at c (the line-breaking rule).
int take_line(OGLE_Rec* r, const text_t& text, int c, float width) {
  const char* const B = text.begin;
  const char* const E = text.end;
  if (c >= text.len()) return 0;
  const char* s = B + c;
  const char* p = s;
  int t = 0;
  float a = 0.0f;
  // Each pass takes a run of white space and then one word. Example with every byte 1 wide, width
  // 4 and WordBreak stopping at word ends: for "ab cd" the first pass takes "ab" (a = 2), the
  // second takes the space (t = 3) and finds a = 2 + 1 + 2 = 5 > 4, so the line is "ab " and "cd"
  // starts the next.
  for (;;) {
    // White space extends the segment, except right after a CR or LF that
    // starts it (so that break character ends the line below).
    while (p < E && is_space(*p) && *s != '\r' && *s != '\n') p = next_char(r, p, E);
    // Text that ends in white space keeps all of it on the current line.
    if (p >= E) return t + static_cast<int>(p - s);
    const float sw = measure(r, s, p);
    t += static_cast<int>(p - s);
    if (*p == '\n' || *p == '\r') return t + 1;  // the break character stays on the line
    const char* e = r->callbacks.WordBreak(r, p, E);
    // The host's word break is held inside (p, E], so every pass advances.
    if (e <= p) e = p + 1;
    if (e > E) e = E;
    a += sw + measure(r, p, e);
    if (a > width) {
      // The white space before the word stays on this line. A word wider
      // than the line alone on it is cut after its first whole character.
      if (t > 0) return t;
      return static_cast<int>(next_char(r, p, E) - p);
    }
    t += static_cast<int>(e - p);
    if (e == E) return t;
    s = p = e;
  }
}

}  // namespace

OGLE_Rec* OGLE_Create(const OGLE_Callbacks* callbacks, int refcon) {
  // The callbacks are copied, so the host's table need not outlive this call; line_starts stays
  // empty until the first repagination.
  OGLE_Rec* r = new OGLE_Rec;
  r->callbacks = *callbacks;
  r->refcon = refcon;
  return r;
}

int OGLE_CharPosToLine(OGLE_Rec* r, int pos) {
  const std::vector<int>& ls = r->line_starts;
  if (ls.empty()) return -1;
  auto it = std::lower_bound(ls.begin(), ls.end(), pos);
  if (it == ls.end()) return static_cast<int>(ls.size()) - 1;
  const int i = static_cast<int>(it - ls.begin());
  if (*it == pos) return i;
  return i - 1;
}

int OGLE_CoordToCharPos(OGLE_Rec* r, float x, float y) {
  float L[4];
  get_logical(r, L);
  const text_t text = get_text(r);
  const float h = line_height(r);
  x = std::clamp(x, L[0], std::max(L[0], L[2]));
  const int line = to_line(std::floor((static_cast<double>(L[3]) - y) / h));
  if (line < 0) return 0;
  if (line >= line_count(r)) return text.len();
  const int a = std::clamp(line_start(r, line), 0, text.len());
  const int b = std::clamp(line_end(r, line, text.len()), a, text.len());
  // The result is the line's start plus what FitStringFwd returns for the x distance from the left
  // edge.
  return a + r->callbacks.FitStringFwd(r, text.begin + a, text.begin + b, x - L[0]);
}

int OGLE_CharPosVerticalAdjust(OGLE_Rec* r, int pos, int line_delta, float* desired_x) {
  const text_t text = get_text(r);
  pos = std::clamp(pos, 0, text.len());
  const int here = OGLE_CharPosToLine(r, pos);
  // -1 means no remembered column: the current x within the line is measured once and kept, so
  // repeated up and down moves aim for the same column across short lines; OGLE_Key clears it on
  // any other key.
  if (*desired_x == -1.0f) {
    const int a = std::clamp(line_start(r, here), 0, pos);
    *desired_x = measure(r, text.begin + a, text.begin + pos);
  }
  const int line = std::max(here, 0) + line_delta;
  if (line < 0) return 0;
  if (line >= line_count(r)) return text.len();
  const int a = std::clamp(line_start(r, line), 0, text.len());
  const int b = std::clamp(line_end(r, line, text.len()), a, text.len());
  return a + r->callbacks.FitStringFwd(r, text.begin + a, text.begin + b, *desired_x);
}

void OGLE_RevealSelection(OGLE_Rec* r) {
  const text_t text = get_text(r);
  const int p = std::clamp(r->active_end ? r->sel_end : r->sel_start, 0, text.len());
  const int l = std::max(OGLE_CharPosToLine(r, p), 0);
  const float h = line_height(r);
  float V[4], L[4];
  get_visible(r, V);
  get_logical(r, L);
  // The caret's y is the top of its line when the start is active and the bottom of the line when
  // the end is active.
  const float y = L[3] - static_cast<float>(l + r->active_end) * h;
  const int a = std::clamp(line_start(r, l), 0, p);
  const float x = L[0] + measure(r, text.begin + a, text.begin + p);
  // The current scroll offset is the visible box's origin relative to the logical box; each axis
  // then scrolls only as far as needed to bring the caret inside, and ScrollTo runs only if an
  // offset changed.
  const float start[2] = {V[0] - L[0], V[1] - L[1]};
  float off[2] = {start[0], start[1]};
  if (V[0] > x) off[0] = x - L[0];
  if (x > V[2]) off[0] = x - L[0] - (V[2] - V[0]);
  if (V[1] > y) off[1] = y - L[1];
  if (y > V[3]) off[1] = y - L[1] - (V[3] - V[1]);
  if (off[0] != start[0] || off[1] != start[1]) r->callbacks.ScrollTo(r, off);
}

void OGLE_RepaginateInternal(OGLE_Rec* r) {
  const text_t text = get_text(r);
  float L[4];
  get_logical(r, L);
  const float width = L[2] - L[0];
  const float h = line_height(r);
  std::vector<int>& ls = r->line_starts;
  if (ls.empty())
    ls.push_back(0);
  else
    ls[0] = 0;
  int c = 0;
  size_t g = 0;
  for (;;) {
    // take_line returns at least one byte while c is inside the text, so this loop ends; an empty
    // text still gets one line starting at 0.
    c += take_line(r, text, c, width);
    ++g;
    if (c >= text.len()) {
      ls.resize(g);
      // The logical height is the line count times the line height, e.g. 3 lines of 12 give 36.
      r->callbacks.SetLogicalHeight(r, static_cast<float>(g) * h);
      return;
    }
    if (g < ls.size())
      ls[g] = c;
    else
      ls.push_back(c);
  }
}

void OGLE_Repaginate(OGLE_Rec* r) {
  OGLE_RepaginateInternal(r);
}

void OGLE_Draw(OGLE_Rec* r, int show_caret) {
  const text_t text = get_text(r);
  const int len = text.len();
  float V[4], L[4];
  get_visible(r, V);
  get_logical(r, L);
  const float h = line_height(r);
  const int n = line_count(r);
  // first is the line holding the visible top, and last (exclusive) the line just past the visible
  // bottom, capped at the line count.
  const int first = std::max(0, to_line(std::floor((static_cast<double>(L[3]) - V[3]) / h)));
  const int last = std::min(n, to_line(std::ceil((static_cast<double>(L[3]) - V[1]) / h)));
  const int ss = r->sel_start, se = r->sel_end;
  auto band = [&](int i, float left, float right) {
    float rect[4] = {left, L[3] - static_cast<float>(i + 1) * h, right,
                     L[3] - static_cast<float>(i) * h};
    r->callbacks.DrawSelection(r, rect);
  };
  auto span = [&](int a, int b) {
    a = std::clamp(a, 0, len);
    return measure(r, text.begin + a, text.begin + std::clamp(b, a, len));
  };

  // The selection is painted as one band per line: partial on the lines where it starts or ends,
  // full width on the lines between.
  if (ss < se) {
    for (int i = first; i < last; ++i) {
      const int a = r->line_starts[i];
      const int b = line_end(r, i, len);
      // Lines that end at or before the selection start have nothing selected.
      if (b <= ss) continue;
      if (a < ss) {
        band(i, L[0] + span(a, ss), b <= se ? L[2] : L[0] + span(a, se));
      } else if (b < se) {
        band(i, L[0], L[2]);
      } else {
        if (a >= se) break;
        band(i, L[0], L[0] + span(a, se));
      }
      if (a >= se) break;
    }
  }

  for (int i = first; i < last; ++i) {
    const int a = std::clamp(r->line_starts[i], 0, len);
    const int b = std::clamp(line_end(r, i, len), a, len);
    r->callbacks.DrawString(r, text.begin + a, text.begin + b, L[0],
                            L[3] - static_cast<float>(i + 1) * h);
  }

  // The caret is a zero-width band at its x; a caret exactly at a line end is drawn there only on
  // the last line, otherwise at the next line's start.
  if (show_caret && ss == se) {
    for (int i = first; i < last; ++i) {
      const int a = r->line_starts[i];
      const int b = line_end(r, i, len);
      if (ss < a) break;
      if (ss < b || (ss == b && i == n - 1)) {
        const float x = L[0] + span(a, ss);
        band(i, x, x);
      }
    }
  }
}

void OGLE_Key(OGLE_Rec* r, char key, int extend) {
  const unsigned char k = static_cast<unsigned char>(key);
  // Any key but up and down forgets the remembered column.
  if (k != 30 && k != 31) r->desired_x = -1.0f;
  const int len = get_text(r).len();
  const OGLE_Callbacks& cb = r->callbacks;
  switch (k) {
    case 1:  // Home
      // With extend, only the active end moves to 0; normalising then swaps the ends if needed.
      if (extend)
        moving_end(r) = 0;
      else
        r->sel_start = r->sel_end = 0;
      after_move(r);
      return;
    case 4:  // End
      // With extend from an inactive end, the old end becomes the anchor and the selection runs to
      // the end of the text.
      if (!extend) {
        r->sel_start = r->sel_end = len;
      } else if (r->active_end) {
        r->sel_end = len;
      } else {
        r->sel_start = r->sel_end;
        r->sel_end = len;
        r->active_end = 1;
      }
      after_move(r);
      return;
    case 28:  // left
      if (extend) {
        moving_end(r) = cb.MBCS_PrevPos(r, moving_end(r));
      } else {
        // Without extend, a selection collapses to its start; only a bare caret steps back one
        // character.
        if (r->sel_start == r->sel_end) r->sel_start = cb.MBCS_PrevPos(r, r->sel_start);
        r->sel_end = r->sel_start;
      }
      after_move(r);
      return;
    case 29:  // right
      if (extend) {
        moving_end(r) = cb.MBCS_NextPos(r, moving_end(r));
      } else {
        if (r->sel_start == r->sel_end) r->sel_end = cb.MBCS_NextPos(r, r->sel_end);
        r->sel_start = r->sel_end;
      }
      after_move(r);
      return;
    case 30:  // up
    case 31:  // down
    {
      const int delta = k == 30 ? -1 : 1;
      if (extend) {
        moving_end(r) = OGLE_CharPosVerticalAdjust(r, moving_end(r), delta, &r->desired_x);
      } else if (k == 30) {
        if (r->sel_start == r->sel_end)
          r->sel_start = OGLE_CharPosVerticalAdjust(r, r->sel_start, delta, &r->desired_x);
        r->sel_end = r->sel_start;
      } else {
        if (r->sel_start == r->sel_end)
          r->sel_end = OGLE_CharPosVerticalAdjust(r, r->sel_start, delta, &r->desired_x);
        r->sel_start = r->sel_end;
      }
      after_move(r);
      return;
    }
    case 8:      // Backspace
    case 127: {  // forward Delete
      int caret;
      // A selection is deleted whole; otherwise one character before or after the caret goes.
      if (r->sel_start != r->sel_end) {
        cb.ReplaceTextFunc(r, r->sel_start, r->sel_end, nullptr, nullptr);
        caret = r->sel_start;
      } else if (k == 8 && r->sel_start > 0) {
        const int p = r->sel_start;
        // Clamped so that at least one byte goes even if the host's step does not move.
        const int q = std::clamp(cb.MBCS_PrevPos(r, p), 0, p - 1);
        cb.ReplaceTextFunc(r, q, p, nullptr, nullptr);
        caret = q;
      } else if (k == 127 && r->sel_start < len) {
        const int p = r->sel_start;
        const int q = std::clamp(cb.MBCS_NextPos(r, p), p + 1, len);
        cb.ReplaceTextFunc(r, p, q, nullptr, nullptr);
        caret = p;
      } else {
        // Backspace at 0 or Delete at the end changes nothing but the active end.
        r->active_end = 1;
        return;
      }
      set_caret(r, caret);
      OGLE_Repaginate(r);
      OGLE_RevealSelection(r);
      r->active_end = 1;
      return;
    }
    default: {
      const int start = r->sel_start;
      // Any other byte replaces the selection, and the caret lands just after it.
      cb.ReplaceTextFunc(r, start, r->sel_end, &key, &key + 1);
      r->active_end = 1;
      set_caret(r, start + 1);
      OGLE_Repaginate(r);
      OGLE_RevealSelection(r);
      return;
    }
  }
}

void OGLE_Key_MBCS(OGLE_Rec* r, int n, const char* bytes, int extend) {
  if (n <= 0 || !bytes) return;
  // A single byte goes through OGLE_Key, so control codes act as editing keys.
  if (n == 1) {
    OGLE_Key(r, bytes[0], extend);
    return;
  }
  r->desired_x = -1.0f;
  const int start = r->sel_start;
  r->callbacks.ReplaceTextFunc(r, start, r->sel_end, bytes, bytes + n);
  r->active_end = 1;
  set_caret(r, start + n);
  OGLE_Repaginate(r);
  OGLE_RevealSelection(r);
}

void OGLE_Click(OGLE_Rec* r, float x, float y, int extend) {
  r->desired_x = -1.0f;
  const int p = OGLE_CoordToCharPos(r, x, y);
  if (extend) {
    // A shift-click before the start moves the start, anywhere else moves the end, and that end
    // becomes active.
    if (p < r->sel_start) {
      r->sel_start = p;
      r->active_end = 0;
    } else {
      r->sel_end = p;
      r->active_end = 1;
    }
  } else {
    r->sel_start = r->sel_end = p;
    r->active_end = 1;
  }
  after_move(r);
}

void OGLE_Drag(OGLE_Rec* r, float x, float y) {
  r->desired_x = -1.0f;
  // Dragging moves only the active end; normalising swaps the ends when it crosses the other.
  moving_end(r) = OGLE_CoordToCharPos(r, x, y);
  after_move(r);
}

void OGLE_GetSelection(OGLE_Rec* r, int* start, int* end) {
  if (start) *start = r->sel_start;
  if (end) *end = r->sel_end;
}

void OGLE_SetSelection(OGLE_Rec* r, int start, int end) {
  r->sel_start = start;
  r->sel_end = end;
  normalise_and_clamp(r);
}

void OGLE_ReplaceText(OGLE_Rec* r, int start, int end, const char* new_begin, const char* new_end) {
  // d is the change in length. A replacement wholly before the selection start shifts both ends:
  // selection 10..12 with 2..4 replaced by 5 bytes gives d = 3 and 13..15.
  const int d = static_cast<int>(new_end - new_begin) - (end - start);
  const int S = r->sel_start;
  if (end <= S && start <= S) {
    r->sel_start += d;
    r->sel_end += d;
  } else if (start <= S && S < end) {
    r->sel_end += d;
    if (r->sel_end < S) r->sel_start = r->sel_end = std::max(start, S + d);
  }
  // The selection is adjusted before the host replaces the text, then clamped to the new length
  // and repaginated.
  r->callbacks.ReplaceTextFunc(r, start, end, new_begin, new_end);
  normalise_and_clamp(r);
  OGLE_Repaginate(r);
}
