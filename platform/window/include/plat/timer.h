// Window timers and thread timers.
//
// A timer belongs to the thread that owns its window (a thread timer, with a
// null window, to the thread that set it) and is delivered only by that
// thread's message loop, as WM_TIMER (wParam the id, lParam the procedure).
// DispatchMessage calls the procedure when there is one, else the window's
// procedure. A due timer gives one message; ticks that fall while the thread
// is busy are not queued, so at most one is pending per timer, and the next
// is due one period after it was taken. None arrives after KillTimer.
//
// SetTimer and KillTimer may be called from any thread for a window of
// another thread. KillTimer from another thread waits while the owning
// thread is inside that timer's procedure, so the timer's data can be freed
// once it returns.
#pragma once

#include <cstdint>

#include "plat/types.h"

namespace plat {

using TIMERPROC = void (*)(HWND hwnd, std::uint32_t message, std::uintptr_t id,
                           std::uint32_t tickCount);

// With a window: sets or resets (same window and id) the window timer and
// returns the id. Without a window: a new thread timer of the calling thread
// with an id of its own, which is returned (id is then ignored unless it
// names an existing thread timer of the thread, which is reset). 0 on
// failure (dead window). A period of 0 counts as 1 ms.
std::uintptr_t SetTimer(HWND hwnd, std::uintptr_t id, std::uint32_t periodMs, TIMERPROC proc);
// False when there is no such timer.
bool KillTimer(HWND hwnd, std::uintptr_t id);

}  // namespace plat
