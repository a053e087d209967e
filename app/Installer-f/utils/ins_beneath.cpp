#include "app/Installer-f/utils/ins_beneath.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <deque>
#include <new>

#include "core/files/fd_holder.h"
#include "core/files/fd_io.h"
#include "core/files/file_ops.h"
#include "core/files/paths.h"

namespace {

// Longest chain of links followed in one path (the kernel's own limit).
constexpr int k_max_links = 40;

// Whether openat2 is usable here; cleared for good after the first ENOSYS
// (an old kernel, or a sandbox that filters the call).
std::atomic<bool> s_have_openat2{true};
// Tests only: resolve by hand even where openat2 exists.
std::atomic<bool> s_force_walk{false};
// Tests only: O_TMPFILE refused as the file system would.
std::atomic<bool> s_no_unnamed_files{false};

// Reads a whole link's text from an fd (O_PATH on the link) or dir fd + name.
int read_link_text(int dirfd, const char* name, std::string& out) {
  std::vector<char> buf(256);
  for (;;) {
    const ssize_t n = readlinkat(dirfd, name, buf.data(), buf.size());
    if (n < 0) return errno;
    if (static_cast<size_t>(n) < buf.size()) {
      out.assign(buf.data(), static_cast<size_t>(n));
      return 0;
    }
    if (buf.size() >= (1u << 20)) return ENAMETOOLONG;
    buf.resize(buf.size() * 2);
  }
}

// The code of a failed resolution's errno. EXDEV is the resolution's own
// answer for a path that would leave the folder (openat2's, and the walk's
// in its likeness): no open, stat, mkdir or unlink gives it otherwise, so
// here it always means a link out, said in those words.
err_code_t resolution_error(int e) {
  return e == EXDEV ? ERR_OWN_LEADS_OUT : err_from_errno(e);
}

}  // namespace

std::string ins_full_folder_path(const std::string& dest) {
  std::string full = dest;
  set_path_to_full(full);
  if (full.empty() || full.back() != '/') full += '/';
  return full;
}

ins_install_root::ins_install_root(const std::string& dest) : full_(ins_full_folder_path(dest)) {
  fd_ = ::open(full_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd_ < 0) open_err_ = err_from_errno(errno != 0 ? errno : ENOENT);
}

ins_install_root::~ins_install_root() {
  if (fd_ >= 0) ::close(fd_);
}

std::string ins_install_root::on_disk(const std::string& rel) const {
  if (!g_case_sensitive || rel.empty() || rel[0] == '/' || fd_ < 0) return rel;
  // What exists as it is spelled is meant as it is spelled.
  {
    fd_holder exact(open_exact(rel, O_PATH, true));
    if (exact.fd >= 0) return rel;
  }
  // Component by component (findPath's way), each matched in the folder
  // above it as it lies beneath the open installation folder. The folder's
  // own path was matched when it was opened; its folders are not read again
  // for every file (a new file would otherwise read every folder from the
  // root down), and a folder beside it spelled in another case is never
  // the one read.
  std::string out = rel;
  size_t start = 0;
  while (start < out.size()) {
    size_t stop = out.find('/', start);
    if (stop == std::string::npos) stop = out.size();
    if (stop == start) break;  // an empty component matches nothing
    fd_holder folder(open_exact(out.substr(0, start), O_RDONLY | O_DIRECTORY, true));
    if (folder.fd < 0) break;
    DIR* dir = fdopendir(folder.fd);
    if (dir == nullptr) break;
    folder.fd = -1;  // the listing owns it now
    const bool found = find_entry_nocase(dir, &out[start], stop - start);
    closedir(dir);
    if (!found) break;
    start = stop + 1;
  }
  return out;
}

int ins_install_root::open_beneath(const std::string& rel, int flags, bool follow_last) const {
  return open_exact(on_disk(rel), flags, follow_last);
}

