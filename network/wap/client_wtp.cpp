// WTP initiator: one transaction slot per client, driven by polling.
//
// wtpSendInvoke wraps a WSP PDU in an Invoke (class 0: fire and forget; class 2: the slot keeps
// a copy of the datagram for retransmission) and sends it. wtpReceive is one poll step: hand out
// a pending reply piece, or read one datagram and act on it by PDU type (the dispatch table
// below), or, when nothing arrived, run the retransmission timer: every interval without
// progress the stored datagram is resent with its RID bit set, and after the last retry the slot
// is freed and the transaction given up. The responder flips the top bit of the TID, so a
// datagram belongs to the slot when its TID with that bit flipped back equals the slot's; any
// other datagram is answered with a provider abort (invalid TID). Segmented messages in both
// directions are the business of client_wtp_sar, which shares the slot, timer and layouts.
#include <cstdlib>
#include <cstring>

#include "wap_stack.h"
#include "zdd_config.h"
#include "zdd_log.h"
#include "zdd_timerapi.h"

namespace {

// PDU types (byte 0, bits 6-3).
enum WtpPduType : std::uint8_t {
  kWtpInvoke = 1,
  kWtpResult = 2,
  kWtpAck = 3,
  kWtpAbort = 4,
  kWtpSegInvoke = 5,
  kWtpSegResult = 6,
  kWtpNack = 7,
};

// What this initiator reads in each PDU's fixed header before its TPIs.
struct WtpLayout {
  std::uint8_t type;
  std::uint8_t headerSize;
};
constexpr WtpLayout kWtpLayouts[] = {
    {kWtpInvoke, 4}, {kWtpResult, 3},    {kWtpAck, 3},    {kWtpAbort, 4},
    {kWtpSegInvoke, 4}, {kWtpSegResult, 4}, {kWtpNack, 4},
};

constexpr std::uint8_t pduType(std::uint8_t b0) { return (b0 >> 3) & 0x0F; }
constexpr std::uint8_t kWtpFlagRid = 0x01;
constexpr std::uint8_t kWtpFlagTtr = 0x02;
constexpr std::uint8_t kWtpFlagTok = 0x04;  // Ack: Tve from the responder, Tok from us
constexpr std::uint8_t kWtpCon = 0x80;
constexpr std::uint8_t kWtpAbortProvider = 0;
constexpr std::uint8_t kWtpAbortUser = 1;
constexpr std::uint8_t kWtpReasonInvalidTid = 2;
constexpr std::uint8_t kWspReasonUserRequest = 0xEA;

std::uint32_t headerSizeOf(std::uint8_t type) {
  for (const WtpLayout& l : kWtpLayouts) {
    if (l.type == type) return l.headerSize;
  }
  return 0;
}

void putTid(std::uint8_t* out, std::uint16_t tid) {
  out[1] = static_cast<std::uint8_t>(tid >> 8);
  out[2] = static_cast<std::uint8_t>(tid);
}

// Copies data to the caller's buffer; the buffer must be larger than the data.
std::int32_t copyOut(std::uint8_t** buffer, std::uint32_t* size, const std::uint8_t* data,
                     std::uint32_t length, std::uint32_t* outLength) {
  if (*buffer == nullptr || *size <= length) return WSP_ERR_BUFFER_SMALL;
  std::memcpy(*buffer, data, length);
  *outLength = length;
  return 0;
}

std::int32_t sendAck(WspClient* client, std::uint16_t tid, std::uint8_t flags) {
  std::uint8_t ack[3] = {static_cast<std::uint8_t>((kWtpAck << 3) | flags), 0, 0};
  putTid(ack, tid);
  return wdpSend(client, ack, sizeof ack) == 0 ? 0 : WSP_ERR_SEND;
}

void completeTransaction(WspClient* client) {
  client->stats.transactionsCompleted++;
  wtpRecordRtt(client);
  wtpFreeSlot(client, 0);
  client->transactionState = kWtpStateIdle;
}

// A whole Reply in one Result, handed to the response callback as its one and last piece.
std::int32_t deliverWholeReply(WspClient* client, const std::uint8_t* pdu, std::uint32_t length) {
  WspReader r{pdu, 2, length};
  std::uint32_t headersLength = 0;
  if (length < 2 || !wspReadUintvar(&r, &headersLength) || headersLength > r.left()) {
    return WSP_ERR_ABORT_FIRST;
  }
  const std::uint8_t* headers = pdu + r.pos;
  char* type = nullptr;
  zdi_WSPGetHeaderValue(headers, static_cast<std::int32_t>(headersLength), "Content-Type", &type);
  const std::uint32_t bodyAt = r.pos + headersLength;
  const std::int32_t rc = client->responseCallback(pdu + bodyAt, length - bodyAt, pdu[1], type,
                                                   headers, headersLength, 1, client,
                                                   client->responseContext);
  std::free(type);
  client->deliveredByCallback = 1;
  return rc == 0 ? 0 : WSP_ERR_CALLBACK_REFUSED;
}

// ---- Handlers by PDU type (the datagram is in client->datagram, TID already matched)
struct WtpRx {
  WspClient* client;
  std::uint32_t length;
  WtpTpis tpis;
  std::uint8_t** buffer;
  std::uint32_t* bufferSize;
  std::uint32_t* outLength;
};

std::int32_t onInvoke(WtpRx& rx) {
  WspClient* c = rx.client;
  const std::uint8_t* d = c->datagram;
  const std::int32_t rc = copyOut(rx.buffer, rx.bufferSize, d + rx.tpis.dataOffset,
                                  rx.length - rx.tpis.dataOffset, rx.outLength);
  if (rc != 0) return rc;
  if ((d[3] & 0x03) != 0) return sendAck(c, wdpGetTid(d, rx.length), 0);
  return 0;
}

std::int32_t onResult(WtpRx& rx) {
  WspClient* c = rx.client;
  const std::uint8_t* d = c->datagram;
  c->slot.retries = 0;
  c->slot.resultSeen = 1;
  wspFreeSegments(&c->sentSegments);
  if (c->negotiated[kWspCapClientSdu] >= 0 && c->negotiated[kWspCapServerSdu] >= 0 &&
      (d[0] & kWtpFlagTtr) == 0) {
    c->transactionState = kWtpStateIdle;
    return wtpReassembleFirst(c, d, rx.length, rx.buffer, rx.bufferSize, rx.outLength);
  }
  const std::uint8_t* data = d + rx.tpis.dataOffset;
  const std::uint32_t dataLength = rx.length - rx.tpis.dataOffset;
  std::int32_t rc = copyOut(rx.buffer, rx.bufferSize, data, dataLength, rx.outLength);
  if (rc != 0) return rc;
  if (c->responseCallback != nullptr && dataLength > 0 && data[0] == 0x04) {
    rc = deliverWholeReply(c, data, dataLength);
    if (rc != 0) {
      wtpAbort(c, c->slot.tid, kWspReasonUserRequest);
      wtpFreeSlot(c, 0);
      return rc;
    }
  }
  rc = sendAck(c, c->slot.tid, 0);
  completeTransaction(c);
  return rc;
}

std::int32_t onAck(WtpRx& rx) {
  WspClient* c = rx.client;
  wspFreeSegments(&c->sentSegments);
  c->slot.resultSeen = 1;
  c->groupTrailer = 0;
  c->slot.lastSend = wtpNowSeconds();
  c->transactionState = kWtpStateAcknowledged;
  if ((c->datagram[0] & kWtpFlagTok) != 0) {
    if (sendAck(c, c->slot.tid, kWtpFlagTok) != 0) {
      wtpFreeSlot(c, 0);
      return WSP_ERR_SEND;
    }
  }
  return WSP_WAIT_NOTHING_YET;
}

std::int32_t onAbort(WtpRx& rx) {
  WspClient* c = rx.client;
  c->stats.abortsReceived++;
  c->groupTrailer = 0;
  wspFreeSegments(&c->sentSegments);
  wtpFreeSlot(c, 0);
  c->transactionState = kWtpStateIdle;
  return wtpAbortCode(rx.length >= 4 ? c->datagram[3] : 0);
}

std::int32_t onSegResult(WtpRx& rx) {
  WspClient* c = rx.client;
  wspFreeSegments(&c->sentSegments);
  c->slot.resultSeen = 1;
  return wtpReassembleNext(c, c->datagram, rx.length, rx.buffer, rx.bufferSize, rx.outLength);
}

std::int32_t onNack(WtpRx& rx) {
  return wtpHandleNack(rx.client, rx.client->datagram, rx.length, WSP_WAIT_NOTHING_YET);
}

std::int32_t onIgnored(WtpRx&) { return 0; }

struct WtpReceiveRow {
  std::uint8_t type;
  std::int32_t (*handler)(WtpRx&);
};
constexpr WtpReceiveRow kWtpReceiveRows[] = {
    {kWtpInvoke, onInvoke},       {kWtpResult, onResult}, {kWtpAck, onAck},
    {kWtpAbort, onAbort},         {kWtpSegInvoke, onIgnored}, {kWtpSegResult, onSegResult},
    {kWtpNack, onNack},
};

// No datagram: resend or give up when the interval has passed without progress.
std::int32_t runTimer(WspClient* c) {
  if (c->slotsInUse == 0) return WSP_WAIT_NOTHING_YET;
  const std::uint32_t now = wtpNowSeconds();
  if (now - c->slot.lastSend < c->retryInterval) return WSP_WAIT_NOTHING_YET;
  if (c->slot.retries >= c->maxRetries) {
    wtpFreeSlot(c, 0);
    c->transactionState = kWtpStateGaveUp;
    return WSP_ERR_GAVE_UP;
  }
  c->slot.retries++;
  c->stats.retransmissions++;
  if (c->slot.resultSeen == 0) {
    c->slot.pdu[0] |= kWtpFlagRid;
    if (wdpSend(c, c->slot.pdu, c->slot.pduLength) != 0) {
      wtpFreeSlot(c, 0);
      return WSP_ERR_SEND;
    }
  }
  c->slot.lastSend = now;
  return WSP_WAIT_NOTHING_YET;
}

}  // namespace

