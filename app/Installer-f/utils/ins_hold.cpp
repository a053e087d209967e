#include "app/Installer-f/utils/ins_hold.h"

#include <algorithm>
#include <cmath>

#include "app/Installer-f/utils/ins_buffers.h"
#include "app/Installer-f/utils/ins_spool.h"

bool ins_hold::in_memory(uint64_t bytes) const {
  if (memory_max < 0 || bytes > static_cast<uint64_t>(memory_max)) return false;
  return static_cast<int64_t>(ins_buffer_capacity(static_cast<size_t>(bytes))) <= memory_max;
}

int64_t ins_hold::body_buffer(int64_t announced, int64_t need) const {
  if (announced >= need) return in_memory(static_cast<uint64_t>(announced)) ? announced : -1;
  return need <= memory_max ? memory_max : -1;
}

int64_t ins_figure_bytes(double kilobytes) {
  // Not a number compares false with everything: turned away here, before
  // any conversion, as are figures of no bytes.
  if (!(kilobytes > 0)) return 0;
  const double bytes = kilobytes * 1000.0 + 0.999;
  if (!(bytes < static_cast<double>(k_figure_max_bytes))) return k_figure_max_bytes;
  return static_cast<int64_t>(bytes);
}

ins_hold ins_hold_for_figure(double kilobytes) {
  ins_hold h;
  const int64_t bytes = ins_figure_bytes(kilobytes);
  if (bytes == 0) return h;
  const int64_t threshold = ins_spool_threshold_bytes();
  if (bytes <= threshold) {
    h.charge = static_cast<int64_t>(ins_buffer_capacity(static_cast<size_t>(bytes)));
    h.memory_max = h.charge;
    return h;
  }
  h.charge = k_spool_charge_bytes;
  // Should its spool fail to be made, what came is held within its charge.
  h.memory_max = std::min(k_spool_charge_bytes, threshold);
  h.spool_at_once = true;
  return h;
}

ins_hold ins_hold_unlisted() {
  ins_hold h;
  h.memory_max = ins_spool_threshold_bytes();
  return h;
}
