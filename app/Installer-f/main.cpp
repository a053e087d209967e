// Entry point of the installer. Start-up begins with the command line, whose
// print-and-exit options (--cmnds, --version, --fps_test without --load_smo,
// -h/--help) end the process here, before any log file or window exists.
#include "core/utils/cmdline.h"

int main(int argc, char** argv) {
  cmdline.init_unix(argc, argv);
  return 0;
}
