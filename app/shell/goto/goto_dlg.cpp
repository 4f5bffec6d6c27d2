// The go-to-address dialog (see app_goto.h).
#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "app_dialogs.h"
#include "app_goto.h"
#include "app_profile.h"
#include "app_shell.h"
#include "app_text.h"
#include "be_instance.h"
#include "history.h"
#include "plat/controls.h"
#include "plat/device.h"
#include "plat/dialog.h"
#include "plat/file.h"
#include "plat/font.h"
#include "plat/gdi.h"
#include "plat/listview.h"
#include "plat/process.h"
#include "plat/resource.h"
#include "plat/softkey.h"
#if __has_include("app_history.h")
#include "app_history.h"
// Defined only where the history dialog's header is present: with it OpenHistory runs that dialog,
// without it the history row opens nothing and OpenHistory returns 1.
#define KIVO_GOTO_HISTORY_DIALOG 1
#endif

using namespace plat;

namespace {

constexpr char16_t kProfilesKey[] = u"Software\\Kivo\\User\\Profiles";
constexpr char16_t kBareHttp[] = u"http://";
constexpr std::int32_t kAddressUnits = 2048;
// With the terminating zero this makes 260 units, the platform's limit for a path; a longer typed
// path is cut to it in GoToUrl_OpenLocal.
constexpr std::int32_t kLocalPathUnits = 259;
constexpr COLORREF kWindowColour = RGB(255, 255, 255);
constexpr COLORREF kWindowText = RGB(0, 0, 0);
constexpr COLORREF kHighlight = RGB(0, 0, 128);  // the platform's selection colours
constexpr COLORREF kHighlightText = RGB(255, 255, 255);
constexpr COLORREF kRule = RGB(160, 160, 160);

// What a row of the suggestion list is (its item data).
constexpr std::uintptr_t kRowAddress = 0;
// The fixed rows carry a kind other than zero. DrawSuggestion draws those in bold without marking
// a match, and GoToUrl_Go picks its action by the same number.
constexpr std::uintptr_t kRowHomePage = 1;
constexpr std::uintptr_t kRowHistory = 2;

// OnAddressChanged chooses the mode from the first character of the address: a leading "\" means
// Files, anything else, an empty address included, means Suggestions. The two key procedures read
// it to know which list lies below the edit.
enum class Mode { Suggestions = 0, Files = 1 };

// Init resets this for every run of the dialog. The filter, both fonts and the brush are owned
// here and freed on WM_DESTROY, while the application context is borrowed. The two saved window
// procedures are the controls' own, to which EditProc and ListProc pass what they don't handle.
struct GoToState {
  AppContext* app = nullptr;
  HWND dialog = nullptr;
  char16_t* filter = nullptr;
  Mode mode = Mode::Suggestions;
  bool homePage = false;
  bool typed = false;
  HFONT font = nullptr;
  HFONT bold = nullptr;
  HBRUSH match = nullptr;
  WNDPROC editProc = nullptr;
  WNDPROC listProc = nullptr;
};
GoToState gState;

// Folds the ASCII letters alone, 'A' (65) to 'a' (97). Other characters pass unchanged, so the
// result does not depend on the locale.
char16_t Lower(char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c; }

// The end of the text is tested before its character is compared, so a text shorter than the
// prefix gives false and is not read past its zero. An empty prefix matches any text.
bool StartsNoCase(const char16_t* s, const char16_t* prefix) {
  for (; *prefix; ++s, ++prefix)
    if (!*s || Lower(*s) != Lower(*prefix)) return false;
  return true;
}

// Once the lengths agree, a matching prefix is the whole string.
bool EqualsNoCase(const std::u16string& a, const char16_t* b) {
  return a.size() == std::char_traits<char16_t>::length(b) && StartsNoCase(a.c_str(), b);
}

HWND Edit(HWND dialog) { return GetDlgItem(dialog, kGoToEdit); }
HWND List(HWND dialog) { return GetDlgItem(dialog, kGoToList); }
HWND Files(HWND dialog) { return GetDlgItem(dialog, kGoToFileList); }
// The list view proper is a child of the file list window. The LVM_ messages and the focus have to
// go to this child, not to the window that Files returns.
HWND FilesView(HWND dialog) { return GetDlgItem(Files(dialog), kFileListViewId); }

std::u16string Text(HWND window) { return GetWindowTextString(window); }

void SetGoEnabled(HWND dialog, bool enable) {
  if (HWND bar = SHFindMenuBar(dialog)) SoftKey_EnableButton(bar, kGoToCmdGo, enable ? 1 : 0);
}

// Equal start and end give a caret without a selection: for a text of three characters both are 3.
void CaretToEnd(HWND edit) {
  const auto n = std::int32_t(Text(edit).size());
  SendMessage(edit, EM_SETSEL, WPARAM(n), LPARAM(n));
}

// Declared ahead because SetAddress and OnAddressChanged call each other.
void OnAddressChanged(HWND dialog);

// Text set here tells no one by itself: the change is handled as a typed one.
void SetAddress(HWND dialog, const std::u16string& text) {
  SetWindowText(Edit(dialog), text.c_str());
  OnAddressChanged(dialog);
  // Done last and with the length read again, because OnAddressChanged may itself have put another
  // text in the field.
  CaretToEnd(Edit(dialog));
}

// The pointer is cleared as well, so a second call, or one before anything was typed, does
// nothing.
void FreeFilter() {
  delete[] gState.filter;
  gState.filter = nullptr;
}

// Handles are cleared once deleted, which lets Init, MakeFonts and WM_DESTROY each call this
// without knowing whether another already did.
void DeleteFonts() {
  if (gState.font) DeleteObject(gState.font);
  if (gState.bold) DeleteObject(gState.bold);
  if (gState.match) DeleteObject(gState.match);
  gState.font = gState.bold = nullptr;
  gState.match = nullptr;
}

// The shell font and its bold copy.
void MakeFonts() {
  DeleteFonts();
  LOGFONT lf{};
  HFONT shell = static_cast<HFONT>(gState.app ? gState.app->shellFont : nullptr);
  // The shell font is copied through its description instead of being used directly: DeleteFonts
  // deletes what is kept here, and the application's own handle must survive the dialog.
  if (shell && GetFontDescription(shell, &lf)) {
    gState.font = CreateFontIndirect(&lf);
  } else {
    gState.font = Dlg_CreateShellFont();
    // The description of the fallback font is read back so that the bold copy below is derived
    // from the same face and height.
    if (gState.font) GetFontDescription(gState.font, &lf);
  }
  // 700 is the bold weight; everything else in the description stays as in the normal font.
  lf.lfWeight = 700;
  gState.bold = CreateFontIndirect(&lf);
  gState.match = CreateSolidBrush(kHighlight);
}

// True only for a default profile whose home page is not empty. Init passes null for the text, as
// it merely wants to know whether to offer the row; GoToUrl_Go asks again for the address itself
// when the row is opened.
bool DefaultHomePage(std::u16string* out) {
  ConnProfile* profile = nullptr;
  if (Profile_GetDefault(&profile, HKEY_LOCAL_MACHINE, kProfilesKey) != PROFILE_OK || !profile) return false;
  const bool set = profile->homePage[0] != 0;
  // Copied before the profile is freed, since the text lies inside it.
  if (set && out) *out = profile->homePage;
  Profile_Free(profile, 1);
  return set;
}

bool HistoryHasGroups(AppContext* app) {
  HistoryStore* store = nullptr;
  return app && app->engine && beGetHistory(app->engine, &store) == 0 && store && histGetGroups(store);
}

// Refreshes the application's page record and returns the address from it, or null if the engine
// has none to give. The text is borrowed from that record, so the caller copies it before the
// record is filled again.
const char16_t* PageUrl(AppContext* app) {
  if (!app || !app->engine || beGetPageInfo(app->engine, &app->pageInfo) != 0) return nullptr;
  return app->pageInfo.url;
}

// Before scaling, the edit takes 5 to 30 from the top, the rule drawn by Paint lies at 35 and the
// lists start at 40, with a margin of 5 at either side. A change to one of these numbers needs the
// others checked. Both lists get the same rectangle because just one of them is shown at a time.
void Layout(HWND dialog) {
  Rect rc;
  GetClientRect(dialog, &rc);
  const std::int32_t x = Ui_ScaleX(5), width = rc.right - Ui_ScaleX(10);
  // A window lower than the list's top would give a negative height, hence the floor of 0.
  const std::int32_t listTop = Ui_ScaleY(40), height = std::max(0, rc.bottom - listTop);
  MoveWindow(Edit(dialog), x, Ui_ScaleY(5), width, Ui_ScaleY(25), true);
  MoveWindow(List(dialog), x, listTop, width, height, true);
  if (HWND files = Files(dialog)) MoveWindow(files, x, listTop, width, height, true);
  InvalidateRect(dialog, nullptr, true);
}

void ShowFolder(HWND dialog, const std::u16string& folder) {
  ExpListRequest request{};
  // copy writes no terminating zero. The request starts out zeroed and the last unit is left
  // untouched, so the folder stays terminated even when it is cut.
  folder.copy(request.folder, std::min<std::size_t>(folder.size(), kExpListFolderUnits - 1));
  request.flags = kExpListShowHidden | kExpListShowSystem;
  request.message = kGoToMsgFileChosen;
  request.filter = kGoToFileFilter;
  ExpList_SetFolder(Files(dialog), &request);
}

// The address edit's change notification: the mode, the Go key and the suggestions.
void OnAddressChanged(HWND dialog) {
  HWND edit = Edit(dialog), list = List(dialog);
  // GoToUrl_FillSuggestions only adds rows, so the old ones go first. In file mode the hidden list
  // stays empty.
  SendMessage(list, LB_RESETCONTENT, 0, 0);
  const std::u16string text = Text(edit);
  if (!text.empty() && text[0] == u'\\') {
    gState.mode = Mode::Files;
    ShowWindow(list, SW_HIDE);
    ShowWindow(Files(dialog), SW_SHOW);
    ShowFolder(dialog, text);
    SoftKey_SetButtonText(dialog, App_LoadText(IDS_GOTO_OPEN).c_str(), kGoToCmdGo);
    return;
  }
  gState.mode = Mode::Suggestions;
  ShowWindow(Files(dialog), SW_HIDE);
  ShowWindow(list, SW_SHOW);
  SoftKey_SetButtonText(dialog, App_LoadText(IDS_GOTO_GO).c_str(), kGoToCmdGo);
  if (!text.empty()) {
    const bool typed = text.size() > 7 || (text.size() == 7 && text != kBareHttp);
    if (typed) SetGoEnabled(dialog, true);
    gState.typed = typed;
    GoToUrl_FillSuggestions(list, text.c_str(), gState.app);
    return;
  }
  SetGoEnabled(dialog, false);
  if (!gState.typed) {
    GoToUrl_FillSuggestions(list, u"", gState.app);
  } else {
    SetAddress(dialog, kBareHttp);  // "http://" alone lists every address
  }
}

// Loads an address typed or chosen: unacceptable ones are refused with a warning.
std::int32_t LoadAddress(const std::u16string& address) {
  if (!Url_IsAcceptable(address.c_str())) {
    MessageBox(gState.dialog, App_LoadText(IDS_URL_NOT_ACCEPTED).c_str(), App_LoadText(IDS_URL_NOT_ACCEPTED_CAPTION).c_str(),
               MB_ICONEXCLAMATION);
    // Anything but 0 keeps the dialog open, so the refused address can be corrected.
    return 1;
  }
  const char16_t* a = address.c_str();
  const bool schemed = StartsNoCase(a, u"http://") || StartsNoCase(a, u"https://") || StartsNoCase(a, u"file://");
  const std::u16string full = schemed ? address : kBareHttp + address;
  App_LoadUrl(full.c_str(), gState.app, nullptr);
  return 0;
}

std::u16string RowText(HWND list, std::int32_t row) {
  const LRESULT n = SendMessage(list, LB_GETTEXTLEN, WPARAM(row), 0);
  // Covers the list's error value of -1 as well as a row without text.
  if (n <= 0) return u"";
  // LB_GETTEXT also writes the terminating zero, so the buffer has one unit more than the length
  // and is cut back afterwards.
  std::u16string text(std::size_t(n) + 1, u'\0');
  SendMessage(list, LB_GETTEXT, WPARAM(row), reinterpret_cast<LPARAM>(text.data()));
  text.resize(std::size_t(n));
  return text;
}

// Brings the list back after a home page or history row that opened nothing. The history may have
// changed in its dialog, so the rows are made anew and the first one is selected.
void RefillAndFocusList(HWND dialog) {
  HWND list = List(dialog);
  SendMessage(list, LB_RESETCONTENT, 0, 0);
  const std::u16string text = Text(Edit(dialog));
  if (!text.empty()) GoToUrl_FillSuggestions(list, text.c_str(), gState.app);
  SendMessage(list, LB_SETCURSEL, 0, 0);
  SetFocus(list);
}

std::int32_t OpenHistory(HWND dialog) {
#ifdef KIVO_GOTO_HISTORY_DIALOG
  AppContext* app = gState.app;
  if (!app || !app->engine) return 1;
  auto* request = new (std::nothrow) HistoryRequest{};
  if (!request) return 1;
  request->engine = app->engine;
  // The title and address lent to the history dialog belong to the application's page record. If
  // the engine gives no page they stay null.
  if (beGetPageInfo(app->engine, &app->pageInfo) == 0) {
    request->title = app->pageInfo.title;
    request->url = const_cast<char16_t*>(app->pageInfo.url);
  }
  // Remembers the borrowed address. History_Choose puts a new[] copy in its place, so a different
  // pointer afterwards means both that a page was chosen and that the address is to be freed here.
  const char16_t* pageUrl = request->url;
  History_Show(request);
  std::int32_t rc = 1;
  if (request->chosen && request->url && request->url != pageUrl) {
    // EndDialog only marks the dialog for closing, so the code after it still runs. The address is
    // loaded before the request that holds it is freed.
    EndDialog(dialog, 0);
    App_LoadUrl(request->url, app, nullptr);
    rc = 0;
  }
  if (request->url != pageUrl) delete[] request->url;
  delete request;
  return rc;
#else
  (void)dialog;
  return 1;
#endif
}

// Up and Down in the address edit lead into the list below it.
LRESULT EditProc(HWND edit, std::uint32_t message, WPARAM wParam, LPARAM lParam) {
  HWND dialog = GetParent(edit);
  if (message == WM_GETDLGCODE) {
    // The dialog manager asks this before it uses an arrow key to move the focus, and lParam may
    // be null. Claiming the arrows lets the key arrive as WM_KEYDOWN below. Down is claimed in
    // file mode alone; over the suggestions it remains an ordinary move to the next control.
    const auto* msg = reinterpret_cast<const Msg*>(lParam);
    if (msg && msg->message == WM_KEYDOWN &&
        (msg->wParam == VK_UP || (msg->wParam == VK_DOWN && gState.mode == Mode::Files)))
      return CallWindowProc(gState.editProc, edit, message, wParam, lParam) | DLGC_WANTARROWS;
  }
  if (message == WM_KEYDOWN && wParam == VK_UP) {
    if (gState.mode == Mode::Suggestions) {
      HWND list = List(dialog);
      const LRESULT n = SendMessage(list, LB_GETCOUNT, 0, 0);
      if (n > 0) {
        // The focus moves first because leaving the edit sends EN_KILLFOCUS, whose handler selects
        // row 0. With five rows the selection thus goes to 0 and then to 4, the last; in the other
        // order it would end on 0.
        SetFocus(list);
        SendMessage(list, LB_SETCURSEL, WPARAM(n - 1), 0);
      }
    } else {
      HWND view = FilesView(dialog);
      const LRESULT n = SendMessage(view, LVM_GETITEMCOUNT, 0, 0);
      if (n > 0) {
        SetFocus(view);
        LVITEM state;
        state.stateMask = state.state = LVIS_SELECTED | LVIS_FOCUSED;
        SendMessage(view, LVM_SETITEMSTATE, WPARAM(n - 1), reinterpret_cast<LPARAM>(&state));
        SendMessage(view, LVM_ENSUREVISIBLE, WPARAM(n - 1), 0);
      }
    }
    // The key is used up even when the list is empty and the focus stays.
    return 0;
  }
  if (message == WM_KEYDOWN && wParam == VK_DOWN && gState.mode == Mode::Files) {
    HWND view = FilesView(dialog);
    if (SendMessage(view, LVM_GETITEMCOUNT, 0, 0) > 0) {
      SetFocus(view);
      LVITEM state;
      state.stateMask = state.state = LVIS_SELECTED | LVIS_FOCUSED;
      SendMessage(view, LVM_SETITEMSTATE, 0, reinterpret_cast<LPARAM>(&state));
      SendMessage(view, LVM_ENSUREVISIBLE, 0, 0);
    }
    return 0;
  }
  return CallWindowProc(gState.editProc, edit, message, wParam, lParam);
}

// The suggestion list keeps Up and Down for its rows, except Up on the first row, which goes
// back to the address edit; losing the focus it lets its selection go.
LRESULT ListProc(HWND list, std::uint32_t message, WPARAM wParam, LPARAM lParam) {
  HWND dialog = GetParent(list);
  if (message == WM_GETDLGCODE) {
    const auto* msg = reinterpret_cast<const Msg*>(lParam);
    if (msg && msg->message == WM_KEYDOWN && (msg->wParam == VK_UP || msg->wParam == VK_DOWN)) {
      // No selection is reported as -1 and counts as the top, so Up leaves the list in that case
      // too.
      const bool atTop = SendMessage(list, LB_GETCURSEL, 0, 0) <= 0;
      if (!(msg->wParam == VK_UP && atTop)) return DLGC_WANTARROWS;
    }
  }
  if (message == WM_KEYDOWN && wParam == VK_UP && SendMessage(list, LB_GETCURSEL, 0, 0) <= 0) {
    SetFocus(Edit(dialog));
    return 0;
  }
  if (message == WM_KILLFOCUS) {
    SendMessage(list, LB_SETCURSEL, WPARAM(-1), 0);
    // Within the dialog the focus goes back to the address; a box or dialog on top keeps it.
    auto* next = reinterpret_cast<HWND>(wParam);
    // wParam is the window that receives the focus, or null. The message is posted, not sent, so
    // that the focus change in progress finishes before the dialog's WM_SETFOCUS case moves the
    // focus to the edit.
    if (next && next != Edit(dialog) && IsChild(dialog, next)) PostMessage(dialog, WM_SETFOCUS, 0, 0);
  }
  return CallWindowProc(gState.listProc, list, message, wParam, lParam);
}

void DrawSuggestion(const DrawItem* di) {
  HDC dc = di->hdc;
  const bool lit = (di->itemState & (ODS_SELECTED | ODS_FOCUS)) != 0;
  HBRUSH fill = CreateSolidBrush(lit ? kHighlight : kWindowColour);
  FillRect(dc, &di->rcItem, fill);
  DeleteObject(fill);
  // The item data holds just the row's kind, so the text is read back from the list.
  const std::u16string text = RowText(di->hwndItem, std::int32_t(di->itemId));
  const bool fixed = di->itemData != kRowAddress;
  HGDIOBJ old = SelectObject(dc, fixed ? gState.bold : gState.font);
  SetBkMode(dc, TRANSPARENT);
  RECT box{di->rcItem.left + Ui_ScaleX(2), di->rcItem.top, di->rcItem.right - Ui_ScaleX(2), di->rcItem.bottom};
  // The first occurrence of what was typed, after the address's prefix, gets a box of its own.
  std::int32_t start = -1, length = 0;
  if (!fixed && gState.filter && gState.filter[0]) {
    const char16_t* after = GoToUrl_SkipPrefix(text.c_str());
    const std::size_t at = std::u16string(after).find(gState.filter);
    if (at != std::u16string::npos) {
      start = std::int32_t((after - text.c_str()) + std::ptrdiff_t(at));
      length = std::int32_t(std::char_traits<char16_t>::length(gState.filter));
    }
  }
  RECT range{};
  if (start >= 0 && Text_GetRangeExtent(dc, text.c_str(), start, length, &range, 0)) {
    RECT mark{box.left + range.left, di->rcItem.top + Ui_ScaleY(2), box.left + range.right, di->rcItem.bottom - Ui_ScaleY(2)};
    // A match running beyond the row's text area gets its box cut at the edge. On a lit row the
    // box has the colour of the row and doesn't show.
    if (mark.right > box.right) mark.right = box.right;
    FillRect(dc, &mark, gState.match);
  }
  SetTextColor(dc, lit ? kHighlightText : kWindowText);
  // DT_NOPREFIX keeps an "&" in an address from being taken as an underline mark.
  const std::uint32_t flags = DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX;
  // A row without a match, and one whose match could not be measured (the range is then still
  // empty), is drawn in one piece.
  if (start < 0 || range.right <= range.left) {
    DrawText(dc, text.c_str(), int(text.size()), &box, flags);
  } else {
    // In three pieces placed by their measured extents, so the match sits on its box; the
    // matched characters read white on it.
    RECT part = box;
    DrawText(dc, text.c_str(), start, &part, flags);
    part.left = box.left + range.left;
    if (!lit) SetTextColor(dc, kHighlightText);
    DrawText(dc, text.c_str() + start, length, &part, flags);
    part.left = box.left + range.right;
    SetTextColor(dc, lit ? kHighlightText : kWindowText);
    const std::size_t rest = std::size_t(start + length);
    if (rest < text.size()) DrawText(dc, text.c_str() + rest, int(text.size() - rest), &part, flags);
  }
  // The drawing context is the list's, so it gets its font back.
  SelectObject(dc, old);
}

void Paint(HWND dialog) {
  PaintStruct ps;
  // Called even if no context results: the BeginPaint and EndPaint pair is what marks the area as
  // painted, and without it WM_PAINT would keep coming.
  auto dc = static_cast<HDC>(BeginPaint(dialog, &ps));
  if (dc) {
    Rect rc;
    GetClientRect(dialog, &rc);
    FillRect(dc, &rc, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    HPEN pen = CreatePen(PS_SOLID, 1, kRule);
    HGDIOBJ old = SelectObject(dc, pen);
    const std::int32_t y = Ui_ScaleY(35);
    MoveToEx(dc, rc.left, y, nullptr);
    LineTo(dc, rc.right, y);
    // The pen must be out of the context before it can be deleted.
    SelectObject(dc, old);
    DeleteObject(pen);
  }
  EndPaint(dialog, &ps);
}

// The folder above the one listed ("..", a name at the root and the root itself change nothing).
void ShowParentFolder(HWND dialog) {
  HWND files = Files(dialog);
  const auto* record = reinterpret_cast<const ExpListWindow*>(GetWindowLongPtr(files, 0));
  if (!record) return;
  // A copy, because SetAddress makes the file list show another folder and so may change the
  // record.
  const std::u16string listed = record->folder;
  const std::size_t cut = listed.rfind(u'\\');
  if (listed == u"\\" || cut == std::u16string::npos) return;
  // "\Docs\Pics" has its last backslash at 5 and gives "\Docs"; "\Docs" has it at 0 and gives "\".
  const std::u16string parent = cut == 0 ? u"\\" : listed.substr(0, cut);
  SetAddress(dialog, parent);
  // SetAddress fills the list but doesn't focus it. With the focus kept here, the next back key
  // goes up one more folder.
  SetFocus(files);
}

void OnBackKey(HWND dialog, WPARAM wParam, LPARAM lParam) {
  // For a hot key the high word of lParam is the key and the low word its modifiers.
  if (((lParam >> 16) & 0xFFFF) != VK_TBACK) return;
  HWND focus = GetFocus();
  // While an edit has the focus, both press and release are passed on so that the key can delete
  // text. Elsewhere only the press is passed on; the release acts, so a held key goes up one
  // folder or closes the dialog just once.
  if (!(lParam & MOD_KEYUP) || Ctl_IsEdit(focus)) {
    SHSendBackToFocusWindow(WM_HOTKEY, wParam, lParam);
    return;
  }
  HWND files = Files(dialog);
  if (focus && (focus == files || IsChild(files, focus))) {
    ShowParentFolder(dialog);
    return;
  }
  // The one place that ends the dialog with 1, by which GoToUrl_Show's caller tells the back key
  // from the other ways out.
  EndDialog(dialog, 1);
}

void OnFileChosen(HWND dialog) {
  char16_t path[kFileListMaxText + 1] = {};
  if (!FileList_GetSelectedPath(Files(dialog), path, kFileListMaxText + 1, nullptr)) return;
  // The path goes through the edit like a typed one, so a chosen folder is listed at once, and the
  // Go key then finds the path in the focused edit.
  SetAddress(dialog, path);
  SetFocus(Edit(dialog));
}

void Complete(HWND dialog, std::uint32_t command) {
  HWND edit = Edit(dialog);
  std::int32_t start = 0, end = 0;
  // The start of the selection serves as the caret. It is read before SetAddress replaces the text
  // and moves the caret to the end.
  SendMessage(edit, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
  SetAddress(dialog, GoToUrl_Complete(Text(edit), std::size_t(std::max(0, start)), command));
  SetFocus(edit);
}

void ShowDocuments(HWND dialog) {
  char16_t folder[kExpListFolderUnits] = {};
  if (!SHGetSpecialFolderPath(folder, kExpListFolderUnits, CSIDL_PERSONAL, false)) return;
  SetAddress(dialog, folder);
  SetFocus(Edit(dialog));
}

void Init(HWND dialog, AppContext* app) {
  // Whatever an earlier run left is freed first, since the assignment below would lose the
  // pointers.
  FreeFilter();
  DeleteFonts();
  gState = GoToState{};
  gState.app = app;
  gState.dialog = dialog;
  SetWindowLongPtr(dialog, DWL_USER, reinterpret_cast<std::intptr_t>(app));
  // Needs the application context set above, because the shell font is taken from it.
  MakeFonts();
  Dlg_InitFullScreen(dialog);
  App_SetTopDialog(dialog);
  // Has to be known before SetAddress below, which fills the list and adds the home page row by
  // this flag.
  gState.homePage = DefaultHomePage(nullptr);
  HWND edit = Edit(dialog), list = List(dialog);
  gState.editProc = reinterpret_cast<WNDPROC>(SetWindowLongPtr(edit, GWL_WNDPROC, reinterpret_cast<std::intptr_t>(&EditProc)));
  gState.listProc = reinterpret_cast<WNDPROC>(SetWindowLongPtr(list, GWL_WNDPROC, reinterpret_cast<std::intptr_t>(&ListProc)));
  SendMessage(edit, WM_SETFONT, reinterpret_cast<WPARAM>(gState.font), 1);
  SendMessage(list, WM_SETFONT, reinterpret_cast<WPARAM>(gState.font), 1);
  SendMessage(edit, EM_SETEXTENDEDSTYLE, ES_EX_CLEARONBACKPRESSHOLD, ES_EX_CLEARONBACKPRESSHOLD);
  // The class must exist before the window is made. The window starts hidden and without size:
  // Layout places it and OnAddressChanged shows it in file mode.
  ExpList_RegisterClass(App_GetInstance());
  CreateWindowEx(0, kFileListClass, u"", WS_CHILD | WS_TABSTOP, 0, 0, 0, 0, dialog, std::uintptr_t(kGoToFileList),
                 App_GetInstance(), nullptr);
  Layout(dialog);
  // The bar comes before the first SetAddress, because that sets the label of the Go key and may
  // enable it.
  SoftKey_ReplaceBar(dialog, kGoToBar, 1);
  SetWindowText(dialog, App_LoadText(IDS_GOTO_TITLE).c_str());
  const char16_t* page = HistoryHasGroups(app) ? PageUrl(app) : nullptr;
  SetAddress(dialog, page ? page : kBareHttp);
  Dlg_TellTrayDialogOpens();
  SetFocus(edit);
}

}  // namespace

const char16_t* GoToUrl_SkipPrefix(const char16_t* text) {
  if (!text) return text;
  // Each scheme is compared on its first seven characters: all of them must be there, so a
  // text that ends early is never read past its end.
  if (StartsNoCase(text, u"http://") || StartsNoCase(text, u"file://")) text += 7;
  else if (StartsNoCase(text, u"https://")) text += 8;
  if (StartsNoCase(text, u"www.") || StartsNoCase(text, u"wap.")) text += 4;
  return text;
}

void GoToUrl_FillSuggestions(HWND list, const char16_t* typed, AppContext* app) {
  FreeFilter();
  const std::u16string filter = GoToUrl_SkipPrefix(typed ? typed : u"");
  gState.filter = new (std::nothrow) char16_t[filter.size() + 1];
  // The kept copy serves DrawSuggestion in marking the match. If it could not be allocated the
  // list is still filtered by the local string, only without marks.
  if (gState.filter) std::copy_n(filter.c_str(), filter.size() + 1, gState.filter);
  HistoryStore* store = nullptr;
  if (app && app->engine && beGetHistory(app->engine, &store) == 0 && store) {
    for (HistoryGroup* g = histGetGroups(store); g; g = g->next)
      for (HistoryEntry* e = g->firstEntry; e; e = e->next) {
        if (!e->url) continue;
        if (std::u16string_view(GoToUrl_SkipPrefix(e->url)).find(filter) == std::u16string_view::npos) continue;
        const LRESULT at = SendMessage(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(e->url));
        // The list reports where the row landed, which need not be the end if it sorts; a negative
        // answer means that no row was added.
        if (at >= 0) SendMessage(list, LB_SETITEMDATA, WPARAM(at), LPARAM(kRowAddress));
      }
  }
  const std::u16string history = App_LoadText(IDS_GOTO_HISTORY);
  // Both fixed rows are inserted at the top after the addresses, the history first. With a home
  // page the order is therefore home page, history, addresses.
  SendMessage(list, LB_INSERTSTRING, 0, reinterpret_cast<LPARAM>(history.c_str()));
  SendMessage(list, LB_SETITEMDATA, 0, LPARAM(kRowHistory));
  if (gState.homePage) {
    const std::u16string home = App_LoadText(IDS_GOTO_HOME_PAGE);
    SendMessage(list, LB_INSERTSTRING, 0, reinterpret_cast<LPARAM>(home.c_str()));
    SendMessage(list, LB_SETITEMDATA, 0, LPARAM(kRowHomePage));
  }
}

std::u16string GoToUrl_Complete(const std::u16string& text, std::size_t caret, std::uint32_t command) {
  // A caret beyond the text would make substr throw.
  caret = std::min(caret, text.size());
  switch (command) {
    case kGoToCmdHttp:
    case kGoToCmdHttps: {
      const std::u16string scheme = command == kGoToCmdHttp ? u"http://" : u"https://";
      for (const char16_t* bare : {u"", u"h", u"ht", u"htt", u"http", u"http:", u"http:/", u"http://", u"https://"})
        if (EqualsNoCase(text, bare)) return scheme;
      const std::size_t at = text.find(u"://");
      return at == std::u16string::npos ? scheme + text : scheme + text.substr(at + 3);
    }
    case kGoToCmdWww:
    case kGoToCmdWap: {
      const std::u16string prefix = command == kGoToCmdWww ? u"www." : u"wap.";
      if (text.empty()) return prefix;
      return text.substr(0, caret) + prefix + text.substr(caret);
    }
    case kGoToCmdCom: {
      if (text.empty()) return u".com";
      if (caret < text.size()) return text.substr(0, caret) + u".com" + text.substr(caret);
      // At the end of the text, dots already typed are dropped first, so "news." becomes
      // "news.com" with a single dot.
      std::u16string out = text;
      while (!out.empty() && out.back() == u'.') out.pop_back();
      return out + u".com";
    }
    default:
      return text;
  }
}

// The focus decides what is opened: the selected row or the text of the edit. The second parameter
// is 1 for the Go key and 0 for Enter, which copies an address row into the edit instead of
// loading it. On a result of 0 the dialog procedure closes the dialog.
std::int32_t GoToUrl_Go(HWND dialog, std::int32_t go) {
  HWND list = List(dialog), edit = Edit(dialog), focus = GetFocus();
  if (focus == list) {
    const LRESULT row = SendMessage(list, LB_GETCURSEL, 0, 0);
    if (row < 0) return 1;
    const auto kind = std::uintptr_t(SendMessage(list, LB_GETITEMDATA, WPARAM(row), 0));
    if (kind == kRowAddress) {
      const std::u16string address = RowText(list, std::int32_t(row));
      if (go) return LoadAddress(address);
      SetAddress(dialog, address);
      SetFocus(edit);
      return 1;
    }
    if (kind == kRowHomePage) {
      std::u16string home;
      char16_t* url = nullptr;
      if (DefaultHomePage(&home) && Url_Normalize(home.c_str(), &url) == 1 && url) {
        EndDialog(dialog, 0);
        App_LoadUrl(url, gState.app, nullptr);
        // The normalised address comes from new[] and is released here once loaded.
        delete[] url;
        return 0;
      }
    } else if (OpenHistory(dialog) == 0) {
      return 0;
    }
    RefillAndFocusList(dialog);
    return 1;
  }
  if (focus == edit) {
    const std::u16string address = Text(edit);
    if (address.empty()) return 1;
    return LoadAddress(address);
  }
  return 1;
}

std::int32_t GoToUrl_OpenLocal(HWND dialog) {
  HWND edit = Edit(dialog);
  char16_t picked[kFileListMaxText + 1] = {};
  std::u16string path;
  // With the focus outside the edit the selected entry counts, and with it in the edit the typed
  // path.
  if (GetFocus() != edit) {
    std::uintptr_t attributes = 0;
    if (!FileList_GetSelectedPath(Files(dialog), picked, kFileListMaxText + 1, &attributes)) return 1;
    path = picked;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
      SetAddress(dialog, path);
      return 1;
    }
  } else {
    path = Text(edit).substr(0, kLocalPathUnits);
  }
  // Only paths inside the device are opened; a folder typed as the address is shown.
  std::string host;
  if (!MapDevicePath(NarrowDevicePath(path.c_str()), &host)) return 1;
  const std::uint32_t a = GetFileAttributes(path.c_str());
  // The error value has all bits set, the directory bit among them, so it must be excluded before
  // that bit is tested.
  if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY)) {
    // If the edit already holds this path, the file list was filled from it when it was entered,
    // so it is not read again.
    if (Text(edit) != path) SetAddress(dialog, path);
    return 1;
  }
  const std::size_t dot = path.rfind(u'.');
  std::u16string ext;
  // A dot counts only within the last part of the path: "\a.b\c" has no extension, while
  // "\Pics\A.JPG" gives ".jpg".
  if (dot != std::u16string::npos && path.find(u'\\', dot) == std::u16string::npos)
    for (std::size_t i = dot; i < path.size(); ++i) ext += Lower(path[i]);
  for (const char16_t* picture : {u".jpg", u".jpeg", u".gif", u".bmp", u".wbmp"})
    if (ext == picture) {
      ShellExecuteInfo info;
      info.window = dialog;
      info.verb = u"Open";
      info.file = path.c_str();
      info.show = SW_SHOWNORMAL;
      ShellExecuteEx(&info);
      return 0;
    }
  const std::u16string url = u"file://" + path;
  App_LoadUrl(url.c_str(), gState.app, nullptr);
  return 0;
}

