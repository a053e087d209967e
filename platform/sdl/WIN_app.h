// The application and its one event loop, over SDL2.
//
// The program runs one application with one event loop. WIN_run_app is that
// loop; every modal loop of the interface (alerts, preferences, the install
// engine's choice dialogs) runs further passes through WIN_event_loop_once
// (by way of MACIBM_event_proc_once). A pass calls `pre`, takes at most one
// event, dispatches it, and calls `post`, whether or not an event came. A
// key-down and the text SDL queues right after it count as one event, so a
// pass still delivers one key call with its character. Pointer motions that
// follow one another in the queue count as one: the latest position, so a
// click never waits behind motions nobody will see.
//
// Resting (WIN_set_rest_ms, which the program turns on at start-up): a pass
// that finds no input waits for some, or until the next pass is due, so a
// page that does not change is not drawn again and again. What changes by
// itself (progress, a hover tip about to show) asks for its pass with
// WIN_want_next_pass_ms. Without resting a pass never waits beyond the pace
// of WIN_set_min_pass_ms.
//
// The window manager's close request and SIGTERM/SIGINT do not end the
// process: they take the quit path (WIN_set_quit_request_handler), which by
// default is WIN_quit_app, so the loop returns and `main` shuts down in order.
//
// Ready: WIN_initialize and WIN_set_app_deleate at start-up, before the first
// GL window (cons_make). Threads: main thread only, except WIN_quit_app and
// WIN_is_app_done, which any thread may call.
// Must not: expose SDL types; nothing here includes SDL.
#pragma once

// The application delegate's callback table: application-wide events. The
// refcon is passed back to every call. Any slot may be null. The shell's
// application delegate (skyrend_app_delegate) derives from it.
struct WIN_app_delegate {
  void* refcon = nullptr;
  void (*got_new_dvd)(void* refcon) = nullptr;                       // a volume was mounted
  void (*got_new_joy)(void* refcon) = nullptr;                       // an input device came or went
  int (*log_func)(void* refcon, const char* format, ...) = nullptr;  // not called by this layer
};

// Records the anti-aliasing request (0 none; n >= 1 asks for 2^(n-1) samples)
// read when the first GL window picks its pixel format. The first call also
// starts SDL's video and event subsystems, installs the SIGTERM/SIGINT
// handlers and opens the mount-table watch. Returns 1, or 0 when SDL cannot
// start (no display); the first GL window then fails and start-up shows its
// alert. Main thread.
int WIN_initialize(int fsaa);

// The volume-mounted handler (start-up installs the shell's APL_AppEvents):
// called once for each change of the mount table that added a volume, inside
// a pass, before the application delegate's got_new_dvd. An unmount calls
// nothing. Null removes it. Main thread.
void WIN_install_volume_handler(void (*handler)());

// Stores the application delegate (the name is spelled so). The first call
// also starts watching for input devices coming and going. Main thread.
void WIN_set_app_deleate(WIN_app_delegate* d);

// Runs passes until WIN_quit_app; the flag is tested before each pass, so
// the pass in which it was set completes first.
void WIN_run_app(int (*pre)(), void (*post)());
// One pass: pre (result ignored), at most one event, post. Either hook may
// be null.
void WIN_event_loop_once(int (*pre)(), void (*post)());
// 1 when the pass running now took an event (input, a window change, a
// device), 0 when it found none. Main thread, inside a pass.
int WIN_pass_took_event();

// 1 once WIN_quit_app was called. Any thread.
int WIN_is_app_done();
// Sets the quit flag; nothing else. Any thread.
void WIN_quit_app();

// What a close request or a termination signal does. `forced` is 0 for the
// window manager's close button (the same as the Quit button: the page may
// refuse) and 1 for SIGTERM/SIGINT (no questions: close the current page and
// quit). The handler runs on the main thread inside a pass. Null restores the
// default, which is WIN_quit_app.
void WIN_set_quit_request_handler(void (*handler)(int forced));

// The modifier state of the last event a pass took (unchanged by a pass
// without an event): 1 while the key was held. `control` counts Control and
// the Super (Command) key.
int WIN_has_shiftkey();
int WIN_has_optionkey();
int WIN_has_controlkey();
int WIN_has_capslock();

// The least time between the starts of two passes, in milliseconds, applied
// only when the swap cannot wait for the display (no vertical sync, as under
// Xvfb), so modal loops do not spin a core. 0 turns the cap off. Default 16.
void WIN_set_min_pass_ms(int ms);

// Turns resting on: a pass whose queue holds no input waits up to `ms`
// milliseconds after the start of the pass before it (or less, when a pass
// was asked for sooner) for input to arrive. -1 turns resting off (the
// default). Main thread.
void WIN_set_rest_ms(int ms);
// Asks that the next pass start at most `ms` milliseconds after the start of
// the current one (0: as soon as this one ends); the earliest request of a
// pass holds. Nothing while resting is off. Main thread, inside a pass.
void WIN_want_next_pass_ms(int ms);

// Test support: clears the quit flag and the pending termination request so
// one process can run several loops. Main thread.
void WIN_reset_quit_for_tests();
