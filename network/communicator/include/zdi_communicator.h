// The communicator: the engine's side of the transport channel, on the UI
// thread. It turns zdi_Communication calls into request events for the
// transport task's queue, keeps a copy of every fetch until the engine
// deletes it, feeds a held fetch's parts one at a time (URL, credentials,
// request headers), answers the transport's requests for body data, and
// turns replies and indications into calls of one client callback.
#pragma once

#include <cstdint>
#include <cstdio>

#include "cutils_charset.h"
#include "cutils_mem.h"
#include "cutils_nvlist.h"
#include "tr_events.h"
#include "zdd_file.h"
#include "zdd_queue.h"

// Status codes (the communicator's callers see the porting family's codes).
inline constexpr int32_t kCommErrNotSupported = -0xA0C05;  // -658437
inline constexpr int32_t kCommErrBadArgument = -0xA0C06;   // -658438
inline constexpr int32_t kCommErrOutOfMemory = -0xA0C08;   // -658440
inline constexpr int32_t kCommErrUnknownRequest = -0xA0C09;  // -658441
inline constexpr int32_t kCommErrFileOpen = -0xA0507;      // body file cannot be opened
inline constexpr int32_t kCommErrFileRead = -0xA050C;      // body file cannot be read
// The WAP stack's code for a WSP session that the gateway disconnected:
// the one status a request is retried for.
inline constexpr int32_t kCommWspDisconnected = -0x90213;  // -590355

// Log module of the communicator.
inline constexpr uint32_t kCommLogModule = 0x10700;

// Session states.
inline constexpr uint32_t kCommSessionReady = 0;
inline constexpr uint32_t kCommSessionInitialising = 1;
inline constexpr uint32_t kCommSessionOpen = 2;
inline constexpr uint32_t kCommSessionProfileSent = 3;
inline constexpr uint32_t kCommSessionRootCertSent = 4;
inline constexpr uint32_t kCommSessionUserCertSent = 5;

// Request states.
inline constexpr uint32_t kCommRequestQueued = 0;
inline constexpr uint32_t kCommRequestUrlSent = 1;
inline constexpr uint32_t kCommRequestPartSent = 2;
inline constexpr uint32_t kCommRequestAccepted = 3;
inline constexpr uint32_t kCommRequestFinished = 5;
// The transport task holds at most this many fetches of a session and refuses
// more as out of memory; the communicator keeps the rest queued (state 0)
// until one of those ends.
inline constexpr uint32_t kCommMaxInTransport = 10;

// Body kind 1: the body field is the UTF-16 path of a file to send.
inline constexpr uint8_t kCommBodyFromFile = 1;
// Method flags of a fetch description (any other value: GET).
inline constexpr uint32_t kCommMethodPost = 1;
inline constexpr uint32_t kCommMethodHead = 2;
// Accept kind 5 selects no Accept list at all.
inline constexpr uint32_t kCommAcceptNone = 5;

// The callback codes (CommCallbackCode).
enum CommCallbackCode : int32_t {
  kCommCbProgress = 0,         // CommProgressInfo
  kCommCbStop = 1,             // CommStopInfo
  kCommCbStopAll = 2,          // CommStopInfo, status only
  kCommCbUserData = 3,         // CommUserDataInfo
  kCommCbHeader = 4,           // CommHeaderInfo
  kCommCbBody = 5,             // CommBodyInfo
  kCommCbResult = 6,           // CommResultInfo
  kCommCbSecurity = 8,         // CommSecurityInfo
  kCommCbSecurityFailure = 9,  // CommSecurityFailureInfo
  kCommCbCertificate = 10,     // CommCertificateInfo
};

// Operations of code 6.
inline constexpr uint32_t kCommOpInitialize = 0;
inline constexpr uint32_t kCommOpDeInitialize = 1;
inline constexpr uint32_t kCommOpDisconnect = 2;
inline constexpr uint32_t kCommOpProfile = 3;
inline constexpr uint32_t kCommOpFetch = 4;
inline constexpr uint32_t kCommOpCertificate = 5;
inline constexpr uint32_t kCommOpLowMemory = 6;

