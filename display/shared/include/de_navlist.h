// The navigation history list of a display-engine instance: the pages shown,
// in navigation order, with a current position, each page's view state and
// an optional saved page state. Memory only; it dies with the instance.
#pragma once
#include <cstdint>

#include "cutils_mem.h"
#include "de_context.h"
#include "xml_tree.h"

// Releases an entry's saved page state.
using DeNavFreeCallback = void (*)(void* callbackContext, void* pageState);

struct DeNavViewState {
  uint32_t x;
  uint32_t y;
  XMLNode* focused;
  // Which focusable box had the focus, counted from 1 in reading order (0: none). The element
  // itself goes with its document; the count finds the same link in the page laid out again.
  uint32_t focusOrdinal;
};

struct DeNavEntry {
  char16_t* url;
  uint8_t* postData;
  uint32_t postDataLength;
  DeNavViewState view;
  void* pageState;
  uint32_t accessTime;  // seconds since 1970, UTC
  DeNavEntry* next;
  DeNavEntry* previous;
};

struct DeNavList {
  DeNavEntry* first;
  DeNavEntry* last;
  DeNavEntry* current;
  CMemPool* entryPool;
  MemContext* memory;
  DeNavFreeCallback freeCallback;
  void* callbackContext;
  uint32_t count;
  uint32_t capacity;
};

// The record exchanged with the list: URL, post data, post-data length.
struct DeNavRequest {
  char16_t* url;
  uint8_t* postData;
  uint32_t postDataLength;
};

// The pool's first allocation holds at most this many entries; the capacity binds.
inline constexpr uint32_t kDeNavPoolChunk = 25;

// Selectors of deNavListSetViewState.
inline constexpr int32_t kDeNavCurrent = 0;
inline constexpr int32_t kDeNavNextEntry = 1;
inline constexpr int32_t kDeNavPreviousEntry = 2;
// Ways of deNavListMove.
inline constexpr int32_t kDeNavMoveRenew = 0;
inline constexpr int32_t kDeNavMoveBack = 1;
inline constexpr int32_t kDeNavMoveForward = 2;
inline constexpr int32_t kDeNavMoveSteps = 3;
// deNavListGo's steps are a signed 8-bit count.
inline constexpr int32_t kDeNavMaxSteps = 127;

int32_t deNavListCreate(uint32_t capacity, DeNavFreeCallback freeCallback, void* callbackContext,
                        MemContext* memory, DeNavList** outList);
void deNavListDestroy(DeNavList* list);
int32_t deNavListPush(DeNavList* list, const DeNavRequest* request);
int32_t deNavListReplaceCurrent(DeNavList* list, const DeNavRequest* request);
int32_t deNavListSetPageState(DeNavList* list, void* pageState);
int32_t deNavListGetPrevious(DeNavList* list, DeNavRequest* outRequest, void** outPageState);
int32_t deNavListGetNext(DeNavList* list, DeNavRequest* outRequest, void** outPageState);
int32_t deNavListHasPrevious(const DeNavList* list);
int32_t deNavListHasNext(const DeNavList* list);
int32_t deNavListSetViewState(DeNavList* list, const DeNavViewState* view, int32_t which);
int32_t deNavListGetViewState(const DeNavList* list, DeNavViewState* outView);
int32_t deNavListMove(DeNavList* list, int32_t how, int32_t steps);
int32_t deNavListGo(DeNavList* list, int32_t steps, int32_t apply, DeNavRequest* outRequest);

// The page-operation block of an instance and the inline-URL filter.
inline constexpr int32_t kDePageOpFind = 0;
inline constexpr int32_t kDePageOpSavePage = 1;
inline constexpr int32_t kDeFilterSameHost = 0;

struct DeUrlPair {
  const char16_t* url;
  const char16_t* accepted;  // out: the image URL when accepted, else null
};

int32_t dePageOpsInit(DeContext* context, DePageOps* block);
int32_t dePageOpsRun(int32_t kind, DePageOps* block, DeContext* context, void* argument);
void dePageOpsFree(DePageOps* block);
// The page's boxes and content go: the operations forget what they hold of it.
void dePageOpsPageGone(DePageOps* block, DeContext* context);
int32_t deFilterInlineUrl(int32_t kind, DeContext* context, DeUrlPair* pair);
