/*
 * Implements the spool, a temporary file that carries a large body or unpacked file, and a minizip
 * file-function table that reads an archive straight out of one. create asks the installation
 * folder for a spool file. If the file comes with a name, a shared private_name owns that name and
 * removes it when the last copy lets go, unless move_to has renamed the file into place. append
 * writes at offset size_ and read_at reads by offset, so the descriptors of copies never depend on
 * a shared file position. The threshold and the count of spools made are process-wide atomics.
 */
#include "app/Installer-f/utils/ins_spool.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <new>
#include <string>

#include "app/Installer-f/utils/ins_beneath.h"
#include "app/Installer-f/utils/ins_buffers.h"
#include "app/Installer-f/utils/ins_state.h"
#include "core/files/fd_io.h"

namespace {
std::atomic<int64_t> s_threshold{k_spool_threshold_bytes};
// Counts only successful creates; it is bumped after the private name, if any, is secured.
std::atomic<int64_t> s_made{0};
}  // namespace

int64_t ins_spool_made_count() {
  return s_made.load();
}

int64_t ins_spool_threshold_bytes() {
  return s_threshold.load(std::memory_order_relaxed);
}

void ins_spool_set_threshold_for_tests(int64_t bytes) {
  // A figure of 0 or less restores the default, e.g. -1 gives 16 MiB.
  s_threshold.store(bytes > 0 ? bytes : k_spool_threshold_bytes);
}

struct ins_spool::private_name {
  private_name(std::shared_ptr<const ins_install_root> f, std::string n)
      : folder(std::move(f)), name(std::move(n)) {}
  ~private_name() {
    // A failed removal is ignored. The shared moved flag keeps every copy from removing a name
    // that now belongs to the installed file.
    if (!moved.load()) (void)folder->remove_spool_name(name);
  }
  private_name(const private_name&) = delete;
  private_name& operator=(const private_name&) = delete;

  const std::shared_ptr<const ins_install_root> folder;
  const std::string name;
  std::atomic<bool> moved{false};  // renamed into place: the name is the file's now
};

err_code_t ins_spool::create() {
  // Closes any earlier file and drops its name before a new one is made.
  reset();
  const std::shared_ptr<const ins_install_root> folder = ins_install_folder();
  int error = 0;
  std::string name;
  fd_ = folder->make_spool_file(name, error);
  // A failure reported with error 0 still yields a code, EIO, so create never returns 0 without a
  // descriptor.
  if (fd_ < 0) return err_from_errno(error != 0 ? error : EIO);
  // An empty name means an unnamed file; name_ stays null and named() is false.
  if (!name.empty()) {
    try {
      name_ = std::make_shared<private_name>(folder, name);
    } catch (const std::bad_alloc&) {
      (void)folder->remove_spool_name(name);
      reset();
      return err_from_errno(ENOMEM);
    }
  }
  s_made.fetch_add(1);
  return 0;
}

err_code_t ins_spool::move_to(int dirfd, const std::string& to, int& fd_out) {
  fd_out = -1;
  // Only a spool with both an open file and a private name can be moved; unnamed spools get
  // EINVAL.
  if (fd_ < 0 || !name_) return err_from_errno(EINVAL);
  if (const int e = name_->folder->move_spool_name(name_->name, dirfd, to))
    return err_from_errno(e);
  // Marked moved before name_ is dropped, so if this is the last holder its destructor leaves the
  // renamed file alone.
  name_->moved.store(true);
  name_.reset();
  fd_out = release();
  return 0;
}

err_code_t ins_spool::append(const void* bytes, size_t n) {
  if (fd_ < 0) return err_from_errno(EBADF);
  // Writes at size_, so appends land at the end whatever the descriptor's own position. size_
  // grows only when the whole write succeeded.
  if (const err_code_t e = FILE_pwrite_all(fd_, bytes, n, size_)) return e;
  size_ += static_cast<int64_t>(n);
  return 0;
}

ssize_t ins_spool::read_at(void* bytes, size_t n, int64_t offset) const {
  if (fd_ < 0) {
    errno = EBADF;
    return -1;
  }
  if (offset >= size_) return 0;
  // The read is clamped to the end: with size 10, offset 8 and n 5, only 2 bytes are asked for.
  if (static_cast<int64_t>(n) > size_ - offset) n = static_cast<size_t>(size_ - offset);
  return FILE_pread_full(fd_, bytes, n, offset);
}

int ins_spool::dup_fd(int fd) {
  // A close-on-exec duplicate; -1 on failure, which makes the copy constructor produce an empty
  // spool.
  return fcntl(fd, F_DUPFD_CLOEXEC, 0);
}

int ins_spool::release() {
  const int fd = fd_;
  fd_ = -1;
  // The descriptor is not closed; the caller now owns it.
  size_ = 0;
  name_.reset();
  return fd;
}

void ins_spool::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  size_ = 0;
  name_.reset();
}

// --- zip_spool_file -----------------------------------------------------------

namespace {

// The table's own object serves as the stream handle; the name and mode are ignored.
voidpf spool_open(voidpf opaque, const void*, int) {
  return opaque;
}

uLong spool_read(voidpf opaque, voidpf, void* buf, uLong size) {
  auto* self = static_cast<zip_spool_file*>(opaque);
  // A position before the start or at or past the end reads nothing, which minizip takes as end of
  // file.
  if (self->position < 0 || self->position >= self->spool->size()) return 0;
  const ssize_t n = self->spool->read_at(buf, size, self->position);
  // A read error and a zero-byte read are both reported as 0 bytes.
  if (n <= 0) return 0;
  self->position += n;
  return static_cast<uLong>(n);
}

// The table is read-only: every write reports 0 bytes.
uLong spool_write(voidpf, voidpf, const void*, uLong) {
  return 0;
}

ZPOS64_T spool_tell(voidpf opaque, voidpf) {
  return static_cast<ZPOS64_T>(static_cast<zip_spool_file*>(opaque)->position);
}

// Seeking only moves position, without bounds checks, and always reports success; an unknown
// origin leaves it unchanged.
long spool_seek(voidpf opaque, voidpf, ZPOS64_T offset, int origin) {
  auto* self = static_cast<zip_spool_file*>(opaque);
  switch (origin) {
    case ZLIB_FILEFUNC_SEEK_SET:
      self->position = static_cast<int64_t>(offset);
      break;
    case ZLIB_FILEFUNC_SEEK_CUR:
      self->position += static_cast<int64_t>(offset);
      break;
    case ZLIB_FILEFUNC_SEEK_END:
      // Relative to the spool's size: size 1000 with offset -22 gives position 978.
      self->position = self->spool->size() + static_cast<int64_t>(offset);
      break;
    default:
      break;
  }
  return 0;
}

int spool_close(voidpf, voidpf) {
  return 0;
}

int spool_error(voidpf, voidpf) {
  return 0;
}

}  // namespace

// opaque is this, so the callbacks find the object and its position; the object must stay at this
// address while the archive is open.
zip_spool_file::zip_spool_file(const ins_spool& s) : zlib_filefunc64_def{}, spool(&s) {
  zopen64_file = &spool_open;
  zread_file = &spool_read;
  zwrite_file = &spool_write;
  ztell64_file = &spool_tell;
  zseek64_file = &spool_seek;
  zclose_file = &spool_close;
  zerror_file = &spool_error;
  opaque = this;
}
