// The DDS header reader (TEX_load_dds): the level chain it accepts is handed
// to the texture object straight from the mapping, so every byte of it must
// lie inside the file. The chain is then flipped (with gamma) in a copy, as
// the texture object does before it uploads.
#include <GL/gl.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "core/OGL/colr.h"
#include "core/TEX/TEX_image.h"
#include "fuzz/fuzz_support.h"

namespace {
std::string s_path;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  s_path = fuzz_setup() + "image.dds";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_write_file(s_path, data, size);
  xmap_class src(s_path, 0, 0);
  FUZZ_CHECK(src.is_open());
  const unsigned char* level0 = nullptr;
  TEX_image_desc desc{};
  float gamma = 0;
  if (!TEX_load_dds(s_path, src, &level0, &desc, &gamma)) {
    FUZZ_CHECK(level0 == nullptr);
    return 0;
  }
  FUZZ_CHECK(gamma == 1.8f || gamma == 2.2f);
  const int64_t need = TEX_bytes_needed_for_image64(desc);
  FUZZ_CHECK(need > 0);
  FUZZ_CHECK(level0 >= src.begin && need <= src.end - level0);
  unsigned char* copy = static_cast<unsigned char*>(std::malloc(static_cast<size_t>(need)));
  if (copy == nullptr) return 0;
  std::memcpy(copy, level0, static_cast<size_t>(need));
  (void)TEX_flip_y(desc, copy, gamma == 1.8f ? colr.gamma_18 : nullptr);
  std::free(copy);
  return 0;
}
