// Handlers of the session-level request events: sessions, profiles, session headers,
// certificates, options, security answers, suspend and resume, the socket and name-resolution
// events, and the data connection's status.
#include <cstring>

#include "tr_context.h"
#include "zdd_dataconnection.h"
#include "zdd_log.h"
#include "zdi_wphttp.h"

// Applies session-level events to the state that fetches run on. A session is created, given a
// profile and its headers, and from then on its data connection, sockets and resolved names drive
// its requests. Most request handlers unpack the payload, look the session up, act and reply with
// the result; unreadable events are dropped. The events from below choose their sessions by
// connection, socket or host instead of by id. The error code of a lost connection stays in the
// session, where the acknowledgement handler for bodies picks it up if the disconnect had to wait.
#define TR_SOURCE "tr_handle.cpp"

namespace {

void exitTrace(const char* name, int32_t rc) { TR_LOG(ZDD_LOG_TRACE, "Exiting %s. rCode = %d", name, rc); }

// Logs an event that could not be unpacked. The handlers send no reply in this case, as the
// requester's ids would have come from the same payload.
int32_t badData(const char* text, const char* name) {
  TR_LOG(ZDD_LOG_ERROR, "%s", text);
  exitTrace(name, kTrErrBadEventData);
  return kTrErrBadEventData;
}

// *rc is written only when the session is unknown, so callers set it to 0 beforehand and can then
// test either the pointer or the code.
TrTaskSession* sessionOf(TrContext* context, uint32_t id, const char* name, int32_t* rc) {
  TrTaskSession* s = trFindSession(context, id);
  if (!s) {
    TR_LOG(ZDD_LOG_ERROR, "%s : Invalid Task Session ID", name);
    *rc = kTrErrBadSession;
  }
  return s;
}

uint8_t* bytes(zdd_Event* event) { return static_cast<uint8_t*>(event->payload); }

}  // namespace

// Creates a session and tells the requester its id. The reply is built the same way for success
// and failure, and goes to the ids of the event because there may be no session.
void trHandleInitializeRequest(TrContext* context, zdd_Event* event) {
  TrInitializeReq in{};
  if (!event->payload || trUnpackInitializeReq(bytes(event), event->payloadLength, &in) != 0) {
    badData("trHandleInitializeRequest : Invalid Initialize request event data", "trHandleInitializeRequest");
    return;
  }
  TrTaskSession* session = nullptr;
  int32_t rc = trCreateSession(context, in.queueId, in.subId, &session);
  if (rc == 0) {
    // These two ids are where the later indications of the session go, such as those of
    // postIndication and the request for body data. Other replies go to the ids carried by the
    // event being answered.
    session->requesterQueueId = in.queueId;
    session->requesterSubId = in.subId;
  }
  uint8_t out[kTrLenInitializeResp] = {};
  // A failed creation reports session id 0, the value that the certificate events use for the
  // transport as a whole and not for a session.
  TrInitializeResp resp{kTrQueueId, kTrSubId, in.queueId, in.subId, rc == 0 ? session->sessionId : 0, rc};
  trPackInitializeResp(&resp, out, sizeof out);
  trEventSend(session, in.queueId, in.subId, E_TR_INITIALIZE_RESP_EVENT, out, sizeof out);
  exitTrace("trHandleInitializeRequest", rc);
}

// Starts the end of a session and sends no reply itself. If the data connection must be released
// first, the work is completed in trHandleDisconnectError when the connection reports its end.
void trHandleDeInitializeRequest(TrContext* context, zdd_Event* event) {
  TrDeInitializeReq in{};
  if (!event->payload || trUnpackDeInitializeReq(bytes(event), event->payloadLength, &in) != 0) {
    badData("trHandleDeInitializeRequest : Invalid DeInitialize request event data", "trHandleDeInitializeRequest");
    return;
  }
  int32_t rc = 0;
  TrTaskSession* session = sessionOf(context, in.sessionId, "trHandleDeInitializeRequest", &rc);
  if (session) {
    // The mark is set before the work starts, so that whatever runs within trDeInitialize, or on a
    // later connection event, already sees the session as ending.
    session->deinitialising = 1;
    rc = trDeInitialize(context, session, in.report);
  }
  exitTrace("trHandleDeInitializeRequest", rc);
}

void trHandleDisconnectRequest(TrContext* context, zdd_Event* event) {
  TrSessionReq in{};
  if (!event->payload || trUnpackSessionReq(bytes(event), event->payloadLength, &in) != 0) {
    badData("trHandleDisconnectRequest : Invalid Disconnect request event data", "trHandleDisconnectRequest");
    return;
  }
  int32_t rc = 0;
  TrTaskSession* session = sessionOf(context, in.sessionId, "trHandleDisconnectRequest", &rc);
  // An unknown session keeps the error set by sessionOf, which is not the pending code, so the
  // requester is answered at once in that case.
  if (session) rc = trDCDisconnect(context, session);
  // With the release pending, the 905 comes from the data connection's end.
  if (rc != kTrDcPending)
    trSendSessionStatus(session, in.queueId, in.subId, E_TR_DISCONNECT_RESP_EVENT, in.sessionId, rc);
  exitTrace("trHandleDisconnectRequest", rc);
}

