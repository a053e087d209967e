// Helpers for tests that read log files: the time prefix "H:MM:SS.sss " that
// starts every tagged line.
#pragma once

#include <string>
#include <string_view>

// Length of the time prefix at the start of `line` (digits, ":", two digits,
// ":", two digits, ".", three digits, a blank), or 0 when there is none.
size_t log_time_prefix_length(std::string_view line);

// The text with the time prefix removed from every line that has one.
std::string strip_log_times(const std::string& text);
