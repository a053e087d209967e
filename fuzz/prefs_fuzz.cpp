// The preferences reader: a file read as a set through scan_class, and the
// installer's own set read from the preferences folder by pref_class::IO_set.
// A key read back must be one the file holds and no value may hold a line
// break (it would become a second line when written).
#include <string>

#include "core/utils/prefs.h"
#include "fuzz/fuzz_support.h"

namespace {
std::string s_plain;
std::string s_installer;
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz_setup();
  s_plain = fuzz_detail::scratch_root() + "plain.prf";
  s_installer = pref_class::path_for_set(pref_installer);
  FUZZ_CHECK(
      s_installer.compare(0, fuzz_detail::scratch_root().size(), fuzz_detail::scratch_root()) == 0);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_write_file(s_plain, data, size);
  {
    scan_class scan(s_plain, 0, 0);
    for (const auto& [key, value] : scan.entries()) {
      FUZZ_CHECK(key != "UNSAFE" && key != "AUTO_UPDATE");
      FUZZ_CHECK(key.find_first_of(std::string(" \t\r\n\0", 5)) == std::string::npos);
      FUZZ_CHECK(value.find_first_of(std::string("\r\n\0", 3)) == std::string::npos);
    }
    std::string v = "unchanged";
    if (!scan.fetch_or_get(v, v, "_message_1")) FUZZ_CHECK(v == "unchanged");
    int n = 7;
    if (!scan.int_io(&n, "_get_beta")) FUZZ_CHECK(n == 7);
  }

  fuzz_write_file(s_installer, data, size);
  UTL_set_lookup_host("");
  pref.IO_set(pref_installer, 0, false, false);
  FUZZ_CHECK(UTL_get_lookup_host().find_first_of(std::string("\r\n\0", 3)) == std::string::npos);
  return 0;
}
