// The one-column list view ("SysListView32") and the progress bar ("msctls_progress32").
//
// The list view keeps rows of text, parameter, image index and state; one row may carry the
// selection (and the focus mark), which Up and Down move, claiming the arrow keys from the
// dialog. It tells its parent through WM_NOTIFY (an NMHDR first): NM_RETURN for Enter, NM_DBLCLK
// for the action key's second press on one row, LVN_KEYDOWN for every key and LVN_ITEMCHANGED
// when the selection moves. With LVS_OWNERDRAWFIXED the parent draws each row (WM_DRAWITEM,
// ODT_LISTVIEW).
#pragma once

#include <cstdint>

#include "plat/controls.h"
#include "plat/dialog.h"

namespace plat {

inline constexpr char16_t kListViewClass[] = u"SysListView32";
inline constexpr char16_t kProgressClass[] = u"msctls_progress32";
void RegisterListViewClasses();

constexpr std::uint32_t LVS_REPORT = 0x0001;
constexpr std::uint32_t LVS_SINGLESEL = 0x0004;
constexpr std::uint32_t LVS_SHOWSELALWAYS = 0x0008;
constexpr std::uint32_t LVS_OWNERDRAWFIXED = 0x0400;
constexpr std::uint32_t LVS_NOCOLUMNHEADER = 0x4000;

constexpr std::uint32_t LVM_FIRST = 0x1000;
constexpr std::uint32_t LVM_GETITEMCOUNT = LVM_FIRST + 4;
constexpr std::uint32_t LVM_GETITEM = LVM_FIRST + 75;
constexpr std::uint32_t LVM_SETITEM = LVM_FIRST + 76;
constexpr std::uint32_t LVM_INSERTITEM = LVM_FIRST + 77;
constexpr std::uint32_t LVM_DELETEITEM = LVM_FIRST + 8;
constexpr std::uint32_t LVM_DELETEALLITEMS = LVM_FIRST + 9;
constexpr std::uint32_t LVM_GETNEXTITEM = LVM_FIRST + 12;  // wParam start (-1), lParam LVNI_*
constexpr std::uint32_t LVM_SETITEMSTATE = LVM_FIRST + 43;  // wParam index (-1 all), lParam LVITEM*
constexpr std::uint32_t LVM_GETITEMSTATE = LVM_FIRST + 44;  // wParam index, lParam mask
constexpr std::uint32_t LVM_ENSUREVISIBLE = LVM_FIRST + 19;
constexpr std::uint32_t LVM_GETCOLUMNWIDTH = LVM_FIRST + 29;
constexpr std::uint32_t LVM_SETCOLUMNWIDTH = LVM_FIRST + 30;  // lParam the width
constexpr std::uint32_t LVM_INSERTCOLUMN = LVM_FIRST + 97;
constexpr std::uint32_t LVM_SETSELECTIONMARK = LVM_FIRST + 67;
constexpr std::uint32_t LVM_GETSELECTIONMARK = LVM_FIRST + 66;

constexpr std::uint32_t LVIF_TEXT = 0x0001;
constexpr std::uint32_t LVIF_IMAGE = 0x0002;
constexpr std::uint32_t LVIF_PARAM = 0x0004;
constexpr std::uint32_t LVIF_STATE = 0x0008;
constexpr std::uint32_t LVIS_FOCUSED = 0x0001;
constexpr std::uint32_t LVIS_SELECTED = 0x0002;
constexpr std::uint32_t LVNI_ALL = 0x0000;
constexpr std::uint32_t LVNI_FOCUSED = 0x0001;
constexpr std::uint32_t LVNI_SELECTED = 0x0002;
constexpr std::uint32_t ODT_LISTVIEW = 102;

struct LVITEM {
  std::uint32_t mask = 0;
  std::int32_t iItem = 0;
  std::int32_t iSubItem = 0;
  std::uint32_t state = 0;
  std::uint32_t stateMask = 0;
  char16_t* pszText = nullptr;
  std::int32_t cchTextMax = 0;
  std::int32_t iImage = 0;
  std::uintptr_t lParam = 0;
};

struct NMHDR {
  HWND hwndFrom = nullptr;
  std::uintptr_t idFrom = 0;
  std::int32_t code = 0;
};
struct NMLVKEYDOWN {
  NMHDR hdr;
  std::uint16_t wVKey = 0;
  std::uint32_t flags = 0;
};
constexpr std::int32_t NM_DBLCLK = -3;
constexpr std::int32_t NM_RETURN = -4;
constexpr std::int32_t LVN_ITEMCHANGED = -101;
constexpr std::int32_t LVN_KEYDOWN = -155;

// A list view holds at most this many rows (a folder listing of the file list).
constexpr std::int32_t kListViewMaxItems = 0x7FFF;

constexpr std::uint32_t PBM_SETRANGE32 = WM_USER + 6;  // wParam low, lParam high
constexpr std::uint32_t PBM_SETPOS = WM_USER + 2;
constexpr std::uint32_t PBM_GETPOS = WM_USER + 8;

}  // namespace plat
