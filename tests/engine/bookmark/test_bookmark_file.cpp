// The bookmark file: the exact bytes a save writes, what the reader makes of
// files (blocks, keys, joined and broken records, limits), and saves killed
// or failed at every write, flush and replace.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bm_file.h"
#include "bm_store.h"
#include "bookmark_test_util.h"
#include "plat/file.h"
#include "testsupport.h"

namespace {

using bmtest::Data;
using bmtest::dump;

// Two spellings of one file: kName is the device path handed to bmOpenStore, kHostName the same
// place under the temporary device's host directory. Change them together, or the tests write one
// file and open another.
constexpr const char16_t* kName = u"\\Application Data\\Kivo\\Bookmark.dat";
constexpr const char* kHostName = "Application Data/Kivo/Bookmark.dat";

// The golden file, record by record.
const std::string kLoose =
    "BEGIN:ENV\r\n"
    "VERSION: 1.0\r\n"
    "URL: http://u.example/\r\n"
    "TITLE: \xD0\xA3\xD0\xB3\xD0\xBE\xD0\xBB\xD0\xBE\xD0\xBA\r\n"
    "X-BM-READ-ONLY: 0\r\n"
    "X-BM-CREATED_TIME: 2026-01-02T03:04:05Z\r\n"
    "END:ENV\r\n"
    "\r\n";
// A category at the top level has no parent line. The read-only line stands here because the flag
// is 1; D below has the flag at 0 and gets no such line, whereas a bookmark writes X-BM-READ-ONLY
// even for 0.
const std::string kCategoryC =
    "BEGIN:ENV\r\n"
    "X-CAT-NAME: C\r\n"
    "X-CAT-ID: 1\r\n"
    "X-CAT-READ-ONLY: 1\r\n"
    "END:ENV\r\n"
    "\r\n";
// The title was added as "Line one\r\nline two"; CR and LF each became a space, hence the two
// spaces. The record is split into head, icon and tail so that the same pieces also build the text
// without an icon.
const std::string kFullHead =
    "BEGIN:ENV\r\n"
    "VERSION: 1.0\r\n"
    "URL: http://c.example/a\r\n"
    "TITLE: Line one  line two\r\n"
    "X-BM-READ-ONLY: 1\r\n"
    "X-BM-CREATED_TIME: 2025-12-31T23:59:58Z\r\n"
    "X-BM-LAST-VISITED-TIME: 2026-02-03T04:05:06Z\r\n";
// Base64 of the six bytes of kIcon, which need no padding.
const std::string kIconLines =
    "X-BM-ICON-TYPE: image/png\r\n"
    "X-BM-ICON-CONTENT: iVBORw0K\r\n";
// The length counts decoded bytes, 5, not the eight Base64 characters. It has to come before the
// data, because the reader ignores user data whose length it has not yet seen.
const std::string kFullTail =
    "X-BM-HTTP-STATUS: 200\r\n"
    "X-BM-USERDATA-LENGTH: 5\r\n"
    "X-BM-USERDATA: AAH/DQo=\r\n"
    "X-BM-X-POS: 10\r\n"
    "X-BM-Y-POS: 20\r\n"
    "X-BM-ELEMENT: 3\r\n"
    "END:ENV\r\n"
    "\r\n";
// The parent is named by the id that C has in this same file, so C's record has to come first.
const std::string kCategoryD =
    "BEGIN:ENV\r\n"
    "X-CAT-NAME: D\r\n"
    "X-CAT-ID: 2\r\n"
    "X-CAT-PARENT-ID: 1\r\n"
    "END:ENV\r\n"
    "\r\n";
// With no title and no last visit set, neither line is written. The year 999 is padded to four
// digits.
const std::string kInD =
    "BEGIN:ENV\r\n"
    "VERSION: 1.0\r\n"
    "URL: https://d.example/\r\n"
    "X-BM-READ-ONLY: 0\r\n"
    "X-BM-CREATED_TIME: 0999-01-01T00:00:00Z\r\n"
    "END:ENV\r\n"
    "\r\n";
// The order of records carries meaning: a bookmark belongs to the category read last before it. So
// uncategorised bookmarks come first, and each category is followed by its own bookmarks before
// its child category starts.
const std::string kGolden = kLoose + kCategoryC + kFullHead + kIconLines + kFullTail + kCategoryD + kInD;
// What a store read from the golden file writes: the icon does not come back.
const std::string kGoldenNoIcon = kLoose + kCategoryC + kFullHead + kFullTail + kCategoryD + kInD;
// The same after one more bookmark in D.
const std::string kAdded =
    "BEGIN:ENV\r\n"
    "VERSION: 1.0\r\n"
    "URL: http://new.example/\r\n"
    "X-BM-READ-ONLY: 0\r\n"
    "X-BM-CREATED_TIME: 2026-03-04T05:06:07Z\r\n"
    "END:ENV\r\n"
    "\r\n";

// Holds a zero, a byte above 0x7F and a line end, which a line of text could not carry raw; Base64
// has to bring all five back unchanged.
const std::vector<uint8_t> kUserData = {0x00, 0x01, 0xFF, '\r', '\n'};
const std::string kIcon = "\x89PNG\r\n";

// Passes null through, so a store without categories yields null, which bmAddBookmark takes as the
// uncategorised list; a test then fails on its comparison instead of crashing here.
BookmarkCategory* child(BookmarkCategory* c) { return c != nullptr ? c->firstChild : nullptr; }

// Returns void because the ASSERT macros need it. A failed assertion leaves only this function,
// and the caller goes on to its own checks. The strings and vectors are locals that are gone
// before the caller closes the store, so the save depends on the store having its own copies.
void buildGoldenStore(BookmarkStore* store) {
    Data loose(u"http://u.example/", u"\u0423\u0433\u043e\u043b\u043e\u043a");
    loose.record.created = CUtilsDate{2026, 1, 2, 3, 4, 5};
    ASSERT_EQ(bmAddBookmark(store, loose.get(), nullptr), 0);
    ASSERT_EQ(bmAddCategory(store, nullptr, u"C", 1), 0);
    // The uncategorised list already exists from the bookmark above, yet it stays behind the named
    // categories, so the first category is C.
    BookmarkCategory* c = store->firstCategory;
    // C is read-only, but that flag does not stop a child category or a bookmark from being added
    // to it.
    ASSERT_EQ(bmAddCategory(store, c, u"D", 0), 0);
    Data full(u"http://c.example/a", u"Line one\r\nline two");
    std::string iconType = "image/png";
    std::vector<uint8_t> icon(kIcon.begin(), kIcon.end());
    std::vector<uint8_t> user = kUserData;
    Bookmark& r = full.record;
    r.readOnly = 1;
    r.created = CUtilsDate{2025, 12, 31, 23, 59, 58};
    r.lastVisited = CUtilsDate{2026, 2, 3, 4, 5, 6};
    r.httpStatus = 200;
    r.userData = user.data();
    r.userDataLength = static_cast<uint32_t>(user.size());
    r.iconType = iconType.data();
    r.iconContent = icon.data();
    r.iconLength = static_cast<uint32_t>(icon.size());
    r.xPos = 10;
    r.yPos = 20;
    r.element = 3;
    ASSERT_EQ(bmAddBookmark(store, full.get(), c), 0);
    Data inD(u"https://d.example/");
    inD.record.created = CUtilsDate{999, 1, 1, 0, 0, 0};
    ASSERT_EQ(bmAddBookmark(store, inD.get(), child(c)), 0);
}

class BookmarkFileTest : public ::testing::Test {
protected:
    void SetUp() override { std::filesystem::create_directories(dev.host("Application Data/Kivo")); }
    // Faults are process-wide state. Switching them off here keeps one from reaching the next
    // test.
    void TearDown() override { plat::SetFileFault(plat::FileFault::Off, 0); }
    std::string path() const { return dev.host(kHostName); }
    void put(const std::string& bytes) {
        ASSERT_TRUE(kivotest::WriteFile(path(), bytes));
    }
    // Opens the file; the store (or null) in *out.
    int32_t open(BookmarkStore** out) { return bmOpenStore(kName, 32, 100, 0, out); }
    // gtest builds a new fixture object for each test, so the device is made anew before SetUp
    // uses it, and no test sees another's bookmark file.
    kivotest::TempDevice dev;
};

}  // namespace

