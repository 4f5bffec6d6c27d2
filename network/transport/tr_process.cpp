// The request engine: the states of a request, the poll tick that drives the non-blocking
// protocol stacks, and what happens to each answer of a stack.
//
// The stacks own no thread or timer. A periodic timer ("trFetchTimer", 50 ms) suspends itself
// and posts 957 to queue 10; the dispatcher runs one tick (trProcessCallback) and resumes the
// timer, so at most one tick is ever queued. A tick serves one session, the sessions in turn:
// for each of its started requests it polls the WSP connect (state 4), repeats a send the stack
// did not take yet (5) or reads response parts (7, 8) unless pacing holds them back. A WAP stack
// that says it holds more reply parts (-590347) is asked again at once, so its queue drains
// within the tick. Requests wait in state 1 until trCheckNextRequest starts them, one per call.
#include <cstring>

#include "tr_context.h"
#include "zdd_log.h"
#include "zdi_wphttp.h"

// Moves requests from waiting through sending and receiving to deletion, picking the WAP or HTTP
// stack by the session's mode. Each send status goes through trCheckUserData, which sets the next
// state. Response parts enter at trProcessResponse and either go out as an indication or join the
// request's queue, from which trSendNextInd takes them. The flag behind trOutstandingFlag links
// the two: while it is set new parts are queued, and trSendNextInd clears it once the queue has
// run empty. Handling a request can delete it or its session, so code that continues afterwards
// looks it up again.
#define TR_SOURCE "tr_process.cpp"

namespace {

// Codes that mean the stack is still working. trCheckUserData leaves the request's state alone for
// them, so a request in the sending state is simply tried again by the next tick.
bool inProgress(int32_t rc) {
  return rc == kTrWspGroupAck || rc == kTrWspMoreParts || rc == kTrWaitPostData || rc == kTrSockWouldBlock ||
         rc == kTrHttpSending || rc == kTrHttpWaiting || rc == kTrHttpPartlySent;
}

// Compares addresses without reading through the given pointer, so it may be asked about a session
// that has already been removed.
bool sessionListed(TrContext* context, TrTaskSession* session) {
  for (TrTaskSession* s = context->sessions; s; s = s->next)
    if (s == session) return true;
  return false;
}

}  // namespace

// The request serves only the log line and may be null; which request starts is decided by
// trCheckNextRequest. A return of 0 means the search was made, not that a fetch succeeded.
int32_t trInitFetch(TrContext* context, TrTaskSession* session, TrRequest* request) {
  const int id = request ? static_cast<int>(request->fetch.requestId) : 0;
  TR_LOG(ZDD_LOG_TRACE, "Entering trInitFetch for request ID %d.", id);
  int32_t rc = 0;
  // The timer is made on first use and shared by all sessions. If it cannot be created no request
  // is started, since nothing would poll for its answer.
  if (!context->pollTimer)
    rc = zdd_TimerCreate(context->pollPeriodMs, trFetchTimerCallback, context, "trFetchTimer", &context->pollTimer);
  if (rc == 0) {
    session->closing = 0;
    if (session->profile.mode > kTrModeHttpDirect) rc = kTrErrBadMode;
    // The search starts at the given session, so a connection that came up starts a request of
    // the session that owns it; the round robin goes on from there.
    else trCheckNextRequest(context, session);
  }
  TR_LOG(ZDD_LOG_TRACE, "Exiting trInitFetch.rCode = %d", rc);
  return rc;
}

void trFetchTimerCallback(void*, zdd_Timer* timer) {
  // Runs on the timer's thread: it touches only the suspended flag and the queue.
  zdd_TimerSuspend(timer);
  zdd_Event ev{kTrQueueId, kTrSubId, kTrQueueId, kTrSubId, E_TR_POLL_EVENT, 0, nullptr};
  // If the event was not queued, no tick will follow to resume the timer, and polling would stop
  // for good without this line.
  if (zdd_QueueSend(&ev) != 0) zdd_TimerResume(timer);
}

