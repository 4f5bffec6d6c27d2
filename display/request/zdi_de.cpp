// The display-engine interface: instance life, options, fetch and stop, page
// information and navigation, and event routing. What a response means is
// decided in de_process_error.cpp.
#include "zdi_de.h"

#include "de_drm.h"
#include "de_focus.h"
#include "de_frames.h"

#include <algorithm>
#include <cstring>

#include "bidi.h"
#include "cutils_str.h"
#include "de_datautils.h"
#include "de_display.h"
#include "de_navlist.h"
#include "de_process.h"
#include "de_request.h"
#include "de_script.h"
#include "de_status.h"
#include "de_utils.h"
#include "de_wmlvar.h"
#include "zdd_config.h"
#include "zdd_log.h"

namespace {

constexpr const char* kSource = "zdi_de";

constexpr int32_t kScrollStep = 10;
constexpr uint32_t kLayoutBudget = 50;
constexpr uint32_t kDotsPerInch = 96;
constexpr uint32_t kMarqueeIntervalMs = 100;
// The whole array is copied into the context with a memcpy of this array's size, so the context's
// marqueeSteps must hold at least kDeMarqueeSteps values of the same type.
constexpr int32_t kMarqueeStepValues[kDeMarqueeSteps] = {2, 5, 10};
// The bidi object starts with its option 0 (the base direction) left to right.
constexpr int32_t kBidiBaseDirectionOption = 0;
// A named object and not a literal, because bidiSetOption takes the value by address.
constexpr int32_t kBidiStartDirection = kBidiBaseLtr;

// Adapter between the navigation list, which knows page states only as void pointers, and
// deFreeFrameStates. The list is created with the context as its callback context, so the context
// must still be alive whenever the list frees a state.
void freeNavPageState(void* callbackContext, void* pageState) {
  deFreeFrameStates(static_cast<DeContext*>(callbackContext), static_cast<DeFrameStates*>(pageState));
}

// Compares two strings code unit by code unit, so case matters. A null matches nothing, not even
// another null, which keeps two missing addresses from counting as the same page.
bool sameText(const char16_t* a, const char16_t* b) {
  if (a == nullptr || b == nullptr) return false;
  while (*a != 0 && *a == *b) {
    ++a;
    ++b;
  }
  // The loop stops at the first difference or at the end of a. For "ab" and "abc" it stops with a
  // zero against a 'c', which is unequal; only two terminators reached together give true.
  return *a == *b;
}

// Takes the top page down from the outside in: its requests first, then the content received for
// it, then the copies it keeps, and the page record last. It does nothing without a top page,
// which is the case when initialization failed before creating one.
void releaseTopPage(DeContext* context) {
  DePageContext* top = context->topPage;
  if (top == nullptr) return;
  deDropPageRequests(context, top);
  deDeleteRequestList(0, context);
  deFreeInlineContentInfo(context);
  deFreePageData(context);
  deFreeDataList(context);
  if (context->loadingResponse != nullptr && context->loadingResponse != context->pageDataNode) {
    deFreeDataNode(context, context->loadingResponse);
  }
  context->loadingResponse = nullptr;
  // Takes the page itself, so it has to run while the page and its requestInfo record are still
  // allocated; the frees below follow it for that reason.
  deReleaseRequestInfo(context, top);
  zdi_CUtilsMemFree(context->memory, top->requestInfo);
  zdi_CUtilsMemFree(context->memory, top->jumpFragment);
  zdi_CUtilsMemFree(context->memory, top->postData);
  zdi_CUtilsMemFree(context->memory, top);
  // Both pointers go to null together, since currentPage is set to the top page at creation and
  // would otherwise point at freed memory during the rest of the teardown.
  context->topPage = nullptr;
  context->currentPage = nullptr;
}

}  // namespace

