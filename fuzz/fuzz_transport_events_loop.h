// The transport task run on the fuzzer's own thread over a network that exists only in memory,
// for the targets that drive it with sequences of events. Include it in one file per target.
//
// Socket layer: this file defines the porting layer's socket calls (zdd_Net...), so the target
// links these in place of the ones over the platform's sockets and nothing reaches the kernel.
// Stream sockets connect as the input's set-up asks (at once, after one look, or refused), take
// whatever is sent, and give back the reply bytes the input hands them; the datagram socket keeps
// the last datagram the WAP stack sent, so a reply can be given that transaction's TID as the
// gateway would. Names resolve to 127.0.0.1, except those starting "nx." (not found) and "wait."
// (resolution goes on; the name-resolved event brings the address).
//
// Queues 0 (the requester's) and 10 (the transport's) both belong to the fuzzer's thread, and
// the device runs on the virtual clock: nothing happens unless the input asks for it, so a run
// is the same every time. The connection manager is the platform's stand-in (each request is
// answered at once and tells nobody); the data connection's status comes as the event the input
// builds, for the connection the transport asked for.
#pragma once

#include <arpa/inet.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "app_context.h"
#include "plat/clock.h"
#include "plat/connmgr.h"
#include "plat/message.h"
#include "plat/thread.h"
#include "tr_context.h"
#include "zdd_dataconnection.h"
#include "zdd_netapi.h"
#include "zdd_queue.h"
#include "zdd_timerapi.h"
#include "zdi_transport.h"

// The engine's proxy setter, which the data connection calls when the platform names a proxy:
// no engine here.
std::int32_t beSetProxy(BeInstance*, const ProxyRecord*) { return 0; }

// zdd_Sleep, linked with --wrap: a pause (the WAP stack's after the first packet of a segmented
// send) passes on the virtual clock.
void WrapSleep(std::uint32_t ms) __asm__("__wrap__Z9zdd_Sleepj");
void WrapSleep(std::uint32_t ms) { plat::VirtualClockAdvance(ms); }

namespace trfuzz {

// ---- The connection manager in memory: a request is a slot, held until it is released.

struct ConnMgr {
  bool held[16] = {};
  std::int32_t open = 0;
  plat::ConnMgrHandle handle(int i) { return reinterpret_cast<plat::ConnMgrHandle>(&held[i]); }
  int slot(plat::ConnMgrHandle h) {
    for (int i = 0; i < 16; ++i)
      if (h == handle(i) && held[i]) return i;
    return -1;
  }
};

inline ConnMgr& connMgr() {
  static ConnMgr c;
  return c;
}

}  // namespace trfuzz

plat::HRESULT WrapEstablish(const plat::ConnMgrConnectionInfo* info, plat::ConnMgrHandle* outHandle) __asm__(
    "__wrap__ZN4plat26ConnMgrEstablishConnectionEPKNS_21ConnMgrConnectionInfoEPPNS_17ConnMgrConnectionE");
plat::HRESULT WrapEstablish(const plat::ConnMgrConnectionInfo* info, plat::ConnMgrHandle* outHandle) {
  if (info == nullptr || outHandle == nullptr) return plat::E_INVALIDARG;
  trfuzz::ConnMgr& c = trfuzz::connMgr();
  for (int i = 0; i < 16; ++i) {
    if (c.held[i]) continue;
    c.held[i] = true;
    ++c.open;
    *outHandle = c.handle(i);
    return plat::S_OK;
  }
  *outHandle = nullptr;
  return plat::E_FAIL;
}

std::uint32_t WrapWait(plat::ConnMgrHandle handle, std::uint32_t) __asm__(
    "__wrap__ZN4plat21ConnMgrWaitConnectionEPNS_17ConnMgrConnectionEj");
std::uint32_t WrapWait(plat::ConnMgrHandle handle, std::uint32_t) {
  return trfuzz::connMgr().slot(handle) >= 0 ? plat::WAIT_OBJECT_0 : plat::WAIT_FAILED;
}

plat::HRESULT WrapRelease(plat::ConnMgrHandle handle, std::int32_t) __asm__(
    "__wrap__ZN4plat24ConnMgrReleaseConnectionEPNS_17ConnMgrConnectionEi");
