// The network reader against the project's test mirror on 127.0.0.1: results,
// error blocks and log lines for every fault, the back-off schedule, the
// keep-awake hold, cancellation and teardown.
#include "app/Installer-f/ins_tasks/ins_url_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <curl/curl.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/Installer-f/utils/ins_hold.h"
#include "app/Installer-f/utils/ins_progress.h"
#include "app/Installer-f/utils/ins_spool.h"
#include "app/Installer-f/utils/ins_state.h"
#include "core/files/err_code.h"
#include "core/installer/ins_catalog.h"
#include "core/sockets/http.h"
#include "core/sockets/http_policy.h"
#include "core/utils/clock.h"
#include "core/utils/log.h"
#include "core/utils/prefs.h"
#include "support/mirror_server.h"
#include "support/scratch_dir.h"
#include "test_log.h"

extern char** environ;

namespace {

using steady = std::chrono::steady_clock;

double seconds_since(steady::time_point t0) {
  return std::chrono::duration<double>(steady::now() - t0).count();
}

using skr_test::read_file;

using ins_test::log_file;

// The project's test mirror serving a small release tree on two listeners;
// the named ones are refused.
class mirror {
 public:
  // tls_dir: a folder holding cert.pem/key.pem from make_test_ca, to serve
  // HTTPS; empty for plain HTTP.
  explicit mirror(const std::vector<std::string>& refused = {}, const std::string& tls_dir = "") {
    std::string servers;
    for (const char* name : {"m1", "m2"}) {
      bool refuse = false;
      for (auto& r : refused) refuse |= r == name;
      if (!servers.empty()) servers += ",";
      servers += std::string("{\"name\":\"") + name +
                 "\",\"path\":\"/\",\"refuse\":" + (refuse ? "true" : "false") + "}";
    }
    servers += ",{\"name\":\"px\",\"proxy\":true}";  // a forwarding proxy
    big_.resize(300000);
    for (size_t i = 0; i < big_.size(); ++i) big_[i] = static_cast<char>('a' + (i * 7) % 26);
    std::string desc = "{\"release_folder\":\"rel\",\"servers\":[" + servers +
                       "],\"files\":[],\"extra_files\":["
                       "{\"path\":\"rel/one.bin\",\"content\":\"hello mirror\\n\"},"
                       "{\"path\":\"rel/with space.txt\",\"content\":\"spaced\\n\"},"
                       "{\"path\":\"rel/big.bin\",\"content\":\"" +
                       big_ + "\"},{\"path\":\"rel/mid.bin\",\"content\":\"" + mid() + "\"}]}";
    skr_test::test_mirror::options opts;
    opts.root = dir_ / "tree";
    if (!tls_dir.empty()) {
      opts.tls_cert = tls_dir + "/cert.pem";
      opts.tls_key = tls_dir + "/key.pem";
    }
    std::string err;
    EXPECT_TRUE(skr_test::serve_release(desc, opts, &m_, &err)) << err;
  }

  std::string base(const char* server) const { return m_.base_url(server) + "/"; }
  int port(const char* server) const { return m_.port(server); }
  const std::string& big() const { return big_; }
  // rel/mid.bin: the start of big(), longer than libcurl's receive buffer,
  // so that libcurl reads a reply of it no further than its announced length.
  // Over TLS, bytes sent after such a reply are then read off the socket with
  // its last records, where no look at the socket finds them.
  std::string mid() const { return big_.substr(0, 40000); }
  void set_rules(const std::string& json) { EXPECT_TRUE(m_.set_rules(json)); }
  std::vector<skr_test::mirror_request> request_log() { return m_.request_log(); }
  int count_requests(const std::string& part) { return m_.count_requests(part); }
  bool clear_log() { return m_.clear_log(); }
  // Waits (at most 60 s) until the mirror has sent `bytes` bytes of body
  // for the first request of `path`, so that they are on their way to the
  // client; false when it did not.
  bool wait_sent(const std::string& path, long long bytes) {
    const auto deadline = steady::now() + std::chrono::seconds(60);
    while (steady::now() < deadline) {
      for (const auto& r : m_.request_log())
        if (r.path == path) {
          if (r.sent >= bytes) return true;
          break;
        }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

 private:
  skr_test::scratch_dir dir_;
  skr_test::test_mirror m_;
  std::string big_;
};

// Reader clocks for tests: the application clock is set by the test; the
// pauses run `speed` times faster than real time. The stall clock runs at real
// time except in the tests of the stall rule itself: a 60-s limit scaled down
// to a fraction of a second would take a mirror slowed down by a loaded
// machine for a stalled one.
std::atomic<double> s_app_now{1000.0};
double test_app_seconds() {
  return s_app_now.load();
}
constexpr double k_speed = 100.0;
template <int Speed>
int64_t scaled_micros() {
  auto us = std::chrono::duration_cast<std::chrono::microseconds>(steady::now().time_since_epoch())
                .count();
  return static_cast<int64_t>(us) * Speed;
}
const ins_reader_clock_t k_test_clock = {&test_app_seconds, &scaled_micros<1>, k_speed};
// Real-time pauses: a pause stays visible until cut short.
const ins_reader_clock_t k_slow_pause_clock = {&test_app_seconds, &scaled_micros<1>, 1.0};
// For the back-off schedule only the pauses need to pass quickly.
const ins_reader_clock_t k_fast_pause_clock = {&test_app_seconds, &scaled_micros<1>, 1000.0};
// The stall rule in a fraction of a second (60 s of silence: 0.6 s), with
// real-time pauses.
const ins_reader_clock_t k_fast_stall_clock = {&test_app_seconds, &scaled_micros<100>, 1.0};
// A slow transfer: 60 s of silence is 3 s, so a loaded machine's delays stay
// well inside the limit while a whole drip lasts longer than it.
const ins_reader_clock_t k_drip_clock = {&test_app_seconds, &scaled_micros<20>, 1.0};
// Silence shorter than the limit: 45 s of reader time is 4.5 s, against a
// limit of 6 s, a margin a loaded machine does not eat.
const ins_reader_clock_t k_quiet_clock = {&test_app_seconds, &scaled_micros<10>, 1.0};

class UrlReader : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The tests talk to 127.0.0.1 directly; an outside proxy setting must not
    // interfere.
    skr_test::start_test_networking();
    setenv("NO_PROXY", "127.0.0.1,localhost", 1);
    log_file::get();
  }
  void SetUp() override {
    // No catalogue: only the reader's own body limit applies.
    sim_info = sim_info_struct();
    ins_url_reader::set_clock(&k_test_clock);
    log_file::get().take();
    testing::internal::CaptureStdout();
  }
  void TearDown() override {
    stdout_ = testing::internal::GetCapturedStdout();
    // The failure messages went to the captured output too.
    if (HasFailure()) std::fprintf(stderr, "%s", stdout_.c_str());
    ins_url_reader::set_clock(nullptr);
  }

  static ins_req_file* request(const std::string& path, std::vector<int> entries = {7}) {
    auto* r = new ins_req_file;
    r->path = path;
    r->entries = std::move(entries);
    return r;
  }

  // Sends one request through a reader and returns its result.
  static std::unique_ptr<ins_encoded_file> fetch(UTL_atomic_fifo<ins_req_file*>& in,
                                                 UTL_atomic_fifo<ins_encoded_file*>& out,
                                                 ins_req_file* req) {
    EXPECT_EQ(in.write(req, 0), 1);
    ins_encoded_file* got = nullptr;
    EXPECT_EQ(out.read(got, 120000), 1);
    return std::unique_ptr<ins_encoded_file>(got);
  }

