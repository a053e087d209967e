#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "core/utils/cmdline.h"
#include "core/utils/log.h"
#include "core/utils/prefs.h"
#include "core/utils/runtime_records.h"
#include "support/scratch_dir.h"

using skr_test::read_file;
using skr_test::write_file;

namespace {

const char* const k_header = "I\n10 version\n";

class Prefs : public ::testing::Test {
 protected:
  skr_test::scratch_dir dir;
  std::string prefs_file;

  void SetUp() override {
    ASSERT_TRUE(dir.ok());
    setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
    prefs_file = dir / "Skyrend Installer.prf";
    cmdline.clear();
    clear_bound_values();
  }
  void TearDown() override {
    cmdline.clear();
    clear_bound_values();
    unsetenv("XDG_CONFIG_HOME");
  }
  static void clear_bound_values() {
    for (int i = 0; i < 4; ++i) stls[k_stls_message_1 + i].clear();
    // The whole settings record, so that a field a new preference adds
    // starts each test at its load value without an edit here.
    stg = stg_struct();
    UTL_set_proxy_host("");
    UTL_set_lookup_host("");
  }
  static void set_args(std::vector<const char*> args) {
    args.insert(args.begin(), "installer");
    cmdline.clear();
    cmdline.parse_unix(int(args.size()), args.data());
  }
  static std::string proxy() {
    std::string p;
    UTL_get_proxy_host(p);
    return p;
  }
};

TEST_F(Prefs, InstallerSetIsWrittenInKeyOrderPrivatelyAndReadBack) {
  // An older file readable by everyone: rewriting it makes it private.
  ASSERT_TRUE(write_file(prefs_file, "old"));
  chmod(prefs_file.c_str(), 0644);

  stls[0] = "Hello  there  ";  // inner and trailing blanks belong to the value
  stls[2] = "third";
  stg.get_beta = 1;
  UTL_set_proxy_host("user:secret@proxy.local:3128");
  UTL_set_lookup_host("http://127.0.0.1:8080");
  pref.IO_set(pref_installer, 1, false, false);

  EXPECT_EQ(read_file(prefs_file), std::string(k_header) +
                                       "_message_1 Hello  there  \n"
                                       "_message_3 third\n"
                                       "_get_beta 1\n"
                                       // the proxy's password never reaches the file
                                       "_proxy_host proxy.local:3128\n"
                                       "_lookup_host http://127.0.0.1:8080\n");
  struct stat st;
  ASSERT_EQ(stat(prefs_file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);

  clear_bound_values();
  stls[1] = "kept";  // not in the file: reading leaves it alone
  pref.IO_set(pref_installer, 0, false, false);
  EXPECT_EQ(stls[0], "Hello  there  ");
  EXPECT_EQ(stls[1], "kept");
  EXPECT_EQ(stls[2], "third");
  EXPECT_EQ(stls[3], "");
  EXPECT_EQ(stg.get_beta, 1);
  EXPECT_EQ(proxy(), "proxy.local:3128");
  EXPECT_EQ(UTL_get_lookup_host(), "http://127.0.0.1:8080");
}

// No form of a user name and password reaches the file: one in the proxy or
// the lookup host, set or given on the command line, a password holding "/"
// or "@" included. Everything after the last "@" is kept.
TEST_F(Prefs, NoPasswordReachesTheFileInAnyForm) {
  const struct {
    const char* proxy;
    const char* kept_proxy;
    const char* lookup;
    const char* kept_lookup;
  } cases[] = {
      {"http://bob:SECRET@proxy:3128", "http://proxy:3128", "http://alice:SECRET@127.0.0.1:8080",
       "http://127.0.0.1:8080"},
      {"http://bob:PX/SECRET@proxy:3128", "http://proxy:3128", "https://alice:a/SECRET@lookup.lan",
       "https://lookup.lan"},
      {"bob:pw/SECRET@proxy:3128", "proxy:3128", "alice:SECRET@lookup.lan/x", "lookup.lan/x"},
      {"http://u:p@w@SECRET@proxy.local:3128", "http://proxy.local:3128", "http://127.0.0.1:8080",
       "http://127.0.0.1:8080"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.proxy);
    for (const bool from_cmdline : {false, true}) {
      clear_bound_values();
      if (from_cmdline) {
        const std::string p = std::string("--pref:_proxy_host=") + c.proxy;
        const std::string l = std::string("--pref:_lookup_host=") + c.lookup;
        set_args({p.c_str(), l.c_str()});
        pref.IO_set(pref_installer, 0, false, false);
        // Used as given for this run.
        EXPECT_EQ(proxy(), c.proxy);
        EXPECT_EQ(UTL_get_lookup_host(), c.lookup);
      } else {
        set_args({});
        UTL_set_proxy_host(c.proxy);
        UTL_set_lookup_host(c.lookup);
      }
      pref.IO_set(pref_installer, 1, false, false);
      const std::string text = read_file(prefs_file);
      EXPECT_EQ(text.find("SECRET"), std::string::npos) << text;
      EXPECT_NE(text.find(std::string("_proxy_host ") + c.kept_proxy + "\n"), std::string::npos)
          << text;
      EXPECT_NE(text.find(std::string("_lookup_host ") + c.kept_lookup + "\n"), std::string::npos)
          << text;
    }
  }
  set_args({});
}

TEST_F(Prefs, EmptyValuesAreNotWrittenAndTheFolderIsMadeWhenMissing) {
  std::string sub = dir / "fresh";
  setenv("XDG_CONFIG_HOME", sub.c_str(), 1);
  pref.IO_set(pref_installer, 1, false, false);
  std::string file = sub + "/Skyrend Installer.prf";
  EXPECT_EQ(read_file(file), std::string(k_header) + "_get_beta 0\n");
  struct stat st;
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST_F(Prefs, ReadingFollowsTheLineRules) {
  struct {
    const char* name;
    std::string body;
    int beta;
    std::string msg1;
    std::string proxy;
  } cases[] = {
      {"beta one", "_get_beta 1\n", 1, "", ""},
      {"beta without value", "_get_beta\n", 0, "", ""},
      {"beta not a number", "_get_beta x\n", 0, "", ""},
      {"beta leading digits", "_get_beta 12abc\n", 12, "", ""},
      {"beta negative", "_get_beta -3\n", -3, "", ""},
      {"beta far too large", "_get_beta 99999999999999999999\n", 2147483647, "", ""},
      {"later duplicate wins", "_message_1 first\n_message_1 second\n", 7, "second", ""},
      {"UNSAFE in the middle skipped", "_message_1 a\nUNSAFE\n_proxy_host p:1\n", 7, "a", "p:1"},
      {"AUTO_UPDATE with value skipped", "AUTO_UPDATE _message_1 no\n_message_1 yes\n", 7, "yes",
       ""},
      {"blanks before key and value", "  \t_message_1 \t  several words here\n", 7,
       "several words here", ""},
      {"CR LF line ends", "_message_1 one\r\n_proxy_host h:2\r\n", 7, "one", "h:2"},
      {"blank lines between", "_message_1 one\n\n   \n\n_proxy_host h:3", 7, "one", "h:3"},
      {"unknown keys ignored", "_zzz 1\n_message_1 m\n", 7, "m", ""},
      {"tab separates key", "_message_1\tvalue\n", 7, "value", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(write_file(prefs_file, std::string(k_header) + c.body));
    clear_bound_values();
    stg.get_beta = 7;
    pref.IO_set(pref_installer, 0, false, false);
    EXPECT_EQ(stg.get_beta, c.beta);
    EXPECT_EQ(stls[0], c.msg1);
    EXPECT_EQ(proxy(), c.proxy);
  }
}

TEST_F(Prefs, BadOrMissingFilesChangeNothing) {
  const std::string bodies[] = {
      "I\n11 version\n_get_beta 1\n",  // other version
      "X\n10 version\n_get_beta 1\n",  // not the header's letter
      "",                              // empty file
      "_get_beta 1\n",                 // no header at all
  };
  for (const std::string& body : bodies) {
    ASSERT_TRUE(write_file(prefs_file, body));
    stg.get_beta = 5;
    stls[0] = "before";
    pref.IO_set(pref_installer, 0, false, false);
    EXPECT_EQ(stg.get_beta, 5) << body;
    EXPECT_EQ(stls[0], "before") << body;
  }
  std::remove(prefs_file.c_str());
  pref.IO_set(pref_installer, 0, false, false);
  EXPECT_EQ(stg.get_beta, 5);

  // A byte-order mark and the other header letter are accepted.
  ASSERT_TRUE(write_file(prefs_file,
                         "\xEF\xBB\xBF"
                         "A\n10 anything\n_get_beta 1\n"));
  pref.IO_set(pref_installer, 0, false, false);
  EXPECT_EQ(stg.get_beta, 1);
}

TEST_F(Prefs, CommandLineOverridesWinAndAreWrittenBack) {
  ASSERT_TRUE(
      write_file(prefs_file, std::string(k_header) + "_proxy_host from.file:1\n_get_beta 0\n"));
  set_args({"--pref:_proxy_host=from.cmdline:2", "--pref:_get_beta=1",
            "--pref:_lookup_host=https://l.example"});
  pref.IO_set(pref_installer, 0, false, false);
  EXPECT_EQ(proxy(), "from.cmdline:2");
  EXPECT_EQ(stg.get_beta, 1);
  EXPECT_EQ(UTL_get_lookup_host(), "https://l.example");

  pref.IO_set(pref_installer, 1, false, false);
  EXPECT_EQ(read_file(prefs_file), std::string(k_header) +
                                       "_get_beta 1\n"
                                       "_proxy_host from.cmdline:2\n"
                                       "_lookup_host https://l.example\n");

  // Without any file the override still applies.
  std::remove(prefs_file.c_str());
  clear_bound_values();
  pref.IO_set(pref_installer, 0, false, false);
  EXPECT_EQ(proxy(), "from.cmdline:2");
}

TEST_F(Prefs, NoValueCanAddALine) {
  skr_test::scratch_dir logdir;
  xer.open(logdir / "log.txt");
  stls[0] = "first line\n_get_beta 1";
  stls[1] = "with\rreturn";
  stls[2] = std::string("nul\0_get_beta 1", 15);
  UTL_set_proxy_host("evil\n_lookup_host http://attacker");
  pref.IO_set(pref_installer, 1, false, false);
  xer.close();

  EXPECT_EQ(read_file(prefs_file), std::string(k_header) +
                                       "_message_1 first line\n"
                                       "_message_2 with\n"
                                       "_message_3 nul\n"
                                       "_get_beta 0\n"
                                       "_proxy_host evil\n");
  clear_bound_values();
  pref.IO_set(pref_installer, 0, false, false);
  EXPECT_EQ(stg.get_beta, 0);
  EXPECT_EQ(UTL_get_lookup_host(), "");
  EXPECT_NE(read_file(logdir / "log.txt").find("_proxy_host holds a line break"),
            std::string::npos);
}

TEST_F(Prefs, ScriptedRunsNeverWriteTheInstallerSet) {
  for (const char* flag : {"--script", "--qa_script=x.txt", "--fps_test=1"}) {
    set_args({flag});
    stg.get_beta = 1;
    pref.IO_set(pref_installer, 1, false, false);
    EXPECT_NE(access(prefs_file.c_str(), F_OK), 0) << flag;

    ASSERT_TRUE(write_file(prefs_file, std::string(k_header) + "_get_beta 0\n"));
    pref.IO_set(pref_installer, 1, false, false);
    EXPECT_EQ(read_file(prefs_file), std::string(k_header) + "_get_beta 0\n") << flag;
    // Reading still works in a scripted run.
    pref.IO_set(pref_installer, 0, false, false);
    EXPECT_EQ(stg.get_beta, 0) << flag;
    std::remove(prefs_file.c_str());
  }
}

TEST_F(Prefs, UnsafeMarkerIsWrittenOnlyOutsideScriptedRunsAndSkippedOnRead) {
  std::string file = dir / "unsafe.prf";
  {
    scan_class w(file, 1, 1);
    std::string v = "value";
    EXPECT_FALSE(w.fetch_or_get(v, v, "_key"));
  }
  EXPECT_EQ(read_file(file), std::string(k_header) + "UNSAFE\n_key value\n");
  scan_class r(file, 0, 0);
  EXPECT_EQ(r.entries().size(), 1u);
  std::string got = "unchanged";
  EXPECT_FALSE(r.fetch_or_get("", got, "_missing"));
  EXPECT_EQ(got, "unchanged");
  EXPECT_TRUE(r.fetch_or_get("", got, "_key"));
  EXPECT_EQ(got, "value");

  scan_class other(file, 2, 0);  // neither reading nor writing
  EXPECT_TRUE(other.fetch_or_get("", got, "_key"));
}

TEST_F(Prefs, SetsThatHoldNothing) {
  // The general set names a folder; nothing is read from it and nothing
  // breaks. The calibration set has no keys.
  EXPECT_EQ(pref_class::path_for_set(pref_general).back(), '/');
  pref.IO_set(pref_general, 0, false, false);
  EXPECT_EQ(pref_class::path_for_set(pref_installer), prefs_file);
}

TEST(PrefsProxy, ProxyHostIsCopiedWholeAcrossThreads) {
  UTL_set_proxy_host("127.0.0.1:3128");
  std::string got = "x";
  UTL_get_proxy_host(got);
  EXPECT_EQ(got, "127.0.0.1:3128");

  // Readers never see a mix of two settings.
  const std::string a(200, 'a'), b(300, 'b');
  std::thread writer([&] {
    for (int i = 0; i < 20000; ++i) UTL_set_proxy_host(i % 2 ? a : b);
  });
  int torn = 0;
  for (int i = 0; i < 20000; ++i) {
    UTL_get_proxy_host(got);
    if (got != a && got != b && got != "127.0.0.1:3128") ++torn;
  }
  writer.join();
  EXPECT_EQ(torn, 0);
  UTL_set_proxy_host("");
  UTL_get_proxy_host(got);
  EXPECT_EQ(got, "");
}

}  // namespace

// A write that cannot finish (here: the file-size limit, as a full disk would)
// keeps the previous file whole and leaves no temporary file behind.
TEST_F(Prefs, AFailedWriteKeepsThePreviousFile) {
  const std::string before = std::string(k_header) + "_get_beta 1\n_proxy_host old.proxy:3128\n";
  ASSERT_TRUE(write_file(prefs_file, before));
  auto write_past_the_limit = [] {
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit lim;
    lim.rlim_cur = lim.rlim_max = 24;  // room for the header, not for the values
    if (setrlimit(RLIMIT_FSIZE, &lim) != 0) _exit(2);
    UTL_set_proxy_host(std::string(200, 'p') + ":3128");
    pref.IO_set(pref_installer, 1, false, false);
    _exit(0);
  };
  EXPECT_EXIT(write_past_the_limit(), ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(read_file(prefs_file), before);
  EXPECT_EQ(skr_test::names_in(dir.path()), std::vector<std::string>{"Skyrend Installer.prf"});

  // And a write that succeeds replaces it, leaving nothing beside it.
  stg.get_beta = 0;
  pref.IO_set(pref_installer, 1, false, false);
  EXPECT_EQ(read_file(prefs_file), std::string(k_header) + "_get_beta 0\n");
  EXPECT_EQ(skr_test::names_in(dir.path()), std::vector<std::string>{"Skyrend Installer.prf"});
}