plat::HRESULT WrapRelease(plat::ConnMgrHandle handle, std::int32_t) {
  trfuzz::ConnMgr& c = trfuzz::connMgr();
  const int i = c.slot(handle);
  if (i < 0) return plat::E_INVALIDARG;
  c.held[i] = false;
  --c.open;
  return plat::S_OK;
}

plat::HRESULT WrapProvider(plat::ConnMgrHandle handle, const plat::Guid*, std::uint8_t*, std::uint32_t) __asm__(
    "__wrap__ZN4plat22ConnMgrProviderMessageEPNS_17ConnMgrConnectionEPKNS_4GuidEPhj");
plat::HRESULT WrapProvider(plat::ConnMgrHandle handle, const plat::Guid*, std::uint8_t*, std::uint32_t) {
  return trfuzz::connMgr().slot(handle) >= 0 ? plat::E_NOTFOUND : plat::E_INVALIDARG;
}

namespace trfuzz {

// ---- The network in memory.

enum class Connect : std::uint8_t { AtOnce, AfterLook, Refused };

struct Sock {
  zdd_Socket id = 0;
  bool stream = true;
  bool connected = false;
  bool refused = false;
  bool looked = false;      // a connecting socket was asked about once
  bool peerClosed = false;  // reads give the end once the inbox is empty
  bool reset = false;       // reads and sends fail
  std::string inbox;
  std::deque<std::vector<std::uint8_t>> datagrams;
  std::vector<std::uint8_t> lastSent;
};

struct Net {
  std::vector<Sock> socks;
  zdd_Socket nextId = 3;
  Connect connect = Connect::AtOnce;
  std::uint32_t sendWindow = 0;  // most bytes one send takes; 0: all
  std::uint32_t recvChunk = 0;   // most bytes one read gives; 0: all there are
  std::int32_t open = 0;

  void reset() {
    socks.clear();
    nextId = 3;
    connect = Connect::AtOnce;
    sendWindow = recvChunk = 0;
    open = 0;
  }
  Sock* find(zdd_Socket id) {
    for (Sock& s : socks)
      if (s.id == id) return &s;
    return nullptr;
  }
  // The n-th open socket (n taken modulo their number), of one kind or of either.
  Sock* pick(std::uint32_t n, int kind /* 0 stream, 1 datagram, 2 either */) {
    std::vector<Sock*> of;
    for (Sock& s : socks)
      if (kind == 2 || s.stream == (kind == 0)) of.push_back(&s);
    return of.empty() ? nullptr : of[n % of.size()];
  }
};

inline Net& net() {
  static Net n;
  return n;
}

// Bytes 1-2 of a reply get the TID of the last datagram sent, with the responder's bit.
inline void giveTid(std::vector<std::uint8_t>* d) {
  Sock* s = net().pick(0, 1);
  if (!s || s->lastSent.size() < 3 || d->size() < 3) return;
  (*d)[1] = static_cast<std::uint8_t>(s->lastSent[1] ^ 0x80);
  (*d)[2] = s->lastSent[2];
}

}  // namespace trfuzz

std::int32_t zdd_NetInitialize() { return 0; }

std::int32_t zdd_NetSocket(std::int32_t, std::int32_t type, std::int32_t, std::int32_t, zdd_Socket* outSocket) {
  if (outSocket == nullptr || (type != ZDD_NET_STREAM && type != ZDD_NET_DATAGRAM)) return ZDD_ERR_BAD_ARGUMENT;
  trfuzz::Net& n = trfuzz::net();
  if (n.socks.size() >= 64) return ZDD_NET_SOCKET_ERROR;
  trfuzz::Sock s;
  s.id = n.nextId++;
  s.stream = type == ZDD_NET_STREAM;
  n.socks.push_back(s);
  ++n.open;
  *outSocket = s.id;
  return 0;
}

std::int32_t zdd_NetBind(zdd_Socket s, const char*, std::uint16_t) {
  return trfuzz::net().find(s) ? 0 : ZDD_NET_SOCKET_ERROR;
}

