// Page and embedded requests: what each navigation of the display engine
// becomes (a jump inside the page shown, a request that waits for the end of
// the current page, or a new page request), the frame and script requests,
// the loading and end-of-page reports, content classes, the navigation
// history notices and the card and inline-content timers.
#pragma once
#include <cstdint>

#include "de_context.h"
#include "de_request.h"

inline constexpr int32_t kDeAppEventTimer = 2;
inline constexpr int32_t kDeAppEventHistory = 4;
inline constexpr int32_t kDeAppEventEndOfPage = 25;

// Navigation directions.
inline constexpr uint32_t kDeNavNew = 0;
inline constexpr uint32_t kDeNavBack = 1;
inline constexpr uint32_t kDeNavForward = 2;

// Data of application event 2.
inline constexpr uint32_t kDeTimerKindInline = 0;
inline constexpr uint32_t kDeTimerKindCard = 1;
struct DeTimerRequest {
  void* timer;  // out when starting, in when stopping
  uint32_t periodMs;
  uint32_t kind;
  uint8_t stop;  // 1 stop
  DePageContext* page;
};

// Data of application event 25.
struct DeEndOfPage {
  uint8_t backAvailable;
  uint8_t forwardAvailable;
  int32_t code;
  uint32_t httpStatus;
  int32_t resultCode;
};

// Data of application event 27.
struct DeResponseInfo {
  const char16_t* url;
  const char* contentType;
  int32_t code;
  uint32_t httpStatus;
};

// Data of application events 24 and 26.
struct DeUrlRecord {
  const char16_t* url;
};

// Data of input event 24.
struct DeTimerEvent {
  uint32_t word;
  void* timer;
};

// Data of application event 4.
inline constexpr uint32_t kDeHistoryAdd = 0;
inline constexpr uint32_t kDeHistorySetTitle = 1;
inline constexpr uint32_t kDeHistoryIsVisited = 2;
inline constexpr uint32_t kDeHistoryIsLinkVisited = 3;
struct DeHistoryRecord {
  uint32_t operation;
  uint32_t httpStatus;
  char16_t* url;
  char16_t* title;
  uint8_t* postData;
  uint32_t postDataLength;
  uint32_t word;
  char16_t* pageUrl;  // the visited-link test only
};

// The frames shown with a history entry: one state per frame, grouped by
// the address of the frame's parent page.
struct DeFrameState {
  uint32_t frameId;
  char16_t* url;
  uint8_t* postData;
  uint32_t postDataLength;
  uint32_t reserved[3];
  DeFrameState* next;
};
struct DeFrameStateGroup {
  char16_t* parentUrl;
  DeFrameState* first;
  DeFrameStateGroup* next;
};
struct DeFrameStates {
  DeFrameStateGroup* first;
};

// The inline-content timer record.
struct DeInlineTimerItem {
  DeRequestNode* node;
  DeRequestHandle* resume;
  uint32_t word;
  DeInlineTimerItem* next;
};
struct DeInlineTimerRecord {
  void* timer;
  uint8_t running;
  DeInlineTimerItem* items;
};

// Content classes.
inline constexpr uint32_t kDeClassPage = 0;
inline constexpr uint32_t kDeClassImage = 1;
inline constexpr uint32_t kDeClassMedia = 2;
inline constexpr uint32_t kDeClassSheet = 3;
inline constexpr uint32_t kDeClassDrm = 4;
// No class: the type is not one the display engine takes.
inline constexpr uint32_t kDeClassNone = UINT32_MAX;
// Request kind of zdi_DECheckContentType that is checked while a page is in work.
inline constexpr uint32_t kDeCheckAlways = 7;

// Modes of deSendToTransport.
inline constexpr uint32_t kDeTransportFetch = 0;
inline constexpr uint32_t kDeTransportNavigate = 1;

// Frame pages nest at most this deep; deeper frames stay empty.
inline constexpr uint32_t kDeMaxFrameDepth = 8;

const char16_t* deCurrentAddress(const DeContext* context);
// 1 when a request for uri may go out on the page's behalf: a "file:" URL
// only from a page whose own address is a "file:" one.
int32_t deIsLocalFileAllowed(const DeContext* context, const char16_t* uri);
int32_t deIsSameDocument(const char16_t* current, char16_t* uri, char16_t** outFragment);
char16_t* deChooseReferer(DeContext* context, uint32_t kind, const char16_t* uri);
int32_t deRaise(DeContext* context, int32_t event, void* data);
int32_t deRaiseUrl(DeContext* context, int32_t event, const char16_t* url);
int32_t deHandleFetchRequest(DeContext* context, uint32_t historyMode, void* element,
                             DeFetchRequest* request, uint32_t navDirection, char16_t* referer);
