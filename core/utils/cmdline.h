// The parsed command line: a map from option key (the argument's text before
// its first "=", dashes kept) to value (the text after it, or empty), ordered
// by byte comparison of the keys.
//
// `cmdline` is empty until the shell calls init_unix, first thing at start-up,
// before the log, the memory reserve or any thread exists. It is read-only
// afterwards, so any thread may call the const operations without a lock.
#pragma once

#include <map>
#include <string>

class UTL_cmdline {
 public:
  // Parses every argument after the program's own path, then runs
  // init_common: the print-and-exit options (--cmnds, --version, --fps_test
  // without --load_smo, -h/--help) print to standard output and end the
  // process with status 0 here.
  void init_unix(int argc, const char* const* argv);
  // The print-and-exit options; returns normally when none applies.
  void init_common();

  // Exact key match (case and dashes count); "--k=" counts as present.
  bool has_option(const char* key) const;
  // The value, or "" when the key is absent.
  std::string get_option(const char* key) const;
  // Replaces *out with a copy of the whole map.
  void get_options(std::map<std::string, std::string>& out) const;
  // True when any of "--fps_test", "--qa_script", "--script" is present:
  // a scripted run (the installer preferences are not written at shut-down).
  bool no_alerts() const;

  // Parsing alone, without the print-and-exit step (tests, tools).
  void parse_unix(int argc, const char* const* argv);
  // Empties the map (tests).
  void clear() { m_options.clear(); }

 private:
  std::map<std::string, std::string> m_options;
};

extern UTL_cmdline cmdline;

// True when "--report_crash" or "--send_report" is present (crash-reporter
// mode: no log file, no memory reserve).
bool IsSimACrashReporter();

// The crash-report window; does nothing in this program.
void UTL_crash_report_show_modal_crash_win(const std::string& dump_file, const std::string& report);

// The usage text printed by -h/--help (without the final newline that the
// printing adds).
extern const char* const kUTL_cmdline_help_text;
