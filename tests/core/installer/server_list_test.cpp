/*
 * Tests for UTL_read_server_list, which reads a mirror list file into a UTL_server_info_list, and
 * for UTL_server_from_address, which splits one mirror address. Each test that reads a list first
 * sets the global cmdline through set_options, writes the file into a temp_folder, reads it and
 * compares the header, folders, versions and mirrors. Mirrors are compared in order through
 * expect_servers. Options left in cmdline carry into later reads, so tests that change them reset
 * them at the end. The last test points the log stream at a file and reads it back to check the
 * lines logged for refused mirrors.
 */
#include "core/installer/server_list.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/installer/test_files.h"
#include "core/utils/cmdline.h"
#include "core/utils/log.h"

namespace {

// Replaces the process's command line with `args` (after a program name).
void set_options(std::vector<std::string> args) {
  // The program name goes in first because parse_unix reads options from argv[1] on. The insert
  // also has to happen before argv takes c_str pointers, since growing args afterwards could move
  // the strings those pointers refer to.
  args.insert(args.begin(), "installer");
  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());
  // The trailing null follows the C argv convention: argc counts only the real entries, and
  // argv[argc] is null.
  argv.push_back(nullptr);
  // cmdline is global, so options from an earlier set_options would otherwise stay in effect.
  cmdline.clear();
  cmdline.parse_unix(static_cast<int>(args.size()), argv.data());
}

// Expected fields of one mirror. Brace lists below give them in the order host, path, label,
// scheme.
struct want_server {
  std::string host, path, label, scheme;
};

void expect_servers(const UTL_server_info_list& list, const std::vector<want_server>& want) {
  // If the counts differ, ASSERT returns from this helper before servers[i] could index past the
  // end. The calling test still goes on.
  ASSERT_EQ(list.servers.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    // Tags each failure with the index of the mirror that differs.
    SCOPED_TRACE("mirror " + std::to_string(i));
    EXPECT_EQ(list.servers[i].host, want[i].host);
    EXPECT_EQ(list.servers[i].path, want[i].path);
    EXPECT_EQ(list.servers[i].label, want[i].label);
    EXPECT_EQ(list.servers[i].scheme, want[i].scheme);
  }
}

// Every statement; blanks before keywords; a blank line between a SERVER line
// and its path; BETA alone (skipped, keeps the folder); a folder with
// trailing blanks; mirrors after ENDOFLIST are never read.
const std::string k_list =
    "I\n"
    "1000 version\n"
    "SERVERS\n"
    "BETA skyrend_10_beta\n"
    "FINAL skyrend_10_final  \n"
    "  DEMO skyrend_10_demo\n"
    "BETA\n"
    "BETA_VERSION 1041\n"
    "FINAL_VERSION 1040\n"
    "DEMO_VERSION 12a\n"
    "BETA_INSTALLER_MAC Beta.zip https://example.invalid/inst/Beta Installer.zip\n"
    "FINAL_INSTALLER_MAC Installer.zip http://127.0.0.1:18080/inst/Installer.zip\n"
    "SERVER 127.0.0.1:18081\n"
    "/m1/\n"
    "Loopback mirror A\n"
    "\n"
    "SERVER http://127.0.0.1:18082\n"
    "\n"
    "   /m2/\n"
    "Loopback mirror B  \n"
    "SERVER HTTPS://mirror.example.invalid/base\n"
    "/m3/\n"
    "Secure mirror\n"
    "ENDOFLIST\n"
    "SERVER 127.0.0.1:18083\n"
    "/never/\n"
    "Never read\n";

const std::vector<want_server> k_list_servers = {
    {"127.0.0.1:18081", "/m1/", "Loopback mirror A", "https://"},
    {"127.0.0.1:18082", "/m2/", "Loopback mirror B  ", "http://"},
    {"mirror.example.invalid", "/base/m3/", "Secure mirror", "https://"},
};

}  // namespace

