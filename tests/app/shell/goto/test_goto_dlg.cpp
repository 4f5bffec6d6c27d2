// The go-to-address dialog driven by keys against the recording engine: completions, history
// suggestions with the typed text marked, the held back key, Enter against Go, the fixed
// entries, refused addresses, the file mode with its folders, pictures and pages, and the back
// key's three ways out. What the dialog holds is read from window dumps.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "app_dialogs.h"
#include "app_goto.h"
#include "app_profile.h"
#include "app_shell.h"
#include "be_recorder.h"
#include "plat/controls.h"
#include "plat/device.h"
#include "plat/file.h"
#include "plat/imaging.h"
#include "plat/keyscript.h"
#include "plat/process.h"
#include "plat/screen.h"
#include "shell_resources.h"
#include "testsupport.h"

namespace {

using namespace plat;

TEST(GoToText, SkipPrefixAndCompletions) {
  struct Skip {
    const char16_t* text;
    const char16_t* rest;
  } skips[] = {
      {u"http://www.kivo.test/a", u"kivo.test/a"}, {u"HTTPS://WAP.x", u"x"}, {u"file://\\a", u"\\a"},
      {u"www.x", u"x"},  {u"ftp://www.x", u"ftp://www.x"}, {u"http:/", u"http:/"}, {u"", u""},
  };
  for (const Skip& s : skips) EXPECT_EQ(std::u16string(GoToUrl_SkipPrefix(s.text)), s.rest);
  // A text of exactly "https:/" in a block of its own size is never read past its end.
  auto* cut = new char16_t[8];
  std::memcpy(cut, u"https:/", 8 * sizeof(char16_t));
  EXPECT_EQ(GoToUrl_SkipPrefix(cut), cut);
  delete[] cut;

  struct Complete {
    const char16_t* text;
    std::size_t caret;
    std::uint32_t command;
    const char16_t* want;
  } completions[] = {
      {u"h", 1, kGoToCmdHttps, u"https://"},
      {u"HTTP:/", 6, kGoToCmdHttp, u"http://"},
      {u"https://", 8, kGoToCmdHttp, u"http://"},
      {u"ftp://x", 7, kGoToCmdHttp, u"http://x"},
      {u"news.example", 12, kGoToCmdHttp, u"http://news.example"},
      {u"news.example", 0, kGoToCmdHttps, u"https://news.example"},
      {u"", 0, kGoToCmdWww, u"www."},
      {u"http://kivo.test", 7, kGoToCmdWap, u"http://wap.kivo.test"},
      {u"kivo", 4, kGoToCmdWww, u"kivowww."},
      {u"kivo..", 6, kGoToCmdCom, u"kivo.com"},
      {u"kivo/a", 4, kGoToCmdCom, u"kivo.com/a"},
      {u"", 0, kGoToCmdCom, u".com"},
      {u"kivo", 99, kGoToCmdCom, u"kivo.com"},
  };
  for (const Complete& c : completions)
    EXPECT_EQ(GoToUrl_Complete(c.text, c.caret, c.command), c.want) << Utf16ToUtf8(c.text) << " " << c.command;
}

// A history of two sites with three addresses, in the store's order.
struct History {
  HistoryEntry entries[4]{};
  HistoryGroup groups[2]{};
  std::u16string urls[4] = {u"http://www.kivo.test/news", u"http://wap.kivo.test/deck", u"https://ferry.test/kivo",
                            u""};
  History() {
    for (int i = 0; i < 3; ++i) entries[i].url = urls[i].data();
    entries[3].url = nullptr;  // an entry without an address is passed over
    entries[0].next = &entries[1];
    groups[0].firstEntry = &entries[0];
    groups[0].next = &groups[1];
    entries[2].next = &entries[3];
    groups[1].firstEntry = &entries[2];
  }
};

class GoTo : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    resources_ = apptest::LoadShellResources(&error);
    ASSERT_NE(resources_, nullptr) << error;
    App_SetResourceModule(resources_);
    RegisterControlClasses();
    ScreenConfigure(kDefaultScreenWidth, kDefaultScreenHeight, kDefaultDpi);
    RecorderReset();
    Recorder().groups = history_.groups;
    Recorder().pageUrl = u"http://ferry.test/now";
    app_.engine = RecorderEngine();
    CreateDirectory(u"\\My Documents");
    CreateDirectory(u"\\My Documents\\Trips");
    for (const char* n : {"My Documents/boat.gif", "My Documents/deck.wml", "My Documents/skip.doc"})
      kivotest::WriteFile(DeviceRoot() + "/" + n, "x");
  }
  void TearDown() override {
    App_SetResourceModule(nullptr);
    FreeLibrary(resources_);
  }
  // Runs the dialog under the keys; its result. "PNG" in the keys stands for png_.
  std::intptr_t Run(std::string keys) {
    for (std::size_t at; (at = keys.find("PNG")) != std::string::npos;) keys.replace(at, 3, png_);
    std::string error;
    EXPECT_EQ(KeyScriptLoad(keys, &error), kKeyScriptOk) << error;
    const std::intptr_t result = GoToUrl_Show(&app_, nullptr);
    EXPECT_EQ(KeyScriptStatus(), kKeyScriptOk);
    EXPECT_FALSE(KeyScriptPending()) << keys;
    return result;
  }
  std::vector<std::u16string> Fetches() {
    std::vector<std::u16string> out;
    for (const BeCall& c : Recorder().calls)
      if (c.name == "beFetchUrl") out.push_back(c.text);
    return out;
  }
  // The screen written by the keys' "png" equals the committed picture (KIVO_UPDATE_REFERENCE=1
  // writes it, to be looked at before it is committed).
  void ExpectReference(const std::string& name) {
    const std::string reference = std::string(KIVO_FIXTURES) + "/app/" + name;
    const std::string shot = kivotest::ReadFile(png_);
    ASSERT_FALSE(shot.empty());
    if (std::getenv("KIVO_UPDATE_REFERENCE")) kivotest::WriteFile(reference, shot);
    EXPECT_TRUE(shot == kivotest::ReadFile(reference)) << png_ << " differs from " << reference;
  }
  static std::string Line(const std::string& dump, const std::string& start) {
    const std::size_t at = dump.find(start);
    if (at == std::string::npos) return "";
    return dump.substr(at, dump.find('\n', at) - at);
  }

  kivotest::TempDevice dev_;
  HMODULE resources_ = nullptr;
  History history_;
  AppContext app_{};
  std::string png_ = DeviceRoot() + "/goto.png";
};

