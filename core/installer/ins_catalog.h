// The catalogue of a release: every file of the product with its history of
// versions, as read from the release manifest ("directory" file).
//
// The installer application downloads the manifest, hands its path to
// UTL_read_directory, which fills the global catalogue `sim_info`; the install
// engine then decides from it what is installed, changed, missing, to be
// fetched or deleted, and keeps its per-file state in the same records.
//
// Must not: accept a path that could lead outside the installation. Every
// path of a manifest is checked before the catalogue is handed on; a manifest
// holding one is refused as a whole.
// Threads: UTL_read_directory runs on the main thread between installations.
// While a pipeline or checksum pass runs, its stages read entries by index and
// the writer and checksum calculator write `ondisk_signature` and `unchanged`
// of the entries they handle (one thread per entry at a time).
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/files/err_code.h"
#include "core/installer/server_list.h"

// Where the install data comes from.
enum ins_data_src {
  ins_src_mirrors = 1,  // the download mirrors of the server list
  ins_src_disc = 2      // the install disc (DISK lines give each file's disc)
};

// Which of the releases the server list names (DEMO, FINAL, BETA) an install
// takes its files from.
enum class ins_release_t { demo, final, beta };

// An English word shown translated where it is used (on a button); marks it
// for the translation files' check.
constexpr const char* ins_word(const char* english) {
  return english;
}

// What this program knows of each release, one row per release, in the
// order a copy's files choose among them (a folder several releases share
// stands for the first of them).
struct ins_release_facts_t {
  ins_release_t release;
  // The server list's field that names the release's folder on the mirrors.
  std::string UTL_server_info_list::*folder;
  // What the unfinished mark of a copy whose install of it has not finished
  // holds (ins_registry.h).
  std::string_view mark_text;
  // The release's name on a button, in English.
  const char* word;
};

inline constexpr ins_release_facts_t k_release_facts[] = {
    {ins_release_t::demo, &UTL_server_info_list::demo_folder,
     "The install of this copy has not finished: the demo release.\n", ins_word("Demo")},
    {ins_release_t::final, &UTL_server_info_list::final_folder,
     "The install of this copy has not finished: the final release.\n", ins_word("Full")},
    {ins_release_t::beta, &UTL_server_info_list::beta_folder,
     "The install of this copy has not finished: the beta release.\n", ins_word("Beta")},
};

// The row of `release`.
constexpr const ins_release_facts_t& ins_release_facts(ins_release_t release) {
  for (const ins_release_facts_t& row : k_release_facts)
    if (row.release == release) return row;
  return k_release_facts[0];
}

// One version of one file. The reader fills the fields down to `lat1`; the
// rest belong to the install engine and are meaningful only for the current
// (last) version of a history.
struct file_version_struct {
  int os = 0;              // 0 all, 1 "APL", 2 "IBM", 3 "LIN"
  int kind_bits = 0;       // flag bits 0x10 and 0x20, carried and copied
  int packing = 0;         // 0 raw, 0x40 zipped alone, 0x80 7z, 0xC0 zipped with its folder
  int spare = 0;           // stored, read by nothing
  float dl_size = 0;       // download size, kilobytes (1000 bytes)
  float install_size = 0;  // installed size, kilobytes
  std::string signature;   // 32 lower-case hex digits of the MD5, or "GONE"
  std::string path;        // relative to the installation folder, "/"-separated
  int disc = -1;           // disc number when reading for the disc, else -1
  int is_scenery = 0;
  int lon0 = 0;  // first 10-degree longitude column, 0..35
  int lat0 = 0;  // first 10-degree latitude row, 0..17
  int lon1 = 0;  // last column (inclusive)
  int lat1 = 0;  // last row (inclusive)

  std::string ondisk_signature;  // what the checksum pass found; "NONE" when absent
  int unchanged = 0;             // ondisk_signature equals signature
  // Why the last checksum pass could not check the file (a read failure,
  // a path through a link out of the installation); 0 when it could, or
  // when no pass has looked at it. Written by the pass on the main thread.
  err_code_t check_err = 0;
  int to_install = 0;
  int to_delete = 0;
  // Chosen: the release wants the file here, but it could not be checked
  // (check_err). It is neither fetched nor written: the install halts on it.
  int to_halt = 0;
  float progress_start = 0;  // share (0..1) of the total installed size before this entry
};

// All versions of one path, in manifest order; the last is the current one.
struct file_history_struct {
  std::vector<file_version_struct> versions;
};

struct sim_info_struct {
  int version = 0;  // 1000 or 1004; 0 when not read
  ins_data_src source = ins_src_mirrors;
  std::string disc_root;                        // install disc folder ending in "/", or empty
  std::string release_folder;                   // the release's folder on the mirrors
  ins_release_t release = ins_release_t::demo;  // the release that folder holds
  std::vector<std::string> spare_names;
  std::vector<file_history_struct> files;  // one per distinct path, in manifest order
};

// The catalogue. Lives for the whole process; main thread builds and edits it.
extern sim_info_struct sim_info;

// Results of UTL_read_directory.
enum {
  k_dir_ok = 0,           // read to its end
  k_dir_cannot_open = 3,  // missing or unreadable
  k_dir_bad_header = 5,   // not a manifest of version 1000 or 1004
  k_dir_unsafe_path = 6   // a path is empty, absolute, or could leave the installation
};

// Which catalogue entries a pass over a catalogue takes part in, judged by
// their current (last) version: scenery files when `scenery`, the others
// when `sim`, and only files for every system (os 0) or for `os`. An entry
// with no version is never admitted.
struct ins_filter_t {
  bool sim = true;
  bool scenery = true;
  int os = 0;
};
bool ins_filter_admits(const ins_filter_t& filter, const file_history_struct& entry);

// The indexes of the releases whose catalogues the files found fit best, in
// order: those under which the fewest files present (admitted by `filter`,
// and checked: in `found`, not "NONE") are at a version the release does not
// know, the files an install would ask about as modified; of these, those
// with the most files at the release's current version. `found`: path -> the
// signature a checksum pass found. Empty only when `releases` is.
std::vector<size_t> ins_best_fitting_releases(const std::vector<sim_info_struct>& releases,
                                              const std::map<std::string, std::string>& found,
                                              const ins_filter_t& filter);

// Reads the manifest at `path` into `info` for `source`: sets info.version
// (0 on failure), info.source, and replaces info.files; the other fields are
// the caller's. Returns one of the k_dir_ results. On any failure info.files
// is empty. A refused manifest is reported to the log with the offending
// path; `why`, when given, receives the same sentence (empty on success).
// Main thread only.
[[nodiscard]] int UTL_read_directory(const std::string& path, sim_info_struct& info,
                                     ins_data_src source, std::string* why = nullptr);

// The 10-degree block of a scenery file from its name ("+40-120.dsf" gives
// row 13, column 6). True only when both are valid; the outputs may be written
// even when it returns false.
bool find_sector(int* lon, int* lat, const std::string& path);

// The value of an optional sign followed by one to nine decimal digits; -1 for
// anything else (so -1 itself cannot be told from an error).
int str_to_int(const std::string& text);

// Why `path` may not be used as a path inside the installation, or empty when
// it may: it must be relative, not empty, made of non-empty components other
// than "." and "..", and hold no backslash and no control character.
std::string UTL_unsafe_install_path(const std::string& path);
