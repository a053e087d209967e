/*
 * Builds printf-style text as std::string by measuring with vsnprintf and formatting again into a
 * buffer of the right size when the small one falls short; also decimal text with its own padding,
 * and \r and \n unescaping.
 */
#include "core/utils/str_format.h"

#include <cstdio>
#include <memory>

std::string stl_vprintf(const char* format, va_list args) {
  char small[10];
  va_list first;
  // A va_list can be consumed only once, so each pass uses its own copy and `args` stays intact.
  va_copy(first, args);
  int n = std::vsnprintf(small, sizeof small, format, first);
  va_end(first);
  if (n < 0) return std::string();
  // n excludes the terminator: 9 characters fit the 10-byte buffer; 10 or more take the second
  // pass with n + 1 bytes.
  if (n < static_cast<int>(sizeof small)) return std::string(small, static_cast<size_t>(n));

  // The unique_ptr frees the buffer on every way out.
  std::unique_ptr<char[]> big(new char[static_cast<size_t>(n) + 1]());
  va_list second;
  va_copy(second, args);
  int m = std::vsnprintf(big.get(), static_cast<size_t>(n) + 1, format, second);
  va_end(second);
  if (m < 0) return std::string();
  return std::string(big.get(), static_cast<size_t>(n));
}

std::string stl_printf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string out = stl_vprintf(format, args);
  va_end(args);
  return out;
}

void ouf_printf(std::ostream& out, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = stl_vprintf(format, args);
  va_end(args);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

void int_to_str(int value, std::string* out, int width, int type, int force_minus) {
  // Type 0 pads nothing, 1 pads with zeros, 2 with spaces, 3 with zeros plus a '+' for
  // non-negative values; other types act as 0.
  if (type < 0 || type > 3) type = 0;
  std::string text;
  // The magnitude as 64 bits, so the most negative int has one too.
  long long mag = value;
  if (value < 0 || force_minus) {
    text += '-';
    if (mag < 0) mag = -mag;
  } else if (type == 3) {
    text += '+';
  }

  // Digits above the eighth: a full conversion, never cut.
  if (mag >= 100000000LL) {
    text += std::to_string(mag / 100000000LL);
    long long low = mag % 100000000LL;
    char digits[9];
    std::snprintf(digits, sizeof digits, "%08lld", low);
    text += digits;
    *out = text;
    return;
  }

  long long power = 10000000;  // 10^7
  for (int exponent = 7; exponent >= 1; --exponent, power /= 10) {
    // Width counts digits, not the sign: 42 with width 5 and type 1 gives "00042", with type 2 "
    // 42".
    bool padded = width > exponent && type != 0;
    if (padded) {
      if (type == 2 && mag < power)
        text += ' ';
      else
        text += static_cast<char>('0' + (mag / power) % 10);
    } else if (mag >= power) {
      text += static_cast<char>('0' + (mag / power) % 10);
    }
  }
  text += static_cast<char>('0' + mag % 10);
  *out = text;
}

void str_unescape(std::string& text) {
  auto replace_all = [&text](const char* from, char to) {
    size_t pos = 0;
    while ((pos = text.find(from, pos)) != std::string::npos) {
      text.replace(pos, 2, 1, to);
      // Stepping past the new character keeps it out of the next search.
      pos += 1;
    }
  };
  replace_all("\\r", '\r');
  replace_all("\\n", '\n');
}
