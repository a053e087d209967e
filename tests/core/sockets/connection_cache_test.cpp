// The connection cache's hand-over rule, on real transfers to the test mirror
// on 127.0.0.1: a cache is held by one thread at a time, from its take() to
// its give_back(), and may pass from thread to thread that way, whichever
// thread made it. Only a use by a thread that does not hold it, a take()
// while another thread holds it and a give_back() by a thread that does not
// hold it are counted as misuse.
#include <arpa/inet.h>
#include <curl/curl.h>
#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/sockets/http.h"
#include "core/sockets/http_policy.h"
#include "support/mirror_server.h"
#include "support/scratch_dir.h"

namespace {

// Larger than libcurl's receive buffer, so that libcurl reads a reply of it
// no further than its announced length: what follows stays on the connection.
std::string big_text() {
  std::string t(40000, 'a');
  for (size_t i = 0; i < t.size(); ++i) t[i] = static_cast<char>('a' + (i * 7) % 26);
  return t;
}

std::string release_json() {
  return R"({
  "release_folder": "rel",
  "servers": [{"name": "m1", "path": "/", "label": "One"},
              {"name": "m2", "path": "/", "label": "Two"}],
  "files": [{"path": "one.txt", "content": "one\n", "packing": "raw"},
            {"path": "big.txt", "content": ")" +
         big_text() + R"(", "packing": "raw"}]
})";
}

// A thread that lives until the object goes and runs, one at a time, what it
// is given: a case can hold a cache on it while other threads act, without
// the ids of threads that have ended coming back for new ones.
class worker {
 public:
  worker() : thread_([this] { loop(); }) {}
  ~worker() {
    {
      std::lock_guard<std::mutex> hold(lock_);
      stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }
  worker(const worker&) = delete;
  worker& operator=(const worker&) = delete;

  // Runs f on the worker's thread and returns once it has run.
  void run(std::function<void()> f) {
    std::unique_lock<std::mutex> hold(lock_);
    job_ = std::move(f);
    wake_.notify_all();
    wake_.wait(hold, [this] { return !job_; });
  }

 private:
  void loop() {
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
      wake_.wait(hold, [this] { return stop_ || job_; });
      if (!job_) return;
      job_();
      job_ = nullptr;
      wake_.notify_all();
    }
  }

  std::mutex lock_;
  std::condition_variable wake_;
  std::function<void()> job_;  // guarded by lock_
  bool stop_ = false;          // guarded by lock_
  std::thread thread_;
};

// One of this process's TCP sockets, as the socket itself tells it.
struct open_socket {
  int local_port = 0;
  int state = 0;    // the kernel's TCP state (TCP_INFO): 1 established, 8 closing on our side
  int waiting = 0;  // bytes received on it that nothing has read yet
};

// This process's TCP sockets connected to `port` on 127.0.0.1 (any state but
// closed, in which a socket has no peer any more), into *out; false when the
// process's descriptors could not be listed. Each descriptor is asked itself
// for its peer, state and waiting bytes: the kernel's table of the system's
// connections (/proc/net/tcp) is read in pieces, and can show a line twice or
// not at all while other processes open and close connections meanwhile.
// Call it while no other thread of the test opens or closes descriptors.
bool sockets_to(int port, std::vector<open_socket>* out) {
  out->clear();
  DIR* d = opendir("/proc/self/fd");
  if (!d) return false;
  const int own = dirfd(d);
  while (const dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    const int fd = std::atoi(e->d_name);
    if (fd == own) continue;
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    int type = 0;
    socklen_t type_len = sizeof type;
    if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &type_len) != 0 || type != SOCK_STREAM ||
        getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0 ||
        peer.sin_family != AF_INET || peer.sin_addr.s_addr != htonl(INADDR_LOOPBACK) ||
        ntohs(peer.sin_port) != port)
      continue;
    open_socket sock;
    sockaddr_in local{};
    len = sizeof local;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) == 0)
      sock.local_port = ntohs(local.sin_port);
    tcp_info info{};
    socklen_t info_len = sizeof info;
    if (getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &info_len) == 0) sock.state = info.tcpi_state;
    if (ioctl(fd, FIONREAD, &sock.waiting) != 0) sock.waiting = -1;
    out->push_back(sock);
  }
  closedir(d);
  return true;
}

