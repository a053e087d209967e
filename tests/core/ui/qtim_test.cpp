// The frame end: one swap per frame, screenshots read back from a real GL
// view and checked byte by byte, and the movie writer's life cycle.
#include "core/ui/qtim.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "core/GUI/wins.h"
#include "core/OGL/OGL_extensions.h"
#include "core/TEX/tman.h"
#include "core/ui/alert.h"
#include "core/ui/xtim.h"
#include "core/utils/log.h"
#include "gl_fixture.h"
#include "shader_fixture.h"

namespace {

// Counts calls to the swap hook installed in SetUp. It is reset to zero before each FrameEnd test,
// so a test can compare it with the number of frames it ran.
int s_swaps = 0;

// A PNG file taken apart: header fields, chunk names, inflated image data.
struct png_file {
  // Set only when the joined IDAT stream inflates to exactly height rows, each one filter byte
  // plus three bytes per pixel.
  bool ok = false;
  uint32_t width = 0, height = 0;
  int bit_depth = 0, colour_type = 0;
  std::vector<std::string> chunks;
  std::vector<unsigned char> data;  // inflated IDAT: per row a filter byte then the pixels
};

// PNG stores lengths and header fields big-endian; for example, the bytes 00 00 03 20 give 800.
uint32_t be32(const unsigned char* p) {
  return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

// Each chunk after the 8-byte signature is a 4-byte length, a 4-byte type, the data and a 4-byte
// CRC, which is not checked; that is the 12 added to len. All IDAT chunks are joined before
// inflating. A bad signature or a chunk running past the end returns ok false.
png_file read_png(const std::string& path) {
  png_file out;
  std::ifstream f(path, std::ios::binary);
  // A missing file gives an empty vector, which fails the signature size check below.
  std::vector<unsigned char> b((std::istreambuf_iterator<char>(f)), {});
  static const unsigned char sig[8] = {137, 80, 78, 71, 13, 10, 26, 10};
  if (b.size() < 8 || memcmp(b.data(), sig, 8) != 0) return out;
  std::vector<unsigned char> idat;
  size_t i = 8;
  // Stops once fewer than 12 bytes remain for another chunk's length, type and CRC.
  while (i + 12 <= b.size()) {
    uint32_t len = be32(&b[i]);
    std::string type(reinterpret_cast<const char*>(&b[i + 4]), 4);
    if (i + 12 + len > b.size()) return out;
    const unsigned char* d = &b[i + 8];
    out.chunks.push_back(type);
    if (type == "IHDR") {
      out.width = be32(d);
      out.height = be32(d + 4);
      out.bit_depth = d[8];
      out.colour_type = d[9];
    } else if (type == "IDAT") {
      idat.insert(idat.end(), d, d + len);
    }
    i += 12 + len;
  }
  // The expected size assumes 8-bit RGB. For 800x600 that is 600 * (1 + 2400) = 1,440,600 bytes.
  out.data.resize((size_t)out.height * (1 + (size_t)out.width * 3));
  uLongf n = out.data.size();
  out.ok =
      uncompress(out.data.data(), &n, idat.data(), idat.size()) == Z_OK && n == out.data.size();
  return out;
}

class FrameEnd : public LegacyGLTest {
 protected:
  std::string dir, old_cwd;
  wins_class saved_wins;
  OGL_view_struct saved_wins_view;
  void SetUp() override {
    LegacyGLTest::SetUp();
    if (HasFatalFailure()) return;
    saved_wins = wins;
    saved_wins_view = ogl_view;
    s_swaps = 0;
    // The hook stands in for the real buffer swap, so each call marks one finished frame.
    g_ogl_window_hooks.swap_current_window = [] { ++s_swaps; };
    char tmpl[] = "/tmp/qtim_test_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    char buf[4096];
    ASSERT_NE(getcwd(buf, sizeof buf), nullptr);
    old_cwd = buf;
    // Screenshots are written under relative names such as Velsor_1.png. Working in a fresh
    // directory keeps them out of the tree and makes every test's numbering start at 1.
    ASSERT_EQ(chdir(dir.c_str()), 0);
    // Allocated once for the process and kept. 16 MiB is 2048 * 2048 * 4 bytes, the size of the
    // 2048 x 2048 fallback rectangle in the large-view test.
    if (!scratch_array) {
      scratch_bytes = 16 * 1024 * 1024 + 16;
      scratch_array = static_cast<unsigned char*>(malloc(scratch_bytes));
    }
    // The screenshot reads the view's pixel size, set here to the GL context's own size. The
    // assertions below expect that size to be 800x600.
    set_view(gl->width, gl->height);
  }
  void TearDown() override {
    // Hooks and the screenshot request are cleared first, and the old directory is restored before
    // the temporary one is removed.
    g_ogl_window_hooks.swap_current_window = nullptr;
    g_qtim_hooks = qtim_hooks_t();
    qtim.want_screenshot = 0;
    EXPECT_EQ(chdir(old_cwd.c_str()), 0);
    // Removes the directory with everything the test wrote, symbolic links included.
    std::string cmd = "rm -rf '" + dir + "'";
    EXPECT_EQ(system(cmd.c_str()), 0);
    wins = saved_wins;
    ogl_view = saved_wins_view;
    LegacyGLTest::TearDown();
  }
  // Only the pixel size changes; the view's offsets keep whatever value they already had.
  static void set_view(int w, int h) {
    ogl_view.x_pix = w;
    ogl_view.y_pix = h;
  }
  // Top half red, bottom half blue, and a green square at the bottom-left.
  void paint_view(int w, int h) {
    // Scissoring is off first so the blue clear covers the whole buffer.
    glDisable(GL_SCISSOR_TEST);
    glClearColor(0, 0, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glEnable(GL_SCISSOR_TEST);
    // GL counts y from the bottom, so a rectangle starting at h/2 is the top half. For an odd h,
    // the top half gets the extra row.
    glScissor(0, h / 2, w, h - h / 2);
    glClearColor(1, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    // The 10x10 green square sits at window origin, which is the bottom-left corner.
    glScissor(0, 0, 10, 10);
    glClearColor(0, 1, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glDisable(GL_SCISSOR_TEST);
  }
  // Skips the row's filter byte. File row 0 is the image's top. For example, row 1, x 2 of an
  // 800-wide image is at 2401 + 1 + 6 = 2408.
  static const unsigned char* px(const png_file& p, int row, int x) {
    return &p.data[(size_t)row * (1 + p.width * 3) + 1 + (size_t)x * 3];
  }
};

TEST_F(FrameEnd, EachFrameSwapsOnceAndAddsItsDuration) {
  for (int i = 1; i <= 5; ++i) {
    qtim.mov_per_frame();
    EXPECT_EQ(s_swaps, i);
  }
  // A state of 0 means no recording. States 1 and 2 appear later as recording and stopping.
  EXPECT_EQ(qtim.mov_state, 0);
  EXPECT_FALSE(access("Velsor_1.png", F_OK) == 0) << "no screenshot was asked for";
}

TEST_F(FrameEnd, ScreenshotOfTheWholeViewTopRowFirst) {
  paint_view(gl->width, gl->height);
  qtim.want_screenshot = 1;
  qtim.mov_per_frame();
  EXPECT_EQ(qtim.want_screenshot, 0);
  EXPECT_EQ(s_swaps, 1) << "the screenshot is read before the frame's one swap";
  png_file p = read_png("Velsor_1.png");
  ASSERT_TRUE(p.ok);
  EXPECT_EQ(p.width, 800u);
  EXPECT_EQ(p.height, 600u);
  EXPECT_EQ(p.bit_depth, 8);
  EXPECT_EQ(p.colour_type, 2);  // RGB
  // The file must carry a gAMA chunk somewhere among its chunks.
  EXPECT_NE(std::find(p.chunks.begin(), p.chunks.end(), "gAMA"), p.chunks.end());
  for (uint32_t row = 0; row < p.height; ++row)
    ASSERT_EQ(p.data[row * (1 + p.width * 3)], 0) << "filter byte of row " << row;
  // File row 0 is the view's top: red. The last row is the bottom: blue,
  // with the green square at its left end.
  const unsigned char* top = px(p, 0, 400);
  // At the centre of the top row, red is full and blue is zero.
  EXPECT_EQ(top[0], 255);
  EXPECT_EQ(top[2], 0);
  // Row 599 is the last of 600 rows, the bottom of the view.
  const unsigned char* bottom = px(p, 599, 400);
  EXPECT_EQ(bottom[0], 0);
  EXPECT_EQ(bottom[2], 255);
  const unsigned char* corner = px(p, 599, 0);
  EXPECT_EQ(corner[1], 255);
  // Rows 590 to 599 are the square; row 589, just above it, is blue.
  EXPECT_EQ(px(p, 589, 0)[1], 0) << "the square is 10 rows high";

  // Velsor_1.png now exists, so the writer must pick the next number.
  qtim.want_screenshot = 1;
  qtim.mov_per_frame();
  EXPECT_TRUE(read_png("Velsor_2.png").ok) << "the next free number";
}

TEST_F(FrameEnd, ScreenshotNeverWritesThroughALinkOrOverAFile) {
  // Velsor_1.png is a dangling link into the temporary directory, and Velsor_2.png holds text that
  // must survive. The shot therefore has to land in Velsor_3.png.
  ASSERT_EQ(symlink((dir + "/elsewhere.png").c_str(), "Velsor_1.png"), 0);
  { std::ofstream("Velsor_2.png") << "keep"; }
  qtim.want_screenshot = 1;
  qtim.mov_per_frame();
  EXPECT_NE(access((dir + "/elsewhere.png").c_str(), F_OK), 0) << "the link was followed";
  std::ifstream kept("Velsor_2.png");
  std::string text((std::istreambuf_iterator<char>(kept)), {});
  EXPECT_EQ(text, "keep");
  EXPECT_TRUE(read_png("Velsor_3.png").ok);
}

TEST_F(FrameEnd, EmptyViewTakesNoScreenshot) {
  // With a zero-size view, the request is consumed and no file is written, yet the frame still
  // swaps once.
  set_view(0, 0);
  qtim.want_screenshot = 1;
  qtim.mov_per_frame();
  EXPECT_EQ(qtim.want_screenshot, 0);
  EXPECT_NE(access("Velsor_1.png", F_OK), 0);
  EXPECT_EQ(s_swaps, 1);
}

// Traced through the table: a width of 5000 is held to 4096 and centred at (5000 - 4096) / 2 =
// 452. With failed set, both sides are held to 2048: x = (5000 - 2048) / 2 = 1476 and y = (3000 -
// 2048) / 2 = 476. A width of -5 gives x -2 and w 0.
TEST(ScreenshotRect, HeldToTheLimitsAndCentred) {
  const struct {
    int w, h;
    bool failed;
    qtim_shot_rect want;
  } cases[] = {
      {800, 600, false, {0, 0, 800, 600}},
      {5000, 3000, false, {452, 0, 4096, 3000}},
      {5000, 3000, true, {1476, 476, 2048, 2048}},
      {-5, 10, false, {-2, 0, 0, 10}},
  };
  for (const auto& c : cases) {
    qtim_shot_rect r = qtim_screenshot_rect(c.w, c.h, c.failed);
    EXPECT_EQ(r.x, c.want.x) << c.w << "x" << c.h;
    EXPECT_EQ(r.y, c.want.y);
    EXPECT_EQ(r.w, c.want.w);
    EXPECT_EQ(r.h, c.want.h);
  }
}

// A view too large for the scratch buffer: an allocated buffer, or the
// centre 2048 x 2048 when that allocation fails.
TEST_F(FrameEnd, LargeViewUsesItsOwnBufferOrTheCentreOfTheScratch) {
  // A 2400 x 2400 context replaces the fixture's one. This is larger than the 2048 x 2048 the
  // scratch buffer covers.
  delete gl;
  gl = new gl_test_context(2400, 2400);
  ASSERT_TRUE(gl->ok());
  glViewport(0, 0, 2400, 2400);
  set_view(2400, 2400);
  paint_view(2400, 2400);
  // Static because a lambda passed as a plain hook cannot capture; it is reset for each run.
  static int allocs = 0;
  allocs = 0;
  // Counts allocations, so the test can show that the screenshot asks for its own buffer exactly
  // once.
  g_qtim_hooks.alloc = [](unsigned long n) -> void* {
    ++allocs;
    return malloc(n);
  };
  qtim.want_screenshot = 1;
  qtim.mov_per_frame();
  EXPECT_EQ(allocs, 1);
  png_file big = read_png("Velsor_1.png");
  ASSERT_TRUE(big.ok);
  EXPECT_EQ(big.width, 2400u);
  EXPECT_EQ(big.height, 2400u);

  // A failing allocation forces the fallback to the scratch buffer and the centre crop.
  g_qtim_hooks.alloc = [](unsigned long) -> void* { return nullptr; };
  qtim.want_screenshot = 1;
  qtim.mov_per_frame();
  png_file small = read_png("Velsor_2.png");
  ASSERT_TRUE(small.ok);
  EXPECT_EQ(small.width, 2048u);
  EXPECT_EQ(small.height, 2048u);
  // Rows 176..2223 of the view: the boundary between red and blue (row 1200
  // from the bottom) lies at file row 2223 - 1200 + 1 = 1024.
  EXPECT_EQ(px(small, 1023, 10)[0], 255);
  // File row 1024 is view row 1199 from the bottom, the first blue row under the boundary.
  EXPECT_EQ(px(small, 1024, 10)[2], 255);
}

// A sink that records frames (and can fail) into a record that outlives it.
struct sink_record {
  // The writer's worker calls write_frame on its own thread while the test reads the record, so
  // access goes through this lock.
  std::mutex m;
  std::vector<int> frames;
  std::vector<uint8_t> first_frame, last_frame;
  // The frame number on which write_frame reports an error. The default of -1 matches no frame.
  int fail_at = -1;
  bool finished = false;
};
// Holds the record through a shared pointer, so the test can still read it after the writer has
// destroyed the sink.
struct recording_sink : movie_sink {
  std::shared_ptr<sink_record> rec;
  explicit recording_sink(std::shared_ptr<sink_record> r) : rec(std::move(r)) {}
  err_code_t write_frame(const video_compress_task& t) override {
    std::lock_guard<std::mutex> hold(rec->m);
    // The failing frame is not recorded.
    if (t.frame_number == rec->fail_at) return 5;  // EIO
    rec->frames.push_back(t.frame_number);
    if (rec->frames.size() == 1) rec->first_frame = t.pixels;
    rec->last_frame = t.pixels;
    return 0;
  }
  err_code_t finish() override {
    std::lock_guard<std::mutex> hold(rec->m);
    rec->finished = true;
    return 0;
  }
};

// Sets up 4x2 frames with three tasks. Every task is taken, submitted in order and ended. The test
// then waits up to 2000 * 5 ms for the writer to finish.
TEST(MovieWriter, FramesInOrderThenTheEndIsAcknowledged) {
  auto rec = std::make_shared<sink_record>();
  async_avi_writer w("movie", std::make_unique<recording_sink>(rec), 4, 2, 3);
  EXPECT_EQ(w.task_count(), 3);
  std::vector<video_compress_task*> taken;
  while (video_compress_task* t = w.take_free_task()) taken.push_back(t);
  EXPECT_EQ(taken.size(), 3u) << "every task starts free";
  for (video_compress_task* t : taken) {
    // 4 * 2 pixels at four bytes each gives 32 bytes.
    EXPECT_EQ(t->pixels.size(), 4u * 2u * 4u);
    w.submit(t);
  }
  w.end_movie();
  for (int i = 0; i < 2000 && !w.finished(); ++i) UTL_sleep(5);
  ASSERT_TRUE(w.finished());
  EXPECT_EQ(rec->frames, (std::vector<int>{0, 1, 2}));
  EXPECT_TRUE(rec->finished);
  EXPECT_EQ(w.error(), 0u);
  int back = 0;
  while (w.take_free_task()) ++back;
  EXPECT_EQ(back, 3) << "every task came back";
}

TEST(MovieWriter, DestroyedWhileFramesAreInFlight) {
  auto rec = std::make_shared<sink_record>();
  {
    async_avi_writer w("movie", std::make_unique<recording_sink>(rec), 64, 64, 4);
    // Take every task before submitting any: a task the writer has already
    // handed back would otherwise be taken again.
    std::vector<video_compress_task*> taken;
    while (video_compress_task* t = w.take_free_task()) taken.push_back(t);
    ASSERT_EQ(taken.size(), 4u);
    for (video_compress_task* t : taken) w.submit(t);
  }  // joins before it deletes the tasks (checked under the sanitizers)
  // Leaving the scope destroyed the writer, yet all four frames and the finish call reached the
  // sink.
  EXPECT_EQ(rec->frames.size(), 4u);
  EXPECT_TRUE(rec->finished);
}

// TearDown stops a running recording and drives up to 100 frames until idle, before the base
// fixture restores the globals.
class MovieCapture : public FrameEnd {
 protected:
  void TearDown() override {
    if (qtim.writer()) {
      qtim.mov_stop();
      for (int i = 0; i < 100 && qtim.mov_state != 0; ++i) qtim.mov_per_frame();
    }
    qtim.mov_state = 0;
    qtim.mov_use_pbo = 0;
    tman.unload_texture(1027);  // kept for the next recording; this context ends here
    // Puts back the frame time that the capture tests change.
    xtim.frame_dt = 0.02f;
    FrameEnd::TearDown();
  }
};

// Runs frames until the recording has finished; returns how many it took.
int finish_recording() {
  // Stops after 5000 frames. Sleeping 1 ms between frames lets the worker thread progress. The
  // count is returned so callers can add it to the expected swaps.
  int frames = 0;
  while (qtim.mov_state != 0 && frames < 5000) {
    qtim.mov_per_frame();
    ++frames;
    if (qtim.mov_state != 0) UTL_sleep(1);
  }
  return frames;
}

TEST_F(MovieCapture, DueFramesAreCapturedStillOneSwapPerFrameAndTheRecordingFinishes) {
  paint_view(gl->width, gl->height);
  auto rec = std::make_shared<sink_record>();
  // The capture size matches the writer's 80x60 frames.
  qtim.mov_dx = 80;
  qtim.mov_dy = 60;
  ASSERT_TRUE(qtim.mov_start(std::make_unique<async_avi_writer>(
      "movie", std::make_unique<recording_sink>(rec), 80, 60, 3)));
  EXPECT_EQ(qtim.mov_state, 1);
  // 0.05 s is 1/20 s.
  xtim.frame_dt = 0.05f;  // every frame is due at 20 frames per second
  for (int i = 1; i <= 6; ++i) {
    paint_view(gl->width, gl->height);
    qtim.mov_per_frame();
    EXPECT_EQ(s_swaps, i);
    UTL_sleep(2);
  }
  // The first due frame is only passed over; later ones are captured unless
  // every task is in flight.
  EXPECT_GE(qtim.frames_captured(), 1);
  EXPECT_LE(qtim.frames_captured(), 5);
  // Saved so the sink's frame numbers can be checked as 0 up to captured - 1.
  const int captured = qtim.frames_captured();
  qtim.mov_stop();
  // Stopping moves to state 2, not straight to idle; later frames finish the job.
  EXPECT_EQ(qtim.mov_state, 2);
  const int frames = finish_recording();
  EXPECT_EQ(qtim.mov_state, 0) << "a recording always finishes";
  EXPECT_EQ(qtim.writer(), nullptr);
  // Every frame run while finishing also swapped exactly once.
  EXPECT_EQ(s_swaps, 6 + frames);
  std::lock_guard<std::mutex> hold(rec->m);
  EXPECT_TRUE(rec->finished);
  std::vector<int> want;
  for (int i = 0; i < captured; ++i) want.push_back(i);
  // No captured frame was lost or reordered between capture and sink.
  EXPECT_EQ(rec->frames, want);
}

TEST_F(MovieCapture, SinkErrorHaltsTheRecordingWithALogLineAndAWarning) {
  static std::string alert_text;
  alert_text.clear();
  // Records the alert text instead of showing a dialog.
  MACIBM_alert_set_native_hook([](const std::string& text, MACIBM_alert_mode_t) {
    alert_text = text;
    return true;
  });
  // Collects log output; the log is flushed before the text is searched.
  log_capture log;
  auto rec = std::make_shared<sink_record>();
  // The very first written frame fails.
  rec->fail_at = 0;
  qtim.mov_dx = 40;
  qtim.mov_dy = 30;
  ASSERT_TRUE(qtim.mov_start(std::make_unique<async_avi_writer>(
      "movie", std::make_unique<recording_sink>(rec), 40, 30, 2)));
  xtim.frame_dt = 0.05f;
  // Runs until the error moves the state out of 1, or at most 2000 frames.
  for (int i = 0; i < 2000 && qtim.mov_state == 1; ++i) {
    qtim.mov_per_frame();
    UTL_sleep(1);
  }
  EXPECT_EQ(qtim.mov_state, 2);
  EXPECT_FALSE(tman.tex_loaded(1027)) << "the capture texture is unloaded";
  finish_recording();
  EXPECT_EQ(qtim.mov_state, 0);
  MACIBM_alert_set_native_hook(nullptr);
  EXPECT_NE(alert_text.find("Video recording has been halted due to an error:"), std::string::npos);
  EXPECT_NE(alert_text.find("The video that was being recorded is damaged and cannot be used."),
            std::string::npos);
  skyrend_log_flush();
  EXPECT_NE(log.text().find("E/MOV: Recording halted due to error: 5"), std::string::npos)
      << log.text();
}

TEST_F(MovieCapture, FramesComeOutScaledAndTopRowFirst) {
  paint_view(gl->width, gl->height);
  // A dialog is current: the frame is still drawn and read at the view's
  // corner, not at the window's offset.
  ogl_view.x_off = 190;
  ogl_view.y_off = 170;
  auto rec = std::make_shared<sink_record>();
  qtim.mov_dx = 80;
  qtim.mov_dy = 60;
  ASSERT_TRUE(qtim.mov_start(std::make_unique<async_avi_writer>(
      "movie", std::make_unique<recording_sink>(rec), 80, 60, 2)));
  xtim.frame_dt = 0.05f;
  for (int i = 0; i < 3; ++i) {
    paint_view(gl->width, gl->height);
    qtim.mov_per_frame();
  }
  qtim.mov_stop();
  finish_recording();
  std::lock_guard<std::mutex> hold(rec->m);
  ASSERT_FALSE(rec->frames.empty());
  ASSERT_EQ(rec->last_frame.size(), 80u * 60u * 4u);
  // BGRA bytes; row 0 is the view's top (red), the last row its bottom (blue).
  const uint8_t* top = &rec->last_frame[(0 * 80 + 40) * 4];
  const uint8_t* bottom = &rec->last_frame[(59 * 80 + 40) * 4];
  // Thresholds are used rather than exact values, as the frame is scaled down from the 800x600
  // view.
  EXPECT_GT(top[2], 200);
  EXPECT_LT(top[0], 50);
  EXPECT_GT(bottom[0], 200);
  EXPECT_LT(bottom[2], 50);
}

TEST_F(MovieCapture, PixelBufferModeHandsOnTheFrameReadOneCaptureEarlier) {
  if (!glExt.pbo_avail) GTEST_SKIP() << "the driver has no pixel-buffer objects";
  auto rec = std::make_shared<sink_record>();
  qtim.mov_dx = 40;
  qtim.mov_dy = 30;
  // In this mode, a capture's read lands in a buffer object and is handed to the writer at the
  // next capture.
  qtim.mov_use_pbo = 1;
  ASSERT_TRUE(qtim.mov_start(std::make_unique<async_avi_writer>(
      "movie", std::make_unique<recording_sink>(rec), 40, 30, 4)));
  xtim.frame_dt = 0.05f;
  // White, red, green and blue are cleared in turn, one per frame.
  const float colours[4][3] = {{1, 1, 1}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  for (const auto& c : colours) {
    glClearColor(c[0], c[1], c[2], 1);
    glClear(GL_COLOR_BUFFER_BIT);
    qtim.mov_per_frame();
  }
  // Frame 0 was passed over, frame 1 (red) went into the buffer object
  // only, frame 2 handed red on, frame 3 handed green on.
  EXPECT_EQ(qtim.frames_captured(), 2);
  qtim.mov_stop();
  finish_recording();
  std::lock_guard<std::mutex> hold(rec->m);
  // Only red and green reached the sink; the blue read of the last frame is not among them.
  ASSERT_EQ(rec->frames, (std::vector<int>{0, 1}));
  ASSERT_EQ(rec->first_frame.size(), 40u * 30u * 4u);
  // In BGRA, byte 2 is red.
  EXPECT_EQ(rec->first_frame[2], 255);  // BGRA: red
  EXPECT_EQ(rec->first_frame[1], 0);
  EXPECT_EQ(rec->last_frame[1], 255);  // green
  EXPECT_EQ(rec->last_frame[2], 0);
}

}  // namespace