  std::string stdout_;
};

constexpr err_code_t curl_err(int n) {
  return err_make(ERR_FAMILY_CURL, n);
}

TEST(UrlReaderAddress, RelativeAndFullAddresses) {
  const std::string base = "http://127.0.0.1:5/m/";
  struct {
    const char* path;
    const char* want;
  } cases[] = {
      {"http://other:9/x.zip", "http://other:9/x.zip"},
      {"HTTPS://other/x.zip", "HTTPS://other/x.zip"},
      {"hTTp://a b/c", "hTTp://a%20b/c"},
      {"rel/with space.txt", "http://127.0.0.1:5/m/rel/with%20space.txt"},
      {"abc", "http://127.0.0.1:5/m/abc"},
      {"htt", "http://127.0.0.1:5/m/htt"},
      // A release folder that merely begins with the letters http is relative.
      {"httpdocs/a.zip", "http://127.0.0.1:5/m/httpdocs/a.zip"},
      {"http", "http://127.0.0.1:5/m/http"},
      // Bytes that would change the address's meaning are encoded.
      {"a#b?c%d.zip", "http://127.0.0.1:5/m/a%23b%3Fc%25d.zip"},
      {"+40-120/x_y~z.dsf", "http://127.0.0.1:5/m/+40-120/x_y~z.dsf"},
      {"caf\xc3\xa9.txt", "http://127.0.0.1:5/m/caf%C3%A9.txt"},
      // The ends of the digit and letter ranges stay, the bytes just beside
      // them that are not allowed in a path are encoded.
      {"09AZaz/Z9/a0.dat", "http://127.0.0.1:5/m/09AZaz/Z9/a0.dat"},
      {"`[{09AZaz}]^.dat", "http://127.0.0.1:5/m/%60%5B%7B09AZaz%7D%5D%5E.dat"},
  };
  for (auto& c : cases) EXPECT_EQ(ins_url_reader::make_address(base, c.path), c.want) << c.path;
}

// Each fault the mirror can inject, met by its result code, error block and
// whether the reader backs off.
TEST_F(UrlReader, FaultsGiveTheirCodesAndLogLines) {
  mirror m;
  struct fault_case {
    const char* name;
    const char* rule;  // action JSON for rel/one.bin; "" for none
    err_code_t code;
    int line;
    bool backs_off;
    bool partial;
  } cases[] = {
      {"ok", "", 0, 0, false, false},
      {"404", "{\"action\":\"status\",\"code\":404}", err_make(ERR_FAMILY_HTTP, 404), 317, false,
       false},
      {"503", "{\"action\":\"status\",\"code\":503}", err_make(ERR_FAMILY_HTTP, 503), 317, false,
       false},
      {"close", "{\"action\":\"close\"}", curl_err(52), 307, true, false},
      {"reset", "{\"action\":\"reset\"}", curl_err(56), 307, true, false},
      {"truncate", "{\"action\":\"truncate\",\"bytes\":3}", 0, 0, false, true},
      {"stall", "{\"action\":\"stall_body\",\"after\":4,\"seconds\":300,\"then\":\"close\"}",
       curl_err(28), 307, true, false},
      {"huge", "{\"action\":\"huge_length\",\"length\":5000000000}", curl_err(63), 307, false,
       false},
      {"ftp redirect", "{\"action\":\"redirect\",\"code\":302,\"location\":\"ftp://127.0.0.1/x\"}",
       curl_err(1), 307, false, false},
      {"redirect loop",
       "{\"action\":\"redirect\",\"code\":302,\"location\":\"@SELF@/rel/one.bin\"}", curl_err(47),
       307, false, false},
      // Silence before the status line: the 60-s rule, then a back-off.
      {"stall before reply", "{\"action\":\"stall\",\"seconds\":300}", curl_err(28), 307, true,
       false},
      // A byte every 6 s of reader time, 72 s in all: longer than the stall
      // limit, never silent for a minute.
      {"slow drip", "{\"action\":\"drip\",\"chunk\":1,\"interval\":0.3}", 0, 0, false, false},
      {"chunked", "{\"action\":\"chunked\"}", 0, 0, false, false},
      {"close after reply", "{\"action\":\"conn_close\"}", 0, 0, false, false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string rule = c.rule[0] ? std::string("[") +
                                       "{\"server\":\"*\",\"path\":\"/rel/one.bin\",\"count\":0," +
                                       (c.rule + 1) + "]"
                                 : "[]";
    m.set_rules(rule);
    UTL_atomic_fifo<ins_req_file*> in(400);
    UTL_atomic_fifo<ins_encoded_file*> out(400);
    s_app_now = 1000.0;
    const std::string name = c.name;
    ins_url_reader::set_clock(c.code == curl_err(28) ? &k_fast_stall_clock
                              : name == "slow drip"  ? &k_drip_clock
                                                     : &k_slow_pause_clock);
    auto* reader = new ins_url_reader(&in, &out, m.base("m1"));
    // The request's credit on the install page: its whole share for a body
    // delivered whole, nothing for one that failed or was cut short.
    ins_credits.clear();
    ins_credits.open(3, 64, 64000);
    auto r = fetch(in, out, request("rel/one.bin", {3, 4}));
    EXPECT_NEAR(ins_credits.credit_kb(), c.code == 0 && !c.partial ? 64 : 0, 1e-9);
    ins_credits.clear();
    const std::string addr = m.base("m1") + "rel/one.bin";
    EXPECT_EQ(r->err.code, c.code) << std::hex << r->err.code;
    EXPECT_EQ(r->entries, (std::vector<int>{3, 4}));
    if (c.code == 0 && !c.partial) {
      EXPECT_EQ(std::string(r->data.begin(), r->data.end()), "hello mirror\n");
      EXPECT_EQ(r->source, addr);
      EXPECT_EQ(r->err.file, nullptr);
      // The reader's handle serves the next request too, also after the
      // server closed the connection.
      auto again = fetch(in, out, request("rel/one.bin"));
      EXPECT_EQ(again->err.code, 0u) << std::hex << again->err.code;
      EXPECT_EQ(std::string(again->data.begin(), again->data.end()), "hello mirror\n");
    } else {
      EXPECT_TRUE(r->data.empty());
      // A transfer cut short keeps the address, which names the archive
      // that then fails to unpack; any other failure leaves it empty.
      EXPECT_EQ(r->source, c.partial ? addr : std::string());
    }
    if (c.code != 0) {
      EXPECT_EQ(r->err.path, addr);
      EXPECT_EQ(r->err.kind, INS_ERR_NETWORK);
      EXPECT_STREQ(r->err.file, "ins_tasks");
      EXPECT_EQ(r->err.line, c.line);
    }
    // The pause, if any, is visible once the result is.
    EXPECT_EQ(reader->is_pausing(), c.backs_off ? 1 : 0);
    auto t0 = steady::now();
    delete reader;  // also cuts a 10-s pause short
    EXPECT_LT(seconds_since(t0), 30.0);
    std::string log = log_file::get().take();
    std::string want = "E/INS: Server " + m.base("m1") + " hit error " + error_str(c.code) +
                       " and will time out for 10.000000 seconds.  Error count is now 1.\n";
    if (c.backs_off)
      EXPECT_NE(log.find(want), std::string::npos) << log;
    else
      EXPECT_EQ(log.find("will time out"), std::string::npos) << log;
  }
  std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_NE(printed.find("  (will retry, tries = 0\n"), std::string::npos) << printed;
  EXPECT_NE(printed.find("Net Read: "), std::string::npos) << printed;
  testing::internal::CaptureStdout();
}

TEST_F(UrlReader, DownloadsReuseOneConnectionWithoutUserAgent) {
  mirror m;
  UTL_atomic_fifo<ins_req_file*> in(400);
  UTL_atomic_fifo<ins_encoded_file*> out(400);
  {
    ins_url_reader reader(&in, &out, m.base("m1"));
    auto a = fetch(in, out, request("rel/with space.txt"));
    EXPECT_EQ(a->err.code, 0u);
    EXPECT_EQ(std::string(a->data.begin(), a->data.end()), "spaced\n");
    EXPECT_EQ(a->source, m.base("m1") + "rel/with%20space.txt");
    auto b = fetch(in, out, request("rel/big.bin"));
    EXPECT_EQ(b->err.code, 0u);
    EXPECT_EQ(std::string(b->data.begin(), b->data.end()), m.big());
    // A redirect to another http address is followed.
    m.set_rules(
        "[{\"path\":\"/rel/moved.bin\",\"action\":\"redirect\",\"code\":302,"
        "\"location\":\"@SELF@/rel/one.bin\"}]");
    auto c = fetch(in, out, request("rel/moved.bin"));
    EXPECT_EQ(c->err.code, 0u);
    EXPECT_EQ(std::string(c->data.begin(), c->data.end()), "hello mirror\n");
    // A full address in the request is fetched as it is, even from another server.
    auto d = fetch(in, out, request(m.base("m2") + "rel/one.bin"));
    EXPECT_EQ(d->err.code, 0u);
    EXPECT_EQ(d->source, m.base("m2") + "rel/one.bin");
    EXPECT_GT(reader.get_dl_rate(), 0.0f);
  }
  std::map<int, int> conns_m1;
  int requests = 0;
  for (const auto& r : m.request_log()) {
    ++requests;
    EXPECT_FALSE(r.has_user_agent) << r.path << " sent user agent " << r.user_agent;
    if (r.server == "m1") conns_m1[r.conn]++;
  }
  EXPECT_EQ(requests, 5);
  EXPECT_EQ(conns_m1.size(), 1u) << "the reader's handle keeps its connection";
}

// A reply whose first header line is folded onto the status line, after a
// normal reply on the same connection, fails that transfer only: the reader
// neither crashes nor keeps a broken state for the next request.
TEST_F(UrlReader, FoldedReplyAfterANormalOneFailsOnlyThatTransfer) {
  mirror m;
  m.set_rules("[{\"path\":\"/rel/one.bin\",\"skip\":1,\"count\":1,\"action\":\"folded\"}]");
  UTL_atomic_fifo<ins_req_file*> in(4);
  UTL_atomic_fifo<ins_encoded_file*> out(4);
  ins_url_reader::set_clock(&k_slow_pause_clock);
  ins_url_reader reader(&in, &out, m.base("m1"));
  auto a = fetch(in, out, request("rel/one.bin"));
  EXPECT_EQ(a->err.code, 0u) << std::hex << a->err.code;
  auto b = fetch(in, out, request("rel/one.bin", {5}));
  // libcurl's own code for it (43); not network trouble, so no back-off.
  EXPECT_EQ(b->err.code, curl_err(CURLE_BAD_FUNCTION_ARGUMENT)) << std::hex << b->err.code;
  EXPECT_EQ(reader.is_pausing(), 0);
  EXPECT_EQ(b->err.kind, INS_ERR_NETWORK);
  EXPECT_EQ(b->err.path, m.base("m1") + "rel/one.bin");
  EXPECT_EQ(b->entries, std::vector<int>{5});
  EXPECT_TRUE(b->data.empty());
  EXPECT_TRUE(b->source.empty());
  auto c = fetch(in, out, request("rel/big.bin"));
  EXPECT_EQ(c->err.code, 0u) << std::hex << c->err.code;
  EXPECT_EQ(std::string(c->data.begin(), c->data.end()), m.big());
  std::vector<std::string> actions;
  for (const auto& r : m.request_log()) actions.push_back(r.action);
  EXPECT_EQ(actions, (std::vector<std::string>{"ok", "folded", "ok"}));
}

// A reply that sends more bytes than its Content-Length on a connection the
// server keeps open leaves those bytes on the connection. The next request
// must not read them as its reply: it goes out on a new connection and gets
// its file whole, and that connection is kept as usual.
TEST_F(UrlReader, BytesBeyondAReplysLengthAreNotReadAsTheNextReply) {
  mirror m;
  const std::string& big = m.big();
  // Few enough bytes left over that the socket buffers hold them all.
  struct overlong_case {
    const char* name;
    const char* rule;   // the first reply of rel/big.bin
    std::string first;  // the bytes that reply delivers
    long long sent;     // the bytes the mirror sends for it
  } cases[] = {
      {"filler after the whole body", R"("extra":20000)", big,
       static_cast<long long>(big.size()) + 20000},
      // The body itself is longer than announced: its tail is left over.
      {"the body beyond the announced length", R"("length":280000)", big.substr(0, 280000),
       static_cast<long long>(big.size())},
  };
  for (const overlong_case& c : cases) {
    SCOPED_TRACE(c.name);
    m.set_rules(std::string(R"([{"path":"/rel/big.bin","count":1,"action":"overlong",)") + c.rule +
                "}]");
    UTL_atomic_fifo<ins_req_file*> in(4);
    UTL_atomic_fifo<ins_encoded_file*> out(4);
    ins_url_reader::set_clock(&k_slow_pause_clock);
    ins_url_reader reader(&in, &out, m.base("m1"), 1);
    auto a = fetch(in, out, request("rel/big.bin"));
    EXPECT_EQ(a->err.code, 0u) << std::hex << a->err.code;
    EXPECT_TRUE(std::string(a->data.begin(), a->data.end()) == c.first);
    ASSERT_TRUE(m.wait_sent("/rel/big.bin", c.sent));
    // The retry, and one more request after it.
    for (int i = 0; i < 2; ++i) {
      auto b = fetch(in, out, request("rel/big.bin", {5}));
      EXPECT_EQ(b->err.code, 0u) << std::hex << b->err.code << " " << error_str(b->err.code);
      EXPECT_TRUE(std::string(b->data.begin(), b->data.end()) == big) << b->data.size();
      EXPECT_EQ(b->source, m.base("m1") + "rel/big.bin");
    }
    EXPECT_EQ(reader.is_pausing(), 0);
    std::vector<skr_test::mirror_request> log;
    for (const auto& r : m.request_log())
      if (r.path == "/rel/big.bin") log.push_back(r);
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].action, "overlong");
    EXPECT_NE(log[1].conn, log[0].conn) << "the spoilt connection was used again";
    EXPECT_EQ(log[2].conn, log[1].conn) << "the new connection is kept";
    EXPECT_TRUE(m.clear_log());
  }
}

