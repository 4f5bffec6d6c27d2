// WSP connection-mode PDUs: the capabilities offered in Connect, the PDUs the client sends
// (Connect, the GET and POST families) and the parsing of what a transaction returns (Reply,
// Redirect, Connect Reply).
//
// Every PDU is laid out by one table row (type, WTP class, which fields follow the type byte),
// so the builder works out the PDU's length from the row before it writes a byte. Replies are
// read through the bounded WSP reader: a length or count that runs past the PDU fails the parse
// instead of reading beyond it.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "wap_stack.h"
#include "wsp_reader.h"

namespace {

// Turns requests into PDU bytes and received PDUs into status, headers and body. wspSendConnect
// and wspSendMethodPdu build into the client's single PDU buffer and pass it to wtpSendInvoke;
// wspReceivePdu polls wtpReceive and takes the result apart in the reply buffer. Capabilities have
// to be set before Connect is sent, since buildPdu copies the bytes stored in the session. The
// negotiated array first holds the offer, is then overwritten from the Connect Reply, and
// afterwards decides whether a TID table is needed.
constexpr std::uint8_t kPduConnect = 0x01;
constexpr std::uint8_t kPduConnectReply = 0x02;
constexpr std::uint8_t kPduRedirect = 0x03;
constexpr std::uint8_t kPduReply = 0x04;
constexpr std::uint8_t kPduPush = 0x06;
constexpr std::uint8_t kPduConfirmedPush = 0x07;
// The content type of a POST without a Content-Type header: application/x-www-form-urlencoded.
constexpr std::uint8_t kDefaultPostType = 0x92;

// Fields after the type byte, in order.
enum PduShape : std::uint8_t {
  kShapeConnect,  // version, uintvar caps length, uintvar headers length, caps, headers
  kShapeGet,      // uintvar URI length, URI, headers
  kShapePost,     // uintvar URI length, uintvar type+headers length, URI, type, headers
};
struct PduRow {
  std::uint8_t type;
  PduShape shape;
  std::uint8_t wtpClass;
};
// The Connect row has to stay: wspSendConnect dereferences its lookup without a check. A method
// type without a row is refused by wspSendMethodPdu with ZDD_ERR_BAD_ARGUMENT.
constexpr PduRow kPduRows[] = {
    {kPduConnect, kShapeConnect, 2}, {0x40, kShapeGet, 2},  {0x42, kShapeGet, 2},
    {0x43, kShapeGet, 2},            {0x60, kShapePost, 2}, {0x61, kShapePost, 2},
};

const PduRow* rowOf(std::uint8_t type) {
  for (const PduRow& r : kPduRows) {
    if (r.type == type) return &r;
  }
  return nullptr;
}

// The bytes of one capability; 0 for the identifiers that produce nothing, -1 beyond 9.
std::int32_t encodeCapability(std::uint8_t id, std::uint32_t value, std::uint8_t* out) {
  switch (id) {
    case 0: case 1: case 8: case 9: {
      // The value is encoded into a scratch array first, because the length byte in front of it
      // depends on its size. Identifier 0 with value 1400 gives n = 2 (8A 78), so the entry is 03
      // 80 8A 78 and the result is 4.
      std::uint8_t v[kWspUintvarBytesMax];
      const std::uint32_t n = wspPutUintvar(v, value);
      std::uint32_t pos = wspPutUintvar(out, n + 1);
      out[pos++] = static_cast<std::uint8_t>(0x80 + id);
      std::memcpy(out + pos, v, n);
      return static_cast<std::int32_t>(pos + n);
    }
    case 2: case 3: case 4:
      // The length counts the identifier byte and the one value byte, not itself.
      out[0] = 0x02;
      out[1] = static_cast<std::uint8_t>(0x80 + id);
      out[2] = static_cast<std::uint8_t>(value);
      return 3;
    case 5: case 6: case 7:
      return 0;
    default:
      return -1;
  }
}

// Grows the buffer and never shrinks it. Old contents are not carried over, and pointers into the
// old buffer die when it grows; if the allocation fails, the old buffer stays in place.
bool ensurePduBuffer(WspClient* c, std::uint32_t length) {
  if (length == 0) return false;
  if (c->pduBufferSize >= length) return true;
  auto* b = static_cast<std::uint8_t*>(std::malloc(length));
  if (b == nullptr) return false;
  std::free(c->pduBuffer);
  c->pduBuffer = b;
  c->pduBufferSize = length;
  return true;
}

// Builds the PDU of the row in the client's PDU buffer; its length, or 0 on failure.
std::uint32_t buildPdu(WspClient* c, const PduRow& row, const char* uri, std::uint32_t uriLength) {
  const std::uint8_t* caps = c->session->capabilities;
  // Without stored capabilities the length is 0, and a Connect still carries that zero as its
  // length field.
  const std::uint32_t capsLength = caps != nullptr ? c->session->capabilitiesLength : 0;
  const std::uint32_t headers = c->clientHeadersLength;
  const std::uint8_t defaultType = kDefaultPostType;
  const std::uint8_t* type = c->contentType != nullptr ? c->contentType : &defaultType;
  const std::uint32_t typeLength = c->contentType != nullptr ? c->contentTypeLength : 1;
  std::uint64_t length = 1;
  switch (row.shape) {
    case kShapeConnect:
      length += 1 + wspUintvarSize(capsLength) + wspUintvarSize(headers) + capsLength + headers;
      break;
    case kShapeGet:
      // The headers have no length field of their own in a GET; they run to the end of the PDU. A
      // 200-byte URI needs a two-byte uintvar, so with 10 header bytes the PDU takes 1 + 2 + 200 +
      // 10 = 213 bytes.
      length += wspUintvarSize(uriLength) + uriLength + headers;
      break;
    case kShapePost:
      // One uintvar covers content type and headers together. With a 20-byte URI, the one-byte
      // default type and 10 header bytes it holds 11, and the PDU takes 1 + 1 + 1 + 20 + 1 + 10 =
      // 34 bytes. The body is not counted: the WTP layer adds it from the user data.
      length += wspUintvarSize(uriLength) + wspUintvarSize(typeLength + headers) + uriLength +
                typeLength + headers;
      break;
  }
  // A built PDU has at least its type byte, so 0 is free to mean failure; both callers report it
  // as ZDD_ERR_OUT_OF_MEMORY.
  if (length > 0xFFFFFFFFu || !ensurePduBuffer(c, static_cast<std::uint32_t>(length))) return 0;
  std::uint8_t* p = c->pduBuffer;
  std::uint32_t pos = 0;
  p[pos++] = row.type;
  // These writes must match the sizing switch above field by field, since the buffer was sized
  // from it and nothing below checks the space left.
  switch (row.shape) {
    case kShapeConnect:
      p[pos++] = c->wspVersion;
      pos += wspPutUintvar(p + pos, capsLength);
      pos += wspPutUintvar(p + pos, headers);
      if (capsLength > 0) std::memcpy(p + pos, caps, capsLength);
      pos += capsLength;
      break;
    case kShapeGet:
      pos += wspPutUintvar(p + pos, uriLength);
      std::memcpy(p + pos, uri, uriLength);
      pos += uriLength;
      break;
    case kShapePost:
      pos += wspPutUintvar(p + pos, uriLength);
      pos += wspPutUintvar(p + pos, typeLength + headers);
      std::memcpy(p + pos, uri, uriLength);
      pos += uriLength;
      std::memcpy(p + pos, type, typeLength);
      pos += typeLength;
      break;
  }
  // Headers come last in each shape, so one copy serves them all.
  if (headers > 0) std::memcpy(p + pos, c->clientHeaders, headers);
  return pos + headers;
}

// Appends {code, name} read from a capability value.
bool appendCodeName(WspCodeName** list, WspReader* r) {
  std::uint8_t code = 0;
  if (!r->take(&code)) return false;
  // The name ends at a zero byte or at the end of the capability entry, whichever comes first; a
  // zero byte is consumed but not counted in n.
  const std::uint32_t start = r->pos;
  while (r->pos < r->end && r->data[r->pos] != 0) r->pos++;
  const std::uint32_t n = r->pos - start;
  if (r->pos < r->end) r->pos++;
  auto* e = static_cast<WspCodeName*>(std::calloc(1, sizeof(WspCodeName)));
  char* name = static_cast<char*>(std::malloc(n + 1));
  if (e == nullptr || name == nullptr) {
    std::free(e);
    std::free(name);
    return false;
  }
  std::memcpy(name, r->data + start, n);
  name[n] = 0;
  e->code = code;
  e->name = name;
  // Following the link pointers treats an empty list like any other and keeps the entries in the
  // order received. The list owns the entry and its name until wspFreeCodeNames.
  WspCodeName** tail = list;
  while (*tail != nullptr) tail = &(*tail)->next;
  *tail = e;
  return true;
}

// A malformed entry or an unknown identifier ends the parse without an error: values read before
// it stay, and the Connect Reply is still accepted.
void parseCapabilities(WspClient* c, const std::uint8_t* bytes, std::uint32_t length) {
  WspReader r{bytes, 0, length};
  while (!r.atEnd()) {
    std::uint32_t entry = 0;
    if (!wspReadUintvar(&r, &entry) || entry == 0 || entry > r.left()) return;
    const std::uint32_t next = r.pos + entry;
    // This reader stops at the end of the entry, so a bad value cannot run into the next one. The
    // outer reader later jumps to next, however much of the entry was read.
    WspReader v{bytes, r.pos, next};
    std::uint8_t idByte = 0;
    v.take(&idByte);
    const std::uint8_t id = idByte & 0x7F;
    std::uint32_t value = 0;
    std::uint8_t one = 0;
    switch (id) {
      // The mask keeps the stored value from going negative, because a negative SDU size turns
      // segmentation off in the WTP layer.
      case 0: if (wspReadUintvar(&v, &value)) c->negotiated[kWspCapClientSdu] = static_cast<std::int32_t>(value & 0x7FFFFFFF); break;
      case 1: if (wspReadUintvar(&v, &value)) c->negotiated[kWspCapServerSdu] = static_cast<std::int32_t>(value & 0x7FFFFFFF); break;
      case 8: if (wspReadUintvar(&v, &value)) c->negotiated[kWspCapClientMessage] = static_cast<std::int32_t>(value & 0x7FFFFFFF); break;
      case 9: if (wspReadUintvar(&v, &value)) c->negotiated[kWspCapServerMessage] = static_cast<std::int32_t>(value & 0x7FFFFFFF); break;
      case 2: if (v.take(&one)) c->negotiated[kWspCapOptions] = one; break;
      case 3: if (v.take(&one)) c->negotiated[kWspCapMethodMor] = one; break;
      case 4: if (v.take(&one)) c->negotiated[kWspCapPushMor] = one; break;
      case 5: appendCodeName(&c->session->extendedMethods, &v); break;
      case 6: appendCodeName(&c->session->codePages, &v); break;
      case 7: break;
      default: return;
    }
    r.pos = next;
  }
}

}  // namespace

