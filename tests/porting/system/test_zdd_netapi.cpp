// Sockets of the porting layer against real loopback peers that the tests run themselves.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "plat/device.h"
#include "plat/registry.h"
#include "plat/socket.h"
#include "zdd_netapi.h"

namespace {

// A TCP listener on 127.0.0.1 at a free port, run with plain POSIX calls so that it shares
// nothing with the code under test.
struct Listener {
    int fd = -1;
    std::uint16_t port = 0;
    // The address is zeroed, so the bind asks for port 0 and the system picks a free one, which
    // getsockname then reads back.
    Listener() {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        // The backlog lets the system complete a connection before Accept is called.
        // NetApi::Connect relies on this, as it waits for its own side first and accepts
        // afterwards on the same thread.
        EXPECT_EQ(::listen(fd, 4), 0);
        socklen_t len = sizeof a;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        // Kept in host order, the form in which the tests pass ports to zdd_NetConnect.
        port = ntohs(a.sin_port);
    }
    // Blocks until a connection is there. The caller owns the returned descriptor and has to close
    // it.
    int Accept() { return ::accept(fd, nullptr, nullptr); }
    ~Listener() { ::close(fd); }
};

std::string ReadDeviceFile(const char* name) {
    // Binary mode keeps the line ends as written. A file that cannot be opened gives an empty
    // string and no error.
    std::ifstream in(plat::DeviceRoot() + "/" + name, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

// The text with the digits of every "Time [...]" replaced by one '#'.
std::string WithoutTicks(const std::string& text) {
    std::string out;
    const std::string mark = "Time [";
    std::size_t at = 0;
    // Each round copies the text up to and including the mark, adds '#', and moves past the
    // digits; the closing bracket comes along with the next piece. In "a Time [12] b" the mark is
    // at 2, reading resumes at 8, skips to 10, and the result is "a Time [#] b".
    for (std::size_t hit; (hit = text.find(mark, at)) != std::string::npos;) {
        out += text.substr(at, hit - at) + mark + "#";
        at = hit + mark.size();
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
    }
    return out + text.substr(at);
}

// Only writes the registry value. The callers follow it with zdd_NetInitialize, and that order has
// to be kept.
void SetTrafficSwitch(std::uint32_t value) {
    plat::RegSetDword(plat::HKEY_LOCAL_MACHINE, u"\\Software\\Kivo\\Velanto", u"BrwLogs", value);
}

class NetApi : public ::testing::Test {
protected:
    // The registry value can outlast a test, so the switch is set to 0 before each one.
    void SetUp() override {
        SetTrafficSwitch(0);
        ASSERT_EQ(zdd_NetInitialize(), 0);
    }

    // A connected, non-blocking stream socket and the peer's end of it.
    void Connect(zdd_Socket* s, int* peer) {
        // The socket becomes non-blocking before the connect, which is why the connect answers
        // ZDD_NET_WOULD_BLOCK. Being writable then marks the end of the handshake, and Accept
        // finds the connection waiting. The caller closes both ends.
        ASSERT_EQ(zdd_NetSocket(0, ZDD_NET_STREAM, 0, 0, s), 0);
        ASSERT_EQ(zdd_NetSetNonBlocking(*s, 0, ZDD_NET_OPT_NONBLOCKING), 0);
        ASSERT_EQ(zdd_NetConnect(*s, "127.0.0.1", listener.port), ZDD_NET_WOULD_BLOCK);
        ASSERT_EQ(zdd_NetSelect(*s, ZDD_NET_SELECT_WRITE, 2000), 0);
        *peer = listener.Accept();
        ASSERT_GE(*peer, 0);
    }

    Listener listener;
};

TEST_F(NetApi, NonBlockingConnectThenTrafficBothWaysThenPeerClose) {
    // The count covers the whole process, so the test compares differences and not absolute
    // numbers.
    const std::int32_t before = zdd_NetOpenSocketCount();
    zdd_Socket s;
    int peer;
    Connect(&s, &peer);
    EXPECT_EQ(zdd_NetOpenSocketCount(), before + 1);

    std::uint32_t n = 0;
    ASSERT_EQ(zdd_NetSend(s, "GET / HTTP/1.1\r\n\r\n", 18, &n), 0);
    EXPECT_EQ(n, 18u);
    // Zeroed so that the 18 bytes received are followed by a terminator for the string comparison.
    char got[64] = {};
    EXPECT_EQ(::recv(peer, got, sizeof got, 0), 18);
    EXPECT_STREQ(got, "GET / HTTP/1.1\r\n\r\n");

    char buf[64];
    // An open connection with nothing to read gives this status, which differs from the 0 with a
    // zero count that marks a closed peer below.
    EXPECT_EQ(zdd_NetRecv(s, buf, sizeof buf, &n), ZDD_NET_WOULD_BLOCK);
    ASSERT_EQ(::send(peer, "HTTP/1.1 200 OK\r\n", 17, 0), 17);
    ASSERT_EQ(zdd_NetSelect(s, ZDD_NET_SELECT_READ, 2000), 0);
    ASSERT_EQ(zdd_NetRecv(s, buf, sizeof buf, &n), 0);
    EXPECT_EQ(std::string(buf, n), "HTTP/1.1 200 OK\r\n");

    ::close(peer);
    // A close by the peer makes the socket readable too, so the wait succeeds although no data
    // will follow.
    ASSERT_EQ(zdd_NetSelect(s, ZDD_NET_SELECT_READ, 2000), 0);
    // Starts from a value that cannot be right, so the 0 checked below must have been written by
    // the call.
    n = 99;
    EXPECT_EQ(zdd_NetRecv(s, buf, sizeof buf, &n), 0);
    EXPECT_EQ(n, 0u);

    EXPECT_EQ(zdd_NetClose(s), 0);
    EXPECT_EQ(zdd_NetOpenSocketCount(), before);
    // A second close is refused and must not lower the count again. Nothing may open a descriptor
    // between the two closes, since the system could give out the same number again.
    EXPECT_EQ(zdd_NetClose(s), ZDD_NET_SOCKET_ERROR);
    EXPECT_EQ(zdd_NetOpenSocketCount(), before);
}

TEST_F(NetApi, SelectWaitsOutItsTimeoutAndRefusesOtherModes) {
    zdd_Socket s;
    int peer;
    Connect(&s, &peer);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(zdd_NetSelect(s, ZDD_NET_SELECT_READ, 150), ZDD_NET_NOT_READY);
    // Ten milliseconds less than the timeout, to allow for coarse timers.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(140));
    // An unsupported mode gets the same status as a timeout, so a caller cannot tell the two apart
    // by the result.
    EXPECT_EQ(zdd_NetSelect(s, 3, 5000), ZDD_NET_NOT_READY);
    EXPECT_EQ(zdd_NetSelect(s, 0, 5000), ZDD_NET_NOT_READY);
    zdd_NetClose(s);
    ::close(peer);
    // A closed socket is reported as an error, not as one that is merely not ready.
    EXPECT_EQ(zdd_NetSelect(s, ZDD_NET_SELECT_READ, 10), ZDD_NET_SOCKET_ERROR);
}

TEST_F(NetApi, SendAfterPeerResetGivesSendFailureWithoutSignal) {
    zdd_Socket s;
    int peer;
    Connect(&s, &peer);
    linger hard{1, 0};  // close with a reset
    ::setsockopt(peer, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    ::close(peer);
    ::usleep(50 * 1000);
    std::int32_t rc = 0;
    std::uint32_t n = 0;
    const char chunk[512] = "x";
    // Stops at the first failure, with 100 tries as the bound. On a POSIX system a further write
    // after a reset would normally raise SIGPIPE, which ends the process by default, so the send
    // that follows the loop is the telling one.
    for (int i = 0; i < 100 && rc == 0; ++i) rc = zdd_NetSend(s, chunk, sizeof chunk, &n);
    EXPECT_EQ(rc, ZDD_NET_SEND_FAILED);
    // Still alive: another send fails the same way instead of killing the process.
    EXPECT_EQ(zdd_NetSend(s, chunk, sizeof chunk, &n), ZDD_NET_SEND_FAILED);
    zdd_NetClose(s);
}

TEST_F(NetApi, DescriptorAbove1024Works) {
    // POSIX gives out the lowest free number, so holding everything up to 1030 forces the next
    // sockets above 1024, the usual size of an fd_set for select(). The process needs a descriptor
    // limit somewhat above 1030.
    std::vector<int> filler;
    int fd;
    while ((fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0 && fd < 1030) filler.push_back(fd);
    ASSERT_GE(fd, 1030);
    // The loop ends before storing the descriptor that reached the limit, so it is added here to
    // be closed with the rest.
    filler.push_back(fd);
    zdd_Socket s;
    int peer;
    Connect(&s, &peer);
    EXPECT_GT(s, 1024u);
    ASSERT_EQ(::send(peer, "ping", 4, 0), 4);
    ASSERT_EQ(zdd_NetSelect(s, ZDD_NET_SELECT_READ, 2000), 0);
    char buf[8];
    std::uint32_t n = 0;
    ASSERT_EQ(zdd_NetRecv(s, buf, sizeof buf, &n), 0);
    EXPECT_EQ(std::string(buf, n), "ping");
    zdd_NetClose(s);
    ::close(peer);
    for (int f : filler) ::close(f);
}

TEST_F(NetApi, DatagramsOnLoopback) {
    zdd_Socket rx, tx;
    ASSERT_EQ(zdd_NetSocket(0, ZDD_NET_DATAGRAM, 0, 0, &rx), 0);
    ASSERT_EQ(zdd_NetSocket(0, ZDD_NET_DATAGRAM, 0, 0, &tx), 0);
    ASSERT_EQ(zdd_NetBind(rx, "127.0.0.1", 9201), 0);  // the port argument is not used
    ASSERT_EQ(zdd_NetSetNonBlocking(rx, 0, ZDD_NET_OPT_NONBLOCKING), 0);
    plat::SockAddrIn bound{};
    int len = sizeof bound;
    // The bind ignores the port it is given, so the real one has to be asked for.
    ASSERT_EQ(plat::getsockname(rx, &bound, &len), 0);

    char buf[64];
    std::uint32_t n = 0;
    EXPECT_EQ(zdd_NetRecvFrom(rx, 0, buf, sizeof buf, &n), ZDD_NET_WOULD_BLOCK);

    // The address goes in as network order, just as zdd_NetInetAddr returns it, while the port is
    // in host order and therefore converted from bound.port.
    const zdd_NetAddr to{zdd_NetInetAddr("127.0.0.1"), plat::NetToHost16(bound.port)};
    const std::uint8_t pdu[] = {0x01, 0x40, 0x00, 0x10};
    ASSERT_EQ(zdd_NetSendTo(tx, pdu, sizeof pdu, 0, &to, sizeof to, &n), 0);
    EXPECT_EQ(n, sizeof pdu);
    ASSERT_EQ(zdd_NetSelect(rx, ZDD_NET_SELECT_READ, 2000), 0);
    ASSERT_EQ(zdd_NetRecvFrom(rx, 0, buf, sizeof buf, &n), 0);
    // Both strings are built with a length because the third byte is zero and would end a plain C
    // string comparison early.
    EXPECT_EQ(std::string(buf, n), std::string(reinterpret_cast<const char*>(pdu), sizeof pdu));

    // A datagram larger than the buffer is an error, not a silently cut one.
    ASSERT_EQ(zdd_NetSendTo(tx, pdu, sizeof pdu, 0, &to, sizeof to, &n), 0);
    ASSERT_EQ(zdd_NetSelect(rx, ZDD_NET_SELECT_READ, 2000), 0);
    // Four bytes arrive for a buffer of two.
    EXPECT_EQ(zdd_NetRecvFrom(rx, 0, buf, 2, &n), ZDD_NET_RECV_FAILED);

    // Nothing ever leaves loopback.
    const zdd_NetAddr outside{zdd_NetInetAddr("192.0.2.1"), 9201};
    EXPECT_EQ(zdd_NetSendTo(tx, pdu, sizeof pdu, 0, &outside, sizeof outside, &n), ZDD_NET_SENDTO_FAILED);
    // A null buffer with a non-zero length is turned down as a bad argument, unlike the address
    // refused above, which is a send failure.
    EXPECT_EQ(zdd_NetSendTo(tx, nullptr, 4, 0, &to, sizeof to, &n), ZDD_ERR_BAD_ARGUMENT);
    zdd_NetClose(rx);
    zdd_NetClose(tx);
}

TEST_F(NetApi, ArgumentAndPlatformFailures) {
    zdd_Socket s = 0;
    EXPECT_EQ(zdd_NetSocket(0, 2, 0, 0, &s), ZDD_ERR_BAD_ARGUMENT);
    EXPECT_EQ(zdd_NetSocket(0, ZDD_NET_STREAM, 0, 0, nullptr), ZDD_ERR_BAD_ARGUMENT);

    ASSERT_EQ(zdd_NetSocket(0, ZDD_NET_STREAM, 0, 0, &s), 0);
    // The refused option leaves the socket blocking, which the connect to a closed port below
    // depends on.
    EXPECT_EQ(zdd_NetSetNonBlocking(s, 0, 6), ZDD_NET_BAD_OPTION);
    EXPECT_EQ(zdd_NetConnect(s, nullptr, 80), ZDD_ERR_BAD_ARGUMENT);
    char buf[4];
    std::uint32_t n;
    // A length of 0 is itself an error, so the uninitialised buffer is not read.
    EXPECT_EQ(zdd_NetSend(s, buf, 0, &n), ZDD_ERR_BAD_ARGUMENT);
    EXPECT_EQ(zdd_NetSend(s, nullptr, 4, &n), ZDD_ERR_BAD_ARGUMENT);
    EXPECT_EQ(zdd_NetRecv(s, buf, sizeof buf, nullptr), ZDD_ERR_BAD_ARGUMENT);
    EXPECT_EQ(zdd_NetSend(s, "abcd", 4, &n), ZDD_NET_NOT_CONNECTED);
    EXPECT_EQ(zdd_NetRecv(s, buf, sizeof buf, &n), ZDD_NET_NOT_CONNECTED);
    // A blocking connect to a closed port, and one to an address outside loopback.
    int closedPort;
    {
        // The listener lives only inside these braces: it obtains a free port and closes it again,
        // which leaves a number where nobody is listening.
        Listener gone;
        closedPort = gone.port;
    }
    EXPECT_EQ(zdd_NetConnect(s, "127.0.0.1", static_cast<std::uint16_t>(closedPort)), ZDD_NET_NOT_CONNECTED);
    zdd_NetClose(s);
    // Starts over with a new socket, so the failed connect above cannot influence the next result.
    ASSERT_EQ(zdd_NetSocket(0, ZDD_NET_STREAM, 0, 0, &s), 0);
    EXPECT_EQ(zdd_NetConnect(s, "192.0.2.1", 80), ZDD_NET_NOT_CONNECTED);
    zdd_NetClose(s);

    // A handle that is not a socket (here, a file) is never used as one.
    const int file = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    EXPECT_EQ(zdd_NetSend(static_cast<zdd_Socket>(file), "abcd", 4, &n), ZDD_NET_SOCKET_ERROR);
    EXPECT_EQ(zdd_NetRecv(static_cast<zdd_Socket>(file), buf, sizeof buf, &n), ZDD_NET_SOCKET_ERROR);
    EXPECT_EQ(zdd_NetSetNonBlocking(static_cast<zdd_Socket>(file), 0, ZDD_NET_OPT_NONBLOCKING), ZDD_NET_SOCKET_ERROR);
    EXPECT_EQ(zdd_NetClose(static_cast<zdd_Socket>(file)), ZDD_NET_SOCKET_ERROR);
    // A closed descriptor would give -1. Getting exactly FD_CLOEXEC shows that the failed calls
    // left both the file and its flag alone.
    EXPECT_EQ(::fcntl(file, F_GETFD), FD_CLOEXEC);  // still open
    ::close(file);
}

TEST_F(NetApi, StartUpFailureAndInProgress) {
    plat::sockettest::SetStartupResult(plat::WSASYSNOTREADY);
    EXPECT_EQ(zdd_NetInitialize(), ZDD_NET_NOT_INITIALISED);
    // Start-up in progress counts as success, while WSASYSNOTREADY above does not.
    plat::sockettest::SetStartupResult(plat::WSAEINPROGRESS);
    EXPECT_EQ(zdd_NetInitialize(), 0);
    // The forced result stays in place until it is changed, and the next SetUp asserts that
    // initialising succeeds.
    plat::sockettest::SetStartupResult(0);
}

// The limit applies to names, not to literals: a dotted address outside loopback comes back
// unchanged, while an unknown name is not found. The mixed-case entry shows that letter case does
// not matter for localhost.
TEST_F(NetApi, HostNamesResolveOnlyToLoopbackOrLiterals) {
    struct Case {
        const char* name;
        std::int32_t status;
        const char* dotted;
    } cases[] = {
        {"127.0.0.1", 0, "127.0.0.1"},
        {"10.1.2.3", 0, "10.1.2.3"},
        {"LocalHost", 0, "127.0.0.1"},
        {"gateway.test", 0, "127.0.0.7"},
        {"www.example.com", ZDD_NET_HOST_NOT_FOUND, nullptr},
    };
    ASSERT_TRUE(plat::sockettest::AddHost("gateway.test", zdd_NetInetAddr("127.0.0.7")));
    // The table of test hosts refuses an address outside loopback, so a test cannot make a name
    // lead there.
    EXPECT_FALSE(plat::sockettest::AddHost("outside.test", zdd_NetInetAddr("192.0.2.1")));
    for (const auto& c : cases) {
        char* dotted = nullptr;
        EXPECT_EQ(zdd_NetGetHostByName(nullptr, c.name, 0, &dotted), c.status) << c.name;
        if (c.dotted != nullptr) {
            ASSERT_NE(dotted, nullptr) << c.name;
            EXPECT_STREQ(dotted, c.dotted);
            // Compares the pointers, not the text. The result is separate memory owned by the
            // caller, who releases it with std::free.
            EXPECT_NE(dotted, c.name);  // a block of its own
            std::free(dotted);
        } else {
            EXPECT_EQ(dotted, nullptr);
        }
    }
    char* dotted = nullptr;
    EXPECT_EQ(zdd_NetGetHostByName(nullptr, nullptr, 0, &dotted), ZDD_ERR_BAD_ARGUMENT);
    EXPECT_EQ(zdd_NetGetHostByName(nullptr, "localhost", 0, nullptr), ZDD_ERR_BAD_ARGUMENT);
    EXPECT_EQ(zdd_NetInetAddr("1.2.3.4"), plat::HostToNet32(0x01020304u));
    EXPECT_EQ(zdd_NetInetAddr("not an address"), plat::kInaddrNone);
    // Removes the added name so that it does not remain for later tests.
    plat::sockettest::ClearHosts();
}

// With the debug switch on, the traffic files keep their count lines and dump frames only.
TEST_F(NetApi, TrafficFilesHoldCountsAndFramesButNoBytes) {
    // Leftover files from earlier runs would upset the exact comparisons below. A file that does
    // not exist makes std::remove fail, which does no harm.
    std::remove((plat::DeviceRoot() + "/HttpSendRecv.log").c_str());
    std::remove((plat::DeviceRoot() + "/dump.log").c_str());
    SetTrafficSwitch(1);
    ASSERT_EQ(zdd_NetInitialize(), 0);

    zdd_Socket s;
    int peer;
    Connect(&s, &peer);
    std::uint32_t n;
    const char secret[] = "Authorization: Basic dXNlcjpodW50ZXIy";
    // Leaves out the terminator, so 37 bytes go out, the number expected in the first line of the
    // stream log.
    ASSERT_EQ(zdd_NetSend(s, secret, sizeof secret - 1, &n), 0);
    char buf[64];
    // Nothing has arrived yet, and this attempt accounts for the line with a count of -1.
    EXPECT_EQ(zdd_NetRecv(s, buf, sizeof buf, &n), ZDD_NET_WOULD_BLOCK);
    ASSERT_EQ(::send(peer, "Set-Cookie: sid=s3cr3t", 22, 0), 22);
    ASSERT_EQ(zdd_NetSelect(s, ZDD_NET_SELECT_READ, 2000), 0);
    ASSERT_EQ(zdd_NetRecv(s, buf, sizeof buf, &n), 0);
    zdd_NetClose(s);
    ::close(peer);

    zdd_Socket rx, tx;
    ASSERT_EQ(zdd_NetSocket(0, ZDD_NET_DATAGRAM, 0, 0, &rx), 0);
    ASSERT_EQ(zdd_NetSocket(0, ZDD_NET_DATAGRAM, 0, 0, &tx), 0);
    ASSERT_EQ(zdd_NetBind(rx, "127.0.0.1", 0), 0);
    ASSERT_EQ(zdd_NetSetNonBlocking(rx, 0, ZDD_NET_OPT_NONBLOCKING), 0);
    plat::SockAddrIn bound{};
    int len = sizeof bound;
    ASSERT_EQ(plat::getsockname(rx, &bound, &len), 0);
    const zdd_NetAddr to{zdd_NetInetAddr("127.0.0.1"), plat::NetToHost16(bound.port)};
    const char twenty[] = "password=hunter2&x=1";  // 20 bytes
    ASSERT_EQ(zdd_NetSendTo(tx, twenty, 20, 0, &to, sizeof to, &n), 0);
    ASSERT_EQ(zdd_NetSelect(rx, ZDD_NET_SELECT_READ, 2000), 0);
    ASSERT_EQ(zdd_NetRecvFrom(rx, 0, buf, sizeof buf, &n), 0);
    // A blocked datagram receive leaves a frame in the dump as well, the single "\t\n" in the
    // middle of the expected text.
    EXPECT_EQ(zdd_NetRecvFrom(rx, 0, buf, sizeof buf, &n), ZDD_NET_WOULD_BLOCK);
    // Sixteen bytes test the edge of a dump row. This datagram is sent but not received, so it
    // adds one frame and not two.
    char sixteen[16] = {};
    ASSERT_EQ(zdd_NetSendTo(tx, sixteen, 16, 0, &to, sizeof to, &n), 0);
    zdd_NetClose(rx);
    zdd_NetClose(tx);
    // The switch goes off before the files are read, and later tests do not start with it on.
    SetTrafficSwitch(0);
    ASSERT_EQ(zdd_NetInitialize(), 0);

    const std::string stream = ReadDeviceFile("HttpSendRecv.log");
    EXPECT_EQ(WithoutTicks(stream),
              "\n\nBytes Send[37] Time [#] \n\n"
              "\n\nBytes Received[-1] Time [#] => No Data received\n\n"
              "\n\nBytes Received[22] Time [#] \n\n");
    // Twenty bytes sent and received, a receive that would block, sixteen bytes sent.
    EXPECT_EQ(ReadDeviceFile("dump.log"), "\t\n\t\n" "\t\n\t\n" "\t\n" "\t\n\t\n");
    // The last entry is the start of the datagram text as hex codes, so a dump of bytes in that
    // form would be caught as well as plain text.
    for (const char* leak : {"dXNlcjpodW50ZXIy", "s3cr3t", "hunter2", "70 61 73"}) {
        EXPECT_EQ(stream.find(leak), std::string::npos) << leak;
        EXPECT_EQ(ReadDeviceFile("dump.log").find(leak), std::string::npos) << leak;
    }
}

}  // namespace
