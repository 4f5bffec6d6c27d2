// Response reception: the per-connection poll, reading into a transaction's receive buffer with
// its waits and time-outs, the response head (kept over between reads while incomplete), the
// three ways a body ends, interim 1xx responses (at most 16 of them) and the bytes of the next response that arrive
// with the end of this one.
//
// Each transaction has one receive buffer, reused for every read. A poll reads what is there
// (or takes bytes handed over by the previous response on the connection), puts any bytes kept
// from the last read in front, and processes the buffer:
// - until the head is complete, the whole buffer is kept as saved bytes and more is wanted; the
//   head is bounded (64 KiB), so saved bytes cannot grow without end;
// - the first complete head gives the status, the header text, the content type and length, the
//   framing (chunked wins over Content-Length) and the persistence of the connection;
// - after the head, every buffer is body: counted against the expected total, decoded chunk by
//   chunk (an incomplete size line or a last chunk still waiting for its trailer is kept for
//   the next read), or taken as it comes until the server closes the connection.
// Bytes beyond the end of a response on a persistent connection are handed to the next queued
// transaction, which processes them without reading.
//
// A connection that closes before a response is complete fails the response (it is never
// reported as done); a kept connection that the server closed before answering carries the
// request again on a new connection, except a request with a body, which is never sent twice.
#include <strings.h>

#include <cstring>

#include "http_client.h"
#include "mime_msg.h"
#include "zdd_netapi.h"

