// The navigation history list: pushes at capacity, going back and then to
// a new page, view states, moves and steps, eviction by access time with a
// clock set back, the page states it releases, and the same-host filter.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "de_navlist.h"
#include "de_status.h"
#include "de_test_context.h"
#include "plat/clock.h"

namespace {

// A fixed wall time, so the access times that decide on eviction do not depend on the host's
// clock.
constexpr int64_t kStart = 1700000000;

// Holds a list of capacity 15 under a virtual clock. Page states are only addresses of local
// variables: the release routine records them in order and frees nothing.
class DeNavListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The clock starts before the list is created, so that the list does not see the host's time
    // at any point.
    plat::VirtualClockStart(0, kStart);
    ASSERT_EQ(deNavListCreate(15, &DeNavListTest::release, this, nullptr, &list_), 0);
  }
  void TearDown() override {
    // Destroying the list may call release() on this object, which is still whole here. The clock
    // is stopped after that.
    deNavListDestroy(list_);
    plat::VirtualClockStop();
  }
  static void release(void* self, void* state) {
    static_cast<DeNavListTest*>(self)->released_.push_back(state);
  }
  // Works on a local copy because the request needs writable text. The copy is gone when this
  // returns, so the list has to keep its own.
  void push(const std::u16string& url) {
    std::u16string copy = url;
    DeNavRequest r{copy.data(), nullptr, 0};
    ASSERT_EQ(deNavListPush(list_, &r), 0);
    // Gives each push an access time of its own; with equal times the oldest entry would not be
    // determined.
    plat::VirtualClockAdvance(1000);
  }
  std::vector<std::u16string> urls() {
    std::vector<std::u16string> out;
    for (DeNavEntry* e = list_->first; e != nullptr; e = e->next) out.emplace_back(e->url);
    return out;
  }
  std::u16string current() { return list_->current ? list_->current->url : u"<none>"; }
  // page(0) ends in A, page(15) in P and page(16) in Q.
  static std::u16string page(int i) { return u"http://h.test/" + std::u16string(1, u'A' + i); }

  DeNavList* list_ = nullptr;
  std::vector<void*> released_;
};

TEST_F(DeNavListTest, SixteenPushesAtCapacityFifteenDropTheFirst) {
  for (int i = 0; i < 16; ++i) push(page(i));
  // The sixteenth push finds 15 entries, and page(0), with the earliest access time, makes room.
  EXPECT_EQ(list_->count, 15u);
  std::vector<std::u16string> expected;
  for (int i = 1; i < 16; ++i) expected.push_back(page(i));
  EXPECT_EQ(urls(), expected);
  EXPECT_EQ(current(), page(15));
  EXPECT_EQ(deNavListHasNext(list_), 0);
  EXPECT_EQ(deNavListHasPrevious(list_), 1);
}

TEST_F(DeNavListTest, BackTwiceThenANewPageDropsTheForwardEntries) {
  for (int i = 0; i < 15; ++i) push(page(i));
  ASSERT_EQ(deNavListMove(list_, kDeNavMoveBack, 0), 0);
  ASSERT_EQ(deNavListMove(list_, kDeNavMoveBack, 0), 0);
  // From page(14) two steps back lead to page(12); page(13) and page(14) are now ahead.
  EXPECT_EQ(current(), page(12));
  EXPECT_EQ(deNavListHasNext(list_), 1);
  push(u"http://h.test/new");
  // The push first drops the two forward entries, 15 - 2 = 13, and then adds one. The list is
  // below capacity by then, so no eviction takes place.
  EXPECT_EQ(list_->count, 14u);
  std::vector<std::u16string> expected;
  for (int i = 0; i <= 12; ++i) expected.push_back(page(i));
  expected.push_back(u"http://h.test/new");
  EXPECT_EQ(urls(), expected);  // nothing old evicted
  EXPECT_EQ(deNavListHasNext(list_), 0);
}

