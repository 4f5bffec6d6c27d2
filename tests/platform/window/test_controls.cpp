// The platform's control classes driven through posted keys and their messages: typing and
// caret handling in EDIT, clicks and radio groups in BUTTON, LISTBOX order and keys, the
// up-down spinner, notifications and colour messages to the parent, subclassing and painting.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plat/controls.h"
#include "plat/font.h"
#include "plat/gdi.h"

namespace {

using namespace plat;

// What the parent heard from its controls and what it answers them. ParentProc fills the lists and
// hands out brush and font; a test sets those two before a paint and compares the lists
// afterwards. SetUp replaces the whole record, so nothing carries over between tests.
struct Heard {
  std::vector<std::pair<uint32_t, HWND>> commands;  // notification code, control
  HBRUSH brush = nullptr;                          // answer to the colour messages
  std::vector<uint32_t> colourMessages;
  int drawItems = 0;
  HFONT font = nullptr;  // set on the control while answering its colour message
};
// Global because a window procedure is a plain function and has no fixture object to reach.
Heard gHeard;

LRESULT ParentProc(HWND hwnd, uint32_t message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_COMMAND:
      // The control is recorded by its handle from lParam, not by its id, since several test
      // controls share the default id 0.
      gHeard.commands.emplace_back(CommandCode(wParam), reinterpret_cast<HWND>(lParam));
      return 0;
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORSTATIC:
      gHeard.colourMessages.push_back(message);
      // The control is waiting for this answer in the middle of its paint, so the new font reaches
      // it before it draws its text. lParam names the control that asked.
      if (gHeard.font) SendMessage(reinterpret_cast<HWND>(lParam), WM_SETFONT, reinterpret_cast<WPARAM>(gHeard.font), 0);
      // A null brush goes back as 0, which the controls take as no answer and paint in their own
      // colours.
      return reinterpret_cast<LRESULT>(gHeard.brush);
    case WM_DRAWITEM: {
      auto* di = reinterpret_cast<DrawItem*>(lParam);
      ++gHeard.drawItems;
      // Solid red is the colour the owner-draw test looks for; the brush is needed just for this
      // one fill.
      HBRUSH b = CreateSolidBrush(RGB(255, 0, 0));
      FillRect(di->hdc, &di->rcItem, b);
      DeleteObject(b);
      return 1;
    }
    default:
      return DefWindowProc(hwnd, message, wParam, lParam);
  }
}

// Gives each test a fresh parent window with an empty record. Tests create controls with Child,
// drive them with Press and Type, and read the outcome through messages, Codes and pixels.
class Controls : public ::testing::Test {
 protected:
  void SetUp() override {
    // The control classes must be registered before Child can create anything from them.
    RegisterControlClasses();
    WindowClass wc;
    wc.proc = ParentProc;
    wc.className = u"ControlsTestParent";
    RegisterClass(wc);
    parent_ = CreateWindowEx(0, u"ControlsTestParent", u"", WS_VISIBLE, 0, 0, 240, 320, nullptr, 0, nullptr, nullptr);
    ASSERT_NE(parent_, nullptr);
    // Reset last, so that messages caused by creating the parent do not count in the test.
    gHeard = Heard{};
  }
  void TearDown() override {
    // The children go down with their parent, so tests may leave them standing. The brush is
    // deleted after that, because a control could still be given it while windows exist.
    DestroyWindow(parent_);
    if (gHeard.brush) DeleteObject(gHeard.brush);
  }
  HWND Child(const char16_t* cls, uint32_t style, const char16_t* text = u"", int x = 10, int y = 10, int w = 100,
             int h = 20, int id = 0) {
    HWND c = CreateWindowEx(0, cls, text, WS_CHILD | WS_VISIBLE | style, x, y, w, h, parent_, id, nullptr, nullptr);
    // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
    // returns a value.
    EXPECT_NE(c, nullptr);
    return c;
  }
  // Runs the queue dry and returns without waiting. A character that TranslateMessage queues for a
  // key-down is picked up by the same loop, so both are handled when this returns.
  static void Pump() {
    Msg m;
    while (PeekMessage(&m, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&m);
      DispatchMessage(&m);
    }
  }
  // Posts a key-down without a key-up. The message goes through TranslateMessage in Pump, so
  // Return, for example, reaches the control as a key and also as a character.
  static void Press(HWND to, WPARAM key) {
    SetFocus(to);
    PostMessage(to, WM_KEYDOWN, key, 0);
    Pump();
  }
  // Posts the characters directly, with no key-down before them, so this exercises the WM_CHAR
  // handling alone.
  static void Type(HWND to, const std::u16string& text) {
    SetFocus(to);
    for (char16_t c : text) PostMessage(to, WM_CHAR, c, 0);
    Pump();
  }
  static std::pair<int32_t, int32_t> Sel(HWND edit) {
    // The -1 values show up in the comparison if the control does not fill them in.
    int32_t a = -1, b = -1;
    SendMessage(edit, EM_GETSEL, reinterpret_cast<WPARAM>(&a), reinterpret_cast<LPARAM>(&b));
    return {a, b};
  }
  // The notification codes of one control in the order they came, with those of other controls
  // left out.
  std::vector<uint32_t> Codes(HWND from) const {
    std::vector<uint32_t> out;
    for (auto& [code, hwnd] : gHeard.commands)
      if (hwnd == from) out.push_back(code);
    return out;
  }
  // A pixel of the window as drawn by its own paint.
  static COLORREF PixelAfterPaint(HWND w, int x, int y) {
    // Invalidating and then updating paints at once, without a message loop, so the pixel read
    // next is from a fresh paint.
    InvalidateRect(w, nullptr, true);
    UpdateWindow(w);
    HDC dc = GetDC(w);
    COLORREF c = GetPixel(dc, x, y);
    ReleaseDC(w, dc);
    return c;
  }

