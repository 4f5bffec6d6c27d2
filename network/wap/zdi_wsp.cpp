// The WAP stack's client interface: client records, their settings and the session lifecycle
// (create, connect with gateway redirection, methods on the main client or on method clients,
// abort, disconnect, destroy).
//
// A method client is a copy of the main client with its own transaction slot and buffers; it
// borrows the main client's session record (socket, datagram queue, TID table, capabilities),
// which only the main client frees. Handles are checked by their signature, cleared when a
// record is freed, so a stale handle fails the check instead of being used.
#include <cstdlib>
#include <cstring>

#include "cutils_str.h"
#include "wap_stack.h"
#include "zdd_config.h"
#include "zdd_log.h"
#include "zdd_timerapi.h"

namespace {

constexpr std::uint32_t kDefaultRetryInterval = 8;
constexpr std::uint8_t kDefaultMaxRetries = 8;
constexpr std::uint8_t kWspVersion10 = 0x10;
constexpr std::uint8_t kEncodingVersion12 = 0x12;
constexpr std::uint16_t kAlternativePort = 9203;
constexpr std::uint32_t kRttMinStart = 0x0FFFFFFF;

std::uint32_t datagramBufferSize(const WspClient* c) {
  const std::uint32_t send = static_cast<std::uint32_t>(c->sendSize) + kWtpHeaderSize;
  return send > c->receiveSize ? send : c->receiveSize;
}

std::int32_t openSocket(WspSession* s) {
  zdd_Socket sock = 0;
  std::int32_t rc = zdd_NetSocket(0, ZDD_NET_DATAGRAM, 0, 0, &sock);
  if (rc != 0) return rc;
  rc = zdd_NetSetNonBlocking(sock, 0, ZDD_NET_OPT_NONBLOCKING);
  if (rc != 0) {
    zdd_NetClose(sock);
    return rc;
  }
  // The session takes over the socket only once it is non-blocking, so socketOpen does not stand
  // for a half-prepared one.
  s->socket = sock;
  s->socketOpen = true;
  return 0;
}

// The flag, not the handle value, says whether a socket is open. Calling this twice, or for a
// session that never got a socket, closes nothing.
void closeSocket(WspSession* s) {
  if (s->socketOpen) zdd_NetClose(s->socket);
  s->socketOpen = false;
}

// Works on a half-built client too: free accepts null, and pointers and sizes are cleared so that
// a second call finds nothing to free. zdi_WSPCreateClient and zdi_WSPCloneClient rely on this
// after a failed allocation.
void freeMethodBuffers(WspClient* c) {
  std::free(c->pduBuffer);
  std::free(c->datagram);
  std::free(c->replyBuffer);
  std::free(c->lastPiece);
  c->pduBuffer = c->datagram = c->replyBuffer = c->lastPiece = nullptr;
  c->pduBufferSize = c->datagramSize = c->replyBufferSize = 0;
  wspFreeSegments(&c->sentSegments);
  wspResetReassembly(c);
}

void freeRequestHeaders(WspClient* c) {
  wspFreeHeaderList(&c->headerList);
  std::free(c->clientHeaders);
  std::free(c->contentType);
  c->clientHeaders = c->contentType = nullptr;
  c->clientHeadersLength = c->contentTypeLength = 0;
}

// Meant for the main client's session once no method client is left, because they hold the same
// pointer.
void freeSession(WspSession* s) {
  closeSocket(s);
  while (s->queueHead != nullptr) {
    WdpQueuedDatagram* next = s->queueHead->next;
    std::free(s->queueHead->bytes);
    std::free(s->queueHead);
    s->queueHead = next;
  }
  std::free(s->tidTable);
  wspFreeCodeNames(&s->codePages);
  wspFreeCodeNames(&s->extendedMethods);
  wspFreeNonces(&s->nonces);
  std::free(s->capabilities);
  std::free(s);
}

// May return false with one of the two buffers allocated; the caller then releases it through
// freeMethodBuffers. sendSize and receiveSize have to be set before the call.
bool allocateBuffers(WspClient* c) {
  c->pduBufferSize = c->sendSize;
  c->pduBuffer = static_cast<std::uint8_t*>(std::malloc(c->pduBufferSize));
  c->datagramSize = datagramBufferSize(c);
  c->datagram = static_cast<std::uint8_t*>(std::malloc(c->datagramSize));
  return c->pduBuffer != nullptr && c->datagram != nullptr;
}

// The reply buffer is made on demand, because zdi_WSPReceiveReply can hand it to the caller and
// zdi_WSPSendMethod discards it. A buffer that is still there is used again.
bool ensureReplyBuffer(WspClient* c) {
  if (c->replyBuffer != nullptr) return true;
  const std::uint32_t size = c->pduBufferSize > c->datagramSize ? c->pduBufferSize : c->datagramSize;
  c->replyBuffer = static_cast<std::uint8_t*>(std::malloc(size));
  c->replyBufferSize = c->replyBuffer != nullptr ? size : 0;
  return c->replyBuffer != nullptr;
}

// An owned copy of a byte block (nothing for an empty one); false when memory runs out.
bool copyBlock(const std::uint8_t* from, std::uint32_t length, std::uint8_t** to, std::uint32_t* toLength) {
  // The outputs are not written for an empty block. zdi_WSPCloneClient can rely on that because
  // calloc has already set its fields to null and 0.
  if (length == 0) return true;
  *to = static_cast<std::uint8_t*>(std::malloc(length));
  if (*to == nullptr) return false;
  std::memcpy(*to, from, length);
  *toLength = length;
  return true;
}

// Whether the PDU kept by a method that waited for its body is the one for this call: the same
// type and URI. Only then is it sent again as it was built.
bool keptPduFits(const WspClient* m, std::uint8_t type, const char* uri, std::uint32_t uriLength) {
  if (!m->awaitingBody || m->pduBuffer == nullptr || m->methodPduLength == 0 ||
      m->methodPduLength > m->pduBufferSize || m->pduBuffer[0] != type) {
    return false;
  }
  // Reading starts after the type byte. The URI length comes next, then a second length that is
  // read only to step over it, then the URI itself. Checking what is left keeps memcmp inside the
  // PDU.
  WspReader r{m->pduBuffer, 1, m->methodPduLength};
  std::uint32_t keptUri = 0, rest = 0;
  if (!wspReadUintvar(&r, &keptUri) || !wspReadUintvar(&r, &rest) || keptUri != uriLength ||
      r.left() < uriLength) {
    return false;
  }
  return std::memcmp(m->pduBuffer + r.pos, uri, uriLength) == 0;
}

// Ids run from 1 to 0x7FFF and then wrap to 1. Zero is skipped because zdi_WSPDeleteMethodClient
// writes it to clear an entry of tidTable, and the top bit of a WTP id tells the direction.
std::uint16_t advanceTid(std::uint16_t tid) {
  return static_cast<std::uint16_t>(tid >= 0x7FFF ? 1 : tid + 1);
}

}  // namespace

