/*
 * Exercises the path-level file operations inside the scratch folder of the files_test fixture,
 * whose dir ends in a slash. It covers deleting, making folders, the existence tests, reading
 * links, single-file and whole-buffer copies, folder listings with their filters and order,
 * recursive delete and copy, renaming and free space. Failures are compared as packed codes,
 * either built with err_from_errno or written as literals such as 0x40000002, the code of ENOENT.
 * Several trees hold links that lead outside them or back up them, to show that the recursive
 * operations never follow such links out.
 */
#include "core/files/file_ops.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "core/files/err_code.h"
#include "core/ui/cmnd.h"
#include "files_fixture.h"

namespace {

// Keeps the permission bits together with setuid, setgid and sticky. stat follows links, and a
// path it cannot stat gives 0, so a missing file compares as mode 0.
mode_t mode_of(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// Byte i is the low byte of (i*7919)>>3, so neighbouring bytes differ and a shifted or cut copy
// fails the compare. For example, i=1 gives 989, whose low byte is 0xDD.
std::string pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7919u) >> 3);
  return s;
}

// Marks a file immutable so that not even root can delete it; false where the
// file system or the privileges do not allow that.
bool set_immutable(const std::string& path, bool on) {
  // O_NONBLOCK keeps the open from hanging if the path is a FIFO.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK);
  if (fd < 0) return false;
  int flags = 0;
  // The current flags are read first so that only the immutable bit changes and every other
  // attribute is written back as it was.
  bool ok = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (ok) {
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    // Setting the flag needs the CAP_LINUX_IMMUTABLE capability and a file system with these
    // flags. Any failure gives false, and the caller then skips its test.
    ok = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  close(fd);
  return ok;
}

using file_ops = files_test;

// delete_file removes one entry and nothing below it. An empty path or a path already gone gives
// ENOENT's code, and a trailing slash still names the folder.
TEST_F(file_ops, DeleteFileAndFolders) {
  EXPECT_EQ(delete_file(""), 0x40000002u);
  mkdirs(dir + "empty");
  mkdirs(dir + "full");
  write(dir + "full/f", "x");
  write(dir + "file", "x");
  EXPECT_EQ(delete_file(dir + "empty/"), 0u);
  EXPECT_FALSE(exists_nofollow(dir + "empty"));
  // delete_file does not recurse, so a folder with anything in it fails with ENOTEMPTY's family-4
  // code.
  const err_code_t not_empty = delete_file(dir + "full/");
  EXPECT_EQ(not_empty, err_from_errno(ENOTEMPTY));
  EXPECT_EQ(error_str(not_empty), "Directory not empty");
  EXPECT_EQ(delete_file(dir + "file"), 0u);
  // The second delete finds nothing and reports ENOENT's code rather than success.
  EXPECT_EQ(delete_file(dir + "file"), 0x40000002u);
  // A link goes, its target stays.
  write(dir + "target", "t");
  ASSERT_EQ(symlink((dir + "target").c_str(), (dir + "link").c_str()), 0);
  EXPECT_EQ(delete_file(dir + "link"), 0u);
  EXPECT_FALSE(exists_nofollow(dir + "link"));
  EXPECT_EQ(read(dir + "target"), "t");
  // Relative paths are taken from app_path.
  app_path = dir;
  write(dir + "rel", "x");
  EXPECT_EQ(delete_file("rel"), 0u);
  EXPECT_FALSE(exists_nofollow(dir + "rel"));
}

TEST_F(file_ops, MakeFolderAndItsErrors) {
  EXPECT_EQ(make_folder(dir + "new/"), 0u);
  // Expects 0755 less the umask. The lambda reads the umask by setting it to 0 and restoring it,
  // since umask can only be read by changing it. With a umask of 022 the mode is 0755.
  EXPECT_EQ(
      mode_of(dir + "new") & 0777, 0755u & ~[] {
        mode_t m = umask(0);
        umask(m);
        return m;
      }());
  // A second make_folder gives EEXIST's code 0x40000011, which show_make_dir_err does not treat as
  // a failure to show.
  const err_code_t again = make_folder(dir + "new");
  EXPECT_EQ(again, 0x40000011u);
  EXPECT_FALSE(show_make_dir_err(again));
  EXPECT_EQ(make_folder(dir + "a/b/"), 0x40000002u);  // parents are not made

  // Three codes are not shown to the user: success, ERR_DUPLICATE_FILE_NAME (0x3FFFFFD0) and
  // EEXIST. The three codes beside them are shown: ENOENT, errno 13 in family 4, and family 3
  // number -47.
  const struct {
    err_code_t code;
    bool real_failure;
  } cases[] = {{0, false},         {0x3FFFFFD0, false}, {0x40000011, false},
               {0x40000002, true}, {0x4000000D, true},  {0x3FFFFFD1, true}};
  for (const auto& c : cases)
    EXPECT_EQ(show_make_dir_err(c.code), c.real_failure) << std::hex << c.code;
  // 0x40000027 is family 4 with errno 39, which the error tests give as "Directory not empty";
  // show_del_err does not report it.
  EXPECT_FALSE(show_del_err(0x40000027));
}

// Both tests follow links: a link to a folder counts as a folder, with or without a trailing
// slash, and a dangling link counts as neither kind.
TEST_F(file_ops, ExistenceTestsFollowLinks) {
  mkdirs(dir + "d");
  write(dir + "f", "x");
  ASSERT_EQ(symlink("d", (dir + "ld").c_str()), 0);
  ASSERT_EQ(symlink("f", (dir + "lf").c_str()), 0);
  ASSERT_EQ(symlink("nowhere", (dir + "dangling").c_str()), 0);
  const struct {
    const char* name;
    bool is_dir, is_file;
  } cases[] = {{"d", true, false},         {"d/", true, false},      {"f", false, true},
               {"ld", true, false},        {"ld/", true, false},     {"lf", false, true},
               {"dangling", false, false}, {"missing", false, false}};
  for (const auto& c : cases) {
    EXPECT_EQ(dir_exists(dir + c.name), c.is_dir) << c.name;
    EXPECT_EQ(file_exists(dir + c.name), c.is_file) << c.name;
  }
}

// For a plain file is_sim_link returns false and leaves *target untouched. A link's text is cut to
// 499 characters, so the 600-character target reads as its first 499. A null target only asks
// whether the path is a link.
TEST_F(file_ops, SymbolicLinkText) {
  write(dir + "f", "x");
  std::string target = "untouched";
  EXPECT_FALSE(is_sim_link(dir + "f", &target));
  EXPECT_EQ(target, "untouched");
  const std::string long_text(600, 'q');
  ASSERT_EQ(symlink(long_text.c_str(), (dir + "long").c_str()), 0);
  EXPECT_TRUE(is_sim_link(dir + "long", &target));
  EXPECT_EQ(target, long_text.substr(0, 499));
  ASSERT_EQ(symlink("f", (dir + "short").c_str()), 0);
  EXPECT_TRUE(is_sim_link(dir + "short", nullptr));
  EXPECT_TRUE(is_sim_link(dir + "short", &target));
  EXPECT_EQ(target, "f");
}

TEST_F(file_ops, CopyFile) {
  write(dir + "dst", "old");
  // A missing source fails before the destination is touched, so dst keeps "old".
  EXPECT_EQ(copy_file(dir + "missing", dir + "dst"), 0x40000002u);
  EXPECT_EQ(read(dir + "dst"), "old");

  // The sizes cover empty, one byte, exactly 1 MiB, one byte past it and 2.5 MiB, so copies that
  // end on a MiB boundary and just past one are both checked.
  for (size_t size :
       {size_t{0}, size_t{1}, size_t{1} << 20, (size_t{1} << 20) + 1, (size_t{5} << 20) / 2}) {
    const std::string data = pattern(size);
    write(dir + "src", data);
    chmod((dir + "src").c_str(), 0640);
    EXPECT_EQ(copy_file(dir + "src", dir + "dst"), 0u) << size;
    EXPECT_EQ(read(dir + "dst"), data) << size;
    // The destination takes the source's 0640 even though it existed before with its own mode.
    EXPECT_EQ(mode_of(dir + "dst"), 0640u);
  }
  // A FIFO at either end neither blocks nor copies; an endless device is refused.
  ASSERT_EQ(mkfifo((dir + "fifo").c_str(), 0600), 0);
  EXPECT_EQ(copy_file(dir + "fifo", dir + "from_fifo"), err_from_errno(EINVAL));
  EXPECT_EQ(copy_file("/dev/zero", dir + "from_zero"), err_from_errno(EINVAL));
  EXPECT_EQ(copy_file(dir + "src", dir + "fifo"), 0x40000002u);  // no reader: cannot be opened
  // The whole-buffer writer reports the system's ENXIO for a FIFO with no reader; opening one for
  // writing without blocking fails that way.
  EXPECT_EQ(FILE_buffer_to_disk_uncached(dir + "fifo", std::vector<char>(10, 'x')),
            err_from_errno(ENXIO));
  // Into a folder that does not exist: the destination cannot be opened.
  EXPECT_EQ(copy_file(dir + "src", dir + "no/dst"), 0x40000002u);
}

// Three names for one file are each copied onto another: the file itself, a symbolic link to it
// and a hard link. Each copy succeeds and the 3000 bytes stay, so the destination is never emptied
// before it is read when it is the source.
TEST_F(file_ops, CopyFileOntoItselfLeavesItIntact) {
  const std::string data = pattern(3000);
  write(dir + "f", data);
  ASSERT_EQ(symlink("f", (dir + "alias").c_str()), 0);
  ASSERT_EQ(link((dir + "f").c_str(), (dir + "hard").c_str()), 0);
  EXPECT_EQ(copy_file(dir + "f", dir + "f"), 0u);
  EXPECT_EQ(copy_file(dir + "f", dir + "alias"), 0u);
  EXPECT_EQ(copy_file(dir + "hard", dir + "f"), 0u);
  EXPECT_EQ(read(dir + "f"), data);
}

TEST_F(file_ops, FailingWritesReportTheSystemError) {
  write(dir + "src", pattern(70000));
  chmod((dir + "src").c_str(), 0600);
  // The mode is read before the copy so that it can be compared after it.
  const mode_t full_mode = mode_of("/dev/full");
  EXPECT_EQ(copy_file(dir + "src", "/dev/full"), err_from_errno(ENOSPC));
  EXPECT_EQ(mode_of("/dev/full"), full_mode);  // a device never takes the source's mode
  EXPECT_EQ(error_str(err_from_errno(ENOSPC)),
            "No space left on device. Perhaps your hard drive is full");

  // The 10 bytes reach a device that is always full, so the ENOSPC of the write is the result.
  EXPECT_EQ(FILE_buffer_to_disk_uncached("/dev/full", std::vector<char>(10, 'x')),
            err_from_errno(ENOSPC));
  // A destination whose folder does not exist cannot be created, which gives ENOENT's code.
  EXPECT_EQ(FILE_buffer_to_disk_uncached(dir + "no/such", std::vector<char>(10, 'x')), 0x40000002u);
  // Nothing written is still nothing to fail on.
  EXPECT_EQ(FILE_buffer_to_disk_uncached("/dev/full", std::vector<char>()), 0u);
}

TEST_F(file_ops, WholeFileRoundTrip) {
  for (size_t size : {size_t{0}, size_t{1}, size_t{4096}, size_t{3} << 20}) {
    const std::string data = pattern(size);
    const std::vector<char> out(data.begin(), data.end());
    ASSERT_EQ(FILE_buffer_to_disk_uncached(dir + "w", out), 0u);
    EXPECT_EQ(read(dir + "w"), data);
    // The buffer starts with five bytes so the read is seen to replace its contents rather than
    // add to them.
    std::vector<char> in(5, 'z');
    ASSERT_EQ(FILE_disk_to_buffer_uncached(dir + "w", in), 0u);
    EXPECT_EQ(in, out);
  }
  const mode_t mask = [] {
    mode_t m = umask(0);
    umask(m);
    return m;
  }();
  // Only the file from the first pass was created, with 0660 less the umask; with a umask of 022
  // that is 0640.
  EXPECT_EQ(mode_of(dir + "w"), 0660u & ~mask);
}

TEST_F(file_ops, WholeFileReadFailuresLeaveNothing) {
  std::vector<char> in(100, 'z');
  EXPECT_EQ(FILE_disk_to_buffer_uncached(dir + "missing", in), 0x40000002u);
  // On a failure the buffer is emptied and its memory released: capacity 0 and not just size 0.
  EXPECT_TRUE(in.empty());
  EXPECT_EQ(in.capacity(), 0u);

  mkdirs(dir + "d");
  in.assign(10, 'z');
  // A folder opens but cannot be read as a file, and the result is EISDIR's code.
  EXPECT_EQ(FILE_disk_to_buffer_uncached(dir + "d", in), err_from_errno(EISDIR));
  EXPECT_EQ(in.capacity(), 0u);

  // A FIFO with no writer neither blocks the open nor reads as a file.
  ASSERT_EQ(mkfifo((dir + "fifo").c_str(), 0600), 0);
  in.assign(10, 'z');
  EXPECT_EQ(FILE_disk_to_buffer_uncached(dir + "fifo", in), err_from_errno(EINVAL));
  EXPECT_TRUE(in.empty());
}

TEST_F(file_ops, ListingFiltersAndOrder) {
  for (const char* f :
       {"b", "A", ".hidden", "a", "Zeta", "\xC3\xA9t\xC3\xA9", "a:b", "back\\slash"})
    write(dir + f, "x");
  mkdirs(dir + "folder");
  mkdirs(dir + ".git");
  ASSERT_EQ(symlink("folder", (dir + "to_folder").c_str()), 0);
  ASSERT_EQ(symlink("nowhere", (dir + "dangling").c_str()), 0);

  // Both vectors start with a stale entry, so the listing is seen to replace their contents.
  std::vector<std::string> names{"stale"};
  std::vector<file_type_t> kinds{7};
  // Seven entries are visible: the five names without a dot, a colon or a backslash, the folder
  // and the link to it. The dotted names and the dangling link are left out.
  EXPECT_EQ(opensave_getitems(dir, file_filter_visible, names, kinds), 7);
  // "A" and "a" compare equal, so their order is whatever the exchange sort
  // leaves for the order the folder gave; everything else is fixed.
  ASSERT_EQ(names.size(), 7u);
  EXPECT_EQ(names[0], "\xC3\xA9t\xC3\xA9");  // non-ASCII bytes are negative: first
  EXPECT_TRUE((names[1] == "A" && names[2] == "a") || (names[1] == "a" && names[2] == "A"))
      << names[1] << names[2];
  EXPECT_EQ(std::vector<std::string>(names.begin() + 3, names.end()),
            (std::vector<std::string>{"b", "folder", "to_folder", "Zeta"}));
  EXPECT_EQ(kinds.size(), names.size());
  for (size_t i = 0; i < names.size(); ++i)
    EXPECT_EQ(kinds[i],
              (names[i] == "folder" || names[i] == "to_folder") ? file_type_folder : file_type_file)
        << names[i];

  // With file_filter_all the two dotted names are added, giving nine entries. They sort after the
  // non-ASCII name and before the letters, because '.' is 0x2E.
  EXPECT_EQ(opensave_getitems(dir, file_filter_all, names, kinds), 9);
  EXPECT_EQ(names[0], "\xC3\xA9t\xC3\xA9");
  EXPECT_EQ(names[1], ".git");
  EXPECT_EQ(names[2], ".hidden");
  EXPECT_TRUE(std::find(names.begin(), names.end(), "a:b") == names.end());
  EXPECT_TRUE(std::find(names.begin(), names.end(), "back\\slash") == names.end());
  EXPECT_TRUE(std::find(names.begin(), names.end(), "dangling") == names.end());

  // A missing folder gives a count of 0 and empties both vectors.
  EXPECT_EQ(opensave_getitems(dir + "missing/", file_filter_all, names, kinds), 0);
  EXPECT_TRUE(names.empty());
  EXPECT_TRUE(kinds.empty());
}

// FILE_sort_listing folds case, compares bytes as signed chars and puts a prefix before the longer
// name. In the rows with "A" and "a", equal names keep their input order.
TEST(FileListing, ExchangeSortOrder) {
  const struct {
    std::vector<std::string> in, out;
  } cases[] = {
      {{"b", "A", ".hidden", "a"}, {".hidden", "A", "a", "b"}},
      {{"b", "a", "A"}, {"a", "A", "b"}},
      {{"ab", "a", "B"}, {"a", "ab", "B"}},  // a prefix first; case folded
      {{"z", "\x80", "_", "["},
       {"\x80", "[", "_", "z"}},  // '[' 0x5B and '_' 0x5F below 'z' after folding
      {{"Z", "_"}, {"_", "Z"}},   // 'Z' folds to 'z' (0x7A) above '_'
  };
  for (const auto& c : cases) {
    std::vector<std::string> names = c.in;
    std::vector<file_type_t> kinds;
    // Each kind starts as its name's index, so after the sort kinds[i] must still point back at
    // names[i] in the input.
    for (size_t i = 0; i < names.size(); ++i) kinds.push_back(static_cast<file_type_t>(i));
    FILE_sort_listing(names, kinds);
    EXPECT_EQ(names, c.out);
    for (size_t i = 0; i < names.size(); ++i)
      EXPECT_EQ(c.in[static_cast<size_t>(kinds[i])], names[i]);  // kinds move along
  }
}

using file_ops_death = files_test;

TEST_F(file_ops_death, ListingAPathWithoutItsSlashIsFatal) {
  // The threadsafe style re-runs the test binary in the child, so threads from earlier tests
  // cannot deadlock the fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  std::vector<std::string> names;
  std::vector<file_type_t> kinds;
  // A path without its trailing slash ends the process with exit code 1 and this message; it is
  // not reported as an error code.
  EXPECT_EXIT(opensave_getitems(dir + "folder", 2, names, kinds), testing::ExitedWithCode(1),
              "Working path does not appear to be a directory!");
}

// A tree with every kind of entry, and things outside it that its links
// reach.
void make_tree(const std::string& dir) {
  files_test::mkdirs(dir + "outside/keep");
  files_test::write(dir + "outside/keep/precious", "p");
  files_test::write(dir + "outside/file", "o");
  files_test::mkdirs(dir + "tree/sub/deeper");
  files_test::write(dir + "tree/top.txt", "top");
  files_test::write(dir + "tree/.hidden", "h");
  files_test::write(dir + "tree/a:b", "colon");
  files_test::write(dir + "tree/sub/deeper/leaf", "leaf");
  files_test::write(dir + "tree/sub/Empty", "");
  // The targets are absolute, so these links point outside the tree wherever the tree is copied.
  // This is why the copy keeps dir + "outside/keep" as the link's text.
  symlink((dir + "outside/keep").c_str(), (dir + "tree/sub/to_outside_dir").c_str());
  symlink((dir + "outside/file").c_str(), (dir + "tree/to_outside_file").c_str());
  symlink("gone", (dir + "tree/dangling").c_str());
  // Following "up" would reach the parent of tree/sub and loop back into tree/sub without end.
  symlink("..", (dir + "tree/sub/up").c_str());  // a cycle
}

TEST_F(file_ops, RecursiveDeleteStaysInsideTheTree) {
  make_tree(dir);
  // The whole tree goes, its links included, while the files the links reach outside survive.
  EXPECT_EQ(recursive_delete_folder(dir + "tree/"), 0u);
  EXPECT_FALSE(exists_nofollow(dir + "tree"));
  EXPECT_EQ(read(dir + "outside/keep/precious"), "p");
  EXPECT_EQ(read(dir + "outside/file"), "o");
  // A second delete finds no tree and gives ENOENT's code.
  EXPECT_EQ(recursive_delete_folder(dir + "tree/"), 0x40000002u);
}

TEST_F(file_ops, RecursiveDeleteOfALinkRemovesOnlyTheLink) {
  make_tree(dir);
  ASSERT_EQ(symlink((dir + "outside").c_str(), (dir + "link_to_outside").c_str()), 0);
  // The trailing slash does not make the delete walk into what the link leads to: only the link is
  // removed.
  EXPECT_EQ(recursive_delete_folder(dir + "link_to_outside/"), 0u);
  EXPECT_FALSE(exists_nofollow(dir + "link_to_outside"));
  EXPECT_EQ(read(dir + "outside/keep/precious"), "p");
}

TEST_F(file_ops, RecursiveDeleteStopsAtTheFirstFailure) {
  make_tree(dir);
  if (!set_immutable(dir + "tree/sub/deeper/leaf", true)) GTEST_SKIP() << "no immutable files here";
  const err_code_t e = recursive_delete_folder(dir + "tree/");
  // The flag is cleared before any check, so the fixture can still remove the leaf when an
  // expectation fails.
  set_immutable(dir + "tree/sub/deeper/leaf", false);
  // The delete stops at the first entry it cannot remove and returns that EPERM, leaving tree in
  // place.
  EXPECT_EQ(e, err_from_errno(EPERM));
  EXPECT_TRUE(exists_nofollow(dir + "tree/sub/deeper/leaf"));
  EXPECT_TRUE(exists_nofollow(dir + "tree"));
  EXPECT_EQ(read(dir + "outside/keep/precious"), "p");
}

TEST_F(file_ops, RecursiveCopy) {
  make_tree(dir);
  // Hidden and colon names are copied, as is the empty file, unlike the listing, which leaves such
  // names out.
  EXPECT_EQ(copy_file_recursive(dir + "tree", dir + "copy"), 0u);
  EXPECT_EQ(read(dir + "copy/top.txt"), "top");
  EXPECT_EQ(read(dir + "copy/.hidden"), "h");
  EXPECT_EQ(read(dir + "copy/a:b"), "colon");
  EXPECT_EQ(read(dir + "copy/sub/deeper/leaf"), "leaf");
  EXPECT_EQ(read(dir + "copy/sub/Empty"), "");
  // A link to a file becomes the file; other links stay links.
  std::string text;
  EXPECT_FALSE(is_sim_link(dir + "copy/to_outside_file", nullptr));
  EXPECT_EQ(read(dir + "copy/to_outside_file"), "o");
  EXPECT_TRUE(is_sim_link(dir + "copy/sub/up", &text));
  EXPECT_EQ(text, "..");
  EXPECT_TRUE(is_sim_link(dir + "copy/dangling", &text));
  EXPECT_EQ(text, "gone");
  EXPECT_TRUE(is_sim_link(dir + "copy/sub/to_outside_dir", &text));
  // The absolute text is kept as it was, so the copied link still points at the original outside
  // folder.
  EXPECT_EQ(text, dir + "outside/keep");

  // A file as the source is copied as a single file, and a missing source gives ENOENT's code.
  EXPECT_EQ(copy_file_recursive(dir + "tree/top.txt", dir + "single"), 0u);
  EXPECT_EQ(read(dir + "single"), "top");
  EXPECT_EQ(copy_file_recursive(dir + "missing", dir + "x"), 0x40000002u);
}

TEST_F(file_ops, RecursiveCopyNeverIntoItself) {
  make_tree(dir);
  ASSERT_EQ(symlink((dir + "tree/sub").c_str(), (dir + "via_link").c_str()), 0);
  const std::string inside[] = {
      dir + "tree",                   // onto itself
      dir + "tree/",                  // the same with its "/"
      dir + "tree/sub/copy",          // below itself
      dir + "tree/new/deeper/copy/",  // below itself, folders still to be made
      dir + "via_link/copy",          // below itself through a link
  };
  for (const std::string& d : inside) {
    SCOPED_TRACE(d);
    // Each destination lies inside the source, even through a link or with folders still to be
    // made, and gives EINVAL's code before anything is created.
    EXPECT_EQ(copy_file_recursive(dir + "tree", d), err_from_errno(EINVAL));
  }
  EXPECT_FALSE(exists_nofollow(dir + "tree/sub/copy"));
  EXPECT_FALSE(exists_nofollow(dir + "tree/new"));
  // A sibling whose name merely begins with the folder's name is outside it.
  EXPECT_EQ(copy_file_recursive(dir + "tree/sub", dir + "tree/sub2"), 0u);
  EXPECT_EQ(read(dir + "tree/sub2/deeper/leaf"), "leaf");
}

TEST_F(file_ops, RenameFile) {
  write(dir + "old", "x");
  // Both names are taken inside the folder given as the first argument.
  EXPECT_EQ(rename_file(dir, "old", "new"), 0u);
  EXPECT_EQ(read(dir + "new"), "x");
  EXPECT_FALSE(exists_nofollow(dir + "old"));
  // The old name is gone, so a second rename gives ENOENT's code.
  EXPECT_EQ(rename_file(dir, "old", "new"), 0x40000002u);
}

TEST_F(file_ops, FreeSpace) {
  struct statvfs sv;
  ASSERT_EQ(statvfs(dir.c_str(), &sv), 0);
  // The total is fragment size times blocks, the same figure get_free_space must report.
  const uint64_t expect_total = static_cast<uint64_t>(sv.f_frsize) * sv.f_blocks;
  uint64_t total = 0, free_bytes = 0;
  // The last folder need not exist: its parent's volume is measured.
  EXPECT_EQ(get_free_space(dir + "not_yet_made/", &total, &free_bytes), 0u);
  EXPECT_EQ(total, expect_total);
  EXPECT_GT(free_bytes, 0u);
  EXPECT_LE(free_bytes, total);
  // The free figure is what this user may fill (f_bavail), not every free
  // block: on a volume with blocks held back for the superuser the two lie
  // far apart, and the measured figure must sit near the usable one. Other
  // programs write meanwhile, so it is compared within half the gap.
  ASSERT_EQ(statvfs(dir.c_str(), &sv), 0);
  const uint64_t usable = static_cast<uint64_t>(sv.f_frsize) * sv.f_bavail;
  const uint64_t all_free = static_cast<uint64_t>(sv.f_frsize) * sv.f_bfree;
  // The comparison is only made when the held-back gap is at least 64 MiB. For a 1 GiB gap the
  // slack is 512 MiB, and the result must lie within 512 MiB of the usable figure.
  if (all_free - usable >= (64u << 20)) {
    const uint64_t slack = (all_free - usable) / 2;
    EXPECT_LT(free_bytes, usable + slack) << "all free blocks counted";
    EXPECT_GT(free_bytes + slack, usable);
  }
  // Either output pointer may be null, and only the other is filled.
  EXPECT_EQ(get_free_space(dir + "file_to_be", nullptr, &free_bytes), 0u);
  EXPECT_EQ(get_free_space(dir + "file_to_be", &total, nullptr), 0u);
  uint64_t untouched = 12345;
  // Two missing levels fail with ENOENT's code, and neither output is written.
  EXPECT_EQ(get_free_space(dir + "missing/deeper/", &untouched, &untouched), 0x40000002u);
  EXPECT_EQ(untouched, 12345u);
}

}  // namespace