TEST(ServerList, ReadsEveryStatementInOrder) {
  set_options({});
  temp_folder tmp;
  const std::string path = tmp.write("server_list_10.txt", k_list);
  UTL_server_info_list list;
  // why starts out non-empty to show that a successful read clears it to "".
  std::string why = "stale";
  ASSERT_EQ(UTL_read_server_list(path, list, &why), k_list_ok);
  EXPECT_EQ(why, "");
  EXPECT_EQ(list.version, 1000);
  EXPECT_EQ(list.beta_folder, "skyrend_10_beta");
  // The FINAL folder keeps its two trailing blanks. The leading blanks before DEMO are skipped,
  // and the lone later BETA leaves beta_folder as it was.
  EXPECT_EQ(list.final_folder, "skyrend_10_final  ");
  EXPECT_EQ(list.demo_folder, "skyrend_10_demo");
  EXPECT_EQ(list.beta_version, 1041);
  EXPECT_EQ(list.final_version, 1040);
  EXPECT_EQ(list.demo_version, 169);
  EXPECT_EQ(list.beta_installer_name, "Beta.zip");
  // The URL is the rest of the line after the name, so it keeps its inner space.
  EXPECT_EQ(list.beta_installer_url, "https://example.invalid/inst/Beta Installer.zip");
  EXPECT_EQ(list.final_installer_name, "Installer.zip");
  EXPECT_EQ(list.final_installer_url, "http://127.0.0.1:18080/inst/Installer.zip");
  expect_servers(list, k_list_servers);
  EXPECT_EQ(list.servers[0].base_url(), "https://127.0.0.1:18081/m1/");
  EXPECT_EQ(list.servers[1].base_url(), "http://127.0.0.1:18082/m2/");
  EXPECT_EQ(list.servers[2].base_url(), "https://mirror.example.invalid/base/m3/");
}

// Reading into a list that already holds values: DEMO overwrites demo_folder, and fields the
// second file does not name keep their earlier values. The mirrors are replaced, not appended to.
TEST(ServerList, SecondReadKeepsFoldersButNeverMirrors) {
  set_options({});
  temp_folder tmp;
  UTL_server_info_list list;
  ASSERT_EQ(UTL_read_server_list(tmp.write("a.txt", k_list), list), k_list_ok);
  const std::string second = "I\n1000 version\nSERVERS\nDEMO other_demo\nSERVER 10.0.0.1\n/x/\nX\n";
  ASSERT_EQ(UTL_read_server_list(tmp.write("b.txt", second), list), k_list_ok);
  EXPECT_EQ(list.demo_folder, "other_demo");
  EXPECT_EQ(list.beta_folder, "skyrend_10_beta");
  EXPECT_EQ(list.final_version, 1040);
  expect_servers(list, {{"10.0.0.1", "/x/", "X", "https://"}});
}

TEST(ServerList, LineEndsAndFileEndsAreReadAsSpecified) {
  set_options({});
  temp_folder tmp;
  // Cases cover a SERVER line ending the file, which gives an empty path and label, and a blank
  // label line, which makes the following line the label so that "SERVER b" becomes text.
  struct shape_case {
    const char* what;
    std::string body;
    std::vector<want_server> servers;
  } cases[] = {
      {"SERVER alone names no host: passed over",
       "SERVER\n/p/\nL\nSERVER h\n/q/\nM\n",
       {{"h", "/q/", "M", "https://"}}},
      {"SERVER at the very end", "SERVER h", {{"h", "", "", "https://"}}},
      {"no ENDOFLIST, CRLF lines",
       "SERVER a\r\n/1/\r\nA\r\nSERVER b\r\n/2/\r\nB\r\n",
       {{"a", "/1/", "A", "https://"}, {"b", "/2/", "B", "https://"}}},
      {"ENDOFLIST at the end of the file",
       "SERVER a\n/1/\nA\nENDOFLIST",
       {{"a", "/1/", "A", "https://"}}},
      {"a blank label line swallows the next statement",
       "SERVER a\n/1/\n\nSERVER b\n/2/\nB\n",
       {{"a", "/1/", "SERVER b", "https://"}}},
      {"SERVERX is not SERVER", "SERVERX a\nSERVER c\n/3/\nC\n", {{"c", "/3/", "C", "https://"}}},
  };
  // n gives each case its own file (s0, s1, ...).
  int n = 0;
  for (const shape_case& c : cases) {
    SCOPED_TRACE(c.what);
    UTL_server_info_list list;
    // Each body gets the same valid header in front, so only the mirror lines differ between
    // cases.
    ASSERT_EQ(
        UTL_read_server_list(
            tmp.write("s" + std::to_string(n++), "I\n1000 version\nSERVERS\n" + c.body), list),
        k_list_ok);
    expect_servers(list, c.servers);
  }
}

