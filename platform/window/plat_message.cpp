// Message queues, message loops and timers.
//
// GetMessage looks, under the queue's lock, for the first thing to hand out
// (see message.h for the order); when there is nothing it waits on the
// queue's condition until a post, a timer change or a clock move wakes it,
// or, on the real clock, until the earliest timer of the filter is due.
// Timer and paint messages are made at the moment they are taken, never
// stored, so a busy thread never finds a pile of them.
#include <algorithm>
#include <atomic>
#include <chrono>

#include "core_internal.h"
#include "plat/clock.h"
#include "plat/shellstate.h"
#include "plat/xproc.h"
#include "plat/thread.h"

namespace plat {

namespace {

// Posted messages a thread may have waiting: a receiver that stopped taking
// them must not let its senders grow the queue without end; the post fails
// instead, as a full queue does on the phone.
constexpr std::size_t kMaxPosted = 10000;

// Guards the hook's message, class, function and context, so a dispatch reads the four as one set.
// The key filter stands outside it as a lone atomic.
std::mutex gHookMutex;
std::uint32_t gHookMessage = 0;
std::u16string gHookClass;
PreDispatchHook gHook = nullptr;
std::atomic<KeyFilter> gKeyFilter{nullptr};
void* gHookContext = nullptr;

// Both ends count: 5 to 7 accepts 5, 6 and 7. Zero for both means no range at all, so everything
// passes.
bool InRange(std::uint32_t message, std::uint32_t min, std::uint32_t max) {
    return (min == 0 && max == 0) || (message >= min && message <= max);
}

// The next point of the timer's period after `now`.
std::uint64_t NextDue(const TimerEntry& t, std::uint64_t now) {
    if (t.due > now) return t.due;
    // Skips the periods already missed instead of firing once for each. With due 100, period 30
    // and now 170 this gives 100 + (70 / 30 + 1) * 30 = 190, passing over 130 and 160. SetTimer
    // keeps the period at 1 or more, so the division is defined.
    return t.due + ((now - t.due) / t.period + 1) * t.period;
}

// A dirty window under a hidden or dead parent gets no paint message; it stays dirty and is found
// again once the whole chain shows.
bool VisibleChain(Window* w) {
    for (; w; w = w->parent)
        if (!w->visible || !w->alive) return false;
    return true;
}

// Looks for a message; caller holds q.m. Returns 1 message, 0 quit, -1 none.
int Take(ThreadQueue& q, Msg* msg, HWND filter, std::uint32_t min, std::uint32_t max, bool remove,
         std::uint64_t* nextDue) {
    // A message that fails the filter is stepped over and keeps its place. One without a window
    // matches only a null filter.
    for (auto it = q.posted.begin(); it != q.posted.end(); ++it) {
        if ((filter && it->hwnd != filter) || !InRange(it->message, min, max)) continue;
        *msg = *it;
        if (remove) {
            q.posted.erase(it);
            // Key state is noted on removal alone, so peeking at a key several times does not
            // count it several times.
            if (msg->message == WM_KEYDOWN || msg->message == WM_KEYUP)
                KeyStateNote(msg->message, static_cast<std::uint32_t>(msg->wParam));
        }
        return 1;
    }
    // Quit is a flag, not a queue entry: it comes after the matching posted messages and ignores
    // both the window filter and the range.
    if (q.quit) {
        *msg = Msg{};
        msg->message = WM_QUIT;
        msg->wParam = static_cast<WPARAM>(q.quitCode);
        msg->time = GetTickCount();
        if (remove) q.quit = false;
        return 0;
    }
    // Nothing is cleared here, whatever `remove` says. The window stays dirty until BeginPaint or
    // ValidateRect, so a handler that does neither is handed the same paint again.
    if (InRange(WM_PAINT, min, max)) {
        for (Window* w : q.windows) {
            if (!w->dirty || (filter && w != filter) || !VisibleChain(w)) continue;
            *msg = Msg{};
            msg->hwnd = w;
            msg->message = WM_PAINT;
            msg->time = GetTickCount();
            return 1;
        }
    }
    if (InRange(WM_TIMER, min, max)) {
        std::uint64_t now = GetTickCount64();
        std::shared_ptr<TimerEntry> best;
        for (auto& t : q.timers) {
            if (filter ? t->hwnd != filter : false) continue;
            // The timer longest overdue wins; between equal due times the one earlier in the list
            // stays.
            if (t->due <= now && (!best || t->due < best->due)) best = t;
            // Collects the nearest future due time for the caller's wait. It stays at the caller's
            // UINT64_MAX when no timer of the filter is pending.
            if (t->due > now && t->due < *nextDue) *nextDue = t->due;
        }
        if (best) {
            *msg = Msg{};
            msg->hwnd = best->hwnd;
            msg->message = WM_TIMER;
            msg->wParam = best->id;
            msg->lParam = reinterpret_cast<LPARAM>(best->proc);
            msg->time = static_cast<std::uint32_t>(now);
            // A peeked timer keeps its due time, so the next call finds it again.
            if (remove) best->due = NextDue(*best, now);
            return 1;
        }
    }
    return -1;
}

// The window an input message goes to, decided as it is taken.
void ResolveInput(Msg* msg) {
    // Input is posted without a window, so a focus change between post and take sends the key to
    // the new focus. The order is focus, active window, then the foreground window if this thread
    // owns it. If none fits, hwnd stays null and DispatchMessage drops the message.
    if (!msg->input || msg->hwnd) return;
    HWND to = GetFocus();
    if (!to) to = GetActiveWindow();
    if (!to) {
        HWND fg = GetForegroundWindow();
        if (fg && GetWindowThreadId(fg) == GetCurrentThreadId()) to = fg;
    }
    msg->hwnd = to;
}

// Queues belong to threads, so another thread's window could never match here and is refused with
// an error.
bool FilterOk(HWND filter) {
    if (!filter) return true;
    Window* w = LiveWindow(filter);
    if (!w || w->thread != GetCurrentThreadId()) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return false;
    }
    return true;
}

// A null window means the calling thread's own queue. The window's thread is not checked, which
// lets other threads post to it; the error is written only when null is returned.
std::shared_ptr<ThreadQueue> QueueFor(HWND hwnd, std::uint32_t* error) {
    if (!hwnd) return CurrentQueue();
    Window* w = LiveWindow(hwnd);
    if (!w) {
        *error = ERROR_INVALID_WINDOW_HANDLE;
        return nullptr;
    }
    return w->queue;
}

bool Post(ThreadQueue& q, HWND hwnd, std::uint32_t message, WPARAM wParam, LPARAM lParam) {
    Msg m;
    m.hwnd = hwnd;
    m.message = message;
    m.wParam = wParam;
    m.lParam = lParam;
    m.time = GetTickCount();
    m.posted = true;
    std::lock_guard<std::mutex> lk(q.m);
    // The window is tested under the queue's lock because destruction clears `alive` first and
    // then purges the queue under this same lock. A post therefore either lands before the purge
    // and is removed by it, or sees the dead window and fails.
    if (!q.alive || (hwnd && !hwnd->alive.load())) {
        SetLastError(hwnd ? ERROR_INVALID_WINDOW_HANDLE : ERROR_INVALID_THREAD_ID);
        return false;
    }
    // With 9999 waiting the post still goes in and makes 10000; the next one fails.
    if (q.posted.size() >= kMaxPosted) {
        SetLastError(ERROR_NOT_ENOUGH_QUOTA);
        return false;
    }
    q.posted.push_back(m);
    q.cv.notify_one();
    return true;
}

}  // namespace

