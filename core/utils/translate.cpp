// Translation tables, their loader with its checks, lookups, plural rules and
// placeholder filling.
//
// Thread safety: the loaded language is one immutable snapshot (both tables,
// the plural mode and the loaded flag) held by a shared pointer. The main
// thread builds a new snapshot on every load or clear and swaps it in whole;
// a lookup on any thread copies the pointer under a short lock and then reads
// its own reference without one, so a reload never frees a table under a
// reader and never waits for a lookup to finish. The untranslated-texts dump
// (`logged` and its stream) is guarded by its own mutex.
#include "core/utils/translate.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "core/files/paths.h"
#include "core/files/xmap.h"
#include "core/ui/butn_label.h"
#include "core/ui/hl_init.h"
#include "core/utils/cmdline.h"
#include "core/utils/log.h"
#include "core/utils/str_format.h"

const lang_info_t kLangInfo[k_lang_count] = {
    {"|English", "English/", nullptr, nullptr, "en", 9, 1},
    {"|Fran\xC3\xA7"
     "ais",
     "French/", "RESOURCE:French.txt", "Resources/text/French.txt", "fr", 12, 0},
    {"|Deutsch", "German/", "RESOURCE:German.txt", "Resources/text/German.txt", "de", 7, 1},
    {"|\xD0\xA0\xD1\x83\xD1\x81\xD1\x81\xD0\xBA\xD0\xB8\xD0\xB9", "Russian/",
     "RESOURCE:Russian.txt", "Resources/text/Russian.txt", "ru", 32, 2},
    {"|Italiano", "Italian/", "RESOURCE:Italian.txt", "Resources/text/Italian.txt", "it", 16, 1},
    {"|Espa\xC3\xB1ol", "Spanish/", "RESOURCE:Spanish.txt", "Resources/text/Spanish.txt", "es", 10,
     1},
    {"|Portugu\xC3\xAAs", "Portuguese/", "RESOURCE:Portuguese.txt", "Resources/text/Portuguese.txt",
     "pt", 22, 1},
    {"|\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E", "Japanese/", "RESOURCE:Japanese.txt",
     "Resources/text/Japanese.txt", "ja", 17, 1},
};

// Read directly by the lookups of any thread; written by its owner only
// through the test switch on the main thread.
UTL_stat g_debug_trans("translate/debug_hard_coded_strings", 5, 0.0f);

