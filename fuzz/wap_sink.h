// A UDP socket bound on loopback that takes whatever a fuzzed WAP client sends, so that its
// Connect goes somewhere: nothing comes back from it (the fuzzed replies are handed in through
// zdi_WSPPutDatagram), and nothing is refused, so the session comes up and the replies are read.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

namespace wapfuzz {

class Sink {
public:
  Sink() {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return;
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~Sink() {
    if (fd_ >= 0) ::close(fd_);
  }
  std::uint16_t port() const { return port_; }
  // Throws away what arrived, so the socket's buffer never fills between inputs.
  void drain() {
    static std::uint8_t buffer[65536];
    while (fd_ >= 0 && ::recv(fd_, buffer, sizeof buffer, 0) > 0) {
    }
  }

private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

inline Sink& sink() {
  static Sink s;
  return s;
}

}  // namespace wapfuzz