// Null is refused here, so callers need no test of their own. Main and method clients carry the
// same signature; where the kind matters, isMain has to be checked as well.
bool wspCheckHandle(const WspClient* c) {
  return c != nullptr && std::memcmp(c->signature, kWspSignature, sizeof kWspSignature) == 0;
}

std::int32_t zdi_WSPCreateClient(const char* gateway, std::int32_t port, std::int32_t mode,
                                 std::uint32_t owner, WspClient** outClient) {
  if (outClient == nullptr) return ZDD_ERR_BAD_ARGUMENT;
  *outClient = nullptr;
  // The alternative (secure) mode is refused before anything is made.
  if (mode != 0) return ZDD_ERR_NOT_SUPPORTED;
  auto* c = static_cast<WspClient*>(std::calloc(1, sizeof(WspClient)));
  auto* s = static_cast<WspSession*>(std::calloc(1, sizeof(WspSession)));
  if (c == nullptr || s == nullptr) {
    std::free(c);
    std::free(s);
    return ZDD_ERR_OUT_OF_MEMORY;
  }
  std::memcpy(c->signature, kWspSignature, sizeof kWspSignature);
  c->owner = owner;
  c->isMain = true;
  c->session = s;
  c->connectionOriented = 1;
  c->gatewayPort = port < 1 ? (c->alternativeMode ? kAlternativePort : WSP_DEFAULT_PORT)
                            : static_cast<std::uint32_t>(port);
  // A null gateway is allowed and leaves the address at 0, to be given later through
  // zdi_WSPSetGatewayAddress. Otherwise a dotted address is converted directly and a name is
  // looked up; 0 and 0xFFFFFFFF both count as failure. Only the two records exist at this point,
  // so plain frees are enough.
  if (gateway != nullptr) {
    std::uint32_t address = 0;
    if (zdi_CUtilsStrIsIPv4Address(gateway)) {
      address = zdd_NetInetAddr(gateway);
    } else {
      char* dotted = nullptr;
      if (zdd_NetGetHostByName(nullptr, gateway, 0, &dotted) == 0 && dotted != nullptr) {
        address = zdd_NetInetAddr(dotted);
      }
      std::free(dotted);
    }
    if (address == 0 || address == 0xFFFFFFFFu) {
      std::free(c);
      std::free(s);
      return WSP_ERR_GATEWAY;
    }
    c->gatewayAddress = address;
  }
  zdd_Log(ZDD_LOG_TRACE, WSP_LOG_MODULE, kWspLogSource, __LINE__,
          "Gateway IP: [%s]; Port Number: [%d]", gateway != nullptr ? gateway : "", port);
  c->nextTid = 1;
  c->currentTid = 1;
  c->maxOutstanding = 1;
  c->retryInterval = kDefaultRetryInterval;
  c->maxRetries = kDefaultMaxRetries;
  c->wdpSwitch = c->switch5 = c->switch6 = 1;
  c->wspVersion = kWspVersion10;
  c->created = zdd_GetTimeSeconds();
  c->stats.rttMin = kRttMinStart;
  // Until these entries are filled in, zdi_WSPGetCapabilities reports -1 for them, except for the
  // options, which start at 0.
  for (std::int32_t& v : c->negotiated) v = -1;
  c->negotiated[kWspCapOptions] = 0;
  const std::int32_t pduSize = zdd_CfgGetWapPduSize();
  c->sendSize = static_cast<std::uint16_t>(pduSize > 0 ? pduSize : kWapDefaultSendSize);
  c->receiveSize = static_cast<std::uint16_t>(pduSize > 0 ? pduSize : kWapDefaultReceiveSize);
  std::int32_t rc = openSocket(s);
  if (rc == 0 && !allocateBuffers(c)) rc = ZDD_ERR_OUT_OF_MEMORY;
  // By now the session may own an open socket and the client one of its buffers, so the helpers do
  // the cleanup.
  if (rc != 0) {
    freeMethodBuffers(c);
    freeSession(s);
    std::free(c);
    return rc;
  }
  c->encodingVersion = kEncodingVersion12;
  *outClient = c;
  return 0;
}