// Builds an instance as a chain of steps that each run only while status is still 0, so the first
// failure skips the rest and its code is returned. A failed instance goes to zdi_DEDeinitialize,
// which tests fields the skipped steps never set and so counts on the allocation arriving zeroed.
// The caller's pointer stays null until everything has succeeded.
int32_t zdi_DEInitialize(zdd_MMIHandle ownerWindow, DeAppCallback callback, void* appData,
                         MemContext* memory, DeContext** outContext) {
  if (outContext == nullptr) return kDeBadArgument;
  *outContext = nullptr;
  auto* context = static_cast<DeContext*>(zdi_CUtilsMemAlloc(memory, 1, sizeof(DeContext)));
  // There is no instance to tear down yet, so this failure returns directly and does not go
  // through zdi_DEDeinitialize.
  if (context == nullptr) {
    zdd_Log(ZDD_LOG_ERROR, kDeLogModule, kSource, __LINE__, "zdi_DEInitialize: Return Code : %x",
            static_cast<unsigned>(-kDeOutOfMemory));
    return kDeOutOfMemory;
  }
  context->ownerWindow = ownerWindow;
  // Set before any step that can fail, because the teardown releases everything, the context
  // included, through this memory.
  context->memory = memory;
  int32_t status = 0;
  zdd_MMIRect area{};
  if (ownerWindow != nullptr) status = zdd_MMIGetClientArea(ownerWindow, &area);
  if (status == 0) {
    // The margin comes off both sides: a client area of 240 by 320 gives a view of 236 by 316
    // placed at 2, 2.
    context->view = {kDeViewMargin, kDeViewMargin, area.width - 2 * kDeViewMargin,
                     area.height - 2 * kDeViewMargin};
    context->appCallback = callback;
    context->appData = appData;
    context->displayState = kDeDisplayIdle;
    context->scrollStep = kScrollStep;
    context->addToHistory = 1;
    context->layoutMode = 1;
    context->maxRequestsOut = static_cast<uint32_t>(zdd_CfgGetMaxRequests());
    // All slots are free at the start, so the available count begins equal to the configured
    // maximum.
    context->requestsAvailable = context->maxRequestsOut;
    context->option0.mode = 1;
    context->option0.linkAccessKeyMode = 3;
    context->option0.formAccessKeyMode = 3;
    context->option2[0] = 1;
    context->imagesFocusable = 1;
    context->media.cssOn = 1;
    context->media.secondSwitch = 0;
    context->authorStyle = 1;
    context->scopedStyle = 0;
    context->marqueeInterval = kMarqueeIntervalMs;
    std::memcpy(context->marqueeSteps, kMarqueeStepValues, sizeof(kMarqueeStepValues));
    zdd_CfgGetPathSeparator(context->pathSeparator);
    context->inMemoryMaximum = 0;
    uint32_t length = 0;
    // The first call has no buffer and only asks for the length; the second fills the buffer
    // allocated from that answer. A length of 0 still allocates one character, so a null
    // tempFolder means out of memory and nothing else.
    zdd_CfgGetTempFolder(nullptr, &length);
    context->tempFolder =
        static_cast<char16_t*>(zdi_CUtilsMemAlloc(memory, length == 0 ? 1 : length, sizeof(char16_t)));
    status = context->tempFolder == nullptr ? kDeOutOfMemory
                                            : zdd_CfgGetTempFolder(context->tempFolder, &length);
  }
  if (status == 0) {
    zdd_CfgGetLayoutDefaults(context->layoutDefaults);
    // Lists indent by nesting level and keep a gap between marker and text.
    constexpr int kListIndentWord = 26, kMarkerGapWord = 30;
    // Level 0 reads word 26, level 1 word 27 and so on. Word 30 is the marker gap, so more than
    // four levels would run into it.
    for (int level = 0; level < kDeListIndentLevels; ++level)
      context->listIndents[level] = context->layoutDefaults[kListIndentWord + level];
    context->markerGap = context->layoutDefaults[kMarkerGapWord];
    context->layoutBudget = kLayoutBudget;
    zdd_CfgGetLayoutItemCosts(kDeLayoutCosts, context->layoutCosts);
    context->timeSliceMs = static_cast<uint32_t>(zdd_CfgGetLayoutTimeSlice());
    context->dpi = kDotsPerInch;
    // The context is handed over as the callback context that freeNavPageState receives back.
    status = deNavListCreate(static_cast<uint32_t>(zdd_CfgGetNavHistorySize()), freeNavPageState,
                             context, memory, &context->navList);
  }
  if (status == 0) status = zdi_WMLVarCreate(memory, &context->wmlVars);
  if (status == 0) deRegisterScriptServices();
  if (status == 0) status = deCreateDisplayState(context);
  if (status == 0) {
    context->topPage =
        static_cast<DePageContext*>(zdi_CUtilsMemAlloc(memory, 1, sizeof(DePageContext)));
    if (context->topPage == nullptr) status = kDeOutOfMemory;
  }
  if (status == 0) {
    // The page pointers are set before dePageOpsInit, which is given the context, so it already
    // finds a current page there.
    context->topPage->created = 1;
    context->currentPage = context->topPage;
    status = dePageOpsInit(context, &context->pageOps);
  }
  if (status == 0) status = bidiCreate(memory, &context->bidi);
  if (status == 0) status = bidiSetOption(context->bidi, kBidiBaseDirectionOption, &kBidiStartDirection);
  if (status == 0) {
    status = zdi_CUtilsCharsetGetEncoder("utf-8", &context->utf8Encoder);
  }
  if (status != 0) {
    zdi_DEDeinitialize(context);
  } else {
    *outContext = context;
  }
  zdd_Log(ZDD_LOG_TRACE, kDeLogModule, kSource, __LINE__, "zdi_DEInitialize: Return Code : %x",
          static_cast<unsigned>(-status));
  return status;
}

