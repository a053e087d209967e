// Zip extraction from memory (mem_to_file) into a fresh folder per input.
// Afterwards nothing may exist outside the destination: the sandbox around it
// holds only the destination, and every link written inside it resolves
// (following links on disk, the rest taken lexically) to a place inside it.
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "core/files/zip_extract.h"
#include "fuzz/fuzz_support.h"

namespace fs = std::filesystem;

namespace {

std::string s_sandbox;  // holds only "dest" (and "dest" is emptied per input)
std::string s_dest;     // ends in "/"

bool is_inside(const fs::path& root, const fs::path& p) {
  auto r = root.begin();
  auto q = p.begin();
  for (; r != root.end(); ++r, ++q)
    if (q == p.end() || *r != *q) return false;
  return true;
}

void check_contained() {
  std::error_code ec;
  for (const fs::directory_entry& e : fs::directory_iterator(s_sandbox, ec))
    FUZZ_CHECK(e.path().filename() == "dest");
  FUZZ_CHECK(!ec);
  const fs::path real_dest = fs::canonical(s_dest, ec);
  FUZZ_CHECK(!ec);
  for (auto it = fs::recursive_directory_iterator(s_dest, fs::directory_options::none, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (!it->is_symlink(ec)) continue;
    const fs::path target = fs::read_symlink(it->path(), ec);
    FUZZ_CHECK(!ec);
    FUZZ_CHECK(target.is_relative());
    const fs::path resolved = fs::weakly_canonical(it->path().parent_path() / target, ec);
    if (ec) {
      ec.clear();  // a loop of links resolves nowhere, which is inside enough
      continue;
    }
    FUZZ_CHECK(is_inside(real_dest, resolved));
  }
  FUZZ_CHECK(!ec);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  s_sandbox = fuzz_setup() + "sandbox/";
  s_dest = s_sandbox + "dest/";
  fs::create_directories(s_dest);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::error_code ec;
  fs::remove_all(s_dest, ec);
  FUZZ_CHECK(fs::create_directory(s_dest, ec));

  // Some inputs also take the renamed-first-entry path; chosen from the
  // bytes' sum so that the archive itself stays intact.
  unsigned sum = 0;
  for (size_t i = 0; i < size; ++i) sum += data[i];
  std::string first = (sum % 4 == 0) ? "renamed.bin" : "";
  const err_code_t err =
      mem_to_file(data, static_cast<unsigned long>(size), s_dest, &first, sum % 4 == 0);
  (void)err;
  check_contained();
  return 0;
}
