// System services: version text, folders, clipboard, the folder chooser,
// opening web pages and the native alert. Helper programs are started with
// an argument vector (never a shell), in a session of their own, with default
// signal dispositions and no descriptors beyond 0-2.
#include <fcntl.h>
#include <locale.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "core/files/paths.h"
#include "core/utils/clock.h"
#include "core/ui/alert.h"
#include "core/utils/log.h"
#include "platform/sdl/WIN_app.h"
#include "platform/sdl/WIN_services.h"
#include "platform/sdl/sdl_private.h"

extern char** environ;

namespace {

// Starts `args[0]` (searched in PATH) with `args` and the environment `env`
// (null: the program's own); 0 and *pid on success, else the error number.
int spawn_helper(const std::vector<std::string>& args, int stdout_fd, pid_t* pid,
                 char* const* env = nullptr) {
  std::vector<char*> av;
  for (const std::string& a : args) av.push_back(const_cast<char*>(a.c_str()));
  av.push_back(nullptr);
  FILE_spawn_setup setup(true, stdout_fd);
  return posix_spawnp(pid, av[0], &setup.actions, &setup.attr, av.data(),
                      env != nullptr ? env : environ);
}

// The environment a folder chooser is started with: the program's own, but
// when a locale it names (LC_ALL, an LC_ category or LANG) is not installed,
// with LC_ALL=C.UTF-8 in place of any LC_ALL. A chooser (zenity's GTK) in a
// missing locale reads its arguments as ASCII and refuses a title that is
// not; C.UTF-8 is always there. Empty when the program's own will do.
std::vector<std::string> chooser_environment() {
  // The locale the child would set up from this environment (the program's
  // own locale is not changed).
  const locale_t named = newlocale(LC_ALL_MASK, "", static_cast<locale_t>(nullptr));
  if (named != static_cast<locale_t>(nullptr)) {
    freelocale(named);
    return {};
  }
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e)
    if (std::strncmp(*e, "LC_ALL=", 7) != 0) env.emplace_back(*e);
  env.emplace_back("LC_ALL=C.UTF-8");
  const char* lang = std::getenv("LANG");
  const char* all = std::getenv("LC_ALL");
  skyrend_log_write(skyrend_log_warn, "SYS",
                    "A locale the environment names (LC_ALL=%s, LANG=%s, or an LC_ category) is "
                    "not installed; the folder chooser runs with LC_ALL=C.UTF-8.",
                    skyrend_log_escape(all != nullptr ? all : "").c_str(),
                    skyrend_log_escape(lang != nullptr ? lang : "").c_str());
  return env;
}

// Children started without waiting; reaped by sdl_reap_children.
std::mutex s_children_lock;
std::vector<pid_t> s_children;

std::string s_url_opener = "xdg-open";
std::string s_chooser[2] = {"zenity", "kdialog"};
char* (*s_pick_seam)(const char*, const char*, const char*, const char*) = nullptr;

std::string without_trailing_slash(std::string s) {
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

std::string os_folder(int kind) {
  std::string p;
  get_OS_abs_path(kind, p);
  return without_trailing_slash(p);
}

bool starts_with_nocase(const std::string& s, const char* prefix) {
  const size_t n = std::strlen(prefix);
  if (s.size() < n) return false;
  for (size_t i = 0; i < n; ++i)
    if (std::tolower((unsigned char)s[i]) != prefix[i]) return false;
  return true;
}

// Whether the Wayland compositor that WAYLAND_DISPLAY names (a socket in
// XDG_RUNTIME_DIR, or a full path) accepts a connection; false when none is
// named.
bool wayland_display_answers() {
  const char* name = std::getenv("WAYLAND_DISPLAY");
  if (name == nullptr || *name == 0) return false;
  std::string path = name;
  if (path[0] != '/') {
    const char* dir = std::getenv("XDG_RUNTIME_DIR");
    if (dir == nullptr || *dir == 0) return false;
    path = std::string(dir) + "/" + path;
  }
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const bool ok = connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return ok;
}

// False, showing nothing, when no display named answers: SDL would still run
// its zenity fallback, which cannot open a window then, and take its failure
// for a box that was shown and dismissed.
bool show_message_box(const char* text) {
  if (!sdl_x_display_answers() && !wayland_display_answers()) return false;
  return SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, "Skyrend Installer", text,
                                  sdl_any_window()) == 0;
}