// Releases an instance, whether complete or left half built by zdi_DEInitialize; null is accepted
// and returns 0. Scripts and their fetches go first, while the pages still exist, and the context
// goes last because each step before it works through the context or its memory.
int32_t zdi_DEDeinitialize(DeContext* context) {
  if (context == nullptr) return 0;
  deFreePendingScripts(context);
  deFreeScriptFetches(context);
  // Either one can be missing when initialization stopped early; there is then no previous page to
  // free.
  if (context->timers != nullptr && context->contentState != nullptr) deFreePreviousPage(context);
  releaseTopPage(context);
  deDestroyDisplayState(context);
  deFreeLayoutInstance(context);
  if (context->bidi != nullptr) bidiDestroy(context->bidi);
  // releaseTopPage makes this call too, but it returns early when there is no top page, so it is
  // repeated here for that case.
  deFreeInlineContentInfo(context);
  // Has to come before the context is freed, since the list's callback uses the context. After an
  // early initialization failure navList is still null here, as is wmlVars below, so both destroy
  // calls have to accept null.
  deNavListDestroy(context->navList);
  deFreeFrameHistory(context, context->frameHistory);
  context->frameHistory = nullptr;
  zdi_WMLVarDestroy(context->wmlVars);
  zdi_CUtilsMemFree(context->memory, context->tempFolder);
  zdi_CUtilsMemFree(context->memory, context->secondNameBuffer);
  dePageOpsFree(&context->pageOps);
  zdd_Log(ZDD_LOG_TRACE, kDeLogModule, kSource, __LINE__, "zdi_DEDeinitialize: Return Code : %x", 0);
  zdi_CUtilsMemFree(context->memory, context);
  return 0;
}

// The option id decides what value points to: a whole structure or array for 0, 2, 10 and 12, one
// byte for 1, 4 and 8, 16 bits for 3 and 32 bits for 5. Nothing checks the type, so a caller
// passing a smaller object would have memory past its end read.
int32_t zdi_DESetOption(DeContext* context, int32_t option, void* value) {
  if (context == nullptr) return kDeBadArgument;
  if (option < 0 || option > kDeOptionLast) return kDeBadArgument;
  // Option 13 is a plain switch that never reads its value, so it alone may come with null.
  if (option != kDeOptionLast && value == nullptr) return kDeBadArgument;
  switch (option) {
    case 0: std::memcpy(&context->option0, value, sizeof(context->option0)); break;
    case 1: context->option1 = *static_cast<const uint8_t*>(value); break;
    case 2: std::memcpy(context->option2, value, sizeof(context->option2)); break;
    case 3: context->option3 = *static_cast<const uint16_t*>(value); break;
    case 4: context->imagesFocusable = *static_cast<const uint8_t*>(value); break;
    case 5: context->refererPolicy = *static_cast<const uint32_t*>(value); break;
    case 8: context->option8 = *static_cast<const uint8_t*>(value); break;
    case 10:
      std::memcpy(&context->adaptive, value, sizeof(context->adaptive));
      // Records that the adaptive values were given by the caller, which the values alone could
      // not show.
      context->adaptiveGiven = 1;
      break;
    case 12: std::memcpy(&context->media, value, sizeof(context->media)); break;
    // This can only turn the notification on; no value passed here turns it off again.
    case 13: context->submitNotify = 1; break;
    // These four hand the value to a helper and return its status, while the cases above end in 0.
    case 6: return deSetZoomOption(context, value);
    case 7: return deSetScrollOption(context, value);
    case 9: return deSetStyleOption(context, value);
    case 11: return deSetStringOption(context, value);
    default: break;
  }
  return 0;
}

