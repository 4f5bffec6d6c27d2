// The HTTP client through real proxies on 127.0.0.1, in front of an nginx origin: squid (which
// logs the method, the absolute URI and the Proxy-Connection header it received, and asks for
// Basic proxy credentials) and tinyproxy. An https address is refused by the client itself: no
// CONNECT ever reaches the proxy.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "../support/httpc_driver.h"
#include "../support/httpc_peers.h"
#include "zdd_netapi.h"

namespace {

using httpc::lines;
using httpc::readText;

constexpr const char* kProxyUser = "proxyuser";
constexpr const char* kProxyPassword = "proxy secret";

// Lines of a log once it has at least `count` of them (servers log after answering).
std::vector<std::string> logLines(const httpc::fs::path& p, size_t count) {
  for (int i = 0; i < 150 && lines(readText(p)).size() < count; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return lines(readText(p));
}

class ProxyPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(zdd_NetInitialize(), 0);
    ASSERT_FALSE(origin.path().empty());
    ASSERT_FALSE(proxyDir.path().empty());
    originPort = httpc::freePort();
    origin.mkdir("www");
    httpc::writeText(origin / "www/page.html", "<p>through the proxy</p>\n");
    ASSERT_TRUE(httpc::startNginx(nginx, origin, originPort)) << nginx.error;
  }
  std::string url(const std::string& path) { return "http://127.0.0.1:" + std::to_string(originPort) + path; }

  void startSquid() {
    const std::string d = proxyDir.path().string();
    ASSERT_TRUE(httpc::runTool({"/usr/bin/htpasswd", "-c", "-b", d + "/proxy.pw", kProxyUser, kProxyPassword}));
    ::chmod((proxyDir / "proxy.pw").c_str(), 0644);
    proxyPort = httpc::freePort();
    std::string conf;
    conf += "http_port 127.0.0.1:" + std::to_string(proxyPort) + "\n";
    conf += "pid_filename " + d + "/squid.pid\ncache_log " + d + "/cache.log\n";
    conf += "logformat peer %rm %ru %>Hs [%{Proxy-Connection}>h] [%{Connection}>h]\n";
    conf += "access_log stdio:" + d + "/access.log peer\ncache_store_log none\n";
    conf += "coredump_dir " + d + "\nnetdb_filename none\npinger_enable off\n";
    conf += "cache deny all\ncache_mem 8 MB\nvisible_hostname kivo-test\nstrip_query_terms off\n";
    // Every name is resolved on loopback, should anything ask.
    conf += "dns_nameservers 127.0.0.1\nshutdown_lifetime 0 seconds\n";
    conf += "auth_param basic program /usr/lib/squid/basic_ncsa_auth " + d + "/proxy.pw\n";
    conf += "auth_param basic children 1\nauth_param basic realm kivo proxy\n";
    conf += "acl authed proxy_auth REQUIRED\nhttp_access allow authed\nhttp_access deny all\n";
    httpc::writeText(proxyDir / "squid.conf", conf);
    ASSERT_TRUE(proxy.start({"/usr/sbin/squid", "-N", "-f", d + "/squid.conf"}, proxyPort, proxyDir / "squid.out",
                            30000))
        << proxy.error << readText(proxyDir / "cache.log");
  }

  void startTinyproxy() {
    const std::string d = proxyDir.path().string();
    proxyPort = httpc::freePort();
    std::string conf;
    if (geteuid() == 0) conf += "User nobody\nGroup nogroup\n";
    conf += "Port " + std::to_string(proxyPort) + "\nListen 127.0.0.1\nTimeout 60\n";
    conf += "LogFile \"" + d + "/tinyproxy.log\"\nLogLevel Info\nPidFile \"" + d + "/tinyproxy.pid\"\n";
    conf += "MaxClients 10\nAllow 127.0.0.1\n";
    httpc::writeText(proxyDir / "tinyproxy.conf", conf);
    ASSERT_TRUE(proxy.start({"/usr/bin/tinyproxy", "-d", "-c", d + "/tinyproxy.conf"}, proxyPort,
                            proxyDir / "tinyproxy.out"))
        << proxy.error;
  }

