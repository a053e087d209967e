// Installing with spools: downloads and unpacked files above the spool
// threshold travel through unnamed files in the installation's own folder
// instead of memory. With the threshold lowered, a whole release takes that
// road and must install exactly as it does in memory, leave nothing behind,
// heal a damaged spooled archive, and count each spooled item in the byte
// budget at its pieces only. A download the manifest lists beyond what memory
// should hold is spooled whatever the threshold. On a file system without
// unnamed files (O_TMPFILE refused) a spool has a private temporary name in
// the installation folder instead: the writer renames it into place, never
// copies it, and no such name outlives its spool, a killed install or the
// next run's sweep.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/Installer-f/ins_tasks/ins_decompressor.h"
#include "app/Installer-f/ins_tasks/ins_hd_writer.h"
#include "app/Installer-f/utils/ins_beneath.h"
#include "app/Installer-f/utils/ins_buffers.h"
#include "app/Installer-f/utils/ins_spool.h"
#include "core/files/err_code.h"
#include "install_fixture.h"
#include "install_harness.h"
#include "install_releases.h"
#include "support/mirror_server.h"
#include "support/scratch_dir.h"
#include "test_log.h"

namespace {

using namespace ins_test;

class install_spool : public install_mirror_fixture {
 protected:
  install_spool() : install_mirror_fixture(2) {}
  void TearDown() override {
    ins_install_root::force_no_unnamed_files_for_tests(false);
    install_mirror_fixture::TearDown();
  }
};

// The spool's private name as the fallback gives it: the writer's
// temporary prefix and the word "spool".
bool is_spool_name(const std::string& name) {
  return name.compare(0, 11, ".skr-spool-") == 0;
}

// Every spool name or writer's temporary file anywhere in the folder `dest`
// (ending in "/").
std::vector<std::string> temporaries_in(const std::string& dest) {
  std::vector<std::string> found, out;
  list_tree(dest.substr(0, dest.size() - 1), "", found);
  for (const std::string& f : found) {
    const size_t slash = f.rfind('/', f.size() - 2);
    const std::string name = slash == std::string::npos ? f : f.substr(slash + 1);
    if (name.compare(0, 5, ".skr-") == 0) out.push_back(f);
  }
  return out;
}

// Each test runs on a file system with unnamed files (O_TMPFILE) and on one
// without them, where a spool has a private name until the writer renames it.
class install_spool_ways : public install_spool, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    install_spool::SetUp();
    ins_install_root::force_no_unnamed_files_for_tests(named());
  }
  static bool named() { return GetParam(); }
};

INSTANTIATE_TEST_SUITE_P(, install_spool_ways, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& p) {
                           return p.param ? "without_unnamed_files" : "with_unnamed_files";
                         });

TEST_P(install_spool_ways,
       a_release_through_spools_installs_exactly_copies_nothing_and_leaves_nothing_behind) {
  // Above 4 KB: the 256-KB and 1-MB files, their archives and the folder
  // archive; below it the small files, which stay in memory beside them.
  ins_spool_set_threshold_for_tests(4096);
  const releases r = make_releases(4);
  serve(r.r1);
  scripted_answers none;
  std::string why;
  const int64_t spools_before = ins_spool_made_count();
  const int64_t shared_before = ins_decompressor::shared_archives();
  const int64_t copied_before = ins_hd_writer::spools_copied();
  ASSERT_EQ(run_whole_install(none), 1) << install_files_get_error(why, false) << " " << why;
  // Four big zipped and four big raw files, each downloaded and (zipped)
  // unpacked through a spool, and the folder archive.
  EXPECT_GE(ins_spool_made_count() - spools_before, 13);
  // Every spooled file was given its name, none copied.
  EXPECT_EQ(ins_hd_writer::spools_copied() - copied_before, 0);
  // The folder archive's entries were shared out among the workers.
  EXPECT_GE(ins_decompressor::shared_archives() - shared_before, 1);
  // Every file, link, mode and time as the release says, and no other entry
  // (no spool or temporary file) anywhere in the installation.
  check_tree(dir_ / "inst/", r.e1);
  ASSERT_EQ(run_checksum_pass(), 0);
  for (const file_history_struct& h : sim_info.files) {
    const file_version_struct& v = h.versions.back();
    if (ins_is_wanted(h) && v.signature != "GONE") {
      EXPECT_EQ(v.unchanged, 1) << v.path;
    }
  }
}

