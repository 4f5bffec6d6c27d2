// The WP-HTTP client's interface: creating and freeing the client, splitting a request's URL and
// placing it on a connection, driving the send side of every connection, polling for response
// parts round robin over the connections, and ending transactions (keeping or closing their
// connection). The connection pool, the request text and the reception live in their own
// modules; this one holds the calling order together.
#include <cstring>

#include "cutils_str.h"
#include "mime_msg.h"
#include "http_client.h"
#include "zdd_config.h"
#include "zdd_netapi.h"
#include "zdd_timerapi.h"

namespace {

const char kSource[] = "zdi_http";
// Six letters and the terminator fill the handle's seven-byte signature exactly; a longer text
// would make the memcpy in zdi_WPHTTPInitialize write past that field.
constexpr char kSignature[] = "zlhttp";

constexpr uint32_t kHeaderNodesPerChunk = 50;
constexpr uint32_t kArenaSize = 1536;
constexpr uint32_t kConnectTimeout = 40;
constexpr uint32_t kSendTimeout = 100;
constexpr uint32_t kReceiveTimeout = 100;
constexpr uint32_t kConnectCheckWaitMs = 2000;
constexpr uint32_t kReadCheckWaitMs = 500;
constexpr uint32_t kDefaultBufferSize = 2048;
constexpr uint32_t kDefaultKeepAlive = 15;
constexpr uint16_t kHttpPort = 80;
constexpr uint16_t kHttpsPort = 443;
// Bytes the URL of one request may have: far beyond any real address, and the request line
// that carries it is bounded like any other line.
constexpr uint32_t kUrlMax = 64 * 1024;

// Config readings of zero or below fall back: positive(0, 2048) gives 2048 and positive(-1, 1)
// gives 1, while 4096 stays 4096.
uint32_t positive(int32_t v, uint32_t otherwise) { return v > 0 ? static_cast<uint32_t>(v) : otherwise; }

// Also runs on a record that splitUrl filled only in part. The body pointer is left alone because
// the record does not own it.
void freeUrl(WPHTTPHandle* h, WPHTTPUrl* u) {
  if (!u) return;
  zdi_CUtilsMemFree(h->memory, u->scheme);
  zdi_CUtilsMemFree(h->memory, u->host);
  zdi_CUtilsMemFree(h->memory, u->path);
  zdi_CUtilsMemFree(h->memory, u->query);
  // The URL may carry user:password.
  httpWipeFree(h, u->url);
  zdi_CUtilsMemFree(h->memory, u);
}

// Walks the links rather than the records, so removing the head needs no case of its own. The
// record is not freed, and one that is not in the list changes nothing.
void unlinkMaster(WPHTTPHandle* h, WPHTTPTransaction* t) {
  for (WPHTTPTransaction** p = &h->transactions; *p; p = &(*p)->next) {
    if (*p == t) {
      *p = t->next;
      return;
    }
  }
}

// The text at a needs no terminator after n bytes. Comparing lengths first keeps a mere prefix
// such as "http" from matching "https".
bool equalsNoCase(const char* a, uint32_t n, const char* b) {
  return strlen(b) == n && strncasecmp(a, b, n) == 0;
}

// Splits the URL into the transaction's URL record (see the interface's URL rules); Basic
// credentials in the URL are added to the transaction.
int32_t splitUrl(WPHTTPHandle* h, WPHTTPTransaction* t, const char* url) {
  WPHTTPUrl* u = t->url;
  const uint32_t length = static_cast<uint32_t>(strlen(url));
  if (length == 0) return kWPHTTPBadUrl;
  // The URL ends up in the request line, where a line break would end that line early and turn the
  // rest into header lines.
  if (length > kUrlMax || httpHasLineBreak(url)) return kWPHTTPBadArgument;

  const char* q = strchr(url, '?');
  const uint32_t end = q ? static_cast<uint32_t>(q - url) : length;
  if (q) {
    // The query is kept without its question mark: "?b=1" is stored as "b=1". A URL that ends in a
    // bare question mark stores "?", which keeps it apart from a URL without a query, where the
    // field stays null.
    u->query = q[1] ? httpDup(h, q + 1, length - end - 1) : httpDup(h, "?", 1);
    if (!u->query) return kWPHTTPOutOfMemory;
  }
  uint32_t hostStart = 0;
  const char* sep = strstr(url, "://");
  if (sep && static_cast<uint32_t>(sep - url) < end) {
    u->scheme = httpDup(h, url, static_cast<uint32_t>(sep - url));
    hostStart = static_cast<uint32_t>(sep - url) + 3;
  } else {
    u->scheme = httpDup(h, "http", 4);
  }
  if (!u->scheme) return kWPHTTPOutOfMemory;

  uint32_t hostEnd = end;
  const char* slash = static_cast<const char*>(memchr(url + hostStart, '/', end - hostStart));
  if (slash) {
    hostEnd = static_cast<uint32_t>(slash - url);
    u->path = httpDup(h, slash, end - hostEnd);
    // Only the part before the first slash is searched, so an @ in the path does not count as the
    // end of credentials.
    const char* at = static_cast<const char*>(memchr(url + hostStart, '@', hostEnd - hostStart));
    if (at) {
      uint32_t infoLength = static_cast<uint32_t>(at - url) - hostStart;
      // Works on a copy because the split at the colon writes a terminator into the text, and the
      // caller's URL is const.
      char* info = httpDup(h, url + hostStart, infoLength);
      if (!info) return kWPHTTPOutOfMemory;
      // The first colon divides the two: "u:p:q" gives user "u" and password "p:q".
      char* colon = strchr(info, ':');
      const char* password = "";
      if (colon) {
        *colon = 0;
        password = colon + 1;
      }
      int32_t st = httpAddBasic(h, kWPHTTPTargetOrigin, info, password, t);
      // Wiped by the length taken before the split; strlen would now stop at the terminator put
      // over the colon and leave the password behind.
      httpWipe(info, infoLength);
      zdi_CUtilsMemFree(h->memory, info);
      if (st != 0) return st;
      // Moving the start past the @ keeps the credentials out of the host name and their colon out
      // of the port search below.
      hostStart = static_cast<uint32_t>(at - url) + 1;
    }
  } else {
    u->path = httpDup(h, "/", 1);
  }
  if (!u->path) return kWPHTTPOutOfMemory;

  const bool https = equalsNoCase(u->scheme, static_cast<uint32_t>(strlen(u->scheme)), "https");
  const char* colon = hostEnd > hostStart
                          ? static_cast<const char*>(memchr(url + hostStart, ':', hostEnd - hostStart))
                          : nullptr;
  if (colon) {
    uint32_t at = static_cast<uint32_t>(colon - url);
    if (at == hostStart) return kWPHTTPBadUrl;
    uint32_t port = 0;
    if (at + 1 == hostEnd) {
      port = https ? kHttpsPort : kHttpPort;
    } else {
      for (uint32_t i = at + 1; i < hostEnd; ++i) {
        if (url[i] < '0' || url[i] > '9') return kWPHTTPBadPort;
        port = port * 10 + static_cast<uint32_t>(url[i] - '0');
        // Checked after each digit, so port is at most 65535 before the next multiplication and
        // cannot overflow. "65536" passes at 6553 and is refused at the last digit.
        if (port > 0xFFFF) return kWPHTTPBadPort;
      }
    }
    // Reached by ":0" and ":000", which pass the digit loop.
    if (port == 0) return kWPHTTPBadPort;
    u->port = static_cast<uint16_t>(port);
    hostEnd = at;
  } else {
    u->port = https ? kHttpsPort : kHttpPort;
  }
  if (hostEnd <= hostStart) return kWPHTTPBadUrl;
  u->host = httpDup(h, url + hostStart, hostEnd - hostStart);
  if (!u->host) return kWPHTTPOutOfMemory;
  // zdi_WPHTTPCreateTransaction reads this flag to decide whether the proxy is used, so it must be
  // set before a socket is assigned.
  t->https = https ? 1 : 0;
  return 0;
}

// Moves the poll marker from `from` to the next socket after it that has queued transactions,
// wrapping round to the head of the list; the socket that has it now, or null.
WPHTTPSocket* passMarker(WPHTTPHandle* h, WPHTTPSocket* from) {
  // The search runs from the socket after this one to the end, then from the head up to this one.
  // With A, B and C in the list, the marker on B and nothing queued on C, it goes to A. This
  // socket keeps it only when no other has a queue.
  from->pollMarker = 0;
  WPHTTPSocket* to = nullptr;
  for (WPHTTPSocket* s = from->next; s && !to; s = s->next)
    if (s->queue) to = s;
  for (WPHTTPSocket* s = h->sockets; s && s != from && !to; s = s->next)
    if (s->queue) to = s;
  if (!to && from->queue) to = from;
  if (to) to->pollMarker = 1;
  return to;
}

}  // namespace

