#include "core/ui/xtim.h"
#include "core/utils/log.h"
#include "core/utils/log_internal.h"
#include "support/log_lines.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class LogRing : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static bool started = false;
    if (!started) skyrend_log_start();
    started = true;
  }

  void SetUp() override {
    char tmpl[] = "/tmp/skr_log_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    path_ = dir_ + "/log.txt";
    skyrend_log_reset_for_tests();
    xer.clear();
    xer.open(path_, std::ios::out | std::ios::trunc | std::ios::binary);
    ASSERT_TRUE(xer.is_open());
    xtim.elapsed = 0.0f;
  }

  void TearDown() override {
    skyrend_log_close_stream();
    std::remove(path_.c_str());
    rmdir(dir_.c_str());
  }

  // The file as it stands after flushing the stream (not the ring).
  std::string file_now() {
    xer.flush();
    return read_file(path_);
  }

  // One line of exactly 4096 bytes at time 0 with tag "T": prefix
  // "0:00:00.000 I/T: " (17 bytes), the message cut, then the newline.
  std::string write_full_line(char fill) {
    std::string msg(5000, fill);
    skyrend_log_write(1, "T", "%s", msg.c_str());
    return "0:00:00.000 I/T: " + std::string(4095 - 17, fill) + "\n";
  }

  std::string dir_, path_;
};

TEST_F(LogRing, LineFormat) {
  struct {
    float t;
    int priority;
    const char* tag;
    const char* message;
    const char* expect;
  } cases[] = {
      {0.0f, 3, "NET", "done", "0:00:00.000 E/NET: done\n"},
      {3725.5f, 1, "SYS", "hello", "1:02:05.500 I/SYS: hello\n"},
      {59.25f, 0, "OGL", "", "0:00:59.250 D/OGL: \n"},
      {61.0f, 2, "INS", "ends in newline\n", "0:01:01.000 W/INS: ends in newline\n"},
      {1.0f, -4, "GUI", "low", "0:00:01.000 D/GUI: low\n"},
      {1.0f, 9, "GUI", "high", "0:00:01.000 E/GUI: high\n"},
  };
  std::string expect;
  for (const auto& c : cases) {
    xtim.elapsed = c.t;
    skyrend_log_write(c.priority, c.tag, "%s", c.message);
    expect += c.expect;
  }
  skyrend_log_write(1, "SYS", "%d-%s-%.2f", 42, "x", 0.5);
  expect += "0:00:01.000 I/SYS: 42-x-0.50\n";
  skyrend_log_flush();
  EXPECT_EQ(file_now(), expect);
}

TEST_F(LogRing, LongLineIsCutTo4096BytesWithNewline) {
  std::string expect = write_full_line('a');
  ASSERT_EQ(expect.size(), 4096u);
  // A message that fills the buffer exactly and ends in a newline keeps it.
  std::string exact(4095 - 17 - 1, 'b');
  skyrend_log_write(1, "T", "%s\n", exact.c_str());
  expect += "0:00:00.000 I/T: " + exact + "\n";
  skyrend_log_flush();
  EXPECT_EQ(file_now(), expect);
}

TEST_F(LogRing, NothingReachesTheFileUntilTheRingIsFullThenTheOldestChunkOnce) {
  std::string all;
  for (int i = 0; i < 16; ++i) all += write_full_line(static_cast<char>('a' + i));
  ASSERT_EQ(all.size(), 65536u);
  EXPECT_EQ(file_now().size(), 0u);
  for (const auto& c : skyrend_log_chunk_states()) EXPECT_EQ(c.used, 16384);

  // The 65537th byte: the oldest chunk goes to the file, moves to the end of
  // the list and takes the new line from its start.
  skyrend_log_write(1, "T", "x");
  std::string tail = "0:00:00.000 I/T: x\n";
  EXPECT_EQ(file_now(), all.substr(0, 16384));
  auto states = skyrend_log_chunk_states();
  ASSERT_EQ(states.size(), 4u);
  EXPECT_EQ(states[0].id, 1);
  EXPECT_EQ(states[3].id, 0);
  EXPECT_EQ(states[3].used, static_cast<int>(tail.size()));
  EXPECT_EQ(states[3].written, 0);

  skyrend_log_flush();
  EXPECT_EQ(file_now(), all + tail);
  skyrend_log_flush();  // a second flush writes nothing
  EXPECT_EQ(file_now(), all + tail);
}

TEST_F(LogRing, RecycleAfterFlushWritesOnlyTheUnwrittenPart) {
  std::string all;
  for (int i = 0; i < 10; ++i) all += write_full_line('k');  // 2.5 chunks
  skyrend_log_flush();
  EXPECT_EQ(file_now(), all);
  for (int i = 0; i < 7; ++i) all += write_full_line('m');  // wraps: chunk 0 recycled
  EXPECT_EQ(file_now().size(), 40960u) << "a flushed chunk was written again on recycle";
  for (int i = 0; i < 8; ++i) all += write_full_line('n');  // chunks 1 and 2 recycled too
  skyrend_log_flush();
  EXPECT_EQ(file_now(), all);
}

