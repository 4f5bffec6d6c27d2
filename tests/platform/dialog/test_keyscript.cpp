// The key script's steps that type and hold: a text typed into edits as WM_CHAR units (limits,
// number style and change notices as for typed keys, the focus followed from one character to
// the next), the texts the step reads and refuses, and a held back key clearing an edit that
// asks for it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plat/controls.h"
#include "plat/dialog.h"
#include "plat/keyscript.h"
#include "plat/softkey.h"

namespace {

using namespace plat;

constexpr std::uint16_t kFirst = 101, kSecond = 102, kDigits = 103;

struct Seen {
  int changes = 0;
  int maxText = 0;
  std::u16string first, second, digits;
  bool jumpOnFull = false;
  std::uint32_t exStyle = 0;
  bool overrideBack = false;
};
Seen gSeen;

std::u16string Text(HWND dlg, int id) {
  char16_t buf[512] = {};
  GetDlgItemText(dlg, id, buf, 512);
  return buf;
}

std::intptr_t TypeProc(HWND dlg, std::uint32_t message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG:
      SendDlgItemMessage(dlg, kFirst, EM_LIMITTEXT, 12, 0);
      if (gSeen.exStyle)
        SendDlgItemMessage(dlg, kFirst, EM_SETEXTENDEDSTYLE, gSeen.exStyle, static_cast<LPARAM>(gSeen.exStyle));
      if (gSeen.overrideBack) {
        SoftKeyBarCreate(dlg, {std::uint32_t(IDOK), u"Done", nullptr}, {std::uint32_t(IDCANCEL), u"Cancel", nullptr});
        SendMessage(SHFindMenuBar(dlg), SHCMBM_OVERRIDEKEY, VK_TBACK, 0x30003);
      }
      return 1;
    case WM_HOTKEY:
      SHSendBackToFocusWindow(message, wParam, lParam);
      return 1;
    case WM_COMMAND: {
      const int id = int(wParam & 0xFFFF);
      const std::uint32_t code = CommandCode(wParam);
      if (id == kFirst && code == EN_CHANGE) ++gSeen.changes;
      if (id == kFirst && code == EN_MAXTEXT) {
        ++gSeen.maxText;
        if (gSeen.jumpOnFull) SetFocus(GetDlgItem(dlg, kSecond));
      }
      if (code == 0 && (id == IDOK || id == IDCANCEL)) {
        gSeen.first = Text(dlg, kFirst);
        gSeen.second = Text(dlg, kSecond);
        gSeen.digits = Text(dlg, kDigits);
        EndDialog(dlg, id);
      }
      return 1;
    }
    default:
      return 0;
  }
}

std::vector<std::uint8_t> TypeTemplate() {
  std::vector<DlgItemDesc> items;
  std::int16_t y = 4;
  for (auto [id, style] : {std::pair{kFirst, ES_AUTOHSCROLL}, std::pair{kSecond, ES_AUTOHSCROLL},
                           std::pair{kDigits, ES_NUMBER}}) {
    DlgItemDesc d;
    d.id = id;
    d.atom = 0x81;
    d.style = WS_VISIBLE | WS_TABSTOP | style;
    d.x = 4;
    d.y = y;
    d.cx = 200;
    d.cy = 20;
    y = std::int16_t(y + 24);
    items.push_back(d);
  }
  return DlgTemplateBuild(WS_POPUP | WS_CAPTION, u"Type", 0, 0, 240, 200, items);
}

// Runs the dialog under the script; the script should end it with "key return".
void RunTyping(const std::string& script) {
  std::string error;
  ASSERT_EQ(KeyScriptLoad(script, &error), kKeyScriptOk) << error;
  std::vector<std::uint8_t> t = TypeTemplate();
  EXPECT_EQ(DialogBoxIndirectParam(nullptr, t.data(), t.size(), nullptr, TypeProc, 0), IDOK);
  EXPECT_FALSE(KeyScriptPending());
  EXPECT_EQ(KeyScriptStatus(), kKeyScriptOk);
}

class KeyScriptType : public ::testing::Test {
 protected:
  void SetUp() override { gSeen = Seen{}; }
};

TEST_F(KeyScriptType, TypesCapitalsPunctuationAndBlanksIntoTheFocusedEdit) {
  RunTyping("type \"Ab. :/@!#\" # a comment after the text\n"
            "key down\n"
            "type \"x\\\"y\\\\z \\u00e9\"\n"
            "key down\n"
            "type 1a2.3\n"
            "key return\n");
  EXPECT_EQ(gSeen.first, u"Ab. :/@!#");
  EXPECT_EQ(gSeen.changes, 9);  // one change per typed character
  EXPECT_EQ(gSeen.second, u"x\"y\\z \u00e9");
  EXPECT_EQ(gSeen.digits, u"123");  // the number style refuses what is no digit
}

TEST_F(KeyScriptType, Utf8BecomesUtf16UnitsAndAPairTravelsTogether) {
  RunTyping("key down\ntype \"\xC3\xBC\xE2\x82\xAC\xF0\x9F\x98\x80z\"\nkey return\n");
  EXPECT_EQ(gSeen.second, u"\u00fc\u20ac\U0001F600z");
}

