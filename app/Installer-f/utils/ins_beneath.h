// Reading an installation without leaving it.
//
// The install engine reads files of the installation by their catalogue
// paths. A user's installation may hold symbolic links (the product ships
// some, and users add their own), so a path read naively could lead anywhere
// on the machine. ins_install_root opens the installation folder once and
// resolves every path beneath it: links inside the installation are followed
// as usual, a link (or ".." chain) that would lead out of it is refused with
// ERR_OWN_LEADS_OUT and nothing outside is touched. (The kernel's answer for
// such a path is EXDEV, whose text speaks of two file systems: no call here
// gives it for a path, so "Cross-device link" is said only where two file
// systems really meet, as in move_spool_name.)
//
// Must not: follow an absolute link target (even one that points back
// inside: it could not be checked without following it), or resolve a path
// from the process's working folder.
// Ready once app_path is set (a relative installation folder is taken from
// it, as every path of the program).
// Threads: an object is made and destroyed by one thread; its const reads may
// run on any number of threads at once.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/files/err_code.h"

class ins_install_root {
 public:
  // Opens the folder `dest` (absolute, or relative to app_path; a trailing
  // "/" is optional). A failure is kept in open_error() and given back by
  // every later call.
  explicit ins_install_root(const std::string& dest);
  ~ins_install_root();
  ins_install_root(const ins_install_root&) = delete;
  ins_install_root& operator=(const ins_install_root&) = delete;

  // 0 when the folder is open, else the family-4 code of the failure.
  err_code_t open_error() const { return open_err_; }
  // The folder's full path, ending in "/".
  const std::string& full_path() const { return full_; }

  // Status of what is at `rel` (a path relative to the folder). lstat_at does
  // not follow a link in the last component; stat_at does, within the
  // folder. Returns 0, ERR_OWN_LEADS_OUT for a path that would leave the
  // folder, or a family-4 code (ENOENT, ENOTDIR, ELOOP, ...); `st` is set
  // only on 0.
  err_code_t lstat_at(const std::string& rel, struct stat* st) const;
  err_code_t stat_at(const std::string& rel, struct stat* st) const;

  // The text of the link at `rel` (every byte of it). EINVAL when `rel` is
  // not a link. `target` ends empty on failure.
  err_code_t read_link_at(const std::string& rel, std::string& target) const;

  // Reads the whole regular file at `rel` into `bytes` as read_open_file
  // does. A link in the last component is not followed (ELOOP); a folder,
  // FIFO or device gives EINVAL without being opened for reading.
  err_code_t read_file_at(const std::string& rel, std::vector<char>& bytes) const;

  // read_file_at in two steps, so a file can be opened (and its reading
  // started) ahead of time: open_regular_at gives a descriptor of the
  // regular file at `rel` (the caller closes it), or -1 with `error` set to
  // the code read_file_at would report; read_open_file then reads it.
  int open_regular_at(const std::string& rel, err_code_t& error) const;

  // Reads the whole open regular file `fd` into `bytes` through the
  // system's cache, looping over partial reads, and drops the file's pages
  // from the cache again once read or failed (with them any read-ahead asked
  // for earlier), so checking an installation does not push other programs'
  // files out of the cache. An allocation failure gives ENOMEM; a file that shrinks
  // while read gives EIO, one removed from the installation while read
  // ENOENT; bytes beyond the size the file had when the read began are not
  // taken. The room `bytes` already has is reused; it ends empty with no
  // capacity on failure. Any thread.
  static err_code_t read_open_file(int fd, std::vector<char>& bytes);

  // Reads the `len` bytes at `offset` of the open regular file `fd` into
  // `out` in the same way, for a file read a piece at a time: those pages
  // are dropped from the cache once read or failed. A file that ends before
  // them gives EIO; with `last` (the piece ends where the file ended when it
  // was opened), a file removed from the installation meanwhile gives
  // ENOENT. Any thread.
  static err_code_t read_open_piece(int fd, int64_t offset, char* out, size_t len, bool last);

  // A descriptor (O_PATH) of the folder at `rel` ("" for the folder
  // itself), links inside the folder followed, for creating files beneath it
  // with the *at calls. -1 with `error` set to the code on failure
  // (ERR_OWN_LEADS_OUT for a folder that would lie outside, else family 4).
  // The caller closes it.
  int open_folder_at(const std::string& rel, err_code_t& error) const;

  // Makes the folder `rel` (no trailing "/") beneath this folder, mode 0755
  // under the umask: its parent is resolved as open_folder_at does (links
  // inside the folder followed, never out of it) and the last component is
  // made as spelled, never through a link. 0, ERR_OWN_LEADS_OUT for a parent
  // that would lie outside, or the family-4 code: EEXIST for an entry
  // already there, ENOENT for a missing parent.
  err_code_t make_folder_at(const std::string& rel) const;

  // Removes the entry `rel` (its case repaired, on_disk) beneath this folder:
  // a file or link, never what a link leads to; with `folder`, an empty
  // folder, never a link to one. Its parent is resolved as open_folder_at
  // does. 0, ERR_OWN_LEADS_OUT for a parent that would lie outside, or the
  // family-4 code: ENOENT, ENOTDIR, EISDIR for a folder where a file was
  // meant, ENOTEMPTY.
  err_code_t remove_at(const std::string& rel, bool folder) const;

