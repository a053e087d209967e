// Helpers shared by the texture files; private to core/TEX.
#pragma once

#include <string>

// Writes `text` straight to the log stream (no time prefix), as the loaders
// report faults of the files they read.
void tex_log_plain(const std::string& text);

// "WARNING: the image file <path> is damaged: <why>.\n" to the log stream;
// used where a reader refuses a file instead of reading outside it.
void tex_log_damaged(const std::string& path, const char* why);
