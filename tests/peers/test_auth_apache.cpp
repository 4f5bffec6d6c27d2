// The authentication dialog in the browser program itself against real servers on 127.0.0.1:
// apache2 asking for Basic and for Digest (qop auth, a realm with a comma, an address with a
// query), and squid asking for Basic proxy credentials. A key script answers the dialog; the
// servers' logs show the authorized request, the page shows and the normal bar is back after
// it; Cancel sends nothing more.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "../support/httpc_peers.h"
#include "app_profile.h"
#include "plat/registry.h"
#include "support/push_peer.h"
#include "testsupport.h"

namespace {

namespace fs = std::filesystem;

constexpr char kUser[] = "Ann.Lee";
// The colon is deliberate. Basic credentials are sent as one text split at the first colon, so
// "Ann.Lee:Pa55:w0rd!" must still give the password "Pa55:w0rd!".
constexpr char kPassword[] = "Pa55:w0rd!";
// Commas also separate the parameters of a challenge, so a parser that splits without regard to
// quotes would cut this realm in two.
constexpr char kDigestRealm[] = "a,b";
constexpr char16_t kProfilesKey[] = u"Software\\Kivo\\User\\Profiles";

// The key script step that types a text.
std::string Typed(const std::string& text) { return "type \"" + text + "\"\n"; }

// Each test prepares a device root, starts its servers, lets the browser run a key script to its
// end, and then judges by the files left behind: the dumped trees and the servers' access logs.
class AuthPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test's own device root, shared with the browser it starts.
    root = std::getenv("KIVO_DEVICE");
    kivotest::RemoveTree(root);
    kivotest::ChildProcess setup;
    // A fatal failure here keeps the test body from running, so no browser is started on a
    // half-made root.
    ASSERT_TRUE(setup.start({kivotest::Program("tools/devsetup"), "--root", root, "--browser"}, {}, root + ".setup"));
    ASSERT_EQ(setup.wait(60000), 0);
  }
  // The default connection profile, with or without an HTTP proxy on loopback.
  void Profile(std::uint32_t proxyType, std::uint16_t proxyPort) {
    plat::RegistryReset();
    ConnProfile r{};
    std::memcpy(r.name, u"Op", 6);
    std::memcpy(r.gprsEntryName, u"g", 4);
    std::memcpy(r.csdEntryName, u"c", 4);
    r.proxyType = proxyType;
    if (proxyType == CONN_PROXY_HTTP) std::memcpy(r.proxyAddress, u"127.0.0.1", 20);
    r.port = proxyPort;
    Profile_Write(u"Op", nullptr, plat::HKEY_LOCAL_MACHINE, kProfilesKey);
    ASSERT_EQ(Profile_Write(nullptr, &r, plat::HKEY_LOCAL_MACHINE, kProfilesKey), PROFILE_OK);
    ASSERT_EQ(Profile_SetDefaultName(u"Op", plat::HKEY_LOCAL_MACHINE, kProfilesKey), PROFILE_OK);
  }
  void TearDown() override {
    // Also runs after a fatal failure, so a browser left over from a broken test does not live on
    // into the next one.
    if (browser.running()) browser.stop();
  }

  // Its ASSERTs leave this helper but not the test that calls it, which is why callers wrap it in
  // ASSERT_NO_FATAL_FAILURE. It selects a profile without a proxy; a test that wants one must call
  // Profile again afterwards.
  void StartApache() {
    ASSERT_NO_FATAL_FAILURE(Profile(CONN_PROXY_NONE, 0));
    const std::string d = dir.path().string();
    dir.mkdir("htdocs");
    // "open" gets no Directory block below, so apache serves it without asking. The titles "Kept
    // basic", "Kept digest" and "Kept open" are what the tests look for in the tree.
    for (const char* sub : {"basic", "digest", "open"}) {
      dir.mkdir(std::string("htdocs/") + sub);
      httpc::writeText(dir / (std::string("htdocs/") + sub + "/page.html"),
                       "<html><head><title>Kept " + std::string(sub) + "</title></head><body>inside</body></html>");
    }
    ASSERT_TRUE(httpc::runTool({"/usr/bin/htpasswd", "-c", "-b", d + "/basic.pw", kUser, kPassword}));
    // htpasswd takes the password as an argument through -b, but htdigest asks for it twice, so it
    // is fed two equal lines.
    const std::string answer = std::string(kPassword) + "\n" + kPassword + "\n";
    ASSERT_TRUE(httpc::runTool({"/usr/bin/htdigest", "-c", d + "/digest.pw", kDigestRealm, kUser}, answer));
    ::chmod((dir / "basic.pw").c_str(), 0644);
    ::chmod((dir / "digest.pw").c_str(), 0644);
    port = httpc::freePort();
    std::string conf;
    conf += "ServerRoot \"" + d + "\"\nListen 127.0.0.1:" + std::to_string(port) + "\nServerName 127.0.0.1\n";
    conf += "PidFile \"" + d + "/httpd.pid\"\nDefaultRuntimeDir \"" + d + "\"\nErrorLog \"" + d + "/error.log\"\n";
    // One line per request: user or "-", method, path with query, final status. An unauthenticated
    // first request reads "- GET /basic/page.html 401", and the tests compare against exactly this
    // form.
    conf += "LogFormat \"%u %m %U%q %>s\" peer\nCustomLog \"" + d + "/access.log\" peer\n";
    for (const char* mod : {"mpm_prefork", "authn_core", "authn_file", "authz_core", "authz_user", "auth_basic",
                            "auth_digest", "mime"})
      conf += std::string("LoadModule ") + mod + "_module /usr/lib/apache2/modules/mod_" + mod + ".so\n";
    // Started as root, apache serves requests as this user, who must be able to read the password
    // files; hence the 0644 modes above.
    if (::geteuid() == 0) conf += "User nobody\nGroup nogroup\n";
    httpc::writeText(dir / "mime.types", "");
    conf += "TypesConfig \"" + d + "/mime.types\"\nAddType text/html .html\nDocumentRoot \"" + d + "/htdocs\"\n";
    conf += "<Directory \"" + d + "/htdocs/basic\">\n  AuthType Basic\n  AuthName \"kivo basic\"\n";
    conf += "  AuthBasicProvider file\n  AuthUserFile \"" + d + "/basic.pw\"\n  Require valid-user\n</Directory>\n";
    // AuthName has to equal the realm given to htdigest, because the stored hash covers user,
    // realm and password together. A difference would refuse the right password.
    conf += "<Directory \"" + d + "/htdocs/digest\">\n  AuthType Digest\n  AuthName \"" + kDigestRealm + "\"\n";
    conf += "  AuthDigestProvider file\n  AuthUserFile \"" + d + "/digest.pw\"\n  Require valid-user\n</Directory>\n";
    httpc::writeText(dir / "httpd.conf", conf);
    // -X keeps apache in the foreground as a single process, so the process started here is the
    // server itself.
    ASSERT_TRUE(apache.start({"/usr/sbin/apache2", "-X", "-f", d + "/httpd.conf"}, port, dir / "apache.out"))
        << apache.error << httpc::readText(dir / "error.log");
  }

  // Runs the browser on the address with the key script and waits for it to end by itself.
  void Run(const std::string& url, const std::string& keys) {
    const std::string script = root + ".keys";
    kivotest::WriteFile(script, keys);
    ASSERT_TRUE(browser.start({kivotest::Program("app/kivo"), "-LINK " + url}, {{"KIVO_DEVICE", root}, {"KIVO_KEYS", script}},
                              root + ".kivo.log"));
    const int status = browser.wait(60000);
    // On -2 the browser is stopped here, and the check below then fails and prints its log. Being
    // an EXPECT, it lets the test go on to its own checks, which may show how far the browser
    // came.
    if (status == -2) browser.stop();
    EXPECT_EQ(status, 0) << kivotest::ReadFile(root + ".kivo.log");
  }

  // The script: the dialog once the page has been answered, its tree and picture, the keys,
  // then the tree again once the next page has come, and Ctrl+Q.
  std::string Script(const std::string& answer) const {
    // The answer is put directly in front of "wait", so it must end with a line break. Keys 17 and
    // 81 are Ctrl and Q; without them the browser would not end and Run would wait in vain.
    return "wait\ndump " + Tree("dialog") + "\n" + answer + "wait\ndump " + Tree("after") + "\ndown 17\nkey 81\nup 17\n";
  }
  // The names repeat from one Run to the next, so a test has to read its dumps before it starts
  // the browser again.
  std::string Tree(const std::string& name) const { return root + "." + name + ".txt"; }
  std::string Log() { return httpc::readText(dir / "access.log"); }

  std::string root;
  // Declared before apache and therefore destroyed after it, so the folder object outlives the
  // server that uses its files.
  httpc::PeerDir dir{"authapache"};
  httpc::Peer apache;
  kivotest::ChildProcess browser;
  std::uint16_t port = 0;
};

