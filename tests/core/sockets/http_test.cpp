// The HTTP transfer object against the test mirror on 127.0.0.1: every fault
// the mirror injects ends in the expected result code and log line.
#include <curl/curl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/sockets/http.h"
#include "core/ui/hl_init.h"
#include "core/utils/log.h"
#include "core/utils/prefs.h"
#include "core/utils/runtime_records.h"
#include "support/mirror_server.h"

namespace {

using namespace std::chrono_literals;
using steady = std::chrono::steady_clock;

// A path that cannot be opened inserts nothing, so the result is an empty string.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool exists(const std::string& path) {
  struct stat st;
  // lstat counts a dangling link as present too, so the checks that nothing was left behind cannot
  // miss one.
  return lstat(path.c_str(), &st) == 0;
}

// A clock that runs `factor` times faster than the monotonic one, so the
// 30-second stall rule can be met in a fraction of a second.
std::atomic<int> s_factor{1};
// Microseconds since the first call, multiplied by the factor: 2,000 µs of real time at factor
// 1000 reads as 2,000,000 µs, two seconds of transfer time.
int64_t scaled_clock() {
  static const auto start = steady::now();
  auto us = std::chrono::duration_cast<std::chrono::microseconds>(steady::now() - start).count();
  return us * s_factor.load();
}

// Installs the scaled clock for one scope and clears it with nullptr in the destructor, so an
// early return from a failed assertion still leaves later tests on the unscaled clock.
struct scaled_time {
  explicit scaled_time(int factor) {
    s_factor = factor;
    UTL_http_get_file::set_clock_for_test(scaled_clock);
  }
  ~scaled_time() { UTL_http_get_file::set_clock_for_test(nullptr); }
};

// The log lines print this same number, e.g. CURLE_RECV_ERROR as 56.
constexpr err_code_t curl_err(int n) {
  return err_make(ERR_FAMILY_CURL, n);
}

// One server refuses connections ("down") and one is a proxy ("px"); big.bin's 300000 bytes and
// drip.bin's 40 bytes are the sizes the chunked and drip tests depend on.
const char* kRelease = R"({
  "release_folder": "rel",
  "servers": [{"name": "m1", "path": "/", "label": "One"},
              {"name": "m2", "path": "/", "label": "Two"},
              {"name": "down", "path": "/", "label": "Down", "refuse": true},
              {"name": "px", "path": "/", "label": "Proxy", "proxy": true}],
  "files": [{"path": "big.bin", "size": 300000, "packing": "raw"},
            {"path": "small.txt", "content": "small\n", "packing": "raw"},
            {"path": "docs/my notes.txt", "content": "notes\n", "packing": "raw"},
            {"path": "drip.bin", "size": 40, "packing": "raw"},
            {"path": "other/readme.txt", "content": "not the manifest\n"}]
})";

