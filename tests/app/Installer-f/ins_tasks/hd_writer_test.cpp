// The writer stage on real files in a scratch installation folder: modes,
// links, times, per-file errors, catalogue marks and refusals of writes that
// would leave the installation.
#include "app/Installer-f/ins_tasks/ins_hd_writer.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/Installer-f/utils/ins_beneath.h"
#include "app/Installer-f/utils/ins_spool.h"
#include "app/Installer-f/utils/ins_state.h"
#include "core/installer/ins_catalog.h"
#include "support/child_process.h"
#include "support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;

one_decoded_file file(int entry, const std::string& data, uint16_t mode,
                      std::vector<int32_t> date = {30, 20, 10, 3, 2, 2014}) {
  one_decoded_file f;
  f.entry = entry;
  f.data.assign(data.begin(), data.end());
  f.mode = mode;
  for (int i = 0; i < 6; ++i) f.date[i] = date[static_cast<size_t>(i)];
  return f;
}

class HdWriter : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
    old_umask_ = umask(022);
    dest_ = dir_ / "install";
    fs::create_directories(dest_ + "/sub");
    fs::create_directories(dir_ / "outside");
    dest_dir_path = dest_ + "/";
    in_ = std::make_unique<UTL_atomic_fifo<ins_decoded_file*>>(32);
    out_ = std::make_unique<UTL_atomic_fifo<ins_file_result*>>(32);
    stage_ = std::make_unique<ins_hd_writer>(in_.get(), out_.get());
  }
  void TearDown() override {
    // The time-share line comes out as the stage is destroyed.
    testing::internal::CaptureStdout();
    stage_.reset();
    std::string line = testing::internal::GetCapturedStdout();
    EXPECT_NE(line.find("HDD Writer: "), std::string::npos) << line;
    umask(old_umask_);
    ins_install_root::force_no_unnamed_files_for_tests(false);
    ins_hd_writer::refuse_link_for_tests(0);
    ins_hd_writer::set_before_file_hook_for_tests(nullptr);
    dest_dir_path.clear();
  }
  void catalogue(const std::vector<std::string>& paths) {
    sim_info = sim_info_struct();
    for (auto& p : paths) {
      file_history_struct h;
      file_version_struct v;
      v.path = p;
      v.signature = "sig-" + p;
      v.ondisk_signature = "NONE";
      h.versions.push_back(v);
      sim_info.files.push_back(h);
    }
  }
  const file_version_struct& entry(int i) {
    return sim_info.files[static_cast<size_t>(i)].versions.back();
  }
  std::unique_ptr<ins_file_result> run(std::vector<one_decoded_file> files) {
    auto* d = new ins_decoded_file;
    for (auto& f : files) d->entries.push_back(f.entry);
    d->files = std::move(files);
    EXPECT_EQ(in_->write(d, 0), 1);
    ins_file_result* r = nullptr;
    EXPECT_EQ(out_->read(r, 120000), 1);
    return std::unique_ptr<ins_file_result>(r);
  }
  static unsigned perms(const std::string& p) {
    struct stat st;
    EXPECT_EQ(lstat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
  }
  // Files in a folder other than the written ones (left-over temporaries).
  static int count_entries(const std::string& dir) {
    int n = 0;
    for (auto& e : fs::directory_iterator(dir)) {
      (void)e;
      ++n;
    }
    return n;
  }

  skr_test::scratch_dir dir_;
  std::string dest_;
  mode_t old_umask_ = 0;
  std::unique_ptr<UTL_atomic_fifo<ins_decoded_file*>> in_;
  std::unique_ptr<UTL_atomic_fifo<ins_file_result*>> out_;
  std::unique_ptr<ins_hd_writer> stage_;
};

TEST_F(HdWriter, ModesTimesAndCatalogueMarks) {
  catalogue({"bin/tool", "sub/plain.txt"});
  fs::create_directories(dest_ + "/bin");
  auto r = run({file(0, "#!/bin/sh\n", 0100755), file(1, "plain\n", 0)});
  EXPECT_EQ(r->err.code, 0u);
  ASSERT_EQ(r->results.size(), 2u);
  for (auto& fr : r->results) EXPECT_EQ(fr.err.code, 0u) << fr.entry;
  // Times first: reading the file may move its access time.
  struct stat st;
  ASSERT_EQ(stat((dest_ + "/bin/tool").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, 1393842030);  // 2014-03-03 10:20:30 UTC
  EXPECT_EQ(st.st_atime, 1393842030);
  EXPECT_EQ(skr_test::read_file(dest_ + "/bin/tool"), "#!/bin/sh\n");
  EXPECT_EQ(perms(dest_ + "/bin/tool"), 0755u);
  EXPECT_EQ(perms(dest_ + "/sub/plain.txt"), 0640u);  // 0660 under umask 022
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(entry(i).ondisk_signature, entry(i).signature);
    EXPECT_EQ(entry(i).unchanged, 1);
  }
  // No temporary file is left beside the written ones.
  EXPECT_EQ(count_entries(dest_ + "/bin"), 1);
}

