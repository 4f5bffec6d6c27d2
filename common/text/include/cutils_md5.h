// MD5 (RFC 1321) and the two computations of HTTP Digest access
// authentication (RFC 2617): H(A1) and the request-digest.
//
// Digests travel as 16 raw bytes or as 32 lower-case hexadecimal characters
// and a zero byte (kCUtilsMd5HexSize). The Digest helpers take byte strings
// (UTF-8); a null string counts as empty.
#pragma once

#include <cstdint>

#include "cutils_status.h"

inline constexpr uint32_t kCUtilsMd5Size = 16;
inline constexpr uint32_t kCUtilsMd5HexSize = 33;
// A client nonce: 16 hexadecimal digits and a zero byte.
inline constexpr uint32_t kCUtilsDigestCnonceSize = 17;

struct CUtilsMd5Context {
  uint32_t state[4];
  uint32_t count[2];  // bits hashed, low word first
  uint8_t buffer[64];
};

void zdi_CUtilsMd5Init(CUtilsMd5Context* context);
void zdi_CUtilsMd5Update(CUtilsMd5Context* context, const void* bytes, uint32_t length);
// Pads, writes the digest and clears the whole context.
void zdi_CUtilsMd5Final(uint8_t digest[kCUtilsMd5Size], CUtilsMd5Context* context);
void zdi_CUtilsMd5Transform(uint32_t state[4], const uint8_t block[64]);
void zdi_CUtilsMd5ToHex(const uint8_t digest[kCUtilsMd5Size], char output[kCUtilsMd5HexSize]);

// H(A1) = MD5(user ":" realm ":" password); for "MD5-sess" (any case)
// MD5(hex of that ":" nonce ":" cnonce).
void zdi_CUtilsDigestCalcHA1(const char* algorithm, const char* userName, const char* realm,
                             const char* password, const char* nonce, const char* cnonce,
                             char output[kCUtilsMd5HexSize]);
// The request-digest: with a qop MD5(HA1:nonce:nc:cnonce:qop:HA2), without
// one MD5(HA1:nonce:HA2); HA2 = MD5(method:uri), with ":" H(entity) for
// qop "auth-int". uri is the whole request-URI, query included.
void zdi_CUtilsDigestCalcResponse(const char* ha1Hex, const char* nonce, const char* nonceCount,
                                  const char* cnonce, const char* qop, const char* method,
                                  const char* requestUri, const char* entityHex,
                                  char output[kCUtilsMd5HexSize]);
// A fresh client nonce from the system's random source: 16 lower-case
// hexadecimal digits and a zero byte; kCUtilsNoRandom when it cannot be read.
int32_t zdi_CUtilsDigestNewCnonce(char output[kCUtilsDigestCnonceSize]);
