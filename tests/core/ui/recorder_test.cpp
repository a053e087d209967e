#include "core/ui/recorder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "core/files/xmap.h"
#include "core/ui/xtim.h"
#include "support/scratch_dir.h"

namespace {

// A source that keeps what the recorder hands it.
class test_source : public interaction_recording_source {
 public:
  explicit test_source(recording_source_t id) : interaction_recording_source(id) {}
  void start_playback(std::list<interaction> list) override {
    received = std::move(list);
    ++starts;
  }
  void stop_playback() override {}
  void playback_per_frame() override { ++frames; }
  std::list<interaction> received;
  int starts = 0;
  int frames = 0;
};

// One source of id 3 for the whole test program: sources are never
// unregistered, so it must live as long as the recorder.
test_source& window_source() {
  static test_source* s = new test_source(k_recording_source_window);
  return *s;
}

class RecorderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window_source();
    rec().interactions.clear();
    rec().playback_scheduled = false;
    rec().playback_countdown = 0;
    rec().last_playback_time = -1;
    rec().record_start_time = -1;
    window_source().received.clear();
    window_source().starts = 0;
    window_source().frames = 0;
    xtim.elapsed.store(100.0f);
  }
  static interaction_recorder& rec() { return interaction_recorder::instance(); }

  // Reads `text` as a recording file.
  std::vector<interaction> parse(const std::string& text) {
    const std::string path = dir.path() + "/rec.txt";
    std::ofstream(path, std::ios::binary) << text;
    io_file f;
    EXPECT_NE(f.retry(path, 0, 0), nullptr);
    std::vector<interaction> out;
    rec().read_interactions_from_file(f, out);
    EXPECT_TRUE(f.at_end());
    return out;
  }

  void load(const std::string& text) {
    const std::string path = dir.path() + "/load.txt";
    std::ofstream(path, std::ios::binary) << text;
    io_file f;
    ASSERT_NE(f.retry(path, 0, 0), nullptr);
    rec().load_start_state_from_file(f);
    EXPECT_FALSE(f.is_open());
  }

  skr_test::scratch_dir dir;
};

TEST_F(RecorderTest, IdleBeforeAnything) {
  EXPECT_FALSE(rec().recording_in_progress());
  EXPECT_FALSE(rec().playback_in_progress());
  rec().per_frame();
  EXPECT_FALSE(rec().playback_scheduled);
  EXPECT_EQ(rec().last_playback_time, -1.0f);
  EXPECT_EQ(window_source().frames, 0);
}

TEST_F(RecorderTest, ParsesTheLineGrammar) {
  const auto v = parse(
      "# a comment\n"
      "  3 0.5 0 3 down( 200 300 0 )\r\n"
      "\t7 -1.25 4 1 key(65)\n"
      "3 2 1 2 up(9 97)\n"
      "3 1 2 5 move( 1 2\n"
      "   \n"
      "3 1 2 -4 nothing\n");
  ASSERT_EQ(v.size(), 6u);
  EXPECT_EQ(v[0].source, 3);
  EXPECT_FLOAT_EQ(v[0].time, 0.5f);
  EXPECT_EQ(v[0].type, 0);
  EXPECT_EQ(v[0].args, (std::vector<float>{200, 300, 0}));
  EXPECT_EQ(v[1].source, 7);
  EXPECT_FLOAT_EQ(v[1].time, -1.25f);
  EXPECT_EQ(v[1].args, (std::vector<float>{65}));
  // A number written against the closing parenthesis ends at it.
  EXPECT_EQ(v[2].args, (std::vector<float>{9, 97}));
  // Missing arguments read as 0.
  EXPECT_EQ(v[3].args, (std::vector<float>{1, 2, 0, 0, 0}));
  // A line of blanks is a data line of zeros.
  EXPECT_EQ(v[4].source, 0);
  EXPECT_EQ(v[4].time, 0.0f);
  EXPECT_TRUE(v[4].args.empty());
  // A negative count gives no arguments.
  EXPECT_TRUE(v[5].args.empty());
}

TEST_F(RecorderTest, AHugeCountIsNotAllocated) {
  const auto v = parse("3 0 0 2000000000 x(1 2 3)\n");
  ASSERT_EQ(v.size(), 1u);
  EXPECT_LE(v[0].args.size(), 64u);
  EXPECT_EQ(v[0].args[2], 3.0f);
}

TEST_F(RecorderTest, PlaybackBeginsOnTheFifthFrameOneSecondLater) {
  load(
      "# two sources\n"
      "3 0.5 0 3 down( 200 300 0 )\n"
      "7 0.25 1 0 other\n"
      "3 0.5 2 2 move( 1 1 )\n"
      "3 0.1 2 2 move( 2 2 )\n");
  EXPECT_TRUE(rec().playback_scheduled);
  EXPECT_TRUE(rec().playback_in_progress());
  for (int frame = 1; frame <= 4; ++frame) {
    rec().per_frame();
    EXPECT_EQ(window_source().starts, 0) << "frame " << frame;
  }
  rec().per_frame();
  ASSERT_EQ(window_source().starts, 1);
  EXPECT_FALSE(rec().playback_scheduled);
  // Source 3's own interactions, in time order, equal times in file order;
  // the unregistered source 7's interaction is dropped.
  const std::vector<interaction> got(window_source().received.begin(),
                                     window_source().received.end());
  ASSERT_EQ(got.size(), 3u);
  EXPECT_FLOAT_EQ(got[0].time, 101.1f);
  EXPECT_FLOAT_EQ(got[1].time, 101.5f);
  EXPECT_EQ(got[1].type, 0);
  EXPECT_FLOAT_EQ(got[2].time, 101.5f);
  EXPECT_EQ(got[2].type, 2);
  EXPECT_TRUE(rec().interactions.empty());
  EXPECT_FLOAT_EQ(rec().last_playback_time, 101.5f);

  // Sources are driven while the clock has not passed the last time.
  rec().per_frame();
  EXPECT_EQ(window_source().frames, 1);
  EXPECT_TRUE(rec().playback_in_progress());
  xtim.elapsed.store(101.6f);
  rec().per_frame();
  EXPECT_EQ(window_source().frames, 1);
  EXPECT_EQ(rec().last_playback_time, -1.0f);
  EXPECT_FALSE(rec().playback_in_progress());
}

TEST_F(RecorderTest, ASourceThatGoesAwayIsNeverCalled) {
  const size_t before = rec().sources.size();
  {
    test_source gone(k_recording_source_window);
    EXPECT_EQ(rec().sources.size(), before + 1);
  }
  EXPECT_EQ(rec().sources.size(), before);
  load("3 0 0 0 x\n");
  for (int i = 0; i < 5; ++i) rec().per_frame();
  EXPECT_EQ(window_source().starts, 1);  // only the live source got its list
}

TEST_F(RecorderTest, RecordsRelativeToTheStart) {
  rec().record_start_time = 90.0f;
  EXPECT_TRUE(rec().recording_in_progress());
  window_source().record_interaction(4, {65, 0, 8});
  ASSERT_EQ(rec().interactions.size(), 1u);
  EXPECT_FLOAT_EQ(rec().interactions[0].time, 10.0f);
  EXPECT_EQ(rec().interactions[0].source, k_recording_source_window);
  EXPECT_EQ(rec().interactions[0].args, (std::vector<float>{65, 0, 8}));
}

}  // namespace
