// The shell room holds the pieces of shell state the browser touches.
//
// Small pieces of the phone's shell state the browser touches: the notification icons of the
// title bar, the device's power state, the cursor (the wait cursor is the only one the phone
// shows), the scroll bars of a window and the state of the keys.
//
// None of them is drawn: the stand-in keeps each as state that tests and key-script dumps can
// read back. All calls are safe from any thread.
#pragma once

#include <cstdint>

#include "plat/types.h"

namespace plat {

// ---- Notification icons.
constexpr std::uint32_t NIM_ADD = 0;
constexpr std::uint32_t NIM_MODIFY = 1;
constexpr std::uint32_t NIM_DELETE = 2;
constexpr std::uint32_t NIF_MESSAGE = 0x1;
constexpr std::uint32_t NIF_ICON = 0x2;
constexpr std::uint32_t NIF_TIP = 0x4;
struct NOTIFYICONDATA {
    std::uint32_t cbSize = sizeof(NOTIFYICONDATA);
    HWND hWnd = nullptr;
    std::uint32_t uID = 0;
    std::uint32_t uFlags = 0;
    std::uint32_t uCallbackMessage = 0;
    void* hIcon = nullptr;
    char16_t szTip[64] = {};
};
// Adding an icon that is there, or deleting one that is not, fails.
bool Shell_NotifyIcon(std::uint32_t message, const NOTIFYICONDATA* data);
bool NotifyIconShown(HWND window, std::uint32_t id);
std::int32_t NotifyIconCount();

// ---- Power state.
constexpr std::uint32_t POWER_STATE_ON = 0x00010000;
constexpr std::uint32_t POWER_FORCE = 0x00001000;
// Records the state asked for; always succeeds (0).
std::uint32_t SetSystemPowerState(const char16_t* state, std::uint32_t flags, std::uint32_t options);
// The last state asked for and how many times any was asked (tests).
std::uint32_t PowerStateLast();
std::uint32_t PowerStateRequests();

// ---- Cursor.
using HCURSOR = void*;
// The one cursor the phone shows over an application: the spinning wait cursor.
inline HCURSOR const IDC_WAIT = reinterpret_cast<HCURSOR>(std::uintptr_t{32514});
HCURSOR LoadCursor(void* instance, HCURSOR name);
// Sets the cursor, answering the previous one (null: none shown).
HCURSOR SetCursor(HCURSOR cursor);
HCURSOR GetCursor();

// ---- Scroll bars.
constexpr std::int32_t SB_HORZ = 0;
constexpr std::int32_t SB_VERT = 1;
constexpr std::uint32_t SIF_RANGE = 0x1;
constexpr std::uint32_t SIF_PAGE = 0x2;
constexpr std::uint32_t SIF_POS = 0x4;
constexpr std::uint32_t SIF_DISABLENOSCROLL = 0x8;
constexpr std::uint32_t SIF_TRACKPOS = 0x10;
constexpr std::uint32_t SIF_ALL = SIF_RANGE | SIF_PAGE | SIF_POS | SIF_TRACKPOS;
struct SCROLLINFO {
    std::uint32_t cbSize = sizeof(SCROLLINFO);
    std::uint32_t fMask = 0;
    std::int32_t nMin = 0;
    std::int32_t nMax = 0;
    std::uint32_t nPage = 0;
    std::int32_t nPos = 0;
    std::int32_t nTrackPos = 0;
};
// Sets the parts the mask names; the position is kept inside the range. Answers the position;
// 0 for a dead window or a bar other than SB_HORZ and SB_VERT.
std::int32_t SetScrollInfo(HWND window, std::int32_t bar, const SCROLLINFO* info, bool redraw);
// False when the window never had the bar set.
bool GetScrollInfo(HWND window, std::int32_t bar, SCROLLINFO* out);

// ---- Keys.
constexpr std::uint32_t VK_SHIFT = 0x10;
constexpr std::uint32_t VK_CONTROL = 0x11;
// The high bit (0x8000 as a short: negative) while the key is down, the low bit toggled at each
// press. The state follows the key messages as the message loops take them.
std::int16_t GetKeyState(std::int32_t virtualKey);
// Called by the message layer for each key message it hands out.
void KeyStateNote(std::uint32_t message, std::uint32_t virtualKey);

}  // namespace plat