// The bits an archive asks for are masked by the umask: a mirror cannot make
// an installed file writable by other users. Execute bits stay; set-id and
// sticky bits never come through; entries without bits (plain entries) and
// raw files (0644) are masked alike.
TEST_F(HdWriter, ModesAreMaskedByTheUmask) {
  const struct {
    mode_t mask;
    unsigned open_all, open_rw, setid, plain, raw;
  } cases[] = {{077, 0700, 0600, 0700, 0600, 0600},
               {022, 0755, 0644, 0755, 0640, 0644},
               {002, 0775, 0664, 0775, 0660, 0644}};
  for (const auto& c : cases) {
    catalogue({"sub/all.sh", "sub/all.txt", "sub/setid", "sub/plain", "sub/raw"});
    // The umask is the process's: set while no other thread of the test
    // creates files (the writer's worker is idle until run()), put back
    // before anything can return.
    umask(c.mask);
    auto r = run({file(0, "a", 0100777), file(1, "b", 0100666), file(2, "c", 0107777),
                  file(3, "d", 0), file(4, "e", 0644)});
    umask(022);
    ASSERT_EQ(r->results.size(), 5u);
    for (auto& fr : r->results) EXPECT_EQ(fr.err.code, 0u) << fr.entry;
    EXPECT_EQ(perms(dest_ + "/sub/all.sh"), c.open_all) << std::oct << c.mask;
    EXPECT_EQ(perms(dest_ + "/sub/all.txt"), c.open_rw) << std::oct << c.mask;
    EXPECT_EQ(perms(dest_ + "/sub/setid"), c.setid) << std::oct << c.mask;
    EXPECT_EQ(perms(dest_ + "/sub/plain"), c.plain) << std::oct << c.mask;
    EXPECT_EQ(perms(dest_ + "/sub/raw"), c.raw) << std::oct << c.mask;
  }
}

TEST_F(HdWriter, LinksReplaceWhatIsThereAndFilesReplaceLinks) {
  catalogue({"sub/current", "sub/was_link"});
  skr_test::write_file(dest_ + "/sub/current", "an old file");
  skr_test::write_file(dest_ + "/sub/target.txt", "target stays");
  ASSERT_EQ(symlink("target.txt", (dest_ + "/sub/was_link").c_str()), 0);
  auto r = run({file(0, "target.txt", 0120755), file(1, "new contents", 0100644)});
  ASSERT_EQ(r->results.size(), 2u);
  EXPECT_EQ(r->results[0].err.code, 0u);
  EXPECT_EQ(r->results[1].err.code, 0u);
  EXPECT_TRUE(fs::is_symlink(dest_ + "/sub/current"));
  EXPECT_EQ(fs::read_symlink(dest_ + "/sub/current").string(), "target.txt");
  // The link that became a file: the file replaced the link, its old target
  // is untouched.
  EXPECT_FALSE(fs::is_symlink(dest_ + "/sub/was_link"));
  EXPECT_EQ(skr_test::read_file(dest_ + "/sub/was_link"), "new contents");
  EXPECT_EQ(skr_test::read_file(dest_ + "/sub/target.txt"), "target stays");
  EXPECT_EQ(perms(dest_ + "/sub/target.txt"), 0644u);  // no chmod through the link
}

// Names up to the longest a folder entry may have are written like any
// other, a file and a link, over an older file, leaving no temporary file.
TEST_F(HdWriter, LongestNamesAreWritten) {
  const std::string name(255, 'n');
  const std::string link_name = std::string(254, 'l') + "k";
  catalogue({"sub/" + name, "sub/" + link_name});
  skr_test::write_file(dest_ + "/sub/" + name, "older");
  auto r = run({file(0, "newer", 0100644), file(1, name, 0120777)});
  ASSERT_EQ(r->results.size(), 2u);
  EXPECT_EQ(r->results[0].err.code, 0u);
  EXPECT_EQ(r->results[1].err.code, 0u);
  EXPECT_EQ(skr_test::read_file(dest_ + "/sub/" + name), "newer");
  EXPECT_EQ(fs::read_symlink(dest_ + "/sub/" + link_name).string(), name);
  EXPECT_EQ(entry(0).unchanged, 1);
  EXPECT_EQ(entry(1).unchanged, 1);
  EXPECT_EQ(count_entries(dest_ + "/sub"), 2);
}

TEST_F(HdWriter, FileWithAnErrorIsNotWrittenAndKeepsItsMarks) {
  catalogue({"sub/bad.txt"});
  auto bad = file(0, "", 0100644);
  bad.err.set(ERR_OWN_CORRUPT_CONTENTS, "sub/bad.txt-0123", INS_ERR_ARCHIVE, 765);
  auto r = run({bad});
  ASSERT_EQ(r->results.size(), 1u);
  EXPECT_EQ(r->results[0].err.code, ERR_OWN_CORRUPT_CONTENTS);
  EXPECT_EQ(r->results[0].err.path, "sub/bad.txt-0123");
  EXPECT_EQ(r->results[0].err.line, 765);
  EXPECT_FALSE(fs::exists(dest_ + "/sub/bad.txt"));
  EXPECT_EQ(entry(0).ondisk_signature, "NONE");
  EXPECT_EQ(entry(0).unchanged, 0);
}

TEST_F(HdWriter, FailureOfOneFileLeavesTheOthersWritten) {
  catalogue({"sub/one.txt", "missing_folder/two.txt", "sub/three.txt"});
  auto r = run({file(0, "1", 0100644), file(1, "2", 0100644), file(2, "3", 0100644)});
  ASSERT_EQ(r->results.size(), 3u);
  EXPECT_EQ(r->results[0].err.code, 0u);
  EXPECT_EQ(r->results[1].err.code, err_from_errno(ENOENT));
  EXPECT_EQ(r->results[1].err.path, dest_ + "/missing_folder/two.txt");
  EXPECT_EQ(r->results[1].err.kind, INS_ERR_DISK);
  EXPECT_STREQ(r->results[1].err.file, "ins_tasks");
  EXPECT_EQ(r->results[1].err.line, 845);
  EXPECT_EQ(r->results[2].err.code, 0u);
  EXPECT_EQ(entry(0).unchanged, 1);
  EXPECT_EQ(entry(1).unchanged, 0);
  EXPECT_EQ(entry(2).unchanged, 1);
  EXPECT_EQ(skr_test::read_file(dest_ + "/sub/three.txt"), "3");
}