// The new address is used from the next zdi_WSPConnect on, which copies it into peer. Host names
// are not looked up here.
std::int32_t zdi_WSPSetGatewayAddress(WspClient* c, std::uint32_t, const char* dotted) {
  if (c == nullptr || dotted == nullptr || !zdi_CUtilsStrIsIPv4Address(dotted)) return WSP_ERR_GATEWAY;
  c->gatewayAddress = zdd_NetInetAddr(dotted);
  return 0;
}

// A method client takes its settings from the main client when zdi_WSPCloneClient makes it, so a
// later change on the main client does not reach it. Apart from the retry interval, values are
// stored in one byte and should lie between 0 and 255.
std::int32_t zdi_WSPSetOption(WspClient* c, std::int32_t option, std::int32_t value) {
  if (!wspCheckHandle(c)) return WSP_ERR_BAD_HANDLE;
  switch (option) {
    case WSP_OPT_RETRY_INTERVAL: c->retryInterval = static_cast<std::uint32_t>(value); break;
    case WSP_OPT_MAX_RETRIES: c->maxRetries = static_cast<std::uint8_t>(value); break;
    case WSP_OPT_MAX_OUTSTANDING: c->maxOutstanding = static_cast<std::uint8_t>(value); break;
    case WSP_OPT_WDP_SWITCH: c->wdpSwitch = static_cast<std::uint8_t>(value); break;
    case WSP_OPT_SWITCH_5: c->switch5 = static_cast<std::uint8_t>(value); break;
    case WSP_OPT_SWITCH_6: c->switch6 = static_cast<std::uint8_t>(value); break;
    case WSP_OPT_ALTERNATIVE_MODE: c->alternativeMode = static_cast<std::uint8_t>(value); break;
    case WSP_OPT_WSP_VERSION: c->wspVersion = static_cast<std::uint8_t>(value); break;
    default: return ZDD_ERR_BAD_ARGUMENT;
  }
  return 0;
}

