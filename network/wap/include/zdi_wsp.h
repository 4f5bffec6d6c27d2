// The WAP stack: WSP connection-oriented sessions and methods over WTP transactions over WDP
// datagrams to one WAP gateway.
//
// The stack owns no thread, timer or lock. Every call does the work that is due (send, resend
// after the interval, read what the socket holds) and returns at once; the waiting codes below
// (nothing yet, more parts follow, waiting for a group acknowledgement, the socket would block)
// ask the caller to poll again and are no failures. A session is one main client; further
// methods run in parallel on method clients made from it, which share its socket and session.
#pragma once

#include <cstdint>

#include "zdd_netapi.h"
#include "zdd_status.h"

struct WspClient;

// ---- Status codes (family 0x902 of the stack, and the porting layer's shared ones)
constexpr std::int32_t WSP_ERR_BAD_HANDLE = -0x90202;
constexpr std::int32_t WSP_ERR_GATEWAY = -0x90203;
constexpr std::int32_t WSP_ERR_WDP_OFF = -0x90204;
constexpr std::int32_t WSP_ERR_SEND = -0x90205;
constexpr std::int32_t WSP_ERR_RECEIVE = -0x90206;
constexpr std::int32_t WSP_ERR_NO_SLOT = -0x90207;
constexpr std::int32_t WSP_ERR_PDU_TOO_LARGE = -0x90208;
constexpr std::int32_t WSP_ERR_GAVE_UP = -0x90209;
constexpr std::int32_t WSP_WAIT_NOTHING_YET = -0x9020A;
constexpr std::int32_t WSP_WAIT_MORE_PARTS = -0x9020B;
constexpr std::int32_t WSP_WAIT_GROUP_ACK = -0x9020C;
constexpr std::int32_t WSP_REDIRECTED = -0x9020D;
constexpr std::int32_t WSP_ERR_BUFFER_SMALL = -0x9020E;
constexpr std::int32_t WSP_ERR_ACK_WITHOUT_PSN = -0x90210;
constexpr std::int32_t WSP_ERR_CALLBACK_REFUSED = -0x90211;
// Aborts: WSP reasons 0xE0-0xEE are -0x90212 to -0x90220, WTP reasons 0 and 2-10 are -0x90221
// to -0x9022A (WTP 1 shares -0x90212), anything else -0x9022B.
constexpr std::int32_t WSP_ERR_ABORT_FIRST = -0x90212;
constexpr std::int32_t WSP_ERR_ABORT_USER_REQUEST = -0x9021C;  // WSP 0xEA
constexpr std::int32_t WSP_ERR_ABORT_WTP_UNKNOWN = -0x90221;   // WTP 0
constexpr std::int32_t WSP_ERR_ABORT_WTP_INVALID_TID = -0x90222;  // WTP 2
constexpr std::int32_t WSP_ERR_ABORT_OTHER = -0x9022B;
constexpr std::int32_t WSP_WAIT_BODY_DATA = -0x9022E;
constexpr std::int32_t WSP_ERR_WRONG_STATE = -0xA0C0A;
constexpr std::int32_t WSP_ERR_PASSED_UP = -0xA0C0E;

// Log module id of the stack.
constexpr std::uint32_t WSP_LOG_MODULE = 0x90200;
constexpr std::uint16_t WSP_DEFAULT_PORT = 9201;

// zdi_WSPSetOption options.
constexpr std::int32_t WSP_OPT_RETRY_INTERVAL = 1;
constexpr std::int32_t WSP_OPT_MAX_RETRIES = 2;
constexpr std::int32_t WSP_OPT_MAX_OUTSTANDING = 3;
constexpr std::int32_t WSP_OPT_WDP_SWITCH = 4;
constexpr std::int32_t WSP_OPT_SWITCH_5 = 5;
constexpr std::int32_t WSP_OPT_SWITCH_6 = 6;
constexpr std::int32_t WSP_OPT_ALTERNATIVE_MODE = 7;
constexpr std::int32_t WSP_OPT_WSP_VERSION = 8;

// zdi_WSPSendMethod method ids (anything else: GET without a body, POST with one).
constexpr std::int32_t WSP_METHOD_HEAD = 1;
constexpr std::int32_t WSP_METHOD_DELETE = 2;
constexpr std::int32_t WSP_METHOD_POST = 3;
constexpr std::int32_t WSP_METHOD_PUT = 4;

// Capability values in the order of zdi_WSPSetCapabilities; negative (options: 0) = not offered.
enum WspCapabilityIndex : std::uint32_t {
  kWspCapClientSdu = 0,
  kWspCapServerSdu = 1,
  kWspCapClientMessage = 2,
  kWspCapServerMessage = 3,
  kWspCapMethodMor = 4,
  kWspCapPushMor = 5,
  kWspCapOptions = 6,
  kWspCapCount = 7,
};
// The session-resume bit of the protocol options.
constexpr std::int32_t WSP_OPTION_SESSION_RESUME = 0x20;

// One piece of a reply. The first piece carries the WSP status byte, the Content-Type text (or
// null) and the raw header block (it begins with the content type); later pieces carry body
// bytes only. last is 1 on the final piece. The data stays valid until the next piece.
using WspResponseCallback = std::int32_t (*)(const std::uint8_t* data, std::uint32_t length,
                                             std::uint32_t status, const char* contentType,
                                             const std::uint8_t* headers,
                                             std::uint32_t headersLength, std::uint8_t last,
                                             WspClient* client, void* context);