TEST_F(BookmarkFileTest, SavesTheGoldenBytesAndReadsThemBack) {
    BookmarkStore* store = nullptr;
    // An empty file is valid input and opens as an empty store.
    put("");
    ASSERT_EQ(open(&store), 0);
    buildGoldenStore(store);
    ASSERT_EQ(bmCloseStore(store), 0);
    ASSERT_EQ(kivotest::ReadFile(path()), kGolden);

    ASSERT_EQ(open(&store), 0);
    // The uncategorised list comes last although its record is first in the file. The dump shows
    // each of the six Cyrillic letters as "?", so the title is compared separately below.
    EXPECT_EQ(dump(store), "C#1ro{http://c.example/a|Line one  line two;D#2{https://d.example/}}*{http://u.example/|??????}");
    const Bookmark* loose = store->firstCategory->next->firstBookmark;
    EXPECT_EQ(std::u16string(loose->title), u"\u0423\u0433\u043e\u043b\u043e\u043a");
    const Bookmark* b = store->firstCategory->firstBookmark;
    EXPECT_EQ(b->readOnly, 1);
    EXPECT_EQ(b->created.year, 2025);
    EXPECT_EQ(b->created.second, 58);
    EXPECT_EQ(b->lastVisited.month, 2);
    EXPECT_EQ(b->lastVisited.hour, 4);
    EXPECT_EQ(b->httpStatus, 200u);
    // Has to stop the test on a mismatch, since the next line builds a vector from this pointer
    // and length.
    ASSERT_EQ(b->userDataLength, kUserData.size());
    EXPECT_EQ(std::vector<uint8_t>(b->userData, b->userData + b->userDataLength), kUserData);
    EXPECT_EQ(b->xPos, 10u);
    EXPECT_EQ(b->yPos, 20u);
    EXPECT_EQ(b->element, 3u);
    EXPECT_EQ(b->iconContent, nullptr);  // icon lines are passed over
    EXPECT_EQ(child(store->firstCategory)->firstBookmark->created.year, 999);
    // A save of what was read writes the same records, icon aside.
    store->changed = 1;
    // The changed flag is set by hand above because reading leaves it at 0, and this close is
    // meant to write the file again.
    ASSERT_EQ(bmCloseStore(store), 0);
    EXPECT_EQ(kivotest::ReadFile(path()), kGoldenNoIcon);
}

