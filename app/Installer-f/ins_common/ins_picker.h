// The installed-copy picker: one radio box per known copy, a line of text
// and a "Find It" button whose folder chooser accepts a folder at or below an
// installed copy. The choice is `dest_dir_path`.
// Threads: main thread only.
#pragma once

#include <string>
#include <vector>

// Draws the picker for this frame and updates dest_dir_path (after "Find
// It" also the copies registry, all_velsors and unfinished_velsors).
void UTIL_pick_install();
// The same over `copies` (all_velsors or unfinished_velsors) instead of the
// installed copies.
void UTIL_pick_install(const std::vector<std::string>& copies);

// 1 when dest_dir_path holds visible folders whose names contain
// "Airfoils", "Instructions", "Output" and "Resources" and its last install
// has finished, else 0.
int path_is_to_a_sim();