// Returns 1 for a message, 0 for quit and -1 for an error, so a loop that tests only for nonzero
// would keep running on -1.
std::int32_t GetMessage(Msg* msg, HWND filter, std::uint32_t min, std::uint32_t max) {
    if (!msg) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return -1;
    }
    if (!FilterOk(filter)) return -1;
    auto q = CurrentQueue();
    std::unique_lock<std::mutex> lk(q->m);
    for (;;) {
        // Reset on each round, since timers may have been set or killed during the wait.
        std::uint64_t nextDue = UINT64_MAX;
        int r = Take(*q, msg, filter, min, max, true, &nextDue);
        if (r >= 0) {
            // ResolveInput may take the window list's lock. SetWindowPos takes that lock first and
            // the queue's second, so the queue's must be released here.
            lk.unlock();
            ResolveInput(msg);
            return r;
        }
        // Reads `alive` directly, as LiveWindow would take the window list's lock inside the
        // queue's. Window records are not freed, so the read works on a destroyed window too.
        if (filter && !filter->alive.load()) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return -1;
        }
        // On the virtual clock a due time says nothing about real time to sleep, so the wait
        // relies on being notified.
        if (nextDue == UINT64_MAX || VirtualClockActive()) {
            q->cv.wait(lk);
        } else {
            std::uint64_t now = GetTickCount64();
            // A timer that fell due since Take looked gives a wait of 0. After any wake-up,
            // spurious ones included, the loop simply looks again.
            q->cv.wait_for(lk, std::chrono::milliseconds(nextDue > now ? nextDue - now : 0));
        }
    }
}

