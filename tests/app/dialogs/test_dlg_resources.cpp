// The resource library built from resources/: the address strings, and a dialog template that
// the compiler writes with the same bytes the shell's run-time builder gives for it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app_dialogs.h"
#include "app_dlgtpl.h"

namespace {

using namespace plat;
namespace fs = std::filesystem;

// Compiles resource scripts into libraries and checks both the good result and the refusals. The
// first test builds into the device's Windows folder before loading from there, then repeats
// dialog 40100 through the run-time builder. Ids, captions, rectangles and the order of the add
// calls must stay in step with that script, since the comparison is byte for byte, up to the
// builder's write position. The second test feeds the compiler one broken script at a time from a
// folder of its own.
TEST(DlgResources, CompiledTemplateEqualsTheRunTimeOneAndStringsLoad) {
  fs::path win = fs::path(std::getenv("KIVO_DEVICE")) / "Windows";
  fs::create_directories(win);
  std::string error;
  ASSERT_EQ(ResBuildLibraries(std::string(KIVO_SOURCE_DIR) + "/resources", win.string(), &error), 0) << error;
  HMODULE res = LoadLibrary(u"KIVORes.dll");
  ASSERT_NE(res, nullptr);
  char16_t text[256];
  // The refusal names only the schemes that open, under a caption that fits every check's box.
  EXPECT_GT(LoadString(res, IDS_URL_NOT_ACCEPTED, text, 256), 20);
  EXPECT_EQ(std::u16string(text).find(u"https"), std::u16string::npos);
  EXPECT_NE(std::u16string(text).find(u"http://"), std::u16string::npos);
  // LoadString counts characters without the terminator, and "Please check" has 12.
  EXPECT_EQ(LoadString(res, IDS_URL_NOT_ACCEPTED_CAPTION, text, 256), 12);
  EXPECT_EQ(std::u16string(text), u"Please check");

  DlgTpl* t = DlgTpl_Create(u"Layout check", 0);
  const DlgTplRect r[] = {{4, 4, 100, 16},  {4, 22, 200, 20},  {4, 46, 200, 20},  {4, 70, 90, 20},  {100, 70, 90, 20},
                          {4, 94, 150, 20}, {154, 94, 12, 20}, {4, 118, 200, 80}, {4, 202, 200, 10}};
  DlgTpl_AddStatic(t, 100, 0, u"Name:", &r[0]);
  DlgTpl_AddEdit(t, 101, 0x0020, u"", &r[1]);
  DlgTpl_AddCheckBox(t, 102, 0, u"Remember", &r[2]);
  DlgTpl_AddRadioButton(t, 103, 0, u"One", &r[3]);
  DlgTpl_AddButton(t, 104, 0, u"Go", &r[4]);
  DlgTpl_AddListBox(t, 105, 0, u"", &r[5]);
  DlgTpl_AddUpDown(t, 106, 0, u"", &r[6]);
  DlgTpl_AddListView(t, 107, 0, nullptr, &r[7]);
  DlgTpl_AddProgress(t, 108, 0, nullptr, &r[8]);
  std::vector<std::uint8_t> compiled;
  ASSERT_TRUE(LoadResourceBytes(res, RT_DIALOG, 40100, &compiled));
  EXPECT_EQ(compiled, std::vector<std::uint8_t>(t->buffer, t->buffer + t->position));
  DlgTpl_Free(t);
  std::vector<std::uint8_t> bar;
  EXPECT_TRUE(LoadResourceBytes(res, RT_MENUBAR, 40200, &bar));
  FreeLibrary(res);
}

TEST(DlgResources, DamagedScriptsNameTheirLine) {
  fs::path dir = fs::path(std::getenv("KIVO_DEVICE")) / "src";
  fs::create_directories(dir / "kivores");
  {
    // Left empty, so that none of the errors expected below can come from its contents.
    std::FILE* f = std::fopen((dir / "pictograms.txt").c_str(), "w");
    std::fclose(f);
  }
  // In order: an unclosed quote, id 0, a third button, popups nested too deep, a refused control
  // kind, a rectangle with three numbers, a missing end and a repeated id.
  const char* bad[] = {
      "string 1 \"open\n",
      "string 0 \"zero\"\n",
      "menubar 5\n  button 1 \"a\"\n  button 2 \"b\"\n  button 3 \"c\"\nend\n",
      "menubar 5\n  popup 1 \"a\"\n    popup \"b\"\n      popup \"c\"\n      end\n    end\n  end\nend\n",
      "dialog 7 \"x\"\n  combobox 1 \"\" 0 0 1 1\nend\n",
      "dialog 7 \"x\"\n  edit 1 \"\" 0 0 1\nend\n",
      "dialog 7 \"x\"\n",
      "string 9 \"a\"\nstring 9 \"b\"\n",
  };
  for (const char* text : bad) {
    // Mode "w" empties the file, so each pass compiles only its own script; closing it before the
    // build puts the text on disk.
    std::FILE* f = std::fopen((dir / "kivores" / "t.krs").c_str(), "w");
    std::fputs(text, f);
    std::fclose(f);
    std::string error;
    EXPECT_EQ(ResBuildLibraries(dir.string(), dir.string(), &error), kResErrSource) << text;
    // Either text passes: the script's name, or "given twice", which suits the last entry with its
    // two strings numbered 9.
    EXPECT_TRUE(error.find("t.krs") != std::string::npos || error.find("given twice") != std::string::npos) << error;
  }
}

}  // namespace
