// The checksum pass: finds out what the installation folder already holds.
//
// For every wanted catalogue entry (ins_is_wanted) the pass records in the
// entry's current version whether its file exists and, normally, its MD5:
// `ondisk_signature` and `unchanged`. The work runs on a pipeline of two
// stages (ins_checksum_reader, ins_checksum_calc) joined by three queues of
// k_checksum_fifo_capacity records; the screens drive it one step per frame.
//
// Calling order: checksum_directory with the same `next` (from 0) until it
// returns 1. After a 2 the caller either fetches the error with
// checksum_get_error and calls checksum_directory_kill, as every page does
// (the update's scan page ends on its finish page with the file's path and
// reason; the pick-install page, whose pass runs over a folder not made
// yet, takes the location as unusable), or keeps calling and the pass goes
// on, as the settling pass below does (it counts such a file for no
// release) and callers outside the
// pages do (the tests' harness, the benchmarks). An entry whose check failed keeps the code in its
// current version's `check_err` (cleared for every entry the pass queues, and for every entry by a
// pass over a destination that does not exist), so choose_files never takes it as present or
// unchanged: a caller that went on reaches an install that halts on it. Its signature fields keep
// their previous state.
//
// Threads: main thread only. The catalogue and `dest_dir_path` must not
// change while a pass exists.
#pragma once

#include <string>
#include <vector>

#include "core/files/err_code.h"
#include "core/installer/ins_catalog.h"

// One step; never blocks. `next` is the caller's index of the next catalogue
// entry to queue, advanced by the call; `existence_only` non-zero only asks
// whether each file exists; `progress` receives the share of entries queued
// so far (0..1). Returns:
//   0  work remains;
//   1  the pass is complete and its pipeline is gone (also at once, with no
//      pipeline, when `dest_dir_path` is not a folder: every entry is then
//      marked absent, "NONE", with no check_err);
//   2  a check failed (the pipeline stays; see checksum_get_error); the
//      entry's check_err holds the code.
int checksum_directory(int& next, int existence_only, float& progress);

// Ends a pass early: takes back the requests no stage has started, waits for
// the ones in flight (their errors are logged, not kept), and destroys the
// pipeline. Blocks only as long as the files being read take. Returns 1.
int checksum_directory_kill();

// The path of the file whose check failed last (into `path`) and its code;
// 0 and "" when none has failed. Clears nothing.
err_code_t checksum_get_error(std::string& path);

// Whether a checksum pipeline exists (tests and diagnostics).
bool checksum_pipeline_exists();

// The settling pass: which of several releases the files in `dest_dir_path`
// fit best (ins_best_fitting_releases), from one checksum pass over the
// files of all of them, each path once (the first release's entry for a
// path stands for it), only the entries `filter` admits. The checksum pass
// runs over a catalogue of the pass's own: while the settling pass is
// running, the global catalogue and filter flags hold the pass's, and both
// are put back as they were once it completes or is destroyed, so nothing
// after it can take the merged files for a release's. A file that cannot be
// checked (beneath a link out, unreadable) says nothing of the release: the
// pass goes on past it and counts it for none.
// Main thread. No other checksum pass may exist while it runs, and
// `dest_dir_path` must not change.
class ins_settle_pass {
 public:
  // Starts the pass over the catalogues `releases` (at least one).
  ins_settle_pass(std::vector<sim_info_struct> releases, const ins_filter_t& filter);
  // Stops a pass still running (waits for the files being read).
  ~ins_settle_pass();
  ins_settle_pass(const ins_settle_pass&) = delete;
  ins_settle_pass& operator=(const ins_settle_pass&) = delete;

  // One step; never blocks. 0 while work remains; 1 once the pass is
  // complete (and at every later call): best() says.
  int step();

  bool running() const { return running_; }
  // Entries queued so far, and of the merged catalogue in all.
  int checked() const { return next_; }
  int total() const { return total_; }
  // The catalogues given, in their order; the caller may take them apart
  // once the pass is complete.
  std::vector<sim_info_struct>& releases() { return releases_; }
  // Once complete: the indexes of the releases fitting best, best first.
  const std::vector<size_t>& best() const { return best_; }

 private:
  void put_back();

  std::vector<sim_info_struct> releases_;
  ins_filter_t filter_;
  sim_info_struct held_;  // the global catalogue as it was
  int held_want_sim_ = 0;
  int held_want_scenery_ = 0;
  bool running_ = false;
  int next_ = 0;
  int total_ = 0;
  std::vector<size_t> best_;
};