int ins_install_root::open_exact(const std::string& rel, int flags, bool follow_last) const {
  if (fd_ < 0) {
    errno = err_number(open_err_);
    return -1;
  }
  if (!rel.empty() && rel[0] == '/') {
    errno = EXDEV;
    return -1;
  }
  if (s_have_openat2.load(std::memory_order_relaxed) &&
      !s_force_walk.load(std::memory_order_relaxed)) {
    open_how how{};
    how.flags = static_cast<uint64_t>(flags | O_CLOEXEC | (follow_last ? 0 : O_NOFOLLOW));
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    const char* name = rel.empty() ? "." : rel.c_str();
    for (int attempt = 0; attempt < 8; ++attempt) {
      const long fd = syscall(SYS_openat2, fd_, name, &how, sizeof how);
      if (fd >= 0) return static_cast<int>(fd);
      if (errno == EAGAIN || errno == EINTR) continue;  // a rename raced the lookup
      if (errno != ENOSYS && errno != EPERM) return -1;
      if (errno == EPERM) break;  // a sandbox's filter: walk this one by hand
      s_have_openat2.store(false, std::memory_order_relaxed);
      break;
    }
  }
  return open_beneath_walk(rel, flags, follow_last, missing_name_t::fails);
}

// The same resolution done component by component, for kernels without
// openat2, and the one walk a link's target is judged by: each component is
// looked up (never followed) from the descriptor of the folder before it,
// never by a path from the top, so a folder swapped for a link meanwhile is
// met as that link. A last name whose link is followed is looked up twice,
// both times from the same folder and without following a link: once to see
// what it is, then opened with the caller's flags (unless a path handle is
// asked for, which the first lookup gives). Links are read and expanded by
// hand, their parts in their order, at most k_max_links in one path (then
// ELOOP, as the kernel). ".." goes back to the folder before, whose
// descriptor is closed; ".." from the top folder itself and absolute or
// empty link targets are refused as leaving it (errno EXDEV, openat2's own
// answer for them). A name that is missing, or no folder where the way goes
// on through it, fails the open (ENOENT, ENOTDIR) with missing_name_t::fails;
// with missing_name_t::ends_walk the walk stops there and gives a path
// handle of the folder it stands in, unless a ".." comes after that name
// (EXDEV: made a link later, the name could lead anywhere).
int ins_install_root::open_beneath_walk(const std::string& rel, int flags, bool follow_last,
                                        missing_name_t missing) const {
  // Empty components ("a//b", a trailing "/") name nothing: left out, so
  // the last one left is the last name.
  std::deque<std::string> todo;
  for (std::string& p : FILE_split_path(rel))
    if (!p.empty()) todo.push_back(std::move(p));
  // The folders resolved so far, each opened from the one before it; the
  // installation folder itself is below them and never closed here.
  struct fd_stack {
    std::vector<int> fds;
    ~fd_stack() {
      for (const int fd : fds) ::close(fd);
    }
  } folders;
  auto standing_in = [&folders, this] { return folders.fds.empty() ? fd_ : folders.fds.back(); };
  // Where a name is missing (`e` ENOENT) or no folder (ENOTDIR).
  auto at_missing = [&](int e) {
    if (missing == missing_name_t::ends_walk) {
      e = EXDEV;
      bool dots = false;
      for (const std::string& p : todo) dots = dots || p == "..";
      if (!dots) return ::openat(standing_in(), ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    }
    errno = e;
    return -1;
  };
  int links = 0;
  while (!todo.empty()) {
    const int at = standing_in();
    std::string c = std::move(todo.front());
    todo.pop_front();
    if (c == ".") continue;
    if (c == "..") {
      if (folders.fds.empty()) {
        errno = EXDEV;
        return -1;
      }
      ::close(folders.fds.back());
      folders.fds.pop_back();
      continue;
    }
    const bool last = todo.empty();
    if (last && !follow_last) return ::openat(at, c.c_str(), flags | O_CLOEXEC | O_NOFOLLOW);
    // What is there now, a link itself rather than what it leads to.
    fd_holder here(::openat(at, c.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (here.fd < 0) return errno == ENOENT ? at_missing(ENOENT) : -1;
    struct stat st;
    if (fstatat(here.fd, "", &st, AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW) != 0) return -1;
    if (S_ISLNK(st.st_mode)) {
      if (++links > k_max_links) {
        errno = ELOOP;
        return -1;
      }
      std::string target;
      if (const int e = read_link_text(here.fd, "", target)) {
        errno = e;
        return -1;
      }
      if (target.empty() || target[0] == '/') {
        errno = EXDEV;
        return -1;
      }
      const std::vector<std::string> parts = FILE_split_path(target);
      for (auto p = parts.rbegin(); p != parts.rend(); ++p)
        if (!p->empty()) todo.push_front(*p);
      continue;
    }
    if (last) {
      // A path handle is the one just looked at; any other open is made
      // again from the same folder, never through a link, so whatever is
      // there by then lies in that folder.
      if ((flags & ~O_DIRECTORY) != O_PATH)
        return ::openat(at, c.c_str(), flags | O_CLOEXEC | O_NOFOLLOW);
      if ((flags & O_DIRECTORY) != 0 && !S_ISDIR(st.st_mode)) {
        errno = ENOTDIR;
        return -1;
      }
      const int fd = here.fd;
      here.fd = -1;
      return fd;
    }
    if (!S_ISDIR(st.st_mode)) return at_missing(ENOTDIR);
    folders.fds.push_back(here.fd);
    here.fd = -1;
  }
  // The path ended in "." or ".." (or a link to one): the folder reached.
  return ::openat(standing_in(), ".", flags | O_CLOEXEC | O_NOFOLLOW);
}

err_code_t ins_install_root::lstat_at(const std::string& rel, struct stat* st) const {
  fd_holder f(open_beneath(rel, O_PATH, false));
  if (f.fd < 0) return resolution_error(errno);
  if (fstatat(f.fd, "", st, AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW) != 0) return err_from_errno(errno);
  return 0;
}

err_code_t ins_install_root::stat_at(const std::string& rel, struct stat* st) const {
  fd_holder f(open_beneath(rel, O_PATH, true));
  if (f.fd < 0) return resolution_error(errno);
  if (fstatat(f.fd, "", st, AT_EMPTY_PATH) != 0) return err_from_errno(errno);
  return 0;
}

err_code_t ins_install_root::read_link_at(const std::string& rel, std::string& target) const {
  target.clear();
  fd_holder f(open_beneath(rel, O_PATH, false));
  if (f.fd < 0) return resolution_error(errno);
  struct stat st;
  if (fstatat(f.fd, "", &st, AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW) != 0)
    return err_from_errno(errno);
  if (!S_ISLNK(st.st_mode)) return err_from_errno(EINVAL);
  try {
    if (const int e = read_link_text(f.fd, "", target)) return err_from_errno(e);
  } catch (const std::bad_alloc&) {
    std::string().swap(target);
    return err_from_errno(ENOMEM);
  }
  return 0;
}

int ins_install_root::open_regular_at(const std::string& rel, err_code_t& error) const {
  error = 0;
  // Looked at first through an O_PATH handle, so a FIFO is never opened for
  // reading (that would block) and a device is never touched.
  struct stat st;
  {
    fd_holder p(open_beneath(rel, O_PATH, false));
    if (p.fd < 0) {
      error = resolution_error(errno);
      return -1;
    }
    if (fstatat(p.fd, "", &st, AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW) != 0) {
      error = err_from_errno(errno);
      return -1;
    }
    if (S_ISLNK(st.st_mode) || !S_ISREG(st.st_mode)) {
      error = err_from_errno(S_ISLNK(st.st_mode) ? ELOOP : EINVAL);
      return -1;
    }
  }
  const int fd = open_beneath(rel, O_RDONLY | O_NONBLOCK, false);
  if (fd < 0) error = resolution_error(errno);
  return fd;
}

namespace {

// Reads exactly `len` bytes at `offset` into `out`, looping over partial
// reads (one read() moves at most about 2 GiB on Linux). Returns 0 or the
// errno: EIO when the file ends before them (it shrank while read).
int read_exactly(int fd, char* out, size_t len, int64_t offset) {
  const ssize_t got = FILE_pread_full(fd, out, len, offset);
  if (got < 0) return errno;
  return static_cast<size_t>(got) < len ? EIO : 0;
}

// After the last byte was read: ENOENT when the file has been removed from
// the installation meanwhile (its bytes were still readable through the open
// descriptor, but they are no longer what the installation holds), else 0.
int removed_while_read(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0) return errno;
  return st.st_nlink == 0 ? ENOENT : 0;
}

}  // namespace

err_code_t ins_install_root::read_open_file(int fd, std::vector<char>& bytes) {
  // The caller's room (and its length) is reused as it is: no fresh pages
  // to fault in and no bytes cleared that the read overwrites anyway. Every
  // failure leaves `bytes` with none, and no page of the file cached.
  auto fail = [fd, &bytes](int e) {
    std::vector<char>().swap(bytes);
    posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    return err_from_errno(e);
  };
  struct stat st;
  if (fstat(fd, &st) != 0) return fail(errno);
  if (!S_ISREG(st.st_mode)) return fail(EINVAL);  // replaced in between
  posix_fadvise(fd, 0, 0, POSIX_FADV_NOREUSE);
  const size_t want = static_cast<size_t>(st.st_size);
  try {
    bytes.resize(want);
  } catch (const std::bad_alloc&) {
    return fail(ENOMEM);
  }
  int e = read_exactly(fd, bytes.data(), want, 0);
  if (e == 0) e = removed_while_read(fd);
  if (e != 0) return fail(e);
  posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  return 0;
}

err_code_t ins_install_root::read_open_piece(int fd, int64_t offset, char* out, size_t len,
                                             bool last) {
  int e = read_exactly(fd, out, len, offset);
  if (e == 0 && last) e = removed_while_read(fd);
  posix_fadvise(fd, static_cast<off_t>(offset), static_cast<off_t>(len), POSIX_FADV_DONTNEED);
  return e == 0 ? 0 : err_from_errno(e);
}

err_code_t ins_install_root::read_file_at(const std::string& rel, std::vector<char>& bytes) const {
  err_code_t error = 0;
  fd_holder f(open_regular_at(rel, error));
  if (f.fd < 0) {
    std::vector<char>().swap(bytes);
    return error;
  }
  return read_open_file(f.fd, bytes);
}

int ins_install_root::open_folder_at(const std::string& rel, err_code_t& error) const {
  error = 0;
  const int fd = open_beneath(rel, O_PATH | O_DIRECTORY, true);
  if (fd < 0) error = resolution_error(errno);
  return fd;
}

err_code_t ins_install_root::make_folder_at(const std::string& rel) const {
  const size_t slash = rel.rfind('/');
  const std::string name = slash == std::string::npos ? rel : rel.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return err_from_errno(EINVAL);
  err_code_t error = 0;
  fd_holder parent(
      open_folder_at(slash == std::string::npos ? std::string() : rel.substr(0, slash), error));
  if (parent.fd < 0) return error != 0 ? error : err_from_errno(EIO);
  if (mkdirat(parent.fd, name.c_str(), 0755) != 0) return err_from_errno(errno);
  return 0;
}

err_code_t ins_install_root::remove_at(const std::string& rel, bool folder) const {
  const std::string path = on_disk(rel);
  const size_t slash = path.rfind('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return err_from_errno(EINVAL);
  // The path's case is repaired already: the parent is opened as spelled.
  fd_holder parent(open_exact(slash == std::string::npos ? std::string() : path.substr(0, slash),
                              O_PATH | O_DIRECTORY, true));
  if (parent.fd < 0) return resolution_error(errno);
  // unlinkat never follows a link in the name it removes.
  if (unlinkat(parent.fd, name.c_str(), folder ? AT_REMOVEDIR : 0) != 0)
    return err_from_errno(errno);
  return 0;
}

int ins_install_root::make_spool_file(std::string& name, int& error) const {
  error = 0;
  name.clear();
  if (fd_ < 0) {
    error = err_number(open_err_);
    return -1;
  }
  int fd = -1;
  if (s_no_unnamed_files.load(std::memory_order_relaxed))
    errno = EOPNOTSUPP;
  else
    fd = ::openat(fd_, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
    // A file system without unnamed files: a file with a private name, kept
    // until the spool goes or is renamed into place, so the writer can still
    // give the file its place without copying it.
    std::string tmp;
    fd = FILE_create_temp_at(fd_, "spool", tmp);
    if (fd >= 0) name = std::move(tmp);
  }
  if (fd < 0) error = errno != 0 ? errno : EIO;
  return fd;
}

int ins_install_root::remove_spool_name(const std::string& name) const {
  if (fd_ < 0) return err_number(open_err_);
  return unlinkat(fd_, name.c_str(), 0) == 0 ? 0 : errno;
}

int ins_install_root::move_spool_name(const std::string& name, int dirfd,
                                      const std::string& to) const {
  if (fd_ < 0) return err_number(open_err_);
  return renameat(fd_, name.c_str(), dirfd, to.c_str()) == 0 ? 0 : errno;
}

bool ins_install_root::is_folder(const std::string& dest) const {
  return ins_full_folder_path(dest) == full_;
}

err_code_t ins_install_root::sync_filesystem() const {
  if (fd_ < 0) return open_err_;
  // The held descriptor is a path handle, which syncfs does not take.
  fd_holder f(::openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (f.fd < 0) return err_from_errno(errno);
  if (syncfs(f.fd) != 0) return err_from_errno(errno);
  return 0;
}

err_code_t ins_install_root::physical_path_of(int dirfd, std::string& rel) const {
  rel.clear();
  // Both paths are read now, so a rename of the folder above changes both.
  auto path_of = [](int fd, std::string& out) {
    return read_link_text(AT_FDCWD, ("/proc/self/fd/" + std::to_string(fd)).c_str(), out);
  };
  std::string top, here;
  if (const int e = path_of(fd_, top)) return err_from_errno(e);
  if (const int e = path_of(dirfd, here)) return err_from_errno(e);
  if (top != "/") top += '/';
  if (here != "/") here += '/';
  if (here == top) return 0;
  if (here.compare(0, top.size(), top) != 0) return ERR_OWN_LEADS_OUT;
  rel = here.substr(top.size());
  return 0;
}

err_code_t ins_install_root::judge_link_target(int dirfd, const std::string& target) const {
  if (target.empty() || target[0] == '/' || target.find('\0') != std::string::npos)
    return ERR_OWN_LINK_LEADS_OUT;
  std::string folder;
  if (const err_code_t e = physical_path_of(dirfd, folder)) return e;
  // The way is taken from the top through the link's folder as it lies now,
  // then the text, a name at a time as the kernel takes it; where a name is
  // missing the walk stops, inside unless a ".." comes after it.
  fd_holder reached(open_beneath_walk(folder + target, O_PATH, true, missing_name_t::ends_walk));
  if (reached.fd >= 0) return 0;
  return errno == EXDEV ? ERR_OWN_LINK_LEADS_OUT : err_from_errno(errno);
}

void ins_install_root::force_walk_for_tests(bool on) {
  s_force_walk.store(on);
}

void ins_install_root::force_no_unnamed_files_for_tests(bool on) {
  s_no_unnamed_files.store(on);
}

std::shared_ptr<const ins_install_root> ins_root_for(
    const std::shared_ptr<const ins_install_root>& held, const std::string& dest) {
  if (held && held->is_folder(dest)) return held;
  return std::make_shared<const ins_install_root>(dest);
}

err_code_t ins_sync_filesystem(const std::string& folder) {
  std::string full = folder;
  set_path_to_full(full);
  fd_holder f(::open(full.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (f.fd < 0) return err_from_errno(errno);
  if (syncfs(f.fd) != 0) return err_from_errno(errno);
  return 0;
}
