// Preparing the installation: its folders before an install, and deleting
// the files a release no longer has.
//
// Every folder made and every file deleted goes through the installation
// folder held open since make_dirs (ins_beneath.h): its parent folder is
// resolved beneath that open folder (links inside the installation are
// followed, a link that leads out of it is refused) and the entry itself is
// made or removed there, never by a path opened again. So neither a hostile
// or careless link nor a destination renamed and replaced meanwhile can make
// the installer create or remove anything elsewhere on the machine.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/Installer-f/utils/ins_beneath.h"
#include "app/Installer-f/utils/ins_install.h"
#include "app/Installer-f/utils/ins_state.h"
#include "core/files/fd_holder.h"
#include "core/files/file_ops.h"
#include "core/installer/ins_catalog.h"
#include "core/ui/alert.h"
#include "core/utils/log.h"
#include "core/utils/translate.h"

namespace {

// Whether the folder `rel` (relative, no trailing "/") holds an entry a
// listing shows (opensave_getitems with file_filter_visible): a name not
// beginning with "." whose status can be read, links followed. Listed
// through the folder opened beneath the held installation folder; a folder
// that cannot be listed holds none.
bool has_visible_entry(const ins_install_root& root, const std::string& rel) {
  err_code_t error = 0;
  fd_holder at(root.open_folder_at(rel, error));
  if (at.fd < 0) return false;
  fd_holder listing(openat(at.fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (listing.fd < 0) return false;
  DIR* dir = fdopendir(listing.fd);
  if (dir == nullptr) return false;
  listing.fd = -1;  // the listing owns it now
  bool found = false;
  while (const dirent* e = readdir(dir)) {
    const std::string name = e->d_name;
    // Names a listing passes over: hidden ones, and those holding a folder
    // separator of some system.
    if (name.empty() || name[0] == '.' || name.find_first_of("\\:/") != std::string::npos) continue;
    struct stat st;
    if (fstatat(dirfd(dir), name.c_str(), &st, 0) != 0) continue;
    found = true;
    break;
  }
  closedir(dir);
  return found;
}

// Makes the folder `rel` (relative, no trailing "/") beneath the held
// installation folder when its parent lies inside it. Returns 0, the
// folder's own code (EEXIST for one already there), or the refusal.
err_code_t make_inside(const ins_install_root& root, const std::string& rel) {
  if (root.open_error() != 0) return root.open_error();
  return root.make_folder_at(rel);
}

// Whether `name` is a temporary file of the writer stage, a name
// FILE_temp_name_for gave: ".skr-" + the file's name (its first 128 bytes) +
// "-" + six hex digits, or a spool's private name on a file system without
// unnamed files (".skr-spool-" + six); any six ASCII letters or digits are
// taken. One is left behind only when the process ended between creating and
// renaming or removing it.
bool is_writer_temp_name(const std::string& name) {
  if (name.size() < 5 + 1 + 1 + 6 || name.compare(0, 5, ".skr-") != 0 ||
      name[name.size() - 7] != '-')
    return false;
  for (size_t i = name.size() - 6; i < name.size(); ++i) {
    const char c = name[i];
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

// Removes the writer's temporary files left in the folder `rel` (relative,
// "" for the installation) by an install that was interrupted: listed and
// removed through the folder opened beneath the held installation folder.
void sweep_writer_temps(const ins_install_root& root, const std::string& rel) {
  err_code_t error = 0;
  fd_holder at(root.open_folder_at(rel, error));
  if (at.fd < 0) return;
  std::vector<std::string> names = FILE_names_at(at.fd);
  std::erase_if(names, [](const std::string& name) { return !is_writer_temp_name(name); });
  FILE_remove_plain_entries_at(at.fd, names);
}

// Moves the real folder `name` of the folder `rel` aside as "_" + `name`,
// beneath the held installation folder; a link of that name is left.
void move_real_folder_aside(const ins_install_root& root, const std::string& rel,
                            const std::string& name) {
  err_code_t error = 0;
  fd_holder at(root.open_folder_at(rel, error));
  struct stat st;
  if (at.fd < 0 || fstatat(at.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
      S_ISLNK(st.st_mode))
    return;
  (void)renameat(at.fd, name.c_str(), at.fd, ("_" + name).c_str());
}

// Working folders of the product, made by every install (relative, parents
// first).
constexpr const char* k_work_folders[] = {
    "Output",    "Output/FMS plans",  "Output/logbooks", "Output/replays", "Output/situations",
    "Resources", "Output/preferences"};

// The folders (full paths ending in "/") that the installation keeps whatever
// is deleted: the working folders and every folder above a file the release
// still has and the user keeps or is about to receive. A folder of these may
// be empty right now (make_dirs made it for files the pipeline has not
// written yet); removing it would make those writes fail.
std::set<std::string> folders_in_use(const std::string& dest) {
  std::set<std::string> keep;
  for (const char* w : k_work_folders) keep.insert(dest + w + "/");
  for (const file_history_struct& h : sim_info.files) {
    if (h.versions.empty()) continue;
    const file_version_struct& cur = h.versions.back();
    if (cur.signature == "GONE" || cur.to_delete) continue;
    if (!cur.to_install && !ins_is_wanted(h)) continue;
    const std::string& p = cur.path;
    for (size_t slash = p.find('/'); slash != std::string::npos; slash = p.find('/', slash + 1))
      keep.insert(dest + p.substr(0, slash + 1));
  }
  return keep;
}

// Tests only: runs after each folder make_dirs makes for the files.
std::atomic<void (*)()> s_after_folder_hook{nullptr};
// Tests only: runs once make_dirs holds the installation folder.
std::atomic<void (*)()> s_after_hold_hook{nullptr};

void log_deletion(const std::string& path, err_code_t code) {
  const std::string text = code != 0 ? error_str(code) : std::string();
  skyrend_log_write(skyrend_log_info, "INS", "Deleting file %s: %s\n",
                    skyrend_log_escape(path).c_str(), text.c_str());
}

}  // namespace

void make_dir_error(const std::string& path, err_code_t code) {
  __MACIBM_alert(0,
                 UTL_translate_string(
                     "I am unable to install or update Skyrend. An error occurred while creating "
                     "new folders. Make sure you are installing to a directory that you have "
                     "access to!"),
                 UTL_translate_string("Error: ") + error_str(code),
                 UTL_translate_string("Install Location: ") + dest_dir_path,
                 UTL_translate_string("Install Path:") + path, alert_warning, __FILE__, __LINE__);
}

err_code_t make_dirs(const std::function<err_code_t(const ins_install_root&)>& first) {
  if (dest_dir_path.empty()) {
    // No destination chosen: nothing sensible can be made.
    const err_code_t code = err_from_errno(EINVAL);
    make_dir_error(dest_dir_path, code);
    return code;
  }

  // The folders on the way to the destination, the destination last.
  const std::string dest = ins_full_folder_path(dest_dir_path);
  const std::string d = dest.substr(0, dest.size() - 1);
  size_t pos = d.find('/');
  for (;;) {
    const size_t stop = pos == std::string::npos ? std::string::npos : d.find('/', pos + 1);
    const std::string prefix = stop == std::string::npos ? d : d.substr(0, stop);
    if (!prefix.empty()) {
      const err_code_t code = make_folder(prefix);
      if (show_make_dir_err(code)) {
        make_dir_error(prefix, code);
        return code;
      }
    }
    if (stop == std::string::npos) break;
    pos = stop;
  }

  // The installation folder is opened once, before any folder beneath it is
  // made, and held until the install that follows ends: everything below is
  // made through it, never by a path from the root. Held from here; a
  // failure below lets it go again.
  ins_install_state& state = g_install_state;
  state.s_root = std::make_shared<const ins_install_root>(dest);
  const std::shared_ptr<const ins_install_root> held = ins_install_folder();
  const ins_install_root& root = *held;
  if (root.open_error() != 0) {
    state.s_root.reset();
    make_dir_error(dest_dir_path, root.open_error());
    return root.open_error();
  }
  if (const auto hook = s_after_hold_hook.load()) hook();
  if (first) {
    if (const err_code_t code = first(root)) {
      state.s_root.reset();
      return code;
    }
  }

  // Every folder a file to install needs; byte order puts parents first.
  std::set<std::string> folders;
  for (const file_history_struct& h : sim_info.files) {
    if (h.versions.empty() || !h.versions.back().to_install || !ins_is_wanted(h)) continue;
    std::string p = h.versions.back().path;
    for (size_t slash = p.rfind('/'); slash != std::string::npos; slash = p.rfind('/')) {
      p.erase(slash);
      if (!p.empty()) folders.insert(p);
    }
  }
  for (const std::string& f : folders) {
    const err_code_t code = make_inside(root, f);
    if (show_make_dir_err(code)) {
      state.s_root.reset();
      make_dir_error(dest + f, code);
      return code;
    }
    if (const auto hook = s_after_folder_hook.load()) hook();
  }
  // Every file the writer will write lies in one of these folders, so an
  // interrupted install's leftovers go before the new install starts.
  sweep_writer_temps(root, "");
  for (const std::string& f : folders) sweep_writer_temps(root, f);

  // Working folders of the product: a failure is reported and passed over.
  for (const char* w : k_work_folders) {
    const err_code_t code = make_inside(root, w);
    if (show_make_dir_err(code)) make_dir_error(dest + w, code);
  }

  // A plug-in framework whose "Current" or "Resources" is a real folder
  // rather than a link is moved aside so the release's links can take its
  // place. Results are not looked at.
  static const char* const k_frameworks[] = {"Resources/plugins/ZUNO.framework",
                                             "Resources/plugins/ZUNOWidgets.framework"};
  for (const char* fw : k_frameworks)
    move_real_folder_aside(root, std::string(fw) + "/Versions", "Current");
  for (const char* fw : k_frameworks) move_real_folder_aside(root, fw, "Resources");
  return 0;
}

void make_dirs_set_after_folder_hook_for_tests(void (*hook)()) {
  s_after_folder_hook.store(hook);
}

void make_dirs_set_after_hold_hook_for_tests(void (*hook)()) {
  s_after_hold_hook.store(hook);
}

void delete_files() {
  // The folder make_dirs holds for this install; everything below goes
  // through it, so a destination renamed or replaced by a link since then
  // is not followed.
  const std::shared_ptr<const ins_install_root> held = ins_install_folder();
  const ins_install_root& root = *held;
  const std::string& dest = root.full_path();
  // Folders above deleted files, ending in "/"; descending order deletes a
  // sub-folder before its parent. Those still in use are never removed, even
  // when empty (folders_in_use).
  std::set<std::string, std::greater<std::string>> folders;

  auto collect_folders = [&](const std::string& full) {
    std::string f;
    get_path_with_path(f, full);
    while (f.size() > dest.size()) {
      folders.insert(f);
      f.pop_back();
      std::string up;
      get_path_with_path(up, f);
      f = up;
    }
  };

  for (file_history_struct& h : sim_info.files) {
    if (h.versions.empty()) continue;
    file_version_struct& cur = h.versions.back();
    if (!cur.to_delete) {
      // A removed file that is already gone: an update interrupted after
      // deleting it may have left its folder behind, empty.
      if (cur.signature == "GONE" && cur.ondisk_signature == "NONE" && ins_is_wanted(h))
        collect_folders(dest + cur.path);
      continue;
    }
    const std::string full = dest + cur.path;
    const err_code_t code = root.remove_at(cur.path, false);
    log_deletion(full, code);
    collect_folders(full);
    cur.unchanged = 0;
    cur.ondisk_signature = "NONE";
  }

  const std::set<std::string> in_use = folders_in_use(dest);
  for (const std::string& folder : folders) {
    if (in_use.count(folder)) continue;
    // Only a real folder inside the installation: never a link to one (its
    // listing would be of the folder it leads to).
    const std::string rel = folder.substr(dest.size(), folder.size() - dest.size() - 1);
    struct stat st;
    if (root.lstat_at(rel, &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    if (has_visible_entry(root, rel)) continue;
    const err_code_t code = root.remove_at(rel, true);
    // A folder already removed (or never made) is no news.
    if (code == err_from_errno(ENOENT)) continue;
    log_deletion(folder, code);
  }
}