// Stores a new profile, after dealing with the connection if a client already exists. A failure
// there leaves the old profile in force and is reported.
void trHandleProfileRequest(TrContext* context, zdd_Event* event) {
  TrProfileReq in{};
  if (!event->payload || trUnpackProfileReq(bytes(event), event->payloadLength, &in) != 0) {
    badData("trHandleProfileRequest : Invalid Profile Request Event Data", "trHandleProfileRequest");
    return;
  }
  int32_t rc = 0;
  TrTaskSession* session = sessionOf(context, in.sessionId, "trHandleProfileRequest", &rc);
  if (session) {
    // With an HTTP or WSP client present the old profile is in use. The comparison of the new
    // connection settings with the stored ones decides whether trDeInitConnection or
    // trDCCheckDisconnect is called. Settings left out of the event are compared as a block of
    // zeros, so the comparison is not handed a null pointer.
    if (session->http || session->wsp) {
      const uint8_t* settings = in.dcSettings ? in.dcSettings : nullptr;
      uint8_t zeros[kTrDcSettingsSize] = {};
      if (trDCCompareSettings(settings ? settings : zeros, trDCSettings(session)))
        rc = trDeInitConnection(context, session, 1, session->deinitialising);
      else
        rc = trDCCheckDisconnect(context, session);
    }
    // A release still pending does not hold the profile back: it is stored now, and the reply
    // carries the pending code.
    if (rc == 0 || rc == kTrDcPending) {
      // The raw bytes are copied first and the profile is unpacked from that copy, so that
      // anything in it that points into its source stays valid after the event's payload is gone.
      std::memcpy(session->profileRaw, bytes(event), kTrLenProfileReq);
      trUnpackProfileReq(session->profileRaw, kTrLenProfileReq, &session->profile);
      // A profile always counts as stored, whatever session id it carried.
      session->profile.sessionId = session->sessionId;
    }
  }
  trSendSessionStatus(session, in.queueId, in.subId, E_TR_PROFILE_RESP_EVENT, in.sessionId, rc);
  exitTrace("trHandleProfileRequest", rc);
}

void trHandleSessionHeaderRequest(TrContext* context, zdd_Event* event) {
  TrSessionHeaderReq in{};
  if (!event->payload || trUnpackSessionHeaderReq(bytes(event), event->payloadLength, &in) != 0) {
    badData("trHandleSessionHeaderRequest : Invalid Session Header Request Event Data", "trHandleSessionHeaderRequest");
    return;
  }
  int32_t rc = 0;
  TrTaskSession* session = sessionOf(context, in.sessionId, "trHandleSessionHeaderRequest", &rc);
  if (session) {
    // Session headers must come before the first client is created; after that they are refused
    // with kTrErrBadEventData.
    if (session->http || session->wsp) {
      rc = kTrErrBadEventData;
    } else {
      rc = trAddSessionHeader(session, in.firstText, in.name, reinterpret_cast<const char*>(in.value), in.valueLength);
      session->sessionHeaderFlag = in.flag;
    }
  }
  trSendSessionStatus(session, in.queueId, in.subId, E_TR_SESSION_HEADER_RESP_EVENT, in.sessionId, rc);
  exitTrace("trHandleSessionHeaderRequest", rc);
}

void trClearAuthHeaderRequest(TrContext* context, zdd_Event* event) {
  TrClearAuthHeaderReq in{};
  if (!event->payload || trUnpackClearAuthHeaderReq(bytes(event), event->payloadLength, &in) != 0) {
    badData("trClearAuthHeaderRequest : Invalid Clear Authorization Request Event Data", "trClearAuthHeaderRequest");
    return;
  }
  int32_t rc = 0;
  TrTaskSession* session = sessionOf(context, in.sessionId, "trClearAuthHeaderRequest", &rc);
  // The clearing reports no result here, so a known session is answered with 0 whether or not it
  // held credentials for the target.
  if (session) trClearAuthTarget(session, in.target);
  trSendSessionStatus(session, in.queueId, in.subId, E_TR_CLEAR_AUTH_HEADER_RESP_EVENT, in.sessionId, rc);
  exitTrace("trClearAuthHeaderRequest", rc);
}