// Over HTTPS the bytes a reply sent past its length may already have been read
// off the socket by OpenSSL, where no look finds them: the next request reads
// them as its reply. Here they always are: the reply's own body runs on past
// its announced length, so they share a TLS record with the reply's last
// bytes, which OpenSSL reads whole. The request is sent once more at once on a
// connection of its own and gets its file, with no failure counted against
// the mirror (no pause) and one log line for the resend; the spoilt connection
// is never used again, the spoilt try ends in the mirror's meter (which stands
// still once the requests are back) and the meter counts each delivered body
// once. Each request asks for a file of its own, so the mirror's log tells
// them apart whatever order its connections wrote it in.
TEST_F(UrlReader, BytesBeyondAReplysLengthOverHttpsAreNotReadAsTheNextReply) {
  skr_test::scratch_dir ca;
  ASSERT_TRUE(skr_test::make_test_ca(ca.path()));
  mirror m({}, ca.path());
  UTL_http_set_system_ca_bundle(ca / "ca.pem");
  const std::string sent = m.mid();
  const std::string body = sent.substr(0, sent.size() - 1000);
  m.set_rules(R"([{"path":"/rel/mid.bin","count":1,"action":"overlong","length":)" +
              std::to_string(body.size()) + "}]");
  const std::string base = "https://127.0.0.1:" + std::to_string(m.port("m1")) + "/";
  // The request that reads the leftovers, then one more.
  const struct next_request {
    const char* path;
    std::string body;
  } next[] = {{"rel/one.bin", "hello mirror\n"}, {"rel/big.bin", m.big()}};
  {
    UTL_atomic_fifo<ins_req_file*> in(4);
    UTL_atomic_fifo<ins_encoded_file*> out(4);
    ins_url_reader::set_clock(&k_slow_pause_clock);
    ins_url_reader reader(&in, &out, base, 1);
    auto a = fetch(in, out, request("rel/mid.bin"));
    EXPECT_EQ(a->err.code, 0u) << std::hex << a->err.code;
    EXPECT_TRUE(std::string(a->data.begin(), a->data.end()) == body) << a->data.size();
    ASSERT_TRUE(m.wait_sent("/rel/mid.bin", static_cast<long long>(sent.size())));
    int64_t want_bytes = static_cast<int64_t>(body.size());
    for (const next_request& n : next) {
      SCOPED_TRACE(n.path);
      auto b = fetch(in, out, request(n.path, {5}));
      EXPECT_EQ(b->err.code, 0u) << std::hex << b->err.code << " " << error_str(b->err.code);
      EXPECT_TRUE(std::string(b->data.begin(), b->data.end()) == n.body) << b->data.size();
      EXPECT_EQ(b->source, base + n.path);
      want_bytes += static_cast<int64_t>(n.body.size());
    }
    EXPECT_EQ(reader.is_pausing(), 0);
    int64_t bytes = -1, busy_us = -1, bytes_later = -1, busy_later_us = -1;
    const int64_t now_us = UTL_monotonic_us();
    reader.meter.read(now_us, &bytes, &busy_us);
    reader.meter.read(now_us + int64_t(3600) * 1000000, &bytes_later, &busy_later_us);
    EXPECT_EQ(bytes, want_bytes);
    EXPECT_GT(busy_us, 0);
    EXPECT_EQ(busy_later_us, busy_us) << "a try is still running in the mirror's meter";
  }
  UTL_http_set_system_ca_bundle("");
  const std::string logged = log_file::get().take();
  const std::string resend_line = "W/INS: What came back from server " + base + " for " + base +
                                  "rel/one.bin on a kept connection was no HTTP reply; we will "
                                  "retry the file on a new connection.\n";
  EXPECT_NE(logged.find(resend_line), std::string::npos) << logged;
  size_t resend_lines = 0;
  const std::string resend_mark = "on a kept connection was no HTTP reply";
  for (size_t at = logged.find(resend_mark); at != std::string::npos;
       at = logged.find(resend_mark, at + 1))
    ++resend_lines;
  EXPECT_EQ(resend_lines, 1u) << "one line for the one resend:\n" << logged;
  std::map<std::string, std::vector<skr_test::mirror_request>> by_path;
  for (const skr_test::mirror_request& r : m.request_log()) by_path[r.path].push_back(r);
  ASSERT_EQ(by_path.size(), 3u);
  const std::vector<skr_test::mirror_request>& first = by_path["/rel/mid.bin"];
  const std::vector<skr_test::mirror_request>& resent = by_path["/rel/one.bin"];
  const std::vector<skr_test::mirror_request>& last = by_path["/rel/big.bin"];
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].action, "overlong");
  const int spoilt = first[0].conn;
  // The try that read the leftovers went out on the spoilt connection and
  // may or may not reach the mirror's log: that connection is torn down as
  // it fails. The request's answer came on a new one.
  ASSERT_GE(resent.size(), 1u);
  ASSERT_LE(resent.size(), 2u);
  std::vector<int> answered_on;
  for (const skr_test::mirror_request& r : resent)
    if (r.conn != spoilt) answered_on.push_back(r.conn);
  ASSERT_EQ(answered_on.size(), 1u) << "the spoilt connection was used again";
  ASSERT_EQ(last.size(), 1u);
  EXPECT_EQ(last[0].conn, answered_on[0]) << "the new connection is kept";
}

