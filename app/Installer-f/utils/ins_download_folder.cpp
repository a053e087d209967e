/*
 * Makes, recognises and sweeps the private download folders. A new folder's name is built from the
 * prefix, this process's id and a template that mkdtemp fills in. The sweep reads names back with
 * ins_download_folder_name, keeps only those whose process is gone, and checks each candidate
 * twice: once by its name, once through the folder actually opened.
 */
#include "app/Installer-f/utils/ins_download_folder.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "core/files/fd_holder.h"
#include "core/files/file_ops.h"
#include "core/utils/log.h"

namespace {

constexpr const char* k_prefix = "skr_info_";
// Must equal the length of k_prefix ("skr_info_" has 9 characters).
constexpr size_t k_prefix_size = 9;
// A longer digit run stops here, so the next character is a digit rather than '_' and the name is
// refused.
constexpr size_t k_max_pid_digits = 10;

std::string folder_or_tmp(const std::string& temp) {
  if (temp.empty()) return "/tmp/";
  return temp.back() == '/' ? temp : temp + "/";
}

bool is_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Whether the process `pid` is gone: only "no such process" says so (a
// process of another user's, EPERM, is there).
bool process_gone(long pid) {
  return kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

}  // namespace

bool ins_download_folder_name(const std::string& name, long* pid) {
  if (name.compare(0, k_prefix_size, k_prefix) != 0) return false;
  size_t p = k_prefix_size;
  long value = 0;
  while (p < name.size() && name[p] >= '0' && name[p] <= '9' &&
         p - k_prefix_size < k_max_pid_digits)
    value = value * 10 + (name[p++] - '0');
  // For "skr_info_123_ab12CD", p stops at 12 on the '_', and the size, 19, equals 12 + 1 + 6, so
  // it passes.
  if (p == k_prefix_size || p >= name.size() || name[p] != '_' || name.size() != p + 1 + 6)
    return false;
  for (size_t i = p + 1; i < name.size(); ++i)
    if (!is_alnum(name[i])) return false;
  // Names with no digits or all zeros give 0 and are refused.
  if (value <= 0) return false;
  if (pid != nullptr) *pid = value;
  return true;
}

err_code_t ins_make_download_folder(const std::string& temp, std::string& path) {
  path.clear();
  const std::string tmpl =
      folder_or_tmp(temp) + k_prefix + std::to_string(static_cast<long>(getpid())) + "_XXXXXX";
  // mkdtemp rewrites the X's in place, so it needs a writable, NUL-terminated copy.
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (mkdtemp(buf.data()) == nullptr) return err_from_errno();
  path = std::string(buf.data()) + "/";
  return 0;
}

int ins_sweep_download_folders(const std::string& temp) {
  const std::string folder = folder_or_tmp(temp);
  fd_holder at(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (at.fd < 0) return 0;
  int removed = 0;
  for (const std::string& name : FILE_names_at(at.fd)) {
    long pid = 0;
    if (!ins_download_folder_name(name, &pid) || !process_gone(pid)) continue;
    struct stat st;
    // Read without following links: links, non-folders and other users' folders are skipped.
    if (fstatat(at.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode) ||
        st.st_uid != geteuid())
      continue;
    // Opened without following a link, and still the folder looked at.
    fd_holder inside(openat(at.fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat opened;
    // A folder swapped in after the fstatat has a different device or inode and is left alone.
    if (inside.fd < 0 || fstat(inside.fd, &opened) != 0 || opened.st_dev != st.st_dev ||
        opened.st_ino != st.st_ino)
      continue;
    // Only non-folders are removed, so a folder still holding one makes the unlinkat fail and
    // stays.
    FILE_remove_plain_entries_at(inside.fd, FILE_names_at(inside.fd));
    if (unlinkat(at.fd, name.c_str(), AT_REMOVEDIR) == 0) {
      ++removed;
      skyrend_log_write(2, "INS", "Removed the download folder %s%s left by an earlier run.\n",
                        folder.c_str(), name.c_str());
    }
  }
  return removed;
}
