// Statuses of a page through the whole engine as the program runs it (engine
// services, the display engine itself, the communicator and transport task)
// against apache2 on 127.0.0.1 running a CGI (tests/fixtures/peers/status.cgi)
// and squid asking for proxy credentials. apache2's access log and the CGI's
// own log (method, path, body, Authorization) show what went out; the shell
// callback shows what the display engine raised. This test runs alone: it
// links the real display engine, not the double of the other peer tests.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "../support/be_pump.h"
#include "../support/httpc_peers.h"
#include "../support/transport_harness.h"
#include "be_instance.h"
#include "cutils_nvlist.h"
#include "de_process.h"
#include "de_status.h"
#include "testsupport.h"
#include "zdd_file.h"

namespace {

using httpc::readText;

// Each test drives the engine through Fetch, which hands a URL to beFetchUrl and pumps until the
// shell has recorded one more end of page; the test then compares that record with the lines the
// servers logged. The Shell callback appends to a list that grows for the whole test, so counts
// are taken before and after a step. SetUp brings apache2 up before the engine, and UseProxy must
// have seen the session ready before the first Fetch. ClearLogs separates the requests of one
// fetch from those of the next.
constexpr const char16_t kUser[] = u"kivo";
constexpr const char16_t kPassword[] = u"open sesame";
constexpr const char* kProxyUser = "rafiki";
constexpr const char* kProxyPassword = "baboon tree";
constexpr int32_t kShellAuth = 18;       // the display engine's authorization request
constexpr int32_t kShellProxyAuth = 19;  // ... and its proxy authorization request

// The record of the display engine's authorization requests.
struct Challenge {
  // These fields are read through a cast of the callback's untyped data pointer, so their order
  // and types have to match the record the display engine passes.
  const char16_t* url;
  uint32_t zero;
  const void* postData;
  uint32_t postLength;
  const CUtilsNVList* headers;
  uint32_t zero2;
};

// One call of the shell callback. Besides id, just the members that belong to that id are filled
// and the rest stay empty. The URL and the challenge are copied into strings, so they can be read
// after the engine's record is gone.
struct Event {
  int32_t id;
  DeEndOfPage end;       // kBeAppEndOfPage
  BeErrorReport error;   // kBeAppError
  std::u16string url;    // the authorization requests: the URL and the challenge header
  std::string challenge;
};

// Changes ASCII letters alone, whatever the locale, because header names compare without regard to
// case: "WWW-Authenticate" becomes "www-authenticate", with the hyphen passed through.
std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return s;
}

// Stands in for the program's shell and keeps what the engine raised, in order of arrival.
struct Shell {
  std::vector<Event> events;
  // Static, so that it can be given to beCreate as a plain function pointer; context is the Shell
  // that was registered with it. It answers 0 to every event, so it never steers the engine.
  static int32_t Callback(void* context, zdd_MMIHandle, int32_t id, void* data) {
    Event e{id, {}, {}, {}, {}};
    if (id == kBeAppEndOfPage && data) e.end = *static_cast<DeEndOfPage*>(data);
    if (id == kBeAppError && data) e.error = *static_cast<BeErrorReport*>(data);
    // Data is read as a Challenge for these two ids alone; another event carries another record,
    // or none.
    if ((id == kShellAuth || id == kShellProxyAuth) && data) {
      const auto* record = static_cast<const Challenge*>(data);
      if (record->url) e.url = record->url;
      // An origin server puts its challenge in one header and a proxy in the other, so the id
      // decides which name to look for.
      const std::string wanted = id == kShellAuth ? "www-authenticate" : "proxy-authenticate";
      // The walk does not stop at a match, so with several challenges the last one is kept. The
      // type is checked before value.str is read as a string.
      for (const CUtilsNVList* h = record->headers; h; h = h->next)
        if (h->name && Lower(h->name) == wanted && h->type == kNVTypeStr && h->value.str) e.challenge = h->value.str;
    }
    static_cast<Shell*>(context)->events.push_back(e);
    return 0;
  }
  // Returns copies in order of arrival, so entry n is the n-th event with that id. Fetch relies on
  // this to pick the first one that came after its call.
  std::vector<Event> Of(int32_t id) const {
    std::vector<Event> out;
    for (const Event& e : events)
      if (e.id == id) out.push_back(e);
    return out;
  }
};

