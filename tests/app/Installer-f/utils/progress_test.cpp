// Live download progress: the mirrors' byte meters, the credit of requests in
// flight, the recent rate and the time left.
#include "app/Installer-f/utils/ins_progress.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

// ---------------------------------------------------------------------------
// Time left
// ---------------------------------------------------------------------------

TEST(TimeLeft, FromWhatIsLeftAndTheRate) {
  struct row {
    double left_kb, rate_kbps;
    float seconds;  // -1: no figure
  } rows[] = {
      {1500, 32, 46.875f},           // a figure from what is left and the rate
      {100, 10, 10},                 //
      {0.5, 10, 1},                  // never 0 while something is left
      {0.001, 1e6, 1},               //
      {100, 0, -1},                  // no rate known yet
      {100, -1, -1},                 // every server given up
      {0, 10, 0},                    // nothing left to fetch
      {-3, 10, 0},                   // done beyond the total (rounding)
      {0, 0, 0},                     // nothing left, whatever the rate
      {0, -1, 0},                    //
      {1e12, 0.001, 999 * 3600.0f},  // capped, so a text can always be made of it
  };
  for (const row& r : rows)
    EXPECT_FLOAT_EQ(ins_time_left_s(r.left_kb, r.rate_kbps), r.seconds)
        << r.left_kb << " kB at " << r.rate_kbps << " kB/s";
}

// ---------------------------------------------------------------------------
// Recent rate
// ---------------------------------------------------------------------------

TEST(RateWindow, RecentRateOverBusyTime) {
  struct reading {
    double busy_s;
    int64_t bytes;
  };
  struct row {
    const char* what;
    std::vector<reading> readings;
    bool known;
    double kbps;
  } rows[] = {
      {"nothing seen", {}, false, 0},
      {"under a second of transfers", {{0, 0}, {0.5, 50000}, {0.9, 90000}}, false, 0},
      {"a steady 100 kB/s", {{0, 0}, {0.5, 50000}, {1.0, 100000}, {2.0, 200000}}, true, 100},
      {"bytes counted as they arrive, within one transfer",
       {{0.1, 0}, {1.1, 32000}, {2.1, 64000}},
       true,
       32},
      // Five busy seconds at 100 kB/s after ten at 10: only the recent ones.
      {"a faster mirror forgets the slow start",
       {{0, 0},
        {5, 50000},
        {10, 100000},
        {11, 200000},
        {12, 300000},
        {13, 400000},
        {14, 500000},
        {15, 600000}},
       true,
       100},
      // Idle: the busy time stands still, so the rate stays what it was.
      {"idle between transfers keeps the last rate",
       {{0, 0}, {2, 200000}, {2, 200000}, {2, 200000}},
       true,
       100},
      {"bytes counted after the last reading of a busy time",
       {{0, 0}, {2, 100000}, {2, 200000}},
       true,
       100},
      // A stalled transfer: busy time goes on, no bytes come.
      {"a stall drags the rate down",
       {{0, 0}, {1, 100000}, {2, 200000}, {7, 200000}, {8, 200000}},
       true,
       0},
  };
  for (const row& r : rows) {
    ins_rate_window w;
    for (const reading& x : r.readings) w.add(x.busy_s, x.bytes);
    EXPECT_EQ(w.known(), r.known) << r.what;
    EXPECT_NEAR(w.kbps(), r.kbps, 1e-6) << r.what;
  }
}

TEST(RateWindow, ClearForgetsAndFramesWithoutProgressKeepItBounded) {
  ins_rate_window w;
  // A long install read at every frame: the window keeps its recent part.
  int64_t bytes = 0;
  for (int frame = 0; frame < 100000; ++frame) {
    bytes += 1000;
    w.add(frame / 30.0, bytes);  // 30 kB/s
  }
  EXPECT_NEAR(w.kbps(), 30.0, 1e-6);
  w.clear();
  EXPECT_FALSE(w.known());
  EXPECT_EQ(w.kbps(), 0.0);
}

// ---------------------------------------------------------------------------
// Mirror meter
// ---------------------------------------------------------------------------

TEST(MirrorMeter, BusyWhileAnyTransferRunsAndEveryByteCounts) {
  ins_mirror_meter m;
  int64_t bytes = -1, busy = -1;
  m.read(1000, &bytes, &busy);
  EXPECT_EQ(bytes, 0);
  EXPECT_EQ(busy, 0);
  // Two transfers overlap: 100..400 and 200..600, then one alone 1000..1100.
  m.transfer_begin(100);
  m.transfer_bytes(10);
  m.read(150, &bytes, &busy);
  EXPECT_EQ(bytes, 10);
  EXPECT_EQ(busy, 50);  // the running transfer counts up to now
  m.transfer_begin(200);
  m.transfer_bytes(20);
  m.transfer_end(400);
  m.transfer_bytes(5);
  m.transfer_end(600);
  m.read(800, &bytes, &busy);
  EXPECT_EQ(bytes, 35);
  EXPECT_EQ(busy, 500);  // 100..600 once, not 300 + 400; nothing while idle
  m.transfer_begin(1000);
  m.transfer_bytes(-7);  // nothing arrived
  m.transfer_end(1100);
  m.transfer_end(1200);  // an end without a begin changes nothing
  m.read(5000, &bytes, &busy);
  EXPECT_EQ(bytes, 35);
  EXPECT_EQ(busy, 600);
}

