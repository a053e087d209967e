// Resolving paths beneath the installation folder, with both resolutions
// (openat2, and component by component as on kernels without it): links
// inside are followed, "..", absolute targets and long chains are refused,
// and while another thread keeps exchanging a folder of the installation
// with a link that leads out of it, nothing outside the installation is
// opened, written, made or removed whichever of the two a lookup meets.
// And which installation folder an install works beneath.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "app/Installer-f/utils/ins_beneath.h"
#include "core/files/err_code.h"
#include "core/files/fd_holder.h"
#include "support/entry_swapper.h"
#include "support/open_descriptors.h"
#include "support/scratch_dir.h"

namespace {

class BeneathResolve : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { ins_install_root::force_walk_for_tests(GetParam()); }
  void TearDown() override { ins_install_root::force_walk_for_tests(false); }
};

INSTANTIATE_TEST_SUITE_P(Resolution, BeneathResolve, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "walk" : "openat2"; });

// One tree, looked up every way: what each path reaches (the inode of an
// entry of the tree) or the errno it is refused with, alike for both
// resolutions.
TEST_P(BeneathResolve, EachPathReachesWhatTheKernelWouldOrIsRefused) {
  skr_test::scratch_dir dir;
  ASSERT_TRUE(dir.ok());
  const std::string top = dir / "Inst";
  for (const std::string& f : {top, top + "/Data", top + "/Data/Sub"})
    ASSERT_EQ(mkdir(f.c_str(), 0755), 0) << f;
  ASSERT_TRUE(skr_test::write_file(top + "/Data/f", "f"));
  ASSERT_TRUE(skr_test::write_file(top + "/Data/Sub/g", "g"));
  const struct {
    const char* name;
    const char* target;
  } links[] = {
      {"Data/in", "Sub"},          {"Data/back", "../Data/Sub/g"}, {"Data/up", "../../Inst/Data"},
      {"Data/abs", "/"},           {"Data/loop", "loop"},          {"Data/sub_up", "Sub/.."},
      {"Data/dangling", "nothing"}};
  for (const auto& l : links)
    ASSERT_EQ(symlink(l.target, (top + "/" + l.name).c_str()), 0) << l.name;
  const ins_install_root root(top);
  ASSERT_EQ(root.open_error(), 0u);
  auto ino = [&](const std::string& rel) {
    struct stat st;
    EXPECT_EQ(lstat((top + "/" + rel).c_str(), &st), 0) << rel;
    return st.st_ino;
  };

  enum how { k_stat, k_lstat, k_folder };
  const struct {
    const char* rel;
    how by;
    int error;  // 0: reaches `reaches`
    const char* reaches;
  } rows[] = {
      {"", k_folder, 0, "."},
      {"Data/./Sub/", k_folder, 0, "Data/Sub"},
      {"Data//Sub/g", k_stat, 0, "Data/Sub/g"},
      {"Data/in/g", k_stat, 0, "Data/Sub/g"},
      {"Data/in", k_stat, 0, "Data/Sub"},
      {"Data/in", k_lstat, 0, "Data/in"},   // the link itself
      {"Data/in/..", k_folder, 0, "Data"},  // ".." from where the link led
      {"Data/sub_up", k_folder, 0, "Data"},
      {"Data/back", k_stat, 0, "Data/Sub/g"},
      {"Data/Sub/../f", k_stat, 0, "Data/f"},
      {"Data/in/../..", k_folder, 0, "."},
      {"..", k_folder, EXDEV, nullptr},
      {"Data/../../Inst", k_folder, EXDEV, nullptr},
      {"Data/up/f", k_stat, EXDEV, nullptr},  // out and back in is still out
      {"Data/abs", k_stat, EXDEV, nullptr},
      {"Data/abs", k_lstat, 0, "Data/abs"},
      {"Data/abs/tmp", k_folder, EXDEV, nullptr},
      {"Data/loop", k_stat, ELOOP, nullptr},
      {"Data/loop/x", k_stat, ELOOP, nullptr},
      {"Data/dangling", k_stat, ENOENT, nullptr},
      {"Data/missing/f", k_stat, ENOENT, nullptr},
      {"Data/f/x", k_stat, ENOTDIR, nullptr},
      {"Data/f/..", k_folder, ENOTDIR, nullptr},
      {"Data/f", k_folder, ENOTDIR, nullptr},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.rel) + " by " + std::to_string(r.by));
    struct stat st {};
    int error = 0;
    if (r.by == k_folder) {
      fd_holder f(root.open_folder_at(r.rel, error));
      if (f.fd >= 0) {
        EXPECT_EQ(fstat(f.fd, &st), 0);
      }
    } else {
      const err_code_t code = r.by == k_stat ? root.stat_at(r.rel, &st) : root.lstat_at(r.rel, &st);
      error = code == 0 ? 0 : err_number(code);
    }
    EXPECT_EQ(error, r.error) << std::strerror(error);
    if (r.error == 0 && error == 0) {
      EXPECT_EQ(st.st_ino, ino(r.reaches));
    }
  }
}

