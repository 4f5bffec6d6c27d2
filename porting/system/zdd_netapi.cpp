// Sockets of the porting layer over the platform's socket library.
//
// Every call is one platform call followed by one translation of the platform's last error into
// this layer's status codes; the tables below hold those translations, one per operation, since
// the same error means different things to a send and a receive.
//
// With the debug switch on, sends and receives are traced to "HttpSendRecv.log" and datagrams to
// "dump.log". The traces keep their count lines and the tab/newline frame of the dumps, so their
// shape (how many bytes, when, how many dump lines) is still there to read, but never the bytes:
// those carry credentials, cookies and form data that this layer cannot tell apart.
#include "zdd_netapi.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>

#include "plat/registry.h"
#include "plat/socket.h"
#include "zdd_file.h"
#include "zdd_log.h"
#include "zdd_timerapi.h"

namespace {

std::int32_t g_openSockets = 0;
// Set on the UI thread at start-up, read by the transport task afterwards.
std::atomic<bool> g_trafficLogOn{false};

const char kSource[] = "zdd_netapi";
constexpr char16_t kSwitchKey[] = u"\\Software\\Kivo\\Velanto";
constexpr char16_t kStreamLog[] = u"HttpSendRecv.log";
constexpr char16_t kDumpLog[] = u"dump.log";

// The debug log's switch, tested here only for being non-zero.
bool ReadSwitch() {
    plat::HKEY key = nullptr;
    if (plat::RegOpenKeyEx(plat::HKEY_LOCAL_MACHINE, kSwitchKey, 0, plat::KEY_READ, &key) != 0) return false;
    std::uint32_t value = 0;
    std::uint32_t size = sizeof value;
    std::uint32_t type = 0;
    const bool on = plat::RegQueryValueEx(key, u"BrwLogs", nullptr, &type, reinterpret_cast<std::uint8_t*>(&value),
                                          &size) == 0 &&
                    type == plat::REG_DWORD && value != 0;
    plat::RegCloseKey(key);
    return on;
}

// Appends to a traffic file in the current folder; a file that cannot be opened gets nothing.
void Append(const char16_t* name, const char* text, std::size_t length) {
    std::FILE* file = zdd_FileOpen(0, name, ZDD_FILE_APPEND_READ);
    if (file == nullptr) return;
    zdd_FileWrite(text, 1, static_cast<std::uint32_t>(length), file);
    zdd_FileClose(file);
}

struct ErrorMap {
    int platformError;
    std::int32_t status;
};

constexpr ErrorMap kSetNonBlockingErrors[] = {
    {plat::WSAENOTSOCK, ZDD_NET_SOCKET_ERROR},
    {plat::WSAENOTCONN, ZDD_NET_NOT_CONNECTED},
    {plat::WSANOTINITIALISED, ZDD_NET_NOT_INITIALISED},
};

constexpr ErrorMap kSendErrors[] = {
    {plat::WSAEWOULDBLOCK, ZDD_NET_WOULD_BLOCK},     {plat::WSAENOTSOCK, ZDD_NET_SOCKET_ERROR},
    {plat::WSAEMSGSIZE, ZDD_NET_SEND_FAILED},        {plat::WSAENOTCONN, ZDD_NET_NOT_CONNECTED},
    {plat::WSAETIMEDOUT, ZDD_NET_TIMED_OUT},         {plat::WSANOTINITIALISED, ZDD_NET_NOT_INITIALISED},
};

constexpr ErrorMap kRecvErrors[] = {
    {plat::WSAEWOULDBLOCK, ZDD_NET_WOULD_BLOCK},     {plat::WSAENOTSOCK, ZDD_NET_SOCKET_ERROR},
    {plat::WSAEMSGSIZE, ZDD_NET_RECV_FAILED},        {plat::WSAECONNABORTED, ZDD_NET_ABORTED},
    {plat::WSAENOTCONN, ZDD_NET_NOT_CONNECTED},      {plat::WSAESHUTDOWN, ZDD_NET_ABORTED},
    {plat::WSAETIMEDOUT, ZDD_NET_TIMED_OUT},         {plat::WSANOTINITIALISED, ZDD_NET_NOT_INITIALISED},
};

constexpr ErrorMap kRecvFromErrors[] = {
    {plat::WSAEWOULDBLOCK, ZDD_NET_WOULD_BLOCK},     {plat::WSAENOTSOCK, ZDD_NET_SOCKET_ERROR},
    {plat::WSAENOTCONN, ZDD_NET_NOT_CONNECTED},      {plat::WSAETIMEDOUT, ZDD_NET_TIMED_OUT},
    {plat::WSANOTINITIALISED, ZDD_NET_NOT_INITIALISED},
};

std::int32_t MapError(std::span<const ErrorMap> table, std::int32_t otherwise) {
    const int error = plat::WSAGetLastError();
    for (const auto& row : table) {
        if (row.platformError == error) return row.status;
    }
    return otherwise;
}

// The library's address record: address in network order, port given in host order.
plat::SockAddrIn Ipv4(std::uint32_t netAddr, std::uint16_t port) {
    return plat::SockAddrIn{static_cast<std::uint16_t>(plat::kAfInet), plat::HostToNet16(port), netAddr};
}

// "HttpSendRecv.log": one count line per send or receive, never the bytes (see the top).
void TraceStream(const char* verb, int count) {
    if (!g_trafficLogOn) return;
    char line[96];
    const std::uint32_t tick = zdd_GetTickCount();
    int n = count > 0 ? std::snprintf(line, sizeof line, "\n\nBytes %s[%d] Time [%d] \n\n", verb, count,
                                      static_cast<int>(tick))
                      : std::snprintf(line, sizeof line, "\n\nBytes %s[%d] Time [%d] => No Data received\n\n",
                                      verb, count, static_cast<int>(tick));
    Append(kStreamLog, line, static_cast<std::size_t>(n));
}

}  // namespace

