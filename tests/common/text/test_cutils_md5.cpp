// MD5, Digest computations and Base64 against published vectors.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "cutils_base64.h"
#include "cutils_md5.h"

namespace {

// Checks MD5, HTTP Digest values and Base64 in both directions against fixed vectors. Small
// wrappers run the C calls in their required order and return strings, so the tables compare text:
// the hash is initialised, updated, finalised and written as hex, and encoded text is copied
// before it is freed. The Digest test is a chain in which the first hash is an input of each
// response, so its buffer must not be overwritten too early. The Base64 tests also pin down what a
// caller gets after malformed input or with a short buffer.
std::string md5Hex(const std::string& s) {
  CUtilsMd5Context ctx;
  zdi_CUtilsMd5Init(&ctx);
  zdi_CUtilsMd5Update(&ctx, s.data(), static_cast<uint32_t>(s.size()));
  uint8_t d[kCUtilsMd5Size];
  zdi_CUtilsMd5Final(d, &ctx);
  char hex[kCUtilsMd5HexSize];
  zdi_CUtilsMd5ToHex(d, hex);
  return hex;
}

TEST(CUtilsMd5, Rfc1321SuiteAndBlockBoundaries) {
  struct Case {
    std::string in;
    const char* hex;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"1234567890123456789012345678901234567890123456789012345678901234567890123456789"
       "0",
       "57edf4a22be3c955ac49da2e2107b67a"},
      // Around the padding boundary (56) and the block size (64).
      {std::string(55, 'a'), "ef1772b6dff9a122358552954ad0df65"},
      {std::string(56, 'a'), "3b0c8ac703f828b04c6c197006d17218"},
      {std::string(63, 'a'), "b06521f39153d618550606be297466d5"},
      {std::string(64, 'a'), "014842d480b571495a4a0363793f7367"},
      {std::string(65, 'a'), "c743a45e0d2e6a95cb859adae0248435"},
      {std::string(128, 'a'), "e510683b3f5ffe4093d021808bc6ff70"},
  };
  // Padding adds one marker byte and an eight-byte length. With 55 bytes that makes exactly 64,
  // one block; with 56 it spills into a second.
  for (const auto& c : cases) EXPECT_EQ(md5Hex(c.in), c.hex) << c.in.size();
}

TEST(CUtilsMd5, PiecewiseUpdatesGiveTheSameDigestAndFinalClears) {
  std::string text;
  // The 150 bytes fill two blocks and leave 22 over; the product is cut to one byte.
  for (int i = 0; i < 150; ++i) text += static_cast<char>(i * 7);
  const std::string whole = md5Hex(text);
  for (size_t a = 0; a <= text.size(); a += 7) {
    // Three updates cover the text, and some of them are empty, as when b equals a. With a = 63
    // and b = 76 the first stops one byte short of a block and the second crosses the boundary.
    for (size_t b = a; b <= text.size(); b += 13) {
      CUtilsMd5Context ctx;
      zdi_CUtilsMd5Init(&ctx);
      zdi_CUtilsMd5Update(&ctx, text.data(), static_cast<uint32_t>(a));
      zdi_CUtilsMd5Update(&ctx, text.data() + a, static_cast<uint32_t>(b - a));
      zdi_CUtilsMd5Update(&ctx, text.data() + b, static_cast<uint32_t>(text.size() - b));
      uint8_t d[kCUtilsMd5Size];
      zdi_CUtilsMd5Final(d, &ctx);
      char hex[kCUtilsMd5HexSize];
      zdi_CUtilsMd5ToHex(d, hex);
      ASSERT_EQ(hex, whole) << a << " " << b;
      // The context is read as raw bytes, so final has to clear the whole structure, including the
      // buffered message and any padding.
      const auto* raw = reinterpret_cast<const uint8_t*>(&ctx);
      for (size_t i = 0; i < sizeof ctx; ++i) ASSERT_EQ(raw[i], 0) << i;
    }
  }
}