// Starts a fetch for the whole window as a new history entry. What belongs to the page being left
// (variables, waiting scripts, timers) is cleared before the request is prepared, so it stays
// cleared even when the preparation fails and its code is returned.
int32_t zdi_DEFetchRequest(DeContext* context, DeFetchRequest* request) {
  if (context == nullptr || request == nullptr || request->uri == nullptr) return kDeBadArgument;
  zdd_LogWide(ZDD_LOG_TRACE, kDeLogModule, kSource, __LINE__, "zdi_DEFetchRequest: New Request for - ",
              request->uri);
  zdi_WMLVarClear(context->wmlVars);
  // Scripts that wait for content of the page being left go with it.
  deFreePendingScripts(context);
  // Something other than the top page, such as a frame's page, may be current at this point; the
  // new request is for the top page.
  context->currentPage = context->topPage;
  deStopPageTimers(context);
  // Redirects are counted per fetch, so a chain followed for an earlier page does not use up the
  // allowance of this one.
  context->redirectCount = 0;
  // The caller's record is only read. Results go into this copy, whose other fields keep the
  // values the caller gave.
  DeFetchRequest copy = *request;
  int32_t status = deGetUserFetchRequest(context, request->uri, request->postData, &copy);
  if (status != 0) return status;
  return deHandleFetchRequest(context, kDePageHistoryNew, nullptr, &copy, kDeNavNew, nullptr);
}

// Stops in one or two stages. It tells the application to stop everything; if content or requests
// are still under way it returns with the state left at stopped, and zdi_DEStopPendingRequests
// later ends the page. With nothing under way it ends the page itself at once.
int32_t zdi_DEStopRequest(DeContext* context) {
  if (context == nullptr) return kDeBadArgument;
  context->resultCode = kDeStopped;
  deStopPageTimers(context);
  deFreePendingScripts(context);
  // Every request stops: no answer of a script's fetch is to come.
  deFreeScriptFetches(context);
  // Waiting requests were never given to the application, so they are dropped here before it is
  // asked to stop the ones it has.
  deDropUnsentRequests(context);
  if (context->layoutPassActive != 0) deSetEndDisplay(kDeStopped, context);
  // Set before the application is called. If it answers from inside the callback through
  // zdi_DEStopPendingRequests, that sets the state to idle, and setting stopped afterwards would
  // undo it.
  context->displayState = kDeDisplayStopped;
  int32_t result = deRaise(context, kDeAppEventStopAll, nullptr);
  // Having nothing to stop is a success for the caller.
  if (result == kDeNothingToStop) result = 0;
  const DeDataNode* content = context->pageContentNode;
  bool arriving = context->loadingResponse != nullptr || context->pageDataNode != nullptr;
  // Something is still under way when a response or page content exists and the content is
  // missing, incomplete or still has requests in the list. A complete page waiting for one image
  // returns here; the same page with an empty list goes on to be ended below.
  if ((arriving || content != nullptr) &&
      (content == nullptr || (content->flags & kDeDataMoreData) != 0 ||
       deRequestsOutstanding(context) != 0)) {
    zdd_Log(ZDD_LOG_TRACE, kDeLogModule, kSource, __LINE__, "zdi_DEStopRequest: Stop Request is sent");
    return result;
  }
  zdd_Log(ZDD_LOG_TRACE, kDeLogModule, kSource, __LINE__,
          "zdi_DEStopRequest: No more pending request to stop");
  context->displayState = kDeDisplayIdle;
  int32_t end = deSendEndOfPage(kDeStopped, content != nullptr ? content->httpStatus : 0, context);
  // kDeStopped coming back is just the code passed in, not a failure, so the application's answer
  // is returned; any other code is returned in its place.
  return end == kDeStopped ? result : end;
}