std::int32_t zdd_NetConnect(zdd_Socket id, const char* addr, std::uint16_t) {
  if (addr == nullptr) return ZDD_ERR_BAD_ARGUMENT;
  trfuzz::Sock* s = trfuzz::net().find(id);
  if (!s) return ZDD_NET_NOT_CONNECTED;
  if (!s->stream) {
    s->connected = true;
    return 0;
  }
  switch (trfuzz::net().connect) {
    case trfuzz::Connect::AtOnce: s->connected = true; return 0;
    case trfuzz::Connect::AfterLook: return ZDD_NET_WOULD_BLOCK;
    case trfuzz::Connect::Refused: s->refused = true; return ZDD_NET_WOULD_BLOCK;
  }
  return ZDD_NET_NOT_CONNECTED;
}

std::int32_t zdd_NetSetNonBlocking(zdd_Socket s, std::int32_t, std::int32_t option) {
  if (option != ZDD_NET_OPT_NONBLOCKING) return ZDD_NET_BAD_OPTION;
  return trfuzz::net().find(s) ? 0 : ZDD_NET_SOCKET_ERROR;
}

std::int32_t zdd_NetSelect(zdd_Socket id, std::int32_t mode, std::int32_t) {
  if (mode != ZDD_NET_SELECT_READ && mode != ZDD_NET_SELECT_WRITE) return ZDD_NET_NOT_READY;
  trfuzz::Sock* s = trfuzz::net().find(id);
  if (!s) return ZDD_NET_SOCKET_ERROR;
  if (mode == ZDD_NET_SELECT_READ)
    return !s->inbox.empty() || !s->datagrams.empty() || s->peerClosed || s->reset || s->refused ? 0 : ZDD_NET_NOT_READY;
  if (s->stream && !s->connected && !s->refused && s->looked) s->connected = true;
  s->looked = true;
  return s->connected && !s->reset ? 0 : ZDD_NET_NOT_READY;
}

std::int32_t zdd_NetSend(zdd_Socket id, const void* buffer, std::uint32_t length, std::uint32_t* outSent) {
  if (buffer == nullptr || length == 0 || outSent == nullptr) return ZDD_ERR_BAD_ARGUMENT;
  trfuzz::Sock* s = trfuzz::net().find(id);
  if (!s) return ZDD_NET_SOCKET_ERROR;
  if (!s->connected || s->refused) return ZDD_NET_NOT_CONNECTED;
  if (s->reset) return ZDD_NET_SEND_FAILED;
  const std::uint32_t window = trfuzz::net().sendWindow;
  *outSent = window != 0 && window < length ? window : length;
  return 0;
}

std::int32_t zdd_NetRecv(zdd_Socket id, void* buffer, std::uint32_t length, std::uint32_t* outReceived) {
  if (buffer == nullptr || length == 0 || outReceived == nullptr) return ZDD_ERR_BAD_ARGUMENT;
  trfuzz::Sock* s = trfuzz::net().find(id);
  if (!s) return ZDD_NET_SOCKET_ERROR;
  if (s->reset) return ZDD_NET_ABORTED;
  if (s->refused || !s->connected) return ZDD_NET_NOT_CONNECTED;
  if (s->inbox.empty()) {
    if (!s->peerClosed) return ZDD_NET_WOULD_BLOCK;
    *outReceived = 0;
    return 0;
  }
  std::uint32_t n = static_cast<std::uint32_t>(s->inbox.size());
  if (n > length) n = length;
  const std::uint32_t chunk = trfuzz::net().recvChunk;
  if (chunk != 0 && n > chunk) n = chunk;
  std::memcpy(buffer, s->inbox.data(), n);
  s->inbox.erase(0, n);
  *outReceived = n;
  return 0;
}

std::int32_t zdd_NetSendTo(zdd_Socket id, const void* buffer, std::uint32_t length, std::int32_t,
                           const zdd_NetAddr* peer, std::int32_t, std::uint32_t* outSent) {
  if (buffer == nullptr) return ZDD_ERR_BAD_ARGUMENT;
  trfuzz::Sock* s = trfuzz::net().find(id);
  if (peer == nullptr || outSent == nullptr || !s) return ZDD_NET_SENDTO_FAILED;
  const auto* b = static_cast<const std::uint8_t*>(buffer);
  s->lastSent.assign(b, b + length);
  *outSent = length;
  return 0;
}

