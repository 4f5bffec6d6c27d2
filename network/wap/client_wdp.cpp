// WDP over UDP: one WTP PDU per datagram, to and from the gateway of the session.
//
// The main client and its method clients share one socket, so a datagram read by one client
// may belong to another client's transaction. Such a datagram is parked in the session's queue
// under its TID (the initiator's TID: the responder flips the top bit, we flip it back) and
// handed over when its owner next reads. The socket is connected to the gateway's address and
// port before anything is sent, so the kernel drops datagrams from any other source: the stack
// only ever reads what the gateway sent.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "wap_stack.h"
#include "zdd_log.h"

namespace {
constexpr const char* kSource = "client_wdp";
}

std::uint16_t wdpGetTid(const std::uint8_t* datagram, std::uint32_t length) {
  if (length < 3) return 0;
  return static_cast<std::uint16_t>(((datagram[1] << 8) | datagram[2]) ^ 0x8000);
}

std::int32_t wdpAttachPeer(WspClient* client) {
  const std::uint32_t a = client->peer.addr;  // network order: first byte first in memory
  const auto* b = reinterpret_cast<const std::uint8_t*>(&a);
  char dotted[16];
  std::snprintf(dotted, sizeof dotted, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
  const std::int32_t rc = zdd_NetConnect(client->session->socket, dotted, client->peer.port);
  return rc == ZDD_NET_WOULD_BLOCK ? 0 : rc;
}

std::int32_t wdpSend(WspClient* client, const std::uint8_t* bytes, std::uint32_t length) {
  if (client->wdpSwitch != 1) return WSP_ERR_WDP_OFF;
  if (length < 1) return 0;
  std::uint32_t done = 0;
  bool retried = false;
  while (done < length) {
    std::uint32_t sent = 0;
    std::int32_t rc = zdd_NetSendTo(client->session->socket, bytes + done, length - done, 0,
                                    &client->peer, sizeof(zdd_NetAddr), &sent);
    if (rc == ZDD_NET_SENDTO_FAILED && !retried) {
      // The socket is connected to the gateway: a refusal of an earlier datagram (ICMP port
      // unreachable) is reported by the next call on it, and that send did not go out. Once
      // reported it is cleared, so the datagram is sent again once.
      retried = true;
      rc = zdd_NetSendTo(client->session->socket, bytes + done, length - done, 0, &client->peer,
                         sizeof(zdd_NetAddr), &sent);
    }
    if (rc == ZDD_NET_WOULD_BLOCK) return rc;
    if (rc != 0 || sent == 0) {
      zdd_Log(ZDD_LOG_WARNING, WSP_LOG_MODULE, kSource, __LINE__, "Sending failed; Return: [%d]",
              rc);
      return ZDD_NET_SOCKET_ERROR;
    }
    done += sent;
    client->stats.bytesSent += sent;
  }
  return 0;
}

void wspRecordTid(WspClient* client) {
  WspSession* s = client->session;
  if (s->tidTable == nullptr) return;
  for (std::uint32_t i = 0; i < s->tidCount; ++i) {
    if (s->tidTable[i] == client->currentTid) return;
  }
  for (std::uint32_t i = 0; i < s->tidCount; ++i) {
    if (s->tidTable[i] == 0) {
      s->tidTable[i] = client->currentTid;
      return;
    }
  }
}

std::int32_t wspQueueDatagram(WspClient* client, std::uint16_t tid, std::uint32_t length,
                              std::uint8_t* bytes, bool copy) {
  WspSession* s = client->session;
  if (s->tidTable != nullptr) {
    bool known = false;
    for (std::uint32_t i = 0; i < s->tidCount; ++i) known = known || s->tidTable[i] == tid;
    if (!known) {
      if (!copy) std::free(bytes);
      return 0;
    }
  }
  auto* e = static_cast<WdpQueuedDatagram*>(std::calloc(1, sizeof(WdpQueuedDatagram)));
  std::uint8_t* data = bytes;
  if (e != nullptr && copy) {
    data = static_cast<std::uint8_t*>(std::malloc(length > 0 ? length : 1));
    if (data != nullptr) std::memcpy(data, bytes, length);
  }
  if (e == nullptr || data == nullptr) {
    std::free(e);
    if (!copy) std::free(bytes);
    return ZDD_ERR_OUT_OF_MEMORY;
  }
  e->tid = tid;
  e->length = length;
  e->bytes = data;
  if (s->queueTail != nullptr) {
    s->queueTail->next = e;
  } else {
    s->queueHead = e;
  }
  s->queueTail = e;
  return 0;
}

namespace {
void unlink(WspSession* s, WdpQueuedDatagram* prev, WdpQueuedDatagram* e) {
  if (prev != nullptr) {
    prev->next = e->next;
  } else {
    s->queueHead = e->next;
  }
  if (s->queueTail == e) s->queueTail = prev;
  std::free(e->bytes);
  std::free(e);
}
}  // namespace

std::uint32_t wspTakeQueuedDatagram(WspClient* client, std::uint16_t tid,
                                    std::uint32_t* inOutLength, std::uint8_t* buffer) {
  WspSession* s = client->session;
  WdpQueuedDatagram* prev = nullptr;
  for (WdpQueuedDatagram* e = s->queueHead; e != nullptr; prev = e, e = e->next) {
    if (e->tid != tid) continue;
    const std::uint32_t n = e->length < *inOutLength ? e->length : *inOutLength;
    std::memcpy(buffer, e->bytes, n);
    *inOutLength = n;
    unlink(s, prev, e);
    return n;
  }
  return 0;
}

void wspForgetTid(WspClient* client, std::uint16_t tid) {
  WspSession* s = client->session;
  if (tid == 0 || s == nullptr || s->tidTable == nullptr) return;
  for (std::uint32_t i = 0; i < s->tidCount; ++i) {
    if (s->tidTable[i] == tid) s->tidTable[i] = 0;
  }
  WdpQueuedDatagram* prev = nullptr;
  WdpQueuedDatagram* e = s->queueHead;
  while (e != nullptr) {
    WdpQueuedDatagram* next = e->next;
    if (e->tid == tid) {
      unlink(s, prev, e);
    } else {
      prev = e;
    }
    e = next;
  }
}

void wspDropQueuedDatagrams(WspClient* client) {
  WspSession* s = client->session;
  WdpQueuedDatagram* prev = nullptr;
  WdpQueuedDatagram* e = s->queueHead;
  while (e != nullptr) {
    WdpQueuedDatagram* next = e->next;
    if (e->tid == client->currentTid) {
      unlink(s, prev, e);
    } else {
      prev = e;
    }
    e = next;
  }
}

std::int32_t wdpReceive(WspClient* client, std::uint8_t* buffer, std::uint32_t length,
                        std::uint32_t* outReceived) {
  if (client->wdpSwitch != 1) return WSP_ERR_WDP_OFF;
  std::uint32_t n = length;
  if (wspTakeQueuedDatagram(client, client->currentTid, &n, buffer) > 0) {
    *outReceived = n;
    client->stats.bytesReceived += n;
    return 0;
  }
  std::uint32_t got = 0;
  const std::int32_t rc = zdd_NetRecvFrom(client->session->socket, 0, buffer, length, &got);
  // On the connected socket a datagram the gateway's host refused (ICMP port unreachable) comes
  // back as a failed read. Nothing was received: the WTP timer retransmits and in the end gives up.
  if (rc == ZDD_NET_RECV_FAILED) return ZDD_NET_WOULD_BLOCK;
  if (rc != 0) return rc;
  if (got == 0) return ZDD_NET_WOULD_BLOCK;
  const std::uint16_t tid = wdpGetTid(buffer, got);
  if (tid == 0) return ZDD_NET_WOULD_BLOCK;
  if (tid != client->currentTid && client->session->tidTable != nullptr) {
    const std::int32_t q = wspQueueDatagram(client, tid, got, buffer, true);
    return q != 0 ? q : ZDD_NET_WOULD_BLOCK;
  }
  *outReceived = got;
  client->stats.bytesReceived += got;
  return 0;
}

std::int32_t zdi_WSPPutDatagram(WspClient* client, zdd_Socket socket, const std::uint8_t* datagram,
                                std::uint32_t length) {
  if (client == nullptr) return ZDD_ERR_BAD_ARGUMENT;
  std::uint8_t* bytes = nullptr;
  std::uint32_t got = length;
  if (datagram != nullptr) {
    if (length == 0) return 0;
    bytes = static_cast<std::uint8_t*>(std::malloc(length));
    if (bytes == nullptr) return ZDD_ERR_OUT_OF_MEMORY;
    std::memcpy(bytes, datagram, length);
  } else {
    const std::uint32_t size = length > 0 ? length : client->receiveSize;
    bytes = static_cast<std::uint8_t*>(std::malloc(size));
    if (bytes == nullptr) return ZDD_ERR_OUT_OF_MEMORY;
    if (zdd_NetRecvFrom(socket, 0, bytes, size, &got) != 0 || got == 0) {
      std::free(bytes);
      return 0;
    }
  }
  const std::uint16_t tid = wdpGetTid(bytes, got);
  if (tid == 0) {
    std::free(bytes);
    return 0;
  }
  const std::int32_t rc = wspQueueDatagram(client, tid, got, bytes, false);
  return rc == ZDD_ERR_OUT_OF_MEMORY ? rc : 0;
}