// ---- helpers shared by the client's modules

char* httpDup(WPHTTPHandle* h, const char* text, uint32_t length) {
  // One byte more than the text is requested and no terminator is written here, so the allocator
  // has to deliver zeroed memory.
  char* out = static_cast<char*>(zdi_CUtilsMemAlloc(h->memory, length + 1, 1));
  if (out && length) memcpy(out, text, length);
  return out;
}

// Also finds transactions that have left their connection's queue. If an id occurs twice, the
// older transaction is returned, since new ones are appended at the end.
WPHTTPTransaction* httpFindMaster(WPHTTPHandle* h, uint32_t requestId) {
  for (WPHTTPTransaction* t = h->transactions; t; t = t->next)
    if (t->requestId == requestId) return t;
  return nullptr;
}

// Searches the connection queues, not the handle's list, so null means that the id is not queued
// anywhere, not that it is unknown.
WPHTTPSocket* httpFindSocketOf(WPHTTPHandle* h, uint32_t requestId, WPHTTPTransaction** outT) {
  for (WPHTTPSocket* s = h->sockets; s; s = s->next) {
    for (WPHTTPTransaction* t = s->queue; t; t = t->nextQueued) {
      if (t->requestId == requestId) {
        if (outT) *outT = t;
        return s;
      }
    }
  }
  if (outT) *outT = nullptr;
  return nullptr;
}

// Finished is the one state that counts as done; a transaction in a failed state is still active
// until it is deleted.
bool httpAnyOtherActive(WPHTTPHandle* h, const WPHTTPTransaction* except) {
  for (WPHTTPTransaction* t = h->transactions; t; t = t->next)
    if (t != except && t->state != kWPHTTPStateFinished) return true;
  return false;
}

