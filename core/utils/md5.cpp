// MD5 (RFC 1321): round functions, shift amounts and sine-derived constants as
// the RFC gives them; words are little-endian; the bit count is 64-bit.
//
// Speed: whole 64-byte blocks are compressed straight from the caller's buffer;
// only the bytes of an incomplete block are copied into ctx->in.
#include "core/utils/md5.h"

#include <bit>
#include <cstring>

// Checks that the record holds exactly its 104 bytes, with no padding between or after the fields.
static_assert(sizeof(MD5_CTX) == 8 + 16 + 64 + 16, "MD5_CTX must stay a plain packed record");

namespace {

// 0x80 followed by 63 zero bytes.
const unsigned char PADDING[64] = {0x80};

// memcpy reads the four bytes at any alignment; the swap on big-endian hosts gives the
// little-endian value MD5 requires.
inline uint32_t load_le32(const unsigned char* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
  return v;
}

inline void store_le32(unsigned char* p, uint32_t v) {
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
  std::memcpy(p, &v, 4);
}

// n is between 4 and 23 at every call site, so neither shift reaches 32.
inline uint32_t rotl(uint32_t x, int n) {
  return (x << n) | (x >> (32 - n));
}

// F and G in forms with fewer operations than the RFC's; they are equal bit for bit.
#define MD5_F(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
// The two terms of G never share a set bit, one being masked by z and the other by ~z, so their
// sum equals the RFC's OR.
#define MD5_G(x, y, z) (((x) & (z)) + ((y) & ~(z)))
#define MD5_H(x, y, z) ((x) ^ (y) ^ (z))
#define MD5_I(x, y, z) ((y) ^ ((x) | ~(z)))
// Each step writes only its first argument, a = b + rotl(a + f(b, c, d) + x + ac, s); the call
// sites rotate which of a, b, c, d comes first.
#define MD5_STEP(f, a, b, c, d, x, s, ac) \
  (a) = rotl((a) + f((b), (c), (d)) + (x) + (uint32_t)(ac), (s)) + (b)

// Compresses one 64-byte block (sixteen little-endian words) into the state.
void Transform(uint32_t buf[4], const unsigned char* block) {
  uint32_t x[16];
  // The block is read word by word through load_le32, so the caller's buffer needs no alignment.
  for (int k = 0; k < 16; ++k) x[k] = load_le32(block + 4 * k);
  uint32_t a = buf[0], b = buf[1], c = buf[2], d = buf[3];

  // Round 1
  MD5_STEP(MD5_F, a, b, c, d, x[0], 7, 0xd76aa478);
  MD5_STEP(MD5_F, d, a, b, c, x[1], 12, 0xe8c7b756);
  MD5_STEP(MD5_F, c, d, a, b, x[2], 17, 0x242070db);
  MD5_STEP(MD5_F, b, c, d, a, x[3], 22, 0xc1bdceee);
  MD5_STEP(MD5_F, a, b, c, d, x[4], 7, 0xf57c0faf);
  MD5_STEP(MD5_F, d, a, b, c, x[5], 12, 0x4787c62a);
  MD5_STEP(MD5_F, c, d, a, b, x[6], 17, 0xa8304613);
  MD5_STEP(MD5_F, b, c, d, a, x[7], 22, 0xfd469501);
  MD5_STEP(MD5_F, a, b, c, d, x[8], 7, 0x698098d8);
  MD5_STEP(MD5_F, d, a, b, c, x[9], 12, 0x8b44f7af);
  MD5_STEP(MD5_F, c, d, a, b, x[10], 17, 0xffff5bb1);
  MD5_STEP(MD5_F, b, c, d, a, x[11], 22, 0x895cd7be);
  MD5_STEP(MD5_F, a, b, c, d, x[12], 7, 0x6b901122);
  MD5_STEP(MD5_F, d, a, b, c, x[13], 12, 0xfd987193);
  MD5_STEP(MD5_F, c, d, a, b, x[14], 17, 0xa679438e);
  MD5_STEP(MD5_F, b, c, d, a, x[15], 22, 0x49b40821);

  // Round 2
  MD5_STEP(MD5_G, a, b, c, d, x[1], 5, 0xf61e2562);
  MD5_STEP(MD5_G, d, a, b, c, x[6], 9, 0xc040b340);
  MD5_STEP(MD5_G, c, d, a, b, x[11], 14, 0x265e5a51);
  MD5_STEP(MD5_G, b, c, d, a, x[0], 20, 0xe9b6c7aa);
  MD5_STEP(MD5_G, a, b, c, d, x[5], 5, 0xd62f105d);
  MD5_STEP(MD5_G, d, a, b, c, x[10], 9, 0x02441453);
  MD5_STEP(MD5_G, c, d, a, b, x[15], 14, 0xd8a1e681);
  MD5_STEP(MD5_G, b, c, d, a, x[4], 20, 0xe7d3fbc8);
  MD5_STEP(MD5_G, a, b, c, d, x[9], 5, 0x21e1cde6);
  MD5_STEP(MD5_G, d, a, b, c, x[14], 9, 0xc33707d6);
  MD5_STEP(MD5_G, c, d, a, b, x[3], 14, 0xf4d50d87);
  MD5_STEP(MD5_G, b, c, d, a, x[8], 20, 0x455a14ed);
  MD5_STEP(MD5_G, a, b, c, d, x[13], 5, 0xa9e3e905);
  MD5_STEP(MD5_G, d, a, b, c, x[2], 9, 0xfcefa3f8);
  MD5_STEP(MD5_G, c, d, a, b, x[7], 14, 0x676f02d9);
  MD5_STEP(MD5_G, b, c, d, a, x[12], 20, 0x8d2a4c8a);

  // Round 3
  MD5_STEP(MD5_H, a, b, c, d, x[5], 4, 0xfffa3942);
  MD5_STEP(MD5_H, d, a, b, c, x[8], 11, 0x8771f681);
  MD5_STEP(MD5_H, c, d, a, b, x[11], 16, 0x6d9d6122);
  MD5_STEP(MD5_H, b, c, d, a, x[14], 23, 0xfde5380c);
  MD5_STEP(MD5_H, a, b, c, d, x[1], 4, 0xa4beea44);
  MD5_STEP(MD5_H, d, a, b, c, x[4], 11, 0x4bdecfa9);
  MD5_STEP(MD5_H, c, d, a, b, x[7], 16, 0xf6bb4b60);
  MD5_STEP(MD5_H, b, c, d, a, x[10], 23, 0xbebfbc70);
  MD5_STEP(MD5_H, a, b, c, d, x[13], 4, 0x289b7ec6);
  MD5_STEP(MD5_H, d, a, b, c, x[0], 11, 0xeaa127fa);
  MD5_STEP(MD5_H, c, d, a, b, x[3], 16, 0xd4ef3085);
  MD5_STEP(MD5_H, b, c, d, a, x[6], 23, 0x04881d05);
  MD5_STEP(MD5_H, a, b, c, d, x[9], 4, 0xd9d4d039);
  MD5_STEP(MD5_H, d, a, b, c, x[12], 11, 0xe6db99e5);
  MD5_STEP(MD5_H, c, d, a, b, x[15], 16, 0x1fa27cf8);
  MD5_STEP(MD5_H, b, c, d, a, x[2], 23, 0xc4ac5665);

  // Round 4
  MD5_STEP(MD5_I, a, b, c, d, x[0], 6, 0xf4292244);
  MD5_STEP(MD5_I, d, a, b, c, x[7], 10, 0x432aff97);
  MD5_STEP(MD5_I, c, d, a, b, x[14], 15, 0xab9423a7);
  MD5_STEP(MD5_I, b, c, d, a, x[5], 21, 0xfc93a039);
  MD5_STEP(MD5_I, a, b, c, d, x[12], 6, 0x655b59c3);
  MD5_STEP(MD5_I, d, a, b, c, x[3], 10, 0x8f0ccc92);
  MD5_STEP(MD5_I, c, d, a, b, x[10], 15, 0xffeff47d);
  MD5_STEP(MD5_I, b, c, d, a, x[1], 21, 0x85845dd1);
  MD5_STEP(MD5_I, a, b, c, d, x[8], 6, 0x6fa87e4f);
  MD5_STEP(MD5_I, d, a, b, c, x[15], 10, 0xfe2ce6e0);
  MD5_STEP(MD5_I, c, d, a, b, x[6], 15, 0xa3014314);
  MD5_STEP(MD5_I, b, c, d, a, x[13], 21, 0x4e0811a1);
  MD5_STEP(MD5_I, a, b, c, d, x[4], 6, 0xf7537e82);
  MD5_STEP(MD5_I, d, a, b, c, x[11], 10, 0xbd3af235);
  MD5_STEP(MD5_I, c, d, a, b, x[2], 15, 0x2ad7d2bb);
  MD5_STEP(MD5_I, b, c, d, a, x[9], 21, 0xeb86d391);

  // Adds the state the block started from to the result of its 64 steps, so the state carries
  // every block fed so far.
  buf[0] += a;
  buf[1] += b;
  buf[2] += c;
  buf[3] += d;
}

#undef MD5_F
#undef MD5_G
#undef MD5_H
#undef MD5_I
#undef MD5_STEP

// Feeds len bytes. The caller keeps len within 65535 so that len * 8 fits the
// low word's carry test below.
void update_piece(MD5_CTX* ctx, const unsigned char* p, uint32_t len) {
  // The bit count gives the bytes already held in ctx->in: after 100 bytes, i[0] is 800 and pos is
  // 100 mod 64 = 36.
  uint32_t pos = (ctx->i[0] >> 3) & 0x3F;

  // Carry example: i[0] = 0xFFFFFFF8 and len 2 give bits 16 and low 8, which is below the old
  // value, so i[1] goes up by one.
  const uint32_t bits = len << 3;
  const uint32_t low = ctx->i[0] + bits;
  if (low < ctx->i[0]) ctx->i[1]++;  // the low word wrapped past 2^32
  ctx->i[0] = low;

  // Tops up a partial block first: with pos 36 and len 100, 28 bytes complete the block and it is
  // compressed, leaving 72.
  if (pos != 0) {
    const uint32_t take = len < 64 - pos ? len : 64 - pos;
    std::memcpy(ctx->in + pos, p, take);
    p += take;
    len -= take;
    pos += take;
    // All the input fit without completing the block, so nothing is compressed yet.
    if (pos < 64) return;
    Transform(ctx->buf, ctx->in);
  }
  // Continuing the example, one whole block of 64 is compressed straight from p, and the last 8
  // bytes are copied to the start of ctx->in.
  for (; len >= 64; p += 64, len -= 64) Transform(ctx->buf, p);
  if (len) std::memcpy(ctx->in, p, len);
}

}  // namespace

