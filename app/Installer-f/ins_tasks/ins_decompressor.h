// The decompressor stage: unpacks each fetched archive in memory and checks
// every file it yields against the release manifest's MD5 signature.
//
// One ins_decoded_file comes out per ins_encoded_file, with one
// one_decoded_file per file: each requested entry that the archive holds,
// and, for a requested entry that the archive lacks, a data-less file carrying
// a corrupt-contents error (so the install logic retries it instead of taking
// the archive as installed). A file stored raw passes through as one file.
//
// Must not: write the catalogue (it only reads each entry's current path,
// packing and signature).
// Threads: made and deleted by the owner thread; process runs on up to eight
// workers at once, each on its own record. The entries of one large archive
// are shared out: the worker that took it lists them and unpacks them, and
// the stage's idle workers (woken through the input queue by a marker that
// is no record) take entries of it too, each with its own reading handle on
// the same bytes; the record is handed on, in one piece, once every entry
// is done.
#pragma once

#include <condition_variable>
#include <mutex>
#include <vector>

#include "app/Installer-f/utils/fifo.h"
#include "app/Installer-f/utils/ins_records.h"

class ins_decompressor final : public UTL_fifo_processor<ins_encoded_file*, ins_decoded_file*> {
 public:
  // Starts one worker per logical processor, clamped to 1..8.
  ins_decompressor(UTL_atomic_fifo<ins_encoded_file*>* in, UTL_atomic_fifo<ins_decoded_file*>* out);
  // Sends the sentinels (unless the owner has), joins, prints the time-share
  // line. Owner thread.
  ~ins_decompressor();

  // Consumes fetched, makes result; always returns 0 (no pause). Worker thread.
  float process(ins_encoded_file* fetched, ins_decoded_file*& result) override;

  // The stage's loop: the common one, except that a help marker read from
  // the input queue sends the worker to unpack entries of a shared archive
  // (no record in, none out). process() never asks for a pause.
  void fifo_processor_worker() override;

  // Shares the archive's entries out (see above) and returns once all are
  // done. Worker thread.
  void share_out(struct ins_unpack_job& job);

  // Archives shared out so far, and entries unpacked by a worker other than
  // the one that took the archive, in this process (tests and diagnostics).
  static int64_t shared_archives();
  static int64_t entries_helped();

 private:
  // Takes entries of jobs on the board until none is left. Worker thread.
  void help();

  std::mutex board_lock_;
  std::condition_variable board_changed_;
  std::vector<ins_unpack_job*> board_;  // archives with entries to take; board_lock_
};

// Logs an archive that could not be read: "<source>: Original DL blob size: N"
// and, for non-empty data, "Raw file checksum: <md5>", both at priority error
// with tag "INS". Any thread.
void log_raw_zip_err(const std::string& source, const ins_bytes& data);