  HWND parent_ = nullptr;
};

TEST_F(Controls, EditTypingCaretAndDeletion) {
  HWND e = Child(kEditClass, WS_BORDER | ES_AUTOHSCROLL);
  Type(e, u"helo");
  // The caret moves from 4 to 3, between "l" and "o"; the typed "l" makes "hello" and leaves the
  // caret at 4.
  Press(e, VK_LEFT);
  Type(e, u"l");
  EXPECT_EQ(GetWindowTextString(e), u"hello");
  EXPECT_EQ(Sel(e), std::make_pair(4, 4));
  // Home and Delete take the "h", End and backspace take the "o": "hello" becomes "ell".
  Press(e, VK_HOME);
  Press(e, VK_DELETE);
  Press(e, VK_END);
  Type(e, u"\b");
  EXPECT_EQ(GetWindowTextString(e), u"ell");
  SendMessage(e, EM_SETSEL, 0, -1);  // select all, then type over it
  Type(e, u"x");
  EXPECT_EQ(GetWindowTextString(e), u"x");
  Type(e, u"\r\t");  // a single-line edit types no line break or tab
  EXPECT_EQ(GetWindowTextString(e), u"x");
  SendMessage(e, EM_SETSEL, 0, 0);
  // The empty selection at 0 makes the replacement a plain insertion, and the caret ends behind
  // the two new characters.
  SendMessage(e, EM_REPLACESEL, 0, reinterpret_cast<LPARAM>(u"ab"));
  EXPECT_EQ(GetWindowTextString(e), u"abx");
  EXPECT_EQ(Sel(e), std::make_pair(2, 2));
}

TEST_F(Controls, EditNotifiesLimitsAndRefuses) {
  HWND e = Child(kEditClass, ES_NUMBER, u"", 10, 10, 100, 20, 7);
  SendMessage(e, EM_LIMITTEXT, 3, 0);
  // The "a" is refused without a notification, so three typed characters give two update and
  // change pairs, after the one for the focus.
  Type(e, u"1a2");
  EXPECT_EQ(GetWindowTextString(e), u"12");
  EXPECT_EQ(Codes(e), (std::vector<uint32_t>{EN_SETFOCUS, EN_UPDATE, EN_CHANGE, EN_UPDATE, EN_CHANGE}));
  gHeard.commands.clear();
  // The "3" fills the text to its limit of 3; the "4" is dropped and reported with EN_MAXTEXT
  // alone. No second EN_SETFOCUS comes, as the edit already has the focus.
  Type(e, u"34");
  EXPECT_EQ(GetWindowTextString(e), u"123");
  EXPECT_EQ(Codes(e), (std::vector<uint32_t>{EN_UPDATE, EN_CHANGE, EN_MAXTEXT}));
  HWND ro = Child(kEditClass, ES_READONLY, u"fixed");
  Type(ro, u"x\b");
  Press(ro, VK_DELETE);
  EXPECT_EQ(GetWindowTextString(ro), u"fixed");
  // Moving the focus to the parent makes the read-only edit report its loss as the last thing
  // heard from it.
  SetFocus(parent_);
  EXPECT_EQ(Codes(ro).back(), EN_KILLFOCUS);
}

