// The checksum reader and digest stages on a real installation folder: what
// each kind of file on disk gives, that links leading out of the installation
// are never followed, and that every request comes back exactly once.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>

#include "app/Installer-f/ins_tasks/ins_checksum_stages.h"
#include "engine_fixture.h"
#include "support/page_cache.h"

using engine_test::installation;
using engine_test::k_md5_empty;
using engine_test::k_md5_hello;
using engine_test::md5_of;

namespace {

// Generous: only reached when a stage has lost a record.
constexpr int k_wait_ms = 60000;

// Both stages on their own queues, fed and drained by the test.
struct checksum_pipeline {
  UTL_atomic_fifo<ins_checksum_req*> req{128};
  UTL_atomic_fifo<ins_checksum_data*> data{128};
  UTL_atomic_fifo<ins_checksum_result*> result{128};
  std::unique_ptr<ins_checksum_reader> reader;
  std::unique_ptr<ins_checksum_calc> calc;

  checksum_pipeline() {
    reader = std::make_unique<ins_checksum_reader>(&req, &data);
    calc = std::make_unique<ins_checksum_calc>(&data, &result);
  }
  ~checksum_pipeline() {
    reader.reset();
    calc.reset();
  }

  // Sends one request per entry (in order) and collects every result by
  // entry. Fails the test when a result is missing or repeated.
  std::map<int, ins_err> run(const std::vector<int>& entries, int existence_only) {
    std::map<int, ins_err> out;
    size_t sent = 0, got = 0;
    while (got < entries.size()) {
      while (sent < entries.size()) {
        auto* r = new ins_checksum_req;
        r->entry = entries[sent];
        r->existence_only = existence_only;
        if (!req.write(r, 0)) {
          delete r;
          break;
        }
        ++sent;
      }
      ins_checksum_result* res = nullptr;
      if (!result.read(res, k_wait_ms)) {
        ADD_FAILURE() << "a result did not come back";
        break;
      }
      EXPECT_EQ(out.count(res->entry), 0u) << "entry " << res->entry << " came back twice";
      out[res->entry] = res->err;
      delete res;
      ++got;
    }
    ins_checksum_result* extra = nullptr;
    EXPECT_EQ(result.read(extra, 0), 0) << "more results than requests";
    return out;
  }
};

struct disk_case {
  const char* rel;        // catalogue path
  std::string signature;  // wanted signature
  std::string ondisk;     // expected ondisk_signature ("" = left alone)
  int unchanged;          // expected unchanged (when written)
  err_code_t err;         // expected code of the error, 0 for none
};

// The installation every table below runs over.
void build_tree(const installation& inst) {
  inst.file("same.txt", "hello\n");
  inst.file("modified.txt", "changed\n");
  inst.file("empty.txt", "");
  inst.file("Versions/A/bin", "binary\n");
  inst.link("Current", "Versions/A");
  inst.link("inner_link", "same.txt");
  inst.folder("a_folder");
  skr_test::write_file(inst.outside() + "secret.txt", "secret\n");
  inst.link("out_link", "../outside/secret.txt");
  inst.link("abs_link", inst.outside() + "secret.txt");
  inst.link("dangling", "nowhere");
  inst.link("escape", "../outside");
  inst.link("abs_escape", inst.outside());
  inst.link("loop", "loop");
  inst.link("deep/up", "../../outside");
}

class ChecksumStages : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { ins_install_root::force_walk_for_tests(GetParam()); }
  void TearDown() override { ins_install_root::force_walk_for_tests(false); }
};

INSTANTIATE_TEST_SUITE_P(Resolution, ChecksumStages, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) {
                           return i.param ? "walk" : "openat2";
                         });