// The inner loop repeats one request for as long as its stack answers kTrWspMoreParts; any other
// code moves on to the next id. A null stackHandle means the request is not on a stack, so it is
// skipped.
void trProcessCallback(TrContext* context, zdd_Event*) {
  TR_LOG(ZDD_LOG_TRACE, "Entering trProcessCallback");
  TrTaskSession* session = context->current;
  if (!session) return;
  const uint32_t started = context->tickBudgetSeconds ? zdd_GetTimeSeconds() : 0;
  // Requests are walked by id: handling one may delete others (a lost connection ends them all).
  uint32_t ids[kTrMaxRequests];
  uint32_t count = 0;
  for (TrRequest* r = session->requests; r && count < kTrMaxRequests; r = r->next) ids[count++] = r->fetch.requestId;
  int32_t rc = 0;
  for (uint32_t i = 0; i < count; ++i) {
    for (;;) {
      // Looked up anew in every round, because the previous round may have deleted the request.
      TrRequest* r = trFindRequest(session, ids[i]);
      if (!r || !r->stackHandle) break;
      // A nonzero answer skips the state handling for this round.
      rc = trDCCheckAvailable(context, session, r);
      if (rc == 0) {
        switch (r->state) {
          case kTrStateWspConnecting: rc = trWSPPollConnect(session, r); break;
          case kTrStateSending: rc = trSendData(context, session, r); break;
          case kTrStateSent:
          case kTrStateReceiving:
            // Reading waits until the queued parts are gone and the last indication has been
            // answered. For WAP with pollWhileOutstanding at 1 an unanswered indication does not
            // hold reading back; the part read is then queued by trProcessResponse.
            if (!r->responses && (!*trOutstandingFlag(session, r) ||
                                  (trIsWspMode(session->profile.mode) && context->pollWhileOutstanding == 1)))
              rc = trReceiveResponse(context, session, r);
            break;
          default: break;
        }
      }
      if (rc != kTrWspMoreParts) break;
      // Checked only between repeated reads, in whole seconds and with a strict comparison: with a
      // budget of 2 and a start at 100, second 102 still continues and 103 stops. Setting i to
      // count ends the outer loop too, leaving the remaining requests for a later tick.
      if (context->tickBudgetSeconds && zdd_GetTimeSeconds() - started > context->tickBudgetSeconds) {
        i = count;
        break;
      }
    }
  }
  // The session may have been removed while its requests were handled, so its next pointer is read
  // only if it is still listed. After the last session the turn goes back to the first.
  if (sessionListed(context, session)) context->current = session->next ? session->next : context->sessions;
  TR_LOG(ZDD_LOG_TRACE, "Exiting trProcessCallback. rCode = %d", rc);
}

// Starts the first waiting request found, going through the sessions as a ring. With sessions A,
// B, C and a start at B the order is B, C, A. A start that is null or no longer listed is replaced
// by the head of the list.
void trCheckNextRequest(TrContext* context, TrTaskSession* first) {
  TR_LOG(ZDD_LOG_TRACE, "Entering trCheckNextRequest");
  if (!first || !sessionListed(context, first)) first = context->sessions;
  TrTaskSession* s = first;
  while (s) {
    TrRequest* r = s->requests;
    while (r && r->state != kTrStateWaiting) r = r->next;
    if (r) {
      TR_LOG(ZDD_LOG_TRACE, "trCheckNextRequest: Next Request identified. ID = %d", static_cast<int>(r->fetch.requestId));
      // Makes the next tick serve the session whose request is being started.
      context->current = s;
      switch (s->profile.mode) {
        case kTrModeWspCo: trInitWSPFetch(context, s, r, 0); break;
        case kTrModeWspCl: trInitWSPFetch(context, s, r, 1); break;
        case kTrModeHttpProxy:
        case kTrModeHttpDirect: trInitWPHTTPFetch(context, s, r); break;
        default: break;
      }
      break;
    }
    s = s->next ? s->next : context->sessions;
    // Back at the starting session: one full lap found nothing waiting. Without this test the ring
    // would be walked forever.
    if (s == first) break;
  }
  TR_LOG(ZDD_LOG_TRACE, "Exiting trCheckNextRequest");
}

