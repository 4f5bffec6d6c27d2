// Pack and unpack of the transport channel's payloads. Every layout is a
// run of little-endian words, single bytes and text[256] fields at fixed
// offsets, then at most one or two variable byte runs whose lengths are
// words of the same payload; see tr_events.h for the rules both sides keep.
#include "tr_events.h"

#include <cstring>

namespace {

// Fixed parts of the variable layouts: the bytes outside the variable run.
constexpr uint32_t kFixSessionHeaderReq = 528;
// A 20-byte URL makes a payload of 293 + 20 = 313 bytes; the unpacker takes the 293 off again to
// learn how far it may look for the URL's end.
constexpr uint32_t kFixFetchUrlReq = 293;
constexpr uint32_t kFixFetchHeaderReq = 533;
constexpr uint32_t kFixUserDataResp = 28;
// Five of these bytes lie behind the data, which starts at 292, so n bytes of data need n + 297
// and not n + 292.
constexpr uint32_t kFixFetchInd = 297;
constexpr uint32_t kFixRootCertReq = 276;
constexpr uint32_t kFixUserCertReq = 536;
constexpr uint32_t kFixSecurityInd = 28;
// Applies only when there is data. One byte of data gives 34 and none gives the separate empty
// length of 32, so 33 is not a length the length function yields.
constexpr uint32_t kFixCertMoreResp = 33;
constexpr uint32_t kLenCertMoreRespEmpty = 32;
constexpr uint32_t kFixSocketEvent = 28;
// Both sides keep this floor: 28 fixed bytes plus room for 8 of data. The length function raises
// shorter events to it and the unpacker refuses anything below it.
constexpr uint32_t kMinSocketEvent = 36;

// Offsets of the variable runs.
constexpr uint32_t kSessionHeaderValueOffset = 525;
constexpr uint32_t kFetchHeaderValueOffset = kTrFetchHeaderReqValueOffset;
// Follows from the text field before it: the content type starts at 36 and takes 256 bytes, and 36
// + 256 = 292. Moving or widening that field moves this offset too.
constexpr uint32_t kFetchIndDataOffset = 292;
constexpr uint32_t kRootCertDataOffset = 272;
// Two 256-byte names start at 20 and 276, which puts the certificate at 276 + 256 = 532. The key
// has no offset of its own because it follows the certificate.
constexpr uint32_t kUserCertDataOffset = 532;
constexpr uint32_t kSecurityIndDataOffset = 28;
constexpr uint32_t kCertMoreDataOffset = 28;
constexpr uint32_t kSocketDataOffset = 28;

// Adds in 64 bits and answers 0 when the total does not fit a 32-bit length. Every fixed part is
// above zero, so 0 cannot be a real length and the packers can read it as a refusal.
uint32_t sum(uint64_t a, uint64_t b) {
  const uint64_t total = a + b;
  return total > UINT32_MAX ? 0 : static_cast<uint32_t>(total);
}

// Writes byte by byte, so the offset needs no alignment and the host's byte order does not matter:
// 784 (0x310) becomes 10 03 00 00. There is no bounds check here; callers must have run bad() with
// the full length first.
void put32(uint8_t* out, uint32_t offset, uint32_t value) {
  out[offset] = static_cast<uint8_t>(value);
  out[offset + 1] = static_cast<uint8_t>(value >> 8);
  out[offset + 2] = static_cast<uint8_t>(value >> 16);
  out[offset + 3] = static_cast<uint8_t>(value >> 24);
}

// The cast keeps the bit pattern, so a negative status survives the trip: -1 is stored as FF FF FF
// FF and getSigned turns it back into -1.
void putSigned(uint8_t* out, uint32_t offset, int32_t value) {
  put32(out, offset, static_cast<uint32_t>(value));
}

// Each byte is widened to uint32_t before its shift. Left as a byte it would be promoted to a
// signed int, and shifting a value of 0x80 or more by 24 would run into the sign bit.
uint32_t get32(const uint8_t* in, uint32_t offset) {
  return uint32_t{in[offset]} | uint32_t{in[offset + 1]} << 8 | uint32_t{in[offset + 2]} << 16 |
         uint32_t{in[offset + 3]} << 24;
}

int32_t getSigned(const uint8_t* in, uint32_t offset) {
  return static_cast<int32_t>(get32(in, offset));
}

// Copies at most 255 bytes of text; the field's remaining bytes stay zero.
void putText(uint8_t* out, uint32_t offset, const char* text) {
  // A null text leaves the field untouched. In a zeroed buffer it then reads back as an empty
  // string, so the receiver cannot tell a missing text from an empty one.
  if (text == nullptr) return;
  // The terminator is not copied; it has to be in the buffer already, so the caller must hand the
  // packers zeroed memory. Longer text is cut at the limit without an error.
  std::memcpy(out + offset, text, strnlen(text, kTrTextMax));
}

// Terminates the field in place and hands it out.
const char* takeText(uint8_t* in, uint32_t offset) {
  // Overwriting the field's last byte bounds the string even if the sender filled the whole field.
  // This write is why unpackers with text fields take a non-const payload. The returned pointer
  // refers to the payload and is good only as long as that memory is.
  in[offset + kTrTextMax] = 0;
  return reinterpret_cast<const char*>(in + offset);
}

// Both tests matter because memcpy must not be given a null pointer even for zero bytes. With null
// data and a length above zero nothing is copied, yet the packer still counts those bytes in the
// payload's length.
void putBytes(uint8_t* out, uint32_t offset, const void* data, uint32_t length) {
  if (data != nullptr && length != 0) std::memcpy(out + offset, data, length);
}

// The requester's or the transport's pair, then optionally the session id.
void putHead(uint8_t* out, uint32_t queueId, uint32_t subId) {
  put32(out, 0, queueId);
  put32(out, 4, subId);
}
// For layouts with the session id as their third word. Initialize, socket and DNS payloads use the
// shorter form, since they end there or keep something else at offset 8.
void putHead(uint8_t* out, uint32_t queueId, uint32_t subId, uint32_t sessionId) {
  putHead(out, queueId, subId);
  put32(out, 8, sessionId);
}

// A template so that one reader serves all the payload structs; it needs nothing from them but
// members called queueId and subId.
template <typename T>
void getHead(const uint8_t* in, T* out) {
  out->queueId = get32(in, 0);
  out->subId = get32(in, 4);
}
template <typename T>
void getHeadSession(const uint8_t* in, T* out) {
  getHead(in, out);
  out->sessionId = get32(in, 8);
}

// The check that opens the packers and unpackers. Besides guarding the reads and writes, it makes
// later subtractions such as length minus the fixed part valid, since these would wrap to a huge
// number on a shorter payload.
bool bad(const void* in, const void* out, uint32_t length, uint32_t need) {
  return in == nullptr || out == nullptr || length < need;
}

}  // namespace