// The menu's items: 0 http://, 1 https://, 2 www., 3 wap., 4 .com, 5 My Documents, 6 Cancel,
// 7 Clear.
std::string Menu(int item) { return "key f2\n" + (item ? "key down " + std::to_string(item) + "\n" : "") + "key return\n"; }

// Leaves the dialog from the address edit with the back key: Up to the list, then Back.
constexpr char kLeave[] = "key up\nkey back\n";
constexpr char kAll[] =
    "items=[\"History\",\"http://www.kivo.test/news\",\"http://wap.kivo.test/deck\",\"https://ferry.test/kivo\"]";

TEST_F(GoTo, SuggestionsCompletionsAndTheHeldBackKey) {
  struct Case {
    std::string keys;
    const char* edit;   // the edit's line starts so
    const char* items;  // the list's rows
    std::intptr_t result;
  } cases[] = {
      // Opening over a shown page with a history: the page's address, which nothing else holds.
      {"dump\n" + Menu(6), "Edit id=1001 \"http://ferry.test/now\" [5,25,235,50] visible focus", "items=[\"History\"]",
       0},
      // Held back clears: the typed address gives "http://" back, "http://" alone goes and
      // leaves every address listed (and the Go key grey).
      {"key back 2\ndump\n" + std::string(kLeave), "Edit id=1001 \"http://\"", kAll, 1},
      {"key back 2\nkey back 2\ndump\n" + std::string(kLeave), "Edit id=1001 \"\"", kAll, 1},
      {"key back 2\ntype ab\nkey back 2\ndump\n" + std::string(kLeave), "Edit id=1001 \"http://\"", kAll, 1},
      // The menu's Clear does what the held key does.
      {Menu(7) + "dump\n" + std::string(kLeave), "Edit id=1001 \"http://\"", kAll, 1},
      {Menu(7) + Menu(7) + "dump\n" + std::string(kLeave), "Edit id=1001 \"\"", kAll, 1},
      // "www." and the site's start: the addresses that hold it after their prefix.
      {"key back 2\ntype www.kivo.t\ndump\npng PNG\n" + std::string(kLeave), "Edit id=1001 \"http://www.kivo.t\"",
       "items=[\"History\",\"http://www.kivo.test/news\",\"http://wap.kivo.test/deck\"]", 1},
      // Completions from the menu.
      {"key back 2\nkey back 2\ntype h\n" + Menu(1) + "dump\n" + kLeave, "Edit id=1001 \"https://\" [5,25,235,50] visible focus sel=8,8", nullptr, 1},
      {"key back 2\nkey back 2\ntype ferry.\n" + Menu(4) + "dump\n" + kLeave, "Edit id=1001 \"ferry.com\"", nullptr, 1},
      {"key back 2\nkey back 2\ntype news.example\n" + Menu(0) + Menu(2) + "dump\n" + kLeave,
       "Edit id=1001 \"http://news.examplewww.\"", nullptr, 1},
  };
  for (const Case& c : cases) {
    RecorderReset();
    Recorder().groups = history_.groups;
    Recorder().pageUrl = u"http://ferry.test/now";
    EXPECT_EQ(Run(c.keys), c.result) << c.keys;
    const std::vector<std::string> dumps = KeyScriptDumps();
    ASSERT_EQ(dumps.size(), 1u) << c.keys;
    EXPECT_NE(dumps[0].find(c.edit), std::string::npos) << c.keys << "\n" << dumps[0];
    if (c.items) {
      EXPECT_NE(Line(dumps[0], "ListBox id=1157").find(c.items), std::string::npos) << c.keys << "\n" << dumps[0];
    }
    EXPECT_TRUE(Fetches().empty()) << c.keys;
    if (c.keys.find("png PNG") != std::string::npos) ExpectReference("goto-suggestions.png");
  }
}