// How many sockets sockets_to finds, -1 when it could not look. Each one's
// local port, state and waiting bytes are added to *lines when asked for, so
// that a count that is off says which sockets it counted.
int count_sockets_to(int port, std::string* lines = nullptr) {
  std::vector<open_socket> found;
  if (!sockets_to(port, &found)) return -1;
  for (size_t i = 0; lines && i < found.size(); ++i)
    *lines += "local port " + std::to_string(found[i].local_port) + " state " +
              std::to_string(found[i].state) + " waiting " + std::to_string(found[i].waiting) +
              "\n";
  return static_cast<int>(found.size());
}

// Waits (at most 60 s) until one of this process's sockets to `port` holds
// at least `bytes` bytes that nothing has read: bytes a reply sent beyond its
// length have reached this side. The mirror counts them sent once its own
// socket has taken them, which may hold them back a while (a short last piece
// waits there until the bytes before it are acknowledged, as the mirror
// leaves Nagle's algorithm on).
bool wait_waiting(int port, int bytes) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    std::vector<open_socket> found;
    if (!sockets_to(port, &found)) return false;
    for (const open_socket& sock : found)
      if (sock.waiting >= bytes) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// The mirror connection of each logged request, for failure messages.
std::string connections_of(const std::vector<skr_test::mirror_request>& log) {
  std::string text;
  for (const skr_test::mirror_request& r : log)
    text += "request " + std::to_string(r.seq) + " " + r.path + " (" + r.action +
            ") on connection " + std::to_string(r.conn) + "\n";
  return text;
}

size_t append_body(char* bytes, size_t size, size_t count, void* body) {
  static_cast<std::string*>(body)->append(bytes, size * count);
  return size * count;
}

class ConnectionCache : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_dir = new skr_test::scratch_dir;
    ASSERT_TRUE(s_dir->ok());
    skr_test::start_test_networking();
    s_mirror = new skr_test::test_mirror;
    std::string err;
    ASSERT_TRUE(skr_test::serve_release(release_json(), {.root = *s_dir / "tree"}, s_mirror, &err))
        << err;
  }
  static void TearDownTestSuite() {
    delete s_mirror;
    s_mirror = nullptr;
    delete s_dir;
    s_dir = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(s_mirror->clear_rules());
    ASSERT_TRUE(s_mirror->clear_log());
  }

  // An easy handle with the transfer policy, set to fetch `path` (in rel/)
  // into *body.
  static CURL* handle_for(std::string* body, const std::string& path = "one.txt") {
    CURL* h = curl_easy_init();
    if (!h) return nullptr;
    UTL_http_set_policy(h, "");
    const std::string url = s_mirror->base_url() + "/rel/" + path;
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &append_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, body);
    return h;
  }
  // One fetch of `path` on a fresh handle attached to `cache`, on the
  // calling thread, which frees the handle again: the body, or "" when the
  // transfer failed.
  static std::string fetch(UTL_http_connection_cache& cache, const std::string& path = "one.txt") {
    std::string body;
    CURL* h = handle_for(&body, path);
    if (!h) return "";
    cache.attach(h);
    const CURLcode res = curl_easy_perform(h);
    curl_easy_cleanup(h);
    return res == CURLE_OK ? body : "";
  }

  static skr_test::scratch_dir* s_dir;
  static skr_test::test_mirror* s_mirror;
};

skr_test::scratch_dir* ConnectionCache::s_dir = nullptr;
skr_test::test_mirror* ConnectionCache::s_mirror = nullptr;