// Looks the name up by the id's distance from the first event, so the table must stay in id order:
// 916 is entry 16, E_TR_CLEAR_AUTH_HEADER_EVENT. The strings are static and must not be freed.
const char* trEventName(uint32_t eventId) {
  static constexpr const char* kNames[] = {
      "E_TR_INITIALIZE_REQ_EVENT",          "E_TR_INITIALIZE_RESP_EVENT",
      "E_TR_DEINITIALIZE_REQ_EVENT",        "E_TR_DEINITIALIZE_RESP_EVENT",
      "E_TR_DISCONNECT_REQ_EVENT",          "E_TR_DISCONNECT_RESP_EVENT",
      "E_TR_PROFILE_REQ_EVENT",             "E_TR_PROFILE_RESP_EVENT",
      "E_TR_SESSION_HEADER_REQ_EVENT",      "E_TR_SESSION_HEADER_RESP_EVENT",
      "E_TR_FETCH_URL_REQ_EVENT",           "E_TR_FETCH_URL_RESP_EVENT",
      "E_TR_FETCH_HEADER_REQ_EVENT",        "E_TR_FETCH_HEADER_RESP_EVENT",
      "E_TR_FETCH_AUTH_HEADER_REQ_EVENT",   "E_TR_FETCH_AUTH_HEADER_RESP_EVENT",
      "E_TR_CLEAR_AUTH_HEADER_EVENT",       "E_TR_CLEAR_AUTH_HEADER_RESP_EVENT",
      "E_TR_USER_DATA_REQ_EVENT",           "E_TR_USER_DATA_RESP_EVENT",
      "E_TR_FETCH_HEADER_IND_EVENT",        "E_TR_FETCH_HEADER_IND_RESP_EVENT",
      "E_TR_FETCH_URL_IND_EVENT",           "E_TR_FETCH_URL_IND_RESP_EVENT",
      "E_TR_FETCH_STOP_REQ_EVENT",          "E_TR_FETCH_STOP_RESP_EVENT",
      "E_TR_FETCH_STOP_ALL_REQ_EVENT",      "E_TR_FETCH_STOP_ALL_RESP_EVENT",
      "E_TR_PROGRESS_IND_EVENT",            "E_TR_LOW_MEMORY_IND_EVENT",
      "E_TR_ADD_ROOT_CERTIFICATE",          "E_TR_ADD_ROOT_CERTIFICATE_IND",
      "E_TR_ADD_USER_CERTIFICATE",          "E_TR_ADD_USER_CERTIFICATE_IND",
      "E_TR_CLEAR_ROOT_CERTIFICATE",        "E_TR_CLEAR_ROOT_CERTIFICATE_IND",
      "E_TR_CLEAR_USER_CERTIFICATE",        "E_TR_CLEAR_USER_CERTIFICATE_IND",
      "E_TR_SET_OPTION",                    "E_TR_SECURITY_IND_REQ_EVENT",
      "E_TR_SECURITY_IND_RESP_EVENT",       "E_TR_CERTIFICATE_MORE_REQ_EVENT",
      "E_TR_CERTIFICATE_MORE_RESP_EVENT",   "E_TR_SECURITY_FAILURE_IND_EVENT",
      "E_TR_SECURITY_FAILURE_RESP_EVENT",   "E_TR_SOCKET_EVENT",
      "E_TR_DNS_EVENT",                     "E_TR_DC_EVENT",
      "E_TR_SUSPEND_SESSION_REQ_EVENT",     "E_TR_SUSPEND_SESSION_RESP_EVENT",
      "E_TR_RESUME_SESSION_REQ_EVENT",      "E_TR_RESUME_SESSION_RESP_EVENT",
      "E_TR_SUSPEND_FETCH_REQ_EVENT",       "E_TR_SUSPEND_FETCH_RESP_EVENT",
      "E_TR_RESUME_FETCH_REQ_EVENT",        "E_TR_RESUME_FETCH_RESP_EVENT",
      "E_TR_POLL_ALT_EVENT",                "E_TR_POLL_EVENT",
      "E_TR_UNUSED_EVENT",                  "E_TR_SHUTDOWN_REQ_EVENT",
      "E_TR_SHUTDOWN_RESP_EVENT",
  };
  // Catches a missing or surplus name, but not two names swapped; their order has to be kept by
  // hand.
  static_assert(sizeof kNames / sizeof kNames[0] == 61, "one name per id 900-960");
  // Must come before the subtraction below: an id under the first one would wrap to a very large
  // index. Ids outside the range give null, so a caller that prints the name has to allow for
  // that.
  if (eventId < E_TR_INITIALIZE_REQ_EVENT || eventId > E_TR_SHUTDOWN_RESP_EVENT) return nullptr;
  return kNames[eventId - E_TR_INITIALIZE_REQ_EVENT];
}

