// The adapter between the transport's requests and the WAP stack. The first request of a
// session makes the session's client, gives it the session headers and capabilities and starts
// the WSP connect, which the poll tick then follows (state 4). Once connected, each request goes
// out as a method: on the main client when it is the session's only unfinished request, else on
// a method client that the stack clones. The stack hands reply parts to trWSPResponseCallback
// while it is polled, and pulls POST data through trWSPRequestCallback, which asks the
// requester for it (918) when the transport holds none yet.
#include <cstdlib>
#include <cstring>
#include <string>

#include "tr_context.h"
#include "zdd_log.h"
#include "zdi_wsp.h"

#define TR_SOURCE "tr_wspprocess.cpp"

namespace {

// Capabilities asked for at connect.
constexpr int32_t kClientSdu = 102400;
// Both sizes and the method limit are only requests. trWSPPollConnect reads back what the gateway
// granted and uses its method limit, not this one, to bound parallel requests.
constexpr int32_t kServerSdu = 102400;
constexpr int32_t kMethodMor = 5;

// The session keeps its client as an untyped pointer. It is null until trInitWSPFetch makes the
// client and again after forgetClient or trWSPCloseConnection, so callers check session->wsp first
// where that can happen.
WspClient* mainClient(TrTaskSession* s) { return static_cast<WspClient*>(s->wsp); }

// The range test relies on the method constants from kTrMethodHead to kTrMethodPut being
// consecutive. Any value outside that range is handed to the stack as 0.
int32_t methodId(const TrRequest* r) {
  return r->fetch.method >= kTrMethodHead && r->fetch.method <= kTrMethodPut ? static_cast<int32_t>(r->fetch.method) : 0;
}

// Callback for the trGet... enumerators in addSessionValues. It finds the client through the
// session, so session->wsp must be set before they run; the two numeric arguments are not needed
// here.
int32_t wspSink(TrTaskSession* session, uint32_t, uint32_t, const char* name, const char* value) {
  return zdi_WSPAddHeader(mainClient(session), name, value);
}

// An enumerator that runs out of entries reports kTrCfgEndOfList, which counts as success just
// like 0.
bool stepDone(int32_t rc) { return rc == kTrCfgEndOfList || rc == 0; }

// Each step runs only if the one before it succeeded, so the first real error skips the rest and
// is returned.
int32_t addSessionValues(TrTaskSession* session, uint32_t kind) {
  int32_t rc = trGetGenericHeader(session, wspSink);
  if (stepDone(rc)) rc = trGetAcceptValues(session, 0, 1, kind, wspSink);
  if (stepDone(rc)) rc = trGetUserValues(session, 1, 1, wspSink);
  if (stepDone(rc)) rc = trGetAcceptValues(session, 1, 1, kind, wspSink);
  if (stepDone(rc)) rc = trGetAcceptValues(session, 2, 1, kind, wspSink);
  if (stepDone(rc)) rc = trGetUserValues(session, 2, 1, wspSink);
  // End-of-list is turned into 0 here because trInitWSPFetch goes on to encode and connect only
  // when the result is exactly 0.
  return stepDone(rc) ? 0 : rc;
}

int32_t setCapabilities(WspClient* client) {
  // The array starts uninitialised, so every slot below kWspCapCount needs a value before the
  // call; a newly added capability must be filled in here too.
  int32_t v[kWspCapCount];
  v[kWspCapClientSdu] = kClientSdu;
  v[kWspCapServerSdu] = kServerSdu;
  v[kWspCapClientMessage] = -1;
  v[kWspCapServerMessage] = -1;
  v[kWspCapMethodMor] = kMethodMor;
  v[kWspCapPushMor] = -1;
  // The product's protocol options (push, confirmed push, resume, acknowledgement headers,
  // large data) are all off, so none is offered.
  v[kWspCapOptions] = 0;
  return zdi_WSPSetCapabilities(client, v);
}

// Turns an empty string into null, so the digest fields have a single form for "absent".
const char* orNull(const char* s) { return s && *s ? s : nullptr; }

// Adds one credential, for the proxy when proxy is 1 and for the server when it is 0. Every scheme
// other than Basic takes the digest path. The header goes to the main client even if the request
// is later sent on a method client, because sendData gathers all headers there.
int32_t addAuthInfo(TrTaskSession* session, TrRequest* request, const TrAuthRecord* cred, int32_t proxy) {
  const TrFetchAuthHeaderReq& c = cred->view;
  int32_t rc;
  if (c.scheme != kTrAuthBasic) {
    // qop and algorithm go down only as present (1) or absent (0); their text is not passed on.
    WspDigestCredentials d{orNull(c.user), orNull(c.password), orNull(c.realm), orNull(c.nonce), orNull(c.opaque),
                           static_cast<uint8_t>(orNull(c.qop) ? 1 : 0), static_cast<uint8_t>(orNull(c.algorithm) ? 1 : 0)};
    // The fetch URL comes with a separate length, so this copy supplies the terminator that the
    // digest call's string argument needs.
    const std::string url(request->fetch.url, request->fetch.urlLength);
    rc = zdi_WSPAddDigestAuthorization(mainClient(session), proxy, methodId(request), url.c_str(), &d);
  } else {
    rc = zdi_WSPAddAuthorization(mainClient(session), proxy, c.user, c.password);
  }
  if (rc != 0) TR_LOG(ZDD_LOG_WARNING, "trWSPAddAuthInfo : WSP Add Authorization failed : %d", rc);
  return rc;
}

// Adds the request's own headers, then its content type, and stops at the first failure. Headers
// accepted before that stay in the client's list and in bytesCounted.
int32_t addHeaders(TrTaskSession* session, TrRequest* request) {
  for (TrHeader* h = request->headers; h; h = h->next) {
    int32_t rc = zdi_WSPAddHeader(mainClient(session), h->name, h->value);
    if (rc != 0) {
      TR_LOG(ZDD_LOG_WARNING, "trWSPAddHeaders : WSP Add Headers failed : %d", rc);
      return rc;
    }
    // Only name and value are counted, without separators: "Accept" with a 3-byte value adds 9.
    request->bytesCounted += static_cast<uint32_t>(std::strlen(h->name)) + h->valueLength;
  }
  if (request->fetch.contentType && request->fetch.contentType[0]) {
    int32_t rc = zdi_WSPAddHeader(mainClient(session), "Content-Type", request->fetch.contentType);
    if (rc != 0) return rc;
    // 12 is the length of "Content-Type", so "text/html" adds 9 + 12 = 21.
    request->bytesCounted += static_cast<uint32_t>(std::strlen(request->fetch.contentType)) + 12;
  }
  return 0;
}

// Server credentials come from the request itself or, failing that, from the session's stored
// records. Proxy credentials have no such fallback: they are sent only if the request carries
// them.
int32_t addAuthHeaders(TrTaskSession* session, TrRequest* request) {
  const TrAuthRecord* server = request->serverCredentials;
  if (!server) server = trFindAuthRecord(session, &request->fetch);
  int32_t rc = 0;
  if (server) rc = addAuthInfo(session, request, server, 0);
  if (rc == 0 && request->proxyCredentials) rc = addAuthInfo(session, request, request->proxyCredentials, 1);
  return rc;
}

// Writes the progress block shared by the whole session and reports it under the given request.
// Phase 1 is set before connecting, 2 once connected and 3 before sending; trWSPAbortMethod reads
// phase 1 to recognise an unfinished connect.
void setPhase(TrTaskSession* session, uint32_t phase, uint32_t requestId, bool zeroCounts) {
  uint32_t* p = session->progress;
  if (zeroCounts) p[kTrPrReceived] = p[kTrPrSent] = p[kTrPrToSend] = p[kTrPrContentLength] = 0;
  p[kTrPrPhase] = phase;
  trSendProgress(session, requestId);
}

// Drops the main client and every method client without a disconnect. Clearing session->wsp lets
// the next trInitWSPFetch start over with a new client.
void forgetClient(TrTaskSession* session) {
  WspClient* c = mainClient(session);
  for (TrRequest* r = session->requests; r; r = r->next) {
    // A request sent on the main client holds that same pointer in methodClient, so it is skipped
    // here and destroyed once, after the loop.
    if (r->methodClient && r->methodClient != c) zdi_WSPDeleteMethodClient(static_cast<WspClient*>(r->methodClient));
    // A handle to the destroyed client must not survive, or a later lookup or receive could use
    // it.
    if (r->stackHandle == c) r->stackHandle = nullptr;
    r->methodClient = nullptr;
  }
  zdi_WSPDestroyClient(c);
  session->wsp = nullptr;
}

// Turns one reply part into a TrResponse and passes it to trProcessResponse. The part points
// straight into the stack's buffers. A processing error is logged and suppresses the progress
// report, but the stack still gets 0; only an unknown client returns an error.
int32_t responseCallback(const uint8_t* data, uint32_t length, uint32_t status, const char* contentType,
                         const uint8_t* headers, uint32_t headersLength, uint8_t last, WspClient* client,
                         void* context) {
  auto* session = static_cast<TrTaskSession*>(context);
  TrRequest* r = trFindRequestByStackHandle(session, client);
  if (!r) return kTrErrBadRequest;
  TR_LOG(ZDD_LOG_TRACE, "Entering trWSPResponseCallback. Request ID = %d", static_cast<int>(r->fetch.requestId));
  TrResponse part{};
  part.data = data;
  part.dataLength = length;
  part.contentType = const_cast<char*>(contentType);
  part.headers = headers;
  part.headerLength = headers ? headersLength : 0;
  part.status = status;
  if (headers && headersLength) {
    char* value = nullptr;
    if (zdi_WSPGetHeaderValue(headers, static_cast<int32_t>(headersLength), "Content-Length", &value) == 0 && value) {
      const long n = std::strtol(value, nullptr, 10);
      // Only a positive length that fits in 31 bits is taken: "1234" gives 1234, while "abc"
      // parses as 0 and leaves both length fields as they were.
      if (n > 0 && n <= INT32_MAX) part.contentLength = r->responseContentLength = static_cast<uint32_t>(n);
    }
    // The lookup allocates the value, so it is released on every path, including when the number
    // was rejected; freeing null does nothing.
    std::free(value);
  }
  // trProcessResponse may remove the request, so its id is saved first and the request is looked
  // up again before being touched.
  const uint32_t id = r->fetch.requestId;
  int32_t rc = trProcessResponse(session, r, &part, last);
  if ((r = trFindRequest(session, id)) != nullptr) {
    if (rc == 0) trSendRequestProgress(session, r, 0);
    if (last == 1 && r->state != kTrStateFinished) trSetState(r, kTrStateFinished);
  }
  TR_LOG(ZDD_LOG_TRACE, "Exiting trWSPResponseCallback. rCode = %d", rc);
  return 0;
}

// Works in two rounds. With no data held, it notes in bodyAsked how much is wanted and returns
// kTrWspUserData with nothing supplied. Once bodyFill is above 0, a later call hands over up to
// count bytes and keeps the rest for the next one.
int32_t requestCallback(uint8_t* buffer, uint32_t count, WspClient* client, void* context, uint32_t* supplied) {
  auto* session = static_cast<TrTaskSession*>(context);
  TrRequest* r = trFindRequestByStackHandle(session, client);
  if (!r) return kTrErrBadRequest;
  TR_LOG(ZDD_LOG_TRACE, "Entering trWSPRequestCallback. Request ID = %d", static_cast<int>(r->fetch.requestId));
  if (r->bodyFill > 0) {
    const uint32_t n = count < r->bodyFill ? count : r->bodyFill;
    std::memcpy(buffer, r->body, n);
    // With 1000 bytes held and 400 wanted, 400 are copied out, the remaining 600 move to the
    // front, the 400 bytes behind them are zeroed and bodyFill becomes 600. The ranges can
    // overlap, hence memmove.
    std::memmove(r->body, r->body + n, r->bodyFill - n);
    std::memset(r->body + (r->bodyFill - n), 0, n);
    r->bodyFill -= n;
    *supplied = n;
    TR_LOG(ZDD_LOG_TRACE, "trWSPRequestCallback. Sending user data from transport to lower layer");
    return 0;
  }
  TR_LOG(ZDD_LOG_TRACE, "trWSPRequestCallback. Lower layer requesting for user data");
  // Nothing is held at this point, so the old buffer can be replaced without copying. It is freed
  // only once the larger one exists.
  if (count > r->bodyCapacity) {
    auto* grown = static_cast<uint8_t*>(zdi_CUtilsMemAlloc(nullptr, 1, count));
    if (grown) {
      zdi_CUtilsMemFree(nullptr, r->body);
      r->body = grown;
      r->bodyCapacity = count;
    }
  }
  // If growing failed, the request is limited to what fits: with a capacity of 1024 and 4096
  // wanted, 1024 is asked for.
  r->bodyAsked = count < r->bodyCapacity ? count : r->bodyCapacity;
  *supplied = 0;
  return kTrWspUserData;
}

}  // namespace

