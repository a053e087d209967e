#include "app/Installer-f/ins_tasks/ins_decompressor.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <new>
#include <set>

#include <minizip/unzip.h>

#include "app/Installer-f/utils/ins_hold.h"
#include "app/Installer-f/utils/ins_state.h"
#include "core/files/err_code.h"
#include "core/files/zip_extract.h"
#include "core/installer/ins_catalog.h"
#include "core/thread/UTL_threads.h"
#include "core/utils/log.h"
#include "core/utils/md5.h"

namespace {

// Line numbers reported in error blocks: stable identifiers of each check.
constexpr int32_t k_line_open_archive = 672;
constexpr int32_t k_line_entry_info = 686;
constexpr int32_t k_line_open_entry = 702;
constexpr int32_t k_line_read_entry = 712;
constexpr int32_t k_line_close_entry = 722;
constexpr int32_t k_line_digest = 765;
constexpr int32_t k_line_missing = 770;
constexpr int32_t k_line_no_memory = 775;
constexpr int32_t k_line_too_large = 780;
constexpr int32_t k_line_spool_write = 785;
constexpr int32_t k_line_zip64 = 790;

// Deflate cannot expand more than about 1032:1; a larger declared size is a
// lie, refused before anything is allocated. Stored entries are 1:1.
constexpr uint64_t k_max_ratio = 1032;
constexpr uint64_t k_ratio_slack = 64 * 1024;

const file_version_struct& current(int entry) {
  return sim_info.files[static_cast<size_t>(entry)].versions.back();
}

// The name an entry has inside a flat archive: the part after the last "/"
// (a "/" that ends a path longer than two characters is not counted and stays
// part of the name).
std::string entry_name(const std::string& path) {
  size_t n = path.size();
  size_t search_end = n;
  if (n > 2 && path[n - 1] == '/') search_end = n - 1;
  if (search_end == 0) return path;
  size_t p = path.rfind('/', search_end - 1);
  return p == std::string::npos ? path : path.substr(p + 1);
}

void zip_error(ins_decoded_file* result, int32_t number, const std::string& source, int32_t line,
               const ins_bytes& data) {
  result->err.set(err_make(ERR_FAMILY_ZIP, number), source, INS_ERR_ARCHIVE, line);
  log_raw_zip_err(source, data);
}

// The bytes a fetched record holds, in memory or in its spool.
uint64_t body_bytes(const ins_encoded_file* fetched) {
  return fetched->spool.active() ? static_cast<uint64_t>(fetched->spool.size())
                                 : fetched->data.size();
}

// This thread's piece buffer for spooled entries, made once.
std::vector<char>& piece_buffer() {
  thread_local std::vector<char> piece;
  if (piece.size() < k_spool_piece_bytes) piece.resize(k_spool_piece_bytes);
  return piece;
}

// This system's minizip (Debian's 1.1) never takes a value from an entry's
// ZIP64 extra field (header id 0x0001) on a 64-bit system: it compares each
// 32-bit field with an all-ones unsigned long, 64 bits wide, so a field that
// holds the 32-bit marker keeps the marker where its value should be. What of
// an entry minizip leaves unread is told from those markers, never from the
// block's values or its length: a size is unread when it is the marker and
// the entry has a ZIP64 block (where its value would stand); the place of the
// entry's local header is unread when the central record's 32-bit offset
// field is the marker (unz_file_info64 does not carry that field, so it is
// read from the record minizip read).
constexpr uint64_t k_zip64_marker = 0xFFFFFFFFu;
struct zip64_unread {
  bool sizes = false;  // a size is the marker: minizip has no true size
  // The local header's offset is the marker: minizip seeks the marker
  // instead of the entry's place, so the entry does not open (read_entry
  // tells that failure apart).
  bool offset = false;
};

// `extra` holds the entry's `n` bytes of extra field: blocks of a 16-bit id
// and a 16-bit data length (little-endian) followed by that many bytes.
// `header_offset` is its central record's 32-bit local-header offset field.
zip64_unread zip64_unread_fields(const unz_file_info64& info, const unsigned char* extra, size_t n,
                                 uint32_t header_offset) {
  zip64_unread out;
  out.offset = header_offset == k_zip64_marker;
  for (size_t at = 0; at + 4 <= n;) {
    const unsigned id = extra[at] | extra[at + 1] << 8;
    const size_t len = extra[at + 2] | extra[at + 3] << 8;
    if (id == 0x0001) {
      out.sizes =
          info.uncompressed_size == k_zip64_marker || info.compressed_size == k_zip64_marker;
      break;
    }
    at += 4 + len;
  }
  return out;
}

// A central record's fixed part: 46 bytes, the local header's 32-bit offset
// at byte 42.
constexpr uint64_t k_central_record_bytes = 46;
constexpr uint64_t k_central_offset_field_at = 42;

// The 32-bit local-header offset field of the central record that begins
// `record_at` bytes into the fetched archive; 0, which is no marker, when the
// bytes received end before the record's fixed part does.
uint32_t header_offset_field(const ins_encoded_file* fetched, uint64_t record_at) {
  const uint64_t n = body_bytes(fetched);
  if (record_at > n || n - record_at < k_central_record_bytes) return 0;
  const uint64_t at = record_at + k_central_offset_field_at;
  unsigned char b[4];
  if (fetched->spool.active()) {
    if (fetched->spool.read_at(b, sizeof b, static_cast<int64_t>(at)) != sizeof b) return 0;
  } else {
    std::memcpy(b, fetched->data.data() + at, sizeof b);
  }
  return b[0] | b[1] << 8 | b[2] << 16 | static_cast<uint32_t>(b[3]) << 24;
}

// Sets `file`'s error: an entry whose sizes or place minizip cannot read. No
// download of the archive changes that, so it is settled.
void zip64_error(one_decoded_file& file) {
  file.err.set(ERR_OWN_ZIP64_UNREADABLE, current(file.entry).path, INS_ERR_ARCHIVE, k_line_zip64);
  file.err.log_note = "ZIP64";
  file.err.settled = true;
}

// This thread's buffer for an entry's extra field, made once: the field's
// length is 16 bits, so it holds any whole.
std::vector<unsigned char>& extra_buffer() {
  thread_local std::vector<unsigned char> extra(0xFFFF);
  return extra;
}

// Reads the current archive entry, `size` bytes as declared and already
// bounded, into file.data, or into file.spool when the hold for its file
// (ins_hold.h, from the manifest's figure, which leaves some slack) keeps
// that many bytes out of memory. Whatever its size it is read a piece at a
// time (one read call takes an unsigned count and returns an int), digesting
// each piece while it is fresh in the cache; `digest` receives the lower-case
// hex MD5. A failure sets the record's error and leaves the file without data
// or spool; an entry that does not open where its local header's offset is
// the ZIP64 marker (`zip64_offset`: minizip sought the marker, not the
// entry) is that file's settled error instead.
void read_entry(unzFile zf, uint64_t size, bool zip64_offset, const ins_encoded_file* fetched,
                ins_decoded_file* result, one_decoded_file& file, std::string& digest) {
  int orc = unzOpenCurrentFile(zf);
  if (orc != UNZ_OK) {
    if (zip64_offset)
      zip64_error(file);
    else
      zip_error(result, orc, fetched->source, k_line_open_entry, fetched->data);
    return;
  }
  const bool spooled =
      !ins_hold_for_figure(static_cast<double>(current(file.entry).install_size)).in_memory(size);
  bool read_ok = false;
  err_code_t spool_err = 0;
  int got = 0;
  MD5_CTX md5;
  MD5Init(&md5);
  try {
    char* piece = nullptr;
    if (spooled) {
      spool_err = file.spool.create();
      piece = piece_buffer().data();
    } else {
      file.data.resize(static_cast<size_t>(size));
    }
    // Loop: one call may return fewer bytes than asked.
    uint64_t done = 0;
    while (spool_err == 0 && done < size) {
      const unsigned want =
          static_cast<unsigned>(std::min<uint64_t>(size - done, k_spool_piece_bytes));
      char* at = spooled ? piece : file.data.data() + done;
      got = unzReadCurrentFile(zf, at, want);
      if (got <= 0) break;
      MD5UpdateWide(&md5, at, static_cast<size_t>(got));
      if (spooled) spool_err = file.spool.append(at, static_cast<size_t>(got));
      done += static_cast<uint64_t>(got);
    }
    read_ok = spool_err == 0 && done == size;
  } catch (const std::bad_alloc&) {
    got = 0;
  }
  if (!read_ok) {
    if (spool_err != 0) {
      // The installation's disk refused the spool: a disk error of this file.
      file.err.set(spool_err, current(file.entry).path, INS_ERR_DISK, k_line_spool_write);
    } else if (got < 0) {
      // The reader's own negative result, else the program's short-read
      // number (family 7, not a reader result).
      zip_error(result, got, fetched->source, k_line_read_entry, fetched->data);
    } else {
      result->err.set(ERR_OWN_ZIP_SHORT_READ, fetched->source, INS_ERR_ARCHIVE, k_line_read_entry);
      log_raw_zip_err(fetched->source, fetched->data);
    }
    ins_bytes().swap(file.data);
    file.spool.reset();
    (void)unzCloseCurrentFile(zf);
    return;
  }
  int crc = unzCloseCurrentFile(zf);
  if (crc != UNZ_OK) {
    zip_error(result, crc, fetched->source, k_line_close_entry, fetched->data);
    ins_bytes().swap(file.data);
    file.spool.reset();
    return;
  }
  digest = MD5_final_hex(&md5);
}

// Most bytes the manifest lets the file of `entry` hold (with slack).
uint64_t manifest_bound(int entry) {
  return static_cast<uint64_t>(ins_bytes_bound(static_cast<double>(current(entry).install_size)));
}

// Most bytes the current archive entry may declare: what its compressed bytes
// (never more than were received) can expand to, and what the manifest says
// the file holds (with slack). An entry beyond memory is read into a spool a
// piece at a time, so no read call limits it.
uint64_t entry_bound(const unz_file_info64& info, uint64_t received, int entry) {
  const uint64_t compressed = std::min<uint64_t>(info.compressed_size, received);
  const uint64_t by_ratio = compressed * k_max_ratio + k_ratio_slack;
  return std::min(by_ratio, manifest_bound(entry));
}

// Whether an entry refused by entry_bound would be refused again whatever
// download of the archive came next: a stored entry whose two sizes agree,
// whose bytes the received archive does hold, and which is larger than the
// manifest allows. One damaged field cannot make both sizes agree on a wrong
// figure, so the archive itself holds a larger file than the manifest lists.
// Any other refusal may be a damaged download, which is fetched again.
bool refusal_is_final(const unz_file_info64& info, uint64_t received, int entry) {
  return info.compression_method == 0 && info.compressed_size == info.uncompressed_size &&
         info.compressed_size <= received && info.uncompressed_size > manifest_bound(entry);
}

}  // namespace

