// A delaying TCP relay on 127.0.0.1 for the benchmarks: a client that
// connects to the relay is connected to a server port behind it, and every
// chunk read from either side reaches the other side half the round-trip time
// later. A mirror seen through it answers each request one round trip late,
// as over a real network (bandwidth is not limited).
//
// Threads: start and the destructor on one owner thread; the relay runs an
// accept thread and two threads per connection (one per direction).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace bench {

class delay_relay {
 public:
  delay_relay() = default;
  delay_relay(const delay_relay&) = delete;
  delay_relay& operator=(const delay_relay&) = delete;

  // Listens on a port the kernel picks and relays to target_port with the
  // given round-trip time. False when no port could be had.
  bool start(int target_port, int rtt_ms) {
    target_ = target_port;
    one_way_ = std::chrono::microseconds(static_cast<int64_t>(rtt_ms) * 500);
    listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = loopback(0);
    socklen_t len = sizeof(a);
    if (listen_fd_ < 0 || bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 ||
        listen(listen_fd_, 256) != 0 ||
        getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      return false;
    port_ = ntohs(a.sin_port);
    threads_.emplace_back([this] { accept_loop(); });
    return true;
  }

  // Stops accepting, cuts every connection and joins every thread.
  ~delay_relay() {
    stop_ = true;
    if (listen_fd_ >= 0) shutdown(listen_fd_, SHUT_RDWR);
    {
      std::lock_guard<std::mutex> hold(lock_);
      for (const auto& c : conns_) {
        shutdown(c->client, SHUT_RDWR);
        shutdown(c->server, SHUT_RDWR);
      }
    }
    for (;;) {
      std::thread t;
      {
        std::lock_guard<std::mutex> hold(lock_);
        if (threads_.empty()) break;
        t = std::move(threads_.back());
        threads_.pop_back();
      }
      t.join();
    }
    if (listen_fd_ >= 0) close(listen_fd_);
  }

  int port() const { return port_; }

 private:
  using clock = std::chrono::steady_clock;

  struct conn {
    int client = -1;
    int server = -1;
    std::atomic<int> open_directions{2};
    ~conn() {
      if (client >= 0) close(client);
      if (server >= 0) close(server);
    }
  };

  static sockaddr_in loopback(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    return a;
  }

  void accept_loop() {
    while (!stop_) {
      const int c = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) {
        if (errno == EINTR) continue;
        return;
      }
      auto cn = std::make_shared<conn>();
      cn->client = c;
      cn->server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in a = loopback(target_);
      if (cn->server < 0 || connect(cn->server, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0)
        continue;  // the client sees its connection closed
      const int one = 1;
      setsockopt(cn->client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
      setsockopt(cn->server, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
      std::lock_guard<std::mutex> hold(lock_);
      conns_.push_back(cn);
      threads_.emplace_back([this, cn] { carry(cn, cn->client, cn->server); });
      threads_.emplace_back([this, cn] { carry(cn, cn->server, cn->client); });
    }
  }

  // One direction: what arrives on `from` leaves on `to` one way's delay
  // later; the end of input is passed on the same way.
  void carry(const std::shared_ptr<conn>& cn, int from, int to) {
    struct chunk {
      clock::time_point due;
      std::vector<char> bytes;
    };
    std::deque<chunk> waiting;
    bool ended = false;
    std::vector<char> buf(256 * 1024);
    while (!stop_) {
      int timeout_ms = 200;
      if (!waiting.empty()) {
        const auto left = waiting.front().due - clock::now();
        timeout_ms = static_cast<int>(
            std::max<int64_t>(0, std::chrono::ceil<std::chrono::milliseconds>(left).count()));
      }
      if (!ended) {
        pollfd p{from, POLLIN, 0};
        if (poll(&p, 1, timeout_ms) > 0) {
          const ssize_t n = read(from, buf.data(), buf.size());
          if (n > 0)
            waiting.push_back(
                {clock::now() + one_way_, std::vector<char>(buf.data(), buf.data() + n)});
          else if (n == 0 || errno != EINTR)
            ended = true;
        }
      } else if (timeout_ms > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(timeout_ms));
      }
      bool failed = false;
      while (!waiting.empty() && waiting.front().due <= clock::now()) {
        const std::vector<char>& b = waiting.front().bytes;
        for (size_t off = 0; off < b.size();) {
          const ssize_t w = send(to, b.data() + off, b.size() - off, MSG_NOSIGNAL);
          if (w < 0 && errno == EINTR) continue;
          if (w <= 0) {
            failed = true;
            break;
          }
          off += static_cast<size_t>(w);
        }
        waiting.pop_front();
        if (failed) break;
      }
      if (failed) {
        shutdown(from, SHUT_RDWR);
        break;
      }
      if (ended && waiting.empty()) {
        shutdown(to, SHUT_WR);
        break;
      }
    }
    if (--cn->open_directions == 0) {
      std::lock_guard<std::mutex> hold(lock_);
      for (auto it = conns_.begin(); it != conns_.end(); ++it)
        if (*it == cn) {
          conns_.erase(it);
          break;
        }
    }
  }

  int target_ = -1;
  int port_ = -1;
  int listen_fd_ = -1;
  std::chrono::microseconds one_way_{0};
  std::atomic<bool> stop_{false};
  std::mutex lock_;  // guards conns_ and threads_
  std::vector<std::shared_ptr<conn>> conns_;
  std::vector<std::thread> threads_;
};

}  // namespace bench
