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
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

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
  const err_code_t out = ERR_OWN_LEADS_OUT;
  const struct {
    const char* rel;
    how by;
    err_code_t code;  // 0: reaches `reaches`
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
      {"..", k_folder, out, nullptr},
      {"Data/../../Inst", k_folder, out, nullptr},
      {"Data/up/f", k_stat, out, nullptr},  // out and back in is still out
      {"Data/abs", k_stat, out, nullptr},
      {"Data/abs", k_lstat, 0, "Data/abs"},
      {"Data/abs/tmp", k_folder, out, nullptr},
      {"Data/loop", k_stat, err_from_errno(ELOOP), nullptr},
      {"Data/loop/x", k_stat, err_from_errno(ELOOP), nullptr},
      {"Data/dangling", k_stat, err_from_errno(ENOENT), nullptr},
      {"Data/missing/f", k_stat, err_from_errno(ENOENT), nullptr},
      {"Data/f/x", k_stat, err_from_errno(ENOTDIR), nullptr},
      {"Data/f/..", k_folder, err_from_errno(ENOTDIR), nullptr},
      {"Data/f", k_folder, err_from_errno(ENOTDIR), nullptr},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.rel) + " by " + std::to_string(r.by));
    struct stat st {};
    err_code_t code = 0;
    if (r.by == k_folder) {
      fd_holder f(root.open_folder_at(r.rel, code));
      if (f.fd >= 0) {
        EXPECT_EQ(fstat(f.fd, &st), 0);
      }
    } else {
      code = r.by == k_stat ? root.stat_at(r.rel, &st) : root.lstat_at(r.rel, &st);
    }
    EXPECT_EQ(code, r.code) << error_str(code);
    if (r.code == 0 && code == 0) {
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
    err_code_t code;
  } rows[] = {
      {"Data/Sub/Deep/../../f", 0},
      {"Data/Sub/../Sub/Deep/../../f", 0},
      {"Data/round/f", 0},
      {"Data/round/Sub/Deep/../..", 0},
      {"Data/Sub/Deep/../../missing", err_from_errno(ENOENT)},
      {"Data/Sub/../../..", ERR_OWN_LEADS_OUT},
  };
  const int before = skr_test::open_descriptor_count();
  ASSERT_GT(before, 0);
  for (int i = 0; i < 1000; ++i) {
    for (const auto& r : rows) {
      struct stat st;
      ASSERT_EQ(root.stat_at(r.rel, &st), r.code) << r.rel;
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
    err_code_t error = 0;
    fd_holder f(root.open_folder_at(r.rel, error));
    if (std::strchr(r.rel, '/') == nullptr) {
      EXPECT_EQ(error, err_from_errno(r.error));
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

// A path through a link out of the installation (relative or absolute, to
// a folder that holds what the path names) is refused by every call in the
// same words, whichever resolution is used: ERR_OWN_LEADS_OUT, whose text
// says so, never EXDEV's "Cross-device link" (both folders are on one file
// system here). Nothing outside is read, made or removed. A folder held open
// that has since moved out of the installation is said to lie out of it in
// the same words.
TEST_P(BeneathResolve, EveryCallSaysThatAPathLeadsOutThroughALink) {
  skr_test::scratch_dir dir;
  ASSERT_TRUE(dir.ok());
  const std::string top = dir / "Inst", out = dir / "out";
  for (const std::string& f : {top, top + "/Data", top + "/Data/Moved", out, out + "/sub"})
    ASSERT_EQ(mkdir(f.c_str(), 0755), 0) << f;
  ASSERT_TRUE(skr_test::write_file(out + "/f", "outside"));
  ASSERT_EQ(symlink("f", (out + "/l").c_str()), 0);
  ASSERT_EQ(symlink("../../out", (top + "/Data/rel").c_str()), 0);
  ASSERT_EQ(symlink(out.c_str(), (top + "/Data/abs").c_str()), 0);
  const std::map<std::string, std::string> before = snapshot(out);
  const ins_install_root root(top);
  ASSERT_EQ(root.open_error(), 0u);

  using call = std::function<err_code_t(const std::string& link)>;
  const struct {
    const char* name;
    call run;
  } calls[] = {
      {"lstat_at",
       [&](const std::string& l) {
         struct stat st;
         return root.lstat_at(l + "/f", &st);
       }},
      {"stat_at",
       [&](const std::string& l) {
         struct stat st;
         return root.stat_at(l + "/f", &st);
       }},
      {"read_link_at",
       [&](const std::string& l) {
         std::string target;
         return root.read_link_at(l + "/l", target);
       }},
      {"read_file_at",
       [&](const std::string& l) {
         std::vector<char> bytes;
         return root.read_file_at(l + "/f", bytes);
       }},
      {"open_regular_at",
       [&](const std::string& l) {
         err_code_t error = 0;
         fd_holder f(root.open_regular_at(l + "/f", error));
         return f.fd >= 0 ? 0u : error;
       }},
      {"open_folder_at",
       [&](const std::string& l) {
         err_code_t error = 0;
         fd_holder f(root.open_folder_at(l + "/sub", error));
         return f.fd >= 0 ? 0u : error;
       }},
      {"make_folder_at", [&](const std::string& l) { return root.make_folder_at(l + "/new"); }},
      {"remove_at a file", [&](const std::string& l) { return root.remove_at(l + "/f", false); }},
      {"remove_at a folder",
       [&](const std::string& l) { return root.remove_at(l + "/sub", true); }},
  };
  for (const char* link : {"Data/rel", "Data/abs"}) {
    for (const auto& c : calls) {
      SCOPED_TRACE(std::string(c.name) + " beneath " + link);
      const err_code_t code = c.run(link);
      EXPECT_EQ(code, ERR_OWN_LEADS_OUT) << error_str(code);
      EXPECT_EQ(error_str(code), error_str(ERR_OWN_LEADS_OUT));
      EXPECT_EQ(error_str(code).find("Cross-device"), std::string::npos);
    }
  }
  EXPECT_EQ(snapshot(out), before);

  // A folder opened inside, then moved out of the installation.
  err_code_t error = 0;
  fd_holder moved(root.open_folder_at("Data/Moved", error));
  ASSERT_GE(moved.fd, 0) << error_str(error);
  std::string rel;
  EXPECT_EQ(root.physical_path_of(moved.fd, rel), 0u);
  EXPECT_EQ(rel, "Data/Moved/");
  ASSERT_EQ(rename((top + "/Data/Moved").c_str(), (out + "/Moved").c_str()), 0);
  EXPECT_EQ(root.physical_path_of(moved.fd, rel), ERR_OWN_LEADS_OUT);
  EXPECT_EQ(rel, "");
}

// A link's target judged where the file system would take it from the
// link's folder, the links already inside followed: a way out through an
// inner link (to a file or a folder, by one link or a chain) is out however
// its letters read, a way that stays inside through one is in (an inner
// link's text of several parts taken in its order), and a target
// naming something not made yet is in unless a ".." follows the first
// missing name (made a link later, that name could lead anywhere). A folder
// that has moved out of the installation since it was opened is the
// folder's failure, not the link's.
TEST_P(BeneathResolve, ALinkTargetIsJudgedWhereTheFileSystemWouldFollowIt) {
  skr_test::scratch_dir dir;
  ASSERT_TRUE(dir.ok());
  const std::string top = dir / "Inst", out = dir / "Out";
  for (const std::string& f :
       {top, top + "/Data", top + "/Data/Sub", top + "/Data/Moved", top + "/Data/Versions",
        top + "/Data/Versions/A", top + "/Data/Versions/A/Resources", out, out + "/d"})
    ASSERT_EQ(mkdir(f.c_str(), 0755), 0) << f;
  ASSERT_TRUE(skr_test::write_file(top + "/Data/f", "f"));
  ASSERT_TRUE(skr_test::write_file(out + "/t.txt", "outside"));
  const struct {
    const char* name;
    std::string target;
  } links[] = {
      {"Data/up", ".."},
      {"Data/in", "Sub"},
      {"Data/chain", "up"},
      {"Data/out", "../../Out"},
      {"Data/abs", top},
      {"Data/loop", "loop"},
      {"Data/dangle", "no/../.."},
      {"Data/dangle_in", "no/deeper"},
      {"Data/up2", "..//"},
      // Inner links whose texts have several parts: a bundle's way to its
      // current version, and a way out through a link beneath another.
      {"Data/Versions/Current", "A"},
      {"Data/App", "Versions/Current/Resources"},
      {"Data/Sub/out2", "../../../Out"},
      {"Data/w", "Sub/out2"},
  };
  for (const auto& l : links)
    ASSERT_EQ(symlink(l.target.c_str(), (top + "/" + l.name).c_str()), 0) << l.name;
  // A chain: Data/c0 -> c1 -> ... -> c40 -> Sub; from c1 it is the kernel's
  // limit of 40 links, from c0 one more.
  for (int i = 0; i <= 40; ++i) {
    const std::string to = i == 40 ? "Sub" : "c" + std::to_string(i + 1);
    ASSERT_EQ(symlink(to.c_str(), (top + "/Data/c" + std::to_string(i)).c_str()), 0);
  }
  const std::map<std::string, std::string> before = snapshot(out);
  const ins_install_root root(top);
  ASSERT_EQ(root.open_error(), 0u);

  const err_code_t leads_out = ERR_OWN_LINK_LEADS_OUT;
  const struct {
    const char* folder;  // where the link is made
    std::string target;
    err_code_t code;
  } rows[] = {
      // Out through a link already inside, whatever the letters say.
      {"Data", "up/../Out/t.txt", leads_out},
      {"Data", "up/../Out/d", leads_out},
      {"Data", "chain/../Out/d/", leads_out},
      {"Data", "in/../up/../Out", leads_out},
      {"Data", "out/t.txt", leads_out},
      {"Data", "abs/Data", leads_out},  // an absolute link, even back inside
      {"Data", "dangle", leads_out},    // a ".." after the missing name it holds
      // Out by the letters alone.
      {"Data", "../../Out/t.txt", leads_out},
      {"Data", "a/b/../../../../Out", leads_out},
      {"Data", "../..", leads_out},
      {"Data", "..//..", leads_out},
      {"", "..", leads_out},
      {"", "./..", leads_out},
      {"Data", "up2/../Out", leads_out},
      // Out through an inner link of several parts, itself through one.
      {"Data", "w/t.txt", leads_out},
      {"", "Data/w", leads_out},
      {"Data", "App/../../../../../Out", leads_out},
      {"Data", out + "/t.txt", leads_out},
      {"Data", "", leads_out},
      {"Data", std::string("f\0x", 3), leads_out},
      // A ".." after a name that is missing or no folder: out.
      {"Data", "missing/../f", leads_out},
      {"Data", "f/../f", leads_out},
      // Inside, through inner links or none.
      {"Data", "up/Data/f", 0},
      {"Data", "chain/Data/Sub/..", 0},
      {"Data", "in/../f", 0},
      {"Data", "up/Data/../Data/in", 0},
      {"Data", "up2/Data/f", 0},
      {"Data", "c1/..", 0},
      {"Data", "..", 0},
      {"Data", ".//Sub/./", 0},
      {"", "Data/up/Data/f", 0},
      // Inside through inner links of several parts, their parts in order.
      {"Data", "App/../../../f", 0},
      {"Data", "Versions/Current/Resources/../../../f", 0},
      {"", "Data/App/..", 0},
      // Not there yet, with no ".." after the first missing name: inside.
      {"Data", "missing", 0},
      {"Data", "up/missing/deeper/x", 0},
      {"Data", "dangle_in/x", 0},
      {"Data", "f/x", 0},
      // Lookups the file system itself refuses.
      {"Data", "loop", err_from_errno(ELOOP)},
      {"Data", "c0/..", err_from_errno(ELOOP)},
      {"Data", "Sub/" + std::string(300, 'x'), err_from_errno(ENAMETOOLONG)},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string("in '") + r.folder + "': '" + r.target + "'");
    err_code_t error = 0;
    fd_holder folder(root.open_folder_at(r.folder, error));
    ASSERT_GE(folder.fd, 0) << error_str(error);
    const err_code_t code = root.judge_link_target(folder.fd, r.target);
    EXPECT_EQ(code, r.code) << error_str(code);
  }
  EXPECT_EQ(snapshot(out), before);

  err_code_t error = 0;
  fd_holder moved(root.open_folder_at("Data/Moved", error));
  ASSERT_GE(moved.fd, 0) << error_str(error);
  ASSERT_EQ(rename((top + "/Data/Moved").c_str(), (out + "/Moved").c_str()), 0);
  EXPECT_EQ(root.judge_link_target(moved.fd, "x"), ERR_OWN_LEADS_OUT);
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
      err_code_t error = 0;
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
