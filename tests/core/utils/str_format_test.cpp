/*
 * Checks the string formatting helpers against tables of inputs. int_to_str replaces its output
 * with a number padded by type and width. stl_printf and ouf_printf format output of any length.
 * str_unescape undoes only the \r and \n escapes.
 */
#include "core/utils/str_format.h"

#include <gtest/gtest.h>

#include <climits>
#include <sstream>
#include <string>

namespace {

// Types as the table shows them: 0 is plain, 1 zero-pads, 2 pads with spaces and 3 zero-pads with
// a sign. Padding goes between the sign and the digits, so -5 at width 3 with type 2 gives "-  5".
// force_minus puts a minus before zero.
TEST(IntToStr, Table) {
  struct {
    int value, width, type, force_minus;
    const char* expect;
  } cases[] = {
      {12, 4, 0, 0, "12"},
      {12, 4, 1, 0, "0012"},
      {12, 4, 2, 0, "  12"},
      {12, 4, 3, 0, "+0012"},
      {-12, 4, 3, 0, "-0012"},
      {-5, 3, 2, 0, "-  5"},
      {-5, 3, 1, 0, "-005"},
      {5, 3, 3, 0, "+005"},
      {0, 1, 0, 1, "-0"},
      {0, 1, 0, 0, "0"},
      {0, 3, 3, 0, "+000"},
      {7, 1, 0, 0, "7"},
      {1234, 1, 0, 0, "1234"},
      {1234, 2, 1, 0, "1234"},    // wider values are never cut
      {5, 12, 1, 0, "00000005"},  // padding stops at eight digits
      {105, 3, 2, 0, "105"},      // a zero inside the number stays a digit
      {100, 5, 2, 0, "  100"},
      {3, 4, 7, 0, "3"},  // unknown type behaves as plain
      {12345678, 1, 0, 0, "12345678"},
      {123456789, 1, 0, 0, "123456789"},
      {-2000000000, 1, 0, 0, "-2000000000"},
      {INT_MIN, 1, 0, 0, "-2147483648"},
      {INT_MAX, 4, 3, 0, "+2147483647"},
      {100000000, 1, 0, 0, "100000000"},
  };
  for (const auto& c : cases) {
    // Filled beforehand to show that int_to_str replaces the string rather than appending to it.
    std::string out = "previous content";
    int_to_str(c.value, &out, c.width, c.type, c.force_minus);
    EXPECT_EQ(out, c.expect) << c.value << " w" << c.width << " t" << c.type << " f"
                             << c.force_minus;
  }
}

TEST(StlPrintf, AnyLength) {
  EXPECT_EQ(stl_printf("%s", ""), "");
  EXPECT_EQ(stl_printf("%09d", 7), "000000007");    // 9: fits the first pass
  EXPECT_EQ(stl_printf("%010d", 7), "0000000007");  // 10: needs the second
  EXPECT_EQ(stl_printf("%s-%d", "abcdefgh", 42), "abcdefgh-42");
  std::string big(8000, 'q');
  std::string r = stl_printf("<%s|%d>", big.c_str(), -1);
  EXPECT_EQ(r, "<" + big + "|-1>");
  // Formatting a 0 with %c puts a NUL inside the text; the expected 13-byte result shows that the
  // length comes from the formatted count, not from strlen.
  std::string with_nul = stl_printf("a%cb%s", 0, "cdefghijkl");
  EXPECT_EQ(with_nul, std::string("a\0bcdefghijkl", 13));
}

TEST(OufPrintf, WritesEveryByte) {
  std::ostringstream out;
  // 5000 bytes, to show that long output is written out in full.
  ouf_printf(out, "%s", std::string(5000, 'z').c_str());
  ouf_printf(out, "[%d]", 3);
  EXPECT_EQ(out.str(), std::string(5000, 'z') + "[3]");
}

// Only \r and \n are undone. \t and a lone backslash stay as they are, and a doubled backslash
// keeps its first character and lets the second escape the letter after it, so \\n becomes a
// backslash then a newline.
TEST(StrUnescape, Table) {
  struct {
    const char* in;
    const char* expect;
  } cases[] = {
      {"\\r\\n", "\r\n"}, {"plain text", "plain text"},
      {"", ""},           {"line\\nnext\\n", "line\nnext\n"},
      {"a\\tb", "a\\tb"}, {"double \\\\n", "double \\\n"},
      {"\\", "\\"},       {"\\\\r", "\\\r"},
  };
  for (const auto& c : cases) {
    std::string s = c.in;
    str_unescape(s);
    EXPECT_EQ(s, c.expect) << c.in;
  }
}

}  // namespace
