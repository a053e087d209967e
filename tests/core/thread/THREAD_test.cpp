// Worker threads, the exception net, the alert queues and the thread pool, on
// real threads. Runs under ThreadSanitizer too.
#include "core/thread/THREAD.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/ui/alert.h"
#include "core/utils/cmdline.h"
#include "core/utils/log.h"

namespace {

std::ifstream* g_log_reader = nullptr;

// The log ring and a log file of our own, once per process. The file is
// unlinked at once and read back through a stream kept open on it, so no run
// (death-test children included) leaves it behind.
void ensure_log() {
  static std::once_flag once;
  std::call_once(once, [] {
    char tmpl[] = "/tmp/skr_thread_log_XXXXXX";
    const int fd = mkstemp(tmpl);
    ASSERT_GE(fd, 0);
    close(fd);
    skyrend_log_start();
    xer.open(tmpl);
    g_log_reader = new std::ifstream(tmpl);
    unlink(tmpl);
  });
}

std::string log_text() {
  skyrend_log_flush();
  g_log_reader->clear();
  g_log_reader->seekg(0);
  return std::string(std::istreambuf_iterator<char>(*g_log_reader), {});
}

// Each test starts with the thread layer up, no GL hooks and no options.
class Threads : public ::testing::Test {
 protected:
  void SetUp() override {
    ensure_log();
    cmdline.clear();
    THREAD_set_gl_hooks(nullptr);
    THREAD_init();
  }
  void TearDown() override {
    THREAD_shutdown();
    THREAD_set_gl_hooks(nullptr);
    cmdline.clear();
  }

  // Starts fn(arg) through THREAD_create and joins it.
  static void* run_and_join(void* (*fn)(void*), void* arg) {
    pthread_t h1, h2, h3;
    THREAD_create(fn, arg, &h1, &h2, &h3, 0);
    EXPECT_TRUE(pthread_equal(h1, h2) && pthread_equal(h1, h3));
    return UTL_thread_join(&h1, &h2);
  }
};

// ---------------------------------------------------------------------------
// The handshake

struct slot {
  int index;
  int seen;  // written by the thread that got this slot as its argument
};

void* record_slot(void* p) {
  auto* s = static_cast<slot*>(p);
  s->seen = s->index;
  return p;
}

// One creation per call: the start record is on this frame, at the same
// address every time, so a thread that read it after THREAD_create returned
// would see a later call's function or argument.
void create_one(slot* s, pthread_t* h) {
  pthread_t h2, h3;
  THREAD_create(&record_slot, s, h, &h2, &h3, 0);
}

TEST_F(Threads, EveryThreadRunsItsOwnFunctionAndArgument) {
  constexpr int kCreators = 4;
  constexpr int kPerCreator = 2500;
  std::vector<slot> slots(kCreators * kPerCreator);
  for (size_t i = 0; i < slots.size(); ++i) slots[i] = {static_cast<int>(i), -1};

  std::vector<std::thread> creators;
  std::atomic<int> wrong_results{0};
  for (int c = 0; c < kCreators; ++c) {
    static_assert(kPerCreator % 20 == 0);
    creators.emplace_back([&, c] {
      constexpr int kBatch = 20;  // bound the live threads; divides kPerCreator
      for (int base = 0; base < kPerCreator; base += kBatch) {
        pthread_t h[kBatch];
        for (int k = 0; k < kBatch; ++k)
          create_one(&slots[static_cast<size_t>(c * kPerCreator + base + k)], &h[k]);
        for (int k = 0; k < kBatch; ++k) {
          void* r = UTL_thread_join(&h[k], nullptr);
          if (r != &slots[static_cast<size_t>(c * kPerCreator + base + k)]) wrong_results++;
        }
      }
    });
  }
  for (auto& t : creators) t.join();

  EXPECT_EQ(wrong_results.load(), 0);
  int mismatched = 0;
  for (const slot& s : slots) mismatched += s.seen != s.index;
  EXPECT_EQ(mismatched, 0);
}

// ---------------------------------------------------------------------------
// Loader GL contexts (fake graphics layer)

struct fake_gl {
  static inline std::atomic<int> avail{0};
  static inline std::atomic<int> make_gives_context{1};
  static inline std::atomic<int> attach_succeeds{1};
  static inline std::atomic<int> made{0}, attached{0}, setups{0}, cleanups{0}, failed{0};
  static inline int context_object = 0;