TEST_P(ChecksumStages, FullCheckOfEveryKindOfEntry) {
  installation inst;
  build_tree(inst);
  inst.link("slashes", ".//Versions//A/");  // empty and "." components name nothing
  const std::string secret_abs = inst.outside() + "secret.txt";
  const std::vector<disk_case> cases = {
      {"same.txt", k_md5_hello, k_md5_hello, 1, 0},
      {"modified.txt", k_md5_hello, md5_of("changed\n"), 0, 0},
      {"missing.txt", k_md5_hello, "NONE", 0, 0},
      {"gone.txt", "GONE", "NONE", 0, 0},
      {"none_wanted.txt", "NONE", "NONE", 1, 0},
      {"empty.txt", k_md5_empty, k_md5_empty, 1, 0},
      // Links are compared by their own text; their targets are not read.
      {"Current", md5_of("Versions/A"), md5_of("Versions/A"), 1, 0},
      {"inner_link", md5_of("same.txt"), md5_of("same.txt"), 1, 0},
      {"out_link", md5_of("../outside/secret.txt"), md5_of("../outside/secret.txt"), 1, 0},
      {"abs_link", md5_of("secret\n"), md5_of(secret_abs), 0, 0},
      {"dangling", md5_of("nowhere"), md5_of("nowhere"), 1, 0},
      // A link inside the installation on the way is followed.
      {"Current/bin", md5_of("binary\n"), md5_of("binary\n"), 1, 0},
      {"slashes/bin", md5_of("binary\n"), md5_of("binary\n"), 1, 0},
      // Not a regular file where one is wanted: absent, no failure.
      {"a_folder", k_md5_hello, "NONE", 0, 0},
      {"same.txt/child", k_md5_hello, "NONE", 0, 0},
      // A way out of the installation is a read failure, said as one;
      // nothing is read.
      {"escape/secret.txt", md5_of("secret\n"), "", 0, ERR_OWN_LEADS_OUT},
      {"abs_escape/secret.txt", md5_of("secret\n"), "", 0, ERR_OWN_LEADS_OUT},
      {"deep/up/secret.txt", md5_of("secret\n"), "", 0, ERR_OWN_LEADS_OUT},
      {"../outside/secret.txt", md5_of("secret\n"), "", 0, ERR_OWN_LEADS_OUT},
      {"loop/x", k_md5_hello, "", 0, err_from_errno(ELOOP)},
  };
  std::vector<int> entries;
  for (const disk_case& c : cases) entries.push_back(inst.entry(c.rel, c.signature));

  checksum_pipeline p;
  const std::map<int, ins_err> errs = p.run(entries, 0);
  ASSERT_EQ(errs.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    const disk_case& c = cases[i];
    const file_version_struct& v = installation::at(entries[i]);
    const ins_err& e = errs.at(entries[i]);
    SCOPED_TRACE(c.rel);
    if (c.err == 0) {
      EXPECT_EQ(e.code, 0u) << error_str(e.code);
      EXPECT_EQ(v.ondisk_signature, c.ondisk);
      EXPECT_EQ(v.unchanged, c.unchanged);
    } else {
      EXPECT_EQ(e.code, c.err) << error_str(e.code);
      EXPECT_EQ(e.path, inst.inst() + c.rel);
      EXPECT_EQ(e.kind, INS_ERR_DISK);
      EXPECT_STREQ(e.file, "ins_tasks");
      EXPECT_EQ(e.line, 943);
      // An entry whose check failed keeps what it had.
      EXPECT_EQ(v.ondisk_signature, "untouched");
      EXPECT_EQ(v.unchanged, 7);
    }
  }
}

