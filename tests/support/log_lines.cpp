/*
 * Finds and removes the "H:MM:SS.sss " time prefix at the start of log lines. The hour may have
 * any number of digits, and a line without the full pattern is left as it is.
 */
#include "support/log_lines.h"

#include <cctype>

namespace {

bool digits(std::string_view s, size_t at, size_t n) {
  if (at + n > s.size()) return false;
  for (size_t i = at; i < at + n; ++i)
    if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
  return true;
}

}  // namespace

size_t log_time_prefix_length(std::string_view line) {
  size_t i = 0;
  while (i < line.size() && std::isdigit(static_cast<unsigned char>(line[i]))) ++i;
  if (i == 0) return 0;
  // The first minute digit must be 0 to 5, so "1:75:00.000 " is not taken as a prefix; the seconds
  // get no such check.
  if (i >= line.size() || line[i] != ':' || !digits(line, i + 1, 2) || line[i + 1] > '5') return 0;
  i += 3;
  if (i >= line.size() || line[i] != ':' || !digits(line, i + 1, 2)) return 0;
  i += 3;
  if (i >= line.size() || line[i] != '.' || !digits(line, i + 1, 3)) return 0;
  i += 4;
  if (i >= line.size() || line[i] != ' ') return 0;
  return i + 1;
}

std::string strip_log_times(const std::string& text) {
  std::string out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    // The end includes the newline, so the line keeps it and a last line without one is still
    // handled.
    end = end == std::string::npos ? text.size() : end + 1;
    std::string_view line(text.data() + start, end - start);
    line.remove_prefix(log_time_prefix_length(line));
    out += line;
    start = end;
  }
  return out;
}