std::int32_t zdi_WSPSetUserDataCallback(WspClient* c, WspUserDataCallback callback, void* context) {
  if (!wspCheckHandle(c)) return WSP_ERR_BAD_HANDLE;
  c->userDataCallback = callback;
  c->userDataContext = context;
  return 0;
}

// Setting a callback changes what zdi_WSPReceiveReply gives back: it clears its outputs, frees the
// reply and its headers and returns 0.
std::int32_t zdi_WSPSetResponseCallback(WspClient* c, WspResponseCallback callback, void* context) {
  if (!wspCheckHandle(c)) return WSP_ERR_BAD_HANDLE;
  c->responseCallback = callback;
  c->responseContext = context;
  return 0;
}

// The pointer still belongs to the client. It goes stale with the next zdi_WSPEncodeHeaderList, or
// when zdi_WSPHandleRedirect completes the connect and frees the request headers.
const std::uint8_t* zdi_WSPGetClientHeaders(const WspClient* c, std::uint32_t* outLength) {
  if (!wspCheckHandle(c)) return nullptr;
  if (outLength != nullptr) *outLength = c->clientHeadersLength;
  return c->clientHeaders;
}

std::int32_t zdi_WSPConnect(WspClient* c) {
  if (!wspCheckHandle(c) || c->connected) return WSP_ERR_BAD_HANDLE;
  c->peer.addr = c->gatewayAddress;
  c->peer.port = static_cast<std::uint16_t>(c->gatewayPort);
  // A connect PDU that is still going out in segments is continued here, not started again.
  // Waiting for a group acknowledgement is normal progress and is reported as 0.
  if (c->segmentedSend != 0) {
    const std::int32_t rc = wtpSendSegmented(c, c->pduBuffer, c->wspPduLength);
    if (rc == 0) c->methodState = kWspMethodAfterSegmentedConnect;
    return rc == WSP_WAIT_GROUP_ACK ? 0 : rc;
  }
  std::int32_t rc = wdpAttachPeer(c);
  if (rc != 0) return rc;
  rc = wspSendConnect(c);
  // The state also moves on when the socket would block, although that code is still returned.
  // zdi_WSPHandleRedirect then goes on to receiving and does not start a second connect.
  if (rc == 0 || rc == ZDD_NET_WOULD_BLOCK || rc == WSP_WAIT_GROUP_ACK) {
    c->sessionState = kWspSessionConnectSent;
  }
  return rc == WSP_WAIT_GROUP_ACK ? 0 : rc;
}

// Drives the connect step by step: it sends the connect if none is out, continues a segmented one,
// and otherwise reads the reply. A receive result that is neither success nor a redirect is
// returned with sessionState unchanged, so the next call resumes at the same step.
std::int32_t zdi_WSPHandleRedirect(WspClient* c) {
  if (!wspCheckHandle(c)) return WSP_ERR_BAD_HANDLE;
  if (c->sessionState == kWspSessionNone) {
    const std::int32_t rc = zdi_WSPConnect(c);
    if (rc != 0) return rc;
  }
  if (c->segmentedSend != 0) return wtpSendSegmented(c, c->pduBuffer, c->wspPduLength);
  if (!ensureReplyBuffer(c)) return ZDD_ERR_OUT_OF_MEMORY;
  std::uint32_t length = 0;
  const std::int32_t rc = wspReceivePdu(c, &length, nullptr, nullptr, nullptr);
  if (rc == 0) {
    freeRequestHeaders(c);
    c->connected = 1;
    c->sessionState = kWspSessionConnected;
    return 0;
  }
  if (rc != WSP_REDIRECTED) return rc;
  std::uint16_t port = 0;
  char dotted[16];
  const std::int32_t parsed = wspParseRedirect(c->replyBuffer, length, &port, dotted);
  std::free(c->replyBuffer);
  c->replyBuffer = nullptr;
  c->replyBufferSize = 0;
  if (parsed != 0 || !zdi_CUtilsStrIsIPv4Address(dotted)) return WSP_ERR_GATEWAY;
  const std::uint32_t address = zdd_NetInetAddr(dotted);
  if (address == 0) return WSP_ERR_BAD_HANDLE;
  c->gatewayAddress = address;
  c->gatewayPort = port;
  zdd_Log(ZDD_LOG_TRACE, WSP_LOG_MODULE, kWspLogSource, __LINE__,
          "WSP Gateway redirection: [%s]; Port Number: [%d]", dotted, static_cast<int>(port));
  // The connect starts over on a fresh socket, and datagrams sent to the old one are lost with it.
  // The state must be back at none before zdi_WSPConnect runs. Success is reported as
  // WSP_REDIRECTED, so the caller knows to call again for the new gateway's reply.
  closeSocket(c->session);
  const std::int32_t opened = openSocket(c->session);
  if (opened != 0) return opened;
  c->currentTid = c->nextTid;
  c->sessionState = kWspSessionNone;
  const std::int32_t sent = zdi_WSPConnect(c);
  return sent != 0 ? sent : WSP_REDIRECTED;
}