// One archive whose entries several workers unpack: the entries' places in
// the archive, and the slots their files and digests go to (sized before the
// job is shared, so no slot moves while workers fill them).
struct ins_unpack_job {
  struct task {
    unz64_file_pos pos;
    uint64_t size;      // declared and already bounded
    size_t file;        // index into *files and *digests
    bool zip64_offset;  // its local header's offset is the ZIP64 marker
  };
  const ins_encoded_file* fetched = nullptr;
  std::vector<task> tasks;
  std::vector<one_decoded_file>* files = nullptr;
  std::vector<std::string>* digests = nullptr;
  // Record-level errors of each task, merged in archive order at the end.
  std::vector<ins_decoded_file> scratch;
  size_t next = 0;  // next task to take; the stage's board_lock_
  int working = 0;  // helpers inside the job; the stage's board_lock_
};

namespace {

// A reader's file functions passed through, noting the last place minizip
// set the read position to from the archive's start. minizip reads an
// entry's central record (unzGoToNextFile, unzGetCurrentFileInfo64) after
// such a seek to the record, at its place in the fetched bytes: bytes before
// the archive counted, which the place unzGetFilePos64 gives leaves out.
class noted_reader : public zlib_filefunc64_def {
 public:
  explicit noted_reader(zlib_filefunc64_def& reader) : zlib_filefunc64_def{}, reader_(&reader) {
    zopen64_file = &open_file;
    zread_file = &read_file;
    zwrite_file = &write_file;
    ztell64_file = &tell_file;
    zseek64_file = &seek_file;
    zclose_file = &close_file;
    zerror_file = &error_file;
    opaque = this;
  }
  noted_reader(const noted_reader&) = delete;
  noted_reader& operator=(const noted_reader&) = delete;

