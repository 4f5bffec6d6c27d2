// The request list. Nodes are kept in the order they were first asked for;
// a node is found by the name hash of its URI before its text is compared.
// Slots: `requestsAvailable` starts at the most allowed out at once; a send
// takes one, a completion gives it back or hands it straight to the next
// waiting node. `nextRequestToSend` points at the first node that waits for
// a slot. When the application answers a request with "answer later" every
// later request waits (the held flag) until the send-held event releases
// them in list order. Every allocation failure leaves the list as it was.
#include "de_request.h"

#include <cstring>

#include "cutils_str.h"
#include "de_datautils.h"
#include "de_navlist.h"
#include "de_process.h"
#include "de_status.h"
#include "shared/de_text.h"
#include "zdd_log.h"
#include "zdi_de.h"

namespace {

constexpr const char* kSource = "de_request";

// Two null pointers count as equal and a null never equals a string. The final comparison also
// covers the terminator, so "ab" against "abc" stops at 0 versus 'c' and is unequal.
bool wideEqual(const char16_t* a, const char16_t* b) {
  if (a == nullptr || b == nullptr) return a == b;
  while (*a != 0 && *a == *b) {
    ++a;
    ++b;
  }
  return *a == *b;
}

// This and the image test below are range checks, so they hold only while the constants of each
// family stay consecutive. A type added between the bounds joins the family everywhere: counters,
// request kind and duplicate handling.
bool isSheetType(int32_t type) { return type >= kDeReqLinkedSheet && type <= kDeReqImportedSheet; }
bool isImageType(int32_t type) { return type >= kDeReqImage && type <= kDeReqListImage; }

// The progress counters of a request type: requested and finished.
void countRequest(DeContext* context, int32_t type, bool finished) {
  // Each request moves one pair of counters, picked by type. The same type must be passed when it
  // is added and when it finishes, or the requested and finished totals of a family drift apart.
  DeProgress& p = context->progress;
  if (isImageType(type)) {
    ++(finished ? p.imagesFinished : p.imagesRequested);
  } else if (isSheetType(type)) {
    ++(finished ? p.typedFinished : p.typedRequested);
  } else {
    ++(finished ? p.otherFinished : p.otherRequested);
  }
}

// Only a frame handle owns its user data; for the other types the pointer is borrowed and left
// alone. Changing the type before this call therefore decides whether the user data is freed.
void freeHandle(DeContext* context, DeRequestHandle* handle) {
  if (handle->type == kDeReqFrame) zdi_CUtilsMemFree(context->memory, handle->userData);
  zdi_CUtilsMemFree(context->memory, handle);
}

// A maximum of 0 means no limit, in which case the available count is neither consulted here nor
// changed by takeSlot and giveSlot.
bool slotFree(const DeContext* context) {
  return context->maxRequestsOut == 0 || context->requestsAvailable > 0;
}

void takeSlot(DeContext* context) {
  if (context->maxRequestsOut != 0 && context->requestsAvailable > 0) --context->requestsAvailable;
}

// The cap matters because requests sent by their own callers are marked sent without taking a
// slot, yet their deletion still gives one back. With a maximum of 4 and 4 available, such a
// deletion leaves the count at 4.
void giveSlot(DeContext* context) {
  if (context->maxRequestsOut != 0 && context->requestsAvailable < context->maxRequestsOut) {
    ++context->requestsAvailable;
  }
}

// A content node holds the URI block itself (the response handed it back).
bool uriHeldByContent(DeContext* context, const char16_t* uri) {
  if (uri == nullptr) return false;
  // Blocks are compared by address, not by text: the question is who will free this very block. An
  // equal string in another allocation does not count as holding it.
  if (context->pageDataNode != nullptr && context->pageDataNode->uri == uri) return true;
  if (context->loadingResponse != nullptr && context->loadingResponse->uri == uri) return true;
  // A listed node still expecting data leaves its URI to the request.
  for (DeDataNode* d = context->firstData; d != nullptr; d = d->next) {
    if (d->uri == uri && (d->flags & kDeDataMoreData) == 0) return true;
  }
  return false;
}

// `previous` must be the node directly before `node`, or null when `node` is the head, since it is
// used unchecked to relink the list and to move the tail. If the removed node was the next one to
// send, that pointer moves on to its successor. The node itself is not freed.
void unlink(DeContext* context, DeRequestNode* node, DeRequestNode* previous) {
  if (previous == nullptr) {
    context->firstRequest = node->next;
  } else {
    previous->next = node->next;
  }
  if (context->lastRequest == node) context->lastRequest = previous;
  if (context->nextRequestToSend == node) context->nextRequestToSend = node->next;
  node->next = nullptr;
}

// A data node still receiving its body shares the URI block of its request;
// once the request frees the block the node must not point at it any more.
void forgetSharedUri(DeContext* context, const char16_t* uri) {
  if (uri == nullptr) return;
  for (DeDataNode* d = context->firstData; d != nullptr; d = d->next)
    if (d->uri == uri) d->uri = nullptr;
  if (context->pageDataNode != nullptr && context->pageDataNode->uri == uri) context->pageDataNode->uri = nullptr;
  if (context->loadingResponse != nullptr && context->loadingResponse->uri == uri)
    context->loadingResponse->uri = nullptr;
}

// Frees a node that is already off the list, with all its handles, without raising events or
// touching the progress counters. With `freeUri` false the URI block survives and belongs to the
// content node that still points at it.
void freeNodeQuietly(DeContext* context, DeRequestNode* node, bool freeUri) {
  while (node->handles != nullptr) {
    DeRequestHandle* next = node->handles->next;
    freeHandle(context, node->handles);
    node->handles = next;
  }
  if (freeUri) {
    // The shared pointers have to be cleared while the block still exists, because they are found
    // by comparing them with its address.
    forgetSharedUri(context, node->uri);
    zdi_CUtilsMemFree(context->memory, node->uri);
  }
  zdi_CUtilsMemFree(context->memory, node);
}

}  // namespace

