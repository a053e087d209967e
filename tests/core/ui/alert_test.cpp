/*
 * Tests the alert path: a location string made from a source path and line, a boxed message
 * written to stderr and to the log file, and how the mode decides whether the process goes on. The
 * Alert fixture starts logging at most once, then for each test points the log stream at a new
 * file in a fresh temporary directory. It also clears the command line and unsets the native hook
 * and the thread route, and TearDown undoes all of this. Tests compare captured stderr and the log
 * file with boxes built by log_box and stderr_box; death tests expect exit status 1. The last test
 * installs a route that is taken only off the main thread and records what it receives.
 */
#include "core/ui/alert.h"
#include "core/ui/hl_init.h"
#include "core/utils/cmdline.h"
#include "core/utils/log.h"
#include "core/utils/log_internal.h"
#include "support/log_lines.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Border of every box: a plus and 79 dashes, 80 characters in all.
const std::string kRule = "+" + std::string(79, '-');

// Reads the whole file as bytes; a file that cannot be opened yields an empty string.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The seven log lines of an alert box, without their time prefix.
std::string log_box(const std::string& l1, const std::string& l2, const std::string& l3,
                    const std::string& l4, const std::string& where) {
  return "E/SYS: " + kRule + "\nE/SYS: | " + l1 + "\nE/SYS: | " + l2 + "\nE/SYS: | " + l3 +
         "\nE/SYS: | " + l4 + "\nE/SYS: | " + where + "\nE/SYS: " + kRule + "\n";
}

// The same box as stderr shows it: no level tag, and the rules carry no "| " prefix.
std::string stderr_box(const std::string& l1, const std::string& l2, const std::string& l3,
                       const std::string& l4, const std::string& where) {
  return kRule + "\n| " + l1 + "\n| " + l2 + "\n| " + l3 + "\n| " + l4 + "\n| " + where + "\n" +
         kRule + "\n";
}

class Alert : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The static flag keeps skyrend_log_start to one call even if the suite set-up runs again.
    static bool started = false;
    if (!started) skyrend_log_start();
    started = true;
  }

  void SetUp() override {
    // mkdtemp fills in the XXXXXX in place, so tmpl then names the directory it created.
    char tmpl[] = "/tmp/skr_alert_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    path_ = dir_ + "/log.txt";
    skyrend_log_reset_for_tests();
    xer.clear();
    // Truncating the new file means log_text sees only this test's output.
    xer.open(path_, std::ios::out | std::ios::trunc | std::ios::binary);
    cmdline.clear();
    MACIBM_alert_set_native_hook(nullptr);
    MACIBM_alert_set_thread_route(nullptr);
  }

  void TearDown() override {
    MACIBM_alert_set_native_hook(nullptr);
    MACIBM_alert_set_thread_route(nullptr);
    cmdline.clear();
    skyrend_log_close_stream();
    std::remove(path_.c_str());
    rmdir(dir_.c_str());
  }

  // Time prefixes are removed so the text can be compared with log_box exactly.
  std::string log_text() { return strip_log_times(read_file(path_)); }

  std::string dir_, path_;
};

// Only the part after the last slash is kept: "dir/" leaves an empty name, and so does a null
// file; the line is printed as given, negative too.
TEST(AlertLocation, FileNameAfterLastSlashAndLine) {
  EXPECT_EQ(MACIBM_alert_location("core/files/file_ops.cpp", 1266), "(file_ops.cpp:1266)");
  EXPECT_EQ(MACIBM_alert_location("plain.cpp", 0), "(plain.cpp:0)");
  EXPECT_EQ(MACIBM_alert_location("dir/", 5), "(:5)");
  EXPECT_EQ(MACIBM_alert_location(nullptr, -3), "(:-3)");
}

