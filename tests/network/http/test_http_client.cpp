// The HTTP client against a loopback server that the test drives byte by byte: URL split,
// request text, connection reuse and limits, every way a body ends, interim responses, surplus
// bytes for a pipelined response at every split offset, stale kept connections, request bodies
// in pieces, refusals and time-outs.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "../../support/httpc_driver.h"
#include "cutils_md5.h"
#include "mime_msg.h"
#include "../../../network/http/http_client.h"
#include "plat/clock.h"
#include "zdd_netapi.h"

namespace {

using httpc::drain;
using httpc::sendAll;

// Plays the server by hand to test the client behind d.h. Most tests start a request under an id,
// pump the client until a condition holds, answer on the accepted descriptor and then check
// d.responses under that id. The tests of request text never pump: they create transactions and
// compare what httpFormatRequest builds. Accepted descriptors belong to conns, so a test that
// closes one itself must also take it out of the list. The check for input here polls with a zero
// timeout, so it can run inside a pump condition without blocking, and it is also true at end of
// stream.
bool readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 0) > 0;
}

// Googletest builds a new fixture for each test, so every test has its own listener and client and
// can number its requests from 1.
class HttpClient : public ::testing::Test {
 protected:
  // The members are already built when this runs, so d.ok() reports how their construction went. A
  // fatal failure here makes googletest skip the test body.
  void SetUp() override {
    ASSERT_EQ(zdd_NetInitialize(), 0);
    ASSERT_TRUE(d.ok());
  }
  void TearDown() override {
    // Each descriptor must still be open and owned by the list. One already closed might have its
    // number reused by then, and this would close a stranger's socket.
    for (int fd : conns) ::close(fd);
  }

  // The server side of the client's next connection, once its request is there.
  int acceptRequest(std::string* request = nullptr) {
    // The result of the pump is not checked, because a connection that never came shows as a
    // negative descriptor from accept, which the caller gets as -1.
    d.pump([&] { return server.pending(); }, 200);
    int fd = server.accept();
    if (fd < 0) return -1;
    conns.push_back(fd);
    // The client sends only while it is pumped, so the wait for the request has to drive it too.
    // One drain is enough for short requests; the tests with large bodies accept by hand and
    // collect in a loop.
    d.pump([&] { return readable(fd); }, 200);
    std::string r = drain(fd);
    if (request) *request = r;
    return fd;
  }

  // Declared before the client so that it is destroyed after it: members go in reverse order.
  httpc::Listener server;
  httpc::Driver d;
  std::vector<int> conns;
};

// One URL and what its transaction must hold. When result is not 0, the fields after it are not
// compared, since no transaction may exist.
struct UrlCase {
  const char* url;
  int32_t result;
  const char* host;
  uint16_t port;
  const char* path;
  const char* query;  // null: none
  int8_t https;
  const char* authorization;  // the Basic header the URL gives, or null
};

TEST_F(HttpClient, SplitsUrls) {
  const UrlCase cases[] = {
      {"http://user:pw@host/a", 0, "host", 80, "/a", nullptr, 0, "Basic dXNlcjpwdw=="},
      {"http://user@host/a", 0, "host", 80, "/a", nullptr, 0, "Basic dXNlcjo="},
      {"http://host?x=/y", 0, "host", 80, "/", "x=/y", 0, nullptr},
      {"http://host/a?", 0, "host", 80, "/a", "?", 0, nullptr},
      {"https://host/", 0, "host", 443, "/", nullptr, 1, nullptr},
      {"host:8080/p/q", 0, "host", 8080, "/p/q", nullptr, 0, nullptr},
      {"HTTP://Example.org", 0, "Example.org", 80, "/", nullptr, 0, nullptr},
      {"host:0/x", kWPHTTPBadPort, nullptr, 0, nullptr, nullptr, 0, nullptr},
      {"host:8x/x", kWPHTTPBadPort, nullptr, 0, nullptr, nullptr, 0, nullptr},
      {"host:70000/x", kWPHTTPBadPort, nullptr, 0, nullptr, nullptr, 0, nullptr},
      {"http:///x", kWPHTTPBadUrl, nullptr, 0, nullptr, nullptr, 0, nullptr},
      {"", kWPHTTPBadUrl, nullptr, 0, nullptr, nullptr, 0, nullptr},
      {"http://host/a\r\nX-Injected: 1", kWPHTTPBadArgument, nullptr, 0, nullptr, nullptr, 0, nullptr},
  };
  // Moves on only after an accepted URL. The seven good rows take ids 1 to 7, and the six refused
  // ones all try id 8, which has to stay free each time.
  uint32_t id = 1;
  for (const UrlCase& c : cases) {
    SCOPED_TRACE(c.url);
    WPHTTPRequestDesc desc{c.url, 0, id, kWPHTTPGet, kWPHTTPKindNone};
    ASSERT_EQ(zdi_WPHTTPCreateTransaction(d.h, &desc), c.result);
    WPHTTPTransaction* t = httpFindMaster(d.h, id);
    if (c.result != 0) {
      EXPECT_EQ(t, nullptr) << "a refused transaction leaves nothing";
      continue;
    }
    ASSERT_NE(t, nullptr);
    EXPECT_STREQ(t->url->host, c.host);
    EXPECT_EQ(t->url->port, c.port);
    EXPECT_STREQ(t->url->path, c.path);
    if (c.query) EXPECT_STREQ(t->url->query, c.query);
    else EXPECT_EQ(t->url->query, nullptr);
    EXPECT_EQ(t->https, c.https);
    if (c.authorization) {
      // Fatal, unlike the checks around it, because the next two lines read through this pointer.
      ASSERT_NE(t->dynamicHead, nullptr);
      EXPECT_STREQ(t->dynamicHead->name, "Authorization");
      EXPECT_STREQ(t->dynamicHead->value.str, c.authorization);
    } else {
      EXPECT_EQ(t->dynamicHead, nullptr);
    }
    EXPECT_EQ(zdi_WPHTTPDeleteTransaction(d.h, id), 0);
    ++id;
  }
}

