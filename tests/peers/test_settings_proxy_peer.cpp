// The shell's settings against squid and nginx on 127.0.0.1 with the real engine: a default
// profile whose HTTP proxy is written with leading zeros sends the pages through squid, a
// profile changed to no proxy sends the next page straight to nginx, and a proxy given by host
// name reaches squid too. A default connection "FromInternet" takes the proxy the connection
// manager tells for the data connection.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

#include "../engine/support/de_double.h"
#include "../support/httpc_peers.h"
#include "../support/transport_harness.h"
#include "app_profile.h"
#include "app_shell.h"
#include "be_instance.h"
#include "plat/connmgr.h"
#include "plat/window.h"
#include "testsupport.h"
#include "zdd_file.h"

namespace {

constexpr char16_t kKey[] = u"Software\\Kivo\\User\\Profiles";

class SettingsProxyPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    zdd_FileMakeDir(0, u"\\Application Data");
    zdd_FileMakeDir(0, u"\\Application Data\\Kivo");
    port = httpc::freePort();
    ASSERT_TRUE(httpc::startNginx(nginx, dir, port)) << nginx.error;
    httpc::writeText(dir / "www/one.html", "one");
    httpc::writeText(dir / "www/two.html", "two");
    httpc::writeText(dir / "www/three.html", "three");
    const std::string d = proxyDir.path().string();
    proxyPort = httpc::freePort();
    std::string conf;
    conf += "http_port 127.0.0.1:" + std::to_string(proxyPort) + "\n";
    conf += "pid_filename " + d + "/squid.pid\ncache_log " + d + "/cache.log\n";
    conf += "logformat peer %rm %ru %>Hs\naccess_log stdio:" + d + "/access.log peer\ncache_store_log none\n";
    conf += "coredump_dir " + d + "\nnetdb_filename none\npinger_enable off\n";
    conf += "cache deny all\ncache_mem 8 MB\nvisible_hostname kivo-test\n";
    conf += "dns_nameservers 127.0.0.1\nshutdown_lifetime 0 seconds\nhttp_access allow all\n";
    httpc::writeText(proxyDir / "squid.conf", conf);
    ASSERT_TRUE(squid.start({"/usr/sbin/squid", "-N", "-f", d + "/squid.conf"}, proxyPort, proxyDir / "squid.out", 30000))
        << squid.error;
    dedouble::Reset();
    const uint32_t own[2] = {0, 0};
    const uint32_t tr[2] = {10, 10};
    ASSERT_EQ(beCreate(nullptr, nullptr, own, tr, &be), 0);
    ASSERT_EQ(beCreateDisplayEngine(be, window), 0);
    app.engine = be;
  }
  void TearDown() override {
    plat::connmgrtest::Reset();
    if (plat::HWND main = App_GetMainWindow()) plat::SetWindowLongPtr(main, plat::GWL_USERDATA, 0);
    if (be) beDestroy(be);
    be = nullptr;
    harness.discard(50);
  }
  void Profile(std::uint32_t type, const std::u16string& address, std::uint32_t proxyPortNumber) {
    ConnProfile r{};
    std::memcpy(r.name, u"Op", 6);
    std::memcpy(r.gprsEntryName, u"g", 4);
    std::memcpy(r.csdEntryName, u"c", 4);
    r.proxyType = type;
    std::memcpy(r.proxyAddress, address.c_str(), 2 * (address.size() + 1));
    r.port = proxyPortNumber;
    Profile_Write(u"Op", nullptr, plat::HKEY_LOCAL_MACHINE, kKey);
    ASSERT_EQ(Profile_Write(nullptr, &r, plat::HKEY_LOCAL_MACHINE, kKey), PROFILE_OK);
    ASSERT_EQ(Profile_SetDefaultName(u"Op", plat::HKEY_LOCAL_MACHINE, kKey), PROFILE_OK);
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
  void Load(const std::string& path) {
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + path;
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
  }
  std::string SquidLog() { return httpc::readText(proxyDir / "access.log"); }
  // Squid writes a request's line once it has finished with it, a moment after the page came.
  bool SquidSaw(const std::string& line) {
    for (int i = 0; i < 100; ++i) {
      if (SquidLog().find(line) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  std::string NginxLog() { return httpc::readText(dir / "access.log"); }

  kivotest::TempDevice device;
  trtest::Harness harness;
  httpc::PeerDir dir{"setnginx"};
  httpc::PeerDir proxyDir{"setsquid"};
  httpc::Peer nginx, squid;
  uint16_t port = 0, proxyPort = 0;
  BeInstance* be = nullptr;
  AppContext app{};
  zdd_MMIHandle window = reinterpret_cast<zdd_MMIHandle>(0x63);
  std::deque<std::u16string> urls;
};

TEST_F(SettingsProxyPeer, TheDefaultProfilesProxyCarriesThePages) {
  const std::string origin = "http://127.0.0.1:" + std::to_string(port);
  ASSERT_NO_FATAL_FAILURE(Profile(CONN_PROXY_HTTP, u"127.000.000.001", proxyPort));
  EXPECT_EQ(App_ApplySettings(&app), 1);
  ASSERT_TRUE(Pump([&] { return be->session->state == kCommSessionReady; }));
  Load("/one.html");
  EXPECT_TRUE(SquidSaw("GET " + origin + "/one.html")) << SquidLog();
  // No proxy now, told to the main window as the settings dialog tells it (message 6027): the
  // next page goes straight to nginx and squid never sees it.
  ASSERT_NO_FATAL_FAILURE(Profile(CONN_PROXY_NONE, u"", 0));
  plat::SetWindowLongPtr(App_GetMainWindow(), plat::GWL_USERDATA, reinterpret_cast<std::intptr_t>(&app));
  EXPECT_EQ(KIVOBrowser_WndProc(App_GetMainWindow(), kAppMsgSettingsApplied, 0, 0), 1);
  ASSERT_TRUE(Pump([&] { return be->session->state == kCommSessionReady; }));
  const std::size_t nginxBefore = NginxLog().size();
  Load("/two.html");
  for (int i = 0; i < 100 && NginxLog().find("/two.html", nginxBefore) == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_NE(NginxLog().find("/two.html", nginxBefore), std::string::npos) << NginxLog();
  // A host name is taken as the proxy's host.
  ASSERT_NO_FATAL_FAILURE(Profile(CONN_PROXY_HTTP, u"localhost", proxyPort));
  App_ApplySettings(&app);
  ASSERT_TRUE(Pump([&] { return be->session->state == kCommSessionReady; }));
  Load("/three.html");
  EXPECT_TRUE(SquidSaw("GET " + origin + "/three.html")) << SquidLog();
  // Squid logs in order: having logged the third page, it never had the second.
  EXPECT_EQ(SquidLog().find("/two.html"), std::string::npos);
}

TEST_F(SettingsProxyPeer, FromInternetTakesTheConnectionManagersProxy) {
  const std::string origin = "http://127.0.0.1:" + std::to_string(port);
  // The proxy update of a new data connection reaches the engine through the main window.
  plat::SetWindowLongPtr(App_GetMainWindow(), plat::GWL_USERDATA, reinterpret_cast<std::intptr_t>(&app));
  const std::string server = "127.0.0.1:" + std::to_string(proxyPort);
  plat::connmgrtest::SetProxy(plat::CONNMGR_PROXY_HTTP, std::u16string(server.begin(), server.end()));
  ASSERT_NO_FATAL_FAILURE(Profile(CONN_PROXY_NONE, u"", 0));
  ASSERT_EQ(Profile_SetDefaultName(kConnFromInternet, plat::HKEY_LOCAL_MACHINE, kKey), PROFILE_OK);
  EXPECT_EQ(App_ApplySettings(&app), 1);
  ASSERT_TRUE(Pump([&] { return be->session->state == kCommSessionReady; }));
  // The first page brings the data connection up, and its proxy with it.
  Load("/one.html");
  Load("/two.html");
  EXPECT_TRUE(SquidSaw("GET " + origin + "/two.html")) << SquidLog();
  // Settings applied while the connection stands ask the platform at once.
  ConnProfile copy{};
  ProxyRecord record{};
  ASSERT_EQ(Profile_GetProxy(&copy, &record), 1);
  EXPECT_EQ(record.mode, PROXY_MODE_HTTP);
  EXPECT_STREQ(record.host, "127.0.0.1");
  EXPECT_EQ(record.port, proxyPort);
  App_ApplySettings(&app);
  ASSERT_TRUE(Pump([&] { return be->session->state == kCommSessionReady; }));
  Load("/three.html");
  EXPECT_TRUE(SquidSaw("GET " + origin + "/three.html")) << SquidLog();
  zdd_DataConnSetInternetConfigured(0);
}

// "FromInternet" while the platform's connection settings name no proxy: every page comes
// straight from nginx, the first one (whose data connection tells the platform's proxy) too.
TEST_F(SettingsProxyPeer, FromInternetWithoutThePlatformsProxyFetchesDirectly) {
  plat::SetWindowLongPtr(App_GetMainWindow(), plat::GWL_USERDATA, reinterpret_cast<std::intptr_t>(&app));
  ASSERT_EQ(Profile_SetDefaultName(kConnFromInternet, plat::HKEY_LOCAL_MACHINE, kKey), PROFILE_OK);
  EXPECT_EQ(App_ApplySettings(&app), 1);
  ASSERT_TRUE(Pump([&] { return be->session->state == kCommSessionReady; }));
  for (const std::string page : {"/one.html", "/two.html"}) {
    SCOPED_TRACE(page);
    const size_t from = dedouble::Get().calls.size();
    Load(page);
    bool whole = false;
    const auto& calls = dedouble::Get().calls;
    for (size_t i = from; i < calls.size(); ++i)
      whole = whole || ((calls[i].fn == "SetContent" || calls[i].fn == "SetContentMore") && calls[i].more == 0 &&
                        calls[i].code == 0);
    EXPECT_TRUE(whole);
    for (int i = 0; i < 100 && NginxLog().find("GET " + page) == std::string::npos; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_NE(NginxLog().find("GET " + page), std::string::npos) << NginxLog();
  }
  zdd_DataConnSetInternetConfigured(0);
}

}  // namespace
