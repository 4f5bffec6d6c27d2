// Soft keys, full-screen set-up, fonts, density, text checks and the back-key rule.
#include <cstring>
#include <new>

#include "app_dialogs.h"
#include "app_services.h"
#include "plat/controls.h"
#include "plat/gdi.h"
#include "plat/registry.h"

using namespace plat;

namespace {

std::size_t Units(const char16_t* s) {
  std::size_t n = 0;
  while (s[n]) ++n;
  return n;
}

// Folds A to Z only; every other character is compared as it stands, which is enough for the URL
// schemes and the class name tested in this code.
char16_t Lower(char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c; }

bool StartsWithNoCase(const char16_t* s, const char16_t* prefix) {
  // When s is shorter than prefix, its terminating zero differs from the prefix character and the
  // loop returns false, so s is not read past its end.
  for (; *prefix; ++s, ++prefix)
    if (Lower(*s) != Lower(*prefix)) return false;
  return true;
}

bool EqualsNoCase(const char16_t* a, const char16_t* b) { return Units(a) == Units(b) && StartsWithNoCase(a, b); }

int Dpi(int which) {
  HDC dc = GetDC(nullptr);
  int v = GetDeviceCaps(dc, which);
  ReleaseDC(nullptr, dc);
  return v;
}

// TBIF_BYINDEX makes the message take index as a position on the bar instead of a command id. A
// failed query gives 0.
std::uint32_t ButtonCommand(HWND bar, std::int32_t index) {
  TBBUTTONINFO info;
  info.dwMask = TBIF_COMMAND | TBIF_BYINDEX;
  if (SendMessage(bar, TB_GETBUTTONINFO, WPARAM(index), reinterpret_cast<LPARAM>(&info)) < 0) return 0;
  return std::uint32_t(info.idCommand);
}

// The bar hands out a popup by command id, so the position is first turned into an id through
// ButtonCommand.
HMENU ButtonPopup(HWND bar, std::int32_t index) {
  return reinterpret_cast<HMENU>(SendMessage(bar, SHCMBM_GETSUBMENU, 0, LPARAM(ButtonCommand(bar, index))));
}

constexpr std::uint32_t kPortMax = 65535;  // a TCP port

bool HostChar(char16_t c) {
  return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'-' || c == u'.';
}

// "localhost:8080/a", "10.0.0.1:80" or "[::1]:8080": a host name or address and a port, which
// an address without a scheme may carry, not a scheme and what follows it.
bool StartsWithHostAndPort(const char16_t* url) {
  const char16_t* p = url;
  if (*p == u'[') {
    ++p;
    while ((*p >= u'0' && *p <= u'9') || (Lower(*p) >= u'a' && Lower(*p) <= u'f') || *p == u':' || *p == u'.') ++p;
    // The loop above checks characters, not the layout of the address; at least one must stand
    // between the brackets, so "[]:80" is turned down.
    if (*p != u']' || p == url + 1) return false;
    ++p;
  } else {
    while (HostChar(*p)) ++p;
    if (p == url) return false;
  }
  if (*p != u':') return false;
  ++p;
  std::uint32_t port = 0;
  const char16_t* digits = p;
  for (; *p >= u'0' && *p <= u'9'; ++p) {
    port = port * 10 + std::uint32_t(*p - u'0');
    // Checked after each digit, so port is at most 65535 before a step and 655359 after it, and a
    // long run of digits cannot wrap round to a valid port.
    if (port > kPortMax) return false;
  }
  if (p == digits || port == 0) return false;
  // The port must end the text or be followed by a path, query or fragment: "host:80/a" passes,
  // "host:80a" does not.
  return *p == 0 || *p == u'/' || *p == u'?' || *p == u'#';
}

}  // namespace

HWND SoftKey_CreateBar(HWND window, std::uint32_t menuBarId) {
  SHMENUBARINFO info;
  info.hwndParent = window;
  info.dwFlags = SHCMBF_HMENU;
  info.nToolBarId = menuBarId;
  info.hInstRes = App_GetResourceModule();
  return SHCreateMenuBar(&info) ? info.hwndMB : nullptr;
}

