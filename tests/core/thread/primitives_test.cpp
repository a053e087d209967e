#include "core/thread/UTL_threads.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdint>
#include <thread>
#include <vector>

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
  EXPECT_EQ(h.s->count.load(), 0);
}

TEST(Semaphore, TimedWaitRunsOutAndTakesItsClaimBack) {
  sem_holder h(0);
  auto t0 = clock_type::now();
  EXPECT_EQ(UTL_semaphore_dec(h.s, 100), 0);
  double waited = ms_since(t0);
  EXPECT_GE(waited, 95.0);
  EXPECT_LT(waited, 5000.0);
  EXPECT_EQ(h.s->count.load(), 0);
  // The next increment is a free unit, not a wake-up for a waiter that left.
  UTL_semaphore_inc(h.s);
  EXPECT_EQ(h.s->count.load(), 1);
  int kernel = -1;
  sem_getvalue(&h.s->kernel_semaphore, &kernel);
  EXPECT_EQ(kernel, 0);
  EXPECT_EQ(UTL_semaphore_dec(h.s, 0), 1);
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
  EXPECT_EQ(h.s->count.load(), 0);
}

TEST(Semaphore, ForeverWaitBlocksUntilIncrement) {
  sem_holder h(0);
  std::atomic<int> got{0};
  std::thread waiter([&] { got = UTL_semaphore_dec(h.s, -1); });
  // The waiter has announced itself once the count went negative.
  while (h.s->count.load() != -1) std::this_thread::yield();
  EXPECT_EQ(got.load(), 0);
  UTL_semaphore_inc(h.s);
  waiter.join();
  EXPECT_EQ(got.load(), 1);
  EXPECT_EQ(h.s->count.load(), 0);
}

// Producers and consumers with every kind of time-out: each unit given is
// taken exactly once, and nothing is left over or owed afterwards.
TEST(Semaphore, StressConservesUnits) {
  sem_holder h(0);
  constexpr int kProducers = 4, kConsumers = 6, kPerProducer = 4000;
  std::atomic<int> taken{0};
  std::atomic<bool> producing{true};
  std::vector<std::thread> threads;
  for (int c = 0; c < kConsumers; ++c)
    threads.emplace_back([&, c] {
      const int ms = c % 3 == 0 ? 0 : (c % 3 == 1 ? 1 : 3);
      for (;;) {
        if (UTL_semaphore_dec(h.s, ms)) {
          taken.fetch_add(1);
        } else if (!producing.load() && h.s->count.load() <= 0) {
          return;
        }
      }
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
  for (auto& t : threads) t.join();
  // Whatever the consumers left behind is still there, exactly once.
  int left = 0;
  while (UTL_semaphore_dec(h.s, 0)) ++left;
  EXPECT_EQ(taken.load() + left, kProducers * kPerProducer);
  EXPECT_EQ(h.s->count.load(), 0);
  int kernel = -1;
  sem_getvalue(&h.s->kernel_semaphore, &kernel);
  EXPECT_EQ(kernel, 0) << "a wake-up was left behind for a waiter that had gone";
}

// A waiter whose time-out runs out just as a unit arrives: whichever way each
// round goes, the unit is either taken by the waiter or left in the count,
// exactly once, and no wake-up stays behind in the kernel semaphore.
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
    int left = h.s->count.load();
    ASSERT_EQ(got + left, 1) << "round " << round;
    int kernel = -1;
    sem_getvalue(&h.s->kernel_semaphore, &kernel);
    ASSERT_EQ(kernel, 0) << "round " << round;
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
  EXPECT_EQ(h.q->available->count.load(), 0);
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
