// What the bookmark screens and form keeping share inside their room: resource texts, the
// message boxes, the edit keys and the back key.
#pragma once

#include <cstdint>
#include <string>

#include "app_services.h"
#include "plat/dialog.h"
#include "plat/window.h"

namespace bmui {

constexpr std::uint32_t kCmdDone = 129;
constexpr std::uint32_t kCmdCancel = 50023;
constexpr std::uint32_t kBarDoneCancel = 152;
constexpr std::uint32_t IDS_MSG_CAPTION = 40130;
constexpr std::uint32_t IDS_PSWD_CAPTION = 148;

// A string of the resource library ("" when it is missing).
// An error box: caption 40130, the stop icon; without text for 0.
void ErrorBox(plat::HWND owner, std::uint32_t textId);
// The typed text of an item, trimmed at both ends.
std::u16string TrimmedText(plat::HWND dialog, std::int32_t id, std::int32_t maxUnits);
// The edit's keys: Up and/or Down dropped (kept by the edit, so the focus stays), and with
// `beep` a beep for each.
enum EditKeys : std::uint32_t { kKeepUp = 1, kKeepDown = 2, kBeep = 4, kSelectOnFocus = 8 };
void HookEdit(plat::HWND edit, std::uint32_t keys);
// The list's keys: Down dropped.
void HookKeepDown(plat::HWND control);
// WM_HOTKEY of the back key: an edit with the focus takes it as a backspace; otherwise, on
// release, the dialog ends with `result` (never for a negative result: the key is dropped).
void OnBackKey(plat::HWND dialog, plat::WPARAM wParam, plat::LPARAM lParam, std::intptr_t result);
// The bar, with the back key handed to the dialog; null when it cannot be made.
plat::HWND MakeBar(plat::HWND dialog, std::uint32_t barId);

// The shell's top dialog while one of these runs over another: the one below comes back when
// it goes.
void PushTopDialog(plat::HWND dialog);
void PopTopDialog(plat::HWND dialog);
// The window a dialog "over the main window" is owned by: the top dialog while one is open
// (so that it is disabled and stays below), else the main window.
plat::HWND OverMainWindow();
// Opens the bookmark store as every screen opens it; null when it cannot be opened.
struct BookmarkStore* OpenStore();

}  // namespace bmui
