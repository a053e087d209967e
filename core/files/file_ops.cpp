// File operations over POSIX calls.
#include "core/files/file_ops.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "core/files/fd_holder.h"
#include "core/files/fd_io.h"
#include "core/files/files_diag.h"
#include "core/files/paths.h"
#include "core/ui/cmnd.h"

namespace {

constexpr size_t k_copy_buffer_bytes = 1u << 20;

// The family-4 code of the current errno; a call that failed without setting
// errno still fails (EIO), never reads as success.
err_code_t errno_code() {
  return err_from_errno(errno != 0 ? errno : EIO);
}

std::string drop_one_slash(const std::string& path) {
  if (path.size() > 1 && path.back() == '/') return path.substr(0, path.size() - 1);
  return path;
}

// Closes the holder's descriptor now, as a family-4 code.
err_code_t close_checked(fd_holder& h) {
  const int e = h.close_now();
  return e == 0 ? 0 : (errno = e, errno_code());
}

struct dir_holder {
  DIR* dir;
  explicit dir_holder(DIR* d) : dir(d) {}
  ~dir_holder() {
    if (dir != nullptr) closedir(dir);
  }
  dir_holder(const dir_holder&) = delete;
  dir_holder& operator=(const dir_holder&) = delete;
};

// Listing order: bytes as signed values, A-Z folded to lower case, a prefix
// before the longer name.
bool name_below(const std::string& a, const std::string& b) {
  const size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) {
    signed char ca = static_cast<signed char>(a[i]);
    signed char cb = static_cast<signed char>(b[i]);
    if (ca >= 'A' && ca <= 'Z') ca = static_cast<signed char>(ca + 32);
    if (cb >= 'A' && cb <= 'Z') cb = static_cast<signed char>(cb + 32);
    if (ca != cb) return ca < cb;
  }
  return a.size() < b.size();
}

// The listing's own exchange sort. Not stable: names equal but for case end
// where this procedure leaves them, which callers may rely on.
template <typename Kind>
void exchange_sort(std::vector<std::string>& names, std::vector<Kind>& kinds) {
  for (size_t i = 1; i < names.size(); ++i)
    for (size_t j = 0; j < i; ++j)
      if (name_below(names[i], names[j])) {
        names[i].swap(names[j]);
        std::swap(kinds[i], kinds[j]);
      }
}

