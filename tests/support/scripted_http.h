// A scripted HTTP server on 127.0.0.1 for tests that need replies no real server sends: each
// request's head goes to the test's answer function, whose bytes are written exactly as given
// and the connection is then closed (or held open, for a reply made with Hold). Each connection
// is served on a thread of its own; the server counts the requests it saw.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace scripted {

class Server {
 public:
  // The request's head (request line and headers) in, the reply's bytes out.
  using Answer = std::function<std::string(const std::string& head)>;

  explicit Server(Answer answer) : answer_(std::move(answer)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    const int on = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener_, 16) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) != 0 || ::pipe(wake_) != 0) {
      ::close(listener_);
      listener_ = -1;
      return;
    }
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { run(); });
  }

  ~Server() {
    if (thread_.joinable()) {
      const char c = 0;
      if (::write(wake_[1], &c, 1) < 0) {
      }
      thread_.join();
    }
    for (std::thread& t : connections_) t.join();
    if (listener_ >= 0) ::close(listener_);
    if (wake_[0] >= 0) ::close(wake_[0]);
    if (wake_[1] >= 0) ::close(wake_[1]);
  }

  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  bool ok() const { return listener_ >= 0; }
  uint16_t port() const { return port_; }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

  // The request lines seen so far ("GET /a HTTP/1.1").
  std::vector<std::string> requests() {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }
  size_t count(const std::string& path) {
    size_t n = 0;
    for (const std::string& line : requests()) n += line.rfind("GET " + path + " ", 0) == 0;
    return n;
  }
  // Bytes written out in all.
  uint64_t written() const { return written_; }

 private:
  void run() {
    for (;;) {
      pollfd fds[2] = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) continue;
      if (fds[1].revents) return;
      const int c = ::accept(listener_, nullptr, nullptr);
      if (c < 0) continue;
      connections_.emplace_back([this, c] {
        serve(c);
        ::close(c);
      });
    }
  }

  void serve(int c) {
    std::string head;
    char buf[4096];
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
      pollfd fds[2] = {{c, POLLIN, 0}, {wake_[0], POLLIN, 0}};
      if (::poll(fds, 2, 10000) <= 0 || fds[1].revents) return;
      const ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) return;
      head.append(buf, static_cast<size_t>(n));
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      requests_.push_back(head.substr(0, head.find("\r\n")));
    }
    std::string reply = answer_(head);
    const bool hold = reply.rfind(kHold, 0) == 0;
    if (hold) reply.erase(0, sizeof kHold - 1);
    size_t off = 0;
    while (off < reply.size()) {
      const ssize_t n = ::send(c, reply.data() + off, reply.size() - off, MSG_NOSIGNAL);
      if (n <= 0) return;
      off += static_cast<size_t>(n);
      written_ += static_cast<uint64_t>(n);
    }
    if (!hold) ::shutdown(c, SHUT_WR);
    // The peer reads to the end before the close; a held reply waits for the peer to go.
    pollfd fds[2] = {{c, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    while (::poll(fds, 2, hold ? -1 : 2000) > 0 && !fds[1].revents && ::recv(c, buf, sizeof buf, 0) > 0) {
    }
  }

  static constexpr char kHold[] = "\x01hold\x01";
  friend std::string Hold(const std::string& bytes);

  Answer answer_;
  std::vector<std::thread> connections_;
  int listener_ = -1;
  int wake_[2] = {-1, -1};
  uint16_t port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::string> requests_;
  std::atomic<uint64_t> written_{0};
};

// A reply whose bytes are written and whose connection then stays open until the client goes.
inline std::string Hold(const std::string& bytes) { return Server::kHold + bytes; }

// The path of a request head ("/a?b" of "GET /a?b HTTP/1.1").
inline std::string Path(const std::string& head) {
  const size_t a = head.find(' ');
  const size_t b = a == std::string::npos ? a : head.find(' ', a + 1);
  return b == std::string::npos ? "" : head.substr(a + 1, b - a - 1);
}

// A whole reply: status line, the headers given, Content-Length and Connection: close, body.
inline std::string Reply(const std::string& status, const std::string& headers, const std::string& body) {
  return "HTTP/1.1 " + status + "\r\n" + headers + "Content-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

}  // namespace scripted
