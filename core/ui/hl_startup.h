// The shell's start-up: the order in which the framework comes up, the
// interface sheet, the start-up screen and the loader threads' GL state.
// Defined in core/ui/hl_startup.cpp, part of the graphics library (it makes
// the window); the pieces of start-up and shut-down that need no window are
// core/ui/hl_init.h.
#pragma once

#include <string>

struct WIN_ogl_context;

// Brings the framework up, in this order: command line, application path,
// log and memory reserve, page size, log path and file, log header, thread
// layer, display defaults and language, application and delegate, console 0
// (the GL window), buffers and texture manager, workers, interface textures
// and colours, menus and the start-up view, language choice, networking and
// HTTP, statistics and key bindings, translation. Every failure it cannot
// survive ends the program through the alert (exit status as the alert
// gives it). Main thread, once, from main.
void MACIBM_init(int argc, const char* const* argv);

// Start-up's step for the interface sheet: decodes "RESOURCE:interface.png"
// through the scratch buffer (the texture manager must be set up) into
// texture 989 and takes the interface colours from it. False, with nothing
// changed, when the sheet cannot be read. Also used by tests that draw whole
// windows. Main thread, with the GL window.
bool MACIBM_load_interface_sheet();

// One frame of the start-up screen with a progress text (not drawn) and an
// optional fraction; draws nothing before the first window set-up. Installed
// as the texture manager's start-up progress. Main thread.
void MACIBM_show_init(const std::string& text, float* progress);
// 1 once some window has been set up (start_win sets it through its hook) and
// until the consoles close: the start-up screen may draw. Main thread.
extern int plot_init_lights;

// On a loader thread: makes ctx current and gives it the loader GL state
// (alignment 1, no depth writes, clockwise front faces, back faces culled).
// 1 done, 0 when the context could not be attached.
int MACIBM_set_context_loader(WIN_ogl_context* ctx);
