// Zip extraction through minizip.
//
// Each entry is read whole into memory and its CRC checked (at
// unzCloseCurrentFile) before a byte of it reaches the disk, so a damaged entry
// never replaces a good file. Every destination is checked twice: its name
// lexically (no absolute path, no empty, "." or ".." component, no NUL), and
// its folder on disk (the real path of the folder must lie inside the real
// path of the destination, so a link already on disk cannot carry a write
// outside). Link targets are resolved against the disk the same way.
#include "core/files/zip_extract.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <memory>
#include <vector>

#include "core/files/fd_io.h"
#include "core/files/file_ops.h"
#include "core/files/paths.h"
#include "core/memory/memory.h"
#include "core/utils/log.h"

namespace {

// Source location of the step that last noted an extraction failure; printed
// in the failure line of the log. Per thread: extractions run on several
// threads at once.
thread_local const char* sErrFile = "";
thread_local int sErrLine = 0;

#define ZIP_NOTE_ERR()                   \
  do {                                   \
    sErrFile = "core/files/zip_extract"; \
    sErrLine = __LINE__;                 \
  } while (0)

constexpr size_t kNameBufferSize = 256;  // entry names must be shorter than this
// Most an entry may declare per compressed byte (deflate's limit), plus a
// little slack for tiny entries.
constexpr ZPOS64_T kMaxRatio = 1032;
constexpr ZPOS64_T kRatioSlack = 64 * 1024;
constexpr err_code_t kZipEndOfList =
    err_make(ERR_FAMILY_ZIP, UNZ_END_OF_LIST_OF_FILE);  // 0x5FFFFF9C

// minizip's host codes in the high byte of "version made by" whose external
// attributes carry a Unix mode in their upper half.
constexpr unsigned kHostUnix = 3;
constexpr unsigned kHostOsx = 19;

err_code_t zip_code(int r) {
  return err_make(ERR_FAMILY_ZIP, r);
}

// errno as a family-4 code; a failure that left errno 0 still fails.
err_code_t errno_code() {
  return err_from_errno(errno ? errno : EIO);
}

bool starts_with_macosx(const std::string& name) {
  return name.compare(0, 8, "__MACOSX") == 0;
}

// A name appended to the destination must stay below it: relative, no NUL, and
// no empty, "." or ".." component. A folder entry's one trailing "/" is allowed.
bool name_is_safe(const std::string& name, bool is_folder) {
  if (name.empty() || name[0] == '/' || name.find('\0') != std::string::npos) return false;
  std::string body = name;
  if (is_folder) body.pop_back();
  if (body.empty()) return false;
  for (const std::string& c : FILE_split_path(body))
    if (c.empty() || c == "." || c == "..") return false;
  return true;
}

bool is_under(const std::string& root, const std::string& path) {
  if (root == "/") return !path.empty() && path[0] == '/';
  return path.compare(0, root.size(), root) == 0 &&
         (path.size() == root.size() || path[root.size()] == '/');
}

std::string real_path(const std::string& path) {
  std::unique_ptr<char, decltype(&std::free)> r(realpath(path.c_str(), nullptr), &std::free);
  return r ? std::string(r.get()) : std::string();
}

std::string join_under(const std::string& root, const std::vector<std::string>& rel) {
  std::string out = root;
  for (const std::string& c : rel) {
    if (out.empty() || out.back() != '/') out += '/';
    out += c;
  }
  return out;
}

// The destination of one extraction: the real path of out_dir (no trailing
// "/" except for "/" itself), found when the first entry needs it.
struct dest_root {
  std::string out_dir;  // as given, ending in "/"
  std::string real;     // empty until resolved