// Made on this thread, held and used in turn by two others, and freed here
// once given back: no step is misuse, and the connection the first holder
// left in the cache serves the second.
TEST_F(ConnectionCache, HandedFromThreadToThreadIsNoMisuse) {
  const int64_t before = UTL_http_connection_cache::misuses();
  {
    UTL_http_connection_cache cache;
    worker first, second;
    std::string got_first, got_second;
    first.run([&] {
      cache.take();
      got_first = fetch(cache);
      cache.give_back();
    });
    second.run([&] {
      cache.take();
      got_second = fetch(cache);
      cache.give_back();
    });
    EXPECT_EQ(got_first, "one\n");
    EXPECT_EQ(got_second, "one\n");
    EXPECT_EQ(UTL_http_connection_cache::misuses() - before, 0);
  }
  EXPECT_EQ(UTL_http_connection_cache::misuses() - before, 0) << "freed by the thread that made it";
  const std::vector<skr_test::mirror_request> log = s_mirror->request_log();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].conn, log[1].conn);
}

// Every way of breaking the rule is counted, whichever thread made the cache.
// In each case the worker `holder` takes the cache first and gives it back
// last; `other` is a second live thread.
TEST_F(ConnectionCache, EachUseAgainstTheRuleIsCounted) {
  struct rule_case {
    const char* name;
    std::function<void(UTL_http_connection_cache&, worker& holder, worker& other)> act;
  };
  const rule_case cases[] = {
      {"a take while another thread holds it",
       [](UTL_http_connection_cache& c, worker&, worker& other) {
         other.run([&] {
           c.take();
           c.give_back();
         });
       }},
      {"a give-back by a thread that does not hold it",
       [](UTL_http_connection_cache& c, worker& holder, worker& other) {
         other.run([&] { c.give_back(); });
         holder.run([&] { c.take(); });  // holds it again, to give it back at the end
       }},
      {"a handle attached by a thread that does not hold it",
       [](UTL_http_connection_cache& c, worker&, worker& other) {
         other.run([&] {
           std::string body;
           CURL* h = handle_for(&body);
           ASSERT_NE(h, nullptr);
           c.attach(h);
           curl_easy_cleanup(h);
         });
       }},
      {"a transfer on a thread that does not hold it",
       [](UTL_http_connection_cache& c, worker& holder, worker& other) {
         std::string body;
         CURL* h = nullptr;
         holder.run([&] {
           h = handle_for(&body);
           if (h) c.attach(h);
         });
         ASSERT_NE(h, nullptr);
         other.run([&] { EXPECT_EQ(curl_easy_perform(h), CURLE_OK); });
         holder.run([&] { curl_easy_cleanup(h); });
         EXPECT_EQ(body, "one\n");
       }},
  };
  for (const rule_case& rc : cases) {
    SCOPED_TRACE(rc.name);
    UTL_http_connection_cache cache;
    worker holder, other;
    holder.run([&] { cache.take(); });
    const int64_t before = UTL_http_connection_cache::misuses();
    rc.act(cache, holder, other);
    EXPECT_GT(UTL_http_connection_cache::misuses() - before, 0);
    holder.run([&] { cache.give_back(); });
  }
}

// Waits (at most 60 s) until the mirror has sent `bytes` bytes of body for
// its request number `which` (from 0): its socket has taken them, and they
// reach the client when that socket lets them go (see wait_waiting).
bool wait_sent(skr_test::test_mirror& m, long long bytes, size_t which = 0) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    const std::vector<skr_test::mirror_request> log = m.request_log();
    if (log.size() > which && log[which].sent >= bytes) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// A reply that sends more than its Content-Length on a connection the server