TEST_P(ChecksumStages, ExistenceOnlyFollowsLinksOnlyInside) {
  installation inst;
  build_tree(inst);
  const std::vector<disk_case> cases = {
      {"same.txt", "0123456789abcdef0123456789abcdef", "0123456789abcdef0123456789abcdef", 1, 0},
      {"empty.txt", k_md5_empty, k_md5_empty, 1, 0},
      {"modified.txt", k_md5_hello, k_md5_hello, 1, 0},  // contents are not looked at
      {"missing.txt", k_md5_hello, "NONE", 0, 0},
      {"a_folder", k_md5_hello, "NONE", 0, 0},
      {"Current", k_md5_hello, "NONE", 0, 0},  // a link to a folder is a folder
      {"Current/bin", k_md5_hello, k_md5_hello, 1, 0},
      {"inner_link", k_md5_hello, k_md5_hello, 1, 0},
      {"dangling", k_md5_hello, "NONE", 0, 0},
      // Links out of the installation are not followed: nothing to find.
      {"out_link", k_md5_hello, "NONE", 0, 0},
      {"abs_link", k_md5_hello, "NONE", 0, 0},
      {"escape/secret.txt", k_md5_hello, "NONE", 0, 0},
      {"loop/x", k_md5_hello, "NONE", 0, 0},
  };
  std::vector<int> entries;
  for (const disk_case& c : cases) entries.push_back(inst.entry(c.rel, c.signature));
  checksum_pipeline p;
  const std::map<int, ins_err> errs = p.run(entries, 1);
  ASSERT_EQ(errs.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].rel);
    const file_version_struct& v = installation::at(entries[i]);
    EXPECT_EQ(errs.at(entries[i]).code, 0u);
    EXPECT_EQ(v.ondisk_signature, cases[i].ondisk);
    EXPECT_EQ(v.unchanged, cases[i].unchanged);
  }
}

// Many requests through all digest workers: one result each, each right.
TEST_P(ChecksumStages, OneResultPerRequestUnderLoad) {
  installation inst;
  std::vector<int> entries;
  for (int i = 0; i < 600; ++i) {
    const std::string rel = "many/f" + std::to_string(i) + ".txt";
    const std::string body(static_cast<size_t>(i * 37 % 5000), static_cast<char>('a' + i % 26));
    if (i % 5 != 0) inst.file(rel, body);  // every fifth one is missing
    entries.push_back(inst.entry(rel, i % 3 == 0 ? md5_of(body) : k_md5_hello));
  }
  checksum_pipeline p;
  const std::map<int, ins_err> errs = p.run(entries, 0);
  ASSERT_EQ(errs.size(), entries.size());
  for (int i = 0; i < 600; ++i) {
    const std::string body(static_cast<size_t>(i * 37 % 5000), static_cast<char>('a' + i % 26));
    const file_version_struct& v = installation::at(entries[static_cast<size_t>(i)]);
    const std::string want = i % 5 == 0 ? "NONE" : md5_of(body);
    ASSERT_EQ(v.ondisk_signature, want) << i;
    ASSERT_EQ(v.unchanged, i % 5 != 0 && i % 3 == 0 ? 1 : 0) << i;
  }
}

TEST(ChecksumCalc, WorkerCountIsProcessorsClampedToEight) {
  const int n = ins_checksum_calc::worker_count();
  EXPECT_EQ(n, std::clamp(UTL_count_processors(), 1, 8));
  UTL_atomic_fifo<ins_checksum_data*> in(4);
  UTL_atomic_fifo<ins_checksum_result*> out(4);
  const int before = engine_test::thread_count();
  {
    ins_checksum_calc calc(&in, &out);
    EXPECT_EQ(static_cast<int>(calc.threads.size()), n);
    EXPECT_EQ(calc.get_name(), "Checksum calc");
  }
  EXPECT_EQ(engine_test::thread_count_settled(before), before);
}

// A file the reader may not open: the reader's error, kind 3, full path; the
// entry keeps its state. Run as an unprivileged user (root reads anything).
TEST(ChecksumReader, UnreadableFileIsAnErrorRecord) {
  installation inst;
  inst.file("locked.txt", "hello\n");
  const int e = inst.entry("locked.txt", k_md5_hello);
  ASSERT_EQ(chmod((inst.inst() + "locked.txt").c_str(), 0), 0);
  ASSERT_EQ(chmod(inst.root().c_str(), 0755), 0);
  ASSERT_EQ(chmod(inst.inst().c_str(), 0755), 0);
  auto body = [&] {
    if (geteuid() == 0 &&
        (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0))
      _exit(3);
    checksum_pipeline p;
    const std::map<int, ins_err> errs = p.run({e}, 0);
    const ins_err& err = errs.at(e);
    const file_version_struct& v = installation::at(e);
    const bool ok = err.code == err_from_errno(EACCES) && err.kind == INS_ERR_DISK &&
                    err.path == inst.inst() + "locked.txt" && err.line == 943 &&
                    v.ondisk_signature == "untouched";
    std::fprintf(stderr, "code=%x kind=%d path=%s ondisk=%s\n", err.code, err.kind,
                 err.path.c_str(), v.ondisk_signature.c_str());
    _exit(ok ? 0 : 1);
  };
  EXPECT_EXIT(body(), ::testing::ExitedWithCode(0), "code=4000000d kind=3");
}