  err_code_t resolve() {
    if (!real.empty()) return 0;
    std::string full = out_dir;
    set_path_to_full(full);
    real = real_path(full);
    if (real.empty()) return errno_code();
    return 0;
  }
};

// Checks that the folder holding full_path resolves inside the destination and
// returns that folder's components relative to it. full_path has no trailing
// "/". A missing folder gives its errno code (ENOENT): folders are never made
// here.
err_code_t check_folder_inside(dest_root& root, const std::string& full_path,
                               std::vector<std::string>* rel) {
  if (err_code_t e = root.resolve()) return e;
  const size_t slash = full_path.find_last_of('/');
  const std::string folder =
      slash == std::string::npos ? std::string(".") : full_path.substr(0, slash + 1);
  const std::string real = real_path(folder);
  if (real.empty()) return errno_code();
  if (!is_under(root.real, real)) {
    skyrend_log_printf_plain(
        "Refused zip entry that would land outside the destination through a link: %s\n",
        skyrend_log_escape(full_path).c_str());
    return ERR_ZIP_UNSAFE_ENTRY;
  }
  if (rel) {
    rel->clear();
    std::string tail = real.substr(root.real.size());
    for (const std::string& c : FILE_split_path(tail))
      if (!c.empty()) rel->push_back(c);
  }
  return 0;
}

// Resolves a link target from the link's folder (rel, below the root) the way
// the system would, following links already on disk, and says whether every
// step stays inside the root. Components not on disk yet are taken lexically.
bool link_target_inside(const std::string& root, std::vector<std::string> rel,
                        const std::string& target) {
  if (target.empty() || target[0] == '/' || target.find('\0') != std::string::npos) return false;
  std::deque<std::string> rest;
  for (const std::string& c : FILE_split_path(target)) rest.push_back(c);
  int hops = 0;
  while (!rest.empty()) {
    const std::string c = rest.front();
    rest.pop_front();
    if (c.empty() || c == ".") continue;
    if (c == "..") {
      if (rel.empty()) return false;
      rel.pop_back();
      continue;
    }
    rel.push_back(c);
    const std::string path = join_under(root, rel);
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) continue;
    if (++hops > 40) return false;  // as the system's ELOOP
    std::vector<char> buf(static_cast<size_t>(st.st_size > 0 ? st.st_size : PATH_MAX) + 1);
    const ssize_t n = readlink(path.c_str(), buf.data(), buf.size());
    if (n <= 0 || static_cast<size_t>(n) >= buf.size()) return false;
    const std::string t(buf.data(), static_cast<size_t>(n));
    rel.pop_back();
    if (t[0] == '/') {
      // An absolute link already on disk: follow it only when its real
      // path lies inside.
      const std::string real = real_path(t);
      if (real.empty() || !is_under(root, real)) return false;
      rel.clear();
      for (const std::string& k : FILE_split_path(real.substr(root.size())))
        if (!k.empty()) rel.push_back(k);
      continue;
    }
    const std::vector<std::string> sub = FILE_split_path(t);
    rest.insert(rest.begin(), sub.begin(), sub.end());
  }
  return true;
}

void log_step_failure(const char* what, err_code_t err, const std::string& dest) {
  skyrend_log_printf_plain("%s %d. file = %s line = %d. inFile=%s.\n", what, static_cast<int>(err),
                           sErrFile, sErrLine, dest.c_str());
}

// An entry's bytes, from a failable allocation.
struct entry_bytes {
  std::unique_ptr<unsigned char, void (*)(void*)> data{nullptr, &std::free};
  size_t size = 0;
};

