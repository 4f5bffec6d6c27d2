// The socket library stand-in where it differs from plain POSIX: select's sets, failed
// connection attempts, the loopback-only rule and the library's error numbers.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "plat/socket.h"

namespace {

// Checks the socket library's behaviour against real loopback sockets and its own error numbers.
// SetUp starts the library and TearDown cleans it up, so each test body begins with one startup in
// force and must leave one behind. Loopback and ClosedPort supply addresses, the latter through
// plain system calls that bypass the library. Most calls report failure by a return value, and the
// reason is then read with WSAGetLastError before another call can replace it.
class Sockets : public ::testing::Test {
protected:
    void SetUp() override {
        plat::WSAData data;
        // WSAStartup returns its error code directly instead of leaving it for WSAGetLastError.
        ASSERT_EQ(plat::WSAStartup(plat::MakeWord(1, 1), &data), 0);
    }
    void TearDown() override { plat::WSACleanup(); }

    // Takes the port in host order and swaps it; inet_addr already yields network order.
    static plat::SockAddrIn Loopback(std::uint16_t port) {
        return {static_cast<std::uint16_t>(plat::kAfInet), plat::HostToNet16(port), plat::inet_addr("127.0.0.1")};
    }
    // A loopback port where nothing listens.
    static std::uint16_t ClosedPort() {
        // Binding to port 0 lets the system choose a free port, getsockname reads which one, and
        // closing the socket without ever listening means a connection there is refused.
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        ::close(fd);
        return ntohs(a.sin_port);
    }
};

TEST_F(Sockets, FailedConnectShowsInTheExceptionSetOnly) {
    const plat::Socket s = plat::socket(plat::kAfInet, plat::kSockStream, 0);
    ASSERT_NE(s, plat::INVALID_SOCKET);
    // Non-blocking mode lets connect return at once, so that the failure is reported through
    // select.
    std::uint32_t on = 1;
    ASSERT_EQ(plat::ioctlsocket(s, plat::kFionbio, &on), 0);
    const plat::SockAddrIn to = Loopback(ClosedPort());
    const int rc = plat::connect(s, &to, sizeof to);
    // Both an immediate 0 and a would-block error are accepted; the real outcome is judged by
    // select below.
    if (rc != 0) {
        ASSERT_EQ(plat::WSAGetLastError(), plat::WSAEWOULDBLOCK);  // never "in progress"
    }
    plat::FdSet w, e;
    plat::FdZero(&w);
    plat::FdZero(&e);
    plat::FdSetAdd(s, &w);
    plat::FdSetAdd(s, &e);
    const plat::TimeVal tv{2, 0};
    // The result counts ready entries over both sets, and select strips the rest: 1 means the
    // socket stayed in e and left w. The first argument is ignored by Winsock-style select.
    EXPECT_EQ(plat::select(0, nullptr, &w, &e, &tv), 1);
    EXPECT_FALSE(plat::FdIsSet(s, &w));
    EXPECT_TRUE(plat::FdIsSet(s, &e));
    plat::closesocket(s);
}

TEST_F(Sockets, NothingLeavesLoopback) {
    const plat::Socket s = plat::socket(plat::kAfInet, plat::kSockStream, 0);
    const plat::SockAddrIn outside{static_cast<std::uint16_t>(plat::kAfInet), plat::HostToNet16(80),
                                   plat::inet_addr("198.51.100.7")};
    // The socket is still blocking, so the refusal has to come from the address rule and not from
    // a pending attempt.
    EXPECT_EQ(plat::connect(s, &outside, sizeof outside), plat::SOCKET_ERROR);
    EXPECT_EQ(plat::WSAGetLastError(), plat::WSAENETUNREACH);
    plat::closesocket(s);
    EXPECT_EQ(plat::gethostbyname("www.example.org"), nullptr);
    EXPECT_EQ(plat::WSAGetLastError(), plat::WSAHOST_NOT_FOUND);
}

TEST_F(Sockets, ErrorNumbersOfTheLibrary) {
    // Not started: every call says so.
    plat::WSACleanup();
    EXPECT_EQ(plat::socket(plat::kAfInet, plat::kSockStream, 0), plat::INVALID_SOCKET);
    EXPECT_EQ(plat::WSAGetLastError(), plat::WSANOTINITIALISED);
    plat::WSAData data;
    // Starts the library again, both for the calls below and to balance the cleanup in TearDown.
    ASSERT_EQ(plat::WSAStartup(plat::MakeWord(1, 1), &data), 0);
    EXPECT_EQ(plat::WSAStartup(plat::MakeWord(0, 0), &data), plat::WSAVERNOTSUPPORTED);

    EXPECT_EQ(plat::socket(7, plat::kSockStream, 0), plat::INVALID_SOCKET);
    EXPECT_EQ(plat::WSAGetLastError(), plat::WSAEAFNOSUPPORT);
    EXPECT_EQ(plat::closesocket(plat::INVALID_SOCKET), plat::SOCKET_ERROR);
    EXPECT_EQ(plat::WSAGetLastError(), plat::WSAENOTSOCK);
    plat::FdSet r;
    plat::FdZero(&r);
    // Adding a number to a set does not check it; select is what finds that 123456 is no socket.
    plat::FdSetAdd(123456, &r);
    const plat::TimeVal tv{0, 0};
    EXPECT_EQ(plat::select(0, &r, nullptr, nullptr, &tv), plat::SOCKET_ERROR);
    EXPECT_EQ(plat::WSAGetLastError(), plat::WSAENOTSOCK);

    // The last error is the calling thread's own.
    plat::WSASetLastError(plat::WSAETIMEDOUT);
    // Starts at -1 so that the expected 0 can only come from the new thread; join makes the read
    // below safe from a race.
    int other = -1;
    std::thread([&] { other = plat::WSAGetLastError(); }).join();
    EXPECT_EQ(other, 0);
    EXPECT_EQ(plat::WSAGetLastError(), plat::WSAETIMEDOUT);
}

TEST_F(Sockets, AddressText) {
    EXPECT_EQ(plat::inet_addr("127.0.0.1"), plat::HostToNet32(0x7F000001u));
    EXPECT_EQ(plat::inet_addr(""), plat::kInaddrNone);
    EXPECT_EQ(plat::inet_addr("1.2.3.4.5"), plat::kInaddrNone);
    // The bytes 0A 00 01 02 in network order read as 10.0.1.2.
    EXPECT_STREQ(plat::inet_ntoa(plat::HostToNet32(0x0A000102u)), "10.0.1.2");
    plat::FdSet full;
    plat::FdZero(&full);
    // Offers five distinct sockets more than fit; the extra ones are dropped without an error.
    for (plat::Socket s = 0; s < plat::kFdSetSize + 5; ++s) plat::FdSetAdd(s, &full);
    EXPECT_EQ(full.count, plat::kFdSetSize);  // a full set takes no more
}

}  // namespace
