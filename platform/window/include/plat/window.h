// The window room holds windows and messages, window timers, the controls, the screen and its live view.
//
// Windows, window classes and their bookkeeping (focus, show state,
// position, z-order, update regions).
//
// A window belongs to the thread that created it; only that thread may
// destroy it, send to it or change its focus. Handles stay readable after
// the window is destroyed: the record is marked dead and never reused, so a
// stale handle is recognised (IsWindow false) instead of naming a newer
// window.
#pragma once

#include <cstdint>
#include <string>

#include "plat/types.h"

namespace plat {

using WNDPROC = LRESULT (*)(HWND hwnd, std::uint32_t message, WPARAM wParam, LPARAM lParam);

// Class styles.
constexpr std::uint32_t CS_VREDRAW = 0x0001;
constexpr std::uint32_t CS_HREDRAW = 0x0002;
constexpr std::uint32_t CS_DBLCLKS = 0x0008;
constexpr std::uint32_t CS_GLOBALCLASS = 0x4000;

// Window styles.
constexpr std::uint32_t WS_CHILD = 0x40000000u;
constexpr std::uint32_t WS_VISIBLE = 0x10000000u;
constexpr std::uint32_t WS_DISABLED = 0x08000000u;
constexpr std::uint32_t WS_BORDER = 0x00800000u;
constexpr std::uint32_t WS_TABSTOP = 0x00010000u;

constexpr std::int32_t CW_USEDEFAULT = static_cast<std::int32_t>(0x80000000u);

// System colours usable as a class background (COLOR_WINDOW + 1 style).
constexpr std::uint32_t COLOR_WINDOW = 5;

struct WindowClass {
    std::uint32_t style = 0;
    WNDPROC proc = nullptr;
    std::int32_t classExtra = 0;
    std::int32_t windowExtra = 0;  // bytes of window words, reached by index >= 0
    void* instance = nullptr;
    std::uintptr_t background = 0;  // a brush, or a system colour + 1
    const char16_t* className = nullptr;
};

struct CreateStruct {
    void* createParams = nullptr;
    void* instance = nullptr;
    std::uintptr_t menuOrId = 0;
    HWND parent = nullptr;
    std::int32_t cy = 0, cx = 0, y = 0, x = 0;
    std::uint32_t style = 0;
    const char16_t* name = nullptr;
    const char16_t* className = nullptr;
    std::uint32_t exStyle = 0;
};

// Registers a process-wide class (names compare without ASCII case).
// 0 with ERROR_CLASS_ALREADY_EXISTS when the name is taken,
// ERROR_INVALID_PARAMETER for a missing name or procedure.
ATOM RegisterClass(const WindowClass& wc);
bool UnregisterClass(const char16_t* className, void* instance);
bool GetClassInfo(void* instance, const char16_t* className, WindowClass* out);
// The class name of a window (live or dead), into buf of cap units.
std::int32_t GetClassName(HWND hwnd, char16_t* buf, std::int32_t cap);

// Creates the window on the calling thread and sends it WM_CREATE (lParam a
// CreateStruct*); a procedure answering -1 destroys it again (null then).
// A child (WS_CHILD) needs a live parent. CW_USEDEFAULT places it at 0,0
// with the screen's size.
HWND CreateWindowEx(std::uint32_t exStyle, const char16_t* className, const char16_t* title,
                    std::uint32_t style, std::int32_t x, std::int32_t y, std::int32_t w,
                    std::int32_t h, HWND parent, std::uintptr_t menuOrId, void* instance,
                    void* param);
// Sends WM_DESTROY to the window, destroys its children, sends WM_NCDESTROY,
// kills its timers, drops its posted messages and marks it dead. Only on the
// owning thread (else false, ERROR_ACCESS_DENIED).
bool DestroyWindow(HWND hwnd);
bool IsWindow(HWND hwnd);
ThreadId GetWindowThreadId(HWND hwnd);
// What every procedure hands on: paints (validates) on WM_PAINT, destroys on
// WM_CLOSE, answers text messages from the window's title, 0 otherwise.
LRESULT DefWindowProc(HWND hwnd, std::uint32_t message, WPARAM wParam, LPARAM lParam);
LRESULT CallWindowProc(WNDPROC proc, HWND hwnd, std::uint32_t message, WPARAM wParam,
                       LPARAM lParam);

// Window words: negative indexes below, index >= 0 reaches the class's
// window-extra bytes (a pointer-sized word at that byte offset).
constexpr std::int32_t GWL_WNDPROC = -4;
constexpr std::int32_t GWL_ID = -12;
constexpr std::int32_t GWL_STYLE = -16;
constexpr std::int32_t GWL_EXSTYLE = -20;
constexpr std::int32_t GWL_USERDATA = -21;
// Returns the previous value (0 with ERROR_INVALID_WINDOW_HANDLE or
// ERROR_INVALID_PARAMETER when it fails). Setting GWL_WNDPROC subclasses:
// keep the old procedure and CallWindowProc it.
std::intptr_t SetWindowLongPtr(HWND hwnd, std::int32_t index, std::intptr_t value);
std::intptr_t GetWindowLongPtr(HWND hwnd, std::int32_t index);

bool SetWindowText(HWND hwnd, const char16_t* text);
std::int32_t GetWindowText(HWND hwnd, char16_t* buf, std::int32_t cap);
std::u16string GetWindowTextString(HWND hwnd);

// Parent and children. Children are kept in z-order, top first.
HWND GetParent(HWND hwnd);
HWND SetParent(HWND child, HWND newParent);
constexpr std::uint32_t GW_HWNDFIRST = 0;
constexpr std::uint32_t GW_HWNDLAST = 1;
constexpr std::uint32_t GW_HWNDNEXT = 2;
constexpr std::uint32_t GW_HWNDPREV = 3;
constexpr std::uint32_t GW_OWNER = 4;
constexpr std::uint32_t GW_CHILD = 5;
HWND GetWindow(HWND hwnd, std::uint32_t relation);
HWND GetDlgItem(HWND parent, std::int32_t id);
bool IsChild(HWND parent, HWND hwnd);
// Top-level window by class and/or title (null matches any): this process first, then the
// processes that listen for others (plat/xproc.h).
HWND FindWindow(const char16_t* className, const char16_t* title);

// Show state.
constexpr std::int32_t SW_HIDE = 0;
constexpr std::int32_t SW_SHOWNORMAL = 1;
constexpr std::int32_t SW_SHOW = 5;
constexpr std::int32_t SW_SHOWNA = 8;
// Returns whether it was visible before.
bool ShowWindow(HWND hwnd, std::int32_t cmd);
// True when the window and all its parents are shown.
bool IsWindowVisible(HWND hwnd);
bool EnableWindow(HWND hwnd, bool enable);
bool IsWindowEnabled(HWND hwnd);

// Position: x, y relative to the parent's client area (the screen for a
// top-level window); there is no non-client area.
bool MoveWindow(HWND hwnd, std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h,
                bool repaint);
inline HWND const HWND_TOP = nullptr;
extern HWND const HWND_BOTTOM;
constexpr std::uint32_t SWP_NOSIZE = 0x0001;
constexpr std::uint32_t SWP_NOMOVE = 0x0002;
constexpr std::uint32_t SWP_NOZORDER = 0x0004;
constexpr std::uint32_t SWP_NOREDRAW = 0x0008;
constexpr std::uint32_t SWP_NOACTIVATE = 0x0010;
constexpr std::uint32_t SWP_SHOWWINDOW = 0x0040;
constexpr std::uint32_t SWP_HIDEWINDOW = 0x0080;
bool SetWindowPos(HWND hwnd, HWND insertAfter, std::int32_t x, std::int32_t y, std::int32_t w,
                  std::int32_t h, std::uint32_t flags);
bool BringWindowToTop(HWND hwnd);
bool GetWindowRect(HWND hwnd, Rect* out);  // screen coordinates
bool GetClientRect(HWND hwnd, Rect* out);  // 0, 0, width, height
bool ClientToScreen(HWND hwnd, Point* pt);
bool ScreenToClient(HWND hwnd, Point* pt);
// The screen's size (KIVO_SCREEN=WxH, default 240 x 320).
std::int32_t GetScreenWidth();
std::int32_t GetScreenHeight();

// Keyboard focus, per thread. SetFocus sends WM_KILLFOCUS (wParam the new
// window) to the old focus first, then WM_SETFOCUS (wParam the old one) to
// the new; it returns the old focus. Only for windows of the calling thread.
HWND SetFocus(HWND hwnd);
HWND GetFocus();
HWND SetActiveWindow(HWND hwnd);
HWND GetActiveWindow();
bool SetForegroundWindow(HWND hwnd);
HWND GetForegroundWindow();

// Update regions (kept as one bounding rectangle in client coordinates).
bool InvalidateRect(HWND hwnd, const Rect* rect, bool erase);
bool ValidateRect(HWND hwnd, const Rect* rect);
// True when there is something to paint; out (optional) gets its bounds.
bool GetUpdateRect(HWND hwnd, Rect* out, bool erase);
// Sends WM_PAINT at once when the update region is not empty.
bool UpdateWindow(HWND hwnd);

struct PaintStruct {
    void* hdc = nullptr;  // a drawing context when the drawing layer is present
    bool erase = false;
    Rect rcPaint{};
};
// BeginPaint takes the update region (validating it) and, when the drawing
// layer has installed its hooks, a device context for the window;
// EndPaint releases that context.
void* BeginPaint(HWND hwnd, PaintStruct* ps);
bool EndPaint(HWND hwnd, const PaintStruct* ps);

// Hooks for the drawing layer: a device context for painting, and a call
// when a window is destroyed so that it can release what it hung on the
// window record (its surface). Set once at start-up.
struct WindowHooks {
    void* (*beginPaint)(HWND hwnd, const Rect& paint) = nullptr;
    void (*endPaint)(HWND hwnd, void* hdc) = nullptr;
    void (*destroyed)(HWND hwnd) = nullptr;
};
void SetWindowHooks(const WindowHooks& hooks);

// Further calls when a window is destroyed, for layers that keep records of
// their own by window (after the drawing layer's hook). At most
// kMaxDestroyObservers; adding one more, or one already added, is refused
// (false).
inline constexpr int kMaxDestroyObservers = 4;
bool AddWindowDestroyObserver(void (*observer)(HWND hwnd));

}  // namespace plat
