// Linux stand-ins for the concurrency primitives: the critical section is an
// atomic int driven by compare-and-swap that yields after a short spin; the
// kernel semaphore is a POSIX sem_t waited on with CLOCK_MONOTONIC deadlines.
#include "core/thread/UTL_threads.h"

#include <errno.h>
#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>

// ---------------------------------------------------------------------------
// Critical sections

namespace {

constexpr int kSpinsBeforeYield = 100;

inline void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

}  // namespace

void UTL_critical_section_create(int* cs) {
  std::atomic_ref<int>(*cs).store(0, std::memory_order_release);
}

void UTL_critical_section_lock(int* cs) {
  std::atomic_ref<int> word(*cs);
  int spins = 0;
  for (;;) {
    int expected = 0;
    if (word.load(std::memory_order_relaxed) == 0 &&
        word.compare_exchange_weak(expected, 1, std::memory_order_acquire,
                                   std::memory_order_relaxed))
      return;
    if (++spins < kSpinsBeforeYield)
      cpu_relax();
    else
      sched_yield();
  }
}

void UTL_critical_section_unlock(int* cs) {
  std::atomic_ref<int>(*cs).store(0, std::memory_order_release);
}

void UTL_critical_section_destroy(int*) {}

// ---------------------------------------------------------------------------
// Semaphores

namespace {

// After a wake-up from the kernel, an acquire load of the count: sem_post and
// the sem_* waits already order memory, but this also makes the edge visible
// to race detectors that do not model every wait call.
inline void sync_after_wake(UTL_semaphore* s) {
  (void)s->count.load(std::memory_order_acquire);
}

// Waits for ever on the kernel semaphore. Interrupted waits (a signal handler
// ran) are retried silently: they are part of normal operation on Linux.
void kernel_wait_forever(UTL_semaphore* s) {
  for (;;) {
    if (sem_wait(&s->kernel_semaphore) == 0) {
      sync_after_wake(s);
      return;
    }
    int err = errno;
    if (err == EINTR) continue;
    std::printf("semaphore_wait: %d\n", err);
    if (!s->kernel_ok) {
      // An unusable semaphore fails the same way every time; do not
      // burn a core printing the same line.
      sched_yield();
    }
  }
}

// One timed kernel wait of at most ms (> 0) milliseconds against a monotonic
// deadline, so a change of the wall clock neither shortens nor stretches it.
// An interrupted wait resumes with the same deadline. Returns 1 when taken.
int UTL_platform_semaphore_dec(UTL_semaphore* s, int ms) {
  timespec deadline;
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  deadline.tv_sec += ms / 1000;
  deadline.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000L;
  }
  for (;;) {
    if (sem_clockwait(&s->kernel_semaphore, CLOCK_MONOTONIC, &deadline) == 0) {
      sync_after_wake(s);
      return 1;
    }
    int err = errno;
    if (err == EINTR) continue;
    if (err != ETIMEDOUT) std::printf("semaphore_wait: %d\n", err);
    return 0;
  }
}

}  // namespace

void UTL_semaphore_create(UTL_semaphore** out, int initial) {
  auto* s = new UTL_semaphore;
  s->count.store(initial);
  s->kernel_ok = 1;
  *out = s;
  if (sem_init(&s->kernel_semaphore, 0, 0) != 0) {
    s->kernel_ok = 0;
    std::printf("create: %d\n", errno);
  }
}

void UTL_semaphore_inc(UTL_semaphore* s) {
  int now = s->count.fetch_add(1, std::memory_order_seq_cst) + 1;
  if (now > 0) return;  // nobody waits
  if (sem_post(&s->kernel_semaphore) != 0) std::printf("signal: %d\n", errno);
}

int UTL_semaphore_dec(UTL_semaphore* s, int ms) {
  if (ms == 0) {
    int c = s->count.load(std::memory_order_seq_cst);
    for (;;) {
      if (c < 1) return 0;
      if (s->count.compare_exchange_weak(c, c - 1, std::memory_order_seq_cst)) return 1;
    }
  }

  int now = s->count.fetch_sub(1, std::memory_order_seq_cst) - 1;
  if (now >= 0) return 1;  // a unit was free

  if (ms < 0) {
    kernel_wait_forever(s);
    return 1;
  }

  if (UTL_platform_semaphore_dec(s, ms)) return 1;

  // Timed out: take back the claim made above. While the count is negative
  // some waiter's claim is still outstanding and can be withdrawn. Once it is
  // 0 or more, an increment has already promised this waiter a kernel
  // wake-up, which must be consumed so that it is not left for someone else.
  int c = s->count.load(std::memory_order_seq_cst);
  for (;;) {
    if (c < 0) {
      if (s->count.compare_exchange_weak(c, c + 1, std::memory_order_seq_cst)) return 0;
      continue;
    }
    kernel_wait_forever(s);
    return 1;
  }
}

void UTL_semaphore_destroy(UTL_semaphore* s) {
  if (!s) return;
  if (s->kernel_ok && sem_destroy(&s->kernel_semaphore) != 0) std::printf("destroy: %d\n", errno);
  delete s;
}

// ---------------------------------------------------------------------------
// Utilities

void UTL_sleep(int ms) {
  if (ms <= 0) return;
  timespec left{ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

int UTL_count_processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0) {
    int n = CPU_COUNT(&set);
    if (n > 0) return n;
  }
  long online = sysconf(_SC_NPROCESSORS_ONLN);
  if (online > 0) return static_cast<int>(online);
  return 2;
}

pthread_t UTL_get_current_thread() {
  return pthread_self();
}