// Ends everything unfinished with the given code: incomplete data is marked as final, the request
// list is emptied and the page is ended if one was in work. kDeNothingToStop leaves all of it
// untouched.
int32_t zdi_DEStopPendingRequests(DeContext* context, int32_t code) {
  if (context == nullptr) return kDeBadArgument;
  if (code == kDeNothingToStop) return 0;
  DeDataNode* arriving = context->pageDataNode != nullptr ? context->pageDataNode
                                                          : context->loadingResponse;
  // Reported only for a response that was still incomplete, and before the loop below, which may
  // clear the flag this test depends on.
  if (arriving != nullptr && (arriving->flags & kDeDataMoreData) != 0) {
    DeResponseInfo info{arriving->uri, arriving->contentType, code, arriving->httpStatus};
    deRaise(context, kDeAppEventResponseInfo, &info);
  }
  // Only incomplete nodes take the code; a node that had already arrived in full keeps the
  // errorCode it has.
  for (DeDataNode* d = context->firstData; d != nullptr; d = d->next) {
    if ((d->flags & kDeDataMoreData) != 0) {
      d->flags = static_cast<uint8_t>(d->flags & ~kDeDataMoreData);
      d->errorCode = code;
    }
  }
  if (arriving != nullptr) {
    // Covers an arriving node that is not on the list just walked. The pointer must not be used
    // after the next line, which may free the node.
    arriving->flags = static_cast<uint8_t>(arriving->flags & ~kDeDataMoreData);
    if (arriving == context->pageDataNode) deFreePageData(context);
  }
  // Called with report set, unlike in releaseTopPage, where the page itself is going away.
  deDeleteRequestList(1, context);
  if (context->layoutPassActive != 0) deSetEndDisplay(kDeStopped, context);
  // Still possible when pageDataNode was taken as the arriving response and loadingResponse is a
  // different node. The page is then not over, so no end is sent yet.
  if (context->loadingResponse != nullptr &&
      (context->loadingResponse->flags & kDeDataMoreData) != 0) {
    return 0;
  }
  zdd_Log(ZDD_LOG_TRACE, kDeLogModule, kSource, __LINE__, "All pending request stopped");
  // An idle engine with nothing loading has no page to end, so a late or repeated stop sends
  // nothing.
  if (context->displayState != kDeDisplayIdle || context->loading != 0) {
    // Idle is set first, so that a call the application makes while it handles the end of the
    // page, such as zdi_DERedrawPage, is not put off as busy.
    context->displayState = kDeDisplayIdle;
    int32_t end = deSendEndOfPage(code, 0, context);
    return end == code ? 0 : end;
  }
  return 0;
}

// Cuts the URL in place and points outFragment into the same buffer, so the fragment lives only as
// long as the URL and must not be freed by itself. "a.htm#x" becomes "a.htm" with the fragment
// "x"; "a.htm#" gives an empty fragment, which is not null.
int32_t zdi_DESplitUrlFragment(DeContext* context, char16_t* url, char16_t** outFragment) {
  (void)context;
  if (outFragment == nullptr) return kDeBadArgument;
  *outFragment = nullptr;
  if (url == nullptr) return 0;
  int32_t hash = zdi_CUtilsWStrFindChar(url, u'#', 0);
  // A negative result means there is no '#', and 0 means the URL is nothing but a fragment; both
  // are left whole. So is a URL with a '?' after the '#', such as "a#b?c".
  if (hash <= 0 || zdi_CUtilsWStrFindChar(url, u'?', hash) >= 0) return 0;
  url[hash] = 0;
  *outFragment = url + hash + 1;
  return 0;
}