// A destination given without its closing "/" is the same folder: a file
// that cannot be written is named by its true path beneath it.
TEST_F(HdWriter, AFailureIsNamedBeneathADestinationGivenWithoutItsClosingSlash) {
  stage_.reset();
  dest_dir_path = dest_;
  stage_ = std::make_unique<ins_hd_writer>(in_.get(), out_.get());
  catalogue({"missing_folder/two.txt", "sub/link"});
  auto r = run({file(0, "2", 0100644), file(1, "target", 0120777)});
  ASSERT_EQ(r->results.size(), 2u);
  EXPECT_EQ(r->results[0].err.code, err_from_errno(ENOENT));
  EXPECT_EQ(r->results[0].err.path, dest_ + "/missing_folder/two.txt");
  EXPECT_EQ(r->results[1].err.code, 0u);
  EXPECT_EQ(entry(1).unchanged, 1);
  EXPECT_TRUE(fs::is_symlink(dest_ + "/sub/link"));
}

// A full disk (the file-size limit standing in for one: the first write
// stores what fits, the next fails) is a disk error of that file, with the
// system's code and its text; the file that was there stays as it was, no
// temporary file is left, and a smaller file after it is still written.
TEST_F(HdWriter, AFullDiskIsADiskErrorOfThatFileAndKeepsTheOldOne) {
  catalogue({"sub/big.bin", "sub/small.txt"});
  ASSERT_TRUE(skr_test::write_file(dest_ + "/sub/big.bin", "old"));
  std::unique_ptr<ins_file_result> r;
  {
    const skr_test::file_size_limit limit(100000);
    ASSERT_TRUE(limit.ok());
    r = run({file(0, std::string(300000, 'b'), 0100644), file(1, "small", 0100644)});
  }
  ASSERT_EQ(r->results.size(), 2u);
  const ins_err& e = r->results[0].err;
  EXPECT_EQ(e.code, err_from_errno(EFBIG));
  EXPECT_EQ(error_str(e.code), "File too large");
  EXPECT_EQ(e.kind, INS_ERR_DISK);
  EXPECT_EQ(e.path, dest_ + "/sub/big.bin");
  EXPECT_STREQ(e.file, "ins_tasks");
  EXPECT_EQ(e.line, 845);
  EXPECT_EQ(r->results[1].err.code, 0u);
  EXPECT_EQ(skr_test::read_file(dest_ + "/sub/big.bin"), "old");
  EXPECT_EQ(skr_test::read_file(dest_ + "/sub/small.txt"), "small");
  EXPECT_EQ(skr_test::names_in(dest_ + "/sub"), (std::vector<std::string>{"big.bin", "small.txt"}));
  EXPECT_EQ(entry(0).unchanged, 0);
  EXPECT_EQ(entry(0).ondisk_signature, "NONE");
  EXPECT_EQ(entry(1).unchanged, 1);
}

// A written file whose rename into place fails (a folder with entries of
// its own holds the name) is a disk error of that file: its temporary file is
// removed, the folder in the way keeps what it holds, and the file after it
// is still written. For a file, a link and a file that came in a spool, which
// is not copied for it: only another file system makes a copy.
TEST_F(HdWriter, AFailedRenameLeavesNoTemporaryFile) {
  const struct {
    const char* name;
    uint16_t mode;
    bool spooled;
    int32_t line;
    bool named;  // the spool has a private name (no unnamed files)
  } rows[] = {{"file", 0100644, false, 845, false},
              {"link", 0120777, false, 836, false},
              {"spooled", 0100644, true, 845, false},
              {"spooled, no unnamed files", 0100644, true, 845, true}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ins_install_root::force_no_unnamed_files_for_tests(row.named);
    fs::remove_all(dest_ + "/sub");
    fs::create_directories(dest_ + "/sub/taken");
    ASSERT_TRUE(skr_test::write_file(dest_ + "/sub/taken/inside.txt", "inside"));
    catalogue({"sub/taken", "sub/after.txt"});
    one_decoded_file taken = file(0, row.mode == 0120777 ? "after.txt" : "new bytes", row.mode);
    if (row.spooled) {
      ASSERT_EQ(taken.spool.create(), 0u);
      ASSERT_EQ(taken.spool.append("spooled bytes", 13), 0u);
      taken.data.clear();
    }
    const int64_t copied_before = ins_hd_writer::spools_copied();
    auto r = run({std::move(taken), file(1, "after", 0100644)});
    ASSERT_EQ(r->results.size(), 2u);
    EXPECT_EQ(r->results[0].err.code, err_from_errno(EISDIR));
    EXPECT_EQ(ins_hd_writer::spools_copied() - copied_before, 0);  // no copy tried
    EXPECT_EQ(r->results[0].err.kind, INS_ERR_DISK);
    EXPECT_EQ(r->results[0].err.line, row.line);
    EXPECT_EQ(r->results[0].err.path, dest_ + "/sub/taken");
    EXPECT_EQ(entry(0).unchanged, 0);
    EXPECT_EQ(r->results[1].err.code, 0u);
    EXPECT_EQ(skr_test::read_file(dest_ + "/sub/after.txt"), "after");
    EXPECT_EQ(skr_test::names_in(dest_ + "/sub"), (std::vector<std::string>{"after.txt", "taken"}));
    EXPECT_EQ(skr_test::names_in(dest_ + "/sub/taken"), std::vector<std::string>{"inside.txt"});
    EXPECT_EQ(skr_test::read_file(dest_ + "/sub/taken/inside.txt"), "inside");
    EXPECT_EQ(skr_test::names_in(dest_), std::vector<std::string>{"sub"});  // no spool's name
  }
}

