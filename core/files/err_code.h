// Error codes of the framework and the installer.
//
// Every operation that can fail reports one 32-bit value instead of throwing:
// 0 is success; otherwise the top four bits name the family (where the number
// came from) and the low 28 bits hold that source's own number, read back
// sign-extended from bit 27 so that negative results survive the trip
// (zip result -100 is stored as 0x5FFFFF9C).
//
// Must not: keep state. Everything here may be called from any thread at any
// time, before or after start-up.
#pragma once

#include <cerrno>
#include <cstdint>
#include <string>

// A failure value; 0 is success. Plain unsigned 32 bits so producers in every
// area can build, store and compare codes (and literal codes such as
// 0x40000002) without casts.
typedef uint32_t err_code_t;

// Families (bits 31..28).
enum err_family_t : uint32_t {
  ERR_FAMILY_CURL = 1,   // libcurl CURLcode
  ERR_FAMILY_HTTP = 2,   // HTTP status other than 200
  ERR_FAMILY_MACOS = 3,  // classic Mac OS file-manager result (texts only)
  ERR_FAMILY_ERRNO = 4,  // POSIX errno, Linux numbering
  ERR_FAMILY_ZIP = 5,    // zip reader result, plus the extraction's own 20001/20002
  ERR_FAMILY_7ZIP = 6,   // 7-Zip result (texts only)
  ERR_FAMILY_OWN = 7     // the program's own numbers, from 20001
};

// Builds a code from a source's result. A result of 0 gives 0 (success), so a
// producer never has to special-case it.
constexpr err_code_t err_make(uint32_t family, int32_t result) {
  return result == 0 ? 0u : ((family & 0xFu) << 28) | (static_cast<uint32_t>(result) & 0x0FFFFFFFu);
}

// The family: the code shifted right by 28, 0..15.
constexpr uint32_t err_family(err_code_t code) {
  return code >> 28;
}

// The number, sign-extended from bit 27.
constexpr int32_t err_number(err_code_t code) {
  uint32_t n = code & 0x0FFFFFFFu;
  if (n & 0x08000000u) n |= 0xF0000000u;
  return static_cast<int32_t>(n);
}

// Family-4 code of an errno value (0 gives 0).
constexpr err_code_t err_from_errno(int e) {
  return err_make(ERR_FAMILY_ERRNO, e);
}

// Family-4 code of the calling thread's current errno.
inline err_code_t err_from_errno() {
  return err_from_errno(errno);
}

// Codes with a fixed meaning.
constexpr err_code_t ERR_NO_SUCH_FILE = err_make(ERR_FAMILY_ERRNO, ENOENT);       // 0x40000002
constexpr err_code_t ERR_FILE_EXISTS = err_make(ERR_FAMILY_ERRNO, EEXIST);        // 0x40000011
constexpr err_code_t ERR_DUPLICATE_FILE_NAME = err_make(ERR_FAMILY_MACOS, -48);   // 0x3FFFFFD0
constexpr err_code_t ERR_ZIP_CANNOT_OPEN = err_make(ERR_FAMILY_ZIP, 20001);       // 0x50004E21
constexpr err_code_t ERR_ZIP_SHORT_READ = err_make(ERR_FAMILY_ZIP, 20002);        // 0x50004E22
constexpr err_code_t ERR_OWN_ZIP_SHORT_READ = err_make(ERR_FAMILY_OWN, 20002);    // 0x70004E22
constexpr err_code_t ERR_OWN_CORRUPT_CONTENTS = err_make(ERR_FAMILY_OWN, 20016);  // 0x70004E30
// The system's certificate bundle is missing or cannot be read, so no secure
// transfer can be checked.
constexpr err_code_t ERR_OWN_NO_CA_BUNDLE = err_make(ERR_FAMILY_OWN, 20017);  // 0x70004E31
// A file the program writes in place is something else than a plain file (a
// link, a pipe, a socket or a device), which it never writes to nor waits on.
constexpr err_code_t ERR_OWN_NOT_PLAIN_FILE = err_make(ERR_FAMILY_OWN, 20018);  // 0x70004E32
// A zip entry gives its sizes or its place only in the ZIP64 extra field,
// which the system's zip reader cannot read: no download of that archive can
// be unpacked here.
constexpr err_code_t ERR_OWN_ZIP64_UNREADABLE = err_make(ERR_FAMILY_OWN, 20019);  // 0x70004E33
// A path of the installation leads out of it through a link on its way (or
// a ".." above its top), which is never followed: what lies there is not the
// installation's to read or write. Not EXDEV, whose text speaks of two file
// systems, which this case need not involve.
constexpr err_code_t ERR_OWN_LEADS_OUT = err_make(ERR_FAMILY_OWN, 20020);  // 0x70004E34
// A link of an archive whose target does not lie inside the installation
// folder as the file system would follow it (by its own text, or through a
// link already in the folder): it is never made. The archive itself holds
// it, so no new download changes this.
constexpr err_code_t ERR_OWN_LINK_LEADS_OUT = err_make(ERR_FAMILY_OWN, 20021);  // 0x70004E35
// A file the program writes in place is a plain file with another name too
// (a hard link), which may be a file kept outside the installation: it is
// never written into.
constexpr err_code_t ERR_OWN_OTHER_NAMES = err_make(ERR_FAMILY_OWN, 20022);  // 0x70004E36

// The sentence for a code, for the user or the log:
//   0                     -> "" (untranslated)
//   a code with a text    -> that text in the active language
//   family 1, any number  -> libcurl's own text (curl_easy_strerror), untranslated
//   anything else         -> "Error <family>:<signed number>", untranslated
// Stateless; callable from any thread.
std::string error_str(err_code_t code);
