// The shared records and their defaults. Defined in this order so that they
// are destroyed, at exit, in the reverse one: the dormant records, the
// settings, the strings, then the two streams.
#include "core/utils/runtime_records.h"

std::ofstream cyc;
std::ofstream dat;
stls_class stls;
stg_struct stg{};
plg_struct plg{};

stls_class::stls_class() {
  str_a[k_stls_default_airport] = "KSEA";
}

stls_class::~stls_class() = default;

std::string& stls_class::operator[](int i) {
  return i < 8 ? str_a[i] : str_b[i - 8];
}

const std::string& stls_class::operator[](int i) const {
  return const_cast<stls_class&>(*this)[i];
}
