// Whole-file and piece reads beneath the installation folder: every size
// comes back byte for byte, no page of a file read (nor of its read-ahead)
// is left in the system's cache, and a file cut short or removed while
// read is a failure.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "app/Installer-f/utils/ins_beneath.h"
#include "core/files/fd_holder.h"
#include "support/page_cache.h"
#include "support/scratch_dir.h"

namespace {

// `n` bytes that differ from block to block, so a block read at the wrong
// offset or a tail cut short shows.
std::string body_of(size_t n, uint32_t seed) {
  std::string s(n, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (char& c : s) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 24);
  }
  return s;
}

// Writes `bytes` to `path`, puts them on the disk and asks for the file's
// pages to be dropped (a file system may keep them anyway). Returns 0, or -1
// on a failure.
long write_uncached(const std::string& path, const std::string& bytes) {
  if (!skr_test::write_file(path, bytes) || !skr_test::drop_cached_pages(path)) return -1;
  return 0;
}

using skr_test::cached_pages;

// Sizes around the device's block and page edges, and one larger than the
// pool's buffers.
const size_t k_sizes[] = {0, 1, 511, 512, 513, 4095, 4096, 4097, 65537, (1u << 20) + 3};

TEST(BeneathRead, EverySizeComesBackWhole) {
  skr_test::scratch_dir dir;
  ASSERT_TRUE(dir.ok());
  const ins_install_root root(dir.path());
  ASSERT_EQ(root.open_error(), 0u);
  // One buffer for every file, largest first: room left from a larger file
  // is reused and the length always ends at the file's size.
  std::vector<char> bytes;
  for (size_t i = 0; i < std::size(k_sizes); ++i) {
    const size_t n = k_sizes[std::size(k_sizes) - 1 - i];
    SCOPED_TRACE(n);
    const std::string rel = "f" + std::to_string(n);
    const std::string want = body_of(n, static_cast<uint32_t>(n));
    ASSERT_EQ(write_uncached(dir / rel, want), 0);
    err_code_t error = 0;
    fd_holder f(root.open_regular_at(rel, error));
    ASSERT_GE(f.fd, 0) << error_str(error);
    ASSERT_EQ(ins_install_root::read_open_file(f.fd, bytes), 0u);
    EXPECT_EQ(bytes.size(), n);
    EXPECT_TRUE(std::string(bytes.begin(), bytes.end()) == want);
  }
}

// No page of a file read stays in the cache: neither the pages the read
// brings in nor those a read-ahead asked for before it (as the checksum
// reader asks), whether read in two steps or in one call.
TEST(BeneathRead, NoPageOfAFileReadStaysCached) {
  skr_test::scratch_dir dir;
  ASSERT_TRUE(dir.ok());
  const ins_install_root root(dir.path());
  const std::string want = body_of(3u << 20, 7);
  for (const bool one_call : {false, true}) {
    SCOPED_TRACE(one_call ? "read_file_at" : "read-ahead, then read_open_file");
    const std::string rel = one_call ? "whole.bin" : "advised.bin";
    ASSERT_EQ(write_uncached(dir / rel, want), 0);
    if (cached_pages(dir / rel) != 0)
      GTEST_SKIP() << "this file system keeps the pages of its files cached";
    std::vector<char> bytes;
    if (one_call) {
      ASSERT_EQ(root.read_file_at(rel, bytes), 0u);
    } else {
      err_code_t error = 0;
      fd_holder f(root.open_regular_at(rel, error));
      ASSERT_GE(f.fd, 0) << error_str(error);
      ASSERT_EQ(posix_fadvise(f.fd, 0, 0, POSIX_FADV_WILLNEED), 0);
      ASSERT_EQ(ins_install_root::read_open_file(f.fd, bytes), 0u);
    }
    EXPECT_TRUE(std::string(bytes.begin(), bytes.end()) == want);
    EXPECT_EQ(cached_pages(dir / rel), 0);
  }
}

// A failed read leaves no bytes and no room behind, whichever the failure.
TEST(BeneathRead, FailuresLeaveNothing) {
  skr_test::scratch_dir dir;
  ASSERT_TRUE(dir.ok());
  const ins_install_root root(dir.path());
  ASSERT_TRUE(skr_test::write_file(dir / "f", "hello\n"));
  ASSERT_EQ(::symlink("f", (dir / "link").c_str()), 0);
  ASSERT_EQ(::symlink("../", (dir / "out").c_str()), 0);
  struct fail_case {
    const char* rel;
    err_code_t code;
  };
  const fail_case cases[] = {{"missing", err_from_errno(ENOENT)},
                             {"link", err_from_errno(ELOOP)},
                             {"out/x", ERR_OWN_LEADS_OUT},
                             {".", err_from_errno(EINVAL)}};
  for (const fail_case& c : cases) {
    SCOPED_TRACE(c.rel);
    std::vector<char> bytes(100, 'x');
    EXPECT_EQ(root.read_file_at(c.rel, bytes), c.code);
    EXPECT_TRUE(bytes.empty());
    EXPECT_EQ(bytes.capacity(), 0u);
  }
}

// A piece at an offset comes back exactly. Once a file is opened, a piece
// cut off it is a failure (EIO: the file is read to the size it had when
// opened), and so is the end of a file removed from the folder, read whole
// or a piece at a time (ENOENT: its bytes can still be read through the
// open descriptor, but they are no longer the installation's).
TEST(BeneathRead, FileCutShortOrRemovedWhileOpenFails) {
  skr_test::scratch_dir dir;
  ASSERT_TRUE(dir.ok());
  const ins_install_root root(dir.path());
  const size_t n = (2u << 20) + 4097;
  const std::string want = body_of(n, 11);
  struct read_case {
    const char* what;
    int damage;    // 0 none, 1 cut short to 1 MiB, 2 removed
    bool whole;    // read_open_file, else the last piece (1 MiB on)
    int expected;  // errno, 0 for the bytes
  };
  const read_case cases[] = {
      {"whole, intact", 0, true, 0},
      {"last piece, intact", 0, false, 0},
      {"last piece, cut short", 1, false, EIO},
      {"whole, removed", 2, true, ENOENT},
      {"last piece, removed", 2, false, ENOENT},
  };
  for (const read_case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(skr_test::write_file(dir / "f", want));
    err_code_t error = 0;
    fd_holder f(root.open_regular_at("f", error));
    ASSERT_GE(f.fd, 0) << error_str(error);
    if (c.damage == 1) {
      ASSERT_EQ(::truncate((dir / "f").c_str(), 1 << 20), 0);
    } else if (c.damage == 2) {
      ASSERT_EQ(::unlink((dir / "f").c_str()), 0);
    }
    std::vector<char> bytes;
    err_code_t code = 0;
    if (c.whole) {
      code = ins_install_root::read_open_file(f.fd, bytes);
    } else {
      const size_t offset = 1u << 20;
      bytes.resize(n - offset);
      code = ins_install_root::read_open_piece(f.fd, static_cast<int64_t>(offset), bytes.data(),
                                               bytes.size(), true);
      if (code == 0) bytes.insert(bytes.begin(), want.begin(), want.begin() + offset);
    }
    EXPECT_EQ(code, c.expected == 0 ? 0u : err_from_errno(c.expected)) << error_str(code);
    if (c.expected == 0) {
      EXPECT_TRUE(std::string(bytes.begin(), bytes.end()) == want);
    }
  }
}

}  // namespace