// Quit counts as a message here, so the result is true for it and the caller must check for
// WM_QUIT itself.
bool PeekMessage(Msg* msg, HWND filter, std::uint32_t min, std::uint32_t max,
                 std::uint32_t remove) {
    if (!msg || !FilterOk(filter)) return false;
    auto q = CurrentQueue();
    std::unique_lock<std::mutex> lk(q->m);
    std::uint64_t nextDue = UINT64_MAX;
    const bool got = Take(*q, msg, filter, min, max, (remove & PM_REMOVE) != 0, &nextDue) >= 0;
    lk.unlock();
    if (got) ResolveInput(msg);
    return got;
}

// Looks without removing, so whatever ends the wait is still there for the next GetMessage or
// PeekMessage. The wait is not repeated and may end with nothing to take, so callers must look
// again.
void WaitMessage(std::uint32_t timeoutMs) {
    auto q = CurrentQueue();
    std::unique_lock<std::mutex> lk(q->m);
    Msg m;
    std::uint64_t nextDue = UINT64_MAX;
    if (Take(*q, &m, nullptr, 0, 0, false, &nextDue) >= 0) return;
    // A timer falling due ends the wait as it ends GetMessage's: a loop
    // pumping through here must not oversleep it by the rest of the wait.
    // (On the virtual clock the clock's move wakes the queue instead.)
    std::uint64_t waitMs = timeoutMs == INFINITE ? UINT64_MAX : timeoutMs;
    // With a timeout of 500 ms and a timer due in 120 ms the wait is 120 ms.
    if (nextDue != UINT64_MAX && !VirtualClockActive()) {
        const std::uint64_t now = GetTickCount64();
        waitMs = std::min(waitMs, nextDue > now ? nextDue - now : 0);
    }
    if (waitMs == UINT64_MAX)
        q->cv.wait(lk);
    else
        q->cv.wait_for(lk, std::chrono::milliseconds(waitMs));
}

// Letters come out in lower case, as no shift state is consulted: 'A' (65) gives 'a' (97). Keys
// outside the list yield no character and return false.
bool TranslateMessage(const Msg* msg) {
    if (!msg || msg->message != WM_KEYDOWN) return false;
    std::uint32_t vk = static_cast<std::uint32_t>(msg->wParam);
    char16_t ch = 0;
    if (vk >= '0' && vk <= '9')
        ch = static_cast<char16_t>(vk);
    else if (vk >= 'A' && vk <= 'Z')
        ch = static_cast<char16_t>(vk - 'A' + 'a');
    else if (vk == VK_SPACE || vk == VK_RETURN || vk == VK_BACK || vk == VK_ESCAPE)
        ch = static_cast<char16_t>(vk);
    else if (vk == VK_TSTAR)
        ch = u'*';
    else if (vk == VK_TPOUND)
        ch = u'#';
    if (!ch) return false;
    auto q = CurrentQueue();
    // Copying the key message keeps its time and its window, which was settled when the key was
    // taken, so the character follows the key.
    Msg m = *msg;
    m.message = WM_CHAR;
    m.wParam = ch;
    m.posted = true;
    std::lock_guard<std::mutex> lk(q->m);
    // Goes to the front so that the character arrives before messages already waiting, such as the
    // key's release.
    q->posted.push_front(m);
    q->cv.notify_one();
    return true;
}

