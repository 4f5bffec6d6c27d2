// The client's connections: placing a transaction on a connection, opening and checking
// connections without blocking, the connection step that moves a socket and its current
// transaction through connecting and sending, the persistence decision taken from a response's
// head, resets that start a connection's queue again on a fresh connection, and idle closing.
//
// A connection is known by (host, port, https flag). It is new (no socket), connecting (state 3),
// busy (4, 11, 13, 14) or idle and persistent (empty queue, state 4, idle since set). Requests for
// a target reuse its idle persistent connection; at the socket limit a request other than POST
// queues behind the least-loaded connection to its target.
#include <strings.h>

#include <cctype>
#include <cstring>

#include "http_client.h"
#include "mime_msg.h"
#include "zdd_netapi.h"
#include "zdd_timerapi.h"

namespace {

const char kPool[] = "http_socket_pool";
const char kSocket[] = "http_socket";

bool hasLetter(const char* s) {
  for (; *s; ++s)
    if (isalpha(static_cast<unsigned char>(*s))) return true;
  return false;
}

// Finished transactions that are still queued count too.
uint32_t queueLength(const WPHTTPSocket* s) {
  uint32_t n = 0;
  for (const WPHTTPTransaction* t = s->queue; t; t = t->nextQueued) ++n;
  return n;
}

void appendQueued(WPHTTPSocket* s, WPHTTPTransaction* t) {
  WPHTTPTransaction** tail = &s->queue;
  while (*tail) tail = &(*tail)->nextQueued;
  *tail = t;
  // The link is overwritten, so a transaction must not be in another queue when it is added, or
  // whatever followed it there would be cut off.
  t->nextQueued = nullptr;
}

WPHTTPTransaction* firstUnfinished(WPHTTPSocket* s) {
  for (WPHTTPTransaction* t = s->queue; t; t = t->nextQueued)
    if (t->state != kWPHTTPStateFinished) return t;
  return nullptr;
}

// Does the comma-separated value hold the token (without case)?
bool hasToken(const char* value, const char* token) {
  // Compares whole tokens after trimming blanks: " Keep-Alive , x" holds "keep-alive", but
  // "closed" does not match "close".
  const size_t n = strlen(token);
  for (const char* p = value; *p;) {
    while (*p == ' ' || *p == '\t' || *p == ',') ++p;
    const char* start = p;
    while (*p && *p != ',') ++p;
    const char* end = p;
    while (end > start && (end[-1] == ' ' || end[-1] == '\t')) --end;
    if (static_cast<size_t>(end - start) == n && strncasecmp(start, token, n) == 0) return true;
  }
  return false;
}

// Looks a connection header up: persistent becomes 0 on "close", keepAlive 1 on "Keep-Alive".
int32_t readConnectionHeader(WPHTTPHandle* h, const char* headers, uint32_t length, const char* name,
                             int8_t* persistent, int8_t* keepAlive) {
  // The flags move one way only and a missing header leaves both alone, so the caller sets the
  // defaults and can read two headers into the same pair.
  char* value = nullptr;
  int32_t st = mimeGetHeaderValue(h->memory, headers, length, name, &value);
  if (st != 0) return st;
  if (value) {
    if (hasToken(value, "close")) *persistent = 0;
    if (hasToken(value, "keep-alive")) *keepAlive = 1;
    zdi_CUtilsMemFree(h->memory, value);
  }
  return 0;
}

}  // namespace

// An idleSince of 0 means the connection is not idle. With a limit of 15, one idle since second
// 100 expires at 115.
bool httpKeepAliveExpired(const WPHTTPSocket* s, uint32_t now) {
  return s->idleSince > 0 && now - s->idleSince >= s->keepAliveLimit;
}

