// The transport task's records and the operations its modules share.
//
// One TrContext holds everything; one TrTaskSession per requester (the communicator's session)
// holds that requester's profile, its protocol handle and at most ten TrRequest records, each
// with its queue of TrResponse parts not yet announced to the requester. All of it lives on the
// transport task and is touched by no other thread, so nothing is locked.
//
// The event payloads kept here (the fetch, the profile, the credentials) are byte copies of
// what arrived, read through the channel's unpackers; the views next to them point into the
// copies.
#pragma once

#include <cstdint>

#include "cutils_mem.h"
#include "tr_events.h"
#include "zdd_queue.h"
#include "zdd_timerapi.h"

struct WPHTTPHandle;
struct WPHTTPResponsePart;

// ---- Status codes of the transport (module 0x901) and the codes of others it acts on.
inline constexpr int32_t kTrErrBadEventData = -0x90101;     // -590081
inline constexpr int32_t kTrErrBadSession = -0x90102;       // -590082
inline constexpr int32_t kTrErrBadRequest = -0x90103;       // -590083
inline constexpr int32_t kTrErrBadMode = -0x90104;          // -590084
inline constexpr int32_t kTrErrPostOverflow = -0x90105;     // -590085
inline constexpr int32_t kTrWaitPostData = -0x90106;        // -590086
inline constexpr int32_t kTrWspNotReady = -0x90107;         // -590087
inline constexpr int32_t kTrHttpAtLimit = -0x90108;         // -590088
inline constexpr int32_t kTrErrDcLost = -0x9010B;           // -590091 (state 10)
inline constexpr int32_t kTrErrDcReleased = -0x9010C;       // -590092 (state 11)
inline constexpr int32_t kTrErrDcFailed = -0x9010D;         // -590093 (state 6)
inline constexpr int32_t kTrErrDcRefused = -0x9010E;        // -590094 (state 7)
inline constexpr int32_t kTrErrNotSuspended = -0x90110;     // -590096
inline constexpr int32_t kTrErrHeaderIndSent = -0x90113;    // -590099
inline constexpr int32_t kTrErrNoRequests = -0x90114;       // -590100
inline constexpr int32_t kTrErrOutOfMemory = -0xA0C08;      // -658440
inline constexpr int32_t kTrErrBadArgument = -0xA0C06;      // -658438
inline constexpr int32_t kTrErrClosed = -0xA0C0D;           // -658445
inline constexpr int32_t kTrErrCancelled = -0xA0C0E;        // -658446
// Suspending and resuming a WSP session is refused by the product's options.
inline constexpr int32_t kTrErrSuspendRefused = -0xA0C0A;   // -658442
inline constexpr int32_t kTrCfgTooShort = -0xA0C03;         // -658435
inline constexpr int32_t kTrCfgEndOfList = -0xA0C04;        // -658436
inline constexpr int32_t kTrDcPending = -0xA0802;           // -657410
inline constexpr int32_t kTrSockWouldBlock = -0xA010B;      // -655627
inline constexpr int32_t kTrSockKeptClosed = -0xA0110;      // -655632
// The WAP stack's waiting codes.
inline constexpr int32_t kTrWspNothingYet = -0x9020A;       // -590346
inline constexpr int32_t kTrWspMoreParts = -0x9020B;        // -590347
inline constexpr int32_t kTrWspGroupAck = -0x9020C;         // -590348
inline constexpr int32_t kTrWspRedirecting = -0x9020D;      // -590349
inline constexpr int32_t kTrWspUserData = -0x9022E;         // -590382
// The HTTP client's codes the engine acts on.
inline constexpr int32_t kTrHttpMoreBody = -0x90301;        // -590593
inline constexpr int32_t kTrHttpDoneMorePending = -0x90302; // -590594
inline constexpr int32_t kTrHttpUserData = -0x90309;        // -590601
inline constexpr int32_t kTrHttpSending = -0x9030E;         // -590606
inline constexpr int32_t kTrHttpWaiting = -0x90312;         // -590610
inline constexpr int32_t kTrHttpPartlySent = -0x90313;      // -590611
inline constexpr int32_t kTrHttpNeedMore = -0x90401;        // -590849

