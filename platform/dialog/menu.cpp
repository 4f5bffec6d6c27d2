// Menus and the popup window with its own key loop.
#include "plat/menu.h"

#include <algorithm>
#include <mutex>
#include <new>
#include <unordered_set>
#include <vector>

#include "dialog_internal.h"
#include "plat/keyscript.h"
#include "plat/controls.h"
#include "plat/font.h"
#include "plat/gdi.h"

namespace plat {

// Keeps menus as heap objects and shows them in popup windows run by a key loop of their own. A
// handle is a pointer to the object; it counts as valid while it is in the live set, and one mutex
// guards that set and every item list. TrackPopupMenu drives the screen side: it opens a first
// level, reads messages, pushes a level when a row with a popup is entered and pops one on the way
// back. A level paints from its own copy of the items, so the mutex is not held while the loop
// waits.
struct MenuItem {
  std::uint32_t flags = 0;
  std::uint32_t id = 0;
  HMENU popup = nullptr;
  std::u16string text;
};

// A popup handle stored in an item belongs to this menu: destroying the menu, or deleting the
// item, destroys the popup too.
struct MenuObject {
  std::vector<MenuItem> items;
};

namespace {

// Allocated once and not freed, like the set below, so both can still be used while static objects
// are being destroyed at exit.
std::mutex& Lock() {
  static std::mutex& m = *new std::mutex;
  return m;
}
std::unordered_set<const MenuObject*>& Live() {
  static auto& s = *new std::unordered_set<const MenuObject*>;
  return s;
}

// The pointer is looked up, not followed, so a handle that was already destroyed can be tested
// without reading freed memory. The caller holds Lock().
bool LiveLocked(HMENU m) { return m && Live().count(m); }

// The caller holds Lock(); the mutex is not recursive, so this must not go through DestroyMenu.
// Popups go first, while the item list that names them still exists. A null or dead handle returns
// at once, which ends the recursion.
void DestroyLocked(HMENU m) {
  if (!LiveLocked(m)) return;
  for (MenuItem& it : m->items)
    if (it.popup) DestroyLocked(it.popup);
  Live().erase(m);
  delete m;
}

// The item named by command (searched depth first through the popups) or by position.
bool FindLocked(HMENU m, std::uint32_t item, std::uint32_t flags, HMENU* owner, std::size_t* index) {
  if (!LiveLocked(m)) return false;
  if (flags & MF_BYPOSITION) {
    // A position counts within m itself and does not reach into its popups.
    if (item >= m->items.size()) return false;
    *owner = m;
    *index = item;
    return true;
  }
  for (std::size_t i = 0; i < m->items.size(); ++i) {
    const MenuItem& it = m->items[i];
    // Popup items keep id 0 and separators can have it too, so both are left out; otherwise a
    // search for command 0 would stop at them. With the items {popup holding 7, 7}, a search for 7
    // finds the one inside the popup first.
    if (!it.popup && !(it.flags & MF_SEPARATOR) && it.id == item) {
      *owner = m;
      *index = i;
      return true;
    }
    if (it.popup && FindLocked(it.popup, item, flags, owner, index)) return true;
  }
  return false;
}

bool MakeItem(std::uint32_t flags, std::uintptr_t idOrPopup, const char16_t* text, MenuItem* out) {
  // Only these bits are stored. MF_BYPOSITION says how to find an item, not what it is, so it is
  // dropped here and does not show up in GetMenuState.
  out->flags = flags & (MF_GRAYED | MF_DISABLED | MF_CHECKED | MF_POPUP | MF_SEPARATOR);
  if (flags & MF_POPUP) {
    auto* sub = reinterpret_cast<HMENU>(idOrPopup);
    // A dead or null popup handle fails the whole item, so a popup is live at the moment it is
    // attached. The caller holds Lock().
    if (!LiveLocked(sub)) return false;
    out->popup = sub;
  } else {
    out->id = static_cast<std::uint32_t>(idOrPopup);
  }
  if (text && !(flags & MF_SEPARATOR)) out->text = text;
  return true;
}

}  // namespace

HMENU CreatePopupMenu() {
  auto* m = new (std::nothrow) MenuObject;
  if (!m) return nullptr;
  std::lock_guard<std::mutex> g(Lock());
  Live().insert(m);
  return m;
}

// Bars and popups are the same kind of object, so either can be attached to the other or tracked.
HMENU CreateMenu() { return CreatePopupMenu(); }

bool IsMenu(HMENU menu) {
  std::lock_guard<std::mutex> g(Lock());
  return LiveLocked(menu);
}

bool DestroyMenu(HMENU menu) {
  std::lock_guard<std::mutex> g(Lock());
  if (!LiveLocked(menu)) return false;
  DestroyLocked(menu);
  return true;
}

// Inserts before the item found, or at the end when item is kMenuNoItem or is not found. In a menu
// of three, position 1 puts the new item before the second, while position 9 appends it at index
// 3. On success the menu takes over a popup passed in; on failure it stays with the caller.
bool InsertMenu(HMENU menu, std::uint32_t item, std::uint32_t flags, std::uintptr_t idOrPopup, const char16_t* text) {
  std::lock_guard<std::mutex> g(Lock());
  if (!LiveLocked(menu) || menu->items.size() >= std::size_t(kMenuMaxItems)) return false;
  MenuItem it;
  // A menu may not be its own popup, since the recursive search and destruction would then never
  // end.
  if (!MakeItem(flags, idOrPopup, text, &it) || it.popup == menu) return false;
  HMENU owner = menu;
  std::size_t index = menu->items.size();
  if (item != kMenuNoItem && !FindLocked(menu, item, flags & MF_BYPOSITION, &owner, &index)) {
    owner = menu;
    index = menu->items.size();
  }
  // Checked again because a search by command can end in a nested popup, whose item count the
  // first check did not look at.
  if (owner->items.size() >= std::size_t(kMenuMaxItems)) return false;
  owner->items.insert(owner->items.begin() + std::ptrdiff_t(index), std::move(it));
  return true;
}

bool AppendMenu(HMENU menu, std::uint32_t flags, std::uintptr_t idOrPopup, const char16_t* text) {
  return InsertMenu(menu, kMenuNoItem, flags | MF_BYPOSITION, idOrPopup, text);
}

bool DeleteMenu(HMENU menu, std::uint32_t item, std::uint32_t flags) {
  std::lock_guard<std::mutex> g(Lock());
  HMENU owner;
  std::size_t index;
  if (!FindLocked(menu, item, flags, &owner, &index)) return false;
  // A search by command skips popup items, so a popup is destroyed here only when its item was
  // named by position. It must go before the erase, which drops the handle.
  if (owner->items[index].popup) DestroyLocked(owner->items[index].popup);
  owner->items.erase(owner->items.begin() + std::ptrdiff_t(index));
  return true;
}

bool ModifyMenu(HMENU menu, std::uint32_t item, std::uint32_t flags, std::uintptr_t idOrPopup, const char16_t* text) {
  std::lock_guard<std::mutex> g(Lock());
  HMENU owner;
  std::size_t index;
  if (!FindLocked(menu, item, flags, &owner, &index)) return false;
  MenuItem& old = owner->items[index];
  MenuItem it;
  // The new item is built before the old one is touched, so a bad popup handle leaves the menu as
  // it was.
  if (!MakeItem(flags, idOrPopup, text, &it)) return false;
  // Passing the popup the item already has keeps it alive, which lets a caller change the text or
  // flags of a popup item.
  if (old.popup && old.popup != it.popup) DestroyLocked(old.popup);
  old = std::move(it);
  return true;
}

// Returns the grey and disabled bits as they were, or -1 when nothing is found. Both bits are
// replaced together: passing neither enables the item, and for a greyed one the answer is then
// MF_GRAYED.
std::int32_t EnableMenuItem(HMENU menu, std::uint32_t item, std::uint32_t flags) {
  std::lock_guard<std::mutex> g(Lock());
  HMENU owner;
  std::size_t index;
  if (!FindLocked(menu, item, flags, &owner, &index)) return -1;
  MenuItem& it = owner->items[index];
  std::int32_t before = std::int32_t(it.flags & (MF_GRAYED | MF_DISABLED));
  it.flags = (it.flags & ~(MF_GRAYED | MF_DISABLED)) | (flags & (MF_GRAYED | MF_DISABLED));
  return before;
}

std::int32_t GetMenuItemCount(HMENU menu) {
  std::lock_guard<std::mutex> g(Lock());
  return LiveLocked(menu) ? std::int32_t(menu->items.size()) : -1;
}

std::uint32_t GetMenuItemID(HMENU menu, std::int32_t position) {
  std::lock_guard<std::mutex> g(Lock());
  if (!LiveLocked(menu) || position < 0 || std::size_t(position) >= menu->items.size()) return kMenuNoItem;
  const MenuItem& it = menu->items[std::size_t(position)];
  // A popup item has no command, so it answers the same value as a bad position.
  return it.popup ? kMenuNoItem : it.id;
}

HMENU GetSubMenu(HMENU menu, std::int32_t position) {
  std::lock_guard<std::mutex> g(Lock());
  if (!LiveLocked(menu) || position < 0 || std::size_t(position) >= menu->items.size()) return nullptr;
  return menu->items[std::size_t(position)].popup;
}

std::uint32_t GetMenuState(HMENU menu, std::uint32_t item, std::uint32_t flags) {
  std::lock_guard<std::mutex> g(Lock());
  HMENU owner;
  std::size_t index;
  if (!FindLocked(menu, item, flags, &owner, &index)) return kMenuNoItem;
  return owner->items[index].flags;
}

// cap counts the terminator: "Open" with cap 3 gives "Op" and returns 2. Without a buffer the full
// length is returned, so a caller can ask first and then allocate one more. A missing item gives
// 0, just as an empty text does.
std::int32_t GetMenuString(HMENU menu, std::uint32_t item, char16_t* buf, std::int32_t cap, std::uint32_t flags) {
  std::lock_guard<std::mutex> g(Lock());
  HMENU owner;
  std::size_t index;
  if (!FindLocked(menu, item, flags, &owner, &index)) return 0;
  const std::u16string& t = owner->items[index].text;
  if (buf && cap > 0) {
    std::size_t n = std::min(t.size(), std::size_t(cap - 1));
    std::copy_n(t.data(), n, buf);
    buf[n] = 0;
    return std::int32_t(n);
  }
  return std::int32_t(t.size());
}

// ---- the popup window ----

namespace {

constexpr char16_t kPopupClass[] = u"KivoMenuPopup";

// Belongs to one popup window and is reached through its GWL_USERDATA; CloseLevel frees it. A sel
// of -1 means that no row can be selected.
struct PopupState {
  HMENU menu = nullptr;
  std::vector<MenuItem> rows;  // a copy: the window shows the menu as it was opened
  std::int32_t sel = -1;
  std::int32_t rowHeight = 0;
};

PopupState* StateOf(HWND w) { return reinterpret_cast<PopupState*>(GetWindowLongPtr(w, GWL_USERDATA)); }

bool Selectable(const MenuItem& it) { return !(it.flags & (MF_SEPARATOR | MF_GRAYED | MF_DISABLED)); }

LRESULT PopupProc(HWND hwnd, std::uint32_t message, WPARAM wParam, LPARAM lParam) {
  PopupState* s = StateOf(hwnd);
  // Erasing is skipped because the paint below fills the whole client area.
  if (message == WM_ERASEBKGND) return 1;
  // Messages that arrive while the window is being created find no state yet and get the default
  // handling.
  if (message != WM_PAINT || !s) return DefWindowProc(hwnd, message, wParam, lParam);
  PaintStruct ps;
  HDC dc = static_cast<HDC>(BeginPaint(hwnd, &ps));
  Rect rc;
  GetClientRect(hwnd, &rc);
  if (dc) {
    HGDIOBJ oldFont = SelectObject(dc, dlg::UiFont());
    dlg::FillColour(dc, rc, RGB(255, 255, 255));
    SetBkMode(dc, TRANSPARENT);
    const std::int32_t pad = dlg::Scale(6);
    for (std::size_t i = 0; i < s->rows.size(); ++i) {
      const MenuItem& it = s->rows[i];
      // The offset of 1 leaves room for the frame. With rows 20 high, row 2 covers y 41 to 61, and
      // a separator there is drawn at y 51.
      Rect r{1, 1 + std::int32_t(i) * s->rowHeight, rc.right - 1, 1 + std::int32_t(i + 1) * s->rowHeight};
      if (it.flags & MF_SEPARATOR) {
        Rect line{r.left + pad, (r.top + r.bottom) / 2, r.right - pad, (r.top + r.bottom) / 2 + 1};
        dlg::FillColour(dc, line, RGB(128, 128, 128));
        continue;
      }
      const bool selected = std::int32_t(i) == s->sel;
      if (selected) dlg::FillColour(dc, r, dlg::kSelectionColour);
      SetTextColor(dc, selected ? RGB(255, 255, 255) : Selectable(it) ? RGB(0, 0, 0) : RGB(128, 128, 128));
      Rect tr{r.left + pad, r.top, r.right - pad, r.bottom};
      DrawText(dc, it.text.c_str(), int(it.text.size()), &tr, DT_LEFT | DT_VCENTER | DT_SINGLELINE);
      if (it.popup) DrawText(dc, u">", 1, &tr, DT_RIGHT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
    }
    dlg::FrameColour(dc, rc, RGB(0, 0, 0));
    SelectObject(dc, oldFont);
  }
  EndPaint(hwnd, &ps);
  return 0;
}

// One open popup in the stack kept by TrackPopupMenu; the last one gets the keys.
struct Level {
  HWND window = nullptr;
  PopupState* state = nullptr;
};

// Per thread and in opening order, shared by nested menu loops, so GetOpenPopupWindow can find the
// newest window from outside the loop.
std::vector<HWND>& OpenPopups() {
  static thread_local std::vector<HWND> open;
  return open;
}

void RegisterPopupClass() {
  static std::once_flag once;
  std::call_once(once, [] {
    WindowClass wc;
    wc.proc = PopupProc;
    wc.className = kPopupClass;
    RegisterClass(wc);
  });
}

// Opens one level above `anchor` (screen coordinates).
bool OpenLevel(HMENU menu, HWND owner, std::int32_t position, const Rect& anchor, std::vector<Level>* levels) {
  // Sent before the rows are copied and without the lock, so the owner can still grey or change
  // items through the menu functions and the popup shows the result. The handler may also destroy
  // the menu, which is why it is checked again below.
  SendMessage(owner, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(menu), position);
  auto* s = new PopupState;
  s->menu = menu;
  {
    std::lock_guard<std::mutex> g(Lock());
    if (!LiveLocked(menu)) {
      delete s;
      return false;
    }
    s->rows = menu->items;
  }
  if (s->rows.empty()) {
    delete s;
    return false;
  }
  // No window exists yet, so the texts are measured in a memory DC with the font that PopupProc
  // uses.
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ oldFont = SelectObject(dc, dlg::UiFont());
  std::int32_t width = dlg::Scale(80);
  SIZE size{};
  for (const MenuItem& it : s->rows) {
    GetTextExtentPoint32(dc, it.text.c_str(), int(it.text.size()), &size);
    width = std::max(width, size.cx + dlg::Scale(28));
  }
  GetTextExtentPoint32(dc, u"Ag", 2, &size);
  SelectObject(dc, oldFont);
  DeleteDC(dc);
  // All rows share one height, taken from a sample with a tall and a hanging letter. The loop in
  // TrackPopupMenu relies on this to work out where a row is.
  s->rowHeight = size.cy + dlg::Scale(6);
  const std::int32_t sw = dlg::ScreenWidth();
  // Keeps sw - width from going below 0, which std::clamp needs for its bounds.
  width = std::min(width, sw);
  std::int32_t height = std::int32_t(s->rows.size()) * s->rowHeight + 2;
  // An anchor at the right edge is pushed back until the popup fits: on a 240 wide screen, a popup
  // of 100 anchored at 240 opens at 140.
  std::int32_t x = std::clamp(anchor.left, 0, sw - width);
  std::int32_t y = std::max(0, anchor.bottom - height);
  // The first level stands on top of its anchor, while a deeper one lines its bottom up with the
  // row it came from. With height 102, an anchor top of 294 gives y 192.
  if (levels->empty()) y = std::max(0, anchor.top - height);
  for (std::size_t i = 0; i < s->rows.size(); ++i)
    if (Selectable(s->rows[i])) {
      s->sel = std::int32_t(i);
      break;
    }
  RegisterPopupClass();
  HWND w = CreateWindowEx(0, kPopupClass, u"", WS_VISIBLE, x, y, width, height, nullptr, 0, nullptr, nullptr);
  if (!w) {
    delete s;
    return false;
  }
  // The state can be attached only once the window exists, so the window is invalidated after this
  // to get a paint that has rows to draw.
  SetWindowLongPtr(w, GWL_USERDATA, reinterpret_cast<std::intptr_t>(s));
  BringWindowToTop(w);
  InvalidateRect(w, nullptr, true);
  levels->push_back({w, s});
  OpenPopups().push_back(w);
  return true;
}

// Needs at least one level. The window leaves the open list before it is destroyed, and the state
// is freed last because PopupProc can still read it during destruction.
void CloseLevel(std::vector<Level>* levels) {
  Level l = levels->back();
  levels->pop_back();
  auto& open = OpenPopups();
  open.erase(std::remove(open.begin(), open.end(), l.window), open.end());
  DestroyWindow(l.window);
  delete l.state;
}

void Move(Level& l, std::int32_t delta) {
  const std::int32_t n = std::int32_t(l.state->rows.size());
  for (std::int32_t step = 1; step <= n; ++step) {
    // The second % brings a negative remainder back into range: with 4 rows, going up from row 0
    // gives -1, then 3. Going on to step n comes back to the current row, so the selection stays
    // put when no other row can be selected.
    std::int32_t i = ((l.state->sel + delta * step) % n + n) % n;
    if (Selectable(l.state->rows[std::size_t(i)])) {
      l.state->sel = i;
      break;
    }
  }
  InvalidateRect(l.window, nullptr, false);
}

}  // namespace

namespace dlg {

// Text form of a popup, such as " rows=*Open|-|Send(grey)", where * marks the selection and - a
// separator. The class is checked before the user data is cast, since other windows keep something
// else there; for those the answer is empty.
std::string DescribePopup(HWND hwnd) {
  char16_t name[32] = {};
  GetClassName(hwnd, name, 31);
  PopupState* s = std::u16string(name) == kPopupClass ? StateOf(hwnd) : nullptr;
  if (!s) return "";
  std::string out = " rows=";
  for (std::size_t i = 0; i < s->rows.size(); ++i) {
    const MenuItem& it = s->rows[i];
    if (i) out += "|";
    if (std::int32_t(i) == s->sel) out += "*";
    if (it.flags & MF_SEPARATOR) {
      out += "-";
      continue;
    }
    for (char16_t c : it.text) out.push_back(c < 0x7F && c >= 0x20 ? char(c) : '?');
    if (!Selectable(it)) out += "(grey)";
    if (it.popup) out += ">";
  }
  return out;
}

}  // namespace dlg

namespace {
// Raised by EndMenu; every open menu loop of the thread ends when it sees a newer one.
thread_local std::uint64_t tMenuEnds = 0;
}  // namespace

// A counter needs no reset: each running loop compares it with the value it read at its start, so
// nested loops all end, while a loop started later is not affected.
void EndMenu() {
  ++tMenuEnds;
  PostMessage(nullptr, WM_NULL, 0, 0);  // a waiting loop wakes and sees it
}

HWND GetOpenPopupWindow() {
  auto& open = OpenPopups();
  return open.empty() ? nullptr : open.back();
}

// Blocks in its own message loop and returns the chosen command, or 0 when the menu closes without
// one.
std::uint32_t TrackPopupMenu(HMENU menu, HWND owner, const Rect& anchor) {
  std::vector<Level> levels;
  if (!IsMenu(menu) || !OpenLevel(menu, owner, 0, anchor, &levels)) return 0;
  std::uint32_t chosen = 0;
  dlg::ModalDepth depth;
  const std::uint64_t ends = tMenuEnds;
  while (!levels.empty() && ends == tMenuEnds) {
    Msg m;
    KeyScriptIdle();
    std::int32_t r = GetMessage(&m, nullptr, 0, 0);
    if (r <= 0) {
      // The quit message was meant for the loop outside, so it is posted again with the same exit
      // code.
      if (r == 0) PostQuitMessage(std::int32_t(m.wParam));
      break;
    }
    if (ends != tMenuEnds) break;
    if (dlg::ModalFilterTakes(m)) continue;
    dlg::NoteKeyPress(m);
    // Key releases and characters are dropped so that the window behind the menu does not react to
    // them; timers, paints and the rest are still dispatched below.
    if (m.message == WM_KEYUP || m.message == WM_CHAR) continue;
    if (m.message != WM_KEYDOWN) {
      TranslateMessage(&m);
      DispatchMessage(&m);
      continue;
    }
    // Refers into levels, which OpenLevel may reallocate, so top must not be used after that call.
    Level& top = levels.back();
    const std::uint32_t vk = std::uint32_t(m.wParam);
    if (vk == VK_UP || vk == VK_DOWN) {
      Move(top, vk == VK_UP ? -1 : 1);
    } else if (vk == VK_RETURN || vk == VK_RIGHT) {
      if (top.state->sel < 0) continue;
      const MenuItem& it = top.state->rows[std::size_t(top.state->sel)];
      if (it.popup) {
        Rect row;
        GetWindowRect(top.window, &row);
        // Turns the window rectangle into that of the selected row on the screen: window top 192,
        // row 2 and height 20 give 233 to 253.
        row.top += 1 + top.state->sel * top.state->rowHeight;
        row.bottom = row.top + top.state->rowHeight;
        row.left += dlg::Scale(16);
        OpenLevel(it.popup, owner, top.state->sel, row, &levels);
      } else if (vk == VK_RETURN) {
        // Copied out before the levels are closed, since that frees the rows. VK_RIGHT opens
        // popups but does not choose a command.
        chosen = it.id;
        break;
      }
    } else if (vk == VK_LEFT || vk == VK_ESCAPE) {
      // Goes back one level; closing the first one empties the stack and ends the loop with
      // nothing chosen.
      CloseLevel(&levels);
    } else if (vk == VK_F1 || vk == VK_F2) {
      // A soft key closes the whole menu, however deep it is, and chooses nothing.
      break;
    }
  }
  while (!levels.empty()) CloseLevel(&levels);
  return chosen;
}

}  // namespace plat
