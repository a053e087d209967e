/*
 * Checks a file reader that maps a file into memory, keeps begin, cursor and end pointers over the
 * mapped bytes, and reads the file's header and its words, numbers and binary values from the
 * cursor onward. Each test writes a file through the fixture, opens an xmap_class on it, and then
 * either sets the cursor to begin or lets check_file pass over the header. After that, the TXT_
 * and BIN_ scanners move the one shared cursor, so each result depends on where the call before it
 * stopped. ouf_open writes the headers that check_file reads back. app_path, g_case_sensitive and
 * the static mapping granularity are process-wide state, which the tests set before they open
 * files.
 */
#include "core/files/xmap.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <string>

#include "files_fixture.h"

namespace {

using xmap = files_test;

// The uint32's bytes are copied in host order, so le32(7) gives 07 00 00 00 only on a
// little-endian host; be32 swaps the value first, so be32(7) gives 00 00 00 07 there.
std::string le32(uint32_t v) {
  return std::string(reinterpret_cast<const char*>(&v), 4);
}
std::string be32(uint32_t v) {
  return le32(__builtin_bswap32(v));
}

// Whether the file is mapped into this process (a real mapping, not a copy).
bool is_mapped(const std::string& path) {
  // Each line of /proc/self/maps ends with the path of the file it maps, so a line ending with
  // this path means the file is mapped right now; a copied buffer would leave no such line.
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line))
    if (line.size() >= path.size() &&
        line.compare(line.size() - path.size(), path.size(), path) == 0)
      return true;
  return false;
}

// Returns the empty string when no word follows, as the cases below expect at the end of the file
// and after a line end.
std::string next_word(xmap_class& x) {
  std::string w;
  x.TXT_str_scan_word(w);
  return w;
}

// check_file returns the version it accepted, or 0 on any rejection. Each versions array is a list
// that ends in 0. In "version not listed", 1002 is not in {1000, 1004}, so the result is 0.
TEST_F(xmap, HeaderCheck) {
  const int servers[] = {1000, 0};
  const int manifest[] = {1000, 1004, 0};
  const int prefs[] = {10, 0};
  const int translation[] = {900, 0};
  const int none[] = {0};
  const struct {
    const char* name;
    std::string file;
    const int* versions;
    const char* word;
    int expect;
    const char* next;  // first word of the content when accepted
  } cases[] = {
      {"bom and type word", "\xEF\xBB\xBFI\n1000 version\nSERVERS\nBETA x\n", servers, "SERVERS",
       1000, "BETA"},
      {"no bom", "I\n1000 version\nSERVERS\nBETA x\n", servers, "SERVERS", 1000, "BETA"},
      {"A accepted", "A\n1000 version\nSERVERS\nBETA\n", servers, "SERVERS", 1000, "BETA"},
      {"rest of first line ignored", "I whatever\n1000 version\nSERVERS\nX\n", servers, "SERVERS",
       1000, "X"},
      {"type word on the version line", "I\n1000 SERVERS\n", servers, "SERVERS", 0, nullptr},
      {"type word on the version line, more lines", "I\n1000 SERVERS\nBETA\n", servers, "SERVERS",
       0, nullptr},
      {"word runs on", "I\n1000 version\nSERVERSX\n", servers, "SERVERS", 0, nullptr},
      {"word then more text", "I\n1000 version\nSERVERS and more\nBETA\n", servers, "SERVERS", 1000,
       "BETA"},
      {"word at the end of the file", "I\n1000 version\nSERVERS", servers, "SERVERS", 1000, ""},
      {"word indented, blank lines between", "I\n\n1000 version\n\n  \n  SERVERS\nBETA", servers,
       "SERVERS", 1000, "BETA"},
      {"crlf", "I\r\n900 version\r\nTRANSLATION\r\nhello\r\n", translation, "TRANSLATION", 900,
       "hello"},
      {"second version of the list", "I\n1004 version\nINSTALLER\nDIR x\n", manifest, "INSTALLER",
       1004, "DIR"},
      {"version not listed", "I\n1002 version\nINSTALLER\n", manifest, "INSTALLER", 0, nullptr},
      {"empty list", "I\n1000 version\n", none, nullptr, 0, nullptr},
      {"no type word wanted", "I\n10 version\nkey value\n", prefs, nullptr, 10, "key"},
      {"bad first character", "X\n10 version\n", prefs, nullptr, 0, nullptr},
      {"lower-case i is binary, not text", "i\n10 version\n", prefs, nullptr, 0, nullptr},
      {"byte-order mark alone", "\xEF\xBB\xBF", prefs, nullptr, 0, nullptr},
      {"empty file", "", prefs, nullptr, 0, nullptr},
  };
  // Each case writes over the same file, so a fresh xmap_class is opened to map the new contents.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write(dir + "h.txt", c.file);
    xmap_class x(dir + "h.txt");
    ASSERT_TRUE(x.is_open());
    // A null type word skips the check of the word after the version line, and a null last
    // argument leaves the rest of the version line unreturned.
    EXPECT_EQ(x.check_file(xmap_type_text, c.versions, c.word, nullptr), c.expect);
    // The cursor is checked only on acceptance, where it must sit just past the header, ready for
    // the content's first word.
    if (c.expect != 0) {
      EXPECT_EQ(next_word(x), c.next);
    }
  }
}

