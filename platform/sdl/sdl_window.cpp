// GL windows over SDL2: the pixel format with its fallbacks, the window
// operations, loader contexts and the cursor.
#include <algorithm>
#include <vector>

#include "core/utils/log.h"
#include "platform/sdl/WIN_window.h"
#include "platform/sdl/sdl_private.h"

namespace {

// Open windows, for routing events by window id. Main thread.
std::vector<WIN_ogl_window*> s_windows;

// Stored by WIN_ogl_window_set_actual_fsaa and returned unchanged by
// WIN_ogl_window_get_actual_fsaa; nothing in this file derives it from the chosen pixel format.
int s_fsaa_act = 0;
// Guard depth for resize handling: sdl_resize_enter succeeds only at depth 0, so a nested resize
// is refused rather than counted.
int s_resize_depth = 0;
// Set when the driver refuses a nonzero swap interval; nothing here clears it.
bool s_unpaced = false;
int s_hidden = 0;  // counted hides of the cursor
// Created on the first WIN_set_cursor_to_arrow and reused after that.
SDL_Cursor* s_arrow = nullptr;

const char kTitle[] = "Skyrend Installer";

// The pixel format, tried in order until a window and a context come up.
// It is chosen once, at the first window; later windows and loader contexts
// start from the one that worked.
struct pixel_format {
  int depth_bits;
  int samples;  // 0: no multisampling
};
std::vector<pixel_format> s_formats;
size_t s_format_chosen = 0;
bool s_format_known = false;

void build_formats() {
  const int fsaa = sdl_fsaa_request();
  const int samples = fsaa >= 1 ? (1 << (fsaa - 1 > 4 ? 4 : fsaa - 1)) : 0;
  s_formats.clear();
  // Multisampled formats come first, then the same depths without samples. With 4 samples the list
  // is {32,4},{24,4},{16,4},{32,0},{24,0},{16,0}; with none it is only the last three.
  for (int with_ms = samples ? 1 : 0; with_ms >= 0; --with_ms)
    for (int depth : {32, 24, 16})
      s_formats.push_back({depth, with_ms ? (samples < 2 ? 2 : samples) : 0});
}

// The attributes take effect at the next SDL_CreateWindow or SDL_GL_CreateContext, so this runs
// before both.
void apply_format(const pixel_format& f, bool share) {
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, f.depth_bits);
  SDL_GL_SetAttribute(SDL_GL_MULTISAMPLEBUFFERS, f.samples ? 1 : 0);
  SDL_GL_SetAttribute(SDL_GL_MULTISAMPLESAMPLES, f.samples);
  // No profile mask: the fixed start state and the extension string need
  // the compatibility profile, which is what a plain request gives.
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, 0);
  SDL_GL_SetAttribute(SDL_GL_SHARE_WITH_CURRENT_CONTEXT, share ? 1 : 0);
}

// Any style other than resizable or titled, unknown values included, gives a borderless window.
Uint32 style_flags(int style) {
  if (style == WIN_style_resizable) return SDL_WINDOW_RESIZABLE;
  if (style == WIN_style_titled) return 0;
  return SDL_WINDOW_BORDERLESS;
}

}  // namespace

// Linear search over open windows only; loader contexts' hidden windows are not listed, so their
// ids give nullptr.
WIN_ogl_window* sdl_window_from_id(Uint32 id) {
  for (WIN_ogl_window* w : s_windows)
    if (SDL_GetWindowID(w->window) == id) return w;
  return nullptr;
}

SDL_Window* sdl_any_window() {
  return s_windows.empty() ? nullptr : s_windows.front()->window;
}

bool sdl_swaps_unpaced() {
  return s_unpaced;
}

// A true return must be paired with sdl_resize_leave; a false one must not, or the depth goes
// negative and later enters fail.
bool sdl_resize_enter() {
  if (s_resize_depth != 0) return false;
  ++s_resize_depth;
  return true;
}

void sdl_resize_leave() {
  --s_resize_depth;
}

