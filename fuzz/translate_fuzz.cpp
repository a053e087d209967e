// The translation loader (UTL_translate_load_from) for a language the input
// picks, then lookups, plurals and placeholder filling through the tables it
// built. Whatever the file holds, a lookup returns a text and the loader
// never stops the program.
#include <string>

#include "core/utils/translate.h"
#include "fuzz/fuzz_support.h"

namespace {
std::string s_path;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  s_path = fuzz_setup() + "Lang.txt";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_write_file(s_path, data, size);
  unsigned sum = 0;
  for (size_t i = 0; i < size; ++i) sum += data[i];
  const int lang = 1 + static_cast<int>(sum % 7);  // 3 (Russian) uses the genitive table
  UTL_translate_load_from(lang, s_path);

  static const char* const k_texts[] = {
      "Hello", "Cancel", "%1:count% files", "Install %1:name% to %2:folder%", "", " ", "a"};
  for (const char* t : k_texts) {
    const std::string normal = UTL_translate_string(t, 0);
    const std::string genitive = UTL_translate_string(t, 1);
    (void)UTL_string_sub(normal, "ONE", "%2:x%", "three");
    (void)UTL_string_sub(genitive, "%1:self%");
  }
  for (int n : {0, 1, 2, 3, 5, 11, 21, 22, 112, -1})
    (void)UTL_string_sub(UTL_translate_plural(n, "%1:count% file", "%1:count% files"),
                         std::to_string(n));
  // The file's own first entry, looked up by its English side.
  const std::string text(reinterpret_cast<const char*>(data), size);
  const size_t split = text.find("====");
  if (split != std::string::npos) {
    const size_t line = text.rfind('\n', split);
    const size_t from = line == std::string::npos ? 0 : line + 1;
    (void)UTL_translate_string(text.substr(from, split - from), 0);
  }
  UTL_translate_clear();
  FUZZ_CHECK(UTL_translate_string("Hello", 0) == "Hello");
  return 0;
}
