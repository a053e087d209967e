// A private temporary folder for one test, removed with everything in it when
// the test ends. Made inside the process's scratch folder
// (support/scratch_dir.h), so that the folders of death-test children go too.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/scratch_dir.h"

class temp_folder {
 public:
  temp_folder() {
    const std::string made = skr_test::make_scratch_folder();
    EXPECT_FALSE(made.empty());
    if (!made.empty()) dir_ = made + "/";
  }
  ~temp_folder() {
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }
  temp_folder(const temp_folder&) = delete;
  temp_folder& operator=(const temp_folder&) = delete;

  // Absolute path of `name` inside the folder.
  std::string path(const std::string& name) const { return dir_ + name; }
  const std::string& dir() const { return dir_; }

  // Writes `bytes` exactly (no line end added) and returns the file's path.
  std::string write(const std::string& name, const std::string& bytes) const {
    std::ofstream f(path(name), std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    EXPECT_TRUE(f.good());
    return path(name);
  }

 private:
  std::string dir_;
};
