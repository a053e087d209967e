// What the files of the platform layer share. Private to platform/sdl.
#pragma once

#include <SDL.h>

#include "platform/sdl/WIN_window.h"

struct WIN_ogl_window {
  WIN_ogl_window_delegate* delegate = nullptr;
  int style = 0;
  SDL_Window* window = nullptr;
  SDL_GLContext context = nullptr;
};

struct WIN_ogl_context {
  SDL_Window* window = nullptr;  // the drawable it is made current with
  SDL_GLContext context = nullptr;
};

// The open window with this SDL window id; null when none.
WIN_ogl_window* sdl_window_from_id(Uint32 id);
// The first open window (for the native alert's parent); null when none.
SDL_Window* sdl_any_window();
// True when some window's swap interval could not be set, so swaps do not
// wait for the display.
bool sdl_swaps_unpaced();
// The re-entry guard of the resize notice: true when the call may proceed;
// sdl_resize_leave must follow.
bool sdl_resize_enter();
void sdl_resize_leave();

// Has the log written out in full and a line added to it when the X server
// goes away, before Xlib ends the process (exit status 1); before that the
// program's quit path runs as for a termination signal
// (sdl_quit_for_lost_display). Process-wide; called once SDL is up, main
// thread. Later calls do nothing.
void sdl_watch_x_connection();

// What a lost display does before the process ends: the quit request
// handler runs as for a termination signal (forced), so the current page is
// closed as a confirmed cancel would close it (a running install stopped and
// the folder it made removed), and then the program's last clean-up
// (g_finishup_program, core/ui/hl_init.h: a copy relaunched from the disc
// removes its private folder), as shut-down would run it. Nothing may be
// drawn any more. Only on the thread that started the window system, and
// only once; later calls and calls from other threads do nothing.
void sdl_quit_for_lost_display();

// Whether the X server that DISPLAY names accepts a connection (one is
// opened and closed again); false when DISPLAY is unset or empty. Any
// thread.
bool sdl_x_display_answers();

// The anti-aliasing request recorded by WIN_initialize.
int sdl_fsaa_request();

// Brings the top-level window of helper process `pid` within max_w x max_h,
// centred on the screen, when it is larger; the window manager, when there is
// one, does its own placing (the window is then not a child of the root).
// 1 once the helper's window was found, 0 while it is not mapped yet, -1
// when the windows are not on X. Main thread.
int sdl_fit_helper_window(unsigned long pid, int max_w, int max_h);

// The ASCII character the key at SDL scancode `scancode` types unshifted
// (first group, first level) and with Shift (second level) on the X server's
// current layout, read without dead-key processing: a dead key stands for
// its spacing character (dead_grave for "`", dead_circumflex for "^"). 0 when
// it types none or the windows are not on X. sdl_keymap_changed forgets the
// table built from the layout. Main thread.
int sdl_unshifted_char(int scancode);
int sdl_shifted_char(int scancode);
void sdl_keymap_changed();

// True while the folder chooser is open: the window's input is dropped.
bool sdl_pick_folder_is_open();
// Reaps children started without waiting (URL opener) that have ended.
void sdl_reap_children();
