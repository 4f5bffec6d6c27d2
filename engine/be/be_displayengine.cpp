// The display-engine glue: the application callback of every display
// engine, the records with which responses enter it, the translation of its
// result codes for the shell, its timers and its history operations.
//
// beDisplayEngineCallback is a table: each DeAppEvent either has an engine
// handler or goes on to the shell under its BeAppEvent number.
#include "be_internal.h"
#include "zdd_log.h"
#include "zdd_timerapi.h"

namespace {

// Sizes kForward and bounds the check in beDisplayEngineCallback, so a new event needs this value
// raised and a table entry added together.
constexpr int32_t kDeEventLast = 37;
// Zero could not serve as the marker, because event 1 is forwarded as shell event 0.
constexpr int32_t kNotForwarded = -1;

// DeAppEvent -> BeAppEvent for the events the shell receives; kNotForwarded
// for those the engine consumes.
constexpr int32_t kForward[kDeEventLast + 1] = {
    kNotForwarded, 0,  kNotForwarded, 1,  kNotForwarded,  // 0-4
    2,             3,  4,             5,  6,              // 5-9
    7,             8,  9,             16, 17,             // 10-14
    18,            19, 22,            23, 24,             // 15-19
    25,            26, 27,            28, 10,             // 20-24
    11,            12, 13,            14, 15,             // 25-29
    20,            kNotForwarded, kNotForwarded, kNotForwarded, 34,  // 30-34
    kNotForwarded, 35, 36,                                // 35-37
};

// Events the shell gets with window 0.
bool GoesWithWindowZero(int32_t event) { return event >= 21 && event <= 23; }

// A request with stop equal to 1 ends a timer; any other value starts one. An unknown window or a
// null request is answered with kBeOk and changes nothing.
int32_t HandleTimer(BeInstance* be, zdd_MMIHandle ownerWindow, DeTimerRequest* request) {
  BeDisplayEngineNode* node = beFindEngine(be, ownerWindow);
  if (!node || !request) return kBeOk;
  if (request->stop == 1) {
    auto* timer = static_cast<zdd_Timer*>(request->timer);
    // The walk holds the address of the link, not the node, so removing the first record needs no
    // special case. The search covers the timers of all engines in the instance, not just those of
    // this window.
    for (BeDeTimer** link = &be->timers; *link; link = &(*link)->next) {
      if ((*link)->timer == timer) {
        BeDeTimer* gone = *link;
        *link = gone->next;
        zdi_CUtilsMemFree(be->mem, gone);
        return zdd_TimerDestroy(timer);
      }
    }
    // Not one of ours: nothing to destroy.
    return kBeOk;
  }
  // The record is allocated before the timer is created, so running out of memory cannot leave a
  // running timer that beKillTimersOf would not find.
  auto* record = static_cast<BeDeTimer*>(zdi_CUtilsMemAlloc(be->mem, 1, sizeof(BeDeTimer)));
  if (!record) return kBeOutOfMemory;
  zdd_Timer* timer = nullptr;
  const int32_t status =
      zdd_TimerCreate(request->periodMs, beDeTimerExpired, node->context, "BeDeTimer", &timer);
  if (status != kBeOk) {
    zdi_CUtilsMemFree(be->mem, record);
    return status;
  }
  record->timer = timer;
  record->context = node->context;
  record->next = be->timers;
  be->timers = record;
  // The display engine gets the handle back in its own request and names the timer by it in a
  // later stop.
  request->timer = timer;
  return kBeOk;
}

int32_t beHandleHistory(BeInstance* be, const DeHistoryRecord* record) {
  if (!be->history || !record) return kBeOk;
  HistoryVisitInfo visit{record->url, record->postData, record->postDataLength, record->title};
  switch (record->operation) {
    case kDeHistoryAdd: return histAdd(be->history, &visit);
    case kDeHistorySetTitle: return histSetTitle(be->history, record->url, record->title);
    case kDeHistoryIsVisited:
      // Any result other than 1, an error included, reads as not visited.
      return histIsVisited(be->history, &visit, nullptr) == 1 ? kBeOk : kDeHistoryFailed;
    case kDeHistoryIsLinkVisited: {
      // Unlike the case above, other result codes pass through unchanged; just the not-visited
      // code is turned into kDeHistoryFailed.
      const int32_t status = histIsLinkVisited(record->pageUrl, record->url, be->mem, be->history);
      return status == kHistLinkNotVisited ? kDeHistoryFailed : status;
    }
    default: return kBeBadArgument;
  }
}

void LogPageEnd(BeInstance* be) {
  const uint32_t tick = zdd_GetTickCount();
  // The unsigned difference survives a wrap of the tick counter: a begin of 0xFFFFFFF0 and an end
  // of 0x10 give 32.
  BE_LOG(ZDD_LOG_TRACE, "Page End Time [%d] Time Taken [%d] (in ticks)", static_cast<int>(tick),
         static_cast<int>(tick - be->pageBeginTick));
  for (BeRequest* r = be->requests; r; r = r->next)
    BE_LOG(ZDD_LOG_TRACE, "Size [%d] Cacheable [%d]", static_cast<int>(r->size), static_cast<int>(r->cacheable));
}

}  // namespace

