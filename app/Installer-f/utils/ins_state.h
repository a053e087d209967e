// Shared state of the install logic.
//
// The install logic is a set of free functions that the installer's wizard
// screens call, most of them once per frame on the main thread. Instead of
// passing state around they share: the release catalogue `sim_info`
// (core/installer/ins_catalog.h), the destination folder `dest_dir_path`, the
// settings record `stg` (core/utils/runtime_records.h), the two filter flags
// below, and the file-level state of the checksum pass and of the install
// pipeline, which lives from one per-frame call to the next.
//
// This header holds what those functions share: the destination folder, the
// filter flags and the rule they make, the queue capacities, the error
// logger, the folder-part helper, and the install pipeline's state block.
//
// Must not: block, or be called from a pipeline worker (except where a
// function says so).
// Threads: main thread. Pipeline stages read `dest_dir_path` while a pass
// runs; the main thread does not change it while a pipeline exists.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "app/Installer-f/utils/fifo.h"
#include "app/Installer-f/utils/ins_records.h"
#include "core/files/err_code.h"
#include "core/installer/ins_catalog.h"

// A folder's path that is empty (no folder) or ends in "/". Assigning a path
// without its closing "/" (a registry line, a chooser's answer) adds it, so
// this is the one place the form is set and the paths of the entries beneath
// the folder are built by appending their relative paths to it. It reads as
// the std::string it holds.
class ins_folder_path {
 public:
  ins_folder_path() = default;
  ins_folder_path& operator=(std::string path);

  operator const std::string&() const { return path_; }
  const std::string& str() const { return path_; }
  bool empty() const { return path_.empty(); }
  size_t size() const { return path_.size(); }
  const char* c_str() const { return path_.c_str(); }
  void clear() { path_.clear(); }

  friend std::string operator+(const ins_folder_path& folder, const std::string& rel) {
    return folder.path_ + rel;
  }
  friend std::string operator+(const std::string& text, const ins_folder_path& folder) {
    return text + folder.path_;
  }
  friend bool operator==(const ins_folder_path& folder, const std::string& path) {
    return folder.path_ == path;
  }
  friend std::ostream& operator<<(std::ostream& out, const ins_folder_path& folder);

 private:
  std::string path_;
};

// The installation folder (absolute, or relative to app_path), ending in "/".
// Set by the installer's screens; empty until one is chosen.
extern ins_folder_path dest_dir_path;

// Filter flags, 1 at load. Set by the screens before a checksum pass or a
// choice of files; the install logic only reads them.
extern int g_want_sim;      // non-scenery entries take part
extern int g_want_scenery;  // scenery entries take part

// Queue capacities of the two pipelines (records, not bytes).
constexpr int k_checksum_fifo_capacity = 128;  // each of the three checksum queues
constexpr int k_in_fifo_capacity = 400;        // download requests (shared by every reader)
constexpr int k_encode_fifo_capacity = 400;    // fetched archives
constexpr int k_decode_fifo_capacity = 32;     // unpacked archives
constexpr int k_out_fifo_capacity = 32;        // write results

// The wanted-entry rule: whether a catalogue entry, judged by its current
// (last) version, takes part in a checksum pass, the choice of files and the
// creation of folders. Its scenery flag must be admitted by g_want_scenery
// (scenery) or g_want_sim (everything else), and its os code must be 0 or
// stg.os. An entry with no version is never wanted.
// The filter the flags make for this system (stg.os); ins_is_wanted is
// ins_filter_admits with it.
ins_filter_t ins_install_filter();
bool ins_is_wanted(const file_history_struct& entry);

// Writes one error block to the log: "Error processing <path>: <text>
// (<file>:<line>)" at priority 3 with the tag "INS", then flushes the log.
// Does nothing for code 0 and for the cancellation code (family 4,
// ECANCELED), which are not failures worth a line.
void log_err(const ins_err& err);

