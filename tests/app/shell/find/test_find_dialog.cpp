// Find in page through the main window's commands against the recording engine: the dialog's
// choices as the engine receives them, the empty text and a search that finds nothing, the kept
// text, find mode on bar 198 with find-next and end, and the pictures of the dialog and of the
// find bar (both looked at).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app_dialogs.h"
#include "app_find.h"
#include "de_find.h"
#include "shell_window.h"

namespace {

using namespace plat;

class Find : public apptest::ShellWindow {
 protected:
  void SetUp() override {
    ShellWindow::SetUp();
    Find_ClearState();
  }
  void TearDown() override {
    Find_ClearState();
    ShellWindow::TearDown();
  }
  std::vector<BeCall> FindCalls() {
    std::vector<BeCall> out;
    for (const BeCall& c : Recorder().calls)
      if (c.name == "beFindText") out.push_back(c);
    return out;
  }
};

// The words the engine receives: operation, mode, and the option bytes match case, whole words,
// backwards as one little-endian word. Up cannot leave the text field and Down cannot leave the
// kind list, so the extra presses below change nothing.
TEST_F(Find, TheDialogsChoicesReachTheEngine) {
  struct Case {
    const char* keys;
    std::uint32_t mode, options;
    bool nextEnabled;
  } cases[] = {
      {"type word\n", kDeFindText, 0x000000, true},
      {"type \"Two Words\"\nkey up\nkey down\nkey down\nkey 32\nkey down\nkey 32\nkey down\nkey right\n", kDeFindAll,
       0x000101, false},
      {"type a.b\nkey down\nkey left\nkey down\nkey down\nkey down\nkey down\nkey down\nkey right\nkey right\n",
       kDeFindFirst, 0x010000, true},
  };
  for (const Case& c : cases) {
    Find_ClearState();
    SoftKey_ReplaceBar(window_, kBarNormal, 1);
    RecorderReset();
    ASSERT_TRUE(Script(std::string(c.keys) + "key f1\n"));
    Command(kCmdFind);
    ExpectScriptDone();
    const std::vector<BeCall> calls = FindCalls();
    ASSERT_EQ(calls.size(), 1u) << c.keys;
    EXPECT_EQ(calls[0].code, 0u);
    EXPECT_EQ(calls[0].words, (std::vector<std::uint32_t>{kFindModeSearch, c.mode, c.options})) << c.keys;
    EXPECT_EQ(calls[0].text, std::u16string(App_GetFindState()->text)) << c.keys;
    // Found: find mode, whose find-next is greyed while every match is marked.
    const std::string bar = c.nextEnabled ? "left=50270:Next right=50272:Done" : "left=50270:Next(grey) right=50272:Done";
    EXPECT_NE(BarLine().find(bar), std::string::npos) << BarLine();
  }
  EXPECT_EQ(App_GetTopDialog(), nullptr);
}

// An empty text and a text the page lacks both say so and leave the dialog open; Cancel then
// ends it with the bar unchanged.
TEST_F(Find, EmptyTextAndNothingFoundKeepTheDialog) {
  struct Case {
    const char* keys;
    std::int32_t answer;
    const char* message;
    std::size_t searches;
  } cases[] = {
      {"", 0, "\"Enter the text to find.\"", 0},
      {"type missing\n", kDeFindNothing, "\"The text was not found on this page.\"", 1},
  };
  for (const Case& c : cases) {
    RecorderReset();
    Recorder().findResult = c.answer;
    ASSERT_TRUE(Script(std::string(c.keys) + "key f1\ndump\nkey return\ndump\nkey f2\n"));
    Command(kCmdFind);
    ExpectScriptDone();
    const std::vector<std::string> dumps = KeyScriptDumps();
    ASSERT_EQ(dumps.size(), 2u);
    EXPECT_NE(dumps[0].find(c.message), std::string::npos) << dumps[0];
    EXPECT_NE(dumps[1].find("Dialog id=0 \"Find\""), std::string::npos) << dumps[1];
    EXPECT_EQ(FindCalls().size(), c.searches);
    EXPECT_NE(BarLine().find("50189:Go to"), std::string::npos) << BarLine();
  }
}

// Find mode: the dialog opens again with the last text selected; find-next searches on from the
// focus; a find-next that fails says so and goes back to the normal bar; Done ends the search.
TEST_F(Find, FindModeSearchesOnAndEnds) {
  ASSERT_TRUE(Script("type harbour\npng PNG:find-dialog.png\nkey f1\npng PNG:find-bar.png\n"));
  Command(kCmdFind);
  Pump();
  ExpectScriptDone();
  ExpectPicture("find-dialog.png");
  ExpectPicture("find-bar.png");

  ASSERT_TRUE(Script("dump\nkey f2\n"));
  Command(kCmdFind);
  ExpectScriptDone();
  ASSERT_EQ(KeyScriptDumps().size(), 1u);
  EXPECT_NE(KeyScriptDumps()[0].find("Edit id=1191 \"harbour\" [10,52,230,74] visible focus sel=0,7"),
            std::string::npos)
      << KeyScriptDumps()[0];

  // Mark all, then find-next: the kind goes back to searching on from the focus.
  App_GetFindState()->kind = kFindKindMarkAll;
  RecorderReset();
  Command(kCmdFindNext);
  ASSERT_EQ(FindCalls().size(), 1u);
  EXPECT_EQ(FindCalls()[0].words, (std::vector<std::uint32_t>{kFindModeSearch, kDeFindText, 0}));
  EXPECT_EQ(FindCalls()[0].text, u"harbour");
  EXPECT_NE(BarLine().find("50270:Next"), std::string::npos) << BarLine();

  RecorderReset();
  Recorder().findResult = kDeFindNothing;
  ASSERT_TRUE(Script("dump\nkey return\n"));
  Command(kCmdFindNext);
  ExpectScriptDone();
  EXPECT_NE(KeyScriptDumps()[0].find("\"No further match was found.\""), std::string::npos) << KeyScriptDumps()[0];
  EXPECT_NE(BarLine().find("left=50189:Go to right=50200:Menu(popup)"), std::string::npos) << BarLine();

  SoftKey_ReplaceBar(window_, kBarSearch, 0);
  RecorderReset();
  Recorder().findResult = 0;
  Command(kCmdFindEnd);
  ASSERT_EQ(FindCalls().size(), 1u);
  EXPECT_EQ(FindCalls()[0].words[0], kDeFindClear);
  EXPECT_NE(BarLine().find("50189:Go to"), std::string::npos) << BarLine();
}

// The back key deletes in the text field, clears it when held, and elsewhere closes the dialog
// without searching.
TEST_F(Find, TheBackKeyEditsTheTextOrCloses) {
  struct Case {
    const char* keys;
    const char* field;  // in the dump, or null when the dialog has closed
  } cases[] = {
      {"type harbour\nkey back\ndump\nkey f2\n", "Edit id=1191 \"harbou\""},
      {"type harbour\nkey back 3\ndump\nkey f2\n", "Edit id=1191 \"\""},
      {"type harbour\nkey down\nkey back\ndump\n", nullptr},
  };
  for (const Case& c : cases) {
    RecorderReset();
    ASSERT_TRUE(Script(c.keys));
    Command(kCmdFind);
    Pump();
    ExpectScriptDone();
    ASSERT_EQ(KeyScriptDumps().size(), 1u);
    const std::string dump = KeyScriptDumps()[0];
    if (c.field)
      EXPECT_NE(dump.find(c.field), std::string::npos) << dump;
    else
      EXPECT_EQ(dump.find("Dialog id=0 \"Find\""), std::string::npos) << dump;
    EXPECT_TRUE(FindCalls().empty()) << c.keys;
    EXPECT_NE(BarLine().find("50189:Go to"), std::string::npos) << BarLine();
  }
}

// The text field takes the engine's longest search text and no more.
TEST_F(Find, TheTextFieldStopsAtTheLongestSearchText) {
  ASSERT_TRUE(Script("type " + std::string(kDeFindMaxText + 3, 'x') + "\nkey f1\n"));
  Command(kCmdFind);
  ExpectScriptDone();
  ASSERT_EQ(FindCalls().size(), 1u);
  EXPECT_EQ(FindCalls()[0].text, std::u16string(kDeFindMaxText, u'x'));
}

}  // namespace
