// Payload layouts of the transport channel against golden bytes.
//
// Every golden payload is written out here: short ones byte for byte, long
// ones as their length plus the non-zero runs at their offsets (every other
// byte must be zero). Each case packs a record and compares, then unpacks
// the golden bytes and compares the fields.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tr_events.h"

namespace {

using Bytes = std::vector<uint8_t>;

// One run of non-zero bytes and where it starts. golden() copies runs in list order, so a later
// run would overwrite an earlier one at the same offset.
struct Span {
  uint32_t offset;
  Bytes bytes;
};

// Copies the characters without the terminating zero. In a golden payload that zero comes from the
// zero fill, so a run placed directly after the text would leave the field unterminated.
Bytes text(const char* s) { return Bytes(s, s + std::strlen(s)); }

// A zero-filled golden payload with the given runs.
Bytes golden(size_t length, std::initializer_list<Span> spans) {
  Bytes out(length, 0);
  for (const Span& s : spans) {
    // A run has to end at or before the payload length: in 906 the run at 1063 holds one byte, and
    // 1063 + 1 = 1064 is just allowed.
    EXPECT_LE(s.offset + s.bytes.size(), length);
    std::copy(s.bytes.begin(), s.bytes.end(), out.begin() + s.offset);
  }
  return out;
}

// Packs into a block of the given length, prefilled with zeros as payloads are.
template <typename T, typename Pack>
Bytes pack(const T& record, size_t length, Pack packFn) {
  // The zero prefill is part of the contract under test. Bytes that a pack function does not write
  // stay zero, and the golden payloads expect zero there, as for bytes 13-15 of 902.
  Bytes out(length, 0);
  // Zero is the success result. The check is non-fatal because a gtest ASSERT cannot be used in a
  // function that returns a value, so after a refused pack the block is still returned and the
  // byte comparison reports its own difference.
  EXPECT_EQ(packFn(&record, out.data(), static_cast<uint32_t>(length)), 0);
  return out;
}

// The first index where two payloads differ, for a readable failure.
std::string firstDifference(const Bytes& a, const Bytes& b) {
  // Sizes are compared first because the loop indexes both blocks by the size of the first one.
  if (a.size() != b.size()) return "length " + std::to_string(a.size()) + " vs " + std::to_string(b.size());
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i]) {
      return "offset " + std::to_string(i) + ": " + std::to_string(a[i]) + " vs " + std::to_string(b[i]);
    }
  }
  return "equal";
}

// Both arguments appear twice in the expansion. The second use runs only on failure, where it
// calls pack() again to build the message, so arguments must give the same bytes each time. The
// commas inside a record's braces are harmless only because they sit within the parentheses of the
// pack() call; bare braces would be split into extra macro arguments.
#define EXPECT_BYTES(actual, expected) \
  EXPECT_TRUE((actual) == (expected)) << firstDifference(actual, expected)

}  // namespace

