// One fetch as the requester sees it: the handlers of the fetch-related requests (910-926) and
// the senders of the replies and indications that go back.
//
// Pacing: every header or body indication waits for the requester's acknowledgement (921, 923)
// before the next one goes out. The flag that says one is outstanding is the request's own in
// the WAP-stack modes and the session's in the HTTP modes; parts that arrive meanwhile are
// queued on the request (trProcessResponse), and each acknowledgement releases one of them
// (trSendNextInd).
#include <cstring>

#include "tr_context.h"
#include "zdd_log.h"

// Takes a fetch from its first request to its last acknowledgement. A request is validated,
// answered and then either held for further parts or handed to trDCConnect; the last part of a
// held one starts it. Results go back through postIndication, and the acknowledgement handlers
// release queued parts, poll for more, or delete the request and let the next one run. Failures in
// a running fetch end in trSendFetchError, which puts the request in a state where its next
// positive acknowledgement deletes it. Handlers look sessions and requests up by id on each event,
// because a request can disappear between two events.
#define TR_SOURCE "tr_fetch.cpp"

namespace {

// The WSP standard's status codes beside their HTTP status; the result is the HTTP status.
struct StatusRow {
  uint32_t http;
  uint32_t wsp;
};
// The row with HTTP status 0 ends the search in trMapStatusCode, so new rows go before it and the
// count in the assertion below changes with them.
constexpr StatusRow kStatusTable[] = {
    {200, 0x20}, {201, 0x21}, {202, 0x22}, {203, 0x23}, {204, 0x24}, {205, 0x25}, {206, 0x26},
    {300, 0x30}, {301, 0x31}, {302, 0x32}, {303, 0x33}, {304, 0x34}, {305, 0x35}, {307, 0x37},
    {400, 0x40}, {401, 0x41}, {402, 0x42}, {403, 0x43}, {404, 0x44}, {405, 0x45}, {406, 0x46},
    {407, 0x47}, {408, 0x48}, {409, 0x49}, {410, 0x4A}, {411, 0x4B}, {412, 0x4C}, {413, 0x4D},
    {414, 0x4E}, {415, 0x4F}, {416, 0x50}, {417, 0x51}, {500, 0x60}, {501, 0x61}, {502, 0x62},
    {503, 0x63}, {504, 0x64}, {505, 0x65}, {0, 0},
};
static_assert(sizeof kStatusTable / sizeof kStatusTable[0] == 39, "38 rows and the end row");

// Both pointers start null and findBoth fills the session before the request. A session without a
// request therefore means that the session is known and the request id is not, a case the
// acknowledgement handlers act on.
struct Found {
  TrTaskSession* session = nullptr;
  TrRequest* request = nullptr;
};

void exitTrace(const char* name, int32_t rc) { TR_LOG(ZDD_LOG_TRACE, "Exiting %s.rCode = %d", name, rc); }

// The result serves twice in trSendHeaderInd: as the indication's wspEncoded field and as the
// column choice for trMapStatusCode.
uint8_t wspByte(const TrTaskSession* session) { return trIsWspMode(session->profile.mode) ? 1 : 0; }

// Allocates, fills and posts one indication. Out of memory posts the session's reserved
// low-memory event instead (once); *allocFailed tells the caller that no indication went out
// for a reason that is not the request's.
int32_t postIndication(TrTaskSession* session, uint32_t eventId, const TrFetchIndication& ind, uint32_t length,
                       bool* allocFailed) {
  *allocFailed = false;
  zdd_Event ev{kTrQueueId, kTrSubId, session->requesterQueueId, session->requesterSubId, eventId, length, nullptr};
  // A computed length of 0 is treated like a failed allocation: nothing is packed and the
  // low-memory event goes out. The result is then that of trPostLowMemory, so callers must look at
  // *allocFailed and not at the return value alone.
  if (length == 0 || zdd_QueueAllocPayload(&ev) != 0 || !ev.payload) {
    *allocFailed = true;
    return trPostLowMemory(session);
  }
  int32_t rc = trPackFetchIndication(&ind, static_cast<uint8_t*>(ev.payload), length);
  // A payload that was sent belongs to the queue and must not be touched here again. If packing or
  // sending fails it is still ours, and the free below releases it.
  if (rc == 0) rc = zdd_QueueSend(&ev);
  if (rc != 0) zdd_QueueFreePayload(&ev);
  return rc;
}

}  // namespace