// The rest of the version line comes back without the blanks after the number but with its
// trailing blanks, so "1004   free text, kept  " yields "free text, kept  ".
TEST_F(xmap, HeaderRestOfVersionLine) {
  const int manifest[] = {1000, 1004, 0};
  write(dir + "m", "I\n1004   free text, kept  \nINSTALLER\nFILE\n");
  xmap_class x(dir + "m");
  // Starts as "junk" so the check shows that check_file writes over the string and does not append
  // to it.
  std::string rest = "junk";
  EXPECT_EQ(x.check_file(xmap_type_text, manifest, "INSTALLER", &rest), 1004);
  EXPECT_EQ(rest, "free text, kept  ");
  EXPECT_EQ(next_word(x), "FILE");
  // A rejected type word leaves the cursor where the word was expected.
  xmap_class y(dir + "m");
  EXPECT_EQ(y.check_file(xmap_type_text, manifest, "SERVERS", nullptr), 0);
  EXPECT_EQ(next_word(y), "INSTALLER");
}

// A binary header is one byte, then a 4-byte version: 'i' marks little-endian and 'a' big-endian,
// as the big_endian field records, and the cursor lands at byte 5. The bytes 01 02 then read as
// 0x0201 in one file and 0x0102 in the other, and FF FF FF FE read as a signed 32-bit value is -2.
TEST_F(xmap, BinaryHeader) {
  const int v[] = {7, 0};
  write(dir + "le", "i" + le32(7) + "\x01\x02");
  xmap_class le(dir + "le");
  EXPECT_EQ(le.check_file(xmap_type_binary, v, nullptr, nullptr), 7);
  EXPECT_EQ(le.big_endian, 0);
  EXPECT_EQ(le.cursor - le.begin, 5);
  EXPECT_EQ(le.BIN_shr_scan(), 0x0201);

  write(dir + "be", "a" + be32(7) + "\x01\x02" + be32(0xFFFFFFFE));
  xmap_class be(dir + "be");
  EXPECT_EQ(be.check_file(xmap_type_binary, v, nullptr, nullptr), 7);
  EXPECT_EQ(be.big_endian, 1);
  EXPECT_EQ(be.BIN_shr_scan(), 0x0102);
  EXPECT_EQ(be.BIN_lon_scan(), -2);

  write(dir + "bad", "x" + le32(7));
  xmap_class bad(dir + "bad");
  EXPECT_EQ(bad.check_file(xmap_type_binary, v, nullptr, nullptr), 0);

  // Two bytes cannot hold the four-byte version, so the header is refused with 0.
  write(dir + "short", "i\x07");
  xmap_class sh(dir + "short");
  EXPECT_EQ(sh.check_file(xmap_type_binary, v, nullptr, nullptr), 0);  // warns, version 0
}

