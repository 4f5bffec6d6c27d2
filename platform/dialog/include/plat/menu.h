// Menus: popup menus of command items, separators and one level of sub-popups, as the soft-key
// bar's buttons carry them, and the popup window that shows one.
//
// A menu handle stays valid until DestroyMenu (a popup inside another goes with it); a stale or
// foreign handle is refused, never followed. Menus may be built on one thread and shown on
// another: every operation takes the menus' one lock.
#pragma once

#include <cstdint>
#include <string>

#include "plat/message.h"
#include "plat/window.h"

namespace plat {

struct MenuObject;
using HMENU = MenuObject*;

// Item flags (MF_*), also the answer of GetMenuState.
constexpr std::uint32_t MF_STRING = 0x0000;
constexpr std::uint32_t MF_ENABLED = 0x0000;
constexpr std::uint32_t MF_GRAYED = 0x0001;
constexpr std::uint32_t MF_DISABLED = 0x0002;
constexpr std::uint32_t MF_CHECKED = 0x0008;
constexpr std::uint32_t MF_POPUP = 0x0010;
constexpr std::uint32_t MF_BYCOMMAND = 0x0000;
constexpr std::uint32_t MF_BYPOSITION = 0x0400;
constexpr std::uint32_t MF_SEPARATOR = 0x0800;
constexpr std::uint32_t kMenuNoItem = 0xFFFFFFFFu;

// Sent to the owner before a popup opens: wParam the popup, lParam its position in its parent.
constexpr std::uint32_t WM_INITMENUPOPUP = 0x0117;

// A menu holds at most this many items; a menu resource asking for more is damaged.
constexpr std::int32_t kMenuMaxItems = 64;

HMENU CreatePopupMenu();
HMENU CreateMenu();
bool IsMenu(HMENU menu);
// Destroys the menu and every popup it holds.
bool DestroyMenu(HMENU menu);
// `idOrPopup` is the command id, or the HMENU of a popup with MF_POPUP (the menu then owns it).
bool AppendMenu(HMENU menu, std::uint32_t flags, std::uintptr_t idOrPopup, const char16_t* text);
// Inserts before the item named by `item` (by command or position; a position past the end
// appends).
bool InsertMenu(HMENU menu, std::uint32_t item, std::uint32_t flags, std::uintptr_t idOrPopup,
                const char16_t* text);
// Deletes the item, destroying its popup.
bool DeleteMenu(HMENU menu, std::uint32_t item, std::uint32_t flags);
bool ModifyMenu(HMENU menu, std::uint32_t item, std::uint32_t flags, std::uintptr_t idOrPopup,
                const char16_t* text);
// The previous MF_GRAYED/MF_DISABLED state, or -1 when there is no such item. By command the
// popups held are searched too.
std::int32_t EnableMenuItem(HMENU menu, std::uint32_t item, std::uint32_t flags);
std::int32_t GetMenuItemCount(HMENU menu);  // -1 for a bad handle
// The command id at a position; kMenuNoItem for a popup or no item.
std::uint32_t GetMenuItemID(HMENU menu, std::int32_t position);
HMENU GetSubMenu(HMENU menu, std::int32_t position);
// The item's flags, kMenuNoItem when there is none.
std::uint32_t GetMenuState(HMENU menu, std::uint32_t item, std::uint32_t flags);
// Copies the item's text (cap units with the terminator); its length, 0 when there is none.
std::int32_t GetMenuString(HMENU menu, std::uint32_t item, char16_t* buf, std::int32_t cap,
                           std::uint32_t flags);

// Shows the popup above the screen rectangle `anchor` (its bottom edge the popup's) and runs the
// menu's own loop: the owner gets WM_INITMENUPOPUP first (and again for a sub-popup); Up and
// Down move, Enter or Right open a sub-popup or choose, Left or back close a level, the soft
// keys close the whole menu. Other messages are dispatched as usual (posted event records go
// through the pre-dispatch hook). The chosen command id, or 0 when the menu was closed.
std::uint32_t TrackPopupMenu(HMENU menu, HWND owner, const Rect& anchor);
// The popup window on top, or null when no menu is open (the window dump and tests read it).
HWND GetOpenPopupWindow();
// Closes every menu the calling thread has open: each TrackPopupMenu returns 0 at its next
// message (a window closing under an open menu ends the menu with it).
void EndMenu();

}  // namespace plat
