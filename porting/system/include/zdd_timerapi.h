// Periodic timers with a callback and a context word, and the clock.
//
// All timers are window timers of one hidden timer window of the UI thread,
// so every callback runs there, whichever thread created the timer. A
// suspended timer keeps its platform timer: the ticks that fall meanwhile
// are dropped, and after resume the next callback comes at the next tick of
// the unchanged period.
#pragma once

#include <atomic>
#include <cstdint>

#include "zdd_status.h"

struct zdd_Timer;
using zdd_TimerCallback = void (*)(void* context, zdd_Timer* timer);

struct zdd_Timer {
    zdd_TimerCallback callback;
    void* context;
    // 0 running, 1 suspended; written by one thread, read by the UI thread.
    std::atomic<std::uint32_t> suspended;
};

constexpr std::int32_t ZDD_ERR_TIMER_CREATE = -0xA0601;
constexpr std::int32_t ZDD_ERR_TIMER_KILL = -0xA0602;
constexpr std::int32_t ZDD_ERR_TIMER_NULL = -0xA0605;
constexpr std::uint32_t ZDD_TIMER_MODULE = 0xA0600;

// Creates the timer window on the calling thread (the UI thread). Always 0.
std::int32_t zdd_TimerInitialize();
std::int32_t zdd_TimerCreate(std::uint32_t periodMs, zdd_TimerCallback callback, void* context,
                             const char* name, zdd_Timer** out);
// Kills the timer and frees the record. From another thread it waits while
// the UI thread is inside this timer's callback.
std::int32_t zdd_TimerDestroy(zdd_Timer* timer);
// Not supported: ZDD_ERR_NOT_SUPPORTED, the timer keeps running.
std::int32_t zdd_TimerStop(zdd_Timer* timer);
std::int32_t zdd_TimerSuspend(zdd_Timer* timer);
std::int32_t zdd_TimerResume(zdd_Timer* timer);

// Private messages of the porting layer's own window (the timer window): a
// handler set for a message number is called on the UI thread when that
// message is posted to the window. For updates that arrive on another thread
// and must touch engine data on the UI thread.
using zdd_WindowHandler = void (*)(std::uintptr_t wParam, std::intptr_t lParam);
std::int32_t zdd_TimerWindowSetHandler(std::uint32_t message, zdd_WindowHandler handler);
// ZDD_ERR_TIMER_CREATE when there is no timer window or the post fails.
std::int32_t zdd_TimerWindowPost(std::uint32_t message, std::uintptr_t wParam,
                                 std::intptr_t lParam);

// Seconds since 1970-01-01 00:00:00 UTC, unsigned 32-bit.
std::uint32_t zdd_GetTimeSeconds();
// The clock's arithmetic on a given UTC time (milliseconds are not taken).
std::uint32_t zdd_TimeSecondsFrom(std::int32_t year, std::int32_t month, std::int32_t day,
                                  std::int32_t hour, std::int32_t minute, std::int32_t second);
std::int32_t zdd_IsLeapYear(std::int32_t year);
std::uint32_t zdd_GetTickCount();
void zdd_Sleep(std::uint32_t milliseconds);
std::int32_t zdd_FreeBlock(void* block);