// Serves both certificate kinds, with user choosing the layout, the list and the reply event.
// Session id 0 means that the certificate is for the whole transport: no session is looked up, and
// the add function gets a null session with its last argument true.
static void addCertificate(TrContext* context, zdd_Event* event, bool user) {
  const char* name = user ? "trHandleAddUserCertificate" : "trHandleAddRootCertificate";
  TrRootCertReq root{};
  TrUserCertReq usr{};
  const int32_t bad = user ? trUnpackUserCertReq(bytes(event), event->payloadLength, &usr)
                           : trUnpackRootCertReq(bytes(event), event->payloadLength, &root);
  if (!event->payload || bad != 0) {
    badData(user ? "trHandleAddUserCertificate : Invalid event data" : "trHandleAddRootCertificate : Invalid event data",
            name);
    return;
  }
  const uint32_t sessionId = user ? usr.sessionId : root.sessionId;
  const uint32_t queueId = user ? usr.queueId : root.queueId;
  const uint32_t subId = user ? usr.subId : root.subId;
  int32_t rc = 0;
  TrTaskSession* session = nullptr;
  // rc stays 0 for id 0, so from here on rc and not the session pointer tells whether to go on. An
  // unknown non-zero id must not fall back to the whole transport.
  if (sessionId != 0) session = sessionOf(context, sessionId, name, &rc);
  if (rc == 0) {
    rc = user ? trAddUserCertificate(context, session, &usr, sessionId == 0)
              : trAddRootCertificate(context, session, &root, sessionId == 0);
  }
  // The key of a user certificate goes back to the queue layer wiped.
  if (user) std::memset(bytes(event), 0, event->payloadLength);
  // For a user certificate nothing from here on may read through pointers into the payload, which
  // is zeroed by now. The reply needs only the ids taken out before.
  trSendSessionStatus(session, queueId, subId, user ? E_TR_ADD_USER_CERTIFICATE_IND : E_TR_ADD_ROOT_CERTIFICATE_IND,
                      sessionId, rc);
  exitTrace(name, rc);
}

void trHandleAddRootCertificate(TrContext* context, zdd_Event* event) { addCertificate(context, event, false); }
void trHandleAddUserCertificate(TrContext* context, zdd_Event* event) { addCertificate(context, event, true); }

// Serves both kinds like addCertificate, with the same meaning of session id 0.
static void clearCertificates(TrContext* context, zdd_Event* event, bool user) {
  const char* name = user ? "trHandleClearUserCertificate" : "trHandleClearRootCertificate";
  TrSessionReq in{};
  if (!event->payload || trUnpackSessionReq(bytes(event), event->payloadLength, &in) != 0) {
    badData(user ? "trHandleClearUserCertificate : Invalid event data" : "trHandleClearRootCertificate : Invalid event data",
            name);
    return;
  }
  int32_t rc = 0;
  TrTaskSession* session = nullptr;
  if (in.sessionId != 0) session = sessionOf(context, in.sessionId, name, &rc);
  if (rc == 0) {
    // The session's lists are released with the session's pool and the transport's with the
    // context's. The two must not be mixed, since each list goes back to the pool that it is kept
    // with.
    if (session) rc = trClearCertificates(session->pool, user ? &session->userCerts : &session->rootCerts);
    else rc = trClearCertificates(context->pool, user ? &context->userCerts : &context->rootCerts);
  }
  trSendSessionStatus(session, in.queueId, in.subId,
                      user ? E_TR_CLEAR_USER_CERTIFICATE_IND : E_TR_CLEAR_ROOT_CERTIFICATE_IND, in.sessionId, rc);
  exitTrace(name, rc);
}

void trHandleClearRootCertificate(TrContext* context, zdd_Event* event) { clearCertificates(context, event, false); }
void trHandleClearUserCertificate(TrContext* context, zdd_Event* event) { clearCertificates(context, event, true); }

// Sets options of the session's protocol stack. No reply goes out; a failure is only logged.
void trHandleSetOptionValue(TrContext* context, zdd_Event* event) {
  TrSetOptionReq in{};
  if (!event->payload || trUnpackSetOptionReq(bytes(event), event->payloadLength, &in) != 0) {
    badData("trHandleSetOptionValue : Invalid Set Option Event Data", "trHandleSetOptionValue");
    return;
  }
  int32_t rc = 0;
  TrTaskSession* session = sessionOf(context, in.sessionId, "trHandleSetOptionValue", &rc);
  if (session) {
    // The array belongs to the session and is changed in place: slots 0 to 2 take the ids, 6 to 8
    // the options. Slots 3 to 5 keep what they held, and the stack gets the whole array.
    int32_t* o = session->options;
    o[0] = static_cast<int32_t>(in.queueId);
    o[1] = static_cast<int32_t>(in.subId);
    o[2] = static_cast<int32_t>(in.sessionId);
    o[6] = in.optionA;
    o[7] = in.optionB;
    o[8] = in.optionC;
    rc = trSetStackOptions(session, o);
    if (rc != 0) TR_LOG(ZDD_LOG_WARNING, "trHandleSetOptionValue : Failed : %d", rc);
  }
  exitTrace("trHandleSetOptionValue", rc);
}

