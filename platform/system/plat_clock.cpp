// Tick count and UTC time, real or virtual.
#include <chrono>
#include <mutex>

#include "window/core_internal.h"
#include "plat/clock.h"

namespace plat {

namespace {

// Answers tick count and UTC time from the host clocks or from stored virtual values, as one flag
// decides. Readers load the atomics without the lock, while the functions that switch or move the
// virtual clock write them under the mutex. Starting and stopping work out how far the tick count
// jumps and pass that to ShiftAllTimers once the lock is released; an advance calls WakeAllQueues
// instead. The date conversions are plain arithmetic on day counts, and GetSystemTime builds on
// them.
std::mutex gClockMutex;
std::atomic<bool> gVirtual{false};
std::atomic<std::uint64_t> gVirtualTick{0};
std::atomic<std::int64_t> gVirtualUnixMs{0};

std::uint64_t RealTick() {
    // The origin is fixed by the first call, so ticks count from there, and a change of the host's
    // wall time does not move them.
    static const auto start = std::chrono::steady_clock::now();
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now() - start)
                                          .count());
}

std::int64_t NowUnixMs() {
    if (gVirtual.load()) return gVirtualUnixMs.load();
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Rounds down where C++ division rounds towards zero, which times before 1970 need: -1 ms over
// 1000 gives second -1, not 0.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

}  // namespace

std::uint64_t GetTickCount64() { return gVirtual.load() ? gVirtualTick.load() : RealTick(); }
std::uint32_t GetTickCount() { return static_cast<std::uint32_t>(GetTickCount64()); }

std::int64_t GetUnixTime() { return FloorDiv(NowUnixMs(), 1000); }

// Days since 1970-01-01 to a civil date (proleptic Gregorian).
void CivilFromDays(std::int64_t z, std::int32_t* year, std::uint32_t* month, std::uint32_t* day) {
    // Moves day 0 to 0000-03-01. With years starting in March the leap day comes last, and 146097
    // days make one 400-year era.
    z += 719468;
    const std::int64_t era = FloorDiv(z, 146097);
    const std::int64_t doe = z - era * 146097;
    // Takes out the leap days before dividing by 365: day 1460 of an era gives 1459 / 365 = 3,
    // still the fourth year.
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Months count from March = 0, five of them spanning 153 days. For 1970-01-01 doy is 306, so
    // mp is 10, d is 1 and m is 1; January and February then add one to the year.
    const std::int64_t mp = (5 * doy + 2) / 153;
    const std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
    const std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
    *year = static_cast<std::int32_t>(yoe + era * 400 + (m <= 2));
    *month = static_cast<std::uint32_t>(m);
    *day = static_cast<std::uint32_t>(d);
}

std::int64_t DaysFromCivil(std::int32_t y, std::uint32_t m, std::uint32_t d) {
    // January and February belong to the year that began the March before, the inverse of the step
    // above.
    std::int64_t yy = y - (m <= 2);
    const std::int64_t era = FloorDiv(yy, 400);
    const std::int64_t yoe = yy - era * 400;
    const std::int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

void GetSystemTime(SystemTime* out) {
    if (!out) return;
    std::int64_t ms = NowUnixMs();
    std::int64_t days = FloorDiv(ms, 86400000);
    std::int64_t rest = ms - days * 86400000;
    std::int32_t y;
    std::uint32_t mo, d;
    CivilFromDays(days, &y, &mo, &d);
    out->year = static_cast<std::uint16_t>(y);
    out->month = static_cast<std::uint16_t>(mo);
    out->day = static_cast<std::uint16_t>(d);
    // The remainder may be as low as -6, so 11 (4 for Thursday plus 7) keeps the sum positive: day
    // -1 gives 10 % 7 = 3, Wednesday.
    out->dayOfWeek = static_cast<std::uint16_t>(((days % 7) + 11) % 7);  // 1970-01-01 a Thursday
    out->hour = static_cast<std::uint16_t>(rest / 3600000);
    out->minute = static_cast<std::uint16_t>(rest / 60000 % 60);
    out->second = static_cast<std::uint16_t>(rest / 1000 % 60);
    out->milliseconds = static_cast<std::uint16_t>(rest % 1000);
}

void VirtualClockStart(std::uint64_t tickMs, std::int64_t unixSeconds) {
    std::int64_t shift;
    {
        std::lock_guard<std::mutex> lk(gClockMutex);
        // Read before the values change, from whichever clock is active, so a restart while
        // already virtual also gets the right shift.
        std::uint64_t before = GetTickCount64();
        gVirtualTick = tickMs;
        gVirtualUnixMs = unixSeconds * 1000;
        // Set last, so a reader without the lock that sees the flag also finds the new values.
        gVirtual = true;
        shift = static_cast<std::int64_t>(tickMs) - static_cast<std::int64_t>(before);
    }
    ShiftAllTimers(shift);
}

void VirtualClockAdvance(std::uint64_t ms) {
    {
        std::lock_guard<std::mutex> lk(gClockMutex);
        gVirtualTick += ms;
        gVirtualUnixMs += static_cast<std::int64_t>(ms);
    }
    WakeAllQueues();
}

void VirtualClockSetTime(std::int64_t unixSeconds) {
    std::lock_guard<std::mutex> lk(gClockMutex);
    gVirtualUnixMs = unixSeconds * 1000;
}

void VirtualClockStop() {
    std::int64_t shift;
    {
        std::lock_guard<std::mutex> lk(gClockMutex);
        // Without a virtual clock running there is no jump, and the timers must not be shifted.
        if (!gVirtual) return;
        std::uint64_t before = gVirtualTick;
        gVirtual = false;
        shift = static_cast<std::int64_t>(RealTick()) - static_cast<std::int64_t>(before);
    }
    ShiftAllTimers(shift);
}

bool VirtualClockActive() { return gVirtual.load(); }

}  // namespace plat
