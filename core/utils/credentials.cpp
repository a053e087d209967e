/*
 * Finds where an address's user information lies with one shared reading, then either masks it as
 * "***" or cuts it out together with its "@". Both public functions go through UTL_find_userinfo
 * and return the text unchanged when it finds none.
 */
#include "core/utils/credentials.h"

namespace {

bool is_scheme_char(char c, bool first) {
  const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  if (first) return alpha;
  return alpha || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// Where the address part begins: after "scheme://", else at 0.
size_t address_start(std::string_view text) {
  const size_t sep = text.find("://");
  if (sep == std::string_view::npos || sep == 0) return 0;
  for (size_t i = 0; i < sep; ++i)
    if (!is_scheme_char(text[i], i == 0)) return 0;
  return sep + 3;
}

}  // namespace

bool UTL_find_userinfo(std::string_view text, size_t* begin, size_t* at) {
  const size_t start = address_start(text);
  if (start < text.size() && text[start] == '/') return false;  // a file path
  const size_t last = text.rfind('@');
  if (last == std::string_view::npos || last < start) return false;
  *begin = start;
  *at = last;
  return true;
}

std::string UTL_hide_credentials(std::string_view text) {
  size_t begin = 0, at = 0;
  if (!UTL_find_userinfo(text, &begin, &at)) return std::string(text);
  std::string out(text.substr(0, begin));
  out += "***";
  out += text.substr(at);
  return out;
}

std::string UTL_strip_credentials(std::string_view text) {
  size_t begin = 0, at = 0;
  if (!UTL_find_userinfo(text, &begin, &at)) return std::string(text);
  std::string out(text.substr(0, begin));
  // at + 1 drops the "@" as well, so "bob:pw@proxy:3128" gives "proxy:3128".
  out += text.substr(at + 1);
  return out;
}
