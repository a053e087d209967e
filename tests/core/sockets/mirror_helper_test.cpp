// The test mirror as the network tests use it: generator, start, rules, log,
// refusal and stop, seen from C++ over real loopback sockets.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "support/mirror_server.h"

namespace {

// Makes a fresh directory under /tmp; mkdtemp fills in the six X's of buf in place, and an empty
// string means it failed.
std::string temp_root() {
  char buf[] = "/tmp/skr_mirror_test_XXXXXX";
  const char* d = mkdtemp(buf);
  return d ? d : "";
}

// True only when nothing listens on the loopback port; errno is read straight after connect,
// before close can change it, so any other failure counts as not refused.
bool connect_refused(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool refused =
      ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 && errno == ECONNREFUSED;
  ::close(fd);
  return refused;
}

// Two mirror servers: m2 is marked "refuse", so its port turns connections away until set_refusing
// clears it. The file name with a blank must be requested percent-encoded, and bin/tool (no
// packing given) is reported in the summary as bin/tool.zip.
const char* kRelease = R"({
  "release_folder": "rel",
  "servers": [{"name": "m1", "path": "/", "label": "One"},
              {"name": "m2", "path": "/two/", "label": "Two", "refuse": true}],
  "files": [{"path": "docs/read me.txt", "content": "hi\n", "packing": "raw"},
            {"path": "bin/tool", "content": "x", "mode": "755"}]
})";

TEST(TestMirror, ServesGeneratedReleaseAppliesRulesAndLogs) {
  std::string root = temp_root();
  ASSERT_FALSE(root.empty());
  std::string summary, err;
  ASSERT_TRUE(skr_test::make_release(root, kRelease, &summary, &err)) << err;
  EXPECT_NE(summary.find("\"archive\": \"bin/tool.zip\""), std::string::npos) << summary;

  skr_test::test_mirror m;
  skr_test::test_mirror::options opts;
  opts.root = root;
  // The leading * lets the pattern match the full request path, and count 1 limits the 503 to the
  // first matching request.
  opts.rules_json = R"([{"path": "*tool.zip", "count": 1, "action": "status", "code": 503}])";
  ASSERT_TRUE(m.start(opts, &err)) << err;
  ASSERT_GT(m.port("m1"), 0);
  ASSERT_GT(m.port("m2"), 0);
  EXPECT_EQ(m.port("nope"), -1);
  EXPECT_EQ(m.base_url(), "http://127.0.0.1:" + std::to_string(m.port()));

  int status = 0;
  std::string body;
  ASSERT_TRUE(
      skr_test::local_http(m.port(), "GET", "/_lookup_10_/server_list_10.txt", "", &status, &body));
  EXPECT_EQ(status, 200);
  // Each server appears as "SERVER ", its base URL, its path and its label, one per line.
  EXPECT_NE(body.find("SERVER " + m.base_url("m2") + "\n/two/\nTwo\n"), std::string::npos) << body;

  ASSERT_TRUE(skr_test::local_http(m.port(), "GET", "/rel/docs/read%20me.txt", "", &status, &body));
  EXPECT_EQ(status, 200);
  EXPECT_EQ(body, "hi\n");
  // The rules file applies once, then the archive is served.
  ASSERT_TRUE(skr_test::local_http(m.port(), "GET", "/rel/bin/tool.zip", "", &status, &body));
  EXPECT_EQ(status, 503);
  ASSERT_TRUE(skr_test::local_http(m.port(), "GET", "/rel/bin/tool.zip", "", &status, &body));
  EXPECT_EQ(status, 200);
  EXPECT_EQ(body.substr(0, 2), "PK");

  ASSERT_TRUE(m.set_rules(R"([{"path": "*/rel/docs/*", "action": "status", "code": 410}])"));
  ASSERT_TRUE(skr_test::local_http(m.port(), "GET", "/rel/docs/read%20me.txt", "", &status, &body));
  EXPECT_EQ(status, 410);

  auto log = m.request_log();
  // Five requests in order: the server list, read me (200), tool.zip (503), tool.zip (200), read
  // me (410).
  ASSERT_EQ(log.size(), 5u);
  EXPECT_EQ(log[1].path, "/rel/docs/read%20me.txt");
  EXPECT_EQ(log[2].action, "status");
  EXPECT_EQ(log[2].status, 503);
  EXPECT_EQ(log[3].action, "ok");
  EXPECT_EQ(log[4].status, 410);
  EXPECT_FALSE(log[0].has_user_agent);
  // Matches by substring, so both tool.zip requests count.
  EXPECT_EQ(m.count_requests("tool.zip"), 2);
  ASSERT_TRUE(m.clear_log());
  EXPECT_TRUE(m.request_log().empty());

  // m2 starts refusing; it can be brought up and down again.
  EXPECT_TRUE(connect_refused(m.port("m2")));
  ASSERT_TRUE(m.set_refusing("m2", false));
  ASSERT_TRUE(
      skr_test::local_http(m.port("m2"), "GET", "/two/rel/docs/read%20me.txt", "", &status, &body));
  EXPECT_EQ(status, 410);
  ASSERT_TRUE(m.set_refusing("m2", true));
  EXPECT_TRUE(connect_refused(m.port("m2")));

  // The port is read before stop so that the refusal check afterwards has a port to try.
  int control = m.control_port();
  m.stop();
  EXPECT_FALSE(m.running());
  EXPECT_TRUE(connect_refused(control));
  std::string cmd = "rm -rf '" + root + "'";
  EXPECT_EQ(std::system(cmd.c_str()), 0);
}

TEST(TestMirror, BadReleaseDescriptionIsReported) {
  std::string root = temp_root();
  std::string err;
  // "folder" packing is rejected, and the error text names it; a null summary pointer is accepted.
  EXPECT_FALSE(skr_test::make_release(root, R"({"files": [{"path": "top", "packing": "folder"}]})",
                                      nullptr, &err));
  EXPECT_NE(err.find("folder"), std::string::npos) << err;
  std::string cmd = "rm -rf '" + root + "'";
  EXPECT_EQ(std::system(cmd.c_str()), 0);
}

}  // namespace