TEST(MirrorMeter, TransfersOnSeveralThreadsAddUp) {
  ins_mirror_meter m;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&m, t] {
      for (int i = 0; i < 1000; ++i) {
        m.transfer_begin(t * 10 + i);
        m.transfer_bytes(3);
        m.transfer_end(t * 10 + i + 1);
      }
    });
  int64_t bytes = 0, busy = 0;
  for (int i = 0; i < 100; ++i) m.read(5000, &bytes, &busy);  // readers alongside
  for (std::thread& t : threads) t.join();
  m.read(5000, &bytes, &busy);
  EXPECT_EQ(bytes, 12000);
  EXPECT_GE(busy, 0);
}

// ---------------------------------------------------------------------------
// Credit of the requests in flight
// ---------------------------------------------------------------------------

TEST(Credits, PartOfTheShareAsTheArchiveArrives) {
  // One request: share 100 kB of installed files, archive 200,000 bytes.
  struct step {
    const char* what;
    char op;  // o open, b begin, a arrived, e end delivered, f end failed, c close
    int64_t n, announced;
    double credit;
  } steps[] = {
      {"sent, nothing arrived", 'o', 0, 0, 0},
      {"transfer starts", 'b', 0, 0, 0},
      {"a quarter arrived", 'a', 50000, 0, 25},
      {"half", 'a', 50000, 0, 50},
      {"the server announces 400,000 bytes", 'a', 0, 400000, 25},
      {"more than announced never passes the share", 'a', 500000, 0, 100},
      {"failed: taken back", 'f', 0, 0, 0},
      {"sent again", 'b', 0, 0, 0},
      {"the retry's bytes alone", 'a', 100000, 0, 50},
      {"delivered whole", 'e', 0, 0, 100},
      {"late bytes after the end change nothing", 'a', 0, 0, 100},
      {"result back: the install logic counts it now", 'c', 0, 0, 0},
      {"a transfer of a request no longer open counts nothing", 'b', 0, 0, 0},
      {"", 'a', 100000, 0, 0},
  };
  ins_credit_class c;
  for (const step& s : steps) {
    switch (s.op) {
      case 'o':
        c.open(7, 100, 200000);
        break;
      case 'b':
        c.begin(7);
        break;
      case 'a':
        c.arrived(7, s.n, s.announced);
        break;
      case 'e':
        c.end(7, true);
        break;
      case 'f':
        c.end(7, false);
        break;
      case 'c':
        c.close(7);
        break;
    }
    EXPECT_NEAR(c.credit_kb(), s.credit, 1e-9) << s.what;
  }
}

TEST(Credits, SeveralRequestsAddUpAndTheSmallestKeyIsTheCurrentOne) {
  ins_credit_class c;
  EXPECT_EQ(c.first_key(), -1);
  c.open(12, 10, 1000);
  c.open(3, 30, 0);     // archive size unknown: nothing until announced
  c.open(40, 0, 1000);  // nothing of it is installed
  EXPECT_EQ(c.first_key(), 3);
  c.begin(3);
  c.arrived(3, 500, 0);
  EXPECT_NEAR(c.credit_kb(), 0, 1e-9);
  c.arrived(3, 0, 1000);
  c.begin(12);
  c.arrived(12, 250, 0);
  c.begin(40);
  c.arrived(40, 1000, 0);
  EXPECT_NEAR(c.credit_kb(), 15 + 2.5, 1e-9);
  c.close(3);
  EXPECT_EQ(c.first_key(), 12);
  c.clear();
  EXPECT_EQ(c.first_key(), -1);
  EXPECT_NEAR(c.credit_kb(), 0, 1e-9);
}

TEST(Credits, TallyFeedsTheMeterAndTheGlobalCredit) {
  ins_credits.clear();
  ins_credits.open(5, 64, 64000);
  ins_mirror_meter m;
  ins_transfer_tally t;
  t.begin(&m, 5, 0);
  t.announce(-1);  // not known yet
  t.bytes(16000);
  EXPECT_NEAR(ins_credits.credit_kb(), 16, 1e-9);
  t.announce(32000);
  EXPECT_NEAR(ins_credits.credit_kb(), 32, 1e-9);
  t.bytes(16000);
  t.end(false, 2000000);
  EXPECT_NEAR(ins_credits.credit_kb(), 0, 1e-9);
  int64_t bytes = 0, busy = 0;
  m.read(3000000, &bytes, &busy);
  EXPECT_EQ(bytes, 32000);  // the failed transfer's bytes still make the rate
  EXPECT_EQ(busy, 2000000);
  // A transfer outside the pipeline counts for its mirror only.
  t.begin(&m, -1, 3000000);
  t.bytes(100);
  t.end(true, 3000001);
  m.read(4000000, &bytes, &busy);
  EXPECT_EQ(bytes, 32100);
  EXPECT_NEAR(ins_credits.credit_kb(), 0, 1e-9);
  ins_credits.clear();
}

}  // namespace
