// The fetch path end to end over WSP: the communicator on this thread, the transport task on its
// own, kannel's bearerbox and wapbox as the WAP gateway, and a small HTTP origin, all inside a
// network namespace of this process that has only loopback.
#include <gtest/gtest.h>

#include <string>

#include "../support/transport_harness.h"
#include "testsupport.h"
#include "wap_peer.h"
#include "wap_udp.h"

namespace {

using trtest::Call;

std::string pattern(size_t size) {
  std::string s(size, '\0');
  uint32_t x = 3;
  for (char& ch : s) {
    x = x * 1103515245u + 12345u;
    ch = static_cast<char>(x >> 23);
  }
  return s;
}

struct Peers {
  bool ready = false;
  std::string why;
  kivotest::OriginServer origin;
  kivotest::Kannel kannel;
};
Peers* g_peers = nullptr;

class TransportWsp : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    g_peers = new Peers;
    Peers& p = *g_peers;
    if (!kivotest::EnterPrivateNetwork(&p.why) || !p.origin.start()) {
      if (p.why.empty()) p.why = "the origin server did not start";
      return;
    }
    p.origin.route("/text", [](const kivotest::OriginServer::Request&) {
      return kivotest::OriginServer::Response{"200 OK", {{"Content-Type", "text/plain"}}, "hello over wsp"};
    });
    p.origin.route("/bin", [](const kivotest::OriginServer::Request&) {
      return kivotest::OriginServer::Response{"200 OK", {{"Content-Type", "application/octet-stream"}}, pattern(60000)};
    });
    p.origin.route("/echo", [](const kivotest::OriginServer::Request& r) {
      return kivotest::OriginServer::Response{"200 OK", {{"Content-Type", "application/octet-stream"}}, r.body};
    });
    p.ready = p.kannel.start(&p.why);
  }
  static void TearDownTestSuite() {
    g_peers->kannel.stop();
    g_peers->origin.stop();
    delete g_peers;
    g_peers = nullptr;
  }

  bool ready() {
    if (!g_peers->ready) kivotest::PeerUnavailable(g_peers->why);
    return g_peers->ready;
  }

  std::u16string url(const std::string& path) const {
    const std::string u = "http://127.0.0.1:" + std::to_string(g_peers->origin.port()) + path;
    return std::u16string(u.begin(), u.end());
  }

  kivotest::TempDevice device;
  trtest::Harness h;
};

TEST_F(TransportWsp, FetchesThroughTheGatewayArriveWholeAndPaced) {
  if (!ready()) return;
  ASSERT_TRUE(h.bringUp(trtest::Profile(0, "127.0.0.1", 9201)));
  const uint32_t text = h.fetch(url("/text"));
  ASSERT_TRUE(h.pump([&] { return h.client.finished(text); }, 30000)) << h.client.dump() << g_peers->kannel.logs();
  EXPECT_EQ(h.client.bodies[text], "hello over wsp") << h.client.dump();
  const auto headers = h.client.of(kCommCbHeader, text);
  ASSERT_EQ(headers.size(), 1u);
  EXPECT_EQ(headers[0].httpStatus, 200u);

  // A reply of many parts, held back by a client that does not answer: one indication per
  // request at a time in the WAP-stack modes.
  const uint32_t bin = h.fetch(url("/bin"));
  ASSERT_TRUE(h.pump([&] { return !h.client.of(kCommCbHeader, bin).empty(); }, 30000)) << h.client.dump();
  for (int round = 0; round < 3 && !h.client.finished(bin); ++round) {
    size_t indications = 0;
    for (uint32_t id : h.hold(300))
      if (id == E_TR_FETCH_URL_IND_EVENT || id == E_TR_FETCH_HEADER_IND_EVENT) ++indications;
    EXPECT_LE(indications, 1u) << "round " << round;
    h.pump([&] { return h.held.empty(); });
  }
  ASSERT_TRUE(h.pump([&] { return h.client.finished(bin); }, 30000)) << h.client.dump();
  EXPECT_TRUE(h.client.bodies[bin] == pattern(60000)) << h.client.bodies[bin].size();
}

TEST_F(TransportWsp, PostBodyIsAskedForAndEchoed) {
  if (!ready()) return;
  ASSERT_TRUE(h.bringUp(trtest::Profile(0, "127.0.0.1", 9201)));
  const std::string body = pattern(3000);
  h.client.upload = body;
  const uint32_t id = h.fetch(url("/echo"), kCommMethodPost, &body);
  ASSERT_TRUE(h.pump([&] { return h.client.finished(id); }, 30000)) << h.client.dump() << g_peers->kannel.logs();
  EXPECT_FALSE(h.client.of(kCommCbUserData, id).empty());
  EXPECT_TRUE(h.client.bodies[id] == body) << h.client.dump();
}

TEST_F(TransportWsp, StopEndsAFetchAndTheTaskShutsDownCleanly) {
  if (!ready()) return;
  ASSERT_TRUE(h.bringUp(trtest::Profile(0, "127.0.0.1", 9201)));
  const uint32_t id = h.fetch(url("/bin"));
  ASSERT_TRUE(h.pump([&] { return !h.client.of(kCommCbHeader, id).empty(); }, 30000)) << h.client.dump();
  ASSERT_EQ(zdi_CommunicationStopRequest(h.session, id), 0);
  ASSERT_TRUE(h.pump([&] { return !h.client.of(kCommCbStop, id).empty(); }));
  EXPECT_EQ(h.client.of(kCommCbStop, id)[0].status, 0);
  const uint32_t again = h.fetch(url("/text"));
  ASSERT_TRUE(h.pump([&] { return h.client.finished(again); }, 30000)) << h.client.dump();
  EXPECT_EQ(h.client.bodies[again], "hello over wsp");
  EXPECT_TRUE(h.shutdown());
}

// Eight pages in a row, each with two inline fetches beside it (the transport runs them on
// method clients): every fetch ends whole, and the gateway never has to send a reply again.
TEST_F(TransportWsp, EightPagesWithInlineFetchesInParallelArriveWithoutRetransmission) {
  if (!ready()) return;
  kivotest::LossyRelay relay;
  ASSERT_TRUE(relay.start(9201, [](bool, const kivotest::Bytes&) { return false; }));
  ASSERT_TRUE(h.bringUp(trtest::Profile(0, "127.0.0.1", relay.port())));
  for (int page = 0; page < 8; ++page) {
    const uint32_t main = h.fetch(url("/text?page=" + std::to_string(page)));
    const uint32_t first = h.fetch(url("/text?inline=1"));
    const uint32_t second = h.fetch(url("/bin"));
    ASSERT_TRUE(h.pump([&] { return h.client.finished(main) && h.client.finished(first) && h.client.finished(second); },
                       30000))
        << "page " << page << "\n" << h.client.dump();
    EXPECT_EQ(h.client.bodies[main], "hello over wsp") << "page " << page;
    EXPECT_EQ(h.client.bodies[first], "hello over wsp") << "page " << page;
    EXPECT_TRUE(h.client.bodies[second] == pattern(60000)) << "page " << page;
  }
  relay.stop();
  int again = 0;
  for (const auto& s : relay.seen()) {
    const int type = s.bytes.empty() ? 0 : (s.bytes[0] >> 3) & 0x0F;
    if (!s.toGateway && (((type == 2 || type == 6) && (s.bytes[0] & 0x01) != 0) || type == 4)) ++again;
  }
  EXPECT_EQ(again, 0) << "replies sent again or aborted by the gateway";
}

}  // namespace