inline constexpr uint32_t kTrLogModule = 0x90100;

// ---- Limits.
// A session holds at most this many requests at once (its request pool is fixed).
inline constexpr uint32_t kTrMaxRequests = 10;
// Response parts queued behind outstanding indications, per session.
inline constexpr uint32_t kTrMaxQueuedParts = 20;
// The context's pool: 160 blocks of 28 bytes, larger copies from the heap.
inline constexpr uint32_t kTrPoolBlocks = 160;
inline constexpr uint32_t kTrPoolBlockSize = 28;
// The progress record and the option record.
inline constexpr uint32_t kTrProgressWords = 10;
inline constexpr uint32_t kTrOptionWords = 9;

// ---- Request states (TrRequestState).
enum TrRequestState : uint32_t {
  kTrStateHeld = 0,
  kTrStateWaiting = 1,
  kTrStateSecurityFailure = 2,
  kTrStateSecurityInd = 3,
  kTrStateWspConnecting = 4,
  kTrStateSending = 5,
  kTrStatePostData = 6,
  kTrStateSent = 7,
  kTrStateReceiving = 8,
  kTrStateSuspended = 9,
  kTrStateFinished = 10,
};

// Connection states of a data-connection status event (947) that the transport acts on.
inline constexpr uint32_t kTrDcStateUp = 4;
inline constexpr uint32_t kTrDcStateUpAlt = 5;
inline constexpr uint32_t kTrDcStateFailed = 6;
inline constexpr uint32_t kTrDcStateRefused = 7;
inline constexpr uint32_t kTrDcStateLost = 10;
inline constexpr uint32_t kTrDcStateReleased = 11;

// Connection modes of a profile.
inline constexpr uint32_t kTrModeWspCo = 0;
inline constexpr uint32_t kTrModeWspCl = 1;
inline constexpr uint32_t kTrModeHttpProxy = 2;
inline constexpr uint32_t kTrModeHttpDirect = 3;
inline bool trIsWspMode(uint32_t mode) { return mode <= kTrModeWspCl; }
inline bool trIsHttpMode(uint32_t mode) { return mode == kTrModeHttpProxy || mode == kTrModeHttpDirect; }

// ---- Records.

// A request header or session header. The value is copied whole.
struct TrHeader {
  char firstText[kTrTextField];
  char name[kTrTextField];
  char* value;
  uint32_t valueLength;
  TrHeader* next;
};

// A copy of one 914 payload: server credentials of a request, proxy credentials of a request,
// or a stored record of the session. The bytes are wiped before the record is freed.
struct TrAuthRecord {
  uint8_t raw[kTrLenFetchAuthHeaderReq];
  TrFetchAuthHeaderReq view;  // points into raw
  TrAuthRecord* next;
};

// One response part from a protocol stack.
struct TrResponse {
  const uint8_t* data;
  uint32_t dataLength;
  uint32_t requestId;
  char* contentType;  // owned (context pool)
  const uint8_t* headers;
  uint32_t headerLength;
  uint32_t status;
  uint32_t contentLength;
  uint8_t dataOwned;     // data is a heap block of ours
  uint8_t headersOwned;  // headers are a heap block of ours
};

struct TrResponseNode {
  TrResponse* response;
  TrResponseNode* next;
};

struct TrCertificate {
  uint32_t sessionId;
  uint32_t length;     // certificate bytes
  uint32_t keyLength;  // user certificates: key bytes after the certificate (wiped on free)
  char name[kTrTextField];
  char secondName[kTrTextField];
  uint8_t* bytes;
};

struct TrCertNode {
  TrCertificate* cert;
  TrCertNode* next;
};

struct TrTaskSession;

