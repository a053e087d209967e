// The decompressor stage on real zip archives built with minizip's writer:
// picking requested entries, digest checks, raw files, damaged archives and
// one output per input through the running stage.
#include "app/Installer-f/ins_tasks/ins_decompressor.h"

#include <gtest/gtest.h>

#include <minizip/unzip.h>
#include <minizip/zip.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <ctime>
#include <memory>
#include <thread>
#include <tuple>
#include <string>
#include <vector>

#include "app/Installer-f/utils/ins_spool.h"
#include "app/Installer-f/utils/ins_state.h"
#include "core/installer/ins_catalog.h"
#include "core/thread/UTL_threads.h"
#include "core/utils/log.h"
#include "core/utils/md5.h"
#include "support/scratch_dir.h"
#include "install_releases.h"
#include "test_log.h"

namespace {

std::string md5_of(const std::string& s) {
  return MD5_hex(s.data(), s.size());
}

struct zip_item {
  std::string name;
  std::string data;
  uint32_t mode = 0100644;
  int method = Z_DEFLATED;  // 0 stores
};

// A zip archive made by minizip's writer, with Unix modes and a fixed date
// (3 March 2014 10:20:30).
std::vector<char> make_zip(const std::vector<zip_item>& items) {
  skr_test::scratch_dir dir;
  std::string path = dir / "a.zip";
  zipFile zf = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
  EXPECT_NE(zf, nullptr);
  for (auto& it : items) {
    zip_fileinfo zi;
    std::memset(&zi, 0, sizeof zi);
    zi.tmz_date.tm_sec = 30;
    zi.tmz_date.tm_min = 20;
    zi.tmz_date.tm_hour = 10;
    zi.tmz_date.tm_mday = 3;
    zi.tmz_date.tm_mon = 2;
    zi.tmz_date.tm_year = 2014;
    zi.external_fa = it.mode << 16;
    EXPECT_EQ(zipOpenNewFileInZip4_64(zf, it.name.c_str(), &zi, nullptr, 0, nullptr, 0, nullptr,
                                      it.method, Z_DEFAULT_COMPRESSION, 0, -MAX_WBITS,
                                      DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0, 3 << 8, 0, 0),
              ZIP_OK);
    EXPECT_EQ(zipWriteInFileInZip(zf, it.data.data(), static_cast<unsigned>(it.data.size())),
              ZIP_OK);
    EXPECT_EQ(zipCloseFileInZip(zf), ZIP_OK);
  }
  EXPECT_EQ(zipClose(zf, nullptr), ZIP_OK);
  std::string bytes = skr_test::read_file(path);
  return std::vector<char>(bytes.begin(), bytes.end());
}

// Catalogue entries for the tests: index -> (path, packing, content whose MD5
// is the signature and whose length is the installed size).
void set_catalogue(const std::vector<std::tuple<std::string, int, std::string>>& entries) {
  sim_info = sim_info_struct();
  for (auto& [path, packing, content] : entries) {
    file_history_struct h;
    file_version_struct v;
    v.path = path;
    v.packing = packing;
    v.signature = md5_of(content);
    v.install_size = static_cast<float>(content.size()) / 1000.0f;
    h.versions.push_back(v);
    sim_info.files.push_back(h);
  }
}

ins_encoded_file* fetched(std::vector<int> entries, std::vector<char> data,
                          const std::string& source = "http://m/a.zip") {
  auto* f = new ins_encoded_file;
  f->entries = std::move(entries);
  f->data.assign(data.begin(), data.end());
  f->source = source;
  return f;
}

class Decompressor : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ins_test::log_file::get(); }
  void SetUp() override {
    in_ = std::make_unique<UTL_atomic_fifo<ins_encoded_file*>>(400);
    out_ = std::make_unique<UTL_atomic_fifo<ins_decoded_file*>>(32);
    stage_ = std::make_unique<ins_decompressor>(in_.get(), out_.get());
    ins_test::log_file::get().take();
  }
  void TearDown() override {
    // The time-share line comes out as the stage is destroyed.
    testing::internal::CaptureStdout();
    stage_.reset();
    std::string line = testing::internal::GetCapturedStdout();
    EXPECT_NE(line.find("Decompress: "), std::string::npos) << line;
  }
  std::unique_ptr<ins_decoded_file> run(ins_encoded_file* f) {
    EXPECT_EQ(in_->write(f, 0), 1);
    ins_decoded_file* d = nullptr;
    EXPECT_EQ(out_->read(d, 120000), 1);
    return std::unique_ptr<ins_decoded_file>(d);
  }
  std::string new_log() { return ins_test::log_file::get().take(); }

  std::unique_ptr<UTL_atomic_fifo<ins_encoded_file*>> in_;
  std::unique_ptr<UTL_atomic_fifo<ins_decoded_file*>> out_;
  std::unique_ptr<ins_decompressor> stage_;
};

TEST_F(Decompressor, PicksOnlyRequestedEntriesWithDateAndMode) {
  set_catalogue({{"Resources/a.txt", 0x40, "alpha\n"}, {"Resources/b.txt", 0x40, "beta\n"}});
  auto d = run(fetched({1}, make_zip({{"a.txt", "alpha\n"}, {"b.txt", "beta\n", 0100755}})));
  EXPECT_EQ(d->err.code, 0u);
  EXPECT_EQ(d->entries, std::vector<int>{1});
  ASSERT_EQ(d->files.size(), 1u);
  const one_decoded_file& f = d->files[0];
  EXPECT_EQ(f.entry, 1);
  EXPECT_EQ(std::string(f.data.begin(), f.data.end()), "beta\n");
  EXPECT_EQ(f.mode, 0100755);
  const int32_t want_date[6] = {30, 20, 10, 3, 2, 2014};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(f.date[i], want_date[i]) << i;
  EXPECT_EQ(f.err.code, 0u);
}

