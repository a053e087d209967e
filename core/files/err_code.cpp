// Texts of the error codes. The English texts are also the translation keys,
// so they are kept byte for byte as they have always been shown, spelling and
// all; changing one orphans its translations.
#include "core/files/err_code.h"

#include <cerrno>
#include <cstdio>

#include <curl/curl.h>

#include "core/utils/translate.h"

namespace {

struct err_text_t {
  int32_t number;
  const char* text;
};

// Family 7: the program's own numbers. 20013..20015 have no text.
constexpr err_text_t k_own_texts[] = {
    {20001, "We were unable to open a zip file. It may be missing or damaged"},
    {20002,
     "We were unable to read from a zip file (short-read error). It may be missing or damaged"},
    {20003, "We were unable to create a zip file"},
    {20004, "We were unable to write to a zip file. It may be missing or damaged"},
    {20005,
     "We cannot compress a zip file because its source file resource fork is more than 2 GB. The "
     "source file is probably damaged"},
    {20006, "We could not open a file to read from it"},
    {20007, "We were unable to connct to the network due to an internal reconnect error"},
    {20008, "We wre unable to connect to the network due to a bad state error"},
    {20009, "We could not allocate a connection to the network"},
    {20010, "We could not write the incoming file from the web to disk"},
    {20011, "We could not find the server over the network"},
    {20012, "Part of the downloaded zip file is corrupted (the resource fork header is bad)"},
    {20016, "The downloaded file has corrupt contents."},
    {20017,
     "The system's certificate bundle is missing or cannot be read, so secure downloads cannot "
     "be checked. Install the ca-certificates package."},
    {20018, "Not a plain file. A link, a pipe or a device is never written to"},
    {20019,
     "The downloaded zip file gives the sizes or places of its entries in a form (ZIP64) that "
     "this system's unzip library cannot read."},
    {20020,
     "The path lies beneath a link that leads out of the installation folder, and such a link is "
     "never followed. Move what the link leads to back into the installation folder and try "
     "again"},
    {20021,
     "The link's target does not lie inside the installation folder, by its own path or through "
     "a link already in the folder, and such a link is never made. Downloading again cannot "
     "change this: remove any link of your own on its way and try again, or report the release "
     "to its publisher"},
    {20022,
     "A file with another name (a hard link), which may be a file kept outside the installation. "
     "Such a file is never written into."},
};

// Family 6: 7-Zip results.
constexpr err_text_t k_7zip_texts[] = {
    {1, "7-Zip data error"},
    {3, "7-Zip CRC error"},
    {6, "7-Zip archive error"},
    {0x4001, "7-zip unimplemented operation"},
    {0x4005, "7-zip failure"},
    {0x7000E, "7-Zip is out of memory"},
    {0x70057, "7-zip internal invalid argument"},
};

// Family 5: zip reader results, and the extraction's own 20001 (the archive
// cannot be opened) and 20002 (a short read), which a user meets when an
// archive arrives damaged: they read as the program's own numbers do.
constexpr err_text_t k_zip_texts[] = {
    {-100, "end of zip archive"},
    {-102, "zlib param error"},
    {-103, "bad zip file"},
    {-104, "zlib internal error"},
    {-105, "zip CRC error"},
    {20001, "We were unable to open a zip file. It may be missing or damaged"},
    {20002,
     "We were unable to read from a zip file (short-read error). It may be missing or damaged"},
};

// Family 4: errno. Keyed by the symbolic names so each text keeps its meaning
// whatever number this system gives the name.
constexpr err_text_t k_errno_texts[] = {
    {EPERM,
     "Operation not permitted. Perhaps you do not have access to a directory or file system"},
    {ENOENT, "No such file or directory"},
    {ESRCH, "No such process"},
    {EINTR, "Interrupted system call"},
    {EIO, "Input/output error"},
    {ENXIO, "Device not configured"},
    {E2BIG, "Argument list too long"},
    {ENOEXEC, "Exec format error"},
    {EBADF, "Bad file descriptor"},
    {ECHILD, "No child processes"},
    {EDEADLK, "Resource deadlock avoided"},
    {ENOMEM, "Out of memory"},
    {EACCES, "Permission denied. Perhaps you do not have access to a directory or file system"},
    {EFAULT, "Bad address"},
    {EBUSY, "Device busy"},
    {EEXIST, "File exists"},
    {EXDEV, "Cross-device link"},
    {ENODEV, "Operation not supported by device"},
    {ENOTDIR, "Not a directory"},
    {EISDIR, "Is a directory"},
    {EINVAL, "Invalid argument"},
    {ENFILE, "Too many open files in system"},
    {EMFILE, "Too many open files"},
    {ENOTTY, "Inappropriate ioctl for device"},
    {EFBIG, "File too large"},
    {ENOSPC, "No space left on device. Perhaps your hard drive is full"},
    {ESPIPE, "Illegal seek"},
    {EROFS, "The destination file system is read-only"},
    {EMLINK, "Too many links"},
    {EPIPE, "Broken pipe"},
    {EDOM, "Numerical argument out of domain"},
    {ERANGE, "Result too large"},
    {EAGAIN, "Resource temporarily unavailable"},
    {ENAMETOOLONG, "File name too long"},
    {ENOTEMPTY, "Directory not empty"},
    {ENOLCK, "No locks available"},
    {ENOSYS, "Function not implemented"},
    {EILSEQ, "Wide character encoding error"},
    // What the file operations of an install, the checks of a location and
    // the reads of the install disc can answer besides, each a sentence a
    // user can read.
    {ETXTBSY, "The file is a program that is running. Quit it and try again"},
    {ELOOP, "Too many levels of links"},
    {EDQUOT, "Disk quota exceeded. Your share of the disk is used up"},
    {EOPNOTSUPP, "The file system does not support this operation"},
    {ESTALE, "Stale file handle. The network volume lost track of the file"},
    {EUCLEAN, "The file system is damaged and needs to be checked"},
    {ENOTCONN, "The volume is no longer connected"},
    {ENOMEDIUM, "No disc in the drive"},
};

// Family 3: classic Mac OS file-manager results. Nothing here produces them.
constexpr err_text_t k_macos_texts[] = {
    {-33, "Directory is full"},
    {-34, "The disk is full"},
    {-35, "no such volume"},
    {-36, "An internal I/O error occurred"},
    {-37, "bad name"},
    {-38, "file not open"},
    {-39, "end of file"},
    {-40, "position error"},
    {-41, "Memory is full"},
    {-42, "Too many files open"},
    {-43, "File not found"},
    {-44, "A disk is write protected"},
    {-45, "File locked"},
    {-46, "Hard disk is locked"},
    {-47, "A file is in use by another application"},
    {-48, "duplicate file name"},
    {-49, "File already open with write permissions by another application"},
    {-50, "param err"},
    {-51, "refnum error"},
    {-52, "get file position error"},
    {-53, "A needed volume is offline"},
    {-54, "Permissions error - perhaps you do not have access to a directory"},
    {-56, "no such drive"},
    {-57, "Not a macintosh disk"},
    {-60, "bad master directory block"},
    {-61, "Write permissions error - perhaps you do not have enough access to a directory"},
    {-108, "Out of memory (memory is full)"},
    {-120, "directory not found"},
    {-5000, "You have insufficient privileges for this operation"},
};

template <size_t N>
const char* find_text(const err_text_t (&table)[N], int32_t number) {
  for (const err_text_t& row : table)
    if (row.number == number) return row.text;
  return nullptr;
}

const char* table_text(uint32_t family, int32_t number) {
  switch (family) {
    case ERR_FAMILY_MACOS:
      return find_text(k_macos_texts, number);
    case ERR_FAMILY_ERRNO:
      return find_text(k_errno_texts, number);
    case ERR_FAMILY_ZIP:
      return find_text(k_zip_texts, number);
    case ERR_FAMILY_7ZIP:
      return find_text(k_7zip_texts, number);
    case ERR_FAMILY_OWN:
      return find_text(k_own_texts, number);
    default:
      return nullptr;
  }
}

// The one place where a table text is put into the active language.
std::string translated(const char* english) {
  return UTL_translate_string(english, 0);
}

}  // namespace

std::string error_str(err_code_t code) {
  if (code == 0) return std::string();
  const uint32_t family = err_family(code);
  const int32_t number = err_number(code);
  if (const char* text = table_text(family, number)) return translated(text);
  if (family == ERR_FAMILY_CURL) {
    // Numbers libcurl does not know all read "Unknown error"; CURL_LAST stands
    // for them so no out-of-range value is cast to the enumeration.
    const CURLcode cc =
        (number >= 0 && number < CURL_LAST) ? static_cast<CURLcode>(number) : CURL_LAST;
    return std::string(curl_easy_strerror(cc));
  }
  char buf[40];
  std::snprintf(buf, sizeof buf, "Error %d:%d", static_cast<int>(family), static_cast<int>(number));
  return std::string(buf);
}
