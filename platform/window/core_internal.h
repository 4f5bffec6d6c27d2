// Shared state of the stand-in's thread, message, window and timer modules.
//
// Each thread's queue is guarded by its own mutex: other threads post to it,
// set and kill its timers and wake it. Everything about a window other than
// its liveness is touched by the owning thread only.
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "plat/message.h"
#include "plat/timer.h"
#include "plat/windowrecord.h"

namespace plat {

struct TimerEntry {
    HWND hwnd = nullptr;
    std::uintptr_t id = 0;
    std::uint32_t period = 1;
    TIMERPROC proc = nullptr;
    std::uint64_t due = 0;
    int inDispatch = 0;  // the owning thread is inside its procedure
};

struct ThreadQueue {
    ThreadId id = 0;
    std::mutex m;
    std::condition_variable cv;       // something to take
    std::condition_variable settled;  // a timer procedure returned
    std::deque<Msg> posted;
    bool quit = false;
    std::int32_t quitCode = 0;
    bool alive = true;
    std::vector<std::shared_ptr<TimerEntry>> timers;
    std::uintptr_t nextThreadTimer = 1;

    // Owning thread only.
    std::vector<Window*> windows;
    HWND focus = nullptr;
    HWND active = nullptr;
};

// The calling thread's queue, made on first use.
std::shared_ptr<ThreadQueue> CurrentQueue();
std::shared_ptr<ThreadQueue> QueueOfThread(ThreadId id);
// Wakes every thread waiting for messages (the virtual clock moved).
void WakeAllQueues();
// Moves every timer's schedule by delta ms (the clock was switched).
void ShiftAllTimers(std::int64_t delta);
// Kills the window's timers and drops its posted messages.
void ForgetWindow(Window* w);

// The first live top-level window of this process that matches (null matches any).
HWND FindLocalWindow(const char16_t* className, const char16_t* title);
// A record this process made (live or dead).
bool KnownWindow(HWND hwnd);
// Calls the window's current procedure, no checks.
LRESULT CallProc(Window* w, std::uint32_t message, WPARAM wParam, LPARAM lParam);
bool SameClassName(const std::u16string& a, const char16_t* b);
// A look at key messages before their window's procedure (the soft-key bar takes its keys):
// true when the filter took the message. One per process; set once at start-up.
using KeyFilter = bool (*)(const Msg& msg);
void SetKeyFilter(KeyFilter filter);
// Marks the thread's windows dead (the thread ended).
void AbandonWindows(ThreadQueue& q);

}  // namespace plat
