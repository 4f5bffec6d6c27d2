// Page and embedded requests. Every navigation of the display engine comes
// to the central fetch decision, which tells a jump inside the document shown
// from a new page; a new page either goes at once or, while the current page
// is still arriving, is kept as the page's request info and goes from the end
// of page. Frame targets go to the request list as frame requests.
#include "de_process.h"

#include <cstring>

#include "cutils_str.h"
#include "de_datautils.h"
#include "de_display.h"
#include "de_frames.h"
#include "de_navlist.h"
#include "de_script.h"
#include "de_status.h"
#include "shared/de_text.h"
#include "de_utils.h"
#include "de_wmlvar.h"
#include "zdd_config.h"
#include "zdd_log.h"
#include "zdi_de.h"

namespace {

constexpr const char* kSource = "de_process";

// The page content types carry no size limit here.
constexpr int32_t kDeNoLimit = -1;

// The period of the inline-content timer.
constexpr uint32_t kInlineTimerMs = 10;
// A WML timer value counts tenths of a second.
constexpr uint32_t kCardTimerUnitMs = 100;

bool startsWithNoCase(const char* text, const char* prefix) {
  return zdi_CUtilsStrStartsWithNoCase(text, prefix) != 0;
}

}  // namespace

// A missing context or callback counts as success, so callers go on as if the application had
// agreed. The record is passed by pointer and may be filled in during the call: deSetPageTimer
// reads the timer handle back from it, and deSendPageRequest reads the fragment.
int32_t deRaise(DeContext* context, int32_t event, void* data) {
  if (context == nullptr || context->appCallback == nullptr) return 0;
  return context->appCallback(context->appData, context->ownerWindow, event, data);
}

// The record lives on this stack frame, so its pointer is good only while the callback runs.
int32_t deRaiseUrl(DeContext* context, int32_t event, const char16_t* url) {
  DeUrlRecord record{url};
  return deRaise(context, event, &record);
}

// Answers for whichever page is current, so callers that need another page's address switch
// currentPage first. The page's own address wins, then its content node's, then that of the
// context's page content. The string is borrowed from those records and can be null. The context
// itself must not be null.
const char16_t* deCurrentAddress(const DeContext* context) {
  const DePageContext* page = context->currentPage;
  if (page != nullptr && page->pageUrl != nullptr) return page->pageUrl;
  if (page != nullptr && page->contentNode != nullptr && page->contentNode->uri != nullptr) {
    return page->contentNode->uri;
  }
  if (context->pageContentNode != nullptr) return context->pageContentNode->uri;
  return nullptr;
}

int32_t deIsSameDocument(const char16_t* current, char16_t* uri, char16_t** outFragment) {
  *outFragment = nullptr;
  if (uri == nullptr) return 0;
  // A bare "#name" matches whatever is shown, even when there is no current address.
  if (uri[0] == u'#') {
    *outFragment = uri + 1;
    return 1;
  }
  if (current == nullptr) return 0;
  int32_t hash = zdi_CUtilsWStrFindChar(uri, u'#', 0);
  // A '?' behind the '#' makes the address count as a new page.
  if (hash <= 0 || zdi_CUtilsWStrFindChar(uri, u'?', hash) >= 0) return 0;
  uint32_t p = static_cast<uint32_t>(hash);
  // The length is tested first so that the comparison below cannot read past the end of current.
  if (de::wideLength(current) < p) return 0;
  if (std::memcmp(current, uri, p * sizeof(char16_t)) != 0) return 0;
  if (current[p] != 0 && current[p] != u'#') return 0;
  *outFragment = uri + p + 1;
  return 1;
}

namespace {

// A uri shorter than the scheme fails at its terminating zero, so the loop does not read beyond
// it. Only the letters A to Z are folded to lower case.
bool isFileUrl(const char16_t* uri) {
  if (uri == nullptr) return false;
  const char* scheme = "file:";
  for (int i = 0; scheme[i] != 0; ++i) {
    char16_t c = uri[i];
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    if (c != static_cast<char16_t>(scheme[i])) return false;
  }
  return true;
}

// The page's address without its fragment equals uri without its fragment.
bool sameWithoutFragment(const char16_t* a, const char16_t* b) {
  // A missing address matches nothing here, not even another missing one; wideSame below treats
  // two nulls as equal.
  if (a == nullptr || b == nullptr) return false;
  size_t i = 0;
  for (;; ++i) {
    // '#' is read as the end of the string, so "p#1", "p#2" and "p" all compare as "p".
    char16_t x = a[i] == u'#' ? 0 : a[i];
    char16_t y = b[i] == u'#' ? 0 : b[i];
    if (x != y) return false;
    if (x == 0) return true;
  }
}

}  // namespace

// Only file addresses are restricted: they are let through when the current page is itself a file
// page. With no current address a file uri is refused, because isFileUrl answers false for null.
int32_t deIsLocalFileAllowed(const DeContext* context, const char16_t* uri) {
  if (!isFileUrl(uri)) return 1;
  return isFileUrl(deCurrentAddress(context)) ? 1 : 0;
}

namespace {

// The address a request of this kind names as its referer; nullptr for none.
const char16_t* RefererSource(const DeContext* context, uint32_t kind, const char16_t* uri) {
  // Policy 0 names the current page for page requests only, policy 1 names it for every kind, and
  // policy 2 names the requested address itself. Any other value sends no referer. The result is
  // borrowed.
  const char16_t* source = nullptr;
  switch (context->refererPolicy) {
    case 0:
      if (kind == kDeRequestKindPage) source = deCurrentAddress(context);
      break;
    case 1:
      source = deCurrentAddress(context);
      break;
    case 2:
      source = uri;
      break;
    default:
      break;
  }
  return source;
}

}  // namespace

// The copy belongs to the caller. Null can mean that the policy wants no referer or that memory
// ran out; deSendToTransport calls RefererSource again to tell the two apart.
char16_t* deChooseReferer(DeContext* context, uint32_t kind, const char16_t* uri) {
  const char16_t* source = RefererSource(context, kind, uri);
  return source != nullptr ? zdi_CUtilsWStrDup(context->memory, source) : nullptr;
}

// ---- The central fetch decision

