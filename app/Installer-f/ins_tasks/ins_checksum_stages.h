// The two stages of the checksum pipeline.
//
// ins_checksum_reader loads each installed file named by a request (one
// worker, so the disk is read in order, with read-ahead advice for the files
// queued behind the one it reads); ins_checksum_calc computes its MD5
// and compares it with the catalogue's wanted signature (one worker per
// processor, 1..8). The outcome is written into the catalogue entry's current
// version: `ondisk_signature` ("NONE" when the file is absent) and
// `unchanged`. The records handed back only carry the entry and any error.
//
// Every request gives exactly one data record and every data record one
// result, failures included; an allocation failure becomes an error record.
// Reads never leave the installation folder: a link inside it that leads out
// is compared by its own text, and a path that passes through such a link is
// a read error (EXDEV), never a read of the outside file.
//
// Must not: write anything but the two install-state fields of the entry a
// record names.
// Ready once the catalogue is read and `dest_dir_path` is set; both must stay
// as they are while the stages exist.
// Threads: made and destroyed by the owner (main thread); process() runs on
// the workers.
#pragma once

#include <memory>

#include "app/Installer-f/utils/fifo.h"
#include "app/Installer-f/utils/ins_beneath.h"
#include "app/Installer-f/utils/ins_records.h"

class ins_checksum_reader final : public UTL_fifo_processor<ins_checksum_req*, ins_checksum_data*> {
 public:
  // Opens the installation folder `dest_dir_path` and starts the worker.
  ins_checksum_reader(UTL_atomic_fifo<ins_checksum_req*>* in,
                      UTL_atomic_fifo<ins_checksum_data*>* out);
  // Sends the sentinel, joins the worker, prints the time-share line. The
  // output queue must be drained by the owner meanwhile (owner thread).
  ~ins_checksum_reader();

  // Reads the file of one request; consumes request, makes data. Returns 0.
  //   existence only: exists = the path (links followed inside the
  //     installation) is there and is not a folder; no bytes, no error.
  //   a link: data = the link's text, exists = 1 (the target is not read).
  //   otherwise the whole file: absent (ENOENT, ENOTDIR, or not a regular
  //     file) gives exists 0 and no error; any other failure gives the error
  //     {code, full path, kind 3}.
  float process(ins_checksum_req* request, ins_checksum_data*& data) override;

  // The stage's loop, with read-ahead: besides the request it reads, the
  // worker takes the requests already queued behind it (without waiting,
  // up to k_read_ahead_files and k_read_ahead_bytes) and asks the system to
  // start reading their files, so the device always has several reads in
  // flight while this one thread reads them in order. Requests are handled
  // and their records handed on in queue order, one per request; the
  // time-share totals are kept as in the common loop.
  void fifo_processor_worker() override;

  static constexpr size_t k_read_ahead_files = 64;
  static constexpr int64_t k_read_ahead_bytes = 64 * 1024 * 1024;

 private:
  std::unique_ptr<ins_install_root> root_;
  // The descriptor opened ahead for the request process() handles, or -1.
  // Worker thread.
  int prefetched_fd_ = -1;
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
