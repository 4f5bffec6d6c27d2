// Window and thread timers on the virtual clock.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "plat/clock.h"
#include "plat/message.h"
#include "plat/thread.h"
#include "plat/timer.h"
#include "plat/window.h"

using namespace plat;

namespace {

// One entry per delivered timer. The thread is recorded by the procedure itself, so a test can
// tell where it ran and not just where the timer was set.
struct Tick {
    HWND hwnd;
    std::uintptr_t id;
    ThreadId thread;
};
// Filled by both procedures below with no lock, which holds only while ticks are delivered on a
// single thread.
std::vector<Tick> gTicks;

void RecordTick(HWND h, std::uint32_t, std::uintptr_t id, std::uint32_t) {
    gTicks.push_back({h, id, GetCurrentThreadId()});
}

// Timers set with a null procedure arrive here as WM_TIMER. Those set with RecordTick go there
// instead, so a tick is recorded once whichever way it comes.
LRESULT TimerWinProc(HWND h, std::uint32_t m, WPARAM w, LPARAM l) {
    if (m == WM_TIMER) gTicks.push_back({h, w, GetCurrentThreadId()});
    return DefWindowProc(h, m, w, l);
}

class Timers : public ::testing::Test {
protected:
    void SetUp() override {
        // The clock has to be virtual before any test sets a timer, so that periods are counted
        // from a known tick of 1000.
        VirtualClockStart(1000, 1700000000);
        WindowClass wc;
        wc.proc = TimerWinProc;
        wc.className = u"TimerTestWin";
        RegisterClass(wc);
        w = CreateWindowEx(0, u"TimerTestWin", nullptr, 0, 0, 0, 1, 1, nullptr, 0, nullptr, nullptr);
        // The vector is global, so ticks left by an earlier test are dropped here.
        gTicks.clear();
    }
    void TearDown() override {
        DestroyWindow(w);
        VirtualClockStop();
    }
    // Advances the clock and runs the loop until nothing is left.
    std::size_t Advance(std::uint64_t ms) {
        // gTicks keeps growing through a test, so the result is the difference and covers this
        // step alone.
        std::size_t before = gTicks.size();
        // The whole gap passes in one jump before the loop first peeks, so several missed periods
        // are already behind when the timer is looked at.
        VirtualClockAdvance(ms);
        Msg m;
        while (PeekMessage(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessage(&m);
        return gTicks.size() - before;
    }
    HWND w = nullptr;
};

}  // namespace

TEST_F(Timers, FireOnPeriodAndNeverPileUp) {
    ASSERT_EQ(SetTimer(w, 7, 50, nullptr), 7u);
    EXPECT_EQ(Advance(49), 0u);
    EXPECT_EQ(Advance(1), 1u);
    EXPECT_EQ(gTicks.back().id, 7u);
    EXPECT_EQ(gTicks.back().hwnd, w);
    // A long gap gives one tick, and the period stays on its grid.
    EXPECT_EQ(Advance(500), 1u);
    // Set at tick 1000, the timer fired at 1050 and again after the jump to 1550. The next point
    // is 1600, so 1599 gives nothing and one more millisecond gives a tick.
    EXPECT_EQ(Advance(49), 0u);
    EXPECT_EQ(Advance(1), 1u);
    // Reset with the same id restarts the period.
    SetTimer(w, 7, 30, RecordTick);
    // Both period and procedure were replaced at tick 1600, so the next tick is due at 1630 and
    // goes to RecordTick.
    EXPECT_EQ(Advance(30), 1u);
    EXPECT_TRUE(KillTimer(w, 7));
    EXPECT_EQ(Advance(1000), 0u);
    EXPECT_FALSE(KillTimer(w, 7));
}

TEST_F(Timers, KilledAfterTakenIsNotDelivered) {
    SetTimer(w, 1, 10, RecordTick);
    // Advance would take and dispatch in one go. The steps are written out here so the kill can
    // fall between them.
    VirtualClockAdvance(10);
    Msg m;
    ASSERT_TRUE(PeekMessage(&m, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(m.message, WM_TIMER);
    KillTimer(w, 1);
    // The message is already off the queue, so dispatch must notice that the timer is gone before
    // calling its procedure.
    DispatchMessage(&m);
    EXPECT_TRUE(gTicks.empty());
}

TEST_F(Timers, ThreadTimersGetTheirOwnIds) {
    // With no window the requested id 0 is not used. The returned value is the id that KillTimer
    // needs later.
    std::uintptr_t a = SetTimer(nullptr, 0, 20, RecordTick);
    std::uintptr_t b = SetTimer(nullptr, 0, 20, RecordTick);
    ASSERT_NE(a, 0u);
    ASSERT_NE(a, b);
    EXPECT_EQ(Advance(20), 2u);
    EXPECT_EQ(gTicks[0].hwnd, nullptr);
    KillTimer(nullptr, a);
    KillTimer(nullptr, b);
    EXPECT_EQ(Advance(100), 0u);
}

TEST_F(Timers, SetFromAnotherThreadFiresOnTheOwner) {
    ThreadId other = 0;
    std::thread t([&] {
        other = GetCurrentThreadId();
        // The thread that sets the timer has ended before the clock moves, so the tick cannot
        // depend on it.
        EXPECT_EQ(SetTimer(w, 3, 40, RecordTick), 3u);
    });
    t.join();
    EXPECT_EQ(Advance(40), 1u);
    EXPECT_EQ(gTicks[0].thread, GetCurrentThreadId());
    EXPECT_NE(gTicks[0].thread, other);
    std::thread k([&] { EXPECT_TRUE(KillTimer(w, 3)); });
    k.join();
    EXPECT_EQ(Advance(40), 0u);
}

namespace {

std::atomic<bool> gInside{false};
std::atomic<bool> gRelease{false};
// Spins until gRelease is set. Clearing gInside is its last act, so a false value seen after it
// was true means the body is done.
void SlowTick(HWND, std::uint32_t, std::uintptr_t, std::uint32_t) {
    gInside = true;
    while (!gRelease) std::this_thread::yield();
    gInside = false;
}

}  // namespace

TEST_F(Timers, KillFromAnotherThreadWaitsForARunningProcedure) {
    // Both flags are global. A leftover true in gRelease would let SlowTick return at once, and
    // the kill would have nothing to wait for.
    gInside = false;
    gRelease = false;
    SetTimer(w, 9, 10, SlowTick);
    std::atomic<bool> killed{false};
    std::thread killer([&] {
        while (!gInside) std::this_thread::yield();
        KillTimer(w, 9);
        EXPECT_FALSE(gInside.load());  // the procedure had returned
        killed = true;
    });
    std::thread releaser([&] {
        while (!gInside) std::this_thread::yield();
        // Holds the procedure a while longer, to give the killer time to enter KillTimer while it
        // is still running.
        Sleep(50);
        gRelease = true;
    });
    // Runs SlowTick on this thread and does not come back until gRelease is set, so both helper
    // threads must be started first.
    Advance(10);
    killer.join();
    releaser.join();
    EXPECT_TRUE(killed);
}

TEST_F(Timers, VirtualClockDrivesTickAndTime) {
    EXPECT_EQ(GetTickCount(), 1000u);
    EXPECT_EQ(GetUnixTime(), 1700000000);
    VirtualClockAdvance(2500);
    EXPECT_EQ(GetTickCount(), 3500u);
    // 2.5 seconds have passed, and the time in whole seconds drops the half.
    EXPECT_EQ(GetUnixTime(), 1700000002);
    VirtualClockSetTime(951868800);  // 2000-03-01
    SystemTime st;
    GetSystemTime(&st);
    EXPECT_EQ(st.year, 2000);
    EXPECT_EQ(st.month, 3);
    EXPECT_EQ(st.day, 1);
    EXPECT_EQ(st.dayOfWeek, 3);  // a Wednesday
    EXPECT_EQ(st.hour, 0);
}

TEST_F(Timers, ABlockedLoopWakesWhenTheClockMoves) {
    SetTimer(w, 4, 50, nullptr);
    std::thread driver([] {
        // Lets the main thread reach GetMessage first, so that it is really waiting when the clock
        // moves.
        Sleep(20);
        VirtualClockAdvance(50);
    });
    Msg m;
    ASSERT_EQ(GetMessage(&m, nullptr, 0, 0), 1);  // blocks until the driver moves the clock
    EXPECT_EQ(m.message, WM_TIMER);
    EXPECT_EQ(m.wParam, 4u);
    driver.join();
    KillTimer(w, 4);
}

TEST(RealClockTimers, ABlockedLoopWakesWhenATimerIsDue) {
    WindowClass wc;
    wc.proc = DefWindowProc;
    wc.className = u"RealTimerWin";
    RegisterClass(wc);
    HWND w = CreateWindowEx(0, u"RealTimerWin", nullptr, 0, 0, 0, 1, 1, nullptr, 0, nullptr, nullptr);
    SetTimer(w, 1, 20, nullptr);
    // Should the wait never end, this post ends it and the check fails.
    ThreadId me = GetCurrentThreadId();
    std::atomic<bool> done{false};
    std::thread guard([me, &done] {
        // Gives up after 1000 sleeps of 10 ms, about ten seconds. Looking at done on each round
        // lets the join below end soon after success.
        for (int i = 0; i < 1000 && !done; ++i) Sleep(10);
        if (!done) PostThreadMessage(me, WM_USER, 0, 0);
    });
    Msg m;
    ASSERT_EQ(GetMessage(&m, nullptr, 0, 0), 1);
    EXPECT_EQ(m.message, WM_TIMER);
    done = true;
    guard.join();
    KillTimer(w, 1);
    DestroyWindow(w);
}

// A loop that waits before it peeks (the tests' transport pump) is woken by a
// timer falling due, not at the end of its wait.
TEST(RealClockTimers, AWaitEndsWhenATimerFallsDue) {
    WindowClass wc;
    wc.proc = DefWindowProc;
    wc.className = u"RealTimerWaitWin";
    RegisterClass(wc);
    HWND w = CreateWindowEx(0, u"RealTimerWaitWin", nullptr, 0, 0, 0, 1, 1, nullptr, 0, nullptr, nullptr);
    // A bounded and an unbounded wait are both tried. With a 10 ms timer, either must end well
    // before the 500 ms limit checked below.
    for (std::uint32_t waitMs : {1000u, INFINITE}) {
        SetTimer(w, 1, 10, nullptr);
        // Should the wait never end, this post ends it (after 3 s) and the check fails.
        ThreadId me = GetCurrentThreadId();
        std::atomic<bool> done{false};
        std::thread guard([me, &done] {
            for (int i = 0; i < 300 && !done; ++i) Sleep(10);
            if (!done) PostThreadMessage(me, WM_USER, 0, 0);
        });
        const auto start = std::chrono::steady_clock::now();
        WaitMessage(waitMs);
        const auto waited = std::chrono::steady_clock::now() - start;
        done = true;
        guard.join();
        EXPECT_LT(waited, std::chrono::milliseconds(500)) << waitMs;
        Msg m;
        EXPECT_TRUE(PeekMessage(&m, nullptr, 0, 0, PM_REMOVE)) << waitMs;
        EXPECT_EQ(m.message, WM_TIMER) << waitMs;
        KillTimer(w, 1);
        // Removes whatever is still queued, including a post from the guard, so it cannot end the
        // next round's wait early.
        while (PeekMessage(&m, nullptr, 0, 0, PM_REMOVE)) {
        }
    }
    DestroyWindow(w);
}
