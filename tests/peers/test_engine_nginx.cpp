// The engine against nginx on 127.0.0.1 with the real communicator and
// transport task: pages reach the display-engine double as the file, gzip is
// decoded, an error status reaches the shell, and a max-age page's second
// fetch comes from the cache without reaching nginx.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "../engine/support/de_double.h"
#include "../support/be_pump.h"
#include "../support/httpc_peers.h"
#include "../support/transport_harness.h"
#include "be_instance.h"
#include "de_status.h"
#include "plat/clock.h"
#include "testsupport.h"
#include "zdd_file.h"

namespace {

std::string Noise(size_t n) {
  std::string s(n, '\0');
  std::mt19937 gen(5);
  for (char& c : s) c = static_cast<char>(gen());
  return s;
}

struct Shell {
  std::vector<std::pair<int32_t, BeErrorReport>> events;
  static int32_t Callback(void* context, zdd_MMIHandle, int32_t event, void* data) {
    BeErrorReport report{};
    if (event == kBeAppError && data) report = *static_cast<BeErrorReport*>(data);
    static_cast<Shell*>(context)->events.push_back({event, report});
    return 0;
  }
};

class EngineNginx : public ::testing::Test {
 protected:
  void SetUp() override {
    zdd_FileMakeDir(0, u"\\Application Data");
    zdd_FileMakeDir(0, u"\\Application Data\\Kivo");
    port = httpc::freePort();
    if (!httpc::startNginx(nginx, dir, port)) FAIL() << nginx.error;
    page = Noise(20000);
    httpc::writeText(dir / "www/page.html", page);
    // A data file of the cache holds 10 KiB: a page to be stored is smaller.
    small = Noise(6000);
    httpc::writeText(dir / "www/small.html", small);
    text.clear();
    for (int i = 0; text.size() < 12800; ++i) text += "line " + std::to_string(i) + " of the text\n";
    httpc::writeText(dir / "www/page.txt", text);
    dedouble::Reset();
    const uint32_t own[2] = {0, 0};
    const uint32_t tr[2] = {10, 10};
    ASSERT_EQ(beCreate(&shell, Shell::Callback, own, tr, &be), 0);
    ASSERT_EQ(beCreateDisplayEngine(be, window), 0);
    ASSERT_EQ(beInitStore(be, kBeStoreCache), 0);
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

  // Requests url and waits for its last piece; returns the request id. With
  // a time, the cache is asked at that time (the transport keeps the real
  // clock, which its timers need).
  uint32_t Load(const std::string& path, int64_t lookupTime = 0) {
    urls.push_back(std::u16string());
    for (char c : "http://127.0.0.1:" + std::to_string(port) + path) urls.back() += static_cast<char16_t>(c);
    DeRequestInfo info{};
    info.uri = urls.back().data();
    const size_t from = dedouble::Get().calls.size();
    if (lookupTime) plat::VirtualClockStart(plat::GetTickCount64(), lookupTime);
    EXPECT_EQ(beDisplayEngineCallback(be, window, 0, &info), 0);
    if (lookupTime) plat::VirtualClockStop();
    // The last piece may come under another id than the request went out
    // with: a revalidated copy is served under a cache-served one.
    uint32_t id = 0;
    EXPECT_TRUE(Pump([&] {
      const auto& calls = dedouble::Get().calls;
      for (size_t i = from; i < calls.size(); ++i)
        if ((calls[i].fn == "SetContent" || calls[i].fn == "SetContentMore") &&
            (calls[i].more == 0 || calls[i].code != 0)) {
          id = calls[i].requestId;
          return true;
        }
      return false;
    })) << path;
    return id;
  }

  std::vector<std::string> AccessLog() { return httpc::lines(httpc::readText(dir / "access.log")); }

  kivotest::TempDevice device;
  trtest::Harness harness;
  httpc::PeerDir dir{"benginx"};
  httpc::Peer nginx;
  uint16_t port = 0;
  std::string page, small, text;
  Shell shell;
  BeInstance* be = nullptr;
  zdd_MMIHandle window = reinterpret_cast<zdd_MMIHandle>(0x61);
  std::deque<std::u16string> urls;
};

TEST_F(EngineNginx, PagesArriveAsTheFilesAndGzipIsDecoded) {
  const uint32_t id = Load("/page.html");
  EXPECT_TRUE(dedouble::Body(id) == page);
  auto first = dedouble::Of("SetContent");
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(first[0].httpStatus, 200u);
  EXPECT_EQ(first[0].contentType, "text/html");

  const uint32_t zipped = Load("/page.txt");
  EXPECT_EQ(dedouble::Body(zipped), text);
  auto zippedFirst = dedouble::Of("SetContent").back();
  EXPECT_NE(zippedFirst.headerNames.find("content-encoding;"), std::string::npos) << zippedFirst.headerNames;
  EXPECT_EQ(zippedFirst.totalLength, 0u);
  for (const std::string& line : AccessLog()) EXPECT_EQ(line.find("page.txt 304"), std::string::npos);
}

TEST_F(EngineNginx, NotFoundReachesTheShellWithTheStatus) {
  dedouble::Answer("SetContent", kDeHttpError);
  Load("/missing.html");
  bool told = false;
  for (auto& [event, report] : shell.events)
    if (event == kBeAppError && report.code == kBeHttpError && report.detail == 404) told = true;
  EXPECT_TRUE(told);
}

TEST_F(EngineNginx, AFreshPageComesFromTheCacheTheSecondTime) {
  // nginx sends Last-Modified and ETag but no lifetime: the default one holds.
  const uint32_t first = Load("/small.html");
  DeRequestIdRecord done{first};
  beDisplayEngineCallback(be, window, kDeAppEventContentDone, &done);
  const size_t before = AccessLog().size();
  dedouble::Reset();
  const uint32_t second = Load("/small.html");
  EXPECT_GE(second, kBeCacheIdFirst);
  EXPECT_TRUE(dedouble::Body(second) == small);
  EXPECT_EQ(dedouble::Of("SetContent").at(0).fromCache, 1);
  EXPECT_EQ(AccessLog().size(), before);
}

TEST_F(EngineNginx, AStalePageIsRevalidatedAndAChangedOneReplaced) {
  // nginx gives ETag and Last-Modified and no lifetime: the default day holds.
  auto done = [&](uint32_t id) {
    DeRequestIdRecord record{id};
    beDisplayEngineCallback(be, window, kDeAppEventContentDone, &record);
  };
  auto requests = [&](const std::string& status) {
    size_t n = 0;
    for (const std::string& line : AccessLog())
      if (line.find("GET /small.html " + status) != std::string::npos) ++n;
    return n;
  };
  const int64_t later = plat::GetUnixTime() + 86400 + 600;
  done(Load("/small.html"));
  ASSERT_EQ(requests("200"), 1u);
  dedouble::Reset();
  const uint32_t revalidated = Load("/small.html", later);
  EXPECT_GE(revalidated, kBeCacheIdFirst);
  EXPECT_TRUE(dedouble::Body(revalidated) == small);
  EXPECT_EQ(dedouble::Of("SetContent").at(0).fromCache, 1);
  EXPECT_EQ(requests("304"), 1u);
  EXPECT_EQ(requests("200"), 1u);
  done(revalidated);
  // The file changes (a new ETag): the next revalidation brings it and it replaces the copy.
  const std::string changed = Noise(7000);
  httpc::writeText(dir / "www/small.html", changed);
  dedouble::Reset();
  const uint32_t replaced = Load("/small.html", later + 86400 + 600);
  EXPECT_LT(replaced, kBeCacheIdFirst);
  EXPECT_TRUE(dedouble::Body(replaced) == changed);
  EXPECT_EQ(requests("200"), 2u);
  done(replaced);
  dedouble::Reset();
  const uint32_t again = Load("/small.html");
  EXPECT_GE(again, kBeCacheIdFirst);
  EXPECT_TRUE(dedouble::Body(again) == changed);
  EXPECT_EQ(requests("200") + requests("304"), 3u);
}

// nginx as the HTTP proxy (mode 2): it serves absolute URIs by their host
// name, so the test's host names need no resolver. Its log shows the Cookie
// header of every request.
class EngineNginxProxy : public ::testing::Test {
 protected:
  void SetUp() override {
    zdd_FileMakeDir(0, u"\\Application Data");
    zdd_FileMakeDir(0, u"\\Application Data\\Kivo");
    port = httpc::freePort();
    const std::string server = "    listen 127.0.0.1:" + std::to_string(port) + ";\n" +
                               "    default_type text/html;\n" +
                               "    location /set { add_header Set-Cookie \"sess=1; path=/\";\n" +
                               "      add_header Set-Cookie \"keep=2; path=/; expires=Wed, 01 Jan 2070 00:00:00 GMT\";\n" +
                               "      add_header Set-Cookie \"dom=3; path=/; domain=example.test\";\n" +
                               "      return 200 \"set\"; }\n" +
                               "    location / { return 200 \"page\"; }\n";
    const std::string conf =
        httpc::nginxConfHead(pdir, "$host $request_uri [$http_cookie]") +
        "  server {\n    server_name www.example.test;\n" + server + "  }\n"
        "  server {\n    server_name badexample.test example.test;\n" + server + "  }\n}\n";
    if (!httpc::startNginxConf(nginx, pdir, port, conf)) FAIL() << nginx.error;
    Open();
  }
  void TearDown() override {
    if (be) beDestroy(be);
    be = nullptr;
    harness.discard(50);
  }
  void Open() {
    const uint32_t own[2] = {0, 0};
    const uint32_t tr[2] = {10, 10};
    ASSERT_EQ(beCreate(nullptr, nullptr, own, tr, &be), 0);
    ASSERT_EQ(beCreateDisplayEngine(be, window), 0);
    ASSERT_EQ(beInitStore(be, kBeStoreCookies), 0);
    ProxyRecord proxy{};
    proxy.mode = PROXY_MODE_HTTP;
    std::strcpy(proxy.host, "127.0.0.1");
    proxy.port = port;
    ASSERT_EQ(beSetProxy(be, &proxy), 0);
    ASSERT_TRUE(Pump([&] { return be->session->state == kCommSessionReady; }));
  }
  bool Pump(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (!done()) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      plat::Msg m;
      if (!plat::PeekMessage(&m, nullptr, 0, 0, plat::PM_REMOVE)) {
        plat::WaitMessage(20);
        continue;
      }
      if (m.message != zdd_EventMessage) {
        plat::TranslateMessage(&m);
        plat::DispatchMessage(&m);
        continue;
      }
      zdd_Event ev{};
      if (zdd_QueueTakeRecord(m.lParam, &ev) == 0) beHandleEvent(be, kBeEventTransport, &ev);
    }
    return true;
  }
  // Loads the URL and gives back the log line nginx wrote for it.
  std::string Load(const std::string& url) {
    urls.emplace_back(url.begin(), url.end());
    DeRequestInfo info{};
    info.uri = urls.back().data();
    const size_t from = dedouble::Get().calls.size();
    EXPECT_EQ(beDisplayEngineCallback(be, window, 0, &info), 0);
    EXPECT_TRUE(Pump([&] {
      const auto& calls = dedouble::Get().calls;
      for (size_t i = from; i < calls.size(); ++i)
        if ((calls[i].fn == "SetContent" || calls[i].fn == "SetContentMore") && (calls[i].more == 0 || calls[i].code))
          return true;
      return false;
    })) << url;
    auto log = httpc::lines(httpc::readText(pdir / "access.log"));
    return log.empty() ? "" : log.back();
  }

