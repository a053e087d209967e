// The release manifest reader (UTL_read_directory), for mirrors and for the
// install disc. Whatever it accepts must be a catalogue the install engine can
// use safely: every path relative and inside the installation, every history
// non-empty and made of one path; whatever it refuses leaves no files.
#include <string>

#include "core/installer/ins_catalog.h"
#include "fuzz/fuzz_support.h"

namespace {

std::string s_path;

void read_as(ins_data_src source) {
  sim_info_struct info;
  info.release_folder = "kept";
  std::string why;
  int r = -1;
  try {
    r = UTL_read_directory(s_path, info, source, &why);
  } catch (const fuzz_alert_end&) {
    // A FILE path ending in "/" ends the program with its error alert.
    return;
  }
  FUZZ_CHECK(info.source == source);
  FUZZ_CHECK(info.release_folder == "kept");
  if (r != k_dir_ok) {
    FUZZ_CHECK(r == k_dir_bad_header || r == k_dir_unsafe_path);
    FUZZ_CHECK(info.files.empty());
    FUZZ_CHECK(info.version == 0);
    FUZZ_CHECK(!why.empty());
    return;
  }
  FUZZ_CHECK(why.empty());
  FUZZ_CHECK(info.version == 1000 || info.version == 1004);
  for (const file_history_struct& h : info.files) {
    FUZZ_CHECK(!h.versions.empty());
    for (const file_version_struct& v : h.versions) {
      FUZZ_CHECK(v.path == h.versions.front().path);
      FUZZ_CHECK(UTL_unsafe_install_path(v.path).empty());
      FUZZ_CHECK(!v.signature.empty());
      FUZZ_CHECK(v.os >= 0 && v.os <= 3);
      FUZZ_CHECK(source == ins_src_disc || v.disc == -1);
      int lon = -1, lat = -1;
      if (find_sector(&lon, &lat, v.path))
        FUZZ_CHECK(lon >= 0 && lon <= 35 && lat >= 0 && lat <= 17);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  s_path = fuzz_setup() + "directory.txt";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_write_file(s_path, data, size);
  read_as(ins_src_mirrors);
  read_as(ins_src_disc);
  return 0;
}
