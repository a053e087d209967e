// The three install stages joined by their queues, fetching from the test
// mirror and writing into a scratch installation: one result per request,
// errors carried through every stage.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "app/Installer-f/ins_tasks/ins_decompressor.h"
#include "app/Installer-f/ins_tasks/ins_hd_writer.h"
#include "app/Installer-f/ins_tasks/ins_url_reader.h"
#include "app/Installer-f/utils/ins_state.h"
#include "core/installer/ins_catalog.h"
#include "core/utils/md5.h"
#include "support/mirror_server.h"
#include "support/scratch_dir.h"
#include "test_log.h"

namespace {

namespace fs = std::filesystem;

// Returns the hex MD5 of the string's bytes; the same value is the expected signature in each
// version record and the on-disk signature checked after the run.
std::string md5_of(const std::string& s) {
  return MD5_hex(s.data(), s.size());
}

// One catalogue file: its path under the install root, the packing number copied into its version
// record, and the content whose MD5 becomes its signature.
struct cat_entry {
  std::string path;
  int packing;
  std::string content;
};

TEST(InstallStages, RequestsFlowFromMirrorToDisk) {
  skr_test::start_test_networking();
  ins_test::log_file::get();
  // Kept in the same order as the files in the release description below, so index i here pairs
  // with sim_info.files[i] in the checks at the end.
  const std::vector<cat_entry> cat = {
      {"bin/tool", 0x40, "#!/bin/sh\necho hi\n"},
      {"my notes.txt", 0, "readme\n"},
      {"fonts/a.ttf", 0xC0, "font a"},
      {"fonts/b.ttf", 0xC0, "font b"},
  };
  skr_test::scratch_dir dir;
  std::string desc =
      "{\"release_folder\":\"rel\",\"servers\":[{\"name\":\"m1\",\"path\":\"/\"}],\"files\":["
      "{\"path\":\"bin/tool\",\"content\":\"#!/bin/sh\\necho "
      "hi\\n\",\"packing\":\"zip\",\"mode\":\"755\","
      "\"mtime\":\"2014-03-03 10:20:30\"},"
      "{\"path\":\"my notes.txt\",\"content\":\"readme\\n\",\"packing\":\"raw\"},"
      "{\"path\":\"fonts/a.ttf\",\"content\":\"font a\",\"packing\":\"folder\"},"
      "{\"path\":\"fonts/b.ttf\",\"content\":\"font b\",\"packing\":\"folder\"}]}";
  std::string err;
  skr_test::test_mirror m;
  // Builds the release tree under dir/tree and serves it; on failure err holds the message printed
  // by the assertion.
  ASSERT_TRUE(skr_test::serve_release(desc, {.root = dir / "tree"}, &m, &err)) << err;
  // Any path ending in nothing.zip answers 404, which gives the fourth request its HTTP error.
  m.set_rules("[{\"path\":\"*nothing.zip\",\"action\":\"status\",\"code\":404}]");

  // Resets the global catalogue, then gives each file one version whose ondisk_signature starts as
  // "NONE", so the final check shows that the run replaced it with the content's MD5.
  sim_info = sim_info_struct();
  for (auto& c : cat) {
    file_history_struct h;
    file_version_struct v;
    v.path = c.path;
    v.packing = c.packing;
    v.signature = md5_of(c.content);
    v.ondisk_signature = "NONE";
    h.versions.push_back(v);
    sim_info.files.push_back(h);
  }
  fs::create_directories(dir / "inst/bin");
  fs::create_directories(dir / "inst/fonts");
  // Global install root, with a trailing slash; it is cleared at the end of the test.
  dest_dir_path = dir / "inst/";

  // The out queue holds 32 items, so all five results fit without being read early.
  UTL_atomic_fifo<ins_req_file*> in(400);
  UTL_atomic_fifo<ins_encoded_file*> encoded(400);
  UTL_atomic_fifo<ins_decoded_file*> decoded(32);
  UTL_atomic_fifo<ins_file_result*> out(32);
  // Capture starts before the stages are built and ends after they are deleted, so every line they
  // print is caught.
  testing::internal::CaptureStdout();
  auto* reader = new ins_url_reader(&in, &encoded, m.base_url("m1") + "/");
  auto* unzip = new ins_decompressor(&encoded, &decoded);
  auto* writer = new ins_hd_writer(&decoded, &out);

  // Each request is heap-allocated and handed to the input queue; the test frees the results it
  // reads back.
  auto req = [](std::vector<int> entries, const std::string& path) {
    auto* r = new ins_req_file;
    r->entries = std::move(entries);
    r->path = path;
    return r;
  };
  ASSERT_EQ(in.write(req({0}, "rel/bin/tool.zip"), 0), 1);
  ASSERT_EQ(in.write(req({1}, "rel/my notes.txt"), 0), 1);
  // One request covers entries 2 and 3 from fonts.zip, so its result must hold two per-entry
  // results.
  ASSERT_EQ(in.write(req({2, 3}, "rel/fonts.zip"), 0), 1);
  ASSERT_EQ(in.write(req({0}, "rel/nothing.zip"), 0), 1);
  // This request enters with an error already set; the last branch below expects the same code,
  // path, kind and line back.
  auto* carried = req({2}, "rel/never.zip");
  carried->err.set(err_make(ERR_FAMILY_OWN, 20016), "fonts/a.ttf-abc", INS_ERR_ARCHIVE, 765);
  ASSERT_EQ(in.write(carried, 0), 1);

  int ok_requests = 0;
  // Results may arrive in any order, so each is sorted by its error code: 0 for success, the HTTP
  // family for the 404, and anything else for the carried error.
  for (int i = 0; i < 5; ++i) {
    ins_file_result* r = nullptr;
    ASSERT_EQ(out.read(r, 120000), 1);
    std::unique_ptr<ins_file_result> hold(r);
    if (r->err.code == 0) {
      ++ok_requests;
      for (auto& f : r->results) EXPECT_EQ(f.err.code, 0u) << f.entry << " " << f.err.path;
      EXPECT_EQ(r->results.size(), r->entries.size());
    } else if (err_family(r->err.code) == ERR_FAMILY_HTTP) {
      EXPECT_EQ(r->err.code, err_make(ERR_FAMILY_HTTP, 404));
      ASSERT_EQ(r->results.size(), 1u);
      EXPECT_EQ(r->results[0].err.code, err_make(ERR_FAMILY_HTTP, 404));
    } else {
      // The carried error comes back unchanged from every stage.
      EXPECT_EQ(r->err.code, err_make(ERR_FAMILY_OWN, 20016));
      EXPECT_EQ(r->err.path, "fonts/a.ttf-abc");
      EXPECT_EQ(r->err.kind, INS_ERR_ARCHIVE);
      EXPECT_STREQ(r->err.file, "ins_tasks");
      EXPECT_EQ(r->err.line, 765);
      EXPECT_EQ(r->entries, std::vector<int>{2});
      ASSERT_EQ(r->results.size(), 1u);
      EXPECT_EQ(r->results[0].err.code, err_make(ERR_FAMILY_OWN, 20016));
    }
  }
  // Three successes: bin/tool.zip, my notes.txt and fonts.zip.
  EXPECT_EQ(ok_requests, 3);
  // Queues one nullptr with -1 for each reader thread and marks the sentinels as sent before
  // deleting the reader; the stages are then deleted in pipeline order.
  for (size_t i = 0; i < reader->threads.size(); ++i) in.write(nullptr, -1);
  reader->sentinels_sent = 1;
  delete reader;
  delete unzip;
  delete writer;
  std::string lines = testing::internal::GetCapturedStdout();
  for (const char* name : {"Net Read: ", "Decompress: ", "HDD Writer: "})
    EXPECT_NE(lines.find(name), std::string::npos);

  EXPECT_EQ(skr_test::read_file(dir / "inst/bin/tool"), "#!/bin/sh\necho hi\n");
  struct stat st;
  ASSERT_EQ(stat((dir / "inst/bin/tool").c_str(), &st), 0);
  // The 755 mode from the release description must reach the written file.
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  EXPECT_EQ(skr_test::read_file(dir / "inst/my notes.txt"), "readme\n");
  EXPECT_EQ(skr_test::read_file(dir / "inst/fonts/a.ttf"), "font a");
  EXPECT_EQ(skr_test::read_file(dir / "inst/fonts/b.ttf"), "font b");
  for (size_t i = 0; i < cat.size(); ++i) {
    // After the run, every catalogue entry must be marked unchanged, and its on-disk signature
    // must equal the MD5 of its content.
    EXPECT_EQ(sim_info.files[i].versions.back().unchanged, 1) << cat[i].path;
    EXPECT_EQ(sim_info.files[i].versions.back().ondisk_signature, md5_of(cat[i].content));
  }
  // The space in the path must go over the wire as %20, and the file must be fetched exactly once.
  EXPECT_EQ(m.count_requests("my%20notes.txt"), 1);
  dest_dir_path.clear();
}

}  // namespace