// Each byte carries seven bits: 0 and 127 take one byte, 128 takes two, and the largest 32-bit
// value takes five.
std::uint32_t wspUintvarSize(std::uint32_t value) {
  std::uint32_t n = 1;
  while (value >= 0x80) {
    value >>= 7;
    ++n;
  }
  return n;
}

std::uint32_t wspPutUintvar(std::uint8_t* out, std::uint32_t value) {
  const std::uint32_t n = wspUintvarSize(value);
  for (std::uint32_t i = 0; i < n; ++i) {
    // The most significant group goes first, and each byte but the last has its top bit set: 300
    // becomes 82 2C (2 * 128 + 44).
    const std::uint32_t shift = 7 * (n - 1 - i);
    out[i] = static_cast<std::uint8_t>(((value >> shift) & 0x7F) | (i + 1 < n ? 0x80 : 0));
  }
  return n;
}

void wspFreeCodeNames(WspCodeName** list) {
  while (*list != nullptr) {
    WspCodeName* next = (*list)->next;
    std::free((*list)->name);
    std::free(*list);
    *list = next;
  }
}

std::int32_t zdi_WSPSetCapabilities(WspClient* c, const std::int32_t values[kWspCapCount]) {
  if (!wspCheckHandle(c)) return WSP_ERR_BAD_HANDLE;
  if (values == nullptr) return ZDD_ERR_BAD_ARGUMENT;
  WspSession* s = c->session;
  // Allocated once per session and overwritten by later calls. The offers below need at most 4 * 7
  // + 3 * 3 = 37 bytes, plus the closing zero.
  if (s->capabilities == nullptr) {
    s->capabilities = static_cast<std::uint8_t*>(std::malloc(kWspCapabilitiesBuffer));
    if (s->capabilities == nullptr) return ZDD_ERR_OUT_OF_MEMORY;
  }
  // Identifier order on the wire, and where each one's value comes from.
  struct Offer {
    std::uint8_t id;
    WspCapabilityIndex from;
  };
  constexpr Offer kOffers[] = {
      {0, kWspCapClientSdu},  {1, kWspCapServerSdu},     {2, kWspCapOptions},
      {3, kWspCapMethodMor},  {4, kWspCapPushMor},       {8, kWspCapClientMessage},
      {9, kWspCapServerMessage},
  };
  std::uint32_t pos = 0;
  for (const Offer& o : kOffers) {
    const std::int32_t v = values[o.from];
    // Zero means "not offered" for the options, while for the others zero is a real value and a
    // negative one means "not offered".
    if (o.from == kWspCapOptions ? v == 0 : v < 0) continue;
    const std::int32_t n = encodeCapability(o.id, static_cast<std::uint32_t>(v), s->capabilities + pos);
    if (n < 0) return ZDD_ERR_BAD_ARGUMENT;
    pos += static_cast<std::uint32_t>(n);
  }
  s->capabilities[pos] = 0;
  s->capabilitiesLength = pos;
  // Seeds the negotiated values with the offer, so a reply that leaves one of these out keeps it.
  // The two MOR values are settled when the Connect Reply is parsed.
  for (WspCapabilityIndex i : {kWspCapClientSdu, kWspCapServerSdu, kWspCapOptions,
                               kWspCapClientMessage, kWspCapServerMessage}) {
    c->negotiated[i] = values[i];
  }
  return 0;
}

