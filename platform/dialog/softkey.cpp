// The soft-key bar, the title strip and the keys they take before any window sees them.
#include <algorithm>
#include <map>
#include <mutex>
#include <vector>

#include "window/core_internal.h"
#include "dialog_internal.h"
#include "plat/controls.h"
#include "plat/dialog.h"
#include "plat/font.h"
#include "plat/thread.h"
#include "plat/screen.h"
#include "plat/softkey.h"

namespace plat {
namespace {

// Draws a two-button bar at the bottom of the screen and a title strip at the top, and handles the
// keys that work them. SoftKeyFilter is installed during static initialisation and looks up the
// bar that belongs to the key's top-level window. F1 and F2 go to Press, which sends the button's
// command to the bar's owner, after running its popup if it has one. The back key goes to an
// override, an edit field, a dialog or the window order, in that sequence. Each bar's state hangs
// on its window and dies with it, while the strip is a single handle behind a mutex. The scaling,
// font and fill helpers at the end also serve the popup menus.
constexpr char16_t kBarClass[] = u"KivoSoftKeyBar";
constexpr char16_t kStripClass[] = u"KivoTitleStrip";
// Painting, Press and the key filter take index 0 as left and 1 as right, so this cannot be raised
// on its own.
constexpr std::size_t kButtons = 2;
// Room kept on the right of the title strip for the notification icons.
constexpr std::int32_t kNotifyRoom = 40;

struct Button {
  bool used = false;
  std::uint32_t command = 0;
  std::u16string text;
  std::uint8_t state = TBSTATE_ENABLED;
  HMENU popup = nullptr;  // owned by the bar's menu
};

// Hangs on the bar window's GWL_USERDATA and is freed in WM_NCDESTROY.
struct BarState {
  HWND owner = nullptr;
  Button buttons[kButtons];
  HMENU menu = nullptr;  // item i is button i (a command or its popup)
  std::map<std::uint32_t, std::uint32_t> overrides;  // key -> mask << 16 | value
};

// The class is checked before the cast because other windows keep other data in GWL_USERDATA. Null
// also comes back for a bar whose state is not attached yet.
BarState* BarOf(HWND bar) {
  Window* w = LiveWindow(bar);
  if (!w || !SameClassName(w->className, kBarClass)) return nullptr;
  return reinterpret_cast<BarState*>(GetWindowLongPtr(bar, GWL_USERDATA));
}

// Decides both the text colour and whether Press does anything, so a greyed button cannot fire.
bool Usable(const Button& b) {
  return b.used && (b.state & TBSTATE_ENABLED) && !(b.state & (TBSTATE_INDETERMINATE | TBSTATE_HIDDEN));
}

void PaintBar(HWND hwnd, BarState* s) {
  PaintStruct ps;
  HDC dc = static_cast<HDC>(BeginPaint(hwnd, &ps));
  if (dc) {
    Rect rc;
    GetClientRect(hwnd, &rc);
    dlg::FillColour(dc, rc, dlg::kStripColour);
    HGDIOBJ old = SelectObject(dc, dlg::UiFont());
    SetBkMode(dc, TRANSPARENT);
    const std::int32_t pad = dlg::Scale(6);
    for (std::size_t i = 0; i < kButtons; ++i) {
      const Button& b = s->buttons[i];
      if (!b.used || (b.state & TBSTATE_HIDDEN)) continue;
      SetTextColor(dc, Usable(b) ? RGB(255, 255, 255) : RGB(128, 128, 128));
      // Each text gets one half and is aligned to the outer edge: at width 240 with pad 6, the
      // left one has 6 to 120 and the right one 120 to 234.
      Rect half{i == 0 ? pad : rc.right / 2, 0, i == 0 ? rc.right / 2 : rc.right - pad, rc.bottom};
      DrawText(dc, b.text.c_str(), int(b.text.size()), &half, (i == 0 ? DT_LEFT : DT_RIGHT) | DT_VCENTER | DT_SINGLELINE);
    }
    Rect line{rc.right / 2, dlg::Scale(4), rc.right / 2 + 1, rc.bottom - dlg::Scale(4)};
    dlg::FillColour(dc, line, RGB(96, 128, 160));
    SelectObject(dc, old);
  }
  EndPaint(hwnd, &ps);
}

// The button with that command id (or at that index with TBIF_BYINDEX), null without one.
Button* FindButton(BarState* s, WPARAM which, bool byIndex) {
  // The range is tested before the array is read. Unused buttons are not found either way, so
  // their command 0 cannot match; when both buttons share a command, the left one is found.
  if (byIndex) return which < kButtons && s->buttons[which].used ? &s->buttons[which] : nullptr;
  for (Button& b : s->buttons)
    if (b.used && b.command == std::uint32_t(which)) return &b;
  return nullptr;
}

void Press(HWND bar, BarState* s, std::size_t index) {
  if (index >= kButtons || !Usable(s->buttons[index])) return;
  const Button& b = s->buttons[index];
  // The owner and command are copied because TrackPopupMenu runs a message loop in which the bar,
  // and s and b with it, may be destroyed. Nothing after that call reads them.
  HWND owner = s->owner;
  std::uint32_t command = b.command;
  if (b.popup) {
    Rect anchor;
    GetWindowRect(bar, &anchor);
    if (index == 1) anchor.left = anchor.right;  // the popup keeps to the right edge
    command = TrackPopupMenu(b.popup, owner, anchor);
    // The popup was closed without a choice, so the owner hears nothing.
    if (!command) return;
  }
  // The command runs now, not behind the keys already queued: a dialog it opens has the focus
  // before they are taken, so the letters typed right after the soft key reach its field.
  SendMessage(owner, WM_COMMAND, MakeCommand(command, 0), 0);
}

LRESULT BarProc(HWND hwnd, std::uint32_t message, WPARAM wParam, LPARAM lParam) {
  BarState* s = reinterpret_cast<BarState*>(GetWindowLongPtr(hwnd, GWL_USERDATA));
  if (!s) return DefWindowProc(hwnd, message, wParam, lParam);
  switch (message) {
    case WM_PAINT:
      PaintBar(hwnd, s);
      return 0;
    case WM_ERASEBKGND:
      return 1;
    case WM_NCDESTROY:
      // Frees the popups of both buttons too, since they are attached to this menu. Clearing the
      // user data afterwards makes BarOf answer null for the window.
      DestroyMenu(s->menu);
      delete s;
      SetWindowLongPtr(hwnd, GWL_USERDATA, 0);
      return 0;
    case TB_SETSTATE: {
      Button* b = FindButton(s, wParam, false);
      if (!b) return 0;
      // Replaces the whole state, so a caller that wants to change one bit has to read the others
      // with TB_GETSTATE first.
      b->state = std::uint8_t(lParam);
      InvalidateRect(hwnd, nullptr, false);
      return 1;
    }
    case TB_GETSTATE: {
      Button* b = FindButton(s, wParam, false);
      return b ? b->state : -1;
    }
    case TB_BUTTONCOUNT:
      return std::count_if(std::begin(s->buttons), std::end(s->buttons), [](const Button& b) { return b.used; });
    case TB_GETBUTTONINFO:
    case TB_SETBUTTONINFO: {
      auto* info = reinterpret_cast<TBBUTTONINFO*>(lParam);
      // The size is checked before any other field is trusted to be there.
      if (!info || info->cbSize != sizeof(TBBUTTONINFO)) return -1;
      const bool byIndex = (info->dwMask & TBIF_BYINDEX) != 0;
      Button* b = FindButton(s, wParam, byIndex);
      if (!b) return -1;
      // The button's place in the array is also its position in the bar's menu, so it serves as
      // the answer to a get and as the item to modify in a set.
      const std::int32_t index = std::int32_t(b - s->buttons);
      if (message == TB_GETBUTTONINFO) {
        if (info->dwMask & TBIF_COMMAND) info->idCommand = std::int32_t(b->command);
        if (info->dwMask & TBIF_STATE) info->fsState = b->state;
        if ((info->dwMask & TBIF_TEXT) && info->pszText && info->cchText > 0) {
          // cchText counts the terminator, so a longer text is cut to cchText - 1 characters.
          std::size_t n = std::min(b->text.size(), std::size_t(info->cchText - 1));
          std::copy_n(b->text.data(), n, info->pszText);
          info->pszText[n] = 0;
        }
        return index;
      }
      if (info->dwMask & TBIF_COMMAND) {
        b->command = std::uint32_t(info->idCommand);
        // A popup button is left alone here: rewriting its menu item as a plain string would make
        // ModifyMenu destroy the popup that b->popup still names.
        if (!b->popup)
          ModifyMenu(s->menu, std::uint32_t(index), MF_BYPOSITION | MF_STRING, b->command, b->text.c_str());
      }
      if (info->dwMask & TBIF_STATE) b->state = info->fsState;
      if (info->dwMask & TBIF_TEXT) b->text = info->pszText ? info->pszText : u"";
      InvalidateRect(hwnd, nullptr, false);
      return 1;
    }
    case SHCMBM_GETSUBMENU: {
      // This message carries the command in lParam, unlike the button messages above, which use
      // wParam.
      Button* b = FindButton(s, WPARAM(lParam), false);
      return b ? reinterpret_cast<LRESULT>(b->popup) : 0;
    }
    case SHCMBM_GETMENU:
      return reinterpret_cast<LRESULT>(s->menu);
    case SHCMBM_OVERRIDEKEY:
      // The high half of lParam says which bits are being set and the low half gives their values.
      // An empty mask removes the override; anything else replaces the earlier one for that key.
      if ((lParam >> 16) == 0)
        s->overrides.erase(std::uint32_t(wParam));
      else
        s->overrides[std::uint32_t(wParam)] = std::uint32_t(lParam);
      return 1;
    case SKBM_PRESS:
      Press(hwnd, s, std::size_t(wParam));
      return 0;
    default:
      return DefWindowProc(hwnd, message, wParam, lParam);
  }
}

LRESULT StripProc(HWND hwnd, std::uint32_t message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_ERASEBKGND) return 1;
  if (message != WM_PAINT) return DefWindowProc(hwnd, message, wParam, lParam);
  PaintStruct ps;
  HDC dc = static_cast<HDC>(BeginPaint(hwnd, &ps));
  if (dc) {
    Rect rc;
    GetClientRect(hwnd, &rc);
    dlg::FillColour(dc, rc, dlg::kStripColour);
    // The title is read from the foreground window at each paint and not stored, so a change needs
    // no more than a repaint.
    std::u16string title = GetWindowTextString(GetForegroundWindow());
    HGDIOBJ old = SelectObject(dc, dlg::UiFont());
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, RGB(255, 255, 255));
    // At 96 dpi and width 240 the title gets 4 to 200, which leaves the last 40 for the icons.
    Rect tr{dlg::Scale(4), 0, rc.right - dlg::Scale(kNotifyRoom), rc.bottom};
    DrawText(dc, title.c_str(), int(title.size()), &tr, DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
    SelectObject(dc, old);
  }
  EndPaint(hwnd, &ps);
  return 0;
}

void RegisterClasses() {
  static std::once_flag once;
  std::call_once(once, [] {
    WindowClass wc;
    wc.proc = BarProc;
    wc.className = kBarClass;
    RegisterClass(wc);
    // The same structure is used for both classes; just the procedure and the name differ.
    wc.proc = StripProc;
    wc.className = kStripClass;
    RegisterClass(wc);
  });
}

// Guards the handle below, which any thread may ask for. It is not recursive, so GetTitleStrip
// must not be called while it is held.
std::mutex gStripMutex;
HWND gStrip = nullptr;

}  // namespace