// Repeats a send for a request in the sending state and leaves all consequences to
// trCheckUserData, whose unchanged status is returned.
int32_t trSendData(TrContext* context, TrTaskSession* session, TrRequest* request) {
  TR_LOG(ZDD_LOG_TRACE, "Enterting trSendData. Request ID %d.", static_cast<int>(request->fetch.requestId));
  int32_t rc;
  TrRequest* answered = request;
  if (trIsWspMode(session->profile.mode)) {
    TR_LOG(ZDD_LOG_TRACE, "trSendData : Sending request %d", static_cast<int>(request->fetch.requestId));
    rc = trWSPSendMethod(session, request);
  } else if (trIsHttpMode(session->profile.mode)) {
    TR_LOG(ZDD_LOG_TRACE, "trSendData : Sending request %d", static_cast<int>(request->fetch.requestId));
    uint32_t id = request->fetch.requestId;
    rc = session->http ? zdi_WPHTTPSendData(session->http, &id) : kTrErrBadMode;
    // The client can ask for body data of another request than the one being sent, and has then
    // written that id into the variable. The request asked for, not the one passed in, must move
    // to the post-data state.
    if (rc == kTrHttpUserData) {
      TrRequest* named = trFindRequest(session, id);
      if (named) answered = named;
    }
  } else {
    rc = kTrErrBadMode;
  }
  rc = trCheckUserData(context, session, answered, rc);
  TR_LOG(ZDD_LOG_TRACE, "Exiting trSendData.rCode = %d", rc);
  return rc;
}

// Turns the status of a send into the request's next state, for first sends, repeated sends and
// WAP bodies alike. The status is returned as it came, even when the failure has been reported
// here.
int32_t trCheckUserData(TrContext* context, TrTaskSession* session, TrRequest* request, int32_t status) {
  TR_LOG(ZDD_LOG_TRACE, "Enterting trCheckUserData. Request ID %d. Checking for rCode %d",
         static_cast<int>(request->fetch.requestId), status);
  if (status == kTrWspUserData || status == kTrHttpUserData) {
    trSendRequestProgress(session, request, 1);
    trSendUserDataRequest(context, session, request);
    // In this state the tick leaves the request alone; trSendMoreData brings it back to sending
    // once data has arrived.
    if (request->state != kTrStatePostData) trSetState(request, kTrStatePostData);
  } else if (status == 0) {
    if (request->state != kTrStateSent) trSetState(request, kTrStateSent);
    // Reads at once instead of waiting for the next tick. An HTTP request with an unanswered
    // indication is held back, while WAP reads regardless.
    if (!*trOutstandingFlag(session, request) || trIsWspMode(session->profile.mode)) {
      trSendRequestProgress(session, request, 0);
      trReceiveResponse(context, session, request);
    }
  } else if (status == kTrSockKeptClosed && session->http) {
    zdi_WPHTTPDeleteTransaction(session->http, request->fetch.requestId);
    trSetState(request, kTrStateWaiting);
    request->stackHandle = nullptr;
    if (session->activeRequests > 0) --session->activeRequests;
    zdi_WPHTTPCloseIdleConnections(session->http, 1);
  } else if (!inProgress(status)) {
    // A finished request has had its last part processed, so a late error is not reported for it.
    if (request->state != kTrStateFinished) {
      TR_LOG(ZDD_LOG_WARNING, "trCheckUserData : Sending Failed : %d", status);
      trSendFetchError(session, request, status);
    }
  }
  TR_LOG(ZDD_LOG_TRACE, "Exiting trCheckUserData.rCode = %d", status);
  return status;
}

// The request matters only for WAP. The HTTP poll is made for the whole session and may deliver a
// part of a different request.
int32_t trReceiveResponse(TrContext* context, TrTaskSession* session, TrRequest* request) {
  TR_LOG(ZDD_LOG_TRACE, "Entering trReceiveResponse");
  int32_t rc;
  if (trIsWspMode(session->profile.mode)) rc = trWSPReceiveResponse(session, request);
  else if (trIsHttpMode(session->profile.mode)) rc = trWPHTTPReceiveResponse(context, session);
  else rc = kTrErrBadMode;
  TR_LOG(ZDD_LOG_TRACE, "Exiting trReceiveResponse");
  return rc;
}