namespace {

// Page steps keep this many pixels of the previous screen in view.
constexpr int32_t kPageOverlap = 5;

// Indexed by event minus 14, row by row from the top left, so the order must follow the event
// numbers.
constexpr const char* kPagePositionLogs[] = {
    "zdi_DESetEvent: Page Top Left",      "zdi_DESetEvent: Page Top Center",
    "zdi_DESetEvent: Page Top Right",     "zdi_DESetEvent: Page Center Left",
    "zdi_DESetEvent: Page Center",        "zdi_DESetEvent: Page Center Right",
    "zdi_DESetEvent: Page Bottom Left",   "zdi_DESetEvent: Page Bottom Center",
    "zdi_DESetEvent: Page Bottom Right"};

// Page up, down, left and right (10-13) and the nine page positions (14-22).
int32_t movePage(DeContext* context, int32_t event) {
  const int32_t x = context->scroll.x;
  const int32_t y = context->scroll.y;
  // A document smaller than the view has nowhere to move: halving its
  // negative span as unsigned would jump far past its end.
  const int32_t spanX = std::max(0, context->documentSize.x - deViewExtentX(context));
  // The furthest scroll position: a document 1000 high in a view extent of 300 can scroll to 700.
  const int32_t spanY = std::max(0, context->documentSize.y - deViewExtentY(context));
  switch (event) {
    case kDeEventPageUp:
      if (y == 0) return 0;
      // With a view 300 high, moving up from 500 goes to 205, so the new screen ends at 505 and
      // shows the first 5 pixels of the old one again. From 100 the target is -195, which is
      // passed on without clamping.
      return deMoveDisplayTo(context, x, y - context->view.height + kPageOverlap, 1, 1);
    case kDeEventPageDown:
      // Already at the end, so no move is made; the other directions test their own edge the same
      // way.
      if (y == spanY) return 0;
      return deMoveDisplayTo(context, x, y + context->view.height - kPageOverlap, 1, 1);
    case kDeEventPageLeft:
      if (x == 0) return 0;
      return deMoveDisplayTo(context, x - context->view.width + kPageOverlap, y, 1, 1);
    case kDeEventPageRight:
      if (x == spanX) return 0;
      return deMoveDisplayTo(context, x + context->view.width - kPageOverlap, y, 1, 1);
    default:
      break;
  }
  // Only events 14 to 22 may get here, because the index goes into the tables unchecked;
  // zdi_DESetEvent tests the range. Event 18 gives index 4, column 1 and row 1, the centre: with
  // spans of 100 and 700 the target is 50, 350.
  int32_t index = event - kDeEventPageTopLeft;
  // The halvings are of the unsigned spans.
  const int32_t columns[3] = {0, static_cast<int32_t>(static_cast<uint32_t>(spanX) / 2), spanX};
  const int32_t rows[3] = {0, static_cast<int32_t>(static_cast<uint32_t>(spanY) / 2), spanY};
  int32_t toX = columns[index % 3];
  int32_t toY = rows[index / 3];
  zdd_Log(ZDD_LOG_TRACE, kDeLogModule, kSource, __LINE__, "%s", kPagePositionLogs[index]);
  if (toX == x && toY == y) return 0;
  return deMoveDisplayTo(context, toX, toY, 1, 1);
}

}  // namespace

// Routes an event by a fixed order of tests: timer, content rights and decoding, held requests,
// and only then whether a page is laid out. The earlier ones therefore work without a laid-out
// page, while page moves and page events need one.
int32_t zdi_DESetEvent(DeContext* context, int32_t event, void* data) {
  if (context == nullptr) return kDeBadArgument;
  if (event == kDeEventTimer) {
    zdd_Log(ZDD_LOG_TRACE, kDeLogModule, kSource, __LINE__, "zdi_DESetEvent: Timer Event");
    return deHandleTimerEvent(context, data);
  }
  bool laidOut = context->laidOutPage != nullptr;
  if (laidOut) {
    // Answers and results leave the in-event flag clear for their handlers.
    bool answer = event == kDeEventAsyncResult || event == kDeEventSendHeld ||
                  (event >= kDeEventDrmResponse && event <= kDeEventLastAnswer);
    context->inEvent = answer ? 0 : 1;
  }
  // Tested ahead of the laid-out check, so these reach their handler with or without a page on
  // show. One that comes at the wrong time is dropped with 0 and is no error.
  if (event >= kDeEventDrmDecoded && event <= kDeEventDrmRights) {
    // Decoded content only while a page is in work; rights while anything
    // is pending.
    if (event == kDeEventDrmRights ? context->drm == nullptr : context->displayState == kDeDisplayIdle) return 0;
    return deDRMHandleEvent(context, event, data);
  }
  if (event == kDeEventSendHeld) {
    // Held requests go out whether or not a page is laid out yet: the
    // frames of a page are held before anything of it is laid out.
    zdd_Log(ZDD_LOG_TRACE, kDeLogModule, kSource, __LINE__,
            "zdi_DESetEvent: Asynchronous Request Event");
    return deHandleAsyncRequestEvent(context);
  }
  if (!laidOut) {
    // Without a page, an event nobody handles is not a failure. With a page laid out, the call
    // further down passes kDeEventNotHandled back to the caller.
    int32_t status = deHandleOtherEvent(context, event, data);
    return status == kDeEventNotHandled ? 0 : status;
  }
  if (event < 0 || event > kDeEventLastAnswer) return deHandleOtherEvent(context, event, data);
  // This range check is what movePage relies on for its table index.
  if (event >= kDeEventPageUp && event <= kDeEventPageBottomRight) return movePage(context, event);
  return deHandlePageEvent(context, event, data);
}

