#include "core/thread/UTL_threads.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <errno.h>
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/interrupting_signal.h"

namespace {

using clock_type = std::chrono::steady_clock;

double ms_since(clock_type::time_point t0) {
  return std::chrono::duration<double, std::milli>(clock_type::now() - t0).count();
}

// The shortest of several timed runs of f, in ms. A call that blocks is slow
// every time; a loaded machine that preempts the test only now and then
// cannot make all of the runs slow.
template <class F>
double fastest_ms(F f, int runs = 5) {
  double best = 1e300;
  for (int i = 0; i < runs; ++i) {
    auto t0 = clock_type::now();
    f();
    best = std::min(best, ms_since(t0));
  }
  return best;
}

struct sem_holder {
  UTL_semaphore* s = nullptr;
  explicit sem_holder(int initial) { UTL_semaphore_create(&s, initial); }
  ~sem_holder() { UTL_semaphore_destroy(s); }
};

// The units a semaphore holds free.
int units(UTL_semaphore* s) {
  int value = -1;
  sem_getvalue(&s->kernel_semaphore, &value);
  return value;
}

// The state letter of a thread of this process ('S' while it sleeps in a
// blocking call), from /proc.
char thread_state(pid_t tid) {
  FILE* f = std::fopen(("/proc/self/task/" + std::to_string(tid) + "/stat").c_str(), "r");
  if (!f) return '?';
  char line[512] = {};
  const size_t n = std::fread(line, 1, sizeof line - 1, f);
  std::fclose(f);
  const char* close = std::strrchr(line, ')');  // the name may hold blanks
  return n > 0 && close && close[1] == ' ' ? close[2] : '?';
}

// Test hooks on the kernel waits of the semaphore. This program's own
// definitions of sem_clockwait and sem_wait come before the C library's (or a
// sanitizer's), pass every call through, and on a thread that armed them run
// one action as that thread's timed wait runs out (before its caller hears of
// it), and one as that thread then enters a kernel wait again. That makes a
// moment reachable which is otherwise a matter of luck. They also count the
// timed waits that a signal cut short.
struct wait_hooks {
  std::function<void()> on_time_out;    // once, after the first timed-out wait
  std::function<void()> on_wait_after;  // once, at the next kernel wait after it
  bool timed_out = false;
  int interrupted = 0;  // timed kernel waits that returned EINTR
};
thread_local wait_hooks* t_hooks = nullptr;

void run_once(std::function<void()>& action) {
  std::function<void()> run;
  run.swap(action);
  if (run) run();
}

}  // namespace

extern "C" int sem_clockwait(sem_t* sem, clockid_t clock, const timespec* deadline) {
  using fn = int (*)(sem_t*, clockid_t, const timespec*);
  static const fn real = reinterpret_cast<fn>(dlsym(RTLD_NEXT, "sem_clockwait"));
  if (t_hooks && t_hooks->timed_out) run_once(t_hooks->on_wait_after);
  const int result = real(sem, clock, deadline);
  if (result != 0 && errno == EINTR && t_hooks) ++t_hooks->interrupted;
  if (result != 0 && errno == ETIMEDOUT && t_hooks && !t_hooks->timed_out) {
    t_hooks->timed_out = true;
    run_once(t_hooks->on_time_out);
    errno = ETIMEDOUT;
  }
  return result;
}

extern "C" int sem_wait(sem_t* sem) {
  using fn = int (*)(sem_t*);
  static const fn real = reinterpret_cast<fn>(dlsym(RTLD_NEXT, "sem_wait"));
  if (t_hooks && t_hooks->timed_out) run_once(t_hooks->on_wait_after);
  return real(sem);
}

namespace {

void ignore_signal(int) {}

template <class T>
struct queue_holder {
  UTL_message_queue<T>* q = UTL_message_queue_make<T>();
  ~queue_holder() { UTL_message_queue_discard(q); }
};

std::vector<intptr_t> drain(UTL_message_queue<void*>* q) {
  std::vector<intptr_t> out;
  while (void* p = UTL_message_queue_read(q, 0)) out.push_back(reinterpret_cast<intptr_t>(p));
  return out;
}

void* item(intptr_t v) {
  return reinterpret_cast<void*>(v);
}

}  // namespace

TEST(CriticalSection, ExcludesUnderContention) {
  int cs;
  UTL_critical_section_create(&cs);
  long counter = 0;  // plain: only the lock protects it
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) {
        UTL_critical_section_holder hold(&cs);
        ++counter;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter, 8 * 20000);
  EXPECT_EQ(cs, 0);
  UTL_critical_section_destroy(&cs);
}