// A spooled file becomes the installed file itself (the same inode: no byte
// copied), with its bits and time, whether the spool had no name (O_TMPFILE)
// or a private one (a file system without unnamed files), which is gone.
TEST_F(HdWriter, ASpooledFileIsPutInPlaceWithoutACopy) {
  for (const bool named : {false, true}) {
    SCOPED_TRACE(named ? "private name" : "unnamed");
    ins_install_root::force_no_unnamed_files_for_tests(named);
    catalogue({"sub/big.bin"});
    std::string bytes(300000, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + i / 509);
    one_decoded_file f = file(0, "", 0100640);
    ASSERT_EQ(f.spool.create(), 0u);
    ASSERT_EQ(f.spool.append(bytes.data(), bytes.size()), 0u);
    struct stat spool_st;
    ASSERT_EQ(fstat(f.spool.fd(), &spool_st), 0);
    const int64_t copied_before = ins_hd_writer::spools_copied();
    auto r = run({std::move(f)});
    ASSERT_EQ(r->results.size(), 1u);
    EXPECT_EQ(r->results[0].err.code, 0u);
    struct stat st;
    ASSERT_EQ(lstat((dest_ + "/sub/big.bin").c_str(), &st), 0);
    EXPECT_EQ(st.st_ino, spool_st.st_ino);
    EXPECT_EQ(st.st_dev, spool_st.st_dev);
    EXPECT_EQ(st.st_nlink, 1u);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(st.st_mtime, 1393842030);  // 2014-03-03 10:20:30 UTC
    EXPECT_EQ(ins_hd_writer::spools_copied() - copied_before, 0);
    EXPECT_TRUE(skr_test::read_file(dest_ + "/sub/big.bin") == bytes);
    EXPECT_EQ(skr_test::names_in(dest_), std::vector<std::string>{"sub"});
    EXPECT_EQ(skr_test::names_in(dest_ + "/sub"), std::vector<std::string>{"big.bin"});
    EXPECT_EQ(entry(0).unchanged, 1);
  }
}

// An unnamed spool is linked into its file's folder; only a folder on another
// file system (EXDEV) makes its bytes be copied there instead. A temporary
// name already taken (EEXIST) is tried again under another name, and the
// spool is linked as usual; any other refusal of the link, and a name taken
// at every try, is that file's disk error with its own code: nothing is
// copied, the old file stays and nothing is left beside it.
TEST_F(HdWriter, AnUnnamedSpoolIsCopiedOnlyAcrossFileSystems) {
  enum outcome { linked, copied, failed };
  const struct {
    const char* name;
    int refusal;  // how the link fails
    int times;    // how many links fail (0: every one)
    outcome then;
  } rows[] = {{"another file system (EXDEV)", EXDEV, 0, copied},
              {"the temporary name taken once (EEXIST)", EEXIST, 1, linked},
              {"the temporary name taken at every try (EEXIST)", EEXIST, 0, failed},
              {"not permitted (EPERM)", EPERM, 0, failed},
              {"no room (ENOSPC)", ENOSPC, 0, failed},
              {"too many links (EMLINK)", EMLINK, 0, failed}};
  int seed = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ++seed;
    catalogue({"sub/big.bin"});
    ASSERT_TRUE(skr_test::write_file(dest_ + "/sub/big.bin", "old"));
    std::string bytes(300000, '\0');
    for (size_t i = 0; i < bytes.size(); ++i)
      bytes[i] = static_cast<char>(i * 7 + i / 509 + static_cast<size_t>(seed) * 13);
    one_decoded_file f = file(0, "", 0100640);
    ASSERT_EQ(f.spool.create(), 0u);
    ASSERT_EQ(f.spool.append(bytes.data(), bytes.size()), 0u);
    ASSERT_FALSE(f.spool.named());
    struct stat spool_st;
    ASSERT_EQ(fstat(f.spool.fd(), &spool_st), 0);
    ins_hd_writer::refuse_link_for_tests(row.refusal, row.times);
    const int64_t copied_before = ins_hd_writer::spools_copied();
    auto r = run({std::move(f)});
    ins_hd_writer::refuse_link_for_tests(0);
    ASSERT_EQ(r->results.size(), 1u);
    if (row.then == failed) {
      EXPECT_EQ(r->results[0].err.code, err_from_errno(row.refusal));
      EXPECT_EQ(r->results[0].err.kind, INS_ERR_DISK);
      EXPECT_EQ(r->results[0].err.path, dest_ + "/sub/big.bin");
      EXPECT_EQ(skr_test::read_file(dest_ + "/sub/big.bin"), "old");
      EXPECT_EQ(ins_hd_writer::spools_copied() - copied_before, 0);
      EXPECT_EQ(entry(0).unchanged, 0);
    } else {
      EXPECT_EQ(r->results[0].err.code, 0u);
      EXPECT_TRUE(skr_test::read_file(dest_ + "/sub/big.bin") == bytes);
      EXPECT_EQ(perms(dest_ + "/sub/big.bin"), 0640u);
      EXPECT_EQ(ins_hd_writer::spools_copied() - copied_before, row.then == copied ? 1 : 0);
      // Linked: the spool's own file, not a copy of it.
      struct stat st;
      ASSERT_EQ(lstat((dest_ + "/sub/big.bin").c_str(), &st), 0);
      EXPECT_EQ(st.st_ino == spool_st.st_ino && st.st_dev == spool_st.st_dev, row.then == linked);
      EXPECT_EQ(entry(0).unchanged, 1);
    }
    EXPECT_EQ(skr_test::names_in(dest_ + "/sub"), std::vector<std::string>{"big.bin"});
    EXPECT_EQ(skr_test::names_in(dest_), std::vector<std::string>{"sub"});
  }
}

