// The request list: every inline resource of a page (style sheets, images,
// objects, background sound, frames) is asked for through it. One node per
// distinct URI however many boxes use it, one handle per user; at most a
// configured number of requests are out at once and the rest wait for a
// slot. The same record (DeRequestInfo) carries page requests to the
// application, and the copies a page keeps of its request live here too.
#pragma once
#include <cstdint>

#include "cutils_mem.h"
#include "cutils_nvlist.h"
#include "de_context.h"

// Request types of the list.
inline constexpr int32_t kDeReqLinkedSheet = 0;
inline constexpr int32_t kDeReqImportedSheet = 4;  // kDeRequestStyleImport
inline constexpr int32_t kDeReqImage = 5;
inline constexpr int32_t kDeReqBackgroundImage = 6;
inline constexpr int32_t kDeReqListImage = 7;
inline constexpr int32_t kDeReqObject = 8;
inline constexpr int32_t kDeReqObjectText = 9;
inline constexpr int32_t kDeReqSound = 10;
inline constexpr int32_t kDeReqFrame = 11;

// Request kinds given to the application.
inline constexpr uint32_t kDeRequestKindPage = 0;
inline constexpr uint32_t kDeRequestKindStyle = 1;
inline constexpr uint32_t kDeRequestKindImage = 2;
inline constexpr uint32_t kDeRequestKindSound = 3;
inline constexpr uint32_t kDeRequestKindObject = 5;
inline constexpr uint32_t kDeRequestKindFrameHeld = 6;
inline constexpr uint32_t kDeRequestKindFrame = 7;

// Send flag of deAddToRequestList: 1 the list sends it, other values the
// caller sends it itself.
inline constexpr uint8_t kDeSendByList = 1;

// The application event that carries a request.
inline constexpr int32_t kDeAppEventRequest = 0;
inline constexpr int32_t kDeAppEventResponseInfo = 27;
inline constexpr int32_t kDeAppEventProgress = 30;
inline constexpr int32_t kDeAppEventLoadStart = 24;
inline constexpr int32_t kDeAppEventLoadingUrl = 26;

struct DeRequestInfo {
  char16_t* uri;
  char16_t* referer;
  DePostData* postData;
  AuthCredentialRecord* credentials;
  AuthCredentialRecord* proxyCredentials;
  CUtilsNVList* headers;
  uint8_t reload;
  uint8_t fromDisplayEngine;  // 1 for every request the display engine makes
  uint32_t kind;
  uintptr_t target;    // the element or box behind the request
  char16_t* fragment;  // out: the fragment the application cut off
};

struct DeFrameRecord {
  DeLayoutItem* frameBox;
  void* pageWords[4];
  DePageContext* framePage;
};

struct DeRequestHandle {
  DePageContext* page;
  void* userData;
  int32_t type;
  uint32_t value;
  uint32_t depth;  // an imported sheet's: 1 when a page's own sheet imports it
  DeRequestHandle* next;
};

struct DeRequestNode {
  int32_t type;
  char16_t* uri;       // without its fragment
  char16_t* fragment;  // into the URI block, or null
  uint32_t hash;
  uint32_t redirectCount;
  uint8_t sent;
  uint8_t fragmentSplit;  // the URI's '#' was cut to a zero
  DeRequestHandle* handles;
  DeRequestNode* next;
};

struct DeAsyncRequest {
  char16_t* uri;
  DeAsyncRequest* next;
};

uint32_t deRequestKind(int32_t type);
int32_t deAddToRequestList(int32_t type, char16_t* uri, void* userData, uint8_t sendFlag,
                           uint32_t value, DeContext* context);
int32_t deAddImageRequest(int32_t type, char16_t* uri, void* userData, int32_t sendFlag,
                          DeContext* context);
int32_t deSendRequest(DeContext* context, DeRequestNode* node);
DeRequestNode* deFindRequestNode(DeContext* context, const char16_t* uri, DeRequestNode** outPrevious);
int32_t deDeleteRequest(uint8_t freeUri, DeRequestNode* node, DeRequestNode* previous,
                        DeContext* context);
int32_t deDeleteFromRequestList(uint8_t freeUri, const char16_t* uri, DeContext* context);
int32_t deDeleteReqestFromList(uint8_t freeUri, DeRequestNode* node, DeContext* context);
void deFreeRequest(uint8_t freeUri, DeContext* context, DeRequestNode* node);
int32_t deHandleAsyncRequestEvent(DeContext* context);
void deDropUnsentRequests(DeContext* context);
void deDeleteRequestList(uint8_t report, DeContext* context);
void deDropPageRequests(DeContext* context, DePageContext* page);
int32_t deDeleteRequestHandleByUser(void* box, DeContext* context);
// 1 while a node is in the list (sent or waiting).
int32_t deRequestsOutstanding(const DeContext* context);
// 1 while a sent node is in the list.
int32_t deSentRequestsOutstanding(const DeContext* context);

int32_t deGetUserFetchRequest(DeContext* context, const char16_t* uri, DePostData* post,
                              DeFetchRequest* outRequest);
int32_t deCopyRequestInfo(uint32_t navDirection, void* element, char16_t* referer,
                          const DeFetchRequest* request, DeContext* context);
int32_t deCopyMimeHeaders(MemContext* memory, const CUtilsNVList* list, CUtilsNVList** outList);
void deReleaseRequestInfo(DeContext* context, DePageContext* page);