  kivotest::TempDevice device;
  trtest::Harness harness;
  httpc::PeerDir pdir{"beproxy"};
  httpc::Peer nginx;
  uint16_t port = 0;
  BeInstance* be = nullptr;
  zdd_MMIHandle window = reinterpret_cast<zdd_MMIHandle>(0x62);
  std::deque<std::u16string> urls;
};

TEST_F(EngineNginxProxy, CookiesGoWhereTheirDomainAndPathSayAndPersistentOnesSurvive) {
  // One Cookie header per cookie, in the store's request form; nginx joins them with ", ".
  EXPECT_EQ(Load("http://www.example.test/set"), "www.example.test /set [-]");
  EXPECT_EQ(Load("http://www.example.test/a/page"),
            "www.example.test /a/page [$Version=1; sess=1; $Path=/; $Domain=www.example.test, "
            "$Version=1; keep=2; $Path=/; $Domain=www.example.test, "
            "$Version=1; dom=3; $Path=/; $Domain=.example.test]");
  EXPECT_EQ(Load("http://example.test/b"), "example.test /b [$Version=1; dom=3; $Path=/; $Domain=.example.test]");
  EXPECT_EQ(Load("http://badexample.test/c"), "badexample.test /c [-]");
  // A new instance keeps what the file kept: the session cookie is gone.
  beDestroy(be);
  be = nullptr;
  Open();
  EXPECT_EQ(Load("http://www.example.test/d"),
            "www.example.test /d [$Version=1; keep=2; $Path=/; $Domain=www.example.test]");
}

}  // namespace
