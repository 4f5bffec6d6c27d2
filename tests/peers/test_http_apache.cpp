// The HTTP client's Basic and Digest authorization checked by apache2 on 127.0.0.1, with
// password files made by apache's own tools (htpasswd, htdigest), so neither side of the
// check is ours: Basic from the credential call and from user:password in the URL, and twelve
// Digest requests on one server nonce for a URL with a query.
#include <gtest/gtest.h>

#include <string>

#include "../support/httpc_driver.h"
#include "../support/httpc_peers.h"
#include "zdd_netapi.h"

namespace {

using httpc::readText;

constexpr const char* kRealm = "kivo realm";
constexpr const char* kUser = "Mufasa";
constexpr const char* kPassword = "Circle Of Life";

// A parameter of the challenge, quoted or not.
std::string param(const std::string& challenge, const std::string& name) {
  size_t at = 0;
  while ((at = challenge.find(name + "=", at)) != std::string::npos) {
    if (at == 0 || challenge[at - 1] == ' ' || challenge[at - 1] == ',') break;
    ++at;
  }
  if (at == std::string::npos) return "";
  at += name.size() + 1;
  if (challenge[at] == '"') {
    size_t end = challenge.find('"', at + 1);
    return challenge.substr(at + 1, end - at - 1);
  }
  size_t end = challenge.find_first_of(",\r\n", at);
  return challenge.substr(at, end - at);
}

class ApachePeer : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(zdd_NetInitialize(), 0);
    ASSERT_TRUE(d.ok());
    ASSERT_FALSE(dir.path().empty());
    const std::string root = dir.path().string();
    dir.mkdir("htdocs/basic");
    dir.mkdir("htdocs/digest");
    httpc::writeText(dir / "htdocs/basic/secret.txt", "basic secret\n");
    httpc::writeText(dir / "htdocs/digest/secret.txt", "digest secret\n");
    ASSERT_TRUE(httpc::runTool({"/usr/bin/htpasswd", "-c", "-b", root + "/basic.pw", kUser, kPassword}))
        << "htpasswd failed (apache2-utils)";
    ASSERT_TRUE(httpc::runTool({"/usr/bin/htdigest", "-c", root + "/digest.pw", kRealm, kUser},
                               std::string(kPassword) + "\n" + kPassword + "\n"))
        << "htdigest failed (apache2-utils)";
    ::chmod((dir / "basic.pw").c_str(), 0644);
    ::chmod((dir / "digest.pw").c_str(), 0644);

    port = httpc::freePort();
    std::string conf;
    conf += "ServerRoot \"" + root + "\"\nListen 127.0.0.1:" + std::to_string(port) + "\n";
    conf += "ServerName 127.0.0.1\nPidFile \"" + root + "/httpd.pid\"\nDefaultRuntimeDir \"" + root + "\"\n";
    conf += "ErrorLog \"" + root + "/error.log\"\nLogLevel warn\n";
    for (const char* mod : {"mpm_prefork", "authn_core", "authn_file", "authz_core", "authz_user", "auth_basic",
                            "auth_digest"})
      conf += "LoadModule " + std::string(mod) + "_module /usr/lib/apache2/modules/mod_" + mod + ".so\n";
    if (geteuid() == 0) conf += "User nobody\nGroup nogroup\n";
    conf += "KeepAlive On\nMaxKeepAliveRequests 0\nKeepAliveTimeout 30\n";
    conf += "LogFormat \"%{pid}P %k %m %U%q %>s\" peer\nCustomLog \"" + root + "/access.log\" peer\n";
    conf += "DocumentRoot \"" + root + "/htdocs\"\n";
    conf += "<Directory \"" + root + "/htdocs/basic\">\n  AuthType Basic\n  AuthName \"" + kRealm +
            "\"\n  AuthBasicProvider file\n  AuthUserFile \"" + root + "/basic.pw\"\n  Require valid-user\n</Directory>\n";
    conf += "<Directory \"" + root + "/htdocs/digest\">\n  AuthType Digest\n  AuthName \"" + kRealm +
            "\"\n  AuthDigestProvider file\n  AuthUserFile \"" + root + "/digest.pw\"\n  Require valid-user\n</Directory>\n";
    httpc::writeText(dir / "httpd.conf", conf);
    ASSERT_TRUE(apache.start({"/usr/sbin/apache2", "-X", "-f", root + "/httpd.conf"}, port, dir / "apache.out"))
        << apache.error;
  }
  void TearDown() override {
    apache.stop();
    if (HasFailure()) std::cerr << "apache2 error log:\n" << readText(dir / "error.log") << "\n";
  }
  std::string url(const std::string& path) { return "http://127.0.0.1:" + std::to_string(port) + path; }

  httpc::PeerDir dir{"httpc-apache"};
  httpc::Peer apache;
  httpc::Driver d;
  uint16_t port = 0;
};