// Puts the request back to nothing sent, so it can go out again from its first byte: with
// bytesSent at 0, zdi_WPHTTPSendMoreData builds the request text anew. The transaction's state is
// not touched; that is up to the caller.
void httpClearSendProgress(WPHTTPTransaction* t) {
  WPHTTPRequestInfo* r = t->request;
  zdi_CUtilsMemFree(t->handle->memory, r->pending);
  r->pending = nullptr;
  r->remainingLength = 0;
  r->pendingOffset = 0;
  r->bytesSent = 0;
  t->response->expectedTotal = 0;
  t->sendWaitStart = 0;
}

// Does no unlinking: the record must already be out of the handle's list and of its connection's
// queue, or they would point to freed memory. The null checks serve transactions whose creation
// stopped halfway.
void httpFreeTransaction(WPHTTPHandle* h, WPHTTPTransaction* t) {
  if (t->request) {
    zdi_CUtilsMemFree(h->memory, t->request->pending);
    zdi_CUtilsMemFree(h->memory, t->request);
  }
  if (t->response) {
    zdi_CUtilsMemFree(h->memory, t->response->buffer);
    zdi_CUtilsMemFree(h->memory, t->response);
  }
  zdi_CUtilsMemFree(h->memory, t->saved);
  httpFreeDynamicHeaders(h, t);
  freeUrl(h, t->url);
  zdi_CMemFree(h->transactionPool, t);
}

// ---- interface

int32_t zdi_WPHTTPInitialize(const char* proxyHost, uint16_t proxyPort, MemContext* memory,
                             uint32_t dataConnectionId, WPHTTPHandle** outHandle) {
  HTTP_TRACE(kSource, "zdi_WPHTTPInitialize");
  if (!outHandle) return kWPHTTPBadArgument;
  auto* h = static_cast<WPHTTPHandle*>(zdi_CUtilsMemAlloc(memory, 1, sizeof(WPHTTPHandle)));
  if (!h) return kWPHTTPOutOfMemory;
  h->memory = memory;
  // Shared exit for a handle that is only partly built. What was not created yet is still null
  // from the allocation, and the handle goes last because the other pointers are read from it.
  auto fail = [&]() {
    zdi_CMemDestroy(h->socketPool);
    zdi_CMemDestroy(h->transactionPool);
    zdi_CUtilsArenaDestroy(h->arena);
    zdi_CMemDestroy(h->headerNodePool);
    zdi_CUtilsMemFree(memory, h->proxyHost);
    zdi_CUtilsMemFree(memory, h);
    return kWPHTTPOutOfMemory;
  };
  // An empty proxy name counts as none: proxyHost stays null, which is what selects direct
  // connections later.
  if (proxyHost && *proxyHost) {
    h->proxyHost = httpDup(h, proxyHost, static_cast<uint32_t>(strlen(proxyHost)));
    if (!h->proxyHost) return fail();
  }
  if (zdi_CMemCreate(kHeaderNodesPerChunk, sizeof(CUtilsNVList), &h->headerNodePool) != 0) return fail();
  if (zdi_CUtilsArenaCreate(kArenaSize, &h->arena) != 0) return fail();
  memcpy(h->signature, kSignature, sizeof kSignature);
  h->proxyPort = proxyPort;
  h->dataConnectionId = dataConnectionId;
  h->connectTimeout = kConnectTimeout;
  h->sendTimeout = kSendTimeout;
  h->receiveTimeout = kReceiveTimeout;
  h->connectCheckWaitMs = kConnectCheckWaitMs;
  h->readCheckWaitMs = kReadCheckWaitMs;
  h->socketLimit = positive(zdd_CfgGetMaxSockets(), 1);
  h->bufferSize = positive(zdd_CfgGetHttpBufferSize(), kDefaultBufferSize);
  h->keepAliveLimit = positive(zdd_CfgConst30(), kDefaultKeepAlive);
  // Both pools are sized from the limit read here, for example 16 transactions and 4 sockets for a
  // limit of 4. zdi_WPHTTPSetMaxSockets changes the limit later but not these sizes.
  if (zdi_CMemCreate(4 * h->socketLimit, sizeof(WPHTTPTransaction), &h->transactionPool) != 0) return fail();
  if (zdi_CMemCreate(h->socketLimit, sizeof(WPHTTPSocket), &h->socketPool) != 0) return fail();
  *outHandle = h;
  HTTP_TRACE(kSource, "zdi_WPHTTPInitialize: Return[%d]", 0);
  return 0;
}