TEST_F(LogRing, PlainTextGoesStraightToTheStream) {
  skyrend_log_write(1, "SYS", "tagged");
  skyrend_log_write_plain("plain one\n");
  skyrend_log_printf_plain("plain %s %d\n", std::string(300, 'p').c_str(), 2);
  skyrend_log_flush();
  EXPECT_EQ(file_now(),
            "plain one\nplain " + std::string(300, 'p') + " 2\n0:00:00.000 I/SYS: tagged\n");
}

TEST_F(LogRing, ManyThreadsLogWholeLinesInOrder) {
  constexpr int kThreads = 8, kLines = 3000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < kLines; ++i) {
        skyrend_log_write(i % 4, "THR", "thread %d line %d %s", t, i,
                          i % 7 == 0 ? "padding-padding" : "");
        if (i % 500 == 0) skyrend_log_flush();
      }
    });
  for (auto& th : threads) th.join();
  skyrend_log_flush();

  std::istringstream in(file_now());
  std::string line;
  std::vector<int> next(kThreads, 0);
  int count = 0;
  while (std::getline(in, line)) {
    // "H:MM:SS.sss P/THR: thread T line I " plus an optional padding word.
    size_t prefix = log_time_prefix_length(line);
    ASSERT_GT(prefix, 0u) << "torn or mixed line: " << line;
    std::string rest = line.substr(prefix);
    int t = -1, i = -1, used = 0;
    char pri = 0;
    ASSERT_EQ(std::sscanf(rest.c_str(), "%c/THR: thread %d line %d %n", &pri, &t, &i, &used), 3)
        << line;
    ASSERT_TRUE(std::string("DIWE").find(pri) != std::string::npos) << line;
    std::string tail = rest.substr(static_cast<size_t>(used));
    ASSERT_TRUE(tail.empty() || tail == "padding-padding") << "torn or mixed line: " << line;
    ASSERT_TRUE(t >= 0 && t < kThreads) << line;
    ASSERT_EQ(i, next[t]) << "thread " << t << " lost or repeated a line";
    next[t] = i + 1;
    ++count;
  }
  EXPECT_EQ(count, kThreads * kLines);
}

// In a process where the log was never started (crash-reporter mode) lines
// are dropped, not written anywhere.
TEST(LogNotStarted, LinesAreDropped) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The death-test child runs this test again from its start: it writes into
  // the folder made here, handed down in its environment, so that what it
  // wrote is what is read back below and no second folder is left behind.
  const char* inherited = std::getenv("SKR_LOG_NOT_STARTED_DIR");
  std::string dir;
  if (inherited != nullptr) {
    dir = inherited;
  } else {
    const char* t = std::getenv("TMPDIR");
    std::string tmpl = std::string(t != nullptr && t[0] == '/' ? t : "/tmp") + "/skr_log_ns_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir = tmpl;
    setenv("SKR_LOG_NOT_STARTED_DIR", dir.c_str(), 1);
  }
  std::string path = dir + "/log.txt";
  EXPECT_EXIT(
      {
        xer.open(path, std::ios::out | std::ios::trunc);
        skyrend_log_write(1, "SYS", "never");
        skyrend_log_flush();
        skyrend_log_close_stream();
        std::exit(skyrend_log_chunk_states().empty() ? 7 : 1);
      },
      ::testing::ExitedWithCode(7), "");
  unsetenv("SKR_LOG_NOT_STARTED_DIR");
  EXPECT_EQ(access(path.c_str(), F_OK), 0) << "the child did not open the log in " << dir;
  EXPECT_EQ(read_file(path), "");
  std::remove(path.c_str());
  rmdir(dir.c_str());
}

}  // namespace

TEST(LogEscape, ControlBytesBecomeHexEscapesEverythingElseStays) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"plain/path with blanks.txt", "plain/path with blanks.txt"},
      {"", ""},
      {"a\nb", "a\\x0ab"},
      {"\r\t\x1b[31m", "\\x0d\\x09\\x1b[31m"},
      {std::string("nul\0end", 7), "nul\\x00end"},
      {"del\x7f", "del\\x7f"},
      {"\xc3\xa9t\xc3\xa9 \xe2\x82\xac", "\xc3\xa9t\xc3\xa9 \xe2\x82\xac"},  // UTF-8 kept
      {"back\\slash", "back\\slash"},
  };
  for (const auto& c : cases) EXPECT_EQ(skyrend_log_escape(c.in), c.out) << c.in;
}
