// Memory policy: a 75 MiB reserve is taken at start-up and given back at the
// first failed allocation, so the program still has room to tell the user and
// shut down in order. Three ways to allocate follow that policy:
//   malloc_retry     buffers the program cannot do without; never returns null
//   malloc_can_fail  buffers whose absence the caller handles; may return null
//   operator new     through the new-handler installed by UTL_init_reserve_fund
// When even the reserve is gone, the out-of-memory alert (mode 2) ends the
// program on the main thread, or ends the calling thread elsewhere.
//
// Any thread may allocate. The reserve is released at most once: whoever
// takes it swaps the pointer to null atomically and only that caller frees it.
//
// The memory report (dump_mem_stats) is a dormant diagnostic: a text dump of
// the process's memory figures and address-space map.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>

constexpr unsigned long kReserveBytes = 78643200;  // 75 MiB

// The reserve; null before UTL_init_reserve_fund, after release, and when the
// start-up allocation failed.
extern std::atomic<void*> reserve_block;

// Set to 1 when the reserve is released and whenever malloc_can_fail fails;
// never cleared. Allocation-hungry code reads it to stop loading optional data.
extern std::atomic<int> are_we_panicked;

struct memory_stat_struct {
  uint64_t page_size;
  uint64_t virtual_size;   // bytes, this process
  uint64_t resident_size;  // bytes, this process
  uint64_t free_bytes;     // machine
  uint64_t active_bytes;
  uint64_t inactive_bytes;
  uint64_t wired_bytes;
  uint64_t swap_total;
  uint64_t swap_avail;
  uint64_t swap_used;
  uint64_t largest_free_region;  // address-space walk
  uint64_t total_free_region;
  uint64_t largest_gap;
  uint64_t total_gap;
  uint64_t alloc_in_use;  // allocator statistics
  uint64_t alloc_total;
};

// Takes the reserve and installs the new-handler. Start-up, main thread, once.
void UTL_init_reserve_fund();

// malloc, and on failure: release the reserve (if this call wins it) and try
// once more; if the reserve was already gone, or the retry fails, the
// out-of-memory alert ends the program (main thread) or the calling thread.
// A null result never reaches the caller.
void* malloc_retry(unsigned long size);

// malloc; on failure sets are_we_panicked and returns null. The reserve is
// not touched.
void* malloc_can_fail(unsigned long size);

bool UTL_are_we_mem_panicked();

// Releases the reserve if still held, then raises the out-of-memory alert
// (mode 2). Does not return.
[[noreturn]] void UTL_total_mem_fail_msg();

// The memory report (dormant): writes it to app_path + "MemoryLog.txt"
// (truncated on the first call in the process, appended afterwards; standard
// output when the file cannot be opened), naming the requester in the log.
void dump_mem_stats(const char* requester);
// Gathers the figures into *stats and, when file is not null, writes the
// report to it; closes file at the end unless it is stdout.
void dump_mem_stats(FILE* file, memory_stat_struct* stats);
// The remote command "Dump Memory Info".
void DumpMemCmd();
// Name of a memory region's sharing mode (1..7), "Unknown" otherwise.
const char* sm_string(unsigned char mode);
