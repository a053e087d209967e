// The system facts start-up derives for the log header and the HTTP user
// agent, and the order in which shut-down reaches the window layer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/thread/UTL_threads.h"
#include "core/ui/hl_init.h"
#include "core/utils/cmdline.h"

namespace {

// The CPU text keeps the brand up to any "@", drops the (R) and (TM) marks, and puts the MHz in a
// band 0.4 GHz wide: 2660 and 2596 both fall in 2.4-2.8.
TEST(StartupFacts, CpuTextDropsMarksAndTheSpeedAfterTheAt) {
  // The core count is read from the machine, so the expected suffix fits whatever host runs the
  // test.
  const int cores = UTL_count_processors();
  const struct {
    const char* brand;
    int mhz;
    std::string want;
  } rows[] = {
      {"Intel(R) Core(TM) i7 CPU @ 2.66GHz", 2660, "Intel Core i7 CPU - Speed: 2.4-2.8 GHz"},
      {"AMD EPYC", 2596, "AMD EPYC - Speed: 2.4-2.8 GHz"},
      {"Unknown", 0, "Unknown - Speed: 0.0-0.4 GHz"},
      {"@ 3GHz", 3000, " - Speed: 2.8-3.2 GHz"},  // "@" first: nothing of the brand is left
      {"X(R)(TM)(R) Y", 400, "X Y - Speed: 0.4-0.8 GHz"},
  };
  for (const auto& r : rows) {
    set_mnw_cpu(r.brand, r.mhz);
    EXPECT_EQ(std::string(mnw.cpu_text), r.want + " - Cores: " + std::to_string(cores)) << r.brand;
  }
}

TEST(StartupFacts, PlatformTagAndMemoryClass) {
  // Spaces are dropped from the release text, which is wrapped in "LIN" and "_64bit".
  EXPECT_EQ(MACIBM_make_os_id("6.1.0-13-amd64"), "LIN6.1.0-13-amd64_64bit");
  EXPECT_EQ(MACIBM_make_os_id("5.10 custom build"), "LIN5.10custombuild_64bit");
  const struct {
    long long mb;
    int want;
  } rows[] = {{512, 1},  {1024, 1}, {1025, 2},   {2048, 2},     {2049, 3},
              {5000, 6}, {8192, 8}, {24103, 32}, {131072, 128}, {131073, 7}};
  // Up to 1024 MB the class is 1; 5000 gives 6 and 24103 gives 32; above 131072 the second
  // argument, 7, comes back.
  for (const auto& r : rows) EXPECT_EQ(MACIBM_ram_class(r.mb, 7), r.want) << r.mb;
}

TEST(StartupFacts, AVolumeMountRaisesTheNewDiskFlag) {
  // The flag lives in the shared global, so it is cleared before and after to keep other tests
  // unaffected.
  mnw.new_disk = 0;
  APL_AppEvents();
  EXPECT_EQ(mnw.new_disk, 1);
  mnw.new_disk = 0;
}

std::vector<std::string> g_order;

TEST(Shutdown, ThreadsStopBeforeTheWindowsCloseAndKeysAreWrittenOnlyUnscripted) {
  g_finishup_thread_shutdown = [] { g_order.push_back("threads"); };
  g_finishup_windows = [] { g_order.push_back("windows"); };
  g_finishup_write_keys = [] { g_order.push_back("keys"); };
  // With --qa_script the run is scripted, so the full finish-up calls the thread and window hooks
  // but never the key writer.
  cmdline.clear();
  const char* scripted[] = {"installer", "--qa_script"};
  cmdline.init_unix(2, scripted);
  MACIBM_finishup(1);
  EXPECT_EQ(g_order, std::vector<std::string>({"threads", "windows"}));
  g_order.clear();
  MACIBM_finishup(0);  // the alert's short form: windows only
  EXPECT_EQ(g_order, std::vector<std::string>({"windows"}));
  // The hooks are cleared so that later finish-ups do not append to g_order.
  g_finishup_thread_shutdown = nullptr;
  g_finishup_windows = nullptr;
  g_finishup_write_keys = nullptr;
  cmdline.clear();
}

}  // namespace