// Records handed to the callback: valid only during the call; their
// pointers point into the event payload.
struct CommProgressInfo {
  uint32_t requestId;
  uint32_t received;
  uint32_t sent;
  uint32_t contentLength;
  uint32_t toSend;
  uint32_t dcState;
  uint32_t phase;  // 0-6, every other value 7
};
struct CommStopInfo {
  uint32_t requestId;
  int32_t status;
};
struct CommUserDataInfo {
  uint32_t requestId;
  uint32_t offset;
  uint32_t wanted;
  uint8_t* buffer;     // room for `wanted` bytes
  uint32_t delivered;  // set by the callback
};
struct CommHeaderInfo {
  uint32_t requestId;
  uint32_t headerLength;
  uint32_t contentLength;
  uint32_t httpStatus;
  uint8_t wspEncoded;
  const char* contentType;
  const uint8_t* headers;
  const char16_t* url;  // the request's URL
};
struct CommBodyInfo {
  uint32_t requestId;
  uint32_t dataLength;
  uint8_t moreParts;  // 0 on the last part
  const uint8_t* data;
};
struct CommResultInfo {
  uint32_t operation;
  uint32_t requestId;  // 0 when none
  int32_t status;
};
struct CommSecurityInfo {
  uint32_t requestId;
  uint8_t firstFlag;
  uint8_t secondFlag;
  uint32_t securityClass;
  uint32_t dataLength;
  const uint8_t* data;
};
struct CommSecurityFailureInfo {
  uint32_t requestId;
  uint32_t code;
  uint32_t flag;  // 0 or 1
};
struct CommCertificateInfo {
  uint32_t word24;
  uint32_t requestId;
  uint32_t partIndex;
  uint32_t length;
  const uint8_t* data;
};

using CommCallback = int32_t (*)(void* handle, int32_t code, void* record);

// The caller's credentials of one fetch (2,564 bytes).
struct CredentialBlock {
  uint32_t scheme;  // kTrAuthBasic, kTrAuthDigest
  char16_t user[256];
  char16_t password[256];
  char domain[256];
  char realm[256];
  char nonce[256];
  char qop[256];
  char algorithm[256];
  char opaque[256];
};
static_assert(sizeof(CredentialBlock) == 2564, "the credential record of the engine");

// The connection profile (264 bytes).
struct CommProfile {
  uint32_t mode;  // 0-3
  char address[256];
  uint32_t port;
};
static_assert(sizeof(CommProfile) == 264, "the profile record of the engine");

// What the caller asks to fetch; deep-copied by zdi_CommunicationFetchRequest.
struct CommFetchInfo {
  const char16_t* url;
  uint32_t bodyLength;
  uint8_t bodyKind;  // kCommBodyFromFile: body is a UTF-16 path
  const void* body;  // bytes, path, or null (body asked of the client, code 3)
  const char* contentType;
  const CUtilsNVList* headers;
  const CredentialBlock* serverCredentials;
  const CredentialBlock* proxyCredentials;
  uint32_t methodFlag;
  uint32_t acceptKind;
};

struct CommRequest {
  char16_t* url;
  uint32_t bodyLength;
  uint8_t bodyKind;
  void* body;  // char16_t path (kind 1) or the bytes plus one zero byte
  char* contentType;
  CUtilsNVList* headers;
  CredentialBlock* serverCredentials;
  CredentialBlock* proxyCredentials;
  uint32_t methodFlag;
  uint32_t acceptKind;
  uint32_t headerPartIndex;
  uint32_t state;
  uint32_t requestId;
  zdd_FileSystem fileSystem;
  std::FILE* file;  // a body read from a file, open between pieces
  uint8_t fileSystemOpen;
  uint8_t retried;
  CommRequest* next;
};