// The servers are declared after dir, so on destruction they go before the folder that holds their
// configuration and logs.
class DeStatusApache : public ::testing::Test {
 protected:
  void SetUp() override {
    zdd_FileMakeDir(0, u"\\Application Data");
    zdd_FileMakeDir(0, u"\\Application Data\\Kivo");
    ASSERT_FALSE(dir.path().empty());
    const std::string root = dir.path().string();
    dir.mkdir("cgi-bin");
    dir.mkdir("htdocs");
    httpc::writeText(dir / "cgi-bin/status.cgi", readText(std::string(KIVO_FIXTURES) + "/peers/status.cgi"), 0755);
    // The log exists beforehand and is writable for everyone, because the CGI runs as nobody when
    // the test is started by root and must still be able to append to it.
    httpc::writeText(dir / "cgi.log", "", 0666);
    port = httpc::freePort();
    std::string conf;
    conf += "ServerRoot \"" + root + "\"\nListen 127.0.0.1:" + std::to_string(port) + "\n";
    conf += "ServerName 127.0.0.1\nPidFile \"" + root + "/httpd.pid\"\nDefaultRuntimeDir \"" + root + "\"\n";
    conf += "ErrorLog \"" + root + "/error.log\"\nLogLevel warn\n";
    for (const char* mod : {"mpm_prefork", "authz_core", "alias", "cgi", "env"})
      conf += "LoadModule " + std::string(mod) + "_module /usr/lib/apache2/modules/mod_" + mod + ".so\n";
    // Started as root, apache2 needs an unprivileged account to serve requests with. An ordinary
    // user cannot switch accounts, so the lines are left out then.
    if (geteuid() == 0) conf += "User nobody\nGroup nogroup\n";
    // %U is the path without its query, and the last field is the request's Content-Length header,
    // "-" when there is none. A POST of "a=1&b=two" therefore ends in 9 and a GET in "-".
    conf += "LogFormat \"%m %U %>s %{Content-Length}i\" peer\nCustomLog \"" + root + "/access.log\" peer\n";
    conf += "DocumentRoot \"" + root + "/htdocs\"\n";
    // What follows the script's name in the URL reaches it as path information:
    // /cgi-bin/status.cgi/go/301/end runs status.cgi with /go/301/end.
    conf += "ScriptAlias /cgi-bin/ \"" + root + "/cgi-bin/\"\n";
    // Without CGIPassAuth apache2 keeps the Authorization header from the script, and the 401 test
    // could not see the credentials in cgi.log.
    conf += "<Directory \"" + root + "/cgi-bin\">\n  Options +ExecCGI\n  Require all granted\n"
            "  CGIPassAuth On\n  SetEnv KIVO_CGI_LOG \"" + root + "/cgi.log\"\n</Directory>\n";
    httpc::writeText(dir / "httpd.conf", conf);
    // With -X apache2 stays in the foreground as a single process, so the process started here is
    // the server itself and can be stopped directly.
    ASSERT_TRUE(apache.start({"/usr/sbin/apache2", "-X", "-f", root + "/httpd.conf"}, port, dir / "apache.out"))
        << apache.error;
    const uint32_t own[2] = {0, 0};
    const uint32_t tr[2] = {10, 10};
    ASSERT_EQ(beCreate(&shell, Shell::Callback, own, tr, &be), 0);
    ASSERT_EQ(beCreateDisplayEngine(be, window), 0);
    UseProxy(PROXY_MODE_NONE, 0);
  }
  // The engine goes first, while its peers still run. The null check covers a SetUp that stopped
  // before beCreate, and the error log is printed while its folder still exists.
  void TearDown() override {
    if (be) beDestroy(be);
    be = nullptr;
    harness.discard(50);
    apache.stop();
    squid.stop();
    if (HasFailure()) std::cerr << "apache2 error log:\n" << readText(dir / "error.log") << "\n";
  }