// One mirror and one log file serve the whole suite; SetUp resets the per-test state so no rule,
// request record, proxy or beta flag carries over from an earlier test.
class HttpTransfer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // mkdtemp rewrites the XXXXXX in place, so buf then holds the name of the created folder.
    char buf[] = "/tmp/skr_http_test_XXXXXX";
    ASSERT_NE(mkdtemp(buf), nullptr);
    s_dir = buf;
    // log_text reads this file back, so every log check in the suite depends on it.
    xer.open(s_dir + "/log.txt", std::ios::out | std::ios::trunc);
    // os_id becomes the last part of the User-Agent string checked in the first test.
    std::snprintf(mnw.os_id, sizeof mnw.os_id, "%s", "LINtest-6.1_64bit");
    s_root = s_dir + "/tree";
    s_mirror = new skr_test::test_mirror;
    std::string err;
    ASSERT_TRUE(skr_test::start_mirror_suite(s_root, kRelease, s_mirror, &err)) << err;
  }
  static void TearDownTestSuite() {
    delete s_mirror;
    s_mirror = nullptr;
    // Flushing before the folder is removed writes any buffered log lines while log.txt still
    // exists.
    skyrend_log_flush();
    std::string cmd = "rm -rf '" + s_dir + "'";
    (void)std::system(cmd.c_str());
  }
  void SetUp() override {
    ASSERT_TRUE(s_mirror->clear_rules());
    ASSERT_TRUE(s_mirror->clear_log());
    UTL_set_proxy_host("");
    stg.get_beta = 0;
  }

  // For example url("small.txt") is m1's base address followed by "/rel/small.txt".
  static std::string url(const std::string& path, const std::string& server = "m1") {
    return s_mirror->base_url(server) + "/rel/" + path;
  }
  // Everything the log has received so far.
  static std::string log_text() {
    // Without the flush, lines still held by the logger would be missing from the file.
    skyrend_log_flush();
    return read_file(s_dir + "/log.txt");
  }
  static std::string file_bytes(const std::string& rel) {
    return read_file(s_root + "/rel/" + rel);
  }

  // Runs an in-memory transfer to its end.
  static std::unique_ptr<UTL_http_get_file> fetch(const std::string& u,
                                                  const std::string& ca = "") {
    // A null body gives a GET, an empty CA string leaves the choice of bundle to the transfer, and
    // a null subscriber means no end callback.
    auto t = std::make_unique<UTL_http_get_file>(u, nullptr, ca, nullptr);
    // A transfer that did not finish is still returned, so the caller's own checks report what
    // state it was in.
    EXPECT_TRUE(t->block_until_done(120000)) << u;
    return t;
  }

  static std::string s_dir, s_root;
  static skr_test::test_mirror* s_mirror;
};

std::string HttpTransfer::s_dir;
std::string HttpTransfer::s_root;
skr_test::test_mirror* HttpTransfer::s_mirror = nullptr;

TEST_F(HttpTransfer, WholeBodyInMemoryWithRateProgressAndUserAgent) {
  auto t = fetch(url("big.bin"));
  ASSERT_TRUE(t->is_done());
  ASSERT_TRUE(t->is_ok());
  EXPECT_EQ(t->get_error(), 0u);
  EXPECT_EQ(t->get_progress(), 100.0f);
  EXPECT_GT(t->get_dl_rate(), 0.0f);
  std::vector<char> got;
  t->swap_data(got);
  EXPECT_EQ(std::string(got.begin(), got.end()), file_bytes("big.bin"));
  // On a finished transfer, a zero wait returns true at once and can be repeated.
  EXPECT_TRUE(t->block_until_done(0));
  EXPECT_TRUE(t->block_until_done(0));

  // With get_beta set, the channel word in the User-Agent changes from "final" to "beta", as the
  // two request records show.
  stg.get_beta = 1;
  fetch(url("small.txt"));
  auto log = s_mirror->request_log();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].user_agent, "Skyrend Demo Installer 3.30r2-final-LINtest-6.1_64bit");
  EXPECT_EQ(log[1].user_agent, "Skyrend Demo Installer 3.30r2-beta-LINtest-6.1_64bit");
  EXPECT_EQ(log[0].method, "GET");
}

TEST_F(HttpTransfer, BlanksInTheAddressAreSentAsPercent20) {
  auto t = fetch(url("docs/my notes.txt"));
  ASSERT_TRUE(t->is_ok()) << std::hex << t->get_error();
  auto log = s_mirror->request_log();
  ASSERT_EQ(log.size(), 1u);
  // The mirror records the path as sent, so the blank must already be percent-escaped in the
  // request line.
  EXPECT_EQ(log[0].path, "/rel/docs/my%20notes.txt");
}