// The wsp argument picks the column to search: 0x44 with wsp 1 gives 404, and 404 with wsp 0 gives
// 404 as well. A code outside the table, such as 306, gives 0, so an indication can carry an
// httpStatus of 0.
uint32_t trMapStatusCode(uint32_t code, uint8_t wsp) {
  for (const StatusRow* r = kStatusTable; r->http != 0; ++r)
    if ((wsp == 1 ? r->wsp : r->http) == code) return r->http;
  return 0;
}

// Callers set and clear the flag through the returned address. In the WAP-stack modes that address
// lies inside the request, so it must not be used once the request is deleted. In the HTTP modes a
// change made through one request holds for all requests of the session.
uint8_t* trOutstandingFlag(TrTaskSession* session, TrRequest* request) {
  return trIsWspMode(session->profile.mode) ? &request->indOutstanding : &session->indOutstanding;
}

// ---- Senders

int32_t trSendHeaderInd(TrTaskSession* session, uint32_t requestId, const uint8_t* headers, uint32_t headerLength,
                        uint32_t totalLength, uint32_t status, const char* contentType, uint8_t flag) {
  // Sends the header indication of a request at most once. The sender does not touch the
  // outstanding flag, so that stays with the caller. A packing or sending failure becomes an error
  // indication, which also finishes the request; an allocation failure does not, as it says
  // nothing about this fetch.
  TR_LOG(ZDD_LOG_TRACE, "Entering trSendHeaderInd. Request ID = %d", static_cast<int>(requestId));
  TrRequest* request = trFindRequest(session, requestId);
  if (!request) return kTrErrBadRequest;
  // A second header indication is refused before anything is allocated.
  if (request->headerIndSent == 1) {
    exitTrace("trSendHeaderInd", kTrErrHeaderIndSent);
    return kTrErrHeaderIndSent;
  }
  (void)flag;
  TrFetchIndication ind{};
  ind.kind = TrIndKind::Header;
  ind.queueId = kTrQueueId;
  ind.subId = kTrSubId;
  ind.sessionId = session->sessionId;
  ind.requestId = requestId;
  // The content length is that of the whole body as passed in; the length of the headers travels
  // separately in dataLength.
  ind.contentLength = totalLength;
  ind.wspEncoded = wspByte(session);
  ind.httpStatus = trMapStatusCode(status, wspByte(session));
  ind.contentType = contentType;
  ind.data = headers;
  ind.dataLength = headerLength;
  bool allocFailed = false;
  const uint32_t length = trLengthFetchInd(headerLength);
  int32_t rc = postIndication(session, E_TR_FETCH_HEADER_IND_EVENT, ind, length, &allocFailed);
  // The mark is set only when the indication really went out. After an allocation failure rc may
  // be the result of posting the low-memory event, so rc alone would not prove it, and a wrongly
  // set mark would block a later attempt.
  if (rc == 0 && !allocFailed) request->headerIndSent = 1;
  if (allocFailed) {
    exitTrace("trSendHeaderInd", rc);
    return rc;
  }
  if (rc != 0) trSendFetchErrorByID(session, requestId, rc);
  exitTrace("trSendHeaderInd", rc);
  return rc;
}