#if !defined(SKR_SANITIZE) && !defined(SKR_TSAN)  // their allocators stop the process instead
// A file larger than memory can hold, read whole (the stage's own loop
// reads such a file in pieces): the read cannot allocate its buffer and
// gives an error record instead of ending the thread.
TEST(ChecksumReader, AllocationFailureIsAnErrorRecord) {
  installation inst;
  const std::string path = inst.inst() + "huge.bin";
  {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    const int rc = ftruncate(fd, off_t(1) << 43);  // 8 TiB, sparse: takes no space
    ::close(fd);
    if (rc != 0) GTEST_SKIP() << "this file system cannot hold an 8 TiB sparse file";
  }
  inst.file("small.txt", "hello\n");
  const int big = inst.entry("huge.bin", k_md5_hello);
  const int small = inst.entry("small.txt", k_md5_hello);
  UTL_atomic_fifo<ins_checksum_req*> req(4);
  UTL_atomic_fifo<ins_checksum_data*> data(4);
  ins_checksum_reader reader(&req, &data);
  for (const int e : {big, small}) {
    ins_checksum_data* d = nullptr;
    reader.process(new ins_checksum_req{e, 0}, d);
    std::unique_ptr<ins_checksum_data> hold(d);
    EXPECT_EQ(d->entry, e);
    if (e == big) {
      EXPECT_EQ(d->err.code, err_from_errno(ENOMEM));
      EXPECT_EQ(d->err.path, path);
      EXPECT_TRUE(d->data.empty());
    } else {
      EXPECT_EQ(d->err.code, 0u);
      EXPECT_EQ(std::string(d->data.begin(), d->data.end()), "hello\n");
    }
  }
}
#endif

}  // namespace

// The reader takes the requests queued behind the one it reads (read-ahead):
// its records still leave in queue order with the right bytes, including
// when its stop signal is already queued behind them, and a mix of files,
// links, folders and missing paths inside one read-ahead window.
TEST(ChecksumReader, ReadAheadKeepsQueueOrderUpToTheStop) {
  installation inst;
  inst.link("link", "f1.bin");
  inst.folder("folder");
  std::vector<int> entries;
  std::vector<std::string> bodies;
  constexpr int k_count = 100;  // more than one read-ahead window, fewer than a queue
  for (int i = 0; i < k_count; ++i) {
    std::string rel = "f" + std::to_string(i) + ".bin";
    std::string body(static_cast<size_t>(i * 4099 % 70000), static_cast<char>('A' + i % 26));
    if (i % 10 == 3) rel = "missing" + std::to_string(i);
    if (i % 10 == 5) rel = "folder";
    if (i % 10 == 7) rel = "link";
    if (i % 10 != 3 && i % 10 != 5 && i % 10 != 7) inst.file(rel, body);
    if (i % 10 == 7) body = "f1.bin";
    if (i % 10 == 3 || i % 10 == 5) body.clear();
    entries.push_back(inst.entry(rel, md5_of(body)));
    bodies.push_back(body);
  }
  UTL_atomic_fifo<ins_checksum_req*> req(128);
  UTL_atomic_fifo<ins_checksum_data*> data(128);
  auto reader = std::make_unique<ins_checksum_reader>(&req, &data);
  for (int e : entries) {
    auto* r = new ins_checksum_req;
    r->entry = e;
    ASSERT_EQ(req.write(r, 0), 1);
  }
  reader.reset();  // queues the stop behind every request and waits
  for (int i = 0; i < k_count; ++i) {
    ins_checksum_data* d = nullptr;
    ASSERT_EQ(data.read(d, 0), 1) << "record " << i << " is missing";
    std::unique_ptr<ins_checksum_data> hold(d);
    EXPECT_EQ(d->entry, entries[static_cast<size_t>(i)]);
    EXPECT_EQ(d->err.code, 0u) << i;
    const bool absent = i % 10 == 3 || i % 10 == 5;
    EXPECT_EQ(d->exists, absent ? 0 : 1) << i;
    EXPECT_EQ(std::string(d->data.begin(), d->data.end()), bodies[static_cast<size_t>(i)]) << i;
  }
  ins_checksum_data* extra = nullptr;
  EXPECT_EQ(data.read(extra, 0), 0);
}

