// The save-file dialog under key scripts: the proposed name taken or retyped, Cancel and the
// back key, names it refuses, a path too long for the buffer, and the folders it offers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plat/commdlg.h"
#include "plat/device.h"
#include "plat/file.h"
#include "plat/keyscript.h"
#include "testsupport.h"

namespace {

using namespace plat;

struct Outcome {
  bool ok;
  std::string path;
  std::vector<std::string> dumps;
};

Outcome Save(const std::u16string& proposed, const std::string& keys, std::uint32_t max = 259) {
  std::string error;
  EXPECT_EQ(KeyScriptLoad(keys, &error), kKeyScriptOk) << error;
  char16_t file[300] = {};
  for (std::size_t i = 0; i < proposed.size(); ++i) file[i] = proposed[i];
  OPENFILENAME ofn;
  ofn.lpstrFile = file;
  ofn.nMaxFile = max;
  ofn.lpstrTitle = u"Save as";
  Outcome r;
  r.ok = GetSaveFileName(&ofn);
  r.path = Utf16ToUtf8(file);
  EXPECT_EQ(KeyScriptStatus(), kKeyScriptOk);
  EXPECT_FALSE(KeyScriptPending()) << keys;
  r.dumps = KeyScriptDumps();
  return r;
}

TEST(SaveFileDialog, OkGivesTheFolderAndTheName) {
  kivotest::TempDevice dev;
  Outcome r = Save(u"clip.3gp", "dump\nkey f1\n");
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.path, "\\My Documents\\clip.3gp");
  ASSERT_EQ(r.dumps.size(), 1u);
  EXPECT_NE(r.dumps[0].find("Dialog id=0 \"Save as\""), std::string::npos) << r.dumps[0];
  EXPECT_NE(r.dumps[0].find("Edit id=1185 \"clip.3gp\""), std::string::npos) << r.dumps[0];
  EXPECT_NE(r.dumps[0].find("left=1:OK right=2:Cancel"), std::string::npos) << r.dumps[0];
  // The proposed name is selected: typing replaces it.
  r = Save(u"clip.3gp", "type \"Holiday Film.3gp\"\nkey f1\n");
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.path, "\\My Documents\\Holiday Film.3gp");
  EXPECT_EQ(SaveFileFolders(), (std::vector<std::u16string>{u"\\My Documents"}));
  // The storage cards follow, in their order; Right steps the spinner to the next folder.
  ASSERT_TRUE(StorageCardAdd(u"Storage Card"));
  ASSERT_TRUE(StorageCardAdd(u"SD"));
  EXPECT_EQ(SaveFileFolders(), (std::vector<std::u16string>{u"\\My Documents", u"\\SD", u"\\Storage Card"}));
  r = Save(u"clip.3gp", "key down\nkey right\nkey f1\n");
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.path, "\\SD\\clip.3gp");
}

TEST(SaveFileDialog, CancelGivesNothing) {
  kivotest::TempDevice dev;
  // The back key in the name field is a backspace, not the end of the dialog.
  Outcome r = Save(u"a.txt", "key back\ndump\nkey f2\n");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.path, "a.txt");
  ASSERT_EQ(r.dumps.size(), 1u);
  EXPECT_NE(r.dumps[0].find("Edit id=1185 \"\""), std::string::npos) << r.dumps[0];
}

TEST(SaveFileDialog, NamesItRefusesKeepItOpen) {
  kivotest::TempDevice dev;
  for (const char* name : {"a/b", "..\\\\x", "c:d", "what?", "...", ""}) {
    // Every refused OK leaves the dialog up; Cancel ends it.
    const std::string keys = std::string("key back 20\n") + (*name ? std::string("type \"") + name + "\"\n" : "") +
                             "key f1\ndump\nkey f2\n";
    Outcome r = Save(u"x", keys);
    EXPECT_FALSE(r.ok) << name;
    ASSERT_EQ(r.dumps.size(), 1u) << name;
    EXPECT_NE(r.dumps[0].find("\"Save as\""), std::string::npos) << name;
  }
  // A path longer than the buffer allows is refused too.
  Outcome r = Save(u"long-name.txt", "key f1\nkey f2\n", 20);
  EXPECT_FALSE(r.ok);
}

}  // namespace