struct TrRequest {
  void* stackHandle;
  uint8_t* fetchRaw;  // the whole 910 payload
  uint32_t fetchLength;
  TrFetchUrlRequest fetch;  // view into fetchRaw
  TrAuthRecord* serverCredentials;
  TrAuthRecord* proxyCredentials;
  TrHeader* headers;
  TrResponseNode* responses;
  uint8_t* body;  // WAP-stack modes
  uint8_t lastPartReceived;
  uint8_t indOutstanding;  // WAP-stack modes
  uint8_t headerIndSent;
  uint32_t bodyReceived;  // offset of the next 918
  uint32_t bytesCounted;
  uint32_t state;
  uint32_t savedState;
  uint32_t securityState;
  uint8_t ackWhileSuspended;
  void* methodClient;
  uint32_t bodyCapacity;
  uint32_t bodyFill;
  uint32_t bodyHanded;
  uint32_t bodyAsked;
  uint32_t responseContentLength;
  TrRequest* next;
};

struct TrDCRecord {
  uint8_t settings[kTrDcSettingsSize];
  uint32_t connectionId;
  uint8_t releasing;
  TrDCRecord* next;
};

struct TrContext;

struct TrTaskSession {
  TrContext* context;
  uint32_t requesterQueueId;
  uint32_t requesterSubId;
  uint32_t sessionId;
  WPHTTPHandle* http;  // protocol handle, HTTP modes
  void* wsp;           // protocol handle, WAP-stack modes
  CMemPool* pool;      // the context's
  CMemPool* requestPool;
  CMemPool* nodePool;
  uint32_t sessionHeaderBytes;
  uint8_t profileRaw[kTrLenProfileReq];
  TrProfileReq profile;  // view into profileRaw; profile.sessionId 0 until stored
  TrRequest* requests;
  TrRequest* responseRequest;
  TrHeader* sessionHeaders;
  uint8_t sessionHeaderFlag;
  TrAuthRecord* credentials;
  uint8_t closing;
  uint8_t indOutstanding;  // HTTP modes
  zdd_Event lowMemoryEvent;  // payload null once used
  uint32_t progress[kTrProgressWords];
  int32_t options[kTrOptionWords];
  uint32_t connectionId;
  uint8_t disconnectPending;
  uint8_t connecting;
  TrCertNode* rootCerts;
  TrCertNode* userCerts;
  TrCertNode* certParts;
  uint32_t certPartCount;
  uint8_t* suspendedState;
  uint32_t suspendedLength;
  uint32_t maxOutstanding;
  uint32_t activeRequests;
  int32_t dcError;
  uint8_t deinitialising;
  uint8_t report;
  uint8_t securityPending;
  TrTaskSession* next;
};

// Progress record words.
enum TrProgressWord : uint32_t {
  kTrPrQueue = 0, kTrPrSub, kTrPrSession, kTrPrRequest, kTrPrReceived, kTrPrSent, kTrPrToSend,
  kTrPrContentLength, kTrPrDcState, kTrPrPhase,
};

struct TrContext {
  uint32_t sessionCounter;
  TrTaskSession* sessions;
  uint8_t pollWhileOutstanding;
  uint32_t dcHandle;
  zdd_Timer* pollTimer;
  uint32_t pollPeriodMs;
  uint32_t httpChunk;
  TrTaskSession* current;
  TrDCRecord* dcRecords;
  TrCertNode* rootCerts;
  TrCertNode* userCerts;
  uint32_t tickBudgetSeconds;
  CMemPool* pool;
};

// Traces of the transport go through this, under its module id.
#define TR_LOG(level, ...) zdd_Log((level), kTrLogModule, TR_SOURCE, __LINE__, __VA_ARGS__)

// ---- Sessions, requests, responses, headers, credentials, certificates, events (tr_utils).
int32_t trCreateSession(TrContext* context, uint32_t queueId, uint32_t subId, TrTaskSession** out);
TrTaskSession* trFindSession(TrContext* context, uint32_t sessionId);
int32_t trRemoveSession(TrContext* context, uint32_t sessionId);
void trDeleteSession(CMemPool* pool, TrTaskSession* session);
void trDeleteAllSessions(TrContext* context);
int32_t trEventSend(TrTaskSession* session, uint32_t queueId, uint32_t subId, uint32_t eventId,
                    const void* payload, uint32_t length);
int32_t trPostLowMemory(TrTaskSession* session);
int32_t trReserveLowMemoryEvent(TrTaskSession* session, uint32_t queueId, uint32_t subId);
int32_t trSendProgress(TrTaskSession* session, uint32_t requestId);
int32_t trSendRequestProgress(TrTaskSession* session, TrRequest* request, uint8_t flag);
int32_t trSendSessionStatus(TrTaskSession* session, uint32_t queueId, uint32_t subId,
                            uint32_t eventId, uint32_t sessionId, int32_t status);
