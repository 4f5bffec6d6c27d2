// The one-column list view ("SysListView32") and the progress bar ("msctls_progress32").
//
// The list view keeps rows of text, parameter, image index and state; one row may carry the
// selection (and the focus mark), which Up and Down move, claiming the arrow keys from the
// dialog. It tells its parent through WM_NOTIFY (an NMHDR first): NM_RETURN for Enter, NM_DBLCLK
// for the action key's second press on one row, LVN_KEYDOWN for every key and LVN_ITEMCHANGED
// when the selection moves. With LVS_OWNERDRAWFIXED the parent draws each row (WM_DRAWITEM,
// ODT_LISTVIEW) in rows as high as its answer to WM_MEASUREITEM (asked once).
//
// With LVS_SORTASCENDING an inserted row goes to its place by text (compared with ASCII letters
// folded to lower case, then unit by unit; equal texts after the rows already there), whatever
// index it asks for; rows are not moved again when their text is set later. A small-image list
// (LVM_SETIMAGELIST, LVSIL_SMALL; plat/imagelist.h) puts each row's picture at its left, the
// text after it; the list never owns or destroys the image list. When the rows are taller than
// the list, it shows its vertical scroll bar (SM_CXVSCROLL pixels at its right edge), so its
// client width shrinks by that much: a parent that fits the column to the client width reads it
// again after inserting. Label editing (LVM_EDITLABEL) lays an edit child over the row's text:
// LVN_BEGINLABELEDIT first (a non-zero answer refuses), then Enter, or the edit losing the focus,
// ends it with LVN_ENDLABELEDIT carrying the edited text, which becomes the row's text when the
// parent answers non-zero; LVM_CANCELEDITLABEL ends it with a null text. The parent may also
// destroy the edit itself.
#pragma once

#include <cstdint>

#include "plat/controls.h"
#include "plat/dialog.h"
#include "plat/imagelist.h"

namespace plat {

inline constexpr char16_t kListViewClass[] = u"SysListView32";
inline constexpr char16_t kProgressClass[] = u"msctls_progress32";
void RegisterListViewClasses();

constexpr std::uint32_t LVS_REPORT = 0x0001;
constexpr std::uint32_t LVS_SINGLESEL = 0x0004;
constexpr std::uint32_t LVS_SHOWSELALWAYS = 0x0008;
constexpr std::uint32_t LVS_SORTASCENDING = 0x0010;
constexpr std::uint32_t LVS_EDITLABELS = 0x0200;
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
constexpr std::uint32_t LVM_GETIMAGELIST = LVM_FIRST + 2;  // wParam LVSIL_*
constexpr std::uint32_t LVM_SETIMAGELIST = LVM_FIRST + 3;  // wParam LVSIL_*, lParam the list; the old one
// wParam the row, lParam a Rect* whose left holds LVIR_* on the way in; client coordinates of
// the row as it lies now (rows scrolled above are at negative y). 0 for a row that is not there.
constexpr std::uint32_t LVM_GETITEMRECT = LVM_FIRST + 14;
constexpr std::uint32_t LVM_GETEDITCONTROL = LVM_FIRST + 24;
// wParam the mask of the bits to change (0: all), lParam their values; answers the style before.
constexpr std::uint32_t LVM_SETEXTENDEDLISTVIEWSTYLE = LVM_FIRST + 54;
constexpr std::uint32_t LVM_GETEXTENDEDLISTVIEWSTYLE = LVM_FIRST + 55;
constexpr std::uint32_t LVM_EDITLABEL = LVM_FIRST + 118;  // wParam the row; the edit, or null
constexpr std::uint32_t LVM_CANCELEDITLABEL = LVM_FIRST + 179;

constexpr std::uint32_t LVSIL_NORMAL = 0;
constexpr std::uint32_t LVSIL_SMALL = 1;
constexpr std::int32_t LVIR_BOUNDS = 0;
constexpr std::int32_t LVIR_ICON = 1;
constexpr std::int32_t LVIR_LABEL = 2;
constexpr std::int32_t LVIR_SELECTBOUNDS = 3;

// Extended styles. The list is one column and always highlights the whole row, so these are
// kept and answered rather than changing the drawing: full-row selection, no horizontal scroll
// bar (the list never scrolls sideways), and the shaded selection look.
constexpr std::uint32_t LVS_EX_FULLROWSELECT = 0x00000020;
constexpr std::uint32_t LVS_EX_NOHSCROLL = 0x10000000;
constexpr std::uint32_t LVS_EX_GRADIENT = 0x20000000;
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
// LVN_BEGINLABELEDIT and LVN_ENDLABELEDIT: the row (iItem), its parameter and text (pszText:
// the row's text at the start; at the end the edited text, or null when editing was cancelled).
struct NMLVDISPINFO {
  NMHDR hdr;
  LVITEM item;
};
constexpr std::int32_t NM_DBLCLK = -3;
constexpr std::int32_t NM_RETURN = -4;
constexpr std::int32_t LVN_ITEMCHANGED = -101;
constexpr std::int32_t LVN_KEYDOWN = -155;
constexpr std::int32_t LVN_BEGINLABELEDIT = -175;
constexpr std::int32_t LVN_ENDLABELEDIT = -176;

// A list view holds at most this many rows (a folder listing of the file list).
constexpr std::int32_t kListViewMaxItems = 0x7FFF;

constexpr std::uint32_t PBM_SETRANGE32 = WM_USER + 6;  // wParam low, lParam high
constexpr std::uint32_t PBM_SETPOS = WM_USER + 2;
constexpr std::uint32_t PBM_GETPOS = WM_USER + 8;

}  // namespace plat
