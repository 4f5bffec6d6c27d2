// Event queues and tasks on real threads.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "plat/message.h"
#include "zdd_queue.h"

namespace {

constexpr std::uint32_t kShutdown = 959;  // E_TR_SHUTDOWN_REQ_EVENT
constexpr int kPerSender = 300;

struct Received {
    std::uint32_t sourceSubId;
    std::uint32_t eventId;
    std::uint32_t seq;
};
std::vector<Received> gReceived;
std::atomic<bool> gReady{false};
std::atomic<int> gQuitSeen{0};
std::int32_t gLoopEnd = 0;

// The transport task's loop, as the transport runs it.
void TransportTask() {
    if (zdd_QueueCreate(ZDD_QUEUE_TRQ, "TRQ", sizeof(zdd_Event), 64) != ZDD_OK) return;
    gReady = true;
    const zdd_QueueId id = ZDD_QUEUE_TRQ;
    for (;;) {
        zdd_Event ev;
        std::int32_t r = zdd_QueueReceive(&id, &ev);
        if (r == ZDD_ERR_QUEUE_QUIT) {
            ++gQuitSeen;
            continue;
        }
        if (r != ZDD_OK) {
            gLoopEnd = r;
            break;
        }
        std::uint32_t seq = 0;
        if (ev.payload && ev.payloadLength == 4) std::memcpy(&seq, ev.payload, 4);
        gReceived.push_back({ev.sourceSubId, ev.eventId, seq});
        zdd_QueueFreePayload(&ev);
        if (ev.eventId == kShutdown) break;
    }
    zdd_QueueDestroy(ZDD_QUEUE_TRQ);
}

zdd_Event Record(std::uint32_t dest, std::uint32_t sub, std::uint32_t eventId) {
    zdd_Event ev{};
    ev.sourceQueueId = ZDD_QUEUE_BRW;
    ev.sourceSubId = sub;
    ev.destQueueId = dest;
    ev.eventId = eventId;
    return ev;
}

}  // namespace

TEST(Queues, TwoSendersInterleaveAndTheLoopStopsOnShutdown) {
    gReceived.clear();
    gReady = false;
    zdd_TaskHandle task = nullptr;
    ASSERT_EQ(zdd_TaskCreate(&task, "Transport", 0, 0, 0, TransportTask), ZDD_OK);
    ASSERT_NE(task, nullptr);
    while (!gReady) std::this_thread::yield();

    auto sender = [](std::uint32_t sub) {
        for (std::uint32_t i = 0; i < kPerSender; ++i) {
            zdd_Event ev = Record(ZDD_QUEUE_TRQ, sub, 910);
            ev.payloadLength = 4;
            ASSERT_EQ(zdd_QueueAllocPayload(&ev), ZDD_OK);
            std::memcpy(ev.payload, &i, 4);
            ASSERT_EQ(zdd_QueueSend(&ev), ZDD_OK);
        }
    };
    std::thread a(sender, 1), b(sender, 2);
    a.join();
    b.join();
    zdd_Event stop = Record(ZDD_QUEUE_TRQ, 0, kShutdown);
    ASSERT_EQ(zdd_QueueSend(&stop), ZDD_OK);
    ASSERT_EQ(zdd_TaskJoin(task, 10000), ZDD_OK);

    ASSERT_EQ(gReceived.size(), 2u * kPerSender + 1);
    std::uint32_t next[3] = {0, 0, 0};
    for (std::size_t i = 0; i + 1 < gReceived.size(); ++i) {
        const auto& r = gReceived[i];
        ASSERT_TRUE(r.sourceSubId == 1 || r.sourceSubId == 2);
        EXPECT_EQ(r.seq, next[r.sourceSubId]++);
    }
    EXPECT_EQ(gReceived.back().eventId, kShutdown);
    EXPECT_EQ(gLoopEnd, 0);
    // The queue is gone with its task: posting to it is refused.
    zdd_Event late = Record(ZDD_QUEUE_TRQ, 0, 900);
    EXPECT_EQ(zdd_QueueSend(&late), ZDD_ERR_QUEUE_POST);
}