// Anything that is not a sheet, image, object, sound or frame is requested as a page.
uint32_t deRequestKind(int32_t type) {
  if (isSheetType(type)) return kDeRequestKindStyle;
  if (isImageType(type)) return kDeRequestKindImage;
  if (type == kDeReqObject) return kDeRequestKindObject;
  if (type == kDeReqSound) return kDeRequestKindSound;
  if (type == kDeReqFrame) return kDeRequestKindFrameHeld;
  return kDeRequestKindPage;
}

// A yes or no answer, not a count: three listed requests still give 1. Unsent ones are included,
// unlike in deSentRequestsOutstanding.
int32_t deRequestsOutstanding(const DeContext* context) {
  return context != nullptr && context->firstRequest != nullptr ? 1 : 0;
}

int32_t deSentRequestsOutstanding(const DeContext* context) {
  if (context == nullptr) return 0;
  for (const DeRequestNode* n = context->firstRequest; n != nullptr; n = n->next) {
    if (n->sent != 0) return 1;
  }
  return 0;
}

// The predecessor handed back is what unlink needs. It is null both when the match is the head and
// when nothing matches, so the return value has to be checked first.
DeRequestNode* deFindRequestNode(DeContext* context, const char16_t* uri,
                                 DeRequestNode** outPrevious) {
  if (outPrevious != nullptr) *outPrevious = nullptr;
  if (context == nullptr || uri == nullptr) return nullptr;
  uint32_t hash = zdi_CUtilsWStrHash(uri);
  DeRequestNode* previous = nullptr;
  for (DeRequestNode* n = context->firstRequest; n != nullptr; previous = n, n = n->next) {
    // The hash filters out most nodes cheaply; the text comparison is still needed because
    // different URIs can share a hash.
    if (n->hash == hash && wideEqual(n->uri, uri)) {
      if (outPrevious != nullptr) *outPrevious = previous;
      return n;
    }
  }
  return nullptr;
}

