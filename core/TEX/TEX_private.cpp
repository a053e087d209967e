/*
 * Routes the texture loaders' log text to the plain log writer, and words damaged-file warnings.
 */
#include "core/TEX/TEX_private.h"

#include "core/utils/log.h"

void tex_log_plain(const std::string& text) {
  skyrend_log_write_plain(text);
}

void tex_log_damaged(const std::string& path, const char* why) {
  tex_log_plain("WARNING: the image file " + path + " is damaged: " + why + ".\n");
}
