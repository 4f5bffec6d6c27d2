// The history store in memory: groups, entries, visits, limits, titles and
// the visited-link test.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "history.h"
#include "plat/clock.h"

namespace {

constexpr uint32_t kStart = 1700000000;

// Keeps the low byte of each character, enough for the ASCII text used here. Null gives an empty
// string, which the trace in VisitedLinks needs for its cases without a page.
std::string Narrow(const char16_t* s) {
  std::string out;
  for (; s && *s; ++s) out += static_cast<char>(*s);
  return out;
}

class HistoryStoreTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The clock starts before the store opens, so visit times can be checked as exact offsets from
    // kStart.
    plat::VirtualClockStart(1000, kStart);
    ASSERT_EQ(histOpen(10, 25, nullptr, nullptr, &store), 0);
  }
  void TearDown() override {
    // The store is still null if the open in SetUp failed, and TearDown runs even then.
    if (store) histClose(store, nullptr);
    plat::VirtualClockStop();
  }
  // Swaps the store for an empty one with other limits. Pointers to groups or entries taken before
  // the call must not be used after it.
  void reopen(uint32_t groups, uint32_t entries) {
    histClose(store, nullptr);
    ASSERT_EQ(histOpen(groups, entries, nullptr, nullptr, &store), 0);
  }

  // The length leaves out the closing zero, so "q=1" is passed as 3 bytes. Without post data both
  // the pointer and the length are zero.
  int32_t add(const char16_t* url, const char* post = nullptr, const char16_t* title = nullptr) {
    HistoryVisitInfo info{url, reinterpret_cast<const uint8_t*>(post),
                          post ? static_cast<uint32_t>(std::string(post).size()) : 0, title};
    return histAdd(store, &info);
  }
  bool visited(const char16_t* url, const char* post = nullptr) {
    HistoryVisitInfo info{url, reinterpret_cast<const uint8_t*>(post),
                          post ? static_cast<uint32_t>(std::string(post).size()) : 0, nullptr};
    // Compares with 1 exactly, so an error code also reads as not visited. The null group leaves
    // the search open to the whole store.
    return histIsVisited(store, &info, nullptr) == 1;
  }
  // The clock advances in milliseconds; the ull factor makes the product 64 bits wide before it
  // can overflow.
  static void tick(uint32_t seconds) { plat::VirtualClockAdvance(seconds * 1000ull); }

  // "group: url url | group: url" in list and stored order.
  std::string layout() const {
    std::string out;
    for (const HistoryGroup* g = store->firstGroup; g; g = g->next) {
      if (!out.empty()) out += " | ";
      out += Narrow(g->name) + ":";
      // A group without entries still shows, as its name and a bare colon, which the clearing test
      // relies on.
      for (const HistoryEntry* e = g->firstEntry; e; e = e->next) out += " " + Narrow(e->url);
    }
    return out;
  }
  const HistoryGroup* group(const char* name) const {
    for (const HistoryGroup* g = store->firstGroup; g; g = g->next)
      if (Narrow(g->name) == name) return g;
    return nullptr;
  }

  HistoryStore* store = nullptr;
};

}  // namespace

// The cases show how a name is cut from a URL: port and user part go, and so does the first label
// when more than two are there. So a.b.example.test gives b.example.test, while example.test stays
// whole. A numeric address is kept in full, and a URL without a usable host falls into "Others".
TEST_F(HistoryStoreTest, GroupNames) {
  struct Case {
    const char16_t* url;
    const char* group;
  } cases[] = {
      {u"http://www.example.test/a", "example.test"},
      {u"http://mail.example.test/", "example.test"},
      {u"http://a.b.example.test", "b.example.test"},
      {u"http://example.test/", "example.test"},
      {u"http://localhost:8080/x", "localhost"},
      {u"http://10.1.2.3:8080/x", "10.1.2.3"},
      {u"http://user:pw@www.example.test/", "example.test"},
      {u"HTTP://WWW.Example.Test", "Example.Test"},
      {u"file://\\My Documents\\a.html", "Others"},
      {u"filesystem.example.test/x", "Others"},  // begins with "file"
      {u"http:///nohost", "Others"},
      {u"", "Others"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Narrow(c.url));
    char16_t* name = nullptr;
    ASSERT_EQ(histGroupName(nullptr, c.url, &name), 0);
    EXPECT_EQ(Narrow(name), c.group);
    // The name belongs to the caller and goes back through the same null memory context it was
    // asked for with.
    zdi_CUtilsMemFree(nullptr, name);
  }
}