// Takes the user's answer to a security indication. A 1 lets the fetch that raised it go on; any
// other value ends all fetches of the session.
void trHandleSecurityIndicationResp(TrContext* context, zdd_Event* event) {
  TrAnswerReq in{};
  if (!event->payload || trUnpackAnswerReq(bytes(event), event->payloadLength, &in) != 0) {
    badData("trHandleSecurityIndicationResp : Invalid event data", "trHandleSecurityIndicationResp");
    return;
  }
  int32_t rc = 0;
  TrTaskSession* session = sessionOf(context, in.sessionId, "trHandleSecurityIndicationResp", &rc);
  if (session) {
    // The question is settled, so the certificate parts kept for display are released whatever the
    // answer was. The count must be reset with the list, as trHandleCertificateMoreRequest checks
    // its index against it.
    trClearCertificates(session->pool, &session->certParts);
    session->certPartCount = 0;
    TrRequest* r = session->requests;
    while (r && r->state != kTrStateSecurityInd) r = r->next;
    // The first request in the indication state is taken as the one being answered. Without one
    // the answer has no addressee, and only the log shows it, as this handler sends no reply.
    if (!r) {
      TR_LOG(ZDD_LOG_WARNING, "trHandleSecurityIndicationResp : Invalid Request ID");
      rc = kTrErrBadRequest;
    } else if (in.answer == 1) {
      session->securityPending = 0;
      // The request goes back to the state kept in securityState, from which the next event drives
      // it on.
      trSetState(r, r->securityState);
    } else {
      TR_LOG(ZDD_LOG_WARNING, "Negative response for security indication. Deleting all the waiting request.");
      // All fetches of the session are cancelled and not just the one that raised the question.
      // Each requester's fetch still gets its own error indication and stays until that is
      // acknowledged.
      trSendFetchErrorForAllRequests(session, kTrErrCancelled);
    }
  }
  exitTrace("trHandleSecurityIndicationResp", rc);
}

// Takes the acknowledgement of a reported security failure. If a request is in the failure state,
// all fetches of the session are cancelled; otherwise the event is logged and changes nothing.
void trHandleSecurityFailureResp(TrContext* context, zdd_Event* event) {
  TrAnswerReq in{};
  if (!event->payload || trUnpackAnswerReq(bytes(event), event->payloadLength, &in) != 0) {
    badData("trHandleSecurityFailureResp : Invalid event data", "trHandleSecurityFailureResp");
    return;
  }
  int32_t rc = 0;
  TrTaskSession* session = sessionOf(context, in.sessionId, "trHandleSecurityFailureResp", &rc);
  if (session) {
    TrRequest* r = session->requests;
    while (r && r->state != kTrStateSecurityFailure) r = r->next;
    if (r) {
      TR_LOG(ZDD_LOG_WARNING,
             "Not proceeding to the next security class. Proceeding to delete all the waiting request.");
      trSendFetchErrorForAllRequests(session, kTrErrCancelled);
    } else {
      TR_LOG(ZDD_LOG_WARNING, "trHandleSecurityFailureResp : Invalid Request ID");
      rc = kTrErrBadRequest;
    }
  }
  exitTrace("trHandleSecurityFailureResp", rc);
}

// Hands out one certificate part by its number. The reply is sent even if the session, the index
// or the part does not exist, so that the requester is not left waiting.
void trHandleCertificateMoreRequest(TrContext* context, zdd_Event* event) {
  TrCertMoreReq in{};
  if (!event->payload || trUnpackCertMoreReq(bytes(event), event->payloadLength, &in) != 0) {
    badData("trHandleCertificateMoreRequest : Invalid event data", "trHandleCertificateMoreRequest");
    return;
  }
  TrTaskSession* session = trFindSession(context, in.sessionId);
  if (!session) TR_LOG(ZDD_LOG_ERROR, "trHandleCertificateMoreRequest : Invalid Task Session ID");
  const TrCertificate* part = nullptr;
  // Parts are numbered from 1 to certPartCount. With three parts, index 3 moves two nodes on from
  // the head, while 0 and 4 find nothing.
  if (session && in.index >= 1 && in.index <= session->certPartCount) {
    TrCertNode* n = session->certParts;
    for (uint32_t i = 1; n && i < in.index; ++i) n = n->next;
    if (n) part = n->cert;
  }
  // A part that was not found is reported as index 0 with no data and length 0.
  TrCertMoreResp resp{kTrQueueId, kTrSubId, in.sessionId, in.requestId, part ? in.index : 0, 0,
                      part ? part->bytes : nullptr, part ? part->length : 0};
  const uint32_t length = trLengthCertMoreResp(resp.dataLength);
  zdd_Event ev{kTrQueueId, kTrSubId, in.queueId, in.subId, E_TR_CERTIFICATE_MORE_RESP_EVENT, length, nullptr};
  int32_t rc = 0;
  // A length of 0 is handled like a failed allocation, and the session, which may be null at this
  // point, is passed to trPostLowMemory.
  if (length == 0 || zdd_QueueAllocPayload(&ev) != 0 || !ev.payload) {
    TR_LOG(ZDD_LOG_ERROR, "trHandleCertificateMoreRequest : Memory error");
    rc = trPostLowMemory(session);
  } else {
    rc = trPackCertMoreResp(&resp, static_cast<uint8_t*>(ev.payload), length);
    // Once sent, the payload is the queue's. It is freed here only when packing or sending failed.
    if (rc == 0) rc = zdd_QueueSend(&ev);
    if (rc != 0) zdd_QueueFreePayload(&ev);
  }
  exitTrace("trHandleCertificateMoreRequest", rc);
}

