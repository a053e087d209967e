// Frames on the real event loop (SDL's offscreen driver, a real GL window):
// the toolkit's pre- and post-event hooks around each pass, the window
// delegate turning SDL's mouse events into the shared input record (with
// whether the pass took an event at all), and
// exactly one buffer swap per pass, with or without an event.
#include <SDL.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>

#include "core/GUI/wins.h"
#include "core/OGL/OGL_context.h"
#include "core/OGL/OGL_extensions.h"
#include "core/ui/hl_delegate.h"
#include "core/ui/hl_frame.h"
#include "core/ui/hl_init.h"
#include "platform/sdl/WIN_app.h"
#include "platform/sdl/WIN_window.h"
#include "support/offscreen_video.h"

namespace {

WIN_ogl_window* g_win = nullptr;
int g_swaps = 0;
int g_driver_frames = 0;

class FrameLoop : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(skr_test::start_offscreen_video()) << SDL_GetError();
    WIN_reset_quit_for_tests();
    WIN_set_min_pass_ms(0);
    g_win = WIN_ogl_window_create(0, 0, 800, 600, 800, 600, WIN_style_titled, nullptr);
    ASSERT_NE(g_win, nullptr);
    glExt.init_extensions();
    OGL_set_initial_state(false);
    prev = OGL_swap_ctx_for_thread(nullptr);
    ctx = OGL_setup_ctx_for_thread(nullptr);
    OGL_init_context_objects(ctx);

    saved_wins = wins;

    saved_wins_view = ogl_view;
    wins = wins_class();
    ogl_view = OGL_view_struct();
    WIN_ogl_window_get_size(g_win, &ogl_view.x_pix, &ogl_view.y_pix);
    wins.wind_now = -1;
    std::memset(&mnw, 0, sizeof mnw);
    MACIBM_frame_reset_for_tests();
    g_frame_hooks = MACIBM_frame_hooks_t();
    g_frame_hooks.event_loop_once = &WIN_event_loop_once;
    g_frame_hooks.app_update = [] { ++g_driver_frames; };
    g_frame_hooks.load_elements_sheet = [](const char*) {};
    g_ogl_window_hooks.swap_current_window = [] {
      ++g_swaps;
      WIN_ogl_window_swap(g_win);
    };
    g_swaps = g_driver_frames = 0;
    delegate = new skyrend_window_delegate(g_win, 0);
    WIN_ogl_window_set_delegate(g_win, &delegate->callbacks);
    SDL_PumpEvents();
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
  }
  void TearDown() override {
    g_ogl_window_hooks.swap_current_window = nullptr;
    g_frame_hooks = MACIBM_frame_hooks_t();
    if (ctx) {
      OGL_release_context_objects(ctx);
      OGL_cleanup_ctx_for_thread();
      OGL_swap_ctx_for_thread(prev);
    }
    WIN_ogl_window_set_delegate(g_win, nullptr);
    delete delegate;
    WIN_ogl_window_destroy(g_win);
    g_win = nullptr;
    wins = saved_wins;
    ogl_view = saved_wins_view;
  }
  void push_button(Uint32 type, Uint8 button, int x, int y) {
    SDL_Event e{};
    e.type = type;
    e.button.windowID = SDL_GetWindowID(SDL_GL_GetCurrentWindow());
    e.button.button = button;
    e.button.x = x;
    e.button.y = y;
    ASSERT_EQ(SDL_PushEvent(&e), 1);
  }

  OGL_context* ctx = nullptr;
  OGL_context* prev = nullptr;
  wins_class saved_wins;
  OGL_view_struct saved_wins_view;
  skyrend_window_delegate* delegate = nullptr;
};

TEST_F(FrameLoop, OneSwapPerPassAndEachEventInItsOwnFrame) {
  // Three events queued at once reach three successive frames.
  push_button(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT, 10, 590);
  push_button(SDL_MOUSEBUTTONUP, SDL_BUTTON_LEFT, 10, 590);
  push_button(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_RIGHT, 30, 570);

  MACIBM_event_proc_once();
  EXPECT_EQ(wins.wind_now, 0) << "the first frame sets the main window up";
  EXPECT_EQ(mnw.took_event, 1);
  EXPECT_EQ(mnw.went_down[0], 1);
  EXPECT_EQ(mnw.held[0], 1) << "the frame clock saw the press in the same frame";
  EXPECT_FLOAT_EQ(mnw.mouse_x, 10);
  EXPECT_FLOAT_EQ(mnw.mouse_y, 10);

  MACIBM_event_proc_once();
  EXPECT_EQ(mnw.went_down[0], 0) << "cleared before the next event";
  EXPECT_EQ(mnw.went_up[0], 1);
  EXPECT_EQ(mnw.held[0], 0);

  MACIBM_event_proc_once();
  EXPECT_EQ(mnw.went_up[0], 0);
  EXPECT_EQ(mnw.went_down[1], 1);
  EXPECT_FLOAT_EQ(mnw.mouse_x, 30);
  EXPECT_FLOAT_EQ(mnw.mouse_y, 30);

  for (int i = 0; i < 7; ++i) MACIBM_event_proc_once();  // no events left
  EXPECT_EQ(mnw.took_event, 0);
  EXPECT_EQ(mnw.went_down[1], 0);
  EXPECT_EQ(g_swaps, 10);
  EXPECT_EQ(g_driver_frames, 10);

  // A dialog's loop pumps the same passes: still one swap each, no driver.
  wins.start_win(994);
  for (int i = 0; i < 5; ++i) MACIBM_event_proc_once();
  EXPECT_EQ(g_swaps, 15);
  EXPECT_EQ(g_driver_frames, 10);
}

}  // namespace