std::int32_t zdd_NetInitialize() {
    g_trafficLogOn = ReadSwitch();
    plat::WSAData data;
    const int rc = plat::WSAStartup(plat::MakeWord(1, 1), &data);
    if (rc != 0 && rc != plat::WSAEINPROGRESS) return ZDD_NET_NOT_INITIALISED;
    return 0;
}

std::int32_t zdd_NetSocket(std::int32_t, std::int32_t type, std::int32_t, std::int32_t, zdd_Socket* outSocket) {
    if (outSocket == nullptr || (type != ZDD_NET_STREAM && type != ZDD_NET_DATAGRAM)) return ZDD_ERR_BAD_ARGUMENT;
    const plat::Socket s = type == ZDD_NET_STREAM ? plat::socket(plat::kAfInet, plat::kSockStream, plat::kIpProtoTcp)
                                                  : plat::socket(plat::kAfInet, plat::kSockDgram, plat::kIpProtoUdp);
    if (s == plat::INVALID_SOCKET) return ZDD_NET_SOCKET_ERROR;
    ++g_openSockets;
    *outSocket = s;
    zdd_Log(ZDD_LOG_TRACE, ZDD_NET_LOG_MODULE, kSource, __LINE__, "\n Current max socket is %d \n", g_openSockets);
    return 0;
}

std::int32_t zdd_NetBind(zdd_Socket s, const char* localAddr, std::uint16_t) {
    const plat::SockAddrIn a = Ipv4(localAddr != nullptr ? plat::inet_addr(localAddr) : plat::kInaddrAny, 0);
    if (plat::bind(s, &a, sizeof a) == plat::SOCKET_ERROR) return ZDD_NET_SOCKET_ERROR;
    return 0;
}

std::int32_t zdd_NetConnect(zdd_Socket s, const char* addr, std::uint16_t port) {
    if (addr == nullptr) return ZDD_ERR_BAD_ARGUMENT;
    const plat::SockAddrIn a = Ipv4(plat::inet_addr(addr), port);
    if (plat::connect(s, &a, sizeof a) == 0) return 0;
    return plat::WSAGetLastError() == plat::WSAEWOULDBLOCK ? ZDD_NET_WOULD_BLOCK : ZDD_NET_NOT_CONNECTED;
}

std::int32_t zdd_NetSetNonBlocking(zdd_Socket s, std::int32_t, std::int32_t option) {
    if (option != ZDD_NET_OPT_NONBLOCKING) return ZDD_NET_BAD_OPTION;
    std::uint32_t on = 1;
    if (plat::ioctlsocket(s, plat::kFionbio, &on) == 0) return 0;
    return MapError(kSetNonBlockingErrors, ZDD_NET_BAD_OPTION);
}

std::int32_t zdd_NetSelect(zdd_Socket s, std::int32_t mode, std::int32_t timeoutMs) {
    if (mode != ZDD_NET_SELECT_READ && mode != ZDD_NET_SELECT_WRITE) return ZDD_NET_NOT_READY;
    plat::FdSet set;
    plat::FdZero(&set);
    plat::FdSetAdd(s, &set);
    // The library's time value: 0 seconds and the whole wait in microseconds.
    const plat::TimeVal tv{0, static_cast<long>(timeoutMs < 0 ? 0 : timeoutMs) * 1000L};
    const int rc = mode == ZDD_NET_SELECT_READ ? plat::select(0, &set, nullptr, nullptr, &tv)
                                               : plat::select(0, nullptr, &set, nullptr, &tv);
    if (rc == plat::SOCKET_ERROR) return ZDD_NET_SOCKET_ERROR;
    return rc > 0 && plat::FdIsSet(s, &set) ? 0 : ZDD_NET_NOT_READY;
}

