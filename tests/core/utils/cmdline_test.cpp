#include "core/ui/cmnd.h"
#include "core/utils/cmdline.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::map<std::string, std::string> parse(std::vector<const char*> args) {
  args.insert(args.begin(), "installer");
  UTL_cmdline c;
  c.parse_unix(static_cast<int>(args.size()), args.data());
  std::map<std::string, std::string> out;
  c.get_options(out);
  return out;
}

using kv = std::map<std::string, std::string>;

TEST(CommandLine, ParsingTable) {
  struct {
    std::vector<const char*> args;
    kv expect;
  } cases[] = {
      {{"--lang=fr", "-path"}, {{"--lang", "fr"}, {"-path", ""}}},
      {{"--pref:a=b=c"}, {{"--pref:a", "b=c"}}},
      {{"--empty="}, {{"--empty", ""}}},
      {{"--q=\"quoted value\""}, {{"--q", "quoted value"}}},
      {{"--q=\"only begins"}, {{"--q", "\"only begins"}}},
      {{"--q=ends only\""}, {{"--q", "ends only\""}}},
      {{"--q=\""}, {{"--q", ""}}},
      {{"--q=\"\""}, {{"--q", ""}}},
      {{"--q=\"a\\\"b\""}, {{"--q", "a\\\"b"}}},
      {{"=x", "=", "--k=1", "--k=2"}, {{"--k", "2"}}},
      {{"-psn_0_12345", "--B", "--a"}, {{"--B", ""}, {"--a", ""}, {"-psn_0_12345", ""}}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse(c.args), c.expect) << c.args[0];
  // Byte order of keys: upper case before lower case, dashes count.
  kv m = parse({"--b", "--B", "-a"});
  std::vector<std::string> keys;
  for (const auto& [k, v] : m) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"--B", "--b", "-a"}));
}

TEST(CommandLine, Queries) {
  const char* argv[] = {"installer", "--lang=fr", "--empty=", "--Script"};
  UTL_cmdline c;
  c.parse_unix(4, argv);
  EXPECT_TRUE(c.has_option("--lang"));
  EXPECT_EQ(c.get_option("--lang"), "fr");
  EXPECT_TRUE(c.has_option("--empty"));
  EXPECT_EQ(c.get_option("--empty"), "");
  EXPECT_FALSE(c.has_option("--missing"));
  EXPECT_EQ(c.get_option("--missing"), "");
  EXPECT_FALSE(c.has_option("-lang"));
  EXPECT_FALSE(c.no_alerts()) << "case counts: --Script is not --script";

  for (const char* flag : {"--fps_test", "--qa_script=x", "--script"}) {
    const char* a[] = {"installer", flag};
    UTL_cmdline s;
    s.parse_unix(2, a);
    EXPECT_TRUE(s.no_alerts()) << flag;
  }
}

TEST(CommandLine, CrashReporterMode) {
  cmdline.clear();
  EXPECT_FALSE(IsSimACrashReporter());
  const char* a[] = {"installer", "--send_report"};
  cmdline.parse_unix(2, a);
  EXPECT_TRUE(IsSimACrashReporter());
  cmdline.clear();
  const char* b[] = {"installer", "--report_crash=/tmp/x"};
  cmdline.parse_unix(2, b);
  EXPECT_TRUE(IsSimACrashReporter());
  cmdline.clear();
}

// ---------------------------------------------------------------------------
// The real executable: print-and-exit options.

struct run_result {
  int status = -1;
  std::string out;
};