  // A new private file (0600) in this folder for a spool, open for reading
  // and writing: O_TMPFILE, which has no name (`name` ends empty); or, where
  // the file system has no unnamed files (FAT, exFAT, NFS, many FUSE ones),
  // a file with a private temporary name (".skr-spool-" and six characters,
  // a name the sweep of an interrupted install's leftovers removes), given
  // in `name`, which the caller removes (remove_spool_name) or renames into
  // place (move_spool_name). The caller closes the descriptor. -1 with
  // `error` set to the errno on failure.
  int make_spool_file(std::string& name, int& error) const;

  // Removes the name `name` make_spool_file gave. 0 or the errno.
  int remove_spool_name(const std::string& name) const;

  // Renames the file named `name` by make_spool_file over `to` in the open
  // folder `dirfd` (one of open_folder_at's): no byte is copied. 0 or the
  // errno (EXDEV when `dirfd` lies on another file system: the kernel's own
  // answer, which the caller takes as the cue to copy).
  int move_spool_name(const std::string& name, int dirfd, const std::string& to) const;

  // Whether this is the folder `dest` names (absolute, or relative to
  // app_path), with or without a closing "/": its path as given, not where
  // it lies now.
  bool is_folder(const std::string& dest) const;

  // Flushes the file system that holds this folder to stable storage
  // (syncfs), as ins_sync_filesystem does for a path. Blocks until the
  // device has the data. 0 or the family-4 code.
  [[nodiscard]] err_code_t sync_filesystem() const;

  // Where the open folder `dirfd` (one of open_folder_at's) lies beneath
  // this folder as it is now, links resolved: "" for the top, else "a/b/".
  // ERR_OWN_LEADS_OUT when it no longer lies beneath it.
  err_code_t physical_path_of(int dirfd, std::string& rel) const;

  // Whether a link with the text `target`, made in the open folder `dirfd`
  // (one of open_folder_at's), stays beneath this folder where the file
  // system would take it: its text read from that folder, ".." as the
  // kernel takes it, every link already in this folder on its way followed
  // (never judged by its letters alone).
  // 0 when it reaches an entry beneath this folder, or names one not there
  // yet with no ".." after the first missing name (whatever is made there
  // later, links included, only leads further down from inside).
  // ERR_OWN_LINK_LEADS_OUT when it does not stay beneath: an empty or
  // absolute text or one holding a NUL, a ".." above the top, a link out on
  // its way, or a ".." after a missing name (that name, made a link later,
  // could take it anywhere). ERR_OWN_LEADS_OUT when `dirfd` itself no
  // longer lies beneath this folder; family 4 for a failed lookup (ELOOP for
  // more links than the kernel follows in one path). Follows nothing
  // outside and opens nothing but path handles. Any thread.
  err_code_t judge_link_target(int dirfd, const std::string& target) const;

  // `rel` with its case repaired against the disk when g_case_sensitive is
  // set (an existing entry of another case is the one meant); else `rel`.
  // As findPath does: a path that exists as spelled stays; otherwise each
  // component, from the left, takes the spelling of the first entry of its
  // folder (in the order the folder lists them) equal to it ignoring ASCII
  // case, until one has no match. The folders read are those beneath this
  // folder, resolved as every path here (never outside it); this folder's
  // own path is not read again.
  std::string on_disk(const std::string& rel) const;

  // Tests only: resolve paths component by component, as on kernels without
  // openat2, so both resolutions can be checked on one machine.
  static void force_walk_for_tests(bool on);
  // Tests only: O_TMPFILE fails with EOPNOTSUPP, as on file systems without
  // unnamed files (FAT, exFAT, NFS, many FUSE ones).
  static void force_no_unnamed_files_for_tests(bool on);

 private:
  // An fd for `rel` (its case repaired, on_disk) opened with `flags` beneath
  // the folder, or -1 with errno set (EXDEV for a path that would leave it,
  // given back by the public calls as ERR_OWN_LEADS_OUT). follow_last:
  // whether a link in the last component is followed. open_exact takes
  // `rel` as it is spelled.
  int open_beneath(const std::string& rel, int flags, bool follow_last) const;
  int open_exact(const std::string& rel, int flags, bool follow_last) const;
  // What the component walk makes of a name that is missing (or no folder
  // where the way goes on through it): the open fails (ENOENT, ENOTDIR), as
  // every path resolution; or, for a link's target, the walk ends there,
  // inside unless a ".." follows (EXDEV), as judge_link_target takes it.
  enum class missing_name_t { fails, ends_walk };
  // `rel` resolved a name at a time from the folder (the walk in the .cpp):
  // an fd or -1 with errno set, as open_exact; with ends_walk a path handle
  // of the folder the walk stopped in when it met a missing name.
  int open_beneath_walk(const std::string& rel, int flags, bool follow_last,
                        missing_name_t missing) const;

  int fd_ = -1;
  err_code_t open_err_ = 0;
  std::string full_;
};

// The folder `dest` names (absolute, or relative to app_path) as a full
// path with a closing "/": the form ins_install_root::full_path() gives, a
// held folder is matched in, and the install logic builds full paths of the
// installation's entries on.
std::string ins_full_folder_path(const std::string& dest);

// The installation folder an install into `dest` works beneath: `held` (the
// folder make_dirs opened) when it is the folder `dest` names, with or
// without a closing "/"; else `dest` opened now (its failure kept in
// open_error()).
std::shared_ptr<const ins_install_root> ins_root_for(
    const std::shared_ptr<const ins_install_root>& held, const std::string& dest);

// Flushes the file system that holds `folder` to stable storage (syncfs).
// Installing writes files without flushing them one by one; this is called
// once before an install or update reports that it is complete. Blocks until
// the device has the data. Returns 0 or the family-4 code of the failure.
[[nodiscard]] err_code_t ins_sync_filesystem(const std::string& folder);