TEST_F(Controls, MultiLineEditTakesReturnsAndMovesByLine) {
  HWND e = Child(kEditClass, ES_MULTILINE | ES_WANTRETURN | WS_VSCROLL, u"", 10, 10, 100, 60);
  // The return is stored as two characters, so "abc" takes offsets 0 to 2, the break 3 and 4, and
  // "de" 5 and 6; the caret stands at 7.
  Type(e, u"abc\rde");
  EXPECT_EQ(GetWindowTextString(e), u"abc\r\nde");
  EXPECT_EQ(SendMessage(e, EM_GETLINECOUNT, 0, 0), 2);
  // The column is kept: offset 7 is column 2 of the second line, which is offset 2 in the first,
  // and Down leads back to 5 + 2 = 7.
  Press(e, VK_UP);
  EXPECT_EQ(Sel(e), std::make_pair(2, 2));
  Press(e, VK_DOWN);
  EXPECT_EQ(Sel(e), std::make_pair(7, 7));
  Press(e, VK_DOWN);  // already on the last line
  EXPECT_EQ(Sel(e), std::make_pair(7, 7));
  // Home goes to offset 0 of the whole text. Had it stopped at 5, the start of the second line,
  // the backspace would have taken the line break.
  Press(e, VK_HOME);
  Type(e, u"\b");  // from the text's start: nothing to remove
  EXPECT_EQ(GetWindowTextString(e), u"abc\r\nde");
  Press(e, VK_DOWN);
  EXPECT_EQ(Sel(e), std::make_pair(5, 5));
  Type(e, u"\b");  // the line break goes as one
  EXPECT_EQ(GetWindowTextString(e), u"abcde");
}

TEST_F(Controls, PasswordEditShowsOnlyItsCharacter) {
  HWND secret = Child(kEditClass, ES_PASSWORD, u"abc", 10, 10, 100, 20);
  // An ordinary edit of the same size and style showing three asterisks is the picture the
  // password edit has to match pixel for pixel.
  HWND shown = Child(kEditClass, 0, u"***", 10, 40, 100, 20);
  // Masking is a matter of painting; the window text is still the real one.
  EXPECT_EQ(GetWindowTextString(secret), u"abc");
  InvalidateRect(secret, nullptr, true);
  InvalidateRect(shown, nullptr, true);
  UpdateWindow(secret);
  UpdateWindow(shown);
  HDC a = GetDC(secret), b = GetDC(shown);
  int differ = 0, ink = 0;
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 100; ++x) {
      differ += GetPixel(a, x, y) != GetPixel(b, x, y);
      // Counts pixels that are not white, since two blank controls would also match each other.
      ink += GetPixel(a, x, y) != RGB(255, 255, 255);
    }
  ReleaseDC(secret, a);
  ReleaseDC(shown, b);
  EXPECT_EQ(differ, 0);
  EXPECT_GT(ink, 0);
}

TEST_F(Controls, ParentColoursPaintTheControls) {
  gHeard.brush = CreateSolidBrush(RGB(0, 128, 0));
  // The controls have no text or items, so the pixels probed below show plain background.
  HWND e = Child(kEditClass, 0);
  HWND l = Child(kListBoxClass, LBS_NOTIFY, u"", 10, 40, 100, 40);
  HWND b = Child(kButtonClass, BS_PUSHBUTTON, u"", 10, 90, 60, 20);
  EXPECT_EQ(PixelAfterPaint(e, 50, 2), RGB(0, 128, 0));
  EXPECT_EQ(PixelAfterPaint(l, 50, 30), RGB(0, 128, 0));
  EXPECT_EQ(PixelAfterPaint(b, 30, 10), RGB(0, 128, 0));
  // Exactly one colour message per painted control, in the order they were painted.
  EXPECT_EQ(gHeard.colourMessages, (std::vector<uint32_t>{WM_CTLCOLOREDIT, WM_CTLCOLORLISTBOX, WM_CTLCOLORBTN}));
  DeleteObject(gHeard.brush);
  // Cleared along with the deletion, so that neither ParentProc nor TearDown uses the deleted
  // brush again.
  gHeard.brush = nullptr;
  EXPECT_EQ(PixelAfterPaint(b, 30, 10), RGB(192, 192, 192));  // no answer: the button's grey
  EXPECT_EQ(PixelAfterPaint(e, 50, 2), RGB(255, 255, 255));
}

