// Bounded queues and pipeline stages of the install engine.
//
// UTL_atomic_fifo<T> is a fixed-capacity ring of pointers: a writer blocks only
// while the ring is full, a reader only while it is empty. UTL_fifo_processor
// <In, Out> is a stage: a few worker threads that each take one item from an
// input queue, turn it into exactly one output item with the stage's
// process(), and put that on an output queue, until they read the stage's
// sentinel (null in every stage of this program).
//
// Must not: own the items in a queue (the owner drains or abandons them) or the
// queues of a stage (the owner destroys them after every stage that uses them).
// Ready: any time after the process has started; no start-up step needed.
// Threads: every queue operation may be called from any thread. A stage is
// made and destroyed by one owner thread (the main thread here).
//
// Time-outs are milliseconds: 0 tries once without waiting, -1 waits for ever,
// a positive value waits at most that long.
//
// Destroying a stage. The worker loop calls virtual functions (process,
// cleanup), so the workers must be gone before any part of the derived stage
// is destroyed. Every derived stage therefore calls stop_workers() as the first
// thing its own destructor does; the base destructor calls it again, which
// then does nothing. stop_workers() cuts a pause short, writes one sentinel per
// worker (unless the owner already did and set sentinels_sent), and joins.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include <pthread.h>

#include "core/thread/THREAD.h"
#include "core/thread/UTL_threads.h"
#include "core/utils/clock.h"

// ---------------------------------------------------------------------------
// UTL_atomic_fifo
// ---------------------------------------------------------------------------

template <typename T>
class UTL_atomic_fifo {
 public:
  // capacity: number of slots, fixed for the queue's life (at least 1).
  explicit UTL_atomic_fifo(int capacity) : slots_(capacity > 0 ? capacity : 1, T()) {
    int n = static_cast<int>(slots_.size());
    UTL_semaphore_create(&free_slots, n);
    UTL_semaphore_create(&filled_slots, 0);
    UTL_critical_section_create(&lock);
    read_index.store(0);
    write_index.store(0);
  }

  // Items still in the ring are not deleted: the owner drains or abandons them.
  ~UTL_atomic_fifo() {
    UTL_semaphore_destroy(free_slots);
    UTL_semaphore_destroy(filled_slots);
    UTL_critical_section_destroy(&lock);
  }

  UTL_atomic_fifo(const UTL_atomic_fifo&) = delete;
  UTL_atomic_fifo& operator=(const UTL_atomic_fifo&) = delete;

  // Stores item as the newest entry. Returns 1 when it was stored (the queue
  // now owns it until a reader takes it), 0 when no slot became free within
  // ms (the caller still owns it).
  int write(T item, int ms) {
    if (!UTL_semaphore_dec(free_slots, ms)) return 0;
    UTL_critical_section_lock(&lock);
    int32_t old = advance(write_index);
    slots_[old] = item;
    UTL_critical_section_unlock(&lock);
    UTL_semaphore_inc(filled_slots);
    return 1;
  }

  // Takes the oldest entry into item and returns 1 (the caller now owns it),
  // or returns 0 when none arrived within ms; item is then left untouched.
  int read(T& item, int ms) {
    if (!UTL_semaphore_dec(filled_slots, ms)) return 0;
    UTL_critical_section_lock(&lock);
    int32_t old = advance(read_index);
    item = slots_[old];
    slots_[old] = T();
    UTL_critical_section_unlock(&lock);
    UTL_semaphore_inc(free_slots);
    return 1;
  }

  int capacity() const { return static_cast<int>(slots_.size()); }

 private:
  // Moves an index one slot on (modulo the capacity) and returns the slot it
  // pointed at. Called under the lock; the compare-and-swap is a second guard.
  int32_t advance(std::atomic<int32_t>& index) {
    const int32_t cap = static_cast<int32_t>(slots_.size());
    int32_t old = index.load();
    while (!index.compare_exchange_weak(old, (old + 1) % cap)) {
    }
    return old;
  }

