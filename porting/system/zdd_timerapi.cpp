// Timers and the clock.
//
// Each zdd_Timer is a window timer of the one timer window, with the
// record's address as its id; the platform's timer list is the only index.
// The platform delivers the tick on the timer window's thread (the UI
// thread) whichever thread set the timer, and a kill from another thread
// waits until a callback in progress has returned, so the record can be
// freed right after.
#include <atomic>
#include <cstdlib>
#include <map>
#include <mutex>

#include "plat/clock.h"
#include "plat/message.h"
#include "plat/thread.h"
#include "plat/timer.h"
#include "plat/window.h"
#include "zdd_log.h"
#include "zdd_timerapi.h"

namespace {

constexpr const char16_t* kTimerClass = u"TimerDDL";
constexpr const char* kSource = "zdd_timerapi";

// Null until zdd_TimerInitialize has run; creating a timer or posting before that fails with
// ZDD_ERR_TIMER_CREATE.
std::atomic<plat::HWND> gTimerWindow{nullptr};
std::mutex gHandlersMutex;
std::map<std::uint32_t, zdd_WindowHandler> gHandlers;

// Routes a message to the handler registered for its number, and to the default procedure when
// there is none.
plat::LRESULT TimerWndProc(plat::HWND hwnd, std::uint32_t message, plat::WPARAM wParam,
                           plat::LPARAM lParam) {
    zdd_WindowHandler handler = nullptr;
    {
        // The lock covers just the lookup. The handler runs after it is released, so it can
        // register or remove handlers itself.
        std::lock_guard<std::mutex> lk(gHandlersMutex);
        auto it = gHandlers.find(message);
        if (it != gHandlers.end()) handler = it->second;
    }
    if (handler) {
        handler(wParam, lParam);
        return 0;
    }
    return plat::DefWindowProc(hwnd, message, wParam, lParam);
}

void zdd_TimerProc(plat::HWND, std::uint32_t, std::uintptr_t id, std::uint32_t) {
    auto* timer = reinterpret_cast<zdd_Timer*>(id);
    // A suspended timer keeps ticking in the platform; its ticks are dropped here.
    if (timer && timer->suspended.load(std::memory_order_relaxed) == 0)
        timer->callback(timer->context, timer);
}

// The logged id: the record's address, cut to the 32 bits the line shows.
std::int32_t LogId(const zdd_Timer* t) {
    return static_cast<std::int32_t>(reinterpret_cast<std::uintptr_t>(t));
}

}  // namespace

std::int32_t zdd_TimerInitialize() {
    // A repeated call finds the live window and changes nothing. If that window has been
    // destroyed, a new one is made.
    if (plat::IsWindow(gTimerWindow.load())) return ZDD_OK;
    plat::WindowClass wc;
    wc.proc = TimerWndProc;
    wc.background = plat::COLOR_WINDOW + 1;
    wc.className = kTimerClass;
    plat::RegisterClass(wc);
    gTimerWindow = plat::CreateWindowEx(0, kTimerClass, u"zTimerDDL", 0, 0, 0, 0, 0, nullptr, 0,
                                        nullptr, nullptr);
    return ZDD_OK;
}

std::int32_t zdd_TimerCreate(std::uint32_t periodMs, zdd_TimerCallback callback, void* context,
                             const char*, zdd_Timer** out) {
    if (!out || !callback) return ZDD_ERR_BAD_ARGUMENT;
    auto* timer = static_cast<zdd_Timer*>(std::calloc(1, sizeof(zdd_Timer)));
    if (!timer) return ZDD_ERR_OUT_OF_MEMORY;
    // Raw calloc memory gets its atomic member constructed in place. That is why the record is
    // released by an explicit destructor call and free, never by delete.
    new (timer) zdd_Timer{callback, context, {0}};
    plat::HWND window = gTimerWindow.load();
    // The record must be complete before this call, because its address is the timer id and a tick
    // reads the callback from it.
    if (!window || !plat::SetTimer(window, reinterpret_cast<std::uintptr_t>(timer), periodMs, zdd_TimerProc)) {
        timer->~zdd_Timer();
        std::free(timer);
        return ZDD_ERR_TIMER_CREATE;
    }
    *out = timer;
    zdd_Log(ZDD_LOG_TRACE, ZDD_TIMER_MODULE, kSource, __LINE__,
            "Timer Created: TimerID:[%d], State:[%d]\n", LogId(timer), 0);
    return ZDD_OK;
}

