// Messages and message loops.
//
// Each thread has one queue. Posted messages are kept first in, first out.
// GetMessage and PeekMessage hand out, in this order: the oldest posted
// message that matches the filter, the quit message once PostQuitMessage was
// called and nothing matching is posted, a paint message for a window of the
// thread whose update region is not empty, and a timer message for a timer of
// the thread that is due. Paint and timer messages are made when they are
// taken, so at most one of each is ever pending per window or timer.
#pragma once

#include <cstdint>

#include "plat/types.h"

namespace plat {

struct Msg {
    HWND hwnd = nullptr;
    std::uint32_t message = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
    std::uint32_t time = 0;  // tick count when it was queued
    Point pt{};
    // Set for a message that was posted (rather than made for paint or a
    // timer); the pre-dispatch hook only looks at posted messages.
    bool posted = false;
    // Keyboard input (PostInputMessage): its window is the focus when it is taken.
    bool input = false;
};

constexpr std::uint32_t WM_NULL = 0x0000;
constexpr std::uint32_t WM_CREATE = 0x0001;
constexpr std::uint32_t WM_DESTROY = 0x0002;
constexpr std::uint32_t WM_MOVE = 0x0003;
constexpr std::uint32_t WM_SIZE = 0x0005;
constexpr std::uint32_t WM_ACTIVATE = 0x0006;
constexpr std::uint32_t WM_SETFOCUS = 0x0007;
constexpr std::uint32_t WM_KILLFOCUS = 0x0008;
constexpr std::uint32_t WM_ENABLE = 0x000A;
constexpr std::uint32_t WM_SETTEXT = 0x000C;
constexpr std::uint32_t WM_GETTEXT = 0x000D;
constexpr std::uint32_t WM_GETTEXTLENGTH = 0x000E;
constexpr std::uint32_t WM_PAINT = 0x000F;
constexpr std::uint32_t WM_CLOSE = 0x0010;
constexpr std::uint32_t WM_QUIT = 0x0012;
constexpr std::uint32_t WM_ERASEBKGND = 0x0014;
constexpr std::uint32_t WM_SHOWWINDOW = 0x0018;
constexpr std::uint32_t WM_SETTINGCHANGE = 0x001A;
constexpr std::uint32_t WM_COPYDATA = 0x004A;
constexpr std::uint32_t WM_NCDESTROY = 0x0082;
constexpr std::uint32_t WM_KEYDOWN = 0x0100;
constexpr std::uint32_t WM_KEYUP = 0x0101;
constexpr std::uint32_t WM_CHAR = 0x0102;
constexpr std::uint32_t WM_COMMAND = 0x0111;
constexpr std::uint32_t WM_TIMER = 0x0113;
constexpr std::uint32_t WM_USER = 0x0400;

// Virtual keys of the keypad and the keyboard that stands in for it.
constexpr std::uint32_t VK_BACK = 0x08;
constexpr std::uint32_t VK_RETURN = 0x0D;
constexpr std::uint32_t VK_ESCAPE = 0x1B;
constexpr std::uint32_t VK_SPACE = 0x20;
constexpr std::uint32_t VK_LEFT = 0x25;
constexpr std::uint32_t VK_UP = 0x26;
constexpr std::uint32_t VK_RIGHT = 0x27;
constexpr std::uint32_t VK_DOWN = 0x28;
constexpr std::uint32_t VK_F1 = 0x70;  // left soft key
constexpr std::uint32_t VK_F2 = 0x71;  // right soft key
constexpr std::uint32_t VK_TSTAR = 0x77;   // keypad "*"
constexpr std::uint32_t VK_TPOUND = 0x78;  // keypad "#"

constexpr std::uint32_t PM_NOREMOVE = 0x0000;
constexpr std::uint32_t PM_REMOVE = 0x0001;

// Returns 1 with a message, 0 with WM_QUIT, -1 when the filter window is not
// a live window of the calling thread. Blocks until something matches.
// min/max filter the message number (both 0: all).
std::int32_t GetMessage(Msg* msg, HWND filter, std::uint32_t min, std::uint32_t max);
// As GetMessage without blocking; true when a message was found.
bool PeekMessage(Msg* msg, HWND filter, std::uint32_t min, std::uint32_t max, std::uint32_t remove);
// A key-down of a character key queues the character message right after it.
// True when a character message was queued.
bool TranslateMessage(const Msg* msg);
// Hands the message to its window's procedure (or a timer's procedure).
// Messages for dead windows go nowhere and give 0.
LRESULT DispatchMessage(const Msg* msg);
// Posts to the queue of the window's thread; a null window posts to the
// calling thread. False (last error set) for a dead window or thread, or
// when the thread already has 10000 posted messages waiting
// (ERROR_NOT_ENOUGH_QUOTA).
bool PostMessage(HWND hwnd, std::uint32_t message, WPARAM wParam, LPARAM lParam);
bool PostThreadMessage(ThreadId thread, std::uint32_t message, WPARAM wParam, LPARAM lParam);
// Calls the window's procedure directly. Only for windows of the calling
// thread: for another thread's window nothing is called, 0 is returned and
// the last error is ERROR_ACCESS_DENIED.
LRESULT SendMessage(HWND hwnd, std::uint32_t message, WPARAM wParam, LPARAM lParam);
void PostQuitMessage(std::int32_t exitCode);
// Keyboard input for the calling thread, as a key or a typed character arrives: queued in
// order with everything else, it goes to the window that has the keyboard focus when the
// message is taken (else the active window, else the thread's foreground window), so a key
// that moves the focus sends the keys after it to the new focus.
bool PostInputMessage(std::uint32_t message, WPARAM wParam, LPARAM lParam);
// Blocks until the calling thread's queue holds something to take, a timer
// falling due among it (or until timeoutMs real milliseconds have passed;
// INFINITE waits).
void WaitMessage(std::uint32_t timeoutMs);

// The one pre-dispatch hook: DispatchMessage offers it every posted message
// of number `message` addressed to a window of class `className`; when the
// hook returns true, it has taken the message and the window procedure is
// not called. Sent messages never reach it. One hook per process; setting
// null removes it.
using PreDispatchHook = bool (*)(void* context, const Msg& msg);
void SetPreDispatchHook(std::uint32_t message, const char16_t* className, PreDispatchHook hook,
                        void* context);

}  // namespace plat
