// Pipeline queue throughput: one producer streams pointers through
// UTL_atomic_fifo to one consumer, at the install pipeline's capacities (400
// and 32), against the same stream through a bounded queue built from
// std::mutex and two std::condition_variable.
// Usage: bench_fifo [items]   (default 5000000)
#include "app/Installer-f/utils/fifo.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>
#include "bench_load.h"

namespace {

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The plain tool: a bounded blocking queue from the standard library.
class std_bounded_queue {
 public:
  explicit std_bounded_queue(size_t cap) : cap_(cap) {}
  void write(void* p) {
    std::unique_lock<std::mutex> l(m_);
    not_full_.wait(l, [&] { return q_.size() < cap_; });
    q_.push_back(p);
    l.unlock();
    not_empty_.notify_one();
  }
  void* read() {
    std::unique_lock<std::mutex> l(m_);
    not_empty_.wait(l, [&] { return !q_.empty(); });
    void* p = q_.front();
    q_.pop_front();
    l.unlock();
    not_full_.notify_one();
    return p;
  }

 private:
  size_t cap_;
  std::mutex m_;
  std::condition_variable not_full_, not_empty_;
  std::deque<void*> q_;
};

double run_fifo(long n, int cap) {
  UTL_atomic_fifo<void*> q(cap);
  auto t0 = std::chrono::steady_clock::now();
  std::thread producer([&] {
    for (long i = 0; i < n; ++i) q.write(&n, -1);
  });
  void* p = nullptr;
  for (long i = 0; i < n; ++i) q.read(p, -1);
  producer.join();
  return seconds_since(t0);
}

double run_std(long n, size_t cap) {
  std_bounded_queue q(cap);
  auto t0 = std::chrono::steady_clock::now();
  std::thread producer([&] {
    for (long i = 0; i < n; ++i) q.write(&n);
  });
  for (long i = 0; i < n; ++i) q.read();
  producer.join();
  return seconds_since(t0);
}

}  // namespace

int main(int argc, char** argv) {
  long n = argc > 1 ? std::atol(argv[1]) : 5000000;
  for (int cap : {400, 32}) {
    double ours = 1e9, theirs = 1e9;
    for (int run = 0; run < 3; ++run) {
      ours = std::min(ours, run_fifo(n, cap));
      theirs = std::min(theirs, run_std(n, static_cast<size_t>(cap)));
    }
    std::printf(
        "capacity %3d: UTL_atomic_fifo %7.1f ns/item   std::mutex+condition_variable %7.1f "
        "ns/item  load %s\n",
        cap, ours * 1e9 / static_cast<double>(n), theirs * 1e9 / static_cast<double>(n),
        bench::load_average().c_str());
  }
  return 0;
}
