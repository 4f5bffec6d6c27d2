// Tick count and UTC time, with a virtual clock for tests.
//
// Normally the tick count follows the monotonic clock (milliseconds since the
// process first asked) and the system time the host's UTC clock. A test may
// switch to the virtual clock: then the tick count, the timers' schedule and
// the system time move only when the test advances it, and every thread
// waiting in its message loop looks again at its timers.
#pragma once

#include <cstdint>

namespace plat {

struct SystemTime {
    std::uint16_t year = 0;
    std::uint16_t month = 0;  // 1-12
    std::uint16_t dayOfWeek = 0;  // 0 Sunday
    std::uint16_t day = 0;  // 1-31
    std::uint16_t hour = 0;
    std::uint16_t minute = 0;
    std::uint16_t second = 0;
    std::uint16_t milliseconds = 0;
};

// Milliseconds since the device started (wraps at 2^32).
std::uint32_t GetTickCount();
// The same, without wrapping; what timers are scheduled by.
std::uint64_t GetTickCount64();
void GetSystemTime(SystemTime* out);
// Seconds since 1970-01-01 00:00:00 UTC.
std::int64_t GetUnixTime();

// Switches to the virtual clock at the given tick count and UTC time
// (seconds since 1970).
void VirtualClockStart(std::uint64_t tickMs, std::int64_t unixSeconds);
// Moves the virtual clock forward (tick count and system time together).
void VirtualClockAdvance(std::uint64_t ms);
void VirtualClockSetTime(std::int64_t unixSeconds);
// Back to the real clocks.
void VirtualClockStop();
bool VirtualClockActive();

// Civil date of a count of days since 1970-01-01, and back.
void CivilFromDays(std::int64_t days, std::int32_t* year, std::uint32_t* month,
                   std::uint32_t* day);
std::int64_t DaysFromCivil(std::int32_t year, std::uint32_t month, std::uint32_t day);

}  // namespace plat