// Sends the request line with the headers already encoded on the main client. methodClient records
// which client carries the request, and the receive, abort and count functions choose their client
// by it.
int32_t trWSPSendMethod(TrTaskSession* session, TrRequest* request) {
  if (!session->wsp) return kTrErrBadMode;
  const std::string url(request->fetch.url, request->fetch.urlLength);
  const int32_t length = static_cast<int32_t>(url.size());
  const int32_t body = static_cast<int32_t>(request->fetch.bodyLength);
  // A request that already has a method client also comes this way, so that its existing client is
  // passed back in.
  if (trHasOtherActiveRequest(session, request) || request->methodClient) {
    auto* mc = static_cast<WspClient*>(request->methodClient);
    int32_t rc = zdi_WSPSendMethod(mainClient(session), methodId(request), url.c_str(), nullptr, length, body, &mc);
    // Stored even when the send fails, so that a client handed back by the call can still be found
    // and deleted later.
    request->methodClient = mc;
    return rc;
  }
  WspClient* mc = mainClient(session);
  int32_t rc = zdi_WSPSendMethod(mainClient(session), methodId(request), url.c_str(), nullptr, length, body, &mc);
  // Marks the main client as the carrier. Cleanup code compares methodClient with session->wsp so
  // as not to delete it as a method client.
  request->methodClient = session->wsp;
  return rc;
}