LRESULT DispatchMessage(const Msg* msg) {
    if (!msg) return 0;
    // The timer is looked up again by window and id, and the procedure comes from that entry
    // rather than from the message's lParam.
    if (msg->message == WM_TIMER) {
        std::uint32_t err = 0;
        auto q = QueueFor(msg->hwnd, &err);
        if (!q || q->id != GetCurrentThreadId()) return 0;
        std::shared_ptr<TimerEntry> t;
        {
            std::lock_guard<std::mutex> lk(q->m);
            for (auto& e : q->timers)
                if (e->hwnd == msg->hwnd && e->id == msg->wParam) t = e;
            if (!t) return 0;  // killed since it was taken
            // Counted under the lock so that KillTimer on another thread can wait for the callback
            // to end. The shared pointer keeps the entry alive even if the callback kills its own
            // timer.
            if (t->proc) ++t->inDispatch;
        }
        if (t->proc) {
            // Runs without the lock, which the callback needs if it calls SetTimer or KillTimer. A
            // timer without a procedure falls through to the window instead.
            t->proc(msg->hwnd, WM_TIMER, t->id, GetTickCount());
            std::lock_guard<std::mutex> lk(q->m);
            --t->inDispatch;
            q->settled.notify_all();
            return 0;
        }
    }
    Window* w = LiveWindow(msg->hwnd);
    if (!w || w->thread != GetCurrentThreadId()) return 0;
    // The key filter comes before the hook and the window procedure; true from it ends the
    // dispatch.
    if (msg->message == WM_KEYDOWN || msg->message == WM_KEYUP) {
        KeyFilter filter = gKeyFilter.load();
        if (filter && filter(*msg)) return 0;
    }
    // Only messages marked as posted reach the hook. Function and context are copied out so that
    // the hook runs without the lock and may replace itself.
    if (msg->posted) {
        PreDispatchHook hook = nullptr;
        void* context = nullptr;
        {
            std::lock_guard<std::mutex> lk(gHookMutex);
            if (gHook && msg->message == gHookMessage && SameClassName(w->className, gHookClass.c_str())) {
                hook = gHook;
                context = gHookContext;
            }
        }
        if (hook && hook(context, *msg)) return 0;
    }
    return CallProc(w, msg->message, msg->wParam, msg->lParam);
}

void SetKeyFilter(KeyFilter filter) { gKeyFilter.store(filter); }

bool PostMessage(HWND hwnd, std::uint32_t message, WPARAM wParam, LPARAM lParam) {
    if (IsRemoteWindow(hwnd)) return XprocPostMessage(hwnd, message, wParam, lParam);
    std::uint32_t err = 0;
    auto q = QueueFor(hwnd, &err);
    if (!q) {
        SetLastError(err);
        return false;
    }
    return Post(*q, hwnd, message, wParam, lParam);
}

// Leaves hwnd null and sets `input`, which tells ResolveInput to choose the window when the
// message is taken.
bool PostInputMessage(std::uint32_t message, WPARAM wParam, LPARAM lParam) {
    auto q = CurrentQueue();
    Msg m;
    m.message = message;
    m.wParam = wParam;
    m.lParam = lParam;
    m.time = GetTickCount();
    m.posted = true;
    m.input = true;
    std::lock_guard<std::mutex> lk(q->m);
    if (!q->alive || q->posted.size() >= kMaxPosted) {
        SetLastError(q->alive ? ERROR_NOT_ENOUGH_QUOTA : ERROR_INVALID_THREAD_ID);
        return false;
    }
    q->posted.push_back(m);
    q->cv.notify_one();
    return true;
}

// These messages carry no window, so DispatchMessage does nothing with them; the receiving loop
// has to handle them itself.
bool PostThreadMessage(ThreadId thread, std::uint32_t message, WPARAM wParam, LPARAM lParam) {
    auto q = thread == GetCurrentThreadId() ? CurrentQueue() : QueueOfThread(thread);
    if (!q) {
        SetLastError(ERROR_INVALID_THREAD_ID);
        return false;
    }
    return Post(*q, nullptr, message, wParam, lParam);
}

