// Preferences files: small text files of "key value" lines behind the
// framework's standard header (version 10).
//
//   I
//   10 version
//   [UNSAFE]
//   _message_1 Hello there
//   _get_beta 0
//
// scan_class reads or writes one such file; pref_class::IO_set knows the
// preference sets (which file, which keys, bound to which variables), so that
// one call per set reads it at start-up and writes it at shut-down, naming
// each key once for both directions. A command-line option "--pref:<key>=<v>"
// wins over the file on every read.
//
// Written files are private to the user (mode 0600): they may hold a proxy
// with credentials. A value can never add a line: it is cut at its first CR,
// LF or NUL when written. Scripted runs never write the installer's set.
//
// Ready: after the command line has been parsed and app_path set.
// Threads: main thread only, except the lookup-host accessors.
#pragma once

#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "core/files/whole_file.h"

// The preference sets.
enum pref_type_t {
  pref_screen_res = 10,  // never used by the installer
  pref_installer = 11,   // the installer's own: "Skyrend Installer.prf" in the preferences folder
  pref_general = 12,     // names a folder: nothing is ever read or written
  pref_calibration = 13  // never used; no keys
};

// One preferences file being read or written; lives for one IO_set call.
class scan_class {
 public:
  // io: 0 read, 1 write. Writing creates (or replaces) the file with the
  // standard header and, when `unsafe` is set, a line "UNSAFE". Reading
  // loads every entry; a missing file or a bad header loads nothing.
  scan_class(const std::string& path, int io, int unsafe);
  ~scan_class();
  scan_class(const scan_class&) = delete;
  scan_class& operator=(const scan_class&) = delete;

  // Writing: writes "<key> <value>" and returns false. Reading: `var` takes
  // the "--pref:<key>" option's value when given, else the file's value when
  // the key is there, and the result is true; false (and `var` unchanged)
  // when neither exists. Any other io mode does nothing and returns true.
  bool fetch_or_get(const std::string& value, std::string& var, const std::string& key);

  // The same for an int, written with "%d"; a value read that is not a
  // number gives 0.
  bool int_io(int* v, const std::string& key);

  // Entries read (tests and diagnostics).
  const std::map<std::string, std::string>& entries() const { return map; }

 private:
  std::ofstream out;
  int io_mode;
  // Writing goes to a fresh private temporary file beside the file and is
  // renamed over it only when every byte reached the disk, so a full disk or
  // a crash never leaves a cut-off preferences file in place of a good one.
  std::unique_ptr<FILE_whole_file> whole;
  std::map<std::string, std::string> map;
};

// The table of preference sets; holds no data.
class pref_class {
 public:
  // Reads (io 0) or writes (io 1) a whole set. `unsafe` asks for the
  // "UNSAFE" line and counts only when writing outside scripted runs;
  // `unused` is not read. Writing the installer's set in a scripted run
  // ("--script", "--qa_script", "--fps_test") does nothing.
  void IO_set(pref_type_t set, int io, bool unsafe, bool unused);

  // The file (or folder) that holds a set; "" for an unknown set.
  static std::string path_for_set(pref_type_t set);
};

extern pref_class pref;

// The host that serves the server list: a base address with its scheme
// ("https://lookup.example.org"), kept in the installer's set as
// "_lookup_host". Empty by default: then nothing is looked up. Any thread.
std::string UTL_get_lookup_host();
void UTL_set_lookup_host(const std::string& host);

// The proxy every transfer goes through ("host:port", with a scheme or a
// "user:password@" part as typed; "" = no proxy), kept in the installer's set
// as "_proxy_host" without its user name and password. The HTTP layer takes
// it as a parameter: each transfer's maker copies it once, as the transfer
// starts. Any thread.
void UTL_set_proxy_host(const std::string& host);
void UTL_get_proxy_host(std::string& out);
