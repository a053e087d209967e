/*
 * Reads each requested archive whole from the disc on one worker and answers every request with
 * exactly one ins_encoded_file, read failures and cancels included; the cancel flag is checked
 * before each read.
 */
#include "app/Installer-f/ins_tasks/ins_dvd_reader.h"

#include <cerrno>
#include <new>

#include "core/files/file_ops.h"

namespace {

constexpr int32_t k_line_cancelled = 528;    // request refused after cancel()
constexpr int32_t k_line_read_failed = 537;  // the disc could not be read

}  // namespace

ins_dvd_reader::ins_dvd_reader(UTL_atomic_fifo<ins_req_file*>* in,
                               UTL_atomic_fifo<ins_encoded_file*>* out)
    : UTL_fifo_processor(1, in, out, nullptr, "DVD Read") {
  start_workers();
}

ins_dvd_reader::~ins_dvd_reader() {
  stop_workers();
}

void ins_dvd_reader::cancel() {
  int32_t expected = 0;
  cancel_flag.compare_exchange_strong(expected, 1);
}

float ins_dvd_reader::process(ins_req_file* request, ins_encoded_file*& result) {
  result = new ins_encoded_file;
  // Cancelled requests still get a record, so the one-output-per-input count holds; their entries
  // are not moved over.
  if (cancel_flag.load() != 0) {
    result->err.set(err_from_errno(ECANCELED), request->path, INS_ERR_DISC, k_line_cancelled);
    delete request;
    return 0;
  }
  err_code_t code = 0;
  try {
    // Read whole, then moved into the pipeline's own buffer.
    std::vector<char> bytes;
    code = FILE_disk_to_buffer_uncached(request->path, bytes);
    if (code == 0) result->data.assign(bytes.begin(), bytes.end());
  } catch (const std::bad_alloc&) {
    code = err_from_errno(ENOMEM);
  }
  if (code != 0) {
    result->err.set(code, request->path, INS_ERR_DISC, k_line_read_failed);
    // Swapping with an empty buffer frees any capacity, so a failed record holds no bytes.
    ins_bytes().swap(result->data);
  } else {
    result->source = request->path;
  }
  // Entries move over on read failure too, so the failed record still names the requested files.
  result->entries = std::move(request->entries);
  delete request;
  return 0;
}
