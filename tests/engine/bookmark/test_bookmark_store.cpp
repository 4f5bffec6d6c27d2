// The bookmark store through its bm calls: limits, duplicates, the place of
// the uncategorised list, removal counts, renaming, lookups and when a save
// touches the file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bm_file.h"
#include "bm_store.h"
#include "bookmark_test_util.h"
#include "plat/clock.h"
#include "testsupport.h"

namespace {

using bmtest::Data;
using bmtest::dump;

// Each test starts on a fresh store opened without a file name, at the standard limits and with
// duplicates refused; TearDown checks that it closes. bmAddCategory returns a status and no
// pointer, so the tests reach a category by name through category().
class BookmarkStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(bmOpenStore(nullptr, kBmStandardMaxCategories, kBmStandardMaxPerCategory, 0, &store), 0);
    }
    void TearDown() override {
        // gtest runs TearDown even after a fatal failure in SetUp, when store may still be null.
        if (store != nullptr) {
            EXPECT_EQ(bmCloseStore(store), 0);
        }
    }
    // Walks the tree depth first and returns the first category whose name matches exactly, or
    // null when there is none. A mistyped name is not caught here: passed on to add(), null means
    // the uncategorised list.
    BookmarkCategory* category(const char16_t* name) {
        BookmarkCategory* found = nullptr;
        // The lambda is handed itself as self because it has no name to call, and the written
        // return type is needed for it to recurse.
        auto search = [&](auto& self, BookmarkCategory* c) -> void {
            for (; c != nullptr && found == nullptr; c = c->next) {
                // The uncategorised record has a null name, which must not reach the string
                // constructor.
                if (c->name != nullptr && std::u16string(c->name) == name) found = c;
                self(self, c->firstChild);
            }
        };
        search(search, store->firstCategory);
        return found;
    }
    int32_t add(const char16_t* url, BookmarkCategory* c = nullptr, const char16_t* title = nullptr) {
        Data d = title ? Data(url, title) : Data(url);
        return bmAddBookmark(store, d.get(), c);
    }
    BookmarkCounts counts(BookmarkCategory* c = nullptr) {
        BookmarkCounts n{};
        EXPECT_EQ(bmGetCounts(store, c, &n), 0);
        return n;
    }
    BookmarkStore* store = nullptr;
};

std::u16string numbered(const char16_t* prefix, int i) {
    std::u16string s = prefix;
    for (char ch : std::to_string(i)) s += static_cast<char16_t>(ch);
    return s;
}

}  // namespace

TEST_F(BookmarkStoreTest, CategoryLimitLeavesOutTheUncategorisedList) {
    // This bookmark creates the uncategorised record before any category, so the loop below would
    // fail at its last step if that record took one of the 32 places.
    ASSERT_EQ(add(u"http://loose/"), 0);
    for (int i = 0; i < 32; ++i) ASSERT_EQ(bmAddCategory(store, nullptr, numbered(u"c", i).c_str(), 0), 0) << i;
    EXPECT_EQ(bmAddCategory(store, nullptr, u"one more", 0), kBmTooManyCategories);
    // Sub-categories draw on the same limit, so the 33rd is refused below c3 just as at the top.
    EXPECT_EQ(bmAddCategory(store, category(u"c3"), u"sub", 0), kBmTooManyCategories);
    BookmarkCounts n = counts();
    EXPECT_EQ(n.subCategories, 32u);
    EXPECT_EQ(n.allCategories, 32u);
    EXPECT_EQ(n.allBookmarks, 1u);
    // Ids count up from 1 and the uncategorised record stays last.
    EXPECT_EQ(store->firstCategory->id, 1u);
    EXPECT_EQ(category(u"c31")->id, 32u);
    EXPECT_EQ(category(u"c31")->next->name, nullptr);
}