int32_t zdi_WPHTTPCreateTransaction(WPHTTPHandle* h, const WPHTTPRequestDesc* desc) {
  HTTP_TRACE(kSource, "zdi_WPHTTPCreateTransaction");
  if (!h || !desc) return kWPHTTPBadArgument;
  if (!desc->url || !*desc->url) return kWPHTTPBadUrl;
  if (desc->method > kWPHTTPDelete) return kWPHTTPBadMethod;
  auto* t = static_cast<WPHTTPTransaction*>(zdi_CMemAlloc(h->transactionPool));
  if (!t) return kWPHTTPOutOfMemory;
  t->handle = h;
  t->requestId = desc->requestId;
  t->request = static_cast<WPHTTPRequestInfo*>(zdi_CUtilsMemAlloc(h->memory, 1, sizeof(WPHTTPRequestInfo)));
  t->response = static_cast<WPHTTPResponseInfo*>(zdi_CUtilsMemAlloc(h->memory, 1, sizeof(WPHTTPResponseInfo)));
  t->url = static_cast<WPHTTPUrl*>(zdi_CUtilsMemAlloc(h->memory, 1, sizeof(WPHTTPUrl)));
  int32_t st = 0;
  if (!t->request || !t->response || !t->url) {
    st = kWPHTTPOutOfMemory;
  } else {
    t->request->contentLength = desc->contentLength;
    // 0 would be a valid Content-Length, so "none" needs a value of its own.
    t->response->contentLength = -1;
    t->url->method = desc->method;
    t->url->headerKind = desc->headerKind;
    if (desc->contentLength > 0) t->url->bodyLength = desc->contentLength;
    st = splitUrl(h, t, desc->url);
  }
  if (st == 0) {
    t->url->url = httpDup(h, desc->url, static_cast<uint32_t>(strlen(desc->url)));
    if (!t->url->url) st = kWPHTTPOutOfMemory;
  }
  if (st == 0) {
    // Appending keeps the list in creation order. The transaction is linked before a socket is
    // assigned, so a failed assignment has to unlink it before it is freed below.
    WPHTTPTransaction** tail = &h->transactions;
    while (*tail) tail = &(*tail)->next;
    *tail = t;
    // Only plain http goes through the proxy; an https request connects to the host of its own
    // URL.
    const bool viaProxy = h->proxyHost && !t->https;
    st = httpAssignSocket(h, viaProxy ? h->proxyHost : t->url->host, viaProxy ? h->proxyPort : t->url->port, t);
    if (st != 0) unlinkMaster(h, t);
  }
  // A failed split arrives here unlinked and a failed assignment was unlinked above, so freeing
  // leaves no stale link.
  if (st != 0) httpFreeTransaction(h, t);
  HTTP_TRACE(kSource, "zdi_WPHTTPCreateTransaction: Return[%d]", st);
  return st;
}

int32_t zdi_WPHTTPSendData(WPHTTPHandle* h, uint32_t* outRequestId) {
  HTTP_TRACE(kSource, "zdi_WPHTTPSendData");
  if (!h) return kWPHTTPBadArgument;
  int32_t result = 0;
  WPHTTPTransaction* last = nullptr;
  // The next link is read first because serving may free the socket record. The first result other
  // than 0 ends the loop, and the remaining connections wait for the next call.
  for (WPHTTPSocket* s = h->sockets, *next; s && result == 0; s = next) {
    next = s->next;
    if (s->state == kWPHTTPStateReset) continue;
    WPHTTPTransaction* t = nullptr;
    if (s->queue && httpIsSendSide(s->queue->state)) {
      // The head of the queue goes first. On a persistent connection a later request may be sent
      // while earlier ones still wait for their response; on others the queue waits for its head.
      t = s->queue;
    } else if (s->persistent == 1) {
      for (WPHTTPTransaction* q = s->queue; q && !t; q = q->nextQueued)
        if (httpIsSendSide(q->state)) t = q;
    }
    if (!t) continue;
    s->current = t;
    last = t;
    // Two rounds let one call both finish connecting and send: round 1 returns 0 with connection
    // and transaction ready, round 2 sends. If either is not ready after round 1, the next call
    // carries on.
    for (int round = 1; round <= 2; ++round) {
      result = httpHandleSocketPool(h, s, t->state);
      if (result == kWPHTTPAborted || result == kWPHTTPSendFailed) {
        HTTP_TRACE(kSource, "zdi_WPHTTPSendData:Connection Abort [%d] by Server: RetVal[%d]", round, result);
        // Only a kept connection may have been closed by the server meanwhile; a fresh one that
        // fails is a failure of the request (a refused connect shows up here too).
        if (httpIsPersistent(s)) result = httpResetConnection(h, s);
        break;
      }
      // Just connected: the request goes out in the same call.
      if (result != 0 || s->state != kWPHTTPStateReady || round == 2) break;
      if (t->state != kWPHTTPStateReady) break;
    }
  }
  // As the loop stops at a result other than 0, the last transaction served is the one the result
  // belongs to. When nothing was served, the caller's variable is not written.
  if (last && outRequestId) {
    *outRequestId = last->requestId;
    HTTP_TRACE(kSource, "zdi_WPHTTPSendData: UserData Needed for Req[%d]", last->requestId);
  }
  HTTP_TRACE(kSource, "zdi_WPHTTPSendData: Return[%d]", result);
  return result;
}

