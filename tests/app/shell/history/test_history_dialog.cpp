// The history dialog and the recent-pages menu over a history file written and read back by the
// real store: the sorted sites (equal order values in reverse stored order), a one-page site
// opening its page, a site of more opening into its pages, Back twice, delete all, and the menu
// built from the same sort.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app_history.h"
#include "history.h"
#include "plat/clock.h"
#include "plat/listview.h"
#include "plat/menu.h"
#include "shell_window.h"

namespace {

using namespace plat;

constexpr std::uint32_t kStart = 1700000000;
constexpr char16_t kHistoryFile[] = u"\\history.dat";

std::string Narrow(const std::u16string& s) { return std::string(s.begin(), s.end()); }

// One visit and the seconds that pass after it.
struct Visit {
  const char16_t* url;
  std::uint32_t after;
};

// The rows of the open history dialog each time they change, as "row|row|...".
std::vector<std::string> gRows;
bool NoteRows(void*) {
  const std::vector<HWND> open = OpenDialogs();
  HWND list = open.empty() ? nullptr : GetDlgItem(open.back(), kHistoryList);
  if (!list) return true;
  std::string rows;
  const auto count = std::int32_t(SendMessage(list, LVM_GETITEMCOUNT, 0, 0));
  for (std::int32_t i = 0; i < count; ++i) {
    char16_t text[300] = {};
    LVITEM item;
    item.mask = LVIF_TEXT;
    item.iItem = i;
    item.pszText = text;
    item.cchTextMax = 300;
    SendMessage(list, LVM_GETITEM, 0, reinterpret_cast<LPARAM>(&item));
    rows += (i ? "|" : "") + Narrow(text);
  }
  if (gRows.empty() || gRows.back() != rows) gRows.push_back(rows);
  return true;
}

class History : public apptest::ShellWindow {
 protected:
  void SetUp() override {
    ShellWindow::SetUp();
    VirtualClockStart(1000, kStart);
    gRows.clear();
    KeyScriptSetIdleProbe(NoteRows, nullptr);
  }
  void TearDown() override {
    KeyScriptSetIdleProbe(nullptr, nullptr);
    Recorder().history = nullptr;
    if (store_) histClose(store_, nullptr);
    VirtualClockStop();
    ShellWindow::TearDown();
  }
  // Visits the pages in order with the real store, saves it to its file and reads the file back
  // as the engine's store.
  void Write(const std::vector<Visit>& visits) {
    HistoryStore* writer = nullptr;
    ASSERT_EQ(histOpen(10, 25, kHistoryFile, nullptr, &writer), 0);
    for (const Visit& v : visits) {
      HistoryVisitInfo info{v.url, nullptr, 0, nullptr};
      ASSERT_EQ(histAdd(writer, &info), 0);
      VirtualClockAdvance(v.after * 1000ull);
    }
    ASSERT_EQ(histClose(writer, kHistoryFile), 0);
    ASSERT_EQ(histOpen(10, 25, kHistoryFile, nullptr, &store_), 0);
    Recorder().history = store_;
  }
  // Two sites visited at one moment (stored newest first: two, then one) and, later, a site of
  // three pages.
  void WriteThreeSites() {
    Write({{u"http://one.example/a", 0}, {u"http://two.example/x", 10}, {u"http://news.example/1", 1},
           {u"http://news.example/2", 1}, {u"http://news.example/3", 0}});
  }
  std::vector<std::u16string> Fetched() {
    std::vector<std::u16string> out;
    for (const BeCall& c : Recorder().calls)
      if (c.name == "beFetchUrl") out.push_back(c.text);
    return out;
  }
  HistoryStore* store_ = nullptr;
};

constexpr char kSites[] = "news.example (3)|http://one.example/a|http://two.example/x";
constexpr char kNewsPages[] = "http://news.example/3|http://news.example/2|http://news.example/1";

// Open, Enter or the soft key on a one-page site loads its page; on a site of more it lists
// the pages, newest first, where Back returns to the sites and a second Back closes.
TEST_F(History, SitesNewestFirstOpenTheirPages) {
  WriteThreeSites();
  struct Case {
    const char* keys;
    std::vector<std::string> rows;
    std::vector<std::u16string> fetched;
  } cases[] = {
      {"wait\npng PNG:history-sites.png\nkey down\nkey return\n", {kSites}, {u"http://one.example/a"}},
      {"wait\nkey down 2\nkey f1\n", {kSites}, {u"http://two.example/x"}},
      {"wait\nkey return\nwait\npng PNG:history-pages.png\nkey back\nwait\nkey back\n", {kSites, kNewsPages, kSites}, {}},
      {"wait\nkey f1\nwait\nkey down\nkey return\n", {kSites, kNewsPages}, {u"http://news.example/2"}},
  };
  for (const Case& c : cases) {
    RecorderReset();
    Recorder().history = store_;
    gRows.clear();
    ASSERT_TRUE(Script(c.keys));
    Command(kCmdHistory);
    ExpectScriptDone();
    EXPECT_EQ(gRows, c.rows) << c.keys;
    EXPECT_EQ(Fetched(), c.fetched) << c.keys;
    EXPECT_EQ(App_GetTopDialog(), nullptr);
  }
  ExpectPicture("history-sites.png");
  ExpectPicture("history-pages.png");
}

// Add bookmark hands the selected page's address and title (a site's first page and its name in
// the site list) to the add-bookmark dialog over the main window; the history dialog then ends.
TEST_F(History, AddBookmarkOpensTheBookmarkDialogWithThePage) {
  WriteThreeSites();
  ASSERT_TRUE(Script("wait\nkey down\nkey f2\nkey down\nkey return\nwait\ndump\nkey f2\n"));
  Command(kCmdHistory);
  ExpectScriptDone();
  ASSERT_EQ(KeyScriptDumps().size(), 1u);
  const std::string dump = KeyScriptDumps()[0];
  EXPECT_NE(Line(dump, "Edit id=1173 ").find("\"one.example\""), std::string::npos) << dump;
  EXPECT_NE(Line(dump, "Edit id=1153 ").find("\"http://one.example/a\""), std::string::npos) << dump;
  EXPECT_TRUE(OpenDialogs().empty());
  EXPECT_EQ(App_GetTopDialog(), nullptr);
  EXPECT_TRUE(Fetched().empty());
}

// Delete all asks first; Yes empties the store and the list and greys Open, No keeps both.
TEST_F(History, DeleteAllEmptiesTheHistoryAfterAsking) {
  WriteThreeSites();
  ASSERT_TRUE(Script("wait\nkey f2\nkey return\ndump\nkey f2\ndump\nkey back\n"));
  Command(kCmdFullHistory);
  ExpectScriptDone();
  ASSERT_EQ(KeyScriptDumps().size(), 2u);
  EXPECT_NE(KeyScriptDumps()[0].find("\"Delete the whole history?\""), std::string::npos) << KeyScriptDumps()[0];
  EXPECT_EQ(gRows, std::vector<std::string>{kSites});
  EXPECT_NE(histGetGroups(store_), nullptr);
  EXPECT_NE(Line(KeyScriptDumps()[1], "KivoSoftKeyBar").find("left=50027:Open right"), std::string::npos)
      << KeyScriptDumps()[1];

  gRows.clear();
  ASSERT_TRUE(Script("wait\nkey f2\nkey return\nkey f1\nwait\ndump\nkey f2\ndump\nkey back\nkey back\n"));
  Command(kCmdHistoryMenu);
  ExpectScriptDone();
  EXPECT_EQ(gRows, (std::vector<std::string>{kSites, ""}));
  EXPECT_EQ(histGetGroups(store_), nullptr);
  ASSERT_EQ(KeyScriptDumps().size(), 2u);
  EXPECT_NE(Line(KeyScriptDumps()[0], "KivoSoftKeyBar").find("left=50027:Open(grey)"), std::string::npos)
      << KeyScriptDumps()[0];
  // The menu follows: nothing to delete or to bookmark.
  EXPECT_NE(KeyScriptDumps()[1].find("rows=Delete all(grey)|Add bookmark(grey)|*Back"), std::string::npos)
      << KeyScriptDumps()[1];
  EXPECT_TRUE(Fetched().empty());
}

// The recent pages: the five newest sites above the full history, newest on top with the highest
// id, sites of one moment in reverse stored order as in the dialog; each id opens its site's
// first page, and a long name keeps its first 15 units.
TEST_F(History, RecentPagesFollowTheDialogsOrder) {
  HMENU menu = reinterpret_cast<HMENU>(SendMessage(SHFindMenuBar(window_), SHCMBM_GETSUBMENU, 0, 50200));
  ASSERT_NE(menu, nullptr);
  App_OnInitMenuPopup(window_, menu, 0, 0);
  EXPECT_EQ(GetMenuItemID(menu, 2), kCmdHistory);
  EXPECT_EQ(GetSubMenu(menu, 2), nullptr);

  Write({{u"http://c.example/", 1}, {u"http://d.example/", 1}, {u"http://e.example/", 1}, {u"http://f.example/", 1},
         {u"http://g.example/", 9}, {u"http://abcdefghijklmnopqrst.example/1", 0}, {u"http://b.example/", 0}});
  App_OnInitMenuPopup(window_, menu, 0, 0);
  HMENU recent = GetSubMenu(menu, 2);
  ASSERT_NE(recent, nullptr);
  App_OnInitMenuPopup(window_, recent, 2, 0);
  std::vector<std::string> items;
  for (std::int32_t i = 0; i < GetMenuItemCount(recent); ++i) {
    char16_t text[64] = {};
    GetMenuString(recent, std::uint32_t(i), text, 64, MF_BYPOSITION);
    items.push_back(std::to_string(GetMenuItemID(recent, i)) + " " + Narrow(text));
  }
  EXPECT_EQ(items, (std::vector<std::string>{"10005 abcdefghijklmno", "10004 b.example", "10003 g.example",
                                             "10002 f.example", "10001 e.example", "10010 Full history..."}));
  // Opening the popup again rebuilds it the same.
  App_OnInitMenuPopup(window_, recent, 2, 0);
  EXPECT_EQ(GetMenuItemCount(recent), 6);

  const std::u16string pages[] = {u"http://e.example/", u"http://f.example/", u"http://g.example/",
                                  u"http://b.example/", u"http://abcdefghijklmnopqrst.example/1"};
  for (std::uint32_t i = 0; i < 5; ++i) {
    RecorderReset();
    Recorder().history = store_;
    Command(kCmdRecentFirst + i);
    EXPECT_EQ(Fetched(), std::vector<std::u16string>{pages[i]}) << i;
  }
}

}  // namespace