TEST_F(GoTo, EnterCopiesASuggestionGoLoadsItAndRefusedAddressesWarn) {
  // Up selects the last suggestion; Enter copies it, Go loads it.
  EXPECT_EQ(Run("key back 2\nkey up\nkey return\ndump\nkey up\nkey f1\n"), 0);
  ASSERT_EQ(KeyScriptDumps().size(), 1u);
  EXPECT_NE(KeyScriptDumps()[0].find("Edit id=1001 \"https://ferry.test/kivo\" [5,25,235,50] visible focus"),
            std::string::npos)
      << KeyScriptDumps()[0];
  EXPECT_EQ(Fetches(), std::vector<std::u16string>{u"https://ferry.test/kivo"});
  // A typed address without a scheme gets "http://"; Enter in the edit loads it too.
  RecorderReset();
  EXPECT_EQ(Run("key back 2\nkey back 2\ntype kivo.test/a\nkey return\n"), 0);
  EXPECT_EQ(Fetches(), std::vector<std::u16string>{u"http://kivo.test/a"});
  // Another scheme is refused with a warning; the dialog stays.
  RecorderReset();
  EXPECT_EQ(Run("key back 2\nkey back 2\ntype ftp://x\nkey f1\ndump\nkey return\ndump\n" + std::string(kLeave)), 1);
  ASSERT_EQ(KeyScriptDumps().size(), 2u);
  EXPECT_NE(KeyScriptDumps()[0].find("This address cannot be opened."), std::string::npos) << KeyScriptDumps()[0];
  EXPECT_NE(KeyScriptDumps()[1].find("Edit id=1001 \"ftp://x\""), std::string::npos) << KeyScriptDumps()[1];
  EXPECT_TRUE(Fetches().empty());
}

TEST_F(GoTo, TheHomePageEntryLoadsTheDefaultProfilesHomePage) {
  ConnProfile profile{};
  std::u16string(u"Office").copy(profile.name, 6);
  std::u16string(u"kivo.test/home").copy(profile.homePage, 14);
  ASSERT_EQ(Profile_Write(nullptr, &profile, HKEY_LOCAL_MACHINE, u"Software\\Kivo\\User\\Profiles"), 1);
  ASSERT_EQ(Profile_SetDefaultName(u"Office", HKEY_LOCAL_MACHINE, u"Software\\Kivo\\User\\Profiles"), 1);
  // Down leaves the address for the list, whose first row (the home page) is selected.
  EXPECT_EQ(Run("key back 2\ndump\nkey down\nkey f1\n"), 0);
  ASSERT_EQ(KeyScriptDumps().size(), 1u);
  EXPECT_NE(Line(KeyScriptDumps()[0], "ListBox id=1157").find("items=[\"Home page\",\"History\",\"http://www.kivo"),
            std::string::npos)
      << KeyScriptDumps()[0];
  EXPECT_EQ(Fetches(), std::vector<std::u16string>{u"http://kivo.test/home"});
}

