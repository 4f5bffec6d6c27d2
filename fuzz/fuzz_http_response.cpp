// Response reception of the HTTP client over arbitrary server bytes: heads split over reads,
// interim responses, the three body framings and surplus bytes handed to a pipelined second
// transaction. The bytes reach the client as received data of a connection (the event-driven
// entry point), cut into pieces, so no socket is involved.
//
// A response may follow at most 16 interim answers: a transaction that got a final response
// after more of them, or that took more than one beyond the bound, aborts.
//
// Input: a control byte (bit 0: the server closes after the bytes; bit 1: a second request is
// queued behind the first; bit 2: the first is a HEAD), a piece size, then the server's bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "zdi_wphttp.h"

namespace {

// An id no socket of the process can have: reads past the given bytes fail at once.
constexpr int32_t kFakeSocket = 0x7FFFFF00;
constexpr int kMaxPolls = 20000;
constexpr uint32_t kInterimMax = 16;

WPHTTPTransaction* Find(WPHTTPHandle* h, uint32_t requestId) {
  for (WPHTTPTransaction* t = h->sockets ? h->sockets->queue : nullptr; t; t = t->nextQueued)
    if (t->requestId == requestId) return t;
  return nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const bool close = data[0] & 1;
  const bool pipelined = data[0] & 2;
  const bool head = data[0] & 4;
  const uint32_t piece = data[1] ? data[1] : 1;
  data += 2;
  size -= 2;

  WPHTTPHandle* h = nullptr;
  if (zdi_WPHTTPInitialize(nullptr, 0, nullptr, 1, &h) != 0) return 0;
  zdi_WPHTTPSetMaxSockets(h, 1);
  WPHTTPRequestDesc a{"http://127.0.0.1:9/a", 0, 1, head ? kWPHTTPHead : kWPHTTPGet, kWPHTTPKindNone};
  WPHTTPRequestDesc b{"http://127.0.0.1:9/b", 0, 2, kWPHTTPGet, kWPHTTPKindNone};
  if (zdi_WPHTTPCreateTransaction(h, &a) == 0 && (!pipelined || zdi_WPHTTPCreateTransaction(h, &b) == 0)) {
    WPHTTPSocket* s = h->sockets;
    // As if both requests had gone out on an open connection.
    s->socketId = kFakeSocket;
    s->state = kWPHTTPStateReceiving;
    for (WPHTTPTransaction* t = s->queue; t; t = t->nextQueued) t->state = kWPHTTPStateSent;
    for (size_t at = 0; at < size; at += piece) {
      const uint32_t n = static_cast<uint32_t>(size - at < piece ? size - at : piece);
      zdi_WPHTTPSocketData(h, kFakeSocket, data + at, n);
    }
    // A close after a pipelined response would send the second request again on a new
    // connection; the fuzzer stays off the network.
    if (close && !pipelined) zdi_WPHTTPSocketEvent(h, kFakeSocket, kWPHTTPEventClosed, nullptr);
    int open = pipelined ? 2 : 1;
    // Polls while the client has bytes to work on: received data, or bytes handed over.
    auto work = [h] {
      if (!h->sockets) return false;
      if (h->sockets->pendingData) return true;
      for (WPHTTPTransaction* t = h->sockets->queue; t; t = t->nextQueued)
        if (t->response->preloaded) return true;
      return false;
    };
    for (int i = 0; i < kMaxPolls && open > 0 && work(); ++i) {
      WPHTTPResponsePart part{};
      int32_t st = zdi_WPHTTPDataPoll(h, &part);
      zdi_WPHTTPFreePart(h, &part);
      for (WPHTTPTransaction* t = h->sockets ? h->sockets->queue : nullptr; t; t = t->nextQueued)
        if (t->interimCount > kInterimMax + 1) abort();
      if (st == 0) {
        if (const WPHTTPTransaction* t = Find(h, part.requestId); t && t->interimCount > kInterimMax) abort();
      }
      if (st == 0 || st == kWPHTTPDoneMorePending) {
        --open;
      } else if (st != kWPHTTPMoreBody && st != kWPHTTPNeedMore && st != kWPHTTPInProgress) {
        break;
      }
    }
    if (h->sockets) h->sockets->socketId = -1;
  }
  zdi_WPHTTPDeInitialize(h);
  return 0;
}
