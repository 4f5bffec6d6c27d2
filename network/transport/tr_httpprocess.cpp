// The adapter between the transport's requests and the WP-HTTP client: the client of a session
// is made by its first request, gets the session headers and the configured header sets once,
// and then one transaction per request with that request's headers and credentials. Polling
// the client hands back parts of whichever response is ready; each becomes a TrResponse for
// trProcessResponse.
#include <cstring>
#include <string>

#include "cutils_nvlist.h"
#include "tr_context.h"
#include "zdd_log.h"
#include "zdi_wphttp.h"

// Starts requests on a session's HTTP client and feeds what the client's poll yields back to the
// request engine. trInitWPHTTPFetch works in a fixed order: client, session headers, transaction,
// request headers, credentials, first send. An error in the header or transaction steps skips the
// later ones, and the code ends in trCheckUserData, which decides the request's next state.
// trWPHTTPReceiveResponse polls for the whole session, so a part is matched to its request by id,
// not by what the caller was waiting for. Both halves share session->http and the activeRequests
// count.
#define TR_SOURCE "tr_httpprocess.cpp"

namespace {

// The HTTP client's method for a fetch method.
uint32_t httpMethod(uint32_t method) {
  switch (method) {
    case kTrMethodPost: return kWPHTTPPost;
    case kTrMethodHead: return kWPHTTPHead;
    case kTrMethodDelete: return kWPHTTPDelete;
    case kTrMethodPut: return kWPHTTPPut;
    default: return kWPHTTPGet;
  }
}

// Yields a kind that is a valid index below kWPHTTPKindCount, or kWPHTTPKindNone when the request
// uses no accept list or carries a number out of range.
uint32_t headerKind(const TrFetchUrlRequest& f) {
  if (f.acceptListUsed == 0 || f.acceptKind >= kWPHTTPKindCount) return kWPHTTPKindNone;
  return f.acceptKind;
}

// Empty strings become null, so an unset digest field reaches the client as absent and not as an
// empty value.
const char* orNull(const char* s) { return s && *s ? s : nullptr; }

// The node lives on this stack frame only for the duration of the call. The casts are needed
// because CUtilsNVList holds non-const pointers even for input.
int32_t addOne(WPHTTPHandle* h, uint32_t perKind, uint32_t kind, const char* name, const char* value) {
  CUtilsNVList node{};
  node.name = const_cast<char*>(name);
  node.type = kNVTypeStr;
  node.value.str = const_cast<char*>(value);
  return zdi_WPHTTPAddSessionHeaders(h, &node, perKind, kind);
}

// Accept items go to the client's per-kind list; everything else to its session list.
int32_t sessionSink(TrTaskSession* session, uint32_t which, uint32_t kind, const char* name, const char* value) {
  return which == 0 ? addOne(session->http, 1, kind, name, value) : addOne(session->http, 0, 0, name, value);
}

// A step of the header sets succeeded when it ran to the end of its list.
bool stepDone(int32_t rc) { return rc == kTrCfgEndOfList || rc == 0; }

// A chain in which each step runs only if the one before reached the end of its list; the first
// other code stops it and is returned, while end-of-list itself is turned into 0. The loop
// registers accept values for every kind, since the client outlives this request and later ones
// may have another kind. The last steps use only the kind of the request that made the client.
int32_t addSessionValues(TrTaskSession* session, uint32_t kind) {
  int32_t rc = trGetGenericHeader(session, sessionSink);
  for (uint32_t k = 0; stepDone(rc) && k < kWPHTTPKindCount; ++k) rc = trGetAcceptValues(session, 0, 0, k, sessionSink);
  if (stepDone(rc)) rc = trGetUserValues(session, 1, 0, sessionSink);
  if (stepDone(rc)) rc = trGetAcceptValues(session, 1, 0, kind, sessionSink);
  if (stepDone(rc)) rc = trGetAcceptValues(session, 2, 0, kind, sessionSink);
  if (stepDone(rc)) rc = trGetUserValues(session, 2, 0, sessionSink);
  return stepDone(rc) ? 0 : rc;
}

// Any scheme other than basic is sent as digest. The target selects origin server or proxy, and
// the request id ties the credentials to one transaction, which therefore must exist already.
int32_t addAuthInfo(TrTaskSession* session, TrRequest* request, const TrAuthRecord* cred, int32_t target) {
  const TrFetchAuthHeaderReq& c = cred->view;
  int32_t rc;
  if (c.scheme != kTrAuthBasic) {
    WPHTTPDigestCredentials d{orNull(c.domain), orNull(c.user), orNull(c.password), orNull(c.realm),
                              orNull(c.nonce),  orNull(c.opaque), orNull(c.qop), orNull(c.algorithm)};
    rc = zdi_WPHTTPAddDigestAuthorization(session->http, target, &d, request->fetch.requestId);
  } else {
    rc = zdi_WPHTTPAddAuthorization(session->http, target, c.user, c.password, request->fetch.requestId);
  }
  if (rc != 0) TR_LOG(ZDD_LOG_WARNING, "trInitWPHTTPFetch : WPHTTP add Authorization failed : %d", rc);
  return rc;
}

// Adds the request's own headers to its transaction and stops at the first one refused. Sizes are
// counted only after the client took the header: a name of 6 characters with a value of 3 adds 9
// to bytesCounted.
int32_t addHeaders(TrTaskSession* session, TrRequest* request) {
  for (TrHeader* h = request->headers; h; h = h->next) {
    CUtilsNVList node{};
    node.name = h->name;
    node.type = kNVTypeStr;
    node.value.str = h->value;
    int32_t rc = zdi_WPHTTPAddDynamicHeader(session->http, request->fetch.requestId, &node);
    if (rc != 0) {
      TR_LOG(ZDD_LOG_WARNING, "trInitWPHTTPFetch : WPHTTP add dynamic header failed : %d", rc);
      return rc;
    }
    request->bytesCounted += static_cast<uint32_t>(std::strlen(h->name)) + h->valueLength;
  }
  if (request->fetch.contentType && request->fetch.contentType[0]) {
    CUtilsNVList node{};
    node.name = const_cast<char*>("Content-Type");
    node.type = kNVTypeStr;
    node.value.str = const_cast<char*>(request->fetch.contentType);
    int32_t rc = zdi_WPHTTPAddDynamicHeader(session->http, request->fetch.requestId, &node);
    if (rc != 0) {
      TR_LOG(ZDD_LOG_WARNING, "trInitWPHTTPFetch : WPHTTP add dynamic header failed : %d", rc);
      return rc;
    }
    // 12 is the length of "Content-Type", so a type of 10 characters such as "text/plain" adds 22.
    request->bytesCounted += static_cast<uint32_t>(std::strlen(request->fetch.contentType)) + 12;
  }
  return 0;
}

// Credentials attached to the request win over the session's stored record for the same fetch.
// Finding neither is no error: the request then goes out without server authorization.
int32_t addAuthHeaders(TrTaskSession* session, TrRequest* request) {
  const TrAuthRecord* server = request->serverCredentials;
  if (!server) server = trFindAuthRecord(session, &request->fetch);
  int32_t rc = 0;
  if (server) rc = addAuthInfo(session, request, server, kWPHTTPTargetOrigin);
  // Proxy credentials go only to a proxy.
  if (rc == 0 && request->proxyCredentials && session->profile.mode == kTrModeHttpProxy)
    rc = addAuthInfo(session, request, request->proxyCredentials, kWPHTTPTargetProxy);
  return rc;
}

// The four counters are cleared before the report goes out, so a new phase never shows the byte
// counts of the previous one.
void setPhase(TrTaskSession* session, uint32_t phase, uint32_t requestId) {
  uint32_t* p = session->progress;
  p[kTrPrReceived] = p[kTrPrSent] = p[kTrPrToSend] = p[kTrPrContentLength] = 0;
  p[kTrPrPhase] = phase;
  trSendProgress(session, requestId);
}

}  // namespace

