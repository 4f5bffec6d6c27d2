// The bookmark screens driven by keys through the shell's commands, on committed bookmark
// files: each case ends with the file compared with the text it must hold. The add dialog's
// default title, titles the store could not keep, an edit saved unchanged, a refused edit,
// the folder name's limit, Up on the first item, what deletions select, and opening the
// kept-forms folder and its entries.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "app_bookmark.h"
#include "app_shell.h"
#include "be_recorder.h"
#include "plat/controls.h"
#include "plat/dialog.h"
#include "plat/keyscript.h"
#include "plat/listview.h"
#include "plat/registry.h"
#include "plat/screen.h"
#include "plat/sound.h"
#include "shell_resources.h"
#include "testsupport.h"
#include "zdd_file.h"

namespace {

using namespace plat;
namespace fs = std::filesystem;

constexpr char kFile[] = "Application Data/Kivo/Bookmark.dat";

// The file's records as the store writes them; every created time reads "T".
std::string Bm(const std::string& url, const std::string& title, int readOnly = 0) {
  return "BEGIN:ENV\r\nVERSION: 1.0\r\nURL: " + url + "\r\n" + (title.empty() ? "" : "TITLE: " + title + "\r\n") +
         "X-BM-READ-ONLY: " + std::to_string(readOnly) + "\r\nX-BM-CREATED_TIME: T\r\nEND:ENV\r\n\r\n";
}
std::string Cat(const std::string& name, int id) {
  return "BEGIN:ENV\r\nX-CAT-NAME: " + name + "\r\nX-CAT-ID: " + std::to_string(id) + "\r\nEND:ENV\r\n\r\n";
}
const std::string kHome = Bm("http://home.example/", "Home");
const std::string kBookmark = Bm("http://bookmark.example/", "Bookmark");
const std::string kNewsA = Bm("http://news.example/a", "News A");
const std::string kNewsB = Bm("http://news.example/b", "News B");
const std::string kOrder = Bm("http://forms.example/f;a=1&b=2", "Order", 1);
const std::string kPlain = Bm("http://forms.example/plain", "Plain", 1);
const std::string kFull = kHome + kBookmark + Cat("News", 1) + kNewsA + kNewsB + Cat("Kept forms", 2) + kOrder + kPlain;
const std::string kFolders = Cat("Alpha", 1) + Bm("http://alpha.example/", "Alpha one") + Cat("Beta", 2) +
                             Bm("http://beta.example/", "Beta one");

LRESULT MainProc(HWND w, std::uint32_t m, WPARAM wp, LPARAM lp) { return DefWindowProc(w, m, wp, lp); }

class BookmarkDialogs : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    resources_ = apptest::LoadShellResources(&error);
    ASSERT_NE(resources_, nullptr) << error;
    App_SetResourceModule(resources_);
    RegisterControlClasses();
    ScreenConfigure(kDefaultScreenWidth, kDefaultScreenHeight, kDefaultDpi);
    RecorderReset();
    app_.engine = RecorderEngine();
    static bool registered = false;
    if (!registered) {
      WindowClass wc;
      wc.proc = MainProc;
      wc.className = u"BookmarkTestMain";
      RegisterClass(wc);
      registered = true;
    }
    window_ = CreateWindowEx(0, u"BookmarkTestMain", u"", WS_VISIBLE, 0, 0, 240, 320, nullptr, 0, nullptr, nullptr);
    SetWindowLongPtr(window_, GWL_USERDATA, reinterpret_cast<std::intptr_t>(&app_));
    app_.mainWindow = window_;
    App_SetMainWindow(window_);
    fs::create_directories(dev_.host("Application Data/Kivo"));
  }
  void TearDown() override {
    App_SetMainWindow(nullptr);
    DestroyWindow(window_);
    App_SetResourceModule(nullptr);
    if (resources_) FreeLibrary(resources_);
  }
  void Use(const std::string& fixture) {
    fs::copy_file(fs::path(KIVO_FIXTURES) / "app" / "bookmarks" / fixture, dev_.host(kFile),
                  fs::copy_options::overwrite_existing);
  }
  // The file with every created time read as "T".
  std::string File() {
    static const std::regex time("X-BM-CREATED_TIME: [^\r]*");
    return std::regex_replace(kivotest::ReadFile(dev_.host(kFile)), time, "X-BM-CREATED_TIME: T");
  }
  // Runs the command with the keys answering; every step must have run.
  void Run(std::uint32_t command, const std::string& keys) {
    std::string error;
    ASSERT_EQ(KeyScriptLoad(keys, &error), kKeyScriptOk) << error;
    App_OnCommand(window_, command, nullptr, 0);
    EXPECT_EQ(KeyScriptStatus(), kKeyScriptOk) << keys;
    EXPECT_FALSE(KeyScriptPending()) << keys;
    EXPECT_EQ(OpenDialogCount(), 0);
  }
  std::vector<std::string> Dumps() { return KeyScriptDumps(); }
  std::vector<BeCall> Fetches() {
    std::vector<BeCall> out;
    for (const BeCall& c : Recorder().calls)
      if (c.name == "beFetchUrl") out.push_back(c);
    return out;
  }

  kivotest::TempDevice dev_;
  HMODULE resources_ = nullptr;
  HWND window_ = nullptr;
  AppContext app_{};
};

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }
std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// The add dialog from the main window: a page without a title is offered string 181, or that
// followed by " 1" when a bookmark of the chosen folder has that title already (any case).
TEST_F(BookmarkDialogs, AddingAnUntitledPageProposesTheFirstFreeDefaultTitle) {
  struct Case {
    const char* fixture;  // none: no file yet
    std::string file;
  } cases[] = {
      {nullptr, Bm("http://page.example/", "Bookmark")},
      {"full.dat", kHome + kBookmark + Bm("http://page.example/", "Bookmark 1") + Cat("News", 1) + kNewsA + kNewsB +
                       Cat("Kept forms", 2) + kOrder + kPlain},
  };
  for (const Case& c : cases) {
    if (c.fixture) Use(c.fixture);
    Recorder().pageUrl = u"http://page.example/";
    Recorder().pageTitle = nullptr;
    Run(kCmdAddBookmark, "wait\ndump\nkey f1\n");
    ASSERT_EQ(Dumps().size(), 1u);
    EXPECT_TRUE(Has(Dumps()[0], "Dialog id=0 \"Add bookmark\"")) << Dumps()[0];
    EXPECT_EQ(File(), c.file) << (c.fixture ? c.fixture : "none");
  }
}

