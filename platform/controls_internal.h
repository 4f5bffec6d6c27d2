// Helpers shared by the control classes of plat/controls.h. Not for use outside platform/.
#pragma once

#include <string>

#include "plat/controls.h"
#include "plat/font.h"

namespace plat::ctl {

// The control's state, kept in the first window-extra word of its class.
template <typename T>
T* State(HWND hwnd) {
    return reinterpret_cast<T*>(GetWindowLongPtr(hwnd, 0));
}

// Tells the parent (WM_COMMAND) that something happened to the control.
void Notify(HWND hwnd, std::uint32_t code);

// Asks the parent for the control's colours: the default text colour and an opaque background
// are set on the context first; a non-zero answer is the background brush, else `fallback`.
HBRUSH AskColours(HWND hwnd, HDC dc, std::uint32_t message, HBRUSH fallback);

// The font a control draws with: the one set by WM_SETFONT, else the system font.
HFONT ControlFont(HFONT set);

// A one-pixel frame just inside the rectangle.
void Frame(HDC dc, const Rect& r, COLORREF colour);
// Fills with a colour (a brush made and deleted here).
void Fill(HDC dc, const Rect& r, COLORREF colour);

// Text height of the selected font.
std::int32_t LineHeight(HDC dc);
std::int32_t TextWidth(HDC dc, const std::u16string& text);

}  // namespace plat::ctl