// The old bar is destroyed first so that the window does not carry two; if the new one cannot be
// made, the window is left with none and the result is null. The Back key override is set on the
// bar, not the window, so each new bar needs it again.
HWND SoftKey_ReplaceBar(HWND window, std::uint32_t menuBarId, std::int32_t overrideBack) {
  if (HWND old = SHFindMenuBar(window)) DestroyWindow(old);
  HWND bar = SoftKey_CreateBar(window, menuBarId);
  if (bar && overrideBack) SendMessage(bar, SHCMBM_OVERRIDEKEY, VK_TBACK, kBackKeyOverride);
  return bar;
}

// A command may sit both on the bar and in the bar's menu, so the text goes to both. Without
// TBIF_BYINDEX the button is found by commandId.
void SoftKey_SetButtonText(HWND window, const char16_t* text, std::uint32_t commandId) {
  HWND bar = SHFindMenuBar(window);
  if (!bar || !text) return;
  TBBUTTONINFO info;
  info.dwMask = TBIF_TEXT;
  info.pszText = const_cast<char16_t*>(text);
  SendMessage(bar, TB_SETBUTTONINFO, commandId, reinterpret_cast<LPARAM>(&info));
  auto menu = reinterpret_cast<HMENU>(SendMessage(bar, SHCMBM_GETMENU, 0, 0));
  // An id that is on the bar alone has no menu item to change. ModifyMenu takes commandId twice,
  // to find the item and as the id it keeps.
  if (GetMenuState(menu, commandId, MF_BYCOMMAND) != kMenuNoItem)
    ModifyMenu(menu, commandId, MF_BYCOMMAND | MF_STRING, commandId, text);
}

// With byMenu set, the item oldId is deleted from the button's popup before the new one goes in,
// so position counts the items left after the deletion. Otherwise the button itself gets newId and
// text, and oldId and position are not used.
void SoftKey_SetItem(HWND bar, std::int32_t buttonIndex, std::int32_t byMenu, std::uint32_t oldId,
                     std::uint32_t position, std::uint32_t newId, const char16_t* text) {
  if (byMenu) {
    HMENU popup = ButtonPopup(bar, buttonIndex);
    if (!popup) return;
    DeleteMenu(popup, oldId, MF_BYCOMMAND);
    InsertMenu(popup, position, MF_BYPOSITION | MF_STRING, newId, text);
    return;
  }
  TBBUTTONINFO info;
  info.dwMask = TBIF_COMMAND | TBIF_TEXT | TBIF_BYINDEX;
  info.idCommand = std::int32_t(newId);
  info.pszText = const_cast<char16_t*>(text ? text : u"");
  SendMessage(bar, TB_SETBUTTONINFO, WPARAM(buttonIndex), reinterpret_cast<LPARAM>(&info));
}

// Without byMenu, id is ignored: the command comes from the button at buttonIndex.
void SoftKey_EnableItem(HWND bar, std::int32_t buttonIndex, std::int32_t byMenu, std::uint32_t id, std::int32_t enable) {
  if (byMenu) {
    EnableMenuItem(ButtonPopup(bar, buttonIndex), id, MF_BYCOMMAND | (enable ? MF_ENABLED : MF_GRAYED));
    return;
  }
  SoftKey_EnableButton(bar, ButtonCommand(bar, buttonIndex), enable);
}

// Just the value 1 enables the button; other nonzero values give the indeterminate state, as 0
// does. The menu branch of SoftKey_EnableItem takes any nonzero value as enabled, so pass 1 to get
// the same from both.
LRESULT SoftKey_EnableButton(HWND bar, std::uint32_t commandId, std::int32_t enable) {
  return SendMessage(bar, TB_SETSTATE, commandId, enable == 1 ? TBSTATE_ENABLED : TBSTATE_INDETERMINATE);
}

HWND Dlg_InitFullScreen(HWND dialog) {
  SHINITDLGINFO info{SHIDIM_FLAGS, dialog, SHIDIF_SIZEDLGFULLSCREEN};
  return SHInitDialog(&info) ? dialog : nullptr;
}