// ---- Lengths

uint32_t trLengthSessionHeaderReq(uint32_t n) { return sum(kFixSessionHeaderReq, n); }
// Callers size the buffer with these functions and the packers call the same ones again, which
// keeps both in agreement. A result of 0 means the payload would not fit 32 bits and must not be
// used as a size.
uint32_t trLengthFetchUrlReq(uint32_t n) { return sum(kFixFetchUrlReq, n); }
uint32_t trLengthFetchHeaderReq(uint32_t n) { return sum(kFixFetchHeaderReq, n); }
uint32_t trLengthUserDataResp(uint32_t n) { return sum(kFixUserDataResp, n); }
uint32_t trLengthFetchInd(uint32_t n) { return sum(kFixFetchInd, n); }
uint32_t trLengthRootCertReq(uint32_t n) { return sum(kFixRootCertReq, n); }
uint32_t trLengthUserCertReq(uint32_t n, uint32_t m) {
  // Widening n before the addition keeps the two lengths from wrapping between themselves. With n
  // = 0xFFFFFFFF and m = 1 a 32-bit sum would be 0 and give a plausible 536; here the total
  // exceeds the limit and the result is 0.
  return sum(kFixUserCertReq, uint64_t{n} + m);
}
uint32_t trLengthSecurityInd(uint32_t n) { return sum(kFixSecurityInd, n); }
uint32_t trLengthCertMoreResp(uint32_t n) {
  return n == 0 ? kLenCertMoreRespEmpty : sum(kFixCertMoreResp, n);
}
uint32_t trLengthSocketEvent(uint32_t n) {
  const uint32_t total = sum(kFixSocketEvent, n);
  // The test for 0 keeps an overflow from being raised to the minimum and passing as a valid
  // length. Otherwise 3 bytes of data give 31, raised to 36, while 20 bytes give 48 unchanged.
  return total != 0 && total < kMinSocketEvent ? kMinSocketEvent : total;
}

// ---- Session set-up and teardown

int32_t trPackInitializeReq(const TrInitializeReq* in, uint8_t* out, uint32_t length) {
  // The pattern of all packers: check everything before the first write, so a refused call leaves
  // the buffer as it was. A buffer longer than needed is accepted.
  if (bad(in, out, length, kTrLenInitializeReq)) return kTrErrBadPayload;
  putHead(out, in->queueId, in->subId);
  return 0;
}

int32_t trUnpackInitializeReq(const uint8_t* in, uint32_t length, TrInitializeReq* out) {
  if (bad(in, out, length, kTrLenInitializeReq)) return kTrErrBadPayload;
  getHead(in, out);
  return 0;
}

int32_t trPackInitializeResp(const TrInitializeResp* in, uint8_t* out, uint32_t length) {
  if (bad(in, out, length, kTrLenInitializeResp)) return kTrErrBadPayload;
  putHead(out, in->queueId, in->subId);
  // This answer carries two address pairs: the common head first, then the requester's at 8 and
  // 12. That pushes the session id to 16, so the three-word head used by most other layouts does
  // not fit here.
  put32(out, 8, in->requesterQueueId);
  put32(out, 12, in->requesterSubId);
  put32(out, 16, in->sessionId);
  putSigned(out, 20, in->status);
  return 0;
}

int32_t trUnpackInitializeResp(const uint8_t* in, uint32_t length, TrInitializeResp* out) {
  if (bad(in, out, length, kTrLenInitializeResp)) return kTrErrBadPayload;
  getHead(in, out);
  out->requesterQueueId = get32(in, 8);
  out->requesterSubId = get32(in, 12);
  out->sessionId = get32(in, 16);
  out->status = getSigned(in, 20);
  return 0;
}

int32_t trPackDeInitializeReq(const TrDeInitializeReq* in, uint8_t* out, uint32_t length) {
  if (bad(in, out, length, kTrLenDeInitializeReq)) return kTrErrBadPayload;
  putHead(out, in->queueId, in->subId, in->sessionId);
  out[12] = in->report;
  return 0;
}

int32_t trUnpackDeInitializeReq(const uint8_t* in, uint32_t length, TrDeInitializeReq* out) {
  if (bad(in, out, length, kTrLenDeInitializeReq)) return kTrErrBadPayload;
  getHeadSession(in, out);
  out->report = in[12];
  return 0;
}

int32_t trPackSessionReq(const TrSessionReq* in, uint8_t* out, uint32_t length) {
  if (bad(in, out, length, kTrLenSessionReq)) return kTrErrBadPayload;
  putHead(out, in->queueId, in->subId, in->sessionId);
  return 0;
}

int32_t trUnpackSessionReq(const uint8_t* in, uint32_t length, TrSessionReq* out) {
  if (bad(in, out, length, kTrLenSessionReq)) return kTrErrBadPayload;
  getHeadSession(in, out);
  return 0;
}

int32_t trPackSessionStatus(const TrSessionStatus* in, uint8_t* out, uint32_t length) {
  if (bad(in, out, length, kTrLenSessionStatus)) return kTrErrBadPayload;
  putHead(out, in->queueId, in->subId, in->sessionId);
  putSigned(out, 12, in->status);
  return 0;
}

int32_t trUnpackSessionStatus(const uint8_t* in, uint32_t length, TrSessionStatus* out) {
  if (bad(in, out, length, kTrLenSessionStatus)) return kTrErrBadPayload;
  getHeadSession(in, out);
  out->status = getSigned(in, 12);
  return 0;
}