int32_t trSendRequestStatus(TrTaskSession* session, uint32_t queueId, uint32_t subId,
                            uint32_t eventId, uint32_t sessionId, uint32_t requestId,
                            int32_t status);
void trSetState(TrRequest* request, uint32_t state);

int32_t trCreateRequest(TrTaskSession* session, const uint8_t* payload, uint32_t length,
                        TrRequest** out);
TrRequest* trFindRequest(TrTaskSession* session, uint32_t requestId);
TrRequest* trFindRequestByStackHandle(TrTaskSession* session, void* handle);
int32_t trDeleteRequest(TrContext* context, TrTaskSession* session, uint32_t requestId);
void trFreeRequest(TrTaskSession* session, TrRequest* request);
void trDeleteAllRequests(TrTaskSession* session, uint8_t notify);
int32_t trStopRequests(TrContext* context, TrTaskSession* session, uint8_t all, uint32_t requestId);
int32_t trHasOtherActiveRequest(TrTaskSession* session, TrRequest* request);
void trStopPollTimerIfIdle(TrContext* context);

int32_t trAddResponse(TrRequest* request, const TrResponse* response, CMemPool* pool,
                      CMemPool* nodePool);
int32_t trRemoveResponse(TrRequest* request, CMemPool* pool, CMemPool* nodePool,
                         TrResponseNode* node);
void trFreeResponse(CMemPool* pool, TrResponse* response);
void trFreeResponses(CMemPool* pool, CMemPool* nodePool, TrRequest* request);

int32_t trAddRequestHeader(CMemPool* pool, TrRequest* request, const char* firstText,
                           const char* name, const char* value, uint32_t valueLength);
int32_t trAddSessionHeader(TrTaskSession* session, const char* firstText, const char* name,
                           const char* value, uint32_t valueLength);
void trFreeHeaders(CMemPool* pool, TrHeader* list);
int32_t trCopyAuthRecord(CMemPool* pool, const uint8_t* payload, uint32_t length, TrAuthRecord** out);
void trFreeAuthRecord(CMemPool* pool, TrAuthRecord* record);
int32_t trStoreAuthRecord(TrTaskSession* session, const TrFetchUrlRequest* fetch,
                          const TrAuthRecord* credentials);
const TrAuthRecord* trFindAuthRecord(TrTaskSession* session, const TrFetchUrlRequest* fetch);
int32_t trMatchDomain(CMemPool* pool, const char* domain, const char* host, uint32_t hostLength);
int32_t trClearAuthList(TrTaskSession* session);
int32_t trClearAuthTarget(TrTaskSession* session, uint32_t target);
// The host part of a URL (between "://" and the next "/", without user:password).
void trUrlHost(const char* url, uint32_t urlLength, const char** outHost, uint32_t* outLength);

int32_t trAddRootCertificate(TrContext* context, TrTaskSession* session, const TrRootCertReq* req,
                             uint8_t global);
int32_t trAddUserCertificate(TrContext* context, TrTaskSession* session, const TrUserCertReq* req,
                             uint8_t global);
int32_t trClearCertificates(CMemPool* pool, TrCertNode** list);
int32_t trLoadCertificateFiles(TrTaskSession* session);

// Header sets: `add` hands each header to the session's stack.
using TrHeaderSink = int32_t (*)(TrTaskSession* session, uint32_t which, uint32_t kind,
                                 const char* name, const char* value);
int32_t trGetGenericHeader(TrTaskSession* session, TrHeaderSink add);
int32_t trGetUserValues(TrTaskSession* session, uint32_t which, uint8_t wsp, TrHeaderSink add);
int32_t trGetAcceptValues(TrTaskSession* session, uint32_t which, uint8_t wsp, uint32_t kind,
                          TrHeaderSink add);