TEST_F(Decompressor, FolderArchiveNamesAndLinksAndMissingEntries) {
  set_catalogue({{"fonts/a.ttf", 0xC0, "A"},
                 {"fonts/b.ttf", 0xC0, "B"},
                 {"fonts/c.ttf", 0xC0, "C"},
                 {"fonts/link", 0xC0, "a.ttf"}});
  auto d = run(fetched({0, 1, 2, 3}, make_zip({{"b.ttf", "B"},
                                               {"readme", "unrequested"},
                                               {"a.ttf", "A"},
                                               {"link", "a.ttf", 0120777}})));
  EXPECT_EQ(d->err.code, 0u);
  // Archive order first, then the missing entry as an error of its own.
  ASSERT_EQ(d->files.size(), 4u);
  EXPECT_EQ(d->files[0].entry, 1);
  EXPECT_EQ(d->files[1].entry, 0);
  EXPECT_EQ(d->files[2].entry, 3);
  EXPECT_EQ(d->files[2].mode, 0120777);
  EXPECT_EQ(std::string(d->files[2].data.begin(), d->files[2].data.end()), "a.ttf");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(d->files[i].err.code, 0u) << i;
  const one_decoded_file& missing = d->files[3];
  EXPECT_EQ(missing.entry, 2);
  EXPECT_TRUE(missing.data.empty());
  EXPECT_EQ(missing.err.code, 0x70004E30u);
  EXPECT_EQ(missing.err.path, "fonts/c.ttf");
  EXPECT_EQ(missing.err.log_note, "MISSING");
  EXPECT_EQ(missing.err.kind, INS_ERR_ARCHIVE);
}

TEST_F(Decompressor, DigestMismatchFailsThatFileOnly) {
  set_catalogue({{"d/x.txt", 0xC0, "expected x"}, {"d/y.txt", 0xC0, "y"}});
  auto d = run(fetched({0, 1}, make_zip({{"x.txt", "tampered x"}, {"y.txt", "y"}})));
  ASSERT_EQ(d->files.size(), 2u);
  EXPECT_EQ(d->files[0].err.code, 0x70004E30u);
  EXPECT_EQ(d->files[0].err.path, "d/x.txt");
  EXPECT_EQ(d->files[0].err.log_note, md5_of("tampered x"));
  EXPECT_STREQ(d->files[0].err.file, "ins_tasks");
  EXPECT_EQ(d->files[0].err.line, 765);
  EXPECT_TRUE(d->files[0].data.empty());
  EXPECT_EQ(d->files[1].err.code, 0u);
  EXPECT_EQ(std::string(d->files[1].data.begin(), d->files[1].data.end()), "y");
  EXPECT_EQ(d->err.code, 0u);
}

TEST_F(Decompressor, DamagedArchives) {
  set_catalogue({{"p/z.bin", 0x40, "zzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzz"}});
  // Empty data cannot be opened; only the size line is logged.
  auto d = run(fetched({0}, {}, "http://m/p/z.bin.zip"));
  EXPECT_EQ(d->err.code, 0x50004E21u);
  EXPECT_EQ(d->err.path, "http://m/p/z.bin.zip");
  EXPECT_EQ(d->err.kind, INS_ERR_ARCHIVE);
  EXPECT_EQ(d->err.line, 672);
  std::string log = new_log();
  EXPECT_NE(log.find("E/INS: http://m/p/z.bin.zip: Original DL blob size: 0\n"), std::string::npos)
      << log;
  EXPECT_EQ(log.find("Raw file checksum"), std::string::npos) << log;
  // The entry that never came out is still reported.
  ASSERT_EQ(d->files.size(), 1u);
  EXPECT_EQ(d->files[0].err.code, 0x70004E30u);

  // A flipped byte in a stored entry: the CRC check on close fails (-105).
  std::string content = "zzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzz";
  std::vector<char> zip = make_zip({{"z.bin", content, 0100644, 0}});
  std::string as_text(zip.begin(), zip.end());
  size_t at = as_text.find(content);
  ASSERT_NE(at, std::string::npos);
  zip[at + 5] = 'Q';
  d = run(fetched({0}, zip, "http://m/p/z.bin.zip"));
  EXPECT_EQ(d->err.code, err_make(ERR_FAMILY_ZIP, -105));
  EXPECT_EQ(d->err.line, 722);
  ASSERT_EQ(d->files.size(), 1u);
  EXPECT_TRUE(d->files[0].data.empty());
  EXPECT_EQ(d->files[0].err.code, 0x70004E30u);  // empty data fails the digest
  log = new_log();
  EXPECT_NE(log.find("Original DL blob size: " + std::to_string(zip.size())), std::string::npos)
      << log;
  std::string raw(zip.begin(), zip.end());
  EXPECT_NE(log.find("Raw file checksum: " + md5_of(raw)), std::string::npos) << log;
}

std::string spool_text(const ins_spool& s) {
  std::string out(static_cast<size_t>(s.size()), '\0');
  EXPECT_EQ(s.read_at(out.data(), out.size(), 0), static_cast<ssize_t>(out.size()));
  return out;
}

