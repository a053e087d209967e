// MD5 message digests (RFC 1321).
//
// The install engine verifies every file it unpacks or finds on disk by its
// MD5 digest. The caller owns the context; these functions keep no other state,
// so any number of threads may digest at once with one context each (a context
// must not be shared between threads without a lock).
//
// Use: MD5Init, then MD5UpdateWide (or MD5Update) once or more, then MD5Final,
// then read `digest` (16 bytes; printed as "%02x" sixteen times).
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

struct MD5_CTX {
  uint32_t i[2];             // message length in bits mod 2^64: low word, high word
  uint32_t buf[4];           // state A, B, C, D
  unsigned char in[64];      // bytes of the current incomplete 64-byte block
  unsigned char digest[16];  // the result, valid after MD5Final
};

// Starts a digest: bit count 0, state at the RFC 1321 initial values.
void MD5Init(MD5_CTX* ctx);

// Feeds len bytes (0..65535).
void MD5Update(MD5_CTX* ctx, const unsigned char* data, uint16_t len);

// Feeds a buffer of any size (64-bit length, so files of 4 GiB and more
// digest correctly), in pieces of at most 65535 bytes.
void MD5UpdateWide(MD5_CTX* ctx, const void* data, size_t len);

// Pads the message and writes the digest into ctx->digest. The state is not
// cleared; the context must be re-initialised before it is used again.
void MD5Final(MD5_CTX* ctx);

}  // extern "C"

#include <string>

// The digest of a whole buffer as 32 lower-case hex digits, the form the
// release manifest uses for signatures.
std::string MD5_hex(const void* data, size_t len);

// Ends a digest fed piece by piece (MD5Final) and gives it in the same form.
std::string MD5_final_hex(MD5_CTX* ctx);