// One host written in two cases is one group, and each of its pages a visited link of itself.
TEST_F(HistoryStoreTest, HostCaseIsOneGroup) {
  ASSERT_EQ(add(u"http://www.example.test/a"), 0);
  ASSERT_EQ(add(u"HTTP://WWW.EXAMPLE.TEST/b"), 0);
  // The group keeps the name from its first page, and the second page keeps its URL as written.
  EXPECT_EQ(layout(), "example.test: http://www.example.test/a HTTP://WWW.EXAMPLE.TEST/b");
  EXPECT_EQ(histIsLinkVisited(nullptr, u"HTTP://WWW.EXAMPLE.TEST/b", nullptr, store), 0);
  EXPECT_EQ(histIsLinkVisited(nullptr, u"http://www.example.test/a", nullptr, store), 0);
}

TEST_F(HistoryStoreTest, VisitsAndPostData) {
  ASSERT_EQ(add(u"http://www.example.test/a"), 0);
  tick(5);
  ASSERT_EQ(add(u"http://other.test/"), 0);
  tick(5);
  ASSERT_EQ(add(u"http://www.example.test/a"), 0);
  // The second visit to page a adds no entry and does not move its group: other.test, created
  // later, stays in front.
  EXPECT_EQ(layout(), "other.test: http://other.test/ | example.test: http://www.example.test/a");
  const HistoryEntry* e = group("example.test")->firstEntry;
  EXPECT_EQ(e->visitCount, 2u);
  // Visits are stored oldest first. The two ticks of 5 seconds put the second one at kStart + 10,
  // and that newest time is also copied to the entry and its group.
  EXPECT_EQ(e->visits->time, kStart);
  EXPECT_EQ(e->visits->next->time, kStart + 10);
  EXPECT_EQ(e->lastVisit, kStart + 10);
  EXPECT_EQ(group("example.test")->lastVisit, kStart + 10);
  EXPECT_EQ(store->changed, 1);

  // Post data makes a page of its own; equal data is the same page.
  ASSERT_EQ(add(u"http://www.example.test/a", "q=1"), 0);
  ASSERT_EQ(add(u"http://www.example.test/a", "q=2"), 0);
  ASSERT_EQ(add(u"http://www.example.test/a", "q=1"), 0);
  ASSERT_EQ(add(u"http://www.example.test/A"), 0);
  // The four are /a without post data, /a with q=1, /a with q=2, and /A, since the path is
  // compared with its case. The second q=1 is only another visit.
  EXPECT_EQ(group("example.test")->entryCount, 4u);
  EXPECT_TRUE(visited(u"http://www.example.test/a", "q=2"));
  EXPECT_FALSE(visited(u"http://www.example.test/a", "q=3"));
  // "q=" is the beginning of stored data but not equal to it, so a match needs the full length.
  EXPECT_FALSE(visited(u"http://www.example.test/a", "q="));
  EXPECT_FALSE(visited(u"http://www.example.test/b"));
  HistoryVisitInfo info{u"http://other.test/", nullptr, 0, nullptr};
  // Naming a group confines the search to it: the same page is found in its own group and missed
  // in the other.
  EXPECT_EQ(histIsVisited(store, &info, group("other.test")), 1);
  EXPECT_EQ(histIsVisited(store, &info, group("example.test")), 0);
  EXPECT_EQ(histAdd(store, nullptr), -0xA0C07);
}

