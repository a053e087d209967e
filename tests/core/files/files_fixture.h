// Shared helpers for the core/files tests: a real temporary folder per test,
// removed afterwards, and the path globals saved and restored around it.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "core/files/paths.h"

class files_test : public testing::Test {
 protected:
  static constexpr const char* kDirVariable = "SKR_FILES_TEST_DIR";
  std::string dir;  // the temporary folder, ending in "/"

  void SetUp() override {
    saved_app_path_ = app_path;
    saved_case_ = g_case_sensitive;
    // A death-test child started afresh ("threadsafe" style) runs the test
    // again from its start: it works in its parent's folder, handed down in
    // its environment, since it ends without removing a folder of its own.
    if (const char* parent = std::getenv(kDirVariable)) {
      dir = parent;
      return;
    }
    const char* t = std::getenv("TMPDIR");
    std::string tmpl = std::string(t != nullptr && t[0] == '/' ? t : "/tmp") + "/skr_files_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir = tmpl + "/";
    setenv(kDirVariable, dir.c_str(), 1);
  }

  void TearDown() override {
    app_path = saved_app_path_;
    g_case_sensitive = saved_case_;
    unsetenv(kDirVariable);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }

 public:
  // Writes a file, making its folders first.
  static void write(const std::string& path, const std::string& bytes) {
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    ASSERT_TRUE(out.good()) << path;
  }

  static std::string read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }

  static bool exists_nofollow(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
  }

  static void mkdirs(const std::string& path) { std::filesystem::create_directories(path); }

 private:
  std::string saved_app_path_;
  int saved_case_ = 0;
};
