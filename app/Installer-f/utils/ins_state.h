// State of the install engine shared by its steps and its pipeline stages.
//
// Threads: written by the main thread while no pipeline runs; the stages read
// it while a pipeline runs.
#pragma once

#include <string>

// The installation folder, ending in "/"; every catalogue path is taken
// relative to it. Set by the installer's screens before folders are made and
// files installed.
extern std::string dest_dir_path;