// Puts the folder part of `path` into `out`: everything up to and including
// its last '/'. When the path has at least 3 characters and ends in '/', that
// '/' is passed over first, so a folder gives its parent ("A/B/" -> "A/",
// but "A/" -> "A/"). No '/' (or an empty path) gives "".
void get_path_with_path(std::string& out, const std::string& path);

// Most bytes that a size figure of the manifest (kilobytes of 1000 bytes,
// as the catalogue holds them) admits: the figure in bytes plus a sixteenth
// and 64 KiB, slack for rounding in the manifest and for archive overhead.
// Bounds what the network may send and what an archive may claim to hold
// before anything is allocated for it. A negative or non-finite figure counts
// as 0. Any thread.
int64_t ins_bytes_bound(double kilobytes);

// Forward declarations of the install pipeline's stages.
class ins_url_reader;
class ins_dvd_reader;
class ins_decompressor;
class ins_hd_writer;
class ins_install_root;

// The install pipeline's state between per-frame calls. Every pointer is null
// and every count 0 while no install pipeline exists (except `s_root`, held
// from make_dirs on); `s_decompressor` is non-null exactly while one does. The
// error block survives a teardown.
struct ins_install_state {
  UTL_atomic_fifo<ins_req_file*>* s_in_fifo = nullptr;          // capacity k_in_fifo_capacity
  UTL_atomic_fifo<ins_encoded_file*>* s_encode_fifo = nullptr;  // capacity k_encode_fifo_capacity
  UTL_atomic_fifo<ins_decoded_file*>* s_decode_fifo = nullptr;  // capacity k_decode_fifo_capacity
  UTL_atomic_fifo<ins_file_result*>* s_out_fifo = nullptr;      // capacity k_out_fifo_capacity
  std::vector<ins_url_reader*> s_net_readers;                   // one per mirror
  ins_dvd_reader* s_dvd_reader = nullptr;
  ins_decompressor* s_decompressor = nullptr;
  ins_hd_writer* s_hd_writer = nullptr;
  int s_tickets_in = 0;   // requests written to s_in_fifo
  int s_tickets_out = 0;  // results read from s_out_fifo
  std::list<std::unique_ptr<ins_req_file>>
      s_retry_list;      // requests to write again (the queue was full)
  int s_bad_dl = 0;      // corrupt downloads retried in this install
  float s_down_now = 0;  // download size done so far (manifest size units)
  float s_down_tot = 0;  // download size in total for this install
  // Bytes of downloaded and unpacked data the requests in flight may hold
  // (their manifest download and installed sizes), charged when a request is
  // written into s_in_fifo and given back when its result is read; and the
  // most it has been since the pipeline was built.
  int64_t s_bytes_in_flight = 0;
  int64_t s_bytes_in_flight_peak = 0;
  // The installation folder, held open from make_dirs (opened before its
  // first folder is made) until the install that follows completes or is
  // killed: the folders, the sweep and moves, the deletions, the spools, the
  // writer's files and the final flush all go through this one open folder,
  // so a destination renamed or replaced by a link meanwhile is not
  // followed. Null while none is held. Set and cleared only by make_dirs,
  // finish and kill (never while a pipeline's stages run); read through
  // ins_install_folder, except by finish, which takes the folder the install
  // wrote through out of here to flush it as it lets it go.
  std::shared_ptr<const ins_install_root> s_root;
  // The failure that stopped the last install, kept as its code and what it
  // concerns (a full path, an address), put into words only where it is shown
  // (install_files_get_error).
  err_code_t install_err_num = 0;
  std::string install_err_subject;
};

// The install pipeline's state (main thread).
extern ins_install_state g_install_state;

// The installation folder an install works beneath: the one held since
// make_dirs (g_install_state.s_root) when it is the folder dest_dir_path
// names, else dest_dir_path opened now (its failure kept in open_error()).
// The one place the folders, the sweep, the deletions, the spools and the
// writer take it from. Main thread, or a stage while a pipeline exists.
std::shared_ptr<const ins_install_root> ins_install_folder();