// Declared sizes are bounded before anything is allocated: by what the bytes
// received can expand to (whatever the headers claim the compressed size is)
// and by the manifest's installed size of the file, with slack. A larger
// entry is a damaged download of that file; the archive's other entries
// still come out. One within the slack but beyond the buffer the byte
// budget counts for the file goes to a spool.
TEST_F(Decompressor, OversizedEntriesAreDamagedWithoutAllocating) {
  skr_test::scratch_dir dir;
  dest_dir_path = dir / "";
  const std::string content(40, 'z');
  const std::string plenty(200000, 'a');  // deflates to a few hundred bytes
  struct size_case {
    const char* name;
    std::string data;
    uint32_t compressed;    // written into both headers; 0 keeps the real one
    uint32_t uncompressed;  // likewise
    float install_kb;       // the manifest's installed size of the file
    bool refused;
    bool spooled;  // beyond the buffer of the manifest's size (196,608 bytes for 190 kB)
    int method = Z_DEFLATED;
    // Refused whatever download came next: a stored entry whose sizes agree,
    // held whole in the bytes received, beyond the manifest. Any other
    // refusal may be a damaged download.
    bool settled = false;
  } cases[] = {
      {"uncompressed size beyond the ratio", content, 0, 0x7FFFFFF0u, 3e6f, true, false},
      {"compressed size beyond the bytes received", content, 0x7FFFFFF0u, 0x7FFFFFF0u, 3e6f, true,
       false},
      {"larger than the manifest says", plenty, 0, 0, 100.0f, true, false},
      {"stored, larger than the manifest says", plenty, 0, 0, 100.0f, true, false, 0, true},
      {"stored, sizes beyond the bytes received", content, 0x7FFFFFF0u, 0x7FFFFFF0u, 100.0f, true,
       false, 0},
      {"stored, sizes that differ", plenty, 0, 300000, 100.0f, true, false, 0},
      {"within the manifest's slack", plenty, 0, 0, 190.0f, false, true},
      {"exactly the manifest's size", plenty, 0, 0, 200.0f, false, false},
  };
  for (const size_case& c : cases) {
    SCOPED_TRACE(c.name);
    set_catalogue({{"p/z.bin", 0x40, c.data}, {"p/y.txt", 0x40, "why\n"}});
    sim_info.files[0].versions.back().install_size = c.install_kb;
    std::vector<char> zip = make_zip({{"z.bin", c.data, 0100644, c.method}, {"y.txt", "why\n"}});
    const std::string as_text(zip.begin(), zip.end());
    const size_t cd = as_text.find("PK\x01\x02");
    ASSERT_NE(cd, std::string::npos);
    ASSERT_EQ(as_text.compare(0, 4, "PK\x03\x04"), 0);
    // Both headers agree, so the entry opens and only its sizes are lies.
    if (c.compressed) {
      std::memcpy(&zip[18], &c.compressed, 4);
      std::memcpy(&zip[cd + 20], &c.compressed, 4);
    }
    if (c.uncompressed) {
      std::memcpy(&zip[22], &c.uncompressed, 4);
      std::memcpy(&zip[cd + 24], &c.uncompressed, 4);
    }
    new_log();
    auto d = run(fetched({0, 1}, zip));
    EXPECT_EQ(d->err.code, 0u) << std::hex << d->err.code;
    ASSERT_EQ(d->files.size(), 2u);
    const one_decoded_file& z = d->files[0].entry == 0 ? d->files[0] : d->files[1];
    const one_decoded_file& y = d->files[0].entry == 0 ? d->files[1] : d->files[0];
    EXPECT_EQ(y.err.code, 0u);
    EXPECT_EQ(std::string(y.data.begin(), y.data.end()), "why\n");
    if (c.refused) {
      EXPECT_EQ(z.err.code, 0x70004E30u);
      EXPECT_EQ(z.err.path, "p/z.bin");
      EXPECT_EQ(z.err.log_note, "TOO-LARGE");
      EXPECT_EQ(z.err.kind, INS_ERR_ARCHIVE);
      EXPECT_EQ(z.err.line, 780);
      EXPECT_EQ(z.err.settled, c.settled);
      EXPECT_TRUE(z.data.empty());
      EXPECT_NE(new_log().find("Original DL blob size: " + std::to_string(zip.size())),
                std::string::npos);
    } else {
      EXPECT_EQ(z.err.code, 0u);
      EXPECT_EQ(z.spool.active(), c.spooled);
      EXPECT_EQ(z.spool.active() ? spool_text(z.spool) : std::string(z.data.begin(), z.data.end()),
                c.data);
    }
  }
  dest_dir_path.clear();
}