// Certificates are always verified: a mirror whose certificate is signed by
// an authority the system does not trust is refused, whether reached by
// address or by name.
TEST_F(UrlReader, HttpsMirrorWithUntrustedCertificateIsRefused) {
  skr_test::scratch_dir ca;
  ASSERT_TRUE(skr_test::make_test_ca(ca.path()));
  mirror m({}, ca.path());
  UTL_atomic_fifo<ins_req_file*> in(4);
  UTL_atomic_fifo<ins_encoded_file*> out(4);
  const std::string base = "https://127.0.0.1:" + std::to_string(m.port("m1")) + "/";
  ins_url_reader reader(&in, &out, base);
  auto r = fetch(in, out, request("rel/one.bin"));
  EXPECT_EQ(r->err.code, curl_err(CURLE_PEER_FAILED_VERIFICATION)) << std::hex << r->err.code;
  EXPECT_TRUE(r->data.empty());
  EXPECT_EQ(reader.is_pausing(), 0);  // not a network failure: no back-off
}

// Without a readable system certificate bundle an https mirror cannot be
// checked: each request fails at once with the code that says so (no
// back-off: the mirror is not at fault), and the log names the file. With the
// test authority as the system's bundle the same mirror serves.
TEST_F(UrlReader, HttpsMirrorWithoutTheSystemBundleSaysSo) {
  skr_test::scratch_dir ca;
  ASSERT_TRUE(skr_test::make_test_ca(ca.path()));
  mirror m({}, ca.path());
  const std::string base = "https://127.0.0.1:" + std::to_string(m.port("m1")) + "/";
  struct bundle_case {
    std::string bundle;
    err_code_t code;
  } cases[] = {{ca / "missing.pem", ERR_OWN_NO_CA_BUNDLE},
               {ca.path(), ERR_OWN_NO_CA_BUNDLE},
               {ca / "ca.pem", 0}};
  for (const bundle_case& c : cases) {
    SCOPED_TRACE(c.bundle);
    UTL_http_set_system_ca_bundle(c.bundle);
    UTL_atomic_fifo<ins_req_file*> in(4);
    UTL_atomic_fifo<ins_encoded_file*> out(4);
    ins_url_reader reader(&in, &out, base);
    auto r = fetch(in, out, request("rel/one.bin"));
    EXPECT_EQ(r->err.code, c.code) << std::hex << r->err.code;
    EXPECT_EQ(reader.is_pausing(), 0);
    const std::string log = log_file::get().take();
    if (c.code != 0) {
      EXPECT_EQ(r->err.path, base + "rel/one.bin");
      EXPECT_TRUE(r->data.empty());
      EXPECT_NE(
          log.find("The system's certificate bundle " + c.bundle + " is missing or unreadable"),
          std::string::npos)
          << log;
    } else {
      EXPECT_EQ(std::string(r->data.begin(), r->data.end()), "hello mirror\n");
    }
  }
  UTL_http_set_system_ca_bundle("");
  EXPECT_EQ(m.count_requests("one.bin"), 1);
}