// The file is 2 + 4 + 4 + 1 = 11 bytes. FF FF is -1 as a signed short. With one byte left, the int
// and short scans return 0 and leave the cursor where it was, so that byte is still there for
// TXT_chr_scan.
TEST_F(xmap, BinaryScanners) {
  write(dir + "b", std::string("\xFF\xFF", 2) + le32(0x80000001) + le32(42) + "\x05");
  xmap_class x(dir + "b");
  x.cursor = x.begin;
  EXPECT_EQ(x.BIN_shr_scan(), -1);
  EXPECT_EQ(x.BIN_lon_scan(), static_cast<int32_t>(0x80000001));
  EXPECT_EQ(x.BIN_int_scan(), 42);
  const unsigned char* before = x.cursor;
  EXPECT_EQ(x.BIN_int_scan(), 0);  // one byte left: warning, nothing consumed
  EXPECT_EQ(x.BIN_shr_scan(), 0);
  EXPECT_EQ(x.cursor, before);
  EXPECT_EQ(x.TXT_chr_scan(), '\x05');
  EXPECT_EQ(x.TXT_chr_scan(), 0);  // at the end: warning and 0
}

// Each character that is not a sign adds (character - '0') to value * 10. For example 'a' is 97 -
// 48 = 49, so "12a" gives 12 * 10 + 49 = 169. A sign sets the sign wherever it stands and the last
// one wins. A value too large for an int keeps its low 32 bits.
TEST_F(xmap, IntegerScanner) {
  const struct {
    const char* text;
    int value;
    const char* after;  // the next word afterwards
  } cases[] = {
      {"42 x", 42, "x"},
      {"  -42\tx", -42, "x"},
      {"12a x", 169, "x"},  // 'a' counts as the digit 49
      {"-+5 x", 5, "x"},    // the later sign wins
      {"+7", 7, ""},
      {"- 5", 0, "5"},  // a sign alone is 0
      {"", 0, ""},
      {"\n5", 0, ""},      // stops at the line end
      {"1.5 x", 85, "x"},  // '.' counts as -2: (1*10 - 2)*10 + 5
      {"007", 7, ""},
      {"99999999999", static_cast<int>(99999999999ULL & 0xFFFFFFFFu), ""},  // wraps, never traps
  };
  for (const auto& c : cases) {
    write(dir + "i", c.text);
    xmap_class x(dir + "i");
    x.cursor = x.begin;
    EXPECT_EQ(x.TXT_int_scan(), c.value) << c.text;
    EXPECT_EQ(next_word(x), c.after) << c.text;
  }
}

// Digits add up as in the integer scanner, and each one after the point is worth a tenth of the
// one before. "1e3" gives (1 * 10 + 53) * 10 + 3 = 633. "1.25x" gives 1 + (200 + 50 + 72) / 1000.
// A '-' anywhere in the token makes the result negative.
TEST_F(xmap, FloatScanner) {
  const struct {
    const char* text;
    float value;
  } cases[] = {
      {"1.5", 1.5f},
      {"-2.25", -2.25f},
      {"3.-5", -3.5f},
      {".5", 0.5f},
      {"+8", 8.0f},
      {"12", 12.0f},
      {"", 0.0f},
      {"1e3", 633.0f},               // no exponent: 'e' counts as the digit 53
      {"1.25x", 1322.0f / 1000.0f},  // 'x' counts as the digit 72 after the point
      {"5-", -5.0f},                 // a sign anywhere in the token
  };
  for (const auto& c : cases) {
    write(dir + "f", c.text);
    xmap_class x(dir + "f");
    x.cursor = x.begin;
    EXPECT_FLOAT_EQ(x.TXT_flt_scan(), c.value) << c.text;
    EXPECT_TRUE(x.at_end()) << c.text;
  }
  // At a line end the result is 0 and the cursor stays on it.
  write(dir + "f", "  \r\n7");
  xmap_class x(dir + "f");
  x.cursor = x.begin;
  EXPECT_EQ(x.TXT_flt_scan(), 0.0f);
  EXPECT_EQ(*x.cursor, '\r');
}

