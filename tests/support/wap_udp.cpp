/*
 * Moves UDP datagrams over loopback for tests, with a relay that sits between a client and a
 * gateway and loses the datagrams a rule picks. The relay has two sockets, one facing each side,
 * so the socket a datagram arrives on gives its direction. A single thread forwards the traffic
 * and logs what it receives, dropped or not, under the mutex that seen() takes to copy the log.
 * The thread runs from start() until stop(), which the destructor also calls.
 */
#include "wap_udp.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kivotest {

namespace {
sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}
}  // namespace

UdpEndpoint::~UdpEndpoint() {
    if (fd_ >= 0) ::close(fd_);
}

bool UdpEndpoint::open(std::uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (fd_ < 0) return false;
    sockaddr_in a = loopback(port);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return false;
    // Binding to port 0 lets the kernel choose, so the port really in use is read back.
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    return true;
}

bool UdpEndpoint::receive(Datagram* out, int timeoutMs) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) <= 0) return false;
    // Larger than any UDP payload over IPv4, so nothing is cut short. An empty datagram gives n ==
    // 0 and still counts as received.
    std::uint8_t buf[65536];
    socklen_t len = sizeof out->from;
    const ssize_t n = ::recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&out->from), &len);
    if (n < 0) return false;
    out->bytes.assign(buf, buf + n);
    return true;
}

bool UdpEndpoint::sendTo(const Bytes& bytes, const sockaddr_in& to) {
    return ::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) ==
           static_cast<ssize_t>(bytes.size());
}

bool UdpEndpoint::sendTo(const Bytes& bytes, std::uint16_t port) { return sendTo(bytes, loopback(port)); }

LossyRelay::~LossyRelay() { stop(); }

bool LossyRelay::start(std::uint16_t gatewayPort, DropRule drop) {
    gatewayPort_ = gatewayPort;
    drop_ = std::move(drop);
    if (!client_.open() || !gateway_.open()) return false;
    running_ = true;
    thread_ = std::thread([this] { run(); });
    return true;
}

void LossyRelay::stop() {
    running_ = false;
    if (thread_.joinable()) thread_.join();
}

std::vector<LossyRelay::Seen> LossyRelay::seen() {
    std::lock_guard<std::mutex> lock(mutex_);
    return seen_;
}

void LossyRelay::run() {
    while (running_) {
        pollfd p[2] = {{client_.fd(), POLLIN, 0}, {gateway_.fd(), POLLIN, 0}};
        // The 50 ms limit makes an idle loop look at running_ again, so stop() is not left waiting
        // for traffic.
        if (::poll(p, 2, 50) <= 0) continue;
        for (int i = 0; i < 2; ++i) {
            if ((p[i].revents & POLLIN) == 0) continue;
            const bool toGateway = i == 0;
            Datagram d;
            if (!(toGateway ? client_ : gateway_).receive(&d, 0)) continue;
            if (toGateway) {
                // Replies go to the sender of the latest client datagram; until one has come,
                // gateway datagrams are logged but not forwarded.
                clientAddr_ = d.from;
                haveClient_ = true;
            }
            const bool dropped = drop_ && drop_(toGateway, d.bytes);
            {
                std::lock_guard<std::mutex> lock(mutex_);
                seen_.push_back({toGateway, d.bytes, dropped});
            }
            if (dropped) continue;
            if (toGateway) {
                gateway_.sendTo(d.bytes, gatewayPort_);
            } else if (haveClient_) {
                client_.sendTo(d.bytes, clientAddr_);
            }
        }
    }
}

}  // namespace kivotest