namespace {

const char kRecv[] = "http_recv";
// Result of a processed interim (1xx) response: nothing is delivered.
constexpr int32_t kInterim = 1;
// The shortest buffer that can hold a complete status line and the blank line after it.
constexpr uint32_t kShortestHead = 14;
constexpr uint32_t kStatusNoContent = 204;
constexpr uint32_t kStatusNotModified = 304;
constexpr uint32_t kStatusSwitching = 101;
// The most interim answers taken before the final one; the next fails the response, so a
// server cannot keep a request alive with them.
constexpr uint32_t kInterimMax = 16;
// A Content-Length larger than this is refused: the counts of a response are 32-bit.
constexpr uint64_t kContentLengthMax = 0x7FFFFFFF - kMimeHeadMax;

bool bodyExpected(const WPHTTPTransaction* t, uint32_t status) {
  return t->url->method != kWPHTTPHead && status != kStatusNoContent && status != kStatusNotModified;
}

bool isInterim(uint32_t status) { return status >= 100 && status < 200 && status != kStatusSwitching; }

bool lastTokenIsChunked(const char* v) {
  const char* end = v + strlen(v);
  while (end > v && (end[-1] == ' ' || end[-1] == '\t')) --end;
  const char* start = end;
  while (start > v && start[-1] != ',') --start;
  while (start < end && (*start == ' ' || *start == '\t')) ++start;
  return end - start == 7 && strncasecmp(start, "chunked", 7) == 0;
}

// A Content-Length value: digits only (repeated equal values, as joined by the lookup, are
// accepted); anything else leaves the framing unknown and fails the response.
bool parseContentLength(const char* v, int32_t* out) {
  int64_t first = -1;
  const char* p = v;
  for (;;) {
    while (*p == ' ' || *p == '\t') ++p;
    uint64_t n = 0;
    const char* digits = p;
    while (*p >= '0' && *p <= '9') {
      n = n * 10 + static_cast<uint64_t>(*p++ - '0');
      if (n > kContentLengthMax) return false;
    }
    if (p == digits) return false;
    if (first >= 0 && static_cast<int64_t>(n) != first) return false;
    first = static_cast<int64_t>(n);
    while (*p == ' ' || *p == '\t') ++p;
    if (*p == 0) break;
    if (*p++ != ',') return false;
  }
  *out = static_cast<int32_t>(first);
  return true;
}

int32_t timedWait(WPHTTPHandle* h, WPHTTPTransaction* t) {
  return httpTimedWait(&t->receiveWaitStart, &t->receiveLimit, h->receiveTimeout);
}

int32_t readDataFromSocket(WPHTTPHandle* h, WPHTTPSocket* s, WPHTTPTransaction* t) {
  HTTP_TRACE(kRecv, "httpReadDataFromSocket: SocketID[%d], ReqID[%d]", s->socketId, t->requestId);
  WPHTTPResponseInfo* ri = t->response;
  if (!ri->buffer) {
    ri->buffer = static_cast<uint8_t*>(zdi_CUtilsMemAlloc(h->memory, h->bufferSize + 1, 1));
    if (!ri->buffer) return kWPHTTPOutOfMemory;
    ri->capacity = h->bufferSize;
  }
  ri->length = 0;
  int32_t st = 0;
  if (s->pendingData) {
    WPHTTPPendingData* p = s->pendingData;
    uint32_t n = p->length - p->offset;
    if (n > ri->capacity) n = ri->capacity;
    if (n) memcpy(ri->buffer, p->data + p->offset, n);
    p->offset += n;
    ri->length = n;
    if (p->offset >= p->length) {
      s->pendingData = p->next;
      zdi_CUtilsMemFree(h->memory, p->data);
      zdi_CUtilsMemFree(h->memory, p);
    }
  } else if (h->networkDown) {
    st = kWPHTTPRecvFailed;
  } else if (s->socketId < 0) {
    st = kWPHTTPAborted;
  } else {
    st = zdd_NetSelect(static_cast<zdd_Socket>(s->socketId), ZDD_NET_SELECT_READ,
                       static_cast<int32_t>(h->readCheckWaitMs));
    if (st == ZDD_NET_NOT_READY) {
      HTTP_TRACE(kRecv, "httpReadDataFromSocket: Socket Not Ready");
      st = timedWait(h, t);
    } else if (st == 0) {
      uint32_t got = 0;
      st = zdd_NetRecv(static_cast<zdd_Socket>(s->socketId), ri->buffer, ri->capacity, &got);
      if (st == 0) ri->length = got;
      else if (st == kWPHTTPInProgress) st = timedWait(h, t);
    }
  }
  HTTP_TRACE(kRecv, "httpReadDataFromSocket: BufLen[%d], RetVal[%d]", ri->length, st);
  return st;
}

void finishWithFailure(WPHTTPTransaction* t, int32_t failure) {
  t->state = kWPHTTPStateFinished;
  t->failure = failure;
  t->failureReported = 1;
}

// The response is complete by its framing: a close-delimited body, or every byte counted.
bool completeAtClose(const WPHTTPTransaction* t) {
  const WPHTTPResponseInfo* ri = t->response;
  if (!t->headersDone || t->chunked || t->saved) return false;
  return ri->expectedTotal == -1 || ri->receivedTotal >= static_cast<uint32_t>(ri->expectedTotal);
}

// The server closed the connection (or nothing more can come on it).
int32_t processClosed(WPHTTPHandle* h, WPHTTPSocket* s, WPHTTPTransaction* t) {
  const bool wasKept = httpIsPersistent(s);
  s->persistent = 0;
  s->keptAlive = 0;
  const bool anything = t->response->receivedTotal != 0 || t->saved || t->headersDone;
  if (anything) {
    if (!completeAtClose(t)) {
      HTTP_TRACE(kRecv, "httpProcessBuffer: Connection closed in the middle of the response");
      finishWithFailure(t, kWPHTTPAborted);
      return kWPHTTPAborted;
    }
    t->state = kWPHTTPStateFinished;
    // The others cannot come on this connection any more.
    if (t->nextQueued) httpRestartQueue(h, s);
    return 0;
  }
  if (!wasKept || httpIsBodyMethod(t->url->method)) {
    // A fresh connection closed without an answer, or a request whose body went out: either way
    // sending it again is not ours to decide.
    finishWithFailure(t, kWPHTTPAborted);
    return kWPHTTPAborted;
  }
  // A kept connection that the server had closed meanwhile: the request goes out again on a
  // new connection.
  return httpResetConnection(h, s);
}

void copyBufferToNextTransaction(WPHTTPHandle* h, WPHTTPTransaction* t, uint32_t n) {
  WPHTTPTransaction* next = t->nextQueued;
  WPHTTPResponseInfo* ri = t->response;
  if (!next || n == 0 || n > ri->length) return;
  const uint8_t* bytes = ri->buffer + ri->length - n;
  const uint32_t probe = n < 4 ? n : 4;
  if (memcmp(bytes, "HTTP", probe) != 0) {
    HTTP_TRACE(kRecv, "httpCopyBufferToNextTransaction: Server gave extra bytes[%d]", n);
    return;
  }
  WPHTTPResponseInfo* nri = next->response;
  auto* buffer = static_cast<uint8_t*>(zdi_CUtilsMemAlloc(h->memory, h->bufferSize + n + 1, 1));
  if (!buffer) return;
  memcpy(buffer, bytes, n);
  zdi_CUtilsMemFree(h->memory, nri->buffer);
  nri->buffer = buffer;
  nri->capacity = h->bufferSize + n;
  nri->length = n;
  nri->preloaded = 1;
  ri->preloaded = 0;
  HTTP_TRACE(kRecv, "httpCopyBufferToNextTransaction: Data For Next Request: BufLen[%d]", n);
}

// Parses the head, or counts a buffer of a continuing body. Fills the part; kMimeHeadIncomplete
// when the head has not ended yet, kInterim for a 1xx response.
int32_t parseResponseHead(WPHTTPHandle* h, WPHTTPSocket* s, WPHTTPTransaction* t, WPHTTPResponsePart* part,
                          uint32_t prepended) {
  WPHTTPResponseInfo* ri = t->response;
  const char* buffer = reinterpret_cast<const char*>(ri->buffer);
  if (ri->expectedTotal != 0) {
    part->body = ri->buffer;
    part->bodyLength = ri->length;
    ri->receivedTotal += ri->length - prepended;
  } else {
    if (ri->length < kShortestHead) {
      return memcmp(buffer, "HTTP/1.", ri->length < 7 ? ri->length : 7) == 0 ? kMimeHeadIncomplete : kWPHTTPNotHttp;
    }
    const char* header = nullptr;
    const char* body = nullptr;
    uint32_t headerLength = 0, bodyLength = 0, status = 0;
    int32_t st = mimeSplitHttpResponse(buffer, ri->length, &header, &headerLength, &body, &bodyLength, &status);
    if (st == kMimeNeedMore) st = kMimeHeadIncomplete;
    if (st != 0) return st;
    part->status = status;
    if (isInterim(status)) {
      if (++t->interimCount > kInterimMax) return kWPHTTPNotHttp;
      if (bodyLength) {
        auto* rest = static_cast<uint8_t*>(zdi_CUtilsMemAlloc(h->memory, ri->capacity + 1, 1));
        if (!rest) return kWPHTTPOutOfMemory;
        memcpy(rest, body, bodyLength);
        zdi_CUtilsMemFree(h->memory, ri->buffer);
        ri->buffer = rest;
        ri->length = bodyLength;
        ri->preloaded = 1;
      }
      return kInterim;
    }
    part->headerText = header;
    part->headerLength = headerLength;
    part->body = reinterpret_cast<const uint8_t*>(body);
    part->bodyLength = bodyLength;
    ri->receivedTotal = ri->length;
    if (headerLength) {
      st = mimeGetHeaderValue(h->memory, header, headerLength, "Content-Type", &part->contentType);
      if (st != 0) return st;
    }
    const uint32_t headBytes = ri->length - bodyLength;
    if (!bodyExpected(t, status)) {
      ri->contentLength = -1;
      ri->expectedTotal = static_cast<int32_t>(headBytes);
    } else {
      char* te = nullptr;
      if (headerLength) {
        st = mimeGetHeaderValue(h->memory, header, headerLength, "Transfer-Encoding", &te);
        if (st != 0) return st;
      }
      const bool chunked = te && lastTokenIsChunked(te);
      zdi_CUtilsMemFree(h->memory, te);
      char* cl = nullptr;
      if (!chunked && headerLength) {
        st = mimeGetHeaderValue(h->memory, header, headerLength, "Content-Length", &cl);
        if (st != 0) return st;
      }
      if (chunked) {
        t->chunked = 1;
        ri->contentLength = -1;
        ri->expectedTotal = -1;
      } else if (cl) {
        int32_t n = 0;
        const bool ok = parseContentLength(cl, &n);
        zdi_CUtilsMemFree(h->memory, cl);
        if (!ok) return kWPHTTPNotHttp;
        ri->contentLength = n;
        ri->expectedTotal = static_cast<int32_t>(headBytes) + n;
      } else {
        ri->contentLength = -1;
        ri->expectedTotal = -1;
      }
    }
    (void)s;
  }
  if (bodyExpected(t, t->headersDone ? t->savedStatus : part->status) && !t->chunked) {
    const bool reached = ri->expectedTotal > 0 && ri->receivedTotal >= static_cast<uint32_t>(ri->expectedTotal);
    if (!reached) return kWPHTTPMoreBody;
  }
  return 0;
}

int32_t processBuffer(WPHTTPHandle* h, WPHTTPSocket* s, WPHTTPTransaction* t, WPHTTPResponsePart* part) {
  WPHTTPResponseInfo* ri = t->response;
  HTTP_TRACE(kRecv, "httpProcessBuffer: BufLen[%d]", ri->length);
  ri->preloaded = 0;
  if (ri->length == 0) return processClosed(h, s, t);

  t->receiveWaitStart = 0;
  uint32_t prepended = 0;
  if (t->saved) {
    const uint32_t total = t->savedLength + ri->length;
    auto* joined = static_cast<uint8_t*>(zdi_CUtilsMemAlloc(h->memory, h->bufferSize + total + 1, 1));
    if (!joined) return kWPHTTPOutOfMemory;
    memcpy(joined, t->saved, t->savedLength);
    memcpy(joined + t->savedLength, ri->buffer, ri->length);
    zdi_CUtilsMemFree(h->memory, ri->buffer);
    zdi_CUtilsMemFree(h->memory, t->saved);
    prepended = t->savedLength;
    t->saved = nullptr;
    t->savedLength = 0;
    ri->buffer = joined;
    ri->length = total;
    ri->capacity = h->bufferSize + total;
  }

  int32_t st = parseResponseHead(h, s, t, part, prepended);
  if (st == kInterim || st == kWPHTTPNotHttp || st == kWPHTTPOutOfMemory) return st;
  if (st != kMimeHeadIncomplete && !t->headersDone) {
    t->savedStatus = part->status;
    int32_t ps = httpDecidePersistence(h, s, t, reinterpret_cast<const char*>(ri->buffer), part->headerText,
                                       part->headerLength);
    if (ps != 0) return ps;
    // A body without framing ends only when the connection does.
    if (ri->expectedTotal == -1 && !t->chunked) {
      s->persistent = 0;
      s->keptAlive = 0;
    }
    part->contentLength = ri->contentLength > 0 ? static_cast<uint32_t>(ri->contentLength) : 0;
    t->headersDone = 1;
  }
  if (st == kWPHTTPMoreBody) {
    if (!t->chunked) t->state = kWPHTTPStateReceiving;
    return st;
  }
  if (st == kMimeHeadIncomplete) {
    HTTP_TRACE(kRecv, "httpProcessBuffer: Partial Headers");
    if (ri->length > kMimeHeadMax) return kMimeTooLarge;
    t->saved = static_cast<uint8_t*>(zdi_CUtilsMemAlloc(h->memory, ri->length, 1));
    if (!t->saved) return kWPHTTPOutOfMemory;
    memcpy(t->saved, ri->buffer, ri->length);
    t->savedLength = ri->length;
    HTTP_TRACE(kRecv, "httpCopyToTempBuf: Partial Headers");
    return kWPHTTPNeedMore;
  }
  if (st != 0) return st;

  const bool withBody = bodyExpected(t, t->savedStatus);
  uint32_t surplus = 0;
  if (t->chunked) {
    HTTP_TRACE(kRecv, "httpProcessBuffer: Transfer-Encoding: Chunked Data");
    uint8_t* decoded = nullptr;
    uint8_t* tail = nullptr;
    uint32_t decodedLength = 0, tailLength = 0;
    int32_t remaining = t->surplus;
    st = mimeDecodeChunked(part->body, part->bodyLength, h->memory, &remaining, &decoded, &decodedLength, &tail,
                           &tailLength);
    if (st != 0 && st != kMimeNeedMore) return st;
    t->surplus = remaining;
    part->body = decoded;
    part->bodyLength = decodedLength;
    part->bodyOwned = decoded ? 1 : 0;
    if (st == kMimeNeedMore) {
      t->state = kWPHTTPStateReceiving;
      if (tail) {
        t->saved = tail;
        t->savedLength = tailLength;
        HTTP_TRACE(kRecv, "httpProcessBuffer: TempBufLen[%d]", tailLength);
      }
      return kWPHTTPNeedMore;
    }
    surplus = tailLength;
  } else if (withBody) {
    surplus = ri->receivedTotal - static_cast<uint32_t>(ri->expectedTotal);
    part->bodyLength = surplus <= part->bodyLength ? part->bodyLength - surplus : 0;
  } else {
    // No body belongs to this response: what follows its head is the next one.
    surplus = part->bodyLength;
    part->body = nullptr;
    part->bodyLength = 0;
  }
  if (part->bodyLength == 0 && !part->bodyOwned) part->body = nullptr;
  t->surplus = static_cast<int32_t>(surplus);
  t->state = kWPHTTPStateFinished;
  if (surplus > 0 && httpIsPersistent(s) && t->nextQueued) {
    copyBufferToNextTransaction(h, t, surplus);
    return kWPHTTPDoneMorePending;
  }
  if (surplus > 0) HTTP_TRACE(kRecv, "httpCopyBufferToNextTransaction: Server gave extra bytes[%d]", surplus);
  return 0;
}

int32_t getResponse(WPHTTPHandle* h, WPHTTPSocket* s, WPHTTPTransaction* t, WPHTTPResponsePart* part) {
  HTTP_TRACE(kRecv, "httpGetResponse: SocketID[%d], ReqID[%d]", s->socketId, t->requestId);
  WPHTTPResponseInfo* ri = t->response;
  int32_t st = 0;
  bool process = true;
  if (!ri->preloaded) {
    st = readDataFromSocket(h, s, t);
    // A reset counts as a close when nothing of the response has come yet.
    const bool nothingYet = ri->receivedTotal == 0 && !t->saved && !h->networkDown;
    if (st == kWPHTTPAborted || (nothingYet && (st == kWPHTTPRecvFailed || st == ZDD_NET_NOT_CONNECTED))) {
      if (ri->buffer) ri->length = 0;
      if (!ri->buffer) {
        ri->buffer = static_cast<uint8_t*>(zdi_CUtilsMemAlloc(h->memory, h->bufferSize + 1, 1));
        ri->capacity = h->bufferSize;
        if (!ri->buffer) st = kWPHTTPOutOfMemory;
      }
      if (ri->buffer) st = 0;
    }
    process = st == 0;
  }
  if (process) st = processBuffer(h, s, t, part);
  if (st == kInterim) {
    HTTP_TRACE(kRecv, "httpGetResponse: 100 Continue Status");
    zdi_CUtilsMemFree(h->memory, part->contentType);
    memset(part, 0, sizeof *part);
    part->requestId = t->requestId;
    st = kWPHTTPInProgress;
  } else if (st != 0 && st != kWPHTTPInProgress && st != kWPHTTPMoreBody && st != kWPHTTPDoneMorePending &&
             st != kWPHTTPNeedMore) {
    HTTP_TRACE(kRecv, "httpGetResponse: Fail->RetVal[%d]", st);
    // Nothing of a failed response is handed out (the receiver drops the part unread).
    zdi_WPHTTPFreePart(h, part);
    memset(part, 0, sizeof *part);
    part->requestId = t->requestId;
    zdi_CUtilsMemFree(h->memory, ri->buffer);
    ri->buffer = nullptr;
    ri->length = 0;
  } else if (st == 0 && httpAnyOtherActive(h, t)) {
    st = kWPHTTPDoneMorePending;
  }
  HTTP_TRACE(kRecv, "httpGetResponse: RetVal[%d]", st);
  return st;
}

}  // namespace

