// The installed-copies registry and the install disc.
//
// Every installation the installer makes is recorded as one line in the text
// file "skyrend_install_10.txt" in the user's preferences folder, so later
// runs (and the product's updater) find the existing copies. The registry
// only grows: lines are never removed or changed, and folders that no longer
// exist are skipped when it is read. A new line is added by writing the whole
// registry anew beside it and renaming it over the old one, so a full disk
// or a crash never leaves a cut-off line.
//
// A copy whose install (a demo install, an update, or the finishing of a copy
// so marked) has not finished holds the mark file k_unfinished_mark_name in
// its folder: made (and flushed to disk) before the install writes its first
// file and removed only once the install is complete, so a copy left by a killed installer or a
// power cut is still known as unfinished on the next run. Such a copy is registered like any other
// but is not one of the installed copies: it is offered to be finished, never run. The mark names
// the release the install was of (the demo, the final or the beta release), the one to finish the
// copy with: an update leaves files of the release it fetched. Marks written before they named
// their release (empty, or the one sentence they all held) are the demo
// release's, the only release a copy could be left unfinished by then, unless
// the copy's files say otherwise (the finishing pages judge that); a mark
// that cannot be read names nothing. A mark is read as outside input, to a
// small bound.
//
// The install disc is a mounted volume named exactly "SKYREND10" whose folder
// the caller's test accepts (the installer's test looks for its marker file).
// When the program itself runs from inside such a volume, that volume is the
// disc: another volume of the same name mounted before it is not.
//
// The registry's and the disc's calls report no failures to the caller: a
// missing preferences folder or registry, or no disc, give an empty list, no
// new line or an empty path, with a line in the log where it helps. Marking
// a copy and removing its mark return the code of their failure.
// Threads: main thread only.
#pragma once

#include <string>
#include <vector>

#include "core/files/err_code.h"
#include "core/installer/ins_catalog.h"

// Name of the registry file inside the preferences folder.
inline constexpr const char* k_registry_file_name = "skyrend_install_10.txt";

// Volume name of the install disc (case-sensitive).
inline constexpr const char* k_install_disc_name = "SKYREND10";

// Longest folder path the registry holds, in bytes. Longer lines written by
// something else are skipped whole when reading, and longer folders are
// refused when registering.
inline constexpr size_t k_registry_max_path = 2047;

// Name of the mark file of an unfinished copy, in the copy's folder. It holds
// a backslash, which no path of a release manifest may hold, so no file of
// the release (nor a name of another case) can be taken for it.
inline constexpr const char* k_unfinished_mark_name = ".skyrend_install\\unfinished";

// Empties `copies`, then appends, in file order, every registered folder that
// exists now and is not marked unfinished. Duplicates in the file give
// duplicates in the list. The registered folders that hold the mark (their
// last install has not finished) go, in file order, to `unfinished` when it
// is given (emptied first).
void UTL_locate_all_skyrends(std::vector<std::string>& copies,
                             std::vector<std::string>* unfinished = nullptr);

// The path of the mark file of the copy in `folder` (with or without a
// closing "/").
std::string UTL_unfinished_mark_path(const std::string& folder);

// Marks the copy in `folder` (ending in "/", existing) as unfinished by an
// install of `release`: the mark file is created (or rewritten) naming that
// release, and it and the folder's entry are flushed to stable storage
// before this returns. Never waits on what stands in the mark's place and
// writes only a file that is the copy's alone (a plain file with one name,
// or a new one): a folder there gives EISDIR, a file with other names (a
// hard link, which may be a file outside the copy) ERR_OWN_OTHER_NAMES,
// anything else ERR_OWN_NOT_PLAIN_FILE (a FIFO, a socket, a device, a
// symbolic link wherever it leads), and is left as it was, nothing written
// into it. 0 or the code of the failure.
// `folder` is opened by its path: for a copy no install holds. An install
// marks the folder it holds open with UTL_mark_unfinished_at.
[[nodiscard]] err_code_t UTL_mark_unfinished(const std::string& folder, ins_release_t release);

// Removes the mark of `folder` and flushes the folder's entries. A copy
// without the mark is left as it is (0). 0 or the code of the failure.
// `folder` is opened by its path, as by UTL_mark_unfinished.
[[nodiscard]] err_code_t UTL_clear_unfinished(const std::string& folder);

// True when `folder` holds the mark (whatever stands in its place): its last
// install has not finished.
bool UTL_is_unfinished(const std::string& folder);

// The same three beneath the open folder `folder_fd` (a descriptor of the
// copy's folder, O_PATH or readable, which the caller keeps): the mark is
// the entry of that name in the folder the descriptor holds, wherever that
// folder lies now and whatever its path names meanwhile; no path is opened.
// An install holds its folder open from before its mark is made until its
// mark is removed, so a folder renamed or replaced by a link meanwhile has
// no other copy's mark made, told or removed through it.
[[nodiscard]] err_code_t UTL_mark_unfinished_at(int folder_fd, ins_release_t release);
[[nodiscard]] err_code_t UTL_clear_unfinished_at(int folder_fd);
bool UTL_is_unfinished_at(int folder_fd);

// What the mark of `folder` says of the release its unfinished install was
// of.
enum class UTL_mark_says_t {
  named,    // the mark names the release
  older,    // an empty mark, or one written before marks named their
            // release: the demo release's unless the copy says otherwise
  nothing,  // no mark, or one that cannot be read as this program writes
            // them (not written by it, longer than any it writes, or not a
            // plain file of its own, as the mark's writer takes one)
};

struct UTL_mark_release_t {
  UTL_mark_says_t says = UTL_mark_says_t::nothing;
  // The release named (named); the demo otherwise.
  ins_release_t release = ins_release_t::demo;
};

// Reads the mark of `folder`: the release its unfinished install was of, as
// the mark names it. A mark that says nothing and is there is logged with
// the reason; the others are read silently.
UTL_mark_release_t UTL_unfinished_release(const std::string& folder);

// Appends `folder` as a new line unless a line equal to it (byte for byte,
// after cutting the line at its first CR, LF or NUL) is already there. A
// folder holding CR, LF or NUL, or longer than k_registry_max_path, is refused
// with a log line: it could not be read back as the one line it must be.
void UTL_register_skyrend(const std::string& folder);

// The caller's test of a candidate disc: the volume's folder (ending in "/");
// non-zero accepts it.
typedef int (*UTL_dvd_accept_fn)(const std::string& volume_root);

// The folder (ending in "/") of the install disc: the mounted volume named
// "SKYREND10" that holds this program's executable (the innermost one when
// such volumes lie inside one another) when `accept` accepts it; otherwise
// the first other volume of that name that `accept` accepts, in the system's
// mount order; "" when none. The volume the program runs from is offered
// first and never twice.
std::string UTL_locate_dvd(UTL_dvd_accept_fn accept);

// The same over the mount table in the file `mount_table` (the kernel's
// mountinfo format), for the program at the absolute path `program` ("" for
// one on no volume of that name), so that tests can give their own table.
std::string UTL_locate_dvd_in(const std::string& mount_table, UTL_dvd_accept_fn accept,
                              const std::string& program);
