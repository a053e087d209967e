// A file written whole or not at all. The content goes to a fresh temporary
// file beside the file (a unique name, created new and private, never
// through a link); commit() puts it on the disk and renames it over the
// file. Until then, and whenever a step fails, the old file stays as it was
// and the temporary file is removed, so a full disk, a crash or a cut-off
// write never leaves a half-written file in place of a good one.
//
// Must not: write the file's own path before commit(), or leave the
// temporary file behind.
// Threads: one object is used by one thread; objects for different files may
// be used on any threads at once.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "core/files/err_code.h"

class FILE_whole_file {
 public:
  // Creates the temporary file beside `path` (made full first). A missing
  // folder is made first (one level, mode 0755 less the umask). A failure
  // is kept in error().
  explicit FILE_whole_file(const std::string& path);
  // The same for the file `name` (one name, no "/") in the open folder
  // `dir_fd` (a path descriptor will do; the object works on a duplicate of
  // its own), where the folder's path is never opened again; `path` is the
  // file's full path as messages name it. No folder is made, and
  // temp_path() stays "": the file is written through write() only.
  FILE_whole_file(int dir_fd, const std::string& name, const std::string& path);
  // Removes the temporary file unless it was committed.
  ~FILE_whole_file();
  FILE_whole_file(const FILE_whole_file&) = delete;
  FILE_whole_file& operator=(const FILE_whole_file&) = delete;

  // 0 when the temporary file exists, else the family-4 code of the failure.
  err_code_t error() const { return error_; }
  // The file's full path.
  const std::string& path() const { return path_; }
  // The temporary file's full path, for writers that open it by name
  // (truncating it keeps it private); "" after a failure, and for an object
  // made on an open folder.
  const std::string& temp_path() const { return temp_path_; }

  // Appends bytes to the temporary file, looping over partial writes. 0 or
  // the family-4 code (a shortfall is an error, never success).
  [[nodiscard]] err_code_t write(std::string_view bytes);

  // Flushes the temporary file to the disk, gives it the permission bits
  // `mode` and renames it over the file. 0, or the code of the first
  // failure (then the temporary file is gone and the old file kept). Blocks
  // until the device has the data.
  [[nodiscard]] err_code_t commit(mode_t mode);

 private:
  std::string path_;
  std::string temp_path_;
  int dir_fd_ = -1;   // the folder, held from creation to rename
  int fd_ = -1;       // the temporary file
  std::string name_;  // the file's name in the folder
  std::string temp_name_;
  err_code_t error_ = 0;
  bool done_ = false;
};