std::uint32_t wtpNowSeconds() { return zdd_GetTimeSeconds(); }

bool wtpReadTpis(const std::uint8_t* d, std::uint32_t length, std::uint32_t headerSize,
                 WtpTpis* out) {
  *out = WtpTpis{headerSize, 0, 0, 0, 0};
  if (length < headerSize || headerSize == 0) return false;
  bool more = (d[0] & kWtpCon) != 0;
  std::uint32_t pos = headerSize;
  while (more) {
    if (pos >= length) return false;
    const std::uint8_t b = d[pos++];
    more = (b & 0x80) != 0;
    const std::uint8_t id = (b >> 3) & 0x0F;
    std::uint32_t n = b & 0x03;
    if ((b & 0x04) != 0) {
      if (pos >= length) return false;
      n = d[pos++];
    }
    if (n > length - pos) return false;
    std::uint32_t value = 0;
    for (std::uint32_t i = 0; i < n && i < 4; ++i) value = (value << 8) | d[pos + i];
    switch (id) {
      case 0: out->seen |= kWtpTpiSeenError; break;
      case 1: out->seen |= kWtpTpiSeenInfo; out->info = value; break;
      case 2:
        // Option: the option id byte, then its value.
        out->seen |= kWtpTpiSeenOption;
        out->option = 0;
        for (std::uint32_t i = 1; i < n && i < 5; ++i) out->option = (out->option << 8) | d[pos + i];
        break;
      case 3: out->seen |= kWtpTpiSeenPsn; out->psn = value; break;
      case 4: out->seen |= kWtpTpiSeenSdu; break;
      case 5: out->seen |= kWtpTpiSeenFrame; break;
      default: break;
    }
    pos += n;
  }
  out->dataOffset = pos;
  return true;
}