// A match needs the keyword to be followed by a blank, by the extra character, or, when eol_ok is
// set, by a line end, a NUL or the file's end. On a match the cursor stops after the keyword, and
// the extra character is left unread, as the "=1" case shows.
TEST_F(xmap, KeywordMatch) {
  const struct {
    std::string text;
    const char* keyword;
    int eol_ok;
    char extra;
    int match;
    const char* next;  // the next word afterwards
  } cases[] = {
      {"DIR path", "DIR", 0, 0, 1, "path"},
      {"  DIR\tpath", "DIR", 0, 0, 1, "path"},
      {"DIR\nnext", "DIR", 0, 0, 0, "DIR"},  // keyword alone on its line
      {"DIR\nnext", "DIR", 1, 0, 1, ""},     // the line end stops the word scan
      {"DIR", "DIR", 0, 0, 0, "DIR"},        // keyword at the very end
      {"DIR", "DIR", 1, 0, 1, ""},
      {"DIRX y", "DIR", 1, 0, 0, "DIRX"},
      {"DI", "DIR", 1, 0, 0, "DI"},
      {"DIR=1", "DIR", 0, '=', 1, "=1"},
      {"DIR=1", "DIR", 0, 0, 0, "DIR=1"},
      {"  FILE x", "DIR", 0, 0, 0, "FILE"},  // a miss leaves the cursor after the blanks
      {std::string("DIR\0x", 5), "DIR", 1, 0, 1, ""},
      {std::string("DIR\0x", 5), "DIR", 0, 0, 0, "DIR"},
  };
  for (const auto& c : cases) {
    write(dir + "k", c.text);
    xmap_class x(dir + "k");
    x.cursor = x.begin;
    EXPECT_EQ(x.TXT_str_scan_match(c.keyword, c.eol_ok, c.extra), c.match)
        << c.text << " " << c.eol_ok;
    EXPECT_EQ(next_word(x), c.next) << c.text;
  }
  // A miss leaves the cursor after the leading blanks.
  write(dir + "k", "   FILE");
  xmap_class x(dir + "k");
  x.cursor = x.begin;
  EXPECT_EQ(x.TXT_str_scan_match("DIR", 1, 0), 0);
  EXPECT_EQ(x.cursor - x.begin, 3);
}

// sizeof - 1 drops only the array's closing NUL, so the two NULs inside the text stay in the file.
// Once the text runs out, each scanner returns an empty or zero result instead of failing.
TEST_F(xmap, RestOfLineAndWords) {
  static const char k_text[] = "DIR  some/path/  \r\n\n \t\nFILE a\tb\n\0\0last";
  write(dir + "e", std::string(k_text, sizeof k_text - 1));
  xmap_class x(dir + "e");
  x.cursor = x.begin;
  ASSERT_EQ(x.TXT_str_scan_match("DIR", 1, 0), 1);
  std::string rest;
  x.TXT_str_scan_eoln(&rest);
  EXPECT_EQ(rest, "some/path/  ");  // trailing blanks kept
  EXPECT_EQ(next_word(x), "FILE");  // blank lines skipped
  EXPECT_EQ(next_word(x), "a");
  EXPECT_EQ(next_word(x), "b");
  x.TXT_str_scan_eoln(&rest);
  EXPECT_EQ(rest, "");
  x.TXT_str_scan_eoln(&rest);
  EXPECT_EQ(rest, "last");
  EXPECT_TRUE(x.at_end());
  x.TXT_str_scan_eoln(&rest);
  EXPECT_EQ(rest, "");
  EXPECT_EQ(next_word(x), "");
  EXPECT_EQ(x.TXT_int_scan(), 0);
  EXPECT_EQ(x.TXT_flt_scan(), 0.0f);
  EXPECT_EQ(x.TXT_str_scan_match("x", 1, 0), 0);
}

// Only regular files are opened. A directory, a FIFO, the character device /dev/null and a missing
// path all leave fd at -1 but keep path. Opening a FIFO for reading would wait for a writer and
// hang the test.
TEST_F(xmap, OpensOnlyRegularFilesAndNeverBlocks) {
  write(dir + "empty", "");
  xmap_class e(dir + "empty");
  EXPECT_TRUE(e.is_open());
  EXPECT_EQ(e.begin, e.end);
  EXPECT_EQ(e.cursor, e.begin);
  const int v[] = {10, 0};
  EXPECT_EQ(e.check_file(xmap_type_text, v, nullptr, nullptr), 0);
  e.close();
  EXPECT_FALSE(e.is_open());

  mkdirs(dir + "folder");
  ASSERT_EQ(mkfifo((dir + "fifo").c_str(), 0600), 0);
  for (const std::string& p :
       {dir + "folder", dir + "fifo", std::string("/dev/null"), dir + "missing"}) {
    xmap_class x(p);
    EXPECT_FALSE(x.is_open()) << p;
    EXPECT_EQ(x.fd, -1) << p;
    EXPECT_EQ(x.path, p);
  }
}