// Covers the session layouts. Numbers are 32-bit words with the low byte first, and one record
// type serves several event ids when their layouts match, so a change to such a type affects every
// id named in the comment above its case. Values within a payload mostly differ, so that two
// swapped fields show up in the comparison.
TEST(TrEvents, SessionPayloads) {
  // 900
  const Bytes g900 = {3, 0, 0, 0, 4, 0, 0, 0};
  EXPECT_BYTES(pack(TrInitializeReq{3, 4}, 8, trPackInitializeReq), g900);
  TrInitializeReq r900;
  // Fatal on purpose: the record is declared without initial values, so its fields may be read
  // only after the unpack call has succeeded.
  ASSERT_EQ(trUnpackInitializeReq(g900.data(), 8, &r900), 0);
  EXPECT_EQ(r900.queueId, 3u);
  EXPECT_EQ(r900.subId, 4u);

  // 901
  const Bytes g901 = {10, 0, 0, 0, 10, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0, 7, 0, 0, 0,
                      0xFB, 0xFF, 0xFF, 0xFF};
  // The status is signed and travels in two's complement: -5 is 0xFFFFFFFB, which gives FB FF FF
  // FF with the low byte first.
  EXPECT_BYTES(pack(TrInitializeResp{10, 10, 3, 4, 7, -5}, 24, trPackInitializeResp), g901);
  TrInitializeResp r901;
  ASSERT_EQ(trUnpackInitializeResp(g901.data(), 24, &r901), 0);
  EXPECT_EQ(r901.requesterQueueId, 3u);
  EXPECT_EQ(r901.requesterSubId, 4u);
  EXPECT_EQ(r901.sessionId, 7u);
  EXPECT_EQ(r901.status, -5);

  // 902: the report byte at 12, 13-15 left alone.
  const Bytes g902 = {3, 0, 0, 0, 4, 0, 0, 0, 7, 0, 0, 0, 1, 0, 0, 0};
  EXPECT_BYTES(pack(TrDeInitializeReq{3, 4, 7, 1}, 16, trPackDeInitializeReq), g902);
  TrDeInitializeReq r902;
  ASSERT_EQ(trUnpackDeInitializeReq(g902.data(), 16, &r902), 0);
  EXPECT_EQ(r902.report, 1);

  // 904, 926, 934, 936, 948, 950
  const Bytes g926 = {3, 0, 0, 0, 4, 0, 0, 0, 0x2A, 0x01, 0, 0};
  // 298 is 0x12A, so the bytes are 2A 01. A value above 255 is needed to prove the byte order,
  // which the small ids elsewhere in this payload cannot do.
  EXPECT_BYTES(pack(TrSessionReq{3, 4, 298}, 12, trPackSessionReq), g926);
  TrSessionReq r926;
  ASSERT_EQ(trUnpackSessionReq(g926.data(), 12, &r926), 0);
  EXPECT_EQ(r926.sessionId, 298u);

  // 903, 905, 907, 909, 917, 927, 929, 931-937, 949, 951
  const Bytes g907 = {10, 0, 0, 0, 10, 0, 0, 0, 7, 0, 0, 0, 0xED, 0xFD, 0xF6, 0xFF};
  // -0x90213 is 0xFFF6FDED as an unsigned word, hence ED FD F6 FF. The same value in decimal is
  // -590355, which the unpack check below uses.
  EXPECT_BYTES(pack(TrSessionStatus{10, 10, 7, -0x90213}, 16, trPackSessionStatus), g907);
  TrSessionStatus r907;
  ASSERT_EQ(trUnpackSessionStatus(g907.data(), 16, &r907), 0);
  EXPECT_EQ(r907.status, -590355);

  // 906, 1,064 bytes: the settings block is carried whole at 280.
  Bytes settings(kTrDcSettingsSize, 0);
  // Marks the two ends of the settings block. Index 783 lands at 280 + 783 = 1063, the last byte
  // of the payload, so a block that is shifted or cut short fails the comparison.
  settings[0] = 0xAA;
  settings[1] = 0xBB;
  settings[783] = 0xCC;
  const Bytes g906 = golden(1064, {{0, {3, 0, 0, 0, 4, 0, 0, 0, 7, 0, 0, 0}},
                                   {12, {0xF1, 0x23, 0, 0, 1, 0, 0, 0}},
                                   {20, text("10.0.0.1")},
                                   {280, {0xAA, 0xBB}},
                                   {1063, {0xCC}}});
  EXPECT_BYTES(pack(TrProfileReq{3, 4, 7, 9201, 1, "10.0.0.1", settings.data()}, 1064,
                    trPackProfileReq),
               g906);
  // Unpacking a record with text fields takes a writable block, since a field that lacks its zero
  // is given one. The constant golden payload is therefore copied first, and the copy stays in
  // scope while the record is read.
  Bytes in906 = g906;
  TrProfileReq r906;
  ASSERT_EQ(trUnpackProfileReq(in906.data(), 1064, &r906), 0);
  EXPECT_EQ(r906.port, 9201u);
  EXPECT_EQ(r906.mode, 1u);
  EXPECT_STREQ(r906.address, "10.0.0.1");
  EXPECT_EQ(r906.dcSettings[783], 0xCC);

  // 908, 528 + n.
  const uint8_t value[] = {'a', 'b', 'c', 'd', 'e'};
  const Bytes g908 = golden(533, {{0, {3, 0, 0, 0, 4, 0, 0, 0, 7, 0, 0, 0, 1}},
                                  {13, text("first")},
                                  {269, text("Accept")},
                                  {525, text("abcde")}});
  // The two text fields take 256 bytes each, from 13 and from 269, which puts the value at 525.
  // Five bytes end at 530, and three zero bytes fill the rest: 528 + 5 = 533.
  EXPECT_EQ(trLengthSessionHeaderReq(5), 533u);
  EXPECT_BYTES(pack(TrSessionHeaderReq{3, 4, 7, 1, "first", "Accept", value, 5}, 533,
                    trPackSessionHeaderReq),
               g908);
  Bytes in908 = g908;
  TrSessionHeaderReq r908;
  ASSERT_EQ(trUnpackSessionHeaderReq(in908.data(), 533, &r908), 0);
  EXPECT_EQ(r908.flag, 1);
  EXPECT_STREQ(r908.name, "Accept");
  // The value is compared by length, not as a C string. No length is stored in the payload, so the
  // 5 can only come from the block length: 533 - 528. Passing a wrong block length would therefore
  // change the value.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(r908.value), r908.valueLength), "abcde");
}

