#include <gtest/gtest.h>
#include <fcntl.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "core/installer/ins_catalog.h"
#include "core/installer/ins_registry.h"
#include "core/utils/log.h"
#include "support/child_process.h"
#include "support/scratch_dir.h"

using skr_test::read_file;
using skr_test::write_file;

namespace {

class Registry : public ::testing::Test {
 protected:
  skr_test::scratch_dir dir;
  std::string config, registry, log_file;

  void SetUp() override {
    ASSERT_TRUE(dir.ok());
    config = dir / "config";
    ASSERT_EQ(mkdir(config.c_str(), 0700), 0);
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    registry = config + "/skyrend_install_10.txt";
    log_file = dir / "log.txt";
    xer.open(log_file);
  }
  void TearDown() override {
    if (xer.is_open()) xer.close();
    unsetenv("XDG_CONFIG_HOME");
  }
  std::string make_copy(const std::string& name) {
    std::string p = dir / name;
    mkdir(p.c_str(), 0755);
    return p + "/";
  }
  std::string log_text() {
    xer.flush();
    return read_file(log_file);
  }
  static std::vector<std::string> located() {
    std::vector<std::string> v = {"stale entry"};
    UTL_locate_all_skyrends(v);
    return v;
  }
};

TEST_F(Registry, NoFileGivesNothingAndRegisteringCreatesOneLine) {
  EXPECT_TRUE(located().empty());
  EXPECT_NE(access(registry.c_str(), F_OK), 0);  // reading writes nothing

  std::string a = make_copy("Skyrend 10 Demo");
  UTL_register_skyrend(a);
  UTL_register_skyrend(a);
  EXPECT_EQ(read_file(registry), a + "\n");
  EXPECT_EQ(located(), std::vector<std::string>{a});

  // Exact comparison: without its "/" it is another line.
  std::string no_slash = a.substr(0, a.size() - 1);
  UTL_register_skyrend(no_slash);
  EXPECT_EQ(read_file(registry), a + "\n" + no_slash + "\n");
  EXPECT_EQ(located(), (std::vector<std::string>{a, no_slash}));
}

// A write cut short (the file-size limit standing in for a full disk) keeps
// the registry as it was, with no cut-off line and no temporary file beside
// it; the next write adds the line.
TEST_F(Registry, ACutShortWriteKeepsTheRegistryWhole) {
  const std::string a = make_copy("A");
  UTL_register_skyrend(a);
  const std::string before = read_file(registry);
  const std::string b = make_copy(std::string(100, 'b'));
  EXPECT_EQ(
      skr_test::run_with_file_size_limit(before.size() + 10, [&] { UTL_register_skyrend(b); }), 0);
  EXPECT_EQ(read_file(registry), before);
  EXPECT_EQ(skr_test::names_in(config), std::vector<std::string>{"skyrend_install_10.txt"});
  UTL_register_skyrend(b);
  EXPECT_EQ(read_file(registry), before + b + "\n");
}

TEST_F(Registry, ReadsLinesWrittenElsewhere) {
  std::string a = make_copy("a"), b = make_copy("b with blanks  ");
  std::string gone = dir / "deleted/";
  std::string file = a + "\r\n" + "\n" + gone + "\n" + b + "\n" + a + "\n" + "relative/nowhere\n" +
                     b;  // last line without its line feed
  ASSERT_TRUE(write_file(registry, file));

  EXPECT_EQ(located(), (std::vector<std::string>{a, b, a, b}));

  // A CR LF line matches; a deleted folder's line stays and matches too.
  UTL_register_skyrend(a);
  UTL_register_skyrend(gone);
  EXPECT_EQ(read_file(registry), file);
}

TEST_F(Registry, RegisteringAfterAnUnendedLastLineKeepsBothLines) {
  // Last lines without a line feed, as other programs write them: the new
  // folder goes on a line of its own and is found afterwards.
  const std::string endings[] = {"\x08", "\r", std::string("x\0", 2), "\n"};
  for (const std::string& last : endings) {
    std::string a = make_copy("a"), b = make_copy("b");
    ASSERT_TRUE(write_file(registry, a + "\n" + last));
    UTL_register_skyrend(b);
    const std::string sep = last.back() == '\n' ? "" : "\n";
    EXPECT_EQ(read_file(registry), a + "\n" + last + sep + b + "\n");
    EXPECT_EQ(located(), (std::vector<std::string>{a, b}));
  }
}

TEST_F(Registry, OverlongLinesAreSkippedWholeNotSplit) {
  std::string a = make_copy("a");
  // A foreign line of 3000 bytes whose tail, read in pieces, would name a
  // real folder.
  std::string longline = std::string(3000 - a.size(), '/') + a;
  ASSERT_TRUE(write_file(registry, longline + "\n" + a + "\n"));
  EXPECT_EQ(located(), std::vector<std::string>{a});
  EXPECT_NE(log_text().find("WARNING: skipping a line of 3000 bytes"), std::string::npos);

  // The longest path that fits is read back.
  std::string deep = dir.path();
  while (deep.size() + 50 < k_registry_max_path) {
    deep += "/" + std::string(40, 'd');
    ASSERT_EQ(mkdir(deep.c_str(), 0755), 0);
  }
  deep += "/" + std::string(k_registry_max_path - deep.size() - 2, 'e');
  ASSERT_EQ(mkdir(deep.c_str(), 0755), 0);
  deep += "/";
  ASSERT_EQ(deep.size(), k_registry_max_path);
  UTL_register_skyrend(deep);
  EXPECT_EQ(located(), (std::vector<std::string>{a, deep}));
}

TEST_F(Registry, HostileFoldersAreRefused) {
  std::string a = make_copy("a");
  UTL_register_skyrend(a);
  const std::string hostile[] = {
      a + "\n/etc/",
      a + "\r",
      std::string("/tmp/\0x/", 8),
      "/" + std::string(k_registry_max_path, 'x'),
  };
  for (const std::string& h : hostile) UTL_register_skyrend(h);
  EXPECT_EQ(read_file(registry), a + "\n");
  std::string log = log_text();
  size_t count = 0;
  for (size_t p = log.find("unable to register"); p != std::string::npos;
       p = log.find("unable to register", p + 1))
    ++count;
  EXPECT_EQ(count, 4u);
}

TEST_F(Registry, MissingConfigFolderIsMade) {
  std::string fresh = dir / "fresh";
  setenv("XDG_CONFIG_HOME", fresh.c_str(), 1);
  std::string a = make_copy("a");
  UTL_register_skyrend(a);
  EXPECT_EQ(read_file(fresh + "/skyrend_install_10.txt"), a + "\n");
  struct stat st;
  ASSERT_EQ(stat(fresh.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(Registry, UnwritableRegistryIsLogged) {
  // A folder where the registry should be: it can be neither read as lines
  // nor appended to, whoever runs the test.
  ASSERT_EQ(mkdir(registry.c_str(), 0755), 0);
  std::string a = make_copy("a");
  UTL_register_skyrend(a);
  EXPECT_TRUE(located().empty());
  EXPECT_NE(log_text().find("WARNING: I could not write to the file " + registry +
                            " to register this copy of Skyrend for the Skyrend updater.\n"),
            std::string::npos);
}

// A copy whose install has not finished stays registered but is not
// an installed copy until its mark is removed; the mark's name is one no
// release file may have.
TEST_F(Registry, UnfinishedCopiesAreKnownApartFromInstalledOnes) {
  const std::string a = make_copy("a"), b = make_copy("b"), c = make_copy("c");
  for (const std::string& f : {a, b, c}) UTL_register_skyrend(f);
  EXPECT_FALSE(UTL_is_unfinished(b));
  ASSERT_EQ(UTL_mark_unfinished(b, ins_release_t::demo), 0u);
  EXPECT_TRUE(UTL_is_unfinished(b));
  EXPECT_FALSE(UTL_is_unfinished(a));
  EXPECT_EQ(skr_test::names_in(b), std::vector<std::string>{k_unfinished_mark_name});
  // Marking is idempotent.
  ASSERT_EQ(UTL_mark_unfinished(b, ins_release_t::demo), 0u);

  std::vector<std::string> copies, unfinished = {"stale"};
  UTL_locate_all_skyrends(copies, &unfinished);
  EXPECT_EQ(copies, (std::vector<std::string>{a, c}));
  EXPECT_EQ(unfinished, std::vector<std::string>{b});
  EXPECT_EQ(located(), (std::vector<std::string>{a, c}));
  EXPECT_EQ(read_file(registry), a + "\n" + b + "\n" + c + "\n");  // the line stays

  ASSERT_EQ(UTL_clear_unfinished(b), 0u);
  EXPECT_FALSE(UTL_is_unfinished(b));
  EXPECT_TRUE(skr_test::names_in(b).empty());
  EXPECT_EQ(UTL_clear_unfinished(b), 0u);  // nothing to remove
  UTL_locate_all_skyrends(copies, &unfinished);
  EXPECT_EQ(copies, (std::vector<std::string>{a, b, c}));
  EXPECT_TRUE(unfinished.empty());

  // No manifest path can name the mark.
  EXPECT_FALSE(UTL_unsafe_install_path(k_unfinished_mark_name).empty());
  // A folder that is gone cannot be marked.
  EXPECT_NE(UTL_mark_unfinished(dir / "gone/", ins_release_t::demo), 0u);
}

// The mark of a copy held open is told, made and removed beneath the folder
// held, whatever its path names now: the folder renamed and a link to
// another copy, itself marked, put in its place, the renamed copy gets and
// loses the mark and the other copy's mark is left as it was.
TEST_F(Registry, TheMarkOfAHeldFolderGoesBeneathItWhateverItsPathNamesNow) {
  const std::string copy = make_copy("copy");
  const std::string other = make_copy("other");
  ASSERT_EQ(UTL_mark_unfinished(other, ins_release_t::final), 0u);
  const std::string other_mark = read_file(other + k_unfinished_mark_name);
  const int held = open(copy.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  const std::string moved = dir / "moved/";
  ASSERT_EQ(rename(copy.c_str(), moved.c_str()), 0);
  ASSERT_EQ(symlink(other.c_str(), (dir / "copy").c_str()), 0);
  ASSERT_TRUE(UTL_is_unfinished(copy));  // the path names the other copy now

  EXPECT_FALSE(UTL_is_unfinished_at(held));
  ASSERT_EQ(UTL_mark_unfinished_at(held, ins_release_t::beta), 0u);
  EXPECT_TRUE(UTL_is_unfinished_at(held));
  EXPECT_EQ(UTL_unfinished_release(moved).release, ins_release_t::beta);
  EXPECT_EQ(read_file(other + k_unfinished_mark_name), other_mark);
  ASSERT_EQ(UTL_clear_unfinished_at(held), 0u);
  EXPECT_FALSE(UTL_is_unfinished_at(held));
  EXPECT_TRUE(skr_test::names_in(moved).empty());
  EXPECT_EQ(UTL_clear_unfinished_at(held), 0u);  // nothing to remove
  EXPECT_EQ(read_file(other + k_unfinished_mark_name), other_mark);
  EXPECT_EQ(skr_test::names_in(other), std::vector<std::string>{k_unfinished_mark_name});
  // A link to nothing in the mark's place is a mark too.
  ASSERT_EQ(symlink((dir / "nowhere").c_str(), (moved + k_unfinished_mark_name).c_str()), 0);
  EXPECT_TRUE(UTL_is_unfinished_at(held));
  close(held);
}

// The mark names the release whose install left the copy unfinished, and
// marking again names the new one whatever the mark held before.
TEST_F(Registry, TheMarkNamesTheReleaseItWasLeftBy) {
  const std::string a = make_copy("a");
  for (ins_release_t r : {ins_release_t::final, ins_release_t::beta, ins_release_t::demo,
                          ins_release_t::final, ins_release_t::final}) {
    ASSERT_EQ(UTL_mark_unfinished(a, r), 0u);
    EXPECT_TRUE(UTL_is_unfinished(a));
    const UTL_mark_release_t said = UTL_unfinished_release(a);
    EXPECT_EQ(said.says, UTL_mark_says_t::named);
    EXPECT_EQ(said.release, r) << static_cast<int>(r);
  }
  // A mark written before marks named their release is rewritten whole.
  ASSERT_TRUE(
      write_file(a + k_unfinished_mark_name, "The first install of this copy has not finished.\n"));
  ASSERT_EQ(UTL_mark_unfinished(a, ins_release_t::beta), 0u);
  EXPECT_EQ(UTL_unfinished_release(a).release, ins_release_t::beta);
  EXPECT_EQ(UTL_unfinished_release(a).says, UTL_mark_says_t::named);
  EXPECT_EQ(log_text(), "");
}

// A mark is outside input: what it holds is read up to a small bound, never
// through a link nor from anything but a plain file of the copy's own (a
// second name of a file elsewhere is not one). A mark that names no release
// says either that it is older (the marks of older installers, empty or
// holding their one sentence: the demo's unless the copy says otherwise), or
// nothing: no mark, silently; the rest with a log line giving the reason.
TEST_F(Registry, AMarkThatNamesNoReleaseSaysWhetherItIsAnOlderOne) {
  // What a mark naming the final release holds.
  const std::string named = make_copy("named");
  ASSERT_EQ(UTL_mark_unfinished(named, ins_release_t::final), 0u);
  const std::string final_text = read_file(named + k_unfinished_mark_name);
  ASSERT_EQ(UTL_unfinished_release(named).release, ins_release_t::final);
  const std::string elsewhere = dir / "final_mark";
  ASSERT_TRUE(write_file(elsewhere, final_text));

  enum kind_t { k_none, k_text, k_fifo, k_folder, k_link, k_hard_link };
  const std::string not_plain = error_str(ERR_OWN_NOT_PLAIN_FILE);
  struct row {
    const char* name;
    kind_t kind;
    std::string text;
    std::string why;  // the reason the log gives; "" when nothing is logged
    UTL_mark_says_t says = UTL_mark_says_t::nothing;
  } rows[] = {
      {"no mark", k_none, "", ""},
      {"empty", k_text, "", "", UTL_mark_says_t::older},
      {"old", k_text, "The first install of this copy has not finished.\n", "",
       UTL_mark_says_t::older},
      {"garbage", k_text, "release final\n", "unknown text"},
      {"binary", k_text, std::string("\0\xff\n\x01", 4), "unknown text"},
      {"cut", k_text, final_text.substr(0, final_text.size() - 1), "unknown text"},
      {"longer", k_text, final_text + "x", "unknown text"},
      {"oversized", k_text, final_text + std::string(1 << 20, 'x'), "too long"},
      {"fifo", k_fifo, "", not_plain},
      {"folder", k_folder, "", error_str(err_from_errno(EISDIR))},
      {"link", k_link, "", not_plain},
      {"hard link", k_hard_link, "", error_str(ERR_OWN_OTHER_NAMES)},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    const std::string copy = make_copy(r.name);
    const std::string mark = copy + k_unfinished_mark_name;
    switch (r.kind) {
      case k_none:
        break;
      case k_text:
        ASSERT_TRUE(write_file(mark, r.text));
        break;
      case k_fifo:
        ASSERT_EQ(mkfifo(mark.c_str(), 0644), 0);
        break;
      case k_folder:
        ASSERT_EQ(mkdir(mark.c_str(), 0755), 0);
        break;
      case k_link:
        ASSERT_EQ(symlink(elsewhere.c_str(), mark.c_str()), 0);
        break;
      case k_hard_link:
        ASSERT_EQ(link(elsewhere.c_str(), mark.c_str()), 0);
        break;
    }
    ASSERT_EQ(UTL_is_unfinished(copy), r.kind != k_none);
    const size_t before = log_text().size();
    // Read on a thread of its own: a mark that kept the reader waiting (a
    // FIFO with no writer) is a failure, not a hung test.
    std::future<UTL_mark_release_t> read =
        std::async(std::launch::async, [&] { return UTL_unfinished_release(copy); });
    if (read.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      ADD_FAILURE() << "reading the mark does not return";
      const int fd = open(mark.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);  // lets it go
      read.wait();
      if (fd >= 0) close(fd);
      continue;
    }
    const UTL_mark_release_t said = read.get();
    EXPECT_EQ(said.says, r.says);
    EXPECT_EQ(said.release, ins_release_t::demo);
    const std::string added = log_text().substr(before);
    if (!r.why.empty())
      EXPECT_NE(added.find("The unfinished mark of " + copy +
                           " cannot be read as one this program writes (" + r.why + ")"),
                std::string::npos)
          << added;
    else
      EXPECT_EQ(added, "");
    EXPECT_EQ(UTL_is_unfinished(copy), r.kind != k_none);  // left as it was
  }
  EXPECT_EQ(read_file(elsewhere), final_text);
}

// Whether the file at `path` holds bytes that are still only in the
// system's cache, waiting for the file system to give them blocks on the
// disk (delayed allocation, as ext4, XFS and Btrfs keep what was written and
// not yet flushed): 1 or 0, read from the file's extent map. -1 when the file
// system keeps no such map (FIEMAP).
int awaits_the_disk(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  constexpr unsigned k_extents = 8;
  alignas(fiemap) char buf[sizeof(fiemap) + k_extents * sizeof(fiemap_extent)] = {};
  auto* map = reinterpret_cast<fiemap*>(buf);
  map->fm_length = FIEMAP_MAX_OFFSET;
  map->fm_extent_count = k_extents;
  const int r = ioctl(fd, FS_IOC_FIEMAP, map);
  close(fd);
  if (r != 0) return -1;
  for (unsigned i = 0; i < map->fm_mapped_extents; ++i)
    if (map->fm_extents[i].fe_flags & (FIEMAP_EXTENT_DELALLOC | FIEMAP_EXTENT_UNKNOWN)) return 1;
  return 0;
}

// The mark counts from the moment marking returns, so its bytes are on the
// disk by then, not only in the system's cache: a power cut right after must
// not leave a copy that looks installed. A file written just before the mark
// and not flushed shows that nothing else flushed the disk meanwhile (another
// program syncing it); when something did, the check is made again.
TEST_F(Registry, TheMarkIsOnTheDiskWhenMarkingReturns) {
  bool delayed = false;
  for (int attempt = 0; attempt < 10; ++attempt) {
    const std::string copy = make_copy("copy" + std::to_string(attempt));
    const std::string witness = dir / ("witness" + std::to_string(attempt));
    ASSERT_TRUE(write_file(witness, "written, not flushed\n"));
    const int before = awaits_the_disk(witness);
    if (before < 0) GTEST_SKIP() << "this file system has no extent map to read";
    if (before == 0) continue;  // flushed already, or allocated as written
    delayed = true;
    ASSERT_EQ(UTL_mark_unfinished(copy, ins_release_t::demo), 0u);
    const int mark = awaits_the_disk(copy + k_unfinished_mark_name);
    if (awaits_the_disk(witness) != 1) continue;  // the disk was flushed meanwhile
    EXPECT_EQ(mark, 0) << "the mark is only in the system's cache";
    return;
  }
  if (!delayed) GTEST_SKIP() << "this file system gives blocks to what is written at once";
  FAIL() << "the disk was flushed by something else during every try";
}

// Marking writes a plain file of the copy's own or nothing: whatever else
// stands in the mark's place (a FIFO, with or without a reader; a folder; a
// link, to a file, to a device or to nothing; a second name of a file
// outside the copy) is refused at once with its reason, never waited on,
// never written through, and left as it was.
TEST_F(Registry, MarkingNeverWaitsOnNorWritesThroughAnythingButAPlainFile) {
  const std::string outside = dir / "outside.txt";
  ASSERT_TRUE(write_file(outside, "mine"));
  const std::string nowhere = dir / "nowhere";
  enum kind_t {
    k_fifo,
    k_fifo_read,
    k_folder,
    k_link_file,
    k_link_device,
    k_link_nowhere,
    k_hard_link
  };
  const struct row {
    const char* name;
    kind_t kind;
    err_code_t reason;
  } rows[] = {
      {"fifo", k_fifo, ERR_OWN_NOT_PLAIN_FILE},
      {"fifo with a reader", k_fifo_read, ERR_OWN_NOT_PLAIN_FILE},
      {"folder", k_folder, err_from_errno(EISDIR)},
      {"link to a file", k_link_file, ERR_OWN_NOT_PLAIN_FILE},
      {"link to a device", k_link_device, ERR_OWN_NOT_PLAIN_FILE},
      {"link to nothing", k_link_nowhere, ERR_OWN_NOT_PLAIN_FILE},
      {"hard link to a file", k_hard_link, ERR_OWN_OTHER_NAMES},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    const std::string copy = make_copy(r.name);
    const std::string mark = copy + k_unfinished_mark_name;
    int reader = -1;
    switch (r.kind) {
      case k_fifo:
      case k_fifo_read:
        ASSERT_EQ(mkfifo(mark.c_str(), 0644), 0);
        if (r.kind == k_fifo_read) {
          reader = open(mark.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
          ASSERT_GE(reader, 0);
        }
        break;
      case k_folder:
        ASSERT_EQ(mkdir(mark.c_str(), 0755), 0);
        break;
      case k_link_file:
        ASSERT_EQ(symlink(outside.c_str(), mark.c_str()), 0);
        break;
      case k_link_device:
        ASSERT_EQ(symlink("/dev/zero", mark.c_str()), 0);
        break;
      case k_link_nowhere:
        ASSERT_EQ(symlink(nowhere.c_str(), mark.c_str()), 0);
        break;
      case k_hard_link:
        ASSERT_EQ(link(outside.c_str(), mark.c_str()), 0);
        break;
    }
    struct stat before;
    ASSERT_EQ(lstat(mark.c_str(), &before), 0);
    // Marked on a thread of its own: marking that waits (on a FIFO with no
    // reader) is a failure, not a hung test.
    std::future<err_code_t> marking = std::async(
        std::launch::async, [&] { return UTL_mark_unfinished(copy, ins_release_t::final); });
    if (marking.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      ADD_FAILURE() << "marking does not return";
      const int fd = open(mark.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);  // lets it go
      marking.wait();
      if (fd >= 0) close(fd);
      continue;
    }
    EXPECT_EQ(marking.get(), r.reason) << error_str(r.reason);
    if (reader >= 0) {
      char byte;
      EXPECT_LE(read(reader, &byte, 1), 0) << "written into the FIFO";  // -1 or end of file
      close(reader);
    }
    struct stat after;
    ASSERT_EQ(lstat(mark.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_TRUE(UTL_is_unfinished(copy));  // what was there is still there
  }
  EXPECT_EQ(read_file(outside), "mine");
  EXPECT_NE(access(nowhere.c_str(), F_OK), 0);
}

// --- The install disc

std::string g_marker = "dvd_version.txt";
std::vector<std::string> g_asked;

int has_marker(const std::string& root) {
  g_asked.push_back(root);
  return access((root + g_marker).c_str(), F_OK) == 0 ? 1 : 0;
}

std::string escape_blanks(const std::string& s) {
  std::string o;
  for (char c : s) o += (c == ' ') ? std::string("\\040") : std::string(1, c);
  return o;
}

class InstallDisc : public ::testing::Test {
 protected:
  skr_test::scratch_dir dir;
  std::string table;
  void SetUp() override {
    ASSERT_TRUE(dir.ok());
    table = dir / "mountinfo";
    g_asked.clear();
  }
  // A volume folder under the scratch folder; with the marker when asked.
  std::string volume(const std::string& rel, bool marker) {
    std::string p = dir.path();
    size_t s = 0;
    while (s <= rel.size()) {
      size_t e = rel.find('/', s);
      if (e == std::string::npos) e = rel.size();
      p += "/" + rel.substr(s, e - s);
      mkdir(p.c_str(), 0755);
      s = e + 1;
    }
    if (marker) write_file(p + "/" + g_marker, "10\n");
    return p;
  }
  void write_table(const std::vector<std::string>& mount_points) {
    std::string t = "1 0 8:1 / / rw - ext4 /dev/sda1 rw\n";
    int id = 40;
    for (const std::string& m : mount_points)
      t += std::to_string(id++) + " 1 11:0 / " + escape_blanks(m) +
           " ro,nosuid master:3 - iso9660 /dev/sr0 ro\n";
    ASSERT_TRUE(write_file(table, t));
  }
};

TEST_F(InstallDisc, FindsTheNamedVolumeThatHoldsTheMarker) {
  std::string v = volume("media/my user/SKYREND10", true);
  write_table({volume("media/other", true), v});
  EXPECT_EQ(UTL_locate_dvd_in(table, has_marker, ""), v + "/");
  EXPECT_EQ(g_asked, std::vector<std::string>{v + "/"});  // other names are never offered
  g_asked.clear();
  EXPECT_EQ(UTL_locate_dvd_in(table, nullptr, v + "/installer"), "");  // no test accepts nothing
}

TEST_F(InstallDisc, NameMustMatchExactly) {
  write_table({volume("a/skyrend10", true), volume("b/SKYREND10 ", true),
               volume("c/SKYREND10x", true), volume("SKYREND10/inner", true)});
  EXPECT_EQ(UTL_locate_dvd_in(table, has_marker, ""), "");
  EXPECT_TRUE(g_asked.empty());
}

TEST_F(InstallDisc, RejectedVolumesArePassedOverAndTheFirstAcceptedWins) {
  std::string no_marker = volume("m1/SKYREND10", false);
  std::string first = volume("m2/SKYREND10", true);
  std::string second = volume("m3/SKYREND10", true);
  write_table({no_marker, first, second});
  EXPECT_EQ(UTL_locate_dvd_in(table, has_marker, ""), first + "/");
  EXPECT_EQ(g_asked, (std::vector<std::string>{no_marker + "/", first + "/"}));

  write_table({no_marker});
  EXPECT_EQ(UTL_locate_dvd_in(table, has_marker, ""), "");
}

// Which volume the program runs from decides between discs of the same name:
// the volume (named like the disc and accepted) whose folder holds the
// program is the disc; otherwise the first accepted in the table's order.
struct run_case {
  const char* name;
  std::vector<std::pair<const char*, bool>> volumes;  // mount points and their marker, in order
  const char* program;                                // below the scratch folder; "" for none
  int disc;                                           // index into volumes; -1 for none
  std::vector<int> asked;                             // the volumes offered to the test, in order
};

void PrintTo(const run_case& c, std::ostream* os) {
  *os << c.name;
}

class InstallDiscRunFrom : public InstallDisc, public ::testing::WithParamInterface<run_case> {};

TEST_P(InstallDiscRunFrom, TheVolumeTheProgramRunsFromIsTheDisc) {
  const run_case& c = GetParam();
  std::vector<std::string> points;
  for (const auto& v : c.volumes) points.push_back(volume(v.first, v.second));
  write_table(points);
  const std::string program = *c.program ? dir / c.program : std::string();
  EXPECT_EQ(UTL_locate_dvd_in(table, has_marker, program),
            c.disc < 0 ? std::string() : points[static_cast<size_t>(c.disc)] + "/");
  std::vector<std::string> asked;
  for (int i : c.asked) asked.push_back(points[static_cast<size_t>(i)] + "/");
  EXPECT_EQ(g_asked, asked);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InstallDiscRunFrom,
    ::testing::Values(
        run_case{"FromTheSecond",
                 {{"A/SKYREND10", true}, {"B/SKYREND10", true}},
                 "B/SKYREND10/Skyrend Installer/installer",
                 1,
                 {1}},
        run_case{"FromElsewhereTheFirstWins",
                 {{"A/SKYREND10", true}, {"B/SKYREND10", true}},
                 "apps/Skyrend Installer/installer",
                 0,
                 {0}},
        run_case{"WithNoProgramTheFirstWins",
                 {{"A/SKYREND10", true}, {"B/SKYREND10", true}},
                 "",
                 0,
                 {0}},
        // A folder whose name only begins like the disc's is not inside it.
        run_case{"FromANameThatOnlyBeginsAlike",
                 {{"A/SKYREND10", true}, {"B/SKYREND10", true}},
                 "B/SKYREND10x/installer",
                 0,
                 {0}},
        // The volume it runs from is no disc without the marker: the others
        // are searched in order, and it is not offered twice.
        run_case{"FromOneWithoutTheMarker",
                 {{"A/SKYREND10", false}, {"B/SKYREND10", true}, {"C/SKYREND10", true}},
                 "A/SKYREND10/installer",
                 1,
                 {0, 1}},
        run_case{"FromANestedOneTheInnerIsTheDisc",
                 {{"A/SKYREND10", true}, {"A/SKYREND10/x/SKYREND10", true}},
                 "A/SKYREND10/x/SKYREND10/installer",
                 1,
                 {1}},
        // The inner one listed first: the innermost wins, not the last in
        // the table that holds the program.
        run_case{"FromANestedOneListedFirstTheInnerIsTheDisc",
                 {{"A/SKYREND10/x/SKYREND10", true}, {"A/SKYREND10", true}},
                 "A/SKYREND10/x/SKYREND10/installer",
                 0,
                 {0}},
        // Another volume mounted inside the disc is still inside it.
        run_case{"FromAVolumeInsideTheDisc",
                 {{"A/SKYREND10", true}, {"B/SKYREND10", true}, {"B/SKYREND10/inner", true}},
                 "B/SKYREND10/inner/installer",
                 1,
                 {1}}),
    [](const ::testing::TestParamInfo<run_case>& p) { return std::string(p.param.name); });

// The same on the system's own mount table, with two volumes of the disc's
// name mounted (tmpfs, in a private mount namespace), each holding the
// marker. The test accepts only volumes inside its own folder, so that no
// other volume of that name on this machine takes part.
std::string g_own_parent;

int own_disc(const std::string& root) {
  return root.compare(0, g_own_parent.size() + 1, g_own_parent + "/") == 0 && has_marker(root);
}

// Run by a copy of this program placed on the second volume: prints the disc
// it finds.
TEST(InstallDiscMounted, DISABLED_TellTheDisc) {
  const char* parent = getenv("SKR_DISC_PARENT");
  ASSERT_TRUE(parent != nullptr);
  g_own_parent = parent;
  std::printf("DISC=[%s]\n", UTL_locate_dvd(&own_disc).c_str());
}

// Runs inside the namespace (started by the test below).
TEST(InstallDiscMounted, DISABLED_TheOneTheProgramRunsFromOrElseTheFirst) {
  skr_test::scratch_dir dir;
  ASSERT_TRUE(dir.ok());
  g_own_parent = dir.path();
  struct volumes {
    std::vector<std::string> points;
    ~volumes() {
      for (const std::string& p : points) umount2(p.c_str(), MNT_DETACH);
    }
  } mounted;
  std::vector<std::string> roots;
  for (const char* parent : {"A", "B"}) {
    const std::string point = dir / parent + "/SKYREND10";
    ASSERT_EQ(mkdir((dir / parent).c_str(), 0755), 0);
    ASSERT_EQ(mkdir(point.c_str(), 0755), 0);
    ASSERT_EQ(mount("none", point.c_str(), "tmpfs", 0, "mode=0755"), 0) << std::strerror(errno);
    mounted.points.push_back(point);
    ASSERT_TRUE(write_file(point + "/" + g_marker, "10\n"));
    roots.push_back(point + "/");
  }

  // This program runs from neither (whatever the working folder): the first
  // in the mount table is the disc.
  ASSERT_EQ(chdir(roots[1].c_str()), 0);
  EXPECT_EQ(UTL_locate_dvd(&own_disc), roots[0]);
  ASSERT_EQ(chdir("/"), 0);

  // A copy of it that runs from the second finds the second.
  const std::string copy = roots[1] + "runner";
  {
    std::ifstream in("/proc/self/exe", std::ios::binary);
    std::ofstream out(copy, std::ios::binary);
    out << in.rdbuf();
    ASSERT_TRUE(out.good());
  }
  ASSERT_EQ(chmod(copy.c_str(), 0755), 0);
  const std::string said = dir / "said.txt";
  const skr_test::child run =
      skr_test::spawn({copy, "--gtest_also_run_disabled_tests",
                       "--gtest_filter=InstallDiscMounted.DISABLED_TellTheDisc"},
                      {{"SKR_DISC_PARENT", dir.path()}}, said);
  ASSERT_GT(run, 0);
  EXPECT_EQ(skr_test::wait_exit(run, 60), 0) << read_file(said);
  EXPECT_NE(read_file(said).find("DISC=[" + roots[1] + "]"), std::string::npos) << read_file(said);
}

TEST(InstallDiscMounted, TheOneTheProgramRunsFromOrElseTheFirst) {
  std::string output;
  const int status = skr_test::run_self_in_mount_namespace(
      "InstallDiscMounted.DISABLED_TheOneTheProgramRunsFromOrElseTheFirst", &output);
  if (status == -2) GTEST_SKIP() << "no private mount namespace can be made here";
  EXPECT_EQ(status, 0) << output;
  EXPECT_NE(output.find("[  PASSED  ] 1 test."), std::string::npos) << output;
}

TEST_F(InstallDisc, NoTableGivesNothing) {
  EXPECT_EQ(UTL_locate_dvd_in(dir / "missing", has_marker, ""), "");
  EXPECT_TRUE(g_asked.empty());
}

}  // namespace