int32_t trPackProfileReq(const TrProfileReq* in, uint8_t* out, uint32_t length) {
  if (bad(in, out, length, kTrLenProfileReq)) return kTrErrBadPayload;
  putHead(out, in->queueId, in->subId, in->sessionId);
  put32(out, 12, in->port);
  put32(out, 16, in->mode);
  putText(out, 20, in->address);
  // The address takes bytes 20 to 275. This one is cleared, the next three are left as they are,
  // and the settings start at the aligned offset 280. The unpacker reads none of these four.
  out[276] = 0;
  putBytes(out, 280, in->dcSettings, kTrDcSettingsSize);
  return 0;
}

int32_t trUnpackProfileReq(uint8_t* in, uint32_t length, TrProfileReq* out) {
  if (bad(in, out, length, kTrLenProfileReq)) return kTrErrBadPayload;
  getHeadSession(in, out);
  out->port = get32(in, 12);
  out->mode = get32(in, 16);
  out->address = takeText(in, 20);
  // Points into the payload and is never null, even if the sender passed null settings; the
  // receiver then sees whatever bytes the buffer held there, zeros if it was cleared. The block
  // must be copied if it is to outlive the payload.
  out->dcSettings = in + 280;
  return 0;
}

int32_t trPackSessionHeaderReq(const TrSessionHeaderReq* in, uint8_t* out, uint32_t length) {
  // Tested ahead of bad() because the needed length is worked out from the struct itself. The
  // other packers with a variable run do the same.
  if (in == nullptr) return kTrErrBadPayload;
  const uint32_t need = trLengthSessionHeaderReq(in->valueLength);
  if (need == 0 || bad(in, out, length, need)) return kTrErrBadPayload;
  putHead(out, in->queueId, in->subId, in->sessionId);
  out[12] = in->flag;
  putText(out, 13, in->firstText);
  putText(out, 269, in->name);
  putBytes(out, kSessionHeaderValueOffset, in->value, in->valueLength);
  return 0;
}

int32_t trUnpackSessionHeaderReq(uint8_t* in, uint32_t length, TrSessionHeaderReq* out) {
  if (bad(in, out, length, kFixSessionHeaderReq)) return kTrErrBadPayload;
  getHeadSession(in, out);
  out->flag = in[12];
  out->firstText = takeText(in, 13);
  out->name = takeText(in, 269);
  out->value = in + kSessionHeaderValueOffset;
  // No length word is sent for the value, so its size comes from the payload length alone: 533
  // bytes mean a value of 5. The length passed in must therefore be exactly the packed one, since
  // spare bytes at the end of a larger buffer would count as value.
  out->valueLength = length - kFixSessionHeaderReq;
  return 0;
}

// ---- Fetch requests

int32_t trPackFetchUrlRequest(const TrFetchUrlRequest* in, uint8_t* out, uint32_t length) {
  if (in == nullptr) return kTrErrBadPayload;
  const uint32_t need = trLengthFetchUrlReq(in->urlLength);
  // Refuses an overflowed length before comparing: with need at 0 the length test in bad() would
  // pass for any buffer.
  if (need == 0 || bad(in, out, length, need)) return kTrErrBadPayload;
  putHead(out, in->queueId, in->subId, in->sessionId);
  put32(out, 12, in->requestId);
  put32(out, 16, in->bodyLength);
  put32(out, 20, in->method);
  put32(out, 24, in->acceptKind);
  out[28] = in->moreParts;
  out[29] = in->headerIndWanted;
  out[30] = in->byte30;
  out[31] = in->acceptListUsed;
  putText(out, 32, in->contentType);
  putBytes(out, kTrFetchUrlReqUrlOffset, in->url, in->urlLength);
  return 0;
}

int32_t trUnpackFetchUrlRequest(uint8_t* in, uint32_t length, TrFetchUrlRequest* out) {
  if (bad(in, out, length, kFixFetchUrlReq)) return kTrErrBadPayload;
  getHeadSession(in, out);
  out->requestId = get32(in, 12);
  out->bodyLength = get32(in, 16);
  out->method = get32(in, 20);
  out->acceptKind = get32(in, 24);
  out->moreParts = in[28];
  out->headerIndWanted = in[29];
  out->byte30 = in[30];
  out->acceptListUsed = in[31];
  out->contentType = takeText(in, 32);
  out->url = reinterpret_cast<const char*>(in + kTrFetchUrlReqUrlOffset);
  // The URL ends at its first zero byte or at the room the payload leaves, whichever comes first,
  // so a 313-byte payload yields at most 20 characters. Use urlLength and not a search for a
  // terminator.
  out->urlLength = static_cast<uint32_t>(strnlen(out->url, length - kFixFetchUrlReq));
  return 0;
}

int32_t trPackRequestStatus(const TrRequestStatus* in, uint8_t* out, uint32_t length) {
  if (bad(in, out, length, kTrLenRequestStatus)) return kTrErrBadPayload;
  putHead(out, in->queueId, in->subId, in->sessionId);
  put32(out, 12, in->requestId);
  putSigned(out, 16, in->status);
  return 0;
}

int32_t trUnpackRequestStatus(const uint8_t* in, uint32_t length, TrRequestStatus* out) {
  if (bad(in, out, length, kTrLenRequestStatus)) return kTrErrBadPayload;
  getHeadSession(in, out);
  out->requestId = get32(in, 12);
  out->status = getSigned(in, 16);
  return 0;
}

int32_t trPackFetchHeaderReq(const TrFetchHeaderReq* in, uint8_t* out, uint32_t length) {
  if (in == nullptr) return kTrErrBadPayload;
  const uint32_t need = trLengthFetchHeaderReq(in->valueLength);
  if (need == 0 || bad(in, out, length, need)) return kTrErrBadPayload;
  putHead(out, in->queueId, in->subId, in->sessionId);
  put32(out, 12, in->requestId);
  out[16] = in->moreParts;
  // Bytes 17 to 272 are neither written here nor read by the unpacker; the name's offset must
  // still count them.
  putText(out, 273, in->name);
  putBytes(out, kFetchHeaderValueOffset, in->value, in->valueLength);
  return 0;
}