std::int32_t SoftKeyBarHeight() { return dlg::Scale(26); }
std::int32_t TitleStripHeight() { return dlg::Scale(20); }

HWND SHFindMenuBar(HWND owner) {
  if (!LiveWindow(owner)) return nullptr;
  // Bars are top-level windows: a child owner (a modeless dialog inside a frame) finds its bar
  // among the windows beside its top-level window.
  for (HWND w = GetWindow(dlg::TopLevelOf(owner), GW_HWNDFIRST); w; w = GetWindow(w, GW_HWNDNEXT)) {
    // The owner must match exactly: a bar made for the frame is not returned for a dialog inside
    // it.
    BarState* s = BarOf(w);
    if (s && s->owner == owner) return w;
  }
  return nullptr;
}

// The owner has to be a live window of the calling thread. A null text leaves that button unused.
// The bar takes over the popups once they are attached to its menu: if the window cannot be
// created they are destroyed with that menu, but if the owner is refused they stay with the
// caller.
HWND SoftKeyBarCreate(HWND owner, const SoftKeyButton& left, const SoftKeyButton& right) {
  Window* o = LiveWindow(owner);
  if (!o || o->thread != GetCurrentThreadId()) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  RegisterClasses();
  // An owner has one bar at a time; destroying the old one also frees its menu and popups.
  if (HWND old = SHFindMenuBar(owner)) DestroyWindow(old);
  auto* s = new BarState;
  s->owner = owner;
  s->menu = CreateMenu();
  const SoftKeyButton* given[kButtons] = {&left, &right};
  for (std::size_t i = 0; i < kButtons; ++i) {
    Button& b = s->buttons[i];
    b.used = given[i]->text != nullptr;
    b.command = given[i]->command;
    b.text = given[i]->text ? given[i]->text : u"";
    b.popup = given[i]->popup;
    // An unused button gets an empty item as well, so that item i stays button i.
    if (b.popup)
      AppendMenu(s->menu, MF_POPUP, reinterpret_cast<std::uintptr_t>(b.popup), b.text.c_str());
    else
      AppendMenu(s->menu, MF_STRING, b.command, b.text.c_str());
  }
  const std::int32_t h = SoftKeyBarHeight();
  HWND bar = CreateWindowEx(0, kBarClass, u"", WS_VISIBLE, 0, dlg::ScreenHeight() - h, dlg::ScreenWidth(), h, owner, 0,
                            nullptr, nullptr);
  if (!bar) {
    DestroyMenu(s->menu);
    delete s;
    return nullptr;
  }
  // Messages sent during creation saw no state and got the default handling, so the bar is
  // invalidated once the state is in place.
  SetWindowLongPtr(bar, GWL_USERDATA, reinterpret_cast<std::intptr_t>(s));
  InvalidateRect(bar, nullptr, true);
  return bar;
}

