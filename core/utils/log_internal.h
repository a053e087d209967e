// Test support for the log ring: a view of the chunks, and a reset. Not for
// use by the program itself.
#pragma once

#include <vector>

struct skyrend_log_chunk_state {
  int id;       // allocation order, 0..3: tells which chunk moved where
  int used;     // bytes filled
  int written;  // bytes of those already handed to xer
};

// The chunks in list order, oldest first (empty before skyrend_log_start).
std::vector<skyrend_log_chunk_state> skyrend_log_chunk_states();

// Empties every chunk without writing it and restores allocation order.
void skyrend_log_reset_for_tests();