  // Used by SetUp and again by the squid test to switch over. It returns once the session is
  // ready, so a Fetch can follow at once. A failed assertion here leaves just this function, not
  // its caller.
  void UseProxy(int32_t mode, uint16_t proxyPort) {
    ProxyRecord proxy{};
    proxy.mode = mode;
    std::strcpy(proxy.host, "127.0.0.1");
    proxy.port = proxyPort;
    ASSERT_EQ(beSetProxy(be, &proxy), 0);
    ASSERT_TRUE(bepump::pumpEngine(be, [&] { return be->session->state == kCommSessionReady; }, 15000));
  }

  std::string Url(const std::string& path) { return "http://127.0.0.1:" + std::to_string(port) + "/cgi-bin/status.cgi" + path; }

  // Asks for the page as the shell does and waits for its end of page.
  DeEndOfPage Fetch(const std::string& path, const std::string& body = "", AuthCredentialRecord* credentials = nullptr,
                    AuthCredentialRecord* proxyCredentials = nullptr) {
    const std::string url = Url(path);
    // The engine gets raw pointers to these strings. Appending to a deque does not move its
    // elements, so the pointers of earlier fetches stay good for the whole test. The copy widens
    // char by char, which suits ASCII URLs.
    urls.emplace_back(url.begin(), url.end());
    bodies.push_back(body);
    DePostData post{static_cast<uint32_t>(bodies.back().size()), 0, bodies.back().data()};
    BeFetchInfo info{};
    info.url = urls.back().data();
    // A null postData makes the request a GET, so an empty body argument means GET and not a POST
    // of length 0.
    info.postData = body.empty() ? nullptr : &post;
    info.credentials = credentials;
    info.proxyCredentials = proxyCredentials;
    // Counted before the request starts, so an end raised inside beFetchUrl itself is not missed.
    // With two earlier ends the wait is for a third, and entry 2 is returned.
    const size_t ends = shell.Of(kBeAppEndOfPage).size();
    const int32_t status = beFetchUrl(be, &info);
    EXPECT_TRUE(status == 0 || status == kDeWait) << status;
    EXPECT_TRUE(bepump::pumpEngine(be, [&] { return shell.Of(kBeAppEndOfPage).size() > ends; }, 20000)) << path;
    // Let a request the display engine might still send reach the peer.
    bepump::pumpEngine(be, [] { return false; }, 300);
    auto all = shell.Of(kBeAppEndOfPage);
    // Takes the first end after the call, even if the extra pumping brought another. After a
    // timeout the failure is already recorded, and an empty record keeps the test from indexing
    // past the list.
    return all.size() > ends ? all[ends].end : DeEndOfPage{};
  }

  std::vector<std::string> CgiLog() { return httpc::lines(readText(dir / "cgi.log")); }
  std::vector<std::string> AccessLog() { return httpc::lines(readText(dir / "access.log")); }
  // apache2 keeps access.log open for appending, so the file is cut to length 0 in place: a new
  // file under that name would not receive its next lines.
  void ClearLogs() {
    httpc::writeText(dir / "cgi.log", "", 0666);
    ::truncate((dir / "access.log").c_str(), 0);
  }
  // Searches all errors of the test, not just those of the last Fetch.
  bool HadError(int32_t code) {
    for (const Event& e : shell.Of(kBeAppError))
      if (e.error.code == code) return true;
    return false;
  }

  kivotest::TempDevice device;
  trtest::Harness harness;
  httpc::PeerDir dir{"destatus"};
  httpc::Peer apache;
  httpc::Peer squid;
  uint16_t port = 0;
  Shell shell;
  BeInstance* be = nullptr;
  zdd_MMIHandle window = reinterpret_cast<zdd_MMIHandle>(0x63);
  std::deque<std::u16string> urls;
  std::deque<std::string> bodies;
};

