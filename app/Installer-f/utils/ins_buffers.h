// Buffers of the install pipeline: the bodies the readers receive and the
// files the decompressor unpacks, held in memory from one stage to the next.
//
// They come from one pool shared by every stage's threads, not from the C
// library's allocator: that one gives each thread that allocates an arena of
// its own, and a buffer made by a reader and freed by the decompressor (or
// made there and freed by the writer) goes back to the arena of the thread
// that made it, where it stays. With 18 readers and 8 unpacking workers the
// arenas together kept far more than the pipeline ever held at once. The
// pool maps its buffers itself, in a few sizes (each a quarter of a power of
// two apart, so a buffer is less than a quarter larger than asked), and a
// buffer given back is kept for the next one of its size by whichever thread
// asks, up to k_ins_buffers_idle_bytes kept idle; beyond that it is unmapped
// at once. Keeping them saves mapping and faulting the same pages in again
// for every archive (mapping each buffer anew was several times slower).
// When the pipeline is torn down the idle buffers are unmapped
// (ins_buffers_release_idle), so an install leaves nothing behind.
//
// What bounds the buffers in use is the pipeline's byte budget
// (ins_install.h): a request enters only while the bytes its requests hold
// fit, counted at the sizes the pool hands out (ins_buffer_capacity).
//
// Buffers below k_ins_buffers_pool_min bytes are small enough to come from
// the C library as before; buffers above k_ins_buffers_pool_max are mapped
// and unmapped one by one (they are rare: what is larger than the spool
// threshold travels in a spool).
//
// Threads: any thread; one lock guards the pool.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

constexpr size_t k_ins_buffers_pool_min = 64 * 1024;
constexpr size_t k_ins_buffers_pool_max = 32 * 1024 * 1024;
// Most bytes the pool keeps mapped while no buffer uses them.
constexpr int64_t k_ins_buffers_idle_bytes = 16LL * 1024 * 1024;

// The bytes a buffer asked for `bytes` really holds: `bytes` below the
// pool's smallest size, otherwise the pool's size for it (page multiples).
size_t ins_buffer_capacity(size_t bytes);

// A buffer of ins_buffer_capacity(bytes); throws std::bad_alloc when the
// system gives no memory. ins_buffer_free takes it back with the same
// `bytes`.
void* ins_buffer_alloc(size_t bytes);
void ins_buffer_free(void* p, size_t bytes) noexcept;

// The pool's figures, in bytes: buffers handed out and not given back (at
// their capacities, small ones included), buffers mapped and kept idle, and
// the most of each (in use; in use plus idle) since the last reset.
struct ins_buffers_stats_t {
  int64_t in_use = 0;
  int64_t idle = 0;
  int64_t in_use_peak = 0;
  int64_t mapped_peak = 0;  // in use (pooled and large ones) plus idle
  int64_t maps = 0;         // mappings made since the last reset
};
ins_buffers_stats_t ins_buffers_stats();
// Starts the peaks again from the present figures and the count of
// mappings from 0.
void ins_buffers_reset_peaks();
// Unmaps every idle buffer.
void ins_buffers_release_idle();

// The standard allocator's interface over the pool, for std::vector.
template <class T>
struct ins_buffer_allocator {
  using value_type = T;
  ins_buffer_allocator() noexcept = default;
  template <class U>
  ins_buffer_allocator(const ins_buffer_allocator<U>&) noexcept {}
  T* allocate(size_t n) {
    if (n > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
    return static_cast<T*>(ins_buffer_alloc(n * sizeof(T)));
  }
  void deallocate(T* p, size_t n) noexcept { ins_buffer_free(p, n * sizeof(T)); }
  template <class U>
  bool operator==(const ins_buffer_allocator<U>&) const noexcept {
    return true;
  }
  template <class U>
  bool operator!=(const ins_buffer_allocator<U>&) const noexcept {
    return false;
  }
};

// The bytes of a body or an unpacked file as they travel in the pipeline's
// records.
using ins_bytes = std::vector<char, ins_buffer_allocator<char>>;
