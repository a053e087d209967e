// File operations: copy, delete, rename, make folders, test for files,
// folders and links, list a folder in a fixed order, copy or delete a tree,
// measure a volume, and read or write a whole file keeping it out of the
// system's cache.
//
// Every path goes through set_path_to_full first, so relative (to app_path)
// and absolute paths work alike. Failures come back as err_code_t: 0 success,
// otherwise family 4 with the errno of the failing call, unless a function
// says otherwise. Nothing here keeps state, so any thread may call these on
// different files at the same time. Ready once app_path is set.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/files/err_code.h"

// Listing filter passed to opensave_getitems, and the kind recorded for each
// entry.
typedef int file_type_t;
enum : file_type_t {
  file_type_file = 0,       // kind: a file (anything not a folder)
  file_type_folder = 1,     // kind: a folder
  file_filter_visible = 0,  // filter: every entry except names beginning with "."
  file_filter_all = 2       // filter: every entry
};
// Filters 3..20 select simulator file kinds by extension (3 .acf, 4 .afl,
// 5 .wpn, 6 .obj, 7 .wav, 8 .sit, 9 .rep, 10 .txt, 11 .fms, 12 .fdr, 13 .bmp
// and .png, 16 *.inst (and .acf), 17 .pss, 20 .ixn) with the folders that lead
// to them; 19 lists the command table under the path, 18 lists nothing.
// Nothing in the installer uses them.

// Copies one file's bytes, then its permission bits (mode & 0777; also after
// a failed copy; only onto a regular file). Either file failing to open gives
// 0x40000002. Copying a file onto itself leaves it as it is and returns 0. A
// FIFO, socket or device as the source gives the EINVAL code; nothing blocks.
[[nodiscard]] err_code_t copy_file(const std::string& src, const std::string& dst);

// Removes a file or link (unlink), or an empty folder when the path ends in
// "/" (rmdir). An empty path gives 0x40000002 without touching the disk.
[[nodiscard]] err_code_t delete_file(const std::string& path);

// Renames folder + old_name to folder + new_name.
[[nodiscard]] err_code_t rename_file(const std::string& folder, const std::string& old_name,
                                     const std::string& new_name);

// Creates one folder, mode 0755 (one trailing "/" dropped first); parents are
// not created. An existing folder gives 0x40000011.
[[nodiscard]] err_code_t make_folder(const std::string& path);

// Folder test following links; one trailing "/" is dropped first.
bool dir_exists(const std::string& path);

// True when the path (links followed) exists and is not a folder.
bool file_exists(const std::string& path);

// True when the path itself is a symbolic link; `target`, when not null and
// the path is a link, receives the link's text (at most 499 bytes).
bool is_sim_link(const std::string& path, std::string* target);

// Lists the folder `path` (which must end in "/": otherwise the fatal alert)
// into parallel vectors of names and kinds (0 file, 1 folder, links
// followed) and returns the count. Filter 0 hides names beginning with ".",
// filter 2 shows everything; "." and ".." never show; names holding "\", ":"
// or "/" are logged and skipped, as are entries whose status cannot be read
// (dangling links). Sorted by bytes as signed values with A-Z folded to
// lower case. A folder that cannot be opened gives 0 and empty vectors.
int opensave_getitems(const std::string& path, file_type_t filter, std::vector<std::string>& names,
                      std::vector<file_type_t>& kinds);

// The listing order of opensave_getitems applied to parallel vectors: an
// exchange sort (for each i from 1, each j below i, swap when name i sorts
// below name j) comparing bytes as signed values with A-Z folded to lower
// case, a prefix before the longer name. Not stable: names that differ only
// in case end where the procedure leaves them.
void FILE_sort_listing(std::vector<std::string>& names, std::vector<file_type_t>& kinds);

// Copies a file, or a folder with everything under it. A link to a file is
// copied as a file with the target's bytes; any other link (to a folder,
// dangling) is copied as a link with the same text, so cycles end. Stops at
// the first failure and returns it. A folder is never copied into itself or
// below itself (family-4 EINVAL, nothing made).
[[nodiscard]] err_code_t copy_file_recursive(const std::string& src, const std::string& dst);

