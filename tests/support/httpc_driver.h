// Test helpers for the HTTP client: a loopback listener driven by the test itself (no thread,
// so the test decides exactly which bytes the client can read at each poll) and a small driver
// that runs the client the way the transport does (send, poll, hand over body pieces, delete)
// and collects every response part by request id.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "zdi_wphttp.h"

namespace httpc {

// A listening socket on 127.0.0.1 at a port the system chose.
class Listener {
 public:
  Listener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 16);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~Listener() { ::close(fd_); }
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;
  uint16_t port() const { return port_; }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // The next connection, or -1 when none came within the wait.
  int accept(int waitMs = 2000) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, waitMs) <= 0) return -1;
    int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c >= 0) {
      int on = 1;
      ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
    return c;
  }
  // Is a connection waiting to be accepted?
  bool pending(int waitMs = 0) {
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, waitMs) > 0;
  }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

// Everything readable on a server-side socket now (waiting up to waitMs for the first byte).
inline std::string drain(int fd, int waitMs = 1000) {
  std::string all;
  pollfd p{fd, POLLIN, 0};
  while (::poll(&p, 1, all.empty() ? waitMs : 20) > 0) {
    char buf[65536];
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    all.append(buf, static_cast<size_t>(n));
  }
  return all;
}

inline bool sendAll(int fd, const std::string& bytes) {
  size_t at = 0;
  while (at < bytes.size()) {
    ssize_t n = ::send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
    if (n <= 0) return false;
    at += static_cast<size_t>(n);
  }
  return true;
}

// What the client delivered for one request.
struct Response {
  bool ended = false;
  int32_t result = 1;     // the poll result that ended it: 0 / kWPHTTPDoneMorePending, or a failure
  uint32_t status = 0;
  std::string head;
  std::string body;
  std::string contentType;
  uint32_t contentLength = 0;
  int headParts = 0;      // parts that carried header text
  int finals = 0;         // parts that completed the response
};

inline bool isFinal(int32_t r) { return r == 0 || r == kWPHTTPDoneMorePending; }
inline bool isProgress(int32_t r) {
  return r == kWPHTTPMoreBody || r == kWPHTTPNeedMore || r == kWPHTTPInProgress || r == kWPHTTPNeedBodyData ||
         r == kWPHTTPPartlySent;
}

class Driver {
 public:
  explicit Driver(const char* proxyHost = nullptr, uint16_t proxyPort = 0) {
    ok_ = zdi_WPHTTPInitialize(proxyHost, proxyPort, nullptr, 1, &h) == 0;
    // The tests drive the client in a tight loop; a short readability wait keeps them quick.
    if (ok_) h->readCheckWaitMs = 20;
  }
  ~Driver() {
    if (ok_) zdi_WPHTTPDeInitialize(h);
  }
  Driver(const Driver&) = delete;
  Driver& operator=(const Driver&) = delete;
  bool ok() const { return ok_; }

  // Creates and starts a transaction; body bytes (if any) are handed over in pieces of
  // pieceSize when the client asks for them.
  int32_t start(const std::string& url, uint32_t id, uint32_t method = kWPHTTPGet, const std::string& body = "",
                uint32_t pieceSize = 0) {
    WPHTTPRequestDesc d{url.c_str(), static_cast<uint32_t>(body.size()), id, method, kWPHTTPKindNone};
    int32_t st = zdi_WPHTTPCreateTransaction(h, &d);
    if (st != 0) return st;
    if (!body.empty()) bodies_[id] = {body, pieceSize ? pieceSize : static_cast<uint32_t>(body.size())};
    return 0;
  }

  // Sends and polls until done() holds or the polls run out; false on running out.
  bool pump(const std::function<bool()>& done, int maxPolls = 2000) {
    for (int i = 0; i < maxPolls; ++i) {
      if (done()) return true;
      uint32_t id = 0;
      int32_t st = zdi_WPHTTPSendData(h, &id);
      if (st == kWPHTTPNeedBodyData) feed(id);
      else if (st != 0 && !isProgress(st) && id) fail(id, st);
      // The requester answers every call for body data with the next piece.
      for (auto& [bodyId, body] : bodies_) {
        for (WPHTTPTransaction* t = h->transactions; t; t = t->next)
          if (t->requestId == bodyId && t->state == kWPHTTPStateBodyWanted && st != kWPHTTPNeedBodyData) feed(bodyId);
      }
      WPHTTPResponsePart part{};
      int32_t r = zdi_WPHTTPDataPoll(h, &part);
      record(r, part);
      zdi_WPHTTPFreePart(h, &part);
    }
    return done();
  }

  bool ended(uint32_t id) { return responses[id].ended; }

  // GET (or another method) run to its end and deleted.
  Response fetch(const std::string& url, uint32_t id, uint32_t method = kWPHTTPGet, const std::string& body = "",
                 uint32_t pieceSize = 0) {
    int32_t st = start(url, id, method, body, pieceSize);
    if (st != 0) {
      Response r;
      r.ended = true;
      r.result = st;
      return r;
    }
    pump([&] { return ended(id); });
    Response r = responses[id];
    zdi_WPHTTPDeleteTransaction(h, id);
    responses.erase(id);
    return r;
  }

  void feed(uint32_t id) {
    auto it = bodies_.find(id);
    if (it == bodies_.end()) return;
    auto& [bytes, piece] = it->second;
    uint32_t n = std::min<uint32_t>(piece, static_cast<uint32_t>(bytes.size()));
    int32_t st = zdi_WPHTTPSendMoreData(h, reinterpret_cast<const uint8_t*>(bytes.data()), n, id);
    if (st == 0 || isProgress(st)) bytes.erase(0, n);
    else fail(id, st);
  }

  void record(int32_t r, const WPHTTPResponsePart& part) {
    if (part.requestId == 0) return;
    Response& resp = responses[part.requestId];
    if (r == kWPHTTPNeedBodyData) {
      feed(part.requestId);
      return;
    }
    if (part.status) {
      if (part.headerText) resp.head.append(part.headerText, part.headerLength);
      resp.status = part.status;
      resp.contentLength = part.contentLength;
      ++resp.headParts;
    }
    if (part.contentType) resp.contentType = part.contentType;
    if (part.body && part.bodyLength) resp.body.append(reinterpret_cast<const char*>(part.body), part.bodyLength);
    if (isFinal(r)) {
      ++resp.finals;
      resp.ended = true;
      resp.result = r;
    } else if (!isProgress(r)) {
      fail(part.requestId, r);
    }
  }

  void fail(uint32_t id, int32_t st) {
    Response& resp = responses[id];
    if (!resp.ended) {
      resp.ended = true;
      resp.result = st;
    }
  }

  WPHTTPHandle* h = nullptr;
  std::map<uint32_t, Response> responses;

 private:
  bool ok_ = false;
  std::map<uint32_t, std::pair<std::string, uint32_t>> bodies_;
};

}  // namespace httpc
