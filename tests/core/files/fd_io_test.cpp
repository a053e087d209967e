// The whole-buffer transfers every writer and reader of files goes through:
// over pipes whose calls come back short and are cut by signals, and on real
// files at a full disk (the device that always is, and the file-size limit
// standing in for one) and at the end of the file.
#include "core/files/fd_io.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "core/files/err_code.h"
#include "support/interrupting_signal.h"
#include "support/scratch_dir.h"

namespace {

std::string pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + i / 4093) & 0xFF);
  return s;
}

std::atomic<int> s_signals{0};
void count_signal(int) {
  s_signals.fetch_add(1, std::memory_order_relaxed);
}

// Sends SIGUSR1 to `target` every few microseconds until `done`.
void pester(pthread_t target, const std::atomic<bool>& done) {
  while (!done.load()) {
    pthread_kill(target, SIGUSR1);
    std::this_thread::sleep_for(std::chrono::microseconds(20));
  }
}

struct pipe_pair {
  int fd[2] = {-1, -1};
  pipe_pair() {
    if (pipe2(fd, O_CLOEXEC) == 0) fcntl(fd[1], F_SETPIPE_SZ, 4096);  // the smallest: many waits
  }
  ~pipe_pair() {
    close_end(0);
    close_end(1);
  }
  void close_end(int i) {
    if (fd[i] >= 0) close(fd[i]);
    fd[i] = -1;
  }
};

// Writing and reading a buffer far larger than the pipe: every call that
// moves part of it, or that a signal cuts short, is followed by the next
// until all of it has moved, in order.
TEST(FdIo, PipeTransfersGoOnAfterShortCountsAndSignals) {
  const std::string data = pattern(size_t{1} << 20);
  const skr_test::interrupting_signal sig(count_signal);

  {
    SCOPED_TRACE("write");
    pipe_pair p;
    ASSERT_GE(p.fd[0], 0);
    s_signals = 0;
    std::atomic<bool> done{false};
    err_code_t result = 1;
    std::thread writer([&] {
      result = FILE_write_all(p.fd[1], data.data(), data.size());
      done = true;
      p.close_end(1);  // the reader sees the end of the input whatever happened
    });
    std::thread signals(pester, writer.native_handle(), std::cref(done));
    std::string got;
    std::vector<char> piece(1500);
    for (;;) {  // a slow reader: the writer waits on a full pipe again and again
      const ssize_t n = read(p.fd[0], piece.data(), piece.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got.append(piece.data(), static_cast<size_t>(n));
      if (got.size() == data.size()) break;
      std::this_thread::sleep_for(std::chrono::microseconds(30));
    }
    writer.join();
    signals.join();
    EXPECT_EQ(result, 0u);
    EXPECT_TRUE(got == data) << got.size() << " of " << data.size() << " bytes, in order";
    EXPECT_GT(s_signals.load(), 0);
  }

  {
    SCOPED_TRACE("read");
    pipe_pair p;
    ASSERT_GE(p.fd[0], 0);
    const sighandler_t old_pipe = signal(SIGPIPE, SIG_IGN);
    s_signals = 0;
    std::atomic<bool> done{false};
    std::string got(data.size() + 10, '\0');
    ssize_t n = -2;
    std::thread reader([&] {
      n = FILE_read_full(p.fd[0], got.data(), got.size());
      done = true;
      p.close_end(0);  // a reader that gave up early fails the writes below
    });
    std::thread signals(pester, reader.native_handle(), std::cref(done));
    for (size_t at = 0; at < data.size(); at += 1500) {  // the bytes come in pieces
      const size_t k = std::min<size_t>(1500, data.size() - at);
      if (FILE_write_all(p.fd[1], data.data() + at, k) != 0) {
        ADD_FAILURE() << "the reader stopped before " << at << " bytes";
        break;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(30));
    }
    p.close_end(1);  // the end of the input: the read stops short of what it asked for
    reader.join();
    signals.join();
    signal(SIGPIPE, old_pipe);
    ASSERT_EQ(n, static_cast<ssize_t>(data.size()));
    got.resize(data.size());
    EXPECT_TRUE(got == data) << "bytes out of order";
    EXPECT_GT(s_signals.load(), 0);
  }
}

// A full disk is the family-4 code of the system's error, never success: the
// device that is always full gives ENOSPC; a write that reaches the file-size
// limit stores what fits, and the next call's EFBIG is the result. Reads stop
// at the end of the file with the count they got, and -1 on a failure.
TEST(FdIo, FullDiskAndEndOfFile) {
  const skr_test::scratch_dir dir;
  const std::string data = pattern(300000);

  {
    SCOPED_TRACE("the full device");
    const int fd = open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(FILE_write_all(fd, data.data(), data.size()), err_from_errno(ENOSPC));
    EXPECT_EQ(FILE_pwrite_all(fd, data.data(), data.size(), 10), err_from_errno(ENOSPC));
    EXPECT_EQ(FILE_write_all(fd, data.data(), 0), 0u);  // nothing to write: nothing to fail on
    close(fd);
    EXPECT_EQ(error_str(err_from_errno(ENOSPC)),
              "No space left on device. Perhaps your hard drive is full");
  }

  const std::string path = dir / "f";
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  {
    SCOPED_TRACE("the file-size limit");
    const skr_test::file_size_limit limit(200000);
    ASSERT_TRUE(limit.ok());
    EXPECT_EQ(FILE_write_all(fd, data.data(), data.size()), err_from_errno(EFBIG));
    EXPECT_EQ(skr_test::read_file(path), data.substr(0, 200000));
    EXPECT_EQ(FILE_pwrite_all(fd, data.data(), 1000, 199500), err_from_errno(EFBIG));
    EXPECT_EQ(skr_test::read_file(path).substr(199500), data.substr(0, 500));
    EXPECT_EQ(FILE_pwrite_all(fd, data.data() + 7, 100, 7), 0u);
  }
  EXPECT_EQ(skr_test::read_file(path), data.substr(0, 199500) + data.substr(0, 500));

  std::string got(1000, '\0');
  EXPECT_EQ(FILE_pread_full(fd, got.data(), 1000, 199000), 1000);
  EXPECT_EQ(got, data.substr(199000, 500) + data.substr(0, 500));
  EXPECT_EQ(FILE_pread_full(fd, got.data(), 1000, 199900), 100);  // the file ends
  EXPECT_EQ(got.substr(0, 100), data.substr(400, 100));
  EXPECT_EQ(FILE_pread_full(fd, got.data(), 1000, 300000), 0);
  ASSERT_EQ(lseek(fd, 199990, SEEK_SET), 199990);
  EXPECT_EQ(FILE_read_full(fd, got.data(), 1000), 10);
  EXPECT_EQ(got.substr(0, 10), data.substr(490, 10));
  EXPECT_EQ(FILE_read_full(fd, got.data(), 1000), 0);
  close(fd);

  errno = 0;
  EXPECT_EQ(FILE_read_full(-1, got.data(), 10), -1);  // a failure, with its errno
  EXPECT_EQ(errno, EBADF);
  EXPECT_EQ(FILE_pread_full(-1, got.data(), 10, 0), -1);
  EXPECT_EQ(FILE_write_all(-1, got.data(), 10), err_from_errno(EBADF));
  EXPECT_EQ(FILE_pwrite_all(-1, got.data(), 10, 0), err_from_errno(EBADF));
}

}  // namespace
