// The connection manager stand-in: scripted notifications to the named window, waiting on a
// request, releases, stale handles and the proxy provider.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "plat/connmgr.h"
#include "plat/message.h"
#include "plat/thread.h"
#include "plat/window.h"

namespace {

using plat::connmgrtest::Step;

// The tests script a sequence of connection statuses, ask the connection manager for a connection
// and check what arrives at a test window. A request built by Info names that window, and the
// notifications wait in the message queue until Pump dispatches them to Proc, which appends them
// to g_seen for comparison. That vector and the manager's scripted settings outlive a single test,
// so SetUp clears both. A handle from ConnMgrEstablishConnection serves for waits, status and
// provider calls until it is released.
constexpr std::uint32_t kStatusMessage = 1324;

// Pairs of status (wParam) and the request's notifyParam (lParam), in order of arrival. Proc runs
// only while the test thread dispatches, so no lock is needed.
std::vector<std::pair<std::uint32_t, plat::LPARAM>> g_seen;

plat::LRESULT Proc(plat::HWND hwnd, std::uint32_t message, plat::WPARAM wParam, plat::LPARAM lParam) {
    if (message == kStatusMessage) {
        g_seen.emplace_back(static_cast<std::uint32_t>(wParam), lParam);
        return 0;
    }
    return plat::DefWindowProc(hwnd, message, wParam, lParam);
}

class ConnMgr : public ::testing::Test {
protected:
    // The result of RegisterClass is not checked here; the assertion on the window covers the
    // outcome.
    void SetUp() override {
        plat::connmgrtest::Reset();
        g_seen.clear();
        plat::WindowClass wc;
        wc.proc = Proc;
        wc.className = u"ConnMgrTestWindow";
        plat::RegisterClass(wc);
        window = plat::CreateWindowEx(0, u"ConnMgrTestWindow", u"", 0, 0, 0, 0, 0, nullptr, 0, nullptr, nullptr);
        ASSERT_NE(window, nullptr);
    }
    // Resets the manager while the window it notifies still exists, then destroys the window.
    void TearDown() override {
        plat::connmgrtest::Reset();
        plat::DestroyWindow(window);
    }
    // Fills what a valid request needs: the exact structure size and the flag that says
    // destination is set. Tests spoil one of the two to provoke a refusal. The param value comes
    // back as lParam in each notification.
    plat::ConnMgrConnectionInfo Info(plat::LPARAM param) {
        plat::ConnMgrConnectionInfo info{};
        info.size = sizeof info;
        info.params = plat::CONNMGR_PARAM_GUIDDESTNET;
        info.destination = plat::IID_DestNetInternet;
        info.notifyWindow = window;
        info.notifyMessage = kStatusMessage;
        info.notifyParam = param;
        return info;
    }
    // Returns once g_seen holds count entries or two seconds have passed. It reports no timeout,
    // so the caller must check g_seen itself. The queue is drained before the first check, so
    // Pump(0) handles what is already queued and returns.
    void Pump(std::size_t count) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        for (;;) {
            plat::Msg msg;
            while (plat::PeekMessage(&msg, nullptr, 0, 0, plat::PM_REMOVE)) plat::DispatchMessage(&msg);
            if (g_seen.size() >= count || std::chrono::steady_clock::now() >= deadline) return;
            plat::WaitMessage(10);
        }
    }
    plat::HWND window = nullptr;
};

TEST_F(ConnMgr, ScriptPlaysToTheWindowAndWaitEndsOnTheOutcome) {
    // Each step is a status and its delay; the connected status comes 100 after the start of its
    // step, which leaves room for the short wait below to run out.
    plat::connmgrtest::SetScript({{plat::CONNMGR_STATUS_WAITINGFORNETWORK, 0}, {plat::CONNMGR_STATUS_CONNECTED, 100}});
    auto info = Info(77);
    plat::ConnMgrHandle h = nullptr;
    ASSERT_EQ(plat::ConnMgrEstablishConnection(&info, &h), plat::S_OK);
    // The first status is no outcome, so it does not end the wait; only the connected one does.
    EXPECT_EQ(plat::ConnMgrWaitConnection(h, 1), plat::WAIT_TIMEOUT);
    EXPECT_EQ(plat::ConnMgrWaitConnection(h, 2000), plat::WAIT_OBJECT_0);
    std::uint32_t status = 0;
    EXPECT_EQ(plat::ConnMgrConnectionStatus(h, &status), plat::S_OK);
    EXPECT_EQ(status, plat::CONNMGR_STATUS_CONNECTED);
    Pump(2);
    // 0x42 is the waiting status and 0x10 the connected one, in script order, each carrying the 77
    // given to Info.
    EXPECT_EQ(g_seen, (std::vector<std::pair<std::uint32_t, plat::LPARAM>>{{0x42, 77}, {0x10, 77}}));
    EXPECT_EQ(plat::connmgrtest::OpenConnections(), 1u);
    EXPECT_EQ(plat::ConnMgrReleaseConnection(h, 0), plat::S_OK);
    EXPECT_EQ(plat::connmgrtest::OpenConnections(), 0u);
    // A released handle is stale: refused, never followed.
    EXPECT_EQ(plat::ConnMgrReleaseConnection(h, 0), plat::E_INVALIDARG);
    // A zero wait on a live, undecided request would time out; WAIT_FAILED tells a stale handle
    // apart from that.
    EXPECT_EQ(plat::ConnMgrWaitConnection(h, 0), plat::WAIT_FAILED);
}