// Titles and addresses the dialog refuses keep it open with its input; the store's refusals
// too. Each box is closed with its own key and the dialog left with Cancel.
TEST_F(BookmarkDialogs, RefusedTitlesAndAddressesLeaveTheFileAlone) {
  struct Case {
    const char* keys;  // typed into the title, then the address
    const char* message;
  } cases[] = {
      {"type News:1\n", "Enter a name. It cannot hold any of the characters"},
      {"type a/b\n", "Enter a name. It cannot hold any of the characters"},
      {"key 32 3\n", "Enter a name."},
      {"type Fresh\nkey down\nkey back 30\n", "Enter an address."},
      // The same title in another case is the same bookmark to the store.
      {"type home\n", "This bookmark exists already."},
  };
  for (const Case& c : cases) {
    Use("full.dat");
    Recorder().pageUrl = u"http://page.example/";
    Recorder().pageTitle = u"Page";
    Run(kCmdAddBookmark, std::string("wait\n") + c.keys + "wait\nkey f1\nwait\ndump\nkey f1\nwait\nkey f2\n");
    ASSERT_EQ(Dumps().size(), 1u);
    EXPECT_TRUE(Has(Dumps()[0], c.message)) << c.keys << Dumps()[0];
    EXPECT_EQ(File(), kFull) << c.keys;
  }
}