std::int32_t zdd_NetRecvFrom(zdd_Socket id, std::int32_t, void* buffer, std::uint32_t length,
                             std::uint32_t* outReceived) {
  if (buffer == nullptr || length == 0 || outReceived == nullptr) return ZDD_ERR_BAD_ARGUMENT;
  trfuzz::Sock* s = trfuzz::net().find(id);
  if (!s) return ZDD_NET_SOCKET_ERROR;
  if (s->datagrams.empty()) return ZDD_NET_WOULD_BLOCK;
  std::vector<std::uint8_t> d = std::move(s->datagrams.front());
  s->datagrams.pop_front();
  // A datagram longer than the buffer is cut, as the socket library does.
  const std::uint32_t n = d.size() < length ? static_cast<std::uint32_t>(d.size()) : length;
  if (n) std::memcpy(buffer, d.data(), n);
  *outReceived = n;
  return 0;
}

std::int32_t zdd_NetGetHostByName(void*, const char* name, std::int32_t, char** outDotted) {
  if (name == nullptr || outDotted == nullptr) return ZDD_ERR_BAD_ARGUMENT;
  if (std::strncmp(name, "nx.", 3) == 0) return ZDD_NET_HOST_NOT_FOUND;
  if (std::strncmp(name, "wait.", 5) == 0) return -0xA010F;  // resolution goes on
  char* copy = static_cast<char*>(std::malloc(10));
  if (copy == nullptr) return ZDD_ERR_OUT_OF_MEMORY;
  std::memcpy(copy, "127.0.0.1", 10);
  *outDotted = copy;
  return 0;
}

std::uint32_t zdd_NetInetAddr(const char* dotted) { return dotted == nullptr ? 0xFFFFFFFFu : ::inet_addr(dotted); }

std::int32_t zdd_NetClose(zdd_Socket id) {
  trfuzz::Net& n = trfuzz::net();
  for (auto it = n.socks.begin(); it != n.socks.end(); ++it) {
    if (it->id == id) {
      n.socks.erase(it);
      --n.open;
      return 0;
    }
  }
  return ZDD_NET_SOCKET_ERROR;
}

void zdd_NetDumpHex(const std::uint8_t*, std::int32_t) {}

std::int32_t zdd_NetOpenSocketCount() { return trfuzz::net().open; }

namespace trfuzz {

// ---- Reading the input.

struct Reader {
  const std::uint8_t* p;
  std::size_t n;
  std::size_t at = 0;
  bool more() const { return at < n; }
  std::uint8_t byte() { return at < n ? p[at++] : 0; }
  std::uint32_t u16() {
    const std::uint32_t lo = byte();
    return lo | static_cast<std::uint32_t>(byte()) << 8;
  }
  // One record: the op byte, a 2-byte length, then that many bytes (cut at the end).
  bool record(std::uint8_t* op, Reader* payload) {
    if (at + 3 > n) return false;
    *op = byte();
    std::size_t length = u16();
    if (length > n - at) length = n - at;
    *payload = Reader{p + at, length};
    at += length;
    return true;
  }
  std::string text() { return std::string(reinterpret_cast<const char*>(p + at), n - at); }
  // Text up to the next zero byte (or the end).
  std::string word() {
    std::string w;
    while (at < n && p[at] != 0) w += static_cast<char>(p[at++]);
    if (at < n) ++at;
    return w;
  }
};

// ---- The loop.

using RecordHandler = std::function<void(zdd_Event*)>;

class Loop {
 public:
  Loop() {
    static const bool started = [] {
      plat::VirtualClockStart(1000, 1700000000);
      zdd_TimerInitialize();
      zdd_QueueCreate(ZDD_QUEUE_BRW, "BrwQ", sizeof(zdd_Event), 128);
      zdd_QueueCreate(ZDD_QUEUE_TRQ, "TRQ", 28, 64);
      return true;
    }();
    (void)started;
    net().reset();
    if (zdi_TransportInitialize(&context) != 0) context = nullptr;
  }