// Makes a list of one entry: the zeroed rest leaves next and params null until a test links them.
// The node borrows both strings, so they must outlive it, and the casts are there only because the
// fields are not const.
CUtilsNVList header(const char* name, const char* value) {
  CUtilsNVList n{};
  n.name = const_cast<char*>(name);
  n.type = kNVTypeStr;
  n.value.str = const_cast<char*>(value);
  return n;
}

// The text is allocated from the handle's memory and must go back there, so it is copied out by
// its length before being freed.
std::string formatted(WPHTTPHandle* h, uint32_t id) {
  uint8_t* text = nullptr;
  uint32_t length = 0;
  EXPECT_EQ(httpFormatRequest(h, httpFindMaster(h, id), &text, &length), 0);
  std::string s(reinterpret_cast<char*>(text), length);
  zdi_CUtilsMemFree(h->memory, text);
  return s;
}

TEST_F(HttpClient, FormatsRequestText) {
  // Direct GET with a query to port 8080, dynamic headers joined by name, a parameter and a
  // UTF-16 value, then session and kind headers.
  WPHTTPRequestDesc get{"http://example.org:8080/a?b=1", 0, 1, kWPHTTPGet, 2};
  ASSERT_EQ(zdi_WPHTTPCreateTransaction(d.h, &get), 0);
  // This name and the next differ only in case. They must still count as one header, written once
  // with the first spelling: "Accept: a, b".
  CUtilsNVList a = header("Accept", "a");
  CUtilsNVList b = header("accept", "b");
  HttpHeaderParam cs{const_cast<char*>("charset"), kNVTypeStr, {}, nullptr};
  cs.value.str = const_cast<char*>("utf-8");
  CUtilsNVList ct = header("X-Type", "text/html");
  ct.params = &cs;
  CUtilsNVList wide{};
  wide.name = const_cast<char*>("X-Name");
  wide.type = kNVTypeWStr;
  // Wide values are written as UTF-8: U+00FC becomes the bytes C3 BC, and U+20AC becomes E2 82 AC.
  wide.value.wstr = const_cast<char16_t*>(u"Gr\u00fc\u00df \u20ac");
  a.next = &b;
  b.next = &ct;
  ct.next = &wide;
  ASSERT_EQ(zdi_WPHTTPAddDynamicHeader(d.h, 1, &a), 0);
  CUtilsNVList ua = header("User-Agent", "kivo");
  // Session headers belong to the handle, not to one request: this one shows up in request 1,
  // created before it, and in requests 2 to 4, created after it.
  ASSERT_EQ(zdi_WPHTTPAddSessionHeaders(d.h, &ua, 0, 0), 0);
  CUtilsNVList accept = header("Accept", "text/css");
  // Tied to kind 2, so request 1 gets it and the later requests, which have no kind, do not. It
  // stays a line of its own: only the dynamic headers were joined with each other.
  ASSERT_EQ(zdi_WPHTTPAddSessionHeaders(d.h, &accept, 1, 2), 0);
  EXPECT_EQ(formatted(d.h, 1),
            "GET /a?b=1 HTTP/1.1\r\n"
            "Host: example.org:8080\r\n"
            "Connection: Keep-Alive\r\n"
            "Accept: a, b\r\n"
            "X-Type: text/html;charset=utf-8\r\n"
            "X-Name: Gr\xc3\xbc\xc3\x9f \xe2\x82\xac\r\n"
            "User-Agent: kivo\r\n"
            "Accept: text/css\r\n"
            "\r\n");

  // POST bodies: the default content type only when the request has none of its own.
  WPHTTPRequestDesc post{"http://example.org/form", 100, 2, kWPHTTPPost, kWPHTTPKindNone};
  ASSERT_EQ(zdi_WPHTTPCreateTransaction(d.h, &post), 0);
  EXPECT_EQ(formatted(d.h, 2),
            "POST /form HTTP/1.1\r\nHost: example.org\r\nConnection: Keep-Alive\r\nUser-Agent: kivo\r\n"
            "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 100\r\n\r\n");
  WPHTTPRequestDesc post2{"http://example.org/form", 100, 3, kWPHTTPPost, kWPHTTPKindNone};
  ASSERT_EQ(zdi_WPHTTPCreateTransaction(d.h, &post2), 0);
  // In lower case on purpose: the search for a content type of the request's own must ignore case,
  // while the name is written as given. Content-Length still comes from the 100 in the
  // description.
  CUtilsNVList own = header("content-type", "text/plain");
  ASSERT_EQ(zdi_WPHTTPAddDynamicHeader(d.h, 3, &own), 0);
  EXPECT_EQ(formatted(d.h, 3),
            "POST /form HTTP/1.1\r\nHost: example.org\r\nConnection: Keep-Alive\r\ncontent-type: text/plain\r\n"
            "User-Agent: kivo\r\nContent-Length: 100\r\n\r\n");

  // A caller's own Connection header replaces the client's.
  CUtilsNVList conn = header("Connection", "close");
  ASSERT_EQ(zdi_WPHTTPAddSessionHeaders(d.h, &conn, 0, 0), 0);
  // With a body length of 0 and a method other than POST, neither Content-Length nor Content-Type
  // is written.
  WPHTTPRequestDesc head{"http://example.org/", 0, 4, kWPHTTPHead, kWPHTTPKindNone};
  ASSERT_EQ(zdi_WPHTTPCreateTransaction(d.h, &head), 0);
  EXPECT_EQ(formatted(d.h, 4), "HEAD / HTTP/1.1\r\nHost: example.org\r\nUser-Agent: kivo\r\nConnection: close\r\n\r\n");
}

