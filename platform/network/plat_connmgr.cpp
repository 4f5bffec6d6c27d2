// The connection manager stand-in (see plat/connmgr.h).
//
// Each request gets a copy of the script current at its start and a player thread that sleeps
// through each step's delay and posts its status. Releasing a request stops its player before
// the next post, so nothing arrives for a released request. Requests live in one table guarded
// by one lock; a handle is checked against the table before use, so a stale handle fails instead
// of touching freed memory.
#include "plat/connmgr.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "plat/message.h"
#include "plat/thread.h"

namespace plat {

bool operator==(const Guid& a, const Guid& b) {
    return a.data1 == b.data1 && a.data2 == b.data2 && a.data3 == b.data3 &&
           std::memcmp(a.data4, b.data4, sizeof a.data4) == 0;
}

const Guid IID_DestNetInternet = {0x436EF144, 0xB4FB, 0x4863, {0xA0, 0x41, 0x8F, 0x90, 0x5A, 0x62, 0xC5, 0x72}};
const Guid IID_ConnPrv_Proxy = {0xAF96B0BD, 0xA481, 0x482C, {0xA0, 0x94, 0xA8, 0x44, 0x87, 0x67, 0xA0, 0xC0}};

struct ConnMgrReadyEvent {
    int unused;
};

struct ConnMgrConnection {
    // A null window means the request asked for no notifications; its status still advances and
    // can be read or waited for.
    HWND window = nullptr;
    std::uint32_t message = 0;
    LPARAM param = 0;
    std::vector<connmgrtest::Step> steps;
    std::uint32_t status = CONNMGR_STATUS_WAITINGCONNECTION;
    bool released = false;
    // Starts true, before the player thread has run at all, so Reset and WaitIdle also wait for a
    // request whose thread has not been scheduled yet.
    bool playing = true;
};

namespace {

// Players are detached threads that may still be leaving Play() when the process exits, so the
// lock and condition they touch are never destroyed.
std::mutex& g_lock = *new std::mutex;
std::condition_variable& g_changed = *new std::condition_variable;
std::vector<std::shared_ptr<ConnMgrConnection>> g_live;
// Statuses of all requests in the order they were played, including those of requests without a
// window. It grows until Reset.
std::vector<std::uint32_t>& g_posted = *new std::vector<std::uint32_t>;
std::vector<connmgrtest::Step> g_script = {{CONNMGR_STATUS_CONNECTED, 0}};
bool g_refuse = false;
// While set, ConnMgrApiReadyEvent answers null and new requests fail without being created.
bool g_absent = false;
// Zero means no proxy is configured; ConnMgrProviderMessage then answers E_NOTFOUND.
std::uint32_t g_proxyKind = 0;
std::u16string g_proxyServer;

bool IsWaiting(std::uint32_t status) {
    return status == CONNMGR_STATUS_WAITINGCONNECTION || status == CONNMGR_STATUS_WAITINGFORRESOURCE ||
           status == CONNMGR_STATUS_WAITINGFORNETWORK;
}

// The caller must hold g_lock. The handle is only compared as an address and never followed, and
// the returned reference keeps the request alive even if it is released meanwhile.
std::shared_ptr<ConnMgrConnection> Find(ConnMgrHandle h) {
    for (auto& c : g_live) {
        if (c.get() == h) return c;
    }
    return nullptr;
}

// Runs on the player thread and holds g_lock except while it waits. It can walk conn->steps by
// reference across those waits because nothing writes them once the thread has started.
void Play(std::shared_ptr<ConnMgrConnection> conn) {
    std::unique_lock<std::mutex> lock(g_lock);
    for (const auto& step : conn->steps) {
        // Each delay counts from the moment its step begins, not from the start of the request:
        // steps with delays of 100 and 50 ms play at about 100 and 150 ms.
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(step.delayMs);
        // g_changed is shared by all requests, so wake-ups meant for others are common; the
        // predicate sends the wait on until this request is released or its time is up.
        g_changed.wait_until(lock, until, [&] { return conn->released; });
        if (conn->released) break;
        conn->status = step.status;
        g_posted.push_back(step.status);
        // Without a window the request asked for no notifications.
        if (conn->window != nullptr) {
            // Posted with g_lock still held, so a release cannot slip in between the check of
            // `released` above and the post.
            PostMessage(conn->window, conn->message, static_cast<WPARAM>(step.status), conn->param);
        }
        g_changed.notify_all();
    }
    // Set on both ways out, script finished or request released, and followed by a wake-up because
    // Reset waits for exactly this change.
    conn->playing = false;
    g_changed.notify_all();
}

}  // namespace

ConnMgrReadyEvent* ConnMgrApiReadyEvent() {
    std::lock_guard<std::mutex> lock(g_lock);
    if (g_absent) return nullptr;
    // The event carries no state; a non-null pointer is the whole answer. The caller owns it and
    // hands it to ConnMgrCloseReadyEvent.
    return new ConnMgrReadyEvent{0};
}

void ConnMgrCloseReadyEvent(ConnMgrReadyEvent* event) { delete event; }

HRESULT ConnMgrEstablishConnection(const ConnMgrConnectionInfo* info, ConnMgrHandle* outHandle) {
    // The size must match the structure exactly. A call turned down by these argument checks
    // leaves *outHandle untouched, while the absent case below sets it to null.
    if (info == nullptr || outHandle == nullptr || info->size != sizeof(ConnMgrConnectionInfo)) return E_INVALIDARG;
    if ((info->params & CONNMGR_PARAM_GUIDDESTNET) == 0 || !(info->destination == IID_DestNetInternet))
        return E_INVALIDARG;
    std::lock_guard<std::mutex> lock(g_lock);
    if (g_absent) {
        *outHandle = nullptr;
        return E_FAIL;
    }
    auto conn = std::make_shared<ConnMgrConnection>();
    conn->window = info->notifyWindow;
    conn->message = info->notifyMessage;
    conn->param = info->notifyParam;
    conn->steps = g_script;
    g_live.push_back(conn);
    *outHandle = conn.get();
    // The new thread first needs g_lock, which is held until this function returns, so no status
    // is posted before *outHandle has been written.
    std::thread(Play, conn).detach();
    // A refused request has still been given a handle, sits in g_live and plays its script, so it
    // counts in OpenConnections until it is released.
    return g_refuse ? E_FAIL : S_OK;
}

std::uint32_t ConnMgrWaitConnection(ConnMgrHandle handle, std::uint32_t timeoutMs) {
    std::unique_lock<std::mutex> lock(g_lock);
    auto conn = Find(handle);
    if (!conn) return WAIT_FAILED;
    // Any status outside the three waiting ones ends the wait, and so does a release from another
    // thread. WAIT_OBJECT_0 therefore does not mean connected; the caller has to read the status.
    auto done = [&] { return conn->released || !IsWaiting(conn->status); };
    if (timeoutMs == INFINITE) {
        g_changed.wait(lock, done);
    } else if (!g_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), done)) {
        return WAIT_TIMEOUT;
    }
    return WAIT_OBJECT_0;
}