// keeps open leaves bytes on it that libcurl would read as the next reply.
// Once those bytes wait on this side, the next transfer on the cache goes out
// on another connection and gets its file; the spoilt connection is closed as
// soon as no handle is attached any more (while one is, the share that holds
// it cannot be freed, and is kept rather than dropped with it open), the cache
// keeps connections as before, and none outlives the cache. libcurl closes a
// connection's socket before the call that drops it returns, so each count
// of open sockets is exact when it is taken.
TEST_F(ConnectionCache, AConnectionWithBytesBeyondItsReplyIsNotUsedAgain) {
  const std::string big = big_text();
  const int port = s_mirror->port();
  ASSERT_EQ(count_sockets_to(port), 0);
  for (const bool first_still_attached : {false, true}) {
    SCOPED_TRACE(first_still_attached ? "the first handle still attached"
                                      : "the first handle freed first");
    ASSERT_TRUE(s_mirror->clear_log());
    ASSERT_TRUE(s_mirror->set_rules(R"([{"path":"/rel/big.txt","count":1,"action":"overlong",)"
                                    R"("extra":1000}])"));
    {
      UTL_http_connection_cache cache;
      cache.take();
      std::string first;
      CURL* h = handle_for(&first, "big.txt");
      ASSERT_NE(h, nullptr);
      cache.attach(h);
      EXPECT_EQ(curl_easy_perform(h), CURLE_OK);
      EXPECT_TRUE(first == big) << first.size();
      ASSERT_TRUE(wait_waiting(port, 1000)) << "the bytes beyond the reply never arrived";
      if (!first_still_attached) curl_easy_cleanup(h);
      EXPECT_TRUE(fetch(cache, "big.txt") == big);
      if (first_still_attached) curl_easy_cleanup(h);
      EXPECT_TRUE(fetch(cache, "big.txt") == big);
      EXPECT_EQ(fetch(cache), "one\n");
      std::string open;
      EXPECT_EQ(count_sockets_to(port, &open), 1)
          << "only the kept connection is open:\n"
          << open << connections_of(s_mirror->request_log());
      cache.give_back();
    }
    EXPECT_EQ(count_sockets_to(port), 0) << "a connection outlived its cache";
    const std::vector<skr_test::mirror_request> log = s_mirror->request_log();
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[0].action, "overlong");
    for (size_t i = 1; i < log.size(); ++i)
      EXPECT_NE(log[i].conn, log[0].conn)
          << "request " << i << " went out on the spoilt connection";
    EXPECT_EQ(log[3].conn, log[2].conn) << "the cache keeps its new connection";
  }
}

// Noting sockets fails, as without memory, while it lives (tests only).
class sockets_not_noted {
 public:
  sockets_not_noted() { UTL_http_connection_cache::fail_noting_sockets_for_tests(true); }
  ~sockets_not_noted() { UTL_http_connection_cache::fail_noting_sockets_for_tests(false); }
  sockets_not_noted(const sockets_not_noted&) = delete;
  sockets_not_noted& operator=(const sockets_not_noted&) = delete;
};

// A connection whose socket the cache could not note cannot be checked for
// bytes waiting on it, so the cache does not use it again: the next transfer
// goes out on a new connection and gets its own reply, also when a reply ran
// past its length on the unchecked one, and the new connection is kept.
TEST_F(ConnectionCache, AConnectionItCouldNotNoteIsNotUsedAgain) {
  const std::string big = big_text();
  struct unnoted_case {
    const char* name;
    const char* rules;  // for the first reply of rel/big.txt
    long long extra;    // bytes the mirror sends beyond that reply
  } cases[] = {
      {"a reply as long as announced", "[]", 0},
      {"a reply that ran past its length",
       R"([{"path":"/rel/big.txt","count":1,"action":"overlong","extra":1000}])", 1000},
  };
  for (const unnoted_case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(s_mirror->clear_log());
    ASSERT_TRUE(s_mirror->set_rules(c.rules));
    UTL_http_connection_cache cache;
    cache.take();
    {
      sockets_not_noted fail;
      EXPECT_TRUE(fetch(cache, "big.txt") == big);
    }
    if (c.extra > 0) {
      ASSERT_TRUE(wait_waiting(s_mirror->port(), static_cast<int>(c.extra)))
          << "the bytes beyond the reply never arrived";
    }
    EXPECT_TRUE(fetch(cache, "big.txt") == big);
    EXPECT_EQ(fetch(cache), "one\n");
    cache.give_back();
    const std::vector<skr_test::mirror_request> log = s_mirror->request_log();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_NE(log[1].conn, log[0].conn) << "the unchecked connection was used again";
    EXPECT_EQ(log[2].conn, log[1].conn) << "the cache keeps its new connection";
  }
}