// Fills the record with pointers to the engine's own strings, post data and headers, not copies,
// so they hold only while the page stays. The record is emptied first, so a failure leaves no old
// pointers in it.
int32_t zdi_DEGetPageInfo(DeContext* context, void* outRecord) {
  auto* outInfo = static_cast<DePageInfo*>(outRecord);
  if (context == nullptr || outInfo == nullptr) return kDeBadArgument;
  *outInfo = DePageInfo{};
  if (context->pageContentNode == nullptr) {
    zdd_Log(ZDD_LOG_TRACE, kDeLogModule, kSource, __LINE__, "zdi_DEGetPageInfo: No page content");
    return kDeBadArgument;
  }
  // deCurrentAddress is given only the context, so the top page is made current for the call and
  // the former one put back. A return added in between would leave the wrong page current.
  DePageContext* saved = context->currentPage;
  context->currentPage = context->topPage;
  DePageContext* top = context->topPage;
  outInfo->url = context->shownTarget != nullptr ? context->shownTarget : deCurrentAddress(context);
  outInfo->title = top->title;
  outInfo->postData = top->postData;
  outInfo->postDataLength = top->postDataLength;
  outInfo->headers = context->pageContentNode->headers;
  outInfo->flag = 0;
  context->currentPage = saved;
  return 0;
}

int32_t zdi_DEGetFocusedControlMimeInfo(DeContext* context, void* outRecord) {
  auto* outInfo = static_cast<DeControlMimeInfo*>(outRecord);
  if (context == nullptr || outInfo == nullptr) return kDeBadArgument;
  *outInfo = DeControlMimeInfo{};
  // No focus is an error here, while zdi_DEGetFocusedLinkInfo answers it with 0 and a null URL.
  if (context->focusedBox == nullptr) {
    zdd_Log(ZDD_LOG_TRACE, kDeLogModule, kSource, __LINE__,
            "zdi_DEGetFocusedControlMimeInfo: No control is in focus");
    return kDeBadArgument;
  }
  return deGetFocusedBoxMimeInfo(context, outInfo);
}

// Finds the element behind the focused box and resolves its href to a full address. Having no link
// is not an error: the result is 0 with a null URL, so callers must test the URL as well.
int32_t zdi_DEGetFocusedLinkInfo(DeContext* context, char16_t** outUrl) {
  if (context == nullptr || outUrl == nullptr) return kDeBadArgument;
  *outUrl = nullptr;
  if (context->focusedBox == nullptr || deIsFocusVisible(context) == 0) {
    zdd_Log(ZDD_LOG_TRACE, kDeLogModule, kSource, __LINE__,
            "zdi_DEGetFocusedLinkInfo: No control is in focus");
    return 0;
  }
  DeLayoutItem* box = deFindElementBox(context->focusedBox);
  XMLNode* element = box != nullptr ? box->element : nullptr;
  const char16_t* href = element != nullptr ? deGetAttributeValue(element, "href") : nullptr;
  if (href == nullptr) return 0;
  return deResolveURL(context, href, outUrl);
}

// The block must come from this instance's memory, because it is released there.
int32_t zdi_DEFreeMemory(DeContext* context, void* block) {
  if (context == nullptr) return kDeBadArgument;
  zdi_CUtilsMemFree(context->memory, block);
  return 0;
}

// A result of 0 does not mean the page was drawn. While the display is busy the wish is noted in
// redrawWanted, and while a page is loading the call returns with nothing noted.
int32_t zdi_DERedrawPage(DeContext* context) {
  if (context == nullptr) return kDeBadArgument;
  if (context->displayState != kDeDisplayIdle) {
    context->redrawWanted = 1;
    return 0;
  }
  if (context->loading != 0) return 0;
  if (context->laidOutPage == nullptr) {
    zdd_Log(ZDD_LOG_TRACE, kDeLogModule, kSource, __LINE__, "zdi_DERedrawPage: No page to redraw");
    return kDeNothingToRedraw;
  }
  return deRedrawPage(context);
}

int32_t zdi_DEReloadPage(DeContext* context) {
  if (context == nullptr) return kDeBadArgument;
  if (context->pageContentNode == nullptr) {
    zdd_Log(ZDD_LOG_TRACE, kDeLogModule, kSource, __LINE__, "zdi_DEReloadPage: No page to reload");
    return kDeNothingToRedraw;
  }
  // Fetched again with the reload flag and "no-cache" request headers.
  return deReloadPage(context, 1);
}

