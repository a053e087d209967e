// Plain threads and the thread pool.
#include "core/thread/THREAD.h"

#include <cstdio>
#include <cstring>

#include "core/utils/log.h"

UTL_threadpool* g_threadpool = nullptr;  // main thread only

namespace {

// The run-loop queue: made by THREAD_make_workers, discarded by THREAD_shutdown
// (main thread). Nothing in this program posts to it.
UTL_message_queue<UTL_runloop_task*>* s_runloop_q = nullptr;

// Heap pair handed to each pool worker; the worker frees it.
struct pool_worker_arg {
  UTL_threadpool* pool;
  int index;  // 1 .. workers
};

}  // namespace

void UTL_thread_create(void* (*fn)(void*), void* arg, pthread_t* h1, pthread_t* h2, pthread_t* h3) {
  pthread_t h;
  const int err = pthread_create(&h, nullptr, fn, arg);
  if (err != 0) {
    char text[64];
    std::snprintf(text, sizeof text, "err=%f", static_cast<double>(err));
    __MACIBM_alert(0, "\"pthread_create\" OS error", text, "", "", alert_fatal,
                   "core/thread/UTL_thread", 120);
    return;
  }
  *h1 = h;
  *h2 = h;
  *h3 = h;
}

void* UTL_thread_join(pthread_t* h1, pthread_t*) {
  void* result = nullptr;
  const int err = pthread_join(*h1, &result);
  if (err != 0) {
    skyrend_log_printf_plain("Warning: wait on thread cleanup failed with error %d\n", err);
    return nullptr;
  }
  return result;
}

void UTL_thread_exit(void* result) {
  pthread_exit(result);
}

// ---------------------------------------------------------------------------
// The pool

UTL_threadpool::UTL_threadpool(int n)
    : queue(UTL_message_queue_make<UTL_pool_task*>()), pending(0) {
  if (n < 0) n = 0;
  workers.resize(static_cast<size_t>(n));
  workers2.resize(static_cast<size_t>(n));
  workers3.resize(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    auto* arg = new pool_worker_arg{this, i + 1};
    THREAD_create(&UTL_threadpool::thread_func, arg, &workers[static_cast<size_t>(i)],
                  &workers3[static_cast<size_t>(i)], &workers2[static_cast<size_t>(i)], 1);
  }
}

UTL_threadpool::~UTL_threadpool() {
  // One stop item per worker, ahead of every queued task: each worker ends
  // after its current task, and queued tasks stay unrun (their owners keep them).
  if (!workers.empty()) {
    std::vector<UTL_pool_task*> stops(workers.size(), nullptr);
    UTL_message_queue_multi_write(queue, stops.data(), static_cast<int>(stops.size()), 1);
    for (size_t i = 0; i < workers.size(); ++i) UTL_thread_join(&workers[i], &workers2[i]);
  }
  UTL_message_queue_discard(queue);
  queue = nullptr;
}

void UTL_threadpool::queue_task(UTL_pool_task* task, int at_front) {
  pending.fetch_add(1);
  if (workers.empty()) {
    // No workers (GL on worker threads is not allowed): a queued task
    // would never run, so run it here.
    if (task->do_it(0)) delete task;
    pending.fetch_sub(1);
    return;
  }
  UTL_message_queue_multi_write(queue, &task, 1, at_front);
}

void* UTL_threadpool::thread_func(void* p) {
  auto* arg = static_cast<pool_worker_arg*>(p);
  UTL_threadpool* pool = arg->pool;
  const int index = arg->index;
  delete arg;
  for (;;) {
    UTL_pool_task* task = UTL_message_queue_read(pool->queue, -1);
    if (!task) return nullptr;
    if (task->do_it(index)) delete task;
    pool->pending.fetch_sub(1);
  }
}

// ---------------------------------------------------------------------------
// The run-loop queue

void UTL_runloop_init() {
  s_runloop_q = UTL_message_queue_make<UTL_runloop_task*>();
}

void UTL_runloop_shutdown() {
  if (!s_runloop_q) return;
  if (UTL_message_queue_read(s_runloop_q, 0)) std::printf("WARNING: runloop not empty.\n");
  UTL_message_queue_discard(s_runloop_q);
  s_runloop_q = nullptr;
}
