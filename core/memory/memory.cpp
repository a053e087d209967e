// The reserve, the retrying allocators, the new-handler, and the dormant
// memory report (read from /proc on Linux).
#include "core/memory/memory.h"

#include "core/ui/alert.h"
#include "core/files/paths.h"
#include "core/utils/log.h"
#include "core/utils/prefs.h"
#include "core/utils/registry.h"
#include "core/utils/translate.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <new>
#include <sstream>
#include <string>

std::atomic<void*> reserve_block{nullptr};
std::atomic<int> are_we_panicked{0};

namespace {

// Takes the reserve if it is still held; true when this caller took it.
bool take_reserve() {
  // Loads the block once; when compare_exchange_weak fails, spuriously or because another thread
  // took the block, it reloads `held`, so the loop ends with false once `held` reads null. Only
  // the caller whose exchange succeeds frees the block and raises the panic flag.
  void* held = reserve_block.load(std::memory_order_seq_cst);
  while (held) {
    if (reserve_block.compare_exchange_weak(held, nullptr, std::memory_order_seq_cst)) {
      std::free(held);
      are_we_panicked.store(1);
      return true;
    }
  }
  return false;
}

// operator new calls this each time an allocation fails. The first call gives up the reserve and
// returns, so new tries again with that room free. Any later call, with the reserve gone, throws
// std::bad_alloc.
void mem_retry_cpp() {
  if (take_reserve()) return;  // operator new tries again
  throw std::bad_alloc();
}

}  // namespace

// If a reserve is already held, the exchange swaps in the new block and frees the old one, so a
// second call does not keep two. If malloc fails, there is no reserve and the old one is kept. The
// handler is still installed, and new then throws at its first failure.
void UTL_init_reserve_fund() {
  void* block = std::malloc(kReserveBytes);
  if (block) {
    // Touch nothing: the point is address space and heap room, not pages.
    void* old = reserve_block.exchange(block);
    std::free(old);
  }
  std::set_new_handler(mem_retry_cpp);
}

// Tries malloc, and on failure gives up the reserve and tries once more. If the reserve is already
// gone, or the second try fails too, it goes to UTL_total_mem_fail_msg, whose alert ends the
// program or thread. It therefore returns only a block that malloc gave.
void* malloc_retry(unsigned long size) {
  if (void* p = std::malloc(size)) return p;
  if (!take_reserve()) UTL_total_mem_fail_msg();
  void* p = std::malloc(size);
  if (!p) UTL_total_mem_fail_msg();
  return p;
}

// Unlike malloc_retry, it neither touches the reserve nor stops the program. A failure only raises
// the panic flag, and the caller gets null to handle.
void* malloc_can_fail(unsigned long size) {
  void* p = std::malloc(size);
  if (!p) are_we_panicked.store(1);
  return p;
}

bool UTL_are_we_mem_panicked() {
  return are_we_panicked.load() != 0;
}

// Gives up the reserve first, so that building the strings and showing the alert have heap room.
// Trailing slashes are trimmed from the lookup host so the joined link has a single "/" before
// "_lookup_10_". An empty lookup host gives an empty link.
void UTL_total_mem_fail_msg() {
  take_reserve();
  // The help page lives on the lookup host; without one there is no link.
  std::string link = UTL_get_lookup_host();
  while (!link.empty() && link.back() == '/') link.pop_back();
  if (!link.empty()) link += "/_lookup_10_/no_mem.html";
  const std::string l1 = UTL_translate_string("Skyrend is totally out of memory.", 0);
  const std::string l2 = UTL_translate_string(
      "Next time, turn down your rendering settings or remove add-ons to avoid this problem.", 0);
  const std::string l3 = UTL_translate_string(
      "If you cannot restart Skyrend you may have to delete your preferences, in the Output "
      "folder.",
      0);
  MACIBM_alert(l1, l2, l3, link, alert_error);
  // A mode 2 alert ends the program or the calling thread; it never returns.
  __builtin_unreachable();
}

// ---------------------------------------------------------------------------
// Memory report (dormant)