TEST(ServerList, CommandLineOverrides) {
  temp_folder tmp;
  const std::string path = tmp.write("list.txt", k_list);
  const std::string empty = tmp.write("empty.txt", "I\n1000 version\nSERVERS\nDEMO d\n");
  const want_server a = k_list_servers[0];
  const want_server opt = {"127.0.0.1:18090", "/m9/", "127.0.0.1:18090/m9/", "https://"};
  // --server replaces the file's mirrors and comes first, while --add_server appends.
  // --server_clone=N adds N copies of the first mirror; "2x" counts as 2, and 0, negative or
  // digitless values add nothing. Cloning an empty list still yields k_list_no_mirror.
  struct override_case {
    const char* what;
    std::vector<std::string> args;
    std::string file;
    int result;
    std::vector<want_server> servers;
  } cases[] = {
      {"--server replaces the list", {"--server=127.0.0.1:18090/m9/"}, path, k_list_ok, {opt}},
      {"--server and --add_server give two",
       {"--add_server=plain", "--server=127.0.0.1:18090/m9/"},
       path,
       k_list_ok,
       {opt, {"plain", "", "plain", "https://"}}},
      {"--add_server appends",
       {"--add_server=http://h:1/p/"},
       path,
       k_list_ok,
       {k_list_servers[0],
        k_list_servers[1],
        k_list_servers[2],
        {"h:1", "/p/", "http://h:1/p/", "http://"}}},
      {"--server with --server_clone=3 gives four",
       {"--server=127.0.0.1:18090/m9/", "--server_clone=3"},
       path,
       k_list_ok,
       {opt, opt, opt, opt}},
      {"clone copies the first",
       {"--server_clone=2x"},
       path,
       k_list_ok,
       {k_list_servers[0], k_list_servers[1], k_list_servers[2], a, a}},
      {"clone 0", {"--server_clone=0"}, path, k_list_ok, k_list_servers},
      {"clone negative", {"--server_clone=-2"}, path, k_list_ok, k_list_servers},
      {"clone without digits", {"--server_clone=x"}, path, k_list_ok, k_list_servers},
      {"--server fills an empty list", {"--server=127.0.0.1:18090/m9/"}, empty, k_list_ok, {opt}},
      {"clone of an empty list adds nothing", {"--server_clone=3"}, empty, k_list_no_mirror, {}},
      {"an https address keeps its scheme",
       {"--server=https://s.example.invalid"},
       empty,
       k_list_ok,
       {{"s.example.invalid", "", "https://s.example.invalid", "https://"}}},
  };
  for (const override_case& c : cases) {
    SCOPED_TRACE(c.what);
    // Options are set anew for every case, since cmdline is global.
    set_options(c.args);
    UTL_server_info_list list;
    EXPECT_EQ(UTL_read_server_list(c.file, list), c.result);
    expect_servers(list, c.servers);
  }

  // --install_name replaces all three folders even though the file names each of them.
  set_options({"--install_name=custom_release"});
  UTL_server_info_list list;
  ASSERT_EQ(UTL_read_server_list(path, list), k_list_ok);
  EXPECT_EQ(list.beta_folder, "custom_release");
  EXPECT_EQ(list.final_folder, "custom_release");
  EXPECT_EQ(list.demo_folder, "custom_release");
  // Clears --install_name so later tests read the file's folders.
  set_options({});
}

