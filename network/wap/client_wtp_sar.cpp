// WTP segmentation and reassembly, both directions.
//
// Sending: a message longer than one datagram goes as an Invoke (PSN 0) and Segmented Invokes,
// two packets to a group; the packet that ends a group carries GTR, the last one TTR. After a
// group the send returns "waiting for the group acknowledgement" and the caller continues it on
// a later poll; the continuation reads the gateway's Ack (whose PSN TPI must name the group's
// last packet), resends what a NACK lists, or resends the group's last packet on the timer.
//
// Receiving: a Result with TTR 0 starts a reassembly; Segmented Results join it in PSN order
// (duplicates dropped). At the end of each group (GTR or TTR seen) the list is searched for
// gaps: gaps are asked for again with one NACK listing exactly the missing PSNs; a complete group
// is delivered and acknowledged with the PSN of its last packet. Delivery either appends to the
// caller's buffer, or, with a response callback, hands the reply up piece by piece: the first
// piece once the WSP status and headers are covered, then one queued piece per poll.
#include <cstdlib>
#include <cstring>

#include "wap_stack.h"
#include "zdd_timerapi.h"

namespace {

constexpr std::uint8_t kSegInvoke = 5 << 3;
constexpr std::uint8_t kInvoke = 1 << 3;
constexpr std::uint8_t kNack = 7 << 3;
constexpr std::uint8_t kAckWithTpi = 0x80 | (3 << 3);
constexpr std::uint8_t kPsnTpi = (3 << 3) | 1;  // identity 3, short form, one byte
constexpr std::uint8_t kFlagRid = 0x01;
constexpr std::uint8_t kFlagTtr = 0x02;
constexpr std::uint8_t kFlagGtr = 0x04;
constexpr std::uint8_t kUserRequest = 0xEA;
constexpr std::uint8_t kProviderNoResources = 9;
// Pause after the first packet of a segmented send, so the gateway sets up its reassembly.
constexpr std::uint32_t kFirstPacketPauseMs = 100;
constexpr std::uint32_t kPsnCount = 256;

std::uint32_t payloadSize(const WspClient* c) { return c->sendSize - kWtpSegmentReserve; }

// Inserts in ascending PSN order; a PSN already present is dropped. false: out of memory.
bool insertSegment(WtpSegment** list, std::uint8_t psn, const std::uint8_t* data,
                   std::uint32_t length) {
  WtpSegment** at = list;
  while (*at != nullptr && (*at)->psn < psn) at = &(*at)->next;
  if (*at != nullptr && (*at)->psn == psn) return true;
  auto* s = static_cast<WtpSegment*>(std::calloc(1, sizeof(WtpSegment)));
  auto* copy = static_cast<std::uint8_t*>(std::malloc(length > 0 ? length : 1));
  if (s == nullptr || copy == nullptr) {
    std::free(s);
    std::free(copy);
    return false;
  }
  if (length > 0) std::memcpy(copy, data, length);
  s->psn = psn;
  s->length = length;
  s->data = copy;
  s->next = *at;
  *at = s;
  return true;
}

WtpSegment* findSegment(WtpSegment* list, std::uint32_t psn) {
  for (; list != nullptr; list = list->next) {
    if (list->psn == psn) return list;
  }
  return nullptr;
}

// Gaps between the next expected PSN and the largest one held; none: next expected moves on.
std::uint32_t findMissing(WtpSegment* list, std::uint8_t missing[kPsnCount],
                          std::uint8_t* nextExpected) {
  if (list == nullptr) return 0;
  std::uint32_t top = 0;
  for (WtpSegment* s = list; s != nullptr; s = s->next) top = s->psn;
  if (*nextExpected > top) return 0;
  std::uint32_t n = 0;
  for (std::uint32_t p = *nextExpected; p <= top; ++p) {
    if (findSegment(list, p) == nullptr) missing[n++] = static_cast<std::uint8_t>(p);
  }
  if (n == 0) *nextExpected = static_cast<std::uint8_t>(top + 1);
  return n;
}

std::int32_t sendAckPsn(WspClient* c, std::uint8_t rid) {
  const std::uint8_t psn = static_cast<std::uint8_t>(c->nextExpectedPsn - 1);
  const std::uint8_t ack[5] = {static_cast<std::uint8_t>(kAckWithTpi | rid),
                               static_cast<std::uint8_t>(c->slot.tid >> 8),
                               static_cast<std::uint8_t>(c->slot.tid), kPsnTpi, psn};
  return wdpSend(c, ack, sizeof ack);
}

std::int32_t sendNack(WspClient* c, const std::uint8_t* missing, std::uint32_t n) {
  std::uint8_t nack[4 + kPsnCount];
  nack[0] = kNack;
  nack[1] = static_cast<std::uint8_t>(c->slot.tid >> 8);
  nack[2] = static_cast<std::uint8_t>(c->slot.tid);
  nack[3] = static_cast<std::uint8_t>(n);
  std::memcpy(nack + 4, missing, n);
  return wdpSend(c, nack, 4 + n);
}

// Resends one stored packet (psn >= 0) or all of them (psn < 0) with the RID bit set.
std::int32_t resendSegments(WspClient* c, std::int32_t psn) {
  for (WtpSegment* s = c->sentSegments; s != nullptr; s = s->next) {
    if (psn >= 0 && s->psn != psn) continue;
    s->data[0] |= kFlagRid;
    if (wdpSend(c, s->data, s->length) != 0) {
      wtpFreeSlot(c, 0);
      return WSP_ERR_ABORT_OTHER;
    }
    c->stats.retransmissions++;
  }
  c->slot.lastSend = wtpNowSeconds();
  return 0;
}

WtpSegment* lastSent(WspClient* c) {
  WtpSegment* s = c->sentSegments;
  while (s != nullptr && s->next != nullptr) s = s->next;
  return s;
}

void endSegmentedSend(WspClient* c) {
  c->segmentedSend = 0;
  c->groupAckWait = 0;
  wspFreeSegments(&c->sentSegments);
}

// Reads the gateway's answer to a finished group.
std::int32_t waitGroupAck(WspClient* c) {
  WtpSegment* last = lastSent(c);
  std::uint32_t got = 0;
  const std::int32_t rc = wdpReceive(c, c->datagram, c->receiveSize, &got);
  if (rc == 0) {
    if (c->slotsInUse == 0 || wdpGetTid(c->datagram, got) != c->slot.tid) return WSP_WAIT_GROUP_ACK;
    const std::uint8_t type = (c->datagram[0] >> 3) & 0x0F;
    if (type == 3) {
      WtpTpis t;
      if (!wtpReadTpis(c->datagram, got, 3, &t) || (t.seen & kWtpTpiSeenPsn) == 0) {
        return WSP_ERR_ACK_WITHOUT_PSN;
      }
      if (last != nullptr && t.psn == last->psn) {
        c->slot.retries = 0;
        return 0;
      }
    } else if (type == 4) {
      c->stats.abortsReceived++;
      wtpFreeSlot(c, 0);
      endSegmentedSend(c);
      return wtpAbortCode(got >= 4 ? c->datagram[3] : 0);
    } else if (type == 7) {
      return wtpHandleNack(c, c->datagram, got, WSP_WAIT_GROUP_ACK);
    } else {
      return ZDD_ERR_BAD_ARGUMENT;
    }
  } else if (rc != ZDD_NET_WOULD_BLOCK) {
    return rc == WSP_ERR_WDP_OFF ? rc : WSP_ERR_RECEIVE;
  }
  const std::uint32_t now = wtpNowSeconds();
  if (now - c->slot.lastSend < c->retryInterval) return WSP_WAIT_GROUP_ACK;
  if (c->slot.retries < c->maxRetries && last != nullptr) {
    c->slot.retries++;
    const std::int32_t r = resendSegments(c, last->psn);
    return r != 0 ? r : WSP_WAIT_GROUP_ACK;
  }
  wtpFreeSlot(c, 0);
  endSegmentedSend(c);
  return WSP_ERR_GAVE_UP;
}

// Fills one packet's data: remaining PDU bytes first, then body bytes, up to `room`.
std::int32_t fillData(WspClient* c, std::uint8_t* out, std::uint32_t room, std::uint32_t* used) {
  std::uint32_t n = 0;
  if (c->pduBytesRemaining > 0) {
    n = c->pduBytesRemaining < room ? c->pduBytesRemaining : room;
    std::memcpy(out, c->pduBuffer + (c->wspPduLength - c->pduBytesRemaining), n);
    c->pduBytesRemaining -= n;
  }
  const std::uint32_t bodyLeft = c->userDataSent < c->userDataLength ? c->userDataLength - c->userDataSent : 0;
  const std::uint32_t body = bodyLeft < room - n ? bodyLeft : room - n;
  const std::int32_t rc = wtpPullUserData(c, out + n, body);
  if (rc != 0) return rc;
  *used = n + body;
  c->sduBytesSent += *used;
  return 0;
}

std::int32_t sendAndKeep(WspClient* c, std::uint32_t size, std::uint8_t psn) {
  if (!insertSegment(&c->sentSegments, psn, c->datagram, size)) return ZDD_ERR_OUT_OF_MEMORY;
  if (wdpSend(c, c->datagram, size) != 0) {
    wtpFreeSlot(c, 0);
    endSegmentedSend(c);
    return WSP_ERR_SEND;
  }
  return 0;
}

// Appends delivered data to the caller's buffer, growing it by one receive size at a time.
std::int32_t appendTo(WspClient* c, std::uint8_t** buffer, std::uint32_t* size,
                      const std::uint8_t* data, std::uint32_t length) {
  if (static_cast<std::uint64_t>(c->bytesDelivered) + length > kWapReplyMax) return WSP_ERR_BUFFER_SMALL;
  while (*buffer == nullptr || c->bytesDelivered + length > *size) {
    auto* grown = static_cast<std::uint8_t*>(std::realloc(*buffer, *size + kWapReplyGrowth));
    if (grown == nullptr) return ZDD_ERR_OUT_OF_MEMORY;
    *buffer = grown;
    *size += kWapReplyGrowth;
  }
  std::memcpy(*buffer + c->bytesDelivered, data, length);
  c->bytesDelivered += length;
  return 0;
}

// With a callback: joins leading data in the reassembly buffer until the Reply's status and
// headers are covered, then hands that first piece up; later segments wait as pending pieces.
// When nothing had to be joined, *pieceDue says that the first pending piece goes up now; the
// caller hands it over once the group is acknowledged, since the last piece ends the transaction.
std::int32_t deliverToCallback(WspClient* c, bool* pieceDue) {
  *pieceDue = false;
  bool joinedNow = false;
  while (!c->headersDelivered && c->reassembly != nullptr) {
    WtpSegment* s = c->reassembly;
    const std::uint32_t need = c->reassemblySize + s->length;
    if (need > kWapReplyMax) return WSP_ERR_BUFFER_SMALL;
    auto* grown = static_cast<std::uint8_t*>(std::realloc(c->reassemblyBuffer, need > 0 ? need : 1));
    if (grown == nullptr) return ZDD_ERR_OUT_OF_MEMORY;
    c->reassemblyBuffer = grown;
    std::memcpy(grown + c->reassemblySize, s->data, s->length);
    c->reassemblySize = need;
    c->bytesDelivered += s->length;
    c->reassembly = s->next;
    std::free(s->data);
    std::free(s);
    joinedNow = true;
    WspReader r{c->reassemblyBuffer, 2, c->reassemblySize};
    std::uint32_t headersLength = 0;
    if (c->reassemblySize < 2 || !wspReadUintvar(&r, &headersLength)) continue;
    if (headersLength > r.left()) continue;
    const std::uint8_t* headers = c->reassemblyBuffer + r.pos;
    const std::uint32_t bodyAt = r.pos + headersLength;
    char* type = nullptr;
    zdi_WSPGetHeaderValue(headers, static_cast<std::int32_t>(headersLength), "Content-Type", &type);
    const std::uint8_t last = c->lastSegment && c->reassembly == nullptr ? 1 : 0;
    const std::int32_t rc =
        c->responseCallback(c->reassemblyBuffer + bodyAt, c->reassemblySize - bodyAt,
                            c->reassemblyBuffer[1], type, headers, headersLength, last, c,
                            c->responseContext);
    std::free(type);
    if (rc != 0) return WSP_ERR_CALLBACK_REFUSED;
    c->headersDelivered = 1;
    std::free(c->lastPiece);
    c->lastPiece = c->reassemblyBuffer;
    c->reassemblyBuffer = nullptr;
    c->reassemblySize = 0;
  }
  if (!c->headersDelivered) {
    // Every segment is in and the Reply's headers still run past its data.
    return c->lastSegment ? WSP_ERR_ABORT_FIRST : 0;
  }
  // The rest moves to the pending pieces, in PSN order.
  WtpSegment** tail = &c->pending;
  while (*tail != nullptr) tail = &(*tail)->next;
  *tail = c->reassembly;
  for (WtpSegment* s = c->reassembly; s != nullptr; s = s->next) c->bytesDelivered += s->length;
  c->reassembly = nullptr;
  c->pendingLast = c->lastSegment;
  if (c->bytesDelivered > kWapReplyMax) return WSP_ERR_BUFFER_SMALL;
  *pieceDue = !joinedNow && c->pending != nullptr;
  return 0;
}

std::int32_t deliver(WspClient* c, std::uint8_t** buffer, std::uint32_t* size, bool* pieceDue) {
  *pieceDue = false;
  if (c->responseCallback != nullptr) return deliverToCallback(c, pieceDue);
  while (c->reassembly != nullptr) {
    WtpSegment* s = c->reassembly;
    const std::int32_t rc = appendTo(c, buffer, size, s->data, s->length);
    if (rc != 0) return rc;
    c->reassembly = s->next;
    std::free(s->data);
    std::free(s);
  }
  return 0;
}

void finishReassembly(WspClient* c, std::uint32_t* outLength) {
  *outLength = c->bytesDelivered;
  c->stats.transactionsCompleted++;
  wtpRecordRtt(c);
  wtpFreeSlot(c, 0);
  c->transactionState = kWtpStateIdle;
  c->nextExpectedPsn = 0;
  c->lastSegment = 0;
  c->groupTrailer = 0;
  c->bytesDelivered = 0;
  if (c->responseCallback != nullptr) c->deliveredByCallback = 1;
}

// End of a group: NACK the gaps, or deliver and acknowledge it.
std::int32_t closeGroup(WspClient* c, std::uint8_t** buffer, std::uint32_t* size,
                        std::uint32_t* outLength) {
  std::uint8_t missing[kPsnCount];
  const std::uint32_t n = findMissing(c->reassembly, missing, &c->nextExpectedPsn);
  if (n > 0) {
    if (sendNack(c, missing, n) != 0) {
      wtpFreeSlot(c, 0);
      return WSP_ERR_ABORT_OTHER;
    }
    c->slot.lastSend = wtpNowSeconds();
    return WSP_WAIT_MORE_PARTS;
  }
  // PSNs are 8 bits: a reply that runs past PSN 255 without its last packet cannot be numbered.
  bool pieceDue = false;
  std::int32_t rc = c->nextExpectedPsn == 0 && !c->lastSegment ? WSP_ERR_PDU_TOO_LARGE
                                                               : deliver(c, buffer, size, &pieceDue);
  if (rc != 0) {
    wspResetReassembly(c);
    wtpAbort(c, c->slot.tid, kProviderNoResources);
    wtpFreeSlot(c, 0);
    return rc;
  }
  // The Ack names the slot's transaction: it goes out before any piece that could end it.
  if (sendAckPsn(c, 0) != 0) {
    wtpFreeSlot(c, 0);
    return WSP_ERR_ABORT_OTHER;
  }
  c->groupTrailer = 0;
  if (pieceDue) {
    rc = wtpDeliverPending(c);
    if (rc != 0 && rc != WSP_WAIT_MORE_PARTS) {
      wspResetReassembly(c);
      wtpFreeSlot(c, 0);
      return rc;
    }
    if (rc == 0) return 0;  // that was the final piece: the transaction is complete
  }
  if (c->lastSegment) {
    if (c->pending != nullptr) return WSP_WAIT_MORE_PARTS;
    finishReassembly(c, outLength);
    return 0;
  }
  c->slot.lastSend = wtpNowSeconds();
  return WSP_WAIT_MORE_PARTS;
}

}  // namespace