// A spool whose bytes were copied into place is let go as soon as its copy is
// made, not when its whole record is done: before the next file of the
// record is written, no descriptor of this process holds the spool's file, so
// its disk space is free again while the record's other files are written.
// (Seen from the hook that runs before each file of a record.)
struct spool_watch_t {
  dev_t dev = 0;
  ino_t ino = 0;
  std::vector<int> held;  // before each file: descriptors on the spool's file
} s_spool_watch;

// Descriptors of this process open on the file `dev`/`ino` that has no name
// left (an unnamed spool's file, not the installed copy of its bytes).
int descriptors_on_unnamed(dev_t dev, ino_t ino) {
  int count = 0;
  for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
    struct stat st;
    if (stat(e.path().c_str(), &st) == 0 && st.st_dev == dev && st.st_ino == ino &&
        st.st_nlink == 0)
      ++count;
  }
  return count;
}

void note_spool_held() {
  s_spool_watch.held.push_back(descriptors_on_unnamed(s_spool_watch.dev, s_spool_watch.ino));
}

TEST_F(HdWriter, ACopiedSpoolIsLetGoBeforeTheNextFileOfItsRecord) {
  catalogue({"sub/big.bin", "sub/one.txt", "sub/two.txt"});
  std::string bytes(300000, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 11 + i / 257);
  one_decoded_file f = file(0, "", 0100640);
  ASSERT_EQ(f.spool.create(), 0u);
  ASSERT_EQ(f.spool.append(bytes.data(), bytes.size()), 0u);
  ASSERT_FALSE(f.spool.named());
  struct stat spool_st;
  ASSERT_EQ(fstat(f.spool.fd(), &spool_st), 0);
  s_spool_watch = spool_watch_t();
  s_spool_watch.dev = spool_st.st_dev;
  s_spool_watch.ino = spool_st.st_ino;
  ins_hd_writer::refuse_link_for_tests(EXDEV);
  ins_hd_writer::set_before_file_hook_for_tests(&note_spool_held);
  // Moved into the record, not copied from a list: a copy of a spool holds
  // a descriptor of its own.
  std::vector<one_decoded_file> files;
  files.push_back(std::move(f));
  files.push_back(file(1, "one", 0100644));
  files.push_back(file(2, "two", 0100644));
  const int64_t copied_before = ins_hd_writer::spools_copied();
  auto r = run(std::move(files));
  ins_hd_writer::set_before_file_hook_for_tests(nullptr);
  ins_hd_writer::refuse_link_for_tests(0);
  ASSERT_EQ(r->results.size(), 3u);
  for (auto& fr : r->results) EXPECT_EQ(fr.err.code, 0u) << fr.entry;
  EXPECT_EQ(ins_hd_writer::spools_copied() - copied_before, 1);
  EXPECT_TRUE(skr_test::read_file(dest_ + "/sub/big.bin") == bytes);
  EXPECT_EQ(skr_test::read_file(dest_ + "/sub/two.txt"), "two");
  // Held by the record before its copy; by nothing once it is made.
  EXPECT_EQ(s_spool_watch.held, (std::vector<int>{1, 0, 0}));
}

