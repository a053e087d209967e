/*
 * Checks how the installer turns a text manifest into a catalogue and how it chooses among
 * releases. Each manifest test writes bytes into a temp_folder and reads them with
 * UTL_read_directory into a prefilled sim_info_struct. It then compares every history and version
 * with a want_version table through expect_catalogue and expect_version; a failed read must leave
 * version 0, no files and a reason naming the file. The path guard UTL_unsafe_install_path, the
 * block reader find_sector and the number reader str_to_int are also tested on their own, and
 * ins_best_fitting_releases is checked on small releases built by release_of. One death test
 * expects reading a path that names only a folder to end the process with code 1.
 */
#include "core/installer/ins_catalog.h"
#include "core/utils/log.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "core/installer/test_files.h"

namespace {

// Two distinct signature strings; the manifests alternate them so that successive versions of one
// path differ.
const std::string k_md5_a = "9dd4e461268c8034f5c8564e155c67a6";
const std::string k_md5_b = "b1946ac92492d2347c6235b4d2611184";

// What one catalogue version must hold after reading.
struct want_version {
  // In version 1004 lines, os, kind_bits, packing and is_scenery are all taken out of the first
  // number after FILE. 67 (0x43) is expected as os 3 and packing 0x40. 457 (0x1C9) is expected as
  // os 1, packing 0xC0 and is_scenery 1, with its 0x100 bit not kept.
  int os, kind_bits, packing, spare;
  float dl, inst;
  std::string sig;
  std::string path;
  // disc_src1 is what a read from the mirrors must give and disc_src2 what a read from the disc
  // must give. The tables hold -1 for every mirror read; for a disc read they hold 0 until a DISK
  // line and that line's number afterwards.
  int disc_src1, disc_src2;
  int is_scenery, lon0, lat0, lon1, lat1;
};

void expect_version(const file_version_struct& got, const want_version& w, ins_data_src src,
                    const std::string& where) {
  // Prefixes every failure with the history, version and path, since one fixture checks many
  // versions.
  SCOPED_TRACE(where + " " + w.path);
  EXPECT_EQ(got.os, w.os);
  EXPECT_EQ(got.kind_bits, w.kind_bits);
  EXPECT_EQ(got.packing, w.packing);
  EXPECT_EQ(got.spare, w.spare);
  EXPECT_FLOAT_EQ(got.dl_size, w.dl);
  EXPECT_FLOAT_EQ(got.install_size, w.inst);
  EXPECT_EQ(got.signature, w.sig);
  EXPECT_EQ(got.path, w.path);
  // Only ins_src_disc takes disc_src2; every other source takes disc_src1.
  EXPECT_EQ(got.disc, src == ins_src_disc ? w.disc_src2 : w.disc_src1);
  EXPECT_EQ(got.is_scenery, w.is_scenery);
  EXPECT_EQ(got.lon0, w.lon0);
  EXPECT_EQ(got.lat0, w.lat0);
  EXPECT_EQ(got.lon1, w.lon1);
  EXPECT_EQ(got.lat1, w.lat1);
  // The install engine's fields start empty.
  EXPECT_EQ(got.ondisk_signature, "");
  EXPECT_EQ(got.unchanged, 0);
  EXPECT_EQ(got.to_install, 0);
  EXPECT_EQ(got.to_delete, 0);
  EXPECT_EQ(got.progress_start, 0.0f);
}

void expect_catalogue(const sim_info_struct& info,
                      const std::vector<std::vector<want_version>>& want, ins_data_src src) {
  // ASSERT rather than EXPECT: on a size mismatch the helper returns before the loops could index
  // past either vector.
  ASSERT_EQ(info.files.size(), want.size());
  for (size_t h = 0; h < want.size(); ++h) {
    ASSERT_EQ(info.files[h].versions.size(), want[h].size()) << "history " << h;
    for (size_t v = 0; v < want[h].size(); ++v)
      expect_version(info.files[h].versions[v], want[h][v], src,
                     "history " + std::to_string(h) + " version " + std::to_string(v));
  }
}

// Version 1004: a byte-order mark, leading blanks, DIR alone (not a DIR line),
// DIR with one blank (empty prefix), paths with inner and trailing blanks,
// the scanners' number quirks (12a is 169, -+5 is 5, 3.-5 is -3.5), flags
// above eight bits, version histories, GONE, a repeated path after another,
// DISK, an unknown keyword and no final line end.
const std::string k_manifest_1004 =
    "\xEF\xBB\xBFI\n"
    "1004 version with free text\n"
    "INSTALLER and more\n"
    "DIR Resources/\n"
    "FILE 64 0 0 0 0 0 0.1 0.001 " +
    k_md5_a +
    " hello.txt\n"
    "FILE 64 0 0 0 0 0 0.2 0.006 " +
    k_md5_b +
    " hello.txt\n"
    "FILE 192 7 0 0 0 0 0.3 0.014 " +
    k_md5_a +
    " shaders/a.glsl\r\n"
    "  FILE 0 0 0 0 0 0 0.007 0.007 " +
    k_md5_b +
    " my notes.txt  \n"
    "\n"
    "DIR\n"
    "FILE 67 0 0 0 0 0 0.2 0.006 " +
    k_md5_b +
    " bin/tool\n"
    "DIR \n"
    "FILE 56 0 6 13 6 13 0.006 0.006 " +
    k_md5_b +
    " Global Scenery/+40-120.dsf\n"
    "FILE 64 0 0 0 0 0 0.1 0.1 " +
    k_md5_a +
    " old/obsolete.txt\n"
    "FILE 64 0 0 0 0 0 0 0 GONE old/obsolete.txt\n"
    "DISK 2\n"
    "FILE 457 0 0 0 0 0 1 1 " +
    k_md5_b +
    " mac/only.dat\n"
    "FILE\t12a -+5 1 2 3 4 3.-5 .5 " +
    k_md5_b +
    " quirks/x\n"
    "XYZZY FILE 64 0 0 0 0 0 1 1 " +
    k_md5_b +
    " never/read\n"
    "DIR Custom Data/ \n"
    "FILE 64 0 0 0 0 0 0.1 0.1 " +
    k_md5_a +
    " hello.txt\n"
    "DIR Resources/\n"
    "FILE 64 0 0 0 0 0 0.1 0.001 " +
    k_md5_a +
    " hello.txt\n"
    "FILE 64 0 0 0 0 0 1 1 " +
    k_md5_a + " last/no line end";

const std::vector<std::vector<want_version>> k_want_1004 = {
    {{0, 0, 0x40, 0, 0.1f, 0.001f, k_md5_a, "Resources/hello.txt", -1, 0, 0, 0, 0, 0, 0},
     {0, 0, 0x40, 0, 0.2f, 0.006f, k_md5_b, "Resources/hello.txt", -1, 0, 0, 0, 0, 0, 0}},
    {{0, 0, 0xC0, 7, 0.3f, 0.014f, k_md5_a, "Resources/shaders/a.glsl", -1, 0, 0, 0, 0, 0, 0}},
    {{0, 0, 0, 0, 0.007f, 0.007f, k_md5_b, "Resources/my notes.txt  ", -1, 0, 0, 0, 0, 0, 0}},
    {{3, 0, 0x40, 0, 0.2f, 0.006f, k_md5_b, "Resources/bin/tool", -1, 0, 0, 0, 0, 0, 0}},
    {{0, 0x30, 0, 0, 0.006f, 0.006f, k_md5_b, "Global Scenery/+40-120.dsf", -1, 0, 1, 6, 13, 6,
      13}},
    {{0, 0, 0x40, 0, 0.1f, 0.1f, k_md5_a, "old/obsolete.txt", -1, 0, 0, 0, 0, 0, 0},
     {0, 0, 0x40, 0, 0.0f, 0.0f, "GONE", "old/obsolete.txt", -1, 0, 0, 0, 0, 0, 0}},
    {{1, 0, 0xC0, 0, 1.0f, 1.0f, k_md5_b, "mac/only.dat", -1, 2, 1, 0, 0, 0, 0}},
    {{1, 0x20, 0x80, 5, -3.5f, 0.5f, k_md5_b, "quirks/x", -1, 2, 1, 1, 2, 3, 4}},
    {{0, 0, 0x40, 0, 0.1f, 0.1f, k_md5_a, "Custom Data/ hello.txt", -1, 2, 0, 0, 0, 0, 0}},
    {{0, 0, 0x40, 0, 0.1f, 0.001f, k_md5_a, "Resources/hello.txt", -1, 2, 0, 0, 0, 0, 0}},
    {{0, 0, 0x40, 0, 1.0f, 1.0f, k_md5_a, "Resources/last/no line end", -1, 2, 0, 0, 0, 0, 0}},
};

// Version 1000: os clamped, zip unless the path marks scenery; scenery is raw
// with kind 0x30 and its block from the file name when that name is valid.
const std::string k_manifest_1000 =
    "I\n"
    "1000 version\n"
    "INSTALLER\n"
    "FILE 9 7 0 1.5 2.0 " +
    k_md5_b +
    " Resources/hello.txt\n"
    "FILE 0 -2 4 1.2 1.2 " +
    k_md5_b +
    " Global Scenery/Earth nav data/+40-120/+40-120.dsf\n"
    "FILE 0 0 0 1 1 " +
    k_md5_b +
    " Global Scenery/Earth nav data/+90+000/+95+000.dsf\n"
    "DISK 3\n"
    "FILE 0 2 0 1 1 " +
    k_md5_b +
    " Custom/-global overlays-/readme.txt\n"
    "FILE 0 1 0 1 1 " +
    k_md5_b +
    " Custom/default scenery/DSF 820/-10+020.dsf\n"
    "FILE 0 1 0 1 1 " +
    k_md5_b + " Custom/global scenery/+40-120.dsf\n";

// The line holding 9 and 7 is expected with os 3, the one holding -2 with os 0. Files under Global
// Scenery, -global overlays- and default scenery are raw kind 0x30, while Custom/global scenery
// stays packed 0x40 with no block. The blocks follow find_sector: -10+020 gives lon 20 and lat 8,
// and +95+000 fails at row 18, so it keeps is_scenery 0.
const std::vector<std::vector<want_version>> k_want_1000 = {
    {{3, 0, 0x40, 0, 1.5f, 2.0f, k_md5_b, "Resources/hello.txt", -1, 0, 0, 0, 0, 0, 0}},
    {{0, 0x30, 0, 4, 1.2f, 1.2f, k_md5_b, "Global Scenery/Earth nav data/+40-120/+40-120.dsf", -1,
      0, 1, 6, 13, 6, 13}},
    {{0, 0x30, 0, 0, 1.0f, 1.0f, k_md5_b, "Global Scenery/Earth nav data/+90+000/+95+000.dsf", -1,
      0, 0, 0, 0, 0, 0}},
    {{2, 0x30, 0, 0, 1.0f, 1.0f, k_md5_b, "Custom/-global overlays-/readme.txt", -1, 3, 0, 0, 0, 0,
      0}},
    {{1, 0x30, 0, 0, 1.0f, 1.0f, k_md5_b, "Custom/default scenery/DSF 820/-10+020.dsf", -1, 3, 1,
      20, 8, 20, 8}},
    {{1, 0, 0x40, 0, 1.0f, 1.0f, k_md5_b, "Custom/global scenery/+40-120.dsf", -1, 3, 0, 0, 0, 0,
      0}},
};

// One release's manifest for the fitting test: path -> its versions'
// signatures, oldest first.
sim_info_struct release_of(
    const std::vector<std::pair<std::string, std::vector<std::string>>>& files, int os = 0) {
  // Each path becomes one history whose versions carry the given signatures in order, all with the
  // same os; every other field keeps its default.
  sim_info_struct r;
  for (const auto& [path, signatures] : files) {
    file_history_struct h;
    for (const std::string& sig : signatures) {
      file_version_struct v;
      v.path = path;
      v.signature = sig;
      v.os = os;
      h.versions.push_back(v);
    }
    r.files.push_back(h);
  }
  return r;
}

// The releases a copy's files fit best: the fewest files at a version the
// release does not know (what the install would ask about as modified), then
// the most at its current version; absent files, files not checked and files
// of another system count for none; equal fits are all returned.
TEST(ReleaseFit, TheFewestFilesUnknownThenTheMostCurrent) {
  ins_filter_t filter;
  filter.sim = true;
  filter.scenery = false;
  // Under this filter, the expectations below treat the os-2 versions of `windows` as if they were
  // absent.
  filter.os = 3;
  // demo: a1 b1 c; full: a2 (knows a1) b2 (knows b1) c d.
  const sim_info_struct demo = release_of({{"a", {"a1"}}, {"b", {"b1"}}, {"c", {"c"}}});
  const sim_info_struct full =
      release_of({{"a", {"a1", "a2"}}, {"b", {"b1", "b2"}}, {"c", {"c"}}, {"d", {"d"}}});
  const sim_info_struct windows = release_of({{"a", {"a9"}}, {"b", {"b9"}}}, 2);
  // Index 0 is demo and index 1 is full; the best lists in the rows name these indexes.
  const std::vector<sim_info_struct> two = {demo, full};
  struct row {
    const char* name;
    // Path to the signature found in the copy; "NONE" stands for a file that is absent.
    std::map<std::string, std::string> found;
    std::vector<size_t> best;
  } rows[] = {
      {"a whole demo", {{"a", "a1"}, {"b", "b1"}, {"c", "c"}}, {0}},
      {"an update cut short", {{"a", "a2"}, {"b", "b1"}, {"c", "c"}}, {1}},
      {"a file of the full release only", {{"c", "c"}, {"d", "d"}}, {1}},
      {"files both hold alike", {{"c", "c"}}, {0, 1}},
      {"absent files", {{"a", "NONE"}, {"d", "NONE"}, {"c", "c"}}, {0, 1}},
      {"nothing checked", {}, {0, 1}},
      {"a file changed by the user", {{"a", "x"}, {"b", "b1"}, {"c", "c"}}, {0}},
      {"a changed file and the full release's", {{"a", "a2"}, {"b", "x"}}, {1}},
  };
  // Worked case "an update cut short": a2 is unknown to demo but current in full, and full knows
  // b1 as an older version. That gives demo one unknown file and full none, so full wins although
  // demo has more current files. In "a changed file and the full release's", x is unknown to both
  // and a2 only to demo, so the count is 2 against 1 and full wins.
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(ins_best_fitting_releases(two, r.found, filter), r.best);
  }
  // Another system's files say nothing of the release: they fit both alike.
  EXPECT_EQ(ins_best_fitting_releases({windows, demo}, {{"c", "c"}}, filter),
            (std::vector<size_t>{1}));
  // With a at x, windows counts no unknown file while full counts one, so windows (index 0) wins
  // on the first rule alone.
  EXPECT_EQ(ins_best_fitting_releases({windows, full}, {{"a", "x"}}, filter),
            (std::vector<size_t>{0}));
  // With no releases nothing is returned, whatever was found.
  EXPECT_TRUE(ins_best_fitting_releases({}, {{"a", "a1"}}, filter).empty());
}

}  // namespace

