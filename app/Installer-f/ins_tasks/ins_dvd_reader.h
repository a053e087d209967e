// The disc reader stage: reads requested archives from the mounted install
// disc, in place of the network readers, and hands each to the decompressor
// as a network reader would.
//
// The installer always installs from the download mirrors, so nothing builds
// this stage today; it keeps the reading side of the pipeline complete.
//
// Every request gives exactly one ins_encoded_file, failures included; an
// allocation failure becomes an error record (ENOMEM).
// Must not: interpret the request's path (an absolute path on the disc, made
// by the install logic from the disc's folder and a checked catalogue path).
// Threads: made, cancelled and destroyed by the owner (main thread); process()
// runs on the single worker.
#pragma once

#include <atomic>
#include <cstdint>

#include "app/Installer-f/utils/fifo.h"
#include "app/Installer-f/utils/ins_records.h"

class ins_dvd_reader final : public UTL_fifo_processor<ins_req_file*, ins_encoded_file*> {
 public:
  // Starts the worker ("DVD Read", one thread); not cancelled.
  ins_dvd_reader(UTL_atomic_fifo<ins_req_file*>* in, UTL_atomic_fifo<ins_encoded_file*>* out);
  // Sends the sentinel unless the owner has, joins the worker, prints the
  // time-share line (owner thread).
  ~ins_dvd_reader();

  // From now on every request is answered at once with ECANCELED, its path,
  // kind 0 and no entries. A read in progress finishes. Any thread.
  void cancel();
  bool is_cancelled() const { return cancel_flag.load() != 0; }

  // Reads the whole file at the request's path; consumes request, makes
  // result. Success: data = the bytes, source = the path. Failure: the error
  // {code, path, kind 0}, no data. The request's entries move into the result
  // (not after a cancel). An error the request carried is not copied. Returns
  // 0 (never pauses). Worker thread.
  float process(ins_req_file* request, ins_encoded_file*& result) override;

 private:
  std::atomic<int32_t> cancel_flag{0};  // 0 -> 1 once, by compare-and-swap
};
