// Event queues and tasks.
//
// A queue is a hidden window of class "zQueueDDL" on the thread that
// created it; the table below maps queue ids to those windows. Posting
// copies the record to the heap and posts zdd_EventMessage with the copy;
// the receiver copies it out and frees it. The table entries are atomic
// because other threads read them to post while the owner creates and
// destroys its queue.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "plat/message.h"
#include "plat/thread.h"
#include "plat/window.h"
#include "zdd_queue.h"

namespace {

constexpr const char16_t* kQueueClass = u"zQueueDDL";

// One slot per queue id. A null window means the id is free, and that pointer alone decides
// whether posts are accepted.
struct QueueEntry {
    std::atomic<plat::HWND> window{nullptr};
    std::atomic<std::uint32_t> recordSize{0};
};
QueueEntry gQueues[ZDD_QUEUE_COUNT];

// Guards the handler and its context as a pair, so a dispatch never combines a new handler with an
// old context.
std::mutex gHandlerMutex;
zdd_QueueRecordHandler gHandler = nullptr;
void* gHandlerContext = nullptr;

plat::LRESULT QueueWndProc(plat::HWND hwnd, std::uint32_t message, plat::WPARAM wParam,
                           plat::LPARAM lParam) {
    if (message == plat::WM_DESTROY) {
        // Destroying a queue window puts WM_QUIT on its thread, which is what makes a receive
        // there end with ZDD_ERR_QUEUE_QUIT.
        plat::PostQuitMessage(0);
        return 0;
    }
    return plat::DefWindowProc(hwnd, message, wParam, lParam);
}

// Unpacks a record met by a message loop other than zdd_QueueReceive. The handler takes over the
// payload; with no handler set it is freed here, since nobody else holds it any more.
bool DispatchHook(void*, const plat::Msg& msg) {
    zdd_Event ev;
    if (zdd_QueueTakeRecord(msg.lParam, &ev) != ZDD_OK) return true;
    zdd_QueueRecordHandler handler;
    void* context;
    {
        // The pair is copied under the lock and called outside it, so a handler may itself call
        // zdd_QueueSetRecordHandler without deadlocking.
        std::lock_guard<std::mutex> lk(gHandlerMutex);
        handler = gHandler;
        context = gHandlerContext;
    }
    if (handler)
        handler(context, &ev);
    else
        zdd_QueueFreePayload(&ev);
    return true;
}

}  // namespace

std::int32_t zdd_QueueCreate(zdd_QueueId id, const char*, std::uint32_t recordSize, std::uint32_t) {
    if (zdd_QueueCheckId(id) != ZDD_OK) return ZDD_ERR_BAD_ARGUMENT;
    // An early way out before a window is made; the compare-exchange below is what settles
    // ownership of the id.
    if (gQueues[id].window.load()) return ZDD_ERR_QUEUE_IN_USE;
    plat::WindowClass wc;
    wc.style = plat::CS_HREDRAW | plat::CS_VREDRAW | plat::CS_DBLCLKS | plat::CS_GLOBALCLASS;
    wc.proc = QueueWndProc;
    wc.background = plat::COLOR_WINDOW + 1;
    wc.className = kQueueClass;
    // Queues share one window class, so registration fails from the second queue on;
    // ERROR_CLASS_ALREADY_EXISTS therefore counts as success.
    if (!plat::RegisterClass(wc) && plat::GetLastError() != plat::ERROR_CLASS_ALREADY_EXISTS)
        return ZDD_ERR_BAD_ARGUMENT;
    plat::HWND hwnd = plat::CreateWindowEx(0, kQueueClass, nullptr, 0, plat::CW_USEDEFAULT,
                                           plat::CW_USEDEFAULT, 100, 100, nullptr, 0, nullptr,
                                           nullptr);
    if (!hwnd) return ZDD_ERR_QUEUE_WINDOW;
    plat::ShowWindow(hwnd, plat::SW_HIDE);
    plat::HWND expected = nullptr;
    // Publishes the window only if the slot is still null, so two threads creating the same id
    // cannot overwrite each other.
    if (!gQueues[id].window.compare_exchange_strong(expected, hwnd)) {
        plat::DestroyWindow(hwnd);  // another thread took the id meanwhile
        plat::Msg quit;
        // Destroying the losing window ran QueueWndProc, which posted WM_QUIT to this thread. It
        // has to be taken out again, or the caller's next message loop would end.
        plat::PeekMessage(&quit, nullptr, plat::WM_QUIT, plat::WM_QUIT, plat::PM_REMOVE);
        return ZDD_ERR_QUEUE_IN_USE;
    }
    gQueues[id].recordSize = recordSize;
    // Records that a nested message loop (a dialog, a menu) dispatches
    // reach the record handler instead of the queue window.
    static std::once_flag hooked;
    std::call_once(hooked, [] { plat::SetPreDispatchHook(zdd_EventMessage, kQueueClass, DispatchHook, nullptr); });
    return ZDD_OK;
}

std::int32_t zdd_QueueSend(const zdd_Event* event) {
    if (!event) return ZDD_ERR_BAD_ARGUMENT;
    if (zdd_QueueCheckId(event->destQueueId) != ZDD_OK) return ZDD_ERR_QUEUE_POST;
    plat::HWND hwnd = gQueues[event->destQueueId].window.load();
    if (!hwnd) return ZDD_ERR_QUEUE_POST;
    // The message carries a single pointer, so the record travels as a heap copy. The copy is
    // shallow: the payload pointer goes along, and once the post succeeds the payload belongs to
    // the receiver.
    auto* copy = static_cast<zdd_Event*>(std::calloc(1, sizeof(zdd_Event)));
    if (!copy) return ZDD_ERR_OUT_OF_MEMORY;
    *copy = *event;
    if (!plat::PostMessage(hwnd, zdd_EventMessage, 0, reinterpret_cast<plat::LPARAM>(copy))) {
        // Only the copy is freed on a failed post; the payload is still the sender's to free.
        std::free(copy);
        return ZDD_ERR_QUEUE_POST;
    }
    return ZDD_OK;
}