std::int32_t wspSendConnect(WspClient* c) {
  // wtpSendInvoke appends the client's user data to the PDU, so a body left from an earlier POST
  // would otherwise travel with the Connect.
  c->userData = nullptr;
  c->userDataLength = 0;
  const PduRow& row = *rowOf(kPduConnect);
  const std::uint32_t length = buildPdu(c, row, nullptr, 0);
  if (length == 0) return ZDD_ERR_OUT_OF_MEMORY;
  return wtpSendInvoke(c, c->pduBuffer, length, row.wtpClass);
}

std::int32_t wspSendMethodPdu(WspClient* c, std::uint8_t pduType, const char* uri,
                              std::uint32_t uriLength, const std::uint8_t* userData,
                              std::uint32_t userDataLength) {
  const PduRow* row = rowOf(pduType);
  if (row == nullptr) return ZDD_ERR_BAD_ARGUMENT;
  // Counts attempts: a PDU that then fails to build or send is included.
  c->stats.methodsSent++;
  c->userData = nullptr;
  c->userDataLength = 0;
  const std::uint32_t length = buildPdu(c, *row, uri, uriLength);
  if (length == 0) return ZDD_ERR_OUT_OF_MEMORY;
  c->methodPduLength = length;
  if (row->shape == kShapePost) {
    // The pointer is stored, not the bytes, so the caller's body must stay valid until the WTP
    // layer has pulled it. With a null pointer and a nonzero length, the bytes come from the user
    // data callback.
    c->userData = userData;
    c->userDataLength = userDataLength;
  }
  return wtpSendInvoke(c, c->pduBuffer, length, row->wtpClass);
}

