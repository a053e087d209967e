// Paths, case repair and the system folders.
#include "core/files/paths.h"

#include <dirent.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

std::string app_path;
int g_case_sensitive = 0;

bool is_path_full(const std::string& path) {
  return !path.empty() && path[0] == '/';
}

void set_path_to_full(std::string& path) {
  if (!is_path_full(path)) path.insert(0, app_path);
  if (g_case_sensitive && !path.empty()) {
    // A private buffer sized to the path, so no length is out of reach.
    std::vector<char> buf(path.begin(), path.end());
    buf.push_back('\0');
    findPath(buf.data());
    path.assign(buf.data(), path.size());
  }
}

namespace {

bool ascii_equal_nocase(const char* a, const char* b, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    unsigned char ca = static_cast<unsigned char>(a[i]);
    unsigned char cb = static_cast<unsigned char>(b[i]);
    if (ca >= 'A' && ca <= 'Z') ca = static_cast<unsigned char>(ca + 32);
    if (cb >= 'A' && cb <= 'Z') cb = static_cast<unsigned char>(cb + 32);
    if (ca != cb) return false;
  }
  return true;
}

}  // namespace

bool find_entry_nocase(DIR* dir, char* name, size_t len) {
  while (dirent* e = readdir(dir)) {
    if (std::strlen(e->d_name) == len && ascii_equal_nocase(e->d_name, name, len)) {
      std::memcpy(name, e->d_name, len);
      return true;
    }
  }
  return false;
}

void findPath(char* path) {
  struct stat st;
  if (path == nullptr || path[0] == '\0' || stat(path, &st) == 0) return;
  const size_t len = std::strlen(path);
  size_t start = (path[0] == '/') ? 1 : 0;  // first byte of the current component
  std::string folder;
  while (start <= len) {
    size_t stop = start;
    while (stop < len && path[stop] != '/') ++stop;
    const size_t comp_len = stop - start;
    if (start == 0)
      folder = ".";
    else if (start == 1 && path[0] == '/')
      folder = "/";
    else
      folder.assign(path, start - 1);  // the text before the "/" preceding the component

    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) return;
    const bool found = find_entry_nocase(dir, path + start, comp_len);
    closedir(dir);
    if (!found || stop >= len) return;
    start = stop + 1;
  }
}

namespace {

// Mac OS Roman bytes 0x80..0xFF as Unicode code points.
constexpr char16_t k_mac_roman[128] = {
    0x00C4, 0x00C5, 0x00C7, 0x00C9, 0x00D1, 0x00D6, 0x00DC, 0x00E1, 0x00E0, 0x00E2, 0x00E4, 0x00E3,
    0x00E5, 0x00E7, 0x00E9, 0x00E8, 0x00EA, 0x00EB, 0x00ED, 0x00EC, 0x00EE, 0x00EF, 0x00F1, 0x00F3,
    0x00F2, 0x00F4, 0x00F6, 0x00F5, 0x00FA, 0x00F9, 0x00FB, 0x00FC, 0x2020, 0x00B0, 0x00A2, 0x00A3,
    0x00A7, 0x2022, 0x00B6, 0x00DF, 0x00AE, 0x00A9, 0x2122, 0x00B4, 0x00A8, 0x2260, 0x00C6, 0x00D8,
    0x221E, 0x00B1, 0x2264, 0x2265, 0x00A5, 0x00B5, 0x2202, 0x2211, 0x220F, 0x03C0, 0x222B, 0x00AA,
    0x00BA, 0x03A9, 0x00E6, 0x00F8, 0x00BF, 0x00A1, 0x00AC, 0x221A, 0x0192, 0x2248, 0x2206, 0x00AB,
    0x00BB, 0x2026, 0x00A0, 0x00C0, 0x00C3, 0x00D5, 0x0152, 0x0153, 0x2013, 0x2014, 0x201C, 0x201D,
    0x2018, 0x2019, 0x00F7, 0x25CA, 0x00FF, 0x0178, 0x2044, 0x20AC, 0x2039, 0x203A, 0xFB01, 0xFB02,
    0x2021, 0x00B7, 0x201A, 0x201E, 0x2030, 0x00C2, 0x00CA, 0x00C1, 0x00CB, 0x00C8, 0x00CD, 0x00CE,
    0x00CF, 0x00CC, 0x00D3, 0x00D4, 0xF8FF, 0x00D2, 0x00DA, 0x00DB, 0x00D9, 0x0131, 0x02C6, 0x02DC,
    0x00AF, 0x02D8, 0x02D9, 0x02DA, 0x00B8, 0x02DD, 0x02DB, 0x02C7,
};

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// The structural UTF-8 check paths get: lead bytes and continuation bytes
// only; overlong forms pass.
bool is_valid_utf8(const std::string& s) {
  const size_t n = s.size();
  size_t i = 0;
  while (i < n) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    size_t more;
    if (c < 0x80)
      more = 0;
    else if (c >= 0xC0 && c <= 0xDF)
      more = 1;
    else if (c >= 0xE0 && c <= 0xEF)
      more = 2;
    else if (c >= 0xF0 && c <= 0xF7)
      more = 3;
    else
      return false;
    ++i;
    for (size_t k = 0; k < more; ++k, ++i) {
      if (i >= n) return false;
      const unsigned char cc = static_cast<unsigned char>(s[i]);
      if (cc < 0x80 || cc > 0xBF) return false;
    }
  }
  return true;
}

}  // namespace

