// The checksum pass driven the way the screens drive it: one call per
// "frame" from a plain loop, over real temporary installations.
#include <gtest/gtest.h>

#include "app/Installer-f/utils/ins_checksum.h"
#include "engine_fixture.h"

using engine_test::installation;
using engine_test::k_md5_empty;
using engine_test::k_md5_hello;
using engine_test::md5_of;

namespace {

// Steps allowed before a pass counts as stuck. A step never blocks, so a
// loaded machine just needs more of them; yielding keeps the loop polite.
constexpr long k_max_steps = 20000000;

struct step_log {
  int result = -1;
  long steps = 0;
  std::vector<int> codes;  // every non-zero return, in order
};

// Calls checksum_directory until it returns 1, going on after a 2 as no
// page does (each stops there): what a caller that goes on meets.
step_log run_pass(int& next, int existence_only, float& progress) {
  step_log log;
  for (log.steps = 0; log.steps < k_max_steps; ++log.steps) {
    const int r = checksum_directory(next, existence_only, progress);
    if (r != 0) log.codes.push_back(r);
    if (r == 1) {
      log.result = 1;
      break;
    }
    if (r == 0) sched_yield();
  }
  return log;
}

class ChecksumPass : public ::testing::Test {
 protected:
  void TearDown() override {
    EXPECT_EQ(checksum_directory_kill(), 1);  // never leave a pipeline behind
    EXPECT_FALSE(checksum_pipeline_exists());
  }
};

TEST_F(ChecksumPass, WholeInstallationFromAPlainLoop) {
  installation inst;
  inst.file("Resources/hello.txt", "hello\n");
  inst.file("Resources/edited.txt", "user edit\n");
  inst.file("Resources/empty.txt", "");
  inst.file("Versions/A/tool", "tool\n");
  inst.link("Versions/Current", "A");
  inst.link("outlink", "../outside/x");
  inst.link("escape", "../outside");
  skr_test::write_file(inst.outside() + "x", "x\n");
  struct row {
    const char* rel;
    std::string sig;
    int os, scenery;
    std::string ondisk;  // expected; "untouched" = not wanted, never checked
    int unchanged;
  };
  const std::vector<row> rows = {
      {"Resources/hello.txt", k_md5_hello, 0, 0, k_md5_hello, 1},
      {"Resources/edited.txt", k_md5_hello, 3, 0, md5_of("user edit\n"), 0},
      {"Resources/empty.txt", k_md5_empty, 0, 0, k_md5_empty, 1},
      {"Resources/missing.txt", k_md5_hello, 0, 0, "NONE", 0},
      {"old/obsolete.txt", "GONE", 0, 0, "NONE", 0},
      {"Versions/Current", md5_of("A"), 0, 0, md5_of("A"), 1},
      {"Versions/Current/tool", md5_of("tool\n"), 0, 0, md5_of("tool\n"), 1},
      {"outlink", md5_of("../outside/x"), 0, 0, md5_of("../outside/x"), 1},
      {"mac/only.dat", k_md5_hello, 1, 0, "untouched", 7},                // another system's file
      {"Global Scenery/+40-120.dsf", k_md5_hello, 0, 1, "untouched", 7},  // scenery not wanted
      {"Resources/hello.txt.copy", k_md5_hello, 2, 0, "untouched", 7},
  };
  for (const row& r : rows) inst.entry(r.rel, r.sig, r.os, r.scenery);
  g_want_scenery = 0;

  int next = 0;
  float progress = -1;
  const step_log log = run_pass(next, 0, progress);
  ASSERT_EQ(log.result, 1);
  EXPECT_TRUE(log.codes == std::vector<int>{1});
  EXPECT_EQ(next, static_cast<int>(rows.size()));
  EXPECT_FLOAT_EQ(progress, 1.0f);
  EXPECT_FALSE(checksum_pipeline_exists());
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i].rel);
    EXPECT_EQ(installation::at(static_cast<int>(i)).ondisk_signature, rows[i].ondisk);
    EXPECT_EQ(installation::at(static_cast<int>(i)).unchanged, rows[i].unchanged);
  }
}

TEST_F(ChecksumPass, ExistenceOnlyPass) {
  installation inst;
  inst.file("a.txt", "changed since\n");
  const int a = inst.entry("a.txt", k_md5_hello);
  const int b = inst.entry("b.txt", k_md5_hello);
  int next = 0;
  float progress = 0;
  ASSERT_EQ(run_pass(next, 1, progress).result, 1);
  EXPECT_EQ(installation::at(a).ondisk_signature, k_md5_hello);
  EXPECT_EQ(installation::at(a).unchanged, 1);
  EXPECT_EQ(installation::at(b).ondisk_signature, "NONE");
  EXPECT_EQ(installation::at(b).unchanged, 0);
}