std::int32_t wspParseConnectReply(WspClient* c, const std::uint8_t* pdu, std::uint32_t length) {
  WspReader r{pdu, 1, length};
  std::uint32_t sessionId = 0, capsLength = 0, headersLength = 0;
  // capsLength is checked first, so the subtraction in the last test cannot go below zero; adding
  // the two lengths instead could wrap.
  if (!wspReadUintvar(&r, &sessionId) || !wspReadUintvar(&r, &capsLength) ||
      !wspReadUintvar(&r, &headersLength) || capsLength > r.left() ||
      headersLength > r.left() - capsLength) {
    return WSP_ERR_ABORT_FIRST;
  }
  c->sessionId = sessionId;
  parseCapabilities(c, pdu + r.pos, capsLength);
  // A reply that names no Method-MOR or Push-MOR grants the standard's default of one.
  if (c->negotiated[kWspCapMethodMor] < 1) c->negotiated[kWspCapMethodMor] = 1;
  if (c->negotiated[kWspCapPushMor] < 1) c->negotiated[kWspCapPushMor] = 1;
  if (c->negotiated[kWspCapMethodMor] > 1 && c->alternativeMode) c->negotiated[kWspCapMethodMor] = 1;
  WspSession* s = c->session;
  // With a single outstanding method no table is made, and wdpReceive then parks no foreign
  // datagrams. Zeroed entries count as free for wspRecordTid: a Method-MOR of 4 gives room for
  // four TIDs. An existing table is kept at its size.
  if (c->negotiated[kWspCapMethodMor] > 1 && s->tidTable == nullptr) {
    const auto n = static_cast<std::uint32_t>(c->negotiated[kWspCapMethodMor]);
    s->tidTable = static_cast<std::uint16_t*>(std::calloc(n, sizeof(std::uint16_t)));
    if (s->tidTable == nullptr) return ZDD_ERR_OUT_OF_MEMORY;
    s->tidCount = n;
  }
  return 0;
}

