// The installed-copies registry in the preferences folder: read back as the
// list of existing copies, then a registration against it. Every folder listed
// is one line of the file, short enough and without line breaks.
#include <sys/stat.h>

#include <string>
#include <vector>

#include "core/installer/ins_registry.h"
#include "fuzz/fuzz_support.h"

namespace {
std::string s_registry;
std::string s_copy;  // an existing folder, registered by every run
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const std::string& root = fuzz_setup();
  s_registry = root + "config/" + k_registry_file_name;
  s_copy = root + "copy";
  mkdir(s_copy.c_str(), 0700);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_write_file(s_registry, data, size);
  std::vector<std::string> copies;
  UTL_locate_all_skyrends(copies);
  for (const std::string& c : copies) {
    FUZZ_CHECK(c.size() <= k_registry_max_path);
    FUZZ_CHECK(c.find_first_of(std::string("\r\n\0", 3)) == std::string::npos);
  }
  UTL_register_skyrend(s_copy);
  UTL_locate_all_skyrends(copies);
  bool found = false;
  for (const std::string& c : copies) found = found || c == s_copy;
  FUZZ_CHECK(found);
  return 0;
}