std::int32_t wtpAbortCode(std::uint8_t reason) {
  if (reason == 0) return WSP_ERR_ABORT_WTP_UNKNOWN;
  if (reason == 1) return WSP_ERR_ABORT_FIRST;
  if (reason >= 2 && reason <= 10) return WSP_ERR_ABORT_WTP_UNKNOWN - (reason - 1);
  if (reason >= 0xE0 && reason <= 0xEE) return WSP_ERR_ABORT_FIRST - (reason - 0xE0);
  return WSP_ERR_ABORT_OTHER;
}

std::int32_t wtpTakeSlot(WspClient* c, const std::uint8_t* datagram, std::uint32_t length) {
  if (c->slotsInUse >= c->maxOutstanding || c->slot.state == kWtpSlotInUse) return -1;
  c->slot.tid = c->nextTid;
  c->slot.state = kWtpSlotInUse;
  c->slot.retries = 0;
  c->slot.spare = 0;
  c->slot.lastSend = wtpNowSeconds();
  c->slot.sendTick = zdd_GetTickCount();
  c->slot.pduLength = length < kWtpSlotCopyMax ? length : kWtpSlotCopyMax;
  std::memcpy(c->slot.pdu, datagram, c->slot.pduLength);
  c->slot.resultSeen = 0;
  c->slotsInUse++;
  return 0;
}

