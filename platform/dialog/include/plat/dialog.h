// The dialog room holds dialogs, menus, soft keys, list views and the key script.
//
// Dialogs: modal and modeless dialogs made from templates, the dialog keys, full-screen placement under the
// title strip, and message boxes.
//
// A template is the in-memory dialog layout the shell's run-time templates use (little-endian
// words): the header (style, extended style, item count, x, y, width, height, menu, class,
// title), then the items, each at a 4-byte boundary (style, extended style, x, y, width, height,
// id, class as a name or 0xFFFF and an atom 0x80-0x85, text, creation-data size). Every read is
// checked against the template's length; a damaged template, or one naming a class the platform
// lacks, makes no dialog (-1). Template units are pixels at 96 dpi for resource templates (scaled
// to the display) and pixels as they stand for templates built at run time (their builders
// scale).
//
// Inside the dialog's loop Up and Down move the focus between tab stops and Enter is command 1
// (IDOK), unless the focused control claims the key through WM_GETDLGCODE. EndDialog may end any
// open dialog of the thread, not just the innermost: it hides at once, and its loop returns as
// soon as the loops inside it have.
//
// A dialog whose template has WS_VSCROLL and whose controls reach below it scrolls (a style set
// later, by a dialog that scrolls itself, changes nothing here): after every message its loop
// (or IsDialogMessage, for a modeless one) handles, the controls are moved up or down so that
// the focused one shows whole, a few pixels from the edge, and the vertical scroll bar shows
// (SM_CXVSCROLL pixels at the right, out of the client area) while they do not all fit. When
// the dialog places its controls itself meanwhile (its own layout), their new places count as
// unscrolled.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "plat/message.h"
#include "plat/resource.h"
#include "plat/window.h"

