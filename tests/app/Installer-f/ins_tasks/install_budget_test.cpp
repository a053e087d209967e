// The install pipeline's byte budget, end to end against the test mirror:
// the bytes the requests in flight hold never pass the budget, however slow
// the writer, and a request larger than the whole budget still installs,
// alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/Installer-f/ins_tasks/ins_hd_writer.h"
#include "install_fixture.h"
#include "install_harness.h"
#include "install_releases.h"
#include "support/mirror_server.h"
#include "support/scratch_dir.h"
#include "test_log.h"

namespace {

using namespace ins_test;

class install_byte_budget_test : public install_mirror_fixture {
 protected:
  install_byte_budget_test() : install_mirror_fixture(2) {}

  // Twelve zipped files of 20 to 130 KB, four more in one folder archive.
  void serve() {
    std::string files;
    for (int i = 0; i < 12; ++i)
      files += file_json("z/f" + std::to_string(i) + ".bin",
                         pattern(20000 + 10000 * static_cast<size_t>(i), i), "zip") +
               ",";
    for (int i = 0; i < 4; ++i)
      files += file_json("pack/p" + std::to_string(i) + ".bin", pattern(50000, 100 + i), "folder") +
               (i < 3 ? "," : "");
    const std::string desc = std::string("{\"release_folder\":\"rel\",\"servers\":") + k_servers3 +
                             ",\"files\":[" + files + "]}";
    install_mirror_fixture::serve(desc);
  }

  // The largest request and the sum of all of them, in budget bytes: each
  // zipped file is one request, the folder archive's four files another.
  void request_sizes(int64_t& largest, int64_t& total) {
    largest = total = 0;
    std::vector<int> pack;
    for (int i = 0; i < static_cast<int>(sim_info.files.size()); ++i) {
      if (sim_info.files[static_cast<size_t>(i)].versions.back().packing == 0xC0) {
        pack.push_back(i);
        continue;
      }
      const int64_t b = install_request_bytes({i});
      largest = std::max(largest, b);
      total += b;
    }
    ASSERT_EQ(pack.size(), 4u);
    largest = std::max(largest, install_request_bytes(pack));
    total += install_request_bytes(pack);
  }

  // The whole install; checks the bound after every frame. Returns the
  // install's result.
  int install_checking(int64_t bound) {
    int worst = 0;
    auto each = [&](int) {
      if (install_bytes_in_flight() > bound) ++worst;
      return true;
    };
    scripted_answers none;
    const int r = run_whole_install(none, 120, each);
    EXPECT_EQ(worst, 0) << "frames with more than " << bound << " bytes in flight";
    return r;
  }

  void expect_installed() {
    for (const file_history_struct& h : sim_info.files) {
      const file_version_struct& v = h.versions.back();
      EXPECT_EQ(md5_hex(skr_test::read_file(dest_dir_path + v.path)), v.signature) << v.path;
    }
  }
};

TEST_F(install_byte_budget_test, without_a_tight_budget_every_request_enters_at_once) {
  serve();
  int64_t largest = 0, total = 0;
  request_sizes(largest, total);
  ASSERT_GT(total, 3 * largest);
  EXPECT_EQ(install_byte_budget(), k_install_default_byte_budget);
  EXPECT_EQ(install_checking(k_install_default_byte_budget), 1);
  // The first step queued every request: the budget below is what binds.
  EXPECT_EQ(install_bytes_in_flight_peak(), total);
  EXPECT_EQ(install_bytes_in_flight(), 0);
  expect_installed();
}

TEST_F(install_byte_budget_test, a_slow_writer_never_lets_the_bytes_in_flight_pass_the_budget) {
  serve();
  int64_t largest = 0, total = 0;
  request_sizes(largest, total);
  const int64_t budget = 2 * largest;
  install_set_byte_budget(budget);
  ins_hd_writer::set_delay_for_tests(30);
  EXPECT_EQ(install_checking(budget), 1);
  EXPECT_LE(install_bytes_in_flight_peak(), budget);
  EXPECT_GE(install_bytes_in_flight_peak(), largest);
  EXPECT_EQ(install_bytes_in_flight(), 0);
  expect_installed();
}

TEST_F(install_byte_budget_test, a_request_larger_than_the_budget_passes_alone) {
  serve();
  int64_t largest = 0, total = 0;
  request_sizes(largest, total);
  install_set_byte_budget(1);
  EXPECT_EQ(install_checking(largest), 1);
  EXPECT_EQ(install_bytes_in_flight_peak(), largest);
  expect_installed();
}

TEST_F(install_byte_budget_test, fractional_kilobytes_count_as_the_whole_bytes_above_them) {
  // Manifest sizes are kilobytes of 1000 bytes with fractions: a request is
  // counted at the whole bytes that hold them, never fewer (its download and
  // installed size each rounded up).
  const struct {
    float dl_kb, install_kb;
    int64_t bytes;
  } cases[] = {
      {1.2345f, 0.0015f, 1235 + 2},  // 1234.5 and 1.5 bytes
      {0.0001f, 0.0f, 1},            // a tenth of a byte still takes one
      {2.0f, 3.0f, 5000},            // whole bytes stay as they are
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.dl_kb) + " kB + " + std::to_string(c.install_kb) + " kB");
    sim_info = sim_info_struct();
    file_version_struct v;
    v.path = "z/a.bin";
    v.packing = 0x40;
    v.dl_size = c.dl_kb;
    v.install_size = c.install_kb;
    sim_info.files.emplace_back();
    sim_info.files.back().versions.push_back(v);
    EXPECT_EQ(install_request_bytes({0}), c.bytes);
  }
}

}  // namespace