TEST_F(BookmarkStoreTest, BookmarkLimitsPerListAndInAll) {
    ASSERT_EQ(bmAddCategory(store, nullptr, u"full", 0), 0);
    BookmarkCategory* full = category(u"full");
    for (int i = 0; i < 100; ++i) ASSERT_EQ(add(numbered(u"http://f/", i).c_str(), full), 0);
    EXPECT_EQ(add(u"http://f/101", full), kBmTooManyBookmarks);
    for (int i = 0; i < 100; ++i) ASSERT_EQ(add(numbered(u"http://u/", i).c_str()), 0);
    EXPECT_EQ(add(u"http://u/101"), kBmTooManyBookmarks);
    // 31 more categories of 100 make 3,300 in all.
    for (int c = 0; c < 31; ++c) {
        std::u16string name = numbered(u"k", c);
        ASSERT_EQ(bmAddCategory(store, nullptr, name.c_str(), 0), 0);
        for (int i = 0; i < 100; ++i) {
            ASSERT_EQ(add((name + numbered(u"http://k/", i)).c_str(), category(name.c_str())), 0);
        }
    }
    EXPECT_EQ(counts().allBookmarks, 3300u);
    EXPECT_EQ(add(u"http://k/3301", category(u"k0")), kBmTooManyBookmarks);
    // A list that drops below the limit takes one again.
    Bookmark* first = full->firstBookmark;
    ASSERT_EQ(bmDeleteBookmark(store, first, full), 0);
    EXPECT_EQ(add(u"http://f/again", full), 0);
}

// Adding to a category compares the new address and title with its own list, then with its first
// child's, that child's first child's and so on. Later siblings and parents are not compared. The
// rows run on A -> (A1 -> A11, A2).
TEST_F(BookmarkStoreTest, DuplicatesByAddressOrTitleDownTheFirstChildChain) {
    ASSERT_EQ(bmAddCategory(store, nullptr, u"A", 0), 0);
    ASSERT_EQ(bmAddCategory(store, category(u"A"), u"A1", 0), 0);
    // A2 has to come after A1: the rows rely on A1 being A's first child.
    ASSERT_EQ(bmAddCategory(store, category(u"A"), u"A2", 0), 0);
    ASSERT_EQ(bmAddCategory(store, category(u"A1"), u"A11", 0), 0);
    ASSERT_EQ(add(u"http://Host.example/Path", category(u"A"), u"News"), 0);
    ASSERT_EQ(add(u"http://deep/", category(u"A11"), u"Deep"), 0);
    ASSERT_EQ(add(u"http://second/", category(u"A2"), u"Second"), 0);
    struct Case {
        const char16_t* url;
        const char16_t* title;
        const char16_t* into;  // null: uncategorised
        int32_t result;
    } cases[] = {
        {u"HTTP://host.EXAMPLE/Path", nullptr, u"A", kBmDuplicate},   // scheme and host without case
        {u"http://host.example/path", nullptr, u"A", 0},              // the path with case
        {u"http://other/", u"NEWS", u"A", kBmDuplicate},              // title without case
        {u"http://deep/", nullptr, u"A", kBmDuplicate},               // A -> A1 -> A11
        {u"http://second/", nullptr, u"A", 0},                        // A2 is not first
        {u"http://host.example/Path", nullptr, u"A1", 0},             // the parent is not looked at
        {u"http://host.example/Path", nullptr, nullptr, 0},
        {u"http://else/", u"news", nullptr, 0},
    };
    // The rows share one store and an accepted row leaves its bookmark behind, so their order
    // counts: row 7 puts in the uncategorised bookmark that row 8 is compared with.
    for (const Case& c : cases) {
        SCOPED_TRACE(bmtest::narrow(c.url));
        BookmarkCategory* into = c.into ? category(c.into) : nullptr;
        EXPECT_EQ(add(c.url, into, c.title), c.result);
    }
    BookmarkStore* lenient = nullptr;
    ASSERT_EQ(bmOpenStore(nullptr, 32, 100, 1, &lenient), 0);
    Data d(u"http://same/", u"Same");
    EXPECT_EQ(bmAddBookmark(lenient, d.get(), nullptr), 0);
    EXPECT_EQ(bmAddBookmark(lenient, d.get(), nullptr), 0);
    EXPECT_EQ(bmCloseStore(lenient), 0);
}