std::int32_t zdi_WSPIsConnected(const WspClient* c) {
  return wspCheckHandle(c) && c->connected ? 1 : 0;
}

std::int32_t zdi_WSPGetCapabilities(const WspClient* c, std::int32_t out[kWspCapCount]) {
  if (!wspCheckHandle(c)) return WSP_ERR_BAD_HANDLE;
  if (out == nullptr) return ZDD_ERR_BAD_ARGUMENT;
  // This table maps each position of the caller's array to an internal index, so renumbering
  // WspCapabilityIndex does not change what callers see. The array needs room for kWspCapCount
  // entries.
  const WspCapabilityIndex order[kWspCapCount] = {
      kWspCapClientSdu, kWspCapServerSdu, kWspCapClientMessage, kWspCapServerMessage,
      kWspCapMethodMor, kWspCapPushMor,   kWspCapOptions};
  for (std::uint32_t i = 0; i < kWspCapCount; ++i) out[i] = c->negotiated[order[i]];
  return 0;
}

std::int32_t zdi_WSPDisconnect(WspClient* c) {
  if (!wspCheckHandle(c)) return WSP_ERR_BAD_HANDLE;
  c->connected = 0;
  if (c->connectionOriented) {
    // These names live in the session shared with the method clients, so only the main client may
    // free them. The socket and the PDU buffers stay until zdi_WSPDestroyClient.
    if (c->isMain) {
      wspFreeCodeNames(&c->session->codePages);
      wspFreeCodeNames(&c->session->extendedMethods);
    }
    wspResetReassembly(c);
    wspFreeSegments(&c->sentSegments);
    std::free(c->lastPiece);
    c->lastPiece = nullptr;
  }
  return 0;
}

std::int32_t zdi_WSPDestroyClient(WspClient* c) {
  if (!wspCheckHandle(c)) return WSP_ERR_BAD_HANDLE;
  if (!c->isMain) {
    zdi_WSPDeleteMethodClient(c);
    return 0;
  }
  // Method clients have to be deleted before the main one, because zdi_WSPDeleteMethodClient reads
  // the session that is released here.
  freeMethodBuffers(c);
  freeRequestHeaders(c);
  std::free(c->userAgent);
  freeSession(c->session);
  std::memset(c->signature, 0, sizeof c->signature);
  std::free(c);
  return 0;
}

// Session suspend and resume through a saved image of the record are not offered: the product
// never offers the session-resume option, so no gateway can have granted it.
std::int32_t zdi_WSPSuspendSession(WspClient* c, std::uint8_t** outState, std::uint32_t* outLength) {
  if (!wspCheckHandle(c)) return WSP_ERR_BAD_HANDLE;
  if (outState == nullptr || outLength == nullptr) return ZDD_ERR_BAD_ARGUMENT;
  return WSP_ERR_WRONG_STATE;
}

std::int32_t zdi_WSPResumeSession(std::uint8_t* state, std::uint32_t, WspClient** outClient) {
  if (state == nullptr || outClient == nullptr) return ZDD_ERR_BAD_ARGUMENT;
  return WSP_ERR_WRONG_STATE;
}

