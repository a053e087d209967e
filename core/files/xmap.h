// The mapped file reader and the framework's standard file header.
//
// xmap_class maps a whole file read-only into memory and scans it in place
// with a cursor: text scanners for the framework's line-oriented files and
// binary scanners (byte-swapped for big-endian files). Nothing is copied; the
// only allocations are the strings the scanners fill. ouf_open writes the
// header that check_file reads back.
//
// Paths use "/" only; a path not beginning with "/" is relative to app_path
// (case-repaired on a case-sensitive volume), and "RESOURCE:name" names a
// file in the application bundle's Resources/ folder.
//
// Must not: follow anything but a regular file. A FIFO, a device or a folder
// leaves the reader empty, and a zero-length file opens with no bytes, so
// nothing ever blocks or maps zero bytes.
//
// Ready once app_path is set; xmap_class::set_granularity is called once at
// start-up. A reader belongs to the thread that made it (no lock); readers
// may be made on any thread.
//
// Header, text form (type 10001):
//   [EF BB BF] "I" (or "A") line, then "<version> <free text>" line, then,
//   when the reader asks for one, a line whose first word is the type word.
// Header, binary form (type 10000): 'i' (or 'a': big-endian) and a 32-bit
// version in the file's byte order; content at byte 5.
#pragma once

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>

enum { xmap_type_binary = 10000, xmap_type_text = 10001 };

class xmap_class {
 public:
  int big_endian = 0;                     // 1: binary scanners swap bytes (header began with 'a')
  std::string path;                       // as given to the constructor/retry, "RESOURCE:" kept
  const unsigned char* begin = nullptr;   // first byte of the image; null when not open
  const unsigned char* cursor = nullptr;  // where the scanners stand; begin <= cursor <= end
  const unsigned char* end = nullptr;     // one past the last byte
  int fd = -1;                            // the open descriptor, -1 when none
  int borrowed = 0;                       // image not owned (never set in this program)

  // An empty reader; with a non-empty path, opens it (retry). Length 0 maps
  // to the end of the file. Test `begin` before anything else.
  explicit xmap_class(const std::string& path = std::string(), int offset = 0, int length = 0);
  ~xmap_class();
  xmap_class(const xmap_class&) = delete;
  xmap_class& operator=(const xmap_class&) = delete;

  // Closes what is open and opens `path` instead; returns the new `begin`
  // (null when the file cannot be opened or mapped). A relative path holding
  // app_path, "\" or ":" raises the fatal alert.
  const unsigned char* retry(const std::string& path, int offset, int length);

  // Unmaps and closes; `path` and `big_endian` are kept. Idempotent.
  void close();

  // The mapping granularity (the page size), set once at start-up. An offset
  // is rounded down to a multiple of it before mapping; 0 uses it as given.
  static void set_granularity(int g);
  static int get_granularity();

  bool is_open() const { return begin != nullptr; }
  size_t size() const { return static_cast<size_t>(end - begin); }
  bool at_end() const { return cursor >= end; }

  // Checks the header from the start of the file: `versions` ends with 0;
  // `type_word` may be null; `rest`, when given, receives the rest of the
  // version line. Returns the version found (the cursor then stands at the
  // first content byte) or 0. A type other than 10000/10001 is a fatal alert.
  int check_file(int type, const int* versions, const char* type_word, std::string* rest);

  // --- Text scanners. A blank is tab or space; a delimiter is a blank, NUL,
  // CR or LF; the end of the view always stops a scanner.

  // 1 when `keyword` stands at the cursor (after blanks) followed by a blank,
  // by NUL/CR/LF or the end of the view (only with eol_ok), or by `extra`
  // (when not 0); the cursor is then just after it. Otherwise 0 with the
  // cursor just after the blanks.
  int TXT_str_scan_match(const char* keyword, int eol_ok, char extra);

  // The rest of the line (after blanks; inner and trailing blanks kept) into
  // `out` when given; then moves to the first non-blank byte of the next
  // non-empty line.
  void TXT_str_scan_eoln(std::string* out);

  // One byte; at the end of the view a warning alert and 0.
  char TXT_chr_scan() {
    if (cursor >= end) {
      scan_past_end_alert(111);
      return 0;
    }
    return static_cast<char>(*cursor++);
  }

