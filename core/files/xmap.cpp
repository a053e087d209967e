// The mapped file reader, the header check and the header writer.
#include "core/files/xmap.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "core/files/file_ops.h"
#include "core/files/files_diag.h"
#include "core/files/paths.h"

namespace {

// Where the reader's alerts say they come from. Support staff know these
// file:line pairs from users' logs, so they stay fixed however this source
// file is edited.
constexpr const char* k_src_xmap = "core/files/xmap";
// Used by scan_past_end_alert, whose callers pass their own line numbers.
constexpr const char* k_src_xmap_header = "core/files/xmap.h";
// Used by ouf_open's alerts.
constexpr const char* k_src_file_ops = "core/files/FILE_ops";
constexpr int k_line_bad_check_type = 40;
constexpr int k_line_not_relative = 165;
constexpr int k_line_bad_dirchar = 171;
constexpr int k_line_bad_ouf_type = 1215;
constexpr int k_line_save_failed = 1266;

// The image of every zero-length view: not null, so the reader counts as
// open, and never unmapped.
const unsigned char k_empty_image[1] = {0};

// Zero means offsets are not aligned before mapping.
std::atomic<int> s_granularity{0};  // written once at start-up, read by every reader

uint32_t swap32(uint32_t v) {
  return __builtin_bswap32(v);
}

}  // namespace

// Zero or negative values are stored as 0, turning alignment off.
void xmap_class::set_granularity(int g) {
  s_granularity.store(g > 0 ? g : 0, std::memory_order_relaxed);
}
int xmap_class::get_granularity() {
  return s_granularity.load(std::memory_order_relaxed);
}

// An empty path leaves the reader closed (begin null) without touching the disk.
xmap_class::xmap_class(const std::string& p, int offset, int length) {
  if (!p.empty()) retry(p, offset, length);
}

xmap_class::~xmap_class() {
  close();
}

// Borrowed images and the shared empty image are not unmapped; the length is end - begin, which
// equals the mapped map_len. Every field is reset, so a second close does nothing.
void xmap_class::close() {
  if (begin != nullptr && !borrowed && begin != k_empty_image)
    munmap(const_cast<unsigned char*>(begin), static_cast<size_t>(end - begin));
  if (fd >= 0) ::close(fd);
  begin = cursor = end = nullptr;
  fd = -1;
  borrowed = 0;
}

// With granularity 4096, offset 5000 and length 100: delta 904, the map starts at file byte 4096
// and is 1004 bytes long, and cursor points at file byte 5000. The return value is begin, the
// aligned start, not the cursor.
const unsigned char* xmap_class::retry(const std::string& p, int offset, int length) {
  if (offset < 0) offset = 0;
  if (length < 0) length = 0;
  const int g = get_granularity();
  const int delta = g > 0 ? offset % g : 0;

  // path keeps the caller's text, any RESOURCE: prefix included, for messages; only copy is
  // resolved.
  path = p;
  std::string copy = p;
  const bool is_resource = UTL_path_is_resource(copy);
  // The alerts below report but do not stop the open.
  if (!is_resource && !is_path_full(copy)) {
    // A relative path that already holds the application folder has been
    // made absolute once and lost its "/": a programming error. (With the
    // application at the root every path would hold it, so that case is
    // not checked.)
    if (!app_path.empty() && app_path != "/" && copy.find(app_path) != std::string::npos)
      files_alert(3, "retry: We are getting a file string that is not Velsor relative!",
                  "This is illegal! All paths must be Velsor relative!",
                  "The path in question is:", copy, k_src_xmap, k_line_not_relative);
    if (copy.find_first_of("\\:") != std::string::npos)
      files_alert(3, "OOPS!", "I got a bad dirchar! I only want '/'!",
                  "The path in question is:", copy, k_src_xmap, k_line_bad_dirchar);
  }

  // The old image is released only after the checks; from here every early return leaves the
  // reader closed, except a failed mmap, which keeps fd open.
  close();

  if (is_resource)
    copy = UTL_resource_get_file(copy);
  else
    set_path_to_full(copy);
  // Empty when a resource is not found.
  if (copy.empty()) return nullptr;

  // Non-blocking so that a FIFO cannot hold the open; only regular files are
  // mapped.
  fd = ::open(copy.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    fd = -1;
    return nullptr;
  }

  // The offset rounded down to a multiple of the granularity.
  const int64_t start = static_cast<int64_t>(offset) - delta;
  const int64_t available = static_cast<int64_t>(st.st_size) - start;
  int64_t map_len;
  // Length 0 means up to the end of the file.
  if (length == 0) {
    map_len = available;
    // A warning is logged only for a nonzero start; an empty file read from 0 stays silent.
    if (map_len < 1 && start > 0)
      files_log_plain("Warning: remaining file space is " + std::to_string(map_len) +
                      " and offset is " + std::to_string(start) + " for file " + path + "\n");
  } else {
    map_len = static_cast<int64_t>(length) + delta;
    if (map_len > available) map_len = available;  // a length past the end reaches the end
  }

  // An offset at or past the end, or an empty file, yields the shared empty image with begin,
  // cursor and end equal.
  if (map_len < 1) {
    begin = cursor = end = k_empty_image;
    return begin;
  }

  void* image = mmap(nullptr, static_cast<size_t>(map_len), PROT_READ, MAP_PRIVATE, fd,
                     static_cast<off_t>(start));
  // begin stays null, so the reader counts as closed; ENOMEM is also reported to
  // files_total_mem_fail.
  if (image == MAP_FAILED) {
    const int e = errno;
    files_log_plain("Mem file error.  Err=" + std::to_string(e) + ", file=" + path + "\n");
    if (e == ENOMEM) files_total_mem_fail();
    return nullptr;  // the descriptor stays open until close()
  }
  begin = static_cast<const unsigned char*>(image);
  end = begin + map_len;
  // If the file is 4500 bytes with offset 5000, start is 4096 and map_len 404, less than delta
  // 904, so cursor is clamped to end.
  cursor = begin + (delta < map_len ? delta : map_len);
  return begin;
}

