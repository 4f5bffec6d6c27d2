// Event queues and tasks: the only way the UI thread and the transport task
// talk. A record posted to a queue travels as window message
// zdd_EventMessage carrying a heap copy of it; the payload pointer travels
// with it and changes owner (the receiver frees it with
// zdd_QueueFreePayload after handling the event).
#pragma once

#include <cstdint>

#include "zdd_status.h"

// The event record: seven words, copied by value. On a 64-bit host the
// payload word is a pointer, so the record is larger than its 28 bytes on
// the phone; nothing stores it or sends it anywhere but through a queue.
struct zdd_Event {
    std::uint32_t sourceQueueId;
    std::uint32_t sourceSubId;
    std::uint32_t destQueueId;  // the only word posting reads
    std::uint32_t destSubId;
    std::uint32_t eventId;
    std::uint32_t payloadLength;
    void* payload;
};

using zdd_QueueId = std::uint32_t;
constexpr zdd_QueueId ZDD_QUEUE_BRW = 0;  // the UI thread's queue "BrwQ"
constexpr zdd_QueueId ZDD_QUEUE_TRQ = 10;  // the transport task's queue "TRQ"
constexpr zdd_QueueId ZDD_QUEUE_COUNT = 11;

// The window message that carries a record (second parameter: the copy).
constexpr std::uint32_t zdd_EventMessage = 1124;

// Tasks 0xA02, queues 0xA03.
constexpr std::int32_t ZDD_ERR_TASK_CREATE = -0xA0201;
constexpr std::int32_t ZDD_ERR_QUEUE_WINDOW = -0xA0302;
constexpr std::int32_t ZDD_ERR_QUEUE_IN_USE = -0xA0303;
constexpr std::int32_t ZDD_ERR_QUEUE_POST = -0xA0305;
constexpr std::int32_t ZDD_ERR_QUEUE_RECEIVE = -0xA0306;
constexpr std::int32_t ZDD_ERR_QUEUE_QUIT = -0xA0308;

// Creates queue `id` on the calling thread, which alone may receive from it.
// Name and depth are accepted and not kept.
std::int32_t zdd_QueueCreate(zdd_QueueId id, const char* name, std::uint32_t recordSize,
                             std::uint32_t depth);
// Posts a copy of the record to its destination queue; any thread. The
// payload stays with the sender when this fails.
std::int32_t zdd_QueueSend(const zdd_Event* event);
// Blocking receive on the queue's own thread. ZDD_ERR_QUEUE_QUIT when the
// thread's quit message came (out untouched); other messages met on the way
// are translated and dispatched.
std::int32_t zdd_QueueReceive(const zdd_QueueId* id, zdd_Event* out);
// Destroys the queue window (which posts the thread's quit message) and
// frees the entry; on the creating thread. Always 0.
std::int32_t zdd_QueueDestroy(zdd_QueueId id);
std::int32_t zdd_QueueCheckId(zdd_QueueId id);
// True once the queue's owner has created it (and until it is destroyed); any thread.
bool zdd_QueueExists(zdd_QueueId id);
// Allocates a zero-filled payload of event->payloadLength bytes.
std::int32_t zdd_QueueAllocPayload(zdd_Event* event);
std::int32_t zdd_QueueFreePayload(zdd_Event* event);

// For a general message loop that takes zdd_EventMessage itself: copies the
// record out of the message's second parameter and frees the heap copy.
std::int32_t zdd_QueueTakeRecord(std::intptr_t lParam, zdd_Event* out);
// Every message loop of the process (main loop, dialogs, message boxes,
// menus) hands records posted to a queue window to this handler on
// dispatch, so none is lost while a nested loop runs. The handler gets the
// record (the heap copy is already freed) and owns its payload. Null
// removes it; the records are then dropped with their payloads freed.
using zdd_QueueRecordHandler = void (*)(void* context, zdd_Event* event);
void zdd_QueueSetRecordHandler(zdd_QueueRecordHandler handler, void* context);

// Tasks.
using zdd_TaskHandle = void*;
using zdd_TaskProc = void (*)();
// Starts a thread at proc at once. Name, priority, stack size and options
// are accepted and not used.
std::int32_t zdd_TaskCreate(zdd_TaskHandle* out, const char* name, std::int32_t priority,
                            std::uint32_t stackSize, std::uint32_t options, zdd_TaskProc proc);
// Waits up to timeoutMs real milliseconds for the task to end, then releases
// the handle if it has: 0 when it ended, ZDD_ERR_BAD_ARGUMENT otherwise.
std::int32_t zdd_TaskJoin(zdd_TaskHandle handle, std::uint32_t timeoutMs);