// In the manager: top level News, Kept forms, Home, Bookmark. The menu's first enabled item is
// selected as it opens; grey items are passed over.
TEST_F(BookmarkDialogs, ManagerEditsRenamesAndDeletesByKeys) {
  struct Case {
    const char* name;
    const char* fixture;
    std::string keys;
    std::string file;
    std::string shown;  // the level the selected item opens, when checked
  } cases[] = {
      // Home, menu, Rename or edit (third), saved as it stands: still one Home, now last.
      {"edit unchanged", "full.dat", "key down 2\nkey f2\nwait\nkey down 2\nkey return\nwait\nkey f1\nwait\nkey back\n",
       kBookmark + kHome + Cat("News", 1) + kNewsA + kNewsB + Cat("Kept forms", 2) + kOrder + kPlain, ""},
      // An address held in two lists: the edited one is the one saved, in its own folder.
      {"edit of a shared address", "shared.dat",
       "key return\nwait\nkey down\nkey f2\nwait\nkey down\nkey return\nwait\nkey f1\nwait\nkey back\nwait\nkey back\n",
       Bm("http://home.example/", "Home") + Cat("News", 1) + Bm("http://home.example/", "Home again"), ""},
      // Home renamed to Bookmark: refused as a duplicate, and Home stays (last in its list).
      {"refused edit", "full.dat",
       "key down 2\nkey f2\nwait\nkey down 2\nkey return\nwait\ntype Bookmark\nkey f1\nwait\nkey f1\nwait\nkey "
       "f2\nwait\nkey back\n",
       kBookmark + kHome + Cat("News", 1) + kNewsA + kNewsB + Cat("Kept forms", 2) + kOrder + kPlain, ""},
      // A new folder's name stops at 32 characters; Up in the name beeps and stays there.
      {"folder name limit", "full.dat",
       "key f2\nwait\nkey down\nkey return\nwait\ntype 0123456789abcdefghijklmnopqrstuvwxyz\nkey up\nkey f1\nwait\n"
       "key back\n",
       kFull.substr(0, kFull.find("BEGIN:ENV\r\nX-CAT-NAME: News")) + Cat("News", 1) + kNewsA + kNewsB +
           Cat("Kept forms", 2) + kOrder + kPlain + Cat("0123456789abcdefghijklmnopqrstuv", 3),
       ""},
      // Up on the first item selects the last (Bookmark), which is deleted after a yes.
      {"up wraps, delete", "full.dat", "key up\nkey f2\nwait\nkey down 3\nkey return\nwait\nkey f1\nwait\nkey return\nwait\ndump\nkey back\nkey back\n",
       kHome + Cat("News", 1) + kNewsA + kNewsB + Cat("Kept forms", 2) + kOrder + kPlain, "\"Bookmarks - News\""},
      // The last folder deleted: the one before it is selected.
      {"last folder", "folders.dat", "key down\nkey f2\nwait\nkey down 3\nkey return\nwait\nkey f1\nwait\nkey return\nwait\ndump\nkey back\nkey back\n",
       Cat("Alpha", 1) + Bm("http://alpha.example/", "Alpha one"), "\"Bookmarks - Alpha\""},
      // The last bookmark of a folder deleted: ".." is selected.
      {"last in folder", "folders.dat",
       "key return\nwait\nkey down\nkey f2\nwait\nkey down 2\nkey return\nwait\nkey f1\nwait\nkey return\nwait\ndump\nkey back\n",
       Cat("Alpha", 1) + Cat("Beta", 2) + Bm("http://beta.example/", "Beta one"), "\"Bookmarks\" ["},
      // Answering no deletes nothing.
      {"delete no", "full.dat", "key f2\nwait\nkey down 3\nkey return\nwait\nkey f2\nwait\nkey back\n", kFull, ""},
  };
  for (const Case& c : cases) {
    Use(c.fixture);
    const std::string beeps = kivotest::ReadFile(SoundJournalPath());
    Run(kCmdBookmarks, "wait\n" + c.keys);
    if (std::string(c.name) == "folder name limit") {
      EXPECT_EQ(Count(kivotest::ReadFile(SoundJournalPath()), "*MessageBeep"), Count(beeps, "*MessageBeep") + 1);
    }
    EXPECT_EQ(File(), c.file) << c.name;
    if (!c.shown.empty()) {
      ASSERT_EQ(Dumps().size(), 1u) << c.name;
      EXPECT_TRUE(Has(Dumps()[0], "Dialog id=0 " + c.shown)) << c.name << "\n" << Dumps()[0];
    }
  }
}

