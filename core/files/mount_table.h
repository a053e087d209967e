// The table of mounted volumes, read from the kernel's mountinfo file.
//
// Stands in for the platform's volume enumeration: the install disc is found
// by a volume's name (the last component of its mount point), and a disc is
// ejected by the device that backs the volume holding a path.
//
// Must not: cache anything; every call reads the table afresh.
// Threads: any; no shared state.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// The kernel's table for this process.
inline constexpr const char* k_mount_table_path = "/proc/self/mountinfo";

// One mounted volume. Text fields are unescaped (the kernel writes a blank as
// \040, a tab as \011, a line feed as \012 and a backslash as \134).
struct FILE_mount_t {
  unsigned dev_major = 0;  // st_dev of files on this volume
  unsigned dev_minor = 0;
  std::string root;         // folder of the file system mounted here
  std::string mount_point;  // absolute, no trailing "/" except "/" itself
  std::string fs_type;      // e.g. "iso9660", "ext4"
  std::string source;       // e.g. "/dev/sr0"; "none" or a name for virtual ones
};

// Replaces every backslash followed by three octal digits with that byte;
// any other backslash stays as it is.
std::string FILE_unescape_mount_field(std::string_view field);

// Reads one line of a mountinfo table (without its line feed). Returns false,
// leaving `out` unspecified, when the line lacks a field.
bool FILE_parse_mount_line(std::string_view line, FILE_mount_t& out);

// Reads the whole table at `table_path` in the kernel's order, skipping
// malformed lines. Returns false (with `out` empty) when the file cannot be
// read.
bool FILE_read_mount_table(const std::string& table_path, std::vector<FILE_mount_t>& out);

// The volume's name: the last component of its mount point ("" for "/").
std::string FILE_mount_name(const FILE_mount_t& m);