namespace {

// `n` bytes that differ from block to block, so a block read at the wrong
// offset, a tail cut short or two files' bytes swapped show.
std::string body_of(size_t n, uint32_t seed) {
  std::string s(n, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (char& c : s) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 24);
  }
  return s;
}

// The bytes a record carries: its `data`, or for a large file every piece
// as its feed hands them on (nullopt-like failure: `code` set).
std::string bytes_of(ins_checksum_data& d, err_code_t& code) {
  code = 0;
  if (d.feed == nullptr || !d.feed->in_pieces()) return std::string(d.data.begin(), d.data.end());
  std::string out;
  for (;;) {
    const char* piece = nullptr;
    size_t size = 0;
    code = d.feed->next_piece(piece, size);
    if (code != 0 || size == 0) return out;
    out.append(piece, size);
  }
}

// A record as the test took it (then deleted it, as the digest does, so its
// bytes leave the reader's count), with the bytes it carried.
struct taken_record {
  int32_t entry = 0;
  int32_t exists = 0;
  err_code_t err = 0;  // the record's error block's code
  bool in_pieces = false;
  std::string bytes;
  err_code_t code = 0;  // a failure while its pieces came
};

// Sends every request at once (the request queue holds them all), then
// takes the records one by one, taking each one's bytes before the next
// (as the digest does): the reader, held up by a small data queue, reads
// ahead as far as its window and budget let it. Returns the records in the
// order they left.
std::vector<taken_record> read_all(UTL_atomic_fifo<ins_checksum_req*>& req,
                                   UTL_atomic_fifo<ins_checksum_data*>& data,
                                   const std::vector<int>& entries) {
  std::vector<taken_record> out;
  for (int e : entries) {
    auto* r = new ins_checksum_req;
    r->entry = e;
    EXPECT_EQ(req.write(r, 0), 1);
  }
  for (size_t i = 0; i < entries.size(); ++i) {
    ins_checksum_data* d = nullptr;
    if (!data.read(d, k_wait_ms)) {
      ADD_FAILURE() << "record " << i << " did not come";
      break;
    }
    std::unique_ptr<ins_checksum_data> hold(d);
    taken_record t;
    t.entry = d->entry;
    t.exists = d->exists;
    t.err = d->err.code;
    t.in_pieces = d->feed != nullptr && d->feed->in_pieces();
    t.bytes = bytes_of(*d, t.code);
    out.push_back(std::move(t));
  }
  return out;
}

}  // namespace