  static void reset(int allow) {
    avail = allow;
    make_gives_context = 1;
    attach_succeeds = 1;
    made = attached = setups = cleanups = failed = 0;
  }
  static int threaded_avail() { return avail.load(); }
  static WIN_ogl_context* make_loader() {
    made++;
    return make_gives_context ? reinterpret_cast<WIN_ogl_context*>(&context_object) : nullptr;
  }
  static int attach(WIN_ogl_context* ctx) {
    EXPECT_EQ(ctx, reinterpret_cast<WIN_ogl_context*>(&context_object));
    attached++;
    return attach_succeeds.load();
  }
  static void setup() { setups++; }
  static void cleanup() { cleanups++; }
  static void on_failed() { failed++; }
  static constexpr THREAD_gl_hooks_t hooks = {&threaded_avail, &make_loader, &attach,
                                              &setup,          &cleanup,     &on_failed};
};

void* return_arg(void* p) {
  return p;
}

void create_with_gl(int want_gl) {
  pthread_t h1, h2, h3;
  int token = 7;
  THREAD_create(&return_arg, &token, &h1, &h2, &h3, want_gl);
  EXPECT_EQ(UTL_thread_join(&h1, &h2), &token);
}

TEST_F(Threads, LoaderContextsFollowTheDriverAndReportFailures) {
  THREAD_set_gl_hooks(&fake_gl::hooks);

  // GL on workers not allowed: nothing is asked of the graphics layer.
  fake_gl::reset(0);
  create_with_gl(1);
  EXPECT_EQ(fake_gl::made.load() + fake_gl::attached.load() + fake_gl::setups.load() +
                fake_gl::failed.load(),
            0);

  // Allowed, and the context attaches: the thread sets up its GL state.
  fake_gl::reset(1);
  create_with_gl(1);
  EXPECT_EQ(fake_gl::made.load(), 1);
  EXPECT_EQ(fake_gl::attached.load(), 1);
  EXPECT_EQ(fake_gl::setups.load(), 1);
  EXPECT_EQ(fake_gl::failed.load(), 0);

  // Not wanted: no context.
  fake_gl::reset(1);
  create_with_gl(0);
  EXPECT_EQ(fake_gl::made.load(), 0);
  EXPECT_EQ(fake_gl::failed.load(), 0);

  // The thread cannot attach it: the creator reports the failure.
  fake_gl::reset(1);
  fake_gl::attach_succeeds = 0;
  create_with_gl(1);
  EXPECT_EQ(fake_gl::setups.load(), 1);  // the state shadow is set up either way
  EXPECT_EQ(fake_gl::failed.load(), 1);

  // No context can be made: reported before and after the start.
  fake_gl::reset(1);
  fake_gl::make_gives_context = 0;
  create_with_gl(1);
  EXPECT_EQ(fake_gl::attached.load(), 0);
  EXPECT_EQ(fake_gl::failed.load(), 2);
}

// ---------------------------------------------------------------------------
// The exception net

void* throw_runtime_error(void*) {
  throw std::runtime_error("boom");
}
void* throw_warning_exce(void*) {
  throw exce_class("a warning", "second", "", "", "somewhere.cpp", 77, alert_warning);
}
void* throw_int(void*) {
  throw 42;
}
void* throw_bad_alloc(void*) {
  throw std::bad_alloc();
}

TEST_F(Threads, ExceptionsEscapingAWorkerBecomeFatalAlerts) {
  struct Case {
    void* (*fn)(void*);
    MACIBM_alert_mode_t mode;
    const char* l1;
    const char* l2;
    const char* file;
    int line;
  };
  const Case cases[] = {
      {&throw_runtime_error, alert_fatal, "Caught an unhandled C++ exception", "boom",
       "core/ui/hl_thread", 262},
      {&throw_warning_exce, alert_fatal, "a warning", "second", "somewhere.cpp", 77},  // made fatal
      {&throw_int, alert_fatal, "Caught an unhandled unknown exception", "", "core/ui/hl_thread",
       264},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.l1);
    EXPECT_EQ(run_and_join(c.fn, nullptr), nullptr);
    std::unique_ptr<exce_class> e = THREAD_take_worker_alert();
    ASSERT_TRUE(e);
    EXPECT_EQ(e->mode, c.mode);
    EXPECT_EQ(e->l1, c.l1);
    EXPECT_EQ(e->l2, c.l2);
    EXPECT_STREQ(e->file, c.file);
    EXPECT_EQ(e->line, c.line);
    EXPECT_FALSE(THREAD_take_worker_alert());
    // Logged at once, before anybody looks at the queue.
    EXPECT_NE(log_text().find(std::string("| ") + c.l1), std::string::npos);
  }