  uint64_t last_set() const { return last_set_; }

 private:
  static zlib_filefunc64_def& of(voidpf opaque) {
    return *static_cast<noted_reader*>(opaque)->reader_;
  }
  static voidpf open_file(voidpf opaque, const void* name, int mode) {
    return of(opaque).zopen64_file(of(opaque).opaque, name, mode);
  }
  static uLong read_file(voidpf opaque, voidpf stream, void* buf, uLong size) {
    return of(opaque).zread_file(of(opaque).opaque, stream, buf, size);
  }
  static uLong write_file(voidpf opaque, voidpf stream, const void* buf, uLong size) {
    return of(opaque).zwrite_file(of(opaque).opaque, stream, buf, size);
  }
  static ZPOS64_T tell_file(voidpf opaque, voidpf stream) {
    return of(opaque).ztell64_file(of(opaque).opaque, stream);
  }
  static long seek_file(voidpf opaque, voidpf stream, ZPOS64_T offset, int origin) {
    if (origin == ZLIB_FILEFUNC_SEEK_SET) static_cast<noted_reader*>(opaque)->last_set_ = offset;
    return of(opaque).zseek64_file(of(opaque).opaque, stream, offset, origin);
  }
  static int close_file(voidpf opaque, voidpf stream) {
    return of(opaque).zclose_file(of(opaque).opaque, stream);
  }
  static int error_file(voidpf opaque, voidpf stream) {
    return of(opaque).zerror_file(of(opaque).opaque, stream);
  }

