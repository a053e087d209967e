// The disc reader stage, with a folder standing in for the mounted disc.
#include <gtest/gtest.h>

#include <memory>

#include "app/Installer-f/ins_tasks/ins_dvd_reader.h"
#include "support/scratch_dir.h"

namespace {

// In milliseconds, as take passes it to the output queue's read; a lost record fails the test
// after this wait instead of hanging it.
constexpr int k_wait_ms = 60000;  // only reached when a record is lost

// The test owns both queues and every record it takes back, and the reader keeps pointers to both
// queues.
struct disc_pipeline {
  UTL_atomic_fifo<ins_req_file*> in{400};
  UTL_atomic_fifo<ins_encoded_file*> out{400};
  std::unique_ptr<ins_dvd_reader> reader = std::make_unique<ins_dvd_reader>(&in, &out);

  // The reader is destroyed here, before the queues it points to.
  ~disc_pipeline() { reader.reset(); }

  // A nonzero carried code puts an error on the request before it is queued, so the test can check
  // whether the reader passes it on.
  void send(const std::string& path, std::vector<int> entries, err_code_t carried = 0) {
    auto* r = new ins_req_file;
    r->path = path;
    r->entries = std::move(entries);
    if (carried != 0) r->err.set(carried, "http://mirror/x", INS_ERR_NETWORK, 1);
    // The write uses zero wait, so a full queue fails the test at once; ASSERT_EQ here returns
    // only from send.
    ASSERT_EQ(in.write(r, 0), 1);
  }
  // If nothing comes back in time, e stays null and the returned pointer is empty.
  std::unique_ptr<ins_encoded_file> take() {
    ins_encoded_file* e = nullptr;
    EXPECT_EQ(out.read(e, k_wait_ms), 1) << "no record came back";
    return std::unique_ptr<ins_encoded_file>(e);
  }
};

// One record comes back per request, in the order the requests were sent.
TEST(DiscReader, ReadsFilesAndReportsFailuresInOrder) {
  skr_test::scratch_dir disc;
  ASSERT_TRUE(skr_test::write_file(disc / "fonts.zip", std::string("PK\x03\x04zipbytes", 12)));
  ASSERT_TRUE(skr_test::write_file(disc / "empty.bin", ""));
  disc_pipeline p;
  EXPECT_EQ(p.reader->get_name(), "DVD Read");
  EXPECT_EQ(p.reader->threads.size(), 1u);
  p.send(disc / "fonts.zip", {4, 5, 6});
  p.send(disc / "missing.zip", {7});
  p.send(disc.path(), {8});                              // a folder, not a file
  p.send(disc / "empty.bin", {9}, err_from_errno(EIO));  // an error it carried is not copied

  auto ok = p.take();
  EXPECT_EQ(ok->err.code, 0u);
  EXPECT_EQ(std::string(ok->data.begin(), ok->data.end()), std::string("PK\x03\x04zipbytes", 12));
  EXPECT_EQ(ok->source, disc / "fonts.zip");
  EXPECT_EQ(ok->entries, (std::vector<int>{4, 5, 6}));

  // A failed read keeps the request's entries but returns no data and an empty source.
  auto missing = p.take();
  EXPECT_EQ(missing->err.code, err_from_errno(ENOENT));
  EXPECT_EQ(missing->err.path, disc / "missing.zip");
  EXPECT_EQ(missing->err.kind, INS_ERR_DISC);
  EXPECT_STREQ(missing->err.file, "ins_tasks");
  EXPECT_EQ(missing->err.line, 537);
  EXPECT_TRUE(missing->data.empty());
  EXPECT_TRUE(missing->source.empty());
  EXPECT_EQ(missing->entries, std::vector<int>{7});

  auto folder = p.take();
  EXPECT_NE(folder->err.code, 0u);
  EXPECT_EQ(folder->err.line, 537);
  EXPECT_EQ(folder->entries, std::vector<int>{8});

  // The reply has code 0 although the request carried EIO, and an empty file reads as success with
  // empty data.
  auto carried = p.take();
  EXPECT_EQ(carried->err.code, 0u);
  EXPECT_EQ(carried->source, disc / "empty.bin");
  EXPECT_TRUE(carried->data.empty());
  EXPECT_EQ(carried->entries, std::vector<int>{9});
}

// After cancel, the reader still answers each request, but with ECANCELED, no entries and no data.
TEST(DiscReader, AfterCancelEveryRequestComesBackCancelled) {
  skr_test::scratch_dir disc;
  ASSERT_TRUE(skr_test::write_file(disc / "a.zip", "data"));
  disc_pipeline p;
  p.send(disc / "a.zip", {1});
  auto before = p.take();
  EXPECT_EQ(before->err.code, 0u);
  p.reader->cancel();
  p.reader->cancel();  // a second cancel changes nothing
  EXPECT_TRUE(p.reader->is_cancelled());
  for (int i = 0; i < 50; ++i) p.send(disc / "a.zip", {i, i + 100});
  for (int i = 0; i < 50; ++i) {
    auto r = p.take();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->err.code, err_from_errno(ECANCELED));
    EXPECT_EQ(r->err.path, disc / "a.zip");
    EXPECT_EQ(r->err.kind, INS_ERR_DISC);
    EXPECT_EQ(r->err.line, 528);
    EXPECT_TRUE(r->entries.empty());
    EXPECT_TRUE(r->data.empty());
  }
  // A zero-wait read that returns 0 shows that exactly 50 records came back.
  ins_encoded_file* extra = nullptr;
  EXPECT_EQ(p.out.read(extra, 0), 0);
}

}  // namespace
