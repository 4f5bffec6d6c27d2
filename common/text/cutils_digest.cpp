// HTTP Digest access authentication (RFC 2617): H(A1), the request-digest
// and the client nonce.
#include <sys/random.h>

#include <cerrno>
#include <cstring>

#include "cutils_md5.h"
#include "cutils_text.h"

namespace {

// Hashes the parts joined by ":"; a null part counts as empty.
class Joined {
 public:
  Joined() { zdi_CUtilsMd5Init(&ctx_); }
  Joined& part(const char* s) { return bytes(s, s == nullptr ? 0 : strlen(s)); }
  Joined& bytes(const void* p, size_t n) {
    if (!first_) zdi_CUtilsMd5Update(&ctx_, ":", 1);
    first_ = false;
    // The parts are header values and credentials; their length is bounded
    // by what the HTTP client accepts, far below 4 GiB, but feed in steps anyway.
    const auto* b = static_cast<const uint8_t*>(p);
    while (n > 0) {
      uint32_t step = n > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(n);
      zdi_CUtilsMd5Update(&ctx_, b, step);
      b += step;
      n -= step;
    }
    return *this;
  }
  void hex(char out[kCUtilsMd5HexSize]) {
    uint8_t d[kCUtilsMd5Size];
    zdi_CUtilsMd5Final(d, &ctx_);
    zdi_CUtilsMd5ToHex(d, out);
  }

 private:
  CUtilsMd5Context ctx_;
  bool first_ = true;
};

bool equalsNoCase(const char* a, const char* b) {
  if (a == nullptr) return false;
  for (; *a != 0 && *b != 0; ++a, ++b) {
    if (cutils::lowerAscii(cutils::byteOf(*a)) != cutils::lowerAscii(cutils::byteOf(*b))) {
      return false;
    }
  }
  return *a == *b;
}

// A hexadecimal digest argument: at most its 32 characters are read.
size_t hexLength(const char* s) { return s == nullptr ? 0 : strnlen(s, kCUtilsMd5HexSize - 1); }

}  // namespace

void zdi_CUtilsDigestCalcHA1(const char* algorithm, const char* userName, const char* realm,
                             const char* password, const char* nonce, const char* cnonce,
                             char output[kCUtilsMd5HexSize]) {
  Joined().part(userName).part(realm).part(password).hex(output);
  // MD5-sess hashes the hexadecimal H(A1), as RFC 2617's text and the
  // servers that implement it do.
  if (equalsNoCase(algorithm, "md5-sess")) {
    char first[kCUtilsMd5HexSize];
    memcpy(first, output, kCUtilsMd5HexSize);
    Joined().bytes(first, kCUtilsMd5HexSize - 1).part(nonce).part(cnonce).hex(output);
  }
}

void zdi_CUtilsDigestCalcResponse(const char* ha1Hex, const char* nonce, const char* nonceCount,
                                  const char* cnonce, const char* qop, const char* method,
                                  const char* requestUri, const char* entityHex,
                                  char output[kCUtilsMd5HexSize]) {
  char ha2[kCUtilsMd5HexSize];
  Joined a2;
  a2.part(method).part(requestUri);
  if (equalsNoCase(qop, "auth-int")) a2.bytes(entityHex, hexLength(entityHex));
  a2.hex(ha2);

  Joined r;
  r.bytes(ha1Hex, hexLength(ha1Hex)).part(nonce);
  if (qop != nullptr && *qop != 0) r.part(nonceCount).part(cnonce).part(qop);
  r.bytes(ha2, kCUtilsMd5HexSize - 1).hex(output);
}

int32_t zdi_CUtilsDigestNewCnonce(char output[kCUtilsDigestCnonceSize]) {
  uint8_t raw[(kCUtilsDigestCnonceSize - 1) / 2];
  size_t got = 0;
  while (got < sizeof raw) {
    ssize_t n = getrandom(raw + got, sizeof raw - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      output[0] = 0;
      return kCUtilsNoRandom;
    }
    got += static_cast<size_t>(n);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  for (size_t i = 0; i < sizeof raw; ++i) {
    output[2 * i] = kHex[raw[i] >> 4];
    output[2 * i + 1] = kHex[raw[i] & 0x0F];
  }
  output[kCUtilsDigestCnonceSize - 1] = 0;
  return 0;
}
