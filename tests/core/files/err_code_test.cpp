/*
 * Checks the packed error codes, which keep a source family in the top four bits and that source's
 * own number in the low 28 bits, sign-extended from bit 27, and the text error_str gives for each.
 * The table covers every family, with codes that have a sentence and codes that fall back to the
 * form "Error family:number". The transfer family is checked against libcurl's own strings rather
 * than fixed text. The packing itself is pinned with literal values, so any change to the layout
 * shows as a mismatch.
 */
#include "core/files/err_code.h"

#include <cerrno>
#include <string>

#include <curl/curl.h>
#include <gtest/gtest.h>

namespace {

// One row pairs a packed code with the whole string error_str must return. The two are compared
// exactly, so a change of one character fails the row.
struct text_case_t {
  err_code_t code;
  const char* text;
};

// One or more codes of every family, with the exact sentence expected.
const text_case_t k_text_cases[] = {
    {0, ""},
    // errno, by Linux number
    {0x40000002, "No such file or directory"},
    {err_from_errno(EPERM),
     "Operation not permitted. Perhaps you do not have access to a directory or file system"},
    {err_from_errno(EACCES),
     "Permission denied. Perhaps you do not have access to a directory or file system"},
    {err_from_errno(ENOSPC), "No space left on device. Perhaps your hard drive is full"},
    {err_from_errno(EROFS), "The destination file system is read-only"},
    {err_from_errno(EXDEV), "Cross-device link"},           // two file systems, as rename says
    {0x40000000 | 39, "Directory not empty"},               // ENOTEMPTY on Linux
    {0x40000000 | 11, "Resource temporarily unavailable"},  // EAGAIN on Linux
    {0x40000000 | 35, "Resource deadlock avoided"},         // EDEADLK on Linux
    {0x40000000 | 36, "File name too long"},
    {0x40000000 | 84, "Wide character encoding error"},
    {0x40000000 | 40, "Too many levels of links"},  // ELOOP on Linux
    {err_from_errno(ETXTBSY), "The file is a program that is running. Quit it and try again"},
    {err_from_errno(EDQUOT), "Disk quota exceeded. Your share of the disk is used up"},
    {err_from_errno(EOPNOTSUPP), "The file system does not support this operation"},
    {err_from_errno(ESTALE), "Stale file handle. The network volume lost track of the file"},
    {err_from_errno(EUCLEAN), "The file system is damaged and needs to be checked"},
    {err_from_errno(ENOTCONN), "The volume is no longer connected"},
    {err_from_errno(ENOMEDIUM), "No disc in the drive"},
    {0x40000000 | 66, "Error 4:66"},  // the other system's ENOTEMPTY is not one here
    {err_from_errno(ECANCELED), "Error 4:125"},
    {err_make(4, -5), "Error 4:-5"},
    // zip reader
    {0x5FFFFF9C, "end of zip archive"},
    {err_make(5, -105), "zip CRC error"},
    {err_make(5, -102), "zlib param error"},
    {err_make(5, -101), "Error 5:-101"},
    // the extraction's own numbers read as the program's own do
    {ERR_ZIP_CANNOT_OPEN, "We were unable to open a zip file. It may be missing or damaged"},
    {ERR_ZIP_SHORT_READ,
     "We were unable to read from a zip file (short-read error). It may be missing or damaged"},
    {err_make(5, 20003), "Error 5:20003"},
    // own numbers
    {err_make(7, 20001), "We were unable to open a zip file. It may be missing or damaged"},
    {err_make(7, 20007),
     "We were unable to connct to the network due to an internal reconnect error"},
    {err_make(7, 20008), "We wre unable to connect to the network due to a bad state error"},
    {ERR_OWN_CORRUPT_CONTENTS, "The downloaded file has corrupt contents."},
    {ERR_OWN_NOT_PLAIN_FILE, "Not a plain file. A link, a pipe or a device is never written to"},
    {ERR_OWN_ZIP64_UNREADABLE,
     "The downloaded zip file gives the sizes or places of its entries in a form (ZIP64) that "
     "this system's unzip library cannot read."},
    {ERR_OWN_LEADS_OUT,
     "The path lies beneath a link that leads out of the installation folder, and such a link is "
     "never followed. Move what the link leads to back into the installation folder and try "
     "again"},
    {ERR_OWN_LINK_LEADS_OUT,
     "The link's target does not lie inside the installation folder, by its own path or through "
     "a link already in the folder, and such a link is never made. Downloading again cannot "
     "change this: remove any link of your own on its way and try again, or report the release "
     "to its publisher"},
    {ERR_OWN_OTHER_NAMES,
     "A file with another name (a hard link), which may be a file kept outside the installation. "
     "Such a file is never written into."},
    {err_make(7, 20013), "Error 7:20013"},
    {err_make(7, 20015), "Error 7:20015"},
    // 7-Zip
    {err_make(6, 0x70057), "7-zip internal invalid argument"},
    {err_make(6, 0x4001), "7-zip unimplemented operation"},
    {err_make(6, 2), "Error 6:2"},
    // file manager
    {ERR_DUPLICATE_FILE_NAME, "duplicate file name"},
    {err_make(3, -5000), "You have insufficient privileges for this operation"},
    {err_make(3, -55), "Error 3:-55"},
    // families without texts
    {err_make(2, 404), "Error 2:404"},
    {0x00000005, "Error 0:5"},
    {err_make(8, 1), "Error 8:1"},
    {err_make(15, 1), "Error 15:1"},
    {0xF8000000, "Error 15:-134217728"},
};

// EXPECT_EQ keeps going after a mismatch, so one run reports every wrong text in the table.
TEST(ErrCode, TextOfEveryFamily) {
  for (const text_case_t& c : k_text_cases) {
    // The code is printed in hex so that its first digit is the family: 0x5FFFFF9C reads as family
    // 5.
    SCOPED_TRACE(testing::Message() << std::hex << "code 0x" << c.code);
    EXPECT_EQ(error_str(c.code), c.text);
  }
}

// The texts of family 1 are libcurl's, so the expected strings are asked of curl_easy_strerror
// instead of being written out.
TEST(ErrCode, TransferLibraryGivesItsOwnText) {
  EXPECT_EQ(error_str(err_make(1, CURLE_COULDNT_RESOLVE_HOST)),
            curl_easy_strerror(CURLE_COULDNT_RESOLVE_HOST));
  // A bare 28 shows that the number reaches libcurl unchanged; the test holds it equal to
  // CURLE_OPERATION_TIMEDOUT.
  EXPECT_EQ(error_str(err_make(1, 28)), curl_easy_strerror(CURLE_OPERATION_TIMEDOUT));
  EXPECT_NE(error_str(err_make(1, 6)).find("resolve"), std::string::npos);
  // Numbers libcurl does not know, negative ones included, get its unknown text.
  EXPECT_EQ(error_str(err_make(1, 9999)), curl_easy_strerror(CURL_LAST));
  // -3 survives the packing: its low 28 bits are 0xFFFFFFD, which err_number sign-extends back to
  // -3 before the lookup.
  EXPECT_EQ(error_str(err_make(1, -3)), curl_easy_strerror(CURL_LAST));
}

TEST(ErrCode, BuildAndSplit) {
  // Worked packing: -100 is 0xFFFFFF9C, and its low 28 bits 0xFFFFF9C under family 5 give
  // 0x5FFFFF9C. Splitting that code returns 5 and -100.
  EXPECT_EQ(err_make(5, -100), 0x5FFFFF9Cu);
  EXPECT_EQ(err_family(0x5FFFFF9C), 5u);
  EXPECT_EQ(err_number(0x5FFFFF9C), -100);
  EXPECT_EQ(err_make(4, 0), 0u);  // a zero result is success, not family 4
  EXPECT_EQ(err_from_errno(0), 0u);
  EXPECT_EQ(err_from_errno(ENOENT), 0x40000002u);
  EXPECT_EQ(ERR_FILE_EXISTS, 0x40000011u);
  // This is family 3 with low bits 0xFFFFFD0, which is number -48 after sign extension.
  EXPECT_EQ(ERR_DUPLICATE_FILE_NAME, 0x3FFFFFD0u);
  // This is family 5 with number 0x4E21, that is 20001, which the table shows reading like family
  // 7's 20001.
  EXPECT_EQ(ERR_ZIP_CANNOT_OPEN, 0x50004E21u);
  EXPECT_EQ(err_family(0xF0000001), 15u);
  EXPECT_EQ(err_number(0x47FFFFFF), 0x07FFFFFF);
  // Bit 27 is the sign: 0x07FFFFFF is the largest positive number a code holds, and 0x08000000
  // already reads as -134217728, as the table expects of 0xF8000000.
  EXPECT_EQ(err_number(0x48000000), -0x08000000);
  // Only the low 28 bits of the source's result are kept.
  EXPECT_EQ(err_make(2, 0x7FFFFFFF), 0x2FFFFFFFu);
  // With no argument, err_from_errno reads the current errno, so EEXIST packs to the same
  // 0x40000011 as ERR_FILE_EXISTS.
  errno = EEXIST;
  EXPECT_EQ(err_from_errno(), 0x40000011u);
}

}  // namespace
