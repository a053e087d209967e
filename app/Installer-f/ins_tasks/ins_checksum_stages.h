// The two stages of the checksum pipeline.
//
// ins_checksum_reader loads each installed file named by a request (one
// worker, which hands the records on in queue order; a few loading helpers
// open and read the files queued behind the one it hands on, so several
// reads are in flight and the per-file system calls run side by side);
// ins_checksum_calc computes its MD5 and compares it with the catalogue's
// wanted signature (one worker per processor, 1..8). The outcome is written
// into the catalogue entry's current version: `ondisk_signature` ("NONE"
// when the file is absent) and `unchanged`. The records handed back only
// carry the entry and any error.
//
// Every request gives exactly one data record and every data record one
// result, failures included; an allocation failure becomes an error record.
// Reads never leave the installation folder: a link inside it that leads out
// is compared by its own text, and a path that passes through such a link is
// a read error (EXDEV), never a read of the outside file. Files are read
// through the system's cache, read-ahead asked for as they are admitted, and
// their pages are dropped again once read.
//
// Must not: write anything but the two install-state fields of the entry a
// record names; hold more file bytes loaded ahead than its byte budget.
// Ready once the catalogue is read and `dest_dir_path` is set; both must stay
// as they are while the stages exist.
// Threads: made and destroyed by the owner (main thread); process() runs on
// the workers.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "app/Installer-f/utils/fifo.h"
#include "app/Installer-f/utils/ins_beneath.h"
#include "app/Installer-f/utils/ins_records.h"

class ins_checksum_loader;

class ins_checksum_reader final : public UTL_fifo_processor<ins_checksum_req*, ins_checksum_data*> {
 public:
  // Most requests taken ahead of the one handed on, and the default budget
  // of file bytes loaded ahead and not yet handed on.
  static constexpr size_t k_window_files = 64;
  static constexpr int64_t k_default_budget_bytes = 64 * 1024 * 1024;

  // Opens the installation folder `dest_dir_path` and starts the worker.
  // `budget_bytes`: most file bytes loaded and not yet handed on; a file
  // larger than the budget is loaded alone.
  ins_checksum_reader(UTL_atomic_fifo<ins_checksum_req*>* in,
                      UTL_atomic_fifo<ins_checksum_data*>* out,
                      int64_t budget_bytes = k_default_budget_bytes);
  // Sends the sentinel, joins the worker, prints the time-share line and the
  // helpers' (share of their time spent loading). The output queue must be
  // drained by the owner meanwhile (owner thread).
  ~ins_checksum_reader();

  // Reads the file of one request; consumes request, makes data. Returns 0.
  //   existence only: exists = the path (links followed inside the
  //     installation) is there and is not a folder; no bytes, no error.
  //   a link: data = the link's text, exists = 1 (the target is not read).
  //   otherwise the whole file: absent (ENOENT, ENOTDIR, or not a regular
  //     file) gives exists 0 and no error; any other failure gives the error
  //     {code, full path, kind 3}.
  float process(ins_checksum_req* request, ins_checksum_data*& data) override;

  // The stage's loop: the worker takes the requests already queued (without
  // waiting, up to k_window_files) and gives them to the loading helpers,
  // which load them as process() does, side by side, admitting files in
  // queue order while their bytes fit the budget. The worker hands the
  // records on in queue order, one per request, loading a file itself when
  // no helper has started it; the time-share totals are kept as in the
  // common loop.
  void fifo_processor_worker() override;

  // Loading helpers a reader starts. Read-ahead advice starts the device
  // on every admitted file without waiting for it, so many files' reads are
  // in flight; the helpers share the per-file work a lone thread could not
  // keep up with (resolving and opening beneath the installation, copying
  // the bytes out of the cache, dropping the pages), one task each at a
  // time, so that work runs side by side on up to eight processors.
  static constexpr int k_load_helpers = 8;
  // The most file bytes that were loaded ahead and not yet handed on at
  // once, over the stage's life (tests and diagnostics; any thread).
  int64_t peak_loaded_bytes() const { return peak_loaded_bytes_.load(); }

 private:
  friend class ins_checksum_loader;

  std::unique_ptr<ins_install_root> root_;
  const int64_t budget_bytes_;
  std::atomic<int64_t> peak_loaded_bytes_{0};
  // The helpers' time totals (ms), added by each helper as it ends.
  std::atomic<int64_t> helper_busy_ms_{0};
  std::atomic<int64_t> helper_idle_ms_{0};
};

class ins_checksum_calc final
    : public UTL_fifo_processor<ins_checksum_data*, ins_checksum_result*> {
 public:
  // Starts one worker per processor, clamped to 1..8.
  ins_checksum_calc(UTL_atomic_fifo<ins_checksum_data*>* in,
                    UTL_atomic_fifo<ins_checksum_result*>* out);
  ~ins_checksum_calc();

  // Consumes data, makes result (entry and a copy of the error block).
  // Without an error it sets the entry's ondisk_signature ("NONE"; the wanted
  // signature for a present file under an existence-only check; else the MD5
  // as 32 lower-case hex digits) and unchanged (ondisk_signature ==
  // signature). With an error the entry is left as it was. Returns 0.
  float process(ins_checksum_data* data, ins_checksum_result*& result) override;

  // The worker count used: processors clamped to 1..8.
  static int worker_count();
};
