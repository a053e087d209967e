#include "core/files/paths.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "files_fixture.h"
#include "support/scoped_env.h"

namespace {

using skr_test::scoped_env;

// Entries of a folder in the order the file system gives them.
std::vector<std::string> listed(const std::string& folder) {
  std::vector<std::string> out;
  DIR* d = opendir(folder.c_str());
  while (dirent* e = d ? readdir(d) : nullptr) out.push_back(e->d_name);
  if (d) closedir(d);
  return out;
}

TEST(Paths, IsPathFull) {
  EXPECT_FALSE(is_path_full(""));
  EXPECT_TRUE(is_path_full("/"));
  EXPECT_FALSE(is_path_full("a/b"));
  EXPECT_TRUE(is_path_full("/a/b"));
}

TEST(Paths, FolderPart) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {{"/a/b/c", "/a/b/"}, {"/a/b/c/", "/a/b/"}, {"c", ""},     {"c/", ""},
               {"/", ""},           {"/c", "/"},          {"a/b", "a/"}, {"", ""}};
  for (const auto& c : cases) EXPECT_EQ(FILE_get_dir_part(c.in), c.out) << c.in;
}

// Every separator splits, so the empty components stay for the callers that
// refuse them (manifest paths, zip entries) and "." and ".." come back as
// they are.
TEST(Paths, SplitKeepsEveryComponent) {
  using parts = std::vector<std::string>;
  const struct {
    const char* in;
    parts out;
  } cases[] = {
      {"", {""}},
      {"a", {"a"}},
      {"a/b/c", {"a", "b", "c"}},
      {"/a", {"", "a"}},
      {"a/", {"a", ""}},
      {"/", {"", ""}},
      {"a//b", {"a", "", "b"}},
      {"//", {"", "", ""}},
      {"./../a/..", {".", "..", "a", ".."}},
      {"..a/b..", {"..a", "b.."}},
  };
  for (const auto& c : cases) EXPECT_EQ(FILE_split_path(c.in), c.out) << c.in;
}

TEST_F(files_test, FullPathOnCaseInsensitiveVolumeTouchesNoDisk) {
  app_path = "/Apps/";
  g_case_sensitive = 0;
  const struct {
    const char* in;
    const char* out;
  } cases[] = {{"Resources/x.png", "/Apps/Resources/x.png"}, {"/tmp/x", "/tmp/x"}, {"", "/Apps/"}};
  for (const auto& c : cases) {
    std::string p = c.in;
    set_path_to_full(p);
    EXPECT_EQ(p, c.out);
  }
}

TEST_F(files_test, CaseRepairAgainstTheDisk) {
  mkdirs(dir + "Apps/Resources");
  write(dir + "Apps/Resources/X.png", "x");
  app_path = dir;
  g_case_sensitive = 1;

  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"apps/resources/x.png", "Apps/Resources/X.png"},
      {"apps/resources/new.txt", "Apps/Resources/new.txt"},  // repaired as far as the disk goes
      {"APPS/nothing/resources", "Apps/nothing/resources"},  // stops at the first miss
      {"Apps/Resources/X.png", "Apps/Resources/X.png"},
  };
  for (const auto& c : cases) {
    std::string p = c.in;
    set_path_to_full(p);
    EXPECT_EQ(p, dir + c.out) << c.in;
    std::string abs = dir + c.in;  // absolute paths are repaired the same way
    set_path_to_full(abs);
    EXPECT_EQ(abs, dir + c.out) << c.in;
  }
}

TEST_F(files_test, CaseRepairTakesTheFirstListedMatchNotTheExactOne) {
  mkdirs(dir + "readme");
  mkdirs(dir + "README");
  mkdirs(dir + "Readme2");
  std::string first;
  for (const std::string& n : listed(dir))
    if (n == "readme" || n == "README") {
      first = n;
      break;
    }
  ASSERT_FALSE(first.empty());
  g_case_sensitive = 1;
  app_path = dir;
  for (const char* request : {"Readme/missing.txt", "readme/missing.txt", "README/missing.txt"}) {
    std::string p = request;
    set_path_to_full(p);
    EXPECT_EQ(p, dir + first + "/missing.txt") << request;
  }
  // An existing path is left exactly as it is.
  std::string p = "README";
  set_path_to_full(p);
  EXPECT_EQ(p, dir + "README");
}

TEST_F(files_test, CaseRepairOfPathsBeyondFiveHundredBytes) {
  const std::string part(120, 'D');
  std::string rel;
  for (int i = 0; i < 5; ++i) rel += part + std::to_string(i) + "/";
  mkdirs(dir + rel);
  write(dir + rel + "File.TXT", "deep");
  std::string request = dir;
  for (char c : rel + "file.txt")
    request += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  ASSERT_GT(request.size(), 600u);
  g_case_sensitive = 1;
  set_path_to_full(request);
  EXPECT_EQ(request, dir + rel + "File.TXT");
}

TEST(Paths, FindPathOnRelativePathsStartsAtTheWorkingFolder) {
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  char tmpl[] = "/tmp/skr_findpath_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  ASSERT_EQ(chdir(tmpl), 0);
  mkdir("Sub", 0755);
  char path[] = "sub/x";
  findPath(path);
  EXPECT_STREQ(path, "Sub/x");
  ASSERT_EQ(chdir(cwd), 0);
  std::filesystem::remove_all(tmpl);
}