TEST_F(ApachePeer, AcceptsBasicCredentials) {
  httpc::Response none = d.fetch(url("/basic/secret.txt"), 1);
  EXPECT_EQ(none.status, 401u);
  EXPECT_NE(none.head.find("WWW-Authenticate: Basic"), std::string::npos) << none.head;

  ASSERT_EQ(d.start(url("/basic/secret.txt"), 2), 0);
  ASSERT_EQ(zdi_WPHTTPAddAuthorization(d.h, kWPHTTPTargetOrigin, kUser, kPassword, 2), 0);
  ASSERT_TRUE(d.pump([&] { return d.ended(2); }));
  EXPECT_EQ(d.responses[2].status, 200u);
  EXPECT_EQ(d.responses[2].body, "basic secret\n");
  ASSERT_EQ(zdi_WPHTTPDeleteTransaction(d.h, 2), 0);

  httpc::Response inUrl =
      d.fetch("http://Mufasa:Circle Of Life@127.0.0.1:" + std::to_string(port) + "/basic/secret.txt", 3);
  EXPECT_EQ(inUrl.status, 200u);
  EXPECT_EQ(inUrl.body, "basic secret\n");

  httpc::Response wrong = d.fetch("http://Mufasa:circle@127.0.0.1:" + std::to_string(port) + "/basic/secret.txt", 4);
  EXPECT_EQ(wrong.status, 401u);
}

TEST_F(ApachePeer, AcceptsTwelveDigestAnswersOnOneNonce) {
  const std::string path = "/digest/secret.txt?q=1&r=two";
  httpc::Response challenge = d.fetch(url(path), 1);
  ASSERT_EQ(challenge.status, 401u);
  size_t at = challenge.head.find("WWW-Authenticate: Digest ");
  ASSERT_NE(at, std::string::npos) << challenge.head;
  const std::string ch = challenge.head.substr(at, challenge.head.find("\r\n", at) - at);
  const std::string realm = param(ch, "realm"), nonce = param(ch, "nonce"), opaque = param(ch, "opaque"),
                    qop = param(ch, "qop"), algorithm = param(ch, "algorithm");
  ASSERT_EQ(realm, kRealm);
  ASSERT_FALSE(nonce.empty());
  ASSERT_NE(qop.find("auth"), std::string::npos) << ch;

  for (uint32_t id = 2; id <= 13; ++id) {
    SCOPED_TRACE("request " + std::to_string(id - 1));
    ASSERT_EQ(d.start(url(path), id), 0);
    WPHTTPDigestCredentials c{nullptr,
                              kUser,
                              kPassword,
                              realm.c_str(),
                              nonce.c_str(),
                              opaque.empty() ? nullptr : opaque.c_str(),
                              qop.c_str(),
                              algorithm.empty() ? nullptr : algorithm.c_str()};
    ASSERT_EQ(zdi_WPHTTPAddDigestAuthorization(d.h, kWPHTTPTargetOrigin, &c, id), 0);
    ASSERT_TRUE(d.pump([&] { return d.ended(id); }));
    EXPECT_EQ(d.responses[id].status, 200u) << d.responses[id].head;
    EXPECT_EQ(d.responses[id].body, "digest secret\n");
    ASSERT_EQ(zdi_WPHTTPDeleteTransaction(d.h, id), 0);
  }
  ASSERT_NE(d.h->nonces, nullptr);
  EXPECT_EQ(d.h->nonces->count, 12u);
  EXPECT_EQ(d.h->nonces->next, nullptr) << "one nonce";

  // A wrong password on the same nonce is refused.
  ASSERT_EQ(d.start(url(path), 20), 0);
  WPHTTPDigestCredentials bad{nullptr, kUser, "circle", realm.c_str(), nonce.c_str(),
                              opaque.empty() ? nullptr : opaque.c_str(), qop.c_str(), nullptr};
  ASSERT_EQ(zdi_WPHTTPAddDigestAuthorization(d.h, kWPHTTPTargetOrigin, &bad, 20), 0);
  ASSERT_TRUE(d.pump([&] { return d.ended(20); }));
  EXPECT_EQ(d.responses[20].status, 401u);
}

}  // namespace
