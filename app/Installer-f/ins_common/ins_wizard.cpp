// The wizard framework: screens, collections, step navigation and the
// driver's screen-change rule.
#include "app/Installer-f/ins_common/ins_wizard.h"

#include <algorithm>
#include <utility>

#include "core/utils/translate.h"

// Null until main sets the first screen; as the current screen null ends the installer.
wizard_func* g_wizard = k_wizard_none;

wizard_func::wizard_func(wizard_collection* owner_in, const std::string& name_in)
    : owner(owner_in), name(name_in) {}

// Screens are deleted through wizard_func* by their collection, so the destructor must be virtual.
wizard_func::~wizard_func() = default;

// Default hooks: open() accepts, close() does nothing, check_can_close() allows leaving,
// skip_back() keeps the screen reachable by Back.
wizard_func* wizard_func::open() {
  return this;
}
void wizard_func::close() {}
int wizard_func::check_can_close() {
  return 1;
}
int wizard_func::skip_back() {
  return 0;
}

wizard_collection::wizard_collection(wizard_func* parent_in) : parent(parent_in) {}

wizard_collection::~wizard_collection() {
  // Every screen pushed into `screens` is deleted here, so each must be heap-allocated and belong
  // to one collection only.
  for (wizard_func* f : screens) delete f;
}

wizard_func* wizard_collection::prev_for_step(wizard_func* f) const {
  const size_t n = screens.size();
  if (n == 0) return k_wizard_none;
  // Checked before the search so the first screen's Back always goes to the parent, even if it
  // skips back.
  if (screens[0] == f) return parent;
  size_t i = 1;
  while (i < n && screens[i] != f) ++i;
  if (i == n) return k_wizard_none;
  // Counts down from i-1 to 0 without unsigned wrap. Example: screens A, B, C with B skipping back
  // give C the Back target A.
  for (size_t j = i; j-- > 0;) {
    if (!screens[j]->skip_back()) return screens[j];
  }
  return parent;
}

wizard_func* wizard_collection::next_for_step(wizard_func* f) const {
  const size_t n = screens.size();
  if (n == 0) return k_wizard_none;
  const auto it = std::find(screens.begin(), screens.end(), f);
  if (it == screens.end()) return k_wizard_none;
  // The last screen's Next ends the installer rather than returning null, which would disable the
  // button.
  if (it + 1 == screens.end()) return k_wizard_quit;
  return *(it + 1);
}

wizard_func* wizard_collection::last_screen() const {
  return screens.empty() ? k_wizard_none : screens.back();
}

std::string wizard_text::shown() const {
  std::vector<std::string> filled;
  for (const wizard_text_part& p : parts)
    filled.push_back(p.code != 0 ? error_str(p.code) : p.text);
  // No template: the parts are joined side by side, e.g. one as-is part or one code's sentence.
  if (english.empty()) {
    std::string out;
    for (const std::string& f : filled) out += f;
    return out;
  }
  const std::string out = UTL_translate_string(english);
  switch (filled.size()) {
    case 0:
      return out;
    case 1:
      return UTL_string_sub(out, filled[0]);
    case 2:
      return UTL_string_sub(out, filled[0], filled[1]);
    case 3:
      return UTL_string_sub(out, filled[0], filled[1], filled[2]);
    // Parts beyond the fourth are not shown.
    default:
      return UTL_string_sub(out, filled[0], filled[1], filled[2], filled[3]);
  }
}

wizard_text wizard_text_tr(const std::string& english, std::vector<wizard_text_part> parts) {
  return wizard_text{english, std::move(parts)};
}

wizard_text wizard_text_as_is(const std::string& text) {
  return wizard_text{std::string(), {{text}}};
}

wizard_text wizard_text_of_code(err_code_t code) {
  return wizard_text{std::string(), {{std::string(), code}}};
}

void wizard_collection::set_error(err_code_t code, const wizard_text& text) {
  // A later failure overwrites any earlier one; only the most recent is shown.
  last_error = code;
  error_text = text;
}

void wizard_collection::set_error(err_code_t code, const std::string& as_is) {
  set_error(code, wizard_text_as_is(as_is));
}

void wizard_collection::clear_error() {
  last_error = 0;
  error_text = wizard_text{};
}

wizard_func* wizard_open_chain(wizard_func* f) {
  // No collection of this program redirects more than a few times; a
  // thousand steps can only be a loop between two screens' open().
  for (int guard = 0; guard < 1000; ++guard) {
    // Special values are never opened, so a redirect to quit or launch ends the chain.
    if (wizard_is_special(f)) return f;
    wizard_func* next = f->open();
    // A screen accepts by returning itself; anything else is followed as a redirect.
    if (next == f) return f;
    f = next;
  }
  return f;
}

wizard_func* wizard_change_screen(wizard_func* cur, wizard_func* go_result, wizard_func* wanted) {
  // Staying on the same screen calls neither close() nor open().
  if (wanted == cur) return cur;
  // A special current value has no close() to call, so the wanted screen is taken as it is.
  if (wizard_is_special(cur)) return wanted;
  // A redirect from go() leaves without asking; a user action must pass check_can_close().
  if (go_result != cur || cur->check_can_close()) {
    cur->close();
    // Quit and launch are returned unopened, after close() has run on the screen being left.
    if (wanted == k_wizard_quit || wanted == k_wizard_launch_sim) return wanted;
    return wizard_open_chain(wanted);
  }
  return cur;
}
