#include "app/Installer-f/utils/ins_write_behind.h"

#include <fcntl.h>
#include <unistd.h>

#include <vector>

ins_write_behind::ins_write_behind(int64_t max_bytes)
    : max_bytes_(max_bytes > 0 ? max_bytes : 1), helper_([this] { run(); }) {}

ins_write_behind::~ins_write_behind() {
  {
    std::lock_guard<std::mutex> g(lock_);
    stop_ = true;
  }
  wake_helper_.notify_one();
  helper_.join();
}

void ins_write_behind::add(int fd, int64_t bytes) {
  if (bytes < 0) bytes = 0;
  std::unique_lock<std::mutex> g(lock_);
  // A file larger than the whole bound still goes in once nothing waits.
  wake_writer_.wait(g, [&] {
    return pending_files_ == 0 ||
           (pending_bytes_ + bytes <= max_bytes_ && pending_files_ < k_max_files);
  });
  queue_.emplace_back(fd, bytes);
  pending_bytes_ += bytes;
  pending_files_ += 1;
  if (pending_bytes_ > peak_pending_) peak_pending_ = pending_bytes_;
  g.unlock();
  wake_helper_.notify_one();
}

int64_t ins_write_behind::files_done() const {
  std::lock_guard<std::mutex> g(lock_);
  return done_;
}

int64_t ins_write_behind::peak_pending_bytes() const {
  std::lock_guard<std::mutex> g(lock_);
  return peak_pending_;
}

void ins_write_behind::run() {
  std::vector<std::pair<int, int64_t>> batch;
  for (;;) {
    {
      std::unique_lock<std::mutex> g(lock_);
      wake_helper_.wait(g, [&] { return stop_ || !queue_.empty(); });
      if (queue_.empty()) return;  // stop_ and nothing left
      batch.assign(queue_.begin(), queue_.end());
      queue_.clear();
    }
    // Start the write-back of the whole batch first, so the device works on
    // all of it while we wait for the first file.
    for (const auto& f : batch) (void)sync_file_range(f.first, 0, 0, SYNC_FILE_RANGE_WRITE);
    for (const auto& f : batch) {
      (void)sync_file_range(
          f.first, 0, 0,
          SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
      // The pages are clean now: they can go.
      (void)posix_fadvise(f.first, 0, 0, POSIX_FADV_DONTNEED);
      (void)close(f.first);
      {
        std::lock_guard<std::mutex> g(lock_);
        pending_bytes_ -= f.second;
        pending_files_ -= 1;
        done_ += 1;
      }
      // Every waiting writer looks again: the room may fit one and not another.
      wake_writer_.notify_all();
    }
    batch.clear();
  }
}
