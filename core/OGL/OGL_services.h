// What the graphics layer needs from its neighbours (command line, log,
// alert, translation, memory reserve, threads), in one place. Private to
// core/OGL and core/TEX.
#pragma once

#include <string>

namespace ogl_svc {

bool has_option(const char* key);
std::string get_option(const char* key);

// Plain text straight to the log stream, no time prefix.
void log_raw(const std::string& text);

// The alert of the application shell. Modes 2 and 3 do not return.
void alert(const std::string& l1, const std::string& l2, const std::string& l3,
           const std::string& l4, int mode, const char* file, int line);

// The active language's text for an English text.
std::string tr(const char* english);

// Releases the memory reserve and raises the out-of-memory alert; the
// program ends.
[[noreturn]] void out_of_memory();

// Allocation that never returns null while the program runs.
void* alloc_retry(unsigned long bytes);

// The frame clock's sum of buffer-swap durations, in seconds.
void add_swap_time(float seconds);

}  // namespace ogl_svc