TEST(Semaphore, PollsNeverGoBelowZero) {
  sem_holder h(3);
  EXPECT_EQ(UTL_semaphore_dec(h.s, 0), 1);
  EXPECT_EQ(UTL_semaphore_dec(h.s, 0), 1);
  EXPECT_EQ(UTL_semaphore_dec(h.s, 0), 1);
  EXPECT_LT(fastest_ms([&] { EXPECT_EQ(UTL_semaphore_dec(h.s, 0), 0); }), 50.0);
  EXPECT_EQ(units(h.s), 0);
}

TEST(Semaphore, TimedWaitRunsOutAndLeavesNothingOwed) {
  sem_holder h(0);
  auto t0 = clock_type::now();
  EXPECT_EQ(UTL_semaphore_dec(h.s, 100), 0);
  double waited = ms_since(t0);
  EXPECT_GE(waited, 95.0);
  EXPECT_LT(waited, 5000.0);
  EXPECT_EQ(units(h.s), 0);
  // The next increment is a free unit, not a wake-up for a waiter that left.
  UTL_semaphore_inc(h.s);
  EXPECT_EQ(units(h.s), 1);
  EXPECT_EQ(UTL_semaphore_dec(h.s, 0), 1);
  EXPECT_EQ(units(h.s), 0);
}

TEST(Semaphore, TimedWaitReturnsEarlyWhenAUnitArrives) {
  sem_holder h(0);
  std::thread giver([&] {
    UTL_sleep(30);
    UTL_semaphore_inc(h.s);
  });
  auto t0 = clock_type::now();
  EXPECT_EQ(UTL_semaphore_dec(h.s, 20000), 1);
  EXPECT_LT(ms_since(t0), 15000.0);
  giver.join();
  EXPECT_EQ(units(h.s), 0);
}

TEST(Semaphore, ForeverWaitBlocksUntilIncrement) {
  sem_holder h(0);
  std::atomic<int> got{0};
  std::atomic<pid_t> tid{0};
  std::thread waiter([&] {
    tid = gettid();
    got = UTL_semaphore_dec(h.s, -1);
  });
  // The waiter is asleep in its wait (or the test gives up after a minute).
  while (tid.load() == 0) std::this_thread::yield();
  auto t0 = clock_type::now();
  while (thread_state(tid.load()) != 'S' && ms_since(t0) < 60000.0) std::this_thread::yield();
  EXPECT_EQ(thread_state(tid.load()), 'S');
  EXPECT_EQ(got.load(), 0);
  UTL_semaphore_inc(h.s);
  waiter.join();
  EXPECT_EQ(got.load(), 1);
  EXPECT_EQ(units(h.s), 0);
}

// An older timed waiter runs out of time just as an increment arrives, and a
// newer timed waiter takes that unit before the older one settles. The older
// one still returns by its time-out, and the unit is taken exactly once (by
// the newer waiter).
TEST(Semaphore, AnOlderTimedWaiterKeepsItsTimeOutWhenANewerOneTakesTheUnit) {
  sem_holder h(0);
  constexpr int kOlderMs = 200;
  std::atomic<int> newer_got{-1};
  auto newer_waiter_takes = [&] {
    std::thread newer([&] { newer_got = UTL_semaphore_dec(h.s, 10000); });
    newer.join();
  };
  std::atomic<int> older_got{-1};
  std::atomic<bool> older_back{false};
  std::atomic<double> older_ms{0.0};
  std::thread older([&] {
    wait_hooks hooks;
    hooks.on_time_out = [&] {
      std::thread giver([&] { UTL_semaphore_inc(h.s); });
      giver.join();
    };
    hooks.on_wait_after = newer_waiter_takes;
    t_hooks = &hooks;
    auto t0 = clock_type::now();
    older_got = UTL_semaphore_dec(h.s, kOlderMs);
    older_ms = ms_since(t0);
    t_hooks = nullptr;
    older_back = true;
  });
  // Scheduling may add to the time-out, but not a wait for a unit that is
  // not coming.
  auto t0 = clock_type::now();
  while (!older_back.load() && ms_since(t0) < kOlderMs + 10000.0) UTL_sleep(1);
  const bool back_in_time = older_back.load();
  int rescue = 0;
  if (!back_in_time) {
    UTL_semaphore_inc(h.s);  // let it go, so that the test ends
    rescue = 1;
  }
  older.join();
  ASSERT_TRUE(back_in_time) << "the older waiter overstayed its " << kOlderMs << " ms time-out";
  EXPECT_GE(older_ms.load(), kOlderMs - 5.0);
  EXPECT_EQ(older_got.load(), 0);
  // Where the older wait ended without entering the kernel again, the newer
  // waiter comes now, and finds the unit.
  if (newer_got.load() == -1) newer_waiter_takes();
  EXPECT_EQ(newer_got.load(), 1);
  EXPECT_EQ(units(h.s), 0);
  EXPECT_EQ(rescue, 0);
}

