#include "core/installer/ins_registry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

#include "core/files/fd_holder.h"
#include "core/files/file_ops.h"
#include "core/files/mount_table.h"
#include "core/files/paths.h"
#include "core/files/whole_file.h"
#include "core/utils/log.h"

namespace {

typedef std::unique_ptr<FILE, int (*)(FILE*)> file_ptr;

// Reads every line of `fp` and hands each, cut at its first CR, LF or NUL, to
// `fn`; stops early when `fn` returns false. Lines whose text is longer than
// k_registry_max_path are passed over with one log line each: reading them in
// pieces would turn one foreign line into several "folders".
template <typename Fn>
void for_each_line(FILE* fp, const std::string& file_path, Fn fn) {
  char* buf = nullptr;
  size_t cap = 0;
  ssize_t n;
  while ((n = getline(&buf, &cap, fp)) >= 0) {
    size_t len = strcspn(buf, "\r\n");  // stops at NUL too
    if (len > size_t(n)) len = size_t(n);
    if (len > k_registry_max_path) {
      skyrend_log_printf_plain(
          "WARNING: skipping a line of %zu bytes in %s; a registered folder holds at most %zu.\n",
          len, file_path.c_str(), k_registry_max_path);
      continue;
    }
    if (!fn(std::string(buf, len))) break;
  }
  std::free(buf);
}

std::string prefs_folder() {
  std::string folder;
  get_OS_abs_path(os_dir_prefs, folder);
  return folder;
}

}  // namespace

void UTL_locate_all_skyrends(std::vector<std::string>& copies,
                             std::vector<std::string>* unfinished) {
  copies.clear();
  if (unfinished) unfinished->clear();
  std::string folder = prefs_folder();
  if (folder.empty()) {
    skyrend_log_write_plain("WARNING: registration of this velsor folder failed!\n");
    return;
  }
  std::string path = folder + k_registry_file_name;
  file_ptr fp(std::fopen(path.c_str(), "re"), &std::fclose);
  if (!fp) return;
  for_each_line(fp.get(), path, [&](const std::string& line) {
    if (!dir_exists(line)) return true;
    if (!UTL_is_unfinished(line))
      copies.push_back(line);
    else if (unfinished)
      unfinished->push_back(line);
    return true;
  });
}

void UTL_register_skyrend(const std::string& folder) {
  std::string prefs = prefs_folder();
  if (prefs.empty()) {
    skyrend_log_write_plain(
        "WARNING: I was unable to register this copy of Skyrend; the Skyrend updater may not be "
        "able to "
        "find and update Skyrend!  (I could not locate the user's preferences folder.)\n");
    return;
  }
  if (folder.size() > k_registry_max_path ||
      folder.find_first_of(std::string("\r\n\0", 3)) != std::string::npos) {
    skyrend_log_printf_plain(
        "WARNING: I was unable to register this copy of Skyrend: its folder path is longer than "
        "%zu bytes "
        "or holds a line break.\n",
        k_registry_max_path);
    return;
  }
  std::string path = prefs + k_registry_file_name;
  {
    file_ptr fp(std::fopen(path.c_str(), "re"), &std::fclose);
    if (fp) {
      bool found = false;
      for_each_line(fp.get(), path, [&](const std::string& line) {
        found = (line == folder);
        return !found;
      });
      if (found) return;
    }
  }
  // The preferences folder may not exist yet on a fresh account; it is made
  // private, as a user's configuration folder should be.
  if (mkdir(prefs.c_str(), 0700) != 0 && errno != EEXIST) {
    // Nothing more to do: the write below fails and says so.
  }
  // The registry with the new line is written whole or not at all: a full
  // disk keeps the registry that was there, never a cut-off line.
  std::string bytes;
  mode_t mode = FILE_masked_mode(0666);
  bool ok = true;
  {
    file_ptr fp(std::fopen(path.c_str(), "re"), &std::fclose);
    if (fp) {
      struct stat st;
      if (fstat(fileno(fp.get()), &st) == 0) mode = st.st_mode & 0777;
      char buf[4096];
      size_t n;
      while ((n = std::fread(buf, 1, sizeof buf, fp.get())) > 0) bytes.append(buf, n);
      ok = !std::ferror(fp.get());
    } else {
      ok = errno == ENOENT;
    }
  }
  // A registry written elsewhere may lack its last line feed (or end in a
  // lone CR); the new line must not run on from that last line.
  if (!bytes.empty() && bytes.back() != '\n') bytes += '\n';
  bytes += folder + "\n";
  if (ok) {
    FILE_whole_file whole(path);
    ok = whole.write(bytes) == 0 && whole.commit(mode) == 0;
  }
  if (!ok)
    skyrend_log_write_plain("WARNING: I could not write to the file " + path +
                            " to register this copy of Skyrend for the Skyrend updater.\n");
}

