/*
 * Ends each frame with one buffer swap, and before it takes a pending screenshot and, while
 * recording, captures movie frames. A due movie frame is copied into the capture texture before
 * the swap, then drawn back flipped and read out after it, either straight into a free writer task
 * or through a pixel-buffer object that lags one capture behind. async_avi_writer cycles a fixed
 * pool of tasks between a free queue drained by the main thread and a work queue drained by its
 * own thread, which feeds the sink. The statics below carry recording state between frames, and
 * mov_start resets them.
 */
#include "core/ui/qtim.h"

#include <GL/gl.h>
#include <GL/glext.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/GUI/wins.h"
#include "core/OGL/OGL_draw2d.h"
#include "core/OGL/OGL_extensions.h"
#include "core/OGL/OGL_immediate.h"
#include "core/OGL/OGL_transform.h"
#include "core/TEX/TEX_image.h"
#include "core/TEX/tman.h"
#include "core/memory/memory.h"
#include "core/ui/alert.h"
#include "core/ui/xtim.h"
#include "core/utils/log.h"

qtim_class qtim;
qtim_hooks_t g_qtim_hooks;

namespace {

constexpr int k_tex_capture_flags = 132097;
constexpr int k_shot_max_side = 4096;
constexpr int k_shot_fallback_side = 2048;
// A screenshot needing more RGB bytes than this gets its own allocation instead of the scratch
// array.
constexpr unsigned long k_scratch_shot_bytes = 16777216;  // what the scratch buffer takes
constexpr int k_alert_line = 1064;

// Statics of the frame end.
float s_frame_duration = 0;  // s of frame time since the last movie frame
// Left at 0 by the first due frame, so capture starts at the second due frame; the duration is not
// reset then, so that is usually the very next frame.
int s_running = 0;           // 0 until the first due movie frame was passed over
std::unique_ptr<async_avi_writer> s_avi_writer;
// Counts tasks taken back out of the free queue while finishing; they are never returned, so the
// pool drains to empty.
int s_frames_back = 0;  // finishing: tasks that came back
int s_frames_captured = 0;
GLuint s_pbo_id = 0;
// Set once the pixel-buffer object holds a frame read by an earlier capture and not yet copied
// into a task.
bool s_pbo_has_data = false;

void release_pbo() {
  if (s_pbo_id) glDeleteBuffers(1, &s_pbo_id);
  s_pbo_id = 0;
  s_pbo_has_data = false;
}

// Reads `w` x `h` pixels at (x, y) of the current read buffer with no row
// padding and no pack buffer bound, so `dst` is a plain client pointer.
void read_rgb(int x, int y, int w, int h, unsigned char* dst) {
  // The pack buffer binding and alignment are saved and restored around the read, so the caller's
  // GL state is left as it was.
  GLint pack_buffer = 0, align = 4;
  glGetIntegerv(GL_PIXEL_PACK_BUFFER_BINDING, &pack_buffer);
  glGetIntegerv(GL_PACK_ALIGNMENT, &align);
  if (pack_buffer) glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
  // Alignment 1 keeps RGB rows unpadded: a 1001-pixel row is 3003 bytes, where alignment 4 would
  // make it 3004.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(x, y, w, h, GL_RGB, GL_UNSIGNED_BYTE, dst);
  glPixelStorei(GL_PACK_ALIGNMENT, align);
  if (pack_buffer) glBindBuffer(GL_PIXEL_PACK_BUFFER, static_cast<GLuint>(pack_buffer));
}

// A recording that hit a writer error stops: the frames in flight are
// collected over the next frames and the movie is closed.
void halt_recording(err_code_t code) {
  // Reuses the finishing path, so frames in flight still come back and the movie is ended; the
  // check in mov_per_frame runs only in state 1, so this fires once.
  qtim.mov_state = 2;
  s_frames_back = 0;
  tman.unload_texture(manual_ref_movie_capture);
  skyrend_log_write(skyrend_log_error, "MOV", "Recording halted due to error: %d\n",
                    static_cast<int>(code));
  __MACIBM_alert(0, "Video recording has been halted due to an error:", error_str(code),
                 "The video that was being recorded is damaged and cannot be used.", "",
                 alert_warning, "core/ui/qtim", k_alert_line);
}

// Finishing: every task has to come back before the end of the movie is
// queued, and the writer is destroyed once its thread has acknowledged the
// end. Neither step waits.
void finish_step() {
  async_avi_writer* w = s_avi_writer.get();
  if (!w) {
    qtim.mov_state = 0;
    return;
  }
  // Takes at most one returned task per call, so finishing is spread over as many frames as there
  // are tasks.
  if (s_frames_back < w->task_count()) {
    if (w->take_free_task()) ++s_frames_back;  // one per frame at most
    if (s_frames_back == w->task_count()) w->end_movie();
    return;
  }
  // Destroying the writer joins its thread, which has already left run, so the reset does not
  // block.
  if (w->finished()) {
    s_avi_writer.reset();
    release_pbo();
    qtim.mov_state = 0;
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// The movie writer

async_avi_writer::async_avi_writer(const std::string& path, std::unique_ptr<movie_sink> sink,
                                   int dx, int dy, int task_count)
    : path_(path), sink_(std::move(sink)) {
  work_ = UTL_message_queue_make<video_compress_task*>();
  free_ = UTL_message_queue_make<video_compress_task*>();
  const size_t bytes =
      static_cast<size_t>(std::max(dx, 0)) * static_cast<size_t>(std::max(dy, 0)) * 4;
  // At least one task is made, and each starts in the free queue. The thread is started last,
  // after the queues and tasks it uses exist.
  for (int i = 0; i < std::max(task_count, 1); ++i) {
    auto* t = new video_compress_task();
    t->pixels.assign(bytes, 0);
    tasks_.push_back(t);
    UTL_message_queue_write(free_, t);
  }
  thread_ = std::thread([this] { run(); });
}

async_avi_writer::~async_avi_writer() {
  // end_movie is a no-op when the end was already queued, so the destructor works whether or not
  // finishing ran.
  end_movie();
  if (thread_.joinable()) thread_.join();  // before the tasks go: the thread may hold one
  for (video_compress_task* t : tasks_) delete t;
  tasks_.clear();
  UTL_message_queue_discard(work_);
  UTL_message_queue_discard(free_);
}

video_compress_task* async_avi_writer::take_free_task() {
  return UTL_message_queue_read(free_, 0);
}

void async_avi_writer::submit(video_compress_task* task) {
  task->frame_number = next_frame_++;
  UTL_message_queue_write(work_, task);
}

void async_avi_writer::end_movie() {
  if (end_sent_) return;
  end_sent_ = true;
  UTL_message_queue_write(work_, static_cast<video_compress_task*>(nullptr));
}

void async_avi_writer::run() {
  for (;;) {
    video_compress_task* t = UTL_message_queue_read(work_, -1);
    if (!t) break;  // the end of the movie: nothing else is queued behind it
    // After the first error frames are no longer written but are still returned to the free queue,
    // so the main thread can keep taking and reclaiming tasks.
    if (err_.load(std::memory_order_relaxed) == 0 && sink_) {
      err_code_t e = sink_->write_frame(*t);
      if (e) err_.store(e, std::memory_order_release);
    }
    UTL_message_queue_write(free_, t);
  }
  if (sink_) {
    // finish runs even after a write error, but only the first error is kept.
    err_code_t e = sink_->finish();
    if (e && err_.load(std::memory_order_relaxed) == 0) err_.store(e, std::memory_order_release);
  }
  // Stored last with release, so a caller seeing finished() through its acquire load also sees the
  // sink's finish and any error.
  done_.store(true, std::memory_order_release);
}

// ---------------------------------------------------------------------------
// Capture file names

int gimme_png_mov_paths(const char* extension, std::string* name) {
  for (int n = 1; n < 1000000; ++n) {
    std::string candidate = "Velsor_" + std::to_string(n) + extension;
    // O_EXCL never reuses an existing file, and O_NOFOLLOW makes a symbolic link at the name fail
    // with ELOOP instead of being followed.
    int fd = open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd >= 0) {
      *name = candidate;
      return fd;
    }
    // Any other failure, such as a missing permission, ends the search at once rather than trying
    // a million names.
    if (errno != EEXIST && errno != ELOOP) return -1;  // a link also takes the next number
  }
  errno = EEXIST;
  return -1;
}

// ---------------------------------------------------------------------------
// Screenshot

qtim_shot_rect qtim_screenshot_rect(int view_w, int view_h, bool big_buffer_failed) {
  // Example: a 5000 x 3000 view with the full side gives w 4096, h 3000, x (5000 - 4096) / 2 =
  // 452, y 0.
  const int side = big_buffer_failed ? k_shot_fallback_side : k_shot_max_side;
  qtim_shot_rect r;
  r.w = std::clamp(view_w, 0, side);
  r.h = std::clamp(view_h, 0, side);
  r.x = (view_w - r.w) / 2;
  r.y = (view_h - r.h) / 2;
  return r;
}

void qtim_class::take_screenshot() {
  want_screenshot = 0;
  qtim_shot_rect r = qtim_screenshot_rect(ogl_view.x_pix, ogl_view.y_pix, false);
  if (r.w == 0 || r.h == 0) {
    skyrend_log_write(skyrend_log_warn, "MOV", "Screenshot skipped: the view is empty.\n");
    return;
  }
  unsigned char* pixels = scratch_array;
  unsigned char* owned = nullptr;
  const unsigned long bytes = static_cast<unsigned long>(r.w) * static_cast<unsigned long>(r.h) * 3;
  // Example: 4096 x 4096 x 3 = 50331648 bytes exceeds the scratch size, so a buffer is allocated.
  // If that fails, the 2048 side gives 12582912 bytes, which fits the scratch array.
  if (bytes > k_scratch_shot_bytes) {
    void* (*alloc)(unsigned long) = g_qtim_hooks.alloc ? g_qtim_hooks.alloc : malloc_can_fail;
    owned = static_cast<unsigned char*>(alloc(bytes));
    if (owned)
      pixels = owned;
    else
      r = qtim_screenshot_rect(ogl_view.x_pix, ogl_view.y_pix, true);
  }
  if (!pixels) {
    skyrend_log_write(skyrend_log_error, "MOV", "Screenshot skipped: no pixel buffer.\n");
    return;
  }
  read_rgb(r.x, r.y, r.w, r.h, pixels);

  std::string name;
  const int fd = gimme_png_mov_paths(".png", &name);
  FILE* f = fd >= 0 ? fdopen(fd, "wb") : nullptr;
  // fdopen failing leaves the descriptor owned here, so it is closed to avoid leaking it.
  if (fd >= 0 && !f) close(fd);
  bool ok = f && write_png_to_stream(f, name, r.w, r.h, 3, pixels);
  // A failed fclose can mean buffered bytes were lost, so it counts as a failed write.
  if (f && fclose(f) != 0) ok = false;
  if (!ok) {
    skyrend_log_write(skyrend_log_error, "MOV", "Screenshot %s could not be written: %s\n",
                      name.empty() ? "Velsor_<n>.png" : name.c_str(), strerror(errno));
    if (!name.empty()) unlink(name.c_str());  // no half-written picture is left behind
  } else {
    skyrend_log_write(skyrend_log_info, "MOV", "Screenshot written to %s (%d x %d).\n",
                      name.c_str(), r.w, r.h);
  }
  // owned is null when the scratch array was used.
  free(owned);
}

// ---------------------------------------------------------------------------
// Movie frames

void qtim_class::mov_memorize_screen() {
  // The capture texture is (re)loaded only when it is missing or no longer matches the view's
  // pixel size.
  if (!tman.tex_loaded(manual_ref_movie_capture) ||
      tman.tex_dx_tot(manual_ref_movie_capture) != static_cast<float>(ogl_view.x_pix) ||
      tman.tex_dy_tot(manual_ref_movie_capture) != static_cast<float>(ogl_view.y_pix))
    tman.load_texture_mem_idx(manual_ref_movie_capture, k_tex_capture_flags, nullptr,
                              ogl_view.x_pix, ogl_view.y_pix, 1, "QT movie capture tex");
  OGL_setstate_SKYRENDBAD(1, 1, 1, 0, 1, 1);
  tman.bind_ref(manual_ref_movie_capture, 0, 0);
  glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 0, 0, ogl_view.x_pix, ogl_view.y_pix);
}

void qtim_class::mov_compress_screen(float) {
  const bool pbo_mode = mov_use_pbo && glExt.pbo_avail;
  const size_t frame_bytes = static_cast<size_t>(mov_dx) * static_cast<size_t>(mov_dy) * 4;
  video_compress_task* task = nullptr;
  // In pixel-buffer mode the first capture only fills the buffer and needs no task; every other
  // capture takes a task first, so a full pool drops the frame before any GL work.
  if (!(pbo_mode && !s_pbo_has_data)) {
    task = s_avi_writer ? s_avi_writer->take_free_task() : nullptr;
    if (!task) return;  // no writer, or every task in flight: the frame is dropped
  }
  if (pbo_mode && !s_pbo_id) {
    glGenBuffers(1, &s_pbo_id);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, s_pbo_id);
    glBufferData(GL_PIXEL_PACK_BUFFER, static_cast<GLsizeiptr>(frame_bytes), nullptr,
                 GL_STREAM_READ);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
  }
  // The buffer is mapped and copied only after a task was obtained, so a dropped frame leaves the
  // earlier read in the buffer until a later capture.
  if (task && pbo_mode && s_pbo_has_data) {  // the frame read one capture earlier
    glBindBuffer(GL_PIXEL_PACK_BUFFER, s_pbo_id);
    const void* p = glMapBuffer(GL_PIXEL_PACK_BUFFER, GL_READ_ONLY);
    if (p && task->pixels.size() >= frame_bytes) std::memcpy(task->pixels.data(), p, frame_bytes);
    glUnmapBuffer(GL_PIXEL_PACK_BUFFER);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
  }