// ---- Fetch requests and indications (tr_fetch).
void trHandleFetchUrlRequest(TrContext* context, zdd_Event* event);
void trHandleFetchHeaderRequest(TrContext* context, zdd_Event* event);
void trHandleFetchAuthHeaderRequest(TrContext* context, zdd_Event* event);
void trHandleUserDataResponse(TrContext* context, zdd_Event* event);
void trHandleFetchHeaderResponse(TrContext* context, zdd_Event* event);
void trHandleFetchUrlResponse(TrContext* context, zdd_Event* event);
void trHandleFetchStopRequest(TrContext* context, zdd_Event* event);
void trHandleFetchStopAllRequest(TrContext* context, zdd_Event* event);
int32_t trSendHeaderInd(TrTaskSession* session, uint32_t requestId, const uint8_t* headers,
                        uint32_t headerLength, uint32_t totalLength, uint32_t status,
                        const char* contentType, uint8_t flag);
int32_t trSendFetchUrlInd(TrTaskSession* session, uint32_t requestId, const uint8_t* data,
                          uint32_t dataLength, uint32_t status, const char* contentType,
                          uint8_t moreParts);
int32_t trSendFetchError(TrTaskSession* session, TrRequest* request, int32_t code);
int32_t trSendFetchErrorByID(TrTaskSession* session, uint32_t requestId, int32_t code);
int32_t trSendFetchErrorForAllRequests(TrTaskSession* session, int32_t code);
int32_t trSendUserDataRequest(TrContext* context, TrTaskSession* session, TrRequest* request);
uint32_t trMapStatusCode(uint32_t code, uint8_t wsp);

// ---- The request engine (tr_process).
int32_t trInitFetch(TrContext* context, TrTaskSession* session, TrRequest* request);
void trFetchTimerCallback(void* context, zdd_Timer* timer);
void trProcessCallback(TrContext* context, zdd_Event* event);
void trCheckNextRequest(TrContext* context, TrTaskSession* first);
int32_t trSendData(TrContext* context, TrTaskSession* session, TrRequest* request);
int32_t trCheckUserData(TrContext* context, TrTaskSession* session, TrRequest* request,
                        int32_t status);
int32_t trReceiveResponse(TrContext* context, TrTaskSession* session, TrRequest* request);
int32_t trDeleteTransaction(TrTaskSession* session, TrRequest* request);
int32_t trDeInitConnection(TrContext* context, TrTaskSession* session, uint8_t full,
                           uint8_t suspended);
int32_t trDeInitialize(TrContext* context, TrTaskSession* session, uint8_t report);
int32_t trSetStackOptions(TrTaskSession* session, const int32_t* options);
int32_t trProcessResponse(TrTaskSession* session, TrRequest* request, const TrResponse* part,
                          uint8_t last);
int32_t trSendNextInd(TrContext* context, TrTaskSession* session, TrRequest* request,
                      uint8_t afterHeader);
int32_t trSendMoreData(TrContext* context, TrTaskSession* session, TrRequest* request,
                       const TrUserDataResp* piece);
// The indication-outstanding flag of a request: its own in the WAP-stack modes, the session's
// in the HTTP modes.
uint8_t* trOutstandingFlag(TrTaskSession* session, TrRequest* request);

// ---- The data connection (tr_connect, tr_dcutils).
int32_t trDCInitialize(TrContext* context);
void trDCDeInitialize(TrContext* context);
int32_t trDCConnect(TrContext* context, TrTaskSession* session, TrRequest* request);
int32_t trDCProcessConnect(TrContext* context, TrTaskSession* session, TrRequest* request);
int32_t trDCDisconnect(TrContext* context, TrTaskSession* session);
int32_t trDCCheckDisconnect(TrContext* context, TrTaskSession* session);
void trDCDisconnectRequestOf(TrContext* context, uint32_t connectionId);
void trDCHandleDisconnectResponse(TrContext* context, uint32_t connectionId);
void trDCProcessDisconnectResponse(TrContext* context, TrTaskSession* session);
int32_t trDCDisconnectConnection(TrContext* context, TrTaskSession* session, TrDCRecord* record,
                                 uint8_t cancel);
