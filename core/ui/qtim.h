// The end of every frame: the one buffer swap, preceded when asked by a
// screenshot of the view and, while a movie is being recorded, by the
// capture of a movie frame.
//
// qtim_class::mov_per_frame is called once per frame by the post-event hook
// (hl_frame.h) after the menus are drawn; it swaps the buffers exactly once.
// Nothing in the installer requests a screenshot or starts a recording; both
// paths are complete and reached by tests.
//
// A recording: mov_start hands qtim a movie writer (async_avi_writer) and
// sets mov_state 1. Every due frame is copied into texture 1027, drawn back
// upside down at the view's corner after the swap, read as top-row-first
// BGRA and handed to the writer's own thread, which gives it to the movie
// sink. mov_stop (or a sink error) sets mov_state 2: the frames in flight
// come back, the writer ends the movie and acknowledges, qtim destroys it
// and mov_state returns to 0. No step ever waits for the writer.
//
// Main thread only, with the main window's GL context current; the writer's
// thread touches only its queues, its tasks and the sink.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/files/err_code.h"
#include "core/thread/UTL_threads.h"

// One movie frame on its way to the writer's thread.
struct video_compress_task {
  std::vector<uint8_t> pixels;  // mov_dx * mov_dy * 4 bytes, BGRA, top row first
  int frame_number = 0;         // 0, 1, 2 ... in capture order
};

// Where a movie's frames go. Called on the writer's thread only, in frame
// order. A non-zero code stops the recording (the writer reports it once).
class movie_sink {
 public:
  virtual ~movie_sink() = default;
  virtual err_code_t write_frame(const video_compress_task& frame) = 0;
  // After the last frame; the sink closes its file.
  virtual err_code_t finish() = 0;
};

// The movie writer: a fixed set of frame tasks that cycle between the main
// thread (free queue) and the writer's thread (work queue), the writer
// thread, and the sink it feeds.
class async_avi_writer {
 public:
  // `task_count` tasks of dx * dy * 4 bytes each (at least 1). Starts the
  // writer's thread.
  async_avi_writer(const std::string& path, std::unique_ptr<movie_sink> sink, int dx, int dy,
                   int task_count);
  // Ends the movie if that has not been asked for, joins the writer's thread
  // and only then deletes the tasks (the thread may hold one until it ends).
  ~async_avi_writer();
  async_avi_writer(const async_avi_writer&) = delete;
  async_avi_writer& operator=(const async_avi_writer&) = delete;

  // A free task, without waiting; null when every task is in flight. The
  // caller owns it until it hands it to submit.
  video_compress_task* take_free_task();
  // Gives the task the next frame number and queues it for the writer's
  // thread, which returns it to the free queue when written.
  void submit(video_compress_task* task);
  // Queues the end of the movie after every frame already submitted.
  void end_movie();
  // True once the writer's thread has finished the movie (sink closed).
  bool finished() const { return done_.load(std::memory_order_acquire); }
  // The first error the sink reported; 0 while none.
  err_code_t error() const { return err_.load(std::memory_order_acquire); }
  int task_count() const { return static_cast<int>(tasks_.size()); }
  int next_frame() const { return next_frame_; }
  const std::string& path() const { return path_; }

 private:
  void run();

  std::string path_;
  std::unique_ptr<movie_sink> sink_;
  std::vector<video_compress_task*> tasks_;
  UTL_message_queue<video_compress_task*>* work_ = nullptr;  // main -> writer; null = end
  UTL_message_queue<video_compress_task*>* free_ = nullptr;  // writer -> main
  int next_frame_ = 0;                                       // main thread
  bool end_sent_ = false;
  std::atomic<err_code_t> err_{0};
  std::atomic<bool> done_{false};
  std::thread thread_;
};

class qtim_class {
 public:
  float mov_fps = 20.0f;    // movie frames per second
  int mov_dx = 320;         // movie frame width, pixels
  int mov_dy = 0;           // movie frame height, pixels (0: from the view's aspect at start)
  int mov_frame_div = 1;    // a movie frame is due every mov_frame_div / mov_fps s
  int mov_use_pbo = 0;      // read frames back through a pixel-buffer object
  int mov_state = 0;        // 0 idle, 1 recording, 2 finishing
  int want_screenshot = 0;  // take a screenshot at the end of this frame

  // The end of the frame: screenshot if wanted, the movie's bookkeeping and
  // frame capture, and exactly one buffer swap.
  void mov_per_frame();
  // Writes the view (at most 4096 x 4096 from its centre) as
  // "Velsor_<n>.png" in the current folder, n the first free number. The
  // file is created new (never overwriting, never through a link). A failure
  // is written to the log; nothing else happens.
  void take_screenshot();
  // Copies the view into the capture texture 1027.
  void mov_memorize_screen();
  // Draws the capture texture back flipped and reads it into a free frame
  // task (or the pixel-buffer object). The argument is not used.
  void mov_compress_screen(float unused);

  // Starts a recording into `writer` (mov_state 0 -> 1). A zero mov_dy
  // takes the view's aspect. False when a recording is already running.
  bool mov_start(std::unique_ptr<async_avi_writer> writer);
  // Stops a recording (1 -> 2); the writer finishes over the next frames.
  void mov_stop();
  // The writer of the running or finishing recording (null when idle).
  async_avi_writer* writer() const;
  // Movie frames captured since the recording began; a test aid.
  int frames_captured() const;
};

extern qtim_class qtim;

// Finds the next free capture file name "Velsor_<n><extension>" (n = 1, 2,
// ...) in the current folder and creates it exclusively, without following
// a link. Returns the open file descriptor (the caller closes it) and the
// name in *name; -1 when no file could be made (errno kept).
int gimme_png_mov_paths(const char* extension, std::string* name);

// Test seams. The allocation of a screenshot larger than the scratch buffer
// (default malloc_can_fail), and the GL read of the view's pixels.
struct qtim_hooks_t {
  void* (*alloc)(unsigned long bytes) = nullptr;
};
extern qtim_hooks_t g_qtim_hooks;

// The screenshot's capture rectangle for a view of w x h pixels: each side
// held to 0..4096, centred; held to 0..2048 when the pixels do not fit the
// scratch buffer and no larger buffer could be had. Any thread.
struct qtim_shot_rect {
  int x, y, w, h;
};
qtim_shot_rect qtim_screenshot_rect(int view_w, int view_h, bool big_buffer_failed);