TEST_F(BookmarkFileTest, ReaderCases) {
    auto bm = [](const std::string& lines) { return "BEGIN:ENV\r\n" + lines + "END:ENV\r\n\r\n"; };
    // Builds a category record through bm. A parent of 0 leaves the parent line out, which makes
    // the category top level.
    auto cat = [&](const char* name, int id, int parent) {
        std::string lines = std::string("X-CAT-NAME: ") + name + "\r\nX-CAT-ID: " + std::to_string(id) + "\r\n";
        if (parent != 0) lines += "X-CAT-PARENT-ID: " + std::to_string(parent) + "\r\n";
        return bm(lines);
    };
    // One category more than the limit of 32 that open() passes.
    std::string many;
    for (int i = 1; i <= 33; ++i) many += cat(("c" + std::to_string(i)).c_str(), i, 0);
    struct Case {
        const char* what;
        std::string text;
        int32_t result;
        // Null where the open has to fail, as the loop leaves such a case before comparing trees.
        // An empty string is different: the open succeeds and the store holds nothing.
        const char* tree;
    } cases[] = {
        {"ids renumbered in file order", cat("A", 7, 0) + cat("B", 9, 7), 0, "A#1{B#2{}}"},
        {"unknown parent id: top level", cat("A", 7, 0) + cat("B", 9, 8), 0, "A#1{}B#2{}"},
        {"bookmarks go to the category read last",
         bm("URL: http://0/\r\n") + cat("A", 3, 0) + bm("URL: http://1/\r\n") + cat("B", 4, 3) +
             bm("URL: http://2/\r\n"),
         0, "A#1{http://1/;B#2{http://2/}}*{http://0/}"},
        {"capital first letter, rest any case", bm("Url: http://a/\r\nTitle: T\r\n"), 0, "*{http://a/|T}"},
        {"lower-case first letter", bm("url: http://a/\r\n"), 0, ""},
        {"no space after the colon", bm("URL:http://a/\r\n"), 0, ""},
        {"end in mixed case closes", "BEGIN:ENV\r\nURL: http://a/\r\nEnD:eNv\r\n", 0, "*{http://a/}"},
        {"lower-case end does not", "BEGIN:ENV\r\nURL: http://a/\r\nend:env\r\n" + bm("TITLE: B\r\n"), 0,
         "*{http://a/|B}"},
        {"a record without end joins the next",
         "BEGIN:ENV\r\nURL: http://a/\r\nTITLE: first\r\nX-BM-HTTP-STATUS: 1\r\n" +
             bm("URL: http://b/\r\nX-BM-HTTP-STATUS: 2\r\n"),
         0, "*{http://b/|first}"},
        {"a bookmark record without address", bm("VERSION: 1.0\r\nTITLE: t\r\n"), kBmOutOfMemory, nullptr},
        {"a record of neither kind is dropped", bm("Z: 1\r\n") + bm("XYZ: 2\r\n"), 0, ""},
        {"duplicate", bm("URL: http://a/\r\n") + bm("URL: HTTP://A/\r\n"), kBmDuplicate, nullptr},
        {"33rd category", many, kBmTooManyCategories, nullptr},
        {"the two read-only keys share one first occurrence",
         bm("X-BM-READ-ONLY: 0\r\nX-CAT-NAME: A\r\nX-CAT-READ-ONLY: 1\r\n"), 0, "A#1{}"},
        {"category name twice", cat("A", 1, 0) + cat("A", 2, 0), kBmCategoryExists, nullptr},
        {"category without name: its bookmarks go uncategorised",
         cat("A", 1, 0) + bm("X-CAT-ID: 2\r\n") + bm("URL: http://x/\r\n") + cat("B", 3, 0) +
             bm("URL: http://y/\r\n"),
         0, "A#1{}B#2{http://y/}*{http://x/}"},
        {"icon lines passed over",
         bm("URL: http://i/\r\nX-BM-ICON-TYPE: image/png\r\nX-BM-ICON-CONTENT: RU5EOkVOVg0KVVJMOiB4\r\n"), 0,
         "*{http://i/}"},
        {"LF-only lines", "BEGIN:ENV\nURL: http://lf/\nTITLE: L\nEND:ENV\n", 0, "*{http://lf/|L}"},
        {"no final line end", "BEGIN:ENV\r\nURL: http://z/\r\nEND:ENV", 0, "*{http://z/}"},
        {"cut inside a record", "BEGIN:ENV\r\nURL: http://z/\r\nEND:E", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        put(c.text);
        BookmarkStore* store = nullptr;
        ASSERT_EQ(open(&store), c.result);
        if (c.result != 0) {
            // A failure partway through gives no half-filled store, even when earlier records were
            // good, so there is nothing to close.
            EXPECT_EQ(store, nullptr);
            EXPECT_EQ(kivotest::ReadFile(path()), c.text);  // a failed open leaves the file
            continue;
        }
        EXPECT_EQ(dump(store), c.tree);
        // Renumbered ids and dropped records do not count as changes, so merely opening a file
        // gives no reason to rewrite it.
        EXPECT_EQ(store->changed, 0);
        EXPECT_EQ(bmCloseStore(store), 0);
    }
}

TEST_F(BookmarkFileTest, FieldValues) {
    struct Case {
        const char* what;
        std::string lines;
        // A plain function pointer suffices because the lambdas capture nothing.
        void (*check)(const Bookmark*);
    } cases[] = {
        {"first occurrence of an X key counts",
         "X-BM-HTTP-STATUS: 301\r\nX-BM-HTTP-STATUS: 500\r\nX-BM-X-POS: 7px\r\nX-BM-Y-POS: x\r\n",
         [](const Bookmark* b) {
             EXPECT_EQ(b->httpStatus, 301u);
             // Digits are read up to the first other character: "7px" gives 7, and "x" gives 0.
             EXPECT_EQ(b->xPos, 7u);
             EXPECT_EQ(b->yPos, 0u);
         }},
        {"read-only only for exactly 1", "X-BM-READ-ONLY: 10\r\n",
         [](const Bookmark* b) { EXPECT_EQ(b->readOnly, 0); }},
        {"the first read-only line counts", "X-BM-READ-ONLY: 0\r\nX-BM-READ-ONLY: 1\r\n",
         [](const Bookmark* b) { EXPECT_EQ(b->readOnly, 0); }},
        {"numbers saturate", "X-BM-ELEMENT: 99999999999999999999\r\n",
         [](const Bookmark* b) { EXPECT_EQ(b->element, UINT32_MAX); }},
        {"user data cut to its stated length", "X-BM-USERDATA-LENGTH: 2\r\nX-BM-USERDATA: AAH/DQo=\r\n",
         [](const Bookmark* b) {
             // The line decodes to five bytes, 00 01 FF 0D 0A; the stated length of 2 keeps the
             // first two.
             ASSERT_EQ(b->userDataLength, 2u);
             EXPECT_EQ(b->userData[1], 0x01);
         }},
        {"a length its line cannot carry is refused",
         "X-BM-USERDATA-LENGTH: 4000000000\r\nX-BM-USERDATA: AAH/DQo=\r\n",
         [](const Bookmark* b) {
             // A stated length that is too short cuts the data, but one that is too long drops it
             // whole, leaving neither a pointer nor a length for a caller to trust.
             EXPECT_EQ(b->userData, nullptr);
             EXPECT_EQ(b->userDataLength, 0u);
         }},
        {"user data without an earlier length is ignored", "X-BM-USERDATA: AAH/\r\nX-BM-USERDATA-LENGTH: 3\r\n",
         [](const Bookmark* b) { EXPECT_EQ(b->userData, nullptr); }},
        {"a date without its T is not set", "X-BM-LAST-VISITED-TIME: 2026-01-02 03:04:05Z\r\n",
         [](const Bookmark* b) { EXPECT_EQ(b->lastVisited.year, 0); }},
        {"a date part too large is not set", "X-BM-LAST-VISITED-TIME: 2026-01-300T03:04:05Z\r\n",
         [](const Bookmark* b) { EXPECT_EQ(b->lastVisited.year, 0); }},
        {"a date in long form", "X-BM-LAST-VISITED-TIME: 12026-1-2T3:4:5Z\r\n",
         [](const Bookmark* b) {
             // The year is not held to four digits, nor the other parts to two.
             EXPECT_EQ(b->lastVisited.year, 12026);
             EXPECT_EQ(b->lastVisited.second, 5);
         }},
        {"a later URL replaces the earlier", "URL: http://later/\r\n",
         [](const Bookmark* b) { EXPECT_EQ(std::u16string(b->url), u"http://later/"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The lines of the case follow a URL and a creation time, so a case that gives another URL
        // tests the second occurrence within one record.
        put("BEGIN:ENV\r\nURL: http://f/\r\nX-BM-CREATED_TIME: 2020-01-01T00:00:00Z\r\n" + c.lines + "END:ENV\r\n");
        BookmarkStore* store = nullptr;
        ASSERT_EQ(open(&store), 0);
        ASSERT_NE(store->firstCategory, nullptr);
        // The file holds one bookmark and no category, so the first category is the uncategorised
        // list and its first bookmark is the one under test.
        c.check(store->firstCategory->firstBookmark);
        EXPECT_EQ(bmCloseStore(store), 0);
    }
}

TEST_F(BookmarkFileTest, LongRecordsAndEveryBlockSize) {
    // User data of 2,000 bytes makes one record far longer than a block.
    std::vector<uint8_t> user(2000);
    // The product wraps at 256 (i = 37 gives 259, stored as 3). As 7 is odd, all 256 byte values
    // occur before the pattern repeats, so a lost or shifted piece shows up in the comparison.
    for (size_t i = 0; i < user.size(); ++i) user[i] = static_cast<uint8_t>(i * 7);
    BookmarkStore* store = nullptr;
    // No file was put there first: a missing file opens as an empty store, and the close below
    // creates it.
    ASSERT_EQ(open(&store), 0);
    for (int i = 0; i < 6; ++i) {
        std::u16string url = u"http://long/";
        url += static_cast<char16_t>(u'a' + i);
        Data d(url);
        d.record.created = CUtilsDate{2026, 1, 1, 0, 0, 0};
        // Bookmarks b, d and f get user data, so long and short records alternate.
        if (i % 2 == 1) {
            d.record.userData = user.data();
            d.record.userDataLength = static_cast<uint32_t>(user.size());
        }
        ASSERT_EQ(bmAddBookmark(store, d.get(), nullptr), 0);
    }
    ASSERT_EQ(bmCloseStore(store), 0);
    std::string text = kivotest::ReadFile(path());
    // Guards the premise of the test: each of the three blocks of user data takes 2,668 characters
    // in Base64, so the text has to exceed 6,000 bytes.
    ASSERT_GT(text.size(), 3 * 2000u);
    // The saved text ends with a complete record, so further records can simply be appended; they
    // also check that reading is back in step after the last long one.
    text += kCategoryC + kFullHead + kFullTail;
    const std::string expected =
        "C#1ro{http://c.example/a|Line one  line two}*{http://long/a;http://long/b;http://long/c;"
        "http://long/d;http://long/e;http://long/f}";
    // The standard block, and blocks that cut every record somewhere.
    for (uint32_t block : {kBmReadBlockBytes, 1u, 7u, 8u, 64u, 1000u, 100000u}) {
        // A block of 1 puts a cut between any two bytes, including CR and LF, while 100000 takes
        // the whole text in one read.
        SCOPED_TRACE(block);
        std::FILE* f = fmemopen(text.data(), text.size(), "rb");
        ASSERT_NE(f, nullptr);
        // A null name opens a store without a file, so the reader can be called directly with a
        // chosen block size.
        ASSERT_EQ(bmOpenStore(nullptr, 32, 100, 0, &store), 0);
        ASSERT_EQ(bmReadFileBlocks(f, store, block), 0);
        std::fclose(f);
        EXPECT_EQ(dump(store), expected);
        // Past C to the uncategorised list, then from a to b, the first bookmark with user data.
        const Bookmark* b = store->firstCategory->next->firstBookmark->next;
        ASSERT_EQ(b->userDataLength, user.size());
        EXPECT_EQ(std::memcmp(b->userData, user.data(), user.size()), 0);
        EXPECT_EQ(bmCloseStore(store), 0);
    }
}

// A save killed, or failed, at its n-th write, flush or replace leaves the
// old file or the new one, byte for byte, and the store opens again.
TEST_F(BookmarkFileTest, KillAndFailSweep) {
    // Starts without the icon, because the save drops what the reader passes over and would not
    // reproduce kGolden. D is the last category in the file, so the added record lands at the very
    // end and the new file is just the old one plus kAdded.
    const std::string before = kGoldenNoIcon;
    const std::string after = kGoldenNoIcon + kAdded;
    auto save = []() {
        BookmarkStore* store = nullptr;
        if (bmOpenStore(kName, 32, 100, 0, &store) != 0) return -1;
        Data d(u"http://new.example/");
        d.record.created = CUtilsDate{2026, 3, 4, 5, 6, 7};
        if (bmAddBookmark(store, d.get(), child(store->firstCategory)) != 0) return -2;
        return static_cast<int>(bmCloseStore(store));
    };
    for (plat::FileFault fault : {plat::FileFault::Kill, plat::FileFault::Fail}) {
        bool finished = false;
        // Each round moves the fault one call further, until a save completes without reaching it.
        // The bound of 50 only prevents an endless loop.
        for (uint32_t n = 1; n < 50 && !finished; ++n) {
            SCOPED_TRACE(testing::Message() << (fault == plat::FileFault::Kill ? "kill" : "fail") << " at " << n);
            // An earlier child may have replaced the file, so each round starts from the old
            // bytes.
            put(before);
            int status = 0;
            // The fault is set in a child process, so a kill ends the child and not the test, and
            // the parent's own file calls stay undisturbed.
            pid_t pid = fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) {
                plat::SetFileFault(fault, n);
                // The exit code combines two facts. 0 and 1 mean the fault was never reached and
                // the save succeeded or failed; 2 and 3 mean it was reached and the save claimed
                // success or reported an error. So 2 is a swallowed failure, which the parent
                // rejects. _exit skips destructors and exit handlers, which belong to the parent's
                // test.
                int rc = save();
                // Past the last counted call the save ran whole.
                _exit(plat::FileFaultCount() < n ? (rc == 0 ? 0 : 1) : (rc == 0 ? 2 : 3));
            }
            ASSERT_EQ(waitpid(pid, &status, 0), pid);
            ASSERT_TRUE(WIFEXITED(status));
            int code = WEXITSTATUS(status);
            std::string now = kivotest::ReadFile(path());
            if (fault == plat::FileFault::Kill) {
                ASSERT_TRUE(code == plat::kFileFaultExitCode || code == 0) << code;
                finished = code == 0;
                // Both are right, depending on whether the kill came before or after the replace;
                // a mixture or a shortened file is not.
                EXPECT_TRUE(now == before || now == after);
            } else {
                ASSERT_TRUE(code == 3 || code == 0) << code;  // a failure is reported
                finished = code == 0;
                EXPECT_EQ(now, finished ? after : before);
                // A save that fails lives on to remove its temporary file. A killed one may leave
                // it behind, so in both modes it is checked again after the next open, which has
                // to clear it.
                EXPECT_FALSE(kivotest::PathExists(path() + ".tmp"));
            }
            BookmarkStore* store = nullptr;
            ASSERT_EQ(open(&store), 0);
            EXPECT_FALSE(kivotest::PathExists(path() + ".tmp"));
            EXPECT_EQ(bmCloseStore(store), 0);
        }
        EXPECT_TRUE(finished);
    }
}

// Texts a page may choose cannot end their record or make records of their
// own, whatever block the reader cuts them into.
TEST_F(BookmarkFileTest, HostileTextsStayInTheirRecord) {
    // The last title uses mixed case because the reader accepts END:ENV in mixed case when it
    // starts with a capital.
    const char16_t* titles[] = {
        u"END:ENV",
        u"x\r\nEND:ENV\r\n\r\nBEGIN:ENV\r\nURL: http://evil/\r\nEND:ENV",
        u"\r\nX-CAT-NAME: injected\r\nX-CAT-ID: 5",
        u"End:Env trailing",
    };
    BookmarkStore* store = nullptr;
    ASSERT_EQ(open(&store), 0);
    ASSERT_EQ(bmAddCategory(store, nullptr, u"END:ENV\r\nBEGIN:ENV", 0), 0);
    int i = 0;
    for (const char16_t* t : titles) {
        std::u16string url = u"http://page/";
        url += static_cast<char16_t>(u'0' + i++);
        url += u"\nEND:ENV";
        Data d(url, t);
        ASSERT_EQ(bmAddBookmark(store, d.get(), store->firstCategory), 0);
    }
    // Taken before the save, so the comparison below also shows that line ends were already
    // replaced when the texts were added, not just on writing.
    std::string tree = dump(store);
    ASSERT_EQ(bmCloseStore(store), 0);
    std::string text = kivotest::ReadFile(path());
    // The address may still occur inside a title; what must not exist is a line that begins with
    // it as a URL key.
    EXPECT_EQ(text.find("\r\nURL: http://evil/"), std::string::npos);
    // Small blocks can start right at an END:ENV in the middle of a title, which must not be
    // mistaken for the start of a line.
    for (uint32_t block : {kBmReadBlockBytes, 1u, 5u, 16u}) {
        SCOPED_TRACE(block);
        std::FILE* f = fmemopen(text.data(), text.size(), "rb");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(bmOpenStore(nullptr, 32, 100, 0, &store), 0);
        ASSERT_EQ(bmReadFileBlocks(f, store, block), 0);
        std::fclose(f);
        EXPECT_EQ(dump(store), tree);
        // A record escaping from a title would raise one of these counts, to five bookmarks or two
        // categories.
        EXPECT_EQ(store->bookmarkCount, 4u);
        EXPECT_EQ(store->categoryCount, 1u);
        EXPECT_EQ(bmCloseStore(store), 0);
    }
}

TEST_F(BookmarkFileTest, ReadFailureEndsTheRead) {
    // A stream that has a size but cannot be read: the file opened for appending.
    put(kLoose);
    // Append mode is write-only but keeps the contents; "wb" would have emptied the file and left
    // nothing to fail on.
    std::FILE* f = std::fopen(path().c_str(), "ab");
    ASSERT_NE(f, nullptr);
    BookmarkStore* store = nullptr;
    ASSERT_EQ(bmOpenStore(nullptr, 32, 100, 0, &store), 0);
    EXPECT_EQ(bmReadFileBlocks(f, store, kBmReadBlockBytes), kBmReadFailed);
    EXPECT_EQ(store->bookmarkCount, 0u);
    EXPECT_EQ(bmCloseStore(store), 0);
    // The reader does not close the stream it is given; that stays with the caller, even after a
    // failed read.
    std::fclose(f);
}