void wspFreeSegments(WtpSegment** list) {
  while (*list != nullptr) {
    WtpSegment* next = (*list)->next;
    std::free((*list)->data);
    std::free(*list);
    *list = next;
  }
}

void wspResetReassembly(WspClient* c) {
  wspFreeSegments(&c->reassembly);
  wspFreeSegments(&c->pending);
  std::free(c->reassemblyBuffer);
  c->reassemblyBuffer = nullptr;
  c->reassemblySize = 0;
  c->pendingLast = 0;
  c->nextExpectedPsn = 0;
  c->bytesDelivered = 0;
  c->groupTrailer = 0;
  c->lastSegment = 0;
  c->headersDelivered = 0;
}

std::int32_t wtpSendSegmented(WspClient* c, const std::uint8_t* pdu, std::uint32_t length) {
  // A packet is the header and at most P bytes, and it is built in the datagram buffer.
  if (c->sendSize <= kWtpSegmentReserve || kWtpHeaderSize + payloadSize(c) > c->datagramSize) {
    return WSP_ERR_PDU_TOO_LARGE;
  }
  const std::uint32_t p = payloadSize(c);
  if (c->segmentedSend == 0) {
    c->sduBytesSent = 0;
    c->nextPsn = 0;
    wspFreeSegments(&c->sentSegments);
    c->userDataSent = 0;
    c->wspPduLength = length;
    std::uint8_t* d = c->datagram;
    d[0] = kInvoke;
    d[1] = static_cast<std::uint8_t>(c->nextTid >> 8);
    d[2] = static_cast<std::uint8_t>(c->nextTid);
    d[3] = 0x10 | 0x02;  // U/P, class 2
    std::uint32_t used = 0;
    if (length < p) {
      std::memcpy(d + kWtpHeaderSize, pdu, length);
      // Body bytes fill the packet up to P bytes, header included. A PDU that leaves no room for
      // them (within a header's length of P) goes alone, and the body starts in the next packet.
      const std::uint32_t room = kWtpHeaderSize + length < p ? p - kWtpHeaderSize - length : 0;
      const std::uint32_t body = c->userDataLength < room ? c->userDataLength : room;
      const std::int32_t rc = wtpPullUserData(c, d + kWtpHeaderSize + length, body);
      if (rc != 0) return rc;
      c->pduBytesRemaining = 0;
      used = length + body;
    } else {
      std::memcpy(d + kWtpHeaderSize, pdu, p);
      c->pduBytesRemaining = length - p;
      used = p;
    }
    c->sduBytesSent = used;
    if (wtpTakeSlot(c, d, kWtpHeaderSize + used) != 0) return WSP_ERR_NO_SLOT;
    wspRecordTid(c);
    c->segmentedSend = 1;
    const std::int32_t rc = sendAndKeep(c, kWtpHeaderSize + used, 0);
    if (rc != 0) return rc;
    c->nextPsn = 1;
    c->slot.lastSend = wtpNowSeconds();
    zdd_Sleep(kFirstPacketPauseMs);
  } else if (c->groupAckWait) {
    const std::int32_t rc = waitGroupAck(c);
    if (rc != 0) return rc;
    wspFreeSegments(&c->sentSegments);
  }
  c->groupAckWait = 0;
  std::uint8_t flags = 0;
  do {
    if (c->nextPsn >= kPsnCount) {
      // PSNs are 8 bits: a longer message cannot be numbered.
      wtpAbortTransaction(c);
      endSegmentedSend(c);
      return WSP_ERR_PDU_TOO_LARGE;
    }
    const std::uint32_t bodyLeft = c->userDataSent < c->userDataLength ? c->userDataLength - c->userDataSent : 0;
    const std::uint32_t remaining = c->pduBytesRemaining + bodyLeft;
    flags = remaining < p ? kFlagTtr : ((c->nextPsn & 1) != 0 ? kFlagGtr : 0);
    std::uint8_t* d = c->datagram;
    d[0] = static_cast<std::uint8_t>(kSegInvoke | flags);
    d[1] = static_cast<std::uint8_t>(c->nextTid >> 8);
    d[2] = static_cast<std::uint8_t>(c->nextTid);
    d[3] = static_cast<std::uint8_t>(c->nextPsn);
    std::uint32_t used = 0;
    std::int32_t rc = fillData(c, d + kWtpHeaderSize, p, &used);
    if (rc != 0) return rc;
    rc = sendAndKeep(c, kWtpHeaderSize + used, static_cast<std::uint8_t>(c->nextPsn));
    if (rc != 0) return rc;
    c->nextPsn++;
    c->slot.pduLength = kWtpHeaderSize + used;
    std::memcpy(c->slot.pdu, d, c->slot.pduLength);
    c->slot.lastSend = wtpNowSeconds();
    if (flags == 0) c->slot.retries = 0;
  } while (flags == 0);
  c->groupAckWait = 1;
  if ((flags & kFlagTtr) != 0) {
    c->stats.segmentedInvokes++;
    c->nextTid = static_cast<std::uint16_t>(c->nextTid >= 0x7FFF ? 1 : c->nextTid + 1);
    c->segmentedSend = 0;
    c->groupAckWait = 0;
    c->transactionState = kWtpStateIdle;
    return 0;
  }
  return WSP_WAIT_GROUP_ACK;
}