// Without a shell callback the answer is kBeOk, so callers go on as if the shell had accepted the
// event.
int32_t beRaise(BeInstance* be, zdd_MMIHandle ownerWindow, int32_t event, void* data) {
  if (!be->uiCallback) return kBeOk;
  return be->uiCallback(be->uiContext, ownerWindow, event, data);
}

int32_t beDisplayEngineCallback(void* instance, zdd_MMIHandle ownerWindow, int32_t event, void* data) {
  auto* be = static_cast<BeInstance*>(instance);
  // The range check must come before the table lookup at the end, which uses the event as its
  // index.
  if (!be || event < 0 || event > kDeEventLast) return kBeOk;
  switch (event) {
    case 0: return beSendRequest(be, ownerWindow, static_cast<DeRequestInfo*>(data));
    case 2: return HandleTimer(be, ownerWindow, static_cast<DeTimerRequest*>(data));
    case 4: return beHandleHistory(be, static_cast<const DeHistoryRecord*>(data));
    case 24:
      // LogPageEnd subtracts this value when event 25 arrives, so it is stored before the shell
      // hears of the start.
      be->pageBeginTick = zdd_GetTickCount();
      BE_LOG(ZDD_LOG_TRACE, "Page Begin Time [%d] (in ticks)", static_cast<int>(be->pageBeginTick));
      return beRaise(be, ownerWindow, kBeAppLoadingStarted, data);
    case 25:
      LogPageEnd(be);
      // The shell's answer to the notice (1: it took the page) is no failure of the page: the
      // display engine would stop there, before the pending frame request and the card timer.
      beRaise(be, ownerWindow, kBeAppEndOfPage, data);
      return kBeOk;
    case kDeAppEventStopAll: return beStopAllRequests(be, ownerWindow);
    case kDeAppEventStopFetch: {
      const auto* id = static_cast<const DeRequestIdRecord*>(data);
      return id ? beStopOneRequest(be, id->requestId) : kBeBadArgument;
    }
    case kDeAppEventContentDone: {
      const auto* done = static_cast<const DeRequestIdRecord*>(data);
      // An unknown or already deleted id is ignored. The deletion can happen while a delivery to
      // the display engine is still on the stack, so code that delivers must not touch its request
      // afterwards without looking for it again.
      if (done) {
        if (BeRequest* r = beFindRequest(be, done->requestId)) beDeleteRequest(be, r);
      }
      return kBeOk;
    }
    case 35: return beHandleHttpEquiv(be, static_cast<const DeHttpEquivRecord*>(data));
    default: break;
  }
  // Event 5, for example, goes out as 2 with its own window, event 21 as 26 with window 0, and
  // event 31 stops here.
  const int32_t shellEvent = kForward[event];
  if (shellEvent == kNotForwarded) return kBeOk;
  return beRaise(be, GoesWithWindowZero(event) ? nullptr : ownerWindow, shellEvent, data);
}

// The context is the one HandleTimer gave at creation. The timer handle travels in the event, so
// the display engine can tell which of its timers ran out.
void beDeTimerExpired(void* context, zdd_Timer* timer) {
  DeTimerEvent event{0, timer};
  zdi_DESetEvent(static_cast<DeContext*>(context), kDeEventTimer, &event);
}