namespace {

// The mode decides which stack is asked. An HTTP session without a client owns no socket, and a
// session in neither mode owns none either.
bool ownsSocket(TrTaskSession* s, uint32_t socket) {
  if (trIsHttpMode(s->profile.mode)) return s->http && zdi_WPHTTPOwnsSocket(s->http, static_cast<int32_t>(socket)) == 1;
  return trIsWspMode(s->profile.mode) && trWSPOwnsSocket(s, socket);
}

// The HTTP client of the owner takes the socket's event.
void httpSocketEvent(TrTaskSession* owner, const TrSocketEvent& in) {
  // The client writes the id of the affected request here; it stays 0 if it names none, and is
  // used only for a closed socket.
  uint32_t named = 0;
  const int32_t socket = static_cast<int32_t>(in.socket);
  // Kind 1 reports a result, with a non-zero flag meaning failure. Kind 2 brings data and is
  // passed on only with flag 0. Kind 5 reports the closing. Other kinds leave the client alone.
  if (in.kind == 1) {
    zdi_WPHTTPSocketEvent(owner->http, socket, in.flag ? kWPHTTPEventFailure : 4, &named);
  } else if (in.kind == 2 && in.flag == 0) {
    zdi_WPHTTPSocketData(owner->http, socket, in.data, in.dataLength);
  } else if (in.kind == 5) {
    zdi_WPHTTPSocketEvent(owner->http, socket, kWPHTTPEventClosed, &named);
    if (TrRequest* r = named ? trFindRequest(owner, named) : nullptr) {
      // A closed connection ends the fetch. Parts still queued are kept and the queue is marked
      // complete, so that the acknowledgements release them one by one and the last one deletes
      // the request. With an empty queue a body part without data tells the requester that the
      // fetch is over.
      if (r->state != kTrStateFinished) trSetState(r, kTrStateFinished);
      if (r->responses) {
        r->lastPartReceived = 1;
      } else {
        // The flag is set before sending because trSendFetchUrlInd leaves that to its caller. The
        // session's flag is the right one, as this function runs only in the HTTP modes.
        owner->indOutstanding = 1;
        trSendFetchUrlInd(owner, named, nullptr, 0, 200, nullptr, 0);
      }
    }
  }
}

}  // namespace

// Finds the session that owns a socket, passes the event to its stack and then moves its requests
// on. The stack comes first, since the requests can only use what it has already taken in.
void trHandleSocketRequest(TrContext* context, zdd_Event* event) {
  TrSocketEvent in{};
  if (!event->payload || trUnpackSocketEvent(bytes(event), event->payloadLength, &in) != 0) {
    badData("trHandleSocketRequest : Invalid event data", "trHandleSocketRequest");
    return;
  }
  // The search begins at the session that was served last, which is the likeliest owner when one
  // transfer brings many events.
  TrTaskSession* start = context->current ? context->current : context->sessions;
  TrTaskSession* owner = nullptr;
  for (TrTaskSession* s = start; s && !owner;) {
    if (ownsSocket(s, in.socket)) owner = s;
    // The walk wraps at the end of the list and stops on return to its start. With sessions A, B
    // and C and a start at B, it asks B, C and A.
    s = s->next ? s->next : context->sessions;
    if (s == start) break;
  }
  if (!owner) {
    // No session owns the socket, for instance because its session has ended. The event is dropped
    // and the next search starts at the head of the list.
    context->current = context->sessions;
    exitTrace("trHandleSocketRequest", 0);
    return;
  }
  if (trIsHttpMode(owner->profile.mode)) httpSocketEvent(owner, in);
  else trWSPPutDatagram(owner, &in);
  // Then each of its started requests is driven by its state.
  uint32_t ids[kTrMaxRequests];
  uint32_t count = 0;
  // The ids are copied before any request is driven, as sending or receiving may delete requests
  // and leave a list pointer dangling. At most kTrMaxRequests are taken, the size of the array.
  for (TrRequest* r = owner->requests; r && count < kTrMaxRequests; r = r->next) ids[count++] = r->fetch.requestId;
  for (uint32_t i = 0; i < count; ++i) {
    TrRequest* r = trFindRequest(owner, ids[i]);
    // A request that an earlier step deleted is no longer found, and one without a stack handle
    // has not been started. Both are passed over.
    if (!r || !r->stackHandle) continue;
    const bool wsp = trIsWspMode(owner->profile.mode);
    if (r->state == kTrStateWspConnecting && wsp) {
      trWSPPollConnect(owner, r);
    } else if (r->state == kTrStateSending) {
      // A request still sending is pushed on whatever indications are outstanding; the
      // acknowledgements hold back only the receiving side, in the branch below.
      trSendData(context, owner, r);
    } else if ((r->state == kTrStateSent || r->state == kTrStateReceiving) && !r->responses &&
               (wsp ? (!r->indOutstanding || context->pollWhileOutstanding == 1) : !owner->indOutstanding)) {
      // New data is fetched only when nothing is queued on the request and no acknowledgement is
      // awaited: the request's own in the WAP-stack modes, the session's in the HTTP modes. With
      // pollWhileOutstanding set to 1 a WAP-stack request is polled in spite of an outstanding
      // indication.
      trReceiveResponse(context, owner, r);
    }
  }
  // Remembered for the next search here, and used by the fetch handlers as the session to pass to
  // trCheckNextRequest.
  context->current = owner;
  exitTrace("trHandleSocketRequest", 0);
}

