// The pipeline's buffer pool: the sizes it hands out, its accounting of the
// bytes in use, buffers given back kept for the next of their size by any
// thread (no new mapping) from its smallest pooled size on, never more than
// its idle bound kept, its mapped peak counting the idle ones, and nothing
// kept once the idle buffers are released.
#include "app/Installer-f/utils/ins_buffers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

namespace {

class Buffers : public ::testing::Test {
 protected:
  void SetUp() override {
    ins_buffers_release_idle();
    ins_buffers_reset_peaks();
    ASSERT_EQ(ins_buffers_stats().in_use, 0);
  }
  void TearDown() override { ins_buffers_release_idle(); }
};

TEST_F(Buffers, capacities_hold_the_bytes_asked_with_less_than_a_quarter_more) {
  const size_t cases[] = {1,        4095,           65535,         65536,    65537,
                          81920,    81921,          100000,        131072,   131073,
                          700000,   1 << 20,        (1 << 20) + 1, 16 << 20, (16 << 20) + 3,
                          32 << 20, (32 << 20) + 1, (64 << 20) + 5};
  for (size_t b : cases) {
    SCOPED_TRACE(b);
    const size_t c = ins_buffer_capacity(b);
    EXPECT_GE(c, b);
    if (b < k_ins_buffers_pool_min) {
      EXPECT_EQ(c, b);  // small ones come from the C library, as asked
    } else {
      EXPECT_EQ(c % 4096, 0u);
      EXPECT_LT(c - b, b / 4 + 4096);
    }
  }
  // The sizes of one doubling: four of them.
  EXPECT_EQ(ins_buffer_capacity(65537), 81920u);
  EXPECT_EQ(ins_buffer_capacity(81921), 98304u);
  EXPECT_EQ(ins_buffer_capacity(131072), 131072u);
}

TEST_F(Buffers, a_buffer_given_back_serves_the_next_of_its_size_from_any_thread) {
  const size_t sizes[] = {70000, 300000, 2000000};
  for (size_t n : sizes) {
    SCOPED_TRACE(n);
    ins_buffers_release_idle();
    ins_buffers_reset_peaks();
    void* made = nullptr;
    // Made on one thread, given back on another, as a body goes from a
    // reader to the decompressor.
    std::thread([&] { made = ins_buffer_alloc(n); }).join();
    std::memset(made, 0x5A, n);
    EXPECT_EQ(ins_buffers_stats().in_use, static_cast<int64_t>(ins_buffer_capacity(n)));
    std::thread([&] { ins_buffer_free(made, n); }).join();
    EXPECT_EQ(ins_buffers_stats().in_use, 0);
    EXPECT_EQ(ins_buffers_stats().idle, static_cast<int64_t>(ins_buffer_capacity(n)));
    // A slightly different size of the same class takes it again.
    void* again = nullptr;
    std::thread([&] { again = ins_buffer_alloc(n - 7); }).join();
    EXPECT_EQ(again, made);
    EXPECT_EQ(ins_buffers_stats().maps, 1);
    EXPECT_EQ(ins_buffers_stats().idle, 0);
    ins_buffer_free(again, n - 7);
  }
  ins_buffers_release_idle();
  EXPECT_EQ(ins_buffers_stats().idle, 0);
  EXPECT_EQ(ins_buffers_stats().in_use, 0);
}

TEST_F(Buffers, the_smallest_pooled_size_is_kept_for_reuse_and_the_size_below_it_is_not) {
  // Below the pool's smallest size a buffer comes from the C library and
  // goes back to it; from that size on it is mapped and kept when given back.
  const struct {
    size_t bytes;
    bool pooled;
  } cases[] = {
      {k_ins_buffers_pool_min - 1, false},
      {k_ins_buffers_pool_min, true},
      {k_ins_buffers_pool_min + 1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    ins_buffers_release_idle();
    ins_buffers_reset_peaks();
    const int64_t cap = static_cast<int64_t>(ins_buffer_capacity(c.bytes));
    void* p = ins_buffer_alloc(c.bytes);
    std::memset(p, 0x33, c.bytes);
    EXPECT_EQ(ins_buffers_stats().in_use, cap);
    ins_buffer_free(p, c.bytes);
    const ins_buffers_stats_t after = ins_buffers_stats();
    EXPECT_EQ(after.in_use, 0);
    EXPECT_EQ(after.idle, c.pooled ? cap : 0);
    EXPECT_EQ(after.maps, c.pooled ? 1 : 0);
    if (!c.pooled) continue;
    // The kept buffer serves the next one of its size, with no new mapping.
    void* again = ins_buffer_alloc(c.bytes);
    EXPECT_EQ(again, p);
    EXPECT_EQ(ins_buffers_stats().maps, 1);
    ins_buffer_free(again, c.bytes);
  }
}

TEST_F(Buffers, the_mapped_peak_counts_the_buffers_kept_idle) {
  // One buffer given back and kept idle; the peaks start again beside it.
  const size_t kept = 1 << 20, used = 2 << 20;
  ins_buffer_free(ins_buffer_alloc(kept), kept);
  ASSERT_EQ(ins_buffers_stats().idle, static_cast<int64_t>(kept));
  ins_buffers_reset_peaks();
  EXPECT_EQ(ins_buffers_stats().in_use_peak, 0);
  EXPECT_EQ(ins_buffers_stats().mapped_peak, static_cast<int64_t>(kept));
  // A buffer of another size is mapped beside the idle one: both are mapped
  // at once.
  void* p = ins_buffer_alloc(used);
  const ins_buffers_stats_t both = ins_buffers_stats();
  EXPECT_EQ(both.maps, 1);
  EXPECT_EQ(both.in_use_peak, static_cast<int64_t>(used));
  EXPECT_EQ(both.mapped_peak, static_cast<int64_t>(kept + used));
  ins_buffer_free(p, used);
  EXPECT_EQ(ins_buffers_stats().mapped_peak, static_cast<int64_t>(kept + used));
}

TEST_F(Buffers, no_more_than_the_idle_bound_is_kept_and_the_peaks_count_every_byte) {
  // Twice the idle bound in buffers of 1 MiB, all given back.
  const size_t n = 1 << 20;
  const int count = static_cast<int>(2 * k_ins_buffers_idle_bytes / static_cast<int64_t>(n));
  std::vector<void*> held;
  for (int i = 0; i < count; ++i) held.push_back(ins_buffer_alloc(n));
  const ins_buffers_stats_t full = ins_buffers_stats();
  EXPECT_EQ(full.in_use, count * static_cast<int64_t>(n));
  EXPECT_EQ(full.in_use_peak, full.in_use);
  EXPECT_EQ(full.maps, count);
  for (void* p : held) ins_buffer_free(p, n);
  const ins_buffers_stats_t after = ins_buffers_stats();
  EXPECT_EQ(after.in_use, 0);
  EXPECT_EQ(after.idle, k_ins_buffers_idle_bytes);
  EXPECT_EQ(after.in_use_peak, full.in_use);
  EXPECT_EQ(after.mapped_peak, full.in_use);
  // Small and large buffers are counted while in use and never kept.
  void* small = ins_buffer_alloc(1000);
  void* large = ins_buffer_alloc(k_ins_buffers_pool_max + 1);
  EXPECT_EQ(ins_buffers_stats().in_use,
            static_cast<int64_t>(1000 + ins_buffer_capacity(k_ins_buffers_pool_max + 1)));
  ins_buffer_free(small, 1000);
  ins_buffer_free(large, k_ins_buffers_pool_max + 1);
  EXPECT_EQ(ins_buffers_stats().in_use, 0);
  EXPECT_EQ(ins_buffers_stats().idle, k_ins_buffers_idle_bytes);
  ins_buffers_release_idle();
  EXPECT_EQ(ins_buffers_stats().idle, 0);
}

TEST_F(Buffers, a_vector_over_the_pool_counts_its_capacity_while_it_lives) {
  {
    ins_bytes v;
    v.reserve(200000);
    v.assign(150000, 'x');
    EXPECT_EQ(ins_buffers_stats().in_use, static_cast<int64_t>(ins_buffer_capacity(200000)));
    ins_bytes copy = v;
    EXPECT_EQ(copy, v);
    EXPECT_EQ(ins_buffers_stats().in_use,
              static_cast<int64_t>(ins_buffer_capacity(200000) + ins_buffer_capacity(150000)));
  }
  EXPECT_EQ(ins_buffers_stats().in_use, 0);
}

}  // namespace