// Rewinds to begin and reads the header; returns its version when that version is in the
// zero-terminated list versions and, when type_word is given, that word follows as a whole word;
// otherwise 0. Version 0 can never match, since 0 ends the list.
int xmap_class::check_file(int type, const int* versions, const char* type_word,
                           std::string* rest) {
  // An unknown type only raises an alert; the check goes on.
  if (type != xmap_type_binary && type != xmap_type_text)
    files_alert(3, "Bad check_file type!", path, "", "", k_src_xmap, k_line_bad_check_type);
  if (begin == nullptr || begin == end) return 0;
  cursor = begin;

  int version = 0;
  if (type == xmap_type_binary) {
    const unsigned char tag = *cursor++;
    // The binary tag fixes big_endian, so the version and every later BIN read use that byte
    // order; text headers leave big_endian untouched.
    if (tag == 'a')
      big_endian = 1;
    else if (tag == 'i')
      big_endian = 0;
    else
      return 0;
    version = BIN_int_scan();
  } else {
    // A UTF-8 byte-order mark is skipped only when more bytes follow it.
    if (end - begin > 3 && begin[0] == 0xEF && begin[1] == 0xBB && begin[2] == 0xBF) cursor += 3;
    const char first = TXT_chr_scan();
    // Whatever follows the first character on the header's first line is dropped.
    TXT_str_scan_eoln(nullptr);
    if (first != 'I' && first != 'A') return 0;
    version = TXT_int_scan();
    skip_blanks();
    const unsigned char* s = cursor;
    while (cursor < end && *cursor != 0 && *cursor != '\r' && *cursor != '\n') ++cursor;
    if (rest != nullptr)
      rest->assign(reinterpret_cast<const char*>(s), static_cast<size_t>(cursor - s));
    while (cursor < end && (is_delim(*cursor))) ++cursor;
  }

  bool listed = false;
  for (const int* v = versions; v != nullptr && *v != 0; ++v)
    if (*v == version) listed = true;
  // A null list counts as empty, so every file fails.
  if (!listed) return 0;

  if (type_word == nullptr) return version;
  skip_blanks();
  const unsigned char* mark = cursor;
  for (const char* w = type_word; *w != '\0'; ++w, ++cursor) {
    if (cursor >= end || *cursor != static_cast<unsigned char>(*w)) {
      // On a mismatch the cursor returns to where the word was sought, not to begin.
      cursor = mark;
      return 0;
    }
  }
  // The word must end at a byte is_delim accepts or at the end: "mapx" does not match "map".
  if (cursor < end && !is_delim(*cursor)) {
    cursor = mark;
    return 0;
  }
  TXT_str_scan_eoln(nullptr);
  return version;
}

// Returns 1 with the cursor just after the keyword when a blank, the extra byte, or (with eol_ok)
// NUL, CR, LF or the end follows it; otherwise restores the cursor and returns 0. With extra '=',
// "size=4" matches "size" and leaves the cursor on '='.
int xmap_class::TXT_str_scan_match(const char* keyword, int eol_ok, char extra) {
  skip_blanks();
  const unsigned char* mark = cursor;
  for (const char* k = keyword; *k != '\0'; ++k, ++cursor) {
    if (cursor >= end || *cursor != static_cast<unsigned char>(*k)) {
      cursor = mark;
      return 0;
    }
  }
  // Without eol_ok, a keyword ending exactly at the end of the text does not match.
  if (cursor >= end) {
    if (eol_ok) return 1;
  } else {
    const unsigned char c = *cursor;
    if (is_blank(c)) return 1;
    if (eol_ok && (c == 0 || c == '\r' || c == '\n')) return 1;
    if (extra != 0 && c == static_cast<unsigned char>(extra)) return 1;
  }
  cursor = mark;
  return 0;
}

// Leading blanks are skipped, the text up to NUL, CR or LF is copied, then the run of bytes
// is_delim accepts is passed, so the cursor stands at the next item.
void xmap_class::TXT_str_scan_eoln(std::string* out) {
  skip_blanks();
  const unsigned char* s = cursor;
  while (cursor < end && *cursor != 0 && *cursor != '\r' && *cursor != '\n') ++cursor;
  if (out != nullptr)
    out->assign(reinterpret_cast<const char*>(s), static_cast<size_t>(cursor - s));
  while (cursor < end && is_delim(*cursor)) ++cursor;
}

