// The shipped translation files (Resources/<Language>.txt): each one loads
// with the real loader without a single diagnostic, and translates every text
// the program puts through its translation lookup, as listed from the sources
// by tools/list_ui_texts.py.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/files/err_code.h"
#include "core/utils/cmdline.h"
#include "core/utils/log.h"
#include "core/utils/translate.h"

namespace {

std::string read_all(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// The translation files' "\n" and "\r" notation, undone.
std::string unescape(std::string s) {
  for (const auto& [from, to] : {std::pair<const char*, char>{"\\r", '\r'}, {"\\n", '\n'}}) {
    size_t pos = 0;
    while ((pos = s.find(from, pos)) != std::string::npos) {
      s.replace(pos, 2, 1, to);
      pos += 1;
    }
  }
  return s;
}

std::string escape(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '\n')
      out += "\\n";
    else if (c == '\r')
      out += "\\r";
    else
      out += c;
  }
  return out;
}

// The texts the program translates, from the extractor: every text, and the
// plural forms a genitive-plural language translates a second time.
struct program_texts {
  std::vector<std::string> texts;
  std::vector<std::string> plural_forms;
  std::string failure;  // empty when the extractor ran
};

const program_texts& extracted() {
  static const program_texts s_texts = [] {
    program_texts t;
    const std::string cmd =
        "python3 '" SKR_SOURCE_DIR "/tools/list_ui_texts.py' --root '" SKR_SOURCE_DIR "' 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    if (p == nullptr) {
      t.failure = "cannot start " + cmd;
      return t;
    }
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    const int status = pclose(p);
    if (status != 0) {
      t.failure = "extractor failed (" + std::to_string(status) + "): " + out;
      return t;
    }
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
      if (line.rfind("STRING ", 0) == 0)
        t.texts.push_back(unescape(line.substr(7)));
      else if (line.rfind("GENITIVE ", 0) == 0)
        t.plural_forms.push_back(unescape(line.substr(9)));
      else
        t.failure += "unexpected extractor line: " + line + "\n";
    }
    return t;
  }();
  return s_texts;
}

// A translation file's entries as written (English side -> translation), read
// independently of the loader.
struct file_entries {
  std::map<std::string, std::string> normal, genitive;
};

file_entries parse_file(const std::string& bytes) {
  file_entries f;
  std::istringstream lines(bytes);
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::map<std::string, std::string>* table = nullptr;
    size_t start = 0;
    if (line.rfind("STRING ", 0) == 0) {
      table = &f.normal;
      start = 7;
    } else if (line.rfind("GENITIVE ", 0) == 0) {
      table = &f.genitive;
      start = 9;
    }
    if (table == nullptr) continue;
    const size_t split = line.find("====", start);
    if (split == std::string::npos) continue;
    table->emplace(unescape(line.substr(start, split - start)), unescape(line.substr(split + 4)));
  }
  return f;
}

std::string source_file(int lang) {
  const std::string folder = UTL_lang_get_folder(lang);
  return std::string(SKR_SOURCE_DIR) + "/Resources/" + folder.substr(0, folder.size() - 1) + ".txt";
}

class TranslationFiles : public testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    cmdline.clear();
    const char* tmp = getenv("TMPDIR");
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/skr_trf_XXXXXX";
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    dir_ = templ;
    xer.open(dir_ + "/log.txt", std::ios::trunc);
  }
  void TearDown() override {
    skyrend_log_close_stream();
    UTL_translate_clear();
    std::remove((dir_ + "/log.txt").c_str());
    rmdir(dir_.c_str());
  }
  // Loads the language with the real loader; returns what it logged.
  std::string load() {
    UTL_translate_load_from(GetParam(), source_file(GetParam()));
    xer.flush();
    return read_all(dir_ + "/log.txt");
  }

 private:
  std::string dir_;
};

std::string language_name(const testing::TestParamInfo<int>& info) {
  const std::string folder = UTL_lang_get_folder(info.param);
  return folder.substr(0, folder.size() - 1);
}

}  // namespace

// The loader reports nothing but the language change: no malformed entry, no
// placeholder, label-part or edge-space mismatch, no duplicate, no genitive
// without its plural.
TEST_P(TranslationFiles, LoadsWithoutDiagnostics) {
  const std::string log = load();
  const std::string expected =
      std::string(" ==== CHANGING LANGUAGE TO: ") + (kLangInfo[GetParam()].button + 1) + ". ====\n";
  EXPECT_EQ(log, expected);
}

// Every text the program translates has an entry, and the loader hands out
// exactly the entry's translation for it; a genitive-plural language also
// has the genitive of every plural form.
TEST_P(TranslationFiles, TranslatesEveryProgramText) {
  const program_texts& program = extracted();
  ASSERT_EQ(program.failure, "");
  const file_entries file = parse_file(read_all(source_file(GetParam())));
  load();

  std::string missing;
  for (const std::string& text : program.texts) {
    const auto it = file.normal.find(text);
    if (it == file.normal.end())
      missing += "  STRING " + escape(text) + "\n";
    else if (UTL_translate_string(text) != it->second)
      missing += "  (loaded differently) STRING " + escape(text) + "\n";
  }
  if (kLangInfo[GetParam()].plural_mode == 2) {
    for (const std::string& text : program.plural_forms) {
      const auto it = file.genitive.find(text);
      if (it == file.genitive.end())
        missing += "  GENITIVE " + escape(text) + "\n";
      else if (UTL_translate_string(text, 1) != it->second)
        missing += "  (loaded differently) GENITIVE " + escape(text) + "\n";
    }
  }
  EXPECT_EQ(missing, "") << "untranslated texts in " << source_file(GetParam());
}