TEST_F(ChecksumPass, NoDestinationMarksEverythingAbsentAtOnce) {
  installation inst;
  inst.file("a.txt", "hello\n");
  const int a = inst.entry("a.txt", k_md5_hello, 0, 0);
  const int gone = inst.entry("gone.txt", "GONE", 0, 0);
  const int none = inst.entry("none.txt", "NONE", 0, 0);
  const int other = inst.entry("other.txt", k_md5_hello, 2, 0);  // not wanted: marked all the same
  for (const std::string& dest :
       {inst.root() + "does-not-exist/", inst.inst() + "a.txt", std::string()}) {
    SCOPED_TRACE(dest);
    dest_dir_path = dest;
    int next = 5;
    float progress = 0.25f;
    EXPECT_EQ(checksum_directory(next, 0, progress), 1);
    EXPECT_EQ(next, 5);
    EXPECT_FLOAT_EQ(progress, 0.25f);
    EXPECT_FALSE(checksum_pipeline_exists());
    EXPECT_EQ(installation::at(a).ondisk_signature, "NONE");
    EXPECT_EQ(installation::at(a).unchanged, 0);
    EXPECT_EQ(installation::at(gone).ondisk_signature, "NONE");
    EXPECT_EQ(installation::at(gone).unchanged, 0);
    EXPECT_EQ(installation::at(none).unchanged, 1);
    EXPECT_EQ(installation::at(other).ondisk_signature, "NONE");
  }
}

TEST_F(ChecksumPass, EmptyCatalogueCompletesInOneStep) {
  installation inst;
  int next = 0;
  float progress = -1;
  EXPECT_EQ(checksum_directory(next, 0, progress), 1);
  EXPECT_EQ(next, 0);
  EXPECT_EQ(progress, 0.0f);
  EXPECT_FALSE(checksum_pipeline_exists());
}

// More wanted entries than the queues hold: a step stops queuing where the
// request queue is full, reports the share queued, and later steps go on
// from there until every entry has been checked.
TEST_F(ChecksumPass, FullQueueStopsQueuingAndResumes) {
  installation inst;
  const int total = 3000;
  for (int i = 0; i < total; ++i) {
    const std::string rel = "d" + std::to_string(i % 10) + "/f" + std::to_string(i);
    if (i % 2 == 0) inst.file(rel, "hello\n");
    inst.entry(rel, k_md5_hello, i % 7 == 0 ? 2 : 0);  // every seventh is not wanted
  }
  int next = 0;
  float progress = 0;
  ASSERT_EQ(checksum_directory(next, 0, progress), 0);
  // Three queues of 128, plus one record per worker, is all the pipeline can
  // hold before the main thread reads a result.
  EXPECT_GT(next, 0);
  EXPECT_LT(next, total);
  EXPECT_FLOAT_EQ(progress, static_cast<float>(next) / total);
  EXPECT_TRUE(checksum_pipeline_exists());
  const step_log log = run_pass(next, 0, progress);
  ASSERT_EQ(log.result, 1);
  EXPECT_EQ(next, total);
  for (int i = 0; i < total; ++i) {
    const file_version_struct& v = installation::at(i);
    if (i % 7 == 0) {
      ASSERT_EQ(v.ondisk_signature, "untouched") << i;
    } else {
      ASSERT_EQ(v.ondisk_signature, i % 2 == 0 ? k_md5_hello : "NONE") << i;
      ASSERT_EQ(v.unchanged, i % 2 == 0 ? 1 : 0) << i;
    }
  }
}