// A spooled file whose folder lies on another mount than the installation's
// top folder: the spool can be neither linked nor renamed there, so its bytes
// are copied into a temporary file that is renamed into place.
// copy_file_range copies in the kernel within one file system (a folder of
// it bound inside the installation); between file systems of different kinds
// a kernel from 5.19 on refuses it (EXDEV: a tmpfs mounted inside), an older
// one may have no such call (ENOSYS), a file system may refuse it (EINVAL,
// EOPNOTSUPP): then through a buffer. Any other failure is the file's disk
// error, and nothing is left behind. For a spool without a name and one with
// a private name. Runs in a private mount namespace, where it mounts below
// the installation.
TEST_F(HdWriter, DISABLED_SpooledFilesOnAnotherMountInsideANamespace) {
  fs::create_directories(dir_ / "bound");
  const struct {
    const char* name;
    const char* source;
    const char* type;
    unsigned long flags;
    std::string folder;
  } places[] = {
      {"tmpfs", "none", "tmpfs", 0, "mnt"},
      {"same file system, bound", nullptr, nullptr, MS_BIND, "bound"},
  };
  const struct {
    const char* name;
    int refusal;  // how copy_file_range fails (0: as this kernel does)
    bool copied;  // the file is written; else the failure is its error
  } refusals[] = {{"copy_file_range as this kernel has it", 0, true},
                  {"no copy_file_range (ENOSYS)", ENOSYS, true},
                  {"not between these file systems (EXDEV)", EXDEV, true},
                  {"refused by the file system (EINVAL)", EINVAL, true},
                  {"refused by the file system (EOPNOTSUPP)", EOPNOTSUPP, true},
                  {"a read error (EIO)", EIO, false}};
  int seed = 0;
  for (const auto& place : places) {
    const std::string mnt = dest_ + "/sub/" + place.folder;
    const std::string source = place.source ? place.source : std::string(dir_ / "bound");
    fs::create_directories(mnt);
    ASSERT_EQ(mount(source.c_str(), mnt.c_str(), place.type, place.flags, "mode=0755"), 0)
        << place.name << ": " << std::strerror(errno);
    const std::string rel = "sub/" + place.folder + "/big.bin";
    for (const auto& row : refusals) {
      for (const bool named : {false, true}) {
        SCOPED_TRACE(std::string(place.name) + ", " + row.name +
                     (named ? ", private name" : ", unnamed"));
        ++seed;
        ins_install_root::force_no_unnamed_files_for_tests(named);
        ins_hd_writer::refuse_copy_range_for_tests(row.refusal);
        catalogue({rel});
        const std::string before = skr_test::read_file(dest_ + "/" + rel);
        // More than two pieces of the buffer, the last one short; other bytes
        // in every round, so a file left from the round before does not pass.
        std::string bytes(2 * k_spool_piece_bytes + 4099, '\0');
        for (size_t i = 0; i < bytes.size(); ++i)
          bytes[i] = static_cast<char>(i * 7 + i / 509 + static_cast<size_t>(seed) * 13);
        one_decoded_file f = file(0, "", 0100640);
        ASSERT_EQ(f.spool.create(), 0u);
        ASSERT_EQ(f.spool.append(bytes.data(), bytes.size()), 0u);
        const int64_t copied_before = ins_hd_writer::spools_copied();
        auto r = run({std::move(f)});
        ins_hd_writer::refuse_copy_range_for_tests(0);
        ASSERT_EQ(r->results.size(), 1u);
        if (row.copied) {
          EXPECT_EQ(r->results[0].err.code, 0u);
          struct stat st;
          ASSERT_EQ(lstat((dest_ + "/" + rel).c_str(), &st), 0);
          EXPECT_EQ(st.st_nlink, 1u);
          EXPECT_EQ(st.st_size, static_cast<off_t>(bytes.size()));
          EXPECT_EQ(st.st_mode & 07777, 0640u);
          EXPECT_EQ(st.st_mtime, 1393842030);  // 2014-03-03 10:20:30 UTC
          EXPECT_TRUE(skr_test::read_file(dest_ + "/" + rel) == bytes);
          EXPECT_EQ(ins_hd_writer::spools_copied() - copied_before, 1);
          EXPECT_EQ(entry(0).unchanged, 1);
        } else {
          EXPECT_EQ(r->results[0].err.code, err_from_errno(row.refusal));
          EXPECT_EQ(r->results[0].err.kind, INS_ERR_DISK);
          EXPECT_EQ(r->results[0].err.line, 845);
          EXPECT_EQ(r->results[0].err.path, dest_ + "/" + rel);
          EXPECT_TRUE(skr_test::read_file(dest_ + "/" + rel) == before);  // the old file stays
          EXPECT_EQ(ins_hd_writer::spools_copied() - copied_before, 0);
          EXPECT_EQ(entry(0).unchanged, 0);
        }
        // No temporary file beside the file, no spool's name in the top folder.
        EXPECT_EQ(skr_test::names_in(mnt), std::vector<std::string>{"big.bin"});
        EXPECT_EQ(skr_test::names_in(dest_), std::vector<std::string>{"sub"});
      }
    }
    EXPECT_EQ(umount(mnt.c_str()), 0) << std::strerror(errno);
  }
  if (!HasFailure()) std::printf("SPOOLS-COPIED-OK\n");
}

TEST(HdWriterMounts, SpooledFilesOnAnotherMountAreCopied) {
  std::string out;
  const int status = skr_test::run_self_in_mount_namespace(
      "HdWriter.DISABLED_SpooledFilesOnAnotherMountInsideANamespace", &out);
  if (status == -2)
    GTEST_SKIP() << "this kernel gives no private mount namespace to an unprivileged user";
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("SPOOLS-COPIED-OK"), std::string::npos) << out;
}

// Nothing is written outside the installation: escaping or absolute link
// targets (refused in words of their own), and folders reached
// through a link that leads outside (refused in the words the checksum pass
// uses for a file there).
TEST_F(HdWriter, RefusesWritesThatLeaveTheInstallation) {
  catalogue({"sub/escape", "sub/absolute", "out/file.txt", "sub/ok_up"});
  ASSERT_EQ(symlink((dir_ / "outside").c_str(), (dest_ + "/out").c_str()), 0);
  auto r = run({file(0, "../../outside", 0120777), file(1, "/etc/passwd", 0120777),
                file(2, "x", 0100644), file(3, "../sub", 0120777)});
  ASSERT_EQ(r->results.size(), 4u);
  EXPECT_EQ(r->results[0].err.code, ERR_OWN_LINK_LEADS_OUT);
  EXPECT_EQ(r->results[0].err.path, dest_ + "/sub/escape");
  EXPECT_EQ(r->results[0].err.line, 836);
  EXPECT_EQ(r->results[1].err.code, ERR_OWN_LINK_LEADS_OUT);
  EXPECT_EQ(r->results[2].err.code, ERR_OWN_LEADS_OUT);
  EXPECT_EQ(r->results[2].err.path, dest_ + "/out/file.txt");
  EXPECT_EQ(r->results[2].err.line, 845);
  EXPECT_EQ(r->results[3].err.code, 0u);  // "../sub" from sub/ stays inside
  EXPECT_FALSE(fs::exists(fs::symlink_status(dest_ + "/sub/escape")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(dest_ + "/sub/absolute")));
  EXPECT_EQ(count_entries(dir_ / "outside"), 0);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(entry(i).unchanged, 0);
}

// Empty and "." components of a link's target name nothing: they neither
// hide a way out nor make a way in look like one.
TEST_F(HdWriter, EmptyAndDotComponentsOfALinkTargetAreSkipped) {
  const struct {
    const char* target;
    bool inside;
  } cases[] = {
      {"..//..//outside", false},
      {".//..//sub/./x/", true},
      {"..//", true},
      {"../../", false},
      {"./", true},
      {"//etc", false},
  };
  std::vector<std::string> paths;
  std::vector<one_decoded_file> files;
  for (const auto& c : cases) {
    paths.push_back("sub/l" + std::to_string(paths.size()));
    files.push_back(file(static_cast<int>(files.size()), c.target, 0120777));
  }
  catalogue(paths);
  auto r = run(files);
  ASSERT_EQ(r->results.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].target);
    const std::string link = dest_ + "/" + paths[i];
    if (cases[i].inside) {
      EXPECT_EQ(r->results[i].err.code, 0u);
      EXPECT_EQ(fs::read_symlink(link).string(), cases[i].target);
    } else {
      EXPECT_EQ(r->results[i].err.code, ERR_OWN_LINK_LEADS_OUT);
      EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
    }
  }
  EXPECT_EQ(count_entries(dir_ / "outside"), 0);
}