TEST(TrEvents, FetchRequestPayloads) {
  // 910, 293 + n: the URL at 288, five zero bytes after it.
  const Bytes g910 = golden(304, {{0, {3, 0, 0, 0, 4, 0, 0, 0, 7, 0, 0, 0, 2, 0, 0, 0}},
                                  {16, {5, 0, 0, 0, 3, 0, 0, 0, 2, 0, 0, 0, 1, 1, 1, 1}},
                                  {32, text("text/plain")},
                                  {288, text("http://a.b/")}});
  // The content type takes 32-287 and the URL starts at 288. Eleven characters end at 299 and the
  // five zero bytes bring the block to 304. The URL length is not carried either; the receiver
  // gets it back as 304 - 293 = 11.
  EXPECT_EQ(trLengthFetchUrlReq(11), 304u);
  TrFetchUrlRequest m910{3, 4, 7, 2, 5, kTrMethodPost, 2, 1, 1, 1, 1, "text/plain",
                         "http://a.b/", 11};
  EXPECT_BYTES(pack(m910, 304, trPackFetchUrlRequest), g910);
  Bytes in910 = g910;
  TrFetchUrlRequest r910;
  ASSERT_EQ(trUnpackFetchUrlRequest(in910.data(), 304, &r910), 0);
  EXPECT_EQ(r910.requestId, 2u);
  EXPECT_EQ(r910.bodyLength, 5u);
  EXPECT_EQ(r910.method, kTrMethodPost);
  EXPECT_EQ(r910.acceptKind, 2u);
  EXPECT_EQ(r910.moreParts, 1);
  EXPECT_EQ(r910.acceptListUsed, 1);
  EXPECT_STREQ(r910.contentType, "text/plain");
  EXPECT_EQ(std::string(r910.url, r910.urlLength), "http://a.b/");

  // 911, 913, 915, 921, 923, 925, 953, 955
  const Bytes g911 = {10, 0, 0, 0, 10, 0, 0, 0, 7, 0, 0, 0, 2, 0, 0, 0, 0xF7, 0xF3, 0xF5, 0xFF};
  // -0xA0C09 is 0xFFF5F3F7 as an unsigned word, which is stored as F7 F3 F5 FF.
  EXPECT_BYTES(pack(TrRequestStatus{10, 10, 7, 2, -0xA0C09}, 20, trPackRequestStatus), g911);
  TrRequestStatus r911;
  ASSERT_EQ(trUnpackRequestStatus(g911.data(), 20, &r911), 0);
  EXPECT_EQ(r911.requestId, 2u);
  EXPECT_EQ(r911.status, -0xA0C09);

  // 912, 533 + n: name at 273, value with its zero at 529, three zeros after.
  const Bytes g912 = golden(537, {{0, {3, 0, 0, 0, 4, 0, 0, 0, 7, 0, 0, 0, 2, 0, 0, 0, 1}},
                                  {273, text("X-Id")},
                                  {529, text("four")}});
  // The one-byte flag at 16 puts the name at 17 + 256 = 273 minus nothing else but a full field's
  // gap, and the value at 273 + 256 = 529. Four characters, their zero and three more zeros end at
  // 537.
  EXPECT_EQ(trLengthFetchHeaderReq(4), 537u);
  EXPECT_BYTES(pack(TrFetchHeaderReq{3, 4, 7, 2, 1, "X-Id", "four", 4}, 537, trPackFetchHeaderReq),
               g912);
  Bytes in912 = g912;
  TrFetchHeaderReq r912;
  ASSERT_EQ(trUnpackFetchHeaderReq(in912.data(), 537, &r912), 0);
  EXPECT_EQ(r912.moreParts, 1);
  EXPECT_STREQ(r912.name, "X-Id");
  EXPECT_EQ(std::string(r912.value, r912.valueLength), "four");

  // 914, 2,076 bytes.
  const Bytes g914 = golden(2076, {{0, {3, 0, 0, 0, 4, 0, 0, 0, 7, 0, 0, 0, 2, 0, 0, 0, 1}},
                                   {20, {1, 0, 0, 0, 1, 0, 0, 0}},
                                   {28, text("alice")},
                                   {284, text("s3cret")},
                                   {540, text("/")},
                                   {796, text("realm")},
                                   {1052, text("nonce")},
                                   {1308, text("opaque")},
                                   {1564, text("auth")},
                                   {1820, text("MD5")}});
  // The initialisers follow the record's field order, which here matches the payload: ids, flag at
  // 16, scheme at 20, target at 24, then eight texts. Those sit 256 bytes apart from 28 on, so 28
  // + 8 * 256 = 2076 is the fixed size of the payload.
  TrFetchAuthHeaderReq m914{3,       4,        7,   2,       1,        kTrAuthDigest,
                            kTrAuthProxy, "alice", "s3cret", "/", "realm", "nonce",
                            "opaque", "auth", "MD5"};
  EXPECT_BYTES(pack(m914, 2076, trPackFetchAuthHeaderReq), g914);
  Bytes in914 = g914;
  TrFetchAuthHeaderReq r914;
  ASSERT_EQ(trUnpackFetchAuthHeaderReq(in914.data(), 2076, &r914), 0);
  EXPECT_EQ(r914.scheme, kTrAuthDigest);
  EXPECT_EQ(r914.target, kTrAuthProxy);
  EXPECT_STREQ(r914.user, "alice");
  EXPECT_STREQ(r914.password, "s3cret");
  EXPECT_STREQ(r914.opaque, "opaque");
  EXPECT_STREQ(r914.algorithm, "MD5");

  // 916
  const Bytes g916 = {3, 0, 0, 0, 4, 0, 0, 0, 7, 0, 0, 0, 1, 0, 0, 0};
  EXPECT_BYTES(pack(TrClearAuthHeaderReq{3, 4, 7, 1}, 16, trPackClearAuthHeaderReq), g916);
  TrClearAuthHeaderReq r916;
  ASSERT_EQ(trUnpackClearAuthHeaderReq(g916.data(), 16, &r916), 0);
  EXPECT_EQ(r916.target, 1u);

  // 924, 952, 954
  const Bytes g924 = {3, 0, 0, 0, 4, 0, 0, 0, 7, 0, 0, 0, 9, 0, 0, 0};
  EXPECT_BYTES(pack(TrRequestReq{3, 4, 7, 9}, 16, trPackRequestReq), g924);
  TrRequestReq r924;
  ASSERT_EQ(trUnpackRequestReq(g924.data(), 16, &r924), 0);
  EXPECT_EQ(r924.requestId, 9u);
}

