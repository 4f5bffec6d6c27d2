// The cookie store driven as the response handling and the fetch control
// drive it: Set-Cookie values in, request texts out.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "cookie.h"
#include "plat/clock.h"
#include "testsupport.h"

namespace {

// Both the store's clock and the default response time, in Unix seconds. It falls in November
// 2023, so the 2030 dates in these tests lie ahead of it and the 1994 dates are past.
constexpr uint32_t kNow = 1700000000;

// Gives each test a new store on a virtual clock, so expiry moves only when a test advances time.
// Set-Cookie values go in through accept(); what came of them is read either as request texts or
// by walking the store's own lists.
class CookieStoreTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The clock is started before the store is created and stopped after it is closed, so the
    // store has virtual time for its whole life.
    plat::VirtualClockStart(1000, kNow);
    // 25 is the number of cookies one domain may hold; the 0 stands where SizeLimit passes 20. A
    // failure here skips the test body, but TearDown still runs, hence its null check.
    ASSERT_EQ(cookieInit(25, 0, nullptr, nullptr, &store), 0);
  }
  void TearDown() override {
    if (store) cookieClose(store, nullptr);
    plat::VirtualClockStop();
  }

  // `ref` is the time on the response's own clock. With the default it equals the store's clock,
  // so an Expires date needs no correction.
  int32_t accept(const char* url, const char* header, uint32_t ref = kNow) {
    return cookieAccept(store, url, ref, header);
  }
  // The texts for a request, or one element "code <n>" for a failure.
  std::vector<std::string> texts(const char* url) {
    // Folds the return code and the list into one value, so a single comparison checks both. An
    // empty vector means code 0 and no cookie, which differs from kNone.
    CookieHeaderNode* list = nullptr;
    int32_t rc = cookieGetForUrl(store, url, &list);
    std::vector<std::string> out;
    if (rc != 0) out.push_back("code " + std::to_string(rc));
    for (CookieHeaderNode* n = list; n; n = n->next) out.push_back(n->text);
    cookieFreeHeaderList(store, list);
    return out;
  }
  // The host sets "n=v" with the Domain given (none when null); `stored` is the domain the
  // one cookie kept has, null when it is refused.
  void ExpectDomainKept(const char* host, const char* domain, const char* stored) {
    SCOPED_TRACE(testing::Message() << host << " sets " << (domain ? domain : "(host only)"));
    // Emptied first, so the cookie found below can only come from this case.
    cookieClearAll(store);
    const std::string url = std::string("http://") + host + "/";
    const std::string header = std::string("n=v") + (domain ? std::string("; Domain=") + domain : "");
    // Refusing a cookie is not an error of the call: accept gives 0 either way, and the refusal
    // shows only as an empty store.
    ASSERT_EQ(accept(url.c_str(), header.c_str()), 0);
    if (!stored) {
      EXPECT_TRUE(cookies().empty());
    } else {
      // Fatal on purpose, since the next line indexes element 0.
      ASSERT_EQ(cookies().size(), 1u);
      EXPECT_STREQ(cookies()[0]->domain, stored);
    }
  }
  // Store order, which is the order the eviction and expiry tests compare. Expired cookies not yet
  // swept out are included. The pointers belong to the store and go stale once a call removes the
  // cookie.
  std::vector<const Cookie*> cookies() const {
    std::vector<const Cookie*> out;
    for (const Cookie* c = store->first; c; c = c->next) out.push_back(c);
    return out;
  }
  // Copies the names, so a list taken before an accept can still be compared after cookies have
  // been evicted.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const Cookie* c : cookies()) out.push_back(c->name);
    return out;
  }
  // Reads the store's own per-domain counter instead of counting cookies, so a test can check that
  // the two stay in step. The domain is compared exactly, leading dot and case included; an
  // unlisted one counts as 0.
  uint32_t domainCount(const char* domain) const {
    for (const CookieDomainCount* c = store->firstDomain; c; c = c->next)
      if (std::strcmp(c->domain, domain) == 0) return c->count;
    return 0;
  }

  CookieStore* store = nullptr;
};

// What texts() gives when the store holds cookies but none fits the request. An empty store gives
// code 0 and an empty vector instead.
const std::string kNone = "code " + std::to_string(kCookieNoneApplies);

}  // namespace

