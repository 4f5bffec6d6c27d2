// Helpers shared by the dialog manager, the soft-key bar, menus and message boxes.
#pragma once

#include <cstdint>
#include <string>

#include "plat/gdi.h"
#include "plat/message.h"
#include "plat/window.h"

namespace plat::dlg {

constexpr COLORREF kSelectionColour = RGB(0, 0, 128);
constexpr COLORREF kStripColour = RGB(0, 48, 96);

// The screen's size as configured now (it may change under tests).
std::int32_t ScreenWidth();
std::int32_t ScreenHeight();
// The font of dialogs, bars and menus at the display's density: the system font's size scaled.
// Kept for the process, like a stock object.
HFONT UiFont();
// A length in pixels at 96 dpi, at the display's density (truncated toward zero).
std::int32_t Scale(std::int32_t value);
void FillColour(HDC dc, const Rect& r, COLORREF colour);
void FrameColour(HDC dc, const Rect& r, COLORREF colour);

// Counts the modal loops (dialogs, boxes, menus) running on the calling thread while alive.
struct ModalDepth {
  ModalDepth();
  ~ModalDepth();
  ModalDepth(const ModalDepth&) = delete;
  ModalDepth& operator=(const ModalDepth&) = delete;
};
std::int32_t CurrentModalDepth();
// A key's press and its release belong to one loop. A press is noted as the loop running takes
// it; its release is stray when another loop takes it (the press ended a menu or a dialog, or
// opened one), and a stray release goes nowhere: one press never acts in two windows.
void NoteKeyPress(const Msg& msg);
bool IsStrayKeyRelease(const Msg& msg);
// True when the program's modal filter took the message.
bool ModalFilterTakes(const Msg& msg);

// The dialog record behind a window, null for any other window.
struct DialogState;
DialogState* DialogOf(HWND hwnd);
// The top-level window a window belongs to (itself when it has no parent).
HWND TopLevelOf(HWND hwnd);
bool IsEditWindow(HWND hwnd);
// Scrolls a dialog whose template has WS_VSCROLL so that its focused control shows, and shows or hides its bar.
void KeepFocusInView(HWND dialog);

// The soft-key bar's view of keys before their window: true when it took the key.
bool SoftKeyFilter(const Msg& msg);
// One line about a bar's buttons or an open popup's rows, for the window dump ("" for others).
std::string DescribeSpecial(HWND hwnd);
std::string DescribePopup(HWND hwnd);
HWND EnsureTitleStrip();
// Tells the title strip to show the new foreground window's title.
void TitleStripChanged();

}  // namespace plat::dlg