TEST(ServerList, RejectedFilesGiveAClearErrorAndNoOverrides) {
  temp_folder tmp;
  // These options would change both the mirrors and the folders. The cases show that neither is
  // applied when a file is rejected.
  set_options({"--server=127.0.0.1:18090/m9/", "--install_name=x"});
  struct bad_case {
    const char* what;
    std::string bytes;  // empty: no file
    int result;
  } cases[] = {
      {"missing", "", k_list_cannot_open},
      {"version 1004", "I\n1004 version\nSERVERS\nSERVER a\n/1/\nA\n", k_list_bad_header},
      {"type word on the version line", "I\n1000 SERVERS\nSERVER a\n/1/\nA\n", k_list_bad_header},
      {"manifest", "I\n1000 version\nINSTALLER\n", k_list_bad_header},
      {"HTML page",
       "<!DOCTYPE html>\n<html><body><h1>502 Bad Gateway</h1>\nSERVER a\n</body></html>\n",
       k_list_bad_header},
  };
  int n = 0;
  for (const bad_case& c : cases) {
    SCOPED_TRACE(c.what);
    // An empty body means no file is written, so reading the absent path gives k_list_cannot_open.
    const std::string path =
        c.bytes.empty() ? tmp.path("absent.txt") : tmp.write("b" + std::to_string(n++), c.bytes);
    UTL_server_info_list list;
    // The list is filled before the read to show what a failed read does: the mirrors are cleared
    // and version is 0, while demo_folder is left alone.
    list.demo_folder = "before";
    list.servers.push_back({"old", "/", "old", "https://"});
    std::string why;
    EXPECT_EQ(UTL_read_server_list(path, list, &why), c.result);
    EXPECT_EQ(list.version, 0);
    EXPECT_TRUE(list.servers.empty());
    EXPECT_EQ(list.demo_folder, "before");  // options are not applied
    // Every error text names the file path.
    EXPECT_NE(why.find(path), std::string::npos) << why;
  }

  // A list with no mirror at all is an error, not an empty success.
  set_options({});
  UTL_server_info_list list;
  std::string why;
  EXPECT_EQ(UTL_read_server_list(
                tmp.write("none.txt", "I\n1000 version\nSERVERS\nDEMO d\nENDOFLIST\n"), list, &why),
            k_list_no_mirror);
  // Even with k_list_no_mirror, the header and the folder read from the file stay in the list.
  EXPECT_EQ(list.version, 1000);
  EXPECT_EQ(list.demo_folder, "d");
  EXPECT_NE(why.find("no mirror"), std::string::npos) << why;
}

TEST(ServerList, AddressesSplitAtTheFirstSlashAfterTheScheme) {
  struct addr_case {
    const char* address;
    want_server want;
  } cases[] = {
      {"host/folder/", {"host", "/folder/", "host/folder/", "https://"}},
      {"host", {"host", "", "host", "https://"}},
      {"http://127.0.0.1:8080/a/b/",
       {"127.0.0.1:8080", "/a/b/", "http://127.0.0.1:8080/a/b/", "http://"}},
      {"https://h/", {"h", "/", "https://h/", "https://"}},
      {"Http://h/x", {"h", "/x", "Http://h/x", "http://"}},
      {"httpdocs/x/", {"httpdocs", "/x/", "httpdocs/x/", "https://"}},
  };
  for (const addr_case& c : cases) {
    SCOPED_TRACE(c.address);
    const UTL_server_info s = UTL_server_from_address(c.address);
    EXPECT_EQ(s.host, c.want.host);
    EXPECT_EQ(s.path, c.want.path);
    EXPECT_EQ(s.label, c.want.label);
    EXPECT_EQ(s.scheme, c.want.scheme);
  }
}

