// The WP-HTTP client: HTTP/1.1 over non-blocking TCP sockets for the transport task.
//
// One client (WPHTTPHandle) per HTTP session of the transport. It owns a small pool of
// connections (WPHTTPSocket), keeps them open between requests while the server allows it, and
// runs any number of requests (WPHTTPTransaction) over them, queued per connection and sent back
// to back on a persistent one. There is no thread, timer or callback: every operation does what
// can be done now and returns, and the transport's poll tick calls again. Only the transport task
// calls the client, so nothing is locked.
//
// Every operation takes the handle first and returns a status: 0 or one of the codes below.
// Request ids are the transport's.
#pragma once

#include <cstdint>

#include "cutils_arena.h"
#include "cutils_mem.h"
#include "cutils_nvlist.h"

// ---- Result codes (module 0x903; the 0xA01 family is the socket layer's, passed on unchanged)
// A response part was delivered and more of the body follows.
inline constexpr int32_t kWPHTTPMoreBody = -0x90301;            // -590593
// The response is complete and other work is pending (another active transaction, or bytes
// after the response were handed to the next transaction on the connection).
inline constexpr int32_t kWPHTTPDoneMorePending = -0x90302;     // -590594
inline constexpr int32_t kWPHTTPBadMethod = -0x90303;           // -590595
inline constexpr int32_t kWPHTTPBadUrl = -0x90307;              // -590599
inline constexpr int32_t kWPHTTPBadPort = -0x90308;             // -590600
// The request body needs more data: call zdi_WPHTTPSendMoreData.
inline constexpr int32_t kWPHTTPNeedBodyData = -0x90309;        // -590601
// Part of the buffer given is still to be sent; later calls send the rest.
inline constexpr int32_t kWPHTTPPartlySent = -0x90313;          // -590611
inline constexpr int32_t kWPHTTPHttpsRefused = -0x90317;        // -590615
// More response bytes are needed (incomplete head or chunk); the message helpers' code.
inline constexpr int32_t kWPHTTPNeedMore = -0x90401;            // -590849
// The response does not begin with an HTTP/1.0 or HTTP/1.1 status line, or its framing
// (Content-Length) cannot be read.
inline constexpr int32_t kWPHTTPNotHttp = -0x90402;             // -590850
inline constexpr int32_t kWPHTTPConnectFailed = -0xA0102;
inline constexpr int32_t kWPHTTPHostNotFound = -0xA0103;
inline constexpr int32_t kWPHTTPTimedOut = -0xA0104;
inline constexpr int32_t kWPHTTPSendFailed = -0xA0105;
inline constexpr int32_t kWPHTTPRecvFailed = -0xA0106;
inline constexpr int32_t kWPHTTPInProgress = -0xA010B;
inline constexpr int32_t kWPHTTPAborted = -0xA010E;
inline constexpr int32_t kWPHTTPResolving = -0xA010F;
// No socket can be had for the request now (socket limit reached).
inline constexpr int32_t kWPHTTPNoSocket = -0xA0110;
inline constexpr int32_t kWPHTTPNotSupported = -0xA0C05;
inline constexpr int32_t kWPHTTPBadArgument = -0xA0C06;
inline constexpr int32_t kWPHTTPOutOfMemory = -0xA0C08;

// Module id of the client's log lines.
inline constexpr uint32_t kWPHTTPLogModule = 0x90300;

// ---- Transaction states (a socket's state uses the same numbers for its connection)
enum WPHTTPState : uint32_t {
  kWPHTTPStateNew = 0,
  kWPHTTPStateResolving = 1,
  kWPHTTPStateResolveFailed = 2,
  kWPHTTPStateConnecting = 3,
  kWPHTTPStateReady = 4,
  kWPHTTPStateConnectFailed = 9,
  kWPHTTPStateReset = 10,
  kWPHTTPStateSendingBody = 11,
  kWPHTTPStateBodyWanted = 12,
  kWPHTTPStateSent = 13,
  kWPHTTPStateReceiving = 14,
  kWPHTTPStateFinished = 15,
};

// Methods of WPHTTPRequestDesc.
inline constexpr uint32_t kWPHTTPHead = 0;
inline constexpr uint32_t kWPHTTPGet = 1;
inline constexpr uint32_t kWPHTTPPost = 2;
inline constexpr uint32_t kWPHTTPPut = 3;
inline constexpr uint32_t kWPHTTPDelete = 4;
// Header kinds 0-4 choose a kind list; this one sends none.
inline constexpr uint32_t kWPHTTPKindCount = 5;
inline constexpr uint32_t kWPHTTPKindNone = 5;

// Targets of the authorization calls.
inline constexpr int32_t kWPHTTPTargetOrigin = 0;
inline constexpr int32_t kWPHTTPTargetProxy = 1;

