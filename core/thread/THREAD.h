// Threads: starting, ending and joining them; the worker-thread start-up
// handshake with its optional loader GL context and the exception net that
// turns anything escaping a worker into an alert record; the alert queues that
// carry worker alerts to the main thread; the process-wide thread pool.
//
// Start-up order (the shell): THREAD_init early, before anything can raise an
// alert off the main thread; THREAD_make_workers once the capability probe has
// decided whether GL may run on workers; THREAD_show_worker_alerts once per
// frame on the main thread; THREAD_shutdown at the end.
//
// Must not: touch GL itself. The graphics layer installs THREAD_gl_hooks_t;
// without them no worker gets a GL context and the pool has no workers.
//
// Threads: UTL_thread_* and THREAD_create from any thread; THREAD_init,
// THREAD_make_workers, THREAD_show_worker_alerts and THREAD_shutdown on the
// main thread only; THREAD_send_exception from any thread.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/thread/UTL_threads.h"
#include "core/ui/alert.h"

struct WIN_ogl_context;  // the platform layer's loader GL context

// ---------------------------------------------------------------------------
// Plain threads

// Starts a thread running fn(arg) with default attributes and stores its handle
// in all three slots. A failure raises the fatal alert (on a worker it ends the
// calling thread).
void UTL_thread_create(void* (*fn)(void*), void* arg, pthread_t* h1, pthread_t* h2, pthread_t* h3);
// Waits for the thread in *h1 to end and returns its exit value (null when the
// join failed; the failure is logged). h2 is not used.
void* UTL_thread_join(pthread_t* h1, pthread_t* h2);
// Ends the calling thread with this exit value. Unwinds the thread's stack.
[[noreturn]] void UTL_thread_exit(void* result);

// ---------------------------------------------------------------------------
// Alert records crossing threads

class exce_class {
 public:
  exce_class(const std::string& l1, const std::string& l2, const std::string& l3,
             const std::string& l4, const char* file, int line, MACIBM_alert_mode_t mode);
  exce_class(const exce_class&) = default;
  exce_class& operator=(const exce_class&) = default;
  virtual ~exce_class();

  void MakeFatal() { mode = alert_fatal; }

  std::string l1, l2, l3, l4;  // the alert's four lines
  const char* file;            // source file of the check (a static string)
  int32_t line;                // source line of the check
  MACIBM_alert_mode_t mode;    // 1 warning, 2 error, 3 fatal
};

// ---------------------------------------------------------------------------
// Start-up and shut-down of the thread layer

// Records the calling thread as the main thread, creates the two alert queues,
// routes alerts raised off the main thread here and lets MACIBM_finishup stop
// the workers. Main thread, once at start-up (again only after THREAD_shutdown).
void THREAD_init();
bool THREAD_is_inited();
// Whether the calling thread is the main thread (the thread that ran
// THREAD_init; before that, the process's initial thread).
bool THREAD_is_main_thread();

// Hands an alert raised on a worker to the main thread. Mode 1: queued as a
// warning, returns 0. Modes 2 and 3: queued for the main thread, which shows it
// at its next frame (THREAD_show_worker_alerts); off the main thread the
// calling thread then ends here, on the main thread the call returns 0. Mode 0
// or above 3: nothing happens and the mode is returned.
int THREAD_send_exception(const exce_class& e);

// Main thread, once per frame: shows the oldest error or fatal alert queued by
// a worker as the main thread's own alert (which shuts the program down).
// Returns the number of alerts shown; 0 when none was waiting.
int THREAD_show_worker_alerts();
// Takes the oldest queued error or fatal alert without showing it; null when
// none is waiting. Any thread.
std::unique_ptr<exce_class> THREAD_take_worker_alert();

// Creates the thread pool (g_threadpool) and the run-loop queue. Main thread,
// after the capability probe.
void THREAD_make_workers();
// Stops and frees the pool, discards the run-loop and alert queues (queued
// alerts were logged when raised) and logs "Clean exit from threads.".
void THREAD_shutdown();

// ---------------------------------------------------------------------------
// Worker threads with the start-up handshake

// Starts fn(arg) on a new thread through the exception net and returns once the
// new thread has taken what it needs from the creator. want_gl asks for a
// loader GL context on the thread (granted only when the graphics layer allows
// GL on workers). Handles as UTL_thread_create.
void THREAD_create(void* (*fn)(void*), void* arg, pthread_t* h1, pthread_t* h2, pthread_t* h3,
                   int want_gl);

// What the thread layer needs of the graphics layer, installed by it. Any
// member may be null: null threaded_avail means GL on workers is not allowed.
struct THREAD_gl_hooks_t {
  int (*threaded_avail)();            // GL work on worker threads is allowed
  WIN_ogl_context* (*make_loader)();  // a loader context sharing the main window's objects, or null
  int (*attach_loader)(
      WIN_ogl_context* ctx);       // make it current on the calling thread; 1 done, 0 failed
  void (*setup_ctx_for_thread)();  // the calling thread's GL state shadow
  void (*cleanup_ctx_for_thread)();
  void (*threaded_ogl_failed)();  // turns GL on workers off (warns once)
};
// The hooks object must outlive its installation; null removes them.
void THREAD_set_gl_hooks(const THREAD_gl_hooks_t* hooks);

// ---------------------------------------------------------------------------
// The thread pool

class UTL_pool_task {
 public:
  virtual ~UTL_pool_task() = default;
  // Runs the task on worker thread_index (1 .. workers; 0 when the pool has
  // no workers and the task runs on the thread that queued it). True: the
  // pool deletes the task afterwards; false: it lives on, owned elsewhere.
  virtual bool do_it(int thread_index) = 0;
  virtual const char* get_debug_name() = 0;
};

class UTL_threadpool {
 public:
  // Starts `workers` workers (0 is allowed); each asks for a loader context.
  explicit UTL_threadpool(int workers);
  // Stops every worker after its current task (tasks still queued are
  // neither run nor deleted) and joins them.
  ~UTL_threadpool();
  UTL_threadpool(const UTL_threadpool&) = delete;
  UTL_threadpool& operator=(const UTL_threadpool&) = delete;

  // Counts the task as pending and queues it, ahead of all queued tasks when
  // at_front is non-zero. With no workers the task runs at once on the
  // calling thread (index 0), so no task is ever stranded.
  void queue_task(UTL_pool_task* task, int at_front);
  int worker_count() const { return static_cast<int>(workers.size()); }

  static void* thread_func(void* arg);

  std::vector<pthread_t> workers;   // first handle of each worker
  std::vector<pthread_t> workers2;  // the spare handle slots
  std::vector<pthread_t> workers3;
  UTL_message_queue<UTL_pool_task*>* queue;
  std::atomic<int32_t> pending;  // queued and not yet finished
};

extern UTL_threadpool* g_threadpool;  // null before THREAD_make_workers and after THREAD_shutdown

// Items of the run-loop queue (nothing in this program posts one).
class UTL_runloop_task {
 public:
  virtual ~UTL_runloop_task() = default;
};
void UTL_runloop_init();
void UTL_runloop_shutdown();
