// Save page through the main window's command against the recording engine: the proposed
// name, the requests the engine receives for each type and folder, the names refused, the
// question before a file is replaced, a save in rounds, a failed save, the back key and the
// picture of the dialog (looked at).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app_savepage.h"
#include "de_save.h"
#include "plat/file.h"
#include "shell_window.h"

namespace {

using namespace plat;

class SavePage : public apptest::ShellWindow {
 protected:
  std::vector<BeCall> Saves() {
    std::vector<BeCall> out;
    for (const BeCall& c : Recorder().calls)
      if (c.name == "beFindText") out.push_back(c);
    return out;
  }
  // Runs the script in the dialog opened by the menu's command; the script must close it.
  void Run(const std::string& keys) {
    ASSERT_TRUE(Script(keys));
    Command(kCmdSavePage);
    Pump();
    ExpectScriptDone();
    EXPECT_EQ(App_GetTopDialog(), nullptr);
  }
  std::string Dump(std::size_t i) {
    const std::vector<std::string> dumps = KeyScriptDumps();
    return i < dumps.size() ? dumps[i] : std::string();
  }
};

// The name proposed from the page title: the letters after the leading blanks, fully selected.
TEST_F(SavePage, TheTitleProposesTheName) {
  struct Case {
    const char16_t* title;
    const char* field;
  } cases[] = {
      {u"  Abc12", "Edit id=1174 \"Abc\""},
      {nullptr, "Edit id=1174 \"temp\""},
      {u"", "Edit id=1174 \"temp\""},
      {u"42 answers", "Edit id=1174 \"temp\""},
      {u"Caf\u00e9-Bar", "Edit id=1174 \"Caf\\u233\""},
  };
  for (const Case& c : cases) {
    RecorderReset();
    Recorder().pageUrl = u"http://127.0.0.1/p.html";
    Recorder().pageTitle = c.title;
    Run("dump\nkey f2\n");
    const std::string edit = Line(Dump(0), "Edit id=1174");
    EXPECT_NE(edit.find(c.field), std::string::npos) << edit;
    EXPECT_NE(edit.find("focus"), std::string::npos) << edit;
    EXPECT_TRUE(Saves().empty());
  }
}

// Each type and folder as the engine receives it: the kind, the start, the path, and the
// folders byte; the name keeps an extension of its own. Without a card the folder list holds
// the documents folder only, so Right on it changes nothing.
TEST_F(SavePage, TypesAndFoldersMakeTheRequest) {
  struct Case {
    const char* keys;
    bool card;
    std::uint32_t kind;
    const char16_t* path;
    const char* message;
  } cases[] = {
      {"key back 2\ntype a.b\n", false, kDeSaveMultipart, u"\\My Documents\\a.b.mrt",
       "\"The page was saved as a.b in My Documents.\""},
      {"type \"  a.b  \"\nkey down\nkey right\n", false, kDeSaveRaw, u"\\My Documents\\a.b.html", "a.b in My"},
      {"key down\nkey right 2\nkey down\nkey right\n", false, kDeSaveWithFiles, u"\\My Documents\\temp.html",
       "temp in My Documents"},
      {"key down\nkey down\nkey right\n", true, kDeSaveMultipart, u"\\Storage Card\\temp.mrt", "temp in Storage Card"},
  };
  for (const Case& c : cases) {
    RecorderReset();
    if (c.card) {
      ASSERT_TRUE(StorageCardAdd(u"Storage Card"));
    }
    Run(std::string(c.keys) + "dump\nkey f1\ndump\nkey return\n");
    const std::string folders = Line(Dump(0), "ListBox id=1220");
    EXPECT_NE(folders.find(c.card ? "items=[\"My Documents\",\"Storage Card\"]" : "items=[\"My Documents\"]"),
              std::string::npos)
        << folders;
    const std::vector<BeCall> saves = Saves();
    ASSERT_EQ(saves.size(), 1u) << c.keys;
    EXPECT_EQ(saves[0].code, 1u);
    EXPECT_EQ(saves[0].words, (std::vector<std::uint32_t>{c.kind, kDeSaveStart, 1}));
    EXPECT_EQ(saves[0].text, c.path);
    EXPECT_NE(Dump(1).find(c.message), std::string::npos) << Dump(1);
    if (c.card) {
      EXPECT_TRUE(StorageCardRemove(u"Storage Card"));
    }
  }
}

// Names that are empty, begin with a dot or hold a character no plain name holds are refused
// and the dialog stays with the name as typed; nothing reaches the engine.
TEST_F(SavePage, BadNamesAreRefused) {
  struct Case {
    const char* typed;
    const char* message;
  } cases[] = {
      {".x", "does not begin with a dot"},
      {"   ", "does not begin with a dot"},
      {"a:b", "without any of the characters"},
      {"a\\\\..\\\\..\\\\Windows\\\\x", "without any of the characters"},
      {"a/b", "without any of the characters"},
  };
  for (const Case& c : cases) {
    RecorderReset();
    Run("key back 2\ntype \"" + std::string(c.typed) + "\"\nkey f1\ndump\nkey return\ndump\nkey f2\n");
    EXPECT_NE(Dump(0).find(c.message), std::string::npos) << c.typed << "\n" << Dump(0);
    EXPECT_NE(Line(Dump(1), "Edit id=1174").find("focus"), std::string::npos) << Dump(1);
    EXPECT_NE(Dump(1).find("Dialog id=0 \"Save page\""), std::string::npos) << Dump(1);
    EXPECT_TRUE(Saves().empty()) << c.typed;
  }
}

// A file of the name is only replaced after Yes; No keeps the dialog and the name.
TEST_F(SavePage, ReplacingAFileAsksFirst) {
  CreateDirectory(u"\\My Documents");
  ASSERT_TRUE(kivotest::WriteFile(device_.host("My Documents/page.mrt"), "old"));
  Run("key back 2\ntype page\nkey f1\ndump\nkey f2\ndump\nkey f1\nkey f1\ndump\nkey return\n");
  EXPECT_NE(Dump(0).find("exists already"), std::string::npos) << Dump(0);
  EXPECT_NE(Line(Dump(1), "Edit id=1174").find("\"page\""), std::string::npos) << Dump(1);
  ASSERT_EQ(Saves().size(), 1u);
  EXPECT_EQ(Saves()[0].text, u"\\My Documents\\page.mrt");
  EXPECT_NE(Dump(2).find("saved as page"), std::string::npos) << Dump(2);
}

// A save in rounds: the request goes again with resume set while the engine answers "not
// finished"; any other final answer than 0 is a failure, said, and the dialog closes.
TEST_F(SavePage, RoundsAndFailures) {
  struct Case {
    std::vector<std::int32_t> answers;
    const char* message;
  } cases[] = {
      {{kDeSaveNotFinished, kDeSaveNotFinished, 0}, "saved as temp"},
      {{kDeSaveNotFinished, kDeSaveNothing}, "\"The page could not be saved.\""},
      {{kDeSaveUncacheable}, "\"The page could not be saved.\""},
  };
  for (const Case& c : cases) {
    RecorderReset();
    Recorder().findResults = c.answers;
    Run("key f1\ndump\nkey return\n");
    const std::vector<BeCall> saves = Saves();
    ASSERT_EQ(saves.size(), c.answers.size());
    for (std::size_t i = 0; i < saves.size(); ++i) {
      EXPECT_EQ(saves[i].words[1], i == 0 ? kDeSaveStart : kDeSaveResume);
      EXPECT_EQ(saves[i].text, u"\\My Documents\\temp.mrt");
    }
    EXPECT_NE(Dump(0).find(c.message), std::string::npos) << Dump(0);
  }
}

// Back deletes in the name and clears it when held; elsewhere it closes the dialog unsaved.
TEST_F(SavePage, TheBackKeyEditsOrCloses) {
  struct Case {
    const char* keys;
    const char* field;  // in the dump, or null when the dialog has closed
  } cases[] = {
      {"key right\nkey back\ndump\nkey f2\n", "Edit id=1174 \"tem\""},
      {"key back 2\ndump\nkey f2\n", "Edit id=1174 \"\""},
      {"key down\nkey back\ndump\n", nullptr},
  };
  for (const Case& c : cases) {
    RecorderReset();
    Run(c.keys);
    if (c.field)
      EXPECT_NE(Dump(0).find(c.field), std::string::npos) << Dump(0);
    else
      EXPECT_EQ(Dump(0).find("\"Save page\""), std::string::npos) << Dump(0);
    EXPECT_TRUE(Saves().empty());
  }
}

TEST_F(SavePage, ThePicture) {
  Recorder().pageUrl = u"http://127.0.0.1/p.html";
  Recorder().pageTitle = u"Ferry times";
  ASSERT_TRUE(StorageCardAdd(u"Storage Card"));
  Run("key down\npng PNG:savepage-dialog.png\nkey f2\n");
  ExpectPicture("savepage-dialog.png");
}

}  // namespace