// With fewer than four bytes left, alerts with the caller's line, returns 0 and leaves the cursor
// where it was; memcpy reads regardless of alignment.
uint32_t xmap_class::bin_read32(int alert_line) {
  if (cursor == nullptr || end - cursor < 4) {
    scan_past_end_alert(alert_line);
    return 0;
  }
  uint32_t v;
  std::memcpy(&v, cursor, 4);
  cursor += 4;
  // Bytes are reversed when the header was tagged 'a'.
  return big_endian ? swap32(v) : v;
}

int xmap_class::BIN_shr_scan() {
  if (cursor == nullptr || end - cursor < 2) {
    scan_past_end_alert(106);
    return 0;
  }
  uint16_t v;
  std::memcpy(&v, cursor, 2);
  cursor += 2;
  if (big_endian) v = static_cast<uint16_t>((v >> 8) | (v << 8));
  // Sign-extended through int16_t: 0xFFFE comes back as -2.
  return static_cast<int16_t>(v);
}

void xmap_class::scan_past_end_alert(int line) const {
  files_alert(1, "Trying to scan beyond the end of the file!", path, "", "", k_src_xmap_header,
              line);
}

// Mode 1 closes the output stream, mode 0 the mapping; any other mode does nothing.
void io_file::xmap_io_close() {
  if (mode == 1) {
    stream.close();  // a failed close sets the failure bit
  } else if (mode == 0) {
    close();
  }
}

// The prefix is case-sensitive and removed in place: "RESOURCE:img/a.png" leaves "img/a.png" and
// returns true.
bool UTL_path_is_resource(std::string& p) {
  if (p.size() >= 9 && p.compare(0, 9, "RESOURCE:") == 0) {
    p.erase(0, 9);
    return true;
  }
  return false;
}

// "img/a.png" resolves to "<bundle>/Resources/img/a.png"; an empty name, a ".." component, an
// unknown bundle or a failed stat gives "". The bundle is looked up afresh on every call.
std::string UTL_resource_get_file(const std::string& name) {
  if (name.empty()) return std::string();
  // A resource name stays inside Resources/: no ".." component.
  for (const std::string& part : FILE_split_path(name))
    if (part == "..") return std::string();
  std::string bundle;
  MACIBM_set_app_path(&bundle, app_path_bundle);
  if (bundle.empty()) return std::string();
  // The bundle has no trailing "/" unless it is "/".
  if (bundle.back() != '/') bundle += '/';
  std::string full = bundle + "Resources/" + name;
  struct stat st;
  if (stat(full.c_str(), &st) != 0) return std::string();
  return full;
}

bool ouf_open(std::ofstream* stream, const std::string& p, int type, int version,
              const std::string& copyright) {
  if (type != xmap_type_binary && type != xmap_type_text)
    files_alert(3, "Bad ouf_open type!", p, "", "", k_src_file_ops, k_line_bad_ouf_type);
  std::string full = p;
  set_path_to_full(full);
  // Lowercases the last three characters: "/x/Save.DAT" becomes "/x/Save.dat".
  if (full.size() > 3)
    for (size_t i = full.size() - 3; i < full.size(); ++i)
      if (full[i] >= 'A' && full[i] <= 'Z') full[i] = static_cast<char>(full[i] + 32);

  for (int attempt = 0; attempt < 2; ++attempt) {
    // Clearing before and after close drops any failure bits from an earlier open, so good() below
    // reflects only this attempt.
    stream->clear();
    stream->close();
    stream->clear();
    if (type == xmap_type_binary) {
      stream->open(full, std::ios::out | std::ios::binary | std::ios::trunc);
      const int32_t v = version;
      stream->put('i');
      stream->write(reinterpret_cast<const char*>(&v), 4);
    } else {
      stream->open(full, std::ios::out | std::ios::trunc);
      *stream << std::fixed << "I\n" << version << " version";
      if (copyright != "no-copyright-string") *stream << copyright;
      *stream << "\n";
    }
    // Checked after the header is written, so a failed open and a failed write both count.
    if (stream->good()) return true;
    if (attempt == 0) {
      // The folder is taken from the caller's path p, not from the lowercased full path.
      const err_code_t ignored = make_folder(FILE_get_dir_part(p));
      (void)ignored;  // the second attempt tells whether it helped
    }
  }
  // Reached only when both attempts fail; the stream is left in its failed state.
  files_alert(
      1,
      files_translate(
          "I could not save the file! Could the directory that the file sits in be missing? Or "
          "flagged as READ-ONLY by the operating system? (Windows machines typically do this)."),
      full,
      files_translate("Could the file be flagged as read-only? This happens in Windows if you copy "
                      "it from a CD!"),
      files_translate(
          "Try putting this app in the background and then flag the file as NOT read-only, or "
          "creating the folder listed in the path above."),
      k_src_file_ops, k_line_save_failed);
  return false;
}