// Every entry of an open folder except "." and "..", with no other filter,
// in listing order, each with its own mode (links not followed). Takes
// ownership of the descriptor. Returns false when the folder cannot be read.
bool list_raw(int dirfd_owned, std::vector<std::string>& names, std::vector<mode_t>& modes) {
  DIR* d = fdopendir(dirfd_owned);
  if (d == nullptr) {
    ::close(dirfd_owned);
    return false;
  }
  dir_holder holder(d);
  errno = 0;
  while (dirent* e = readdir(d)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    struct stat st;
    if (fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
      continue;  // vanished meanwhile
    names.emplace_back(e->d_name);
    modes.push_back(st.st_mode);
  }
  exchange_sort(names, modes);
  return true;
}

// Deletes everything inside the folder open as `dfd` (owned), never
// following a link: links are unlinked, folders are entered by descriptor
// with O_NOFOLLOW.
err_code_t delete_contents(int dfd) {
  const int keep = dup(dfd);  // list_raw takes ownership of dfd; keep one for the unlinks
  if (keep < 0) {
    const err_code_t e = errno_code();
    ::close(dfd);
    return e;
  }
  fd_holder parent(keep);
  std::vector<std::string> names;
  std::vector<mode_t> modes;
  if (!list_raw(dfd, names, modes)) return errno_code();
  for (size_t i = 0; i < names.size(); ++i) {
    if (S_ISDIR(modes[i])) {
      const int child =
          openat(parent.fd, names[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (child < 0) return errno_code();
      if (const err_code_t e = delete_contents(child)) return e;
      if (unlinkat(parent.fd, names[i].c_str(), AT_REMOVEDIR) != 0) return errno_code();
    } else {
      if (unlinkat(parent.fd, names[i].c_str(), 0) != 0) return errno_code();
    }
  }
  return 0;
}

bool equal_nocase(const std::string& a, const char* b) {
  const size_t n = std::strlen(b);
  if (a.size() != n) return false;
  for (size_t i = 0; i < n; ++i) {
    char ca = a[i], cb = b[i];
    if (ca >= 'A' && ca <= 'Z') ca = static_cast<char>(ca + 32);
    if (cb >= 'A' && cb <= 'Z') cb = static_cast<char>(cb + 32);
    if (ca != cb) return false;
  }
  return true;
}

// Whether a and b agree, ignoring ASCII case, over the shorter length.
bool agree_nocase(const std::string& a, const std::string& b) {
  const size_t n = a.size() < b.size() ? a.size() : b.size();
  return equal_nocase(a.substr(0, n), b.substr(0, n).c_str());
}

// The simulator file kind a name's extension gives, or -1.
int kind_by_extension(const std::string& name) {
  static const struct {
    const char* ext;
    int kind;
  } k_exts[] = {{".acf", 3},  {".afl", 4},  {".wpn", 5},  {".obj", 6},  {".wav", 7},
                {".sit", 8},  {".rep", 9},  {".txt", 10}, {".fms", 11}, {".fdr", 12},
                {".bmp", 13}, {".png", 13}, {".pss", 17}, {".ixn", 20}};
  if (name.size() >= 4 && name[name.size() - 4] == '.') {
    const std::string ext = name.substr(name.size() - 4);
    for (const auto& e : k_exts)
      if (equal_nocase(ext, e.ext)) return e.kind;
  }
  if (name.size() > 4 && equal_nocase(name.substr(name.size() - 5), ".inst")) return 16;
  return -1;
}

enum class sim_verdict { keep, drop, end_listing };

// The per-entry rule of the simulator-file filters (3..17, 20). `kind` is the
// entry's recorded kind (0 file, 1 folder) and is replaced by the extension's
// kind when there is one.
sim_verdict sim_filter(file_type_t filter, const std::string& listed, const std::string& name,
                       file_type_t& kind) {
  const bool is_folder = kind == file_type_folder;
  if (filter >= 3 && filter <= 13) {
    if (is_folder && equal_nocase(name, "earth nav data")) return sim_verdict::end_listing;
    if (!is_folder && !listed.empty() &&
        (equal_nocase(name, "library.txt") || equal_nocase(name, "dont_search_here.txt")))
      return sim_verdict::end_listing;
  }
  const int by_ext = kind_by_extension(name);
  if (by_ext >= 0) kind = by_ext;

  if (kind == file_type_folder) {
    if (name.compare(0, 14, "Global Scenery") == 0 || name.compare(0, 14, "custom scenery") == 0 ||
        equal_nocase(name, "resources") || equal_nocase(name, "plugins") ||
        equal_nocase(name, "liveries") || equal_nocase(name, "cockpit"))
      return sim_verdict::drop;
    const std::string full = listed + name;
    switch (filter) {
      case 3:
      case 12:
      case 13:
      case 14:
      case 15:
      case 16:
      case 17:
      case 18:
      case 19:
        return sim_verdict::keep;
      case 4:
        return full.size() >= 8 && equal_nocase(full.substr(0, 8), "airfoils") ? sim_verdict::keep
                                                                               : sim_verdict::drop;
      case 5:
        return full.size() >= 7 && equal_nocase(full.substr(0, 7), "weapons") ? sim_verdict::keep
                                                                              : sim_verdict::drop;
      case 8:
        return agree_nocase(full, "Output/situations") ? sim_verdict::keep : sim_verdict::drop;
      case 9:
        return agree_nocase(full, "Output/replays") ? sim_verdict::keep : sim_verdict::drop;
      case 10:
        return agree_nocase(full, "Output/logbooks") ? sim_verdict::keep : sim_verdict::drop;
      case 11:
        return agree_nocase(full, "Output/FMS plans") ? sim_verdict::keep : sim_verdict::drop;
      case 20:
        return agree_nocase(full, "Output/interactions") ? sim_verdict::keep : sim_verdict::drop;
      default:
        return sim_verdict::drop;
    }
  }
  if (kind == filter || (filter == 16 && kind == 3)) return sim_verdict::keep;
  return sim_verdict::drop;
}

// Whether the path `dst_full` is the folder `src_full` or lies anywhere
// inside it, links resolved. `dst_full` need not exist: its deepest existing
// ancestor decides, since the components below that cannot be links yet.
bool is_inside_folder(const std::string& src_full, const std::string& dst_full) {
  std::unique_ptr<char, void (*)(void*)> src_real(realpath(src_full.c_str(), nullptr), &std::free);
  if (!src_real) return false;
  std::string probe = dst_full;
  for (;;) {
    while (probe.size() > 1 && probe.back() == '/') probe.pop_back();
    std::unique_ptr<char, void (*)(void*)> real(realpath(probe.c_str(), nullptr), &std::free);
    if (real) {
      const std::string r = real.get(), f = src_real.get();
      return r == f || (r.size() > f.size() && r.compare(0, f.size(), f) == 0 &&
                        (f == "/" || r[f.size()] == '/'));
    }
    const size_t slash = probe.rfind('/');
    if (slash == std::string::npos || slash == 0) return false;
    probe.resize(slash);
  }
}

err_code_t copy_entry_new(int src_dir, int dst_dir, const std::string& name);

// Copies everything in the folder open as `src` into the folder open as
// `dst` (neither owned), creating each entry new.
err_code_t copy_contents_new(int src, int dst) {
  const int listing = dup(src);  // list_raw takes ownership of its descriptor
  if (listing < 0) return errno_code();
  std::vector<std::string> names;
  std::vector<mode_t> modes;
  if (!list_raw(listing, names, modes)) return errno_code();
  for (const std::string& n : names)
    if (const err_code_t e = copy_entry_new(src, dst, n)) return e;
  return 0;
}

// Copies the entry `name` of the folder open as `src_dir` into the folder
// open as `dst_dir`, creating it new there and following no link on either
// side; a folder is copied with everything under it.
err_code_t copy_entry_new(int src_dir, int dst_dir, const std::string& name) {
  struct stat st;
  if (fstatat(src_dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno_code();
  if (S_ISLNK(st.st_mode)) {
    char target[4096];
    const ssize_t n = readlinkat(src_dir, name.c_str(), target, sizeof target);
    if (n < 0) return errno_code();
    if (static_cast<size_t>(n) == sizeof target) return err_from_errno(ENAMETOOLONG);
    target[n] = '\0';
    return symlinkat(target, dst_dir, name.c_str()) == 0 ? 0 : errno_code();
  }
  if (S_ISDIR(st.st_mode)) {
    fd_holder from(openat(src_dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (from.fd < 0) return errno_code();
    if (mkdirat(dst_dir, name.c_str(), 0700) != 0) return errno_code();
    fd_holder to(openat(dst_dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (to.fd < 0) return errno_code();
    return copy_contents_new(from.fd, to.fd);
  }
  if (!S_ISREG(st.st_mode)) return err_from_errno(EINVAL);
  fd_holder in(openat(src_dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (in.fd < 0) return errno_code();
  fd_holder out(openat(dst_dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                       st.st_mode & 0777));
  if (out.fd < 0) return errno_code();
  std::unique_ptr<char[]> buf(new char[k_copy_buffer_bytes]);
  for (;;) {
    const ssize_t n = FILE_read_full(in.fd, buf.get(), k_copy_buffer_bytes);
    if (n < 0) return errno_code();
    if (n == 0) break;
    if (const err_code_t e = FILE_write_all(out.fd, buf.get(), static_cast<size_t>(n))) return e;
  }
  return close_checked(out);
}

}  // namespace

err_code_t copy_folder_to_private_temp(const std::string& src_in, const std::string& temp_folder,
                                       const std::string& name, std::string& private_folder) {
  private_folder.clear();
  std::string src = src_in;
  set_path_to_full(src);
  std::string tmpl = temp_folder;
  if (!tmpl.empty() && tmpl.back() != '/') tmpl += '/';
  tmpl += "skyrend_copy_XXXXXX";
  if (mkdtemp(tmpl.data()) == nullptr) return errno_code();
  const std::string made = tmpl + "/";

  err_code_t result = 0;
  {
    fd_holder from(::open(src.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    fd_holder into(::open(made.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (from.fd < 0 || into.fd < 0) {
      result = errno_code();
    } else if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
      result = err_from_errno(EINVAL);
    } else if (mkdirat(into.fd, name.c_str(), 0700) != 0) {
      result = errno_code();
    } else {
      fd_holder to(openat(into.fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      result = to.fd < 0 ? errno_code() : copy_contents_new(from.fd, to.fd);
    }
  }
  if (result != 0) {
    const err_code_t ignored = recursive_delete_folder(made);  // best effort after a failure
    (void)ignored;
    return result;
  }
  private_folder = made;
  return 0;
}

std::string private_temp_copy_holding(const std::string& copied, const std::string& temp_folder) {
  static const std::string k_prefix = "skyrend_copy_";
  std::string path = copied;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash == 0) return std::string();
  const std::string holder = path.substr(0, slash);
  slash = holder.rfind('/');
  if (slash == std::string::npos) return std::string();
  const std::string holder_name = holder.substr(slash + 1);
  const std::string holder_parent = slash == 0 ? std::string("/") : holder.substr(0, slash);
  if (holder_name.size() != k_prefix.size() + 6 ||
      holder_name.compare(0, k_prefix.size(), k_prefix))
    return std::string();
  struct stat held, parent, temp;
  if (lstat(holder.c_str(), &held) != 0 || !S_ISDIR(held.st_mode) || held.st_uid != geteuid() ||
      (held.st_mode & 07777) != 0700)
    return std::string();
  if (stat(holder_parent.c_str(), &parent) != 0 || stat(temp_folder.c_str(), &temp) != 0 ||
      parent.st_dev != temp.st_dev || parent.st_ino != temp.st_ino)
    return std::string();
  return holder + "/";
}

err_code_t copy_file(const std::string& src_in, const std::string& dst_in) {
  std::string src = src_in, dst = dst_in;
  set_path_to_full(src);
  set_path_to_full(dst);

  // Non-blocking opens: a FIFO at either end must not hold the caller.
  fd_holder in(::open(src.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (in.fd < 0) return ERR_NO_SUCH_FILE;
  struct stat src_st;
  const bool have_src_st = fstat(in.fd, &src_st) == 0;
  // Only a file's bytes are copied: a FIFO, socket or device as the source
  // would give nothing or never end.
  if (have_src_st && !S_ISREG(src_st.st_mode) && !S_ISDIR(src_st.st_mode))
    return err_from_errno(EINVAL);

  // Opening the destination truncates it: when it is the source itself that
  // would destroy the file, so a copy onto itself is already done.
  struct stat dst_st;
  if (have_src_st && stat(dst.c_str(), &dst_st) == 0 && dst_st.st_dev == src_st.st_dev &&
      dst_st.st_ino == src_st.st_ino)
    return 0;

  fd_holder out(::open(dst.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_CLOEXEC, 0666));
  if (out.fd < 0) return ERR_NO_SUCH_FILE;

  err_code_t result = 0;
  std::unique_ptr<char[]> buf(new char[k_copy_buffer_bytes]);
  for (;;) {
    const ssize_t n = FILE_read_full(in.fd, buf.get(), k_copy_buffer_bytes);
    if (n < 0) {
      result = errno_code();
      break;
    }
    if (n == 0) break;
    if ((result = FILE_write_all(out.fd, buf.get(), static_cast<size_t>(n))) != 0) break;
  }

  // Permission bits follow the source even after a failed copy; only a
  // regular destination takes them (never a device such as /dev/null).
  struct stat out_st;
  if (have_src_st && fstat(out.fd, &out_st) == 0 && S_ISREG(out_st.st_mode))
    fchmod(out.fd, src_st.st_mode & 0777);

  const err_code_t close_result = close_checked(out);
  return result != 0 ? result : close_result;
}

err_code_t delete_file(const std::string& path_in) {
  if (path_in.empty()) return ERR_NO_SUCH_FILE;
  std::string path = path_in;
  set_path_to_full(path);
  if (path.size() > 1 && path.back() == '/') {
    path.pop_back();
    return rmdir(path.c_str()) == 0 ? 0 : errno_code();
  }
  return unlink(path.c_str()) == 0 ? 0 : errno_code();
}

err_code_t rename_file(const std::string& folder, const std::string& old_name,
                       const std::string& new_name) {
  std::string from = folder + old_name, to = folder + new_name;
  set_path_to_full(from);
  set_path_to_full(to);
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno_code();
}

err_code_t make_folder(const std::string& path_in) {
  std::string path = drop_one_slash(path_in);
  set_path_to_full(path);
  return mkdir(path.c_str(), 0755) == 0 ? 0 : errno_code();
}

bool dir_exists(const std::string& path_in) {
  std::string path = drop_one_slash(path_in);
  set_path_to_full(path);
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool file_exists(const std::string& path_in) {
  std::string path = path_in;
  set_path_to_full(path);
  struct stat st;
  return stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool is_sim_link(const std::string& path_in, std::string* target) {
  std::string path = path_in;
  set_path_to_full(path);
  struct stat st;
  if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return false;
  if (target != nullptr) {
    char buf[500];
    const ssize_t n = readlink(path.c_str(), buf, 499);
    target->assign(buf, n > 0 ? static_cast<size_t>(n) : 0);
  }
  return true;
}

int opensave_getitems(const std::string& path_in, file_type_t filter,
                      std::vector<std::string>& names, std::vector<file_type_t>& kinds) {
  names.clear();
  kinds.clear();
  std::string path = path_in;
  set_path_to_full(path);
  if (path.size() > 1 && path.back() != '/')
    files_alert(3, "Working path does not appear to be a directory!",
                "This is not consistent with my labelling practices!",
                "I need to end all paths with the directory indicator!", path_in,
                "core/files/FILE_ops", __LINE__);

  // Listings that come from the command table or are empty, not from disk.
  if (filter == 18 || filter == 19) {
    if (filter == 19) cmnd.get_cmds_in_path(path_in, names);
    for (std::string& n : names) {
      if (!n.empty() && n.back() == '/') {
        n.pop_back();
        kinds.push_back(file_type_folder);
      } else {
        kinds.push_back(filter);
      }
    }
    return static_cast<int>(names.size());
  }
  const bool sim_kinds = (filter >= 3 && filter <= 17) || filter == 20;

  DIR* d = opendir(path.c_str());
  if (d == nullptr) return 0;
  dir_holder holder(d);
  while (dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name.find_first_of("\\:/") != std::string::npos) {
      files_log_warning_sys(
          "Found file or folder with a dirchar in filename: " + name +
          ". I'm ignoring this file or folder and wont list it in the file listing");
      continue;
    }
    struct stat st;
    if (stat((path + name).c_str(), &st) != 0) continue;
    if (name.empty() || name == "." || name == "..") continue;
    file_type_t kind = S_ISDIR(st.st_mode) ? file_type_folder : file_type_file;
    if (sim_kinds) {
      const sim_verdict v = sim_filter(filter, path_in, name, kind);
      if (v == sim_verdict::end_listing) {
        names.clear();
        kinds.clear();
        return 0;
      }
      if (v == sim_verdict::drop) continue;
    } else if (filter != file_filter_all && name[0] == '.') {
      continue;
    }
    names.push_back(name);
    kinds.push_back(kind);
  }
  exchange_sort(names, kinds);
  return static_cast<int>(names.size());
}

err_code_t copy_file_recursive(const std::string& src_in, const std::string& dst_in) {
  std::string src = drop_one_slash(src_in), dst = drop_one_slash(dst_in);
  std::string src_full = src;
  set_path_to_full(src_full);
  struct stat lst;
  if (lstat(src_full.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode)) {
    struct stat st;
    // A link to a file is copied as the file; every other link as a link,
    // so a link back up the tree cannot make the copy endless.
    if (!(stat(src_full.c_str(), &st) == 0 && !S_ISDIR(st.st_mode))) {
      std::vector<char> text(static_cast<size_t>(lst.st_size > 0 ? lst.st_size : 0) + 4096);
      const ssize_t n = readlink(src_full.c_str(), text.data(), text.size());
      if (n < 0) return errno_code();
      std::string dst_full = dst;
      set_path_to_full(dst_full);
      return symlink(std::string(text.data(), static_cast<size_t>(n)).c_str(), dst_full.c_str()) ==
                     0
                 ? 0
                 : errno_code();
    }
    return copy_file(src, dst);
  }
  if (!dir_exists(src)) return copy_file(src, dst);

  // A folder copied into itself would grow until its paths were too long.
  std::string dst_full = dst;
  set_path_to_full(dst_full);
  if (is_inside_folder(src_full, dst_full)) return err_from_errno(EINVAL);

  const std::string s = src + "/", d = dst + "/";
  const err_code_t ignored =
      make_folder(d);  // an existing folder is fine; a real failure shows below
  (void)ignored;
  src_full += '/';
  const int dfd = ::open(src_full.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return errno_code();
  std::vector<std::string> names;
  std::vector<mode_t> modes;
  if (!list_raw(dfd, names, modes)) return errno_code();
  for (const std::string& name : names)
    if (const err_code_t e = copy_file_recursive(s + name, d + name)) return e;
  return 0;
}

err_code_t recursive_delete_folder(const std::string& path_in) {
  std::string path = drop_one_slash(path_in);
  set_path_to_full(path);
  // The folder named may itself be a link: remove the link, not what it
  // points at.
  const int dfd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dfd < 0) {
    const int open_errno = errno;
    struct stat st;
    if (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
      return unlink(path.c_str()) == 0 ? 0 : errno_code();
    if (open_errno != ENOTDIR) return err_from_errno(open_errno);
    // Not a folder: nothing to empty; the removal below reports it.
  } else if (const err_code_t e = delete_contents(dfd)) {
    return e;
  }
  return rmdir(path.c_str()) == 0 ? 0 : errno_code();
}

err_code_t get_free_space(const std::string& path, uint64_t* total_bytes, uint64_t* free_bytes) {
  std::string folder = FILE_get_dir_part(path);
  set_path_to_full(folder);
  struct statfs sf;
  if (statfs(folder.c_str(), &sf) != 0) return errno_code();
  const uint64_t block = static_cast<uint64_t>(sf.f_frsize != 0 ? sf.f_frsize : sf.f_bsize);
  if (total_bytes != nullptr) *total_bytes = block * static_cast<uint64_t>(sf.f_blocks);
  // f_bavail, not f_bfree: blocks reserved for the superuser (and held back
  // by quotas) are not space this user can install into.
  if (free_bytes != nullptr) *free_bytes = block * static_cast<uint64_t>(sf.f_bavail);
  return 0;
}

err_code_t FILE_buffer_to_disk_uncached(const std::string& path_in,
                                        const std::vector<char>& bytes) {
  std::string path = path_in;
  set_path_to_full(path);
  fd_holder f(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_CLOEXEC, 0660));
  if (f.fd < 0) return errno_code();
  if (const err_code_t e = FILE_write_all(f.fd, bytes.data(), bytes.size())) return e;
  // Keep installed files out of the page cache: the data is written, so the
  // clean pages can go once the kernel has them on disk.
  posix_fadvise(f.fd, 0, 0, POSIX_FADV_DONTNEED);
  return close_checked(f);
}

err_code_t FILE_disk_to_buffer_uncached(const std::string& path_in, std::vector<char>& bytes) {
  std::string path = path_in;
  set_path_to_full(path);
  std::vector<char>().swap(bytes);
  fd_holder f(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (f.fd < 0) return errno_code();
  struct stat st;
  if (fstat(f.fd, &st) != 0) return errno_code();
  if (!S_ISREG(st.st_mode)) return err_from_errno(S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
  posix_fadvise(f.fd, 0, 0, POSIX_FADV_NOREUSE);
  const off_t size = lseek(f.fd, 0, SEEK_END);
  if (size < 0 || lseek(f.fd, 0, SEEK_SET) != 0) return errno_code();
  const size_t want = static_cast<size_t>(size);
  bytes.resize(want);
  errno = 0;
  const ssize_t got = FILE_read_full(f.fd, bytes.data(), want);
  if (got < 0 || static_cast<size_t>(got) != want) {
    const err_code_t e = got < 0 ? errno_code() : err_from_errno(EIO);  // the file shrank under us
    std::vector<char>().swap(bytes);
    return e;
  }
  posix_fadvise(f.fd, 0, 0, POSIX_FADV_DONTNEED);
  if (const err_code_t e = close_checked(f)) {
    std::vector<char>().swap(bytes);
    return e;
  }
  return 0;
}

void FILE_sort_listing(std::vector<std::string>& names, std::vector<file_type_t>& kinds) {
  exchange_sort(names, kinds);
}

std::string FILE_temp_name_for(const std::string& name) {
  static std::atomic<uint32_t> s_counter{0};
  uint32_t r = 0;
  if (getrandom(&r, sizeof r, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof r))
    r = static_cast<uint32_t>(getpid()) * 2654435761u;
  r += s_counter.fetch_add(1) * 40503u;  // distinct even where randomness fails
  char tail[8];
  std::snprintf(tail, sizeof tail, "-%06x", r & 0xFFFFFFu);
  return ".skr-" + name.substr(0, 128) + tail;
}

int FILE_create_temp_at(int dirfd, const std::string& name, std::string& tmp) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    tmp = FILE_temp_name_for(name);
    const int fd =
        ::openat(dirfd, tmp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

mode_t FILE_masked_mode(unsigned mode) {
  // The "Umask:" line of the process's status (octal); 022 where it cannot
  // be read.
  mode_t mask = 022;
  fd_holder f(::open("/proc/self/status", O_RDONLY | O_CLOEXEC));
  char text[4096];
  const ssize_t n = f.fd < 0 ? -1 : FILE_read_full(f.fd, text, sizeof text - 1);
  if (n > 0) {
    text[n] = '\0';
    if (const char* line = std::strstr(text, "\nUmask:"))
      mask = static_cast<mode_t>(std::strtoul(line + 7, nullptr, 8) & 0777);
  }
  return static_cast<mode_t>(mode & 0777 & ~mask);
}

bool show_make_dir_err(err_code_t code) {
  return !(code == 0 || code == ERR_DUPLICATE_FILE_NAME || code == ERR_FILE_EXISTS);
}

bool show_del_err(err_code_t) {
  return false;
}

std::vector<std::string> FILE_names_at(int dirfd) {
  std::vector<std::string> names;
  fd_holder listing(openat(dirfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (listing.fd < 0) return names;
  DIR* dir = fdopendir(listing.fd);
  if (dir == nullptr) return names;
  listing.fd = -1;  // the listing owns it now
  while (const dirent* e = readdir(dir)) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(dir);
  return names;
}

void FILE_remove_plain_entries_at(int dirfd, const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    struct stat st;
    if (fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(st.st_mode))
      continue;
    (void)unlinkat(dirfd, name.c_str(), 0);
  }
}
