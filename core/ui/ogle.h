// The text-editing engine: a small editor core that owns a selection, the
// caret's remembered horizontal position and the table of line starts, and
// implements caret movement, selection by mouse and keys, insertion and
// deletion, line breaking and scrolling into view.
//
// It owns neither the text nor any drawing: storage, measuring, drawing and
// scrolling go through the 16 callbacks the host hands to OGLE_Create. The
// engine never includes GL; the one-line text field (butn_text.cpp) is the
// host in this program.
//
// Positions are byte offsets into the host's text (UTF-8 here); position p
// lies between byte p - 1 and byte p. Coordinates are the host's (interface
// units, y up). Rectangles are four floats: left, bottom, right, top. Line i
// occupies the band from L.top - (i + 1) * h to L.top - i * h, L being the
// logical bounds and h the line height.
//
// Contract for hosts: WordBreak and MBCS_Next must return a pointer after
// their input while it lies before the end (the engine steps one byte itself
// when a host does not, so a faulty host cannot hang it). Positions coming
// back from the host are clamped to 0 .. text length wherever the engine sets
// the selection. The host must call OGLE_Repaginate whenever it changes the
// text or the logical width on its own; the engine re-paginates after each of
// its own edits.
//
// Threads: main thread only.
#pragma once

#include <vector>

struct OGLE_Rec;

// The host callbacks, in slot order. Every one receives the record first.
struct OGLE_Callbacks {
  // 0: the visible (clip) rectangle of the edit area.
  void (*GetVisibleBounds)(OGLE_Rec* rec, float bounds[4]);
  // 1: the rectangle of the whole laid-out text; its top is the top of line
  // 0 and its width is the line-breaking width.
  void (*GetLogicalBounds)(OGLE_Rec* rec, float bounds[4]);
  // 2: the height of the laid-out text (lines x line height), after every
  // re-pagination.
  void (*SetLogicalHeight)(OGLE_Rec* rec, float height);
  // 3: scroll so that the visible rectangle's bottom-left lies at this offset
  // (x, y) from the logical rectangle's bottom-left.
  void (*ScrollTo)(OGLE_Rec* rec, float offset[2]);
  // 4: the current text, [*begin, *end).
  void (*GetText)(OGLE_Rec* rec, char** begin, char** end);
  // 5: replace bytes [start, end) by [new_begin, new_end); null and null
  // delete.
  void (*ReplaceTextFunc)(OGLE_Rec* rec, int start, int end, const char* new_begin,
                          const char* new_end);
  // 6: line height, interface units.
  float (*GetLineHeight)(OGLE_Rec* rec);
  // 7: width of the bytes [begin, end).
  float (*MeasureString)(OGLE_Rec* rec, const char* begin, const char* end);
  // 8: how many bytes from begin fit in width.
  int (*FitStringFwd)(OGLE_Rec* rec, const char* begin, const char* end, float width);
  // 9: how many bytes before end fit in width (the engine never calls it).
  int (*FitStringRev)(OGLE_Rec* rec, const char* begin, const char* end, float width);
  // 10: draw one line, its left end at x and y the bottom of the line's band.
  void (*DrawString)(OGLE_Rec* rec, const char* begin, const char* end, float x, float y);
  // 11: draw a selection rectangle; zero width is the caret.
  void (*DrawSelection)(OGLE_Rec* rec, float rect[4]);
  // 12: the end of the word that starts at begin (after begin when begin < end).
  const char* (*WordBreak)(OGLE_Rec* rec, const char* begin, const char* end);
  // 13: the start of the next character (after p).
  const char* (*MBCS_Next)(OGLE_Rec* rec, const char* p);
  // 14: the position of the next character.
  int (*MBCS_NextPos)(OGLE_Rec* rec, int pos);
  // 15: the position of the previous character (-1 before position 0).
  int (*MBCS_PrevPos)(OGLE_Rec* rec, int pos);
};

struct OGLE_Rec {
  OGLE_Callbacks callbacks;      // copied from the host's table at creation
  int refcon = 0;                // host value; the engine does not read it
  std::vector<int> line_starts;  // entry 0 is 0; empty until the first re-pagination
  int sel_start = 0;
  int sel_end = 0;          // always >= sel_start
  int active_end = 1;       // 1: sel_end moves (also when empty); 0: sel_start moves
  float desired_x = -1.0f;  // kept for up and down moves; -1 none
};

// A new record: selection 0, 0, active end 1, desired x -1, no line starts.
// The caller owns it (delete).
OGLE_Rec* OGLE_Create(const OGLE_Callbacks* callbacks, int refcon);

// Re-computes all line starts and tells the host the height.
void OGLE_Repaginate(OGLE_Rec* rec);

// Draws the visible part of the selection, the text and (show_caret non-zero,
// empty selection) the caret.
void OGLE_Draw(OGLE_Rec* rec, int show_caret);

// One key: 1 Home, 4 End, 28..31 left, right, up, down, 8 Backspace, 127
// forward Delete; any other byte is inserted in place of the selection.
// extend (Shift) moves only the moving end.
void OGLE_Key(OGLE_Rec* rec, char key, int extend);

// One character of n bytes (n = 1 is OGLE_Key).
void OGLE_Key_MBCS(OGLE_Rec* rec, int n, const char* bytes, int extend);

// Mouse press at (x, y); extend grows the selection to the point.
void OGLE_Click(OGLE_Rec* rec, float x, float y, int extend);

// Mouse drag to (x, y): moves the moving end.
void OGLE_Drag(OGLE_Rec* rec, float x, float y);

// Reads the selection; either pointer may be null.
void OGLE_GetSelection(OGLE_Rec* rec, int* start, int* end);

// Stores the selection, normalised and clamped; neither reveals nor clears
// the desired x.
void OGLE_SetSelection(OGLE_Rec* rec, int start, int end);

// A host-side replacement of [start, end) by [new_begin, new_end), keeping
// the selection on the same text; re-paginates, does not reveal.
void OGLE_ReplaceText(OGLE_Rec* rec, int start, int end, const char* new_begin,
                      const char* new_end);

// Scrolls so the moving end of the selection is visible.
void OGLE_RevealSelection(OGLE_Rec* rec);

// Internal operations, public for the host and the tests.
int OGLE_CharPosToLine(OGLE_Rec* rec, int pos);
int OGLE_CoordToCharPos(OGLE_Rec* rec, float x, float y);
int OGLE_CharPosVerticalAdjust(OGLE_Rec* rec, int pos, int line_delta, float* desired_x);
void OGLE_RepaginateInternal(OGLE_Rec* rec);

// Thin forwarding class over one record (used by the table widget).
class OGLE {
 public:
  explicit OGLE(OGLE_Rec* rec = nullptr) : rec_(rec) {}
  void Click(float x, float y, int extend) { OGLE_Click(rec_, x, y, extend); }
  void SetSelection(int start, int end) { OGLE_SetSelection(rec_, start, end); }
  void Repaginate() { OGLE_Repaginate(rec_); }
  void RevealSelection() { OGLE_RevealSelection(rec_); }
  OGLE_Rec* rec() const { return rec_; }

 private:
  OGLE_Rec* rec_;
};
