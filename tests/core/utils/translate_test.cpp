/*
 * Tests translation loading and lookup. UTL_translate_load_from reads a version-900 file of STRING
 * and GENITIVE lines into two tables, logging every faulty line. UTL_translate_string and
 * UTL_translate_plural then look texts up through the active language's plural rule, and
 * UTL_string_sub fills numbered %n:name% placeholders. Each test writes its files into a scratch
 * folder, sets command-line options through the shared cmdline object, and may capture the log
 * stream. The fixture clears translations and switches afterwards, because all this state is
 * global and shared between tests.
 */
#include "core/utils/translate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/files/err_code.h"
#include "core/files/paths.h"
#include "core/ui/hl_init.h"
#include "core/utils/cmdline.h"
#include "core/utils/log.h"

namespace {

// A private folder for one test's files, removed afterwards.
class scratch {
 public:
  // mkdtemp replaces the XXXXXX with a fresh name in TMPDIR, or in /tmp when TMPDIR is unset or
  // empty. The stored folder ends in '/' so file names can be appended directly.
  scratch() {
    const char* tmp = getenv("TMPDIR");
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/skr_tr_XXXXXX";
    EXPECT_NE(mkdtemp(templ.data()), nullptr);
    dir_ = templ + "/";
  }
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  ~scratch() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  // Truncates any earlier file of that name and returns the full path for the loader.
  std::string write(const std::string& name, const std::string& bytes) const {
    std::ofstream f(dir_ + name, std::ios::binary | std::ios::trunc);
    f << bytes;
    return dir_ + name;
  }
  std::string read(const std::string& name) const {
    std::ifstream f(dir_ + name, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }
  const std::string& dir() const { return dir_; }

 private:
  std::string dir_;
};

// Puts "installer" in front as argv[0] and ends argv with a null. cmdline is cleared first so
// options from an earlier call do not stay. The pointers refer into args, which outlives the
// parse.
void set_options(std::vector<std::string> args) {
  args.insert(args.begin(), "installer");
  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  cmdline.clear();
  cmdline.parse_unix(static_cast<int>(args.size()), argv.data());
}

// Sends the log stream's plain lines to a file for the duration of a test.
class log_capture {
 public:
  // Points the global xer stream at log.txt in the scratch folder, truncated; the destructor
  // closes it again through the logger.
  explicit log_capture(const scratch& s) : s_(s) { xer.open(s.dir() + "log.txt", std::ios::trunc); }
  ~log_capture() { skyrend_log_close_stream(); }
  // Flushes first, so lines still buffered in xer are in the file before it is read.
  std::string text() {
    xer.flush();
    return s_.read("log.txt");
  }