// Hands a resolved name to the session that waits for it. The sessions are asked in list order,
// and the first one that takes the host ends the search, so one event serves one session.
void trHandleDNSEvent(TrContext* context, zdd_Event* event) {
  TrDnsEvent in{};
  if (!event->payload || trUnpackDnsEvent(bytes(event), event->payloadLength, &in) != 0) {
    badData("trHandleDNSEvent : Invalid event data", "trHandleDNSEvent");
    return;
  }
  int32_t rc = 0;
  for (TrTaskSession* s = context->sessions; s; s = s->next) {
    if (trIsHttpMode(s->profile.mode) && s->http) {
      uint32_t named = 0;
      // A failed resolution is passed on as a null address, so that the client can name the
      // request that has to fail.
      rc = zdi_WPHTTPSetHostAddress(s->http, in.host, in.result == 0 ? in.address : nullptr, &named);
      if (rc == kTrErrBadArgument) continue;  // not this client's host
      // kTrSockWouldBlock is no failure: the connection is being set up and a socket event will
      // report the outcome. For a real error only the named request gets an error indication.
      if (rc != 0 && rc != kTrSockWouldBlock) {
        TR_LOG(ZDD_LOG_WARNING, "trHandleDNSEvent : WPHTTP Set host name failed : %d", rc);
        trSendFetchErrorByID(s, named, rc);
      }
      break;
    }
    if (trIsWspMode(s->profile.mode) && s->wsp && std::strcmp(s->profile.address, in.host) == 0) {
      rc = trWSPSetGateway(s, in.address);
      // A WSP session is matched by the gateway address in its profile. When the connection is
      // made or under way, the first request is polled to carry it on.
      if ((rc == 0 || rc == kTrSockWouldBlock) && s->requests) {
        trWSPPollConnect(s, s->requests);
      } else if (rc != 0) {
        TR_LOG(ZDD_LOG_WARNING, "trHandleDNSEvent : WSP Connect Async failed : %d", rc);
        // The gateway serves all requests of the session, so a failure to reach it ends them all.
        // The two excluded codes do not mean a lost connection.
        if (rc != kTrSockWouldBlock && rc != kTrWspUserData) trSendFetchErrorForAllRequests(s, rc);
      }
      break;
    }
  }
  exitTrace("trHandleDNSEvent", rc);
}

// Completes the loss or release of a data connection for one session. Normally the disconnect is
// handled at once, but it is put off if an HTTP fetch still has received data for the requester.
void trHandleDisconnectError(TrContext* context, TrTaskSession* session) {
  TR_LOG(ZDD_LOG_TRACE, "Entering trHandleDisconnectError.");
  bool skip = false;
  if (trIsHttpMode(session->profile.mode) && !session->deinitialising && session->http) {
    TrRequest* r = session->requests;
    while (r && r->state != kTrStateSent && r->state != kTrStateReceiving) r = r->next;
    // The client is told that the network is down but keeps its data. The disconnect is then
    // completed by trHandleFetchUrlResponse, which sees dcError and waits until no fetch has data
    // pending.
    if (r && trHttpHasPendingData(session, r)) {
      zdi_WPHTTPSetNetworkDown(session->http, 1);
      skip = true;
    }
  }
  if (!skip) {
    // The choice depends on who ended the connection: with a disconnect already pending this event
    // is its answer, and otherwise the connection went down without being asked to.
    if (!session->disconnectPending) trDCProcessDisconnectResponse(context, session);
    else trDCHandleDisconnectResponse(context, session->connectionId);
  }
  // This is the end of a session that trHandleDeInitializeRequest marked. It cannot meet a
  // postponed disconnect, because the test above leaves ending sessions out. The reply goes only
  // to a requester that asked for one.
  if (session->deinitialising) {
    const uint32_t id = session->sessionId;
    if (session->report == 1)
      trSendSessionStatus(session, session->requesterQueueId, session->requesterSubId, E_TR_DEINITIALIZE_RESP_EVENT,
                          id, 0);
    // The session no longer exists after this call, so its id was copied before and callers must
    // not use their pointer afterwards.
    trRemoveSession(context, id);
  }
  TR_LOG(ZDD_LOG_TRACE, "Exiting trHandleDisconnectError.");
}