WspClient* zdi_WSPCloneClient(WspClient* main) {
  if (!wspCheckHandle(main)) return nullptr;
  // Fields are copied one by one, not as a whole record. Otherwise both clients would hold, and
  // later free, the same header list, user agent and buffers.
  auto* c = static_cast<WspClient*>(std::calloc(1, sizeof(WspClient)));
  if (c == nullptr) return nullptr;
  std::memcpy(c->signature, kWspSignature, sizeof kWspSignature);
  c->owner = main->owner;
  c->isMain = false;
  c->session = main->session;
  c->sessionId = main->sessionId;
  c->connectionOriented = main->connectionOriented;
  c->peer = main->peer;
  c->encodingVersion = main->encodingVersion;
  c->connected = main->connected;
  c->sessionState = main->sessionState;
  c->sendSize = main->sendSize;
  c->receiveSize = main->receiveSize;
  c->retryInterval = main->retryInterval;
  c->maxRetries = main->maxRetries;
  c->wdpSwitch = main->wdpSwitch;
  c->switch5 = main->switch5;
  c->switch6 = main->switch6;
  c->wspVersion = main->wspVersion;
  c->maxOutstanding = main->maxOutstanding;
  c->stats.rttMin = kRttMinStart;
  std::memcpy(c->negotiated, main->negotiated, sizeof c->negotiated);
  c->gatewayAddress = main->gatewayAddress;
  c->gatewayPort = main->gatewayPort;
  c->userDataCallback = main->userDataCallback;
  c->userDataContext = main->userDataContext;
  c->responseCallback = main->responseCallback;
  c->responseContext = main->responseContext;
  // With the main client's nextTid at 5, the copy works under 5 and the main client moves on to 6.
  // Method clients made one after another thus get different ids.
  c->currentTid = main->nextTid;
  c->nextTid = main->nextTid;
  main->nextTid = advanceTid(main->nextTid);
  // The request headers were serialised on the main client for this method: the copy takes
  // its own, since the main client's change with its next request.
  bool ok = allocateBuffers(c) && copyBlock(main->clientHeaders, main->clientHeadersLength, &c->clientHeaders,
                                             &c->clientHeadersLength) &&
            copyBlock(main->contentType, main->contentTypeLength, &c->contentType, &c->contentTypeLength);
  // The session is left alone on failure, since the main client still uses it. The transaction id
  // taken above is not given back.
  if (!ok) {
    freeMethodBuffers(c);
    freeRequestHeaders(c);
    std::free(c);
    return nullptr;
  }
  return c;
}

void zdi_WSPDeleteMethodClient(WspClient* c) {
  if (!wspCheckHandle(c) || c->isMain) return;
  WspSession* s = c->session;
  // The table entry and the queued datagrams are cleared while the record is still intact, since
  // both steps need it. The session itself stays with the main client.
  for (std::uint32_t i = 0; s->tidTable != nullptr && i < s->tidCount; ++i) {
    if (s->tidTable[i] == c->currentTid) s->tidTable[i] = 0;
  }
  wspDropQueuedDatagrams(c);
  freeMethodBuffers(c);
  freeRequestHeaders(c);
  std::memset(c->signature, 0, sizeof c->signature);
  std::free(c);
}

std::int32_t zdi_WSPAbortMethod(WspClient* c) {
  if (c == nullptr) return ZDD_ERR_BAD_ARGUMENT;
  if (!wspCheckHandle(c) || !c->connected) return WSP_ERR_BAD_HANDLE;
  if (!c->connectionOriented) return 0;
  // The abort goes first, while the client's fields still describe the transaction. The cleanup
  // then runs whatever the result, which is returned at the end.
  const std::int32_t rc = wtpAbortTransaction(c);
  c->segmentedSend = 0;
  c->groupAckWait = 0;
  wspFreeSegments(&c->sentSegments);
  wspFreeSegments(&c->pending);
  wspDropQueuedDatagrams(c);
  c->methodState = kWspMethodIdle;
  c->awaitingBody = 0;
  return rc;
}