int32_t trUnpackFetchHeaderReq(uint8_t* in, uint32_t length, TrFetchHeaderReq* out) {
  if (bad(in, out, length, kFixFetchHeaderReq)) return kTrErrBadPayload;
  getHeadSession(in, out);
  out->requestId = get32(in, 12);
  out->moreParts = in[16];
  out->name = takeText(in, 273);
  // The value's own terminator is one of the fixed part's bytes.
  out->value = reinterpret_cast<const char*>(in + kFetchHeaderValueOffset);
  out->valueLength = static_cast<uint32_t>(strnlen(out->value, length - kFixFetchHeaderReq));
  return 0;
}

int32_t trPackFetchAuthHeaderReq(const TrFetchAuthHeaderReq* in, uint8_t* out, uint32_t length) {
  if (bad(in, out, length, kTrLenFetchAuthHeaderReq)) return kTrErrBadPayload;
  putHead(out, in->queueId, in->subId, in->sessionId);
  put32(out, 12, in->requestId);
  out[16] = in->moreParts;
  // Bytes 17 to 19 are skipped so that the words after the single byte sit on multiples of four
  // again.
  put32(out, 20, in->scheme);
  put32(out, 24, in->target);
  putText(out, kTrAuthUserOffset, in->user);
  putText(out, kTrAuthPasswordOffset, in->password);
  // From here on the texts follow each other without gaps, each 256 bytes wide: 540, 796, 1052 and
  // so on, the last one from 1820 up to 2076. A new text can only go behind them without shifting
  // the others.
  putText(out, 540, in->domain);
  putText(out, 796, in->realm);
  putText(out, 1052, in->nonce);
  putText(out, 1308, in->opaque);
  putText(out, 1564, in->qop);
  putText(out, 1820, in->algorithm);
  return 0;
}

int32_t trUnpackFetchAuthHeaderReq(uint8_t* in, uint32_t length, TrFetchAuthHeaderReq* out) {
  if (bad(in, out, length, kTrLenFetchAuthHeaderReq)) return kTrErrBadPayload;
  getHeadSession(in, out);
  out->requestId = get32(in, 12);
  out->moreParts = in[16];
  out->scheme = get32(in, 20);
  out->target = get32(in, 24);
  // All eight texts are pointers into the payload, user name and password included, so they stay
  // readable just as long as the payload's memory does.
  out->user = takeText(in, kTrAuthUserOffset);
  out->password = takeText(in, kTrAuthPasswordOffset);
  out->domain = takeText(in, 540);
  out->realm = takeText(in, 796);
  out->nonce = takeText(in, 1052);
  out->opaque = takeText(in, 1308);
  out->qop = takeText(in, 1564);
  out->algorithm = takeText(in, 1820);
  return 0;
}

int32_t trPackClearAuthHeaderReq(const TrClearAuthHeaderReq* in, uint8_t* out, uint32_t length) {
  if (bad(in, out, length, kTrLenClearAuthHeaderReq)) return kTrErrBadPayload;
  putHead(out, in->queueId, in->subId, in->sessionId);
  put32(out, 12, in->target);
  return 0;
}

int32_t trUnpackClearAuthHeaderReq(const uint8_t* in, uint32_t length, TrClearAuthHeaderReq* out) {
  if (bad(in, out, length, kTrLenClearAuthHeaderReq)) return kTrErrBadPayload;
  getHeadSession(in, out);
  out->target = get32(in, 12);
  return 0;
}

// ---- Request body data

int32_t trPackUserDataReq(const TrUserDataReq* in, uint8_t* out, uint32_t length) {
  if (bad(in, out, length, kTrLenUserDataReq)) return kTrErrBadPayload;
  putHead(out, in->queueId, in->subId, in->sessionId);
  put32(out, 12, in->requestId);
  put32(out, 16, in->offset);
  put32(out, 20, in->wanted);
  return 0;
}

int32_t trUnpackUserDataReq(const uint8_t* in, uint32_t length, TrUserDataReq* out) {
  if (bad(in, out, length, kTrLenUserDataReq)) return kTrErrBadPayload;
  getHeadSession(in, out);
  out->requestId = get32(in, 12);
  out->offset = get32(in, 16);
  out->wanted = get32(in, 20);
  return 0;
}

// The delivered count does double duty: it sets the payload's length and is sent as a word, so the
// receiver need not infer it. The struct's capacity is not sent; the unpacker works it out.
int32_t trPackUserDataResp(const TrUserDataResp* in, uint8_t* out, uint32_t length) {
  if (in == nullptr) return kTrErrBadPayload;
  const uint32_t need = trLengthUserDataResp(in->delivered);
  if (need == 0 || bad(in, out, length, need)) return kTrErrBadPayload;
  putHead(out, in->queueId, in->subId, in->sessionId);
  put32(out, 12, in->requestId);
  putSigned(out, 16, in->status);
  put32(out, 20, in->delivered);
  out[24] = in->notAtEnd;
  putBytes(out, kTrUserDataRespDataOffset, in->data, in->delivered);
  return 0;
}

int32_t trUnpackUserDataResp(const uint8_t* in, uint32_t length, TrUserDataResp* out) {
  if (bad(in, out, length, kFixUserDataResp)) return kTrErrBadPayload;
  getHeadSession(in, out);
  out->requestId = get32(in, 12);
  out->status = getSigned(in, 16);
  out->delivered = get32(in, 20);
  out->notAtEnd = in[24];
  out->data = in + kTrUserDataRespDataOffset;
  // The room behind the fixed part, which may be more than was delivered. A 128-byte payload has a
  // capacity of 100: 60 delivered bytes pass, 101 are refused.
  out->capacity = length - kFixUserDataResp;
  // Checked after the struct is filled, so on failure it already holds the oversized count and a
  // data pointer. Callers must go by the return code before touching either; the other unpackers
  // that check a run's length last need the same care.
  if (out->delivered > out->capacity) return kTrErrBadPayload;
  return 0;
}

