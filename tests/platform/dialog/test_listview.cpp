// The one-column list view and the progress bar: rows with text, parameter, image and state,
// the selection and its mark, notifications to the parent, owner-drawn rows and bounds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plat/listview.h"
#include "plat/screen.h"

namespace {

using namespace plat;

std::vector<int> gCodes;
std::vector<std::uint16_t> gKeys;
int gDrawn = 0;

LRESULT ListParentProc(HWND h, std::uint32_t m, WPARAM w, LPARAM l) {
  if (m == WM_NOTIFY) {
    auto* hdr = reinterpret_cast<NMHDR*>(l);
    gCodes.push_back(hdr->code);
    if (hdr->code == LVN_KEYDOWN) gKeys.push_back(reinterpret_cast<NMLVKEYDOWN*>(l)->wVKey);
    return 0;
  }
  if (m == WM_DRAWITEM) {
    auto* di = reinterpret_cast<DrawItem*>(l);
    EXPECT_EQ(di->ctlType, ODT_LISTVIEW);
    ++gDrawn;
    return 1;
  }
  return DefWindowProc(h, m, w, l);
}

class ListViewControl : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterListViewClasses();
    WindowClass wc;
    wc.proc = ListParentProc;
    wc.className = u"ListViewTestParent";
    RegisterClass(wc);
    parent_ = CreateWindowEx(0, u"ListViewTestParent", u"", WS_VISIBLE, 0, 0, 240, 320, nullptr, 0, nullptr, nullptr);
    gCodes.clear();
    gKeys.clear();
    gDrawn = 0;
  }
  void TearDown() override { DestroyWindow(parent_); }
  HWND Make(std::uint32_t style) {
    return CreateWindowEx(0, kListViewClass, u"", WS_CHILD | WS_VISIBLE | style, 0, 0, 200, 100, parent_, 9, nullptr,
                          nullptr);
  }
  void Insert(HWND list, int at, const char16_t* text, std::uintptr_t param) {
    LVITEM it;
    it.mask = LVIF_TEXT | LVIF_PARAM | LVIF_IMAGE;
    it.iItem = at;
    it.pszText = const_cast<char16_t*>(text);
    it.lParam = param;
    it.iImage = int(param);
    SendMessage(list, LVM_INSERTITEM, 0, reinterpret_cast<LPARAM>(&it));
  }
  void Pump() {
    Msg m;
    while (PeekMessage(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessage(&m);
  }
  HWND parent_ = nullptr;
};

TEST_F(ListViewControl, RowsSelectionAndNotifications) {
  HWND list = Make(LVS_REPORT | LVS_SINGLESEL);
  Insert(list, 0, u"b", 2);
  Insert(list, 0, u"a", 1);
  Insert(list, 99, u"c", 3);  // past the end appends
  ASSERT_EQ(SendMessage(list, LVM_GETITEMCOUNT, 0, 0), 3);
  char16_t text[4];
  LVITEM it;
  it.mask = LVIF_TEXT | LVIF_PARAM | LVIF_IMAGE;
  it.iItem = 2;
  it.pszText = text;
  it.cchTextMax = 4;
  ASSERT_EQ(SendMessage(list, LVM_GETITEM, 0, reinterpret_cast<LPARAM>(&it)), 1);
  EXPECT_EQ(std::u16string(text), u"c");
  EXPECT_EQ(it.lParam, 3u);
  EXPECT_EQ(it.iImage, 3);
  it.iItem = 3;
  EXPECT_EQ(SendMessage(list, LVM_GETITEM, 0, reinterpret_cast<LPARAM>(&it)), 0);
  EXPECT_EQ(SendMessage(list, LVM_GETNEXTITEM, WPARAM(-1), LVNI_SELECTED), -1);

  SetFocus(list);
  EXPECT_EQ(SendMessage(list, WM_GETDLGCODE, 0, 0), LRESULT(DLGC_WANTARROWS));
  PostMessage(list, WM_KEYDOWN, VK_DOWN, 1);
  PostMessage(list, WM_KEYDOWN, VK_DOWN, 1);
  PostMessage(list, WM_KEYDOWN, VK_RETURN, 1);
  PostMessage(list, WM_KEYDOWN, VK_RETURN, 1 | (1 << 30));  // held: the second press
  Pump();
  EXPECT_EQ(SendMessage(list, LVM_GETNEXTITEM, WPARAM(-1), LVNI_SELECTED), 1);
  EXPECT_EQ(SendMessage(list, LVM_GETSELECTIONMARK, 0, 0), 1);
  EXPECT_EQ(SendMessage(list, LVM_GETITEMSTATE, 1, LVIS_SELECTED | LVIS_FOCUSED), LRESULT(LVIS_SELECTED | LVIS_FOCUSED));
  const std::vector<int> want = {LVN_KEYDOWN, LVN_ITEMCHANGED, LVN_KEYDOWN, LVN_ITEMCHANGED,
                                 LVN_KEYDOWN, NM_RETURN,       LVN_KEYDOWN, NM_DBLCLK};
  EXPECT_EQ(gCodes, want);
  EXPECT_EQ(gKeys, (std::vector<std::uint16_t>{VK_DOWN, VK_DOWN, VK_RETURN, VK_RETURN}));

  // Deleting rows keeps the mark on its row, or drops it with its row.
  EXPECT_EQ(SendMessage(list, LVM_DELETEITEM, 0, 0), 1);
  EXPECT_EQ(SendMessage(list, LVM_GETSELECTIONMARK, 0, 0), 0);
  EXPECT_EQ(SendMessage(list, LVM_DELETEITEM, 0, 0), 1);
  EXPECT_EQ(SendMessage(list, LVM_GETSELECTIONMARK, 0, 0), -1);
  EXPECT_EQ(SendMessage(list, LVM_DELETEITEM, 5, 0), 0);
  EXPECT_EQ(SendMessage(list, LVM_SETCOLUMNWIDTH, 0, 120), 1);
  EXPECT_EQ(SendMessage(list, LVM_GETCOLUMNWIDTH, 0, 0), 120);
  EXPECT_EQ(SendMessage(list, LVM_INSERTITEM, 0, 0), -1);  // no item record
}

TEST_F(ListViewControl, OwnerDrawnRowsAreDrawnByTheParent) {
  HWND list = Make(LVS_REPORT | LVS_OWNERDRAWFIXED);
  for (int i = 0; i < 3; ++i) Insert(list, i, u"row", std::uintptr_t(i));
  UpdateWindow(list);
  EXPECT_EQ(gDrawn, 3);
}

TEST_F(ListViewControl, ProgressBarKeepsItsPositionInItsRange) {
  HWND bar = CreateWindowEx(0, kProgressClass, u"", WS_CHILD | WS_VISIBLE, 0, 0, 100, 10, parent_, 3, nullptr, nullptr);
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(SendMessage(bar, PBM_SETPOS, 40, 0), 0);
  EXPECT_EQ(SendMessage(bar, PBM_SETPOS, 500, 0), 40);
  EXPECT_EQ(SendMessage(bar, PBM_GETPOS, 0, 0), 100);
  SendMessage(bar, PBM_SETRANGE32, 10, 20);
  EXPECT_EQ(SendMessage(bar, PBM_GETPOS, 0, 0), 20);
  SendMessage(bar, PBM_SETPOS, WPARAM(-5), 0);
  EXPECT_EQ(SendMessage(bar, PBM_GETPOS, 0, 0), 10);
  SendMessage(bar, PBM_SETRANGE32, 5, 5);  // an empty range draws nothing, divides by nothing
  UpdateWindow(bar);
}

}  // namespace