TEST_F(DeNavListTest, AnEmptyListAnswersWithoutEntries) {
  DeNavRequest r{};
  DeNavViewState view{};
  EXPECT_EQ(deNavListHasPrevious(list_), 0);
  EXPECT_EQ(deNavListHasNext(list_), 0);
  EXPECT_EQ(deNavListGetPrevious(list_, &r, nullptr), kDeNavNoEntry);
  EXPECT_EQ(deNavListGetNext(list_, &r, nullptr), kDeNavNoEntry);
  EXPECT_EQ(deNavListGetViewState(list_, &view), kDeNavNoEntry);
  EXPECT_EQ(deNavListSetViewState(list_, &view, kDeNavCurrent), kDeNavNoEntry);
  EXPECT_EQ(deNavListSetPageState(list_, &view), kDeNavNoEntry);
  EXPECT_EQ(deNavListMove(list_, kDeNavMoveRenew, 0), kDeNavNoEntry);
  char16_t url[] = u"http://h.test/x";
  DeNavRequest replace{url, nullptr, 0};
  // Replacing with no current entry succeeds but adds nothing, as the count below shows.
  EXPECT_EQ(deNavListReplaceCurrent(list_, &replace), 0);
  EXPECT_EQ(list_->count, 0u);
  // Zero steps succeed even in an empty list, whereas one step back has nowhere to go.
  EXPECT_EQ(deNavListGo(list_, 0, 0, &r), 0);
  EXPECT_EQ(deNavListGo(list_, -1, 1, nullptr), kDeNavNoEntry);
}

TEST_F(DeNavListTest, GettersStepsAndMovesKeepThePositionOnFailure) {
  for (int i = 0; i < 4; ++i) push(page(i));  // A B C D, at D
  DeNavRequest r{};
  void* state = reinterpret_cast<void*>(1);
  ASSERT_EQ(deNavListGetPrevious(list_, &r, &state), 0);
  EXPECT_EQ(std::u16string(r.url), page(2));
  // The state starts as a dummy pointer, so the null proves that the getter wrote the answer for
  // an entry without a state.
  EXPECT_EQ(state, nullptr);
  // The getters say which direction is missing, while the move below answers with the general
  // kDeNavNoEntry.
  EXPECT_EQ(deNavListGetNext(list_, &r, nullptr), kDeNavNoNext);
  EXPECT_EQ(deNavListMove(list_, kDeNavMoveForward, 0), kDeNavNoEntry);
  // With 0 as third argument the step only looks: it fills the request with page(0) and the
  // position stays at page(3). With 1 it also moves.
  ASSERT_EQ(deNavListGo(list_, -3, 0, &r), 0);
  EXPECT_EQ(std::u16string(r.url), page(0));
  EXPECT_EQ(current(), page(3));
  // One step too many in either direction is refused as a whole and not cut down to the nearest
  // end.
  EXPECT_EQ(deNavListGo(list_, -4, 1, nullptr), kDeNavNoEntry);
  EXPECT_EQ(deNavListGo(list_, 1, 1, nullptr), kDeNavNoEntry);
  // -128 is the lowest value of a signed byte and has no positive counterpart in it, so a step
  // count negated in that width would go wrong.
  EXPECT_EQ(deNavListGo(list_, -128, 1, nullptr), kDeNavNoEntry);
  EXPECT_EQ(current(), page(3));
  ASSERT_EQ(deNavListMove(list_, kDeNavMoveSteps, -3), 0);
  EXPECT_EQ(current(), page(0));
  EXPECT_EQ(deNavListGetPrevious(list_, &r, nullptr), kDeNavNoPrevious);
  EXPECT_EQ(deNavListMove(list_, kDeNavMoveBack, 0), kDeNavNoEntry);
  EXPECT_EQ(current(), page(0));
  // 9 is no known kind of move and leaves the position alone.
  EXPECT_EQ(deNavListMove(list_, 9, 0), kDeNavNoEntry);
  ASSERT_EQ(deNavListGo(list_, 2, 1, nullptr), 0);
  EXPECT_EQ(current(), page(2));
}