// ---- Indications of a response

int32_t trPackFetchIndication(const TrFetchIndication* in, uint8_t* out, uint32_t length) {
  if (in == nullptr) return kTrErrBadPayload;
  const bool error = in->kind == TrIndKind::Error;
  // An error carries no data, so its length is fixed and dataLength is ignored.
  const uint32_t need = error ? kTrLenFetchErrorInd : trLengthFetchInd(in->dataLength);
  if (need == 0 || bad(in, out, length, need)) return kTrErrBadPayload;
  putHead(out, in->queueId, in->subId, in->sessionId);
  put32(out, 12, in->requestId);
  switch (in->kind) {
    case TrIndKind::Header:
      // A header's length goes into two words, of which the unpacker reads the first. Word 24
      // holds the content length here, whereas a body keeps its data length there.
      put32(out, 16, in->dataLength);
      put32(out, 20, in->dataLength);
      put32(out, 24, in->contentLength);
      out[28] = in->wspEncoded;
      break;
    case TrIndKind::Body:
      // Word 16 is not written for a body, yet the unpacker takes any value other than zero there
      // as an error. This is one more reason the buffer has to be zeroed before packing.
      put32(out, 24, in->dataLength);
      out[28] = in->moreParts;
      break;
    case TrIndKind::Error:
      // The status must not be 0, because body and error share one event id and a zero here would
      // be read back as a body.
      putSigned(out, 16, in->status);
      return 0;
  }
  put32(out, 32, in->httpStatus);
  putText(out, 36, in->contentType);
  putBytes(out, kFetchIndDataOffset, in->data, in->dataLength);
  return 0;
}

// The payload has no kind field, so the event id has to come along: it separates headers from the
// rest, and the word at 16 then separates errors from bodies.
int32_t trUnpackFetchIndication(uint32_t eventId, uint8_t* in, uint32_t length,
                                TrFetchIndication* out) {
  if (bad(in, out, length, kTrLenFetchIndHead)) return kTrErrBadPayload;
  if (eventId != E_TR_FETCH_HEADER_IND_EVENT && eventId != E_TR_FETCH_URL_IND_EVENT) {
    return kTrErrBadPayload;
  }
  *out = TrFetchIndication{};
  // The struct was reset just before, so fields that a kind does not carry, such as the content
  // length of a body, hold their defaults and not values from an earlier use.
  getHeadSession(in, out);
  out->requestId = get32(in, 12);
  out->httpStatus = get32(in, 32);
  out->contentType = takeText(in, 36);
  out->data = in + kFetchIndDataOffset;
  if (eventId == E_TR_FETCH_HEADER_IND_EVENT) {
    out->kind = TrIndKind::Header;
    out->dataLength = get32(in, 16);
    out->contentLength = get32(in, 24);
    out->wspEncoded = in[28];
  } else if (getSigned(in, 16) != 0) {
    out->kind = TrIndKind::Error;
    out->status = getSigned(in, 16);
    // The shared code above has already pointed this at the data offset; an error has no data, so
    // it is taken back, and returning here skips the length check.
    out->data = nullptr;
    out->moreParts = 0;
    return 0;
  } else {
    out->kind = TrIndKind::Body;
    out->dataLength = get32(in, 24);
    out->moreParts = in[28];
  }
  // The bound is what lies behind offset 292, not what the full fixed part leaves: for 10 bytes of
  // data the packed length is 307, the limit is 15 and the run passes.
  if (out->dataLength > length - kFetchIndDataOffset) return kTrErrBadPayload;
  return 0;
}

// ---- Stopping and progress

int32_t trPackRequestReq(const TrRequestReq* in, uint8_t* out, uint32_t length) {
  if (bad(in, out, length, kTrLenRequestReq)) return kTrErrBadPayload;
  putHead(out, in->queueId, in->subId, in->sessionId);
  put32(out, 12, in->requestId);
  return 0;
}

int32_t trUnpackRequestReq(const uint8_t* in, uint32_t length, TrRequestReq* out) {
  if (bad(in, out, length, kTrLenRequestReq)) return kTrErrBadPayload;
  getHeadSession(in, out);
  out->requestId = get32(in, 12);
  return 0;
}

// Seven full words after the head, with no flags or texts between them, so both functions can
// simply step by four from 12 to 36.
int32_t trPackProgressInd(const TrProgressInd* in, uint8_t* out, uint32_t length) {
  if (bad(in, out, length, kTrLenProgressInd)) return kTrErrBadPayload;
  putHead(out, in->queueId, in->subId, in->sessionId);
  put32(out, 12, in->requestId);
  put32(out, 16, in->received);
  put32(out, 20, in->sent);
  put32(out, 24, in->toSend);
  put32(out, 28, in->contentLength);
  put32(out, 32, in->dcState);
  put32(out, 36, in->phase);
  return 0;
}

int32_t trUnpackProgressInd(const uint8_t* in, uint32_t length, TrProgressInd* out) {
  if (bad(in, out, length, kTrLenProgressInd)) return kTrErrBadPayload;
  getHeadSession(in, out);
  out->requestId = get32(in, 12);
  out->received = get32(in, 16);
  out->sent = get32(in, 20);
  out->toSend = get32(in, 24);
  out->contentLength = get32(in, 28);
  out->dcState = get32(in, 32);
  out->phase = get32(in, 36);
  return 0;
}

// ---- Certificates and security