// The kept-forms folder: without a password an information box, then its entries; an entry
// with ";" opens its address with the data after it, one without as it stands.
TEST_F(BookmarkDialogs, KeptFormsOpenWithTheirData) {
  struct Case {
    std::string keys;
    std::u16string url;
    std::string post;
    const char* dumped;  // in the dump, when there is one
  } cases[] = {
      {"key down\nkey return\nwait\ndump\nkey f1\nwait\nkey down\nkey return\n", u"http://forms.example/f",
       "a=1&b=2", "The kept-forms folder has no password."},
      {"key down\nkey return\nwait\nkey f1\nwait\nkey down 2\nkey return\n", u"http://forms.example/plain",
       "", nullptr},
  };
  for (const Case& c : cases) {
    Use("full.dat");
    RecorderReset();
    Run(kCmdBookmarks, "wait\n" + c.keys);
    ASSERT_EQ(Fetches().size(), 1u);
    EXPECT_EQ(Fetches()[0].text, c.url);
    EXPECT_EQ(Fetches()[0].post, c.post);
    EXPECT_EQ(File(), kFull);
    if (c.dumped) {
      ASSERT_EQ(Dumps().size(), 1u);
      EXPECT_TRUE(Has(Dumps()[0], c.dumped)) << Dumps()[0];
    }
  }
}

// The menu as it opens over each kind of item ("*" the item selected first).
TEST_F(BookmarkDialogs, MenuOffersWhatTheSelectedItemTakes) {
  struct Case {
    const char* where;
    const char* keys;  // to the item
    const char* rows;
  } cases[] = {
      {"folder", "", "*Add bookmark|New folder|Rename or edit|Delete|Add as shortcut(grey)|Send link(grey)|Back"},
      {"kept forms", "key down\n", "*Add bookmark|New folder|Rename or edit(grey)|Delete|Add as shortcut(grey)|Send link(grey)|Back"},
      {"bookmark", "key up\n", "*Add bookmark|New folder|Rename or edit|Delete|Add as shortcut|Send link|Back"},
      {"..", "key return\nwait\n",
       "*Add bookmark|New folder(grey)|Rename or edit(grey)|Delete(grey)|Add as shortcut(grey)|Send link(grey)|Back"},
      {"in a folder", "key return\nwait\nkey down\n",
       "*Add bookmark|New folder(grey)|Rename or edit|Delete|Add as shortcut|Send link|Back"},
      {"in kept forms", "key down\nkey return\nwait\nkey f1\nwait\nkey down\n",
       "Add bookmark(grey)|New folder(grey)|Rename or edit(grey)|*Delete|Add as shortcut|Send link|Back"},
  };
  for (const Case& c : cases) {
    Use("full.dat");
    // Back leaves a folder for the top level, and the top level for the main window.
    const bool inside = std::string(c.where).rfind("in", 0) == 0 || std::string(c.where) == "..";
    Run(kCmdBookmarks, std::string("wait\n") + c.keys + "key f2\nwait\ndump\nkey f2\nwait\nkey back\n" +
                           (inside ? "wait\nkey back\n" : ""));
    ASSERT_EQ(Dumps().size(), 1u) << c.where;
    EXPECT_TRUE(Has(Dumps()[0], std::string("rows=") + c.rows)) << c.where << "\n" << Dumps()[0];
  }
}