// zdi_WPHTTPSetOption options (seconds).
inline constexpr int32_t kWPHTTPOptConnectTimeout = 0;
inline constexpr int32_t kWPHTTPOptSendTimeout = 1;
inline constexpr int32_t kWPHTTPOptReceiveTimeout = 2;

// zdi_WPHTTPSocketEvent events with a meaning of their own.
inline constexpr int32_t kWPHTTPEventFailure = 9;
inline constexpr int32_t kWPHTTPEventClosed = 10;

struct WPHTTPHandle;
struct WPHTTPTransaction;

struct WPHTTPPendingData {
  uint8_t* data;
  uint32_t length;
  uint32_t offset;
  WPHTTPPendingData* next;
};

struct WPHTTPRequestInfo {
  uint8_t* pending;          // unsent rest of the request text or body piece (owned), or null
  uint32_t remainingLength;
  uint32_t pendingOffset;
  uint32_t contentLength;    // total body length given at creation
  uint32_t totalToSend;      // request text length + content length
  uint32_t bytesSent;
};

struct WPHTTPResponseInfo {
  uint8_t* buffer;           // receive buffer (capacity + 1 bytes), owned
  uint32_t capacity;
  uint32_t length;
  int32_t contentLength;     // -1: the response has none
  int32_t expectedTotal;     // head + content length; -1 unknown; 0 until the head is parsed
  uint32_t receivedTotal;
  uint8_t preloaded;         // the buffer holds bytes to process: skip the next read
};

struct WPHTTPUrl {
  char* scheme;
  char* host;
  char* path;
  char* query;
  const uint8_t* body;       // first body piece sent with the request text (not owned)
  char* url;                 // copy of the full URL
  uint16_t port;
  uint32_t bodyLength;
  uint32_t method;
  uint32_t headerKind;
};

// One record per transaction. It is linked twice: into the handle's list (creation order) and
// into the queue of the connection that serves it, so every reader sees the current state.
struct WPHTTPTransaction {
  uint8_t* saved;            // bytes kept for the front of the next read
  int32_t surplus;           // chunk bytes still to come / bytes beyond the response
  uint32_t requestId;
  uint32_t savedLength;
  uint32_t savedStatus;
  uint32_t dynamicHeaderSize;
  uint32_t sendWaitStart;
  uint32_t receiveWaitStart;
  uint32_t sendLimit;
  uint32_t receiveLimit;
  int8_t chunked;
  int8_t headersDone;
  int8_t https;
  WPHTTPHandle* handle;
  uint32_t state;
  // A failure decided for this transaction while another one was being served (its request
  // cannot be sent again); the next poll reports it.
  int32_t failure;
  int8_t failureReported;
  // Interim (1xx) answers seen before the final one.
  uint32_t interimCount;
  WPHTTPRequestInfo* request;
  WPHTTPResponseInfo* response;
  CUtilsNVList* dynamicHead;
  CUtilsNVList* dynamicTail;
  WPHTTPUrl* url;
  WPHTTPTransaction* next;       // in the handle's list
  WPHTTPTransaction* nextQueued; // in the socket's queue
};

struct WPHTTPSocket {
  char* host;
  uint16_t port;
  int32_t socketId;          // -1 while none is open
  uint32_t connectStart;
  uint32_t connectLimit;
  uint32_t keepAliveLimit;
  uint32_t idleSince;
  int8_t persistent;
  int8_t keptAlive;
  int8_t https;
  uint8_t pollMarker;
  uint32_t state;
  WPHTTPTransaction* queue;
  WPHTTPTransaction* current;
  WPHTTPPendingData* pendingData;
  WPHTTPSocket* next;
};

struct WPHTTPNonce {
  char* nonce;
  char* cnonce;
  uint32_t count;
  WPHTTPNonce* next;
};

struct WPHTTPHandle {
  char signature[7];
  char* proxyHost;
  uint16_t proxyPort;
  uint32_t sessionHeaderSize;
  uint32_t connectTimeout;
  uint32_t sendTimeout;
  uint32_t receiveTimeout;
  uint32_t connectCheckWaitMs;
  uint32_t readCheckWaitMs;
  uint32_t socketLimit;
  uint32_t socketsInUse;
  uint32_t bufferSize;
  uint32_t keepAliveLimit;
  uint32_t dataConnectionId;
  uint8_t networkDown;
  uint8_t callerConnectionHeader;
  CMemPool* headerNodePool;
  CUtilsArena* arena;
  CMemPool* socketPool;
  CMemPool* transactionPool;
  CUtilsNVList* sessionHead;
  CUtilsNVList* sessionTail;
  CUtilsNVList* kindHead[kWPHTTPKindCount];
  CUtilsNVList* kindTail[kWPHTTPKindCount];
  WPHTTPTransaction* transactions;
  WPHTTPSocket* sockets;
  WPHTTPNonce* nonces;
  MemContext* memory;
};