// Each answer's Location drops the first code of the path, so four codes make four redirects and
// five log lines.
TEST_F(DeStatusApache, AChainOfEveryRedirectEndsAtThePage) {
  const DeEndOfPage end = Fetch("/go/301/302/303/307/end");
  EXPECT_EQ(end.code, 0);
  EXPECT_EQ(end.httpStatus, 200u);
  const std::vector<std::string> expected = {"GET /cgi-bin/status.cgi/go/301/302/303/307/end 301 -",
                                             "GET /cgi-bin/status.cgi/go/302/303/307/end 302 -",
                                             "GET /cgi-bin/status.cgi/go/303/307/end 303 -",
                                             "GET /cgi-bin/status.cgi/go/307/end 307 -",
                                             "GET /cgi-bin/status.cgi/go/end 200 -"};
  EXPECT_EQ(AccessLog(), expected);

  // A POST keeps its body through a 307 and loses it at the 301 after it; the 307 after
  // that keeps the GET.
  ClearLogs();
  // The escapes show that the body travels byte for byte: decoded on the way, it would be logged
  // as AB.
  EXPECT_EQ(Fetch("/go/307/301/307/end", "x=%41%42").code, 0);
  const std::vector<std::string> cgi = {"POST /go/307/301/307/end [x=%41%42] []", "POST /go/301/307/end [x=%41%42] []",
                                        "GET /go/307/end [] []", "GET /go/end [] []"};
  EXPECT_EQ(CgiLog(), cgi);

  // A redirect whose body comes in many pieces is followed at its last one, the POST
  // of a 307 still with its body. The body is several times the transport's read size
  // (30 KiB), so it is many pieces however fast it arrives.
  for (const char* code : {"303", "307"}) {
    SCOPED_TRACE(code);
    ClearLogs();
    const size_t progress = shell.Of(kBeAppProgress).size();
    // 200000 bytes at 30720 a read take at least seven reads, well above the bound of three
    // checked below.
    EXPECT_EQ(Fetch(std::string("/go/") + code + "/end?pad=200000", "big=1").code, 0);
    // Each piece moves the progress on: more pieces came than the two responses' first ones.
    EXPECT_GT(shell.Of(kBeAppProgress).size() - progress, 3u);
    const std::string method = std::string(code) == "307" ? "POST" : "GET";
    const std::string body = std::string(code) == "307" ? "big=1" : "";
    const std::vector<std::string> padded = {std::string("POST /go/") + code + "/end [big=1] []",
                                             method + " /go/end [" + body + "] []"};
    EXPECT_EQ(CgiLog(), padded);
  }
}