// Many small files around the device's block and page edges, a few larger
// than the whole budget (read in pieces), and absent ones between them, with
// a small budget and a data queue that holds the reader up: every record
// leaves in queue order with its file's exact bytes, the bytes read and not
// yet taken stay within the budget but for a piece for the next record and
// one for the file being taken (never a whole large file), and no page of a
// file read (read-ahead included) stays in the cache.
TEST(ChecksumReader, SmallAndLargeFilesKeepQueueOrderWithinTheBudget) {
  installation inst;
  constexpr int64_t k_budget = 1 << 20;
  constexpr int64_t k_piece = ins_checksum_reader::k_piece_bytes;
  const size_t small_sizes[] = {0, 1, 511, 512, 513, 4095, 4096, 4097, 65537, 200000};
  std::vector<int> entries;
  std::vector<std::string> bodies;
  size_t largest = 0;
  for (int i = 0; i < 400; ++i) {
    const std::string rel = "d" + std::to_string(i % 7) + "/f" + std::to_string(i) + ".bin";
    size_t n = small_sizes[static_cast<size_t>(i) % std::size(small_sizes)];
    if (i % 97 == 50) n = (4u << 20) + static_cast<size_t>(i);  // past the budget: in pieces
    if (i == 101) n = k_piece;                                  // the largest read whole
    if (i == 102) n = k_piece + 1;                              // the smallest in pieces
    std::string body = body_of(n, static_cast<uint32_t>(i));
    if (i % 13 == 6) {
      body.clear();  // absent
    } else {
      inst.file(rel, body);
      largest = std::max(largest, n);
    }
    entries.push_back(inst.entry(rel, md5_of(body)));
    bodies.push_back(body);
  }
  ASSERT_GT(largest, static_cast<size_t>(k_budget + 2 * k_piece));
  // The large files start out of the cache, where the file system allows.
  std::vector<std::string> large;
  for (int i = 0; i < 400; ++i) {
    const std::string path =
        inst.inst() + "d" + std::to_string(i % 7) + "/f" + std::to_string(i) + ".bin";
    if (i % 97 == 50 && i % 13 != 6 && skr_test::drop_cached_pages(path) &&
        skr_test::cached_pages(path) == 0)
      large.push_back(path);
  }
  UTL_atomic_fifo<ins_checksum_req*> req(512);
  UTL_atomic_fifo<ins_checksum_data*> data(2);
  ins_checksum_reader reader(&req, &data, k_budget);
  const auto records = read_all(req, data, entries);
  ASSERT_EQ(records.size(), entries.size());
  for (size_t i = 0; i < records.size(); ++i) {
    const taken_record& d = records[i];
    ASSERT_EQ(d.entry, entries[i]) << "record " << i << " left out of order";
    EXPECT_EQ(d.err, 0u) << i;
    EXPECT_EQ(d.code, 0u) << i;
    EXPECT_EQ(d.exists, i % 13 == 6 ? 0 : 1) << i;
    EXPECT_EQ(d.in_pieces, bodies[i].size() > static_cast<size_t>(k_piece)) << i;
    ASSERT_TRUE(records[i].bytes == bodies[i]) << "bytes of " << i;
  }
  EXPECT_LE(reader.peak_bytes_in_flight(), k_budget + 2 * k_piece);
  // Read ahead and read, none of their pages stays in the cache.
  for (const std::string& path : large) EXPECT_EQ(skr_test::cached_pages(path), 0) << path;
}

