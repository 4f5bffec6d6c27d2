// The navigation history list: a doubly linked list of entries in
// navigation order with a current position, entries from a block pool.
//
// A push drops the forward entries and appends after the current entry; a
// full list whose current entry is the last one first gives up its entry of
// the oldest access time. The current entry is never the one given up
// while another exists, so a clock set back (which can make the current
// entry look the oldest) cannot evict the page on screen. Every operation
// that can run out of memory makes its copies before it changes the list,
// so a failure leaves the list as it was.
#include "de_navlist.h"

#include <cstring>

#include "cutils_str.h"
#include "cutils_url.h"
#include "de_find.h"
#include "de_save.h"
#include "de_status.h"
#include "de_text.h"
#include "zdd_timerapi.h"

namespace {

// Releases what an entry owns but not the entry's own block, so it serves three callers:
// releaseEntry, which returns the block to the pool next, deNavListDestroy, which drops the whole
// pool, and deNavListReplaceCurrent, which refills the same entry. Clearing the three pointers
// keeps that reused entry from holding freed memory.
void freeEntryData(DeNavList* list, DeNavEntry* entry) {
  zdi_CUtilsMemFree(list->memory, entry->url);
  zdi_CUtilsMemFree(list->memory, entry->postData);
  if (entry->pageState != nullptr && list->freeCallback != nullptr) {
    list->freeCallback(list->callbackContext, entry->pageState);
  }
  entry->url = nullptr;
  entry->postData = nullptr;
  entry->pageState = nullptr;
}

// Unlinks and releases one entry. An emptied list resets its pool, unless the
// caller already holds a block of it for the entry that comes next.
void releaseEntry(DeNavList* list, DeNavEntry* entry, bool resetWhenEmpty = true) {
  // With no neighbour on a side, the list's own end pointer takes the neighbour's place, so
  // removing the first, last or sole entry needs no separate case.
  if (entry->previous != nullptr) {
    entry->previous->next = entry->next;
  } else {
    list->first = entry->next;
  }
  if (entry->next != nullptr) {
    entry->next->previous = entry->previous;
  } else {
    list->last = entry->previous;
  }
  // The current position is cleared, not moved to a neighbour. In deNavListPush this happens only
  // when the current entry is the sole one, and the push then takes its empty-list branch.
  if (list->current == entry) list->current = nullptr;
  freeEntryData(list, entry);
  zdi_CMemFree(list->entryPool, entry);
  --list->count;
  if (list->count == 0) {
    list->first = list->last = list->current = nullptr;
    if (resetWhenEmpty) zdi_CMemReset(list->entryPool);
  }
}

// Copies of a request's URL and post data.
bool copyRequest(DeNavList* list, const DeNavRequest* request, char16_t** outUrl,
                 uint8_t** outPost) {
  *outUrl = zdi_CUtilsWStrDup(list->memory, request->url);
  *outPost = nullptr;
  if (*outUrl == nullptr) return false;
  // A request without post data still succeeds, with a null post copy. Callers use that null to
  // store a length of 0, even if the request gave a length with a null pointer.
  if (request->postDataLength > 0 && request->postData != nullptr) {
    *outPost = static_cast<uint8_t*>(zdi_CUtilsMemAlloc(list->memory, request->postDataLength, 1));
    if (*outPost == nullptr) {
      // The URL copy is undone here, so a false return leaves the caller nothing to free.
      zdi_CUtilsMemFree(list->memory, *outUrl);
      *outUrl = nullptr;
      return false;
    }
    std::memcpy(*outPost, request->postData, request->postDataLength);
  }
  return true;
}

// Hands out the entry's own pointers, not copies. They hold only until the entry is released or
// its request is replaced, and the receiver must not free them.
void copyOut(const DeNavEntry* entry, DeNavRequest* out) {
  out->url = entry->url;
  out->postData = entry->postData;
  out->postDataLength = entry->postDataLength;
}

// The entry to give up for a new one: the oldest by access time (the first
// in list order among equals), never the current entry while another exists.
DeNavEntry* oldestEntry(const DeNavList* list) {
  DeNavEntry* oldest = nullptr;
  for (DeNavEntry* e = list->first; e != nullptr; e = e->next) {
    // With entries A (time 5), B (time 9) and current C (time 2), C is skipped and A is chosen.
    // When the current entry is the only one it is returned, so a list that isn't empty always
    // yields an entry.
    if (e == list->current && list->count > 1) continue;
    // The strict comparison keeps the earlier entry when two times are equal.
    if (oldest == nullptr || e->accessTime < oldest->accessTime) oldest = e;
  }
  return oldest;
}

}  // namespace