int32_t deHandleFetchRequest(DeContext* context, uint32_t historyMode, void* element,
                             DeFetchRequest* request, uint32_t navDirection, char16_t* referer) {
  // From here on the call takes over request->uri and referer: they are sent, stored for the end
  // of the page, or freed on failure. A bad argument returns earlier and leaves both with the
  // caller. The current page must exist, since its history mode is written on each path that goes
  // on.
  if (context == nullptr || request == nullptr || request->uri == nullptr) return kDeBadArgument;
  DePageContext* page = context->currentPage;
  // A navigation still waiting from before is dropped first, so the latest one wins.
  deReleaseRequestInfo(context, page);
  char16_t* fragment = nullptr;
  bool same = false;
  bool goNow = false;
  int32_t status = 0;
  if (context->displayState != kDeDisplayIdle) {
    // A reload skips the comparison, so even an address with a fragment is fetched again.
    if (request->reload == 0) same = deIsSameDocument(deCurrentAddress(context), request->uri, &fragment) != 0;
    if (!same) {
      context->resultCode = kDeStopped;
      if (context->layoutPassActive != 0) deSetEndDisplay(kDeStopped, context);
    }
    const DeDataNode* head = context->pageContentNode != nullptr ? context->pageContentNode
                                                                 : context->firstData;
    // Read before the stop below, so it tells whether the page's own data was still arriving when
    // the navigation came.
    bool expects = head != nullptr && (head->flags & kDeDataMoreData) != 0;
    // A jump inside a document that is still arriving lets it go on arriving; everything else
    // stops the running requests.
    if (!(same && expects)) deStopAllRequest(context);
    // With no more page data due and no request outstanding, nothing later would bring the end of
    // the page, so it is sent from here. Otherwise the navigation is stored and leaves from the
    // real end of page.
    if (!expects && deRequestsOutstanding(context) == 0) {
      status = deSendEndOfPage(context->resultCode, head != nullptr ? head->httpStatus : 0, context);
      // deSendEndOfPage hands the code it was given back when all went well. Getting resultCode
      // back therefore means success and must not be taken for a failure.
      if (status == context->resultCode) status = 0;
      goNow = status == 0;
    }
  } else if (const DeDataNode* arriving = context->loadingResponse != nullptr
                                              ? context->loadingResponse
                                              : context->pageDataNode;
             arriving != nullptr) {
    // The comparison is with the address of the response now arriving, not with the page still on
    // screen, since that response is about to replace it.
    if (request->reload == 0) same = deIsSameDocument(arriving->uri, request->uri, &fragment) != 0;
    if (!same) {
      context->resultCode = kDeStopped;
      if ((arriving->flags & kDeDataMoreData) != 0) {
        status = deRaise(context, kDeAppEventStopAll, nullptr);
        // Having nothing to stop is no reason to give up the navigation.
        if (status == kDeNothingToStop) status = 0;
      }
      // At least one of these was set when the branch was entered, so the test holds only if both
      // were cleared while the stop event was being handled. If not, the request waits for the end
      // of the page.
      goNow = context->loadingResponse == nullptr && context->pageDataNode == nullptr;
    }
  } else {
    if (request->reload == 0 && deCurrentAddress(context) != nullptr) {
      same = deIsSameDocument(deCurrentAddress(context), request->uri, &fragment) != 0;
    }
    // A load is running but no response has come yet. The stop event may end that load before it
    // returns, which is why loading is read again afterwards: zero means the new request can go at
    // once, anything else means it must be stored.
    if (context->loading != 0 && !same) {
      context->resultCode = kDeStopped;
      status = deRaise(context, kDeAppEventStopAll, nullptr);
      if (status == kDeNothingToStop) status = 0;
      goNow = context->loading == 0;
    } else {
      goNow = true;
    }
  }
  if (status != 0) {
    // A failed stop consumes both blocks, and clearing request->uri keeps the caller from freeing
    // the address a second time.
    zdi_CUtilsMemFree(context->memory, request->uri);
    zdi_CUtilsMemFree(context->memory, referer);
    request->uri = nullptr;
    return status;
  }
  if (goNow) {
    // Set before the send because deSendPageRequest copies it into historyDirection, which later
    // decides how the history list moves. A stored request carries its direction through
    // deCopyRequestInfo instead.
    context->navDirection = navDirection;
    page->historyMode = historyMode;
    return deSendPageRequest(same ? 1 : 0, fragment, element, request, referer, context, page);
  }
  page->historyMode = historyMode;
  status = deCopyRequestInfo(navDirection, element, referer, request, context);
  if (status != 0) {
    zdi_CUtilsMemFree(context->memory, request->uri);
    zdi_CUtilsMemFree(context->memory, referer);
    request->uri = nullptr;
  }
  return status;
}

// Sends either the request given or, when request is null, the one stored in the page, as
// deSendEndOfPage does. With nothing stored it returns 0. The address and the referer are used up
// in every case that gets past the argument check, and the caller's request->uri is cleared.
int32_t deSendPageRequest(uint8_t sameDocument, char16_t* fragment, void* element,
                          DeFetchRequest* request, char16_t* referer, DeContext* context,
                          DePageContext* page) {
  if (context == nullptr || page == nullptr) return kDeBadArgument;
  DeRequestInfo info{};
  bool fromStored = request == nullptr;
  if (fromStored) {
    if (page->requestInfo == nullptr || page->requestInfo->uri == nullptr) return 0;
    info = *page->requestInfo;
    // The record's blocks now belong to this send.
    *page->requestInfo = DeRequestInfo{};
    // The document shown may have changed since the request was stored, so the comparison is made
    // afresh and the caller's answer is overwritten. The fragment found points into info.uri,
    // which stays allocated until after the jump below.
    if (context->pageContentNode != nullptr && info.reload == 0) {
      sameDocument = static_cast<uint8_t>(
          deIsSameDocument(deCurrentAddress(context), info.uri, &fragment));
    }
  } else {
    info.uri = request->uri;
    info.postData = request->postData;
    info.credentials = request->credentials;
    info.proxyCredentials = request->proxyCredentials;
    info.headers = request->headers;
    info.reload = request->reload;
    info.referer = referer;
    info.target = reinterpret_cast<uintptr_t>(element);
  }
  int32_t status = 0;
  if (sameDocument != 0) {
    status = deDisplayInterPageUrl(context, fragment);
  } else {
    // Cleared first so that a refused or failed request leaves no old fragment behind. After a
    // successful send it is taken from info, which the application may have changed during the
    // event.
    context->pendingFragment = nullptr;
    info.kind = kDeRequestKindPage;
    info.fromDisplayEngine = 1;
    zdd_LogWide(ZDD_LOG_TRACE, kDeLogModule, kSource, __LINE__,
                "deSendPageRequest: New Page Request For - ", info.uri);
    status = deRaise(context, kDeAppEventRequest, &info);
    if (status == kDeSchemeNotFetched) {
      // The shell took the address: nothing loads, the page on screen stays
      // as it is and the address block is still ours.
      zdd_LogWide(ZDD_LOG_TRACE, kDeLogModule, kSource, __LINE__,
                  "deSendPageRequest: Address handed to the application - ", info.uri);
      status = 0;
    } else if (status != 0) {
      zdd_Log(ZDD_LOG_ERROR, kDeLogModule, kSource, __LINE__,
              "deSendPageRequest: Error sending the page request - %x",
              static_cast<unsigned>(-status));
    } else {
      context->pendingFragment = info.fragment;
      // A new page starts at its top: what a reload kept is not its target.
      if (info.reload == 0) context->scrollTarget = DePoint{};
      // deAddNavigationHistory reads this to choose between moving in the list and adding an
      // entry, while navDirection may be set again by a later navigation.
      context->historyDirection = context->navDirection;
      if (context->navDirection == kDeNavBack) context->backNavigation = 1;
      // Kept until the end of the page, which clears it; in between it stops
      // deAddNavigationHistory from making a new entry.
      context->reloadRequest = info.reload;
      context->loading = 1;
      context->progress = DeProgress{};
      context->resultCode = 0;
      // Armed once for each load. deAddNavigationHistory clears it after the application has
      // accepted the notice, so one load is recorded once.
      context->addToHistory = 1;
      // A non-zero answer to the load start suppresses the loading notice for this address.
      if (deRaiseUrl(context, kDeAppEventLoadStart, info.uri) == 0) {
        deRaiseUrl(context, kDeAppEventLoadingUrl, info.uri);
      }
      // The application holds the URI block and hands it back with the response.
      info.uri = nullptr;
    }
  }
  // After a jump, a handover to the shell or a failure the address is still held here and is
  // freed. After a successful send it was set to null above, because the application holds it.
  zdi_CUtilsMemFree(context->memory, info.uri);
  if (request != nullptr) request->uri = nullptr;
  zdi_CUtilsMemFree(context->memory, info.referer);
  if (fromStored) {
    // Free the stored copies that went out with the request.
    DeRequestInfo* stored = page->requestInfo;
    *stored = info;
    // These two were freed or handed over above. They are cleared in the record so that the
    // release below frees only the remaining blocks and not these again.
    stored->uri = nullptr;
    stored->referer = nullptr;
    deReleaseRequestInfo(context, page);
  }
  return status;
}

