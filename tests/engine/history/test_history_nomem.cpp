// Out of memory at every allocation of the history store's operations: each
// call gives 0 or the out-of-memory status, the store stays whole (every
// count follows its list), and LeakSanitizer shows that nothing half-made
// stays behind.
//
// This executable replaces calloc, through which the pools and the heap side
// of the allocator get their memory.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "history.h"
#include "plat/clock.h"
#include "testsupport.h"
#include "failing_calloc.h"

namespace {

// Index, counted from 0, of the calloc call that is to fail. Disarm puts it back to -1, which
// stands for no planned failure.
int& failAt = kivo_test::gCallocFailAt;
int& callsSeen = kivo_test::gCallocCalls;

}  // namespace

namespace {

constexpr uint32_t kNow = 1700000000;
constexpr const char16_t* kPath = u"\\zHistory.dat";

// Kept at file level because Arm reads it from inside the operation, which Sweep calls without
// arguments.
int sweepK = 0;
bool reached = false;

void Arm() {
  failAt = sweepK;
  callsSeen = 0;
}
// Tells whether the planned failure really came up. With failAt 3, callsSeen must be at least 4; a
// count of 3 means that calls 0 to 2 were made and the operation ended before the failing one.
void Disarm() {
  reached = failAt >= 0 && callsSeen > failAt;
  failAt = -1;
}

// Runs the operation again and again, failing one allocation later each time, until a round ends
// before its failing call. That round had all its memory, so it must give 0. The operation has to
// call Arm and Disarm itself, around just the part under test, and turn other good results into 0.
void Sweep(const char* what, const std::function<int32_t()>& op) {
  for (sweepK = 0; sweepK < 2000; ++sweepK) {
    // Cleared here too, since an operation may return before Disarm, as "add" does with -1 when
    // histOpen fails. That round then counts as not reached and its -1 is reported.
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

// Every count follows its list; "group: url(visits) ..." of the store.
std::string Whole(const HistoryStore* s) {
  std::string out;
  int32_t groups = 0;
  for (const HistoryGroup* g = s->firstGroup; g; g = g->next) {
    ++groups;
    EXPECT_TRUE(g->name && g->name[0]);
    uint32_t entries = 0;
    out += "|";
    for (const char16_t* c = g->name; *c; ++c) out += static_cast<char>(*c);
    for (const HistoryEntry* e = g->firstEntry; e; e = e->next) {
      ++entries;
      EXPECT_TRUE(e->url);
      uint32_t visits = 0;
      for (const HistoryVisit* v = e->visits; v; v = v->next) ++visits;
      EXPECT_EQ(visits, e->visitCount);
      // Only the number of visits is written, so a group with pages of three visits and one visit
      // reads "|example.test 3 1".
      out += " " + std::to_string(visits);
    }
    EXPECT_EQ(entries, g->entryCount);
  }
  EXPECT_EQ(groups, s->groupCount);
  return out;
}

// The length is fixed at 3, so post data passed here must be three bytes long, like "a=1".
int32_t Add(HistoryStore* s, const char16_t* url, const char* post, const char16_t* title) {
  HistoryVisitInfo info{url, reinterpret_cast<const uint8_t*>(post), post ? 3u : 0u, title};
  return histAdd(s, &info);
}

void Fill(HistoryStore* s) {
  ASSERT_EQ(Add(s, u"http://www.example.test/a", "a=1", u"A"), 0);
  ASSERT_EQ(Add(s, u"http://www.example.test/a", "a=1", nullptr), 0);
  ASSERT_EQ(Add(s, u"http://10.0.0.1/", nullptr, nullptr), 0);
}

class HistoryNoMemory : public ::testing::Test {
protected:
  void SetUp() override { plat::VirtualClockStart(1000, kNow); }
  void TearDown() override { plat::VirtualClockStop(); }
  kivotest::TempDevice dev;
};

}  // namespace

TEST_F(HistoryNoMemory, AddTitleAndLinks) {
  Sweep("add", [] {
    HistoryStore* s = nullptr;
    // A fresh store for each round, because the adds change it. The limits of 2 and 2 make the
    // third add below push a group out.
    if (histOpen(2, 2, nullptr, nullptr, &s) != 0) return -1;
    Fill(s);
    Arm();
    int32_t rc = Add(s, u"http://www.example.test/b", "b=2", u"B");  // a new entry
    if (rc == 0) rc = Add(s, u"http://www.example.test/a", "a=1", nullptr);  // a new visit
    if (rc == 0) rc = Add(s, u"http://third.test/", nullptr, u"T");  // a new group past the limit
    Disarm();
    std::string whole = Whole(s);
    if (rc == 0) {
      EXPECT_EQ(whole, "|third.test 1|example.test 3 1");
    }
    histClose(s, nullptr);
    return rc;
  });
  HistoryStore* s = nullptr;
  ASSERT_EQ(histOpen(10, 25, nullptr, nullptr, &s), 0);
  Fill(s);
  // Titles and links can share one store across rounds, so a call that failed must leave it fit
  // for the next one.
  Sweep("title", [&] {
    Arm();
    int32_t rc = histSetTitle(s, u"http://www.example.test/a", u"New title");
    Disarm();
    return rc;
  });
  Sweep("link", [&] {
    Arm();
    int32_t rc = histIsLinkVisited(u"http://www.example.test/x/y", u"../a", nullptr, s);
    Disarm();
    // Only the memory behaviour matters here, so "not visited" counts as success just like 0.
    return rc == kHistLinkNotVisited ? 0 : rc;
  });
  histClose(s, nullptr);
}

TEST_F(HistoryNoMemory, SaveAndLoad) {
  HistoryStore* s = nullptr;
  ASSERT_EQ(histOpen(10, 25, nullptr, nullptr, &s), 0);
  Fill(s);
  ASSERT_EQ(histSave(s, kPath), 0);
  const std::string saved = kivotest::ReadFile(dev.host("zHistory.dat"));
  Sweep("save", [&] {
    // Known old content shows whether a failed save left the previous file alone. A good save must
    // give the same bytes as the one made with full memory.
    kivotest::WriteFile(dev.host("zHistory.dat"), "old");
    Arm();
    int32_t rc = histSave(s, kPath);
    Disarm();
    EXPECT_EQ(kivotest::ReadFile(dev.host("zHistory.dat")), rc == 0 ? saved : "old");
    EXPECT_FALSE(kivotest::PathExists(dev.host("zHistory.dat.tmp")));
    return rc;
  });
  const std::string whole = Whole(s);
  histClose(s, nullptr);
  // Puts the reference bytes in place for the load rounds, whatever the save rounds left there.
  kivotest::WriteFile(dev.host("zHistory.dat"), saved);
  Sweep("load", [&] {
    HistoryStore* t = nullptr;
    Arm();
    int32_t rc = histOpen(10, 25, kPath, nullptr, &t);
    Disarm();
    if (rc != 0) {
      // A failed open hands out no store, so there is nothing to close on this path.
      EXPECT_EQ(t, nullptr);
      EXPECT_EQ(kivotest::ReadFile(dev.host("zHistory.dat")), saved);  // never deleted for want of memory
      return rc;
    }
    EXPECT_EQ(Whole(t), whole);
    histClose(t, nullptr);
    return rc;
  });
}
