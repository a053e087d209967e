// GL windows over SDL2: one window with its own GL context per console, all
// with one pixel format, and the table of callbacks through which the shell
// hears about the window's mouse, wheel, key and resize events.
//
// Coordinates: window placement is in points from the top-left corner of
// display 0, y downwards. Event coordinates are view points from the view's
// top-left corner, y downwards, truncated toward zero; a drag outside the
// view gives values outside 0..size.
//
// Ready: after WIN_initialize (WIN_app.h). Threads: main thread only, except
// WIN_ogl_context_attach_to_thread, which runs on a loader thread.
// Must not: expose SDL or GL types.
#pragma once

struct WIN_ogl_window;   // one GL window (opaque)
struct WIN_ogl_context;  // a loader thread's GL context (opaque)

// The callback table. Every call gets the refcon first; coordinates as
// above. Any slot may be null. Key calls return the key handling's result,
// which this layer ignores.
struct WIN_ogl_window_delegate {
  void* refcon = nullptr;
  void (*mouse_down)(void* refcon, int x, int y, int button) = nullptr;  // 0 left, 1 right, 2 other
  void (*mouse_up)(void* refcon, int x, int y, int button) = nullptr;
  void (*mouse_move)(void* refcon, int x, int y) = nullptr;  // moves and drags of any button
  void (*mouse_wheel)(void* refcon, int x, int y, int axis, int delta) = nullptr;  // axis 0
  void (*repaint)(void* refcon) = nullptr;                // never called by this layer
  void (*resized)(void* refcon, int w, int h) = nullptr;  // view size in points
  int (*key_press_down)(void* refcon, int ch, int vkey, int flags) = nullptr;
  int (*key_press_up)(void* refcon, int ch, int vkey, int flags) = nullptr;
};

// Window styles.
enum { WIN_style_titled = 0, WIN_style_resizable = 1, WIN_style_borderless = 2 };

// Makes and shows a window whose content area is w x h with its top-left
// corner at (x, y), minimum content size min_w x min_h. With `share`, the new
// context shares textures and buffers with share's. The new window's context
// is current when it returns. Returns null when no window or no GL context
// could be made (after trying smaller depth buffers and no multisampling);
// the reason is in the log.
WIN_ogl_window* WIN_ogl_window_create(int x, int y, int w, int h, int min_w, int min_h, int style,
                                      WIN_ogl_window* share);
// Closes the window, deletes its context and frees the handle. Null is allowed.
void WIN_ogl_window_destroy(WIN_ogl_window* win);
// Until a table is set every event of the window is dropped. The table must
// outlive the window or be replaced.
void WIN_ogl_window_set_delegate(WIN_ogl_window* win, WIN_ogl_window_delegate* d);
WIN_ogl_window_delegate* WIN_ogl_window_get_delegate(WIN_ogl_window* win);
// Content size, keeping the top-left corner in place.
void WIN_ogl_window_set_size(WIN_ogl_window* win, int w, int h);
// rect = {left, top, right, bottom} in display-0 points.
void WIN_ogl_window_set_position(WIN_ogl_window* win, const int rect[4]);
// Nothing when the style is unchanged.
void WIN_ogl_window_set_style(WIN_ogl_window* win, int style);
// Swap interval 1 (on) or 0. A driver that refuses leaves swaps unpaced; the
// event loop then caps the pass rate (WIN_set_min_pass_ms).
void WIN_ogl_window_set_vsync(WIN_ogl_window* win, int on);
// Makes the window's context current on the calling thread; null clears it.
void WIN_ogl_window_set_current(WIN_ogl_window* win);
// Makes the window's context current and swaps its buffers.
void WIN_ogl_window_swap(WIN_ogl_window* win);
// The content size in pixels as the window system reports it now.
void WIN_ogl_window_get_size(WIN_ogl_window* win, int* w, int* h);
// The window's top-left content corner in display-0 points.
void WIN_ogl_window_get_position(WIN_ogl_window* win, int* x, int* y);

// The anti-aliasing level actually obtained (0 none); written by the GL
// capability probe, read when a console sets up its GL state.
int WIN_ogl_window_get_actual_fsaa();
void WIN_ogl_window_set_actual_fsaa(int level);

// A new context sharing the window's objects, current nowhere (the calling
// thread's current context is left as it was). Null when the driver refuses.
WIN_ogl_context* WIN_ogl_context_create_with_window(WIN_ogl_window* win);
// Makes the context current on the calling thread; 1 done, 0 failed.
int WIN_ogl_context_attach_to_thread(WIN_ogl_context* ctx);
// On a loader thread that is about to end: lets go of its context and of the
// window layer's per-thread state.
void WIN_ogl_context_detach_from_thread();
// Deletes the context (and its hidden drawable). Main thread, after the
// loader thread has let it go (WIN_ogl_context_detach_from_thread there).
// Null is allowed.
void WIN_ogl_context_destroy(WIN_ogl_context* ctx);

// The cursor: the arrow, and show/hide counted (n hides need n shows).
void WIN_set_cursor_to_arrow();
void WIN_show_cursor();
void WIN_hide_cursor();

// Display 0's size in points; 0 x 0 when it cannot be read.
void WIN_get_display_size(int* w, int* h);