// ---- Frames

namespace {

// The search starts behind the top page, so the top page is not found by name. A match at index 0
// together with equal lengths means the whole name matches, not only its beginning: "main" does
// not find "main2". The first page in list order wins.
DePageContext* findNamedFrame(DeContext* context, const char16_t* name) {
  for (DePageContext* p = context->topPage != nullptr ? context->topPage->next : nullptr;
       p != nullptr; p = p->next) {
    if (p->frameName != nullptr && zdi_CUtilsWStrIndexOfWStr(p->frameName, name, 0) == 0 &&
        de::wideLength(p->frameName) == de::wideLength(name)) {
      return p;
    }
  }
  return nullptr;
}

}  // namespace

// Decides where a navigation that began in a frame goes: a jump inside the current page, the top
// page through deHandleFetchRequest, or one frame through deSendEmbedRequest. Once past the
// argument check it uses up request->uri and referer on each path.
int32_t deHandleEmbedRequest(uint32_t historyMode, uint32_t navDirection, DeContext* context,
                             void* element, DeFetchRequest* request, char16_t* referer) {
  if (context == nullptr || request == nullptr || request->uri == nullptr) return kDeBadArgument;
  DePageContext* page = context->currentPage;
  char16_t* fragment = nullptr;
  if (deIsSameDocument(deCurrentAddress(context), request->uri, &fragment) != 0) {
    // The fragment lies inside request->uri, so it has to be copied before that block is freed.
    // The copy then belongs to the page as jumpFragment, replacing the one before.
    char16_t* copy = zdi_CUtilsWStrDup(context->memory, fragment);
    zdi_CUtilsMemFree(context->memory, request->uri);
    zdi_CUtilsMemFree(context->memory, referer);
    request->uri = nullptr;
    if (copy == nullptr) {
      zdd_Log(ZDD_LOG_ERROR, kDeLogModule, kSource, __LINE__,
              "deHandleEmbedRequest: Error duplication fragment");
      return kDeOutOfMemory;
    }
    zdi_CUtilsMemFree(context->memory, page->jumpFragment);
    page->jumpFragment = copy;
    int32_t status = deHandleInterPage(context, copy);
    // A fragment that names nothing in the page is no error for the caller.
    return status == kDeNotFound ? 0 : status;
  }
  DePageContext* frame = page;
  // Targets count only for a new navigation. For a back or forward move the frame is the current
  // page itself, which is why deRestoreFrames makes each frame current before it calls.
  if (navDirection == kDeNavNew) {
    const char16_t* target =
        element != nullptr ? deGetAttributeValue(static_cast<XMLNode*>(element), "target") : nullptr;
    // The element's own target goes before the page's base target.
    if (target == nullptr) target = page->baseTarget;
    if (target != nullptr) {
      // Both names lead to the top page, so "_blank" opens no further window. "_parent" in a page
      // without a parent ends there too, since frame is then null.
      if (zdi_CUtilsWStrCmpStr(target, "_blank") == 0 || zdi_CUtilsWStrCmpStr(target, "_top") == 0) {
        frame = nullptr;
      } else if (zdi_CUtilsWStrCmpStr(target, "_parent") == 0) {
        frame = page->parent;
      } else if (zdi_CUtilsWStrCmpStr(target, "_self") != 0) {
        // An unknown name leaves frame as it was, so the request loads in the page it came from.
        if (DePageContext* named = findNamedFrame(context, target)) frame = named;
      }
    }
  }
  if (frame == nullptr || frame == context->topPage) {
    // deHandleFetchRequest works on currentPage, for the address it compares as well as for the
    // page it stores into, so the top page must be current first.
    context->currentPage = context->topPage;
    return deHandleFetchRequest(context, historyMode, element, request, navDirection, referer);
  }
  frame->historyMode = historyMode;
  // The frame's old content is still arriving. The new request is stored under the frame and the
  // old fetch is stopped, instead of having two answers on their way for one frame.
  if (frame->contentNode != nullptr && (frame->contentNode->flags & kDeDataMoreData) != 0) {
    DePageContext* saved = context->currentPage;
    // deCopyRequestInfo takes no page, so the frame is made current just for this call and the
    // earlier page is put back even when it fails.
    context->currentPage = frame;
    int32_t status = deCopyRequestInfo(navDirection, element, referer, request, context);
    context->currentPage = saved;
    if (status != 0) {
      zdi_CUtilsMemFree(context->memory, request->uri);
      zdi_CUtilsMemFree(context->memory, referer);
      request->uri = nullptr;
      return status;
    }
    // The stored record has the address now; clearing it here keeps the caller from freeing it.
    request->uri = nullptr;
    return deSendStopFetch(frame->contentNode->requestId, context);
  }
  if (context->loading != 0) {
    char16_t* cut = nullptr;
    // The fragment is cut off a copy, so request->uri keeps its own. The list is then searched by
    // the address alone.
    char16_t* probe = zdi_CUtilsWStrDup(context->memory, request->uri);
    if (probe == nullptr) {
      zdi_CUtilsMemFree(context->memory, request->uri);
      zdi_CUtilsMemFree(context->memory, referer);
      request->uri = nullptr;
      return kDeOutOfMemory;
    }
    zdi_DESplitUrlFragment(context, probe, &cut);
    DeRequestNode* node = deFindRequestNode(context, probe, nullptr);
    zdi_CUtilsMemFree(context->memory, probe);
    if (node != nullptr && node->type == kDeReqFrame) {
      for (DeRequestHandle* h = node->handles; h != nullptr; h = h->next) {
        auto* record = static_cast<DeFrameRecord*>(h->userData);
        // An entry counts as a repeat only if it was made for the same parent page and the same
        // frame. Another frame waiting for this address does not stop the request;
        // deSendEmbedRequest lets the two share one fetch.
        if (h->page == frame->parent && record != nullptr && record->framePage == frame) {
          // The frame already waits for this page.
          zdi_CUtilsMemFree(context->memory, request->uri);
          zdi_CUtilsMemFree(context->memory, referer);
          request->uri = nullptr;
          return 0;
        }
      }
    }
  }
  // deSendEmbedRequest has no parameter for the referer, so the block ends here.
  zdi_CUtilsMemFree(context->memory, referer);
  return deSendEmbedRequest(request, nullptr, element, navDirection, frame, context);
}

