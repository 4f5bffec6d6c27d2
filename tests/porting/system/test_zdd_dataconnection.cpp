// The data connection end to end: a transport thread with its queue 10, the UI thread (this
// test's thread) with the timer window and a main window that hands message 1324 on, and the
// connection manager stand-in playing scripted statuses.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app_profile.h"
#include "plat/connmgr.h"
#include "plat/message.h"
#include "plat/registry.h"
#include "plat/thread.h"
#include "shell_doubles.h"
#include "zdd_dataconnection.h"
#include "zdd_queue.h"
#include "zdd_timerapi.h"

namespace {

using plat::connmgrtest::Step;

// SetUp deletes this key, so a DefaultConnection value written by one test or case cannot reach
// the next.
constexpr char16_t kProfiles[] = u"Software\\Kivo\\User\\Profiles";

// The event is copied as it stands, pointer included, while its payload is handed back to the
// queue layer right after. Later readers must use the bytes in payload and not event.payload.
struct Received {
    zdd_Event event;
    std::vector<std::uint8_t> payload;
};

// The transport's side: creates queue 10 on its own thread and keeps every record it receives
// until the shutdown event.
class Transport {
public:
    // The thread starts in the body, when all members are already initialised, even though thread_
    // is declared first. The wait ends once zdd_QueueCreate has returned, so no test sends to the
    // queue too early. The ready_ flag covers a signal that comes before the wait begins.
    Transport() {
        thread_ = std::thread([this] { Run(); });
        std::unique_lock<std::mutex> lock(lock_);
        changed_.wait(lock, [this] { return ready_; });
    }
    // The stop request travels through the queue because Run may be blocked in zdd_QueueReceive.
    // The join must end before the members are destroyed, as Run uses the mutex and the records
    // until it leaves its loop.
    ~Transport() {
        zdd_Event stop{0, 1, ZDD_QUEUE_TRQ, 10, 959, 0, nullptr};
        zdd_QueueSend(&stop);
        thread_.join();
    }
    // Runs `job` on a thread other than the UI thread, as the transport task calls, and waits.
    void Do(std::function<void()> job) {
        // Capturing by reference holds because the join comes before the return. The calling
        // thread dispatches no messages meanwhile, so a job that waited for an answer from the UI
        // thread would never finish.
        std::thread([&] { job(); }).join();
    }
    // Hands out a copy made under the lock, so the caller can walk it while Run keeps appending.
    std::vector<Received> Records() {
        std::lock_guard<std::mutex> lock(lock_);
        return records_;
    }
    std::size_t Count() {
        std::lock_guard<std::mutex> lock(lock_);
        return records_.size();
    }

private:
    void Run() {
        const zdd_QueueId id = ZDD_QUEUE_TRQ;
        EXPECT_EQ(zdd_QueueCreate(id, "TRQ", 28, 64), 0);
        {
            std::lock_guard<std::mutex> lock(lock_);
            ready_ = true;
        }
        // The signal is given after the lock is released, so the woken constructor does not find
        // the mutex still held.
        changed_.notify_all();
        for (;;) {
            zdd_Event e{};
            const std::int32_t rc = zdd_QueueReceive(&id, &e);
            // This code does not end the loop, which simply receives again. A different non-zero
            // result leaves it and destroys the queue.
            if (rc == ZDD_ERR_QUEUE_QUIT) continue;
            if (rc != 0) break;
            const bool stop = e.eventId == 959;
            if (!stop) {
                Received r{e, {}};
                // The bytes are taken here because the payload is given back below. An event
                // without one keeps an empty vector.
                if (e.payload != nullptr) {
                    const auto* p = static_cast<const std::uint8_t*>(e.payload);
                    r.payload.assign(p, p + e.payloadLength);
                }
                std::lock_guard<std::mutex> lock(lock_);
                records_.push_back(r);
            }
            // This runs for the stop event too, which is why the break stands after it.
            zdd_QueueFreePayload(&e);
            if (stop) break;
        }
        zdd_QueueDestroy(id);
    }

    std::thread thread_;
    std::mutex lock_;
    std::condition_variable changed_;
    bool ready_ = false;
    std::vector<Received> records_;
};

// Runs the UI thread's message loop until `done` or the time has passed.
bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(2)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The condition is asked before the clock and before any message is taken. One that already
    // holds returns true at once with nothing dispatched, and one met during the last round still
    // counts even if the limit has passed by then.
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        plat::Msg msg;
        // Empties the message queue before the condition is asked again. The clock is not read in
        // here, so slow handlers can carry the call past its limit.
        while (plat::PeekMessage(&msg, nullptr, 0, 0, plat::PM_REMOVE)) {
            plat::TranslateMessage(&msg);
            plat::DispatchMessage(&msg);
        }
        // Some conditions are met by another thread, as Transport::Count is, so the loop has to
        // come back to done() even when no message arrives here.
        plat::WaitMessage(10);
    }
    return true;
}