int32_t trSendFetchUrlInd(TrTaskSession* session, uint32_t requestId, const uint8_t* data, uint32_t dataLength,
                          uint32_t status, const char* contentType, uint8_t moreParts) {
  // Unlike the header sender this one does not look the request up first; the id is only used for
  // the indication and for reporting a failure. As there, the outstanding flag is the caller's:
  // httpSocketEvent sets it before it calls here.
  TR_LOG(ZDD_LOG_TRACE, "Entering trSendFetchUrlInd. Request ID = %d", static_cast<int>(requestId));
  TrFetchIndication ind{};
  ind.kind = TrIndKind::Body;
  ind.queueId = kTrQueueId;
  ind.subId = kTrSubId;
  ind.sessionId = session->sessionId;
  ind.requestId = requestId;
  ind.moreParts = moreParts;
  ind.httpStatus = trMapStatusCode(status, wspByte(session));
  ind.contentType = contentType;
  // An empty part carries no pointer. httpSocketEvent sends such a part, with moreParts 0, to end
  // a fetch whose connection closed with nothing queued.
  ind.data = dataLength ? data : nullptr;
  ind.dataLength = dataLength;
  bool allocFailed = false;
  int32_t rc = postIndication(session, E_TR_FETCH_URL_IND_EVENT, ind, trLengthFetchInd(dataLength), &allocFailed);
  if (rc != 0 && !allocFailed) trSendFetchErrorByID(session, requestId, rc);
  exitTrace("trSendFetchUrlInd", rc);
  return rc;
}

// Ends a fetch with an error that the requester has to acknowledge. Queued parts are dropped,
// since nothing may follow the error. The request itself stays in the session's list: with no
// responses left and lastPartReceived set, a positive acknowledgement falls through to the
// deletion in trHandleFetchUrlResponse.
int32_t trSendFetchError(TrTaskSession* session, TrRequest* request, int32_t code) {
  TR_LOG(ZDD_LOG_TRACE, "Entering trSendFetchError. Request ID = %d", static_cast<int>(request->fetch.requestId));
  trFreeResponses(session->pool, session->nodePool, request);
  request->lastPartReceived = 1;
  if (request->state != kTrStateFinished) trSetState(request, kTrStateFinished);
  // An error indication waits for its acknowledgement like any other: in the HTTP modes no other
  // request's indication may go out beside it.
  *trOutstandingFlag(session, request) = 1;
  TrFetchIndication ind{};
  ind.kind = TrIndKind::Error;
  ind.queueId = kTrQueueId;
  ind.subId = kTrSubId;
  ind.sessionId = session->sessionId;
  ind.requestId = request->fetch.requestId;
  // The error code travels in status; httpStatus stays 0 from the initialisation.
  ind.status = code;
  bool allocFailed = false;
  return postIndication(session, E_TR_FETCH_URL_IND_EVENT, ind, kTrLenFetchErrorInd, &allocFailed);
}

// An id that matches no request gives 0: the fetch is already gone and there is nobody to tell.
// Callers can therefore pass an id on without checking it.
int32_t trSendFetchErrorByID(TrTaskSession* session, uint32_t requestId, int32_t code) {
  TR_LOG(ZDD_LOG_TRACE, "Entering trSendFetchErrorByID. Request ID = %d", static_cast<int>(requestId));
  TrRequest* r = trFindRequest(session, requestId);
  return r ? trSendFetchError(session, r, code) : 0;
}

// Each request gets its own error indication, and a failure for one does not stop the rest. The
// first non-zero result is returned: results of 0, 5 and 7 give 5. The loop reads r->next after
// the call, so trSendFetchError must leave the request in the list.
int32_t trSendFetchErrorForAllRequests(TrTaskSession* session, int32_t code) {
  TR_LOG(ZDD_LOG_TRACE, "Entering trSendFetchErrorForAllRequests");
  int32_t rc = 0;
  for (TrRequest* r = session->requests; r; r = r->next) {
    int32_t one = trSendFetchError(session, r, code);
    if (rc == 0) rc = one;
  }
  return rc;
}

