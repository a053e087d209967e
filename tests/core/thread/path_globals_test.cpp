// The path globals under concurrent use. Worker threads make paths full and
// look up resources (which asks for the bundle's location) while others do
// the same; once start-up has filled the globals nothing may write them
// again. Runs under ThreadSanitizer too, which is where a stray write shows.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "core/files/paths.h"
#include "core/files/xmap.h"

namespace {

TEST(PathGlobals, ResourceLookupsOnManyThreadsLeaveTheStartUpValuesAlone) {
  // What the shell does once at start-up, before any other thread exists.
  const std::string saved_app_path = app_path;
  const int saved_case = g_case_sensitive;
  g_case_sensitive = 0;
  MACIBM_set_app_path(&app_path, app_path_folder);
  ASSERT_FALSE(app_path.empty());
  const int case_after_start = g_case_sensitive;
  const std::string app_after_start = app_path;

  constexpr int kThreads = 6, kRounds = 200;
  std::vector<std::thread> threads;
  std::vector<int> bad(kThreads, 0);
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t, &bad, &app_after_start] {
      for (int i = 0; i < kRounds; ++i) {
        if (t % 2 == 0) {
          std::string bundle;
          get_OS_abs_path(os_dir_app_bundle, bundle);
          (void)UTL_resource_get_file("no such resource.png");
          if (bundle.empty()) ++bad[t];
        } else {
          std::string p = "Resources/x.png";
          set_path_to_full(p);
          if (p.compare(0, app_after_start.size(), app_after_start) != 0) ++bad[t];
        }
      }
    });
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(bad[t], 0) << "thread " << t;
  EXPECT_EQ(g_case_sensitive, case_after_start);
  EXPECT_EQ(app_path, app_after_start);

  app_path = saved_app_path;
  g_case_sensitive = saved_case;
}

}  // namespace