TEST(Paths, RightDirchars) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"", ""},
      {"C:\\data\\file", "C//data/file"},  // each separator byte on its own
      {"a/b:c", "a/b/c"},
      {"\x8A", "\xC3\xA4"},                // Mac OS Roman a-umlaut
      {"Caf\xC3\xA9:x", "Caf\xC3\xA9/x"},  // valid UTF-8 kept
      {"\xC0\xAF", "\xC0\xAF"},            // overlong form passes the check
      {"\xF8", "\xC2\xAF"},                // 0xF8 never starts a sequence: Mac OS Roman macron
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},   // four-byte sequence
      {"\xE2\x82", "\xE2\x80\x9A\xC3\x87"},       // cut sequence: whole text read as Mac OS Roman
      {std::string("a\0\x8A", 3), "a"},           // Mac OS Roman text ends at the first NUL
      {std::string("\0\x8A", 2), std::string()},  // nothing before the NUL
      {"\xDB\\", "\xE2\x82\xAC/"},                // euro sign, then the separator
  };
  for (const auto& c : cases) {
    std::string s = c.in;
    set_path_to_right_dirchars(s);
    EXPECT_EQ(s, c.out);
  }
}

TEST_F(files_test, SystemFolders) {
  mkdirs(dir + "home/MyDesk");
  mkdirs(dir + "cfg");
  write(dir + "cfg/user-dirs.dirs",
        "# comment\nXDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\nXDG_DESKTOP_DIR=\"$HOME/MyDesk\"\n");
  scoped_env home("HOME", (dir + "home").c_str());
  scoped_env cfg("XDG_CONFIG_HOME", (dir + "cfg/").c_str());
  scoped_env tmp("TMPDIR", (dir + "t").c_str());

  std::string out = "junk";
  get_OS_abs_path(os_dir_desktop, out);
  EXPECT_EQ(out, dir + "home/MyDesk/");
  std::string apps;
  get_OS_abs_path(os_dir_default_apps, apps);
  EXPECT_EQ(apps, out);
  get_OS_abs_path(os_dir_temp, out);
  EXPECT_EQ(out, dir + "t/");
  get_OS_abs_path(os_dir_prefs, out);
  EXPECT_EQ(out, dir + "cfg/");
  get_OS_abs_path(6, out);
  EXPECT_EQ(out, "");
  get_OS_abs_path(-1, out);
  EXPECT_EQ(out, "");
}

TEST_F(files_test, SystemFolderFallbacks) {
  mkdirs(dir + "home");
  scoped_env home("HOME", (dir + "home").c_str());
  scoped_env cfg("XDG_CONFIG_HOME", nullptr);
  scoped_env tmp("TMPDIR", nullptr);
  std::string out;
  get_OS_abs_path(os_dir_desktop, out);
  EXPECT_EQ(out, dir + "home/");  // no user-dirs file and no Desktop folder
  mkdirs(dir + "home/Desktop");
  get_OS_abs_path(os_dir_desktop, out);
  EXPECT_EQ(out, dir + "home/Desktop/");
  get_OS_abs_path(os_dir_temp, out);
  EXPECT_EQ(out, "/tmp/");
  get_OS_abs_path(os_dir_prefs, out);
  EXPECT_EQ(out, dir + "home/.config/");
  // A desktop named in user-dirs.dirs that does not exist falls back too.
  mkdirs(dir + "home/.config");
  write(dir + "home/.config/user-dirs.dirs", "XDG_DESKTOP_DIR=\"$HOME/Gone\"\n");
  get_OS_abs_path(os_dir_desktop, out);
  EXPECT_EQ(out, dir + "home/Desktop/");
  // A value holding a NUL byte is refused, not cut short at it (which would
  // name the folder "My"); an earlier good line stands.
  mkdirs(dir + "home/My");
  mkdirs(dir + "home/MyDesk");
  write(dir + "home/.config/user-dirs.dirs",
        std::string("XDG_DESKTOP_DIR=\"$HOME/MyDesk\"\nXDG_DESKTOP_DIR=\"$HOME/My\0Evil\"\n", 63));
  get_OS_abs_path(os_dir_desktop, out);
  EXPECT_EQ(out, dir + "home/MyDesk/");
  write(dir + "home/.config/user-dirs.dirs", std::string("XDG_DESKTOP_DIR=\"/\0tmp\"\n", 24));
  get_OS_abs_path(os_dir_desktop, out);
  EXPECT_EQ(out, dir + "home/Desktop/");
}

TEST(Paths, ApplicationPathsComeFromTheExecutable) {
  char exe[4096];
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  ASSERT_GT(n, 0);
  const std::string exe_path(exe, static_cast<size_t>(n));
  const std::string bundle = exe_path.substr(0, exe_path.rfind('/'));
  const std::string folder = bundle.substr(0, bundle.rfind('/') + 1);

  const int saved = g_case_sensitive;
  g_case_sensitive = 0;
  std::string out;
  MACIBM_set_app_path(&out, app_path_executable);
  EXPECT_EQ(out, exe_path);
  MACIBM_set_app_path(&out, app_path_bundle);
  EXPECT_EQ(out, bundle);
  EXPECT_NE(out.back(), '/');
  MACIBM_set_app_path(&out, app_path_folder);
  EXPECT_EQ(out, folder);
  EXPECT_EQ(out.back(), '/');
  EXPECT_EQ(g_case_sensitive, 1);  // the build tree lives on a case-sensitive Linux volume

  std::string via_os;
  get_OS_abs_path(os_dir_app_folder, via_os);
  EXPECT_EQ(via_os, folder);
  get_OS_abs_path(os_dir_app_bundle, via_os);
  EXPECT_EQ(via_os, bundle);
  g_case_sensitive = saved;
}

}  // namespace