TEST(Manifest, ReadsBothVersionsForEitherSource) {
  temp_folder tmp;
  struct fixture {
    std::string name, bytes;
    int version;
    const std::vector<std::vector<want_version>>* want;
  } fixtures[] = {
      {"v1004.txt", k_manifest_1004, 1004, &k_want_1004},
      {"v1000.txt", k_manifest_1000, 1000, &k_want_1000},
  };
  for (const fixture& f : fixtures) {
    const std::string path = tmp.write(f.name, f.bytes);
    // Each manifest is read once per source; only the disc numbers should differ between the two
    // reads.
    for (ins_data_src src : {ins_src_mirrors, ins_src_disc}) {
      SCOPED_TRACE(f.name + " source " + std::to_string(src));
      sim_info_struct info;
      // These prefilled fields show what the reader keeps (release_folder, disc_root) and what it
      // replaces: the three stale histories and the stale reason.
      info.release_folder = "kept";
      info.disc_root = "/media/x/";
      info.files.resize(3);  // whatever was there goes
      std::string why = "stale";
      EXPECT_EQ(UTL_read_directory(path, info, src, &why), k_dir_ok);
      // A successful read clears the reason.
      EXPECT_EQ(why, "");
      EXPECT_EQ(info.version, f.version);
      EXPECT_EQ(info.source, src);
      EXPECT_EQ(info.release_folder, "kept");
      EXPECT_EQ(info.disc_root, "/media/x/");
      expect_catalogue(info, *f.want, src);
    }
  }
}

