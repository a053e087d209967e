// Write-behind for the files the writer has installed.
//
// The writer hands over the descriptor of each file it has written and
// renamed into place. A helper thread starts the file's write-back, waits
// for it, then drops the file's pages from the system's cache and closes the
// descriptor, so installed files neither crowd the cache nor leave gigabytes
// of dirty pages for the final flush, while the writer itself never waits
// for the device unless the bytes not yet on disk pass a bound.
//
// Must not: flush anything the writer did not hand over, or fail a file
// (write-back errors surface in the install's final flush, which reports
// them).
// Threads: add() from any number of threads (the writer's workers); made and
// destroyed by the writer stage. The helper thread touches only descriptors
// it owns.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

class ins_write_behind {
 public:
  // Bounds on what may wait for write-back: bytes handed over and not yet
  // on disk, and open descriptors (kept well under the usual limit of 1024).
  static constexpr int64_t k_default_max_bytes = 256 * 1024 * 1024;
  static constexpr size_t k_max_files = 128;

  explicit ins_write_behind(int64_t max_bytes = k_default_max_bytes);
  // Finishes every file handed over (waits for its write-back, drops its
  // pages, closes it), then ends the helper. Blocks until the device has
  // those bytes.
  ~ins_write_behind();
  ins_write_behind(const ins_write_behind&) = delete;
  ins_write_behind& operator=(const ins_write_behind&) = delete;

  // Takes ownership of `fd` (a regular file open for writing, `bytes` long).
  // Returns at once unless more than the bounds already wait; it then blocks
  // until the helper has finished enough of them.
  void add(int fd, int64_t bytes);

  // Files finished so far, and the most bytes that ever waited at once
  // (tests and diagnostics).
  int64_t files_done() const;
  int64_t peak_pending_bytes() const;

 private:
  void run();

  const int64_t max_bytes_;
  mutable std::mutex lock_;
  std::condition_variable wake_helper_;
  std::condition_variable wake_writer_;
  std::deque<std::pair<int, int64_t>> queue_;  // guarded by lock_
  int64_t pending_bytes_ = 0;                  // queued or in the helper's hands; lock_
  size_t pending_files_ = 0;                   // likewise; lock_
  int64_t peak_pending_ = 0;                   // lock_
  int64_t done_ = 0;                           // lock_
  bool stop_ = false;                          // lock_
  std::thread helper_;
};