// Steps back or forward in the navigation list. If the entry is the page already shown and has
// remembered frames, only the frames are restored; otherwise the page is fetched again and the
// remembered frames are kept in frameHistory for its layout.
int32_t zdi_DEHandleNavigation(DeContext* context, uint32_t direction) {
  if (context == nullptr) return kDeBadArgument;
  context->currentPage = context->topPage;
  DeNavRequest item{};
  void* state = nullptr;
  int32_t status;
  uint32_t navDirection;
  if (direction == kDeNavigateBack) {
    deStopPageTimers(context);
    zdd_Log(ZDD_LOG_TRACE, kDeLogModule, kSource, __LINE__,
            "zdi_DEHandleNavigation: Back Navigation from Navigation list");
    status = deNavListGetPrevious(context->navList, &item, &state);
    navDirection = kDeNavBack;
  } else if (direction == kDeNavigateForward) {
    deStopPageTimers(context);
    zdd_Log(ZDD_LOG_TRACE, kDeLogModule, kSource, __LINE__,
            "zdi_DEHandleNavigation: Forward Navigation from Navigation list");
    status = deNavListGetNext(context->navList, &item, &state);
    navDirection = kDeNavForward;
  } else {
    zdd_Log(ZDD_LOG_TRACE, kDeLogModule, kSource, __LINE__, "zdi_DEHandleNavigation: Invalid option");
    return kDeBadArgument;
  }
  // An entry without an address cannot be fetched, so it counts as no entry.
  if (status != 0 || item.url == nullptr) return status != 0 ? status : kDeNavNoEntry;
  // The entry of the page shown, with frames remembered: only its frames change.
  const char16_t* shown = deCurrentAddress(context);
  if (state != nullptr && sameText(shown, item.url)) {
    int32_t restored = 0;
    deRestoreFrames(context, static_cast<const DeFrameStates*>(state), navDirection, &restored);
    return restored;
  }
  zdd_LogWide(ZDD_LOG_TRACE, kDeLogModule, kSource, __LINE__,
              "zdi_DEHandleNavigation:  Navigation URL - ", item.url);
  DePostData post{item.postDataLength, 0, item.postData};
  DeFetchRequest request{};
  // Prepared before the old frame history is dropped, so a failure here leaves that history as it
  // was.
  status = deGetUserFetchRequest(context, item.url, &post, &request);
  if (status != 0) return status;
  // Another page: when it is laid out again its frames show what they
  // showed when it was left.
  deFreeFrameHistory(context, context->frameHistory);
  context->frameHistory = nullptr;
  if (state != nullptr) {
    int32_t kept = deFrameHistoryFromStates(context, static_cast<const DeFrameStates*>(state), item.url,
                                            &context->frameHistory);
    // Without it the page shows the frames its markup names.
    if (kept != 0) {
      zdd_Log(ZDD_LOG_ERROR, kDeLogModule, kSource, __LINE__,
              "zdi_DEHandleNavigation: Error keeping the frames of the page - %x", static_cast<unsigned>(-kept));
    }
  }
  // The direction travels with the request in place of the kDeNavNew that zdi_DEFetchRequest
  // passes, which tells a step through the list from a new address.
  status = deHandleFetchRequest(context, kDePageHistoryNew, nullptr, &request, navDirection, nullptr);
  if (status != 0) {
    // No page follows to use it.
    deFreeFrameHistory(context, context->frameHistory);
    context->frameHistory = nullptr;
  }
  return status;
}

// While the display is busy this returns 0 with kDeClassNone, unless kind is kDeCheckAlways. So a
// success with that class may only mean that the type was not looked at.
int32_t zdi_DECheckContentType(DeContext* context, const char* mimeType, uint32_t length,
                               uint32_t kind, uint32_t* outClass) {
  if (context == nullptr || outClass == nullptr) return kDeBadArgument;
  *outClass = kDeClassNone;
  if (context->displayState != kDeDisplayIdle && kind != kDeCheckAlways) return 0;
  return deGetContentClass(context, mimeType, length, kind, outClass);
}

// Runs an operation from the set prepared by dePageOpsInit. Without a laid-out page there is
// nothing to operate on, and that is reported as a bad argument.
int32_t zdi_DEPageOperation(DeContext* context, uint32_t operation, void* argument) {
  if (context == nullptr || context->laidOutPage == nullptr) return kDeBadArgument;
  return dePageOpsRun(static_cast<int32_t>(operation), &context->pageOps, context, argument);
}