HRESULT ConnMgrConnectionStatus(ConnMgrHandle handle, std::uint32_t* outStatus) {
    std::lock_guard<std::mutex> lock(g_lock);
    auto conn = Find(handle);
    if (!conn || outStatus == nullptr) return E_INVALIDARG;
    *outStatus = conn->status;
    return S_OK;
}

HRESULT ConnMgrReleaseConnection(ConnMgrHandle handle, std::int32_t) {
    std::lock_guard<std::mutex> lock(g_lock);
    auto it = std::find_if(g_live.begin(), g_live.end(), [&](const auto& c) { return c.get() == handle; });
    if (it == g_live.end()) return E_INVALIDARG;
    (*it)->released = true;
    // This drops only the table's reference. The player and any thread in ConnMgrWaitConnection
    // hold their own, so the object outlives the erase until they are done. A second release of
    // the handle finds nothing and answers E_INVALIDARG.
    g_live.erase(it);
    g_changed.notify_all();
    return S_OK;
}

HRESULT ConnMgrProviderMessage(ConnMgrHandle handle, const Guid* provider, std::uint8_t* data, std::uint32_t size) {
    if (provider == nullptr || !(*provider == IID_ConnPrv_Proxy) || data == nullptr || size < sizeof(ProxyConfig))
        return E_INVALIDARG;
    std::lock_guard<std::mutex> lock(g_lock);
    if (!Find(handle)) return E_INVALIDARG;
    if (g_proxyKind == 0) return E_NOTFOUND;
    ProxyConfig config{};
    config.kind = g_proxyKind;
    config.enable = 1;
    // One unit is held back, and config starts zeroed, so the copied text stays terminated; a
    // longer server name is cut without an error.
    const std::size_t n = std::min(g_proxyServer.size(), kProxyServerUnits - 1);
    std::copy_n(g_proxyServer.data(), n, config.server);
    // The caller's buffer is plain bytes with no promised alignment, so the structure is built
    // locally and copied over.
    std::memcpy(data, &config, sizeof config);
    return S_OK;
}

namespace connmgrtest {

void SetScript(const std::vector<Step>& steps) {
    std::lock_guard<std::mutex> lock(g_lock);
    // Affects only requests established from now on; running players keep their own copy.
    g_script = steps;
}

void SetRefuse(bool refuse) {
    std::lock_guard<std::mutex> lock(g_lock);
    g_refuse = refuse;
}

void SetAbsent(bool absent) {
    std::lock_guard<std::mutex> lock(g_lock);
    g_absent = absent;
}

void SetProxy(std::uint32_t kind, const std::u16string& server) {
    std::lock_guard<std::mutex> lock(g_lock);
    g_proxyKind = kind;
    g_proxyServer = server;
}

void Reset() {
    std::unique_lock<std::mutex> lock(g_lock);
    // The order matters: mark, wake, wait, then clear. Clearing g_live first would make the check
    // below pass at once on an empty table, with players still running.
    for (auto& c : g_live) c->released = true;
    g_changed.notify_all();
    // Players hold their own reference; wait until they have all stopped.
    g_changed.wait(lock, [] {
        return std::none_of(g_live.begin(), g_live.end(), [](const auto& c) { return c->playing; });
    });
    g_live.clear();
    g_posted.clear();
    g_script = {{CONNMGR_STATUS_CONNECTED, 0}};
    g_refuse = false;
    g_absent = false;
    g_proxyKind = 0;
    g_proxyServer.clear();
}

std::uint32_t OpenConnections() {
    std::lock_guard<std::mutex> lock(g_lock);
    // Counts requests not yet released, whether or not their script has finished.
    return static_cast<std::uint32_t>(g_live.size());
}

std::vector<std::uint32_t> PostedStatuses() {
    std::lock_guard<std::mutex> lock(g_lock);
    return g_posted;
}

bool WaitIdle(std::uint32_t timeoutMs) {
    std::unique_lock<std::mutex> lock(g_lock);
    // Looks only at requests still in g_live: a released one no longer counts, and with no
    // requests at all the answer is true at once. False means the time ran out with a player still
    // active.
    return g_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [] {
        return std::none_of(g_live.begin(), g_live.end(), [](const auto& c) { return c->playing; });
    });
}

}  // namespace connmgrtest
}  // namespace plat
