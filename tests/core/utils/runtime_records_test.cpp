#include <gtest/gtest.h>

#include <string>

#include "core/ui/hl_init.h"
#include "core/utils/runtime_records.h"

TEST(RuntimeRecords, StringRecordDefaults) {
  stls_class fresh;
  for (int i = 0; i < k_stls_count; ++i)
    EXPECT_EQ(fresh[i], i == k_stls_default_airport ? "KSEA" : "") << i;
  // Both groups of strings are reached by one index.
  fresh[7] = "last of the first eight";
  fresh[8] = "first of the five";
  fresh[12] = "last";
  EXPECT_EQ(fresh.str_a[7], "last of the first eight");
  EXPECT_EQ(fresh.str_b[0], "first of the five");
  EXPECT_EQ(fresh.str_b[4], "last");
}

TEST(RuntimeRecords, GlobalsStartEmpty) {
  // Before any preferences are read the messages are empty and beta is off.
  for (int i = k_stls_message_1; i <= k_stls_message_4; ++i) EXPECT_EQ(stls[i], "");
  EXPECT_EQ(stls[k_stls_default_airport], "KSEA");
  EXPECT_EQ(stg.get_beta, 0);
  EXPECT_EQ(stg.os, 0);
  EXPECT_EQ(stg.scenery_wanted[35][17], 0);
  // The shared record is zero but for the shown key list and "no language yet".
  EXPECT_EQ(mnw.keylist_up, 1);
  EXPECT_EQ(mnw.language, -1);
  EXPECT_EQ(mnw.prefs_found, 0);
  EXPECT_FALSE(cyc.is_open());
  EXPECT_FALSE(dat.is_open());
  cyc << "dropped";  // a closed stream drops what is written
  EXPECT_TRUE(cyc.fail());
  cyc.clear();
}