// A folder link to a sibling whose name begins with the installation's own
// ("install-old" beside "install"), by an absolute or a relative target,
// leads outside however alike the names are.
TEST_F(HdWriter, AFolderLinkToASiblingNamedLikeTheInstallationLeadsOutside) {
  catalogue({"old_abs/file.txt", "old_rel/file.txt"});
  fs::create_directories(dir_ / "install-old");
  ASSERT_EQ(symlink((dir_ / "install-old").c_str(), (dest_ + "/old_abs").c_str()), 0);
  ASSERT_EQ(symlink("../install-old", (dest_ + "/old_rel").c_str()), 0);
  auto r = run({file(0, "x", 0100644), file(1, "y", 0100644)});
  ASSERT_EQ(r->results.size(), 2u);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(r->results[static_cast<size_t>(i)].err.code, ERR_OWN_LEADS_OUT) << i;
    EXPECT_EQ(r->results[static_cast<size_t>(i)].err.line, 845) << i;
    EXPECT_EQ(entry(i).unchanged, 0) << i;
  }
  EXPECT_EQ(count_entries(dir_ / "install-old"), 0);
}

// A link target that stays inside when read from the catalogue folder but
// leaves the installation from the folder the link really lands in (an
// earlier link on the way leads to a shallower folder) is refused; the same
// target where it stays inside is written.
TEST_F(HdWriter, LinkTargetIsJudgedFromWhereTheLinkLands) {
  catalogue({"deep/up/evil", "deep/up/fine"});
  fs::create_directories(dest_ + "/deep");
  ASSERT_EQ(symlink("..", (dest_ + "/deep/up").c_str()), 0);  // deep/up is the top
  auto r = run({file(0, "../outside", 0120777), file(1, "sub", 0120777)});
  ASSERT_EQ(r->results.size(), 2u);
  EXPECT_EQ(r->results[0].err.code, ERR_OWN_LINK_LEADS_OUT);
  EXPECT_EQ(r->results[0].err.line, 836);
  EXPECT_FALSE(fs::exists(fs::symlink_status(dest_ + "/evil")));
  EXPECT_EQ(entry(0).unchanged, 0);
  EXPECT_EQ(r->results[1].err.code, 0u);
  EXPECT_EQ(fs::read_symlink(dest_ + "/fine").string(), "sub");
  EXPECT_EQ(entry(1).unchanged, 1);
}

// A link target is followed through the links already in the installation,
// as the file system would follow it, not read by its letters: through
// sub/up (the top), "up/../outside/..." leads out to a file or a folder and
// is never made, while "up/sub/..." stays inside and is. A link the same
// record made just before counts as one already there: the second record's
// sub/up2 is in place when sub/esc2, after it, is judged.
TEST_F(HdWriter, LinkTargetIsFollowedThroughTheLinksAlreadyInPlace) {
  ASSERT_TRUE(skr_test::write_file(dir_ / "outside/t.txt", "outside"));
  fs::create_directories(dir_ / "outside/d");
  ASSERT_TRUE(skr_test::write_file(dest_ + "/sub/in.txt", "inside"));
  ASSERT_EQ(symlink("..", (dest_ + "/sub/up").c_str()), 0);
  catalogue({"sub/esc_file", "sub/esc_folder", "sub/ok_file", "sub/ok_folder", "sub/up2",
             "sub/esc2", "sub/ok2"});
  auto first = run({file(0, "up/../outside/t.txt", 0120777), file(1, "up/../outside/d", 0120777),
                    file(2, "up/sub/in.txt", 0120777), file(3, "up/sub", 0120777)});
  ASSERT_EQ(first->results.size(), 4u);
  auto second = run({file(4, "..", 0120777), file(5, "up2/../outside/t.txt", 0120777),
                     file(6, "up2/sub/in.txt", 0120777)});
  ASSERT_EQ(second->results.size(), 3u);
  const ins_file_result* in[] = {first.get(),  first.get(),  first.get(), first.get(),
                                 second.get(), second.get(), second.get()};
  const struct {
    int entry;
    bool made;
  } rows[] = {{0, false}, {1, false}, {2, true}, {3, true}, {4, true}, {5, false}, {6, true}};
  for (const auto& row : rows) {
    const size_t i = static_cast<size_t>(row.entry);
    const one_file_result& fr = in[i]->results[row.entry < 4 ? i : i - 4];
    const std::string link = dest_ + "/" + entry(row.entry).path;
    SCOPED_TRACE(link);
    if (row.made) {
      EXPECT_EQ(fr.err.code, 0u) << error_str(fr.err.code);
      EXPECT_TRUE(fs::is_symlink(link));
      EXPECT_EQ(entry(row.entry).unchanged, 1);
    } else {
      EXPECT_EQ(fr.err.code, ERR_OWN_LINK_LEADS_OUT) << error_str(fr.err.code);
      EXPECT_EQ(fr.err.path, link);
      EXPECT_EQ(fr.err.line, 836);
      EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
      EXPECT_EQ(entry(row.entry).unchanged, 0);
    }
  }
  EXPECT_EQ(skr_test::read_file(dest_ + "/sub/ok_file"), "inside");
  EXPECT_EQ(skr_test::read_file(dest_ + "/sub/ok_folder/in.txt"), "inside");
  EXPECT_EQ(skr_test::read_file(dest_ + "/sub/ok2"), "inside");
  EXPECT_EQ(count_entries(dir_ / "outside"), 2);
  EXPECT_EQ(count_entries(dir_ / "outside/d"), 0);
}

