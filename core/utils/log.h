// The log: timed, tagged lines from every thread, kept in a ring of four
// 16 KB chunks and handed to the log file's stream `xer` in blocks (when the
// ring is full, on a flush, and at shut-down), so writing a line costs no disk
// access and no allocation.
//
// Ready after skyrend_log_start (start-up, right after the command line and
// the application folder). Before that, and in crash-reporter mode, lines are
// dropped. Any thread may write lines or flush.
//
// Plain text that belongs in the log file without a prefix (start-up report,
// folder lists, error blocks) goes through skyrend_log_write_plain /
// skyrend_log_printf_plain, which take the log's lock, so it never interleaves
// with the ring's own writes to the stream. Only the main thread, before any
// worker thread exists, may write to `xer` directly.
#pragma once

#include <cstdarg>
#include <fstream>
#include <string>
#include <string_view>

// The log file's output stream: closed at load, opened by the shell at
// start-up (truncating), closed at shut-down after the final dump. A write to
// it while closed or failed is dropped.
extern std::ofstream xer;

// Priorities: 0 "D/" debug, 1 "I/" information, 2 "W/" warning, 3 "E/" error.
// Values outside 0..3 are clamped into that range.
enum { skyrend_log_debug = 0, skyrend_log_info = 1, skyrend_log_warn = 2, skyrend_log_error = 3 };

extern "C" {

// Allocates the four chunks of the ring. Called once by the shell.
void skyrend_log_start(void);

// Formats one line "H:MM:SS.sss P/TAG: message" (application-clock time),
// cuts it to 4095 bytes, adds a newline unless it ends in one, and puts it
// into the ring. `tag` is a short upper-case area name ("SYS", "NET", ...).
void skyrend_log_write(int priority, const char* tag, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
void skyrend_log_write_va(int priority, const char* tag, const char* format, va_list args)
    __attribute__((format(printf, 3, 0)));

// Writes every byte of the ring not yet written to `xer`, then flushes `xer`.
// Nothing is ever written twice.
void skyrend_log_flush(void);

// The same as skyrend_log_flush; the shell calls it at shut-down.
void skyrend_dump_log_to_disk(void);

}  // extern "C"

// Writes text straight to `xer` (no prefix, not through the ring) under the
// log's lock. Any thread. Never call while holding the log's lock.
void skyrend_log_write_plain(std::string_view text);
void skyrend_log_printf_plain(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Text from outside the program (paths of a manifest, names and labels of a
// server list, addresses, names inside archives, registered folders) as it
// may stand inside a log line: every control byte (0x00..0x1F and 0x7F) is
// written as "\xHH" (two lower-case hex digits), so that such text can
// neither cut or fake a line nor send control sequences to whoever reads the
// log. Everything else, UTF-8 included, is kept. Any thread.
std::string skyrend_log_escape(std::string_view text);

// An address (URL, proxy, an option's value) as it may stand inside a log
// line: its user name and password written as "***" (UTL_hide_credentials),
// then escaped as skyrend_log_escape does. Any thread.
std::string skyrend_log_url(std::string_view url);

// Flushes and closes `xer` under the log's lock (shut-down).
void skyrend_log_close_stream();