TEST(CUtilsDigest, Rfc2617Example) {
  const char* nonce = "dcd98b7102dd2f0e8b11d0f600bfb0c093";
  char ha1[kCUtilsMd5HexSize];
  zdi_CUtilsDigestCalcHA1("MD5", "Mufasa", "testrealm@host.com", "Circle Of Life", nonce,
                          "0a4f113b", ha1);
  EXPECT_STREQ(ha1, "939e7578ed9e3c518a452acee763bce9");
  char resp[kCUtilsMd5HexSize];
  zdi_CUtilsDigestCalcResponse(ha1, nonce, "00000001", "0a4f113b", "auth", "GET",
                               "/dir/index.html", nullptr, resp);
  EXPECT_STREQ(resp, "6629fae49393a05397450978507c4ef1");
  // Without qop the count, client nonce and qop stay out of the hash.
  for (const char* noQop : {static_cast<const char*>(nullptr), ""}) {
    // Null and empty must give the same digest, though the count and client nonce are still
    // passed.
    zdi_CUtilsDigestCalcResponse(ha1, nonce, "00000001", "0a4f113b", noQop, "GET",
                                 "/dir/index.html", nullptr, resp);
    EXPECT_STREQ(resp, "670fd8c2df070c60b045671b8b24ff02");
  }
  // auth-int (any case) adds H(entity); the qop enters the hash as given.
  zdi_CUtilsDigestCalcResponse(ha1, nonce, "00000001", "0a4f113b", "AUTH-INT", "POST",
                               "/dir/index.html?x=1", "d41d8cd98f00b204e9800998ecf8427e", resp);
  EXPECT_STREQ(resp, "41bea7a3156dfdbbbd856e30401d0bfd");
  // MD5-sess hashes the hexadecimal first H(A1) with the nonces.
  zdi_CUtilsDigestCalcHA1("md5-SESS", "Mufasa", "testrealm@host.com", "Circle Of Life", nonce,
                          "0a4f113b", ha1);
  // The buffer now holds the session value, so the responses that need the plain one have to come
  // before this step. The algorithm name is matched without case.
  EXPECT_STREQ(ha1, "5edb191b66dce1584c16cb7e7346fcee");
  // Null strings count as empty.
  zdi_CUtilsDigestCalcHA1(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, ha1);
  // Empty user, realm and password leave only the two separators to hash, and a null algorithm
  // counts as plain MD5.
  EXPECT_EQ(std::string(ha1), md5Hex("::"));
}

TEST(CUtilsDigest, ClientNoncesAreFreshHexDigits) {
  std::set<std::string> seen;
  for (int i = 0; i < 8; ++i) {
    char c[kCUtilsDigestCnonceSize];
    ASSERT_EQ(zdi_CUtilsDigestNewCnonce(c), 0);
    ASSERT_EQ(strlen(c), 16u);
    EXPECT_EQ(strspn(c, "0123456789abcdef"), 16u);
    seen.insert(c);
  }
  // A repeat among eight random 16-digit values is practically impossible, so fewer than eight
  // entries point to a generator that does not vary.
  EXPECT_EQ(seen.size(), 8u);
}

// A null pool takes the text from the heap, and the same null must be passed to free it. The
// reported length includes the terminator: "Zm9v" gives 5.
std::string encode(const std::string& in) {
  char* text = nullptr;
  uint32_t len = 0;
  EXPECT_EQ(zdi_CUtilsBase64Encode(nullptr, reinterpret_cast<const uint8_t*>(in.data()),
                                   static_cast<uint32_t>(in.size()), &text, &len),
            0);
  std::string out = text;
  EXPECT_EQ(len, out.size() + 1);
  zdi_CUtilsMemFree(nullptr, text);
  return out;
}

TEST(CUtilsBase64, EncodesRfc4648Vectors) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", ""},          {"f", "Zg=="},         {"fo", "Zm8="},        {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"abc", "YWJj"},
      {"ab", "YWI="},    {"a", "YQ=="},         {"\xFF\xFE\xFD", "//79"},
      {std::string("\0\0\0", 3), "AAAA"},
  };
  for (const auto& c : cases) EXPECT_EQ(encode(c.in), c.out) << c.out;
  // A pool smaller than the text: the heap serves it, freed the same way.
  CMemPool* pool = nullptr;
  // Blocks of this pool hold 8 bytes, while "Zm9vYmFy" needs 9 with its terminator. The text must
  // be freed before the pool is destroyed.
  ASSERT_EQ(zdi_CUtilsMemCreate(4, 8, &pool), 0);
  char* text = nullptr;
  uint32_t len = 0;
  ASSERT_EQ(zdi_CUtilsBase64Encode(pool, reinterpret_cast<const uint8_t*>("foobar"), 6, &text, &len), 0);
  EXPECT_STREQ(text, "Zm9vYmFy");
  zdi_CUtilsMemFree(pool, text);
  zdi_CUtilsMemDestroy(pool);
}