TEST_P(install_spool_ways, a_damaged_spooled_archive_is_fetched_again_heals_and_leaves_no_spool) {
  ins_spool_set_threshold_for_tests(100);
  const int64_t copied_before = ins_hd_writer::spools_copied();
  const std::string a = pattern(30000, 7), b = pattern(30000, 8);
  serve(std::string("{\"release_folder\":\"rel\",\"servers\":") + k_servers3 + ",\"files\":[" +
            file_json("fonts/a.ttf", a, "folder") + "," + file_json("fonts/b.ttf", b, "folder") +
            "," + file_json("raw/r.bin", pattern(20000, 9), "raw") + "]}",
        R"([{"path":"*fonts.zip","action":"corrupt","offset":200,"count":2},
            {"path":"*r.bin","action":"corrupt","offset":10,"count":1}])");
  scripted_answers none;
  ASSERT_EQ(run_whole_install(none), 1);
  EXPECT_EQ(mirror_.count_requests("fonts.zip"), 3);
  EXPECT_EQ(mirror_.count_requests("raw/r.bin"), 2);
  EXPECT_EQ(skr_test::read_file(dir_ / "inst/fonts/a.ttf"), a);
  EXPECT_EQ(skr_test::read_file(dir_ / "inst/fonts/b.ttf"), b);
  EXPECT_EQ(skr_test::read_file(dir_ / "inst/raw/r.bin"), pattern(20000, 9));
  // The damaged downloads' spools went with them.
  EXPECT_EQ(temporaries_in(dest_), std::vector<std::string>{});
  EXPECT_EQ(ins_hd_writer::spools_copied() - copied_before, 0);
}

TEST_P(install_spool_ways, a_killed_install_leaves_no_spool) {
  // A slow disk keeps spooled files waiting for the writer; the install is
  // killed while spools exist (for the named ones: while a name shows).
  ins_spool_set_threshold_for_tests(4096);
  ins_hd_writer::set_delay_for_tests(50);
  serve(make_releases(4).r1);
  const int64_t spools_before = ins_spool_made_count();
  bool killed = false;
  scripted_answers none;
  const int r = run_whole_install(none, 120, [&](int) {
    bool spooling = ins_spool_made_count() > spools_before;
    if (named()) {
      spooling = false;
      for (const std::string& n : skr_test::names_in(dest_)) spooling |= is_spool_name(n);
    }
    if (!spooling) return true;
    EXPECT_EQ(install_files_kill(), 1);
    killed = true;
    return false;
  });
  EXPECT_EQ(r, 0);
  ASSERT_TRUE(killed);
  EXPECT_FALSE(install_pipeline_exists());
  EXPECT_EQ(temporaries_in(dest_), std::vector<std::string>{});
}

TEST_F(install_spool, a_spool_name_left_by_a_process_that_died_is_swept_by_the_next_install) {
  ins_install_root::force_no_unnamed_files_for_tests(true);
  ASSERT_EQ(mkdir(dest_.c_str(), 0755), 0);
  // A process that dies holding a spool leaves its name behind.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ins_spool s;
    _exit(s.create() == 0 && s.append("left", 4) == 0 ? 0 : 1);
  }
  int status = -1;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const std::vector<std::string> left = skr_test::names_in(dest_);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_TRUE(is_spool_name(left[0])) << left[0];

  const releases r = make_releases(0);
  serve(r.r1);
  scripted_answers none;
  ASSERT_EQ(run_whole_install(none), 1);
  check_tree(dest_, r.e1);
}

