// Memory or spool: the one decision the byte budget, the network reader and
// the decompressor all ask. What the budget counts for an item is all of it
// memory may hold; figures that name no bytes (not-a-number among them)
// count for nothing and keep nothing in memory; a body is given its buffer
// by one rule, at the sizes where the announced length meets what came.
#include "app/Installer-f/utils/ins_hold.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "app/Installer-f/utils/ins_buffers.h"
#include "app/Installer-f/utils/ins_spool.h"

namespace {

class Hold : public ::testing::Test {
 protected:
  void TearDown() override { ins_spool_set_threshold_for_tests(0); }
};

TEST_F(Hold, FiguresOfNoBytesCountForNothingAndKeepNothingInMemory) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (const double kb : {nan, -nan, 0.0, -0.0, -5.0, -std::numeric_limits<double>::infinity()}) {
    SCOPED_TRACE(std::to_string(kb));
    EXPECT_EQ(ins_figure_bytes(kb), 0);
    const ins_hold h = ins_hold_for_figure(kb);
    EXPECT_EQ(h.charge, 0);
    EXPECT_EQ(h.memory_max, 0);
    EXPECT_FALSE(h.spool_at_once);
    EXPECT_TRUE(h.in_memory(0));
    EXPECT_FALSE(h.in_memory(1));
  }
  // A figure too large for any file is held to the largest one, in a spool.
  const ins_hold inf = ins_hold_for_figure(std::numeric_limits<double>::infinity());
  EXPECT_EQ(ins_figure_bytes(std::numeric_limits<double>::infinity()), k_figure_max_bytes);
  EXPECT_TRUE(inf.spool_at_once);
  EXPECT_EQ(inf.charge, k_spool_charge_bytes);
}

TEST_F(Hold, WhatTheBudgetCountsIsWhatMemoryMayHold) {
  const int64_t threshold = ins_spool_threshold_bytes();
  const struct {
    double kb;
    int64_t bytes;
    bool spooled;
  } cases[] = {
      {0.0001, 1, false},             // a tenth of a byte takes one
      {1.2345, 1235, false},          // fractions of a byte round up
      {100.0, 100000, false},         // a pool buffer of 7 x 16 KiB
      {16777.216, threshold, false},  // exactly the threshold stays in memory
      {16777.217, threshold + 1, true},
      {2.2e6, 2200000000, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.kb));
    EXPECT_EQ(ins_figure_bytes(c.kb), c.bytes);
    const ins_hold h = ins_hold_for_figure(c.kb);
    EXPECT_EQ(h.spool_at_once, c.spooled);
    if (c.spooled) {
      EXPECT_EQ(h.charge, k_spool_charge_bytes);
      EXPECT_LE(h.memory_max, h.charge);
      EXPECT_FALSE(h.in_memory(static_cast<uint64_t>(c.bytes)));
    } else {
      EXPECT_EQ(h.charge, static_cast<int64_t>(ins_buffer_capacity(static_cast<size_t>(c.bytes))));
      EXPECT_EQ(h.memory_max, h.charge);
      // The whole figure fits; one byte beyond its buffer does not.
      EXPECT_TRUE(h.in_memory(static_cast<uint64_t>(c.bytes)));
      EXPECT_TRUE(h.in_memory(static_cast<uint64_t>(h.memory_max)));
      EXPECT_FALSE(h.in_memory(static_cast<uint64_t>(h.memory_max) + 1));
    }
  }
  // A lowered threshold moves the same figure to a spool.
  ins_spool_set_threshold_for_tests(4096);
  EXPECT_FALSE(ins_hold_for_figure(4.096).spool_at_once);
  EXPECT_TRUE(ins_hold_for_figure(4.097).spool_at_once);
  EXPECT_EQ(ins_hold_unlisted().memory_max, 4096);
  EXPECT_EQ(ins_hold_unlisted().charge, 0);
}

TEST_F(Hold, ABodyIsGivenItsAnnouncedLengthWhenThatCoversWhatCame) {
  const ins_hold h = ins_hold_for_figure(5.0);  // 5000 bytes
  ASSERT_EQ(h.memory_max, 5000);
  const struct {
    const char* name;
    int64_t announced, need, buffer;
  } cases[] = {
      {"the whole body in its first piece", 1000, 1000, 1000},
      {"its first piece of a longer body", 1000, 400, 1000},
      {"announced at exactly what memory may hold", 5000, 5000, 5000},
      {"announced beyond what memory may hold", 5001, 10, -1},
      {"no length", -1, 10, 5000},
      {"no length, a first piece of exactly what memory may hold", -1, 5000, 5000},
      {"an announced length shorter than what came", 999, 1000, 5000},
      {"an announced length shorter than exactly what memory may hold", 4999, 5000, 5000},
      {"no length, more than memory may hold", -1, 5001, -1},
      {"an announced length shorter than more than memory may hold", 5000, 5001, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(h.body_buffer(c.announced, c.need), c.buffer);
  }
}

}  // namespace
