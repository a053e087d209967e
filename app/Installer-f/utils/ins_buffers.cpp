/*
 * Hands out install-pipeline buffers in three ways: small ones from malloc, mid-sized ones from
 * per-capacity idle lists that free refills, and large ones mapped and unmapped one by one.
 * ins_buffer_capacity picks the size class, so alloc and free must get the same `bytes` to agree
 * on the capacity and idle list. s_stats and s_idle change only under s_lock, while mmap and
 * munmap run outside it.
 */
#include "app/Installer-f/utils/ins_buffers.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <mutex>

namespace {

// The pool's state; s_lock guards all of it.
std::mutex s_lock;
// Idle buffers by their capacity.
std::map<size_t, std::vector<void*>> s_idle;
ins_buffers_stats_t s_stats;

void note_peaks() {
  s_stats.in_use_peak = std::max(s_stats.in_use_peak, s_stats.in_use);
  // Idle buffers count as mapped because they stay mapped until unmapped.
  s_stats.mapped_peak = std::max(s_stats.mapped_peak, s_stats.in_use + s_stats.idle);
}

void* map_bytes(size_t bytes) {
  void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return p == MAP_FAILED ? nullptr : p;
}

// An idle buffer of capacity `cap`, taken out of its idle list; null when
// there is none. s_lock held.
void* take_idle(size_t cap) {
  auto it = s_idle.find(cap);
  if (it == s_idle.end() || it->second.empty()) return nullptr;
  void* p = it->second.back();
  it->second.pop_back();
  s_stats.idle -= static_cast<int64_t>(cap);
  return p;
}

}  // namespace

size_t ins_buffer_capacity(size_t bytes) {
  if (bytes < k_ins_buffers_pool_min) return bytes;
  const size_t page = 4096;
  if (bytes > k_ins_buffers_pool_max) return (bytes + page - 1) / page * page;
  // 2^k < bytes <= 2^(k+1): a multiple of 2^(k-2), so four sizes per
  // doubling.
  int k = 0;
  while ((size_t(2) << k) < bytes) ++k;
  // For 100000 bytes, k ends at 16 (2^16 < 100000 <= 2^17), the step is 2^14 = 16384, and the
  // capacity is 7 * 16384 = 114688.
  const size_t step = size_t(1) << (k - 2);
  return (bytes + step - 1) / step * step;
}

void* ins_buffer_alloc(size_t bytes) {
  const size_t cap = ins_buffer_capacity(bytes);
  if (bytes < k_ins_buffers_pool_min) {
    // malloc(0) may return null, which would read as failure, so at least one byte is asked for.
    void* p = std::malloc(bytes > 0 ? bytes : 1);
    if (!p) throw std::bad_alloc();
    std::lock_guard<std::mutex> hold(s_lock);
    s_stats.in_use += static_cast<int64_t>(cap);
    note_peaks();
    return p;
  }
  // Only the pooled range looks for an idle buffer; the lock is dropped before mapping a new one.
  if (bytes <= k_ins_buffers_pool_max) {
    std::lock_guard<std::mutex> hold(s_lock);
    if (void* p = take_idle(cap)) {
      s_stats.in_use += static_cast<int64_t>(cap);
      note_peaks();
      return p;
    }
  }
  void* p = map_bytes(cap);
  if (!p) throw std::bad_alloc();
  std::lock_guard<std::mutex> hold(s_lock);
  s_stats.in_use += static_cast<int64_t>(cap);
  s_stats.maps += 1;
  note_peaks();
  return p;
}

void ins_buffer_free(void* p, size_t bytes) noexcept {
  if (!p) return;
  const size_t cap = ins_buffer_capacity(bytes);
  if (bytes < k_ins_buffers_pool_min) {
    std::free(p);
    std::lock_guard<std::mutex> hold(s_lock);
    s_stats.in_use -= static_cast<int64_t>(cap);
    return;
  }
  {
    std::lock_guard<std::mutex> hold(s_lock);
    s_stats.in_use -= static_cast<int64_t>(cap);
    // A buffer above the pool's range, or one that would push idle past k_ins_buffers_idle_bytes,
    // falls through to munmap.
    if (bytes <= k_ins_buffers_pool_max &&
        s_stats.idle + static_cast<int64_t>(cap) <= k_ins_buffers_idle_bytes) {
      // push_back may allocate; if that fails, the buffer is unmapped rather than lost, so free
      // stays noexcept.
      try {
        s_idle[cap].push_back(p);
        s_stats.idle += static_cast<int64_t>(cap);
        return;
      } catch (const std::bad_alloc&) {
        // Not kept: unmapped below.
      }
    }
  }
  munmap(p, cap);
}

ins_buffers_stats_t ins_buffers_stats() {
  std::lock_guard<std::mutex> hold(s_lock);
  return s_stats;
}

void ins_buffers_reset_peaks() {
  std::lock_guard<std::mutex> hold(s_lock);
  s_stats.in_use_peak = s_stats.in_use;
  s_stats.mapped_peak = s_stats.in_use + s_stats.idle;
  s_stats.maps = 0;
}

void ins_buffers_release_idle() {
  std::map<size_t, std::vector<void*>> idle;
  {
    std::lock_guard<std::mutex> hold(s_lock);
    // Swapping under the lock lets the unmapping run after it is released; buffers in use are not
    // touched.
    idle.swap(s_idle);
    s_stats.idle = 0;
  }
  for (auto& [cap, list] : idle)
    for (void* p : list) munmap(p, cap);
}