TEST_F(HistoryStoreTest, FullGroupAndFullStoreDropTheOldest) {
  // Fills the group to its limit of 25 with paths a/00 to y/24, one second apart, so that each
  // page has its own age.
  for (int i = 0; i < 25; ++i) {
    ASSERT_EQ(add((u"http://www.example.test/" + std::u16string(1, u'a' + i % 26) + u"/" +
                   std::u16string(1, u'0' + i / 10) + std::u16string(1, u'0' + i % 10))
                      .c_str()),
              0);
    tick(1);
  }
  // A new visit of the first page makes the second the oldest.
  ASSERT_EQ(add(u"http://www.example.test/a/00"), 0);
  tick(1);
  // This is page 26, so one has to go. Page a/00 was seen again at kStart + 25, which leaves b/01,
  // last seen at kStart + 1, as the oldest.
  ASSERT_EQ(add(u"http://www.example.test/new"), 0);
  const HistoryGroup* g = group("example.test");
  EXPECT_EQ(g->entryCount, 25u);
  EXPECT_FALSE(visited(u"http://www.example.test/b/01"));
  EXPECT_TRUE(visited(u"http://www.example.test/a/00"));
  EXPECT_TRUE(visited(u"http://www.example.test/new"));

  // Ten groups; the one visited longest ago goes with its entries.
  for (int i = 0; i < 9; ++i) {
    // Nine more groups beside example.test make ten, the limit. The first, site0.test, is visited
    // at kStart + 27 and the last at kStart + 35.
    tick(1);
    ASSERT_EQ(add((u"http://site" + std::u16string(1, u'0' + i) + u".test/").c_str()), 0);
  }
  EXPECT_EQ(store->groupCount, 10);
  tick(1);
  ASSERT_EQ(add(u"http://www.example.test/again"), 0);  // example.test is no longer the oldest
  tick(1);
  // The eleventh group pushes out site0.test. Age goes by the last visit and not by creation, or
  // else example.test, the first one made, would have gone.
  ASSERT_EQ(add(u"http://eleventh.test/"), 0);
  EXPECT_EQ(store->groupCount, 10);
  EXPECT_EQ(group("site0.test"), nullptr);
  EXPECT_NE(group("example.test"), nullptr);
  // A new group is put at the head of the list.
  EXPECT_EQ(Narrow(store->firstGroup->name), "eleventh.test");
}

TEST_F(HistoryStoreTest, GroupingOff) {
  // A group limit of 0 turns grouping off: all pages share the one group "Others", and the entry
  // limit of 3 then holds for the whole store.
  reopen(0, 3);
  ASSERT_EQ(add(u"http://a.test/"), 0);
  tick(1);
  ASSERT_EQ(add(u"file://\\x.html"), 0);
  tick(1);
  ASSERT_EQ(add(u"http://www.b.example.test/"), 0);
  tick(1);
  ASSERT_EQ(add(u"http://c.test/"), 0);
  // The fourth page pushed out a.test, the oldest; the rest stay in the order they were added.
  EXPECT_EQ(layout(), "Others: file://\\x.html http://www.b.example.test/ http://c.test/");
  EXPECT_EQ(store->groupCount, 1);
  // The single group cannot be removed in this mode; the call reports that with a status of its
  // own.
  EXPECT_EQ(histRemoveGroup(store, store->firstGroup), kHistGroupingOff);
  EXPECT_EQ(histIsLinkVisited(u"http://c.test/index", u"/", nullptr, store), 0);
  EXPECT_EQ(histSetTitle(store, u"http://c.test/", u"C"), 0);
  EXPECT_EQ(Narrow(store->firstGroup->firstEntry->next->next->title), "C");
}

TEST_F(HistoryStoreTest, TitlesClearingAndViewLinks) {
  ASSERT_EQ(add(u"http://www.example.test/p", "x=1", u"Old"), 0);
  ASSERT_EQ(add(u"http://www.example.test/q"), 0);
  const bool changedBefore = store->changed;
  // Cleared by hand to show that a new title alone does not mark the store as changed. The old
  // value is put back afterwards.
  store->changed = 0;
  // No post data can be given here, yet the page stored with "x=1" is found: titles are matched by
  // URL alone.
  EXPECT_EQ(histSetTitle(store, u"http://www.example.test/p", u"New"), 0);
  EXPECT_EQ(Narrow(group("example.test")->firstEntry->title), "New");
  EXPECT_EQ(store->changed, 0);
  store->changed = changedBefore;
  // A null title removes the stored one.
  EXPECT_EQ(histSetTitle(store, u"http://www.example.test/p", nullptr), 0);
  EXPECT_EQ(group("example.test")->firstEntry->title, nullptr);
  // A URL of an unknown group is looked for in the last group.
  ASSERT_EQ(add(u"http://first.test/"), 0);
  // first.test is now at the head and example.test is last. No stored page has this URL, and the
  // call still gives 0.
  EXPECT_EQ(histSetTitle(store, u"http://nowhere.test/q", u"T"), 0);
  EXPECT_EQ(histSetTitle(store, u"http://www.example.test/q", u"Q"), 0);
  EXPECT_EQ(Narrow(group("example.test")->firstEntry->next->title), "Q");

  // histGetGroups sets the viewLink fields of groups and entries; here they are expected to follow
  // the stored order.
  HistoryGroup* first = histGetGroups(store);
  ASSERT_EQ(first, store->firstGroup);
  EXPECT_EQ(first->viewLink, first->next);
  EXPECT_EQ(first->next->firstEntry->viewLink, first->next->firstEntry->next);

  HistoryGroup* ex = store->firstGroup->next;
  // Clearing one group drops its pages but leaves the group in the list, while removal takes the
  // group out as well.
  EXPECT_EQ(histClear(store, ex), 0);
  EXPECT_EQ(layout(), "first.test: http://first.test/ | example.test:");
  EXPECT_EQ(histRemoveGroup(store, ex), 0);
  EXPECT_EQ(histRemoveGroup(store, ex), kHistGroupNotFound);
  // With null in place of a group the whole store is emptied, and it must still take new pages
  // afterwards.
  EXPECT_EQ(histClear(store, nullptr), 0);
  EXPECT_EQ(store->groupCount, 0);
  EXPECT_EQ(store->firstGroup, nullptr);
  ASSERT_EQ(add(u"http://after.test/"), 0);
  EXPECT_EQ(store->groupCount, 1);
}

