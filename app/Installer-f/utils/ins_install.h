// Installing and updating: choosing what to fetch, keep and delete, the
// scenery-block grid, preparing the installation's folders, deleting what a
// release no longer has, and driving the download pipeline.
//
// The installer's screens call these on the main thread, in this order for
// an install or an update:
//   checksum_directory (ins_checksum.h) until 1
//   scenery_take_none + scenery_from_install(1), or scenery_from_install(0)
//   recalc_disk_sizes                      totals for the screens
//   choose_files(1)                        the real decision, asked last
//   make_dirs                              non-zero: back to the previous screen
//   delete_files
//   install_files once per frame           until 1 (or 2, 3, 4)
//   install_files_kill                     after 3 or 4, or on cancel
//
// Must not: write, create or delete anything outside `dest_dir_path`, or
// follow a link out of it. install_files never blocks; only
// install_files_kill waits (for the tickets in flight and the stages'
// threads).
// Threads: main thread only. The pipeline's stages run their own workers and
// touch only the records they are handed and the install state of the entries
// those records name.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/files/err_code.h"

class ins_install_root;

// ---------------------------------------------------------------------------
// Choosing files and disk totals
// ---------------------------------------------------------------------------

// Sets every catalogue entry's install flag, delete flag, halt flag and
// progress start from the checksum pass's findings. An entry whose check
// failed (check_err) is taken as neither present nor unchanged: when the
// release wants it there its halt flag is set (it is neither fetched nor
// written; install_files halts on it), else it is left alone; no question is
// asked about it. for_real 0 is a dry run that asks
// nothing (every modified file counts as to be changed); non-zero asks
// select_alert about each file the user modified. Returns 1 when the decision
// is complete, 0 when the user cancelled the whole installation (entries not
// yet visited keep their earlier flags; the caller abandons the install).
int choose_files(int for_real);

// Dry run of choose_files, then stg.download_size, install_size (manifest
// size units, kilobytes), files_to_install (the entries to install and those
// the install halts on) and files_to_delete.
void recalc_disk_sizes();

// Zeroes the four totals of stg and marks in stg.scenery_avail every block
// that a scenery entry of the catalogue covers.
void init_directory();

// ---------------------------------------------------------------------------
// Scenery blocks
// ---------------------------------------------------------------------------

// Clears stg.scenery_wanted.
void scenery_take_none();

// use_preset non-zero: sets stg.scenery_wanted to the fixed three-area
// preset. 0: sets it from the scenery installed in dest_dir_path ("Global
// Scenery/<package>/Earth nav data/<block>/" holding a visible entry chooses
// the block). Blocks the calling thread for a few hundred folder listings per
// package.
void scenery_from_install(int use_preset);

// The folder name of block (lon, lat): its south-west corner as
// "%+03d%+04d/" of latitude then longitude ("+40-080/").
std::string scenery_block_folder(int lon, int lat);

// ---------------------------------------------------------------------------
// Folders and deletion
// ---------------------------------------------------------------------------

// Creates the destination (and the folders on the way to it), every folder a
// file to install needs, and the working folders, and moves the plug-in
// frameworks' real "Current"/"Resources" folders aside. Returns 0, or after
// an alert the code of the first folder that could not be made. A folder
// whose parent would lead out of the installation through a link is refused
// (ERR_OWN_LEADS_OUT) and nothing is made there. The destination is opened
// once, before the first folder beneath it is made, and everything beneath
// it is made through that open folder; on success it stays held for the install that
// follows (its deletions, spools, writer and final flush), until
// install_files completes or install_files_kill. `first`, when given, runs
// once with that folder as soon as it is held, before anything is made
// beneath it (the install page marks the copy unfinished there); a non-zero
// result, which `first` has told the user of, lets the folder go and is
// returned, nothing made beneath it.
[[nodiscard]] err_code_t make_dirs(
    const std::function<err_code_t(const ins_install_root&)>& first = nullptr);

// Tests only: `hook` runs after each folder make_dirs makes for the files to
// install (a fixed point to change the disk under it); null removes it.
void make_dirs_set_after_folder_hook_for_tests(void (*hook)());

// Tests only: `hook` runs once the installation folder is held, before
// make_dirs' `first` step (a fixed point to rename the destination after it
// is opened); null removes it.
void make_dirs_set_after_hold_hook_for_tests(void (*hook)());

// Warns the user that `path` could not be created (code `code`); returns
// when the alert is dismissed.
void make_dir_error(const std::string& path, err_code_t code);

// Deletes every entry whose delete flag is set, then the folders this left
// without a visible entry (and those of removed files already gone, which an
// interrupted update may have left empty), deepest first; never
// dest_dir_path itself, a working folder, a folder above a file of the
// release that is kept or about to be installed, or anything reached through
// a link that leads out of the installation. Everything is removed beneath
// the folder make_dirs holds (the destination opened now when none is held),
// never by the destination's path. Each deletion is logged; failures are
// only logged.
void delete_files();

// ---------------------------------------------------------------------------
// Installing through the pipeline
// ---------------------------------------------------------------------------

// Results of install_files.
enum {
  k_install_busy = 0,       // work remains; call again next frame
  k_install_done = 1,       // every file installed and flushed; pipeline gone
  k_install_need_disc = 2,  // every ticket back; the next entry is on another disc
  k_install_halted = 3,     // an error that is not retried, or an entry to halt on
                            // (install_files_get_error)
  k_install_no_reader = 4   // a request was re-queued but no network reader can take it
};

