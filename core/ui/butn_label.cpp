#include "core/ui/butn_label.h"

namespace {

// One pass over adjacent pairs from the start, the length re-read after every
// removal: removes a blank that stands before (blank_first) or after `sep`.
void drop_blanks(std::string& s, char sep, bool blank_first) {
  for (size_t i = 0; i + 1 < s.size(); ++i) {
    if (blank_first && s[i] == ' ' && s[i + 1] == sep)
      s.erase(i, 1);
    else if (!blank_first && s[i] == sep && s[i + 1] == ' ')
      s.erase(i + 1, 1);
  }
}

}  // namespace

void BTN_expand_label(std::string label, std::string* left, std::string* right, std::string* tip) {
  if (label.size() > 1) {
    drop_blanks(label, '|', true);
    drop_blanks(label, '|', false);
    drop_blanks(label, '{', true);
    drop_blanks(label, '{', false);
  }
  const size_t n = label.size();
  const size_t bar = label.rfind('|');
  const size_t brace_pos = label.rfind('{');
  const size_t b = brace_pos == std::string::npos ? n : brace_pos;
  const size_t e = bar == std::string::npos ? b : bar;

  *left = label.substr(0, e);
  if (bar != std::string::npos && bar + 1 < b)
    *right = label.substr(bar + 1, b - bar - 1);
  else
    right->clear();
  if (brace_pos != std::string::npos)
    *tip = label.substr(brace_pos + 1);
  else
    tip->clear();
}
