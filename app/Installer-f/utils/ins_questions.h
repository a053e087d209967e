// Modal questions of the install engine: what to do with a file the user
// modified (select_alert), a two-button confirmation (abort_alert), and the
// notice that the release needs a newer installer (new_format).
//
// The dialogs themselves are drawn by the interface layer, which installs an
// answer provider at start-up; tests and driving programs install their own.
// With no provider the questions cannot be shown, so each gives its "no
// answer" result: select_alert and abort_alert return 3 (the dialog went
// away), which never overwrites or deletes a file the user changed.
//
// Threads: main thread only. A provider must stay valid while installed.
#pragma once

#include <string>

// Answers of select_alert.
enum {
  k_select_change = 1,      // delete or overwrite this file
  k_select_keep = 2,        // keep it
  k_select_cancel = 3,      // cancel the whole installation (or the dialog went away)
  k_select_change_all = 4,  // change every modified file in this folder
  k_select_keep_all = 5     // keep every modified file in this folder
};

struct ins_question_provider {
  // Shows the modified-file question for the full path; is_delete non-zero
  // for a file about to be deleted. Returns one of the k_select_ answers.
  int (*select)(void* ctx, const std::string& path, int is_delete) = nullptr;
  // Shows message with two buttons. Returns 1 first, 0 second, 3 gone.
  int (*abort)(void* ctx, const std::string& message, const std::string& label1,
               const std::string& note1, const std::string& label2,
               const std::string& note2) = nullptr;
  // Opens a web page (the newer installer's) and asks the application to
  // quit after the current frame.
  void (*open_url_and_quit)(void* ctx, const std::string& url) = nullptr;
  void* ctx = nullptr;
};

// Installs (or, with null, removes) the provider.
void ins_set_question_provider(const ins_question_provider* provider);
// The installed provider, or null (for a provider that wraps another).
const ins_question_provider* ins_get_question_provider();

// Asks what to do with the modified file `path`. Returns 1, 2, 3, 4 or 5
// (k_select_...). The English texts of the question are those of
// select_alert_texts.
int select_alert(const std::string& path, int is_delete);

// The translated texts of the question, for the provider that draws it:
// title, reason, change, keep, change all, keep all, cancel.
struct ins_select_texts {
  std::string title, reason, change, keep, change_all, keep_all, cancel;
};
ins_select_texts select_alert_texts(int is_delete);

// Shows `message` with two buttons and their notes (texts drawn as given).
// Returns 1 for the first button, 0 for the second, 3 when no button was
// clicked (the dialog went away, or no provider).
int abort_alert(const std::string& message, const std::string& label1, const std::string& note1,
                const std::string& label2, const std::string& note2);

// Tells the user this installer is too old (demo non-zero: the demo
// installer's wording and page) with a warning alert, then opens the newer
// installer's page and asks the application to quit, through the provider.
void new_format(int demo);