// Going back up with ".." closes the folder left (and a link's expansion
// holds nothing either): a thousand lookups through ".." and links leave the
// process with the descriptors it had, whether they succeed or fail.
TEST_P(BeneathResolve, LookupsThroughDotDotHoldNoDescriptor) {
  skr_test::scratch_dir dir;
  ASSERT_TRUE(dir.ok());
  const std::string top = dir / "Inst";
  for (const std::string& f : {top, top + "/Data", top + "/Data/Sub", top + "/Data/Sub/Deep"})
    ASSERT_EQ(mkdir(f.c_str(), 0755), 0) << f;
  ASSERT_TRUE(skr_test::write_file(top + "/Data/f", "f"));
  ASSERT_EQ(symlink("Sub/Deep/../..", (top + "/Data/round").c_str()), 0);
  const ins_install_root root(top);
  ASSERT_EQ(root.open_error(), 0u);
  const struct {
    const char* rel;
    int error;
  } rows[] = {
      {"Data/Sub/Deep/../../f", 0},
      {"Data/Sub/../Sub/Deep/../../f", 0},
      {"Data/round/f", 0},
      {"Data/round/Sub/Deep/../..", 0},
      {"Data/Sub/Deep/../../missing", ENOENT},
      {"Data/Sub/../../..", EXDEV},
  };
  const int before = skr_test::open_descriptor_count();
  ASSERT_GT(before, 0);
  for (int i = 0; i < 1000; ++i) {
    for (const auto& r : rows) {
      struct stat st;
      const err_code_t code = root.stat_at(r.rel, &st);
      ASSERT_EQ(code == 0 ? 0 : err_number(code), r.error) << r.rel;
    }
  }
  EXPECT_EQ(skr_test::open_descriptor_count(), before);
}

// A path may pass through as many links as the kernel allows (40) and no
// more: a chain of exactly 40 resolves, one of 41 is ELOOP, alike for both
// resolutions.
TEST_P(BeneathResolve, AChainOfFortyLinksResolvesAndFortyOneIsALoop) {
  skr_test::scratch_dir dir;
  ASSERT_TRUE(dir.ok());
  const std::string top = dir / "Inst";
  ASSERT_EQ(mkdir(top.c_str(), 0755), 0);
  ASSERT_EQ(mkdir((top + "/end").c_str(), 0755), 0);
  ASSERT_TRUE(skr_test::write_file(top + "/end/f", "f"));
  // l0 -> l1 -> ... -> l40 -> end: "l<i>" passes through 41 - i links.
  for (int i = 0; i <= 40; ++i) {
    const std::string target = i == 40 ? "end" : "l" + std::to_string(i + 1);
    ASSERT_EQ(symlink(target.c_str(), (top + "/l" + std::to_string(i)).c_str()), 0) << i;
  }
  const ins_install_root root(top);
  ASSERT_EQ(root.open_error(), 0u);
  struct stat end_st;
  ASSERT_EQ(stat((top + "/end").c_str(), &end_st), 0);
  const struct {
    const char* rel;
    int error;
  } rows[] = {
      {"l40", 0}, {"l2", 0}, {"l1", 0}, {"l1/f", 0}, {"l0", ELOOP}, {"l0/f", ELOOP},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.rel);
    struct stat st {};
    const err_code_t code = root.stat_at(r.rel, &st);
    EXPECT_EQ(code == 0 ? 0 : err_number(code), r.error);
    if (r.error == 0 && code == 0 && std::strchr(r.rel, '/') == nullptr) {
      EXPECT_EQ(st.st_ino, end_st.st_ino);
    }
    int error = 0;
    fd_holder f(root.open_folder_at(r.rel, error));
    if (std::strchr(r.rel, '/') == nullptr) {
      EXPECT_EQ(error, r.error);
      EXPECT_EQ(f.fd >= 0, r.error == 0);
    }
  }
}

// Every entry beneath `folder` by its relative path: kind, permission bits
// and bytes or link text.
void snapshot_into(const std::string& folder, const std::string& rel,
                   std::map<std::string, std::string>& out) {
  for (const std::string& name : skr_test::names_in(folder + rel)) {
    const std::string path = rel + name;
    struct stat st;
    if (lstat((folder + path).c_str(), &st) != 0) {
      out[path] = "unreadable";
      continue;
    }
    char mode[16];
    std::snprintf(mode, sizeof mode, "%04o ", static_cast<unsigned>(st.st_mode & 07777));
    if (S_ISDIR(st.st_mode)) {
      out[path] = std::string(mode) + "folder";
      snapshot_into(folder, path + "/", out);
    } else if (S_ISREG(st.st_mode)) {
      out[path] = std::string(mode) + "file " + skr_test::read_file(folder + path);
    } else {
      out[path] = std::string(mode) + "other";
    }
  }
}