// Takes over `uri`: once the arguments pass the null checks, the block either becomes the node's
// or is freed here, also on failure and when the URI is already listed. A known URI gains only
// another handle, so one fetch serves several users. A new one gets a node at the tail, which is
// then sent at once, left to its caller, or kept waiting according to `sendFlag`, the held flag
// and the free slots.
int32_t deAddToRequestList(int32_t type, char16_t* uri, void* userData, uint8_t sendFlag,
                           uint32_t value, DeContext* context) {
  if (context == nullptr) return kDeBadArgument;
  if (uri == nullptr) return kDeBadArgument;
  char16_t* fragment = nullptr;
  // The split comes before the lookup and the hash, so both work on the URI as the split leaves
  // it.
  zdi_DESplitUrlFragment(context, uri, &fragment);

  auto* handle = static_cast<DeRequestHandle*>(
      zdi_CUtilsMemAlloc(context->memory, 1, sizeof(DeRequestHandle)));
  if (handle == nullptr) {
    zdd_Log(ZDD_LOG_ERROR, kDeLogModule, kSource, __LINE__,
            "deGetRequestHandle: Memory Error for Handle -> Len - %d, Size - %d", 1,
            static_cast<int>(sizeof(DeRequestHandle)));
    zdi_CUtilsMemFree(context->memory, uri);
    return kDeOutOfMemory;
  }
  handle->page = context->currentPage;
  handle->userData = userData;
  handle->type = type;
  handle->value = value;
  // Only imports carry a nesting depth, one more than the sheet being processed: at import depth 2
  // the new handle gets 3. Other types get 0.
  handle->depth = type == kDeReqImportedSheet ? context->importDepth + 1 : 0;

  if (DeRequestNode* node = deFindRequestNode(context, uri, nullptr)) {
    zdd_LogWide(ZDD_LOG_TRACE, kDeLogModule, kSource, __LINE__,
                "deAddToRequestList: Added to handle list - ", node->uri);
    // The listed node already has its own copy of this URI, so the incoming block is no longer
    // needed.
    zdi_CUtilsMemFree(context->memory, uri);
    if (node->handles == nullptr) {
      node->handles = handle;
      return 0;
    }
    DeRequestHandle* last = node->handles;
    // The walk finds the tail and, on the way, whether any handle belongs to the same page. The
    // first handle is tested before the loop because the loop only looks at the ones after it.
    bool samePage = last->page == handle->page;
    while (last->next != nullptr) {
      last = last->next;
      samePage = samePage || last->page == handle->page;
    }
    if (isSheetType(type) && samePage) {
      // A sheet linked twice from one page is applied once.
      handle->type = kDeReqLinkedSheet;  // nothing to free with it
      freeHandle(context, handle);
      return 0;
    }
    // Appending keeps the handles in the order the users asked.
    last->next = handle;
    return 0;
  }

  zdd_LogWide(ZDD_LOG_TRACE, kDeLogModule, kSource, __LINE__, "deAddToRequestList: New Request - ",
              uri);
  auto* node =
      static_cast<DeRequestNode*>(zdi_CUtilsMemAlloc(context->memory, 1, sizeof(DeRequestNode)));
  if (node == nullptr) {
    zdd_Log(ZDD_LOG_ERROR, kDeLogModule, kSource, __LINE__,
            "deGetRequestNode: Memory Error for Request -> Len - %d, Size - %d", 1,
            static_cast<int>(sizeof(DeRequestNode)));
    // The relabelling keeps freeHandle from releasing a frame's user data, which the caller still
    // owns when this function fails.
    handle->type = kDeReqLinkedSheet;  // the caller keeps its user data
    freeHandle(context, handle);
    zdi_CUtilsMemFree(context->memory, uri);
    return kDeOutOfMemory;
  }
  node->type = type;
  node->uri = uri;
  node->fragment = fragment;
  node->fragmentSplit = fragment != nullptr ? 1 : 0;
  node->hash = zdi_CUtilsWStrHash(uri);
  // Fields not assigned here, such as `next` and `sent`, are relied on to come zeroed from the
  // allocation.
  node->handles = handle;
  // Counted per node, not per handle: a second user of a listed URI returned earlier and changes
  // none of these totals.
  ++context->requestsAdded;
  countRequest(context, type, false);
  if (isImageType(type)) ++context->imageCount;
  zdd_Log(ZDD_LOG_TRACE, kDeLogModule, kSource, __LINE__,
          "deAddToRequestList: Request Added - %d, Request Deleted - %d",
          static_cast<int>(context->requestsAdded), static_cast<int>(context->requestsDeleted));
  zdd_Log(ZDD_LOG_TRACE, kDeLogModule, kSource, __LINE__,
          "deAddToRequestList: Context rCode: %d, MaxReq Count - %d, AvailReq Count - %d",
          static_cast<int>(context->resultCode), static_cast<int>(context->maxRequestsOut),
          static_cast<int>(context->requestsAvailable));
  // An empty list is recognised by its null tail, so head and tail must always be cleared
  // together.
  if (context->lastRequest == nullptr) {
    context->firstRequest = node;
  } else {
    context->lastRequest->next = node;
  }
  context->lastRequest = node;

  if (sendFlag != kDeSendByList) {
    // Its caller sends it; while requests are held it goes with the held ones.
    if (context->requestsHeld == 0) node->sent = 1;
    return 0;
  }
  if (context->requestsHeld == 0 && slotFree(context)) {
    // The slot is taken before the send because sending can finish a failed request on the spot,
    // and that completion hands the slot on.
    takeSlot(context);
    ++context->requestsSent;
    return deSendRequest(context, node);
  }
  // Only the first waiting node is remembered; later ones are reached through `next`. If B waits
  // and C is added, the pointer stays on B.
  if (context->nextRequestToSend == nullptr) context->nextRequestToSend = node;
  return 0;
}