TEST_F(HttpClient, FormatsProxyRequestsWithAbsoluteUris) {
  // The test never pumps this client, so nothing needs to listen on the proxy's port.
  httpc::Driver proxied("127.0.0.1", 3128);
  ASSERT_TRUE(proxied.ok());
  WPHTTPRequestDesc plain{"http://example.org/a?q", 0, 1, kWPHTTPGet, kWPHTTPKindNone};
  WPHTTPRequestDesc port{"http://example.org:8080/b", 0, 2, kWPHTTPGet, kWPHTTPKindNone};
  ASSERT_EQ(zdi_WPHTTPCreateTransaction(proxied.h, &plain), 0);
  ASSERT_EQ(zdi_WPHTTPCreateTransaction(proxied.h, &port), 0);
  ASSERT_EQ(zdi_WPHTTPAddAuthorization(proxied.h, kWPHTTPTargetProxy, "pu", "pp", 1), 0);
  // Setting the proxy credentials again must replace the first pair, not add a second line. Though
  // both calls name request 1, request 2 carries the result as well, so the credentials apply to
  // the whole handle.
  ASSERT_EQ(zdi_WPHTTPAddAuthorization(proxied.h, kWPHTTPTargetProxy, "pu", "new", 1), 0);
  EXPECT_EQ(formatted(proxied.h, 1),
            "GET http://example.org/a?q HTTP/1.1\r\nHost: example.org\r\nProxy-Connection: Keep-Alive\r\n"
            "Proxy-Authorization: Basic cHU6bmV3\r\n\r\n");
  EXPECT_EQ(formatted(proxied.h, 2),
            "GET http://example.org:8080/b HTTP/1.1\r\nHost: example.org:8080\r\nProxy-Connection: Keep-Alive\r\n"
            "Proxy-Authorization: Basic cHU6bmV3\r\n\r\n");
  // Both share the proxy's connection target.
  ASSERT_NE(proxied.h->sockets, nullptr);
  EXPECT_STREQ(proxied.h->sockets->host, "127.0.0.1");
  EXPECT_EQ(proxied.h->sockets->port, 3128);

  // Without a proxy, proxy credentials are never written.
  WPHTTPRequestDesc direct{"http://example.org/", 0, 1, kWPHTTPGet, kWPHTTPKindNone};
  ASSERT_EQ(zdi_WPHTTPCreateTransaction(d.h, &direct), 0);
  ASSERT_EQ(zdi_WPHTTPAddAuthorization(d.h, kWPHTTPTargetProxy, "pu", "pp", 1), 0);
  // Adding the header succeeds; it is left out when the text is built. The same rule thus covers
  // credentials set through the call above and a header that a caller spells out.
  CUtilsNVList sneaky = header("Proxy-Authorization", "Basic eDp5");
  ASSERT_EQ(zdi_WPHTTPAddSessionHeaders(d.h, &sneaky, 0, 0), 0);
  EXPECT_EQ(formatted(d.h, 1), "GET / HTTP/1.1\r\nHost: example.org\r\nConnection: Keep-Alive\r\n\r\n");
}

TEST_F(HttpClient, RefusesLineBreaksInHeaders) {
  WPHTTPRequestDesc get{"http://example.org/", 0, 1, kWPHTTPGet, kWPHTTPKindNone};
  ASSERT_EQ(zdi_WPHTTPCreateTransaction(d.h, &get), 0);
  // The three bad entries cover a CR LF pair in a value, a lone line feed in a name and a lone
  // carriage return in a UTF-16 value. Each would end the header line early and let the rest pass
  // as a header of its own.
  CUtilsNVList badValue = header("X-A", "1\r\nX-Injected: 1");
  CUtilsNVList badName = header("X-B\nX-Injected", "1");
  CUtilsNVList wide{};
  wide.name = const_cast<char*>("X-C");
  wide.type = kNVTypeWStr;
  wide.value.wstr = const_cast<char16_t*>(u"a\u000Db");
  // Both ways to add a header must refuse each entry. The request text compared below shows that
  // none of them was stored.
  for (CUtilsNVList* n : {&badValue, &badName, &wide}) {
    EXPECT_EQ(zdi_WPHTTPAddDynamicHeader(d.h, 1, n), kWPHTTPBadArgument);
    EXPECT_EQ(zdi_WPHTTPAddSessionHeaders(d.h, n, 0, 0), kWPHTTPBadArgument);
  }
  // The realm is copied into the header value, so it falls under the same rule as a header given
  // directly.
  WPHTTPDigestCredentials c{nullptr, "u", "p", "realm\r\nX: 1", "n", nullptr, "auth", nullptr};
  EXPECT_EQ(zdi_WPHTTPAddDigestAuthorization(d.h, kWPHTTPTargetOrigin, &c, 1), kWPHTTPBadArgument);
  EXPECT_EQ(formatted(d.h, 1), "GET / HTTP/1.1\r\nHost: example.org\r\nConnection: Keep-Alive\r\n\r\n");
  // A quote in the path would end the digest's quoted uri and pose the rest as parameters.
  WPHTTPRequestDesc quoted{"http://example.org/a\",qop=auth,nc=1", 0, 2, kWPHTTPGet, kWPHTTPKindNone};
  // The quote does not stop the transaction itself. Only the digest call is refused, because it
  // has to put the path between quotes.
  ASSERT_EQ(zdi_WPHTTPCreateTransaction(d.h, &quoted), 0);
  WPHTTPDigestCredentials plain{nullptr, "u", "p", "realm", "n", nullptr, nullptr, nullptr};
  EXPECT_EQ(zdi_WPHTTPAddDigestAuthorization(d.h, kWPHTTPTargetOrigin, &plain, 2), kWPHTTPBadArgument);
  EXPECT_EQ(formatted(d.h, 2).find("Authorization"), std::string::npos);
}