int32_t zdi_WPHTTPSendMoreData(WPHTTPHandle* h, const uint8_t* data, uint32_t length, uint32_t requestId) {
  HTTP_TRACE(kSource, "zdi_WPHTTPSendMoreData: ReqId[%d], BufLen[%d]", requestId, length);
  if (!h) return kWPHTTPBadArgument;
  WPHTTPTransaction* t = nullptr;
  WPHTTPSocket* s = httpFindSocketOf(h, requestId, &t);
  if (!s) return kWPHTTPBadArgument;
  if (!t) return 0;
  if (!data && length) return kWPHTTPBadArgument;
  WPHTTPRequestInfo* r = t->request;
  // A piece while an earlier one is still partly unsent would reorder the body.
  if (r->pending) return kWPHTTPPartlySent;
  // A transaction whose text was not built yet has 0 for both counts, and the second test keeps it
  // from looking completely sent.
  if (r->bytesSent >= r->totalToSend && r->totalToSend > 0) return kWPHTTPBadArgument;
  t->state = kWPHTTPStateSendingBody;
  s->current = t;

  uint8_t* text = nullptr;
  const uint8_t* bytes = data;
  uint32_t toSend = length;
  // The first call sends the request text together with the first body piece, so both go out as
  // one buffer.
  if (r->bytesSent == 0) {
    if (length > t->url->bodyLength) return kWPHTTPBadArgument;
    // bodyLength holds the declared total but is lent to the formatter as the size of this piece.
    // With 1000 declared and a piece of 300 it reads 300 during the call and 1000 again
    // afterwards, also when formatting fails.
    const uint32_t declared = t->url->bodyLength;
    if (length > 0) {
      t->url->body = data;
      t->url->bodyLength = length;
    }
    int32_t st = httpFormatRequest(h, t, &text, &toSend);
    // The piece belongs to the caller, so the pointer must not outlive the call.
    t->url->body = nullptr;
    t->url->bodyLength = declared;
    if (st != 0) return st;
    bytes = text;
  } else if (r->bytesSent + length > r->totalToSend) {
    // More body than the Content-Length that went out would corrupt the next request.
    return kWPHTTPBadArgument;
  }

  uint32_t sent = 0;
  int32_t st = toSend ? httpSendLoop(s, bytes, toSend, &sent) : 0;
  // A send that would block is no failure: the bytes that did go out are counted below and the
  // rest is kept.
  if (st != 0 && st != kWPHTTPInProgress) {
    zdi_CUtilsMemFree(h->memory, text);
    HTTP_TRACE(kSource, "zdi_WPHTTPSendMoreData: Return[%d], SentBytes[%d]", st, sent);
    return st;
  }
  r->bytesSent += sent;
  if (st == 0) t->sendWaitStart = 0;
  // The total covers text and body. With 200 bytes of text and 1000 of body it is 1200: after a
  // first piece of 300 the count is 500 and more is wanted, after another 700 the request is sent.
  if (r->bytesSent >= r->totalToSend && st == 0) {
    t->state = kWPHTTPStateSent;
  } else if (sent < toSend) {
    int32_t kept = httpKeepPending(h, t, text, bytes, sent, toSend);
    // httpKeepPending has taken over the text, whatever it returned; clearing the pointer keeps
    // the free at the end from releasing it a second time.
    text = nullptr;
    if (kept != 0) st = kept;
    else st = st == kWPHTTPInProgress ? httpSendBlocked(h, t) : kWPHTTPPartlySent;
    // The unsent rest is stored by now, so a send still in progress is reported as partly sent:
    // the caller must not hand over the same piece again.
    if (st == kWPHTTPInProgress) st = kWPHTTPPartlySent;
  } else if (st == 0) {
    t->state = kWPHTTPStateBodyWanted;
    st = kWPHTTPNeedBodyData;
  }
  zdi_CUtilsMemFree(h->memory, text);
  HTTP_TRACE(kSource, "zdi_WPHTTPSendMoreData: Return[%d], SentBytes[%d]", st, sent);
  return st;
}

int32_t zdi_WPHTTPDataPoll(WPHTTPHandle* h, WPHTTPResponsePart* part) {
  if (!h || !part) return kWPHTTPBadArgument;
  // Cleared before anything else can return, so the part holds no stale pointers or ownership
  // flags even when nothing is delivered.
  memset(part, 0, sizeof *part);
  WPHTTPSocket* chosen = nullptr;
  // Connections with data already handed in come first, then the one with the marker, then the
  // first with a queue. The last step covers the time before a marker is set and after its holder
  // is gone.
  for (WPHTTPSocket* s = h->sockets; s && !chosen; s = s->next)
    if (s->pendingData) chosen = s;
  if (!chosen) {
    for (WPHTTPSocket* s = h->sockets; s && !chosen; s = s->next)
      if (s->queue && s->pollMarker) chosen = s;
  }
  if (!chosen) {
    for (WPHTTPSocket* s = h->sockets; s && !chosen; s = s->next)
      if (s->queue) chosen = s;
  }
  // Having nothing to poll is reported like having nothing yet, not as an error.
  if (!chosen) return kWPHTTPInProgress;

  // Serving may free the socket record, so the marker moves on before.
  WPHTTPSocket* next = passMarker(h, chosen);
  int32_t st = httpDataPoll(h, chosen, part);
  // A quiet connection does not use up the call: one more gets a turn, but no third, which bounds
  // the work of a tick.
  if (st == kWPHTTPInProgress && next && next != chosen) {
    // Serving the first connection may have freed this one, so its address is only compared with
    // the list until it is found there.
    bool alive = false;
    for (WPHTTPSocket* s = h->sockets; s; s = s->next) alive |= s == next;
    if (alive) {
      // Both connections have had their turn. With A, B and C all queued and the marker on A, A
      // and B are served and C has the marker for the next call.
      passMarker(h, next);
      memset(part, 0, sizeof *part);
      st = httpDataPoll(h, next, part);
    }
  }
  return st;
}