  // Out of memory: the memory alert (an error) ends the worker.
  EXPECT_EQ(run_and_join(&throw_bad_alloc, nullptr), nullptr);
  std::unique_ptr<exce_class> e = THREAD_take_worker_alert();
  ASSERT_TRUE(e);
  EXPECT_EQ(e->mode, alert_error);
}

std::atomic<int> g_after_send{0};

void* send_and_continue(void* p) {
  const auto mode = static_cast<MACIBM_alert_mode_t>(reinterpret_cast<intptr_t>(p));
  const int r = THREAD_send_exception(exce_class("sent", "", "", "", "t.cpp", 1, mode));
  g_after_send++;
  return reinterpret_cast<void*>(static_cast<intptr_t>(r) + 100);
}

TEST_F(Threads, SendExceptionByMode) {
  auto send_on_worker = [&](int mode) {
    return reinterpret_cast<intptr_t>(
        run_and_join(&send_and_continue, reinterpret_cast<void*>(static_cast<intptr_t>(mode))));
  };
  g_after_send = 0;
  EXPECT_EQ(send_on_worker(0), 100);  // returned 0: nothing done
  EXPECT_EQ(send_on_worker(4), 104);  // returned the mode
  EXPECT_EQ(send_on_worker(1), 100);  // a warning: queued, the caller goes on
  EXPECT_EQ(g_after_send.load(), 3);
  EXPECT_FALSE(THREAD_take_worker_alert());  // warnings do not go to the main thread's queue

  for (int mode : {2, 3}) {
    SCOPED_TRACE(mode);
    EXPECT_EQ(send_on_worker(mode), 0);  // the worker ended inside the call
    EXPECT_EQ(g_after_send.load(), 3);
    std::unique_ptr<exce_class> e = THREAD_take_worker_alert();
    ASSERT_TRUE(e);
    EXPECT_EQ(e->mode, mode);
    EXPECT_EQ(e->l1, "sent");
  }

  // On the main thread modes 2 and 3 queue and return.
  EXPECT_EQ(THREAD_send_exception(exce_class("main", "", "", "", "t.cpp", 2, alert_error)), 0);
  std::unique_ptr<exce_class> e = THREAD_take_worker_alert();
  ASSERT_TRUE(e);
  EXPECT_EQ(e->l1, "main");
}

void* raise_alert(void* p) {
  const auto mode = static_cast<MACIBM_alert_mode_t>(reinterpret_cast<intptr_t>(p));
  MACIBM_alert("worker alert line", "two", "", "", mode);
  return reinterpret_cast<void*>(1);
}

TEST_F(Threads, AlertsOnWorkersTravelThroughTheThreadLayer) {
  // A warning: queued, the worker goes on.
  EXPECT_EQ(run_and_join(&raise_alert, reinterpret_cast<void*>(alert_warning)),
            reinterpret_cast<void*>(1));
  EXPECT_FALSE(THREAD_take_worker_alert());

  // An error: logged at once, queued for the main thread, the worker ends.
  EXPECT_EQ(run_and_join(&raise_alert, reinterpret_cast<void*>(alert_error)), nullptr);
  std::unique_ptr<exce_class> e = THREAD_take_worker_alert();
  ASSERT_TRUE(e);
  EXPECT_EQ(e->mode, alert_error);
  EXPECT_EQ(e->l1, "worker alert line");
  EXPECT_EQ(e->l2, "two");
  EXPECT_NE(log_text().find("worker alert line"), std::string::npos);
}

TEST_F(Threads, MainThreadShowsAQueuedWorkerErrorAtItsNextFrame) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EQ(THREAD_show_worker_alerts(), 0);  // nothing waiting: nothing happens
  EXPECT_EXIT(
      {
        run_and_join(&throw_runtime_error, nullptr);
        THREAD_show_worker_alerts();
      },
      ::testing::ExitedWithCode(1), "boom");
  EXPECT_EXIT(
      {
        run_and_join(&raise_alert, reinterpret_cast<void*>(alert_error));
        THREAD_show_worker_alerts();
      },
      ::testing::ExitedWithCode(1), "worker alert line");
}

void* do_nothing(void*) {
  return nullptr;
}

// Makes every new thread ask for a stack no machine can map, then starts one.
void start_with_unmappable_stack() {
  pthread_attr_t huge;
  pthread_attr_init(&huge);
  pthread_attr_setstacksize(&huge, size_t(1) << 46);
  pthread_setattr_default_np(&huge);
  pthread_t h1, h2, h3;
  UTL_thread_create(&do_nothing, nullptr, &h1, &h2, &h3);
}

