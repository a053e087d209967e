// The install disc checks: a mounted install disc is recognised by a file
// that must stand on it.
// Threads: main thread only.
#pragma once

#include <string>

// Path, relative to a volume's root, of the file that identifies the wanted
// disc; set by the two searches below before each search.
extern std::string key_file;

// The root (ending in "/") of the install disc holding `name`: the
// install-disc volume the program runs from when it holds `name`, else the
// first other mounted one that does; "" when none does.
std::string UTIL_locate_dvd_by_root_file(const std::string& name);

// 1 when volume_root + key_file can be opened and mapped, else 0.
int dvd_has_file(const std::string& volume_root);

// Whether the disc holding the archive of manifest entry `want_file_disk`
// is mounted; a file on no disc (disc -1) is accepted at once and sets
// current_disk to -1. On success sets current_disk to the entry's disc and
// the catalogue's disc root to the disc. An entry index outside the
// catalogue, or an entry without versions, is refused (0).
int UTIL_verify_disk();
