// The alert: the one way any part of the program tells the user about a
// serious condition, with up to four lines of text, a mode and the source
// location of the check.
//
//   mode 0  language chooser        returns
//   mode 1  warning                 logged; returns
//   mode 2  error                   logged; shut-down; exit status 1
//   mode 3  fatal (shows file:line) logged; shut-down; exit status 1
//
// Modes 2 and 3 never return to the caller, on any thread; callers rely on it.
// Their box also goes to standard error, whichever form showed it.
//
// Before the GL window exists the alert has its pre-window form: the box of
// lines is written to the log (and flushed) and to standard error, or shown
// through the native-alert hook when the platform layer has installed one.
//
// Off the main thread (once the thread layer is up) the alert writes its box
// to the log at once and hands a record to the thread layer through the route
// installed with MACIBM_alert_set_thread_route: a warning is queued and the
// caller goes on; an error or fatal alert is queued and the calling thread
// ends.
#pragma once

#include <string>

enum MACIBM_alert_mode_t : int {  // fixed type: records may carry any int mode
  alert_choose_language = 0,
  alert_warning = 1,
  alert_error = 2,
  alert_fatal = 3,
};

// `reserved` is 0 at every call and is not read. `file` and `line` are the
// caller's source location (use MACIBM_alert to pass them).
void __MACIBM_alert(int reserved, const std::string& line1, const std::string& line2,
                    const std::string& line3, const std::string& line4, MACIBM_alert_mode_t mode,
                    const char* file, int line);

#define MACIBM_alert(l1, l2, l3, l4, mode) \
  __MACIBM_alert(0, (l1), (l2), (l3), (l4), (mode), __FILE__, __LINE__)

// How the thread layer takes over alerts raised off the main thread.
struct MACIBM_alert_thread_route_t {
  // True when the calling thread is a worker and the thread layer is up
  // (THREAD_is_inited() && !THREAD_is_main_thread()).
  bool (*off_main_thread)();
  // Builds the alert record and hands it to THREAD_send_exception. For modes
  // 2 and 3 it ends the calling thread; should it return, the alert ends the
  // thread itself.
  void (*send)(const std::string& line1, const std::string& line2, const std::string& line3,
               const std::string& line4, MACIBM_alert_mode_t mode, const char* file, int line);
};

// THREAD_init installs the route; THREAD_shutdown removes it (null). The
// route object must outlive its installation.
void MACIBM_alert_set_thread_route(const MACIBM_alert_thread_route_t* route);

// The platform's native alert box, installed by the platform layer once it can
// show one. It gets the four lines joined by line breaks and returns true when
// a box was shown (and dismissed); false falls back to standard error.
void MACIBM_alert_set_native_hook(bool (*show)(const std::string& text, MACIBM_alert_mode_t mode));

// The drawn alert window, installed by the interface toolkit once the GL
// window exists (dialogs.h). While `ogl_inited` is 1 a main-thread alert that
// is not nested and has at least one non-empty line runs it; it returns true
// when the user has dismissed the alert, false when it could not be shown
// (no event loop to run it), and the alert then takes the native form. Null
// (the default): the native form.
typedef bool (*MACIBM_alert_window_fn)(const std::string& line1, const std::string& line2,
                                       const std::string& line3, const std::string& line4,
                                       MACIBM_alert_mode_t mode, const std::string& location);
void MACIBM_alert_set_window(MACIBM_alert_window_fn window);

// The location text "(file:line)" with the file name after its last '/'.
std::string MACIBM_alert_location(const char* file, int line);