// The class name must match in full, whatever its case, so a class that merely contains "Edit"
// gives 0, as does a failed lookup.
std::int32_t Ctl_IsEdit(HWND window) {
  char16_t name[16] = {};
  if (GetClassName(window, name, 15) <= 0) return 0;
  return EqualsNoCase(name, u"Edit") ? 1 : 0;
}

std::int32_t Sound_IsSilentProfile() {
  HKEY key = nullptr;
  if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, u"\\System\\State", 0, KEY_READ, &key) != 0) return 0;
  char16_t value[16] = {};  // 32 bytes
  // One unit is held back: the query may fill 30 of the 32 bytes, and the zeroed last unit ends
  // the string even if the stored value has no terminator.
  std::uint32_t size = sizeof value - sizeof(char16_t), type = 0;
  std::int32_t rc = RegQueryValueEx(key, u"Profile", nullptr, &type, reinterpret_cast<std::uint8_t*>(value), &size);
  RegCloseKey(key);
  return rc == 0 && type == REG_SZ && std::u16string(value) == u"Silent" ? 1 : 0;
}

// The negative height asks for a character height, not a cell height. The division is in integers:
// at 96 dpi, 11 * 96 / 72 gives 14, so lfHeight is -14. The caller owns the font and must delete
// it.
HFONT Dlg_CreateShellFont() {
  LOGFONT lf{};
  lf.lfHeight = -(11 * Dpi(LOGPIXELSY) / 72);
  lf.lfWeight = 600;
  return CreateFontIndirect(&lf);
}

HFONT Dlg_CreateUnderlinedFont() {
  HDC dc = CreateCompatibleDC(nullptr);
  // The stock font is selected just to read its face and metrics; the previous font goes back
  // before the DC is deleted.
  HGDIOBJ old = SelectObject(dc, GetStockObject(SYSTEM_FONT));
  TEXTMETRIC tm{};
  GetTextMetrics(dc, &tm);
  LOGFONT lf{};
  GetTextFace(dc, LF_FACESIZE, lf.lfFaceName);
  SelectObject(dc, old);
  DeleteDC(dc);
  // Cell height less internal leading is the character height: a cell of 16 with a leading of 3
  // gives -13.
  lf.lfHeight = -(tm.tmHeight - tm.tmInternalLeading);
  lf.lfWeight = tm.tmWeight;
  lf.lfCharSet = tm.tmCharSet;
  lf.lfPitchAndFamily = tm.tmPitchAndFamily;
  lf.lfUnderline = 1;
  return CreateFontIndirect(&lf);
}

// A value is unchanged at 96 dpi. The cast drops the fraction: 5 at 120 dpi is 6.25 and returns 6.
std::int32_t Ui_ScaleX(std::int32_t value) {
  return std::int32_t(float(value) * float(Dpi(LOGPIXELSX)) / 96.0f);
}
std::int32_t Ui_ScaleY(std::int32_t value) {
  return std::int32_t(float(value) * float(Dpi(LOGPIXELSY)) / 96.0f);
}

std::int32_t Text_IsValidFileName(const char16_t* text) {
  if (!text) return 0;
  for (const char16_t* p = text; *p; ++p)
    for (char16_t bad : std::u16string_view(u"|?*:/<>\""))
      if (*p == bad) return 0;
  return 1;
}

void Text_TrimLeadingSpace(char16_t* text) {
  if (!text) return;
  std::size_t skip = 0;
  while (text[skip] == u' ' || (text[skip] >= u'\t' && text[skip] <= u'\r')) ++skip;
  // Source and target overlap, hence memmove. The extra unit carries the terminator along.
  if (skip) std::memmove(text, text + skip, (Units(text + skip) + 1) * sizeof(char16_t));
}