// Spreads a change of the data connection to its sessions. All that use it get a progress report;
// then a connection that came up starts waiting fetches, and one that ended leaves an error code
// in each session before the disconnect is handled.
void trHandleDataConnection(TrContext* context, zdd_Event* event) {
  zdd_DataConnStatus in{};
  if (!event->payload || !zdd_DataConnStatusUnpack(bytes(event), event->payloadLength, &in)) {
    TR_LOG(ZDD_LOG_ERROR, "trHandleDataConnection : Invalid Data Connection Event Data");
    TR_LOG(ZDD_LOG_TRACE, "Exiting trHandleDataConnection.rCode = %d", kTrErrBadEventData);
    return;
  }
  int32_t rc = 0;
  TrTaskSession* session = trDCFindSession(context, in.connection);
  if (!session) {
    TR_LOG(ZDD_LOG_ERROR, "trHandleDataConnection : Invalid Task Session ID");
    TR_LOG(ZDD_LOG_TRACE, "Exiting trHandleDataConnection.rCode = %d", kTrErrBadEventData);
    return;
  }
  // Every session waiting on this connection hears of it; the connection is one for all.
  for (TrTaskSession* s = context->sessions; s; s = s->next) {
    if (s->connectionId != in.connection) continue;
    uint32_t* p = s->progress;
    p[kTrPrQueue] = in.first;
    p[kTrPrSub] = in.second;
    p[kTrPrSession] = s->sessionId;
    // The news concerns the connection and not a fetch, so the request id and the byte counters
    // are zeroed; otherwise the values of the last transfer would go out again.
    p[kTrPrRequest] = p[kTrPrReceived] = p[kTrPrSent] = p[kTrPrToSend] = p[kTrPrContentLength] = 0;
    p[kTrPrDcState] = in.state;
    trSendProgress(s, 0);
  }
  const uint32_t state = in.state;
  if (state == kTrDcStateUp || state == kTrDcStateUpAlt) {
    TR_LOG(ZDD_LOG_TRACE, "trHandleDataConnection: Connection (ID = %d) established successfully",
           static_cast<int>(in.connection));
    for (TrTaskSession* s = context->sessions; s; s = s->next) {
      // Besides the session found above, those that were waiting for this same connection go on as
      // well. A session that uses it but was not connecting is left alone.
      if (s->connectionId != in.connection || (s != session && !s->connecting)) continue;
      s->connecting = 0;
      // The connection is recorded once for its settings. Where two sessions share them, the first
      // adds the record and the second finds it. If the record cannot be added, the session is
      // passed over and its fetches stay waiting.
      TrDCRecord* rec = trDCFindConnection(context, trDCSettings(s));
      rc = rec && rec->connectionId == in.connection ? 0 : trDCAddConnection(trDCSettings(s), in.connection, context);
      if (rc != 0) continue;
      TrRequest* r = s->requests;
      while (r && r->state != kTrStateWaiting) r = r->next;
      // Only the first waiting request of a session is started here.
      if (r) trInitFetch(context, s, r);
    }
  } else if (state == kTrDcStateFailed || state == kTrDcStateRefused || state == kTrDcStateLost ||
             state == kTrDcStateReleased) {
    TR_LOG(ZDD_LOG_TRACE,
           state <= kTrDcStateRefused ? "trHandleDataConnection: Connection (ID = %d) failed"
                      : "trHandleDataConnection: Connection (ID = %d) disconnected",
           static_cast<int>(in.connection));
    // The error carried by the event takes precedence. Only when it is 0 is a code derived from
    // the state, so that dcError is not left at 0, which would read as no error in
    // trHandleFetchUrlResponse.
    int32_t code = in.error;
    if (code == 0)
      code = state == kTrDcStateFailed    ? kTrErrDcFailed
             : state == kTrDcStateRefused ? kTrErrDcRefused
             : state == kTrDcStateLost    ? kTrErrDcLost
                                          : kTrErrDcReleased;
    for (TrTaskSession* s = context->sessions; s; s = s->next) {
      if (s->connectionId != in.connection) continue;
      s->connecting = 0;
      s->dcError = code;
    }
    // The code must be in the sessions before this call, because a postponed disconnect is
    // recognised by it later. The call may remove the session, so the pointer is not used below.
    trHandleDisconnectError(context, session);
  }
  TR_LOG(ZDD_LOG_TRACE, "Exiting trHandleDataConnection.rCode = %d", rc);
}