// Anything but exactly 1 from the client counts as no pending data, as does a session without a
// client.
bool trHttpHasPendingData(TrTaskSession* session, TrRequest* request) {
  return session->http && zdi_WPHTTPHasPendingData(session->http, request->fetch.requestId) == 1;
}

// Takes one waiting request up to its first send. The request may come back still waiting, either
// because the client is full or because trCheckUserData reset it after a kept connection closed.
int32_t trInitWPHTTPFetch(TrContext* context, TrTaskSession* session, TrRequest* request) {
  const uint32_t id = request->fetch.requestId;
  TR_LOG(ZDD_LOG_TRACE, "Entering trInitWPHTTPFetch. Request ID = %d", static_cast<int>(id));
  if (session->http) zdi_WPHTTPGetMaxRequests(session->http, &session->maxOutstanding);
  // The test for a count above zero lets the first request through while maxOutstanding is still
  // unset. With 2 active and a limit of 2 the call returns here; the request's state is untouched,
  // so a later trCheckNextRequest can pick it again.
  if (session->activeRequests > 0 && session->activeRequests >= session->maxOutstanding) {
    TR_LOG(ZDD_LOG_TRACE, "Exiting trInitWPHTTPFetch.rCode = %d", kTrHttpAtLimit);
    return kTrHttpAtLimit;
  }
  int32_t rc = 0;
  if (session->http) zdi_WPHTTPCloseIdleConnections(session->http, 0);
  setPhase(session, 1, id);
  if (!session->http) {
    session->sessionHeaderBytes = 0;
    const bool proxy = session->profile.mode == kTrModeHttpProxy;
    WPHTTPHandle* h = nullptr;
    // Address and port are passed only in proxy mode; a direct session gives null and 0.
    rc = zdi_WPHTTPInitialize(proxy ? session->profile.address : nullptr,
                              proxy ? static_cast<uint16_t>(session->profile.port) : 0, session->pool,
                              session->connectionId, &h);
    if (rc != 0) {
      TR_LOG(ZDD_LOG_WARNING, "trInitWPHTTPFetch : WPHTTP Initailization Failed : %d", rc);
    } else {
      // Must be stored before trSetStackOptions, which does nothing for an HTTP session while
      // session->http is null.
      session->http = h;
      zdi_WPHTTPGetMaxRequests(h, &session->maxOutstanding);
      trSetStackOptions(session, session->options);
      if (session->sessionHeaders && session->sessionHeaderFlag == 0) {
        for (TrHeader* hd = session->sessionHeaders; hd && rc == 0; hd = hd->next) {
          rc = addOne(h, 0, 0, hd->name, hd->value);
          if (rc != 0) TR_LOG(ZDD_LOG_WARNING, "trInitWPHTTPFetch : Adding session headers failed : %d", rc);
          else session->sessionHeaderBytes += static_cast<uint32_t>(std::strlen(hd->name)) + hd->valueLength;
        }
      }
      if (rc == 0) rc = addSessionValues(session, headerKind(request->fetch));
    }
  }
  // The poll tick passes over requests whose stackHandle is null, so this assignment is what makes
  // the request visible to it.
  if (session->http) request->stackHandle = session->http;
  if (rc == 0) {
    // A request can be started more than once, after a kept connection closed, and would otherwise
    // count its bytes twice.
    request->bytesCounted = 0;
    // The URL comes with a length, while the descriptor takes a plain C string. This copy supplies
    // the terminator and has to outlive the create call below.
    const std::string url(request->fetch.url, request->fetch.urlLength);
    WPHTTPRequestDesc desc{url.c_str(), request->fetch.bodyLength, id, httpMethod(request->fetch.method),
                           headerKind(request->fetch)};
    rc = zdi_WPHTTPCreateTransaction(session->http, &desc);
    if (rc != 0) {
      TR_LOG(ZDD_LOG_ERROR, "trInitWPHTTPFetch : WPHTTP Create transaction Failed : %d", rc);
    } else {
      request->bytesCounted += request->fetch.urlLength;
      rc = addHeaders(session, request);
      if (rc == 0) rc = addAuthHeaders(session, request);
    }
    if (rc == 0) {
      setPhase(session, 3, id);
      // Set before the send: if the client cannot take everything now, the state stays at sending
      // and the tick repeats the send through trSendData.
      trSetState(request, kTrStateSending);
      // Passed in as this request's id, but the client may overwrite it. When it asks for body
      // data, the id names the request it wants the data for, and the follow-up below is done for
      // that one.
      uint32_t named = id;
      rc = zdi_WPHTTPSendData(session->http, &named);
      if (rc == kTrHttpUserData) {
        if (TrRequest* r = trFindRequest(session, named)) request = r;
      }
    }
  }
  // Counted before trCheckUserData, because its branch for a closed kept connection takes the
  // count back.
  ++session->activeRequests;
  rc = trCheckUserData(context, session, request, rc);
  TR_LOG(ZDD_LOG_TRACE, "Exiting trInitWPHTTPFetch.rCode = %d", rc);
  return rc;
}

