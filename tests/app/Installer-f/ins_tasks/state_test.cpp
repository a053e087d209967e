// The install logic's shared helpers: the folder part of a path, the
// wanted-entry rule, the error logger, and the file-system flush.
#include <gtest/gtest.h>

#include "app/Installer-f/ins_tasks/ins_decompressor.h"
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "app/Installer-f/utils/ins_beneath.h"
#include "app/Installer-f/utils/ins_state.h"
#include "core/utils/log.h"
#include "core/utils/log_internal.h"
#include "core/utils/runtime_records.h"
#include "support/scratch_dir.h"
#include "test_log.h"

namespace {

TEST(InsState, GetPathWithPath) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"A/B/c.txt", "A/B/"}, {"A/B/", "A/"},
      {"A/", "A/"},          {"/", "/"},
      {"name", ""},          {"", ""},
      {"/a", "/"},           {"ab/", ""},
      {"x//", "x/"},         {"Global Scenery/x y/", "Global Scenery/"},
  };
  for (const auto& c : cases) {
    std::string out = "stale";
    get_path_with_path(out, c.in);
    EXPECT_EQ(out, c.out) << "'" << c.in << "'";
  }
}

TEST(InsState, WantedRule) {
  const int saved_os = stg.os, saved_sim = g_want_sim, saved_scenery = g_want_scenery;
  struct row {
    int os, scenery;  // the entry's current version
    int stg_os, want_sim, want_scenery;
    bool wanted;
  };
  const row rows[] = {
      {3, 1, 3, 1, 1, true}, {3, 1, 3, 1, 0, false}, {0, 1, 1, 0, 1, true}, {2, 1, 3, 1, 1, false},
      {0, 0, 3, 1, 0, true}, {0, 0, 3, 0, 1, false}, {1, 0, 1, 1, 1, true}, {1, 0, 3, 1, 1, false},
      {3, 0, 3, 1, 0, true}, {2, 0, 0, 1, 1, false},  // stg.os 0 admits only os-0 entries
  };
  for (const row& r : rows) {
    file_history_struct h;
    file_version_struct old;
    old.os = r.os == 0 ? 2 : 0;  // an older version that would decide otherwise
    old.is_scenery = !r.scenery;
    file_version_struct cur;
    cur.os = r.os;
    cur.is_scenery = r.scenery;
    cur.kind_bits = 0x30;  // plays no part
    h.versions = {old, cur};
    stg.os = r.stg_os;
    g_want_sim = r.want_sim;
    g_want_scenery = r.want_scenery;
    EXPECT_EQ(ins_is_wanted(h), r.wanted)
        << r.os << " " << r.scenery << " " << r.stg_os << " " << r.want_sim << r.want_scenery;
  }
  EXPECT_FALSE(ins_is_wanted(file_history_struct{}));
  stg.os = saved_os;
  g_want_sim = saved_sim;
  g_want_scenery = saved_scenery;
}

// The installation folder keeps one closing "/" however it is given (a
// copy's registry line or a chooser's answer may lack it), and an empty one
// stays empty (none chosen), so a path built on it names an entry inside it.
TEST(InsState, DestinationKeepsItsClosingSlash) {
  const std::string saved = dest_dir_path;
  const struct {
    const char* given;
    const char* kept;
  } cases[] = {
      {"/inst/copy", "/inst/copy/"},
      {"/inst/copy/", "/inst/copy/"},
      {"/", "/"},
      {"copy", "copy/"},
      {"/a b/x.y", "/a b/x.y/"},
      {"", ""},
  };
  for (const auto& c : cases) {
    dest_dir_path = "/stale/";
    dest_dir_path = std::string(c.given);
    EXPECT_EQ(dest_dir_path, std::string(c.kept)) << "'" << c.given << "'";
  }
  dest_dir_path = saved;
}

// On the test process's one log file, shared with the other stage tests, so
// that running them all in one process leaves the log where they expect it.
class LogErr : public ::testing::Test {
 protected:
  void SetUp() override { ins_test::log_file::get().take(); }
  // What reached the file since the last look (the logger flushes by itself).
  std::string file_now() { return ins_test::log_file::get().take_unflushed(); }
};

