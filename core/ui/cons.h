// The GL consoles: each console is one GL window of the program with what
// makes it drawable: its window (platform layer), the window delegate that
// turns its events into the shell's input, and the graphics layer's context
// record. Console 0 is the main window, made at start-up and kept for the
// whole run; console 1 (a second monitor sharing console 0's objects) is
// never asked for in this program.
//
// Ready: cons_make(0) at start-up, after WIN_initialize. Threads: main
// thread, except that a context from cons_make_loader is made current on the
// loader thread that receives it.
#pragma once

struct WIN_ogl_window;
struct WIN_ogl_window_delegate;
struct WIN_ogl_context;
struct OGL_context;

// How a console gets and loses its window delegate. The input layer installs
// these before start-up makes the first console; without them a console's
// window has no delegate and its input events are dropped.
struct cons_delegate_hooks_t {
  WIN_ogl_window_delegate* (*make)(WIN_ogl_window* window, int console) = nullptr;
  void (*destroy)(WIN_ogl_window_delegate* d) = nullptr;
};
extern cons_delegate_hooks_t g_cons_delegate_hooks;

class cons_class {
 public:
  int cur = 0;                                  // index of the current console
  WIN_ogl_window* win[2] = {nullptr, nullptr};  // null: console not open
  WIN_ogl_window_delegate* del[2] = {nullptr, nullptr};
  OGL_context* ctx[2] = {nullptr, nullptr};  // [0] is the main record __g_gl
  int sec_mon_inuse = 0;                     // second-monitor setting (never read here)

  // Open consoles (non-null windows): 0, 1 or 2.
  int get_num_cons() const;
  // Opens console n: centred on display 0 (the "--monitor_offset_x/_y"
  // options apply only when the display size reads 0), the stored window
  // size from the view record, a titled window, its delegate, vsync on, the
  // capability probe (console 0), the GL start state and context objects.
  // Returns 1, or 0 when no window could be made.
  int cons_make(int n);
  // Closes an open console n (delegate, window; for n != 0 its context
  // record, making console 0 current again). `cur` is not changed.
  void cons_nuke(int n);
  void switch_to(int n);
  // 2: opens console 1 if needed and keeps console 0 current; 1: closes
  // console 1 if open; anything else: nothing.
  void set_num_cons(int n);
  // A context sharing console 0's objects for a loader thread; null when
  // none can be made.
  WIN_ogl_context* cons_make_loader();
};

extern cons_class cons;
