// Globals of the installer application, shared by main, the per-frame driver
// and the pages.
// Threads: main thread only.
#pragma once

#include <string>
#include <vector>

// The operating system's temporary folder, ending in "/"; set by main. The
// pages make private folders inside it for their downloads.
extern std::string temp_path;

// The installed copies known on this computer (folders ending in "/"),
// refilled from the installed-copies registry.
extern std::vector<std::string> all_velsors;

// The registered copies whose install has not finished (folders ending
// in "/"), refilled with all_velsors. They are offered to be finished, never
// to be run.
extern std::vector<std::string> unfinished_velsors;

// File name of the simulator's application inside an installation folder;
// main sets it ("Skyrend.app" unless "-path" names another).
extern std::string launch_app_name;

// The install disc in use; -1 for the download servers. -2 at load.
extern int current_disk;

// The manifest entry whose disc is wanted (disc installs only).
extern int want_file_disk;
