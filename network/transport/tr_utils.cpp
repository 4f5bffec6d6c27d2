// The transport's records: sessions, requests and their queued response parts, header records,
// stored credentials and certificates, the header sets read from the product configuration,
// and the event sender through which every reply and indication leaves the task.
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "cutils_file.h"
#include "tr_context.h"
#include "zdd_config.h"
#include "zdd_log.h"
#include "zdi_wphttp.h"

// Keeps a tree of linked records under one TrContext and turns their state into events. The
// context heads the session list; a session owns its requests, headers, credentials and
// certificates, and a request owns its fetch copy, headers and response queue. Adding copies the
// caller's bytes in and freeing walks the same tree from the leaves up, so list nodes go back
// before the pools they came from are destroyed. Status and progress helpers pack a fixed-size
// buffer and pass it to trEventSend, which falls back on a low-memory event reserved when the
// session was created. Header readers pull configured values through a growing buffer, hand them
// to a sink and add their size to the session's byte count used in progress reports.
#define TR_SOURCE "tr_utils.cpp"

namespace {

// Offset of the protection-domain text in a 914 payload (user, password, domain, ...).
constexpr uint32_t kAuthDomainOffset = kTrAuthPasswordOffset + kTrTextField;
// Work buffer of the header sets, and the largest value a configuration item may ask for.
constexpr uint32_t kHeaderWorkBuffer = 255;
// A configured value longer than this is refused: the configuration is ours, but a length word
// that comes back absurd must not turn into an absurd allocation.
constexpr uint32_t kMaxConfigValue = 64 * 1024;
// Certificate file paths start at this many wide characters.
constexpr uint32_t kCertPathStart = 128;

// The memset supplies the terminator: strncpy writes none when the text fills kTrTextMax
// characters. A null text leaves an empty field, and longer text is cut off without an error.
void copyText(char* field, const char* text) {
  std::memset(field, 0, kTrTextField);
  if (text) std::strncpy(field, text, kTrTextMax);
}

// Writes go through a volatile pointer because the compiler may otherwise drop a clearing of
// memory that is freed straight afterwards.
void wipe(void* p, size_t n) {
  volatile uint8_t* b = static_cast<volatile uint8_t*>(p);
  while (n--) *b++ = 0;
}

// Takes explicit lengths, so neither text has to be NUL-terminated. The casts matter: tolower is
// undefined for a negative char value, which bytes above 127 give where char is signed.
bool equalNoCase(const char* a, uint32_t an, const char* b, uint32_t bn) {
  if (an != bn) return false;
  for (uint32_t i = 0; i < an; ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// Splits "host:port" into its host length; the port stays part of the text.
uint32_t hostPartLength(const char* s, uint32_t n) {
  // Stops at the first colon: "host:8080" gives 4, while "host" gives its full length, which
  // hasPort reads as no port.
  for (uint32_t i = 0; i < n; ++i)
    if (s[i] == ':') return i;
  return n;
}

bool hasPort(const char* s, uint32_t n) { return hostPartLength(s, n) != n; }

bool isAddressText(const char* s, uint32_t n) {
  if (n == 0) return false;
  bool digit = false;
  for (uint32_t i = 0; i < n; ++i) {
    if (std::isdigit(static_cast<unsigned char>(s[i]))) digit = true;
    else if (s[i] != '.') return false;
  }
  return digit;
}

// Step 4 of the matching rule on texts that include their ports only when the domain has
// one: D matches only D; .D matches x.D where x is one non-empty label.
bool matchName(const char* domain, uint32_t dn, const char* host, uint32_t hn) {
  // Guards the domain[0] read below.
  if (dn == 0) return false;
  if (domain[0] != '.') return equalNoCase(domain, dn, host, hn);
  if (hn <= dn) return false;
  if (!equalNoCase(domain, dn, host + (hn - dn), dn)) return false;
  // A dot in the prefix means more than one label: "a.b.example.com" leaves "a.b" and is refused
  // for ".example.com".
  for (uint32_t i = 0; i < hn - dn; ++i)
    if (host[i] == '.') return false;
  return true;
}

// Frees the whole list but leaves the caller's head pointer as it was, so the caller must clear it
// or discard its owner. The certificate and key share one buffer, hence the wipe over both
// lengths.
void freeCertList(CMemPool* pool, TrCertNode* node) {
  while (node) {
    TrCertNode* next = node->next;
    if (node->cert) {
      if (node->cert->bytes) {
        wipe(node->cert->bytes, node->cert->length + node->cert->keyLength);
        zdi_CUtilsMemFree(pool, node->cert->bytes);
      }
      zdi_CUtilsMemFree(pool, node->cert);
    }
    zdi_CUtilsMemFree(pool, node);
    node = next;
  }
}

// Takes over cert on success; on failure the caller still owns it and must free it. The new node's
// next is not set here, so the end of the list depends on the allocation coming back zeroed.
int32_t appendCert(CMemPool* pool, TrCertNode** list, TrCertificate* cert) {
  auto* node = static_cast<TrCertNode*>(zdi_CUtilsMemAlloc(pool, 1, sizeof(TrCertNode)));
  if (!node) return kTrErrOutOfMemory;
  node->cert = cert;
  TrCertNode** at = list;
  while (*at) at = &(*at)->next;
  *at = node;
  return 0;
}

// Builds one record with the certificate bytes first and the key directly behind them in a single
// buffer, so the key starts at bytes + length. With both lengths zero no buffer is allocated and
// bytes is not set here. The caller's buffers are copied and can be released after the call.
int32_t makeCert(CMemPool* pool, uint32_t sessionId, const char* name, const char* second,
                 const uint8_t* cert, uint32_t certLength, const uint8_t* key, uint32_t keyLength,
                 TrCertificate** out) {
  auto* c = static_cast<TrCertificate*>(zdi_CUtilsMemAlloc(pool, 1, sizeof(TrCertificate)));
  if (!c) return kTrErrOutOfMemory;
  c->sessionId = sessionId;
  c->length = certLength;
  c->keyLength = keyLength;
  copyText(c->name, name);
  copyText(c->secondName, second);
  if (certLength + keyLength > 0) {
    c->bytes = static_cast<uint8_t*>(zdi_CUtilsMemAlloc(pool, 1, certLength + keyLength));
    if (!c->bytes) {
      zdi_CUtilsMemFree(pool, c);
      return kTrErrOutOfMemory;
    }
    if (certLength) std::memcpy(c->bytes, cert, certLength);
    if (keyLength) std::memcpy(c->bytes + certLength, key, keyLength);
  }
  *out = c;
  return 0;
}

}  // namespace

// ---- Events

void trSetState(TrRequest* request, uint32_t state) {
  TR_LOG(ZDD_LOG_TRACE, "Request [%d] State Changed %d to %d", static_cast<int>(request->fetch.requestId),
         static_cast<int>(request->state), static_cast<int>(state));
  request->state = state;
}

// Sends the event prepared by trReserveLowMemoryEvent, which needs no new payload at a moment when
// memory has run out. Once a send succeeds the payload is no longer the session's, so the pointer
// is cleared and a second call reports kTrErrOutOfMemory until another one is reserved. After a
// failed send the reserve stays in place for the next attempt.
int32_t trPostLowMemory(TrTaskSession* session) {
  if (!session || !session->lowMemoryEvent.payload) return kTrErrOutOfMemory;
  zdd_Event ev = session->lowMemoryEvent;
  int32_t rc = zdd_QueueSend(&ev);
  if (rc == 0) session->lowMemoryEvent.payload = nullptr;
  return rc;
}

// Copies the payload into queue memory, so callers may pass stack buffers. If that memory can't be
// had, the session's reserved low-memory event goes out instead, to the address given when it was
// reserved rather than to queueId and subId here. A result of 0 therefore means that either the
// event or its low-memory replacement was queued.
int32_t trEventSend(TrTaskSession* session, uint32_t queueId, uint32_t subId, uint32_t eventId,
                    const void* payload, uint32_t length) {
  zdd_Event ev{kTrQueueId, kTrSubId, queueId, subId, eventId, length, nullptr};
  int32_t rc = 0;
  if (length > 0) {
    rc = zdd_QueueAllocPayload(&ev);
    if (rc != 0 || !ev.payload) {
      rc = trPostLowMemory(session);
      TR_LOG(ZDD_LOG_TRACE, "Exiting trEventSend after sending event %d. rCode = %d",
             static_cast<int>(eventId), rc);
      return rc == 0 ? 0 : kTrErrOutOfMemory;
    }
    std::memcpy(ev.payload, payload, length);
  }
  rc = zdd_QueueSend(&ev);
  // After a failed send the payload still belongs to this function; after a successful one it must
  // not be touched.
  if (rc != 0) zdd_QueueFreePayload(&ev);
  TR_LOG(ZDD_LOG_TRACE, "Exiting trEventSend after sending event %d. rCode = %d", static_cast<int>(eventId), rc);
  return rc;
}

int32_t trSendSessionStatus(TrTaskSession* session, uint32_t queueId, uint32_t subId,
                            uint32_t eventId, uint32_t sessionId, int32_t status) {
  uint8_t out[kTrLenSessionStatus] = {};
  TrSessionStatus s{kTrQueueId, kTrSubId, sessionId, status};
  trPackSessionStatus(&s, out, sizeof out);
  return trEventSend(session, queueId, subId, eventId, out, sizeof out);
}

int32_t trSendRequestStatus(TrTaskSession* session, uint32_t queueId, uint32_t subId,
                            uint32_t eventId, uint32_t sessionId, uint32_t requestId,
                            int32_t status) {
  uint8_t out[kTrLenRequestStatus] = {};
  TrRequestStatus s{kTrQueueId, kTrSubId, sessionId, requestId, status};
  trPackRequestStatus(&s, out, sizeof out);
  return trEventSend(session, queueId, subId, eventId, out, sizeof out);
}

// Allocates and packs the payload now, so trPostLowMemory later has nothing left to build. The
// session ID is packed here too, so it must be set before the call.
int32_t trReserveLowMemoryEvent(TrTaskSession* session, uint32_t queueId, uint32_t subId) {
  session->lowMemoryEvent = zdd_Event{kTrQueueId, kTrSubId, queueId, subId, E_TR_LOW_MEMORY_IND_EVENT,
                                      kTrLenSessionStatus, nullptr};
  if (zdd_QueueAllocPayload(&session->lowMemoryEvent) != 0 || !session->lowMemoryEvent.payload) {
    // trDeleteSession frees a non-null payload, so a failed reservation must leave null behind.
    session->lowMemoryEvent.payload = nullptr;
    return kTrErrOutOfMemory;
  }
  TrSessionStatus s{kTrQueueId, kTrSubId, session->sessionId, kTrErrOutOfMemory};
  trPackSessionStatus(&s, static_cast<uint8_t*>(session->lowMemoryEvent.payload), kTrLenSessionStatus);
  return 0;
}

// Packs the session's progress array as it stands and sends it to the session's requester. Callers
// fill in the slots first.
static int32_t postProgress(TrTaskSession* session) {
  uint8_t out[kTrLenProgressInd] = {};
  const uint32_t* p = session->progress;
  TrProgressInd ind{p[kTrPrQueue], p[kTrPrSub], p[kTrPrSession], p[kTrPrRequest], p[kTrPrReceived],
                    p[kTrPrSent], p[kTrPrToSend], p[kTrPrContentLength], p[kTrPrDcState], p[kTrPrPhase]};
  trPackProgressInd(&ind, out, sizeof out);
  return trEventSend(session, session->requesterQueueId, session->requesterSubId, E_TR_PROGRESS_IND_EVENT,
                     out, sizeof out);
}

// Refreshes just the four identifying slots. The byte counts, connection state and phase go out
// with whatever values the array last held.
int32_t trSendProgress(TrTaskSession* session, uint32_t requestId) {
  session->progress[kTrPrQueue] = kTrQueueId;
  session->progress[kTrPrSub] = kTrSubId;
  session->progress[kTrPrSession] = session->sessionId;
  session->progress[kTrPrRequest] = requestId;
  return postProgress(session);
}

// Recomputes the counts for one request, then sends them. The connection-state slot is not written
// here and keeps its earlier value.
int32_t trSendRequestProgress(TrTaskSession* session, TrRequest* request, uint8_t flag) {
  uint32_t* p = session->progress;
  // The array is shared by all requests of the session, so the counts of the previously reported
  // one are cleared first.
  p[kTrPrRequest] = p[kTrPrReceived] = p[kTrPrSent] = p[kTrPrToSend] = 0;
  p[kTrPrContentLength] = request->responseContentLength;
  uint32_t sent = 0, received = 0;
  if (trIsHttpMode(session->profile.mode) && session->http)
    zdi_WPHTTPGetProgress(session->http, request->fetch.requestId, &sent, &received);
  else if (trIsWspMode(session->profile.mode))
    trWSPTransferCounts(session, request, &sent, &received);
  p[kTrPrReceived] = received;
  p[kTrPrQueue] = kTrQueueId;
  p[kTrPrSub] = kTrSubId;
  p[kTrPrSession] = session->sessionId;
  p[kTrPrRequest] = request->fetch.requestId;
  // Sent and to-send share the same header part, so they differ just in the body. With 200 session
  // header bytes, 50 request bytes and 1000 of 4000 body bytes handed over, the report says 1250
  // of 4250.
  p[kTrPrSent] = session->sessionHeaderBytes + request->bytesCounted + request->bodyHanded;
  p[kTrPrToSend] = session->sessionHeaderBytes + request->bytesCounted + request->fetch.bodyLength;
  p[kTrPrPhase] = flag == 1 ? 3 : 4;
  return postProgress(session);
}

// ---- Sessions

int32_t trCreateSession(TrContext* context, uint32_t queueId, uint32_t subId, TrTaskSession** out) {
  auto* s = static_cast<TrTaskSession*>(zdi_CUtilsMemAlloc(context->pool, 1, sizeof(TrTaskSession)));
  if (!s) return kTrErrOutOfMemory;
  s->context = context;
  s->pool = context->pool;
  // Numbered before the low-memory event is reserved, because that payload carries the ID. A
  // creation that fails later still uses up its number.
  s->sessionId = ++context->sessionCounter;
  s->options[7] = -1;
  int32_t rc = trReserveLowMemoryEvent(s, queueId, subId);
  if (rc == 0) rc = zdi_CUtilsMemCreate(kTrMaxRequests, sizeof(TrRequest), &s->requestPool);
  if (rc == 0) rc = zdi_CUtilsMemCreate(kTrMaxQueuedParts, sizeof(TrResponseNode), &s->nodePool);
  if (rc == 0) {
    rc = trLoadCertificateFiles(s);
    // A certificate file that can't be read doesn't stop the session from being created; running
    // out of memory does.
    if (rc != kTrErrOutOfMemory) rc = 0;
  }
  if (rc != 0) {
    trDeleteSession(context->pool, s);
    return rc;
  }
  s->next = context->sessions;
  context->sessions = s;
  // A session that is already current stays so; the new one takes the place when there is none.
  if (!context->current) context->current = s;
  TR_LOG(ZDD_LOG_TRACE, "trCreateSession. New transport session created successfully ID = %d",
         static_cast<int>(s->sessionId));
  *out = s;
  return 0;
}

TrTaskSession* trFindSession(TrContext* context, uint32_t sessionId) {
  for (TrTaskSession* s = context->sessions; s; s = s->next)
    if (s->sessionId == sessionId) return s;
  return nullptr;
}

// Frees everything the session owns but does not unlink it, so callers take it off the context's
// list themselves. It also serves trCreateSession for sessions that were never linked.
void trDeleteSession(CMemPool* pool, TrTaskSession* session) {
  TR_LOG(ZDD_LOG_TRACE, "trDeleteSession. Deleting session ID = %d", static_cast<int>(session->sessionId));
  // Requests still listed were closed with the connection; whatever remains goes here, so no
  // copy of a credential outlives its session unwiped.
  while (session->requests) {
    TrRequest* r = session->requests;
    session->requests = r->next;
    trFreeRequest(session, r);
  }
  // Requests and response nodes were handed back to these pools in the loop above, so the pools
  // can't be destroyed any earlier.
  if (session->requestPool) zdi_CUtilsMemDestroy(session->requestPool);
  if (session->nodePool) zdi_CUtilsMemDestroy(session->nodePool);
  trFreeHeaders(pool, session->sessionHeaders);
  freeCertList(pool, session->certParts);
  freeCertList(pool, session->rootCerts);
  freeCertList(pool, session->userCerts);
  while (session->credentials) {
    TrAuthRecord* a = session->credentials;
    session->credentials = a->next;
    trFreeAuthRecord(pool, a);
  }
  if (session->lowMemoryEvent.payload) zdd_QueueFreePayload(&session->lowMemoryEvent);
  if (session->suspendedState) zdi_CUtilsMemFree(pool, session->suspendedState);
  zdi_CUtilsMemFree(pool, session);
}

// Walks with a pointer to the link rather than to the session, so removing the head needs no
// special case. The connection is closed while the session is still on the list.
int32_t trRemoveSession(TrContext* context, uint32_t sessionId) {
  TrTaskSession** at = &context->sessions;
  while (*at && (*at)->sessionId != sessionId) at = &(*at)->next;
  if (!*at) return kTrErrBadSession;
  TrTaskSession* s = *at;
  // A protocol connection still open goes first, silently: its requester is leaving.
  if (s->http || s->wsp) trDeInitConnection(context, s, 1, 1);
  *at = s->next;
  // The session is already unlinked, so the fallback can't pick it again. With the list 3, 2, 1
  // and current 1, removing 1 finds no next and makes 3 current; removing a current 2 makes 1
  // current.
  if (context->current == s) context->current = s->next ? s->next : context->sessions;
  trDeleteSession(context->pool, s);
  trStopPollTimerIfIdle(context);
  return 0;
}

void trDeleteAllSessions(TrContext* context) {
  while (context->sessions) {
    TrTaskSession* s = context->sessions;
    trDeInitConnection(context, s, 1, s->deinitialising);
    context->sessions = s->next;
    trDeleteSession(context->pool, s);
  }
  context->current = nullptr;
}

// Any listed request keeps the timer running, whatever its state, even one that is held or
// finished. Call it after a request or session has been unlinked, or the departing one still
// counts.
void trStopPollTimerIfIdle(TrContext* context) {
  for (TrTaskSession* s = context->sessions; s; s = s->next)
    if (s->requests) return;
  if (context->pollTimer) {
    zdd_TimerDestroy(context->pollTimer);
    context->pollTimer = nullptr;
  }
}

// ---- Requests

int32_t trCreateRequest(TrTaskSession* session, const uint8_t* payload, uint32_t length, TrRequest** out) {
  auto* r = static_cast<TrRequest*>(zdi_CMemAlloc(session->requestPool));
  if (!r) return kTrErrOutOfMemory;
  // Pool memory is cleared by hand because the free routines and list walks rely on unset pointers
  // being null.
  std::memset(r, 0, sizeof *r);
  r->fetchRaw = static_cast<uint8_t*>(zdi_CUtilsMemAlloc(session->pool, 1, length));
  if (!r->fetchRaw) {
    zdi_CMemFree(session->requestPool, r);
    return kTrErrOutOfMemory;
  }
  std::memcpy(r->fetchRaw, payload, length);
  r->fetchLength = length;
  // Unpacked from the request's own copy, so anything in fetch that points into the buffer lives
  // as long as the request and not just as long as the caller's payload.
  int32_t rc = trUnpackFetchUrlRequest(r->fetchRaw, length, &r->fetch);
  if (rc != 0) {
    zdi_CUtilsMemFree(session->pool, r->fetchRaw);
    zdi_CMemFree(session->requestPool, r);
    return rc;
  }
  r->state = kTrStateWaiting;
  r->savedState = kTrStateWaiting;
  TrRequest** at = &session->requests;
  while (*at) at = &(*at)->next;
  *at = r;
  *out = r;
  return 0;
}

TrRequest* trFindRequest(TrTaskSession* session, uint32_t requestId) {
  for (TrRequest* r = session->requests; r; r = r->next)
    if (r->fetch.requestId == requestId) return r;
  return nullptr;
}

// A request with a methodClient is matched on that alone; its stackHandle is compared when
// methodClient is null.
TrRequest* trFindRequestByStackHandle(TrTaskSession* session, void* handle) {
  for (TrRequest* r = session->requests; r; r = r->next)
    if ((r->methodClient ? r->methodClient : r->stackHandle) == handle) return r;
  return nullptr;
}

// The caller must have unlinked the request and cleared other pointers to it. Each part returns to
// the allocator it came from: response nodes to nodePool, the body to the null pool, the request
// itself to requestPool.
void trFreeRequest(TrTaskSession* session, TrRequest* request) {
  trFreeHeaders(session->pool, request->headers);
  trFreeAuthRecord(session->pool, request->serverCredentials);
  trFreeAuthRecord(session->pool, request->proxyCredentials);
  trFreeResponses(session->pool, session->nodePool, request);
  if (request->body) {
    // Wipes the full capacity and not just the used length, since earlier content may lie beyond
    // the current end.
    wipe(request->body, request->bodyCapacity);
    zdi_CUtilsMemFree(nullptr, request->body);
  }
  if (request->fetchRaw) zdi_CUtilsMemFree(session->pool, request->fetchRaw);
  zdi_CMemFree(session->requestPool, request);
}

// Ends the request's transaction, unlinks it, fixes the session's references and counts, and then
// frees it. The state is needed for the counting, so the free comes after that.
int32_t trDeleteRequest(TrContext* context, TrTaskSession* session, uint32_t requestId) {
  TR_LOG(ZDD_LOG_TRACE, "Entering trDeleteRequest. Deleting request ID = %d", static_cast<int>(requestId));
  TrRequest* r = trFindRequest(session, requestId);
  if (!r) {
    TR_LOG(ZDD_LOG_TRACE, "Exiting trDeleteRequest. rCode = %d", kTrErrBadRequest);
    return kTrErrBadRequest;
  }
  const bool handle = session->http || session->wsp;
  // Waiting and held requests are passed over here, as is a session with neither an HTTP nor a WSP
  // handle.
  if (handle && r->state != kTrStateHeld && r->state != kTrStateWaiting) trDeleteTransaction(session, r);
  TrRequest** at = &session->requests;
  while (*at != r) at = &(*at)->next;
  *at = r->next;
  // responseRequest would otherwise point at freed memory, and the outstanding indication belonged
  // to this request.
  if (session->responseRequest == r) {
    session->responseRequest = nullptr;
    session->indOutstanding = 0;
  }
  // A held request counts as active here, unlike in the transaction check above. The test against
  // zero keeps the counter from wrapping.
  if (r->state != kTrStateWaiting && session->activeRequests > 0) --session->activeRequests;
  TR_LOG(ZDD_LOG_TRACE, "Deleting Request ID %d", static_cast<int>(requestId));
  trFreeRequest(session, r);
  if (trIsHttpMode(session->profile.mode) && session->http) {
    bool busy = false;
    for (TrRequest* o = session->requests; o; o = o->next)
      if (o->state != kTrStateHeld && o->state != kTrStateWaiting) busy = true;
    // Idle connections are closed once each request left on the session is held or waiting. A
    // finished request that is still listed counts as busy and keeps them open.
    if (!busy) zdi_WPHTTPCloseIdleConnections(session->http, 1);
  }
  trStopPollTimerIfIdle(context);
  TR_LOG(ZDD_LOG_TRACE, "Exiting trDeleteRequest. rCode = %d", 0);
  return 0;
}

// Drops all requests without ending their transactions in the stack, unlike trDeleteRequest. With
// notify set to 1, errors go out in a first pass for every request not yet finished, while the
// list is still whole.
void trDeleteAllRequests(TrTaskSession* session, uint8_t notify) {
  for (TrRequest* r = session->requests; r; r = r->next) {
    if (notify == 1 && r->state != kTrStateFinished) {
      TR_LOG(ZDD_LOG_WARNING, "Deleting the request");
      // The session's stored dcError is preferred as the reason, with kTrErrClosed when there is
      // none. It is reset at the end, so it must not be cleared before this pass.
      trSendFetchError(session, r, session->dcError ? session->dcError : kTrErrClosed);
    }
  }
  while (session->requests) {
    TrRequest* r = session->requests;
    session->requests = r->next;
    if (r->state != kTrStateWaiting && session->activeRequests > 0) --session->activeRequests;
    trFreeRequest(session, r);
  }
  session->responseRequest = nullptr;
  session->indOutstanding = 0;
  session->dcError = 0;
}

// Stops one request or all of them, and shuts the connections down once none is left. The closing
// flag is set even when the request isn't found; stopping all on an empty session returns
// kTrErrNoRequests but still does the connection part below.
int32_t trStopRequests(TrContext* context, TrTaskSession* session, uint8_t all, uint32_t requestId) {
  session->closing = 1;
  int32_t rc = 0;
  if (!all) {
    rc = trDeleteRequest(context, session, requestId);
  } else if (!session->requests) {
    rc = kTrErrNoRequests;
  } else {
    while (session->requests) trDeleteRequest(context, session, session->requests->fetch.requestId);
  }
  if (!session->requests) {
    if (trIsHttpMode(session->profile.mode) && session->http) zdi_WPHTTPCloseAllConnections(session->http);
    // A connection attempt still in progress is cancelled here, unless a disconnect is already
    // pending.
    if (session->connecting && !session->disconnectPending) {
      TR_LOG(ZDD_LOG_TRACE, "Stopped while establishing connection, hence cancelling");
      const uint32_t id = session->connectionId;
      trDCDisconnectRequestOf(context, id);
      TrDCRecord* rec = trDCFindConnection(context, trDCSettings(session));
      // A record that is already being released is not disconnected a second time; the session
      // just notes that the disconnect is pending.
      if (rec && rec->releasing) session->disconnectPending = 1;
      else trDCDisconnectConnection(context, session, rec, 1);
    }
  }
  return rc;
}

// Anything not finished counts, including requests that are waiting or held.
int32_t trHasOtherActiveRequest(TrTaskSession* session, TrRequest* request) {
  for (TrRequest* r = session->requests; r; r = r->next)
    if (r != request && r->state != kTrStateFinished) return 1;
  return 0;
}

// ---- Responses. A queued part owns copies of its bytes: the stacks' buffers live only until
// their next call.

static uint8_t* dupBytes(const uint8_t* p, uint32_t n) {
  // The extra byte keeps the allocation from having size zero when n is 0. The memory comes from
  // the null pool, and trFreeResponse releases it there.
  auto* b = static_cast<uint8_t*>(zdi_CUtilsMemAlloc(nullptr, 1, n + 1));
  if (b && n) std::memcpy(b, p, n);
  return b;
}

// Deep-copies the response and appends it, so parts are read in the order they arrived. On failure
// nothing is queued and all partial copies are released; the caller keeps its own response in
// either case.
int32_t trAddResponse(TrRequest* request, const TrResponse* response, CMemPool* pool, CMemPool* nodePool) {
  auto* node = static_cast<TrResponseNode*>(zdi_CMemAlloc(nodePool));
  if (!node) return kTrErrOutOfMemory;
  auto* copy = static_cast<TrResponse*>(zdi_CUtilsMemAlloc(pool, 1, sizeof(TrResponse)));
  if (!copy) {
    zdi_CMemFree(nodePool, node);
    return kTrErrOutOfMemory;
  }
  *copy = *response;
  // The struct assignment also copied the caller's pointers and ownership flags. They are reset
  // before anything can fail, because trFreeResponse would otherwise free buffers that belong to
  // the caller.
  copy->contentType = nullptr;
  copy->data = nullptr;
  copy->headers = nullptr;
  copy->dataOwned = copy->headersOwned = 0;
  bool ok = true;
  if (response->contentType) {
    const size_t n = std::strlen(response->contentType);
    // Allocates one byte more than is copied; the terminator relies on that byte coming back as
    // zero from the allocator.
    copy->contentType = static_cast<char*>(zdi_CUtilsMemAlloc(pool, 1, static_cast<uint32_t>(n + 1)));
    if (copy->contentType) std::memcpy(copy->contentType, response->contentType, n);
    else ok = false;
  }
  if (ok && response->data && response->dataLength) {
    copy->data = dupBytes(response->data, response->dataLength);
    copy->dataOwned = 1;
    ok = copy->data != nullptr;
  }
  if (ok && response->headers && response->headerLength) {
    copy->headers = dupBytes(response->headers, response->headerLength);
    copy->headersOwned = 1;
    ok = copy->headers != nullptr;
  }
  if (!ok) {
    trFreeResponse(pool, copy);
    zdi_CMemFree(nodePool, node);
    return kTrErrOutOfMemory;
  }
  node->response = copy;
  node->next = nullptr;
  TrResponseNode** at = &request->responses;
  while (*at) at = &(*at)->next;
  *at = node;
  return 0;
}

// Frees data and headers when their owned flags are set; without the flag the bytes belong to
// someone else. The content type has no flag and is released whenever it is present.
void trFreeResponse(CMemPool* pool, TrResponse* response) {
  if (!response) return;
  if (response->contentType) zdi_CUtilsMemFree(pool, response->contentType);
  if (response->dataOwned) zdi_CUtilsMemFree(nullptr, const_cast<uint8_t*>(response->data));
  if (response->headersOwned) zdi_CUtilsMemFree(nullptr, const_cast<uint8_t*>(response->headers));
  zdi_CUtilsMemFree(pool, response);
}

// Accepts just the head of the queue, so parts can't be taken out of order. Any other node, or an
// empty queue, gives kTrErrBadEventData and changes nothing.
int32_t trRemoveResponse(TrRequest* request, CMemPool* pool, CMemPool* nodePool, TrResponseNode* node) {
  if (!request->responses || request->responses != node) return kTrErrBadEventData;
  request->responses = node->next;
  trFreeResponse(pool, node->response);
  zdi_CMemFree(nodePool, node);
  return 0;
}

void trFreeResponses(CMemPool* pool, CMemPool* nodePool, TrRequest* request) {
  while (request->responses) trRemoveResponse(request, pool, nodePool, request->responses);
}

// ---- Headers

static int32_t makeHeader(CMemPool* pool, const char* firstText, const char* name, const char* value,
                          uint32_t valueLength, TrHeader** out) {
  auto* h = static_cast<TrHeader*>(zdi_CUtilsMemAlloc(pool, 1, sizeof(TrHeader)));
  if (!h) return kTrErrOutOfMemory;
  copyText(h->firstText, firstText);
  copyText(h->name, name);
  h->value = static_cast<char*>(zdi_CUtilsMemAlloc(pool, 1, valueLength + 1));
  if (!h->value) {
    zdi_CUtilsMemFree(pool, h);
    return kTrErrOutOfMemory;
  }
  if (valueLength) std::memcpy(h->value, value, valueLength);
  h->valueLength = valueLength;
  *out = h;
  return 0;
}

// Moves its own copy of the list pointer along until it reaches the null link at the end, so
// headers keep the order in which they were added.
static void appendHeader(TrHeader** list, TrHeader* h) {
  while (*list) list = &(*list)->next;
  *list = h;
}

int32_t trAddRequestHeader(CMemPool* pool, TrRequest* request, const char* firstText, const char* name,
                           const char* value, uint32_t valueLength) {
  TrHeader* h = nullptr;
  int32_t rc = makeHeader(pool, firstText, name, value, valueLength, &h);
  if (rc == 0) appendHeader(&request->headers, h);
  return rc;
}

// The session's sessionHeaderBytes is not updated here; the configuration readers at the end do
// that after their sink has accepted a header.
int32_t trAddSessionHeader(TrTaskSession* session, const char* firstText, const char* name, const char* value,
                           uint32_t valueLength) {
  TrHeader* h = nullptr;
  int32_t rc = makeHeader(session->pool, firstText, name, value, valueLength, &h);
  if (rc == 0) appendHeader(&session->sessionHeaders, h);
  return rc;
}

void trFreeHeaders(CMemPool* pool, TrHeader* list) {
  while (list) {
    TrHeader* next = list->next;
    // Request headers carry cookies and authorization values.
    wipe(list->value, list->valueLength);
    zdi_CUtilsMemFree(pool, list->value);
    zdi_CUtilsMemFree(pool, list);
    list = next;
  }
}

// ---- Credentials

int32_t trCopyAuthRecord(CMemPool* pool, const uint8_t* payload, uint32_t length, TrAuthRecord** out) {
  if (length != kTrLenFetchAuthHeaderReq) return kTrErrBadEventData;
  auto* a = static_cast<TrAuthRecord*>(zdi_CUtilsMemAlloc(pool, 1, sizeof(TrAuthRecord)));
  if (!a) return kTrErrOutOfMemory;
  std::memcpy(a->raw, payload, length);
  int32_t rc = trUnpackFetchAuthHeaderReq(a->raw, length, &a->view);
  if (rc != 0) {
    trFreeAuthRecord(pool, a);
    return rc;
  }
  *out = a;
  return 0;
}

void trFreeAuthRecord(CMemPool* pool, TrAuthRecord* record) {
  if (!record) return;
  // Wipes the whole record, raw bytes and view alike. The caller must already have read next and
  // unlinked it.
  wipe(record, sizeof *record);
  zdi_CUtilsMemFree(pool, record);
}

void trUrlHost(const char* url, uint32_t urlLength, const char** outHost, uint32_t* outLength) {
  uint32_t start = 0;
  // Written as i + 2 < urlLength because urlLength - 2 would wrap for texts shorter than two
  // characters.
  for (uint32_t i = 0; i + 2 < urlLength; ++i)
    if (url[i] == ':' && url[i + 1] == '/' && url[i + 2] == '/') {
      start = i + 3;
      break;
    }
  if (start == 0) {
    *outHost = url;
    *outLength = urlLength;
    return;
  }
  uint32_t end = start;
  while (end < urlLength && url[end] != '/' && url[end] != '?' && url[end] != '#') ++end;
  // The user:password part never becomes part of a protection domain.
  for (uint32_t i = end; i > start; --i)
    if (url[i - 1] == '@') {
      start = i;
      break;
    }
  *outHost = url + start;
  *outLength = end - start;
}

// Returns 1 when the host falls within the domain, and 0 otherwise or when either text is empty.
// "example.com" matches host "example.com:8080" because the port is dropped, but "example.com:80"
// does not match "example.com", as the port is then part of the comparison.
int32_t trMatchDomain(CMemPool*, const char* domain, const char* host, uint32_t hostLength) {
  if (!domain || !host) return 0;
  const uint32_t dn = static_cast<uint32_t>(std::strlen(domain));
  if (dn == 0 || hostLength == 0) return 0;
  // The port is part of a domain that names one; a domain without one matches any port.
  const uint32_t hn = hasPort(domain, dn) ? hostLength : hostPartLength(host, hostLength);
  // The domain ".local" stands for host names without a dot. The suffix is added to the host
  // first: "printer" becomes "printer.local" and matches, while "printer.office" leaves the
  // two-label prefix "printer.office" and fails.
  if (equalNoCase(domain, dn, ".local", 6)) {
    char buf[kTrTextField + 8];
    // Bounds the copy into buf, whose 8 spare bytes take the 6-byte suffix.
    if (hn > kTrTextMax) return 0;
    std::memcpy(buf, host, hn);
    std::memcpy(buf + hn, ".local", 6);
    return matchName(domain, dn, buf, hn + 6) ? 1 : 0;
  }
  if (isAddressText(domain, hostPartLength(domain, dn))) return equalNoCase(domain, dn, host, hn) ? 1 : 0;
  return matchName(domain, dn, host, hn) ? 1 : 0;
}

// Stores a copy, with at most one record per domain: a record for the same domain, compared
// without case, is overwritten in place and keeps its position. The caller's credentials are not
// altered. The copy succeeds just when the raw array has exactly the length trCopyAuthRecord
// demands.
int32_t trStoreAuthRecord(TrTaskSession* session, const TrFetchUrlRequest* fetch, const TrAuthRecord* credentials) {
  TrAuthRecord* copy = nullptr;
  int32_t rc = trCopyAuthRecord(session->pool, credentials->raw, sizeof credentials->raw, &copy);
  if (rc != 0) return rc;
  const char* domain = copy->view.domain;
  // A missing, empty or "/" domain is replaced by the host of the requested URL, including any
  // port. It is written into raw as well as the view, so the later copy of raw into an existing
  // record carries it along. A host longer than kTrTextMax is cut.
  if (!domain || domain[0] == 0 || std::strcmp(domain, "/") == 0) {
    const char* host = nullptr;
    uint32_t hostLength = 0;
    trUrlHost(fetch->url, fetch->urlLength, &host, &hostLength);
    char* field = reinterpret_cast<char*>(copy->raw + kAuthDomainOffset);
    std::memset(field, 0, kTrTextField);
    std::memcpy(field, host, hostLength < kTrTextMax ? hostLength : kTrTextMax);
    copy->view.domain = field;
  }
  const uint32_t dn = static_cast<uint32_t>(std::strlen(copy->view.domain));
  for (TrAuthRecord* a = session->credentials; a; a = a->next) {
    if (equalNoCase(a->view.domain, static_cast<uint32_t>(std::strlen(a->view.domain)), copy->view.domain, dn)) {
      TrAuthRecord* next = a->next;
      std::memcpy(a->raw, copy->raw, sizeof a->raw);
      // Fields such as target have to follow the new raw bytes, so the view is unpacked again.
      trUnpackFetchAuthHeaderReq(a->raw, sizeof a->raw, &a->view);
      a->view.domain = reinterpret_cast<char*>(a->raw + kAuthDomainOffset);
      a->next = next;
      trFreeAuthRecord(session->pool, copy);
      return 0;
    }
  }
  TrAuthRecord** at = &session->credentials;
  while (*at) at = &(*at)->next;
  *at = copy;
  return 0;
}

const TrAuthRecord* trFindAuthRecord(TrTaskSession* session, const TrFetchUrlRequest* fetch) {
  const char* host = nullptr;
  uint32_t hostLength = 0;
  trUrlHost(fetch->url, fetch->urlLength, &host, &hostLength);
  for (TrAuthRecord* a = session->credentials; a; a = a->next)
    if (trMatchDomain(session->pool, a->view.domain, host, hostLength)) return a;
  return nullptr;
}

// An already empty list is reported as kTrErrBadEventData, so callers can tell that nothing was
// cleared.
int32_t trClearAuthList(TrTaskSession* session) {
  if (!session->credentials) return kTrErrBadEventData;
  while (session->credentials) {
    TrAuthRecord* a = session->credentials;
    session->credentials = a->next;
    trFreeAuthRecord(session->pool, a);
  }
  return 0;
}

// Removes all records for one target and returns how many went, with 0 when there were none. After
// a removal the link is not advanced, because it already points at the following record.
int32_t trClearAuthTarget(TrTaskSession* session, uint32_t target) {
  int32_t removed = 0;
  TrAuthRecord** at = &session->credentials;
  while (*at) {
    if ((*at)->view.target == target) {
      TrAuthRecord* a = *at;
      *at = a->next;
      trFreeAuthRecord(session->pool, a);
      ++removed;
    } else {
      at = &(*at)->next;
    }
  }
  return removed;
}

// ---- Certificates

int32_t trAddRootCertificate(TrContext* context, TrTaskSession* session, const TrRootCertReq* req, uint8_t global) {
  CMemPool* pool = global ? context->pool : session->pool;
  TrCertificate* c = nullptr;
  int32_t rc = makeCert(pool, req->sessionId, req->name, nullptr, req->cert, req->certLength, nullptr, 0, &c);
  if (rc != 0) return rc;
  rc = appendCert(pool, global ? &context->rootCerts : &session->rootCerts, c);
  if (rc != 0) {
    zdi_CUtilsMemFree(pool, c->bytes);
    zdi_CUtilsMemFree(pool, c);
  }
  return rc;
}

int32_t trAddUserCertificate(TrContext* context, TrTaskSession* session, const TrUserCertReq* req, uint8_t global) {
  CMemPool* pool = global ? context->pool : session->pool;
  TrCertificate* c = nullptr;
  int32_t rc = makeCert(pool, req->sessionId, req->firstName, req->secondName, req->cert, req->certLength,
                        req->key, req->keyLength, &c);
  if (rc != 0) return rc;
  rc = appendCert(pool, global ? &context->userCerts : &session->userCerts, c);
  if (rc != 0) {
    // The buffer holds the private key behind the certificate, so it is wiped before this early
    // release just as freeCertList does.
    wipe(c->bytes, c->length + c->keyLength);
    zdi_CUtilsMemFree(pool, c->bytes);
    zdi_CUtilsMemFree(pool, c);
  }
  return rc;
}

// The pool must be the one the list was built from. The head is cleared after the free, and an
// empty list gives kTrErrBadEventData.
int32_t trClearCertificates(CMemPool* pool, TrCertNode** list) {
  if (!*list) return kTrErrBadEventData;
  freeCertList(pool, *list);
  *list = nullptr;
  return 0;
}

// Reads the configured path list item by item and adds each file as a root certificate of the
// session. The first failure stops the loop, and certificates added before it stay. Reaching the
// end of the list is reported as 0.
int32_t trLoadCertificateFiles(TrTaskSession* session) {
  uint32_t capacity = kCertPathStart;
  auto* path = static_cast<char16_t*>(zdi_CUtilsMemAlloc(nullptr, capacity, sizeof(char16_t)));
  if (!path) return kTrErrOutOfMemory;
  int32_t rc = 0;
  for (uint32_t index = 0;;) {
    uint32_t length = capacity;
    rc = zdd_CfgGetWideListItem(nullptr, index, &length, path);
    // Retries the same index with a larger buffer. If 200 is reported for a capacity of 128, the
    // next one has 201 characters. The test length + 1 > capacity makes each retry grow, so the
    // loop can't repeat with the same size; otherwise the code falls through and ends with the
    // error.
    if (rc == kTrCfgTooShort && length + 1 > capacity && length < kMaxConfigValue) {
      zdi_CUtilsMemFree(nullptr, path);
      capacity = length + 1;
      path = static_cast<char16_t*>(zdi_CUtilsMemAlloc(nullptr, capacity, sizeof(char16_t)));
      if (!path) return kTrErrOutOfMemory;
      continue;
    }
    if (rc != 0) break;
    uint8_t* data = nullptr;
    uint32_t size = 0;
    rc = zdi_CUtilsFileRead(session->pool, path, &data, &size);
    if (rc != 0) break;
    TrRootCertReq req{kTrQueueId, kTrSubId, session->sessionId, nullptr, data, size};
    rc = trAddRootCertificate(session->context, session, &req, 0);
    // trAddRootCertificate made its own copy, so the file buffer is released whether or not adding
    // worked.
    zdi_CUtilsMemFree(session->pool, data);
    if (rc != 0) break;
    ++index;
  }
  zdi_CUtilsMemFree(nullptr, path);
  return rc == kTrCfgEndOfList ? 0 : rc;
}

// ---- Header sets

namespace {

using ConfigItem = int32_t (*)(void*, char*, uint32_t*, uint32_t);

// Kinds outside 1 to 4 share the general list, including 0.
ConfigItem acceptList(uint32_t kind) {
  switch (kind) {
    case 1: return zdd_CfgGetAcceptStyle;
    case 2: return zdd_CfgGetAcceptImage;
    case 3: return zdd_CfgGetAcceptList3;
    case 4: return zdd_CfgGetAcceptList4;
    default: return zdd_CfgGetAcceptAny;
  }
}

// A text buffer that is released on every return path. It must not be copied, since both copies
// would free the same memory. After construction the buffer has to be tested for null.
struct Work {
  char* buffer = nullptr;
  uint32_t size = 0;
  explicit Work(uint32_t n) : buffer(static_cast<char*>(zdi_CUtilsMemAlloc(nullptr, 1, n))), size(n) {}
  ~Work() { zdi_CUtilsMemFree(nullptr, buffer); }
  // Replaces the buffer without keeping its content, so the caller has to read the value again. A
  // refused size leaves the old buffer in place; a failed allocation leaves it null with size 0.
  // The limit includes the terminator: a reported length of 65534 asks for 65535 and passes, 65535
  // asks for 65536 and is refused.
  bool grow(uint32_t n) {
    if (n >= kMaxConfigValue) return false;
    zdi_CUtilsMemFree(nullptr, buffer);
    buffer = static_cast<char*>(zdi_CUtilsMemAlloc(nullptr, 1, n));
    size = buffer ? n : 0;
    return buffer != nullptr;
  }
};

}  // namespace

// Passes static headers to the sink until the configuration call returns something other than 0,
// and returns that code. Even a normal end thus comes back as a nonzero result, which the caller
// must tell from a real failure. No index is passed, so moving from one header to the next is left
// to the configuration call.
int32_t trGetGenericHeader(TrTaskSession* session, TrHeaderSink add) {
  char name[kTrTextField];
  Work value(127);
  if (!value.buffer) return kTrErrOutOfMemory;
  for (;;) {
    std::memset(name, 0, sizeof name);
    uint32_t length = value.size;
    int32_t rc = zdd_CfgGetStaticHeader(nullptr, name, kTrTextMax, value.buffer, &length);
    if (rc == kTrCfgTooShort) {
      if (!value.grow(length + 1)) return kTrErrOutOfMemory;
      continue;
    }
    if (rc != 0) return rc;
    rc = add(session, 3, 0, name, value.buffer);
    if (rc != 0) {
      TR_LOG(ZDD_LOG_WARNING, "trGetGenericHeader : Adding static header failed : %d", rc);
      return rc;
    }
    // Counted after the sink has accepted the header. Just the name and value are added, without
    // separators or line ends.
    session->sessionHeaderBytes += static_cast<uint32_t>(std::strlen(name) + std::strlen(value.buffer));
  }
}

// Reads one single value: the user agent for which equal to 1, the profile otherwise. The
// profile's header name depends on whether the session speaks WSP.
int32_t trGetUserValues(TrTaskSession* session, uint32_t which, uint8_t wsp, TrHeaderSink add) {
  Work value(kHeaderWorkBuffer);
  if (!value.buffer) return kTrErrOutOfMemory;
  int32_t rc;
  for (;;) {
    uint32_t length = value.size;
    rc = which == 1 ? zdd_CfgGetUserAgent(nullptr, value.buffer, &length)
                    : zdd_CfgGetUAProf(nullptr, value.buffer, &length);
    if (rc != kTrCfgTooShort) break;
    if (!value.grow(length + 1)) return kTrErrOutOfMemory;
  }
  // An empty value is not an error: rc is 0 here and no header is added.
  if (rc != 0 || value.buffer[0] == 0) return rc;
  const char* name = which == 1 ? "User-Agent" : (wsp ? "Profile" : "x-wap-profile");
  rc = add(session, 3, 0, name, value.buffer);
  if (rc != 0) {
    TR_LOG(ZDD_LOG_WARNING, "trGetUserValues : WSP Add Header Failed : %d", rc);
    return rc;
  }
  session->sessionHeaderBytes += static_cast<uint32_t>(std::strlen(name) + std::strlen(value.buffer));
  return 0;
}

// Adds one header per configured item, so several lines with the same name can result. As in
// trGetGenericHeader, the loop ends on the first nonzero code from the configuration and returns
// it, the end of the list included.
int32_t trGetAcceptValues(TrTaskSession* session, uint32_t which, uint8_t wsp, uint32_t kind, TrHeaderSink add) {
  (void)wsp;
  Work value(kHeaderWorkBuffer);
  if (!value.buffer) return kTrErrOutOfMemory;
  const ConfigItem item = which == 0 ? acceptList(kind) : which == 1 ? zdd_CfgGetAcceptCharset : zdd_CfgGetAcceptEncoding;
  const char* name = which == 0 ? "Accept" : which == 1 ? "Accept-Charset" : "Accept-Encoding";
  for (uint32_t index = 0;;) {
    uint32_t length = value.size;
    int32_t rc = item(nullptr, value.buffer, &length, index);
    if (rc == kTrCfgTooShort) {
      if (!value.grow(length + 1)) return kTrErrOutOfMemory;
      // The index is not advanced, so the same item is read again into the larger buffer.
      continue;
    }
    if (rc != 0) return rc;
    // A kind above 4 is passed to the sink as 0, in line with acceptList, which serves such kinds
    // from the general list.
    rc = add(session, which, kind > 4 ? 0 : kind, name, value.buffer);
    if (rc != 0) {
      TR_LOG(ZDD_LOG_WARNING, "trGetAcceptValues : WSP Add header failed : %d", rc);
      return rc;
    }
    // For "Accept" with the value "text/html" this adds 6 + 9 = 15 bytes.
    session->sessionHeaderBytes += static_cast<uint32_t>(std::strlen(name) + std::strlen(value.buffer));
    ++index;
  }
}