int32_t httpAssignSocket(WPHTTPHandle* h, const char* host, uint16_t port, WPHTTPTransaction* t) {
  const uint32_t now = zdd_GetTimeSeconds();
  WPHTTPSocket* found = nullptr;
  // The first choice is a persistent connection to the target with no unfinished work. An idle one
  // past its keep-alive limit is passed over, since the server may already have closed it.
  for (WPHTTPSocket* s = h->sockets; s && !found; s = s->next) {
    if (s->port != port || s->https != t->https || strcasecmp(s->host, host) != 0) continue;
    if (!httpIsPersistent(s) || s->state == kWPHTTPStateReset) continue;
    if (!s->queue && httpKeepAliveExpired(s, now)) continue;
    bool allFinished = true;
    for (WPHTTPTransaction* q = s->queue; q; q = q->nextQueued)
      allFinished &= q->state == kWPHTTPStateFinished;
    if (allFinished) found = s;
  }
  if (!found && h->socketsInUse >= h->socketLimit) {
    if (t->url->method == kWPHTTPPost) return kWPHTTPNoSocket;
    uint32_t best = 0;
    for (WPHTTPSocket* s = h->sockets; s; s = s->next) {
      if (s->port != port || s->https != t->https || strcasecmp(s->host, host) != 0) continue;
      uint32_t n = queueLength(s);
      // The first candidate is taken whatever its length, and the strict comparison lets the
      // earlier connection win a tie.
      if (!found || n < best) {
        found = s;
        best = n;
      }
    }
    if (!found) return kWPHTTPNoSocket;
  }
  if (found) {
    // On an open persistent connection the transaction skips connecting and can be sent at once.
    if (httpIsPersistent(found) && found->socketId >= 0) t->state = kWPHTTPStateReady;
    found->idleSince = 0;
    appendQueued(found, t);
    if (!found->current) found->current = t;
    return 0;
  }

  auto* s = static_cast<WPHTTPSocket*>(zdi_CMemAlloc(h->socketPool));
  if (!s) return kWPHTTPOutOfMemory;
  // Nothing is linked or counted until the host copy exists, so a failure leaves the handle's
  // connections as they were.
  s->host = httpDup(h, host, static_cast<uint32_t>(strlen(host)));
  if (!s->host) {
    zdi_CMemFree(h->socketPool, s);
    return kWPHTTPOutOfMemory;
  }
  s->port = port;
  // -1 means no socket; 0 counts as a valid id in the socketId >= 0 tests.
  s->socketId = -1;
  s->https = t->https;
  s->keepAliveLimit = h->keepAliveLimit;
  appendQueued(s, t);
  s->current = t;
  ++h->socketsInUse;
  WPHTTPSocket** tail = &h->sockets;
  while (*tail) tail = &(*tail)->next;
  if (!h->sockets) s->pollMarker = 1;
  *tail = s;
  return 0;
}

// Acts on the state passed in, not on the one stored in the socket, and takes one step per call. A
// completed connect returns 0 with the socket ready, and the request goes out on a later call.
int32_t httpHandleSocketPool(WPHTTPHandle* h, WPHTTPSocket* s, uint32_t state) {
  WPHTTPTransaction* t = s->current;
  HTTP_TRACE(kPool, "httpHandleSocketPool: ReqID[%d], State[%d]", t ? t->requestId : 0, state);
  int32_t st = 0;
  switch (state) {
    case kWPHTTPStateNew:
    case kWPHTTPStateResolving:
    case kWPHTTPStateConnecting:
    case kWPHTTPStateReset:
      HTTP_TRACE(kPool, "httpHandleSocketPool:Connect[1]");
      st = httpConnect(h, s);
      if (st == 0) {
        HTTP_TRACE(kPool, "httpHandleSocketPool:Connect[1] Success");
        httpSetSocketState(h, s, kWPHTTPStateReady);
      }
      break;
    case kWPHTTPStateReady:
      HTTP_TRACE(kPool, "httpHandleSocketPool:Sending Request");
      st = httpHandleSocketPoolWrite(h, s);
      if (st == 0) {
        HTTP_TRACE(kPool, "httpHandleSocketPool:Send Successful");
        httpSetSocketState(h, s, kWPHTTPStateReceiving);
      }
      break;
    case kWPHTTPStateConnectFailed:
      HTTP_TRACE(kPool, "httpHandleSocketPool:Connect Failed");
      st = kWPHTTPConnectFailed;
      break;
    case kWPHTTPStateSendingBody:
      HTTP_TRACE(kPool, "httpHandleSocketPool:Sending Post Data");
      st = httpHandleSocketPoolWrite(h, s);
      break;
    default:
      break;
  }
  HTTP_TRACE(kPool, "httpHandleSocketPool: RetVal[%d]", st);
  return st;
}

// On a persistent connection the queued requests follow the current one without waiting for its
// response; otherwise the loop ends after the current one. It stops at the first result other than
// 0, so a later request cannot slip in before the rest of an earlier one.
int32_t httpHandleSocketPoolWrite(WPHTTPHandle* h, WPHTTPSocket* s) {
  HTTP_TRACE(kPool, "httpHandleSocketPoolWrite: Persistent[%d]", s->persistent);
  int32_t st = 0;
  for (WPHTTPTransaction* t = s->current; t; t = t->nextQueued) {
    if (t->state != kWPHTTPStateFinished) st = httpSendTransactionData(h, t, s);
    if (st != 0 || s->persistent != 1) break;
  }
  HTTP_TRACE(kPool, "httpHandleSocketPoolWrite: RetVal[%d]", st);
  return st;
}