namespace {

TEST_F(file_ops, SimulatorFileFilters) {
  // Setting app_path makes the relative paths below resolve inside the scratch folder.
  app_path = dir;
  for (const char* f :
       {"a.acf", "B.ACF", "c.Inst", ".inst", "notes.txt", "pic.PNG", "pic2.bmp", "x.wpn", "plain"})
    write(dir + "Aircraft/" + std::string(f), "x");
  for (const char* d :
       {"sub", "Global Scenery 1", "global scenery 2", "PlugIns", "cockpit", "folder.acf"})
    mkdirs(dir + "Aircraft/" + d);
  const struct {
    file_type_t filter;
    std::vector<std::string> names;
  } cases[] = {
      {3, {"a.acf", "B.ACF", "folder.acf", "global scenery 2", "sub"}},
      {16, {".inst", "a.acf", "B.ACF", "c.Inst", "folder.acf", "global scenery 2", "sub"}},
      {13, {"global scenery 2", "pic.PNG", "pic2.bmp", "sub"}},
      {10, {"notes.txt"}},  // folders do not lead to logbooks here
      {5, {"x.wpn"}},
  };
  std::vector<std::string> names;
  std::vector<file_type_t> kinds;
  for (const auto& c : cases) {
    EXPECT_EQ(opensave_getitems("Aircraft/", c.filter, names, kinds),
              static_cast<int>(c.names.size()))
        << c.filter;
    EXPECT_EQ(names, c.names) << c.filter;
  }
  opensave_getitems("Aircraft/", 3, names, kinds);
  // The three .acf names take the filter's kind 3, a folder among them; the other two folders take
  // kind 1.
  EXPECT_EQ(kinds,
            (std::vector<file_type_t>{3, 3, 3, 1, 1}));  // a folder named *.acf takes the file kind

  // Folders leading into an area stay only on the way there.
  mkdirs(dir + "Output/situations/saved");
  mkdirs(dir + "Output/replays");
  write(dir + "Output/situations/saved/one.sit", "x");
  // Filter 8 lists only situations, the folder on the way to saved; filter 9 lists only replays.
  EXPECT_EQ(opensave_getitems("Output/", 8, names, kinds), 1);
  EXPECT_EQ(names, std::vector<std::string>{"situations"});
  EXPECT_EQ(opensave_getitems("Output/situations/", 8, names, kinds), 1);
  EXPECT_EQ(opensave_getitems("Output/situations/saved/", 8, names, kinds), 1);
  EXPECT_EQ(kinds, std::vector<file_type_t>{8});
  EXPECT_EQ(opensave_getitems("Output/", 9, names, kinds), 1);
  EXPECT_EQ(names, std::vector<std::string>{"replays"});

  // Some names end a listing for the simulator kinds.
  mkdirs(dir + "Scenery/Earth Nav Data");
  write(dir + "Scenery/a.acf", "x");
  // An "Earth Nav Data" folder empties the listing for filter 3, and a file named "Library.TXT"
  // does the same. Filters 14 and 2 still list everything in those folders.
  EXPECT_EQ(opensave_getitems("Scenery/", 3, names, kinds), 0);
  EXPECT_TRUE(names.empty());
  EXPECT_EQ(opensave_getitems("Scenery/", 14, names, kinds), 1);  // not for 14
  write(dir + "Lib/Library.TXT", "x");
  write(dir + "Lib/a.acf", "x");
  EXPECT_EQ(opensave_getitems("Lib/", 3, names, kinds), 0);
  EXPECT_EQ(opensave_getitems("Lib/", 2, names, kinds), 2);
}

TEST_F(file_ops, CommandTableListing) {
  std::vector<std::string> expect;
  // The expected entries come from the command table, not from disk; an entry ending in '/' is a
  // folder.
  cmnd.get_cmds_in_path("sim/", expect);
  ASSERT_FALSE(expect.empty());
  std::vector<std::string> names;
  std::vector<file_type_t> kinds;
  // Filter 19 returns one item for each command-table entry, folders without their '/' and with
  // the folder kind, the rest with kind 19.
  EXPECT_EQ(opensave_getitems("sim/", 19, names, kinds), static_cast<int>(expect.size()));
  for (size_t i = 0; i < expect.size(); ++i) {
    const bool folder = expect[i].back() == '/';
    EXPECT_EQ(names[i], folder ? expect[i].substr(0, expect[i].size() - 1) : expect[i]);
    EXPECT_EQ(kinds[i], folder ? file_type_folder : 19);
  }
  // Filter 18 gives nothing for "sim/" and empties the vectors.
  EXPECT_EQ(opensave_getitems("sim/", 18, names, kinds), 0);
  EXPECT_TRUE(names.empty());
}

}  // namespace
