// Loopback UDP endpoints for the WAP stack's tests: a scripted gateway end, and a relay that
// sits between the client and a real gateway and drops the datagrams a test chooses.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace kivotest {

using Bytes = std::vector<std::uint8_t>;

struct Datagram {
    Bytes bytes;
    sockaddr_in from{};
};

// A UDP socket on 127.0.0.1.
class UdpEndpoint {
public:
    UdpEndpoint() = default;
    ~UdpEndpoint();
    UdpEndpoint(const UdpEndpoint&) = delete;
    UdpEndpoint& operator=(const UdpEndpoint&) = delete;
    // Port 0 takes any free port.
    bool open(std::uint16_t port = 0);
    std::uint16_t port() const { return port_; }
    int fd() const { return fd_; }
    // False when nothing came within timeoutMs.
    bool receive(Datagram* out, int timeoutMs);
    bool sendTo(const Bytes& bytes, const sockaddr_in& to);
    bool sendTo(const Bytes& bytes, std::uint16_t port);

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

// Forwards datagrams between one client and a gateway on loopback. Every datagram is recorded;
// drop() decides, per direction and per datagram, whether it is lost.
class LossyRelay {
public:
    struct Seen {
        bool toGateway;
        Bytes bytes;
        bool dropped;
    };
    using DropRule = std::function<bool(bool toGateway, const Bytes& bytes)>;

    ~LossyRelay();
    // Listens on a free port; forwards to gatewayPort.
    bool start(std::uint16_t gatewayPort, DropRule drop);
    void stop();
    std::uint16_t port() const { return client_.port(); }
    std::vector<Seen> seen();

private:
    void run();
    UdpEndpoint client_;   // faces the client
    UdpEndpoint gateway_;  // faces the gateway
    std::uint16_t gatewayPort_ = 0;
    sockaddr_in clientAddr_{};
    bool haveClient_ = false;
    DropRule drop_;
    std::atomic<bool> running_{false};
    std::thread thread_;
    std::mutex mutex_;
    std::vector<Seen> seen_;
};

}  // namespace kivotest