// While the chooser's window is looked for, to fit it to the screen, the
// loop is asked for a pass this often, for at most this long; after that it
// rests until input or the chooser's end.
constexpr int k_place_poll_ms = 100;
constexpr long long k_place_for_ns = 10000000000LL;

// The folder chooser that is open: the helper program, the read end of its
// standard output and what it has written, and the thread that wakes the
// event loop when that output ends. Main thread.
struct chooser_state {
  pid_t pid = 0;
  std::string program;  // its file name
  int out_fd = -1;
  std::string out;
  bool placed = false;  // its window was found and fitted to the screen
  long long started_ns = 0;
  std::thread watcher;
  int stop_fd = -1;  // write end: a byte (or closing it) ends the watcher
};
chooser_state s_chooser_open;

// Runs on its own thread while the chooser is open. Waits, without reading,
// until the chooser's output ends (it closed its standard output or ended)
// or the main thread stops the wait; at the end of the output it wakes the
// event loop, whose next pass reads the answer. Owns both descriptors.
void watch_chooser(int out_fd, int stop_fd, bool wake_loop) {
  pollfd p[2] = {{out_fd, 0, 0}, {stop_fd, POLLIN, 0}};
  for (;;) {
    const int r = poll(p, 2, -1);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 || p[1].revents != 0) break;
    if (p[0].revents & (POLLHUP | POLLERR | POLLNVAL)) {
      if (wake_loop) {
        SDL_Event e{};
        e.type = SDL_USEREVENT;
        SDL_PushEvent(&e);
      }
      break;
    }
  }
  close(out_fd);
  close(stop_fd);
}

// Ends the watcher of the open chooser and waits for it.
void stop_watcher() {
  if (s_chooser_open.stop_fd >= 0) {
    close(s_chooser_open.stop_fd);  // the watcher sees its end of the pipe hang up
    s_chooser_open.stop_fd = -1;
  }
  if (s_chooser_open.watcher.joinable()) s_chooser_open.watcher.join();
}

// Starts the watcher of the chooser just started; without it (no pipe, no
// thread) the loop still looks at every pass and at least every rest.
void start_watcher() {
  int stop[2];
  if (pipe2(stop, O_CLOEXEC) != 0) return;
  const int out = fcntl(s_chooser_open.out_fd, F_DUPFD_CLOEXEC, 0);
  if (out < 0) {
    close(stop[0]);
    close(stop[1]);
    return;
  }
  try {
    s_chooser_open.watcher =
        std::thread(&watch_chooser, out, stop[0], SDL_WasInit(SDL_INIT_EVENTS) != 0);
    s_chooser_open.stop_fd = stop[1];
  } catch (const std::system_error&) {
    close(out);
    close(stop[0]);
    close(stop[1]);
  }
}
// A seam's answer, given at the next poll.
bool s_seam_pending = false;
char* s_seam_answer = nullptr;

// Why the last chooser could not be opened or failed.
WIN_pick_folder_fault_t s_fault;

// The name a chooser program is shown by: its file name.
std::string program_name(const std::string& program) {
  const size_t slash = program.rfind('/');
  return slash == std::string::npos ? program : program.substr(slash + 1);
}