  ~Loop() {
    toRequester = nullptr;
    if (context) zdi_TransportDeInitialize(context);
    context = nullptr;
    drain();
    // Released transport, released sockets and connection: one left is a leak of the transport's.
    if (net().open != 0 || connMgr().open != 0) std::abort();
  }

  Loop(const Loop&) = delete;
  Loop& operator=(const Loop&) = delete;

  // Hands out every record and message waiting, until none is left. Records that keep asking
  // for each other without end (a hang of the browser's) stop the run at the bound.
  void pump() {
    for (int i = 0;; ++i) {
      if (i == 20000) std::abort();
      plat::Msg m;
      if (!plat::PeekMessage(&m, nullptr, 0, 0, plat::PM_REMOVE)) return;
      if (m.message != zdd_EventMessage) {
        plat::TranslateMessage(&m);
        plat::DispatchMessage(&m);
        continue;
      }
      zdd_Event ev{};
      if (zdd_QueueTakeRecord(m.lParam, &ev) != 0) continue;
      if (ev.destQueueId == ZDD_QUEUE_TRQ && context) {
        zdi_TransportHandleRequestEvent(&ev, context);
      } else if (ev.destQueueId == ZDD_QUEUE_BRW && toRequester) {
        toRequester(&ev);
      }
      if (ev.payload) zdd_QueueFreePayload(&ev);
    }
  }

  // Posts one record to the transport's queue and hands it out.
  void send(std::uint32_t eventId, const std::vector<std::uint8_t>& payload) {
    zdd_Event ev{ZDD_QUEUE_BRW, 0, kTrQueueId, kTrSubId, eventId, static_cast<std::uint32_t>(payload.size()), nullptr};
    if (!payload.empty()) {
      if (zdd_QueueAllocPayload(&ev) != 0) return;
      std::memcpy(ev.payload, payload.data(), payload.size());
    }
    if (zdd_QueueSend(&ev) != 0) zdd_QueueFreePayload(&ev);
    pump();
  }

  // The network's and the device's events; false for an op that is not one of them.
  //   0 the data connection's status (see dataConnection); 1 a poll tick; 2 the clock moves on;
  //   3 reply bytes for a stream socket: which one, the bytes; 4 the server ends a stream: which
  //   one, bit 0 of the next byte a reset rather than a close; 5 a datagram from the gateway:
  //   bit 0 of byte 0 keeps its own TID, the bytes; 6 a socket event; 7 a name resolved.
  bool netOp(std::uint8_t op, Reader in) {
    switch (op) {
      case kDc: dataConnection(in); break;
      case kTick: send(E_TR_POLL_EVENT, {}); break;
      case kClock: {
        // Byte 0 in quarter seconds, byte 1 in steps of 64 s (time-outs and retransmissions).
        const std::uint64_t quarters = in.byte();
        const std::uint64_t minutes = in.byte();
        plat::VirtualClockAdvance(quarters * 250 + minutes * 64000);
        pump();
        break;
      }
      case kStreamData:
        if (Sock* s = net().pick(in.byte(), 0)) s->inbox += in.text();
        break;
      case kStreamEnd:
        if (Sock* s = net().pick(in.byte(), 0)) (in.byte() & 1 ? s->reset : s->peerClosed) = true;
        break;
      case kDatagram: {
        const std::uint8_t flags = in.byte();
        std::vector<std::uint8_t> d(in.p + in.at, in.p + in.n);
        if ((flags & 1) == 0) giveTid(&d);
        if (Sock* s = net().pick(0, 1)) s->datagrams.push_back(std::move(d));
        break;
      }
      case kSocketEvent: socketEvent(in); break;
      case kDns: dnsEvent(in); break;
      default: return false;
    }
    return true;
  }

  static constexpr std::uint8_t kDc = 0;
  static constexpr std::uint8_t kTick = 1;
  static constexpr std::uint8_t kClock = 2;
  static constexpr std::uint8_t kStreamData = 3;
  static constexpr std::uint8_t kStreamEnd = 4;
  static constexpr std::uint8_t kDatagram = 5;
  static constexpr std::uint8_t kSocketEvent = 6;
  static constexpr std::uint8_t kDns = 7;
  static constexpr std::uint8_t kNetOps = 8;