// Asks the application to fetch the node and turns its answer into list state. Success and "answer
// later" both mark the node sent, the latter also stopping further sends. Running out of memory is
// passed up. Any other failure is turned into a finished response and the request is deleted, so
// the caller must not use `node` after such a return.
int32_t deSendRequest(DeContext* context, DeRequestNode* node) {
  if (context == nullptr || node == nullptr) return kDeBadArgument;
  DeRequestInfo info{};
  info.uri = node->uri;
  info.kind = deRequestKind(node->type);
  info.fromDisplayEngine = 1;
  deRaise(context, kDeAppEventProgress, &context->progress);
  info.reload = context->reloadRequest;
  zdd_LogWide(ZDD_LOG_TRACE, kDeLogModule, kSource, __LINE__, "deSendRequest: Inline Request For - ",
              node->uri);
  // A page not loaded from a local file does not reach local files.
  int32_t status = kDeAccessDenied;
  if (deIsLocalFileAllowed(context, node->uri) != 0) {
    // A held frame is a page for the purpose of choosing the referer, though the request itself
    // keeps its frame kind.
    info.referer = deChooseReferer(context, info.kind == kDeRequestKindFrameHeld ? kDeRequestKindPage : info.kind,
                                   node->uri);
    status = deRaise(context, kDeAppEventRequest, &info);
  }
  // The referer lives only as long as the request event. When local access was refused none was
  // chosen and the pointer is still null.
  zdi_CUtilsMemFree(context->memory, info.referer);
  if (status == kDeAnswerLater) context->requestsHeld = 1;
  // An address the engine does not fetch gets no answer ever: it fails here.
  if (status == 0 || status == kDeAnswerLater) {
    node->sent = 1;
    if (context->displayState == kDeDisplayIdle) context->displayState = kDeDisplayStopped;
    // The flag is set before the event is raised, so a request sent from within the handler does
    // not announce a second start of loading.
    if (context->loading == 0) {
      context->loading = 1;
      int32_t started = deRaiseUrl(context, kDeAppEventLoadStart, node->uri);
      if (started != 0) return started;
    }
    deRaiseUrl(context, kDeAppEventLoadingUrl, node->uri);
    return 0;
  }
  // No response is made up in this case; the node stays in the list, unsent.
  if (status == kDeOutOfMemory) return status;
  // The request is finished as if the server had answered 404 with the failure.
  node->sent = 1;
  DeResponse response{};
  // A separate copy is used, so the response does not share its URL block with the request that is
  // about to be deleted.
  response.url = zdi_CUtilsWStrDup(context->memory, node->uri);
  response.code = status;
  response.httpStatus = 404;
  DeDataNode* data = nullptr;
  int32_t added = response.url == nullptr ? kDeOutOfMemory
                                          : deAddDataToList(0, &response, context, &data);
  if (added != 0) {
    zdi_CUtilsMemFree(context->memory, response.url);
    return deProcessDeleteRequest(kDeOutOfMemory, 1, node, context);
  }
  return deProcessDeleteRequest(status, 1, node, context);
}

// Finishes a node that has already been unlinked: it updates the finished counters, reports
// progress, then frees. Calling it for a node still in the list would leave the list pointing at
// freed memory. The URI is freed only when `freeUri` is exactly 1.
void deFreeRequest(uint8_t freeUri, DeContext* context, DeRequestNode* node) {
  if (context == nullptr || node == nullptr) return;
  ++context->requestsDeleted;
  countRequest(context, node->type, true);
  zdd_Log(ZDD_LOG_TRACE, kDeLogModule, kSource, __LINE__,
          "deFreeRequest: Request Added - %d, Request Deleted - %d",
          static_cast<int>(context->requestsAdded), static_cast<int>(context->requestsDeleted));
  deRaise(context, kDeAppEventProgress, &context->progress);
  freeNodeQuietly(context, node, freeUri == 1);
  zdd_Log(ZDD_LOG_TRACE, kDeLogModule, kSource, __LINE__,
          "deFreeRequest: Context rCode: %x, Request Sent - %d",
          static_cast<unsigned>(-context->resultCode), static_cast<int>(context->requestsSent));
}