  zlib_filefunc64_def* reader_;
  uint64_t last_set_ = 0;
};

// An archive's handle of its own on the fetched bytes, for one worker.
struct archive_reader {
  explicit archive_reader(const ins_encoded_file* f)
      : mem(f->data.data(), static_cast<unsigned long>(f->data.size())),
        spool(f->spool),
        noted(f->spool.active() ? static_cast<zlib_filefunc64_def&>(spool) : mem) {
    zf = unzOpen2_64("", &noted);
  }
  ~archive_reader() {
    if (zf) unzClose(zf);
  }
  archive_reader(const archive_reader&) = delete;
  archive_reader& operator=(const archive_reader&) = delete;
  zip_mem_file mem;
  zip_spool_file spool;
  noted_reader noted;  // the reader minizip uses, mem's or spool's
  unzFile zf = nullptr;
};

// Unpacks one task of the job into its slot.
void run_task(unzFile zf, ins_unpack_job& job, size_t i) {
  const ins_unpack_job::task& t = job.tasks[i];
  ins_decoded_file& scratch = job.scratch[i];
  one_decoded_file& file = (*job.files)[t.file];
  if (!zf) {
    zip_error(&scratch, 20001, job.fetched->source, k_line_open_archive, job.fetched->data);
    return;
  }
  unz64_file_pos pos = t.pos;
  const int rc = unzGoToFilePos64(zf, &pos);
  if (rc != UNZ_OK) {
    zip_error(&scratch, rc, job.fetched->source, k_line_entry_info, job.fetched->data);
    return;
  }
  read_entry(zf, t.size, t.zip64_offset, job.fetched, &scratch, file, (*job.digests)[t.file]);
}

// Archives with less to unpack than half the spool threshold (8 MiB), or
// with one entry to unpack, are unpacked by the worker that took them alone.
uint64_t share_min_bytes() {
  return static_cast<uint64_t>(ins_spool_threshold_bytes() / 2);
}

void unzip_entries(const ins_encoded_file* fetched, ins_decoded_file* result,
                   std::vector<std::string>& digests, ins_decompressor* stage) {
  std::map<std::string, int> names;
  for (int e : result->entries) names[entry_name(current(e).path)] = e;

  ins_unpack_job job;
  ins_err walk_err;  // a failure of the walk itself, which ends it
  {
    archive_reader archive(fetched);
    unzFile zf = archive.zf;
    if (!zf) {
      zip_error(result, 20001, fetched->source, k_line_open_archive, fetched->data);
      return;
    }
    int rc = unzGoToFirstFile(zf);
    while (rc == UNZ_OK) {
      unz_file_info64 info;
      char name_buf[257];
      std::vector<unsigned char>& extra = extra_buffer();
      rc =
          unzGetCurrentFileInfo64(zf, &info, name_buf, 256, extra.data(), extra.size(), nullptr, 0);
      if (rc != UNZ_OK) {
        ins_decoded_file failed;
        zip_error(&failed, rc, fetched->source, k_line_entry_info, fetched->data);
        walk_err = failed.err;
        break;
      }
      name_buf[256] = 0;
      std::string name(name_buf, std::min<size_t>(info.size_filename, 256));
      auto it = names.find(name);
      if (it != names.end()) {
        one_decoded_file file;
        file.entry = it->second;
        file.date[0] = static_cast<int32_t>(info.tmu_date.tm_sec);
        file.date[1] = static_cast<int32_t>(info.tmu_date.tm_min);
        file.date[2] = static_cast<int32_t>(info.tmu_date.tm_hour);
        file.date[3] = static_cast<int32_t>(info.tmu_date.tm_mday);
        file.date[4] = static_cast<int32_t>(info.tmu_date.tm_mon);
        file.date[5] = static_cast<int32_t>(info.tmu_date.tm_year);
        file.mode = static_cast<uint16_t>(info.external_fa >> 16);
        // The record minizip has just read begins where it last seeked to.
        const zip64_unread unread = zip64_unread_fields(
            info, extra.data(), std::min<size_t>(info.size_file_extra, extra.size()),
            header_offset_field(fetched, archive.noted.last_set()));
        if (unread.sizes) {
          // Its true sizes are out of minizip's reach: neither bounded nor
          // read, whatever download came next.
          zip64_error(file);
        } else if (info.uncompressed_size > entry_bound(info, body_bytes(fetched), file.entry)) {
          // More than the archive's bytes can expand to, or than the manifest
          // says the file holds: damaged, refused before anything is allocated.
          file.err.set(ERR_OWN_CORRUPT_CONTENTS, current(file.entry).path, INS_ERR_ARCHIVE,
                       k_line_too_large);
          file.err.log_note = "TOO-LARGE";
          file.err.settled = refusal_is_final(info, body_bytes(fetched), file.entry);
          log_raw_zip_err(fetched->source, fetched->data);
        } else {
          ins_unpack_job::task t;
          rc = unzGetFilePos64(zf, &t.pos);
          if (rc != UNZ_OK) {
            ins_decoded_file failed;
            zip_error(&failed, rc, fetched->source, k_line_entry_info, fetched->data);
            walk_err = failed.err;
            break;
          }
          t.size = info.uncompressed_size;
          t.file = result->files.size();
          t.zip64_offset = unread.offset;
          job.tasks.push_back(t);
        }
        result->files.push_back(std::move(file));
      }
      rc = unzGoToNextFile(zf);
    }
  }
  digests.resize(result->files.size());
  job.fetched = fetched;
  job.files = &result->files;
  job.digests = &digests;
  job.scratch.resize(job.tasks.size());
  uint64_t bytes = 0;
  for (const ins_unpack_job::task& t : job.tasks) bytes += t.size;
  if (stage && job.tasks.size() >= 2 && bytes >= share_min_bytes()) {
    stage->share_out(job);
  } else {
    archive_reader archive(fetched);
    for (size_t i = 0; i < job.tasks.size(); ++i) run_task(archive.zf, job, i);
  }
  // Record-level failures as the entries met them, the walk's own last.
  for (const ins_decoded_file& sc : job.scratch)
    if (sc.err.code != 0) result->err = sc.err;
  if (walk_err.code != 0) result->err = walk_err;
}

// The lower-case hex MD5 of a spool's bytes, read back a piece at a time;
// empty when it cannot be read.
std::string spool_digest(const ins_spool& spool) {
  std::vector<char>& piece = piece_buffer();
  MD5_CTX md5;
  MD5Init(&md5);
  for (int64_t at = 0; at < spool.size();) {
    const ssize_t n = spool.read_at(piece.data(), piece.size(), at);
    if (n <= 0) return std::string();
    MD5UpdateWide(&md5, piece.data(), static_cast<size_t>(n));
    at += n;
  }
  return MD5_final_hex(&md5);
}

// Compares every file's digest with its wanted signature. `digests` holds
// those already taken while unpacking (parallel to result->files; an empty
// or missing one is computed here).
void check_digests(ins_decoded_file* result, const std::vector<std::string>& digests) {
  for (size_t i = 0; i < result->files.size(); ++i) {
    one_decoded_file& f = result->files[i];
    if (f.err.code != 0) continue;
    const file_version_struct& v = current(f.entry);
    std::string digest = i < digests.size() ? digests[i] : std::string();
    if (digest.empty())
      digest = f.spool.active() ? spool_digest(f.spool) : MD5_hex(f.data.data(), f.data.size());
    if (digest != v.signature) {
      ins_bytes().swap(f.data);
      f.spool.reset();
      f.err.set(ERR_OWN_CORRUPT_CONTENTS, v.path, INS_ERR_ARCHIVE, k_line_digest);
      f.err.log_note = digest;
    }
  }
}

void build(ins_encoded_file* fetched, ins_decoded_file* result, ins_decompressor* stage) {
  result->err = fetched->err;
  result->entries = fetched->entries;

  if (fetched->err.code != 0) {
    for (int e : result->entries) {
      one_decoded_file f;
      f.entry = e;
      f.err = fetched->err;
      result->files.push_back(std::move(f));
    }
    return;
  }

  std::vector<std::string> digests;  // taken while unpacking, parallel to result->files
  bool raw = false;
  for (int e : result->entries) raw |= current(e).packing == 0;
  if (raw && !result->entries.empty()) {
    one_decoded_file f;
    f.entry = result->entries.front();
    f.data = std::move(fetched->data);
    f.spool = std::move(fetched->spool);
    time_t now = time(nullptr);
    tm lt;
    localtime_r(&now, &lt);
    f.date[0] = lt.tm_sec;
    f.date[1] = lt.tm_min;
    f.date[2] = lt.tm_hour;
    f.date[3] = lt.tm_mday;
    f.date[4] = lt.tm_mon;
    f.date[5] = lt.tm_year + 1900;
    f.mode = 0644;
    result->files.push_back(std::move(f));
  } else {
    unzip_entries(fetched, result, digests, stage);
    // A requested entry the archive lacks is an error of its own, never a
    // silent success.
    std::set<int> present;
    for (auto& f : result->files) present.insert(f.entry);
    for (int e : result->entries) {
      if (present.count(e)) continue;
      one_decoded_file f;
      f.entry = e;
      f.err.set(ERR_OWN_CORRUPT_CONTENTS, current(e).path, INS_ERR_ARCHIVE, k_line_missing);
      f.err.log_note = "MISSING";
      result->files.push_back(std::move(f));
      present.insert(e);
    }
  }
  check_digests(result, digests);
}

}  // namespace