struct Decoded {
  int32_t rc;
  std::string bytes;
};

Decoded decode(const std::string& text) {
  // The non-zero fill makes a missing terminator visible. The capacity has room for that
  // terminator, which is why the count must stay strictly below it.
  std::string out(zdi_CUtilsBase64DecodedCapacity(static_cast<uint32_t>(text.size())), '\x55');
  uint32_t n = 12345;
  int32_t rc = zdi_CUtilsBase64Decode(text.data(), static_cast<uint32_t>(text.size()),
                                      reinterpret_cast<uint8_t*>(out.data()), &n);
  EXPECT_LT(n, out.size());
  EXPECT_EQ(out[n], 0) << "terminator after the decoded bytes";
  return {rc, out.substr(0, n)};
}

// Three leftover digits give two bytes and two give one, but a single digit carries only six bits
// and is an error. A leading dash skips to the next line feed, and the letters of an END line must
// not be decoded although they are valid digits.
TEST(CUtilsBase64, DecoderSkipsAndStops) {
  struct Case {
    std::string in;
    int32_t rc;
    std::string out;
  } cases[] = {
      {"YWJj", 0, "abc"},
      {"YWI", 0, "ab"},
      {"YQ=", 0, "a"},
      {"Y", kCUtilsBadArgument, ""},
      {"YWJjY", kCUtilsBadArgument, "abc"},  // bytes before the dangling digit stay
      {"Zm9v\r\nYmFy", 0, "foobar"},         // line breaks and other characters skipped
      {"Zm 9v*Ym\tFy", 0, "foobar"},
      {"-----BEGIN X-----\nYWJj\n-----END X-----\n", 0, "abc"},
      {"-\nYWJj", 0, "abc"},
      {"-YWJj", 0, ""},                      // no line feed: the rest is armour
      {"YQ==YWJj", 0, "a"},                  // "=" ends the data
      {"=YWJj", 0, ""},
      {"", 0, ""},
      {"//79", 0, "\xFF\xFE\xFD"},
  };
  for (const auto& c : cases) {
    Decoded d = decode(c.in);
    EXPECT_EQ(d.rc, c.rc) << c.in;
    EXPECT_EQ(d.bytes, c.out) << c.in;
  }
}

TEST(CUtilsBase64, RoundTripAndBoundedOutput) {
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  // Sizes 0 to 5 cover each remainder of a division by three, with and without a full group before
  // it.
  for (size_t n : {0u, 1u, 2u, 3u, 4u, 5u, 255u, 256u}) {
    std::string in = all.substr(0, n);
    Decoded d = decode(encode(in));
    EXPECT_EQ(d.rc, 0);
    EXPECT_EQ(d.bytes, in) << n;
  }
  uint8_t out[4] = {9, 9, 9, 9};
  uint32_t n = 0;
  // Three bytes and the terminator fill the four-byte buffer exactly.
  EXPECT_EQ(zdi_CUtilsBase64DecodeBuf("YWJj", 4, out, 4, &n), 0);
  EXPECT_EQ(n, 3u);
  // Six bytes do not fit, so decoding stops after the first group and reports the 3 bytes already
  // written.
  EXPECT_EQ(zdi_CUtilsBase64DecodeBuf("YWJjYWJj", 8, out, 4, &n), kCUtilsBufferTooShort);
  EXPECT_EQ(n, 3u);
  // The fourth byte compared is the terminator, which must be present after a short-buffer error
  // too.
  EXPECT_EQ(memcmp(out, "abc", 4), 0);
  EXPECT_EQ(zdi_CUtilsBase64DecodeBuf("YWJjYQ", 6, out, 4, &n), kCUtilsBufferTooShort);
  // "ab" needs three bytes with its terminator. One byte would fit in two, but a group is not
  // split, so the count is 0 and the text is empty.
  EXPECT_EQ(zdi_CUtilsBase64DecodeBuf("YWI", 3, out, 2, &n), kCUtilsBufferTooShort);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(out[0], 0);
}

}  // namespace