extern "C" {

void MD5Init(MD5_CTX* ctx) {
  ctx->i[0] = ctx->i[1] = 0;
  ctx->buf[0] = 0x67452301u;
  ctx->buf[1] = 0xefcdab89u;
  ctx->buf[2] = 0x98badcfeu;
  ctx->buf[3] = 0x10325476u;
}

void MD5Update(MD5_CTX* ctx, const unsigned char* data, uint16_t len) {
  update_piece(ctx, data, len);
}

void MD5UpdateWide(MD5_CTX* ctx, const void* data, size_t len) {
  const unsigned char* p = static_cast<const unsigned char*>(data);
  while (len > 0) {
    // Pieces of at most 65535 bytes keep update_piece's precondition; 200000 bytes go as 65535,
    // 65535, 65535 and 3395.
    const uint32_t piece = len < 65535 ? static_cast<uint32_t>(len) : 65535u;
    update_piece(ctx, p, piece);
    p += piece;
    len -= piece;
  }
}

void MD5Final(MD5_CTX* ctx) {
  // The count is saved before padding, because feeding the pad through update_piece adds the pad's
  // bits to it.
  const uint32_t saved_low = ctx->i[0];
  const uint32_t saved_high = ctx->i[1];

  const uint32_t pos = (ctx->i[0] >> 3) & 0x3F;
  // The pad brings the length to 56 mod 64: pos 0 takes 56 bytes, pos 55 takes 1, pos 56 takes 64
  // (a whole extra block) and pos 60 takes 60.
  const uint32_t pad = pos < 56 ? 56 - pos : 120 - pos;
  // pad is at most 64, the size of PADDING; afterwards pos is 56, so ctx->in holds the block's
  // first 56 bytes and the two length words complete it.
  update_piece(ctx, PADDING, pad);

  // The block now holds 56 bytes; the saved bit count fills the last two words.
  store_le32(ctx->in + 56, saved_low);
  store_le32(ctx->in + 60, saved_high);
  Transform(ctx->buf, ctx->in);

  // The digest is A, B, C, D in that order, each written little-endian.
  for (int k = 0; k < 4; ++k) store_le32(ctx->digest + 4 * k, ctx->buf[k]);
}

}  // extern "C"

std::string MD5_hex(const void* data, size_t len) {
  MD5_CTX ctx;
  MD5Init(&ctx);
  MD5UpdateWide(&ctx, data, len);
  return MD5_final_hex(&ctx);
}

std::string MD5_final_hex(MD5_CTX* ctx) {
  MD5Final(ctx);
  static const char k_hex[] = "0123456789abcdef";
  // Each byte gives two digits, high nibble first, so 0x0f becomes "0f".
  std::string out(32, '0');
  for (int i = 0; i < 16; ++i) {
    out[static_cast<size_t>(2 * i)] = k_hex[ctx->digest[i] >> 4];
    out[static_cast<size_t>(2 * i + 1)] = k_hex[ctx->digest[i] & 15];
  }
  return out;
}