TEST_F(install_spool, a_download_listed_above_2_gib_goes_to_a_spool_whatever_the_mirror_sends) {
  // The manifest lists the file at 2.2 GB, more than any buffer in memory
  // should hold. The mirror sends 4 MiB of it and closes, twice, then the
  // whole file: each download is spooled, and the buffers in use stay within
  // what the budget counts for a spooled download.
  const std::string big = pattern(6 << 20, 11);
  serve(std::string("{\"release_folder\":\"rel\",\"servers\":") + k_servers3 + ",\"files\":[" +
            file_json("huge/big.bin", big, "raw", ",\"dl_size\":2200000") + "]}",
        R"([{"path":"*big.bin","count":2,"action":"truncate","bytes":4194304}])");
  ASSERT_GT(ins_bytes_bound(sim_info.files[0].versions.back().dl_size),
            int64_t(2) * 1024 * 1024 * 1024);
  ins_buffers_release_idle();
  ins_buffers_reset_peaks();
  const int64_t spools_before = ins_spool_made_count();
  scripted_answers none;
  std::string why;
  ASSERT_EQ(run_whole_install(none), 1) << install_files_get_error(why, false) << " " << why;
  EXPECT_EQ(mirror_.count_requests("big.bin"), 3);
  EXPECT_GE(ins_spool_made_count() - spools_before, 3);
  EXPECT_LE(ins_buffers_stats().in_use_peak, k_spool_charge_bytes);
  EXPECT_EQ(skr_test::read_file(dir_ / "inst/huge/big.bin"), big);
}

TEST_F(install_spool, a_spooled_item_counts_in_the_budget_at_its_pieces) {
  serve(std::string("{\"release_folder\":\"rel\",\"servers\":") + k_servers3 + ",\"files\":[" +
        file_json("z/big.bin", pattern(60000, 3), "zip") + "," +
        file_json("z/small.bin", pattern(50, 4), "zip") + "]}");
  const int64_t in_memory = install_request_bytes({0});
  EXPECT_GT(in_memory, 60000);
  ins_spool_set_threshold_for_tests(1000);
  // Download and file both spooled; the small one is held as it is.
  EXPECT_EQ(install_request_bytes({0}), 2 * k_spool_charge_bytes);
  EXPECT_LT(install_request_bytes({1}), 1000);
}

