// Globals of the installer application.
#include "app/Installer-f/ins_common/ins_globals.h"

// Holds the installer's shared state: the temporary folder, the known copies, the app name and
// disc numbers.
std::string temp_path;
std::vector<std::string> all_velsors;
std::vector<std::string> unfinished_velsors;
std::string launch_app_name = "Skyrend.app";
int current_disk = -2;
int want_file_disk = 0;