// The body bytes a 918 asks for now: what the WAP stack asked and has not had yet, or the next
// piece of the HTTP body.
static uint32_t userDataWanted(const TrContext* context, const TrTaskSession* session, const TrRequest* request) {
  // The comparison keeps the unsigned subtraction from wrapping. With 1000 bytes asked and 400
  // filled the result is 600; with 400 asked and 400 filled it is 0.
  if (trIsWspMode(session->profile.mode))
    return request->bodyAsked > request->bodyFill ? request->bodyAsked - request->bodyFill : 0;
  // For an HTTP body of 2500 bytes and a chunk of 1024, the results are 1024 at 0 received, 500 at
  // 2000 received and 0 at 2500 or beyond.
  const uint32_t rest =
      request->fetch.bodyLength > request->bodyReceived ? request->fetch.bodyLength - request->bodyReceived : 0;
  return rest < context->httpChunk ? rest : context->httpChunk;
}

// Asks the requester for the next piece of the request body. The event names the position, which
// is the count of bytes received so far, and the number of bytes wanted. trHandleUserDataResponse
// moves that position on when the answer arrives.
int32_t trSendUserDataRequest(TrContext* context, TrTaskSession* session, TrRequest* request) {
  TR_LOG(ZDD_LOG_TRACE, "Entering trSendUserDataRequest: request ID = %d", static_cast<int>(request->fetch.requestId));
  const uint32_t wanted = userDataWanted(context, session, request);
  if (request->state != kTrStatePostData) trSetState(request, kTrStatePostData);
  uint8_t out[kTrLenUserDataReq] = {};
  TrUserDataReq req{kTrQueueId, kTrSubId, session->sessionId, request->fetch.requestId, request->bodyReceived, wanted};
  trPackUserDataReq(&req, out, sizeof out);
  return trEventSend(session, session->requesterQueueId, session->requesterSubId, E_TR_USER_DATA_REQ_EVENT, out,
                     sizeof out);
}

// ---- Handlers

void trHandleFetchUrlRequest(TrContext* context, zdd_Event* event) {
  // Creates a fetch and answers the requester. An unreadable event is dropped without a reply,
  // since the ids to reply to would have come from the same payload.
  TrFetchUrlRequest in{};
  auto* payload = static_cast<uint8_t*>(event->payload);
  if (!payload || trUnpackFetchUrlRequest(payload, event->payloadLength, &in) != 0) {
    TR_LOG(ZDD_LOG_ERROR, "trHandleFetchUrlRequest: Invalid Fetch URL Request Event Data");
    exitTrace("trHandleFetchUrlRequest", kTrErrBadEventData);
    return;
  }
  int32_t rc = 0;
  TrRequest* request = nullptr;
  TrTaskSession* session = trFindSession(context, in.sessionId);
  if (!session) {
    TR_LOG(ZDD_LOG_ERROR, "trHandleFetchUrlRequest : Invalid Task Session ID");
    rc = kTrErrBadSession;
  } else if (session->profile.sessionId == 0) {
    // The profile's session id is 0 until trHandleProfileRequest has stored a profile, so this
    // branch refuses a fetch on a session that does not know its connection mode yet.
    TR_LOG(ZDD_LOG_ERROR, "trHandleFetchUrlRequest : Invalid Connection Mode");
    rc = kTrErrBadMode;
  } else {
    TR_LOG(ZDD_LOG_TRACE, "New Request ID [%d] [%.*s]", static_cast<int>(in.requestId),
           static_cast<int>(in.urlLength), in.url);
    rc = trCreateRequest(session, payload, event->payloadLength, &request);
  }
  // The reply goes out before the fetch is held or started, so the requester hears the outcome of
  // its request ahead of any indication that starting it may cause.
  const int32_t sent =
      trSendRequestStatus(session, in.queueId, in.subId, E_TR_FETCH_URL_RESP_EVENT, in.sessionId, in.requestId, rc);
  if (sent == 0 && rc == 0 && request) {
    // With moreParts 1 the fetch waits in the held state, the one state in which isHeld lets
    // header and authorization parts in. Otherwise it goes straight to the data connection.
    if (request->fetch.moreParts == 1) trSetState(request, kTrStateHeld);
    else trDCConnect(context, session, request);
  }
  exitTrace("trHandleFetchUrlRequest", rc);
}