namespace {

// The lookup hash: each character added to five times the running value.
struct trans_hash {
  size_t operator()(const std::string& s) const noexcept {
    size_t h = 0;
    for (unsigned char c : s) h = h * 5 + c;
    return h;
  }
};

typedef std::unordered_map<std::string, std::string, trans_hash> trans_table;

// One loaded language. Immutable once published.
struct trans_state {
  trans_table dictionary[2];  // 0 normal ("STRING"), 1 genitive ("GENITIVE")
  int has_translation = 0;    // 0: every lookup returns the English text
  int plural_mode = 1;
};

std::shared_ptr<const trans_state> make_english() {
  return std::make_shared<const trans_state>();
}

// The snapshot in use. Written by load/clear on the main thread, read by
// lookups anywhere; its lock guards only the pointer itself.
struct current_holder {
  std::mutex lock;
  std::shared_ptr<const trans_state> state = make_english();
};

current_holder& current() {
  static current_holder s_current;
  return s_current;
}

std::shared_ptr<const trans_state> current_state() {
  current_holder& c = current();
  std::lock_guard<std::mutex> g(c.lock);
  return c.state;
}

// The untranslated-texts dump. Guarded by dump_mutex(); `logged` is emptied
// by every load and clear, the stream stays open for the whole process.
struct dump_state {
  std::mutex lock;
  std::unordered_set<std::string> logged;
  std::string err_path;  // empty until first use
  std::ofstream of_missing;
  bool opened = false;
};

dump_state& dump() {
  static dump_state s_dump;
  return s_dump;
}

void clear_logged() {
  dump_state& d = dump();
  std::lock_guard<std::mutex> g(d.lock);
  d.logged.clear();
}

// The dump switch lives in the shell's record; workers read it while the main
// thread may set it, so both sides go through an atomic view of the int.
bool dump_flag_set() {
  return std::atomic_ref<int>(mnw.dump_untranslated).load(std::memory_order_relaxed) != 0;
}

// The X test mode's switch, read by lookups on any thread.
bool x_mode_on() {
  return std::atomic_ref<float>(g_debug_trans.value).load(std::memory_order_relaxed) != 0.0f;
}

// Writes one diagnostic line straight to the log stream, without time prefix.
void report(const std::string& line) {
  skyrend_log_write_plain(line);
}

// atoi without its undefined overflow: optional blanks and sign, then
// decimal digits; saturates instead of overflowing.
int parse_number(const char* p) {
  while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\v' || *p == '\f' || *p == '\r') ++p;
  int sign = 1;
  if (*p == '+' || *p == '-') {
    if (*p == '-') sign = -1;
    ++p;
  }
  long long v = 0;
  while (*p >= '0' && *p <= '9') {
    v = v * 10 + (*p - '0');
    if (v > INT_MAX) v = static_cast<long long>(INT_MAX) + 1;
    ++p;
  }
  v *= sign;
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<int>(v);
}

// Finds the placeholder starting at or after `pos`. On return `open` is the
// next "%" (npos when none); when the placeholder is complete `close` is its
// closing "%", else npos.
void find_placeholder(const std::string& t, size_t pos, size_t& open, size_t& close) {
  close = std::string::npos;
  open = t.find('%', pos);
  if (open == std::string::npos) return;
  const size_t colon = t.find(':', open + 1);
  if (colon == std::string::npos) return;
  close = t.find('%', colon + 1);
}

std::string UTL_string_sub_x(const std::string& text, int count, const std::string* const* args) {
  std::string out = text;
  size_t pos = 0;
  for (;;) {
    size_t open, close;
    find_placeholder(out, pos, open, close);
    if (open == std::string::npos) return out;
    if (close == std::string::npos) {
      pos = open + 1;
      continue;
    }
    const int n = parse_number(out.c_str() + open + 1);
    if (n >= 1 && n <= count) {
      const std::string& arg = *args[n - 1];
      out.replace(open, close - open + 1, arg);
      pos = open + arg.size();
    } else {
      pos = open + 1;
    }
  }
}

// Appends the numbers of the placeholders of `text`, in order of appearance.
void UTL_string_check(const std::string& text, std::vector<int>& nums) {
  size_t pos = 0;
  for (;;) {
    size_t open, close;
    find_placeholder(text, pos, open, close);
    if (open == std::string::npos) return;
    if (close == std::string::npos) {
      pos = open + 1;
      continue;
    }
    const int n = parse_number(text.c_str() + open + 1);
    if (n > 0) {
      nums.push_back(n);
      pos = close + 1;
    } else {
      pos = open + 1;
    }
  }
}

bool is_valid_utf8(const std::string& s) {
  const size_t n = s.size();
  for (size_t i = 0; i < n;) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    size_t len;
    if (c < 0x80)
      len = 1;
    else if (c >= 0xC0 && c <= 0xDF)
      len = 2;
    else if (c >= 0xE0 && c <= 0xEF)
      len = 3;
    else if (c >= 0xF0 && c <= 0xF7)
      len = 4;
    else
      return false;
    if (i + len > n) return false;
    for (size_t k = 1; k < len; ++k) {
      const unsigned char f = static_cast<unsigned char>(s[i + k]);
      if (f < 0x80 || f > 0xBF) return false;
    }
    i += len;
  }
  return true;
}

size_t leading_spaces(const std::string& s) {
  size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  return i;
}

size_t trailing_spaces(const std::string& s) {
  size_t i = 0;
  while (i < s.size() && s[s.size() - 1 - i] == ' ') ++i;
  return i;
}

std::string x_out(const std::string& t) {
  std::string out = t;
  for (size_t i = 0; i < t.size(); ++i) {
    const char c = t[i];
    if (c == '%' || c == '-' || c == ':' || c == '|' || c == '}' || c == '{' || c == ' ') continue;
    if (i > 0 && t[i - 1] == '%') continue;
    out[i] = 'X';
  }
  return out;
}

std::string escape_line_breaks(const std::string& t) {
  std::string out;
  out.reserve(t.size());
  for (char c : t) {
    if (c == '\r')
      out += "\\r";
    else if (c == '\n')
      out += "\\n";
    else
      out += c;
  }
  return out;
}

void dump_missing(const std::string& text) {
  dump_state& d = dump();
  std::lock_guard<std::mutex> g(d.lock);
  if (d.logged.count(text)) return;
  if (!d.opened) {
    d.opened = true;
    d.err_path = app_path + "Untranslated Strings.txt";
    d.of_missing.open(d.err_path, std::ios::out | std::ios::trunc);
  }
  const std::string esc = escape_line_breaks(text);
  d.of_missing << "STRING " << esc << "====" << esc << "\n";
  d.of_missing.flush();
  d.logged.insert(text);
}

std::string lookup(const trans_state& st, const std::string& text, int table) {
  if (x_mode_on()) return x_out(text);
  if (!st.has_translation) return text;
  if (table == 0 || table == 1) {
    auto it = st.dictionary[table].find(text);
    if (it != st.dictionary[table].end()) return it->second;
  }
  if (dump_flag_set()) dump_missing(text);
  return text;
}

bool valid_lang(int lang) {
  return lang >= 0 && lang < k_lang_count;
}

