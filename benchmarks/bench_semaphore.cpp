// Semaphore and queue costs: uncontended UTL_semaphore inc/dec pairs against
// sem_post/sem_wait pairs on a bare sem_t, and a two-thread ping-pong through
// UTL_message_queue against the same ping-pong through two sem_t.
// Usage: bench_semaphore [iterations]   (default 10000000)
#include "core/thread/UTL_threads.h"

#include <semaphore.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include "bench_load.h"

namespace {

// The machine's load (1, 5 and 15 minutes), printed beside the figures.
std::string load_average() {
  std::ifstream f("/proc/loadavg");
  std::string one, five, fifteen;
  f >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

// Wall time since t0 from the steady clock, so clock adjustments do not skew the figures.
double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
  // Uncontended pairs to time; the ping-pong tests use a fiftieth of this.
  long n = argc > 1 ? std::atol(argv[1]) : 10000000;

  UTL_semaphore* s;
  // Starting at 0, each dec in the loop consumes the inc just made, so the count returns to 0
  // every pass.
  UTL_semaphore_create(&s, 0);
  auto t0 = std::chrono::steady_clock::now();
  for (long i = 0; i < n; ++i) {
    UTL_semaphore_inc(s);
    UTL_semaphore_dec(s, -1);
  }
  double ours = seconds_since(t0);
  UTL_semaphore_destroy(s);

  sem_t bare;
  // Second argument 0 shares the semaphore among this process's threads only; the initial value is
  // 0 as above.
  sem_init(&bare, 0, 0);
  t0 = std::chrono::steady_clock::now();
  for (long i = 0; i < n; ++i) {
    sem_post(&bare);
    sem_wait(&bare);
  }
  double theirs = seconds_since(t0);
  sem_destroy(&bare);

  // The default 10,000,000 gives 200,000 round trips.
  long rounds = n / 50;
  auto* ping = UTL_message_queue_make<void*>();
  auto* pong = UTL_message_queue_make<void*>();
  // The echo thread returns each pointer from ping on pong and stops after rounds messages,
  // matching the main loop exactly.
  std::thread echo([&] {
    for (long i = 0; i < rounds; ++i)
      UTL_message_queue_write(pong, UTL_message_queue_read(ping, -1));
  });
  t0 = std::chrono::steady_clock::now();
  for (long i = 0; i < rounds; ++i) {
    // The payload is only a token; the shown code never dereferences it.
    UTL_message_queue_write(ping, &rounds);
    UTL_message_queue_read(pong, -1);
  }
  double queue = seconds_since(t0);
  // Joining before discarding the queues ensures the echo thread has finished using them.
  echo.join();
  UTL_message_queue_discard(ping);
  UTL_message_queue_discard(pong);

  sem_t a, b;
  sem_init(&a, 0, 0);
  sem_init(&b, 0, 0);
  std::thread echo2([&] {
    // The same echo through two bare semaphores: a carries the ping, b the reply.
    for (long i = 0; i < rounds; ++i) {
      sem_wait(&a);
      sem_post(&b);
    }
  });
  t0 = std::chrono::steady_clock::now();
  for (long i = 0; i < rounds; ++i) {
    sem_post(&a);
    sem_wait(&b);
  }
  double bare_pp = seconds_since(t0);
  echo2.join();
  sem_destroy(&a);
  sem_destroy(&b);

  std::printf("load average: %s\n", load_average().c_str());
  std::printf("uncontended inc+dec pairs: %ld\n", n);
  const std::string load = bench::load_average();
  // Nanoseconds per pair: 0.5 s over 10,000,000 pairs prints 50.0.
  std::printf("  UTL_semaphore:  %6.1f ns/pair  load %s\n", ours * 1e9 / n, load.c_str());
  std::printf("  sem_post+wait:  %6.1f ns/pair  load %s\n", theirs * 1e9 / n, load.c_str());
  std::printf("two-thread ping-pong round trips: %ld\n", rounds);
  std::printf("  UTL_message_queue: %7.0f ns/round trip  load %s\n", queue * 1e9 / rounds,
              load.c_str());
  std::printf("  two sem_t:         %7.0f ns/round trip  load %s\n", bare_pp * 1e9 / rounds,
              load.c_str());
  return 0;
}