int32_t deNavListCreate(uint32_t capacity, DeNavFreeCallback freeCallback, void* callbackContext,
                        MemContext* memory, DeNavList** outList) {
  if (outList == nullptr) return kDeBadArgument;
  *outList = nullptr;
  auto* list = static_cast<DeNavList*>(zdi_CUtilsMemAlloc(memory, 1, sizeof(DeNavList)));
  if (list == nullptr) return kDeOutOfMemory;
  // A list holds at least the page on screen.
  list->capacity = capacity == 0 ? 1 : capacity;
  // The pool's chunk size is the smaller of the capacity and kDeNavPoolChunk, so a short list
  // doesn't reserve blocks it can't use.
  uint32_t chunk = list->capacity < kDeNavPoolChunk ? list->capacity : kDeNavPoolChunk;
  if (zdi_CMemCreate(chunk, sizeof(DeNavEntry), &list->entryPool) != 0 ||
      list->entryPool == nullptr) {
    zdi_CUtilsMemFree(memory, list);
    return kDeOutOfMemory;
  }
  list->memory = memory;
  list->freeCallback = freeCallback;
  list->callbackContext = callbackContext;
  *outList = list;
  return 0;
}

void deNavListDestroy(DeNavList* list) {
  if (list == nullptr) return;
  // Reading e->next after the call is valid because freeEntryData leaves the entry's block and
  // links alone. The blocks go together with the pool below, which is why this loop must run
  // first.
  for (DeNavEntry* e = list->first; e != nullptr; e = e->next) freeEntryData(list, e);
  zdi_CMemDestroy(list->entryPool);
  zdi_CUtilsMemFree(list->memory, list);
}

// Takes all the memory it needs first: the URL, the post data, then the pool block. From the
// access time on nothing can fail, so the list is changed only once success is certain.
int32_t deNavListPush(DeNavList* list, const DeNavRequest* request) {
  if (list == nullptr || request == nullptr || request->url == nullptr) return kDeBadArgument;
  char16_t* url;
  uint8_t* post;
  if (!copyRequest(list, request, &url, &post)) return kDeOutOfMemory;
  auto* entry = static_cast<DeNavEntry*>(zdi_CMemAlloc(list->entryPool));
  if (entry == nullptr) {
    zdi_CUtilsMemFree(list->memory, url);
    zdi_CUtilsMemFree(list->memory, post);
    return kDeOutOfMemory;
  }
  entry->url = url;
  entry->postData = post;
  entry->postDataLength = post != nullptr ? request->postDataLength : 0;
  entry->accessTime = zdd_GetTimeSeconds();

  // Eviction is needed only when the current entry is last. Otherwise at least one forward entry
  // is dropped below, which makes the room. The capacity is at least 1, so a full list has an
  // entry to give up. With capacity 1 that is the current entry itself, and the list is briefly
  // empty.
  if (list->count >= list->capacity && list->current == list->last) {
    // False keeps the pool from being reset, since the new entry already occupies one of its
    // blocks.
    releaseEntry(list, oldestEntry(list), false);
  }
  if (list->current != nullptr) {
    while (list->current->next != nullptr) releaseEntry(list, list->current->next, false);
    entry->previous = list->current;
    list->current->next = entry;
  } else {
    // An empty list (the current entry can only be missing then).
    entry->previous = nullptr;
    list->first = entry;
  }
  entry->next = nullptr;
  list->last = entry;
  list->current = entry;
  ++list->count;
  return 0;
}

// Swaps the request inside the current entry, so its place in the list and its forward entries
// stay. Without a current entry there is nothing to replace and the call succeeds, whatever the
// URL.
int32_t deNavListReplaceCurrent(DeNavList* list, const DeNavRequest* request) {
  if (list == nullptr || request == nullptr) return kDeBadArgument;
  if (list->current == nullptr) return 0;
  if (request->url == nullptr) return kDeBadArgument;
  char16_t* url;
  uint8_t* post;
  if (!copyRequest(list, request, &url, &post)) return kDeOutOfMemory;
  DeNavEntry* entry = list->current;
  // The old data is freed only after the copies exist. A failed copy thus keeps the old request,
  // and a request whose pointers came from this same entry is still readable while it is copied.
  freeEntryData(list, entry);
  entry->url = url;
  entry->postData = post;
  entry->postDataLength = post != nullptr ? request->postDataLength : 0;
  entry->accessTime = zdd_GetTimeSeconds();
  return 0;
}