// Builds the headers on the main client, encodes them, then sends. The order matters: the list is
// shared by all requests of the session, so it is emptied first to keep earlier headers out, and
// encoding must follow the last addition.
static int32_t sendData(TrContext* context, TrTaskSession* session, TrRequest* request) {
  const uint32_t id = request->fetch.requestId;
  TR_LOG(ZDD_LOG_TRACE, "Entering trWSPSendData. Request ID = %d", static_cast<int>(id));
  WspClient* c = mainClient(session);
  zdi_WSPClearHeaders(c);
  request->bytesCounted += request->fetch.urlLength;
  int32_t rc = addHeaders(session, request);
  if (rc == 0) rc = addAuthHeaders(session, request);
  if (rc == 0) {
    rc = zdi_WSPEncodeHeaderList(c);
    if (rc != 0) TR_LOG(ZDD_LOG_WARNING, "trWSPSendData : WSP Set Client Headers failed : %d", rc);
  }
  if (rc == 0) {
    setPhase(session, 3, id, false);
    // The context is the session, not the request, so both callbacks find their request through
    // the client they are given. They are set before the send so that they are in place once the
    // stack needs them.
    zdi_WSPSetResponseCallback(c, responseCallback, session);
    zdi_WSPSetUserDataCallback(c, requestCallback, session);
    trSetState(request, kTrStateSending);
    rc = trWSPSendMethod(session, request);
  }
  // Counted even if a step above failed; trInitWSPFetch compares this number with maxOutstanding.
  ++session->activeRequests;
  rc = trCheckUserData(context, session, request, rc);
  TR_LOG(ZDD_LOG_TRACE, "Exiting trWSPSendData. rCode = %d", rc);
  return rc;
}

