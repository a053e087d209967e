// Worker-thread start-up: the handshake, the loader GL context, the exception
// net, the alert queues that carry worker alerts to the main thread, and the
// start-up and shut-down of the thread layer.
#include <cxxabi.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <exception>
#include <new>

#include "core/memory/memory.h"
#include "core/thread/THREAD.h"
#include "core/ui/alert.h"
#include "core/ui/hl_init.h"
#include "core/utils/cmdline.h"
#include "core/utils/log.h"

namespace {

// The main thread's handle: the process's initial thread from load (so the
// question has an answer before start-up), re-recorded by THREAD_init.
std::atomic<pthread_t> s_main_thread{};
const bool s_main_recorded = (s_main_thread.store(pthread_self()), true);

std::atomic<int> s_threads_inited{0};  // written by the main thread, read by any

// Worker alerts: warnings, and errors/fatal errors for the main thread. Made by
// the first THREAD_init and kept for the life of the process, so a worker that
// raises an alert while the program shuts down never writes to a freed queue;
// THREAD_shutdown empties them.
std::atomic<UTL_message_queue<exce_class*>*> s_warn_exce{nullptr};
std::atomic<UTL_message_queue<exce_class*>*> s_quit_exce{nullptr};

std::atomic<const THREAD_gl_hooks_t*> s_gl{nullptr};

// What THREAD_create hands to the new thread. It lives on the creator's stack:
// the new thread copies what it needs, answers on the handshake queue and never
// touches the record again.
struct thread_start_record {
  void* (*fn)(void*);
  void* arg;
  UTL_message_queue<void*>* handshake;
  int gl_flag;  // 1: attach `loader` on the new thread; cleared there when that fails
  WIN_ogl_context* loader;
};

bool gl_allowed(const THREAD_gl_hooks_t* gl) {
  return gl && gl->threaded_avail && gl->threaded_avail();
}

bool route_off_main_thread() {
  return THREAD_is_inited() && !THREAD_is_main_thread();
}

void route_send(const std::string& l1, const std::string& l2, const std::string& l3,
                const std::string& l4, MACIBM_alert_mode_t mode, const char* file, int line) {
  THREAD_send_exception(exce_class(l1, l2, l3, l4, file, line, mode));
}

const MACIBM_alert_thread_route_t s_alert_route = {&route_off_main_thread, &route_send};

// An alert that the exception net builds never passes through the alert
// itself, so it is logged here, at once, before it is queued.
void log_worker_alert(const exce_class& e) {
  skyrend_log_write(skyrend_log_error, "SYS", "Alert raised on a worker thread (mode %d) %s",
                    static_cast<int>(e.mode), MACIBM_alert_location(e.file, e.line).c_str());
  for (const std::string* l : {&e.l1, &e.l2, &e.l3, &e.l4})
    skyrend_log_write(skyrend_log_error, "SYS", "| %s", l->c_str());
  skyrend_log_flush();
}

void net_send(const exce_class& e) {
  log_worker_alert(e);
  THREAD_send_exception(e);
}

void drain_and_delete(UTL_message_queue<exce_class*>* q) {
  if (!q) return;
  while (exce_class* e = UTL_message_queue_read(q, 0)) delete e;
}

// The body of every thread made by THREAD_create. glibc's forced unwind
// (pthread_exit, cancellation) carries no exception object, so the reference
// that catches it is null by design; the null-reference check is off here.
__attribute__((no_sanitize("null"))) void* THREAD_launch(void* p) {
  auto* rec = static_cast<thread_start_record*>(p);
  const THREAD_gl_hooks_t* gl = s_gl.load();
  bool gl_set_up = false;
  if (rec->gl_flag) {
    if (!gl || !gl->attach_loader || !gl->attach_loader(rec->loader)) rec->gl_flag = 0;
    if (gl && gl->setup_ctx_for_thread) gl->setup_ctx_for_thread();
    gl_set_up = true;
  }
  void* (*const fn)(void*) = rec->fn;
  void* const arg = rec->arg;
  UTL_message_queue_write(rec->handshake, static_cast<void*>(nullptr));
  rec = nullptr;  // the creator may leave its frame from here on

  try {
    return fn(arg);
  } catch (abi::__forced_unwind&) {
    // pthread_exit and cancellation unwind with this; it must go on.
    throw;
  } catch (exce_class& e) {
    e.MakeFatal();
    net_send(e);
  } catch (const std::bad_alloc&) {
    UTL_total_mem_fail_msg();
  } catch (const std::exception& e) {
    net_send(exce_class("Caught an unhandled C++ exception", e.what(), "", "", "core/ui/hl_thread",
                        262, alert_fatal));
  } catch (...) {
    net_send(exce_class("Caught an unhandled unknown exception", "", "", "", "core/ui/hl_thread",
                        264, alert_fatal));
  }
  if (gl_set_up && gl && gl->cleanup_ctx_for_thread) gl->cleanup_ctx_for_thread();
  return nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------

exce_class::exce_class(const std::string& a, const std::string& b, const std::string& c,
                       const std::string& d, const char* f, int ln, MACIBM_alert_mode_t m)
    : l1(a), l2(b), l3(c), l4(d), file(f), line(ln), mode(m) {}

exce_class::~exce_class() = default;

void THREAD_set_gl_hooks(const THREAD_gl_hooks_t* hooks) {
  s_gl.store(hooks);
}

void THREAD_init() {
  (void)s_main_recorded;
  s_main_thread.store(pthread_self());
  if (!s_warn_exce.load()) s_warn_exce.store(UTL_message_queue_make<exce_class*>());
  if (!s_quit_exce.load()) s_quit_exce.store(UTL_message_queue_make<exce_class*>());
  s_threads_inited.store(1);
  MACIBM_alert_set_thread_route(&s_alert_route);
  g_finishup_thread_shutdown = &THREAD_shutdown;
}

bool THREAD_is_inited() {
  return s_threads_inited.load() != 0;
}

bool THREAD_is_main_thread() {
  return pthread_equal(pthread_self(), s_main_thread.load()) != 0;
}

int THREAD_send_exception(const exce_class& e) {
  if (e.mode == alert_warning) {
    if (auto* q = s_warn_exce.load()) UTL_message_queue_write(q, new exce_class(e));
    return 0;
  }
  if (e.mode != alert_error && e.mode != alert_fatal) return static_cast<int>(e.mode);
  if (auto* q = s_quit_exce.load()) UTL_message_queue_write(q, new exce_class(e));
  if (!THREAD_is_main_thread()) UTL_thread_exit(nullptr);
  return 0;
}

std::unique_ptr<exce_class> THREAD_take_worker_alert() {
  auto* q = s_quit_exce.load();
  return std::unique_ptr<exce_class>(q ? UTL_message_queue_read(q, 0) : nullptr);
}

int THREAD_show_worker_alerts() {
  std::unique_ptr<exce_class> e = THREAD_take_worker_alert();
  if (!e) return 0;
  const exce_class shown(*e);
  e.reset();
  __MACIBM_alert(0, shown.l1, shown.l2, shown.l3, shown.l4, shown.mode, shown.file, shown.line);
  return 1;
}

void THREAD_create(void* (*fn)(void*), void* arg, pthread_t* h1, pthread_t* h2, pthread_t* h3,
                   int want_gl) {
  const THREAD_gl_hooks_t* gl = s_gl.load();
  thread_start_record rec{fn, arg, nullptr, 0, nullptr};
  if (!gl_allowed(gl)) {
    want_gl = 0;
  } else if (want_gl) {
    rec.loader = gl->make_loader ? gl->make_loader() : nullptr;
    if (rec.loader)
      rec.gl_flag = 1;
    else if (gl->threaded_ogl_failed)
      gl->threaded_ogl_failed();
  }
  rec.handshake = UTL_message_queue_make<void*>();
  UTL_thread_create(&THREAD_launch, &rec, h1, h2, h3);
  (void)UTL_message_queue_read(rec.handshake, -1);
  UTL_message_queue_discard(rec.handshake);
  if (rec.gl_flag != want_gl && gl && gl->threaded_ogl_failed) gl->threaded_ogl_failed();
}

void THREAD_make_workers() {
  int n = UTL_count_processors();
  skyrend_log_printf_plain("CPU count        : %d\n", n);
  if (cmdline.has_option("--num_workers")) {
    const long k = std::strtol(cmdline.get_option("--num_workers").c_str(), nullptr, 10);
    n = static_cast<int>(k < 0 ? 0 : k > 1000 ? 1000 : k) + 1;
  }
  int workers = 0;
  if (gl_allowed(s_gl.load())) workers = n - 1 < 1 ? 1 : n - 1 > 32 ? 32 : n - 1;
  g_threadpool = new UTL_threadpool(workers);
  UTL_runloop_init();
}

void THREAD_shutdown() {
  if (g_threadpool) {
    delete g_threadpool;
    g_threadpool = nullptr;
  }
  UTL_runloop_shutdown();
  // Queued worker alerts were logged when they were raised.
  drain_and_delete(s_warn_exce.load());
  drain_and_delete(s_quit_exce.load());
  MACIBM_alert_set_thread_route(nullptr);
  s_threads_inited.store(0);
  skyrend_log_write_plain("Clean exit from threads.\n");
}
