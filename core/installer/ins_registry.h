// The installed-copies registry and the install disc.
//
// Every installation the installer makes is recorded as one line in the text
// file "skyrend_install_10.txt" in the user's preferences folder, so later
// runs (and the product's updater) find the existing copies. The registry
// only grows: lines are never removed or changed, and folders that no longer
// exist are skipped when it is read. A new line is added by writing the whole
// registry anew beside it and renaming it over the old one, so a full disk
// or a crash never leaves a cut-off line.
//
// The install disc is a mounted volume named exactly "SKYREND10" whose folder
// the caller's test accepts (the installer's test looks for its marker file).
//
// None of these report failures to the caller: a missing preferences folder
// or registry, or no disc, give an empty list, no new line or an empty path,
// with a line in the log where it helps.
// Threads: main thread only.
#pragma once

#include <string>
#include <vector>

// Name of the registry file inside the preferences folder.
inline constexpr const char* k_registry_file_name = "skyrend_install_10.txt";

// Volume name of the install disc (case-sensitive).
inline constexpr const char* k_install_disc_name = "SKYREND10";

// Longest folder path the registry holds, in bytes. Longer lines written by
// something else are skipped whole when reading, and longer folders are
// refused when registering.
inline constexpr size_t k_registry_max_path = 2047;

// Empties `copies`, then appends, in file order, every registered folder that
// exists now. Duplicates in the file give duplicates in the list.
void UTL_locate_all_skyrends(std::vector<std::string>& copies);

// Appends `folder` as a new line unless a line equal to it (byte for byte,
// after cutting the line at its first CR, LF or NUL) is already there. A
// folder holding CR, LF or NUL, or longer than k_registry_max_path, is refused
// with a log line: it could not be read back as the one line it must be.
void UTL_register_skyrend(const std::string& folder);

// The caller's test of a candidate disc: the volume's folder (ending in "/");
// non-zero accepts it.
typedef int (*UTL_dvd_accept_fn)(const std::string& volume_root);

// The folder (ending in "/") of the first mounted volume named "SKYREND10"
// that `accept` accepts, in the system's mount order; "" when none.
std::string UTL_locate_dvd(UTL_dvd_accept_fn accept);

// The same over the mount table in the file `mount_table` (the kernel's
// mountinfo format), so that tests can give their own table.
std::string UTL_locate_dvd_in(const std::string& mount_table, UTL_dvd_accept_fn accept);