// Returns the value after the first "name=": up to the closing quote if it is quoted, else up to
// the next comma or the end, and empty if the name is absent. From nc=0000000A, it gives
// "0000000A". The match may fall inside a longer name, so asking for "nonce" finds whichever of
// nonce= and cnonce= comes first.
std::string digestParam(const std::string& value, const std::string& name) {
  size_t at = value.find(name + "=");
  if (at == std::string::npos) return "";
  at += name.size() + 1;
  bool quoted = value[at] == '"';
  size_t end = quoted ? value.find('"', at + 1) : value.find(',', at);
  return value.substr(at + (quoted ? 1 : 0), end == std::string::npos ? std::string::npos : end - at - (quoted ? 1 : 0));
}

TEST_F(HttpClient, CountsDigestNoncesAndCoversTheQuery) {
  std::vector<std::string> values;
  // Ten requests reuse one server nonce, since the tenth is the first whose count shows the base:
  // nc is eight hexadecimal digits, so it reads 0000000A and not 00000010.
  for (uint32_t id = 1; id <= 10; ++id) {
    WPHTTPRequestDesc get{"http://example.org/dir/index.html?a=1&b=2", 0, id, kWPHTTPGet, kWPHTTPKindNone};
    ASSERT_EQ(zdi_WPHTTPCreateTransaction(d.h, &get), 0);
    WPHTTPDigestCredentials c{nullptr, "Mufasa", "Circle Of Life", "testrealm", "dcd98b7102dd", "5ccc069c", "auth",
                              "MD5"};
    ASSERT_EQ(zdi_WPHTTPAddDigestAuthorization(d.h, kWPHTTPTargetOrigin, &c, id), 0);
    WPHTTPTransaction* t = httpFindMaster(d.h, id);
    ASSERT_NE(t->dynamicHead, nullptr);
    values.push_back(t->dynamicHead->value.str);
  }
  const std::string& first = values.front();
  // Searching backwards from position 0 can match only at the very start, so a result of 0 means
  // "begins with". The expected text stops at the opening quote of cnonce because its value
  // changes from run to run.
  EXPECT_EQ(first.rfind("Digest username=\"Mufasa\",realm=\"testrealm\",nonce=\"dcd98b7102dd\","
                        "uri=\"/dir/index.html?a=1&b=2\",algorithm=MD5,qop=auth,cnonce=\"",
                        0),
            0u)
      << first;
  EXPECT_EQ(digestParam(first, "nc"), "00000001");
  EXPECT_EQ(digestParam(values[9], "nc"), "0000000A");
  const std::string cnonce = digestParam(first, "cnonce");
  EXPECT_EQ(cnonce.size(), 16u);
  EXPECT_EQ(cnonce.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(cnonce, "dcd98") << "the client nonce is random, not taken from the server's";
  // While the server's nonce stays the same, the client nonce stays too and only the count goes
  // up.
  EXPECT_EQ(digestParam(values[9], "cnonce"), cnonce);
  EXPECT_EQ(digestParam(first, "opaque"), "5ccc069c");
  // The response digest is made over exactly what the header says.
  char ha1[kCUtilsMd5HexSize], expect[kCUtilsMd5HexSize];
  // Works out the digest again from the tenth header's own count and client nonce. A header that
  // showed one nc but was hashed with another would fail here, and so would a hash over the path
  // without its query.
  zdi_CUtilsDigestCalcHA1("MD5", "Mufasa", "testrealm", "Circle Of Life", "dcd98b7102dd", nullptr, ha1);
  zdi_CUtilsDigestCalcResponse(ha1, "dcd98b7102dd", "0000000A", cnonce.c_str(), "auth", "GET",
                               "/dir/index.html?a=1&b=2", nullptr, expect);
  EXPECT_EQ(digestParam(values[9], "response"), expect);
}

TEST_F(HttpClient, DecidesPersistenceFromTheHead) {
  // HTTP/1.1 persists unless some Connection or Proxy-Connection line says close, in any case and
  // even on a second line. An HTTP/1.0 reply with Keep-Alive sets keptAlive but leaves persistent
  // at 0. A Keep-Alive timeout can only lower the limit: from 30, timeout=5 gives 5, while
  // timeout=60 leaves 30.
  struct Case {
    const char* statusLine;
    const char* headers;
    int8_t persistent, keptAlive;
    uint32_t keepAlive;
  } cases[] = {
      {"HTTP/1.1 200 OK", "", 1, 0, 30},
      {"HTTP/1.1 200 OK", "Connection: close\r\n\r\n", 0, 0, 30},
      {"HTTP/1.1 200 OK", "Connection: Close\r\n\r\n", 0, 0, 30},
      {"HTTP/1.1 200 OK", "Proxy-Connection: close\r\n\r\n", 0, 0, 30},
      {"HTTP/1.1 200 OK", "Connection: foo\r\nConnection: close\r\n\r\n", 0, 0, 30},
      {"HTTP/1.0 200 OK", "Connection: Keep-Alive\r\n\r\n", 0, 1, 30},
      {"HTTP/1.0 200 OK", "", 0, 0, 30},
      {"HTTP/1.1 200 OK", "Keep-Alive: timeout=5, max=100\r\n\r\n", 1, 0, 5},
      {"HTTP/1.1 200 OK", "Keep-Alive: timeout=60\r\n\r\n", 1, 0, 30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.statusLine) + " / " + c.headers);
    WPHTTPSocket s{};
    // Must be set before the call, because the timeout in the head is weighed against the value
    // already there.
    s.keepAliveLimit = 30;
    WPHTTPTransaction t{};
    ASSERT_EQ(httpDecidePersistence(d.h, &s, &t, c.statusLine, c.headers, static_cast<uint32_t>(strlen(c.headers))), 0);
    EXPECT_EQ(s.persistent, c.persistent);
    EXPECT_EQ(s.keptAlive, c.keptAlive);
    EXPECT_EQ(s.keepAliveLimit, c.keepAlive);
  }
}