// A server that answers with something that is no HTTP reply on a connection
// the transfer opened has answered so: the failure stands and the request is
// not sent again. On a kept connection the same answer is taken for bytes
// left over on it, and the request is sent once more on a connection of its
// own, whose answer then stands: never a third time.
TEST_F(ConnectionCache, NoHttpReplyIsSentAgainOnlyAfterAKeptConnection) {
  struct garbage_case {
    const char* name;
    const char* content;  // what the mirror sends in place of a reply, JSON-escaped
    CURLcode res;         // how libcurl fails it
  } replies[] = {
      {"no status line", R"(xxxxxxxx\r\n\r\n)", CURLE_UNSUPPORTED_PROTOCOL},
      {"a header line without a colon", R"(HTTP/1.1 200 OK\r\nno colon\r\n\r\n)",
       CURLE_WEIRD_SERVER_REPLY},
  };
  for (const garbage_case& g : replies) {
    for (const bool kept : {false, true}) {
      SCOPED_TRACE(std::string(g.name) + (kept ? ", after a kept connection" : ", on a new one"));
      ASSERT_TRUE(s_mirror->clear_rules());
      ASSERT_TRUE(s_mirror->clear_log());
      UTL_http_connection_cache cache;
      cache.take();
      if (kept) {
        EXPECT_EQ(fetch(cache), "one\n");
      }
      ASSERT_TRUE(s_mirror->set_rules(std::string(R"([{"path":"/rel/big.txt","action":"garbage",)"
                                                  R"("content":")") +
                                      g.content + "\"}]"));
      int sent = 0;
      bool resend = true;
      while (resend && sent < 3) {
        std::string body;
        CURL* h = handle_for(&body, "big.txt");
        ASSERT_NE(h, nullptr);
        cache.attach(h);
        const CURLcode res = curl_easy_perform(h);
        EXPECT_EQ(res, g.res) << curl_easy_strerror(res);
        resend = cache.leftovers_read(h, res);
        curl_easy_cleanup(h);
        ++sent;
      }
      cache.give_back();
      EXPECT_EQ(sent, kept ? 2 : 1);
      const std::vector<skr_test::mirror_request> log = s_mirror->request_log();
      ASSERT_EQ(log.size(), kept ? 3u : 1u);
      if (kept) {
        EXPECT_EQ(log[1].conn, log[0].conn) << "the first try went out on the kept connection";
        EXPECT_NE(log[2].conn, log[1].conn) << "sent again on the same connection";
      }
    }
  }
}

// The test mirror serving the release over HTTPS with a certificate of a test
// authority, which stands in for the system's bundle while it lives.
class https_mirror {
 public:
  https_mirror() {
    ok_ = skr_test::make_test_ca(ca_.path());
    EXPECT_TRUE(ok_) << "the openssl tool made no test authority";
    if (!ok_) return;
    std::string err;
    ok_ = skr_test::serve_release(
        release_json(),
        {.root = ca_ / "tree", .tls_cert = ca_ / "cert.pem", .tls_key = ca_ / "key.pem"}, &m_,
        &err);
    EXPECT_TRUE(ok_) << err;
    UTL_http_set_system_ca_bundle(ca_ / "ca.pem");
  }
  ~https_mirror() { UTL_http_set_system_ca_bundle(""); }
  https_mirror(const https_mirror&) = delete;
  https_mirror& operator=(const https_mirror&) = delete;

  bool ok() const { return ok_; }
  skr_test::test_mirror& server() { return m_; }

 private:
  skr_test::scratch_dir ca_;
  skr_test::test_mirror m_;
  bool ok_ = false;
};

// The TLS versions the HTTPS tests run in, each the only one the client
// speaks (CURLOPT_SSLVERSION), so a transfer that passes used it.
struct tls_version {
  const char* name;
  long tls;
};
constexpr tls_version k_tls_versions[] = {
    {"TLS 1.3", long{CURL_SSLVERSION_TLSv1_3} | long{CURL_SSLVERSION_MAX_TLSv1_3}},
    {"TLS 1.2", long{CURL_SSLVERSION_TLSv1_2} | long{CURL_SSLVERSION_MAX_TLSv1_2}},
};