int32_t deNavListSetPageState(DeNavList* list, void* pageState) {
  // A page state is accepted only if the list has a callback to release it, because freeEntryData
  // has no other way to do so.
  if (list == nullptr || list->freeCallback == nullptr) return kDeBadArgument;
  if (list->current == nullptr) return kDeNavNoEntry;
  list->current->pageState = pageState;
  return 0;
}

// Only looks at the neighbour: the current position and the access times stay as they are. The
// page state handed out still belongs to the entry.
int32_t deNavListGetPrevious(DeNavList* list, DeNavRequest* outRequest, void** outPageState) {
  if (list == nullptr || outRequest == nullptr) return kDeBadArgument;
  if (list->current == nullptr) return kDeNavNoEntry;
  const DeNavEntry* entry = list->current->previous;
  if (entry == nullptr) return kDeNavNoPrevious;
  copyOut(entry, outRequest);
  if (outPageState != nullptr) *outPageState = entry->pageState;
  return 0;
}

int32_t deNavListGetNext(DeNavList* list, DeNavRequest* outRequest, void** outPageState) {
  if (list == nullptr || outRequest == nullptr) return kDeBadArgument;
  if (list->current == nullptr) return kDeNavNoEntry;
  const DeNavEntry* entry = list->current->next;
  if (entry == nullptr) return kDeNavNoNext;
  copyOut(entry, outRequest);
  if (outPageState != nullptr) *outPageState = entry->pageState;
  return 0;
}

int32_t deNavListHasPrevious(const DeNavList* list) {
  return (list != nullptr && list->current != nullptr && list->current->previous != nullptr) ? 1
                                                                                             : 0;
}

int32_t deNavListHasNext(const DeNavList* list) {
  return (list != nullptr && list->current != nullptr && list->current->next != nullptr) ? 1 : 0;
}

int32_t deNavListSetViewState(DeNavList* list, const DeNavViewState* view, int32_t which) {
  if (list == nullptr || view == nullptr) return kDeBadArgument;
  DeNavEntry* entry = nullptr;
  // An unknown selector leaves the entry null and ends in kDeNavNoEntry, just like a missing
  // neighbour.
  if (list->current != nullptr) {
    if (which == kDeNavCurrent) entry = list->current;
    if (which == kDeNavNextEntry) entry = list->current->next;
    if (which == kDeNavPreviousEntry) entry = list->current->previous;
  }
  if (entry == nullptr) return kDeNavNoEntry;
  entry->view = *view;
  return 0;
}

int32_t deNavListGetViewState(const DeNavList* list, DeNavViewState* outView) {
  if (list == nullptr || outView == nullptr) return kDeBadArgument;
  if (list->current == nullptr) return kDeNavNoEntry;
  *outView = list->current->view;
  return 0;
}

int32_t deNavListMove(DeNavList* list, int32_t how, int32_t steps) {
  if (list == nullptr) return kDeBadArgument;
  // The step form passes apply as 1, so deNavListGo moves the position itself and needs no output
  // request.
  if (how == kDeNavMoveSteps) return deNavListGo(list, steps, 1, nullptr);
  if (list->current == nullptr) return kDeNavNoEntry;
  DeNavEntry* target = nullptr;
  // Renewing keeps the position and only refreshes the access time, which makes the entry less
  // likely to be given up by a later push.
  if (how == kDeNavMoveRenew) target = list->current;
  if (how == kDeNavMoveBack) target = list->current->previous;
  if (how == kDeNavMoveForward) target = list->current->next;
  if (target == nullptr) return kDeNavNoEntry;
  list->current = target;
  target->accessTime = zdd_GetTimeSeconds();
  return 0;
}