void log_raw_zip_err(const std::string& source, const ins_bytes& data) {
  skyrend_log_write(3, "INS", "%s: Original DL blob size: %zd", skyrend_log_url(source).c_str(),
                    static_cast<ssize_t>(data.size()));
  if (!data.empty())
    skyrend_log_write(3, "INS", "Raw file checksum: %s\n",
                      MD5_hex(data.data(), data.size()).c_str());
}

ins_decompressor::ins_decompressor(UTL_atomic_fifo<ins_encoded_file*>* in,
                                   UTL_atomic_fifo<ins_decoded_file*>* out)
    : UTL_fifo_processor(std::clamp(UTL_count_processors(), 1, 8), in, out, nullptr, "Decompress") {
  // The workers read the local time (a raw file's date) side by side with the
  // writer's mktime: the C library's time-zone state is set up here, once,
  // before any of them runs, instead of by whichever thread comes first.
  tzset();
  start_workers();
}

ins_decompressor::~ins_decompressor() {
  stop_workers();
}

namespace {
// Written into the stage's own input queue to wake an idle worker to help
// with a shared archive. Never a record: never consumed, never handed on.
ins_encoded_file s_help_marker;
std::atomic<int64_t> s_shared_archives{0};
std::atomic<int64_t> s_entries_helped{0};
}  // namespace

