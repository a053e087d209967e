// The server list reader (UTL_read_server_list). Only a list that names a
// mirror is accepted, and every mirror's address is one the transfer code can
// be handed: a scheme it knows and a host without the scheme in it.
#include <string>

#include "core/installer/server_list.h"
#include "fuzz/fuzz_support.h"

namespace {
std::string s_path;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  s_path = fuzz_setup() + "servers.txt";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_write_file(s_path, data, size);
  UTL_server_info_list list;
  std::string why;
  const int r = UTL_read_server_list(s_path, list, &why);
  if (r == k_list_ok) {
    FUZZ_CHECK(list.version == 1000);
    FUZZ_CHECK(!list.servers.empty());
    FUZZ_CHECK(why.empty());
  } else {
    FUZZ_CHECK(r == k_list_bad_header || r == k_list_no_mirror);
    FUZZ_CHECK(!why.empty());
    FUZZ_CHECK(list.servers.empty());
  }
  for (const UTL_server_info& s : list.servers) {
    FUZZ_CHECK(s.scheme == "https://" || s.scheme == "http://");
    const std::string url = s.base_url();
    FUZZ_CHECK(url.compare(0, s.scheme.size(), s.scheme) == 0);
    // The address as the reader made it reads back the same way.
    const UTL_server_info again = UTL_server_from_address(url);
    FUZZ_CHECK(again.base_url() == url);
  }
  return 0;
}