// Ends only the stack's side of the request, which stays in the session's list. Without an open
// handle there is nothing to abort and 0 is returned.
int32_t trDeleteTransaction(TrTaskSession* session, TrRequest* request) {
  TR_LOG(ZDD_LOG_TRACE, "Entering trDeleteTransaction. Request ID = %d", static_cast<int>(request->fetch.requestId));
  int32_t rc = 0;
  if (trIsWspMode(session->profile.mode)) {
    if (session->wsp) rc = trWSPAbortMethod(session, request);
  } else if (trIsHttpMode(session->profile.mode)) {
    if (session->http) rc = zdi_WPHTTPDeleteTransaction(session->http, request->fetch.requestId);
  } else {
    rc = kTrErrBadMode;
  }
  TR_LOG(ZDD_LOG_TRACE, "Exiting trDeleteTransaction. rCode = %d", rc);
  return rc;
}

// Closes the session's stacks; with full at 1 it also deletes the requests and lets the poll timer
// stop if idle. Otherwise the requests stay listed, but without a handle, so the tick skips them.
int32_t trDeInitConnection(TrContext* context, TrTaskSession* session, uint8_t full, uint8_t suspended) {
  TR_LOG(ZDD_LOG_TRACE, "Entering trDeInitConnection");
  session->closing = 1;
  // What is open is closed by what it is, not by the mode: a profile taken while no data
  // connection was up may have changed the mode since the handle was made.
  if (session->http) {
    // Has to run before the client is deinitialized, which ends the use of the handle. Waiting
    // requests are left out because they have no transaction.
    if (full == 1)
      for (TrRequest* r = session->requests; r; r = r->next)
        if (r->state != kTrStateWaiting) zdi_WPHTTPDeleteTransaction(session->http, r->fetch.requestId);
    zdi_WPHTTPDeInitialize(session->http);
  }
  if (session->wsp) trWSPCloseConnection(session);
  session->http = nullptr;
  session->wsp = nullptr;
  for (TrRequest* r = session->requests; r; r = r->next) {
    r->stackHandle = nullptr;
    r->methodClient = nullptr;
  }
  // Tested only after closing, so that an invalid mode cannot leave a handle open.
  if (session->profile.mode > kTrModeHttpDirect) {
    TR_LOG(ZDD_LOG_TRACE, "Exiting trDeInitConnection");
    return kTrErrBadMode;
  }
  if (full == 1) {
    trDeleteAllRequests(session, suspended ? 0 : 1);
    trStopPollTimerIfIdle(context);
  }
  TR_LOG(ZDD_LOG_TRACE, "Exiting trDeInitConnection");
  return 0;
}

// A nonzero code from trDCCheckDisconnect means the session cannot be removed yet: it stays
// listed, no response is sent here, and the code goes to the caller.
int32_t trDeInitialize(TrContext* context, TrTaskSession* session, uint8_t report) {
  TR_LOG(ZDD_LOG_TRACE, "Entering trDeInitialize");
  session->report = report;
  int32_t rc = trDCCheckDisconnect(context, session);
  if (rc == 0) {
    const uint32_t id = session->sessionId;
    // The response must precede the removal, because its destination queue is read from the
    // session.
    if (report == 1)
      trSendSessionStatus(session, session->requesterQueueId, session->requesterSubId, E_TR_DEINITIALIZE_RESP_EVENT,
                          id, 0);
    rc = trRemoveSession(context, id);
  }
  TR_LOG(ZDD_LOG_TRACE, "Exiting trDeInitialize. rCode = %d", rc);
  return rc;
}