// The address comes from request or, without one, from prepared; at least one must carry it.
// request->uri is cleared at once because the address is freed or passed to the request list
// below, and the caller must not touch it again.
int32_t deSendEmbedRequest(DeFetchRequest* request, DeRequestInfo* prepared, void* element,
                           uint32_t navDirection, DePageContext* framePage, DeContext* context) {
  if (context == nullptr || framePage == nullptr) return kDeBadArgument;
  char16_t* uri = request != nullptr ? request->uri : prepared != nullptr ? prepared->uri : nullptr;
  if (uri == nullptr) return kDeBadArgument;
  if (request != nullptr) request->uri = nullptr;
  // A frame deeper than the bound, or one that would show its own page or
  // an ancestor's, stays empty: frames must not nest without end.
  uint32_t depth = 0;
  bool loops = false;
  // Walks from the parent to the top page, counting levels and comparing addresses on the way. A
  // frame directly in the top page has depth 1. Fragments are ignored, so a page holding a frame
  // with its own address plus "#b" counts as a loop.
  for (const DePageContext* p = framePage->parent; p != nullptr; p = p->parent) {
    ++depth;
    const char16_t* address = p->pageUrl != nullptr ? p->pageUrl
                              : p->contentNode != nullptr ? p->contentNode->uri : nullptr;
    if (p == context->topPage && address == nullptr) address = deCurrentAddress(context);
    loops = loops || sameWithoutFragment(address, uri);
    // One step past the bound is enough to refuse the frame, so the walk ends there.
    if (depth > kDeMaxFrameDepth) break;
  }
  if (depth > kDeMaxFrameDepth || loops) {
    zdd_LogWide(ZDD_LOG_TRACE, kDeLogModule, kSource, __LINE__,
                "deSendEmbedRequest: Frame not requested - ", uri);
    zdi_CUtilsMemFree(context->memory, uri);
    // Leaving the frame empty is a normal outcome, so the page around it goes on without an error.
    return 0;
  }
  if (deIsLocalFileAllowed(context, uri) == 0) {
    zdi_CUtilsMemFree(context->memory, uri);
    return kDeAccessDenied;
  }
  auto* record =
      static_cast<DeFrameRecord*>(zdi_CUtilsMemAlloc(context->memory, 1, sizeof(DeFrameRecord)));
  if (record == nullptr) {
    zdi_CUtilsMemFree(context->memory, uri);
    return kDeOutOfMemory;
  }
  record->frameBox = framePage->frameBox;
  // Copies the leading bytes of the page context as they lie in memory. Reordering the first
  // members of DePageContext, or changing the size of pageWords, changes what the record holds.
  std::memcpy(record->pageWords, framePage, sizeof(record->pageWords));
  record->framePage = framePage;
  DePageContext* saved = context->currentPage;
  // The request is listed while the parent page is current, because the frame belongs to that
  // page; deHandleEmbedRequest later compares a handle's page with frame->parent. The earlier page
  // is put back right after.
  if (framePage->parent != nullptr) context->currentPage = framePage->parent;
  // An address already asked for takes this frame as one more user of its
  // request (and the list frees the address given): its answer fills both
  // frames, and it is not asked for twice.
  DeRequestNode* listed = deFindRequestNode(context, uri, nullptr);
  int32_t status = deAddToRequestList(kDeReqFrame, uri, record, 0, 0, context);
  context->currentPage = saved;
  if (status != 0) {
    zdd_Log(ZDD_LOG_ERROR, kDeLogModule, kSource, __LINE__,
            "deSendEmbedRequest: Error Adding Request to list - %x", static_cast<unsigned>(-status));
    // Once the add succeeds the record belongs to the list as the handle's user data, so it is
    // freed only on this path.
    zdi_CUtilsMemFree(context->memory, record);
    return status;
  }
  if (listed != nullptr) return 0;
  DeRequestNode* node = context->lastRequest;
  // The new entry is normally the last one, recognised by its address pointer. Otherwise the list
  // is searched by text.
  if (node == nullptr || node->uri != uri) node = deFindRequestNode(context, uri, nullptr);
  // While requests are held the entry stays in the list unsent, and the caller gets success.
  if (context->requestsHeld != 0 || node == nullptr) return 0;
  ++context->requestsSent;
  DeRequestInfo info{};
  if (prepared != nullptr) info = *prepared;
  // The list entry keeps the address block, and info only borrows it. This differs from a page
  // request, whose block goes to the application.
  info.uri = node->uri;
  if (request != nullptr) {
    info.postData = request->postData;
    info.headers = request->headers;
    info.reload = request->reload;
  }
  info.target = reinterpret_cast<uintptr_t>(element);
  info.fromDisplayEngine = 1;
  info.kind = kDeRequestKindFrame;
  zdd_LogWide(ZDD_LOG_TRACE, kDeLogModule, kSource, __LINE__,
              "deSendEmbedRequest: Fetch Request For - ", node->uri);
  status = deRaise(context, kDeAppEventRequest, &info);
  if (status == kDeAnswerLater) {
    // This request still counts as sent, but the frame requests after it stay in the list until
    // the hold is lifted.
    context->requestsHeld = 1;
    status = 0;
  } else if (status == kDeSchemeNotFetched) {
    // The shell took the frame's address: the frame waits for nothing.
    deDeleteReqestFromList(1, node, context);
    return 0;
  } else if (status != 0) {
    deDeleteReqestFromList(1, node, context);
    zdd_Log(ZDD_LOG_ERROR, kDeLogModule, kSource, __LINE__,
            "deSendEmbedRequest: Error sending the request - %x", static_cast<unsigned>(-status));
    return status;
  }
  node->sent = 1;
  framePage->historyMode = saved != nullptr ? saved->historyMode : framePage->historyMode;
  // With a frame on its way the engine must not look idle: deHandleFetchRequest and
  // deGetContentClass both choose their path by this state.
  if (context->displayState == kDeDisplayIdle) context->displayState = kDeDisplayStopped;
  // A frame fetched after the page had finished opens a load of its own, with fresh progress and a
  // history entry due. During a running load the frame simply joins it.
  if (context->loading == 0) {
    context->resultCode = 0;
    context->progress = DeProgress{};
    context->loading = 1;
    context->addToHistory = 1;
    context->navDirection = navDirection;
    deRaiseUrl(context, kDeAppEventLoadStart, node->uri);
  }
  deRaiseUrl(context, kDeAppEventLoadingUrl, node->uri);
  return status;
}

// ---- Script, task and form fetches

int32_t deSendToTransport(DeContext* context, uint32_t mode, uint32_t historyMode,
                          uint32_t navDirection, char16_t* uri, void* element, DePostData* post,
                          CUtilsNVList* headers) {
  if (context == nullptr || uri == nullptr) return kDeBadArgument;
  // The check covers both modes and comes before anything is allocated. From here on uri belongs
  // to this call, so a refusal frees it.
  if (deIsLocalFileAllowed(context, uri) == 0) {
    zdd_LogWide(ZDD_LOG_ERROR, kDeLogModule, kSource, __LINE__,
                "deSendToTransport: Local file refused - ", uri);
    zdi_CUtilsMemFree(context->memory, uri);
    return kDeAccessDenied;
  }
  if (mode == kDeTransportNavigate) {
    char16_t* referer = deChooseReferer(context, kDeRequestKindPage, uri);
    // Out of memory for the referer is a failure, not a request quietly
    // sent without the header the page's policy asks for.
    if (referer == nullptr && RefererSource(context, kDeRequestKindPage, uri) != nullptr) {
      zdi_CUtilsMemFree(context->memory, uri);
      return kDeOutOfMemory;
    }
    DeFetchRequest request{uri, post, nullptr, nullptr, headers, 0};
    DePageContext* page = context->currentPage;
    // Inside a frame the request stays among the frames only if the page is in frame navigation or
    // the entry is to be replaced. Any other request goes through the central decision like one
    // from the top page.
    if (page != nullptr && page != context->topPage &&
        (page->inFrameNavigation != 0 || historyMode == kDePageHistoryReplace)) {
      return deHandleEmbedRequest(historyMode, navDirection, context, element, &request, referer);
    }
    // A new page the user (or a task) goes to ends the scripts that wait
    // for a fetch: the page's answer is no answer of theirs, and a run
    // resumed later would take the user somewhere else again.
    deFreePendingScripts(context);
    return deHandleFetchRequest(context, historyMode, element, &request, navDirection, referer);
  }
  // The other mode bypasses the fetch decision: it stops no load, stores nothing and leaves the
  // loading and history state alone. It only raises the request event.
  DeRequestInfo info{};
  info.uri = uri;
  info.postData = post;
  info.headers = headers;
  info.kind = kDeRequestKindPage;
  info.fromDisplayEngine = 1;
  context->pendingFragment = nullptr;
  zdd_LogWide(ZDD_LOG_TRACE, kDeLogModule, kSource, __LINE__,
              "deSendToTransport: New Fetch Request for - ", uri);
  int32_t status = deRaise(context, kDeAppEventRequest, &info);
  if (status == kDeSchemeNotFetched) {
    // The shell took the address; nothing is fetched.
    zdi_CUtilsMemFree(context->memory, uri);
    return 0;
  }
  if (status != 0) {
    zdi_CUtilsMemFree(context->memory, uri);
    zdd_Log(ZDD_LOG_ERROR, kDeLogModule, kSource, __LINE__,
            "deSendToTransport: Error sending request - %x", static_cast<unsigned>(-status));
    return status;
  }
  // On success the address is not freed here, because the application holds the block, as it does
  // for a page request.
  context->pendingFragment = info.fragment;
  deRaiseUrl(context, kDeAppEventLoadingUrl, uri);
  return 0;
}