// Removes a node and keeps sending going. With a maximum of 2, none available and C waiting,
// deleting a sent A sends C and the available count stays 0; with nobody waiting it rises to 1.
// The result can therefore be the status of sending another request, not of this deletion.
int32_t deDeleteRequest(uint8_t freeUri, DeRequestNode* node, DeRequestNode* previous,
                        DeContext* context) {
  if (context == nullptr || node == nullptr) return kDeBadArgument;
  zdd_LogWide(ZDD_LOG_TRACE, kDeLogModule, kSource, __LINE__, "deDeleteRequest: URI - ", node->uri);
  // Has to be read now, because the node is freed before the slot is settled.
  bool wasSent = node->sent != 0;
  unlink(context, node, previous);
  deFreeRequest(freeUri, context, node);
  // While requests are held nothing new goes out; a sent node's slot is returned below and
  // deHandleAsyncRequestEvent can use it after the release.
  if (context->requestsHeld == 0) {
    DeRequestNode* next = context->nextRequestToSend;
    while (next != nullptr && next->sent != 0) next = next->next;
    context->nextRequestToSend = next;
    if (next != nullptr && wasSent) {
      // The freed slot goes straight to the waiting node.
      context->nextRequestToSend = next->next;
      while (context->nextRequestToSend != nullptr && context->nextRequestToSend->sent != 0) {
        context->nextRequestToSend = context->nextRequestToSend->next;
      }
      ++context->requestsSent;
      return deSendRequest(context, next);
    }
  }
  // An unsent node held no slot.
  if (wasSent) giveSlot(context);
  return 0;
}

// Finds the node by the address of its URI block, not by text as deFindRequestNode does. Passing a
// copy of the same address deletes nothing, and that is not an error: the result is still 0.
int32_t deDeleteFromRequestList(uint8_t freeUri, const char16_t* uri, DeContext* context) {
  if (context == nullptr) return kDeBadArgument;
  DeRequestNode* previous = nullptr;
  for (DeRequestNode* n = context->firstRequest; n != nullptr; previous = n, n = n->next) {
    if (n->uri == uri) return deDeleteRequest(freeUri, n, previous, context);
  }
  zdd_LogWide(ZDD_LOG_TRACE, kDeLogModule, kSource, __LINE__,
              "deDeleteFromRequestList: Request not in list - ", uri);
  return 0;
}

// Here the node pointer is only compared with the list members until one matches. The walk also
// supplies the predecessor that unlink needs.
int32_t deDeleteReqestFromList(uint8_t freeUri, DeRequestNode* node, DeContext* context) {
  if (context == nullptr) return kDeBadArgument;
  DeRequestNode* previous = nullptr;
  for (DeRequestNode* n = context->firstRequest; n != nullptr; previous = n, n = n->next) {
    if (n == node) return deDeleteRequest(freeUri, n, previous, context);
  }
  zdd_LogWide(ZDD_LOG_TRACE, kDeLogModule, kSource, __LINE__,
              "deDeleteReqestFromList: Request not in list - ", node != nullptr ? node->uri : nullptr);
  return 0;
}

// Releases the held requests in two passes: first the unsent nodes ahead of the waiting pointer,
// which use no slot, then the waiting nodes for as long as slots last. For a list of A (its
// caller's), B and C with B first in waiting and one slot free, A and B go out and C keeps
// waiting.
int32_t deHandleAsyncRequestEvent(DeContext* context) {
  if (context == nullptr) return kDeBadArgument;
  // Cleared first, because a send may set it again when the application once more answers "answer
  // later"; both loops watch for that and stop.
  context->requestsHeld = 0;
  int32_t status = 0;
  // Nodes their callers meant to send themselves went nowhere while held.
  for (DeRequestNode* n = context->firstRequest; n != nullptr && n != context->nextRequestToSend;) {
    DeRequestNode* following = n->next;
    if (n->sent == 0) {
      ++context->requestsSent;
      status = deSendRequest(context, n);
      if (status == kDeOutOfMemory || context->requestsHeld != 0) return status;
    }
    n = following;
  }
  while (context->requestsHeld == 0 && status != kDeOutOfMemory) {
    if (!slotFree(context)) break;
    DeRequestNode* node = context->nextRequestToSend;
    if (node == nullptr) break;
    // Advanced before sending, so the pointer does not rest on a node that the send may delete.
    context->nextRequestToSend = node->next;
    // Nodes sent by their callers can lie between waiting ones; they are passed over without using
    // a slot.
    if (node->sent == 0) {
      takeSlot(context);
      ++context->requestsSent;
      status = deSendRequest(context, node);
    }
  }
  return status;
}