TEST_F(Alert, WarningWritesTheBoxAndReturns) {
  testing::internal::CaptureStderr();
  __MACIBM_alert(0, "first", "second", "", "http://example.invalid/x", alert_warning,
                 "src/thing.cpp", 77);
  // A warning returns, so the capture is read in this process.
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, stderr_box("first", "second", "", "http://example.invalid/x", "(thing.cpp:77)"));
  // The box is flushed to the file by the alert itself.
  EXPECT_EQ(log_text(),
            log_box("first", "second", "", "http://example.invalid/x", "(thing.cpp:77)"));
}

TEST_F(Alert, LanguageChooserBeforeTheWindowShowsAndLogsNothing) {
  testing::internal::CaptureStderr();
  __MACIBM_alert(0, "-", "-", "-", "-", alert_choose_language, "x.cpp", 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  // The flush is forced so that an empty file shows nothing was queued, not merely unwritten.
  skyrend_log_flush();
  EXPECT_EQ(log_text(), "");
}

TEST_F(Alert, NativeHookTakesTheJoinedLines) {
  static std::string seen_text;
  static int seen_mode = -1;
  // A hook returning true shows the box itself: stderr stays empty, yet the log still gets the
  // box.
  MACIBM_alert_set_native_hook([](const std::string& text, MACIBM_alert_mode_t mode) {
    seen_text = text;
    seen_mode = mode;
    return true;
  });
  testing::internal::CaptureStderr();
  MACIBM_alert("one", "two", "three", "four", alert_warning);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(seen_text, "one\ntwo\nthree\nfour");
  // alert_warning is passed to the hook as 1.
  EXPECT_EQ(seen_mode, 1);
  EXPECT_NE(log_text().find("E/SYS: | four\n"), std::string::npos);
}

TEST_F(Alert, ErrorEndsTheProcessWithStatus1AfterWritingTheLog) {
  // A failure, never reported as success.
  EXPECT_EXIT(__MACIBM_alert(0, "disk on fire", "l2", "l3", "", alert_error, "a/b.cpp", 12),
              ::testing::ExitedWithCode(1), "\\| disk on fire");
  // The child process of EXPECT_EXIT wrote the file, which the parent then reads.
  EXPECT_EQ(log_text(), log_box("disk on fire", "l2", "l3", "", "(b.cpp:12)"));
}

TEST_F(Alert, FatalEndsTheProcessWithStatus1AndShowsTheLocation) {
  skyrend_log_write(1, "SYS", "before the alert");  // still in the ring: the shut-down dumps it
  EXPECT_EXIT(MACIBM_alert("broken invariant", "", "", "", alert_fatal),
              ::testing::ExitedWithCode(1), "\\| \\(alert_test\\.cpp:[0-9]+\\)");
  std::string log = log_text();
  // rfind at position 0 checks that the log starts with the line written before the alert.
  EXPECT_EQ(log.rfind("I/SYS: before the alert\n", 0), 0u) << log;
  size_t at = log.find("E/SYS: | (alert_test.cpp:");
  ASSERT_NE(at, std::string::npos) << log;
  int line = 0;
  // The location carries the line of the MACIBM_alert call in this file.
  EXPECT_EQ(std::sscanf(log.c_str() + at, "E/SYS: | (alert_test.cpp:%d)\n", &line), 1);
  EXPECT_GT(line, 0);
}

TEST_F(Alert, ScriptedRunsNeverBlockAndEndErrorsWithStatus1) {
  const char* argv[] = {"installer", "--qa_script=run.txt"};
  // With --qa_script, a warning shows nothing on stderr but is still logged.
  cmdline.parse_unix(2, argv);
  testing::internal::CaptureStderr();
  MACIBM_alert("scripted warning", "", "", "", alert_warning);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "a scripted run showed an alert";
  EXPECT_NE(log_text().find("E/SYS: | scripted warning\n"), std::string::npos);

  EXPECT_EXIT(MACIBM_alert("scripted error", "", "", "", alert_error), ::testing::ExitedWithCode(1),
              "");
  EXPECT_NE(log_text().find("E/SYS: | scripted error\n"), std::string::npos);

  cmdline.clear();
  const char* fps[] = {"installer", "--fps_test=1"};
  cmdline.parse_unix(2, fps);
  // --fps_test likewise makes a fatal alert end with status 1.
  EXPECT_EXIT(MACIBM_alert("fps fatal", "", "", "", alert_fatal), ::testing::ExitedWithCode(1), "");
}

TEST_F(Alert, NestedAlertEndsTheProcessWithStatus1) {
  // An alert raised while another one is being shown (here from inside the
  // native box) shuts down whatever its mode.
  MACIBM_alert_set_native_hook([](const std::string& text, MACIBM_alert_mode_t) {
    // Only the outer text raises the inner alert, so the inner one's hook call does not recurse.
    if (text.rfind("outer", 0) == 0) MACIBM_alert("inner", "", "", "", alert_warning);
    return true;
  });
  EXPECT_EXIT(MACIBM_alert("outer", "", "", "", alert_warning), ::testing::ExitedWithCode(1), "");
  std::string log = log_text();
  EXPECT_NE(log.find("E/SYS: | inner\n"), std::string::npos) << log;
}

// ---------------------------------------------------------------------------
// Off the main thread.

struct sent_record {
  std::string l1, l4;
  int mode;
  int line;
};
std::vector<sent_record> g_sent;  // written by the worker, read after the join
pthread_t g_main_thread;

const MACIBM_alert_thread_route_t kRoute = {
    [] { return !pthread_equal(pthread_self(), g_main_thread); },
    [](const std::string& l1, const std::string&, const std::string&, const std::string& l4,
       MACIBM_alert_mode_t mode, const char*, int line) {
      g_sent.push_back({l1, l4, mode, line});
    },
};

struct worker_args {
  MACIBM_alert_mode_t mode;
  std::atomic<int> after_alert{0};
};

void* worker(void* p) {
  auto* a = static_cast<worker_args*>(p);
  __MACIBM_alert(0, "worker says", "", "", "four", a->mode, "w.cpp", 9);
  // Reached only if the alert returned to the worker.
  a->after_alert = 1;
  return p;
}

TEST_F(Alert, OffTheMainThreadAlertsAreHandedOverAndLogged) {
  g_main_thread = pthread_self();
  g_sent.clear();
  MACIBM_alert_set_thread_route(&kRoute);

  for (MACIBM_alert_mode_t mode : {alert_warning, alert_error, alert_fatal}) {
    worker_args args{mode};
    pthread_t t;
    ASSERT_EQ(pthread_create(&t, nullptr, worker, &args), 0);
    // pthread_join replaces this with the thread's return value: &args when worker returned,
    // nullptr when the alert ended the thread.
    void* result = &args;
    ASSERT_EQ(pthread_join(t, &result), 0);
    if (mode == alert_warning) {
      EXPECT_EQ(args.after_alert.load(), 1) << "a warning must let the worker go on";
      EXPECT_EQ(result, &args);
    } else {
      EXPECT_EQ(args.after_alert.load(), 0) << "mode " << mode << " must end the worker";
      EXPECT_EQ(result, nullptr);
    }
  }
  ASSERT_EQ(g_sent.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(g_sent[i].l1, "worker says");
    EXPECT_EQ(g_sent[i].l4, "four");
    // The loop's order (warning, error, fatal) gives modes 1, 2 and 3.
    EXPECT_EQ(g_sent[i].mode, i + 1);
    EXPECT_EQ(g_sent[i].line, 9);
  }
  // Each was written to the log at once, three boxes.
  std::string log = log_text();
  size_t boxes = 0;
  // Each search starts one past the previous match, so every box is counted once.
  for (size_t at = log.find("E/SYS: | worker says\n"); at != std::string::npos;
       at = log.find("E/SYS: | worker says\n", at + 1))
    ++boxes;
  EXPECT_EQ(boxes, 3u);

  // On the main thread the route is not taken.
  testing::internal::CaptureStderr();
  // On the main thread the box goes to stderr, and g_sent stays at 3.
  MACIBM_alert("main again", "", "", "", alert_warning);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("| main again"), std::string::npos);
  EXPECT_EQ(g_sent.size(), 3u);
}

}  // namespace