// The parts (912, 914) belong to a fetch that its 910 held. One that is not held (it was never
// held, or its last part already started it) takes none and stays as it is: starting it again
// would hand the HTTP client a second transaction under the same id.
static bool isHeld(const Found& f, const char* name) {
  if (f.request->state == kTrStateHeld) return true;
  TR_LOG(ZDD_LOG_ERROR, "%s : Request ID %d is not held", name, static_cast<int>(f.request->fetch.requestId));
  return false;
}

// The part of 912 and 914 that follows the reply: a failed reply or a failure deletes the
// request; the last part of a held fetch starts it.
static void afterPart(TrContext* context, TrTaskSession* session, TrRequest* request, int32_t sent, int32_t rc,
                      uint8_t moreParts) {
  // Either pointer is null when findBoth failed. There is then no request to delete or start, and
  // the reply has already told the requester.
  if (!session || !request) return;
  if (sent != 0 || rc != 0) {
    trDeleteRequest(context, session, request->fetch.requestId);
  } else if (moreParts != 1) {
    // The state must be waiting before the connection is asked for: when a connection comes up
    // later, trHandleDataConnection starts the first request it finds in that state.
    trSetState(request, kTrStateWaiting);
    trDCConnect(context, session, request);
  }
}

// Returns 0 only with both pointers filled. On kTrErrBadRequest the session is valid and the
// request null; on kTrErrBadSession both are null.
static int32_t findBoth(TrContext* context, uint32_t sessionId, uint32_t requestId, const char* name, Found* f) {
  f->session = trFindSession(context, sessionId);
  if (!f->session) {
    TR_LOG(ZDD_LOG_ERROR, "%s : Invalid Task Session ID", name);
    return kTrErrBadSession;
  }
  f->request = trFindRequest(f->session, requestId);
  if (!f->request) {
    TR_LOG(ZDD_LOG_ERROR, "%s : Invalid Request ID", name);
    return kTrErrBadRequest;
  }
  return 0;
}

// Adds one header to a held fetch. The order is look-up, state check, addition, reply and then
// afterPart, so that a failed reply can still undo the request.
void trHandleFetchHeaderRequest(TrContext* context, zdd_Event* event) {
  TrFetchHeaderReq in{};
  auto* payload = static_cast<uint8_t*>(event->payload);
  if (!payload || trUnpackFetchHeaderReq(payload, event->payloadLength, &in) != 0) {
    TR_LOG(ZDD_LOG_ERROR, "trHandleFetchHeaderRequest:Invalid Fetch Header Request Event Data");
    exitTrace("trHandleFetchHeaderRequest", kTrErrBadEventData);
    return;
  }
  Found f;
  int32_t rc = findBoth(context, in.sessionId, in.requestId, "trHandleFetchHeaderRequest", &f);
  // A part refused for its state is kept apart from one that failed. Both are answered with an
  // error, but afterPart would delete the request on any error, and a late part must not kill a
  // fetch that is already running.
  const bool refused = rc == 0 && !isHeld(f, "trHandleFetchHeaderRequest");
  if (refused) rc = kTrErrBadRequest;
  if (rc == 0)
    rc = trAddRequestHeader(f.session->pool, f.request, nullptr, in.name, in.value, in.valueLength);
  const int32_t sent = trSendRequestStatus(f.session, in.queueId, in.subId, E_TR_FETCH_HEADER_RESP_EVENT,
                                           in.sessionId, in.requestId, rc);
  if (!refused) afterPart(context, f.session, f.request, sent, rc, in.moreParts);
  exitTrace("trHandleFetchHeaderRequest", rc);
}

