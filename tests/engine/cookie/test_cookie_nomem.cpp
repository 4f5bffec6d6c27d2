// Out of memory at every allocation of the cookie store's operations: each
// call gives 0 or the out-of-memory status, the store stays whole (every
// cookie complete, every domain counted right), and LeakSanitizer shows that
// nothing half-made stays behind.
//
// This executable replaces calloc, through which the pools, the arena and
// the heap side of the allocator get their memory.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <string>

#include "cookie.h"
#include "plat/clock.h"
#include "testsupport.h"
#include "failing_calloc.h"

namespace {

int& failAt = kivo_test::gCallocFailAt;
int& callsSeen = kivo_test::gCallocCalls;

}  // namespace

namespace {

constexpr uint32_t kNow = 1700000000;
constexpr const char16_t* kPath = u"\\zCookie.dat";
constexpr const char* kHeader =
    "a=1; Path=/; Max-Age=100; Port=\"80,8080\"; Comment=c; CommentURL=u, "
    "b=2; Domain=example.test; Max-Age=0, c=3; Path=/x; Max-Age=50, a=4; Path=/";

void ExpectWhole(const CookieStore* s) {
  std::map<std::string, uint32_t> counted;
  for (const Cookie* c = s->first; c; c = c->next) {
    ASSERT_TRUE(c->name && c->value && c->domain && c->path);
    ++counted[c->domain];
    if (!c->next) {
      EXPECT_EQ(s->last, c);
    }
  }
  if (!s->first) {
    EXPECT_EQ(s->last, nullptr);
  }
  for (const CookieDomainCount* d = s->firstDomain; d; d = d->next)
    EXPECT_EQ(d->count, counted[d->domain]) << d->domain;
}

int sweepK = 0;
bool reached = false;

// Arms the failure for the calls of the operation under test only.
void Arm() {
  failAt = sweepK;
  callsSeen = 0;
}
void Disarm() {
  reached = failAt >= 0 && callsSeen > failAt;
  failAt = -1;
}

// Runs op with its k-th allocation failing, k = 0, 1, ..., until it gets
// through; every failure must be the out-of-memory status.
void Sweep(const char* what, const std::function<int32_t()>& op) {
  for (sweepK = 0; sweepK < 2000; ++sweepK) {
    reached = false;
    int32_t rc = op();
    if (!reached) {
      EXPECT_EQ(rc, 0) << what;
      EXPECT_GT(sweepK, 0) << what << ": nothing was allocated";
      return;
    }
    EXPECT_TRUE(rc == 0 || rc == kCUtilsOutOfMemory) << what << " call " << sweepK << ": " << rc;
  }
  ADD_FAILURE() << what << ": never got through";
}

std::string Names(const CookieStore* s) {
  std::string out;
  for (const Cookie* c = s->first; c; c = c->next) out += std::string(c->name) + "=" + c->value + " ";
  return out;
}

class CookieNoMemory : public ::testing::Test {
protected:
  void SetUp() override { plat::VirtualClockStart(1000, kNow); }
  void TearDown() override { plat::VirtualClockStop(); }
  kivotest::TempDevice dev;
};

}  // namespace

TEST_F(CookieNoMemory, Accept) {
  Sweep("accept", [] {
    CookieStore* s = nullptr;
    if (cookieInit(25, 0, nullptr, nullptr, &s) != 0) return -1;
    cookieAccept(s, "http://www.example.test/", kNow, "a=0; Path=/; Max-Age=100, b=0; Domain=example.test; Path=/");
    Arm();
    int32_t rc = cookieAccept(s, "http://www.example.test:8080/", kNow, kHeader);
    Disarm();
    ExpectWhole(s);
    // A failure keeps the cookies processed before it.
    if (rc == 0) {
      EXPECT_EQ(Names(s), "c=3 a=4 ");
    }
    cookieClose(s, nullptr);
    return rc;
  });
}

TEST_F(CookieNoMemory, ChooseSaveAndLoad) {
  CookieStore* s = nullptr;
  ASSERT_EQ(cookieInit(25, 0, kPath, nullptr, &s), 0);
  ASSERT_EQ(cookieAccept(s, "http://www.example.test:8080/", kNow, kHeader), 0);
  ASSERT_EQ(cookieAccept(s, "http://www.example.test:8080/x/y", kNow, "p=1; Port=\"8080\"; Max-Age=9"), 0);
  Sweep("choose", [&] {
    CookieHeaderNode* list = nullptr;
    Arm();
    int32_t rc = cookieGetForUrl(s, "http://www.example.test:8080/x/y", &list);
    Disarm();
    EXPECT_EQ(rc != 0, list == nullptr);
    cookieFreeHeaderList(s, list);
    ExpectWhole(s);
    return rc;
  });
  ASSERT_EQ(cookieSave(s, kPath), 0);
  const std::string saved = kivotest::ReadFile(dev.host("zCookie.dat"));
  ASSERT_FALSE(saved.empty());
  Sweep("save", [&] {
    kivotest::WriteFile(dev.host("zCookie.dat"), "old");
    Arm();
    int32_t rc = cookieSave(s, kPath);
    Disarm();
    std::string now = kivotest::ReadFile(dev.host("zCookie.dat"));
    EXPECT_TRUE(now == "old" || now == saved);
    EXPECT_FALSE(kivotest::PathExists(dev.host("zCookie.dat.tmp")));
    // The save never reports; tell the sweep whether it wrote.
    return rc == 0 && now == saved ? 0 : kCUtilsOutOfMemory;
  });
  kivotest::WriteFile(dev.host("zCookie.dat"), saved);
  cookieClose(s, nullptr);
  Sweep("load", [&] {
    CookieStore* t = nullptr;
    Arm();
    int32_t rc = cookieInit(25, 0, kPath, nullptr, &t);
    Disarm();
    if (rc != 0) {
      EXPECT_EQ(t, nullptr);
      return rc;
    }
    ExpectWhole(t);
    EXPECT_EQ(Names(t), "c=3 p=1 ");  // the session cookie was not saved
    cookieClose(t, nullptr);
    return rc;
  });
}
