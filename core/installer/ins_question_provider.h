// The install engine's question provider: the seam through which the engine
// asks the user what to do with a file the user modified and confirms with
// two buttons, and the translated texts of the modified-file question.
//
// It sits below both sides that use it: the engine's questions
// (app/Installer-f/utils/ins_questions.h) ask through it, and the interface
// layer's modal windows (core/ui/dialogs.h) install themselves as the
// provider at start-up; tests and driving programs install their own. With
// no provider the questions cannot be shown, and each gives its "no answer"
// result.
//
// Threads: main thread only. A provider must stay valid while installed.
#pragma once

#include <string>

// Answers of the modified-file question (select_alert).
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
  // Shows message with three buttons: two answers and a way out, which
  // every key or request that cancels takes. Returns 1 first, 0 second, 2
  // the way out (also when the window went away).
  int (*choice)(void* ctx, const std::string& message, const std::string& label1,
                const std::string& note1, const std::string& label2, const std::string& note2,
                const std::string& label3, const std::string& note3) = nullptr;
  // Opens a web page (the newer installer's) and asks the application to
  // quit after the current frame.
  void (*open_url_and_quit)(void* ctx, const std::string& url) = nullptr;
  void* ctx = nullptr;
};

// Installs (or, with null, removes) the provider.
void ins_set_question_provider(const ins_question_provider* provider);
// The installed provider, or null (for a provider that wraps another).
const ins_question_provider* ins_get_question_provider();

// The translated texts of the modified-file question, for the provider that
// draws it: title, reason, change, keep, change all, keep all, cancel.
struct ins_select_texts {
  std::string title, reason, change, keep, change_all, keep_all, cancel;
};
ins_select_texts select_alert_texts(int is_delete);
