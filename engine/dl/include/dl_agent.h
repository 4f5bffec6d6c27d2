// The download agent: OMA downloads driven by a download descriptor.
//
// The agent owns no network access and no user interface. Every fetch,
// question and result goes to the application through one callback with
// numbered codes (DlCallbackCode); the application starts the fetches the
// agent asks for and feeds their responses back through dlHandleEvent as
// events 5, 6 and 7, naming the descriptor of the callback that asked.
//
// A download runs: descriptor parsed -> size check -> type check, newest
// declared type first -> info page -> icon -> confirmation -> media object
// (fetched, or taken from the multipart body that brought the descriptor)
// -> install-notify report -> finished, and then the descriptor's next URL
// is offered. Any step can jump to finishing with an install-notify status.
// A callback answered with kDlStopped leaves the download waiting where it
// stands; the application continues it later with the event that the answer
// would have been (events 0-4).
//
// A fetch's response is acted on as a whole: a header that ends the fetch
// (an error status, a 401 that asks for credentials, a redirect) takes
// effect at the end of that response's body, so the pieces of one fetch are
// never taken for those of the next.
//
// Callbacks must not destroy the agent. UI thread only.
#pragma once

#include <cstdint>

#include "cutils_mem.h"
#include "mime_msg.h"
#include "zdi_communicator.h"

// ---- Result codes of the download agent (family 0xB01).
inline constexpr int32_t kDlWrongContentType = -0xB0101;  // -721153 neither a descriptor nor multipart
inline constexpr int32_t kDlBadDescriptor = -0xB0102;     // -721154 missing input, bad descriptor, no such part
inline constexpr int32_t kDlTypeRefused = -0xB0103;       // -721155 media type not acceptable
inline constexpr int32_t kDlStopped = -0xB0104;           // -721156 the application holds the download
inline constexpr int32_t kDlUnknownStatus = -0xB0105;     // -721157 also a body that could not be handled
inline constexpr int32_t kDlNoRoom = -0xB0106;            // -721158 no room for the declared size
inline constexpr int32_t kDlAuthFailed = -0xB0107;        // -721159 credentials used up
inline constexpr int32_t kDlNotifyNotAnswered = -0xB0108; // -721160 report not answered with 200 or 204
inline constexpr int32_t kDlBadVersion = -0xB0109;        // -721161 DDVersion other than 1.x
// Borrowed codes.
inline constexpr int32_t kDlBadArgument = -0xA0C06;
inline constexpr int32_t kDlOutOfMemory = -0xA0C08;
inline constexpr int32_t kDlUserStopped = -0xA0C0E;       // the common family's stopped operation
inline constexpr int32_t kDlFetchFailed = -0xA0808;       // an object fetch that brought no object

inline constexpr uint32_t kDlLogModule = 0xB0100;

// ---- Install-notify status codes.
inline constexpr uint32_t kDlStatusSuccess = 900;
inline constexpr uint32_t kDlStatusNoMemory = 901;
inline constexpr uint32_t kDlStatusUserCancelled = 902;
inline constexpr uint32_t kDlStatusLossOfService = 903;
inline constexpr uint32_t kDlStatusMismatch = 904;
inline constexpr uint32_t kDlStatusInvalidDescriptor = 905;
inline constexpr uint32_t kDlStatusInvalidVersion = 951;
inline constexpr uint32_t kDlStatusDeviceAborted = 952;
inline constexpr uint32_t kDlStatusNotAcceptable = 953;
inline constexpr uint32_t kDlStatusLoaderError = 954;

// ---- Limits on outside input.
// An info page or icon is kept in memory until the confirmation; one larger
// than this (announced or received) counts as a failed side fetch, so a
// server cannot make the agent hold an unbounded response.
inline constexpr uint32_t kDlSideResponseMax = 256 * 1024;
// Credentials handed to a fetch: the shell's dialog keeps 255 units each.
inline constexpr uint32_t kDlCredentialUnits = 256;

// ---- Content types.
inline constexpr const char* kDlDescriptorType = "application/vnd.oma.dd+xml";
inline constexpr const char* kDlWspMultipartType = "application/vnd.wap.multipart.related";

// ---- Callback codes and their records.
enum DlCallbackCode : int32_t {
  kDlCbFetch = 0,          // DlFetchRequest
  kDlCbConfirm = 1,        // DlConfirmation
  kDlCbFailed = 2,         // DlFailure
  kDlCbNextUrl = 3,        // DlNextUrl
  kDlCbCredentials = 4,    // DlCredentials, for the application to fill
  kDlCbSizeCheck = 5,      // DlSizeCheck
  kDlCbTypeCheck = 6,      // DlTypeCheck
  kDlCbObjectHeader = 7,   // CommHeaderInfo
  kDlCbObjectPiece = 8,    // CommBodyInfo
  kDlCbObjectFailed = 9,   // DlObjectFailure
  kDlCbSucceeded = 10,     // DlSuccess
};

struct DlCredentials {
  char16_t user[kDlCredentialUnits];
  char16_t password[kDlCredentialUnits];
  int32_t error;  // non-zero: the user cancelled
};

struct DlFetchRequest {
  const char16_t* url;
  const uint8_t* body;  // the install-notify report, else null
  uint32_t bodyLength;
  uint32_t reserved;    // 0
  const DlCredentials* credentials;  // a retry after a 401, else null
};

struct DlAttributes;
struct DlConfirmation {
  const DlAttributes* attributes;
  const uint8_t* icon;
  uint32_t iconLength;
  const char* iconType;
  int32_t answer;  // set by the application: 0 start, non-zero cancel
};

