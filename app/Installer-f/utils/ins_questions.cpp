#include "app/Installer-f/utils/ins_questions.h"

#include "core/ui/alert.h"
#include "core/utils/prefs.h"
#include "core/utils/translate.h"

namespace {

// The installed provider; main thread only.
const ins_question_provider* s_provider = nullptr;

std::string tr(const char* text) {
  return UTL_translate_string(text, 0);
}

// The lookup host's name without its scheme or path, for the user-facing
// text; a fixed name when no lookup host is configured.
std::string site_host_name() {
  std::string host = UTL_get_lookup_host();
  const size_t scheme = host.find("://");
  if (scheme != std::string::npos) host.erase(0, scheme + 3);
  const size_t slash = host.find('/');
  if (slash != std::string::npos) host.erase(slash);
  return host.empty() ? std::string("skyrend.invalid") : host;
}

}  // namespace

void ins_set_question_provider(const ins_question_provider* provider) {
  s_provider = provider;
}

const ins_question_provider* ins_get_question_provider() {
  return s_provider;
}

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

int select_alert(const std::string& path, int is_delete) {
  if (s_provider == nullptr || s_provider->select == nullptr) return k_select_cancel;
  const int answer = s_provider->select(s_provider->ctx, path, is_delete);
  switch (answer) {
    case k_select_change:
    case k_select_keep:
    case k_select_change_all:
    case k_select_keep_all:
      return answer;
    default:
      return k_select_cancel;
  }
}

int abort_alert(const std::string& message, const std::string& label1, const std::string& note1,
                const std::string& label2, const std::string& note2) {
  if (s_provider == nullptr || s_provider->abort == nullptr) return 3;
  const int answer = s_provider->abort(s_provider->ctx, message, label1, note1, label2, note2);
  return answer == 0 || answer == 1 ? answer : 3;
}

void new_format(int demo) {
  const std::string line1 =
      tr(demo ? "This demo installer is too old; a newer one is available for download from"
              : "This installer is too old; a newer one is available for download from") +
      " " + site_host_name() + ".";
  __MACIBM_alert(0, line1, std::string(), tr("Click the button below to get the newest installer."),
                 tr("[ Download Now ]"), alert_warning, __FILE__, __LINE__);
  const std::string lookup = UTL_get_lookup_host();
  std::string url;
  if (!lookup.empty()) {
    url = lookup;
    while (!url.empty() && url.back() == '/') url.pop_back();
    url += demo ? "/_lookup_10_/new_demo_installer_330.html"
                : "/_lookup_10_/new_full_installer_330.html";
  }
  if (s_provider != nullptr && s_provider->open_url_and_quit != nullptr)
    s_provider->open_url_and_quit(s_provider->ctx, url);
}