// ---- End of page, timers, history

void deStopPageTimers(DeContext* context) {
  // Stops the context's own timer first and then the card timer of each page, frames included.
  // Clearing the running mark lets deSetPageTimer start a page's timer again later.
  if (context == nullptr) return;
  deStopTimer(context);
  for (DePageContext* p = context->topPage; p != nullptr; p = p->next) {
    if (p->cardTimerRunning == 0) continue;
    // The same record starts and stops a timer. Here it carries the handle, period 0 and the stop
    // flag 1; a start carries no handle, a period and flag 0.
    DeTimerRequest stop{p->cardTimer, 0, kDeTimerKindCard, 1, p};
    deRaise(context, kDeAppEventTimer, &stop);
    p->cardTimerRunning = 0;
    p->cardTimer = nullptr;
  }
}

// Walks the pages from the top. If the top page gets a timer, the walk ends there and frames get
// none; frames are reached only when the top page has no delay or its timer already runs. A
// refused timer ends the walk with its status, and timers started before it keep running.
int32_t deSetPageTimer(DeContext* context) {
  for (DePageContext* p = context->topPage; p != nullptr; p = p->next) {
    if (p != context->topPage && p->wmlFrame == 0) {
      // A frame without a WML card takes no part, and a value left in it is cleared.
      p->cardTimerValue = 0;
      continue;
    }
    // The layout records the page's timer (a card timer or a refresh).
    uint32_t value = p->timerRecord != nullptr ? p->timerRecord->delay : p->cardTimerValue;
    // A delay of 0 means no timer. One already running is left alone, so a second call does not
    // start it twice.
    if (value == 0 || p->cardTimerRunning != 0) continue;
    // A delay from the page is bounded so that its period cannot wrap round
    // to a short one.
    if (value > UINT32_MAX / kCardTimerUnitMs) value = UINT32_MAX / kCardTimerUnitMs;
    DeTimerRequest start{nullptr, value * kCardTimerUnitMs, kDeTimerKindCard, 0, p};
    int32_t status = deRaise(context, kDeAppEventTimer, &start);
    if (status != 0) {
      zdd_Log(ZDD_LOG_ERROR, kDeLogModule, kSource, __LINE__,
              "deSetPageTimer: Error setting page timer - %x", static_cast<unsigned>(-status));
      return status;
    }
    zdd_Log(ZDD_LOG_TRACE, kDeLogModule, kSource, __LINE__,
            "deSetPageTimer: Page Timer is Set for - %d (millisec)", static_cast<int>(start.periodMs));
    // The application put the handle into the record during the event; deStopPageTimers needs it
    // to stop the timer.
    p->cardTimer = start.timer;
    p->cardTimerRunning = 1;
    if (p == context->topPage) break;
  }
  return 0;
}

// Null is accepted, so deSaveFrameStates can pass an entry that has no states yet. Each head is
// unlinked before it is freed, and a group's states go before the group itself.
void deFreeFrameStates(DeContext* context, DeFrameStates* states) {
  if (states == nullptr) return;
  while (DeFrameStateGroup* group = states->first) {
    states->first = group->next;
    while (DeFrameState* state = group->first) {
      group->first = state->next;
      zdi_CUtilsMemFree(context->memory, state->url);
      zdi_CUtilsMemFree(context->memory, state->postData);
      zdi_CUtilsMemFree(context->memory, state);
    }
    zdi_CUtilsMemFree(context->memory, group->parentUrl);
    zdi_CUtilsMemFree(context->memory, group);
  }
  zdi_CUtilsMemFree(context->memory, states);
}

namespace {

// Unlike deCurrentAddress this asks about a given page. Only the top page falls back to the
// current address, so a frame without content has none and does not borrow its parent's.
const char16_t* pageAddress(const DeContext* context, const DePageContext* page) {
  if (page->pageUrl != nullptr) return page->pageUrl;
  if (page->contentNode != nullptr) return page->contentNode->uri;
  return page == context->topPage ? deCurrentAddress(context) : nullptr;
}

// Two missing addresses are equal, so frames whose parents have no address share one group.
// Fragments count here.
bool wideSame(const char16_t* a, const char16_t* b) {
  if (a == nullptr || b == nullptr) return a == b;
  while (*a != 0 && *a == *b) {
    ++a;
    ++b;
  }
  return *a == *b;
}

// Adds one frame's state under its parent's group; false when memory runs out.
bool addFrameState(DeContext* context, DeFrameStates* states, const DePageContext* frame) {
  MemContext* memory = context->memory;
  // Groups are keyed by the parent's address, not by the page, so two parent pages showing the
  // same address share a group. The list can then still be matched to pages after the page
  // contexts are gone.
  const char16_t* parentUrl = frame->parent != nullptr ? pageAddress(context, frame->parent) : nullptr;
  DeFrameStateGroup* group = states->first;
  while (group != nullptr && !wideSame(group->parentUrl, parentUrl)) group = group->next;
  if (group == nullptr) {
    group = static_cast<DeFrameStateGroup*>(zdi_CUtilsMemAlloc(memory, 1, sizeof(DeFrameStateGroup)));
    if (group == nullptr) return false;
    if (parentUrl != nullptr) {
      group->parentUrl = zdi_CUtilsWStrDup(memory, parentUrl);
      if (group->parentUrl == nullptr) {
        zdi_CUtilsMemFree(memory, group);
        return false;
      }
    }
    group->next = states->first;
    states->first = group;
  }
  auto* state = static_cast<DeFrameState*>(zdi_CUtilsMemAlloc(memory, 1, sizeof(DeFrameState)));
  // A group made just above stays in the list without states. The caller frees the whole list on
  // failure, so nothing is undone here.
  if (state == nullptr) return false;
  state->frameId = frame->frameId;
  const char16_t* url = pageAddress(context, frame);
  if (url != nullptr) state->url = zdi_CUtilsWStrDup(memory, url);
  if (frame->postData != nullptr && frame->postDataLength > 0) {
    state->postData = static_cast<uint8_t*>(zdi_CUtilsMemAlloc(memory, frame->postDataLength, 1));
    if (state->postData != nullptr) {
      std::memcpy(state->postData, frame->postData, frame->postDataLength);
      state->postDataLength = frame->postDataLength;
    }
  }
  // A missing url or missing post data is fine when the frame had none. A failed copy is not,
  // since a half-filled state would later fetch the wrong thing.
  if ((url != nullptr && state->url == nullptr) ||
      (frame->postDataLength > 0 && frame->postData != nullptr && state->postData == nullptr)) {
    zdi_CUtilsMemFree(memory, state->url);
    zdi_CUtilsMemFree(memory, state);
    return false;
  }
  // New states go to the front, so frames added as 1, 2, 3 are listed as 3, 2, 1.
  state->next = group->first;
  group->first = state;
  return true;
}

}  // namespace