std::int32_t wtpFreeSlot(WspClient* c, std::int32_t index) {
  if (index < 0 || index >= static_cast<std::int32_t>(c->maxOutstanding)) return -1;
  if (c->slot.state == kWtpSlotInUse && c->slotsInUse > 0) c->slotsInUse--;
  // The transaction is over, whichever client ran it: its TID makes room in the session's table.
  if (c->slot.state == kWtpSlotInUse) wspForgetTid(c, c->slot.tid);
  c->slot.tid = 0;
  c->slot.state = 0;
  c->slot.retries = 0;
  c->slot.lastSend = 0;
  c->slot.pduLength = 0;
  c->slot.resultSeen = 0;
  return 0;
}

void wtpRecordRtt(WspClient* c) {
  const std::uint32_t elapsed = zdd_GetTickCount() - c->slot.sendTick;
  c->stats.rttSum += elapsed;
  if (elapsed > c->stats.rttMax) c->stats.rttMax = elapsed;
  if (elapsed < c->stats.rttMin) c->stats.rttMin = elapsed;
}

std::int32_t wtpPullUserData(WspClient* c, std::uint8_t* out, std::uint32_t want) {
  if (want == 0) return 0;
  if (c->userData != nullptr) {
    std::memcpy(out, c->userData + c->userDataSent, want);
    c->userDataSent += want;
    return 0;
  }
  if (c->userDataCallback == nullptr) return WSP_WAIT_BODY_DATA;
  std::uint32_t have = 0;
  while (have < want) {
    std::uint32_t supplied = 0;
    const std::int32_t rc = c->userDataCallback(out + have, want - have, c, c->userDataContext,
                                                &supplied);
    if (rc != 0) return rc;
    if (supplied == 0 || supplied > want - have) return WSP_WAIT_BODY_DATA;
    have += supplied;
    // Bytes pulled stay pulled: a later call continues after them.
    c->userDataSent += supplied;
  }
  return 0;
}

