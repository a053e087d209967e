// The mount-table parser that finds the install disc: the input as one line
// and as a whole table. Every volume it yields has an absolute mount point,
// and a disc it finds is a folder path ending in "/".
#include <string>
#include <string_view>
#include <vector>

#include "core/files/mount_table.h"
#include "core/installer/ins_registry.h"
#include "fuzz/fuzz_support.h"

namespace {

std::string s_path;

void check_mount(const FILE_mount_t& m) {
  FUZZ_CHECK(!m.mount_point.empty() && m.mount_point[0] == '/');
  const std::string name = FILE_mount_name(m);
  FUZZ_CHECK(name.find('/') == std::string::npos);
}

int accept_all(const std::string&) {
  return 1;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  s_path = fuzz_setup() + "mountinfo";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  FILE_mount_t one;
  if (FILE_parse_mount_line(text, one)) check_mount(one);
  (void)FILE_unescape_mount_field(text);

  fuzz_write_file(s_path, data, size);
  std::vector<FILE_mount_t> mounts;
  FUZZ_CHECK(FILE_read_mount_table(s_path, mounts));
  for (const FILE_mount_t& m : mounts) check_mount(m);
  const std::string disc = UTL_locate_dvd_in(s_path, &accept_all, "/media/u/SKYREND10/installer");
  if (!disc.empty()) FUZZ_CHECK(disc[0] == '/' && disc.back() == '/');
  return 0;
}