struct WPHTTPRequestDesc {
  const char* url;
  uint32_t contentLength;
  uint32_t requestId;
  uint32_t method;
  uint32_t headerKind;
};

// Eight words, as the transport fills them; every text may be null.
struct WPHTTPDigestCredentials {
  const char* unused;
  const char* user;
  const char* password;
  const char* realm;
  const char* nonce;
  const char* opaque;
  const char* qop;
  const char* algorithm;
};

// One response part from zdi_WPHTTPDataPoll. Pointers that are not owned stay valid only until
// the next call into the client.
struct WPHTTPResponsePart {
  const uint8_t* body;
  uint32_t bodyLength;
  uint32_t requestId;
  char* contentType;         // new string from the memory context, or null; the receiver frees it
  const char* headerText;    // header lines after the status line through the blank line
  uint32_t headerLength;
  uint32_t status;
  uint32_t contentLength;    // 0 when the response has none
  uint8_t bodyOwned;         // 1: body is a buffer of its own (decoded chunks), freed by the receiver
  uint8_t headerOwned;       // 1: header text is a buffer of its own, freed by the receiver
};

int32_t zdi_WPHTTPInitialize(const char* proxyHost, uint16_t proxyPort, MemContext* memory,
                             uint32_t dataConnectionId, WPHTTPHandle** outHandle);
int32_t zdi_WPHTTPCreateTransaction(WPHTTPHandle* handle, const WPHTTPRequestDesc* desc);
int32_t zdi_WPHTTPAddDynamicHeader(WPHTTPHandle* handle, uint32_t requestId, const CUtilsNVList* list);
int32_t zdi_WPHTTPAddSessionHeaders(WPHTTPHandle* handle, const CUtilsNVList* list, uint32_t perKind,
                                    uint32_t kind);
int32_t zdi_WPHTTPAddAuthorization(WPHTTPHandle* handle, int32_t target, const char* user,
                                   const char* password, uint32_t requestId);
int32_t zdi_WPHTTPAddDigestAuthorization(WPHTTPHandle* handle, int32_t target,
                                         const WPHTTPDigestCredentials* credentials, uint32_t requestId);
int32_t zdi_WPHTTPSendData(WPHTTPHandle* handle, uint32_t* outRequestId);
int32_t zdi_WPHTTPSendMoreData(WPHTTPHandle* handle, const uint8_t* data, uint32_t length,
                               uint32_t requestId);
int32_t zdi_WPHTTPDataPoll(WPHTTPHandle* handle, WPHTTPResponsePart* outPart);
int32_t zdi_WPHTTPDeleteTransaction(WPHTTPHandle* handle, uint32_t requestId);
int32_t zdi_WPHTTPDeInitialize(WPHTTPHandle* handle);
int32_t zdi_WPHTTPCloseIdleConnections(WPHTTPHandle* handle, int32_t force);
int32_t zdi_WPHTTPCloseAllConnections(WPHTTPHandle* handle);
int32_t zdi_WPHTTPGetMaxRequests(WPHTTPHandle* handle, uint32_t* outCount);
int32_t zdi_WPHTTPSetNetworkDown(WPHTTPHandle* handle, uint8_t flag);
int32_t zdi_WPHTTPHasPendingData(WPHTTPHandle* handle, uint32_t requestId);
int32_t zdi_WPHTTPGetProgress(WPHTTPHandle* handle, uint32_t requestId, uint32_t* outSent,
                              uint32_t* outReceived);
int32_t zdi_WPHTTPSetOption(WPHTTPHandle* handle, int32_t option, uint32_t value);
int32_t zdi_WPHTTPSetMaxSockets(WPHTTPHandle* handle, uint32_t count);
int32_t zdi_WPHTTPOwnsSocket(WPHTTPHandle* handle, int32_t socketId);
int32_t zdi_WPHTTPSocketEvent(WPHTTPHandle* handle, int32_t socketId, int32_t event, uint32_t* outRequestId);
int32_t zdi_WPHTTPSocketData(WPHTTPHandle* handle, int32_t socketId, const uint8_t* data, uint32_t length);
int32_t zdi_WPHTTPSetHostAddress(WPHTTPHandle* handle, const char* hostName, const char* dottedAddress,
                                 uint32_t* outRequestId);

// Frees a part's owned content type, body and header text (with the client's memory context).
void zdi_WPHTTPFreePart(WPHTTPHandle* handle, WPHTTPResponsePart* part);