TEST_F(KeyScriptType, TheLimitRefusesTheRestAndEachCharacterFindsTheFocusAnew) {
  RunTyping("type \"abcdefghijklmnop\"\nkey return\n");
  EXPECT_EQ(gSeen.first, u"abcdefghijkl");
  EXPECT_EQ(gSeen.changes, 12);
  EXPECT_EQ(gSeen.maxText, 4);

  gSeen = Seen{};
  gSeen.jumpOnFull = true;  // the parent moves on to the next field when the first is full
  RunTyping("type \"abcdefghijklmnop\"\nkey return\n");
  EXPECT_EQ(gSeen.first, u"abcdefghijkl");
  EXPECT_EQ(gSeen.maxText, 1);
  EXPECT_EQ(gSeen.second, u"nop");  // "m" met the full field and moved the focus
}

// "key back N" holds the key: the first press, then N - 1 repeats with the previous-state bit.
TEST_F(KeyScriptType, HoldingBackClearsAnEditWithTheStyleWithOrWithoutTheOverride) {
  struct Case {
    bool style, overrideBack;
    const char* script;
    const char16_t* text;
    int changes;
  } cases[] = {
      {true, false, "type hello\nkey back\n", u"hell", 6},
      {true, false, "type hello\nkey back 2\n", u"", 7},  // one deleted, then all at once
      {true, false, "type hello\nkey back 5\n", u"", 7},  // nothing more to clear
      {true, true, "type hello\nkey back\n", u"hell", 6},
      {true, true, "type hello\nkey back 3\n", u"", 7},
      {false, false, "type hello\nkey back 3\n", u"he", 8},
      {false, true, "type hello\nkey back 3\n", u"he", 8},
      {true, false, "key back 4\n", u"", 0},  // an empty field: no change to announce
  };
  for (const Case& c : cases) {
    gSeen = Seen{};
    gSeen.exStyle = c.style ? ES_EX_CLEARONBACKPRESSHOLD : 0;
    gSeen.overrideBack = c.overrideBack;
    RunTyping(std::string(c.script) + "key return\n");
    EXPECT_EQ(gSeen.first, c.text) << c.script << " style " << c.style << " override " << c.overrideBack;
    EXPECT_EQ(gSeen.changes, c.changes) << c.script << " style " << c.style << " override " << c.overrideBack;
  }
}

TEST(EditExtendedStyle, TheMaskChoosesTheBitsThatChange) {
  RegisterControlClasses();
  HWND edit = CreateWindowEx(0, kEditClass, u"", WS_VISIBLE, 0, 0, 100, 20, nullptr, 0, nullptr, nullptr);
  ASSERT_NE(edit, nullptr);
  EXPECT_EQ(SendMessage(edit, EM_GETEXTENDEDSTYLE, 0, 0), 0);
  EXPECT_EQ(SendMessage(edit, EM_SETEXTENDEDSTYLE, 0x3, 0x7), 0);  // bit 2 is not in the mask
  EXPECT_EQ(SendMessage(edit, EM_GETEXTENDEDSTYLE, 0, 0), 0x3);
  EXPECT_EQ(SendMessage(edit, EM_SETEXTENDEDSTYLE, ES_EX_CLEARONBACKPRESSHOLD, 0), 0x3);
  EXPECT_EQ(SendMessage(edit, EM_GETEXTENDEDSTYLE, 0, 0), 0x2);
  DestroyWindow(edit);
}

TEST(KeyScriptTypeLines, TextsThatDoNotReadAreRefusedWithTheirLine) {
  const char* bad[] = {
      "type",                  // no text
      "type   ",               // blanks only
      "type \"abc",            // no closing quote
      "type \"a\\q\"",         // unknown escape
      "type \"\\u12\"",        // short unit
      "type \"\\u12G4\"",      // not hex
      "type \"a\" b",          // something after the text
      "type a b",              // two words unquoted
      "type \"\xC3\"",         // cut sequence
      "type \xC0\xAF",         // overlong
      "type \"\xED\xA0\x80\"", // an encoded surrogate
      "type \"\xF4\x90\x80\x80\"",  // past U+10FFFF
      "type \"\\\"",           // an escaped quote and no closing one
  };
  for (const char* line : bad) {
    std::string error;
    EXPECT_EQ(KeyScriptLoad(std::string("key down\n") + line + "\n", &error), kKeyScriptErrLine) << line;
    EXPECT_EQ(error.rfind("line 2: ", 0), 0u) << error;
  }
  const char* good[] = {"type \"\"", "type x", "type \"#\"", "type \"a\\\\\" # comment", "type \"\\uD83D\""};
  for (const char* line : good) {
    std::string error;
    EXPECT_EQ(KeyScriptLoad(std::string(line) + "\n", &error), kKeyScriptOk) << line << " " << error;
  }
  std::string longText = "type \"" + std::string(kKeyScriptMaxText + 1, 'a') + "\"\n";
  std::string error;
  EXPECT_EQ(KeyScriptLoad(longText, &error), kKeyScriptErrLine);
  EXPECT_EQ(KeyScriptLoad("", &error), kKeyScriptOk);
}

}  // namespace