void deDropUnsentRequests(DeContext* context) {
  if (context == nullptr) return;
  while (context->asyncRequests != nullptr) {
    DeAsyncRequest* entry = context->asyncRequests;
    // The entry leaves its list before the request is deleted, so the deletion, which can raise
    // events and send other requests, does not meet it again.
    context->asyncRequests = entry->next;
    deDeleteFromRequestList(1, entry->uri, context);
    zdi_CUtilsMemFree(context->memory, entry);
  }
  DeRequestNode* previous = nullptr;
  for (DeRequestNode* n = context->firstRequest; n != nullptr;) {
    DeRequestNode* next = n->next;
    // Sent requests stay, since their answers are still to come. The predecessor moves on only
    // past nodes that are kept, as unlink requires.
    if (n->sent == 0) {
      unlink(context, n, previous);
      freeNodeQuietly(context, n, true);
    } else {
      previous = n;
    }
    n = next;
  }
  context->nextRequestToSend = nullptr;
  context->requestsHeld = 0;
}

// Drops every request, sent or not. With `report` set, the application gets a stopped response for
// each sent one; unsent ones go silently because it was never asked for them.
void deDeleteRequestList(uint8_t report, DeContext* context) {
  if (context == nullptr) return;
  DeRequestNode* n = context->firstRequest;
  // The list is detached before it is walked, so a handler called from the events below finds it
  // empty rather than half freed.
  context->firstRequest = nullptr;
  context->lastRequest = nullptr;
  context->nextRequestToSend = nullptr;
  while (n != nullptr) {
    DeRequestNode* next = n->next;
    // If a content node holds the block, freeing it with the request would leave that node with a
    // dangling URI.
    bool held = n->sent != 0 && uriHeldByContent(context, n->uri);
    if (report != 0 && n->sent != 0) {
      DeDataNode* data = deFindDataByURI(context, nullptr, n->uri);
      DeResponseInfo info{n->uri, nullptr, kDeStopped, 0};
      // Once data has arrived, its own URI, content type and HTTP status are reported; before that
      // only the request's URI is known.
      if (data != nullptr) info = {data->uri, data->contentType, kDeStopped, data->httpStatus};
      deRaise(context, kDeAppEventResponseInfo, &info);
    }
    freeNodeQuietly(context, n, !held);
    n = next;
  }
  // With the list gone nothing can be out any more, so the full allowance is restored at once
  // instead of slot by slot.
  context->requestsAvailable = context->maxRequestsOut;
  context->requestsHeld = 0;
}

// Removes one page's interest in all requests. A node that other pages also use loses only this
// page's handles; it goes when no handle is left, even if it was already sent. No slot is returned
// and no waiting request is started here.
void deDropPageRequests(DeContext* context, DePageContext* page) {
  if (context == nullptr || page == nullptr) return;
  DeRequestNode* previous = nullptr;
  for (DeRequestNode* n = context->firstRequest; n != nullptr;) {
    DeRequestNode* next = n->next;
    // Working on the address of the link lets the first handle and later ones be removed the same
    // way, with no predecessor to track.
    DeRequestHandle** link = &n->handles;
    while (*link != nullptr) {
      DeRequestHandle* h = *link;
      if (h->page != page) {
        link = &h->next;
        continue;
      }
      // An inline-content pass resuming at this handle resumes at the next.
      if (context->inlineTimer != nullptr) {
        // Must happen before the handle is freed, as the timer items point straight at it. An item
        // with no later handle to resume at is removed, and once the last item is gone the inline
        // content information is released too.
        DeInlineTimerItem** item = &context->inlineTimer->items;
        while (*item != nullptr) {
          if ((*item)->node == n && (*item)->resume == h) {
            (*item)->resume = h->next;
            if ((*item)->resume == nullptr) {
              DeInlineTimerItem* gone = *item;
              *item = gone->next;
              zdi_CUtilsMemFree(context->memory, gone);
              continue;
            }
          }
          item = &(*item)->next;
        }
        if (context->inlineTimer->items == nullptr) deFreeInlineContentInfo(context);
      }
      *link = h->next;
      freeHandle(context, h);
    }
    if (n->handles == nullptr) {
      bool keepUri = n->sent != 0 && uriHeldByContent(context, n->uri);
      unlink(context, n, previous);
      freeNodeQuietly(context, n, !keepUri);
    } else {
      previous = n;
    }
    n = next;
  }
}

// ---- Copies kept for a page

