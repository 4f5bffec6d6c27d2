// Porting-layer timers on the virtual clock, and the clock arithmetic.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "plat/clock.h"
#include "plat/message.h"
#include "plat/thread.h"
#include "zdd_timerapi.h"

namespace {

struct Call {
    void* context;
    zdd_Timer* timer;
    plat::ThreadId thread;
};
std::vector<Call> gCalls;

void Record(void* context, zdd_Timer* timer) {
    gCalls.push_back({context, timer, plat::GetCurrentThreadId()});
}

class Timers : public ::testing::Test {
protected:
    void SetUp() override {
        plat::VirtualClockStart(5000, 951868800);
        ASSERT_EQ(zdd_TimerInitialize(), ZDD_OK);
        gCalls.clear();
    }
    void TearDown() override { plat::VirtualClockStop(); }
    std::size_t Advance(std::uint64_t ms) {
        std::size_t before = gCalls.size();
        plat::VirtualClockAdvance(ms);
        plat::Msg m;
        while (plat::PeekMessage(&m, nullptr, 0, 0, plat::PM_REMOVE)) plat::DispatchMessage(&m);
        return gCalls.size() - before;
    }
};

}  // namespace

TEST_F(Timers, CreatedOnAnotherThreadFiresOnTheUiThread) {
    int context = 0;
    zdd_Timer* timer = nullptr;
    plat::ThreadId creator = 0;
    std::thread transport([&] {
        creator = plat::GetCurrentThreadId();
        ASSERT_EQ(zdd_TimerCreate(50, Record, &context, "trFetchTimer", &timer), ZDD_OK);
    });
    transport.join();
    ASSERT_NE(timer, nullptr);
    EXPECT_EQ(Advance(49), 0u);
    ASSERT_EQ(Advance(1), 1u);
    EXPECT_EQ(gCalls[0].context, &context);
    EXPECT_EQ(gCalls[0].timer, timer);
    EXPECT_EQ(gCalls[0].thread, plat::GetCurrentThreadId());
    EXPECT_NE(gCalls[0].thread, creator);
    EXPECT_EQ(Advance(50), 1u);
    std::thread destroyer([&] { EXPECT_EQ(zdd_TimerDestroy(timer), ZDD_OK); });
    destroyer.join();
    EXPECT_EQ(Advance(500), 0u);
}

TEST_F(Timers, SuspensionDropsTicksAndKeepsThePeriod) {
    zdd_Timer* timer = nullptr;
    ASSERT_EQ(zdd_TimerCreate(50, Record, nullptr, "BeDeTimer", &timer), ZDD_OK);
    EXPECT_EQ(Advance(50), 1u);                   // t = 50
    EXPECT_EQ(zdd_TimerSuspend(timer), ZDD_OK);
    EXPECT_EQ(Advance(100), 0u);                  // t = 150: ticks at 100 and 150 dropped
    EXPECT_EQ(Advance(30), 0u);                   // t = 180
    EXPECT_EQ(zdd_TimerResume(timer), ZDD_OK);
    EXPECT_EQ(Advance(19), 0u);                   // t = 199: no tick held back for later
    EXPECT_EQ(Advance(1), 1u);                    // t = 200: the unchanged period's next tick
    EXPECT_EQ(Advance(50), 1u);
    EXPECT_EQ(zdd_TimerDestroy(timer), ZDD_OK);
}

TEST_F(Timers, PollTickSuspendsItselfUntilHandled) {
    // The transport's pattern: the callback suspends, the handler resumes.
    struct Poll {
        int ticks = 0;
    } poll;
    zdd_Timer* timer = nullptr;
    ASSERT_EQ(zdd_TimerCreate(50, [](void* ctx, zdd_Timer* t) {
        ++static_cast<Poll*>(ctx)->ticks;
        zdd_TimerSuspend(t);
    }, &poll, "trFetchTimer", &timer), ZDD_OK);
    Advance(200);
    Advance(200);
    EXPECT_EQ(poll.ticks, 1);
    zdd_TimerResume(timer);
    Advance(50);
    EXPECT_EQ(poll.ticks, 2);
    zdd_TimerDestroy(timer);
}

TEST_F(Timers, StopIsNotSupportedAndNullIsRefused) {
    zdd_Timer* timer = nullptr;
    ASSERT_EQ(zdd_TimerCreate(10, Record, nullptr, "t", &timer), ZDD_OK);
    EXPECT_EQ(zdd_TimerStop(timer), ZDD_ERR_NOT_SUPPORTED);
    EXPECT_EQ(Advance(10), 1u);
    EXPECT_EQ(zdd_TimerSuspend(nullptr), ZDD_ERR_TIMER_NULL);
    EXPECT_EQ(zdd_TimerResume(nullptr), ZDD_ERR_TIMER_NULL);
    EXPECT_EQ(zdd_TimerDestroy(timer), ZDD_OK);
    EXPECT_EQ(zdd_TimerCreate(10, nullptr, nullptr, "t", &timer), ZDD_ERR_BAD_ARGUMENT);
}

TEST(Clock, SecondsSince1970) {
    struct Case {
        int y, mo, d, h, mi, s;
        std::uint32_t want;
    } cases[] = {
        {1970, 1, 1, 0, 0, 0, 0},
        {2000, 3, 1, 0, 0, 0, 951868800},
        {2000, 2, 29, 23, 59, 59, 951868799},
        {2004, 12, 31, 12, 30, 15, 1104496215},
        {2038, 1, 19, 3, 14, 8, 2147483648u},  // past the signed range (unsigned seconds)
    };
    for (auto& c : cases)
        EXPECT_EQ(zdd_TimeSecondsFrom(c.y, c.mo, c.d, c.h, c.mi, c.s), c.want) << c.y << "-" << c.mo;
    plat::VirtualClockStart(0, 1104496215);
    EXPECT_EQ(zdd_GetTimeSeconds(), 1104496215u);
    plat::VirtualClockStop();
    for (auto [year, leap] : {std::pair{2000, 1}, {2004, 1}, {1900, 0}, {2001, 0}})
        EXPECT_EQ(zdd_IsLeapYear(year), leap) << year;
}
