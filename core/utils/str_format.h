// Small text helpers: printf-style formatting into a string of any length or
// into a stream, integers with a fixed number of digits, and undoing the two
// backslash escapes of the translation files. Any thread; no shared state.
//
// Never pass translated or downloaded text as the format: use "%s".
#pragma once

#include <cstdarg>
#include <ostream>
#include <string>

// How int_to_str pads to its width (passed as an int): 0 plain (width
// ignored), 1 leading zeros, 2 leading spaces, 3 leading zeros and "+" before
// a non-negative number. Any other value behaves like 0.
enum str_format_type {
  str_format_plain = 0,
  str_format_zeros = 1,
  str_format_spaces = 2,
  str_format_plus_zeros = 3,
};

// The formatted text, whatever its length; empty when the C library reports a
// formatting error. Results under 10 characters are formatted without
// allocating; longer ones are formatted again into a buffer of exactly the
// needed size.
std::string stl_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string stl_vprintf(const char* format, va_list args) __attribute__((format(printf, 1, 0)));

// Formats as stl_printf does and writes all the bytes to the stream.
void ouf_printf(std::ostream& out, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Replaces *out with the decimal text of value, padded to `width` digits as
// `type` says; the sign always stands in front of the padding. With
// force_minus set, a non-negative value gets a "-" too ("-0"). Digits beyond
// the eighth are written in full, never cut.
void int_to_str(int value, std::string* out, int width, int type, int force_minus);

// Turns every backslash-r into a carriage return, then every backslash-n into
// a line feed, in place. No other escape exists.
void str_unescape(std::string& text);