  int lock = 0;
  UTL_semaphore* free_slots = nullptr;    // count = slots free to write
  UTL_semaphore* filled_slots = nullptr;  // count = items waiting to be read
  std::atomic<int32_t> read_index{0};     // next slot to read
  std::atomic<int32_t> write_index{0};    // next slot to write
  std::vector<T> slots_;
};

// ---------------------------------------------------------------------------
// UTL_fifo_processor
// ---------------------------------------------------------------------------

// Monotonic microseconds for the stages' time-share totals.
inline int64_t UTL_fifo_now_us() {
  return UTL_monotonic_us();
}

// One worker's split of its time between waiting for input, working and
// waiting to hand its result on. Each mark charges the time since the last
// mark (or since the clock was made) to one of the three; add_to() adds the
// totals, in ms, to the stage's. Owned by one worker thread.
class UTL_stage_clock {
 public:
  void waited_input() { in_us_ += lap(); }
  void worked() { work_us_ += lap(); }
  void waited_output() { out_us_ += lap(); }

  void add_to(std::atomic<int32_t>& wait_in_ms, std::atomic<int32_t>& work_ms,
              std::atomic<int32_t>& wait_out_ms) const {
    wait_in_ms.fetch_add(static_cast<int32_t>(in_us_ / 1000));
    work_ms.fetch_add(static_cast<int32_t>(work_us_ / 1000));
    wait_out_ms.fetch_add(static_cast<int32_t>(out_us_ / 1000));
  }

 private:
  int64_t lap() {
    const int64_t now = UTL_fifo_now_us();
    const int64_t d = now - t_;
    t_ = now;
    return d;
  }

  int64_t t_ = UTL_fifo_now_us();
  int64_t in_us_ = 0, work_us_ = 0, out_us_ = 0;
};

template <typename In, typename Out>
class UTL_fifo_processor {
 public:
  // Converts one input item into one output item. The stage consumes item
  // (deletes it) and makes result; the worker hands result on even when it
  // carries an error. Returns the pause in seconds the worker shall take after
  // handing the result on (0 or less: none). Runs on a worker thread.
  virtual float process(In item, Out& result) = 0;

  // Called by each worker thread as it leaves its loop.
  virtual void cleanup() {}

  // How a worker takes its next item (or the sentinel) from the input queue;
  // by default it waits for one as long as it takes. A stage may wait longer
  // first, for instance while its source pauses. Runs on a worker thread.
  virtual void take(In& item) { in_fifo->read(item, -1); }

  // The worker loop (see the .h header comment); overridable as a whole.
  virtual void fifo_processor_worker();

  // Starts thread_count workers (none for 0 or less). The queues are not
  // owned by the stage and must outlive it.
  UTL_fifo_processor(int thread_count, UTL_atomic_fifo<In>* in, UTL_atomic_fifo<Out>* out,
                     In sentinel_value, const std::string& stage_name)
      : name(stage_name), in_fifo(in), out_fifo(out), sentinel(sentinel_value) {
    UTL_semaphore_create(&pause_semaphore, 0);
    thread_count_ = thread_count > 0 ? thread_count : 0;
  }

  UTL_fifo_processor(const UTL_fifo_processor&) = delete;
  UTL_fifo_processor& operator=(const UTL_fifo_processor&) = delete;

  // Wakes a pause, sends the sentinels (unless sentinels_sent), joins the
  // workers, then prints the time-share line to standard output. A derived
  // stage must have called stop_workers() in its own destructor already.
  ~UTL_fifo_processor() {
    stop_workers();
    UTL_semaphore_destroy(pause_semaphore);
    pause_semaphore = nullptr;
    int in_ms = wait_in_ms.load(), work = work_ms.load(), out_ms = wait_out_ms.load();
    int sum = in_ms + work + out_ms;
    float fsum = static_cast<float>(sum);
    // A stage that measured no time (no worker, or each under a
    // millisecond) shows 0 % of each.
    auto share = [&](int ms) {
      return sum > 0 ? static_cast<double>(100.0f * static_cast<float>(ms) / fsum) : 0.0;
    };
    std::printf("%s: %.1f%% wait input, %.1f%% work, %.1f%% wait output.\n", name.c_str(),
                share(in_ms), share(work), share(out_ms));
    std::fflush(stdout);
  }

