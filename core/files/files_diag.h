// Private to core/files: the one place where this folder reaches the log, the
// alert box, the memory report and translation. Keeping them behind these few
// calls keeps the file code itself free of those services' details.
#pragma once

#include <string>

// Raises the alert with four lines; mode 1 warning (returns), 2 error and 3
// fatal (never return). `file` and `line` name the check.
void files_alert(int mode, const std::string& l1, const std::string& l2, const std::string& l3,
                 const std::string& l4, const char* file, int line);

// Writes plain text straight to the log file (no time prefix) and flushes it.
void files_log_plain(const std::string& text);

// A tagged warning line ("W/SYS") in the log.
void files_log_warning_sys(const std::string& text);

// The out-of-memory report (releases the reserve, shows the alert).
void files_total_mem_fail();

// An English text in the active language.
std::string files_translate(const char* english);