// Entry point for a request. It returns kTrWspNotReady without touching the request when the
// session is full or still connecting, sends at once on a connected client, and otherwise creates
// the client and connects. mode matters only when the client is created.
int32_t trInitWSPFetch(TrContext* context, TrTaskSession* session, TrRequest* request, uint8_t mode) {
  const uint32_t id = request->fetch.requestId;
  TR_LOG(ZDD_LOG_TRACE, "Entering trInitWSPFetch. Request ID = %d", static_cast<int>(id));
  // With a limit of 5 and 5 active requests, a sixth is turned away. The first test lets the first
  // request through while maxOutstanding is still 0.
  if ((session->activeRequests > 0 && session->activeRequests >= session->maxOutstanding) ||
      (session->wsp && !zdi_WSPIsConnected(mainClient(session)))) {
    TR_LOG(ZDD_LOG_TRACE, "Exiting trInitWSPFetch.rCode = %d", kTrWspNotReady);
    return kTrWspNotReady;
  }
  int32_t rc = 0;
  if (session->wsp) {
    request->stackHandle = session->wsp;
    setPhase(session, 2, id, false);
    rc = sendData(context, session, request);
    TR_LOG(ZDD_LOG_TRACE, "Exiting trInitWSPFetch.rCode = %d", rc);
    return rc;
  }
  session->sessionHeaderBytes = 0;
  WspClient* c = nullptr;
  rc = zdi_WSPCreateClient(session->profile.address, static_cast<int32_t>(session->profile.port), mode,
                           session->connectionId, &c);
  if (rc != 0) {
    TR_LOG(ZDD_LOG_WARNING, "trInitWSPFetch : WSP Initalize failed : %d", rc);
  } else {
    // Set before the steps below because wspSink and the other helpers reach the client through
    // the session.
    session->wsp = c;
    request->stackHandle = c;
    trSetStackOptions(session, session->options);
    if (session->sessionHeaders && session->sessionHeaderFlag == 0) {
      for (TrHeader* h = session->sessionHeaders; h && rc == 0; h = h->next) {
        rc = zdi_WSPAddHeader(c, h->name, h->value);
        if (rc != 0) TR_LOG(ZDD_LOG_WARNING, "trWSPSendData : WSP Add Headers failed : %d", rc);
        else session->sessionHeaderBytes += static_cast<uint32_t>(std::strlen(h->name)) + h->valueLength;
      }
    }
    if (rc == 0) rc = addSessionValues(session, request->fetch.acceptKind);
    if (rc == 0) {
      zdi_WSPResetMethodState(c);
      rc = zdi_WSPEncodeHeaderList(c);
      if (rc != 0) TR_LOG(ZDD_LOG_WARNING, "trInitWSPFetch : WSP Set Client Headers failed : %d", rc);
    }
    if (rc == 0) rc = setCapabilities(c);
    if (rc == 0) {
      setPhase(session, 1, id, false);
      // Would-block is the normal answer of a connect in progress. The first poll follows
      // immediately, so a fast connect can send the request within this same call.
      rc = zdi_WSPConnect(c);
      if (rc == 0 || rc == kTrSockWouldBlock) rc = trWSPPollConnect(session, request);
      else TR_LOG(ZDD_LOG_WARNING, "trInitWSPFetch : WSP Connect Async failed : %d", rc);
    }
  }
  // Would-block and a wait for user data are not failures. For real ones the request is looked up
  // again, since the failing step may already have reported and removed it, and a finished request
  // gets no second error.
  if (rc != 0 && rc != kTrSockWouldBlock && rc != kTrWspUserData) {
    TR_LOG(ZDD_LOG_WARNING, "trWSPInitFetch failed for request ID : %d with rCode %d", static_cast<int>(id), rc);
    if (TrRequest* r = trFindRequest(session, id)) {
      if (r->state != kTrStateFinished) trSendFetchError(session, r, rc);
    }
    // Only a client that never got connected is dropped; a connected one stays for the session's
    // other requests. trWSPPollConnect may already have dropped it, hence the null test.
    if (session->wsp && !zdi_WSPIsConnected(mainClient(session))) forgetClient(session);
  }
  TR_LOG(ZDD_LOG_TRACE, "Exiting trInitWSPFetch.rCode = %d", rc);
  return rc;
}