TEST_F(HistoryStoreTest, VisitedLinks) {
  // These count as visited. The page p.html is stored with and without its fragment because a
  // fragment is part of the stored URL: "#frag" is found, while "#other" is not, although the page
  // itself was visited.
  for (const char16_t* url :
       {u"http://host.example.test/dir/q.html", u"http://host.example.test/x.html",
        u"http://host.example.test/dir/p.html?x=1", u"http://host.example.test/dir/p.html?x=1#frag",
        u"http://host.example.test/a%20b.html", u"http://other.example.test/dir/z.html",
        u"https://cdn.test/s.css", u"http://host.example.test/", u"file://\\My Documents\\a b.html",
        u"file:///My Documents/c d.html"})
    ASSERT_EQ(add(url), 0);
  // The host has a capital letter on purpose: hosts match in either case, but Q.html does not
  // match q.html. Fragments match in either case too.
  const char16_t* page = u"http://Host.Example.test/dir/p.html?x=1";
  // Some results need working out. "../../x.html" climbs above the root and stops there, giving
  // /x.html. "//cdn.test/s.css" takes http from the page, while only the https address was
  // visited. "/a b.html" matches because its space becomes %20. "z.html" was visited on another
  // host of the same group, which is not enough. An empty or blank link means the page itself.
  struct Case {
    const char16_t* page;
    const char16_t* link;
    // 0 means visited.
    int32_t result;
  } cases[] = {
      {page, u"q.html", 0},
      {page, u"./q.html", 0},
      {page, u"../x.html", 0},
      {page, u"sub/../q.html", 0},
      {page, u"sub/.././q.html", 0},
      {page, u"../../x.html", 0},
      {page, u"Q.html", kHistLinkNotVisited},
      {page, u"z.html", kHistLinkNotVisited},
      {page, u"#frag", 0},
      {page, u"#FRAG", 0},
      {page, u"#other", kHistLinkNotVisited},
      {page, u"?x=1#frag", 0},
      {page, u"?x=2", kHistLinkNotVisited},
      {page, u"", 0},
      {page, u"   ", 0},
      {page, u"/x.html", 0},
      {page, u"/X.html", kHistLinkNotVisited},
      {page, u"/a b.html", 0},
      {page, u"//other.example.test/dir/z.html", 0},
      {page, u"//cdn.test/s.css", kHistLinkNotVisited},
      {page, u"HTTP://HOST.EXAMPLE.TEST/dir/q.html", 0},
      {page, u"https://cdn.test/s.css", 0},
      {page, u"https://cdn.test/other.css", kHistLinkNotVisited},
      {page, u"http://unknown.test/", kHistLinkNotVisited},
      {page, u"mailto:someone@host.example.test", kHistLinkNotVisited},
      {page, u"javascript:q.html", kHistLinkNotVisited},
      {nullptr, u"http://host.example.test/x.html", 0},
      {nullptr, u"q.html", kHistLinkNotVisited},
      {u"http://host.example.test", u"x.html", 0},
      {u"http://host.example.test/dir/", u"q.html", 0},
      // A local file's address keeps its spaces: the page is a visited link of itself.
      {nullptr, u"file://\\My Documents\\a b.html", 0},
      {u"file:///My Documents/index.html", u"c d.html", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Narrow(c.page) + " + " + Narrow(c.link));
    EXPECT_EQ(histIsLinkVisited(c.page, c.link, nullptr, store), c.result);
  }
}