// The proxy setting is read at every request: set, every request goes
// through it, whatever NO_PROXY says; cleared, the reader goes direct,
// whatever the environment names.
TEST_F(UrlReader, ProxySettingIsReadAtEveryRequest) {
  mirror m;
  UTL_atomic_fifo<ins_req_file*> in(4);
  UTL_atomic_fifo<ins_encoded_file*> out(4);
  const std::string proxy = "127.0.0.1:" + std::to_string(m.port("px"));
  setenv("NO_PROXY", "*", 1);
  setenv("no_proxy", "*", 1);
  {
    ins_url_reader reader(&in, &out, m.base("m1"));
    UTL_set_proxy_host(proxy);
    auto a = fetch(in, out, request("rel/one.bin"));
    EXPECT_EQ(a->err.code, 0u) << std::hex << a->err.code;
    EXPECT_EQ(std::string(a->data.begin(), a->data.end()), "hello mirror\n");
    UTL_set_proxy_host("");
    setenv("http_proxy", ("http://" + proxy).c_str(), 1);
    auto b = fetch(in, out, request("rel/one.bin"));
    unsetenv("http_proxy");
    EXPECT_EQ(b->err.code, 0u) << std::hex << b->err.code;
  }
  unsetenv("no_proxy");
  setenv("NO_PROXY", "127.0.0.1,localhost", 1);
  auto log = m.request_log();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].server, "px");
  EXPECT_EQ(log[0].path, m.base("m1") + "rel/one.bin");
  EXPECT_EQ(log[1].server, "m1");
  EXPECT_TRUE(log[1].via_proxy);
  EXPECT_EQ(log[2].server, "m1");
  EXPECT_FALSE(log[2].via_proxy);
}

TEST_F(UrlReader, RateIsZeroBeforeAnyTransfer) {
  UTL_atomic_fifo<ins_req_file*> in(4);
  UTL_atomic_fifo<ins_encoded_file*> out(4);
  ins_url_reader reader(&in, &out, "http://127.0.0.1:9/");
  EXPECT_EQ(reader.get_dl_rate(), 0.0f);
}