  // The view drawn upside down into the movie's size at the view's corner
  // (window offsets taken out), so the rows read back come out top row first.
  OGL_setstate_SKYRENDBAD(1, 1, 1, 0, 1, 1);
  const float x0 = -ogl_view.x_off, y0 = -ogl_view.y_off;
  const float x1 = x0 + static_cast<float>(mov_dx), y1 = y0 + static_cast<float>(mov_dy);
  OGL_2dquad(manual_ref_movie_capture, 61, 1.0f, x0, y0, 0, 1, x0, y1, 0, 0, x1, y1, 1, 0, x1, y0,
             1, 1, 1, 1);

  GLint align = 4;
  glGetIntegerv(GL_PACK_ALIGNMENT, &align);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  if (pbo_mode) {
    glBindBuffer(GL_PIXEL_PACK_BUFFER, s_pbo_id);
    // The read into the bound pack buffer returns without waiting for the pixels; they are mapped
    // at the next capture, so the movie runs one frame behind the view.
    glReadPixels(0, 0, mov_dx, mov_dy, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, nullptr);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
  } else if (task->pixels.size() >= frame_bytes) {
    glReadPixels(0, 0, mov_dx, mov_dy, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, task->pixels.data());
  }
  glPixelStorei(GL_PACK_ALIGNMENT, align);
  // From here on every pixel-buffer capture needs a task, since the buffer now holds a frame to
  // hand on.
  if (pbo_mode) s_pbo_has_data = true;
  if (task) {
    s_avi_writer->submit(task);
    ++s_frames_captured;
  }
}