int32_t zdi_WPHTTPDeleteTransaction(WPHTTPHandle* h, uint32_t requestId) {
  HTTP_TRACE(kSource, "zdi_WPHTTPDeleteTransaction: ReqId[%d]", requestId);
  if (!h) return kWPHTTPBadArgument;
  WPHTTPTransaction* t = nullptr;
  WPHTTPSocket* s = httpFindSocketOf(h, requestId, &t);
  if (!s) {
    // Not (or no longer) on a connection: only the master record may be left.
    WPHTTPTransaction* m = httpFindMaster(h, requestId);
    if (m) {
      unlinkMaster(h, m);
      httpFreeTransaction(h, m);
    }
    // An unknown id also gives 0, so deleting a transaction twice does no harm.
    return 0;
  }
  // Taken now because the record is freed before the result is needed for the last time.
  const bool successful = t->state == kWPHTTPStateFinished && t->failure == 0;
  if (!successful) HTTP_ERROR(kSource, "Transaction Unsuccessful: State[%d]", t->state);

  // The queue and the handle's list hold the same record. It leaves the queue first, so that a
  // reset or restart below does not send it again.
  for (WPHTTPTransaction** p = &s->queue; *p; p = &(*p)->nextQueued) {
    if (*p == t) {
      *p = t->nextQueued;
      break;
    }
  }
  // Without this the connection would keep pointing to a record that is freed further down.
  if (s->current == t) s->current = s->queue;
  t->nextQueued = nullptr;
  if (!httpIsPersistent(s) && s->queue) {
    httpResetConnection(h, s);
  } else if (s->queue && !successful) {
    // A connection left in the middle of a response cannot carry the next one.
    httpRestartQueue(h, s);
  }
  WPHTTPTransaction* m = httpFindMaster(h, requestId);
  int32_t result = kWPHTTPBadArgument;
  if (m) {
    unlinkMaster(h, m);
    httpFreeTransaction(h, m);
    result = 0;
  }
  // The reset or restart above may have freed the connection, so it is looked for by address
  // before it is read.
  bool alive = false;
  for (WPHTTPSocket* x = h->sockets; x; x = x->next) alive |= x == s;
  if (alive && !s->queue) {
    // A connection is kept for reuse only if it is persistent, still open, not reset and its last
    // response was completed; otherwise unread bytes could be taken for the next answer.
    if (httpIsPersistent(s) && s->state != kWPHTTPStateReset && s->socketId >= 0 && successful) {
      s->state = kWPHTTPStateReady;
      s->idleSince = zdd_GetTimeSeconds();
      // A clock reading of 0 is stored as 1, so a connection kept idle does not carry 0 here.
      if (s->idleSince == 0) s->idleSince = 1;
      s->current = nullptr;
    } else {
      httpFreeSocket(h, s);
    }
  }
  return result;
}

int32_t zdi_WPHTTPDeInitialize(WPHTTPHandle* h) {
  HTTP_TRACE(kSource, "zdi_WPHTTPDeInitialize");
  if (!h) return kWPHTTPBadArgument;
  // Must come first: sockets and transactions go back to pools that are destroyed further down.
  zdi_WPHTTPCloseAllConnections(h);
  // Parameters come from the memory context, not from the node pool, so destroying the pool would
  // leak them. The walk reads the nodes and must therefore run before the pool and the arena go.
  auto freeParams = [h](CUtilsNVList* n) {
    for (; n; n = n->next) {
      for (HttpHeaderParam* p = n->params; p;) {
        HttpHeaderParam* next = p->next;
        zdi_CUtilsMemFree(h->memory, p);
        p = next;
      }
      // Credentials in the arena are wiped before the arena goes.
      if (n->name && strcasecmp(n->name, "Proxy-Authorization") == 0 && n->type == kNVTypeStr && n->value.str)
        httpWipe(n->value.str, static_cast<uint32_t>(strlen(n->value.str)));
    }
  };
  freeParams(h->sessionHead);
  for (uint32_t k = 0; k < kWPHTTPKindCount; ++k) freeParams(h->kindHead[k]);
  zdi_CMemDestroy(h->headerNodePool);
  zdi_CUtilsArenaDestroy(h->arena);
  zdi_CUtilsMemFree(h->memory, h->proxyHost);
  zdi_CMemDestroy(h->transactionPool);
  zdi_CMemDestroy(h->socketPool);
  while (h->nonces) {
    WPHTTPNonce* n = h->nonces;
    h->nonces = n->next;
    zdi_CUtilsMemFree(h->memory, n->nonce);
    zdi_CUtilsMemFree(h->memory, n->cnonce);
    zdi_CUtilsMemFree(h->memory, n);
  }
  MemContext* memory = h->memory;
  httpWipe(h->signature, sizeof h->signature);
  zdi_CUtilsMemFree(memory, h);
  return 0;
}

int32_t zdi_WPHTTPCloseAllConnections(WPHTTPHandle* h) {
  if (!h) return kWPHTTPBadArgument;
  // Ends only because httpFreeSocket takes the socket out of the handle's list. The handle itself
  // keeps its options and headers and can take new transactions.
  while (h->sockets) {
    WPHTTPSocket* s = h->sockets;
    // Queued records are the transactions of the handle's list: they are freed below.
    s->queue = nullptr;
    httpFreeSocket(h, s);
  }
  while (h->transactions) {
    WPHTTPTransaction* t = h->transactions;
    h->transactions = t->next;
    httpFreeTransaction(h, t);
  }
  return 0;
}

