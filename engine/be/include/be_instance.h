// The engine instance: the one object through which the shell drives the
// engine services. It owns the memory pool, the communicator session, the
// cache, cookie and history stores and the display engines, keeps every
// outstanding fetch as a BeRequest, and routes the shell's and the main
// loop's events (BeEventCode) to the display engine or to the fetch code.
// Everything answers the shell through one UI callback with BeAppEvent codes.
// UI thread only.
#pragma once

#include <cstdint>
#include <cstdio>

#include "app_context.h"
#include "cookie.h"
#include "cutils_inflate.h"
#include "cutils_mem.h"
#include "cutils_nvlist.h"
#include "de_context.h"
#include "history.h"
#include "zdd_file.h"
#include "zdd_mmi.h"
#include "zdd_timerapi.h"
#include "zdi_cache.h"
#include "zdi_communicator.h"

struct DeRequestInfo;
struct HttpHeaderBlock;
struct WspHeaderBlock;

// ---- Result codes of the engine for the shell (family 0x206).
inline constexpr int32_t kBeOk = 0;
inline constexpr int32_t kBeContentRefused = -0x20601;    // -132609, from -0x20203
inline constexpr int32_t kBeContentTooLarge = -0x20603;   // -132611, from -0x20205
inline constexpr int32_t kBeDeCode06 = -0x20604;          // -132612, from -0x20206
inline constexpr int32_t kBeTooManyRedirects = -0x20605;  // -132613, from -0x2020D
inline constexpr int32_t kBeHistoryFailed = -0x20606;     // -132614, from -0x20217
inline constexpr int32_t kBeDeCode18 = -0x20607;          // -132615, from -0x20218
inline constexpr int32_t kBeHttpError = -0x20608;         // -132616, from -0x2020E
inline constexpr int32_t kBeEmptyContent = -0x20609;      // -132617, from -0x2020F
inline constexpr int32_t kBeContinuesLater = -0x2060A;    // -132618
inline constexpr int32_t kBeServedFromCache = -0x2060B;   // -132619
// The porting layer's codes the engine answers with.
inline constexpr int32_t kBeNotSupported = -0xA0C05;
inline constexpr int32_t kBeBadArgument = -0xA0C06;
inline constexpr int32_t kBeOutOfMemory = -0xA0C08;
inline constexpr int32_t kBeBufferTooShort = -0xA0C03;
inline constexpr int32_t kBeStopped = -0xA0C0E;
inline constexpr int32_t kBeAnswerLater = -0xA0C11;
// The transport's "nothing to stop".
inline constexpr int32_t kBeTrNothingToStop = -0x90114;

inline constexpr uint32_t kBeLogModule = 0x20600;

// ---- BeEventCode: what the shell and the main loop hand to beHandleEvent.
inline constexpr uint32_t kBeEventKeyFirst = 1100;      // DeEventId 0-11
inline constexpr uint32_t kBeEventKeyLast = 1111;
inline constexpr uint32_t kBeEventPageFirst = 1112;     // DeEventId 14-27
inline constexpr uint32_t kBeEventPageLast = 1125;
inline constexpr uint32_t kBeEventClearCaches = 1126;
inline constexpr uint32_t kBeEventClearCookies = 1127;
inline constexpr uint32_t kBeEventNothing = 1128;
inline constexpr uint32_t kBeEventTransport = 1129;
inline constexpr uint32_t kBeEventCachedContent = 1130;
inline constexpr uint32_t kBeEventCachedAppContent = 1131;
inline constexpr uint32_t kBeEventFilePiece = 1132;
inline constexpr uint32_t kBeEventScriptConfirm = 1133;  // DeEventId 33
inline constexpr uint32_t kBeEventDrmFirst = 1134;       // DeEventId 30-32
inline constexpr uint32_t kBeEventDrmLast = 1136;
inline constexpr uint32_t kBeEventAnswerFirst = 1137;    // DeEventId 34-38
inline constexpr uint32_t kBeEventAnswerLast = 1141;