// Saves what each frame shows into the current history entry. Without frames, with frame display
// not set to 1 or without a current entry there is nothing to save, and the result is 0.
int32_t deSaveFrameStates(DeContext* context) {
  DePageContext* top = context->topPage;
  if (top == nullptr || top->next == nullptr || context->adaptive.frame != 1 ||
      context->navList == nullptr || context->navList->current == nullptr) {
    return 0;
  }
  auto* states = static_cast<DeFrameStates*>(zdi_CUtilsMemAlloc(context->memory, 1, sizeof(DeFrameStates)));
  if (states == nullptr) return kDeOutOfMemory;
  for (const DePageContext* frame = top->next; frame != nullptr; frame = frame->next) {
    // The whole list is built before the entry is touched, so running out of memory leaves the
    // entry's earlier states in place.
    if (!addFrameState(context, states, frame)) {
      deFreeFrameStates(context, states);
      return kDeOutOfMemory;
    }
  }
  // The entry's earlier states give way to these.
  DeNavEntry* entry = context->navList->current;
  deFreeFrameStates(context, static_cast<DeFrameStates*>(entry->pageState));
  // Cleared before the new states are set, so the entry does not keep a pointer to freed states if
  // that call fails.
  entry->pageState = nullptr;
  return deNavListSetPageState(context->navList, states);
}

// Brings frames back to their saved addresses. Returns 1 if a fetch was tried for at least one
// frame, and then leaves the history position alone; otherwise it moves the history list one step
// itself. outStatus holds the last failure, and one failing frame does not keep the others from
// being tried.
int32_t deRestoreFrames(DeContext* context, const DeFrameStates* states, uint32_t navDirection,
                        int32_t* outStatus) {
  *outStatus = 0;
  int32_t fetched = 0;
  DePageContext* top = context->topPage;
  for (DePageContext* frame = top != nullptr ? top->next : nullptr; frame != nullptr;
       frame = frame->next) {
    for (const DeFrameStateGroup* g = states != nullptr ? states->first : nullptr; g != nullptr;
         g = g->next) {
      for (const DeFrameState* state = g->first; state != nullptr; state = state->next) {
        // States are matched by frame id. A frame that already shows the saved address is skipped,
        // so only the frames that differ are fetched.
        if (state->frameId != frame->frameId || state->url == nullptr ||
            wideSame(state->url, pageAddress(context, frame))) {
          continue;
        }
        // The post data is borrowed from the saved state, which must outlive the calls below.
        DePostData post{state->postDataLength, 0, state->postData};
        DeFetchRequest request{};
        int32_t status = deGetUserFetchRequest(context, state->url, &post, &request);
        if (status == 0) {
          DePageContext* saved = context->currentPage;
          // deHandleEmbedRequest loads into the current page when no target applies, so the frame
          // has to be current for the call.
          context->currentPage = frame;
          status = deHandleEmbedRequest(kDePageHistoryNew, navDirection, context, nullptr, &request,
                                        nullptr);
          context->currentPage = saved;
        }
        if (status != 0) *outStatus = status;
        // Set even when the fetch failed: the step concerned frames of this entry, so the list
        // must not move as well.
        fetched = 1;
      }
    }
  }
  if (fetched == 0 && context->navList != nullptr) {
    deNavListMove(context->navList, navDirection == kDeNavBack ? kDeNavMoveBack : kDeNavMoveForward, 1);
  }
  return fetched;
}

namespace {

// The frames of one parent page as frame history entries, in the order of
// its states; 0 or out of memory.
int32_t historyChain(DeContext* context, const DeFrameStateGroup* group, DeFrameHistory** out) {
  *out = nullptr;
  // Appending through the tail keeps the order of the states.
  DeFrameHistory** tail = out;
  for (const DeFrameState* state = group->first; state != nullptr; state = state->next) {
    if (state->url == nullptr) continue;
    auto* entry = static_cast<DeFrameHistory*>(zdi_CUtilsMemAlloc(context->memory, 1, sizeof(DeFrameHistory)));
    if (entry == nullptr) return kDeOutOfMemory;
    entry->sequence = state->frameId;
    entry->url = zdi_CUtilsWStrDup(context->memory, state->url);
    *tail = entry;
    tail = &entry->next;
    // The entry is already linked when its address is checked, so on failure the caller can free
    // it together with the rest of the chain.
    if (entry->url == nullptr) return kDeOutOfMemory;
  }
  return 0;
}

}  // namespace

namespace {

// Slot i of both arrays describes one group. A chain moves out of its slot when it is placed, and
// the null left behind shows that the tree owns it.
struct HistoryChains {
  const DeFrameStateGroup** groups;
  DeFrameHistory** chains;  // none once placed
  uint32_t count;
};

// Gives each entry of a chain the frames of the page it showed, and theirs
// in turn. Each chain is placed once, so the tree has no loop whatever the
// addresses say; frame pages nest only so deep, and so does the tree.
void placeChildren(HistoryChains* h, DeFrameHistory* chain, uint32_t depth) {
  // Chains not placed because of this bound stay in their slots, and the caller puts them at the
  // first level, so none is lost.
  if (depth >= kDeMaxFrameDepth) return;
  for (DeFrameHistory* e = chain; e != nullptr; e = e->next) {
    // An entry takes the first chain whose parent address it shows. If two frames show the same
    // page, the first one reached gets the chain and the other stays without children.
    for (uint32_t i = 0; i < h->count && e->firstChild == nullptr; ++i) {
      if (h->chains[i] == nullptr || !wideSame(h->groups[i]->parentUrl, e->url)) continue;
      e->firstChild = h->chains[i];
      h->chains[i] = nullptr;
    }
    if (e->firstChild != nullptr) placeChildren(h, e->firstChild, depth + 1);
  }
}

void appendChain(DeFrameHistory** list, DeFrameHistory* chain) {
  while (*list != nullptr) list = &(*list)->next;
  *list = chain;
}

}  // namespace