// Works like trHandleFetchHeaderRequest, with credentials in place of a header. The record is
// copied into the session's pool because the event's payload does not outlive the handler in
// readable form.
void trHandleFetchAuthHeaderRequest(TrContext* context, zdd_Event* event) {
  TrFetchAuthHeaderReq in{};
  auto* payload = static_cast<uint8_t*>(event->payload);
  if (!payload || trUnpackFetchAuthHeaderReq(payload, event->payloadLength, &in) != 0) {
    TR_LOG(ZDD_LOG_ERROR, "trHandleFetchAuthHeaderRequest:Invalid Fetch Authorization Request Event Data");
    exitTrace("trHandleFetchAuthHeaderRequest", kTrErrBadEventData);
    return;
  }
  Found f;
  int32_t rc = findBoth(context, in.sessionId, in.requestId, "trHandleFetchAuthHeaderRequest", &f);
  const bool refused = rc == 0 && !isHeld(f, "trHandleFetchAuthHeaderRequest");
  if (refused) rc = kTrErrBadRequest;
  if (rc == 0) {
    TrAuthRecord* copy = nullptr;
    rc = trCopyAuthRecord(f.session->pool, payload, event->payloadLength, &copy);
    // New credentials replace those of an earlier part, which are freed first. Server credentials
    // are also stored with the session against this fetch, and a failure there counts as a failure
    // of the part, so afterPart deletes the request. Any other target is taken as the proxy, whose
    // credentials stay with the request.
    if (rc == 0 && in.target == kTrAuthServer) {
      trFreeAuthRecord(f.session->pool, f.request->serverCredentials);
      f.request->serverCredentials = copy;
      rc = trStoreAuthRecord(f.session, &f.request->fetch, copy);
    } else if (rc == 0) {
      trFreeAuthRecord(f.session->pool, f.request->proxyCredentials);
      f.request->proxyCredentials = copy;
    }
  }
  const int32_t sent = trSendRequestStatus(f.session, in.queueId, in.subId, E_TR_FETCH_AUTH_HEADER_RESP_EVENT,
                                           in.sessionId, in.requestId, rc);
  if (!refused) afterPart(context, f.session, f.request, sent, rc, in.moreParts);
  // The payload carried a password: it goes back to the queue layer wiped.
  std::memset(payload, 0, event->payloadLength);
  exitTrace("trHandleFetchAuthHeaderRequest", rc);
}

// Takes the requester's answer to trSendUserDataRequest. A non-zero status abandons the fetch, a
// positive one moves the body on. An answer with no bytes is accepted when none were wanted, as
// with an HTTP body whose 2500 bytes have all been received.
void trHandleUserDataResponse(TrContext* context, zdd_Event* event) {
  TrUserDataResp in{};
  auto* payload = static_cast<uint8_t*>(event->payload);
  if (!payload || trUnpackUserDataResp(payload, event->payloadLength, &in) != 0) {
    TR_LOG(ZDD_LOG_ERROR, "trHandleUserDataResponse : Invalid User Data Response Event Data");
    exitTrace("trHandleUserDataResponse", kTrErrBadEventData);
    return;
  }
  Found f;
  int32_t rc = findBoth(context, in.sessionId, in.requestId, "trHandleUserDataResponse", &f);
  if (rc == 0) {
    if (in.status != 0) {
      trDeleteRequest(context, f.session, in.requestId);
      trCheckNextRequest(context, context->current);
    } else if (in.delivered == 0 && userDataWanted(context, f.session, f.request) > 0) {
      // The requester has none of the bytes asked for (the body is shorter than it said, or
      // its answers lost count): asking again would go on for ever, so the fetch fails.
      TR_LOG(ZDD_LOG_WARNING, "trHandleUserDataResponse : No body data for request ID %d",
             static_cast<int>(in.requestId));
      rc = kTrErrBadEventData;
      // A fetch that is already finished gets no second error indication.
      if (f.request->state != kTrStateFinished) trSendFetchError(f.session, f.request, rc);
    } else {
      // The count moves before the data is passed on, as userDataWanted and the position in the
      // next request for data are both worked out from it.
      f.request->bodyReceived += in.delivered;
      rc = trSendMoreData(context, f.session, f.request, &in);
      // The result of sending goes into trCheckUserData, whose own result becomes the handler's.
      rc = trCheckUserData(context, f.session, f.request, rc);
    }
  }
  exitTrace("trHandleUserDataResponse", rc);
}