TEST(TrEvents, BodyDataAndIndicationPayloads) {
  // 918
  const Bytes g918 = {10, 0, 0, 0, 10, 0, 0, 0, 7, 0, 0, 0, 2, 0, 0, 0,
                      0x00, 0x08, 0, 0, 0x00, 0x04, 0, 0};
  EXPECT_BYTES(pack(TrUserDataReq{10, 10, 7, 2, 2048, 1024}, 24, trPackUserDataReq), g918);
  TrUserDataReq r918;
  ASSERT_EQ(trUnpackUserDataReq(g918.data(), 24, &r918), 0);
  EXPECT_EQ(r918.offset, 2048u);
  EXPECT_EQ(r918.wanted, 1024u);

  // 919, 28 + n: delivered at 20, the flag at 24, data at 25.
  const Bytes g919 = {3, 0, 0, 0, 4, 0, 0, 0, 7, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0,
                      3, 0, 0, 0, 1, 'x', 'y', 'z', 0, 0, 0};
  const uint8_t xyz[] = {'x', 'y', 'z'};
  // The data starts at 25, directly after the one-byte flag, so it is not aligned to a word. Three
  // bytes end at 28 and three zero bytes follow, giving 28 + 3 = 31.
  EXPECT_EQ(trLengthUserDataResp(3), 31u);
  EXPECT_BYTES(pack(TrUserDataResp{3, 4, 7, 2, 0, 3, 1, xyz, 3}, 31, trPackUserDataResp), g919);
  TrUserDataResp r919;
  ASSERT_EQ(trUnpackUserDataResp(g919.data(), 31, &r919), 0);
  EXPECT_EQ(r919.delivered, 3u);
  EXPECT_EQ(r919.notAtEnd, 1);
  // The capacity is not stored in the payload; it follows from the block length, 31 - 28 = 3. The
  // delivered count at 20 is a separate number and must not exceed it, as the refusal test checks
  // with 4.
  EXPECT_EQ(r919.capacity, 3u);
  EXPECT_EQ(std::memcmp(r919.data, "xyz", 3), 0);

  // 920, 297 + H: H twice, content length, WSP flag, status, type, headers.
  const Bytes g920 = golden(301, {{0, {10, 0, 0, 0, 10, 0, 0, 0, 7, 0, 0, 0, 2, 0, 0, 0}},
                                  {16, {4, 0, 0, 0, 4, 0, 0, 0, 100, 0, 0, 0, 1}},
                                  {32, {0xC8, 0, 0, 0}},
                                  {36, text("text/vnd.wap.wml")},
                                  {292, {0x81, 0x82, 0x83, 0x84}}});
  const uint8_t wsp[] = {0x81, 0x82, 0x83, 0x84};
  // One record type serves three layouts, selected by kind. Clearing it first matters because pack
  // functions read fields that the case does not set.
  TrFetchIndication h{};
  h.kind = TrIndKind::Header;
  h.queueId = h.subId = 10;
  h.sessionId = 7;
  h.requestId = 2;
  h.contentLength = 100;
  h.wspEncoded = 1;
  h.httpStatus = 200;
  h.contentType = "text/vnd.wap.wml";
  h.data = wsp;
  h.dataLength = 4;
  // The head ends at 292, four header bytes follow and five zero bytes close the block: 292 + 4 +
  // 5 = 301.
  EXPECT_EQ(trLengthFetchInd(4), 301u);
  EXPECT_BYTES(pack(h, 301, trPackFetchIndication), g920);
  Bytes in920 = g920;
  TrFetchIndication r920;
  // The event id is passed along with the bytes because the same offsets mean different things:
  // under 920 the word at 24 is the content length, under 922 it is the length of the data.
  ASSERT_EQ(trUnpackFetchIndication(E_TR_FETCH_HEADER_IND_EVENT, in920.data(), 301, &r920), 0);
  EXPECT_EQ(r920.kind, TrIndKind::Header);
  EXPECT_EQ(r920.dataLength, 4u);
  EXPECT_EQ(r920.contentLength, 100u);
  EXPECT_EQ(r920.wspEncoded, 1);
  EXPECT_EQ(r920.httpStatus, 200u);
  EXPECT_STREQ(r920.contentType, "text/vnd.wap.wml");
  EXPECT_EQ(r920.data[3], 0x84);

  // A header indication without header bytes is 297 bytes.
  h.data = nullptr;
  // The record is reused, so the ids, HTTP status and content type stay as set above, while
  // everything that described the header bytes is cleared. Only the fixed part remains, 297 + 0.
  h.dataLength = 0;
  h.contentLength = 0;
  h.wspEncoded = 0;
  const Bytes g920empty = golden(297, {{0, {10, 0, 0, 0, 10, 0, 0, 0, 7, 0, 0, 0, 2}},
                                       {32, {0xC8}},
                                       {36, text("text/vnd.wap.wml")}});
  EXPECT_BYTES(pack(h, 297, trPackFetchIndication), g920empty);

  // 922 with data, 297 + D.
  const Bytes g922 = golden(300, {{0, {10, 0, 0, 0, 10, 0, 0, 0, 7, 0, 0, 0, 2, 0, 0, 0}},
                                  {24, {3, 0, 0, 0, 1}},
                                  {32, {0xC8}},
                                  {36, text("text/html")},
                                  {292, text("<p>")}});
  // For a body the data length goes to 24 and the more-parts flag to 28, where a header indication
  // has its content length and WSP flag. The words at 16 and 20 stay zero.
  TrFetchIndication b{};
  b.kind = TrIndKind::Body;
  b.queueId = b.subId = 10;
  b.sessionId = 7;
  b.requestId = 2;
  b.moreParts = 1;
  b.httpStatus = 200;
  b.contentType = "text/html";
  b.data = reinterpret_cast<const uint8_t*>("<p>");
  b.dataLength = 3;
  EXPECT_BYTES(pack(b, 300, trPackFetchIndication), g922);
  Bytes in922 = g922;
  TrFetchIndication r922;
  ASSERT_EQ(trUnpackFetchIndication(E_TR_FETCH_URL_IND_EVENT, in922.data(), 300, &r922), 0);
  EXPECT_EQ(r922.kind, TrIndKind::Body);
  EXPECT_EQ(r922.dataLength, 3u);
  EXPECT_EQ(r922.moreParts, 1);
  EXPECT_EQ(std::memcmp(r922.data, "<p>", 3), 0);

  // 922 as an error: 296 bytes, the error at 16, more-parts 0.
  const Bytes g922err = golden(296, {{0, {10, 0, 0, 0, 10, 0, 0, 0, 7, 0, 0, 0, 2, 0, 0, 0,
                                          0xED, 0xFD, 0xF6, 0xFF}}});
  TrFetchIndication e{};
  e.kind = TrIndKind::Error;
  e.queueId = e.subId = 10;
  e.sessionId = 7;
  e.requestId = 2;
  e.status = -0x90213;
  e.httpStatus = 200;  // not part of an error indication
  e.contentType = "ignored";
  // An error block is one byte shorter than an empty body's 297. The golden bytes are zero at 32
  // and 36, which proves that the HTTP status and content type set above are not written for this
  // kind.
  EXPECT_BYTES(pack(e, 296, trPackFetchIndication), g922err);
  Bytes in922err = g922err;
  TrFetchIndication r922err;
  // The id is the same as for the body above, yet the result is of kind Error, so a receiver of
  // 922 has to look at kind before it uses the other fields.
  ASSERT_EQ(trUnpackFetchIndication(E_TR_FETCH_URL_IND_EVENT, in922err.data(), 296, &r922err), 0);
  EXPECT_EQ(r922err.kind, TrIndKind::Error);
  EXPECT_EQ(r922err.status, -0x90213);
  EXPECT_EQ(r922err.moreParts, 0);

  // 928, 40 bytes.
  const Bytes g928 = {10, 0, 0, 0, 10, 0, 0, 0, 7, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0,
                      2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0, 5, 0, 0, 0, 9, 0, 0, 0};
  EXPECT_BYTES(pack(TrProgressInd{10, 10, 7, 2, 1, 2, 3, 4, 5, 9}, 40, trPackProgressInd), g928);
  TrProgressInd r928;
  ASSERT_EQ(trUnpackProgressInd(g928.data(), 40, &r928), 0);
  EXPECT_EQ(r928.received, 1u);
  EXPECT_EQ(r928.sent, 2u);
  EXPECT_EQ(r928.toSend, 3u);
  EXPECT_EQ(r928.contentLength, 4u);
  EXPECT_EQ(r928.dcState, 5u);
  EXPECT_EQ(r928.phase, 9u);
}