TEST_F(ConnMgr, ReleaseStopsTheScript) {
    plat::connmgrtest::SetScript({{plat::CONNMGR_STATUS_WAITINGCONNECTION, 0}, {plat::CONNMGR_STATUS_CONNECTED, 300}});
    auto info = Info(1);
    plat::ConnMgrHandle h = nullptr;
    ASSERT_EQ(plat::ConnMgrEstablishConnection(&info, &h), plat::S_OK);
    Pump(1);
    ASSERT_EQ(plat::ConnMgrReleaseConnection(h, 0), plat::S_OK);
    ASSERT_TRUE(plat::connmgrtest::WaitIdle(2000));
    // The second step was due after 300, so sleeping 350 gives it time to show up if the release
    // had not stopped it.
    plat::Sleep(350);
    Pump(0);
    EXPECT_EQ(g_seen.size(), 1u);
    // Checks the sending side too, so a status posted but not delivered would also be noticed.
    EXPECT_EQ(plat::connmgrtest::PostedStatuses(), std::vector<std::uint32_t>{plat::CONNMGR_STATUS_WAITINGCONNECTION});
}

TEST_F(ConnMgr, RefusalAbsenceAndBadRequests) {
    plat::connmgrtest::SetRefuse(true);
    plat::connmgrtest::SetScript({{plat::CONNMGR_STATUS_CONNECTIONFAILED, 0}});
    auto info = Info(5);
    plat::ConnMgrHandle h = nullptr;
    // A refused request returns a failing code yet still hands out a handle and plays its script
    // to the window.
    EXPECT_LT(plat::ConnMgrEstablishConnection(&info, &h), 0);
    EXPECT_NE(h, nullptr);
    Pump(1);
    EXPECT_EQ(g_seen, (std::vector<std::pair<std::uint32_t, plat::LPARAM>>{{0x21, 5}}));

    plat::connmgrtest::SetAbsent(true);
    EXPECT_EQ(plat::ConnMgrApiReadyEvent(), nullptr);
    EXPECT_LT(plat::ConnMgrEstablishConnection(&info, &h), 0);
    // The handle still held the refused request's value, so null here shows that the call itself
    // cleared it.
    EXPECT_EQ(h, nullptr);
    plat::connmgrtest::SetAbsent(false);
    plat::ConnMgrReadyEvent* ready = plat::ConnMgrApiReadyEvent();
    EXPECT_NE(ready, nullptr);
    // The caller owns the event and has to close it.
    plat::ConnMgrCloseReadyEvent(ready);

    auto wrongSize = Info(5);
    wrongSize.size = 64;
    EXPECT_EQ(plat::ConnMgrEstablishConnection(&wrongSize, &h), plat::E_INVALIDARG);
    auto noDestination = Info(5);
    noDestination.params = 0;
    EXPECT_EQ(plat::ConnMgrEstablishConnection(&noDestination, &h), plat::E_INVALIDARG);
}

TEST_F(ConnMgr, ProxyProvider) {
    auto info = Info(0);
    plat::ConnMgrHandle h = nullptr;
    ASSERT_EQ(plat::ConnMgrEstablishConnection(&info, &h), plat::S_OK);
    plat::ProxyConfig config{};
    auto* bytes = reinterpret_cast<std::uint8_t*>(&config);
    // No proxy is set yet, so a valid request finds nothing.
    EXPECT_EQ(plat::ConnMgrProviderMessage(h, &plat::IID_ConnPrv_Proxy, bytes, sizeof config), plat::E_NOTFOUND);
    plat::connmgrtest::SetProxy(plat::CONNMGR_PROXY_WAP, u"10.11.12.13:9201");
    // The proxy was set after the connection was made, so the provider looks it up when asked.
    ASSERT_EQ(plat::ConnMgrProviderMessage(h, &plat::IID_ConnPrv_Proxy, bytes, sizeof config), plat::S_OK);
    // The record's layout: kind in the first word, the server as wide text from byte 8.
    std::uint32_t kind;
    std::memcpy(&kind, bytes, 4);
    EXPECT_EQ(kind, plat::CONNMGR_PROXY_WAP);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(bytes + 8)), u"10.11.12.13:9201");
    // The buffer size must match the record; the next call shows the same for the provider id.
    EXPECT_EQ(plat::ConnMgrProviderMessage(h, &plat::IID_ConnPrv_Proxy, bytes, 1000), plat::E_INVALIDARG);
    EXPECT_EQ(plat::ConnMgrProviderMessage(h, &plat::IID_DestNetInternet, bytes, sizeof config), plat::E_INVALIDARG);
    plat::ConnMgrReleaseConnection(h, 0);
    // These arguments succeeded before the release, so the stale handle alone causes the refusal.
    EXPECT_EQ(plat::ConnMgrProviderMessage(h, &plat::IID_ConnPrv_Proxy, bytes, sizeof config), plat::E_INVALIDARG);
}

}  // namespace