// ---- BeAppEvent: the codes of the shell's UI callback.
enum BeAppEvent : int32_t {
  kBeAppFocus = 0,
  kBeAppDeckWithoutDo = 1,
  kBeAppUnraised = 5,  // forwarded from DeAppEvent 8
  kBeAppLoadingStarted = 10,
  kBeAppEndOfPage = 11,
  kBeAppLoadingUrl = 12,
  kBeAppResponseInfo = 13,
  kBeAppPageIcon = 17,  // the address of the page's icon (UTF-16)
  kBeAppAuthChallenge = 18,       // DeAuthChallengeRecord, a server's 401
  kBeAppProxyAuthChallenge = 19,  // DeAuthChallengeRecord, a proxy's 407
  kBeAppProgress = 20,
  kBeAppDataConnProgress = 21,
  kBeAppError = 29,
  kBeAppSecurity = 30,
  kBeAppUnfetchedScheme = 31,
  kBeAppContentForShell = 32,
  kBeAppAppRequestContent = 33,
  kBeAppFormSubmitted = 34,  // DeSubmitNotify; non-zero stops the submission
};

using BeUiCallback = int32_t (*)(void* context, zdd_MMIHandle ownerWindow, int32_t event,
                                 void* data);

// Data of BeAppEvent 21.
struct BeDataConnProgress {
  uint32_t value;
  uint32_t stage;  // 0-7
};
// Data of BeAppEvent 29.
struct BeErrorReport {
  int32_t code;
  uint32_t detail;
};
// Data of BeAppEvent 31.
struct BeUnfetchedScheme {
  char16_t* url;
  uintptr_t target;
};

// Data of BeAppEvent 32 and 33.
inline constexpr uint32_t kBeAppPartHeaders = 0;
inline constexpr uint32_t kBeAppPartBody = 1;
inline constexpr uint32_t kBeAppPartEnd = 2;
struct BeAppContent {
  uint32_t requestId;
  uint32_t part;  // kBeAppPart...
  int32_t code;
  // Part 0.
  uint32_t headerLength;
  uint32_t contentLength;
  uint32_t httpStatus;
  uint8_t wspHeaders;
  const char* contentType;
  const uint8_t* headers;
  const char16_t* url;
  // Part 1.
  uint32_t dataLength;
  uint8_t moreData;
  const uint8_t* data;
};

inline BeAppContent beAppPart(uint32_t requestId, uint32_t part, int32_t code) {
  BeAppContent c{};
  c.requestId = requestId;
  c.part = part;
  c.code = code;
  return c;
}

// The shell's fetch description.
struct BeFetchInfo {
  char16_t* url;
  DePostData* postData;
  AuthCredentialRecord* credentials;
  AuthCredentialRecord* proxyCredentials;
  CUtilsNVList* headers;
  uint8_t reload;
};

// The shell's credentials dialog record (AuthCredentialRecord) is the
// display engine's shared record, in de_context.h.

// Option 12 of beSetOption.
struct BeCacheSettings {
  uint8_t generalOn;
  uint8_t operatorOn;
  uint32_t generalSize;
  uint32_t operatorSize;
};

// Sources of a BeRequest.
inline constexpr uint32_t kBeSourceFile = 0;
inline constexpr uint32_t kBeSourceCache = 1;
inline constexpr uint32_t kBeSourceNetwork = 2;

// A cached copy that waits for the answer to its conditional request.
struct BeRevalidation {
  CacheRetrieval* retrieval;
  uint8_t wspHeaders;
  char* contentType;
  uint32_t contentLength;
  uint32_t cacheId;
  char* url;  // UTF-8 key of the stored page, for renewing it
};

// The header parser that made a response's list.
struct BeHeaderParser {
  HttpHeaderBlock* http;
  WspHeaderBlock* wsp;
};

struct BeRequest {
  uint32_t requestId;
  zdd_MMIHandle ownerWindow;
  char16_t* url;  // the display engine's block, not copied
  uint32_t contentLength;
  uint32_t httpStatus;
  uint32_t pieceLength;
  uint8_t* pieceData;
  char* contentType;
  CUtilsNVList* headers;
  uint8_t* rawHeaders;
  uint32_t rawHeaderLength;
  uint8_t forShell;
  uint8_t wspHeaders;
  uint8_t firstPartDelivered;
  uint8_t finished;
  BeHeaderParser parser;
  uint32_t source;
  uint32_t kind;
  CacheRetrieval* retrieval;
  CacheAddHandle* addHandle;
  uint8_t topLevelPage;
  // The display engine handed its page's address block over with the request;
  // it goes back with the answer.
  uint8_t urlHandedOver;
  uint32_t responseDate;
  BeRevalidation* revalidation;
  uint32_t cacheable;
  uint32_t size;
  CUtilsInflater* inflater;
  // A local file: open until its last piece is read.
  std::FILE* file;
  uint32_t fileSize;
  uint32_t bytesRead;
  BeRequest* next;
};