// Supplies up to `wanted` body bytes at the next position; WSP_WAIT_BODY_DATA: none yet.
using WspUserDataCallback = std::int32_t (*)(std::uint8_t* buffer, std::uint32_t wanted,
                                             WspClient* client, void* context,
                                             std::uint32_t* supplied);

// Credentials for Digest authorization.
struct WspDigestCredentials {
  const char* userName;
  const char* password;
  const char* realm;
  const char* nonce;
  const char* opaque;
  std::uint8_t qop;        // quality of protection "auth" offered
  std::uint8_t algorithm;  // "algorithm=MD5" named by the server
};

// A header decoded by the stack's own decoder.
struct WspDecodedHeader {
  char* name;
  char* value;
  WspDecodedHeader* next;
};

// ---- Creation and settings
std::int32_t zdi_WSPCreateClient(const char* gateway, std::int32_t port, std::int32_t mode,
                                 std::uint32_t owner, WspClient** outClient);
std::int32_t zdi_WSPSetGatewayAddress(WspClient* client, std::uint32_t ignored, const char* dotted);
std::int32_t zdi_WSPSetOption(WspClient* client, std::int32_t option, std::int32_t value);
std::int32_t zdi_WSPSetUserDataCallback(WspClient* client, WspUserDataCallback callback,
                                        void* context);
std::int32_t zdi_WSPSetResponseCallback(WspClient* client, WspResponseCallback callback,
                                        void* context);
std::int32_t zdi_WSPSetCapabilities(WspClient* client, const std::int32_t values[kWspCapCount]);

// ---- Request headers (encoded per client, serialised before a PDU is built)
std::int32_t zdi_WSPAddHeader(WspClient* client, const char* name, const char* value);
std::int32_t zdi_WSPAddAuthorization(WspClient* client, std::int32_t proxy, const char* user,
                                     const char* password);
std::int32_t zdi_WSPAddDigestAuthorization(WspClient* client, std::int32_t proxy,
                                           std::int32_t methodId, const char* requestUri,
                                           const WspDigestCredentials* credentials);
std::int32_t zdi_WSPClearHeaders(WspClient* client);
std::int32_t zdi_WSPEncodeHeaderList(WspClient* client);
// The serialised client headers (for inspection); null when empty.
const std::uint8_t* zdi_WSPGetClientHeaders(const WspClient* client, std::uint32_t* outLength);

// ---- Reply headers (the stack's own decoder)
WspDecodedHeader* zdi_WSPDecodeHeaders(const std::uint8_t* bytes, std::int32_t length);
void wspFreeDecodedHeaders(WspDecodedHeader* list);
// *outValue is a heap copy (free with std::free).
std::int32_t zdi_WSPGetHeaderValue(const std::uint8_t* bytes, std::int32_t length,
                                   const char* name, char** outValue);

// ---- Session
std::int32_t zdi_WSPConnect(WspClient* client);
std::int32_t zdi_WSPHandleRedirect(WspClient* client);
std::int32_t zdi_WSPIsConnected(const WspClient* client);
std::int32_t zdi_WSPGetCapabilities(const WspClient* client, std::int32_t outValues[kWspCapCount]);
std::int32_t zdi_WSPDisconnect(WspClient* client);
std::int32_t zdi_WSPDestroyClient(WspClient* client);
std::int32_t zdi_WSPSuspendSession(WspClient* client, std::uint8_t** outState,
                                   std::uint32_t* outLength);
std::int32_t zdi_WSPResumeSession(std::uint8_t* state, std::uint32_t length,
                                  WspClient** outClient);

// ---- Methods
std::int32_t zdi_WSPSendMethod(WspClient* client, std::int32_t methodId, const char* uri,
                               const std::uint8_t* userData, std::int32_t uriLength,
                               std::int32_t userDataLength, WspClient** inOutMethodClient);
// Without a response callback *outData is the body (owned by the caller, std::free) and
// *outHeaders a copy of the header block (std::free); *outContentType a heap text or null.
std::int32_t zdi_WSPReceiveReply(WspClient* client, std::uint8_t** outData,
                                 std::uint32_t* outLength, std::uint32_t* outStatus,
                                 char** outContentType, std::uint8_t** outHeaders,
                                 std::uint32_t* outHeadersLength);
WspClient* zdi_WSPCloneClient(WspClient* client);
void zdi_WSPDeleteMethodClient(WspClient* client);
std::int32_t zdi_WSPAbortMethod(WspClient* client);
std::int32_t zdi_WSPResetMethodState(WspClient* client);
std::int32_t zdi_WSPIsOwnSocket(const WspClient* client, zdd_Socket socket);
std::int32_t zdi_WSPGetTransferCounts(const WspClient* client, std::uint32_t* outSent,
                                      std::uint32_t* outReceived);
std::int32_t zdi_WSPPutDatagram(WspClient* client, zdd_Socket socket, const std::uint8_t* datagram,
                                std::uint32_t length);

// The first address of a Redirect PDU (type byte first): its port (9201 when it names none) and
// the address as dotted text; -0x90203 when it is not a 4-byte address or runs past the PDU.
std::int32_t wspParseRedirect(const std::uint8_t* pdu, std::uint32_t length, std::uint16_t* outPort,
                              char outDotted[16]);

// Counters of a client, for the transport's statistics and for tests.
struct WspStatistics {
  std::uint32_t rttSum, rttMax, rttMin;
  std::uint32_t methodsSent, bytesSent, bytesReceived;
  std::uint32_t segmentedInvokes, retransmissions, transactionsCompleted, abortsReceived;
  std::uint32_t transactionState;  // 0 idle, 2 polling, 3 acknowledged, 4 given up
};
std::int32_t zdi_WSPGetStatistics(const WspClient* client, WspStatistics* out);