TEST_F(UrlReader, RequestCarryingAnErrorPassesThroughUntouched) {
  UTL_atomic_fifo<ins_req_file*> in(4);
  UTL_atomic_fifo<ins_encoded_file*> out(4);
  ins_url_reader reader(&in, &out, "http://127.0.0.1:9/");
  auto* req = request("never/fetched.zip", {1, 2, 3});
  req->err.code = err_make(ERR_FAMILY_OWN, 20016);
  req->err.path = "some/path-abc";
  req->err.kind = INS_ERR_ARCHIVE;
  req->err.file = "ins_tasks";
  req->err.line = 765;
  auto r = fetch(in, out, req);
  EXPECT_EQ(r->err.code, err_make(ERR_FAMILY_OWN, 20016));
  EXPECT_EQ(r->err.path, "some/path-abc");
  EXPECT_EQ(r->err.kind, INS_ERR_ARCHIVE);
  EXPECT_STREQ(r->err.file, "ins_tasks");
  EXPECT_EQ(r->err.line, 765);
  EXPECT_EQ(r->entries, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(reader.is_pausing(), 0);
}

// A body is held to the manifest's download size of its archive (with slack):
// an endless or over-announced body ends at once as a damaged download,
// without a back-off; a folder archive may be as large as all its members'
// shares, even when the request asks for one of them.
TEST_F(UrlReader, BodiesAreHeldToTheManifestsDownloadSize) {
  mirror m;
  auto add_entry = [](const std::string& path, int packing, float dl_kb) {
    file_history_struct h;
    file_version_struct v;
    v.path = path;
    v.packing = packing;
    v.dl_size = v.install_size = dl_kb;
    v.signature = "0123456789abcdef0123456789abcdef";
    h.versions.push_back(v);
    sim_info.files.push_back(h);
  };
  add_entry("one.bin", 0, 0.013f);       // 0: "hello mirror\n"
  add_entry("f/a.txt", 0xC0, 100.0f);    // 1..3: one folder archive of 300 kB in all
  add_entry("g/other.txt", 0x40, 1.0f);  // 4: between members of the folder
  add_entry("f/b.txt", 0xC0, 100.0f);
  add_entry("f/c.txt", 0xC0, 100.0f);
  add_entry("h/x.txt", 0xC0, 50.0f);  // 6..7: a folder archive of 100 kB in all
  add_entry("h/y.txt", 0xC0, 50.0f);
  struct body_case {
    const char* name;
    const char* path;
    std::vector<int> entries;
    const char* rule;  // action JSON for the path; "" for none
    bool too_large;
  } cases[] = {
      {"within the figure", "rel/one.bin", {0}, "", false},
      {"endless body", "rel/one.bin", {0}, "{\"action\":\"endless\"}", true},
      {"announced beyond the figure",
       "rel/one.bin",
       {0},
       "{\"action\":\"huge_length\",\"length\":5000000}",
       true},
      {"folder archive for one member", "rel/big.bin", {3}, "", false},
      {"folder archive beyond its members", "rel/big.bin", {6, 7}, "", true},
      {"no catalogue entry: the reader's own limit", "rel/big.bin", {99}, "", false},
  };
  for (const body_case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string rule = c.rule[0] ? std::string("[{\"server\":\"*\",\"path\":\"/") + c.path +
                                       "\",\"count\":0," + (c.rule + 1) + "]"
                                 : "[]";
    m.set_rules(rule);
    UTL_atomic_fifo<ins_req_file*> in(4);
    UTL_atomic_fifo<ins_encoded_file*> out(4);
    ins_url_reader reader(&in, &out, m.base("m1"));
    auto r = fetch(in, out, request(c.path, c.entries));
    const std::string addr = m.base("m1") + c.path;
    EXPECT_EQ(r->entries, c.entries);
    EXPECT_EQ(reader.is_pausing(), 0);
    if (c.too_large) {
      EXPECT_EQ(r->err.code, err_make(ERR_FAMILY_OWN, 20016)) << std::hex << r->err.code;
      EXPECT_EQ(r->err.path, addr);
      EXPECT_EQ(r->err.log_note, "TOO-LARGE");
      EXPECT_EQ(r->err.kind, INS_ERR_NETWORK);
      EXPECT_EQ(r->err.line, 320);
      EXPECT_TRUE(r->data.empty());
    } else {
      EXPECT_EQ(r->err.code, 0u) << std::hex << r->err.code;
      EXPECT_EQ(r->data.size(), std::string(c.path) == "rel/one.bin" ? 13u : m.big().size());
    }
  }
  // The endless body stopped soon after the figure (the socket buffers
  // aside), nowhere near the reader's own 2 GiB limit.
  for (const skr_test::mirror_request& q : m.request_log()) EXPECT_LT(q.sent, 64 << 20) << q.path;
  sim_info = sim_info_struct();
}

// Silence in the middle of a body shorter than the stall limit (45 s of
// the 60) is no stall: the body arrives whole, with no error.
TEST_F(UrlReader, FortyFiveSecondsOfSilenceInABodyIsNoStall) {
  mirror m;
  m.set_rules(
      "[{\"server\":\"*\",\"path\":\"/rel/one.bin\",\"count\":1,"
      "\"action\":\"stall_body\",\"after\":4,\"seconds\":4.5,\"then\":\"rest\"}]");
  ins_url_reader::set_clock(&k_quiet_clock);
  UTL_atomic_fifo<ins_req_file*> in(4);
  UTL_atomic_fifo<ins_encoded_file*> out(4);
  ins_url_reader reader(&in, &out, m.base("m1"));
  const auto t0 = steady::now();
  auto r = fetch(in, out, request("rel/one.bin"));
  EXPECT_GE(seconds_since(t0), 4.4);  // the silence was there
  EXPECT_EQ(r->err.code, 0u) << std::hex << r->err.code;
  EXPECT_EQ(std::string(r->data.begin(), r->data.end()), "hello mirror\n");
  EXPECT_EQ(reader.is_pausing(), 0);
}

// The bytes of a result's body, from memory or from its spool.
std::string body_of(const ins_encoded_file& r) {
  if (!r.spool.active()) return std::string(r.data.begin(), r.data.end());
  std::string bytes(static_cast<size_t>(r.spool.size()), '\0');
  EXPECT_EQ(r.spool.read_at(bytes.data(), bytes.size(), 0), r.spool.size());
  return bytes;
}

// Spools are made in the installation's folder: a scratch one while it lives.
class dest_scope {
 public:
  dest_scope() { dest_dir_path = dir_.path() + "/"; }
  ~dest_scope() { dest_dir_path.clear(); }
  dest_scope(const dest_scope&) = delete;
  dest_scope& operator=(const dest_scope&) = delete;

 private:
  skr_test::scratch_dir dir_;
};

// A body of exactly the bytes its manifest figure allows is whole, one byte
// more is too large: the limit itself is allowed.
TEST_F(UrlReader, ABodyExactlyAtItsLimitIsWhole) {
  mirror m;
  dest_scope dest;
  // 16 kB in the manifest: ins_bytes_bound allows 82536 bytes.
  const int64_t limit = ins_bytes_bound(16.0);
  ASSERT_EQ(limit, 16000 + 1000 + 65536);
  file_history_struct h;
  file_version_struct v;
  v.path = "one.bin";
  v.dl_size = v.install_size = 16.0f;
  h.versions.push_back(v);
  sim_info.files.push_back(h);
  const std::string body(static_cast<size_t>(limit), 'x');
  for (const int64_t extra : {0, 1}) {
    SCOPED_TRACE(extra ? "one byte beyond the limit" : "exactly the limit");
    const std::string served = body + std::string(static_cast<size_t>(extra), 'y');
    std::string escaped_rule =
        "[{\"server\":\"*\",\"path\":\"/rel/one.bin\",\"count\":0,"
        "\"action\":\"replace\",\"content\":\"" +
        served + "\"}]";
    m.set_rules(escaped_rule);
    UTL_atomic_fifo<ins_req_file*> in(4);
    UTL_atomic_fifo<ins_encoded_file*> out(4);
    ins_url_reader reader(&in, &out, m.base("m1"));
    auto r = fetch(in, out, request("rel/one.bin", {0}));
    if (extra == 0) {
      EXPECT_EQ(r->err.code, 0u) << std::hex << r->err.code;
      EXPECT_EQ(body_of(*r), body);
    } else {
      EXPECT_EQ(r->err.code, err_make(ERR_FAMILY_OWN, 20016)) << std::hex << r->err.code;
      EXPECT_EQ(r->err.path, m.base("m1") + "rel/one.bin");
      EXPECT_EQ(r->err.log_note, "TOO-LARGE");
      EXPECT_TRUE(r->data.empty());
      EXPECT_FALSE(r->spool.active());
    }
  }
  sim_info = sim_info_struct();
}

// Memory holds a body only as far as the byte budget counts it, the pool's
// buffer for its manifest figure, whether or not the mirror announces its
// length: one buffer, given at the first bytes and never outgrown. A body
// beyond it (the figure's slack allows some) goes on in a spool, whole.
TEST_F(UrlReader, ABodyIsHeldInMemoryOnlyAsFarAsTheBudgetCountsIt) {
  mirror m;
  dest_scope dest;
  ASSERT_EQ(m.big().size(), 300000u);
  const struct {
    const char* name;
    float dl_kb;
    bool chunked;  // sent without a length
    bool spooled;
  } cases[] = {
      // 300 kB: a buffer of 327,680 bytes holds the body.
      {"announced, within its buffer", 300.0f, false, false},
      {"no length, within its buffer", 300.0f, true, false},
      // 260 kB: a buffer of 262,144 bytes, which the body outgrows within
      // the figure's bound (341,786 bytes).
      {"announced, beyond its buffer", 260.0f, false, true},
      {"no length, beyond its buffer", 260.0f, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sim_info = sim_info_struct();
    file_history_struct h;
    file_version_struct v;
    v.path = "big.bin";
    v.dl_size = v.install_size = c.dl_kb;
    h.versions.push_back(v);
    sim_info.files.push_back(h);
    const int64_t buffer = ins_hold_for_figure(c.dl_kb).charge;
    ASSERT_EQ(buffer, c.dl_kb == 300.0f ? 327680 : 262144);
    m.set_rules(c.chunked ? R"([{"server":"*","path":"/rel/big.bin","action":"chunked"}])" : "[]");
    UTL_atomic_fifo<ins_req_file*> in(4);
    UTL_atomic_fifo<ins_encoded_file*> out(4);
    ins_url_reader reader(&in, &out, m.base("m1"));
    const int64_t spools_before = ins_spool_made_count();
    auto r = fetch(in, out, request("rel/big.bin", {0}));
    EXPECT_EQ(r->err.code, 0u) << std::hex << r->err.code;
    EXPECT_EQ(body_of(*r), m.big());
    EXPECT_EQ(r->spool.active(), c.spooled);
    EXPECT_EQ(ins_spool_made_count() - spools_before, c.spooled ? 1 : 0);
    if (c.spooled) {
      EXPECT_EQ(r->data.capacity(), 0u);
    } else if (c.chunked) {
      EXPECT_EQ(static_cast<int64_t>(r->data.capacity()), buffer);
    } else {
      EXPECT_EQ(r->data.capacity(), m.big().size());
    }
  }
  sim_info = sim_info_struct();
}

// An archive the manifest lists at more than 2 GiB is held to its own figure,
// not to the reader's limit for bodies nothing lists: announced within the
// figure, it goes to a spool and its transfer goes ahead (here the mirror
// closes early, a partial body the install logic retries); announced beyond
// the figure, it is a damaged download.
TEST_F(UrlReader, AnArchiveListedBeyondTwoGibibytesIsHeldToItsOwnFigure) {
  mirror m;
  dest_scope dest;
  sim_info = sim_info_struct();
  file_history_struct h;
  file_version_struct v;
  v.path = "big.bin";
  v.dl_size = v.install_size = 3000000.0f;  // 3 GB
  h.versions.push_back(v);
  sim_info.files.push_back(h);
  ASSERT_EQ(ins_bytes_bound(v.dl_size), int64_t(3187565536));
  const struct {
    const char* name;
    const char* length;
    bool too_large;
  } cases[] = {
      {"announced within the figure", "3000000000", false},
      {"announced beyond the figure", "3300000000", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    m.set_rules(std::string(R"([{"server":"*","path":"/rel/big.bin","action":"huge_length",)") +
                "\"length\":" + c.length + "}]");
    UTL_atomic_fifo<ins_req_file*> in(4);
    UTL_atomic_fifo<ins_encoded_file*> out(4);
    ins_url_reader reader(&in, &out, m.base("m1"));
    const int64_t spools_before = ins_spool_made_count();
    auto r = fetch(in, out, request("rel/big.bin", {0}));
    EXPECT_TRUE(r->data.empty());
    EXPECT_FALSE(r->spool.active());
    EXPECT_EQ(reader.is_pausing(), 0);
    if (c.too_large) {
      EXPECT_EQ(r->err.code, err_make(ERR_FAMILY_OWN, 20016)) << std::hex << r->err.code;
      EXPECT_EQ(r->err.path, m.base("m1") + "rel/big.bin");
      EXPECT_EQ(r->err.log_note, "TOO-LARGE");
    } else {
      EXPECT_EQ(r->err.code, 0u) << std::hex << r->err.code;
      EXPECT_EQ(ins_spool_made_count() - spools_before, 1);
    }
  }
  sim_info = sim_info_struct();
}

// Against a refused port: 10, 70, 130, 190, 250, then 310 seconds; a failure
// more than 300 s after the last pause ended starts the count again.
TEST_F(UrlReader, BackOffScheduleAndReset) {
  mirror m({"m2"});
  UTL_atomic_fifo<ins_req_file*> in(400);
  UTL_atomic_fifo<ins_encoded_file*> out(400);
  const std::string base = m.base("m2");
  ins_url_reader::set_clock(&k_fast_pause_clock);
  ins_url_reader reader(&in, &out, base);
  const double pauses[] = {10, 70, 130, 190, 250, 310, 310};
  double t = 1000.0;
  for (int i = 0; i < 7; ++i) {
    s_app_now = t;
    auto r = fetch(in, out, request("rel/one.bin"));
    EXPECT_EQ(r->err.code, curl_err(7));
    char want[256];
    std::snprintf(want, sizeof want, " and will time out for %f seconds.  Error count is now %d.\n",
                  pauses[i], i + 1);
    std::string log = log_file::get().take();
    EXPECT_NE(log.find("E/INS: Server " + base + " hit error " + error_str(curl_err(7)) + want),
              std::string::npos)
        << log;
    // The next failure comes 299 s after this pause ends: no reset yet.
    t += pauses[i] + 299.0;
  }
  // 301 s after the last pause ended: the count starts again.
  t += 2.0;
  s_app_now = t;
  auto r = fetch(in, out, request("rel/one.bin"));
  EXPECT_EQ(r->err.code, curl_err(7));
  std::string log = log_file::get().take();
  EXPECT_NE(log.find("I/INS: Server " + base +
                     " had its last error 301.000000 seconds ago; resetting error counter.\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("will time out for 10.000000 seconds.  Error count is now 1.\n"),
            std::string::npos)
      << log;
  // A success does not lower the count.
}

// A mirror address carrying a user name and password (from the server list or
// "--server"): the reader's back-off line and the failed request's error
// block show them as "***".
TEST_F(UrlReader, LogLinesHideTheMirrorsUserNameAndPassword) {
  mirror m({"m2"});
  UTL_atomic_fifo<ins_req_file*> in(4);
  UTL_atomic_fifo<ins_encoded_file*> out(4);
  const std::string plain = m.base("m2");
  ASSERT_EQ(plain.rfind("http://", 0), 0u);
  const std::string base = "http://bob:SECRET@" + plain.substr(7);
  const std::string shown = "http://***@" + plain.substr(7);
  ins_url_reader::set_clock(&k_fast_pause_clock);
  ins_url_reader reader(&in, &out, base);
  auto r = fetch(in, out, request("rel/a.txt.zip"));
  EXPECT_EQ(r->err.code, curl_err(7));
  log_err(r->err);
  const std::string log = log_file::get().take();
  EXPECT_EQ(log.find("SECRET"), std::string::npos) << log;
  EXPECT_NE(log.find("E/INS: Server " + shown + " hit error "), std::string::npos) << log;
  EXPECT_NE(log.find("E/INS: Error processing " + shown + "rel/a.txt.zip: "), std::string::npos)
      << log;
}

// Two mirrors, one down: the install logic's part is played here: failed
// requests go back on the shared queue until every request has been served.
TEST_F(UrlReader, TwoMirrorsOneDownEveryRequestServedByTheOther) {
  mirror m({"m2"});
  UTL_atomic_fifo<ins_req_file*> in(400);
  UTL_atomic_fifo<ins_encoded_file*> out(400);
  ins_url_reader::set_clock(&k_slow_pause_clock);
  auto* good = new ins_url_reader(&in, &out, m.base("m1"));
  auto* down = new ins_url_reader(&in, &out, m.base("m2"));
  constexpr int k_requests = 40;
  for (int i = 0; i < k_requests; ++i) ASSERT_EQ(in.write(request("rel/one.bin", {i}), 0), 1);
  std::vector<int> served(k_requests, 0);
  int done = 0, failures = 0;
  while (done < k_requests) {
    ins_encoded_file* r = nullptr;
    ASSERT_EQ(out.read(r, 120000), 1);
    ASSERT_EQ(r->entries.size(), 1u);
    int e = r->entries[0];
    if (r->err.code == 0) {
      EXPECT_EQ(r->source, m.base("m1") + "rel/one.bin");
      served[e]++;
      ++done;
    } else {
      EXPECT_EQ(r->err.code, curl_err(7));
      EXPECT_EQ(r->err.path, m.base("m2") + "rel/one.bin");
      ++failures;
      ASSERT_EQ(in.write(request("rel/one.bin", {e}), 0), 1);
    }
    delete r;
  }
  for (int i = 0; i < k_requests; ++i) EXPECT_EQ(served[i], 1) << i;
  // The down mirror took at least one request.
  EXPECT_GE(failures, 1);
  // Teardown as the install logic does it: every worker's sentinel first.
  for (size_t i = 0; i < good->threads.size() + down->threads.size(); ++i)
    ASSERT_EQ(in.write(nullptr, 0), 1);
  good->sentinels_sent = 1;
  down->sentinels_sent = 1;
  auto t0 = steady::now();
  delete good;
  delete down;
  EXPECT_LT(seconds_since(t0), 30.0);
  std::string log = log_file::get().take();
  EXPECT_NE(log.find("E/INS: Server " + m.base("m2") + " hit error " + error_str(curl_err(7)) +
                     " and will time out for 10.000000 seconds.  Error count is now 1.\n"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("Server " + m.base("m1") + " hit error"), std::string::npos) << log;
}

// A reader keeps its connections busy side by side: slow replies are served
// over all of them at once, each connection kept alive for the next request.
TEST_F(UrlReader, SeveralRequestsInFlightOverKeptConnections) {
  mirror m;
  m.set_rules("[{\"path\":\"/rel/one.bin\",\"action\":\"stall\",\"seconds\":0.5}]");
  constexpr int k = ins_url_reader::k_connections;
  static_assert(k > 1 && k <= 6, "a few connections per mirror, as browsers keep");
  UTL_atomic_fifo<ins_req_file*> in(400);
  UTL_atomic_fifo<ins_encoded_file*> out(400);
  ins_url_reader reader(&in, &out, m.base("m1"));
  EXPECT_EQ(static_cast<int>(reader.threads.size()), k);
  for (int i = 0; i < 3 * k; ++i) ASSERT_EQ(in.write(request("rel/one.bin", {i}), 0), 1);
  std::vector<int> served(3 * k, 0);
  for (int i = 0; i < 3 * k; ++i) {
    ins_encoded_file* r = nullptr;
    ASSERT_EQ(out.read(r, 120000), 1);
    std::unique_ptr<ins_encoded_file> hold(r);
    EXPECT_EQ(r->err.code, 0u) << std::hex << r->err.code;
    EXPECT_EQ(std::string(r->data.begin(), r->data.end()), "hello mirror\n");
    ASSERT_EQ(r->entries.size(), 1u);
    served[static_cast<size_t>(r->entries[0])]++;
  }
  for (int i = 0; i < 3 * k; ++i) EXPECT_EQ(served[static_cast<size_t>(i)], 1) << i;
  EXPECT_GT(reader.get_dl_rate(), 0.0f);
  // Counted by connection: every worker's, each used for several requests.
  std::map<int, int> per_conn;
  for (const auto& q : m.request_log()) per_conn[q.conn]++;
  EXPECT_EQ(static_cast<int>(per_conn.size()), k);
  int most = 0;
  for (const auto& c : per_conn) most = std::max(most, c.second);
  EXPECT_GE(most, 2);
}

// Many short transfers on every connection at once: each connection cache is
// used only by the worker that holds it, as it attaches a transfer, during the
// transfer, and while the transfer's handle is freed; never by a worker that
// has already given it back for another to take.
TEST_F(UrlReader, AConnectionCacheIsUsedOnlyByTheWorkerHoldingIt) {
  mirror m;
  constexpr int k = ins_url_reader::k_connections;
  constexpr int kRequests = 10 * k;
  UTL_atomic_fifo<ins_req_file*> in(kRequests);
  UTL_atomic_fifo<ins_encoded_file*> out(kRequests);
  const int64_t misuses_before = UTL_http_connection_cache::misuses();
  {
    ins_url_reader reader(&in, &out, m.base("m1"));
    for (int i = 0; i < kRequests; ++i) ASSERT_EQ(in.write(request("rel/one.bin", {i}), 0), 1);
    for (int i = 0; i < kRequests; ++i) {
      ins_encoded_file* r = nullptr;
      ASSERT_EQ(out.read(r, 120000), 1);
      std::unique_ptr<ins_encoded_file> hold(r);
      EXPECT_EQ(r->err.code, 0u) << std::hex << r->err.code;
      EXPECT_EQ(std::string(r->data.begin(), r->data.end()), "hello mirror\n");
    }
  }
  EXPECT_EQ(UTL_http_connection_cache::misuses() - misuses_before, 0);
  // The connections were kept and shared out among the workers.
  std::map<int, int> per_conn;
  for (const auto& q : m.request_log()) per_conn[q.conn]++;
  EXPECT_LE(static_cast<int>(per_conn.size()), k);
  EXPECT_GE(static_cast<int>(per_conn.size()), 2);
}

// A mirror that fails makes all its connections pause together: its failure
// counts once, requests already in flight end as they may, and no request
// is tried while the pause runs; a cancel answers the rest at once.
TEST_F(UrlReader, AFailurePausesTheWholeMirrorAndCountsOnce) {
  mirror m({"m2"});
  UTL_atomic_fifo<ins_req_file*> in(400);
  UTL_atomic_fifo<ins_encoded_file*> out(400);
  // A pause of 100 real seconds, which the cancel cuts short: however slow
  // the machine, it still runs when the test looks.
  static const ins_reader_clock_t k_long_pause_clock = {&test_app_seconds, &scaled_micros<1>, 0.1};
  ins_url_reader::set_clock(&k_long_pause_clock);
  ins_url_reader reader(&in, &out, m.base("m2"));
  constexpr int k_requests = 3 * ins_url_reader::k_connections;
  for (int i = 0; i < k_requests; ++i) ASSERT_EQ(in.write(request("rel/one.bin", {i}), 0), 1);
  ins_encoded_file* first = nullptr;
  ASSERT_EQ(out.read(first, 120000), 1);
  EXPECT_EQ(first->err.code, curl_err(7));
  delete first;
  EXPECT_EQ(reader.is_pausing(), 1);
  reader.cancel();
  int refused = 1, cancelled = 0;
  for (int i = 1; i < k_requests; ++i) {
    ins_encoded_file* r = nullptr;
    ASSERT_EQ(out.read(r, 120000), 1);
    if (r->err.code == curl_err(7))
      ++refused;
    else if (r->err.code == err_from_errno(ECANCELED))
      ++cancelled;
    else
      ADD_FAILURE() << std::hex << r->err.code;
    delete r;
  }
  // Only the requests in flight when the mirror failed reached the network.
  EXPECT_LE(refused, ins_url_reader::k_connections);
  EXPECT_EQ(refused + cancelled, k_requests);
  const std::string log = log_file::get().take();
  EXPECT_NE(log.find("Error count is now 1.\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("Error count is now 2."), std::string::npos) << log;
}

TEST_F(UrlReader, CancelEndsAPauseAndAnswersEveryRequestAtOnce) {
  mirror m({"m2"});
  UTL_atomic_fifo<ins_req_file*> in(400);
  UTL_atomic_fifo<ins_encoded_file*> out(400);
  ins_url_reader::set_clock(nullptr);  // a real 10-s pause
  ins_url_reader reader(&in, &out, m.base("m2"));
  auto r = fetch(in, out, request("rel/one.bin"));
  EXPECT_EQ(r->err.code, curl_err(7));
  ASSERT_EQ(reader.is_pausing(), 1);
  reader.cancel();
  auto t0 = steady::now();
  while (reader.is_pausing() != 0 && seconds_since(t0) < 30)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(reader.is_pausing(), 0);
  EXPECT_LT(seconds_since(t0), 5.0);  // well short of the 10-s pause
  for (int i = 0; i < 5; ++i) {
    auto c = fetch(in, out, request("rel/one.bin", {i, i + 1}));
    EXPECT_EQ(c->err.code, err_from_errno(ECANCELED));
    EXPECT_EQ(c->err.line, 225);
    EXPECT_EQ(c->err.path, m.base("m2") + "rel/one.bin");
    EXPECT_TRUE(c->entries.empty());
    EXPECT_EQ(reader.is_pausing(), 0);
  }
}

TEST_F(UrlReader, DeletingMidTransferOrMidPauseReturnsPromptly) {
  mirror m;
  // A transfer that would hang until the client leaves.
  m.set_rules("[{\"path\":\"/rel/one.bin\",\"action\":\"stall\"}]");
  ins_url_reader::set_clock(nullptr);  // real time: the stall rule cannot end it
  UTL_atomic_fifo<ins_req_file*> in(400);
  UTL_atomic_fifo<ins_encoded_file*> out(400);
  auto* reader = new ins_url_reader(&in, &out, m.base("m1"));
  ASSERT_EQ(in.write(request("rel/one.bin"), 0), 1);
  // Wait until the mirror has the request.
  auto t0 = steady::now();
  while (m.count_requests("/rel/one.bin") == 0 && seconds_since(t0) < 60)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  t0 = steady::now();
  delete reader;
  EXPECT_LT(seconds_since(t0), 10.0);
  ins_encoded_file* r = nullptr;
  ASSERT_EQ(out.read(r, 0), 1);
  EXPECT_EQ(r->err.code, err_from_errno(ECANCELED));
  EXPECT_EQ(r->err.line, 295);
  EXPECT_EQ(r->entries, std::vector<int>{7});
  delete r;

  // Mid-pause: a refused mirror at real time pauses for 10 s.
  mirror down({"m2"});
  reader = new ins_url_reader(&in, &out, down.base("m2"));
  auto f = fetch(in, out, request("rel/one.bin"));
  EXPECT_EQ(f->err.code, curl_err(7));
  ASSERT_EQ(reader->is_pausing(), 1);
  t0 = steady::now();
  delete reader;
  EXPECT_LT(seconds_since(t0), 5.0);
}

// The keep-awake hold: one for all live readers, released once with the last.
TEST_F(UrlReader, OneKeepAwakeHoldWhileAnyReaderLives) {
  skr_test::scratch_dir dir;
  std::string record = dir / "record";
  // Stands in for systemd-inhibit: notes its start, holds until its input
  // ends, notes its end.
  ins_url_reader::set_keep_awake_command(
      {"sh", "-c",
       "echo take >> '" + record + "'; cat > /dev/null; echo release >> '" + record + "'"});
  // Separate input queues: each destructor's sentinel must reach its own worker.
  UTL_atomic_fifo<ins_req_file*> in(4), in_b(4);
  UTL_atomic_fifo<ins_encoded_file*> out(4);
  EXPECT_EQ(ins_url_reader::readers_alive(), 0);
  auto* a = new ins_url_reader(&in, &out, "http://127.0.0.1:9/");
  auto* b = new ins_url_reader(&in_b, &out, "http://127.0.0.1:9/");
  EXPECT_EQ(ins_url_reader::readers_alive(), 2);
  EXPECT_TRUE(ins_url_reader::keep_awake_held());
  auto t0 = steady::now();
  while (read_file(record).empty() && seconds_since(t0) < 30)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  delete a;
  EXPECT_EQ(read_file(record), "take\n");
  delete b;
  EXPECT_FALSE(ins_url_reader::keep_awake_held());
  EXPECT_EQ(read_file(record), "take\nrelease\n");
  ins_url_reader::set_keep_awake_command({});

  // The real command, where there is no logind, fails silently.
  auto* c = new ins_url_reader(&in, &out, "http://127.0.0.1:9/");
  delete c;
  EXPECT_EQ(ins_url_reader::readers_alive(), 0);
}

}  // namespace