// Expects a part whose request is still listed; otherwise nothing is delivered and
// kTrErrBadRequest is returned. With last equal to 1 the request is marked finished first, which
// stops the tick from reading for it.
int32_t trProcessWPHTTPResponse(TrTaskSession* session, const WPHTTPResponsePart* part, uint8_t last) {
  TR_LOG(ZDD_LOG_TRACE, "Entering trProcessWPHTTPResponse for Request %d", static_cast<int>(part->requestId));
  TrRequest* r = trFindRequest(session, part->requestId);
  if (!r) {
    TR_LOG(ZDD_LOG_TRACE, "Exiting trProcessWPHTTPResponse. rCode = %d", kTrErrBadRequest);
    return kTrErrBadRequest;
  }
  session->responseRequest = r;
  if (last == 1 && r->state != kTrStateFinished) trSetState(r, kTrStateFinished);
  // Only pointers into the part are set here, no data is copied. The part stays valid for this
  // call, as trWPHTTPReceiveResponse frees it afterwards.
  TrResponse resp{};
  resp.data = part->body;
  resp.dataLength = part->bodyLength;
  resp.requestId = part->requestId;
  resp.contentType = part->contentType;
  resp.headers = reinterpret_cast<const uint8_t*>(part->headerText);
  resp.headerLength = part->headerText ? part->headerLength : 0;
  resp.status = part->status;
  resp.contentLength = part->contentLength;
  int32_t rc = trProcessResponse(session, r, &resp, last);
  TR_LOG(ZDD_LOG_TRACE, "Exiting trProcessWPHTTPResponse. rCode = %d", rc);
  return rc;
}