// The whole pipeline over files far larger than the reader's budget, beside
// small ones: every digest is right, and the bytes read and not yet
// digested never come near one large file, let alone all of them.
TEST(ChecksumLargeFiles, FilesLargerThanTheBudgetDigestInBoundedMemory) {
  installation inst;
  constexpr int64_t k_budget = 1 << 20;
  constexpr int64_t k_piece = ins_checksum_reader::k_piece_bytes;
  const int64_t bound = k_budget + (ins_checksum_calc::worker_count() + 1) * k_piece;
  std::vector<int> entries;
  std::vector<std::string> wants;
  int64_t total = 0;
  for (int i = 0; i < 16; ++i) {
    const std::string rel = "f" + std::to_string(i) + ".bin";
    // Every fourth file large (past the bound, not a whole number of pieces).
    const size_t n = i % 4 == 0 ? static_cast<size_t>(bound) + 12345u * static_cast<size_t>(i + 1)
                                : 1000u * static_cast<size_t>(i);
    const std::string body = body_of(n, static_cast<uint32_t>(i + 7));
    inst.file(rel, body);
    total += static_cast<int64_t>(n);
    // Every other wanted signature differs: the digest, not the wish, decides.
    wants.push_back(md5_of(body));
    entries.push_back(inst.entry(rel, i % 2 == 0 ? md5_of(body) : k_md5_hello));
  }
  UTL_atomic_fifo<ins_checksum_req*> req(128);
  UTL_atomic_fifo<ins_checksum_data*> data(128);
  UTL_atomic_fifo<ins_checksum_result*> result(128);
  auto reader = std::make_unique<ins_checksum_reader>(&req, &data, k_budget);
  auto calc = std::make_unique<ins_checksum_calc>(&data, &result);
  for (int e : entries) ASSERT_EQ(req.write(new ins_checksum_req{e, 0}, 0), 1);
  for (size_t i = 0; i < entries.size(); ++i) {
    ins_checksum_result* r = nullptr;
    ASSERT_EQ(result.read(r, k_wait_ms), 1) << "result " << i << " did not come";
    EXPECT_EQ(r->err.code, 0u) << error_str(r->err.code);
    delete r;
  }
  const int64_t peak = reader->peak_bytes_in_flight();
  reader.reset();
  calc.reset();
  for (size_t i = 0; i < entries.size(); ++i) {
    const file_version_struct& v = installation::at(entries[i]);
    EXPECT_EQ(v.ondisk_signature, wants[i]) << i;
    EXPECT_EQ(v.unchanged, i % 2 == 0 ? 1 : 0) << i;
  }
  EXPECT_LE(peak, bound);
  EXPECT_GT(total, 4 * bound);
}

// Files that fail while read in pieces, between files that do not: one that
// shrinks gives EIO and one removed from the installation gives ENOENT, each
// in its own result with its full path (kind 3), its entry left as it was;
// the files around them are digested as usual. The test relays each record
// from the reader to the digest stage, damaging the two files in between;
// the small budget keeps the reader no more than a piece or two ahead.
TEST(ChecksumLargeFiles, FileFailingMidReadGivesItsOwnErrorAndOthersGoOn) {
  installation inst;
  constexpr size_t k_large = (4u << 20) + 4321;
  struct file_case {
    const char* rel;
    size_t size;
    int damage;  // 0 none, 1 cut short, 2 removed
  };
  const file_case cases[] = {{"a.bin", 3000, 0},
                             {"shrinks.bin", k_large, 1},
                             {"b.bin", 5000, 0},
                             {"vanishes.bin", k_large + 77, 2},
                             {"c.bin", k_large, 0}};
  std::vector<int> entries;
  for (size_t i = 0; i < std::size(cases); ++i) {
    const std::string body = body_of(cases[i].size, static_cast<uint32_t>(i));
    inst.file(cases[i].rel, body);
    entries.push_back(inst.entry(cases[i].rel, md5_of(body)));
  }
  UTL_atomic_fifo<ins_checksum_req*> req(16);
  UTL_atomic_fifo<ins_checksum_data*> data(1);
  UTL_atomic_fifo<ins_checksum_data*> relay(16);
  UTL_atomic_fifo<ins_checksum_result*> result(16);
  auto reader = std::make_unique<ins_checksum_reader>(&req, &data, 1 << 20);
  auto calc = std::make_unique<ins_checksum_calc>(&relay, &result);
  for (int e : entries) ASSERT_EQ(req.write(new ins_checksum_req{e, 0}, 0), 1);
  std::map<int, ins_err> errs;
  for (size_t i = 0; i < std::size(cases); ++i) {
    ins_checksum_data* d = nullptr;
    ASSERT_EQ(data.read(d, k_wait_ms), 1) << "record " << i << " did not come";
    ASSERT_EQ(d->entry, entries[i]);
    const std::string path = inst.inst() + cases[i].rel;
    if (cases[i].damage == 1) {
      EXPECT_EQ(::truncate(path.c_str(), 4096), 0);
    } else if (cases[i].damage == 2) {
      EXPECT_EQ(::unlink(path.c_str()), 0);
    }
    ASSERT_EQ(relay.write(d, 0), 1);
    ins_checksum_result* r = nullptr;
    ASSERT_EQ(result.read(r, k_wait_ms), 1) << "result " << i << " did not come";
    errs[r->entry] = r->err;
    delete r;
  }
  reader.reset();
  calc.reset();
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].rel);
    const ins_err& e = errs.at(entries[i]);
    const file_version_struct& v = installation::at(entries[i]);
    if (cases[i].damage == 0) {
      EXPECT_EQ(e.code, 0u) << error_str(e.code);
      EXPECT_EQ(v.unchanged, 1);
      continue;
    }
    EXPECT_EQ(e.code, err_from_errno(cases[i].damage == 1 ? EIO : ENOENT)) << error_str(e.code);
    EXPECT_EQ(e.path, inst.inst() + cases[i].rel);
    EXPECT_EQ(e.kind, INS_ERR_DISK);
    EXPECT_EQ(e.line, 943);
    EXPECT_EQ(v.ondisk_signature, "untouched");
    EXPECT_EQ(v.unchanged, 7);
  }
}