int32_t httpConnect(WPHTTPHandle* h, WPHTTPSocket* s) {
  HTTP_TRACE(kSocket, "httpConnect");
  WPHTTPTransaction* t = s->current;
  int32_t st;
  // An earlier call has already opened this socket, so only its progress is checked.
  if (s->socketId >= 0) {
    st = httpIsConnectionAlive(h, s, h->connectCheckWaitMs);
  } else if (t && t->https) {
    // No TLS here: nothing is ever sent for an https address.
    t->state = kWPHTTPStateFinished;
    t->failure = kWPHTTPHttpsRefused;
    t->failureReported = 1;
    st = kWPHTTPHttpsRefused;
  } else {
    st = httpConnectTcp(h, s, s->host, s->port);
    if (st == 0) {
      httpSetSocketState(h, s, kWPHTTPStateReady);
    } else if (st == kWPHTTPInProgress || st == kWPHTTPResolving) {
      httpSetSocketState(h, s, st == kWPHTTPInProgress ? kWPHTTPStateConnecting : kWPHTTPStateResolving);
      s->connectStart = zdd_GetTimeSeconds();
      s->connectLimit = h->connectTimeout;
      // Resolving is reported to the caller as in progress; the socket state set above keeps the
      // difference.
      st = kWPHTTPInProgress;
    }
  }
  HTTP_TRACE(kSocket, "httpConnect: RetVal[%d]", st);
  return st;
}

int32_t httpConnectTcp(WPHTTPHandle* h, WPHTTPSocket* s, const char* host, uint16_t port) {
  HTTP_TRACE(kSocket, "httpConnectTcp");
  zdd_Socket id = 0;
  int32_t st = zdd_NetSocket(static_cast<int32_t>(h->dataConnectionId), ZDD_NET_STREAM, 0, 0, &id);
  if (st != 0) return st;
  s->socketId = static_cast<int32_t>(id);
  HTTP_TRACE(kSocket, "httpConnectTcp: SocketID[%d]", s->socketId);
  // Has to come before the connect, which could otherwise block the caller.
  st = zdd_NetSetNonBlocking(id, 0, ZDD_NET_OPT_NONBLOCKING);
  if (st == 0) {
    char* resolved = nullptr;
    if (hasLetter(host)) {
      st = zdd_NetGetHostByName(nullptr, host, 0, &resolved);
      if (st == 0 && !resolved) st = kWPHTTPHostNotFound;
    }
    if (st == 0) st = zdd_NetConnect(id, resolved ? resolved : host, port);
    // The resolved address is released only after the connect has used it.
    zdd_FreeBlock(resolved);
  }
  // Closing after a real failure makes the next httpConnect open a new socket instead of checking
  // a dead one. The two waiting results must keep theirs.
  if (st != 0 && st != kWPHTTPInProgress && st != kWPHTTPResolving) httpCloseSocket(s);
  HTTP_TRACE(kSocket, "httpConnectTcp: RetVal[%d]", st);
  return st;
}

int32_t httpIsConnectionAlive(WPHTTPHandle* h, WPHTTPSocket* s, uint32_t waitMs) {
  HTTP_TRACE(kSocket, "httpIsConnectionAlive");
  WPHTTPTransaction* t = s->current;
  const uint32_t elapsed = zdd_GetTimeSeconds() - s->connectStart;
  int32_t st;
  // While the name is being resolved there is no connection to select on, so only the clock
  // decides. With a limit of 20, 19 seconds elapsed is in progress and 20 is timed out.
  if (t && t->state == kWPHTTPStateResolving) {
    HTTP_TRACE(kSocket, "httpIsConnectionAlive: DNS Resolving");
    st = elapsed < s->connectLimit ? kWPHTTPInProgress : kWPHTTPTimedOut;
  } else {
    st = zdd_NetSelect(static_cast<zdd_Socket>(s->socketId), ZDD_NET_SELECT_WRITE, static_cast<int32_t>(waitMs));
    if (st == 0) {
      s->state = kWPHTTPStateReady;
      if (t) t->state = kWPHTTPStateReady;
    } else if (st == ZDD_NET_NOT_READY) {
      // A connect that failed leaves the socket with a pending error: never writable, but
      // readable (the read would give the error). Waiting out the connect time-out for a
      // refused connection would only delay the failure.
      if (zdd_NetSelect(static_cast<zdd_Socket>(s->socketId), ZDD_NET_SELECT_READ, 0) == 0) {
        httpCloseSocket(s);
        st = kWPHTTPConnectFailed;
      } else {
        // The clock is read again because the select may have waited since elapsed was taken.
        st = zdd_GetTimeSeconds() - s->connectStart < s->connectLimit ? kWPHTTPInProgress : kWPHTTPTimedOut;
      }
    }
  }
  HTTP_TRACE(kSocket, "httpIsConnectionAlive: RetVal[%d]", st);
  return st;
}