// Takes the acknowledgement of a header indication. A rejection deletes the request. A positive
// answer either releases the next queued part, or clears the outstanding flag if nothing is queued
// yet.
void trHandleFetchHeaderResponse(TrContext* context, zdd_Event* event) {
  TrRequestStatus in{};
  if (!event->payload || trUnpackRequestStatus(static_cast<uint8_t*>(event->payload), event->payloadLength, &in) != 0) {
    TR_LOG(ZDD_LOG_ERROR, "trHandleFetchHeaderResponse:Invalid Fetch Header Response Event Data");
    exitTrace("trHandleFetchHeaderResponse", kTrErrBadEventData);
    return;
  }
  Found f;
  int32_t rc = findBoth(context, in.sessionId, in.requestId, "trHandleFetchHeaderResponse", &f);
  // The request was deleted while its indication was under way. In the HTTP modes the session's
  // flag would stay set with no request left to clear it, and the other fetches would wait for
  // good. findBoth guarantees the session pointer for this code.
  if (rc == kTrErrBadRequest) f.session->indOutstanding = 0;
  if (rc == 0) {
    TrRequest* r = f.request;
    if (in.status != 0) {
      trDeleteRequest(context, f.session, in.requestId);
      trCheckNextRequest(context, context->current);
    } else if (!r->responses) {
      *trOutstandingFlag(f.session, r) = 0;
    } else if (r->state == kTrStateSuspended) {
      TR_LOG(ZDD_LOG_TRACE, "trHandleFetchHeaderResponse: Request %d suspended, Hence not sending the next indication",
             static_cast<int>(in.requestId));
      // The acknowledgement will not come a second time, so it is remembered here.
      // trHandleResumeFetchRequest finds the mark and sends the queued part then.
      r->ackWhileSuspended = 1;
    } else {
      // The last argument is 1 and the flag is left as it is. The body acknowledgement below
      // clears the flag itself and passes 0.
      rc = trSendNextInd(context, f.session, r, 1);
    }
  }
  exitTrace("trHandleFetchHeaderResponse", rc);
}

