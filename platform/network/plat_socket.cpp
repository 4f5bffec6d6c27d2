// The socket library over POSIX sockets (see plat/socket.h for what is kept and what differs).
//
// Errors: every POSIX failure is turned into the library's error number at the one place the
// call fails, and stored as the calling thread's last error. The translations that matter to the
// callers: a non-blocking connect in progress is "would block" (the library never says "in
// progress" there); a send to a peer that went away is "connection reset" (POSIX says EPIPE, and
// would raise SIGPIPE if we let it); a datagram cut short by a small buffer is "message too
// long", as the library reports it, where POSIX truncates silently.
#include "plat/socket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <vector>
#include <atomic>
#include <strings.h>

namespace plat {
namespace {

// Successful WSAStartup calls not yet matched by a WSACleanup. The library counts as started while
// this is above zero.
std::atomic<int> g_startCount{0};
std::atomic<int> g_startupResult{0};
// Successful calls do not reset this, so it says something only right after a call that failed.
thread_local int t_lastError = 0;

struct HostName {
    std::string name;
    // In network byte order, like SockAddrIn::addr.
    std::uint32_t addr;
};
std::mutex g_hostsLock;
std::vector<HostName> g_hosts;

// Answers SOCKET_ERROR so that int functions can write `return Fail(...)`. Functions that answer a
// Socket or a pointer call it for its effect and return their own failure value.
int Fail(int error) {
    t_lastError = error;
    return SOCKET_ERROR;
}

int MapErrno(int e) {
    switch (e) {
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    // Where both names have the same number, a second case label would not compile, hence the
    // condition around it.
    case EWOULDBLOCK:
#endif
    case EINPROGRESS: return WSAEWOULDBLOCK;
    case EALREADY: return WSAEALREADY;
    // Check normally catches a bad descriptor first; this covers one that another thread closes
    // between that check and the actual call.
    case EBADF:
    case ENOTSOCK: return WSAENOTSOCK;
    case EINTR: return WSAEINTR;
    case EACCES: return WSAEACCES;
    case EFAULT: return WSAEFAULT;
    case EINVAL: return WSAEINVAL;
    case EMFILE:
    case ENFILE: return WSAEMFILE;
    case EDESTADDRREQ: return WSAEDESTADDRREQ;
    case EMSGSIZE: return WSAEMSGSIZE;
    case EPROTOTYPE: return WSAEPROTOTYPE;
    case ENOPROTOOPT: return WSAENOPROTOOPT;
    case EPROTONOSUPPORT: return WSAEPROTONOSUPPORT;
    case EOPNOTSUPP: return WSAEOPNOTSUPP;
    case EAFNOSUPPORT: return WSAEAFNOSUPPORT;
    case EADDRINUSE: return WSAEADDRINUSE;
    case EADDRNOTAVAIL: return WSAEADDRNOTAVAIL;
    case ENETDOWN: return WSAENETDOWN;
    case ENETUNREACH: return WSAENETUNREACH;
    case ECONNABORTED: return WSAECONNABORTED;
    case EPIPE:
    case ECONNRESET: return WSAECONNRESET;
    case ENOBUFS:
    case ENOMEM: return WSAENOBUFS;
    case EISCONN: return WSAEISCONN;
    case ENOTCONN: return WSAENOTCONN;
    case ESHUTDOWN: return WSAESHUTDOWN;
    case ETIMEDOUT: return WSAETIMEDOUT;
    case ECONNREFUSED: return WSAECONNREFUSED;
    case EHOSTUNREACH: return WSAEHOSTUNREACH;
    // Anything not listed, EIO for example, is reported as an invalid argument.
    default: return WSAEINVAL;
    }
}

// Has to run straight after the failing call, before anything else can overwrite errno.
int FailErrno() { return Fail(MapErrno(errno)); }

bool Started() { return g_startCount.load(std::memory_order_acquire) > 0; }

// Socket handles are descriptors; anything else (a file, a closed number) is "not a socket",
// and is never touched, so a stray handle cannot close or read one of the program's files.
bool IsSocket(Socket s) {
    // Larger values would turn into negative descriptors in the cast below. INVALID_SOCKET
    // (0xFFFFFFFF) is turned away here.
    if (s > static_cast<Socket>(INT32_MAX)) return false;
    struct stat st;
    return ::fstat(static_cast<int>(s), &st) == 0 && S_ISSOCK(st.st_mode);
}

// Common entry check; answers 0 when the call may go on, else fails it.
int Check(Socket s) {
    // Start-up is tested before the handle, so before WSAStartup even a bad handle gives
    // WSANOTINITIALISED.
    if (!Started()) return Fail(WSANOTINITIALISED);
    if (!IsSocket(s)) return Fail(WSAENOTSOCK);
    return 0;
}

// Port and address are in network order on both sides, so they are copied without swapping.
sockaddr_in ToPosix(const SockAddrIn& a) {
    sockaddr_in p{};
    p.sin_family = AF_INET;
    p.sin_port = a.port;
    p.sin_addr.s_addr = a.addr;
    return p;
}

SockAddrIn FromPosix(const sockaddr_in& p) {
    return SockAddrIn{static_cast<std::uint16_t>(kAfInet), p.sin_port, p.sin_addr.s_addr};
}

bool IsLoopback(std::uint32_t netAddr) {
    return (NetToHost32(netAddr) >> 24) == 127;
}

int AddrArgCheck(const SockAddrIn* addr, int addrLen) {
    // The length is measured against SockAddrIn, which is 8 bytes (2 + 2 + 4), not against the
    // larger POSIX structure. Longer lengths are accepted.
    if (addr == nullptr || addrLen < static_cast<int>(sizeof(SockAddrIn))) return Fail(WSAEFAULT);
    if (addr->family != kAfInet) return Fail(WSAEAFNOSUPPORT);
    return 0;
}

long long NowMs() {
    timespec ts;
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace

void FdZero(FdSet* set) {
    // Only the count is reset; old values stay in the array but nothing reads past the count.
    if (set != nullptr) set->count = 0;
}

void FdSetAdd(Socket s, FdSet* set) {
    // A socket already in the set, or one that no longer fits, is dropped without an error. Select
    // relies on the first part to count a socket once per set.
    if (set == nullptr || FdIsSet(s, set) || set->count >= kFdSetSize) return;
    set->sockets[set->count++] = s;
}

bool FdIsSet(Socket s, const FdSet* set) {
    if (set == nullptr) return false;
    // The second bound keeps the scan inside the array when the caller's count is larger than the
    // set can hold.
    for (std::uint32_t i = 0; i < set->count && i < kFdSetSize; ++i) {
        if (set->sockets[i] == s) return true;
    }
    return false;
}

int WSAStartup(std::uint16_t version, WSAData* data) {
    // The forced result comes before every other check and leaves the start count alone. Errors of
    // this function are only returned, not stored as the last error.
    if (int forced = g_startupResult.load()) return forced;
    if (data == nullptr) return WSAEFAULT;
    // The major version is the low byte: MakeWord(2, 2) is 0x0202 and passes, while MakeWord(0, 1)
    // is 0x0100 and is refused.
    if ((version & 0xFF) == 0) return WSAVERNOTSUPPORTED;
    std::memset(data, 0, sizeof(*data));
    data->version = version;
    data->highVersion = MakeWord(2, 2);
    std::snprintf(data->description, sizeof(data->description), "POSIX sockets");
    std::snprintf(data->systemStatus, sizeof(data->systemStatus), "Running");
    g_startCount.fetch_add(1, std::memory_order_acq_rel);
    return 0;
}

int WSACleanup() {
    int n = g_startCount.load();
    // When another thread changes the count first, the exchange fails and reloads n, so the count
    // never drops below zero. With a count of 1 and two callers, one takes it to 0 and the other
    // reloads 0 and fails. After a successful exchange n still holds the old, positive value,
    // which is what the test below looks at.
    while (n > 0 && !g_startCount.compare_exchange_weak(n, n - 1)) {
    }
    if (n <= 0) return Fail(WSANOTINITIALISED);
    return 0;
}

int WSAGetLastError() { return t_lastError; }
void WSASetLastError(int error) { t_lastError = error; }

Socket socket(int family, int type, int protocol) {
    if (!Started()) {
        Fail(WSANOTINITIALISED);
        return INVALID_SOCKET;
    }
    if (family != kAfInet) {
        Fail(WSAEAFNOSUPPORT);
        return INVALID_SOCKET;
    }
    int posixType;
    if (type == kSockStream && (protocol == 0 || protocol == kIpProtoTcp)) {
        posixType = SOCK_STREAM;
    } else if (type == kSockDgram && (protocol == 0 || protocol == kIpProtoUdp)) {
        posixType = SOCK_DGRAM;
    } else {
        // A known type with the wrong protocol, such as a stream with UDP, is "protocol not
        // supported"; an unknown type is an invalid argument.
        Fail(type == kSockStream || type == kSockDgram ? WSAEPROTONOSUPPORT : WSAEINVAL);
        return INVALID_SOCKET;
    }
    // Protocol 0 lets the system pick TCP or UDP from the type, which the checks above have
    // already matched. Close-on-exec keeps the descriptor out of programs started later.
    int fd = ::socket(AF_INET, posixType | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        FailErrno();
        return INVALID_SOCKET;
    }
    return static_cast<Socket>(fd);
}

int bind(Socket s, const SockAddrIn* addr, int addrLen) {
    if (Check(s) != 0 || AddrArgCheck(addr, addrLen) != 0) return SOCKET_ERROR;
    sockaddr_in p = ToPosix(*addr);
    if (::bind(static_cast<int>(s), reinterpret_cast<sockaddr*>(&p), sizeof p) != 0) return FailErrno();
    return 0;
}

int connect(Socket s, const SockAddrIn* addr, int addrLen) {
    if (Check(s) != 0 || AddrArgCheck(addr, addrLen) != 0) return SOCKET_ERROR;
    if (!IsLoopback(addr->addr)) return Fail(WSAENETUNREACH);
    sockaddr_in p = ToPosix(*addr);
    int rc;
    do {
        rc = ::connect(static_cast<int>(s), reinterpret_cast<sockaddr*>(&p), sizeof p);
    } while (rc != 0 && errno == EINTR);
    // On a non-blocking socket an attempt still under way also leaves here, as WSAEWOULDBLOCK.
    // Select then shows the outcome: the write set for success, the exception set for failure.
    if (rc != 0) return FailErrno();
    return 0;
}

int listen(Socket s, int backlog) {
    if (Check(s) != 0) return SOCKET_ERROR;
    if (::listen(static_cast<int>(s), backlog) != 0) return FailErrno();
    return 0;
}

Socket accept(Socket s, SockAddrIn* addr, int* addrLen) {
    if (Check(s) != 0) return INVALID_SOCKET;
    sockaddr_in p{};
    socklen_t len = sizeof p;
    // The flags of the new socket come from this argument alone, so it starts in blocking mode
    // even when the listening socket is non-blocking.
    int fd = ::accept4(static_cast<int>(s), reinterpret_cast<sockaddr*>(&p), &len, SOCK_CLOEXEC);
    if (fd < 0) {
        FailErrno();
        return INVALID_SOCKET;
    }
    // The peer address is optional. A missing or short buffer is left untouched and the accept
    // still succeeds, unlike getsockname, which fails on it.
    if (addr != nullptr && addrLen != nullptr && *addrLen >= static_cast<int>(sizeof(SockAddrIn))) {
        *addr = FromPosix(p);
        *addrLen = sizeof(SockAddrIn);
    }
    return static_cast<Socket>(fd);
}

int ioctlsocket(Socket s, long command, std::uint32_t* argument) {
    if (Check(s) != 0) return SOCKET_ERROR;
    if (command != kFionbio || argument == nullptr) return Fail(WSAEINVAL);
    int fd = static_cast<int>(s);
    // The current flags are read first so that only the non-blocking bit changes.
    int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0) return FailErrno();
    flags = *argument != 0 ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    if (::fcntl(fd, F_SETFL, flags) != 0) return FailErrno();
    return 0;
}

int getsockname(Socket s, SockAddrIn* addr, int* addrLen) {
    if (Check(s) != 0) return SOCKET_ERROR;
    if (addr == nullptr || addrLen == nullptr || *addrLen < static_cast<int>(sizeof(SockAddrIn)))
        return Fail(WSAEFAULT);
    sockaddr_in p{};
    socklen_t len = sizeof p;
    // A socket that was never bound or connected succeeds here with port 0; send uses the same
    // fact to recognise a socket without a connection.
    if (::getsockname(static_cast<int>(s), reinterpret_cast<sockaddr*>(&p), &len) != 0) return FailErrno();
    *addr = FromPosix(p);
    *addrLen = sizeof(SockAddrIn);
    return 0;
}

int shutdown(Socket s, int how) {
    if (Check(s) != 0) return SOCKET_ERROR;
    int h = how == SD_RECEIVE ? SHUT_RD : how == SD_SEND ? SHUT_WR : SHUT_RDWR;
    if (::shutdown(static_cast<int>(s), h) != 0) return FailErrno();
    return 0;
}

// Turns the three sets into a list for poll, waits, and builds new sets from the answers. The
// caller's sets are written only at the very end, so every failure leaves them as they were.
int select(int, FdSet* readSet, FdSet* writeSet, FdSet* exceptSet, const TimeVal* timeout) {
    if (!Started()) return Fail(WSANOTINITIALISED);
    // One poll entry per (socket, set) pair; the sets are small.
    struct Entry {
        FdSet* set;
        int kind;  // 0 read, 1 write, 2 except
    };
    std::vector<pollfd> fds;
    std::vector<Entry> owners;
    // The index in this array is the `kind` used in Entry and in the results below.
    FdSet* sets[3] = {readSet, writeSet, exceptSet};
    for (int kind = 0; kind < 3; ++kind) {
        FdSet* set = sets[kind];
        if (set == nullptr) continue;
        if (set->count > kFdSetSize) return Fail(WSAEINVAL);
        for (std::uint32_t i = 0; i < set->count; ++i) {
            Socket sock = set->sockets[i];
            // One bad handle fails the whole call before any waiting is done.
            if (!IsSocket(sock)) return Fail(WSAENOTSOCK);
            short ev = kind == 0 ? POLLIN : kind == 1 ? POLLOUT : POLLPRI;
            fds.push_back(pollfd{static_cast<int>(sock), ev, 0});
            // Pushed together with fds, so owners[i] always describes fds[i].
            owners.push_back(Entry{set, kind});
        }
    }
    // Nothing to watch and no time limit would wait for ever. With a time limit and no sockets the
    // call is simply a sleep.
    if (fds.empty() && timeout == nullptr) return Fail(WSAEINVAL);

    long long waitMs = -1;
    if (timeout != nullptr) {
        if (timeout->sec < 0 || timeout->usec < 0) return Fail(WSAEINVAL);
        // Microseconds are rounded up so the wait is never shorter than asked: 1 s and 500 us
        // becomes 1000 + 1499 / 1000 = 1001 ms. Zero stays 0, which makes poll return at once.
        waitMs = static_cast<long long>(timeout->sec) * 1000 + (timeout->usec + 999) / 1000;
    }
    const long long deadline = waitMs < 0 ? 0 : NowMs() + waitMs;
    int rc;
    for (;;) {
        // Poll takes an int, with -1 for no limit, so larger waits are capped to keep the cast
        // from overflowing.
        int slice = waitMs < 0 ? -1 : static_cast<int>(waitMs > INT32_MAX ? INT32_MAX : waitMs);
        rc = ::poll(fds.data(), fds.size(), slice);
        if (rc >= 0 || errno != EINTR) break;
        if (waitMs >= 0) {
            // After a signal only the remaining time is waited: a 500 ms wait interrupted after
            // 200 ms goes on for 300. Starting over with the full time could stretch the call
            // without end.
            waitMs = deadline - NowMs();
            if (waitMs < 0) waitMs = 0;
        }
    }
    if (rc < 0) return FailErrno();

    FdSet result[3];
    for (auto& r : result) r.count = 0;
    int ready = 0;
    for (std::size_t i = 0; i < fds.size(); ++i) {
        const short re = fds[i].revents;
        // The descriptor was closed by another thread after the IsSocket check above.
        if (re & POLLNVAL) return Fail(WSAENOTSOCK);
        bool hit = false;
        switch (owners[i].kind) {
        // A hang-up or an error counts as readable because recv would then return at once, with 0
        // or with the error.
        case 0: hit = (re & (POLLIN | POLLHUP | POLLERR)) != 0; break;
        // A pending error (a connection attempt that failed, a reset) means not writable: the
        // library reports such a socket in the exception set only.
        case 1: hit = (re & POLLOUT) != 0 && (re & POLLERR) == 0; break;
        // Errors are reported by poll whatever was asked; a failed connection attempt lands here.
        case 2: hit = (re & (POLLPRI | POLLERR)) != 0; break;
        }
        if (hit) {
            FdSetAdd(static_cast<Socket>(fds[i].fd), &result[owners[i].kind]);
        }
    }
    for (int kind = 0; kind < 3; ++kind) {
        if (sets[kind] == nullptr) continue;
        *sets[kind] = result[kind];
        // The answer adds up the sets, so a socket that is both readable and writable counts
        // twice. On a timeout no entry has a hit, which leaves all given sets empty and the answer
        // 0.
        ready += static_cast<int>(result[kind].count);
    }
    return ready;
}

int send(Socket s, const void* buffer, int length, int flags) {
    if (Check(s) != 0) return SOCKET_ERROR;
    // A negative length would become a huge size in the cast below.
    if (buffer == nullptr || length < 0) return Fail(WSAEFAULT);
    ssize_t n;
    do {
        n = ::send(static_cast<int>(s), buffer, static_cast<std::size_t>(length), MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    if (n < 0 && errno == EPIPE) {
        // POSIX says EPIPE both for a socket that never connected and for one whose peer went
        // away; the library tells the two apart. A socket that never connected has no local port.
        sockaddr_in local{};
        socklen_t len = sizeof local;
        const bool wasConnected =
            ::getsockname(static_cast<int>(s), reinterpret_cast<sockaddr*>(&local), &len) == 0 && local.sin_port != 0;
        return Fail(wasConnected ? WSAECONNRESET : WSAENOTCONN);
    }
    if (n < 0) return FailErrno();
    // May be less than length, on a non-blocking socket with a nearly full send buffer for
    // example; the caller has to send the rest.
    return static_cast<int>(n);
}

int recv(Socket s, void* buffer, int length, int flags) {
    if (Check(s) != 0) return SOCKET_ERROR;
    if (buffer == nullptr || length < 0) return Fail(WSAEFAULT);
    ssize_t n;
    do {
        n = ::recv(static_cast<int>(s), buffer, static_cast<std::size_t>(length), 0);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return FailErrno();
    // On a stream, 0 for a non-zero length means the peer has closed its sending side; it is not
    // an error.
    return static_cast<int>(n);
}

int sendto(Socket s, const void* buffer, int length, int flags, const SockAddrIn* to, int toLen) {
    // The destination is required, even for a socket that has been connected: a null `to` fails
    // with WSAEFAULT.
    if (Check(s) != 0 || AddrArgCheck(to, toLen) != 0) return SOCKET_ERROR;
    if (buffer == nullptr || length < 0) return Fail(WSAEFAULT);
    if (!IsLoopback(to->addr)) return Fail(WSAENETUNREACH);
    sockaddr_in p = ToPosix(*to);
    ssize_t n;
    do {
        n = ::sendto(static_cast<int>(s), buffer, static_cast<std::size_t>(length), MSG_NOSIGNAL,
                     reinterpret_cast<sockaddr*>(&p), sizeof p);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return FailErrno();
    return static_cast<int>(n);
}

int recvfrom(Socket s, void* buffer, int length, int flags, SockAddrIn* from, int* fromLen) {
    if (Check(s) != 0) return SOCKET_ERROR;
    if (buffer == nullptr || length < 0) return Fail(WSAEFAULT);
    sockaddr_in p{};
    iovec iov{buffer, static_cast<std::size_t>(length)};
    // Recvmsg is used because it reports in msg_flags whether the datagram was cut, which the
    // plain recvfrom return value does not show.
    msghdr msg{};
    msg.msg_name = &p;
    msg.msg_namelen = sizeof p;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    ssize_t n;
    do {
        n = ::recvmsg(static_cast<int>(s), &msg, 0);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return FailErrno();
    if (from != nullptr && fromLen != nullptr && *fromLen >= static_cast<int>(sizeof(SockAddrIn))) {
        *from = FromPosix(p);
        *fromLen = sizeof(SockAddrIn);
    }
    // Tested last, so the caller already has the sender and the part that fitted. A 100-byte
    // datagram read into 40 bytes fills all 40, then fails with WSAEMSGSIZE, and the other 60
    // bytes are gone.
    if (msg.msg_flags & MSG_TRUNC) return Fail(WSAEMSGSIZE);
    return static_cast<int>(n);
}

int closesocket(Socket s) {
    if (Check(s) != 0) return SOCKET_ERROR;
    // An interrupted close counts as done. On Linux the descriptor is already released by then,
    // and closing again could hit a number that another thread has just been given.
    if (::close(static_cast<int>(s)) != 0 && errno != EINTR) return FailErrno();
    return 0;
}

// Tries the loopback names, then a literal address, then the registered hosts. The first match
// wins, so registering "localhost" with another address has no effect.
HostEnt* gethostbyname(const char* name) {
    thread_local char t_name[256];
    thread_local std::uint32_t t_addr;
    thread_local char* t_list[2];
    thread_local HostEnt t_entry;
    if (!Started()) {
        Fail(WSANOTINITIALISED);
        return nullptr;
    }
    if (name == nullptr) {
        Fail(WSAEFAULT);
        return nullptr;
    }
    std::uint32_t addr = kInaddrNone;
    bool found = false;
    if (::strcasecmp(name, "localhost") == 0 || ::strcasecmp(name, "localhost.") == 0) {
        addr = HostToNet32(0x7F000001u);
        found = true;
    } else if (in_addr a{}; ::inet_pton(AF_INET, name, &a) == 1) {
        // Any literal address resolves, also one outside loopback; it is connect and sendto that
        // refuse it.
        addr = a.s_addr;
        found = true;
    } else {
        std::lock_guard<std::mutex> lock(g_hostsLock);
        for (const auto& h : g_hosts) {
            if (::strcasecmp(h.name.c_str(), name) == 0) {
                addr = h.addr;
                found = true;
                break;
            }
        }
    }
    if (!found) {
        Fail(WSAHOST_NOT_FOUND);
        return nullptr;
    }
    // The entry carries the name as the caller spelled it, not as it was registered, cut to 255
    // characters.
    std::snprintf(t_name, sizeof t_name, "%s", name);
    t_addr = addr;
    // The entry points at t_addr, whose four bytes already lie in network order, and t_list[1]
    // ends the list. All of it must stay thread_local, since the caller reads it after the return.
    t_list[0] = reinterpret_cast<char*>(&t_addr);
    t_list[1] = nullptr;
    t_entry = HostEnt{t_name, static_cast<std::int16_t>(kAfInet), 4, t_list};
    return &t_entry;
}

std::uint32_t inet_addr(const char* dotted) {
    if (dotted == nullptr || *dotted == '\0') return kInaddrNone;
    in_addr a{};
    if (::inet_aton(dotted, &a) == 0) return kInaddrNone;
    return a.s_addr;
}

char* inet_ntoa(std::uint32_t addr) {
    thread_local char t_text[16];
    // The bytes of a network-order address lie in memory in the order they are written, so no swap
    // is needed on any machine.
    const auto* b = reinterpret_cast<const unsigned char*>(&addr);
    std::snprintf(t_text, sizeof t_text, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
    return t_text;
}

std::uint16_t HostToNet16(std::uint16_t v) { return ::htons(v); }
std::uint16_t NetToHost16(std::uint16_t v) { return ::ntohs(v); }
std::uint32_t HostToNet32(std::uint32_t v) { return ::htonl(v); }
std::uint32_t NetToHost32(std::uint32_t v) { return ::ntohl(v); }

namespace sockettest {

// The result stays forced for every later WSAStartup until 0 is set.
void SetStartupResult(int error) { g_startupResult.store(error); }

bool AddHost(const char* name, std::uint32_t loopbackAddr) {
    if (name == nullptr || !IsLoopback(loopbackAddr)) return false;
    std::lock_guard<std::mutex> lock(g_hostsLock);
    for (auto& h : g_hosts) {
        // A name already known, in any letter case, gets the new address in place, so each name is
        // in the table only once.
        if (::strcasecmp(h.name.c_str(), name) == 0) {
            h.addr = loopbackAddr;
            return true;
        }
    }
    g_hosts.push_back(HostName{name, loopbackAddr});
    return true;
}

void ClearHosts() {
    std::lock_guard<std::mutex> lock(g_hostsLock);
    // Loopback names and literal addresses keep resolving, since they do not come from this table.
    g_hosts.clear();
}

}  // namespace sockettest
}  // namespace plat
