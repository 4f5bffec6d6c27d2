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

// The messages every class answers alike: its state made on WM_CREATE and freed on
// WM_NCDESTROY, the font of WM_SETFONT and WM_GETFONT (for states with a font), and no separate
// erase (each paint fills the whole control). True with *result when the message was one of them.
template <typename T>
bool CommonMessage(HWND hwnd, std::uint32_t message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
    T* s = State<T>(hwnd);
    *result = 0;
    switch (message) {
        case WM_CREATE:
            SetWindowLongPtr(hwnd, 0, reinterpret_cast<std::intptr_t>(new T));
            return true;
        case WM_NCDESTROY:
            delete s;
            SetWindowLongPtr(hwnd, 0, 0);
            return true;
        case WM_ERASEBKGND:
            *result = 1;
            return true;
        default:
            break;
    }
    if constexpr (requires { s->font; }) {
        if (message == WM_SETFONT && s) {
            s->font = reinterpret_cast<HFONT>(wParam);
            if (lParam) InvalidateRect(hwnd, nullptr, true);
            return true;
        }
        if (message == WM_GETFONT) {
            *result = s ? reinterpret_cast<LRESULT>(s->font) : 0;
            return true;
        }
    }
    return false;
}

// One WM_PAINT: the context of BeginPaint and the client rectangle, ended when it goes.
struct ControlPaint {
    explicit ControlPaint(HWND window) : hwnd(window) {
        dc = static_cast<HDC>(BeginPaint(hwnd, &ps));
        GetClientRect(hwnd, &rc);
    }
    ~ControlPaint() { EndPaint(hwnd, &ps); }
    ControlPaint(const ControlPaint&) = delete;
    ControlPaint& operator=(const ControlPaint&) = delete;
    HWND hwnd;
    PaintStruct ps;
    Rect rc{};
    HDC dc = nullptr;
};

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

// A vertical scroll bar in the strip: a light track and a dark thumb for the part shown
// (first..first + shown of total, in any unit).
void ScrollBarDraw(HDC dc, const Rect& strip, std::int32_t total, std::int32_t first, std::int32_t shown);
// Shows or hides the window's own vertical scroll bar (the strip of SM_CXVSCROLL pixels along
// its right edge that leaves its client area); true when that changed the client width.
bool ScrollBarShow(HWND hwnd, bool show);

// Text height of the selected font.
std::int32_t LineHeight(HDC dc);
std::int32_t TextWidth(HDC dc, const std::u16string& text);

}  // namespace plat::ctl
