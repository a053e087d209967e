/*
 * Holds the one installed question provider behind a set call and a get call, and builds the
 * translated texts of the modified-file question. Only the pointer is stored, so the provider must
 * stay alive for as long as it is installed.
 */
#include "core/installer/ins_question_provider.h"

#include "core/utils/translate.h"

namespace {

// The installed provider; main thread only.
const ins_question_provider* s_provider = nullptr;

std::string tr(const char* text) {
  return UTL_translate_string(text, 0);
}

}  // namespace

void ins_set_question_provider(const ins_question_provider* provider) {
  s_provider = provider;
}

const ins_question_provider* ins_get_question_provider() {
  return s_provider;
}

// The delete and install variants differ only in the title, the reason and the two change buttons.
// The keep, keep-all and cancel texts are the same for both. Each text goes through the
// translation table when the call is made.
ins_select_texts select_alert_texts(int is_delete) {
  ins_select_texts t;
  if (is_delete) {
    t.title = tr("I am about to DELETE:");
    t.reason =
        tr("because we no longer use this file, but it appears you have modified it. What to do?");
    t.change = tr("DELETE THE OLD FILE");
    t.change_all = tr("DELETE EVERY OLD FILE IN THIS DIRECTORY");
  } else {
    t.title = tr("I am about to install:");
    t.reason = tr("but it appears you have modified this file. What to do?");
    t.change = tr("OVERWRITE THE OLD FILE");
    t.change_all = tr("OVERWRITE EVERY OLD FILE IN THIS DIRECTORY");
  }
  t.keep = tr("KEEP THE OLD FILE");
  t.keep_all = tr("KEEP EVERY OLD FILE IN THIS DIRECTORY");
  t.cancel = tr("CANCEL THE WHOLE INSTALLATION!");
  return t;
}