TEST_F(HttpTransfer, EveryInjectedFaultEndsInItsCodeAndLogLine) {
  struct row {
    const char* name;
    std::string rule;    // applied to big.bin on m1
    std::string server;  // where the request goes
    err_code_t error;
    std::string log_line;  // expected, with the URL appended
  };
  const std::string u = url("big.bin");
  // Curl failures are logged with their CURLcode number and HTTP failures with their status; each
  // rule targets only big.bin on m1.
  const std::vector<row> rows = {
      {"404", R"({"action": "status", "code": 404})", "m1", err_make(ERR_FAMILY_HTTP, 404),
       "E/NET: Download failed with http error: 404 for URL "},
      {"503", R"({"action": "status", "code": 503})", "m1", err_make(ERR_FAMILY_HTTP, 503),
       "E/NET: Download failed with http error: 503 for URL "},
      {"reset", R"({"action": "reset"})", "m1", curl_err(CURLE_RECV_ERROR),
       "E/NET: Download failed with error: 56 for URL "},
      {"close without reply", R"({"action": "close"})", "m1", curl_err(CURLE_GOT_NOTHING),
       "E/NET: Download failed with error: 52 for URL "},
      {"truncated body", R"({"action": "truncate", "bytes": 1000})", "m1",
       curl_err(CURLE_PARTIAL_FILE), "E/NET: Download failed with error: 18 for URL "},
      {"huge length, tiny body", R"({"action": "huge_length", "length": 3000000000})", "m1",
       curl_err(CURLE_FILESIZE_EXCEEDED), "E/NET: Download failed with error: 63 for URL "},
      {"redirect to ftp", R"({"action": "redirect", "location": "ftp://127.0.0.1/x"})", "m1",
       curl_err(CURLE_UNSUPPORTED_PROTOCOL), "E/NET: Download failed with error: 1 for URL "},
      {"redirect to file", R"({"action": "redirect", "location": "file:///etc/passwd"})", "m1",
       curl_err(CURLE_UNSUPPORTED_PROTOCOL), "E/NET: Download failed with error: 1 for URL "},
      {"redirect loop", R"({"action": "redirect", "location": "@SELF@/rel/big.bin"})", "m1",
       curl_err(CURLE_TOO_MANY_REDIRECTS), "E/NET: Download failed with error: 47 for URL "},
      {"refused", "", "down", curl_err(CURLE_COULDNT_CONNECT),
       "E/NET: Download failed with error: 7 for URL "},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    // A rule is stored without its path, so its closing brace is cut off and the path added:
    // {"action": "reset"} becomes [{"action": "reset", "path": "*big.bin"}]. An empty rule
    // installs no rules, which the "refused" row uses.
    ASSERT_TRUE(s_mirror->set_rules(r.rule.empty() ? "[]"
                                                   : "[" + r.rule.substr(0, r.rule.size() - 1) +
                                                         R"(, "path": "*big.bin"}])"));
    // Only the "refused" row goes to a different server.
    std::string target = r.server == "m1" ? u : url("big.bin", r.server);
    auto t = fetch(target);
    EXPECT_TRUE(t->is_done());
    EXPECT_FALSE(t->is_ok());
    EXPECT_EQ(t->get_error(), r.error) << std::hex << t->get_error();
    // The trailing newline makes the URL the whole remainder of the line, so a longer or altered
    // address would not match.
    EXPECT_NE(log_text().find(r.log_line + target + "\n"), std::string::npos) << r.log_line;
  }
  // The redirect loop stopped at the cap.
  EXPECT_LE(s_mirror->count_requests("big.bin"), 40);
}

// A user name and password in an address are used for the request but never
// written to the log: its failure lines show them as "***", whatever the
// password holds.
TEST_F(HttpTransfer, FailureLinesHideTheUserNameAndPassword) {
  // Every request for big.bin gets a 404, so the first row ends with a known HTTP line.
  ASSERT_TRUE(s_mirror->set_rules(R"([{"action": "status", "code": 404, "path": "*big.bin"}])"));
  const struct {
    std::string server, userinfo, line;
  } rows[] = {
      {"m1", "alice:SECRET", "E/NET: Download failed with http error: 404 for URL "},
      // curl reads this one as host "bob", port "PX": a malformed address.
      {"m1", "bob:PX/SECRET", "E/NET: Download failed with error: 3 for URL "},
      {"down", "bob:SECRET", "E/NET: Download failed with error: 7 for URL "},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.userinfo);
    const std::string plain = url("big.bin", r.server);
    ASSERT_EQ(plain.rfind("http://", 0), 0u);
    std::string with = plain;
    with.insert(7, r.userinfo + "@");
    // Only log text written after this offset belongs to this fetch.
    const size_t before = log_text().size();
    auto t = fetch(with);
    EXPECT_FALSE(t->is_ok());
    const std::string fresh = log_text().substr(before);
    EXPECT_EQ(fresh.find("SECRET"), std::string::npos) << fresh;
    // The whole user info is shown as "***", even in the row where curl itself could not parse the
    // address.
    const std::string shown = "http://***@" + plain.substr(7);
    EXPECT_NE(fresh.find(r.line + shown + "\n"), std::string::npos) << fresh;
  }
}