// Copies the folder `src` with everything under it into a new private folder
// made inside `temp_folder` (mkdtemp, mode 0700, named "skyrend_copy_" and
// six random characters); the copy is <private folder><name>. Nothing of the
// copy is ever reached through a link, and every file, folder and link is
// created new (O_CREAT | O_EXCL | O_NOFOLLOW, mkdirat, symlinkat) beneath the
// private folder, so nothing that stood in the temporary folder before can be
// overwritten, followed or run. Folders of the copy are 0700, files keep
// their permission bits (less the umask), links are copied as links; other
// kinds (devices, FIFOs, sockets) are refused with EINVAL. On success
// `private_folder` is the new folder, ending in "/"; on failure whatever was
// made is removed, `private_folder` is empty and the first failure returned.
[[nodiscard]] err_code_t copy_folder_to_private_temp(const std::string& src,
                                                     const std::string& temp_folder,
                                                     const std::string& name,
                                                     std::string& private_folder);

// The private folder, ending in "/", of a copy that copy_folder_to_private_temp
// made of a folder inside `temp_folder`, when `copied` (with or without a
// trailing "/") is that copy: the folder holding it is named "skyrend_copy_"
// and six more characters, lies directly in `temp_folder` (the same folder,
// however spelled), and is a folder of this user, not a link, with mode
// 0700. Empty for anything else. Only looks; changes nothing.
std::string private_temp_copy_holding(const std::string& copied, const std::string& temp_folder);

// Deletes the folder `path` (ending in "/") with everything under it. Links
// are removed as links, never followed, so nothing outside the tree is
// touched; a path that is itself a link loses only the link. Stops at the
// first failure and returns it; what was deleted before stays deleted.
[[nodiscard]] err_code_t recursive_delete_folder(const std::string& path);

// Size and free space of the volume holding the path's folder part, bytes;
// the free space is what this user may fill (blocks held back for the
// superuser do not count). The last component is dropped even after a
// trailing "/", so a folder still to be made can be measured. Either pointer
// may be null. On failure the out-values are left alone.
[[nodiscard]] err_code_t get_free_space(const std::string& path, uint64_t* total_bytes,
                                        uint64_t* free_bytes);

// Writes `bytes` as the whole file (created or truncated, mode 0660), looping
// over partial writes; any shortfall is an error, never success. The pages
// are then dropped from the system's cache.
[[nodiscard]] err_code_t FILE_buffer_to_disk_uncached(const std::string& path,
                                                      const std::vector<char>& bytes);

// Reads the whole regular file into `bytes`, looping over partial reads, and
// drops its pages from the system's cache. On any failure `bytes` ends empty
// with no capacity. A folder, FIFO or device is refused (EISDIR / EINVAL).
[[nodiscard]] err_code_t FILE_disk_to_buffer_uncached(const std::string& path,
                                                      std::vector<char>& bytes);

// The permission bits a file created now gets when `mode` is asked for (by
// an archive, say): mode & 0777, so never set-id or sticky, less what the
// process's file-creation mask forbids, as open() and mkdir() would give. An
// archive thus never makes a file group- or world-writable against the mask;
// the execute bits it asks for stay. The mask is read without being changed
// (umask() would race with other threads creating files). Any thread.
mode_t FILE_masked_mode(unsigned mode);

// A fresh name for a temporary file beside the file `name` (a name without
// "/"): ".skr-" + name (cut to 128 bytes, so the whole stays within the 255
// bytes a folder entry may have) + "-" + 6 random hex digits. Each call
// gives another; nothing is created. Any thread.
std::string FILE_temp_name_for(const std::string& name);

// Creates a new file with a FILE_temp_name_for name in the open folder
// `dirfd` (O_EXCL, private 0600, never through a link), open for reading
// and writing. Returns its descriptor and sets `tmp` to its name, or -1 with
// errno set. Any thread.
int FILE_create_temp_at(int dirfd, const std::string& name, std::string& tmp);

// The names of the entries of the open folder `dirfd` (without "." and
// ".."), in the order the folder lists them; none when it cannot be listed.
// `dirfd` stays open and its offset untouched. Any thread.
std::vector<std::string> FILE_names_at(int dirfd);

// Removes each of `names` in the open folder `dirfd` that is not a folder:
// a link itself, never what it leads to. Failures are passed over (what is
// left is left). Any thread.
void FILE_remove_plain_entries_at(int dirfd, const std::vector<std::string>& names);

// Whether a result of make_folder is a real failure: false for 0, for
// 0x3FFFFFD0 (duplicate file name) and 0x40000011 (file exists). Shows
// nothing.
bool show_make_dir_err(err_code_t code);

// Whether a failed deletion deserves an alert: never, in this program
// (callers log it instead).
bool show_del_err(err_code_t code);
