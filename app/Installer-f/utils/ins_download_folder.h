// The private download folders of the server page: where one visit keeps the
// server list and a release's manifest while it reads them.
//
// Each is made in the temporary folder with a name only this program gives
// ("skr_info_" + the maker's process id + "_" + six characters) and is
// removed by its maker when the visit ends. A run that is killed meanwhile
// cannot remove its own: the next run's sweep does, as the install's sweep
// removes a dead install's spool names. It removes only a folder that has
// such a name, is a real folder (not a link), belongs to this user and whose
// maker process no longer exists, and in it only what is not a folder; a
// folder still holding a folder stays. Nothing is followed through a link.
//
// Threads: any; each call works on its own.
#pragma once

#include <string>

#include "core/files/err_code.h"

// Makes a new private download folder in `temp` (ending in "/"; "" for
// "/tmp/"). Returns 0 with `path` its full path ending in "/", or the code
// of the failure.
[[nodiscard]] err_code_t ins_make_download_folder(const std::string& temp, std::string& path);

// Removes from `temp` ("" for "/tmp/") the download folders left by runs that
// ended without removing them (see above). Returns how many were removed.
int ins_sweep_download_folders(const std::string& temp);

// Whether `name` is a download folder's name, and the process id it names.
bool ins_download_folder_name(const std::string& name, long* pid);