TEST_F(HttpTransfer, RedirectsWithinHttpAreFollowed) {
  ASSERT_TRUE(s_mirror->set_rules(
      R"([{"path": "*big.bin", "action": "redirect", "code": 301, "location": "@SERVER:m2@/rel/small.txt"}])"));
  auto t = fetch(url("big.bin"));
  ASSERT_TRUE(t->is_ok()) << std::hex << t->get_error();
  std::vector<char> got;
  t->swap_data(got);
  EXPECT_EQ(std::string(got.begin(), got.end()), "small\n");
  auto log = s_mirror->request_log();
  // One request answered with the redirect on m1, and the followed request on m2.
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[1].server, "m2");
}

TEST_F(HttpTransfer, ChunkedReplyKeepsProgressUnknown) {
  // A chunked reply sends no total length, so no percentage can be worked out: progress stays -1
  // even after all 300000 bytes have arrived.
  ASSERT_TRUE(s_mirror->set_rules(R"([{"path": "*big.bin", "action": "chunked"}])"));
  auto t = fetch(url("big.bin"));
  ASSERT_TRUE(t->is_ok()) << std::hex << t->get_error();
  EXPECT_EQ(t->get_progress(), -1.0f);
  std::vector<char> got;
  t->swap_data(got);
  EXPECT_EQ(got.size(), 300000u);
}

TEST_F(HttpTransfer, PostSendsJson) {
  std::string body = R"({"event": "install"})";
  // A non-null body turns the transfer into a POST sent with a JSON content type.
  auto t = std::make_unique<UTL_http_get_file>(url("small.txt"), &body, "", nullptr);
  ASSERT_TRUE(t->block_until_done(120000));
  ASSERT_TRUE(t->is_ok()) << std::hex << t->get_error();
  auto log = s_mirror->request_log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].method, "POST");
  EXPECT_EQ(log[0].content_type, "application/json");
}

// The file is written only on success: a 404 leaves no file, and a missing folder gives an
// errno-family code and a "Disk error" log line.
TEST_F(HttpTransfer, WritesTheFileOrNothing) {
  std::string dest = s_dir + "/out/small.copy";
  ASSERT_EQ(std::system(("mkdir -p '" + s_dir + "/out'").c_str()), 0);
  {
    // false here, where the unzip tests pass true, asks for the body to be stored as it is.
    UTL_http_get_file t(url("small.txt"), dest, false, "", nullptr);
    ASSERT_TRUE(t.block_until_done(120000));
    ASSERT_TRUE(t.is_ok()) << std::hex << t.get_error();
  }
  // The file is read only after the transfer object has gone out of scope.
  EXPECT_EQ(read_file(dest), "small\n");

  ASSERT_TRUE(s_mirror->set_rules(R"([{"path": "*big.bin", "action": "status", "code": 404}])"));
  std::string dest2 = s_dir + "/out/big.copy";
  {
    UTL_http_get_file t(url("big.bin"), dest2, false, "", nullptr);
    ASSERT_TRUE(t.block_until_done(120000));
    EXPECT_EQ(t.get_error(), err_make(ERR_FAMILY_HTTP, 404));
  }
  // A failed transfer leaves no partial file at the destination.
  EXPECT_FALSE(exists(dest2));

  // A destination folder that does not exist is a disk error.
  std::string dest3 = s_dir + "/missing/folder/x";
  {
    UTL_http_get_file t(url("small.txt"), dest3, false, "", nullptr);
    ASSERT_TRUE(t.block_until_done(120000));
    EXPECT_FALSE(t.is_ok());
    EXPECT_EQ(err_family(t.get_error()), ERR_FAMILY_ERRNO) << std::hex << t.get_error();
  }
  EXPECT_NE(log_text().find("E/NET: Disk error: "), std::string::npos);
}

