// The cookie file: its bytes, loading it back, damaged files, and saves
// cut off by a crash or a failing write.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "cookie.h"
#include "plat/clock.h"
#include "plat/file.h"
#include "testsupport.h"

namespace {

// Both the fixed expiry words in the records and the clock set in SetUp derive from this second:
// kNow + 3600 is 0x6553FF10 and kNow + 60 is 0x6553F13C, so changing it means changing the records
// too.
constexpr uint32_t kNow = 1700000000;  // 0x6553F100
constexpr const char16_t* kPath = u"\\zCookie.dat";

// Builds the four bytes with shifts, lowest byte first, so the expected file doesn't depend on the
// host's byte order: 0x6553FF10 becomes 10 FF 53 65.
std::string Le32(uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(v >> (8 * i));
  return s;
}

// id=42 for .example.test, with a comment, a comment URL and two ports.
const std::string kRecordA = Le32(2) + Le32(2) + Le32(13) + Le32(5) + Le32(2) + Le32(21) + Le32(2) +
                             Le32(0x6553FF10) + Le32(1) + std::string("\0\0\0\0", 4) + Le32(0) +
                             "id" "42" ".example.test" "/shop" "hi" "http://example.test/c" +
                             Le32(80) + Le32(8080);
// tok=abc, secure, host-only for www.example.test.
const std::string kRecordB = Le32(3) + Le32(3) + Le32(16) + Le32(1) + Le32(0) + Le32(0) + Le32(0) +
                             Le32(0x6553F13C) + Le32(1) + std::string("\x01\0\0\0", 4) + Le32(0) +
                             "tok" "abc" "www.example.test" "/";

class CookieFileTest : public ::testing::Test {
protected:
  void SetUp() override { plat::VirtualClockStart(1000, kNow); }
  // The fault is switched off here because a test can end with one still armed, which would
  // otherwise hit the file operations of the next test.
  void TearDown() override {
    plat::SetFileFault(plat::FileFault::Off, 0);
    plat::VirtualClockStop();
  }

  std::string file() const { return kivotest::ReadFile(dev.host("zCookie.dat")); }
  bool tempLeft() const { return kivotest::PathExists(dev.host("zCookie.dat.tmp")); }

  // Domain is given without a leading dot, yet the store keeps ".example.test", which is why
  // record A has a domain length of 13. A failed ASSERT leaves only this helper, not the calling
  // test.
  static void AcceptA(CookieStore* s) {
    ASSERT_EQ(cookieAccept(s, "http://www.example.test:8080/shop/cart", kNow,
                           "id=42; Max-Age=3600; Path=/shop; Domain=example.test; Comment=hi; "
                           "CommentURL=\"http://example.test/c\"; Port=\"80,8080\""),
              0);
  }
  static void AcceptB(CookieStore* s) {
    ASSERT_EQ(cookieAccept(s, "https://www.example.test/", kNow, "tok=abc; Max-Age=60; Secure; Version=1"), 0);
  }
  static std::vector<std::string> Names(const CookieStore* s) {
    std::vector<std::string> out;
    for (const Cookie* c = s->first; c; c = c->next) out.push_back(c->name);
    return out;
  }
  // Opens a fresh store on the file and lists what it loaded, in list order. The open must succeed
  // even for a damaged file, and "(no store)" keeps a failed open distinct from an empty store.
  std::vector<std::string> loadNames() {
    CookieStore* s = nullptr;
    EXPECT_EQ(cookieInit(25, 0, kPath, nullptr, &s), 0);
    if (!s) return {"(no store)"};
    std::vector<std::string> out = Names(s);
    cookieClose(s, nullptr);
    return out;
  }

