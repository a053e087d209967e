// The alert service: where and how an alert is shown, logged and ended. The
// drawn window itself belongs to the interface toolkit (dialogs.h), which
// installs it once the GL window exists; until then (ogl_inited 0), and for
// a nested alert, the alert takes the native form.
#include "core/ui/alert.h"

#include "core/ui/hl_init.h"
#include "core/utils/cmdline.h"
#include "core/utils/log.h"
#include "core/utils/str_format.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>

namespace {

std::atomic<const MACIBM_alert_thread_route_t*> s_route{nullptr};
std::atomic<bool (*)(const std::string&, MACIBM_alert_mode_t)> s_native{nullptr};
std::atomic<MACIBM_alert_window_fn> s_window{nullptr};
int in_alert = 0;  // main thread only

const char kRule[] =
    "+-------------------------------------------------------------------------------";

void write_log_box(const std::string& l1, const std::string& l2, const std::string& l3,
                   const std::string& l4, const std::string& where) {
  skyrend_log_write(3, "SYS", "%s", kRule);
  skyrend_log_write(3, "SYS", "| %s", l1.c_str());
  skyrend_log_write(3, "SYS", "| %s", l2.c_str());
  skyrend_log_write(3, "SYS", "| %s", l3.c_str());
  skyrend_log_write(3, "SYS", "| %s", l4.c_str());
  skyrend_log_write(3, "SYS", "| %s", where.c_str());
  skyrend_log_write(3, "SYS", "%s", kRule);
  skyrend_log_flush();
}

// The native alert's stand-in without a display: the same box on standard
// error, written in one call so that it is not torn by other output.
void write_stderr_box(const std::string& l1, const std::string& l2, const std::string& l3,
                      const std::string& l4, const std::string& where) {
  std::string box;
  box.reserve(256 + l1.size() + l2.size() + l3.size() + l4.size());
  box += kRule;
  box += '\n';
  for (const std::string* l : {&l1, &l2, &l3, &l4, &where}) {
    box += "| ";
    box += *l;
    box += '\n';
  }
  box += kRule;
  box += '\n';
  std::fwrite(box.data(), 1, box.size(), stderr);
  std::fflush(stderr);
}

[[noreturn]] void end_process(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
  // Worker threads may still run: leave without static destructors.
  _exit(status);
}

}  // namespace

std::string MACIBM_alert_location(const char* file, int line) {
  std::string name = file ? file : "";
  size_t slash = name.rfind('/');
  if (slash != std::string::npos) name.erase(0, slash + 1);
  std::string num;
  int_to_str(line, &num, 1, 0, 0);
  return "(" + name + ":" + num + ")";
}

void MACIBM_alert_set_thread_route(const MACIBM_alert_thread_route_t* route) {
  s_route.store(route);
}

void MACIBM_alert_set_native_hook(bool (*show)(const std::string&, MACIBM_alert_mode_t)) {
  s_native.store(show);
}

void MACIBM_alert_set_window(MACIBM_alert_window_fn window) {
  s_window.store(window);
}

void __MACIBM_alert(int, const std::string& line1, const std::string& line2,
                    const std::string& line3, const std::string& line4, MACIBM_alert_mode_t mode,
                    const char* file, int line) {
  const MACIBM_alert_thread_route_t* route = s_route.load();
  if (route && route->off_main_thread && route->off_main_thread()) {
    // A worker's alert is never shown by the worker; record it in the log
    // now so it is not lost if nobody ever drains the queue.
    if (mode >= alert_warning && mode <= alert_fatal)
      write_log_box(line1, line2, line3, line4, MACIBM_alert_location(file, line));
    if (route->send) route->send(line1, line2, line3, line4, mode, file, line);
    if (mode == alert_error || mode == alert_fatal) pthread_exit(nullptr);
    return;
  }

  const std::string where = MACIBM_alert_location(file, line);

  if (cmdline.has_option("--fps_test") || cmdline.has_option("--qa_script")) {
    // Scripted runs never block on an alert.
    write_log_box(line1, line2, line3, line4, where);
    if (mode == alert_error || mode == alert_fatal) end_process(1);
    return;
  }

  const int nested = in_alert;
  in_alert = 1;

  const MACIBM_alert_window_fn window = s_window.load();
  const bool all_empty = line1.empty() && line2.empty() && line3.empty() && line4.empty();
  // Four empty lines show nothing in the window form (the box is still
  // logged below).
  const bool drawn = ogl_inited && !nested && window != nullptr &&
                     (all_empty || window(line1, line2, line3, line4, mode, where));
  if (!drawn && (mode != alert_choose_language || nested)) {
    const std::string text = line1 + "\n" + line2 + "\n" + line3 + "\n" + line4;
    auto native = s_native.load();
    if (!native || !native(text, mode)) write_stderr_box(line1, line2, line3, line4, where);
  } else if (drawn && (mode == alert_error || mode == alert_fatal)) {
    // The program ends on this alert: whoever started it (a script, a
    // terminal) learns why from standard error, as from the status.
    write_stderr_box(line1, line2, line3, line4, where);
  }

  if (mode != alert_choose_language || nested) write_log_box(line1, line2, line3, line4, where);

  if (nested || mode == alert_error || mode == alert_fatal) {
    MACIBM_finishup(0);
    // A failure is never reported as success.
    end_process(1);
  }
  in_alert = 0;
}