WIN_ogl_window* WIN_ogl_window_create(int x, int y, int w, int h, int min_w, int min_h, int style,
                                      WIN_ogl_window* share) {
  if (!SDL_WasInit(SDL_INIT_VIDEO)) {
    skyrend_log_write(skyrend_log_error, "OGL", "No window system: no GL window can be made.");
    return nullptr;
  }
  if (s_formats.empty()) build_formats();
  // SDL shares a new context with the current one, so the share window's context is made current
  // first.
  if (share && share->context) SDL_GL_MakeCurrent(share->window, share->context);

  const Uint32 flags = SDL_WINDOW_OPENGL | SDL_WINDOW_SHOWN | style_flags(style);
  // Once a format has worked, earlier entries are skipped but later ones stay as fallbacks, so the
  // chosen index can only move down the list.
  for (size_t i = s_format_known ? s_format_chosen : 0; i < s_formats.size(); ++i) {
    apply_format(s_formats[i], share && share->context);
    SDL_Window* sw = SDL_CreateWindow(kTitle, x, y, w, h, flags);
    if (!sw) {
      skyrend_log_write(skyrend_log_warn, "OGL", "No window with depth %d, samples %d: %s",
                        s_formats[i].depth_bits, s_formats[i].samples, SDL_GetError());
      continue;
    }
    SDL_GLContext ctx = SDL_GL_CreateContext(sw);
    if (!ctx) {
      skyrend_log_write(skyrend_log_warn, "OGL", "No GL context with depth %d, samples %d: %s",
                        s_formats[i].depth_bits, s_formats[i].samples, SDL_GetError());
      SDL_DestroyWindow(sw);
      continue;
    }
    // The share attribute is cleared so that a later, unrelated context creation does not share by
    // accident.
    SDL_GL_SetAttribute(SDL_GL_SHARE_WITH_CURRENT_CONTEXT, 0);
    s_format_chosen = i;
    s_format_known = true;
    auto* win = new WIN_ogl_window;
    win->style = style;
    win->window = sw;
    win->context = ctx;
    // Minimum sizes of 0 or less are clamped to 1.
    SDL_SetWindowMinimumSize(sw, min_w > 0 ? min_w : 1, min_h > 0 ? min_h : 1);
    SDL_GL_MakeCurrent(sw, ctx);
    SDL_RaiseWindow(sw);
    s_windows.push_back(win);
    return win;
  }
  SDL_GL_SetAttribute(SDL_GL_SHARE_WITH_CURRENT_CONTEXT, 0);
  skyrend_log_write(skyrend_log_error, "OGL", "No GL window could be made.");
  return nullptr;
}

void WIN_ogl_window_destroy(WIN_ogl_window* win) {
  if (!win) return;
  s_windows.erase(std::remove(s_windows.begin(), s_windows.end(), win), s_windows.end());
  // The context is released from this thread before deletion if it is current here.
  if (SDL_GL_GetCurrentContext() == win->context) SDL_GL_MakeCurrent(win->window, nullptr);
  if (win->context) SDL_GL_DeleteContext(win->context);
  if (win->window) SDL_DestroyWindow(win->window);
  delete win;
}

void WIN_ogl_window_set_delegate(WIN_ogl_window* win, WIN_ogl_window_delegate* d) {
  if (win) win->delegate = d;
}

WIN_ogl_window_delegate* WIN_ogl_window_get_delegate(WIN_ogl_window* win) {
  return win ? win->delegate : nullptr;
}

void WIN_ogl_window_set_size(WIN_ogl_window* win, int w, int h) {
  if (win) SDL_SetWindowSize(win->window, w, h);  // SDL keeps the top-left corner
}

void WIN_ogl_window_set_position(WIN_ogl_window* win, const int rect[4]) {
  if (!win) return;
  SDL_SetWindowPosition(win->window, rect[0], rect[1]);
  // rect is left, top, right, bottom: {100,50,900,650} gives an 800 x 600 window at (100,50).
  SDL_SetWindowSize(win->window, rect[2] - rect[0], rect[3] - rect[1]);
}

void WIN_ogl_window_set_style(WIN_ogl_window* win, int style) {
  if (!win || win->style == style) return;
  // The titled style ends up bordered and not resizable, matching style_flags.
  SDL_SetWindowBordered(win->window, style == WIN_style_borderless ? SDL_FALSE : SDL_TRUE);
  SDL_SetWindowResizable(win->window, style == WIN_style_resizable ? SDL_TRUE : SDL_FALSE);
  win->style = style;
}

void WIN_ogl_window_set_vsync(WIN_ogl_window* win, int on) {
  if (!win) return;
  SDL_GL_MakeCurrent(win->window, win->context);
  // Only a failure to turn pacing on is recorded, and the message is logged once.
  if (SDL_GL_SetSwapInterval(on ? 1 : 0) != 0 && on) {
    if (!s_unpaced)
      skyrend_log_write(skyrend_log_info, "OGL",
                        "The driver does not pace buffer swaps; the frame rate is capped instead.");
    s_unpaced = true;
  }
}

void WIN_ogl_window_set_current(WIN_ogl_window* win) {
  if (win)
    SDL_GL_MakeCurrent(win->window, win->context);
  else
    SDL_GL_MakeCurrent(SDL_GL_GetCurrentWindow(), nullptr);
}

void WIN_ogl_window_swap(WIN_ogl_window* win) {
  if (!win) return;
  // Swapping acts on the current context, so this window's context is made current first.
  if (SDL_GL_GetCurrentContext() != win->context) SDL_GL_MakeCurrent(win->window, win->context);
  SDL_GL_SwapWindow(win->window);
}