// Send link over the manager offers the bookmark's address as the link; the manager ends after.
TEST_F(BookmarkDialogs, SendLinkTakesTheBookmarksAddress) {
  Use("full.dat");
  Run(kCmdBookmarks, "wait\nkey down 2\nkey f2\nwait\nkey down 5\nkey return\nwait\ndump\nkey f2\n");
  ASSERT_EQ(Dumps().size(), 1u);
  EXPECT_TRUE(Has(Dumps()[0], "Dialog id=0 \"Send link\"")) << Dumps()[0];
  EXPECT_TRUE(Has(Dumps()[0], "Link as text message")) << Dumps()[0];
  EXPECT_FALSE(Has(Dumps()[0], "Page address")) << Dumps()[0];
  EXPECT_EQ(File(), kFull);
}

// Add as shortcut hands the bookmark's title and address to the shortcut list; the manager ends
// after it.
TEST_F(BookmarkDialogs, AddAsShortcutOpensTheShortcutList) {
  Use("full.dat");
  Run(kCmdBookmarks, "wait\nkey down 2\nkey f2\nwait\nkey down 4\nkey return\nwait\ndump\nkey back\n");
  ASSERT_EQ(Dumps().size(), 1u);
  EXPECT_TRUE(Has(Dumps()[0], "Dialog id=0 \"Shortcuts\"")) << Dumps()[0];
  EXPECT_EQ(File(), kFull);
}

// The screens against their references (KIVO_UPDATE_REFERENCE=1 rewrites them; look first):
// the top level with the kept-forms folder locked, inside that folder, the edit dialog, both
// password dialogs. The rename edit's place over its row is looked at, not kept.
TEST_F(BookmarkDialogs, ScreensMatchTheirPictures) {
  Use("full.dat");
  ASSERT_EQ(PWizPswd_Store(u"ab12"), 1);
  const std::string d = dev_.root() + "/";
  const char* tmp = std::getenv("KIVO_TEST_TMP");
  const std::string kept = std::string(tmp ? tmp : "/tmp") + "/bookmark-rename.png";
  // Top level; the edit dialog over News A; the password half typed, then the folder's entries;
  // a new folder being named.
  Run(kCmdBookmarks, "wait\npng " + d + "bookmarks-top.png\n"
                     "key return\nwait\nkey down\nkey f2\nwait\nkey down\nkey return\nwait\npng " + d +
                         "bookmark-edit.png\nkey f2\nwait\nkey back\nwait\n"
                         "key down\nkey return\nwait\ntype ab\nwait\npng " + d + "password-enter.png\n"
                         "key back 2\ntype ab12\nkey f1\nwait\npng " + d + "bookmarks-kept.png\nkey back\nwait\n"
                         "key f2\nwait\nkey down\nkey return\nwait\ntype Fresh\nwait\npng " + kept + "\n"
                         "key f2\nwait\nkey back\n");
  Run(kCmdFormPassword, "wait\ntype ab\nwait\npng " + d + "password-set.png\nkey f2\n");
  EXPECT_EQ(File(), kFull);
  for (const char* name : {"bookmarks-top.png", "bookmark-edit.png", "password-enter.png", "bookmarks-kept.png",
                           "password-set.png"}) {
    const fs::path ref = fs::path(KIVO_FIXTURES) / "app" / name;
    if (const char* u = std::getenv("KIVO_UPDATE_REFERENCE"); u && *u == '1')
      fs::copy_file(d + name, ref, fs::copy_options::overwrite_existing);
    EXPECT_TRUE(kivotest::ReadFile(d + name) == kivotest::ReadFile(ref.string())) << name << " differs from its reference";
  }
}

}  // namespace