// A thread that cannot be started is fatal, with the error number as a float;
// a join that fails is a warning line and returns as if the thread had ended.
TEST_F(Threads, CreateAndJoinFailuresAreReported) {
  pthread_t self = pthread_self();
  EXPECT_EQ(UTL_thread_join(&self, &self), nullptr);  // joining oneself: EDEADLK
  EXPECT_NE(log_text().find("Warning: wait on thread cleanup failed with error " +
                            std::to_string(EDEADLK) + "\n"),
            std::string::npos);

  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        start_with_unmappable_stack();
        std::exit(0);
      },
      ::testing::ExitedWithCode(1), "\"pthread_create\" OS error.*err=[0-9]+\\.000000");
}

// ---------------------------------------------------------------------------
// Ending threads from inside: pthread_exit and cancellation unwind the stack
// with a forced unwind that the net must let through.

struct unwound_flag {
  std::atomic<int>* flag;
  ~unwound_flag() { (*flag)++; }
};

std::atomic<int> g_unwound{0};

void* exit_from_inside(void*) {
  unwound_flag guard{&g_unwound};
  UTL_thread_exit(reinterpret_cast<void*>(0x55));
}

void* wait_for_cancel(void* p) {
  unwound_flag guard{&g_unwound};
  auto* fds = static_cast<int*>(p);
  char c;
  for (;;) {
    if (read(fds[0], &c, 1) <= 0) break;  // a cancellation point; nobody writes
  }
  return nullptr;
}

TEST_F(Threads, ThreadExitAndCancellationPassThroughTheNet) {
  g_unwound = 0;
  EXPECT_EQ(run_and_join(&exit_from_inside, nullptr), reinterpret_cast<void*>(0x55));
  EXPECT_EQ(g_unwound.load(), 1);

  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  pthread_t h1, h2, h3;
  THREAD_create(&wait_for_cancel, fds, &h1, &h2, &h3, 0);
  ASSERT_EQ(pthread_cancel(h1), 0);
  EXPECT_EQ(UTL_thread_join(&h1, &h2), PTHREAD_CANCELED);
  EXPECT_EQ(g_unwound.load(), 2);
  close(fds[0]);
  close(fds[1]);

  EXPECT_FALSE(THREAD_take_worker_alert());  // neither is an alert
}

// ---------------------------------------------------------------------------
// The pool

struct counting_task : UTL_pool_task {
  UTL_semaphore* done;
  std::atomic<int>* bad_index;
  int workers;
  counting_task(UTL_semaphore* d, std::atomic<int>* b, int w) : done(d), bad_index(b), workers(w) {}
  bool do_it(int index) override {
    if (index < 1 || index > workers) (*bad_index)++;
    UTL_semaphore_inc(done);
    return true;  // the pool deletes it
  }
  const char* get_debug_name() override { return "counting"; }
};

int pool_size_for(const char* num_workers_option) {
  cmdline.clear();
  if (num_workers_option) {
    const char* argv[] = {"installer", num_workers_option};
    cmdline.parse_unix(2, argv);
  }
  THREAD_make_workers();
  const int n = g_threadpool->worker_count();
  THREAD_shutdown();
  THREAD_init();
  return n;
}

TEST_F(Threads, WorkerCountFollowsProcessorsOptionAndDriver) {
  THREAD_set_gl_hooks(&fake_gl::hooks);
  fake_gl::reset(1);

  EXPECT_EQ(pool_size_for("--num_workers=0"), 1);
  EXPECT_EQ(pool_size_for("--num_workers=3"), 3);
  EXPECT_EQ(pool_size_for("--num_workers=100"), 32);
  const int procs = UTL_count_processors();
  EXPECT_EQ(pool_size_for(nullptr), procs - 1 < 1 ? 1 : procs - 1 > 32 ? 32 : procs - 1);

  // One processor: still one worker.
  cpu_set_t saved, one;
  ASSERT_EQ(sched_getaffinity(0, sizeof saved, &saved), 0);
  CPU_ZERO(&one);
  for (int c = 0; c < CPU_SETSIZE; ++c)
    if (CPU_ISSET(c, &saved)) {
      CPU_SET(c, &one);
      break;
    }
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  const int with_one = pool_size_for(nullptr);
  ASSERT_EQ(sched_setaffinity(0, sizeof saved, &saved), 0);
  EXPECT_EQ(with_one, 1);

  // GL on workers not allowed (this program): no workers at all.
  fake_gl::reset(0);
  EXPECT_EQ(pool_size_for("--num_workers=8"), 0);
  THREAD_set_gl_hooks(nullptr);
  EXPECT_EQ(pool_size_for(nullptr), 0);

  const std::string log = log_text();
  EXPECT_NE(log.find("CPU count        : "), std::string::npos);
  EXPECT_NE(log.find("Clean exit from threads.\n"), std::string::npos);
}