TEST_F(LogErr, WritesOneErrorLineAndFlushes) {
  ins_err e;
  e.set(err_from_errno(EACCES), "/inst/Resources/a.txt", INS_ERR_DISK, 943);
  log_err(e);
  const std::string text = file_now();  // no flush by the test: the logger's own
  const std::string want =
      "E/INS: Error processing /inst/Resources/a.txt: " + error_str(err_from_errno(EACCES)) +
      " (ins_tasks:943)\n";
  EXPECT_NE(text.find(want), std::string::npos) << text;
  EXPECT_EQ(text.find('\n'), text.size() - 1) << "exactly one line";
}

TEST_F(LogErr, SuccessAndCancellationWriteNothing) {
  ins_err ok;
  log_err(ok);
  ins_err cancelled;
  cancelled.set(err_from_errno(ECANCELED), "http://m/x.zip", INS_ERR_NETWORK, 295);
  log_err(cancelled);
  skyrend_log_flush();
  EXPECT_EQ(file_now(), "");
  ins_err other;
  other.set(err_make(ERR_FAMILY_HTTP, 404), "http://m/y.zip", INS_ERR_NETWORK, 317);
  log_err(other);
  EXPECT_NE(file_now().find("Error processing http://m/y.zip: "), std::string::npos);
}

// The log's note (a body refused as too large, a computed digest) follows the
// subject after a "-", in the log alone; set() replaces the whole block, its
// note included.
TEST_F(LogErr, WritesItsNoteAfterThePathAndSetClearsIt) {
  ins_err e;
  e.set(ERR_OWN_CORRUPT_CONTENTS, "http://m/x.zip", INS_ERR_NETWORK, 320);
  e.log_note = "TOO-LARGE";
  log_err(e);
  std::string text = file_now();
  EXPECT_NE(text.find("Error processing http://m/x.zip-TOO-LARGE: "), std::string::npos) << text;
  e.set(err_make(ERR_FAMILY_HTTP, 404), "http://m/y.zip", INS_ERR_NETWORK, 317);
  EXPECT_EQ(e.log_note, "");
  log_err(e);
  text = file_now();
  EXPECT_NE(text.find("Error processing http://m/y.zip: "), std::string::npos) << text;
}

TEST(InsSync, FlushesTheFileSystemOfAFolder) {
  skr_test::scratch_dir dir;
  EXPECT_EQ(ins_sync_filesystem(dir.path() + "/"), 0u);
  EXPECT_EQ(ins_sync_filesystem(dir / "missing/"), err_from_errno(ENOENT));
}

}  // namespace

// Paths and addresses come from manifests and mirrors: their control bytes are
// escaped, so one error stays one line and nothing reaches a terminal raw.
TEST_F(LogErr, OutsideTextIsEscaped) {
  const std::string path = std::string("Res\n0:00:00.000 E/INS: forged\x1b[2J\r\0x.txt", 40);
  ins_err e;
  e.set(ERR_OWN_CORRUPT_CONTENTS, path, INS_ERR_ARCHIVE, 765);
  log_err(e);
  log_raw_zip_err(
      "http://m/\x07"
      "bell.zip",
      ins_bytes{'P', 'K'});
  skyrend_log_flush();
  const std::string text = file_now();
  EXPECT_NE(
      text.find(
          "E/INS: Error processing Res\\x0a0:00:00.000 E/INS: forged\\x1b[2J\\x0d\\x00x.txt: "),
      std::string::npos)
      << text;
  EXPECT_NE(text.find("E/INS: http://m/\\x07bell.zip: Original DL blob size: 2"), std::string::npos)
      << text;
  for (const char c : text)
    EXPECT_TRUE(c == '\n' || static_cast<unsigned char>(c) >= 0x20) << int(c);
  size_t lines = 0;
  for (const char c : text) lines += c == '\n';
  EXPECT_EQ(lines, 3u);
}