std::int32_t zdi_WSPResetMethodState(WspClient* c) {
  if (!wspCheckHandle(c)) return WSP_ERR_BAD_HANDLE;
  if (c->slotsInUse > 0) wtpFreeSlot(c, 0);
  c->slotsInUse = 0;
  wspFreeSegments(&c->sentSegments);
  wspResetReassembly(c);
  // The body belongs to the caller: zdi_WSPSendMethod keeps a bare pointer to it on a repeated
  // send, so it is forgotten here and not freed.
  c->userData = nullptr;
  c->userDataLength = 0;
  c->userDataSent = 0;
  c->segmentedSend = 0;
  c->sduBytesSent = 0;
  c->nextPsn = 0;
  c->pduBytesRemaining = 0;
  c->groupAckWait = 0;
  c->awaitingBody = 0;
  std::free(c->lastPiece);
  c->lastPiece = nullptr;
  return 0;
}

std::int32_t zdi_WSPSendMethod(WspClient* c, std::int32_t methodId, const char* uri,
                               const std::uint8_t* userData, std::int32_t uriLength,
                               std::int32_t userDataLength, WspClient** inOut) {
  if (!wspCheckHandle(c) || !c->connected) return WSP_ERR_BAD_HANDLE;
  if (uri == nullptr || uriLength < 1 || inOut == nullptr) return ZDD_ERR_BAD_ARGUMENT;
  if (!c->connectionOriented) return WSP_ERR_WRONG_STATE;
  // The value passed in selects the client: null makes a new method client and returns it, c
  // itself uses the main client, and another handle goes on with that method client.
  WspClient* m = *inOut;
  // A new method on the main client takes a new transaction id. While segments are still going out
  // the id must stay, because they belong to the transaction already begun.
  if (m == c && m->segmentedSend == 0) c->currentTid = c->nextTid;
  if (m != nullptr) {
    if (!wspCheckHandle(m)) return WSP_ERR_BAD_HANDLE;
    if (m->segmentedSend != 0) {
      // Once its first packet is out a method goes on from where it stopped; the kept PDU is
      // no longer what a later call would send.
      m->awaitingBody = 0;
      const std::int32_t rc = wtpSendSegmented(m, m->pduBuffer, m->wspPduLength);
      if (rc == 0) m->methodState = kWspMethodSent;
      return rc;
    }
  }
  std::uint8_t type = 0x40;
  std::uint32_t bodyLength = 0;
  if (userDataLength > 0) {
    type = methodId == WSP_METHOD_PUT ? 0x61 : 0x60;
    bodyLength = static_cast<std::uint32_t>(userDataLength);
  } else {
    type = methodId == WSP_METHOD_HEAD ? 0x42 : methodId == WSP_METHOD_DELETE ? 0x43 : 0x40;
  }
  // A method that waited for its body goes again with the PDU it was built with: the client's
  // headers may hold another request's by now (the main client serialises every request's).
  const bool again = m != nullptr && bodyLength > 0 &&
                     keptPduFits(m, type, uri, static_cast<std::uint32_t>(uriLength));
  if (m == nullptr) {
    // The new client is handed out before anything is sent, so the caller holds it, and has to
    // delete it, even when the send fails.
    m = zdi_WSPCloneClient(c);
    if (m == nullptr) return ZDD_ERR_OUT_OF_MEMORY;
    *inOut = m;
  } else if (m == c && !again) {
    zdi_WSPResetMethodState(m);
  }
  m->stats.bytesSent = 0;
  m->stats.bytesReceived = 0;
  if (bodyLength == 0) zdi_WSPResetMethodState(m);
  std::int32_t rc = 0;
  // Only the body pointer and length are renewed; the PDU keeps the headers it was built with.
  if (again) {
    m->userData = userData;
    m->userDataLength = bodyLength;
    rc = wtpSendInvoke(m, m->pduBuffer, m->methodPduLength, 2);
  } else {
    rc = wspSendMethodPdu(m, type, uri, static_cast<std::uint32_t>(uriLength), userData, bodyLength);
  }
  m->awaitingBody = rc == WSP_WAIT_BODY_DATA ? 1 : 0;
  // Waiting for the body counts as sent: awaitingBody lets a later call with the same type and URI
  // send the kept PDU again. The old reply buffer goes, so an earlier reply cannot be taken for
  // the new one.
  if (rc == 0 || rc == WSP_WAIT_BODY_DATA) {
    m->replyBufferSize = 0;
    std::free(m->replyBuffer);
    m->replyBuffer = nullptr;
    m->methodState = kWspMethodSent;
    return rc;
  }
  m->methodState = kWspMethodIdle;
  return rc;
}