std::int32_t zdd_TimerDestroy(zdd_Timer* timer) {
    // Logged ahead of the null check: LogId converts the address without reading the record, so a
    // null timer logs as 0.
    zdd_Log(ZDD_LOG_TRACE, ZDD_TIMER_MODULE, kSource, __LINE__, "zdd_TimerDestroy: TimerID:[%d]\n",
            LogId(timer));
    if (!timer) return ZDD_ERR_TIMER_KILL;
    // The kill comes before the free so no later tick can reach a released record. If it fails,
    // the record is left allocated.
    if (!plat::KillTimer(gTimerWindow.load(), reinterpret_cast<std::uintptr_t>(timer)))
        return ZDD_ERR_TIMER_KILL;
    timer->~zdd_Timer();
    std::free(timer);
    return ZDD_OK;
}

std::int32_t zdd_TimerStop(zdd_Timer* timer) {
    zdd_Log(ZDD_LOG_TRACE, ZDD_TIMER_MODULE, kSource, __LINE__, "zdd_TimerStop: TimerID:[%d]\n",
            LogId(timer));
    // The timer is left as it is and goes on ticking; zdd_TimerSuspend is the call that silences
    // it.
    return ZDD_ERR_NOT_SUPPORTED;
}

std::int32_t zdd_TimerSuspend(zdd_Timer* timer) {
    if (!timer) return ZDD_ERR_TIMER_NULL;
    // Relaxed order is enough because the flag publishes no other data. A callback already past
    // the check still runs to its end, and since the platform timer is not touched, resuming does
    // not restart the period.
    timer->suspended.store(1, std::memory_order_relaxed);
    zdd_Log(ZDD_LOG_TRACE, ZDD_TIMER_MODULE, kSource, __LINE__,
            "zdd_TimerSuspend: TimerID:[%d], State:[%d]\n", LogId(timer), 1);
    return ZDD_OK;
}

std::int32_t zdd_TimerResume(zdd_Timer* timer) {
    if (!timer) return ZDD_ERR_TIMER_NULL;
    timer->suspended.store(0, std::memory_order_relaxed);
    zdd_Log(ZDD_LOG_TRACE, ZDD_TIMER_MODULE, kSource, __LINE__,
            "Timer Resumend: TimerID:[%d], State:[%d]\n", LogId(timer), 0);
    return ZDD_OK;
}

std::int32_t zdd_TimerWindowSetHandler(std::uint32_t message, zdd_WindowHandler handler) {
    std::lock_guard<std::mutex> lk(gHandlersMutex);
    // A null handler removes the entry, and the message falls back to the default procedure.
    if (handler)
        gHandlers[message] = handler;
    else
        gHandlers.erase(message);
    return ZDD_OK;
}

// Returns once the message is queued; the registered handler runs later on the window's thread, so
// pointers passed in the parameters must live until then.
std::int32_t zdd_TimerWindowPost(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) {
    plat::HWND window = gTimerWindow.load();
    if (!window || !plat::PostMessage(window, message, wParam, lParam)) return ZDD_ERR_TIMER_CREATE;
    return ZDD_OK;
}

std::int32_t zdd_IsLeapYear(std::int32_t year) {
    // Century years count only when divisible by 400: 2000 is a leap year, 1900 is not.
    return ((year % 4 == 0 && year % 100 != 0) || year % 400 == 0) ? 1 : 0;
}

// Counts seconds from 1970-01-01 00:00:00. For 2000-03-01 00:00:00 the years give 10957 days and
// the months 31 + 29, so 11017 days or 951868800. Fields are not checked: years before 1970 add
// nothing, and the 32-bit sum wraps in 2106.
std::uint32_t zdd_TimeSecondsFrom(std::int32_t year, std::int32_t month, std::int32_t day,
                                  std::int32_t hour, std::int32_t minute, std::int32_t second) {
    static constexpr std::int32_t kMonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    std::uint32_t seconds = 0;
    for (std::int32_t y = 1970; y < year; ++y) seconds += static_cast<std::uint32_t>(365 + zdd_IsLeapYear(y)) * 86400u;
    for (std::int32_t m = 1; m < month && m <= 12; ++m) {
        std::int32_t days = kMonthDays[m - 1];
        if (m == 2 && month > 2 && zdd_IsLeapYear(year)) days = 29;
        seconds += static_cast<std::uint32_t>(days) * 86400u;
    }
    seconds += static_cast<std::uint32_t>(((day * 24 + hour) * 60 + minute) * 60 + second);
    // Days are numbered from 1, so the line above counts one day too many; 1970-01-01 gives 86400
    // - 86400 = 0.
    return seconds - 86400u;
}

std::uint32_t zdd_GetTimeSeconds() {
    plat::SystemTime st;
    plat::GetSystemTime(&st);
    return zdd_TimeSecondsFrom(st.year, st.month, st.day, st.hour, st.minute, st.second);
}

std::uint32_t zdd_GetTickCount() { return plat::GetTickCount(); }

void zdd_Sleep(std::uint32_t milliseconds) { plat::Sleep(milliseconds); }

std::int32_t zdd_FreeBlock(void* block) {
    // The block must come from the malloc family of this same runtime.
    std::free(block);
    return ZDD_OK;
}