struct BeAppRequestNode {
  uint32_t requestId;
  BeAppRequestNode* next;
};

struct BeDisplayEngineNode {
  DeContext* context;
  zdd_MMIHandle ownerWindow;
  BeDisplayEngineNode* next;
};

// A timer the engine armed for a display engine; it dies with its engine.
struct BeDeTimer {
  zdd_Timer* timer;
  DeContext* context;
  BeDeTimer* next;
};

// Data of BeAppEvent 30: what the shell is asked about security.
inline constexpr uint32_t kBeSecurityCrossing = 0;      // detail: uint32_t, 1 leaving "https", 0 entering
inline constexpr uint32_t kBeSecurityIndication = 1;    // detail: BeSecurityInfo
inline constexpr uint32_t kBeSecurityFailure = 2;       // detail: BeSecurityFailure
inline constexpr uint32_t kBeSecurityCertificate = 3;   // detail: BeCertificateMore
inline constexpr uint32_t kBeSecuritySecureItem = 4;    // a secure item on an insecure page
inline constexpr uint32_t kBeSecurityInsecureItem = 5;  // an insecure item on a secure page
inline constexpr uint32_t kBeSecurityLeftSecure = 6;    // the page just left secure ground
inline constexpr uint32_t kBeSecurityInsecureForm = 7;  // form data would go without security
struct BeSecurityQuestion {
  uint32_t kind;
  const void* detail;
};
struct BeSecurityInfo {
  uint32_t requestId;
  uint8_t firstFlag;
  uint8_t secondFlag;
  uint32_t securityClass;
  uint32_t length;
  const uint8_t* data;
};
struct BeSecurityFailure {
  uint32_t code;
  uint8_t flag;
};
struct BeCertificateMore {
  uint32_t first;
  uint32_t third;
  uint32_t fourth;
  uintptr_t fifth;
};

// Per-window state: the security of its page and where the page came from.
struct BeWindowState {
  zdd_MMIHandle ownerWindow;
  uint8_t secure;
  uint8_t prompted;  // an item of the current page asked the user
  uint8_t accepted;  // and the user said yes
  uint32_t pendingKind;
  // The window's top-level page came from a local file: its own requests may
  // name local files too.
  uint8_t localPage;
  BeWindowState* next;
};

// Id ranges of the three kinds of request (the communicator's own are below
// the first).
inline constexpr uint32_t kBeCacheIdFirst = 100000;
inline constexpr uint32_t kBeCacheIdLast = 199999;
inline constexpr uint32_t kBeFileIdFirst = 200000;
inline constexpr uint32_t kBeFileIdLast = 299999;

struct BeInstance {
  BeUiCallback uiCallback;
  uint32_t proxyMode;
  uint8_t securityPromptShown;
  uint8_t proxySet;  // 1 once a proxy has been handed to the session
  void* uiContext;
  MemContext* mem;
  CommSession* session;
  CacheContext* cache;
  CookieStore* cookies;
  zdd_FileSystem fileSystem;
  char16_t* historyPath;
  char16_t* cookiePath;
  HistoryStore* history;
  BeAppRequestNode* appRequests;
  BeRequest* requests;
  uint32_t nextCacheId;
  uint32_t nextFileId;
  uint32_t pageBeginTick;
  uint32_t fileReadPiece;
  uint32_t cacheReadPiece;
  BeDisplayEngineNode* currentEngine;
  BeDisplayEngineNode* engines;
  BeWindowState* windowStates;
  BeDeTimer* timers;
  // The shell's own page requests, the only other ones that may open a local
  // file: the address of its last beFetchUrl (until the next page request)
  // and any page request raised while beNavigate or beReloadPage runs.
  char16_t* shellUrl;
  uint8_t shellNavigating;
  // The transport's security indication waits for beSecurityResponse.
  uint8_t indicationOpen;
  uint8_t indicationAnswered;
};