  httpc::PeerDir origin{"httpc-origin"};
  httpc::PeerDir proxyDir{"httpc-proxy"};
  httpc::Peer nginx;
  httpc::Peer proxy;
  uint16_t originPort = 0, proxyPort = 0;
};

TEST_F(ProxyPeer, SquidGetsAbsoluteUrisAndProxyCredentials) {
  ASSERT_NO_FATAL_FAILURE(startSquid());
  httpc::Driver d("127.0.0.1", proxyPort);
  ASSERT_TRUE(d.ok());

  httpc::Response refused = d.fetch(url("/page.html"), 1);
  EXPECT_EQ(refused.status, 407u) << refused.head;

  ASSERT_EQ(zdi_WPHTTPAddAuthorization(d.h, kWPHTTPTargetProxy, kProxyUser, kProxyPassword, 0), 0);
  for (uint32_t id = 2; id <= 3; ++id) {
    httpc::Response ok = d.fetch(url("/page.html?n=" + std::to_string(id)), id);
    ASSERT_EQ(ok.result, 0);
    EXPECT_EQ(ok.status, 200u) << ok.head;
    EXPECT_EQ(ok.body, "<p>through the proxy</p>\n");
  }

  // https is never tunnelled.
  ASSERT_EQ(d.start("https://127.0.0.1:" + std::to_string(originPort) + "/page.html", 4), 0);
  uint32_t id = 0;
  EXPECT_EQ(zdi_WPHTTPSendData(d.h, &id), kWPHTTPHttpsRefused);

  std::vector<std::string> log;
  // The start-up probe's connection, which sent nothing, is logged as an error line.
  for (const std::string& l : logLines(proxyDir / "access.log", 4))
    if (l.rfind("GET ", 0) == 0 || l.find("CONNECT") != std::string::npos) log.push_back(l);
  ASSERT_EQ(log.size(), 3u) << readText(proxyDir / "access.log");
  const std::string absolute = url("/page.html");
  EXPECT_EQ(log[0].rfind("GET " + absolute + " 407 [Keep-Alive]", 0), 0u) << log[0];
  EXPECT_EQ(log[1].rfind("GET " + absolute + "?n=2 200 [Keep-Alive] [-]", 0), 0u) << log[1];
  EXPECT_EQ(log[2].rfind("GET " + absolute + "?n=3 200 [Keep-Alive] [-]", 0), 0u) << log[2];
  for (const std::string& l : log) EXPECT_EQ(l.find("CONNECT"), std::string::npos) << l;
  EXPECT_EQ(logLines(origin / "access.log", 2).size(), 2u) << "only the authorised requests reach the origin";
}

TEST_F(ProxyPeer, TinyproxyForwardsRequests) {
  ASSERT_NO_FATAL_FAILURE(startTinyproxy());
  httpc::Driver d("127.0.0.1", proxyPort);
  ASSERT_TRUE(d.ok());
  for (uint32_t id = 1; id <= 2; ++id) {
    httpc::Response r = d.fetch(url("/page.html?via=tinyproxy"), id);
    ASSERT_EQ(r.result, 0) << r.head;
    EXPECT_EQ(r.status, 200u);
    EXPECT_EQ(r.body, "<p>through the proxy</p>\n");
  }
  std::vector<std::string> log = logLines(origin / "access.log", 2);
  ASSERT_EQ(log.size(), 2u);
  EXPECT_NE(log[0].find("GET /page.html?via=tinyproxy 200"), std::string::npos) << log[0];
  EXPECT_NE(readText(proxyDir / "tinyproxy.log").find("GET " + url("/page.html?via=tinyproxy")), std::string::npos)
      << readText(proxyDir / "tinyproxy.log");
}

}  // namespace
