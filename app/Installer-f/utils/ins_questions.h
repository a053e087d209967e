// Modal questions of the install engine: what to do with a file the user
// modified (select_alert), a two-button confirmation (abort_alert), a
// choice of two answers with a way out (choice_alert), and the notice that
// the release needs a newer installer (new_format).
//
// They ask through the question provider (core/installer/ins_question_provider.h),
// which the interface layer installs at start-up. With no provider the
// questions cannot be shown, so each gives its "no answer" result:
// select_alert and abort_alert return 3 (the dialog went away), which never
// overwrites or deletes a file the user changed, and choice_alert its way
// out.
//
// Threads: main thread only.
#pragma once

#include <string>

#include "core/installer/ins_question_provider.h"

// Asks what to do with the modified file `path`. Returns 1, 2, 3, 4 or 5
// (k_select_...). The English texts of the question are those of
// select_alert_texts.
int select_alert(const std::string& path, int is_delete);

// Shows `message` with two buttons and their notes (texts drawn as given).
// Returns 1 for the first button, 0 for the second, 3 when no button was
// clicked (the dialog went away, or no provider).
int abort_alert(const std::string& message, const std::string& label1, const std::string& note1,
                const std::string& label2, const std::string& note2);

// Shows `message` with two answers and a way out (the third button), each
// with its note (texts drawn as given). Returns 1 for the first button, 0
// for the second, 2 for the way out, which is also the answer when no
// button was clicked (a key or request that cancels, the dialog went away,
// or no provider).
int choice_alert(const std::string& message, const std::string& label1, const std::string& note1,
                 const std::string& label2, const std::string& note2, const std::string& label3,
                 const std::string& note3);

// Tells the user this installer is too old (demo non-zero: the demo
// installer's wording and page) with a warning alert, then opens the newer
// installer's page and asks the application to quit, through the provider.
void new_format(int demo);
