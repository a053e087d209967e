// Records that flow through the install and checksum pipelines.
//
// A record names the files it concerns by their index in the release catalogue.
// Records are plain structures created with new by the stage (or the install
// logic) that produces them and deleted by the stage that consumes them, after
// it has built its own output. A null pointer on a queue is the stop sentinel,
// never a record. Every stage makes exactly one output record per input record,
// also when the input carries an error or the work fails.
//
// Ownership along the install pipeline: install logic -> ins_req_file ->
// reader -> ins_encoded_file -> decompressor -> ins_decoded_file -> writer ->
// ins_file_result -> install logic (deletes it). Checksum pipeline likewise:
// ins_checksum_req -> ins_checksum_data -> ins_checksum_result.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/Installer-f/utils/ins_buffers.h"
#include "app/Installer-f/utils/ins_spool.h"
#include "core/files/err_code.h"

// The source file name every stage records in its error blocks.
#define INS_TASKS_FILE "ins_tasks"

// Area that failed, for ins_err::kind.
enum ins_err_kind_t : int32_t {
  INS_ERR_DISC = 0,     // reading the install disc
  INS_ERR_NETWORK = 1,  // the network transfer
  INS_ERR_ARCHIVE = 2,  // the archive's contents
  INS_ERR_DISK = 3      // the local disk
};

// The error block of every pipeline record. Empty: code 0, empty path, kind 0,
// file null, line 0.
struct ins_err {
  err_code_t code = 0;
  // What the failure concerns, as the pages name it: the full local path for
  // disk errors, the request's URL or path for transfer and disc errors, the
  // archive's source URL for archive errors, the catalogue path for a file of
  // an archive (the install logic names it by its full path). Never a log form.
  std::string path;
  // For the log alone, written there after the path and a "-": "TOO-LARGE"
  // (refused as larger than it may be), "MISSING" (not in its archive),
  // "ZIP64" (its sizes or place unreadable), or the digest computed for a
  // file whose contents failed their check; empty for none.
  std::string log_note;
  int32_t kind = 0;            // ins_err_kind_t
  const char* file = nullptr;  // source file of the check (static string)
  int32_t line = 0;            // line of the check
  // No new download can change this failure (the archive itself holds what
  // is refused): the install logic halts on it instead of fetching again.
  bool settled = false;

  void set(err_code_t c, const std::string& p, int32_t k, int32_t l) {
    code = c;
    path = p;
    kind = k;
    file = INS_TASKS_FILE;
    line = l;
    settled = false;
    log_note.clear();
  }
  void clear() { *this = ins_err(); }
};

// One download or read request; made by the install logic.
struct ins_req_file {
  std::vector<int> entries;  // catalogue indices this request delivers
  // The archive's name relative to the mirror's base address, or a full
  // address beginning with http:// or https://, or an absolute path on the
  // install disc.
  std::string path;
  ins_err err;  // a request may arrive carrying an error; it is passed on
};

// One fetched archive or file; made by a reader.
struct ins_encoded_file {
  std::vector<int> entries;  // from the request; empty when it was cancelled
  ins_bytes data;            // bytes received; empty after an error
  // The bytes received instead of `data` when the body was larger than
  // the spool threshold, ins_spool_threshold_bytes() (then `data` stays empty).
  ins_spool spool;
  // The address or path the bytes came from: set when they arrived whole,
  // and when a transfer was cut short (its bytes dropped, so that the
  // archive fails to unpack and is named by it); empty after any other error.
  std::string source;
  ins_err err;
};

// One unpacked file.
struct one_decoded_file {
  int32_t entry = 0;
  ins_bytes data;  // file bytes; for a symbolic link its target text
  // The file's bytes instead of `data` when it is larger than
  // the spool threshold, ins_spool_threshold_bytes() (then `data` stays empty).
  ins_spool spool;
  // Local time of last modification: seconds, minutes, hours, day of the
  // month, month (0 = January), full calendar year.
  int32_t date[6] = {0, 0, 0, 0, 0, 0};
  uint16_t mode = 0;  // Unix st_mode (type and permission bits); 0 when unknown
  ins_err err;        // this file alone
};

// The unpacked contents of one archive; made by the decompressor.
struct ins_decoded_file {
  std::vector<int> entries;  // copied from the encoded record
  std::vector<one_decoded_file> files;
  ins_err err;  // the archive as a whole; starts as the encoded record's block
};

struct one_file_result {
  int32_t entry = 0;
  ins_err err;  // of writing that file
};

// What became of one archive's files; made by the writer, deleted by the
// install logic.
struct ins_file_result {
  std::vector<one_file_result> results;  // one per unpacked file, in order
  ins_err err;                           // copy of the decoded record's block
  std::vector<int> entries;              // copied from the decoded record
};

// Made by the checksum pass.
struct ins_checksum_req {
  int32_t entry = 0;
  int32_t existence_only = 0;  // only test that the file exists
};

class ins_checksum_feed;  // the checksum reader's (ins_checksum_stages.h)

// Made by the checksum reader.
struct ins_checksum_data {
  int32_t entry = 0;
  int32_t existence_only = 0;
  int32_t exists = 0;
  std::vector<char> data;  // file bytes or link target; empty for existence-only or on error
  ins_err err;
  // Set by the checksum reader on every record it makes. It keeps the
  // record's bytes counted against the reader's budget until the record is
  // deleted; for a file read in pieces (`data` empty, exists 1) it also
  // hands the file's bytes on in order while the reader is still reading
  // them, and may end with a read failure instead.
  std::shared_ptr<ins_checksum_feed> feed;
};

// Made by the digest stage; the digest itself is written into the catalogue.
struct ins_checksum_result {
  int32_t entry = 0;
  ins_err err;  // copied from the data record
};