std::string UTL_unfinished_mark_path(const std::string& folder) {
  std::string path = folder;
  if (!path.empty() && path.back() != '/') path += '/';
  return path + k_unfinished_mark_name;
}

namespace {

// What a mark holds: the release whose install left the copy unfinished.
constexpr std::string_view mark_text(ins_release_t release) {
  return ins_release_facts(release).mark_text;
}

// What marks held before they named their release: the demo's, the only
// release a copy could be left unfinished by then.
constexpr std::string_view k_mark_text_unnamed =
    "The first install of this copy has not finished.\n";

// The longest text a mark holds; a mark is never read further.
constexpr size_t k_mark_max_bytes = 128;
constexpr bool marks_fit() {
  for (const ins_release_facts_t& row : k_release_facts)
    if (row.mark_text.size() > k_mark_max_bytes) return false;
  return true;
}
static_assert(marks_fit());

// Flushes the entries of the folder `folder_fd` holds (a new or removed
// name in it). The descriptor may be an O_PATH one, which cannot be flushed
// itself: the folder is opened again through it, never by a path.
err_code_t sync_folder(int folder_fd) {
  fd_holder f(openat(folder_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (f.fd < 0) return err_from_errno();
  return fsync(f.fd) == 0 ? 0 : err_from_errno();
}

// Opens the mark `name` in the folder `dirfd` (AT_FDCWD for a path in
// `name`) with `flags` (O_RDONLY, or O_WRONLY | O_CREAT to make one where
// there is none) into `f`, only when it is a file the copy holds alone: a
// plain file with one name. Never waits on what stands there (opening a
// FIFO waits for its other side, for ever when none comes) and never goes
// through a symbolic link. 0, or: EISDIR for a folder; ERR_OWN_OTHER_NAMES
// for a plain file with other names too (a hard link, which may lie outside
// the copy); ERR_OWN_NOT_PLAIN_FILE for anything else that is not a plain
// file (a FIFO, a socket, a device, a symbolic link wherever it leads), with
// nothing read or written; else the open's own code (ENOENT for no mark
// when none is made). `f` holds the descriptor only on 0.
err_code_t open_own_mark_at(int dirfd, const char* name, int flags, fd_holder& f) {
  const int fd = openat(dirfd, name, flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
  if (fd < 0) {
    const int error = errno;
    struct stat st;
    const bool special = fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                         !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
    return special ? ERR_OWN_NOT_PLAIN_FILE : err_from_errno(error);
  }
  fd_holder opened(fd);
  struct stat st;
  if (fstat(opened.fd, &st) != 0) return err_from_errno();
  if (S_ISDIR(st.st_mode)) return err_from_errno(EISDIR);   // a folder opens for reading
  if (!S_ISREG(st.st_mode)) return ERR_OWN_NOT_PLAIN_FILE;  // a FIFO that had a reader
  if (st.st_nlink != 1) return ERR_OWN_OTHER_NAMES;         // a name of a file kept elsewhere
  f.fd = opened.fd;
  opened.fd = -1;
  return 0;
}

err_code_t open_own_mark(const std::string& path, int flags, fd_holder& f) {
  return open_own_mark_at(AT_FDCWD, path.c_str(), flags, f);
}

// The copy's folder `folder` opened by its path, for the calls that take a
// path: O_PATH, its last component followed as a path's is.
err_code_t open_copy_folder(const std::string& folder, fd_holder& f) {
  f.fd = open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  return f.fd < 0 ? err_from_errno() : 0;
}

}  // namespace

err_code_t UTL_mark_unfinished_at(int folder_fd, ins_release_t release) {
  // Written in place, then cut to its length: marking a copy again with the
  // release it names already (finishing it) leaves, whatever stops it, a
  // mark naming that release, never an empty one.
  fd_holder f(-1);
  if (const err_code_t opened =
          open_own_mark_at(folder_fd, k_unfinished_mark_name, O_WRONLY | O_CREAT, f))
    return opened;
  const std::string_view text = mark_text(release);
  err_code_t e = 0;
  if (pwrite(f.fd, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size()))
    e = err_from_errno(errno != 0 ? errno : EIO);
  if (e == 0 && ftruncate(f.fd, static_cast<off_t>(text.size())) != 0) e = err_from_errno();
  if (e == 0 && fsync(f.fd) != 0) e = err_from_errno();
  f.close_now();
  if (e == 0) e = sync_folder(folder_fd);
  return e;
}

err_code_t UTL_clear_unfinished_at(int folder_fd) {
  if (unlinkat(folder_fd, k_unfinished_mark_name, 0) != 0)
    return errno == ENOENT ? 0 : err_from_errno();
  return sync_folder(folder_fd);
}

bool UTL_is_unfinished_at(int folder_fd) {
  struct stat st;
  return fstatat(folder_fd, k_unfinished_mark_name, &st, AT_SYMLINK_NOFOLLOW) == 0;
}

err_code_t UTL_mark_unfinished(const std::string& folder, ins_release_t release) {
  fd_holder f(-1);
  if (const err_code_t e = open_copy_folder(folder, f)) return e;
  return UTL_mark_unfinished_at(f.fd, release);
}

err_code_t UTL_clear_unfinished(const std::string& folder) {
  fd_holder f(-1);
  if (const err_code_t e = open_copy_folder(folder, f)) return e;
  return UTL_clear_unfinished_at(f.fd);
}

bool UTL_is_unfinished(const std::string& folder) {
  fd_holder f(-1);
  return open_copy_folder(folder, f) == 0 && UTL_is_unfinished_at(f.fd);
}

UTL_mark_release_t UTL_unfinished_release(const std::string& folder) {
  const std::string path = UTL_unfinished_mark_path(folder);
  fd_holder f(-1);
  err_code_t e = open_own_mark(path, O_RDONLY, f);
  // One byte more than the longest mark this program writes tells a longer
  // one apart.
  char buf[k_mark_max_bytes + 1];
  size_t got = 0;
  while (e == 0 && got < sizeof buf) {
    const ssize_t n = read(f.fd, buf + got, sizeof buf - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) e = err_from_errno();
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  f.close_now();
  UTL_mark_release_t said;
  if (e == ERR_NO_SUCH_FILE) return said;  // no mark
  const std::string_view text(buf, got);
  if (e == 0) {
    for (const ins_release_facts_t& row : k_release_facts)
      if (text == row.mark_text) {
        said.says = UTL_mark_says_t::named;
        said.release = row.release;
        return said;
      }
    // What every mark held before marks named their release.
    if (text.empty() || text == k_mark_text_unnamed) {
      said.says = UTL_mark_says_t::older;
      return said;
    }
  }
  const std::string why = e != 0                   ? error_str(e)
                          : got > k_mark_max_bytes ? std::string("too long")
                                                   : std::string("unknown text");
  skyrend_log_printf_plain(
      "WARNING: The unfinished mark of %s cannot be read as one this program writes (%s); the "
      "release of its install is settled from the copy's files.\n",
      folder.c_str(), why.c_str());
  return said;
}

namespace {

// The volume's folder as the caller's test gets it: ending in "/".
std::string volume_root(const FILE_mount_t& m) {
  std::string root = m.mount_point;
  if (root.empty() || root.back() != '/') root += '/';
  return root;
}

}  // namespace

std::string UTL_locate_dvd_in(const std::string& mount_table, UTL_dvd_accept_fn accept,
                              const std::string& program) {
  std::vector<FILE_mount_t> mounts;
  if (!FILE_read_mount_table(mount_table, mounts) || !accept) return "";
  // The volume named like the disc whose folder holds the program (the
  // innermost, when one lies inside another) is the disc when it is one.
  std::string home;
  for (const FILE_mount_t& m : mounts) {
    if (FILE_mount_name(m) != k_install_disc_name) continue;
    const std::string root = volume_root(m);
    if (root.size() > home.size() && program.compare(0, root.size(), root) == 0) home = root;
  }
  if (!home.empty() && accept(home)) return home;
  for (const FILE_mount_t& m : mounts) {
    if (FILE_mount_name(m) != k_install_disc_name) continue;
    const std::string root = volume_root(m);
    if (root != home && accept(root)) return root;
  }
  return "";
}

std::string UTL_locate_dvd(UTL_dvd_accept_fn accept) {
  std::string program;
  MACIBM_set_app_path(&program, app_path_executable);
  return UTL_locate_dvd_in(k_mount_table_path, accept, program);
}
