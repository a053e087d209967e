// The logical window ids and the two predicates over them, in one place for
// the frame clock (which paces dialogs apart), the window record, the key
// handler and the close boxes.
//
//   0           the main window
//   -1          the start-up layout
//   991..1006   dialog windows, drawn by their own modal loops
//   994..997,   of those, the ones that read Return and Escape themselves
//   999..1005   (the alert, the engine's questions, the file dialogs): a key
//               does not close them, a click in a corner is no close box,
//               and they draw no close boxes
//
// Pure and header-only; any thread.
#pragma once

// True for the dialog windows: ids above 990 and up to 1006.
inline bool WIN_is_dialog_window(int id) {
  return id > 990 && id <= 1006;
}

// True for the dialogs that read Return and Escape themselves.
inline bool WIN_dialog_reads_hit_flags(int id) {
  return (id >= 994 && id <= 997) || (id >= 999 && id <= 1005);
}