// Steps 1-3 of writing an entry: open it, read it whole, close it (the CRC
// check). archive_bytes is the whole archive's length. On success *out holds
// the entry's bytes.
err_code_t read_current_entry(unzFile archive, const unz_file_info64& info, ZPOS64_T archive_bytes,
                              entry_bytes* out) {
  int r = unzOpenCurrentFile(archive);
  if (r != UNZ_OK) {
    ZIP_NOTE_ERR();
    return zip_code(r);
  }
  // The size comes from the archive: bound it before allocating. One read
  // call returns an int, so larger entries cannot be read anyway; and
  // deflate cannot expand more than about 1032:1 (stored entries are 1:1),
  // so a size beyond that of the compressed bytes is a lie. The compressed
  // size is declared too: no more of it exists than the archive holds.
  const ZPOS64_T compressed = std::min(info.compressed_size, archive_bytes);
  const ZPOS64_T by_ratio = compressed > (static_cast<ZPOS64_T>(INT_MAX) / kMaxRatio)
                                ? static_cast<ZPOS64_T>(INT_MAX)
                                : compressed * kMaxRatio + kRatioSlack;
  if (info.uncompressed_size > static_cast<ZPOS64_T>(INT_MAX) ||
      info.uncompressed_size > by_ratio) {
    unzCloseCurrentFile(archive);
    ZIP_NOTE_ERR();
    return err_from_errno(EFBIG);
  }
  const size_t size = static_cast<size_t>(info.uncompressed_size);
  out->data.reset(static_cast<unsigned char*>(malloc_can_fail(size > 0 ? size : 1)));
  if (!out->data) {
    unzCloseCurrentFile(archive);
    ZIP_NOTE_ERR();
    return err_from_errno(ENOMEM);
  }
  out->size = size;
  const int got = unzReadCurrentFile(archive, out->data.get(), static_cast<unsigned>(size));
  if (got < 0 || static_cast<size_t>(got) != size) {
    unzCloseCurrentFile(archive);
    ZIP_NOTE_ERR();
    return ERR_ZIP_SHORT_READ;
  }
  r = unzCloseCurrentFile(archive);
  if (r != UNZ_OK) {
    ZIP_NOTE_ERR();
    return zip_code(r);
  }
  return 0;
}

// The entry's date as a calendar time in local time: today's broken-down time
// with the entry's fields put in, daylight saving left to mktime.
time_t entry_time(const unz_file_info64& info) {
  const time_t now = time(nullptr);
  struct tm t;
  localtime_r(&now, &t);
  t.tm_sec = static_cast<int>(info.tmu_date.tm_sec);
  t.tm_min = static_cast<int>(info.tmu_date.tm_min);
  t.tm_hour = static_cast<int>(info.tmu_date.tm_hour);
  t.tm_mday = static_cast<int>(info.tmu_date.tm_mday);
  t.tm_mon = static_cast<int>(info.tmu_date.tm_mon);
  t.tm_year = static_cast<int>(info.tmu_date.tm_year) - 1900;
  t.tm_isdst = -1;
  return mktime(&t);
}

// Writes the current entry as a regular file at dest.
err_code_t unzip_file(unzFile archive, ZPOS64_T archive_bytes, dest_root& root,
                      const std::string& dest, const unz_file_info64& info) {
  entry_bytes buf;
  err_code_t err = read_current_entry(archive, info, archive_bytes, &buf);

  std::string full = dest;
  if (!err) {
    set_path_to_full(full);
    err = check_folder_inside(root, full, nullptr);
    if (err) ZIP_NOTE_ERR();
  }
  int fd = -1;
  if (!err) {
    (void)delete_file(dest);
    // Never through a link at the last component: a link there was just
    // removed, and one that reappears is not followed.
    fd = open(full.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
      err = errno_code();
      ZIP_NOTE_ERR();
    }
  }
  if (!err && (err = FILE_write_all(fd, buf.data.get(), buf.size)) != 0) ZIP_NOTE_ERR();
  if (!err && info.external_fa != 0) {
    // Permission bits only from archives made on Unix-like hosts, where the
    // upper half is a Unix mode; never set-id or sticky bits, and never more
    // than the umask allows.
    const unsigned host = static_cast<unsigned>(info.version >> 8) & 0xFF;
    const unsigned mode = static_cast<unsigned>(info.external_fa >> 16);
    if ((host == kHostUnix || host == kHostOsx) && mode != 0)
      (void)fchmod(fd, FILE_masked_mode(mode));
    const struct timespec times[2] = {{entry_time(info), 0}, {entry_time(info), 0}};
    (void)futimens(fd, times);
  }
  if (fd >= 0 && close(fd) != 0 && !err) {
    err = errno_code();
    ZIP_NOTE_ERR();
  }
  if (err) log_step_failure("Zip to file failed with error", err, dest);
  return err;
}