TEST_F(DeNavListTest, ViewStatesLandInTheEntryBeingLeft) {
  for (int i = 0; i < 3; ++i) push(page(i));  // at C
  XMLNode focused{};
  DeNavViewState leaving{10, 20, &focused, 0};
  // Must come before the move: kDeNavCurrent means the entry that is current at the time of the
  // call, which is still C.
  ASSERT_EQ(deNavListSetViewState(list_, &leaving, kDeNavCurrent), 0);
  ASSERT_EQ(deNavListMove(list_, kDeNavMoveBack, 0), 0);  // at B
  DeNavViewState other{1, 2, nullptr, 0};
  // At B the previous entry is A, so A's view is set without going there.
  ASSERT_EQ(deNavListSetViewState(list_, &other, kDeNavPreviousEntry), 0);  // A
  EXPECT_EQ(deNavListSetViewState(list_, &other, 7), kDeNavNoEntry);
  // Going back and forward keeps the entries and their views, so C still has what was stored
  // before it was left.
  ASSERT_EQ(deNavListMove(list_, kDeNavMoveForward, 0), 0);  // at C again
  DeNavViewState back{};
  ASSERT_EQ(deNavListGetViewState(list_, &back), 0);
  EXPECT_EQ(back.x, 10u);
  EXPECT_EQ(back.y, 20u);
  EXPECT_EQ(back.focused, &focused);
  EXPECT_EQ(list_->first->view.y, 2u);
}

TEST_F(DeNavListTest, PageStatesAndPostDataAreReleasedWithTheirEntries) {
  int stateA = 0, stateB = 0, stateC = 0;
  push(page(0));
  ASSERT_EQ(deNavListSetPageState(list_, &stateA), 0);
  uint8_t body[] = {'a', '=', '1'};
  char16_t url[] = u"http://h.test/form";
  DeNavRequest post{url, body, 3};
  // Pushed directly, because push() sends requests without post data.
  ASSERT_EQ(deNavListPush(list_, &post), 0);
  body[0] = 'z';  // the list keeps its own copy
  ASSERT_EQ(deNavListSetPageState(list_, &stateB), 0);
  DeNavRequest r{};
  ASSERT_EQ(deNavListGo(list_, 0, 0, &r), 0);
  ASSERT_EQ(deNavListMove(list_, kDeNavMoveBack, 0), 0);
  // The position is at the first page again, so the next entry is the form with its three bytes of
  // post data.
  ASSERT_EQ(deNavListGetNext(list_, &r, nullptr), 0);
  ASSERT_EQ(r.postDataLength, 3u);
  EXPECT_EQ(r.postData[0], 'a');
  // A replace releases the current entry's state; a push the forward one's.
  char16_t replaced[] = u"http://h.test/replaced";
  DeNavRequest replace{replaced, nullptr, 0};
  // Only the current entry changes. The form ahead of it stays, and so does its state until the
  // next push drops it.
  ASSERT_EQ(deNavListReplaceCurrent(list_, &replace), 0);
  ASSERT_EQ(released_.size(), 1u);
  EXPECT_EQ(released_[0], &stateA);
  ASSERT_EQ(deNavListSetPageState(list_, &stateC), 0);
  // Adding a page at this point drops the form, and with it stateB is released. The new page gets
  // no state, which leaves stateC alone for the destroy below.
  push(page(2));
  ASSERT_EQ(released_.size(), 2u);
  EXPECT_EQ(released_[1], &stateB);
  deNavListDestroy(list_);
  // Cleared so that TearDown does not destroy the list a second time if an assertion ends the test
  // before a new one exists.
  list_ = nullptr;
  ASSERT_EQ(released_.size(), 3u);
  EXPECT_EQ(released_[2], &stateC);
  // Without a release routine no state is taken.
  ASSERT_EQ(deNavListCreate(2, nullptr, nullptr, nullptr, &list_), 0);
  push(page(0));
  // The list could not give the state back later, so it refuses it.
  EXPECT_EQ(deNavListSetPageState(list_, &stateA), kDeBadArgument);
}