// Two failing checks: each is reported by its own step (2), the pass goes on
// and completes; the error kept is the last one and is never cleared.
TEST_F(ChecksumPass, FailedChecksAreReportedOneByOne) {
  installation inst;
  inst.file("ok.txt", "hello\n");
  inst.link("escape", "../outside");
  skr_test::write_file(inst.outside() + "one", "1");
  skr_test::write_file(inst.outside() + "two", "2");
  const int ok = inst.entry("ok.txt", k_md5_hello);
  const int bad1 = inst.entry("escape/one", md5_of("1"));
  const int bad2 = inst.entry("escape/two", md5_of("2"));
  int next = 0;
  float progress = 0;
  const step_log log = run_pass(next, 0, progress);
  ASSERT_EQ(log.result, 1);
  EXPECT_TRUE((log.codes == std::vector<int>{2, 2, 1})) << log.codes.size();
  EXPECT_EQ(installation::at(ok).unchanged, 1);
  EXPECT_EQ(installation::at(bad1).ondisk_signature, "untouched");
  EXPECT_EQ(installation::at(bad2).ondisk_signature, "untouched");
  std::string path;
  EXPECT_EQ(checksum_get_error(path), ERR_OWN_LEADS_OUT);
  EXPECT_TRUE(path == inst.inst() + "escape/two" || path == inst.inst() + "escape/one") << path;
  std::string again;
  EXPECT_EQ(checksum_get_error(again), ERR_OWN_LEADS_OUT);
  EXPECT_EQ(again, path);
}

// The checksum screen's way: on a 2 it fetches the error and kills the pass.
TEST_F(ChecksumPass, KillAfterAFailureEndsThePass) {
  installation inst;
  inst.link("escape", "../outside");
  skr_test::write_file(inst.outside() + "one", "1");
  inst.entry("escape/one", md5_of("1"));
  for (int i = 0; i < 500; ++i) inst.entry("f" + std::to_string(i), k_md5_hello);
  const int before = engine_test::thread_count();
  int next = 0;
  float progress = 0;
  int r = 0;
  for (long i = 0; i < k_max_steps && r == 0; ++i) r = checksum_directory(next, 0, progress);
  ASSERT_EQ(r, 2);
  std::string path;
  EXPECT_EQ(checksum_get_error(path), ERR_OWN_LEADS_OUT);
  EXPECT_EQ(path, inst.inst() + "escape/one");
  EXPECT_EQ(checksum_directory_kill(), 1);
  EXPECT_FALSE(checksum_pipeline_exists());
  EXPECT_EQ(engine_test::thread_count_settled(before), before);
}

// Killing in the middle of a pass: it returns with every stage thread gone,
// and the next pass starts afresh from the caller's `next` as it stands.
TEST_F(ChecksumPass, KillMidPassLeavesNoThreadAndRestarts) {
  installation inst;
  const int total = 2000;
  const std::string body(16384, 'k');
  for (int i = 0; i < total; ++i) {
    const std::string rel = "big/f" + std::to_string(i);
    inst.file(rel, body);
    inst.entry(rel, md5_of(body));
  }
  const int before = engine_test::thread_count();
  int next = 0;
  float progress = 0;
  ASSERT_EQ(checksum_directory(next, 0, progress), 0);
  ASSERT_TRUE(checksum_pipeline_exists());
  EXPECT_GT(engine_test::thread_count(), before);
  EXPECT_EQ(checksum_directory_kill(), 1);
  EXPECT_FALSE(checksum_pipeline_exists());
  EXPECT_EQ(engine_test::thread_count_settled(before), before);
  EXPECT_EQ(checksum_directory_kill(), 1);  // nothing left to kill

  const int resumed_at = next;
  ASSERT_LT(resumed_at, total);
  ASSERT_EQ(run_pass(next, 0, progress).result, 1);
  EXPECT_EQ(next, total);
  for (int i = 0; i < total; ++i) {
    const file_version_struct& v = installation::at(i);
    if (i >= resumed_at) {
      ASSERT_EQ(v.unchanged, 1) << i;
    } else {
      // Checked before the kill, or taken back by it unread.
      ASSERT_TRUE(v.unchanged == 1 || v.ondisk_signature == "untouched") << i;
    }
  }
  EXPECT_EQ(engine_test::thread_count_settled(before), before);
}

}  // namespace

namespace {

// One release's catalogue: each file with its current signature (and, when
// given, an older one first), for `os` (0 every system), scenery or not.
struct fake_file {
  std::string path, signature, older;
  int os = 0;
  int scenery = 0;
};
fake_file ff(const std::string& path, const std::string& signature, const std::string& older = "",
             int os = 0, int scenery = 0) {
  return fake_file{path, signature, older, os, scenery};
}
sim_info_struct catalogue_of(ins_release_t release, const std::vector<fake_file>& files) {
  sim_info_struct c;
  c.release = release;
  for (const fake_file& f : files) {
    file_history_struct h;
    if (!f.older.empty()) {
      file_version_struct v;
      v.path = f.path;
      v.signature = f.older;
      h.versions.push_back(v);
    }
    file_version_struct v;
    v.path = f.path;
    v.signature = f.signature;
    v.os = f.os;
    v.is_scenery = f.scenery;
    h.versions.push_back(v);
    c.files.push_back(h);
  }
  return c;
}

// Steps the settling pass until it completes; its steps.
long settle_until_done(ins_settle_pass& pass) {
  long steps = 0;
  while (pass.step() != 1 && steps < k_max_steps) {
    ++steps;
    sched_yield();
  }
  return steps;
}

}  // namespace