TEST_F(HttpClient, ReusesAKeptConnection) {
  ASSERT_EQ(d.start(server.base() + "/one", 1), 0);
  std::string request;
  int fd = acceptRequest(&request);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(request.rfind("GET /one HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()) +
                              "\r\nConnection: Keep-Alive\r\n\r\n",
                          0),
            0u)
      << request;
  ASSERT_TRUE(sendAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nContent-Type: text/plain\r\n\r\nabc"));
  ASSERT_TRUE(d.pump([&] { return d.ended(1); }));
  EXPECT_EQ(d.responses[1].result, 0);
  EXPECT_EQ(d.responses[1].body, "abc");
  EXPECT_EQ(d.responses[1].contentType, "text/plain");
  EXPECT_EQ(d.responses[1].contentLength, 3u);
  ASSERT_EQ(zdi_WPHTTPDeleteTransaction(d.h, 1), 0);
  uint32_t max = 0;
  ASSERT_EQ(zdi_WPHTTPGetMaxRequests(d.h, &max), 0);
  EXPECT_EQ(max, d.h->socketLimit + 2);

  ASSERT_EQ(d.start(server.base() + "/two", 2), 0);
  EXPECT_EQ(httpFindMaster(d.h, 2)->state, kWPHTTPStateReady) << "placed on the open connection";
  // Watches the descriptor accepted for the first request: input arriving here shows that the
  // second one travels over the same connection.
  ASSERT_TRUE(d.pump([&] { return readable(fd); }, 200));
  EXPECT_EQ(drain(fd).rfind("GET /two ", 0), 0u);
  // A 204 has no body, so the response must end at the blank line, with neither a length nor a
  // close to mark it.
  ASSERT_TRUE(sendAll(fd, "HTTP/1.1 204 No Content\r\n\r\n"));
  ASSERT_TRUE(d.pump([&] { return d.ended(2); }));
  EXPECT_EQ(d.responses[2].status, 204u);
  EXPECT_FALSE(server.pending()) << "no second connection";

  // Once closed as idle, the connection is not used again.
  ASSERT_EQ(zdi_WPHTTPDeleteTransaction(d.h, 2), 0);
  // The 1 closes idle connections whatever time they have left. With 0, only those past their
  // keep-alive limit go, as LetsAKeptConnectionExpire shows.
  ASSERT_EQ(zdi_WPHTTPCloseIdleConnections(d.h, 1), 0);
  EXPECT_EQ(d.h->sockets, nullptr);
  ASSERT_EQ(d.start(server.base() + "/three", 3), 0);
  EXPECT_GE(acceptRequest(), 0) << "a new connection";
}

TEST_F(HttpClient, ServesTwoConnectionsInTurn) {
  // A second listener has its own port and so is a different target, which forces a second
  // connection.
  httpc::Listener other;
  ASSERT_EQ(d.start(server.base() + "/a", 1), 0);
  ASSERT_EQ(d.start(other.base() + "/b", 2), 0);
  ASSERT_EQ(d.h->socketsInUse, 2u);
  d.pump([&] { return server.pending() && other.pending(); }, 200);
  int a = server.accept(), b = other.accept();
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  conns.push_back(a);
  conns.push_back(b);
  ASSERT_TRUE(d.pump([&] { return readable(a) && readable(b); }, 400));
  EXPECT_EQ(drain(a).rfind("GET /a ", 0), 0u);
  EXPECT_EQ(drain(b).rfind("GET /b ", 0), 0u);
  // The second server answers first, and in two pieces.
  ASSERT_TRUE(sendAll(b, "HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nbb"));
  // Waits for the first two bytes to be delivered before the rest is sent; otherwise both pieces
  // could arrive in one read and the switch between connections would go untested.
  ASSERT_TRUE(d.pump([&] { return d.responses[2].body == "bb"; }, 400));
  ASSERT_TRUE(sendAll(a, "HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\na"));
  ASSERT_TRUE(sendAll(b, "bbbb"));
  ASSERT_TRUE(d.pump([&] { return d.ended(1) && d.ended(2); }, 400));
  EXPECT_EQ(d.responses[1].body, "a");
  EXPECT_EQ(d.responses[2].body, "bbbbbb");
  // Whichever completes first says that the other is still active.
  EXPECT_TRUE(d.responses[1].result == kWPHTTPDoneMorePending || d.responses[2].result == kWPHTTPDoneMorePending);
}

// One reply and how it must end. With closeAfter, the server ends its side after the last byte,
// which completes a body without a length but cuts short one with a length or chunks.
struct Framing {
  const char* name;
  uint32_t method;
  std::string reply;
  bool closeAfter;
  int32_t result;
  uint32_t status;
  std::string body;
};

TEST_F(HttpClient, EndsBodiesByLengthChunksOrClose) {
  // In the cut bodies the status and the bytes that did arrive are still reported, with
  // kWPHTTPAborted as the result. Status 0 marks failures that come before any status is reported,
  // including a bad length or a bad chunk size sent together with a complete head.
  const Framing cases[] = {
      {"length", kWPHTTPGet, "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", false, 0, 200, "hello"},
      {"chunked with extension and trailer", kWPHTTPGet,
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5;x=y\r\nhello\r\n6\r\n world\r\n0\r\nX-T: 1\r\n\r\n",
       false, 0, 200, "hello world"},
      {"chunked wins over a length", kWPHTTPGet,
       "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n", false, 0,
       200, "hello"},
      {"until close", kWPHTTPGet, "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\nuntil the end", true, 0, 200,
       "until the end"},
      {"no header lines, until close", kWPHTTPGet, "HTTP/1.0 200 OK\r\n\r\nbare", true, 0, 200, "bare"},
      {"304 with a length has no body", kWPHTTPGet, "HTTP/1.1 304 Not Modified\r\nContent-Length: 500\r\n\r\n", false,
       0, 304, ""},
      {"HEAD has no body", kWPHTTPHead, "HTTP/1.1 200 OK\r\nContent-Length: 500\r\n\r\n", false, 0, 200, ""},
      {"100 Continue then the response", kWPHTTPGet,
       "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", false, 0, 200, "ok"},
      {"length cut by close", kWPHTTPGet, "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nhalf", true, kWPHTTPAborted,
       200, "half"},
      {"chunks cut by close", kWPHTTPGet, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhel", true,
       kWPHTTPAborted, 200, "hel"},
      {"head cut by close", kWPHTTPGet, "HTTP/1.1 200 OK\r\nContent-Le", true, kWPHTTPAborted, 0, ""},
      {"not HTTP", kWPHTTPGet, "ICY 200 OK\r\n\r\n", false, kWPHTTPNotHttp, 0, ""},
      {"bad chunk size", kWPHTTPGet, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nhello\r\n", false,
       kMimeBadChunk, 0, ""},
      {"bad length", kWPHTTPGet, "HTTP/1.1 200 OK\r\nContent-Length: -5\r\n\r\nhello", false, kWPHTTPNotHttp, 0, ""},
      {"head beyond its limit", kWPHTTPGet,
       "HTTP/1.1 200 OK\r\n" + std::string(70000, 'x') + "\r\n\r\n", false, kMimeTooLarge, 0, ""},
  };
  uint32_t id = 1;
  for (const Framing& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(d.start(server.base() + "/", id, c.method), 0);
    int fd = acceptRequest();
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(sendAll(fd, c.reply));
    // Ends only the sending side. The client sees a normal end of stream, and the descriptor stays
    // valid for TearDown to close.
    if (c.closeAfter) ::shutdown(fd, SHUT_WR);
    ASSERT_TRUE(d.pump([&] { return d.ended(id); }));
    const httpc::Response& r = d.responses[id];
    EXPECT_EQ(r.result, c.result);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, c.body);
    // An upper bound and not an exact count, because the rows that fail early may deliver no head
    // at all.
    EXPECT_LE(r.headParts, 1);
    EXPECT_LE(r.finals, 1);
    EXPECT_EQ(zdi_WPHTTPDeleteTransaction(d.h, id), 0);
    // A connection that ended badly or by close is not kept.
    if (c.result != 0 || c.closeAfter) {
      EXPECT_EQ(d.h->sockets, nullptr);
    }
    // Rows that end by length or chunks leave their connection open. Without this, the next
    // request would reuse it, and acceptRequest would wait for a new connection that never comes.
    ASSERT_EQ(zdi_WPHTTPCloseIdleConnections(d.h, 1), 0);
    ++id;
  }
}