// The font the parent sets while answering the colour message is the one the text is drawn
// with, from the first paint on (the shell applies its fonts that way).
TEST_F(Controls, FontSetDuringTheColourAnswerDrawsTheFirstPaint) {
  LOGFONT lf{};
  // A negative height asks for the character height itself, here 28 pixels.
  lf.lfHeight = -28;
  gHeard.font = CreateFontIndirect(&lf);
  ASSERT_NE(gHeard.font, nullptr);
  HWND e = Child(kEditClass, 0, u"Hg", 10, 10, 100, 40);
  // No invalidation here: the paint still pending since creation is the one under test.
  UpdateWindow(e);
  HDC dc = GetDC(e);
  // Start values that any ink will narrow. If nothing is drawn, bottom - top stays at -41 and the
  // check below fails.
  int top = 40, bottom = -1;
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 100; ++x)
      if (GetPixel(dc, x, y) != RGB(255, 255, 255)) top = std::min(top, y), bottom = std::max(bottom, y);
  ReleaseDC(e, dc);
  // "H" reaches up and "g" reaches below the baseline, so at 28 pixels the ink must span a good 20
  // rows.
  EXPECT_GE(bottom - top, 20);
  // The edit still uses the font, so it goes first.
  DestroyWindow(e);
  DeleteObject(gHeard.font);
}

TEST_F(Controls, ButtonsClickAndRadioGroupsFollowCreationOrder) {
  HWND push = Child(kButtonClass, BS_PUSHBUTTON, u"OK", 10, 10, 60, 20, 1);
  HWND box = Child(kButtonClass, BS_AUTOCHECKBOX, u"", 10, 40, 14, 14, 2);
  // WS_GROUP opens a group that runs in creation order up to the next control with that style: r1,
  // r2 and r3 belong together, and g2 begins another.
  HWND r1 = Child(kButtonClass, BS_AUTORADIOBUTTON | WS_GROUP, u"", 10, 60, 14, 14);
  HWND r2 = Child(kButtonClass, BS_AUTORADIOBUTTON, u"", 10, 80, 14, 14);
  HWND r3 = Child(kButtonClass, BS_AUTORADIOBUTTON, u"", 10, 100, 14, 14);
  HWND g2 = Child(kButtonClass, BS_AUTORADIOBUTTON | WS_GROUP, u"", 10, 120, 14, 14);
  Press(push, VK_RETURN);
  EXPECT_EQ(Codes(push), std::vector<uint32_t>{BN_CLICKED});
  // The state word carries other bits besides the focus, hence the mask.
  EXPECT_EQ(SendMessage(push, BM_GETSTATE, 0, 0) & BST_FOCUS, BST_FOCUS);
  Press(box, VK_SPACE);
  EXPECT_EQ(SendMessage(box, BM_GETCHECK, 0, 0), BST_CHECKED);
  Press(box, VK_RETURN);
  EXPECT_EQ(SendMessage(box, BM_GETCHECK, 0, 0), BST_UNCHECKED);
  // Checked by message before the clicks, to show that clicks in the first group leave it alone.
  SendMessage(g2, BM_SETCHECK, BST_CHECKED, 0);
  // r3 is checked first so that the click on r1 has a button to clear.
  Press(r3, VK_RETURN);
  Press(r1, VK_RETURN);
  EXPECT_EQ(SendMessage(r1, BM_GETCHECK, 0, 0), BST_CHECKED);
  EXPECT_EQ(SendMessage(r2, BM_GETCHECK, 0, 0), BST_UNCHECKED);
  EXPECT_EQ(SendMessage(r3, BM_GETCHECK, 0, 0), BST_UNCHECKED);
  EXPECT_EQ(SendMessage(g2, BM_GETCHECK, 0, 0), BST_CHECKED);  // the next group
  SendMessage(push, BM_SETCHECK, BST_CHECKED, 0);              // a push button keeps no check
  EXPECT_EQ(SendMessage(push, BM_GETCHECK, 0, 0), BST_UNCHECKED);
}