std::int32_t wtpSendInvoke(WspClient* c, const std::uint8_t* pdu, std::uint32_t length,
                           std::uint8_t wtpClass) {
  if (c->segmentedSend != 0) return wtpSendSegmented(c, pdu, length);
  c->segmentedSend = 0;
  const std::uint64_t total = static_cast<std::uint64_t>(length) + c->userDataLength;
  if (total > c->sendSize) {
    const bool sar = c->negotiated[kWspCapClientSdu] >= 0 && c->negotiated[kWspCapServerSdu] >= 0;
    if (!sar) return WSP_ERR_PDU_TOO_LARGE;  // one datagram cannot hold it
    if (c->negotiated[kWspCapServerSdu] >= 1 &&
        static_cast<std::uint32_t>(c->negotiated[kWspCapServerSdu]) < length) {
      return WSP_ERR_PDU_TOO_LARGE;
    }
    c->userDataSent = 0;
    return wtpSendSegmented(c, pdu, length);
  }
  std::uint8_t* d = c->datagram;
  d[0] = static_cast<std::uint8_t>((kWtpInvoke << 3) | kWtpFlagTtr);
  putTid(d, c->nextTid);
  d[3] = wtpClass & 0x03;
  std::memcpy(d + kWtpHeaderSize, pdu, length);
  c->userDataSent = 0;
  const std::int32_t pulled = wtpPullUserData(c, d + kWtpHeaderSize + length, c->userDataLength);
  if (pulled != 0) return pulled;
  const std::uint32_t size = static_cast<std::uint32_t>(total) + kWtpHeaderSize;
  if (wtpClass != 0) {
    if (wtpTakeSlot(c, d, size) != 0) return WSP_ERR_NO_SLOT;
    wspRecordTid(c);
  }
  if (wdpSend(c, d, size) != 0) {
    if (wtpClass != 0) wtpFreeSlot(c, 0);
    return WSP_ERR_SEND;
  }
  c->nextTid = static_cast<std::uint16_t>(c->nextTid >= 0x7FFF ? 1 : c->nextTid + 1);
  c->transactionState = kWtpStateIdle;
  return 0;
}

std::int32_t wtpAbort(WspClient* c, std::uint16_t tid, std::uint8_t reason) {
  const std::uint8_t kind = reason > 128 ? kWtpAbortUser : kWtpAbortProvider;
  std::uint8_t abort[4] = {static_cast<std::uint8_t>((kWtpAbort << 3) | kind), 0, 0, reason};
  putTid(abort, tid);
  return wdpSend(c, abort, sizeof abort);
}

std::int32_t wtpAbortTransaction(WspClient* c) {
  if (c->slotsInUse == 0) return ZDD_ERR_BAD_ARGUMENT;
  c->userData = nullptr;
  c->userDataLength = 0;
  const std::int32_t rc = wtpAbort(c, c->slot.tid, kWspReasonUserRequest);
  if (wtpFreeSlot(c, 0) != 0) return WSP_ERR_RECEIVE;
  return rc;
}

std::int32_t wtpReceive(WspClient* c, std::uint8_t** buffer, std::uint32_t* bufferSize,
                        std::uint32_t* outLength) {
  if (c->pending != nullptr) return wtpDeliverPending(c);
  if (c->slotsInUse == 0) return ZDD_ERR_BAD_ARGUMENT;
  if (c->transactionState == kWtpStateIdle) c->transactionState = kWtpStatePolling;
  std::uint32_t got = 0;
  const std::int32_t rc = wdpReceive(c, c->datagram, c->receiveSize, &got);
  if (rc == ZDD_NET_WOULD_BLOCK || rc == WSP_ERR_GAVE_UP) return runTimer(c);
  if (rc == WSP_ERR_PASSED_UP || rc == WSP_ERR_WDP_OFF) return rc;
  if (rc != 0) return WSP_ERR_RECEIVE;
  const std::uint16_t tid = wdpGetTid(c->datagram, got);
  if (c->slotsInUse == 0 || tid != c->slot.tid) {
    wtpAbort(c, tid, kWtpReasonInvalidTid);
    return WSP_WAIT_NOTHING_YET;
  }
  const std::uint8_t type = pduType(c->datagram[0]);
  WtpRx rx{c, got, {}, buffer, bufferSize, outLength};
  // A PDU whose fixed header or TPIs run past the datagram is dropped like a lost one.
  if (!wtpReadTpis(c->datagram, got, headerSizeOf(type), &rx.tpis)) return WSP_WAIT_NOTHING_YET;
  for (const WtpReceiveRow& row : kWtpReceiveRows) {
    if (row.type == type) return row.handler(rx);
  }
  return 0;
}