// Starts a chooser with its standard output on a pipe, in the environment
// `env` (empty: the program's own). Else the error number (not installed,
// no pipe).
int start_chooser(const std::vector<std::string>& args, const std::vector<std::string>& env) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return errno;
  std::vector<char*> envp;
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  pid_t pid = 0;
  const int rc = spawn_helper(args, fds[1], &pid, env.empty() ? nullptr : envp.data());
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    return rc;
  }
  fcntl(fds[0], F_SETFL, fcntl(fds[0], F_GETFL) | O_NONBLOCK);
  // A chooser still open when the program ends goes with it, and its
  // watcher first.
  static const bool s_closes_at_exit = std::atexit([] {
                                         stop_watcher();
                                         if (s_chooser_open.pid > 0)
                                           kill(s_chooser_open.pid, SIGTERM);
                                       }) == 0;
  (void)s_closes_at_exit;
  s_chooser_open.pid = pid;
  s_chooser_open.program = program_name(args[0]);
  s_chooser_open.out_fd = fds[0];
  s_chooser_open.out.clear();
  s_chooser_open.placed = false;
  s_chooser_open.started_ns = UTL_monotonic_ns();
  start_watcher();
  return 0;
}

// Reads what the chooser wrote so far; true once its output has ended.
bool read_chooser_output() {
  char buf[4096];
  for (;;) {
    const ssize_t n = read(s_chooser_open.out_fd, buf, sizeof buf);
    if (n > 0) {
      // A folder path is short; anything beyond a bound is not one.
      if (s_chooser_open.out.size() < 65536) s_chooser_open.out.append(buf, (size_t)n);
      continue;
    }
    if (n == 0) return true;
    if (errno == EINTR) continue;
    return errno != EAGAIN && errno != EWOULDBLOCK;
  }
}

// Closes the pipe and reaps the chooser; 1 when the user chose (it exited
// with status 0), 0 when the user cancelled (status 1, as both choosers end
// on Cancel), else -1 with *fault saying how it ended.
int end_chooser(WIN_pick_folder_fault_t* fault) {
  stop_watcher();
  close(s_chooser_open.out_fd);
  int status = 0;
  pid_t r;
  while ((r = waitpid(s_chooser_open.pid, &status, 0)) < 0 && errno == EINTR) {
  }
  const int wait_error = errno;
  *fault = WIN_pick_folder_fault_t{};
  fault->program = s_chooser_open.program;
  fault->started = true;
  s_chooser_open = chooser_state{};
  if (r > 0 && WIFEXITED(status)) {
    if (WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 1) {
      *fault = WIN_pick_folder_fault_t{};
      return WEXITSTATUS(status) == 0 ? 1 : 0;
    }
    fault->status = WEXITSTATUS(status);
  } else if (r > 0 && WIFSIGNALED(status)) {
    fault->signal = WTERMSIG(status);
  } else {
    fault->error = wait_error;  // not to be reaped (the system reaped it)
  }
  return -1;
}

// The chooser's window fits the screen: at most 720 x 520, and 80 x 120
// points smaller than the display's usable area. Zero when no display is
// known (the chooser picks its own size).
void chooser_size(int* w, int* h) {
  *w = *h = 0;
  SDL_Rect r;
  if (!SDL_WasInit(SDL_INIT_VIDEO) || SDL_GetDisplayUsableBounds(0, &r) != 0) return;
  *w = std::min(720, r.w - 80);
  *h = std::min(520, r.h - 120);
  if (*w < 200 || *h < 150) *w = *h = 0;
}

// The installer's window takes the keyboard back from the chooser (without
// a window manager nobody else gives it back).
void take_focus_back() {
  SDL_Window* w = sdl_any_window();
  if (!w) return;
  SDL_RaiseWindow(w);
  SDL_SetWindowInputFocus(w);
}

}  // namespace

void sdl_reap_children() {
  std::lock_guard<std::mutex> g(s_children_lock);
  for (size_t i = 0; i < s_children.size();) {
    int status;
    if (waitpid(s_children[i], &status, WNOHANG) != 0) {
      s_children.erase(s_children.begin() + (long)i);
    } else {
      ++i;
    }
  }
}

double UTL_cocoa_get_appkit_version() {
  return 2000.0;
}

std::string UTL_cocoa_copy_os_release() {
  struct utsname u;
  if (uname(&u) != 0) return "unknown";
  return u.release;
}