struct DlFailure {
  int32_t error;
  uint32_t httpStatus;
  uint32_t one;  // always 1
};

struct DlNextUrl {
  const char16_t* url;
};

struct DlSizeCheck {
  int32_t size;
};

struct DlTypeCheck {
  const char* type;
};

struct DlObjectFailure {
  int32_t error;
  const char16_t* url;
};

struct DlSuccess {
  int32_t notifyError;  // 0, or kDlNotifyNotAnswered
};

// ---- Events of dlHandleEvent and their data.
enum DlEvent : uint32_t {
  kDlEvObjectResult = 0,   // const int32_t*: result of storing the object (0 success)
  kDlEvCredentials = 1,    // const DlCredentials*
  kDlEvSizeAnswer = 2,     // const int32_t*: 0 there is room
  kDlEvTypeAnswer = 3,     // const int32_t*: 0 accepted
  kDlEvConfirmAnswer = 4,  // const int32_t*: 0 start
  kDlEvHeader = 5,         // const CommHeaderInfo*
  kDlEvBody = 6,           // const CommBodyInfo*
  kDlEvFetchFailed = 7,    // const DlFetchFailure*
};

struct DlFetchFailure {
  uint32_t requestId;
  const char16_t* url;
  int32_t error;
};

// ---- Records.
struct DlDescriptor;
using DlCallback = int32_t (*)(void* context, DlDescriptor* descriptor, int32_t code, void* data);

struct DlTypeNode {
  char* type;
  DlTypeNode* next;
};

struct DlAttributes {
  char16_t* objectUri;
  char16_t* installNotifyUri;
  char16_t* nextUrl;
  char16_t* ddVersion;
  char16_t* name;
  char16_t* description;
  char16_t* vendor;
  char16_t* infoUrl;
  char16_t* iconUri;
  char16_t* installParam;
  int32_t size;
  DlTypeNode* types;  // newest first: the last "type" of the document leads
};

// The icon or info page being collected.
struct DlSideResponse {
  char* contentType;
  uint8_t* body;      // one spare zero byte after the received bytes
  uint32_t expected;  // announced length, 0 unknown
  uint32_t received;
  uint32_t capacity;
  uint32_t status;
  uint8_t complete;
};

// Descriptor states.
inline constexpr uint32_t kDlStateObject = 0;
inline constexpr uint32_t kDlStateIcon = 1;
inline constexpr uint32_t kDlStateInfo = 2;
inline constexpr uint32_t kDlStateReportSent = 3;
inline constexpr uint32_t kDlStateFinished = 4;

inline constexpr uint32_t kDlKindDescriptor = 0;
inline constexpr uint32_t kDlKindMultipart = 1;

inline constexpr uint32_t kDlPartsText = 0;
inline constexpr uint32_t kDlPartsWsp = 1;

struct DlDescriptor {
  uint8_t fetchEnded;    // the current fetch ended without a usable result
  uint8_t objectStored;  // the object was handed over completely
  char16_t* descriptorUrl;
  char16_t* requestUrl;  // resolved address of the current fetch
  char16_t* ownedText[2];  // released with the descriptor; left empty
  uint8_t* requestBody;  // the install-notify report while it is being sent
  uint32_t requestBodyLength;
  uint8_t* multipartBody;  // kind 1: the agent's copy of the body
  uint32_t multipartLength;
  uint32_t attempts;     // 401 rounds of the current fetch
  uint32_t httpStatus;   // of the last response
  uint32_t typeIndex;    // the declared type offered next (the accepted one after the check)
  int32_t error;
  uint32_t state;        // kDlState...
  uint32_t kind;         // kDlKind...
  uint32_t notifyStatus; // 900-954
  DlAttributes attributes;
  MimePart* parts;
  uint32_t partsKind;    // kDlParts...
  DlSideResponse side;
  // What the agent waits for, the action due at the end of the current
  // response, the Location that action follows and the redirects in a row.
  uint32_t step;
  uint32_t endAction;
  char16_t* location;
  uint32_t redirects;
  DlDescriptor* next;
};

struct DlAgent {
  DlCallback callback;
  void* callbackContext;
  MemContext* mem;
  DlDescriptor* first;  // downloads in progress, newest first
};

// What dlStartDownload is given.
struct DlContent {
  const char16_t* url;
  const uint8_t* data;
  uint32_t length;
  const char* contentType;
};

// ---- Interface.
int32_t dlCreateAgent(DlCallback callback, void* callbackContext, MemContext* mem, DlAgent** outAgent);
// 0 with the new descriptor in *outDescriptor (null when the download already
// ended; a descriptor that fails to parse is recorded, finished with its
// status, and the call still gives 0), or the application's non-zero answer
// to the size check; kDlBadDescriptor for a record without URL, data or type;
// kDlWrongContentType; the multipart layer's code when the body cannot be split.
int32_t dlStartDownload(DlAgent* agent, const DlContent* content, DlDescriptor** outDescriptor);
// kDlBadArgument for a descriptor not in the agent's list, missing data, or
// an event that the download does not wait for (nothing changes then).
int32_t dlHandleEvent(DlAgent* agent, uint32_t event, DlDescriptor* descriptor, const void* data);
int32_t dlDestroyAgent(DlAgent* agent);

// The text of an install-notify status ("Success" for 900); kDlUnknownStatus
// and null for any other code.
int32_t dlStatusText(uint32_t status, const char** outText);