  // The set-up byte's network part: bits 0-1 how stream connects go, bits 2-4 the send window
  // and the read size (a few bytes at a time, so a reply is read in many reads).
  void setUp(std::uint8_t bits) {
    net().connect = static_cast<Connect>((bits & 3) % 3);
    static const std::uint32_t kWindows[8] = {0, 0, 0, 0, 1, 7, 64, 700};
    net().sendWindow = kWindows[(bits >> 2) & 7];
    net().recvChunk = kWindows[(bits >> 2) & 7];
  }

  TrContext* context = nullptr;
  RecordHandler toRequester;

 private:
  // Everything still queued goes with its payload.
  void drain() {
    plat::Msg m;
    while (plat::PeekMessage(&m, nullptr, 0, 0, plat::PM_REMOVE)) {
      if (m.message != zdd_EventMessage) continue;
      zdd_Event ev{};
      if (zdd_QueueTakeRecord(m.lParam, &ev) == 0 && ev.payload) zdd_QueueFreePayload(&ev);
    }
  }

  // 947: byte 0 the state (a table of the ones acted on, or any value from 0x80), byte 1 the
  // error word, byte 2 non-zero names a connection nobody asked for.
  void dataConnection(Reader in) {
    static const std::uint32_t kStates[8] = {4, 4, 5, 6, 7, 10, 11, 0};
    static const std::int32_t kErrors[4] = {0, 0, ZDD_DC_FAILED, -1};
    const std::uint8_t s = in.byte();
    const std::uint8_t e = in.byte();
    const std::uint8_t other = in.byte();
    zdd_DataConnStatus st{10, 10, context ? context->dcHandle : 0, s & 0x80 ? s & 0x7Fu : kStates[s & 7],
                          kErrors[e & 3]};
    if (other) st.connection += other;
    std::vector<std::uint8_t> b(ZDD_DC_STATUS_BYTES);
    zdd_DataConnStatusPack(st, b.data());
    send(ZDD_DC_EVENT, b);
  }

  // 945: byte 0 the kind (1, 2, 5, or the byte itself from 0x80), byte 1 the flag, byte 2
  // which socket, byte 3 bit 0 carries the data in the event (else the stack reads the socket),
  // bit 1 keeps the data's own TID; the data follows.
  void socketEvent(Reader in) {
    static const std::uint32_t kKinds[4] = {1, 2, 2, 5};
    const std::uint8_t k = in.byte();
    const std::uint8_t flag = in.byte();
    Sock* s = net().pick(in.byte(), 2);
    const std::uint8_t how = in.byte();
    std::vector<std::uint8_t> d(in.p + in.at, in.p + in.n);
    if (s && !s->stream && (how & 2) == 0) giveTid(&d);
    TrSocketEvent ev{0, 0, k & 0x80 ? k & 0x7Fu : kKinds[k & 3], s ? s->id : 0xFFFFu, flag & 1u,
                     static_cast<std::uint32_t>(d.size()), how & 1 ? static_cast<std::uint32_t>(d.size()) : 0u,
                     d.data(), static_cast<std::uint32_t>(d.size())};
    std::vector<std::uint8_t> b(trLengthSocketEvent(ev.dataLength));
    if (b.empty() || trPackSocketEvent(&ev, b.data(), static_cast<std::uint32_t>(b.size())) != 0) return;
    send(E_TR_SOCKET_EVENT, b);
  }

  // 946: byte 0 the result (0 resolved), then the host name (empty: the first "wait." name
  // of the test profiles) and, after a zero byte, the address (empty: 127.0.0.1).
  void dnsEvent(Reader in) {
    const std::uint8_t result = in.byte();
    std::string host = in.word();
    std::string address = in.word();
    if (host.empty()) host = "wait.gateway";
    if (address.empty()) address = "127.0.0.1";
    TrDnsEvent ev{0, 0, host.c_str(), address.c_str(), result};
    std::vector<std::uint8_t> b(kTrLenDnsEvent);
    if (trPackDnsEvent(&ev, b.data(), kTrLenDnsEvent) != 0) return;
    send(E_TR_DNS_EVENT, b);
  }
};

}  // namespace trfuzz