int32_t httpDataPoll(WPHTTPHandle* h, WPHTTPSocket* s, WPHTTPResponsePart* part) {
  HTTP_TRACE(kRecv, "httpDataPoll");
  // A failure decided while another transaction was served is reported first.
  for (WPHTTPTransaction* t = s->queue; t; t = t->nextQueued) {
    if (t->failure && !t->failureReported) {
      t->failureReported = 1;
      part->requestId = t->requestId;
      return t->failure;
    }
  }
  WPHTTPTransaction* t = s->queue;
  while (t && (t->state == kWPHTTPStateSendingBody || t->state == kWPHTTPStateBodyWanted ||
               t->state == kWPHTTPStateFinished))
    t = t->nextQueued;
  if (!t) return kWPHTTPInProgress;
  s->current = t;
  part->requestId = t->requestId;
  int32_t st;
  if (!s->pendingData && s->state == kWPHTTPStateReset) {
    HTTP_TRACE(kRecv, "httpDataPoll: Connection Abort by Server");
    if (t->response->receivedTotal < static_cast<uint32_t>(t->response->expectedTotal) || t->saved) {
      finishWithFailure(t, kWPHTTPAborted);
      httpRestartQueue(h, s);
      st = kWPHTTPAborted;
    } else {
      st = httpResetConnection(h, s);
    }
  } else if (httpIsSendSide(t->state) && t->state != kWPHTTPStateSendingBody) {
    HTTP_TRACE(kRecv, "httpDataPoll: Sending Request");
    const bool kept = httpIsPersistent(s);
    st = httpHandleSocketPool(h, s, t->state);
    if (st == 0 && s->state == kWPHTTPStateReady) st = httpHandleSocketPool(h, s, t->state);
    if (st == kWPHTTPSendFailed || st == kWPHTTPAborted) {
      HTTP_TRACE(kRecv, "httpDataPoll: Connection Abort by Server: RetVal[%d]", st);
      if (kept) st = httpResetConnection(h, s);
    } else if (st == 0) {
      st = kWPHTTPInProgress;
    }
  } else {
    st = getResponse(h, s, t, part);
  }
  HTTP_TRACE(kRecv, "httpDataPoll: RetVal[%d]", st);
  return st;
}