// One step; never blocks. `next`: the caller's next catalogue entry to
// request (from 0); `disc`: the disc in use, -1 for the network; `furthest`:
// the highest entry index reached, raised by the call. Builds the pipeline on
// the first call (printing "Start time: ..." to standard output) and tears it
// down on completion ("end time: ..."), after flushing the installation's
// file system once; completion comes in a step that received no result (a
// step that received the last ones returns 0), so a caller can show the
// finish before the flush. Before the flush every link entry of the release
// in the copy (holding the release's text) is judged again where it lies
// (a later entry may have re-aimed a link on its way): each that leads out
// is removed, and the step returns 3 with ERR_OWN_LINK_LEADS_OUT and the
// first one's full path (a caller that carries on completes without them). An entry whose halt flag
// choose_files set is requested from no one: when `next` reaches it the step returns 3 with its
// code and full path (install_files_get_error: absolute, beneath the
// installation folder's own path, even where dest_dir_path is relative to
// app_path), and `next` is past it, so a caller that carries on goes on
// without it. After 3 or 4 the pipeline stays until install_files_kill.
int install_files(int& next, int disc, int& furthest);

// Cancels the readers, waits for every ticket, drops the retry list, tears
// the pipeline down, removes every link of the release leading out as the
// completion step does (once a pipeline was built; logged, not reported)
// and closes the installation folder make_dirs held. Works
// in every state. Blocks until the stages' threads
// are gone (a transfer in progress ends within about a second). Returns 1.
int install_files_kill();

// Appends (mirror label, rate in kilobytes per second, -1 while the reader
// sits out a back-off pause) per network reader, and gives the download
// sizes done and in total (manifest size units). The rates are recent ones,
// measured over the last seconds a mirror was transferring, from the bytes
// as they arrive (0 until enough time has been seen); done counts the
// archives installed and the part of those in flight that has arrived.
// Meant to be called once per frame while an install runs: each call takes
// one reading of the mirrors' byte counts.
void install_get_download_rates(std::vector<std::pair<std::string, float>>& rates, float& done,
                                float& total);

// The entry the install is working on, for the page: the smallest first
// entry of the requests in the pipeline, else of those waiting to be sent,
// else the first entry at or after `next` (the caller's next entry) still to
// install. -1 once every request has come back and none remains, or when no
// install pipeline exists.
int install_current_entry(int next);

// The failure that stopped the last install: its code, and into `message`
// "<subject>: <the code's sentence>" (the sentence in the language of the
// moment; empty when there is no failure), where the subject is what the
// failure concerns, never empty: the full path beneath the installation
// folder of the file that could not be checked, written or unpacked (any
// failure of one file of an archive), the address or disc path of an archive
// that could not be fetched or opened as a whole, also one whose transfer
// was cut short (shown without user name or password), or the installation
// folder's full path when its final flush failed. The install keeps the code
// and the subject only. `subject`, when not null, receives the subject
// alone. With clear true both are reset afterwards (code 0, empty texts).
err_code_t install_files_get_error(std::string& message, bool clear,
                                   std::string* subject = nullptr);

// The archive name of `path` by the packing of entry `entry`'s current
// version: raw -> path, zip -> path + ".zip", 7z -> path + ".7z", folder zip
// -> the folder (without its "/") + ".zip" (a top-level file: path + ".zip").
std::string suffix_for_file(const std::string& path, int entry);

// Fills `entries` with the entries one request for `first` delivers (for a
// folder zip: the following to-be-installed folder-zip entries of the same
// folder, passing over entries not to install) and returns the index of the
// first entry after the set.
int get_slot_set(int first, std::vector<int>& entries);

// Whether a corrupt download may be fetched again, given the corrupt
// downloads already retried in this install and the results read so far
// (this one included): the first five always, then one more for every 50
// results beyond 250 (the sixth after more than 250, the seventh after more
// than 300, ...).
bool install_corrupt_retry_allowed(int bad_dl, int tickets_out);

// The byte budget of the install pipeline. Besides the queues' capacities
// (records), the data in flight is bounded in bytes: a request enters the
// pipeline only while the requests already in it, with it, hold no more
// than the budget of downloaded and unpacked bytes (each request counted at
// its entries' manifest download plus installed sizes, each at the size of
// the buffer that holds it in memory, ins_buffers.h, or at its pieces when it
// travels in a spool, ins_hold.h; the stages move whatever would outgrow
// its buffer to a spool). A request larger than the whole budget enters
// alone, once nothing else is in flight, so it never waits for ever. Large
// files or a slow disk therefore slow the requests down instead of piling
// data up.
constexpr int64_t k_install_default_byte_budget = 192LL * 1024 * 1024;

// Sets the budget for the next install (bytes; 0 or less restores the
// default). Not while a pipeline exists. Main thread.
void install_set_byte_budget(int64_t bytes);
int64_t install_byte_budget();

// Connections each mirror's network reader keeps for the next install (1 to
// ins_url_reader::k_max_connections; 0 or less restores the reader's
// default), so a benchmark can measure the count. Not while a pipeline
// exists. Main thread.
void install_set_connections_per_mirror(int count);
int install_connections_per_mirror();

// Bytes the requests in flight hold now, and the most they held since the
// pipeline was last built (both in the budget's units). Main thread.
int64_t install_bytes_in_flight();
int64_t install_bytes_in_flight_peak();

// The bytes a request for `entries` is counted at in the budget.
int64_t install_request_bytes(const std::vector<int>& entries);

// Whether an install pipeline exists (tests and diagnostics).
bool install_pipeline_exists();