TEST_F(Controls, OwnerDrawnButtonIsPaintedByItsParent) {
  HWND b = Child(kButtonClass, BS_OWNERDRAW, u"", 10, 10, 40, 20, 3);
  // Red can come just from the parent's WM_DRAWITEM answer.
  EXPECT_EQ(PixelAfterPaint(b, 20, 10), RGB(255, 0, 0));
  // A lower bound, since the number of paints is not what is tested.
  EXPECT_GE(gHeard.drawItems, 1);
}

TEST_F(Controls, ListBoxOrderSelectionAndKeys) {
  HWND sorted = Child(kListBoxClass, LBS_SORT | LBS_NOTIFY, u"", 10, 10, 100, 60, 4);
  // Added out of order; LBS_SORT makes them apple, fig, pear.
  for (const char16_t* t : {u"pear", u"apple", u"fig"}) SendMessage(sorted, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(t));
  EXPECT_EQ(SendMessage(sorted, LB_INSERTSTRING, 0, reinterpret_cast<LPARAM>(u"zoo")), 0);  // inserting never sorts
  std::vector<std::u16string> order;
  // LB_GETTEXT is told no buffer size, so this must hold the longest item and its terminator.
  char16_t buf[16];
  for (LRESULT i = 0; i < SendMessage(sorted, LB_GETCOUNT, 0, 0); ++i) {
    SendMessage(sorted, LB_GETTEXT, i, reinterpret_cast<LPARAM>(buf));
    order.emplace_back(buf);
  }
  EXPECT_EQ(order, (std::vector<std::u16string>{u"zoo", u"apple", u"fig", u"pear"}));
  // Index 9 is past the four items; both messages refuse it.
  EXPECT_EQ(SendMessage(sorted, LB_SETCURSEL, 9, 0), LB_ERR);
  EXPECT_EQ(SendMessage(sorted, LB_GETTEXT, 9, reinterpret_cast<LPARAM>(buf)), LB_ERR);
  SendMessage(sorted, LB_SETCURSEL, 1, 0);
  gHeard.commands.clear();
  // The selection goes from 1 to 2 to 3 and stays there. The third press changes nothing and so
  // sends no LBN_SELCHANGE.
  Press(sorted, VK_DOWN);
  Press(sorted, VK_DOWN);
  Press(sorted, VK_DOWN);  // stops at the end: no wrap without a spinner
  EXPECT_EQ(SendMessage(sorted, LB_GETCURSEL, 0, 0), 3);
  EXPECT_EQ(Codes(sorted), (std::vector<uint32_t>{LBN_SETFOCUS, LBN_SELCHANGE, LBN_SELCHANGE}));

  HWND multi = Child(kListBoxClass, LBS_MULTIPLESEL, u"", 120, 10, 100, 60);
  for (const char16_t* t : {u"a", u"b", u"c"}) SendMessage(multi, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(t));
  // With the caret on "a", Space selects it; the two Downs move the caret without selecting, and
  // Return picks "c". That gives indexes 0 and 2.
  SendMessage(multi, LB_SETCARETINDEX, 0, 0);
  Press(multi, VK_SPACE);
  Press(multi, VK_DOWN);
  Press(multi, VK_DOWN);
  Press(multi, VK_RETURN);
  int32_t picked[4] = {};
  EXPECT_EQ(SendMessage(multi, LB_GETSELCOUNT, 0, 0), 2);
  // The 4 is the room in the array; the answer is the number of indexes written.
  EXPECT_EQ(SendMessage(multi, LB_GETSELITEMS, 4, reinterpret_cast<LPARAM>(picked)), 2);
  EXPECT_EQ(picked[0], 0);
  EXPECT_EQ(picked[1], 2);
  EXPECT_EQ(SendMessage(multi, LB_SETCURSEL, 0, 0), LB_ERR);
}