int64_t ins_decompressor::shared_archives() {
  return s_shared_archives.load();
}

int64_t ins_decompressor::entries_helped() {
  return s_entries_helped.load();
}

void ins_decompressor::share_out(ins_unpack_job& job) {
  {
    std::lock_guard<std::mutex> g(board_lock_);
    board_.push_back(&job);
  }
  // Whatever happens below, the job leaves the board and every helper is
  // out of it before the caller's record can go.
  struct withdraw {
    ins_decompressor& stage;
    ins_unpack_job& job;
    ~withdraw() {
      std::unique_lock<std::mutex> g(stage.board_lock_);
      job.next = job.tasks.size();
      stage.board_.erase(std::find(stage.board_.begin(), stage.board_.end(), &job));
      stage.board_changed_.wait(g, [&] { return job.working == 0; });
    }
  } withdraw_at_end{*this, job};
  s_shared_archives.fetch_add(1);
  // Wake as many idle workers as could help; a full queue means they are
  // all busy anyway, so a marker that does not fit is simply not sent.
  const size_t helpers = std::min(job.tasks.size() - 1, threads.size() - 1);
  for (size_t i = 0; i < helpers; ++i)
    if (!in_fifo->write(&s_help_marker, 0)) break;
  {
    archive_reader archive(job.fetched);
    for (;;) {
      size_t i;
      {
        std::lock_guard<std::mutex> g(board_lock_);
        if (job.next >= job.tasks.size()) break;
        i = job.next++;
      }
      run_task(archive.zf, job, i);
    }
  }
}