void httpCloseSocket(WPHTTPSocket* s) {
  if (s->socketId >= 0) zdd_NetClose(static_cast<zdd_Socket>(s->socketId));
  // Makes a second call do nothing; a stale id could by then belong to another socket.
  s->socketId = -1;
}

void httpFreePendingData(WPHTTPHandle* h, WPHTTPSocket* s) {
  while (s->pendingData) {
    WPHTTPPendingData* p = s->pendingData;
    s->pendingData = p->next;
    zdi_CUtilsMemFree(h->memory, p->data);
    zdi_CUtilsMemFree(h->memory, p);
  }
}

// The socket structure goes back to its pool, so callers must not touch s afterwards and have to
// read s->next beforehand.
void httpFreeSocket(WPHTTPHandle* h, WPHTTPSocket* s) {
  for (WPHTTPSocket** p = &h->sockets; *p; p = &(*p)->next) {
    if (*p == s) {
      *p = s->next;
      break;
    }
  }
  // Queued transactions stay in the handle's list; they only lose their connection.
  for (WPHTTPTransaction* t = s->queue; t;) {
    WPHTTPTransaction* next = t->nextQueued;
    t->nextQueued = nullptr;
    t = next;
  }
  if (s->pollMarker && h->sockets) {
    for (WPHTTPSocket* x = s->next ? s->next : h->sockets; x; x = x->next) {
      if (x->queue) {
        x->pollMarker = 1;
        break;
      }
    }
  }
  zdi_CUtilsMemFree(h->memory, s->host);
  httpFreePendingData(h, s);
  httpCloseSocket(s);
  zdi_CMemFree(h->socketPool, s);
  if (h->socketsInUse) --h->socketsInUse;
}

// A reset with no unfinished transaction frees s, so a caller that needs s afterwards must check
// first, as httpResetConnection does. Any other state is passed to the first unfinished
// transaction unless the socket holds pending data.
int32_t httpSetSocketState(WPHTTPHandle* h, WPHTTPSocket* s, uint32_t state) {
  s->state = state;
  if (state == kWPHTTPStateReset && !firstUnfinished(s)) {
    httpFreeSocket(h, s);
    return 0;
  }
  if (!s->pendingData) {
    if (WPHTTPTransaction* t = firstUnfinished(s)) t->state = state;
  }
  if (state != kWPHTTPStateReset) return 0;
  // What was learned about the old connection does not hold for the new one; httpDecidePersistence
  // sets it again from a response.
  s->persistent = 0;
  s->keptAlive = 0;
  for (WPHTTPTransaction* t = s->queue; t; t = t->nextQueued)
    if (t->state != kWPHTTPStateFinished) t->state = kWPHTTPStateNew;
  httpCloseSocket(s);
  httpFreePendingData(h, s);
  WPHTTPTransaction* t = firstUnfinished(s);
  s->current = t;
  httpClearSendProgress(t);
  // Starts the new connection at once and returns its result. The connect step never sets the
  // reset state, so this cannot recurse into another reset.
  return httpHandleSocketPool(h, s, kWPHTTPStateReset);
}

// Only prepares the queue: the connection is left new, and a later httpHandleSocketPool step opens
// it.
void httpRestartQueue(WPHTTPHandle* h, WPHTTPSocket* s) {
  httpCloseSocket(s);
  s->state = kWPHTTPStateNew;
  s->persistent = 0;
  s->keptAlive = 0;
  for (WPHTTPTransaction* t = s->queue; t; t = t->nextQueued) {
    if (t->state == kWPHTTPStateFinished) continue;
    // bytesSent includes the head, so a request with a body method fails once any byte of it is
    // out. One with nothing sent is started again.
    if (httpIsBodyMethod(t->url->method) && t->request->bytesSent > 0) {
      t->state = kWPHTTPStateFinished;
      t->failure = kWPHTTPAborted;
      continue;
    }
    t->state = kWPHTTPStateNew;
    httpClearSendProgress(t);
  }
  httpFreePendingData(h, s);
  s->current = firstUnfinished(s);
  // With nothing left to restart, current falls back to the head of the queue, or to null if the
  // queue is empty.
  if (!s->current) s->current = s->queue;
}

