// The push listener's read loop when the heap runs short: whichever
// allocation of a run fails, the push is stored once, by that run or by the
// next, and never confirmed away unstored. A heap that is short for now is
// no fault of the push.
//
// This executable replaces calloc (the heap side of the push decoders, the
// local heap and the messaging allocator) with one that forwards to the next
// definition unless a failure is armed.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <string>

#include "plat/pushrouter.h"
#include "tavrel.h"
#include "../support/tavrel_device.h"

namespace {

using CallocFn = void* (*)(size_t, size_t);
CallocFn nextCalloc = nullptr;
std::atomic<int> failAt{-1};  // the call (counted from 0) that fails; -1 none
std::atomic<int> calls{0};

struct FailCall {
    explicit FailCall(int k) {
        calls = 0;
        failAt = k;
    }
    ~FailCall() { failAt = -1; }
};

}  // namespace

extern "C" void* calloc(size_t n, size_t size) {
    if (nextCalloc == nullptr) {
        static bool resolving = false;
        if (resolving) return nullptr;  // dlsym's own request; it copes with null
        resolving = true;
        nextCalloc = reinterpret_cast<CallocFn>(dlsym(RTLD_NEXT, "calloc"));
        resolving = false;
    }
    if (failAt >= 0 && calls++ == failAt) return nullptr;
    return nextCalloc(n, size);
}

namespace {

using namespace tavreltest;

TEST(TavrelNoMemory, AFailedAllocationNeverLosesThePush) {
    Device d;
    int failed = 0;
    for (int k = 0;; ++k) {
        SCOPED_TRACE(k);
        const std::string href = "http://mem.test/" + std::to_string(k);
        d.Enqueue("text/vnd.wap.si", Si(href, "short"));
        bool reached = false;
        d.With([&] {
            TavrelQueue q{u"text/vnd.wap.si"};
            ASSERT_GE(plat::PushRouterOpen(q.contentType, u"", &q.router, &q.event), 0);
            {
                FailCall f(k);
                Tavrel_ReadWaiting(&q, 1);
                reached = calls > k;
            }
            // The heap is back: what the short run kept is read now.
            EXPECT_GE(Tavrel_ReadWaiting(&q, 1), 0);
            plat::PushRouterClose(q.router);
            EXPECT_EQ(plat::PushRouterWaiting("text/vnd.wap.si"), 0u);
        });
        if (!reached) break;  // no call failed: every allocation has been tried
        ++failed;
        ASSERT_LT(k, 2000) << "never got through";
    }
    EXPECT_GT(failed, 0);
    std::map<std::string, int> stored;
    for (const Message& m : d.Messages()) ++stored[m.at("5000001F")];
    for (int k = 0; k <= failed; ++k) EXPECT_EQ(stored[Quoted("http://mem.test/" + std::to_string(k))], 1) << k;
}

}  // namespace
