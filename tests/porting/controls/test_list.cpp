// Lists and spin lists: creation styles, insertion order, selection through the dispatchers,
// key routing between the list and the page, and the colour answer.
#include <algorithm>

#include "forms_harness.h"

namespace {

using namespace plat;

// Drives list and spin list controls in a test window and compares what window messages report
// with what the zdd_ dispatchers answer. The fixture makes controls at fixed places, fills them
// through the insert dispatchers and reads rows back straight from the list window. Tests hold a
// control as its concrete struct to reach its list and upDown windows, and as zdd_MMIControl* to
// call the dispatchers. Key tests give the control focus first, then tell from the page's key
// record which side took each press.
class List : public forms::Shell {
 protected:
  zdd_ListControl* MakeList(bool multiple, int32_t direction = 0, uint32_t background = 0xFFFFFFFFu) {
    zdd_MMIControlDesc d = Desc();
    d.words.list.multiple = multiple ? 1 : 0;
    d.direction = direction;
    d.style.backgroundColour = background;
    return reinterpret_cast<zdd_ListControl*>(Make(ZDD_MMI_LIST, d, {10, 40, 120, 22}));
  }
  zdd_SpinListControl* MakeSpin() {
    return reinterpret_cast<zdd_SpinListControl*>(Make(ZDD_MMI_SPINLIST, Desc(), {10, 80, 120, 22}));
  }
  // Asks the list window itself and not the dispatchers, so the rows seen do not depend on the
  // code under test. An empty list gives an empty vector.
  static std::vector<std::u16string> Items(HWND list) {
    std::vector<std::u16string> out;
    const auto n = SendMessage(list, LB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < n; ++i) {
      std::u16string t(SendMessage(list, LB_GETTEXTLEN, i, 0), u'\0');
      // LB_GETTEXTLEN leaves out the terminating null that LB_GETTEXT writes, so "fig" needs 4
      // units.
      std::vector<char16_t> buf(t.size() + 1);
      SendMessage(list, LB_GETTEXT, i, reinterpret_cast<LPARAM>(buf.data()));
      out.emplace_back(buf.data());
    }
    return out;
  }
  // Positions restart at 0 on each call, so call it once on an empty control to get the rows in
  // the order given.
  void Insert(zdd_MMIControl* c, std::initializer_list<const char16_t*> texts) {
    int32_t i = 0;
    for (const char16_t* t : texts) {
      if (c->type == ZDD_MMI_LIST) {
        zdd_MMIListItem item{i++, t, {}};
        zdd_MMIListInsertItem(nullptr, c, &item);
      } else {
        // The text is the third member here but the second in zdd_MMIListItem, so the two
        // initialisers cannot be swapped.
        zdd_MMISpinItem item{i++, {}, t};
        zdd_MMISpinInsertItem(nullptr, c, &item);
      }
    }
  }
};

TEST_F(List, CreationStyles) {
  struct Case { bool multiple; int32_t direction; uint32_t style, exStyle, upDown; };
  // Multiple selection adds bit 0x8 to the list's style. Direction 1 adds 0x00800000 there, sets
  // the extended style and swaps 0x4 for 0x8 in the up-down's style (0x667 to 0x66B), which moves
  // the arrows to the other side.
  const Case cases[] = {
      {false, 0, 0x40000003, 0, 0x10000667},
      {true, 0, 0x4000000B, 0, 0x10000667},
      {false, 1, 0x40800003, 0x401000, 0x1000066B},
  };
  for (const Case& c : cases) {
    zdd_ListControl* l = MakeList(c.multiple, c.direction);
    ASSERT_NE(l, nullptr);
    // Visibility is masked out for the list only; the up-down's expected value includes it as
    // 0x10000000.
    EXPECT_EQ(static_cast<uint32_t>(GetWindowLongPtr(l->list, GWL_STYLE)) & ~WS_VISIBLE, c.style);
    EXPECT_EQ(static_cast<uint32_t>(GetWindowLongPtr(l->list, GWL_EXSTYLE)), c.exStyle);
    EXPECT_EQ(static_cast<uint32_t>(GetWindowLongPtr(l->upDown, GWL_STYLE)), c.upDown);
    EXPECT_EQ(reinterpret_cast<HWND>(SendMessage(l->upDown, UDM_GETBUDDY, 0, 0)), l->list);
    EXPECT_EQ(SendMessage(l->list, LB_GETANCHORINDEX, 0, 0), -1);  // 412 with 1 on an empty list
    EXPECT_EQ(l->multiple, c.multiple ? 1 : 0);
  }
  zdd_SpinListControl* s = MakeSpin();
  EXPECT_EQ(static_cast<uint32_t>(GetWindowLongPtr(s->list, GWL_STYLE)) & ~WS_VISIBLE, 0x40000003u);
  EXPECT_EQ(static_cast<uint32_t>(GetWindowLongPtr(s->upDown, GWL_STYLE)), 0x10000027u);
  zdd_MMIControl* none = nullptr;
  // With a null owner and no main window there is nothing to create the control in, so creation
  // must fail and leave the result null.
  App_SetMainWindow(nullptr);
  zdd_MMIControlDesc d = Desc();
  zdd_MMIRect r{0, 0, 10, 10};
  EXPECT_EQ(zdd_MMICreateControl(nullptr, ZDD_MMI_LIST, &d, &r, &none), ZDD_ERR_NULL_ARGUMENT);
  EXPECT_EQ(none, nullptr);
  // Read before any other platform call can replace the last error.
  EXPECT_EQ(GetLastError(), 8u);
  App_SetMainWindow(main_);
}

TEST_F(List, SortedListKeepsInsertionOrder) {
  // The page's option order is the list's order, although the list has the sort style.
  zdd_ListControl* l = MakeList(false);
  // Checks the premise: without the sort style, keeping the order would prove nothing. Sorted, the
  // rows would be apple, fig, pear, zucchini.
  ASSERT_TRUE(GetWindowLongPtr(l->list, GWL_STYLE) & LBS_SORT);
  Insert(reinterpret_cast<zdd_MMIControl*>(l), {u"pear", u"apple", u"zucchini", u"fig"});
  EXPECT_EQ(Items(l->list), (std::vector<std::u16string>{u"pear", u"apple", u"zucchini", u"fig"}));
  // Starts at -1 so that an answer never written cannot pass for item 0, which is selected without
  // any selection call.
  int32_t cur = -1;
  EXPECT_EQ(zdd_MMIListGetCurSel(nullptr, reinterpret_cast<zdd_MMIControl*>(l), &cur), 0);
  EXPECT_EQ(cur, 0);
  zdd_MMIListItem middle{1, u"banana", {}};
  zdd_MMIListInsertItemCopy(nullptr, reinterpret_cast<zdd_MMIControl*>(l), &middle);
  EXPECT_EQ(Items(l->list)[1], u"banana");
}

TEST_F(List, SelectionThroughTheDispatchers) {
  zdd_ListControl* single = MakeList(false);
  auto* sc = reinterpret_cast<zdd_MMIControl*>(single);
  Insert(sc, {u"a", u"b", u"c"});
  // Deliberately not ascending: a single list takes the first entry, 2, and not the lowest.
  const int32_t two[] = {2, 1};
  zdd_MMIListSetSelection(nullptr, sc, two, 2);
  int32_t* sel = nullptr;
  int32_t count = 0;
  zdd_MMIListGetSelection(nullptr, sc, &sel, &count);
  ASSERT_EQ(count, 1);
  EXPECT_EQ(sel[0], 2);
  // The getter hands out an array that goes back through this call, before sel is used again for
  // the multiple list.
  zdd_MMIFreeSelection(nullptr, sc, sel);
  zdd_MMIListSetSelection(nullptr, sc, nullptr, 0);  // nothing given: item 0
  int32_t cur = -1;
  zdd_MMIListGetCurSel(nullptr, sc, &cur);
  EXPECT_EQ(cur, 0);

  zdd_ListControl* multi = MakeList(true);
  auto* mc = reinterpret_cast<zdd_MMIControl*>(multi);
  Insert(mc, {u"a", u"b", u"c", u"d"});
  // Given as 3, 1 but read back as 1, 3: the answer follows the list's order, not the order of the
  // request.
  const int32_t picks[] = {3, 1};
  zdd_MMIListSetSelection(nullptr, mc, picks, 2);
  zdd_MMIListSetSelection(nullptr, mc, nullptr, 0);  // changes nothing on a multiple list
  zdd_MMIListGetSelection(nullptr, mc, &sel, &count);
  ASSERT_EQ(count, 2);
  EXPECT_EQ(sel[0], 1);
  EXPECT_EQ(sel[1], 3);
  zdd_MMIFreeSelection(nullptr, mc, sel);
}

TEST_F(List, ListSendsArrowsToThePage) {
  zdd_ListControl* l = MakeList(false);
  auto* c = reinterpret_cast<zdd_MMIControl*>(l);
  Insert(c, {u"a", u"b", u"c"});
  zdd_MMISetControlFocus(nullptr, c, 1);
  EXPECT_EQ(GetFocus(), l->list);
  for (WPARAM k : {VK_DOWN, VK_RIGHT, VK_UP, VK_LEFT}) Press(k);
  // The four moves would cancel out (0 to 2 and back to 0), so the key record is what shows that
  // the page got each one; the selection check below adds to it.
  EXPECT_EQ(forms::PageKeys(), (std::vector<WPARAM>{VK_DOWN, VK_RIGHT, VK_UP, VK_LEFT}));
  EXPECT_EQ(SendMessage(l->list, LB_GETCURSEL, 0, 0), 0);  // the list itself did not move
}

TEST_F(List, SpinListEnterTogglesBetweenListAndPage) {
  zdd_SpinListControl* s = MakeSpin();
  auto* c = reinterpret_cast<zdd_MMIControl*>(s);
  Insert(c, {u"one", u"two", u"three"});
  zdd_MMISetControlFocus(nullptr, c, 1);
  Press(VK_DOWN);  // toggle clear: the page navigates
  EXPECT_EQ(forms::PageKeys(), std::vector<WPARAM>{VK_DOWN});
  Press(VK_RETURN);  // first Enter: the list takes the keys
  Press(VK_DOWN);
  Press(VK_DOWN);
  // The record grows over the whole test, so an unchanged one means that the list kept Enter and
  // both arrows, moving from 0 to 2.
  EXPECT_EQ(forms::PageKeys(), std::vector<WPARAM>{VK_DOWN});
  int32_t cur = -1;
  zdd_MMISpinGetCurSel(nullptr, c, &cur);
  EXPECT_EQ(cur, 2);
  Press(VK_DOWN);  // the spinner wraps
  zdd_MMISpinGetCurSel(nullptr, c, &cur);
  EXPECT_EQ(cur, 0);
  Press(VK_RETURN);  // second Enter goes to the page, and the arrows with it again
  Press(VK_UP);
  EXPECT_EQ(forms::PageKeys(), (std::vector<WPARAM>{VK_DOWN, VK_RETURN, VK_UP}));
  // Index -1 leaves item 0 selected; it neither clears the selection nor counts back from the end.
  zdd_MMISpinSetSelection(nullptr, c, -1);
  zdd_MMISpinGetCurSel(nullptr, c, &cur);
  EXPECT_EQ(cur, 0);
}

TEST_F(List, ColourAnswer) {
  zdd_ListControl* black = MakeList(false, 0, 0);  // black is not above 0: white
  HDC dc = GetDC(black->list);
  EXPECT_EQ(zdd_MMIListCtlColor(main_, dc, black->list), GetStockObject(WHITE_BRUSH));
  zdd_ListControl* blue = MakeList(false, 0, 0x02FF0000u);
  HBRUSH b = zdd_MMIListCtlColor(main_, dc, blue->list);
  // The answer is the brush held by the control, not a new one for each call, so the caller must
  // not delete it.
  EXPECT_EQ(b, blue->brush);
  // Two null handles would also compare equal above; this shows that a brush really exists.
  EXPECT_EQ(GetObjectType(b), OBJ_BRUSH);
  EXPECT_EQ(GetBkMode(dc), TRANSPARENT);
  // A window that is not one of the lists gets no brush.
  EXPECT_EQ(zdd_MMIListCtlColor(main_, dc, main_), nullptr);
  ReleaseDC(black->list, dc);
}

TEST_F(List, MoveReattachesTheUpDown) {
  zdd_ListControl* l = MakeList(false);
  zdd_MMIRect r{30, 100, 100, 24};
  zdd_MMIMoveControl(nullptr, reinterpret_cast<zdd_MMIControl*>(l), &r);
  Rect list{}, ud{};
  GetWindowRect(l->list, &list);
  GetWindowRect(l->upDown, &ud);
  // Window rectangles are in screen coordinates; subtracting the main window's left edge makes
  // them comparable with r, whose right end is 30 + 100 = 130.
  Rect mainRect{};
  GetWindowRect(main_, &mainRect);
  EXPECT_EQ(list.left - mainRect.left, 30);
  EXPECT_EQ(ud.right - mainRect.left, 130);  // the arrows take the list's right end
  EXPECT_EQ(ud.left, list.right);
  EXPECT_EQ(ud.top, list.top);
}

// The layout grants a list (a multiple select) and a spin list the same width
// beside their longest option: both keep the same text room in a rectangle, the
// list's arrows side by side and the spin list's one above the other, on
// creation and after a move, whichever side the arrows stand.
TEST_F(List, ArrowsLeaveBothKindsTheSameTextRoom) {
  struct Case {
    const char* what;
    int32_t type, direction;
    bool arrowsLeft;
  };
  const Case cases[] = {
      {"list", ZDD_MMI_LIST, 0, false},
      {"right-to-left list", ZDD_MMI_LIST, 1, true},
      {"spin list", ZDD_MMI_SPINLIST, 0, false},
  };
  Rect mainRect{};
  GetWindowRect(main_, &mainRect);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    zdd_MMIControlDesc d = Desc();
    d.direction = c.direction;
    d.words.list.multiple = c.type == ZDD_MMI_LIST ? 1 : 0;
    zdd_MMIRect at{10, 40, 76, 25};
    zdd_MMIControl* control = Make(c.type, d, at);
    ASSERT_NE(control, nullptr);
    // The concrete struct must match the type created, because list and upDown are read through
    // it.
    HWND list = c.type == ZDD_MMI_LIST ? reinterpret_cast<zdd_ListControl*>(control)->list
                                       : reinterpret_cast<zdd_SpinListControl*>(control)->list;
    HWND upDown = c.type == ZDD_MMI_LIST ? reinterpret_cast<zdd_ListControl*>(control)->upDown
                                         : reinterpret_cast<zdd_SpinListControl*>(control)->upDown;
    // The first pass checks the layout at creation, the second after a move. The window handles
    // are fetched once, so the move has to keep the same windows.
    for (int moved = 0; moved < 2; ++moved) {
      if (moved) {
        at = {30, 100, 100, 24};
        zdd_MMIMoveControl(nullptr, control, &at);
      }
      Rect lr{}, ur{};
      GetWindowRect(list, &lr);
      GetWindowRect(upDown, &ur);
      EXPECT_EQ(lr.right - lr.left, at.width - kUpDownWidth) << "moved " << moved;
      EXPECT_EQ(ur.right - ur.left, kUpDownWidth) << "moved " << moved;
      // Taking the outer edges of both windows together makes the check hold for arrows on either
      // side: 10 to 86 at creation, 30 to 130 after the move.
      EXPECT_EQ(std::min(lr.left, ur.left) - mainRect.left, at.x) << "moved " << moved;
      EXPECT_EQ(std::max(lr.right, ur.right) - mainRect.left, at.x + at.width) << "moved " << moved;
      // The inner edges must meet exactly, with no gap or overlap.
      EXPECT_EQ(c.arrowsLeft ? ur.right : ur.left, c.arrowsLeft ? lr.left : lr.right) << "moved " << moved;
      EXPECT_EQ(ur.top, lr.top);
      EXPECT_EQ(lr.bottom - lr.top, at.height);
    }
  }
}

}  // namespace