// A timed wait that signals interrupt every 50 ms (a handler without
// SA_RESTART, so each one ends the kernel wait with EINTR) takes up its wait
// again with the same deadline: it ends neither at the first signal nor never,
// as a wait that started its whole time-out again after each signal would.
// Rounds go on until three of them saw their wait interrupted (a loaded
// machine may deliver a round's signals only after its wait).
TEST(Semaphore, TimedWaitKeepsItsDeadlineThroughSignals) {
  constexpr int kMs = 300;
  const skr_test::interrupting_signal sig(ignore_signal);
  int rounds_interrupted = 0;
  for (int round = 0; round < 40 && rounds_interrupted < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    sem_holder h(0);
    std::atomic<int> got{-1};
    std::atomic<int> interrupted{0};
    std::atomic<double> waited_ms{0.0};
    std::atomic<bool> back{false};
    std::thread waiter([&] {
      wait_hooks hooks;
      t_hooks = &hooks;
      auto t0 = clock_type::now();
      got = UTL_semaphore_dec(h.s, kMs);
      waited_ms = ms_since(t0);
      t_hooks = nullptr;
      interrupted = hooks.interrupted;
      back = true;
    });
    // Signals for as long as the wait lasts; scheduling may add to the
    // time-out, but not ten seconds.
    auto t0 = clock_type::now();
    while (!back.load() && ms_since(t0) < kMs + 10000.0) {
      UTL_sleep(50);
      if (!back.load()) pthread_kill(waiter.native_handle(), SIGUSR1);
    }
    const bool back_in_time = back.load();
    if (!back_in_time) UTL_semaphore_inc(h.s);  // let it go, so that the test ends
    waiter.join();
    ASSERT_TRUE(back_in_time) << "the wait overstayed its " << kMs << " ms time-out by 10 s";
    EXPECT_EQ(got.load(), 0);
    ASSERT_GE(waited_ms.load(), kMs - 1.0)
        << "the wait ended early after " << interrupted.load() << " interruptions";
    EXPECT_EQ(units(h.s), 0);
    if (interrupted.load() > 0) ++rounds_interrupted;
  }
  EXPECT_EQ(rounds_interrupted, 3);
}

// Producers and consumers with every kind of time-out: each unit given is
// taken exactly once, nothing is left over, and every consumer gets back
// from its waits once the producers are done.
TEST(Semaphore, StressConservesUnits) {
  sem_holder h(0);
  constexpr int kProducers = 4, kConsumers = 6, kPerProducer = 4000;
  std::atomic<int> taken{0};
  std::atomic<bool> producing{true};
  std::atomic<int> consumers_done{0};
  std::vector<std::thread> threads;
  for (int c = 0; c < kConsumers; ++c)
    threads.emplace_back([&, c] {
      const int ms = c % 3 == 0 ? 0 : (c % 3 == 1 ? 1 : 3);
      for (;;) {
        if (UTL_semaphore_dec(h.s, ms)) {
          taken.fetch_add(1);
        } else if (!producing.load() && units(h.s) == 0) {
          break;
        }
      }
      consumers_done.fetch_add(1);
    });
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p)
    producers.emplace_back([&] {
      for (int i = 0; i < kPerProducer; ++i) {
        UTL_semaphore_inc(h.s);
        if (i % 64 == 0) std::this_thread::yield();
      }
    });
  for (auto& t : producers) t.join();
  producing = false;
  // Every consumer's last wait is at most 3 ms: a minute is far more than
  // any scheduling delay, and only a wait that never ends reaches it.
  auto t0 = clock_type::now();
  while (consumers_done.load() < kConsumers && ms_since(t0) < 60000.0) UTL_sleep(1);
  const int stuck = kConsumers - consumers_done.load();
  for (int i = 0; i < stuck; ++i) UTL_semaphore_inc(h.s);  // let them go, so that the test ends
  for (auto& t : threads) t.join();
  ASSERT_EQ(stuck, 0) << "consumers still waiting a minute after the last unit";
  // Whatever the consumers left behind is still there, exactly once.
  int left = 0;
  while (UTL_semaphore_dec(h.s, 0)) ++left;
  EXPECT_EQ(taken.load() + left, kProducers * kPerProducer);
  EXPECT_EQ(units(h.s), 0);
}