// Takes the acknowledgement of a body or error indication. In order, a positive answer stops at a
// suspended fetch, releases a queued part, or polls for more data. If the last part is in and
// nothing is queued, or if the answer is negative, the fetch is over and the request is deleted.
void trHandleFetchUrlResponse(TrContext* context, zdd_Event* event) {
  TrRequestStatus in{};
  if (!event->payload || trUnpackRequestStatus(static_cast<uint8_t*>(event->payload), event->payloadLength, &in) != 0) {
    TR_LOG(ZDD_LOG_ERROR, "trHandleFetchUrlResponse : Invalid Fetch URL Response Event Data");
    exitTrace("trHandleFetchUrlResponse", kTrErrBadEventData);
    return;
  }
  Found f;
  int32_t rc = findBoth(context, in.sessionId, in.requestId, "trHandleFetchUrlResponse", &f);
  if (rc == kTrErrBadRequest) f.session->indOutstanding = 0;
  if (rc != 0) {
    exitTrace("trHandleFetchUrlResponse", rc);
    return;
  }
  TrTaskSession* session = f.session;
  TrRequest* r = f.request;
  if (in.status == 0) {
    *trOutstandingFlag(session, r) = 0;
    if (r->state == kTrStateSuspended) {
      TR_LOG(ZDD_LOG_TRACE, "trHandleFetchUrlResponse: Request %d suspended, Hence not processing further",
             static_cast<int>(in.requestId));
      exitTrace("trHandleFetchUrlResponse", 0);
      return;
    }
    // The queue is looked at before lastPartReceived, because the last part may have arrived while
    // earlier ones still wait to be indicated.
    if (r->responses) {
      rc = trSendNextInd(context, session, r, 0);
      exitTrace("trHandleFetchUrlResponse", rc);
      return;
    }
    if (!r->lastPartReceived) {
      // The request is polled in the sent state. If it is still there and in that state
      // afterwards, the code below moves it to receiving; any other state was set by the poll and
      // must stand.
      if (r->state != kTrStateSent) trSetState(r, kTrStateSent);
      trReceiveResponse(context, session, r);
      // The poll may have finished (and, through a final acknowledgement, deleted) it.
      if ((r = trFindRequest(session, in.requestId)) != nullptr && r->state == kTrStateSent)
        trSetState(r, kTrStateReceiving);
      exitTrace("trHandleFetchUrlResponse", 0);
      return;
    }
  }
  *trOutstandingFlag(session, r) = 0;
  // The flag had to be cleared before this call, since in the WAP-stack modes it lies in the
  // request deleted here.
  trDeleteRequest(context, session, in.requestId);
  // The data connection has already ended, but its handling may have been put off so that the
  // requester could still read data received before. Once no fetch of the session has such data,
  // the disconnect is completed. A WAP-stack fetch counts as pending by its state alone; an HTTP
  // one must also have data left in the client.
  if (session->dcError != 0) {
    bool pending = false;
    for (TrRequest* o = session->requests; o; o = o->next)
      if ((o->state == kTrStateSent || o->state == kTrStateReceiving) &&
          (!trIsHttpMode(session->profile.mode) || trHttpHasPendingData(session, o)))
        pending = true;
    if (!pending) trDCProcessDisconnectResponse(context, session);
  }
  // The way is free for another fetch once the finished one is out of the list.
  trCheckNextRequest(context, context->current);
  trProcessCallback(context, nullptr);
  exitTrace("trHandleFetchUrlResponse", rc);
}

void trHandleFetchStopRequest(TrContext* context, zdd_Event* event) {
  TrRequestReq in{};
  if (!event->payload || trUnpackRequestReq(static_cast<uint8_t*>(event->payload), event->payloadLength, &in) != 0) {
    TR_LOG(ZDD_LOG_ERROR, "trHandleFetchStopRequest : Invalid Stop Request Event Data");
    exitTrace("trHandleFetchStopRequest", kTrErrBadEventData);
    return;
  }
  Found f;
  int32_t rc = findBoth(context, in.sessionId, in.requestId, "trHandleFetchStopRequest", &f);
  // The arguments 0 and the id stop one request; trHandleFetchStopAllRequest passes 1 and 0 to
  // stop them all.
  if (rc == 0) rc = trStopRequests(context, f.session, 0, in.requestId);
  trSendRequestStatus(f.session, in.queueId, in.subId, E_TR_FETCH_STOP_RESP_EVENT, in.sessionId, in.requestId, rc);
  exitTrace("trHandleFetchStopRequest", rc);
}

void trHandleFetchStopAllRequest(TrContext* context, zdd_Event* event) {
  TrSessionReq in{};
  if (!event->payload || trUnpackSessionReq(static_cast<uint8_t*>(event->payload), event->payloadLength, &in) != 0) {
    TR_LOG(ZDD_LOG_ERROR, "trHandleFetchStopAllRequest : Invalid Stop Request Event Data");
    exitTrace("trHandleFetchStopAllRequest", kTrErrBadEventData);
    return;
  }
  int32_t rc = 0;
  TrTaskSession* session = trFindSession(context, in.sessionId);
  if (!session) {
    TR_LOG(ZDD_LOG_ERROR, "trHandleFetchStopRequest : Invalid Task Session ID");
    rc = kTrErrBadSession;
  } else {
    rc = trStopRequests(context, session, 1, 0);
  }
  // The reply is sent for an unknown session too, addressed by the ids of the event, with a null
  // session pointer.
  trSendSessionStatus(session, in.queueId, in.subId, E_TR_FETCH_STOP_ALL_RESP_EVENT, in.sessionId, rc);
  exitTrace("trHandleFetchStopAllRequest", rc);
}