TEST(TrEvents, CertificateSecurityAndControlPayloads) {
  // 930, 276 + n.
  const uint8_t cert[] = {0xDE, 0xAD};
  const Bytes g930 = golden(278, {{0, {3, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 2}},
                                  {16, text("root")},
                                  {272, {0xDE, 0xAD}}});
  // The name takes 16-271 and the certificate starts at 272. Two bytes end at 274, and four zero
  // bytes make up 276 + 2 = 278.
  EXPECT_BYTES(pack(TrRootCertReq{3, 4, 0, "root", cert, 2}, 278, trPackRootCertReq), g930);
  Bytes in930 = g930;
  TrRootCertReq r930;
  ASSERT_EQ(trUnpackRootCertReq(in930.data(), 278, &r930), 0);
  EXPECT_EQ(r930.certLength, 2u);
  EXPECT_STREQ(r930.name, "root");

  // 932, 536 + n + m: the key right after the certificate.
  const uint8_t key[] = {1, 2, 3};
  const Bytes g932 = golden(541, {{0, {3, 0, 0, 0, 4, 0, 0, 0, 7, 0, 0, 0, 2, 0, 0, 0, 3}},
                                  {20, text("one")},
                                  {276, text("two")},
                                  {532, {0xDE, 0xAD, 1, 2, 3}}});
  EXPECT_EQ(trLengthUserCertReq(2, 3), 541u);
  EXPECT_BYTES(pack(TrUserCertReq{3, 4, 7, "one", "two", cert, 2, key, 3}, 541, trPackUserCertReq),
               g932);
  Bytes in932 = g932;
  TrUserCertReq r932;
  ASSERT_EQ(trUnpackUserCertReq(in932.data(), 541, &r932), 0);
  // The key has no offset of its own in the payload. It is found from the certificate length at
  // 12: 532 + 2 = 534. The lengths 2 and 3 differ, so mixing them up would be noticed.
  EXPECT_EQ(r932.key[0], 1);
  EXPECT_EQ(r932.keyLength, 3u);

  // 938, 36 bytes: 12-23 unset.
  const Bytes g938 = {3, 0, 0, 0, 4, 0, 0, 0, 7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                      0xE8, 0x03, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 2, 0, 0, 0};
  // 1000 is 0x3E8, stored as E8 03 at 24, and -1 is four FF bytes at 28. The gap at 12-23 stays
  // zero only because the block was zero before packing.
  EXPECT_BYTES(pack(TrSetOptionReq{3, 4, 7, 1000, -1, 2}, 36, trPackSetOptionReq), g938);
  TrSetOptionReq r938;
  ASSERT_EQ(trUnpackSetOptionReq(g938.data(), 36, &r938), 0);
  EXPECT_EQ(r938.optionB, -1);

  // 939, 28 + n.
  const Bytes g939 = {10, 0, 0, 0, 10, 0, 0, 0, 7, 0, 0, 0, 2, 0, 0, 0, 1, 1, 0, 0,
                      3, 0, 0, 0, 2, 0, 0, 0, 0xDE, 0xAD};
  EXPECT_BYTES(pack(TrSecurityInd{10, 10, 7, 2, 1, 1, 3, cert, 2}, 30, trPackSecurityInd), g939);
  TrSecurityInd r939;
  ASSERT_EQ(trUnpackSecurityInd(g939.data(), 30, &r939), 0);
  EXPECT_EQ(r939.securityClass, 3u);
  EXPECT_EQ(r939.dataLength, 2u);

  // 940, 944
  const Bytes g940 = {3, 0, 0, 0, 4, 0, 0, 0, 7, 0, 0, 0, 1, 0, 0, 0};
  EXPECT_BYTES(pack(TrAnswerReq{3, 4, 7, 1}, 16, trPackAnswerReq), g940);

  // 941, and 942 with and without a part.
  const Bytes g941 = {3, 0, 0, 0, 4, 0, 0, 0, 7, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0};
  EXPECT_BYTES(pack(TrCertMoreReq{3, 4, 7, 2, 1}, 20, trPackCertMoreReq), g941);
  const Bytes g942 = {10, 0, 0, 0, 10, 0, 0, 0, 7, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0,
                      2, 0, 0, 0, 0, 0, 0, 0, 0xDE, 0xAD, 0, 0, 0, 0, 0};
  // With a part, the data starts at 28, and two bytes plus five zero bytes give 35. Without a part
  // the length is 32, not the 33 that the same sum would give, so zero is a case of its own.
  EXPECT_EQ(trLengthCertMoreResp(2), 35u);
  EXPECT_BYTES(pack(TrCertMoreResp{10, 10, 7, 2, 1, 0, cert, 2}, 35, trPackCertMoreResp), g942);
  const Bytes g942none = {10, 0, 0, 0, 10, 0, 0, 0, 7, 0, 0, 0, 2, 0, 0, 0,
                          0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(trLengthCertMoreResp(0), 32u);
  // The index passed in is 4, yet the word at 16 is expected to be zero: without a part the index
  // is not written.
  EXPECT_BYTES(pack(TrCertMoreResp{10, 10, 7, 2, 4, 0, nullptr, 0}, 32, trPackCertMoreResp),
               g942none);
  TrCertMoreResp r942;
  ASSERT_EQ(trUnpackCertMoreResp(g942.data(), 35, &r942), 0);
  EXPECT_EQ(r942.index, 1u);
  EXPECT_EQ(r942.dataLength, 2u);

  // 943
  const Bytes g943 = {10, 0, 0, 0, 10, 0, 0, 0, 7, 0, 0, 0, 2, 0, 0, 0, 5, 0, 0, 0, 6, 0, 0, 0};
  EXPECT_BYTES(pack(TrSecurityFailureInd{10, 10, 7, 2, 5, 6}, 24, trPackSecurityFailureInd), g943);

  // 945: at least 36 bytes.
  const Bytes g945 = {10, 0, 0, 0, 10, 0, 0, 0, 2, 0, 0, 0, 9, 0, 0, 0, 1, 0, 0, 0,
                      4, 0, 0, 0, 0, 0, 0, 0, 0xDE, 0xAD, 0, 0, 0, 0, 0, 0};
  // Two data bytes from 28 end at 30, but the block is never shorter than 36, so six zero bytes
  // follow.
  EXPECT_EQ(trLengthSocketEvent(2), 36u);
  EXPECT_BYTES(pack(TrSocketEvent{10, 10, 2, 9, 1, 4, 0, cert, 2}, 36, trPackSocketEvent), g945);
  TrSocketEvent r945;
  ASSERT_EQ(trUnpackSocketEvent(g945.data(), 36, &r945), 0);
  EXPECT_EQ(r945.socket, 9u);
  // The data length is not carried, so the receiver gets everything after the head: 36 - 28 = 8,
  // not the 2 that were packed. Short data arrives with its zero padding counted in.
  EXPECT_EQ(r945.dataLength, 8u);

  // 946, 524 bytes.
  const Bytes g946 = golden(524, {{0, {10, 0, 0, 0, 10}},
                                  {8, text("host.example")},
                                  {264, text("127.0.0.1")}});
  // Two 256-byte fields from 8 and 264 end at 520, and the last word brings the block to 524.
  EXPECT_BYTES(pack(TrDnsEvent{10, 10, "host.example", "127.0.0.1", 0}, 524, trPackDnsEvent),
               g946);
  Bytes in946 = g946;
  TrDnsEvent r946;
  ASSERT_EQ(trUnpackDnsEvent(in946.data(), 524, &r946), 0);
  EXPECT_STREQ(r946.host, "host.example");
  EXPECT_STREQ(r946.address, "127.0.0.1");
}

TEST(TrEvents, TextFieldsAreCutAndTerminated) {
  // Packing cuts at 255 bytes: the field's last byte stays zero.
  const std::string longType(300, 't');
  // The URL is left null with length 0, which makes 293 the smallest block this layout accepts.
  TrFetchUrlRequest m{};
  m.contentType = longType.c_str();
  Bytes out(293, 0);
  ASSERT_EQ(trPackFetchUrlRequest(&m, out.data(), 293), 0);
  // Building the string stops at the first zero, so 255 characters show that the cut happens at
  // 287, the field's last byte. Without the cut the text would run into the URL at 288.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&out[32])), std::string(255, 't'));
  EXPECT_EQ(out[32 + 255], 0);

  // A field that arrives without its zero is terminated in its last byte.
  Bytes dns(524, 'h');
  TrDnsEvent d;
  // No byte in the block is zero, so each text can end only where unpacking puts a terminator: at
  // 263 for the host and at 519 for the address. Without them strlen would run from one field into
  // the next and past the block.
  ASSERT_EQ(trUnpackDnsEvent(dns.data(), 524, &d), 0);
  EXPECT_EQ(std::strlen(d.host), 255u);
  EXPECT_EQ(std::strlen(d.address), 255u);
}

TEST(TrEvents, ShortOrInconsistentPayloadsAreRefused) {
  // Larger than any length passed below, so the refusals depend on the length argument and not on
  // where the memory really ends.
  Bytes buf(2100, 0);
  struct Case {
    const char* what;
    int32_t result;
  };
  TrSessionStatus ss;
  TrFetchUrlRequest fu;
  TrFetchIndication fi;
  TrUserDataResp ud;
  TrRootCertReq rc;
  TrUserCertReq uc;
  TrSecurityInd si;
  TrCertMoreResp cm;
  TrFetchAuthHeaderReq ah;
  TrSocketEvent se;
  // Clears the shared buffer, writes one word with the low byte first and returns the buffer for
  // use inside a call. The table's initialisers run from left to right and keep only the results,
  // so the buffer can be reused. A later case that passes buf.data() directly still sees the last
  // word written, which does not matter where the length or the id alone is refused.
  const auto withWord = [&](uint32_t offset, uint32_t value) {
    std::fill(buf.begin(), buf.end(), 0);
    buf[offset] = static_cast<uint8_t>(value);
    buf[offset + 1] = static_cast<uint8_t>(value >> 8);
    buf[offset + 2] = static_cast<uint8_t>(value >> 16);
    buf[offset + 3] = static_cast<uint8_t>(value >> 24);
    return buf.data();
  };
  // Two cases use lengths that would wrap in 32 bits: 297 + 0xFFFFFFF0 gives 281, which looks
  // shorter than 300, and 536 + 0xFFFFFFFF gives 535, below 600. Others show that the closing zero
  // bytes count as well: a 942 part of 9 bytes would end at 28 + 9 = 37 inside 40, but needs five
  // more and is refused.
  const Case cases[] = {
      {"16-byte reply of 15", trUnpackSessionStatus(buf.data(), 15, &ss)},
      {"910 below 293", trUnpackFetchUrlRequest(buf.data(), 292, &fu)},
      {"914 below 2076", trUnpackFetchAuthHeaderReq(buf.data(), 2075, &ah)},
      {"indication head cut", trUnpackFetchIndication(E_TR_FETCH_URL_IND_EVENT, buf.data(), 291, &fi)},
      {"920 with H past the end",
       trUnpackFetchIndication(E_TR_FETCH_HEADER_IND_EVENT, withWord(16, 6), 297, &fi)},
      {"922 with D past the end",
       trUnpackFetchIndication(E_TR_FETCH_URL_IND_EVENT, withWord(24, 0xFFFFFFF0u), 300, &fi)},
      {"indication under another id", trUnpackFetchIndication(E_TR_FETCH_STOP_RESP_EVENT, buf.data(), 300, &fi)},
      {"919 delivering more than it holds", trUnpackUserDataResp(withWord(20, 4), 31, &ud)},
      {"930 with n past the end", trUnpackRootCertReq(withWord(12, 1), 276, &rc)},
      {"932 with n + m past the end", trUnpackUserCertReq(withWord(16, 0xFFFFFFFFu), 600, &uc)},
      {"939 with n past the end", trUnpackSecurityInd(withWord(24, 3), 30, &si)},
      {"942 with n past the end", trUnpackCertMoreResp(withWord(20, 9), 40, &cm)},
      {"945 below 36", trUnpackSocketEvent(buf.data(), 35, &se)},
      {"null payload", trUnpackSessionStatus(nullptr, 16, &ss)},
  };
  for (const Case& c : cases) EXPECT_EQ(c.result, kTrErrBadPayload) << c.what;

  // Packing refuses a block shorter than the layout needs.
  TrFetchUrlRequest m{};
  // Ten characters need 293 + 10 = 303 bytes, so 302 is short by exactly one. The URL pointer is
  // null here, so the refusal has to come before the text is read.
  m.urlLength = 10;
  EXPECT_EQ(trPackFetchUrlRequest(&m, buf.data(), 302), kTrErrBadPayload);
  // 293 + 0xFFFFFFFF does not fit in 32 bits. The length function answers 0 in that case, which
  // callers must take as a failure and not as a size.
  EXPECT_EQ(trLengthFetchUrlReq(0xFFFFFFFFu), 0u);
}

TEST(TrEvents, EveryIdHasItsName) {
  // Samples the table of names, including both ends: 900 and 960 have names, while their
  // neighbours 899 and 961 give null. A caller that prints a name has to allow for that null.
  EXPECT_STREQ(trEventName(900), "E_TR_INITIALIZE_REQ_EVENT");
  EXPECT_STREQ(trEventName(922), "E_TR_FETCH_URL_IND_EVENT");
  EXPECT_STREQ(trEventName(947), "E_TR_DC_EVENT");
  EXPECT_STREQ(trEventName(959), "E_TR_SHUTDOWN_REQ_EVENT");
  EXPECT_STREQ(trEventName(960), "E_TR_SHUTDOWN_RESP_EVENT");
  EXPECT_EQ(trEventName(899), nullptr);
  EXPECT_EQ(trEventName(961), nullptr);
}
