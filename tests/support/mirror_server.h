// Test mirror for network tests: starts tools/mirror/mirror.py as a child
// process on 127.0.0.1, sets its fault rules, reads its request log and stops
// it. Also runs the release generator (tools/mirror/release.py) and makes a
// test certificate authority. Core-only: POSIX and the C++ library, no GL.
//
// Typical use:
//   skr_test::test_mirror m;
//   ASSERT_TRUE(skr_test::make_release(root, R"({"files": [...]})"));
//   ASSERT_TRUE(m.start({root}));
//   m.set_rules(R"([{"path": "*hello*", "action": "status", "code": 404}])");
//   ... fetch m.base_url() + "/skyrend_10_demo/..." ...
//   EXPECT_EQ(m.count_requests("hello.txt.zip"), 1);
//
// The generator's input (JSON) and the rule actions are documented at the top
// of tools/mirror/release.py and tools/mirror/mirror.py.
//
// Threads: one owner thread per object; the mirror itself is a separate
// process, so the object may be used while other threads talk to the mirror.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

namespace skr_test {

// The folder that holds mirror.py and release.py.
std::string mirror_tool_dir();

// Runs the release generator on a JSON description, writing the tree below
// root. The summary (JSON: every entry's path, signature and archive name) is
// returned in *summary_json when asked for. False with a reason in *error when
// the generator failed.
bool make_release(const std::string& root, const std::string& desc_json,
                  std::string* summary_json = nullptr, std::string* error = nullptr);

// Writes ca.pem, cert.pem/key.pem (valid for 127.0.0.1 and localhost) and
// wrong_host.pem/wrong_host.key (valid for another name) into dir, with the
// openssl command-line tool. False when that tool is missing or fails.
bool make_test_ca(const std::string& dir);

// One HTTP exchange with a server on 127.0.0.1 (plain HTTP/1.0, no redirects).
// Returns false when no complete reply arrived within timeout_ms.
bool local_http(int port, const std::string& method, const std::string& path,
                const std::string& body, int* status, std::string* reply_body,
                int timeout_ms = 10000);

// One line of the mirror's request log.
struct mirror_request {
  int seq = 0;         // 1-based arrival order
  int conn = 0;        // connection number: equal values share a connection
  std::string server;  // mirror name from the release ("m1", ...)
  std::string method;
  std::string path;    // request path as sent (percent-encoding kept)
  std::string action;  // fault applied, "ok" for none
  int status = 0;      // status sent, 0 when none was sent
  long long sent = 0;  // body bytes sent
  bool has_user_agent = false;
  std::string user_agent;
  bool via_proxy = false;    // the request line named an absolute URL
  std::string content_type;  // request's Content-Type, "" when none
};

class test_mirror {
 public:
  // Every field has its default written out, so a caller may name only the
  // fields it sets ({.root = tree, .rules_json = rules}).
  struct options {
    std::string root{};        // a tree written by make_release
    std::string rules_json{};  // initial rules ("" for none)
    std::string tls_cert{};    // PEM files: serve HTTPS when set
    std::string tls_key{};
    double lifetime_s = 600;  // the mirror stops by itself after this
  };

  test_mirror() = default;
  ~test_mirror();
  test_mirror(const test_mirror&) = delete;
  test_mirror& operator=(const test_mirror&) = delete;

  // Starts the mirror and waits (up to 30 s) until it answers. False with a
  // reason in *error when it did not come up.
  bool start(const options& opts, std::string* error = nullptr);
  // Asks the mirror to stop and reaps it; kills it if it does not end.
  void stop();
  bool running() const { return pid_ > 0; }

  int port(const std::string& server = "m1") const;  // -1 when unknown
  int control_port() const { return control_port_; }
  // "http://127.0.0.1:port" (or https when serving TLS), no trailing "/".
  std::string base_url(const std::string& server = "m1") const;

  bool set_rules(const std::string& json_list);
  bool add_rule(const std::string& json_object);
  bool clear_rules() { return set_rules("[]"); }
  bool set_refusing(const std::string& server, bool on);
  bool clear_log();
  std::vector<mirror_request> request_log();
  // Requests whose path contains the text.
  int count_requests(const std::string& path_part);

  // The folder with the mirror's port file and output (mirror.out).
  const std::string& work_dir() const { return dir_; }

 private:
  bool control(const std::string& method, const std::string& path, const std::string& body,
               std::string* reply = nullptr);

  pid_t pid_ = -1;
  std::string dir_;
  int control_port_ = -1;
  bool tls_ = false;
  std::map<std::string, int> ports_;
};

// Makes the release `desc_json` under opts.root (make_release) and starts
// `mirror` on it with opts. False with the generator's or the mirror's reason
// in *error.
bool serve_release(const std::string& desc_json, const test_mirror::options& opts,
                   test_mirror* mirror, std::string* error);

// The networking of a test process that talks to test mirrors, started once
// before its first transfer: the proxy variables cleared (the tests reach
// 127.0.0.1 directly), curl, the HTTP layer and the sockets started. The log
// is left alone, for tests that start it their own way.
void start_test_networking();

// What a suite of tests against one mirror starts once: the log and the
// networking (start_test_networking) started, the release `desc_json` made
// under `root` and `mirror` started on it. False with a reason in *error.
bool start_mirror_suite(const std::string& root, const std::string& desc_json, test_mirror* mirror,
                        std::string* error);

}  // namespace skr_test