// Turns the flat groups into a tree. Example: page P has frames showing A and B, and the page at A
// has a frame showing C. The groups are P: A, B and A: C; the first level becomes A and B, and C
// hangs below A. Without groups the result is 0 and an empty tree, and the caller owns what it
// gets.
int32_t deFrameHistoryFromStates(DeContext* context, const DeFrameStates* states, const char16_t* pageUrl,
                                 DeFrameHistory** out) {
  if (context == nullptr || out == nullptr) return kDeBadArgument;
  *out = nullptr;
  uint32_t count = 0;
  for (const DeFrameStateGroup* g = states != nullptr ? states->first : nullptr; g != nullptr; g = g->next) ++count;
  if (count == 0) return 0;
  HistoryChains h{};
  h.count = count;
  h.groups = static_cast<const DeFrameStateGroup**>(zdi_CUtilsMemAlloc(context->memory, count, sizeof(void*)));
  h.chains = static_cast<DeFrameHistory**>(zdi_CUtilsMemAlloc(context->memory, count, sizeof(void*)));
  // Both arrays are checked together; the one that was allocated is still freed at the end.
  int32_t status = h.groups != nullptr && h.chains != nullptr ? 0 : kDeOutOfMemory;
  uint32_t i = 0;
  for (const DeFrameStateGroup* g = states->first; status == 0 && g != nullptr; g = g->next, ++i) {
    h.groups[i] = g;
    status = historyChain(context, g, &h.chains[i]);
  }
  DeFrameHistory* top = nullptr;
  if (h.chains != nullptr) {
    // The frames of the page itself make the first level; a frame page's
    // frames go below the entry of the frame that showed it; frames whose
    // page is not found stay at the first level.
    for (i = 0; status == 0 && i < count; ++i) {
      if (h.chains[i] == nullptr || !wideSame(h.groups[i]->parentUrl, pageUrl)) continue;
      appendChain(&top, h.chains[i]);
      h.chains[i] = nullptr;
    }
    if (status == 0) placeChildren(&h, top, 0);
    // Runs after a failure too: it gathers each chain built so far under top, so that one call
    // below frees them all.
    for (i = 0; i < count; ++i) {
      if (h.chains[i] != nullptr) appendChain(&top, h.chains[i]);
    }
  }
  zdi_CUtilsMemFree(context->memory, h.groups);
  zdi_CUtilsMemFree(context->memory, h.chains);
  if (status != 0) {
    deFreeFrameHistory(context, top);
    return status;
  }
  *out = top;
  return 0;
}

// Ends a load in a fixed order: save the frames, tell the application, send a navigation that
// waited, and only then start the page timers. Returns the code it was given when nothing fails,
// which deHandleFetchRequest relies on. A code other than 0 is therefore not in itself a failure
// of this call.
int32_t deSendEndOfPage(int32_t code, uint32_t httpStatus, DeContext* context) {
  if (context == nullptr) return kDeBadArgument;
  context->currentPage = context->topPage;
  // The two restart marks are read and cleared together, so they act on this end of page only.
  bool restart = context->restartCardTimer[0] != 0 || context->restartCardTimer[1] != 0;
  context->restartCardTimer[0] = 0;
  context->restartCardTimer[1] = 0;
  if (int32_t saved = deSaveFrameStates(context); saved != 0) {
    // The page ends all the same; only its frames are not remembered.
    zdd_Log(ZDD_LOG_ERROR, kDeLogModule, kSource, __LINE__,
            "deSendEndOfPage: Error saving frame states - %x", static_cast<unsigned>(-saved));
  }
  // The page revisited is laid out with the frames it showed: the list has
  // done its work and must not reach the next page.
  deFreeFrameHistory(context, context->frameHistory);
  context->frameHistory = nullptr;
  bool wasLoading = context->loading != 0;
  int32_t eventResult = 0;
  if (wasLoading) {
    DeEndOfPage record{};
    record.backAvailable = static_cast<uint8_t>(context->navList != nullptr &&
                                                deNavListHasPrevious(context->navList) != 0);
    record.forwardAvailable =
        static_cast<uint8_t>(context->navList != nullptr && deNavListHasNext(context->navList) != 0);
    record.code = code;
    record.httpStatus = httpStatus;
    record.resultCode = context->resultCode;
    // Cleared before the event, so that a navigation made from the callback finds no load running.
    // The test further down reads it again and so notices a load started there.
    context->loading = 0;
    eventResult = deRaise(context, kDeAppEventEndOfPage, &record);
    zdd_Log(ZDD_LOG_TRACE, kDeLogModule, kSource, __LINE__, "deSendEndOfPage: Total Images - %d",
            static_cast<int>(context->imageCount));
  }
  context->reloadRequest = 0;
  // A non-zero answer from the application ends the work here: no waiting request is sent and no
  // timer starts.
  if (eventResult != 0) return eventResult;
  DePageContext* top = context->topPage;
  // A load started during the event takes precedence over the stored request. When the stored one
  // goes, the page is about to be left, so its timers are not started.
  if (context->loading == 0 && top != nullptr && top->requestInfo != nullptr &&
      top->requestInfo->uri != nullptr) {
    int32_t status = deSendPageRequest(0, nullptr, nullptr, nullptr, nullptr, context, top);
    return status != 0 ? status : code;
  }
  // Timers start only after an end with code 0, and only if a load really ended or a restart was
  // asked for; a repeated call does not start them again.
  if (context->pageType != 4 && code == 0 && (wasLoading || restart)) {
    int32_t status = deSetPageTimer(context);
    if (status != 0) return status;
  }
  return code;
}

int32_t deAddInlineContentInfo(DeRequestNode* node, DeRequestHandle* resume, uint32_t word,
                               DeContext* context) {
  // Items queue in the order they came and share one timer. If that timer already runs, a new item
  // just joins the queue.
  if (context == nullptr) return kDeBadArgument;
  bool made = false;
  if (context->inlineTimer == nullptr) {
    context->inlineTimer = static_cast<DeInlineTimerRecord*>(
        zdi_CUtilsMemAlloc(context->memory, 1, sizeof(DeInlineTimerRecord)));
    if (context->inlineTimer == nullptr) {
      zdd_Log(ZDD_LOG_ERROR, kDeLogModule, kSource, __LINE__,
              "deAddInlineContentInfo: Memory Error for inline content timer -> Len - 1, Size - %d",
              static_cast<int>(sizeof(DeInlineTimerRecord)));
      return kDeOutOfMemory;
    }
    made = true;
  }
  auto* item = static_cast<DeInlineTimerItem*>(
      zdi_CUtilsMemAlloc(context->memory, 1, sizeof(DeInlineTimerItem)));
  if (item == nullptr) {
    zdd_Log(ZDD_LOG_ERROR, kDeLogModule, kSource, __LINE__,
            "deAddInlineContentInfo: Memory Error for inline content info -> Len - 1, Size - %d",
            static_cast<int>(sizeof(DeInlineTimerItem)));
    // Only a record made by this call is dropped. An older one may hold items that are still
    // waiting.
    if (made) deFreeInlineContentInfo(context);
    return kDeOutOfMemory;
  }
  item->node = node;
  item->resume = resume;
  item->word = word;
  DeInlineTimerItem** tail = &context->inlineTimer->items;
  while (*tail != nullptr) tail = &(*tail)->next;
  *tail = item;
  if (context->inlineTimer->running == 0) return deSetInlineContentTimer(context);
  return 0;
}

// Needs the timer record to exist. If the application refuses the timer, the record goes with
// every item in it, including the one just queued, since nothing would come to handle them.
int32_t deSetInlineContentTimer(DeContext* context) {
  DeTimerRequest start{nullptr, kInlineTimerMs, kDeTimerKindInline, 0, context->currentPage};
  int32_t status = deRaise(context, kDeAppEventTimer, &start);
  if (status != 0) {
    deFreeInlineContentInfo(context);
    zdd_Log(ZDD_LOG_ERROR, kDeLogModule, kSource, __LINE__,
            "deSetInlineContentTimer: Error setting timer - %x", static_cast<unsigned>(-status));
    return status;
  }
  zdd_Log(ZDD_LOG_TRACE, kDeLogModule, kSource, __LINE__,
          "deSetInlineContentTimer: Inline Content Timer is Set");
  context->inlineTimer->timer = start.timer;
  context->inlineTimer->running = 1;
  return 0;
}