TEST(Manifest, MissingOrForeignFilesAreRejectedWithEmptyCatalogue) {
  temp_folder tmp;
  const std::string body = "FILE 64 0 0 0 0 0 1 1 " + k_md5_a + " a.txt\n";
  struct bad_case {
    const char* what;
    std::string bytes;  // empty name: no file at all
    int expect;
  } cases[] = {
      {"missing", "", k_dir_cannot_open},
      {"empty file", "\x01", k_dir_bad_header},
      {"server list", "I\n1000 version\nSERVERS\n" + body, k_dir_bad_header},
      {"type word on the version line", "I\n1004 INSTALLER\n" + body, k_dir_bad_header},
      {"version 1001", "I\n1001 version\nINSTALLER\n" + body, k_dir_bad_header},
      {"type word runs on", "I\n1004 version\nINSTALLERS\n" + body, k_dir_bad_header},
      {"binary header", std::string("i\xEC\x03\0\0", 5) + body, k_dir_bad_header},
      {"HTML error page",
       "<html><head><title>404 Not Found</title></head>\n<body>Not Found</body></html>\n",
       k_dir_bad_header},
      {"truncated in the header", "I\n100", k_dir_bad_header},
  };
  // Gives each written manifest its own file name.
  int n = 0;
  for (const bad_case& c : cases) {
    // The header these rows break: a line "I", then a line starting with 1000 or 1004, then a
    // separate line whose first word is exactly INSTALLER. A version of 1001, a SERVERS type, a
    // word like INSTALLERS, a binary or HTML start and a file cut inside the header all give
    // k_dir_bad_header.
    SCOPED_TRACE(c.what);
    // Rows with no bytes read this never-written name, which gives the missing-file case. The
    // "empty file" row is picked by its name so that it gets a real file with no bytes.
    std::string path = tmp.path("none.txt");
    if (std::string(c.what) == "empty file")
      path = tmp.write("empty.txt", "");
    else if (!c.bytes.empty())
      path = tmp.write("bad" + std::to_string(n++) + ".txt", c.bytes);
    sim_info_struct info;
    // Version and files start filled in, so the checks show that a failed read clears them rather
    // than leaving them as they were.
    info.version = 1004;
    info.files.resize(2);
    std::string why;
    EXPECT_EQ(UTL_read_directory(path, info, ins_src_mirrors, &why), c.expect);
    EXPECT_EQ(info.version, 0);
    EXPECT_TRUE(info.files.empty());
    EXPECT_NE(why.find(path), std::string::npos) << why;
  }
}

