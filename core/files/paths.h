// Paths and system folders.
//
// Every file is named by a UTF-8 path with "/" as the only separator. A path
// that does not begin with "/" is relative to `app_path`, the folder that
// holds the application bundle. On a case-sensitive volume each path is
// matched against the disk ignoring ASCII case, so files named in one case by
// the program and in another on disk are still found.
//
// Ready once the shell has filled `app_path` (MACIBM_set_app_path with mode 2)
// at start-up; no file may be touched before that. The globals are written
// once on the main thread then only read, so every function here may be
// called from any thread.
#pragma once

#include <dirent.h>

#include <cstddef>
#include <string>
#include <vector>

// Folder that holds the application bundle, ending in "/". Written once at
// start-up (main thread), read by every thread afterwards.
extern std::string app_path;

// Non-zero when the volume holding the application is case-sensitive; paths
// are then repaired against the disk. Set at start-up, never cleared.
extern int g_case_sensitive;

// Which folder get_OS_abs_path returns.
enum os_dir_type {
  os_dir_app_folder = 0,    // folder holding the bundle, ending in "/" (= app_path)
  os_dir_app_bundle = 1,    // the bundle itself, no trailing "/"
  os_dir_desktop = 2,       // the user's desktop folder
  os_dir_default_apps = 3,  // resolves to the desktop as well
  os_dir_temp = 4,          // the temporary folder
  os_dir_prefs = 5          // the user's preferences folder
};

// What MACIBM_set_app_path fills in.
enum app_path_type {
  app_path_executable = 0,  // the executable file inside the bundle
  app_path_bundle = 1,      // the bundle (the folder holding the executable), no trailing "/"
  app_path_folder = 2       // the folder holding the bundle, ending in "/"
};

// True when the path is not empty and begins with "/".
bool is_path_full(const std::string& path);

// Makes the path absolute in place (app_path in front of a relative or empty
// path), then, when g_case_sensitive is set, repairs its case against the
// disk. Paths of any length are handled.
void set_path_to_full(std::string& path);

// Repairs in place the case of each component of a NUL-terminated path
// against the names on disk; the text keeps its length. An existing path is
// left alone; otherwise components are matched from the left, the first
// entry (in the folder's own order) equal ignoring ASCII case wins, and the
// walk stops at the first component with no match or whose folder cannot be
// read.
void findPath(char* path);

// One step of findPath: reads the open folder `dir` on from where it stands,
// in the order the system lists it, for the first entry whose name equals
// the `len` bytes at `name` ignoring ASCII case, and copies that entry's
// spelling over them. False (the bytes unchanged) when none matches.
bool find_entry_nocase(DIR* dir, char* name, size_t len);

// Makes the text valid UTF-8 (text that is not is read as Mac OS Roman) and
// turns every "\" and ":" into "/", in place.
void set_path_to_right_dirchars(std::string& path);

// Replaces `out` with the folder's absolute path: values 0 and 2..5 end in
// "/", 1 has none, anything else gives "". Reads the environment; any thread.
//   2, 3  the XDG desktop folder (user-dirs.dirs), else ~/Desktop, else $HOME
//   4     $TMPDIR, else /tmp
//   5     $XDG_CONFIG_HOME, else ~/.config
void get_OS_abs_path(int which, std::string& out);

// Fills `out` with the application's own location (see app_path_type), in
// UTF-8 with "/" separators. The bundle is the folder holding the executable.
// Every call also checks whether the volume holding the path is
// case-sensitive and, when it is, sets g_case_sensitive to 1.
void MACIBM_set_app_path(std::string* out, int mode);

// The folder part of a path: up to and including the last "/" standing before
// the final character ("/a/b/c" and "/a/b/c/" both give "/a/b/"); "" when
// there is none.
std::string FILE_get_dir_part(const std::string& path);

// The components of `path` between its "/" separators, in order, the empty
// ones kept: "a//b/" gives "a", "", "b", ""; "/a" gives "", "a"; "" gives one
// "". Nothing is resolved: "." and ".." come back as they are, for the caller
// to refuse or to walk, and a caller to whom "a//b" is "a/b" skips the empty
// ones.
std::vector<std::string> FILE_split_path(const std::string& path);
