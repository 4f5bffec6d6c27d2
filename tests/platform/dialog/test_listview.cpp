// The one-column list view and the progress bar: rows with text, parameter, image and state,
// the selection and its mark, notifications to the parent, owner-drawn rows and bounds; the
// sorted style, extended styles, row rectangles, image lists and the scroll bar, label editing.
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
// Label editing: what the parent answers and what the end notice carried.
LRESULT gBeginAnswer = 0, gEndAnswer = 0;
std::vector<std::u16string> gEnded;  // "<null>" for a cancelled edit

LRESULT ListParentProc(HWND h, std::uint32_t m, WPARAM w, LPARAM l) {
  if (m == WM_NOTIFY) {
    auto* hdr = reinterpret_cast<NMHDR*>(l);
    gCodes.push_back(hdr->code);
    if (hdr->code == LVN_KEYDOWN) gKeys.push_back(reinterpret_cast<NMLVKEYDOWN*>(l)->wVKey);
    if (hdr->code == LVN_BEGINLABELEDIT) return gBeginAnswer;
    if (hdr->code == LVN_ENDLABELEDIT) {
      auto* info = reinterpret_cast<NMLVDISPINFO*>(l);
      gEnded.push_back(info->item.pszText ? std::u16string(info->item.pszText) : u"<null>");
      return gEndAnswer;
    }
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
    gBeginAnswer = gEndAnswer = 0;
    gEnded.clear();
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
  std::u16string RowText(HWND list, int row) {
    char16_t text[64] = {};
    LVITEM it;
    it.mask = LVIF_TEXT;
    it.iItem = row;
    it.pszText = text;
    it.cchTextMax = 64;
    SendMessage(list, LVM_GETITEM, 0, reinterpret_cast<LPARAM>(&it));
    return text;
  }
  Rect ItemRect(HWND list, int row, int part) {
    Rect rc{part, 0, 0, 0};
    EXPECT_EQ(SendMessage(list, LVM_GETITEMRECT, WPARAM(row), reinterpret_cast<LPARAM>(&rc)), 1) << row;
    return rc;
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

TEST_F(ListViewControl, SortedListsPlaceRowsByTextWithoutAsciiCaseThenByUnit) {
  HWND list = Make(LVS_REPORT | LVS_SORTASCENDING);
  const char16_t* texts[] = {u"b", u"a", u"A", u"B", u"_", u" new", u"\u00e9", u"ab", u"a", u"Ab"};
  std::uintptr_t param = 0;
  for (const char16_t* t : texts) Insert(list, 0, t, param++);  // every row asks for the top
  std::vector<std::u16string> got;
  for (int i = 0; i < 10; ++i) got.push_back(RowText(list, i));
  // "_" (0x5F) sorts before the letters folded to lower case, "A" before "a" by unit, "Ab" before
  // "ab", "\u00e9" after every ASCII letter; the two "a" rows keep their order of insertion.
  const std::vector<std::u16string> order = {u" new", u"_", u"A", u"a", u"a", u"Ab", u"ab", u"B", u"b", u"\u00e9"};
  EXPECT_EQ(got, order);
  LVITEM it;
  it.mask = LVIF_PARAM;
  it.iItem = 3;
  SendMessage(list, LVM_GETITEM, 0, reinterpret_cast<LPARAM>(&it));
  EXPECT_EQ(it.lParam, 1u);  // the first "a" inserted
  // Without the style the index asked for holds.
  HWND plain = Make(LVS_REPORT);
  Insert(plain, 0, u"b", 0);
  Insert(plain, 0, u"a", 0);
  Insert(plain, 0, u"c", 0);
  EXPECT_EQ(RowText(plain, 0), u"c");
}

TEST_F(ListViewControl, ExtendedStylesAreKeptUnderTheirMask) {
  HWND list = Make(LVS_REPORT);
  EXPECT_EQ(SendMessage(list, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_FULLROWSELECT, LVS_EX_FULLROWSELECT), 0);
  EXPECT_EQ(SendMessage(list, LVM_SETEXTENDEDLISTVIEWSTYLE, 0, 0x10000020), LRESULT(LVS_EX_FULLROWSELECT));
  EXPECT_EQ(SendMessage(list, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_GRADIENT, LVS_EX_GRADIENT | 0x1), 0x10000020);
  EXPECT_EQ(SendMessage(list, LVM_GETEXTENDEDLISTVIEWSTYLE, 0, 0), LRESULT(0x30000020));
}

TEST_F(ListViewControl, RowsDrawTheirImagesAndTheBarNarrowsTheClientArea) {
  HWND list = Make(LVS_REPORT);
  HIMAGELIST images = ImageList_Create(16, 16, ILC_COLOR32 | ILC_MASK, 2, 1);
  ASSERT_NE(images, nullptr);
  std::vector<std::uint32_t> red(32 * 32, RGB(255, 0, 0)), keyed(8 * 8, RGB(0, 0, 255));
  for (int i = 0; i < 8; ++i) keyed[std::size_t(i)] = RGB(255, 0, 255);  // the top row is transparent
  HBITMAP big = CreateBitmap32(32, 32, red.data()), small = CreateBitmap32(8, 8, keyed.data());
  EXPECT_EQ(ImageList_Add(images, big, nullptr), 0);  // scaled down
  EXPECT_EQ(ImageList_AddMasked(images, small, RGB(255, 0, 255)), 1);  // scaled up
  DeleteObject(big);
  DeleteObject(small);
  EXPECT_EQ(SendMessage(list, LVM_SETIMAGELIST, LVSIL_SMALL, reinterpret_cast<LPARAM>(images)), 0);
  EXPECT_EQ(SendMessage(list, LVM_GETIMAGELIST, LVSIL_SMALL, 0), reinterpret_cast<LRESULT>(images));
  Insert(list, 0, u"red", 0);
  Insert(list, 1, u"blue", 1);

  const Rect icon = ItemRect(list, 1, LVIR_ICON), label = ItemRect(list, 1, LVIR_LABEL);
  const Rect bounds = ItemRect(list, 1, LVIR_BOUNDS);
  EXPECT_EQ(icon.right - icon.left, 16);
  EXPECT_EQ(bounds.top, bounds.bottom - bounds.top);  // the second row starts one row down
  EXPECT_GE(bounds.bottom - bounds.top, 18);
  EXPECT_GE(label.left, icon.right);
  EXPECT_EQ(bounds.right, 200);
  Rect bad{LVIR_BOUNDS, 0, 0, 0};
  EXPECT_EQ(SendMessage(list, LVM_GETITEMRECT, 2, reinterpret_cast<LPARAM>(&bad)), 0);

  UpdateWindow(list);
  HDC dc = GetDC(list);
  const int h = bounds.bottom - bounds.top;
  EXPECT_EQ(icon.bottom - icon.top, 16);
  EXPECT_EQ(GetPixel(dc, icon.left + 8, icon.top - h + 8), RGB(255, 0, 0));  // row 0's picture
  EXPECT_EQ(GetPixel(dc, icon.left + 8, icon.top + 8), RGB(0, 0, 255));
  EXPECT_EQ(GetPixel(dc, icon.left + 8, icon.top), RGB(255, 255, 255));  // the keyed rows stay clear
  EXPECT_EQ(GetPixel(dc, icon.left + 8, icon.top + 1), RGB(255, 255, 255));
  ReleaseDC(list, dc);

  // Rows past the list's height bring the scroll bar, and the client width shrinks by it.
  Rect client;
  GetClientRect(list, &client);
  EXPECT_EQ(client.right, 200);
  int rows = 2;
  while ((rows + 1) * h <= 100) Insert(list, rows++, u"more", 0);
  GetClientRect(list, &client);
  EXPECT_EQ(client.right, 200);  // they fill the list exactly: no bar yet
  Insert(list, rows++, u"one too many", 0);
  GetClientRect(list, &client);
  EXPECT_EQ(client.right, 200 - GetSystemMetrics(SM_CXVSCROLL));
  EXPECT_EQ(ItemRect(list, 0, LVIR_BOUNDS).right, client.right);
  SendMessage(list, LVM_DELETEALLITEMS, 0, 0);
  GetClientRect(list, &client);
  EXPECT_EQ(client.right, 200);
  DestroyWindow(list);
  EXPECT_TRUE(ImageList_Destroy(images));  // the list never owned it
}

TEST(ImageLists, BoundsAndDeadHandlesAreRefused) {
  EXPECT_EQ(ImageList_Create(0, 16, 0, 1, 1), nullptr);
  EXPECT_EQ(ImageList_Create(16, kImageListMaxEdge + 1, 0, 1, 1), nullptr);
  EXPECT_EQ(ImageList_Create(16, 16, 0, -1, 1), nullptr);
  HIMAGELIST l = ImageList_Create(4, 4, 0, 0, 1);
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(ImageList_Add(l, nullptr, nullptr), -1);
  std::vector<std::uint32_t> px(4, RGB(1, 2, 3));
  HBITMAP b = CreateBitmap32(2, 2, px.data());
  EXPECT_EQ(ImageList_Add(l, b, nullptr), 0);
  EXPECT_EQ(ImageList_Replace(l, 0, b, nullptr), 0);
  EXPECT_EQ(ImageList_Replace(l, 1, b, nullptr), -1);
  EXPECT_EQ(ImageList_Replace(l, -1, b, nullptr), 1);
  EXPECT_EQ(ImageList_GetImageCount(l), 2);
  EXPECT_TRUE(ImageList_Remove(l, 0));
  EXPECT_FALSE(ImageList_Remove(l, 5));
  EXPECT_FALSE(ImageList_Draw(l, 1, nullptr, 0, 0, ILD_NORMAL));
  EXPECT_TRUE(ImageList_Destroy(l));
  EXPECT_FALSE(ImageList_Destroy(l));
  EXPECT_EQ(ImageList_Add(l, b, nullptr), -1);
  EXPECT_EQ(ImageList_GetImageCount(l), 0);
  int cx = 0;
  EXPECT_FALSE(ImageList_GetIconSize(l, &cx, nullptr));
  DeleteObject(b);
}

TEST_F(ListViewControl, LabelEditingAsksTheParentAndEndsWithTheEditedText) {
  HWND list = Make(LVS_REPORT | LVS_EDITLABELS);
  Insert(list, 0, u"first", 0);
  Insert(list, 1, u"second", 0);
  auto typeInto = [](HWND edit, const std::u16string& text) {
    for (char16_t c : text) SendMessage(edit, WM_CHAR, c, 1);
  };

  gBeginAnswer = 1;  // the parent refuses
  EXPECT_EQ(SendMessage(list, LVM_EDITLABEL, 1, 0), 0);
  gBeginAnswer = 0;
  EXPECT_EQ(SendMessage(list, LVM_EDITLABEL, 7, 0), 0);

  // Enter ends it; the parent takes the text.
  auto edit = reinterpret_cast<HWND>(SendMessage(list, LVM_EDITLABEL, 1, 0));
  ASSERT_NE(edit, nullptr);
  EXPECT_EQ(GetParent(edit), list);
  EXPECT_EQ(GetFocus(), edit);
  EXPECT_EQ(GetWindowTextString(edit), u"second");
  EXPECT_EQ(SendMessage(list, LVM_GETEDITCONTROL, 0, 0), reinterpret_cast<LRESULT>(edit));
  EXPECT_EQ(SendMessage(edit, WM_GETDLGCODE, VK_RETURN, 0) & DLGC_WANTALLKEYS, LRESULT(DLGC_WANTALLKEYS));
  typeInto(edit, u"Two");  // replaces the whole text, which starts selected
  gEndAnswer = 1;
  SendMessage(edit, WM_KEYDOWN, VK_RETURN, 1);
  EXPECT_FALSE(IsWindow(edit));
  EXPECT_EQ(GetFocus(), list);
  EXPECT_EQ(RowText(list, 1), u"Two");
  EXPECT_EQ(SendMessage(list, LVM_GETEDITCONTROL, 0, 0), 0);

  // The parent refuses the text; then a cancel; then the focus leaving ends it.
  gEndAnswer = 0;
  edit = reinterpret_cast<HWND>(SendMessage(list, LVM_EDITLABEL, 0, 0));
  typeInto(edit, u"x");
  SendMessage(edit, WM_KEYDOWN, VK_RETURN, 1);
  EXPECT_EQ(RowText(list, 0), u"first");
  edit = reinterpret_cast<HWND>(SendMessage(list, LVM_EDITLABEL, 0, 0));
  SendMessage(list, LVM_CANCELEDITLABEL, 0, 0);
  EXPECT_FALSE(IsWindow(edit));
  gEndAnswer = 1;
  edit = reinterpret_cast<HWND>(SendMessage(list, LVM_EDITLABEL, 0, 0));
  typeInto(edit, u"One");
  SetFocus(parent_);
  EXPECT_FALSE(IsWindow(edit));
  EXPECT_EQ(GetFocus(), parent_);  // the focus went where it was sent
  EXPECT_EQ(RowText(list, 0), u"One");
  EXPECT_EQ(gEnded, (std::vector<std::u16string>{u"Two", u"x", u"<null>", u"One"}));

  // The parent destroys the edit itself (as a cancel of its own): nothing is told, nothing breaks.
  edit = reinterpret_cast<HWND>(SendMessage(list, LVM_EDITLABEL, 0, 0));
  DestroyWindow(edit);
  EXPECT_EQ(SendMessage(list, LVM_GETEDITCONTROL, 0, 0), 0);
  SendMessage(list, LVM_CANCELEDITLABEL, 0, 0);
  // Deleting the edited row cancels the edit.
  edit = reinterpret_cast<HWND>(SendMessage(list, LVM_EDITLABEL, 1, 0));
  SendMessage(list, LVM_DELETEITEM, 1, 0);
  EXPECT_FALSE(IsWindow(edit));
  EXPECT_EQ(gEnded.size(), 5u);
  EXPECT_EQ(gEnded.back(), u"<null>");
}

}  // namespace
