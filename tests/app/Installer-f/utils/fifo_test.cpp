// Bounded queue and pipeline stage: time-out semantics, order, blocking,
// pauses, sentinels, teardown and the time-share line.
#include "app/Installer-f/utils/fifo.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace {

using clock_type = std::chrono::steady_clock;

double seconds_since(clock_type::time_point t0) {
  return std::chrono::duration<double>(clock_type::now() - t0).count();
}

// Waits (polling) until pred holds or the generous limit passes.
template <typename Pred>
bool eventually(Pred pred, double limit_s = 60.0) {
  auto t0 = clock_type::now();
  while (!pred()) {
    if (seconds_since(t0) > limit_s) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

int* tag(intptr_t v) {
  return reinterpret_cast<int*>(v);
}

// ---------------------------------------------------------------------------
// UTL_atomic_fifo
// ---------------------------------------------------------------------------

TEST(AtomicFifo, FullQueueRefusesAtOnceAndAcceptsAfterARead) {
  UTL_atomic_fifo<int*> q(2);
  EXPECT_EQ(q.write(tag(1), 0), 1);
  EXPECT_EQ(q.write(tag(2), 0), 1);
  auto t0 = clock_type::now();
  EXPECT_EQ(q.write(tag(3), 0), 0);
  EXPECT_LT(seconds_since(t0), 5.0);  // a poll never blocks
  int* got = nullptr;
  ASSERT_EQ(q.read(got, 0), 1);
  EXPECT_EQ(got, tag(1));
  EXPECT_EQ(q.write(tag(3), 0), 1);
  EXPECT_EQ(q.write(tag(4), 0), 0);
  ASSERT_EQ(q.read(got, 0), 1);
  EXPECT_EQ(got, tag(2));
  ASSERT_EQ(q.read(got, 0), 1);
  EXPECT_EQ(got, tag(3));
}

TEST(AtomicFifo, ReadOnEmptyLeavesTheVariableAlone) {
  UTL_atomic_fifo<int*> q(4);
  int* item = tag(77);
  EXPECT_EQ(q.read(item, 0), 0);
  EXPECT_EQ(item, tag(77));
  // A positive time-out waits about that long, then gives up.
  auto t0 = clock_type::now();
  EXPECT_EQ(q.read(item, 100), 0);
  EXPECT_GE(seconds_since(t0), 0.09);
  EXPECT_EQ(item, tag(77));
  // A timed write on a full queue likewise.
  UTL_atomic_fifo<int*> full(1);
  ASSERT_EQ(full.write(tag(1), 0), 1);
  t0 = clock_type::now();
  EXPECT_EQ(full.write(tag(2), 100), 0);
  EXPECT_GE(seconds_since(t0), 0.09);
  // ...and the refused write left no trace: exactly one item comes out.
  ASSERT_EQ(full.read(item, 0), 1);
  EXPECT_EQ(item, tag(1));
  EXPECT_EQ(full.read(item, 0), 0);
}

TEST(AtomicFifo, OrderHoldsAcrossManyWrapArounds) {
  UTL_atomic_fifo<int*> q(3);
  intptr_t next_in = 1, next_out = 1;
  // Bursts of 1..3 items so the indices wrap at every phase of the ring.
  for (int round = 0; round < 200; ++round) {
    int burst = 1 + round % 3;
    for (int i = 0; i < burst; ++i) ASSERT_EQ(q.write(tag(next_in++), 0), 1);
    for (int i = 0; i < burst; ++i) {
      int* got = nullptr;
      ASSERT_EQ(q.read(got, 0), 1);
      ASSERT_EQ(got, tag(next_out++));
    }
  }
  int* got = tag(5);
  EXPECT_EQ(q.read(got, 0), 0);
}

TEST(AtomicFifo, BlockedWriterAndReaderWakeWhenTheOtherSideMoves) {
  UTL_atomic_fifo<int*> q(1);
  ASSERT_EQ(q.write(tag(1), 0), 1);
  std::atomic<int> stored{0};
  std::thread writer([&] { stored = q.write(tag(2), -1); });
  // The writer cannot finish while the ring is full.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(stored.load(), 0);
  int* got = nullptr;
  ASSERT_EQ(q.read(got, -1), 1);
  EXPECT_EQ(got, tag(1));
  writer.join();
  EXPECT_EQ(stored.load(), 1);
  ASSERT_EQ(q.read(got, -1), 1);
  EXPECT_EQ(got, tag(2));

  std::atomic<int*> received{nullptr};
  std::thread reader([&] {
    int* item = nullptr;
    q.read(item, -1);
    received = item;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(received.load(), nullptr);
  ASSERT_EQ(q.write(tag(3), -1), 1);
  reader.join();
  EXPECT_EQ(received.load(), tag(3));
}

// Several producers and consumers on a small ring: every item arrives exactly
// once, and each consumer sees each producer's items in their order.
TEST(AtomicFifo, StressManyProducersAndConsumers) {
  constexpr int k_producers = 4, k_consumers = 4, k_per_producer = 20000;
  UTL_atomic_fifo<int*> q(8);
  std::vector<std::thread> threads;
  for (int p = 0; p < k_producers; ++p) {
    threads.emplace_back([&, p] {
      for (int i = 1; i <= k_per_producer; ++i) {
        // Mix polls, timed and untimed writes.
        intptr_t v = (static_cast<intptr_t>(p) << 24) | i;
        if (i % 3 == 0) {
          while (!q.write(tag(v), 0)) std::this_thread::yield();
        } else if (i % 3 == 1) {
          while (!q.write(tag(v), 5)) {
          }
        } else {
          ASSERT_EQ(q.write(tag(v), -1), 1);
        }
      }
    });
  }
  std::vector<std::vector<intptr_t>> seen(k_consumers);
  std::atomic<int> total{0};
  for (int c = 0; c < k_consumers; ++c) {
    threads.emplace_back([&, c] {
      std::vector<intptr_t> last(k_producers, 0);
      for (;;) {
        int* item = nullptr;
        if (!q.read(item, 20)) {
          if (total.load() == k_producers * k_per_producer) return;
          continue;
        }
        intptr_t v = reinterpret_cast<intptr_t>(item);
        int p = static_cast<int>(v >> 24);
        intptr_t i = v & 0xFFFFFF;
        ASSERT_GT(i, last[p]) << "consumer " << c << " saw producer " << p << " out of order";
        last[p] = i;
        seen[c].push_back(v);
        total.fetch_add(1);
      }
    });
  }
  for (auto& t : threads) t.join();
  std::set<intptr_t> all;
  size_t count = 0;
  for (auto& s : seen) {
    count += s.size();
    all.insert(s.begin(), s.end());
  }
  EXPECT_EQ(count, size_t(k_producers * k_per_producer));
  EXPECT_EQ(all.size(), size_t(k_producers * k_per_producer));
}

// ---------------------------------------------------------------------------
// UTL_fifo_processor
// ---------------------------------------------------------------------------

struct job {
  int value = 0;
  float pause = 0;                   // what process returns
  std::atomic<int>* gate = nullptr;  // process waits until it is non-zero
};
struct done_job {
  int value = 0;
  std::thread::id worker;
};

// A stage with state of its own that process and cleanup use, so a call into
// a half-destroyed stage shows under the sanitizers.
class doubling_stage final : public UTL_fifo_processor<job*, done_job*> {
 public:
  doubling_stage(int threads, UTL_atomic_fifo<job*>* in, UTL_atomic_fifo<done_job*>* out,
                 const char* name, std::atomic<int>* cleanups)
      : UTL_fifo_processor(threads, in, out, nullptr, name),
        cleanups_(cleanups),
        log_(new std::vector<int>) {
    start_workers();
  }
  ~doubling_stage() { stop_workers(); }

  float process(job* item, done_job*& result) override {
    if (item->gate) {
      while (item->gate->load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    result = new done_job{item->value * 2, std::this_thread::get_id()};
    {
      std::lock_guard<std::mutex> l(m_);
      log_->push_back(item->value);
    }
    float p = item->pause;
    delete item;
    return p;
  }
  void cleanup() override {
    std::lock_guard<std::mutex> l(m_);
    log_->push_back(-1);
    cleanups_->fetch_add(1);
  }

 private:
  std::atomic<int>* cleanups_;
  std::mutex m_;
  std::unique_ptr<std::vector<int>> log_;
};

TEST(FifoProcessor, EveryInputGivesOneOutputWithSeveralWorkers) {
  UTL_atomic_fifo<job*> in(400);
  UTL_atomic_fifo<done_job*> out(32);
  std::atomic<int> cleanups{0};
  constexpr int k_items = 2000;
  {
    doubling_stage stage(4, &in, &out, "Doubler", &cleanups);
    std::thread feeder([&] {
      for (int i = 1; i <= k_items; ++i) ASSERT_EQ(in.write(new job{i, 0, nullptr}, -1), 1);
    });
    long long sum = 0;
    std::set<std::thread::id> workers;
    for (int i = 0; i < k_items; ++i) {
      done_job* d = nullptr;
      ASSERT_EQ(out.read(d, 60000), 1);
      ASSERT_NE(d, nullptr);
      sum += d->value;
      workers.insert(d->worker);
      delete d;
    }
    feeder.join();
    EXPECT_EQ(sum, 2LL * k_items * (k_items + 1) / 2);
    EXPECT_LE(workers.size(), 4u);
    testing::internal::CaptureStdout();
  }
  std::string line = testing::internal::GetCapturedStdout();
  EXPECT_EQ(cleanups.load(), 4);  // every worker ran cleanup as it ended
  // The destructor's sentinels were consumed: nothing is left in the queue.
  job* left = nullptr;
  EXPECT_EQ(in.read(left, 0), 0);
  EXPECT_EQ(line.rfind("Doubler: ", 0), 0u) << line;
  float a = -1, b = -1, c = -1;
  ASSERT_EQ(std::sscanf(line.c_str(), "Doubler: %f%% wait input, %f%% work, %f%% wait output.\n",
                        &a, &b, &c),
            3)
      << line;
  // The shares are of a sum: they add up to 100 unless nothing was measured.
  if (a + b + c != 0.0f) {
    EXPECT_NEAR(a + b + c, 100.0, 0.3);
  }
}

TEST(FifoProcessor, TimeShareLineOfAStageWithNoTimeShowsNoShares) {
  UTL_atomic_fifo<job*> in(4);
  UTL_atomic_fifo<done_job*> out(4);
  std::atomic<int> cleanups{0};
  testing::internal::CaptureStdout();
  { doubling_stage stage(0, &in, &out, "Idle", &cleanups); }
  std::string line = testing::internal::GetCapturedStdout();
  EXPECT_EQ(line, "Idle: 0.0% wait input, 0.0% work, 0.0% wait output.\n");
  job* left = nullptr;
  EXPECT_EQ(in.read(left, 0), 0);  // no worker, no sentinel
}

TEST(FifoProcessor, TimeShareLineShowsWhereTheTimeWent) {
  UTL_atomic_fifo<job*> in(4);
  UTL_atomic_fifo<done_job*> out(4);
  std::atomic<int> cleanups{0};
  std::atomic<int> gate{0};
  testing::internal::CaptureStdout();
  {
    doubling_stage stage(1, &in, &out, "Busy", &cleanups);
    ASSERT_EQ(in.write(new job{1, 0, &gate}, -1), 1);
    std::this_thread::sleep_for(
        std::chrono::milliseconds(300));  // the worker works (waits on the gate)
    gate = 1;
    done_job* d = nullptr;
    ASSERT_EQ(out.read(d, 60000), 1);
    delete d;
  }
  std::string line = testing::internal::GetCapturedStdout();
  float a = -1, b = -1, c = -1;
  ASSERT_EQ(std::sscanf(line.c_str(), "Busy: %f%% wait input, %f%% work, %f%% wait output.\n", &a,
                        &b, &c),
            3)
      << line;
  EXPECT_GT(b, 40.0f) << line;  // most of the stage's life was spent in process
  EXPECT_NEAR(a + b + c, 100.0, 0.3);
}

TEST(FifoProcessor, DestroyingAStageInALongPauseReturnsPromptly) {
  UTL_atomic_fifo<job*> in(4);
  UTL_atomic_fifo<done_job*> out(4);
  std::atomic<int> cleanups{0};
  auto* stage = new doubling_stage(1, &in, &out, "Pauser", &cleanups);
  ASSERT_EQ(in.write(new job{1, 310.0f, nullptr}, -1), 1);
  done_job* d = nullptr;
  ASSERT_EQ(out.read(d, 60000), 1);
  delete d;
  // The pause is visible as soon as the result is.
  EXPECT_EQ(stage->is_pausing(), 1);
  auto t0 = clock_type::now();
  testing::internal::CaptureStdout();
  delete stage;
  testing::internal::GetCapturedStdout();
  EXPECT_LT(seconds_since(t0), 60.0);  // far below the 310-s pause
  EXPECT_EQ(cleanups.load(), 1);
}

TEST(FifoProcessor, WakingAPauseLetsTheWorkerGoOn) {
  UTL_atomic_fifo<job*> in(4);
  UTL_atomic_fifo<done_job*> out(4);
  std::atomic<int> cleanups{0};
  testing::internal::CaptureStdout();
  auto stage_owner = std::make_unique<doubling_stage>(1, &in, &out, "Waker", &cleanups);
  doubling_stage& stage = *stage_owner;
  ASSERT_EQ(in.write(new job{1, 310.0f, nullptr}, -1), 1);
  done_job* d = nullptr;
  ASSERT_EQ(out.read(d, 60000), 1);
  delete d;
  ASSERT_EQ(stage.is_pausing(), 1);
  stage.wake_pause();
  ASSERT_TRUE(eventually([&] { return stage.is_pausing() == 0; }));
  // Later pause requests are ignored: the worker never pauses again.
  ASSERT_EQ(in.write(new job{2, 310.0f, nullptr}, -1), 1);
  ASSERT_EQ(in.write(new job{3, 0, nullptr}, -1), 1);
  ASSERT_EQ(out.read(d, 60000), 1);
  EXPECT_EQ(d->value, 4);
  delete d;
  ASSERT_EQ(out.read(d, 60000), 1);
  EXPECT_EQ(d->value, 6);
  delete d;
  stage_owner.reset();
  testing::internal::GetCapturedStdout();
}

TEST(FifoProcessor, OnlyOneWorkerPausesAtATime) {
  UTL_atomic_fifo<job*> in(8);
  UTL_atomic_fifo<done_job*> out(8);
  std::atomic<int> cleanups{0};
  testing::internal::CaptureStdout();
  {
    doubling_stage stage(2, &in, &out, "Two", &cleanups);
    ASSERT_EQ(in.write(new job{1, 310.0f, nullptr}, -1), 1);
    done_job* d = nullptr;
    ASSERT_EQ(out.read(d, 60000), 1);
    std::thread::id pauser = d->worker;
    delete d;
    ASSERT_EQ(stage.is_pausing(), 1);
    // The other worker asks for a pause too, is refused, and carries on.
    ASSERT_EQ(in.write(new job{2, 310.0f, nullptr}, -1), 1);
    ASSERT_EQ(out.read(d, 60000), 1);
    EXPECT_EQ(d->value, 4);
    EXPECT_NE(d->worker, pauser);
    delete d;
    ASSERT_EQ(in.write(new job{3, 0, nullptr}, -1), 1);
    ASSERT_EQ(out.read(d, 60000), 1);
    EXPECT_EQ(d->value, 6);
    EXPECT_NE(d->worker, pauser);
    delete d;
    EXPECT_EQ(stage.is_pausing(), 1);  // the first is still in its pause
  }
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(cleanups.load(), 2);
}

// Two stages share one input queue: the owner writes every worker's sentinel
// first, marks them sent, and only then destroys the stages, which write
// nothing more.
TEST(FifoProcessor, SharedInputQueueTeardownWithSentinelsSent) {
  UTL_atomic_fifo<job*> in(16);
  UTL_atomic_fifo<done_job*> out(64);
  std::atomic<int> cleanups{0};
  auto* a = new doubling_stage(1, &in, &out, "A", &cleanups);
  auto* b = new doubling_stage(2, &in, &out, "B", &cleanups);
  for (int i = 1; i <= 40; ++i) ASSERT_EQ(in.write(new job{i, 0, nullptr}, -1), 1);
  int sum = 0;
  for (int i = 0; i < 40; ++i) {
    done_job* d = nullptr;
    ASSERT_EQ(out.read(d, 60000), 1);
    sum += d->value;
    delete d;
  }
  EXPECT_EQ(sum, 40 * 41);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(in.write(nullptr, -1), 1);
  a->sentinels_sent = 1;
  b->sentinels_sent = 1;
  testing::internal::CaptureStdout();
  delete a;
  delete b;
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(cleanups.load(), 3);
  job* left = nullptr;
  EXPECT_EQ(in.read(left, 0), 0);  // every sentinel was taken, none added
}

TEST(FifoProcessor, SentinelsSentStageWritesNothingToItsQueue) {
  UTL_atomic_fifo<job*> in(4);
  UTL_atomic_fifo<done_job*> out(4);
  std::atomic<int> cleanups{0};
  auto* s = new doubling_stage(1, &in, &out, "Quiet", &cleanups);
  ASSERT_EQ(in.write(nullptr, -1), 1);
  s->sentinels_sent = 1;
  ASSERT_TRUE(eventually([&] { return cleanups.load() == 1; }));  // the worker has ended
  testing::internal::CaptureStdout();
  delete s;
  testing::internal::GetCapturedStdout();
  job* left = nullptr;
  EXPECT_EQ(in.read(left, 0), 0);
}

}  // namespace