std::int32_t wspParseRedirect(const std::uint8_t* pdu, std::uint32_t length, std::uint16_t* outPort,
                              char outDotted[16]) {
  WspReader r{pdu, 2, length};  // type, flags
  std::uint8_t head = 0;
  if (length < 2 || !r.take(&head)) return WSP_ERR_GATEWAY;
  // The low six bits give the address length, 0x80 announces a bearer byte and 0x40 a port. A head
  // of 0x44 followed by 23 F1 means port 9201 and then a four-byte address.
  const std::uint32_t addressLength = head & 0x3F;
  if ((head & 0x80) != 0 && !r.skip(1)) return WSP_ERR_GATEWAY;
  *outPort = WSP_DEFAULT_PORT;
  if ((head & 0x40) != 0) {
    std::uint8_t hi = 0, lo = 0;
    if (!r.take(&hi) || !r.take(&lo)) return WSP_ERR_GATEWAY;
    *outPort = static_cast<std::uint16_t>((hi << 8) | lo);
  }
  // Emptied before the last check, so an address that is not IPv4 leaves an empty string along
  // with the error.
  outDotted[0] = 0;
  if (addressLength != 4 || r.left() < 4) return WSP_ERR_GATEWAY;
  const std::uint8_t* a = pdu + r.pos;
  std::snprintf(outDotted, 16, "%u.%u.%u.%u", a[0], a[1], a[2], a[3]);
  return 0;
}

std::int32_t wspReceivePdu(WspClient* c, std::uint32_t* outLength, std::uint32_t* outStatus,
                           std::uint8_t** outHeaders, std::uint32_t* outHeadersLength) {
  // Cleared before the poll because wtpReceive sets it when the response callback has taken the
  // reply.
  c->deliveredByCallback = 0;
  std::uint32_t length = 0;
  const std::int32_t rc = wtpReceive(c, &c->replyBuffer, &c->replyBufferSize, &length);
  if (outLength != nullptr) *outLength = 0;
  if (rc != 0) return rc;
  if (c->deliveredByCallback) {
    std::free(c->replyBuffer);
    c->replyBuffer = nullptr;
    c->replyBufferSize = 0;
    return 0;
  }
  if (length == 0 || c->replyBuffer == nullptr) return 0;
  std::uint8_t* p = c->replyBuffer;
  switch (p[0]) {
    case kPduReply:
    case kPduPush:
    case kPduConfirmedPush: {
      WspReader r{p, 1, length};
      std::uint8_t status = 0;
      // Push PDUs have no status byte, so their status is reported as 0.
      if (p[0] == kPduReply && !r.take(&status)) return WSP_ERR_ABORT_FIRST;
      std::uint32_t headersLength = 0;
      if (!wspReadUintvar(&r, &headersLength) || headersLength > r.left()) return WSP_ERR_ABORT_FIRST;
      if (outStatus != nullptr) *outStatus = status;
      // The caller owns this copy and must free it. At least one byte is requested, so a null
      // result can only mean that memory ran out.
      if (outHeaders != nullptr) {
        *outHeaders = static_cast<std::uint8_t*>(std::malloc(headersLength > 0 ? headersLength : 1));
        if (*outHeaders == nullptr) return ZDD_ERR_OUT_OF_MEMORY;
        std::memcpy(*outHeaders, p + r.pos, headersLength);
        if (outHeadersLength != nullptr) *outHeadersLength = headersLength;
      }
      const std::uint32_t bodyAt = r.pos + headersLength;
      // Status and headers must be out by now, since the body slides over them; the regions may
      // overlap, hence memmove. For 04 20 02 AA BB 48 49, bodyAt is 3 + 2 = 5 and two bytes move
      // to the front.
      std::memmove(p, p + bodyAt, length - bodyAt);
      if (outLength != nullptr) *outLength = length - bodyAt;
      return 0;
    }
    case kPduRedirect:
      // The PDU stays whole in the reply buffer, type byte included, which is the form
      // wspParseRedirect reads.
      if (outLength != nullptr) *outLength = length;
      return WSP_REDIRECTED;
    case kPduConnectReply:
      return wspParseConnectReply(c, p, length);
    default:
      return 0;
  }
}