// The HTTP branch reads entries 6 and 8, so the array needs at least nine. Values of zero or below
// leave the client's setting unchanged. Without an open stack the call returns 0 and applies
// nothing, which is why trInitWPHTTPFetch calls it again for a new client.
int32_t trSetStackOptions(TrTaskSession* session, const int32_t* options) {
  if (session->profile.mode > kTrModeHttpDirect) return kTrErrBadArgument;
  if (trIsWspMode(session->profile.mode)) return session->wsp ? trWSPSetOptions(session, options) : 0;
  if (!session->http) return 0;
  int32_t rc = 0;
  if (options[6] > 0) rc = zdi_WPHTTPSetOption(session->http, kWPHTTPOptConnectTimeout, static_cast<uint32_t>(options[6]));
  if (rc == 0 && options[8] > 0) rc = zdi_WPHTTPSetMaxSockets(session->http, static_cast<uint32_t>(options[8]));
  return rc;
}

// ---- Response parts and their indications

int32_t trProcessResponse(TrTaskSession* session, TrRequest* request, const TrResponse* part, uint8_t last) {
  // Decides between sending a part and queueing it. Of three parts, the first goes out directly;
  // if the second and third arrive before it is answered, they are queued, and trSendNextInd later
  // sends the second with more at 1 and the third with more at 0.
  const int id = static_cast<int>(request->fetch.requestId);
  TR_LOG(ZDD_LOG_TRACE, "Entering trProcessResponse. Request ID = %d", id);
  // Recorded before anything is sent or queued, since trSendNextInd relies on it to tell an empty
  // queue from a finished response.
  request->lastPartReceived = last;
  uint8_t* outstanding = trOutstandingFlag(session, request);
  int32_t rc = 0;
  if (*outstanding) {
    rc = trAddResponse(request, part, session->pool, session->nodePool);
    if (rc != 0) {
      TR_LOG(ZDD_LOG_WARNING, "trAddResponse failed for request ID : %d rCode %d", id, rc);
      trSendFetchError(session, request, rc);
    }
  } else if (request->fetch.headerIndWanted == 1 && part->headers && part->headerLength > 0) {
    // The part is queued as well as announced: this indication carries only its headers, and its
    // body follows from the queue through trSendNextInd.
    rc = trAddResponse(request, part, session->pool, session->nodePool);
    if (rc != 0) {
      TR_LOG(ZDD_LOG_WARNING, "trAddResponse failed for request ID : %d rCode %d", id, rc);
      trSendFetchError(session, request, rc);
    } else {
      *outstanding = 1;
      rc = trSendHeaderInd(session, request->fetch.requestId, part->headers, part->headerLength, part->contentLength,
                           part->status, part->contentType, 0);
    }
  } else {
    if (last == 1) TR_LOG(ZDD_LOG_TRACE, "Last Buffer for Request %d sent sucessfully", id);
    *outstanding = 1;
    rc = trSendFetchUrlInd(session, request->fetch.requestId, part->data, part->dataLength, part->status,
                           part->contentType, last != 1 ? 1 : 0);
  }
  TR_LOG(ZDD_LOG_TRACE, "Exiting trProcessResponse. rCode = %d", rc);
  return rc;
}