  // Ends the workers and waits for them; idempotent. Blocks until every worker
  // has read its sentinel, so whatever they write must be drained by someone
  // (the owner collects every result before destroying the stages). Owner
  // thread only.
  void stop_workers() {
    if (stopped_) return;
    stopped_ = true;
    wake_pause();
    if (!sentinels_sent) {
      for (size_t i = 0; i < threads.size(); ++i) in_fifo->write(sentinel, -1);
    }
    for (auto& t : threads) UTL_thread_join(&t.first, &t.second);
    threads.clear();
  }

  // Ends a worker's pause at once and makes every later pause request of this
  // stage a no-op. Used when the stage is being cancelled or destroyed, after
  // which no pause is wanted. Any thread.
  void wake_pause() {
    pause_cut.store(1);
    int expected = 1;
    if (pausing.compare_exchange_strong(expected, 1)) UTL_semaphore_inc(pause_semaphore);
  }

  // 1 while a worker is pausing (set before its result is handed on, so an
  // owner that reads the result also sees the pause), else 0.
  int is_pausing() const { return pausing.load(); }

  const std::string& get_name() const { return name; }

  std::string name;
  UTL_atomic_fifo<In>* in_fifo;
  UTL_atomic_fifo<Out>* out_fifo;
  In sentinel;
  std::vector<std::pair<pthread_t, pthread_t>> threads;
  // Set by the owner when it has written one sentinel per worker itself (for
  // queues shared by several stages); the stage then writes none.
  uint8_t sentinels_sent = 0;
  UTL_semaphore* pause_semaphore = nullptr;
  std::atomic<int32_t> pausing{0};
  // Totals over all workers, added by each worker as it ends (ms).
  std::atomic<int32_t> wait_in_ms{0};
  std::atomic<int32_t> wait_out_ms{0};
  std::atomic<int32_t> work_ms{0};

 protected:
  // Starts the workers. Called by the most-derived constructor once the
  // derived part is fully built, so no worker can call process() on a stage
  // that is still being constructed.
  void start_workers() {
    threads.resize(static_cast<size_t>(thread_count_));
    for (auto& t : threads) {
      pthread_t third;
      UTL_thread_create(&UTL_fifo_processor::fifo_processor_worker_cb, this, &t.first, &third,
                        &t.second);
    }
  }

 private:
  static void* fifo_processor_worker_cb(void* self) {
    static_cast<UTL_fifo_processor*>(self)->fifo_processor_worker();
    return nullptr;
  }

  int thread_count_ = 0;
  bool stopped_ = false;
  std::atomic<int32_t> pause_cut{0};  // 1 once wake_pause() has run: no more pauses
};

template <typename In, typename Out>
void UTL_fifo_processor<In, Out>::fifo_processor_worker() {
  UTL_stage_clock clock;
  for (;;) {
    In item{};
    take(item);
    clock.waited_input();
    if (item == sentinel) break;
    Out result{};
    float pause = process(item, result);
    clock.worked();
    // The pause is published before the result is handed on: an owner that
    // sees the result of a failed request also sees that this stage pauses.
    int expected = 0;
    bool pauses =
        pause > 0.0f && pause_cut.load() == 0 && pausing.compare_exchange_strong(expected, 1);
    out_fifo->write(result, -1);
    clock.waited_output();
    if (pauses) {
      if (pause_cut.load() == 0) {
        double ms = static_cast<double>(pause) * 1000.0;
        int wait_ms = ms > 2147483647.0 ? 2147483647 : static_cast<int>(ms);
        if (wait_ms > 0) UTL_semaphore_dec(pause_semaphore, wait_ms);
      }
      pausing.store(0);
    }
    // the pause counts as waiting for input
  }
  clock.add_to(wait_in_ms, work_ms, wait_out_ms);
  cleanup();
}