void WIN_ogl_window_get_size(WIN_ogl_window* win, int* w, int* h) {
  int a = 0, b = 0;
  // Drawable size is in pixels and can differ from the window size on high-DPI displays; a null
  // window gives 0 x 0.
  if (win) SDL_GL_GetDrawableSize(win->window, &a, &b);
  if (w) *w = a;
  if (h) *h = b;
}

void WIN_ogl_window_get_position(WIN_ogl_window* win, int* x, int* y) {
  int a = 0, b = 0;
  if (win) SDL_GetWindowPosition(win->window, &a, &b);
  if (x) *x = a;
  if (y) *y = b;
}

int WIN_ogl_window_get_actual_fsaa() {
  return s_fsaa_act;
}

void WIN_ogl_window_set_actual_fsaa(int level) {
  s_fsaa_act = level;
}

WIN_ogl_context* WIN_ogl_context_create_with_window(WIN_ogl_window* win) {
  if (!win || !win->context) return nullptr;
  SDL_Window* prev_win = SDL_GL_GetCurrentWindow();
  SDL_GLContext prev_ctx = SDL_GL_GetCurrentContext();
  // The loader's own hidden drawable: EGL lets a surface be current on one
  // thread only, so the loader cannot borrow the window's.
  if (s_format_known) apply_format(s_formats[s_format_chosen], true);
  SDL_Window* hidden =
      SDL_CreateWindow("loader", 0, 0, 1, 1, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
  SDL_GLContext ctx = nullptr;
  if (hidden) {
    // Sharing is with the current context, so the window's context is made current first; the
    // previous current pair is restored below.
    SDL_GL_MakeCurrent(win->window, win->context);
    SDL_GL_SetAttribute(SDL_GL_SHARE_WITH_CURRENT_CONTEXT, 1);
    ctx = SDL_GL_CreateContext(hidden);
    SDL_GL_SetAttribute(SDL_GL_SHARE_WITH_CURRENT_CONTEXT, 0);
  }
  if (!ctx) skyrend_log_write(skyrend_log_warn, "OGL", "No loader context: %s", SDL_GetError());
  // Creating a context makes it current; the caller's stays current.
  if (prev_ctx)
    SDL_GL_MakeCurrent(prev_win, prev_ctx);
  else
    SDL_GL_MakeCurrent(win->window, nullptr);
  if (!ctx) {
    if (hidden) SDL_DestroyWindow(hidden);
    return nullptr;
  }
  auto* c = new WIN_ogl_context;
  c->window = hidden;
  c->context = ctx;
  return c;
}

int WIN_ogl_context_attach_to_thread(WIN_ogl_context* ctx) {
  if (!ctx || !ctx->context) return 0;
  // Returns 1 when the context became current on the calling thread, and 0 otherwise.
  return SDL_GL_MakeCurrent(ctx->window, ctx->context) == 0 ? 1 : 0;
}

void WIN_ogl_context_detach_from_thread() {
  SDL_GL_MakeCurrent(SDL_GL_GetCurrentWindow(), nullptr);
  // SDL keeps per-thread state that only its own threads give back.
  SDL_TLSCleanup();
}

void WIN_ogl_context_destroy(WIN_ogl_context* ctx) {
  if (!ctx) return;
  // The context is released before deletion if it is current on this thread.
  if (SDL_GL_GetCurrentContext() == ctx->context) SDL_GL_MakeCurrent(ctx->window, nullptr);
  if (ctx->context) SDL_GL_DeleteContext(ctx->context);
  if (ctx->window) SDL_DestroyWindow(ctx->window);
  delete ctx;
}

void WIN_set_cursor_to_arrow() {
  if (!SDL_WasInit(SDL_INIT_VIDEO)) return;
  if (!s_arrow) s_arrow = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_ARROW);
  if (s_arrow) SDL_SetCursor(s_arrow);
}

void WIN_show_cursor() {
  // Hides are counted: after two hides and one show the cursor stays hidden. A show with no hide
  // pending is ignored.
  if (s_hidden == 0) return;
  if (--s_hidden == 0 && SDL_WasInit(SDL_INIT_VIDEO)) SDL_ShowCursor(SDL_ENABLE);
}

void WIN_hide_cursor() {
  // Only the first of nested hides touches SDL.
  if (s_hidden++ == 0 && SDL_WasInit(SDL_INIT_VIDEO)) SDL_ShowCursor(SDL_DISABLE);
}

void WIN_get_display_size(int* w, int* h) {
  SDL_Rect r{0, 0, 0, 0};
  // The size is that of display 0; it is 0 x 0 without video or when SDL cannot read the bounds.
  if (!SDL_WasInit(SDL_INIT_VIDEO) || SDL_GetDisplayBounds(0, &r) != 0) r.w = r.h = 0;
  if (w) *w = r.w;
  if (h) *h = r.h;
}
