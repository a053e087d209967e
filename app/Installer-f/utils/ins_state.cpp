#include "app/Installer-f/utils/ins_state.h"

// Main thread; read by the writer stage while the install pipeline runs.
std::string dest_dir_path;