TEST(Manifest, PathsThatCouldLeaveTheInstallationAreRefused) {
  temp_folder tmp;
  const std::string good = "FILE 64 0 0 0 0 0 1 1 " + k_md5_a + " fine.txt\n";
  struct hostile {
    const char* what;
    std::string lines;
    std::string bad_path;
    const char* reason;
    bool at_end = false;  // the file ends right after these lines
  } cases[] = {
      {"parent component", "FILE 64 0 0 0 0 0 1 1 " + k_md5_a + " ../evil.txt\n", "../evil.txt",
       "'..'"},
      {"parent inside", "FILE 64 0 0 0 0 0 1 1 " + k_md5_a + " a/../../evil\n", "a/../../evil",
       "'..'"},
      {"parent from DIR", "DIR ../\nFILE 64 0 0 0 0 0 1 1 " + k_md5_a + " evil\n", "../evil",
       "'..'"},
      {"current component", "FILE 64 0 0 0 0 0 1 1 " + k_md5_a + " ./a\n", "./a", "'.'"},
      {"trailing dot", "FILE 64 0 0 0 0 0 1 1 " + k_md5_a + " a/.\n", "a/.", "'.'"},
      {"absolute", "FILE 64 0 0 0 0 0 1 1 " + k_md5_a + " /etc/passwd\n", "/etc/passwd",
       "absolute"},
      {"absolute from DIR", "DIR /tmp/\nFILE 64 0 0 0 0 0 1 1 " + k_md5_a + " x\n", "/tmp/x",
       "absolute"},
      {"empty component", "FILE 64 0 0 0 0 0 1 1 " + k_md5_a + " a//b\n", "a//b",
       "empty component"},
      {"backslash", "FILE 64 0 0 0 0 0 1 1 " + k_md5_a + " a\\..\\b\n", "a\\..\\b", "backslash"},
      {"control character",
       "FILE 64 0 0 0 0 0 1 1 " + k_md5_a +
           " a\x1b"
           "b\n",
       "a\x1b"
       "b",
       "control"},
      {"tab inside", "FILE 64 0 0 0 0 0 1 1 " + k_md5_a + " a\tb\n", "a\tb", "control"},
      {"empty path", "FILE 64 0 0 0 0 0 1 1 " + k_md5_a + "\n", "", "empty"},
      {"line cut short", "DIR x/\nFILE 64 0 0", "x/", "ends early", true},
      {"truncated mid-line", "FILE 64 0 0 0 0 0 1 1\n", "", "ends early"},
  };
  int n = 0;
  for (const hostile& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path =
        tmp.write("m" + std::to_string(n++) + ".txt",
                  "I\n1004 version\nINSTALLER\n" + good + c.lines + (c.at_end ? "" : good));
    for (ins_data_src src : {ins_src_mirrors, ins_src_disc}) {
      sim_info_struct info;
      std::string why;
      EXPECT_EQ(UTL_read_directory(path, info, src, &why), k_dir_unsafe_path);
      EXPECT_EQ(info.version, 0);
      EXPECT_TRUE(info.files.empty());
      EXPECT_NE(why.find(path), std::string::npos) << why;
      // Shown with its control bytes escaped.
      EXPECT_NE(why.find("'" + skyrend_log_escape(c.bad_path) + "'"), std::string::npos) << why;
      // Every byte of the reason must be 0x20 or above. The cast keeps UTF-8 bytes from reading as
      // negative, so only unescaped control bytes such as newline, tab or ESC fail.
      for (const char ch : why) EXPECT_GE(static_cast<unsigned char>(ch), 0x20u) << why;
      EXPECT_NE(why.find(c.reason), std::string::npos) << why;
    }
  }
}

