/*
 * Tests of the memory module: the emergency reserve and the panicked flag, the two allocators and
 * the new handler that use the reserve, the out-of-memory alert, and the memory report. Each case
 * that fails allocations, lowers limits, changes directory or ends the process runs as a death
 * test, so only a forked child is affected. The child cannot report EXPECT failures to the parent,
 * so it folds its checks into its exit status, where 42 means all held and other codes name the
 * step that failed.
 */
#include "core/memory/memory.h"
#include "core/utils/prefs.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <new>
#include <sstream>
#include <string>

// Let sanitizer allocators return null for impossible sizes, as malloc does.
extern "C" const char* __asan_default_options() {
  // Without this, an impossible size would abort inside the sanitizer instead of returning null to
  // the code under test.
  return "allocator_may_return_null=1";
}
extern "C" const char* __tsan_default_options() {
  return "allocator_may_return_null=1";
}

namespace {

#if defined(SKR_SANITIZE) || defined(SKR_TSAN)
// Under these builds the address-space cases are skipped, because a cap near the current size
// would leave no room at all.
constexpr bool kCanLimitAddressSpace = false;  // sanitizers reserve terabytes of shadow memory
#else
constexpr bool kCanLimitAddressSpace = true;
#endif

// Storing each new[] result here, through a volatile pointer, keeps the compiler from dropping the
// allocations.
char* volatile g_sink = nullptr;

// 2^62 bytes, more than any address space can hold, so every allocation of it fails.
constexpr unsigned long kImpossible = 1UL << 62;
constexpr unsigned long kMiB = 1024UL * 1024UL;

// Returns the process's virtual size from the "VmSize:" line, which is given in kB: "VmSize:
// 123456 kB" gives 123456 * 1024. strtoul skips the spaces and stops at " kB". Returns 0 when the
// line is missing.
unsigned long vm_size_bytes() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmSize:", 0) == 0) return std::strtoul(line.c_str() + 7, nullptr, 10) * 1024UL;
  return 0;
}

// Caps this process's address space at its current size plus `headroom`.
bool limit_address_space(unsigned long headroom) {
  rlimit r{};
  // The soft and hard limits are both set, and an unprivileged process cannot raise the hard limit
  // again, so this is only called inside a death-test child.
  r.rlim_cur = r.rlim_max = vm_size_bytes() + headroom;
  return setrlimit(RLIMIT_AS, &r) == 0;
}

// With a reserve in place, a failed malloc_can_fail returns null and sets the panicked flag, but
// leaves the reserve block untouched. A later small allocation still succeeds.
TEST(MallocCanFail, FailureLeavesTheReserveAndSetsPanicked) {
  EXPECT_EXIT(
      {
        UTL_init_reserve_fund();
        void* held = reserve_block.load();
        int ok = held != nullptr && !UTL_are_we_mem_panicked();
        void* p = malloc_can_fail(kImpossible);
        ok = ok && p == nullptr && UTL_are_we_mem_panicked() && reserve_block.load() == held;
        void* q = malloc_can_fail(100);
        ok = ok && q != nullptr;
        std::free(q);
        std::exit(ok ? 42 : 1);
      },
      ::testing::ExitedWithCode(42), "");
}

TEST(MallocRetry, WithoutAReserveAFailureRaisesTheOutOfMemoryAlert) {
  // Never started: no reserve to give back, so the mode 2 alert ends the
  // program (status 1) with its four lines.
  EXPECT_EXIT({ (void)malloc_retry(kImpossible); }, ::testing::ExitedWithCode(1),
              "Skyrend is totally out of memory\\..*turn down your rendering settings.*"
              "delete your preferences, in the Output folder\\.");
}

// The alert's help line is the lookup host followed by "_lookup_10_/no_mem.html".
TEST(MallocRetry, HelpLinkComesFromTheLookupHost) {
  EXPECT_EXIT(
      {
        UTL_set_lookup_host("https://lookup.example.invalid/");
        UTL_total_mem_fail_msg();
      },
      ::testing::ExitedWithCode(1),
      "\\| https://lookup\\.example\\.invalid/_lookup_10_/no_mem\\.html\n");
}