const char* sm_string(unsigned char mode) {
  // finish_region produces only modes 2, 3 and 4. The other names are kept for the numbering.
  switch (mode) {
    case 1:
      return "Copy-on-write";
    case 2:
      return "Private";
    case 3:
      return "Empty";
    case 4:
      return "Shared";
    case 5:
      return "True-Shared";
    case 6:
      return "Private-Aliased";
    case 7:
      return "Shared-Aliased";
    default:
      return "Unknown";
  }
}

namespace {

// Size as number and unit letter: whole MiB above 1.4 MiB, whole KiB above
// 1.4 KiB, else bytes.
void size_unit(uint64_t bytes, unsigned* n, char* unit) {
  // The thresholds are 1.4 × 1048576 and 1.4 × 1024, and the division truncates. For example,
  // 2,000,000 bytes prints as 1M, and 1,400,000 bytes prints as 1367K.
  if (static_cast<double>(bytes) > 1468006.4) {
    *n = static_cast<unsigned>(bytes / 1048576);
    *unit = 'M';
  } else if (static_cast<double>(bytes) > 1433.6) {
    *n = static_cast<unsigned>(bytes / 1024);
    *unit = 'K';
  } else {
    *n = static_cast<unsigned>(bytes);
    *unit = 'B';
  }
}

// The same for 64-bit totals, which above 14 GiB print as whole GiB.
void size_unit64(uint64_t bytes, unsigned* n, char* unit) {
  // 15032385536 is 14 × 2^30. So 16 GiB prints as 16G, while 10 GiB falls through and prints as
  // 10240M.
  if (bytes > 15032385536ULL) {
    *n = static_cast<unsigned>(bytes >> 30);
    *unit = 'G';
  } else {
    size_unit(bytes, n, unit);
  }
}

// Reads "Key:   value kB" lines of a /proc file into bytes.
uint64_t proc_kb(const char* file, const char* key) {
  // The key must be followed directly by ':', so "Active" does not match "Active(anon):". strtoull
  // skips the padding and stops at " kB". A missing file or key gives 0.
  std::ifstream in(file);
  std::string line;
  size_t klen = std::strlen(key);
  while (std::getline(in, line)) {
    if (line.compare(0, klen, key) == 0 && line.size() > klen && line[klen] == ':')
      return std::strtoull(line.c_str() + klen + 1, nullptr, 10) * 1024ULL;
  }
  return 0;
}

}  // namespace

namespace {

// The system's and the process's counters, from /proc.
void read_system_counts(memory_stat_struct& st) {
  st.page_size = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
  st.virtual_size = proc_kb("/proc/self/status", "VmSize");
  st.resident_size = proc_kb("/proc/self/status", "VmRSS");
  st.free_bytes = proc_kb("/proc/meminfo", "MemFree");
  st.active_bytes = proc_kb("/proc/meminfo", "Active");
  st.inactive_bytes = proc_kb("/proc/meminfo", "Inactive");
  // The kernel's unevictable memory is reported in the "wired" field.
  st.wired_bytes = proc_kb("/proc/meminfo", "Unevictable");
  st.swap_total = proc_kb("/proc/meminfo", "SwapTotal");
  st.swap_avail = proc_kb("/proc/meminfo", "SwapFree");
  // This is clamped at 0 when the free swap reads higher than the total.
  st.swap_used = st.swap_total > st.swap_avail ? st.swap_total - st.swap_avail : 0;
}

void print_system_info(FILE* file, const memory_stat_struct& st) {
  unsigned n[6];
  char u[6];
  std::fprintf(file, "Linux Info:\n");
  // A page size of 0 would divide by zero in the page counts below, so 4096 is used in its place.
  // The page-size line itself still prints the value read.
  const uint64_t pg = st.page_size ? st.page_size : 4096;
  size_unit(st.page_size, &n[0], &u[0]);
  size_unit64(st.virtual_size, &n[1], &u[1]);
  size_unit64(st.resident_size, &n[2], &u[2]);
  std::fprintf(
      file,
      "    Page size:        %5u%c\n    Virtual size:     %5u%c\n    Resident size:    %5u%c\n",
      n[0], u[0], n[1], u[1], n[2], u[2]);
  // Each count is in bytes, read from /proc/meminfo, and is divided into pages here.
  std::fprintf(file,
               "    Free pages:       %8llu\n    Active pages:     %8llu\n"
               "    Inactive pages:   %8llu\n    Wired pages:      %8llu\n",
               (unsigned long long)(st.free_bytes / pg), (unsigned long long)(st.active_bytes / pg),
               (unsigned long long)(st.inactive_bytes / pg),
               (unsigned long long)(st.wired_bytes / pg));
  size_unit64(st.swap_total, &n[3], &u[3]);
  size_unit64(st.swap_avail, &n[4], &u[4]);
  size_unit64(st.swap_used, &n[5], &u[5]);
  std::fprintf(
      file,
      "    Swap total:       %5u%c\n    Swap available:   %5u%c\n    Swap used:        %5u%c\n",
      n[3], u[3], n[4], u[4], n[5], u[5]);
  std::fprintf(file, "    I will now print the entire map of virtual memory.\n");
  std::fprintf(file,
               "        Address           Size    r-private r-shared sharing-mode (ref count)\n");
}

// The walk of the address space from /proc/self/smaps: one block per region,
// printed (when there is a file) with the gaps between regions, and summed.
class address_space_walk {
 public:
  address_space_walk(FILE* file, memory_stat_struct& st) : file_(file), st_(st) {}