TEST_F(DeStatusApache, APostIsSentAgainAsGetExceptAfter307) {
  struct Case {
    const char* code;
    const char* method;  // of the request after the redirect
    const char* body;
  } cases[] = {{"301", "GET", ""}, {"302", "GET", ""}, {"303", "GET", ""}, {"307", "POST", "a=1&b=two"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    ClearLogs();
    const DeEndOfPage end = Fetch(std::string("/go/") + c.code + "/end", "a=1&b=two");
    EXPECT_EQ(end.code, 0);
    EXPECT_EQ(end.httpStatus, 200u);
    const std::vector<std::string> cgi = {std::string("POST /go/") + c.code + "/end [a=1&b=two] []",
                                          std::string(c.method) + " /go/end [" + c.body + "] []"};
    EXPECT_EQ(CgiLog(), cgi);
    // "a=1&b=two" is 9 bytes long. The GET must log "-": a leftover Content-Length of 0 would show
    // as "0".
    const std::vector<std::string> access = {
        std::string("POST /cgi-bin/status.cgi/go/") + c.code + "/end " + c.code + " 9",
        std::string(c.method) + " /cgi-bin/status.cgi/go/end 200 " + (std::strlen(c.body) ? "9" : "-")};
    EXPECT_EQ(AccessLog(), access);
  }
}

TEST_F(DeStatusApache, NineRedirectsAreFollowedAndTheTenthFails) {
  const DeEndOfPage end = Fetch("/loop/0");
  EXPECT_EQ(end.code, kDeTooManyRedirects);
  EXPECT_TRUE(HadError(kBeTooManyRedirects));
  std::vector<std::string> expected;
  // Ten requests, /loop/0 to /loop/9: nine redirects lead to /loop/9, and the 302 it answers is
  // the tenth, which is not followed.
  for (int i = 0; i <= 9; ++i) expected.push_back("GET /cgi-bin/status.cgi/loop/" + std::to_string(i) + " 302 -");
  EXPECT_EQ(AccessLog(), expected);
  // The count starts again with the next page.
  ClearLogs();
  EXPECT_EQ(Fetch("/go/302/302/end").code, 0);
  // Two redirects and the page. Had the count of nine been carried over, the first redirect here
  // would already fail.
  EXPECT_EQ(AccessLog().size(), 3u);
}

// The refusal shows in three places: the code at the end of page, the error raised to the shell,
// and a log that stops at the redirect itself.
TEST_F(DeStatusApache, ALocationToALocalFileIsRefused) {
  const DeEndOfPage end = Fetch("/file");
  EXPECT_EQ(end.code, kDeAccessDenied);
  EXPECT_TRUE(HadError(kBeContentRefused));
  const std::vector<std::string> expected = {"GET /cgi-bin/status.cgi/file 302 -"};
  EXPECT_EQ(AccessLog(), expected);
}

TEST_F(DeStatusApache, A401AsksForCredentialsAndTheRetryCarriesThem) {
  const DeEndOfPage refused = Fetch("/auth");
  EXPECT_EQ(refused.code, kDeHttpError);
  EXPECT_EQ(refused.httpStatus, 401u);
  auto asked = shell.Of(kShellAuth);
  ASSERT_EQ(asked.size(), 1u);
  // Fetch appends its URL to urls, so the last entry is the address just refused.
  EXPECT_TRUE(asked[0].url == urls.back());
  EXPECT_EQ(asked[0].challenge, "Basic realm=\"kivo cgi\"");
  EXPECT_TRUE(shell.Of(kShellProxyAuth).empty());
  EXPECT_TRUE(HadError(kBeHttpError));

  // The shell's dialog gives the credentials and asks for the page again.
  AuthCredentialRecord credentials{};
  credentials.scheme = 1;
  // sizeof counts the terminating null of the array, so the copied name is terminated too.
  std::memcpy(credentials.user, kUser, sizeof kUser);
  std::memcpy(credentials.password, kPassword, sizeof kPassword);
  const DeEndOfPage end = Fetch("/auth", "", &credentials);
  EXPECT_EQ(end.code, 0);
  EXPECT_EQ(end.httpStatus, 200u);
  // The second value is the Base64 form of kUser, a colon and kPassword: 16 bytes make six groups
  // of four characters, the last one padded. The first request carries nothing, since no
  // credentials were given with it.
  const std::vector<std::string> cgi = {"GET /auth [] []", "GET /auth [] [Basic a2l2bzpvcGVuIHNlc2FtZQ==]"};
  EXPECT_EQ(CgiLog(), cgi);
  const std::vector<std::string> access = {"GET /cgi-bin/status.cgi/auth 401 -", "GET /cgi-bin/status.cgi/auth 200 -"};
  EXPECT_EQ(AccessLog(), access);
  EXPECT_EQ(shell.Of(kShellAuth).size(), 1u);

  // A 401 without a challenge asks for nothing: it is a page like any other.
  ClearLogs();
  const DeEndOfPage bare = Fetch("/bare");
  EXPECT_EQ(bare.httpStatus, 401u);
  EXPECT_EQ(shell.Of(kShellAuth).size(), 1u);
  EXPECT_EQ(AccessLog(), std::vector<std::string>{"GET /cgi-bin/status.cgi/bare 401 -"});
}

TEST_F(DeStatusApache, A407FromSquidAsksForProxyCredentials) {
  httpc::PeerDir proxyDir{"destatus-squid"};
  const std::string d = proxyDir.path().string();
  ASSERT_TRUE(httpc::runTool({"/usr/bin/htpasswd", "-c", "-b", d + "/proxy.pw", kProxyUser, kProxyPassword}))
      << "htpasswd failed (apache2-utils)";
  ::chmod((proxyDir / "proxy.pw").c_str(), 0644);
  const uint16_t proxyPort = httpc::freePort();
  std::string conf;
  conf += "http_port 127.0.0.1:" + std::to_string(proxyPort) + "\n";
  conf += "pid_filename " + d + "/squid.pid\ncache_log " + d + "/cache.log\n";
  conf += "logformat peer %rm %ru %>Hs\naccess_log stdio:" + d + "/access.log peer\ncache_store_log none\n";
  conf += "coredump_dir " + d + "\nnetdb_filename none\npinger_enable off\n";
  // Without a cache the second request cannot be answered by squid alone and has to reach apache2.
  conf += "cache deny all\ncache_mem 8 MB\nvisible_hostname kivo-test\nstrip_query_terms off\n";
  conf += "dns_nameservers 127.0.0.1\nshutdown_lifetime 0 seconds\n";
  conf += "auth_param basic program /usr/lib/squid/basic_ncsa_auth " + d + "/proxy.pw\n";
  conf += "auth_param basic children 1\nauth_param basic realm kivo proxy\n";
  // Rules are tried from the top. A request without valid credentials fails the authed rule, which
  // makes squid ask for them with a 407.
  conf += "acl authed proxy_auth REQUIRED\nhttp_access allow authed\nhttp_access deny all\n";
  httpc::writeText(proxyDir / "squid.conf", conf);
  // With -N squid stays in the foreground instead of turning into a daemon, so the test holds the
  // right process.
  ASSERT_TRUE(squid.start({"/usr/sbin/squid", "-N", "-f", d + "/squid.conf"}, proxyPort, proxyDir / "squid.out", 30000))
      << squid.error << readText(proxyDir / "cache.log");
  UseProxy(PROXY_MODE_HTTP, proxyPort);

  const DeEndOfPage refused = Fetch("/end");
  EXPECT_EQ(refused.code, kDeHttpError);
  EXPECT_EQ(refused.httpStatus, 407u);
  auto asked = shell.Of(kShellProxyAuth);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_TRUE(asked[0].url == urls.back());
  EXPECT_EQ(asked[0].challenge, "Basic realm=\"kivo proxy\"");
  EXPECT_TRUE(shell.Of(kShellAuth).empty());
  // squid answered the 407 on its own; the request must not have reached apache2.
  EXPECT_TRUE(AccessLog().empty());

  AuthCredentialRecord credentials{};
  credentials.scheme = 1;
  // Widens the ASCII names unit by unit; the terminating nulls come from the record's zero
  // initialization.
  for (size_t i = 0; kProxyUser[i]; ++i) credentials.user[i] = static_cast<char16_t>(kProxyUser[i]);
  for (size_t i = 0; kProxyPassword[i]; ++i) credentials.password[i] = static_cast<char16_t>(kProxyPassword[i]);
  const DeEndOfPage end = Fetch("/end", "", nullptr, &credentials);
  EXPECT_EQ(end.code, 0);
  EXPECT_EQ(end.httpStatus, 200u);
  const std::vector<std::string> access = {"GET /cgi-bin/status.cgi/end 200 -"};
  EXPECT_EQ(AccessLog(), access);
  // The start-up probe's bare connection is logged too; requests alone are counted.
  std::vector<std::string> proxied;
  for (const std::string& line : httpc::lines(readText(proxyDir / "access.log")))
    if (line.rfind("- ", 0) != 0) proxied.push_back(line);
  // Checked with ASSERT because the next lines index both entries.
  ASSERT_EQ(proxied.size(), 2u) << readText(proxyDir / "access.log");
  EXPECT_EQ(proxied[0], "GET " + Url("/end") + " 407");
  EXPECT_EQ(proxied[1], "GET " + Url("/end") + " 200");
}

}  // namespace