using StateList = std::vector<std::pair<std::uint32_t, std::int32_t>>;

class DataConnection : public ::testing::Test {
protected:
    // Runs once for the suite, on the same thread that later pumps the messages.
    static void SetUpTestSuite() { zdd_TimerInitialize(); }

    // Clears the state that outlives a fixture object: the registry key, the manager's script, the
    // recorded proxy calls and the configured flag. Tests with several cases also call it by hand,
    // each time after TearDown.
    void SetUp() override {
        plat::RegDeleteKey(plat::HKEY_LOCAL_MACHINE, kProfiles);
        plat::connmgrtest::Reset();
        shelldouble::ClearProxyCalls();
        zdd_DataConnSetInternetConfigured(0);
        // Only the address matters here: the proxy test compares it with the engine pointer it
        // gets back. It points to an int, so nothing may use it as a real BeInstance.
        app.engine = reinterpret_cast<BeInstance*>(&engineTag);
        window = shelldouble::CreateMainWindow(&app);
        transport = std::make_unique<Transport>();
    }

    // The connection goes first and the transport later, so queue 10 still exists while the handle
    // is closed and freed. Setting the handle to 0 keeps a second call, by a test's loop or by the
    // framework, from freeing it twice.
    void TearDown() override {
        if (handle != 0) {
            transport->Do([&] { zdd_DataConnClose(handle, 0); });
            zdd_DataConnFreeHandle(handle);
            handle = 0;
        }
        plat::connmgrtest::Reset();
        PumpUntil([] { return true; });
        transport.reset();
        shelldouble::DestroyMainWindow(window);
    }

    // Initialises and requests a connection on the transport thread; returns the request's answer.
    std::int32_t Request() {
        // If initialising fails, made stays 0, which differs from the ZDD_DC_PENDING that the
        // callers expect, so they fail as well.
        std::int32_t init = -1, made = 0;
        zdd_DataConnHandle connection = 0;
        transport->Do([&] {
            init = zdd_DataConnInitialize(&handle, 0);
            if (init == 0) made = zdd_DataConnMakeConnection(handle, 0, &connection);
        });
        EXPECT_EQ(init, 0);
        EXPECT_NE(handle, 0u);
        EXPECT_EQ(connection, handle);
        return made;
    }

    // The (state, error) pairs of the 947 events received, checking the record around each.
    StateList States() {
        StateList out;
        for (const auto& r : transport->Records()) {
            EXPECT_EQ(r.event.eventId, ZDD_DC_EVENT);
            EXPECT_EQ(r.event.sourceQueueId, 10u);
            EXPECT_EQ(r.event.sourceSubId, 10u);
            EXPECT_EQ(r.event.destQueueId, 10u);
            EXPECT_EQ(r.event.destSubId, 10u);
            EXPECT_EQ(r.event.payloadLength, 20u);
            zdd_DataConnStatus s{};
            EXPECT_TRUE(zdd_DataConnStatusUnpack(r.payload.data(), r.payload.size(), &s));
            EXPECT_EQ(s.first, 10u);
            EXPECT_EQ(s.second, 10u);
            // Compares with the fixture's current handle, so States has to be called before that
            // handle is freed or set to 0.
            EXPECT_EQ(s.connection, handle);
            out.emplace_back(s.state, s.error);
        }
        return out;
    }

    int engineTag = 0;
    AppContext app{};
    plat::HWND window = nullptr;
    // Held by pointer so that the thread and its queue can be ended and started again in the
    // middle of a test.
    std::unique_ptr<Transport> transport;
    // Zero means TearDown has nothing to close. A test that frees the handle itself must set this
    // back to 0.
    zdd_DataConnHandle handle = 0;
};