std::int32_t Text_NormalizeIPv4(char* text) {
  if (!text) return 0;
  unsigned value[4] = {};
  int parts = 0, digits = 0;
  for (const char* p = text;; ++p) {
    if (*p == 0) {
      ++parts;
      break;
    }
    if (*p == '.') {
      if (++parts == 4) return 0;  // a fifth part
      digits = 0;
      continue;
    }
    if (*p < '0' || *p > '9' || ++digits > 3) return 0;
    value[parts] = value[parts] * 10 + unsigned(*p - '0');
    if (value[parts] > 255) return 0;
  }
  if (parts != 4 || value[0] == 0) return 0;
  char* w = text;  // the normal form is never longer than the text it replaces
  for (int i = 0; i < 4; ++i) {
    if (i) *w++ = '.';
    if (value[i] >= 100) *w++ = char('0' + value[i] / 100);
    // Testing the whole value rather than its tens digit keeps an inner zero: 105 gives 1, then 10
    // % 10 = 0, then 5.
    if (value[i] >= 10) *w++ = char('0' + value[i] / 10 % 10);
    *w++ = char('0' + value[i] % 10);
  }
  *w = 0;
  return 1;
}

std::int32_t Url_IsAcceptable(const char16_t* url) {
  if (!url) return 0;
  bool colon = false;
  for (const char16_t* p = url; *p; ++p) colon |= *p == u':';
  if (!colon || StartsWithHostAndPort(url)) return 1;
  // A scheme with nothing after it is refused here, before the prefix test below, which would let
  // it through.
  for (const char16_t* bare : {u"http://", u"https://", u"file://"})
    if (EqualsNoCase(url, bare)) return 0;
  if (StartsWithNoCase(url, u"http://") || StartsWithNoCase(url, u"https:/") || StartsWithNoCase(url, u"file://"))
    return 1;
  return 0;
}

// On success the caller owns *out and must release it with delete[]. On failure *out is null; a
// refused URL also shows a message box, while a failed allocation of the result returns 0 without
// one.
std::int32_t Url_Normalize(const char16_t* url, char16_t** out) {
  if (!out) return 0;
  *out = nullptr;
  if (!Url_IsAcceptable(url)) {
    char16_t text[256], caption[64];
    AppModule res = App_GetResourceModule();
    LoadString(res, IDS_URL_NOT_ACCEPTED, text, 256);
    LoadString(res, IDS_URL_NOT_ACCEPTED_CAPTION, caption, 64);
    MessageBox(nullptr, text, caption, MB_ICONEXCLAMATION);
    return 0;
  }
  const bool schemed =
      StartsWithNoCase(url, u"http://") || StartsWithNoCase(url, u"https://") || StartsWithNoCase(url, u"file://");
  const std::u16string copy = schemed ? std::u16string(url) : u"http://" + std::u16string(url);
  auto* p = new (std::nothrow) char16_t[copy.size() + 1];
  if (!p) return 0;
  std::copy(copy.begin(), copy.end(), p);
  p[copy.size()] = 0;
  *out = p;
  return 1;
}

void Dlg_RefocusItem(HWND dialog, HWND control) {
  // Focus steps back to the previous tab stop, and the Down key is posted, not sent, so it is
  // handled after the focus change and the current message.
  HWND before = GetNextDlgTabItem(dialog, control, true);
  if (!before) return;
  SetFocus(before);
  // Addressed to the dialog itself, so the item before cannot claim the key as its own move.
  PostMessage(dialog, WM_KEYDOWN, VK_DOWN, 1);
}

// The high word of lParam holds the key and the low word its modifiers. The dialog ends on release
// of the key, and just when focus is outside an edit control; presses, and releases inside one, go
// on to the focused window.
void Dlg_OnBackKey(HWND dialog, WPARAM wParam, LPARAM lParam) {
  if (((lParam >> 16) & 0xFFFF) != VK_TBACK) return;
  if ((lParam & MOD_KEYUP) && !Ctl_IsEdit(GetFocus())) {
    EndDialog(dialog, 1);
    return;
  }
  SHSendBackToFocusWindow(WM_HOTKEY, wParam, lParam);
}

void Dlg_TellTrayDialogOpens() {
  HWND tray = FindWindow(u"Tray", nullptr);
  // The window class is tried first, then the title. With neither found, nothing is sent.
  if (!tray) tray = FindWindow(nullptr, u"Tray");
  if (tray) SendMessage(tray, kTrayMessage, kTrayDialogOpens, 0);
}
