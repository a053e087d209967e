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
// A file larger than one piece (k_piece_bytes) is not loaded whole: its
// record is handed on as soon as the file is open, and the helpers go on
// reading it a piece at a time while the digest worker that took the record
// digests the pieces in order (ins_checksum_feed). Several large files are
// read side by side, so their digests run on several workers at once.
//
// Memory: the reader counts every byte it reads until the digest is done
// with it (the record deleted, or the piece digested), and reads ahead only
// while that count stays within its byte budget. It may pass the budget by
// one piece for the request it hands on next, and by one more for each
// digest worker waiting on its file, so that nothing waits for ever.
//
// Every request gives exactly one data record and every data record one
// result, failures included; an allocation failure becomes an error record.
// A file that fails while read in pieces (it shrinks, is removed, the
// device fails) gives its error in the digest stage's result; the other
// files go on. Reads never leave the installation folder: a link inside it
// that leads out is compared by its own text, and a path that passes through
// such a link is a read error (ERR_OWN_LEADS_OUT), never a read of the
// outside file.
// Files are read through the system's cache, read-ahead asked for as they
// are admitted, and their pages are dropped again once read.
//
// Must not: write anything but the two install-state fields of the entry a
// record names; read ahead past its byte budget (but for the margins above).
// Ready once the catalogue is read and `dest_dir_path` is set; both must stay
// as they are while the stages exist.
// Threads: made and destroyed by the owner (main thread); process() runs on
// the workers.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "app/Installer-f/utils/fifo.h"
#include "app/Installer-f/utils/ins_beneath.h"
#include "app/Installer-f/utils/ins_records.h"

class ins_checksum_loader;
struct ins_checksum_flow;
struct ins_checksum_stream;

class ins_checksum_reader final : public UTL_fifo_processor<ins_checksum_req*, ins_checksum_data*> {
 public:
  // Most requests taken ahead of the one handed on, and the default budget
  // of file bytes read and not yet digested.
  static constexpr size_t k_window_files = 64;
  static constexpr int64_t k_default_budget_bytes = 64 * 1024 * 1024;
  // Files larger than this are read and digested in pieces of this size.
  static constexpr size_t k_piece_bytes = 1u << 20;
  // Most large files read ahead at once (in queue order), and the most
  // bytes read ahead of its digest in one of them.
  static constexpr size_t k_stream_files = 8;
  static constexpr int64_t k_stream_ahead_bytes = 4 * 1024 * 1024;

  // Opens the installation folder `dest_dir_path` and starts the worker.
  // `budget_bytes`: most file bytes read and not yet digested (see the
  // header comment for the margins).
  ins_checksum_reader(UTL_atomic_fifo<ins_checksum_req*>* in,
                      UTL_atomic_fifo<ins_checksum_data*>* out,
                      int64_t budget_bytes = k_default_budget_bytes);
  // Sends the sentinel, joins the worker, prints the time-share line and the
  // helpers' (share of their time spent loading). The worker ends once every
  // large file handed on has been read to its end (or dropped): the owner
  // must meanwhile drain the output queue and have the records digested or
  // deleted (owner thread).
  ~ins_checksum_reader();

  // Reads the file of one request; consumes request, makes data. Returns 0.
  //   existence only: exists = the path (links followed inside the
  //     installation) is there and is not a folder; no bytes, no error.
  //   a link: data = the link's text, exists = 1 (the target is not read).
  //   otherwise the whole file: absent (ENOENT, ENOTDIR, or not a regular
  //     file) gives exists 0 and no error; any other failure gives the error
  //     {code, full path, kind 3}.
  // The stage's own loop does the same for each request, but reads large
  // files in pieces (see fifo_processor_worker).
  float process(ins_checksum_req* request, ins_checksum_data*& data) override;

  // The stage's loop: the worker takes the requests already queued (without
  // waiting, up to k_window_files) and gives them to the loading helpers,
  // which open them as process() does, side by side, and load the small
  // ones, admitting them in queue order while their bytes fit the budget.
  // The worker hands the records on in queue order, one per request, doing a
  // task itself when no helper has started it; a large file's record leaves
  // once the file is open, with its feed. The time-share totals are kept as
  // in the common loop.
  void fifo_processor_worker() override;

  // Loading helpers a reader starts. Read-ahead advice starts the device
  // on every admitted file without waiting for it, so many files' reads are
  // in flight; the helpers share the per-file work a lone thread could not
  // keep up with (resolving and opening beneath the installation, copying
  // the bytes out of the cache, dropping the pages), one task each at a
  // time, so that work runs side by side on up to eight processors.
  static constexpr int k_load_helpers = 8;
  // The most file bytes read and not yet digested at once, over the stage's
  // life (tests and diagnostics; any thread).
  int64_t peak_bytes_in_flight() const;

 private:
  friend class ins_checksum_loader;

  std::unique_ptr<ins_install_root> root_;
  // Shared with the records the stage makes, which may outlive it.
  std::shared_ptr<ins_checksum_flow> flow_;
  // The helpers' time totals (ms), added by each helper as it ends.
  std::atomic<int64_t> helper_busy_ms_{0};
  std::atomic<int64_t> helper_idle_ms_{0};
};

// Frees the room of one piece (mapped on its own, so that it goes back to
// the system at once, whatever the allocator would keep for itself).
struct ins_checksum_piece_free {
  void operator()(char* bytes) const;
};
using ins_checksum_piece_room = std::unique_ptr<char, ins_checksum_piece_free>;

// What a checksum data record's bytes hang on (ins_checksum_data::feed):
// keeps the reader's count of them until the record is deleted, and for a
// large file hands them on piece by piece as the reader's helpers read them.
// Made by the reader; used by the one thread that holds the record.
class ins_checksum_feed {
 public:
  explicit ins_checksum_feed(std::shared_ptr<ins_checksum_flow> flow);
  // Gives back whatever the record still holds; a file still being read is
  // dropped (the reader stops reading it).
  ~ins_checksum_feed();
  ins_checksum_feed(const ins_checksum_feed&) = delete;
  ins_checksum_feed& operator=(const ins_checksum_feed&) = delete;

  // Whether the record's bytes come through next_piece (a large file).
  bool in_pieces() const { return stream_ != nullptr; }
  // The file's full path (for a large file's error block).
  const std::string& path() const;

  // Waits for the next piece of a large file, in file order, first giving
  // back the piece before it. Returns 0 with `piece` and `size` set (the
  // bytes stay valid until the next call), 0 with size 0 after the last
  // piece, or the failure that ended the reading (no more pieces come).
  err_code_t next_piece(const char*& piece, size_t& size);

  // Keeps the room of a digested record's `data` for the reader to read
  // into again (bounded); `data` ends empty.
  void give_back(std::vector<char>& data);

 private:
  friend class ins_checksum_loader;

  std::shared_ptr<ins_checksum_flow> flow_;
  std::shared_ptr<ins_checksum_stream> stream_;  // set for a large file
  int64_t held_bytes_ = 0;                       // of `data`, counted until deleted
  ins_checksum_piece_room piece_;                // the piece last handed out
  size_t piece_size_ = 0;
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
  // signature). A large file's bytes are digested piece by piece as its
  // feed hands them on, waiting for the reader; when its reading fails the
  // result gets the error {code, full path, kind 3}. With an error the entry
  // is left as it was. Returns 0.
  float process(ins_checksum_data* data, ins_checksum_result*& result) override;

  // The worker count used: processors clamped to 1..8.
  static int worker_count();
};
