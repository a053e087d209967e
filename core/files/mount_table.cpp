// mountinfo lines look like
//   36 35 98:0 /mnt1 /mnt/parent rw,noatime master:1 - ext3 /dev/root rw
// (mount id, parent id, major:minor, root, mount point, options, optional
// fields ended by "-", then file-system type, source and super options).
#include "core/files/mount_table.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

// Escapes need all three digits present: "a\040b" becomes "a b", while a trailing "\04" is copied
// as it stands.
std::string FILE_unescape_mount_field(std::string_view field) {
  std::string out;
  out.reserve(field.size());
  auto is_oct = [](char c) { return c >= '0' && c <= '7'; };
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size() && is_oct(field[i + 1]) && is_oct(field[i + 2]) &&
        is_oct(field[i + 3])) {
      // Base-8 value of the three digits, for example \134 gives 1*64+3*8+4 = 92.
      int v = (field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0');
      // Three octal digits reach 511 (\777); anything above 255 cannot be one byte, so the
      // backslash is copied literally and the digits follow as plain text.
      if (v <= 0xFF) {
        out.push_back(static_cast<char>(v));
        // Skips the three digits; the loop's ++i then steps past the last one.
        i += 3;
        continue;
      }
    }
    out.push_back(field[i]);
  }
  return out;
}

namespace {

// Splits at single blanks; the kernel never writes empty fields.
std::vector<std::string_view> split_fields(std::string_view line) {
  // Runs of blanks are skipped, so leading, trailing or repeated blanks never yield an empty
  // field.
  std::vector<std::string_view> f;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && line[i] == ' ') ++i;
    size_t s = i;
    while (i < line.size() && line[i] != ' ') ++i;
    if (i > s) f.push_back(line.substr(s, i - s));
  }
  return f;
}

// Nine digits at most keeps the value below 1,000,000,000, so v never overflows a 32-bit unsigned;
// signs, blanks and empty text are refused.
bool parse_uint(std::string_view t, unsigned& out) {
  if (t.empty() || t.size() > 9) return false;
  unsigned v = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + unsigned(c - '0');
  }
  out = v;
  return true;
}

}  // namespace

// Using the sample line: f[2] "98:0" gives major 98 and minor 0, "-" is found at f[7], so fs_type
// is f[8] "ext3" and source is f[9] "/dev/root".
bool FILE_parse_mount_line(std::string_view line, FILE_mount_t& out) {
  std::vector<std::string_view> f = split_fields(line);
  if (f.size() < 6) return false;
  std::string_view dev = f[2];
  size_t colon = dev.find(':');
  if (colon == std::string_view::npos) return false;
  if (!parse_uint(dev.substr(0, colon), out.dev_major) ||
      !parse_uint(dev.substr(colon + 1), out.dev_minor))
    return false;
  // The optional fields end at a lone "-"; type and source follow it.
  size_t sep = 6;
  while (sep < f.size() && f[sep] != "-") ++sep;
  // Two fields must follow the "-"; a line with no "-" leaves sep at f.size() and is refused.
  if (sep + 2 >= f.size()) return false;
  out.root = FILE_unescape_mount_field(f[3]);
  out.mount_point = FILE_unescape_mount_field(f[4]);
  out.fs_type = FILE_unescape_mount_field(f[sep + 1]);
  out.source = FILE_unescape_mount_field(f[sep + 2]);
  // Fields are written to out even when this returns false.
  return !out.mount_point.empty() && out.mount_point[0] == '/';
}

bool FILE_read_mount_table(const std::string& table_path, std::vector<FILE_mount_t>& out) {
  out.clear();
  // The "e" in the mode asks glibc to open the file with close-on-exec.
  std::unique_ptr<FILE, int (*)(FILE*)> fp(std::fopen(table_path.c_str(), "re"), &std::fclose);
  if (!fp) return false;
  char* buf = nullptr;
  size_t cap = 0;
  ssize_t n;
  // getline returns -1 both at the end and on a read error, so lines read before an error are kept
  // and the function still returns true.
  while ((n = getline(&buf, &cap, fp.get())) >= 0) {
    std::string_view line(buf, size_t(n));
    if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    FILE_mount_t m;
    if (FILE_parse_mount_line(line, m)) out.push_back(std::move(m));
  }
  // getline grows the one buffer across all lines, so it is freed once here.
  std::free(buf);
  return true;
}

// "/mnt/cdrom/" has its trailing "/" trimmed (end 10), the previous "/" is at 4, giving "cdrom";
// "/" gives end 1 and slash 0, so "".
std::string FILE_mount_name(const FILE_mount_t& m) {
  const std::string& p = m.mount_point;
  size_t end = p.size();
  while (end > 1 && p[end - 1] == '/') --end;
  size_t slash = p.rfind('/', end - 1);
  if (slash == std::string::npos) return p.substr(0, end);
  return p.substr(slash + 1, end - slash - 1);
}