TEST(Manifest, SafePathCheckAcceptsOrdinaryNames) {
  // Only components that are exactly '.' or '..' are refused, so '..a', 'b..', '.hidden' and '...'
  // pass, as do trailing blanks and UTF-8 names.
  for (const char* ok : {"a", "Resources/my notes.txt  ", "Global Scenery/+40-120.dsf", "..a/b..",
                         ".hidden/x", "a/...", "\xE6\x97\xA5\xE6\x9C\xAC/x"})
    EXPECT_EQ(UTL_unsafe_install_path(ok), "") << ok;
}

// Each way out names its reason, whichever separator makes it.
TEST(Manifest, SafePathCheckRefusesEveryWayOut) {
  const struct {
    const char* path;
    const char* why;
  } cases[] = {
      {"", "is empty"},
      {"/a", "is absolute"},
      {"/", "is absolute"},
      {"a/", "has an empty component"},
      {"a//b", "has an empty component"},
      {"a/b//", "has an empty component"},
      {".", "has a '.' component"},
      {"a/./b", "has a '.' component"},
      {"..", "has a '..' component"},
      {"a/b/..", "has a '..' component"},
      {"a/../b/", "has a '..' component"},  // the first component at fault names the reason
      {"a//../b", "has an empty component"},
  };
  // '/' alone reports absolute, not empty, so the absolute check comes before the checks of
  // components.
  for (const auto& c : cases) EXPECT_EQ(UTL_unsafe_install_path(c.path), c.why) << c.path;
}

