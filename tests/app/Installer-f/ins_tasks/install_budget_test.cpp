// The install pipeline's byte budget, end to end against the test mirror:
// the bytes the requests in flight hold never pass the budget, however slow
// the writer, nor do the buffers really in use while the writer stands
// still or while bodies arrive without a length; requests whose bytes are
// exactly the budget are all in flight at once, and a request larger than
// the whole budget still installs, alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "app/Installer-f/ins_tasks/ins_hd_writer.h"
#include "app/Installer-f/utils/ins_buffers.h"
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

TEST_F(install_byte_budget_test, requests_whose_bytes_are_exactly_the_budget_all_enter_at_once) {
  serve();
  int64_t largest = 0, total = 0;
  request_sizes(largest, total);
  // The budget is every request's bytes, no more: all of them fit.
  install_set_byte_budget(total);
  EXPECT_EQ(install_checking(total), 1);
  EXPECT_EQ(install_bytes_in_flight_peak(), total);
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

// The writer's disk stands still while this is set: the writer waits
// before its first file until the test lets it go.
std::atomic<bool> s_writer_stalled{false};
void stall_writer() {
  while (s_writer_stalled.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TEST_F(install_byte_budget_test, a_stalled_writer_never_lets_the_buffers_in_use_pass_the_budget) {
  serve();
  int64_t largest = 0, total = 0;
  request_sizes(largest, total);
  const int64_t budget = 2 * largest;
  ASSERT_GT(total, 2 * budget);
  install_set_byte_budget(budget);
  ins_buffers_release_idle();
  ins_buffers_reset_peaks();
  s_writer_stalled = true;
  ins_hd_writer::set_before_file_hook_for_tests(&stall_writer);
  struct release_at_end {
    ~release_at_end() {
      s_writer_stalled = false;
      ins_hd_writer::set_before_file_hook_for_tests(nullptr);
    }
  } release;
  // While the writer stands still the readers and the decompressor go on
  // until the budget stops them; the writer is let go once the buffers in
  // use have not changed for 100 frames running (the pipeline is full), or
  // after 10 s.
  int64_t worst = 0, last = -1;
  int same = 0, stalled_frames = 0;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  auto each = [&](int) {
    const ins_buffers_stats_t b = ins_buffers_stats();
    worst = std::max(worst, b.in_use);
    if (s_writer_stalled.load()) {
      ++stalled_frames;
      same = b.in_use == last ? same + 1 : 0;
      last = b.in_use;
      if ((same >= 100 && b.in_use > 0) || std::chrono::steady_clock::now() > give_up)
        s_writer_stalled = false;
    }
    return true;
  };
  scripted_answers none;
  EXPECT_EQ(run_whole_install(none, 120, each), 1);
  const ins_buffers_stats_t b = ins_buffers_stats();
  // The stall held: what the pipeline took in while the writer stood still
  // was the budget's worth, not everything.
  EXPECT_GE(stalled_frames, 100);
  EXPECT_GE(last, largest / 2) << "the pipeline took in little while the writer stood still";
  EXPECT_LE(worst, budget);
  EXPECT_LE(b.in_use_peak, budget);
  EXPECT_LE(b.mapped_peak, budget + k_ins_buffers_idle_bytes);
  // Every buffer came back, and the install left none kept behind.
  EXPECT_EQ(b.in_use, 0);
  EXPECT_EQ(b.idle, 0);
  expect_installed();
}

TEST_F(install_byte_budget_test,
       the_buffers_in_use_stay_within_the_budget_whatever_the_mirror_sends) {
  // Zipped files of 1.1 MB under a budget of one request at a time: the
  // buffers in use stay within it while the bodies arrive and are unpacked,
  // whether the mirror sends the archives in chunks with no length announced,
  // or its manifest understates the files (1000 kB, within the slack a figure
  // allows).
  const struct {
    const char* name;
    const char* rules;
    const char* file_extra;
  } cases[] = {
      {"archives without a length", R"([{"path":"*.zip","action":"chunked"}])", ""},
      {"files beyond their figures", "", ",\"install_size\":1000"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string files;
    for (int i = 0; i < 4; ++i)
      files += (i ? "," : "") + file_json("c/f" + std::to_string(i) + ".bin",
                                          pattern(1100000 + 1000 * static_cast<size_t>(i), 40 + i),
                                          "zip", c.file_extra);
    install_mirror_fixture::serve(std::string("{\"release_folder\":\"rel\",\"servers\":") +
                                      k_servers3 + ",\"files\":[" + files + "]}",
                                  c.rules);
    dest_dir_path = dir_ / ("inst" + std::to_string(++n) + "/");
    int64_t largest = 0;
    for (int i = 0; i < static_cast<int>(sim_info.files.size()); ++i)
      largest = std::max(largest, install_request_bytes({i}));
    install_set_byte_budget(largest);
    ins_buffers_release_idle();
    ins_buffers_reset_peaks();
    EXPECT_EQ(install_checking(largest), 1);
    const ins_buffers_stats_t b = ins_buffers_stats();
    EXPECT_LE(b.in_use_peak, largest);
    EXPECT_GE(b.in_use_peak, largest / 2) << "the bodies were not held in memory";
    EXPECT_EQ(b.in_use, 0);
    // Every archive came as the case says.
    int archives = 0;
    for (const skr_test::mirror_request& q : mirror_.request_log())
      if (q.path.find(".bin.zip") != std::string::npos) {
        EXPECT_EQ(q.action, c.rules[0] ? "chunked" : "ok") << q.path;
        ++archives;
      }
    EXPECT_EQ(archives, 4);
    expect_installed();
  }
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
  // installed size each rounded up), and at the buffer that holds them.
  const struct {
    float dl_kb, install_kb;
    int64_t bytes;
  } cases[] = {
      {1.2345f, 0.0015f, 1235 + 2},  // 1234.5 and 1.5 bytes
      {0.0001f, 0.0f, 1},            // a tenth of a byte still takes one
      {2.0f, 3.0f, 5000},            // whole bytes stay as they are
      // Held in the pool's buffers: counted at their sizes there (100,000
      // and 70,000 bytes take buffers of 7 and 5 times 16 KiB).
      {100.0f, 70.0f, 114688 + 81920},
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
