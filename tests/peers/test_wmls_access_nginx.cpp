// A unit's access path against referrers as nginx on 127.0.0.1 resolves
// them: the unit is fetched from nginx, and a referrer whose path climbs out
// of the allowed directory with encoded dot segments, which nginx serves
// from outside that directory, is refused like the plain form.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "../support/httpc_peers.h"
#include "../wmlscript/support/wmls_test_units.h"

namespace {

// The body nginx answers for `target`, sent as written; empty unless 200.
std::string Get(uint16_t port, const std::string& target) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return "";
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string reply;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    const std::string request = "GET " + target + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
      char buf[4096];
      for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) reply.append(buf, static_cast<size_t>(n));
    }
  }
  ::close(fd);
  const size_t body = reply.find("\r\n\r\n");
  if (reply.rfind("HTTP/1.1 200", 0) != 0 || body == std::string::npos) return "";
  return reply.substr(body + 4);
}

TEST(WmlsAccessNginx, EncodedDotSegmentsDoNotLeaveTheAccessPath) {
  httpc::PeerDir dir("wmlsaccess");
  httpc::Peer nginx;
  const uint16_t port = httpc::freePort();
  ASSERT_TRUE(httpc::startNginx(nginx, dir, port)) << nginx.error;
  dir.mkdir("www/c");
  dir.mkdir("www/evil");
  const std::string unitBytes(wmlstest::ReadText("access_path.wmlsc"));
  httpc::writeText(dir / "www/c/access_path.wmlsc", unitBytes);
  httpc::writeText(dir / "www/c/deck.wml", "inside");
  httpc::writeText(dir / "www/evil/deck.wml", "outside");

  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  const wmlstest::Bytes unit(unitBytes.begin(), unitBytes.end());
  ASSERT_EQ(Get(port, "/c/access_path.wmlsc"), unitBytes);
  const std::string scriptUrl = base + "/c/access_path.wmlsc#main()";
  const struct {
    const char* target;
    const char* served;  // what nginx answers for it
    int32_t status;
  } cases[] = {
      {"/c/deck.wml", "inside", 0},
      {"/c/%2e%2e/evil/deck.wml", "outside", kWmlsAccessRefused},
      {"/c/%2E%2E/evil/deck.wml", "outside", kWmlsAccessRefused},
      {"/c/../evil/deck.wml", "outside", kWmlsAccessRefused},
      {"/evil/%2e%2e/c/deck.wml", "inside", 0},
      {"/%63/deck.wml", "inside", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Get(port, c.target), c.served) << c.target;
    const std::string referrer = base + c.target;
    EXPECT_EQ(wmlstest::Load(unit, referrer.c_str(), scriptUrl.c_str()).status, c.status) << c.target;
  }
}

}  // namespace
