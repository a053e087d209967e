// Translation of the texts the user sees.
//
// Every text is written in English in the code and passed through here before
// it is shown. English is the absence of a translation: with no language
// loaded every lookup returns its argument. A loaded language keeps two
// tables (normal and genitive) from English text to translated text, filled
// from the language's translation file ("RESOURCE:<Language>.txt", header
// version 900, type word TRANSLATION, lines "STRING <english>====<translated>"
// and "GENITIVE ..."); every malformed entry is reported to the log.
//
// Ready: lookups work from load time (English). The shell picks the language
// with UTL_get_default_language and loads it with UTL_translate_load or
// UTL_translate_clear near the end of start-up and after a language change.
// Threads: load and clear run on the main thread only. Lookups, plurals and
// placeholder filling may be called from any thread at any time, also while
// the main thread reloads: a lookup sees either the old or the new language,
// never a half-built table.
#pragma once

#include <string>
#include <vector>

#include "core/utils/registry.h"

// One supported language.
struct lang_info_t {
  const char* button;       // widget label: "|" followed by the native name (UTF-8)
  const char* folder;       // "French/"
  const char* file;         // "RESOURCE:French.txt"; null for English
  const char* second_path;  // "Resources/text/French.txt"; not read by the program
  const char* code;         // two-letter code: "fr"
  int number;               // not read by the program
  int plural_mode;          // 0 French (singular below 2), 1 default (singular at 1), 2 Russian
};

// The eight languages, indexed by the language number used everywhere:
// 0 English, 1 French, 2 German, 3 Russian, 4 Italian, 5 Spanish,
// 6 Portuguese, 7 Japanese.
constexpr int k_lang_count = 8;
extern const lang_info_t kLangInfo[k_lang_count];

// Tunable "translate/debug_hard_coded_strings" (kind 5). Non-zero switches on
// the X test mode: every looked-up text comes back with its letters replaced
// by "X", so texts that bypass translation stand out.
extern UTL_stat g_debug_trans;

// The language's button label (with its leading "|") and folder name; empty
// for a number outside 0..7.
std::string UTL_lang_get_button(int lang);
std::string UTL_lang_get_folder(int lang);

// Replaces `out` with the supported language numbers, 0 to 7 in order.
void UTL_lang_get_languages(std::vector<int>& out);

// The language to start in: "--lang=<code>" when it names a supported
// language exactly; else English (0) when the messages' locale (the first of
// LC_ALL, LC_MESSAGES, LANG that is set) is C, POSIX, C.<codeset> or none;
// else the first of the user's preferred languages (the environment's
// LANGUAGE list, then that locale) whose first two characters are a
// supported code; else -1 (the shell shows the chooser).
int UTL_get_default_language();

// Loads language `lang` (1..7) from its translation file, replacing whatever
// was loaded. A missing or malformed file leaves English in place, with the
// failure written to the log; faulty entries are reported one line each and
// the load never stops early. Main thread only.
void UTL_translate_load(int lang);

// The same, from the translation file at `path` (a path as the mapped reader
// takes it). UTL_translate_load calls it with the language's own file.
void UTL_translate_load_from(int lang, const std::string& path);

// Switches to English. Main thread only.
void UTL_translate_clear();

// The text to show for English `text`, looked up in table 0 (normal) or 1
// (genitive). Any thread. Texts without a translation are written to
// "Untranslated Strings.txt" beside the application once per language when
// the dump is switched on ("--missing_strings").
std::string UTL_translate_string(const std::string& text, int table = 0);

// The translated singular or plural form for `count`, by the active
// language's plural rule. Any thread.
std::string UTL_translate_plural(int count, const std::string& singular, const std::string& plural);

// Fill the numbered placeholders ("%1:server name%") of `text` with the
// arguments: placeholder n takes argument n; a placeholder whose number is
// not among the arguments stays as written, and an inserted argument is never
// searched for placeholders. Pure; any thread.
std::string UTL_string_sub(const std::string& text, const std::string& a1);
std::string UTL_string_sub(const std::string& text, const std::string& a1, const std::string& a2);
std::string UTL_string_sub(const std::string& text, const std::string& a1, const std::string& a2,
                           const std::string& a3);
std::string UTL_string_sub(const std::string& text, const std::string& a1, const std::string& a2,
                           const std::string& a3, const std::string& a4);
std::string UTL_string_sub(const std::string& text, const std::string& a1, const std::string& a2,
                           const std::string& a3, const std::string& a4, const std::string& a5,
                           const std::string& a6);