// The installation folder is held from the stage's start: renamed and
// replaced by a link to another folder while a record is written (at a fixed
// point: before its fourth file), it keeps receiving every file and nothing
// goes through the link.
std::string s_swap_dest, s_swap_moved, s_swap_outside;
int s_swap_calls = 0;
void swap_dest_for_link() {
  if (++s_swap_calls != 4) return;
  EXPECT_EQ(rename(s_swap_dest.c_str(), s_swap_moved.c_str()), 0);
  EXPECT_EQ(symlink(s_swap_outside.c_str(), s_swap_dest.c_str()), 0);
}

TEST_F(HdWriter, DestinationSwappedForALinkMidInstallIsNotFollowed) {
  fs::create_directories(dir_ / "outside/sub");
  catalogue({"one.txt", "sub/two.txt", "sub/three", "four.txt", "sub/five.txt", "sub/six"});
  s_swap_dest = dest_;
  s_swap_moved = dir_ / "moved";
  s_swap_outside = dir_ / "outside";
  s_swap_calls = 0;
  ins_hd_writer::set_before_file_hook_for_tests(&swap_dest_for_link);
  auto r = run({file(0, "1", 0100644), file(1, "2", 0100644), file(2, "two.txt", 0120777),
                file(3, "4", 0100644), file(4, "5", 0100644), file(5, "five.txt", 0120777)});
  ins_hd_writer::set_before_file_hook_for_tests(nullptr);
  EXPECT_EQ(s_swap_calls, 6);
  ASSERT_TRUE(fs::is_symlink(dest_));
  ASSERT_EQ(r->results.size(), 6u);
  for (auto& fr : r->results) EXPECT_EQ(fr.err.code, 0u) << fr.entry;
  // Everything is in the folder that was held, nothing in the link's target.
  const std::string moved = s_swap_moved;
  EXPECT_EQ(skr_test::read_file(moved + "/one.txt"), "1");
  EXPECT_EQ(skr_test::read_file(moved + "/sub/two.txt"), "2");
  EXPECT_EQ(fs::read_symlink(moved + "/sub/three").string(), "two.txt");
  EXPECT_EQ(skr_test::read_file(moved + "/four.txt"), "4");
  EXPECT_EQ(skr_test::read_file(moved + "/sub/five.txt"), "5");
  EXPECT_EQ(fs::read_symlink(moved + "/sub/six").string(), "five.txt");
  EXPECT_EQ(count_entries(dir_ / "outside"), 1);  // its own "sub" only
  EXPECT_EQ(count_entries(dir_ / "outside/sub"), 0);
  // The fixture's folder as it was, for the checks of the stage's end.
  fs::remove(dest_);
  fs::rename(moved, dest_);
}

#if !defined(SKR_SANITIZE) && !defined(SKR_TSAN)  // their allocators stop the process instead
// Memory running out while a record is written gives an error record (one
// result for the record, with the out-of-memory code) instead of ending the
// worker, and the stage goes on with the next record. Run in a child whose
// address space is limited: a link whose text is larger than what is left.
TEST_F(HdWriter, AllocationFailureIsAnErrorRecord) {
  catalogue({"sub/warm.txt", "sub/huge_link", "sub/after.txt"});
  auto body = [&] {
    // The fixture's worker lives in the parent only: a stage of the child's own.
    UTL_atomic_fifo<ins_decoded_file*> in(4);
    UTL_atomic_fifo<ins_file_result*> out(4);
    ins_hd_writer stage(&in, &out);
    auto one = [&](one_decoded_file f) {
      auto* d = new ins_decoded_file;
      d->entries.push_back(f.entry);
      d->files.push_back(std::move(f));
      ins_file_result* r = nullptr;
      if (in.write(d, 0) != 1 || out.read(r, 120000) != 1) _exit(6);
      return std::unique_ptr<ins_file_result>(r);
    };
    if (one(file(0, "warm", 0100644))->results.at(0).err.code != 0)
      _exit(7);  // the worker's own arena exists
    one_decoded_file huge = file(1, "", 0120777);
    huge.data.assign(size_t(256) << 20, 'a');
    long vm_kb = 0;
    {
      std::ifstream status("/proc/self/status");
      std::string line;
      while (std::getline(status, line))
        if (line.rfind("VmSize:", 0) == 0) vm_kb = std::strtol(line.c_str() + 7, nullptr, 10);
    }
    if (vm_kb <= 0) _exit(4);
    rlimit lim;
    lim.rlim_cur = lim.rlim_max = static_cast<rlim_t>(vm_kb + (64 << 10)) * 1024;  // 64 MB more
    if (setrlimit(RLIMIT_AS, &lim) != 0) _exit(5);
    auto r = one(std::move(huge));
    auto next = one(file(2, "after", 0100644));
    const bool ok = r->err.code == err_from_errno(ENOMEM) && r->err.kind == INS_ERR_DISK &&
                    r->err.path == dest_ + "/" && entry(1).unchanged == 0 && next->err.code == 0 &&
                    next->results.size() == 1 && next->results[0].err.code == 0 &&
                    entry(2).unchanged == 1;
    std::fprintf(stderr, "record=%x next=%x\n", r->err.code,
                 next->results.empty() ? 1u : next->results[0].err.code);
    _exit(ok ? 0 : 1);
  };
  EXPECT_EXIT(body(), ::testing::ExitedWithCode(0), "record=4000000c next=0");
  EXPECT_FALSE(fs::exists(fs::symlink_status(dest_ + "/sub/huge_link")));
}
#endif

}  // namespace