// ---------------------------------------------------------------------------
// The frame end

void qtim_class::mov_per_frame() {
  if (want_screenshot) take_screenshot();
  s_frame_duration += xtim.frame_dt;
  if (mov_state == 2) finish_step();
  if (mov_state == 1 && s_avi_writer && s_avi_writer->error())
    halt_recording(s_avi_writer->error());
  if (mov_state == 1 && mov_fps > 0 && mov_frame_div > 0 &&
      s_frame_duration >= 1.0f / (mov_fps / static_cast<float>(mov_frame_div))) {
    if (!s_running) {
      s_running = 1;
    } else {
      // The view is copied into the texture before the swap and read back after it from the new
      // back buffer.
      mov_memorize_screen();
      OGL_sbuff();
      mov_compress_screen(0);
      s_frame_duration = 0;
      // Returns so the buffers are swapped only once in this frame.
      return;
    }
  }
  OGL_sbuff();
}

bool qtim_class::mov_start(std::unique_ptr<async_avi_writer> writer) {
  if (mov_state != 0 || !writer) return false;
  // Example: mov_dx 320 with a 1600 x 900 view gives mov_dy 320 * 900 / 1600 = 180, in integer
  // division.
  if (mov_dy <= 0 && ogl_view.x_pix > 0) mov_dy = mov_dx * ogl_view.y_pix / ogl_view.x_pix;
  s_avi_writer = std::move(writer);
  s_running = 0;
  s_frame_duration = 0;
  s_frames_back = 0;
  s_frames_captured = 0;
  // A frame left in the pixel-buffer object by an earlier recording is not handed to this writer.
  s_pbo_has_data = false;
  mov_state = 1;
  return true;
}

void qtim_class::mov_stop() {
  if (mov_state != 1) return;
  mov_state = 2;
  // Finishing counts reclaimed tasks from zero against the writer's task count.
  s_frames_back = 0;
}

async_avi_writer* qtim_class::writer() const {
  return s_avi_writer.get();
}

int qtim_class::frames_captured() const {
  return s_frames_captured;
}