  void run() {
    std::ifstream maps("/proc/self/smaps");
    std::string line;
    while (std::getline(maps, line)) {
      unsigned long long a, b;
      char perms[5];
      // A region header looks like "7f00-7f10 r-xp …", with the '-' within the first 17
      // characters, after at most 16 hex digits. The region's field lines fail this test and reach
      // the branches below.
      if (std::sscanf(line.c_str(), "%llx-%llx %4s", &a, &b, perms) == 3 && line.find('-') < 17) {
        finish_region();
        begin_region(line, a, b, perms);
      } else if (line.compare(0, 14, "Private_Clean:") == 0 ||
                 line.compare(0, 14, "Private_Dirty:") == 0) {
        // Clean and dirty pages both count. The value is in kB and starts after the 14 characters
        // of the key.
        r_.priv += std::strtoull(line.c_str() + 14, nullptr, 10) * 1024ULL;
      } else if (line.compare(0, 13, "Shared_Clean:") == 0 ||
                 line.compare(0, 13, "Shared_Dirty:") == 0) {
        r_.shared += std::strtoull(line.c_str() + 13, nullptr, 10) * 1024ULL;
      }
    }
    finish_region();
  }

  void print_totals() const {
    unsigned n[8];
    char u[8];
    size_unit64(total_v_, &n[0], &u[0]);
    size_unit64(total_res_, &n[1], &u[1]);
    size_unit64(total_shared_, &n[2], &u[2]);
    size_unit64(total_private_, &n[3], &u[3]);
    size_unit64(st_.largest_free_region, &n[4], &u[4]);
    size_unit64(st_.total_free_region, &n[5], &u[5]);
    size_unit64(st_.largest_gap, &n[6], &u[6]);
    size_unit64(st_.total_gap, &n[7], &u[7]);
    std::fprintf(
        file_,
        "    Total vsize:     %5u%c\n    Total resident:  %5u%c\n    Shared resident: %5u%c\n"
        "    Private resident:%5u%c\n    Largest free:    %5u%c\n    Total free:      %5u%c\n"
        "    Largest gap:     %5u%c\n    Total gap:       %5u%c\n",
        n[0], u[0], n[1], u[1], n[2], u[2], n[3], u[3], n[4], u[4], n[5], u[5], n[6], u[6], n[7],
        u[7]);
  }

 private:
  struct region {
    uint64_t start = 0, end = 0, priv = 0, shared = 0;
    char perms[5] = {};
    std::string path;
    bool open = false;
  };

  // The path is whatever follows the five fields of address, perms, offset, device and inode, with
  // leading spaces trimmed. A region with no path gets "".
  void begin_region(const std::string& line, uint64_t a, uint64_t b, const char perms[5]) {
    r_.start = a;
    r_.end = b;
    std::memcpy(r_.perms, perms, 5);
    std::istringstream fields(line);
    std::string skip;
    for (int i = 0; i < 5; ++i) fields >> skip;
    std::getline(fields, r_.path);
    const size_t first = r_.path.find_first_not_of(' ');
    r_.path = first == std::string::npos ? "" : r_.path.substr(first);
    r_.open = true;
  }