void deFreeInlineContentInfo(DeContext* context) {
  if (context == nullptr || context->inlineTimer == nullptr) return;
  DeInlineTimerRecord* record = context->inlineTimer;
  // Detached before the stop event, so that a call coming back in during the event finds no record
  // and starts none of this work twice.
  context->inlineTimer = nullptr;
  if (record->running != 0) {
    DeTimerRequest stop{record->timer, 0, kDeTimerKindInline, 1, context->currentPage};
    deRaise(context, kDeAppEventTimer, &stop);
  }
  while (record->items != nullptr) {
    DeInlineTimerItem* next = record->items->next;
    zdi_CUtilsMemFree(context->memory, record->items);
    record->items = next;
  }
  zdi_CUtilsMemFree(context->memory, record);
}

int32_t deAddHistoryNotice(DeContext* context, const char16_t* url, uint32_t httpStatus,
                           const uint8_t* postData, uint32_t postLength) {
  // The record only borrows the address and the post data; the casts are there because its fields
  // are not const. The title comes from the current page, so the caller must have made the right
  // page current.
  DeHistoryRecord record{kDeHistoryAdd, httpStatus, const_cast<char16_t*>(url), nullptr,
                         const_cast<uint8_t*>(postData), postLength, 0, nullptr};
  if (context->currentPage != nullptr) record.title = context->currentPage->title;
  return deRaise(context, kDeAppEventHistory, &record);
}

int32_t deAddNavigationHistory(DeContext* context) {
  // The mark is set when a load starts, so calls outside a load, or after the notice was accepted,
  // do nothing.
  if (context == nullptr || context->addToHistory != 1) return 0;
  DePageContext* saved = context->currentPage;
  // History is kept for the top page, whose title deAddHistoryNotice then reads. The earlier page
  // is put back before returning.
  context->currentPage = context->topPage;
  DePageContext* page = context->currentPage;
  const char16_t* address = context->shownTarget != nullptr ? context->shownTarget
                                                            : deCurrentAddress(context);
  uint32_t status = context->pageContentNode != nullptr ? context->pageContentNode->httpStatus : 0;
  int32_t result = deAddHistoryNotice(context, address, status, page->postData, page->postDataLength);
  if (result != 0) {
    zdd_Log(ZDD_LOG_ERROR, kDeLogModule, kSource, __LINE__,
            "deAddNavigationHistory: Error adding history - %x", static_cast<unsigned>(-result));
  } else {
    // Cleared only after the application took the notice, so a failed one can be tried again by a
    // later call.
    context->addToHistory = 0;
    if (context->navList != nullptr && address != nullptr) {
      DeNavRequest entry{const_cast<char16_t*>(address), page->postData, page->postDataLength};
      if (context->reloadRequest != 0) {
        // a reload keeps its entry
      } else if (context->historyDirection == kDeNavBack || context->historyDirection == kDeNavForward) {
        const bool back = context->historyDirection == kDeNavBack;
        // Back and forward return to where the user was on that page, and to the link that
        // had the focus.
        DeNavViewState view{};
        // The view state is read after the move, because it belongs to the entry arrived at. If
        // either step fails, the scroll target and the focus stay as they were, and the result is
        // still that of the notice.
        if (deNavListMove(context->navList, back ? kDeNavMoveBack : kDeNavMoveForward, 1) == 0 &&
            deNavListGetViewState(context->navList, &view) == 0) {
          context->scrollTarget = DePoint{static_cast<int32_t>(view.x), static_cast<int32_t>(view.y)};
          context->targetElement = nullptr;
          context->restoreFocusOrdinal = view.focusOrdinal;
          context->restoreView = 1;
        }
      } else if (page->historyMode == kDePageHistoryReplace) {
        // The new address takes the place of the current entry, so going back skips the page that
        // was replaced.
        result = deNavListReplaceCurrent(context->navList, &entry);
      } else {
        result = deNavListPush(context->navList, &entry);
      }
    }
  }
  context->currentPage = saved;
  return result;
}

int32_t deSendResponseInfo(DeContext* context, const DeResponse* response,
                           const DeContentMore* piece) {
  // The details come from a whole response or from a later piece of one. A piece carries only its
  // code and request id, so the rest is taken from the data node with that id. If no node is
  // found, those fields stay empty and the event still goes out.
  DeResponseInfo info{};
  if (response != nullptr) {
    info = {response->url, response->contentType, response->code, response->httpStatus};
  } else if (piece != nullptr) {
    info.code = piece->code;
    const DeDataNode* node = context->pageDataNode != nullptr &&
                                     context->pageDataNode->requestId == piece->requestId
                                 ? context->pageDataNode
                                 : deFindDataById(context, piece->requestId);
    if (node != nullptr) {
      info.url = node->uri;
      info.contentType = node->contentType;
      info.httpStatus = node->httpStatus;
    }
  }
  return deRaise(context, kDeAppEventResponseInfo, &info);
}

// ---- Content classes

int32_t deGetContentClass(DeContext* context, const char* mimeType, uint32_t length,
                          uint32_t kind, uint32_t* outClass) {
  // The type lists are asked in turn: page, image, media, style sheet, then DRM. Only the answer
  // kDeTypeNotShown leads on to the next list; any other failure ends the search and is returned.
  // outClass stays kDeClassNone unless a list accepts the type.
  if (context == nullptr || outClass == nullptr) return kDeBadArgument;
  *outClass = kDeClassNone;
  if (mimeType == nullptr) return kDeTypeNotShown;
  // The length is capped so that it cannot turn negative: 3000000000 becomes 2147483647.
  int32_t size = static_cast<int32_t>(length > INT32_MAX ? INT32_MAX : length);
  bool inWork = context->displayState != kDeDisplayIdle;
  if (!inWork) {
    // The root type of a multipart page decides; a root that is itself
    // multipart is no choice (the body is unwrapped when it is processed).
    char inner[128];
    if (deGetMultipartRootType(mimeType, inner, sizeof(inner)) != 0) {
      return deGetContentClass(context, inner, length, kind, outClass);
    }
  }
  int32_t status = deFindContentType(mimeType, zdd_CfgGetContentTypes(), kDeNoLimit, size);
  if (status == 0) {
    *outClass = kDeClassPage;
    return 0;
  }
  if (status != kDeTypeNotShown) return status;
  // kDeCheckAlways limits the answer to page types. Otherwise images are accepted while a page is
  // in work, and when idle only if the option for showing an image directly is on.
  if (kind != kDeCheckAlways && (inWork || context->option0.directImage != 0)) {
    status = deFindContentType(mimeType, zdd_CfgGetImageTypes(), kDeNoLimit, size);
    if (status == 0) *outClass = kDeClassImage;
    if (status != kDeTypeNotShown) return status;
  }
  if (inWork && kind != kDeCheckAlways) {
    status = deFindContentType(mimeType, zdd_CfgGetMediaTypes(), kDeNoLimit, size);
    if (status == 0) *outClass = kDeClassMedia;
    if (status != kDeTypeNotShown) return status;
    // Only the beginning is compared, so "text/css; charset=utf-8" is a style sheet too. With
    // style sheets switched off the type is refused here, and the DRM list is not asked.
    if (startsWithNoCase(mimeType, "text/css")) {
      if (context->media.cssOn == 0) return kDeTypeNotShown;
      *outClass = kDeClassSheet;
      return 0;
    }
    status = deFindContentType(mimeType, zdd_CfgGetDrmTypes(), kDeNoLimit, size);
    if (status == 0) *outClass = kDeClassDrm;
    return status;
  }
  return kDeTypeNotShown;
}
