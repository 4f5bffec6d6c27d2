// The edit control: styles by input kind, the initial text, edit mode and its key routing, the
// mask check when leaving, re-formatting while typing, the colour answer and activation.
#include "forms_harness.h"

#include <utility>
#include <vector>

#include "fmt_wmlformat.h"

namespace {

using namespace plat;

class Edit : public forms::Shell {
 protected:
  zdd_EditControl* MakeEdit(int32_t kind, const char16_t* mask = nullptr, bool required = false,
                            const char16_t* initial = nullptr) {
    zdd_MMIControlDesc d = Desc();
    d.words.edit.inputKind = kind;
    d.words.edit.mask = mask;
    d.words.edit.maxLength = 40;
    d.words.edit.initialValue = initial;
    d.words.edit.flags[1] = required ? 1 : 0;
    return reinterpret_cast<zdd_EditControl*>(Make(ZDD_MMI_EDIT, d, {10, 10, 150, 20}));
  }
  // Focus from the page, then the action key starts editing.
  void StartEditing(zdd_EditControl* e) {
    zdd_MMISetControlFocus(nullptr, reinterpret_cast<zdd_MMIControl*>(e), 1);
    Pump();
    Press(VK_RETURN);
    ASSERT_EQ(zdd_MMIEditModeActive(), 1);
    forms::PageKeys().clear();
  }
  static std::u16string Text(const zdd_EditControl* e) { return GetWindowTextString(e->window); }
  static int32_t Caret(const zdd_EditControl* e) {
    int32_t start = -1, end = -1;
    SendMessage(e->window, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
    return end;
  }
};

TEST_F(Edit, StylesByInputKind) {
  struct Case { int32_t kind; uint32_t style; bool upDown; };
  const Case cases[] = {{0, 0x40800080, false}, {7, 0x40800080, false}, {1, 0x408100A0, false}, {2, 0x40A01044, true}};
  for (const Case& c : cases) {
    zdd_EditControl* e = MakeEdit(c.kind);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(static_cast<uint32_t>(GetWindowLongPtr(e->window, GWL_STYLE)) & ~WS_VISIBLE, c.style) << c.kind;
    EXPECT_EQ(e->upDown != nullptr, c.upDown) << c.kind;
    EXPECT_EQ(GetParent(e->window), main_);
    EXPECT_EQ(reinterpret_cast<zdd_EditControl*>(GetWindowLongPtr(e->window, GWL_USERDATA)), e);
  }
  zdd_MMIControlDesc d = Desc();
  d.words.edit.flags[0] = 1;
  d.direction = 1;
  auto* ro = reinterpret_cast<zdd_EditControl*>(Make(ZDD_MMI_EDIT, d, {0, 0, 50, 20}));
  EXPECT_TRUE(GetWindowLongPtr(ro->window, GWL_STYLE) & ES_READONLY);
  EXPECT_EQ(static_cast<uint32_t>(GetWindowLongPtr(ro->window, GWL_EXSTYLE)), 0x403000u);
}

TEST_F(Edit, InitialTextDropsLeadingBreaksAndPairsLineFeeds) {
  zdd_EditControl* e = MakeEdit(2, nullptr, false, u"\n\tab\nc\r\nd");
  EXPECT_EQ(Text(e), u"ab\r\nc\r\nd");
}

TEST_F(Edit, NumericMasksSetTheNumberInputMode) {
  struct Case { const char16_t* mask; int32_t mode; };
  const Case cases[] = {{u"*N", 2}, {u"*n", 2}, {u"nnnnnnn", 2}, {u"NNNNNN", 0}, {u"*A", 0}, {nullptr, 0}};
  for (const Case& c : cases) {
    zdd_EditControl* e = MakeEdit(0, c.mask);
    EXPECT_EQ(e->inputMode, c.mode);
    EXPECT_EQ(SendMessage(e->window, EM_GETINPUTMODE, 0, 0), c.mode);
  }
}

TEST_F(Edit, KeysNavigateThePageUntilEditingStarts) {
  zdd_EditControl* e = MakeEdit(0);
  zdd_MMISetControlFocus(nullptr, reinterpret_cast<zdd_MMIControl*>(e), 0x101);  // low byte 1: focus
  Pump();
  EXPECT_EQ(GetFocus(), e->window);
  EXPECT_EQ(e->focused, 1);
  Press('7');  // not typed: it reaches the page, and its character only starts edit mode
  EXPECT_EQ(Text(e), u"");
  EXPECT_EQ(forms::PageKeys(), std::vector<WPARAM>{'7'});
  EXPECT_EQ(zdd_MMIEditModeActive(), 1);
  forms::PageKeys().clear();
  Type(u"42");
  EXPECT_EQ(Text(e), u"42");
  EXPECT_TRUE(forms::PageKeys().empty());
  Press(VK_LEFT);  // inside the field while editing
  EXPECT_EQ(Caret(e), 1);
  EXPECT_TRUE(forms::PageKeys().empty());
  Press(VK_DOWN);  // no mask: the value passes and the key leaves the field
  EXPECT_EQ(forms::PageKeys(), std::vector<WPARAM>{VK_DOWN});
}

TEST_F(Edit, MaskRefusesALetterWhereADigitBelongs) {
  zdd_EditControl* e = MakeEdit(0, u"NNN");
  StartEditing(e);
  Type(u"1");
  Type(u"x");  // handed to the edit like any key while editing, then refused by the mask
  EXPECT_EQ(Text(e), u"1");
  EXPECT_EQ(Caret(e), 1);
  EXPECT_TRUE(forms::PageKeys().empty());
  Type(u"23");
  EXPECT_EQ(Text(e), u"123");
}

TEST_F(Edit, DownIsSwallowedUntilTheValueIsComplete) {
  struct Case { const char16_t* typed; bool required; bool leaves; };
  const Case cases[] = {
      {u"", false, true},     // empty and optional: the page gets the key
      {u"", true, false},     // empty but required
      {u"12", false, false},  // incomplete for NNN
      {u"123", false, true},
  };
  for (const Case& c : cases) {
    zdd_EditControl* e = MakeEdit(0, u"NNN", c.required);
    StartEditing(e);
    Type(c.typed);
    Press(VK_DOWN);
    Press(VK_UP);
    const std::vector<WPARAM> expected = c.leaves ? std::vector<WPARAM>{VK_DOWN, VK_UP} : std::vector<WPARAM>{};
    EXPECT_EQ(forms::PageKeys(), expected) << (c.required ? "required " : "") << '"' << std::string(c.typed, c.typed + std::char_traits<char16_t>::length(c.typed)) << '"';
    EXPECT_EQ(GetFocus(), e->window);
    zdd_MMIDestroyControl(nullptr, reinterpret_cast<zdd_MMIControl*>(e));
    Forget(reinterpret_cast<zdd_MMIControl*>(e));
    zdd_MMIFormsReset();
  }
}

TEST_F(Edit, TelephoneNumberTypedDigitByDigit) {
  const char16_t* mask = u"\\(NNN\\)NNN\\-NNNN";
  char16_t* initial = nullptr;
  ASSERT_EQ(fmtGetInitialValue(nullptr, mask, nullptr, &initial), 0);
  zdd_EditControl* e = MakeEdit(0, mask, false, initial);
  zdi_CUtilsMemFree(nullptr, initial);
  StartEditing(e);
  EXPECT_EQ(Caret(e), 1);
  Press(VK_DOWN);  // "(" alone does not satisfy the mask
  EXPECT_TRUE(forms::PageKeys().empty());
  Type(u"012");
  EXPECT_EQ(Text(e), u"(012)");
  EXPECT_EQ(Caret(e), 5);
  Type(u"3456789");
  EXPECT_EQ(Text(e), u"(012)345-6789");
  Type(u"5");  // past the mask's end: dropped
  EXPECT_EQ(Text(e), u"(012)345-6789");
  Press(VK_DOWN);
  EXPECT_EQ(forms::PageKeys(), std::vector<WPARAM>{VK_DOWN});
}

TEST_F(Edit, CountMaskLimitsTheCaret) {
  // "5N" allows five characters: a re-formatted text with the caret at the end keeps it before
  // the last one. A "*" mask never moves it.
  zdd_EditControl* e = MakeEdit(0, u"5N");
  SendMessage(e->window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(u"12345x"));
  SendMessage(e->window, EM_SETSEL, 6, 6);
  EXPECT_EQ(zdd_MMIEditCheckMask(e->window), 1);
  EXPECT_EQ(Text(e), u"12345");
  EXPECT_EQ(Caret(e), 4);
  zdd_EditControl* star = MakeEdit(0, u"*N");
  SendMessage(star->window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(u"123x"));
  SendMessage(star->window, EM_SETSEL, 4, 4);
  EXPECT_EQ(zdd_MMIEditCheckMask(star->window), 1);
  EXPECT_EQ(Text(star), u"123");
  EXPECT_EQ(Caret(star), 3);
  SendMessage(star->window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(u""));
  EXPECT_EQ(zdd_MMIEditCheckMask(star->window), 0);  // no text: nothing to re-format
  zdd_EditControl* plain = MakeEdit(0);
  EXPECT_EQ(zdd_MMIEditCheckMask(plain->window), 0);
  EXPECT_EQ(zdd_MMIEditCheckMask(main_), 0);
}

TEST_F(Edit, LosingFocusEndsEditingForTheNextField) {
  zdd_EditControl* a = MakeEdit(0);
  zdd_EditControl* b = MakeEdit(0);
  StartEditing(a);
  zdd_MMISetControlFocus(nullptr, reinterpret_cast<zdd_MMIControl*>(a), 0);
  zdd_MMISetControlFocus(nullptr, reinterpret_cast<zdd_MMIControl*>(b), 1);
  Pump();
  EXPECT_EQ(zdd_MMIEditModeActive(), 0);
  Press('5');
  EXPECT_EQ(Text(b), u"");
  EXPECT_EQ(forms::PageKeys(), std::vector<WPARAM>{'5'});
}

TEST_F(Edit, ActivationResumesEditingInTheFocusedEdit) {
  zdd_EditControl* e = MakeEdit(0);
  StartEditing(e);
  zdd_MMIOnActivate(0);
  SetFocus(main_);  // a menu or another program takes the focus
  EXPECT_EQ(zdd_MMIEditModeActive(), 1);
  SetFocus(e->window);  // coming back: the leave flag makes this focus end editing...
  EXPECT_EQ(zdd_MMIEditModeActive(), 0);
  zdd_MMIOnActivate(1);  // ...and activation resumes it (the edit remembered at deactivation)
  EXPECT_EQ(zdd_MMIEditModeActive(), 1);
  Type(u"9");
  EXPECT_EQ(Text(e), u"9");
}

// What the platform edit's own procedure is handed, seen in front of it.
WNDPROC gEditOwnProc = nullptr;
std::vector<std::pair<uint32_t, WPARAM>> gEditOwnMessages;
LRESULT RecordingEditProc(HWND hwnd, uint32_t message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_KEYDOWN || message == WM_CHAR) gEditOwnMessages.emplace_back(message, wParam);
  return CallWindowProc(gEditOwnProc, hwnd, message, wParam, lParam);
}

TEST_F(Edit, UpDownEditLeavesEditModeAtOnce) {
  zdd_EditControl* e = MakeEdit(2);
  zdd_MMISetControlFocus(nullptr, reinterpret_cast<zdd_MMIControl*>(e), 1);
  Pump();
  gEditOwnProc = e->previousProc;
  gEditOwnMessages.clear();
  e->previousProc = RecordingEditProc;
  SendMessage(e->window, EM_SETINPUTMODE, 0, e->inputMode + 7);  // edit mode's start sets it back
  Press(VK_RETURN);
  e->previousProc = gEditOwnProc;
  EXPECT_EQ(zdd_MMIEditModeActive(), 0);
  // Edit mode did start: the input mode was set again, the character was not typed, and the
  // edit's own procedure was handed an Enter key-down before edit mode ended.
  EXPECT_EQ(SendMessage(e->window, EM_GETINPUTMODE, 0, 0), e->inputMode);
  EXPECT_EQ(gEditOwnMessages, (std::vector<std::pair<uint32_t, WPARAM>>{{WM_KEYDOWN, VK_RETURN}}));
  EXPECT_EQ(Text(e), u"");
  EXPECT_EQ(forms::PageKeys(), std::vector<WPARAM>{VK_RETURN});  // the key-down itself still navigates
}

TEST_F(Edit, ColourAnswerAppliesFontLimitAndColours) {
  zdd_EditControl* e = MakeEdit(0);
  HDC dc = GetDC(e->window);
  EXPECT_EQ(zdd_MMIEditCtlColor(e->window, dc), GetStockObject(WHITE_BRUSH));  // unset background
  EXPECT_EQ(SendMessage(e->window, EM_GETLIMITTEXT, 0, 0), 40);
  EXPECT_EQ(reinterpret_cast<HFONT>(SendMessage(e->window, WM_GETFONT, 0, 0)), e->font);
  zdd_MMISetEditColours(nullptr, reinterpret_cast<zdd_MMIControl*>(e), 0x020000FFu, 0x02FF0000u);
  HBRUSH b = zdd_MMIEditCtlColor(e->window, dc);
  EXPECT_EQ(b, e->brush);
  EXPECT_EQ(GetObjectType(b), OBJ_BRUSH);
  EXPECT_EQ(GetTextColor(dc) & 0xFFFFFF, 0xFF0000u);
  EXPECT_EQ(GetBkMode(dc), TRANSPARENT);
  ReleaseDC(e->window, dc);
  EXPECT_EQ(zdd_MMIEditCtlColor(main_, nullptr), nullptr);
}

TEST_F(Edit, TextThroughTheDispatchers) {
  zdd_EditControl* e = MakeEdit(1);
  auto* c = reinterpret_cast<zdd_MMIControl*>(e);
  zdd_MMISetText(nullptr, c, u"secret");
  char16_t* out = nullptr;
  zdd_MMIGetText(nullptr, c, &out);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(std::u16string(out), u"secret");
  zdd_MMIFreeText(nullptr, c, out);
  EXPECT_EQ(SendMessage(e->window, EM_GETPASSWORDCHAR, 0, 0), u'*');
}

}  // namespace
