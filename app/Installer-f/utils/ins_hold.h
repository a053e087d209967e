// Memory or spool: where the bytes of one item of the install pipeline (a
// download or an unpacked file) travel, and what the pipeline's byte budget
// counts for it. One decision, made from the manifest's figure for the item,
// which the budget (when a request enters), the network reader (as a body
// arrives) and the decompressor (as an entry is unpacked) all ask, so that
// memory never holds more of an item than the budget counted for it.
//
// An item whose figure is beyond the spool threshold (ins_spool.h) counts at
// its pieces (k_spool_charge_bytes): the network reader sends its body to a
// spool from the first byte (spool_at_once), while the decompressor judges
// an entry by the size its archive declares, and keeps in memory one whose
// buffer fits memory_max (at most that charge).
// Any other counts at the pool's buffer for its figure (ins_buffer_capacity),
// which is all of it memory may hold: what outgrows that buffer (the figure's
// slack allows some) moves to a spool. An item with no figure (none, 0, a
// negative or not-a-number figure) counts for nothing, and memory holds none
// of it.
//
// Threads: any thread (the threshold is read atomically).
#pragma once

#include <cstdint>

// What the byte budget counts for a spooled item: the pieces in memory while
// it is worked on.
constexpr int64_t k_spool_charge_bytes = 2LL * 1024 * 1024;

struct ins_hold {
  int64_t charge = 0;          // bytes the pipeline's byte budget counts for the item
  int64_t memory_max = 0;      // most bytes of it memory may hold (a buffer size of the pool)
  bool spool_at_once = false;  // a body the network reader spools from its first byte

  // Whether an item of `bytes` is held in memory: its buffer fits memory_max.
  bool in_memory(uint64_t bytes) const;
  // The buffer a body arriving in memory is given at its first bytes, when
  // `need` bytes have come so far and the sender announced `announced` (-1:
  // no length): room for the announced length when that covers what came,
  // else all that memory may hold of it. -1 when the body belongs in a spool:
  // announced beyond memory_max, or more came than memory may hold.
  int64_t body_buffer(int64_t announced, int64_t need) const;
};

// The whole bytes a manifest figure (kilobytes of 1000 bytes; fractions of
// a byte from a thousandth up count as a byte) stands for; 0 for a negative, zero or not-a-number
// figure, and at most k_figure_max_bytes.
constexpr int64_t k_figure_max_bytes = 1000000000000000LL;  // far beyond any file
int64_t ins_figure_bytes(double kilobytes);

// The decision for an item the manifest lists at `kilobytes`.
ins_hold ins_hold_for_figure(double kilobytes);
// The decision for a body nothing lists: memory holds it up to the spool
// threshold, the budget counts nothing (no request of the pipeline carries
// one).
ins_hold ins_hold_unlisted();