std::string UTL_cocoa_copy_os_version_string_human_readable() {
  std::string pretty;
  std::ifstream f("/etc/os-release");
  for (std::string line; std::getline(f, line);) {
    if (line.compare(0, 12, "PRETTY_NAME=") != 0) continue;
    pretty = line.substr(12);
    if (pretty.size() >= 2 && (pretty.front() == '"' || pretty.front() == '\'') &&
        pretty.back() == pretty.front())
      pretty = pretty.substr(1, pretty.size() - 2);
    break;
  }
  struct utsname u;
  std::string kernel = "Linux";
  if (uname(&u) == 0) kernel = std::string(u.sysname) + " " + u.release + " " + u.version;
  return pretty.empty() ? kernel : pretty + " " + kernel;
}

std::string UTL_cocoa_copy_temp_path() {
  return os_folder(4);
}

std::string UTL_cocoa_copy_prefs_path() {
  std::string p = os_folder(5);
  // Made when missing, like the system's own preferences folder.
  for (size_t i = 1; i <= p.size(); ++i)
    if (i == p.size() || p[i] == '/') mkdir(p.substr(0, i).c_str(), 0700);
  return p;
}

std::string UTL_cocoa_copy_desktop_path() {
  return os_folder(2);
}

std::string UTL_cocoa_copy_default_apps_path() {
  return os_folder(2);
}

void WIN_clipboard_get_text(void (*fn)(const char* utf8, void* refcon), void* refcon) {
  if (!fn || !SDL_WasInit(SDL_INIT_VIDEO) || !SDL_HasClipboardText()) return;
  char* text = SDL_GetClipboardText();
  if (text) {
    fn(text, refcon);
    SDL_free(text);
  }
}

void WIN_clipboard_put_text(const char* utf8) {
  if (SDL_WasInit(SDL_INIT_VIDEO)) SDL_SetClipboardText(utf8 ? utf8 : "");
}

void WIN_set_pick_folder_seam(char* (*answer)(const char*, const char*, const char*, const char*)) {
  s_pick_seam = answer;
}

void WIN_set_pick_folder_programs(const std::string& first, const std::string& second) {
  s_chooser[0] = first;
  s_chooser[1] = second;
}

bool WIN_pick_folder_start(const char* title, const char* message, const char* prompt,
                           const char* start) {
  s_fault = WIN_pick_folder_fault_t{};
  if (WIN_pick_folder_is_open()) return false;
  if (s_pick_seam) {
    s_seam_answer = s_pick_seam(title, message, prompt, start);
    s_seam_pending = true;
    return true;
  }
  const std::string t = title ? title : "";
  const std::string m = message ? message : "";
  // Only an absolute folder is passed on, so it can never read as an option.
  const std::string s = (start && start[0] == '/') ? start : "";
  const std::string slash = (!s.empty() && s.back() != '/') ? "/" : "";

  std::vector<std::string> zenity = {s_chooser[0], "--file-selection", "--directory",
                                     "--title=" + (m.empty() ? t : t + " - " + m)};
  if (!s.empty()) zenity.push_back("--filename=" + s + slash);
  int w, h;
  chooser_size(&w, &h);
  if (w > 0) {
    zenity.push_back("--width=" + std::to_string(w));
    zenity.push_back("--height=" + std::to_string(h));
  }
  std::vector<std::string> kdialog = {s_chooser[1], "--title", t, "--getexistingdirectory",
                                      s.empty() ? std::string("/") : s};
  (void)prompt;

  const std::vector<std::string> env = chooser_environment();
  for (const auto* args : {&zenity, &kdialog}) {
    const int error = start_chooser(*args, env);
    if (error == 0) return true;
    // Not installed (or not to be started): the next one.
    s_fault.program += (s_fault.program.empty() ? "" : ", ") + program_name((*args)[0]);
    s_fault.error = error;
  }
  skyrend_log_write(skyrend_log_warn, "SYS",
                    "No folder chooser could be started (%s: %s); the choice is cancelled.",
                    skyrend_log_escape(s_fault.program).c_str(), std::strerror(s_fault.error));
  return false;
}