TEST_F(HttpTransfer, UnzipsTheManifestIntoTheDestinationFolder) {
  std::string folder = s_dir + "/unzip/";
  ASSERT_EQ(std::system(("mkdir -p '" + folder + "'").c_str()), 0);
  // With true, the archive is unpacked into the destination's folder, and the checks below expect
  // the .zip itself to be gone afterwards.
  UTL_http_get_file t(url("directory.txt.zip"), folder + "directory.txt.zip", true, "", nullptr);
  ASSERT_TRUE(t.block_until_done(120000));
  ASSERT_TRUE(t.is_ok()) << std::hex << t.get_error();
  EXPECT_EQ(t.get_unzipped_name(), "directory.txt");
  EXPECT_EQ(read_file(folder + "directory.txt"), file_bytes("directory.txt"));
  EXPECT_FALSE(exists(folder + "directory.txt.zip"));
}

// Each row spoils the archive through a mirror rule; ok says whether the unpack step succeeds and
// entry what it reports having unpacked.
TEST_F(HttpTransfer, DamagedOrWrongArchivesAreReported) {
  struct row {
    const char* name;
    std::string rule;
    bool ok;            // the unzip step itself succeeds
    std::string entry;  // what it reports it unpacked
  };
  const std::vector<row> rows = {
      {"not a zip", R"({"action": "replace", "content": "<html>maintenance</html>"})", false, ""},
      {"corrupt bytes", R"({"action": "corrupt", "offset": 40, "count": 8})", false, ""},
      {"truncated to a stub", R"({"action": "replace", "content": "PK\u0003\u0004"})", false, ""},
      {"random bytes", R"({"action": "replace", "with": "rel/drip.bin"})", false, ""},
      {"wrong archive", R"({"action": "replace", "with": "rel/other/readme.txt.zip"})", true,
       "readme.txt"},
      {"incomplete archive",
       R"({"action": "rezip", "drop": ["directory.txt"], "add": {"other.txt": "x"}})", true,
       "other.txt"},
      {"entry escaping the folder",
       R"({"action": "rezip", "drop": ["directory.txt"], "add": {"../escape.txt": "x"}})", false,
       ""},
  };
  int n = 0;
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    // Each row gets a fresh folder one level down, so an entry named "../escape.txt" would land in
    // a folder only this row uses, where its absence can be checked.
    std::string folder = s_dir + "/bad" + std::to_string(n++) + "/inner/";
    ASSERT_EQ(std::system(("mkdir -p '" + folder + "'").c_str()), 0);
    // The same rule building as above, with the path pointing at the archive.
    ASSERT_TRUE(s_mirror->set_rules("[" + r.rule.substr(0, r.rule.size() - 1) +
                                    R"(, "path": "*directory.txt.zip"}])"));
    UTL_http_get_file t(url("directory.txt.zip"), folder + "directory.txt.zip", true, "", nullptr);
    ASSERT_TRUE(t.block_until_done(120000));
    EXPECT_EQ(t.is_ok(), r.ok) << std::hex << t.get_error();
    if (r.ok) {
      EXPECT_EQ(t.get_unzipped_name(), r.entry);
    } else {
      EXPECT_NE(t.get_error(), 0u);
      // Every failed unpack must log a decompression line carrying error_str of the transfer's own
      // code and the requested address.
      EXPECT_NE(log_text().find("E/NET: Decompression error: " + error_str(t.get_error()) +
                                " for URL " + url("directory.txt.zip") + "\n"),
                std::string::npos);
    }
    // Neither rows that succeed nor rows that fail may leave directory.txt, or anything in the
    // parent folder.
    EXPECT_FALSE(exists(folder + "directory.txt"));
    EXPECT_FALSE(exists(folder + "../escape.txt"));
  }
}

