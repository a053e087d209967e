// Zip extraction on real archives written by make_zips.py (python3 zipfile),
// extracted into real temporary folders.
#include "core/files/zip_extract.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/files/err_code.h"
#include "core/utils/log.h"
#include "support/scratch_dir.h"

namespace {

std::string g_root;  // suite temp folder: zips/, outside/, run_N/
std::string g_abs_target;
int g_run = 0;

std::vector<unsigned char> slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(f), {});
}

std::string slurp_text(const std::string& path) {
  const std::vector<unsigned char> v = slurp(path);
  return std::string(v.begin(), v.end());
}

void run(const std::string& cmd) {
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

// Every path below dir (links not followed), relative to dir, with its kind.
void walk(const std::string& dir, const std::string& rel, std::set<std::string>* out) {
  DIR* d = opendir((dir + rel).c_str());
  if (!d) return;
  while (dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    const std::string r = rel + name;
    struct stat st;
    if (lstat((dir + r).c_str(), &st) != 0) continue;
    out->insert(r + (S_ISDIR(st.st_mode) ? "/" : S_ISLNK(st.st_mode) ? "@" : ""));
    if (S_ISDIR(st.st_mode)) walk(dir, r + "/", out);
  }
  closedir(d);
}

std::set<std::string> tree(const std::string& dir) {
  std::set<std::string> out;
  walk(dir, "", &out);
  return out;
}

// Everything in the suite folder except what lies in the given destination.
std::set<std::string> tree_outside(const std::string& out_dir) {
  const std::string rel = out_dir.substr(g_root.size());
  std::set<std::string> all = tree(g_root), keep;
  for (const std::string& p : all)
    if (p.compare(0, rel.size(), rel) != 0) keep.insert(p);
  return keep;
}

std::string link_text(const std::string& path) {
  char buf[512];
  const ssize_t n = readlink(path.c_str(), buf, sizeof buf);
  return n < 0 ? std::string("<not a link>") : std::string(buf, static_cast<size_t>(n));
}

class ZipExtract : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char tmpl[] = "/tmp/skr_zip_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    g_root = std::string(tmpl) + "/";
    g_abs_target = g_root + "outside/t";
    ASSERT_EQ(mkdir((g_root + "zips").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((g_root + "outside").c_str(), 0755), 0);
    run("python3 '" SKR_SOURCE_DIR "/tests/core/files/make_zips.py' '" + g_root + "zips' '" +
        g_abs_target + "'");
    xer.open(g_root + "log.txt");
  }
  static void TearDownTestSuite() {
    xer.close();
    run("rm -rf '" + g_root + "'");
  }

  void SetUp() override {
    box = g_root + "run_" + std::to_string(++g_run) + "/";
    out = box + "out/";
    ASSERT_EQ(mkdir(box.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
  }

  err_code_t extract(const std::string& zip, std::string* first_name = nullptr) {
    const std::vector<unsigned char> bytes = slurp(g_root + "zips/" + zip);
    EXPECT_FALSE(bytes.empty()) << zip;
    return mem_to_file(bytes.data(), bytes.size(), out, first_name, 0);
  }

  std::string box, out;
};

TEST_F(ZipExtract, OrdinaryArchiveKeepsFoldersFilesLinksModesAndDates) {
  // The entry date is local time; a zone with summer time checks that
  // mktime decides daylight saving itself.
  const char* old_tz = getenv("TZ");
  const std::string saved = old_tz ? old_tz : "";
  setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
  tzset();

  // A file already where the link goes is replaced by the link.
  {
    std::ofstream pre(out + "l");
    pre << "old file";
  }
  std::string first = "unused";
  const err_code_t err = extract("basic.zip", &first);

  if (old_tz)
    setenv("TZ", saved.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();

  ASSERT_EQ(err, 0u) << error_str(err);
  EXPECT_EQ(first, "docs/");  // the first entry's name, even though it is a folder

  EXPECT_EQ(slurp_text(out + "docs/a.txt"), "alpha\n");
  EXPECT_EQ(slurp_text(out + "empty.txt"), "");
  EXPECT_EQ(slurp(out + "docs/big.bin").size(), 204800u);
  EXPECT_EQ(slurp_text(out + std::string(255, 'n')), "longest name that fits");

  EXPECT_EQ(link_text(out + "l"), "docs/a.txt");
  EXPECT_EQ(slurp_text(out + "l"), "alpha\n");
  EXPECT_EQ(link_text(out + "docs/up"), "../exec.sh");

  struct stat st;
  ASSERT_EQ(stat((out + "exec.sh").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);  // the set-user-id bit is never taken from an archive
  EXPECT_EQ(st.st_mtime, 1437140210);    // 2015-07-17 15:36:50 CEST
  EXPECT_EQ(st.st_atime, 1437140210);
  ASSERT_EQ(stat((out + "docs/a.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);

  // An entry made on MS-DOS has no Unix mode in its attributes: it keeps the
  // default permissions and stays readable, and still gets its date.
  ASSERT_EQ(stat((out + "dos.txt").c_str(), &st), 0);
  EXPECT_NE(st.st_mode & S_IRUSR, 0u);
  EXPECT_EQ(slurp_text(out + "dos.txt"), "from dos\n");
  EXPECT_EQ(st.st_mtime, 1437140210);

  for (const std::string& p : tree(out)) EXPECT_EQ(p.find("__MACOSX"), std::string::npos) << p;
}

// An archive asks for world-writable files: each file gets the bits it asks
// for less what the umask forbids, execute bits kept, never set-id or sticky.
// Folders are made 0755 less the umask, whatever the archive asks for.
TEST_F(ZipExtract, ModesAreMaskedByTheUmask) {
  const struct {
    mode_t mask;
    unsigned folder, all_sh, all_txt, sticky_sh;
  } cases[] = {
      {077, 0700, 0700, 0600, 0700}, {022, 0755, 0755, 0644, 0755}, {002, 0755, 0775, 0664, 0775}};
  for (const auto& c : cases) {
    SetUp();  // a fresh folder per case
    // The umask is the process's: no other thread of this program creates
    // files meanwhile, and it is put back before any check can return.
    const mode_t old = umask(c.mask);
    const err_code_t err = extract("wide_modes.zip");
    umask(old);
    ASSERT_EQ(err, 0u) << error_str(err);
    auto bits = [this](const std::string& rel) {
      struct stat st;
      EXPECT_EQ(lstat((out + rel).c_str(), &st), 0) << rel;
      return static_cast<unsigned>(st.st_mode & 07777);
    };
    EXPECT_EQ(bits("open"), c.folder) << std::oct << c.mask;
    EXPECT_EQ(bits("open/all.sh"), c.all_sh) << std::oct << c.mask;
    EXPECT_EQ(bits("open/all.txt"), c.all_txt) << std::oct << c.mask;
    EXPECT_EQ(bits("sticky.sh"), c.sticky_sh) << std::oct << c.mask;
  }
}

TEST_F(ZipExtract, ReadsTheArchiveFromAFileToo) {
  const std::string path = g_root + "zips/basic.zip";
  std::string first;
  ASSERT_EQ(zip_to_file_common(&path, nullptr, 0, out, &first, 0), 0u);
  EXPECT_EQ(first, "docs/");
  EXPECT_EQ(slurp_text(out + "docs/a.txt"), "alpha\n");
}

TEST_F(ZipExtract, ExistingFolderEntryIsNotAFailure) {
  ASSERT_EQ(mkdir((out + "docs").c_str(), 0755), 0);
  EXPECT_EQ(extract("basic.zip"), 0u);
  EXPECT_EQ(slurp_text(out + "docs/a.txt"), "alpha\n");
}

TEST_F(ZipExtract, MissingParentFolderIsNotCreated) {
  const err_code_t err = extract("nofolder.zip");
  EXPECT_EQ(err, 0x40000002u);  // No such file or directory
  EXPECT_TRUE(tree(out).empty());
}

TEST_F(ZipExtract, CorruptedEntryFailsItsCrcBeforeAnythingIsWritten) {
  const err_code_t err = extract("crc.zip");
  EXPECT_EQ(err, 0x5FFFFF97u);
  EXPECT_EQ(error_str(err), "zip CRC error");
  EXPECT_EQ(slurp_text(out + "good.txt"), "good data");
  EXPECT_EQ(access((out + "bad.txt").c_str(), F_OK), -1);

  // The failing step, the walk and the extraction each say so in the log.
  xer.flush();
  const std::string log = slurp_text(g_root + "log.txt");
  EXPECT_NE(
      log.find("Zip to file failed with error 1610612631. file = core/files/zip_extract line = "),
      std::string::npos);
  EXPECT_NE(log.find(". inFile=" + out + "bad.txt.\n"), std::string::npos);
  EXPECT_NE(log.find("UNZIP zip_to_file failed with err=1610612631\n"), std::string::npos);
  EXPECT_NE(
      log.find(
          "Zip to file failed with error err = 1610612631. file = core/files/zip_extract line = "),
      std::string::npos);
  EXPECT_NE(log.find(". zip_file=, out_dir=" + out + ".\n"), std::string::npos);
}

// A full disk (the file-size limit standing in for one: the first write
// stores what fits, the next fails) fails the entry with the system's code,
// said in the log with the entry's path; the part written stays.
TEST_F(ZipExtract, AFullDiskFailsTheEntryWithTheSystemsCode) {
  err_code_t err = 0;
  {
    const skr_test::file_size_limit limit(200000);
    ASSERT_TRUE(limit.ok());
    err = extract("large_entry.zip");
  }
  EXPECT_EQ(err, err_from_errno(EFBIG));
  EXPECT_EQ(slurp_text(out + "large.bin").size(), 200000u);

  xer.flush();
  const std::string log = slurp_text(g_root + "log.txt");
  EXPECT_NE(log.find("Zip to file failed with error " + std::to_string(err) +
                     ". file = core/files/zip_extract line = "),
            std::string::npos);
  EXPECT_NE(log.find(". inFile=" + out + "large.bin.\n"), std::string::npos);
}

TEST_F(ZipExtract, DamagedOrEmptyArchives) {
  // Not a zip at all: the open failure, with the archive path empty.
  std::vector<unsigned char> junk(4096);
  unsigned v = 12345;
  for (auto& b : junk) b = static_cast<unsigned char>(v = v * 1103515245u + 12345u);
  err_code_t err = mem_to_file(junk.data(), junk.size(), out, nullptr, 0);
  EXPECT_EQ(err, 0x50004E21u);
  EXPECT_EQ(error_str(err), "We were unable to open a zip file. It may be missing or damaged");

  xer.flush();
  const std::string log = slurp_text(g_root + "log.txt");
  EXPECT_NE(log.find("OK I am about to report that I could not open a zip file for extraction!\n"
                     "That incoming file is \nIn c-form, it is \nThe size is 0\n"),
            std::string::npos);
  EXPECT_NE(log.find("Zip to file failed with error err = 1342197281. file = "), std::string::npos);

  // No entries: Debian's minizip refuses to open such an archive.
  EXPECT_EQ(extract("empty.zip"), 0x50004E21u);

  // A file that is not there.
  const std::string missing = g_root + "zips/none.zip";
  EXPECT_EQ(zip_to_file_common(&missing, nullptr, 0, out, nullptr, 0), 0x50004E21u);
  EXPECT_TRUE(tree(out).empty());
}

TEST_F(ZipExtract, OversizedDeclarationsAreRefusedNotAllocated) {
  EXPECT_EQ(extract("hugesize.zip"), err_from_errno(EFBIG));
  // Small enough to allocate, but more than its compressed bytes can hold:
  // refused up front, not read into a 1 GiB buffer and found short.
  EXPECT_EQ(extract("bigclaim.zip"), err_from_errno(EFBIG));
  // A compressed size to match the claim is bounded by the archive's length.
  EXPECT_EQ(extract("bigclaim_both.zip"), err_from_errno(EFBIG));
  EXPECT_EQ(extract("longname.zip"), err_from_errno(ENAMETOOLONG));
  EXPECT_TRUE(tree(out).empty());  // nothing written, not even under a cut name
}

// Every hostile archive is refused, and nothing appears outside the
// destination: not beside it, not in the folder an absolute path or link names.
TEST_F(ZipExtract, HostileEntriesNeverWriteOutsideTheDestination) {
  struct Case {
    const char* zip;
    const char* pre_link;  // a link made in out/ before extracting: "name=target"
    // The link leads to a sibling whose name begins with the destination's
    // own ("out-old" beside "out"), not to "outside".
    bool to_sibling = false;
  };
  const Case cases[] = {
      {"dotdot.zip", nullptr},
      {"deep_dotdot.zip", nullptr},
      {"absolute.zip", nullptr},
      {"empty_component.zip", nullptr},
      {"dot_component.zip", nullptr},
      {"dotdot_folder.zip", nullptr},
      {"abs_link.zip", nullptr},
      {"up_link.zip", nullptr},
      {"chain_link.zip", nullptr},
      {"nul_name.zip", nullptr},
      {"through_link.zip", "evil"},
      {"through_link_folder.zip", "evil"},
      {"through_link.zip", "evil", true},
      {"through_link_folder.zip", "evil", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.zip) + (c.to_sibling ? " (to out-old)" : ""));
    SetUp();  // a fresh box per case
    const std::string sibling = out.substr(0, out.size() - 1) + "-old/";
    if (c.pre_link) {
      std::string target = g_root + "outside";
      if (c.to_sibling) {
        ASSERT_EQ(mkdir(sibling.c_str(), 0755), 0);
        target = sibling;
      }
      ASSERT_EQ(symlink(target.c_str(), (out + c.pre_link).c_str()), 0);
    }
    const std::set<std::string> before = tree_outside(out);

    const err_code_t err = extract(c.zip);

    EXPECT_EQ(err, ERR_ZIP_UNSAFE_ENTRY) << error_str(err);
    EXPECT_EQ(tree_outside(out), before);
    EXPECT_TRUE(tree(g_root + "outside/").empty());
    if (c.to_sibling) {
      EXPECT_TRUE(tree(sibling).empty());
    }
    // No link that leads out was made.
    for (const std::string& p : tree(out)) {
      if (p.back() != '@' || (c.pre_link && p == std::string(c.pre_link) + "@")) continue;
      const std::string target = link_text(out + p.substr(0, p.size() - 1));
      EXPECT_NE(target[0], '/') << p;
    }
  }

  xer.flush();
  const std::string log = slurp_text(g_root + "log.txt");
  EXPECT_NE(log.find("Refused zip entry that would land outside the destination: ../e\n"),
            std::string::npos);
  EXPECT_NE(log.find("Refused zip link whose target leaves the destination: "), std::string::npos);
  EXPECT_NE(log.find("Refused zip entry that would land outside the destination through a link: "),
            std::string::npos);

  // What the chain archive did make: the harmless first link only.
  SetUp();
  EXPECT_EQ(extract("chain_link.zip"), ERR_ZIP_UNSAFE_ENTRY);
  EXPECT_EQ(link_text(out + "sub/p"), "..");
  EXPECT_EQ(access((out + "sub/w").c_str(), F_OK), -1);
}

TEST_F(ZipExtract, LinksThatStayInsideAreKept) {
  ASSERT_EQ(extract("intree_links.zip"), 0u);
  EXPECT_EQ(link_text(out + "lib"), "lib64");
  EXPECT_EQ(slurp_text(out + "alias"), "so");
  EXPECT_EQ(slurp_text(out + "deep/er/top"), "so");
  EXPECT_EQ(link_text(out + "dangling"), "not/yet/there");
  // A file written through an in-tree link lands in the linked folder.
  EXPECT_EQ(slurp_text(out + "lib64/y.txt"), "through the link");
}

TEST(ZipMemFile, ReadsSeeksAndTellsOverMemory) {
  const char data[] = "0123456789";
  zip_mem_file m(data, 10);
  ASSERT_EQ(m.opaque, &m);
  void* stream = m.zopen64_file(m.opaque, "", 0);
  EXPECT_EQ(stream, &m);

  char buf[16] = {};
  EXPECT_EQ(m.zread_file(m.opaque, stream, buf, 4), 4u);
  EXPECT_EQ(std::string(buf, 4), "0123");
  EXPECT_EQ(m.ztell64_file(m.opaque, stream), 4u);
  EXPECT_EQ(m.zseek64_file(m.opaque, stream, 3, ZLIB_FILEFUNC_SEEK_CUR), 0);
  EXPECT_EQ(m.zread_file(m.opaque, stream, buf, 16), 3u);  // only the remainder
  EXPECT_EQ(std::string(buf, 3), "789");
  EXPECT_EQ(m.zread_file(m.opaque, stream, buf, 16), 0u);
  EXPECT_EQ(m.zseek64_file(m.opaque, stream, 0, ZLIB_FILEFUNC_SEEK_END), 0);
  EXPECT_EQ(m.ztell64_file(m.opaque, stream), 10u);
  EXPECT_EQ(m.zseek64_file(m.opaque, stream, 5, ZLIB_FILEFUNC_SEEK_END), 0);  // past the end
  EXPECT_EQ(m.zread_file(m.opaque, stream, buf, 1), 0u);
  EXPECT_EQ(m.zseek64_file(m.opaque, stream, 2, 7), 0);  // unknown origin: no change
  EXPECT_EQ(m.ztell64_file(m.opaque, stream), 15u);
  EXPECT_EQ(m.zseek64_file(m.opaque, stream, 1, ZLIB_FILEFUNC_SEEK_SET), 0);
  EXPECT_EQ(m.zread_file(m.opaque, stream, buf, 2), 2u);
  EXPECT_EQ(std::string(buf, 2), "12");
  EXPECT_EQ(m.zwrite_file(m.opaque, stream, buf, 2), 0u);
}

}  // namespace