std::map<std::string, std::string> snapshot(const std::string& folder) {
  std::map<std::string, std::string> out;
  snapshot_into(folder + "/", "", out);
  return out;
}

TEST_P(BeneathResolve, AFolderSwappedForALinkOutIsNeverFollowed) {
  skr_test::scratch_dir dir;
  ASSERT_TRUE(dir.ok());
  // Inst/Deep/a/b/ inside; Out/b/ outside holds files of the very names the
  // loop below writes and removes, and a link Inst/Deep/out leads there.
  const std::string top = dir / "Inst", out = dir / "Out";
  for (const std::string& f :
       {top, top + "/Deep", top + "/Deep/a", top + "/Deep/a/b", out, out + "/b"})
    ASSERT_EQ(mkdir(f.c_str(), 0755), 0) << f;
  constexpr int k_names = 8;
  for (int i = 0; i < k_names; ++i) {
    const std::string name = out + "/b/f" + std::to_string(i);
    ASSERT_TRUE(skr_test::write_file(name, "outside " + std::to_string(i)));
    ASSERT_EQ(chmod(name.c_str(), 0640), 0);
  }
  ASSERT_EQ(symlink("../../Out", (top + "/Deep/out").c_str()), 0);
  struct stat out_b;
  ASSERT_EQ(stat((out + "/b").c_str(), &out_b), 0);
  const std::map<std::string, std::string> before = snapshot(out);

  const ins_install_root root(top);
  ASSERT_EQ(root.open_error(), 0u);
  int opened = 0, escaped = 0;
  {
    skr_test::entry_swapper swap(top + "/Deep/a", top + "/Deep/out");
    ASSERT_TRUE(swap.started()) << "renameat2: " << swap.error();
    // Bounded by a count: every round races the exchange at several points
    // of a lookup of Deep/a/b.
    for (int i = 0; i < 20000; ++i) {
      const std::string name = "f" + std::to_string(i % k_names);
      int error = 0;
      fd_holder b(root.open_folder_at("Deep/a/b", error));
      if (b.fd >= 0) {
        ++opened;
        struct stat st;
        ASSERT_EQ(fstat(b.fd, &st), 0);
        if (st.st_dev == out_b.st_dev && st.st_ino == out_b.st_ino) ++escaped;
        fd_holder f(openat(b.fd, name.c_str(),
                           O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (f.fd >= 0) {
          EXPECT_EQ(write(f.fd, "inside", 6), 6);
        }
      }
      (void)root.make_folder_at("Deep/a/b/made");
      (void)root.remove_at("Deep/a/b/made", true);
      (void)root.remove_at("Deep/a/b/" + name, false);
    }
    swap.stop();
    ASSERT_EQ(swap.error(), 0);
    EXPECT_GT(swap.swaps(), 1);
  }
  // The lookups that met the folder found it; none ever reached Out/b.
  EXPECT_GT(opened, 0);
  EXPECT_EQ(escaped, 0);
  EXPECT_EQ(snapshot(out), before);
}

// The folder an install works beneath: the one held when it is the folder
// asked about (spelled with or without a closing "/"), else that other
// folder, opened now.
TEST(BeneathRootFor, TheHeldFolderAnswersOnlyForItself) {
  skr_test::scratch_dir dir;
  ASSERT_TRUE(dir.ok());
  const std::string held_path = dir / "Held", other_path = dir / "Other";
  ASSERT_EQ(mkdir(held_path.c_str(), 0755), 0);
  ASSERT_EQ(mkdir(other_path.c_str(), 0755), 0);
  ASSERT_TRUE(skr_test::write_file(other_path + "/only_here", "x"));
  const auto held = std::make_shared<const ins_install_root>(held_path);
  ASSERT_EQ(held->open_error(), 0u);

  EXPECT_EQ(ins_root_for(held, held_path), held);
  EXPECT_EQ(ins_root_for(held, held_path + "/"), held);
  for (const auto& h : {held, std::shared_ptr<const ins_install_root>()}) {
    SCOPED_TRACE(h ? "another folder held" : "none held");
    const auto other = ins_root_for(h, other_path + "/");
    ASSERT_NE(other, nullptr);
    EXPECT_NE(other, held);
    EXPECT_EQ(other->open_error(), 0u);
    EXPECT_TRUE(other->is_folder(other_path));
    struct stat st;
    EXPECT_EQ(other->lstat_at("only_here", &st), 0u);
  }
  // A folder that is not there: its failure is kept.
  EXPECT_EQ(ins_root_for(held, dir / "missing")->open_error(), err_from_errno(ENOENT));
}

}  // namespace