// One transfer of rel/`path` from `m`'s `server` over HTTPS, on a new handle
// attached to `cache` that trusts the system's bundle and speaks only the TLS
// versions `tls` allows (CURLOPT_SSLVERSION), into *body. libcurl's result;
// *resend: what the cache's leftovers_read says of it.
CURLcode transfer_https(UTL_http_connection_cache& cache, skr_test::test_mirror& m,
                        const std::string& path, long tls, std::string* body, bool* resend,
                        const std::string& server) {
  *resend = false;
  CURL* h = curl_easy_init();
  if (!h) return CURLE_FAILED_INIT;
  UTL_http_set_policy(h, "");
  const std::string url = m.base_url(server) + "/rel/" + path;
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &append_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, body);
  curl_easy_setopt(h, CURLOPT_SSLVERSION, tls);
  CURLcode res = CURLE_FAILED_INIT;
  if (UTL_http_use_system_ca_bundle(h, url) == 0) {
    cache.attach(h);
    res = curl_easy_perform(h);
    *resend = cache.leftovers_read(h, res);
  }
  curl_easy_cleanup(h);
  return res;
}

// One fetch of rel/`path` from `server` over HTTPS as a user of the cache
// makes it: a transfer that read leftovers of a kept connection is sent once
// more, which the cache then puts on a connection of its own. The body, or ""
// when it failed; *resent: whether it was sent again.
std::string fetch_https(UTL_http_connection_cache& cache, skr_test::test_mirror& m,
                        const std::string& path, long tls, bool* resent = nullptr,
                        const std::string& server = "m1") {
  std::string body;
  bool resend = false;
  CURLcode res = transfer_https(cache, m, path, tls, &body, &resend, server);
  if (resent) *resent = resend;
  if (resend) {
    body.clear();
    res = transfer_https(cache, m, path, tls, &body, &resend, server);
    EXPECT_FALSE(resend) << "a transfer on a connection of its own is never sent again";
  }
  EXPECT_EQ(res, CURLE_OK) << curl_easy_strerror(res);
  return res == CURLE_OK ? body : "";
}

// Over TLS the server may send records after the handshake that no request
// asked for (TLS 1.3 session tickets), which libcurl reads with the first
// reply: a complete reply leaves nothing waiting, and the cache keeps the
// connection for the transfers that follow, in TLS 1.3 and in TLS 1.2 alike.
TEST(ConnectionCacheOverHttps, KeepsItsConnectionForTheNextTransfers) {
  https_mirror tls;
  ASSERT_TRUE(tls.ok());
  skr_test::test_mirror& m = tls.server();
  const std::string big = big_text();
  for (const tls_version& v : k_tls_versions) {
    SCOPED_TRACE(v.name);
    ASSERT_TRUE(m.clear_log());
    UTL_http_connection_cache cache;
    cache.take();
    EXPECT_EQ(fetch_https(cache, m, "one.txt", v.tls), "one\n");
    EXPECT_TRUE(fetch_https(cache, m, "big.txt", v.tls) == big);
    EXPECT_EQ(fetch_https(cache, m, "one.txt", v.tls), "one\n");
    cache.give_back();
    const std::vector<skr_test::mirror_request> log = m.request_log();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[1].conn, log[0].conn) << "the second transfer connected again";
    EXPECT_EQ(log[2].conn, log[0].conn) << "the third transfer connected again";
  }
}