std::int32_t zdi_WSPReceiveReply(WspClient* c, std::uint8_t** outData, std::uint32_t* outLength,
                                 std::uint32_t* outStatus, char** outContentType,
                                 std::uint8_t** outHeaders, std::uint32_t* outHeadersLength) {
  // A sent method can be read successfully once, because success sets the state back to idle. On a
  // non-zero receive result the outputs are untouched and the state stays as it was, so the caller
  // can try again.
  if (!wspCheckHandle(c) || !c->connected || c->methodState != kWspMethodSent) {
    return WSP_ERR_BAD_HANDLE;
  }
  if (!c->connectionOriented) return WSP_ERR_WRONG_STATE;
  if (!ensureReplyBuffer(c)) return ZDD_ERR_OUT_OF_MEMORY;
  std::uint32_t length = 0, status = 0, headersLength = 0;
  std::uint8_t* headers = nullptr;
  const std::int32_t rc = wspReceivePdu(c, &length, &status, &headers, &headersLength);
  if (rc != 0) {
    std::free(headers);
    return rc;
  }
  if (outData != nullptr) *outData = nullptr;
  if (outLength != nullptr) *outLength = 0;
  if (outStatus != nullptr) *outStatus = 0;
  if (outContentType != nullptr) *outContentType = nullptr;
  if (outHeaders != nullptr) *outHeaders = nullptr;
  if (outHeadersLength != nullptr) *outHeadersLength = 0;
  c->methodState = kWspMethodIdle;
  if (c->responseCallback != nullptr || c->replyBuffer == nullptr) {
    std::free(headers);
    std::free(c->replyBuffer);
    c->replyBuffer = nullptr;
    c->replyBufferSize = 0;
    return 0;
  }
  std::int32_t found = 0;
  if (outContentType != nullptr && headers != nullptr) {
    // The result of this lookup becomes the return value, so a non-zero result can come together
    // with data and headers that were handed over.
    found = zdi_WSPGetHeaderValue(headers, static_cast<std::int32_t>(headersLength),
                                  "Content-Type", outContentType);
  }
  if (outData != nullptr) {
    *outData = c->replyBuffer;
    // The buffer now belongs to the caller, and ensureReplyBuffer allocates another when one is
    // needed. Without outData it stays with the client.
    c->replyBuffer = nullptr;
    c->replyBufferSize = 0;
  }
  if (outLength != nullptr) *outLength = length;
  if (outStatus != nullptr) *outStatus = status;
  if (outHeaders != nullptr) {
    *outHeaders = headers;
    headers = nullptr;
  }
  if (outHeadersLength != nullptr) *outHeadersLength = headersLength;
  // Frees headers the caller did not ask for; after a handover the pointer is null.
  std::free(headers);
  return found;
}

// A method client answers for the main client's socket, as they share the session. socketOpen has
// to be tested too, because the socket field keeps its old value after closing.
std::int32_t zdi_WSPIsOwnSocket(const WspClient* c, zdd_Socket socket) {
  return wspCheckHandle(c) && c->session->socketOpen && c->session->socket == socket ? 1 : 0;
}

// zdi_WSPSendMethod sets both counters to zero when it starts a method, so they do not add up over
// several methods.
std::int32_t zdi_WSPGetTransferCounts(const WspClient* c, std::uint32_t* outSent,
                                      std::uint32_t* outReceived) {
  if (c == nullptr) return ZDD_ERR_BAD_ARGUMENT;
  if (outSent != nullptr) *outSent = c->stats.bytesSent;
  if (outReceived != nullptr) *outReceived = c->stats.bytesReceived;
  return 0;
}

std::int32_t zdi_WSPGetStatistics(const WspClient* c, WspStatistics* out) {
  if (!wspCheckHandle(c)) return WSP_ERR_BAD_HANDLE;
  if (out == nullptr) return ZDD_ERR_BAD_ARGUMENT;
  *out = c->stats;
  out->transactionState = c->transactionState;
  return 0;
}