TEST(Manifest, FindSectorReadsTheBlockFromTheName) {
  struct sector_case {
    const char* path;
    bool ok;
    int lon, lat;  // checked when ok
  } cases[] = {
      {"+40-120.dsf", true, 6, 13},
      {"Global Scenery/Earth nav data/+40-120/+40-120.dsf", true, 6, 13},
      {"Earth nav data/+40-120/", true, 6, 13},
      {"-90-180.dsf", true, 0, 0},
      {"+89+179.dsf", true, 35, 17},
      {"-95+000.dsf", true, 18, 0},  // -5 / 10 truncates to row 0
      {"+95+000.dsf", false, 0, 0},  // row 18
      {"+40+185.dsf", false, 0, 0},  // column 36
      {"+4-120.dsf", false, 0, 0},
      {"+40-12.dsf", false, 0, 0},
      {"40-120x.dsf", false, 0, 0},
      {"+40-12", false, 0, 0},
      {"", false, 0, 0},
  };
  // The name holds a sign and two digits, then a sign and three digits. +40-120 gives lon
  // (-120+180)/10 = 6 and lat (40+90)/10 = 13; +89+179 gives 35 and 17, the largest accepted. The
  // name may be a file or a folder anywhere in the path.
  for (const sector_case& c : cases) {
    // Both outputs start at -7, so any output the call leaves unwritten fails the comparison.
    int lon = -7, lat = -7;
    EXPECT_EQ(find_sector(&lon, &lat, c.path), c.ok) << c.path;
    if (c.ok) {
      EXPECT_EQ(lon, c.lon) << c.path;
      EXPECT_EQ(lat, c.lat) << c.path;
    }
  }
  // Only lat is checked here, since its row of 18 is what makes the name fail.
  int lon = 0, lat = 0;
  EXPECT_FALSE(find_sector(&lon, &lat, "+95+000.dsf"));
  EXPECT_EQ(lat, 18);  // written even though rejected
}