TEST_F(CookieStoreTest, DefaultsOfACookieWithoutAttributes) {
  ASSERT_EQ(accept("http://h.example.test/dir/page.html?q=1", "n=v"), 0);
  ASSERT_EQ(cookies().size(), 1u);
  const Cookie* c = cookies()[0];
  EXPECT_STREQ(c->domain, "h.example.test");
  EXPECT_STREQ(c->path, "/dir");
  EXPECT_EQ(c->version, 1);
  // Expiry -1 together with discard 1 marks a session cookie, one without a time of its own to
  // expire.
  EXPECT_EQ(c->expiry, -1);
  EXPECT_EQ(c->discard, 1);
  // The host is matched without regard to case, and the text sent back carries the stored
  // spelling, not the one in the request.
  EXPECT_EQ(texts("http://H.Example.Test/dir/other"),
            std::vector<std::string>{"$Version=1; n=v; $Path=/dir; $Domain=h.example.test"});
  EXPECT_EQ(texts("http://h.example.test/elsewhere"), std::vector<std::string>{kNone});
  EXPECT_EQ(texts("http://www.h.example.test/dir/x"), std::vector<std::string>{kNone});

  // A page at the top has "/" as its directory, as does a URL without path.
  ASSERT_EQ(accept("http://top.test/page.html", "a=1"), 0);
  ASSERT_EQ(accept("http://top.test", "b=2"), 0);
  // Index 0 is still the h.example.test cookie from above, so the two new ones are at 1 and 2.
  EXPECT_STREQ(cookies()[1]->path, "/");
  EXPECT_STREQ(cookies()[2]->path, "/");
}