// Reads one entry line's text after its keyword: exactly one blank is taken
// as the separator, the rest up to CR, LF, NUL or the end is the entry.
std::string read_entry(xmap_class& xm) {
  if (xm.cursor < xm.end && (*xm.cursor == ' ' || *xm.cursor == '\t')) ++xm.cursor;
  const unsigned char* start = xm.cursor;
  while (xm.cursor < xm.end && *xm.cursor != '\r' && *xm.cursor != '\n' && *xm.cursor != 0)
    ++xm.cursor;
  return std::string(reinterpret_cast<const char*>(start), static_cast<size_t>(xm.cursor - start));
}

// Checks one entry and files it into `st`. All faults but the missing
// splitter and the missing translation are reported and the entry is kept.
void load_entry(trans_state& st, int table, const std::string& e) {
  const size_t split = e.find("====");
  if (split == std::string::npos) {
    report("ERROR: language file line '" + e + "' missing ==== splitter.\n");
    return;
  }
  if (e.size() - (split + 4) < 2) {
    report("ERROR: language file line '" + e + "' missing right side translation.\n");
    return;
  }
  std::string english = e.substr(0, split);
  std::string translated = e.substr(split + 4);
  str_unescape(english);
  str_unescape(translated);

  std::vector<int> p_eng, p_tra;
  UTL_string_check(english, p_eng);
  UTL_string_check(translated, p_tra);
  std::sort(p_eng.begin(), p_eng.end());
  std::sort(p_tra.begin(), p_tra.end());
  if (p_eng != p_tra)
    report("ERROR: language file line '" + e + "' has incorrect translated parameters.\n");

  if (!is_valid_utf8(e))
    report("ERROR: language file line '" + e + "' contains invalid UTF8 characters.\n");

  std::string el, er, et, tl, tr, tt;
  BTN_expand_label(english, &el, &er, &et);
  BTN_expand_label(translated, &tl, &tr, &tt);
  if ((!el.empty() && tl.empty()) || (!er.empty() && tr.empty()) || (!et.empty() && tt.empty()))
    report("ERROR: language file line '" + e +
           "' does not have its help tips correctly formatted.\n");

  if (leading_spaces(english) != leading_spaces(translated))
    report("ERROR: language file line '" + e + "' does not have the same leading spaces.\n");
  if (trailing_spaces(english) != trailing_spaces(translated))
    report("ERROR: language file line '" + e + "' does not have the same trailing spaces.\n");

  trans_table& t = st.dictionary[table];
  auto it = t.find(english);
  if (it != t.end()) {
    report("ERROR: language file line '" + e + "' is a second translation of " + it->first +
           "====" + it->second + "\n");
    return;
  }
  t.emplace(std::move(english), std::move(translated));
}

void publish(std::shared_ptr<const trans_state> st) {
  current_holder& c = current();
  std::shared_ptr<const trans_state> old;
  {
    std::lock_guard<std::mutex> g(c.lock);
    old = std::move(c.state);
    c.state = std::move(st);
  }
  // `old` is released here, outside the lock; readers still holding it keep
  // it alive until they are done.
}

void apply_test_switch() {
  if (cmdline.has_option("--translate_test"))
    std::atomic_ref<float>(g_debug_trans.value).store(1.0f, std::memory_order_relaxed);
}

}  // namespace

std::string UTL_lang_get_button(int lang) {
  return valid_lang(lang) ? std::string(kLangInfo[lang].button) : std::string();
}

std::string UTL_lang_get_folder(int lang) {
  return valid_lang(lang) ? std::string(kLangInfo[lang].folder) : std::string();
}

void UTL_lang_get_languages(std::vector<int>& out) {
  // Built once, on first use; the list never changes afterwards.
  static const std::vector<int> s_all = [] {
    std::vector<int> v;
    for (int i = 0; i < k_lang_count; ++i) v.push_back(i);
    return v;
  }();
  out = s_all;
}

int UTL_get_default_language() {
  std::vector<int> langs;
  UTL_lang_get_languages(langs);
  if (langs.size() == 1) return langs[0];

  if (cmdline.has_option("--lang")) {
    const std::string want = cmdline.get_option("--lang");
    for (int l : langs)
      if (want == kLangInfo[l].code) return l;
  }

  // The messages' locale is the first of LC_ALL, LC_MESSAGES and LANG that
  // is set and not empty. The C and POSIX locales (and none at all) mean
  // English, whatever LANGUAGE says, as for every program that follows the
  // locale.
  std::string locale;
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* v = getenv(name);
    if (v != nullptr && *v != '\0') {
      locale = v;
      break;
    }
  }
  if (locale.empty() || locale == "C" || locale == "POSIX" || locale.rfind("C.", 0) == 0) return 0;

  // The user's preferred languages, most preferred first: the LANGUAGE list
  // (colon-separated), then the locale.
  std::vector<std::string> preferred;
  if (const char* v = getenv("LANGUAGE")) {
    std::string s = v;
    size_t start = 0;
    for (;;) {
      const size_t colon = s.find(':', start);
      preferred.push_back(
          s.substr(start, colon == std::string::npos ? std::string::npos : colon - start));
      if (colon == std::string::npos) break;
      start = colon + 1;
    }
  }
  preferred.push_back(locale);

  for (const std::string& p : preferred) {
    if (p.size() < 2) continue;
    for (int l : langs)
      if (p.compare(0, 2, kLangInfo[l].code) == 0) return l;
  }
  return -1;
}

