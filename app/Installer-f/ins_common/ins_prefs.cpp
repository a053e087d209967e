// The preferences window.
#include "app/Installer-f/ins_common/ins_prefs.h"

#include <algorithm>

#include "app/Installer-f/ins_common/ins_ui.h"
#include "core/GUI/wins.h"
#include "core/OGL/OGL_draw2d.h"
#include "core/ui/butn.h"
#include "core/ui/hl_frame.h"
#include "core/ui/hl_init.h"
#include "core/ui/window_ids.h"
#include "core/utils/credentials.h"
#include "core/utils/prefs.h"
#include "core/utils/runtime_records.h"
#include "core/utils/translate.h"
#include "platform/sdl/WIN_app.h"

namespace {

constexpr size_t k_proxy_max = 255;

}  // namespace

std::string ins_proxy_without_userinfo(const std::string& proxy) {
  std::string host;
  for (unsigned char c : proxy)
    if (c >= 0x20 && c != 0x7F) host += static_cast<char>(c);
  host = UTL_strip_credentials(host);
  if (host.size() > k_proxy_max) host.resize(k_proxy_max);
  return host;
}

std::vector<int> prefs_languages(const std::vector<int>& supported) {
  std::vector<int> out = supported;
  for (int dropped : {6, 7, 4}) {
    const auto it = std::find(out.begin(), out.end(), dropped);
    if (it != out.end()) out.erase(it);
  }
  return out;
}

void prefs_contents() {
  // The list shows 0 Macintosh, 1 Windows, 2 Linux; the setting is 1..3.
  // Every system (0, "--os=ALL") has no place among them: it gets a fourth
  // entry of its own while it is the setting, so that opening the window
  // neither hides nor changes it; choosing another entry sets that one.
  const bool every_system = stg.os == 0;
  int shown = every_system ? 3 : stg.os - 1;
  const std::string items = every_system
                                ? UTL_translate_string("Macintosh-Windows-Linux-Every system")
                                : UTL_translate_string("Macintosh-Windows-Linux");
  ui_text_list(250, 300, &shown, items,
               UTL_translate_string("Operating System to download Skyrend for:|(Install and copy "
                                    "the entire Skyrend folder to another computer if you like)"),
               '-');
  stg.os = shown >= 0 && shown <= 2 ? shown + 1 : every_system ? 0 : 1;

  std::vector<int> supported;
  UTL_lang_get_languages(supported);
  const std::vector<int> languages = prefs_languages(supported);
  for (size_t i = 0; i < languages.size(); ++i) {
    const float x = 50.0f + 100.0f * static_cast<float>(i / 3);
    const float y = 250.0f - 20.0f * static_cast<float>(i % 3);
    if (ui_radio_int(x, y, &mnw.language, languages[i], UTL_lang_get_button(languages[i])))
      ui_set_language();
  }

  // The field shows the proxy without a user name or password (one given
  // with "--pref:_proxy_host" stays in use until the field is edited).
  std::string proxy;
  UTL_get_proxy_host(proxy);
  proxy = ins_proxy_without_userinfo(proxy);
  // The label ends 12 units before the field. The field stands at 85 unless
  // its label would then start outside the window (Japanese): then it moves
  // right, so that the label starts 20 units inside the window.
  const std::string label = UTL_translate_string("-proxy host");
  const float label_width = ui_measure(label.substr(1));
  const float field_x = 85.0f - 12.0f - label_width >= 0.0f ? 85.0f : 20.0f + label_width + 12.0f;
  if (ui_text_field(field_x, 40, &proxy, static_cast<int>(k_proxy_max), label, 455, 1))
    UTL_set_proxy_host(ins_proxy_without_userinfo(proxy));
}

void handle_prefs() {
  wins.start_win(k_win_prefs);
  // A quit asked for meanwhile (the window manager's close button, a
  // termination signal) ends the window too: the event loop stops after this
  // frame, so nothing else would ever close it.
  while (wins.wind_now == k_win_prefs && !WIN_is_app_done()) {
    ui_before_frame();
    // Translated every frame, the window's own title too: a language chosen
    // in this window shows at once.
    float dx, dy;
    const char* window_title = nullptr;
    if (WIN_window_table_entry(k_win_prefs, &dx, &dy, &window_title) && window_title)
      stls[k_stls_window_title] = UTL_translate_string(window_title, 0);
    const std::string title = UTL_translate_string("General Preferences");
    OGL_plot_back_col();
    BTN_fillwin(1, 24);
    BTN_subwin(0, 16, -1, -1, -1, -1, title, nullptr, nullptr);
    prefs_contents();
    ui_page_shown(title, "");
    ui_after_frame();
    // Return and Escape close the window (the key handler does so for real
    // keys; this also covers a press that set the flag another way).
    if (mnw.return_hit || mnw.escape_hit) {
      MACIBM_close_win();
      break;
    }
    MACIBM_event_proc_once();
  }
  if (wins.wind_now == k_win_prefs) MACIBM_close_win();
  // The key that closed the window must not also act on the page behind it.
  mnw.return_hit = mnw.escape_hit = 0;
}