void ins_decompressor::help() {
  for (;;) {
    ins_unpack_job* job = nullptr;
    {
      std::lock_guard<std::mutex> g(board_lock_);
      for (ins_unpack_job* j : board_)
        if (j->next < j->tasks.size()) {
          job = j;
          break;
        }
      if (!job) return;
      job->working += 1;
    }
    {
      archive_reader archive(job->fetched);
      for (;;) {
        size_t i;
        {
          std::lock_guard<std::mutex> g(board_lock_);
          if (job->next >= job->tasks.size()) break;
          i = job->next++;
        }
        run_task(archive.zf, *job, i);
        s_entries_helped.fetch_add(1);
      }
    }  // the handle is closed before the owner may go on
    {
      std::lock_guard<std::mutex> g(board_lock_);
      job->working -= 1;
    }
    board_changed_.notify_all();
  }
}

void ins_decompressor::fifo_processor_worker() {
  UTL_stage_clock clock;
  for (;;) {
    ins_encoded_file* item = nullptr;
    in_fifo->read(item, -1);
    clock.waited_input();
    if (item == sentinel) break;
    if (item == &s_help_marker) {
      help();
      clock.worked();
      continue;
    }
    ins_decoded_file* result = nullptr;
    process(item, result);
    clock.worked();
    out_fifo->write(result, -1);
    clock.waited_output();
  }
  clock.add_to(wait_in_ms, work_ms, wait_out_ms);
  cleanup();
}

float ins_decompressor::process(ins_encoded_file* fetched, ins_decoded_file*& result) {
  result = new (std::nothrow) ins_decoded_file;
  while (!result) {
    // One output per input is what the install logic counts on; wait for
    // memory rather than lose the record.
    UTL_sleep(100);
    result = new (std::nothrow) ins_decoded_file;
  }
  try {
    build(fetched, result, this);
  } catch (const std::bad_alloc&) {
    // Nothing here may allocate again: the entry list is moved, not copied.
    std::vector<one_decoded_file>().swap(result->files);
    result->entries.swap(fetched->entries);
    result->err.set(err_from_errno(ENOMEM), fetched->source, INS_ERR_ARCHIVE, k_line_no_memory);
  }
  delete fetched;
  return 0.0f;
}