// A chunked response and, right behind it, the response to a pipelined second request,
// delivered in two writes split at every offset.
TEST_F(HttpClient, ChunkedResponseSplitAtEveryOffset) {
  // Chunk sizes are hexadecimal: 1a is the 26 letters, 3 the digits 123 and 10 the 16 characters
  // after them, 45 body bytes in all. The extension after the semicolon and the X-Sum trailer must
  // not end up in the body.
  const std::string first =
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Type: text/html\r\n\r\n"
      "1a;name=value\r\nabcdefghijklmnopqrstuvwxyz\r\n3\r\n123\r\n10\r\n0123456789ABCDEF\r\n0\r\nX-Sum: 1\r\n\r\n";
  const std::string second = "HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nsecond";
  const std::string all = first + second;
  const std::string body = "abcdefghijklmnopqrstuvwxyz1230123456789ABCDEF";
  // With a single socket, request b has to queue behind a on the same connection, so the bytes
  // after the first response belong to b.
  ASSERT_EQ(zdi_WPHTTPSetMaxSockets(d.h, 1), 0);
  // Runs from 1 to one less than the size, so neither write is ever empty.
  for (size_t k = 1; k < all.size(); ++k) {
    SCOPED_TRACE("split at " + std::to_string(k));
    // Gives each round two ids of its own, 2 and 3 for k = 1, then 4 and 5, so that responses from
    // an earlier round cannot satisfy the checks of this one.
    const uint32_t a = static_cast<uint32_t>(2 * k), b = a + 1;
    ASSERT_EQ(d.start(server.base() + "/a", a), 0);
    ASSERT_EQ(d.start(server.base() + "/b", b), 0);
    int fd = acceptRequest();
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(sendAll(fd, all.substr(0, k)));
    // One poll takes the first write whole.
    d.pump([&] { return !readable(fd) && d.h->sockets && d.h->sockets->queue &&
                        d.h->sockets->queue->response->receivedTotal + d.h->sockets->queue->savedLength > 0; },
           50);
    // The wait above looks for bytes of the first write in receivedTotal or savedLength. Sending
    // the rest only then keeps the two writes in separate reads, which is the point of the split.
    ASSERT_TRUE(sendAll(fd, all.substr(k)));
    ASSERT_TRUE(d.pump([&] { return d.ended(a) && d.ended(b); }));
    // Request b is still outstanding when a completes, so a's result says that more is pending and
    // is not 0.
    EXPECT_EQ(d.responses[a].result, kWPHTTPDoneMorePending);
    EXPECT_EQ(d.responses[a].body, body);
    EXPECT_EQ(d.responses[a].finals, 1);
    EXPECT_EQ(d.responses[a].headParts, 1);
    EXPECT_EQ(d.responses[a].contentType, "text/html");
    EXPECT_EQ(d.responses[b].status, 200u);
    EXPECT_EQ(d.responses[b].body, "second");
    EXPECT_EQ(d.responses[b].finals, 1);
    ASSERT_EQ(zdi_WPHTTPDeleteTransaction(d.h, a), 0);
    ASSERT_EQ(zdi_WPHTTPDeleteTransaction(d.h, b), 0);
    ASSERT_EQ(zdi_WPHTTPCloseIdleConnections(d.h, 1), 0);
    ::close(fd);
    // Keeps TearDown from closing the descriptor a second time, after its number may have gone to
    // another round's connection.
    conns.pop_back();
  }
}

