// The network room holds sockets and the connection manager.
//
// Sockets of the phone's socket library, over POSIX.
//
// The calls keep the library's shape (start-up, socket handles as unsigned words, a per-thread
// last error, select over sets of sockets) so the porting layer reads like the library it was
// written for. Underneath they are plain POSIX sockets: select is done with poll(), so sockets
// with descriptors above 1024 work; sends never raise SIGPIPE; every failure leaves one of the
// library's error numbers (the WSAE... values below) as the thread's last error.
//
// The stand-in never talks to the outside world: name resolution knows loopback names, literal
// addresses and names a test registers, and connect/sendto refuse every address outside
// 127.0.0.0/8 with WSAENETUNREACH.
#pragma once

#include <cstddef>
#include <cstdint>

namespace plat {

using Socket = std::uint32_t;
constexpr Socket INVALID_SOCKET = 0xFFFFFFFFu;
constexpr int SOCKET_ERROR = -1;

// Address family, socket types and protocols the system uses. (The names differ from the
// library's because the POSIX headers define those as macros.)
constexpr int kAfInet = 2;
constexpr int kSockStream = 1;
constexpr int kSockDgram = 2;
constexpr int kIpProtoTcp = 6;
constexpr int kIpProtoUdp = 17;

constexpr std::uint32_t kInaddrAny = 0;
constexpr std::uint32_t kInaddrNone = 0xFFFFFFFFu;

// ioctlsocket command that switches non-blocking mode (argument non-zero: on).
constexpr long kFionbio = static_cast<long>(0x8004667Eu);

// Error numbers of the socket library.
constexpr int WSAEINTR = 10004;
constexpr int WSAEBADF = 10009;
constexpr int WSAEACCES = 10013;
constexpr int WSAEFAULT = 10014;
constexpr int WSAEINVAL = 10022;
constexpr int WSAEMFILE = 10024;
constexpr int WSAEWOULDBLOCK = 10035;
constexpr int WSAEINPROGRESS = 10036;
constexpr int WSAEALREADY = 10037;
constexpr int WSAENOTSOCK = 10038;
constexpr int WSAEDESTADDRREQ = 10039;
constexpr int WSAEMSGSIZE = 10040;
constexpr int WSAEPROTOTYPE = 10041;
constexpr int WSAENOPROTOOPT = 10042;
constexpr int WSAEPROTONOSUPPORT = 10043;
constexpr int WSAEOPNOTSUPP = 10045;
constexpr int WSAEAFNOSUPPORT = 10047;
constexpr int WSAEADDRINUSE = 10048;
constexpr int WSAEADDRNOTAVAIL = 10049;
constexpr int WSAENETDOWN = 10050;
constexpr int WSAENETUNREACH = 10051;
constexpr int WSAECONNABORTED = 10053;
constexpr int WSAECONNRESET = 10054;
constexpr int WSAENOBUFS = 10055;
constexpr int WSAEISCONN = 10056;
constexpr int WSAENOTCONN = 10057;
constexpr int WSAESHUTDOWN = 10058;
constexpr int WSAETIMEDOUT = 10060;
constexpr int WSAECONNREFUSED = 10061;
constexpr int WSAEHOSTUNREACH = 10065;
constexpr int WSASYSNOTREADY = 10091;
constexpr int WSAVERNOTSUPPORTED = 10092;
constexpr int WSANOTINITIALISED = 10093;
constexpr int WSAHOST_NOT_FOUND = 11001;
constexpr int WSANO_DATA = 11004;

struct WSAData {
    std::uint16_t version;
    std::uint16_t highVersion;
    char description[257];
    char systemStatus[129];
};

constexpr std::uint16_t MakeWord(std::uint8_t low, std::uint8_t high) {
    return static_cast<std::uint16_t>(low | (high << 8));
}

// IPv4 socket address; address and port in network byte order, as in the library.
struct SockAddrIn {
    std::uint16_t family;
    std::uint16_t port;
    std::uint32_t addr;
};

struct TimeVal {
    long sec;
    long usec;
};

// A set of sockets for select. Unlike the library's fixed array this one has no size limit
// tied to descriptor numbers; it holds up to kFdSetSize sockets of any value.
constexpr std::size_t kFdSetSize = 64;
struct FdSet {
    std::uint32_t count;
    Socket sockets[kFdSetSize];
};
void FdZero(FdSet* set);
void FdSetAdd(Socket s, FdSet* set);
bool FdIsSet(Socket s, const FdSet* set);

// Host entry of the name lookup; points into per-thread storage that the next lookup of the
// same thread overwrites.
struct HostEnt {
    const char* name;
    std::int16_t addrType;
    std::int16_t length;
    char** addrList;  // null-terminated list of 4-byte addresses in network order
};

int WSAStartup(std::uint16_t version, WSAData* data);
int WSACleanup();
int WSAGetLastError();
void WSASetLastError(int error);

Socket socket(int family, int type, int protocol);
int bind(Socket s, const SockAddrIn* addr, int addrLen);
int connect(Socket s, const SockAddrIn* addr, int addrLen);
int listen(Socket s, int backlog);
Socket accept(Socket s, SockAddrIn* addr, int* addrLen);
int ioctlsocket(Socket s, long command, std::uint32_t* argument);
int getsockname(Socket s, SockAddrIn* addr, int* addrLen);
int shutdown(Socket s, int how);
constexpr int SD_RECEIVE = 0;
constexpr int SD_SEND = 1;
constexpr int SD_BOTH = 2;

// Readable, writable and exceptional sockets, like the library's select: answers the number
// of sockets left in the sets, 0 when the time ran out (a null timeout waits for ever), or
// SOCKET_ERROR. A connection attempt that failed shows in the exception set, not as writable.
int select(int ignored, FdSet* readSet, FdSet* writeSet, FdSet* exceptSet, const TimeVal* timeout);

int send(Socket s, const void* buffer, int length, int flags);
int recv(Socket s, void* buffer, int length, int flags);
int sendto(Socket s, const void* buffer, int length, int flags, const SockAddrIn* to, int toLen);
int recvfrom(Socket s, void* buffer, int length, int flags, SockAddrIn* from, int* fromLen);
int closesocket(Socket s);

HostEnt* gethostbyname(const char* name);
std::uint32_t inet_addr(const char* dotted);
// Dotted text of an address in network order, in per-thread storage.
char* inet_ntoa(std::uint32_t addr);

std::uint16_t HostToNet16(std::uint16_t v);
std::uint16_t NetToHost16(std::uint16_t v);
std::uint32_t HostToNet32(std::uint32_t v);
std::uint32_t NetToHost32(std::uint32_t v);

// Test control of the stand-in.
namespace sockettest {
// Makes the next WSAStartup calls answer `error` (0 restores normal start-up).
void SetStartupResult(int error);
// Lets gethostbyname resolve `name` to a loopback address (127.x.y.z, network order); an
// address outside loopback is refused (false).
bool AddHost(const char* name, std::uint32_t loopbackAddr);
void ClearHosts();
}  // namespace sockettest

}  // namespace plat