// A refusal that no new download can change halts at once: a zip whose
// stored entry holds more than the manifest lists is fetched once, not
// retried; the same file deflated (whose declared size a damaged download
// could show) is fetched again within the budget, then halts.
TEST_F(install_spool, a_refusal_no_download_can_change_halts_without_fetching_again) {
  const struct {
    const char* name;
    const char* extra;
    int fetches;
  } cases[] = {
      {"stored", ",\"stored\":true,\"install_size\":10", 1},
      {"deflated", ",\"install_size\":10", 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    serve(std::string("{\"release_folder\":\"rel\",\"servers\":") + k_servers3 + ",\"files\":[" +
          file_json("z/big.bin", pattern(100000, 5), "zip", c.extra) + "]}");
    scripted_answers none;
    std::string why;
    EXPECT_EQ(run_whole_install(none), 3);
    EXPECT_EQ(install_files_get_error(why, true), ERR_OWN_CORRUPT_CONTENTS);
    EXPECT_EQ(why, dest_ + "z/big.bin: The downloaded file has corrupt contents.");
    EXPECT_EQ(mirror_.count_requests("big.bin.zip"), c.fetches);
    install_files_kill();
  }
}

// The generated pattern of the test mirror (tools/mirror/release.py): pieces
// of 1,000,003 bytes, each its index in its first eight bytes (little-endian)
// and byte j = ((j * 2654435761) >> 13) & 0xFF after them.
constexpr uint64_t k_generated_piece = 1000003;
void generated_bytes(uint64_t offset, char* out, size_t n) {
  for (size_t k = 0; k < n; ++k) {
    const uint64_t i = (offset + k) / k_generated_piece, j = (offset + k) % k_generated_piece;
    out[k] = static_cast<char>(j < 8 ? (i >> (8 * j)) & 0xFF : ((j * 2654435761u) >> 13) & 0xFF);
  }
}

// A zipped file beyond 2 GiB installs: a ZIP64 archive of one stored entry
// of 2.2 GB, which the mirror makes as it sends it, is fetched once, spooled,
// unpacked a piece at a time, checked against the manifest's MD5 and
// installed byte for byte.
TEST_F(install_spool, a_zipped_file_beyond_2_gib_installs_exactly) {
  const uint64_t size = 2200000000u;
  // The download's spool and the unpacked file's stand on the disk at once.
  struct statvfs fs;
  ASSERT_EQ(statvfs(dir_.path().c_str(), &fs), 0);
  const uint64_t free_bytes = static_cast<uint64_t>(fs.f_bavail) * fs.f_frsize;
  if (free_bytes < 2 * size + (1ull << 30))
    GTEST_SKIP() << "needs " << (2 * size + (1ull << 30)) << " bytes free beside the tests, has "
                 << free_bytes;
  serve(std::string("{\"release_folder\":\"rel\",\"servers\":") + k_servers3 +
        ",\"files\":[{\"path\":\"huge/big.bin\",\"generated\":" + std::to_string(size) +
        ",\"packing\":\"zip\"}]}");
  scripted_answers none;
  std::string why;
  ASSERT_EQ(run_whole_install(none, 600), 1)
      << install_files_get_error(why, false) << " " << why << "\n"
      << log_file::get().take();
  EXPECT_EQ(mirror_.count_requests("big.bin.zip"), 1);
  // Byte for byte, read back in pieces that do not fall on the pattern's.
  const int fd = open((dir_ / "inst/huge/big.bin").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  std::vector<char> got(1 << 20), want(1 << 20);
  uint64_t at = 0;
  for (;;) {
    const ssize_t n = pread(fd, got.data(), got.size(), static_cast<off_t>(at));
    ASSERT_GE(n, 0);
    if (n == 0) break;
    generated_bytes(at, want.data(), static_cast<size_t>(n));
    ASSERT_EQ(std::memcmp(got.data(), want.data(), static_cast<size_t>(n)), 0) << "at " << at;
    at += static_cast<uint64_t>(n);
  }
  close(fd);
  EXPECT_EQ(at, size);
}

// A zipped file whose sizes the archive gives only in the ZIP64 extra field,
// as Python's zipfile writes every entry beyond 2 GiB, cannot be unpacked
// with this system's minizip, whatever download came next: a 2.2 GB one,
// which the mirror makes as it sends it, is fetched once, and the install
// halts with that reason (never "corrupt"), leaving no file in its place.
TEST_F(install_spool,
       a_zipped_file_with_sizes_only_in_the_zip64_extra_field_halts_after_one_fetch) {
  const uint64_t size = 2200000000u;
  // The download's spool stands on the disk; nothing is unpacked.
  struct statvfs fs;
  ASSERT_EQ(statvfs(dir_.path().c_str(), &fs), 0);
  const uint64_t free_bytes = static_cast<uint64_t>(fs.f_bavail) * fs.f_frsize;
  if (free_bytes < size + (1ull << 30))
    GTEST_SKIP() << "needs " << (size + (1ull << 30)) << " bytes free beside the tests, has "
                 << free_bytes;
  serve(std::string("{\"release_folder\":\"rel\",\"servers\":") + k_servers3 +
        ",\"files\":[{\"path\":\"huge/big.bin\",\"generated\":" + std::to_string(size) +
        ",\"packing\":\"zip\",\"zip64_extra\":true}]}");
  scripted_answers none;
  std::string why;
  EXPECT_EQ(run_whole_install(none, 600), 3) << log_file::get().take();
  EXPECT_EQ(install_files_get_error(why, true), ERR_OWN_ZIP64_UNREADABLE);
  EXPECT_EQ(why, dest_ +
                     "huge/big.bin: The downloaded zip file gives the sizes or places of its "
                     "entries in a form (ZIP64) that this system's unzip library cannot read.");
  EXPECT_EQ(mirror_.count_requests("big.bin.zip"), 1);
  struct stat st;
  EXPECT_NE(lstat((dir_ / "inst/huge/big.bin").c_str(), &st), 0);
  EXPECT_EQ(temporaries_in(dir_ / "inst/"), std::vector<std::string>());
}

}  // namespace