TEST_F(DeNavListTest, EvictionByAccessTimeKeepsTheCurrentEntryWhenTheClockGoesBack) {
  for (int i = 0; i < 15; ++i) push(page(i));
  // Revisiting the first page renews it: the second is now the oldest.
  ASSERT_EQ(deNavListGo(list_, -14, 1, nullptr), 0);
  // Returning to the last page renews it as well and makes it current again, so the next push has
  // no forward entries to drop.
  ASSERT_EQ(deNavListGo(list_, 14, 1, nullptr), 0);
  push(page(15));
  // page(1) was evicted: page(0) has the later time from its revisit, and page(2) has moved up
  // behind it.
  EXPECT_EQ(list_->first->url, page(0));
  EXPECT_EQ(list_->first->next->url, page(2));
  // The clock set back before a push: the current entry looks the oldest
  // and stays; the oldest of the others goes.
  plat::VirtualClockSetTime(kStart - 100000);
  // Stamps the current entry, page(15), with the earlier time without moving, which makes it older
  // than all the others.
  ASSERT_EQ(deNavListMove(list_, kDeNavMoveRenew, 0), 0);
  push(page(16));
  EXPECT_EQ(list_->count, 15u);
  std::vector<std::u16string> all = urls();
  EXPECT_EQ(all[all.size() - 2], page(15));
  EXPECT_EQ(all.back(), page(16));
  EXPECT_EQ(std::count(all.begin(), all.end(), page(2)), 0);
  // After page(0), renewed at its revisit, page(2) had the oldest time among the entries that may
  // go. It went, so page(3) follows page(0) and the count is 15 again.
  EXPECT_EQ(all[1], page(3));
  EXPECT_EQ(current(), page(16));
}

TEST_F(DeNavListTest, ACapacityOfOneKeepsTheLatestPage) {
  DeNavList* one = nullptr;
  ASSERT_EQ(deNavListCreate(1, nullptr, nullptr, nullptr, &one), 0);
  // The limit case of the eviction rule: the only entry is also the current one, and it still has
  // to give way to the new page.
  for (int i = 0; i < 3; ++i) {
    std::u16string url = page(i);
    DeNavRequest r{url.data(), nullptr, 0};
    ASSERT_EQ(deNavListPush(one, &r), 0);
  }
  EXPECT_EQ(one->count, 1u);
  EXPECT_EQ(std::u16string(one->current->url), page(2));
  deNavListDestroy(one);
}

TEST(DeNavFilter, SameHostImagesOnly) {
  detest::TestContext t;
  char16_t pageUrl[] = u"http://www.Example.test:8080/dir/page.html";
  t.page()->pageUrl = pageUrl;
  struct Case {
    const char16_t* image;
    bool accepted;
  };
  // Only the host counts, without regard to case: another scheme or port is accepted. It must
  // match as a whole, so a longer or shorter name is refused, and so is a relative reference,
  // which names no host.
  const Case cases[] = {
      {u"http://WWW.EXAMPLE.TEST/i.gif", true},
      {u"https://www.example.test:99/i.gif", true},
      {u"http://www.example.test.evil/i.gif", false},
      {u"http://ww.example.test/i.gif", false},
      {u"http://other.test/i.gif", false},
      {u"relative.gif", false},
  };
  for (const Case& c : cases) {
    DeUrlPair pair{c.image, nullptr};
    ASSERT_EQ(deFilterInlineUrl(kDeFilterSameHost, t.get(), &pair), 0);
    // Acceptance is told by the pointer itself: accepted is set to the image's own string, not to
    // a copy.
    EXPECT_EQ(pair.accepted == c.image, c.accepted)
        << std::string(c.image, c.image + std::char_traits<char16_t>::length(c.image));
  }
  DeUrlPair pair{u"http://x/", nullptr};
  EXPECT_EQ(deFilterInlineUrl(1, t.get(), &pair), kDeUnknownOperation);
  // pageUrl was declared after the context and goes away first, so the page must not keep pointing
  // at it.
  t.page()->pageUrl = nullptr;
}

TEST(DePageOps, KindsRouteOrAreRefused) {
  detest::TestContext t;
  DePageOps ops{};
  ASSERT_EQ(dePageOpsInit(t.get(), &ops), 0);
  // Both operations refuse a missing request.
  EXPECT_EQ(dePageOpsRun(kDePageOpFind, &ops, t.get(), nullptr), kDeBadArgument);
  EXPECT_EQ(dePageOpsRun(kDePageOpSavePage, &ops, t.get(), nullptr), kDeBadArgument);
  // 2 is no known operation and gets a status of its own, different from the one for the missing
  // request.
  EXPECT_EQ(dePageOpsRun(2, &ops, t.get(), nullptr), kDeUnknownOperation);
  dePageOpsFree(&ops);
}

}  // namespace