// Both a reply that never starts and a body that stops after 5000 bytes must end in
// CURLE_OPERATION_TIMEDOUT (logged as 28) once 30 scaled seconds pass without data.
TEST_F(HttpTransfer, SilenceBeyondThirtySecondsIsATimeOut) {
  scaled_time fast(1000);  // 30 s of transfer time pass in 30 ms
  for (const char* rule :
       {R"([{"path": "*big.bin", "action": "stall", "seconds": 600}])",
        R"([{"path": "*big.bin", "action": "stall_body", "after": 5000, "seconds": 600}])"}) {
    SCOPED_TRACE(rule);
    ASSERT_TRUE(s_mirror->set_rules(rule));
    auto t = fetch(url("big.bin"));
    EXPECT_FALSE(t->is_ok());
    EXPECT_EQ(t->get_error(), curl_err(CURLE_OPERATION_TIMEDOUT)) << std::hex << t->get_error();
    EXPECT_NE(
        log_text().find("E/NET: Download failed with error: 28 for URL " + url("big.bin") + "\n"),
        std::string::npos);
  }
}

// Forty one-byte chunks sent 0.1 s apart make the whole transfer longer than the stall limit while
// no single gap comes near it, so success shows that the limit measures silence between data
// rather than total time.
TEST_F(HttpTransfer, SlowDripLongerThanTheStallLimitCompletes) {
  scaled_time fast(10);  // the limit is 3 s of real time; the drip lasts about 4 s
  ASSERT_TRUE(s_mirror->set_rules(
      R"([{"path": "*drip.bin", "action": "drip", "chunk": 1, "interval": 0.1}])"));
  auto t = fetch(url("drip.bin"));
  ASSERT_TRUE(t->is_ok()) << std::hex << t->get_error();
  std::vector<char> got;
  t->swap_data(got);
  EXPECT_EQ(std::string(got.begin(), got.end()), file_bytes("drip.bin"));
}

// Records what the transfer reports at the moment it calls transfer_finished; owner must be set
// before the transfer can end, and calls lets the test check for exactly one call.
class record_end : public UTL_http_subscriber {
 public:
  void transfer_finished() override {
    calls++;
    error = owner->get_error();
    done = owner->is_done();
  }
  UTL_http_get_file* owner = nullptr;
  std::atomic<int> calls{0};
  err_code_t error = 0;
  bool done = false;
};

TEST_F(HttpTransfer, DeletingARunningTransferCancelsItPromptly) {
  ASSERT_TRUE(s_mirror->set_rules(
      R"([{"path": "*big.bin", "action": "stall_body", "after": 1000, "seconds": 600}])"));
  record_end sub;
  // Created with new so that the test can time the delete by itself.
  auto* t = new UTL_http_get_file(url("big.bin"), nullptr, "", &sub);
  sub.owner = t;
  // Wait until the mirror is holding the transfer mid-body.
  auto deadline = steady::now() + 60s;
  // Waits up to 60 s for the request to reach the mirror, then 100 ms more so the first 1000 bytes
  // are sent and the mirror is holding the rest.
  while (s_mirror->count_requests("big.bin") == 0 && steady::now() < deadline)
    std::this_thread::sleep_for(10ms);
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(t->is_done());
  // A zero wait on a running transfer returns false without blocking.
  EXPECT_FALSE(t->block_until_done(0));
  auto t0 = steady::now();
  // Deleting the transfer cancels it, and the subscriber must still be called once, seeing it done
  // with a timed-out code.
  delete t;
  auto took = steady::now() - t0;
  // libcurl looks at the cancel flag about once a second; the mirror would
  // hold the body for ten minutes.
  EXPECT_LT(took, 8s);
  EXPECT_EQ(sub.calls.load(), 1);
  EXPECT_TRUE(sub.done);
  EXPECT_EQ(sub.error, curl_err(CURLE_OPERATION_TIMEDOUT));
}