TEST_F(BookmarkStoreTest, UncategorisedRecordStaysLastAndGoesWhenEmpty) {
    ASSERT_EQ(bmAddCategory(store, nullptr, u"first", 0), 0);
    ASSERT_EQ(add(u"http://a/"), 0);
    ASSERT_EQ(bmAddCategory(store, nullptr, u"second", 0), 0);
    EXPECT_EQ(dump(store), "first#1{}second#2{}*{http://a/}");
    BookmarkCategory* top = nullptr;
    ASSERT_EQ(bmFindCategory(store, nullptr, &top), 0);
    EXPECT_EQ(top, category(u"first"));

    Bookmark* a = nullptr;
    // Starts as a real category, so the null checked below can only have been written by the call.
    BookmarkCategory* where = category(u"first");
    ASSERT_EQ(bmFindBookmark(store, u"http://a/", &where, &a), 0);
    EXPECT_EQ(where, nullptr);  // uncategorised
    ASSERT_NE(a, nullptr);
    // The bookmark exists, but not in the list named, so nothing is removed and the deletion from
    // the right list still succeeds afterwards.
    EXPECT_EQ(bmDeleteBookmark(store, a, category(u"first")), kBmNotFound);
    EXPECT_EQ(bmDeleteBookmark(store, a, nullptr), 0);
    EXPECT_EQ(dump(store), "first#1{}second#2{}");
    EXPECT_EQ(bmDeleteBookmark(store, a, nullptr), kBmNotFound);
    ASSERT_EQ(add(u"http://b/"), 0);
    EXPECT_EQ(dump(store), "first#1{}second#2{}*{http://b/}");

    // Only an uncategorised record: it is the top of the tree.
    BookmarkStore* loose = nullptr;
    ASSERT_EQ(bmOpenStore(nullptr, 32, 100, 0, &loose), 0);
    ASSERT_EQ(bmFindCategory(loose, nullptr, &top), 0);
    // An empty store is no error: the status is 0 and the top null. Before the call top held
    // "first", so the null is the call's own.
    EXPECT_EQ(top, nullptr);
    Data d(u"http://c/");
    ASSERT_EQ(bmAddBookmark(loose, d.get(), nullptr), 0);
    ASSERT_EQ(bmFindCategory(loose, nullptr, &top), 0);
    ASSERT_NE(top, nullptr);
    EXPECT_EQ(top->name, nullptr);
    // The uncategorised record cannot hold sub-categories or be renamed.
    EXPECT_EQ(bmAddCategory(loose, top, u"x", 0), kBmNotFound);
    EXPECT_EQ(bmRenameCategory(loose, top, u"x"), kBmNotFound);
    EXPECT_EQ(bmCloseStore(loose), 0);
}

TEST_F(BookmarkStoreTest, RemovingACategoryTakesItsSubtreeFromTheCounts) {
    ASSERT_EQ(add(u"http://loose/"), 0);
    ASSERT_EQ(bmAddCategory(store, nullptr, u"keep", 0), 0);
    ASSERT_EQ(add(u"http://keep/", category(u"keep")), 0);
    // The last argument marks the category read-only. That does not keep out the sub-categories
    // and bookmarks added below.
    ASSERT_EQ(bmAddCategory(store, nullptr, u"big", 1), 0);
    ASSERT_EQ(bmAddCategory(store, category(u"big"), u"s1", 1), 0);
    ASSERT_EQ(bmAddCategory(store, category(u"big"), u"s2", 0), 0);
    for (int i = 0; i < 10; ++i) ASSERT_EQ(add(numbered(u"http://big/", i).c_str(), category(u"big")), 0);
    for (int i = 0; i < 5; ++i) {
        ASSERT_EQ(add(numbered(u"http://s1/", i).c_str(), category(u"s1")), 0);
        ASSERT_EQ(add(numbered(u"http://s2/", i).c_str(), category(u"s2")), 0);
    }
    BookmarkCounts before = counts();
    BookmarkCounts big = counts(category(u"big"));
    // The counts of one category cover what is directly in it: s1 and s2, and its own 10 bookmarks
    // without the 10 held by the sub-categories.
    EXPECT_EQ(big.subCategories, 2u);
    EXPECT_EQ(big.bookmarks, 10u);
    // Cleared by hand so that the check for 1 below can only be met by the removal.
    store->changed = 0;
    ASSERT_EQ(bmRemoveCategory(store, category(u"big")), 0);  // read-only does not stop it
    BookmarkCounts after = counts();
    // Categories fall from 4 to 1 as big, s1 and s2 go, and bookmarks from 22 to 2, the difference
    // being 10 + 5 + 5.
    EXPECT_EQ(before.allCategories - after.allCategories, 3u);
    EXPECT_EQ(before.allBookmarks - after.allBookmarks, 20u);
    EXPECT_EQ(store->changed, 1);
    EXPECT_EQ(dump(store), "keep#1{http://keep/}*{http://loose/}");
    // A category that is gone is not found again, and a sub-category goes alone.
    BookmarkCategory stray{};
    BookmarkCategory* out = nullptr;
    // stray was never linked into the tree, so it plays a removed category without the test
    // touching freed memory.
    EXPECT_EQ(bmFindCategory(store, &stray, &out), kBmNotFound);
    EXPECT_EQ(bmRemoveCategory(store, &stray), kBmNotFound);
    ASSERT_EQ(bmAddCategory(store, category(u"keep"), u"inner", 0), 0);
    ASSERT_EQ(bmRemoveCategory(store, category(u"inner")), 0);
    EXPECT_EQ(dump(store), "keep#1{http://keep/}*{http://loose/}");
    EXPECT_EQ(counts().allCategories, 1u);
}