// Calls the window procedure directly, past the queue, the key filter and the hook. A window of
// another thread in this process is refused, not waited for.
LRESULT SendMessage(HWND hwnd, std::uint32_t message, WPARAM wParam, LPARAM lParam) {
    if (IsRemoteWindow(hwnd)) return XprocSendMessage(hwnd, message, wParam, lParam);
    Window* w = LiveWindow(hwnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    if (w->thread != GetCurrentThreadId()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return 0;
    }
    return CallProc(w, message, wParam, lParam);
}

// A second call before the quit is taken replaces the exit code and still yields one WM_QUIT.
void PostQuitMessage(std::int32_t exitCode) {
    auto q = CurrentQueue();
    std::lock_guard<std::mutex> lk(q->m);
    q->quit = true;
    q->quitCode = exitCode;
    q->cv.notify_one();
}

// There is one hook for the process: a new one replaces the old, and null switches it off. The
// class name is copied, so the caller's string may go away.
void SetPreDispatchHook(std::uint32_t message, const char16_t* className, PreDispatchHook hook,
                        void* context) {
    std::lock_guard<std::mutex> lk(gHookMutex);
    gHookMessage = message;
    gHookClass = className ? className : u"";
    gHook = hook;
    gHookContext = context;
}

std::uintptr_t SetTimer(HWND hwnd, std::uintptr_t id, std::uint32_t periodMs, TIMERPROC proc) {
    std::uint32_t err = 0;
    auto q = QueueFor(hwnd, &err);
    if (!q) {
        SetLastError(err);
        return 0;
    }
    std::lock_guard<std::mutex> lk(q->m);
    if (!q->alive || (hwnd && !hwnd->alive.load())) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    std::shared_ptr<TimerEntry> t;
    // An existing timer with the same window and id is restarted in place with the new period and
    // procedure. A thread timer matches only by a nonzero id.
    for (auto& e : q->timers)
        if (e->hwnd == hwnd && e->id == id && (hwnd || id != 0)) t = e;
    if (!t) {
        t = std::make_shared<TimerEntry>();
        t->hwnd = hwnd;
        if (hwnd) {
            t->id = id;
        } else {
            // Thread timers get their id from the queue and ignore the one passed in. Zero is
            // skipped because a return of 0 means failure.
            do {
                t->id = q->nextThreadTimer++;
            } while (t->id == 0);
        }
        q->timers.push_back(t);
    }
    t->period = periodMs ? periodMs : 1;
    t->proc = proc;
    t->due = GetTickCount64() + t->period;
    // Wakes a waiting GetMessage so that it works out its wait again with the new due time.
    q->cv.notify_all();
    return t->id;
}

bool KillTimer(HWND hwnd, std::uintptr_t id) {
    std::shared_ptr<ThreadQueue> q;
    if (hwnd) {
        // A dead window's timers are already gone, but its record still
        // names the queue.
        if (!KnownWindow(hwnd)) return false;
        q = hwnd->queue;
    } else {
        q = CurrentQueue();
    }
    if (!q) return false;
    std::unique_lock<std::mutex> lk(q->m);
    auto it = std::find_if(q->timers.begin(), q->timers.end(),
                           [&](auto& e) { return e->hwnd == hwnd && e->id == id; });
    if (it == q->timers.end()) return false;
    auto t = *it;
    q->timers.erase(it);
    // On another thread, returns only once a running callback has finished, so the caller may then
    // free what it used. The wait releases the lock, letting DispatchMessage count down. The
    // owning thread must not wait: it may be inside that very callback.
    if (q->id != GetCurrentThreadId())
        q->settled.wait(lk, [&] { return t->inDispatch == 0 || !q->alive; });
    return true;
}

// Expects `alive` to be false already; otherwise a new post or timer could slip in after the
// purge.
void ForgetWindow(Window* w) {
    auto& q = *w->queue;
    std::lock_guard<std::mutex> lk(q.m);
    std::erase_if(q.timers, [&](auto& t) { return t->hwnd == w; });
    std::erase_if(q.posted, [&](const Msg& m) { return m.hwnd == w; });
}

}  // namespace plat