// A lost connection and a failed one share ZDD_DC_STATE_FAILED and differ in the error. In the
// third case CONNECTED gives (CONNECTED, 0), then DISCONNECTED gives (FAILED, ZDD_DC_NO_HANDLE),
// while the refused case gives (FAILED, ZDD_DC_FAILED).
TEST_F(DataConnection, ScriptedSequencesReachTheTransport) {
    struct Case {
        const char* name;
        std::vector<Step> script;
        bool refuse;
        StateList expected;
    } cases[] = {
        {"waiting then connected",
         {{plat::CONNMGR_STATUS_WAITINGCONNECTION, 0}, {plat::CONNMGR_STATUS_CONNECTED, 50}},
         false,
         {{ZDD_DC_STATE_WAITING, ZDD_DC_PENDING}, {ZDD_DC_STATE_CONNECTED, 0}}},
        {"refused", {{plat::CONNMGR_STATUS_CONNECTIONFAILED, 20}}, true, {{ZDD_DC_STATE_FAILED, ZDD_DC_FAILED}}},
        {"connected then disconnected",
         {{plat::CONNMGR_STATUS_CONNECTED, 0}, {plat::CONNMGR_STATUS_DISCONNECTED, 30}},
         false,
         {{ZDD_DC_STATE_CONNECTED, 0}, {ZDD_DC_STATE_FAILED, ZDD_DC_NO_HANDLE}}},
        {"waiting for the network, then for a resource, then failed",
         {{plat::CONNMGR_STATUS_WAITINGFORNETWORK, 0},
          {plat::CONNMGR_STATUS_WAITINGFORRESOURCE, 10},
          {plat::CONNMGR_STATUS_CONNECTIONCANCELED, 10}},
         false,
         {{ZDD_DC_STATE_WAITING, ZDD_DC_PENDING},
          {ZDD_DC_STATE_WAITING, ZDD_DC_PENDING},
          {ZDD_DC_STATE_FAILED, ZDD_DC_FAILED}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The framework has already run SetUp for the first case and will run TearDown after the
        // last, so each round closes the previous state before opening its own. Without this,
        // records of earlier cases would be counted in later ones.
        TearDown();
        SetUp();
        plat::connmgrtest::SetScript(c.script);
        plat::connmgrtest::SetRefuse(c.refuse);
        // Pending in every case, even when the manager answers at once.
        EXPECT_EQ(Request(), ZDD_DC_PENDING);
        // Uses >= so that a surplus record does not turn into a timeout here but shows in the
        // comparison of the lists below.
        EXPECT_TRUE(PumpUntil([&] { return transport->Count() >= c.expected.size(); }));
        ASSERT_TRUE(plat::connmgrtest::WaitIdle(2000));
        PumpUntil([] { return true; });
        EXPECT_EQ(States(), c.expected);
    }
}

TEST_F(DataConnection, StatusPayloadBytes) {
    // Only initialises and requests no connection, so the single record awaited below is the one
    // posted by hand.
    transport->Do([&] { ASSERT_EQ(zdd_DataConnInitialize(&handle, 0), 0); });
    EXPECT_EQ(zdd_DataConnPostStatus(handle, 0x41), 1);
    ASSERT_TRUE(PumpUntil([&] { return transport->Count() == 1; }));
    const auto records = transport->Records();
    // 10, 10, the handle, state 0, -0xA0802 as little-endian words.
    std::vector<std::uint8_t> golden = {0x0A, 0, 0, 0, 0x0A, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFE, 0xF7, 0xF5, 0xFF};
    // The handle is known only at run time, so bytes 8 to 11 are filled in here, lowest byte
    // first: a handle of 0x1234 would give 34 12 00 00.
    for (int b = 0; b < 4; ++b) golden[8 + b] = static_cast<std::uint8_t>(handle >> (8 * b));
    EXPECT_EQ(records[0].payload, golden);
}

// Feeds raw status numbers straight to ConnMgrStatusUpdate, without a script. The rows mark the
// edges: 0x40 to 0x42 are pending while 0x43 already fails, and 0x20 and 0x21 give the same state
// with different errors.
TEST_F(DataConnection, StatusMapping) {
    transport->Do([&] { ASSERT_EQ(zdd_DataConnInitialize(&handle, 0), 0); });
    const std::pair<std::uint32_t, std::pair<std::uint32_t, std::int32_t>> table[] = {
        {0x10, {4, 0}},
        {0x20, {10, ZDD_DC_NO_HANDLE}},
        {0x40, {0, ZDD_DC_PENDING}},
        {0x41, {0, ZDD_DC_PENDING}},
        {0x42, {0, ZDD_DC_PENDING}},
        {0x21, {10, ZDD_DC_FAILED}},
        {0x00, {10, ZDD_DC_FAILED}},
        {0x43, {10, ZDD_DC_FAILED}},
    };
    StateList expected;
    for (const auto& [status, result] : table) {
        EXPECT_EQ(ConnMgrStatusUpdate(handle, status), 1);
        expected.push_back(result);
    }
    // Waits for exactly eight records, one for each row. States then also proves that they came in
    // the order of the calls.
    ASSERT_TRUE(PumpUntil([&] { return transport->Count() == expected.size(); }));
    EXPECT_EQ(States(), expected);
}

TEST_F(DataConnection, NotificationWithoutHandleWhileNoneHeldPostsNothing) {
    EXPECT_EQ(ConnMgrStatusUpdate(0, plat::CONNMGR_STATUS_CONNECTED), ZDD_DC_NO_HANDLE);
    zdd_DataConnHandle out = 0;
    EXPECT_EQ(zdd_DataConnMakeConnection(0, 0, &out), ZDD_DC_NO_HANDLE);
    // A number that was never handed out gets the same answer as 0.
    EXPECT_EQ(zdd_DataConnMakeConnection(0xBAD, 0, &out), ZDD_DC_NO_HANDLE);
    // The condition is never true, so this pumps for the whole 300 ms and its false result is
    // ignored.
    PumpUntil([] { return false; }, std::chrono::milliseconds(300));  // time for anything that might come
    EXPECT_EQ(transport->Count(), 0u);
}

TEST_F(DataConnection, ManagerAbsent) {
    plat::connmgrtest::SetAbsent(true);
    // A local handle is used so that the fixture's own stays 0 and TearDown does not touch it.
    zdd_DataConnHandle h = 0;
    std::int32_t rc = 0;
    transport->Do([&] { rc = zdd_DataConnInitialize(&h, 0); });
    EXPECT_EQ(rc, ZDD_DC_NO_HANDLE);
    EXPECT_EQ(h, 0u);
}

TEST_F(DataConnection, ReleaseAndReconnect) {
    plat::connmgrtest::SetScript({{plat::CONNMGR_STATUS_CONNECTED, 0}});
    EXPECT_EQ(Request(), ZDD_DC_PENDING);
    EXPECT_EQ(plat::connmgrtest::OpenConnections(), 1u);
    zdd_DataConnHandle again = 0;
    std::int32_t rc = 0;
    // A second request on the same handle replaces the first: the count of open connections stays
    // at 1 instead of rising to 2.
    transport->Do([&] { rc = zdd_DataConnMakeConnection(handle, 0, &again); });
    EXPECT_EQ(rc, ZDD_DC_PENDING);
    EXPECT_EQ(plat::connmgrtest::OpenConnections(), 1u);  // the old request was released
    transport->Do([&] { rc = zdd_DataConnDisconnectConnection(handle, 0); });
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(plat::connmgrtest::OpenConnections(), 0u);
    ConnProfile profile{};
    // The handle is still valid here but its connection is gone, and that alone makes the answer
    // 0. With a connection held, ProfileProxyFieldsFromThePlatform expects 1.
    EXPECT_EQ(zdd_DataConnGetProxyInfo(&profile), 0);  // nothing held
    EXPECT_EQ(zdd_DataConnFreeHandle(handle), 0);
    EXPECT_EQ(zdd_DataConnFreeHandle(handle), ZDD_ERR_BAD_ARGUMENT);
    handle = 0;
}

// With the platform's own Internet connection as the default profile, each connection hands the
// platform's proxy to the engine, on the UI thread.
TEST_F(DataConnection, ProxyUpdateReachesTheEngineOnTheUiThread) {
    // An update is sent even when no proxy can be used, and then carries PROXY_MODE_NONE, an empty
    // host and port 0. That covers an empty server, a server without a port, and a kind other than
    // HTTP or WAP, such as 7, even with a well-formed server.
    struct Case {
        std::uint32_t kind;
        std::u16string server;
        std::int32_t mode;
        const char* host;
        std::int32_t port;
    } cases[] = {
        {plat::CONNMGR_PROXY_HTTP, u"10.0.0.1:8080", PROXY_MODE_HTTP, "10.0.0.1", 8080},
        {plat::CONNMGR_PROXY_WAP, u"10.0.0.2:9201", PROXY_MODE_WAP_GATEWAY, "10.0.0.2", 9201},
        {plat::CONNMGR_PROXY_HTTP, u"", PROXY_MODE_NONE, "", 0},
        {plat::CONNMGR_PROXY_HTTP, u"proxy.test", PROXY_MODE_NONE, "", 0},
        {7, u"10.0.0.3:80", PROXY_MODE_NONE, "", 0},
        {0, u"", PROXY_MODE_NONE, "", 0},
    };
    const plat::ThreadId ui = plat::GetCurrentThreadId();
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.kind) + " " + std::string(c.server.begin(), c.server.end()));
        TearDown();
        SetUp();
        // Has to come after SetUp, which deletes the key, and before Request, after which the
        // configured flag is expected to be 1.
        ASSERT_EQ(plat::RegSetString(plat::HKEY_LOCAL_MACHINE, kProfiles, u"DefaultConnection", u"FromInternet"), 0);
        plat::connmgrtest::SetProxy(c.kind, c.server);
        EXPECT_EQ(Request(), ZDD_DC_PENDING);
        EXPECT_EQ(zdd_DataConnIsInternetConfigured(), 1);
        ASSERT_TRUE(PumpUntil([] { return !shelldouble::ProxyCalls().empty(); }));
        const auto calls = shelldouble::ProxyCalls();
        ASSERT_EQ(calls.size(), 1u);
        // Request ran on another thread, so a match here shows that the call was handed over to
        // the thread that pumps messages.
        EXPECT_EQ(calls[0].thread, ui);
        EXPECT_EQ(calls[0].engine, app.engine);
        EXPECT_EQ(calls[0].record.mode, c.mode);
        EXPECT_STREQ(calls[0].record.host, c.host);
        EXPECT_EQ(calls[0].record.port, c.port);
    }
}

