// The platform's control classes: EDIT ("Edit"), BUTTON ("Button": push, check, radio and
// owner-drawn), LISTBOX ("ListBox", also a one-line spinner when an up-down control takes it as
// its buddy), STATIC ("Static") and the up-down control ("msctls_updown32").
//
// Each is an ordinary window class: its state hangs in the window's extra bytes, so the user
// data word stays free for the window's user and the procedure can be subclassed (the class
// procedure is the one to call on). Controls paint themselves on WM_PAINT after asking their
// parent for colours (WM_CTLCOLOR*: wParam the device context, lParam the control; a non-zero
// answer is the background brush, and the parent may set the text colour on the context), and
// tell their parent what happened through WM_COMMAND (wParam: notification code in the high 16
// bits, the control's id in the low 16; lParam: the control). Keys reach a control as WM_KEYDOWN
// (moves, deletion, clicks) and WM_CHAR (typed characters) while it has the keyboard focus.
#pragma once

#include <cstdint>

#include "plat/gdi.h"
#include "plat/message.h"
#include "plat/window.h"

namespace plat {

// Registers the classes (once; later calls do nothing). Creating a control window needs it.
void RegisterControlClasses();

inline constexpr char16_t kEditClass[] = u"Edit";
inline constexpr char16_t kButtonClass[] = u"Button";
inline constexpr char16_t kListBoxClass[] = u"ListBox";
inline constexpr char16_t kStaticClass[] = u"Static";
inline constexpr char16_t kUpDownClass[] = u"msctls_updown32";

// Further window styles and extended styles the controls read.
constexpr std::uint32_t WS_VSCROLL = 0x00200000u;
constexpr std::uint32_t WS_HSCROLL = 0x00100000u;
constexpr std::uint32_t WS_GROUP = 0x00020000u;
constexpr std::uint32_t WS_EX_RIGHT = 0x00001000u;
constexpr std::uint32_t WS_EX_RTLREADING = 0x00002000u;
constexpr std::uint32_t WS_EX_LAYOUTRTL = 0x00400000u;

// Messages shared by the controls.
constexpr std::uint32_t WM_SETFONT = 0x0030;  // wParam font, lParam redraw flag
constexpr std::uint32_t WM_GETFONT = 0x0031;
constexpr std::uint32_t WM_DRAWITEM = 0x002B;  // lParam a DrawItem*
constexpr std::uint32_t WM_HSCROLL = 0x0114;
constexpr std::uint32_t WM_VSCROLL = 0x0115;
constexpr std::uint32_t WM_CTLCOLOREDIT = 0x0133;
constexpr std::uint32_t WM_CTLCOLORLISTBOX = 0x0134;
constexpr std::uint32_t WM_CTLCOLORBTN = 0x0135;
constexpr std::uint32_t WM_CTLCOLORSTATIC = 0x0138;

constexpr std::uint32_t VK_END = 0x23;
constexpr std::uint32_t VK_HOME = 0x24;
constexpr std::uint32_t VK_DELETE = 0x2E;

constexpr std::uint32_t MakeCommand(std::uint32_t id, std::uint32_t code) {
    return (code << 16) | (id & 0xFFFF);
}
constexpr std::uint32_t CommandCode(WPARAM wParam) { return static_cast<std::uint32_t>(wParam >> 16) & 0xFFFF; }

// ---- EDIT ----
constexpr std::uint32_t ES_LEFT = 0x0000;
constexpr std::uint32_t ES_CENTER = 0x0001;
constexpr std::uint32_t ES_RIGHT = 0x0002;
constexpr std::uint32_t ES_MULTILINE = 0x0004;
constexpr std::uint32_t ES_PASSWORD = 0x0020;
constexpr std::uint32_t ES_AUTOVSCROLL = 0x0040;
constexpr std::uint32_t ES_AUTOHSCROLL = 0x0080;
constexpr std::uint32_t ES_READONLY = 0x0800;
constexpr std::uint32_t ES_WANTRETURN = 0x1000;
constexpr std::uint32_t ES_NUMBER = 0x2000;

// EM_GETSEL: wParam and lParam point at int32_t start and end (either may be 0); the answer
// holds start in its low and end in its high 16 bits. EM_SETSEL: start, end (-1 end: the text's
// end; -1 start: no selection, caret kept).
constexpr std::uint32_t EM_GETSEL = 0x00B0;
constexpr std::uint32_t EM_SETSEL = 0x00B1;
constexpr std::uint32_t EM_GETLINECOUNT = 0x00BA;
constexpr std::uint32_t EM_REPLACESEL = 0x00C2;  // lParam the text
constexpr std::uint32_t EM_LIMITTEXT = 0x00C5;   // wParam the limit in characters, 0: the largest
constexpr std::uint32_t EM_SETREADONLY = 0x00CF;
constexpr std::uint32_t EM_SETPASSWORDCHAR = 0x00CC;
constexpr std::uint32_t EM_GETPASSWORDCHAR = 0x00D2;
constexpr std::uint32_t EM_GETLIMITTEXT = 0x00D5;
constexpr std::uint32_t EM_GETINPUTMODE = 0x00DD;
constexpr std::uint32_t EM_SETINPUTMODE = 0x00DE;  // lParam the mode
// EM_SETEXTENDEDSTYLE: wParam the mask of the bits to change, lParam their new values; answers
// the extended style before. EM_GETEXTENDEDSTYLE answers it.
constexpr std::uint32_t EM_SETEXTENDEDSTYLE = 0x00E0;
constexpr std::uint32_t EM_GETEXTENDEDSTYLE = 0x00E1;
// Holding the back key clears the field: a back key-down that repeats (the previous-state bit,
// bit 30 of lParam, is set, as a held key's repeats have it; WM_CHAR of VK_BACK or the back key
// forwarded with MOD_KEYREPEAT) removes the whole text at once, with one EN_UPDATE and EN_CHANGE.
// The first press still deletes one character.
constexpr std::uint32_t ES_EX_CLEARONBACKPRESSHOLD = 0x00000001;
constexpr std::int32_t EIM_SPELL = 0;
constexpr std::int32_t EIM_AMBIG = 1;
constexpr std::int32_t EIM_NUMBERS = 2;

// The largest text an edit holds (also the limit EM_LIMITTEXT 0 sets).
constexpr std::int32_t kEditMaxText = 0x7FFE;

constexpr std::uint32_t EN_SETFOCUS = 0x0100;
constexpr std::uint32_t EN_KILLFOCUS = 0x0200;
constexpr std::uint32_t EN_CHANGE = 0x0300;
constexpr std::uint32_t EN_UPDATE = 0x0400;
constexpr std::uint32_t EN_MAXTEXT = 0x0501;

// ---- BUTTON ----
constexpr std::uint32_t BS_PUSHBUTTON = 0x0;
constexpr std::uint32_t BS_DEFPUSHBUTTON = 0x1;
constexpr std::uint32_t BS_CHECKBOX = 0x2;
constexpr std::uint32_t BS_AUTOCHECKBOX = 0x3;
constexpr std::uint32_t BS_RADIOBUTTON = 0x4;
constexpr std::uint32_t BS_AUTORADIOBUTTON = 0x9;
constexpr std::uint32_t BS_OWNERDRAW = 0xB;
constexpr std::uint32_t BS_TYPEMASK = 0xF;
constexpr std::uint32_t BS_LEFT = 0x0100;
constexpr std::uint32_t BS_RIGHT = 0x0200;

constexpr std::uint32_t BM_GETCHECK = 0x00F0;
constexpr std::uint32_t BM_SETCHECK = 0x00F1;  // wParam BST_*
constexpr std::uint32_t BM_GETSTATE = 0x00F2;
constexpr std::uint32_t BM_SETSTATE = 0x00F3;  // wParam: pushed look on or off
constexpr std::uint32_t BM_CLICK = 0x00F5;
constexpr std::uint32_t BST_UNCHECKED = 0;
constexpr std::uint32_t BST_CHECKED = 1;
constexpr std::uint32_t BST_PUSHED = 4;
constexpr std::uint32_t BST_FOCUS = 8;
constexpr std::uint32_t BN_CLICKED = 0;

// What an owner-drawn button hands its parent with WM_DRAWITEM.
constexpr std::uint32_t ODT_BUTTON = 4;
constexpr std::uint32_t ODA_DRAWENTIRE = 1;
constexpr std::uint32_t ODS_SELECTED = 0x0001;
constexpr std::uint32_t ODS_FOCUS = 0x0010;
struct DrawItem {
    std::uint32_t ctlType = 0;
    std::uint32_t ctlId = 0;
    std::uint32_t itemId = 0;
    std::uint32_t itemAction = 0;
    std::uint32_t itemState = 0;
    HWND hwndItem = nullptr;
    HDC hdc = nullptr;
    Rect rcItem{};
    std::uintptr_t itemData = 0;
};

// What an owner-drawn list asks its parent once (WM_MEASUREITEM): the rows' height in pixels
// (0 keeps the list's own).
constexpr std::uint32_t WM_MEASUREITEM = 0x002C;  // lParam a MeasureItem*
struct MeasureItem {
    std::uint32_t ctlType = 0;
    std::uint32_t ctlId = 0;
    std::uint32_t itemId = 0;
    std::uint32_t itemWidth = 0;
    std::uint32_t itemHeight = 0;
    std::uintptr_t itemData = 0;
};

// ---- LISTBOX ----
constexpr std::uint32_t LBS_NOTIFY = 0x0001;
constexpr std::uint32_t LBS_SORT = 0x0002;  // LB_ADDSTRING sorts; LB_INSERTSTRING never does
constexpr std::uint32_t LBS_MULTIPLESEL = 0x0008;
// The parent draws each row (WM_DRAWITEM, ODT_LISTBOX: the row's index, text and data are the
// list's; ODS_SELECTED for the selection, ODS_FOCUS for the current row of a focused list).
constexpr std::uint32_t LBS_OWNERDRAWFIXED = 0x0010;
constexpr std::uint32_t LBS_HASSTRINGS = 0x0040;
constexpr std::uint32_t ODT_LISTBOX = 2;

constexpr std::uint32_t LB_ADDSTRING = 0x0180;
constexpr std::uint32_t LB_INSERTSTRING = 0x0181;  // wParam index (-1: the end), lParam text
constexpr std::uint32_t LB_DELETESTRING = 0x0182;
constexpr std::uint32_t LB_RESETCONTENT = 0x0184;
constexpr std::uint32_t LB_SETSEL = 0x0185;     // multiple selection: wParam flag, lParam index (-1 all)
constexpr std::uint32_t LB_SETCURSEL = 0x0186;  // single selection: wParam index (-1 none)
constexpr std::uint32_t LB_GETSEL = 0x0187;
constexpr std::uint32_t LB_GETCURSEL = 0x0188;
constexpr std::uint32_t LB_GETTEXT = 0x0189;  // lParam a buffer large enough (LB_GETTEXTLEN + 1)
constexpr std::uint32_t LB_GETTEXTLEN = 0x018A;
constexpr std::uint32_t LB_GETCOUNT = 0x018B;
constexpr std::uint32_t LB_GETTOPINDEX = 0x018E;
constexpr std::uint32_t LB_GETSELCOUNT = 0x0190;
constexpr std::uint32_t LB_GETSELITEMS = 0x0191;  // wParam capacity, lParam int32_t array
constexpr std::uint32_t LB_SETTOPINDEX = 0x0197;
constexpr std::uint32_t LB_SETITEMDATA = 0x019A;
constexpr std::uint32_t LB_GETITEMDATA = 0x0199;
constexpr std::uint32_t LB_SETANCHORINDEX = 0x019C;
constexpr std::uint32_t LB_GETANCHORINDEX = 0x019D;
constexpr std::uint32_t LB_SETCARETINDEX = 0x019E;
constexpr std::uint32_t LB_GETCARETINDEX = 0x019F;
constexpr LRESULT LB_ERR = -1;
constexpr LRESULT LB_ERRSPACE = -2;
// A list holds at most this many items: a page's option list must not exhaust memory.
constexpr std::int32_t kListMaxItems = 0x7FFF;

constexpr std::uint32_t LBN_SELCHANGE = 1;
constexpr std::uint32_t LBN_SETFOCUS = 4;
constexpr std::uint32_t LBN_KILLFOCUS = 5;

// ---- STATIC ----
constexpr std::uint32_t SS_LEFT = 0x0;
constexpr std::uint32_t SS_CENTER = 0x1;
constexpr std::uint32_t SS_RIGHT = 0x2;

// ---- up-down ----
constexpr std::uint32_t UDS_WRAP = 0x0001;
constexpr std::uint32_t UDS_SETBUDDYINT = 0x0002;
constexpr std::uint32_t UDS_ALIGNRIGHT = 0x0004;
constexpr std::uint32_t UDS_ALIGNLEFT = 0x0008;
constexpr std::uint32_t UDS_AUTOBUDDY = 0x0010;
constexpr std::uint32_t UDS_ARROWKEYS = 0x0020;
constexpr std::uint32_t UDS_HORZ = 0x0040;
constexpr std::uint32_t UDS_NOTHOUSANDS = 0x0080;
constexpr std::uint32_t UDS_EXPANDABLE = 0x0200;
constexpr std::uint32_t UDS_NOSCROLL = 0x0400;

constexpr std::uint32_t UDM_SETRANGE32 = WM_USER + 111;  // wParam low, lParam high
constexpr std::uint32_t UDM_GETRANGE32 = WM_USER + 112;  // wParam, lParam int32_t*
constexpr std::uint32_t UDM_SETPOS32 = WM_USER + 113;    // lParam the position
constexpr std::uint32_t UDM_GETPOS32 = WM_USER + 114;
constexpr std::uint32_t UDM_SETBUDDY = WM_USER + 105;    // wParam the buddy; answers the old one
constexpr std::uint32_t UDM_GETBUDDY = WM_USER + 106;
// Width of the arrow strip the up-down takes from its buddy (doubled for a horizontal one).
constexpr std::int32_t kUpDownWidth = 12;

// An up-down control whose buddy is a list box makes it a spinner: the list shows its current
// item on one line, the up-down's arrows (and, with UDS_ARROWKEYS, the list's own arrow keys)
// step the current item, wrapping with UDS_WRAP. The list hears of it through this message
// (wParam the up-down, or 0 when it lets go) and answers 1.
constexpr std::uint32_t LBM_SETSPINNER = WM_USER + 0x1F0;
// Steps a list's current item by wParam (as a signed value); the up-down sends it for its arrows.
constexpr std::uint32_t LBM_STEP = WM_USER + 0x1F1;

}  // namespace plat
