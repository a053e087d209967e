// The writer's write-behind: every file handed over is finished (its bytes
// on disk, its descriptor closed), the bytes waiting never pass the bound
// except for one file larger than the whole bound, which still goes through.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/Installer-f/utils/ins_write_behind.h"
#include "support/scratch_dir.h"

namespace {

// A file of `n` bytes in `dir`, open for writing, as the writer hands it over.
int written_file(const std::string& path, size_t n) {
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  EXPECT_GE(fd, 0);
  const std::string body(n, 'w');
  EXPECT_EQ(write(fd, body.data(), body.size()), static_cast<ssize_t>(n));
  return fd;
}

TEST(WriteBehind, FinishesEveryFileWithinItsBound) {
  struct bound_case {
    int64_t bound;
    std::vector<size_t> sizes;
    int64_t most_waiting;  // what may wait at once at most
  };
  const std::vector<bound_case> cases = {
      {64 * 1024, std::vector<size_t>(40, 16 * 1024), 64 * 1024},
      // Larger than the whole bound: each passes alone, nothing blocks for ever.
      {1000, {300000, 5, 200000, 7}, 300000},
      {1 << 30, std::vector<size_t>(300, 100), 1 << 30},  // more files than descriptors kept
  };
  for (const bound_case& c : cases) {
    skr_test::scratch_dir dir;
    auto behind = std::make_unique<ins_write_behind>(c.bound);
    std::vector<int> fds;
    for (size_t i = 0; i < c.sizes.size(); ++i) {
      fds.push_back(written_file(dir / ("f" + std::to_string(i)), c.sizes[i]));
      behind->add(fds.back(), static_cast<int64_t>(c.sizes[i]));
    }
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (behind->files_done() < static_cast<int64_t>(fds.size()) &&
           std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(behind->files_done(), static_cast<int64_t>(fds.size()));
    EXPECT_LE(behind->peak_pending_bytes(), c.most_waiting);
    EXPECT_GT(behind->peak_pending_bytes(), 0);
    // The helper closed every descriptor it was given (nothing else opens
    // files meanwhile, so none was reused).
    for (int fd : fds) EXPECT_EQ(fcntl(fd, F_GETFD), -1) << fd;
    behind.reset();
    for (size_t i = 0; i < c.sizes.size(); ++i)
      EXPECT_EQ(skr_test::read_file(dir / ("f" + std::to_string(i))).size(), c.sizes[i]);
  }
}

}  // namespace