 private:
  const scratch& s_;
};

// The three header lines the loader expects: the tests show that any other version or type word
// rejects the whole file.
const std::string k_header = "I\n900 version\nTRANSLATION\n";

// Every fault the loader reports, next to good entries.
const std::string k_french =
    k_header +
    "STRING Hello====Bonjour\n"
    "STRING  Hello====Bonjour\n"
    "STRING Open %1:name%====Ouvrir %1:nom%\n"
    "STRING Connect to %1:server% as %2:user%====%2:user% se connecte \xC3\xA0 %1:server%\n"
    "STRING One file====Un fichier\n"
    "STRING %1:count% files====%1:count% fichiers\n"
    "STRING Nosplit line\n"
    "STRING Empty====\n"
    "STRING One char====x\n"
    "STRING Two chars====xy\n"
    "STRING Lost %1:n%====Perdu\n"
    "STRING Bad \xFF byte====Mauvais\n"
    "STRING Cut \xC3====Coupe\n"
    "STRING Save|Ctrl-S{Saves the file====Enregistrer|Ctrl-S\n"
    "STRING Trail ====Fin\n"
    "STRING Hello====Salut\n"
    "STRING Line\\nbreak\\r====Ligne\\nsaut\\r\n"
    "STRING Split====Deux====Parts\n"
    "NOTAKEYWORD Ignored====Ignor\xC3\xA9\n"
    "STRINGS Ignored====Ignor\xC3\xA9\n"
    "\n"
    "   STRING Indented====Indent\xC3\xA9   \r\n"
    "STRING\tTabbed====Tabul\xC3\xA9\n"
    "STRING\n"
    "STRING Last line====Derni\xC3\xA8re ligne";

// Only faulty lines are logged, in file order. Split, the escaped line, the tabbed and indented
// lines, unknown keywords, blank lines and the bare STRING pass without a message.
const char* const k_french_log =
    " ==== CHANGING LANGUAGE TO: Fran\xC3\xA7"
    "ais. ====\n"
    "ERROR: language file line ' Hello====Bonjour' does not have the same leading spaces.\n"
    "ERROR: language file line 'Nosplit line' missing ==== splitter.\n"
    "ERROR: language file line 'Empty====' missing right side translation.\n"
    "ERROR: language file line 'One char====x' missing right side translation.\n"
    "ERROR: language file line 'Lost %1:n%====Perdu' has incorrect translated parameters.\n"
    "ERROR: language file line 'Bad \xFF byte====Mauvais' contains invalid UTF8 characters.\n"
    "ERROR: language file line 'Cut \xC3====Coupe' contains invalid UTF8 characters.\n"
    "ERROR: language file line 'Save|Ctrl-S{Saves the file====Enregistrer|Ctrl-S' does not have "
    "its help tips "
    "correctly formatted.\n"
    "ERROR: language file line 'Trail ====Fin' does not have the same trailing spaces.\n"
    "ERROR: language file line 'Hello====Salut' is a second translation of Hello====Bonjour\n"
    "ERROR: language file line 'Indented====Indent\xC3\xA9   ' does not have the same trailing "
    "spaces.\n";

const std::string k_russian =
    k_header +
    "STRING %1:n% file====%1:n% \xD1\x84\xD0\xB0\xD0\xB9\xD0\xBB\n"
    "STRING %1:n% files====%1:n% \xD1\x84\xD0\xB0\xD0\xB9\xD0\xBB\xD0\xBE\xD0\xB2\n"
    "GENITIVE %1:n% files====%1:n% \xD1\x84\xD0\xB0\xD0\xB9\xD0\xBB\xD0\xB0\n"
    "GENITIVE Only genitive====\xD0\xA2\xD0\xBE\xD0\xBB\xD1\x8C\xD0\xBA\xD0\xBE\n";

const std::string k_german = k_header +
                             "STRING %1:n% file====%1:n% Datei\n"
                             "STRING %1:n% files====%1:n% Dateien\n";

// Every test starts with no options. TearDown also empties the tables and resets the debug
// statistic and the dump switch, so one test's language or switches cannot reach the next.
class Translate : public testing::Test {
 protected:
  void SetUp() override { set_options({}); }
  void TearDown() override {
    set_options({});
    UTL_translate_clear();
    g_debug_trans.value = 0.0f;
    mnw.dump_untranslated = 0;
  }
};

}  // namespace

// Index 0 is English with no file. For the others the file is "RESOURCE:" plus the folder without
// its trailing slash plus ".txt", so folder "Portuguese/" gives "RESOURCE:Portuguese.txt".
TEST_F(Translate, LanguageTable) {
  const char* codes[] = {"en", "fr", "de", "ru", "it", "es", "pt", "ja"};
  // Plural mode per language: English, German, Italian, Spanish, Portuguese and Japanese share
  // mode 1, French has 0 and Russian 2.
  const int modes[] = {1, 0, 1, 2, 1, 1, 1, 1};
  for (int i = 0; i < k_lang_count; ++i) {
    EXPECT_STREQ(kLangInfo[i].code, codes[i]);
    EXPECT_EQ(kLangInfo[i].plural_mode, modes[i]);
    EXPECT_EQ(UTL_lang_get_button(i)[0], '|');
    if (i > 0) {
      const std::string folder = UTL_lang_get_folder(i);
      EXPECT_EQ(std::string(kLangInfo[i].file),
                "RESOURCE:" + folder.substr(0, folder.size() - 1) + ".txt");
    }
  }
  EXPECT_EQ(kLangInfo[0].file, nullptr);
  EXPECT_EQ(UTL_lang_get_button(1),
            "|Fran\xC3\xA7"
            "ais");
  EXPECT_EQ(UTL_lang_get_button(3), "|\xD0\xA0\xD1\x83\xD1\x81\xD1\x81\xD0\xBA\xD0\xB8\xD0\xB9");
  EXPECT_EQ(UTL_lang_get_button(7), "|\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E");
  EXPECT_EQ(UTL_lang_get_folder(6), "Portuguese/");
  // Holds a stale 42 to show that UTL_lang_get_languages replaces the vector's contents with all
  // eight indices.
  std::vector<int> langs = {42};
  UTL_lang_get_languages(langs);
  EXPECT_EQ(langs, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(g_debug_trans.name, std::string("translate/debug_hard_coded_strings"));
  EXPECT_EQ(g_debug_trans.kind, 5);
}

// The second argument of UTL_translate_string picks the table: 0 is the STRING table and 1 the
// GENITIVE one.
TEST_F(Translate, LoaderReportsEveryFaultAndKeepsWhatItCan) {
  scratch s;
  const std::string path = s.write("French.txt", k_french);
  {
    // Scoped so the capture closes before the lookups below run.
    log_capture log(s);
    UTL_translate_load_from(1, path);
    EXPECT_EQ(log.text(), k_french_log);
  }
  struct lookup_case {
    std::string english, shown;
  } cases[] = {
      {"Hello", "Bonjour"},
      {" Hello", "Bonjour"},  // two blanks after the keyword: reported, stored
      {"Two chars", "xy"},
      {"One char", "One char"},  // skipped
      {"Empty", "Empty"},
      {"Lost %1:n%", "Perdu"},  // reported, stored
      {"Bad \xFF byte", "Mauvais"},
      {"Save|Ctrl-S{Saves the file", "Enregistrer|Ctrl-S"},
      {"Trail ", "Fin"},
      {"Line\nbreak\r", "Ligne\nsaut\r"},  // escapes undone on both sides
      {"Split", "Deux====Parts"},
      {"Ignored", "Ignored"},
      {"Indented", "Indent\xC3\xA9   "},
      {"Tabbed", "Tabul\xC3\xA9"},
      {"Last line", "Derni\xC3\xA8re ligne"},
      {"Not in the file", "Not in the file"},
  };
  // Some faulty lines are still stored and others are dropped. A one-character translation or an
  // empty one is dropped, while two characters are kept. Of the two Hello lines the first stays.
  // Text is split at the first ====, and leading blanks before the keyword and a trailing \r are
  // removed, but trailing spaces stay.
  for (const lookup_case& c : cases)
    EXPECT_EQ(UTL_translate_string(c.english, 0), c.shown) << c.english;
  // Hello is only in the STRING table, so the genitive lookup falls back to English.
  EXPECT_EQ(UTL_translate_string("Hello", 1), "Hello");  // the genitive table is separate
  // The French text puts %2 before %1; filling by number puts each value where the translation
  // places it.
  EXPECT_EQ(
      UTL_string_sub(UTL_translate_string("Connect to %1:server% as %2:user%"), "mirror", "bob"),
      "bob se connecte \xC3\xA0 mirror");

  UTL_translate_clear();
  EXPECT_EQ(UTL_translate_string("Hello"), "Hello");
}

// Each case first loads a good file, to show that a failed load drops the earlier table too. The
// header is still announced, because the log starts with the language change.
TEST_F(Translate, HeaderFailuresLeaveEnglishWithTheLanguagesPluralRule) {
  scratch s;
  const std::string good = s.write("French.txt", k_french);
  struct header_case {
    const char* what;
    std::string path;
    std::string log;
  } cases[] = {
      {"missing", s.dir() + "Absent.txt",
       "Could not find translation file: " + s.dir() + "Absent.txt; using English.\n"},
      {"version 901", s.write("v901.txt", "I\n901 version\nTRANSLATION\nSTRING Hello====Bonjour\n"),
       "Translation file " + s.dir() + "v901.txt is not version 900 or has a bad header.\n"},
      {"wrong type word", s.write("word.txt", "I\n900 version\nSERVERS\nSTRING Hello====Bonjour\n"),
       "Translation file " + s.dir() + "word.txt is not version 900 or has a bad header.\n"},
      {"empty", s.write("empty.txt", ""),
       "Translation file " + s.dir() + "empty.txt is not version 900 or has a bad header.\n"},
  };
  for (const header_case& c : cases) {
    SCOPED_TRACE(c.what);
    UTL_translate_load_from(1, good);
    ASSERT_EQ(UTL_translate_string("Hello"), "Bonjour");
    {
      log_capture log(s);
      UTL_translate_load_from(1, c.path);
      EXPECT_EQ(log.text(), std::string(" ==== CHANGING LANGUAGE TO: Fran\xC3\xA7"
                                        "ais. ====\n") +
                                c.log);
    }
    EXPECT_EQ(UTL_translate_string("Hello"), "Hello");
    // The table gives French plural mode 0, which treats 0 as singular; a failed load keeps that
    // rule for the English texts.
    EXPECT_EQ(UTL_translate_plural(0, "file", "files"), "file");  // French rule on English texts
  }
  UTL_translate_clear();
  // After clearing, the English mode 1 applies and 0 takes the plural.
  EXPECT_EQ(UTL_translate_plural(0, "file", "files"), "files");
}

TEST_F(Translate, PluralRulesOfFrenchGermanAndRussian) {
  scratch s;
  const std::string S = "%1:n% file", P = "%1:n% files";
  // Picks the singular or plural form through the active rule, then puts n into %1.
  auto shown = [&](int n) {
    return UTL_string_sub(UTL_translate_plural(n, S, P), std::to_string(n));
  };

  UTL_translate_load_from(
      1, s.write("French.txt", k_header + "STRING %1:n% file====%1:n% fichier\n"
                                          "STRING %1:n% files====%1:n% fichiers\n"));
  // Under mode 0, 0, 1 and -3 all take the singular and 2 the plural.
  EXPECT_EQ(shown(0), "0 fichier");
  EXPECT_EQ(shown(1), "1 fichier");
  EXPECT_EQ(shown(-3), "-3 fichier");
  EXPECT_EQ(shown(2), "2 fichiers");

  UTL_translate_load_from(2, s.write("German.txt", k_german));
  // Under German's mode 1 only 1 is singular, so 0 takes the plural.
  EXPECT_EQ(shown(0), "0 Dateien");
  EXPECT_EQ(shown(1), "1 Datei");
  EXPECT_EQ(shown(2), "2 Dateien");

  {
    log_capture log(s);
    UTL_translate_load_from(3, s.write("Russian.txt", k_russian));
    EXPECT_EQ(log.text(),
              " ==== CHANGING LANGUAGE TO: "
              "\xD0\xA0\xD1\x83\xD1\x81\xD1\x81\xD0\xBA\xD0\xB8\xD0\xB9. ====\n"
              "WARNING: language file line Only "
              "genitive====\xD0\xA2\xD0\xBE\xD0\xBB\xD1\x8C\xD0\xBA\xD0\xBE"
              " is provided in genitive but not plural case.\n");
  }
  const std::string one = "\xD1\x84\xD0\xB0\xD0\xB9\xD0\xBB";
  const std::string gen = one + "\xD0\xB0";
  const std::string many = one + "\xD0\xBE\xD0\xB2";
  // Mode 2 picks among three forms: 1 takes the singular; 2 to 4, 22 and 122 take the GENITIVE
  // entry; 0, 5, 11 to 14, 20, 21, 111, 112 and every negative take the plural.
  const std::map<int, std::string> russian = {
      {1, one},    {2, gen},    {3, gen},   {4, gen},   {5, many},  {0, many},
      {11, many},  {12, many},  {14, many}, {20, many}, {21, many}, {22, gen},
      {111, many}, {112, many}, {122, gen}, {-2, many}, {-1, many},
  };
  for (const auto& [n, word] : russian) EXPECT_EQ(shown(n), std::to_string(n) + " " + word) << n;
  // An entry found only in the GENITIVE table still loads, after the warning above.
  EXPECT_EQ(UTL_translate_string("Only genitive", 1),
            "\xD0\xA2\xD0\xBE\xD0\xBB\xD1\x8C\xD0\xBA\xD0\xBE");

  // Without a genitive entry the normal plural is used.
  UTL_translate_load_from(
      3, s.write("Russian2.txt", k_header + "STRING %1:n% files====%1:n% " + many + "\n"));
  // Once the file is reloaded without a GENITIVE line, 2 falls back to the STRING plural.
  EXPECT_EQ(shown(2), "2 " + many);
}

// Only numbers from 1 up to the count of values are filled; others are left as written. Inserted
// text is not scanned again, so a value that looks like a placeholder stays literal. A repeated
// placeholder is filled each time, and a number too large for an int matches nothing.
TEST_F(Translate, PlaceholdersAreFilledOnceAndOnlyByNumber) {
  struct sub_case {
    std::string text;
    std::vector<std::string> args;
    std::string filled;
  } cases[] = {
      {"%1:a% and %2:b%", {"x"}, "x and %2:b%"},
      {"%1:a% %2:b%", {"%2:b%", "y"}, "%2:b% y"},
      {"%2:second% before %1:first%", {"A", "B"}, "B before A"},
      {"100% sure %1:x%", {"X"}, "100% sure X"},
      {"%0:zero% %3:three%", {"a", "b"}, "%0:zero% %3:three%"},
      {"%-1:neg%", {"a"}, "%-1:neg%"},
      {"% 2:blank%", {"a", "b"}, "b"},
      {"%1 no colon %", {"a"}, "%1 no colon %"},
      {"%1:unterminated", {"a"}, "%1:unterminated"},
      {"%1:a%%1:a%", {"z"}, "zz"},
      {"%3:c%%2:b%%1:a%", {"1", "2", "3"}, "321"},
      {"%4:d%-%1:a%", {"a", "b", "c", "d"}, "d-a"},
      {"%6:f%%5:e%|%1:a%", {"a", "b", "c", "d", "e", "f"}, "fe|a"},
      {"%99999999999999:huge%", {"a"}, "%99999999999999:huge%"},
      {"", {"a"}, ""},
  };
  for (const sub_case& c : cases) {
    std::string got;
    const auto& a = c.args;
    // UTL_string_sub takes a fixed count of values per call, so each table row is sent to the
    // matching count; a count with no case fails the test.
    switch (a.size()) {
      case 1:
        got = UTL_string_sub(c.text, a[0]);
        break;
      case 2:
        got = UTL_string_sub(c.text, a[0], a[1]);
        break;
      case 3:
        got = UTL_string_sub(c.text, a[0], a[1], a[2]);
        break;
      case 4:
        got = UTL_string_sub(c.text, a[0], a[1], a[2], a[3]);
        break;
      case 6:
        got = UTL_string_sub(c.text, a[0], a[1], a[2], a[3], a[4], a[5]);
        break;
      default:
        FAIL();
    }
    EXPECT_EQ(got, c.filled) << c.text;
  }
}

// The test calls UTL_translate_clear right after setting --translate_test and then sees masking;
// lookups turn letters into X while punctuation and the number of each placeholder stay.
TEST_F(Translate, XTestModeMasksEveryLanguageButKeepsPlaceholders) {
  EXPECT_EQ(UTL_translate_string("Open %1:name%"), "Open %1:name%");
  set_options({"--translate_test"});
  UTL_translate_clear();
  const std::string x = UTL_translate_string("Open %1:name%");
  EXPECT_EQ(x, "XXXX %1:XXXX%");
  EXPECT_EQ(UTL_string_sub(x, "doc"), "XXXX doc");
  EXPECT_EQ(UTL_translate_string("a-b: {c}|d"), "X-X: {X}|X");
  EXPECT_EQ(UTL_translate_string("caf\xC3\xA9"), "XXXXX");

  scratch s;
  UTL_translate_load_from(1, s.write("French.txt", k_header + "STRING Hello====Bonjour\n"));
  // The mask follows the English text, not the loaded translation: "Hello" gives five X, not seven
  // for "Bonjour".
  EXPECT_EQ(UTL_translate_string("Hello"), "XXXXX");
  // n = 1 picks the singular "one", masked to three X.
  EXPECT_EQ(UTL_translate_plural(1, "one", "many"), "XXX");
}

// Untranslated lookups are appended to a file in app_path, written in the loader's STRING format.
TEST_F(Translate, MissingStringsAreDumpedOncePerLanguage) {
  scratch s;
  // app_path points into the scratch folder, so the dump file lands there and is removed with it.
  app_path = s.dir();
  const std::string fr = s.write("French.txt", k_header + "STRING Hello====Bonjour\n");

  // Without the switch nothing is written.
  UTL_translate_load_from(1, fr);
  EXPECT_EQ(UTL_translate_string("Quiet"), "Quiet");
  EXPECT_FALSE(std::filesystem::exists(s.dir() + "Untranslated Strings.txt"));

  set_options({"--missing_strings"});
  // mnw.dump_untranslated becomes 1 only after this load, so --missing_strings is read when a
  // language is loaded.
  UTL_translate_load_from(1, fr);
  EXPECT_EQ(mnw.dump_untranslated, 1);
  EXPECT_EQ(UTL_translate_string("Two\r\nlines"), "Two\r\nlines");
  // A second lookup of the same text writes nothing more. The written line escapes \r and \n
  // again, so the file can be read back by the loader.
  EXPECT_EQ(UTL_translate_string("Two\r\nlines"), "Two\r\nlines");
  EXPECT_EQ(UTL_translate_string("Hello"), "Bonjour");
  // A miss in the GENITIVE table is also written, as a STRING line.
  EXPECT_EQ(UTL_translate_string("Other", 1), "Other");
  EXPECT_EQ(s.read("Untranslated Strings.txt"),
            "STRING Two\\r\\nlines====Two\\r\\nlines\n"
            "STRING Other====Other\n");

  // A language change starts the record again, in the same file.
  UTL_translate_load_from(1, fr);
  EXPECT_EQ(UTL_translate_string("Two\r\nlines"), "Two\r\nlines");
  EXPECT_EQ(s.read("Untranslated Strings.txt"),
            "STRING Two\\r\\nlines====Two\\r\\nlines\n"
            "STRING Other====Other\n"
            "STRING Two\\r\\nlines====Two\\r\\nlines\n");
  // Cleared so no later test writes its dump into a folder that is gone.
  app_path.clear();
}

// --lang wins over the environment, but an unknown or upper-case code is ignored. Among the
// variables, LANGUAGE is read first as a colon list where the first known code wins, then LC_ALL,
// LC_MESSAGES and LANG. Region and encoding are dropped, so pt-BR gives 6.
TEST_F(Translate, DefaultLanguageFromCommandLineThenEnvironment) {
  const char* vars[] = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};
  // The four variables are saved and put back after the loop, so the process environment is the
  // same afterwards.
  std::map<std::string, std::optional<std::string>> saved;
  for (const char* v : vars) {
    const char* cur = getenv(v);
    saved[v] = cur ? std::optional<std::string>(cur) : std::nullopt;
  }
  struct env_case {
    std::vector<std::string> args;
    std::map<std::string, std::string> env;  // unset when absent
    int lang;
  } cases[] = {
      {{"--lang=fr"}, {{"LANG", "de_DE.UTF-8"}}, 1},
      {{"--lang=xx"}, {{"LANG", "de_DE.UTF-8"}}, 2},
      {{"--lang=FR"}, {{"LANG", "nl_NL"}}, -1},
      {{}, {{"LANGUAGE", "pt-BR:fr"}, {"LANG", "nl_NL.UTF-8"}}, 6},
      {{}, {{"LANGUAGE", "x:zz_ZZ:ja_JP"}, {"LANG", "fr_FR"}}, 7},
      {{}, {{"LC_ALL", "ru_RU.UTF-8"}, {"LANG", "fr_FR"}}, 3},
      {{}, {{"LC_MESSAGES", "it_IT"}, {"LANG", "es_ES"}}, 4},
      {{}, {{"LANGUAGE", ""}, {"LANG", "es_ES"}}, 5},
      {{}, {{"LANG", "en_US.UTF-8"}}, 0},
      // A language none of the eight: the user is asked.
      {{}, {{"LANG", "nl_NL.UTF-8"}}, -1},
      // The C and POSIX locales, and none at all, mean English, whatever
      // LANGUAGE lists; an empty variable counts as unset.
      {{}, {{"LANG", "C"}}, 0},
      {{}, {{"LANG", "POSIX"}}, 0},
      {{}, {{"LANG", "C.UTF-8"}}, 0},
      {{}, {{"LC_ALL", "C"}, {"LANG", "fr_FR"}}, 0},
      {{}, {{"LANGUAGE", "de"}, {"LANG", "C"}}, 0},
      {{}, {{"LC_ALL", ""}, {"LANG", "de_DE"}}, 2},
      {{}, {}, 0},
  };
  for (const env_case& c : cases) {
    // Every case starts from all four unset, so a variable set by an earlier case cannot leak in.
    for (const char* v : vars) unsetenv(v);
    for (const auto& [k, v] : c.env) setenv(k.c_str(), v.c_str(), 1);
    set_options(c.args);
    // The failure message shows only the first option and the first variable's value of the case.
    EXPECT_EQ(UTL_get_default_language(), c.lang)
        << (c.args.empty() ? "" : c.args[0]) << " " << (c.env.empty() ? "" : c.env.begin()->second);
  }
  for (const char* v : vars) {
    if (saved[v])
      setenv(v, saved[v]->c_str(), 1);
    else
      unsetenv(v);
  }
}

// Four threads look up the same two texts while the main thread loads and clears 200 times. Each
// result must be wholly English or wholly French, counted in bad otherwise.
TEST_F(Translate, LookupsOnOtherThreadsSurviveReloads) {
  scratch s;
  const std::string fr = s.write(
      "French.txt", k_header + "STRING Hello====Bonjour\nSTRING %1:n% files====%1:n% fichiers\n");
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  std::atomic<long> lookups{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&] {
      while (!stop.load()) {
        const std::string h = UTL_translate_string("Hello");
        if (h != "Hello" && h != "Bonjour") ++bad;
        const std::string p = UTL_translate_plural(3, "%1:n% file", "%1:n% files");
        if (p != "%1:n% files" && p != "%1:n% fichiers") ++bad;
        ++lookups;
      }
    });
  }
  for (int i = 0; i < 200; ++i) {
    UTL_translate_load_from(1, fr);
    UTL_translate_clear();
  }
  // Ends on a loaded state, so the final lookup below expects the French text.
  UTL_translate_load_from(1, fr);
  // Let the readers see the last state too before they stop.
  const long seen = lookups.load();
  while (lookups.load() < seen + 100) std::this_thread::yield();
  // Set only after the readers have done 100 more lookups, so they also check the last loaded
  // table.
  stop = true;
  for (std::thread& t : readers) t.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_EQ(UTL_translate_string("Hello"), "Bonjour");
}

// error_str passes its text through the active translation, so after clearing, the English text
// returns.
TEST_F(Translate, ErrorTextsFollowTheActiveLanguage) {
  scratch s;
  UTL_translate_load_from(
      1, s.write("French.txt",
                 k_header + "STRING No such file or directory====Fichier introuvable\n"));
  EXPECT_EQ(error_str(0x40000002), "Fichier introuvable");
  EXPECT_EQ(error_str(0x20000194), "Error 2:404");
  UTL_translate_clear();
  EXPECT_EQ(error_str(0x40000002), "No such file or directory");
}
