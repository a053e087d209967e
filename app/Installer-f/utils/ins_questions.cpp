/*
 * Asks the install engine's modal questions through the provider from ins_get_question_provider,
 * calling its function pointers with the provider's own ctx. Each question first checks both the
 * provider and the one function it needs. When either is null, it returns its no-answer value
 * without showing anything. Any reply outside a question's accepted set is folded into that same
 * value, so callers only see the results the header lists. new_format shows its notice through
 * __MACIBM_alert first, then hands the download address to the provider.
 */
#include "app/Installer-f/utils/ins_questions.h"

#include "core/ui/alert.h"
#include "core/utils/prefs.h"
#include "core/utils/translate.h"

namespace {

// Every user-facing string here goes through this helper, always with 0 as the second argument.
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

int select_alert(const std::string& path, int is_delete) {
  const ins_question_provider* provider = ins_get_question_provider();
  // With no provider or no select function, the question counts as cancelled.
  if (provider == nullptr || provider->select == nullptr) return k_select_cancel;
  const int answer = provider->select(provider->ctx, path, is_delete);
  // Only the four decisive answers pass through; any other integer from the provider, including
  // out-of-range ones, is treated like a dismissed dialog.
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
  const ins_question_provider* provider = ins_get_question_provider();
  if (provider == nullptr || provider->abort == nullptr) return 3;
  const int answer = provider->abort(provider->ctx, message, label1, note1, label2, note2);
  // Only 0 and 1 are kept, so a provider reply of 2 or -1 becomes 3.
  return answer == 0 || answer == 1 ? answer : 3;
}

int choice_alert(const std::string& message, const std::string& label1, const std::string& note1,
                 const std::string& label2, const std::string& note2, const std::string& label3,
                 const std::string& note3) {
  const ins_question_provider* provider = ins_get_question_provider();
  if (provider == nullptr || provider->choice == nullptr) return 2;
  const int answer =
      provider->choice(provider->ctx, message, label1, note1, label2, note2, label3, note3);
  // Only 0 and 1 are kept, so a reply of 3 or -1 becomes 2, the way out.
  return answer == 0 || answer == 1 ? answer : 2;
}

void new_format(int demo) {
  const std::string line1 =
      tr(demo ? "This demo installer is too old; a newer one is available for download from"
              : "This installer is too old; a newer one is available for download from") +
      " " + site_host_name() + ".";
  // The alert comes before the page is opened, so the user reads why the installer is about to
  // quit.
  __MACIBM_alert(0, line1, std::string(), tr("Click the button below to get the newest installer."),
                 tr("[ Download Now ]"), alert_warning, __FILE__, __LINE__);
  const std::string lookup = UTL_get_lookup_host();
  std::string url;
  // With no lookup host the address stays empty, and it is still handed to the provider.
  if (!lookup.empty()) {
    url = lookup;
    while (!url.empty() && url.back() == '/') url.pop_back();
    url += demo ? "/_lookup_10_/new_demo_installer_330.html"
                : "/_lookup_10_/new_full_installer_330.html";
  }
  const ins_question_provider* provider = ins_get_question_provider();
  // Nothing is opened and no quit is requested when the provider lacks this function.
  if (provider != nullptr && provider->open_url_and_quit != nullptr)
    provider->open_url_and_quit(provider->ctx, url);
}