std::int32_t zdd_NetSend(zdd_Socket s, const void* buffer, std::uint32_t length, std::uint32_t* outSent) {
    if (buffer == nullptr || length == 0 || outSent == nullptr) return ZDD_ERR_BAD_ARGUMENT;
    const int n = plat::send(s, buffer, static_cast<int>(length > INT32_MAX ? INT32_MAX : length), 0);
    TraceStream("Send", n);
    if (n == plat::SOCKET_ERROR) return MapError(kSendErrors, ZDD_NET_SEND_FAILED);
    *outSent = static_cast<std::uint32_t>(n);
    return 0;
}

std::int32_t zdd_NetRecv(zdd_Socket s, void* buffer, std::uint32_t length, std::uint32_t* outReceived) {
    if (buffer == nullptr || length == 0 || outReceived == nullptr) return ZDD_ERR_BAD_ARGUMENT;
    const int n = plat::recv(s, buffer, static_cast<int>(length > INT32_MAX ? INT32_MAX : length), 0);
    TraceStream("Received", n);
    if (n == plat::SOCKET_ERROR) return MapError(kRecvErrors, ZDD_NET_RECV_FAILED);
    *outReceived = static_cast<std::uint32_t>(n);
    return 0;
}

std::int32_t zdd_NetSendTo(zdd_Socket s, const void* buffer, std::uint32_t length, std::int32_t,
                           const zdd_NetAddr* peer, std::int32_t, std::uint32_t* outSent) {
    if (buffer == nullptr) return ZDD_ERR_BAD_ARGUMENT;
    if (peer == nullptr || outSent == nullptr) return ZDD_NET_SENDTO_FAILED;
    const plat::SockAddrIn to = Ipv4(peer->addr, peer->port);
    const int n = plat::sendto(s, buffer, static_cast<int>(length > INT32_MAX ? INT32_MAX : length), 0, &to, sizeof to);
    zdd_NetDumpHex(static_cast<const std::uint8_t*>(buffer), n);
    if (n == plat::SOCKET_ERROR) return ZDD_NET_SENDTO_FAILED;
    *outSent = static_cast<std::uint32_t>(n);
    return 0;
}

std::int32_t zdd_NetRecvFrom(zdd_Socket s, std::int32_t, void* buffer, std::uint32_t length,
                             std::uint32_t* outReceived) {
    if (buffer == nullptr || length == 0 || outReceived == nullptr) return ZDD_ERR_BAD_ARGUMENT;
    const int n = plat::recvfrom(s, buffer, static_cast<int>(length > INT32_MAX ? INT32_MAX : length), 0, nullptr,
                                 nullptr);
    zdd_NetDumpHex(static_cast<const std::uint8_t*>(buffer), n);
    if (n == plat::SOCKET_ERROR) return MapError(kRecvFromErrors, ZDD_NET_RECV_FAILED);
    *outReceived = static_cast<std::uint32_t>(n);
    return 0;
}

std::int32_t zdd_NetGetHostByName(void*, const char* name, std::int32_t, char** outDotted) {
    if (name == nullptr || outDotted == nullptr) return ZDD_ERR_BAD_ARGUMENT;
    const plat::HostEnt* host = plat::gethostbyname(name);
    if (host == nullptr) return ZDD_NET_HOST_NOT_FOUND;
    if (host->addrList == nullptr || host->addrList[0] == nullptr) return 0;
    std::uint32_t addr;
    std::memcpy(&addr, host->addrList[0], sizeof addr);
    const char* text = plat::inet_ntoa(addr);
    if (text == nullptr) return ZDD_NET_ADDRESS_TEXT;
    const std::size_t len = std::strlen(text);
    auto* copy = static_cast<char*>(std::malloc(len + 1));
    if (copy == nullptr) return ZDD_ERR_OUT_OF_MEMORY;
    std::memcpy(copy, text, len + 1);
    *outDotted = copy;
    return 0;
}

std::uint32_t zdd_NetInetAddr(const char* dotted) {
    return dotted == nullptr ? plat::kInaddrNone : plat::inet_addr(dotted);
}

std::int32_t zdd_NetClose(zdd_Socket s) {
    if (plat::closesocket(s) == plat::SOCKET_ERROR) return ZDD_NET_SOCKET_ERROR;
    --g_openSockets;
    return 0;
}

// The dump's frame: a tab to open, a newline and a tab after every sixteenth byte, a newline to
// close. The bytes themselves and the "- " between the eighth and ninth are left out (see the top).
void zdd_NetDumpHex(const std::uint8_t*, std::int32_t length) {
    if (!g_trafficLogOn) return;
    std::string frame = "\t";
    for (std::int32_t i = 1; i <= length; ++i) {
        if (i % 16 == 0) frame += "\n\t";
    }
    frame += "\n";
    Append(kDumpLog, frame.data(), frame.size());
}

std::int32_t zdd_NetOpenSocketCount() { return g_openSockets; }