// Advances the connect by one step. Four "not yet" results are folded into kTrSockWouldBlock,
// success goes straight on to sendData, and anything else fails the request and drops the client.
int32_t trWSPPollConnect(TrTaskSession* session, TrRequest* request) {
  const uint32_t id = request->fetch.requestId;
  TR_LOG(ZDD_LOG_TRACE, "Entering trInitWSPFetch. Request ID = %d", static_cast<int>(id));
  if (!session->wsp) return kTrErrBadMode;
  int32_t rc = zdi_WSPHandleRedirect(mainClient(session));
  TR_LOG(ZDD_LOG_TRACE, "WSP Poll result = %d for request ID = %d", rc, static_cast<int>(id));
  if (rc == kTrSockWouldBlock || rc == kTrWspRedirecting || rc == kTrWspMoreParts || rc == kTrWspNothingYet) {
    if (request->state != kTrStateWspConnecting) trSetState(request, kTrStateWspConnecting);
    rc = kTrSockWouldBlock;
  } else if (rc == 0) {
    int32_t caps[kWspCapCount] = {};
    zdi_WSPGetCapabilities(mainClient(session), caps);
    // A granted limit of 3 allows three active requests; 0 or less is raised to 1 so that the
    // session can still work one request at a time.
    session->maxOutstanding = caps[kWspCapMethodMor] > 0 ? static_cast<uint32_t>(caps[kWspCapMethodMor]) : 1;
    setPhase(session, 2, id, true);
    rc = sendData(session->context, session, request);
  } else {
    TR_LOG(ZDD_LOG_WARNING, "trWSPPollConnect : WSP Connect Failed: %d", rc);
    // The request may be gone after this call, so only the saved id is used from here on.
    trSendFetchError(session, request, rc);
    forgetClient(session);
  }
  TR_LOG(ZDD_LOG_TRACE, "Exiting trInitWSPFetch. rCode = %d", rc);
  return rc;
}