TEST_F(Controls, UpDownMakesAListASpinner) {
  HWND list = Child(kListBoxClass, 0, u"", 10, 10, 100, 20);
  for (const char16_t* t : {u"one", u"two", u"three"}) SendMessage(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(t));
  SendMessage(list, LB_SETCURSEL, 0, 0);
  // Created without a size, because taking a buddy places it.
  HWND ud = Child(kUpDownClass, UDS_WRAP | UDS_ALIGNRIGHT | UDS_ARROWKEYS | UDS_HORZ, u"", 0, 0, 0, 0);
  SendMessage(ud, UDM_SETBUDDY, reinterpret_cast<WPARAM>(list), 0);
  Rect lr{}, ur{};
  GetWindowRect(list, &lr);
  GetWindowRect(ud, &ur);
  // A horizontal spinner has its two arrows side by side. Their width is taken from the list's own
  // 100 pixels, and the spinner fills the space freed on the right.
  EXPECT_EQ(lr.right - lr.left, 100 - 2 * kUpDownWidth);
  EXPECT_EQ(ur.left, lr.right);
  EXPECT_EQ(ur.right - ur.left, 2 * kUpDownWidth);
  Press(list, VK_LEFT);  // horizontal spinner: left steps back and wraps
  EXPECT_EQ(SendMessage(list, LB_GETCURSEL, 0, 0), 2);
  // Forward from the last item, 2, wraps to 0.
  Press(list, VK_RIGHT);
  EXPECT_EQ(SendMessage(list, LB_GETCURSEL, 0, 0), 0);
  Press(ud, VK_RIGHT);  // the arrows themselves
  EXPECT_EQ(SendMessage(list, LB_GETCURSEL, 0, 0), 1);
  // One line: the current item, highlighted while focused, not the list below it.
  SetFocus(list);
  EXPECT_EQ(PixelAfterPaint(list, 1, 10), RGB(0, 0, 128));
  DestroyWindow(ud);
  SendMessage(list, LB_SETCURSEL, 0, 0);
  EXPECT_EQ(PixelAfterPaint(list, 3, 4), RGB(0, 0, 128));  // a plain list again: its selected first row
  // The bottom row of pixels lies outside the first item, so the highlight no longer fills the
  // control.
  EXPECT_EQ(PixelAfterPaint(list, 40, 19), RGB(255, 255, 255));
}

TEST_F(Controls, SubclassedControlStillWorksThroughItsClassProcedure) {
  // Static, because a lambda that becomes a plain function pointer cannot capture locals.
  static WNDPROC previous = nullptr;
  static int seen = 0;
  HWND e = Child(kEditClass, 0);
  previous = reinterpret_cast<WNDPROC>(SetWindowLongPtr(
      e, GWL_WNDPROC, reinterpret_cast<intptr_t>(+[](HWND h, uint32_t m, WPARAM w, LPARAM l) -> LRESULT {
        // Counted before the "!" is swallowed, so all three characters are seen while two reach
        // the edit.
        if (m == WM_CHAR) ++seen;
        if (m == WM_CHAR && w == u'!') return 0;  // swallowed here
        return CallWindowProc(previous, h, m, w, l);
      })));
  Type(e, u"a!b");
  EXPECT_EQ(seen, 3);
  EXPECT_EQ(GetWindowTextString(e), u"ab");
  EXPECT_EQ(GetWindowLongPtr(e, GWL_USERDATA), 0);  // the user data word stays the user's
}

TEST_F(Controls, StaticPaintsItsText) {
  HWND s = Child(kStaticClass, SS_LEFT, u"Name", 10, 10, 80, 16);
  InvalidateRect(s, nullptr, true);
  UpdateWindow(s);
  HDC dc = GetDC(s);
  int ink = 0;
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 80; ++x) ink += GetPixel(dc, x, y) != RGB(255, 255, 255);
  ReleaseDC(s, dc);
  // The parent has no brush here, so the background is white and anything else is text.
  EXPECT_GT(ink, 10);
  EXPECT_EQ(gHeard.colourMessages, std::vector<uint32_t>{WM_CTLCOLORSTATIC});
}

}  // namespace