// close unmaps the file but keeps path. retry maps the file again on the same object, and the
// destructor unmaps what retry mapped.
TEST_F(xmap, IsARealMappingReleasedOnClose) {
  write(dir + "mapped.bin", std::string(10000, 'm'));
  {
    xmap_class x(dir + "mapped.bin");
    ASSERT_TRUE(x.is_open());
    EXPECT_EQ(x.size(), 10000u);
    EXPECT_TRUE(is_mapped(dir + "mapped.bin"));
    x.close();
    EXPECT_FALSE(is_mapped(dir + "mapped.bin"));
    EXPECT_EQ(x.path, dir + "mapped.bin");
    x.close();  // idempotent
    // retry reopens on the same object.
    EXPECT_NE(x.retry(dir + "mapped.bin", 0, 0), nullptr);
    EXPECT_TRUE(is_mapped(dir + "mapped.bin"));
  }
  EXPECT_FALSE(is_mapped(dir + "mapped.bin"));  // the destructor unmaps
}

// The granularity is set to the page size, so offset 5000 is not on a boundary, yet the cursor
// must still point at byte 5000 of the file. A length of 0 reaches the end of the file, and 9990 +
// 100 is cut to the 10 bytes that are there. The saved value is put back because the granularity
// is static state that later tests share.
TEST_F(xmap, OffsetsAndLengths) {
  std::string data(10000, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>('a' + i % 26);
  write(dir + "o", data);
  const int saved = xmap_class::get_granularity();
  xmap_class::set_granularity(static_cast<int>(sysconf(_SC_PAGESIZE)));

  xmap_class part(dir + "o", 5000, 100);
  ASSERT_TRUE(part.is_open());
  EXPECT_EQ(part.end - part.cursor, 100);
  EXPECT_EQ(*part.cursor, data[5000]);
  xmap_class tail(dir + "o", 5000, 0);
  EXPECT_EQ(tail.end - tail.cursor, 5000);
  xmap_class past(dir + "o", 9990, 100);  // a length past the end reaches the end
  EXPECT_EQ(past.end - past.cursor, 10);
  xmap_class beyond(dir + "o", 20000, 0);  // warns; open with no bytes
  EXPECT_TRUE(beyond.is_open());
  EXPECT_EQ(beyond.begin, beyond.end);

  xmap_class::set_granularity(saved);
}

// A relative path is resolved against app_path. With g_case_sensitive set, "sub/file.txt" still
// finds Sub/File.txt, and path keeps the spelling it was given.
TEST_F(xmap, RelativePathsAndResources) {
  app_path = dir;
  mkdirs(dir + "Sub");
  write(dir + "Sub/File.txt", "rel");
  g_case_sensitive = 1;
  xmap_class x("sub/file.txt");
  ASSERT_TRUE(x.is_open());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(x.begin), x.size()), "rel");
  EXPECT_EQ(x.path, "sub/file.txt");

  // An absolute path with a colon is opened without any check.
  write(dir + "a:b", "colon");
  xmap_class colon(dir + "a:b");
  EXPECT_TRUE(colon.is_open());

  // Only the exact upper-case prefix with its colon counts as a resource, and then it is stripped
  // from the string.
  std::string p = "RESOURCE:";
  EXPECT_TRUE(UTL_path_is_resource(p));
  EXPECT_EQ(p, "");
  p = "RESOURCEx";
  EXPECT_FALSE(UTL_path_is_resource(p));
  EXPECT_EQ(p, "RESOURCEx");
  p = "resource:x";
  EXPECT_FALSE(UTL_path_is_resource(p));

  xmap_class none("RESOURCE:");
  EXPECT_FALSE(none.is_open());
  EXPECT_EQ(none.path, "RESOURCE:");

  // Resources live in Resources/ beside the executable.
  std::string bundle;
  MACIBM_set_app_path(&bundle, app_path_bundle);
  const std::string res_dir = bundle + "/Resources/";
  // The Resources folder is removed at the end only if this test made it, so a folder that was
  // already there stays.
  const bool made_dir = mkdir(res_dir.c_str(), 0755) == 0;
  // The process id keeps this name apart from those of other runs that use the same Resources
  // folder.
  const std::string name = "skr_xmap_test_" + std::to_string(getpid()) + ".txt";
  write(res_dir + name, "resource");
  EXPECT_EQ(UTL_resource_get_file(name), res_dir + name);
  EXPECT_EQ(UTL_resource_get_file("no_such_" + name), "");
  // Any ".." component is refused, even "Fonts/..", which would only name Resources/ itself.
  EXPECT_EQ(UTL_resource_get_file("../" + name), "");
  EXPECT_EQ(UTL_resource_get_file("Fonts/.."), "");  // Resources/ itself: no ".." anywhere
  xmap_class r("RESOURCE:" + name);
  ASSERT_TRUE(r.is_open());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.begin), r.size()), "resource");
  EXPECT_EQ(r.path, "RESOURCE:" + name);
  r.close();
  unlink((res_dir + name).c_str());
  if (made_dir) rmdir(res_dir.c_str());
}

