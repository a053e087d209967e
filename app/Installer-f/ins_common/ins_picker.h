// The installed-copy picker: one radio box per known copy, a line of text
// and a "Find It" button whose folder chooser accepts a folder at or below an
// installed copy. The choice is `dest_dir_path`.
// Threads: main thread only.
#pragma once

// Draws the picker for this frame and updates dest_dir_path (after "Find
// It" also the copies registry and all_velsors).
void UTIL_pick_install();

// 1 when dest_dir_path holds visible folders whose names contain
// "Airfoils", "Instructions", "Output" and "Resources", else 0.
int path_is_to_a_sim();
