// Installing with spools: downloads and unpacked files above the spool
// threshold travel through unnamed files in the installation's own folder
// instead of memory. With the threshold lowered, a whole release takes that
// road and must install exactly as it does in memory, leave nothing behind,
// heal a damaged spooled archive, and count each spooled item in the byte
// budget at its pieces only. A download the manifest lists beyond what memory
// should hold is spooled whatever the threshold.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/Installer-f/ins_tasks/ins_decompressor.h"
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
};

TEST_F(install_spool, a_release_through_spools_installs_exactly_and_leaves_nothing_behind) {
  // Above 4 KB: the 256-KB and 1-MB files, their archives and the folder
  // archive; below it the small files, which stay in memory beside them.
  ins_spool_set_threshold_for_tests(4096);
  const releases r = make_releases(4);
  serve(r.r1);
  scripted_answers none;
  std::string why;
  const int64_t spools_before = ins_spool_made_count();
  const int64_t shared_before = ins_decompressor::shared_archives();
  ASSERT_EQ(run_whole_install(none), 1) << install_files_get_error(why, false) << " " << why;
  // Four big zipped and four big raw files, each downloaded and (zipped)
  // unpacked through a spool, and the folder archive.
  EXPECT_GE(ins_spool_made_count() - spools_before, 13);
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

TEST_F(install_spool, a_damaged_spooled_archive_is_fetched_again_and_heals) {
  ins_spool_set_threshold_for_tests(100);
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
    EXPECT_EQ(why, "The downloaded file has corrupt contents.");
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

}  // namespace