TEST(MallocRetry, FirstFailureGivesBackTheReserveAndSucceeds) {
  if (!kCanLimitAddressSpace) GTEST_SKIP() << "address-space limits do not work under sanitizers";
  EXPECT_EXIT(
      {
        UTL_init_reserve_fund();
        if (!reserve_block.load() || !limit_address_space(40 * kMiB)) std::exit(2);
        // 60 MiB do not fit beside the 75 MiB reserve, but fit once it is gone.
        void* p = malloc_retry(60 * kMiB);
        if (!p || reserve_block.load() != nullptr || !UTL_are_we_mem_panicked()) std::exit(3);
        std::memset(p, 1, 60 * kMiB);
        std::fputs("retry succeeded\n", stderr);
        // The reserve is spent: the next failure is the alert (status 1).
        (void)malloc_retry(400 * kMiB);
        std::exit(4);
      },
      ::testing::ExitedWithCode(1), "retry succeeded\n.*totally out of memory");
}

// The same sequence as malloc_retry, but through operator new. The first failure spends the
// reserve and succeeds, and the next one throws std::bad_alloc.
TEST(NewHandler, FirstFailureRetriesThenTheNextThrows) {
  if (!kCanLimitAddressSpace) GTEST_SKIP() << "address-space limits do not work under sanitizers";
  EXPECT_EXIT(
      {
        UTL_init_reserve_fund();
        if (!limit_address_space(40 * kMiB)) std::exit(2);
        // The sink keeps the compiler from leaving the allocations out.
        g_sink = new char[60 * kMiB];
        if (reserve_block.load() != nullptr || !UTL_are_we_mem_panicked()) std::exit(3);
        try {
          g_sink = new char[400 * kMiB];
          std::exit(4);
        } catch (const std::bad_alloc&) {
          std::exit(42);
        }
      },
      ::testing::ExitedWithCode(42), "");
}

// Codes 0 to 7 have names. Code 8 and anything above it, such as 255, give "Unknown".
TEST(MemoryReport, SharingModeNames) {
  const char* expect[] = {"Unknown",     "Copy-on-write",   "Private",        "Empty",  "Shared",
                          "True-Shared", "Private-Aliased", "Shared-Aliased", "Unknown"};
  for (int i = 0; i <= 8; ++i)
    EXPECT_STREQ(sm_string(static_cast<unsigned char>(i)), expect[i]) << i;
  EXPECT_STREQ(sm_string(255), "Unknown");
}

TEST(MemoryReport, FiguresAndFileTruncatedThenAppended) {
  memory_stat_struct st{};
  dump_mem_stats(nullptr, &st);
  EXPECT_EQ(st.page_size, static_cast<uint64_t>(sysconf(_SC_PAGESIZE)));
  EXPECT_GT(st.resident_size, 0u);
  EXPECT_GE(st.virtual_size, st.resident_size);

  char tmpl[] = "/tmp/skr_mem_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::string dir = tmpl;
  // The child changes directory so that MemoryLog.txt is written into the temporary folder, and
  // the parent's working directory stays as it was.
  EXPECT_EXIT(
      {
        if (chdir(dir.c_str()) != 0) std::exit(2);
        {
          std::ofstream old("MemoryLog.txt");
          old << "OLD CONTENT\n";
        }
        dump_mem_stats("first");
        dump_mem_stats("second");
        std::exit(42);
      },
      ::testing::ExitedWithCode(42), "");
  std::ifstream in(dir + "/MemoryLog.txt");
  std::stringstream ss;
  ss << in.rdbuf();
  std::string text = ss.str();
  EXPECT_EQ(text.find("OLD CONTENT"), std::string::npos) << "the first report must truncate";
  size_t first = text.find("I will now print the entire map of virtual memory.");
  ASSERT_NE(first, std::string::npos);
  EXPECT_NE(text.find("I will now print the entire map of virtual memory.", first + 1),
            std::string::npos)
      << "the second report must append";
  EXPECT_NE(text.find("    Page size:        "), std::string::npos);
  std::remove((dir + "/MemoryLog.txt").c_str());
  rmdir(tmpl);
}

}  // namespace