// An entry beyond 2 GiB that the manifest allows is unpacked into a spool a
// piece at a time, never refused for what one read call can return. This
// one declares 3 GB while its deflated bytes (3 MB of them, enough for the
// declared size by the ratio) end after 3 MB: it is read until they end and
// fails as a short read, a damaged download, never as an entry too large.
TEST_F(Decompressor, AnEntryBeyondTwoGibibytesIsReadInPiecesIntoASpool) {
  skr_test::scratch_dir dir;
  dest_dir_path = dir / "";
  const uint64_t declared = 3000000000u;
  const std::string head = ins_test::pattern(3 << 20, 5);
  std::string deflated(compressBound(static_cast<uLong>(head.size())) + 64, '\0');
  z_stream zs{};
  ASSERT_EQ(deflateInit2(&zs, Z_BEST_SPEED, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(head.data()));
  zs.avail_in = static_cast<uInt>(head.size());
  zs.next_out = reinterpret_cast<Bytef*>(deflated.data());
  zs.avail_out = static_cast<uInt>(deflated.size());
  ASSERT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
  deflated.resize(zs.total_out);
  deflateEnd(&zs);
  ASSERT_GT(deflated.size() * 1032, declared);

  const std::string path = dir / "big.zip";
  zipFile zf = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
  ASSERT_NE(zf, nullptr);
  zip_fileinfo zi{};
  ASSERT_EQ(zipOpenNewFileInZip4_64(zf, "big.bin", &zi, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                    Z_DEFAULT_COMPRESSION, 1, -MAX_WBITS, DEF_MEM_LEVEL,
                                    Z_DEFAULT_STRATEGY, nullptr, 0, 3 << 8, 0, 1),
            ZIP_OK);
  ASSERT_EQ(zipWriteInFileInZip(zf, deflated.data(), static_cast<unsigned>(deflated.size())),
            ZIP_OK);
  ASSERT_EQ(zipCloseFileInZipRaw64(zf, declared, 0), ZIP_OK);
  ASSERT_EQ(zipClose(zf, nullptr), ZIP_OK);
  const std::string bytes = skr_test::read_file(path);

  set_catalogue({{"p/big.bin", 0x40, ""}});
  sim_info.files[0].versions.back().install_size = 3e6f;
  const int64_t spools_before = ins_spool_made_count();
  auto d = run(fetched({0}, std::vector<char>(bytes.begin(), bytes.end())));
  ASSERT_EQ(d->files.size(), 1u);
  EXPECT_EQ(d->files[0].err.code, 0u)
      << std::hex << d->files[0].err.code << " " << d->files[0].err.path;
  EXPECT_EQ(d->err.code, ERR_OWN_ZIP_SHORT_READ) << std::hex << d->err.code;
  EXPECT_EQ(d->err.line, 712);
  EXPECT_FALSE(d->err.settled);
  EXPECT_EQ(ins_spool_made_count() - spools_before, 1);
  EXPECT_FALSE(d->files[0].spool.active());
  EXPECT_TRUE(d->files[0].data.empty());
  dest_dir_path.clear();
}

// Little-endian fields of a hand-made zip archive.
void put16(std::string& s, uint32_t v) {
  for (int i = 0; i < 2; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
}
void put32(std::string& s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
}
void put64(std::string& s, uint64_t v) {
  for (int i = 0; i < 8; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// One stored entry of a zip archive made by hand, and which of its central
// record's fields hold the marker (all ones) with their values in the ZIP64
// extra field (header id 0x0001), as Python's zipfile writes the sizes of an
// entry beyond 2 GiB and the place of an entry that begins beyond it.
struct z64_item {
  std::string name;
  std::string data;
  int sizes_in_extra = 0;  // 1: the uncompressed size, 2: the compressed size, 3: both
  bool offset_in_extra = false;
  bool disk_in_extra = false;
  bool sizes_also_in_extra = false;   // an extra field that repeats sizes the usual fields hold
  bool offset_also_in_extra = false;  // ... and the place the usual field holds
  bool empty_zip64_block = false;     // the central ZIP64 block holds no values (length 0)
  bool other_block_first = false;     // an extended-time block before the ZIP64 one
  // A block of an id no reader knows before the ZIP64 one, of this many
  // bytes of filler ("x", which a scan that lands inside it does not read as
  // blocks that lead on to the ZIP64 one).
  uint16_t filler_first = 0;
  bool damaged_local_header = false;
};

// The archive; `zip64_end` ends it the way the test mirror's generated ZIP64
// archives end (ZIP64 end records, the classic one's offset the marker).
// `bytes_before` bytes of filler come before the archive, as a program does
// before a self-extracting one: the archive's own offsets leave them out.
std::vector<char> make_zip64(const std::vector<z64_item>& items, bool zip64_end = false,
                             size_t bytes_before = 0) {
  std::string out, cd;
  for (const z64_item& it : items) {
    const uint32_t crc = static_cast<uint32_t>(crc32(
        0, reinterpret_cast<const Bytef*>(it.data.data()), static_cast<uInt>(it.data.size())));
    const uint64_t n = it.data.size();
    const bool unc_in_extra = it.sizes_in_extra & 1, comp_in_extra = it.sizes_in_extra & 2;
    const uint32_t unc32 = unc_in_extra ? 0xFFFFFFFFu : static_cast<uint32_t>(n);
    const uint32_t comp32 = comp_in_extra ? 0xFFFFFFFFu : static_cast<uint32_t>(n);
    const uint32_t at = static_cast<uint32_t>(out.size());
    std::string values;  // the ZIP64 block's, in the format's order
    const int sizes = it.sizes_also_in_extra ? 2 : (unc_in_extra ? 1 : 0) + (comp_in_extra ? 1 : 0);
    for (int i = 0; i < sizes; ++i) put64(values, n);
    std::string local_extra;
    if (it.sizes_in_extra) {
      put16(local_extra, 1);
      put16(local_extra, static_cast<uint32_t>(values.size()));
      local_extra += values;
    }
    put32(out, it.damaged_local_header ? 0x04034B51u : 0x04034B50u);
    for (uint32_t v : {45u, 0u, 0u, 0u, 0x4421u}) put16(out, v);  // version, flags, stored, date
    put32(out, crc);
    put32(out, comp32);
    put32(out, unc32);
    put16(out, static_cast<uint32_t>(it.name.size()));
    put16(out, static_cast<uint32_t>(local_extra.size()));
    out += it.name + local_extra + it.data;

    if (it.offset_in_extra || it.offset_also_in_extra) put64(values, at);
    if (it.disk_in_extra) put32(values, 0);
    if (it.empty_zip64_block) values.clear();
    std::string extra;
    if (it.other_block_first) {
      put16(extra, 0x5455);
      put16(extra, 5);
      extra += '\x01';
      put32(extra, 1393842030u);
    }
    if (it.filler_first) {
      put16(extra, 0xCAFE);
      put16(extra, it.filler_first);
      extra += std::string(it.filler_first, 'x');
    }
    if (!values.empty() || it.empty_zip64_block) {
      put16(extra, 1);
      put16(extra, static_cast<uint32_t>(values.size()));
      extra += values;
    }
    put32(cd, 0x02014B50u);
    for (uint32_t v : {(3u << 8) | 45u, 45u, 0u, 0u, 0u, 0x4421u}) put16(cd, v);
    put32(cd, crc);
    put32(cd, comp32);
    put32(cd, unc32);
    put16(cd, static_cast<uint32_t>(it.name.size()));
    put16(cd, static_cast<uint32_t>(extra.size()));
    put16(cd, 0);                                // comment
    put16(cd, it.disk_in_extra ? 0xFFFFu : 0u);  // disk
    put16(cd, 0);                                // internal attributes
    put32(cd, 0100644u << 16);
    put32(cd, it.offset_in_extra ? 0xFFFFFFFFu : at);
    cd += it.name + extra;
  }
  const uint64_t cd_at = out.size();
  out += cd;
  if (zip64_end) {
    const uint64_t end64_at = out.size();
    put32(out, 0x06064B50u);
    put64(out, 44);
    put16(out, (3u << 8) | 45u);
    put16(out, 45);
    put32(out, 0);
    put32(out, 0);
    put64(out, items.size());
    put64(out, items.size());
    put64(out, cd.size());
    put64(out, cd_at);
    put32(out, 0x07064B50u);
    put32(out, 0);
    put64(out, end64_at);
    put32(out, 1);
  }
  put32(out, 0x06054B50u);
  put32(out, 0);  // disk numbers
  put16(out, static_cast<uint32_t>(items.size()));
  put16(out, static_cast<uint32_t>(items.size()));
  put32(out, static_cast<uint32_t>(cd.size()));
  put32(out, zip64_end ? 0xFFFFFFFFu : static_cast<uint32_t>(cd_at));
  put16(out, 0);
  out.insert(0, bytes_before, 'X');
  return std::vector<char>(out.begin(), out.end());
}

// This system's minizip cannot read what an entry gives only in its ZIP64
// extra field (sizes, or its place in the archive): that entry is refused at
// once with its own reason, settled (no download of the archive would read
// any better), while the archive's other entries still come out. ZIP64
// archives whose entries' fields minizip reads unpack as before, and a
// damaged entry is still a damaged download, also where its ZIP64 block
// repeats what the usual fields hold. Archives in memory and in spools are
// told apart alike.
TEST_F(Decompressor, EntriesGivenOnlyInTheZip64ExtraFieldAreASettledRefusal) {
  skr_test::scratch_dir dir;
  dest_dir_path = dir / "";
  const std::string content = ins_test::pattern(3000, 7);
  struct z64_case {
    const char* name;
    std::vector<z64_item> items;  // z.bin and y.txt, in archive order
    bool zip64_end;
    size_t bytes_before;
    err_code_t want;  // z.bin's own error
    int32_t line;
    err_code_t want_record;  // the record's error
  } cases[] = {
      {"both sizes only in the extra field",
       {{.name = "z.bin", .data = content, .sizes_in_extra = 3},
        {.name = "y.txt", .data = "why\n"}},
       false,
       0,
       ERR_OWN_ZIP64_UNREADABLE,
       790,
       0},
      {"the uncompressed size alone in the extra field, after another block",
       {{.name = "y.txt", .data = "why\n"},
        {.name = "z.bin", .data = content, .sizes_in_extra = 1, .other_block_first = true}},
       false,
       0,
       ERR_OWN_ZIP64_UNREADABLE,
       790,
       0},
      // A block length's high byte counts: the ZIP64 block is found past it.
      {"both sizes only in the extra field, after a block of 300 bytes",
       {{.name = "y.txt", .data = "why\n"},
        {.name = "z.bin", .data = content, .sizes_in_extra = 3, .filler_first = 300}},
       false,
       0,
       ERR_OWN_ZIP64_UNREADABLE,
       790,
       0},
      {"the compressed size alone in the extra field",
       {{.name = "y.txt", .data = "why\n"},
        {.name = "z.bin", .data = content, .sizes_in_extra = 2}},
       false,
       0,
       ERR_OWN_ZIP64_UNREADABLE,
       790,
       0},
      // Sizes marked and no values where they would stand: still unread. The
      // empty block is the extra field's last four bytes.
      {"both sizes marked, an empty ZIP64 block the whole extra field",
       {{.name = "y.txt", .data = "why\n"},
        {.name = "z.bin", .data = content, .sizes_in_extra = 3, .empty_zip64_block = true}},
       false,
       0,
       ERR_OWN_ZIP64_UNREADABLE,
       790,
       0},
      {"both sizes marked, an empty ZIP64 block after another block",
       {{.name = "y.txt", .data = "why\n"},
        {.name = "z.bin",
         .data = content,
         .sizes_in_extra = 3,
         .empty_zip64_block = true,
         .other_block_first = true}},
       false,
       0,
       ERR_OWN_ZIP64_UNREADABLE,
       790,
       0},
      {"both sizes only in the extra field, ZIP64 end records",
       {{.name = "y.txt", .data = "why\n"},
        {.name = "z.bin", .data = content, .sizes_in_extra = 3}},
       true,
       0,
       ERR_OWN_ZIP64_UNREADABLE,
       790,
       0},
      {"its place only in the extra field",
       {{.name = "y.txt", .data = "why\n"},
        {.name = "z.bin", .data = content, .offset_in_extra = true}},
       false,
       0,
       ERR_OWN_ZIP64_UNREADABLE,
       790,
       0},
      // The central record read where minizip read it, not where the
      // archive's own offsets put it.
      {"its place only in the extra field, bytes before the archive",
       {{.name = "y.txt", .data = "why\n"},
        {.name = "z.bin", .data = content, .offset_in_extra = true}},
       false,
       1000,
       ERR_OWN_ZIP64_UNREADABLE,
       790,
       0},
      {"sizes and place only in the extra field",
       {{.name = "y.txt", .data = "why\n"},
        {.name = "z.bin", .data = content, .sizes_in_extra = 3, .offset_in_extra = true}},
       false,
       0,
       ERR_OWN_ZIP64_UNREADABLE,
       790,
       0},
      {"ZIP64 end records, sizes in the usual fields",
       {{.name = "z.bin", .data = content}, {.name = "y.txt", .data = "why\n"}},
       true,
       0,
       0,
       0,
       0},
      {"an extra field that repeats the usual fields, after another block",
       {{.name = "y.txt", .data = "why\n"},
        {.name = "z.bin", .data = content, .sizes_also_in_extra = true, .other_block_first = true}},
       false,
       0,
       0,
       0,
       0},
      {"an extra field that repeats the sizes and the place, bytes before the archive",
       {{.name = "y.txt", .data = "why\n"},
        {.name = "z.bin",
         .data = content,
         .sizes_also_in_extra = true,
         .offset_also_in_extra = true}},
       false,
       1000,
       0,
       0,
       0},
      // An entry that does not open is a damaged download unless its place
      // stands only in the extra field.
      {"a damaged local header",
       {{.name = "y.txt", .data = "why\n"},
        {.name = "z.bin", .data = content, .damaged_local_header = true}},
       false,
       0,
       ERR_OWN_CORRUPT_CONTENTS,
       765,
       err_make(ERR_FAMILY_ZIP, UNZ_BADZIPFILE)},
      {"a damaged local header, a disk number alone in the extra field",
       {{.name = "y.txt", .data = "why\n"},
        {.name = "z.bin", .data = content, .disk_in_extra = true, .damaged_local_header = true}},
       false,
       0,
       ERR_OWN_CORRUPT_CONTENTS,
       765,
       err_make(ERR_FAMILY_ZIP, UNZ_BADZIPFILE)},
      {"a damaged local header, the sizes and the place repeated in the extra field",
       {{.name = "y.txt", .data = "why\n"},
        {.name = "z.bin",
         .data = content,
         .sizes_also_in_extra = true,
         .offset_also_in_extra = true,
         .damaged_local_header = true}},
       false,
       0,
       ERR_OWN_CORRUPT_CONTENTS,
       765,
       err_make(ERR_FAMILY_ZIP, UNZ_BADZIPFILE)},
      {"a damaged local header, the sizes repeated in the extra field",
       {{.name = "y.txt", .data = "why\n"},
        {.name = "z.bin",
         .data = content,
         .sizes_also_in_extra = true,
         .damaged_local_header = true}},
       false,
       0,
       ERR_OWN_CORRUPT_CONTENTS,
       765,
       err_make(ERR_FAMILY_ZIP, UNZ_BADZIPFILE)},
  };
  for (const z64_case& c : cases) {
    for (const bool spooled : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (spooled ? ", archive in a spool" : ""));
      set_catalogue({{"p/z.bin", 0xC0, content}, {"p/y.txt", 0xC0, "why\n"}});
      const std::vector<char> zip = make_zip64(c.items, c.zip64_end, c.bytes_before);
      ins_encoded_file* f = fetched({0, 1}, zip);
      if (spooled) {
        ASSERT_EQ(f->spool.create(), 0u);
        ASSERT_EQ(f->spool.append(zip.data(), zip.size()), 0u);
        ins_bytes().swap(f->data);
      }
      auto d = run(f);
      EXPECT_EQ(d->err.code, c.want_record) << std::hex << d->err.code;
      EXPECT_FALSE(d->err.settled);
      if (c.want_record != 0) {
        EXPECT_EQ(d->err.line, 702);
      }
      ASSERT_EQ(d->files.size(), 2u);
      const one_decoded_file& z = d->files[0].entry == 0 ? d->files[0] : d->files[1];
      const one_decoded_file& y = d->files[0].entry == 0 ? d->files[1] : d->files[0];
      EXPECT_EQ(y.err.code, 0u);
      EXPECT_EQ(std::string(y.data.begin(), y.data.end()), "why\n");
      EXPECT_EQ(z.err.code, c.want) << std::hex << z.err.code;
      EXPECT_EQ(z.err.line, c.line);
      EXPECT_EQ(z.err.settled, c.want == ERR_OWN_ZIP64_UNREADABLE);
      if (c.want == ERR_OWN_ZIP64_UNREADABLE) {
        EXPECT_EQ(z.err.path, "p/z.bin");
        EXPECT_EQ(z.err.log_note, "ZIP64");
        EXPECT_EQ(z.err.kind, INS_ERR_ARCHIVE);
      }
      if (c.want == 0) {
        EXPECT_EQ(std::string(z.data.begin(), z.data.end()), content);
      } else {
        EXPECT_TRUE(z.data.empty());
      }
    }
  }
  dest_dir_path.clear();
}

TEST_F(Decompressor, WorkerCountIsProcessorsClampedToEight) {
  const int n = std::clamp(UTL_count_processors(), 1, 8);
  EXPECT_EQ(static_cast<int>(stage_->threads.size()), n);
  EXPECT_EQ(stage_->get_name(), "Decompress");
}

TEST_F(Decompressor, RawFilePassesThroughDatedNowAndChecked) {
  set_catalogue({{"my notes.txt", 0, "readme\n"}});
  time_t before = time(nullptr);
  auto d = run(fetched({0}, {'r', 'e', 'a', 'd', 'm', 'e', '\n'}));
  ASSERT_EQ(d->files.size(), 1u);
  const one_decoded_file& f = d->files[0];
  EXPECT_EQ(f.err.code, 0u);
  EXPECT_EQ(f.mode, 0644);
  EXPECT_EQ(std::string(f.data.begin(), f.data.end()), "readme\n");
  tm lt;
  localtime_r(&before, &lt);
  EXPECT_EQ(f.date[5], lt.tm_year + 1900);
  EXPECT_EQ(f.date[4], lt.tm_mon);
  // A raw file is still digest-checked.
  d = run(fetched({0}, {'x'}));
  ASSERT_EQ(d->files.size(), 1u);
  EXPECT_EQ(d->files[0].err.code, 0x70004E30u);
  EXPECT_EQ(d->files[0].err.path, "my notes.txt");
  EXPECT_EQ(d->files[0].err.log_note, md5_of("x"));
}

TEST_F(Decompressor, NetworkErrorGivesOneDatalessFilePerEntry) {
  set_catalogue({{"a", 0xC0, "1"}, {"b", 0xC0, "2"}});
  auto* f = fetched({0, 1}, {});
  f->source.clear();
  f->err.set(err_make(ERR_FAMILY_HTTP, 404), "http://m/x.zip", INS_ERR_NETWORK, 317);
  auto d = run(f);
  EXPECT_EQ(d->err.code, err_make(ERR_FAMILY_HTTP, 404));
  EXPECT_EQ(d->err.path, "http://m/x.zip");
  EXPECT_EQ(d->err.line, 317);
  ASSERT_EQ(d->files.size(), 2u);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(d->files[i].entry, i);
    EXPECT_EQ(d->files[i].err.code, err_make(ERR_FAMILY_HTTP, 404));
    EXPECT_EQ(d->files[i].err.kind, INS_ERR_NETWORK);
    EXPECT_STREQ(d->files[i].err.file, "ins_tasks");
  }
  EXPECT_EQ(new_log().find("Original DL blob"), std::string::npos);
}

TEST_F(Decompressor, ManyRecordsThroughAllWorkers) {
  std::vector<std::tuple<std::string, int, std::string>> cat;
  for (int i = 0; i < 100; ++i)
    cat.emplace_back("f/" + std::to_string(i), 0x40, "content " + std::to_string(i));
  set_catalogue(cat);
  std::thread feeder([&] {
    for (int i = 0; i < 100; ++i) {
      auto zip = make_zip({{std::to_string(i), "content " + std::to_string(i)}});
      ASSERT_EQ(in_->write(fetched({i}, zip), -1), 1);
    }
  });
  std::vector<int> seen(100, 0);
  for (int i = 0; i < 100; ++i) {
    ins_decoded_file* d = nullptr;
    ASSERT_EQ(out_->read(d, 120000), 1);
    ASSERT_EQ(d->files.size(), 1u);
    EXPECT_EQ(d->files[0].err.code, 0u);
    seen[d->files[0].entry]++;
    delete d;
  }
  feeder.join();
  for (int i = 0; i < 100; ++i) EXPECT_EQ(seen[i], 1) << i;
}

#if !defined(SKR_SANITIZE) && !defined(SKR_TSAN)  // their allocators stop the process instead
// An entry whose buffer cannot be allocated (its declared size is plausible
// for its compressed bytes, but memory is short) gives an error record, and
// the stage goes on with the next record. Run in a child whose address space
// is limited.
TEST_F(Decompressor, AllocationFailureIsAnErrorRecord) {
  std::string noise(2 << 20, '\0');
  uint32_t x = 12345;
  for (char& c : noise) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 24);
  }
  set_catalogue({{"p/big.bin", 0x40, noise}, {"p/small.txt", 0x40, "small"}});
  sim_info.files[0].versions.back().install_size = 1600000.0f;  // as much as declared below
  std::vector<char> zip = make_zip({{"big.bin", noise}});
  // 1.5 GB declared in both headers: within what 2 MB of deflated bytes
  // could hold, far beyond what the child may allocate.
  ASSERT_GE(zip.size(), 22u);
  uint32_t cd = 0;
  std::memcpy(&cd, &zip[zip.size() - 22 + 16], 4);
  ASSERT_EQ(std::memcmp(&zip[cd], "PK\x01\x02", 4), 0);
  ASSERT_EQ(std::memcmp(&zip[0], "PK\x03\x04", 4), 0);
  const uint32_t declared = 1500u << 20;
  std::memcpy(&zip[22], &declared, 4);
  std::memcpy(&zip[cd + 24], &declared, 4);
  std::vector<char> small = make_zip({{"small.txt", "small"}});

  auto body = [&] {
    long vm_kb = 0;
    {
      std::ifstream status("/proc/self/status");
      std::string line;
      while (std::getline(status, line))
        if (line.rfind("VmSize:", 0) == 0) vm_kb = std::strtol(line.c_str() + 7, nullptr, 10);
    }
    if (vm_kb <= 0) _exit(4);
    rlimit lim;
    lim.rlim_cur = lim.rlim_max = static_cast<rlim_t>(vm_kb + (512 << 10)) * 1024;  // 512 MB more
    // The fixture's workers live in the parent only: a stage of the child's
    // own, started before the limit.
    UTL_atomic_fifo<ins_encoded_file*> in(4);
    UTL_atomic_fifo<ins_decoded_file*> out(4);
    ins_decompressor stage(&in, &out);
    auto one = [&](ins_encoded_file* f) {
      ins_decoded_file* d = nullptr;
      if (in.write(f, 0) != 1 || out.read(d, 120000) != 1) _exit(6);
      return std::unique_ptr<ins_decoded_file>(d);
    };
    if (setrlimit(RLIMIT_AS, &lim) != 0) _exit(5);
    auto big = one(fetched({0}, zip));
    auto next = one(fetched({1}, small));
    const bool ok = big && next && big->err.code != 0 && big->err.kind == INS_ERR_ARCHIVE &&
                    big->files.size() == 1 && big->files[0].entry == 0 &&
                    big->files[0].data.empty() && big->files[0].err.code != 0 &&
                    next->err.code == 0 && next->files.size() == 1 && next->files[0].err.code == 0;
    std::fprintf(stderr, "big=%x next=%x\n", big ? big->err.code : 0u, next ? next->err.code : 0u);
    _exit(ok ? 0 : 1);
  };
  EXPECT_EXIT(body(), ::testing::ExitedWithCode(0), "big=70004e22 next=0");
}
#endif

}  // namespace

