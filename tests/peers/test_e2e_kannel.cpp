// The end-to-end deck over WSP: the whole browser below the shell
// (tests/support/e2e_shell.h) with kannel's bearerbox and wapbox as its WAP
// gateway, inside a network namespace of this process with only loopback, and
// a small HTTP origin serving the deck of tests/fixtures/e2e. The gateway
// compiles the deck: it arrives as WMLC, and its screen is the picture of the
// same deck fetched as text from nginx (tests/fixtures/e2e/screens/deck.png). This test runs alone: it links the real
// display engine and moves the process into its own network namespace.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "../support/e2e_shell.h"
#include "wap_peer.h"

namespace {

struct Peers {
  bool ready = false;
  std::string why;
  kivotest::OriginServer origin;
  kivotest::Kannel kannel;
};
Peers* g_peers = nullptr;

class E2eKannel : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    g_peers = new Peers;
    Peers& p = *g_peers;
    // Before any thread: the transport task and the gateway live in the namespace.
    if (!kivotest::EnterPrivateNetwork(&p.why) || !p.origin.start()) {
      if (p.why.empty()) p.why = "the origin server did not start";
      return;
    }
    const std::string deck = kivotest::ReadFile(KIVO_FIXTURES "/e2e/deck.wml");
    p.origin.route("/deck.wml", [deck](const kivotest::OriginServer::Request&) {
      return kivotest::OriginServer::Response{"200 OK", {{"Content-Type", "text/vnd.wap.wml"}}, deck};
    });
    p.ready = !deck.empty() && p.kannel.start(&p.why);
  }
  static void TearDownTestSuite() {
    g_peers->kannel.stop();
    g_peers->origin.stop();
    delete g_peers;
    g_peers = nullptr;
  }
};

TEST_F(E2eKannel, TheDeckArrivesAsWmlcAndMatchesItsPicture) {
  if (!g_peers->ready) {
    kivotest::PeerUnavailable(g_peers->why);
    GTEST_SKIP();
  }
  ProxyRecord gateway{};
  gateway.mode = PROXY_MODE_WAP_GATEWAY;
  std::strcpy(gateway.host, "127.0.0.1");
  gateway.port = 9201;
  e2e::Shell shell(&gateway);
  ASSERT_TRUE(shell.ok()) << shell.error() << g_peers->kannel.logs();
  const std::string url = "http://127.0.0.1:" + std::to_string(g_peers->origin.port()) + "/deck.wml";
  const DeEndOfPage end = shell.load(url);
  EXPECT_EQ(end.code, 0) << g_peers->kannel.logs();
  EXPECT_EQ(end.httpStatus, 200u);
  std::string type;
  for (const BeRequest* r = shell.be->requests; r; r = r->next)
    if (r->contentType) type = r->contentType;
  EXPECT_EQ(type, "application/vnd.wap.wmlc");
  EXPECT_EQ(g_peers->origin.requests().size(), 1u);
  shell.settle();
  shell.expectScreen("e2e/screens/deck.png");
}

}  // namespace
