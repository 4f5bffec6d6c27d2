// MD5 as RFC 1321 defines it: 64-byte blocks, four rounds of sixteen steps,
// little-endian words, and a final block padded with 0x80, zeros and the
// bit count.
#include "cutils_md5.h"

#include <cstring>

namespace {

constexpr uint32_t kInitialState[4] = {0x67452301u, 0xefcdab89u, 0x98badcfeu, 0x10325476u};

// Per-step additive constants (floor(abs(sin(i + 1)) * 2^32)) and shifts.
constexpr uint32_t kT[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613,
    0xfd469501, 0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193,
    0xa679438e, 0x49b40821, 0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d,
    0x02441453, 0xd8a1e681, 0xe7d3fbc8, 0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed,
    0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a, 0xfffa3942, 0x8771f681, 0x6d9d6122,
    0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70, 0x289b7ec6, 0xeaa127fa,
    0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665, 0xf4292244,
    0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb,
    0xeb86d391};
// The row is the round and the column is the step within it modulo 4.
constexpr uint8_t kShift[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

constexpr uint32_t rotl(uint32_t x, uint32_t n) { return (x << n) | (x >> (32 - n)); }

// Writes byte by byte, low byte first, so the result does not depend on the host's byte order.
void put32le(uint8_t* out, uint32_t v) {
  out[0] = static_cast<uint8_t>(v);
  out[1] = static_cast<uint8_t>(v >> 8);
  out[2] = static_cast<uint8_t>(v >> 16);
  out[3] = static_cast<uint8_t>(v >> 24);
}

}  // namespace

// Mixes one block into state and leaves the bit count to the caller. The block needs no alignment,
// since its words are put together from bytes.
void zdi_CUtilsMd5Transform(uint32_t state[4], const uint8_t block[64]) {
  uint32_t x[16];
  for (int i = 0; i < 16; ++i) {
    x[i] = uint32_t{block[4 * i]} | uint32_t{block[4 * i + 1]} << 8 |
           uint32_t{block[4 * i + 2]} << 16 | uint32_t{block[4 * i + 3]} << 24;
  }
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  for (int i = 0; i < 64; ++i) {
    uint32_t f;
    int k;
    int round = i / 16;
    switch (round) {
      case 0:
        f = (b & c) | (~b & d);
        k = i;
        break;
      case 1:
        f = (b & d) | (c & ~d);
        // Each round reads all sixteen words in its own order: here step 16 takes word 1 and step
        // 17 takes word 6.
        k = (5 * i + 1) % 16;
        break;
      case 2:
        f = b ^ c ^ d;
        k = (3 * i + 5) % 16;
        break;
      default:
        f = c ^ (b | ~d);
        k = (7 * i) % 16;
        break;
    }
    // The four words shift by one place. f was computed before this, and a must be read into the
    // new b before t replaces it.
    uint32_t t = d;
    d = c;
    c = b;
    b = b + rotl(a + f + kT[i] + x[k], kShift[round][i % 4]);
    a = t;
  }
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

void zdi_CUtilsMd5Init(CUtilsMd5Context* context) {
  memcpy(context->state, kInitialState, sizeof kInitialState);
  context->count[0] = 0;
  context->count[1] = 0;
  memset(context->buffer, 0, sizeof context->buffer);
}

void zdi_CUtilsMd5Update(CUtilsMd5Context* context, const void* bytes, uint32_t length) {
  if (length == 0) return;
  const auto* in = static_cast<const uint8_t*>(bytes);
  // The count is in bits, so this gives the bytes waiting in buffer: 480 bits is 60 bytes. It must
  // be read before the count moves on.
  uint32_t have = (context->count[0] >> 3) & 0x3F;
  // Summing in 64 bits carries from the low word into the high one.
  uint64_t bits = (uint64_t{context->count[1]} << 32 | context->count[0]) + (uint64_t{length} << 3);
  context->count[0] = static_cast<uint32_t>(bits);
  context->count[1] = static_cast<uint32_t>(bits >> 32);

  uint32_t room = 64 - have;
  uint32_t i = 0;
  // With 60 bytes waiting and 100 new ones, 4 complete the buffer, 64 are hashed straight from the
  // input and 32 are kept.
  if (length >= room) {
    memcpy(context->buffer + have, in, room);
    zdi_CUtilsMd5Transform(context->state, context->buffer);
    for (i = room; i + 64 <= length; i += 64) zdi_CUtilsMd5Transform(context->state, in + i);
    have = 0;
  }
  memcpy(context->buffer + have, in + i, length - i);
}

void zdi_CUtilsMd5Final(uint8_t digest[kCUtilsMd5Size], CUtilsMd5Context* context) {
  uint8_t bits[8];
  // The count is saved first, because the padding below goes through Update and would raise it.
  put32le(bits, context->count[0]);
  put32le(bits + 4, context->count[1]);
  uint32_t have = (context->count[0] >> 3) & 0x3F;
  // Padding stops 8 bytes short of a block end: 55 waiting bytes get 1, 56 get 64, so kPadding is
  // long enough.
  uint32_t padLength = have < 56 ? 56 - have : 120 - have;
  static constexpr uint8_t kPadding[64] = {0x80};
  zdi_CUtilsMd5Update(context, kPadding, padLength);
  // These 8 bytes fill the last block, which makes Update transform it.
  zdi_CUtilsMd5Update(context, bits, 8);
  for (int i = 0; i < 4; ++i) put32le(digest + 4 * i, context->state[i]);
  // The cleared context needs Init before another use.
  memset(context, 0, sizeof *context);
}

void zdi_CUtilsMd5ToHex(const uint8_t digest[kCUtilsMd5Size], char output[kCUtilsMd5HexSize]) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (uint32_t i = 0; i < kCUtilsMd5Size; ++i) {
    output[2 * i] = kHex[digest[i] >> 4];
    output[2 * i + 1] = kHex[digest[i] & 0x0F];
  }
  output[2 * kCUtilsMd5Size] = 0;
}