void trHandleSuspendSessionRequest(TrContext* context, zdd_Event* event) {
  TrSessionReq in{};
  if (!event->payload || trUnpackSessionReq(bytes(event), event->payloadLength, &in) != 0) {
    badData("trHandleSuspendSessionRequest : Invalid event data", "trHandleSuspendSessionRequest");
    return;
  }
  int32_t rc = 0;
  TrTaskSession* session = sessionOf(context, in.sessionId, "trHandleSuspendSessionRequest", &rc);
  // Suspending a WSP session through a saved image of its client is refused by the product's
  // options: the session stays as it is and the requester hears so.
  if (session) rc = kTrErrSuspendRefused;
  // An unknown session is reported as such and a known one as refused, so the reply is never a
  // success.
  trSendSessionStatus(session, in.queueId, in.subId, E_TR_SUSPEND_SESSION_RESP_EVENT, in.sessionId, rc);
  exitTrace("trHandleSuspendSessionRequest", rc);
}

void trHandleResumeSessionRequest(TrContext* context, zdd_Event* event) {
  TrSessionReq in{};
  if (!event->payload || trUnpackSessionReq(bytes(event), event->payloadLength, &in) != 0) {
    badData("trHandleResumeSessionRequest : Invalid event data", "trHandleResumeSessionRequest");
    return;
  }
  int32_t rc = 0;
  TrTaskSession* session = sessionOf(context, in.sessionId, "trHandleResumeSessionRequest", &rc);
  // No session can have been suspended, so resuming one is refused with the same code.
  if (session) rc = kTrErrSuspendRefused;
  trSendSessionStatus(session, in.queueId, in.subId, E_TR_RESUME_SESSION_RESP_EVENT, in.sessionId, rc);
  exitTrace("trHandleResumeSessionRequest", rc);
}

// Pauses one fetch by its state alone: the connection and the queued parts stay. A suspended
// request is passed over by the socket handler, and its acknowledgements release no further parts
// until trHandleResumeFetchRequest restores the state.
void trHandleSuspendFetchRequest(TrContext* context, zdd_Event* event) {
  TrRequestReq in{};
  if (!event->payload || trUnpackRequestReq(bytes(event), event->payloadLength, &in) != 0) {
    badData("trHandleSuspendFetchRequest : Invalid event data", "trHandleSuspendFetchRequest");
    return;
  }
  int32_t rc = 0;
  TrTaskSession* session = sessionOf(context, in.sessionId, "trHandleSuspendFetchRequest", &rc);
  if (session) {
    TrRequest* r = trFindRequest(session, in.requestId);
    if (!r) {
      TR_LOG(ZDD_LOG_ERROR, "trHandleSuspendFetchRequest : Invalid Request ID");
      rc = kTrErrBadRequest;
    } else if (r->state != kTrStateSuspended) {
      // The old state is saved only on the first of several suspends. A repeated one is answered
      // with 0 and changes nothing; saving again would store the suspended state itself, and a
      // resume could not get out of it.
      r->savedState = r->state;
      trSetState(r, kTrStateSuspended);
    }
  }
  trSendRequestStatus(session, in.queueId, in.subId, E_TR_SUSPEND_FETCH_RESP_EVENT, in.sessionId, in.requestId, rc);
  exitTrace("trHandleSuspendFetchRequest", rc);
}

// Gives a suspended fetch its earlier state back. A request that is not suspended is left as it is
// and answered with kTrErrNotSuspended.
void trHandleResumeFetchRequest(TrContext* context, zdd_Event* event) {
  TrRequestReq in{};
  if (!event->payload || trUnpackRequestReq(bytes(event), event->payloadLength, &in) != 0) {
    badData("trHandleResumeFetchRequest : Invalid event data", "trHandleResumeFetchRequest");
    return;
  }
  int32_t rc = 0;
  TrTaskSession* session = sessionOf(context, in.sessionId, "trHandleResumeFetchRequest", &rc);
  TrRequest* r = session ? trFindRequest(session, in.requestId) : nullptr;
  if (session && !r) {
    TR_LOG(ZDD_LOG_ERROR, "trHandleResumeFetchRequest : Invalid Request ID");
    rc = kTrErrBadRequest;
  } else if (r && r->state != kTrStateSuspended) {
    rc = kTrErrNotSuspended;
  } else if (r) {
    // A fetch suspended while receiving is receiving again after this, and the next socket event
    // can poll it. The saved state then goes back to waiting, so that no old value lingers.
    trSetState(r, r->savedState);
    r->savedState = kTrStateWaiting;
    // A header was acknowledged during the suspension while parts were queued, so the requester is
    // waiting for the next one. It is sent now, with the outstanding flag set as it would be in
    // trHandleFetchHeaderResponse. The mark is cleared so that a later resume does not send again.
    if (r->ackWhileSuspended && r->responses) {
      *trOutstandingFlag(session, r) = 1;
      r->ackWhileSuspended = 0;
      trSendNextInd(context, session, r, 1);
    }
  }
  // The reply tells only how the resume went; the result of sending the queued part does not enter
  // into it.
  trSendRequestStatus(session, in.queueId, in.subId, E_TR_RESUME_FETCH_RESP_EVENT, in.sessionId, in.requestId, rc);
  exitTrace("trHandleResumeFetchRequest", rc);
}