int32_t deGetUserFetchRequest(DeContext* context, const char16_t* uri, DePostData* post,
                              DeFetchRequest* outRequest) {
  if (context == nullptr || uri == nullptr || outRequest == nullptr) return kDeBadArgument;
  outRequest->uri = zdi_CUtilsWStrDup(context->memory, uri);
  if (outRequest->uri == nullptr) {
    zdd_Log(ZDD_LOG_ERROR, kDeLogModule, kSource, __LINE__,
            "deGetUserFetchRequest: Memory Error for URI -> Len - %d, Size - %d",
            static_cast<int>(de::wideLength(uri) + 1), 2);
    return kDeOutOfMemory;
  }
  // The post data is borrowed, not copied, so it has to outlive `outRequest`. A post without data
  // or with length 0 is treated as no post at all.
  outRequest->postData = post != nullptr && post->data != nullptr && post->length > 0 ? post : nullptr;
  return 0;
}

// Appends deep copies to whatever `outList` already holds. On failure the nodes copied so far stay
// attached for the caller to free, while the unfinished one is released here and never linked.
int32_t deCopyMimeHeaders(MemContext* memory, const CUtilsNVList* list, CUtilsNVList** outList) {
  if (outList == nullptr) return kDeBadArgument;
  CUtilsNVList** tail = outList;
  while (*tail != nullptr) tail = &(*tail)->next;
  for (const CUtilsNVList* n = list; n != nullptr; n = n->next) {
    auto* copy = static_cast<CUtilsNVList*>(zdi_CUtilsMemAlloc(memory, 1, sizeof(CUtilsNVList)));
    if (copy == nullptr) {
      zdd_Log(ZDD_LOG_ERROR, kDeLogModule, kSource, __LINE__,
              "deCopyMimeHeaders: Memory Error for HeaderNode -> Len - %d, Size - %d", 1,
              static_cast<int>(sizeof(CUtilsNVList)));
      return kDeOutOfMemory;
    }
    copy->type = n->type;
    if (n->name != nullptr) {
      copy->name = zdi_CUtilsStrDup(memory, n->name);
      if (copy->name == nullptr) {
        zdd_Log(ZDD_LOG_ERROR, kDeLogModule, kSource, __LINE__,
                "deCopyMimeHeaders: Memory Error for Name -> Len - %d, Size - %d",
                static_cast<int>(std::strlen(n->name) + 1), 1);
        zdi_CUtilsMemFree(memory, copy);
        return kDeOutOfMemory;
      }
    }
    bool failed = false;
    if (n->type == kNVTypeStr && n->value.str != nullptr) {
      copy->value.str = zdi_CUtilsStrDup(memory, n->value.str);
      failed = copy->value.str == nullptr;
    } else if (n->type == kNVTypeWStr && n->value.wstr != nullptr) {
      copy->value.wstr = zdi_CUtilsWStrDup(memory, n->value.wstr);
      failed = copy->value.wstr == nullptr;
    } else if (n->type != kNVTypeStr && n->type != kNVTypeWStr) {
      // Values of other types are copied as they stand. A string type with a null value comes
      // through with no value and is not a failure.
      copy->value = n->value;
    }
    if (failed) {
      zdd_Log(ZDD_LOG_ERROR, kDeLogModule, kSource, __LINE__,
              "deCopyMimeHeaders: Memory Error for value -> Len - %d, Size - %d", 1, 1);
      zdi_CUtilsMemFree(memory, copy->name);
      zdi_CUtilsMemFree(memory, copy);
      return kDeOutOfMemory;
    }
    *tail = copy;
    tail = &copy->next;
  }
  return 0;
}

// Frees what the request information owns but keeps the structure itself, reset to empty, so
// deCopyRequestInfo can fill it again and a repeated call finds only null pointers.
void deReleaseRequestInfo(DeContext* context, DePageContext* page) {
  if (context == nullptr || page == nullptr || page->requestInfo == nullptr) return;
  DeRequestInfo* info = page->requestInfo;
  MemContext* memory = context->memory;
  zdi_CUtilsMemFree(memory, info->uri);
  zdi_CUtilsMemFree(memory, info->referer);
  if (info->postData != nullptr) {
    zdi_CUtilsMemFree(memory, info->postData->data);
    zdi_CUtilsMemFree(memory, info->postData);
  }
  zdi_CUtilsMemFree(memory, info->credentials);
  zdi_CUtilsMemFree(memory, info->proxyCredentials);
  zdi_CUtilsNVListFree(memory, info->headers);
  *info = DeRequestInfo{};
}

