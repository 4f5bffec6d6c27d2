// The Referer the engine sends, seen in the access log of nginx on
// 127.0.0.1: it goes with a window that has a state and stays off a request
// from a secure page to plain "http".
#include <gtest/gtest.h>

#include <string>

#include "../../engine/be/be_internal.h"
#include "../engine/support/de_double.h"
#include "../support/be_pump.h"
#include "../support/httpc_peers.h"
#include "../support/transport_harness.h"
#include "be_instance.h"
#include "testsupport.h"

namespace {

int32_t QuietShell(void*, zdd_MMIHandle, int32_t, void*) { return 0; }

class BeRefererNginx : public ::testing::Test {
 protected:
  void SetUp() override {
    port = httpc::freePort();
    const std::string d = dir.path().string();
    dir.mkdir("www");
    const std::string conf =
        httpc::nginxConfHead(dir, "$request_uri $status \"$http_referer\"", 32) +
        "  types { text/html html; image/png png; }\n"
        "  server {\n    listen 127.0.0.1:" + std::to_string(port) + ";\n    root " + d + "/www;\n  }\n}\n";
    if (!httpc::startNginxConf(nginx, dir, port, conf)) FAIL() << nginx.error;
    httpc::writeText(dir / "www/page.html", "<p>page</p>");
    httpc::writeText(dir / "www/a.png", "png");
    dedouble::Reset();
    const uint32_t own[2] = {0, 0};
    const uint32_t tr[2] = {10, 10};
    ASSERT_EQ(beCreate(nullptr, QuietShell, own, tr, &be), 0);
    ASSERT_EQ(beCreateDisplayEngine(be, window), 0);
    ProxyRecord proxy{};
    proxy.mode = PROXY_MODE_NONE;
    ASSERT_EQ(beSetProxy(be, &proxy), 0);
    ASSERT_TRUE(Pump([&] { return be->session->state == kCommSessionReady; }));
  }
  void TearDown() override {
    if (be) beDestroy(be);
    be = nullptr;
    harness.discard(50);
  }

  bool Pump(const std::function<bool()>& done, int timeoutMs = 15000) { return bepump::pumpEngine(be, done, timeoutMs); }

  std::u16string Url(const std::string& path) {
    std::u16string out;
    for (char c : "http://127.0.0.1:" + std::to_string(port) + path) out += static_cast<char16_t>(c);
    return out;
  }

  // Fetches path with a Referer and waits for its log line.
  std::string Logged(const std::string& path, uint32_t kind) {
    urls.push_back(Url(path));
    DeRequestInfo info{};
    info.uri = urls.back().data();
    info.referer = referer.data();
    info.kind = kind;
    EXPECT_EQ(beDisplayEngineCallback(be, window, 0, &info), 0);
    std::string line;
    EXPECT_TRUE(Pump([&] {
      for (const std::string& l : httpc::lines(httpc::readText(dir / "access.log")))
        if (l.rfind(path + " ", 0) == 0) line = l;
      return !line.empty();
    })) << path;
    return line;
  }

  kivotest::TempDevice device;
  trtest::Harness harness;
  httpc::PeerDir dir{"bereferer"};
  httpc::Peer nginx;
  uint16_t port = 0;
  BeInstance* be = nullptr;
  zdd_MMIHandle window = reinterpret_cast<zdd_MMIHandle>(0x71);
  std::deque<std::u16string> urls;
  std::u16string referer = u"http://127.0.0.1/from.html";
};

TEST_F(BeRefererNginx, GoesWithAStateAndNeverFromASecurePage) {
  // The window's first request makes its state: nothing to send it with yet.
  EXPECT_EQ(Logged("/page.html", kDeRequestKindPage), "/page.html 200 \"-\"");
  EXPECT_EQ(Logged("/a.png?1", kDeRequestKindImage), "/a.png?1 200 \"http://127.0.0.1/from.html\"");
  // The window's page turns secure.
  beWindowState(be, window, false)->secure = 1;
  EXPECT_EQ(Logged("/a.png?2", kDeRequestKindImage), "/a.png?2 200 \"-\"");
}

}  // namespace