std::int32_t wtpHandleNack(WspClient* c, const std::uint8_t* d, std::uint32_t length,
                           std::int32_t waitCode) {
  if (length < 4) return waitCode;
  const std::uint32_t n = d[3];
  if (n > length - 4) return waitCode;  // the count runs past the datagram: dropped
  std::int32_t rc = 0;
  if (n == 0) {
    rc = resendSegments(c, -1);
  } else {
    for (std::uint32_t i = 0; i < n; ++i) {
      if (findSegment(c->sentSegments, d[4 + i]) != nullptr) continue;
      // Asked for a packet we never sent: the gateway's view of the message is broken.
      wtpAbort(c, c->slot.tid, kUserRequest);
      wtpFreeSlot(c, 0);
      endSegmentedSend(c);
      return WSP_ERR_ABORT_USER_REQUEST;
    }
    for (std::uint32_t i = 0; i < n && rc == 0; ++i) rc = resendSegments(c, d[4 + i]);
  }
  return rc != 0 ? rc : waitCode;
}

std::int32_t wtpDeliverPending(WspClient* c) {
  WtpSegment* piece = c->pending;
  c->pending = piece->next;
  std::free(c->lastPiece);
  c->lastPiece = piece->data;
  const std::uint8_t last = c->pending == nullptr && c->pendingLast ? 1 : 0;
  const std::int32_t rc = c->responseCallback(piece->data, piece->length, 0, nullptr, nullptr, 0,
                                              last, c, c->responseContext);
  std::free(piece);
  if (rc != 0) return WSP_ERR_CALLBACK_REFUSED;
  if (!last) return WSP_WAIT_MORE_PARTS;
  std::uint32_t ignored = 0;
  finishReassembly(c, &ignored);
  c->pendingLast = 0;
  c->headersDelivered = 0;
  return 0;
}

