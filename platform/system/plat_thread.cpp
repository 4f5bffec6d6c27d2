// Threads, their queues' lifetime, critical sections and the last error.
#include <atomic>
#include <chrono>
#include <map>
#include <thread>

#include "window/core_internal.h"
#include "plat/thread.h"

namespace plat {

namespace {

// Gives threads their ids, message queues and last error, and holds thread handles, critical
// sections and rectangle helpers. A queue is made when its thread first calls CurrentQueue; the
// thread's own holder keeps it alive and takes it out of gThreads at thread end, while the map has
// only weak pointers. Other threads get shared pointers from QueueOfThread or AllQueues, so a
// queue they are using outlives its thread. Ids start at 1, and 0 means not yet given.
std::atomic<ThreadId> gNextThreadId{1};
// Not held together with a queue's m by the code here: AllQueues copies the list first, and
// QueueHolder leaves its inner block before taking this one.
std::mutex gThreadsMutex;
std::map<ThreadId, std::weak_ptr<ThreadQueue>> gThreads;

thread_local std::uint32_t tLastError = 0;
thread_local ThreadId tThreadId = 0;

// Ends the thread's queue with the thread: its windows die, posts fail.
struct QueueHolder {
    std::shared_ptr<ThreadQueue> q;
    ~QueueHolder() {
        if (!q) return;
        AbandonWindows(*q);
        {
            std::lock_guard<std::mutex> lk(q->m);
            q->alive = false;
            q->posted.clear();
            q->timers.clear();
        }
        std::lock_guard<std::mutex> lk(gThreadsMutex);
        gThreads.erase(q->id);
    }
};
thread_local QueueHolder tQueue;

}  // namespace

std::uint32_t GetLastError() { return tLastError; }
void SetLastError(std::uint32_t code) { tLastError = code; }

ThreadId GetCurrentThreadId() {
    if (tThreadId == 0) tThreadId = gNextThreadId.fetch_add(1);
    return tThreadId;
}

std::shared_ptr<ThreadQueue> CurrentQueue() {
    if (!tQueue.q) {
        auto q = std::make_shared<ThreadQueue>();
        q->id = GetCurrentThreadId();
        std::lock_guard<std::mutex> lk(gThreadsMutex);
        gThreads[q->id] = q;
        tQueue.q = q;
    }
    return tQueue.q;
}

std::shared_ptr<ThreadQueue> QueueOfThread(ThreadId id) {
    std::lock_guard<std::mutex> lk(gThreadsMutex);
    auto it = gThreads.find(id);
    return it == gThreads.end() ? nullptr : it->second.lock();
}

namespace {

std::vector<std::shared_ptr<ThreadQueue>> AllQueues() {
    std::vector<std::shared_ptr<ThreadQueue>> all;
    std::lock_guard<std::mutex> lk(gThreadsMutex);
    for (auto& [id, weak] : gThreads)
        if (auto q = weak.lock()) all.push_back(q);
    return all;
}

}  // namespace

void WakeAllQueues() {
    for (auto& q : AllQueues()) {
        std::lock_guard<std::mutex> lk(q->m);
        q->cv.notify_all();
    }
}

void ShiftAllTimers(std::int64_t delta) {
    for (auto& q : AllQueues()) {
        std::lock_guard<std::mutex> lk(q->m);
        for (auto& t : q->timers) {
            // Signed, so that a due time of 500 shifted by -800 gives -300 and is held at 0
            // instead of wrapping to a huge value.
            std::int64_t due = static_cast<std::int64_t>(t->due) + delta;
            t->due = due < 0 ? 0 : static_cast<std::uint64_t>(due);
        }
        q->cv.notify_all();
    }
}

struct Thread {
    // Shared by the handle and the running thread, so CloseThread can delete the handle while the
    // thread still has somewhere to leave its code.
    struct State {
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
        std::uint32_t code = 0;
    };
    std::shared_ptr<State> state = std::make_shared<State>();
    std::thread thread;
    ThreadId id = 0;
};

HTHREAD CreateThread(ThreadProc proc, void* arg, ThreadId* outId) {
    if (!proc) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto* t = new (std::nothrow) Thread;
    if (!t) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    t->id = gNextThreadId.fetch_add(1);
    try {
        t->thread = std::thread([state = t->state, id = t->id, proc, arg] {
            tThreadId = id;
            std::uint32_t code = proc(arg);
            std::lock_guard<std::mutex> lk(state->m);
            state->code = code;
            // The queue is torn down only after this, when the thread's locals are destroyed. A
            // successful WaitForThread therefore does not mean its windows are gone; a join does.
            state->done = true;
            state->cv.notify_all();
        });
    } catch (...) {
        delete t;
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    // Filled after the thread has started, so proc must not rely on it and can ask
    // GetCurrentThreadId instead.
    if (outId) *outId = t->id;
    return t;
}

std::uint32_t WaitForThread(HTHREAD t, std::uint32_t timeoutMs) {
    if (!t) return WAIT_FAILED;
    std::unique_lock<std::mutex> lk(t->state->m);
    auto done = [&] { return t->state->done; };
    if (timeoutMs == INFINITE) {
        t->state->cv.wait(lk, done);
        return WAIT_OBJECT_0;
    }
    return t->state->cv.wait_for(lk, std::chrono::milliseconds(timeoutMs), done) ? WAIT_OBJECT_0
                                                                                  : WAIT_TIMEOUT;
}

bool GetExitCodeThread(HTHREAD t, std::uint32_t* outCode) {
    if (!t || !outCode) return false;
    std::lock_guard<std::mutex> lk(t->state->m);
    *outCode = t->state->done ? t->state->code : STILL_ACTIVE;
    return true;
}

bool CloseThread(HTHREAD t) {
    if (!t) return false;
    bool done;
    {
        std::lock_guard<std::mutex> lk(t->state->m);
        done = t->state->done;
    }
    // Destroying a std::thread that is still joinable ends the process, so one of the two has to
    // happen. Detaching leaves a running thread going, also when it closes its own handle.
    if (t->thread.joinable()) {
        if (done)
            t->thread.join();
        else
            t->thread.detach();
    }
    delete t;
    return true;
}

ThreadId GetThreadId(HTHREAD t) { return t ? t->id : 0; }

void Sleep(std::uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

struct CriticalSection {
    std::recursive_mutex m;
};

CriticalSection* InitializeCriticalSection() { return new (std::nothrow) CriticalSection; }
void EnterCriticalSection(CriticalSection* cs) {
    if (cs) cs->m.lock();
}
void LeaveCriticalSection(CriticalSection* cs) {
    if (cs) cs->m.unlock();
}
void DeleteCriticalSection(CriticalSection* cs) { delete cs; }

Rect UnionRect(const Rect& a, const Rect& b) {
    // An empty rectangle adds nothing; otherwise {0, 0, 0, 0} would stretch {50, 50, 60, 60} to
    // {0, 0, 60, 60}.
    if (IsRectEmpty(a)) return b;
    if (IsRectEmpty(b)) return a;
    return {std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
            std::max(a.bottom, b.bottom)};
}

Rect IntersectRect(const Rect& a, const Rect& b) {
    Rect r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
           std::min(a.bottom, b.bottom)};
    // {0, 0, 10, 10} and {20, 0, 30, 10} give left 20 and right 10, which is returned as a default
    // Rect, not as an inverted one.
    return IsRectEmpty(r) ? Rect{} : r;
}

}  // namespace plat