TEST(Queues, CreateReceiveDestroyOnOneThread) {
    ASSERT_EQ(zdd_QueueCreate(ZDD_QUEUE_BRW, "BrwQ", 28, 128), ZDD_OK);
    EXPECT_EQ(zdd_QueueCreate(ZDD_QUEUE_BRW, "BrwQ", 28, 128), ZDD_ERR_QUEUE_IN_USE);
    ASSERT_EQ(zdd_QueueCreate(3, "Other", 28, 8), ZDD_OK);  // the class is registered already

    zdd_Event bare = Record(ZDD_QUEUE_BRW, 7, 1130);  // no payload
    ASSERT_EQ(zdd_QueueSend(&bare), ZDD_OK);
    bare.eventId = 1;  // the sender's record may be reused at once
    zdd_Event second = Record(ZDD_QUEUE_BRW, 8, 1131);
    ASSERT_EQ(zdd_QueueSend(&second), ZDD_OK);

    const zdd_QueueId id = ZDD_QUEUE_BRW;
    zdd_Event out;
    ASSERT_EQ(zdd_QueueReceive(&id, &out), ZDD_OK);
    EXPECT_EQ(out.eventId, 1130u);
    EXPECT_EQ(out.sourceSubId, 7u);
    EXPECT_EQ(out.payloadLength, 0u);
    EXPECT_EQ(out.payload, nullptr);
    ASSERT_EQ(zdd_QueueReceive(&id, &out), ZDD_OK);
    EXPECT_EQ(out.eventId, 1131u);

    EXPECT_EQ(zdd_QueueDestroy(3), ZDD_OK);
    // Destroying queue 3 posted the thread's quit message: the next receive
    // on this thread reports it and leaves the record alone.
    zdd_Event untouched;
    std::memset(&untouched, 0xAB, sizeof untouched);
    zdd_Event copy = untouched;
    EXPECT_EQ(zdd_QueueReceive(&id, &untouched), ZDD_ERR_QUEUE_QUIT);
    EXPECT_EQ(std::memcmp(&untouched, &copy, sizeof copy), 0);

    EXPECT_EQ(zdd_QueueDestroy(ZDD_QUEUE_BRW), ZDD_OK);
    EXPECT_EQ(zdd_QueueReceive(&id, &untouched), ZDD_ERR_QUEUE_QUIT);
    EXPECT_EQ(zdd_QueueSend(&second), ZDD_ERR_QUEUE_POST);
}

TEST(Queues, ArgumentChecks) {
    EXPECT_EQ(zdd_QueueCheckId(10), ZDD_OK);
    EXPECT_EQ(zdd_QueueCheckId(11), ZDD_ERR_BAD_ARGUMENT);
    EXPECT_EQ(zdd_QueueSend(nullptr), ZDD_ERR_BAD_ARGUMENT);
    zdd_Event bad = Record(11, 0, 0);
    EXPECT_EQ(zdd_QueueSend(&bad), ZDD_ERR_QUEUE_POST);
    zdd_Event none = Record(5, 0, 0);  // an id with no queue
    EXPECT_EQ(zdd_QueueSend(&none), ZDD_ERR_QUEUE_POST);
    const zdd_QueueId id = 0;
    EXPECT_EQ(zdd_QueueReceive(&id, nullptr), ZDD_ERR_BAD_ARGUMENT);
    EXPECT_EQ(zdd_QueueAllocPayload(nullptr), ZDD_ERR_BAD_ARGUMENT);
    EXPECT_EQ(zdd_QueueFreePayload(nullptr), ZDD_ERR_BAD_ARGUMENT);
    zdd_Event ev{};
    ev.payloadLength = 16;
    ASSERT_EQ(zdd_QueueAllocPayload(&ev), ZDD_OK);
    EXPECT_EQ(static_cast<unsigned char*>(ev.payload)[15], 0);
    EXPECT_EQ(zdd_QueueFreePayload(&ev), ZDD_OK);
    EXPECT_EQ(ev.payload, nullptr);
    EXPECT_EQ(zdd_QueueFreePayload(&ev), ZDD_OK);  // null payload allowed
    zdd_TaskHandle t;
    EXPECT_EQ(zdd_TaskCreate(&t, "x", 0, 0, 0, nullptr), ZDD_ERR_BAD_ARGUMENT);
    EXPECT_EQ(zdd_TaskCreate(nullptr, "x", 0, 0, 0, [] {}), ZDD_ERR_BAD_ARGUMENT);
}

namespace {

std::vector<std::uint32_t> gHandled;
void Handle(void* ctx, zdd_Event* ev) {
    gHandled.push_back(ev->eventId + *static_cast<std::uint32_t*>(ctx));
    zdd_QueueFreePayload(ev);
}

}  // namespace

TEST(Queues, NestedLoopsHandRecordsToTheHandler) {
    ASSERT_EQ(zdd_QueueCreate(ZDD_QUEUE_BRW, "BrwQ", 28, 128), ZDD_OK);
    std::uint32_t offset = 1000;
    gHandled.clear();
    zdd_QueueSetRecordHandler(Handle, &offset);
    std::thread from([] {
        zdd_Event ev = Record(ZDD_QUEUE_BRW, 0, 920);
        ev.sourceQueueId = ZDD_QUEUE_TRQ;
        ev.payloadLength = 8;
        zdd_QueueAllocPayload(&ev);
        zdd_QueueSend(&ev);
    });
    from.join();
    // A dialog's loop: it knows nothing about records, it just dispatches.
    plat::Msg m;
    while (plat::PeekMessage(&m, nullptr, 0, 0, plat::PM_REMOVE)) {
        plat::TranslateMessage(&m);
        plat::DispatchMessage(&m);
    }
    EXPECT_EQ(gHandled, (std::vector<std::uint32_t>{1920}));
    zdd_QueueSetRecordHandler(nullptr, nullptr);
    zdd_QueueDestroy(ZDD_QUEUE_BRW);
    while (plat::PeekMessage(&m, nullptr, 0, 0, plat::PM_REMOVE)) {
    }
}