  kivotest::TempDevice dev;
};

// Runs the body in a child process and gives its exit code.
template <typename F>
int InChild(F body) {
  // The child works on a copy of the memory, so a fault armed or a store opened there never
  // reaches the parent; only the files and the exit code do. Leaving through _exit keeps the child
  // from running the rest of the tests.
  pid_t pid = ::fork();
  if (pid == 0) {
    body();
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // Death by a signal gives -1, which no caller can mistake for a finished or deliberately killed
  // save.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

TEST_F(CookieFileTest, SavedBytesAndLoadingThemBack) {
  CookieStore* s = nullptr;
  ASSERT_EQ(cookieInit(25, 0, kPath, nullptr, &s), 0);
  AcceptA(s);
  // No Max-Age makes this a session cookie, and the next one has Discard, which outweighs its
  // Max-Age=100. Both stay in the list but must not reach the file.
  ASSERT_EQ(cookieAccept(s, "http://www.example.test/", kNow, "sess=1; Path=/"), 0);
  ASSERT_EQ(cookieAccept(s, "http://www.example.test/", kNow, "d=1; Max-Age=100; Discard; Path=/"), 0);
  AcceptB(s);
  ASSERT_EQ(Names(s), (std::vector<std::string>{"id", "sess", "d", "tok"}));
  EXPECT_EQ(cookieClose(s, kPath), 0);
  ASSERT_EQ(file(), kRecordA + kRecordB);
  EXPECT_FALSE(tempLeft());

  ASSERT_EQ(cookieInit(25, 0, kPath, nullptr, &s), 0);
  ASSERT_EQ(Names(s), (std::vector<std::string>{"id", "tok"}));
  const Cookie* a = s->first;
  EXPECT_STREQ(a->domain, ".example.test");
  EXPECT_STREQ(a->path, "/shop");
  EXPECT_STREQ(a->comment, "hi");
  EXPECT_STREQ(a->commentUrl, "http://example.test/c");
  ASSERT_TRUE(a->ports && a->ports->next);
  EXPECT_EQ(a->ports->port, 80u);
  EXPECT_EQ(a->ports->next->port, 8080u);
  EXPECT_EQ(a->expiry, static_cast<int32_t>(kNow + 3600));
  const Cookie* b = a->next;
  EXPECT_EQ(b->secure, 1);
  EXPECT_EQ(b->comment, nullptr);
  EXPECT_EQ(b->ports, nullptr);
  // The two cookies have different domain strings, so each domain has its own count of 1.
  ASSERT_NE(s->firstDomain, nullptr);
  EXPECT_EQ(s->firstDomain->count, 1u);

  // What was loaded works as what was accepted, and saves the same bytes.
  CookieHeaderNode* list = nullptr;
  // One URL has to satisfy both cookies: https for the secure tok, port 8080 for the port list of
  // id, and a path below both "/shop" and "/".
  ASSERT_EQ(cookieGetForUrl(s, "https://www.example.test:8080/shop/x", &list), 0);
  ASSERT_TRUE(list && list->next);
  EXPECT_STREQ(list->text, "$Version=1; id=42; $Path=/shop; $Domain=.example.test; $Ports=\"80,8080\"");
  EXPECT_STREQ(list->next->text, "$Version=1; tok=abc; $Path=/; $Domain=www.example.test");
  cookieFreeHeaderList(s, list);
  // Emptying the file first proves that the bytes checked below come from this save.
  kivotest::WriteFile(dev.host("zCookie.dat"), "");
  EXPECT_EQ(cookieSave(s, kPath), 0);
  std::string selected = kRecordA;  // marks are saved as they stand
  // Ten four-byte words precede the mark, hence offset 40; choosing the cookies for the URL above
  // has set it.
  selected.replace(40, 4, Le32(kCookieMarkSelected));
  EXPECT_EQ(file().substr(0, kRecordA.size()), selected);
  cookieClose(s, nullptr);

  // Expired cookies are not written; an empty store writes an empty file.
  plat::VirtualClockAdvance(61 * 1000);
  // The clock stands at kNow + 61, one second past the expiry of tok, while id still has most of
  // its hour.
  ASSERT_EQ(cookieInit(25, 0, kPath, nullptr, &s), 0);
  EXPECT_EQ(cookieClose(s, kPath), 0);
  EXPECT_EQ(file().size(), kRecordA.size());
  plat::VirtualClockAdvance(3600 * 1000);
  ASSERT_EQ(cookieInit(25, 0, kPath, nullptr, &s), 0);
  EXPECT_EQ(cookieClose(s, kPath), 0);
  EXPECT_EQ(file(), "");
}

// A file is taken whole or not at all. Record A is 97 bytes and both are 164, so a cut at 98 to
// 163 loses id as well, although its record is complete.
TEST_F(CookieFileTest, CutAtEveryOffset) {
  const std::string full = kRecordA + kRecordB;
  for (size_t cut = 0; cut <= full.size(); ++cut) {
    SCOPED_TRACE(cut);
    kivotest::WriteFile(dev.host("zCookie.dat"), full.substr(0, cut));
    std::vector<std::string> want;
    if (cut == kRecordA.size()) want = {"id"};
    if (cut == full.size()) want = {"id", "tok"};
    EXPECT_EQ(loadNames(), want);
  }
}

TEST_F(CookieFileTest, DamagedRecords) {
  auto withField = [](size_t offset, uint32_t value) {
    std::string r = kRecordB;
    r.replace(offset, 4, Le32(value));
    return r;
  };
  std::string nulInName = kRecordB;
  // The strings start at offset 44, after eleven words, so this is the "t" of "tok"; offset 48
  // below is the "b" of "abc".
  nulInName[44] = '\0';
  std::string crInValue = kRecordB;
  crInValue[48] = '\r';
  // The large values probe the size arithmetic. With a domain length of 0xFFFFFFF0 the record's
  // size wraps to 35 in 32 bits, which would seem to fit, and 0x40000000 ports of four bytes wrap
  // to 0.
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"name length past the end", withField(0, 0xFFFFFFFFu)},
      {"value length past the end", withField(4, 0x7FFFFFFFu)},
      {"lengths that wrap in 32 bits", withField(8, 0xFFFFFFF0u)},
      {"port count past the end", withField(24, 0x40000000u)},
      {"empty name", withField(0, 0) + "x"},
      {"empty path", withField(12, 0)},
      {"zero inside the name", nulInName},
      {"line break inside the value", crInValue},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The good record comes first, so an empty result shows that one bad record rejects the entire
    // file.
    kivotest::WriteFile(dev.host("zCookie.dat"), kRecordA + c.bytes);
    EXPECT_EQ(loadNames(), std::vector<std::string>{});
  }
  // A missing file is no error worth failing the store for.
  ::unlink(dev.host("zCookie.dat").c_str());
  EXPECT_EQ(loadNames(), std::vector<std::string>{});
  CookieStore* s = nullptr;
  // Opening without a path loads nothing, so the explicit load can show the status that cookieInit
  // hides for a missing file.
  ASSERT_EQ(cookieInit(25, 0, nullptr, nullptr, &s), 0);
  EXPECT_EQ(cookieLoad(s, kPath), -0xA0507);
  cookieClose(s, nullptr);
}

TEST_F(CookieFileTest, KilledSaveLeavesTheOldOrTheNewFile) {
  const std::string before = kRecordA, after = kRecordA + kRecordB;
  bool sawOld = false;
  int code = 0;
  uint32_t nth = 1;
  for (; nth < 50; ++nth) {
    kivotest::WriteFile(dev.host("zCookie.dat"), before);
    code = InChild([&] {
      CookieStore* s = nullptr;
      if (cookieInit(25, 0, kPath, nullptr, &s) != 0) ::_exit(2);
      AcceptB(s);
      // Armed only after the open and the accept, so that nth counts the operations of the save
      // alone.
      plat::SetFileFault(plat::FileFault::Kill, nth);
      cookieSave(s, kPath);
    });
    SCOPED_TRACE(nth);
    ASSERT_TRUE(code == plat::kFileFaultExitCode || code == 0) << code;
    std::string now = file();
    ASSERT_TRUE(now == before || now == after);
    sawOld = sawOld || now == before;
    std::vector<std::string> want = {"id"};
    if (now == after) want.push_back("tok");
    // This load has to come before the check for the temporary, since it is the open that removes
    // it.
    EXPECT_EQ(loadNames(), want);
    EXPECT_FALSE(tempLeft());  // the next open deletes what the crash left
    // Exit code 0 means the save finished before reaching its nth operation, so every kill point
    // has been tried.
    if (code == 0) break;
  }
  EXPECT_EQ(code, 0);
  // At least one kill must have struck before the replace, or the loop would have proved nothing
  // about the old file.
  EXPECT_TRUE(sawOld);
  EXPECT_EQ(file(), after);
  EXPECT_GE(nth, 4u);  // two records, the sync and the replace
}

TEST_F(CookieFileTest, FailedSaveKeepsTheOldFile) {
  const std::string before = kRecordA;
  CookieStore* s = nullptr;
  kivotest::WriteFile(dev.host("zCookie.dat"), before);
  ASSERT_EQ(cookieInit(25, 0, kPath, nullptr, &s), 0);
  AcceptB(s);
  // The same store is saved again after each failure, so a failed save must also leave the cookies
  // in memory intact.
  for (uint32_t nth = 1;; ++nth) {
    SCOPED_TRACE(nth);
    plat::SetFileFault(plat::FileFault::Fail, nth);
    EXPECT_EQ(cookieSave(s, kPath), 0);  // the cookie save never reports failure
    // Here the process lives on, so the save itself has to delete its temporary, without waiting
    // for the next open.
    EXPECT_FALSE(tempLeft());
    // Fewer operations than nth means the fault never fired: a save of four operations gets
    // through at nth = 5.
    if (plat::FileFaultCount() < nth) {
      EXPECT_EQ(file(), kRecordA + kRecordB);
      break;
    }
    EXPECT_EQ(file(), before);
    ASSERT_LT(nth, 50u);
  }
  cookieClose(s, nullptr);
  // A leftover temporary of a crash is deleted at open and never loaded.
  kivotest::WriteFile(dev.host("zCookie.dat.tmp"), "junk");
  EXPECT_EQ(loadNames(), (std::vector<std::string>{"id", "tok"}));
  EXPECT_FALSE(tempLeft());
}
