// MD5 against the RFC 1321 test suite and against the system's md5sum.
#include "core/utils/md5.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

std::string hex(const MD5_CTX& ctx) {
  char out[33];
  for (int k = 0; k < 16; ++k) std::snprintf(out + 2 * k, 3, "%02x", ctx.digest[k]);
  return std::string(out, 32);
}

std::string md5_wide(const void* p, size_t n) {
  MD5_CTX ctx;
  MD5Init(&ctx);
  MD5UpdateWide(&ctx, p, n);
  MD5Final(&ctx);
  return hex(ctx);
}

// Output of a shell pipeline whose last stage is md5sum: the 32 hex digits.
std::string md5sum_of_command(const std::string& cmd) {
  FILE* f = popen(cmd.c_str(), "r");
  if (!f) return "popen failed";
  char line[256] = {};
  std::string out;
  if (std::fgets(line, sizeof line, f)) out = line;
  pclose(f);
  return out.substr(0, 32);
}

std::string md5sum_of_bytes(const std::vector<unsigned char>& data) {
  char path[] = "/tmp/skr_md5_XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) return "mkstemp failed";
  size_t done = 0;
  while (done < data.size()) {
    ssize_t w = write(fd, data.data() + done, data.size() - done);
    if (w <= 0) break;
    done += static_cast<size_t>(w);
  }
  close(fd);
  std::string r = md5sum_of_command(std::string("md5sum ") + path);
  unlink(path);
  return r;
}

std::vector<unsigned char> random_bytes(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<unsigned char> v(n);
  for (auto& b : v) b = static_cast<unsigned char>(rng());
  return v;
}

TEST(Md5, Rfc1321TestSuite) {
  struct Case {
    const char* msg;
    const char* digest;
  };
  const Case cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.msg);
    EXPECT_EQ(md5_wide(c.msg, std::strlen(c.msg)), c.digest);
    EXPECT_EQ(MD5_hex(c.msg, std::strlen(c.msg)), c.digest);

    MD5_CTX ctx;
    MD5Init(&ctx);
    MD5Update(&ctx, reinterpret_cast<const unsigned char*>(c.msg),
              static_cast<uint16_t>(std::strlen(c.msg)));
    MD5Final(&ctx);
    EXPECT_EQ(hex(ctx), c.digest);
  }
}

// Sizes around the padding boundary (55/56 mod 64), the block boundary, and
// the 65,535-byte piece size of the wide update, each checked against md5sum.
TEST(Md5, MatchesMd5sumAroundBoundaries) {
  const size_t sizes[] = {
      0,   1,   55,    56,    57,    63,    64,     65,     119,    120,    121,
      127, 128, 65534, 65535, 65536, 65537, 131069, 131070, 131071, 131072, (1u << 20) + 1};
  for (size_t n : sizes) {
    SCOPED_TRACE(n);
    std::vector<unsigned char> data = random_bytes(n, static_cast<unsigned>(n) * 7919u + 1);
    EXPECT_EQ(md5_wide(data.data(), data.size()), md5sum_of_bytes(data));
  }
}

// The digest must not depend on how the message is cut into updates: splits
// inside a block, at the 65,535 piece size, and across many small calls.
TEST(Md5, AnySplitGivesTheSameDigest) {
  const std::vector<unsigned char> data = random_bytes(200000, 42);
  const std::string whole = md5_wide(data.data(), data.size());

  std::mt19937 rng(7);
  const std::vector<std::vector<size_t>> fixed_splits = {
      {65535, 1}, {65536}, {1, 65535}, {55, 1, 8}, {63, 1, 64, 65535, 65535}, {64, 64, 64}};
  for (const auto& split : fixed_splits) {
    MD5_CTX ctx;
    MD5Init(&ctx);
    size_t off = 0;
    for (size_t piece : split) {
      if (piece <= 65535)
        MD5Update(&ctx, data.data() + off, static_cast<uint16_t>(piece));
      else
        MD5UpdateWide(&ctx, data.data() + off, piece);
      off += piece;
    }
    MD5UpdateWide(&ctx, data.data() + off, data.size() - off);
    MD5Final(&ctx);
    EXPECT_EQ(hex(ctx), whole);
  }
  for (int round = 0; round < 20; ++round) {
    MD5_CTX ctx;
    MD5Init(&ctx);
    size_t off = 0;
    while (off < data.size()) {
      size_t piece = std::min<size_t>(rng() % 70000, data.size() - off);
      if (piece <= 65535 && (rng() & 1))
        MD5Update(&ctx, data.data() + off, static_cast<uint16_t>(piece));
      else
        MD5UpdateWide(&ctx, data.data() + off, piece);
      off += piece;
    }
    MD5Final(&ctx);
    EXPECT_EQ(hex(ctx), whole);
  }
}

// One wide update of 4 GiB + 1 bytes: the length must not be cut to 32 bits,
// and the bit count, whose low word wraps every 512 MiB of input, carries into
// its high word (which the final block holds). The buffer is zero pages of an
// anonymous mapping, so it costs no memory. The digest is known in advance, so
// the test hashes the 4 GiB once; it was computed with
//   head -c 4294967297 /dev/zero | md5sum
// and Python's hashlib.md5 over the same bytes gives the same.
TEST(Md5, InputsOfFourGibibytesAndMore) {
  constexpr char k_digest_of_zeros[] = "f18c798ff5d450dfe4d3acdc12b621ff";
  const size_t n = (size_t(1) << 32) + 1;
  void* p = mmap(nullptr, n, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(p, MAP_FAILED);

  MD5_CTX ctx;
  MD5Init(&ctx);
  MD5UpdateWide(&ctx, p, n);
  EXPECT_EQ(ctx.i[0], 8u);  // (2^32 + 1) * 8 bits = 2^35 + 8
  EXPECT_EQ(ctx.i[1], 8u);
  MD5Final(&ctx);
  munmap(p, n);

  EXPECT_EQ(hex(ctx), k_digest_of_zeros);
}

}  // namespace