namespace {

// Builds inner popups first and hands each to its parent, so destroying the returned menu frees
// the whole tree. Of the resource flags, just the kind and the grey bit are carried over.
HMENU BuildPopup(const std::vector<ResMenuItem>& items) {
  HMENU m = CreatePopupMenu();
  for (const ResMenuItem& it : items) {
    if (it.flags & MF_SEPARATOR) {
      AppendMenu(m, MF_SEPARATOR, 0, nullptr);
    } else if (it.flags & MF_POPUP) {
      AppendMenu(m, MF_POPUP | (it.flags & MF_GRAYED), reinterpret_cast<std::uintptr_t>(BuildPopup(it.items)),
                 it.text.c_str());
    } else {
      AppendMenu(m, MF_STRING | (it.flags & MF_GRAYED), it.id, it.text.c_str());
    }
  }
  return m;
}

}  // namespace

bool SHCreateMenuBar(SHMENUBARINFO* info) {
  if (!info || info->cbSize != sizeof(SHMENUBARINFO)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  // Cleared early so that the failures below leave no old handle for the caller to use.
  info->hwndMB = nullptr;
  std::vector<ResMenuItem> buttons;
  if (!(info->dwFlags & SHCMBF_EMPTYBAR)) {
    std::vector<std::uint8_t> bytes;
    // The id is cast to 16 bits in the next line; without this test 0x10001 would load resource 1.
    if (info->nToolBarId > 0xFFFF ||
        !LoadResourceBytes(info->hInstRes, RT_MENUBAR, std::uint16_t(info->nToolBarId), &bytes) ||
        !ResParseMenuBar(bytes.data(), bytes.size(), &buttons)) {
      SetLastError(ERROR_FILE_NOT_FOUND);
      return false;
    }
  }
  SoftKeyButton given[kButtons];
  // Buttons past the second are ignored. The text pointers lead into the buttons vector, which is
  // enough because SoftKeyBarCreate copies the strings.
  for (std::size_t i = 0; i < buttons.size() && i < kButtons; ++i) {
    given[i].command = buttons[i].id;
    given[i].text = buttons[i].text.c_str();
    if (buttons[i].flags & MF_POPUP) given[i].popup = BuildPopup(buttons[i].items);
  }
  HWND bar = SoftKeyBarCreate(info->hwndParent, given[0], given[1]);
  if (!bar) {
    // If the owner was refused, this frees the popups. If the window failed, they already went
    // with the bar's menu and DestroyMenu just finds them no longer live.
    for (SoftKeyButton& b : given) DestroyMenu(b.popup);
    return false;
  }
  // Greyed buttons get this state without TBSTATE_ENABLED, so Usable turns them down until a later
  // TB_SETSTATE or TB_SETBUTTONINFO.
  if (BarState* s = BarOf(bar))
    for (std::size_t i = 0; i < buttons.size() && i < kButtons; ++i)
      if (buttons[i].flags & MF_GRAYED) s->buttons[i].state = TBSTATE_INDETERMINATE;
  if (info->dwFlags & SHCMBF_HIDDEN) ShowWindow(bar, SW_HIDE);
  info->hwndMB = bar;
  return true;
}

// Takes the WM_HOTKEY that SoftKeyFilter posts for an overridden back key and turns it into
// Backspace for the focus window, so an owner that asked for the key can pass it on.
void SHSendBackToFocusWindow(std::uint32_t message, WPARAM, LPARAM lParam) {
  if (message != WM_HOTKEY || std::uint32_t((lParam >> 16) & 0xFFFF) != VK_TBACK) return;
  HWND focus = GetFocus();
  if (!focus) return;
  if (lParam & MOD_KEYUP) {
    // In a key message bit 30 says the key was down before and bit 31 that it is being released;
    // the low 1 is the repeat count. A repeated press below sets bit 30 alone.
    SendMessage(focus, WM_KEYUP, VK_BACK, static_cast<LPARAM>(0xC0000001u));
    return;
  }
  const LPARAM press = (lParam & MOD_KEYREPEAT) ? static_cast<LPARAM>(0x40000001u) : 1;
  SendMessage(focus, WM_KEYDOWN, VK_BACK, press);
  // Sent by hand because a key sent straight to the window does not pass through TranslateMessage,
  // which would otherwise make the character.
  SendMessage(focus, WM_CHAR, VK_BACK, press);
}

HWND GetTitleStrip() {
  std::lock_guard<std::mutex> g(gStripMutex);
  return IsWindow(gStrip) ? gStrip : nullptr;
}

namespace dlg {

// Cached per dpi, so after a change of resolution new paints get a new font while handles already
// given out stay valid. Callers share the font and must not delete it.
HFONT UiFont() {
  static std::mutex m;
  static auto& fonts = *new std::map<std::int32_t, HFONT>;  // never destroyed: the fonts live as long as the process
  std::lock_guard<std::mutex> g(m);
  const std::int32_t dpi = ScreenGetDpi();
  if (auto it = fonts.find(dpi); it != fonts.end()) return it->second;
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, GetStockObject(SYSTEM_FONT));
  TEXTMETRIC tm{};
  GetTextMetrics(dc, &tm);
  SelectObject(dc, old);
  DeleteDC(dc);
  LOGFONT lf{};
  // A negative height asks for the character height without the internal leading. A system font of
  // 16 with leading 3 gives -13 at 96 dpi and -26 at 192.
  lf.lfHeight = -Scale(tm.tmHeight - tm.tmInternalLeading);
  lf.lfWeight = FW_NORMAL;
  HFONT f = CreateFontIndirect(&lf);
  if (!f) f = static_cast<HFONT>(GetStockObject(SYSTEM_FONT));
  // The stock fallback is stored too, so a failed creation is not tried again for that dpi.
  fonts[dpi] = f;
  return f;
}

std::int32_t ScreenWidth() { return ScreenGetSize().cx; }
std::int32_t ScreenHeight() { return ScreenGetSize().cy; }

// Sizes are written for 96 dpi and the fraction is cut off: 26 at 120 dpi is 32.5 and gives 32.
std::int32_t Scale(std::int32_t value) {
  return static_cast<std::int32_t>(static_cast<float>(value) * static_cast<float>(ScreenGetDpi()) / 96.0f);
}

void FillColour(HDC dc, const Rect& r, COLORREF colour) {
  HBRUSH b = CreateSolidBrush(colour);
  FillRect(dc, &r, b);
  DeleteObject(b);
}

// Draws four strips one pixel thick, inside r. FillRect leaves out the right and bottom edges,
// hence the - 1 on those sides.
void FrameColour(HDC dc, const Rect& r, COLORREF colour) {
  FillColour(dc, {r.left, r.top, r.right, r.top + 1}, colour);
  FillColour(dc, {r.left, r.bottom - 1, r.right, r.bottom}, colour);
  FillColour(dc, {r.left, r.top, r.left + 1, r.bottom}, colour);
  FillColour(dc, {r.right - 1, r.top, r.right, r.bottom}, colour);
}

// The window whose bar the soft keys press: the climb goes through child windows only, since
// GetParent of a dialog or box answers its owner, whose bar is not the one on screen.
HWND TopLevelOf(HWND hwnd) {
  HWND top = hwnd;
  while (std::uint32_t(GetWindowLongPtr(top, GWL_STYLE)) & WS_CHILD) {
    HWND p = GetParent(top);
    if (!p) break;
    top = p;
  }
  return top;
}

bool IsEditWindow(HWND hwnd) {
  char16_t name[16] = {};
  GetClassName(hwnd, name, 15);
  return SameClassName(u"Edit", name);
}

// For a bar the result looks like " left=101:Menu(popup) right=-", where - is an unused button and
// characters outside printable ASCII become ?. Other windows go to DescribePopup, which answers an
// empty string unless it is given a menu popup.
std::string DescribeSpecial(HWND hwnd) {
  BarState* s = BarOf(hwnd);
  if (!s) return DescribePopup(hwnd);
  std::string out;
  for (std::size_t i = 0; i < kButtons; ++i) {
    const Button& b = s->buttons[i];
    out += i == 0 ? " left=" : " right=";
    if (!b.used) {
      out += "-";
      continue;
    }
    out += std::to_string(b.command) + ":";
    for (char16_t c : b.text) out.push_back(c < 0x7F && c >= 0x20 ? char(c) : '?');
    out += Usable(b) ? "" : "(grey)";
    if (b.popup) out += "(popup)";
  }
  return out;
}

void TitleStripChanged() {
  HWND strip = GetTitleStrip();
  // A call from a thread other than the strip's own changes nothing.
  if (strip && GetWindowThreadId(strip) == GetCurrentThreadId()) InvalidateRect(strip, nullptr, true);
}

// Makes the title strip for the calling thread when no live one exists.
HWND EnsureTitleStrip() {
  RegisterClasses();
  {
    // The lock ends with this block, before the window is created: if creation led back to
    // GetTitleStrip on this thread with the lock held, it would deadlock.
    std::lock_guard<std::mutex> g(gStripMutex);
    if (IsWindow(gStrip)) {
      // The strip's own thread refits it to the current screen size and dpi and raises it; other
      // threads just get the handle.
      if (GetWindowThreadId(gStrip) == GetCurrentThreadId()) {
        MoveWindow(gStrip, 0, 0, ScreenWidth(), TitleStripHeight(), true);
        BringWindowToTop(gStrip);
      }
      return gStrip;
    }
  }
  HWND strip = CreateWindowEx(0, kStripClass, u"", WS_VISIBLE, 0, 0, dlg::ScreenWidth(), TitleStripHeight(), nullptr, 0,
                              nullptr, nullptr);
  std::lock_guard<std::mutex> g(gStripMutex);
  gStrip = strip;
  return strip;
}

// True means that the key is used up, false that it goes on to its window.
bool SoftKeyFilter(const Msg& msg) {
  if (msg.message != WM_KEYDOWN && msg.message != WM_KEYUP) return false;
  NoteKeyPress(msg);
  if (IsStrayKeyRelease(msg)) return true;
  const std::uint32_t vk = std::uint32_t(msg.wParam);
  if (vk != VK_F1 && vk != VK_F2 && vk != VK_TBACK) return false;
  const bool down = msg.message == WM_KEYDOWN;
  HWND top = TopLevelOf(msg.hwnd);
  // The key may be aimed at the bar itself, in which case there is no owner to search by.
  HWND bar = BarOf(top) ? top : SHFindMenuBar(top);
  BarState* s = bar ? BarOf(bar) : nullptr;
  if (vk != VK_TBACK) {
    if (!s) return false;
    // The release is taken as well but does nothing, so the window does not see half a key stroke.
    if (down) Press(bar, s, vk == VK_F1 ? 0 : 1);
    return true;
  }
  if (s) {
    auto it = s->overrides.find(vk);
    // Both halves must have the bit: the mask shows that the owner set it, the value that it was
    // switched on.
    if (it != s->overrides.end() && (it->second & (SHMBOF_NOTIFY << 16)) && (it->second & SHMBOF_NOTIFY)) {
      // Bit 30 is set when the key was already down, which marks an automatic repeat.
      const bool repeat = down && (msg.lParam & (LPARAM(1) << 30));
      PostMessage(s->owner, WM_HOTKEY, 0,
                  static_cast<LPARAM>((vk << 16) | (down ? (repeat ? MOD_KEYREPEAT : 0) : MOD_KEYUP)));
      return true;
    }
  }
  const bool dialog = DialogOf(top) != nullptr;
  // With neither a bar nor a dialog the back key is an ordinary key for the window.
  if (!s && !dialog) return false;
  if (IsEditWindow(msg.hwnd)) {
    // In an edit field the key deletes a character instead of closing the dialog, so this has to
    // come before the cancel below.
    if (down) SendMessage(msg.hwnd, WM_CHAR, VK_BACK, msg.lParam);
    return true;
  }
  if (!down) return true;
  // With a bar this is its owner, which also gives the right window when the key was aimed at the
  // bar.
  HWND target = s ? s->owner : top;
  if (DialogOf(target))
    PostMessage(target, WM_COMMAND, MakeCommand(std::uint32_t(IDCANCEL), 0), 0);
  else
    SetWindowPos(target, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  return true;
}

}  // namespace dlg

namespace {
// The comma expression makes the call part of static initialisation; the constant itself is just
// there to hold it.
const bool gKeyFilterInstalled = (SetKeyFilter(dlg::SoftKeyFilter), true);
}  // namespace

}  // namespace plat
