// The soft-key bar: the two-button bar along the bottom of the screen that belongs to one
// top-level window, made from a menu-bar resource (plat/resource.h) or from two button
// descriptions.
//
// Each button carries a command id, a text and a state, and either sends its command to the
// owner or opens its popup menu (plat/menu.h). F1 presses the left button and F2 the right one,
// wherever the owner's focus is. The bar also decides what the back key does for its owner:
// with the key overridden (SHCMBM_OVERRIDEKEY, key 27, 0x30003) the owner hears it as WM_HOTKEY
// (lParam: key in the high word, 0x1000 in the low word on release, 0x2000 on a press that
// repeats because the key is held); without, an edit control
// with the focus takes it as a backspace and otherwise the platform's back action runs (a dialog
// gets IDCANCEL, any other window goes to the back).
#pragma once

#include <cstdint>

#include "plat/menu.h"
#include "plat/resource.h"
#include "plat/window.h"

namespace plat {

constexpr std::uint32_t SHCMBF_EMPTYBAR = 0x0001;
constexpr std::uint32_t SHCMBF_HIDDEN = 0x0002;
constexpr std::uint32_t SHCMBF_HMENU = 0x0010;  // nToolBarId is taken from the resource library

struct SHMENUBARINFO {
  std::uint32_t cbSize = sizeof(SHMENUBARINFO);
  HWND hwndParent = nullptr;
  std::uint32_t dwFlags = 0;
  std::uint32_t nToolBarId = 0;
  HMODULE hInstRes = nullptr;
  std::int32_t nBmpId = 0;
  std::int32_t cBmpImages = 0;
  HWND hwndMB = nullptr;  // out: the bar
};
// Makes the bar from the menu-bar resource nToolBarId of hInstRes; replaces an older bar of the
// same owner. False (last error set) for a missing owner, library or resource.
bool SHCreateMenuBar(SHMENUBARINFO* info);
HWND SHFindMenuBar(HWND owner);

// Buttons made without a resource (message boxes, tests): text null leaves the place empty.
struct SoftKeyButton {
  std::uint32_t command = 0;
  const char16_t* text = nullptr;
  HMENU popup = nullptr;  // the bar takes it over
};
HWND SoftKeyBarCreate(HWND owner, const SoftKeyButton& left, const SoftKeyButton& right);

// Bar messages.
constexpr std::uint32_t TB_SETSTATE = WM_USER + 17;    // wParam command, lParam state: true/false
constexpr std::uint32_t TB_GETSTATE = WM_USER + 18;    // wParam command: the state, -1 without it
constexpr std::uint32_t TB_BUTTONCOUNT = WM_USER + 24;
constexpr std::uint32_t TB_GETBUTTONINFO = WM_USER + 65;  // wParam command or index, lParam TBBUTTONINFO*
constexpr std::uint32_t TB_SETBUTTONINFO = WM_USER + 66;
constexpr std::uint32_t SHCMBM_GETSUBMENU = WM_USER + 401;  // lParam a button's command: its popup
constexpr std::uint32_t SHCMBM_GETMENU = WM_USER + 402;     // the menu whose items are the buttons
constexpr std::uint32_t SHCMBM_OVERRIDEKEY = WM_USER + 403; // wParam key, lParam mask << 16 | value
// Presses a button (wParam 0 left, 1 right) as its soft key would.
constexpr std::uint32_t SKBM_PRESS = WM_USER + 0x1F8;

constexpr std::uint8_t TBSTATE_CHECKED = 0x01;
constexpr std::uint8_t TBSTATE_PRESSED = 0x02;
constexpr std::uint8_t TBSTATE_ENABLED = 0x04;
constexpr std::uint8_t TBSTATE_HIDDEN = 0x08;
constexpr std::uint8_t TBSTATE_INDETERMINATE = 0x10;

constexpr std::uint32_t TBIF_TEXT = 0x00000002;
constexpr std::uint32_t TBIF_STATE = 0x00000004;
constexpr std::uint32_t TBIF_COMMAND = 0x00000020;
constexpr std::uint32_t TBIF_LPARAM = 0x00000010;
constexpr std::uint32_t TBIF_BYINDEX = 0x80000000u;

struct TBBUTTONINFO {
  std::uint32_t cbSize = sizeof(TBBUTTONINFO);
  std::uint32_t dwMask = 0;
  std::int32_t idCommand = 0;
  std::int32_t iImage = 0;
  std::uint8_t fsState = 0;
  std::uint8_t fsStyle = 0;
  std::uint16_t cx = 0;
  std::uintptr_t lParam = 0;
  char16_t* pszText = nullptr;
  std::int32_t cchText = 0;
};

// Key overriding.
constexpr std::uint32_t SHMBOF_NODEFAULT = 0x00000001;
constexpr std::uint32_t SHMBOF_NOTIFY = 0x00000002;
constexpr std::uint32_t VK_TBACK = 0x1B;  // the phone's back key
constexpr std::uint32_t WM_HOTKEY = 0x0312;
constexpr std::uint32_t MOD_KEYUP = 0x1000;
constexpr std::uint32_t MOD_KEYREPEAT = 0x2000;  // the press repeats: the key is held

// The shell's "send back to the focus window" call: a WM_HOTKEY of the back key goes on to the
// focused window as the back key (an edit deletes the character before the caret on the press;
// a repeated press, MOD_KEYREPEAT, goes with the previous-state bit, so an edit with
// ES_EX_CLEARONBACKPRESSHOLD clears itself).
void SHSendBackToFocusWindow(std::uint32_t message, WPARAM wParam, LPARAM lParam);

// Heights of the strips around a full-screen window at the display's density.
std::int32_t SoftKeyBarHeight();
std::int32_t TitleStripHeight();

}  // namespace plat
