// Stored credentials of a transport session: which hosts a protection domain admits, the
// domain a record gets when the requester gave none, and the status mapping of indications.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "../../support/be_proxy_stand_in.h"
#include "tr_context.h"

namespace {

TEST(TrMatchDomain, AdmitsOnlyTheHostsOfItsDomain) {
  struct Case {
    const char* domain;
    const char* host;
    int expected;
  };
  const Case cases[] = {
      {"example.com", "example.com", 1},        // D / D
      {"example.com", "EXAMPLE.com", 1},        // without regard to case
      {"example.com", "www.example.com", 0},    // x.D / D
      {".example.com", "www.example.com", 1},   // x.D / .D
      {".example.com", "a.www.example.com", 0}, // y.x.D / .D
      {".example.com", "example.com", 0},       // no label before .D
      {".example.com", ".example.com", 0},      // an empty label
      {"example.com", "evilexample.com", 0},    // evilD / D
      {"example.com", "example.com.evil", 0},
      {"10.0.0.1", "10.0.0.1", 1},              // an address matches only itself
      {"10.0.0.1", "110.0.0.1", 0},
      {"10.0.0.1", "10.0.0.12", 0},
      {"10.0.0.1", "10.0.0", 0},
      {"example.com:8080", "example.com:8080", 1},  // the port is part of a domain that has one
      {"example.com:8080", "example.com:9090", 0},
      {"example.com:8080", "example.com", 0},
      {"example.com", "example.com:8080", 1},       // a domain without one takes any port
      {".local", "printer", 1},
      {".local", "a.printer", 0},
      {"", "example.com", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(trMatchDomain(nullptr, c.domain, c.host, static_cast<uint32_t>(std::strlen(c.host))), c.expected)
        << c.domain << " / " << c.host;
  }
  EXPECT_EQ(trMatchDomain(nullptr, nullptr, "a", 1), 0);
  EXPECT_EQ(trMatchDomain(nullptr, "a", nullptr, 0), 0);
}

TEST(TrUrlHost, TakesTheHostAndPortWithoutUserInfo) {
  struct Case {
    const char* url;
    const char* host;
  };
  const Case cases[] = {
      {"http://example.com/a/b", "example.com"},
      {"http://example.com:8080/a", "example.com:8080"},
      {"http://user:secret@example.com/a", "example.com"},
      {"http://example.com", "example.com"},
      {"http://example.com?q=1", "example.com"},
      {"example.com/a", "example.com/a"},  // no "://": the whole text
  };
  for (const Case& c : cases) {
    const char* host = nullptr;
    uint32_t length = 0;
    trUrlHost(c.url, static_cast<uint32_t>(std::strlen(c.url)), &host, &length);
    EXPECT_EQ(std::string(host, length), c.host) << c.url;
  }
}

// A session record with just what the credential store uses.
class StoredCredentials : public ::testing::Test {
 protected:
  void SetUp() override { session.pool = nullptr; }
  void TearDown() override {
    while (session.credentials) {
      TrAuthRecord* a = session.credentials;
      session.credentials = a->next;
      trFreeAuthRecord(nullptr, a);
    }
  }

  TrAuthRecord* credentials(const char* domain, const char* user, uint32_t target = kTrAuthServer) {
    std::vector<uint8_t> raw(kTrLenFetchAuthHeaderReq);
    TrFetchAuthHeaderReq in{};
    in.target = target;
    in.user = user;
    in.password = "pw";
    in.domain = domain;
    EXPECT_EQ(trPackFetchAuthHeaderReq(&in, raw.data(), static_cast<uint32_t>(raw.size())), 0);
    TrAuthRecord* a = nullptr;
    EXPECT_EQ(trCopyAuthRecord(nullptr, raw.data(), static_cast<uint32_t>(raw.size()), &a), 0);
    return a;
  }

  TrFetchUrlRequest fetchOf(const std::string& url) {
    urls.push_back(url);
    TrFetchUrlRequest f{};
    f.url = urls.back().c_str();
    f.urlLength = static_cast<uint32_t>(urls.back().size());
    return f;
  }

  void store(const char* domain, const char* user, const std::string& url) {
    TrAuthRecord* a = credentials(domain, user);
    const TrFetchUrlRequest f = fetchOf(url);
    EXPECT_EQ(trStoreAuthRecord(&session, &f, a), 0);
    trFreeAuthRecord(nullptr, a);
  }

  const char* userFor(const std::string& url) {
    const TrFetchUrlRequest f = fetchOf(url);
    const TrAuthRecord* a = trFindAuthRecord(&session, &f);
    return a ? a->view.user : nullptr;
  }

  TrTaskSession session{};
  std::vector<std::string> urls;
};

TEST_F(StoredCredentials, AnEmptyOrRootDomainBecomesTheRequestsHost) {
  store("/", "alice", "http://user:pw@intranet:8080/private/index.html");
  store("", "bob", "http://other.example/x");
  ASSERT_NE(session.credentials, nullptr);
  EXPECT_STREQ(session.credentials->view.domain, "intranet:8080");
  EXPECT_STREQ(session.credentials->next->view.domain, "other.example");
  EXPECT_STREQ(userFor("http://intranet:8080/elsewhere"), "alice");
  EXPECT_EQ(userFor("http://intranet:9090/elsewhere"), nullptr);
  EXPECT_STREQ(userFor("http://other.example/y"), "bob");
}

TEST_F(StoredCredentials, ASecondRecordForADomainReplacesTheFirst) {
  store(".example.com", "first", "http://www.example.com/");
  store(".example.com", "second", "http://www.example.com/");
  ASSERT_NE(session.credentials, nullptr);
  EXPECT_EQ(session.credentials->next, nullptr);
  EXPECT_STREQ(userFor("http://www.example.com/a"), "second");
  EXPECT_EQ(userFor("http://a.www.example.com/a"), nullptr);
  EXPECT_EQ(trClearAuthList(&session), 0);
  EXPECT_EQ(trClearAuthList(&session), kTrErrBadEventData);
}

TEST(TrMapStatusCode, WspCodesAndHttpStatusesOfTheTable) {
  struct Case {
    uint32_t code;
    uint8_t wsp;
    uint32_t expected;
  };
  const Case cases[] = {
      {0x20, 1, 200}, {0x26, 1, 206}, {0x37, 1, 307}, {0x44, 1, 404}, {0x51, 1, 417},
      {0x65, 1, 505}, {0x10, 1, 0},   {0x11, 1, 0},   {0x36, 1, 0},   {200, 0, 200},
      {404, 0, 404},  {307, 0, 307},  {100, 0, 0},    {306, 0, 0},    {0, 0, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(trMapStatusCode(c.code, c.wsp), c.expected) << c.code << "/" << int(c.wsp);
}

}  // namespace