// Writes the current entry as a symbolic link at dest; the entry's bytes are
// the link's target, which must resolve inside the destination.
err_code_t unzip_symlink(unzFile archive, ZPOS64_T archive_bytes, dest_root& root,
                         const std::string& dest, const unz_file_info64& info) {
  entry_bytes buf;
  err_code_t err = read_current_entry(archive, info, archive_bytes, &buf);
  const std::string target =
      err ? std::string() : std::string(reinterpret_cast<const char*>(buf.data.get()), buf.size);

  std::string full = dest;
  std::vector<std::string> rel;
  if (!err) {
    set_path_to_full(full);
    err = check_folder_inside(root, full, &rel);
    if (err) ZIP_NOTE_ERR();
  }
  if (!err && !link_target_inside(root.real, rel, target)) {
    skyrend_log_printf_plain("Refused zip link whose target leaves the destination: %s -> %s\n",
                             skyrend_log_escape(dest).c_str(), skyrend_log_escape(target).c_str());
    err = ERR_ZIP_UNSAFE_ENTRY;
    ZIP_NOTE_ERR();
  }
  if (!err) {
    (void)delete_file(dest);
    errno = 0;
    if (symlink(target.c_str(), full.c_str()) != 0 && errno != 0) {
      err = err_from_errno(errno);
      ZIP_NOTE_ERR();
    }
  }
  if (err) log_step_failure("Zip to symlink failed with error", err, dest);
  return err;
}

// Makes the folder of a folder entry (its own name, trailing "/").
err_code_t unzip_folder(dest_root& root, const std::string& out_dir, const std::string& name) {
  std::string full = out_dir + name;
  set_path_to_full(full);
  full.pop_back();
  err_code_t err = check_folder_inside(root, full, nullptr);
  if (!err) {
    const err_code_t r = make_folder(out_dir + name);
    err = show_make_dir_err(r) ? r : 0;
  }
  if (err) ZIP_NOTE_ERR();
  return err;
}

}  // namespace

// ---------------------------------------------------------------------------
// zip_mem_file

zip_mem_file::zip_mem_file(const void* data, unsigned long size)
    : zlib_filefunc64_def{},
      bytes(static_cast<const unsigned char*>(data)),
      count(size),
      position(0) {
  zopen64_file = &zip_mem_file::open_file_func;
  zread_file = &zip_mem_file::read_file_func;
  zwrite_file = &zip_mem_file::write_file_func;
  ztell64_file = &zip_mem_file::tell_file_func;
  zseek64_file = &zip_mem_file::seek_file_func;
  zclose_file = &zip_mem_file::close_file_func;
  zerror_file = &zip_mem_file::error_file_func;
  opaque = this;
}

voidpf zip_mem_file::open_file_func(voidpf opaque, const void*, int) {
  return opaque;
}

uLong zip_mem_file::read_file_func(voidpf opaque, voidpf, void* buf, uLong size) {
  zip_mem_file* self = static_cast<zip_mem_file*>(opaque);
  if (self->position >= self->count) return 0;
  const unsigned long n = size < self->count - self->position ? size : self->count - self->position;
  std::memcpy(buf, self->bytes + self->position, n);
  self->position += n;
  return n;
}

uLong zip_mem_file::write_file_func(voidpf, voidpf, const void*, uLong) {
  return 0;
}

ZPOS64_T zip_mem_file::tell_file_func(voidpf opaque, voidpf) {
  return static_cast<zip_mem_file*>(opaque)->position;
}

long zip_mem_file::seek_file_func(voidpf opaque, voidpf, ZPOS64_T offset, int origin) {
  zip_mem_file* self = static_cast<zip_mem_file*>(opaque);
  switch (origin) {
    case ZLIB_FILEFUNC_SEEK_SET:
      self->position = offset;
      break;
    case ZLIB_FILEFUNC_SEEK_CUR:
      self->position += offset;
      break;
    case ZLIB_FILEFUNC_SEEK_END:
      self->position = self->count + offset;
      break;
    default:
      break;
  }
  return 0;
}

int zip_mem_file::close_file_func(voidpf, voidpf) {
  return 0;
}

int zip_mem_file::error_file_func(voidpf, voidpf) {
  return 0;
}

// ---------------------------------------------------------------------------
// Extraction

err_code_t mem_to_file(const void* data, unsigned long size, const std::string& out_dir,
                       std::string* first_name, int rename_flag) {
  return zip_to_file_common(nullptr, data, size, out_dir, first_name, rename_flag);
}