int32_t zdi_WPHTTPGetMaxRequests(WPHTTPHandle* h, uint32_t* outCount) {
  if (!h || !outCount) return kWPHTTPBadArgument;
  // One request per allowed socket and two more for each persistent connection: a limit of 4 with
  // two persistent ones gives 8.
  uint32_t n = h->socketLimit;
  for (WPHTTPSocket* s = h->sockets; s; s = s->next)
    if (s->persistent == 1) n += 2;
  *outCount = n;
  return 0;
}

int32_t zdi_WPHTTPSetNetworkDown(WPHTTPHandle* h, uint8_t flag) {
  if (!h) return kWPHTTPBadArgument;
  h->networkDown = flag;
  return 0;
}

int32_t zdi_WPHTTPHasPendingData(WPHTTPHandle* h, uint32_t requestId) {
  // The result is a yes or no rather than a status, so a missing handle answers no.
  if (!h) return 0;
  WPHTTPTransaction* t = nullptr;
  WPHTTPSocket* s = httpFindSocketOf(h, requestId, &t);
  // Pending data belongs to the connection, not to one request: every unfinished transaction
  // queued on it gets 1.
  return s && t->state != kWPHTTPStateFinished && s->pendingData ? 1 : 0;
}

int32_t zdi_WPHTTPGetProgress(WPHTTPHandle* h, uint32_t requestId, uint32_t* outSent, uint32_t* outReceived) {
  if (!h) return kWPHTTPBadArgument;
  WPHTTPTransaction* t = httpFindMaster(h, requestId);
  if (!t) return kWPHTTPBadArgument;
  // A count of 0 is not written, so the caller must preset both variables. The sent count includes
  // the request text, not just the body.
  if (outSent && t->request->bytesSent) *outSent = t->request->bytesSent;
  if (outReceived && t->response->receivedTotal) *outReceived = t->response->receivedTotal;
  return 0;
}

int32_t zdi_WPHTTPSetOption(WPHTTPHandle* h, int32_t option, uint32_t value) {
  if (!h) return kWPHTTPBadArgument;
  switch (option) {
    case kWPHTTPOptConnectTimeout: h->connectTimeout = value; return 0;
    case kWPHTTPOptSendTimeout: h->sendTimeout = value; return 0;
    case kWPHTTPOptReceiveTimeout: h->receiveTimeout = value; return 0;
    default: return kWPHTTPBadArgument;
  }
}

int32_t zdi_WPHTTPSetMaxSockets(WPHTTPHandle* h, uint32_t count) {
  if (!h || count == 0) return kWPHTTPBadArgument;
  // Nothing is closed here: connections already open stay, even when there are more of them than
  // the new limit.
  h->socketLimit = count;
  return 0;
}

int32_t zdi_WPHTTPOwnsSocket(WPHTTPHandle* h, int32_t socketId) {
  // Sockets without an open connection hold -1, so a negative id would otherwise match them.
  if (!h || socketId < 0) return 0;
  for (WPHTTPSocket* s = h->sockets; s; s = s->next)
    if (s->socketId == socketId) return 1;
  return 0;
}

int32_t zdi_WPHTTPSocketEvent(WPHTTPHandle* h, int32_t socketId, int32_t event, uint32_t* outRequestId) {
  if (!h) return kWPHTTPBadArgument;
  WPHTTPSocket* s = h->sockets;
  while (s && (socketId < 0 || s->socketId != socketId)) s = s->next;
  // The client may already have dropped the socket when its failure or close is announced, so that
  // is no error; other events need a known socket.
  if (!s) return event == kWPHTTPEventFailure || event == kWPHTTPEventClosed ? 0 : kWPHTTPBadArgument;
  if (event == kWPHTTPEventClosed) {
    // Without persistence the close itself can mark the end of the body. An empty record goes
    // behind the data already queued, so zdi_WPHTTPDataPoll picks this connection and meets the
    // end after the last bytes.
    if (!httpIsPersistent(s)) {
      auto* p = static_cast<WPHTTPPendingData*>(zdi_CUtilsMemAlloc(h->memory, 1, sizeof(WPHTTPPendingData)));
      if (!p) return kWPHTTPOutOfMemory;
      WPHTTPPendingData** tail = &s->pendingData;
      while (*tail) tail = &(*tail)->next;
      *tail = p;
    }
    s->state = kWPHTTPStateReset;
  } else if (event == kWPHTTPEventFailure) {
    for (WPHTTPTransaction* t = s->queue; t; t = t->nextQueued) {
      // A response that has begun and has no data left to process is ended here. If several
      // qualify, the id of the last one in the queue is returned.
      if (t->state == kWPHTTPStateReceiving && t->response->receivedTotal > 0 && !s->pendingData) {
        t->state = kWPHTTPStateFinished;
        if (outRequestId) *outRequestId = t->requestId;
      }
    }
    s->state = kWPHTTPStateConnectFailed;
  } else {
    WPHTTPTransaction* t = s->queue;
    for (; t; t = t->nextQueued) {
      uint32_t st = t->state;
      // Picks the first transaction that is still resolving, connecting, ready, failed to connect,
      // reset or sending its body. A new one counts only on a persistent connection; those waiting
      // for body data or already sent are passed over.
      if (st == 1 || st == 3 || st == 4 || st == 9 || st == 10 || st == 11 || (s->persistent == 1 && st == 0)) break;
    }
    if (t) {
      // Both states must be ready, because zdi_WPHTTPSendData checks the two before it sends in
      // the same call.
      t->state = kWPHTTPStateReady;
      s->state = kWPHTTPStateReady;
    } else {
      s->state = static_cast<uint32_t>(event);
    }
  }
  return 0;
}