// Delivers the next queued part. A nonzero afterHeader says the header indication has been dealt
// with, so the body of the same part is due.
int32_t trSendNextInd(TrContext* context, TrTaskSession* session, TrRequest* request, uint8_t afterHeader) {
  const uint32_t id = request->fetch.requestId;
  TR_LOG(ZDD_LOG_TRACE, "Entering trSendNextInd. Request ID = %d", static_cast<int>(id));
  uint8_t* outstanding = trOutstandingFlag(session, request);
  int32_t rc = 0;
  // With an empty queue, a complete response means the request is done: it is deleted and the next
  // waiting one started. Otherwise only the flag is cleared, which lets the tick read again.
  if (!request->responses) {
    if (request->lastPartReceived) {
      trDeleteRequest(context, session, id);
      trCheckNextRequest(context, context->current);
    } else {
      *outstanding = 0;
    }
    TR_LOG(ZDD_LOG_TRACE, "Exiting trSendNextInd. rCode = %d", 0);
    return 0;
  }
  TrResponse* head = request->responses->response;
  // A part that was queued behind another indication has not had its headers announced yet. It
  // stays in the queue here, so its data can go out on a later call.
  if (afterHeader == 0 && request->fetch.headerIndWanted == 1 && head->headers && head->headerLength > 0 &&
      !request->headerIndSent) {
    *outstanding = 1;
    rc = trSendHeaderInd(session, id, head->headers, head->headerLength, head->contentLength, head->status,
                         head->contentType, 0);
  } else {
    // A part without data goes out only as the final one; a data-less part in the middle (a
    // header-only part already announced) is dropped and the next one is taken, so an empty
    // part never leaves the flag set with nothing outstanding.
    for (;;) {
      head = request->responses->response;
      const bool queuedBehind = request->responses->next != nullptr;
      // More is 0 only when nothing is queued behind this part and the stack has delivered its
      // last one.
      const uint8_t more = queuedBehind ? 1 : (request->lastPartReceived ? 0 : 1);
      const bool send = more == 0 || (head->data && head->dataLength > 0);
      if (send) {
        *outstanding = 1;
        rc = trSendFetchUrlInd(session, id, head->data, head->dataLength, head->status, head->contentType, more);
      }
      // Removed only after the send, which uses the pointers held in this entry.
      trRemoveResponse(request, session->pool, session->nodePool, request->responses);
      if (send || !request->responses) {
        if (!send) {
          *outstanding = 0;
          // Everything queued was dropped without an indication, so no answer will come to prompt
          // another call; the next part is fetched right away.
          if (!request->lastPartReceived) trReceiveResponse(context, session, request);
        }
        break;
      }
    }
  }
  if (rc != 0) {
    TR_LOG(ZDD_LOG_WARNING, "trSendNextInd failed for request ID : %d rCode %d", static_cast<int>(id), rc);
    // Searched again by id, because the pointer may no longer be valid. A failed indication ends
    // the request here, as no answer to it can be expected.
    if (TrRequest* r = trFindRequest(session, id)) {
      trSendFetchError(session, r, rc);
      trDeleteRequest(context, session, id);
    }
  }
  TR_LOG(ZDD_LOG_TRACE, "Exiting trSendNextInd. rCode = %d", rc);
  return rc;
}

// WAP collects the pieces in request->body and sends them as one block, while HTTP passes each
// piece straight to the client.
int32_t trSendMoreData(TrContext* context, TrTaskSession* session, TrRequest* request, const TrUserDataResp* piece) {
  TR_LOG(ZDD_LOG_TRACE, "Enterting trSendMoreData. Request ID %d", static_cast<int>(request->fetch.requestId));
  int32_t rc;
  if (trIsWspMode(session->profile.mode)) {
    // Tested before copying. With 900 bytes collected, 1000 asked for and a piece of 200, the sum
    // of 1100 is refused and the buffer stays as it was.
    if (request->bodyFill + piece->delivered > request->bodyAsked ||
        request->bodyFill + piece->delivered > request->bodyCapacity) {
      rc = kTrErrPostOverflow;
    } else {
      // An empty piece may come with a null pointer, which memcpy must not be given.
      if (piece->delivered) std::memcpy(request->body + request->bodyFill, piece->data, piece->delivered);
      request->bodyFill += piece->delivered;
      // With 1000 bytes asked for, a piece of 600 leads to another request for data, and a
      // following piece of 400 triggers the send.
      if (request->bodyFill == request->bodyAsked) {
        trSetState(request, kTrStateSending);
        request->bodyHanded += piece->delivered;
        trCheckUserData(context, session, request, trWSPSendMethod(session, request));
      } else {
        trSendUserDataRequest(context, session, request);
      }
      // Returned whatever the send gave, because trCheckUserData has already acted on that status.
      rc = kTrWaitPostData;
    }
  } else if (trIsHttpMode(session->profile.mode)) {
    // Back in the sending state, the request is picked up by the next tick, whose trSendData
    // learns whether the client is done or wants more.
    trSetState(request, kTrStateSending);
    request->bodyHanded += piece->delivered;
    rc = session->http ? zdi_WPHTTPSendMoreData(session->http, piece->data, piece->delivered, request->fetch.requestId)
                       : kTrErrBadMode;
  } else {
    rc = kTrErrBadMode;
  }
  TR_LOG(ZDD_LOG_TRACE, "Enterting trSendMoreData. Request ID %d", static_cast<int>(request->fetch.requestId));
  return rc;
}