int32_t trPackRootCertReq(const TrRootCertReq* in, uint8_t* out, uint32_t length) {
  if (in == nullptr) return kTrErrBadPayload;
  const uint32_t need = trLengthRootCertReq(in->certLength);
  if (need == 0 || bad(in, out, length, need)) return kTrErrBadPayload;
  putHead(out, in->queueId, in->subId, in->sessionId);
  // The certificate's length travels as a word because the data is binary and may contain zero
  // bytes, which rules out finding its end by a terminator.
  put32(out, 12, in->certLength);
  putText(out, 16, in->name);
  putBytes(out, kRootCertDataOffset, in->cert, in->certLength);
  return 0;
}

int32_t trUnpackRootCertReq(uint8_t* in, uint32_t length, TrRootCertReq* out) {
  if (bad(in, out, length, kFixRootCertReq)) return kTrErrBadPayload;
  getHeadSession(in, out);
  out->certLength = get32(in, 12);
  out->name = takeText(in, 16);
  out->cert = in + kRootCertDataOffset;
  // Compares against the length less the whole fixed part, so the four bytes behind the
  // certificate are not counted as room for it.
  if (out->certLength > length - kFixRootCertReq) return kTrErrBadPayload;
  return 0;
}

int32_t trPackUserCertReq(const TrUserCertReq* in, uint8_t* out, uint32_t length) {
  if (in == nullptr) return kTrErrBadPayload;
  const uint32_t need = trLengthUserCertReq(in->certLength, in->keyLength);
  if (need == 0 || bad(in, out, length, need)) return kTrErrBadPayload;
  putHead(out, in->queueId, in->subId, in->sessionId);
  put32(out, 12, in->certLength);
  put32(out, 16, in->keyLength);
  putText(out, 20, in->firstName);
  putText(out, 276, in->secondName);
  putBytes(out, kUserCertDataOffset, in->cert, in->certLength);
  // The key starts where the certificate ends, so its place depends on the length sent at 12. With
  // a certificate of 700 bytes and a key of 300 the key starts at 1232 and the payload is 1536
  // long.
  putBytes(out, kUserCertDataOffset + in->certLength, in->key, in->keyLength);
  return 0;
}

int32_t trUnpackUserCertReq(uint8_t* in, uint32_t length, TrUserCertReq* out) {
  if (bad(in, out, length, kFixUserCertReq)) return kTrErrBadPayload;
  getHeadSession(in, out);
  out->certLength = get32(in, 12);
  out->keyLength = get32(in, 16);
  out->firstName = takeText(in, 20);
  out->secondName = takeText(in, 276);
  // Summed in 64 bits so that two large lengths from the payload cannot wrap to a small total and
  // pass. The pointers are set only after this, as the key's position is computed from the
  // certificate's length.
  if (uint64_t{out->certLength} + out->keyLength > length - kFixUserCertReq) {
    return kTrErrBadPayload;
  }
  out->cert = in + kUserCertDataOffset;
  out->key = in + kUserCertDataOffset + out->certLength;
  return 0;
}

int32_t trPackSetOptionReq(const TrSetOptionReq* in, uint8_t* out, uint32_t length) {
  if (bad(in, out, length, kTrLenSetOptionReq)) return kTrErrBadPayload;
  putHead(out, in->queueId, in->subId, in->sessionId);
  // The options start at 24; the three words from 12 to 23 are neither written nor read on either
  // side.
  putSigned(out, 24, in->optionA);
  putSigned(out, 28, in->optionB);
  putSigned(out, 32, in->optionC);
  return 0;
}

int32_t trUnpackSetOptionReq(const uint8_t* in, uint32_t length, TrSetOptionReq* out) {
  if (bad(in, out, length, kTrLenSetOptionReq)) return kTrErrBadPayload;
  getHeadSession(in, out);
  out->optionA = getSigned(in, 24);
  out->optionB = getSigned(in, 28);
  out->optionC = getSigned(in, 32);
  return 0;
}

int32_t trPackSecurityInd(const TrSecurityInd* in, uint8_t* out, uint32_t length) {
  if (in == nullptr) return kTrErrBadPayload;
  // Unlike the certificate requests, this layout has nothing behind its data: the run starts at 28
  // and the fixed part is 28, so the payload ends with the last data byte.
  const uint32_t need = trLengthSecurityInd(in->dataLength);
  if (need == 0 || bad(in, out, length, need)) return kTrErrBadPayload;
  putHead(out, in->queueId, in->subId, in->sessionId);
  put32(out, 12, in->requestId);
  out[16] = in->firstFlag;
  out[17] = in->secondFlag;
  // Two bytes are passed over after the flags at 16 and 17, which keeps this word at an aligned
  // offset.
  put32(out, 20, in->securityClass);
  put32(out, 24, in->dataLength);
  putBytes(out, kSecurityIndDataOffset, in->data, in->dataLength);
  return 0;
}

int32_t trUnpackSecurityInd(const uint8_t* in, uint32_t length, TrSecurityInd* out) {
  if (bad(in, out, length, kFixSecurityInd)) return kTrErrBadPayload;
  getHeadSession(in, out);
  out->requestId = get32(in, 12);
  out->firstFlag = in[16];
  out->secondFlag = in[17];
  out->securityClass = get32(in, 20);
  out->dataLength = get32(in, 24);
  out->data = in + kSecurityIndDataOffset;
  if (out->dataLength > length - kFixSecurityInd) return kTrErrBadPayload;
  return 0;
}

int32_t trPackAnswerReq(const TrAnswerReq* in, uint8_t* out, uint32_t length) {
  if (bad(in, out, length, kTrLenAnswerReq)) return kTrErrBadPayload;
  putHead(out, in->queueId, in->subId, in->sessionId);
  out[12] = in->answer;
  return 0;
}

int32_t trUnpackAnswerReq(const uint8_t* in, uint32_t length, TrAnswerReq* out) {
  if (bad(in, out, length, kTrLenAnswerReq)) return kTrErrBadPayload;
  getHeadSession(in, out);
  out->answer = in[12];
  return 0;
}

