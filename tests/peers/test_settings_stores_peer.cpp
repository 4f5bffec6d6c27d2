// Clearing cookies and caches (messages 6025 and 6026) in the browser program with its real
// cookie file and cache, against nginx on 127.0.0.1: a first run keeps the page's cookie in the
// cookie file and the page in the cache; a later run keeps both, and a run told to clear them
// leaves a cookie file without the cookie and a cache without the page once it has ended.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "../support/httpc_peers.h"
#include "app_profile.h"
#include "app_shell.h"
#include "plat/registry.h"
#include "plat/window.h"
#include "plat/xproc.h"
#include "support/push_peer.h"
#include "testsupport.h"
#include "zdd_config.h"
#include "zdi_cache.h"

namespace {

constexpr char16_t kKey[] = u"Software\\Kivo\\User\\Profiles";
constexpr char kCookie[] = "sesame=open-4711";
// The cookie file holds name and value back to back: the value is what is looked for.
constexpr char kValue[] = "open-4711";

class SettingsStoresPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test's own device root, shared with the browser it starts.
    root = std::getenv("KIVO_DEVICE");
    kivotest::RemoveTree(root);
    kivotest::ChildProcess setup;
    ASSERT_TRUE(setup.start({kivotest::Program("tools/devsetup"), "--root", root, "--browser"}, {},
                            root + ".setup"));
    ASSERT_EQ(setup.wait(60000), 0);
    plat::RegistryReset();
    ASSERT_EQ(Profile_SetCacheValue(kDefaultCacheValue, plat::HKEY_LOCAL_MACHINE, kKey), 1);
    ASSERT_EQ(Profile_SetCookieEnabled(1, plat::HKEY_LOCAL_MACHINE, kKey), 1);
    port = httpc::freePort();
    const std::string d = dir.path().string();
    dir.mkdir("www");
    httpc::writeText(dir / "www/kept.html", "<html><head><title>Kept page</title></head><body>kept</body></html>");
    const std::string conf =
        httpc::nginxConfHead(dir, "$request_method $request_uri $status $http_cookie") +
        "  types { text/html html; }\n"
        "  server {\n    listen 127.0.0.1:" + std::to_string(port) + ";\n    root " + d + "/www;\n" +
        "    expires 1d;\n    add_header Set-Cookie \"" + kCookie +
        "; path=/; expires=Wed, 01 Jan 2070 00:00:00 GMT\";\n  }\n}\n";
    ASSERT_TRUE(httpc::startNginxConf(nginx, dir, port, conf)) << nginx.error;
  }
  void TearDown() override {
    if (browser.running()) browser.stop();
  }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port) + "/kept.html"; }
  // Starts the browser and waits for its main window.
  plat::HWND Start(const std::string& commandLine) {
    std::vector<std::string> argv = {kivotest::Program("app/kivo")};
    if (!commandLine.empty()) argv.push_back(commandLine);
    if (!browser.start(argv, {{"KIVO_DEVICE", root}}, root + ".kivo.log")) return nullptr;
    for (int i = 0; i < 400; ++i) {
      if (plat::HWND w = plat::FindWindow(u"KIVOBrowser", nullptr)) return w;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return nullptr;
  }
  // Closes the browser as another program does and waits for it to end.
  void Close(plat::HWND window) {
    plat::COPYDATASTRUCT cds;
    cds.dwData = kCopyDataClose;
    plat::SendMessage(window, plat::WM_COPYDATA, 1, reinterpret_cast<plat::LPARAM>(&cds));
    EXPECT_EQ(browser.wait(20000), 0);
  }
  std::string CookieFile() { return kivotest::ReadFile(root + "/Application Data/Kivo/zCookie.dat"); }
  // Whether the cache holds the page, read as the engine reads it.
  bool Cached() {
    char16_t path[256];
    std::uint32_t length = 256;
    if (zdd_CfgGetCacheFilePath(path, &length) != 0) return false;
    CacheContext* cache = nullptr;
    if (zdi_CacheInitialize(path, 102400, nullptr, 0, nullptr, nullptr, &cache) != 0) return false;
    CachePageInfo info{};
    CacheRetrieval* retrieval = nullptr;
    const bool hit = zdi_CacheRetrieveHeader(cache, Url().c_str(), nullptr, 0, &info, &retrieval) == kCacheOk;
    if (retrieval) zdi_CacheRetrieveError(cache, retrieval);
    zdi_CacheFreePageInfo(cache, &info);
    zdi_CacheDeinitialize(cache);
    return hit;
  }

  std::string root;
  httpc::PeerDir dir{"setstores"};
  httpc::Peer nginx;
  kivotest::ChildProcess browser;
  std::uint16_t port = 0;
};

TEST_F(SettingsStoresPeer, ClearingEmptiesTheCookieFileAndTheCache) {
  plat::HWND window = Start("-LINK " + Url());
  ASSERT_NE(window, nullptr) << kivotest::ReadFile(root + ".kivo.log");
  // The browser writes its cookies when a page has ended.
  for (int i = 0; i < 400 && CookieFile().find(kValue) == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  Close(window);
  EXPECT_NE(httpc::readText(dir / "access.log").find("GET /kept.html 200"), std::string::npos);
  ASSERT_NE(CookieFile().find(kValue), std::string::npos) << "the first run kept no cookie";
  ASSERT_TRUE(Cached()) << "the first run cached nothing";
  // A run that is not told to clear keeps both; one told to clear them leaves them empty.
  for (const bool clear : {false, true}) {
    SCOPED_TRACE(clear ? "cleared" : "kept");
    window = Start("");
    ASSERT_NE(window, nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    if (clear) {
      plat::SendMessage(window, kAppMsgClearCookies, 0, 0);
      plat::SendMessage(window, kAppMsgClearCaches, 0, 0);
    }
    Close(window);
    EXPECT_EQ(CookieFile().find(kValue) != std::string::npos, !clear);
    EXPECT_EQ(Cached(), !clear);
  }
}

}  // namespace
