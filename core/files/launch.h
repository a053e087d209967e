// Starting other programs and ejecting the install disc.
//
// launch_app starts another program by path and, when that works, ends this
// one: either through the orderly shut-down (the installed simulator, from the
// last screen) or at once (the copy of the installer that a run from the disc
// places in a private temporary folder). eject_dvd unmounts and ejects the disc
// that holds a path once its files have been copied.
//
// Programs are started with an argument vector, never through a shell, and do
// not inherit this process's descriptors beyond standard input, output and
// error.
// Threads: main thread only. Ready once the shell has set app_path.
#pragma once

#include <spawn.h>

#include <string>

#include "core/files/err_code.h"

// The settings every program this one starts gets: no blocked signals, every
// signal at its default action (a child must not inherit an ignored SIGPIPE),
// a session of its own, and no descriptor beyond standard input, output and
// error; standard input from /dev/null when asked, standard output onto
// `stdout_fd` when it is not -1. Owns the attributes and file actions, so
// every return path frees them. Any thread.
struct FILE_spawn_setup {
  posix_spawnattr_t attr;
  posix_spawn_file_actions_t actions;

  FILE_spawn_setup(bool stdin_from_null, int stdout_fd);
  ~FILE_spawn_setup();
  FILE_spawn_setup(const FILE_spawn_setup&) = delete;
  FILE_spawn_setup& operator=(const FILE_spawn_setup&) = delete;
};

// Starts the program at `path` (one trailing "/" dropped, made full against
// app_path) with the two arguments "-path" and `arg`, or with none when `arg`
// is empty; writes "Launching: <path> with <arg>" to the log stream first.
// On success it does not return: with `finish` non-zero the framework shuts
// down in order (MACIBM_finishup(1)) and the process exits with status 0; with
// `finish` zero the process ends at once with status 1, skipping every
// shut-down step and exit handler. Returns -1 when the program could not be
// started, with errno saying why; the caller goes on. `unused` plays no part.
int launch_app(const std::string& path, const std::string& arg, int finish, int unused = 0);

// Unmounts the volume that holds `path` (used as given, not made full) and
// ejects its disc, waiting at most 10 seconds in all; blocks the caller
// meanwhile. Returns the family-4 code of errno when the volume cannot be
// identified, else 0 whatever the outcome ("Unmount failed." or "Eject
// failed." go to standard output, the system's reason to standard error). A
// volume that no device under /dev backs is left alone.
err_code_t eject_dvd(const std::string& path);

// eject_dvd over the mount table in the file `mount_table` with a total budget
// of `budget_ms` milliseconds (eject_dvd: the kernel's table and 10000 ms).
err_code_t eject_dvd_using(const std::string& path, const std::string& mount_table, int budget_ms);

// Platform layer: starts the program at `path` (used as given) with the
// arguments in `argv` (null-terminated; null for none); argv[0] of the new
// process is `path`. True once the program has been executed; on failure
// writes the system's reason to standard error and returns false with errno
// set to it. The new
// process runs in a session of its own and is not waited for.
bool WIN_launch_app(const char* path, const char** argv);