// Files and folders replaced by links leading out of the installation after
// their requests were queued (and before the reader could reach them) are
// still refused: a file turned link is checked by the link's own text, a
// path through a folder turned link is a read failure; the outside bytes
// are never read. Requests already loaded keep what they read inside.
TEST_P(ChecksumStages, PathsTurnedIntoLinksOutAfterQueuingAreRefused) {
  installation inst;
  skr_test::write_file(inst.outside() + "secret.txt", "secret\n");
  std::filesystem::create_directories(inst.outside() + "sub3");
  std::vector<int> entries;
  constexpr int k_count = 200;  // far more than the reader's window
  for (int i = 0; i < k_count; ++i) {
    const std::string rel = "sub" + std::to_string(i / 50) + "/f" + std::to_string(i) + ".bin";
    inst.file(rel, "inside " + std::to_string(i) + "\n");
    skr_test::write_file(inst.outside() + rel, "secret\n");
    entries.push_back(inst.entry(rel, k_md5_hello));
  }
  UTL_atomic_fifo<ins_checksum_req*> req(256);
  UTL_atomic_fifo<ins_checksum_data*> data(2);
  ins_checksum_reader reader(&req, &data);
  for (int e : entries) {
    auto* r = new ins_checksum_req;
    r->entry = e;
    ASSERT_EQ(req.write(r, 0), 1);
  }
  // Held up by the full data queue, the reader has taken at most its window
  // and the records in and at the data queue: none from 120 on.
  static_assert(120 > ins_checksum_reader::k_window_files + 2 + 1);
  const std::string swapped = inst.inst() + "sub2/f120.bin";
  ASSERT_EQ(::unlink(swapped.c_str()), 0);
  ASSERT_EQ(::symlink("../../outside/secret.txt", swapped.c_str()), 0);
  std::filesystem::remove_all(inst.inst() + "sub3");
  ASSERT_EQ(::symlink((inst.outside() + "sub3").c_str(), (inst.inst() + "sub3").c_str()), 0);

  for (int i = 0; i < k_count; ++i) {
    ins_checksum_data* d = nullptr;
    ASSERT_EQ(data.read(d, k_wait_ms), 1) << "record " << i << " is missing";
    std::unique_ptr<ins_checksum_data> hold(d);
    const std::string got(d->data.begin(), d->data.end());
    ASSERT_EQ(d->entry, entries[static_cast<size_t>(i)]);
    EXPECT_NE(got, "secret\n") << i;
    if (i == 120) {
      EXPECT_EQ(d->err.code, 0u);
      EXPECT_EQ(d->exists, 1);
      EXPECT_EQ(got, "../../outside/secret.txt");
    } else if (i >= 150) {
      EXPECT_EQ(d->err.code, ERR_OWN_LEADS_OUT) << i;
      EXPECT_EQ(d->exists, 0) << i;
      EXPECT_TRUE(got.empty()) << i;
    } else {
      EXPECT_EQ(d->err.code, 0u) << i;
      EXPECT_EQ(got, "inside " + std::to_string(i) + "\n");
    }
  }
}