std::int32_t wtpReassembleFirst(WspClient* c, const std::uint8_t* d, std::uint32_t length,
                                std::uint8_t** buffer, std::uint32_t* bufferSize,
                                std::uint32_t* outLength) {
  WtpTpis t;
  if (!wtpReadTpis(d, length, 3, &t)) return WSP_WAIT_MORE_PARTS;
  const bool rid = (d[0] & kFlagRid) != 0;
  if (c->nextExpectedPsn != 0) {
    sendAckPsn(c, kFlagRid);
    return WSP_WAIT_MORE_PARTS;
  }
  if (!rid && c->reassembly == nullptr) {
    wspResetReassembly(c);
  }
  if (!insertSegment(&c->reassembly, 0, d + t.dataOffset, length - t.dataOffset)) {
    wspResetReassembly(c);
    return ZDD_ERR_OUT_OF_MEMORY;
  }
  c->slot.lastSend = wtpNowSeconds();
  if ((d[0] & kFlagGtr) == 0 && !rid && !c->groupTrailer) return WSP_WAIT_MORE_PARTS;
  c->groupTrailer = 1;
  return closeGroup(c, buffer, bufferSize, outLength);
}

std::int32_t wtpReassembleNext(WspClient* c, const std::uint8_t* d, std::uint32_t length,
                               std::uint8_t** buffer, std::uint32_t* bufferSize,
                               std::uint32_t* outLength) {
  WtpTpis t;
  if (!wtpReadTpis(d, length, 4, &t)) return WSP_WAIT_MORE_PARTS;
  c->slot.lastSend = wtpNowSeconds();
  c->slot.retries = 0;
  const std::uint8_t psn = d[3];
  if (psn < c->nextExpectedPsn) {
    if ((d[0] & kFlagRid) != 0) sendAckPsn(c, kFlagRid);
    return WSP_WAIT_MORE_PARTS;
  }
  if (!insertSegment(&c->reassembly, psn, d + t.dataOffset, length - t.dataOffset)) {
    wspResetReassembly(c);
    return ZDD_ERR_OUT_OF_MEMORY;
  }
  if ((d[0] & (kFlagTtr | kFlagGtr)) == 0 && !c->groupTrailer) return WSP_WAIT_MORE_PARTS;
  c->groupTrailer = 1;
  if ((d[0] & kFlagTtr) != 0) c->lastSegment = 1;
  return closeGroup(c, buffer, bufferSize, outLength);
}