TEST_F(BookmarkStoreTest, RenameRefusesReadOnlyAndTakenNames) {
    ASSERT_EQ(bmAddCategory(store, nullptr, u"fixed", 1), 0);
    ASSERT_EQ(bmAddCategory(store, nullptr, u"mine", 0), 0);
    // Names are unique over the whole tree, not per level: the other "fixed" is at the top, this
    // one would sit below "mine".
    EXPECT_EQ(bmAddCategory(store, category(u"mine"), u"fixed", 0), kBmCategoryExists);
    EXPECT_EQ(bmRenameCategory(store, category(u"fixed"), u"brand new"), kBmReadOnly);
    // A category's own present name counts as taken too, so renaming it to itself is refused.
    EXPECT_EQ(bmRenameCategory(store, category(u"mine"), u"mine"), kBmCategoryExists);
    EXPECT_EQ(bmRenameCategory(store, category(u"mine"), u"fixed"), kBmCategoryExists);
    EXPECT_EQ(bmRenameCategory(store, category(u"mine"), u"Mine"), 0);  // names compare exactly
    EXPECT_EQ(dump(store), "fixed#1ro{}Mine#2{}");
}

TEST_F(BookmarkStoreTest, CopiesTheDataAndTakesTheClockForAMissingCreatedTime) {
    // The virtual clock makes the created time predictable; d.created stays all zero, which the
    // store takes as missing.
    plat::VirtualClockStart(0, 1767323045);  // 2026-01-02 03:04:05
    std::u16string url = u"http://copy/";
    std::string text = "note";
    std::vector<uint8_t> user = {1, 2, 3};
    Bookmark d{};
    d.url = url.data();
    d.text = text.data();
    d.userData = user.data();
    d.userDataLength = 3;
    d.httpStatus = 404;
    d.lastVisited = CUtilsDate{2020, 5, 6, 7, 8, 9};
    ASSERT_EQ(bmAddBookmark(store, &d, nullptr), 0);
    d.url = nullptr;
    EXPECT_EQ(bmAddBookmark(store, &d, nullptr), kBmOutOfMemory);  // the address is required
    for (std::u16string blank : {u"", u" \r\n "}) {
        d.url = blank.data();
        EXPECT_EQ(bmAddBookmark(store, &d, nullptr), kBmOutOfMemory);
    }
    plat::VirtualClockStop();
    url[7] = u'X';
    user[0] = 9;
    const Bookmark* b = store->firstCategory->firstBookmark;
    EXPECT_EQ(std::u16string(b->url), u"http://copy/");
    EXPECT_STREQ(b->text, "note");
    EXPECT_EQ(b->userData[0], 1);
    EXPECT_EQ(b->httpStatus, 404u);
    EXPECT_EQ(b->lastVisited.year, 2020);
    EXPECT_EQ(b->created.year, 2026);
    EXPECT_EQ(b->created.day, 2);
    EXPECT_EQ(b->created.second, 5);
    // Exact lookup: case counts.
    Bookmark* hit = nullptr;
    BookmarkCategory* where = nullptr;
    // A miss is status 0 with a null hit, unlike bmFindCategory, which returns kBmNotFound. The
    // duplicate check ignores the case of the host, but this lookup does not.
    EXPECT_EQ(bmFindBookmark(store, u"http://COPY/", &where, &hit), 0);
    EXPECT_EQ(hit, nullptr);
}