// The build puts the file beside the program, where the loader's
// "RESOURCE:<Language>.txt" finds it.
TEST_P(TranslationFiles, CopiedIntoTheBundle) {
  const std::string folder = UTL_lang_get_folder(GetParam());
  const std::string bundled = std::string(SKR_BINARY_DIR) + "/bundle/Resources/" +
                              folder.substr(0, folder.size() - 1) + ".txt";
  EXPECT_EQ(std::string(kLangInfo[GetParam()].file),
            "RESOURCE:" + folder.substr(0, folder.size() - 1) + ".txt");
  const std::string source = read_all(source_file(GetParam()));
  EXPECT_GT(source.size(), 1000u);
  EXPECT_EQ(read_all(bundled), source) << bundled;
}

// The reasons a user can meet on the install, disk space and destination
// pages: what the file operations of an install, the checks of a location
// and the reads of the install disc can answer, and the zip extraction's own
// failures. Each is a sentence in English and in every language, never
// "Error <family>:<number>".
TEST_P(TranslationFiles, ReasonsTheInstallPagesShowAreSentences) {
  const int errnos[] = {EPERM,   ENOENT,    EIO,      ENXIO,   ENOMEM,     EACCES,       EBUSY,
                        EEXIST,  EXDEV,     ENODEV,   ENOTDIR, EISDIR,     EINVAL,       ENFILE,
                        EMFILE,  ETXTBSY,   EFBIG,    ENOSPC,  EROFS,      EMLINK,       EAGAIN,
                        EINTR,   ENOTEMPTY, ELOOP,    EDQUOT,  EOPNOTSUPP, ENAMETOOLONG, ESTALE,
                        EUCLEAN, ENOTCONN,  ENOMEDIUM};
  std::vector<err_code_t> codes = {ERR_ZIP_CANNOT_OPEN, ERR_ZIP_SHORT_READ};
  for (int e : errnos) codes.push_back(err_from_errno(e));
  std::vector<std::string> english;
  for (err_code_t code : codes) english.push_back(error_str(code));
  load();
  for (size_t i = 0; i < codes.size(); ++i) {
    SCOPED_TRACE(testing::Message() << std::hex << "code 0x" << codes[i]);
    const std::string bare = "Error " + std::to_string(err_family(codes[i])) + ":" +
                             std::to_string(err_number(codes[i]));
    EXPECT_NE(english[i], bare);
    const std::string shown = error_str(codes[i]);
    EXPECT_NE(shown, bare);
    EXPECT_NE(shown, english[i]) << "not translated";
  }
}

INSTANTIATE_TEST_SUITE_P(Languages, TranslationFiles, testing::Range(1, k_lang_count),
                         language_name);

// The extractor's list holds the texts the program is known to translate in
// each of its ways: a page literal, a dialog wrapper, a step name, a window
// title, a plural chosen in a function body, a named constant; and every text
// error_str can return.
TEST(TranslationTexts, ExtractorFindsEveryKindOfText) {
  const program_texts& program = extracted();
  ASSERT_EQ(program.failure, "");
  const std::set<std::string> texts(program.texts.begin(), program.texts.end());
  const std::set<std::string> plural(program.plural_forms.begin(), program.plural_forms.end());
  for (const char* known :
       {"Fly Skyrend 10 Now", "Understood", "KEEP THE OLD FILE", "Welcome", "BE ADVISED",
        "%1:hours% hour",
        "Unable to download. Please check your internet connection.\nThe "
        "installer will try to download again shortly.\nPress the Back button "
        "to cancel installation.\n",
        "I could not make a download folder in %1:folder%: %2:problem%",
        "|Get the new beta as a demo if available. Leave this off unless you want to participate "
        "in the Skyrend beta program!"})
    EXPECT_EQ(texts.count(known), 1u) << known;
  EXPECT_EQ(plural.count("%1:hours% hours"), 1u);
  EXPECT_EQ(plural.count("%1:rate% kilobytes/second"), 1u);
  EXPECT_EQ(plural.count("%1:hours% hour"), 0u);

  std::string absent;
  const struct {
    uint32_t family;
    int32_t from, to;
  } ranges[] = {{ERR_FAMILY_MACOS, -6000, 0},
                {ERR_FAMILY_ERRNO, 0, 200},
                {ERR_FAMILY_ZIP, -200, 20100},
                {ERR_FAMILY_7ZIP, 0, 0x80000},
                {ERR_FAMILY_OWN, 20000, 20100}};
  for (const auto& r : ranges) {
    for (int32_t n = r.from; n <= r.to; ++n) {
      const std::string text = error_str(err_make(r.family, n));
      if (text.empty() || text.rfind("Error ", 0) == 0) continue;
      if (!texts.count(text)) absent += text + "\n";
    }
  }
  EXPECT_EQ(absent, "");
}