// A comma separates cookies, except inside quotes or in an Expires date. The first of two equal
// attributes counts: Path=/ before path=/a gives "/", and Version "2" before 3 gives 2. A Version
// without a value leaves the default 1, and Version=0 drops the $Version prefix. In the Foo row,
// Path=/ belongs to the valueless baz, so u keeps the default path /a.
TEST_F(CookieStoreTest, ParsingTheHeaderValue) {
  struct Case {
    const char* header;
    std::vector<std::string> sent;  // to http://www.example.test/a/b
  } cases[] = {
      {"a=1, b=2", {"$Version=1; a=1; $Path=/a; $Domain=www.example.test",
                    "$Version=1; b=2; $Path=/a; $Domain=www.example.test"}},
      {"a=1; Expires=Sun, 06 Nov 2030 08:49:37 GMT; Path=/, b=2; path=/a",
       {"$Version=1; b=2; $Path=/a; $Domain=www.example.test",
        "$Version=1; a=1; $Path=/; $Domain=www.example.test"}},
      {"q=\"x, y; z\"; Path=\"/\"", {"$Version=1; q=\"x, y; z\"; $Path=/; $Domain=www.example.test"}},
      {"s='it'junk; path=/", {"$Version=1; s='it'; $Path=/; $Domain=www.example.test"}},
      {"  sp = v ;;  PATH = / ; path=/a", {"$Version=1; sp=v; $Path=/; $Domain=www.example.test"}},
      {"v=1; Version=0; Path=/", {"v=1; $Path=/; $Domain=www.example.test"}},
      {"v=1; Version; Path=/", {"$Version=1; v=1; $Path=/; $Domain=www.example.test"}},
      {"v=1; Version=\"2\"; Version=3; Path=/", {"$Version=2; v=1; $Path=/; $Domain=www.example.test"}},
      {"u=1; Foo=bar, baz; Path=/",  // the unknown attribute's value stops at its comma
       {"$Version=1; u=1; $Path=/a; $Domain=www.example.test"}},
      {"novalue", {"code 0"}},
      {"=v", {"code 0"}},
      {"n=", {"code 0"}},
      {"n=v; max-age", {"code 0"}},
      {"", {"code 0"}},
      {",,,", {"code 0"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.header);
    cookieClearAll(store);
    ASSERT_EQ(accept("http://www.example.test/a/b", c.header), 0);
    std::vector<std::string> got = texts("http://www.example.test/a/b");
    // "code 0" is only the table's mark for a value that stores nothing. texts() never produces
    // it, because it adds a code element just for nonzero results.
    if (c.sent == std::vector<std::string>{"code 0"}) {
      EXPECT_TRUE(cookies().empty());
    } else {
      EXPECT_EQ(got, c.sent);
    }
  }
}

TEST_F(CookieStoreTest, DomainAttribute) {
  struct Case {
    const char* host;
    const char* domain;
    const char* stored;  // null: refused
  } cases[] = {
      {"www.example.test", "example.test", ".example.test"},
      {"www.example.test", ".example.test", ".example.test"},
      {"www.example.test", "EXAMPLE.test", ".EXAMPLE.test"},
      {"a.b.example.test", ".example.test", ".example.test"},
      {"example.test", "example.test", ".example.test"},
      {"www.example.test", ".test", nullptr},
      {"www.example.test", "test", nullptr},
      {"www.example.test", "example.test.", nullptr},
      {"www.example.test", "example..test", nullptr},
      {"www.example.test", "other.test", nullptr},
      {"badexample.test", "example.test", nullptr},
      {"www.example.test", "www.example.test", ".www.example.test"},
      {"printer", ".local", ".local"},
      {"www.example.test", ".local", nullptr},
      {"10.0.0.1", "10.0.0.1", "10.0.0.1"},
      {"10.0.0.1", ".0.0.1", nullptr},
      {"10.0.0.1", "0.0.1", nullptr},
      {"110.0.0.1", "10.0.0.1", nullptr},
  };
  for (const auto& c : cases) ExpectDomainKept(c.host, c.domain, c.stored);
}

// A Domain that is a public suffix would reach every site below it: refused, while the
// registrable domain itself and host-only cookies are taken. A host that is itself the
// public suffix it names gets a host-only cookie, sent to no site below it.
TEST_F(CookieStoreTest, ADomainThatIsAPublicSuffixIsRefused) {
  struct Case {
    const char* host;
    const char* domain;  // null: no Domain attribute
    const char* stored;  // the cookie's domain; null: refused
  } cases[] = {
      {"www.attacker.co.uk", ".co.uk", nullptr},
      {"www.attacker.co.uk", "CO.UK", nullptr},
      {"shop.attacker.com.au", ".com.au", nullptr},
      {"www.lab.ac.jp", ".ac.jp", nullptr},
      {"me.github.io", ".github.io", nullptr},
      {"www.attacker.co.uk", ".attacker.co.uk", ".attacker.co.uk"},
      {"me.github.io", ".me.github.io", ".me.github.io"},
      {"www.attacker.co.uk", nullptr, "www.attacker.co.uk"},
      {"github.io", "github.io", "github.io"},
      {"github.io", ".github.io", "github.io"},
      {"co.uk", "CO.UK", "co.uk"},
      {"co.uk", ".github.io", nullptr},
  };
  // In the rows where the host names itself, the stored domain has no leading dot, even for
  // ".github.io". That absence is what keeps the cookie from sites below. The co.uk row that names
  // .github.io is refused, since the exception covers just the host's own name.
  for (const auto& c : cases) ExpectDomainKept(c.host, c.domain, c.stored);
  // The refused cookie never reaches a neighbour of the setter.
  cookieClearAll(store);
  ASSERT_EQ(accept("http://www.attacker.co.uk/", "n=v; Domain=.co.uk"), 0);
  // Empty rather than kNone, which shows that nothing at all was stored.
  EXPECT_TRUE(texts("http://www.bank.co.uk/").empty());
  // Nor does the suffix's own cookie reach a site below it.
  cookieClearAll(store);
  ASSERT_EQ(accept("http://github.io/", "n=v; Domain=github.io"), 0);
  EXPECT_EQ(texts("http://github.io/").size(), 1u);
  // Here the cookie is in the store but does not match, hence the code.
  EXPECT_EQ(texts("http://me.github.io/"), std::vector<std::string>{kNone});
}

// A cookie domain without a leading dot needs the same host, ignoring case. With the dot it covers
// the name itself and whatever lies below it, again at a dot boundary: "xample.test" is no match
// for ".example.test". IP addresses match only as a whole, and an empty string on either side
// gives 0.
TEST_F(CookieStoreTest, HostAndDomainMatching) {
  struct Case {
    const char* host;
    const char* domain;
    int32_t match;
  } cases[] = {
      {"example.test", "example.test", 1},
      {"EXAMPLE.test", "example.TEST", 1},
      {"www.example.test", "example.test", 0},
      {"www.example.test", ".example.test", 1},
      {"example.test", ".example.test", 1},
      {"a.b.example.test", ".example.test", 1},
      {"badexample.test", "example.test", 0},
      {"badexample.test", ".example.test", 0},
      {"xample.test", ".example.test", 0},
      {"test", ".example.test", 0},
      {"10.0.0.1", "10.0.0.1", 1},
      {"10.0.0.1", ".0.0.1", 0},
      {"110.0.0.1", "10.0.0.1", 0},
      {"printer", ".local", 1},
      {"printer.local", ".local", 1},
      {"www.example.test", ".local", 0},
      {"", "example.test", 0},
      {"example.test", "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.host << " / " << c.domain);
    EXPECT_EQ(cookieDomainMatch(c.host, c.domain), c.match);
  }
  // A null host is an ordinary mismatch.
  EXPECT_EQ(cookieDomainMatch(nullptr, "a.b"), 0);
}

// The cookie path must be a prefix that ends at a slash or at the end of the request path: "/a"
// covers "/a/b" but not "/ab", and "/a/" does not cover "/a". Case counts, and a null request path
// is treated as "/". The function does not cut off a query, so "/a?x" fails here.
TEST_F(CookieStoreTest, PathMatching) {
  struct Case {
    const char* request;
    const char* cookie;
    int32_t match;
  } cases[] = {
      {"/a", "/a", 1},       {"/a/b", "/a", 1}, {"/ab", "/a", 0},  {"/a/", "/a/", 1},
      {"/a/b", "/a/", 1},    {"/a", "/a/", 0},  {"/", "/", 1},     {"/x", "/", 1},
      {nullptr, "/", 1},     {nullptr, "/a", 0}, {"/A", "/a", 0},  {"/a?x", "/a", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.request ? c.request : "(none)") << " / " << c.cookie);
    EXPECT_EQ(cookiePathMatch(c.request, c.cookie), c.match);
  }
  // Through a request: the query is not part of the path.
  ASSERT_EQ(accept("http://p.test/", "n=v; Path=/a"), 0);
  // cookieGetForUrl takes the query and the fragment off before it compares paths, so these two
  // match although the bare function refuses "/a?x".
  EXPECT_EQ(texts("http://p.test/a?x=1").size(), 1u);
  EXPECT_EQ(texts("http://p.test/a/b#f").size(), 1u);
  EXPECT_EQ(texts("http://p.test/ab"), std::vector<std::string>{kNone});
}

TEST_F(CookieStoreTest, DeletingANamesake) {
  const char* url = "http://www.example.test/a/b";
  struct Case {
    const char* deleter;
    bool deletes;
  } cases[] = {
      {"n=x; Path=/; Max-Age=0", true},
      {"n=; Path=/", true},
      {"n; Path=/", true},
      {"n=x; Path=/; Expires=Sun, 06 Nov 1994 08:49:37 GMT", true},
      {"n=x; Path=/; Expires=not a date", true},
      // The later of Max-Age and Expires decides.
      {"n=x; Path=/; Max-Age=0; Expires=Sun, 06 Nov 2030 08:49:37 GMT", false},
      {"n=x; Path=/; Expires=Sun, 06 Nov 2030 08:49:37 GMT; Max-Age=0", true},
      // A Version after the deletion does not cancel it.
      {"n=x; Path=/; Max-Age=0; Version=1", true},
      {"n=x; Path=/; Expires=Sun, 06 Nov 1994 08:49:37 GMT; Version=1", true},
      // Only the same name, path and domain.
      {"n=x; Path=/a; Max-Age=0", false},
      {"N=x; Path=/; Max-Age=0", false},
      {"n=x; Path=/; Domain=example.test; Max-Age=0", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.deleter);
    cookieClearAll(store);
    // A life of 100 seconds on a clock that stands still: if the cookie is gone afterwards, the
    // deleter removed it.
    ASSERT_EQ(accept(url, "n=v; Path=/; Max-Age=100"), 0);
    ASSERT_EQ(accept(url, c.deleter), 0);
    // One "n" must remain in the other rows. This also shows that a deleter which hits nothing,
    // such as N=x or the one for Path=/a, is not itself stored.
    std::vector<std::string> want = {"n"};
    if (c.deletes) want.clear();
    EXPECT_EQ(names(), want);
    // Expiry 0 stands for a deletion, so no cookie kept in the store may carry it.
    for (const Cookie* k : cookies()) EXPECT_NE(k->expiry, 0) << "a deleting cookie was stored";
  }
  // An Expires date is taken relative to the response's own clock.
  cookieClearAll(store);
  ASSERT_EQ(accept(url, "e=1; Expires=Sun, 06 Nov 1994 08:49:37 GMT", 784111000), 0);
  ASSERT_EQ(cookies().size(), 1u);
  // The date is 784111777 and the response's clock says 784111000, which leaves 777 seconds of
  // life. Counted from the store's clock that is 1700000777, although the date itself is long past
  // there.
  EXPECT_EQ(cookies()[0]->expiry, static_cast<int32_t>(kNow + 784111777 - 784111000));
}

TEST_F(CookieStoreTest, ASiteDeletesOnlyWhatItCouldSet) {
  // One cookie for the whole domain and one for the host alone, since the two are matched
  // differently.
  ASSERT_EQ(accept("http://www.bank.test/", "sid=1; Domain=.bank.test; Path=/; Max-Age=100"), 0);
  ASSERT_EQ(accept("http://bank.test/", "own=1; Path=/; Max-Age=100"), 0);
  for (const char* attack : {"sid=; Domain=.bank.test; Path=/; Max-Age=0",
                             "own=; Domain=bank.test; Path=/; Max-Age=0", "own=; Path=/; Max-Age=0"}) {
    SCOPED_TRACE(attack);
    ASSERT_EQ(accept("http://evil.test/", attack), 0);
    ASSERT_EQ(accept("http://www.evilbank.test/", attack), 0);
  }
  EXPECT_EQ(names(), (std::vector<std::string>{"sid", "own"}));
}

TEST_F(CookieStoreTest, ControlCharactersAreRefused) {
  // A bystander cookie: it must be the only one left after all the refused headers.
  ASSERT_EQ(accept("http://c.test/", "n=v; Path=/; Max-Age=100"), 0);
  // The character may stand in the name, the value, the path or the domain, and quotes do not
  // protect it. Tab and 0x7F count as control characters too.
  for (const char* header :
       {"x=a\rb", "x=a\nSet-Cookie: y", "x=\"a\tb\"", "x\x01=v", "x=v\x7f", "x=v; Path=/a\r\nX: 1",
        "x=v; Domain=c.test\x0b"}) {
    // PrintToString escapes the control characters, so the trace stays readable.
    SCOPED_TRACE(testing::PrintToString(std::string(header)));
    ASSERT_EQ(accept("http://c.test/", header), 0);
  }
  EXPECT_EQ(names(), std::vector<std::string>{"n"});
  // A deletion with a control character in its value still deletes.
  ASSERT_EQ(accept("http://c.test/", "n=\r; Path=/"), 0);
  EXPECT_TRUE(cookies().empty());
}

TEST_F(CookieStoreTest, SecureCookiesAndPorts) {
  ASSERT_EQ(accept("http://s.test/", "s=1; Secure; Path=/"), 0);
  // A Secure cookie from a plain http response is dropped, again with code 0.
  EXPECT_TRUE(cookies().empty());
  // Both the scheme and the attribute name are recognised whatever their case.
  ASSERT_EQ(accept("HTTPS://s.test/", "s=1; secure; Path=/"), 0);
  EXPECT_EQ(texts("https://s.test/x"), std::vector<std::string>{"$Version=1; s=1; $Path=/; $Domain=s.test"});
  EXPECT_EQ(texts("http://s.test/x"), std::vector<std::string>{kNone});

  cookieClearAll(store);
  ASSERT_EQ(accept("http://p.test:8080/", "e=1; Port; Path=/"), 0);
  ASSERT_EQ(accept("http://p.test:8080/", "l=2; Port=\"80, 8080\"; Path=/"), 0);
  ASSERT_EQ(accept("http://p.test:8080/", "x=3; Port=\"80,81\"; Path=/"), 0);  // not from one of them
  ASSERT_EQ(accept("http://p.test:8080/", "z=4; Port=\"\"; Path=/"), 0);       // no list: any port
  // A bare Port takes the port of the request, here 8080. A list must contain that port, so x with
  // 80 and 81 is dropped.
  EXPECT_EQ(names(), (std::vector<std::string>{"e", "l", "z"}));
  EXPECT_EQ(texts("http://p.test:8080/"),
            (std::vector<std::string>{"$Version=1; e=1; $Path=/; $Domain=p.test; $Ports=\"8080\"",
                                      "$Version=1; l=2; $Path=/; $Domain=p.test; $Ports=\"80,8080\"",
                                      "$Version=1; z=4; $Path=/; $Domain=p.test"}));
  // Without a port in the URL, http means 80: l lists it, e is bound to 8080, and z has no list.
  EXPECT_EQ(texts("http://p.test/"),
            (std::vector<std::string>{"$Version=1; l=2; $Path=/; $Domain=p.test; $Ports=\"80,8080\"",
                                      "$Version=1; z=4; $Path=/; $Domain=p.test"}));
  EXPECT_EQ(texts("http://p.test:81/"), (std::vector<std::string>{"$Version=1; z=4; $Path=/; $Domain=p.test"}));
}

TEST_F(CookieStoreTest, LongerPathsFirstAndExpiredCookiesGo) {
  ASSERT_EQ(accept("http://o.test/", "root=1; Path=/"), 0);
  ASSERT_EQ(accept("http://o.test/", "deep=2; Path=/a/b"), 0);
  ASSERT_EQ(accept("http://o.test/", "mid=3; Path=/a; Max-Age=10"), 0);
  ASSERT_EQ(accept("http://o.test/", "root2=4; Path=/"), 0);
  ASSERT_EQ(accept("http://o.test/", "gone=5; Path=/; Max-Age=-1"), 0);
  // Discard ends a cookie's life at the end of the run at the latest, never later.
  ASSERT_EQ(accept("http://o.test/", "disc=6; Path=/a; Max-Age=5; Discard"), 0);
  // The longest path comes first, and equal paths keep store order: mid before disc, root before
  // root2. The cookie with Max-Age=-1 was never stored.
  EXPECT_EQ(texts("http://o.test/a/b/c"),
            (std::vector<std::string>{"$Version=1; deep=2; $Path=/a/b; $Domain=o.test",
                                      "$Version=1; mid=3; $Path=/a; $Domain=o.test",
                                      "$Version=1; disc=6; $Path=/a; $Domain=o.test",
                                      "$Version=1; root=1; $Path=/; $Domain=o.test",
                                      "$Version=1; root2=4; $Path=/; $Domain=o.test"}));
  // Sorting affects just the answer; the store keeps the order of arrival.
  EXPECT_EQ(names(), (std::vector<std::string>{"root", "deep", "mid", "root2", "disc"}));
  EXPECT_EQ(domainCount("o.test"), 5u);
  // Eleven seconds pass, more than the 10 of mid and the 5 of disc.
  plat::VirtualClockAdvance(11 * 1000);
  // root and root2 are left, since deep needs /a/b. The request itself sweeps out the expired
  // cookies, so it has to come before the checks of names and count.
  EXPECT_EQ(texts("http://o.test/a").size(), 2u);
  EXPECT_EQ(names(), (std::vector<std::string>{"root", "deep", "root2"}));
  EXPECT_EQ(domainCount("o.test"), 3u);
  // Cookies of other hosts are left for their own requests.
  ASSERT_EQ(accept("http://p.test/", "q=1; Max-Age=1"), 0);
  plat::VirtualClockAdvance(2 * 1000);
  EXPECT_EQ(texts("http://o.test/").size(), 2u);
  // q expired a second ago but is still listed, because a request for o.test does not sweep
  // p.test. The next request, to p.test, removes it.
  EXPECT_EQ(names(), (std::vector<std::string>{"root", "deep", "root2", "q"}));
  EXPECT_EQ(texts("http://p.test/"), std::vector<std::string>{kNone});
  EXPECT_EQ(names(), (std::vector<std::string>{"root", "deep", "root2"}));
}

TEST_F(CookieStoreTest, TheTwentySixthCookieOfADomain) {
  const char* url = "http://www.example.test/";
  // Persistent cookies with different lives, then session ones between them.
  for (int i = 0; i < 25; ++i) {
    std::string h = "c" + std::to_string(i) + "=v; Path=/";
    // Every fifth cookie, from c3 to c23, stays a session cookie. The others live 1000 to 1022
    // seconds, in an order unlike that of their arrival, so eviction by expiry cannot be mistaken
    // for eviction by age.
    if (i % 5 != 3) h += "; Max-Age=" + std::to_string(1000 + (i * 37) % 23);
    ASSERT_EQ(accept(url, h.c_str()), 0);
  }
  EXPECT_EQ(domainCount("www.example.test"), 25u);
  // The session cookies go first, in store order; then the one expiring first.
  std::vector<std::string> evicted;
  for (int i = 25; i < 31; ++i) {
    std::vector<std::string> before = names();
    // 5000 seconds outlast all the first lives, so none of the new cookies is the next to go.
    std::string h = "c" + std::to_string(i) + "=v; Path=/; Max-Age=5000";
    ASSERT_EQ(accept(url, h.c_str()), 0);
    std::vector<std::string> after = names();
    ASSERT_EQ(after.size(), 25u);
    EXPECT_EQ(after.back(), "c" + std::to_string(i));
    // The name present before and absent after is the evicted one; the size staying at 25 means
    // one goes for each one added.
    for (const std::string& n : before)
      if (std::find(after.begin(), after.end(), n) == after.end()) evicted.push_back(n);
  }
  // Max-Age 1000 + (i*37)%23: c0 1000, c1 1014, c2 1005, c4 1010, c5 1001 ...
  EXPECT_EQ(evicted, (std::vector<std::string>{"c3", "c8", "c13", "c18", "c23", "c0"}));
  EXPECT_EQ(domainCount("www.example.test"), 25u);

  // Replacing a namesake in a full domain evicts nobody else.
  ASSERT_EQ(accept(url, "c30=new; Path=/; Max-Age=5000"), 0);
  EXPECT_EQ(cookies().size(), 25u);
  // The replacement stands at the end of the list with its new value.
  EXPECT_STREQ(cookies().back()->value, "new");
  // Another domain has its own count.
  ASSERT_EQ(accept("http://other.test/", "o=1"), 0);
  // 25 plus 1: the limit holds for each domain, not for the store as a whole.
  EXPECT_EQ(cookies().size(), 26u);
}

TEST_F(CookieStoreTest, PolicyAndFailures) {
  ASSERT_EQ(accept("http://a.test/", "n=v; Path=/"), 0);
  cookieSetPolicy(store, kCookiePolicyRefuse);
  // The refusing policy blocks both directions but leaves the stored cookies alone, so n is back
  // once the policy accepts again and m was never taken.
  EXPECT_EQ(accept("http://a.test/", "m=v; Path=/"), kCookiePolicyRefuses);
  EXPECT_EQ(texts("http://a.test/"), std::vector<std::string>{"code " + std::to_string(kCookiePolicyRefuses)});
  cookieSetPolicy(store, kCookiePolicyAccept);
  EXPECT_EQ(names(), std::vector<std::string>{"n"});
  EXPECT_EQ(texts("http://a.test/").size(), 1u);

  EXPECT_EQ(accept("http://", "n=v"), kCookieUrlNoHost);
  EXPECT_EQ(texts("http://"), std::vector<std::string>{"code " + std::to_string(kCookieUrlNoHost)});
  cookieClearAll(store);
  EXPECT_EQ(texts("http://a.test/"), std::vector<std::string>{});  // empty store: 0 and no list
  // Clearing drops the domain counters along with the cookies.
  EXPECT_EQ(store->firstDomain, nullptr);
}

TEST_F(CookieStoreTest, SizeLimit) {
  CookieStore* small = nullptr;
  // A store of its own, because the fixture's is created with 0 for this limit. It must be closed
  // here, as TearDown knows only the fixture's.
  ASSERT_EQ(cookieInit(25, 20, nullptr, nullptr, &small), 0);
  // name + value + "Path" + its value: 2 + 2 + 4 + 1 = 9, then 2 + 15 + 4 + 1 = 22.
  EXPECT_EQ(cookieAccept(small, "http://z.test/", kNow, "ab=cd; Path=/"), 0);
  // 22 is above the limit of 20, yet the call still gives 0; the list below shows that only ab was
  // kept.
  EXPECT_EQ(cookieAccept(small, "http://z.test/", kNow, "ef=0123456789abcde; Path=/"), 0);
  ASSERT_NE(small->first, nullptr);
  EXPECT_STREQ(small->first->name, "ab");
  EXPECT_EQ(small->first->next, nullptr);
  cookieClose(small, nullptr);
}