// The proxy is the preferences' own: set, every transfer goes through it,
// whatever NO_PROXY says; empty, none does, whatever the environment names.
TEST_F(HttpTransfer, ProxyIsSetOnEveryTransfer) {
  const std::string proxy = "127.0.0.1:" + std::to_string(s_mirror->port("px"));
  // These variables would make curl skip proxies if the environment were honoured; the proxy set
  // in the preferences must still be used.
  setenv("NO_PROXY", "*", 1);
  setenv("no_proxy", "*", 1);
  UTL_set_proxy_host(proxy);
  auto t = fetch(url("small.txt"));
  ASSERT_TRUE(t->is_ok()) << std::hex << t->get_error();
  unsetenv("NO_PROXY");
  unsetenv("no_proxy");
  UTL_set_proxy_host("");
  // With the preference empty, an http_proxy in the environment must be ignored, so the third
  // request reaches m1 directly.
  setenv("http_proxy", ("http://" + proxy).c_str(), 1);
  auto t2 = fetch(url("small.txt"));
  unsetenv("http_proxy");
  ASSERT_TRUE(t2->is_ok()) << std::hex << t2->get_error();
  auto log = s_mirror->request_log();
  // The proxy receives the first request and passes it on to m1, which marks it via_proxy; the
  // third request goes straight to m1.
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].server, "px");
  // A request made through a proxy carries the full address, so the proxy records the whole URL as
  // its path.
  EXPECT_EQ(log[0].path, url("small.txt"));
  EXPECT_EQ(log[1].server, "m1");
  EXPECT_TRUE(log[1].via_proxy);
  EXPECT_EQ(log[2].server, "m1");
  EXPECT_FALSE(log[2].via_proxy);
}

TEST_F(HttpTransfer, HttpsVerifiesTheMirrorCertificate) {
  std::string ca_dir = s_dir + "/ca";
  ASSERT_EQ(std::system(("mkdir -p '" + ca_dir + "'").c_str()), 0);
  if (!skr_test::make_test_ca(ca_dir)) GTEST_SKIP() << "openssl command-line tool missing";
  std::string err;
  skr_test::test_mirror good, wrong;
  skr_test::test_mirror::options o;
  o.root = s_root;
  o.tls_cert = ca_dir + "/cert.pem";
  o.tls_key = ca_dir + "/key.pem";
  // Two TLS mirrors over the same tree: one with a certificate for its own address, one whose
  // certificate is for another name.
  ASSERT_TRUE(good.start(o, &err)) << err;
  o.tls_cert = ca_dir + "/wrong_host.pem";
  o.tls_key = ca_dir + "/wrong_host.key";
  ASSERT_TRUE(wrong.start(o, &err)) << err;

  const std::string ca = ca_dir + "/ca.pem";
  // Passing ca.pem makes the transfer trust the test authority.
  auto ok = fetch(good.base_url() + "/rel/small.txt", ca);
  EXPECT_TRUE(ok->is_ok()) << std::hex << ok->get_error();
  // Without the test authority the mirror is not trusted.
  auto untrusted = fetch(good.base_url() + "/rel/small.txt");
  EXPECT_EQ(untrusted->get_error(), curl_err(CURLE_PEER_FAILED_VERIFICATION))
      << std::hex << untrusted->get_error();
  // Trusted authority, certificate for another name.
  auto other = fetch(wrong.base_url() + "/rel/small.txt", ca);
  EXPECT_EQ(other->get_error(), curl_err(CURLE_PEER_FAILED_VERIFICATION))
      << std::hex << other->get_error();
  // Each failed verification ends before any request is sent, so only the trusted fetch reaches a
  // mirror.
  EXPECT_EQ(good.count_requests("small.txt"), 1);
  EXPECT_EQ(wrong.count_requests("small.txt"), 0);
}