  void finish_region() {
    if (!r_.open) return;
    unsigned n[4];
    char u[4];
    const uint64_t size = r_.end - r_.start;
    // prev_end_ is 0 only before the first region, so no gap is counted ahead of it. Regions that
    // touch or overlap add no gap.
    if (r_.start > prev_end_ && prev_end_ != 0) {
      const uint64_t gap = r_.start - prev_end_;
      st_.total_gap += gap;
      if (gap > st_.largest_gap) st_.largest_gap = gap;
      if (file_) {
        size_unit(gap, &n[0], &u[0]);
        std::fprintf(file_, "        0x%08llX      %5u%c               --------\n",
                     (unsigned long long)prev_end_, n[0], u[0]);
      }
    }
    // A 's' in the fourth permission character marks the region Shared. Otherwise a region with no
    // resident pages is Empty and the rest are Private. Empty regions are summed as free space
    // rather than into the total vsize.
    const unsigned char mode = r_.perms[3] == 's' ? 4 : (r_.priv + r_.shared == 0 ? 3 : 2);
    if (mode != 3) {
      total_v_ += size;
    } else {  // reserved but never touched: free for the taking
      st_.total_free_region += size;
      if (size > st_.largest_free_region) st_.largest_free_region = size;
    }
    total_private_ += r_.priv;
    total_shared_ += r_.shared;
    total_res_ += r_.priv + r_.shared;
    if (file_) {
      std::string base = r_.path;
      const size_t slash = base.rfind('/');
      // Only the file name after the last '/' is printed.
      if (slash != std::string::npos) base = base.substr(slash + 1);
      size_unit(size, &n[1], &u[1]);
      size_unit(r_.priv, &n[2], &u[2]);
      size_unit(r_.shared, &n[3], &u[3]);
      // The reference count column always prints 1.
      std::fprintf(file_, "        0x%08llX      %5u%c       %5u%c %5u%c   %20s (%3d)       %s\n",
                   (unsigned long long)r_.start, n[1], u[1], n[2], u[2], n[3], u[3],
                   sm_string(mode), 1, base.c_str());
    }
    prev_end_ = r_.end;
    // Resetting the region clears `open`, so a second finish_region call does nothing.
    r_ = region();
  }

  FILE* file_;
  memory_stat_struct& st_;
  region r_;
  uint64_t prev_end_ = 0;
  uint64_t total_v_ = 0, total_res_ = 0, total_shared_ = 0, total_private_ = 0;
};

}  // namespace

// With a null `file`, nothing is printed and only `stats` is filled. The counts are read before
// the walk, which adds the gap and free-region totals to the same struct. Any file other than
// stdout is closed here, so the caller hands it over.
void dump_mem_stats(FILE* file, memory_stat_struct* stats) {
  memory_stat_struct st{};
  read_system_counts(st);
  if (file) print_system_info(file, st);
  address_space_walk walk(file, st);
  walk.run();
  if (file) walk.print_totals();
  if (stats) *stats = st;
  if (file && file != stdout) std::fclose(file);
}

void dump_mem_stats(const char* requester) {
  // The first dump of the process truncates MemoryLog.txt, and later dumps append to it. If the
  // file cannot be opened, the report goes to stdout. The counts returned in `st` are not used.
  static bool first_dump = true;
  skyrend_log_printf_plain(
      "I am dumping information about memory to MemoryLog.txt.  This memory dump was generated by: "
      "%s.\n",
      requester ? requester : "");
  FILE* f = std::fopen((app_path + "MemoryLog.txt").c_str(), first_dump ? "w" : "a");
  first_dump = false;
  memory_stat_struct st;
  dump_mem_stats(f ? f : stdout, &st);
}

void DumpMemCmd() {
  dump_mem_stats("Remote command (from plugin)");
}

// This registers the dump as a remote command under this name during static initialisation.
static UTL_remote_cmd s_dump_mem_cmd("Dump Memory Info", DumpMemCmd);