TEST_F(xmap, HeaderWriter) {
  app_path = dir;
  std::ofstream out;
  ASSERT_TRUE(ouf_open(&out, dir + "Prefs.PRF", xmap_type_text, 10, "no-copyright-string"));
  out << "key value\n" << 1.5f << "\n";
  out.close();
  // The expected 1.500000 shows that the stream ouf_open returns prints floats in fixed notation.
  EXPECT_EQ(read(dir + "Prefs.prf"), "I\n10 version\nkey value\n1.500000\n");
  EXPECT_FALSE(exists_nofollow(dir + "Prefs.PRF"));

  // Read back by the checker.
  const int v[] = {10, 0};
  xmap_class x(dir + "Prefs.prf");
  EXPECT_EQ(x.check_file(xmap_type_text, v, nullptr, nullptr), 10);
  EXPECT_EQ(next_word(x), "key");

  ASSERT_TRUE(ouf_open(&out, "rel.txt", xmap_type_text, 1000, "(c) Someone"));
  out.close();
  EXPECT_EQ(read(dir + "rel.txt"), "I\n1000 version(c) Someone\n");

  // A binary header is 'i' and the version's four bytes, written like le32 builds them.
  ASSERT_TRUE(ouf_open(&out, dir + "bin.dat", xmap_type_binary, 0x01020304, "no-copyright-string"));
  out.close();
  EXPECT_EQ(read(dir + "bin.dat"), "i" + le32(0x01020304));

  // One missing folder level is made; two are not.
  ASSERT_TRUE(ouf_open(&out, dir + "newdir/file.txt", xmap_type_text, 10, "no-copyright-string"));
  out.close();
  EXPECT_EQ(read(dir + "newdir/file.txt"), "I\n10 version\n");
  EXPECT_FALSE(ouf_open(&out, dir + "a/b/file.txt", xmap_type_text, 10, "no-copyright-string"));
  EXPECT_FALSE(exists_nofollow(dir + "a/b"));
}

using xmap_death = files_test;

// Wrapped in a function so that EXPECT_EXIT can run the fatal call as a single statement in the
// child process.
void check_with_type(const std::string& path, int type) {
  xmap_class x(path);
  const int v[] = {10, 0};
  (void)x.check_file(type, v, nullptr, nullptr);
}

void write_header_with_type(const std::string& path, int type) {
  std::ofstream out;
  (void)ouf_open(&out, path, type, 10, "no-copyright-string");
}

// The "threadsafe" style runs each death test in a freshly started copy of the test program. Each
// statement must end the process with exit code 1 and print its message. Type 3 is neither
// xmap_type_text nor xmap_type_binary.
TEST_F(xmap_death, FatalChecks) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  app_path = dir;
  EXPECT_EXIT(xmap_class("sub:file.txt"), testing::ExitedWithCode(1), "I got a bad dirchar");
  EXPECT_EXIT(xmap_class("sub\\file.txt"), testing::ExitedWithCode(1), "I got a bad dirchar");
  EXPECT_EXIT(xmap_class("x" + dir + "f"), testing::ExitedWithCode(1), "not Velsor relative");
  write(dir + "f", "I\n10 version\n");
  EXPECT_EXIT(check_with_type(dir + "f", 3), testing::ExitedWithCode(1), "Bad check_file type!");
  EXPECT_EXIT(write_header_with_type(dir + "g", 3), testing::ExitedWithCode(1),
              "Bad ouf_open type!");
}

}  // namespace