TEST(Manifest, StrToIntAcceptsASignAndUpToNineDigits) {
  struct int_case {
    const char* text;
    int value;
  } cases[] = {
      {"", -1},
      {"1a", -1},
      {"1234567890", -1},
      {"+007", 7},
      {"-45", -45},
      {"123456789", 123456789},
      {"-123456789", -123456789},
      {"+", -1},
      {"-", -1},
      {"0", 0},
      {"--5", -1},
      {" 5", -1},
  };
  // At most one leading sign and one to nine digits are accepted; a ten-digit number, a lone or
  // doubled sign, a blank or any other byte gives -1.
  for (const int_case& c : cases) EXPECT_EQ(str_to_int(c.text), c.value) << "'" << c.text << "'";
}

TEST(ManifestDeathTest, PathWithoutAFileRaisesTheErrorAlert) {
  // The threadsafe style runs the dying statement in a freshly started copy of the test binary
  // instead of a plain fork of this process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  temp_folder tmp;
  // The last path ends in '/', so with the DIR prefix it names Resources/shaders/ and no file.
  const std::string path =
      tmp.write("m.txt", "I\n1004 version\nINSTALLER\nDIR Resources/\nFILE 64 0 0 0 0 0 1 1 " +
                             k_md5_a + " shaders/\n");
  // The pattern's (.|\n)* lets the prefixed path appear lines after the alert text.
  EXPECT_EXIT(
      {
        sim_info_struct info;
        (void)UTL_read_directory(path, info, ins_src_mirrors);
      },
      testing::ExitedWithCode(1), "found a path that has no file!(.|\n)*Resources/shaders/");
}
