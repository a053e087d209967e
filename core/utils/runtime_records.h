// Shared records built with fixed defaults before main.
//
// The settings records that the shell, the wizard, the preferences and the
// install engine all read and write: the string record `stls`, the installer
// settings `stg`, and two dormant records. They exist, with their defaults,
// from before main to the end of the process, so any code that runs before or
// during start-up may read them.
//
// Must not: do any work in constructors beyond setting fields.
// Threads: main thread only, except the fields a Part names as written by a
// pipeline stage (none here).
#pragma once

#include <cstdint>
#include <fstream>
#include <string>

// Indices into stls (0-based; the record holds thirteen strings).
enum {
  k_stls_message_1 = 0,  // 0..3: the four messages kept in the installer preferences
  k_stls_message_4 = 3,
  k_stls_window_title = 4,     // title of the window currently open
  k_stls_default_airport = 5,  // "KSEA"; not read
  k_stls_count = 13
};

// A record of strings: eight strings, two words, five strings, one word. The
// strings are reached by index through operator[] (0..12 across both groups).
class stls_class {
 public:
  stls_class();
  ~stls_class();
  stls_class(const stls_class&) = delete;
  stls_class& operator=(const stls_class&) = delete;

  // i in 0..12 (the caller's constant; not checked).
  std::string& operator[](int i);
  const std::string& operator[](int i) const;

  std::string str_a[8];
  int32_t word_a[2] = {0, 0};  // not used
  std::string str_b[5];
  int32_t word_b = 0;  // not used
};

// The installer settings record. All zero at load.
struct stg_struct {
  int os;                      // system whose files are installed: 0 all, 1 Mac, 2 Windows, 3 Linux
  int server_index;            // mirror whose manifest is in use
  int scenery_wanted[36][18];  // [longitude block][latitude block]: 1 chosen
  int scenery_avail[36][18];   // blocks the manifest offers
  int get_beta;                // 1: beta channel in use (installer preference "_get_beta")
  int send_analytics;          // 1: the user agreed to send usage data
  float download_size;         // total download of the chosen entries, manifest size units
  float install_size;          // total installed size of the chosen entries
  int files_to_install;
  int files_to_delete;
};

// A dormant record of 116 bytes, all zero.
struct plg_struct {
  unsigned char bytes[116];
};

extern stls_class stls;    // main thread
extern stg_struct stg;     // main thread (the screens and the install logic)
extern plg_struct plg;     // never used
extern std::ofstream cyc;  // closed; never opened
extern std::ofstream dat;  // closed; never opened