// A reply that ran past its length over TLS: OpenSSL may have read the bytes
// beyond it off the socket, where no look finds them, so the next transfer
// reads them as its reply and fails. That transfer is sent again on a
// connection of its own and gets its file, the spoilt connection is never
// used again, and the cache keeps the new one; in TLS 1.3 and TLS 1.2 alike.
TEST(ConnectionCacheOverHttps, ATransferThatReadLeftoversIsSentAgainOnANewConnection) {
  https_mirror tls;
  ASSERT_TRUE(tls.ok());
  skr_test::test_mirror& m = tls.server();
  const std::string big = big_text();
  for (const tls_version& v : k_tls_versions) {
    SCOPED_TRACE(v.name);
    ASSERT_TRUE(m.clear_log());
    ASSERT_TRUE(m.set_rules(R"([{"path":"/rel/big.txt","count":1,"action":"overlong",)"
                            R"("extra":1000}])"));
    UTL_http_connection_cache cache;
    cache.take();
    bool resent = true;
    EXPECT_TRUE(fetch_https(cache, m, "big.txt", v.tls, &resent) == big);
    EXPECT_FALSE(resent);
    ASSERT_TRUE(wait_sent(m, static_cast<long long>(big.size()) + 1000));
    // Sent again, or the leftovers were seen on the socket before it went
    // out, as they are when OpenSSL had not read them yet.
    EXPECT_TRUE(fetch_https(cache, m, "big.txt", v.tls) == big);
    EXPECT_EQ(fetch_https(cache, m, "one.txt", v.tls, &resent), "one\n");
    EXPECT_FALSE(resent);
    cache.give_back();
    // The try that read the leftovers may or may not reach the mirror's log:
    // the connection it went out on is torn down as it fails. Its connection
    // may write its line after the new one: the lines are told apart by
    // their connections, never by their order.
    const std::vector<skr_test::mirror_request> log = m.request_log();
    ASSERT_GE(log.size(), 3u);
    ASSERT_LE(log.size(), 4u);
    EXPECT_EQ(log[0].action, "overlong");
    const int spoilt = log[0].conn;
    std::vector<skr_test::mirror_request> again, next;
    for (size_t i = 1; i < log.size(); ++i) {
      if (log[i].path == "/rel/one.txt") next.push_back(log[i]);
      if (log[i].path == "/rel/big.txt" && log[i].conn != spoilt) again.push_back(log[i]);
    }
    ASSERT_EQ(again.size(), 1u) << "sent again on the spoilt connection";
    ASSERT_EQ(next.size(), 1u);
    EXPECT_EQ(next[0].conn, again[0].conn) << "the cache keeps its new connection";
  }
}

// Two kept connections, to two mirrors, each holding the bytes of a reply that
// ran past its length. The transfer that reads the first one's leftovers is
// sent again, and the next transfer to the other mirror gets its own reply on
// a new connection, never the other spoilt one. Either connection's leftovers
// may still lie on its socket before a transfer, whereupon the cache keeps
// none at once and nothing is sent again: never more than once in all.
TEST(ConnectionCacheOverHttps, AfterLeftoversWereReadNoKeptConnectionIsUsedAgain) {
  https_mirror tls;
  ASSERT_TRUE(tls.ok());
  skr_test::test_mirror& m = tls.server();
  const std::string big = big_text();
  for (const tls_version& v : k_tls_versions) {
    SCOPED_TRACE(v.name);
    ASSERT_TRUE(m.clear_log());
    ASSERT_TRUE(m.set_rules(R"([{"path":"/rel/big.txt","count":2,"action":"overlong",)"
                            R"("extra":1000}])"));
    UTL_http_connection_cache cache;
    cache.take();
    int resends = 0;
    for (const char* server : {"m1", "m2"}) {
      bool resent = true;
      EXPECT_TRUE(fetch_https(cache, m, "big.txt", v.tls, &resent, server) == big);
      EXPECT_FALSE(resent);
      const size_t which = server[1] == '1' ? 0 : 1;
      ASSERT_TRUE(wait_sent(m, static_cast<long long>(big.size()) + 1000, which));
    }
    for (const char* server : {"m1", "m2"}) {
      bool resent = false;
      EXPECT_EQ(fetch_https(cache, m, "one.txt", v.tls, &resent, server), "one\n");
      resends += resent ? 1 : 0;
    }
    cache.give_back();
    EXPECT_LE(resends, 1) << "a kept connection was used after leftovers were read";
    const std::vector<skr_test::mirror_request> log = m.request_log();
    ASSERT_GE(log.size(), 4u);
    EXPECT_EQ(log[0].server, "m1");
    EXPECT_EQ(log[1].server, "m2");
    EXPECT_EQ(log.back().server, "m2");
    EXPECT_EQ(log.back().path, "/rel/one.txt");
    EXPECT_NE(log.back().conn, log[1].conn) << "the spoilt connection to m2 was used again";
  }
}

}  // namespace