TEST_F(HttpClient, ReplacesAStaleKeptConnection) {
  ASSERT_EQ(d.start(server.base() + "/warm", 1), 0);
  int fd = acceptRequest();
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(sendAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"));
  ASSERT_TRUE(d.pump([&] { return d.ended(1); }));
  ASSERT_EQ(zdi_WPHTTPDeleteTransaction(d.h, 1), 0);
  // The server drops the idle connection; the client does not know yet.
  ::close(fd);
  conns.pop_back();

  ASSERT_EQ(d.start(server.base() + "/again", 2), 0);
  std::string request;
  // Pumping lets the client find the old connection dead, open a new one and send the GET there.
  // The caller sees only a normal result of 0, as a GET can be repeated without changing anything
  // on the server.
  int fresh = acceptRequest(&request);
  ASSERT_GE(fresh, 0);
  EXPECT_EQ(request.rfind("GET /again ", 0), 0u);
  ASSERT_TRUE(sendAll(fresh, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"));
  ASSERT_TRUE(d.pump([&] { return d.ended(2); }));
  EXPECT_EQ(d.responses[2].result, 0);
  EXPECT_EQ(d.responses[2].body, "ok");
  ASSERT_EQ(zdi_WPHTTPDeleteTransaction(d.h, 2), 0);

  // A POST on a connection that went stale is not sent again.
  ::close(fresh);
  conns.pop_back();
  const std::string form = "a=1&b=2";
  // Takes the same path as the GET above, but a POST may already have taken effect when the
  // connection fails, so it has to end with an error and not be repeated.
  ASSERT_EQ(d.start(server.base() + "/post", 3, kWPHTTPPost, form), 0);
  ASSERT_TRUE(d.pump([&] { return d.ended(3); }));
  // Aborted or refused, depending on when the server's reset arrives: never sent again.
  EXPECT_TRUE(d.responses[3].result == kWPHTTPAborted || d.responses[3].result == kWPHTTPSendFailed)
      << d.responses[3].result;
  EXPECT_FALSE(server.pending(100)) << "the POST went out once, on the stale connection only";
}

TEST_F(HttpClient, SendsARequestBodyInPieces) {
  std::string form(3000, 'x');
  // The letters repeat every 26 bytes, and 700 is not a multiple of 26, so dropping or repeating
  // 700 bytes would shift the pattern and break the comparison.
  for (size_t i = 0; i < form.size(); ++i) form[i] = static_cast<char>('a' + i % 26);
  ASSERT_EQ(d.start(server.base() + "/submit", 1, kWPHTTPPost, form, 700), 0);
  // Accepted by hand, because acceptRequest would drain the first bytes and drop them, while this
  // test needs the whole request.
  d.pump([&] { return server.pending(); }, 200);
  int fd = server.accept();
  ASSERT_GE(fd, 0);
  conns.push_back(fd);
  std::string received;
  const std::string headEnd = "\r\n\r\n";
  // The condition also does the reading: each round collects what has arrived until the blank
  // line, 4 bytes long, is followed by the full 3000 bytes.
  ASSERT_TRUE(d.pump([&] {
    received += drain(fd, 0);
    size_t at = received.find(headEnd);
    return at != std::string::npos && received.size() - at - 4 >= form.size();
  }));
  const size_t at = received.find(headEnd);
  EXPECT_NE(received.find("Content-Length: 3000\r\n"), std::string::npos);
  EXPECT_NE(received.find("Content-Type: application/x-www-form-urlencoded\r\n"), std::string::npos);
  EXPECT_EQ(received.substr(at + 4), form);
  uint32_t sent = 0;
  ASSERT_EQ(zdi_WPHTTPGetProgress(d.h, 1, &sent, nullptr), 0);
  // Progress counts everything sent, the head and its blank line as well as the body.
  EXPECT_EQ(sent, at + 4 + form.size());
  ASSERT_TRUE(sendAll(fd, "HTTP/1.1 201 Created\r\nContent-Length: 0\r\n\r\n"));
  ASSERT_TRUE(d.pump([&] { return d.ended(1); }));
  EXPECT_EQ(d.responses[1].status, 201u);
}

// A body far larger than the socket buffers goes out in many partial sends, each continuing
// where the last one stopped.
TEST_F(HttpClient, ContinuesPartialSends) {
  std::string body(16 << 20, 0);
  // Multiples of 7 alone would repeat every 256 bytes, so a send resumed at the wrong multiple of
  // 256 could go unnoticed. The second term shifts the pattern every 4096 bytes: byte 0 is 0, byte
  // 4096 is 1.
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 7 + i / 4096);
  ASSERT_EQ(d.start(server.base() + "/upload", 1, kWPHTTPPost, body), 0);
  d.pump([&] { return server.pending(); }, 200);
  int fd = server.accept();
  ASSERT_GE(fd, 0);
  conns.push_back(fd);
  std::string received;
  bool partly = false;
  ASSERT_TRUE(d.pump(
      [&] {
        // Looked at before draining, since reading makes room for the client to finish. The
        // transaction can be looked up throughout because the test does not delete it.
        partly |= httpFindMaster(d.h, 1)->request->pending != nullptr;
        received += drain(fd, 0);
        size_t at = received.find("\r\n\r\n");
        return at != std::string::npos && received.size() - at - 4 >= body.size();
      },
      100000));
  EXPECT_TRUE(partly) << "the socket took the body in parts";
  // Compared with == inside EXPECT_TRUE so that a mismatch does not print 16 MiB of binary data
  // twice.
  EXPECT_TRUE(received.substr(received.find("\r\n\r\n") + 4) == body);
  ASSERT_TRUE(sendAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"));
  ASSERT_TRUE(d.pump([&] { return d.ended(1); }));
  EXPECT_EQ(d.responses[1].result, 0);
}

TEST_F(HttpClient, QueuesAtTheSocketLimit) {
  const uint32_t limit = d.h->socketLimit;
  // While sockets are left, each request gets one of its own, even though all go to the same host.
  for (uint32_t id = 1; id <= limit; ++id) ASSERT_EQ(d.start("http://example.org/" + std::to_string(id), id), 0);
  EXPECT_EQ(d.h->socketsInUse, limit);
  // The busiest connections get nothing more; the GET joins the first least-loaded one.
  ASSERT_EQ(d.start("http://example.org/queued", 100), 0);
  EXPECT_EQ(d.h->socketsInUse, limit);
  WPHTTPTransaction* t = nullptr;
  WPHTTPSocket* s = httpFindSocketOf(d.h, 100, &t);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s, d.h->sockets);
  // A POST is not queued behind another request, and the next line's host has no connection to
  // join. With every socket taken, both are refused at the start, and the POST leaves no
  // transaction behind.
  EXPECT_EQ(d.start("http://example.org/post", 101, kWPHTTPPost, "x=1"), kWPHTTPNoSocket);
  EXPECT_EQ(d.start("http://other.example/", 102), kWPHTTPNoSocket);
  EXPECT_EQ(httpFindMaster(d.h, 101), nullptr);
}

TEST_F(HttpClient, RefusesHttpsBeforeConnecting) {
  ASSERT_EQ(d.start("https://127.0.0.1:" + std::to_string(server.port()) + "/", 1), 0);
  uint32_t id = 0;
  // Starting the request succeeded, so the refusal comes only with the first attempt to send. It
  // names the request by id and finishes it without a connection ever reaching the server.
  EXPECT_EQ(zdi_WPHTTPSendData(d.h, &id), kWPHTTPHttpsRefused);
  EXPECT_EQ(id, 1u);
  EXPECT_EQ(httpFindMaster(d.h, 1)->state, kWPHTTPStateFinished);
  EXPECT_FALSE(server.pending(100));
}

TEST_F(HttpClient, FailsARefusedConnectionAndAnEmptyPoll) {
  WPHTTPResponsePart part{};
  EXPECT_EQ(zdi_WPHTTPDataPoll(d.h, &part), kWPHTTPInProgress) << "nothing queued";
  uint16_t closed;
  {
    // Opened only to learn a port number: once the block ends, the listener is gone and a
    // connection to that port should be refused.
    httpc::Listener gone;
    closed = gone.port();
  }
  httpc::Response r = d.fetch("http://127.0.0.1:" + std::to_string(closed) + "/", 1);
  // The refusal can show up while connecting or only at the first send, so both results count.
  EXPECT_TRUE(r.result == kWPHTTPConnectFailed || r.result == kWPHTTPSendFailed) << r.result;
  EXPECT_EQ(d.h->sockets, nullptr);
}

TEST_F(HttpClient, FailsAtOnceWhileTheNetworkIsDown) {
  ASSERT_EQ(d.start(server.base() + "/", 1), 0);
  // The request has to reach the server first, so that the client is waiting for a response when
  // the network goes down; this is why a receive error is expected.
  ASSERT_GE(acceptRequest(), 0);
  ASSERT_EQ(zdi_WPHTTPSetNetworkDown(d.h, 1), 0);
  // The small bound is part of the test: the request must fail at once and not sit out the
  // response time-out.
  ASSERT_TRUE(d.pump([&] { return d.ended(1); }, 5));
  EXPECT_EQ(d.responses[1].result, kWPHTTPRecvFailed);
}

TEST_F(HttpClient, TimesOutWaitingForAResponse) {
  // Started before the request, so that its start time and the later checks are read from the same
  // clock and no real waiting is needed.
  plat::VirtualClockStart(1000, 1700000000);
  ASSERT_EQ(d.start(server.base() + "/slow", 1), 0);
  int fd = acceptRequest();
  ASSERT_GE(fd, 0);
  WPHTTPResponsePart part{};
  EXPECT_EQ(zdi_WPHTTPDataPoll(d.h, &part), kWPHTTPInProgress);
  // The clock counts milliseconds. After 99 s the request is still in progress, and 2 s later, at
  // 101 s, it has timed out, which places the limit between the two.
  plat::VirtualClockAdvance(99 * 1000);
  EXPECT_EQ(zdi_WPHTTPDataPoll(d.h, &part), kWPHTTPInProgress);
  plat::VirtualClockAdvance(2 * 1000);
  EXPECT_EQ(zdi_WPHTTPDataPoll(d.h, &part), kWPHTTPTimedOut);
  EXPECT_EQ(part.requestId, 1u);
  plat::VirtualClockStop();
}

TEST_F(HttpClient, LetsAKeptConnectionExpire) {
  plat::VirtualClockStart(1000, 1700000000);
  ASSERT_EQ(d.start(server.base() + "/a", 1), 0);
  int fd = acceptRequest();
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(sendAll(fd, "HTTP/1.1 200 OK\r\nKeep-Alive: timeout=5\r\nContent-Length: 0\r\n\r\n"));
  ASSERT_TRUE(d.pump([&] { return d.ended(1); }));
  ASSERT_EQ(zdi_WPHTTPDeleteTransaction(d.h, 1), 0);
  // With 0, only expired connections are closed. The server allowed 5 s, so the connection stays
  // now and goes once the clock has moved 6 s.
  ASSERT_EQ(zdi_WPHTTPCloseIdleConnections(d.h, 0), 0);
  ASSERT_NE(d.h->sockets, nullptr) << "still within its 5 s";
  plat::VirtualClockAdvance(6 * 1000);
  ASSERT_EQ(zdi_WPHTTPCloseIdleConnections(d.h, 0), 0);
  EXPECT_EQ(d.h->sockets, nullptr);
  plat::VirtualClockStop();
}

}  // namespace
