// A test-only program that installs or updates one release the way the
// installer's screens do, so that tests can kill it at any moment and run it
// again.
//
//   install_driver TREE DEST LOG URL...
//
// TREE is a release written by the release generator, DEST the installation
// folder (ending in "/"), LOG the log file, URL the mirrors' base addresses.
// Every modified file the user changed is kept. Prints one line per phase
// ("phase checksum", "phase choose", "phase folders", "phase delete",
// "phase install", "done N") to standard output, flushed at once. Exits 0
// when the install completed.
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "core/utils/log.h"
#include "install_harness.h"

namespace {

int keep_everything(void*, const std::string&, int) {
  return k_select_keep;
}

void phase(const char* name) {
  std::printf("phase %s\n", name);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: %s TREE DEST LOG URL...\n", argv[0]);
    return 2;
  }
  xer.open(argv[3], std::ios::app);
  skyrend_log_start();
  stg.os = 3;
  g_want_sim = 1;
  g_want_scenery = 1;
  dest_dir_path = argv[2];
  std::vector<std::string> urls(argv + 4, argv + argc);
  if (!ins_test::load_release(argv[1], urls)) {
    std::fprintf(stderr, "manifest refused\n");
    return 2;
  }
  ins_question_provider provider;
  provider.select = &keep_everything;
  ins_set_question_provider(&provider);

  phase("checksum");
  if (ins_test::run_checksum_pass(300) < 0) return 3;
  phase("choose");
  if (choose_files(1) == 0) return 4;
  phase("folders");
  if (make_dirs() != 0) return 5;
  phase("delete");
  delete_files();
  phase("install");
  const int r = ins_test::run_install_frames(300);
  if (r != 1) {
    std::string why;
    install_files_get_error(why, false);
    std::fprintf(stderr, "install stopped: %d %s\n", r, why.c_str());
    install_files_kill();
  }
  std::printf("done %d\n", r);
  std::fflush(stdout);
  skyrend_log_flush();
  return r == 1 ? 0 : 1;
}
