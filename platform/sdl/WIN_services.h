// System services that have nothing to do with the GL window: version text,
// standard folders, the clipboard, a folder chooser, opening a web page,
// launching another program and the native alert.
//
// Strings cross as UTF-8. Programs are started with an argument vector,
// never through a shell. Threads: main thread, except the version and folder
// functions, which any thread may call.
// Must not: expose SDL types.
#pragma once

#include <string>

#include "core/files/launch.h"  // WIN_launch_app

// The platform's toolkit version; a constant above every value at which the
// GL probe would apply workarounds for old drivers.
double UTL_cocoa_get_appkit_version();
// Human-readable system version: the distribution's PRETTY_NAME from
// /etc/os-release (when there is one), then the kernel's name, release and
// version, e.g. "Debian GNU/Linux 12 (bookworm) Linux 6.1.0-13-amd64 #1 SMP ...".
std::string UTL_cocoa_copy_os_version_string_human_readable();
// The kernel release ("6.1.0-13-amd64"), the part of the platform tag that
// names the system's version.
std::string UTL_cocoa_copy_os_release();
// Folders without a trailing "/": the temporary folder, the preferences
// folder ($XDG_CONFIG_HOME, else ~/.config, created when missing), the
// desktop (XDG user dirs, else ~/Desktop, else $HOME), and the default
// applications folder, which is the desktop.
std::string UTL_cocoa_copy_temp_path();
std::string UTL_cocoa_copy_prefs_path();
std::string UTL_cocoa_copy_desktop_path();
std::string UTL_cocoa_copy_default_apps_path();

// Plain text on the clipboard. get: calls fn once with the text when the
// clipboard holds some (the pointer is valid only during the call); not at
// all when it holds none. put: replaces the clipboard's contents.
void WIN_clipboard_get_text(void (*fn)(const char* utf8, void* refcon), void* refcon);
void WIN_clipboard_put_text(const char* utf8);

// The folder chooser (the desktop's: zenity, else kdialog, sized to fit the
// screen), modal to the window but not to the event loop: start opens it
// without waiting; the loop keeps drawing meanwhile and drops the window's
// input (mouse, keys, text), so the page behind it is inert. start returns
// false when a chooser is already open or none is installed (logged).
//
// A chooser is started in the program's environment, except when a locale
// that it names (LC_ALL, an LC_ category or LANG) is not installed: the
// chooser then gets LC_ALL=C.UTF-8 (logged), in which it can read a title
// that is not ASCII.
bool WIN_pick_folder_start(const char* title, const char* message, const char* prompt,
                           const char* start);
// How the last chooser failed: the start that could open none (started
// false, program names the choosers tried, error why the last could not be
// started), or the poll that gave -2 (started true, program, and the exit
// status, the signal or, when it could not be reaped, the error). All zero
// and empty when the last start or poll was no failure.
struct WIN_pick_folder_fault_t {
  std::string program;
  bool started = false;
  int error = 0;   // errno
  int status = 0;  // it exited with this status
  int signal = 0;  // it was ended by this signal
};
WIN_pick_folder_fault_t WIN_pick_folder_fault();
// True from a successful start until the poll that gives the answer.
bool WIN_pick_folder_is_open();
// 0 while the chooser is open; 1 with the chosen folder, an absolute path,
// in *out; -1 for Cancel (the chooser exited with status 1), an answer that
// is no absolute folder, or no chooser open; -2 when the chooser failed:
// it exited with another status than 0 or 1, or was ended by a signal
// (whatever it printed; WIN_pick_folder_fault says how). Only
// while the chooser's window is being fitted to the screen (at most its
// first 10 s) is the loop asked for a pass every 100 ms; otherwise it rests
// as on any still page, and the end of the chooser's output wakes it with
// an event of its own. When the chooser ends, the installer's window takes
// the keyboard focus back.
int WIN_pick_folder_poll(std::string* out);
// Closes an open chooser (its answer is dropped).
void WIN_pick_folder_cancel();
// Test seam: while set, WIN_pick_folder_start takes what `answer` returns (a
// strdup'd path or null) as the chooser's answer, given at the next poll,
// without starting a chooser. Null removes it.
void WIN_set_pick_folder_seam(char* (*answer)(const char* title, const char* message,
                                              const char* prompt, const char* start));
// The chooser programs, tried in order (default {"zenity", "kdialog"}); tests
// point them at stand-ins.
void WIN_set_pick_folder_programs(const std::string& first, const std::string& second);

// Opens an http:// or https:// address in the user's browser (xdg-open),
// without waiting for it. Any other address, or a failure to start the
// opener, prints "URL-Open '<url>' failed.\n" on standard output.
// Returns true when the opener was started.
bool WIN_open_url(const char* url);
// The program that opens addresses (default "xdg-open"); tests use a stand-in.
void WIN_set_url_opener(const std::string& program);

// A native message box with the text and one button; blocks until it is
// dismissed. When no box can be shown (no display named, or none that
// answers: a display number nothing listens on, an X server gone) the text
// goes to standard error. Returns true when a box was shown.
bool WIN_standard_alert(const char* utf8);
// Makes the alert's pre-window form use the native box (standard error when
// none can be shown). Main thread, at start-up.
void WIN_install_native_alert();