namespace plat {

using DLGPROC = std::intptr_t (*)(HWND dialog, std::uint32_t message, WPARAM wParam, LPARAM lParam);

constexpr std::uint32_t WM_INITDIALOG = 0x0110;
constexpr std::uint32_t WM_GETDLGCODE = 0x0087;
constexpr std::uint32_t WM_NOTIFY = 0x004E;
constexpr std::uint32_t DLGC_WANTARROWS = 0x0001;
constexpr std::uint32_t DLGC_WANTTAB = 0x0002;
constexpr std::uint32_t DLGC_WANTALLKEYS = 0x0004;
constexpr std::uint32_t DLGC_WANTCHARS = 0x0080;

constexpr std::int32_t IDOK = 1;
constexpr std::int32_t IDCANCEL = 2;
constexpr std::int32_t IDYES = 6;
constexpr std::int32_t IDNO = 7;

constexpr std::uint32_t WS_POPUP = 0x80000000u;
constexpr std::uint32_t WS_CAPTION = 0x00C00000u;
constexpr std::uint32_t WS_SYSMENU = 0x00080000u;
constexpr std::uint32_t DS_SETFONT = 0x40;

// Window words of a dialog (byte offsets of pointer-sized words).
constexpr std::int32_t DWL_MSGRESULT = 0;
constexpr std::int32_t DWL_DLGPROC = 8;
constexpr std::int32_t DWL_USER = 16;

inline constexpr char16_t kDialogClass[] = u"Dialog";

// Bounds on a template: the shell's largest grows to 64 KiB; a dialog has a few dozen items.
constexpr std::size_t kMaxTemplateBytes = 64 * 1024;
constexpr std::uint32_t kMaxTemplateItems = 255;
constexpr std::int32_t kDialogFailed = -1;

// True when the bytes read as a template (classes are not looked up).
bool DlgTemplateWellFormed(const void* tpl, std::size_t size);
// Runs the template modally; the dialog's result, or -1 when no dialog could be made.
std::intptr_t DialogBoxIndirectParam(void* instance, const void* tpl, std::size_t size, HWND owner,
                                     DLGPROC proc, LPARAM param);
// The same for a template of the resource library.
std::intptr_t DialogBoxParam(HMODULE module, std::int32_t id, HWND owner, DLGPROC proc, LPARAM param);
bool EndDialog(HWND dialog, std::intptr_t result);

// Modeless dialogs: made from the template, sent WM_INITDIALOG (focus to the first tab stop when
// it returns non-zero) and shown when the template says WS_VISIBLE; the window, or null when no
// dialog could be made. The caller's loop drives it, passing each message through
// IsDialogMessage. A template with WS_CHILD makes a child of the parent (none: no dialog), any
// other a top-level window owned by it. DWL_DLGPROC holds the procedure and may be set to
// another; WM_CLOSE becomes command 2 unless the procedure takes it; DestroyWindow ends the
// dialog and its record. For a modeless dialog IsDialogMessage also asks the dialog itself,
// when it has the focus, whether it wants the arrows (Enter stays command 1), and soft keys F1
// and F2 press a bar the dialog owns when its top-level window has no bar of its own.
HWND CreateDialogIndirectParam(void* instance, const void* tpl, std::size_t size, HWND parent, DLGPROC proc,
                               LPARAM param);
HWND CreateDialogParam(HMODULE module, std::int32_t id, HWND parent, DLGPROC proc, LPARAM param);
// The dialog keys for one message; true when it was handled (dispatched or taken).
bool IsDialogMessage(HWND dialog, const Msg* msg);
// The next (or, with previous, the one before) visible, enabled tab stop, wrapping.
HWND GetNextDlgTabItem(HWND dialog, HWND control, bool previous);
LRESULT SendDlgItemMessage(HWND dialog, std::int32_t id, std::uint32_t message, WPARAM wParam, LPARAM lParam);
bool SetDlgItemText(HWND dialog, std::int32_t id, const char16_t* text);
std::int32_t GetDlgItemText(HWND dialog, std::int32_t id, char16_t* buf, std::int32_t cap);
std::int32_t GetDlgCtrlID(HWND control);
// The open dialogs of the calling thread, innermost last (the window dump reads them).
std::int32_t OpenDialogCount();
// The same dialogs (message boxes included), outermost first.
std::vector<HWND> OpenDialogs();
// The modal loops (dialogs, message boxes, popup menus) offer every message they take to the
// filter first; one that returns true has handled it. A program's keys that work wherever the
// user is (a quit key) go here. One filter per process; null removes it.
using ModalFilter = bool (*)(const Msg& msg);
void SetModalFilter(ModalFilter filter);

// Full-screen initialisation.
constexpr std::uint32_t SHIDIM_FLAGS = 0x0001;
constexpr std::uint32_t SHIDIF_DONEBUTTON = 0x0001;
constexpr std::uint32_t SHIDIF_SIPDOWN = 0x0008;
constexpr std::uint32_t SHIDIF_FULLSCREENNOMENUBAR = 0x0010;
constexpr std::uint32_t SHIDIF_SIZEDLG = 0x0002;
constexpr std::uint32_t SHIDIF_SIZEDLGFULLSCREEN = 0x0004;
struct SHINITDLGINFO {
  std::uint32_t dwMask = 0;
  HWND hDlg = nullptr;
  std::uint32_t dwFlags = 0;
};
// Sizes the dialog to the screen between the title strip and the soft-key bar, and shows the
// title strip. False for a dead window or a mask without SHIDIM_FLAGS.
bool SHInitDialog(const SHINITDLGINFO* info);
// The title strip's window (made on first use by the calling thread), null before.
HWND GetTitleStrip();

// Message boxes: text and caption, OK or Yes/No, one of four icons. Without owner, or with an
// owner of another thread, the box runs on the calling thread alone; posted event records keep
// flowing through the pre-dispatch hook meanwhile.
constexpr std::uint32_t MB_OK = 0x0;
constexpr std::uint32_t MB_YESNO = 0x4;
constexpr std::uint32_t MB_ICONHAND = 0x10;
constexpr std::uint32_t MB_ICONQUESTION = 0x20;
constexpr std::uint32_t MB_ICONEXCLAMATION = 0x30;
constexpr std::uint32_t MB_ICONASTERISK = 0x40;
constexpr std::uint32_t MB_ICONMASK = 0xF0;
constexpr std::uint32_t MB_SETFOREGROUND = 0x10000;
std::int32_t MessageBox(HWND owner, const char16_t* text, const char16_t* caption, std::uint32_t type);

// Writes a template in the layout above (styles as given; texts and class names as they stand).
struct DlgItemDesc {
  std::uint32_t style = 0;
  std::int16_t x = 0, y = 0, cx = 0, cy = 0;
  std::uint16_t id = 0;
  std::uint16_t atom = 0;  // 0x80 button ... 0x85 combo box; 0: className
  std::u16string className;
  std::u16string text;
};
std::vector<std::uint8_t> DlgTemplateBuild(std::uint32_t style, const std::u16string& title, std::int16_t x,
                                           std::int16_t y, std::int16_t cx, std::int16_t cy,
                                           const std::vector<DlgItemDesc>& items);

// The calling thread's window tree, one line per window, children indented: class, id, text,
// rectangle (screen), visible, enabled, focus and selection (the current item of a list, the
// check of a button, the selection of an edit); a list box or list view also lists its first 64
// rows' texts.
std::string DumpWindowTree();

}  // namespace plat