// Returns kWPHTTPInProgress on every path; failures are recorded in the transactions instead. A
// GET that was sent but got no response is repeated, while one that received even part of a
// response fails.
int32_t httpResetConnection(WPHTTPHandle* h, WPHTTPSocket* s) {
  // What went out of a request body, or came in of a response, cannot be repeated without the
  // server acting twice or the receiver seeing a response twice: those transactions fail.
  for (WPHTTPTransaction* t = s->queue; t; t = t->nextQueued) {
    if (t->state == kWPHTTPStateFinished) continue;
    const bool bodySent = httpIsBodyMethod(t->url->method) && t->request->bytesSent > 0;
    const bool responseSeen = t->response->receivedTotal > 0 || t->headersDone;
    if (bodySent || responseSeen) {
      t->state = kWPHTTPStateFinished;
      t->failure = kWPHTTPAborted;
      continue;
    }
    t->state = kWPHTTPStateNew;
    httpClearSendProgress(t);
  }
  const bool reconnect = firstUnfinished(s) != nullptr;
  if (!reconnect) {
    // Only failed transactions are left: close, and let the poll report them.
    httpCloseSocket(s);
    httpFreePendingData(h, s);
    s->persistent = 0;
    s->keptAlive = 0;
    s->state = kWPHTTPStateReset;
    return kWPHTTPInProgress;
  }
  // s survives this call because an unfinished transaction was found just above.
  int32_t st = httpSetSocketState(h, s, kWPHTTPStateReset);
  if (st != 0 && st != kWPHTTPInProgress && s->current) {
    // The new connection could not be had: the request fails with the reason.
    s->current->state = kWPHTTPStateFinished;
    s->current->failure = st;
    s->current->failureReported = 0;
  }
  return kWPHTTPInProgress;
}

int32_t httpDecidePersistence(WPHTTPHandle* h, WPHTTPSocket* s, WPHTTPTransaction* t, const char* statusLine,
                              const char* headers, uint32_t headerLength) {
  int8_t persistent = 1;
  int8_t keepAlive = 0;
  int32_t st = readConnectionHeader(h, headers, headerLength, "Connection", &persistent, &keepAlive);
  if (st == 0 && persistent)
    st = readConnectionHeader(h, headers, headerLength, "Proxy-Connection", &persistent, &keepAlive);
  if (st != 0) return st;
  // Index 7 is the last digit of "HTTP/1.0", so the status line must have at least 8 characters.
  // Version 1.1 persists unless told to close, while for 1.0 a keep-alive token is recorded in
  // keptAlive.
  if (persistent && statusLine[7] == '0') {
    persistent = 0;
    s->keptAlive = keepAlive;
  }
  s->persistent = persistent;
  if (httpIsPersistent(s)) {
    // Transactions waiting behind this one need no connect step of their own, because the
    // connection stays open.
    for (WPHTTPTransaction* q = t->nextQueued; q; q = q->nextQueued)
      if (q->state == kWPHTTPStateNew || q->state == kWPHTTPStateReset) q->state = kWPHTTPStateReady;
    HTTP_TRACE("http_recv", "httpProcessBuffer: Persistent SocketID[%d]", s->socketId);
  }
  char* value = nullptr;
  st = mimeGetHeaderValue(h->memory, headers, headerLength, "Keep-Alive", &value);
  if (st != 0) return st;
  if (value) {
    const char* p = strstr(value, "timeout");
    if (p) {
      p += 7;
      while (*p == ' ' || *p == '=') ++p;
      uint32_t n = 0;
      bool digits = false;
      // The bound on n ends the loop at 999999 at most, so a long run of digits cannot overflow.
      while (*p >= '0' && *p <= '9' && n < 100000) {
        n = n * 10 + static_cast<uint32_t>(*p++ - '0');
        digits = true;
      }
      // The server can shorten the limit but not extend it: with a limit of 30, "timeout=5" gives
      // 5 and "timeout=60" leaves 30. digits tells a missing number from a real 0.
      if (digits && n < s->keepAliveLimit) s->keepAliveLimit = n;
    }
    zdi_CUtilsMemFree(h->memory, value);
  }
  return 0;
}

int32_t zdi_WPHTTPCloseIdleConnections(WPHTTPHandle* h, int32_t force) {
  if (!h) return kWPHTTPBadArgument;
  const uint32_t now = zdd_GetTimeSeconds();
  for (WPHTTPSocket* s = h->sockets, *next; s; s = next) {
    // Read before httpFreeSocket can release s.
    next = s->next;
    // A connection with queued transactions is kept even when force is 1.
    if (s->queue) continue;
    if (force == 1 || s->state == kWPHTTPStateReset || httpKeepAliveExpired(s, now)) httpFreeSocket(h, s);
  }
  return 0;
}