std::intptr_t GoToUrl_DlgProc(HWND dialog, std::uint32_t message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG:
      Init(dialog, reinterpret_cast<AppContext*>(lParam));
      return 0;  // the focus is set
    case WM_COMMAND: {
      const std::uint32_t id = std::uint32_t(wParam & 0xFFFF), code = CommandCode(wParam);
      if (id == std::uint32_t(kGoToEdit)) {
        HWND edit = Edit(dialog);
        if (code == EN_CHANGE) {
          OnAddressChanged(dialog);
        } else if (code == EN_SETFOCUS) {
          CaretToEnd(edit);
        } else if (code == EN_KILLFOCUS) {
          // When the focus leaves the edit, the first row becomes the current one and the Go key
          // is enabled, since a row can be opened even if the address alone was too short to
          // enable the key.
          if (SendMessage(List(dialog), LB_GETCOUNT, 0, 0) > 0) SendMessage(List(dialog), LB_SETCURSEL, 0, 0);
          SetGoEnabled(dialog, true);
        }
        return 1;
      }
      if (id == std::uint32_t(IDOK) || id == kGoToCmdGo) {
        const std::u16string address = Text(Edit(dialog));
        // The same test as in OnAddressChanged, so the key does what its label says: Open for a
        // device path, Go for anything else.
        if (!address.empty() && address[0] == u'\\') {
          if (GoToUrl_OpenLocal(dialog) == 0) EndDialog(dialog, 0);
        } else if (GoToUrl_Go(dialog, id == kGoToCmdGo ? 1 : 0) == 0) {
          EndDialog(dialog, 0);
        }
        return 1;
      }
      if (id == kGoToCmdCancel || id == std::uint32_t(IDCANCEL)) {
        EndDialog(dialog, 0);
        return 1;
      }
      // Relies on the five completion commands having consecutive numbers, 50140 to 50144; the
      // clear command follows directly at 50145.
      if (id >= kGoToCmdHttp && id <= kGoToCmdCom) {
        Complete(dialog, id);
        return 1;
      }
      if (id == kGoToCmdDocuments) {
        ShowDocuments(dialog);
        return 1;
      }
      if (id == kGoToCmdClear) {
        // The field's own way: a held back key (its repeat) clears it.
        HWND edit = Edit(dialog);
        SetFocus(edit);
        // The value is a repeat count of 1 plus bit 30, which says that the key was already down.
        // The edit reacts to it because Init gave it the ES_EX_CLEARONBACKPRESSHOLD style.
        SendMessage(edit, WM_CHAR, VK_BACK, static_cast<LPARAM>(0x40000001u));
        return 1;
      }
      return 0;
    }
    case WM_DRAWITEM: {
      const auto* di = reinterpret_cast<const DrawItem*>(lParam);
      if (di && di->ctlId == std::uint32_t(kGoToList)) DrawSuggestion(di);
      return 1;
    }
    case WM_PAINT:
      Paint(dialog);
      return 1;
    case WM_SETFOCUS:
      // Also reached through the message ListProc posts when the focus leaves the suggestions for
      // another control of the dialog.
      SetFocus(Edit(dialog));
      return 1;
    case WM_SETTINGCHANGE:
      Layout(dialog);
      return 1;
    case WM_CLOSE:
      EndDialog(dialog, 0);
      return 1;
    case WM_HOTKEY:
      OnBackKey(dialog, wParam, lParam);
      return 1;
    case kGoToMsgFileChosen:
      OnFileChosen(dialog);
      return 1;
    case WM_DESTROY:
      FreeFilter();
      DeleteFonts();
      App_SetTopDialog(nullptr);
      return 0;
    default:
      return 0;
  }
}

// Returns the value given to EndDialog; the platform itself returns -1 if the dialog could not be
// created.
std::intptr_t GoToUrl_Show(AppContext* app, HWND owner) {
  return DialogBoxParam(App_GetResourceModule(), kGoToDialog, owner, GoToUrl_DlgProc, reinterpret_cast<LPARAM>(app));
}