int32_t zdi_WPHTTPSocketData(WPHTTPHandle* h, int32_t socketId, const uint8_t* data, uint32_t length) {
  if (!h) return kWPHTTPBadArgument;
  // Works in two ways: given bytes are copied, since the caller keeps its buffer; with a null
  // pointer the data is read from the socket, up to n bytes or one buffer size when n is 0.
  auto append = [h](WPHTTPSocket* s, const uint8_t* bytes, uint32_t n) -> int32_t {
    uint32_t size = n ? n : h->bufferSize;
    auto* p = static_cast<WPHTTPPendingData*>(zdi_CUtilsMemAlloc(h->memory, 1, sizeof(WPHTTPPendingData)));
    uint8_t* copy = static_cast<uint8_t*>(zdi_CUtilsMemAlloc(h->memory, size, 1));
    if (!p || !copy) {
      zdi_CUtilsMemFree(h->memory, p);
      zdi_CUtilsMemFree(h->memory, copy);
      return kWPHTTPOutOfMemory;
    }
    if (bytes) {
      memcpy(copy, bytes, n);
      p->length = n;
    } else {
      uint32_t got = 0;
      int32_t st = s->socketId >= 0 ? zdd_NetRecv(static_cast<zdd_Socket>(s->socketId), copy, size, &got)
                                    : kWPHTTPRecvFailed;
      // A failed read is treated like a close: the length becomes 0, the connection is marked
      // reset and an empty record is queued.
      if (st != 0 && st != kWPHTTPInProgress) got = 0;
      // Nothing has arrived yet. Queuing an empty record here would look like a close, so both
      // buffers are given back and the call succeeds.
      if (st == kWPHTTPInProgress) {
        zdi_CUtilsMemFree(h->memory, p);
        zdi_CUtilsMemFree(h->memory, copy);
        return 0;
      }
      if (got == 0) s->state = kWPHTTPStateReset;
      p->length = got;
    }
    p->data = copy;
    // Appending at the end keeps the bytes in the order in which they arrived.
    WPHTTPPendingData** tail = &s->pendingData;
    while (*tail) tail = &(*tail)->next;
    *tail = p;
    return 0;
  };
  // An id of -1 means no particular socket: every connection that waits for or receives a response
  // is read once, up to the first failure.
  if (socketId == -1) {
    for (WPHTTPSocket* s = h->sockets; s; s = s->next) {
      if (s->state != kWPHTTPStateSent && s->state != kWPHTTPStateReceiving) continue;
      int32_t st = append(s, nullptr, 0);
      if (st != 0) return st;
    }
    return 0;
  }
  WPHTTPSocket* s = h->sockets;
  while (s && s->socketId != socketId) s = s->next;
  if (!s) return kWPHTTPBadArgument;
  return append(s, data, length);
}

int32_t zdi_WPHTTPSetHostAddress(WPHTTPHandle* h, const char* hostName, const char* dotted, uint32_t* outRequestId) {
  if (!h || !hostName) return kWPHTTPBadArgument;
  WPHTTPSocket* s = h->sockets;
  while (s && !(s->state == kWPHTTPStateResolving && s->host && strcmp(s->host, hostName) == 0)) s = s->next;
  // The outcome is written to the connection and to its current transaction, so both must exist.
  if (!s || !s->current) return kWPHTTPBadArgument;
  if (outRequestId) *outRequestId = s->current->requestId;
  // No address means that the lookup failed.
  if (!dotted) {
    s->state = kWPHTTPStateResolveFailed;
    s->current->state = kWPHTTPStateResolveFailed;
    return kWPHTTPHostNotFound;
  }
  // The connect time starts here, so the time spent on the lookup does not count towards it.
  s->connectStart = zdd_GetTimeSeconds();
  int32_t st = s->socketId >= 0 ? zdd_NetConnect(static_cast<zdd_Socket>(s->socketId), dotted,
                                                 h->proxyHost ? h->proxyPort : s->port)
                                : kWPHTTPConnectFailed;
  if (st == 0 || st == kWPHTTPInProgress) {
    // A connect that completes at once skips the connecting state. Both outcomes return in
    // progress, as the request itself has yet to be sent by zdi_WPHTTPSendData.
    uint32_t state = st == 0 ? kWPHTTPStateReady : kWPHTTPStateConnecting;
    s->state = state;
    s->current->state = state;
    return kWPHTTPInProgress;
  }
  return st;
}

void zdi_WPHTTPFreePart(WPHTTPHandle* h, WPHTTPResponsePart* part) {
  if (!h || !part) return;
  zdi_CUtilsMemFree(h->memory, part->contentType);
  // Without the flag the bytes lie in a buffer that the client still uses, and freeing them here
  // would break its next read.
  if (part->bodyOwned) zdi_CUtilsMemFree(h->memory, const_cast<uint8_t*>(part->body));
  if (part->headerOwned) zdi_CUtilsMemFree(h->memory, const_cast<char*>(part->headerText));
  // Clearing pointers and flags keeps a second call from freeing the same buffers again; lengths
  // and status stay readable.
  part->contentType = nullptr;
  part->body = nullptr;
  part->headerText = nullptr;
  part->bodyOwned = part->headerOwned = 0;
}