// Secure transfers that name no bundle trust the system's. When that bundle
// is missing or cannot be read, the transfer fails with a code whose text
// says so, and the log names the file and the address; a plain http transfer
// needs no bundle. The bundle set as the system's is really the one used.
TEST_F(HttpTransfer, MissingSystemCertificateBundleIsNamedInTheErrorAndTheLog) {
  std::string ca_dir = s_dir + "/ca_system";
  // folder.pem is made a directory, so the second bundle path exists but cannot be read as a file.
  ASSERT_EQ(std::system(("mkdir -p '" + ca_dir + "/folder.pem'").c_str()), 0);
  if (!skr_test::make_test_ca(ca_dir)) GTEST_SKIP() << "openssl command-line tool missing";
  std::string err;
  skr_test::test_mirror tls;
  skr_test::test_mirror::options o;
  o.root = s_root;
  o.tls_cert = ca_dir + "/cert.pem";
  o.tls_key = ca_dir + "/key.pem";
  ASSERT_TRUE(tls.start(o, &err)) << err;
  const std::string secure = tls.base_url() + "/rel/small.txt";

  // Before any override, the bundle path is libcurl's default and not empty.
  EXPECT_FALSE(UTL_http_system_ca_bundle().empty());  // libcurl's default file
  for (const std::string& bundle : {ca_dir + "/missing.pem", ca_dir + "/folder.pem"}) {
    SCOPED_TRACE(bundle);
    UTL_http_set_system_ca_bundle(bundle);
    EXPECT_EQ(UTL_http_system_ca_bundle(), bundle);
    auto t = fetch(secure);
    // A missing or unreadable bundle gives the transfer's own code, not a curl code.
    EXPECT_EQ(t->get_error(), ERR_OWN_NO_CA_BUNDLE) << std::hex << t->get_error();
    EXPECT_NE(error_str(t->get_error()).find("certificate bundle is missing or cannot be read"),
              std::string::npos)
        << error_str(t->get_error());
    EXPECT_NE(log_text().find("E/NET: The system's certificate bundle " + bundle +
                              " is missing or unreadable (the ca-certificates package provides "
                              "it); cannot check the server of URL " +
                              secure + "\n"),
              std::string::npos)
        << log_text();
    // Plain http goes on working.
    auto plain = fetch(url("small.txt"));
    // Plain http needs no bundle, so the same bad setting leaves it working.
    EXPECT_TRUE(plain->is_ok()) << std::hex << plain->get_error();
  }
  // Both failures happened before any request reached the TLS mirror.
  EXPECT_EQ(tls.count_requests("small.txt"), 0);

  // With the test authority set as the system bundle, a transfer naming no bundle succeeds, which
  // shows the setting is really used.
  UTL_http_set_system_ca_bundle(ca_dir + "/ca.pem");
  auto trusted = fetch(secure);
  EXPECT_TRUE(trusted->is_ok()) << std::hex << trusted->get_error();
  // An empty setting no longer returns the test file, which is all the check below requires.
  UTL_http_set_system_ca_bundle("");
  EXPECT_NE(UTL_http_system_ca_bundle(), ca_dir + "/ca.pem");
}

}  // namespace

namespace {

// A certificate bundle that cannot be read means a damaged installation: the
// transfer ends failed at once (no owner waits for it) and the fatal alert
// ends the program.
TEST(HttpTransferDeath, UnreadableCertificateBundleIsFatal) {
  // The threadsafe style starts the child by re-running the test binary instead of forking the
  // current process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child exits 0 only if nothing ends it first; the test expects exit code 1 with stderr
  // matching cert.exists(), which only the fatal alert for the unreadable bundle can produce.
  EXPECT_EXIT(
      {
        curl_global_init(CURL_GLOBAL_ALL);
        UTL_http_init();
        UTL_http_get_file t("http://127.0.0.1:9/x", nullptr, "/nonexistent/skr_ca.pem", nullptr);
        t.block_until_done(-1);
        std::this_thread::sleep_for(60s);
        std::exit(0);
      },
      ::testing::ExitedWithCode(1), "cert.exists\\(\\)");
}

}  // namespace
