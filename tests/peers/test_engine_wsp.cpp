// The engine over WSP (proxy mode 0): kannel's bearerbox and wapbox as the
// gateway and a small HTTP origin, inside a network namespace of this
// process with only loopback. A WML deck arrives with its type, and its
// date and caching headers are read from the WSP-encoded header block.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>

#include "../engine/support/de_double.h"
#include "../support/be_pump.h"
#include "../support/transport_harness.h"
#include "be_instance.h"
#include "testsupport.h"
#include "wap_peer.h"
#include "zdd_file.h"

namespace {

// Runs one gateway and one origin for the whole suite and gives each test its own engine connected
// through them. Load sends a URL into the engine as the display engine would, then pumps messages
// until the display-engine double has recorded the final piece, whose request id leads to the
// body. The test loads the same deck twice and compares the origin's request count to tell a
// cached answer from a fetched one.
constexpr char kDeck[] =
    "<?xml version=\"1.0\"?><!DOCTYPE wml PUBLIC \"-//WAPFORUM//DTD WML 1.1//EN\" "
    "\"http://www.wapforum.org/DTD/wml_1.1.xml\"><wml><card id=\"a\"><p>deck over wsp</p></card></wml>";

// ready turns true only as the last step of the suite's setup, so an early return leaves it false
// with the reason in why.
struct Peers {
  bool ready = false;
  std::string why;
  kivotest::OriginServer origin;
  kivotest::Kannel kannel;
};
Peers* g_peers = nullptr;

class EngineWsp : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    g_peers = new Peers;
    Peers& p = *g_peers;
    // The namespace comes first because threads started earlier would stay in the old one. A
    // failed origin start leaves why empty, hence the text below.
    if (!kivotest::EnterPrivateNetwork(&p.why) || !p.origin.start()) {
      if (p.why.empty()) p.why = "the origin server did not start";
      return;
    }
    p.origin.route("/deck.wml", [](const kivotest::OriginServer::Request&) {
      return kivotest::OriginServer::Response{"200 OK",
                                              {{"Content-Type", "text/vnd.wap.wml"},
                                               {"Date", "Sun, 06 Nov 1994 08:49:37 GMT"},
                                               {"Cache-Control", "max-age=600"}},
                                              kDeck};
    });
    p.ready = p.kannel.start(&p.why);
  }
  // Runs after a failed setup too, so both stops must accept a peer that never started.
  static void TearDownTestSuite() {
    g_peers->kannel.stop();
    g_peers->origin.stop();
    delete g_peers;
    g_peers = nullptr;
  }

  void SetUp() override {
    if (!g_peers->ready) {
      kivotest::PeerUnavailable(g_peers->why);
      // Skipping here leaves out the test body but not TearDown, which then finds be still null.
      GTEST_SKIP();
    }
    zdd_FileMakeDir(0, u"\\Application Data");
    zdd_FileMakeDir(0, u"\\Application Data\\Kivo");
    dedouble::Reset();
    const uint32_t own[2] = {0, 0};
    const uint32_t tr[2] = {10, 10};
    ASSERT_EQ(beCreate(nullptr, nullptr, own, tr, &be), 0);
    ASSERT_EQ(beCreateDisplayEngine(be, window), 0);
    ASSERT_EQ(beInitStore(be, kBeStoreCache), 0);
    ProxyRecord proxy{};
    proxy.mode = PROXY_MODE_WAP_GATEWAY;
    std::strcpy(proxy.host, "127.0.0.1");
    proxy.port = 9201;
    ASSERT_EQ(beSetProxy(be, &proxy), 0);
    // A successful beSetProxy does not mean the session is up; loads wait until pumping has
    // brought it to ready.
    ASSERT_TRUE(Pump([&] { return be->session->state == kCommSessionReady; }));
  }
  void TearDown() override {
    if (be) beDestroy(be);
    be = nullptr;
    h.discard(50);
  }

  bool Pump(const std::function<bool()>& done) { return bepump::pumpEngine(be, done, 20000); }

  // Returns the id of the call that ended the load, or 0 after a timeout, which also fails the
  // test.
  uint32_t Load(const std::string& path) {
    const std::string u = "http://127.0.0.1:" + std::to_string(g_peers->origin.port()) + path;
    // A deque keeps its elements in place as it grows, so the pointer handed over in info.uri
    // stays valid across later loads.
    urls.emplace_back(u.begin(), u.end());
    DeRequestInfo info{};
    info.uri = urls.back().data();
    // Only calls recorded from here on count, so an earlier load's last piece cannot end this one.
    const size_t from = dedouble::Get().calls.size();
    EXPECT_EQ(beDisplayEngineCallback(be, window, 0, &info), 0);
    uint32_t id = 0;
    EXPECT_TRUE(Pump([&] {
      const auto& calls = dedouble::Get().calls;
      for (size_t i = from; i < calls.size(); ++i)
        if ((calls[i].fn == "SetContent" || calls[i].fn == "SetContentMore") && (calls[i].more == 0 || calls[i].code)) {
          id = calls[i].requestId;
          return true;
        }
      return false;
    })) << path;
    return id;
  }

  kivotest::TempDevice device;
  trtest::Harness h;
  BeInstance* be = nullptr;
  zdd_MMIHandle window = reinterpret_cast<zdd_MMIHandle>(0x63);
  std::deque<std::u16string> urls;
};

TEST_F(EngineWsp, ADeckArrivesWithItsTypeDateAndLifetime) {
  const uint32_t id = Load("/deck.wml");
  // The gateway compiles the deck: it comes as WBXML, its text intact.
  EXPECT_NE(dedouble::Body(id).find("deck over wsp"), std::string::npos);
  const dedouble::Call first = dedouble::Of("SetContent").at(0);
  EXPECT_EQ(first.contentType, "application/vnd.wap.wmlc");
  EXPECT_EQ(first.code, 0);
  EXPECT_NE(first.headerNames.find("date;"), std::string::npos) << first.headerNames;
  EXPECT_NE(first.headerNames.find("cache-control;"), std::string::npos) << first.headerNames;
  // The date came from the WSP block, and the max-age made it stored.
  BeRequest* r = be->requests;
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->wspHeaders, 1);
  // Sun, 06 Nov 1994 08:49:37 GMT, the origin's Date, in Unix seconds.
  EXPECT_EQ(r->responseDate, 784111777u);
  EXPECT_EQ(r->cacheable, 1u);
  DeRequestIdRecord done{id};
  beDisplayEngineCallback(be, window, kDeAppEventContentDone, &done);
  // Both values are taken before Reset drops the recorded calls; the second load must match them.
  const size_t asked = g_peers->origin.requests().size();
  const std::string compiled = dedouble::Body(id);
  dedouble::Reset();
  const uint32_t again = Load("/deck.wml");
  // Ids from kBeCacheIdFirst upwards mark answers served from the cache.
  EXPECT_GE(again, kBeCacheIdFirst);
  EXPECT_EQ(dedouble::Body(again), compiled);
  EXPECT_EQ(g_peers->origin.requests().size(), asked);
}

}  // namespace