// Both cases share one apache and one growing log, which works because their paths differ. Down
// moves from the user name to the password, and F1 presses the left key, Done.
TEST_F(AuthPeer, BasicAndDigestAnswersLoadThePage) {
  ASSERT_NO_FATAL_FAILURE(StartApache());
  struct Case {
    const char* path;
    const char* title;
  } cases[] = {{"/basic/page.html", "Kept basic"}, {"/digest/page.html?a=1&b=two", "Kept digest"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const std::string png = root + ".dialog.png";
    Run("http://127.0.0.1:" + std::to_string(port) + c.path,
        Script("png " + png + "\n" + Typed(kUser) + "key down\n" + Typed(kPassword) + "key f1\n"));
    const std::string dialog = kivotest::ReadFile(Tree("dialog"));
    EXPECT_NE(dialog.find("\"Log on\""), std::string::npos) << dialog;
    EXPECT_NE(dialog.find("left=50100:Done right=50099:Cancel"), std::string::npos) << dialog;
    // The server refused the first request and took the second as the user's.
    const std::string log = Log();
    EXPECT_NE(log.find(std::string("- GET ") + c.path + " 401"), std::string::npos) << log;
    // The query is part of the match, so for Digest this also shows that the address was
    // authorized with "?a=1&b=two" intact.
    EXPECT_NE(log.find(std::string(kUser) + " GET " + c.path + " 200"), std::string::npos) << log;
    // The page shows, with the normal bar back after it.
    const std::string after = kivotest::ReadFile(Tree("after"));
    EXPECT_NE(after.find(std::string("KIVOBrowser id=0 \"") + c.title + "\""), std::string::npos) << after;
    EXPECT_NE(after.find("left=50189:Go to right=50200:Menu(popup)"), std::string::npos) << after;
    EXPECT_EQ(after.find("\"Log on\""), std::string::npos) << after;
    EXPECT_EQ(after.find("Unauthorised"), std::string::npos) << after;
  }
}

TEST_F(AuthPeer, CancelSendsNothingMore) {
  ASSERT_NO_FATAL_FAILURE(StartApache());
  // Cancels with F2 after a name but no password has been typed. The box that follows is dumped
  // under its own name and closed with F1 before the common end of the script.
  Run("http://127.0.0.1:" + std::to_string(port) + "/basic/page.html",
      Script(Typed(kUser) + "key f2\nwait\ndump " + Tree("box") + "\nkey f1\n"));
  EXPECT_NE(kivotest::ReadFile(Tree("dialog")).find("\"Log on\""), std::string::npos);
  // The page ends as the server answered it.
  EXPECT_NE(kivotest::ReadFile(Tree("box")).find("\"Unauthorised (401).\""), std::string::npos)
      << kivotest::ReadFile(Tree("box"));
  EXPECT_EQ(kivotest::ReadFile(Tree("after")).find("\"Log on\""), std::string::npos) << kivotest::ReadFile(Tree("after"));
  const auto lines = httpc::lines(Log());
  // The exact count is the point of the test: a repeated request, with or without the half-entered
  // credentials, would add a second line.
  ASSERT_EQ(lines.size(), 1u) << Log();
  EXPECT_EQ(lines[0], "- GET /basic/page.html 401");
}

TEST_F(AuthPeer, AProxysChallengeGoesBackToTheProxy) {
  ASSERT_NO_FATAL_FAILURE(StartApache());
  // Declared before squid, so that the folder object is destroyed after it.
  httpc::PeerDir proxyDir{"authsquid"};
  httpc::Peer squid;
  const std::string d = proxyDir.path().string();
  ASSERT_TRUE(httpc::runTool({"/usr/bin/htpasswd", "-c", "-b", d + "/proxy.pw", kUser, kPassword}));
  ::chmod((proxyDir / "proxy.pw").c_str(), 0644);
  const std::uint16_t proxyPort = httpc::freePort();
  std::string conf;
  conf += "http_port 127.0.0.1:" + std::to_string(proxyPort) + "\n";
  conf += "pid_filename " + d + "/squid.pid\ncache_log " + d + "/cache.log\n";
  conf += "logformat peer %un %rm %ru %>Hs\naccess_log stdio:" + d + "/access.log peer\ncache_store_log none\n";
  conf += "coredump_dir " + d + "\nnetdb_filename none\npinger_enable off\n";
  conf += "cache deny all\ncache_mem 8 MB\nvisible_hostname kivo-test\n";
  conf += "dns_nameservers 127.0.0.1\nshutdown_lifetime 0 seconds\n";
  conf += "auth_param basic program /usr/lib/squid/basic_ncsa_auth " + d + "/proxy.pw\n";
  conf += "auth_param basic children 1\nauth_param basic realm kivo proxy\nauth_param basic casesensitive on\n";
  // Rules are tried in order and the first match wins. REQUIRED accepts any user the helper
  // confirms; a request without credentials is answered with 407.
  conf += "acl authed proxy_auth REQUIRED\nhttp_access allow authed\nhttp_access deny all\n";
  httpc::writeText(proxyDir / "squid.conf", conf);
  ASSERT_TRUE(squid.start({"/usr/sbin/squid", "-N", "-f", d + "/squid.conf"}, proxyPort, proxyDir / "squid.out", 30000))
      << squid.error;
  // The default connection profile sends the pages through squid.
  ASSERT_NO_FATAL_FAILURE(Profile(CONN_PROXY_HTTP, proxyPort));
  // Apache asks for nothing on this page, so the dialog can only come from the proxy's challenge.
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/open/page.html";
  Run(url, Script(Typed(kUser) + "key down\n" + Typed(kPassword) + "key f1\n"));
  EXPECT_NE(kivotest::ReadFile(Tree("dialog")).find("\"Log on\""), std::string::npos);
  std::string log;
  // Squid may write the entry after the browser has its page, so the log is read again for up to
  // 100 times 50 ms, about 5 seconds. Waiting for the 200 is enough, as the 407 comes before it.
  for (int i = 0; i < 100; ++i) {
    log = httpc::readText(proxyDir / "access.log");
    if (log.find(std::string(kUser) + " GET " + url + " 200") != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_NE(log.find("- GET " + url + " 407"), std::string::npos) << log;
  EXPECT_NE(log.find(std::string(kUser) + " GET " + url + " 200"), std::string::npos) << log;
  EXPECT_NE(kivotest::ReadFile(Tree("after")).find("\"Kept open\""), std::string::npos)
      << kivotest::ReadFile(Tree("after"));
}

}  // namespace