  // An integer token: an optional '-' then an optional '+' (the later sign
  // wins), then every byte to the next delimiter taken as a digit
  // (value*10 + byte - '0', unchecked: "12a" reads 169). A sign alone is 0.
  int TXT_int_scan() {
    skip_blanks();
    uint32_t sign = 1;
    if (cursor < end && *cursor == '-') {
      sign = static_cast<uint32_t>(-1);
      ++cursor;
    }
    if (cursor < end && *cursor == '+') {
      sign = 1;
      ++cursor;
    }
    uint32_t value = 0;  // unsigned: long tokens wrap as two's complement instead of overflowing
    while (cursor < end && !is_delim(*cursor))
      value = value * 10u + (static_cast<uint32_t>(*cursor++) - '0');
    return static_cast<int>(value * sign);
  }

  // A float token: '-' and '+' anywhere set the sign, '.' starts the
  // fraction, every other byte counts as a digit; no exponent; single
  // precision ("3.-5" reads -3.5). At a line end or the end: 0, cursor kept.
  float TXT_flt_scan() {
    skip_blanks();
    float total = 0.0f, divisor = 1.0f, sign = 1.0f;
    bool fraction = false;
    while (cursor < end && !is_delim(*cursor)) {
      const unsigned char c = *cursor++;
      if (c == '-') {
        sign = -1.0f;
      } else if (c == '+') {
        sign = 1.0f;
      } else if (c == '.') {
        fraction = true;
      } else {
        total = total * 10.0f + static_cast<float>(static_cast<int>(c) - '0');
        if (fraction) divisor *= 10.0f;
      }
    }
    return total / divisor * sign;
  }

  // The next blank-delimited word (possibly empty).
  void TXT_str_scan_word(std::string& out) {
    skip_blanks();
    const unsigned char* s = cursor;
    while (cursor < end && !is_delim(*cursor)) ++cursor;
    out.assign(reinterpret_cast<const char*>(s), static_cast<size_t>(cursor - s));
  }
  void TXT_str_scan_word(std::string* out) {
    std::string tmp;
    TXT_str_scan_word(out != nullptr ? *out : tmp);
  }

  // --- Binary scanners, in the file's byte order. With too few bytes left: a
  // warning alert, result 0, cursor unchanged.
  int BIN_int_scan() { return static_cast<int>(bin_read32(107)); }
  int BIN_shr_scan();  // 16-bit value sign-extended
  int32_t BIN_lon_scan() { return static_cast<int32_t>(bin_read32(108)); }

  static bool is_blank(unsigned char c) { return c == ' ' || c == '\t'; }
  static bool is_delim(unsigned char c) {
    return c == ' ' || c == '\t' || c == 0 || c == '\r' || c == '\n';
  }
  void skip_blanks() {
    while (cursor < end && is_blank(*cursor)) ++cursor;
  }

 private:
  uint32_t bin_read32(int alert_line);
  void scan_past_end_alert(int line) const;
};

// The reader plus an output stream, for the interaction recorder (never
// started in this program). mode 0: the mapped image is in use; 1: the stream.
class io_file : public xmap_class {
 public:
  std::fstream stream;
  int mode = 0;
  // Mode 1 closes the stream (a failed close sets its failure bit); mode 0
  // closes the image as xmap_class::close; other modes do nothing.
  void xmap_io_close();
};

// When `path` begins with "RESOURCE:" (case-sensitive), strips it and
// returns true; otherwise leaves it and returns false.
bool UTL_path_is_resource(std::string& path);

// The absolute path of resource `name` in the bundle's Resources/ folder; ""
// when there is no such file (or the name is empty or climbs out with "..").
std::string UTL_resource_get_file(const std::string& name);

// (Re)opens `stream` on `path` (made absolute; the last three characters of a
// path longer than 3 lower-cased) and writes the header of form `type`:
// text "I\n<version> version<copyright>\n" (copyright left out when it is
// "no-copyright-string"; the stream is set to fixed notation), binary 'i' and
// the version in machine order. When that fails, makes the file's folder (one
// level) and tries once more; a second failure shows the save alert and
// returns false. The stream stays open for the caller's content.
bool ouf_open(std::ofstream* stream, const std::string& path, int type, int version,
              const std::string& copyright);
