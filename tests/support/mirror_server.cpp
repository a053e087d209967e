/*
 * Runs the Python mirror tool for tests: make_release and make_test_ca run its scripts to the end,
 * and test_mirror starts its server as a child, reads the ports the server writes to a port file
 * and talks to its control port over plain HTTP through local_http. start must come before
 * control, request_log and the rule calls, since they use control_port_. stop, which start and the
 * destructor also call, asks the server to shut down, kills it if it has to, and removes the
 * temporary folder, so the same test_mirror can be started again.
 */
#include "support/mirror_server.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <ftw.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <thread>

#include "core/sockets/http.h"
#include "core/utils/log.h"
#include "support/child_process.h"

namespace skr_test {
namespace {

using clock_type = std::chrono::steady_clock;

// mkdtemp fills in the XXXXXX in place, so the template is copied into a writable buffer first; on
// failure the result is empty.
std::string make_temp_dir() {
  const char* t = std::getenv("TMPDIR");
  std::string templ = std::string(t && *t ? t : "/tmp") + "/skr_mirror_XXXXXX";
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) return {};
  return buf.data();
}

int remove_entry(const char* path, const struct stat*, int, struct FTW*) {
  return ::remove(path);
}

// FTW_DEPTH visits a folder's entries before the folder, so remove() empties each folder before
// deleting it. FTW_PHYS removes links themselves instead of following them.
void remove_tree(const std::string& dir) {
  if (!dir.empty()) nftw(dir.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

// Spawns argv with stdout and stderr to out_path; returns the pid or -1.
pid_t spawn(const std::vector<std::string>& args, const std::string& out_path) {
  return skr_test::spawn(args, {}, out_path);
}

// Runs a command to its end; true when it exited with status 0.
bool run(const std::vector<std::string>& args, const std::string& out_path, std::string* output) {
  // The wait is retried when a signal interrupts it, so a handled signal does not look like a
  // failed command.
  pid_t pid = spawn(args, out_path);
  if (pid < 0) return false;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (output) *output = read_file(out_path);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Value of "key": <integer> in a flat JSON text; -1 when absent.
int json_int(const std::string& text, const std::string& key, size_t from = 0) {
  // The search starts at `from`, which lets the server loop read one key inside the "servers"
  // object. atoi reads from just after the colon, so for "control": 8123 it skips the blank and
  // returns 8123.
  size_t k = text.find("\"" + key + "\"", from);
  if (k == std::string::npos) return -1;
  size_t c = text.find(':', k);
  if (c == std::string::npos) return -1;
  return std::atoi(text.c_str() + c + 1);
}

bool send_all(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    // MSG_NOSIGNAL turns a peer that closed the socket into a failed send instead of SIGPIPE,
    // which would end the test program.
    ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

std::string mirror_tool_dir() {
  return std::string(SKR_SOURCE_DIR) + "/tools/mirror";
}

bool make_release(const std::string& root, const std::string& desc_json, std::string* summary_json,
                  std::string* error) {
  // The description, the summary and the tool's output go to a private folder that is removed
  // whatever the result. The summary is only read on success, and on failure *error gets the
  // tool's output.
  std::string dir = make_temp_dir();
  if (dir.empty()) {
    if (error) *error = "no temporary folder";
    return false;
  }
  std::string desc = dir + "/release.json", summary = dir + "/summary.json";
  std::string out;
  bool ok = write_file(desc, desc_json) &&
            run({"python3", mirror_tool_dir() + "/release.py", desc, root, "--summary", summary},
                dir + "/out.txt", &out);
  if (ok && summary_json) *summary_json = read_file(summary);
  if (!ok && error) *error = out;
  remove_tree(dir);
  return ok;
}

bool make_test_ca(const std::string& dir) {
  std::string out;
  std::string log = dir + "/make-ca.out";
  return run({"python3", mirror_tool_dir() + "/mirror.py", "make-ca", dir}, log, &out);
}

bool local_http(int port, const std::string& method, const std::string& path,
                const std::string& body, int* status, std::string* reply_body, int timeout_ms) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  // HTTP/1.0 means the server closes the connection after its reply, so the loop below reads until
  // end of file instead of parsing Content-Length.
  std::string req = method + " " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\nContent-Length: " +
                    std::to_string(body.size()) + "\r\n\r\n" + body;
  ok = ok && send_all(fd, req);
  std::string reply;
  // One deadline covers the whole reply. For example, with timeout_ms 2000 and a first packet
  // after 1500 ms, the next poll waits at most about 500 ms.
  auto deadline = clock_type::now() + std::chrono::milliseconds(timeout_ms);
  bool eof = false;
  while (ok && !eof) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock_type::now());
    if (left.count() <= 0) {
      ok = false;
      break;
    }
    pollfd p{fd, POLLIN, 0};
    int r = ::poll(&p, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      ok = false;
      break;
    }
    char buf[16384];
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    // A recv of 0 is the server's close and ends the loop normally. An error also ends it, but it
    // makes the call fail.
    if (n <= 0)
      eof = true;
    else
      reply.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  size_t sep = reply.find("\r\n\r\n");
  // A reply with no blank line after its headers is treated as a failure even when it was read to
  // the end.
  if (!ok || sep == std::string::npos) return false;
  if (status) {
    // The status is the number after the first blank of the status line: "HTTP/1.0 200 OK" gives
    // 200.
    size_t sp = reply.find(' ');
    *status = sp == std::string::npos ? 0 : std::atoi(reply.c_str() + sp + 1);
  }
  if (reply_body) *reply_body = reply.substr(sep + 4);
  return true;
}

test_mirror::~test_mirror() {
  stop();
}

bool test_mirror::start(const options& opts, std::string* error) {
  // Ends a mirror this object still runs and clears its ports, so a second start begins fresh.
  stop();
  dir_ = make_temp_dir();
  if (dir_.empty()) {
    if (error) *error = "no temporary folder";
    return false;
  }
  std::string port_file = dir_ + "/ports.json";
  std::vector<std::string> args = {"python3",
                                   mirror_tool_dir() + "/mirror.py",
                                   "serve",
                                   "--root",
                                   opts.root,
                                   "--port-file",
                                   port_file,
                                   "--log",
                                   dir_ + "/requests.jsonl",
                                   "--lifetime",
                                   std::to_string(opts.lifetime_s)};
  if (!opts.rules_json.empty()) {
    std::string rules = dir_ + "/rules.json";
    write_file(rules, opts.rules_json);
    args.insert(args.end(), {"--rules", rules});
  }
  if (!opts.tls_cert.empty()) {
    args.insert(args.end(), {"--tls-cert", opts.tls_cert, "--tls-key", opts.tls_key});
    tls_ = true;
  }
  pid_ = spawn(args, dir_ + "/mirror.out");
  if (pid_ < 0) {
    if (error) *error = "python3 could not be started";
    return false;
  }
  // Ready when it answers; a machine loaded with whole-program tests can
  // take long to start a Python interpreter, so the limit is generous (it
  // only bounds a mirror that never comes up).
  auto deadline = clock_type::now() + std::chrono::seconds(120);
  while (clock_type::now() < deadline) {
    int status = 0;
    // A server that exited early is reaped here, and its output is returned as the error instead
    // of waiting for the deadline.
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      if (error) *error = "mirror exited: " + read_file(dir_ + "/mirror.out");
      return false;
    }
    std::string ports = read_file(port_file);
    // The port file may be read before it is complete or before the server listens, so a failed
    // ping simply leads to another try 20 ms later.
    if (!ports.empty()) {
      control_port_ = json_int(ports, "control");
      size_t s = ports.find("\"servers\"");
      size_t open = ports.find('{', s);
      size_t close = ports.find('}', open);
      // Walks the keys of the "servers" object. For {"main": 8001, "cdn": 8002} it takes "main",
      // reads 8001, jumps past the comma to the quote of "cdn", and stops once the next quote lies
      // beyond the closing brace.
      for (size_t q = ports.find('"', open); q != std::string::npos && q < close;) {
        size_t q2 = ports.find('"', q + 1);
        std::string name = ports.substr(q + 1, q2 - q - 1);
        ports_[name] = json_int(ports, name, q);
        q = ports.find('"', ports.find_first_of(",}", q2));
      }
      int st = 0;
      std::string body;
      if (local_http(control_port_, "GET", "/ping", "", &st, &body, 2000) && st == 200) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (error) *error = "mirror did not answer: " + read_file(dir_ + "/mirror.out");
  stop();
  return false;
}

void test_mirror::stop() {
  if (pid_ > 0) {
    int st = 0;
    // Asks for an orderly shutdown first. The result is ignored because the wait below notices
    // either way whether the process ended.
    local_http(control_port_, "POST", "/shutdown", "", &st, nullptr, 2000);
    auto deadline = clock_type::now() + std::chrono::seconds(10);
    bool reaped = false;
    while (!reaped && clock_type::now() < deadline) {
      int status = 0;
      pid_t r = waitpid(pid_, &status, WNOHANG);
      // ECHILD means the pid is no longer a child of this process, so there is nothing left to
      // wait for.
      if (r == pid_ || (r < 0 && errno == ECHILD))
        reaped = true;
      else
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!reaped) {
      ::kill(pid_, SIGKILL);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
    pid_ = -1;
  }
  remove_tree(dir_);
  dir_.clear();
  ports_.clear();
  control_port_ = -1;
  tls_ = false;
}

int test_mirror::port(const std::string& server) const {
  auto it = ports_.find(server);
  return it == ports_.end() ? -1 : it->second;
}

std::string test_mirror::base_url(const std::string& server) const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port(server));
}

bool test_mirror::control(const std::string& method, const std::string& path,
                          const std::string& body, std::string* reply) {
  int st = 0;
  std::string r;
  bool ok = local_http(control_port_, method, path, body, &st, &r) && st == 200;
  if (reply) *reply = r;
  return ok;
}

bool test_mirror::set_rules(const std::string& json_list) {
  return control("POST", "/rules", json_list);
}
bool test_mirror::add_rule(const std::string& json_object) {
  return control("POST", "/rules/add", json_object);
}
bool test_mirror::set_refusing(const std::string& server, bool on) {
  return control("POST", "/refuse?server=" + server + "&on=" + (on ? "1" : "0"), "");
}
bool test_mirror::clear_log() {
  return control("POST", "/log/clear", "");
}

std::vector<mirror_request> test_mirror::request_log() {
  std::vector<mirror_request> out;
  std::string tsv;
  if (!control("GET", "/log?format=tsv", "", &tsv)) return out;
  std::istringstream in(tsv);
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> f;
    size_t a = 0;
    // Splits the line at tabs, so empty fields are kept. Lines with fewer than 10 fields are
    // skipped, and the optional eleventh field holds the content type, where "-" means none.
    for (size_t b; (b = line.find('\t', a)) != std::string::npos; a = b + 1)
      f.push_back(line.substr(a, b - a));
    f.push_back(line.substr(a));
    if (f.size() < 10) continue;
    mirror_request r;
    r.seq = std::atoi(f[0].c_str());
    r.conn = std::atoi(f[1].c_str());
    r.server = f[2];
    r.method = f[3];
    r.path = f[4];
    r.action = f[5];
    r.status = std::atoi(f[6].c_str());
    r.sent = std::atoll(f[7].c_str());
    // A "-" user agent marks a request that sent none, which keeps it apart from an empty header.
    r.has_user_agent = f[8] != "-";
    r.user_agent = r.has_user_agent ? f[8] : "";
    r.via_proxy = f[9] == "1";
    if (f.size() > 10 && f[10] != "-") r.content_type = f[10];
    out.push_back(r);
  }
  return out;
}

int test_mirror::count_requests(const std::string& path_part) {
  int n = 0;
  for (const auto& r : request_log())
    if (r.path.find(path_part) != std::string::npos) ++n;
  return n;
}

bool serve_release(const std::string& desc_json, const test_mirror::options& opts,
                   test_mirror* mirror, std::string* error) {
  // The release is built into the mirror's root before the server starts. If building fails, no
  // server is started.
  return make_release(opts.root, desc_json, nullptr, error) && mirror->start(opts, error);
}

void start_test_networking() {
  for (const char* v : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY",
                        "all_proxy", "NO_PROXY", "no_proxy"})
    unsetenv(v);
  curl_global_init(CURL_GLOBAL_ALL);
  UTL_http_init();
  PCSBSocket::StartupNetworking();
}

bool start_mirror_suite(const std::string& root, const std::string& desc_json, test_mirror* mirror,
                        std::string* error) {
  // Logging starts before networking is set up, and the mirror uses default options except for the
  // root.
  skyrend_log_start();
  start_test_networking();
  test_mirror::options o;
  o.root = root;
  return serve_release(desc_json, o, mirror, error);
}

}  // namespace skr_test