std::int32_t zdd_QueueReceive(const zdd_QueueId* id, zdd_Event* out) {
    if (!out || !id) return ZDD_ERR_BAD_ARGUMENT;
    if (zdd_QueueCheckId(*id) != ZDD_OK) return ZDD_ERR_BAD_ARGUMENT;
    // Blocks until a record or WM_QUIT arrives. Other messages for the window are dispatched on
    // the way, so the window keeps working while its thread waits here.
    for (;;) {
        plat::Msg msg;
        plat::HWND hwnd = gQueues[*id].window.load();
        std::int32_t r = plat::GetMessage(&msg, hwnd, 0, 0);
        if (r < 0) return ZDD_ERR_QUEUE_RECEIVE;
        if (r == 0) {
            plat::TranslateMessage(&msg);
            plat::DispatchMessage(&msg);
            return ZDD_ERR_QUEUE_QUIT;
        }
        if (msg.message != zdd_EventMessage) {
            plat::TranslateMessage(&msg);
            plat::DispatchMessage(&msg);
            continue;
        }
        return zdd_QueueTakeRecord(msg.lParam, out);
    }
}

std::int32_t zdd_QueueDestroy(zdd_QueueId id) {
    if (zdd_QueueCheckId(id) != ZDD_OK) return ZDD_OK;
    // The exchange hands the window to one caller and closes the id to new posts before the window
    // goes, so a repeated destroy finds null and does nothing.
    plat::HWND hwnd = gQueues[id].window.exchange(nullptr);
    gQueues[id].recordSize = 0;
    if (hwnd) plat::DestroyWindow(hwnd);
    return ZDD_OK;
}

std::int32_t zdd_QueueCheckId(zdd_QueueId id) {
    return id < ZDD_QUEUE_COUNT ? ZDD_OK : ZDD_ERR_BAD_ARGUMENT;
}

bool zdd_QueueExists(zdd_QueueId id) {
    return zdd_QueueCheckId(id) == ZDD_OK && gQueues[id].window.load() != nullptr;
}

std::int32_t zdd_QueueAllocPayload(zdd_Event* event) {
    if (!event) return ZDD_ERR_BAD_ARGUMENT;
    // A zero length still gets a block of its own, so the payload word is
    // never mistaken for "allocation failed".
    event->payload = std::calloc(1, event->payloadLength ? event->payloadLength : 1);
    return event->payload ? ZDD_OK : ZDD_ERR_OUT_OF_MEMORY;
}

std::int32_t zdd_QueueFreePayload(zdd_Event* event) {
    if (!event) return ZDD_ERR_BAD_ARGUMENT;
    std::free(event->payload);
    event->payload = nullptr;
    return ZDD_OK;
}

// Ends the life of the copy made by zdd_QueueSend: each lParam may be taken once, since the block
// is freed here. The payload passes to the caller, who releases it with zdd_QueueFreePayload.
std::int32_t zdd_QueueTakeRecord(std::intptr_t lParam, zdd_Event* out) {
    auto* copy = reinterpret_cast<zdd_Event*>(lParam);
    if (!copy || !out) return ZDD_ERR_BAD_ARGUMENT;
    *out = *copy;
    std::free(copy);
    return ZDD_OK;
}

void zdd_QueueSetRecordHandler(zdd_QueueRecordHandler handler, void* context) {
    {
        std::lock_guard<std::mutex> lk(gHandlerMutex);
        gHandler = handler;
        gHandlerContext = context;
    }
    // Set here as well as in zdd_QueueCreate, so the hook is in place whichever of the two is
    // called first.
    plat::SetPreDispatchHook(zdd_EventMessage, kQueueClass, DispatchHook, nullptr);
}

namespace {

// Adapts the thread entry signature to a task procedure without arguments; the procedure's own
// address travels as the thread argument.
std::uint32_t TaskTrampoline(void* arg) {
    reinterpret_cast<zdd_TaskProc>(arg)();
    return 0;
}

}  // namespace

std::int32_t zdd_TaskCreate(zdd_TaskHandle* out, const char*, std::int32_t, std::uint32_t,
                            std::uint32_t, zdd_TaskProc proc) {
    if (!out || !proc) return ZDD_ERR_BAD_ARGUMENT;
    *out = nullptr;
    plat::HTHREAD t = plat::CreateThread(TaskTrampoline, reinterpret_cast<void*>(proc), nullptr);
    if (!t) return ZDD_ERR_TASK_CREATE;
    *out = t;
    return ZDD_OK;
}

std::int32_t zdd_TaskJoin(zdd_TaskHandle handle, std::uint32_t timeoutMs) {
    auto* t = static_cast<plat::HTHREAD>(handle);
    // A timeout returns the same code as a null handle but leaves the thread handle open, so the
    // join can be tried again. After success the handle is closed and must not be used.
    if (!t || plat::WaitForThread(t, timeoutMs) != plat::WAIT_OBJECT_0) return ZDD_ERR_BAD_ARGUMENT;
    plat::CloseThread(t);
    return ZDD_OK;
}