std::string shell_quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Runs the installer with a throwaway HOME and XDG folders in `home`.
run_result run_installer(const std::vector<std::string>& args, const std::string& home) {
  std::string cmd = "cd " + shell_quote(home) + " && env HOME=" + shell_quote(home) +
                    " XDG_CONFIG_HOME=" + shell_quote(home + "/.config") + " " +
                    shell_quote(std::string(SKR_BINARY_DIR) + "/bundle/installer");
  for (const auto& a : args) cmd += " " + shell_quote(a);
  cmd += " 2>/dev/null";
  run_result r;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  int st = pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

std::string golden_help() {
  std::ifstream in(std::string(SKR_SOURCE_DIR) + "/tests/core/utils/data/help.txt",
                   std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class Executable : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/skr_cli_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    home_ = tmpl;
  }
  void TearDown() override { std::system(("rm -rf " + shell_quote(home_)).c_str()); }

  // Every file the run left in the throwaway home (there must be none).
  std::string files_left() {
    std::string out;
    FILE* p = popen(("find " + shell_quote(home_) + " -mindepth 1").c_str(), "r");
    char buf[512];
    while (p && fgets(buf, sizeof buf, p)) out += buf;
    if (p) pclose(p);
    return out;
  }

  std::string home_;
};

TEST_F(Executable, PrintAndExitOptions) {
  const std::string version = "Skyrend Demo Installer 3.30r2\n";
  const std::string fps =
      "FRAMERATE TEST\nA stationary framerate test is not meaningful. Therefore, an fps test must\n"
      "be done while using a replay file.\nSpecify a replay the --load_smo=X option, where X is "
      "usually a file "
      "in\nOutput/replays/ or Output/movies/\n";
  const std::string help = golden_help();
  ASSERT_EQ(help.size(), 5786u);
  ASSERT_EQ(help.substr(help.size() - 29), "See the wiki for more info.\n\n");
  ASSERT_EQ(help.substr(0, 29), "Usage: Skyrend [options...]\n\n");

  struct {
    std::vector<std::string> args;
    std::string expect;
  } cases[] = {
      {{"--version"}, version},
      {{"--version", "-h"}, version},
      {{"-h"}, help},
      {{"--help"}, help},
      {{"--fps_test", "-h"}, fps},
      {{"--fps_test=123"}, fps},
      {{"--fps_test", "--load_smo=x", "-h"}, help},
      {{"--cmnds=sim/none/", "--version"}, "none\n"},
      {{"--cmnds"}, "sim/\n"},
      {{"--cmnds=sim/"}, "general/\nnone/\noperation/\n"},
      {{"--cmnds=sim/operation/"}, "load_aircraft\nquit\nscreenshot\nvideo_record_toggle\n"},
      {{"--cmnds=nothing/"}, ""},
  };
  for (const auto& c : cases) {
    run_result r = run_installer(c.args, home_);
    EXPECT_EQ(r.status, 0) << c.args[0];
    EXPECT_EQ(r.out, c.expect) << c.args[0];
  }
  EXPECT_EQ(files_left(), "") << "a print-and-exit option wrote a file";
}

TEST_F(Executable, HelpMatchesTheGoldenFileByteForByte) {
  std::string cmd = "cd " + shell_quote(home_) + " && HOME=" + shell_quote(home_) + " " +
                    shell_quote(std::string(SKR_BINARY_DIR) + "/bundle/installer") +
                    " -h | cmp - " +
                    shell_quote(std::string(SKR_SOURCE_DIR) + "/tests/core/utils/data/help.txt");
  EXPECT_EQ(std::system(cmd.c_str()), 0);
}

TEST_F(Executable, CommandListAll) {
  run_result r = run_installer({"--cmnds=all", "--version"}, home_);
  EXPECT_EQ(r.status, 0);
  std::string expect;
  for (size_t i = 0; i < cmnd.paths().size(); ++i) {
    std::string path = cmnd.paths()[i];
    path.resize(std::max<size_t>(path.size(), 50), ' ');
    expect += path + " " + cmnd.descriptions()[i] + "\n";
  }
  EXPECT_EQ(r.out, expect);
  EXPECT_NE(
      r.out.find(
          "sim/general/rot_right_slow                         General command: pan right slow.\n"),
      std::string::npos);
  EXPECT_EQ(files_left(), "");
}

}  // namespace