TEST_F(GoTo, FileModeListsFoldersAndOpensPicturesAndPages) {
  const std::string kDocs = "items=[\"..\",\"Trips\",\"boat.gif\",\"deck.wml\"]";
  struct Case {
    std::string keys;
    std::size_t dumps;
    std::vector<std::pair<std::size_t, const char*>> dumped;  // what a dump holds
    std::intptr_t result;
    const char16_t* fetched;  // null: nothing loaded
    bool viewer;              // the picture went to the platform's viewer
  } cases[] = {
      // The typed folder, its pictures and pages only; Go on the .gif opens the viewer.
      {"key back 2\nkey back 2\ntype \"\\\\My Documents\"\nwait\nsleep 200\nwait\ndump\npng PNG\nkey down\nkey down 2\nkey f1\n",
       1, {{0, "Edit id=1001 \"\\\\My Documents\""}, {0, "left=107:Open"}}, 0, nullptr, true},
      // Enter on the page puts its path into the address; Enter there loads it as a local file.
      {"key back 2\nkey back 2\ntype \"\\\\My Documents\"\nwait\nsleep 200\nwait\nkey down\nkey down 3\nkey return\ndump\nkey return\n",
       1, {{0, "Edit id=1001 \"\\\\My Documents\\\\deck.wml\" [5,25,235,50] visible focus"}}, 0,
       u"file://\\My Documents\\deck.wml",
       false},
      // The documents folder from the menu; Back in the list goes up to the root, and there
      // stays; Up leaves the list for the address.
      {Menu(5) + "wait\nsleep 200\nwait\ndump\nkey down\nkey back\nwait\nsleep 200\nwait\ndump\nkey back\nwait\ndump\nkey up\n" +
           Menu(6),
       3, {{0, "Edit id=1001 \"\\\\My Documents\""}, {1, "Edit id=1001 \"\\\\\""}, {2, "Edit id=1001 \"\\\\\""}}, 0, nullptr,
       false},
      // A folder typed and taken with Enter is shown, not loaded.
      {"key back 2\nkey back 2\ntype \"\\\\My Documents\\\\Trips\"\nkey return\nwait\nsleep 200\nwait\ndump\n" + Menu(6),
       1, {{0, "items=[\"..\"]"}}, 0, nullptr, false},
  };
  for (const Case& c : cases) {
    RecorderReset();
    std::filesystem::remove(ProcessJournalPath());
    EXPECT_EQ(Run(c.keys), c.result) << c.keys;
    const std::vector<std::string> dumps = KeyScriptDumps();
    ASSERT_EQ(dumps.size(), c.dumps) << c.keys;
    for (const auto& [at, text] : c.dumped)
      EXPECT_NE(dumps[at].find(text), std::string::npos) << c.keys << "\n" << dumps[at];
    if (c.keys.find("png PNG") != std::string::npos) {
      EXPECT_NE(Line(dumps[0], "SysListView32 id=100").find(kDocs), std::string::npos) << dumps[0];
      ExpectReference("goto-files.png");
    }
    if (c.fetched)
      EXPECT_EQ(Fetches(), std::vector<std::u16string>{c.fetched});
    else
      EXPECT_TRUE(Fetches().empty()) << c.keys;
    const std::vector<ProcessStart> starts = ReadProcessJournal();
    ASSERT_EQ(starts.size(), c.viewer ? 1u : 0u) << c.keys;
    if (c.viewer) {
      EXPECT_EQ(starts[0].call, "ShellExecuteEx");
      EXPECT_EQ(starts[0].verb, "Open");
      // The viewer associated with pictures, or the file itself where none is.
      EXPECT_NE((starts[0].program + " " + starts[0].parameters).find("\\My Documents\\boat.gif"), std::string::npos)
          << starts[0].program << " " << starts[0].parameters;
    }
  }
  // The back key on the suggestion list ends the dialog with 1 (kLeave above); in the parent
  // folder of the listed one the list shows again.
  RecorderReset();
  EXPECT_EQ(Run("key back 2\nkey back 2\ntype \"\\\\My Documents\\\\Trips\"\nwait\nsleep 200\nwait\nkey down\nkey back\n"
                "wait\nsleep 200\nwait\ndump\nkey up\n" + Menu(6)),
            0);
  ASSERT_EQ(KeyScriptDumps().size(), 1u);
  EXPECT_NE(KeyScriptDumps()[0].find("Edit id=1001 \"\\\\My Documents\""), std::string::npos) << KeyScriptDumps()[0];
  EXPECT_NE(Line(KeyScriptDumps()[0], "SysListView32 id=100").find(kDocs), std::string::npos) << KeyScriptDumps()[0];
}

TEST_F(GoTo, TheHomeScreenHearsTheDialogOpen) {
  static int heard = 0;
  WindowClass wc;
  wc.proc = [](HWND w, std::uint32_t m, WPARAM wp, LPARAM lp) -> LRESULT {
    if (m == kTrayMessage && wp == kTrayDialogOpens) ++heard;
    return DefWindowProc(w, m, wp, lp);
  };
  wc.className = u"Tray";
  RegisterClass(wc);
  HWND tray = CreateWindowEx(0, u"Tray", u"", 0, 0, 0, 10, 10, nullptr, 0, nullptr, nullptr);
  ASSERT_NE(tray, nullptr);
  EXPECT_EQ(Run(Menu(6)), 0);
  EXPECT_EQ(heard, 1);
  DestroyWindow(tray);
}

}  // namespace