TEST_F(Threads, PoolRunsEveryTaskOnAWorker) {
  THREAD_set_gl_hooks(&fake_gl::hooks);
  fake_gl::reset(1);
  UTL_semaphore* done;
  UTL_semaphore_create(&done, 0);
  std::atomic<int> bad_index{0};
  {
    UTL_threadpool pool(4);
    ASSERT_EQ(pool.worker_count(), 4);
    EXPECT_EQ(fake_gl::made.load(), 4);  // every worker asks for a loader context
    for (int i = 0; i < 200; ++i)
      pool.queue_task(new counting_task(done, &bad_index, 4), i % 3 == 0);
    for (int i = 0; i < 200; ++i) ASSERT_EQ(UTL_semaphore_dec(done, 60000), 1);
  }
  EXPECT_EQ(bad_index.load(), 0);
  UTL_semaphore_destroy(done);
}

TEST_F(Threads, PoolWithoutWorkersRunsTasksOnTheCaller) {
  UTL_semaphore* done;
  UTL_semaphore_create(&done, 0);
  std::atomic<int> bad_index{0};
  UTL_threadpool pool(0);
  // Index 0 is "the caller", outside 1..workers.
  pool.queue_task(new counting_task(done, &bad_index, 0), 0);
  EXPECT_EQ(UTL_semaphore_dec(done, 0), 1);  // already done when queue_task returned
  EXPECT_EQ(pool.pending.load(), 0);
  EXPECT_EQ(bad_index.load(), 1);
  UTL_semaphore_destroy(done);
}

// A task that holds its worker until the gate opens.
struct gated_task : UTL_pool_task {
  UTL_semaphore* started;
  UTL_semaphore* gate;
  std::atomic<int> ran{0};
  gated_task(UTL_semaphore* s, UTL_semaphore* g) : started(s), gate(g) {}
  bool do_it(int) override {
    ran++;
    if (started) UTL_semaphore_inc(started);
    if (gate) UTL_semaphore_dec(gate, -1);
    return false;  // owned by the test
  }
  const char* get_debug_name() override { return "gated"; }
};

TEST_F(Threads, DestroyingThePoolLeavesQueuedTasksUnrun) {
  THREAD_set_gl_hooks(&fake_gl::hooks);
  fake_gl::reset(1);
  UTL_semaphore *started, *gate;
  UTL_semaphore_create(&started, 0);
  UTL_semaphore_create(&gate, 0);

  auto* pool = new UTL_threadpool(2);
  gated_task busy1(started, gate), busy2(started, gate);
  pool->queue_task(&busy1, 0);
  pool->queue_task(&busy2, 0);
  ASSERT_EQ(UTL_semaphore_dec(started, 60000), 1);
  ASSERT_EQ(UTL_semaphore_dec(started, 60000), 1);  // both workers are busy

  std::vector<std::unique_ptr<gated_task>> queued;
  for (int i = 0; i < 10; ++i) {
    queued.push_back(std::make_unique<gated_task>(nullptr, nullptr));
    pool->queue_task(queued.back().get(), 0);
  }

  UTL_message_queue<UTL_pool_task*>* q = pool->queue;
  std::thread destroyer([pool] { delete pool; });
  // Wait until the stop items are in, ahead of the ten tasks.
  for (int waited = 0;; ++waited) {
    UTL_critical_section_lock(&q->lock);
    const size_t n = q->items.size();
    UTL_critical_section_unlock(&q->lock);
    if (n == 12) break;
    ASSERT_LT(waited, 60000) << "stop items never arrived";
    UTL_sleep(1);
  }
  UTL_semaphore_inc(gate);
  UTL_semaphore_inc(gate);
  destroyer.join();

  EXPECT_EQ(busy1.ran.load() + busy2.ran.load(), 2);
  for (const auto& t : queued) EXPECT_EQ(t->ran.load(), 0);
  UTL_semaphore_destroy(started);
  UTL_semaphore_destroy(gate);
}

}  // namespace