int32_t trPackCertMoreReq(const TrCertMoreReq* in, uint8_t* out, uint32_t length) {
  if (bad(in, out, length, kTrLenCertMoreReq)) return kTrErrBadPayload;
  putHead(out, in->queueId, in->subId, in->sessionId);
  put32(out, 12, in->requestId);
  put32(out, 16, in->index);
  return 0;
}

int32_t trUnpackCertMoreReq(const uint8_t* in, uint32_t length, TrCertMoreReq* out) {
  if (bad(in, out, length, kTrLenCertMoreReq)) return kTrErrBadPayload;
  getHeadSession(in, out);
  out->requestId = get32(in, 12);
  out->index = get32(in, 16);
  return 0;
}

int32_t trPackCertMoreResp(const TrCertMoreResp* in, uint8_t* out, uint32_t length) {
  if (in == nullptr) return kTrErrBadPayload;
  const uint32_t need = trLengthCertMoreResp(in->dataLength);
  if (need == 0 || bad(in, out, length, need)) return kTrErrBadPayload;
  putHead(out, in->queueId, in->subId, in->sessionId);
  put32(out, 12, in->requestId);
  // An answer without data always sends index 0, whatever the struct says, so a receiver cannot
  // match an empty answer to its request by index.
  put32(out, 16, in->dataLength != 0 ? in->index : 0);
  put32(out, 20, in->dataLength);
  put32(out, 24, in->word24);
  putBytes(out, kCertMoreDataOffset, in->data, in->dataLength);
  return 0;
}

int32_t trUnpackCertMoreResp(const uint8_t* in, uint32_t length, TrCertMoreResp* out) {
  if (bad(in, out, length, kLenCertMoreRespEmpty)) return kTrErrBadPayload;
  getHeadSession(in, out);
  out->requestId = get32(in, 12);
  out->index = get32(in, 16);
  out->dataLength = get32(in, 20);
  out->word24 = get32(in, 24);
  out->data = in + kCertMoreDataOffset;
  // The smaller empty length serves as the base since it is valid for both forms. A packed run of
  // n bytes arrives in n + 33 and meets a limit of n + 1; even at that limit the run from 28 ends
  // four bytes before the payload does.
  if (out->dataLength > length - kLenCertMoreRespEmpty) return kTrErrBadPayload;
  return 0;
}

int32_t trPackSecurityFailureInd(const TrSecurityFailureInd* in, uint8_t* out, uint32_t length) {
  if (bad(in, out, length, kTrLenSecurityFailureInd)) return kTrErrBadPayload;
  putHead(out, in->queueId, in->subId, in->sessionId);
  put32(out, 12, in->requestId);
  // The flag takes a whole word here, unlike the single-byte flags of the other security payloads.
  put32(out, 16, in->flag);
  put32(out, 20, in->code);
  return 0;
}

int32_t trUnpackSecurityFailureInd(const uint8_t* in, uint32_t length, TrSecurityFailureInd* out) {
  if (bad(in, out, length, kTrLenSecurityFailureInd)) return kTrErrBadPayload;
  getHeadSession(in, out);
  out->requestId = get32(in, 12);
  out->flag = get32(in, 16);
  out->code = get32(in, 20);
  return 0;
}

// ---- Connection and transport control

int32_t trPackSocketEvent(const TrSocketEvent* in, uint8_t* out, uint32_t length) {
  if (in == nullptr) return kTrErrBadPayload;
  const uint32_t need = trLengthSocketEvent(in->dataLength);
  if (need == 0 || bad(in, out, length, need)) return kTrErrBadPayload;
  putHead(out, in->queueId, in->subId);
  put32(out, 8, in->kind);
  put32(out, 12, in->socket);
  put32(out, 16, in->flag);
  // The two lengths are passed on as plain values. Neither one sizes the payload or is compared
  // with the data; dataLength alone does that, and it is not sent.
  put32(out, 20, in->length);
  put32(out, 24, in->secondLength);
  putBytes(out, kSocketDataOffset, in->data, in->dataLength);
  return 0;
}

int32_t trUnpackSocketEvent(const uint8_t* in, uint32_t length, TrSocketEvent* out) {
  if (bad(in, out, length, kMinSocketEvent)) return kTrErrBadPayload;
  getHead(in, out);
  out->kind = get32(in, 8);
  out->socket = get32(in, 12);
  out->flag = get32(in, 16);
  out->length = get32(in, 20);
  out->secondLength = get32(in, 24);
  out->data = in + kSocketDataOffset;
  // Derived from the payload length, so padding counts as data: an event packed with 3 bytes
  // arrives as 36 bytes and reports 8. A receiver that needs the exact size has to get it from
  // another field.
  out->dataLength = length - kFixSocketEvent;
  return 0;
}

int32_t trPackDnsEvent(const TrDnsEvent* in, uint8_t* out, uint32_t length) {
  if (bad(in, out, length, kTrLenDnsEvent)) return kTrErrBadPayload;
  putHead(out, in->queueId, in->subId);
  putText(out, 8, in->host);
  // The host's field runs from 8 to 263 and this one from 264 to 519, which leaves the result word
  // at 520.
  putText(out, 264, in->address);
  put32(out, 520, in->result);
  return 0;
}

int32_t trUnpackDnsEvent(uint8_t* in, uint32_t length, TrDnsEvent* out) {
  if (bad(in, out, length, kTrLenDnsEvent)) return kTrErrBadPayload;
  getHead(in, out);
  // Both texts stay inside the payload and are terminated there, so the event's memory has to be
  // kept while host or address is in use.
  out->host = takeText(in, 8);
  out->address = takeText(in, 264);
  out->result = get32(in, 520);
  return 0;
}
