// Spools: bytes of the install pipeline too large to keep in memory.
//
// A download or an unpacked file larger than the spool threshold does
// not travel through the pipeline in memory but in an unnamed temporary file
// made in the installation's own folder (O_TMPFILE: it has no name, so
// nothing is left behind whatever happens, and it lies on the installation's
// file system, so the writer can give it its final name without copying the
// bytes). Where the file system has no unnamed files (FAT, exFAT, NFS, many
// FUSE ones) the spool is a file with a private temporary name in that
// folder instead: the writer renames it into place, again without copying,
// and the name is removed when the spool goes (a failure, a retry, a killed
// install); one left by a process that died is removed by the next install's
// sweep. It is made through the folder the install holds open, never by the
// destination's path. Memory then holds only the pieces being worked on,
// however large the files, and the pipeline's byte budget counts a spooled
// item at k_spool_charge_bytes (ins_hold.h decides what travels in a
// spool).
//
// Must not: make a file outside the installation's folder, or leave a
// spool's name behind once the spool is gone.
// Ready once dest_dir_path names an existing folder.
// Threads: one object is used by one thread at a time (it travels inside a
// record from stage to stage).
#pragma once

#include <minizip/unzip.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "app/Installer-f/utils/ins_hold.h"
#include "core/files/err_code.h"

class ins_install_root;

// Bodies and files larger than ins_spool_threshold_bytes() travel in spools:
// k_spool_threshold_bytes unless a test set another figure.
constexpr int64_t k_spool_threshold_bytes = 16LL * 1024 * 1024;
int64_t ins_spool_threshold_bytes();
// Tests only, while no pipeline exists: another threshold (0 or less
// restores the default), so small releases exercise spools.
void ins_spool_set_threshold_for_tests(int64_t bytes);
// Spools made so far in this process (tests and diagnostics).
int64_t ins_spool_made_count();
// The piece size the stages read, unpack, digest and copy spools in.
constexpr size_t k_spool_piece_bytes = 1024 * 1024;

class ins_spool {
 public:
  ins_spool() = default;
  ~ins_spool() { reset(); }
  ins_spool(ins_spool&& o) noexcept : fd_(o.fd_), size_(o.size_), name_(std::move(o.name_)) {
    o.fd_ = -1;
    o.size_ = 0;
  }
  ins_spool& operator=(ins_spool&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = o.fd_;
      size_ = o.size_;
      name_ = std::move(o.name_);
      o.fd_ = -1;
      o.size_ = 0;
    }
    return *this;
  }
  // A copy shares the same file (and its private name, removed when the
  // last copy goes) through a descriptor of its own (records stay
  // copyable); when no descriptor can be had the copy is empty.
  ins_spool(const ins_spool& o)
      : fd_(o.fd_ >= 0 ? dup_fd(o.fd_) : -1),
        size_(fd_ >= 0 ? o.size_ : 0),
        name_(fd_ >= 0 ? o.name_ : nullptr) {}
  ins_spool& operator=(const ins_spool& o) {
    if (this != &o) *this = ins_spool(o);
    return *this;
  }

  // Makes a new, empty spool in the installation's folder (the one
  // ins_install_folder gives), dropping any earlier one.
  // Returns 0 or the family-4 code of the failure.
  [[nodiscard]] err_code_t create();

  // Appends n bytes (looping over partial writes). Returns 0 or the
  // family-4 code; after a failure size() counts only the earlier appends.
  [[nodiscard]] err_code_t append(const void* bytes, size_t n);

  // Reads up to n bytes at `offset`, never past size(); the count read (0 at
  // or past the end), or -1 (errno set).
  ssize_t read_at(void* bytes, size_t n, int64_t offset) const;

  bool active() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  int64_t size() const { return size_; }
  // Whether the spool's file has a private name in the installation folder
  // (the file system has no unnamed files).
  bool named() const { return name_ != nullptr; }

  // Renames the named spool's file over `to` in the open folder `dirfd` of
  // the installation (no byte is copied): on success the file is no longer
  // the spool's, the spool is empty and `fd_out` is the file's descriptor
  // (the caller closes it). 0 or the family-4 code (EXDEV for a folder on
  // another file system, EINVAL for a spool without a name); on failure the
  // spool is unchanged.
  [[nodiscard]] err_code_t move_to(int dirfd, const std::string& to, int& fd_out);

  // Gives up the descriptor to the caller (the spool becomes empty; a
  // private name goes once no copy holds it).
  int release();
  // Closes the spool; its bytes are gone (and its private name once no copy
  // holds it).
  void reset();

 private:
  static int dup_fd(int fd);

  // A spool's private name, shared by its copies: removed when the last of
  // them goes, unless the file was renamed into place.
  struct private_name;

  int fd_ = -1;
  int64_t size_ = 0;  // bytes appended
  std::shared_ptr<private_name> name_;
};

// minizip's file-function table over a spool, read with pread. The spool
// must outlive the archive handle opened with unzOpen2_64("", &object). One
// object per archive and thread.
class zip_spool_file : public zlib_filefunc64_def {
 public:
  explicit zip_spool_file(const ins_spool& spool);

  const ins_spool* spool;
  int64_t position = 0;  // read position; may lie past the end after a seek
};