// Must run before the context is destroyed: a timer left behind would pass the dead pointer to
// zdi_DESetEvent. After a removal the link already points to the next record, so it advances only
// when nothing was removed.
void beKillTimersOf(BeInstance* be, DeContext* context) {
  for (BeDeTimer** link = &be->timers; *link;) {
    if ((*link)->context == context) {
      BeDeTimer* gone = *link;
      *link = gone->next;
      zdd_TimerDestroy(gone->timer);
      zdi_CUtilsMemFree(be->mem, gone);
    } else {
      link = &(*link)->next;
    }
  }
}

int32_t beSetContent(BeInstance* be, zdd_MMIHandle ownerWindow, DeResponse* response) {
  BeDisplayEngineNode* node = beFindEngine(be, ownerWindow);
  if (!node) return kBeBadArgument;
  beNoteTopLevelPart(be, response);
  const int32_t status = zdi_DESetContent(node->context, response);
  // The status is read from the caller's response, not from the request, which the call above may
  // have deleted.
  return beHandleDeErrCode(be, ownerWindow, status, response->httpStatus);
}

int32_t beSetContentMore(BeInstance* be, zdd_MMIHandle ownerWindow, DeContentMore* more) {
  BeDisplayEngineNode* node = beFindEngine(be, ownerWindow);
  if (!node) return kBeBadArgument;
  constexpr uint32_t kStatusOk = 200;
  const int32_t status = zdi_DESetContentMore(node->context, more);
  // beHandleDeErrCode uses the status just for kDeHttpError, so 200 has no effect on any other
  // result.
  return beHandleDeErrCode(be, ownerWindow, status, kStatusOk);
}

// Tells the display engine that a body went to the shell: the response has no data, just the code
// kDeTypeNotShown.
int32_t beReportAppContent(uint32_t requestId, BeRequest* request, BeInstance* be) {
  BeDisplayEngineNode* node = beFindEngine(be, request->ownerWindow);
  if (!node) return kBeBadArgument;
  // Set before the call, because beFreeRequest frees a handed-over address when no part has been
  // delivered, and the call may lead there.
  request->firstPartDelivered = 1;
  DeResponse response{};
  response.requestId = requestId;
  response.url = request->url;
  response.code = kDeTypeNotShown;
  response.httpStatus = request->httpStatus;
  // The display engine may be done with the request inside the call (its content-done event
  // deletes it), so what is needed afterwards is taken first.
  zdd_MMIHandle ownerWindow = request->ownerWindow;
  const uint32_t httpStatus = request->httpStatus;
  const int32_t status = zdi_DESetContent(node->context, &response);
  if (status == kBeOk || status == kDeTypeNotShown) return kBeOk;
  return beHandleDeErrCode(be, ownerWindow, status, httpStatus);
}

// Sorts a display-engine result three ways: ordinary outcomes become kBeOk, kDeTakenByApp passes
// unchanged, and failures are translated, logged, raised to the shell and returned.
int32_t beHandleDeErrCode(BeInstance* be, zdd_MMIHandle ownerWindow, int32_t code, uint32_t status) {
  int32_t result = code;
  switch (code) {
    case kBeOk:
    case kDeWait:
    case kDeSliceUsed:
    case kDeTypeNotShown:
    case kDeStopped: return kBeOk;
    case kDeTakenByApp: return kDeTakenByApp;
    // The shell is told, but the caller sees success: a 404 raises kBeHttpError with 404 and
    // returns kBeOk.
    case kDeHttpError: {
      BeErrorReport report{kBeHttpError, status};
      beRaise(be, ownerWindow, kBeAppError, &report);
      return kBeOk;
    }
    case kDeAccessDenied: result = kBeContentRefused; break;
    case kDeContentTooLarge: result = kBeContentTooLarge; break;
    case -0x20206: result = kBeDeCode06; break;
    case kDeEventNotHandled: result = kBeBadArgument; break;
    case kDeTooManyRedirects: result = kBeTooManyRedirects; break;
    case kDeEmptyContent: result = kBeEmptyContent; break;
    case kDeHistoryFailed: result = kBeHistoryFailed; break;
    case -0x20218: result = kBeDeCode18; break;
    // A code without a translation is still reported, under its own number.
    default: break;
  }
  BE_LOG(ZDD_LOG_WARNING, "beHandleDeErrCode: Error Code - %d", static_cast<int>(result));
  BeErrorReport report{result, 0};
  beRaise(be, ownerWindow, kBeAppError, &report);
  return result;
}