// A waiter whose time-out runs out just as a unit arrives: whichever way each
// round goes, the unit is either taken by the waiter or left in the
// semaphore, exactly once.
TEST(Semaphore, IncrementRacingATimeOutIsCountedOnce) {
  sem_holder h(0);
  int taken = 0;
  for (int round = 0; round < 400; ++round) {
    std::atomic<bool> go{false};
    std::thread giver([&] {
      while (!go.load()) std::this_thread::yield();
      UTL_sleep(1);
      UTL_semaphore_inc(h.s);
    });
    go = true;
    int got = UTL_semaphore_dec(h.s, 1);
    giver.join();
    taken += got;
    int left = units(h.s);
    ASSERT_EQ(got + left, 1) << "round " << round;
    if (left) {
      ASSERT_EQ(UTL_semaphore_dec(h.s, 0), 1);
    }
  }
  RecordProperty("taken_by_waiter", taken);
}

TEST(MessageQueue, ReadTimeouts) {
  queue_holder<void*> h;
  EXPECT_LT(fastest_ms([&] { EXPECT_EQ(UTL_message_queue_read(h.q, 0), nullptr); }), 50.0);

  auto t0 = clock_type::now();
  EXPECT_EQ(UTL_message_queue_read(h.q, 100), nullptr);
  EXPECT_GE(ms_since(t0), 95.0);

  std::thread writer([&] {
    UTL_sleep(30);
    UTL_message_queue_write(h.q, item(7));
  });
  EXPECT_EQ(UTL_message_queue_read(h.q, -1), item(7));
  writer.join();
}

TEST(MessageQueue, OrderAndMultiWriteAtBothEnds) {
  queue_holder<void*> h;
  void* abc[3] = {item(1), item(2), item(3)};

  UTL_message_queue_write(h.q, item(10));
  UTL_message_queue_write(h.q, item(11));
  UTL_message_queue_multi_write(h.q, abc, 3, 1);
  EXPECT_EQ(drain(h.q), (std::vector<intptr_t>{1, 2, 3, 10, 11}));

  UTL_message_queue_write(h.q, item(10));
  UTL_message_queue_write(h.q, item(11));
  UTL_message_queue_multi_write(h.q, abc, 3, 0);
  EXPECT_EQ(drain(h.q), (std::vector<intptr_t>{10, 11, 1, 2, 3}));

  UTL_message_queue_multi_write(h.q, abc, 0, 1);
  EXPECT_EQ(units(h.q->available), 0);
  EXPECT_TRUE(drain(h.q).empty());
}

TEST(MessageQueue, ConcurrentWritersAndReadersLoseNothing) {
  queue_holder<void*> h;
  constexpr int kWriters = 4, kReaders = 4, kPer = 3000;
  std::vector<std::atomic<int>> seen(kWriters * kPer + 1);
  std::vector<std::thread> readers;
  for (int r = 0; r < kReaders; ++r)
    readers.emplace_back([&] {
      for (;;) {
        void* p = UTL_message_queue_read(h.q, -1);
        intptr_t v = reinterpret_cast<intptr_t>(p);
        if (v == -1) return;  // stop item
        seen[v].fetch_add(1);
      }
    });
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w)
    writers.emplace_back([&, w] {
      for (int i = 0; i < kPer; i += 2) {
        intptr_t a = 1 + w * kPer + i;
        if (i % 4 == 0) {
          void* two[2] = {item(a), item(a + 1)};
          UTL_message_queue_multi_write(h.q, two, 2, i % 8 == 0);
        } else {
          UTL_message_queue_write(h.q, item(a));
          UTL_message_queue_write(h.q, item(a + 1));
        }
      }
    });
  for (auto& t : writers) t.join();
  std::vector<void*> stops(kReaders, item(-1));
  UTL_message_queue_multi_write(h.q, stops.data(), kReaders, 0);
  for (auto& t : readers) t.join();
  for (int v = 1; v <= kWriters * kPer; ++v) ASSERT_EQ(seen[v].load(), 1) << "item " << v;
  EXPECT_TRUE(h.q->items.empty());
}

TEST(ThreadUtilities, SleepAndProcessorCount) {
  EXPECT_LT(fastest_ms([] {
              UTL_sleep(0);
              UTL_sleep(-5);
            }),
            50.0);
  auto t0 = clock_type::now();
  UTL_sleep(40);
  EXPECT_GE(ms_since(t0), 39.0);

  FILE* p = popen("nproc", "r");
  ASSERT_NE(p, nullptr);
  int n = 0;
  ASSERT_EQ(fscanf(p, "%d", &n), 1);
  pclose(p);
  EXPECT_EQ(UTL_count_processors(), n);

  EXPECT_TRUE(pthread_equal(UTL_get_current_thread(), pthread_self()));
  pthread_t other{};
  std::thread t([&] { other = UTL_get_current_thread(); });
  t.join();
  EXPECT_FALSE(pthread_equal(other, pthread_self()));
}
