// Linux stand-ins for the concurrency primitives: the critical section is an
// atomic int driven by compare-and-swap that yields after a short spin; the
// semaphore is a POSIX sem_t waited on with CLOCK_MONOTONIC deadlines, whose
// uncontended post, wait and poll stay in user space.
#include "core/thread/UTL_threads.h"

#include <errno.h>
#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>

#if defined(SKR_TSAN)
#include <sanitizer/tsan_interface.h>
#endif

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

// After a unit was taken through sem_clockwait: ThreadSanitizer models
// sem_post as a release and its own sem_* waits as an acquire, but not
// sem_clockwait, so the edge from the increment is stated here.
inline void sync_after_clockwait(UTL_semaphore* s) {
#if defined(SKR_TSAN)
  __tsan_acquire(&s->kernel_semaphore);
#else
  (void)s;
#endif
}

// An unusable semaphore (the kernel refused to create it) fails every wait
// with this code, as the kernel would.
constexpr int k_unusable = EINVAL;

// Takes a unit if one is free. Returns 1 when taken.
int kernel_poll(UTL_semaphore* s) {
  if (!s->kernel_ok) {
    std::printf("semaphore_wait: %d\n", k_unusable);
    return 0;
  }
  for (;;) {
    if (sem_trywait(&s->kernel_semaphore) == 0) return 1;
    const int err = errno;
    if (err == EINTR) continue;
    if (err != EAGAIN) std::printf("semaphore_wait: %d\n", err);
    return 0;
  }
}

// Waits for ever for a unit. Interrupted waits (a signal handler ran) are
// retried silently: they are part of normal operation on Linux.
void kernel_wait_forever(UTL_semaphore* s) {
  for (;;) {
    if (s->kernel_ok && sem_wait(&s->kernel_semaphore) == 0) return;
    const int err = s->kernel_ok ? errno : k_unusable;
    if (err == EINTR) continue;
    std::printf("semaphore_wait: %d\n", err);
    if (!s->kernel_ok) {
      // An unusable semaphore fails the same way every time; do not
      // burn a core printing the same line.
      sched_yield();
    }
  }
}

// One timed wait of at most ms (> 0) milliseconds against a monotonic
// deadline, so a change of the wall clock neither shortens nor stretches it.
// An interrupted wait resumes with the same deadline. Returns 1 when a unit
// was taken, 0 when none was free by the deadline: then nothing was taken and
// nothing is owed to this waiter.
int UTL_platform_semaphore_dec(UTL_semaphore* s, int ms) {
  if (!s->kernel_ok) {
    std::printf("semaphore_wait: %d\n", k_unusable);
    return 0;
  }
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
      sync_after_clockwait(s);
      return 1;
    }
    const int err = errno;
    if (err == EINTR) continue;
    if (err != ETIMEDOUT) std::printf("semaphore_wait: %d\n", err);
    return 0;
  }
}

}  // namespace

void UTL_semaphore_create(UTL_semaphore** out, int initial) {
  auto* s = new UTL_semaphore;
  s->kernel_ok = 1;
  *out = s;
  // A negative count has no units to give; the kernel refuses it as it
  // refuses any value it cannot hold.
  if (initial < 0 || sem_init(&s->kernel_semaphore, 0, static_cast<unsigned>(initial)) != 0) {
    s->kernel_ok = 0;
    std::printf("create: %d\n", initial < 0 ? EINVAL : errno);
  }
}

void UTL_semaphore_inc(UTL_semaphore* s) {
  if (!s->kernel_ok) {
    std::printf("signal: %d\n", k_unusable);
    return;
  }
  if (sem_post(&s->kernel_semaphore) != 0) std::printf("signal: %d\n", errno);
}

int UTL_semaphore_dec(UTL_semaphore* s, int ms) {
  if (ms == 0) return kernel_poll(s);
  if (ms < 0) {
    kernel_wait_forever(s);
    return 1;
  }
  return UTL_platform_semaphore_dec(s, ms);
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