TEST(BookmarkStoreFile, SavesOnlyWhenChanged) {
    kivotest::TempDevice dev;
    const char16_t* name = u"\\bm.dat";
    BookmarkStore* store = nullptr;
    ASSERT_EQ(bmOpenStore(name, 32, 100, 0, &store), 0);  // a missing file is an empty store
    EXPECT_EQ(store->changed, 0);
    EXPECT_EQ(bmSaveStore(store), 0);
    EXPECT_FALSE(kivotest::PathExists(dev.host("bm.dat")));
    Data d(u"http://a/", u"A");
    ASSERT_EQ(bmAddBookmark(store, d.get(), nullptr), 0);
    ASSERT_EQ(bmSaveStore(store), 0);
    EXPECT_EQ(store->changed, 0);
    std::string saved = kivotest::ReadFile(dev.host("bm.dat"));
    EXPECT_NE(saved.find("URL: http://a/\r\n"), std::string::npos);
    // Unchanged: neither the save nor the close writes.
    ASSERT_TRUE(kivotest::WriteFile(dev.host("bm.dat"), "sentinel"));
    EXPECT_EQ(bmSaveStore(store), 0);
    EXPECT_EQ(bmCloseStore(store), 0);
    EXPECT_EQ(kivotest::ReadFile(dev.host("bm.dat")), "sentinel");
    // Reading adds records but leaves the store unchanged; emptying it
    // leaves an empty file, and a leftover temporary goes at open.
    ASSERT_TRUE(kivotest::WriteFile(dev.host("bm.dat"), saved));
    ASSERT_TRUE(kivotest::WriteFile(dev.host("bm.dat.tmp"), "half a save"));
    ASSERT_EQ(bmOpenStore(name, 32, 100, 0, &store), 0);
    EXPECT_FALSE(kivotest::PathExists(dev.host("bm.dat.tmp")));
    EXPECT_EQ(store->changed, 0);
    EXPECT_EQ(dump(store), "*{http://a/|A}");
    // Deleting the only bookmark marks the store changed, so the close below writes the file
    // without a call to bmSaveStore.
    ASSERT_EQ(bmDeleteBookmark(store, store->firstCategory->firstBookmark, nullptr), 0);
    EXPECT_EQ(bmCloseStore(store), 0);
    EXPECT_EQ(kivotest::ReadFile(dev.host("bm.dat")), "");
}

// A CR or LF is kept as the space the file will hold, so what the store
// accepts it will accept again when it reads its own file.
TEST(BookmarkStoreFile, LineBreaksAreKeptAsSpaces) {
    kivotest::TempDevice dev;
    BookmarkStore* store = nullptr;
    ASSERT_EQ(bmOpenStore(u"\\lines.dat", 32, 100, 0, &store), 0);
    // CR and LF each turn into one space, so the name is kept with two spaces and the next call is
    // refused as naming the same category.
    ASSERT_EQ(bmAddCategory(store, nullptr, u"two\r\nlines", 0), 0);
    EXPECT_EQ(bmAddCategory(store, nullptr, u"two  lines", 0), kBmCategoryExists);
    ASSERT_EQ(bmAddCategory(store, nullptr, u"other", 0), 0);
    // firstCategory->next is "other". Its new name is converted before it is compared, so two LFs
    // collide with the two spaces as well.
    EXPECT_EQ(bmRenameCategory(store, store->firstCategory->next, u"two\n\nlines"), kBmCategoryExists);
    Data first(u"http://a/\r\n", u"Title\rone");
    ASSERT_EQ(bmAddBookmark(store, first.get(), store->firstCategory), 0);
    Data sameTitle(u"http://b/", u"title ONE");
    EXPECT_EQ(bmAddBookmark(store, sameTitle.get(), store->firstCategory), kBmDuplicate);
    // Blanks around an address do not count in the comparison, though the stored one keeps its two
    // trailing spaces, as the dump shows.
    Data sameUrl(u" \nhttp://a/  ");
    EXPECT_EQ(bmAddBookmark(store, sameUrl.get(), store->firstCategory), kBmDuplicate);
    const std::string tree = dump(store);
    EXPECT_EQ(tree, "two  lines#1{http://a/  |Title one}other#2{}");
    ASSERT_EQ(bmCloseStore(store), 0);
    ASSERT_EQ(bmOpenStore(u"\\lines.dat", 32, 100, 0, &store), 0);
    EXPECT_EQ(dump(store), tree);
    EXPECT_EQ(bmCloseStore(store), 0);
}