// Polls the client that carries the request. The output arguments are null because reply data
// arrives through responseCallback during the call.
int32_t trWSPReceiveResponse(TrTaskSession* session, TrRequest* request) {
  const uint32_t id = request->fetch.requestId;
  TR_LOG(ZDD_LOG_TRACE, "Entering trWSPReceiveResponse. Request ID = %d", static_cast<int>(id));
  auto* client = static_cast<WspClient*>(request->methodClient ? request->methodClient : request->stackHandle);
  if (!client) return kTrErrBadMode;
  int32_t rc = zdi_WSPReceiveReply(client, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  TR_LOG(ZDD_LOG_TRACE, "WSP Poll: rCode = %d, Response received for ID %d", rc, static_cast<int>(id));
  // The callback may have finished and removed the request, so the old pointer is not used after
  // the poll.
  TrRequest* r = trFindRequest(session, id);
  if (rc == kTrSockWouldBlock || rc == kTrWspNothingYet || rc == 0 || rc == kTrWspGroupAck) {
    // Nothing more now.
  } else if (rc == kTrWspMoreParts) {
    if (session->requests) trSendRequestProgress(session, session->requests, 0);
  } else if (r && r->state != kTrStateFinished) {
    TR_LOG(ZDD_LOG_WARNING, "trWSPReceiveResponse : WSP Receive Response failed : %d", rc);
    trSendFetchError(session, r, rc);
  }
  return rc;
}

// Stops an unfinished request, then releases its method client. A main client is aborted only
// while connected, whereas a separate method client is aborted without that test.
int32_t trWSPAbortMethod(TrTaskSession* session, TrRequest* request) {
  int32_t rc = 0;
  if (request->state != kTrStateFinished) {
    auto* c = static_cast<WspClient*>(request->methodClient ? request->methodClient : session->wsp);
    if (c && (c != session->wsp || zdi_WSPIsConnected(c))) rc = zdi_WSPAbortMethod(c);
  }
  // A connect that was still running goes with its first request.
  if (session->progress[kTrPrPhase] == 1 && session->wsp && !zdi_WSPIsConnected(mainClient(session)))
    forgetClient(session);
  else if (request->methodClient && request->methodClient != session->wsp) {
    zdi_WSPDeleteMethodClient(static_cast<WspClient*>(request->methodClient));
    request->methodClient = nullptr;
  }
  return rc;
}

// Orderly shutdown: method clients are deleted first, then the gateway is told if the session is
// connected, and the main client is destroyed last.
void trWSPCloseConnection(TrTaskSession* session) {
  WspClient* c = mainClient(session);
  for (TrRequest* r = session->requests; r; r = r->next) {
    if (r->methodClient && r->methodClient != c) zdi_WSPDeleteMethodClient(static_cast<WspClient*>(r->methodClient));
    r->methodClient = nullptr;
  }
  if (zdi_WSPIsConnected(c) && zdi_WSPDisconnect(c) != 0)
    TR_LOG(ZDD_LOG_WARNING, "trDeInitConnection : WSP Disconnect failed in trconnect.c");
  // The client goes even when the gateway could not be told: nothing else would free it.
  zdi_WSPDestroyClient(c);
  session->wsp = nullptr;
}

// Applies two entries of the option array and stops at the first failure. A retry interval of 0
// leaves the stack's setting alone, while a retry count of 0 is a real value and is applied; only
// a negative count is skipped.
int32_t trWSPSetOptions(TrTaskSession* session, const int32_t* options) {
  int32_t rc = 0;
  if (options[6] > 0) {
    rc = zdi_WSPSetOption(mainClient(session), WSP_OPT_RETRY_INTERVAL, options[6]);
    if (rc != 0) return rc;
  }
  if (options[7] >= 0) rc = zdi_WSPSetOption(mainClient(session), WSP_OPT_MAX_RETRIES, options[7]);
  return rc;
}

bool trWSPOwnsSocket(TrTaskSession* session, uint32_t socket) {
  return session->wsp && zdi_WSPIsOwnSocket(mainClient(session), static_cast<zdd_Socket>(socket)) == 1;
}

// Passes on only events of kind 2 with flag 0. An event whose secondLength is 0 is still
// forwarded, as a null pointer with length 0.
void trWSPPutDatagram(TrTaskSession* session, const TrSocketEvent* event) {
  if (!session->wsp || event->kind != 2 || event->flag != 0) return;
  const uint8_t* data = event->secondLength != 0 ? event->data : nullptr;
  uint32_t length = event->secondLength != 0 ? event->secondLength : event->length;
  if (!data) length = 0;
  // Keeps the length within the event's buffer: a secondLength of 80 with a dataLength of 50
  // passes 50 bytes.
  if (length > event->dataLength) length = event->dataLength;
  zdi_WSPPutDatagram(mainClient(session), static_cast<zdd_Socket>(event->socket), data, length);
}

// The new address must be accepted before the connect is started again. The connect's result is
// returned as it is, so the caller can also get would-block.
int32_t trWSPSetGateway(TrTaskSession* session, const char* dotted) {
  if (!session->wsp) return kTrErrBadMode;
  int32_t rc = zdi_WSPSetGatewayAddress(mainClient(session), 0, dotted);
  if (rc == 0) rc = zdi_WSPConnect(mainClient(session));
  return rc;
}

// Without any client neither output is written, so the caller must give both a starting value.
void trWSPTransferCounts(TrTaskSession* session, TrRequest* request, uint32_t* sent, uint32_t* received) {
  auto* c = static_cast<WspClient*>(request->methodClient ? request->methodClient : session->wsp);
  if (c) zdi_WSPGetTransferCounts(c, sent, received);
}
