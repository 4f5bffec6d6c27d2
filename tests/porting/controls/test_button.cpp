// Push buttons, check boxes, radio groups and focus areas.
#include "forms_harness.h"

#include "plat/font.h"
#include "plat/gdi.h"
#include "zdd_config.h"
#include "zdd_mmirecords.h"

namespace {

using namespace plat;

// The shell supplies the page window, the default descriptor, control creation and key presses;
// this class adds shortcuts for radio buttons, whose group and checked words vary from test to
// test.
class Button : public forms::Shell {
 protected:
  // The order of the calls matters: buttons made one after another with the same group id form one
  // run, and the id's change starts the next.
  zdd_RadioButton* Radio(int32_t group, bool checked, int32_t y) {
    zdd_MMIControlDesc d = Desc();
    d.words.radio.group = group;
    d.words.radio.checked = checked ? 1 : 0;
    return reinterpret_cast<zdd_RadioButton*>(Make(ZDD_MMI_RADIOBUTTON, d, {10, y, 14, 14}));
  }
  static int32_t Checked(zdd_RadioButton* r) {
    // Starting at -1 keeps a call that wrote nothing from passing as unchecked.
    int32_t on = -1;
    zdd_MMIGetButtonCheck(nullptr, reinterpret_cast<zdd_MMIControl*>(r), &on);
    return on;
  }
};

TEST_F(Button, RadioGroupsByConsecutiveIds) {
  zdd_RadioButton* a = Radio(5, false, 10);
  zdd_RadioButton* b = Radio(5, true, 30);
  zdd_RadioButton* c = Radio(7, true, 50);
  // WS_VISIBLE is masked out so that visibility does not affect the comparison. 0x40020009 is
  // WS_CHILD, WS_GROUP and BS_AUTORADIOBUTTON. The first and third buttons carry WS_GROUP because
  // the id is new there (5, then 7); the second continues group 5 and lacks it.
  EXPECT_EQ(static_cast<uint32_t>(GetWindowLongPtr(a->window, GWL_STYLE)) & ~WS_VISIBLE, 0x40020009u);
  EXPECT_EQ(static_cast<uint32_t>(GetWindowLongPtr(b->window, GWL_STYLE)) & ~WS_VISIBLE, 0x40000009u);
  EXPECT_EQ(static_cast<uint32_t>(GetWindowLongPtr(c->window, GWL_STYLE)) & ~WS_VISIBLE, 0x40020009u);
  EXPECT_EQ(Checked(a), 0);
  EXPECT_EQ(Checked(b), 1);
  EXPECT_EQ(Checked(c), 1);
}

TEST_F(Button, RadioButtonsOfOneGroupExcludeEachOther) {
  zdd_RadioButton* a = Radio(5, false, 10);
  zdd_RadioButton* b = Radio(5, true, 30);
  zdd_RadioButton* other = Radio(7, true, 50);
  // Focus alone does not choose a button; the Enter key after it does. Choosing the first one has
  // to clear the second, which began as the checked one.
  zdd_MMISetControlFocus(nullptr, reinterpret_cast<zdd_MMIControl*>(a), 1);
  Press(VK_RETURN);
  EXPECT_EQ(Checked(a), 1);
  EXPECT_EQ(Checked(b), 0);
  EXPECT_EQ(Checked(other), 1);  // another group is left alone
  zdd_MMISetControlFocus(nullptr, reinterpret_cast<zdd_MMIControl*>(b), 1);
  Press(VK_DOWN);  // arrows move the page focus, they choose nothing
  EXPECT_EQ(forms::PageKeys(), std::vector<WPARAM>{VK_DOWN});
  EXPECT_EQ(Checked(b), 0);
  Press(VK_RETURN);
  EXPECT_EQ(Checked(a), 0);
  EXPECT_EQ(Checked(b), 1);
}

// The choice is remembered outside the controls. Enter picks the first button of group 9, so a
// later button of that group comes up unchecked although its descriptor asks for checked. Group 10
// has no choice yet and follows its descriptor.
TEST_F(Button, UserChoiceOutlivesRecreation) {
  zdd_RadioButton* a = Radio(9, false, 10);
  Radio(9, true, 30);
  zdd_MMISetControlFocus(nullptr, reinterpret_cast<zdd_MMIControl*>(a), 1);
  Press(VK_RETURN);
  // The page is laid out again: the group's buttons come back, the initial state is not taken.
  zdd_RadioButton* again = Radio(9, true, 50);
  EXPECT_EQ(Checked(again), 0);
  zdd_RadioButton* fresh = Radio(10, true, 70);  // a new group takes its initial state
  EXPECT_EQ(Checked(fresh), 1);
}

TEST_F(Button, CheckBoxTogglesOnEnterButNotOnArrows) {
  zdd_MMIControlDesc d = Desc();
  d.words.checkBox.checked = 1;
  zdd_MMIControl* box = Make(ZDD_MMI_CHECKBOX, d, {10, 10, 14, 14});
  HWND w = reinterpret_cast<zdd_CheckBox*>(box)->window;
  // 0x40000003 is WS_CHILD with BS_AUTOCHECKBOX.
  EXPECT_EQ(static_cast<uint32_t>(GetWindowLongPtr(w, GWL_STYLE)) & ~WS_VISIBLE, 0x40000003u);
  int32_t state = -1;
  zdd_MMIGetButtonState(nullptr, box, &state);
  EXPECT_EQ(state, 1);
  zdd_MMISetControlFocus(nullptr, box, 1);
  // All four arrows must arrive at the page in the order pressed while the box keeps its state;
  // the Enter key afterwards turns the 1 into 0.
  for (WPARAM k : {VK_LEFT, VK_UP, VK_RIGHT, VK_DOWN}) Press(k);
  EXPECT_EQ(forms::PageKeys(), (std::vector<WPARAM>{VK_LEFT, VK_UP, VK_RIGHT, VK_DOWN}));
  zdd_MMIGetButtonState(nullptr, box, &state);
  EXPECT_EQ(state, 1);
  Press(VK_RETURN);
  zdd_MMIGetButtonState(nullptr, box, &state);
  EXPECT_EQ(state, 0);
  zdd_MMISetButtonCheck(nullptr, box, 1);
  zdd_MMIGetButtonState(nullptr, box, &state);
  EXPECT_EQ(state, 1);
}

TEST_F(Button, LongCaptionsAlignLeft) {
  // The caption's width against the button's width plus twice the widest character.
  zdd_MMIControlDesc d = Desc();
  d.text = u"A";
  zdd_MMIControl* narrow = Make(ZDD_MMI_PUSHBUTTON, d, {0, 0, 40, 20});
  HWND nw = reinterpret_cast<zdd_PushButton*>(narrow)->window;
  HDC dc = GetDC(nw);
  // A DC from GetDC does not start with the control's font, so the button's own is selected before
  // measuring; otherwise the limit below would belong to another font.
  SelectObject(dc, reinterpret_cast<HFONT>(SendMessage(nw, WM_GETFONT, 0, 0)));
  TEXTMETRIC tm{};
  GetTextMetrics(dc, &tm);
  SIZE one{};
  GetTextExtentPoint32(dc, u"W", 1, &one);
  ReleaseDC(nw, dc);
  EXPECT_FALSE(GetWindowLongPtr(nw, GWL_STYLE) & BS_LEFT);
  // The captions are built around this limit. If the widest character took 20 pixels and a W 12,
  // the limit would be 40 + 40 = 80: the long text gets 80 / 12 + 2 = 8 letters, 96 pixels, and
  // the fitting one (80 - 12) / 12 = 5 letters, 60 pixels.
  const int32_t limit = 40 + 2 * tm.tmMaxCharWidth;
  std::u16string longText(limit / one.cx + 2, u'W');
  d.text = longText.c_str();
  zdd_MMIControl* wide = Make(ZDD_MMI_PUSHBUTTON, d, {0, 30, 40, 20});
  EXPECT_TRUE(GetWindowLongPtr(reinterpret_cast<zdd_PushButton*>(wide)->window, GWL_STYLE) & BS_LEFT);
  // At least one letter is kept, so the caption cannot end up empty when the limit is small.
  std::u16string fits(std::max<int32_t>(1, (limit - one.cx) / one.cx), u'W');
  d.text = fits.c_str();
  zdd_MMIControl* ok = Make(ZDD_MMI_PUSHBUTTON, d, {0, 60, 40, 20});
  EXPECT_FALSE(GetWindowLongPtr(reinterpret_cast<zdd_PushButton*>(ok)->window, GWL_STYLE) & BS_LEFT);
  EXPECT_EQ(GetWindowTextString(reinterpret_cast<zdd_PushButton*>(ok)->window), fits);
}

// Unlike a check box, a push button lets Enter through to the page as well. The answer 1 to
// WM_ERASEBKGND tells Windows that the background needs no further erasing.
TEST_F(Button, PushButtonPassesKeysOnAndKeepsTheirClick) {
  zdd_MMIControlDesc d = Desc();
  d.text = u"Go";
  zdd_MMIControl* push = Make(ZDD_MMI_PUSHBUTTON, d, {0, 0, 60, 20});
  zdd_MMISetControlFocus(nullptr, push, 1);
  Press(VK_RETURN);
  Press(VK_DOWN);
  EXPECT_EQ(forms::PageKeys(), (std::vector<WPARAM>{VK_RETURN, VK_DOWN}));
  EXPECT_EQ(SendMessage(reinterpret_cast<zdd_PushButton*>(push)->window, WM_ERASEBKGND, 0, 0), 1);
}

TEST_F(Button, PushButtonColourAnswer) {
  zdd_MMIControlDesc d = Desc();
  // A background of 0 counts as unset and is answered with the stock light grey brush, RGB
  // 192,192,192.
  d.style.backgroundColour = 0;
  auto* grey = reinterpret_cast<zdd_PushButton*>(Make(ZDD_MMI_PUSHBUTTON, d, {0, 0, 60, 20}));
  HDC dc = GetDC(grey->window);
  EXPECT_EQ(zdd_MMIButtonCtlColor(grey->window, dc), GetStockObject(LTGRAY_BRUSH));
  EXPECT_EQ(GetPixel(dc, 5, 5), RGB(192, 192, 192));
  d.style.backgroundColour = 0x0200FF00u;
  auto* green = reinterpret_cast<zdd_PushButton*>(Make(ZDD_MMI_PUSHBUTTON, d, {0, 30, 60, 20}));
  // With a colour set, the answer is the brush held in the control's record, not one made for the
  // call.
  HBRUSH b = zdd_MMIButtonCtlColor(green->window, dc);
  EXPECT_EQ(b, green->brush);
  zdd_MMIControlDesc cd = Desc();
  auto* box = reinterpret_cast<zdd_CheckBox*>(Make(ZDD_MMI_CHECKBOX, cd, {0, 60, 14, 14}));
  EXPECT_EQ(zdd_MMIButtonCtlColor(box->window, dc), nullptr);  // only push buttons
  ReleaseDC(grey->window, dc);
}

TEST_F(Button, AreaMarksItsSubWindowWhileFocused) {
  zdd_MMISubWindowDesc sd{};
  sd.kind = kZddSubWindowKind;
  sd.parent = main_;
  zdd_MMIRect sr{0, 0, 200, 100};
  zdd_MMIHandle sub = nullptr;
  ASSERT_EQ(zdd_MMICreateSubWindow(&sd, &sr, &sub), 0);
  auto* sw = static_cast<zdd_SubWindow*>(sub);
  zdd_MMIControlDesc d = Desc();
  // Markers at the ends of the descriptor's words show how the block is laid out: words 0 to 7
  // come first, then reserved2, so reserved2[3] lands at 8 + 3 = 11.
  d.words.word[0] = 0x11111111;
  d.words.word[7] = 0x88888888;
  d.reserved2[3] = 0xCCCCCCCC;
  zdd_MMIControl* area = nullptr;
  zdd_MMIRect ar{20, 30, 40, 10};
  ASSERT_EQ(zdd_MMICreateControl(sub, ZDD_MMI_AREA, &d, &ar, &area), 0);
  const auto* rec = reinterpret_cast<zdd_MMIArea*>(area);
  EXPECT_EQ(rec->owner, sub);
  // The rectangle passed in holds a position and a size, the record holds edges: 20 + 40 = 60 and
  // 30 + 10 = 40.
  EXPECT_EQ(rec->rect.right, 60);
  EXPECT_EQ(rec->rect.bottom, 40);
  uint32_t words[12];
  std::memcpy(words, rec->block, sizeof words);
  EXPECT_EQ(words[0], 0x11111111u);
  EXPECT_EQ(words[7], 0x88888888u);
  EXPECT_EQ(words[11], 0xCCCCCCCCu);

  zdd_MMISetControlFocus(nullptr, area, 1);  // without its owner: nothing
  EXPECT_EQ(sw->hasFocusedArea, 0);
  // An area has no window to take the keyboard focus. Its sub-window keeps a copy of the rectangle
  // and the block instead, and the paint cycle draws the frame from that.
  zdd_MMISetControlFocus(sub, area, 1);
  EXPECT_EQ(sw->hasFocusedArea, 1);
  EXPECT_EQ(sw->focusedArea.left, 20);
  EXPECT_EQ(std::memcmp(sw->focusedAreaBlock, rec->block, kZddAreaBlockBytes), 0);

  // The paint cycle frames the focused area one pixel outside it.
  zdd_MMIBeginPaint(main_);
  zdd_MMIEndPaint(main_, 0);
  // The rectangle has to be converted to back buffer coordinates before sampling. The pixel just
  // left of it must be black and one inside it white, so the area is framed and not filled.
  const RECT bb = zdd_MMIToBackBuffer(sw->focusedArea);
  HDC back = zdd_BackBufferGetDC();
  EXPECT_EQ(GetPixel(back, bb.left - 1, bb.top + 2), RGB(0, 0, 0));
  EXPECT_EQ(GetPixel(back, bb.left + 2, bb.top + 2), RGB(255, 255, 255));

  zdd_MMISetControlFocus(sub, area, 0);
  EXPECT_EQ(sw->hasFocusedArea, 0);
  // Focus is given again so that the destroy call has a mark to remove; a mark left behind would
  // describe an area that no longer exists.
  zdd_MMISetControlFocus(sub, area, 1);
  zdd_MMIDestroyControl(sub, area);
  EXPECT_EQ(sw->hasFocusedArea, 0);
  zdd_MMIDestroySubWindow(sub);
}

// Focus taken from a button with nothing windowed to take it next (the page
// focus went to a link or to nothing): the keyboard focus goes back to the
// page, so neither the button's own mark nor the paint cycle's frame stays.
TEST_F(Button, FocusTakenAwayLeavesNoFrame) {
  zdd_MMIControlDesc d = Desc();
  d.text = u"Keep";
  struct Case {
    const char* name;
    int32_t type;
  } cases[] = {{"check box", ZDD_MMI_CHECKBOX}, {"radio button", ZDD_MMI_RADIOBUTTON}, {"push button", ZDD_MMI_PUSHBUTTON}};
  for (const Case& c : cases) {
    zdd_MMIControl* button = Make(c.type, d, {30, 40, 60, 16});
    ASSERT_NE(button, nullptr) << c.name;
    // The window is looked up through the operations of the control's type, which lets one loop
    // serve three different record types.
    HWND w = zdd_MMIGetControlOps(c.type)->window(button);
    Rect r{};
    ASSERT_TRUE(GetWindowRect(w, &r));
    const int32_t top = zdd_CfgConst30();
    // Repaints the page first, then samples one pixel outside the left edge and one outside the
    // top edge. The value from zdd_CfgConst30 is added to y to get from the window's screen
    // position to the buffer's row.
    auto framed = [&] {
      zdd_MMIBeginPaint(main_);
      zdd_MMIEndPaint(main_, 0);
      HDC back = zdd_BackBufferGetDC();
      return GetPixel(back, r.left - 1, r.top + top + 4) == RGB(0, 0, 0) &&
             GetPixel(back, r.left + 4, r.top - 1 + top) == RGB(0, 0, 0);
    };
    zdd_MMISetControlFocus(nullptr, button, 1);
    Pump();
    EXPECT_EQ(GetFocus(), w) << c.name;
    EXPECT_TRUE(framed()) << c.name;
    zdd_MMISetControlFocus(nullptr, button, 0);
    Pump();
    EXPECT_EQ(GetFocus(), main_) << c.name;
    EXPECT_FALSE(framed()) << c.name << ": the frame outlives the focus";
    // Taking focus from a button that lost it already leaves the focus where it went.
    HWND other = zdd_MMIGetControlOps(c.type)->window(Make(c.type, d, {30, 80, 60, 16}));
    SetFocus(other);
    zdd_MMISetControlFocus(nullptr, button, 0);
    EXPECT_EQ(GetFocus(), other) << c.name;
    // Puts the focus back on the page, so the next type does not start with this round's second
    // button focused.
    SetFocus(main_);
  }
}

}  // namespace
