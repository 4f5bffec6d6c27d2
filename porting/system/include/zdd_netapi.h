// Sockets of the porting layer: IPv4 TCP for the HTTP client, UDP for the WAP stack's datagram
// layer. Non-blocking use, one socket per select, every platform error mapped to a status of
// the 0xA01 family.
#pragma once

#include <cstdint>

#include "zdd_status.h"

using zdd_Socket = std::uint32_t;

// Datagram peer: IPv4 address in network byte order (as name resolution gives it), port in host
// byte order.
struct zdd_NetAddr {
    std::uint32_t addr;
    std::uint16_t port;
};

constexpr std::int32_t ZDD_NET_NOT_INITIALISED = -0xA0101;
constexpr std::int32_t ZDD_NET_NOT_CONNECTED = -0xA0102;
constexpr std::int32_t ZDD_NET_HOST_NOT_FOUND = -0xA0103;
constexpr std::int32_t ZDD_NET_TIMED_OUT = -0xA0104;
constexpr std::int32_t ZDD_NET_SEND_FAILED = -0xA0105;
constexpr std::int32_t ZDD_NET_RECV_FAILED = -0xA0106;
constexpr std::int32_t ZDD_NET_SOCKET_ERROR = -0xA0107;
constexpr std::int32_t ZDD_NET_NOT_READY = -0xA0108;
constexpr std::int32_t ZDD_NET_BAD_OPTION = -0xA0109;
constexpr std::int32_t ZDD_NET_WOULD_BLOCK = -0xA010B;
constexpr std::int32_t ZDD_NET_ABORTED = -0xA010E;
// The shared code 0x0B of the porting family: here, the resolved address could not be made text.
constexpr std::int32_t ZDD_NET_ADDRESS_TEXT = ZDD_ERR_POOL_EXHAUSTED;
// Answer of zdd_NetSendTo on failure; not a status code (the datagram layer tests for it).
constexpr std::int32_t ZDD_NET_SENDTO_FAILED = -1;

// zdd_NetSocket types.
constexpr std::int32_t ZDD_NET_STREAM = 0;
constexpr std::int32_t ZDD_NET_DATAGRAM = 1;
// zdd_NetSelect modes.
constexpr std::int32_t ZDD_NET_SELECT_WRITE = 1;
constexpr std::int32_t ZDD_NET_SELECT_READ = 2;
// zdd_NetSetNonBlocking option.
constexpr std::int32_t ZDD_NET_OPT_NONBLOCKING = 7;

// Module id of this layer's log lines.
constexpr std::uint32_t ZDD_NET_LOG_MODULE = 0xA0100;

std::int32_t zdd_NetInitialize();
std::int32_t zdd_NetSocket(std::int32_t ignoredDomain, std::int32_t type, std::int32_t ignoredProtocol,
                           std::int32_t ignoredFlags, zdd_Socket* outSocket);
std::int32_t zdd_NetBind(zdd_Socket s, const char* localAddr, std::uint16_t ignoredPort);
std::int32_t zdd_NetConnect(zdd_Socket s, const char* addr, std::uint16_t port);
std::int32_t zdd_NetSetNonBlocking(zdd_Socket s, std::int32_t ignoredLevel, std::int32_t option);
std::int32_t zdd_NetSelect(zdd_Socket s, std::int32_t mode, std::int32_t timeoutMs);
std::int32_t zdd_NetSend(zdd_Socket s, const void* buffer, std::uint32_t length, std::uint32_t* outSent);
std::int32_t zdd_NetRecv(zdd_Socket s, void* buffer, std::uint32_t length, std::uint32_t* outReceived);
std::int32_t zdd_NetSendTo(zdd_Socket s, const void* buffer, std::uint32_t length, std::int32_t ignoredFlags,
                           const zdd_NetAddr* peer, std::int32_t ignoredAddrLen, std::uint32_t* outSent);
std::int32_t zdd_NetRecvFrom(zdd_Socket s, std::int32_t ignored, void* buffer, std::uint32_t length,
                             std::uint32_t* outReceived);
// The dotted text is a heap block that the caller frees (zdd_FreeBlock).
std::int32_t zdd_NetGetHostByName(void* ignored, const char* name, std::int32_t ignoredLength,
                                  char** outDotted);
std::uint32_t zdd_NetInetAddr(const char* dotted);
std::int32_t zdd_NetClose(zdd_Socket s);
void zdd_NetDumpHex(const std::uint8_t* buffer, std::int32_t length);

// Sockets open now (raised by zdd_NetSocket, lowered by zdd_NetClose).
std::int32_t zdd_NetOpenSocketCount();