void set_path_to_right_dirchars(std::string& path) {
  if (path.empty()) return;
  if (!is_valid_utf8(path)) {
    std::string utf8;
    for (const char ch : path) {
      if (ch == '\0') break;
      const unsigned char c = static_cast<unsigned char>(ch);
      append_utf8(utf8, c < 0x80 ? c : k_mac_roman[c - 0x80]);
    }
    path.swap(utf8);
    if (path.empty()) return;
  }
  for (char& c : path)
    if (c == '\\' || c == ':') c = '/';
}

std::string FILE_get_dir_part(const std::string& path) {
  if (path.size() < 2) return std::string();
  const size_t slash = path.rfind('/', path.size() - 2);
  if (slash == std::string::npos) return std::string();
  return path.substr(0, slash + 1);
}

std::vector<std::string> FILE_split_path(const std::string& path) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t stop = path.find('/', start);
    if (stop == std::string::npos) {
      parts.push_back(path.substr(start));
      return parts;
    }
    parts.push_back(path.substr(start, stop - start));
    start = stop + 1;
  }
}

namespace {

// A folder named by the environment: absolute, without trailing "/" (a lone
// "/" stays). Empty when the variable is unset, empty or relative.
std::string env_folder(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || v[0] != '/') return std::string();
  std::string s(v);
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

std::string home_folder() {
  std::string home = env_folder("HOME");
  if (!home.empty()) return home;
  if (const passwd* pw = getpwuid(getuid());
      pw != nullptr && pw->pw_dir != nullptr && pw->pw_dir[0] == '/') {
    home = pw->pw_dir;
    while (home.size() > 1 && home.back() == '/') home.pop_back();
    return home;
  }
  return "/";
}

bool is_dir(const std::string& p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// XDG_DESKTOP_DIR from user-dirs.dirs: a quoted value that is either absolute
// or begins "$HOME/" (the only forms the file allows), without a NUL byte.
std::string xdg_desktop_dir(const std::string& home) {
  std::string cfg = env_folder("XDG_CONFIG_HOME");
  if (cfg.empty()) cfg = home + "/.config";
  std::ifstream in(cfg + "/user-dirs.dirs");
  std::string line, found;
  while (std::getline(in, line)) {
    size_t i = line.find_first_not_of(" \t");
    if (i == std::string::npos || line.compare(i, 16, "XDG_DESKTOP_DIR=") != 0) continue;
    std::string v = line.substr(i + 16);
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t' || v.back() == '\r')) v.pop_back();
    if (v.size() < 2 || v.front() != '"' || v.back() != '"') continue;
    v = v.substr(1, v.size() - 2);
    // A NUL byte would silently cut the path short where it is used: such a
    // value is refused like any other malformed line.
    if (v.find('\0') != std::string::npos) continue;
    if (v.compare(0, 6, "$HOME/") == 0)
      v = home + v.substr(5);
    else if (v == "$HOME")
      v = home;
    else if (v.empty() || v[0] != '/')
      continue;
    found = v;  // the last assignment wins, as in a shell
  }
  while (found.size() > 1 && found.back() == '/') found.pop_back();
  return found;
}

std::string desktop_folder() {
  const std::string home = home_folder();
  std::string d = xdg_desktop_dir(home);
  if (!d.empty() && is_dir(d)) return d;
  d = (home == "/" ? std::string() : home) + "/Desktop";
  if (is_dir(d)) return d;
  return home;
}

}  // namespace

void get_OS_abs_path(int which, std::string& out) {
  if (which == os_dir_app_folder) {
    MACIBM_set_app_path(&out, app_path_folder);
    return;
  }
  if (which == os_dir_app_bundle) {
    MACIBM_set_app_path(&out, app_path_bundle);
    return;
  }
  out.clear();
  std::string folder;
  switch (which) {
    case os_dir_desktop:
    case os_dir_default_apps:
      folder = desktop_folder();
      break;
    case os_dir_temp:
      folder = env_folder("TMPDIR");
      if (folder.empty()) folder = "/tmp";
      break;
    case os_dir_prefs:
      folder = env_folder("XDG_CONFIG_HOME");
      if (folder.empty()) {
        const std::string home = home_folder();
        folder = (home == "/" ? std::string() : home) + "/.config";
      }
      break;
    default:
      return;
  }
  out = folder == "/" ? folder : folder + "/";
  set_path_to_right_dirchars(out);
}

namespace {

std::string executable_path() {
  std::vector<char> buf(4096);
  for (;;) {
    const ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return std::string();
    if (static_cast<size_t>(n) < buf.size()) return std::string(buf.data(), static_cast<size_t>(n));
    buf.resize(buf.size() * 2);
  }
}

// Whether the volume holding `path` tells names apart by case: flip the case
// of the last letter in the path and see whether the same file answers. With
// no letter to flip the volume is taken as case-sensitive (the usual case on
// Linux).
bool volume_is_case_sensitive(const std::string& path) {
  struct stat a, b;
  if (stat(path.c_str(), &a) != 0) return true;
  std::string flipped = path;
  for (size_t i = flipped.size(); i-- > 0;) {
    char& c = flipped[i];
    if (c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 32);
    } else if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c + 32);
    } else {
      continue;
    }
    if (stat(flipped.c_str(), &b) != 0) return true;
    return !(a.st_dev == b.st_dev && a.st_ino == b.st_ino);
  }
  return true;
}

}  // namespace

void MACIBM_set_app_path(std::string* out, int mode) {
  if (out == nullptr) return;
  std::string exe = executable_path();
  std::string result;
  if (!exe.empty()) {
    const std::string bundle = exe.substr(0, exe.rfind('/'));  // folder holding the executable
    switch (mode) {
      case app_path_executable:
        result = exe;
        break;
      case app_path_bundle:
        result = bundle.empty() ? "/" : bundle;
        break;
      default: {
        const size_t slash = bundle.rfind('/');
        result = slash == std::string::npos ? "/" : bundle.substr(0, slash + 1);
        break;
      }
    }
  }
  set_path_to_right_dirchars(result);
  *out = result;
  // Resource lookups call this on any thread while others read the flag:
  // once it is set there is nothing to learn, so it is never written again.
  if (!result.empty() && g_case_sensitive == 0 && volume_is_case_sensitive(result))
    g_case_sensitive = 1;
}