// ---- The shell's interface.
int32_t beCreate(void* shellContext, BeUiCallback callback, const uint32_t ownQueue[2],
                 const uint32_t transportQueue[2], BeInstance** outInstance);
int32_t beDestroy(BeInstance* be);
inline constexpr int32_t kBeStoreCache = 0;
inline constexpr int32_t kBeStoreCookies = 1;
inline constexpr int32_t kBeStoreHistory = 2;
int32_t beInitStore(BeInstance* be, int32_t kind);
int32_t beCloseStore(BeInstance* be, int32_t kind);
int32_t beCreateDisplayEngine(BeInstance* be, zdd_MMIHandle ownerWindow);
int32_t beDestroyDisplayEngine(BeInstance* be, zdd_MMIHandle ownerWindow);
int32_t beSetProxy(BeInstance* be, const ProxyRecord* proxy);
int32_t beSetOption(BeInstance* be, uint32_t option, void* value);
int32_t beFetchUrl(BeInstance* be, const BeFetchInfo* info);
int32_t beStopPage(BeInstance* be);
int32_t beReloadPage(BeInstance* be);
int32_t beRedrawPage(BeInstance* be);
int32_t beNavigate(BeInstance* be, uint32_t direction);
int32_t beFindText(BeInstance* be, uint32_t operation, void* record);
int32_t beGetPageInfo(BeInstance* be, void* outInfo);
int32_t beGetFocusedControlMimeInfo(BeInstance* be, void* outInfo);
int32_t beGetFocusedLinkInfo(BeInstance* be, char16_t** outUrl);
int32_t beFreePageInfo(BeInstance* be, void* block);
int32_t beFetchAppRequest(BeInstance* be, const BeFetchInfo* info, uint32_t* outId);
int32_t beStopAppRequest(BeInstance* be, uint32_t requestId);
int32_t beSecurityResponse(BeInstance* be, uint8_t answer);
int32_t beSaveCookies(BeInstance* be);
// 1 while a request of a page, its parts or the shell is outstanding (from the call that
// starts it until its last piece or its error has been handed on), else 0.
int32_t beIsBusy(const BeInstance* be);
int32_t beGetHistory(BeInstance* be, HistoryStore** outStore);
int32_t beHandleEvent(BeInstance* be, uint32_t code, void* data);

// ---- Callbacks the engine registers.
int32_t beCommunicatorCallback(void* instance, int32_t code, void* record);
int32_t beDisplayEngineCallback(void* instance, zdd_MMIHandle ownerWindow, int32_t event,
                                void* data);
void beDeTimerExpired(void* context, zdd_Timer* timer);

// ---- Glue (the records that enter the display engine).
int32_t beSetContent(BeInstance* be, zdd_MMIHandle ownerWindow, DeResponse* response);
int32_t beSetContentMore(BeInstance* be, zdd_MMIHandle ownerWindow, DeContentMore* more);
int32_t beHandleDeErrCode(BeInstance* be, zdd_MMIHandle ownerWindow, int32_t code,
                          uint32_t status);

// ---- Response helpers with no state (also the fuzz targets' entry points).
// Seconds since 1970 of an HTTP date in any of its three forms; 0 when
// unreadable.
int32_t beParseHttpDate(const char* text, uint32_t* outSeconds);
uint32_t beMakeTime(uint32_t year, uint32_t month, uint32_t day, uint32_t hour, uint32_t minute,
                    uint32_t second);
struct BeCacheDirectives {
  uint8_t cacheable;   // starts 1
  uint8_t revalidate;  // starts 0
  uint8_t maxAgeGiven;
  uint32_t maxAge;
};
void beParseCacheControl(const char* value, BeCacheDirectives* inOut);
struct BeExpiry {
  uint32_t lifetime;
  uint8_t cacheable;
  uint8_t revalidate;
  uint8_t portal;
};
void beGetCacheExpiry(const CUtilsNVList* headers, uint32_t responseDate, BeExpiry* out);