int32_t trDCCheckAvailable(TrContext* context, TrTaskSession* session, TrRequest* request);
int32_t trDCCompareSettings(const uint8_t* a, const uint8_t* b);
int32_t trDCAddConnection(const uint8_t* settings, uint32_t connectionId, TrContext* context);
TrDCRecord* trDCFindConnection(TrContext* context, const uint8_t* settings);
void trDCRemoveConnection(uint32_t connectionId, TrContext* context);
TrTaskSession* trDCFindSession(TrContext* context, uint32_t connectionId);
// The settings block of the session's stored profile.
const uint8_t* trDCSettings(const TrTaskSession* session);

// ---- Session-level handlers (tr_handle).
void trHandleInitializeRequest(TrContext* context, zdd_Event* event);
void trHandleDeInitializeRequest(TrContext* context, zdd_Event* event);
void trHandleDisconnectRequest(TrContext* context, zdd_Event* event);
void trHandleProfileRequest(TrContext* context, zdd_Event* event);
void trHandleSessionHeaderRequest(TrContext* context, zdd_Event* event);
void trClearAuthHeaderRequest(TrContext* context, zdd_Event* event);
void trHandleAddRootCertificate(TrContext* context, zdd_Event* event);
void trHandleAddUserCertificate(TrContext* context, zdd_Event* event);
void trHandleClearRootCertificate(TrContext* context, zdd_Event* event);
void trHandleClearUserCertificate(TrContext* context, zdd_Event* event);
void trHandleSetOptionValue(TrContext* context, zdd_Event* event);
void trHandleSecurityIndicationResp(TrContext* context, zdd_Event* event);
void trHandleCertificateMoreRequest(TrContext* context, zdd_Event* event);
void trHandleSecurityFailureResp(TrContext* context, zdd_Event* event);
void trHandleSocketRequest(TrContext* context, zdd_Event* event);
void trHandleDNSEvent(TrContext* context, zdd_Event* event);
void trHandleDataConnection(TrContext* context, zdd_Event* event);
void trHandleSuspendSessionRequest(TrContext* context, zdd_Event* event);
void trHandleResumeSessionRequest(TrContext* context, zdd_Event* event);
void trHandleSuspendFetchRequest(TrContext* context, zdd_Event* event);
void trHandleResumeFetchRequest(TrContext* context, zdd_Event* event);
void trHandleDisconnectError(TrContext* context, TrTaskSession* session);

// ---- The HTTP adapter (tr_httpprocess).
int32_t trInitWPHTTPFetch(TrContext* context, TrTaskSession* session, TrRequest* request);
int32_t trWPHTTPReceiveResponse(TrContext* context, TrTaskSession* session);
int32_t trProcessWPHTTPResponse(TrTaskSession* session, const WPHTTPResponsePart* part,
                                uint8_t last);
// 1 when the HTTP client holds received, unprocessed bytes for the request.
bool trHttpHasPendingData(TrTaskSession* session, TrRequest* request);

// ---- The WAP-stack adapter (tr_wspprocess).
int32_t trInitWSPFetch(TrContext* context, TrTaskSession* session, TrRequest* request, uint8_t mode);
int32_t trWSPPollConnect(TrTaskSession* session, TrRequest* request);
// Hands the request's method to the stack (first send, a repeated send, or after its body).
int32_t trWSPSendMethod(TrTaskSession* session, TrRequest* request);
int32_t trWSPReceiveResponse(TrTaskSession* session, TrRequest* request);
int32_t trWSPAbortMethod(TrTaskSession* session, TrRequest* request);
// Frees the method clients, disconnects and destroys the session's client.
void trWSPCloseConnection(TrTaskSession* session);
int32_t trWSPSetOptions(TrTaskSession* session, const int32_t* options);
// Byte counts of the request's method (or of the session's client).
void trWSPTransferCounts(TrTaskSession* session, TrRequest* request, uint32_t* sent, uint32_t* received);
// Socket and name-resolution events of the WAP-stack modes.
bool trWSPOwnsSocket(TrTaskSession* session, uint32_t socket);
void trWSPPutDatagram(TrTaskSession* session, const TrSocketEvent* event);
// The gateway's name was resolved: the client takes the address and connects.
int32_t trWSPSetGateway(TrTaskSession* session, const char* dotted);
