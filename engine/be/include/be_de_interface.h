// The display-engine calls and records the engine services use, declared
// here as the least the engine needs until the display engine's interface
// header carries them (de_context.h holds the shared records already).
#pragma once

#include <cstdint>

#include "cutils_mem.h"
#include "cutils_nvlist.h"
#include "de_context.h"
#include "zdd_mmi.h"

// The request record raised with DeAppEvent 0.
struct DeRequestInfo {
  char16_t* uri;
  char16_t* referer;  // or null
  DePostData* postData;
  AuthCredentialRecord* credentials;
  AuthCredentialRecord* proxyCredentials;
  CUtilsNVList* headers;
  uint8_t reload;
  uint8_t fromDisplayEngine;
  uint32_t kind;  // kDeRequestKind...
  uintptr_t target;
  char16_t* fragment;  // set by the application
};

inline constexpr uint32_t kDeRequestKindPage = 0;
inline constexpr uint32_t kDeRequestKindStyle = 1;
inline constexpr uint32_t kDeRequestKindImage = 2;
inline constexpr uint32_t kDeRequestKindSound = 3;
inline constexpr uint32_t kDeRequestKindObject = 5;
inline constexpr uint32_t kDeRequestKindFrameHeld = 6;
inline constexpr uint32_t kDeRequestKindFrame = 7;

// Data of DeAppEvent 2: start or stop a timer.
struct DeTimerRequest {
  void* timer;  // out when starting, in when stopping
  uint32_t periodMs;
  uint32_t kind;
  uint8_t stop;
  DePageContext* page;
};

// Data of DeEventId 24.
struct DeTimerEvent {
  uint32_t word;
  void* timer;
};

// Data of DeAppEvent 4.
struct DeHistoryRecord {
  uint32_t operation;  // kDeHistory...
  uint32_t httpStatus;
  char16_t* url;
  char16_t* title;
  uint8_t* postData;
  uint32_t postDataLength;
  uint32_t word;
  char16_t* pageUrl;  // operation 3 only
};
inline constexpr uint32_t kDeHistoryAdd = 0;
inline constexpr uint32_t kDeHistorySetTitle = 1;
inline constexpr uint32_t kDeHistoryIsVisited = 2;
inline constexpr uint32_t kDeHistoryIsLinkVisited = 3;

// Data of DeAppEvent 35.
struct DeHttpEquivRecord {
  char16_t* name;
  char16_t* value;
  char16_t* pageUrl;
  uint8_t* postData;
  uint32_t postDataLength;
  uint32_t requestId;
};

inline constexpr int32_t kDeEventTimer = 24;

int32_t zdi_DEInitialize(zdd_MMIHandle ownerWindow, DeAppCallback callback, void* appData,
                         MemContext* mem, DeContext** outContext);
int32_t zdi_DEDeinitialize(DeContext* context);
int32_t zdi_DESetOption(DeContext* context, int32_t option, void* value);
int32_t zdi_DEFetchRequest(DeContext* context, DeFetchRequest* request);
int32_t zdi_DEStopRequest(DeContext* context);
int32_t zdi_DEStopPendingRequests(DeContext* context, int32_t code);
int32_t zdi_DESplitUrlFragment(DeContext* context, char16_t* url, char16_t** outFragment);
int32_t zdi_DESetContent(DeContext* context, DeResponse* response);
int32_t zdi_DESetContentMore(DeContext* context, DeContentMore* more);
int32_t zdi_DESetEvent(DeContext* context, int32_t event, void* data);
int32_t zdi_DEGetPageInfo(DeContext* context, void* outInfo);
int32_t zdi_DEGetFocusedControlMimeInfo(DeContext* context, void* outInfo);
int32_t zdi_DEGetFocusedLinkInfo(DeContext* context, char16_t** outUrl);
int32_t zdi_DEFreeMemory(DeContext* context, void* block);
int32_t zdi_DERedrawPage(DeContext* context);
int32_t zdi_DEReloadPage(DeContext* context);
int32_t zdi_DEHandleNavigation(DeContext* context, uint32_t direction);
int32_t zdi_DECheckContentType(DeContext* context, const char* mimeType, uint32_t length,
                               uint32_t kind, uint32_t* outClass);
int32_t zdi_DEPageOperation(DeContext* context, uint32_t operation, void* argument);
