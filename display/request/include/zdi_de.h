// The display-engine interface: one instance per owner window, driven by the
// application (the engine services) through these calls; the display engine
// answers only through the application callback with numbered events.
#pragma once
#include <cstdint>

#include "cutils_mem.h"
#include "cutils_nvlist.h"
#include "de_context.h"
#include "zdd_mmi.h"

// The margin kept free on each side of the owner window's client area.
inline constexpr int32_t kDeViewMargin = 2;

// Events that zdi_DESetEvent routes here itself.
inline constexpr int32_t kDeEventTimer = 24;
inline constexpr int32_t kDeEventPageUp = 10;
inline constexpr int32_t kDeEventPageDown = 11;
inline constexpr int32_t kDeEventPageLeft = 12;
inline constexpr int32_t kDeEventPageRight = 13;
inline constexpr int32_t kDeEventPageTopLeft = 14;
inline constexpr int32_t kDeEventPageBottomRight = 22;
inline constexpr int32_t kDeEventAsyncResult = 27;
inline constexpr int32_t kDeEventSendHeld = 28;
inline constexpr int32_t kDeEventDrmResponse = 30;
inline constexpr int32_t kDeEventLastAnswer = 38;

// Navigation directions of zdi_DEHandleNavigation.
inline constexpr uint32_t kDeNavigateBack = 0;
inline constexpr uint32_t kDeNavigateForward = 1;

// Option ids of zdi_DESetOption.
inline constexpr int32_t kDeOptionLast = 13;

struct DePageInfo {
  const char16_t* url;
  const char16_t* title;
  const uint8_t* postData;
  uint32_t postDataLength;
  const CUtilsNVList* headers;
  uint8_t flag;
};

struct DeControlMimeInfo {
  const char16_t* url;
  uint32_t inFile;
  const void* body;
  uint32_t length;
  const char* contentType;
  const CUtilsNVList* headers;
  uint32_t httpStatus;
  uint32_t moreData;
};

int32_t zdi_DEInitialize(zdd_MMIHandle ownerWindow, DeAppCallback callback, void* appData,
                         MemContext* memory, DeContext** outContext);
int32_t zdi_DEDeinitialize(DeContext* context);
int32_t zdi_DESetOption(DeContext* context, int32_t option, void* value);
// The request is the caller's; the display engine keeps copies.
int32_t zdi_DEFetchRequest(DeContext* context, DeFetchRequest* request);
int32_t zdi_DEStopRequest(DeContext* context);
int32_t zdi_DEStopPendingRequests(DeContext* context, int32_t code);
int32_t zdi_DESplitUrlFragment(DeContext* context, char16_t* url, char16_t** outFragment);
int32_t zdi_DESetContent(DeContext* context, DeResponse* response);
int32_t zdi_DESetContentMore(DeContext* context, DeContentMore* piece);
int32_t zdi_DESetEvent(DeContext* context, int32_t event, void* data);
// outInfo is a DePageInfo.
int32_t zdi_DEGetPageInfo(DeContext* context, void* outInfo);
// outInfo is a DeControlMimeInfo.
int32_t zdi_DEGetFocusedControlMimeInfo(DeContext* context, void* outInfo);
int32_t zdi_DEGetFocusedLinkInfo(DeContext* context, char16_t** outUrl);
int32_t zdi_DEFreeMemory(DeContext* context, void* block);
int32_t zdi_DERedrawPage(DeContext* context);
int32_t zdi_DEReloadPage(DeContext* context);
int32_t zdi_DEHandleNavigation(DeContext* context, uint32_t direction);
int32_t zdi_DECheckContentType(DeContext* context, const char* mimeType, uint32_t length,
                               uint32_t kind, uint32_t* outClass);
int32_t zdi_DEPageOperation(DeContext* context, uint32_t operation, void* argument);

// Status, redirects and errors.
int32_t deHandleURIRedirection(DeResponse* response, DeContext* context);
int32_t deHandlePageURIRedirection(DeResponse* response, DeContext* context);
int32_t deHandleInlineURIRedirection(DeResponse* response, DeContext* context);
int32_t deGetLocationURI(const DeResponse* response, DeContext* context, char16_t** outUri);
int32_t deHandleAuthorization(DeResponse* response, DeContext* context, uint32_t httpStatus);
int32_t deSetErrorContent(DeRequestNode* node, DeResponse* response, DeContext* context);
int32_t deSetInlineErrorContent(DeRequestNode* node, DeResponse* response, DeContext* context);
int32_t deHandleErrorHttpStatus(DeResponse* response, DeContext* context);
int32_t deContentOnError(DeRequestNode* node, DeResponse* response, DeContext* context);
int32_t deContentMoreOnError(const DeContentMore* piece, DeContext* context);
int32_t deHandleErrorContentMore(DeContext* context);
int32_t deEndResponseWithError(int32_t code, DeResponse* response, DeContext* context);
int32_t deResendInlineRequest(DeDataNode* redirect, DeRequestNode* node, DeContext* context);
int32_t deAttachFrameNode(DeRequestNode* node, DeDataNode* data, DeContext* context);
int32_t deFindFrameRequest(DeDataNode* data, DeContext* context, DeRequestNode** outNode);
// Authorization challenge header of a 401 or a 407 response, or null.
const char* deChallengeHeader(uint32_t httpStatus);
