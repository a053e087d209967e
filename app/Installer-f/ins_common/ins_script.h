// A scripted user for whole-program tests: reads a script of page waits,
// clicks and screenshot requests, and plays it through the driver's frames,
// pressing and releasing the left mouse button over widgets found by their
// labels in the frame before. It writes a trace of the pages it sees.
//
// Only a run started with "--ui_script=FILE" uses it (with
// "--ui_trace=FILE" and, for screenshots, "--ui_shots=DIR"); nothing else in
// the program reads those options.
//
// Script lines (blank lines and lines starting with "#" are skipped):
//   page TEXT    wait (up to 60 s) for a page whose title or body holds TEXT
//   click TEXT   press and release over the widget whose label begins with TEXT
//   next | back | quit | prefs   press the bottom-bar picture of that kind
//   xclick TEXT | xnext  the same as click / next, but the test clicks with a
//                real X event: writes "XCLICK <x> <y>" (window pixels from
//                the top-left corner) to the trace and waits (up to 30 s)
//                until the test has written the count of clicks it sent,
//                this one included, to DIR/xclicks.sent
//   xsweep N     the test sweeps the mouse N motions over the page and
//                clicks Next, in one burst of real X events: writes "XSWEEP
//                <N> <x> <y>" (Next's window pixel) to the trace and goes on
//   xtype TEXT   the test types TEXT with real X key events, after End:
//                writes "XTYPE TEXT" and goes on
//   field LABEL := TEXT  wait (up to 60 s) until the text field whose label
//                begins with LABEL holds TEXT
//   shot NAME    wait for the page to settle, write "SHOT NAME" to the trace
//                and wait (up to 30 s) until DIR/NAME.png exists
//   freeze NAME  like shot, but at once and with the program held until the
//                screenshot exists (right after a page wait: the frame that
//                showed that page), for pages that pass by themselves
//   frames N     let N frames pass
//   watch TEXT   while the page's title or body holds TEXT, write
//                "WATCH <progress>\t<progress label>\t<body>" to the trace
//                at every frame whose bar, label or body differs from the
//                last such line (progress with four decimals, -1 without a
//                bar); goes on once the page no longer holds TEXT
//   return       press the Return key (a dialog window closes, Next moves)
//   choose N LABEL   choose item N of the pop-up list whose label begins
//                with LABEL
//   set LABEL := TEXT   replace the text of the field whose label begins
//                with LABEL, as if typed
//   answer WORD  the answer to the next modified-file question (change,
//                keep, cancel, change_all, keep_all), given through the
//                install engine's question seam instead of its window;
//                the question is written to the trace as "QUESTION <path>"
//   xanswer WORD the same answer by a real click in the question window
//                (window 996): "XCLICK" with its button's place follows
//                "QUESTION" in the trace
//   xbutton N    a real click on button N (1 the upper, 2 the lower) of the
//                next two-button question (window 997), or (1 to 3, top to
//                bottom) of the next choice with a way out: "XCLICK" with
//                the button's place follows "ASK" in the trace
//   end          write "DONE" to the trace
// A wait that runs out writes "FAIL <line>" and ends the program.
// Trace lines: "PAGE <title>\t<body>" at each page change (line breaks in
// the body written as "\n"), "SHOT <name>", "XCLICK <x> <y>", "XSWEEP <n> <x>
// <y>", "XTYPE <text>", "DONE",
// "FAIL <why>", "QUESTION <path>", "ALERT <line 1>\t<line 2>" (each alert
// window, as it opens), "ASK <message>" (each two-button question,
// line breaks written as "\n"), "WATCH ..." (above).
// Threads: main thread only.
#pragma once

#include <string>

#include "app/Installer-f/ins_common/ins_ui.h"

// Wraps `base` (the toolkit table in use) with the scripted user and installs
// the result, in place of any script started before. False when the script
// or trace cannot be opened.
bool ins_script_start(const ins_ui_hooks& base, const std::string& script_path,
                      const std::string& trace_path, const std::string& shots_dir);
