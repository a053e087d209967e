// The logical window ids, named once, and the two predicates over them, in
// one place for the window table, the frame clock (which paces dialogs
// apart), the window record, the key handler, the close boxes and the modal
// windows that make themselves current.
//
//   -1          the start-up layout
//   0           the main window
//   991..1006   dialog windows, drawn by their own modal loops
//   994..997,   of those, the ones that read Return and Escape themselves
//   999..1005   (the alert, the engine's questions, the file dialogs): a key
//               does not close them, a click in a corner is no close box,
//               and they draw no close boxes
//
// Pure and header-only; any thread.
#pragma once

constexpr int k_win_startup = -1;        // the start-up layout, 1024 by 768
constexpr int k_win_main = 0;            // the main window: the view's own size
constexpr int k_win_first_dialog = 991;  // the dialog windows' range
constexpr int k_win_version = 993;       // "Version and Updates"
constexpr int k_win_alert = 994;         // the alert ("BE ADVISED")
constexpr int k_win_intentions = 995;    // "SAY INTENTIONS"
constexpr int k_win_select = 996;        // the engine's modified-file question
constexpr int k_win_abort = 997;         // the engine's two-button question
constexpr int k_win_prefs = 998;         // the preferences window
constexpr int k_win_open = 999;          // the open-file dialog
constexpr int k_win_save = 1000;         // the save-file dialog: no key binding runs in it
constexpr int k_win_crash = 1001;        // "Crash Reporter"
constexpr int k_win_update = 1002;       // "Update Available"
constexpr int k_win_joystick = 1003;     // "Joystick Quick-Config"
constexpr int k_win_feedback = 1005;     // "Send Feedback"
constexpr int k_win_last_dialog = 1006;

// True for the dialog windows.
inline bool WIN_is_dialog_window(int id) {
  return id >= k_win_first_dialog && id <= k_win_last_dialog;
}

// True for the dialogs that read Return and Escape themselves.
inline bool WIN_dialog_reads_hit_flags(int id) {
  return (id >= k_win_alert && id <= k_win_abort) || (id >= k_win_open && id <= k_win_feedback);
}