void UTL_translate_load(int lang) {
  if (!valid_lang(lang) || !kLangInfo[lang].file) {
    UTL_translate_clear();
    return;
  }
  UTL_translate_load_from(lang, kLangInfo[lang].file);
}

void UTL_translate_load_from(int lang, const std::string& path) {
  apply_test_switch();
  const lang_info_t& info = kLangInfo[valid_lang(lang) ? lang : 0];
  report(std::string(" ==== CHANGING LANGUAGE TO: ") + (info.button + 1) + ". ====\n");

  // Everything of the previous language goes first, also when this file
  // then fails.
  auto st = std::make_shared<trans_state>();
  st->plural_mode = info.plural_mode;
  clear_logged();

  xmap_class xm(path, 0, 0);
  if (!xm.begin) {
    report("Could not find translation file: " + path + "; using English.\n");
    publish(st);
    return;
  }
  static const int k_versions[] = {900, 0};
  if (xm.check_file(10001, k_versions, "TRANSLATION", nullptr) != 900) {
    report("Translation file " + path + " is not version 900 or has a bad header.\n");
    publish(st);
    return;
  }

  while (xm.cursor < xm.end) {
    int table = -1;
    if (xm.TXT_str_scan_match("STRING", 0, 0))
      table = 0;
    else if (xm.TXT_str_scan_match("GENITIVE", 0, 0))
      table = 1;
    if (table >= 0) load_entry(*st, table, read_entry(xm));
    xm.TXT_str_scan_eoln(nullptr);
  }

  if (st->plural_mode == 2) {
    for (const auto& [english, translated] : st->dictionary[1]) {
      if (!st->dictionary[0].count(english))
        report("WARNING: language file line " + english + "====" + translated +
               " is provided in genitive but not plural case.\n");
    }
  }

  st->has_translation = 1;
  publish(st);
  if (cmdline.has_option("--missing_strings"))
    std::atomic_ref<int>(mnw.dump_untranslated).store(1, std::memory_order_relaxed);
}

void UTL_translate_clear() {
  apply_test_switch();
  clear_logged();
  publish(make_english());
}

std::string UTL_translate_string(const std::string& text, int table) {
  const std::shared_ptr<const trans_state> st = current_state();
  return lookup(*st, text, table);
}

std::string UTL_translate_plural(int count, const std::string& singular,
                                 const std::string& plural) {
  const std::shared_ptr<const trans_state> st = current_state();
  switch (st->plural_mode) {
    case 0:
      return lookup(*st, count < 2 ? singular : plural, 0);
    case 2: {
      if (count == 1) return lookup(*st, singular, 0);
      const int last = count % 10;
      const int last_two = count % 100;
      if (count >= 0 && last >= 2 && last <= 4 && !(last_two >= 10 && last_two <= 20) &&
          st->dictionary[1].count(plural))
        return lookup(*st, plural, 1);
      return lookup(*st, plural, 0);
    }
    default:
      return lookup(*st, count == 1 ? singular : plural, 0);
  }
}

std::string UTL_string_sub(const std::string& text, const std::string& a1) {
  const std::string* args[] = {&a1};
  return UTL_string_sub_x(text, 1, args);
}

std::string UTL_string_sub(const std::string& text, const std::string& a1, const std::string& a2) {
  const std::string* args[] = {&a1, &a2};
  return UTL_string_sub_x(text, 2, args);
}

std::string UTL_string_sub(const std::string& text, const std::string& a1, const std::string& a2,
                           const std::string& a3) {
  const std::string* args[] = {&a1, &a2, &a3};
  return UTL_string_sub_x(text, 3, args);
}

std::string UTL_string_sub(const std::string& text, const std::string& a1, const std::string& a2,
                           const std::string& a3, const std::string& a4) {
  const std::string* args[] = {&a1, &a2, &a3, &a4};
  return UTL_string_sub_x(text, 4, args);
}

std::string UTL_string_sub(const std::string& text, const std::string& a1, const std::string& a2,
                           const std::string& a3, const std::string& a4, const std::string& a5,
                           const std::string& a6) {
  const std::string* args[] = {&a1, &a2, &a3, &a4, &a5, &a6};
  return UTL_string_sub_x(text, 6, args);
}