int32_t deSendPageRequest(uint8_t sameDocument, char16_t* fragment, void* element,
                          DeFetchRequest* request, char16_t* referer, DeContext* context,
                          DePageContext* page);
int32_t deHandleEmbedRequest(uint32_t historyMode, uint32_t navDirection, DeContext* context,
                             void* element, DeFetchRequest* request, char16_t* referer);
int32_t deSendEmbedRequest(DeFetchRequest* request, DeRequestInfo* prepared, void* element,
                           uint32_t navDirection, DePageContext* framePage, DeContext* context);
int32_t deSendToTransport(DeContext* context, uint32_t mode, uint32_t historyMode,
                          uint32_t navDirection, char16_t* uri, void* element, DePostData* post,
                          CUtilsNVList* headers);
int32_t deSendEndOfPage(int32_t code, uint32_t httpStatus, DeContext* context);
int32_t deSaveFrameStates(DeContext* context);
void deFreeFrameStates(DeContext* context, DeFrameStates* states);
// 1 when a frame was fetched again for the history item's states.
int32_t deRestoreFrames(DeContext* context, const DeFrameStates* states, uint32_t navDirection,
                        int32_t* outStatus);
// The frames remembered with a history entry as the frame history list the
// layout reads when it lays the page out again: the frames of pageUrl first,
// a frame page's frames below the entry of the frame that showed it.
int32_t deFrameHistoryFromStates(DeContext* context, const DeFrameStates* states, const char16_t* pageUrl,
                                 DeFrameHistory** out);
int32_t deSetPageTimer(DeContext* context);
void deStopPageTimers(DeContext* context);
int32_t deAddInlineContentInfo(DeRequestNode* node, DeRequestHandle* resume, uint32_t word,
                               DeContext* context);
int32_t deSetInlineContentTimer(DeContext* context);
void deFreeInlineContentInfo(DeContext* context);
int32_t deAddNavigationHistory(DeContext* context);
int32_t deAddHistoryNotice(DeContext* context, const char16_t* url, uint32_t httpStatus,
                           const uint8_t* postData, uint32_t postLength);
int32_t deSendResponseInfo(DeContext* context, const DeResponse* response,
                           const DeContentMore* piece);
int32_t deGetContentClass(DeContext* context, const char* mimeType, uint32_t length,
                          uint32_t kind, uint32_t* outClass);

// Routes into the handlers that content processing, inline content, display
// control and scripts finish; until they do, each answers kDeNotSupported.
int32_t deHandleSetContent(DeResponse* response, DeContext* context);
int32_t deProcessSetContent(DeResponse* response, DeContext* context);
int32_t deProcessPageData(const DeContentMore* piece, DeContext* context);
int32_t deProcessContentMore(const DeContentMore* piece, DeContext* context);
int32_t deHandleOtherContentMore(const DeContentMore* piece, DeDataNode* node, DeContext* context);
int32_t deProcessDeleteRequest(int32_t code, uint8_t freeUri, DeRequestNode* node,
                               DeContext* context);
int32_t deSetEndDisplay(int32_t code, DeContext* context);
int32_t deDisplayInterPageUrl(DeContext* context, const char16_t* fragment);
int32_t deHandleInterPage(DeContext* context, const char16_t* fragment);
int32_t deProcessWMLSCRequest(DeContext* context);
int32_t deSetZoomOption(DeContext* context, const void* value);
int32_t deSetScrollOption(DeContext* context, const void* value);
int32_t deSetStyleOption(DeContext* context, const void* value);
int32_t deSetStringOption(DeContext* context, const void* value);
int32_t deRedrawPage(DeContext* context);
int32_t deReloadPage(DeContext* context, uint8_t reload);
int32_t deHandleTimerEvent(DeContext* context, void* data);
int32_t deHandleOtherEvent(DeContext* context, int32_t event, void* data);
// The handlers of the events of a laid-out page (keys, page moves, action,
// do, stylus, asynchronous results, file browse, DRM).
int32_t deHandlePageEvent(DeContext* context, int32_t event, void* data);
int32_t deMoveDisplayTo(DeContext* context, int32_t x, int32_t y, uint8_t focusMode, uint8_t redraw);
// Fills the record from the focused image or object box.
int32_t deGetFocusedBoxMimeInfo(DeContext* context, void* outInfo);
