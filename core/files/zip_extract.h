// Zip extraction: unpacks a whole archive, held in memory or in a file, into a
// folder with its folders, files, symbolic links, permission bits and
// modification times. The zip reader is minizip over zlib; `zip_mem_file` is
// the reading adapter that lets minizip read an archive straight from memory.
//
// Must not: write anything outside the destination folder. An entry whose name
// is absolute, has an empty, "." or ".." component or a NUL, a link whose
// target would leave the destination, and any entry whose folder on disk is
// reached through a link leading outside the destination are refused with
// ERR_ZIP_UNSAFE_ENTRY before anything is written for them. Parent folders
// are never created: an archive must carry its folder entries.
//
// Ready once the application folder is set (paths are made full against it).
// Any thread may extract; calls share nothing but the log.
#pragma once

#include <minizip/unzip.h>

#include <string>

#include "core/files/err_code.h"

// A refused entry: its path or its link target would land outside the
// destination (family 5, 20003; shown as "Error 5:20003").
constexpr err_code_t ERR_ZIP_UNSAFE_ENTRY = err_make(ERR_FAMILY_ZIP, 20003);

// minizip's file-function table over a span of memory. The object does not own
// the bytes; they and the object must outlive the archive handle opened with
// unzOpen2_64("", &object). One object per archive and thread.
class zip_mem_file : public zlib_filefunc64_def {
 public:
  zip_mem_file(const void* data, unsigned long size);

  // Table entries, in table order; `opaque` is the object itself and
  // `stream` whatever open_file_func returned (the object again).
  static voidpf open_file_func(voidpf opaque, const void* name, int mode);  // name and mode ignored
  // Copies min(size, count - position) bytes and advances; 0 at or past the end.
  static uLong read_file_func(voidpf opaque, voidpf stream, void* buf, uLong size);
  static uLong write_file_func(voidpf opaque, voidpf stream, const void* buf,
                               uLong size);  // writes nothing, 0
  static ZPOS64_T tell_file_func(voidpf opaque, voidpf stream);
  // Origin 0 (SET) sets the position, 1 (CUR) adds to it, 2 (END) sets it
  // to count + offset; any other origin changes nothing. Always 0.
  static long seek_file_func(voidpf opaque, voidpf stream, ZPOS64_T offset, int origin);
  static int close_file_func(voidpf opaque, voidpf stream);  // 0
  static int error_file_func(voidpf opaque, voidpf stream);  // 0

  const unsigned char* bytes;  // the archive, not owned
  unsigned long count;         // bytes in the archive
  unsigned long position;      // read position; may lie past the end after a seek
};

// Extracts the archive held in data/size into out_dir (a folder ending in "/").
// Same as zip_to_file_common with no archive path.
[[nodiscard]] err_code_t mem_to_file(const void* data, unsigned long size,
                                     const std::string& out_dir, std::string* first_name,
                                     int rename_flag);

// Extracts every entry of an archive into out_dir, in archive order, stopping at
// the first entry that fails (entries already written stay).
//   zip_path    when not null, the archive file to read (made full); data/size
//               are then ignored. When null, the archive is data/size in memory.
//   first_name  when not null, receives the first entry's name as stored, even
//               when that entry is a folder.
//   rename_flag when non-zero, the first entry is written to out_dir + the text
//               *first_name holds on entry instead of its own name.
// Returns 0 at the end of the entry list; 0x50004E21 when the archive cannot be
// opened; 0x50004E22 for a short read; family 5 with minizip's result for a
// damaged archive or entry (-105 a CRC mismatch, found before anything of the
// entry is written); ERR_ZIP_UNSAFE_ENTRY for a refused entry; family 4 with
// errno for failures to create folders, files or links (ENAMETOOLONG for an
// entry name of 256 bytes or more, EFBIG for an entry above 2 GiB - 1, ENOMEM
// when its buffer cannot be allocated). Failures are written to the log.
[[nodiscard]] err_code_t zip_to_file_common(const std::string* zip_path, const void* data,
                                            unsigned long size, const std::string& out_dir,
                                            std::string* first_name, int rename_flag);