// With apply 1 the target becomes current and gets a new access time; with another value its
// request is only copied out and the list stays unchanged.
int32_t deNavListGo(DeNavList* list, int32_t steps, int32_t apply, DeNavRequest* outRequest) {
  if (list == nullptr) return kDeBadArgument;
  if (steps == 0) return 0;
  // This must come before the loop negates the count: the range excludes the lowest 32-bit value,
  // whose negation would overflow.
  if (steps < -kDeNavMaxSteps || steps > kDeNavMaxSteps) return kDeNavNoEntry;
  if (apply != 1 && outRequest == nullptr) return kDeBadArgument;
  DeNavEntry* entry = list->current;
  // Walks one link per step and stops early at either end. From the third entry, -2 reaches the
  // first, while -3 runs off the list and gives kDeNavNoEntry with the position unchanged.
  for (int32_t i = 0; i < (steps < 0 ? -steps : steps) && entry != nullptr; ++i) {
    entry = steps < 0 ? entry->previous : entry->next;
  }
  if (entry == nullptr) return kDeNavNoEntry;
  if (apply == 1) {
    list->current = entry;
    entry->accessTime = zdd_GetTimeSeconds();
  } else {
    copyOut(entry, outRequest);
  }
  return 0;
}

// ---- The page-operation block and the inline-URL filter.

int32_t dePageOpsInit(DeContext* context, DePageOps* block) {
  if (context == nullptr || block == nullptr) return kDeBadArgument;
  block->savePageState = nullptr;
  block->findState = nullptr;
  block->unused = nullptr;
  int32_t status = deSavePageInit(context, &block->savePageState);
  // Runs only if the save-page state was made. If this one fails, the save-page state stays in the
  // block and is left for dePageOpsFree.
  if (status == 0) status = deFindInit(context, &block->findState);
  return status;
}

// The kind decides what the untyped argument is cast to, so the caller must pass a DeFindRequest
// for a find and a DeSaveRequest for a save.
int32_t dePageOpsRun(int32_t kind, DePageOps* block, DeContext* context, void* argument) {
  if (block == nullptr || context == nullptr) return kDeBadArgument;
  if (kind == kDePageOpFind) {
    return deFindOperation(context, block->findState, static_cast<DeFindRequest*>(argument));
  }
  if (kind == kDePageOpSavePage) {
    return deSavePage(context, block->savePageState, static_cast<const DeSaveRequest*>(argument));
  }
  return kDeUnknownOperation;
}

void dePageOpsPageGone(DePageOps* block, DeContext* context) {
  (void)context;
  if (block == nullptr) return;
  deSavePageGone(block->savePageState);
  deFindPageGone(block->findState);
}

// Releases the two states but not the block, which stays the caller's. The cleared pointers keep a
// second call from passing on a freed state.
void dePageOpsFree(DePageOps* block) {
  if (block == nullptr) return;
  deSavePageFree(block->savePageState);
  block->savePageState = nullptr;
  deFindFree(block->findState);
  block->findState = nullptr;
}

// The verdict is in pair->accepted, not in the return value: a refused URL also returns 0, with
// accepted left null. A missing URL, a missing page or a host that can't be found counts as a
// refusal.
int32_t deFilterInlineUrl(int32_t kind, DeContext* context, DeUrlPair* pair) {
  if (kind != kDeFilterSameHost) return kDeUnknownOperation;
  if (context == nullptr || pair == nullptr) return kDeBadArgument;
  pair->accepted = nullptr;
  const DePageContext* page = context->currentPage;
  if (pair->url == nullptr || page == nullptr || page->pageUrl == nullptr) return 0;
  int32_t imageStart, imageEnd, pageStart, pageEnd;
  if (zdi_CUtilsUrlGetHostSpan(pair->url, &imageStart, &imageEnd) != 0 ||
      zdi_CUtilsUrlGetHostSpan(page->pageUrl, &pageStart, &pageEnd) != 0) {
    return 0;
  }
  // Hosts of different length can't match, so a subdomain is refused: "img.a.com" has 9 characters
  // against 5 for "a.com". Equal lengths also let one index serve both spans below.
  if (imageEnd - imageStart != pageEnd - pageStart) return 0;
  for (int32_t i = 0; i <= imageEnd - imageStart; ++i) {
    char16_t a = pair->url[imageStart + i];
    char16_t b = page->pageUrl[pageStart + i];
    // Only ASCII letters are folded, as in 'A' (65) to 'a' (97); other characters must match
    // exactly.
    if (a >= u'A' && a <= u'Z') a = static_cast<char16_t>(a + 32);
    if (b >= u'A' && b <= u'Z') b = static_cast<char16_t>(b + 32);
    if (a != b) return 0;
  }
  // Points at the caller's own string, so accepted is valid only as long as pair->url is and must
  // not be freed separately.
  pair->accepted = pair->url;
  return 0;
}
