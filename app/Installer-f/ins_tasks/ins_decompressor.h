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
// workers at once, each on its own record.
#pragma once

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
};

// Logs an archive that could not be read: "<source>: Original DL blob size: N"
// and, for non-empty data, "Raw file checksum: <md5>", both at priority error
// with tag "INS". Any thread.
void log_raw_zip_err(const std::string& source, const std::vector<char>& data);
