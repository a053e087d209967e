// The mapped reader: maps the input as a file (whole, or a window of it at an
// offset) and drives the header check and every scanner over it in an order
// the input chooses. After each step the cursor must stay inside the view.
//
// Input layout (FuzzedDataProvider takes numbers from the end): the file's
// bytes first, then up to 16 step codes, an offset and a length, all taken
// from the tail; a plain file works as an input as it stands.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"

namespace {

std::string s_path;

void check_view(const xmap_class& xm) {
  if (xm.begin == nullptr) {
    FUZZ_CHECK(xm.cursor == nullptr && xm.end == nullptr);
    return;
  }
  FUZZ_CHECK(xm.begin <= xm.cursor && xm.cursor <= xm.end);
}

void step(xmap_class& xm, uint8_t code) {
  static const int k_versions[] = {1, 10, 900, 1000, 1004, 0};
  std::string s;
  switch (code % 12) {
    case 0:
      (void)xm.TXT_str_scan_match("FILE", code & 0x10, 0);
      break;
    case 1:
      (void)xm.TXT_str_scan_match("DIR", 1, '/');
      break;
    case 2:
      xm.TXT_str_scan_eoln(&s);
      break;
    case 3:
      (void)xm.TXT_chr_scan();
      break;
    case 4:
      (void)xm.TXT_int_scan();
      break;
    case 5:
      (void)xm.TXT_flt_scan();
      break;
    case 6:
      xm.TXT_str_scan_word(&s);
      break;
    case 7:
      (void)xm.BIN_int_scan();
      break;
    case 8:
      (void)xm.BIN_shr_scan();
      break;
    case 9:
      (void)xm.BIN_lon_scan();
      break;
    case 10:
      (void)xm.check_file(xmap_type_binary, k_versions, nullptr, nullptr);
      break;
    case 11:
      (void)xm.check_file(xmap_type_text, k_versions, (code & 0x10) ? "INSTALLER" : nullptr, &s);
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  s_path = fuzz_setup() + "xmap.bin";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider fdp(data, size);
  std::vector<uint8_t> program;
  const size_t steps = fdp.ConsumeIntegralInRange<size_t>(0, 16);
  for (size_t i = 0; i < steps; ++i) program.push_back(fdp.ConsumeIntegral<uint8_t>());
  const int offset = fdp.ConsumeIntegralInRange<int>(-1, 9000);
  const int length = fdp.ConsumeIntegralInRange<int>(-1, 9000);
  const std::vector<uint8_t> file = fdp.ConsumeRemainingBytes<uint8_t>();
  fuzz_write_file(s_path, file.data(), file.size());

  // The whole file: the text header check, then the program until the end
  // of the view (bounded: every step moves the cursor or is a check).
  {
    xmap_class xm(s_path, 0, 0);
    FUZZ_CHECK(xm.is_open());
    FUZZ_CHECK(xm.size() == file.size());
    static const int k_versions[] = {1000, 1004, 0};
    std::string rest;
    (void)xm.check_file(xmap_type_text, k_versions, "INSTALLER", &rest);
    check_view(xm);
    if (!program.empty()) {
      for (size_t i = 0; i < 4 * file.size() + 64 && !xm.at_end(); ++i) {
        step(xm, program[i % program.size()]);
        check_view(xm);
      }
    }
  }

  // A window of the file, mapped at an offset the granularity does not
  // divide: the view must hold exactly the bytes asked for.
  {
    xmap_class xm(s_path, offset, length);
    FUZZ_CHECK(xm.is_open());
    check_view(xm);
    const size_t off = offset < 0 ? 0 : static_cast<size_t>(offset);
    if (xm.begin != nullptr && xm.size() > 0 && off < file.size()) {
      const size_t want = length <= 0 ? file.size() - off
                                      : std::min(static_cast<size_t>(length), file.size() - off);
      FUZZ_CHECK(static_cast<size_t>(xm.end - xm.cursor) == want);
      FUZZ_CHECK(std::equal(xm.cursor, xm.end, file.begin() + static_cast<std::ptrdiff_t>(off)));
    }
    for (size_t i = 0; i < program.size() * 8 && !xm.at_end(); ++i) {
      step(xm, program[i % program.size()]);
      check_view(xm);
    }
  }
  return 0;
}
