/*
 * Writes a file whole or not at all by working inside a descriptor for its folder. A constructor
 * opens that folder (or duplicates one given) and creates the temporary file in it through
 * FILE_create_temp_at. write() appends to the temporary file through FILE_write_all. commit()
 * flushes it, sets its mode, closes it and renames it over the name, all against the same folder
 * descriptor. Both write() and commit() return a constructor failure first, and the destructor
 * unlinks the temporary file unless done_ is set.
 */
#include "core/files/whole_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/files/fd_io.h"
#include "core/files/file_ops.h"
#include "core/files/paths.h"

FILE_whole_file::FILE_whole_file(const std::string& path) : path_(path) {
  set_path_to_full(path_);
  const size_t slash = path_.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : path_.substr(0, slash + 1);
  name_ = slash == std::string::npos ? path_ : path_.substr(slash + 1);
  dir_fd_ = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  // Only a missing folder (ENOENT) is made, and the open is then tried exactly once more.
  if (dir_fd_ < 0 && errno == ENOENT && make_folder(folder) == 0)
    dir_fd_ = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd_ < 0) {
    // A zero errno is mapped to EIO so that error_ is never 0 after a failure.
    error_ = err_from_errno(errno != 0 ? errno : EIO);
    return;
  }
  fd_ = FILE_create_temp_at(dir_fd_, name_, temp_name_);
  if (fd_ < 0) {
    error_ = err_from_errno(errno != 0 ? errno : EIO);
    return;
  }
  temp_path_ =
      (slash == std::string::npos ? std::string() : path_.substr(0, slash + 1)) + temp_name_;
}

FILE_whole_file::FILE_whole_file(int dir_fd, const std::string& name, const std::string& path)
    : path_(path), name_(name) {
  // The caller keeps its own descriptor; F_DUPFD_CLOEXEC gives this object one it can close in the
  // destructor.
  dir_fd_ = ::fcntl(dir_fd, F_DUPFD_CLOEXEC, 0);
  if (dir_fd_ < 0) {
    error_ = err_from_errno(errno != 0 ? errno : EBADF);
    return;
  }
  fd_ = FILE_create_temp_at(dir_fd_, name_, temp_name_);
  if (fd_ < 0) error_ = err_from_errno(errno != 0 ? errno : EIO);
}

FILE_whole_file::~FILE_whole_file() {
  if (fd_ >= 0) ::close(fd_);
  if (!done_ && !temp_name_.empty() && dir_fd_ >= 0) unlinkat(dir_fd_, temp_name_.c_str(), 0);
  if (dir_fd_ >= 0) ::close(dir_fd_);
}

err_code_t FILE_whole_file::write(std::string_view bytes) {
  if (error_) return error_;
  return FILE_write_all(fd_, bytes.data(), bytes.size());
}

err_code_t FILE_whole_file::commit(mode_t mode) {
  if (error_) return error_;
  if (done_) return err_from_errno(EINVAL);
  if (fsync(fd_) != 0 || fchmod(fd_, mode) != 0) return err_from_errno(errno != 0 ? errno : EIO);
  const int fd = fd_;
  // fd_ is cleared before close so the destructor never closes it again; done_ stays false on any
  // failure below, so the destructor still unlinks the temporary file.
  fd_ = -1;
  if (::close(fd) != 0) return err_from_errno(errno != 0 ? errno : EIO);
  // Both names are resolved in dir_fd_, so the rename stays in one folder even if the folder's
  // path has changed since.
  if (renameat(dir_fd_, temp_name_.c_str(), dir_fd_, name_.c_str()) != 0)
    return err_from_errno(errno != 0 ? errno : EIO);
  done_ = true;
  return 0;
}