// Stores a request on the current page. Post data, headers and credentials are copied; the URI and
// the referer are taken over on success and later freed by deReleaseRequestInfo, so both must come
// from the context's memory. After a failure the page's information is left empty.
int32_t deCopyRequestInfo(uint32_t navDirection, void* element, char16_t* referer,
                          const DeFetchRequest* request, DeContext* context) {
  if (context == nullptr || request == nullptr || context->currentPage == nullptr) {
    return kDeBadArgument;
  }
  DePageContext* page = context->currentPage;
  MemContext* memory = context->memory;
  if (page->requestInfo == nullptr) {
    page->requestInfo =
        static_cast<DeRequestInfo*>(zdi_CUtilsMemAlloc(memory, 1, sizeof(DeRequestInfo)));
    if (page->requestInfo == nullptr) {
      zdd_Log(ZDD_LOG_ERROR, kDeLogModule, kSource, __LINE__,
              "deCopyRequestInfo: Memory Error for request -> Len - 1, Size - %d",
              static_cast<int>(sizeof(DeRequestInfo)));
      return kDeOutOfMemory;
    }
  } else {
    // The old contents go before anything is copied, so `request` must not point into the
    // information this page already holds.
    deReleaseRequestInfo(context, page);
  }
  DeRequestInfo* info = page->requestInfo;
  int32_t status = 0;
  if (const DePostData* post = request->postData; post != nullptr && post->data != nullptr) {
    info->postData = static_cast<DePostData*>(zdi_CUtilsMemAlloc(memory, 1, sizeof(DePostData)));
    // A file post holds a wide file name measured by its terminator; other kinds are raw bytes
    // measured by `length`. One extra unit is allocated beyond what is copied: a 5 character name
    // takes 6 units of 2 bytes with 10 bytes copied, a 5 byte body takes 6 with 5 copied.
    uint32_t unit = post->kind == kDePostDataFile ? sizeof(char16_t) : 1;
    uint32_t units = post->kind == kDePostDataFile
                         ? de::wideLength(static_cast<const char16_t*>(post->data))
                         : post->length;
    // At the largest 32-bit length, `units + 1` would wrap to 0. That case skips the allocation
    // and is reported as out of memory below.
    if (info->postData != nullptr && units < UINT32_MAX) {
      info->postData->data = zdi_CUtilsMemAlloc(memory, units + 1, unit);
      if (info->postData->data != nullptr) {
        std::memcpy(info->postData->data, post->data, size_t{units} * unit);
        info->postData->length = post->length;
        info->postData->kind = post->kind;
      }
    }
    if (info->postData == nullptr || info->postData->data == nullptr) {
      zdd_Log(ZDD_LOG_ERROR, kDeLogModule, kSource, __LINE__,
              "deCopyRequestInfo: Memory Error for Postdata -> Len - %d, Size - %d",
              static_cast<int>(units + 1), static_cast<int>(unit));
      status = kDeOutOfMemory;
    }
  }
  if (status == 0) status = deCopyMimeHeaders(memory, request->headers, &info->headers);
  const AuthCredentialRecord* sources[2] = {request->credentials, request->proxyCredentials};
  AuthCredentialRecord** targets[2] = {&info->credentials, &info->proxyCredentials};
  const char* messages[2] = {"deCopyRequestInfo: Memory Error for Authinfo -> Len - %d, Size - %d",
                             "deCopyRequestInfo: Memory Error for Proxy Authinfo -> Len - %d, Size - %d"};
  // Stops at the first failure; the release below frees whichever record was already copied.
  for (int i = 0; i < 2 && status == 0; ++i) {
    if (sources[i] == nullptr) continue;
    *targets[i] = static_cast<AuthCredentialRecord*>(
        zdi_CUtilsMemAlloc(memory, 1, sizeof(AuthCredentialRecord)));
    if (*targets[i] == nullptr) {
      zdd_Log(ZDD_LOG_ERROR, kDeLogModule, kSource, __LINE__, messages[i], 1,
              static_cast<int>(sizeof(AuthCredentialRecord)));
      status = kDeOutOfMemory;
    } else {
      std::memcpy(*targets[i], sources[i], sizeof(AuthCredentialRecord));
    }
  }
  if (status != 0) {
    // The URI stays the caller's.
    deReleaseRequestInfo(context, page);
    return status;
  }
  // The takeover comes after every step that can fail, so an earlier release cannot free the
  // caller's URI or referer.
  info->uri = request->uri;
  info->target = reinterpret_cast<uintptr_t>(element);
  info->reload = request->reload;
  info->fromDisplayEngine = 1;
  info->kind = kDeRequestKindPage;
  info->referer = referer;
  context->navDirection = navDirection;
  return 0;
}
