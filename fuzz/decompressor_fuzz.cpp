// The decompressor stage (ins_decompressor::process) over the bytes a reader
// received. Input: one selector byte, then the received bytes. The low two
// bits of the selector pick the request's entries of a small fixed catalogue
// (a zipped file; a folder archive of two; a raw file; everything zipped),
// bit 2 makes the record arrive carrying a network error.
//
// Properties: one result per record, with the request's entries; every
// requested entry comes back, and nothing else does; a file without an error
// holds exactly the manifest's bytes (its MD5 is the signature), one with an
// error holds nothing; no file is larger than the manifest's installed size
// allows. Allocations beyond that are findings (tools/fuzz.sh's memory limit).
#include <set>
#include <string>
#include <vector>

#include "app/Installer-f/ins_tasks/ins_decompressor.h"
#include "app/Installer-f/utils/ins_state.h"
#include "core/files/err_code.h"
#include "core/installer/ins_catalog.h"
#include "core/utils/md5.h"
#include "fuzz/fuzz_support.h"

namespace {

// The catalogue: path, packing, content (its MD5 is the signature).
struct entry_def {
  const char* path;
  int packing;
  std::string content;
};
const entry_def k_entries[] = {
    {"Resources/a.txt", 0x40, "alpha\n"}, {"Resources/fonts/x.ttf", 0xC0, "xx"},
    {"Resources/fonts/y.ttf", 0xC0, ""},  {"bin/Current", 0x40, "tool"},
    {"raw.bin", 0x00, "raw\n"},
};
const std::vector<int> k_requests[4] = {{0}, {1, 2}, {4}, {0, 1, 2, 3}};
constexpr float k_install_kb = 2.0f;  // every entry's installed size in the manifest

UTL_atomic_fifo<ins_encoded_file*>* s_in = nullptr;
UTL_atomic_fifo<ins_decoded_file*>* s_out = nullptr;
ins_decompressor* s_stage = nullptr;  // its workers stay idle: process is called directly

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz_setup();
  sim_info = sim_info_struct();
  for (const entry_def& d : k_entries) {
    file_history_struct h;
    file_version_struct v;
    v.path = d.path;
    v.packing = d.packing;
    v.signature = MD5_hex(d.content.data(), d.content.size());
    v.install_size = v.dl_size = k_install_kb;
    h.versions.push_back(v);
    sim_info.files.push_back(h);
  }
  s_in = new UTL_atomic_fifo<ins_encoded_file*>(1);
  s_out = new UTL_atomic_fifo<ins_decoded_file*>(1);
  s_stage = new ins_decompressor(s_in, s_out);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::vector<int>& entries = k_requests[data[0] & 3];
  const bool failed = (data[0] & 4) != 0;
  auto* fetched = new ins_encoded_file;
  fetched->entries = entries;
  fetched->data.assign(data + 1, data + size);
  fetched->source = "http://127.0.0.1/rel/archive.zip";
  if (failed)
    fetched->err.set(err_make(ERR_FAMILY_CURL, 56), fetched->source, INS_ERR_NETWORK, 307);
  const std::vector<char> received(fetched->data.begin(), fetched->data.end());

  ins_decoded_file* result = nullptr;
  FUZZ_CHECK(s_stage->process(fetched, result) == 0.0f);
  FUZZ_CHECK(result != nullptr);
  FUZZ_CHECK(result->entries == entries);

  std::set<int> requested(entries.begin(), entries.end()), seen;
  const size_t most = static_cast<size_t>(ins_bytes_bound(k_install_kb));
  for (const one_decoded_file& f : result->files) {
    FUZZ_CHECK(requested.count(f.entry) == 1);
    seen.insert(f.entry);
    FUZZ_CHECK(f.data.size() <= most);
    if (f.err.code != 0) {
      FUZZ_CHECK(f.data.empty());
      continue;
    }
    const std::string& want = k_entries[f.entry].content;
    FUZZ_CHECK(std::string(f.data.begin(), f.data.end()) == want);
  }
  if (failed) {
    FUZZ_CHECK(result->err.code == err_make(ERR_FAMILY_CURL, 56));
    FUZZ_CHECK(result->files.size() == entries.size());
    for (const one_decoded_file& f : result->files) FUZZ_CHECK(f.err.code == result->err.code);
  } else if (entries == k_requests[2]) {
    // Raw: the bytes received are the file.
    FUZZ_CHECK(result->files.size() == 1);
    FUZZ_CHECK(result->files[0].err.code != 0 ||
               std::string(received.begin(), received.end()) == k_entries[4].content);
  }
  FUZZ_CHECK(seen == requested);
  delete result;
  return 0;
}