err_code_t zip_to_file_common(const std::string* zip_path, const void* data, unsigned long size,
                              const std::string& out_dir_in, std::string* first_name,
                              int rename_flag) {
  std::string out_dir = out_dir_in;
  if (out_dir.empty() || out_dir.back() != '/') out_dir += '/';
  dest_root root{out_dir, {}};

  std::string archive_path;
  zip_mem_file mem(data, size);
  unzFile zf;
  ZPOS64_T archive_bytes = size;  // bounds what an entry may declare
  if (zip_path) {
    archive_path = *zip_path;
    set_path_to_full(archive_path);
    zf = unzOpen64(archive_path.c_str());
    struct stat st;
    archive_bytes = stat(archive_path.c_str(), &st) == 0 ? static_cast<ZPOS64_T>(st.st_size) : 0;
  } else {
    zf = unzOpen2_64("", &mem);
  }

  err_code_t err = 0;
  if (!zf) {
    skyrend_log_printf_plain(
        "OK I am about to report that I could not open a zip file for extraction!\n"
        "That incoming file is %s\nIn c-form, it is %s\nThe size is %zu\n",
        archive_path.c_str(), archive_path.c_str(), archive_path.size());
    ZIP_NOTE_ERR();
    err = ERR_ZIP_CANNOT_OPEN;
  } else {
    (void)unzGoToFirstFile(zf);
    bool first = true;
    for (;;) {
      unz_file_info64 info;
      char name_buf[kNameBufferSize];
      int r = unzGetCurrentFileInfo64(zf, &info, name_buf, sizeof name_buf, nullptr, 0, nullptr, 0);
      if (r != UNZ_OK) {
        err = zip_code(r);
        skyrend_log_printf_plain("unzGetCurrentFileInfo err != UNZ_OK! err=%d\n",
                                 static_cast<int>(err));
        break;
      }

      err_code_t step = 0;
      if (info.size_filename >= kNameBufferSize) {
        // minizip leaves such a name cut and unterminated: refuse it
        // rather than write under a truncated name.
        skyrend_log_printf_plain("Refused zip entry with a name of %lu bytes (the limit is %zu).\n",
                                 static_cast<unsigned long>(info.size_filename),
                                 kNameBufferSize - 1);
        step = err_from_errno(ENAMETOOLONG);
      } else {
        const std::string name(name_buf, info.size_filename);
        const bool is_folder = !name.empty() && name.back() == '/';
        const std::string appended = (rename_flag && first_name) ? *first_name : name;
        const std::string dest = out_dir + appended;
        if (first_name && first) *first_name = name;
        first = false;

        if (starts_with_macosx(name)) {
          // The resource-fork folder of Mac archivers: never written.
        } else if (!name_is_safe(name, is_folder) ||
                   (!is_folder && appended != name && !name_is_safe(appended, false))) {
          skyrend_log_printf_plain(
              "Refused zip entry that would land outside the destination: %s\n",
              skyrend_log_escape(name).c_str());
          step = ERR_ZIP_UNSAFE_ENTRY;
        } else if (is_folder) {
          step = unzip_folder(root, out_dir, name);
        } else if (((info.external_fa >> 16) & 0xA000) == 0xA000) {
          step = unzip_symlink(zf, archive_bytes, root, dest, info);
        } else {
          step = unzip_file(zf, archive_bytes, root, dest, info);
        }
      }
      if (step) {
        skyrend_log_printf_plain("UNZIP zip_to_file failed with err=%d\n", static_cast<int>(step));
        ZIP_NOTE_ERR();
        err = step;
        unzClose(zf);
        zf = nullptr;
        break;
      }
      r = unzGoToNextFile(zf);
      if (r != UNZ_OK) {
        err = zip_code(r);
        break;
      }
    }
    if (zf) {
      if (err == kZipEndOfList) {
        unzClose(zf);
        return 0;
      }
      ZIP_NOTE_ERR();
      unzClose(zf);
    }
  }

  skyrend_log_printf_plain(
      "Zip to file failed with error err = %d. file = %s line = %d. zip_file=%s, out_dir=%s.\n",
      static_cast<int>(err), sErrFile, sErrLine, archive_path.c_str(), out_dir.c_str());
  return err;
}
