// Another party racing an install: a thread that exchanges two entries of
// the disk (renameat2 with RENAME_EXCHANGE, so each name always holds one of
// the two) over and over until it is stopped, as a process that keeps
// swapping a folder for a link would. Header-only.
#pragma once

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <thread>
#include <utility>

namespace skr_test {

class entry_swapper {
 public:
  entry_swapper(std::string a, std::string b) : a_(std::move(a)), b_(std::move(b)) {
    thread_ = std::thread([this] {
      while (!stop_.load()) {
        if (syscall(SYS_renameat2, AT_FDCWD, a_.c_str(), AT_FDCWD, b_.c_str(), RENAME_EXCHANGE) !=
            0) {
          error_.store(errno);
          return;
        }
        swaps_.fetch_add(1);
      }
    });
  }
  ~entry_swapper() { stop(); }
  entry_swapper(const entry_swapper&) = delete;
  entry_swapper& operator=(const entry_swapper&) = delete;

  // Ends the exchanges; the entries stay as the last one left them.
  void stop() {
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
  }
  // Waits (bounded by the test's own time limit) until the first exchange
  // is done, or the thread has given up.
  bool started() {
    while (swaps_.load() == 0 && error_.load() == 0) std::this_thread::yield();
    return error_.load() == 0;
  }
  // The errno of the exchange that failed and ended the thread, else 0.
  int error() const { return error_.load(); }
  long swaps() const { return swaps_.load(); }

 private:
  std::string a_, b_;
  std::atomic<bool> stop_{false};
  std::atomic<int> error_{0};
  std::atomic<long> swaps_{0};
  std::thread thread_;
};

}  // namespace skr_test