// The settling pass checks each path of the releases once, only what the
// filter admits, over a catalogue of its own: the global catalogue and the
// filter flags are as they were once it completes, and the releases come
// back whole with the ones the files fit best.
TEST_F(ChecksumPass, SettlePassChecksEachAdmittedPathOnceAndPutsTheCatalogueBack) {
  installation inst;
  inst.file("app", "hello\n");
  inst.file("readme", "full\n");
  inst.file("scenery.dsf", "s\n");
  inst.file("win.exe", "w\n");
  inst.link("escape", "../outside");
  skr_test::write_file(inst.outside() + "x", "x\n");
  const sim_info_struct demo =
      catalogue_of(ins_release_t::demo,
                   {ff("app", k_md5_hello), ff("readme", md5_of("demo\n")),
                    ff("scenery.dsf", md5_of("s\n"), "", 0, 1), ff("escape/x", md5_of("x\n"))});
  const sim_info_struct full = catalogue_of(
      ins_release_t::final,
      {ff("app", k_md5_hello), ff("readme", md5_of("full\n"), md5_of("demo\n")),
       ff("scenery.dsf", md5_of("other\n"), "", 0, 1), ff("win.exe", md5_of("other\n"), "", 2)});
  // The catalogue and flags the pass finds, to be put back.
  inst.entry("kept", k_md5_empty);
  g_want_sim = 0;
  g_want_scenery = 1;
  ins_filter_t filter;
  filter.sim = true;
  filter.scenery = false;
  filter.os = 3;

  ins_settle_pass pass({demo, full}, filter);
  // app, readme, escape/x: scenery and the other system's file are not
  // admitted, and each path counts once.
  EXPECT_EQ(pass.total(), 3);
  EXPECT_TRUE(pass.running());
  EXPECT_EQ(g_want_sim, 1);
  EXPECT_EQ(g_want_scenery, 0);
  EXPECT_EQ(sim_info.files.size(), 3u);
  settle_until_done(pass);
  ASSERT_FALSE(pass.running());
  EXPECT_EQ(pass.checked(), 3);
  EXPECT_FALSE(checksum_pipeline_exists());
  // readme is the full release's current version, the demo's is unknown to
  // it but for its history: the full release fits best; the file beneath a
  // link out counts for none.
  EXPECT_EQ(pass.best(), (std::vector<size_t>{1}));
  ASSERT_EQ(pass.releases().size(), 2u);
  EXPECT_EQ(pass.releases()[1].files.size(), 4u);
  ASSERT_EQ(sim_info.files.size(), 1u);
  EXPECT_EQ(sim_info.files[0].versions.back().path, "kept");
  EXPECT_EQ(g_want_sim, 0);
  EXPECT_EQ(g_want_scenery, 1);
  EXPECT_EQ(pass.step(), 1);  // complete stays complete
  EXPECT_EQ(sim_info.files.size(), 1u);
}

// A settling pass destroyed while it runs stops its checksum pass and puts
// the catalogue and flags back.
TEST_F(ChecksumPass, SettlePassDestroyedMidPassStopsAndPutsBack) {
  installation inst;
  std::vector<fake_file> many;
  const std::string body(16384, 'k');
  for (int i = 0; i < 2000; ++i) {
    inst.file("big/f" + std::to_string(i), body);
    many.push_back(ff("big/f" + std::to_string(i), md5_of(body)));
  }
  inst.entry("kept", k_md5_empty);
  const int before = engine_test::thread_count();
  ins_filter_t filter;
  filter.os = 3;
  {
    ins_settle_pass pass({catalogue_of(ins_release_t::demo, many)}, filter);
    ASSERT_EQ(pass.step(), 0);
    ASSERT_TRUE(checksum_pipeline_exists());
    ASSERT_LT(pass.checked(), 2000);
  }
  EXPECT_FALSE(checksum_pipeline_exists());
  EXPECT_EQ(engine_test::thread_count_settled(before), before);
  ASSERT_EQ(sim_info.files.size(), 1u);
  EXPECT_EQ(sim_info.files[0].versions.back().path, "kept");
  EXPECT_EQ(g_want_sim, 1);
  EXPECT_EQ(g_want_scenery, 1);
}