// One poll may yield a part of any request of the session. The poll's code is returned unless
// processing a partial response failed, in which case that error replaces it.
int32_t trWPHTTPReceiveResponse(TrContext* context, TrTaskSession* session) {
  TR_LOG(ZDD_LOG_TRACE, "Entering trWPHTTPReceiveResponse");
  if (!session->http) return kTrErrBadMode;
  WPHTTPResponsePart part{};
  int32_t rc = zdi_WPHTTPDataPoll(session->http, &part);
  TR_LOG(ZDD_LOG_TRACE, "HTTP Poll: rCode = %d, Response received for ID %d from HTTP", rc,
         static_cast<int>(part.requestId));
  // May be null when the request has been deleted meanwhile; the part is then dropped, but still
  // freed at the end.
  TrRequest* r = trFindRequest(session, part.requestId);
  // Only parts with header text set the length, so later body parts cannot overwrite it.
  if (r && part.headerText) r->responseContentLength = part.contentLength;
  int32_t result = rc;
  switch (rc) {
    case kTrHttpUserData:
      if (r) {
        trSendRequestProgress(session, r, 1);
        trSendUserDataRequest(context, session, r);
      }
      break;
    case 0:
    case kTrHttpDoneMorePending:
      if (r) {
        trSendRequestProgress(session, r, 0);
        trProcessWPHTTPResponse(session, &part, 1);
      }
      break;
    case kTrHttpMoreBody:
    case kTrHttpNeedMore:
      // A part with neither header text nor body is not passed on, since it would produce an
      // indication without content.
      if (r && (part.headerText || part.bodyLength > 0)) {
        trSendRequestProgress(session, r, 0);
        const int32_t one = trProcessWPHTTPResponse(session, &part, 0);
        if (one != 0) result = one;
      }
      break;
    case kTrHttpSending:
    case kTrHttpWaiting:
    case kTrSockWouldBlock:
      break;
    // The server closed a kept connection, which is not reported as a failure. The transaction is
    // dropped and the request goes back to waiting for a fresh start; clearing stackHandle keeps
    // the tick away from it until then.
    case kTrSockKeptClosed:
      if (r) {
        zdi_WPHTTPDeleteTransaction(session->http, r->fetch.requestId);
        trSetState(r, kTrStateWaiting);
        r->stackHandle = nullptr;
        if (session->activeRequests > 0) --session->activeRequests;
      }
      zdi_WPHTTPCloseIdleConnections(session->http, 1);
      break;
    default:
      if (session->dcError != 0) {
        // Freed here because this path returns before the common release at the end, and before
        // the disconnect handling runs.
        zdi_WPHTTPFreePart(session->http, &part);
        trDCProcessDisconnectResponse(context, session);
        TR_LOG(ZDD_LOG_TRACE, "Exiting trWPHTTPReceiveResponse.rCode = %d", rc);
        return rc;
      }
      TR_LOG(ZDD_LOG_WARNING, "trWPHTTPReceiveResponse : WPHTTP Data Polling Failed : %d", rc);
      if (r && r->state != kTrStateFinished) {
        session->indOutstanding = 1;
        trSendFetchErrorByID(session, r->fetch.requestId, rc);
      }
      break;
  }
  // The handle is tested again because the part can be freed only through a client that still
  // exists after the calls above.
  if (session->http) zdi_WPHTTPFreePart(session->http, &part);
  TR_LOG(ZDD_LOG_TRACE, "Exiting trWPHTTPReceiveResponse.rCode = %d", result);
  return result;
}