// Pending items that the pump sends; filled through the Add operations.
struct CommSessionHeaderItem {
  uint8_t flag;
  char* firstText;
  char* name;
  uint8_t* value;
  uint32_t valueLength;
  CommSessionHeaderItem* next;
};
struct CommRootCertItem {
  char* name;
  uint8_t* cert;
  uint32_t certLength;
  CommRootCertItem* next;
};
struct CommUserCertItem {
  char* firstName;
  char* secondName;
  uint8_t* cert;
  uint32_t certLength;
  uint8_t* key;  // secret: wiped before it is freed
  uint32_t keyLength;
  CommUserCertItem* next;
};

struct CommSession {
  uint32_t sessionId;
  uint32_t ownQueueId;
  uint32_t ownSubId;
  uint32_t trQueueId;
  uint32_t trSubId;
  void* clientHandle;
  CommCallback callback;
  uint8_t profileDue;
  uint8_t dcSettings[kTrDcSettingsSize];
  CommProfile profile;
  CommRequest* firstRequest;
  CommRequest* lastRequest;
  CommSessionHeaderItem* sessionHeaders;
  CommRootCertItem* rootCerts;
  CommUserCertItem* userCerts;
  uint32_t state;
  CUtilsCharsetEncoder encoder;  // "utf-8", or null
  uint32_t requestCounter;
  CMemPool* pool;
  // 1 while the last part of a fetch is with the client: the transport lets
  // the request go only with the answer to that part.
  uint8_t lastPartUnanswered;
};

// The routing pair of a queue.
struct CommQueuePair {
  uint32_t queueId;
  uint32_t subId;
};

int32_t zdi_CommunicationInitialize(CommQueuePair own, CommQueuePair transport,
                                    void* clientHandle, CommCallback callback, CMemPool* pool,
                                    CommSession** outSession);
// Refused (bad argument) while 900 is unanswered; otherwise posts 902 and
// releases the session whatever the post returned.
int32_t zdi_CommunicationDeInitialize(CommSession* session);
int32_t zdi_CommunicationSetProfile(CommSession* session, const CommProfile* profile);
int32_t zdi_CommunicationFetchRequest(CommSession* session, const CommFetchInfo* info,
                                      uint32_t* outRequestId);
CommRequest* zdi_CommunicationGetRequest(CommSession* session, uint32_t requestId);
int32_t zdi_CommunicationDeleteRequest(CommSession* session, uint32_t requestId);
int32_t zdi_CommunicationStopRequest(CommSession* session, uint32_t requestId);
int32_t zdi_CommunicationStopAllRequests(CommSession* session);
int32_t zdi_CommunicationSuspendFetch(CommSession* session, uint32_t requestId);
int32_t zdi_CommunicationSecurityIndResponse(CommSession* session, uint8_t answer);
int32_t zdi_CommunicationSecurityFailureResponse(CommSession* session, uint8_t answer);
// Takes one record that came from the transport: dispatches it, frees its
// payload, returns the handler's status.
int32_t zdi_CommunicationEventHandler(CommSession* session, zdd_Event* event);

// The pending lists. Nothing in the browser fills them today; they copy
// their arguments, queue them and run the pump (session headers go out in
// state 2, certificates in state 0).
int32_t zdi_CommunicationAddSessionHeader(CommSession* session, uint8_t flag,
                                          const char* firstText, const char* name,
                                          const uint8_t* value, uint32_t valueLength);
int32_t zdi_CommunicationAddRootCertificate(CommSession* session, const char* name,
                                            const uint8_t* cert, uint32_t certLength);
int32_t zdi_CommunicationAddUserCertificate(CommSession* session, const char* firstName,
                                            const char* secondName, const uint8_t* cert,
                                            uint32_t certLength, const uint8_t* key,
                                            uint32_t keyLength);