// With a low spool threshold, archives of many entries are shared out among
// the workers and large entries travel in spools: every file still comes out
// in archive order with its own bytes, date and mode, a tampered entry fails
// alone, a missing one is reported, and archives in memory and in spools
// give the same records.
TEST_F(Decompressor, SharedArchivesAndSpooledEntriesGiveTheSameRecords) {
  skr_test::scratch_dir dir;
  dest_dir_path = dir / "";
  ins_spool_set_threshold_for_tests(4096);
  std::vector<std::tuple<std::string, int, std::string>> cat;
  std::vector<zip_item> items;
  for (int i = 0; i < 24; ++i) {
    std::string body(static_cast<size_t>(i % 3 == 0 ? 9000 + 37 * i : 50 + i), 'a');
    for (size_t k = 0; k < body.size(); ++k) body[k] = static_cast<char>('a' + (k * 7 + i) % 26);
    const std::string name = "f" + std::to_string(i);
    cat.emplace_back("pack/" + name, 0xC0, body);
    if (i == 5) body[3] = '!';  // tampered
    if (i != 7) items.push_back({name, body, 0100600u + static_cast<uint32_t>(i % 2)});
  }
  set_catalogue(cat);
  std::vector<int> all;
  for (int i = 0; i < 24; ++i) all.push_back(i);
  const std::vector<char> zip = make_zip(items);
  const int64_t shared_before = ins_decompressor::shared_archives();
  for (int way = 0; way < 2; ++way) {
    SCOPED_TRACE(way == 0 ? "archive in memory" : "archive in a spool");
    // Several at once, so the workers meet each other's archives.
    for (int copy = 0; copy < 3; ++copy) {
      ins_encoded_file* f = fetched(all, zip);
      if (way == 1) {
        ASSERT_EQ(f->spool.create(), 0u);
        ASSERT_EQ(f->spool.append(zip.data(), zip.size()), 0u);
        ins_bytes().swap(f->data);
      }
      ASSERT_EQ(in_->write(f, 0), 1);
    }
    for (int copy = 0; copy < 3; ++copy) {
      ins_decoded_file* raw = nullptr;
      ASSERT_EQ(out_->read(raw, 120000), 1);
      std::unique_ptr<ins_decoded_file> d(raw);
      EXPECT_EQ(d->err.code, 0u);
      ASSERT_EQ(d->files.size(), 24u);
      size_t k = 0;
      for (int i = 0; i < 24; ++i) {
        if (i == 7) continue;
        const one_decoded_file& f = d->files[k++];
        ASSERT_EQ(f.entry, i);
        EXPECT_EQ(f.mode, 0100600u + static_cast<uint32_t>(i % 2)) << i;
        EXPECT_EQ(f.date[5], 2014) << i;
        if (i == 5) {
          EXPECT_EQ(f.err.code, 0x70004E30u);
          EXPECT_FALSE(f.spool.active());
          continue;
        }
        EXPECT_EQ(f.err.code, 0u) << i;
        const std::string& want = std::get<2>(cat[static_cast<size_t>(i)]);
        EXPECT_EQ(f.spool.active(), want.size() > 4096) << i;
        EXPECT_EQ(
            f.spool.active() ? spool_text(f.spool) : std::string(f.data.begin(), f.data.end()),
            want)
            << i;
      }
      EXPECT_EQ(d->files[23].entry, 7);
      EXPECT_EQ(d->files[23].err.path, "pack/f7");
      EXPECT_EQ(d->files[23].err.log_note, "MISSING");
    }
  }
  EXPECT_EQ(ins_decompressor::shared_archives() - shared_before, 6);
  ins_spool_set_threshold_for_tests(0);
  dest_dir_path.clear();
}