WIN_pick_folder_fault_t WIN_pick_folder_fault() {
  return s_fault;
}

bool WIN_pick_folder_is_open() {
  return s_chooser_open.pid > 0 || s_seam_pending;
}

int WIN_pick_folder_poll(std::string* out) {
  out->clear();
  if (s_seam_pending) {
    s_seam_pending = false;
    if (!s_seam_answer) return -1;
    *out = s_seam_answer;
    std::free(s_seam_answer);
    s_seam_answer = nullptr;
    return 1;
  }
  if (s_chooser_open.pid <= 0) return -1;
  if (!read_chooser_output()) {
    // The chooser (GTK's) may ask for more than the screen, whatever size
    // it is given: without a window manager its buttons would be off screen.
    if (!s_chooser_open.placed) {
      int w, h;
      chooser_size(&w, &h);
      s_chooser_open.placed =
          w <= 0 || sdl_fit_helper_window((unsigned long)s_chooser_open.pid, w, h) != 0;
      // Look again soon for a window not yet on the screen, for a while.
      if (!s_chooser_open.placed && UTL_monotonic_ns() - s_chooser_open.started_ns < k_place_for_ns)
        WIN_want_next_pass_ms(k_place_poll_ms);
    }
    // Otherwise the loop rests like any still page: the end of the
    // chooser's output wakes it.
    return 0;
  }
  std::string text = s_chooser_open.out;
  const int ended = end_chooser(&s_fault);
  take_focus_back();
  if (ended < 0) {
    skyrend_log_write(skyrend_log_warn, "SYS",
                      "The folder chooser %s failed (exit status %d, signal %d, error %d); no "
                      "folder was chosen.",
                      skyrend_log_escape(s_fault.program).c_str(), s_fault.status, s_fault.signal,
                      s_fault.error);
    return -2;
  }
  if (ended == 0) return -1;  // cancelled
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  if (text.empty() || text[0] != '/' || text.find('\n') != std::string::npos) return -1;
  *out = text;
  return 1;
}

void WIN_pick_folder_cancel() {
  if (s_seam_pending) {
    std::free(s_seam_answer);
    s_seam_answer = nullptr;
    s_seam_pending = false;
  }
  if (s_chooser_open.pid <= 0) return;
  kill(s_chooser_open.pid, SIGTERM);
  WIN_pick_folder_fault_t ignored;
  (void)end_chooser(&ignored);
  take_focus_back();
}

bool sdl_pick_folder_is_open() {
  return WIN_pick_folder_is_open();
}

void WIN_set_url_opener(const std::string& program) {
  s_url_opener = program;
}

bool WIN_open_url(const char* url) {
  const std::string u = url ? url : "";
  bool ok = false;
  // Only web addresses; the address is one argument and cannot be taken for
  // an option, since it begins with its scheme.
  const bool web = starts_with_nocase(u, "http://") || starts_with_nocase(u, "https://");
  if (web && u.find_first_of(" \t\r\n") == std::string::npos) {
    pid_t pid = 0;
    if (spawn_helper({s_url_opener, u}, -1, &pid) == 0) {
      std::lock_guard<std::mutex> g(s_children_lock);
      s_children.push_back(pid);
      ok = true;
    }
  }
  if (!ok) {
    std::printf("URL-Open '%s' failed.\n", u.c_str());
    std::fflush(stdout);
  }
  return ok;
}

bool WIN_standard_alert(const char* utf8) {
  const char* text = utf8 ? utf8 : "";
  if (show_message_box(text)) return true;
  std::fprintf(stderr, "%s\n", text);
  std::fflush(stderr);
  return false;
}

void WIN_install_native_alert() {
  // The box, or false so that the alert writes its own text to standard error.
  MACIBM_alert_set_native_hook(
      [](const std::string& text, MACIBM_alert_mode_t) { return show_message_box(text.c_str()); });
}