// A mirror without a host would be fetched as "https:///...": a SERVER line,
// --server or --add_server naming none is passed over with a log line that
// shows the text (control bytes escaped); --server then keeps the list.
TEST(ServerList, MirrorsWithoutAHostAreRefusedWithALogLine) {
  temp_folder tmp;
  const std::string log_path = tmp.path("log.txt");
  // The log file is truncated here so that only this test's output is searched. Logging is started
  // only after the stream is open.
  xer.open(log_path, std::ios::out | std::ios::trunc);
  skyrend_log_start();
  auto log_text = [&] {
    // Flushing first makes sure buffered log lines are in the file before it is read.
    skyrend_log_flush();
    std::ifstream in(log_path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };
  // Five mirrors without a host come first, then three good ones. One label holds an escape byte,
  // to check that the log escapes it.
  const std::string path = tmp.write("list.txt",
                                     "I\n1000 version\nSERVERS\n"
                                     "SERVER https:///m0/\n/p/\nNo\x1b[31mhost\n"
                                     "SERVER /m1/\n/p/\nPath only\n"
                                     "SERVER http://carol:pw@/m/\n/p/\nUser, no host\n"
                                     "SERVER carol@:8080\n/m/\nUser and port, no host\n"
                                     "SERVER https://[]/m/\n/p/\nEmpty brackets\n"
                                     "SERVER 127.0.0.1:18081\n/m1/\nGood\n"
                                     "SERVER http://dave:pw@127.0.0.1:18082\n/m2/\nUser\n"
                                     "SERVER https://carol@[::1]:18083\n/m3/\nIPv6\n");
  const want_server good = {"127.0.0.1:18081", "/m1/", "Good", "https://"};
  // User info such as "dave:pw@" stays part of the host for an accepted mirror, while the log
  // hides the password as "***".
  const want_server user = {"dave:pw@127.0.0.1:18082", "/m2/", "User", "http://"};
  const want_server ipv6 = {"carol@[::1]:18083", "/m3/", "IPv6", "https://"};
  // Each passed-over line of the list, as the log shows it (the password
  // hidden).
  const char* const list_lines[] = {
      "(SERVER https:///m0/, label No\\x1b[31mhost); it is passed over.\n",
      "(SERVER /m1/, label Path only); it is passed over.\n",
      "(SERVER http://***@/m/, label User, no host); it is passed over.\n",
      "(SERVER ***@:8080, label User and port, no host); it is passed over.\n",
      "(SERVER https://[]/m/, label Empty brackets); it is passed over.\n",
  };
  struct host_case {
    const char* what;
    std::vector<std::string> args;
    std::vector<want_server> servers;
    const char* log_line;  // "" for none
  } cases[] = {
      {"the list's own", {}, {good, user, ipv6}, ""},
      {"--server",
       {"--server=https:///m9/"},
       {good, user, ipv6},
       "The option --server=https:///m9/ names no host"},
      {"--server of a path",
       {"--server=/m9/"},
       {good, user, ipv6},
       "The option --server=/m9/ names no host"},
      {"--server with a user and no host",
       {"--server=http://carol:pw@/m9/"},
       {good, user, ipv6},
       "The option --server=http://***@/m9/ names no host"},
      {"--add_server",
       {"--add_server=http://"},
       {good, user, ipv6},
       "The option --add_server=http:// names no host"},
      {"--add_server with a user and a port, no host",
       {"--add_server=carol:pw@:8080/m9/"},
       {good, user, ipv6},
       "The option --add_server=***@:8080/m9/ names no host"},
      {"--add_server with a user and a host",
       {"--add_server=http://carol:pw@127.0.0.1:18089/m9/"},
       {good,
        user,
        ipv6,
        {"carol:pw@127.0.0.1:18089", "/m9/", "http://carol:pw@127.0.0.1:18089/m9/", "http://"}},
       ""},
  };
  for (const host_case& c : cases) {
    SCOPED_TRACE(c.what);
    set_options(c.args);
    UTL_server_info_list list;
    EXPECT_EQ(UTL_read_server_list(path, list), k_list_ok);
    expect_servers(list, c.servers);
    const std::string log = log_text();
    // Every case reads the same file and the log is never truncated between cases, so the five
    // passed-over lines are present on each pass.
    for (const char* line : list_lines) {
      EXPECT_NE(
          log.find("E/INS: The server list " + path + " names a mirror without a host " + line),
          std::string::npos)
          << line << log;
    }
    // The raw escape byte from the label must never reach the log.
    EXPECT_EQ(log.find('\x1b'), std::string::npos);
    // An empty log_line means the case checks no option line.
    if (c.log_line[0]) {
      EXPECT_NE(log.find(c.log_line), std::string::npos) << log;
    }
  }
  // A list whose only mirror has no host names no mirror.
  set_options({});
  UTL_server_info_list list;
  EXPECT_EQ(UTL_read_server_list(
                tmp.write("none.txt", "I\n1000 version\nSERVERS\nSERVER http://\n/m/\nL\n"), list),
            k_list_no_mirror);
  set_options({});
  // Closes the log file opened at the start of the test.
  xer.close();
}