TEST_F(DataConnection, NoProxyUpdateForAStoredProfile) {
    ASSERT_EQ(plat::RegSetString(plat::HKEY_LOCAL_MACHINE, kProfiles, u"DefaultConnection", u"Operator"), 0);
    plat::connmgrtest::SetProxy(plat::CONNMGR_PROXY_HTTP, u"10.0.0.1:8080");
    EXPECT_EQ(Request(), ZDD_DC_PENDING);
    EXPECT_EQ(zdd_DataConnIsInternetConfigured(), 0);
    // The result is not checked. The wait gives an unwanted update time to show up, until the
    // first status record or the time limit.
    PumpUntil([&] { return transport->Count() >= 1; });
    EXPECT_TRUE(shelldouble::ProxyCalls().empty());
}

// The profile starts with an address and port of its own, so untouched fields can be told from
// written ones. HTTP without a port sets the type to NONE and leaves both. Kind 5 leaves the type
// alone: with NONE before, nothing changes, but with HTTP before, address and port are filled in.
TEST_F(DataConnection, ProfileProxyFieldsFromThePlatform) {
    struct Case {
        std::uint32_t kind;
        std::u16string server;
        std::uint32_t typeBefore;
        std::uint32_t typeAfter;
        std::u16string address;
        std::uint32_t port;
    } cases[] = {
        {plat::CONNMGR_PROXY_HTTP, u"10.0.0.1:8080", CONN_PROXY_NONE, CONN_PROXY_HTTP, u"10.0.0.1", 8080},
        {plat::CONNMGR_PROXY_WAP, u"10.0.0.9:9201", CONN_PROXY_NONE, CONN_PROXY_WAP_GATEWAY, u"10.0.0.9", 9201},
        {plat::CONNMGR_PROXY_HTTP, u"gateway", CONN_PROXY_HTTP, CONN_PROXY_NONE, u"192.168.100.200", 3128},
        {5, u"10.0.0.1:8080", CONN_PROXY_NONE, CONN_PROXY_NONE, u"192.168.100.200", 3128},
        {5, u"10.0.0.1:8080", CONN_PROXY_HTTP, CONN_PROXY_HTTP, u"10.0.0.1", 8080},
        // A host longer than the field is cut to it.
        {plat::CONNMGR_PROXY_HTTP, u"proxy.operator.example:80", CONN_PROXY_NONE, CONN_PROXY_HTTP,
         u"proxy.operator.", 80},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.server.begin(), c.server.end()));
        TearDown();
        SetUp();
        plat::connmgrtest::SetProxy(c.kind, c.server);
        EXPECT_EQ(Request(), ZDD_DC_PENDING);
        ConnProfile profile{};
        std::u16string old = u"192.168.100.200";
        // Copies 15 characters and no terminator, which the zeroed profile already supplies. The
        // long old text would also show through if a shorter address were written without its own
        // terminator.
        std::copy(old.begin(), old.end(), profile.proxyAddress);
        profile.port = 3128;
        profile.proxyType = c.typeBefore;
        // The answer is 1 in every case, even when no usable proxy was found, so the type has to
        // be read to know the outcome.
        EXPECT_EQ(zdd_DataConnGetProxyInfo(&profile), 1);
        EXPECT_EQ(profile.proxyType, c.typeAfter);
        EXPECT_EQ(std::u16string(profile.proxyAddress), c.address);
        EXPECT_EQ(profile.port, c.port);
    }
}

}  // namespace
